#include "run/segment_walk.h"

#include <algorithm>

namespace viva {

SegmentWalk::SegmentWalk(const LoadedTrack& track, double max_gap_seconds)
    : track_(track), max_gap_(max_gap_seconds) {
  first_time_ = track.points[track.segments.front().begin].time;
  last_time_ = first_time_;
  for (const TrackSegment& segment : track.segments) {
    last_time_ = std::max(last_time_, track.points[segment.end - 1].time);
  }
}

SegmentPlace SegmentWalk::Place(double T) {
  SegmentPlace place;
  if (T < first_time_) {
    place.kind = TrackPlaceKind::kBeforeTrack;
    return place;
  }
  if (T > last_time_) {
    place.kind = TrackPlaceKind::kAfterTrack;
    return place;
  }
  const std::vector<TrackFix>& points = track_.points;
  const std::vector<TrackSegment>& segments = track_.segments;
  while (next_segment_ < segments.size() && points[segments[next_segment_].begin].time <= T) {
    active_.push_back(Active{next_segment_, segments[next_segment_].begin});
    ++next_segment_;
  }
  active_.erase(std::remove_if(active_.begin(), active_.end(),
                               [&](const Active& a) { return points[segments[a.segment].end - 1].time < T; }),
                active_.end());

  bool enclosed = false;
  const TrackFix* best0 = nullptr;
  const TrackFix* best1 = nullptr;
  double best_distance = 0;
  for (Active& active : active_) {
    const size_t end = segments[active.segment].end;
    while (active.cursor + 1 < end && points[active.cursor + 1].time < T) ++active.cursor;
    const TrackFix& p0 = points[active.cursor];
    // A segment whose last point is the photo's time, or a one-point segment of that time.
    const TrackFix& p1 = active.cursor + 1 < end ? points[active.cursor + 1] : p0;
    if (!(p0.time <= T && T <= p1.time)) continue;
    enclosed = true;
    const double distance = std::min(T - p0.time, p1.time - T);
    if (distance > max_gap_) continue;
    if (best0 == nullptr || distance < best_distance) {
      best0 = &p0;
      best1 = &p1;
      best_distance = distance;
    }
  }
  if (best0 == nullptr) {
    place.kind = enclosed ? TrackPlaceKind::kTooFarFromTrack : TrackPlaceKind::kNotEnclosed;
    return place;
  }
  const double span = best1->time - best0->time;
  // Two points of one time enclose only a photo of that very time: it takes the first point.
  const double f = span > 0 ? (T - best0->time) / span : 0.0;
  const auto between = [f](double x0, double x1) { return (x1 - x0) * f + x0; };
  place.kind = TrackPlaceKind::kMatched;
  place.latitude = between(best0->latitude, best1->latitude);
  place.longitude = InterpolateLongitude(best0->longitude, best1->longitude, f);
  if (best0->altitude && best1->altitude) place.altitude = between(*best0->altitude, *best1->altitude);
  if (best0->speed && best1->speed) place.speed = between(*best0->speed, *best1->speed);
  return place;
}

}  // namespace viva
