// NMEA 0183: $..RMC gives the date, time and position; a $..GGA of the same second adds the
// altitude when its fix quality is not 0. A log without RMC takes its fixes from GGA, dated by
// $..ZDA. Sentences whose checksum is missing or wrong, and
// sentences that do not parse, are skipped and counted. A sentence is found wherever it begins:
// loggers interleave their NMEA with binary messages (u-blox UBX, SiRF), NULs or a header line.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "track/track_file.h"
#include "track/track_text.h"

namespace viva {

namespace {

// NMEA sentences are at most 82 characters; anything much longer is no sentence.
constexpr size_t kMaxSentence = 256;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Cuts a stream of bytes into sentences: each begins at '$' and ends at its checksum ('*' and two
// hex digits), at CR or LF, or where the next '$' begins. Bytes outside sentences are passed over,
// and a sentence longer than kMaxSentence is dropped whole.
class SentenceReader {
 public:
  explicit SentenceReader(const ChunkSource& source) : source_(source) {}

  // The next sentence, from its '$' to the byte before its end; false at the end of the input.
  bool Next(std::string& sentence) {
    bool in = false;
    bool too_long = false;
    int checksum_left = 0;  // characters after the '*' still to be looked at one by one
    for (;;) {
      if (pos_ == size_) {
        size_ = end_ ? 0 : source_(buffer_.data(), buffer_.size());
        pos_ = 0;
        if (size_ == 0) {
          end_ = true;
          return in && !too_long;
        }
      }
      if (checksum_left == 0) {
        // A run of ordinary characters at once: passed over outside a sentence, appended inside
        // one up to the next '*'.
        const bool append = in && !too_long;
        size_t run = pos_;
        while (run < size_ && !Stops(buffer_[run]) && !(append && buffer_[run] == '*')) ++run;
        if (run > pos_) {
          after_cr_ = false;
          midline_ = true;
          if (append) {
            if (sentence.size() + (run - pos_) > kMaxSentence) {
              too_long = true;
            } else {
              sentence.append(buffer_.data() + pos_, run - pos_);
            }
          }
          pos_ = run;
          continue;
        }
      }
      const char c = buffer_[pos_++];
      if (c == '\n' || c == '\r') {
        if (c == '\r' || !after_cr_) ++lines_;
        after_cr_ = c == '\r';
        midline_ = false;
        if (in && !too_long) return true;
        in = false;
        continue;
      }
      after_cr_ = false;
      midline_ = true;
      if (c == '$') {
        if (in && !too_long) {
          --pos_;  // the next call begins the next sentence here
          return true;
        }
        in = true;
        too_long = false;
        sentence.assign(1, '$');
        continue;
      }
      if (!in) continue;
      if (sentence.size() >= kMaxSentence) {
        too_long = true;
        continue;
      }
      sentence.push_back(c);
      if (c == '*') {
        checksum_left = 2;
        continue;
      }
      if (checksum_left > 0) --checksum_left;
      const size_t n = sentence.size();
      if (n >= 4 && sentence[n - 3] == '*' && HexDigit(sentence[n - 2]) >= 0 &&
          HexDigit(sentence[n - 1]) >= 0) {
        return true;
      }
    }
  }

  // Lines so far, as a text editor counts them (LF, CR LF and CR alone each end one).
  uint64_t lines() const { return lines_ + (midline_ ? 1 : 0); }

 private:
  static bool Stops(char c) { return c == '$' || c == '\r' || c == '\n'; }

  const ChunkSource& source_;
  std::vector<char> buffer_ = std::vector<char>(65536);
  size_t pos_ = 0;
  size_t size_ = 0;
  bool end_ = false;
  bool after_cr_ = false;
  bool midline_ = false;
  uint64_t lines_ = 0;
};

std::vector<std::string_view> SplitFields(std::string_view body) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    const size_t comma = body.find(',', start);
    fields.push_back(body.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return fields;
}

// The sentence between '$' and '*' when its checksum (XOR of those bytes) matches the two hex
// digits after '*'; empty otherwise.
std::optional<std::string_view> CheckedBody(std::string_view line) {
  line = TrimBlanks(line);
  if (line.size() < 4 || line[0] != '$') return std::nullopt;
  const size_t star = line.rfind('*');
  if (star == std::string_view::npos || star + 3 != line.size()) return std::nullopt;
  const int high = HexDigit(line[star + 1]);
  const int low = HexDigit(line[star + 2]);
  if (high < 0 || low < 0) return std::nullopt;
  unsigned sum = 0;
  for (size_t i = 1; i < star; ++i) sum ^= static_cast<unsigned char>(line[i]);
  if (sum != static_cast<unsigned>(high * 16 + low)) return std::nullopt;
  return line.substr(1, star - 1);
}

// ddmm.mmmm (or dddmm.mmmm) and a hemisphere letter into signed degrees.
std::optional<double> Coordinate(std::string_view value, std::string_view hemisphere, bool longitude) {
  const size_t point = value.find('.');
  const size_t degree_digits = (point == std::string_view::npos ? value.size() : point);
  if (degree_digits < 3 || degree_digits > (longitude ? 5u : 4u)) return std::nullopt;
  const auto degrees = ParseDecimal(value.substr(0, degree_digits - 2));
  const auto minutes = ParseDecimal(value.substr(degree_digits - 2));
  if (!degrees || !minutes || *degrees < 0 || *minutes < 0 || *minutes >= 60) return std::nullopt;
  double result = *degrees + *minutes / 60.0;
  if (hemisphere == "S" || hemisphere == "W") {
    result = -result;
  } else if (hemisphere != "N" && hemisphere != "E") {
    return std::nullopt;
  }
  if (longitude ? result < -180 || result > 180 : result < -90 || result > 90) return std::nullopt;
  return result;
}

// hhmmss[.sss] into seconds of the day.
std::optional<double> TimeOfDay(std::string_view value) {
  if (value.size() < 6) return std::nullopt;
  for (size_t i = 0; i < 6; ++i) {
    if (value[i] < '0' || value[i] > '9') return std::nullopt;
  }
  const int hour = (value[0] - '0') * 10 + (value[1] - '0');
  const int minute = (value[2] - '0') * 10 + (value[3] - '0');
  const int second = (value[4] - '0') * 10 + (value[5] - '0');
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  double fraction = 0;
  if (value.size() > 6) {
    if (value[6] != '.') return std::nullopt;
    const auto parsed = ParseDecimal(std::string("0").append(value.substr(6)));
    if (!parsed) return std::nullopt;
    fraction = *parsed;
  }
  return hour * 3600.0 + minute * 60.0 + second + fraction;
}

// Whether a sentence's address is a talker and a type: five upper-case letters or digits.
bool TalkerAddress(std::string_view body) {
  if (body.size() < 6 || body[5] != ',') return false;
  for (size_t i = 0; i < 5; ++i) {
    if (!((body[i] >= 'A' && body[i] <= 'Z') || (body[i] >= '0' && body[i] <= '9'))) return false;
  }
  return true;
}

}  // namespace

bool HoldsNmeaSentence(std::string_view head) {
  // Cut as the reader cuts them: a sentence ends at its checksum, whatever follows it.
  size_t at = 0;
  const ChunkSource source = [&](char* dst, size_t n) {
    const size_t take = std::min(n, head.size() - at);
    std::memcpy(dst, head.data() + at, take);
    at += take;
    return take;
  };
  SentenceReader sentences(source);
  std::string sentence;
  while (sentences.Next(sentence)) {
    const std::optional<std::string_view> body = CheckedBody(sentence);
    if (body && TalkerAddress(*body)) return true;
  }
  return false;
}

uint32_t ParseNmeaTrack(const ChunkSource& source, const std::string& name, uint32_t first_segment,
                        const TrackFixSink& sink) {
  SentenceReader sentences_in(source);
  std::string line;
  // The sentences of one time of day (an epoch of the receiver): its RMC, GGA and ZDA arrive in
  // any order, with other sentences between them, and are judged together once a sentence of
  // another time of day begins the next epoch.
  struct Epoch {
    double of_day = 0;
    bool rmc_seen = false;            // an RMC of this time, void or not: it decides
    std::optional<TrackFix> rmc;      // its fix when its status is A
    std::optional<TrackFix> gga;      // a GGA's position when its fix quality is 1 to 5
    std::optional<double> altitude;   // a GGA's altitude when its fix quality is not 0
    std::optional<int64_t> day;       // days since 1970, from the RMC or a ZDA
  };
  std::optional<Epoch> epoch;
  // The day of the last dated epoch and its time of day: an undated epoch of a lower time of day
  // lies on the next day (a log across midnight with a ZDA at its start only).
  std::optional<int64_t> last_day;
  double last_of_day = 0;
  uint64_t sentences = 0;
  uint64_t fixes = 0;
  uint64_t void_fixes = 0;     // RMC with status V
  uint64_t undated_fixes = 0;  // GGA fixes before any date
  const auto flush = [&] {
    if (!epoch) return;
    std::optional<int64_t> day = epoch->day;
    if (!day && last_day) day = *last_day + (epoch->of_day < last_of_day ? 1 : 0);
    if (day) {
      last_day = day;
      last_of_day = epoch->of_day;
    }
    std::optional<TrackFix> fix;
    if (epoch->rmc_seen) {
      fix = epoch->rmc;
    } else if (epoch->gga) {
      // A receiver set to send GGA without RMC: its fixes are dated by a ZDA, or by the day
      // carried on from one.
      if (day) {
        fix = epoch->gga;
        fix->time = static_cast<double>(*day) * 86400.0 + epoch->of_day;
      } else {
        ++undated_fixes;
      }
    }
    if (fix) {
      if (epoch->altitude) fix->altitude = epoch->altitude;
      sink(*fix);
      ++fixes;
    }
    epoch.reset();
  };
  // The epoch of a sentence of this time of day, the one before flushed when it was of another.
  const auto epoch_of = [&](double of_day) -> Epoch& {
    if (epoch && epoch->of_day != of_day) flush();
    if (!epoch) {
      epoch.emplace();
      epoch->of_day = of_day;
    }
    return *epoch;
  };
  while (sentences_in.Next(line)) {
    const std::optional<std::string_view> body = CheckedBody(line);
    if (!body) continue;
    const std::vector<std::string_view> fields = SplitFields(*body);
    // Any talker: two letters before the sentence type (GP, GN, GL, GA, BD, ...).
    if (fields[0].size() != 5) continue;
    const std::string_view type = fields[0].substr(2);
    ++sentences;
    if (type == "GGA" && fields.size() >= 10) {
      const auto of_day = TimeOfDay(fields[1]);
      if (!of_day) continue;
      Epoch& e = epoch_of(*of_day);
      const auto quality = ParseDecimal(fields[6]);
      const auto altitude = ParseDecimal(fields[9]);
      if (quality && *quality > 0 && altitude && (fields.size() < 11 || fields[10] == "M" || fields[10].empty())) {
        e.altitude = altitude;
      }
      // 1 to 5: GPS, differential, PPS, RTK fixed and float; 6 (estimated), 7 (entered by hand)
      // and 8 (simulated) are no measured position.
      const auto latitude = Coordinate(fields[2], fields[3], false);
      const auto longitude = Coordinate(fields[4], fields[5], true);
      if (quality && *quality >= 1 && *quality <= 5 && latitude && longitude && !e.gga) {
        TrackFix fix;
        fix.latitude = *latitude;
        fix.longitude = *longitude;
        fix.segment = first_segment;
        e.gga = fix;
      }
      continue;
    }
    if (type == "ZDA" && fields.size() >= 5) {
      const auto of_day = TimeOfDay(fields[1]);
      const auto day = ParseDecimal(fields[2]);
      const auto month = ParseDecimal(fields[3]);
      const auto year = ParseDecimal(fields[4]);
      if (!of_day || !day || !month || !year || fields[4].size() != 4) continue;
      if (*month < 1 || *month > 12 || *day < 1 || *year < 1980 || *year > 9999 ||
          *day > DaysInMonth(static_cast<int64_t>(*year), static_cast<unsigned>(*month)) ||
          *day != static_cast<int>(*day) || *month != static_cast<int>(*month)) {
        continue;
      }
      epoch_of(*of_day).day = DaysFromCivil(static_cast<int64_t>(*year),
                                            static_cast<unsigned>(*month),
                                            static_cast<unsigned>(*day));
      continue;
    }
    if (type != "RMC" || fields.size() < 10) continue;
    const auto of_day = TimeOfDay(fields[1]);
    if (!of_day) continue;
    const std::string_view date = fields[9];
    bool digits = date.size() == 6;
    for (char c : date) digits = digits && c >= '0' && c <= '9';
    std::optional<int64_t> days;
    if (digits) {
      const unsigned day = static_cast<unsigned>((date[0] - '0') * 10 + (date[1] - '0'));
      const unsigned month = static_cast<unsigned>((date[2] - '0') * 10 + (date[3] - '0'));
      const int yy = (date[4] - '0') * 10 + (date[5] - '0');
      // Two-digit years: 80 to 99 are 1980 to 1999 (the first GPS week began in 1980).
      const int64_t year = yy >= 80 ? 1900 + yy : 2000 + yy;
      if (month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month)) {
        days = DaysFromCivil(year, month, day);
      }
    }
    Epoch& e = epoch_of(*of_day);
    e.rmc_seen = true;
    if (days) e.day = days;
    // A status other than A (V: void, or a mode field saying "not valid") is no fix.
    if (fields[2] != "A") {
      ++void_fixes;
      continue;
    }
    const auto latitude = Coordinate(fields[3], fields[4], false);
    const auto longitude = Coordinate(fields[5], fields[6], true);
    if (!latitude || !longitude || !days || e.rmc) continue;
    TrackFix fix;
    fix.time = static_cast<double>(*days) * 86400.0 + *of_day;
    fix.latitude = *latitude;
    fix.longitude = *longitude;
    fix.segment = first_segment;
    const auto knots = ParseDecimal(fields[7]);
    if (knots && *knots >= 0) fix.speed = *knots * 1.852;
    e.rmc = fix;
  }
  flush();
  if (fixes == 0) {
    if (undated_fixes > 0) {
      throw TrackFileError(name + ": " + std::to_string(undated_fixes) +
                           " $..GGA fixes, but no date for them: the log has no $..RMC or $..ZDA "
                           "sentence that gives one");
    }
    const std::string void_ones =
        void_fixes > 0 ? ", " + std::to_string(void_fixes) +
                             " of them $..RMC with status V (the receiver had no fix)"
                       : std::string();
    throw TrackFileError(name + ": no valid fix ($..RMC with status A, or $..GGA dated by " +
                         "$..RMC or $..ZDA) in " + std::to_string(sentences_in.lines()) +
                         " lines, " + std::to_string(sentences) +
                         " of them sentences with a correct checksum" + void_ones);
  }
  return 1;
}

}  // namespace viva
