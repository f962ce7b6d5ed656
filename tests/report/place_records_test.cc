// The zone and the place in the records and on the map: the CSV and JSON columns of a command that
// names places or takes zones from them, and the map card's lines, markup in a name shown as text.
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "exif_read/date_value.h"
#include "report/map_report.h"
#include "report/photo_records.h"
#include "report/run_log.h"

namespace viva {
namespace {

// 2024:03:31 14:00:00 in Madrid (+2:00), taken at 12:00:00 UTC.
PhotoRecord InMadrid(const std::string& city) {
  PhotoRecord record;
  record.photo = "/trip/madrid.jpg";
  record.shooting_time = DateValueOfUnixSeconds(1711893600);
  record.result = PhotoResult::kTagged;
  record.utc = 1711886400;
  record.offset_seconds = 7200;
  record.offset_source = "Europe/Madrid +2:00";
  record.zone = "Europe/Madrid";
  record.position = PhotoPosition{40.4168, -3.7038, {}, {}};
  record.place_names = PlaceNames{city, "Madrid", "Spain", "ES"};
  return record;
}

RunLog Log(const PhotoRecord& record) {
  RunLog log;
  log.BeginRun({"/trip", "auto", "+0:00:00", {"/trip/day.gpx"}, "/trip/VAZIder", false});
  log.AddPhoto(record);
  PhotoRecord at_sea;
  at_sea.photo = "/trip/sea.jpg";
  at_sea.result = PhotoResult::kNoPlaceName;
  at_sea.position = PhotoPosition{35.0, -40.0, {}, {}};
  log.AddPhoto(at_sea);
  return log;
}

TEST(PlaceRecords, CsvGivesTheZoneAndThePlaceOnlyWhenAskedFor) {
  std::ostringstream with, without;
  WritePhotoCsv(Log(InMadrid("Madrid")), with, true);
  WritePhotoCsv(Log(InMadrid("Madrid")), without);
  EXPECT_EQ(with.str(),
            "path,shooting_time,utc,offset_seconds,offset,latitude,longitude,altitude,speed,outcome,"
            "reason,camera,clock,zone,city,state,country,country_code\r\n"
            "/trip/madrid.jpg,2024-03-31T14:00:00,2024-03-31T12:00:00Z,7200,Europe/Madrid +2:00,"
            "40.4168000,-3.7038000,,,tagged,,,,Europe/Madrid,Madrid,Madrid,Spain,ES\r\n"
            "/trip/sea.jpg,,,,,35.0000000,-40.0000000,,,no place name,"
            "\"no town, region or country lies at its position\",,,,,,,\r\n");
  EXPECT_EQ(without.str().find("Europe/Madrid,Madrid"), std::string::npos);
  EXPECT_EQ(without.str().substr(0, without.str().find("\r\n")),
            "path,shooting_time,utc,offset_seconds,offset,latitude,longitude,altitude,speed,outcome,"
            "reason,camera,clock");
}

TEST(PlaceRecords, JsonGivesTheZoneAndThePlaceAsTextsOrNull) {
  std::ostringstream out;
  WritePhotoJson(Log(InMadrid("Madrid")), out, true);
  rapidjson::Document json;
  json.Parse(out.str().c_str());
  ASSERT_FALSE(json.HasParseError()) << out.str();
  const auto& madrid = json["photos"][0];
  EXPECT_STREQ(madrid["zone"].GetString(), "Europe/Madrid");
  EXPECT_STREQ(madrid["city"].GetString(), "Madrid");
  EXPECT_STREQ(madrid["state"].GetString(), "Madrid");
  EXPECT_STREQ(madrid["country"].GetString(), "Spain");
  EXPECT_STREQ(madrid["country_code"].GetString(), "ES");
  const auto& sea = json["photos"][1];
  EXPECT_TRUE(sea["zone"].IsNull());
  EXPECT_TRUE(sea["city"].IsNull());
  EXPECT_STREQ(sea["outcome"].GetString(), "no place name");
}

TEST(PlaceRecords, TheMapCardTellsTheZoneAndThePlaceAsText) {
  std::ostringstream page;
  WriteMapReport(Log(InMadrid("<b>Madrid</b>")), ReportLanguage::kEnglish, page);
  const std::string html = page.str();
  EXPECT_NE(html.find("UTC: 2024-03-31 12:00:00 UTC (offset +2:00:00, Europe/Madrid)"), std::string::npos);
  EXPECT_NE(html.find("Place: &lt;b&gt;Madrid&lt;/b&gt;, Madrid, Spain (ES)"), std::string::npos);
  EXPECT_EQ(html.find("<b>Madrid</b>"), std::string::npos);
  EXPECT_NE(html.find("<h3>No position or place name (1)</h3>"), std::string::npos);
  std::ostringstream japanese;
  WriteMapReport(Log(InMadrid("マドリード")), ReportLanguage::kJapanese, japanese);
  EXPECT_NE(japanese.str().find("地名: マドリード, Madrid, Spain (ES)"), std::string::npos);
  EXPECT_NE(japanese.str().find("<h3>位置・地名なし (1)</h3>"), std::string::npos);
}

}  // namespace
}  // namespace viva
