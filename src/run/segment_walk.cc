#include "run/segment_walk.h"

#include <algorithm>

#include "run/heading.h"

namespace viva {

namespace {

TravelPoint TravelPointOf(const TrackFix& fix) {
  TravelPoint point;
  point.time = fix.time;
  point.latitude = fix.latitude;
  point.longitude = fix.longitude;
  if (fix.course) point.course = *fix.course;
  point.speed = fix.speed;
  return point;
}

}  // namespace

SegmentWalk::SegmentWalk(const LoadedTrack& track, double max_gap_seconds,
                         double extrapolate_seconds)
    : track_(track), max_gap_(max_gap_seconds), extrapolate_(extrapolate_seconds) {
  first_time_ = track.points[track.segments.front().begin].time;
  last_time_ = first_time_;
  for (const TrackSegment& segment : track.segments) {
    last_time_ = std::max(last_time_, track.points[segment.end - 1].time);
  }
}

SegmentPlace SegmentWalk::Place(double T) {
  SegmentPlace place;
  if (T < first_time_ - extrapolate_) {
    place.kind = TrackPlaceKind::kBeforeTrack;
    return place;
  }
  if (T > last_time_ + extrapolate_) {
    place.kind = TrackPlaceKind::kAfterTrack;
    return place;
  }
  const std::vector<TrackFix>& points = track_.points;
  const std::vector<TrackSegment>& segments = track_.segments;
  while (next_segment_ < segments.size() &&
         points[segments[next_segment_].begin].time <= T + extrapolate_) {
    active_.push_back(Active{next_segment_, segments[next_segment_].begin});
    ++next_segment_;
  }
  active_.erase(std::remove_if(active_.begin(), active_.end(),
                               [&](const Active& a) {
                                 return points[segments[a.segment].end - 1].time < T - extrapolate_;
                               }),
                active_.end());

  // The best place so far: the pair of points (one point twice beyond a segment's end), the
  // point before and after them in their segment, and its distance in time.
  bool enclosed = false;
  const TrackFix* best0 = nullptr;
  const TrackFix* best1 = nullptr;
  const TrackFix* best_before = nullptr;
  const TrackFix* best_after = nullptr;
  bool best_extrapolated = false;
  double best_distance = 0;
  const auto consider = [&](const TrackFix& p0, const TrackFix& p1, const TrackFix* before,
                            const TrackFix* after, double distance, bool extrapolated) {
    if (best0 != nullptr && distance >= best_distance) return;
    best0 = &p0;
    best1 = &p1;
    best_before = before;
    best_after = after;
    best_distance = distance;
    best_extrapolated = extrapolated;
  };
  for (Active& active : active_) {
    const size_t begin = segments[active.segment].begin;
    const size_t end = segments[active.segment].end;
    if (T < points[begin].time) {
      consider(points[begin], points[begin], nullptr, nullptr, points[begin].time - T, true);
      continue;
    }
    if (T > points[end - 1].time) {
      consider(points[end - 1], points[end - 1], nullptr, nullptr, T - points[end - 1].time, true);
      continue;
    }
    while (active.cursor + 1 < end && points[active.cursor + 1].time < T) ++active.cursor;
    const TrackFix& p0 = points[active.cursor];
    // A segment whose last point is the photo's time, or a one-point segment of that time.
    const bool last = active.cursor + 1 >= end;
    const TrackFix& p1 = last ? p0 : points[active.cursor + 1];
    if (!(p0.time <= T && T <= p1.time)) continue;
    enclosed = true;
    const double distance = std::min(T - p0.time, p1.time - T);
    if (distance > max_gap_) continue;
    const TrackFix* before = active.cursor > begin ? &points[active.cursor - 1] : nullptr;
    const TrackFix* after = active.cursor + 2 < end ? &points[active.cursor + 2] : nullptr;
    consider(p0, p1, before, last ? nullptr : after, distance, false);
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
  place.extrapolated = best_extrapolated;
  place.latitude = between(best0->latitude, best1->latitude);
  place.longitude = InterpolateLongitude(best0->longitude, best1->longitude, f);
  if (best0->altitude && best1->altitude) place.altitude = between(*best0->altitude, *best1->altitude);
  if (best0->speed && best1->speed) place.speed = between(*best0->speed, *best1->speed);
  const TravelPoint p0 = TravelPointOf(*best0);
  const TravelPoint p1 = TravelPointOf(*best1);
  const TravelPoint before = best_before ? TravelPointOf(*best_before) : TravelPoint{};
  const TravelPoint after = best_after ? TravelPointOf(*best_after) : TravelPoint{};
  place.course = TravelDirection(best_before ? &before : nullptr, p0, p1,
                                 best_after ? &after : nullptr, f);
  return place;
}

}  // namespace viva
