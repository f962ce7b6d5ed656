// The zone from the place: ZoneLocator at a zone border and over a trip, RunBatch with --zone auto,
// and naming photos from their own positions (RunPlaceNames). The zones and places come from the
// build's place data; the expected values are written by hand (the border between Elvas, Portugal,
// Europe/Lisbon, and Badajoz, Spain, Europe/Madrid, runs between 7.10 and 7.02 degrees west).
#include "run/zone_auto.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "run/batch_run.h"
#include "run/place_names_run.h"
#include "run/scripted_ui.h"
#include "support/builders.h"
#include "support/environment.h"
#include "undo/undo_journal.h"

namespace viva {
namespace {

namespace fs = std::filesystem;
using testing::RecordPoint;
using testing::RecordingWriter;
using testing::ScriptedUi;
using testing::TrackFile;

std::shared_ptr<const PlaceIndex> Places() {
  static const std::shared_ptr<const PlaceIndex> index =
      std::make_shared<const PlaceIndex>(PlaceIndex::Load(VIVA_PLACE_DATA));
  return index;
}

// 2024-03-30 11:00, 12:00 and 13:00 UTC: a Saturday; Portugal keeps +0:00, Spain +1:00. Daylight
// saving time begins the next morning at 01:00 UTC in both (+1:00 and +2:00).
constexpr int64_t k1100 = 1711796400;
constexpr int64_t k1200 = 1711800000;
constexpr int64_t k1300 = 1711803600;
constexpr int64_t kHour = 3600;

struct Place {
  float latitude, longitude;
};
constexpr Place kElvas = {38.8810f, -7.1628f};          // Portugal
constexpr Place kElvasEast = {38.8810f, -7.10f};        // Portugal, 5 km from the border
constexpr Place kBadajozWest = {38.8794f, -7.02f};      // Spain, by the border
constexpr Place kBadajoz = {38.8794f, -6.9707f};        // Spain

TrackPoint At(int64_t utc, Place place) {
  TrackPoint point;
  point.time = static_cast<uint32_t>(utc);
  point.latitude = place.latitude;
  point.longitude = place.longitude;
  return point;
}

// Across the border at noon UTC, from Portugal into Spain, or back.
std::vector<TrackPoint> Crossing(bool into_spain) {
  const Place a[] = {kElvas, kElvasEast, kBadajozWest, kBadajoz};
  std::vector<TrackPoint> points;
  const int64_t times[] = {k1100, k1200 - 60, k1200 + 60, k1300};
  for (int i = 0; i < 4; ++i) points.push_back(At(times[i], into_spain ? a[i] : a[3 - i]));
  return points;
}

// Camera times as seconds since 1970 read as UTC.
int64_t Camera(int64_t utc_of_same_digits) { return utc_of_same_digits; }

TEST(ZoneLocatorTest, EachTimeIsReadWithTheZoneWhereTheTrackWas) {
  VIVA_REQUIRE_TZDB();
  const TrackPositions track(Crossing(true));
  ZoneLocator locator(*Places(), track, 0);
  const struct {
    const char* name;
    int64_t camera;
    const char* guess;
    const char* zone;
    int64_t utc;
  } kRows[] = {
      // In Portugal at 11:10 UTC, shown as 11:10; a first guess of Spain reads it at 10:10 UTC,
      // where the track (before its first point) is in Portugal.
      {"Portugal, guessed Spain", Camera(k1100 + 600), "Europe/Madrid", "Europe/Lisbon", k1100 + 600},
      {"Portugal, no guess", Camera(k1100 + 600), "", "Europe/Lisbon", k1100 + 600},
      // In Spain at 12:50 UTC, shown as 13:50.
      {"Spain, guessed Portugal", Camera(k1200 + 50 * 60 + kHour), "Europe/Lisbon", "Europe/Madrid",
       k1200 + 50 * 60},
      // 12:30 on the camera fits neither side: read as Lisbon's it is 12:30 UTC, in Spain; as
      // Madrid's 11:30 UTC, in Portugal. The clock not yet moved on: Lisbon's, whatever the guess.
      {"the hour the border skips, guessed Portugal", Camera(k1200 + 1800), "Europe/Lisbon",
       "Europe/Lisbon", k1200 + 1800},
      {"the hour the border skips, guessed Spain", Camera(k1200 + 1800), "Europe/Madrid",
       "Europe/Lisbon", k1200 + 1800},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    const LocatedReading located = locator.Read(row.camera, row.guess);
    EXPECT_EQ(row.zone, located.zone);
    EXPECT_EQ(row.utc, located.reading.utc);
  }
}

// Back from Spain into Portugal at noon UTC, the clocks go back an hour: 12:30 on the camera fits
// both sides (11:30 UTC in Spain, 12:30 UTC in Portugal). The photo keeps the zone of the one
// before it.
TEST(ZoneLocatorTest, AnHourThatBothSidesShowKeepsTheZoneOfThePhotoBefore) {
  VIVA_REQUIRE_TZDB();
  const TrackPositions track(Crossing(false));
  ZoneLocator locator(*Places(), track, 0);
  const LocatedReading still_spain = locator.Read(Camera(k1200 + 1800), "Europe/Madrid");
  EXPECT_EQ("Europe/Madrid", still_spain.zone);
  EXPECT_EQ(k1200 - 1800, still_spain.reading.utc);
  const LocatedReading portugal = locator.Read(Camera(k1200 + 1800), "Europe/Lisbon");
  EXPECT_EQ("Europe/Lisbon", portugal.zone);
  EXPECT_EQ(k1200 + 1800, portugal.reading.utc);
}

// The camera ran 2 minutes ahead of local time: the deviation is taken off in every zone.
TEST(ZoneLocatorTest, TheDeviationIsTheCamerasInEveryZone) {
  VIVA_REQUIRE_TZDB();
  const TrackPositions track(Crossing(true));
  ZoneLocator locator(*Places(), track, 120);
  const LocatedReading spain = locator.Read(Camera(k1200 + 50 * 60 + kHour + 120), "Europe/Lisbon");
  EXPECT_EQ("Europe/Madrid", spain.zone);
  EXPECT_EQ(k1200 + 50 * 60, spain.reading.utc);
  EXPECT_EQ(kHour + 120, spain.reading.offset_seconds);
}

TEST(TrackPositionsTest, PositionsBetweenPointsBeyondTheEndsAndAcrossTheAntimeridian) {
  const TrackPositions track({At(1000, {10, 179.5f}), At(2000, {20, -179.5f})});
  EXPECT_EQ(std::make_pair(10.0, 179.5), track.At(0));
  EXPECT_EQ(std::make_pair(20.0, -179.5), track.At(5000));
  const auto [latitude, longitude] = track.At(1500);
  EXPECT_DOUBLE_EQ(15.0, latitude);
  EXPECT_DOUBLE_EQ(180.0, std::abs(longitude));
  // Between two segments (two files): the point nearest in time, never a line across the break.
  LoadedTrack loaded;
  loaded.points = {{0, 10, 10, {}, {}, 0}, {100, 10, 10, {}, {}, 0},
                   {10000, 50, 50, {}, {}, 1}, {10100, 50, 50, {}, {}, 1}};
  loaded.segments = {{0, 2}, {2, 4}};
  const TrackPositions segments(loaded);
  EXPECT_EQ(std::make_pair(10.0, 10.0), segments.At(4000));
  EXPECT_EQ(std::make_pair(50.0, 50.0), segments.At(6000));
}

// A folder of photos selected in the order added, and what a run hands the writer and the user.
class PhotoRunTest : public ::testing::Test {
 protected:
  PhotoRunTest() {
    photos_ = dir_ / "photos";
    fs::create_directory(photos_);
    ui_.folder = photos_;
    settings_.places = Places();
  }
  void Add(const std::string& name, const testing::Bytes& bytes) {
    testing::WriteFileBytes(photos_ / name, bytes);
    settings_.selected_names.push_back(fs::path(name));
    ui_.selected_count = static_cast<int>(settings_.selected_names.size());
  }

  testing::ScratchDir dir_;
  fs::path photos_;
  Session session_;
  RunSettings settings_;
  ScriptedUi ui_;
  RecordingWriter writer_;
};

// A trip by car from Lisbon over the border at Elvas and Badajoz to Mérida on 30 March 2024, on
// to Madrid on the 31st, the morning after the clocks went forward; the camera followed local
// time. The track covers 20 minutes around each photo (a logger that was switched on for the
// stops), so that a photo read with the wrong zone falls off it.
class ZoneAutoRunTest : public PhotoRunTest {
 protected:
  struct TripPhoto {
    const char* name;
    const char* camera;  // as the camera showed it
    int64_t utc;         // when it was taken
    Place place;
    const char* zone;
    const char* city;
    const char* country_code;
  };
  static constexpr TripPhoto kTrip[] = {
      {"1-lisbon.jpg", "2024:03:30 08:00:00", 1711785600, {38.7223f, -9.1393f}, "Europe/Lisbon", "Lisbon", "PT"},
      {"2-elvas.jpg", "2024:03:30 11:00:00", 1711796400, {38.8810f, -7.1628f}, "Europe/Lisbon", "Elvas", "PT"},
      {"3-badajoz.jpg", "2024:03:30 14:00:00", 1711803600, {38.8794f, -6.9707f}, "Europe/Madrid", "Badajoz", "ES"},
      {"4-merida.jpg", "2024:03:30 16:30:00", 1711812600, {38.9161f, -6.3437f}, "Europe/Madrid", "Mérida", "ES"},
      {"5-merida.jpg", "2024:03:31 10:00:00", 1711872000, {38.9161f, -6.3437f}, "Europe/Madrid", "Mérida", "ES"},
      {"6-madrid.jpg", "2024:03:31 14:00:00", 1711886400, {40.4168f, -3.7038f}, "Europe/Madrid", "Madrid", "ES"},
  };

  ZoneAutoRunTest() {
    session_.TrackPath = dir_ / "trip.trl";
    session_.TrackRecordSize = kTrl20;
    std::vector<RecordPoint> points;
    for (const TripPhoto& photo : kTrip) {
      for (int64_t t = photo.utc - 600; t <= photo.utc + 600; t += 60) {
        points.push_back({static_cast<uint32_t>(t), photo.place.latitude, photo.place.longitude});
      }
      Add(photo.name, testing::PhotoWithDate(true, photo.camera));
    }
    testing::WriteFileBytes(session_.TrackPath, TrackFile(points, kTrl20));
  }

  RunReport Run() { return RunBatch(session_, settings_, ui_, writer_.AsWriter()); }

  const PhotoRecord& RecordOf(const std::string& name) {
    for (const PhotoRecord& record : ui_.records) {
      if (record.photo.filename() == name) return record;
    }
    ADD_FAILURE() << "no record of " << name;
    return ui_.records.front();
  }
};

TEST_F(ZoneAutoRunTest, EveryPhotoIsPlacedWhereTheTrackWasAtItsTrueTime) {
  VIVA_REQUIRE_TZDB();
  settings_.zone = kZoneAuto;
  settings_.place_language = PlaceLanguage::kEnglish;
  const RunReport report = Run();
  EXPECT_EQ(RunEnd::kFinished, report.end);
  EXPECT_EQ(6, report.tagged);
  ASSERT_EQ(6u, writer_.requests.size());
  for (size_t i = 0; i < 6; ++i) {
    const TripPhoto& photo = kTrip[i];
    SCOPED_TRACE(photo.name);
    const PhotoWrite& request = writer_.requests[i];
    EXPECT_EQ(photo.name, request.photo.filename());
    EXPECT_EQ(static_cast<uint32_t>(photo.utc), request.fix.FixTime);
    EXPECT_NEAR(photo.place.latitude, request.fix.Latitude(), 1e-5);
    EXPECT_NEAR(photo.place.longitude, request.fix.Longitude(), 1e-5);
    ASSERT_TRUE(request.place);
    EXPECT_EQ(photo.city, request.place->city);
    EXPECT_EQ(photo.country_code, request.place->country_code);
    const PhotoRecord& record = RecordOf(photo.name);
    EXPECT_EQ(photo.zone, record.zone);
    EXPECT_EQ(photo.utc, record.utc);
    ASSERT_TRUE(record.place_names);
    EXPECT_EQ(photo.city, record.place_names->city);
  }
  EXPECT_EQ("Europe/Lisbon +0:00", RecordOf("2-elvas.jpg").offset_source);
  EXPECT_EQ("Europe/Madrid +1:00", RecordOf("4-merida.jpg").offset_source);
  EXPECT_EQ("Europe/Madrid +2:00", RecordOf("5-merida.jpg").offset_source);
}

// One zone for the whole trip places only the photos taken under it: Madrid's the four in Spain,
// Lisbon's the two in Portugal.
TEST_F(ZoneAutoRunTest, OneZoneForTheTripPlacesOnlyThePhotosTakenUnderIt) {
  VIVA_REQUIRE_TZDB();
  const struct {
    const char* zone;
    int tagged;
  } kRows[] = {{"Europe/Madrid", 4}, {"Europe/Lisbon", 2}};
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.zone);
    Session session = session_;
    settings_.zone = row.zone;
    ScriptedUi ui;
    ui.folder = photos_;
    ui.selected_count = 6;
    RecordingWriter writer;
    EXPECT_EQ(row.tagged, RunBatch(session, settings_, ui, writer.AsWriter()).tagged);
    for (const PhotoWrite& request : writer.requests) {
      EXPECT_EQ(row.zone == std::string("Europe/Madrid"),
                request.photo.filename().string().find("lisbon") == std::string::npos &&
                    request.photo.filename().string().find("elvas") == std::string::npos);
    }
  }
}

TEST_F(ZoneAutoRunTest, ThePlaceComesInTheLanguageAskedForAndOnlyWhenAsked) {
  VIVA_REQUIRE_TZDB();
  settings_.zone = kZoneAuto;
  Run();
  ASSERT_EQ(6u, writer_.requests.size());
  for (const PhotoWrite& request : writer_.requests) EXPECT_FALSE(request.place);
  EXPECT_FALSE(RecordOf("6-madrid.jpg").place_names);

  settings_.place_language = PlaceLanguage::kJapanese;
  session_.run_active = false;
  writer_.requests.clear();
  Run();
  ASSERT_EQ(6u, writer_.requests.size());
  ASSERT_TRUE(writer_.requests[5].place);
  EXPECT_EQ("マドリード", writer_.requests[5].place->city);
  EXPECT_EQ("スペイン", writer_.requests[5].place->country);
  EXPECT_EQ("ES", writer_.requests[5].place->country_code);
}

TEST_F(ZoneAutoRunTest, WithoutPlaceDataOrWithSyncPhotosTheZoneAutoIsRefused) {
  settings_.zone = kZoneAuto;
  settings_.places = nullptr;
  EXPECT_EQ(RunEnd::kBadSettings, Run().end);
  settings_.places = Places();
  settings_.sync = {{k1200, k1200}};
  EXPECT_EQ(RunEnd::kBadSettings, Run().end);
  EXPECT_TRUE(writer_.requests.empty());
}

// Phone photos named from the positions they hold, without a track.
class PlaceNamesRunTest : public PhotoRunTest {
 protected:
  PlaceNamesRunTest() { settings_.place_language = PlaceLanguage::kEnglish; }
  RunReport Run() { return RunPlaceNames(session_, settings_, ui_, writer_.AsWriter()); }
};

TEST_F(PlaceNamesRunTest, PhotosWithAPositionReceiveItsNamesAndKeepTheirGps) {
  Add("basel.jpg", testing::PhotoWithPosition(true, 47.5581, 7.5878));
  Add("kyoto.jpg", testing::PhotoWithPosition(false, 35.0116, 135.7681, ""));  // Motorola, no date
  Add("plain.jpg", testing::PhotoWithDate(true, "2024:05:17 10:00:00"));
  Add("atlantic.jpg", testing::PhotoWithPosition(true, 35.0, -40.0));
  Add("taveuni.jpg", testing::PhotoWithPosition(true, -16.80, -179.99));
  const RunReport report = Run();
  EXPECT_EQ(RunEnd::kFinished, report.end);
  EXPECT_EQ(3, report.tagged);
  EXPECT_EQ(ui_.messages.back(), "5個の選択ファイルのうち\r\n3件に地名を付加しました");
  ASSERT_EQ(3u, writer_.requests.size());
  const struct {
    const char* name;
    int32_t exif_base;
    PlaceNames place;
  } kWritten[] = {
      {"basel.jpg", 12, {"Basel", "Canton of Basel-City", "Switzerland", "CH"}},
      {"kyoto.jpg", 12, {"Kyoto", "Kyoto", "Japan", "JP"}},
      {"taveuni.jpg", 12, {"", "Northern", "Fiji", "FJ"}},
  };
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(kWritten[i].name);
    const PhotoWrite& request = writer_.requests[i];
    EXPECT_EQ(photos_ / kWritten[i].name, request.photo);
    EXPECT_FALSE(request.write_gps);
    EXPECT_EQ(kWritten[i].exif_base, request.ExifBase);
    EXPECT_EQ(photos_ / "VAZIder", request.SaveFolder);
    // The journal of the photos' folder, one for the run, used should the photos be replaced.
    ASSERT_TRUE(request.undo);
    EXPECT_EQ(request.undo->folder(), photos_);
    EXPECT_EQ(request.undo, writer_.requests[0].undo);
    ASSERT_TRUE(request.place);
    EXPECT_EQ(kWritten[i].place.city, request.place->city);
    EXPECT_EQ(kWritten[i].place.state, request.place->state);
    EXPECT_EQ(kWritten[i].place.country, request.place->country);
    EXPECT_EQ(kWritten[i].place.country_code, request.place->country_code);
  }
  ASSERT_EQ(5u, ui_.records.size());
  EXPECT_EQ(PhotoResult::kTagged, ui_.records[0].result);
  ASSERT_TRUE(ui_.records[0].position);
  EXPECT_NEAR(47.5581, ui_.records[0].position->latitude, 1e-5);
  EXPECT_EQ(PhotoResult::kNoGpsPosition, ui_.records[2].result);
  EXPECT_EQ(PhotoResult::kNoPlaceName, ui_.records[3].result);
  EXPECT_FALSE(ui_.records[3].place_names);
  ASSERT_TRUE(ui_.records[4].place_names);
  EXPECT_EQ("Fiji", ui_.records[4].place_names->country);
}

TEST_F(PlaceNamesRunTest, TheWritersOutcomesAndErrorsAreThePhotos) {
  Add("kept.jpg", testing::PhotoWithPosition(true, 47.5581, 7.5878));
  Add("broken.jpg", testing::PhotoWithPosition(true, 47.5581, 7.5878));
  Add("after.jpg", testing::PhotoWithPosition(true, 47.5581, 7.5878));
  writer_.outcome = [](const PhotoWrite& request) {
    if (request.photo.filename() == "kept.jpg") return WriteOutcome::kGpsComplete;
    if (request.photo.filename() == "broken.jpg") throw WriteError("broken.jpg: the disk is full");
    return WriteOutcome::kTagged;
  };
  const RunReport report = Run();
  EXPECT_EQ(1, report.tagged);
  ASSERT_EQ(3u, ui_.records.size());
  EXPECT_EQ(PhotoResult::kGpsComplete, ui_.records[0].result);
  EXPECT_FALSE(ui_.records[0].place_names);
  EXPECT_EQ(PhotoResult::kError, ui_.records[1].result);
  EXPECT_EQ("broken.jpg: the disk is full", ui_.records[1].reason);
  EXPECT_EQ(PhotoResult::kTagged, ui_.records[2].result);
  EXPECT_FALSE(session_.run_active);
}

TEST_F(PlaceNamesRunTest, WithoutPlaceDataNothingIsRead) {
  Add("basel.jpg", testing::PhotoWithPosition(true, 47.5581, 7.5878));
  settings_.places = nullptr;
  EXPECT_EQ(RunEnd::kBadSettings, Run().end);
  EXPECT_TRUE(ui_.records.empty());
  EXPECT_TRUE(writer_.requests.empty());
}

}  // namespace
}  // namespace viva
