// The time zone list of the window: its 35 entries, the seconds east of UTC of each (or of a typed
// +H:MM / -H:MM), and the entry that a computer's standard time bias selects at start.
#include "run/time_zones.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace viva {

namespace {

struct ZoneEntry {
  const char* text;
  int32_t seconds;  // east of UTC
  int lowest_q;     // the smallest bias / 15 (truncated) that preselects this entry
};

// In the list's order. An entry is preselected for q from its lowest_q up to the next entry's
// lowest_q - 1; the last one up to kHighestQ.
constexpr std::array<ZoneEntry, 35> kZones = {{
    {"+13:00", 46800, -52}, {"+12:00", 43200, -51}, {"+11:00", 39600, -47},
    {"+10:30", 37800, -43}, {"+10:00", 36000, -41}, {"+9:30", 34200, -39},
    {"+9:00", 32400, -37},  {"+8:00", 28800, -35},  {"+7:00", 25200, -31},
    {"+6:30", 23400, -27},  {"+6:00", 21600, -24},  {"+5:45", 20700, -23},
    {"+5:30", 19800, -22},  {"+5:00", 18000, -21},  {"+4:30", 16200, -19},
    {"+4:00", 14400, -17},  {"+3:30", 12600, -15},  {"+3:00", 10800, -13},
    {"+2:00", 7200, -11},   {"+1:00", 3600, -7},    {" 0", 0, -3},
    {"-1:00", -3600, 4},    {"-2:00", -7200, 8},    {"-3:00", -10800, 12},
    {"-3:30", -12600, 14},  {"-4:00", -14400, 16},  {"-4:30", -16200, 18},
    {"-5:00", -18000, 20},  {"-6:00", -21600, 24},  {"-7:00", -25200, 28},
    {"-8:00", -28800, 32},  {"-9:00", -32400, 36},  {"-10:00", -36000, 40},
    {"-11:00", -39600, 44}, {"-12:00", -43200, 48},
}};
constexpr int kHighestQ = 50;

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "+H:MM" or "-H:MM" (one or two hour digits, hours 0 to 14, minutes 00 to 59).
std::optional<int32_t> ParseSignedHoursMinutes(std::string_view text) {
  if (text.size() < 5 || text.size() > 6) return std::nullopt;
  const int sign = text[0] == '+' ? 1 : text[0] == '-' ? -1 : 0;
  if (sign == 0) return std::nullopt;
  const std::string_view hours = text.substr(1, text.size() - 4);
  const std::string_view minutes = text.substr(text.size() - 2);
  if (text[text.size() - 3] != ':') return std::nullopt;
  int h = 0;
  for (char c : hours) {
    if (!IsDigit(c)) return std::nullopt;
    h = h * 10 + (c - '0');
  }
  if (!IsDigit(minutes[0]) || !IsDigit(minutes[1])) return std::nullopt;
  const int m = (minutes[0] - '0') * 10 + (minutes[1] - '0');
  if (h > 14 || m > 59) return std::nullopt;
  return sign * (h * 3600 + m * 60);
}

}  // namespace

std::optional<int32_t> ZoneSeconds(const std::string& zone) {
  // Blanks around the text are ignored, so " 0" may also be typed as "0".
  const std::string_view text = TrimBlanks(zone);
  for (const ZoneEntry& entry : kZones) {
    if (text == TrimBlanks(entry.text)) return entry.seconds;
  }
  return ParseSignedHoursMinutes(text);
}

const std::vector<std::string>& ZoneEntries() {
  static const std::vector<std::string> entries = [] {
    std::vector<std::string> texts;
    for (const ZoneEntry& entry : kZones) texts.emplace_back(entry.text);
    return texts;
  }();
  return entries;
}

std::optional<int> PreselectedZoneIndex(int bias_minutes) {
  const int q = bias_minutes / 15;  // truncated toward zero
  if (q < kZones.front().lowest_q || q > kHighestQ) return std::nullopt;
  int index = 0;
  while (index + 1 < static_cast<int>(kZones.size()) && kZones[index + 1].lowest_q <= q) ++index;
  return index;
}

}  // namespace viva
