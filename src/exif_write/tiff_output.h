// The output of one rewrite as TIFF data: what the rewrite and the GPS entry writer put into it.
//
// Everything is written in one byte order: Intel (little-endian) for the rebuild, whatever the
// photo's order, or the photo's own for the form that appends to its structure. Offsets count from
// the TIFF header, which lies at byte `base` of the output stream. Values that do not fit in an
// entry, and IFDs, are appended at the output's end (EndOffset()) on a word boundary, as TIFF
// requires of them: PadToEven() puts a zero byte in front where the end lies at an odd offset.
#pragma once

#include <array>
#include <cstdint>

#include "exif_read/tiff_input.h"
#include "platform/stream.h"

namespace viva {

class TiffOutput {
 public:
  // `stream` must outlive the output. REQUIRES: it holds at least `base` bytes by the time an
  // offset is asked for. A block to be put behind a structure elsewhere (a file too large to hold)
  // begins at TIFF offset `first_offset` (base 0): stream position p has offset p + first_offset.
  TiffOutput(Stream& stream, uint64_t base, bool IntelOrder = true, uint64_t first_offset = 0)
      : stream_(stream), base_(base), intel_(IntelOrder), first_offset_(first_offset) {}
  TiffOutput(const TiffOutput&) = delete;
  TiffOutput& operator=(const TiffOutput&) = delete;

  Stream& stream() { return stream_; }
  uint64_t base() const { return base_; }
  bool IntelOrder() const { return intel_; }

  // A 2- or 4-byte value at the stream's position, in the output's byte order.
  void U16(uint16_t value);
  void U32(uint32_t value);
  // A 4-byte value at `at`; the stream then stands behind it.
  void PatchU32(uint64_t at, uint32_t value);
  // n zero bytes at the stream's position.
  void Zeros(uint64_t n);
  // A whole 12-byte IFD entry at the stream's position: tag, type, count and the 4 bytes of its
  // value field as given.
  void Entry(uint16_t tag, uint16_t type, uint32_t count, const uint8_t value_field[4]);

  // The TIFF offset of the stream's position `position`.
  uint32_t OffsetOf(uint64_t position) const {
    return static_cast<uint32_t>(position - base_ + first_offset_);
  }
  // The TIFF offset that bytes appended at the end will have.
  uint32_t EndOffset() const { return OffsetOf(stream_.Size()); }
  // Appends a zero byte when EndOffset() is odd, so that the value or IFD appended next starts at
  // an even offset. Keeps the stream's position.
  void PadToEven();
  void SeekEnd() { stream_.Seek(stream_.Size()); }

  // Copies `count` values of `type` at TIFF offset `offset` of `source` to the stream's position,
  // turned from the source's byte order to the output's: bytes are copied as they are (the source
  // must hold them all: ReadError otherwise), 2-, 4- and 8-byte units turned, and a unit the source
  // ends inside of is zero. An unknown type copies nothing.
  void CopyValues(const TiffInput& source, uint64_t offset, uint16_t type, uint32_t count);
  // The bytes that CopyValues() writes for `count` values of `type`.
  static uint64_t CopiedBytes(uint16_t type, uint32_t count);

 private:
  void CopyUnits(const TiffInput& source, uint64_t offset, uint64_t total, int unit);

  static constexpr size_t kBufferSize = 4096;  // a multiple of every value size

  Stream& stream_;
  uint64_t base_;
  bool intel_;
  uint64_t first_offset_;
  std::array<uint8_t, kBufferSize> buffer_;  // what CopyUnits() turns, a piece at a time
};

}  // namespace viva
