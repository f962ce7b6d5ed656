// The directions a placed photo receives: GPSTrack (the direction of travel) and GPSImgDirection
// (where the camera looked, the direction of travel plus its mounting offset), as the placer sets
// them from a track of segments and from a TRL log.
#include "run/run_track.h"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run/heading.h"

namespace viva {
namespace {

constexpr double kT0 = 1715940000;  // 2024-05-17T10:00:00Z

struct Point {
  double dt;  // seconds after kT0
  double latitude;
  double longitude;
  std::optional<float> course = std::nullopt;
  std::optional<double> speed = std::nullopt;  // km/h
};

RunTrack TrackOf(const std::vector<Point>& points) {
  RunTrack run;
  for (const Point& p : points) {
    TrackFix fix;
    fix.time = kT0 + p.dt;
    fix.latitude = p.latitude;
    fix.longitude = p.longitude;
    fix.course = p.course;
    fix.speed = p.speed;
    run.track.points.push_back(fix);
  }
  run.track.segment_count = 1;
  FinishTrack(run.track);
  run.first_time = run.track.points.front().time;
  run.last_time = run.track.points.back().time;
  return run;
}

TEST(Heading, TableOfCases) {
  struct Case {
    const char* name;
    std::vector<Point> points;
    double photo_dt;  // the photo's time, seconds after kT0
    double offset;    // the camera's mounting offset
    std::optional<double> track;  // GPSTrack expected; none: neither direction
    std::optional<double> image;  // GPSImgDirection expected
  } cases[] = {
      // 111 m north in 10 seconds.
      {"straight north", {{0, 48.0, 11.5}, {10, 48.001, 11.5}}, 5, 0, 0.0, 0.0},
      // 74 m east; at 48° the great circle leaves slightly north of east.
      {"east", {{0, 48.0, 11.5}, {10, 48.0, 11.501}}, 5, 0, 89.9996, 89.9996},
      // 111 m east on the equator, over the 180th meridian: not 270, the long way round.
      {"east across the antimeridian", {{0, 0.0, 179.9995}, {10, 0.0, -179.9995}}, 5, 0, 90.0, 90.0},
      // 0.2 m in 10 seconds: a receiver standing still.
      {"standing still", {{0, 48.0, 11.5}, {10, 48.0000018, 11.5}}, 5, 0, std::nullopt, std::nullopt},
      // In from the south, out to the east: the photo between may face either way.
      {"a sharp turn between the points",
       {{-10, 47.999, 11.5}, {0, 48.0, 11.5}, {10, 48.0007, 11.5007}, {20, 48.0007, 11.5017}},
       5, 0, std::nullopt, std::nullopt},
      // A turn of 40 degrees is no sharp one: the chord's bearing.
      {"a gentle turn between the points",
       {{-10, 47.999, 11.5}, {0, 48.0, 11.5}, {10, 48.001, 11.5}, {20, 48.00177, 11.50097}},
       5, 0, 0.0, 0.0},
      // The receiver's own course wins over the chord, interpolated halfway: 205.
      {"a recorded course",
       {{0, 48.0, 11.5, 200.0f, 30.0}, {10, 48.001, 11.5, 210.0f, 30.0}}, 5, 0, 205.0, 205.0},
      // Interpolated the short way round: 350 and 10 give 0 halfway.
      {"a recorded course across north",
       {{0, 48.0, 11.5, 350.0f, 30.0}, {10, 48.001, 11.5, 10.0f, 30.0}}, 5, 0, 0.0, 0.0},
      {"a recorded course at a walker's standstill",
       {{0, 48.0, 11.5, 200.0f, 1.0}, {10, 48.001, 11.5, 210.0f, 1.0}}, 5, 0, std::nullopt, std::nullopt},
      {"recorded courses of a sharp turn",
       {{0, 48.0, 11.5, 0.0f, 30.0}, {10, 48.001, 11.5, 90.0f, 30.0}}, 5, 0, std::nullopt, std::nullopt},
      // A camera looking out of the right-hand window of a car driving north.
      {"sideways offset", {{0, 48.0, 11.5}, {10, 48.001, 11.5}}, 5, 90, 0.0, 90.0},
      {"sideways offset to the left", {{0, 48.0, 11.5}, {10, 48.001, 11.5}}, 5, -90, 0.0, 270.0},
      {"an offset past north", {{0, 48.0, 11.5, 300.0f, 30.0}, {10, 48.001, 11.5, 300.0f, 30.0}}, 5, 90,
       300.0, 30.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunTrack track = TrackOf(c.points);
    TrackUse use;
    use.heading = true;
    use.heading_offset = c.offset;
    const int layout = 0;
    PhotoPlacer placer(track, 300, layout, use);
    GpsFix fix;
    int record_size = 0;
    ASSERT_EQ(placer.Place(static_cast<int64_t>(kT0 + c.photo_dt), fix, record_size),
              TrackPlaceKind::kMatched);
    ASSERT_EQ(fix.FixTrack.has_value(), c.track.has_value());
    ASSERT_EQ(fix.FixImgDirection.has_value(), c.image.has_value());
    if (c.track) {
      EXPECT_NEAR(*fix.FixTrack, *c.track, 1e-4);
    }
    if (c.image) {
      EXPECT_NEAR(*fix.FixImgDirection, *c.image, 1e-4);
    }
  }
}

// Without the option no photo receives a direction, whatever the track records.
TEST(Heading, NoneUnlessAskedFor) {
  const RunTrack track = TrackOf({{0, 48.0, 11.5, 200.0f, 30.0}, {10, 48.001, 11.5, 210.0f, 30.0}});
  const int layout = 0;
  PhotoPlacer placer(track, 300, layout);
  GpsFix fix;
  fix.FixTrack = 1;  // left by a photo before: cleared
  int record_size = 0;
  ASSERT_EQ(placer.Place(static_cast<int64_t>(kT0 + 5), fix, record_size), TrackPlaceKind::kMatched);
  EXPECT_FALSE(fix.FixTrack.has_value());
  EXPECT_FALSE(fix.FixImgDirection.has_value());
}

// A TRL log records no course: the direction comes from its points, its speeds where the layout
// has them (TRL20); a standing TRL20 receiver gives none.
TEST(Heading, FromTheRecordsOfATrlLog) {
  RunTrack run;
  run.plain_trl = true;
  const auto t = static_cast<int64_t>(kT0);
  run.points = {{t, 48.0f, 11.5f, 500, 40}, {t + 10, 48.0f, 11.501f, 500, 40}, {t + 20, 48.0f, 11.502f, 500, 0},
                {t + 30, 48.0f, 11.503f, 500, 0}};
  run.first_time = static_cast<double>(t);
  run.last_time = static_cast<double>(t + 30);
  TrackUse use;
  use.heading = true;
  const int layout = kTrl20;
  PhotoPlacer placer(run, 300, layout, use);
  GpsFix fix;
  int record_size = 0;
  ASSERT_EQ(placer.Place(t + 5, fix, record_size), TrackPlaceKind::kMatched);
  ASSERT_TRUE(fix.FixTrack.has_value());
  EXPECT_NEAR(*fix.FixTrack, 90.0, 0.01);
  ASSERT_EQ(placer.Place(t + 25, fix, record_size), TrackPlaceKind::kMatched);
  EXPECT_FALSE(fix.FixTrack.has_value()) << "the log's speed says it stood";
}

}  // namespace
}  // namespace viva
