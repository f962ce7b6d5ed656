#include "platform/path_text.h"
#include "run/batch_run.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exif_write/gps_writer.h"
#include "platform/errors.h"
#include "run/scripted_ui.h"
#include "support/builders.h"
#include "support/environment.h"
#include "undo/undo_journal.h"

namespace viva {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::RecordPoint;
using testing::RecordingWriter;
using testing::ScriptedUi;
using testing::TrackFile;

// 2009:05:01 12:00:00 UTC. The photos below are dated in camera time; with the zone " 0" and no
// deviation, camera time is UTC.
constexpr uint32_t kT0 = 1241179200;
// PhotoWithDate puts SOI and an 18-byte APP0 before the APP1, whose TIFF header starts 10 bytes in.
constexpr int32_t kFixtureExifBase = 30;

// The texts are literal here, so a change of a single character in what the run says fails the
// tests that compare them.
const char kNoShootingTime[] = "画像に撮影（画像生成）日時がありません";
const char kAllAfterTrack[] = "画像日時が新しいのでマッチしません";
const char kAllBeforeTrack[] = "画像日時が古いのでマッチしません";
const char kNoSaveFolder[] = "保存用フォルダが作成できませんでした。";

Bytes TextBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The line break inside the message is CR LF. FinalMessageBytesAndTheEnd checks the same text byte
// by byte without this helper.
std::string FinalMessage(int selected, int tagged) {
  return std::to_string(selected) + "個の選択ファイルのうち\r\n" + std::to_string(tagged) +
         "件にGPS情報を付加・更新しました";
}

// The photos lie in a subfolder and the track log beside it, so a save folder made next to the
// photos cannot be mixed up with the log. Tests with several cases replace ui_ for each case,
// while session_, settings_ and writer_ carry over.
class RunBatchTest : public ::testing::Test {
 protected:
  // TrackPath is no more than a name at this point: WriteTrack creates the file and sets the
  // record size that goes with it.
  RunBatchTest() {
    photos_ = dir_ / "photos";
    fs::create_directory(photos_);
    ui_.folder = photos_;
    session_.TrackPath = dir_ / "log.trl";
    settings_.zone = " 0";
  }

  // A photo in the photo folder (or `folder`), selected in the order of the calls.
  void AddPhoto(const std::string& name, const std::string& date, bool intel = true) {
    // The file goes into photos_, while the run looks for it in ui_.folder; a test that moves one
    // has to move the other as well.
    testing::WriteFileBytes(photos_ / name, testing::PhotoWithDate(intel, date));
    Select(name);
  }
  // A JPEG without an Exif segment, so there is no date to find; the file itself opens normally.
  void AddUndatedPhoto(const std::string& name) {
    testing::WriteFileBytes(photos_ / name,
                            testing::JpegBuilder().Soi().ImageAndEoi().Build());
    Select(name);
  }
  // Stores the name without looking at the disk, so a test can select a photo that does not exist.
  // The user's count is a separate figure, the one in the final message; it is kept in step here
  // and has to be set again after ui_ is replaced.
  void Select(const std::string& name) {
    settings_.selected_names.push_back(fs::path(name));
    ui_.selected_count = static_cast<int>(settings_.selected_names.size());
  }

  // Replaces the log and sets the session's record size with it, because the run takes the layout
  // from the session. A test that wants another size has to set it after this call.
  void WriteTrack(const std::vector<RecordPoint>& points, int record_size = kTrl20) {
    testing::WriteFileBytes(session_.TrackPath, TrackFile(points, record_size));
    session_.TrackRecordSize = record_size;
  }

  RunReport Run() { return RunBatch(session_, settings_, ui_, writer_.AsWriter()); }

  // Names in the order in which the writer was called. A photo whose write threw is among them,
  // since the request is recorded whatever the outcome.
  std::vector<std::string> WrittenNames() const {
    std::vector<std::string> names;
    for (const PhotoWrite& request : writer_.requests) {
      names.push_back(PathText(request.photo.filename()));
    }
    return names;
  }

  // Returns the first fate told for the photo, so after two runs on one ui_ it still answers with
  // the first run's. It compares whole paths below photos_, and a photo read from another folder
  // is not found. When there is none, the test is marked as failed and the value returned has no
  // meaning.
  PhotoResult FateOf(const std::string& name) const {
    for (const auto& [photo, result] : ui_.fates) {
      if (photo == photos_ / name) return result;
    }
    ADD_FAILURE() << "no fate told for " << name;
    return PhotoResult::kTagged;
  }

  testing::ScratchDir dir_;
  fs::path photos_;
  // The run writes back into this: SaveFolder and fix keep their values for the next Run of the
  // same test.
  Session session_;
  RunSettings settings_;
  ScriptedUi ui_;
  RecordingWriter writer_;
};

TEST_F(RunBatchTest, WorkedExampleHandsTheUtcTimeAndTheExifBaseToTheWriter) {
  // Camera 2009:05:01 12:00:00 at "+9:00", clock 2 minutes ahead: T = 1241146680 (02:58:00 UTC).
  settings_.zone = "+9:00";
  // With deviation_sign left alone the deviation is taken off: 12:00:00 at +9:00 is 1241146800,
  // and 120 s less is 1241146680.
  settings_.deviation_minutes = 2;
  AddPhoto("IMG_0001.JPG", "2009:05:01 12:00:00");
  // The photo falls 480 s after the first point and 120 s before the second. One point within 300
  // s is enough for a match.
  WriteTrack({{1241146200, 35.0f, 135.0f}, {1241146800, 35.0f, 135.0f}});
  const RunReport report = Run();
  EXPECT_EQ(report.end, RunEnd::kFinished);
  ASSERT_EQ(writer_.requests.size(), 1u);
  const PhotoWrite& request = writer_.requests[0];
  EXPECT_EQ(request.fix.FixTime, 1241146680u);
  EXPECT_EQ(request.ExifBase, kFixtureExifBase);
  EXPECT_EQ(request.photo, photos_ / "IMG_0001.JPG");
  EXPECT_EQ(request.TrackRecordSize, kTrl20);
}

TEST_F(RunBatchTest, LongUnicodePathOfAMotorolaPhotoReachesTheWriterWhole) {
  fs::path deep = photos_;
  // Each folder name stays at 200 characters, since file systems commonly allow 255 for one name;
  // it is the whole path that grows long.
  for (int level = 0; level < 5; ++level) deep /= std::string(200, static_cast<char>('a' + level));
  fs::create_directories(deep);
  photos_ = deep;
  ui_.folder = deep;
  const std::string name = "写真 " + std::string(200, 'x') + ".jpg";
  AddPhoto(name, "2009:05:01 12:00:00", /*intel=*/false);
  WriteTrack({{kT0 - 10}, {kT0 + 10}});
  Run();
  ASSERT_EQ(writer_.requests.size(), 1u);
  // Five levels of 201 with their separators, and a name of 211 UTF-8 bytes with its own, make
  // 1217 before the scratch folder's path is counted.
  EXPECT_GT(PathText(writer_.requests[0].photo).size(), 1200u);
  EXPECT_EQ(writer_.requests[0].photo, deep / name);
  // The byte order changes how the TIFF data is read, not where it starts, so the base is the same
  // as for an Intel photo.
  EXPECT_EQ(writer_.requests[0].ExifBase, kFixtureExifBase);
  EXPECT_EQ(session_.SaveFolder, deep / "VAZIder");
}

TEST_F(RunBatchTest, TimesBefore1970AndAfter2106AreMatchedAsTheyAre) {
  // Each photo lies 40% of the way between two GPX points 100 seconds apart: latitude 14.
  struct Case {
    const char* name;
    const char* camera_time;
    const char* first_point;
    const char* second_point;
    int64_t utc;
  };
  const Case cases[] = {
      {"1969", "1969:07:20 20:17:40", "1969-07-20T20:17:00Z", "1969-07-20T20:18:40Z", -14182940},
      {"1900", "1900:01:01 00:00:40", "1900-01-01T00:00:00Z", "1900-01-01T00:01:40Z", -2208988760},
      {"a second before 1970", "1969:12:31 23:59:59", "1969-12-31T23:59:19Z",
       "1970-01-01T00:00:59Z", -1},
      {"after 2^32 seconds", "2106:02:07 06:29:56", "2106-02-07T06:29:16Z", "2106-02-07T06:30:56Z",
       4294967396},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writer_.requests.clear();
    settings_.selected_names = PathList();
    AddPhoto("photo.jpg", c.camera_time);
    session_.TrackPath = dir_ / "track.gpx";
    session_.TrackFormat = TrackFileFormat::kGpx;
    testing::WriteFileBytes(
        session_.TrackPath,
        TextBytes(std::string("<gpx version=\"1.1\"><trk><trkseg>") +
              "<trkpt lat=\"10\" lon=\"5\"><time>" + c.first_point + "</time></trkpt>" +
              "<trkpt lat=\"20\" lon=\"5\"><time>" + c.second_point + "</time></trkpt>" +
              "</trkseg></trk></gpx>"));
    Run();
    ASSERT_EQ(writer_.requests.size(), 1u);
    EXPECT_EQ(writer_.requests[0].fix.FixTime, c.utc);
    EXPECT_NEAR(writer_.requests[0].fix.Latitude(), 14.0, 1e-9);
  }
}

// What a track's reader left out is told before the photos are placed, then the run goes on.
TEST_F(RunBatchTest, WhatTheTrackReaderLeftOutIsTold) {
  AddPhoto("a.jpg", "2009:05:01 12:00:00");
  session_.TrackPath = dir_ / "log.nmea";
  session_.TrackFormat = TrackFileFormat::kNmea;
  // A GGA an hour before the log's first date, which cannot be dated across the pause.
  const auto sentence = [](const std::string& body) {
    unsigned sum = 0;
    for (char c : body) sum ^= static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
    return "$" + body + tail;
  };
  testing::WriteFileBytes(
      session_.TrackPath,
      TextBytes(sentence("GPGGA,110000.00,3500.0000,N,13900.0000,E,1,08,0.9,10.0,M,,M,,") +
                sentence("GPRMC,115959.00,A,3500.0000,N,13900.0000,E,0.0,0.0,010509,,,A") +
                sentence("GPRMC,120001.00,A,3500.0000,N,13900.0000,E,0.0,0.0,010509,,,A")));
  Run();
  ASSERT_EQ(ui_.messages.size(), 2u);
  EXPECT_NE(ui_.messages[0].find("log.nmea: 1 fixes before the log's first date left out"),
            std::string::npos)
      << ui_.messages[0];
  EXPECT_EQ(ui_.messages[1], FinalMessage(1, 1));
}

// With an extrapolation, photos shortly before the log's first point or after its last are placed
// at that point, and a run whose every photo lies just after the log is no run after the track.
TEST_F(RunBatchTest, ExtrapolationPlacesPhotosShortlyBeyondTheEnds) {
  AddPhoto("before.jpg", "2009:05:01 11:59:00");
  AddPhoto("far-before.jpg", "2009:05:01 11:58:59");
  AddPhoto("after.jpg", "2009:05:01 12:11:00");
  WriteTrack({{kT0, 35.0f, 139.0f, 10.0f, 1.0f}, {kT0 + 600, 36.0f, 140.0f, 20.0f, 2.0f}});
  session_.track_use.extrapolate_seconds = 60;
  Run();
  ASSERT_EQ(WrittenNames(), (std::vector<std::string>{"before.jpg", "after.jpg"}));
  EXPECT_EQ(writer_.requests[0].fix.FixLatitude, 35.0f);
  EXPECT_EQ(writer_.requests[0].fix.FixSpeed, 1.0f);
  EXPECT_EQ(writer_.requests[1].fix.FixLatitude, 36.0f);
  EXPECT_EQ(writer_.requests[1].fix.FixLongitude, 140.0f);
  EXPECT_EQ(FateOf("far-before.jpg"), PhotoResult::kBeforeTrack);

  // Every photo after the log, but within the extrapolation: tagged, no "after the track".
  settings_.selected_names = PathList();
  writer_.requests.clear();
  ui_.messages.clear();
  AddPhoto("just-after.jpg", "2009:05:01 12:10:30");
  Run();
  EXPECT_EQ(WrittenNames(), std::vector<std::string>{"just-after.jpg"});
  EXPECT_EQ(ui_.messages, std::vector<std::string>{FinalMessage(1, 1)});
}

TEST_F(RunBatchTest, APhotoAfter2106LiesAfterATrlLogOf1970) {
  // 2^32 + 100 seconds: the TRL log's 32-bit times end long before it.
  AddPhoto("late.jpg", "2106:02:07 06:29:56");
  WriteTrack({{0, 10.0f}, {200, 20.0f}});
  Run();
  EXPECT_TRUE(writer_.requests.empty());
  EXPECT_EQ(FateOf("late.jpg"), PhotoResult::kAfterTrack);
  EXPECT_EQ(ui_.messages, (std::vector<std::string>{kAllAfterTrack}));
}

TEST_F(RunBatchTest, PhotosBefore1970ComeFirstInTimeOrder) {
  AddPhoto("1970.jpg", "1970:01:01 00:00:10");
  AddPhoto("1969.jpg", "1969:12:31 23:59:50");
  AddPhoto("1960.jpg", "1960:06:01 12:00:00");
  session_.TrackPath = dir_ / "track.gpx";
  session_.TrackFormat = TrackFileFormat::kGpx;
  testing::WriteFileBytes(session_.TrackPath,
                          TextBytes("<gpx version=\"1.1\"><trk><trkseg>"
                                "<trkpt lat=\"1\" lon=\"2\"><time>1960-06-01T11:59:00Z</time></trkpt>"
                                "<trkpt lat=\"1\" lon=\"2\"><time>1960-06-01T12:01:00Z</time></trkpt>"
                                "</trkseg><trkseg>"
                                "<trkpt lat=\"3\" lon=\"4\"><time>1969-12-31T23:59:00Z</time></trkpt>"
                                "<trkpt lat=\"3\" lon=\"4\"><time>1970-01-01T00:01:00Z</time></trkpt>"
                                "</trkseg></trk></gpx>"));
  Run();
  EXPECT_EQ(WrittenNames(), (std::vector<std::string>{"1960.jpg", "1969.jpg", "1970.jpg"}));
}

TEST_F(RunBatchTest, PhotoExactlyOnAPointGetsThatPointsValues) {
  AddPhoto("first.jpg", "2009:05:01 12:00:00");
  AddPhoto("middle.jpg", "2009:05:01 12:10:00");
  AddPhoto("last.jpg", "2009:05:01 12:20:00");
  // The longitude is 0 because its highest byte ends up as the lowest byte of the altitude; with 0
  // there, these altitudes come back unchanged.
  WriteTrack({{kT0, 35.1f, 0.0f, 100.0f, 10.0f},
              {kT0 + 600, 35.7f, 0.0f, 200.0f, 20.5f},
              {kT0 + 1200, 36.3f, 0.0f, -50.0f, 33.25f}});
  Run();
  ASSERT_EQ(WrittenNames(), (std::vector<std::string>{"first.jpg", "middle.jpg", "last.jpg"}));
  struct Expected {
    uint32_t time;
    float latitude, altitude, speed;
  };
  const Expected expected[] = {{kT0, 35.1f, 100.0f, 10.0f},
                               {kT0 + 600, 35.7f, 200.0f, 20.5f},
                               {kT0 + 1200, 36.3f, -50.0f, 33.25f}};
  // Compared for exact equality: on a point the result has to be the stored single itself, also
  // for values such as 35.1 that have no exact binary form. The three photos cover the first, an
  // inner and the last point.
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const GpsFix& fix = writer_.requests[i].fix;
    EXPECT_EQ(fix.FixTime, expected[i].time);
    EXPECT_EQ(fix.FixLatitude, expected[i].latitude);
    EXPECT_EQ(fix.FixLongitude, 0.0f);
    EXPECT_EQ(fix.FixAltitude, expected[i].altitude);
    EXPECT_EQ(fix.FixSpeed, expected[i].speed);
  }
}

TEST_F(RunBatchTest, InterpolatesBetweenTheEnclosingPoints) {
  // 250 s after a point whose successor follows 1000 s later: f = 0.25.
  AddPhoto("a.jpg", "2009:05:01 12:04:10");
  // Latitude 35 + 0.25 * 1 = 35.25, altitude 100 + 0.25 * 100 = 125 and speed 10 + 0.25 * 20 = 15.
  // These are exact in single precision, so the checks need no tolerance.
  WriteTrack({{kT0, 35.0f, 0.0f, 100.0f, 10.0f}, {kT0 + 1000, 36.0f, 0.0f, 200.0f, 30.0f}});
  Run();
  ASSERT_EQ(writer_.requests.size(), 1u);
  const GpsFix& fix = writer_.requests[0].fix;
  EXPECT_EQ(fix.FixTime, kT0 + 250);
  EXPECT_EQ(fix.FixLatitude, 35.25f);
  EXPECT_EQ(fix.FixAltitude, 125.0f);
  EXPECT_EQ(fix.FixSpeed, 15.0f);
}

TEST_F(RunBatchTest, TheLoadedTrackIsToldOnceWithEveryPointBeforeAnyPhotoIsMatched) {
  AddPhoto("a.jpg", "2009:05:01 12:04:10");
  AddPhoto("b.jpg", "2009:05:01 13:00:00");  // after the track
  WriteTrack({{kT0, 35.0f, 135.0f}, {kT0 + 500, 35.5f, 135.5f}, {kT0 + 1000, 36.0f, 136.0f}});
  size_t tracks_told_at_write = 0;
  // The writer is called in the middle of the run, so the number noted here tells whether the
  // track had been announced by then; a look after the run could not show the order.
  writer_.outcome = [&](const PhotoWrite&) {
    tracks_told_at_write = ui_.loaded_tracks.size();
    return WriteOutcome::kTagged;
  };
  Run();
  EXPECT_EQ(tracks_told_at_write, 1u);
  ASSERT_EQ(ui_.loaded_tracks.size(), 1u);
  EXPECT_EQ(ui_.loaded_tracks[0].first, session_.TrackPath);
  const std::vector<TrackPoint>& points = ui_.loaded_tracks[0].second;
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[1].time, kT0 + 500);
  EXPECT_EQ(points[1].latitude, 35.5f);
  EXPECT_EQ(points[2].longitude, 136.0f);
  // b.jpg is never written, yet it has its record next to that of a.jpg.
  EXPECT_EQ(ui_.records.size(), 2u);
}

// The log is there and valid, but a run without a single dated photo ends before it gets as far as
// loading it.
TEST_F(RunBatchTest, NoTrackIsToldWhenNoPhotoIsDated) {
  AddUndatedPhoto("a.jpg");
  WriteTrack({{kT0, 35.0f, 135.0f}, {kT0 + 500, 35.5f, 135.5f}});
  Run();
  EXPECT_TRUE(ui_.loaded_tracks.empty());
}

TEST_F(RunBatchTest, LongitudeInterpolatesAndTheAltitudeKeepsTheLongitudesByte) {
  // Longitude 135 and 137 both have 0x43 as their highest byte, which the altitude borrows:
  // altitude 100 is read as the single 0x42C80043.
  AddPhoto("a.jpg", "2009:05:01 12:00:00");
  AddPhoto("b.jpg", "2009:05:01 12:04:10");
  WriteTrack({{kT0, 35.0f, 135.0f, 100.0f}, {kT0 + 1000, 36.0f, 137.0f, 100.0f}});
  Run();
  ASSERT_EQ(writer_.requests.size(), 2u);
  // Checked as bits, because the borrowed byte changes the altitude by about 0.0005 m, which is
  // easily overlooked in a decimal value.
  EXPECT_EQ(std::bit_cast<uint32_t>(writer_.requests[0].fix.FixAltitude), 0x42C80043u);
  EXPECT_EQ(writer_.requests[0].fix.FixLongitude, 135.0f);
  // 250 s of 1000 s give 135 + 0.25 * 2 = 135.5. Both altitudes are the same single, so
  // interpolating between them leaves the borrowed byte as it was.
  EXPECT_EQ(writer_.requests[1].fix.FixLongitude, 135.5f);
  EXPECT_EQ(std::bit_cast<uint32_t>(writer_.requests[1].fix.FixAltitude), 0x42C80043u);
}

TEST_F(RunBatchTest, FractionIsStoredAsASingle) {
  // One second into a 3-second pair: f is the single 0x3EAAAAAB (0.3333333433), and 10 * f =
  // 3.3333334327 rounds to the single 0x40555556; a fraction kept in double would give 0x40555555.
  AddPhoto("a.jpg", "2009:05:01 12:00:01");
  WriteTrack({{kT0, 0.0f}, {kT0 + 3, 10.0f}});
  Run();
  ASSERT_EQ(writer_.requests.size(), 1u);
  // The right and the wrong result are neighbouring singles, so a comparison with a tolerance
  // would accept both.
  EXPECT_EQ(std::bit_cast<uint32_t>(writer_.requests[0].fix.FixLatitude), 0x40555556u);
}

TEST_F(RunBatchTest, MatchesWithin300SecondsOfEitherEnclosingPoint) {
  // Points at 0, 1000 and 4600 s.
  AddPhoto("t0250.jpg", "2009:05:01 12:04:10");  // 250 after, 750 before: matched
  AddPhoto("t0500.jpg", "2009:05:01 12:08:20");  // 500 from both: skipped
  AddPhoto("t1300.jpg", "2009:05:01 12:21:40");  // 300 after 1000: matched
  AddPhoto("t1301.jpg", "2009:05:01 12:21:41");  // 301 after, 3299 before: skipped
  AddPhoto("t4299.jpg", "2009:05:01 13:11:39");  // 3299 after, 301 before: skipped
  AddPhoto("t4300.jpg", "2009:05:01 13:11:40");  // 300 before 4600: matched
  WriteTrack({{kT0, 35.0f}, {kT0 + 1000, 36.0f}, {kT0 + 4600, 37.0f}});
  const RunReport report = Run();
  EXPECT_EQ(WrittenNames(), (std::vector<std::string>{"t0250.jpg", "t1300.jpg", "t4300.jpg"}));
  EXPECT_EQ(FateOf("t0500.jpg"), PhotoResult::kTooFarFromTrack);
  EXPECT_EQ(FateOf("t1301.jpg"), PhotoResult::kTooFarFromTrack);
  EXPECT_EQ(FateOf("t4299.jpg"), PhotoResult::kTooFarFromTrack);
  EXPECT_EQ(FateOf("t1300.jpg"), PhotoResult::kTagged);
  EXPECT_EQ(report.tagged, 3);
  EXPECT_EQ(ui_.messages.back(), FinalMessage(6, 3));
}

TEST_F(RunBatchTest, PhotosBeforeBetweenAndAfterTheTrack) {
  // Selected out of time order: the run sorts them.
  AddPhoto("after2.jpg", "2009:05:01 12:30:00");
  AddPhoto("between.jpg", "2009:05:01 12:04:10");
  AddPhoto("before.jpg", "2009:05:01 11:59:10");
  AddPhoto("after1.jpg", "2009:05:01 12:16:41");
  std::vector<RecordPoint> track;
  // Points at 0, 100, ... 1000 s. between.jpg at 250 s has one on either side, before.jpg lies 50
  // s ahead of the first and after1.jpg at 1001 s one second past the last. Being within 300 s of
  // an end does not help a photo outside the track.
  for (uint32_t t = 0; t <= 1000; t += 100) track.push_back({kT0 + t, 35.0f + t / 1000.0f});
  WriteTrack(track);
  const RunReport report = Run();
  EXPECT_EQ(WrittenNames(), std::vector<std::string>{"between.jpg"});
  EXPECT_EQ(FateOf("before.jpg"), PhotoResult::kBeforeTrack);
  EXPECT_EQ(FateOf("between.jpg"), PhotoResult::kTagged);
  EXPECT_EQ(FateOf("after1.jpg"), PhotoResult::kAfterTrack);
  EXPECT_EQ(FateOf("after2.jpg"), PhotoResult::kAfterTrack);
  EXPECT_EQ(ui_.fates.size(), 4u);
  EXPECT_EQ(report.end, RunEnd::kFinished);
  EXPECT_EQ(report.tagged, 1);
}

// A photo on the only point is neither before nor after the track, so neither range message
// appears. It still has no pair of points around it, and the run finishes in the ordinary way with
// nothing tagged.
TEST_F(RunBatchTest, OnePointTrackTagsNothingAndEndsWithTheFinalMessage) {
  AddPhoto("on.jpg", "2009:05:01 12:00:00");
  WriteTrack({{kT0, 35.0f}});
  const RunReport report = Run();
  EXPECT_TRUE(writer_.requests.empty());
  EXPECT_EQ(FateOf("on.jpg"), PhotoResult::kNotEnclosed);
  EXPECT_EQ(report.end, RunEnd::kFinished);
  EXPECT_EQ(ui_.messages, std::vector<std::string>{FinalMessage(1, 0)});
}

TEST_F(RunBatchTest, EqualTimes) {
  // Two photos of one time: both matched, with the same values. A photo enclosed by two points of
  // its very time: f = 0, the first point's values.
  AddPhoto("b.jpg", "2009:05:01 12:01:40");
  AddPhoto("a.jpg", "2009:05:01 12:01:40");
  AddPhoto("same.jpg", "2009:05:01 12:00:00");
  WriteTrack({{kT0, 35.0f, 0.0f, 100.0f, 5.0f},
              {kT0, 36.0f, 0.0f, 200.0f, 7.0f},
              {kT0 + 200, 37.0f, 0.0f, 300.0f, 9.0f}});
  const RunReport report = Run();
  EXPECT_EQ(report.end, RunEnd::kFinished);
  // a.jpg and b.jpg share a time and an ExifBase, so the name decides, not the order of selection.
  ASSERT_EQ(WrittenNames(), (std::vector<std::string>{"same.jpg", "a.jpg", "b.jpg"}));
  const GpsFix& same = writer_.requests[0].fix;
  EXPECT_EQ(same.FixLatitude, 35.0f);
  EXPECT_EQ(same.FixAltitude, 100.0f);
  EXPECT_EQ(same.FixSpeed, 5.0f);
  // These lie 100 s into the 200 s pair that starts at the second of the two equal points:
  // latitude (36 + 37) / 2 = 36.5, altitude 250, speed 8. Starting from the first of them would
  // give latitude 36.
  for (size_t i : {1u, 2u}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(writer_.requests[i].fix.FixTime, kT0 + 100);
    EXPECT_EQ(writer_.requests[i].fix.FixLatitude, 36.5f);
    EXPECT_EQ(writer_.requests[i].fix.FixAltitude, 250.0f);
    EXPECT_EQ(writer_.requests[i].fix.FixSpeed, 8.0f);
  }
}

TEST_F(RunBatchTest, PhotosOfOneTimeAreOrderedByExifBaseThenByNameWhateverItsCase) {
  // A second APP0 moves the TIFF header of "a.jpg" further in: it sorts after the others.
  Bytes tiff_moved = testing::JpegBuilder()
                         .Soi()
                         .Segment(0xE0, Bytes(24, 0))
                         .ExifApp1([] {
                           // 34665 is the tag of the pointer to the Exif IFD and 36867 that of
                           // DateTimeOriginal, the two entries needed for a dated photo.
                           testing::TiffBuilder tiff(true);
                           const int ifd0 = tiff.AddIfd();
                           const int exif = tiff.AddIfd();
                           tiff.AddPointer(ifd0, 34665, exif);
                           tiff.AddAscii(exif, 36867, "2009:05:01 12:01:40");
                           return tiff.Build();
                         }())
                         .ImageAndEoi()
                         .Build();
  testing::WriteFileBytes(photos_ / "a.jpg", tiff_moved);
  Select("a.jpg");
  AddPhoto("C.jpg", "2009:05:01 12:01:40");
  AddPhoto("b.jpg", "2009:05:01 12:01:40");
  AddPhoto("B.jpg", "2009:05:01 12:01:40");
  WriteTrack({{kT0}, {kT0 + 200}});
  Run();
  // B.jpg and b.jpg are equal when case is ignored; the capital then comes first, although it was
  // selected last. C.jpg follows both, which a plain byte comparison would not give.
  EXPECT_EQ(WrittenNames(), (std::vector<std::string>{"B.jpg", "b.jpg", "C.jpg", "a.jpg"}));
  ASSERT_EQ(writer_.requests.size(), 4u);
  // SOI takes 2 bytes, the APP0 4 + 24, and the TIFF header starts 10 bytes into the APP1: 2 + 28
  // + 10 = 40, against 30 for the other photos.
  EXPECT_EQ(writer_.requests[3].ExifBase, 40);
}

TEST_F(RunBatchTest, RangeChecksEndTheRunWithTheirMessages) {
  struct Case {
    const char* name;
    std::vector<RecordPoint> track;
    RunEnd end;
    const char* message;
    PhotoResult fate;
  };
  // In the third case the photos lie after the last point and also before the first one, so both
  // conditions hold and the order of the two checks shows in the message.
  const Case cases[] = {
      {"every photo after the track", {{kT0 - 2000}, {kT0 - 1000}}, RunEnd::kAllAfterTrack,
       kAllAfterTrack, PhotoResult::kAfterTrack},
      {"every photo before the track", {{kT0 + 1000}, {kT0 + 2000}}, RunEnd::kAllBeforeTrack,
       kAllBeforeTrack, PhotoResult::kBeforeTrack},
      {"both (a track whose times fall): the first check wins", {{kT0 + 1000}, {kT0 - 1000}},
       RunEnd::kAllAfterTrack, kAllAfterTrack, PhotoResult::kAfterTrack},
  };
  AddPhoto("a.jpg", "2009:05:01 12:00:00");
  AddPhoto("b.jpg", "2009:05:01 12:00:30");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh user drops the log and the fates of the case before, which FateOf would otherwise
    // find first. The folder and the count go with it and are set again.
    ui_ = ScriptedUi();
    ui_.folder = photos_;
    ui_.selected_count = 2;
    WriteTrack(c.track);
    const RunReport report = Run();
    EXPECT_EQ(report.end, c.end);
    EXPECT_EQ(ui_.log, (std::vector<std::string>{"busy cursor", "normal cursor",
                                                 std::string("message ") + c.message,
                                                 "bar hidden"}));
    EXPECT_EQ(FateOf("a.jpg"), c.fate);
    // These ends leave the selection as it was and come before any save folder is made, unlike a
    // finished run.
    EXPECT_FALSE(ui_.selection_cleared);
    EXPECT_TRUE(session_.SaveFolder.empty());
    EXPECT_FALSE(fs::exists(photos_ / "VAZIder"));
  }
  EXPECT_TRUE(writer_.requests.empty());
}

TEST_F(RunBatchTest, NoDatedPhotoEndsBeforeTheTrackIsRead) {
  AddUndatedPhoto("plain.jpg");
  AddUndatedPhoto("plain2.jpg");
  session_.TrackPath = dir_ / "not-there.trl";  // loading it would raise an error
  session_.TrackRecordSize = kTrl16;
  const RunReport report = Run();
  EXPECT_EQ(report.end, RunEnd::kNoShootingTime);
  EXPECT_EQ(ui_.log, (std::vector<std::string>{"busy cursor", "normal cursor",
                                               std::string("message ") + kNoShootingTime,
                                               "bar hidden"}));
  EXPECT_EQ(FateOf("plain.jpg"), PhotoResult::kNoShootingTime);
  // The selection is kept here too; a run that finishes clears it.
  EXPECT_FALSE(ui_.selection_cleared);
}

TEST_F(RunBatchTest, FinalMessageBytesAndTheEnd) {
  // Three selected, one without a shooting time: "3" then "2".
  AddPhoto("a.jpg", "2009:05:01 12:00:00");
  AddUndatedPhoto("b.jpg");
  AddPhoto("c.jpg", "2009:05:01 12:00:10");
  WriteTrack({{kT0 - 10}, {kT0 + 100}});
  const RunReport report = Run();
  EXPECT_EQ(report.end, RunEnd::kFinished);
  EXPECT_EQ(report.selected, 3);
  EXPECT_EQ(report.tagged, 2);
  // Written as UTF-8 bytes, with CR LF as 0d 0a, so the check does not depend on the encoding in
  // which the compiler reads Japanese literals.
  const std::string expected =
      "3"
      "\xe5\x80\x8b\xe3\x81\xae\xe9\x81\xb8\xe6\x8a\x9e\xe3\x83\x95\xe3\x82\xa1\xe3\x82\xa4\xe3\x83"
      "\xab\xe3\x81\xae\xe3\x81\x86\xe3\x81\xa1\x0d\x0a"
      "2"
      "\xe4\xbb\xb6\xe3\x81\xab\x47\x50\x53\xe6\x83\x85\xe5\xa0\xb1\xe3\x82\x92\xe4\xbb\x98\xe5\x8a"
      "\xa0\xe3\x83\xbb\xe6\x9b\xb4\xe6\x96\xb0\xe3\x81\x97\xe3\x81\xbe\xe3\x81\x97\xe3\x81\x9f";
  // The order counts: the cursor is normal again before the message waits for the user, and the
  // selection is counted before it is cleared, since the message needs the number.
  EXPECT_EQ(ui_.log, (std::vector<std::string>{"busy cursor", "save folder " +
                                                                  PathText(photos_ / "VAZIder"),
                                               "normal cursor", "selected count",
                                               "clear selection", "message " + expected,
                                               "bar hidden"}));
  EXPECT_FALSE(ui_.busy);
}

TEST_F(RunBatchTest, FinalCountsTheSelectionAtTheEndAndOnlyTaggedPhotos) {
  AddPhoto("a.jpg", "2009:05:01 12:00:00");
  AddPhoto("b.jpg", "2009:05:01 12:00:10");
  AddPhoto("c.jpg", "2009:05:01 12:00:20");
  WriteTrack({{kT0 - 10}, {kT0 + 100}});
  writer_.outcome = [](const PhotoWrite& request) {
    // Neither of these two outcomes is an error, and the photos get fates of their own, but the
    // tagged count leaves them out.
    if (request.photo.filename() == "a.jpg") return WriteOutcome::kGpsComplete;
    if (request.photo.filename() == "b.jpg") return WriteOutcome::kNotPlaced;
    return WriteOutcome::kTagged;
  };
  ui_.on_pending_events = [this] { ui_.selected_count = 7; };  // the user selects more meanwhile
  const RunReport report = Run();
  EXPECT_EQ(writer_.requests.size(), 3u);
  // 7 is what the user interface says at the end, not the three names that the run worked on.
  EXPECT_EQ(ui_.messages.back(), FinalMessage(7, 1));
  EXPECT_EQ(report.tagged, 1);
  EXPECT_EQ(FateOf("a.jpg"), PhotoResult::kGpsComplete);
  EXPECT_EQ(FateOf("b.jpg"), PhotoResult::kNotPlaced);
  EXPECT_EQ(FateOf("c.jpg"), PhotoResult::kTagged);
}

TEST_F(RunBatchTest, DefaultSaveFolderIsCreatedOnceAndKeptForLaterRuns) {
  AddPhoto("a.jpg", "2009:05:01 12:00:00");
  WriteTrack({{kT0 - 10}, {kT0 + 100}});
  Run();
  const fs::path save_folder = photos_ / "VAZIder";
  EXPECT_TRUE(fs::is_directory(save_folder));
  EXPECT_EQ(session_.SaveFolder, save_folder);
  ASSERT_EQ(writer_.requests.size(), 1u);
  EXPECT_EQ(writer_.requests[0].SaveFolder, save_folder);

  // A second run on photos of another folder writes into the same folder and shows nothing new.
  const fs::path other = dir_ / "other";
  fs::create_directory(other);
  testing::WriteFileBytes(other / "b.jpg", testing::PhotoWithDate(true, "2009:05:01 12:00:05"));
  // The list is replaced rather than extended through Select, so the first photo is not part of
  // the second run; the user's count of 1 still fits.
  settings_.selected_names = {"b.jpg"};
  ui_.folder = other;
  ui_.log.clear();
  Run();
  ASSERT_EQ(writer_.requests.size(), 2u);
  EXPECT_EQ(writer_.requests[1].SaveFolder, save_folder);
  EXPECT_FALSE(fs::exists(other / "VAZIder"));
  // rfind with position 0 looks at the start of the entry alone and returns 0 if the text stands
  // there.
  for (const std::string& entry : ui_.log) EXPECT_NE(entry.rfind("save folder", 0), 0u) << entry;
}

TEST_F(RunBatchTest, ExistingDefaultSaveFolderIsTaken) {
  // A folder of that name is as good as one the run has just created; a plain file of that name
  // ends the run, as SaveFolderThatCannotBeCreatedEndsTheRun shows.
  fs::create_directory(photos_ / "VAZIder");
  AddPhoto("a.jpg", "2009:05:01 12:00:00");
  WriteTrack({{kT0 - 10}, {kT0 + 100}});
  EXPECT_EQ(Run().end, RunEnd::kFinished);
  EXPECT_EQ(session_.SaveFolder, photos_ / "VAZIder");
}

TEST_F(RunBatchTest, ChosenSaveFolderIsUsedAndNoFolderIsCreated) {
  // No folder of this name exists on disk. The run hands the path on as it stands and neither
  // creates it nor complains.
  session_.SaveFolder = dir_ / "chosen";
  AddPhoto("a.jpg", "2009:05:01 12:00:00");
  WriteTrack({{kT0 - 10}, {kT0 + 100}});
  Run();
  ASSERT_EQ(writer_.requests.size(), 1u);
  EXPECT_EQ(writer_.requests[0].SaveFolder, dir_ / "chosen");
  EXPECT_FALSE(fs::exists(photos_ / "VAZIder"));
}

TEST_F(RunBatchTest, SaveFolderThatCannotBeCreatedEndsTheRun) {
  testing::WriteFileBytes(photos_ / "VAZIder", {1, 2, 3});  // a file is in the way
  AddPhoto("a.jpg", "2009:05:01 12:00:00");
  WriteTrack({{kT0 - 10}, {kT0 + 100}});
  const RunReport report = Run();
  EXPECT_EQ(report.end, RunEnd::kNoSaveFolder);
  EXPECT_EQ(ui_.log, (std::vector<std::string>{"busy cursor", "normal cursor",
                                               std::string("message ") + kNoSaveFolder,
                                               "bar hidden"}));
  // The folder is not remembered when creating it fails, so the session does not go on with a path
  // that cannot be written to.
  EXPECT_TRUE(session_.SaveFolder.empty());
  EXPECT_TRUE(writer_.requests.empty());
}

// 51 is the largest selection without the progress bar; with one photo more, as in the next test,
// it is shown.
TEST_F(RunBatchTest, FiftyOneFilesRunWithoutTheBar) {
  for (int i = 0; i < 51; ++i) {
    AddPhoto("p" + std::to_string(100 + i) + ".jpg", "2009:05:01 12:00:00");
  }
  WriteTrack({{kT0 - 10}, {kT0 + 100}});
  Run();
  EXPECT_EQ(writer_.requests.size(), 51u);
  EXPECT_TRUE(ui_.positions.empty());
  for (const std::string& entry : ui_.log) EXPECT_NE(entry, "bar shown");
}

TEST_F(RunBatchTest, FiftyTwoFilesShowTheBarAtTheGivenPositions) {
  for (int i = 0; i < 50; ++i) {
    AddPhoto("p" + std::to_string(100 + i) + ".jpg", "2009:05:01 12:00:00");
  }
  // Two photos lie after the track: phase 2 moves the bar only for the 50 matched ones.
  AddPhoto("q1.jpg", "2009:05:01 13:00:00");
  AddPhoto("q2.jpg", "2009:05:01 13:00:00");
  WriteTrack({{kT0 - 10}, {kT0 + 100}});
  Run();
  ASSERT_GE(ui_.log.size(), 3u);
  EXPECT_EQ(ui_.log[0], "busy cursor");
  EXPECT_EQ(ui_.log[1], "position 0");
  EXPECT_EQ(ui_.log[2], "bar shown");
  // c = 52: phase 1 gives i * 50 div 51 for i = 0..51, then the 50 matched photos of m = 52
  // give H * 50 div 51 + 50 for H = 0..49.
  std::vector<int> expected = {0};
  // Integer division drops the fraction, so neighbouring photos can share a position; the bar is
  // told each time all the same.
  for (int i = 0; i < 52; ++i) expected.push_back(i * 50 / 51);
  // H counts matched photos, while the divisor comes from all 52 dated ones. With two photos left
  // unmatched the bar therefore stops at 98 instead of 100.
  for (int h = 0; h < 50; ++h) expected.push_back(h * 50 / 51 + 50);
  EXPECT_EQ(ui_.positions, expected);
  // Index 0 is the reset before the bar is shown, 1 to 52 belong to phase 1 and 53 to 102 to phase
  // 2.
  EXPECT_EQ(ui_.positions[2], 0);       // 1 * 50 div 51
  EXPECT_EQ(ui_.positions[3], 1);       // 2 * 50 div 51
  EXPECT_EQ(ui_.positions[52], 50);     // 51 * 50 div 51
  EXPECT_EQ(ui_.positions[53], 50);     // 0 * 50 div 51 + 50
  EXPECT_EQ(ui_.positions.back(), 98);  // 49 * 50 div 51 + 50 = 48 + 50
  EXPECT_EQ(ui_.log.back(), "bar hidden");
}

TEST_F(RunBatchTest, OneDatedPhotoWithTheBarMovesItToItsEnd) {
  for (int i = 0; i < 51; ++i) AddUndatedPhoto("u" + std::to_string(100 + i) + ".jpg");
  AddPhoto("dated.jpg", "2009:05:01 12:00:00");
  WriteTrack({{kT0 - 10}, {kT0 + 100}});
  const RunReport report = Run();
  EXPECT_EQ(report.end, RunEnd::kFinished);
  EXPECT_EQ(report.tagged, 1);
  // With one dated photo m - 1 is 0 and the formula of phase 2 has nothing to divide by; the
  // position expected for this case is the end of the bar.
  EXPECT_EQ(ui_.positions.back(), 100);
  EXPECT_EQ(ui_.positions[ui_.positions.size() - 2], 50);  // the last photo of phase 1
}

TEST_F(RunBatchTest, NothingHappensWithoutTrackSelectionOrWhileARunIsUnderWay) {
  struct Case {
    const char* name;
    bool clear_track;
    bool clear_selection;
    bool run_active;
  };
  const Case cases[] = {{"no track log", true, false, false},
                        {"no selection", false, true, false},
                        {"a run under way", false, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session session;
    session.TrackPath = c.clear_track ? fs::path() : dir_ / "log.trl";
    session.TrackRecordSize = kTrl16;
    session.run_active = c.run_active;
    RunSettings settings;
    settings.zone = "not a zone";  // would show a message if it were looked at
    // The file is never created, which does not matter as long as the run is refused before it
    // looks at its photos.
    if (!c.clear_selection) settings.selected_names = {"missing.jpg"};
    ScriptedUi ui;
    const RunReport report = RunBatch(session, settings, ui, writer_.AsWriter());
    EXPECT_EQ(report.end, RunEnd::kNotStarted);
    EXPECT_TRUE(ui.log.empty());
    EXPECT_EQ(ui.pending_event_calls, 0);
    // A refused call has to leave the flag as it found it: clearing it would release the session
    // while the other run still uses it.
    EXPECT_EQ(session.run_active, c.run_active);
  }
}

TEST_F(RunBatchTest, RunStartedInsideARunDoesNothing) {
  AddPhoto("a.jpg", "2009:05:01 12:00:00");
  WriteTrack({{kT0 - 10}, {kT0 + 100}});
  std::vector<RunEnd> nested;
  // The hook is called from inside RunBatch, at a point where a user could press the button again.
  // It is called at more than one pause, and the check on nested keeps it to a single attempt.
  ui_.on_pending_events = [&] {
    if (nested.empty()) {
      ScriptedUi other;
      // The inner call has a user of its own but shares session_, and it is the session's
      // run_active flag that turns it away.
      nested.push_back(RunBatch(session_, settings_, other, writer_.AsWriter()).end);
      EXPECT_TRUE(other.log.empty());
    }
  };
  EXPECT_EQ(Run().end, RunEnd::kFinished);
  EXPECT_EQ(nested, std::vector<RunEnd>{RunEnd::kNotStarted});
  EXPECT_EQ(writer_.requests.size(), 1u);
  // The flag is cleared by the outer run at its end, not by the inner call that did nothing.
  EXPECT_FALSE(session_.run_active);
}

TEST_F(RunBatchTest, BadSettingsStopTheRunBeforeItStarts) {
  struct Case {
    const char* name;
    std::string zone;
    int hours;
    const char* message_part;
  };
  // The message has to name the value that was refused, which is what message_part looks for. The
  // second case has a valid zone, so it gets as far as the hours.
  const Case cases[] = {{"zone text", "JST", 0, "JST"}, {"deviation hours", "+9:00", 25, "25"}};
  Select("missing.jpg");  // reading it would raise an error
  WriteTrack({{kT0}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The new user has no folder and no count; the run stops before it asks for either.
    ui_ = ScriptedUi();
    settings_.zone = c.zone;
    settings_.deviation_hours = c.hours;
    const RunReport report = Run();
    EXPECT_EQ(report.end, RunEnd::kBadSettings);
    ASSERT_EQ(ui_.log.size(), 1u);  // the message alone, no cursor
    EXPECT_NE(ui_.messages.at(0).find(c.message_part), std::string::npos) << ui_.messages[0];
    EXPECT_FALSE(session_.run_active);
  }
}

TEST_F(RunBatchTest, TrackWithoutACompleteRecordEndsWithAMessage) {
  AddPhoto("a.jpg", "2009:05:01 12:00:00");
  // One byte short of a 20-byte record: 19 / 20 is 0 records. The file exists and can be read, so
  // this is a message to the user and not an exception.
  testing::WriteFileBytes(session_.TrackPath, Bytes(19, 0x11));
  session_.TrackRecordSize = kTrl20;
  const RunReport report = Run();
  EXPECT_EQ(report.end, RunEnd::kEmptyTrack);
  ASSERT_EQ(ui_.log.size(), 4u);
  EXPECT_EQ(ui_.log[1], "normal cursor");
  EXPECT_NE(ui_.log[2].find("log.trl"), std::string::npos) << ui_.log[2];
  EXPECT_EQ(ui_.log[3], "bar hidden");
  EXPECT_TRUE(writer_.requests.empty());
}

// The end of a run by an error: the error reaches the caller, the cursor is normal, the bar is
// hidden, nothing of the normal end happens, and the session is free again.
void ExpectErrorEnd(const ScriptedUi& ui, const Session& session) {
  EXPECT_FALSE(ui.busy);
  EXPECT_FALSE(ui.bar_shown);
  EXPECT_FALSE(ui.selection_cleared);
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_FALSE(session.run_active);
  // An ASSERT inside a helper leaves the helper alone, not the test that called it. It is needed
  // before back(), which is undefined on an empty vector.
  ASSERT_GE(ui.log.size(), 2u);
  EXPECT_EQ(ui.log.back(), "bar hidden");
}

// A photo that cannot be opened, or whose date is unset, blank or unreadable, is told with its
// reason; the dated photos around it are tagged as if it were not there.
TEST_F(RunBatchTest, PhotosWithoutAUsableDateOrFileAreToldAndTheOthersTagged) {
  AddPhoto("a.jpg", "2009:05:01 12:00:00");
  // There is no month 13, so this date is told as unreadable, with its text. The unset and the
  // blank date below count as no date at all and get no reason.
  AddPhoto("bad.jpg", "2009:13:45 12:00:00");
  AddPhoto("unset.jpg", "0000:00:00 00:00:00", /*intel=*/false);
  AddPhoto("blank.jpg", "    :  :     :  :  ");
  AddUndatedPhoto("none.jpg");
  // Selected but never written, so opening it fails. That is kError with the file's name in the
  // reason, not a missing date.
  Select("gone.jpg");
  AddPhoto("b.jpg", "2009:05:01 12:00:10", /*intel=*/false);
  WriteTrack({{kT0 - 10}, {kT0 + 100}});
  const RunReport report = Run();
  EXPECT_EQ(report.end, RunEnd::kFinished);
  EXPECT_EQ(report.tagged, 2);
  EXPECT_EQ(WrittenNames(), (std::vector<std::string>{"a.jpg", "b.jpg"}));
  // The 7 includes the photos that were not dated and the one that is not there.
  EXPECT_EQ(ui_.messages.back(), FinalMessage(7, 2));

  struct Expected {
    const char* name;
    PhotoResult result;
    const char* reason;  // a part of the reason; empty: no reason
  };
  const Expected expected[] = {
      {"bad.jpg", PhotoResult::kNoShootingTime, "unreadable date \"2009:13:45 12:00:00\""},
      {"unset.jpg", PhotoResult::kNoShootingTime, ""},
      {"blank.jpg", PhotoResult::kNoShootingTime, ""},
      {"none.jpg", PhotoResult::kNoShootingTime, ""},
      {"gone.jpg", PhotoResult::kError, "gone.jpg"},
      {"a.jpg", PhotoResult::kTagged, ""},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    const auto record = std::find_if(ui_.records.begin(), ui_.records.end(),
                                     [&](const PhotoRecord& r) { return r.photo == photos_ / e.name; });
    ASSERT_NE(record, ui_.records.end());
    EXPECT_EQ(record->result, e.result);
    // An expected text needs to be only a part of the reason, while an empty one has to match
    // exactly: a photo that is merely undated must not come with a reason.
    if (*e.reason) {
      EXPECT_NE(record->reason.find(e.reason), std::string::npos) << record->reason;
    } else {
      EXPECT_EQ(record->reason, "");
    }
  }
  EXPECT_EQ(ui_.records.size(), 7u);
}

TEST_F(RunBatchTest, TrackThatCannotBeLoadedEndsTheRun) {
  struct Case {
    const char* name;
    bool remove_file;
    int record_size;
  };
  const Case cases[] = {{"track log gone", true, kTrl16}, {"no layout settled", false, 0}};
  AddPhoto("a.jpg", "2009:05:01 12:00:00");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui_ = ScriptedUi();
    ui_.folder = photos_;
    WriteTrack({{kT0 - 10}, {kT0 + 100}});
    if (c.remove_file) fs::remove(session_.TrackPath);
    // Has to follow WriteTrack, which sets the size to that of the file it writes. A size of 0
    // stands for a log whose layout was never settled.
    session_.TrackRecordSize = c.record_size;
    // Errors in loading the track concern the whole run, so they leave RunBatch as exceptions;
    // errors with a single photo are told in its record.
    if (c.remove_file) {
      EXPECT_THROW(Run(), OpenError);
    } else {
      EXPECT_THROW(Run(), RangeError);
    }
    ExpectErrorEnd(ui_, session_);
  }
}

// The writer's errors are the photo's: it is told with the error's text, the photo after it is
// written, and the final message counts what was tagged.
TEST_F(RunBatchTest, WriterErrorsAreThePhotosAndTheRunGoesOn) {
  AddPhoto("a.jpg", "2009:05:01 12:00:00");
  AddPhoto("b.jpg", "2009:05:01 12:00:10");
  AddPhoto("c.jpg", "2009:05:01 12:00:20");
  AddPhoto("d.jpg", "2009:05:01 12:00:30");
  WriteTrack({{kT0 - 10}, {kT0 + 100}});
  writer_.outcome = [](const PhotoWrite& request) {
    if (request.photo.filename() == "b.jpg") throw WriteError("disk full");
    // This type gets a result of its own and its text is also shown as a message. The two other
    // errors become kError and are told in the record alone.
    if (request.photo.filename() == "c.jpg") throw ExifTooLargeError("too large to keep");
    if (request.photo.filename() == "d.jpg") throw RangeError("");
    // A real copy, so the save folder has to exist by the time the first photo is written.
    fs::copy_file(request.photo, request.SaveFolder / request.photo.filename());
    return WriteOutcome::kTagged;
  };
  const RunReport report = Run();
  EXPECT_EQ(report.end, RunEnd::kFinished);
  EXPECT_EQ(report.tagged, 1);
  EXPECT_EQ(WrittenNames(), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg", "d.jpg"}));
  EXPECT_TRUE(fs::exists(photos_ / "VAZIder" / "a.jpg"));
  EXPECT_EQ(FateOf("a.jpg"), PhotoResult::kTagged);
  EXPECT_EQ(FateOf("b.jpg"), PhotoResult::kError);
  EXPECT_EQ(FateOf("c.jpg"), PhotoResult::kExifTooLarge);
  EXPECT_EQ(FateOf("d.jpg"), PhotoResult::kError);
  // Records come in time order, so index 1 is b.jpg, ten seconds after a.jpg.
  EXPECT_EQ(ui_.records[1].reason, "disk full");
  // The too-large photo's message is shown through the run's user, once, before the final one.
  ASSERT_EQ(ui_.messages.size(), 2u);
  EXPECT_EQ(ui_.messages[0], "too large to keep");
  EXPECT_EQ(ui_.messages[1], FinalMessage(4, 1));
  EXPECT_FALSE(session_.run_active);
}

// A tagged photo's record carries what it was given: its UTC time, the run's offset and the
// position written; photos outside the track carry their UTC time and no position.
TEST_F(RunBatchTest, RecordsCarryTheUtcTimeTheOffsetAndThePosition) {
  writer_.outcome = [](const PhotoWrite& request) { return WriteGpsToPhoto(request); };
  session_.SaveFolder = dir_ / "out";
  fs::create_directory(session_.SaveFolder);
  settings_.zone = "+9:00";
  settings_.deviation_sign = 1;
  settings_.deviation_seconds = 30;
  // Camera 21:00:30 at +9:00, clock 30 s slow: 12:01:00 UTC.
  AddPhoto("a.jpg", "2009:05:01 21:00:30");
  AddPhoto("late.jpg", "2009:05:02 21:00:00");
  // Longitude and altitude 0: the record layout overlaps them (see RecordPoint).
  WriteTrack({{kT0, 35.0f, 0.0f, 0.0f, 20.0f}, {kT0 + 120, 36.0f, 0.0f, 0.0f, 40.0f}});
  Run();
  ASSERT_EQ(ui_.records.size(), 2u);
  const PhotoRecord& a = ui_.records[0];
  EXPECT_EQ(a.result, PhotoResult::kTagged);
  ASSERT_TRUE(a.utc.has_value());
  EXPECT_EQ(*a.utc, kT0 + 60);
  EXPECT_EQ(a.offset_seconds, 9 * 3600 - 30);
  EXPECT_EQ(a.offset_source, "+8:59:30");
  ASSERT_TRUE(a.position.has_value());
  EXPECT_FLOAT_EQ(static_cast<float>(a.position->latitude), 35.5f);
  EXPECT_EQ(a.position->longitude, 0.0);
  EXPECT_EQ(a.position->altitude, 0.0);
  ASSERT_TRUE(a.position->speed.has_value());
  EXPECT_FLOAT_EQ(static_cast<float>(*a.position->speed), 30.0f);
  const PhotoRecord& late = ui_.records[1];
  EXPECT_EQ(late.result, PhotoResult::kAfterTrack);
  ASSERT_TRUE(late.utc.has_value());
  EXPECT_EQ(*late.utc, kT0 + 86400 + 30);
  EXPECT_FALSE(late.position.has_value());
}

// A photo dated 2009:05:01 12:01:00 whose GPS IFD holds `gps` (tag, type, count, value bytes in
// Intel order); none when empty.
struct OwnGpsTag {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  Bytes value;
};
Bytes PhotoWithOwnGps(const std::vector<OwnGpsTag>& gps) {
  testing::TiffBuilder tiff(true);
  const int ifd0 = tiff.AddIfd();
  const int exif = tiff.AddIfd();
  tiff.AddPointer(ifd0, 0x8769, exif);
  tiff.AddAscii(exif, 0x9003, "2009:05:01 12:01:00");
  if (!gps.empty()) {
    const int gps_ifd = tiff.AddIfd();
    tiff.AddPointer(ifd0, 0x8825, gps_ifd);
    for (const OwnGpsTag& tag : gps) tiff.Add(gps_ifd, tag.tag, tag.type, tag.count, tag.value);
  }
  return testing::JpegBuilder().Soi().ExifApp1(tiff.Build()).ImageAndEoi().Build();
}

// The record of a tagged photo tells the GPS values the written photo holds, in a real run and in
// a dry run alike: the photo's own tags where it kept them (no --overwrite), no speed where the
// track's could not be written, none where the photo has none.
TEST_F(RunBatchTest, RecordsTellTheGpsValuesTheWrittenPhotoHolds) {
  const auto angle = [](uint32_t degrees) { return testing::Rationals(true, {{degrees, 1}, {0, 1}, {0, 100}}); };
  const auto one = [](uint32_t numerator, uint32_t denominator) {
    return testing::Rationals(true, {{numerator, denominator}});
  };
  const OwnGpsTag south{1, testing::kAscii, 2, {'S', 0}};
  const OwnGpsTag west{3, testing::kAscii, 2, {'W', 0}};
  struct Row {
    const char* name;
    std::vector<OwnGpsTag> own;
    float speed0, speed1;  // the track's speeds around the photo
    std::optional<double> latitude, longitude, altitude, speed;
  };
  // The track: 35 to 36 degrees north, 0 degrees east, 100 to 200 m; the photo lies halfway.
  const Row rows[] = {
      {"no GPS of its own", {}, 20, 40, 35.5, 0.0, 150.0, 30.0},
      {"its own latitude and longitude kept", {south, {2, testing::kRational, 3, angle(10)}, west,
                                               {4, testing::kRational, 3, angle(20)}},
       20, 40, -10.0, -20.0, 150.0, 30.0},
      {"its own altitude below sea level kept", {{5, testing::kByte, 1, {1}}, {6, testing::kRational, 1, one(7775, 10)}},
       20, 40, 35.5, 0.0, -777.5, 30.0},
      {"a speed the tags cannot hold is not written", {}, -20, -40, 35.5, 0.0, 150.0, std::nullopt},
      {"its own speed in miles an hour kept", {{12, testing::kAscii, 2, {'M', 0}}, {13, testing::kRational, 1, one(10, 1)}},
       -20, -40, 35.5, 0.0, 150.0, 16.09344},
      // The missing reference is written from the track, north, beside the photo's own value.
      {"its own latitude without its reference kept", {{2, testing::kRational, 3, angle(10)}},
       20, 40, 10.0, 0.0, 150.0, 30.0},
  };
  for (const Row& row : rows) {
    for (const bool dry_run : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (dry_run ? ", dry run" : ""));
      WriteTrack({{kT0, 35.0f, 0.0f, 100.0f, row.speed0}, {kT0 + 120, 36.0f, 0.0f, 200.0f, row.speed1}});
      testing::WriteFileBytes(photos_ / "own.jpg", PhotoWithOwnGps(row.own));
      settings_.selected_names = {fs::path("own.jpg")};
      ui_.selected_count = 1;
      ui_.records.clear();
      session_.SaveFolder = dir_ / (std::string("out-") + (dry_run ? "dry-" : "") + row.name);
      fs::create_directory(session_.SaveFolder);
      writer_.outcome = [dry_run](const PhotoWrite& request) {
        return dry_run ? PreviewGpsWrite(request) : WriteGpsToPhoto(request);
      };
      Run();
      ASSERT_EQ(ui_.records.size(), 1u);
      const PhotoRecord& record = ui_.records[0];
      EXPECT_EQ(record.result, PhotoResult::kTagged);
      EXPECT_EQ(fs::exists(session_.SaveFolder / "own.jpg"), !dry_run);
      ASSERT_EQ(record.position.has_value(), row.latitude.has_value());
      if (!record.position) continue;
      EXPECT_NEAR(record.position->latitude, *row.latitude, 1e-9);
      EXPECT_NEAR(record.position->longitude, *row.longitude, 1e-9);
      ASSERT_EQ(record.position->altitude.has_value(), row.altitude.has_value());
      if (row.altitude) {
        EXPECT_NEAR(*record.position->altitude, *row.altitude, 1e-9);
      }
      ASSERT_EQ(record.position->speed.has_value(), row.speed.has_value());
      if (row.speed) {
        EXPECT_NEAR(*record.position->speed, *row.speed, 1e-9);
      }
    }
  }
}

TEST_F(RunBatchTest, RequestIsGatheredRightBeforeEachWrite) {
  AddPhoto("a.jpg", "2009:05:01 12:00:00");
  AddPhoto("b.jpg", "2009:05:01 12:00:10");
  session_.SaveFolder = dir_ / "first";
  WriteTrack({{kT0 - 10}, {kT0 + 100}});
  int pauses = 0;
  ui_.on_pending_events = [&] {
    // After both photos of phase 1 and the first write, the user changes the options.
    if (++pauses == 3) {
      ui_.overwrite_gps = true;
      ui_.keep_file_time = true;
      ui_.sidecar_naming = SidecarNaming::kRawExtension;
      session_.SaveFolder = dir_ / "second";
    }
  };
  // The writer gives a message for a.jpg on the way.
  writer_.outcome = [](const PhotoWrite& request) {
    if (request.photo.filename() == "a.jpg") request.messages->push_back("MakerNote");
    return WriteOutcome::kTagged;
  };
  Run();
  ASSERT_EQ(writer_.requests.size(), 2u);
  EXPECT_FALSE(writer_.requests[0].OverwriteGps);
  EXPECT_FALSE(writer_.requests[0].KeepFileTime);
  EXPECT_EQ(writer_.requests[0].SaveFolder, dir_ / "first");
  EXPECT_TRUE(writer_.requests[1].OverwriteGps);
  EXPECT_TRUE(writer_.requests[1].KeepFileTime);
  EXPECT_EQ(writer_.requests[0].sidecar_naming, SidecarNaming::kBaseName);
  EXPECT_EQ(writer_.requests[1].sidecar_naming, SidecarNaming::kRawExtension);
  EXPECT_EQ(writer_.requests[1].SaveFolder, dir_ / "second");
  // The writer's own messages reach the user.
  EXPECT_EQ(std::count(ui_.messages.begin(), ui_.messages.end(), "MakerNote"), 1);
}

// Photos written several at once are told to the user exactly as when written one after the
// other: the same records in time order, the writer's errors and messages with their photos, the
// photos that are not written in their places between the written ones, even when a later photo's
// write finishes before an earlier one's.
TEST_F(RunBatchTest, ConcurrentWritesAreToldAsWhenWrittenOneAfterTheOther) {
  AddPhoto("before.jpg", "2009:05:01 11:00:00");
  AddPhoto("a.jpg", "2009:05:01 12:00:00");
  AddPhoto("b.jpg", "2009:05:01 12:00:10");
  AddPhoto("c.jpg", "2009:05:01 12:00:20");
  AddPhoto("d.jpg", "2009:05:01 12:00:30");
  AddPhoto("gap.jpg", "2009:05:01 12:20:00");
  AddPhoto("f.jpg", "2009:05:01 12:40:00");
  AddPhoto("after.jpg", "2009:05:01 14:00:00");
  // Two stretches 40 minutes apart: gap.jpg lies between them, too far from both.
  WriteTrack({{kT0 - 10}, {kT0 + 100}, {kT0 + 2400}, {kT0 + 2500}});

  struct Told {
    std::vector<std::string> log;
    std::vector<std::string> records;
    std::vector<std::string> written;
  };
  const auto run = [&](int concurrent_writes, bool a_waits_for_f) {
    ui_ = ScriptedUi();
    ui_.folder = photos_;
    ui_.selected_count = static_cast<int>(settings_.selected_names.size());
    session_.SaveFolder = dir_ / "save";
    settings_.concurrent_writes = concurrent_writes;
    std::mutex mutex;
    std::condition_variable f_written;
    bool f_done = false;
    bool waited_in_vain = false;
    std::vector<std::string> written;
    const PhotoWriter writer = [&](const PhotoWrite& request) {
      const std::string name = PathText(request.photo.filename());
      if (name == "a.jpg" && a_waits_for_f) {
        // a.jpg's write ends only after f.jpg's, which the run handed over later.
        std::unique_lock<std::mutex> lock(mutex);
        if (!f_written.wait_for(lock, std::chrono::seconds(60), [&] { return f_done; })) {
          waited_in_vain = true;
        }
      }
      {
        const std::lock_guard<std::mutex> lock(mutex);
        written.push_back(name);
        if (name == "f.jpg") f_done = true;
      }
      f_written.notify_all();
      if (name == "b.jpg") throw WriteError("disk full");
      if (name == "c.jpg") throw ExifTooLargeError("too large to keep");
      if (name == "d.jpg") {
        request.messages->push_back("MakerNote of d");
        return WriteOutcome::kGpsComplete;
      }
      return WriteOutcome::kTagged;
    };
    const RunReport report = RunBatch(session_, settings_, ui_, writer);
    EXPECT_EQ(report.end, RunEnd::kFinished);
    EXPECT_EQ(report.tagged, 2);
    EXPECT_FALSE(waited_in_vain) << "f.jpg was not written while a.jpg's write went on";
    EXPECT_FALSE(session_.run_active);
    Told told;
    told.log = ui_.log;
    for (const PhotoRecord& record : ui_.records) {
      told.records.push_back(PathText(record.photo.filename()) + " " +
                             std::to_string(static_cast<int>(record.result)) + " " + record.reason +
                             (record.position ? " at " + std::to_string(record.position->latitude) : ""));
    }
    std::sort(written.begin(), written.end());
    told.written = written;
    return told;
  };

  const Told one = run(1, false);
  const Told three = run(3, true);
  EXPECT_EQ(three.log, one.log);
  EXPECT_EQ(three.records, one.records);
  EXPECT_EQ(three.written, one.written);
  EXPECT_EQ(one.written, (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg", "d.jpg", "f.jpg"}));
  // And what was told is what a run tells: in time order, each writer's message before its photo.
  EXPECT_EQ(one.records.size(), 8u);
  EXPECT_EQ(one.records.front().substr(0, 11), "before.jpg ");
  EXPECT_EQ(one.records.back().substr(0, 10), "after.jpg ");
  const auto at = [&](const std::string& text) {
    return std::find(one.log.begin(), one.log.end(), "message " + text) - one.log.begin();
  };
  EXPECT_LT(at("too large to keep"), at("MakerNote of d"));
  EXPECT_LT(at("MakerNote of d"), at(FinalMessage(8, 2)));
}

TEST_F(RunBatchTest, PhotoFolderIsReadForEachPhoto) {
  const fs::path other = dir_ / "other";
  fs::create_directory(other);
  AddPhoto("a.jpg", "2009:05:01 12:00:00");
  testing::WriteFileBytes(other / "b.jpg", testing::PhotoWithDate(true, "2009:05:01 12:00:10"));
  Select("b.jpg");  // not in the first folder
  WriteTrack({{kT0 - 10}, {kT0 + 100}});
  // The first pause comes after a.jpg has been read, so b.jpg is looked for in the other folder.
  // Setting the same folder again at later pauses changes nothing.
  ui_.on_pending_events = [&] { ui_.folder = other; };
  Run();
  ASSERT_EQ(writer_.requests.size(), 2u);
  // a.jpg keeps the path it was first read from, so the two requests lie in different folders.
  EXPECT_EQ(writer_.requests[1].photo, other / "b.jpg");
  // The default save folder lies beside the last name's photo.
  EXPECT_EQ(session_.SaveFolder, other / "VAZIder");
}

// Every request carries the undo journal of its photo's folder: one per folder and run, shared
// by the photos of that folder, also when several are written at once; a run after it has its own.
TEST_F(RunBatchTest, EachFolderOfARunHasOneUndoJournal) {
  const fs::path other = dir_ / "other";
  fs::create_directory(other);
  AddPhoto("a.jpg", "2009:05:01 12:00:00");
  AddPhoto("b.jpg", "2009:05:01 12:00:05");
  for (const char* name : {"c.jpg", "d.jpg"}) {
    testing::WriteFileBytes(other / name, testing::PhotoWithDate(true, "2009:05:01 12:00:10"));
    Select(name);
  }
  WriteTrack({{kT0 - 10}, {kT0 + 100}});
  int pauses = 0;
  ui_.on_pending_events = [&] {
    if (++pauses == 2) ui_.folder = other;  // after a.jpg and b.jpg were read
  };
  std::vector<std::shared_ptr<UndoJournal>> earlier;
  for (int writers : {1, 3}) {
    SCOPED_TRACE(std::to_string(writers) + " writers");
    settings_.concurrent_writes = writers;
    ui_.folder = photos_;
    pauses = 0;
    // The writers are called from threads of their own.
    std::mutex mutex;
    std::vector<PhotoWrite> requests;
    RunBatch(session_, settings_, ui_, [&](const PhotoWrite& request) {
      const std::lock_guard<std::mutex> lock(mutex);
      requests.push_back(request);
      return WriteOutcome::kTagged;
    });
    ASSERT_EQ(requests.size(), 4u);
    std::map<fs::path, std::shared_ptr<UndoJournal>> journals;
    for (const PhotoWrite& request : requests) {
      ASSERT_TRUE(request.undo) << PathText(request.photo);
      EXPECT_EQ(request.undo->folder(), request.photo.parent_path());
      const auto [known, added] = journals.emplace(request.photo.parent_path(), request.undo);
      EXPECT_EQ(known->second, request.undo);
    }
    EXPECT_EQ(journals.size(), 2u);
    for (const auto& [folder, journal] : journals) {
      EXPECT_EQ(std::count(earlier.begin(), earlier.end(), journal), 0) << "shared with the run before";
    }
    for (const auto& [folder, journal] : journals) earlier.push_back(journal);
    // Nothing was replaced: no journal was written.
    EXPECT_FALSE(fs::exists(photos_ / "viva-undo.journal"));
    EXPECT_FALSE(fs::exists(other / "viva-undo.journal"));
  }
}

// Photos of one time and one ExifBase read from two folders (the folder changed while the run
// waited) are ordered by their whole paths, not by their names alone.
TEST_F(RunBatchTest, PhotosOfOneTimeFromTwoFoldersAreOrderedByTheirPaths) {
  const fs::path other = dir_ / "Other";  // "other/..." sorts before "photos/..." whatever the case
  fs::create_directory(other);
  AddPhoto("a.jpg", "2009:05:01 12:00:00");
  testing::WriteFileBytes(other / "b.jpg", testing::PhotoWithDate(true, "2009:05:01 12:00:00"));
  Select("b.jpg");
  WriteTrack({{kT0 - 10}, {kT0 + 100}});
  ui_.on_pending_events = [&] { ui_.folder = other; };
  Run();
  ASSERT_EQ(writer_.requests.size(), 2u);
  // By name alone a.jpg would come first; the folder part of the path puts b.jpg ahead.
  EXPECT_EQ(writer_.requests[0].photo, other / "b.jpg");
  EXPECT_EQ(writer_.requests[1].photo, photos_ / "a.jpg");
}

TEST_F(RunBatchTest, SpeedIsSetOnlyFromTrl20Tracks) {
  AddPhoto("a.jpg", "2009:05:01 12:00:00");
  session_.fix.FixSpeed = 7.5f;  // left by an earlier run
  WriteTrack({{kT0 - 10, 35.0f, 0.0f, 0.0f, 40.0f}, {kT0 + 100, 35.0f, 0.0f, 0.0f, 40.0f}},
             kTrl16);
  Run();
  ASSERT_EQ(writer_.requests.size(), 1u);
  // A 16-byte record has no place for a speed, so the run leaves the field alone and the earlier
  // 7.5 goes through to the writer, not the 40 given for the points.
  EXPECT_EQ(writer_.requests[0].fix.FixSpeed, 7.5f);
  EXPECT_EQ(writer_.requests[0].TrackRecordSize, kTrl16);
  EXPECT_EQ(session_.fix.FixSpeed, 7.5f);

  // The same points as 20-byte records: now the speed is read, and it replaces the old value in
  // the session as well as in the request.
  WriteTrack({{kT0 - 10, 35.0f, 0.0f, 0.0f, 40.0f}, {kT0 + 100, 35.0f, 0.0f, 0.0f, 40.0f}},
             kTrl20);
  Run();
  ASSERT_EQ(writer_.requests.size(), 2u);
  EXPECT_EQ(writer_.requests[1].fix.FixSpeed, 40.0f);
  EXPECT_EQ(session_.fix.FixSpeed, 40.0f);
}


// A zone name gives each photo the offset in force at its own time: winter and summer in Berlin.
TEST_F(RunBatchTest, ANamedZoneReadsEachPhotoWithItsOwnDaylightSavingTime) {
  VIVA_REQUIRE_TZDB();
  settings_.zone = "Europe/Berlin";
  // 2009-01-15 12:00:00 UTC is 13:00 in Berlin (+1:00); kT0, 2009-05-01 12:00 UTC, is 14:00 (+2:00).
  constexpr uint32_t kWinter = 1232020800;
  AddPhoto("winter.jpg", "2009:01:15 13:00:00");
  AddPhoto("summer.jpg", "2009:05:01 14:00:00");
  // Each photo lies in the middle of a pair 20 s wide. An offset that is wrong by an hour would
  // put it 3600 s away, far beyond the 300 s limit, so one fixed offset could not tag both.
  WriteTrack({{kWinter - 10}, {kWinter + 10}, {kT0 - 10}, {kT0 + 10}});
  const RunReport report = Run();
  EXPECT_EQ(report.end, RunEnd::kFinished);
  EXPECT_EQ(report.tagged, 2);
  ASSERT_EQ(ui_.records.size(), 2u);
  EXPECT_EQ(ui_.records[0].photo, photos_ / "winter.jpg");
  EXPECT_EQ(ui_.records[0].utc, kWinter);
  EXPECT_EQ(ui_.records[0].offset_seconds, 3600);
  EXPECT_EQ(ui_.records[0].offset_source, "Europe/Berlin +1:00");
  EXPECT_EQ(ui_.records[1].utc, kT0);
  EXPECT_EQ(ui_.records[1].offset_seconds, 7200);
  EXPECT_EQ(ui_.records[1].offset_source, "Europe/Berlin +2:00");
}

// Both ends are included when they lie a multiple of 10 apart: kT0 - 600 to kT0 + 600 gives 121
// points. The last time must stay more than 10 below 2^32, or t would wrap round before it passes
// the end.
std::vector<RecordPoint> PointsEvery10s(uint32_t first, uint32_t last) {
  std::vector<RecordPoint> points;
  for (uint32_t t = first; t <= last; t += 10) points.push_back({t});
  return points;
}

// A camera an hour ahead of the zone given: the run says after its final message what a zone one
// hour further east would have placed.
TEST_F(RunBatchTest, TheWholeHourCheckFollowsTheLastMessage) {
  WriteTrack(PointsEvery10s(kT0 - 600, kT0 + 600));
  AddPhoto("on.jpg", "2009:05:01 12:00:30");
  AddPhoto("a.jpg", "2009:05:01 13:00:00");
  AddPhoto("b.jpg", "2009:05:01 13:01:00");
  AddPhoto("c.jpg", "2009:05:01 13:02:00");
  Run();
  // One hour less puts a, b and c at 0, 60 and 120 s, inside the track. on.jpg, the one that was
  // tagged, would move to 11:00:30 and out of it, hence 3 of 4.
  EXPECT_EQ(ui_.messages,
            (std::vector<std::string>{
                FinalMessage(4, 1),
                "with +1:00 more, 3 of 4 photos would be enclosed: daylight saving time?"}));
}

TEST_F(RunBatchTest, TheWholeHourCheckAlsoFollowsAllAfterTheTrack) {
  WriteTrack(PointsEvery10s(kT0 - 600, kT0 + 600));
  AddPhoto("a.jpg", "2009:05:01 15:00:00");
  AddPhoto("b.jpg", "2009:05:01 15:01:00");
  const RunReport report = Run();
  EXPECT_EQ(report.end, RunEnd::kAllAfterTrack);
  // Three hours less puts both photos into the track. The whole-hour text comes as a second
  // message after the range message, and for this shift it asks about a time zone, not about
  // daylight saving time.
  EXPECT_EQ(ui_.messages,
            (std::vector<std::string>{
                kAllAfterTrack, "with +3:00 more, 2 of 2 photos would be enclosed: another time zone?"}));
}

// A track logged by a receiver past a GPS week-number rollover lies 1024 weeks before the photos:
// after saying that every photo is after the track, the run says why.
TEST_F(RunBatchTest, TheWeekRolloverCheckSaysWhyEveryPhotoIsAfterTheTrack) {
  constexpr uint32_t kEra = 1024u * 7 * 86400;
  WriteTrack(PointsEvery10s(kT0 - kEra - 600, kT0 - kEra + 600));
  AddPhoto("a.jpg", "2009:05:01 12:00:00");
  AddPhoto("b.jpg", "2009:05:01 12:01:00");
  const RunReport report = Run();
  EXPECT_EQ(report.end, RunEnd::kAllAfterTrack);
  ASSERT_EQ(ui_.messages.size(), 2u);
  EXPECT_EQ(ui_.messages[0], kAllAfterTrack);
  EXPECT_EQ(ui_.messages[1].rfind("the track's times lie 1024 weeks (19.6 years) before the photos: with them 1024 "
                                  "weeks later, 2 of 2 photos would be enclosed.", 0),
            0u)
      << ui_.messages[1];
}

TEST_F(RunBatchTest, NoWholeHourHintWhenEveryPhotoIsPlaced) {
  WriteTrack(PointsEvery10s(kT0 - 600, kT0 + 600));
  AddPhoto("a.jpg", "2009:05:01 12:00:00");
  AddPhoto("b.jpg", "2009:05:01 12:01:00");
  Run();
  // The whole list is compared, so any further message after the final one would fail the test.
  EXPECT_EQ(ui_.messages, (std::vector<std::string>{FinalMessage(2, 2)}));
}

// A photo without DateTimeOriginal whose XMP says when it was taken.
TEST_F(RunBatchTest, DateFallbackDatesAPhotoFromItsXmp) {
  testing::TiffBuilder tiff(true);
  // This IFD holds a camera model and no date, so the Exif data alone leaves the photo undated.
  const int ifd0 = tiff.AddIfd();
  tiff.AddAscii(ifd0, 0x0110, "Scanner");
  // The identifier of an XMP segment ends in a zero byte. It is appended as a character, because a
  // zero inside the literal would end the text when it is turned into a string.
  std::string xmp = std::string("http://ns.adobe.com/xap/1.0/") + '\0' +
                    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                    "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
                    "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" "
                    "exif:DateTimeOriginal=\"2009-05-01T21:00:00+09:00\"/></rdf:RDF></x:xmpmeta>";
  testing::WriteFileBytes(photos_ / "scan.jpg", testing::JpegBuilder()
                                                    .Soi()
                                                    .ExifApp1(tiff.Build())
                                                    .Segment(0xE1, Bytes(xmp.begin(), xmp.end()))
                                                    .ImageAndEoi()
                                                    .Build());
  Select("scan.jpg");
  WriteTrack({{kT0 - 10}, {kT0 + 10}});
  Run();
  EXPECT_EQ(FateOf("scan.jpg"), PhotoResult::kNoShootingTime) << "not without the fallback";

  // Needed for FateOf, which returns the first fate told for a photo and would otherwise still
  // find the one from the run without the fallback.
  ui_ = ScriptedUi();
  ui_.folder = photos_;
  ui_.selected_count = 1;
  settings_.date_fallback = true;
  Run();
  // Its own offset +9:00 is used: 21:00 at +9:00 is 12:00 UTC, though the run's zone is " 0".
  EXPECT_EQ(FateOf("scan.jpg"), PhotoResult::kTagged);
  // A single request over both runs: the first one found no date and wrote nothing.
  ASSERT_EQ(writer_.requests.size(), 1u);
  EXPECT_EQ(writer_.requests[0].fix.FixTime, kT0);
  // There is no APP0 here, so the TIFF header follows 2 bytes of SOI and 10 bytes of APP1: 12.
  EXPECT_EQ(writer_.requests[0].ExifBase, 12);
}

TEST_F(RunBatchTest, ContradictorySyncPhotosEndTheRunBeforeItStarts) {
  AddPhoto("a.jpg", "2009:05:01 12:00:00");
  WriteTrack({{kT0 - 10}, {kT0 + 10}});
  // Both pairs start from the same time, kT0, but their second times are 10 s apart, so no single
  // clock error fits both.
  settings_.sync = {{kT0, kT0 - 10}, {kT0, kT0 - 20}};
  const RunReport report = Run();
  EXPECT_EQ(report.end, RunEnd::kBadSettings);
  // The one message is about the settings; the run stops before it gets to a final message,
  // although photo and track would match.
  EXPECT_EQ(ui_.messages.size(), 1u);
  EXPECT_TRUE(writer_.requests.empty());
  EXPECT_FALSE(session_.run_active);
}

// A photo given a position by hand is written at it, never matched to the track, wherever its
// time lies: before the track, on it, or after its end (where the photos after it are still told
// one by one). Its GPS tags are replaced whatever the option says, and its record says by hand.
TEST_F(RunBatchTest, APositionGivenByHandIsWrittenInsteadOfTheTrack) {
  AddPhoto("early.jpg", "2009:05:01 11:00:00");    // an hour before the track
  AddPhoto("on.jpg", "2009:05:01 12:01:40");       // on the track, given elsewhere
  AddPhoto("matched.jpg", "2009:05:01 12:05:00");  // on the track
  AddPhoto("late.jpg", "2009:05:01 14:00:00");     // after the track
  AddPhoto("later.jpg", "2009:05:01 15:00:00");    // after the track, given
  WriteTrack({{kT0, 35.0f, 135.0f}, {kT0 + 600, 36.0f, 135.0f}});
  settings_.given_positions = {{0, 10.5, 20.25, 30.0},
                               {1, -1.0, -2.0, std::nullopt},
                               {1, 45.125, -122.5, std::nullopt},  // the last one counts
                               {4, 50.0, 8.0, std::nullopt}};
  for (const int writers : {1, 3}) {
    SCOPED_TRACE(writers);
    ui_.records.clear();
    settings_.concurrent_writes = writers;
    std::mutex mutex;
    std::map<std::string, PhotoWrite> written;  // by name: writers finish in any order
    const PhotoWriter writer = [&](const PhotoWrite& request) {
      const std::lock_guard<std::mutex> lock(mutex);
      written[PathText(request.photo.filename())] = request;
      return WriteOutcome::kTagged;
    };
    const RunReport report = RunBatch(session_, settings_, ui_, writer);
    EXPECT_EQ(report.end, RunEnd::kFinished);
    EXPECT_EQ(report.tagged, 4);
    ASSERT_EQ(written.size(), 4u);
    ASSERT_EQ(written.count("late.jpg"), 0u);
    const PhotoWrite& early = written["early.jpg"];
    EXPECT_EQ(early.fix.FixTime, kT0 - 3600);
    EXPECT_DOUBLE_EQ(early.fix.Latitude(), 10.5);
    EXPECT_DOUBLE_EQ(early.fix.Longitude(), 20.25);
    EXPECT_DOUBLE_EQ(early.fix.Altitude(), 30.0);
    EXPECT_TRUE(early.fix.FixHasAltitude);
    EXPECT_EQ(early.TrackRecordSize, kTrl16);  // no speed for a place given by hand
    EXPECT_TRUE(early.OverwriteGps);
    const PhotoWrite& on = written["on.jpg"];
    EXPECT_DOUBLE_EQ(on.fix.Latitude(), 45.125);
    EXPECT_DOUBLE_EQ(on.fix.Longitude(), -122.5);
    EXPECT_FALSE(on.fix.FixHasAltitude);
    // The track's photo: interpolated half way, its options as the user set them.
    const PhotoWrite& matched = written["matched.jpg"];
    EXPECT_NEAR(matched.fix.Latitude(), 35.5, 1e-6);
    EXPECT_FALSE(matched.OverwriteGps);
    EXPECT_EQ(matched.TrackRecordSize, kTrl20);
    EXPECT_DOUBLE_EQ(written["later.jpg"].fix.Latitude(), 50.0);
    // Told in time order, each once, the hand-placed ones marked.
    std::vector<std::string> told;
    for (const PhotoRecord& record : ui_.records) {
      const std::string name = PathText(record.photo.filename());
      told.push_back(name);
      EXPECT_EQ(record.by_hand, name != "matched.jpg" && name != "late.jpg") << name;
      EXPECT_EQ(record.result, name == "late.jpg" ? PhotoResult::kAfterTrack : PhotoResult::kTagged)
          << name;
    }
    EXPECT_EQ(told, (std::vector<std::string>{"early.jpg", "on.jpg", "matched.jpg", "late.jpg",
                                              "later.jpg"}));
  }
}

// Every photo after the track's end would end the run with its message; one given by hand is
// still written. Without a track at all, positions given by hand are a run of their own.
TEST_F(RunBatchTest, GivenPositionsNeedNoTrackAndOutliveTheAllAfterTheTrackEnd) {
  AddPhoto("a.jpg", "2009:05:01 14:00:00");
  AddPhoto("b.jpg", "2009:05:01 15:00:00");
  WriteTrack({{kT0, 35.0f, 135.0f}, {kT0 + 600, 36.0f, 135.0f}});
  settings_.given_positions = {{1, 1.0, 2.0, std::nullopt}};
  RunReport report = Run();
  EXPECT_EQ(report.end, RunEnd::kFinished);
  EXPECT_EQ(WrittenNames(), std::vector<std::string>{"b.jpg"});
  EXPECT_EQ(FateOf("a.jpg"), PhotoResult::kAfterTrack);

  writer_.requests.clear();
  session_.TrackPath.clear();
  settings_.given_positions = {{0, 3.0, 4.0, 5.0}, {1, 6.0, 7.0, std::nullopt}};
  report = Run();
  EXPECT_EQ(report.end, RunEnd::kFinished);
  EXPECT_EQ(report.tagged, 2);
  EXPECT_EQ(WrittenNames(), (std::vector<std::string>{"a.jpg", "b.jpg"}));
  EXPECT_EQ(ui_.loaded_tracks.size(), 1u);  // only the first run loaded a track

  // Without a track and without given positions nothing starts.
  writer_.requests.clear();
  settings_.given_positions.clear();
  EXPECT_EQ(Run().end, RunEnd::kNotStarted);
  EXPECT_TRUE(writer_.requests.empty());
}

}  // namespace
}  // namespace viva
