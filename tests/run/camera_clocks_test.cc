// Each camera's clock: a run over the photos of two cameras whose clocks ran ahead and behind by
// different amounts, and of a third whose clock the track cannot tell, with each camera's
// deviation found from the track (clock_auto), or named after a run with one given.
#include "platform/path_text.h"
#include "run/camera_clocks.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exif_read/date_value.h"
#include "run/batch_run.h"
#include "run/scripted_ui.h"
#include "support/builders.h"
#include "support/environment.h"

namespace viva {
namespace {

namespace fs = std::filesystem;
using testing::PhotoFields;

constexpr int64_t kT0 = 1715940000;  // 2024-05-17T10:00:00Z
constexpr int32_t kCanonAhead = 7 * 60 + 13;   // +0:07:13
constexpr int32_t kNikonBehind = -(3600 + 120);  // -1:02:00

std::string IsoTime(int64_t t) {
  std::string text = FormatExifDateTime(t);
  text[4] = '-';
  text[7] = '-';
  text[10] = 'T';
  return text + "Z";
}

// Three segments of two points ten seconds apart, an hour from each other: a photo is placed only
// within ten seconds, and so only at one deviation by photos at both ends of a segment.
std::string TripGpx() {
  std::string gpx = "<gpx version=\"1.1\"><trk>";
  for (int hour = 0; hour < 3; ++hour) {
    gpx += "<trkseg>";
    for (int second : {0, 10}) {
      const int64_t t = kT0 + hour * 3600 + second;
      gpx += "<trkpt lat=\"" + std::to_string(48 + hour) + "." + std::to_string(second) + "\" lon=\"11.5\"><time>" +
             IsoTime(t) + "</time></trkpt>";
    }
    gpx += "</trkseg>";
  }
  return gpx + "</trk></gpx>";
}

class CameraClocksRun : public ::testing::Test {
 protected:
  CameraClocksRun() {
    fs::create_directory(dir_ / "photos");
    ui_.folder = dir_ / "photos";
    session_.TrackPath = dir_ / "trip.gpx";
    session_.TrackFormat = TrackFileFormat::kGpx;
    const std::string gpx = TripGpx();
    testing::WriteFileBytes(session_.TrackPath, testing::Bytes(gpx.begin(), gpx.end()));
    settings_.zone = " 0";
    // Each camera's photos at both ends of the segments, truly taken at these seconds after kT0.
    for (const int64_t second : {0, 3610, 7205}) {
      Add("canon-" + std::to_string(second) + ".jpg", "Canon", "Canon EOS 40D", kT0 + second + kCanonAhead);
      Add("nikon-" + std::to_string(second) + ".jpg", "NIKON CORPORATION", "NIKON D70",
          kT0 + second + kNikonBehind);
    }
    // A third camera whose one photo no deviation within 14 hours puts on the track.
    Add("far.jpg", "Apple", "iPhone 7", kT0 + 2 * 86400);
  }

  void Add(const std::string& name, const std::string& make, const std::string& model, int64_t camera_time) {
    PhotoFields fields;
    fields.make = make;
    fields.model = model;
    fields.date_time_original = FormatExifDateTime(camera_time);
    testing::WriteFileBytes(dir_ / "photos" / name, testing::PhotoOf(true, fields));
    settings_.selected_names.push_back(fs::path(name));
    ui_.selected_count = static_cast<int>(settings_.selected_names.size());
  }

  const PhotoRecord& RecordOf(const std::string& name) const {
    for (const PhotoRecord& record : ui_.records) {
      if (record.photo.filename() == name) return record;
    }
    static const PhotoRecord kNone;
    ADD_FAILURE() << "no record of " << name;
    return kNone;
  }

  testing::ScratchDir dir_;
  Session session_;
  RunSettings settings_;
  testing::ScriptedUi ui_;
  testing::RecordingWriter writer_;
};

// Each camera's photos get its own deviation and are placed where the track was when they were
// taken; the camera whose clock the track cannot tell is left untagged, saying why. The cameras
// are named in the order of their first photos' times.
TEST_F(CameraClocksRun, AutoGivesEachCameraItsOwnDeviation) {
  settings_.clock_auto = true;
  RunBatch(session_, settings_, ui_, writer_.AsWriter());
  ASSERT_EQ(writer_.requests.size(), 6u);
  for (const PhotoWrite& request : writer_.requests) {
    SCOPED_TRACE(PathText(request.photo.filename()));
    const std::string name = PathText(request.photo.filename());
    const int64_t second = std::stoll(name.substr(name.find('-') + 1));
    EXPECT_EQ(request.fix.FixTime, kT0 + second);
    // 48.0, 49.1 and 50.05: the segment's hour and the photo's share of its ten seconds.
    const double expected[] = {48.0, 49.1, 50.05};
    EXPECT_NEAR(request.fix.Latitude(), expected[second / 3600], 1e-9);
  }
  const PhotoRecord& canon = RecordOf("canon-3610.jpg");
  EXPECT_EQ(canon.camera, "Canon EOS 40D");
  EXPECT_EQ(canon.clock_seconds, kCanonAhead);
  EXPECT_EQ(canon.offset_source, "+0:00 clock +0:07:13");
  const PhotoRecord& nikon = RecordOf("nikon-0.jpg");
  EXPECT_EQ(nikon.camera, "NIKON CORPORATION NIKON D70");
  EXPECT_EQ(nikon.clock_seconds, kNikonBehind);
  const PhotoRecord& far = RecordOf("far.jpg");
  EXPECT_EQ(far.result, PhotoResult::kClockNotFound);
  EXPECT_EQ(far.reason,
            "the clock of Apple iPhone 7 cannot be found from the track: no clock deviation within "
            "±14 hours places its photo on the track");
  ASSERT_EQ(ui_.messages.size(), 2u);
  EXPECT_EQ(ui_.messages[0], "7個の選択ファイルのうち\r\n6件にGPS情報を付加・更新しました");
  EXPECT_EQ(ui_.messages[1],
            "each camera's clock, found from the track:\n"
            "NIKON CORPORATION NIKON D70: clock -1:02:00 (3 photos)\n"
            "Canon EOS 40D: clock +0:07:13 (3 photos)\n"
            "Apple iPhone 7: not found, 1 photo not tagged (no clock deviation within ±14 hours "
            "places its photo on the track)");
}

// With one deviation given for all, the photos of both cameras fall off the track, and the run
// names each camera with the deviation that places its photos.
TEST_F(CameraClocksRun, AGivenDeviationThatFitsNoCameraIsToldWithEachCamerasOwn) {
  RunBatch(session_, settings_, ui_, writer_.AsWriter());
  EXPECT_TRUE(writer_.requests.empty());
  ASSERT_FALSE(ui_.messages.empty());
  EXPECT_EQ(ui_.messages.back(),
            "the track places the photos of these cameras better with other clock deviations: give "
            "each camera's photos their own (viva-cli: --clock auto finds each camera's)\n"
            "NIKON CORPORATION NIKON D70: clock -1:02:00 would place 3 of its 3 photos, +0:00:00 "
            "placed 0\n"
            "Canon EOS 40D: clock +0:07:13 would place 3 of its 3 photos, +0:00:00 placed 0");
  // The records name each photo's camera and the deviation its time was read with.
  EXPECT_EQ(RecordOf("canon-0.jpg").camera, "Canon EOS 40D");
  EXPECT_EQ(RecordOf("canon-0.jpg").clock_seconds, 0);
}

// Given the Canon's deviation, its photos are placed and only the Nikon is named.
TEST_F(CameraClocksRun, OnlyTheCamerasThatAnotherDeviationFitsAreNamed) {
  settings_.deviation_minutes = 7;
  settings_.deviation_seconds = 13;
  RunBatch(session_, settings_, ui_, writer_.AsWriter());
  EXPECT_EQ(writer_.requests.size(), 3u);
  ASSERT_FALSE(ui_.messages.empty());
  EXPECT_EQ(ui_.messages.back().find("Canon"), std::string::npos) << ui_.messages.back();
  EXPECT_NE(ui_.messages.back().find("NIKON CORPORATION NIKON D70: clock -1:02:00 would place 3 of its 3 "
                                     "photos, +0:07:13 placed 0"),
            std::string::npos)
      << ui_.messages.back();
}

TEST(FindCameraClocks, GroupsByCameraInTheOrderOfTheirFirstPhotos) {
  // One segment from 0 to 2000, all of it within the gap of 1000 seconds: a photo at 1000 fits
  // every deviation from -1000 to +1000, too many to tell; photos near its ends fit few.
  const std::vector<TrackPoint> points = {{0, 1, 1, 0, 0}, {2000, 1, 1, 0, 0}};
  const std::vector<CameraClockFinding> found =
      FindCameraClocks({"B", "A", "B", ""}, {0, 1000, 2000, 1000}, TimesOf(points), 1000);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].camera, "B");
  EXPECT_EQ(found[0].photos, (std::vector<size_t>{0, 2}));
  EXPECT_EQ(found[0].Deviation(), 0) << "only no deviation places both";
  EXPECT_EQ(found[1].camera, "A");
  EXPECT_FALSE(found[1].Deviation());
  EXPECT_EQ(found[1].Undecided(), "the track places its photo at any deviation from -0:16:40 to +0:16:40");
  EXPECT_EQ(CameraName(found[2].camera), "a camera without make or model");
}

}  // namespace
}  // namespace viva
