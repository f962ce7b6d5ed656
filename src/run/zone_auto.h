// The zone from the place (viva-cli --zone auto), for a camera whose clock followed local time on a
// trip: each photo's camera time is read with the zone in force where the track was when the photo
// was taken, daylight saving time included.
//
// A camera time and the zone depend on each other: the zone gives the UTC time, the UTC time the
// place on the track, the place the zone. ZoneLocator settles them by turns: it reads the time
// with a first guess (the zone of the photo before, in camera time order), looks up the zone where
// the track was at that UTC time, and reads again with that zone while it differs. Each turn moves
// to a zone not tried before, so it ends after as many turns as there are zones around the place
// (and never after more than kMostZoneTurns). Near a zone border two things can happen:
// - two zones both read the time at a place of their own (the clocks were set back at the border,
//   so that the hour after it repeats): the first one found is kept, the guess when it is one of
//   them, so a photo keeps the zone of the photo before;
// - no zone does (the clocks were set forward at the border: the camera shows a time that the
//   hour after the crossing skipped): the turns come back to a zone already tried, and the time is
//   read with the zone the track was in at the earlier of the UTC times tried: the zone before the
//   border, as a camera not yet moved on shows it (what a zone's own skipped hour is read with too).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "places/place_index.h"
#include "run/camera_clock.h"
#include "track/track_file.h"
#include "track/track_log.h"

namespace viva {

// The text that stands for the zone from the place in a run's zone setting.
constexpr char kZoneAuto[] = "auto";

// At most this many zones are tried for one photo.
constexpr int kMostZoneTurns = 8;

// Where a track was at any moment, for finding zones: a time-ordered copy of its points (at most
// kMostPositions of them: a longer track keeps evenly spread points of each segment, its first
// and last among them, a few seconds of travel apart, which no zone border notices).
class TrackPositions {
 public:
  static constexpr size_t kMostPositions = 1000000;

  explicit TrackPositions(const std::vector<TrackPoint>& points);  // a TRL log: one segment
  explicit TrackPositions(const LoadedTrack& track);

  // The position at UTC time t: between two points of one segment, interpolated (the longitude
  // the short way round); before the first point, after the last and in a break between segments,
  // that of the point nearest in time. REQUIRES: the track had a point.
  std::pair<double, double> At(double t) const;

  double FirstTime() const { return fixes_.front().time; }

 private:
  struct Fix {
    double time;
    float latitude, longitude;
    uint32_t segment;
  };
  void Finish();
  std::vector<Fix> fixes_;
};

// One photo's time as the zone from its place reads it.
struct LocatedReading {
  ClockReading reading;
  std::string zone;  // the tz database name it was read with
};

class ZoneLocator {
 public:
  // `deviation`: seconds the camera clock ran ahead of the zone's time (negative: behind).
  // REQUIRES: `places` and `track` outlive the locator.
  ZoneLocator(const PlaceIndex& places, const TrackPositions& track, int32_t deviation);

  // The camera time (seconds since 1970 as if the camera's clock showed UTC) read with the zone
  // of its place. `guess`: the zone to read it with first (the photo before's); empty: the zone
  // where the track was when UTC read the same as the camera. Throws ConvertError naming the zone
  // and the position when this computer's time zone database has no zone of that name, or when
  // the track's position there is no position on the globe.
  LocatedReading Read(int64_t camera_local, const std::string& guess);

 private:
  // The clock of a zone found at UTC time t (for the message when there is no such zone).
  const CameraClock& Clock(const std::string& zone, double t);
  std::string ZoneAt(double t) const;

  const PlaceIndex& places_;
  const TrackPositions& track_;
  int32_t deviation_;
  std::map<std::string, std::unique_ptr<CameraClock>> clocks_;
};

}  // namespace viva
