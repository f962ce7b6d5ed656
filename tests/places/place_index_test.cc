#include "places/place_index.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/errors.h"

namespace viva {
namespace {

const PlaceIndex& Places() {
  static const PlaceIndex* const index = new PlaceIndex(PlaceIndex::Load(VIVA_PLACE_DATA));
  return *index;
}

struct PlaceRow {
  const char* name;
  double latitude, longitude;
  PlaceNames english, japanese;
  const char* zone;
};

// Written by hand from the sources (GeoNames' places, admin-1 names and alternate names,
// iso-codes, country-coder's borders, tz-lookup's and zone.tab's zones), not from this reader.
const PlaceRow kPlaces[] = {
    {"Kyoto city hall: a city centre", 35.0116, 135.7681,
     {"Kyoto", "Kyoto", "Japan", "JP"}, {"京都市", "京都府", "日本", "JP"}, "Asia/Tokyo"},
    {"Coober Pedy: a town 270 km from any other", -29.03, 134.76,
     {"Coober Pedy", "South Australia", "Australia", "AU"},
     {"Coober Pedy", "サウスオーストラリア", "オーストラリア連邦", "AU"}, "Australia/Adelaide"},
    {"80 km from Coober Pedy: no town in reach, its region still", -29.75, 134.76,
     {"", "South Australia", "Australia", "AU"}, {"", "サウスオーストラリア", "オーストラリア連邦", "AU"},
     "Australia/Adelaide"},
    {"Outback 200 km from any place: the country alone", -27.0, 133.0,
     {"", "", "Australia", "AU"}, {"", "", "オーストラリア連邦", "AU"}, "Australia/Adelaide"},
    // Basel, Klybeck: Weil am Rhein (DE) is the nearest town, the point lies in Switzerland.
    {"Basel, by the German border", 47.5830, 7.5930,
     {"Basel", "Canton of Basel-City", "Switzerland", "CH"},
     {"バーゼル", "Canton of Basel-City", "スイス", "CH"}, "Europe/Zurich"},
    // Weil am Rhein, Friedlingen: Huningue (FR) is the nearest town, the point lies in Germany.
    {"Weil am Rhein, by the Rhine", 47.5975, 7.5970,
     {"Weil am Rhein", "Baden-Württemberg", "Germany", "DE"},
     {"ヴァイル・アム・ライン", "バーデン=ヴュルテンベルク州", "ドイツ", "DE"}, "Europe/Berlin"},
    // Strasbourg, Port du Rhin: Kehl (DE) is the nearest town, the point lies in France.
    {"Strasbourg, by the Rhine", 48.5740, 7.7930,
     {"Strasbourg", "Grand Est", "France", "FR"}, {"ストラスブール", "Grand Est", "フランス", "FR"},
     "Europe/Paris"},
    {"Kehl, across the Rhine", 48.5740, 7.8080,
     {"Kehl", "Baden-Württemberg", "Germany", "DE"},
     {"ケール", "バーデン=ヴュルテンベルク州", "ドイツ", "DE"}, "Europe/Berlin"},
    // In a country's waters (country-coder's): the country and its nearest town.
    {"5 km off Cap Ferrat", 43.65, 7.30,
     {"Saint-Jean-Cap-Ferrat", "Provence-Alpes-Côte d'Azur Region", "France", "FR"},
     {"Saint-Jean-Cap-Ferrat", "プロヴァンス=アルプ=コート・ダジュール地域圏", "フランス", "FR"},
     "Europe/Paris"},
    // At sea beyond every country's waters: no names; the nautical zone.
    {"Mid-Atlantic", 35.0, -40.0, {}, {}, "Etc/GMT+3"},
    {"North Pole", 90.0, 0.0, {}, {}, "Etc/GMT"},
    {"South Pole", -90.0, 0.0, {"", "", "Antarctica", "AQ"}, {"", "", "南極大陸", "AQ"},
     "Antarctica/McMurdo"},
    // Taveuni, on the 180th meridian: Fiji from both sides; its nearest place in reach of the
    // region, Labasa (Northern), lies across the meridian from the western side.
    {"Taveuni, east of the 180th meridian", -16.80, -179.99, {"", "Northern", "Fiji", "FJ"},
     {"", "Northern", "フィジー", "FJ"}, "Pacific/Fiji"},
    {"Taveuni, west of the 180th meridian", -16.80, 179.99, {"", "Northern", "Fiji", "FJ"},
     {"", "Northern", "フィジー", "FJ"}, "Pacific/Fiji"},
    {"Taveuni, on the 180th meridian as -180", -16.80, -180.0, {"", "Northern", "Fiji", "FJ"},
     {"", "Northern", "フィジー", "FJ"}, "Pacific/Fiji"},
};

void ExpectNames(const PlaceNames& expected, const PlaceNames& actual) {
  EXPECT_EQ(expected.city, actual.city);
  EXPECT_EQ(expected.state, actual.state);
  EXPECT_EQ(expected.country, actual.country);
  EXPECT_EQ(expected.country_code, actual.country_code);
}

TEST(PlaceIndexTest, NamesAndZonesOfPositions) {
  for (const PlaceRow& row : kPlaces) {
    SCOPED_TRACE(row.name);
    {
      SCOPED_TRACE("English");
      ExpectNames(row.english, Places().Lookup(row.latitude, row.longitude, PlaceLanguage::kEnglish));
    }
    {
      SCOPED_TRACE("Japanese");
      ExpectNames(row.japanese, Places().Lookup(row.latitude, row.longitude, PlaceLanguage::kJapanese));
    }
    EXPECT_EQ(row.zone, Places().ZoneAt(row.latitude, row.longitude));
  }
}

// The zone follows the country on land, where tz-lookup's grid is coarser than the border.
TEST(PlaceIndexTest, ZonesBesideAZoneBorder) {
  const struct {
    const char* name;
    double latitude, longitude;
    const char* zone;
  } kRows[] = {
      {"Badajoz, Spain", 38.8794, -6.9707, "Europe/Madrid"},
      {"Elvas, Portugal", 38.8810, -7.1628, "Europe/Lisbon"},
      {"Basel", 47.5596, 7.5886, "Europe/Zurich"},
      {"Weil am Rhein", 47.5936, 7.6206, "Europe/Berlin"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.zone, Places().ZoneAt(row.latitude, row.longitude));
  }
}

TEST(PlaceIndexTest, PositionsOutsideTheGlobeHaveNoPlace) {
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  const double positions[][2] = {{90.5, 0}, {-91, 0}, {0, 180.5}, {0, -181}, {kNaN, 0}, {0, kNaN}};
  for (const auto& position : positions) {
    const PlaceNames names = Places().Lookup(position[0], position[1], PlaceLanguage::kEnglish);
    EXPECT_TRUE(names.city.empty() && names.state.empty() && names.country.empty() &&
                names.country_code.empty());
    EXPECT_EQ("", Places().ZoneAt(position[0], position[1]));
  }
}

TEST(PlaceIndexTest, LanguageCodes) {
  EXPECT_EQ(PlaceLanguage::kEnglish, PlaceLanguageNamed("en"));
  EXPECT_EQ(PlaceLanguage::kJapanese, PlaceLanguageNamed("JA"));
  EXPECT_FALSE(PlaceLanguageNamed("de"));
  EXPECT_FALSE(PlaceLanguageNamed(""));
  EXPECT_FALSE(PlaceLanguageNamed("ja_JP"));
}

// A small place data file built byte by byte: two countries, one place, one square area each,
// and a zone tree whose every top cell is one zone.
class PlaceFile {
 public:
  PlaceFile() {
    Text("");
    const uint32_t zone_a = Text("Zone/A");
    const uint32_t zone_b = Text("Zone/B");
    Section("ZONE", U32(zone_a) + U32(zone_b));
    // Each country's zone with its principal place.
    Section("CZON", U16(0) + U16(0) + I32(1000000) + I32(1000000) + U16(1) + U16(0) + I32(0) + I32(0));
    Section("CTRY", std::string("AA") + U16(1) + U32(Text("Aland")) + U32(0) + U32(0) +
                        std::string("BB") + U16(1) + U32(Text("Bland")) + U32(Text("ビーランド")) + U32(1));
    Section("REGN", U32(Text("North")) + U32(0) + U16(0) + U16(0));
    Section("CITY", I32(1000000) + I32(1000000) + U32(Text("Atown")) + U32(0) + U16(0) + U16(0));
    // Area 0: 9.5 to 10.5 degrees, country AA; area 1: 0 to 20 degrees, country BB.
    Section("AREA", U16(0) + U16(1) + U32(0) + U16(1) + U16(1) + U32(1));
    Section("RING", U32(0) + U32(4) + U32(4) + U32(4));
    Section("PNTS", Square(950000, 1050000) + Square(0, 2000000));
    std::string tree;
    for (int i = 0; i < 1152; ++i) tree += TreeValue(3136 - 2 + 1);  // every cell: zone list 1
    Section("TZTR", tree);
    Section("TZIX", U16(0) + U16(1));
  }

  std::vector<uint8_t> Bytes() const {
    std::vector<std::pair<std::string, std::string>> sections = sections_;
    sections.push_back({"TEXT", texts_});
    std::string header = "VIVAPLC1" + U32(static_cast<uint32_t>(sections.size())) + U32(0);
    uint32_t offset = static_cast<uint32_t>(16 + 12 * sections.size());
    std::string body;
    for (const auto& [tag, bytes] : sections) {
      header += tag + U32(offset) + U32(static_cast<uint32_t>(bytes.size()));
      offset += static_cast<uint32_t>(bytes.size());
      body += bytes;
    }
    const std::string all = header + body;
    return std::vector<uint8_t>(all.begin(), all.end());
  }

  // Replaces a section's bytes.
  void Replace(const std::string& tag, const std::string& bytes) {
    for (auto& section : sections_) {
      if (section.first == tag) section.second = bytes;
    }
  }

  static std::string U16(uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
  static std::string U32(uint32_t v) { return U16(static_cast<uint16_t>(v)) + U16(static_cast<uint16_t>(v >> 16)); }
  static std::string I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
  // The two characters of a tree value: 56 * a + b - 1995.
  static std::string TreeValue(int v) {
    const int a = (v + 1995 - 35) / 56;
    return {static_cast<char>(a), static_cast<char>(v + 1995 - 56 * a)};
  }

 private:
  uint32_t Text(const std::string& text) {
    const uint32_t offset = static_cast<uint32_t>(texts_.size());
    texts_ += text;
    texts_ += '\0';
    return offset;
  }
  void Section(const std::string& tag, const std::string& bytes) { sections_.push_back({tag, bytes}); }
  static std::string Square(int32_t low, int32_t high) {
    return I32(low) + I32(low) + I32(low) + I32(high) + I32(high) + I32(high) + I32(high) + I32(low);
  }

  std::string texts_;
  std::vector<std::pair<std::string, std::string>> sections_;
};

TEST(PlaceIndexFileTest, ASmallFileIsReadAsWritten) {
  const PlaceIndex index = PlaceIndex::FromBytes(PlaceFile().Bytes(), "small.dat");
  const PlaceNames inner = index.Lookup(10.01, 10.01, PlaceLanguage::kJapanese);
  EXPECT_EQ("Atown", inner.city);
  EXPECT_EQ("North", inner.state);
  EXPECT_EQ("Aland", inner.country);  // no Japanese name: the English one
  EXPECT_EQ("AA", inner.country_code);
  // The larger area around it: its country, whose one zone it takes; no town of its own.
  const PlaceNames outer = index.Lookup(15, 15, PlaceLanguage::kJapanese);
  EXPECT_EQ("", outer.city);
  EXPECT_EQ("ビーランド", outer.country);
  EXPECT_EQ("Zone/B", index.ZoneAt(15, 15));
  EXPECT_EQ("Zone/A", index.ZoneAt(10, 10));
  // Outside both: the zone tree's.
  EXPECT_EQ("BB", index.Lookup(15, 15, PlaceLanguage::kEnglish).country_code);
  EXPECT_EQ("", index.Lookup(-30, -30, PlaceLanguage::kEnglish).country);
  EXPECT_EQ("Zone/B", index.ZoneAt(-30, -30));
}

TEST(PlaceIndexFileTest, DamagedFilesAreRefusedWithTheirByteOffset) {
  const auto message = [](const std::vector<uint8_t>& bytes) -> std::string {
    try {
      PlaceIndex::FromBytes(bytes, "bad.dat");
    } catch (const ConvertError& e) {
      return e.what();
    }
    return "read without complaint";
  };
  const auto changed = [](const std::string& tag, const std::string& bytes) {
    PlaceFile file;
    file.Replace(tag, bytes);
    return file.Bytes();
  };
  std::vector<uint8_t> cut = PlaceFile().Bytes();
  cut.resize(cut.size() - 10);
  std::vector<uint8_t> no_magic = PlaceFile().Bytes();
  no_magic[7] = '2';
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* message;
  } kRows[] = {
      {"empty", {}, "bad.dat is no place data file of this viva (it does not begin \"VIVAPLC1\") (byte 0)"},
      {"another version", no_magic, "is no place data file"},
      {"cut short", cut, "has a section that runs past the end of the file"},
      {"a city's region out of range",
       changed("CITY", PlaceFile::I32(0) + PlaceFile::I32(0) + PlaceFile::U32(0) + PlaceFile::U32(0) +
                           PlaceFile::U16(7) + PlaceFile::U16(0)),
       "refers to a region that it does not list"},
      {"a city's name past the texts",
       changed("CITY", PlaceFile::I32(0) + PlaceFile::I32(0) + PlaceFile::U32(999999) +
                           PlaceFile::U32(0) + PlaceFile::U16(0) + PlaceFile::U16(0)),
       "refers to a text past its text section"},
      {"a ring past the points", changed("RING", PlaceFile::U32(0) + PlaceFile::U32(4) + PlaceFile::U32(6) + PlaceFile::U32(4)),
       "has a ring of fewer than 3 points or past the points' section"},
      {"a city record cut", changed("CITY", "12345"), "whose size is no multiple of 20"},
      {"a zone tree cut inside its top cells", changed("TZTR", std::string(100, '#')),
       "has a zone tree node past its end"},
      {"a zone tree node past its end",
       changed("TZTR", PlaceFile::TreeValue(5) + std::string(2302, '#')), "has a zone tree node past its end"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    EXPECT_NE(std::string::npos, message(row.bytes).find(row.message)) << message(row.bytes);
  }
}

}  // namespace
}  // namespace viva
