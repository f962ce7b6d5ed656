// The readers of the text formats. Each reads one format from a stream of chunks and hands each
// timed point to `sink`; the loader (track_file.h) tells a file's format and calls its reader.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "track/track_fix.h"

namespace viva {

// `name` is the file's name for messages. Each throws TrackFileError (with a line or byte offset)
// on malformed input; none returns without having read the whole input or thrown. They do not
// sort, and they skip points without a time.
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

}  // namespace viva
