// Date values: a double counting days since 1899-12-30 00:00:00, the fraction being the time of day;
// 0 stands for no date. Exif writes dates as "yyyy:mm:dd hh:nn:ss".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace viva {

// Parses an Exif date text into a date value. Accepts "yyyy:mm:dd hh:nn:ss" and the shorter
// "yyyy:mm:dd hh:nn" (seconds 0), every field with all its digits (a text cut short, such as
// "... 09:47:2", is rejected rather than read as another time); one or more blanks stand between
// date and time, and surrounding blanks are ignored. Years 1 to 9999. Also the forms that some
// cameras, phones and editors write in its place: '-' or '/' for both colons of the date
// ("2024-05-17", "2024/05/17"), 'T' or ':' in place of the blanks between date and time, and a
// blank before a one-digit second ("10:00: 5").
// Throws ConvertError, whose message quotes the text, for anything else (empty or blanks only,
// an all-zero date, a day that does not exist, a time past 23:59:59, anything after the seconds).
// The value is days + seconds of the day / 86400 for every year, so that UnixSecondsOfDateValue
// gives the right second before 1899-12-30 too.
double ParseExifDateTime(std::string_view text);

// True for the texts by which Exif says that a date is unknown: nothing but zeros, blanks and
// separators ("0000:00:00 00:00:00", "    :  :     :  :  ", "0000-00-00T00:00:00", or an empty
// or blank text).
bool IsUnknownExifDateTime(std::string_view text);

// The text in double quotes as messages show it: printable ASCII as it is (\ and \" escaped), any
// other byte as \xNN.
std::string QuoteDateText(std::string_view text);

// (value - 25569) * 86400 rounded to the nearest integer, exact halves to even.
int64_t UnixSecondsOfDateValue(double value);

// The date value of a count of seconds since 1970-01-01 00:00:00.
double DateValueOfUnixSeconds(int64_t seconds);

// "yyyy:mm:dd hh:nn:ss" of seconds since 1970-01-01 00:00:00 (no zone is applied).
std::string FormatExifDateTime(int64_t seconds);

// "yyyy:mm:dd" of seconds since 1970-01-01 00:00:00 (no zone is applied).
std::string FormatExifDate(int64_t seconds);

}  // namespace viva
