// The Exif item of a HEIF file: 4 bytes, big-endian, that give the offset of the TIFF header from
// the byte behind them, whatever stands in front of the header (usually "Exif\0\0"), then the TIFF
// structure. The shooting-time reader and the writer find the header by this one rule.
#pragma once

#include <cstdint>
#include <vector>

#include "isobmff/heif_file.h"
#include "platform/stream.h"

namespace viva {

// Exif items larger than this are not read: the TIFF structure of a photo's metadata is far
// smaller.
inline constexpr uint64_t kMaxExifItemBytes = 16u << 20;

// Where the TIFF header stands in an Exif item's data.
struct ExifItemTiff {
  uint64_t offset = 0;       // in the item's data
  bool intel = true;         // the header's byte order
  uint64_t file_offset = 0;  // in the file, for messages (the item's first extent + offset)
};

// Finds the TIFF header of the item `id` of `file`, whose data is `item`. A header offset that does
// not lead to "II" or "MM" but to "Exif\0\0" in front of one (as some writers give 0) is followed
// past those 6 bytes. Throws FormatError naming the stream and the item's offset when the data is
// shorter than 4 bytes or holds no TIFF header there.
ExifItemTiff LocateExifItemTiff(const Stream& stream, const HeifFile& file, uint32_t id,
                                const std::vector<uint8_t>& item);

}  // namespace viva
