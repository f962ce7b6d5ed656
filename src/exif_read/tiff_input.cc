/*
 * Gives bounded access to a TIFF structure held in memory or in a stream, at offsets counted from
 * the structure's start. Both copying methods clip a request to the known size before touching the
 * source. Stream reads seek first, so calls may come in any order, but each moves the position of
 * the caller's stream.
 */
#include "exif_read/tiff_input.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "platform/errors.h"

namespace viva {

TiffInput::TiffInput(const uint8_t* data, size_t size, bool IntelOrder, std::string name)
    : data_(data), size_(size), intel_(IntelOrder), name_(std::move(name)) {}

TiffInput::TiffInput(Stream& stream, uint64_t base, bool IntelOrder, uint64_t size)
    : stream_(&stream), base_(base), intel_(IntelOrder) {
  const uint64_t end = stream.Size();
  // A base past the stream's end gives size 0 rather than a wrapped difference; base 100 in a
  // 150-byte stream leaves 50, whatever larger size was asked for.
  const uint64_t held = end > base ? end - base : 0;
  size_ = std::min(size, held);
}

size_t TiffInput::Read(uint64_t offset, void* dst, size_t n) const {
  auto* out = static_cast<uint8_t*>(dst);
  // Testing offset first keeps the subtraction from wrapping, and offset + n, which could
  // overflow, is never formed.
  const size_t in_reach =
      offset >= size_ ? 0 : static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
  size_t got = 0;
  if (in_reach > 0) {
    if (data_ != nullptr) {
      std::memcpy(out, data_ + offset, in_reach);
      got = in_reach;
    } else {
      stream_->Seek(base_ + offset);
      got = stream_->Read(out, in_reach);
    }
  }
  // ZeroFilled relies on this: it ignores the count returned and decodes all its bytes.
  if (got < n) std::memset(out + got, 0, n - got);
  return got;
}

void TiffInput::CopyTo(uint64_t offset, uint64_t n, Stream& dst) const {
  const uint64_t in_reach = offset >= size_ ? 0 : std::min(n, size_ - offset);
  if (in_reach > 0) {
    if (data_ != nullptr) {
      dst.Write(data_ + offset, static_cast<size_t>(in_reach));
    } else {
      stream_->Seek(base_ + offset);
      CopyBytes(*stream_, dst, in_reach);
    }
  }
  // Thrown only after the bytes in reach were written, so dst then holds a partial copy.
  if (in_reach < n) {
    throw ReadError(Name() + " ends at byte " + std::to_string(base_ + size_) +
                    ", before the data it should hold");
  }
}

std::optional<uint32_t> TiffInput::Value(uint64_t offset, int size, bool IntelOrder) const {
  uint8_t bytes[4];
  if (!ReadAll(offset, bytes, static_cast<size_t>(size))) return std::nullopt;
  return FromFileOrder(bytes, size, IntelOrder);
}

// Missing bytes count as zero: big-endian 12 34 cut off after two of four bytes gives 0x12340000.
uint32_t TiffInput::ZeroFilled(uint64_t offset, int size, bool IntelOrder) const {
  uint8_t bytes[4];
  Read(offset, bytes, static_cast<size_t>(size));
  return FromFileOrder(bytes, size, IntelOrder);
}

std::optional<IfdEntry> TiffInput::Entry(uint64_t offset) const {
  uint8_t bytes[kIfdEntrySize];
  if (!ReadAll(offset, bytes, sizeof bytes)) return std::nullopt;
  return DecodeIfdEntry(bytes, intel_);
}

// False means big-endian; only an empty result means no mark, so test for a value first.
std::optional<bool> ByteOrderMark(const TiffInput& tiff) {
  uint8_t mark[2];
  if (!tiff.ReadAll(0, mark, sizeof mark)) return std::nullopt;
  if (mark[0] == 'I' && mark[1] == 'I') return true;
  if (mark[0] == 'M' && mark[1] == 'M') return false;
  return std::nullopt;
}

}  // namespace viva
