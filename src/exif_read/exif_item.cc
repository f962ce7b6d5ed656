#include "exif_read/exif_item.h"

#include <cstring>
#include <string>

#include "platform/byte_order.h"

namespace viva {

namespace {

bool ByteOrderAt(const std::vector<uint8_t>& item, uint64_t at, bool* intel) {
  if (at > item.size() || item.size() - at < 8) return false;
  if (item[at] == 'I' && item[at + 1] == 'I') *intel = true;
  else if (item[at] == 'M' && item[at + 1] == 'M') *intel = false;
  else return false;
  return true;
}

}  // namespace

ExifItemTiff LocateExifItemTiff(const Stream& stream, const HeifFile& file, uint32_t id,
                                const std::vector<uint8_t>& item) {
  const ItemLocation* location = file.Location(id);
  const uint64_t entry = location != nullptr ? location->entry_at : file.meta.at;
  if (item.size() < 4) ThrowFormatError(stream, "the Exif item is shorter than 4 bytes", entry);
  ExifItemTiff tiff;
  tiff.offset = 4 + uint64_t{BigEndian32(item.data())};
  if (!ByteOrderAt(item, tiff.offset, &tiff.intel)) {
    if (tiff.offset <= item.size() && item.size() - tiff.offset >= 6 &&
        std::memcmp(item.data() + tiff.offset, "Exif\0\0", 6) == 0 &&
        ByteOrderAt(item, tiff.offset + 6, &tiff.intel)) {
      tiff.offset += 6;
    } else {
      ThrowFormatError(stream,
                       "the Exif item holds no TIFF header at its offset " +
                           std::to_string(tiff.offset),
                       entry);
    }
  }
  const std::vector<FileRange> ranges = ItemRanges(stream, file, id);
  if (!ranges.empty()) tiff.file_offset = ranges[0].at + tiff.offset;
  return tiff;
}

}  // namespace viva
