#include "exif_write/tiff_output.h"

#include <algorithm>
#include <cstring>

#include "exif_read/tiff_format.h"
#include "platform/byte_order.h"

namespace viva {

void TiffOutput::U16(uint16_t value) {
  uint8_t bytes[2];
  PutInOrder16(bytes, value, intel_);
  stream_.Write(bytes, sizeof bytes);
}

void TiffOutput::U32(uint32_t value) {
  uint8_t bytes[4];
  PutInOrder32(bytes, value, intel_);
  stream_.Write(bytes, sizeof bytes);
}

void TiffOutput::PatchU32(uint64_t at, uint32_t value) {
  stream_.Seek(at);
  U32(value);
}

void TiffOutput::Zeros(uint64_t n) {
  static const uint8_t kZeros[kBufferSize] = {};
  while (n > 0) {
    const size_t part = static_cast<size_t>(std::min<uint64_t>(n, sizeof kZeros));
    stream_.Write(kZeros, part);
    n -= part;
  }
}

void TiffOutput::PadToEven() {
  if (EndOffset() % 2 == 0) return;
  const uint64_t back = stream_.Position();
  stream_.Seek(stream_.Size());
  const uint8_t zero = 0;
  stream_.Write(&zero, 1);
  stream_.Seek(back);
}

void TiffOutput::Entry(uint16_t tag, uint16_t type, uint32_t count, const uint8_t value_field[4]) {
  uint8_t entry[12];
  PutInOrder16(entry, tag, intel_);
  PutInOrder16(entry + 2, type, intel_);
  PutInOrder32(entry + 4, count, intel_);
  std::memcpy(entry + 8, value_field, 4);
  stream_.Write(entry, sizeof entry);
}

void TiffOutput::CopyValues(const TiffInput& source, uint64_t offset, uint16_t type, uint32_t count) {
  switch (type) {
    case 1: case 2: case 6: case 7:
      return source.CopyTo(offset, count, stream_);
    case 3: case 8:
      return CopyUnits(source, offset, uint64_t{count} * 2, 2);
    case 4: case 9: case 11: case 13:
      return CopyUnits(source, offset, uint64_t{count} * 4, 4);
    case 5: case 10:
      return CopyUnits(source, offset, uint64_t{count} * 8, 4);
    case 12:
      return CopyUnits(source, offset, uint64_t{count} * 8, 8);
    default:
      return;
  }
}

uint64_t TiffOutput::CopiedBytes(uint16_t type, uint32_t count) {
  return IsKnownTiffType(type) ? uint64_t{count} * TiffValueSize(type) : 0;
}

void TiffOutput::CopyUnits(const TiffInput& source, uint64_t offset, uint64_t total, int unit) {
  const bool same_order = source.IntelOrder() == intel_;
  while (total > 0) {
    const size_t part = static_cast<size_t>(std::min<uint64_t>(total, buffer_.size()));
    uint8_t* data = buffer_.data();
    source.Read(offset, data, part);  // zero where the source ends
    if (!same_order) {
      for (size_t at = 0; at + unit <= part; at += unit) std::reverse(data + at, data + at + unit);
    }
    stream_.Write(data, part);
    offset += part;
    total -= part;
  }
}

}  // namespace viva
