// Matching photos to the track: one cursor over the track points that only moves forward, so that
// placing m photos, asked in time order, on n points costs about m + n steps, never m × n.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "track/track_log.h"

namespace viva {

// Where a photo's UTC time lies on the track.
enum class TrackPlaceKind {
  kBeforeTrack,      // before the first point
  kAfterTrack,       // after the last point; so is every photo asked later
  kNotEnclosed,      // no pair of points from the cursor on encloses it (a track out of order)
  kTooFarFromTrack,  // enclosed, but farther than the match window (300 s) from both points
  kMatched,          // enclosed, and within the match window of one of the two points
};

struct TrackPlace {
  TrackPlaceKind kind = TrackPlaceKind::kNotEnclosed;
  // kMatched only: the values interpolated between the two enclosing points, each as
  // (X1 - X0) * f + X0 in double precision from the single values, f being the photo's share of
  // the time between them (0 when both points have one time).
  float latitude = 0;
  float longitude = 0;
  float altitude = 0;
  float speed = 0;
  size_t pair = 0;  // kMatched only: the index of the first of the two enclosing points
};

// The longitude a fraction f of the way from x0 to x1 (degrees, east positive), the short way
// round: two points more than half the earth apart in longitude lie either side of the 180°
// meridian, and a place between them lies across it, not on the far side of the earth. In
// -180..180.
double InterpolateLongitude(double x0, double x1, double f);

class TrackWalk {
 public:
  // REQUIRES: `points` is not empty and outlives the walk. A photo is matched when it lies within
  // match_window_seconds of one of its two enclosing points.
  explicit TrackWalk(const std::vector<TrackPoint>& points, uint32_t match_window_seconds = 300)
      : points_(points), match_window_(match_window_seconds) {}

  // The place of a photo taken at T (UTC seconds, negative before 1970). Photos are asked in time order: the cursor stays
  // on the pair that enclosed the last photo and only moves forward from there, so a photo earlier
  // than the one before is looked for only from that pair on. A photo is enclosed by the first pair
  // (from the cursor) with time[k] <= T <= time[k + 1].
  TrackPlace Place(int64_t T);

 private:
  const std::vector<TrackPoint>& points_;
  uint32_t match_window_;
  size_t k_ = 0;
};

}  // namespace viva
