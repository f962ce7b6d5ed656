// Track logs (*.trl): a plain run of fixed-size little-endian records written by a GPS logger,
// 16 bytes each (TRL16) or 20 bytes each (TRL20, which adds the speed). No header; the layout is
// inferred from the first three records, or asked of the user. docs/formats.md shows the bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/stream.h"

namespace viva {

// One record of a track log in memory.
struct TrackPoint {
  // UTC seconds since 1970-01-01 00:00:00, negative before. A TRL record holds an unsigned 32-bit
  // count (1970 to 2106); other track files and photos reach further both ways.
  int64_t time = 0;
  float latitude = 0;     // degrees, north positive
  float longitude = 0;    // degrees, east positive
  float altitude = 0;     // metres
  float speed = 0;        // km/h; TRL20 only, 0 for TRL16
};

// Record sizes, as TrackRecordSize holds them; 0 until a layout has first been settled.
constexpr int kTrl16 = 16;
constexpr int kTrl20 = 20;

// The buttons of the layout question ("Yes" is TRL20, "No" is TRL16, "Abort" drops the file).
enum class QuestionButton { kYes, kNo, kAbort };

// What the layout detection found: a record size (16 or 20), or 0 when the user must be asked, with
// the button that the question offers as its default.
struct TrackDetection {
  int TrackRecordSize = 0;
  QuestionButton default_button = QuestionButton::kAbort;
};

// Infers the layout from the high 16 bits of the first records' times (the words at offsets 2, 18
// and 34 for TRL16, 2, 22 and 42 for TRL20), reading forwards from the stream's start. A word that
// lies wholly beyond the end keeps the previous word's value; with one byte left, only the low
// half is replaced. Never reads more than the first 44 bytes; never asks the user.
TrackDetection DetectTrackFormat(Stream& track);

// Every complete record of the log, in file order; bytes after the last complete record are
// ignored; a file shorter than one record gives no point. Reads the stream once from its start, in
// large blocks. The altitude is the little-endian single at record bytes 11 to 14; a TRL16 point
// has speed 0. Throws RangeError, before reading anything, when TrackRecordSize is neither 16 nor
// 20, and ReadError when the data ends before the records that its size promised.
std::vector<TrackPoint> LoadTrackLog(Stream& track, int TrackRecordSize);

// Opens TrackPath and loads it as above, releasing the file on every path. Throws RangeError for a
// record size other than 16 or 20 without opening the file, OpenError when it cannot be opened.
std::vector<TrackPoint> LoadTrackLog(const std::filesystem::path& TrackPath, int TrackRecordSize);

}  // namespace viva
