/*
 * Pins how a zone text, a system time bias and a camera clock's deviation become seconds east of
 * UTC. Each table holds hand-written results, and a trace names the row that fails. The list's
 * order is part of the contract, because a bias selects its zone by position in that same list. An
 * input that cannot be used must give no value instead of a zero offset, which would pass for UTC.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "run/batch_run.h"
#include "support/environment.h"

namespace viva {
namespace {

// The comparison is exact, so spelling counts as well as order: hours carry no leading zero, and
// the entry for UTC is a space and a 0, without sign or minutes.
TEST(ZoneEntries, TheListsThirtyFiveEntriesInOrder) {
  const std::vector<std::string> expected = {
      "+13:00", "+12:00", "+11:00", "+10:30", "+10:00", "+9:30", "+9:00",  "+8:00",  "+7:00",
      "+6:30",  "+6:00",  "+5:45",  "+5:30",  "+5:00",  "+4:30", "+4:00",  "+3:30",  "+3:00",
      "+2:00",  "+1:00",  " 0",     "-1:00",  "-2:00",  "-3:00", "-3:30",  "-4:00",  "-4:30",
      "-5:00",  "-6:00",  "-7:00",  "-8:00",  "-9:00",  "-10:00", "-11:00", "-12:00"};
  EXPECT_EQ(ZoneEntries(), expected);
}

// East is positive: "+5:45" is 5 * 3600 + 45 * 60 = 20700. The sign must hold for the minutes even
// when the hour is 0, as "-0:30" shows. The highest typed offset is "+14:59". Spaces around the
// text are ignored, spaces inside it are not, and only a bare 0 may lack its sign.
TEST(ZoneSeconds, EveryEntryAndTypedOffsets) {
  struct Case {
    const char* zone;
    std::optional<int32_t> seconds;
  };
  const Case cases[] = {
      {"+13:00", 46800}, {"+12:00", 43200}, {"+11:00", 39600}, {"+10:30", 37800},
      {"+10:00", 36000}, {"+9:30", 34200},  {"+9:00", 32400},  {"+8:00", 28800},
      {"+7:00", 25200},  {"+6:30", 23400},  {"+6:00", 21600},  {"+5:45", 20700},
      {"+5:30", 19800},  {"+5:00", 18000},  {"+4:30", 16200},  {"+4:00", 14400},
      {"+3:30", 12600},  {"+3:00", 10800},  {"+2:00", 7200},   {"+1:00", 3600},
      {" 0", 0},         {"-1:00", -3600},  {"-2:00", -7200},  {"-3:00", -10800},
      {"-3:30", -12600}, {"-4:00", -14400}, {"-4:30", -16200}, {"-5:00", -18000},
      {"-6:00", -21600}, {"-7:00", -25200}, {"-8:00", -28800}, {"-9:00", -32400},
      {"-10:00", -36000}, {"-11:00", -39600}, {"-12:00", -43200},
      // Typed texts that are no entry.
      {"+14:00", 50400}, {"+14:59", 53940}, {"-0:30", -1800}, {"+09:00", 32400},
      {"+8:45", 31500},  {"-9:30", -34200}, {"+0:00", 0},     {"0", 0},
      {"  +9:00 ", 32400},
      // Texts that are no zone.
      {"", std::nullopt},       {" ", std::nullopt},      {"+15:00", std::nullopt},
      {"+9:60", std::nullopt},  {"9:00", std::nullopt},   {"+9:0", std::nullopt},
      {"+9", std::nullopt},     {"+9:000", std::nullopt}, {"+123:00", std::nullopt},
      {"+9.00", std::nullopt},  {"+a:00", std::nullopt},  {"＋9:00", std::nullopt},
      {"JST", std::nullopt},    {"+-9:00", std::nullopt}, {"+ 9:00", std::nullopt},
  };
  for (const Case& c : cases) {
    // The quotes make blank and padded texts visible in a failure message.
    SCOPED_TRACE(std::string("\"") + c.zone + "\"");
    EXPECT_EQ(ZoneSeconds(c.zone), c.seconds);
  }
}

// A bias is in minutes and runs against the zone's sign: -540 is "+9:00". Only whole quarter hours
// count: -374 holds 24 of them and gives "+6:00", -375 holds 25 and already gives "+6:30". Past
// the ends, -794 still selects "+13:00" but -795 selects nothing.
TEST(PreselectedZoneIndex, BiasSelectsTheEntryOfItsQuarterHours) {
  struct Case {
    int bias;
    std::optional<int> index;  // of ZoneEntries()
    const char* entry;
  };
  const Case cases[] = {
      {-540, 6, "+9:00"},   {0, 20, " 0"},        {-59, 20, " 0"},      {59, 20, " 0"},
      {60, 21, "-1:00"},    {300, 27, "-5:00"},   {-345, 11, "+5:45"},  {-375, 9, "+6:30"},
      {-374, 10, "+6:00"},  {-630, 3, "+10:30"},  {-780, 0, "+13:00"},  {720, 34, "-12:00"},
      {-794, 0, "+13:00"},  {764, 34, "-12:00"},  {-330, 12, "+5:30"},  {-570, 5, "+9:30"},
      {210, 24, "-3:30"},   {-60, 19, "+1:00"},   {-61, 19, "+1:00"},   {-419, 9, "+6:30"},
      {-795, std::nullopt, ""}, {765, std::nullopt, ""}, {-1000, std::nullopt, ""},
      {1000, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bias);
    const std::optional<int> index = PreselectedZoneIndex(c.bias);
    EXPECT_EQ(index, c.index);
    // Ties the expected number to the entry's text, and skips rows where either side is empty.
    if (index && c.index) {
      EXPECT_EQ(ZoneEntries().at(*index), c.entry);
    }
  }
}

// Sign 0 adds the deviation, 1 and -1 subtract it: "+9:00" plus 2 minutes is 32400 + 120 = 32520.
// Hours may reach 24, minutes and seconds 59; one bad part leaves the whole offset without a
// value.
TEST(RunOffset, ZonePlusOrMinusTheClockDeviation) {
  struct Case {
    const char* name;
    std::string zone;
    int sign, hours, minutes, seconds;
    std::optional<int32_t> offset;
  };
  const Case cases[] = {
      {"minus 1 hour at +9:00", "+9:00", 1, 1, 0, 0, 28800},
      {"plus 1 hour at +9:00", "+9:00", 0, 1, 0, 0, 36000},
      {"plus 2 minutes at +9:00 (the worked example)", "+9:00", 0, 0, 2, 0, 32520},
      {"no sign selected counts as minus", "+9:00", -1, 0, 0, 30, 32370},
      {"hours, minutes and seconds", "-5:00", 0, 24, 59, 59, -18000 + 89999},
      {"typed zone", "+8:45", 1, 0, 0, 1, 31499},
      {"zone that is no zone", "JST", 0, 0, 0, 0, std::nullopt},
      {"hours over 24", " 0", 0, 25, 0, 0, std::nullopt},
      {"minutes over 59", " 0", 0, 0, 60, 0, std::nullopt},
      {"negative seconds", " 0", 0, 0, 0, -1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunSettings settings;
    settings.zone = c.zone;
    settings.deviation_sign = c.sign;
    settings.deviation_hours = c.hours;
    settings.deviation_minutes = c.minutes;
    settings.deviation_seconds = c.seconds;
    EXPECT_EQ(RunOffset(settings), c.offset);
  }
}

}  // namespace
}  // namespace viva
