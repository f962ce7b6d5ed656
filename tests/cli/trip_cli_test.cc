// A whole trip at once: copies of real photos of two cameras whose clocks ran 7 min 13 s ahead and
// 1 h 2 min behind, and of a phone whose photos hold their positions, with a logger's track of the
// same stretches. --find-clock tells each camera's deviation to the second, and --clock auto tags
// each camera's photos where the logger, or the phone, was when they were taken. exiftool makes
// the copies and judges the results.
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "cli_harness.h"
#include "support/environment.h"

namespace viva::testing {
namespace {

namespace fs = std::filesystem;

// 2024-05-17 10:00:00 UTC. The trip's stretches: three pairs of moments ten seconds apart, more
// than an hour from each other (the phone's photos then make three segments too).
constexpr int64_t kT0 = 1715940000;
constexpr int kStretchStarts[] = {0, 3700, 7400};
// When each camera's photos were truly taken (seconds after kT0): at both ends of the stretches
// and in one's middle, so that one deviation only places all three.
constexpr int kPhotoSeconds[] = {0, 3710, 7405};
constexpr int kCanonAhead = 7 * 60 + 13;
constexpr int kNikonBehind = -(60 + 2) * 60;

// Where the trip was `second` seconds after kT0, in stretch k: latitude 48 + k rising by 0.01 a
// second, longitude 11.5 + k.
std::pair<double, double> PositionAt(int second) {
  for (int k = 0; k < 3; ++k) {
    const int into = second - kStretchStarts[k];
    if (into >= 0 && into <= 10) return {48 + k + 0.01 * into, 11.5 + k};
  }
  ADD_FAILURE() << "no stretch at " << second;
  return {0, 0};
}

// "YYYY:MM:DD hh:mm:ss" of seconds after kT0 plus `shift`.
std::string ExifTime(int64_t seconds) {
  const int64_t t = kT0 + seconds;
  const int64_t of_day = ((t % 86400) + 86400) % 86400;
  // All of the trip lies on 2024-05-17.
  char text[32];
  std::snprintf(text, sizeof text, "2024:05:17 %02d:%02d:%02d", static_cast<int>(of_day / 3600),
                static_cast<int>(of_day / 60 % 60), static_cast<int>(of_day % 60));
  return text;
}

void Exiftool(const std::string& arguments) {
  std::string out;
  ASSERT_EQ(RunCommand("exiftool -q -m " + arguments + " 2>&1", &out), 0) << out;
}

class Trip : public ::testing::Test {
 protected:
  void SetUp() override {
    VIVA_REQUIRE_CORPUS();
    if (!HaveExiftool()) GTEST_SKIP() << "exiftool is not installed";
    fs::create_directory(dir_ / "cameras");
    fs::create_directory(dir_ / "phone");
    const fs::path corpus = CorpusDir();
    for (const int second : kPhotoSeconds) {
      Copy(corpus / "Canon_40D.jpg", dir_ / "cameras" / ("canon-" + std::to_string(second) + ".jpg"),
           ExifTime(second + kCanonAhead));
      Copy(corpus / "Nikon_D70.jpg", dir_ / "cameras" / ("nikon-" + std::to_string(second) + ".jpg"),
           ExifTime(second + kNikonBehind));
    }
    // The phone's photos at the ends of the stretches, each with the GPS time and position of its
    // fix; its clock, set to local time (+03:00), shows three hours more.
    std::string gpx = "<gpx version=\"1.1\"><trk>";
    for (const int start : kStretchStarts) {
      gpx += "<trkseg>";
      for (const int second : {start, start + 10}) {
        const auto [latitude, longitude] = PositionAt(second);
        char position[64];
        std::snprintf(position, sizeof position, "lat=\"%.2f\" lon=\"%.2f\"", latitude, longitude);
        std::string time = ExifTime(second);
        time[4] = '-';
        time[7] = '-';
        time[10] = 'T';
        gpx += std::string("<trkpt ") + position + "><time>" + time + "Z</time></trkpt>";
        const fs::path phone = dir_ / "phone" / ("phone-" + std::to_string(second) + ".jpg");
        Exiftool("-GPSLatitude=" + std::to_string(latitude) + " -GPSLatitudeRef=N -GPSLongitude=" +
                 std::to_string(longitude) + " -GPSLongitudeRef=E -GPSDateStamp=2024:05:17 "
                 "-GPSTimeStamp=" + ExifTime(second).substr(11) + " \"-DateTimeOriginal=" +
                 ExifTime(second + 3 * 3600) + "\" -OffsetTimeOriginal=+03:00 -o " +
                 ShellQuote(phone) + " " + ShellQuote(corpus / "mobile" / "HMD_Nokia_8.3_5G.jpg"));
      }
      gpx += "</trkseg>";
    }
    std::ofstream(dir_ / "logger.gpx", std::ios::binary) << gpx << "</trk></gpx>";
  }

  static void Copy(const fs::path& from, const fs::path& to, const std::string& date_time_original) {
    Exiftool("\"-DateTimeOriginal=" + date_time_original + "\" -o " + ShellQuote(to) + " " +
             ShellQuote(from));
  }

  // Every tagged photo in `out`, judged by exiftool: name -> latitude, longitude, GPS date and time.
  std::map<std::string, std::vector<std::string>> Judged(const fs::path& out) const {
    std::string json;
    EXPECT_EQ(RunCommand("exiftool -j -n -GPSLatitude -GPSLongitude -GPSDateStamp -GPSTimeStamp " +
                             ShellQuote(out),
                         &json),
              0);
    rapidjson::Document document;
    document.Parse(json.c_str());
    std::map<std::string, std::vector<std::string>> judged;
    if (document.HasParseError() || !document.IsArray()) {
      ADD_FAILURE() << json;
      return judged;
    }
    for (const auto& photo : document.GetArray()) {
      const std::string name = fs::path(photo["SourceFile"].GetString()).filename().string();
      const auto text = [&photo](const char* key) {
        if (!photo.HasMember(key)) return std::string("-");
        char value[32];
        if (photo[key].IsNumber()) {
          std::snprintf(value, sizeof value, "%.5f", photo[key].GetDouble());
          return std::string(value);
        }
        return std::string(photo[key].GetString());
      };
      judged[name] = {text("GPSLatitude"), text("GPSLongitude"), text("GPSDateStamp"),
                      text("GPSTimeStamp")};
    }
    return judged;
  }

  // What each camera photo must hold: the trip's position and UTC time when it was truly taken.
  static std::map<std::string, std::vector<std::string>> Expected() {
    std::map<std::string, std::vector<std::string>> expected;
    for (const char* camera : {"canon", "nikon"}) {
      for (const int second : kPhotoSeconds) {
        const auto [latitude, longitude] = PositionAt(second);
        char lat[32], lon[32];
        std::snprintf(lat, sizeof lat, "%.5f", latitude);
        std::snprintf(lon, sizeof lon, "%.5f", longitude);
        expected[std::string(camera) + "-" + std::to_string(second) + ".jpg"] = {
            lat, lon, "2024:05:17", ExifTime(second).substr(11)};
      }
    }
    return expected;
  }

  ScratchDir dir_;
};

TEST_F(Trip, FindClockTellsEachCamerasDeviationToTheSecond) {
  for (const char* track : {"logger.gpx", "phone"}) {
    SCOPED_TRACE(track);
    const CliResult result =
        RunCli({"--find-clock", "--track", track, "--zone", "0", "cameras"}, dir_.path());
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    const std::string& out = result.out;
    const size_t canon = out.find("camera Canon EOS 40D: 3 photos\n");
    const size_t nikon = out.find("camera NIKON CORPORATION NIKON D70: 3 photos\n");
    ASSERT_NE(canon, std::string::npos) << out;
    ASSERT_NE(nikon, std::string::npos) << out;
    // Each camera's verdict follows its own heading.
    EXPECT_NE(out.find("best: --clock +0:07:13\n", canon), std::string::npos) << out;
    EXPECT_NE(out.find("best: --clock -1:02:00\n", nikon), std::string::npos) << out;
    EXPECT_NE(out.find("each camera its own deviation: --clock auto\n"), std::string::npos) << out;
  }
}

TEST_F(Trip, ClockAutoTagsEachCamerasPhotosWhereTheLoggerOrThePhoneWas) {
  for (const char* track : {"logger.gpx", "phone"}) {
    SCOPED_TRACE(track);
    const fs::path out = dir_ / (std::string("out-") + (track[0] == 'l' ? "logger" : "phone"));
    fs::create_directory(out);
    const CliResult result = RunCli({"--track", track, "--zone", "0", "--clock", "auto", "--save",
                                     out.filename().string(), "-v", "cameras"},
                                    dir_.path(), {"TZ=UTC0"});
    EXPECT_EQ(result.status, 0) << result.err;
    for (const auto& [photo, line] : result.Lines()) EXPECT_EQ(line.second, "tagged") << photo;
    EXPECT_NE(result.err.find("Canon EOS 40D: clock +0:07:13 (3 photos)"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("NIKON CORPORATION NIKON D70: clock -1:02:00 (3 photos)"), std::string::npos)
        << result.err;
    EXPECT_EQ(Judged(out), Expected());
  }
}

}  // namespace
}  // namespace viva::testing
