// The rule for the times after the last change that a compiled zone file (TZif, RFC 8536) lists:
// the POSIX TZ string of the file's last line, such as "CET-1CEST,M3.5.0,M10.5.0/3", with the
// extension of RFC 8536 section 3.3.1 (a change may fall at -167 to 167 hours of its day, as
// Greenland's "M3.5.0/-1" and Israel's "M3.4.4/26" do). A file lists the changes up to 2037 at
// most; the rule carries them on for every later year.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace viva {

class PosixZoneRule {
 public:
  // The rule of a text: a standard time and its offset, optionally a daylight saving time with its
  // offset (one hour ahead when none is given) and the two changes: "Jn" (day n of 1 to 365, never
  // counting February 29), "n" (day n of 0 to 365, counting it) or "Mm.w.d" (weekday d, 0 for
  // Sunday, of week w of month m, 5 for the last), each with its local time ("/2:00:00" when none
  // is given). Empty for anything else, and for a daylight saving time without its two changes
  // (POSIX leaves those to the system; a zone file always gives them).
  static std::optional<PosixZoneRule> Parse(std::string_view text);

  // Seconds east of UTC at this UTC moment (seconds since 1970-01-01).
  int32_t OffsetAtUtc(int64_t utc_seconds) const;

 private:
  struct Change {
    enum class Day { kJulian, kZeroBased, kMonthWeekDay } day = Day::kMonthWeekDay;
    int number = 0;  // Jn and n: the day; Mm.w.d: the month
    int week = 0;
    int weekday = 0;
    int32_t time = 2 * 3600;  // seconds after the day's local midnight, in the old offset
  };

  // The UTC moment of the change in `year`, its local time read with `offset_before`.
  static int64_t ChangeUtc(const Change& change, int64_t year, int32_t offset_before);

  int32_t standard_ = 0;  // seconds east of UTC
  std::optional<int32_t> daylight_;
  Change start_;  // to daylight saving time
  Change end_;    // back to standard time
};

}  // namespace viva
