// CSV track files: a header line names the columns; comma, semicolon or tab separate them (the
// one the header holds most of); fields may be quoted with "...", "" standing for one quote.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "track/track_parsers.h"
#include "track/track_text.h"

namespace viva {

namespace {

constexpr size_t kMaxLine = 1 << 16;

// Spreadsheets count days since 1899-12-30, the fraction being the time of day: 1970-01-01 is
// day 25569, and a million days lie in the year 4637.
constexpr double kSerialDateOf1970 = 25569;
constexpr double kLargestSerialDate = 1e6;

// A header name reduced to lower-case letters and digits, with its unit in parentheses or
// brackets kept as letters ("Speed (km/h)" gives "speedkmh").
std::string Folded(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// Whether a header names a hemisphere column whose folded name is `letters` ("ns" or "ew"): the
// two letters with something between them ("N/S", "N-S", "E_W", "E W"). The two letters written
// as one word are not taken: a column "ns" may as well count nanoseconds.
bool SpeltApart(std::string_view header, std::string_view folded, std::string_view letters) {
  return folded == letters && TrimBlanks(header).size() > letters.size();
}

enum class SpeedUnit { kMetresPerSecond, kKmPerHour, kMilesPerHour, kKnots };

// The speed unit of a folded unit name ("kmh", "mph", "kn", "ms"); empty for one not known.
std::optional<SpeedUnit> SpeedUnitOf(const std::string& unit) {
  if (unit == "ms" || unit == "mps") return SpeedUnit::kMetresPerSecond;
  if (unit == "kmh" || unit == "kph" || unit == "kmph") return SpeedUnit::kKmPerHour;
  if (unit == "mph") return SpeedUnit::kMilesPerHour;
  if (unit == "kn" || unit == "knots" || unit == "kt" || unit == "kts") return SpeedUnit::kKnots;
  return std::nullopt;
}

struct Columns {
  int time = -1;  // ISO 8601 date and time, Unix seconds or milliseconds, or a spreadsheet date
  int date = -1;       // a date (yyyy-mm-dd, yyyy/mm/dd, yyyymmdd or yymmdd) with a separate time of day
  int time_of_day = -1;
  int latitude = -1;
  int longitude = -1;
  int north_south = -1;  // a column of its own for the hemisphere letter: "N/S", "E/W"
  int east_west = -1;
  int altitude = -1;
  bool altitude_in_feet = false;
  int speed = -1;
  int course = -1;      // the direction of travel, degrees true
  int hdop = -1;
  int satellites = -1;  // satellites used ("8", or "8(10)": used and in view)
  int fix = -1;  // a logger's fix column ("VALID", "FIX MODE", "fix"): "No fix" marks rows without
  SpeedUnit speed_unit = SpeedUnit::kMetresPerSecond;
  bool utc_named = false;  // a column name says UTC: times without a zone are UTC
};

bool OneOf(const std::string& name, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(), [&](const char* n) { return name == n; });
}

Columns FindColumns(const std::vector<std::string>& header) {
  Columns columns;
  for (size_t i = 0; i < header.size(); ++i) {
    const std::string name = Folded(header[i]);
    const int index = static_cast<int>(i);
    if (name.find("utc") != std::string::npos || name.find("gmt") != std::string::npos) columns.utc_named = true;
    // GPSBabel's unicsv names its UTC columns utc_d and utc_t; others write Date_UTC and Time_UTC.
    if (OneOf(name, {"time", "timestamp", "datetime", "datetimeutc", "timeutc", "utc", "utctime",
                     "gpstime", "timeiso", "isotime", "timestamputc", "utcdatetime", "utct"})) {
      if (columns.time < 0) columns.time = index;
    } else if (OneOf(name, {"date", "utcdate", "gpsdate", "dateutc", "utcd"})) {
      columns.date = index;
    } else if (OneOf(name, {"lat", "latitude", "latdeg", "latitudedeg", "latitudedegrees", "y",
                            "latitudens"})) {
      columns.latitude = index;
    } else if (OneOf(name, {"lon", "lng", "long", "longitude", "londeg", "longitudedeg",
                            "longitudedegrees", "x", "longitudeew"})) {
      columns.longitude = index;
    } else if (SpeltApart(header[i], name, "ns") ||
               OneOf(name, {"nsind", "nsindicator", "latref", "latituderef"})) {
      columns.north_south = index;
    } else if (SpeltApart(header[i], name, "ew") ||
               OneOf(name, {"ewind", "ewindicator", "lonref", "longituderef"})) {
      columns.east_west = index;
    } else if (OneOf(name, {"alt", "altitude", "ele", "elevation", "height", "altitudem", "altm",
                            "elevationm", "heightm", "altitudemeters", "elevationmeters",
                            "heightmeters", "altitudemetres", "elevationmetres", "heightmetres"})) {
      columns.altitude = index;
    } else if (OneOf(name, {"altitudeft", "altft", "elevationft", "heightft", "altitudefeet",
                            "elevationfeet"})) {
      columns.altitude = index;
      columns.altitude_in_feet = true;
    } else if (OneOf(name, {"valid", "validity", "fix", "fixmode", "fixtype", "fixstatus",
                            "fixquality", "gpsfix"})) {
      columns.fix = index;
    } else if (OneOf(name, {"course", "coursedeg", "heading", "headingdeg", "bearing", "cog"})) {
      columns.course = index;
    } else if (name == "hdop") {
      columns.hdop = index;
    } else if (OneOf(name, {"sat", "sats", "satellites", "numsat", "numsats", "nsat", "satsused",
                            "satellitesused", "nsatused", "nsatusedview"})) {
      columns.satellites = index;
    } else if (name.rfind("speed", 0) == 0 || name == "velocity") {
      columns.speed = index;
      // "speed", "speed_ms", "speed (m/s)" and any unit not known: metres per second.
      const std::string unit = name.substr(name.rfind("speed", 0) == 0 ? 5 : 8);
      columns.speed_unit = SpeedUnitOf(unit).value_or(SpeedUnit::kMetresPerSecond);
    }
  }
  // "date" and "time" side by side: the time column holds the time of day.
  if (columns.date >= 0 && columns.time >= 0) {
    columns.time_of_day = columns.time;
    columns.time = -1;
  }
  return columns;
}

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A date column's text as an ISO date: "2024/05/17" (as GPSBabel's unicsv and many loggers write
// it), "20240517" and "240517" (years 1980 to 2079) become "2024-05-17"; anything else is returned
// as it is, for the ISO reader to judge.
std::string IsoDate(std::string_view text) {
  const auto date = [](std::string_view year, std::string_view month, std::string_view day) {
    return std::string(year) + "-" + std::string(month) + "-" + std::string(day);
  };
  if (text.size() == 10 && text[4] == '/' && text[7] == '/' && AllDigits(text.substr(0, 4)) &&
      AllDigits(text.substr(5, 2)) && AllDigits(text.substr(8, 2))) {
    return date(text.substr(0, 4), text.substr(5, 2), text.substr(8, 2));
  }
  if (text.size() == 8 && AllDigits(text)) return date(text.substr(0, 4), text.substr(4, 2), text.substr(6, 2));
  if (text.size() == 6 && AllDigits(text)) {
    const int yy = (text[0] - '0') * 10 + (text[1] - '0');
    return date(std::string(yy < 80 ? "20" : "19") + std::string(text.substr(0, 2)), text.substr(2, 2),
                text.substr(4, 2));
  }
  return std::string(text);
}

// A time-of-day column's text as an ISO time: "102030" and "102030.5" (as NMEA writes it) become
// "10:20:30" and "10:20:30.5"; anything else is returned as it is.
std::string IsoTimeOfDay(std::string_view text) {
  const size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  if (whole.size() != 6 || !AllDigits(whole)) return std::string(text);
  if (point != std::string_view::npos && !AllDigits(text.substr(point + 1))) return std::string(text);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point);
  return std::string(whole.substr(0, 2)) + ":" + std::string(whole.substr(2, 2)) + ":" +
         std::string(whole.substr(4)) + std::string(fraction);
}

// A time's zone written as a word or behind a blank, as databases and scripting languages print
// times ("2024-05-17 10:00:00 UTC", "2024-05-17 12:00:00 +0200"), joined on as ISO 8601 writes
// it ("...Z", "...+0200"); any other text is returned as it is.
std::string ZoneJoined(std::string text) {
  const auto ends_with = [&](std::string_view suffix) {
    return text.size() > suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  for (const std::string_view word : {"UTC", "GMT", "utc", "gmt"}) {
    if (ends_with(word)) {
      text.resize(text.size() - word.size());
      while (!text.empty() && text.back() == ' ') text.pop_back();
      return text + "Z";
    }
  }
  // " +hh:mm", " +hhmm", " +hh", " Z" behind the seconds.
  const size_t blank = text.rfind(' ');
  if (blank != std::string::npos && blank > 10 && blank + 1 < text.size() &&
      (text[blank + 1] == '+' || text[blank + 1] == '-' || text.substr(blank + 1) == "Z")) {
    text.erase(blank, 1);
  }
  return text;
}

// A latitude or longitude in degrees: a signed number, or an unsigned one with its hemisphere
// letter before or after it ("35.5N", "N 35.5", "139.25 E"), or in a column of its own
// (`hemisphere`, empty when there is none). `positive` and `negative` are the letters: N and S,
// or E and W. Empty for anything else, a letter that contradicts the column's included.
std::optional<double> ParseCoordinate(std::string_view text, std::string_view hemisphere, char positive,
                                      char negative) {
  text = TrimBlanks(text);
  char letter = 0;
  const auto letter_of = [&](char c) {
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper == positive || upper == negative ? upper : 0;
  };
  if (!text.empty() && letter_of(text.front()) != 0) {
    letter = letter_of(text.front());
    text = TrimBlanks(text.substr(1));
  } else if (!text.empty() && letter_of(text.back()) != 0) {
    letter = letter_of(text.back());
    text = TrimBlanks(text.substr(0, text.size() - 1));
  }
  hemisphere = TrimBlanks(hemisphere);
  if (!hemisphere.empty()) {
    const char column = hemisphere.size() == 1 ? letter_of(hemisphere[0]) : 0;
    if (column == 0 || (letter != 0 && letter != column)) return std::nullopt;
    letter = column;
  }
  const auto value = ParseDecimal(text);
  if (!value) return std::nullopt;
  if (letter == 0) return value;
  if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;  // a sign and a letter
  return letter == negative ? -*value : *value;
}

// Whether a fix column's text says the row has no fix: "No fix" (MTK loggers through BT747 and
// QTravel), "none" (GPSBabel's unicsv), "invalid", "void", "V" (NMEA's status) or "0" (NMEA's fix
// quality). Any other text ("SPS", "DGPS", "3D", "Estimated", "Unknown") keeps the row.
bool SaysNoFix(std::string_view text) {
  const std::string folded = Folded(text);
  return OneOf(folded, {"nofix", "none", "invalid", "notvalid", "void", "v", "0"});
}

// A number with the unit that some loggers write behind it ("245.512 m", "15.862 km/h": MTK
// loggers through BT747 and QTravel): the number, and the unit folded ("m", "kmh"), empty when
// there is none. Empty for text that is no number.
std::optional<std::pair<double, std::string>> NumberWithUnit(std::string_view text) {
  text = TrimBlanks(text);
  const auto digit = [&](size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
  const auto sign = [&](size_t i) { return i < text.size() && (text[i] == '-' || text[i] == '+'); };
  size_t end = 0;
  while (end < text.size()) {
    const char c = text[end];
    const bool exponent =
        (c == 'e' || c == 'E') && (digit(end + 1) || (sign(end + 1) && digit(end + 2)));
    if (!(digit(end) || c == '.' || sign(end) || exponent)) break;
    ++end;
  }
  const std::optional<double> number = ParseDecimal(text.substr(0, end));
  if (!number) return std::nullopt;
  return std::make_pair(*number, Folded(text.substr(end)));
}

// An altitude in metres: a unit behind the number (m, ft) wins over the column's; empty for text
// that is no altitude.
std::optional<double> AltitudeMetres(std::string_view text, bool column_in_feet) {
  const auto value = NumberWithUnit(text);
  if (!value) return std::nullopt;
  const std::string& unit = value->second;
  if (unit.empty()) return column_in_feet ? value->first * 0.3048 : value->first;
  if (OneOf(unit, {"m", "meter", "meters", "metre", "metres"})) return value->first;
  if (OneOf(unit, {"ft", "feet"})) return value->first * 0.3048;
  return std::nullopt;
}

// A speed in km/h: a unit behind the number wins over the column's; empty for text that is no
// speed (a negative number, or a unit not known).
std::optional<double> SpeedKmh(std::string_view text, SpeedUnit column_unit) {
  const auto value = NumberWithUnit(text);
  if (!value || value->first < 0) return std::nullopt;
  std::optional<SpeedUnit> unit = value->second.empty() ? column_unit : SpeedUnitOf(value->second);
  if (!unit) return std::nullopt;
  switch (*unit) {
    case SpeedUnit::kMetresPerSecond: return value->first * 3.6;
    case SpeedUnit::kKmPerHour: return value->first;
    case SpeedUnit::kMilesPerHour: return value->first * 1.609344;
    case SpeedUnit::kKnots: return value->first * 1.852;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> SplitCsv(std::string_view line, char separator) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < line.size() && line[i + 1] == '"') {
          fields.back() += '"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == separator) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

std::string DecimalPoint(std::string_view text, char separator) {
  std::string out(text);
  if (separator == ',' || out.find('.') != std::string::npos) return out;
  const size_t comma = out.find(',');
  if (comma != std::string::npos && out.find(',', comma + 1) == std::string::npos) out[comma] = '.';
  return out;
}

char CsvSeparatorOf(std::string_view header) {
  const size_t commas = static_cast<size_t>(std::count(header.begin(), header.end(), ','));
  const size_t semicolons = static_cast<size_t>(std::count(header.begin(), header.end(), ';'));
  const size_t tabs = static_cast<size_t>(std::count(header.begin(), header.end(), '\t'));
  if (tabs >= commas && tabs >= semicolons && tabs > 0) return '\t';
  if (semicolons > commas) return ';';
  return ',';
}

bool CsvHeaderNamesTrack(std::string_view header) {
  const Columns columns = FindColumns(SplitCsv(header, CsvSeparatorOf(header)));
  return (columns.time >= 0 || (columns.date >= 0 && columns.time_of_day >= 0)) && columns.latitude >= 0 &&
         columns.longitude >= 0;
}

uint32_t ParseCsvTrack(const ChunkSource& source, const std::string& name, uint32_t first_segment,
                       const TrackFixSink& sink) {
  LineReader lines(source, kMaxLine);
  std::string line;
  bool cut = false;
  if (!lines.Next(line, cut)) throw TrackFileError(name + ": the CSV file is empty");
  if (cut) throw TrackFileError(name + ": line 1: the header line is longer than 64 KiB");
  std::string_view header = line;
  if (header.substr(0, 3) == "\xEF\xBB\xBF") header.remove_prefix(3);
  const char separator = CsvSeparatorOf(header);
  const std::vector<std::string> names = SplitCsv(header, separator);
  const Columns columns = FindColumns(names);
  if ((columns.time < 0 && columns.date < 0) || columns.latitude < 0 || columns.longitude < 0) {
    throw TrackFileError(name + ": line 1: the CSV header names no " +
                         (columns.time < 0 && columns.date < 0 ? std::string("time")
                          : columns.latitude < 0              ? std::string("latitude")
                                                              : std::string("longitude")) +
                         " column (time, lat and lon, or their common spellings)");
  }
  if (columns.date >= 0 && columns.time_of_day < 0 && columns.time < 0) {
    throw TrackFileError(name + ": line 1: a date column without a time column");
  }
  const auto fail = [&](const std::string& what) {
    throw TrackFileError(name + ": line " + std::to_string(lines.number()) + ": " + what);
  };
  uint64_t rows = 0;         // rows that gave a point
  uint64_t no_fix_rows = 0;  // rows that the fix column marks as without a fix
  while (lines.Next(line, cut)) {
    if (cut) fail("longer than 64 KiB");
    if (TrimBlanks(line).empty()) continue;
    const std::vector<std::string> fields = SplitCsv(line, separator);
    const auto field = [&](int index) -> std::string_view {
      return index >= 0 && static_cast<size_t>(index) < fields.size() ? TrimBlanks(fields[static_cast<size_t>(index)])
                                                                        : std::string_view();
    };
    const auto number = [&](int index) { return DecimalPoint(field(index), separator); };
    std::optional<double> time;
    std::string time_text;
    // The time as the file writes it, for messages: they quote what the user can find in it.
    std::string quoted;
    bool pair = false;  // a date column and a time column
    if (columns.time >= 0) {
      time_text = std::string(field(columns.time));
      quoted = "time \"" + time_text.substr(0, 60) + "\"";
    } else {
      const std::string_view date = field(columns.date);
      const std::string_view of_day = field(columns.time_of_day);
      if (!date.empty() && !of_day.empty()) time_text = IsoDate(date) + "T" + IsoTimeOfDay(of_day);
      quoted = "date \"" + std::string(date.substr(0, 30)) + "\" and time \"" +
               std::string(of_day.substr(0, 30)) + "\"";
      pair = true;
    }
    // A date and time in one column may be written with slashes too ("2024/05/17 10:00:00").
    if (columns.time >= 0 && time_text.size() > 10 && (time_text[10] == ' ' || time_text[10] == 'T')) {
      time_text = IsoDate(std::string_view(time_text).substr(0, 10)) + time_text.substr(10);
    }
    if (time_text.empty()) continue;  // a row without a time is skipped, as a GPX point would be
    time_text = ZoneJoined(std::move(time_text));
    if (columns.fix >= 0 && SaysNoFix(field(columns.fix))) {
      ++no_fix_rows;
      continue;
    }
    const bool numeric = std::all_of(time_text.begin(), time_text.end(),
                                     [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
    if (numeric && !pair) {
      // Unix time: seconds, or milliseconds when the number is too large for seconds of this era;
      // or a spreadsheet's serial date when it is too small for either (below a million: Unix
      // seconds of the first twelve days of 1970, before any GPS).
      const auto value = ParseDecimal(time_text);
      if (value && *value < kLargestSerialDate) {
        if (!columns.utc_named) {
          fail(quoted + " is a spreadsheet's date (days since 1899-12-30), which has no time "
                        "zone; name the column time_utc if it is UTC");
        }
        time = (*value - kSerialDateOf1970) * 86400.0;
      } else if (value) {
        time = *value >= 1e11 ? *value / 1000.0 : *value;
      }
    } else {
      time = ParseIsoTime(time_text, columns.utc_named);
      if (!time && ParseIsoTime(time_text, true)) {
        fail(pair ? quoted + " have no time zone; name the columns date_utc and time_utc if they "
                             "are UTC"
                  : quoted + " has no time zone; add Z or an offset, or name the column time_utc");
      }
    }
    if (!time) {
      fail(quoted + (pair ? " are no date and time" : " is no time (ISO 8601 or Unix seconds)"));
    }
    const auto latitude =
        ParseCoordinate(number(columns.latitude), field(columns.north_south), 'N', 'S');
    const auto longitude =
        ParseCoordinate(number(columns.longitude), field(columns.east_west), 'E', 'W');
    if (!latitude || !longitude || !ValidPosition(*latitude, *longitude)) {
      fail("latitude \"" + std::string(field(columns.latitude).substr(0, 40)) + "\", longitude \"" +
           std::string(field(columns.longitude).substr(0, 40)) + "\" is no position on the earth");
    }
    TrackFix fix;
    fix.time = *time;
    fix.latitude = *latitude;
    fix.longitude = *longitude;
    fix.segment = first_segment;
    if (!field(columns.altitude).empty() && !IsNotANumber(field(columns.altitude))) {
      fix.altitude = AltitudeMetres(number(columns.altitude), columns.altitude_in_feet);
      if (!fix.altitude) {
        fail("altitude \"" + std::string(field(columns.altitude).substr(0, 40)) +
             "\" is no number");
      }
    }
    if (!field(columns.speed).empty() && !IsNotANumber(field(columns.speed))) {
      fix.speed = SpeedKmh(number(columns.speed), columns.speed_unit);
      if (!fix.speed) {
        fail("speed \"" + std::string(field(columns.speed).substr(0, 40)) + "\" is no speed");
      }
    }
    if (!field(columns.course).empty() && !IsNotANumber(field(columns.course))) {
      const auto course = ParseDecimal(number(columns.course));
      if (!course || *course < 0 || *course > 360) {
        fail("course \"" + std::string(field(columns.course).substr(0, 40)) + "\" is no direction");
      }
      fix.course = static_cast<float>(*course == 360 ? 0 : *course);
    }
    if (!field(columns.hdop).empty() && !IsNotANumber(field(columns.hdop))) {
      const auto hdop = ParseDecimal(number(columns.hdop));
      if (!hdop || *hdop < 0) {
        fail("HDOP \"" + std::string(field(columns.hdop).substr(0, 40)) + "\" is no number");
      }
      fix.hdop = static_cast<float>(*hdop);
    }
    if (!field(columns.satellites).empty()) {
      // "8(10)": the satellites used, then those in view.
      const std::string_view text = field(columns.satellites);
      const auto satellites = ParseDecimal(text.substr(0, text.find('(')));
      if (!satellites || *satellites < 0 || *satellites > 255 ||
          *satellites != static_cast<int>(*satellites)) {
        fail("satellites \"" + std::string(text.substr(0, 40)) + "\" is no count");
      }
      fix.satellites = static_cast<uint8_t>(*satellites);
    }
    sink(fix);
    ++rows;
  }
  if (rows == 0 && no_fix_rows > 0) {
    const std::string_view column = TrimBlanks(names[static_cast<size_t>(columns.fix)]);
    throw TrackFileError(name + ": no row with a fix: all " + std::to_string(no_fix_rows) +
                         " rows with a time say so in the column \"" +
                         std::string(column.substr(0, 40)) + "\"");
  }
  return 1;
}

}  // namespace viva
