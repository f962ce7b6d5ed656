/*
 * Checks how a zone text and a clock deviation turn a camera's wall-clock reading into UTC. A zone
 * is parsed first and handed to a CameraClock with a deviation in seconds and a list of sync
 * points; Read then gives the combined offset and the camera time less that offset. Wall-clock
 * times are seconds counted as if the clock ran on UTC, so offsets add and subtract directly. Sync
 * points override the given deviation: one point sets a constant, several are joined by straight
 * lines.
 */
#include "run/camera_clock.h"

#include <gtest/gtest.h>

#include "support/environment.h"

#include "platform/errors.h"

namespace viva {
namespace {

// 2024-07-14 15:30:00 and 2024-01-14 15:30:00 as if they were UTC.
constexpr int64_t kSummer = 19918LL * 86400 + 15 * 3600 + 30 * 60;
constexpr int64_t kWinter = 19736LL * 86400 + 15 * 3600 + 30 * 60;
constexpr int64_t kDay = 86400;

TEST(ParseZoneTest, EntriesOffsetsLocalAndNames) {
  VIVA_REQUIRE_TZDB();
  const struct {
    const char* text;
    std::optional<ZoneKind> kind;
    int32_t summer_offset;
  } cases[] = {
      {"+9:00", ZoneKind::kFixed, 9 * 3600},
      {" 0", ZoneKind::kFixed, 0},
      {"-3:30", ZoneKind::kFixed, -12600},
      {"Europe/Berlin", ZoneKind::kNamed, 2 * 3600},
      {" Asia/Kathmandu ", ZoneKind::kNamed, 5 * 3600 + 45 * 60},
      {"local", ZoneKind::kLocal, 0},
      {"Mars/Olympus_Mons", std::nullopt, 0},
      {"", std::nullopt, 0},
      {"+15:00", std::nullopt, 0},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    const std::optional<ZoneRules> zone = ParseZone(row.text);
    // The assertion ends the test on a mismatch, so once the rejected texts are skipped both
    // optionals dereferenced below hold a value.
    ASSERT_EQ(zone.has_value(), row.kind.has_value());
    if (!zone) continue;
    EXPECT_EQ(zone->kind(), *row.kind);
    // The local zone depends on the machine that runs the test, so the 0 in its row is a filler
    // and its offset is not compared.
    if (zone->kind() != ZoneKind::kLocal) {
      EXPECT_EQ(zone->OffsetAtLocal(kSummer).seconds_east, row.summer_offset);
    }
  }
}

TEST(CameraClockTest, EachPhotoTakesTheOffsetOfItsOwnTime) {
  VIVA_REQUIRE_TZDB();
  const struct {
    const char* name;
    const char* zone;
    int32_t deviation;
    std::optional<int32_t> photo_offset;
    int64_t camera;
    int32_t expected_offset;
    const char* expected_source;
  } cases[] = {
      {"fixed", "+9:00", 0, std::nullopt, kSummer, 9 * 3600, "+9:00"},
      {"Berlin summer", "Europe/Berlin", 0, std::nullopt, kSummer, 2 * 3600,
       "Europe/Berlin +2:00"},
      {"Berlin winter", "Europe/Berlin", 0, std::nullopt, kWinter, 3600,
       "Europe/Berlin +1:00"},
      {"St John's summer", "America/St_Johns", 0, std::nullopt, kSummer, -9000,
       "America/St_Johns -2:30"},
      {"fixed zone and deviation: their sum", "+9:00", 754, std::nullopt, kSummer,
       9 * 3600 + 754, "+9:12:34"},
      {"clock behind", "Asia/Kolkata", -65, std::nullopt, kSummer, 19800 - 65,
       "Asia/Kolkata +5:30 clock -0:01:05"},
      {"photo offset used", "Europe/Berlin", 0, 9 * 3600, kSummer, 9 * 3600, "photo +9:00"},
      {"photo offset west", "+9:00", 0, -12600, kSummer, -12600, "photo -3:30"},
      {"photo offset and deviation", "+9:00", 30, -12600, kSummer, -12600 + 30,
       "photo -3:30 clock +0:00:30"},
      {"photo has none: the zone", "Europe/Berlin", 0, std::nullopt, kWinter, 3600,
       "Europe/Berlin +1:00"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const CameraClock clock(*ParseZone(row.zone), row.deviation, {});
    // A photo's own offset takes the place of the zone's, and the deviation is added to whichever
    // applies: -12600 + 30 gives -12570.
    const ClockReading reading = clock.Read(row.camera, row.photo_offset);
    EXPECT_EQ(reading.offset_seconds, row.expected_offset);
    EXPECT_EQ(reading.utc, row.camera - row.expected_offset);
    EXPECT_EQ(reading.offset_source, row.expected_source);
  }
}

TEST(CameraClockTest, SkippedAndRepeatedHoursAreMarked) {
  VIVA_REQUIRE_TZDB();
  const CameraClock clock(*ParseZone("Europe/Berlin"), 0, {});
  // 2024-03-31 02:30 did not exist in Berlin; 2024-10-27 02:30 happened twice.
  const ClockReading skipped = clock.Read(19813LL * kDay + 2 * 3600 + 1800, std::nullopt);
  // A skipped time is read with the offset from before the change: 02:30 at +1:00 is 01:30 UTC,
  // which Berlin clocks showed as 03:30.
  EXPECT_TRUE(skipped.skipped);
  EXPECT_EQ(skipped.offset_seconds, 3600);
  const ClockReading repeated = clock.Read(20023LL * kDay + 2 * 3600 + 1800, std::nullopt);
  // A repeated time is taken as its first occurrence, still in summer time, so 02:30 at +2:00 is
  // 00:30 UTC.
  EXPECT_TRUE(repeated.repeated);
  EXPECT_EQ(repeated.offset_seconds, 7200);
}

TEST(CameraClockTest, OneSyncPhotoSetsTheDeviation) {
  VIVA_REQUIRE_TZDB();
  // The camera showed 15:30:30 when the GPS showed 15:30:00 (both Berlin summer time).
  const ZoneRules berlin = *ParseZone("Europe/Berlin");
  // Both members are UTC seconds: the camera's reading less the zone offset, then the true time
  // from the GPS. Their difference, 30, is the deviation.
  const ClockSyncPoint sync{kSummer + 30 - 7200, GpsUtc(berlin, kSummer)};
  const CameraClock clock(berlin, 999, {sync});
  // A single point says nothing about drift, so its 30 s hold even 40 days earlier, and the 999
  // passed above must have no effect.
  EXPECT_EQ(clock.DeviationAt(kSummer - 40 * kDay), 30);
  const ClockReading reading = clock.Read(kSummer + 3600, std::nullopt);
  EXPECT_EQ(reading.utc, kSummer + 3600 - 7200 - 30);
  EXPECT_EQ(reading.offset_source, "Europe/Berlin +2:00 clock +0:00:30");
}

TEST(CameraClockTest, SeveralSyncPhotosCorrectTheDrift) {
  // The clock was 10 s ahead on day 0, 60 s on day 10 (5 s a day), 40 s on day 20.
  const int64_t t0 = kSummer;
  // The points are listed out of time order on purpose; interpolating them as given would pair day
  // 20 with day 0.
  const std::vector<ClockSyncPoint> sync = {{t0 + 20 * kDay, t0 + 20 * kDay - 40},
                                            {t0, t0 - 10},
                                            {t0 + 10 * kDay, t0 + 10 * kDay - 60}};
  const CameraClock clock(ZoneRules::Fixed(0), 0, sync);
  const struct {
    const char* name;
    int64_t camera_utc;
    int32_t deviation;
  } cases[] = {
      {"at the first", t0, 10},
      {"half a day on", t0 + kDay / 2, 13},  // 12.5 rounded away from zero
      {"between first and second", t0 + 5 * kDay, 35},
      {"at the second", t0 + 10 * kDay, 60},
      {"between second and third", t0 + 15 * kDay, 50},
      {"beyond the last", t0 + 30 * kDay, 20},
      {"before the first", t0 - 2 * kDay, 0},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // Outside the points the nearest line is extended. Day 30 continues the fall of 2 s a day, 40
    // - 20 = 20, and day -2 continues the first rise backwards, 10 - 10 = 0.
    EXPECT_EQ(clock.DeviationAt(row.camera_utc), row.deviation);
  }
}

TEST(CameraClockTest, ContradictorySyncPhotosAreRefused) {
  // One camera time with deviations of both 10 s and 20 s has no answer, and a line through the
  // two would divide by a time span of zero.
  EXPECT_THROW(CameraClock(ZoneRules::Fixed(0), 0,
                           {{kSummer, kSummer - 10}, {kSummer, kSummer - 20}}),
               RangeError);
  // The same reading twice is one point.
  const CameraClock clock(ZoneRules::Fixed(0), 0,
                          {{kSummer, kSummer - 10}, {kSummer, kSummer - 10}});
  EXPECT_EQ(clock.DeviationAt(kSummer + 50 * kDay), 10);
}

}  // namespace
}  // namespace viva
