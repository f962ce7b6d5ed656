#include "exif_write/tiff_output.h"

#include <algorithm>
#include <cstring>

#include "exif_read/tiff_format.h"
#include "platform/byte_order.h"

namespace viva {

void TiffOutput::U16(uint16_t value) {
  uint8_t bytes[2];
  PutLittleEndian16(bytes, value);
  stream_.Write(bytes, sizeof bytes);
}

void TiffOutput::U32(uint32_t value) {
  uint8_t bytes[4];
  PutLittleEndian32(bytes, value);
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
  PutLittleEndian16(entry, tag);
  PutLittleEndian16(entry + 2, type);
  PutLittleEndian32(entry + 4, count);
  std::memcpy(entry + 8, value_field, 4);
  stream_.Write(entry, sizeof entry);
}

void TiffOutput::CopyValues(Stream& source, bool source_intel, uint16_t type, uint32_t count) {
  switch (type) {
    case 1: case 2: case 6: case 7:
      return CopyBytes(source, stream_, count);
    case 3: case 8:
      return CopyUnits(source, source_intel, uint64_t{count} * 2, 2);
    case 4: case 9: case 11: case 13:
      return CopyUnits(source, source_intel, uint64_t{count} * 4, 4);
    case 5: case 10:
      return CopyUnits(source, source_intel, uint64_t{count} * 8, 4);
    case 12:
      return CopyUnits(source, source_intel, uint64_t{count} * 8, 8);
    default:
      return;
  }
}

uint64_t TiffOutput::CopiedBytes(uint16_t type, uint32_t count) {
  return IsKnownTiffType(type) ? uint64_t{count} * TiffValueSize(type) : 0;
}

void TiffOutput::CopyUnits(Stream& source, bool source_intel, uint64_t total, int unit) {
  while (total > 0) {
    const size_t part = static_cast<size_t>(std::min<uint64_t>(total, buffer_.size()));
    uint8_t* data = buffer_.data();
    ReadZeroFilled(source, data, part);
    for (size_t at = 0; at + unit <= part; at += unit) {
      if (unit == 2) {
        PutLittleEndian16(data + at, static_cast<uint16_t>(FromFileOrder(data + at, 2, source_intel)));
      } else if (unit == 4) {
        PutLittleEndian32(data + at, FromFileOrder(data + at, 4, source_intel));
      } else if (!source_intel) {
        std::reverse(data + at, data + at + unit);
      }
    }
    stream_.Write(data, part);
    total -= part;
  }
}

}  // namespace viva
