#include "platform/zone_rules.h"

#include <gtest/gtest.h>

#include "support/environment.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#ifdef _WIN32
#include "platform/windows_api.h"
#endif

namespace viva {
namespace {

// Seconds since 1970-01-01 of a calendar time read as UTC (days from the civil calendar).
int64_t Seconds(int y, int m, int d, int hh, int mm, int ss) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = era * 146097 + doe - 719468;
  return days * 86400 + hh * 3600 + mm * 60 + ss;
}

constexpr int32_t H = 3600;
constexpr int32_t M = 60;

struct LocalCase {
  const char* name;
  const char* zone;
  int64_t local;
  int32_t expected_offset;
  bool skipped;
  bool repeated;
};

TEST(ZoneRulesTest, NamedZonesReadEachLocalTimeWithTheOffsetInForceThen) {
  VIVA_REQUIRE_TZDB();
  const LocalCase cases[] = {
      {"Berlin winter", "Europe/Berlin", Seconds(2024, 1, 15, 12, 0, 0), 1 * H, false, false},
      {"Berlin summer", "Europe/Berlin", Seconds(2024, 7, 1, 12, 0, 0), 2 * H, false, false},
      {"Berlin 01:59:59 before the jump", "Europe/Berlin", Seconds(2024, 3, 31, 1, 59, 59), 1 * H,
       false, false},
      // 02:00 to 02:59:59 on 2024-03-31 never happened: read with the winter offset.
      {"Berlin hour that does not exist", "Europe/Berlin", Seconds(2024, 3, 31, 2, 30, 0), 1 * H,
       true, false},
      {"Berlin 03:00 after the jump", "Europe/Berlin", Seconds(2024, 3, 31, 3, 0, 0), 2 * H,
       false, false},
      // 02:00 to 02:59:59 on 2024-10-27 happened twice: read with the summer offset (the first).
      {"Berlin hour that repeats", "Europe/Berlin", Seconds(2024, 10, 27, 2, 30, 0), 2 * H, false,
       true},
      {"Berlin 03:00 after the repeat", "Europe/Berlin", Seconds(2024, 10, 27, 3, 0, 0), 1 * H,
       false, false},
      {"New York summer", "America/New_York", Seconds(2024, 7, 4, 9, 0, 0), -4 * H, false, false},
      {"New York winter", "America/New_York", Seconds(2024, 12, 24, 9, 0, 0), -5 * H, false,
       false},
      {"New York skipped", "America/New_York", Seconds(2024, 3, 10, 2, 15, 0), -5 * H, true, false},
      {"New York repeated", "America/New_York", Seconds(2024, 11, 3, 1, 15, 0), -4 * H, false,
       true},
      {"Tokyo", "Asia/Tokyo", Seconds(2024, 7, 1, 12, 0, 0), 9 * H, false, false},
      {"Kolkata half hour", "Asia/Kolkata", Seconds(2024, 7, 1, 12, 0, 0), 5 * H + 30 * M, false,
       false},
      {"Kathmandu quarter hour", "Asia/Kathmandu", Seconds(2024, 1, 1, 8, 0, 0), 5 * H + 45 * M,
       false, false},
      {"St John's winter", "America/St_Johns", Seconds(2024, 1, 10, 10, 0, 0), -(3 * H + 30 * M),
       false, false},
      {"St John's summer", "America/St_Johns", Seconds(2024, 7, 10, 10, 0, 0), -(2 * H + 30 * M),
       false, false},
      {"Sydney summer in January", "Australia/Sydney", Seconds(2024, 1, 10, 10, 0, 0), 11 * H,
       false, false},
      {"Sydney winter in July", "Australia/Sydney", Seconds(2024, 7, 10, 10, 0, 0), 10 * H, false,
       false},
      // Rules that changed over the years: each year is read with its own.
      {"New York 2005, summer time not yet begun", "America/New_York", Seconds(2005, 3, 20, 12, 0, 0), -5 * H,
       false, false},
      {"New York 2024, the same day in summer time", "America/New_York", Seconds(2024, 3, 20, 12, 0, 0),
       -4 * H, false, false},
      {"Moscow 2012", "Europe/Moscow", Seconds(2012, 1, 1, 12, 0, 0), 4 * H, false, false},
      {"Moscow 2016", "Europe/Moscow", Seconds(2016, 1, 1, 12, 0, 0), 3 * H, false, false},
  };
  for (const LocalCase& row : cases) {
    SCOPED_TRACE(row.name);
    const std::optional<ZoneRules> zone = ZoneRules::Named(row.zone);
    ASSERT_TRUE(zone.has_value());
    EXPECT_EQ(zone->kind(), ZoneKind::kNamed);
    EXPECT_EQ(zone->name(), row.zone);
    const LocalOffset offset = zone->OffsetAtLocal(row.local);
    EXPECT_EQ(offset.seconds_east, row.expected_offset);
    EXPECT_EQ(offset.skipped, row.skipped);
    EXPECT_EQ(offset.repeated, row.repeated);
  }
}

// A compiled zone file lists the changes up to 2037; its last line holds the rule for every year
// after. Offsets by hand from the zones' present rules.
TEST(ZoneRulesTest, DaylightSavingTimeGoesOnAfter2037) {
  VIVA_REQUIRE_TZDB();
  const LocalCase cases[] = {
      {"Berlin summer 2040", "Europe/Berlin", Seconds(2040, 7, 1, 12, 0, 0), 2 * H, false, false},
      {"Berlin winter 2040", "Europe/Berlin", Seconds(2040, 1, 15, 12, 0, 0), 1 * H, false, false},
      {"Berlin 2040, the hour that does not exist", "Europe/Berlin", Seconds(2040, 3, 25, 2, 30, 0),
       1 * H, true, false},
      {"Berlin 2040, 03:00 after the jump", "Europe/Berlin", Seconds(2040, 3, 25, 3, 0, 0), 2 * H,
       false, false},
      // Irish Standard Time in summer, GMT in winter (the database's negative DST).
      {"Dublin summer 2040", "Europe/Dublin", Seconds(2040, 7, 1, 12, 0, 0), 1 * H, false, false},
      {"Dublin winter 2040", "Europe/Dublin", Seconds(2040, 1, 15, 12, 0, 0), 0, false, false},
      {"New York summer 2050", "America/New_York", Seconds(2050, 7, 4, 9, 0, 0), -4 * H, false,
       false},
      {"New York 2050, the hour that repeats", "America/New_York", Seconds(2050, 11, 6, 1, 30, 0),
       -4 * H, false, true},
      {"Santiago southern summer 2045", "America/Santiago", Seconds(2045, 1, 15, 12, 0, 0), -3 * H,
       false, false},
      {"Santiago southern winter 2045", "America/Santiago", Seconds(2045, 7, 15, 12, 0, 0), -4 * H,
       false, false},
      {"Lord Howe summer 2060, half an hour", "Australia/Lord_Howe", Seconds(2060, 1, 15, 12, 0, 0),
       11 * H, false, false},
      {"Lord Howe winter 2060", "Australia/Lord_Howe", Seconds(2060, 7, 15, 12, 0, 0),
       10 * H + 30 * M, false, false},
      {"Chatham summer 2070", "Pacific/Chatham", Seconds(2070, 1, 15, 12, 0, 0), 13 * H + 45 * M,
       false, false},
      {"Chatham winter 2070", "Pacific/Chatham", Seconds(2070, 7, 15, 12, 0, 0), 12 * H + 45 * M,
       false, false},
      {"Jerusalem summer 2040", "Asia/Jerusalem", Seconds(2040, 7, 1, 12, 0, 0), 3 * H, false,
       false},
      {"St John's summer 2090", "America/St_Johns", Seconds(2090, 7, 1, 12, 0, 0),
       -(2 * H + 30 * M), false, false},
      {"Tokyo 2100, no daylight saving time", "Asia/Tokyo", Seconds(2100, 7, 1, 12, 0, 0), 9 * H,
       false, false},
  };
  for (const LocalCase& row : cases) {
    SCOPED_TRACE(row.name);
    const std::optional<ZoneRules> zone = ZoneRules::Named(row.zone);
    ASSERT_TRUE(zone.has_value());
    const LocalOffset offset = zone->OffsetAtLocal(row.local);
    EXPECT_EQ(offset.seconds_east, row.expected_offset);
    EXPECT_EQ(offset.skipped, row.skipped);
    EXPECT_EQ(offset.repeated, row.repeated);
  }
  // The change itself, to the second: summer time 2040 begins 2040-03-25 01:00:00 UTC.
  const ZoneRules berlin = *ZoneRules::Named("Europe/Berlin");
  EXPECT_EQ(berlin.OffsetAtUtc(Seconds(2040, 3, 25, 0, 59, 59)), 1 * H);
  EXPECT_EQ(berlin.OffsetAtUtc(Seconds(2040, 3, 25, 1, 0, 0)), 2 * H);
}

TEST(ZoneRulesTest, OffsetAtUtcChangesAtTheTransitionSecond) {
  VIVA_REQUIRE_TZDB();
  const ZoneRules berlin = *ZoneRules::Named("Europe/Berlin");
  // Summer time begins 2024-03-31 01:00:00 UTC and ends 2024-10-27 01:00:00 UTC.
  EXPECT_EQ(berlin.OffsetAtUtc(Seconds(2024, 3, 31, 0, 59, 59)), 1 * H);
  EXPECT_EQ(berlin.OffsetAtUtc(Seconds(2024, 3, 31, 1, 0, 0)), 2 * H);
  EXPECT_EQ(berlin.OffsetAtUtc(Seconds(2024, 10, 27, 0, 59, 59)), 2 * H);
  EXPECT_EQ(berlin.OffsetAtUtc(Seconds(2024, 10, 27, 1, 0, 0)), 1 * H);
}

TEST(ZoneRulesTest, OlderSpellingsFindTheirZone) {
  VIVA_REQUIRE_TZDB();
  const struct {
    const char* name;
    int32_t offset;  // on 2024-01-15 12:00 UTC
  } cases[] = {{"Asia/Calcutta", 5 * H + 30 * M}, {"Asia/Katmandu", 5 * H + 45 * M}, {"Europe/Kiev", 2 * H},
               {"US/Eastern", -5 * H}, {"UTC", 0}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const std::optional<ZoneRules> zone = ZoneRules::Named(row.name);
    ASSERT_TRUE(zone.has_value());
    EXPECT_EQ(zone->OffsetAtUtc(Seconds(2024, 1, 15, 12, 0, 0)), row.offset);
  }
}

TEST(ZoneRulesTest, UnknownNamesAreNoZone) {
  VIVA_REQUIRE_TZDB();
  for (const char* name : {"", "Europe/Nowhere", "Berlin", "+9:00", "../../etc/passwd", "local"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(ZoneRules::Named(name).has_value());
  }
}

TEST(ZoneRulesTest, FixedOffsetsNeverChange) {
  const ZoneRules fixed = ZoneRules::Fixed(-(3 * H + 30 * M));
  EXPECT_EQ(fixed.kind(), ZoneKind::kFixed);
  EXPECT_EQ(fixed.OffsetAtUtc(Seconds(2024, 3, 31, 1, 0, 0)), -(3 * H + 30 * M));
  const LocalOffset local = fixed.OffsetAtLocal(Seconds(2024, 3, 31, 2, 30, 0));
  EXPECT_EQ(local.seconds_east, -(3 * H + 30 * M));
  EXPECT_FALSE(local.skipped);
  EXPECT_FALSE(local.repeated);
}

#ifndef _WIN32
// Sets TZ for one test and puts the old value back.
class ScopedTz {
 public:
  explicit ScopedTz(const char* value) {
    const char* old = std::getenv("TZ");
    if (old != nullptr) old_ = old;
    ::setenv("TZ", value, 1);
    ::tzset();
  }
  ~ScopedTz() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};
#endif

TEST(ZoneRulesTest, LocalFollowsTheComputersZoneWithItsDaylightSavingTime) {
#ifdef _WIN32
  VIVA_REQUIRE_POSIX("the TZ variable to set the computer's zone for one test");
#else
  VIVA_REQUIRE_TZDB();
  const ScopedTz tz("America/New_York");
  const ZoneRules local = ZoneRules::Local();
  EXPECT_EQ(local.kind(), ZoneKind::kLocal);
  EXPECT_EQ(local.OffsetAtLocal(Seconds(2024, 7, 4, 9, 0, 0)).seconds_east, -4 * H);
  EXPECT_EQ(local.OffsetAtLocal(Seconds(2024, 12, 24, 9, 0, 0)).seconds_east, -5 * H);
  const LocalOffset skipped = local.OffsetAtLocal(Seconds(2024, 3, 10, 2, 15, 0));
  EXPECT_TRUE(skipped.skipped);
  EXPECT_EQ(skipped.seconds_east, -5 * H);
#endif
}

// US summer time began on the first Sunday of April until 2006 and has begun on the second Sunday
// of March since 2007; it ended on the last Sunday of October, now on the first of November.
TEST(ZoneRulesTest, LocalReadsEachYearWithItsOwnRules) {
#ifdef _WIN32
  // Windows takes the computer's zone from its settings, wine from TZ: the test build's own run of
  // this test sets TZ=America/New_York (tests/platform/CMakeLists.txt).
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  if (::GetDynamicTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID ||
      std::wstring(zone.TimeZoneKeyName) != L"Eastern Standard Time") {
    GTEST_SKIP() << "needs the computer's zone to be US Eastern time";
  }
#else
  const ScopedTz tz("America/New_York");
#endif
  const ZoneRules local = ZoneRules::Local();
  const struct {
    const char* name;
    int64_t local;
    int32_t offset;
  } cases[] = {
      {"2005-03-20, three weeks before summer time", Seconds(2005, 3, 20, 12, 0, 0), -5 * H},
      {"2024-03-20, ten days into it", Seconds(2024, 3, 20, 12, 0, 0), -4 * H},
      {"2005-10-31, a day after it ended", Seconds(2005, 10, 31, 12, 0, 0), -5 * H},
      {"2024-10-31, days before it ends", Seconds(2024, 10, 31, 12, 0, 0), -4 * H},
      {"2024-07-04, summer", Seconds(2024, 7, 4, 9, 0, 0), -4 * H},
      {"2024-12-24, winter", Seconds(2024, 12, 24, 9, 0, 0), -5 * H},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(local.OffsetAtLocal(row.local).seconds_east, row.offset);
  }
}

TEST(ZoneRulesTest, OffsetTexts) {
  const struct {
    int32_t seconds;
    const char* text;
  } cases[] = {{9 * H, "+9:00"},          {-(3 * H + 30 * M), "-3:30"}, {0, "+0:00"},
               {5 * H + 45 * M, "+5:45"}, {-12 * H, "-12:00"},          {14 * H, "+14:00"},
               {53 * M + 28, "+0:53:28"}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(OffsetText(row.seconds), row.text);
  }
}

}  // namespace
}  // namespace viva
