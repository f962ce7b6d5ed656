#include "run/track_walk.h"

namespace viva {

namespace {

// (X1 - X0) * f + X0 in double precision from the single values, stored as a single.
float Interpolate(float x0, float x1, float f) {
  return static_cast<float>((static_cast<double>(x1) - static_cast<double>(x0)) *
                                static_cast<double>(f) +
                            static_cast<double>(x0));
}

}  // namespace

double InterpolateLongitude(double x0, double x1, double f) {
  double d = x1 - x0;
  if (d > 180) {
    d -= 360;
  } else if (d < -180) {
    d += 360;
  }
  double x = d * f + x0;
  if (x > 180) {
    x -= 360;
  } else if (x < -180) {
    x += 360;
  }
  return x;
}

TrackPlace TrackWalk::Place(int64_t T) {
  TrackPlace place;
  const size_t last = points_.size() - 1;
  if (points_[0].time > T) {
    place.kind = TrackPlaceKind::kBeforeTrack;
    return place;
  }
  if (points_[last].time < T) {
    place.kind = TrackPlaceKind::kAfterTrack;
    return place;
  }
  bool enclosed = false;
  while (k_ < last) {
    if (points_[k_].time <= T && T <= points_[k_ + 1].time) {
      enclosed = true;
      break;
    }
    ++k_;
  }
  if (!enclosed) {
    place.kind = TrackPlaceKind::kNotEnclosed;
    return place;
  }
  const TrackPoint& p0 = points_[k_];
  const TrackPoint& p1 = points_[k_ + 1];
  const int64_t d1 = T - p0.time;
  const int64_t d2 = p1.time - T;
  if (d1 > match_window_ && d2 > match_window_) {
    place.kind = TrackPlaceKind::kTooFarFromTrack;
    return place;
  }
  const int64_t span = p1.time - p0.time;
  // Two points of one time enclose only a photo of that very time: it takes the first point.
  const float f =
      span == 0 ? 0.0f : static_cast<float>(static_cast<double>(d1) / static_cast<double>(span));
  place.kind = TrackPlaceKind::kMatched;
  place.pair = k_;
  place.latitude = Interpolate(p0.latitude, p1.latitude, f);
  place.longitude = static_cast<float>(InterpolateLongitude(p0.longitude, p1.longitude, f));
  place.altitude = Interpolate(p0.altitude, p1.altitude, f);
  place.speed = Interpolate(p0.speed, p1.speed, f);
  return place;
}

}  // namespace viva
