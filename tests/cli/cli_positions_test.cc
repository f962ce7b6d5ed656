// viva-cli --positions: photos written at positions given by hand, through the same run, outcomes
// and records; and --tiles for the map report.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_harness.h"
#include "support/builders.h"
#include "support/environment.h"

namespace viva::testing {
namespace {

namespace fs = std::filesystem;

const uint32_t kBase = UtcSeconds(2009, 5, 1, 12, 0, 0);

void WriteText(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
}

std::string FileText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Three photos at 12:00:50, 12:01:00 and 14:00:00 UTC; a track from 12:00:00 to 12:01:40.
class CliPositions : public ::testing::Test {
 protected:
  CliPositions() {
    fs::create_directory(dir_ / "trip");
    WriteFileBytes(dir_ / "trip" / "a.jpg", PhotoWithDate(true, "2009:05:01 12:00:50"));
    WriteFileBytes(dir_ / "trip" / "b.jpg", PhotoWithDate(false, "2009:05:01 12:01:00"));
    WriteFileBytes(dir_ / "trip" / "late.jpg", PhotoWithDate(true, "2009:05:01 14:00:00"));
    WriteTrl20(dir_ / "track.trl", {{kBase, 35.0f, 139.0f, 10.0f, 0.0f},
                                    {kBase + 100, 35.1f, 139.0f, 10.0f, 0.0f}});
  }
  ScratchDir dir_;
};

// b.jpg given by hand on the track's time, late.jpg after the track's end; a.jpg by the track.
TEST_F(CliPositions, GivenPositionsAreWrittenBesideTheTracksAndSaidSo) {
  // Semicolons and decimal commas, a header, a blank line, the photos beside the file.
  WriteText(dir_ / "trip" / "places.csv",
            "photo;latitude;longitude;altitude\r\nb.jpg;48,8584;2,2945;35,5\r\n\r\nlate.jpg;-33.85;151.21;\r\n");
  const CliResult result =
      RunCli({"--track", "track.trl", "--zone", "0", "--positions", "trip/places.csv", "-v",
              "--csv", "out.csv", "trip/a.jpg"},
             dir_.path(), {"TZ=UTC0"});
  ASSERT_EQ(result.status, 0) << result.err;
  const auto lines = result.Lines();
  ASSERT_EQ(lines.size(), 3u) << result.out;
  // A photo named on the command line keeps its spelling; one of the file is its folder's.
  EXPECT_EQ(lines.at("trip/a.jpg").second, "tagged");
  EXPECT_EQ(lines.at(NativePath("trip/b.jpg")).second, "tagged by hand");
  EXPECT_EQ(lines.at(NativePath("trip/late.jpg")).second, "tagged by hand");
  EXPECT_NE(result.err.find("3 of the 3 selected files received GPS information"), std::string::npos)
      << result.err;
  if (HaveExiftool()) {
    EXPECT_EQ(ExiftoolValue(dir_ / "trip" / "VAZIder" / "b.jpg", "GPSLatitude"), "48.8584");
    EXPECT_EQ(ExiftoolValue(dir_ / "trip" / "VAZIder" / "b.jpg", "GPSLongitude"), "2.2945");
    EXPECT_EQ(ExiftoolValue(dir_ / "trip" / "VAZIder" / "b.jpg", "GPSAltitude"), "35.5");
    EXPECT_EQ(ExiftoolValue(dir_ / "trip" / "VAZIder" / "late.jpg", "GPSLatitude"), "-33.85");
    EXPECT_EQ(ExiftoolValue(dir_ / "trip" / "VAZIder" / "late.jpg", "GPSAltitude"), "");
    // Its GPS time is its own UTC time.
    EXPECT_EQ(ExiftoolValue(dir_ / "trip" / "VAZIder" / "late.jpg", "GPSTimeStamp"), "14:00:00");
    EXPECT_EQ(ExiftoolValue(dir_ / "trip" / "VAZIder" / "a.jpg", "GPSLatitude"), "35.05");
  }
  const std::string csv = FileText(dir_ / "out.csv");
  EXPECT_NE(csv.find(",48.8584000,2.2945000,35.50,,tagged,position given by hand,Maker,+0:00:00\r\n"), std::string::npos)
      << csv;
  EXPECT_NE(csv.find(",35.0500000,139.0000000,10.00,0.00,tagged,,Maker,+0:00:00\r\n"), std::string::npos) << csv;
}

// Without --track only the file's photos are tagged; a photo it does not name is refused at once.
TEST_F(CliPositions, WithoutATrackEveryPhotoNeedsAPosition) {
  WriteText(dir_ / "places.csv", "trip/a.jpg,10,20\ntrip/b.jpg,-10,-20,5\n");
  CliResult result = RunCli({"--zone", "0", "--positions", "places.csv", "-v"}, dir_.path(), {"TZ=UTC0"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.Lines().size(), 2u);
  EXPECT_TRUE(fs::exists(dir_ / "trip" / "VAZIder" / "b.jpg"));
  EXPECT_FALSE(fs::exists(dir_ / "trip" / "VAZIder" / "late.jpg"));

  result = RunCli({"--zone", "0", "--positions", "places.csv", "trip/late.jpg"}, dir_.path(), {"TZ=UTC0"});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("trip/late.jpg: no position in --positions places.csv, and no --track"),
            std::string::npos)
      << result.err;
}

// A photo that the command line names in its folder and the file names too is one photo, placed
// by hand; the others of the folder by the track.
TEST_F(CliPositions, APhotoNamedInAFolderAndInTheFileIsOnePhoto) {
  WriteText(dir_ / "places.csv", "trip/a.jpg,10,20\n");
  const CliResult result = RunCli({"--track", "track.trl", "--zone", "0", "--positions", "places.csv",
                                   "-v", "trip"},
                                  dir_.path(), {"TZ=UTC0"});
  EXPECT_EQ(result.status, 0) << result.err;
  const auto lines = result.Lines();
  ASSERT_EQ(lines.size(), 3u) << result.out;
  EXPECT_EQ(lines.at(NativePath("trip/a.jpg")).second, "tagged by hand");
  EXPECT_EQ(lines.at(NativePath("trip/b.jpg")).second, "tagged");
  EXPECT_EQ(lines.at(NativePath("trip/late.jpg")).second, "after track");
}

TEST_F(CliPositions, AFileInErrorIsNamedWithItsLineAndNothingIsWritten) {
  struct Row {
    const char* name;
    const char* text;
    const char* said;
  };
  const Row rows[] = {
      {"too few fields", "trip/a.jpg,10,20\ntrip/b.jpg,10\n", "places.csv: line 2: a line gives photo"},
      {"no number", "trip/a.jpg,north,20\n", "line 1: a line gives photo"},  // taken as a header...
      {"a number that is none", "photo,lat,lon\ntrip/a.jpg,1O,20\n", "line 2: the latitude and longitude are no numbers"},
      {"off the earth", "trip/a.jpg,91,20\n", "line 1: latitude 91, longitude 20 is no place on the earth"},
      {"an altitude that is none", "trip/a.jpg,1,2,high\n", "line 1: the altitude is no number"},
      {"a photo twice", "trip/a.jpg,1,2\ntrip/b.jpg,1,2\n./trip/a.jpg,3,4\n", "line 3: "},
      {"no photo", "trip/a.jpg,1,2\n,1,2\n", "line 2: no photo"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteText(dir_ / "places.csv", row.text);
    const CliResult result =
        RunCli({"--track", "track.trl", "--zone", "0", "--positions", "places.csv"}, dir_.path(), {"TZ=UTC0"});
    EXPECT_NE(result.status, 0);
    if (std::string(row.name) == "no number") {
      // A first line without a number is a header: the file then names no photo.
      EXPECT_NE(result.err.find("names no photo"), std::string::npos) << result.err;
    } else {
      EXPECT_NE(result.err.find(row.said), std::string::npos) << result.err;
      EXPECT_NE(result.err.find("nothing was read or written"), std::string::npos) << result.err;
    }
    EXPECT_FALSE(fs::exists(dir_ / "trip" / "VAZIder"));
  }
}

TEST(CliTiles, TheTilesOptionIsCheckedAndGoesWithTheReport) {
  ScratchDir dir;
  WriteTrl20(dir / "track.trl", {{kBase, 35.0f, 139.0f, 10.0f, 0.0f},
                                 {kBase + 100, 35.1f, 139.0f, 10.0f, 0.0f}});
  WriteFileBytes(dir / "a.jpg", PhotoWithDate(true, "2009:05:01 12:00:50"));
  struct Row {
    const char* name;
    std::vector<std::string> options;
    int status;
    const char* said;  // in the error, or in the report
  };
  const Row rows[] = {
      {"without --report", {"--tiles", "https://tile.openstreetmap.org/{z}/{x}/{y}.png"}, 2,
       "--tiles sets the tiles of the map report"},
      {"no placeholders", {"--report", "r.html", "--tiles", "https://tiles.example.org/a.png"}, 2,
       "lacks {z}"},
      {"attribution alone", {"--report", "r.html", "--tiles-attribution", "me"}, 2, "give --tiles too"},
      {"OpenStreetMap's", {"--report", "r.html", "--tiles", "https://tile.openstreetmap.org/{z}/{x}/{y}.png"},
       0, "\"attribution\":\"\xC2\xA9 OpenStreetMap contributors\""},
      {"another server", {"--report", "r.html", "--tiles", "https://{s}.tiles.example.org/{z}/{x}/{y}.png"},
       0, "\"attribution\":\"tiles: *.tiles.example.org\""},
      {"its own attribution",
       {"--report", "r.html", "--tiles", "http://127.0.0.1:8080/{z}/{x}/{y}.png", "--tiles-attribution",
        "<b>Local</b> tiles"},
       0, "\"attribution\":\"\\u0026lt;b\\u0026gt;Local"},  // shown as text
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = {"--track", "track.trl", "--zone", "0", "--dry-run"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    args.push_back("a.jpg");
    fs::remove(dir / "r.html");
    const CliResult result = RunCli(args, dir.path(), {"TZ=UTC0"});
    EXPECT_EQ(result.status, row.status) << result.err;
    if (row.status != 0) {
      EXPECT_NE(result.err.find(row.said), std::string::npos) << result.err;
    } else {
      const std::string page = FileText(dir / "r.html");
      EXPECT_NE(page.find(row.said), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace viva::testing
