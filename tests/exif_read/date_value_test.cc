#include "exif_read/date_value.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/errors.h"

namespace viva {
namespace {

TEST(ParseExifDateTimeTest, AcceptedTexts) {
  struct Accepted {
    const char* text;
    double value;
  };
  // Day numbers counted from 1899-12-30: 1900-01-01 is day 2, 1970-01-01 day 25569,
  // 2000-01-01 day 36526, 2009-05-01 day 39934, 9999-12-31 day 2958465, 0001-01-01 day -693593.
  const Accepted accepted[] = {
      {"2009:05:01 12:00:00", 39934.5},
      {"2009:05:01 12:34:56", 39934 + 45296 / 86400.0},
      {"1970:01:01 00:00:00", 25569},
      {"1900:01:01 00:00:00", 2},
      {"2000:02:29 23:59:59", 36585 + 86399 / 86400.0},
      {"2009:05:01 12:00", 39934.5},
      {"  2009:05:01 12:00:00  ", 39934.5},
      {"2009:05:01   12:00:00", 39934.5},
      {"9999:12:31 23:59:59", 2958465 + 86399 / 86400.0},
      {"0001:01:01 00:00:00", -693593},
      // Before day 0 the value stays linear: a quarter of a day after 1899-12-29.
      {"1899:12:29 06:00:00", -0.75},
      // What some phones, editors and cameras write in place of the Exif form.
      {"2009-05-01 12:00:00", 39934.5},
      {"2009/05/01 12:00:00", 39934.5},
      {"2009:05:01T12:00:00", 39934.5},
      {"2009-05-01T12:00:00", 39934.5},
      {"2009:05:01:12:00:00", 39934.5},
      {"2009-05-01 12:00", 39934.5},
      {"2009:05:01 12:34: 5", 39934 + 45245 / 86400.0},
      {"2024-02-29 23:59:59", 45351 + 86399 / 86400.0},  // 2024-02-29 is day 45351
  };
  for (const Accepted& a : accepted) {
    SCOPED_TRACE(a.text);
    EXPECT_EQ(ParseExifDateTime(a.text), a.value);
  }
}

TEST(ParseExifDateTimeTest, RejectedTextsRaiseConvertErrorQuotingThem) {
  const char* rejected[] = {
      "",
      "                   ",
      "    :  :     :  :  ",
      "0000:00:00 00:00:00",
      "2009:00:01 12:00:00",
      "2009:13:01 12:00:00",
      "2009:05:00 12:00:00",
      "2009:04:31 12:00:00",
      "2009:02:29 12:00:00",
      "1900:02:29 12:00:00",
      "2009:05:01 24:00:00",
      "2009:05:01 12:60:00",
      "2009:05:01 12:00:60",
      "2009:05:01",
      "2009:05:01 12",
      "2009:05:01 12:00:",
      "2009:05:01 12:00:00:00",
      "2009:05:01 12:00:00.5",
      "2009:05:01 12:00:00Z",
      "2009:05:01 12:00:00 +09:00",
      "2009:05:0112:00:00",
      "2009-05:01 12:00:00",
      "2009/05-01 12:00:00",
      "2009.05.01 12:00:00",
      "01.05.2009 12:00:00",
      "2009:05:01T 12:00:00",
      "2009:05:01 T12:00:00",
      "2009:05:01t12:00:00",
      "2009:05:01::12:00:00",
      "2009:05:01 12:00:  5",
      "2009:05:01 12: 0:00",
      "2023-02-29 12:00:00",
      "2009-05-01 24:00:00",
      "2009-05-01T12:00:00Z",
      "2009-05-01T12:00:00+09:00",
      "09:05:01 12:00:00",
      "12009:05:01 12:00:00",
      "2009:5:1 12:00:00",
      "2005:08:13 09:47:2",
      "2009:05:01 12:0",
      "2009:05:01 +2:00:00",
      "date unknown",
  };
  for (const char* text : rejected) {
    SCOPED_TRACE(text);
    try {
      ParseExifDateTime(text);
      ADD_FAILURE() << "accepted";
    } catch (const ConvertError& e) {
      EXPECT_NE(std::string(e.what()).find("\"" + std::string(text) + "\""), std::string::npos)
          << e.what();
    }
  }
}

TEST(ParseExifDateTimeTest, MessageShowsOtherBytesEscaped) {
  const std::string text("2009:05:01\x01\xFF\"\\", 14);
  try {
    ParseExifDateTime(text);
    ADD_FAILURE() << "accepted";
  } catch (const ConvertError& e) {
    EXPECT_NE(std::string(e.what()).find(R"("2009:05:01\x01\xFF\"\\")"), std::string::npos)
        << e.what();
  }
}

TEST(UnixSecondsOfDateValueTest, Values) {
  EXPECT_EQ(UnixSecondsOfDateValue(39934.5), 1241179200);
  EXPECT_EQ(UnixSecondsOfDateValue(25569), 0);
  EXPECT_EQ(UnixSecondsOfDateValue(25568), -86400);
  EXPECT_EQ(UnixSecondsOfDateValue(-0.75), -2209226400);
  // 2106-02-07 06:28:15, the last second that 32 unsigned bits hold: day 75279 after 1899-12-30.
  EXPECT_EQ(UnixSecondsOfDateValue(75279 + 23295 / 86400.0), 4294967295);
}

TEST(UnixSecondsOfDateValueTest, RoundsToNearestHalvesToEven) {
  // 1/256 day is exactly 337.5 seconds, 3/256 day exactly 1012.5: both representable, so the
  // halves are real halves.
  EXPECT_EQ(UnixSecondsOfDateValue(25569 + 1 / 256.0), 338);
  EXPECT_EQ(UnixSecondsOfDateValue(25569 + 3 / 256.0), 1012);
  EXPECT_EQ(UnixSecondsOfDateValue(25569 - 1 / 256.0), -338);
  EXPECT_EQ(UnixSecondsOfDateValue(25569 - 3 / 256.0), -1012);
  EXPECT_EQ(UnixSecondsOfDateValue(25569 + 1 / 512.0), 169);  // 168.75
  EXPECT_EQ(UnixSecondsOfDateValue(25569 + 5 / 1024.0), 422);  // 421.875
  EXPECT_EQ(UnixSecondsOfDateValue(25569 + 1 / 1024.0), 84);   // 84.375
}

TEST(DateValueOfUnixSecondsTest, Values) {
  EXPECT_EQ(DateValueOfUnixSeconds(1241179200), 39934.5);
  EXPECT_EQ(DateValueOfUnixSeconds(0), 25569);
  EXPECT_EQ(DateValueOfUnixSeconds(-86400), 25568);
  EXPECT_EQ(DateValueOfUnixSeconds(86399), 25569 + 86399 / 86400.0);
  EXPECT_EQ(DateValueOfUnixSeconds(-2209226400), -0.75);
  // The same value as the parser gives for the same second.
  EXPECT_EQ(DateValueOfUnixSeconds(1241181296), ParseExifDateTime("2009:05:01 12:34:56"));
}

TEST(DateValueOfUnixSecondsTest, EverySecondComesBack) {
  for (const int64_t seconds :
       {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{1241179200}, int64_t{4294967295},
        int64_t{-2209161600}, int64_t{-2209161601}, int64_t{253402300799}}) {
    SCOPED_TRACE(seconds);
    EXPECT_EQ(UnixSecondsOfDateValue(DateValueOfUnixSeconds(seconds)), seconds);
  }
  // Every second of one day.
  for (int64_t seconds = 1241136000; seconds < 1241136000 + 86400; ++seconds) {
    ASSERT_EQ(UnixSecondsOfDateValue(DateValueOfUnixSeconds(seconds)), seconds);
  }
}

TEST(FormatExifDateTimeTest, Texts) {
  EXPECT_EQ(FormatExifDateTime(1241179200), "2009:05:01 12:00:00");
  EXPECT_EQ(FormatExifDateTime(0), "1970:01:01 00:00:00");
  EXPECT_EQ(FormatExifDateTime(-1), "1969:12:31 23:59:59");
  EXPECT_EQ(FormatExifDateTime(951868799), "2000:02:29 23:59:59");
  EXPECT_EQ(FormatExifDateTime(4294967295), "2106:02:07 06:28:15");
  EXPECT_EQ(FormatExifDate(1241181296), "2009:05:01");
  EXPECT_EQ(FormatExifDate(951868799), "2000:02:29");
  EXPECT_EQ(FormatExifDate(951868800), "2000:03:01");
  EXPECT_EQ(FormatExifDate(-1), "1969:12:31");
}

}  // namespace
}  // namespace viva
