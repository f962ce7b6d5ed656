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
#include "track/track_fix.h"
#include "track/track_log.h"

namespace viva {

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

// True for a track argument that names photos: a folder, or a file whose content is a JPEG.
bool NamesPhotos(const std::filesystem::path& path);

// Loads several track files into one track, merged by time. The photos among them (JPEG files,
// and folders of photos) make one track of their own (AppendPhotoTrack), whose segments count as
// the first photo's or folder's. Throws as AppendTrackFile, naming the first file that fails;
// TrackFileError when no file has a timed point.
LoadedTrack LoadTrackFiles(const std::vector<std::filesystem::path>& paths,
                           const TrackLoadOptions& options);

}  // namespace viva
