// The types that every track reader shares: a file's kind, its timed positions, the segments they
// fall into, what loading gave, and the readers' error, sinks and source. The readers and the
// loader above them (track_file.h) both stand on this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors.h"

namespace viva {

enum class TrackFileFormat {
  kTrl,              // TRL16/TRL20 records (no signature: the fallback)
  kGpx,              // GPX 1.0 or 1.1
  kKml,              // KML: gx:Track and timestamped Placemarks
  kKmz,              // a zip holding a KML document
  kNmea,             // NMEA 0183 sentences ($..RMC with $..GGA)
  kCsv,              // CSV with a header line naming time, latitude and longitude columns
  kLocationHistory,  // JSON: Records.json (locations[]) or Timeline.json (semanticSegments[])
  kGarminFit,        // formats only gpsbabel reads
  kTcx,
  kIgc,
  kUnknownText,      // text that none of the readers recognises
  kReceiverLog,      // a receiver's binary messages (u-blox UBX, SiRF, RTCM 3): not read
  kUnknownBinary,    // binary data that is no TRL log either (binary_logs.h)
  kPhotos,           // a JPEG photo: its GPS position is a point (photo_track.h)
};

// The format's name for messages and the command line's help ("GPX", "NMEA 0183", ...).
const char* TrackFileFormatName(TrackFileFormat format);

// One timed position of a track file, at the precision that its source carries.
struct TrackFix {
  double time = 0;       // UTC seconds since 1970-01-01 00:00:00, with the source's fraction
  double latitude = 0;   // degrees, north positive
  double longitude = 0;  // degrees, east positive
  std::optional<double> altitude;  // metres, when the source gives one
  std::optional<double> speed;     // km/h, when the source gives one
  uint32_t segment = 0;  // points of one segment are joined; a photo between segments is not
  // What some sources add (single precision and a byte, so that a point takes 80 bytes):
  std::optional<float> course = std::nullopt;  // direction of travel, degrees true, [0, 360)
  std::optional<float> hdop = std::nullopt;    // horizontal dilution of precision
  std::optional<uint8_t> satellites = std::nullopt;  // satellites used for the fix
};

// One segment of a loaded track: points [begin, end) of LoadedTrack::points.
struct TrackSegment {
  size_t begin = 0;
  size_t end = 0;
};

// What loading one or several files gave.
struct LoadedTrack {
  // Grouped by segment; each segment's points sorted by time (stable), exact duplicate times
  // within a segment dropped (the first kept). Until FinishTrack(), in file order.
  std::vector<TrackFix> points;
  // After FinishTrack(): the non-empty segments, ordered by their first time (then file order).
  // Segments of different files may overlap in time.
  std::vector<TrackSegment> segments;
  uint32_t segment_count = 0;      // segment numbers handed out so far
  uint64_t duplicates_dropped = 0;
  // Points at exactly 0°, 0° left out of the text formats: loggers and apps write them before
  // their first fix, and a photo placed between one and a real point would lie far out at sea.
  uint64_t placeholders_dropped = 0;
  uint64_t files = 0;              // files appended
  // For each file appended, in order: the first segment number it was given. The segments of
  // file i have the numbers from its entry up to the next file's.
  std::vector<uint32_t> file_first_segments;
  // What the readers left out of the files, each text naming its file: for the user to see.
  std::vector<std::string> notes;
};

// A file that is no track, is cut short or malformed, or holds no timed point. The message names
// the file and what is wrong, with the line or byte offset where it helps.
class TrackFileError : public ConvertError {
 public:
  using ConvertError::ConvertError;
};

using TrackFixSink = std::function<void(const TrackFix&)>;
// Told of what a file's reader left out of a file that loaded (fixes it could not date, ...): a
// text that names the file.
using TrackNoteSink = std::function<void(const std::string&)>;
// Gives up to n bytes into dst; 0 only at the end.
using ChunkSource = std::function<size_t(char* dst, size_t n)>;

}  // namespace viva
