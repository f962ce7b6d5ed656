// Small text helpers shared by the track file readers: numbers, calendar days, line-wise reading.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "track/track_fix.h"

namespace viva {

// Days from 1970-01-01 to the given proleptic Gregorian date (negative before).
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);

// Days of the month in that year (28 to 31). REQUIRES: month in 1 to 12.
unsigned DaysInMonth(int64_t year, unsigned month);

// The whole text as a finite decimal number (an optional sign, digits, a point, an exponent),
// blanks around it ignored; empty for anything else (including "nan", "inf", hex or trailing text).
std::optional<double> ParseDecimal(std::string_view text);

// Whether the text is the "not a number" that programs print for a value they do not have ("NaN",
// "nan", "-nan", "nan(ind)"; any case, blanks around it ignored): an altitude or speed so written
// is no value, not a fault.
bool IsNotANumber(std::string_view text);

// An ISO 8601 date and time ("2024-05-17T13:45:09.123Z", "+02:00"/"+0200" offsets, 0 to 9
// fractional digits, "T" or a blank between date and time) as UTC seconds; empty for any other
// text. A time without a zone is taken as UTC only when `assume_utc` is set.
std::optional<double> ParseIsoTime(std::string_view text, bool assume_utc = false);

// Blanks (space, tab, CR, LF) removed at both ends.
std::string_view TrimBlanks(std::string_view text);

// Whether the position is one on the earth: latitude in -90 to 90, longitude in -180 to 180.
bool ValidPosition(double latitude, double longitude);

// One CSV line's fields: `separator` between them; a field may be quoted with "...", "" standing
// for one quote inside it.
std::vector<std::string> SplitCsv(std::string_view line, char separator);

// A number's text with its decimal comma made a point, in a file whose fields are not separated by
// commas: spreadsheets in much of Europe save "48,1371234" with semicolons between the fields.
// Text with a point, or with more than one comma, is left as it is.
std::string DecimalPoint(std::string_view text, char separator);

// The CSV separator of a header line: tab, semicolon or comma, whichever it holds most of.
char CsvSeparatorOf(std::string_view header);
// Whether a CSV header line names a time (or date and time), a latitude and a longitude column.
bool CsvHeaderNamesTrack(std::string_view header);

// Whether the text holds an NMEA 0183 sentence of a talker ("$GPRMC,", "$GNGGA,", ...) ended by a
// correct checksum, anywhere: binary data, a header line or a logger's own fields may stand before
// or after it.
bool HoldsNmeaSentence(std::string_view head);

// Reads a chunked source line by line. Lines end at LF, at CR LF, or at CR alone (as old Mac
// programs and some loggers end them); a line longer than max_length is cut there and the rest of
// it skipped (the caller learns it from `cut`).
class LineReader {
 public:
  LineReader(const ChunkSource& source, size_t max_length) : source_(source), max_(max_length) {}
  // The next line in `line`; false at the end of the input. `number` counts from 1.
  bool Next(std::string& line, bool& cut);
  uint64_t number() const { return number_; }

 private:
  bool Fill();
  const ChunkSource& source_;
  size_t max_;
  std::string buffer_;
  size_t pos_ = 0;
  bool end_ = false;
  bool after_cr_ = false;  // the last line ended at a CR: an LF right behind it belongs to it
  uint64_t number_ = 0;
};

}  // namespace viva
