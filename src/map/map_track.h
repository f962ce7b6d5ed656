// The track as a run told it (RunUi::TrackLoaded, segment by segment), kept by a map: to draw every
// segment at any zoom from a reduced copy, to place photos on it at another clock deviation as the
// run places them, and to tell how far in time a photo lies from the nearest point.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "map/projection.h"
#include "run/segment_walk.h"
#include "track/track_file.h"
#include "track/track_log.h"

namespace viva {

class MapTrack {
 public:
  // A segment of the track, its points in any order; a segment with no drawable point adds none.
  void AddSegment(const std::vector<TrackPoint>& points);
  // Orders every segment by time, as the run matches photos. REQUIRES: before Place, NearestSeconds,
  // Lines; no AddSegment after it.
  void Finish();

  bool empty() const { return track_.points.empty(); }
  size_t point_count() const { return track_.points.size(); }
  size_t segment_count() const { return track_.segments.size(); }
  // The box around every point; empty when there is none.
  const WorldBox& box() const { return box_; }

  // How many seconds lie between `utc` and the track point nearest to it in time, in any
  // segment; empty for a track without points.
  std::optional<double> NearestSeconds(double utc) const;

  // The places of photos taken at `times` (UTC seconds, in any order), each as the run places it:
  // SegmentWalk over these segments with the run's matching window.
  std::vector<SegmentPlace> Place(const std::vector<double>& times, double max_gap_seconds) const;

  // The segments as lines for a view at `zoom`: a point less than half a pixel from the one kept
  // before it is left out, and each line is cut into pieces with their boxes, so that a painter
  // draws only the pieces in view. A line that crosses the 180th meridian goes on beyond x = 1 (or
  // 0) instead of jumping across the world. Kept for the last zoom asked.
  const std::vector<MapLine>& Lines(int zoom) const;

 private:
  LoadedTrack track_;
  uint32_t next_segment_ = 0;
  WorldBox box_ = WorldBox::Empty();
  mutable int lines_zoom_ = -1;
  mutable std::vector<MapLine> lines_;
};

}  // namespace viva
