// The map report: one self-contained HTML file (Leaflet, its style sheet and its pictures inlined,
// each thumbnail a data URI) that shows the tracks as lines, every tagged photo as a marker with its
// name, shooting time, UTC time and Exif thumbnail (a photo placed by hand in a colour of its own),
// the photos that were not tagged grouped by outcome, and each run's settings. The lines and markers
// lie over an offline base map of Natural Earth's land, coasts and borders (map/base_map.h, decoded
// in the page by topojson-client), drawn on canvases. The page asks no server for anything, unless
// tiles were asked for: then it shows them from their server (the one source its security policy
// lets it load), the base map below them, their attribution shown as text.
//
// Every text taken from a file (names, paths, reasons) is HTML-escaped; the data handed to the
// page's script is JSON escaped for a <script> element. The page writes what it drew into the
// element #viva-status (data-markers, data-untagged, data-errors, data-ready), so that a test in a
// browser can check it.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>

#include "map/tile_source.h"
#include "report/run_log.h"

namespace viva {

enum class ReportLanguage { kEnglish, kJapanese };

// Writes the page. Reads each listed photo's Exif thumbnail (ReadExifThumbnail) while writing, one
// at a time; a photo that cannot be read now is listed without a thumbnail.
// REQUIRES: `tiles`, when given, has a template that TileTemplateProblem takes.
void WriteMapReport(const RunLog& log, ReportLanguage language, std::ostream& out,
                    const std::optional<TileSource>& tiles = std::nullopt);

// Writes the page to `file` through a temporary file beside it that replaces `file` only once it
// is complete. A device or a named pipe of that name is written as it stands, never replaced.
// Throws OpenError or WriteError naming the file when it cannot be written.
void SaveMapReport(const RunLog& log, ReportLanguage language, const std::filesystem::path& file,
                   const std::optional<TileSource>& tiles = std::nullopt);

}  // namespace viva
