// GPX and KML read as a stream of elements: memory holds one element's text at a time.
#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "platform/xml_reader.h"
#include "track/track_parsers.h"
#include "track/track_text.h"

namespace viva {

namespace {

// The text of one element (a time, a number, a coordinate) never needs more; longer text is an
// error rather than memory that grows with the file.
constexpr size_t kMaxTextLength = 1 << 20;

class XmlTrackReader : public XmlHandler {
 public:
  XmlTrackReader(const std::string& name, uint32_t first_segment, const TrackFixSink& sink)
      : name_(name), next_segment_(first_segment), first_segment_(first_segment), sink_(sink) {}

  // Hands a point on, counted.
  void Sink(const TrackFix& fix) {
    ++points_;
    sink_(fix);
  }

  uint32_t Parse(const ChunkSource& source) {
    const XmlReadResult result = ReadXml(source, *this, XmlNames::kLocalOnly);
    switch (result.status) {
      case XmlReadResult::Status::kRead:
        break;
      case XmlReadResult::Status::kStopped:
        throw TrackFileError(name_ + ": line " + std::to_string(result.line) + ": " + error_);
      case XmlReadResult::Status::kMalformed:
        throw TrackFileError(name_ + ": " + (result.at_end ? "the XML ends early or is malformed" : "malformed XML") +
                             " at line " + std::to_string(result.line) + ", column " +
                             std::to_string(result.column) + ": " + result.fault);
    }
    // A KML of lines and dated places holds no track: the message says what it holds. A line
    // may have been recorded (a flight exported as a LineString) as well as drawn.
    if (root_ == Root::kKml && points_ == 0 && (line_strings_ > 0 || dates_only_ > 0)) {
      std::string holds;
      if (line_strings_ > 0) {
        holds = std::to_string(line_strings_) +
                " <LineString> without times (a line of positions, recorded or drawn, kept "
                "without their times: export the track as GPX, or as KML with gx:Track)";
      }
      if (dates_only_ > 0) {
        holds += (holds.empty() ? "" : ", and ") + std::to_string(dates_only_) +
                 " <when> with a date but no time of day";
      }
      throw TrackFileError(name_ + ": a KML file without one timed point: it holds " + holds);
    }
    return next_segment_ - first_segment_;
  }

  bool OnStart(const XmlName& name, const std::vector<XmlAttribute>& attributes) override {
    Start(std::string(name.local), attributes);
    return error_.empty();
  }
  bool OnEnd(const XmlName& name) override {
    End(std::string(name.local));
    return error_.empty();
  }
  bool OnText(std::string_view text) override {
    if (!collect_) return true;
    if (text_.size() + text.size() > kMaxTextLength) {
      Fail("an element's text is longer than " + std::to_string(kMaxTextLength) + " bytes");
      return false;
    }
    text_.append(text);
    return true;
  }

 private:
  enum class Root { kUnknown, kGpx, kKml };

  // Ends the reading; the message names the file and the line it stopped at.
  void Fail(const std::string& what) {
    if (error_.empty()) error_ = what;
  }

  const std::string& Parent(size_t up) const {
    static const std::string kNone;
    return stack_.size() > up ? stack_[stack_.size() - 1 - up] : kNone;
  }

  static const std::string_view* Attribute(const std::vector<XmlAttribute>& attributes, std::string_view wanted) {
    for (const XmlAttribute& attribute : attributes) {
      if (attribute.name.local == wanted) return &attribute.value;
    }
    return nullptr;
  }

  void Start(const std::string& local, const std::vector<XmlAttribute>& attributes) {
    if (!error_.empty()) return;
    if (stack_.empty()) {
      if (local == "gpx") {
        root_ = Root::kGpx;
      } else if (local == "kml") {
        root_ = Root::kKml;
      } else {
        Fail("the XML document is <" + local + ">, neither GPX (<gpx>) nor KML (<kml>)");
        return;
      }
    }
    stack_.push_back(local);
    collect_ = false;
    if (root_ == Root::kGpx) {
      StartGpx(local, attributes);
    } else {
      StartKml(local);
    }
  }

  void End(const std::string& local) {
    if (!error_.empty()) return;
    if (root_ == Root::kGpx) {
      EndGpx(local);
    } else {
      EndKml(local);
    }
    collect_ = false;
    if (!stack_.empty()) stack_.pop_back();
  }

  void BeginText() {
    collect_ = true;
    text_.clear();
  }

  // --- GPX ---

  void StartGpx(const std::string& local, const std::vector<XmlAttribute>& attributes) {
    const std::string& parent = Parent(1);
    if ((local == "trkpt" && parent == "trkseg") || (local == "rtept" && parent == "rte") ||
        (local == "wpt" && parent == "gpx")) {
      const std::string_view* lat = Attribute(attributes, "lat");
      const std::string_view* lon = Attribute(attributes, "lon");
      if (lat == nullptr || lon == nullptr) {
        Fail("<" + local + "> without " + (lat == nullptr ? "lat" : "lon") + " attribute");
        return;
      }
      const std::optional<double> latitude = ParseDecimal(*lat);
      const std::optional<double> longitude = ParseDecimal(*lon);
      if (!latitude || !longitude || !ValidPosition(*latitude, *longitude)) {
        Fail("<" + local + "> position lat=\"" + std::string(lat->substr(0, 40)) + "\" lon=\"" +
             std::string(lon->substr(0, 40)) + "\" is no position on the earth");
        return;
      }
      in_point_ = true;
      point_ = TrackFix{};
      point_.latitude = *latitude;
      point_.longitude = *longitude;
      has_time_ = false;
      if (local == "trkpt") point_.segment = segment_of_trkseg_;
      if (local == "rtept") point_.segment = segment_of_rte_;
      if (local == "wpt") {
        if (!waypoint_segment_) waypoint_segment_ = next_segment_++;
        point_.segment = *waypoint_segment_;
      }
      return;
    }
    if (local == "trkseg" && parent == "trk") segment_of_trkseg_ = next_segment_++;
    if (local == "rte" && parent == "gpx") segment_of_rte_ = next_segment_++;
    if (!in_point_) return;
    // The point's own children (GPX 1.0 has <speed> and <course>), and a speed or a course
    // anywhere in its extensions (Garmin's TrackPointExtension v2 and others).
    const bool child = parent == "trkpt" || parent == "rtept" || parent == "wpt";
    if ((child && (local == "ele" || local == "time" || local == "speed" || local == "course" ||
                   local == "hdop" || local == "sat")) ||
        ((local == "speed" || local == "course" || local == "bearing") && InExtensions())) {
      BeginText();
    }
  }

  bool InExtensions() const {
    for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
      if (*it == "extensions") return true;
      if (*it == "trkpt" || *it == "rtept" || *it == "wpt") return false;
    }
    return false;
  }

  void EndGpx(const std::string& local) {
    if (!in_point_) return;
    if (local == "trkpt" || local == "rtept" || local == "wpt") {
      if (stack_.size() >= 2 && (Parent(1) == "trkseg" || Parent(1) == "rte" || Parent(1) == "gpx")) {
        in_point_ = false;
        if (has_time_) Sink(point_);
      }
      return;
    }
    if (!collect_) return;
    const std::string_view text = TrimBlanks(text_);
    if (local == "time") {
      if (text.empty()) return;  // an empty time: the point has none
      const std::optional<double> time = ParseIsoTime(text, /*assume_utc=*/true);
      if (!time) {
        Fail("<time> \"" + std::string(text.substr(0, 60)) +
             "\" is no ISO 8601 date and time");
        return;
      }
      point_.time = *time;
      has_time_ = true;
    } else if (local == "ele") {
      if (text.empty() || IsNotANumber(text)) return;  // no altitude, as without <ele>
      const std::optional<double> ele = ParseDecimal(text);
      if (!ele) {
        Fail("<ele> \"" + std::string(text.substr(0, 60)) + "\" is no number");
        return;
      }
      point_.altitude = *ele;
    } else if (local == "speed") {
      if (text.empty() || IsNotANumber(text)) return;
      const std::optional<double> speed = ParseDecimal(text);
      if (!speed || *speed < 0) {
        Fail("<speed> \"" + std::string(text.substr(0, 60)) + "\" is no speed");
        return;
      }
      // GPX and its extensions give metres per second.
      if (!point_.speed) point_.speed = *speed * 3.6;
    } else if (local == "course" || local == "bearing") {
      if (text.empty() || IsNotANumber(text)) return;
      const std::optional<double> course = ParseDecimal(text);
      if (!course || *course < 0 || *course > 360) {
        Fail("<" + local + "> \"" + std::string(text.substr(0, 60)) + "\" is no direction");
        return;
      }
      if (!point_.course) point_.course = static_cast<float>(*course == 360 ? 0 : *course);
    } else if (local == "hdop") {
      if (text.empty() || IsNotANumber(text)) return;
      const std::optional<double> hdop = ParseDecimal(text);
      if (!hdop || *hdop < 0) {
        Fail("<hdop> \"" + std::string(text.substr(0, 60)) + "\" is no dilution of precision");
        return;
      }
      point_.hdop = static_cast<float>(*hdop);
    } else if (local == "sat") {
      if (text.empty()) return;
      const std::optional<double> satellites = ParseDecimal(text);
      if (!satellites || *satellites < 0 || *satellites > 255 || *satellites != std::floor(*satellites)) {
        Fail("<sat> \"" + std::string(text.substr(0, 60)) + "\" is no number of satellites");
        return;
      }
      point_.satellites = static_cast<uint8_t>(*satellites);
    }
  }

  // --- KML ---

  void StartKml(const std::string& local) {
    const std::string& parent = Parent(1);
    if (local == "Track") {
      in_track_ = true;
      whens_.clear();
      coords_.clear();
      when_count_ = 0;
      coord_count_ = 0;
      track_segment_ = next_segment_++;
      return;
    }
    if (in_track_) {
      if ((local == "when" || local == "coord") && parent == "Track") BeginText();
      return;
    }
    if (local == "LineString") ++line_strings_;
    if (local == "Placemark") {
      in_placemark_ = true;
      placemark_time_.reset();
      placemark_begin_.reset();
      placemark_end_.reset();
      placemark_point_.reset();
      return;
    }
    if (in_placemark_) {
      if (local == "when" && parent == "TimeStamp") BeginText();
      if ((local == "begin" || local == "end") && parent == "TimeSpan") BeginText();
      if (local == "coordinates" && parent == "Point") BeginText();
    }
  }

  // A KML time (an XML Schema dateTime with its zone); empty, and counted, for a date without a
  // time of day ("2024-05-17", "2024-05", "2024"), which KML allows and which places nothing. Fails
  // for anything else.
  std::optional<double> KmlTime(const char* element) {
    const std::string_view text = TrimBlanks(text_);
    const std::optional<double> time = ParseIsoTime(text);
    if (time) return time;
    if (DateOnly(text)) {
      ++dates_only_;
      return std::nullopt;
    }
    Fail("<" + std::string(element) + "> \"" + std::string(text.substr(0, 60)) +
         "\" is no ISO 8601 time with a zone");
    return std::nullopt;
  }

  // "YYYY", "YYYY-MM" or "YYYY-MM-DD", a zone allowed behind it.
  static bool DateOnly(std::string_view text) {
    const auto digits = [&](size_t at, size_t count) {
      if (at + count > text.size()) return false;
      for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
      }
      return true;
    };
    if (!digits(0, 4)) return false;
    size_t end = 4;
    if (end < text.size() && text[end] == '-' && digits(end + 1, 2)) end += 3;
    if (end == 7 && end < text.size() && text[end] == '-' && digits(end + 1, 2)) end += 3;
    const std::string_view zone = text.substr(end);
    return zone.empty() || zone == "Z" ||
           ((zone[0] == '+' || zone[0] == '-') && zone.size() == 6 && digits(end + 1, 2) &&
            zone[3] == ':' && digits(end + 4, 2));
  }

  // "lon lat [alt]" (gx:coord) or "lon,lat[,alt]" (coordinates) into a fix without time.
  std::optional<TrackFix> KmlCoordinate(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    text = TrimBlanks(text);
    while (!text.empty()) {
      size_t end = 0;
      while (end < text.size() && text[end] != separator &&
             !(separator == ' ' && (text[end] == '\t' || text[end] == '\n' || text[end] == '\r'))) {
        ++end;
      }
      parts.push_back(TrimBlanks(text.substr(0, end)));
      text = end < text.size() ? TrimBlanks(text.substr(end + 1)) : std::string_view();
    }
    if (parts.size() < 2 || parts.size() > 3) return std::nullopt;
    const auto longitude = ParseDecimal(parts[0]);
    const auto latitude = ParseDecimal(parts[1]);
    if (!longitude || !latitude || !ValidPosition(*latitude, *longitude)) return std::nullopt;
    TrackFix fix;
    fix.latitude = *latitude;
    fix.longitude = *longitude;
    if (parts.size() == 3 && !IsNotANumber(parts[2])) {
      const auto altitude = ParseDecimal(parts[2]);
      if (!altitude) return std::nullopt;
      fix.altitude = *altitude;
    }
    return fix;
  }

  // The n-th <when> of a gx:Track belongs to its n-th <gx:coord>, whichever comes first: each
  // pair is handed on as soon as both of it are read.
  void PairTrackElements() {
    while (!whens_.empty() && !coords_.empty()) {
      const std::optional<double> time = whens_.front();
      std::optional<TrackFix> fix = coords_.front();
      whens_.pop_front();
      coords_.pop_front();
      if (!fix) {
        track_segment_ = next_segment_++;
        continue;
      }
      if (!time) continue;
      fix->time = *time;
      fix->segment = track_segment_;
      Sink(*fix);
    }
  }

  void EndKml(const std::string& local) {
    if (in_track_) {
      if (local == "Track") {
        in_track_ = false;
        if (coord_count_ != when_count_) {
          Fail("a gx:Track has " + std::to_string(when_count_) + " <when> but " +
               std::to_string(coord_count_) + " <gx:coord>");
        }
        whens_.clear();
        coords_.clear();
        return;
      }
      if (!collect_) return;
      if (local == "when") {
        ++when_count_;
        // An empty <when> (GPSBabel writes one for a point without a time): its coordinate is
        // skipped, as a GPX point without a time is.
        if (TrimBlanks(text_).empty()) {
          whens_.push_back(std::nullopt);
        } else {
          // A date without a time of day leaves its coordinate out as an empty <when> does.
          const std::optional<double> time = KmlTime("when");
          if (!error_.empty()) return;
          whens_.push_back(time);
        }
      } else if (local == "coord") {
        ++coord_count_;
        // An empty <gx:coord/> is a pause (OpenTracks writes one where the recording paused):
        // the track goes on as a new segment after it.
        if (TrimBlanks(text_).empty()) {
          coords_.push_back(std::nullopt);
        } else {
          std::optional<TrackFix> fix = KmlCoordinate(text_, ' ');
          if (!fix) {
            Fail("<gx:coord> \"" + std::string(TrimBlanks(text_).substr(0, 60)) +
                 "\" is no \"longitude latitude [altitude]\"");
            return;
          }
          coords_.push_back(fix);
        }
      }
      PairTrackElements();
      return;
    }
    if (!in_placemark_) return;
    if (local == "Placemark") {
      in_placemark_ = false;
      if (placemark_time_ && placemark_point_) {
        if (!placemark_segment_) placemark_segment_ = next_segment_++;
        placemark_point_->time = *placemark_time_;
        placemark_point_->segment = *placemark_segment_;
        Sink(*placemark_point_);
      } else if (placemark_begin_ && placemark_end_ && *placemark_begin_ <= *placemark_end_ &&
                 placemark_point_) {
        // A place with the time span spent there (Google's location history writes each visit
        // so): a segment of two points at the place, at its begin and at its end, as a visit of
        // a phone's location history is.
        placemark_point_->segment = next_segment_++;
        placemark_point_->time = *placemark_begin_;
        Sink(*placemark_point_);
        placemark_point_->time = *placemark_end_;
        Sink(*placemark_point_);
      }
      return;
    }
    if (!collect_) return;
    if (local == "when" || local == "begin" || local == "end") {
      if (TrimBlanks(text_).empty()) return;  // a Placemark without a time, which is not drawn on
      const std::optional<double> time = KmlTime(local.c_str());
      if (local == "when") placemark_time_ = time;
      if (local == "begin") placemark_begin_ = time;
      if (local == "end") placemark_end_ = time;
    } else if (local == "coordinates") {
      placemark_point_ = KmlCoordinate(text_, ',');
      if (!placemark_point_) {
        Fail("<coordinates> \"" + std::string(TrimBlanks(text_).substr(0, 60)) +
             "\" is no \"longitude,latitude[,altitude]\"");
      }
    }
  }

  const std::string& name_;
  uint32_t next_segment_;
  const uint32_t first_segment_;
  const TrackFixSink& sink_;
  std::string error_;
  Root root_ = Root::kUnknown;
  std::vector<std::string> stack_;
  bool collect_ = false;
  std::string text_;

  // GPX state.
  bool in_point_ = false;
  bool has_time_ = false;
  TrackFix point_;
  uint32_t segment_of_trkseg_ = 0;
  uint32_t segment_of_rte_ = 0;
  std::optional<uint32_t> waypoint_segment_;

  // KML state.
  bool in_track_ = false;
  // Of the current gx:Track, the <when>s whose <gx:coord> has not come yet (empty for an empty
  // <when>), or the <gx:coord>s whose <when> has not (empty for an empty <gx:coord/>).
  std::deque<std::optional<double>> whens_;
  std::deque<std::optional<TrackFix>> coords_;
  uint64_t when_count_ = 0;
  uint64_t coord_count_ = 0;
  uint32_t track_segment_ = 0;
  bool in_placemark_ = false;
  std::optional<double> placemark_time_;
  std::optional<double> placemark_begin_;  // its TimeSpan
  std::optional<double> placemark_end_;
  std::optional<TrackFix> placemark_point_;
  uint64_t line_strings_ = 0;  // <LineString>s, which carry no times
  uint64_t dates_only_ = 0;    // times that are dates only: they place nothing

  uint64_t points_ = 0;  // points handed on
  std::optional<uint32_t> placemark_segment_;
};

}  // namespace

uint32_t ParseXmlTrack(const ChunkSource& source, const std::string& name, uint32_t first_segment,
                       const TrackFixSink& sink) {
  XmlTrackReader reader(name, first_segment, sink);
  return reader.Parse(source);
}

}  // namespace viva
