// How viva-cli uses its tracks beyond placing a photo between two points: the directions
// (--heading, --heading-offset), poor fixes left out (--max-hdop, --min-satellites) and photos
// shortly beyond a track's ends (--extrapolate). exiftool judges the written photos.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_harness.h"
#include "support/builders.h"
#include "support/environment.h"

namespace viva::testing {
namespace {

namespace fs = std::filesystem;

// A folder with photo.jpg taken at 2024-05-17 10:00:05 (UTC) and the GPX track `points`.
struct Scene {
  explicit Scene(const std::string& points) {
    fs::create_directory(dir / "photos");
    WriteFileBytes(dir / "photos" / "photo.jpg", PhotoWithDate(true, "2024:05:17 10:00:05"));
    std::ofstream(dir / "track.gpx", std::ios::binary)
        << "<gpx version=\"1.1\"><trk><trkseg>" << points << "</trkseg></trk></gpx>";
  }
  CliResult Run(std::vector<std::string> options) const {
    for (const char* more : {"--track", "track.gpx", "--zone", "0", "--save", "out", "-v"}) {
      options.push_back(more);
    }
    fs::create_directories(dir / "out");
    options.push_back("photos/photo.jpg");
    return RunCli(options, dir.path());
  }
  fs::path Tagged() const { return dir / "out" / "photo.jpg"; }
  ScratchDir dir;
};

std::string Point(const std::string& time, double latitude, double longitude,
                  const std::string& more = "") {
  return "<trkpt lat=\"" + std::to_string(latitude) + "\" lon=\"" + std::to_string(longitude) +
         "\"><time>2024-05-17T" + time + "Z</time>" + more + "</trkpt>";
}

// Driving north at 40 km/h: GPSTrack 0 and, with the camera looking out to the right,
// GPSImgDirection 90, both from true north. Without --heading neither is written.
TEST(CliTrackUse, HeadingWritesTheDirectionsFromTrueNorth) {
  if (!HaveExiftool()) GTEST_SKIP() << "exiftool is not installed";
  const Scene scene(Point("10:00:00", 48.0, 11.5) + Point("10:00:10", 48.001, 11.5));
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string track, image;
  } cases[] = {
      {"none by default", {}, "", ""},
      {"--heading", {"--heading"}, "0", "0"},
      {"--heading-offset 90", {"--heading-offset", "90"}, "0", "90"},
      {"--heading-offset -45", {"--heading-offset", "-45"}, "0", "315"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CliResult result = scene.Run(c.options);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(ExiftoolValue(scene.Tagged(), "GPSTrack"), c.track);
    EXPECT_EQ(ExiftoolValue(scene.Tagged(), "GPSImgDirection"), c.image);
    EXPECT_EQ(ExiftoolValue(scene.Tagged(), "GPSTrackRef"), c.track.empty() ? "" : "T");
    EXPECT_EQ(ExiftoolValue(scene.Tagged(), "GPSImgDirectionRef"), c.image.empty() ? "" : "T");
    fs::remove(scene.Tagged());
  }
}

// The fix after the photo says it is poor: left out, the photo lies after the track's last good
// fix; a fix that does not say how poor it is stays.
TEST(CliTrackUse, PoorFixesAreLeftOut) {
  const Scene scene(Point("10:00:00", 48.0, 11.5, "<sat>9</sat><hdop>0.8</hdop>") +
                    Point("10:00:10", 48.001, 11.5, "<sat>3</sat><hdop>9.5</hdop>") +
                    Point("10:00:20", 48.004, 11.5));
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string outcome;
    std::string said;
  } cases[] = {
      {"all fixes", {}, "tagged", ""},
      {"--max-hdop 5", {"--max-hdop", "5"}, "tagged", "1 with an HDOP above 5 left out as poor fixes"},
      {"--min-satellites 4", {"--min-satellites", "4"}, "tagged",
       "1 with fewer than 4 satellites left out as poor fixes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CliResult result = scene.Run(c.options);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.Lines().at("photos/photo.jpg").second, c.outcome);
    EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
    if (HaveExiftool()) {
      // Without the poor fix the photo lies between 10:00:00 and 10:00:20: a quarter of the way.
      const std::string latitude = ExiftoolValue(scene.Tagged(), "GPSLatitude");
      EXPECT_EQ(latitude, c.options.empty() ? "48.0005" : "48.001");
    }
    fs::remove(scene.Tagged());
  }
}

// A photo 5 seconds after the track's last point: after the track, unless --extrapolate reaches it.
TEST(CliTrackUse, ExtrapolatePlacesAPhotoShortlyAfterTheTrack) {
  const Scene scene(Point("09:59:50", 48.0, 11.5, "<ele>500</ele>") +
                    Point("10:00:00", 48.001, 11.5, "<ele>510</ele>"));
  const struct {
    const char* name;
    std::vector<std::string> options;
    int status;
    std::string outcome;
  } cases[] = {
      {"not by default", {}, 1, "after track"},
      {"4 seconds are too few", {"--extrapolate", "4"}, 1, "after track"},
      {"5 seconds reach it", {"--extrapolate", "5"}, 0, "tagged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CliResult result = scene.Run(c.options);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_EQ(result.Lines().at("photos/photo.jpg").second, c.outcome);
    if (c.status == 0 && HaveExiftool()) {
      EXPECT_EQ(ExiftoolValue(scene.Tagged(), "GPSLatitude"), "48.001");
      EXPECT_EQ(ExiftoolValue(scene.Tagged(), "GPSAltitude"), "510");
    }
  }
}

TEST(CliTrackUse, ValuesOutOfRangeAreUsageErrors) {
  const Scene scene(Point("10:00:00", 48.0, 11.5));
  const struct {
    std::vector<std::string> options;
    std::string said;
  } cases[] = {
      {{"--max-hdop", "0"}, "--max-hdop \"0\" is not an HDOP"},
      {{"--max-hdop", "five"}, "--max-hdop \"five\" is not an HDOP"},
      {{"--min-satellites", "2.5"}, "--min-satellites \"2.5\" is not a number of satellites"},
      {{"--extrapolate", "-1"}, "--extrapolate \"-1\" is not a number of seconds"},
      {{"--extrapolate", "86401"}, "--extrapolate \"86401\" is not a number of seconds"},
      {{"--heading-offset", "400"}, "--heading-offset \"400\" is not a number of degrees"},
      {{"--heading=1"}, "--heading takes no value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    const CliResult result = scene.Run(c.options);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
  }
}

// --clock auto reads the photos' times with one zone and finds each camera's deviation: neither
// sync photos nor the zone from the place go with it, nor --find-clock, which finds without it.
TEST(CliTrackUse, ClockAutoGoesWithNeitherSyncNorZoneAutoNorFindClock) {
  const Scene scene(Point("10:00:00", 48.0, 11.5));
  const struct {
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      {{"--clock", "auto", "--sync", "photos/photo.jpg=2024-05-17T10:00:00"},
       "--clock and --sync both set the camera clock"},
      {{"--clock", "auto", "--zone", "auto", "--places"}, "--clock auto and --zone auto both"},
      {{"--clock", "auto", "--find-clock"}, "--find-clock looks for the camera clock"},
      {{"--clock", "automatic"}, "--clock \"automatic\" is not a clock deviation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    std::vector<std::string> args = {"--track", "track.gpx"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("photos/photo.jpg");
    const CliResult result = RunCli(args, scene.dir.path());
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace viva::testing
