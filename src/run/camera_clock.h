// The camera clock: how a photo's camera time becomes UTC. One object holds the run's zone (a
// fixed offset, a zone name with its daylight saving rules, or this computer's zone), the clock's
// deviation (fixed, or from photos of the GPS's display, with the drift between them); a photo's
// own recorded offset, when the reader hands one over, takes the place of the zone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/zone_rules.h"

namespace viva {

// The zone that a zone text names: an entry of the window's list or a typed +H:MM / -H:MM (as
// ZoneSeconds reads them), "local" (this computer's zone with its daylight saving rules), or a
// name of the tz database ("Europe/Berlin"). Empty for anything else.
std::optional<ZoneRules> ParseZone(const std::string& text);

// One photo of the GPS's display: the camera's reading and the GPS's, both as UTC seconds.
struct ClockSyncPoint {
  int64_t camera_utc = 0;  // the photo's camera time read with the zone, before any deviation
  int64_t gps_utc = 0;     // the time the GPS showed, read with the zone
};

// What a camera time is read as.
struct ClockReading {
  int64_t utc = 0;
  int32_t offset_seconds = 0;  // camera time - UTC: the zone's offset plus the deviation
  int32_t deviation_seconds = 0;  // of it, the deviation (the clock ran ahead: positive)
  // A fixed zone with a fixed deviation: their sum ("+8:59:30"). Otherwise where the offset came
  // from, "Europe/Berlin +2:00", "local +1:00", "photo +9:00", "+9:00" (a fixed zone with sync
  // photos), and the deviation when it is not zero: " clock +0:12:34".
  std::string offset_source;
  bool skipped = false;        // the camera time lies in an hour the zone skipped
  bool repeated = false;       // ... or in one that it showed twice
};

class CameraClock {
 public:
  // `deviation`: seconds the camera clock ran ahead (negative: behind); unused when `sync` holds
  // points. Throws RangeError when two sync points share a camera time but disagree on the
  // deviation.
  CameraClock(ZoneRules zone, int32_t deviation, std::vector<ClockSyncPoint> sync);

  // The UTC time of a camera time (seconds since 1970 as if the camera's clock showed UTC), with
  // `photo_offset` in the zone's place when given (ReadPhotoTime gives a photo's Exif offset only
  // when asked for it, and the offset of an XMP or IPTC time whenever that carries one).
  ClockReading Read(int64_t camera_local, std::optional<int32_t> photo_offset) const;

  // The camera time read with the zone (or the photo's offset) alone, before any deviation.
  ClockReading ReadWithoutDeviation(int64_t camera_local,
                                    std::optional<int32_t> photo_offset) const;

  // The deviation at a camera time read with the zone: the fixed one, a single sync point's, or
  // the straight line through the two sync points around it (beyond the first or last, the line
  // through the two nearest), rounded to the second.
  int32_t DeviationAt(int64_t camera_utc) const;

  const ZoneRules& zone() const { return zone_; }

 private:
  ZoneRules zone_;
  int32_t deviation_ = 0;
  std::vector<ClockSyncPoint> sync_;  // in camera time order, one per camera time
};

// The camera time read with the zone at a GPS display's local time: its UTC.
int64_t GpsUtc(const ZoneRules& zone, int64_t gps_local);

}  // namespace viva
