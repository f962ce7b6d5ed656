#include "platform/zone_rules.h"

#include <cstdio>

namespace viva {

namespace {

// Wider than any day's change of offset, so that the moments this far before and after a local time
// lie on either side of a change around it.
constexpr int64_t kAroundChange = 86400;

}  // namespace

ZoneRules ZoneRules::Fixed(int32_t seconds_east) {
  ZoneRules rules;
  rules.kind_ = ZoneKind::kFixed;
  rules.fixed_seconds_ = seconds_east;
  return rules;
}

LocalOffset ZoneRules::OffsetAtLocal(int64_t local_seconds) const {
  LocalOffset result;
  if (kind_ == ZoneKind::kFixed) {
    result.seconds_east = fixed_seconds_;
    return result;
  }
  // The offsets in force well before and well after; each reads the local time correctly when the
  // moment it gives carries that same offset.
  const int32_t before = OffsetAtUtc(local_seconds - kAroundChange);
  const int32_t after = OffsetAtUtc(local_seconds + kAroundChange);
  if (before == after) {
    // No change around it, or two within a day: the offset of the moment it gives.
    const bool fits = OffsetAtUtc(local_seconds - before) == before;
    result.seconds_east = fits ? before : OffsetAtUtc(local_seconds - before);
    return result;
  }
  const bool before_fits = OffsetAtUtc(local_seconds - before) == before;
  const bool after_fits = OffsetAtUtc(local_seconds - after) == after;
  if (before_fits) {
    result.seconds_east = before;
    result.repeated = after_fits;
  } else if (after_fits) {
    result.seconds_east = after;
  } else {
    result.seconds_east = before;
    result.skipped = true;
  }
  return result;
}

std::string OffsetText(int32_t seconds_east) {
  const char sign = seconds_east < 0 ? '-' : '+';
  const int64_t magnitude = seconds_east < 0 ? -static_cast<int64_t>(seconds_east) : seconds_east;
  const int64_t hours = magnitude / 3600;
  const int64_t minutes = magnitude / 60 % 60;
  const int64_t seconds = magnitude % 60;
  char text[24];
  if (seconds == 0) {
    std::snprintf(text, sizeof text, "%c%lld:%02lld", sign, static_cast<long long>(hours),
                  static_cast<long long>(minutes));
  } else {
    std::snprintf(text, sizeof text, "%c%lld:%02lld:%02lld", sign, static_cast<long long>(hours),
                  static_cast<long long>(minutes), static_cast<long long>(seconds));
  }
  return text;
}

}  // namespace viva
