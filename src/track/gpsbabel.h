// Formats that only the gpsbabel program reads (Garmin FIT, TCX, IGC): converted through it to a
// GPX file in a temporary folder of their own, which the GPX reader then reads; the folder is
// removed on every path. gpsbabel runs without a shell, its arguments as a vector. Tracks and
// routes are read; waypoints are not (gpsbabel makes one of each lap of a TCX or FIT activity).
// Of an IGC file only the fixes (B records) are read: not its task declaration (C records, a
// route of planned turnpoints), and of the two tracks gpsbabel makes of a flight that records two
// altitudes only the GNSS altitude's.
#pragma once

#include <filesystem>
#include <optional>

#include "track/track_fix.h"

namespace viva {

// The gpsbabel program: `configured` when it names one, else the first "gpsbabel" on PATH; empty
// when there is none.
std::optional<std::filesystem::path> FindGpsbabel(const std::filesystem::path& configured);

// Converts `path` of `format` (kGarminFit, kTcx or kIgc) and hands its timed points to `sink`.
// Throws TrackFileError naming the file and the format: when gpsbabel is not installed (saying
// how to install it), when it fails (with the first line of its message) or gives no GPX.
uint32_t ConvertAndParseWithGpsbabel(const std::filesystem::path& path, TrackFileFormat format,
                                     const std::filesystem::path& gpsbabel, uint32_t first_segment,
                                     const TrackFixSink& sink);

}  // namespace viva
