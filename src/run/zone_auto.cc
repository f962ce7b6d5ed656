/*
 * Reads a camera time with the time zone of the place where the track was at that moment. The
 * track is first thinned to a time-sorted list of fixes, which a binary search turns into a
 * position for a given UTC time. The place index turns that position into a zone name, and a clock
 * kept for each zone turns the camera time into UTC. The reading repeats this round until the zone
 * used and the zone found agree.
 */
#include "run/zone_auto.h"

#include <algorithm>
#include <cmath>

#include "exif_read/date_value.h"
#include "platform/errors.h"
#include "platform/zone_rules.h"

namespace viva {

TrackPositions::TrackPositions(const std::vector<TrackPoint>& points) {
  // Up to 999,999 points give step 1 and all are kept; 2,500,000 give step 3, which keeps 833,334.
  const size_t step = points.size() / kMostPositions + 1;
  for (size_t i = 0; i < points.size(); ++i) {
    if (i % step != 0 && i + 1 != points.size()) continue;
    fixes_.push_back({static_cast<double>(points[i].time), points[i].latitude, points[i].longitude, 0});
  }
  Finish();
}

TrackPositions::TrackPositions(const LoadedTrack& track) {
  const size_t step = track.points.size() / kMostPositions + 1;
  for (size_t s = 0; s < track.segments.size(); ++s) {
    const TrackSegment& segment = track.segments[s];
    for (size_t i = segment.begin; i < segment.end; ++i) {
      // Counted from the segment's own start, so that its first point is kept whatever the step;
      // the second test keeps its last.
      if ((i - segment.begin) % step != 0 && i + 1 != segment.end) continue;
      const TrackFix& fix = track.points[i];
      fixes_.push_back({fix.time, static_cast<float>(fix.latitude), static_cast<float>(fix.longitude),
                        static_cast<uint32_t>(s)});
    }
  }
  Finish();
}

void TrackPositions::Finish() {
  // The search in At() needs this order; fixes of equal time stay in the order of the track.
  std::stable_sort(fixes_.begin(), fixes_.end(), [](const Fix& a, const Fix& b) { return a.time < b.time; });
}

std::pair<double, double> TrackPositions::At(double t) const {
  // The first fix later than t, so below a.time <= t < b.time, and of several fixes at exactly t
  // the last one counts.
  const auto after = std::upper_bound(fixes_.begin(), fixes_.end(), t,
                                      [](double time, const Fix& fix) { return time < fix.time; });
  if (after == fixes_.begin()) return {after->latitude, after->longitude};
  const Fix& a = *(after - 1);
  if (after == fixes_.end()) return {a.latitude, a.longitude};
  const Fix& b = *after;
  if (a.segment != b.segment) {
    // No straight line is assumed across a break; at equal distance in time the earlier fix wins.
    const Fix& nearer = t - a.time <= b.time - t ? a : b;
    return {nearer.latitude, nearer.longitude};
  }
  const double f = b.time > a.time ? (t - a.time) / (b.time - a.time) : 0;
  double east = static_cast<double>(b.longitude) - a.longitude;
  // From 179 to -179 the difference of -358 becomes 2, so three quarters of the way gives 180.5,
  // brought back to -179.5 below.
  if (east > 180) east -= 360;
  if (east < -180) east += 360;
  double longitude = a.longitude + f * east;
  if (longitude > 180) longitude -= 360;
  if (longitude < -180) longitude += 360;
  return {a.latitude + f * (static_cast<double>(b.latitude) - a.latitude), longitude};
}

ZoneLocator::ZoneLocator(const PlaceIndex& places, const TrackPositions& track, int32_t deviation)
    : places_(places), track_(track), deviation_(deviation) {}

std::string ZoneLocator::ZoneAt(double t) const {
  const auto [latitude, longitude] = track_.At(t);
  return places_.ZoneAt(latitude, longitude);
}

// Looks the zone's rules up on first use and keeps the clock for later photos. A failed lookup
// throws before anything is stored.
const CameraClock& ZoneLocator::Clock(const std::string& zone, double t) {
  auto known = clocks_.find(zone);
  if (known == clocks_.end()) {
    if (zone.empty()) {
      const auto [latitude, longitude] = track_.At(t);
      throw ConvertError("the track's position " + std::to_string(latitude) + ", " +
                         std::to_string(longitude) + " at " +
                         FormatExifDateTime(static_cast<int64_t>(std::floor(t))) +
                         " UTC lies on no place of the globe: it has no time zone");
    }
    const std::optional<ZoneRules> rules = ZoneRules::Named(zone);
    if (!rules) {
      const auto [latitude, longitude] = track_.At(t);
      throw ConvertError("the time zone " + zone + " of the track's place at " +
                         std::to_string(latitude) + ", " + std::to_string(longitude) + " (" +
                         FormatExifDateTime(static_cast<int64_t>(std::floor(t))) +
                         " UTC) is not in this computer's time zone database");
    }
    known = clocks_.emplace(zone, std::make_unique<CameraClock>(*rules, deviation_, std::vector<ClockSyncPoint>{})).first;
  }
  return *known->second;
}

LocatedReading ZoneLocator::Read(int64_t camera_local, const std::string& guess) {
  // Without a guess, the camera time itself is taken as UTC, which is off by the zone's offset but
  // near enough to start from.
  std::string zone = guess.empty() ? ZoneAt(static_cast<double>(camera_local)) : guess;
  double found_at = static_cast<double>(camera_local);  // where `zone` came from, for messages
  std::vector<LocatedReading> tried;
  for (int turn = 0; turn < kMostZoneTurns; ++turn) {
    LocatedReading located{Clock(zone, found_at).Read(camera_local, std::nullopt), zone};
    const double utc = static_cast<double>(located.reading.utc);
    const std::string found = ZoneAt(utc);
    // A reading that lands where no zone is found is kept too, as there is nothing to try next.
    if (found.empty() || found == zone) return located;
    tried.push_back(std::move(located));
    const bool cycle = std::any_of(tried.begin(), tried.end(),
                                   [&found](const LocatedReading& r) { return r.zone == found; });
    // For example, the track passes from UTC+0 to UTC+1 at 12:00 UTC and the camera shows 12:30.
    // The first zone gives 12:30 UTC, already past the border; the second gives 11:30 UTC, still
    // before it. The earlier time, 11:30, lies in the first zone, so the photo gets that zone's
    // reading, 12:30 UTC.
    if (cycle) {
      // No zone reads the time at a place of its own: the zone of the earlier place, where the
      // camera's clock had not yet been moved on.
      const auto earliest = std::min_element(tried.begin(), tried.end(), [](const auto& a, const auto& b) {
        return a.reading.utc < b.reading.utc;
      });
      const double earliest_utc = static_cast<double>(earliest->reading.utc);
      const std::string before = ZoneAt(earliest_utc);
      for (const LocatedReading& r : tried) {
        if (r.zone == before) return r;
      }
      return {Clock(before, earliest_utc).Read(camera_local, std::nullopt), before};
    }
    zone = found;
    found_at = utc;
  }
  // Out of turns without agreement or a cycle: the last reading stands.
  return tried.back();
}

}  // namespace viva
