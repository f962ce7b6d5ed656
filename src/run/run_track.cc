#include "run/run_track.h"

#include <algorithm>
#include <functional>

namespace viva {

PointTimes RunTrack::Times() const {
  if (plain_trl) return TimesOf(points);
  return [this](const std::function<bool(double)>& visit) {
    for (const TrackSegment& segment : track.segments) {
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
                      RunUi& ui) {
  RunTrack run_track;
  run_track.plain_trl = TrackFormat == TrackFileFormat::kTrl && more.empty();
  if (run_track.plain_trl) {
    run_track.points = LoadTrackLog(TrackPath, TrackRecordSize);
    ui.TrackLoaded(TrackPath, 0, run_track.points);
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
  LoadedTrack& track = run_track.track;
  track = LoadTrackFiles(paths, options);
  // The user sees each segment as a line of its own: the break between two is not bridged.
  if (ui.WantsTrackPoints()) {
    std::vector<size_t> told(paths.size(), 0);  // segments told of each file
    for (const TrackSegment& segment : track.segments) {
      const size_t file = std::min(FileOfSegment(track, segment), paths.size() - 1);
      ui.TrackLoaded(paths[file], told[file]++, SegmentTrackPoints(track, segment));
    }
  }
  run_track.first_time = track.points[track.segments.front().begin].time;
  run_track.last_time = run_track.first_time;
  for (const TrackSegment& segment : track.segments) {
    run_track.first_time = std::min(run_track.first_time, track.points[segment.begin].time);
    run_track.last_time = std::max(run_track.last_time, track.points[segment.end - 1].time);
  }
  return run_track;
}

PhotoPlacer::PhotoPlacer(const RunTrack& track, uint32_t max_gap_seconds,
                         const int& TrackRecordSize)
    : TrackRecordSize_(TrackRecordSize) {
  if (track.plain_trl) {
    trl_walk_.emplace(track.points, max_gap_seconds);
  } else {
    segment_walk_.emplace(track.track, static_cast<double>(max_gap_seconds));
  }
}

TrackPlaceKind PhotoPlacer::Place(int64_t T, GpsFix& fix, int& record_size) {
  if (trl_walk_) {
    const TrackPlace place = trl_walk_->Place(T);
    if (place.kind == TrackPlaceKind::kMatched) {
      fix.FixLatitude = place.latitude;
      fix.FixLongitude = place.longitude;
      fix.FixAltitude = place.altitude;
      if (TrackRecordSize_ == kTrl20) fix.FixSpeed = place.speed;
      fix.precise.reset();
      fix.FixHasAltitude = true;
      record_size = TrackRecordSize_;
    }
    return place.kind;
  }
  const SegmentPlace place = segment_walk_->Place(static_cast<double>(T));
  if (place.kind == TrackPlaceKind::kMatched) {
    fix.precise = GpsFix::Precise{place.latitude, place.longitude, place.altitude.value_or(0.0),
                                  place.speed.value_or(0.0)};
    fix.FixLatitude = static_cast<float>(place.latitude);
    fix.FixLongitude = static_cast<float>(place.longitude);
    fix.FixAltitude = static_cast<float>(place.altitude.value_or(0.0));
    fix.FixSpeed = static_cast<float>(place.speed.value_or(0.0));
    fix.FixHasAltitude = place.altitude.has_value();
    // The speed tags where both enclosing points carry a speed.
    record_size = place.speed ? kTrl20 : kTrl16;
  }
  return place.kind;
}

}  // namespace viva
