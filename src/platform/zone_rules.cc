#include "platform/zone_rules.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <map>
#include <mutex>

#ifdef _WIN32
#include "platform/windows_api.h"

#include "platform/windows_zone_names.h"
#elif defined(VIVA_HAVE_TZDB)
#include <date/tz.h>

#include "platform/posix_zone_rule.h"
#include "platform/stream.h"
#endif

namespace viva {

namespace {

// Wider than any day's change of offset, so that the moments this far before and after a local time
// lie on either side of a change around it.
constexpr int64_t kAroundChange = 86400;

#ifdef _WIN32

// FILETIME counts 100 ns steps since 1601-01-01.
constexpr int64_t kUnixEpochFileTime = 116444736000000000LL;

bool UtcSystemTime(int64_t utc_seconds, SYSTEMTIME& out) {
  const int64_t ticks = utc_seconds * 10000000LL + kUnixEpochFileTime;
  if (ticks < 0) return false;
  FILETIME file{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
  return ::FileTimeToSystemTime(&file, &out) != FALSE;
}

// Seconds from `utc` to `local`, two readings of one moment.
std::optional<int32_t> Difference(const SYSTEMTIME& utc, const SYSTEMTIME& local) {
  FILETIME utc_file, local_file;
  if (!::SystemTimeToFileTime(&utc, &utc_file) || !::SystemTimeToFileTime(&local, &local_file)) return std::nullopt;
  const auto ticks = [](const FILETIME& file) {
    return (static_cast<int64_t>(file.dwHighDateTime) << 32) | file.dwLowDateTime;
  };
  return static_cast<int32_t>((ticks(local_file) - ticks(utc_file)) / 10000000LL);
}

int32_t LocalOffsetAtUtc(int64_t utc_seconds) {
  SYSTEMTIME utc_system, local_system;
  if (UtcSystemTime(utc_seconds, utc_system) &&
      ::SystemTimeToTzSpecificLocalTime(nullptr, &utc_system, &local_system)) {
    if (const std::optional<int32_t> offset = Difference(utc_system, local_system)) return *offset;
  }
  TIME_ZONE_INFORMATION info;
  ::GetTimeZoneInformation(&info);
  return static_cast<int32_t>(-info.Bias * 60);
}

#else

int32_t LocalOffsetAtUtc(int64_t utc_seconds) {
  ::tzset();
  const time_t moment = static_cast<time_t>(utc_seconds);
  std::tm local{};
  if (::localtime_r(&moment, &local) == nullptr) return 0;
  return static_cast<int32_t>(local.tm_gmtoff);
}

#endif

#if !defined(_WIN32) && defined(VIVA_HAVE_TZDB)

// Where the date library reads the compiled zone files on Debian (its OS database).
constexpr char kZoneInfoFolder[] = "/usr/share/zoneinfo";
// A compiled zone file's footer is a line of a few dozen characters at its end.
constexpr uint64_t kLongestFooter = 512;

// The rule of a zone for every moment after the last change its compiled file lists: the POSIX TZ
// string of the file's footer (RFC 8536, section 3.3), which the date library does not read. A file
// lists the changes up to 2037 at most (or up to the last change of its rules, when compiled
// "slim"); without the footer every later moment would keep the offset of that last change, the
// summer time of 2037 in Dublin or the winter time everywhere else. Null when the file has no
// footer (a version 1 file) or it cannot be read or parsed.
std::shared_ptr<const PosixZoneRule> LaterRule(const std::string& name) {
  try {
    const std::unique_ptr<Stream> file = OpenForRead(std::filesystem::path(kZoneInfoFolder) / name);
    char magic[5];
    if (file->Read(magic, 5) != 5 || std::memcmp(magic, "TZif", 4) != 0 || magic[4] < '2') {
      return nullptr;
    }
    const uint64_t size = file->Size();
    const uint64_t start = size > kLongestFooter ? size - kLongestFooter : 0;
    std::string tail(static_cast<size_t>(size - start), '\0');
    file->Seek(start);
    tail.resize(file->Read(tail.data(), tail.size()));
    if (tail.size() < 2 || tail.back() != '\n') return nullptr;
    const size_t line = tail.rfind('\n', tail.size() - 2);
    if (line == std::string::npos) return nullptr;
    const std::string rule = tail.substr(line + 1, tail.size() - line - 2);
    const std::optional<PosixZoneRule> parsed = PosixZoneRule::Parse(rule);
    if (!parsed) return nullptr;
    return std::make_shared<const PosixZoneRule>(*parsed);
  } catch (const std::exception&) {
    // No such file, or a read error.
    return nullptr;
  }
}

#endif

}  // namespace

#ifdef _WIN32

// A zone of Windows' own time zone database, whose rules may differ from year to year (Windows'
// "dynamic daylight saving time"); each year's rules are read once.
class SystemZone {
 public:
  explicit SystemZone(const DYNAMIC_TIME_ZONE_INFORMATION& zone) : zone_(zone) {}

  int32_t OffsetAtUtc(int64_t utc_seconds) const {
    SYSTEMTIME utc;
    if (!UtcSystemTime(utc_seconds, utc)) return StandardOffset();
    // The year's rules are those of the local year, which differs from the UTC year for some hours
    // around New Year.
    SYSTEMTIME local;
    if (!LocalTime(utc.wYear, utc, local)) return StandardOffset();
    if (local.wYear != utc.wYear && !LocalTime(local.wYear, utc, local)) return StandardOffset();
    return Difference(utc, local).value_or(StandardOffset());
  }

 private:
  bool LocalTime(int year, const SYSTEMTIME& utc, SYSTEMTIME& local) const {
    const std::optional<TIME_ZONE_INFORMATION> rules = RulesOf(year);
    return rules && ::SystemTimeToTzSpecificLocalTime(&*rules, &utc, &local);
  }

  std::optional<TIME_ZONE_INFORMATION> RulesOf(int year) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = years_.find(year);
    if (found != years_.end()) return found->second;
    TIME_ZONE_INFORMATION rules{};
    DYNAMIC_TIME_ZONE_INFORMATION zone = zone_;
    if (!::GetTimeZoneInformationForYear(static_cast<USHORT>(year), &zone, &rules)) return std::nullopt;
    years_.emplace(year, rules);
    return rules;
  }

  int32_t StandardOffset() const { return static_cast<int32_t>(-zone_.Bias * 60); }

  const DYNAMIC_TIME_ZONE_INFORMATION zone_;
  mutable std::mutex mutex_;
  mutable std::map<int, TIME_ZONE_INFORMATION> years_;
};

namespace {

// The Windows zone of a tz database name, or null.
const wchar_t* WindowsZoneOf(const std::string& name) {
  const WindowsZoneName* begin = kWindowsZoneNames;
  const WindowsZoneName* end = kWindowsZoneNames + kWindowsZoneNameCount;
  const WindowsZoneName* found = std::lower_bound(
      begin, end, name, [](const WindowsZoneName& row, const std::string& wanted) { return std::strcmp(row.tz_name, wanted.c_str()) < 0; });
  return found != end && name == found->tz_name ? found->windows_name : nullptr;
}

std::shared_ptr<const SystemZone> FindSystemZone(const wchar_t* windows_name) {
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  for (DWORD index = 0; ::EnumDynamicTimeZoneInformation(index, &zone) == ERROR_SUCCESS; ++index) {
    if (std::wcscmp(zone.TimeZoneKeyName, windows_name) == 0) return std::make_shared<const SystemZone>(zone);
  }
  return nullptr;
}

}  // namespace

#endif

ZoneRules ZoneRules::Fixed(int32_t seconds_east) {
  ZoneRules rules;
  rules.kind_ = ZoneKind::kFixed;
  rules.fixed_seconds_ = seconds_east;
  return rules;
}

ZoneRules ZoneRules::Local() {
  ZoneRules rules;
  rules.kind_ = ZoneKind::kLocal;
  rules.name_ = "local";
#ifdef _WIN32
  // The computer's zone with its rules for each year, as a named zone is read: the conversion
  // without a zone's year applies this year's rules to every year (a New York photo of
  // 2005-03-20 in summer time, three weeks before it began that year). A computer told not to
  // adjust for daylight saving time keeps that conversion, which then shows standard time only.
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  if (::GetDynamicTimeZoneInformation(&zone) != TIME_ZONE_ID_INVALID &&
      !zone.DynamicDaylightTimeDisabled && zone.TimeZoneKeyName[0] != L'\0') {
    rules.system_zone_ = std::make_shared<const SystemZone>(zone);
  }
#endif
  return rules;
}

std::optional<ZoneRules> ZoneRules::Named(const std::string& name) {
  if (name.empty()) return std::nullopt;
#if defined(_WIN32)
  const wchar_t* windows_name = WindowsZoneOf(name);
  if (windows_name == nullptr) return std::nullopt;
  std::shared_ptr<const SystemZone> zone = FindSystemZone(windows_name);
  if (!zone) return std::nullopt;  // a zone this Windows does not have
  ZoneRules rules;
  rules.kind_ = ZoneKind::kNamed;
  rules.system_zone_ = std::move(zone);
  rules.name_ = name;
  return rules;
#elif defined(VIVA_HAVE_TZDB)
  try {
    ZoneRules rules;
    rules.kind_ = ZoneKind::kNamed;
    rules.zone_ = date::locate_zone(name);
    rules.name_ = rules.zone_->name();
    rules.later_rule_ = LaterRule(rules.name_);
    return rules;
  } catch (const std::exception&) {
    // No zone of that name, or no database to look in.
    return std::nullopt;
  }
#else
  return std::nullopt;  // no tz database in this build
#endif
}

int32_t ZoneRules::OffsetAtUtc(int64_t utc_seconds) const {
  switch (kind_) {
    case ZoneKind::kFixed:
      return fixed_seconds_;
    case ZoneKind::kLocal:
#ifdef _WIN32
      if (system_zone_) return system_zone_->OffsetAtUtc(utc_seconds);
#endif
      return LocalOffsetAtUtc(utc_seconds);
    case ZoneKind::kNamed: {
#if defined(_WIN32)
      return system_zone_->OffsetAtUtc(utc_seconds);
#elif defined(VIVA_HAVE_TZDB)
      const date::sys_seconds moment{std::chrono::seconds(utc_seconds)};
      const date::sys_info info = zone_->get_info(moment);
      // The library leaves the period after the file's last listed change open to the end of its
      // calendar; the footer's rule governs it.
      if (later_rule_ && info.end >= date::sys_days{date::year{9999} / 12 / 31}) {
        return later_rule_->OffsetAtUtc(utc_seconds);
      }
      return static_cast<int32_t>(info.offset.count());
#else
      return 0;  // never made without a tz database
#endif
    }
  }
  return 0;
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
