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

// How a run uses its track beyond the match between two points within the gap: viva-cli's
// options; the window's run leaves them as they are here.
struct TrackUse {
  // A photo this many seconds or less before a segment's first point or after its last is
  // placed at that point; 0: not at all.
  uint32_t extrapolate_seconds = 0;
  // Each tagged photo receives the direction of travel (GPSTrack) and the direction the camera
  // looked (GPSImgDirection): the direction of travel plus heading_offset, degrees clockwise (90:
  // a camera looking out to the right), where the track tells the direction (TravelDirection).
  bool heading = false;
  double heading_offset = 0;
  // Fixes that say they are poor are left out of a track of other files than a TRL log alone
  // (TrackLoadOptions).
  std::optional<double> max_hdop;
  std::optional<int> min_satellites;
};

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
// record size TrackRecordSize for a TRL log), then the files `more`, leaving out the poor fixes
// that `use` names. Tells ui->TrackLoaded each segment (a TRL log alone: the whole log, also when
// it is empty); a track of other files only when ui->WantsTrackPoints(); nobody when ui is null.
// first_time and last_time are set unless empty(). Throws what LoadTrackLog and LoadTrackFiles
// throw.
RunTrack LoadRunTrack(const std::filesystem::path& TrackPath, TrackFileFormat TrackFormat,
                      int TrackRecordSize, const std::vector<std::filesystem::path>& more,
                      RunUi* ui, const TrackUse& use = {});

// Places the photos of a run, asked in time order, on a loaded track.
class PhotoPlacer {
 public:
  // A photo is matched within max_gap_seconds of one of its two enclosing points, or as `use`
  // extrapolates. A TRL log's layout is read from `TrackRecordSize` at each photo, as the user may
  // change it while the run waits. REQUIRES: `track` is not empty; `track` and `TrackRecordSize`
  // outlive the placer.
  PhotoPlacer(const RunTrack& track, uint32_t max_gap_seconds, const int& TrackRecordSize,
              const TrackUse& use = {});

  // Where a photo taken at T (UTC seconds) lies; for kMatched, sets the position fields of `fix`
  // (and its directions, as `use` asks), and `record_size` to the tag set it takes (20 writes the
  // speed, 16 does not): a TRL log's layout, or for a track of other files 20 where both
  // enclosing points carry a speed.
  TrackPlaceKind Place(int64_t T, GpsFix& fix, int& record_size);

 private:
  // The directions of `fix` from the direction of travel, as `use_` asks.
  void SetDirections(std::optional<double> course, GpsFix& fix) const;

  const RunTrack& track_;
  const int& TrackRecordSize_;
  const TrackUse use_;
  std::optional<TrackWalk> trl_walk_;
  std::optional<SegmentWalk> segment_walk_;
};

}  // namespace viva
