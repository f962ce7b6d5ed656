#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "exif_read/date_value.h"
#include "report/map_report.h"
#include "report/photo_records.h"
#include "report/run_log.h"
#include "support/browser.h"
#include "support/png_reader.h"
#include "support/environment.h"

namespace viva {
namespace {

namespace fs = std::filesystem;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

fs::path Examples() { return testing::SourceDir() / "examples" / "photos"; }

// 2008:03:15 09:52:01 on a clock set to UTC+9:00.
PhotoRecord Tagged(const fs::path& photo) {
  PhotoRecord record;
  record.photo = photo;
  record.shooting_time = DateValueOfUnixSeconds(1205574721);
  record.result = PhotoResult::kTagged;
  record.utc = 1205542321;
  record.offset_seconds = 32400;
  record.offset_source = "+9:00";
  record.position = PhotoPosition{35.6895123, 139.6917064, 40.25, 12.5};
  return record;
}

PhotoRecord Untagged(const fs::path& photo, PhotoResult result, std::string reason = {}) {
  PhotoRecord record;
  record.photo = photo;
  record.result = result;
  record.reason = std::move(reason);
  if (result != PhotoResult::kNoShootingTime) {
    record.shooting_time = DateValueOfUnixSeconds(1216208000);  // 2008:07:16 11:33:20
    record.utc = 1216175600;
    record.offset_seconds = 32400;
    record.offset_source = "+9:00";
  }
  return record;
}

RunLog SmallLog() {
  RunLog log;
  log.BeginRun({"/photos", "+9:00", "+0:00:00", {"/tracks/day.trl"}, "/photos/VAZIder", false});
  log.AddPhoto(Tagged("/photos/Nikon_D70.jpg"));
  log.AddPhoto(Untagged("/photos/a,\"b\".jpg", PhotoResult::kTooFarFromTrack));
  log.AddPhoto(Untagged("/photos/none.jpg", PhotoResult::kNoShootingTime));
  log.AddPhoto(Untagged("/photos/bad.jpg", PhotoResult::kError, "bad.jpg: cannot open"));
  return log;
}

TEST(PhotoRecords, CsvHasOneQuotedRecordPerPhoto) {
  std::ostringstream csv;
  WritePhotoCsv(SmallLog(), csv);
  EXPECT_EQ(csv.str(),
            "path,shooting_time,utc,offset_seconds,offset,latitude,longitude,altitude,speed,outcome,"
            "reason,camera,clock\r\n"
            "/photos/Nikon_D70.jpg,2008-03-15T09:52:01,2008-03-15T00:52:01Z,32400,+9:00,35.6895123,"
            "139.6917064,40.25,12.50,tagged,,,\r\n"
            "\"/photos/a,\"\"b\"\".jpg\",2008-07-16T11:33:20,2008-07-16T02:33:20Z,32400,+9:00,,,,,"
            "too far from track,more than 300 seconds from the nearest track point,,\r\n"
            "/photos/none.jpg,,,,,,,,,no shooting time,the photo has no Exif shooting time,,\r\n"
            "/photos/bad.jpg,2008-07-16T11:33:20,2008-07-16T02:33:20Z,32400,+9:00,,,,,error,"
            "bad.jpg: cannot open,,\r\n");
}

// Photos the writer refused to place are listed with the not placed ones, each with what kept it.
TEST(PhotoRecords, RefusedPhotosAreNotPlacedWithTheirReason) {
  RunLog log;
  log.BeginRun({"/photos", "+9:00", "+0:00:00", {"/tracks/day.trl"}, "/photos/VAZIder", false});
  log.AddPhoto(Untagged("/photos/big.jpg", PhotoResult::kExifTooLarge));
  log.AddPhoto(Untagged("/photos/maker.jpg", PhotoResult::kMakerDataWouldChange));
  std::ostringstream csv;
  WritePhotoCsv(log, csv);
  EXPECT_EQ(csv.str(),
            "path,shooting_time,utc,offset_seconds,offset,latitude,longitude,altitude,speed,outcome,"
            "reason,camera,clock\r\n"
            "/photos/big.jpg,2008-07-16T11:33:20,2008-07-16T02:33:20Z,32400,+9:00,,,,,not placed,"
            "its Exif segment would grow past 65535 bytes,,\r\n"
            "/photos/maker.jpg,2008-07-16T11:33:20,2008-07-16T02:33:20Z,32400,+9:00,,,,,not placed,"
            "the rewrite would change its maker data,,\r\n");
  // The map lists them as the records name them, with a photo that could not take its place; it
  // listed the two as errors.
  log.AddPhoto(Untagged("/photos/busy.jpg", PhotoResult::kNotPlaced));
  std::ostringstream page;
  WriteMapReport(log, ReportLanguage::kEnglish, page);
  const std::string html = page.str();
  EXPECT_NE(html.find("<h3>Not placed (3)</h3>"), std::string::npos);
  EXPECT_EQ(html.find("<h3>Error"), std::string::npos);
}

TEST(PhotoRecords, JsonParsesBackToTheSameValues) {
  RunLog log = SmallLog();
  log.AddPhoto(Untagged("/photos/caf\xE9 </script>.jpg", PhotoResult::kGpsComplete));
  std::ostringstream text;
  WritePhotoJson(log, text);
  rapidjson::Document json;
  json.Parse(text.str().c_str());
  ASSERT_FALSE(json.HasParseError()) << text.str();
  EXPECT_FALSE(json["dry_run"].GetBool());
  const auto& photos = json["photos"];
  ASSERT_EQ(photos.Size(), 5u);

  const auto& tagged = photos[0];
  EXPECT_STREQ(tagged["path"].GetString(), "/photos/Nikon_D70.jpg");
  EXPECT_STREQ(tagged["shooting_time"].GetString(), "2008-03-15T09:52:01");
  EXPECT_STREQ(tagged["utc"].GetString(), "2008-03-15T00:52:01Z");
  EXPECT_EQ(tagged["offset_seconds"].GetInt(), 32400);
  EXPECT_DOUBLE_EQ(tagged["latitude"].GetDouble(), 35.6895123);
  EXPECT_DOUBLE_EQ(tagged["longitude"].GetDouble(), 139.6917064);
  EXPECT_DOUBLE_EQ(tagged["altitude"].GetDouble(), 40.25);
  EXPECT_DOUBLE_EQ(tagged["speed"].GetDouble(), 12.5);
  EXPECT_STREQ(tagged["outcome"].GetString(), "tagged");
  EXPECT_TRUE(tagged["reason"].IsNull());

  const auto& undated = photos[2];
  EXPECT_TRUE(undated["shooting_time"].IsNull());
  EXPECT_TRUE(undated["utc"].IsNull());
  EXPECT_TRUE(undated["offset_seconds"].IsNull());
  EXPECT_TRUE(undated["latitude"].IsNull());
  EXPECT_STREQ(undated["outcome"].GetString(), "no shooting time");

  EXPECT_STREQ(photos[3]["reason"].GetString(), "bad.jpg: cannot open");
  // A name in another encoding stays valid JSON, its foreign byte a replacement character.
#ifdef _WIN32
  // Windows names are UTF-16: the byte is a letter of the code page, never invalid UTF-8.
  EXPECT_STREQ(photos[4]["path"].GetString(), "/photos/caf\xC3\xA9 </script>.jpg");
#else
  EXPECT_STREQ(photos[4]["path"].GetString(), "/photos/caf\xEF\xBF\xBD </script>.jpg");
#endif
  EXPECT_STREQ(photos[4]["outcome"].GetString(), "GPS complete");
}

TEST(PhotoRecords, APositionThatIsNoNumberIsNoValue) {
  RunLog log;
  PhotoRecord record = Tagged("/p/x.jpg");
  record.position->latitude = kNaN;
  log.AddPhoto(record);
  std::ostringstream text;
  WritePhotoJson(log, text);
  rapidjson::Document json;
  json.Parse(text.str().c_str());
  ASSERT_FALSE(json.HasParseError()) << text.str();
  EXPECT_TRUE(json["photos"][0]["latitude"].IsNull());
  EXPECT_TRUE(json["photos"][0]["longitude"].IsNull());
}

TEST(RunLog, KeepsOnlyDrawablePointsAndThinsLongTracksEvenly) {
  std::vector<TrackPoint> points;
  for (uint32_t i = 0; i < 100001; ++i) {
    points.push_back(TrackPoint{i, 35.0f + static_cast<float>(i) * 1e-6f, 139.0f, 0, 0});
  }
  points[7].latitude = std::numeric_limits<float>::quiet_NaN();
  points[8].longitude = std::numeric_limits<float>::infinity();
  points[9].latitude = 91;
  points[10].longitude = -180.5f;

  RunLog log;
  log.AddTrack("/t/long.trl", points);
  log.AddTrack("/t/long.trl", points);  // a second run over the same file draws it once
  ASSERT_EQ(log.tracks().size(), 1u);
  const ReportTrack& track = log.tracks()[0];
  EXPECT_EQ(track.loaded_points, 100001u);
  ASSERT_EQ(track.points.size(), kMostDrawnTrackPoints);
  EXPECT_EQ(track.points.front().time, 0u);
  EXPECT_EQ(track.points.back().time, 100000u);
  for (size_t i = 1; i < track.points.size(); ++i) {
    ASSERT_GT(track.points[i].time, track.points[i - 1].time);
    // Every 5th point (99996 / 19999 apart), and 4 more across the points that were dropped.
    ASSERT_LE(track.points[i].time - track.points[i - 1].time, track.points[i - 1].time >= 11 ? 6u : 10u);
    ASSERT_TRUE(DrawablePosition(track.points[i].latitude, track.points[i].longitude));
  }

  const std::vector<TrackPoint> few = DrawableTrackPoints({points[0], points[7], points[11]}, 20000);
  ASSERT_EQ(few.size(), 2u);
  EXPECT_EQ(few[1].time, 11u);
}

// The thinning picks the drawable points numbered i * (count - 1) / (most - 1), counted among the
// drawable points only, whatever undrawable points lie between them; the times kept are written
// out by hand.
TEST(MapReport, ThinnedTrackKeepsEvenlySpreadDrawablePoints) {
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<TrackPoint> points;
    size_t most;
    std::vector<uint32_t> kept_times;
  };
  auto at = [](uint32_t time, float latitude = 35) { return TrackPoint{time, latitude, 139, 0, 0}; };
  const Case cases[] = {
      {"fewer than the most: all drawable ones", {at(1), at(2, kNaN), at(3)}, 4, {1, 3}},
      {"exactly the most", {at(1), at(2), at(3), at(4)}, 4, {1, 2, 3, 4}},
      // Drawable 10, 11, 13, 14, 16, 17, 19 (numbers 0 to 6): numbers 0, 2, 4, 6.
      {"undrawable points between",
       {at(10), at(11), at(12, 95), at(13), at(14), at(15, kNaN), at(16), at(17), at(18, -91), at(19)},
       4, {10, 13, 16, 19}},
      // Seven drawable points (times 1 to 7), most 3: numbers 0, 3, 6.
      {"an undrawable first and last point",
       {at(0, kNaN), at(1), at(2), at(3), at(4), at(5), at(6), at(7), at(8, kNaN)}, 3, {1, 4, 7}},
      // Five drawable, most 2 (also the least it takes): the first and the last.
      {"two kept", {at(1), at(2), at(3), at(4), at(5)}, 2, {1, 5}},
      {"a most below 2 counts as 2", {at(1), at(2), at(3)}, 0, {1, 3}},
      {"nothing drawable", {at(1, kNaN), at(2, 100)}, 5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> times;
    for (const TrackPoint& point : DrawableTrackPoints(c.points, c.most)) times.push_back(point.time);
    EXPECT_EQ(times, c.kept_times);
  }
}

// The page with a hostile name: no text of a file may turn into markup or end a script.
TEST(MapReport, TextsFromFilesNeverBecomeMarkup) {
  RunLog log;
  const std::string hostile = "</script><script>alert(1)</script><img src=x onerror=alert(2)>";
  log.BeginRun({"/photos/<i>", "+9:00", "+0:00:00", {"/t/" + hostile + ".trl"}, "/s", false});
  log.AddTrack("/t/" + hostile + ".trl", {TrackPoint{1, 35, 139, 0, 0}, TrackPoint{2, 35.1f, 139, 0, 0}});
  log.AddPhoto(Tagged("/photos/" + hostile + ".jpg"));
  log.AddPhoto(Untagged("/photos/x.jpg", PhotoResult::kError, hostile));
  std::ostringstream page;
  WriteMapReport(log, ReportLanguage::kEnglish, page);
  const std::string html = page.str();
  EXPECT_EQ(html.find("<script>alert"), std::string::npos);
  EXPECT_EQ(html.find("<img src=x"), std::string::npos);
  EXPECT_EQ(html.find("<i>"), std::string::npos);
  EXPECT_NE(html.find("&lt;/script&gt;&lt;script&gt;alert(1)"), std::string::npos);
  // A file name holds no "/": the track's name is what follows the last one, escaped in the data.
  EXPECT_NE(html.find("\"name\":\"script\\u003e\\u003cimg src=x onerror=alert(2)\\u003e.trl\""),
            std::string::npos);
  // Nothing is loaded from beside the page or from elsewhere but the map's tiles.
  EXPECT_EQ(html.find("url(images/"), std::string::npos);
  EXPECT_EQ(html.find("src=\"http"), std::string::npos);
  EXPECT_EQ(html.find("<link"), std::string::npos);
}

// A photo's line gives the altitude and speed it received, and no altitude where the track had none
// (a 0 m would place it at sea level).
TEST(MapReport, APositionLineGivesOnlyTheValuesThePhotoReceived) {
  RunLog log;
  PhotoRecord full = Tagged("/photos/full.jpg");
  full.position = PhotoPosition{35.5, 139.25, 40.5, 12.5};
  PhotoRecord flat = Tagged("/photos/flat.jpg");
  flat.position = PhotoPosition{35.25, 139.5, std::nullopt, std::nullopt};
  log.AddPhoto(full);
  log.AddPhoto(flat);
  std::ostringstream page;
  WriteMapReport(log, ReportLanguage::kEnglish, page);
  const std::string html = page.str();
  EXPECT_NE(html.find("35.500000, 139.250000, 40.5 m, 12.5 km/h</div>"), std::string::npos);
  EXPECT_NE(html.find("35.250000, 139.500000</div>"), std::string::npos);

  std::ostringstream csv;
  WritePhotoCsv(log, csv);
  EXPECT_NE(csv.str().find(",35.2500000,139.5000000,,,tagged,,,\r\n"), std::string::npos) << csv.str();
}

// The save folder row says where photos went, and "dry run" only for a dry run: a run that ended
// before it chose a save folder (every photo before the track) wrote nothing, but tried.
TEST(MapReport, TheSaveFolderRowSaysWhatTheRunWrote) {
  struct Row {
    const char* name;
    const char* save_folder;
    bool dry_run;
    const char* english;
    const char* japanese;
  };
  const Row rows[] = {
      {"a run into its save folder", "/photos/VAZIder", false, "/photos/VAZIder", "/photos/VAZIder"},
      {"a dry run", "", true, "nothing written (dry run)", "書き込みなし（試行）"},
      {"a dry run naming a folder", "/photos/out", true, "nothing written (dry run)",
       "書き込みなし（試行）"},
      {"a run that ended before it chose one", "", false, "nothing written", "書き込みなし"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RunLog log;
    log.BeginRun({"/photos", "+9:00", "+0:00:00", {"/tracks/day.trl"}, row.save_folder, row.dry_run});
    log.AddPhoto(Untagged("/photos/early.jpg", PhotoResult::kBeforeTrack));
    for (const auto& [language, said] : {std::pair{ReportLanguage::kEnglish, row.english},
                                         std::pair{ReportLanguage::kJapanese, row.japanese}}) {
      std::ostringstream page;
      WriteMapReport(log, language, page);
      const std::string html = page.str();
      const size_t at = html.find(language == ReportLanguage::kEnglish ? "<th>Save folder</th><td>"
                                                                        : "<th>保存先</th><td>");
      ASSERT_NE(at, std::string::npos);
      EXPECT_EQ(html.substr(html.find("<td>", at) + 4, std::string(said).size() + 5),
                std::string(said) + "</td>");
    }
  }
}

TEST(MapReport, SaveReplacesTheFileOnlyWhenComplete) {
  const testing::ScratchDir scratch;
  const fs::path report = scratch / "report.html";
  SaveMapReport(SmallLog(), ReportLanguage::kEnglish, report);
  ASSERT_TRUE(fs::exists(report));
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), 1);
  EXPECT_THROW(SaveMapReport(SmallLog(), ReportLanguage::kEnglish, scratch / "missing" / "r.html"),
               std::runtime_error);
}

// A page of photos and a track, loaded offline in a real browser: no script error, a marker for
// every tagged photo, every other photo in the list.
TEST(MapReport, ABrowserDrawsEveryTaggedPhotoAndListsTheRest) {
  VIVA_REQUIRE_CHROMIUM();
  const testing::ScratchDir scratch;
  RunLog log;
  log.BeginRun({Examples(), "+9:00", "+0:00:00", {"/t/</script>.trl"}, "/s", true});
  log.AddTrack("/t/</script>.trl", {TrackPoint{1, 35.68f, 139.69f, 0, 0},
                                    TrackPoint{2, 35.69f, 139.70f, 0, 0},
                                    TrackPoint{3, std::numeric_limits<float>::quiet_NaN(), 0, 0, 0}});
  PhotoRecord first = Tagged(Examples() / "Nikon_D70.jpg");
  PhotoRecord second = Tagged(Examples() / "Canon_40D.jpg");
  second.position = PhotoPosition{35.685, 139.695, 10, std::nullopt};
  PhotoRecord hostile = Tagged("/nowhere/</script><script>throw 1</script>.jpg");
  hostile.position = PhotoPosition{35.686, 139.696, 10, std::nullopt};
  log.AddPhoto(first);
  log.AddPhoto(second);
  log.AddPhoto(hostile);
  log.AddPhoto(Untagged(Examples() / "Panasonic_DMC-FZ30.jpg", PhotoResult::kTooFarFromTrack));
  log.AddPhoto(Untagged(Examples() / "Canon_40D_photoshop_import.jpg", PhotoResult::kNoShootingTime));
  log.AddPhoto(Untagged("/x/<b>.jpg", PhotoResult::kError, "<script>throw 2</script>"));
  const fs::path page = scratch / "report.html";
  SaveMapReport(log, ReportLanguage::kEnglish, page);

  const std::string dom = testing::DumpDom(page, scratch / "profile");
  ASSERT_FALSE(dom.empty()) << "the browser gave no document";
  const auto status = testing::ElementAttributes(dom, "viva-status");
  EXPECT_EQ(status.at("data-errors"), "0") << dom.substr(dom.find("viva-status"), 400);
  EXPECT_EQ(status.at("data-ready"), "1");
  EXPECT_EQ(status.at("data-markers"), "3");
  EXPECT_EQ(status.at("data-tracks"), "1");
  EXPECT_EQ(status.at("data-untagged"), "3");
  EXPECT_EQ(status.at("data-listed-tagged"), "3");
  // Leaflet drew the markers and the line on a canvas, over the base map's own canvas, with the
  // scale below them; no SVG (ten thousand markers would make as many elements).
  EXPECT_NE(dom.find("leaflet-control-scale"), std::string::npos);
  EXPECT_EQ(status.at("data-track-points"), "2");
  EXPECT_EQ(dom.find("<path class=\"leaflet-interactive"), std::string::npos);
  EXPECT_NE(dom.find("leaflet-vivaBase-pane"), std::string::npos);
  size_t canvases = 0;
  for (size_t at = dom.find("<canvas"); at != std::string::npos; at = dom.find("<canvas", at + 1)) ++canvases;
  EXPECT_EQ(canvases, 2u);
  // The photos' own thumbnails are in the page.
  EXPECT_NE(dom.find("src=\"data:image/jpeg;base64,/9j/"), std::string::npos);
}

// A track across the 180th meridian (Fiji) is drawn as the short line it is, with its photo beside
// it, whichever side of the meridian the photo lies on: the map spans a fifth of a degree, not the
// world.
TEST(MapReport, ATrackAcrossTheAntimeridianStaysWhereItIs) {
  VIVA_REQUIRE_CHROMIUM();
  const testing::ScratchDir scratch;
  RunLog log;
  log.BeginRun({Examples(), "+12:00", "+0:00:00", {"/t/fiji.gpx"}, "/s", true});
  log.AddTrack("/t/fiji.gpx", {TrackPoint{1, -17.00f, 179.90f, 0, 0}, TrackPoint{2, -17.05f, 179.99f, 0, 0},
                               TrackPoint{3, -17.10f, -179.90f, 0, 0}});
  PhotoRecord east = Tagged(Examples() / "Nikon_D70.jpg");
  east.position = PhotoPosition{-17.03, 179.95, 0, std::nullopt};
  PhotoRecord west = Tagged(Examples() / "Canon_40D.jpg");
  west.position = PhotoPosition{-17.08, -179.95, 0, std::nullopt};
  log.AddPhoto(east);
  log.AddPhoto(west);
  const fs::path page = scratch / "report.html";
  SaveMapReport(log, ReportLanguage::kEnglish, page);

  const std::string dom = testing::DumpDom(page, scratch / "profile");
  ASSERT_FALSE(dom.empty()) << "the browser gave no document";
  const auto status = testing::ElementAttributes(dom, "viva-status");
  EXPECT_EQ(status.at("data-errors"), "0");
  EXPECT_EQ(status.at("data-markers"), "2");
  EXPECT_EQ(status.at("data-longitudes"), "179.9000 180.1000");

  // The trip's second track file begins west of the meridian: it goes on where the first ended.
  log.AddTrack("/t/fiji-2.gpx", {TrackPoint{4, -17.10f, -179.80f, 0, 0}, TrackPoint{5, -17.20f, -179.70f, 0, 0}});
  SaveMapReport(log, ReportLanguage::kEnglish, page);
  const auto both = testing::ElementAttributes(testing::DumpDom(page, scratch / "profile"), "viva-status");
  EXPECT_EQ(both.at("data-errors"), "0");
  EXPECT_EQ(both.at("data-tracks"), "2");
  EXPECT_EQ(both.at("data-longitudes"), "179.9000 180.3000");
}

// The base map offline, under the track: land and a border where the track crosses the Rhine from
// Strasbourg to Kehl, land and sea along Sagami Bay. The screenshot is kept in the scratch folder
// for whoever wants to look at it.
TEST(MapReport, TheBaseMapIsDrawnUnderTheTrackWithoutANetwork) {
  VIVA_REQUIRE_CHROMIUM();
  constexpr uint32_t kLand = 0xF2EFE9, kSea = 0xB5D0DC;
  constexpr uint32_t kTrack = 0xD54D4C;  // #d03030 at 85 % over the land
  struct Row {
    const char* name;
    std::vector<TrackPoint> track;
    bool sea, border;
  };
  const Row rows[] = {
      {"the Rhine bridge", {{1, 48.5830f, 7.7450f, 0, 0}, {2, 48.5736f, 7.8000f, 0, 0}, {3, 48.5640f, 7.8300f, 0, 0}},
       false, true},
      {"Sagami Bay", {{1, 35.25f, 139.15f, 0, 0}, {2, 35.30f, 139.48f, 0, 0}, {3, 35.32f, 139.55f, 0, 0},
                      {4, 35.28f, 139.67f, 0, 0}},
       true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const testing::ScratchDir scratch;
    RunLog log;
    log.BeginRun({"/photos", "+1:00", "+0:00:00", {"/t/day.gpx"}, "/s", true});
    log.AddTrack("/t/day.gpx", row.track);
    const fs::path page = scratch / "report.html";
    SaveMapReport(log, ReportLanguage::kEnglish, page);
    const auto status = testing::ElementAttributes(testing::DumpDom(page, scratch / "profile"), "viva-status");
    ASSERT_EQ(status.at("data-ready"), "1");
    EXPECT_EQ(status.at("data-errors"), "0");
    const fs::path png = scratch / "report.png";
    ASSERT_TRUE(testing::Screenshot(page, png, 900, 700, scratch / "profile"));
    const std::optional<testing::Picture> shot = testing::ReadPng(png);
    if (!shot) GTEST_SKIP() << "no PNG reader in this build";
    // The map fills the top of the page: its pixels are counted there.
    const size_t all = static_cast<size_t>(shot->width) * shot->height;
    const size_t land = testing::CountNear(*shot, kLand, 2);
    const size_t sea = testing::CountNear(*shot, kSea, 2);
    EXPECT_GT(land, all / 20) << png;
    EXPECT_EQ(sea > all / 20, row.sea) << png << ": " << sea;
    // The border's dashes, anti-aliased over the land: purple, where text is grey and the track red.
    const size_t purple = testing::CountWhere(*shot, [](uint32_t pixel) {
      const int r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
      return b - g > 12 && r - g > 8;
    });
    EXPECT_EQ(purple > 30, row.border) << png << ": " << purple;
    EXPECT_GT(testing::CountNear(*shot, kTrack, 30), 100u) << png;
  }
}

// The page asks no server for anything unless tiles were asked for; then it asks their server
// only, and shows their attribution as text.
TEST(MapReport, ThePageAsksNoHostUnlessTilesWereGiven) {
  VIVA_REQUIRE_CHROMIUM();
  const testing::ScratchDir scratch;
  RunLog log;
  log.BeginRun({Examples(), "+9:00", "+0:00:00", {"/t/day.trl"}, "/s", true});
  log.AddTrack("/t/day.trl", {TrackPoint{1, 35.68f, 139.69f, 0, 0}, TrackPoint{2, 35.69f, 139.70f, 0, 0}});
  log.AddPhoto(Tagged(Examples() / "Nikon_D70.jpg"));
  const fs::path page = scratch / "report.html";
  SaveMapReport(log, ReportLanguage::kEnglish, page);
  EXPECT_EQ(testing::RequestedAddresses(page, scratch / "offline"), std::vector<std::string>{});
  EXPECT_EQ(testing::ElementAttributes(testing::DumpDom(page, scratch / "offline"), "viva-status")
                .at("data-errors"),
            "0");

  const TileSource tiles{"https://{s}.tiles.example.org/{z}/{x}/{y}.png", "<img src=x onerror=alert(1)> & co"};
  SaveMapReport(log, ReportLanguage::kEnglish, page, tiles);
  const std::vector<std::string> asked = testing::RequestedAddresses(page, scratch / "online");
  ASSERT_FALSE(asked.empty());
  for (const std::string& address : asked) {
    EXPECT_EQ(address.find(".tiles.example.org/"), 9u) << address;  // https://a.tiles...
    EXPECT_EQ(address.rfind("https://", 0), 0u) << address;
  }
  const std::string dom = testing::DumpDom(page, scratch / "online");
  EXPECT_EQ(testing::ElementAttributes(dom, "viva-status").at("data-errors"), "0");
  EXPECT_NE(dom.find("&lt;img src=x onerror=alert(1)&gt; &amp; co"), std::string::npos);
  EXPECT_EQ(dom.find("<img src=\"x\""), std::string::npos);
  // Its security policy lets the tiles' server in, and nothing else.
  std::ostringstream html;
  WriteMapReport(log, ReportLanguage::kEnglish, html, tiles);
  EXPECT_NE(html.str().find("img-src data: https://*.tiles.example.org\">"), std::string::npos);
}

}  // namespace
}  // namespace viva
