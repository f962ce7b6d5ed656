// The rules of the computer's zone and of zones by name on POSIX systems: the C library's local
// time, and the tz database through the date library when the build has it.
#ifndef _WIN32

#include "platform/zone_rules.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <memory>

#ifdef VIVA_HAVE_TZDB
#include <date/tz.h>

#include "platform/posix_zone_rule.h"
#include "platform/stream.h"
#endif

namespace viva {

namespace {

int32_t LocalOffsetAtUtc(int64_t utc_seconds) {
  ::tzset();
  const time_t moment = static_cast<time_t>(utc_seconds);
  std::tm local{};
  if (::localtime_r(&moment, &local) == nullptr) return 0;
  return static_cast<int32_t>(local.tm_gmtoff);
}

#ifdef VIVA_HAVE_TZDB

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

ZoneRules ZoneRules::Local() {
  ZoneRules rules;
  rules.kind_ = ZoneKind::kLocal;
  rules.name_ = "local";
  return rules;
}

std::optional<ZoneRules> ZoneRules::Named(const std::string& name) {
  if (name.empty()) return std::nullopt;
#ifdef VIVA_HAVE_TZDB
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
      return LocalOffsetAtUtc(utc_seconds);
    case ZoneKind::kNamed: {
#ifdef VIVA_HAVE_TZDB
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

}  // namespace viva

#endif  // !_WIN32
