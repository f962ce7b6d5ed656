// NMEA 0183: $..RMC gives the date, time and position; a $..GGA of the same second adds the
// altitude when its fix quality is not 0. A log without RMC takes its fixes from GGA (or $..GLL),
// dated by $..ZDA; fixes before the log's first date are dated back from it while the log runs
// on without a pause. Sentences whose checksum is missing or wrong, and
// sentences that do not parse, are skipped and counted. A sentence is found wherever it begins:
// loggers interleave their NMEA with binary messages (u-blox UBX, SiRF), NULs or a header line.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "track/track_parsers.h"
#include "track/track_text.h"

namespace viva {

namespace {

// NMEA sentences are at most 82 characters; anything much longer is no sentence.
constexpr size_t kMaxSentence = 256;

// Fixes before a log's first date are dated back from it across gaps of at most this many
// seconds between epochs: a longer pause may have lasted a day or more.
constexpr double kContinuousSeconds = 300;

// A message names at most this many addresses of the sentences a log holds.
constexpr size_t kAddressesTold = 6;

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
                        const TrackFixSink& sink, const TrackNoteSink& note) {
  SentenceReader sentences_in(source);
  std::string line;
  // The sentences of one time of day (an epoch of the receiver): its RMC, GGA, GLL and ZDA arrive
  // in any order, with other sentences between them, and are judged together once a sentence of
  // another time of day begins the next epoch.
  struct Epoch {
    double of_day = 0;
    bool rmc_seen = false;            // an RMC of this time, void or not: it decides
    std::optional<TrackFix> rmc;      // its position (and speed) when its status is A
    std::optional<TrackFix> gga;      // a GGA's position when its fix quality is 1 to 5
    std::optional<TrackFix> gll;      // a GLL's position when its status is A
    std::optional<double> altitude;   // a GGA's altitude when its fix quality is not 0
    std::optional<uint8_t> satellites;  // and its satellites and HDOP when it is 1 to 5
    std::optional<float> hdop;
    std::optional<int64_t> day;       // days since 1970, from the RMC or a ZDA
  };
  std::optional<Epoch> epoch;
  // The day of the last dated epoch and its time of day: an undated epoch of a lower time of day
  // lies on the next day (a log across midnight with a ZDA at its start only).
  std::optional<int64_t> last_day;
  double last_of_day = 0;
  // Fixes before the log's first date (a receiver that sends GGA or GLL and dates them only now
  // and then, or whose first RMC comes late), in file order, with their times of day.
  struct Undated {
    double of_day;
    TrackFix fix;
  };
  std::vector<Undated> undated;
  uint64_t undated_left_out = 0;  // of them, those before a gap that the dating cannot cross
  double widest_gap = 0;          // the gap at which the dating back stopped
  uint64_t sentences = 0;         // with a correct checksum, of any address
  std::vector<std::string> addresses;  // the first few addresses of such sentences
  bool more_addresses = false;          // and there were more
  uint64_t fixes = 0;
  uint64_t void_fixes = 0;     // RMC with status V
  const auto sink_at = [&](TrackFix fix, double time) {
    fix.time = time;
    sink(fix);
    ++fixes;
  };
  // Dates the undated fixes back from the first dated epoch: each lies the difference of the
  // times of day before the one after it, as long as no difference exceeds kContinuousSeconds
  // (beyond it the log may have paused for a day or more).
  const auto date_back = [&](int64_t day, double of_day) {
    double next = static_cast<double>(day) * 86400.0 + of_day;
    double next_of_day = of_day;
    size_t i = undated.size();
    while (i > 0) {
      const Undated& before = undated[i - 1];
      double step = next_of_day - before.of_day;
      if (step <= 0) step += 86400.0;  // it lies before midnight
      if (step > kContinuousSeconds) {
        widest_gap = step;
        break;
      }
      next -= step;
      next_of_day = before.of_day;
      sink_at(before.fix, next);
      --i;
    }
    undated_left_out += i;
    undated.clear();
  };
  const auto flush = [&] {
    if (!epoch) return;
    std::optional<int64_t> day = epoch->day;
    if (!day && last_day) day = *last_day + (epoch->of_day < last_of_day ? 1 : 0);
    if (day && !last_day) date_back(*day, epoch->of_day);
    if (day) {
      last_day = day;
      last_of_day = epoch->of_day;
    }
    // The epoch's RMC decides when it has one; otherwise its GGA, else its GLL.
    std::optional<TrackFix> fix = epoch->rmc_seen ? epoch->rmc : epoch->gga ? epoch->gga : epoch->gll;
    if (fix) {
      if (epoch->altitude) fix->altitude = epoch->altitude;
      if (epoch->satellites) fix->satellites = epoch->satellites;
      if (epoch->hdop) fix->hdop = epoch->hdop;
      if (day) {
        sink_at(*fix, static_cast<double>(*day) * 86400.0 + epoch->of_day);
      } else {
        undated.push_back(Undated{epoch->of_day, *fix});
      }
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
  const auto position = [&](std::string_view latitude_text, std::string_view north_south,
                            std::string_view longitude_text,
                            std::string_view east_west) -> std::optional<TrackFix> {
    const auto latitude = Coordinate(latitude_text, north_south, false);
    const auto longitude = Coordinate(longitude_text, east_west, true);
    if (!latitude || !longitude) return std::nullopt;
    TrackFix fix;
    fix.latitude = *latitude;
    fix.longitude = *longitude;
    fix.segment = first_segment;
    return fix;
  };
  while (sentences_in.Next(line)) {
    const std::optional<std::string_view> body = CheckedBody(line);
    if (!body) continue;
    const std::vector<std::string_view> fields = SplitFields(*body);
    ++sentences;
    const std::string address(fields[0].substr(0, 8));
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
      if (addresses.size() < kAddressesTold) {
        addresses.push_back(address);
      } else {
        more_addresses = true;
      }
    }
    // Any talker: two letters before the sentence type (GP, GN, GL, GA, BD, ...).
    if (fields[0].size() != 5) continue;
    const std::string_view type = fields[0].substr(2);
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
      if (quality && *quality >= 1 && *quality <= 5 && !e.gga) {
        e.gga = position(fields[2], fields[3], fields[4], fields[5]);
        // The satellites used and the HDOP of the fix, which the epoch's RMC fix takes too.
        const auto satellites = ParseDecimal(fields[7]);
        if (satellites && *satellites >= 0 && *satellites <= 255) {
          e.satellites = static_cast<uint8_t>(*satellites);
        }
        const auto hdop = ParseDecimal(fields[8]);
        if (hdop && *hdop >= 0) e.hdop = static_cast<float>(*hdop);
      }
      continue;
    }
    if (type == "GLL" && fields.size() >= 7) {
      // Latitude, longitude, the time of day and a status (A: valid); NMEA 2.3 adds a mode, whose
      // N says "not valid" too.
      const auto of_day = TimeOfDay(fields[5]);
      if (!of_day) continue;
      Epoch& e = epoch_of(*of_day);
      if (fields[6] != "A" || (fields.size() >= 8 && fields[7] == "N") || e.gll) continue;
      e.gll = position(fields[1], fields[2], fields[3], fields[4]);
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
    if (e.rmc) continue;
    e.rmc = position(fields[3], fields[4], fields[5], fields[6]);
    const auto knots = ParseDecimal(fields[7]);
    if (e.rmc && knots && *knots >= 0) e.rmc->speed = *knots * 1.852;
    // The track made good, degrees true: the direction of travel.
    const auto course = ParseDecimal(fields[8]);
    if (e.rmc && course && *course >= 0 && *course <= 360) {
      e.rmc->course = static_cast<float>(*course == 360 ? 0 : *course);
    }
  }
  flush();
  if (fixes == 0) {
    if (!undated.empty()) {
      throw TrackFileError(name + ": " + std::to_string(undated.size()) +
                           " fixes ($..GGA or $..GLL), but no date for them: the log has no "
                           "$..RMC or $..ZDA sentence that gives one");
    }
    std::string of_types;
    for (const std::string& address : addresses) {
      of_types += (of_types.empty() ? " (" : ", ") + address;
    }
    if (!of_types.empty()) of_types += more_addresses ? ", ...)" : ")";
    const std::string void_ones =
        void_fixes > 0 ? ", " + std::to_string(void_fixes) +
                             " of them $..RMC with status V (the receiver had no fix)"
                       : std::string();
    throw TrackFileError(name + ": no valid fix ($..RMC with status A, or $..GGA or $..GLL " +
                         "dated by $..RMC or $..ZDA) in " + std::to_string(sentences_in.lines()) +
                         " lines, " + std::to_string(sentences) +
                         " of them sentences with a correct checksum" + of_types + void_ones);
  }
  if (undated_left_out > 0 && note) {
    note(name + ": " + std::to_string(undated_left_out) +
         " fixes before the log's first date left out: a gap of " +
         std::to_string(static_cast<int64_t>(widest_gap)) +
         " seconds lies between them and the first date ($..RMC or $..ZDA), across which their "
         "day cannot be told");
  }
  return 1;
}

}  // namespace viva
