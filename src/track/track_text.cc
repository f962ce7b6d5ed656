#include "track/track_text.h"

#include <charconv>
#include <cmath>

namespace viva {

int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  // H. Hinnant's days_from_civil: March-based years so that the leap day ends the year.
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

unsigned DaysInMonth(int64_t year, unsigned month) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

std::string_view TrimBlanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<double> ParseDecimal(std::string_view text) {
  text = TrimBlanks(text);
  if (text.empty()) return std::nullopt;
  if (text.front() == '+') text.remove_prefix(1);
  // from_chars would take "inf", "nan" and hex digits in some forms: only decimal digits here.
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) {
      return std::nullopt;
    }
  }
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

bool IsNotANumber(std::string_view text) {
  text = TrimBlanks(text);
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  if (text.size() < 3) return false;
  const auto lower = [](char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  };
  if (lower(text[0]) != 'n' || lower(text[1]) != 'a' || lower(text[2]) != 'n') return false;
  text.remove_prefix(3);
  return text.empty() || (text.front() == '(' && text.back() == ')');
}

bool ValidPosition(double latitude, double longitude) {
  return latitude >= -90.0 && latitude <= 90.0 && longitude >= -180.0 && longitude <= 180.0;
}

std::optional<double> ParseIsoTime(std::string_view text, bool assume_utc) {
  text = TrimBlanks(text);
  size_t i = 0;
  const auto digits = [&](size_t count, int64_t& value) {
    if (i + count > text.size()) return false;
    value = 0;
    for (size_t k = 0; k < count; ++k) {
      const char c = text[i + k];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    i += count;
    return true;
  };
  const auto expect = [&](char c) {
    if (i < text.size() && text[i] == c) {
      ++i;
      return true;
    }
    return false;
  };
  int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(4, year) || !expect('-') || !digits(2, month) || !expect('-') || !digits(2, day)) {
    return std::nullopt;
  }
  if (!(expect('T') || expect('t') || expect(' '))) return std::nullopt;
  if (!digits(2, hour) || !expect(':') || !digits(2, minute) || !expect(':') || !digits(2, second)) {
    return std::nullopt;
  }
  double fraction = 0;
  if (expect('.') || expect(',')) {
    double scale = 0.1;
    size_t count = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      if (count < 9) fraction += (text[i] - '0') * scale;
      scale /= 10;
      ++count;
      ++i;
    }
    if (count == 0) return std::nullopt;
  }
  int64_t offset = 0;
  if (expect('Z') || expect('z')) {
  } else if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    const int64_t sign = text[i] == '-' ? -1 : 1;
    ++i;
    int64_t oh = 0, om = 0;
    if (!digits(2, oh)) return std::nullopt;
    if (i < text.size()) {
      expect(':');
      if (!digits(2, om)) return std::nullopt;
    }
    if (oh > 14 || om > 59) return std::nullopt;
    offset = sign * (oh * 3600 + om * 60);
  } else if (!assume_utc) {
    return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, static_cast<unsigned>(month)) ||
      hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  const int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  const int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second - offset;
  return static_cast<double>(seconds) + fraction;
}

bool LineReader::Fill() {
  if (end_) return false;
  if (pos_ > 0) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  const size_t old = buffer_.size();
  buffer_.resize(old + 65536);
  const size_t got = source_(buffer_.data() + old, 65536);
  buffer_.resize(old + got);
  if (got == 0) end_ = true;
  return got > 0;
}

bool LineReader::Next(std::string& line, bool& cut) {
  line.clear();
  cut = false;
  bool any = false;
  // Appends up to `count` bytes from the buffer at pos_, keeping the line within max_ bytes.
  const auto take = [&](size_t count) {
    if (count > 0) any = true;
    const size_t room = max_ - std::min(max_, line.size());
    if (count > room) cut = true;
    line.append(buffer_, pos_, std::min(count, room));
  };
  for (;;) {
    if (pos_ == buffer_.size() && !Fill()) {
      if (!any) return false;
      break;
    }
    if (after_cr_) {
      after_cr_ = false;
      if (buffer_[pos_] == '\n') {
        ++pos_;
        continue;
      }
    }
    const size_t end = buffer_.find_first_of("\r\n", pos_);
    if (end != std::string::npos) {
      take(end - pos_);
      after_cr_ = buffer_[end] == '\r';
      pos_ = end + 1;
      break;
    }
    take(buffer_.size() - pos_);
    pos_ = buffer_.size();
  }
  ++number_;
  return true;
}

}  // namespace viva
