#include "run/track_walk.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace viva {
namespace {

// Four points; the second and third share a time.
const std::vector<TrackPoint> kTrack = {
    {1000, 10.0f, 100.0f, 50.0f, 0.0f},
    {1100, 11.0f, 101.0f, 60.0f, 10.0f},
    {1100, 11.0f, 101.0f, 60.0f, 10.0f},
    {2000, 20.0f, 110.0f, 150.0f, 100.0f},
};

struct Ask {
  const char* name;
  uint32_t T;
  TrackPlaceKind kind;
  float latitude = 0, longitude = 0, altitude = 0, speed = 0;  // kMatched only
};

void ExpectPlace(const Ask& ask, const TrackPlace& place) {
  SCOPED_TRACE(ask.name);
  EXPECT_EQ(place.kind, ask.kind);
  if (ask.kind != TrackPlaceKind::kMatched) return;
  EXPECT_FLOAT_EQ(place.latitude, ask.latitude);
  EXPECT_FLOAT_EQ(place.longitude, ask.longitude);
  EXPECT_FLOAT_EQ(place.altitude, ask.altitude);
  EXPECT_FLOAT_EQ(place.speed, ask.speed);
}

TEST(TrackWalk, PlacesPhotosAskedInTimeOrder) {
  // One walk: each row is asked after the ones above it.
  const Ask asks[] = {
      {"before the first point", 999, TrackPlaceKind::kBeforeTrack},
      {"on the first point", 1000, TrackPlaceKind::kMatched, 10.0f, 100.0f, 50.0f, 0.0f},
      {"half way to the second", 1050, TrackPlaceKind::kMatched, 10.5f, 100.5f, 55.0f, 5.0f},
      {"on the second point: the first pair ends there", 1100, TrackPlaceKind::kMatched, 11.0f,
       101.0f, 60.0f, 10.0f},
      {"400 s after one point, 500 s before the next", 1500, TrackPlaceKind::kTooFarFromTrack},
      {"300 s before the last point", 1700, TrackPlaceKind::kMatched, 17.0f, 107.0f, 120.0f,
       70.0f},
      {"650 s after, 250 s before", 1750, TrackPlaceKind::kMatched, 17.5f, 107.5f, 125.0f, 75.0f},
      {"on the last point", 2000, TrackPlaceKind::kMatched, 20.0f, 110.0f, 150.0f, 100.0f},
      {"after the last point", 2001, TrackPlaceKind::kAfterTrack},
  };
  TrackWalk walk(kTrack);
  for (const Ask& ask : asks) ExpectPlace(ask, walk.Place(ask.T));
}

TEST(TrackWalk, TheCursorNeverGoesBack) {
  TrackWalk walk(kTrack);
  ExpectPlace({"late photo first", 1750, TrackPlaceKind::kMatched, 17.5f, 107.5f, 125.0f, 75.0f},
              walk.Place(1750));
  // Enclosed by the first pair, which lies behind the cursor now: the cursor runs to the end.
  ExpectPlace({"earlier photo after it", 1050, TrackPlaceKind::kNotEnclosed}, walk.Place(1050));
  ExpectPlace({"and every photo after that", 1800, TrackPlaceKind::kNotEnclosed},
              walk.Place(1800));
  // The ends of the track are judged before the cursor.
  ExpectPlace({"still before the track", 5, TrackPlaceKind::kBeforeTrack}, walk.Place(5));
  ExpectPlace({"still after the track", 2001, TrackPlaceKind::kAfterTrack}, walk.Place(2001));
}

TEST(InterpolateLongitude, TheShortWayRoundAcrossThe180Meridian) {
  const struct {
    const char* name;
    double x0, x1, f, expected;
  } cases[] = {
      {"east, within one hemisphere", 100.0, 110.0, 0.25, 102.5},
      {"west across 0", 10.0, -10.0, 0.75, -5.0},
      {"ends are the points themselves", 179.5, -179.5, 0.0, 179.5},
      {"ends are the points themselves (last)", 179.5, -179.5, 1.0, -179.5},
      {"east across 180: a quarter of the way", 179.0, -179.0, 0.25, 179.5},
      {"east across 180: half way lands on it", 179.0, -179.0, 0.5, 180.0},
      {"east across 180: three quarters", 179.0, -179.0, 0.75, -179.5},
      {"west across 180", -179.0, 179.0, 0.25, -179.5},
      {"from 180 itself", 180.0, -170.0, 0.5, -175.0},
      {"half the earth apart: the east way", -90.0, 90.0, 0.5, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(InterpolateLongitude(c.x0, c.x1, c.f), c.expected, 1e-9);
  }
}

// A TRL log across the 180° meridian (Fiji, a Pacific crossing): a photo between two of its
// points lies beside them, not on the far side of the earth.
TEST(TrackWalk, PlacesAcrossThe180Meridian) {
  const std::vector<TrackPoint> track = {
      {5000, -17.0f, 179.9f, 0.0f, 0.0f},
      {5010, -17.0f, -179.9f, 0.0f, 0.0f},
  };
  TrackWalk walk(track);
  const TrackPlace place = walk.Place(5005);
  ASSERT_EQ(place.kind, TrackPlaceKind::kMatched);
  EXPECT_NEAR(std::fabs(place.longitude), 180.0, 1e-4);
  const TrackPlace later = walk.Place(5009);
  EXPECT_NEAR(later.longitude, -179.92, 1e-4);
}

TEST(TrackWalk, TwoPointsOfOneTimeGiveTheFirstPoint) {
  const std::vector<TrackPoint> track = {
      {5000, 1.0f, 2.0f, 3.0f, 4.0f},
      {5000, 9.0f, 8.0f, 7.0f, 6.0f},
  };
  TrackWalk walk(track);
  ExpectPlace({"the shared time", 5000, TrackPlaceKind::kMatched, 1.0f, 2.0f, 3.0f, 4.0f},
              walk.Place(5000));
}

TEST(TrackWalk, ASinglePointMatchesNothingButItsEnds) {
  const std::vector<TrackPoint> track = {{5000, 1.0f, 2.0f, 3.0f, 4.0f}};
  TrackWalk walk(track);
  ExpectPlace({"before", 4999, TrackPlaceKind::kBeforeTrack}, walk.Place(4999));
  ExpectPlace({"on it: no pair encloses it", 5000, TrackPlaceKind::kNotEnclosed},
              walk.Place(5000));
  ExpectPlace({"after", 5001, TrackPlaceKind::kAfterTrack}, walk.Place(5001));
}

}  // namespace
}  // namespace viva
