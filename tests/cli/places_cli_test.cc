// Place names and the zone from the place from the command line: --zone auto over a trip across a
// zone border and a daylight saving change, beside the one zone that --find-clock suggests;
// --places with a track and without one; what the lines, the records and the usage errors say.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_harness.h"
#include "support/builders.h"
#include "support/environment.h"

namespace viva::testing {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kEnglishUtc = {"TZ=UTC0"};

std::string ReadFileText(const fs::path& file) {
  const std::vector<uint8_t> bytes = ReadFileBytes(file);
  return std::string(bytes.begin(), bytes.end());
}

// The photos are named one by one, so the lines and records name them as given, with "/".
// A car trip from Lisbon over the border at Elvas and Badajoz to Mérida on 30 March 2024, on to
// Madrid on the 31st, after the clocks went forward (Portugal +0:00, then +1:00; Spain +1:00, then
// +2:00). The camera followed local time. The logger ran 10 minutes either side of each photo, so
// that a photo read with another zone falls off the track.
struct TripPhoto {
  const char* name;
  const char* camera;
  uint32_t utc;
  float latitude, longitude;
};
const TripPhoto kTrip[] = {
    {"photos/1-lisbon.jpg", "2024:03:30 08:00:00", UtcSeconds(2024, 3, 30, 8, 0, 0), 38.7223f, -9.1393f},
    {"photos/2-elvas.jpg", "2024:03:30 11:00:00", UtcSeconds(2024, 3, 30, 11, 0, 0), 38.8810f, -7.1628f},
    {"photos/3-badajoz.jpg", "2024:03:30 14:00:00", UtcSeconds(2024, 3, 30, 13, 0, 0), 38.8794f, -6.9707f},
    {"photos/4-merida.jpg", "2024:03:30 16:30:00", UtcSeconds(2024, 3, 30, 15, 30, 0), 38.9161f, -6.3437f},
    {"photos/5-merida.jpg", "2024:03:31 10:00:00", UtcSeconds(2024, 3, 31, 8, 0, 0), 38.9161f, -6.3437f},
    {"photos/6-madrid.jpg", "2024:03:31 14:00:00", UtcSeconds(2024, 3, 31, 12, 0, 0), 40.4168f, -3.7038f},
};

struct TripScene {
  ScratchDir dir;
  TripScene() {
    fs::create_directories(dir / "photos");
    std::vector<TrackRecord> track;
    for (const TripPhoto& photo : kTrip) {
      for (uint32_t t = photo.utc - 600; t <= photo.utc + 600; t += 60) {
        track.push_back({t, photo.latitude, photo.longitude, 0.0f, 0.0f});
      }
      WriteFileBytes(dir / photo.name, PhotoWithDate(true, photo.camera));
    }
    WriteTrl20(dir / "trip.trl", track);
  }
  std::vector<std::string> Args(std::vector<std::string> options) const {
    std::vector<std::string> args = {"--track", "trip.trl"};
    args.insert(args.end(), options.begin(), options.end());
    for (const TripPhoto& photo : kTrip) args.push_back(photo.name);
    return args;
  }
  int Tagged(const CliResult& result) const {
    int tagged = 0;
    for (const auto& [photo, fields] : result.Lines()) tagged += fields.second == "tagged";
    return tagged;
  }
};

TEST(ZoneAutoCli, EveryPhotoOfATripIsReadWithTheZoneOfItsPlace) {
  VIVA_REQUIRE_TZDB();
  const TripScene scene;
  const CliResult run = RunCli(
      scene.Args({"--zone", "auto", "--places=en", "--dry-run", "-v", "--csv", "trip.csv"}),
      scene.dir.path(), kEnglishUtc);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(scene.Tagged(run), 6) << run.out;
  // The dry run's line: the UTC time, the zone with its offset, and the place.
  const char* kLines[] = {
      "1-lisbon.jpg: UTC 2024:03:30 08:00:00, offset Europe/Lisbon +0:00, place Lisbon, Lisbon District, Portugal (PT)",
      "2-elvas.jpg: UTC 2024:03:30 11:00:00, offset Europe/Lisbon +0:00, place Elvas, Portalegre, Portugal (PT)",
      "3-badajoz.jpg: UTC 2024:03:30 13:00:00, offset Europe/Madrid +1:00, place Badajoz, Extremadura, Spain (ES)",
      "4-merida.jpg: UTC 2024:03:30 15:30:00, offset Europe/Madrid +1:00, place Mérida, Extremadura, Spain (ES)",
      "5-merida.jpg: UTC 2024:03:31 08:00:00, offset Europe/Madrid +2:00, place Mérida, Extremadura, Spain (ES)",
      "6-madrid.jpg: UTC 2024:03:31 12:00:00, offset Europe/Madrid +2:00, place Madrid, Madrid, Spain (ES)",
  };
  for (const char* line : kLines) {
    EXPECT_NE(run.err.find(std::string("photos/") + line), std::string::npos) << line << "\n" << run.err;
  }
  const std::string csv = ReadFileText(scene.dir / "trip.csv");
  EXPECT_EQ(csv.substr(0, csv.find("\r\n")),
            "path,shooting_time,utc,offset_seconds,offset,latitude,longitude,altitude,speed,outcome,"
            "reason,camera,clock,zone,city,state,country,country_code");
  EXPECT_NE(csv.find(std::string("photos/3-badajoz.jpg") +
                     ",2024-03-30T14:00:00,2024-03-30T13:00:00Z,3600,Europe/Madrid +1:00,38.8793972"),
            std::string::npos)
      << csv;
  EXPECT_NE(csv.find(",tagged,,Maker,+0:00:00,Europe/Madrid,Madrid,Madrid,Spain,ES\r\n"), std::string::npos) << csv;
}

// Beside it, the one zone that --find-clock suggests for the trip. With Lisbon's zone the best
// deviations put the camera about an hour ahead, with Madrid's about on time; either places the
// four photos taken in Spain and neither the two taken in Portugal. (The logger's twenty minutes
// around each photo leave the track undecided within them, which it says.)
TEST(ZoneAutoCli, OneZoneThatFindClockSuggestsPlacesFourOfTheSix) {
  VIVA_REQUIRE_TZDB();
  const TripScene scene;
  const struct {
    const char* zone;
    const char* range;  // the best range, which holds the true deviation
  } kRows[] = {{"Europe/Lisbon", "+0:50:00 .. +1:15:00\tmiddle +1:02:30\t4 of 6 photos"},
               {"Europe/Madrid", "-0:10:00 .. +0:15:00\tmiddle +0:02:30\t4 of 6 photos"}};
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.zone);
    const CliResult found =
        RunCli(scene.Args({"--find-clock", "--zone", row.zone}), scene.dir.path(), kEnglishUtc);
    const std::string first = found.out.substr(0, found.out.find('\n'));
    ASSERT_EQ(first.rfind(row.range, 0), 0u) << found.out << found.err;
    const std::string middle = first.substr(first.find("middle ") + 7, 8);
    const CliResult run = RunCli(scene.Args({"--zone", row.zone, "--clock", middle, "--dry-run", "-v"}),
                                 scene.dir.path(), kEnglishUtc);
    EXPECT_EQ(scene.Tagged(run), 4) << run.out;
    EXPECT_EQ(run.Lines().at("photos/1-lisbon.jpg").second, "before track");
    EXPECT_EQ(run.Lines().at("photos/2-elvas.jpg").second, "too far from track");
  }
}

TEST(PlacesCli, NamesComeInTheLocalesLanguageUnlessOneIsGiven) {
  VIVA_REQUIRE_TZDB();
  const TripScene scene;
  const struct {
    const char* name;
    std::vector<std::string> option;
    std::vector<std::string> environment;
    const char* place;
  } kRows[] = {
      {"a Japanese locale", {"--places"}, kJapaneseUtc, "place マドリード, コムニダ・デ・マドリッド, スペイン (ES)"},
      {"no locale", {"--places"}, kEnglishUtc, "place Madrid, Madrid, Spain (ES)"},
      {"--places=ja in English", {"--places=ja"}, kEnglishUtc, "place マドリード, コムニダ・デ・マドリッド, スペイン (ES)"},
      {"--places=EN in Japanese", {"--places=EN"}, kJapaneseUtc, "place Madrid, Madrid, Spain (ES)"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> options = {"--zone", "Europe/Madrid", "--dry-run", "-v"};
    options.insert(options.end(), row.option.begin(), row.option.end());
    const CliResult run = RunCli(scene.Args(options), scene.dir.path(), row.environment);
    EXPECT_NE(run.err.find(std::string("photos/6-madrid.jpg") +
                           ": UTC 2024:03:31 12:00:00, offset Europe/Madrid +2:00, " + row.place),
              std::string::npos)
        << run.err;
  }
}

// Phone photos named from their own positions, without a track: a photo without a position and
// one at sea are told and left alone, nothing is written in a dry run.
TEST(PlacesCli, WithoutATrackPhotosAreNamedFromTheirOwnPositions) {
  ScratchDir dir;
  fs::create_directories(dir / "photos");
  WriteFileBytes(dir / "photos/basel.jpg", PhotoWithPosition(true, 47.5581, 7.5878));
  WriteFileBytes(dir / "photos/plain.jpg", PhotoWithDate(true, "2024:05:17 10:00:00"));
  WriteFileBytes(dir / "photos/atlantic.jpg", PhotoWithPosition(false, 35.0, -40.0));
  const CliResult run = RunCli({"--places", "--dry-run", "-v", "--csv", "out.csv", "photos"},
                               dir.path(), kEnglishUtc);
  const auto lines = run.Lines();
  EXPECT_EQ(lines.at(NativePath("photos/plain.jpg")).second, "no GPS position");
  EXPECT_EQ(lines.at(NativePath("photos/atlantic.jpg")).second, "no place name");
  EXPECT_EQ(FolderEntries(dir / "photos"),
            (std::vector<std::string>{"atlantic.jpg", "basel.jpg", "plain.jpg"}));
  const std::string csv = ReadFileText(dir / "out.csv");
  EXPECT_NE(csv.find(NativePath("photos/atlantic.jpg") +
                     ",,,,,35.0000000,-40.0000000,,,no place name,\"no town, region or country "
                     "lies at its position\",,,,,,,\r\n"),
            std::string::npos)
      << csv;
  EXPECT_NE(csv.find(NativePath("photos/plain.jpg") +
                     ",,,,,,,,,no GPS position,the photo holds no GPS position to name,,,,,,,\r\n"),
            std::string::npos)
      << csv;
}

// What the photos receive, judged by exiftool: the names in IPTC (with its digest brought up to
// date) and in XMP, placed from the track; and, without a track, named from a phone photo's own
// position with its GPS tags left exactly as they were.
TEST(PlacesCli, ExiftoolReadsTheWrittenPlaceNamesInIptcAndXmp) {
  if (!HaveExiftool()) GTEST_SKIP() << "exiftool not found";
  VIVA_REQUIRE_TZDB();
  const TripScene scene;
  fs::create_directory(scene.dir / "out");
  const CliResult tagged = RunCli(scene.Args({"--zone", "auto", "--places=en", "--save", "out"}),
                                  scene.dir.path(), kEnglishUtc);
  EXPECT_EQ(tagged.status, 0) << tagged.err;
  const fs::path madrid = scene.dir / "out" / "6-madrid.jpg";
  const struct {
    const char* tag;
    const char* value;
  } kTags[] = {
      {"IPTC:City", "Madrid"},
      {"IPTC:Province-State", "Madrid"},
      {"IPTC:Country-PrimaryLocationName", "Spain"},
      {"IPTC:Country-PrimaryLocationCode", "ES"},
      {"XMP-photoshop:City", "Madrid"},
      {"XMP-photoshop:State", "Madrid"},
      {"XMP-photoshop:Country", "Spain"},
      {"XMP-iptcCore:CountryCode", "ES"},
  };
  for (const auto& row : kTags) {
    SCOPED_TRACE(row.tag);
    EXPECT_EQ(ExiftoolValue(madrid, row.tag), row.value);
  }
  EXPECT_NE(ExiftoolValue(madrid, "IPTCDigest"), "");
  EXPECT_EQ(ExiftoolValue(madrid, "IPTCDigest"), ExiftoolValue(madrid, "CurrentIPTCDigest"));
  EXPECT_EQ(ExiftoolValue(madrid, "GPSLatitude").substr(0, 7), "40.4168");

  // A phone's photo named in its own folder from its own position: its GPS stays as it was.
  ScratchDir dir;
  fs::create_directories(dir / "photos");
  WriteFileBytes(dir / "photos/basel.jpg", PhotoWithPosition(false, 47.5581, 7.5878));
  const std::string latitude_before = ExiftoolValue(dir / "photos/basel.jpg", "GPSLatitude");
  const std::string longitude_before = ExiftoolValue(dir / "photos/basel.jpg", "GPSLongitude");
  const CliResult named =
      RunCli({"--places=en", "--save", "photos", "photos"}, dir.path(), kEnglishUtc);
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(ExiftoolValue(dir / "photos/basel.jpg", "IPTC:City"), "Basel");
  EXPECT_EQ(ExiftoolValue(dir / "photos/basel.jpg", "XMP-iptcCore:CountryCode"), "CH");
  EXPECT_EQ(ExiftoolValue(dir / "photos/basel.jpg", "GPSLatitude"), latitude_before);
  EXPECT_EQ(ExiftoolValue(dir / "photos/basel.jpg", "GPSLongitude"), longitude_before);
}

TEST(PlacesCli, OptionsThatNeedATrackOrAZoneAreUsageErrors) {
  ScratchDir dir;
  WriteFileBytes(dir / "a.jpg", PhotoWithPosition(true, 47.5581, 7.5878));
  WriteTrl20(dir / "t.trl", {{UtcSeconds(2024, 5, 17, 10, 0, 0), 47.5f, 7.5f, 0, 0}});
  const struct {
    std::vector<std::string> args;
    const char* message;
  } kRows[] = {
      {{"--places", "--zone", "+1:00", "a.jpg"},
       "--zone works with --track; --places without --track names photos from the GPS positions they hold"},
      {{"--places", "--clock", "+0:01:00", "a.jpg"}, "--clock works with --track"},
      {{"--places", "--photo-offset", "a.jpg"}, "--photo-offset works with --track"},
      {{"--places=de", "a.jpg"}, "--places=de: the names come in en or ja"},
      {{"--zone", "auto", "a.jpg"}, "--track FILE is required"},
      {{"--track", "t.trl", "--zone", "auto", "--find-clock", "a.jpg"},
       "--find-clock reads the photos in one zone: --zone auto takes each photo's zone from the track"},
      {{"--track", "t.trl", "--zone", "auto", "--sync", "a.jpg=2024-05-17T10:00:00", "a.jpg"},
       "--sync reads the photos in one zone"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.message);
    const CliResult result = RunCli(row.args, dir.path(), kEnglishUtc);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find(row.message), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace viva::testing
