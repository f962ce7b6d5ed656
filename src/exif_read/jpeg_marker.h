// JPEG markers: the bytes in front of a marker's code, the walk over a photo's marker segments, and
// the rule that tells an Exif segment.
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

// One marker segment in front of the image data.
struct JpegSegment {
  uint8_t code = 0;        // the marker's second byte (0xE1 for APP1)
  uint64_t marker_at = 0;  // the 0xFF in front of the code (fill bytes before it skipped)
  uint32_t length = 0;     // the length field: itself and the data behind it
  uint64_t End() const { return marker_at + 2 + length; }
};

// The segments WalkJpegSegments() walks at most.
inline constexpr int kMaxJpegSegments = 4096;

// Walks the segments from `position` (a marker's first byte) to the first start-of-scan marker,
// calling `visit` with each; stops early when it returns false. True only when the start of scan
// is reached. Fill bytes in front of a code are skipped, standalone markers (TEM, RSTn) stepped
// over; a second SOI, an EOI, a byte other than a marker where one must stand, a length below 2,
// the photo's end or more than kMaxJpegSegments segments give false. Reads only; leaves the
// stream anywhere.
bool WalkJpegSegments(Stream& photo, uint64_t position,
                      const std::function<bool(const JpegSegment&)>& visit);

// An APP1 segment holds Exif when its data begins "Exif" and two bytes that are not checked
// (cameras write two zero bytes, some programs 0 and 0xFF); the TIFF header follows them. Every
// reader and the writer take a segment by this one rule, so that they all take the same segment.
constexpr size_t kExifIdentifierSize = 6;
inline bool BeginsExifIdentifier(const void* data, size_t size) {
  return size >= 4 && std::memcmp(data, "Exif", 4) == 0;
}

}  // namespace viva
