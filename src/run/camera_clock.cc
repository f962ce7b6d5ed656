/*
 * Turns a camera time into UTC in two steps: the offset of the zone, or the photo's own, is taken
 * away first, then the clock deviation in force at that intermediate time. The constructor sorts
 * the sync points and keeps one per camera time, and DeviationAt relies on both for its search and
 * its division. Reading a time changes no state, so photos can be read in any order.
 */
#include "run/camera_clock.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/errors.h"
#include "run/time_zones.h"
#include "run/clock_finder.h"

namespace viva {

namespace {

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

// The numeric reading comes first and gets the text as typed; only text that ZoneSeconds rejects
// is trimmed of spaces and tabs and tried as "local" or a name.
std::optional<ZoneRules> ParseZone(const std::string& text) {
  if (const std::optional<int32_t> seconds = ZoneSeconds(text)) return ZoneRules::Fixed(*seconds);
  const std::string name = Trim(text);
  if (name == "local") return ZoneRules::Local();
  return ZoneRules::Named(name);
}

CameraClock::CameraClock(ZoneRules zone, int32_t deviation, std::vector<ClockSyncPoint> sync)
    : zone_(std::move(zone)), deviation_(deviation), sync_(std::move(sync)) {
  std::sort(sync_.begin(), sync_.end(), [](const ClockSyncPoint& a, const ClockSyncPoint& b) {
    return a.camera_utc < b.camera_utc || (a.camera_utc == b.camera_utc && a.gps_utc < b.gps_utc);
  });
  std::vector<ClockSyncPoint> distinct;
  for (const ClockSyncPoint& point : sync_) {
    if (!distinct.empty() && distinct.back().camera_utc == point.camera_utc) {
      // An exact repeat is dropped, but different GPS times at one camera time would give two
      // deviations for it and, if both were kept, a zero divisor in DeviationAt.
      if (distinct.back().gps_utc != point.gps_utc) {
        throw RangeError("two photos of the GPS taken at one camera time show different GPS times");
      }
      continue;
    }
    distinct.push_back(point);
  }
  sync_ = std::move(distinct);
}

int32_t CameraClock::DeviationAt(int64_t camera_utc) const {
  if (sync_.empty()) return deviation_;
  const auto deviation = [](const ClockSyncPoint& p) {
    return static_cast<double>(p.camera_utc - p.gps_utc);
  };
  if (sync_.size() == 1) return static_cast<int32_t>(deviation(sync_.front()));
  // The segment: the pair around the time, or the nearest pair beyond either end.
  size_t i = static_cast<size_t>(
      std::upper_bound(sync_.begin(), sync_.end(), camera_utc,
                       [](int64_t t, const ClockSyncPoint& p) { return t < p.camera_utc; }) -
      sync_.begin());
  // The search gives 0 before the first point and size() from the last one on; clamping keeps both
  // neighbours valid and extends the end pair's line.
  i = std::clamp<size_t>(i, 1, sync_.size() - 1);
  const ClockSyncPoint& a = sync_[i - 1];
  const ClockSyncPoint& b = sync_[i];
  // With deviations of 10 at 1000 and 20 at 2000, time 1500 has share 0.5 and gets 15; time 3000
  // has share 2 and gets 30.
  const double share = static_cast<double>(camera_utc - a.camera_utc) /
                       static_cast<double>(b.camera_utc - a.camera_utc);
  return static_cast<int32_t>(std::llround(deviation(a) + (deviation(b) - deviation(a)) * share));
}

ClockReading CameraClock::ReadWithoutDeviation(int64_t camera_local,
                                               std::optional<int32_t> photo_offset) const {
  ClockReading reading;
  // The zone is not asked here, so skipped and repeated stay false.
  if (photo_offset) {
    reading.offset_seconds = *photo_offset;
    reading.offset_source = "photo " + OffsetText(*photo_offset);
  } else {
    const LocalOffset offset = zone_.OffsetAtLocal(camera_local);
    reading.offset_seconds = offset.seconds_east;
    reading.skipped = offset.skipped;
    reading.repeated = offset.repeated;
    reading.offset_source = zone_.kind() == ZoneKind::kFixed
                                ? OffsetText(offset.seconds_east)
                                : zone_.name() + " " + OffsetText(offset.seconds_east);
  }
  reading.utc = camera_local - reading.offset_seconds;
  return reading;
}

ClockReading CameraClock::Read(int64_t camera_local, std::optional<int32_t> photo_offset) const {
  ClockReading reading = ReadWithoutDeviation(camera_local, photo_offset);
  const bool plain_offset = zone_.kind() == ZoneKind::kFixed && sync_.empty() &&
                            reading.offset_source.rfind("photo ", 0) != 0;
  // Looked up before the deviation is subtracted, because the sync points' camera_utc values are
  // on that same scale.
  const int32_t deviation = DeviationAt(reading.utc);
  reading.utc -= deviation;
  // Keeps offset_seconds equal to camera time minus utc: 32400 with a deviation of -30 becomes
  // 32370.
  reading.offset_seconds += deviation;
  reading.deviation_seconds = deviation;
  if (plain_offset) {
    // One fixed offset for the whole run: said as the one number it is.
    reading.offset_source = OffsetText(reading.offset_seconds);
  } else if (deviation != 0) {
    reading.offset_source += " clock " + ClockText(deviation);
  }
  return reading;
}

int64_t GpsUtc(const ZoneRules& zone, int64_t gps_local) {
  return gps_local - zone.OffsetAtLocal(gps_local).seconds_east;
}

}  // namespace viva
