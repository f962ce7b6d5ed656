#include "run/segment_walk.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace viva {
namespace {

TrackFix Fix(double time, double latitude, double longitude, uint32_t segment,
             std::optional<double> altitude = std::nullopt, std::optional<double> speed = std::nullopt) {
  TrackFix fix;
  fix.time = time;
  fix.latitude = latitude;
  fix.longitude = longitude;
  fix.altitude = altitude;
  fix.speed = speed;
  fix.segment = segment;
  return fix;
}

// Segment 0: 1000..1100..2000; segment 1: 2500..2600 (a break of 500 s after segment 0);
// segment 2 overlaps segment 1 in time: 2550..2560; segment 3: one point at 3000.
LoadedTrack Track() {
  LoadedTrack track;
  track.points = {
      Fix(1000, 10.0, 100.0, 0, 50.0, 0.0),
      Fix(1100.5, 11.0, 101.0, 0, 60.0, 10.0),
      Fix(2000, 20.0, 110.0, 0, std::nullopt, 100.0),
      Fix(2600, 31.0, -71.0, 1),
      Fix(2500, 30.0, -70.0, 1),
      Fix(2550, 40.0, 40.0, 2),
      Fix(2560, 41.0, 41.0, 2),
      Fix(3000, 50.0, 50.0, 3),
  };
  // Set by hand, since the points carry just their segment numbers; it must be one more than the
  // highest number used above.
  track.segment_count = 4;
  FinishTrack(track);
  return track;
}

// One photo time and the place expected for it. NAN marks a missing value because 0.0 is a real
// speed in this table.
struct Ask {
  const char* name;
  double T;
  TrackPlaceKind kind;
  double latitude = 0, longitude = 0;
  double altitude = NAN, speed = NAN;  // NAN: none
};

// The place a walk gave, against the one asked for.
void ExpectPlace(const SegmentPlace& place, const Ask& ask) {
  EXPECT_EQ(place.kind, ask.kind);
  if (ask.kind != TrackPlaceKind::kMatched) return;
  EXPECT_NEAR(place.latitude, ask.latitude, 1e-12);
  EXPECT_NEAR(place.longitude, ask.longitude, 1e-12);
  EXPECT_EQ(place.altitude.has_value(), !std::isnan(ask.altitude));
  if (place.altitude) {
    EXPECT_NEAR(*place.altitude, ask.altitude, 1e-12);
  }
  EXPECT_EQ(place.speed.has_value(), !std::isnan(ask.speed));
  if (place.speed) {
    EXPECT_NEAR(*place.speed, ask.speed, 1e-12);
  }
}

TEST(SegmentWalk, PhotosInTimeOrder) {
  const LoadedTrack track = Track();
  SegmentWalk walk(track, 300);
  const Ask asks[] = {
      {"before", 999, TrackPlaceKind::kBeforeTrack},
      {"first point", 1000, TrackPlaceKind::kMatched, 10.0, 100.0, 50.0, 0.0},
      // A quarter of the way from 1000 to 1100.5 is 1025.125.
      {"interpolated", 1025.125, TrackPlaceKind::kMatched, 10.25, 100.25, 52.5, 2.5},
      // 1400 lies 299.5 s after 1100.5: matched; the second point has no altitude.
      {"within the gap", 1400, TrackPlaceKind::kMatched, 11.0 + 9.0 * 299.5 / 899.5, 101.0 + 9.0 * 299.5 / 899.5,
       NAN, 10.0 + 90.0 * 299.5 / 899.5},
      {"too far", 1401, TrackPlaceKind::kTooFarFromTrack},
      {"last point of the segment", 2000, TrackPlaceKind::kMatched, 20.0, 110.0, NAN, 100.0},
      {"the break between segments", 2001, TrackPlaceKind::kNotEnclosed},
      {"second segment, sorted", 2525, TrackPlaceKind::kMatched, 30.25, -70.25},
      // Segment 1 encloses 2555 between 2500 and 2600 (55 s from the nearer point), segment 2
      // between 2550 and 2560 (5 s): the nearer point wins.
      {"overlap, nearer segment", 2555, TrackPlaceKind::kMatched, 40.5, 40.5},
      {"overlap over, first segment again", 2570, TrackPlaceKind::kMatched, 30.7, -70.7},
      {"one-point segment, exact", 3000, TrackPlaceKind::kMatched, 50.0, 50.0},
      {"after", 3000.5, TrackPlaceKind::kAfterTrack},
  };
  for (const Ask& ask : asks) {
    SCOPED_TRACE(ask.name);
    ExpectPlace(walk.Place(ask.T), ask);
  }
}

// A track across the 180° meridian: a photo between two points lies beside them, not at 0°.
TEST(SegmentWalk, PlacesAcrossThe180Meridian) {
  LoadedTrack track;
  track.points = {Fix(100, -17.0, 179.99, 0), Fix(102, -17.2, -179.99, 0)};
  track.segment_count = 1;
  FinishTrack(track);
  SegmentWalk walk(track, 300);
  // 101.5 is three quarters of the way, so the longitude is 179.99 + 0.75 * 0.02 = 180.005,
  // wrapped to -179.995. Interpolating the raw numbers would land near -90.
  const SegmentPlace place = walk.Place(101.5);
  ASSERT_EQ(place.kind, TrackPlaceKind::kMatched);
  EXPECT_NEAR(place.latitude, -17.15, 1e-12);
  EXPECT_NEAR(place.longitude, -179.995, 1e-9);
}

TEST(SegmentWalk, GapIsConfigurable) {
  const LoadedTrack track = Track();
  SegmentWalk narrow(track, 10);
  // 1011 is 11 s after 1000 and 89.5 s before 1100.5, so even the nearer point is beyond the limit
  // of 10.
  EXPECT_EQ(narrow.Place(1011).kind, TrackPlaceKind::kTooFarFromTrack);
  SegmentWalk wide(track, 1000);
  // 1800 lies 699.5 s after 1100.5 and 200 s before 2000.
  EXPECT_EQ(wide.Place(1800).kind, TrackPlaceKind::kMatched);
  // 2200 is 200 s and 300 s from its neighbours, well within 1000, but they belong to different
  // segments and a wider limit does not bridge a break.
  EXPECT_EQ(wide.Place(2200).kind, TrackPlaceKind::kNotEnclosed);
}

TEST(SegmentWalk, OnePointSegmentBetweenPhotos) {
  LoadedTrack track;
  // Segments 0 and 1 have a single point, so there is no pair to interpolate and they can match at
  // their exact time alone. The walk must still pass through them to reach the pair in segment 2.
  track.points = {Fix(100, 1, 1, 0), Fix(200, 2, 2, 1), Fix(300, 3, 3, 2), Fix(400, 4, 4, 2)};
  track.segment_count = 3;
  FinishTrack(track);
  SegmentWalk walk(track, 300);
  EXPECT_EQ(walk.Place(150).kind, TrackPlaceKind::kNotEnclosed);
  EXPECT_EQ(walk.Place(200).kind, TrackPlaceKind::kMatched);
  EXPECT_EQ(walk.Place(250).kind, TrackPlaceKind::kNotEnclosed);
  EXPECT_EQ(walk.Place(350).kind, TrackPlaceKind::kMatched);
}

// With an extrapolation of 60 seconds, a photo up to 60 s before a segment's first point or after
// its last is placed at that point; a photo in a break longer than two extrapolations stays out,
// and one enclosed within the gap keeps its interpolated place.
TEST(SegmentWalk, ExtrapolatesBeyondTheSegmentsEnds) {
  const LoadedTrack track = Track();
  SegmentWalk walk(track, 300, 60);
  const Ask asks[] = {
      {"before by more", 939, TrackPlaceKind::kBeforeTrack},
      {"before the first point by 60 s", 940, TrackPlaceKind::kMatched, 10.0, 100.0, 50.0, 0.0},
      {"on the first point", 1000, TrackPlaceKind::kMatched, 10.0, 100.0, 50.0, 0.0},
      {"after segment 0 by 60 s", 2060, TrackPlaceKind::kMatched, 20.0, 110.0, NAN, 100.0},
      {"in the break, farther from both", 2200, TrackPlaceKind::kNotEnclosed},
      {"before segment 1 by 50 s", 2450, TrackPlaceKind::kMatched, 30.0, -70.0},
      {"after the last point by 60 s", 3060, TrackPlaceKind::kMatched, 50.0, 50.0},
      {"after by more", 3060.5, TrackPlaceKind::kAfterTrack},
  };
  for (const Ask& ask : asks) {
    SCOPED_TRACE(ask.name);
    const SegmentPlace place = walk.Place(ask.T);
    ExpectPlace(place, ask);
    if (ask.kind == TrackPlaceKind::kMatched) {
      EXPECT_EQ(place.extrapolated, ask.T < 1000 || (ask.T > 2000 && ask.T < 2500) || ask.T > 3000);
    }
  }
  // Without it, the same photos lie off the track.
  SegmentWalk exact(track, 300);
  EXPECT_EQ(exact.Place(940).kind, TrackPlaceKind::kBeforeTrack);
  EXPECT_EQ(exact.Place(2060).kind, TrackPlaceKind::kNotEnclosed);
  EXPECT_EQ(exact.Place(3060).kind, TrackPlaceKind::kAfterTrack);
}

}  // namespace
}  // namespace viva
