// viva-cli --find-clock: the camera clock's deviation found from the photos and the track alone,
// reported as ranges of deviations, best first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/path_list.h"
#include "run/clock_finder.h"
#include "run/run_track.h"

namespace viva {

struct FindClockRequest {
  std::filesystem::path track;
  std::vector<std::filesystem::path> more_tracks;  // further track files, merged by time
  int layout = 0;        // 16 or 20 to override the detection; 0: detect
  std::string zone;      // a zone text that ParseZone accepts
  bool photo_offset = false;   // a photo's own offset takes the zone's place
  bool date_fallback = false;  // XMP or IPTC times for photos without DateTimeOriginal
  // A photo is placed within this many seconds of one of its two track points, as in a run.
  uint32_t max_gap_seconds = kDefaultMaxGapSeconds;
  // The poor fixes to leave out, as in a run (extrapolation and directions are not looked at).
  TrackUse use;
  PathList photos;
};

// Reads the photos' shooting times and cameras and the track, and for each camera (by make, model
// and serial number; "camera NAME: N photos" before its lines when there are several) writes to
// `out` one line per range of deviations (lower and upper end, middle in the --clock form, photos
// placed, median distance to the nearest track point), then the verdict: the --clock to give, or
// that the track cannot decide and --sync should be used; with several cameras, last, that
// --clock auto gives each its own. Photos that cannot be read or have no time are named on `err`
// and left out. Returns 0 when every camera's deviation was found, 1 when one has none or the
// track cannot decide it, 2 when the zone or the track's layout is unusable. Reads only; never
// throws.
int RunFindClock(const FindClockRequest& request, std::ostream& out, std::ostream& err);

}  // namespace viva
