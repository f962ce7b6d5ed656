// The rules of the computer's zone and of zones by name on Windows, from Windows' own zone
// database with its rules for each year.
#ifdef _WIN32

#include "platform/zone_rules.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/windows_api.h"

#include "platform/windows_zone_names.h"

namespace viva {

namespace {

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

}  // namespace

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

ZoneRules ZoneRules::Local() {
  ZoneRules rules;
  rules.kind_ = ZoneKind::kLocal;
  rules.name_ = "local";
  // The computer's zone with its rules for each year, as a named zone is read: the conversion
  // without a zone's year applies this year's rules to every year (a New York photo of
  // 2005-03-20 in summer time, three weeks before it began that year). A computer told not to
  // adjust for daylight saving time keeps that conversion, which then shows standard time only.
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  if (::GetDynamicTimeZoneInformation(&zone) != TIME_ZONE_ID_INVALID &&
      !zone.DynamicDaylightTimeDisabled && zone.TimeZoneKeyName[0] != L'\0') {
    rules.system_zone_ = std::make_shared<const SystemZone>(zone);
  }
  return rules;
}

std::optional<ZoneRules> ZoneRules::Named(const std::string& name) {
  if (name.empty()) return std::nullopt;
  const wchar_t* windows_name = WindowsZoneOf(name);
  if (windows_name == nullptr) return std::nullopt;
  std::shared_ptr<const SystemZone> zone = FindSystemZone(windows_name);
  if (!zone) return std::nullopt;  // a zone this Windows does not have
  ZoneRules rules;
  rules.kind_ = ZoneKind::kNamed;
  rules.system_zone_ = std::move(zone);
  rules.name_ = name;
  return rules;
}

int32_t ZoneRules::OffsetAtUtc(int64_t utc_seconds) const {
  switch (kind_) {
    case ZoneKind::kFixed:
      return fixed_seconds_;
    case ZoneKind::kLocal:
      if (system_zone_) return system_zone_->OffsetAtUtc(utc_seconds);
      return LocalOffsetAtUtc(utc_seconds);
    case ZoneKind::kNamed:
      return system_zone_->OffsetAtUtc(utc_seconds);
  }
  return 0;
}

}  // namespace viva

#endif  // _WIN32
