// The track of one run: loaded from the session's files, told to the user, and walked to place
// the run's photos. A TRL log alone is loaded and matched as it always was (its records, single
// precision, TrackWalk); any other format, or several files, load as segments in double precision
// (LoadTrackFiles, SegmentWalk), and no photo is placed across the break between two segments.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "exif_write/photo_write.h"
#include "run/clock_finder.h"
#include "run/run_ui.h"
#include "run/segment_walk.h"
#include "run/track_walk.h"
#include "track/track_file.h"
#include "track/track_log.h"

namespace viva {

struct RunTrack {
  bool plain_trl = false;           // a TRL log alone: `points`; otherwise `track`
  std::vector<TrackPoint> points;
  LoadedTrack track;
  double first_time = 0;            // the earliest point of any segment (UTC seconds)
  double last_time = 0;             // the latest

  // A TRL log without one complete record; the other files refuse to load empty.
  bool empty() const { return plain_trl && points.empty(); }
  // Every point's time, each segment after a kSegmentBreak, for the checks that judge the track
  // by its times. REQUIRES: the track outlives what this returns.
  PointTimes Times() const;
};

// Loads a run's track, as the session holds it: TrackPath, of the format TrackFormat (with the
// record size TrackRecordSize for a TRL log), then the files `more`. Tells ui.TrackLoaded each
// segment (a TRL log alone: the whole log, also when it is empty); a track of other files only
// when ui.WantsTrackPoints(). first_time and last_time are set unless empty(). Throws what
// LoadTrackLog and LoadTrackFiles throw.
RunTrack LoadRunTrack(const std::filesystem::path& TrackPath, TrackFileFormat TrackFormat,
                      int TrackRecordSize, const std::vector<std::filesystem::path>& more,
                      RunUi& ui);

// Places the photos of a run, asked in time order, on a loaded track.
class PhotoPlacer {
 public:
  // A photo is matched within max_gap_seconds of one of its two enclosing points. A TRL log's
  // layout is read from `TrackRecordSize` at each photo, as the user may change it while the run
  // waits. REQUIRES: `track` is not empty; `track` and `TrackRecordSize` outlive the placer.
  PhotoPlacer(const RunTrack& track, uint32_t max_gap_seconds, const int& TrackRecordSize);

  // Where a photo taken at T (UTC seconds) lies; for kMatched, sets the position fields of `fix`
  // and `record_size` to the tag set it takes (20 writes the speed, 16 does not): a TRL log's
  // layout, or for a track of other files 20 where both enclosing points carry a speed.
  TrackPlaceKind Place(int64_t T, GpsFix& fix, int& record_size);

 private:
  const int& TrackRecordSize_;
  std::optional<TrackWalk> trl_walk_;
  std::optional<SegmentWalk> segment_walk_;
};

}  // namespace viva
