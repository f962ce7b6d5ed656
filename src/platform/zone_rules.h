// The rules of a camera clock's time zone: the UTC offset in force at any moment, for a fixed
// offset, a zone of the tz database by name ("Europe/Berlin", daylight saving time included) or
// this computer's own zone with its daylight saving rules.
//
// Named zones come from the tz database through the date library, which reads the system's compiled
// database (/usr/share/zoneinfo); after the last change that a zone's file lists (2037 at most),
// the rule at the file's end carries its daylight saving time on. On Windows, which has no tz
// database, a name is looked up in Unicode CLDR's table of Windows zones and read from Windows' own
// zone database with its rules for each year (GetTimeZoneInformationForYear): zones that Windows
// keeps as one ("Europe/Berlin" and "Europe/Rome") share its rules, which have agreed since the
// 1980s.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace date {
class time_zone;
}

namespace viva {

class PosixZoneRule;
class SystemZone;

enum class ZoneKind { kFixed, kNamed, kLocal };

// The offset that a local time is read with.
struct LocalOffset {
  int32_t seconds_east = 0;  // UTC = local time - seconds_east
  bool skipped = false;      // the local time does not exist (the clocks jumped over it)
  bool repeated = false;     // the local time happened twice (the clocks were set back)
};

class ZoneRules {
 public:
  // A fixed offset, seconds east of UTC.
  static ZoneRules Fixed(int32_t seconds_east);
  // This computer's zone with its daylight saving rules for each year (on POSIX systems as TZ or
  // /etc/localtime give it; on Windows as its settings give it, read year by year as a named zone
  // is, unless the computer is told not to adjust for daylight saving time).
  static ZoneRules Local();
  // A zone of the tz database ("Asia/Tokyo"); empty when the database has no zone of that name or
  // cannot be read.
  static std::optional<ZoneRules> Named(const std::string& name);

  ZoneKind kind() const { return kind_; }
  // The database name of a named zone, "local" for the computer's zone, empty for a fixed offset.
  const std::string& name() const { return name_; }

  // Seconds east of UTC in force at this UTC moment (seconds since 1970-01-01).
  int32_t OffsetAtUtc(int64_t utc_seconds) const;

  // The offset that reads this local time (seconds since 1970-01-01 as if the local clock were
  // UTC). A local time that the zone skipped (the hour that does not exist when daylight saving
  // time begins) and one that it showed twice (the hour that repeats when it ends) are both read
  // with the offset in force before the change: a clock not yet moved.
  LocalOffset OffsetAtLocal(int64_t local_seconds) const;

 private:
  ZoneKind kind_ = ZoneKind::kFixed;
  int32_t fixed_seconds_ = 0;
  const date::time_zone* zone_ = nullptr;               // a named zone of the tz database
  // Its rule after the last change that its compiled file lists (the file's footer), or null.
  std::shared_ptr<const PosixZoneRule> later_rule_;
  std::shared_ptr<const SystemZone> system_zone_;  // Windows: a named zone, or the local one
  std::string name_;
};

// "+9:00", "-3:30", "+5:45", "+0:00"; "+H:MM:SS" when the offset is not a whole minute.
std::string OffsetText(int32_t seconds_east);

}  // namespace viva
