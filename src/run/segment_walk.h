// Matching photos to a track of segments (GPX segments, KML tracks, separate files): a photo is
// placed only between two points of one segment, never across the break between segments. Each
// segment has its own forward cursor, and a segment joins the walk when the photos reach its first
// time and leaves it after its last, so that m photos in time order over n points cost about
// m + n steps plus, for each photo, the segments that overlap its time.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "run/track_walk.h"
#include "track/track_file.h"

namespace viva {

struct SegmentPlace {
  TrackPlaceKind kind = TrackPlaceKind::kNotEnclosed;
  // kMatched only: interpolated linearly in double precision, f being the photo's share of the
  // time between the two points. Altitude and speed only when both points carry them. A photo
  // placed beyond a segment's end (extrapolated) takes that point's values.
  double latitude = 0;
  double longitude = 0;
  std::optional<double> altitude;
  std::optional<double> speed;
  // The direction of travel there (TravelDirection), when the track tells it.
  std::optional<double> course;
  bool extrapolated = false;
};

class SegmentWalk {
 public:
  // REQUIRES: `track` has been finished (FinishTrack), holds a point, and outlives the walk.
  // A photo is matched when it lies within max_gap_seconds of one of its two enclosing points,
  // or within extrapolate_seconds before a segment's first point or after its last (then at that
  // point).
  SegmentWalk(const LoadedTrack& track, double max_gap_seconds, double extrapolate_seconds = 0);

  // The place of a photo taken at T (UTC seconds). Photos are asked in time order (a photo earlier
  // than the one before may find its segments gone: kNotEnclosed). kBeforeTrack: before the first
  // point of every segment (by more than the extrapolation); kAfterTrack: after the last point of
  // every segment (so is every photo asked later); kNotEnclosed: between segments;
  // kTooFarFromTrack: enclosed by a segment, but farther than the gap from both points. Where
  // segments overlap, the one whose nearer point is closest to T places the photo (the first of
  // them in segment order on a tie).
  SegmentPlace Place(double T);

 private:
  struct Active {
    size_t segment;  // index into track_.segments
    size_t cursor;   // index into track_.points: the last point at or before the photo
  };
  const LoadedTrack& track_;
  double max_gap_;
  double extrapolate_;
  double first_time_ = 0;
  double last_time_ = 0;
  size_t next_segment_ = 0;
  std::vector<Active> active_;
};

}  // namespace viva
