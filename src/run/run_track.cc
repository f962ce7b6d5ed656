/*
 * Loads a run's track and finds where on it a photo taken at a given time belongs. The track takes
 * one of two forms, told apart by plain_trl: a single TRL log kept as a list of points, or
 * segments loaded from one or more files. LoadRunTrack chooses the form and notes the first and
 * last times; Times and PhotoPlacer follow that choice. Place then fills the caller's GpsFix from
 * the matching walk, and SetDirections adds the directions where the run wants them.
 */
#include "run/run_track.h"

#include <algorithm>
#include <functional>

#include "run/heading.h"
#include "track/track_geometry.h"

namespace viva {

PointTimes RunTrack::Times() const {
  if (plain_trl) return TimesOf(points);
  // The returned function reads this object's segments when it is called, so the RunTrack must
  // outlive it and stay where it is.
  return [this](const std::function<bool(double)>& visit) {
    for (const TrackSegment& segment : track.segments) {
      // A break goes before each segment, the first included, so that the end of one and the start
      // of the next are not taken as a pair.
      if (!visit(kSegmentBreak)) return false;
      for (size_t i = segment.begin; i < segment.end; ++i) {
        if (!visit(track.points[i].time)) return false;
      }
    }
    return true;
  };
}

RunTrack LoadRunTrack(const std::filesystem::path& TrackPath, TrackFileFormat TrackFormat,
                      int TrackRecordSize, const std::vector<std::filesystem::path>& more,
                      RunUi* ui, const TrackUse& use) {
  RunTrack run_track;
  run_track.plain_trl = TrackFormat == TrackFileFormat::kTrl && more.empty();
  if (run_track.plain_trl) {
    run_track.points = LoadTrackLog(TrackPath, TrackRecordSize);
    if (ui) ui->TrackLoaded(TrackPath, 0, run_track.points);
    if (!run_track.points.empty()) {
      run_track.first_time = static_cast<double>(run_track.points.front().time);
      run_track.last_time = static_cast<double>(run_track.points.back().time);
    }
    return run_track;
  }
  std::vector<std::filesystem::path> paths = {TrackPath};
  paths.insert(paths.end(), more.begin(), more.end());
  TrackLoadOptions options;
  if (TrackFormat == TrackFileFormat::kTrl) options.trl_record_size = TrackRecordSize;
  options.max_hdop = use.max_hdop;
  options.min_satellites = use.min_satellites;
  LoadedTrack& track = run_track.track;
  track = LoadTrackFiles(paths, options);
  // The user sees each segment as a line of its own: the break between two is not bridged.
  if (ui && ui->WantsTrackPoints()) {
    std::vector<size_t> told(paths.size(), 0);  // segments told of each file
    for (const TrackSegment& segment : track.segments) {
      const size_t file = std::min(FileOfSegment(track, segment), paths.size() - 1);
      // The index counts within each file: two segments of the first file and one of the second
      // are told as 0, 1 and 0.
      ui->TrackLoaded(paths[file], told[file]++, SegmentTrackPoints(track, segment));
    }
  }
  run_track.first_time = track.points[track.segments.front().begin].time;
  run_track.last_time = run_track.first_time;
  // Segments of several files need not follow one another in time, so the limits are taken over
  // all of them.
  for (const TrackSegment& segment : track.segments) {
    run_track.first_time = std::min(run_track.first_time, track.points[segment.begin].time);
    run_track.last_time = std::max(run_track.last_time, track.points[segment.end - 1].time);
  }
  return run_track;
}

PhotoPlacer::PhotoPlacer(const RunTrack& track, uint32_t max_gap_seconds,
                         const int& TrackRecordSize, const TrackUse& use)
    : track_(track), TrackRecordSize_(TrackRecordSize), use_(use) {
  // Exactly one of the two walks is created, and Place picks its branch by which one exists. Only
  // the segment walk receives the extrapolation limit; for a plain log Place applies it itself.
  if (track.plain_trl) {
    trl_walk_.emplace(track.points, max_gap_seconds);
  } else {
    segment_walk_.emplace(track.track, static_cast<double>(max_gap_seconds),
                          static_cast<double>(use.extrapolate_seconds));
  }
}

void PhotoPlacer::SetDirections(std::optional<double> course, GpsFix& fix) const {
  // Cleared first, so that a GpsFix used again for another photo does not carry an earlier
  // direction.
  fix.FixTrack.reset();
  fix.FixImgDirection.reset();
  if (!use_.heading || !course) return;
  fix.FixTrack = NormalizedDirection(*course);
  // A course of 350 with an offset of 20 gives 370, normalized to 10.
  fix.FixImgDirection = NormalizedDirection(*course + use_.heading_offset);
}

// Sets fix and record_size only when the photo is matched, so the returned kind must be looked at
// before they are used.
TrackPlaceKind PhotoPlacer::Place(int64_t T, GpsFix& fix, int& record_size) {
  if (trl_walk_) {
    const std::vector<TrackPoint>& points = track_.points;
    TrackPlace place = trl_walk_->Place(T);
    // A photo shortly before the log's first point or after its last: at that point.
    const int64_t extrapolate = use_.extrapolate_seconds;
    bool extrapolated = false;
    // With the first point at 1000 and a limit of 30 seconds, T = 980 is 20 seconds early and
    // takes that point's position; T = 960 stays kBeforeTrack.
    if ((place.kind == TrackPlaceKind::kBeforeTrack && points.front().time - T <= extrapolate) ||
        (place.kind == TrackPlaceKind::kAfterTrack && T - points.back().time <= extrapolate)) {
      const size_t end = place.kind == TrackPlaceKind::kBeforeTrack ? 0 : points.size() - 1;
      place = TrackPlace{TrackPlaceKind::kMatched, points[end].latitude, points[end].longitude,
                         points[end].altitude, points[end].speed, end};
      extrapolated = true;
    }
    if (place.kind == TrackPlaceKind::kMatched) {
      fix.FixLatitude = place.latitude;
      fix.FixLongitude = place.longitude;
      fix.FixAltitude = place.altitude;
      // For a layout without speeds FixSpeed keeps whatever it held; record_size tells the caller
      // which layout applies.
      if (TrackRecordSize_ == kTrl20) fix.FixSpeed = place.speed;
      // Precise values left from an earlier fix would contradict the position just set.
      fix.precise.reset();
      fix.FixHasAltitude = true;
      record_size = TrackRecordSize_;
      if (use_.heading) {
        // The direction from the log's points, their speeds where the layout holds them.
        const auto travel = [&](size_t i) {
          TravelPoint point;
          point.time = static_cast<double>(points[i].time);
          point.latitude = points[i].latitude;
          point.longitude = points[i].longitude;
          // Left empty for another layout, so that TravelDirection works the speed out from
          // distance and time.
          if (TrackRecordSize_ == kTrl20) point.speed = points[i].speed;
          return point;
        };
        // A photo placed at an end has no pair of points: no direction (a TRL log records none).
        const size_t k = place.pair;
        const TravelPoint p0 = travel(k);
        const TravelPoint p1 = extrapolated ? p0 : travel(k + 1);
        // The points used run from k - 1 to k + 2; at either end of the log the missing neighbour
        // is passed as null.
        const bool has_before = !extrapolated && k > 0;
        const bool has_after = !extrapolated && k + 2 < points.size();
        const TravelPoint before = has_before ? travel(k - 1) : TravelPoint{};
        const TravelPoint after = has_after ? travel(k + 2) : TravelPoint{};
        const double span = p1.time - p0.time;
        // With p0 at 1000 and p1 at 1010, T = 1004 gives 0.4; two points of the same time give 0
        // instead of a division by zero.
        const double f = span > 0 ? (static_cast<double>(T) - p0.time) / span : 0;
        SetDirections(TravelDirection(has_before ? &before : nullptr, p0, p1,
                                      has_after ? &after : nullptr, f),
                      fix);
      } else {
        SetDirections(std::nullopt, fix);
      }
    }
    return place.kind;
  }
  const SegmentPlace place = segment_walk_->Place(static_cast<double>(T));
  if (place.kind == TrackPlaceKind::kMatched) {
    // A missing altitude or speed becomes 0 here; FixHasAltitude and record_size keep it apart
    // from a real 0.
    fix.precise = GpsFix::Precise{place.latitude, place.longitude, place.altitude.value_or(0.0),
                                  place.speed.value_or(0.0)};
    fix.FixLatitude = static_cast<float>(place.latitude);
    fix.FixLongitude = static_cast<float>(place.longitude);
    fix.FixAltitude = static_cast<float>(place.altitude.value_or(0.0));
    fix.FixSpeed = static_cast<float>(place.speed.value_or(0.0));
    fix.FixHasAltitude = place.altitude.has_value();
    // The speed tags where both enclosing points carry a speed.
    record_size = place.speed ? kTrl20 : kTrl16;
    SetDirections(place.course, fix);
  }
  return place.kind;
}

}  // namespace viva
