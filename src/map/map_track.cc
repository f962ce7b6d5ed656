/*
 * Collects track segments, then answers questions of time and drawing from them. AddSegment
 * filters points and numbers the segments, and Finish must follow the last of them, because the
 * searches by time and the lines read the ordered segments it leaves. Lines fills a cache from a
 * const method, so concurrent calls on one object need outside locking.
 */
#include "map/map_track.h"

#include <algorithm>
#include <cmath>
#include <numeric>


namespace viva {

namespace {

// Neighbouring pieces share a point, so each piece moves the line on by one point less than this.
constexpr size_t kLinePiecePoints = 256;

// The limits themselves pass, so 180 and -180 degrees are both kept.
bool Drawable(const TrackPoint& point) {
  return std::isfinite(point.latitude) && std::isfinite(point.longitude) &&
         std::fabs(point.latitude) <= 90 && std::fabs(point.longitude) <= 180;
}

}  // namespace

// Points that are not drawable are left out of matching too, not only of the drawing. The number
// rises only when a point was kept, so segments stay numbered without gaps: of three calls whose
// second keeps nothing, the others get 0 and 1.
void MapTrack::AddSegment(const std::vector<TrackPoint>& points) {
  bool added = false;
  for (const TrackPoint& point : points) {
    if (!Drawable(point)) continue;
    TrackFix fix;
    fix.time = static_cast<double>(point.time);
    fix.latitude = point.latitude;
    fix.longitude = point.longitude;
    fix.altitude = point.altitude;
    fix.speed = point.speed;
    fix.segment = next_segment_;
    track_.points.push_back(fix);
    box_.Extend(ToWorld(LatLon{fix.latitude, fix.longitude}));
    added = true;
  }
  if (added) ++next_segment_;
}

// The count must be set before FinishTrack is called; the zoom of -1 makes the next Lines call
// rebuild.
void MapTrack::Finish() {
  track_.segment_count = next_segment_;
  FinishTrack(track_);
  lines_zoom_ = -1;
}

// Binary search in each segment, which needs its points in time order; only the points on either
// side of `utc` can be nearest. For points at 100 and 160, a time of 150 gives min(10, 50) = 10.
std::optional<double> MapTrack::NearestSeconds(double utc) const {
  std::optional<double> nearest;
  for (const TrackSegment& segment : track_.segments) {
    const auto begin = track_.points.begin() + static_cast<std::ptrdiff_t>(segment.begin);
    const auto end = track_.points.begin() + static_cast<std::ptrdiff_t>(segment.end);
    const auto after = std::lower_bound(begin, end, utc, [](const TrackFix& fix, double t) { return fix.time < t; });
    if (after != end) nearest = std::min(nearest.value_or(INFINITY), after->time - utc);
    if (after != begin) nearest = std::min(nearest.value_or(INFINITY), utc - std::prev(after)->time);
  }
  return nearest;
}

std::vector<SegmentPlace> MapTrack::Place(const std::vector<double>& times, double max_gap_seconds) const {
  std::vector<SegmentPlace> places(times.size());
  if (track_.points.empty()) return places;  // kNotEnclosed each
  // The walk takes the photos in time order, as the run hands them over.
  std::vector<size_t> order(times.size());
  // Sorts indexes rather than times, so that each place returns to its caller's slot: times 300,
  // 100, 200 are walked in the order 1, 2, 0.
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return times[a] < times[b]; });
  SegmentWalk walk(track_, max_gap_seconds);
  // Once one photo lies after the track, so does every later one in time order, and the walk is
  // not asked again.
  bool after_track = false;
  for (const size_t i : order) {
    if (after_track) {
      places[i].kind = TrackPlaceKind::kAfterTrack;
      continue;
    }
    places[i] = walk.Place(times[i]);
    after_track = places[i].kind == TrackPlaceKind::kAfterTrack;
  }
  return places;
}

// The reference is to the cache, whose contents the next call with another zoom replaces.
const std::vector<MapLine>& MapTrack::Lines(int zoom) const {
  if (zoom == lines_zoom_) return lines_;
  lines_.clear();
  lines_zoom_ = zoom;
  // Half a pixel in world units: 0.5 / 256, about 0.00195, at zoom 0.
  const double least = 0.5 / (kTilePixels * std::ldexp(1.0, zoom));
  for (const TrackSegment& segment : track_.segments) {
    std::vector<WorldPoint> kept;
    double shift = 0;  // whole worlds added since the line crossed the 180th meridian
    for (size_t i = segment.begin; i < segment.end; ++i) {
      WorldPoint point = ToWorld(LatLon{track_.points[i].latitude, track_.points[i].longitude});
      point.x += shift;
      if (!kept.empty()) {
        // Half the world or more between two points: the short way round is across the meridian.
        while (point.x - kept.back().x > 0.5) {
          point.x -= 1;
          shift -= 1;
        }
        // From 179° to -179°, x goes from 0.9972 to 0.0028; adding 1 gives 1.0028, and shift
        // carries that to the segment's remaining points.
        while (kept.back().x - point.x > 0.5) {
          point.x += 1;
          shift += 1;
        }
        // The last point is kept however close it lies, so that the line ends where the segment
        // does.
        const bool last = i + 1 == segment.end;
        if (!last && std::fabs(point.x - kept.back().x) < least &&
            std::fabs(point.y - kept.back().y) < least)
          continue;
      }
      kept.push_back(point);
    }
    if (kept.size() == 1) kept.push_back(kept.back());  // a segment of one point shows as a dot
    // Stepping by 255 repeats the joint point, which leaves no gap between pieces: 300 points give
    // 0 to 255 and 255 to 299.
    for (size_t begin = 0; begin + 1 < kept.size(); begin += kLinePiecePoints - 1) {
      MapLine piece;
      const size_t end = std::min(kept.size(), begin + kLinePiecePoints);
      piece.points.assign(kept.begin() + static_cast<std::ptrdiff_t>(begin),
                          kept.begin() + static_cast<std::ptrdiff_t>(end));
      for (const WorldPoint& point : piece.points) piece.box.Extend(point);
      lines_.push_back(std::move(piece));
    }
  }
  return lines_;
}

}  // namespace viva
