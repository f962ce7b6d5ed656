// Track files of every common kind, loaded into one list of timed positions.
//
// A track file's kind is told by its content, never by its name alone: GPX, KML and KMZ (XML, read
// with expat; KMZ through libzip), NMEA 0183 sentences, CSV with a header line, the JSON location
// history that phones export (RapidJSON's SAX reader), TRL16/TRL20 records (track_log.h), and the
// kinds that only the gpsbabel program knows (FIT, TCX, IGC, ...), converted through it to GPX.
// Every text format is streamed: memory grows with the points kept, never with the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors.h"
#include "track/track_log.h"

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

// The index (in the order of appending) of the file that a segment's points came from.
size_t FileOfSegment(const LoadedTrack& track, const TrackSegment& segment);

// A point of a loaded track in the form of a TrackPoint: the time in whole seconds (the fraction
// dropped towards the past, so that a time before 1970 keeps its second), the position, altitude
// and speed in single precision; no altitude or speed gives 0.
TrackPoint ToTrackPoint(const TrackFix& fix);

// The points of `segment` (of track.points) as TrackPoints, in order.
std::vector<TrackPoint> SegmentTrackPoints(const LoadedTrack& track, const TrackSegment& segment);

// Every segment's points as TrackPoints, the segments one after the other in their order: one
// line through the whole track, for the checks that look at its times only.
std::vector<TrackPoint> TrackPointsInSegmentOrder(const LoadedTrack& track);

// A file that is no track, is cut short or malformed, or holds no timed point. The message names
// the file and what is wrong, with the line or byte offset where it helps.
class TrackFileError : public ConvertError {
 public:
  using ConvertError::ConvertError;
};

// The kind of a track file, from its first bytes (up to 4 KiB): a UTF-8 byte-order mark and
// blanks are skipped; "<" opens XML (GPX, KML, TCX, or unknown), "PK\3\4" a zip (KMZ), "$" NMEA
// sentences, "{" or "[" JSON, ".FIT" at byte 8 a FIT file, "A" + three letters and a line of B
// records IGC, a first line of CSV naming time, latitude and longitude a CSV; an NMEA sentence with
// a correct checksum anywhere (behind binary data, NULs or a logger's header line) NMEA; text
// padded with NUL bytes by what its characters are; a receiver's binary messages kReceiverLog;
// other binary data TRL records when its first records make a track in one of the layouts
// (ReadAsTrl), else kUnknownBinary. Throws OpenError when the file cannot be opened.
TrackFileFormat DetectTrackFileFormat(const std::filesystem::path& path);
// The same on bytes already read (the first bytes of a file).
TrackFileFormat DetectTrackFileFormat(const uint8_t* head, size_t size);

struct TrackLoadOptions {
  // The record size of a TRL file: 16 or 20; 0 detects it (PlausibleTrlLayout), and a TRL file
  // whose layout cannot be told is then refused with a message that names the --layout choice.
  int trl_record_size = 0;
  // The gpsbabel program for the formats only it reads; empty: looked for on PATH.
  std::filesystem::path gpsbabel;
  // Poor fixes left out, where the source gives the value (a fix without it stays): an HDOP
  // above max_hdop, fewer satellites than min_satellites. LoadedTrack::notes says how many.
  std::optional<double> max_hdop;
  std::optional<int> min_satellites;
};

// The layout of a TRL file, from its first bytes (`head`, `size`): `given` (16 or 20, as the user
// chose it) when its first records make a track in that layout; when `given` is 0, `detected`
// (DetectTrackFormat's answer, 0 when undecided) when they make one in it, else the one layout of
// the two in which they do (a layout without one complete record counts only when the other has
// none either). Returns 0 when they make a track in both and nothing decides. Throws
// TrackFileError naming `name` and saying why when they make none in the layout given, or in
// either layout.
int PlausibleTrlLayout(const uint8_t* head, size_t size, int given, int detected,
                       const std::string& name);
// The same on the file's first bytes, detected as DetectTrackFormat detects it. Throws OpenError
// when the file cannot be opened.
int PlausibleTrlLayout(const std::filesystem::path& path, int given);

// Loads one track file of any kind into `track` (appending; segment numbers continue from
// track.segment_count). A point at exactly 0°, 0° of any format but TRL is left out and counted
// in track.placeholders_dropped. A file that is no track, is truncated or malformed, or has no
// timed point throws TrackFileError naming the file; an unreadable file OpenError or ReadError.
// Does not sort; FinishTrack() does.
void AppendTrackFile(const std::filesystem::path& path, const TrackLoadOptions& options,
                     LoadedTrack& track);

// Groups the points by segment, sorts each segment by time (stable), drops exact duplicate times
// within a segment (keeping the first) and orders the segments by their first time.
void FinishTrack(LoadedTrack& track);

// Loads several track files into one track, merged by time. The photos among them (JPEG files,
// and folders of photos) make one track of their own (AppendPhotoTrack), whose segments count as
// the first photo's or folder's. Throws as AppendTrackFile, naming the first file that fails;
// TrackFileError when no file has a timed point.
LoadedTrack LoadTrackFiles(const std::vector<std::filesystem::path>& paths,
                           const TrackLoadOptions& options);

// The parsers below read one format from a stream of chunks and hand each timed point to `sink`.
// `name` is the file's name for messages. Each throws TrackFileError (with a line or byte offset)
// on malformed input; none returns without having read the whole input or thrown. They do not
// sort, and they skip points without a time.
using TrackFixSink = std::function<void(const TrackFix&)>;
// Told of what a file's reader left out of a file that loaded (fixes it could not date, ...): a
// text that names the file.
using TrackNoteSink = std::function<void(const std::string&)>;
// Gives up to n bytes into dst; 0 only at the end.
using ChunkSource = std::function<size_t(char* dst, size_t n)>;

// GPX and KML (told apart by the root element). Segments: each trkseg / rte / gx:Track /
// LineString-less Placemark group starts a new segment number, counted from `first_segment`;
// returns the number of segments used.
uint32_t ParseXmlTrack(const ChunkSource& source, const std::string& name, uint32_t first_segment,
                       const TrackFixSink& sink);
// NMEA: fixes before the log's first date are dated back from it while no gap between epochs
// exceeds five minutes; those before such a gap are left out, and `note` is told how many.
uint32_t ParseNmeaTrack(const ChunkSource& source, const std::string& name, uint32_t first_segment,
                        const TrackFixSink& sink, const TrackNoteSink& note = {});
uint32_t ParseCsvTrack(const ChunkSource& source, const std::string& name, uint32_t first_segment,
                       const TrackFixSink& sink);
// JSON from an open C file (RapidJSON's FileReadStream buffers it in 64 KiB blocks).
uint32_t ParseLocationHistory(std::FILE* file, const std::string& name, uint32_t first_segment,
                              const TrackFixSink& sink);

// An ISO 8601 date and time ("2024-05-17T13:45:09.123Z", "+02:00"/"+0200" offsets, 0 to 9
// fractional digits, "T" or a blank between date and time) as UTC seconds; empty for any other
// text. A time without a zone is taken as UTC only when `assume_utc` is set.
std::optional<double> ParseIsoTime(std::string_view text, bool assume_utc = false);

}  // namespace viva
