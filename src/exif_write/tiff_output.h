// The output of one rewrite as TIFF data: what the rewrite and the GPS entry writer put into it.
//
// Everything is written in Intel (little-endian) byte order, whatever the photo's order; offsets
// count from the TIFF header, which lies at byte `base` of the output stream. Values that do not
// fit in an entry, and IFDs, are appended at the output's end (EndOffset()) on a word boundary,
// as TIFF requires of them: PadToEven() puts a zero byte in front where the end lies at an odd
// offset.
#pragma once

#include <array>
#include <cstdint>

#include "platform/stream.h"

namespace viva {

class TiffOutput {
 public:
  // `stream` must outlive the output. REQUIRES: it holds at least `base` bytes by the time an
  // offset is asked for.
  TiffOutput(Stream& stream, uint64_t base) : stream_(stream), base_(base) {}
  TiffOutput(const TiffOutput&) = delete;
  TiffOutput& operator=(const TiffOutput&) = delete;

  Stream& stream() { return stream_; }
  uint64_t base() const { return base_; }

  // A 2- or 4-byte value at the stream's position.
  void U16(uint16_t value);
  void U32(uint32_t value);
  // A 4-byte value at `at`; the stream then stands behind it.
  void PatchU32(uint64_t at, uint32_t value);
  // n zero bytes at the stream's position.
  void Zeros(uint64_t n);
  // A whole 12-byte IFD entry at the stream's position: tag, type, count and the 4 bytes of its
  // value field as given.
  void Entry(uint16_t tag, uint16_t type, uint32_t count, const uint8_t value_field[4]);

  // The TIFF offset that bytes appended at the end will have.
  uint32_t EndOffset() const { return static_cast<uint32_t>(stream_.Size() - base_); }
  // Appends a zero byte when EndOffset() is odd, so that the value or IFD appended next starts at
  // an even offset. Keeps the stream's position.
  void PadToEven();
  void SeekEnd() { stream_.Seek(stream_.Size()); }

  // Copies `count` values of `type` from `source`'s position to the stream's position, turned to
  // Intel order when `source_intel` is false: bytes are copied as they are (the source must hold
  // them all), 2-, 4- and 8-byte units turned, and a unit the source ends inside of is zero. An
  // unknown type copies nothing.
  void CopyValues(Stream& source, bool source_intel, uint16_t type, uint32_t count);
  // The bytes that CopyValues() writes for `count` values of `type`.
  static uint64_t CopiedBytes(uint16_t type, uint32_t count);

 private:
  void CopyUnits(Stream& source, bool source_intel, uint64_t total, int unit);

  static constexpr size_t kBufferSize = 4096;  // a multiple of every value size

  Stream& stream_;
  uint64_t base_;
  std::array<uint8_t, kBufferSize> buffer_;  // what CopyUnits() turns, a piece at a time
};

}  // namespace viva
