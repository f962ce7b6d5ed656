// The bytes in front of a JPEG marker's code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

#include "platform/stream.h"

namespace viva {

// Fill bytes (0xFF) in front of one marker, at most: a longer run is no photo.
constexpr uint32_t kMaxFillBytes = 65535;

// JPEG lets any marker stand behind fill bytes (0xFF). With a marker's first byte 0xFF read and
// `code` the byte behind it: while `code` is a fill byte, reads the next one into it. False when
// the stream ends first or when a read would begin beyond `last_position`; `code` is then left a
// fill byte.
inline bool SkipFillBytes(Stream& stream, uint8_t& code, uint64_t last_position) {
  while (code == 0xFF) {
    if (stream.Position() > last_position || stream.Read(&code, 1) != 1) return false;
  }
  return true;
}

// An APP1 segment holds Exif when its data begins "Exif" and two bytes that are not checked
// (cameras write two zero bytes, some programs 0 and 0xFF); the TIFF header follows them. Every
// reader and the writer take a segment by this one rule, so that they all take the same segment.
constexpr size_t kExifIdentifierSize = 6;
inline bool BeginsExifIdentifier(const void* data, size_t size) {
  return size >= 4 && std::memcmp(data, "Exif", 4) == 0;
}

// One marker segment of a JPEG header.
struct JpegSegment {
  uint8_t code = 0;
  uint64_t marker_at = 0;  // the 0xFF in front of the code (fill bytes before it skipped)
  uint32_t length = 0;     // the length field: itself and the data behind it
  uint64_t End() const { return marker_at + 2 + length; }
};

// The segments walked at most before the start of scan.
inline constexpr int kMaxHeaderSegments = 4096;

// Walks the segments from `position` (a marker's first byte) to the first start-of-scan marker,
// calling `visit` with each; stops early when it returns false. True only when the start of scan
// is reached; `sos`, when given, then receives the position of its marker. Standalone markers (TEM,
// RSTn) are stepped over; a second SOI, an EOI, a byte other than a marker where one must stand, a
// length below 2, the photo's end or more than kMaxHeaderSegments segments give false.
bool WalkJpegSegments(Stream& photo, uint64_t position, const std::function<bool(const JpegSegment&)>& visit,
                      uint64_t* sos = nullptr);

}  // namespace viva
