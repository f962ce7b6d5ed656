#include "platform/zone_rules.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <mutex>

#ifdef VIVA_HAVE_TZDB
#include <date/tz.h>
#else
#define USE_OS_TZDB 1
#endif

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace viva {

namespace {

// Wider than any day's change of offset, so that the moments this far before and after a local time
// lie on either side of a change around it.
constexpr int64_t kAroundChange = 86400;

#ifdef _WIN32

// FILETIME counts 100 ns steps since 1601-01-01.
constexpr int64_t kUnixEpochFileTime = 116444736000000000LL;

int32_t LocalOffsetAtUtc(int64_t utc_seconds) {
  const int64_t ticks = utc_seconds * 10000000LL + kUnixEpochFileTime;
  FILETIME utc_file{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc_system, local_system;
  FILETIME local_file;
  if (!::FileTimeToSystemTime(&utc_file, &utc_system) ||
      !::SystemTimeToTzSpecificLocalTime(nullptr, &utc_system, &local_system) ||
      !::SystemTimeToFileTime(&local_system, &local_file)) {
    TIME_ZONE_INFORMATION info;
    ::GetTimeZoneInformation(&info);
    return static_cast<int32_t>(-info.Bias * 60);
  }
  const int64_t local_ticks =
      (static_cast<int64_t>(local_file.dwHighDateTime) << 32) | local_file.dwLowDateTime;
  return static_cast<int32_t>((local_ticks - ticks) / 10000000LL);
}

#if defined(VIVA_HAVE_TZDB) && !USE_OS_TZDB
std::filesystem::path ProgramFolder() {
  wchar_t buffer[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  if (length == 0 || length == MAX_PATH) return {};
  return std::filesystem::path(std::wstring(buffer, length)).parent_path();
}
#endif

#else

int32_t LocalOffsetAtUtc(int64_t utc_seconds) {
  ::tzset();
  const time_t moment = static_cast<time_t>(utc_seconds);
  std::tm local{};
  if (::localtime_r(&moment, &local) == nullptr) return 0;
  return static_cast<int32_t>(local.tm_gmtoff);
}

#endif

#if !USE_OS_TZDB
std::mutex& DatabaseMutex() {
  static std::mutex mutex;
  return mutex;
}

bool& DatabaseFolderSet() {
  static bool set = false;
  return set;
}

#endif

#ifdef VIVA_HAVE_TZDB
// Points a text-database build at its folder once, before the first lookup.
void PrepareDatabase() {
#if !USE_OS_TZDB
  std::lock_guard<std::mutex> lock(DatabaseMutex());
  if (!DatabaseFolderSet()) {
#ifdef _WIN32
    date::set_install((ProgramFolder() / "tzdata").string());
#endif
    DatabaseFolderSet() = true;
  }
#endif
}
#endif

}  // namespace

void SetZoneDatabaseFolder(const std::filesystem::path& folder) {
#if USE_OS_TZDB || !defined(VIVA_HAVE_TZDB)
  (void)folder;
#else
  std::lock_guard<std::mutex> lock(DatabaseMutex());
  date::set_install(folder.string());
  DatabaseFolderSet() = true;
#endif
}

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
  return rules;
}

std::optional<ZoneRules> ZoneRules::Named(const std::string& name) {
  if (name.empty()) return std::nullopt;
#ifndef VIVA_HAVE_TZDB
  return std::nullopt;  // no tz database in this build
#else
  PrepareDatabase();
  try {
    ZoneRules rules;
    rules.kind_ = ZoneKind::kNamed;
    rules.zone_ = date::locate_zone(name);
    rules.name_ = rules.zone_->name();
    return rules;
  } catch (const std::exception&) {
    // No zone of that name, or no database to look in.
    return std::nullopt;
  }
#endif
}

int32_t ZoneRules::OffsetAtUtc(int64_t utc_seconds) const {
  switch (kind_) {
    case ZoneKind::kFixed:
      return fixed_seconds_;
    case ZoneKind::kLocal:
      return LocalOffsetAtUtc(utc_seconds);
    case ZoneKind::kNamed: {
#ifdef VIVA_HAVE_TZDB
      const date::sys_seconds moment{std::chrono::seconds(utc_seconds)};
      return static_cast<int32_t>(zone_->get_info(moment).offset.count());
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
