// Location history exports of phones, read with RapidJSON's SAX reader over a buffered file
// stream: memory holds the points kept and the nesting of the current value, never the document.
//
//   Records.json:  {"locations": [{"latitudeE7": 481371234, "longitudeE7": 115754321,
//                    "timestamp": "2024-05-17T10:00:00.123Z" | "timestampMs": "1715940000123",
//                    "altitude": 520, "velocity": 3 (m/s), ...}, ...]}
//   Timeline.json: {"semanticSegments": [{"startTime": "...+02:00", "endTime": "...",
//                    "timelinePath": [{"point": "48.1371234°, 11.5754321°", "time": "...+02:00"}],
//                    "visit": {"topCandidate": {"placeLocation": {"latLng": "48.1°, 11.5°"}}}}],
//                  "rawSignals": [{"position": {"LatLng": "48.1°, 11.5°", "altitudeMeters": 520,
//                    "speedMetersPerSecond": 1.5, "timestamp": "...+02:00"}}, {"wifiScan": ...}]}
//   The iOS export, an array of such segments whose points read "geo:48.1,11.5" and carry
//   "durationMinutesOffsetFromStartTime" instead of a time.
//   Semantic Location History (Takeout's monthly files, 2024_MAY.json):
//                  {"timelineObjects": [{"activitySegment": {"startLocation": {"latitudeE7": ...,
//                    "longitudeE7": ...}, "endLocation": {...}, "duration": {"startTimestamp":
//                    "...Z" | "startTimestampMs": "...", "endTimestamp": ...},
//                    "simplifiedRawPath": {"points": [{"latE7": ..., "lngE7": ...,
//                    "timestamp": "..." | "timestampMs": "..."}]}}},
//                   {"placeVisit": {"location": {"latitudeE7": ..., "longitudeE7": ...},
//                    "duration": {...}}}]}
//
// All Records.json locations form one segment, as do all positions of Timeline.json's rawSignals
// (the phone's own fixes, the densest positions of that file); each timelinePath and each visit
// (two points, at its start and its end, at the place) form their own. An activitySegment is a
// segment of its start location at its start time, its raw path's timed points, and its end
// location at its end time; a placeVisit is a visit.
#include <rapidjson/encodedstream.h>
#include <rapidjson/error/en.h>
#include <rapidjson/filereadstream.h>
#include <rapidjson/reader.h>

#include <string>
#include <vector>

#include "track/track_parsers.h"
#include "track/track_text.h"

namespace viva {

namespace {

// Counts open objects and arrays together: 512 may be open at once, and the 513th stops the parse.
// This bounds the growth of the handler's stack on hostile or broken nesting.
constexpr size_t kMaxDepth = 512;

enum class Role {
  kRoot,
  kLocations, kLocation,
  kSegments, kSegment, kPath, kPathPoint, kVisit, kTopCandidate, kPlaceLocation,
  kTimelineObjects, kTimelineObject, kActivity, kPlaceVisit,
  kStartLocation, kEndLocation, kVisitLocation, kDuration, kRawPath, kRawPathPoints, kRawPathPoint,
  kRawSignals, kRawSignal, kRawPosition,
  kOther,
};

// One open object or array. In an array the key stays empty, since only objects report keys.
struct Frame {
  Role role;
  std::string key;  // the object's current key
};

// "48.1371234°, 11.5754321°" or "geo:48.1371234,11.5754321" into a fix without time.
std::optional<TrackFix> LatLngText(std::string_view text) {
  text = TrimBlanks(text);
  if (text.substr(0, 4) == "geo:") text.remove_prefix(4);
  const size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const auto strip = [](std::string_view part) {
    part = TrimBlanks(part);
    if (part.size() >= 2 && part.substr(part.size() - 2) == "\xC2\xB0") part.remove_suffix(2);
    return TrimBlanks(part);
  };
  const auto latitude = ParseDecimal(strip(text.substr(0, comma)));
  const auto longitude = ParseDecimal(strip(text.substr(comma + 1)));
  if (!latitude || !longitude || !ValidPosition(*latitude, *longitude)) return std::nullopt;
  TrackFix fix;
  fix.latitude = *latitude;
  fix.longitude = *longitude;
  return fix;
}

// An E7 coordinate; values that overflowed a signed 32-bit number in some exports are wrapped back.
double FromE7(double e7, double limit) {
  // A longitude of -73.9 is -739000000 in E7 and appears as 3555967296 after the overflow. That is
  // above 180e7, so subtracting 2^32 gives -739000000 again. Values still out of range are left
  // for ValidPosition to reject.
  if (e7 > limit * 1e7) e7 -= 4294967296.0;
  return e7 / 1e7;
}

class HistoryHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, HistoryHandler> {
 public:
  HistoryHandler(uint32_t first_segment, const TrackFixSink& sink)
      : next_segment_(first_segment), first_segment_(first_segment), sink_(sink) {}

  bool StartObject() { return Push(true); }
  bool StartArray() { return Push(false); }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    if (!stack_.empty()) stack_.back().key.assign(text, length);
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    const Role role = stack_.back().role;
    stack_.pop_back();
    if (role == Role::kLocation) EndLocation();
    if (role == Role::kStartLocation) semantic_.start_location = LocationFix();
    if (role == Role::kEndLocation) semantic_.end_location = LocationFix();
    if (role == Role::kVisitLocation) semantic_.place = LocationFix();
    if (role == Role::kRawPathPoint) {
      std::optional<TrackFix> fix = LocationFix();
      if (fix && location_.time) {
        fix->time = *location_.time;
        semantic_.path.push_back(*fix);
      }
    }
    if (role == Role::kRawPosition) EndRawPosition();
    if (role == Role::kActivity) EndActivity();
    if (role == Role::kPlaceVisit) EndPlaceVisit();
    if (role == Role::kPathPoint) EndPathPoint();
    if (role == Role::kSegment) EndSegment();
    AfterValue();
    return true;
  }
  bool EndArray(rapidjson::SizeType) {
    stack_.pop_back();
    AfterValue();
    return true;
  }
  bool Null() { return Scalar(std::nullopt, {}); }
  bool Bool(bool) { return Scalar(std::nullopt, {}); }
  bool Int(int v) { return Scalar(v, {}); }
  bool Uint(unsigned v) { return Scalar(v, {}); }
  bool Int64(int64_t v) { return Scalar(static_cast<double>(v), {}); }
  bool Uint64(uint64_t v) { return Scalar(static_cast<double>(v), {}); }
  bool Double(double v) { return Scalar(v, {}); }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    return Scalar(std::nullopt, std::string_view(text, length));
  }

  bool too_deep() const { return too_deep_; }
  bool saw_history() const { return saw_history_; }
  bool geojson() const { return geojson_; }
  uint32_t segments_used() const { return next_segment_ - first_segment_; }

 private:
  const std::string& ParentKey() const {
    static const std::string kNone;
    return stack_.empty() ? kNone : stack_.back().key;
  }

  bool Push(bool object) {
    if (stack_.size() >= kMaxDepth) {
      too_deep_ = true;
      return false;
    }
    Role role = Role::kOther;
    if (stack_.empty()) {
      role = object ? Role::kRoot : Role::kSegments;
      if (!object) saw_history_ = true;
    } else {
      const Role parent = stack_.back().role;
      const std::string& key = ParentKey();
      if (parent == Role::kRoot && !object && key == "locations") {
        role = Role::kLocations;
        saw_history_ = true;
        if (!locations_segment_) locations_segment_ = next_segment_++;
      } else if (parent == Role::kRoot && !object && key == "semanticSegments") {
        role = Role::kSegments;
        saw_history_ = true;
      } else if (parent == Role::kRoot && !object && key == "rawSignals") {
        role = Role::kRawSignals;
        saw_history_ = true;
      } else if (parent == Role::kRawSignals && object) {
        role = Role::kRawSignal;
      } else if (parent == Role::kRawSignal && object && key == "position") {
        role = Role::kRawPosition;
        raw_position_ = {};
      } else if (parent == Role::kRoot && !object && key == "timelineObjects") {
        role = Role::kTimelineObjects;
        saw_history_ = true;
      } else if (parent == Role::kTimelineObjects && object) {
        role = Role::kTimelineObject;
      } else if (parent == Role::kTimelineObject && object &&
                 (key == "activitySegment" || key == "placeVisit")) {
        role = key == "activitySegment" ? Role::kActivity : Role::kPlaceVisit;
        semantic_ = {};
      } else if (parent == Role::kActivity && object && key == "startLocation") {
        role = Role::kStartLocation;
        location_ = {};
      } else if (parent == Role::kActivity && object && key == "endLocation") {
        role = Role::kEndLocation;
        location_ = {};
      } else if (parent == Role::kPlaceVisit && object && key == "location") {
        role = Role::kVisitLocation;
        location_ = {};
      } else if ((parent == Role::kActivity || parent == Role::kPlaceVisit) && object &&
                 key == "duration") {
        role = Role::kDuration;
      } else if (parent == Role::kActivity && object && key == "simplifiedRawPath") {
        role = Role::kRawPath;
      } else if (parent == Role::kRawPath && !object && key == "points") {
        role = Role::kRawPathPoints;
      } else if (parent == Role::kRawPathPoints && object) {
        role = Role::kRawPathPoint;
        location_ = {};
      } else if (parent == Role::kLocations && object) {
        role = Role::kLocation;
        location_ = {};
      } else if (parent == Role::kSegments && object) {
        role = Role::kSegment;
        segment_ = {};
      } else if (parent == Role::kSegment && !object && key == "timelinePath") {
        role = Role::kPath;
      } else if (parent == Role::kPath && object) {
        role = Role::kPathPoint;
        path_point_ = {};
      } else if (parent == Role::kSegment && object && key == "visit") {
        role = Role::kVisit;
      } else if (parent == Role::kVisit && object && key == "topCandidate") {
        role = Role::kTopCandidate;
      } else if (parent == Role::kTopCandidate && object && key == "placeLocation") {
        role = Role::kPlaceLocation;
      }
    }
    stack_.push_back(Frame{role, {}});
    return true;
  }

  // A value ended: the key of the object holding it is spent.
  void AfterValue() {
    if (!stack_.empty()) stack_.back().key.clear();
  }

  bool Scalar(std::optional<double> number, std::optional<std::string_view> text) {
    if (stack_.empty()) return true;
    const Role role = stack_.back().role;
    const std::string& key = stack_.back().key;
    if (role == Role::kRoot && key == "type" && text &&
        (*text == "FeatureCollection" || *text == "Feature")) {
      geojson_ = true;
    }
    if (role == Role::kLocation) {
      if (key == "latitudeE7" && number) location_.latitude = FromE7(*number, 90);
      if (key == "longitudeE7" && number) location_.longitude = FromE7(*number, 180);
      if (key == "timestamp" && text) location_.time = ParseIsoTime(*text);
      if (key == "timestampMs") location_.time = Milliseconds(number, text);
      if (key == "altitude" && number) location_.altitude = number;
      if (key == "velocity" && number && *number >= 0) location_.speed = *number * 3.6;
    } else if (role == Role::kPathPoint && text) {
      if (key == "point") path_point_.position = LatLngText(*text);
      if (key == "time") path_point_.time = ParseIsoTime(*text);
      if (key == "durationMinutesOffsetFromStartTime") path_point_.offset_minutes = ParseDecimal(*text);
    } else if (role == Role::kSegment && text) {
      if (key == "startTime") segment_.start = ParseIsoTime(*text);
      if (key == "endTime") segment_.end = ParseIsoTime(*text);
    } else if (role == Role::kStartLocation || role == Role::kEndLocation ||
               role == Role::kVisitLocation || role == Role::kRawPathPoint) {
      if ((key == "latitudeE7" || key == "latE7") && number) {
        location_.latitude = FromE7(*number, 90);
      }
      if ((key == "longitudeE7" || key == "lngE7") && number) {
        location_.longitude = FromE7(*number, 180);
      }
      if (key == "timestamp" && text) location_.time = ParseIsoTime(*text);
      if (key == "timestampMs") location_.time = Milliseconds(number, text);
    } else if (role == Role::kRawPosition) {
      if (key == "LatLng" && text) raw_position_.position = LatLngText(*text);
      if (key == "timestamp" && text) raw_position_.time = ParseIsoTime(*text);
      if (key == "altitudeMeters" && number) raw_position_.altitude = number;
      if (key == "speedMetersPerSecond" && number && *number >= 0) {
        raw_position_.speed = *number * 3.6;
      }
    } else if (role == Role::kDuration) {
      if (key == "startTimestamp" && text) semantic_.start = ParseIsoTime(*text);
      if (key == "endTimestamp" && text) semantic_.end = ParseIsoTime(*text);
      if (key == "startTimestampMs") semantic_.start = Milliseconds(number, text);
      if (key == "endTimestampMs") semantic_.end = Milliseconds(number, text);
    } else if ((role == Role::kPlaceLocation && key == "latLng" && text) ||
               (role == Role::kTopCandidate && key == "placeLocation" && text)) {
      segment_.place = LatLngText(*text);
    }
    AfterValue();
    return true;
  }

  // Milliseconds since 1970 as a number or a text ("1715940000123") into seconds.
  static std::optional<double> Milliseconds(std::optional<double> number,
                                            std::optional<std::string_view> text) {
    if (number) return *number / 1000.0;
    if (text) {
      if (const auto ms = ParseDecimal(*text)) return *ms / 1000.0;
    }
    return std::nullopt;
  }

  // The position of location_, without time; empty when it has none on the earth.
  std::optional<TrackFix> LocationFix() const {
    if (!location_.latitude || !location_.longitude ||
        !ValidPosition(*location_.latitude, *location_.longitude)) {
      return std::nullopt;
    }
    TrackFix fix;
    fix.latitude = *location_.latitude;
    fix.longitude = *location_.longitude;
    return fix;
  }

  // A position of rawSignals: a point of the one segment they all share.
  void EndRawPosition() {
    if (!raw_position_.position || !raw_position_.time) return;
    if (!raw_segment_) raw_segment_ = next_segment_++;
    TrackFix fix = *raw_position_.position;
    fix.time = *raw_position_.time;
    fix.altitude = raw_position_.altitude;
    fix.speed = raw_position_.speed;
    fix.segment = *raw_segment_;
    sink_(fix);
  }

  // An activity segment: its start location at its start, its raw path, its end location at its
  // end, one segment.
  void EndActivity() {
    std::vector<TrackFix> points;
    if (semantic_.start_location && semantic_.start) {
      points.push_back(*semantic_.start_location);
      points.back().time = *semantic_.start;
    }
    points.insert(points.end(), semantic_.path.begin(), semantic_.path.end());
    if (semantic_.end_location && semantic_.end) {
      points.push_back(*semantic_.end_location);
      points.back().time = *semantic_.end;
    }
    if (points.empty()) return;
    const uint32_t number = next_segment_++;
    for (TrackFix& fix : points) {
      fix.segment = number;
      sink_(fix);
    }
  }

  // A place visit: two points at the place, at its start and its end.
  void EndPlaceVisit() {
    if (!semantic_.place || !semantic_.start || !semantic_.end) return;
    if (*semantic_.end < *semantic_.start) return;
    TrackFix fix = *semantic_.place;
    fix.segment = next_segment_++;
    fix.time = *semantic_.start;
    sink_(fix);
    fix.time = *semantic_.end;
    sink_(fix);
  }

  void EndLocation() {
    // A location lacking a time or a coordinate is dropped silently, so one incomplete entry does
    // not fail the whole file.
    if (!location_.time || !location_.latitude || !location_.longitude) return;
    if (!ValidPosition(*location_.latitude, *location_.longitude)) return;
    TrackFix fix;
    fix.time = *location_.time;
    fix.latitude = *location_.latitude;
    fix.longitude = *location_.longitude;
    fix.altitude = location_.altitude;
    fix.speed = location_.speed;
    // Set for certain: a kLocation exists only inside a "locations" array, whose opening assigned
    // the number.
    fix.segment = *locations_segment_;
    sink_(fix);
  }

  void EndPathPoint() {
    if (!path_point_.position) return;
    TrackFix fix = *path_point_.position;
    // A time of its own takes precedence over an offset; a point with neither is dropped.
    if (path_point_.time) {
      fix.time = *path_point_.time;
    } else if (path_point_.offset_minutes) {
      // Known only once the segment's start time is: kept until the segment ends.
      fix.time = *path_point_.offset_minutes * 60.0;
      // Until EndSegment, fix.time holds seconds from the start here, not Unix time: 90 minutes
      // are 5400. The start cannot be added yet because "startTime" may follow the path in the
      // object.
      segment_.offset_points.push_back(fix);
      return;
    } else {
      return;
    }
    segment_.timed_points.push_back(fix);
  }

  // Sends the path first, then the visit, each under a new number, so one segment object can use
  // up to two. A number is drawn only when there is something to send. Offset points are lost when
  // the segment has no start time.
  void EndSegment() {
    if (!segment_.timed_points.empty() || (!segment_.offset_points.empty() && segment_.start)) {
      const uint32_t number = next_segment_++;
      for (TrackFix fix : segment_.timed_points) {
        fix.segment = number;
        sink_(fix);
      }
      if (segment_.start) {
        for (TrackFix fix : segment_.offset_points) {
          // With a start of 1715940000 and an offset of 5400 the fix gets 1715945400.
          fix.time += *segment_.start;
          fix.segment = number;
          sink_(fix);
        }
      }
    }
    // An end before the start drops the visit; an equal one still gives two fixes with the same
    // time.
    if (segment_.place && segment_.start && segment_.end && *segment_.end >= *segment_.start) {
      const uint32_t number = next_segment_++;
      TrackFix fix = *segment_.place;
      fix.segment = number;
      fix.time = *segment_.start;
      sink_(fix);
      fix.time = *segment_.end;
      sink_(fix);
    }
  }

  // An empty optional means the field was absent or unreadable, which keeps it apart from a real
  // 0.
  struct Location {
    std::optional<double> latitude, longitude, time, altitude, speed;
  };
  struct PathPoint {
    std::optional<TrackFix> position;
    std::optional<double> time;
    std::optional<double> offset_minutes;
  };
  struct Segment {
    std::optional<double> start, end;
    std::optional<TrackFix> place;
    std::vector<TrackFix> timed_points;   // the segment's path, until the segment ends
    std::vector<TrackFix> offset_points;  // path points timed from the start, likewise
  };

  uint32_t next_segment_;
  const uint32_t first_segment_;
  const TrackFixSink& sink_;
  std::vector<Frame> stack_;
  bool too_deep_ = false;
  bool saw_history_ = false;
  bool geojson_ = false;  // a GeoJSON document: "type": "FeatureCollection" or "Feature" at its top
  std::optional<uint32_t> locations_segment_;
  // An activitySegment or placeVisit of Semantic Location History, until it ends.
  struct SemanticObject {
    std::optional<double> start, end;
    std::optional<TrackFix> start_location, end_location, place;
    std::vector<TrackFix> path;  // the raw path's timed points
  };

  struct RawPosition {
    std::optional<TrackFix> position;
    std::optional<double> time, altitude, speed;
  };

  Location location_;
  RawPosition raw_position_;
  std::optional<uint32_t> raw_segment_;
  PathPoint path_point_;
  Segment segment_;
  SemanticObject semantic_;
};

}  // namespace

uint32_t ParseLocationHistory(std::FILE* file, const std::string& name, uint32_t first_segment,
                              const TrackFixSink& sink) {
  std::vector<char> buffer(65536);
  rapidjson::FileReadStream file_stream(file, buffer.data(), buffer.size());
  // UTF-8, or UTF-16 or UTF-32 as some Windows programs save it, told by a byte-order mark or by
  // the zero bytes around the first character; a byte-order mark is skipped. The handler is given
  // UTF-8.
  rapidjson::AutoUTFInputStream<unsigned, rapidjson::FileReadStream> stream(file_stream);
  HistoryHandler handler(first_segment, sink);
  rapidjson::GenericReader<rapidjson::AutoUTF<unsigned>, rapidjson::UTF8<>> reader;
  const rapidjson::ParseResult result =
      reader.Parse<rapidjson::kParseIterativeFlag>(stream, handler);
  if (handler.too_deep()) {
    throw TrackFileError(name + ": byte " + std::to_string(result.Offset()) + ": JSON nested deeper than " +
                         std::to_string(kMaxDepth) + " levels");
  }
  if (result.IsError()) {
    throw TrackFileError(name + ": byte " + std::to_string(result.Offset()) + ": " +
                         (result.Code() == rapidjson::kParseErrorDocumentEmpty ||
                                  stream.Peek() == '\0'
                              ? std::string("the JSON ends early: ")
                              : std::string("malformed JSON: ")) +
                         rapidjson::GetParseError_En(result.Code()));
  }
  if (!handler.saw_history() && handler.geojson()) {
    // GeoJSON has no place of its own for times: programs put them in properties of their own
    // choosing ("coordTimes", "times", "time", ...), and viva does not guess at them.
    throw TrackFileError(name + ": a GeoJSON file, which viva does not read as a track (GeoJSON "
                         "has no agreed place for times): export the track as GPX, KML or CSV "
                         "from the program that made it");
  }
  if (!handler.saw_history()) {
    throw TrackFileError(name + ": JSON, but no location history (neither \"locations\", "
                         "\"semanticSegments\", \"rawSignals\" nor \"timelineObjects\" at its "
                         "top)");
  }
  return handler.segments_used();
}

}  // namespace viva
