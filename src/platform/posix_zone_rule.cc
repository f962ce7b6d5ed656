#include "platform/posix_zone_rule.h"

#include <algorithm>
#include <array>

namespace viva {

namespace {

constexpr int64_t kSecondsPerDay = 86400;

int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int64_t year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = FloorDiv(year, 400);
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// The civil year of a day counted from 1970-01-01.
int64_t CivilYear(int64_t days) {
  days += 719468;
  const int64_t era = FloorDiv(days, 146097);
  const int64_t day_of_era = days - era * 146097;
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t mp = (5 * day_of_year + 2) / 153;
  return year_of_era + era * 400 + (mp >= 10 ? 1 : 0);
}

// 0 for Sunday; 1970-01-01 was a Thursday.
int Weekday(int64_t days) { return static_cast<int>(((days % 7) + 7 + 4) % 7); }

// Reads a rule text from left to right; every reader takes nothing when it fails.
class RuleText {
 public:
  explicit RuleText(std::string_view text) : text_(text) {}

  bool AtEnd() const { return at_ == text_.size(); }
  char Next() const { return AtEnd() ? '\0' : text_[at_]; }
  bool Take(char c) {
    if (Next() != c) return false;
    ++at_;
    return true;
  }

  // A zone abbreviation: three or more letters, or "<...>" of letters, digits, '+' and '-'.
  bool Name() {
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    size_t end = at_;
    if (Next() == '<') {
      ++end;
      while (end < text_.size() && (letter(text_[end]) || (text_[end] >= '0' && text_[end] <= '9') ||
                                    text_[end] == '+' || text_[end] == '-')) {
        ++end;
      }
      if (end == text_.size() || text_[end] != '>' || end - at_ < 4) return false;
      at_ = end + 1;
      return true;
    }
    while (end < text_.size() && letter(text_[end])) ++end;
    if (end - at_ < 3) return false;
    at_ = end;
    return true;
  }

  // One to `digits` decimal digits, a number of at most `limit`.
  bool Number(size_t digits, int limit, int* value) {
    size_t end = at_;
    int number = 0;
    while (end < text_.size() && end - at_ < digits && text_[end] >= '0' && text_[end] <= '9') {
      number = number * 10 + (text_[end] - '0');
      ++end;
    }
    if (end == at_ || number > limit) return false;
    at_ = end;
    *value = number;
    return true;
  }

  // [+|-]hh[:mm[:ss]], hours up to `most_hours`, as seconds with the sign written.
  bool Time(int most_hours, int32_t* seconds) {
    const size_t start = at_;
    const bool negative = Take('-');
    if (!negative) Take('+');
    int hours = 0, minutes = 0, secs = 0;
    bool ok = Number(most_hours > 99 ? 3 : 2, most_hours, &hours);
    if (ok && Take(':')) {
      ok = Number(2, 59, &minutes);
      if (ok && Take(':')) ok = Number(2, 59, &secs);
    }
    if (!ok) {
      at_ = start;
      return false;
    }
    const int32_t magnitude = hours * 3600 + minutes * 60 + secs;
    *seconds = negative ? -magnitude : magnitude;
    return true;
  }

 private:
  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace

std::optional<PosixZoneRule> PosixZoneRule::Parse(std::string_view text) {
  RuleText rule_text(text);
  PosixZoneRule rule;
  int32_t west = 0;
  // An offset says how far the zone lies west of UTC: "CET-1" is one hour east.
  if (!rule_text.Name() || !rule_text.Time(24, &west)) return std::nullopt;
  rule.standard_ = -west;
  if (rule_text.AtEnd()) return rule;

  if (!rule_text.Name()) return std::nullopt;
  int32_t daylight = rule.standard_ + 3600;
  if (rule_text.Next() != ',') {
    if (!rule_text.Time(24, &west)) return std::nullopt;
    daylight = -west;
  }
  const auto change = [&rule_text](Change* into) {
    Change parsed;
    if (rule_text.Take('J')) {
      parsed.day = Change::Day::kJulian;
      if (!rule_text.Number(3, 365, &parsed.number) || parsed.number < 1) return false;
    } else if (rule_text.Take('M')) {
      parsed.day = Change::Day::kMonthWeekDay;
      if (!rule_text.Number(2, 12, &parsed.number) || parsed.number < 1 || !rule_text.Take('.') ||
          !rule_text.Number(1, 5, &parsed.week) || parsed.week < 1 || !rule_text.Take('.') ||
          !rule_text.Number(1, 6, &parsed.weekday)) {
        return false;
      }
    } else {
      parsed.day = Change::Day::kZeroBased;
      if (!rule_text.Number(3, 365, &parsed.number)) return false;
    }
    if (rule_text.Take('/') && !rule_text.Time(167, &parsed.time)) return false;
    *into = parsed;
    return true;
  };
  if (!rule_text.Take(',') || !change(&rule.start_) || !rule_text.Take(',') ||
      !change(&rule.end_) || !rule_text.AtEnd()) {
    return std::nullopt;
  }
  rule.daylight_ = daylight;
  return rule;
}

int64_t PosixZoneRule::ChangeUtc(const Change& change, int64_t year, int32_t offset_before) {
  const int64_t new_year = DaysFromCivil(year, 1, 1);
  int64_t day = 0;
  switch (change.day) {
    case Change::Day::kJulian:
      day = new_year + change.number - 1 + (IsLeapYear(year) && change.number >= 60 ? 1 : 0);
      break;
    case Change::Day::kZeroBased:
      day = new_year + change.number;
      break;
    case Change::Day::kMonthWeekDay: {
      const int64_t first = DaysFromCivil(year, change.number, 1);
      int of_month = (change.weekday - Weekday(first) + 7) % 7 + (change.week - 1) * 7;
      // Week 5 is the last such weekday of the month.
      while (of_month >= DaysInMonth(year, change.number)) of_month -= 7;
      day = first + of_month;
      break;
    }
  }
  return day * kSecondsPerDay + change.time - offset_before;
}

int32_t PosixZoneRule::OffsetAtUtc(int64_t utc_seconds) const {
  if (!daylight_) return standard_;
  // The changes of the year around the moment and of the years on either side, in time order.
  struct Event {
    int64_t at;
    bool to_daylight;
  };
  std::array<Event, 6> events;
  const int64_t year = CivilYear(FloorDiv(utc_seconds, kSecondsPerDay));
  for (int i = 0; i < 3; ++i) {
    events[2 * i] = {ChangeUtc(start_, year - 1 + i, standard_), true};
    events[2 * i + 1] = {ChangeUtc(end_, year - 1 + i, *daylight_), false};
  }
  // An end and a start at one moment keep daylight saving time on ("0/0,J365/25", daylight saving
  // time all year), so the end goes first.
  std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
    return a.at < b.at || (a.at == b.at && !a.to_daylight && b.to_daylight);
  });
  int32_t offset = events.front().to_daylight ? standard_ : *daylight_;
  for (const Event& event : events) {
    if (event.at <= utc_seconds) offset = event.to_daylight ? *daylight_ : standard_;
  }
  return offset;
}

}  // namespace viva
