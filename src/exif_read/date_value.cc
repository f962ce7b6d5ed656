#include "exif_read/date_value.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/errors.h"

namespace viva {

namespace {

// Days of 1970-01-01 (the Unix epoch) counted from 1899-12-30, the date value's day 0.
constexpr int64_t kEpochDateValue = 25569;
constexpr int64_t kSecondsPerDay = 86400;

// Days from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

struct CivilDate {
  int64_t year;
  int month;
  int day;
};

CivilDate CivilFromDays(int64_t days) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t day_of_era = days - era * 146097;
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t mp = (5 * day_of_year + 2) / 153;
  const int day = static_cast<int>(day_of_year - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

// Binary junk in a photo must not garble the message box, hence the escapes.
std::string QuoteDateText(std::string_view text) {
  std::string quoted = "\"";
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
      quoted += static_cast<char>(c);
    } else if (c == '\\' || c == '"') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      quoted += escaped;
    }
  }
  return quoted + "\"";
}

namespace {

// Reads a run of min_digits to max_digits decimal digits at text[*pos].
bool ReadNumber(std::string_view text, size_t* pos, size_t min_digits, size_t max_digits,
                int* value) {
  size_t digits = 0;
  int number = 0;
  while (*pos < text.size() && digits < max_digits && text[*pos] >= '0' && text[*pos] <= '9') {
    number = number * 10 + (text[*pos] - '0');
    ++*pos;
    ++digits;
  }
  // A further digit means the field is longer than allowed.
  if (digits < min_digits || (*pos < text.size() && text[*pos] >= '0' && text[*pos] <= '9')) {
    return false;
  }
  *value = number;
  return true;
}

bool ReadSeparator(std::string_view text, size_t* pos, char separator) {
  if (*pos >= text.size() || text[*pos] != separator) return false;
  ++*pos;
  return true;
}

}  // namespace

bool IsUnknownExifDateTime(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return c == '0' || c == ' ' || c == ':' || c == '-' || c == '/' || c == 'T';
  });
}

double ParseExifDateTime(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && text[begin] == ' ') ++begin;
  while (end > begin && text[end - 1] == ' ') --end;
  const std::string_view body = text.substr(begin, end - begin);

  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  size_t pos = 0;
  bool ok = ReadNumber(body, &pos, 4, 4, &year);
  // The date's two separators are one character: ':' as Exif has it, '-' or '/' as some phones,
  // editors and cameras write it.
  const char date_separator = ok && pos < body.size() ? body[pos] : '\0';
  ok = ok && (date_separator == ':' || date_separator == '-' || date_separator == '/') &&
       ReadSeparator(body, &pos, date_separator) && ReadNumber(body, &pos, 2, 2, &month) &&
       ReadSeparator(body, &pos, date_separator) && ReadNumber(body, &pos, 2, 2, &day);
  if (ok) {
    // Between date and time: blanks, or the 'T' of ISO 8601, or a colon as some cameras write.
    if (!ReadSeparator(body, &pos, 'T') && !ReadSeparator(body, &pos, ':')) {
      ok = ReadSeparator(body, &pos, ' ');
      while (pos < body.size() && body[pos] == ' ') ++pos;
    }
  }
  ok = ok && ReadNumber(body, &pos, 2, 2, &hour) && ReadSeparator(body, &pos, ':') &&
       ReadNumber(body, &pos, 2, 2, &minute);
  if (ok && pos < body.size()) {
    ok = ReadSeparator(body, &pos, ':');
    // A one-digit second after a blank, as some scanners write it; a one-digit second alone is a
    // text cut short.
    if (ok && body.size() - pos == 2 && body[pos] == ' ') {
      ++pos;
      ok = ReadNumber(body, &pos, 1, 1, &second);
    } else {
      ok = ok && ReadNumber(body, &pos, 2, 2, &second);
    }
    ok = ok && pos == body.size();
  }
  ok = ok && year >= 1 && month >= 1 && month <= 12 && day >= 1 &&
       day <= DaysInMonth(year, month) && hour <= 23 && minute <= 59 && second <= 59;
  if (!ok) throw ConvertError(QuoteDateText(text) + " is not a valid date and time");

  const int64_t days = DaysFromCivil(year, month, day) + kEpochDateValue;
  const int seconds_of_day = hour * 3600 + minute * 60 + second;
  return static_cast<double>(days) + static_cast<double>(seconds_of_day) / kSecondsPerDay;
}

int64_t UnixSecondsOfDateValue(double value) {
  const double seconds = (value - static_cast<double>(kEpochDateValue)) * kSecondsPerDay;
  const double whole = std::floor(seconds);
  const double fraction = seconds - whole;
  double rounded = whole;
  if (fraction > 0.5) {
    rounded = whole + 1;
  } else if (fraction == 0.5) {
    // Exact halves go to the even neighbour.
    rounded = std::fmod(whole, 2.0) == 0 ? whole : whole + 1;
  }
  return static_cast<int64_t>(rounded);
}

double DateValueOfUnixSeconds(int64_t seconds) {
  const int64_t days = FloorDiv(seconds, kSecondsPerDay);
  const int64_t seconds_of_day = seconds - days * kSecondsPerDay;
  return static_cast<double>(days + kEpochDateValue) +
         static_cast<double>(seconds_of_day) / kSecondsPerDay;
}

std::string FormatExifDateTime(int64_t seconds) {
  const int64_t days = FloorDiv(seconds, kSecondsPerDay);
  const int64_t seconds_of_day = seconds - days * kSecondsPerDay;
  const CivilDate date = CivilFromDays(days);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld:%02d:%02d %02d:%02d:%02d",
                static_cast<long long>(date.year), date.month, date.day,
                static_cast<int>(seconds_of_day / 3600), static_cast<int>(seconds_of_day / 60 % 60),
                static_cast<int>(seconds_of_day % 60));
  return text;
}

std::string FormatExifDate(int64_t seconds) {
  const CivilDate date = CivilFromDays(FloorDiv(seconds, kSecondsPerDay));
  char text[32];
  std::snprintf(text, sizeof text, "%04lld:%02d:%02d", static_cast<long long>(date.year),
                date.month, date.day);
  return text;
}

}  // namespace viva
