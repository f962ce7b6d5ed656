#include "platform/posix_zone_rule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace viva {
namespace {

// Seconds since 1970-01-01 of a calendar time read as UTC.
int64_t Utc(int y, int m, int d, int hh, int mm, int ss) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return (era * 146097 + doe - 719468) * 86400 + hh * 3600 + mm * 60 + ss;
}

constexpr int32_t H = 3600;
constexpr int32_t M = 60;

// Each change by hand from the rule and the calendar: the offset the second before it and at it.
TEST(PosixZoneRuleTest, ChangesFallOnTheirSecond) {
  const struct {
    const char* name;
    const char* rule;
    int64_t change;  // UTC
    int32_t before, after;
  } cases[] = {
      // Last Sunday of March 2040 is the 25th: 02:00 CET is 01:00 UTC.
      {"Berlin spring", "CET-1CEST,M3.5.0,M10.5.0/3", Utc(2040, 3, 25, 1, 0, 0), 1 * H, 2 * H},
      // Last Sunday of October 2040 is the 28th: 03:00 CEST is 01:00 UTC.
      {"Berlin autumn", "CET-1CEST,M3.5.0,M10.5.0/3", Utc(2040, 10, 28, 1, 0, 0), 2 * H, 1 * H},
      // -1:00 on the last Sunday of March: 23:00 of the Saturday before, at -2:00.
      {"Nuuk, a change before its day begins", "<-02>2<-01>,M3.5.0/-1,M10.5.0/0",
       Utc(2040, 3, 25, 1, 0, 0), -2 * H, -1 * H},
      {"Nuuk autumn at midnight", "<-02>2<-01>,M3.5.0/-1,M10.5.0/0", Utc(2040, 10, 28, 1, 0, 0),
       -1 * H, -2 * H},
      // 26:00 of the fourth Thursday of March 2040 (the 22nd): Friday the 23rd, 02:00 at +2:00.
      {"Jerusalem, a change past its day", "IST-2IDT,M3.4.4/26,M10.5.0",
       Utc(2040, 3, 23, 0, 0, 0), 2 * H, 3 * H},
      {"Jerusalem autumn", "IST-2IDT,M3.4.4/26,M10.5.0", Utc(2040, 10, 27, 23, 0, 0), 3 * H,
       2 * H},
      // 50:00 of the fourth Thursday: the Saturday two days later, 02:00.
      {"Gaza spring", "EET-2EEST,M3.4.4/50,M10.4.4/50", Utc(2040, 3, 24, 0, 0, 0), 2 * H, 3 * H},
      {"Gaza autumn", "EET-2EEST,M3.4.4/50,M10.4.4/50", Utc(2040, 10, 26, 23, 0, 0), 3 * H,
       2 * H},
      // 24:00 of the first Saturday of September 2045 (the 2nd), at -4:00.
      {"Santiago spring, southern", "<-04>4<-03>,M9.1.6/24,M4.1.6/24", Utc(2045, 9, 3, 4, 0, 0),
       -4 * H, -3 * H},
      {"Santiago autumn, southern", "<-04>4<-03>,M9.1.6/24,M4.1.6/24", Utc(2045, 4, 2, 3, 0, 0),
       -3 * H, -4 * H},
      // 02:45 of the last Sunday of September 2040 (the 30th) at +12:45.
      {"Chatham, three quarters", "<+1245>-12:45<+1345>,M9.5.0/2:45,M4.1.0/3:45",
       Utc(2040, 9, 29, 14, 0, 0), 12 * H + 45 * M, 13 * H + 45 * M},
      // Negative daylight saving time: IST in summer, GMT from the last Sunday of October.
      {"Dublin winter begins", "IST-1GMT0,M10.5.0,M3.5.0/1", Utc(2040, 10, 28, 1, 0, 0), 1 * H,
       0},
      {"Dublin summer begins", "IST-1GMT0,M10.5.0,M3.5.0/1", Utc(2040, 3, 25, 1, 0, 0), 0, 1 * H},
      // J79 is March 20 in every year, February 29 never counting: 24:00 at +3:30.
      {"Julian day, leap year", "<+0330>-3:30<+0430>,J79/24,J263/24", Utc(2040, 3, 20, 20, 30, 0),
       3 * H + 30 * M, 4 * H + 30 * M},
      {"Julian day, common year", "<+0330>-3:30<+0430>,J79/24,J263/24",
       Utc(2041, 3, 20, 20, 30, 0), 3 * H + 30 * M, 4 * H + 30 * M},
      // Day 59 counted from 0 is February 29 in a leap year, March 1 otherwise.
      {"zero-based day, leap year", "AAA0BBB,59/0,300/0", Utc(2040, 2, 29, 0, 0, 0), 0, 1 * H},
      {"zero-based day, common year", "AAA0BBB,59/0,300/0", Utc(2041, 3, 1, 0, 0, 0), 0, 1 * H},
      // A daylight saving offset written out: two hours ahead of standard time.
      {"Troll, two hours", "<+00>0<+02>-2,M3.5.0/1,M10.5.0/3", Utc(2040, 3, 25, 1, 0, 0), 0,
       2 * H},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const std::optional<PosixZoneRule> rule = PosixZoneRule::Parse(row.rule);
    ASSERT_TRUE(rule.has_value());
    EXPECT_EQ(rule->OffsetAtUtc(row.change - 1), row.before);
    EXPECT_EQ(rule->OffsetAtUtc(row.change), row.after);
  }
}

TEST(PosixZoneRuleTest, OffsetsBetweenTheChanges) {
  const struct {
    const char* name;
    const char* rule;
    int64_t utc;
    int32_t offset;
  } cases[] = {
      {"Tokyo", "JST-9", Utc(2050, 7, 1, 0, 0, 0), 9 * H},
      {"Kathmandu", "<+0545>-5:45", Utc(2050, 7, 1, 0, 0, 0), 5 * H + 45 * M},
      {"west of UTC", "<-03>3", Utc(2050, 7, 1, 0, 0, 0), -3 * H},
      {"UTC", "UTC0", Utc(2050, 7, 1, 0, 0, 0), 0},
      {"New York summer", "EST5EDT,M3.2.0,M11.1.0", Utc(2050, 7, 1, 0, 0, 0), -4 * H},
      {"New York winter", "EST5EDT,M3.2.0,M11.1.0", Utc(2050, 1, 1, 0, 0, 0), -5 * H},
      {"Sydney in January", "AEST-10AEDT,M10.1.0,M4.1.0/3", Utc(2050, 1, 15, 0, 0, 0), 11 * H},
      {"Sydney in July", "AEST-10AEDT,M10.1.0,M4.1.0/3", Utc(2050, 7, 15, 0, 0, 0), 10 * H},
      {"Lord Howe half an hour", "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",
       Utc(2050, 1, 15, 0, 0, 0), 11 * H},
      {"St John's", "NST3:30NDT,M3.2.0,M11.1.0", Utc(2050, 7, 1, 0, 0, 0), -(2 * H + 30 * M)},
      // Daylight saving time all year: it ends as it begins again.
      {"all year, New Year", "EST5EDT,0/0,J365/25", Utc(2050, 1, 1, 5, 0, 0), -4 * H},
      {"all year, summer", "EST5EDT,0/0,J365/25", Utc(2050, 7, 1, 0, 0, 0), -4 * H},
      {"all year, last hour", "EST5EDT,0/0,J365/25", Utc(2051, 1, 1, 3, 59, 59), -4 * H},
      {"before 1970", "CET-1CEST,M3.5.0,M10.5.0/3", Utc(1960, 7, 1, 0, 0, 0), 2 * H},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const std::optional<PosixZoneRule> rule = PosixZoneRule::Parse(row.rule);
    ASSERT_TRUE(rule.has_value());
    EXPECT_EQ(rule->OffsetAtUtc(row.utc), row.offset);
  }
}

TEST(PosixZoneRuleTest, TextsThatAreNoRule) {
  for (const char* text : {
           "",
           "CET",                            // no offset
           "CE-1",                           // a name of two letters
           "<+1>-1",                         // a quoted name of two characters
           "<+01-1",                         // no closing '>'
           "CET-25",                         // an offset past 24 hours
           "CET-1:60",                       // minutes past 59
           "CET-1CEST",                      // daylight saving time without its changes
           "CET-1CEST,M3.5.0",               // one change only
           "CET-1CEST,M13.5.0,M10.5.0/3",    // no month 13
           "CET-1CEST,M0.5.0,M10.5.0/3",     // no month 0
           "CET-1CEST,M3.6.0,M10.5.0/3",     // no week 6
           "CET-1CEST,M3.0.0,M10.5.0/3",     // no week 0
           "CET-1CEST,M3.5.7,M10.5.0/3",     // no weekday 7
           "CET-1CEST,J0,M10.5.0/3",         // Julian days begin at 1
           "CET-1CEST,J366,M10.5.0/3",       // and end at 365
           "CET-1CEST,366,M10.5.0/3",        // zero-based days end at 365
           "CET-1CEST,M3.5.0/168,M10.5.0",   // a change more than a week into its day
           "CET-1CEST,M3.5.0,M10.5.0/3 ",    // anything after the rule
           "CET-1CEST,M3.5.0,M10.5.0/3,M1.1.0",
       }) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(PosixZoneRule::Parse(text).has_value());
  }
}

}  // namespace
}  // namespace viva
