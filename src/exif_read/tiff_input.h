// The bounded reading of a TIFF structure, through which every reader of TIFF bytes goes: the Exif
// block of a JPEG's APP1 segment or of a HEIC's Exif item, held in memory, or a whole TIFF file (a
// DNG of many megabytes) read through a Stream and never held. Offsets count from the TIFF header,
// which is offset 0 of the input. The bytes are untrusted, so the bounds are checked here and
// nowhere else: a read that reaches past the input's end delivers the bytes that are there and
// zeros for the rest, or says that it could not read the value; never a byte of an earlier read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "exif_read/tiff_format.h"
#include "platform/stream.h"

namespace viva {

class TiffInput {
 public:
  // Over `size` bytes at `data`; the TIFF header is data[0]. The bytes must outlive the input.
  // `name` is what messages call it.
  TiffInput(const uint8_t* data, size_t size, bool IntelOrder, std::string name = "(memory)");
  // Over the bytes of `stream` from position `base` on: TIFF offset x is stream position base + x.
  // At most `size` bytes are in reach (by default, all up to the stream's end as it is now). The
  // stream must outlive the input; reads move its position.
  static constexpr uint64_t kToStreamEnd = UINT64_MAX;
  TiffInput(Stream& stream, uint64_t base, bool IntelOrder, uint64_t size = kToStreamEnd);

  // The byte order of the values read. A header's mark tells it (ByteOrderMark()).
  bool IntelOrder() const { return intel_; }
  void SetIntelOrder(bool IntelOrder) { intel_ = IntelOrder; }

  // The bytes in reach, from TIFF offset 0.
  uint64_t size() const { return size_; }
  // What the bytes are, for messages: the stream's name (a photo's path), or the name given.
  std::string Name() const { return stream_ ? stream_->Name() : name_; }
  // True when the n bytes at `offset` all lie in reach (exact: no sum wraps around).
  bool Holds(uint64_t offset, uint64_t n) const { return offset <= size_ && n <= size_ - offset; }

  // Copies the n bytes at `offset` to dst and returns how many lay in reach; the rest of dst is set
  // to zero. Throws only what the stream's Read() throws (ReadError on an I/O failure).
  size_t Read(uint64_t offset, void* dst, size_t n) const;
  // True when all n bytes were read.
  bool ReadAll(uint64_t offset, void* dst, size_t n) const { return Read(offset, dst, n) == n; }
  // Writes the n bytes at `offset` to dst at its position, as CopyBytes() copies between streams.
  // Throws ReadError naming the input when fewer lie in reach (those that do are written first),
  // and what dst's Write() throws.
  void CopyTo(uint64_t offset, uint64_t n, Stream& dst) const;

  // A 2- or 4-byte value at `offset` in the input's byte order, or in the one given; empty unless
  // every byte lies in reach.
  std::optional<uint32_t> U16(uint64_t offset) const { return Value(offset, 2, intel_); }
  std::optional<uint32_t> U32(uint64_t offset) const { return Value(offset, 4, intel_); }
  std::optional<uint32_t> Value(uint64_t offset, int size, bool IntelOrder) const;
  // The same value from the bytes in reach and zeros for the rest: for a rewrite that carries on
  // over a photo cut short ("a small read past the end gives zero bytes").
  uint32_t ZeroFilled(uint64_t offset, int size) const { return ZeroFilled(offset, size, intel_); }
  uint32_t ZeroFilled(uint64_t offset, int size, bool IntelOrder) const;

  // The 12-byte IFD entry at `offset`, decoded in the input's byte order; empty unless all of it
  // lies in reach.
  std::optional<IfdEntry> Entry(uint64_t offset) const;

 private:
  const uint8_t* data_ = nullptr;
  Stream* stream_ = nullptr;
  uint64_t base_ = 0;
  uint64_t size_ = 0;
  bool intel_ = true;
  std::string name_;
};

// The byte order that a TIFF header's first two bytes name: true for "II", false for "MM", empty
// for anything else (or fewer than two bytes in reach).
std::optional<bool> ByteOrderMark(const TiffInput& tiff);

// What ForEachIfdEntry() read of one IFD.
struct IfdTableRead {
  bool has_count = false;  // the 2-byte entry count lay in reach
  uint32_t count = 0;      // the entries the IFD says it holds
  uint32_t wanted = 0;     // the entries to visit: the count, or the limit when that is lower
  uint32_t visited = 0;    // the entries read whole and handed to the visitor
  bool stopped = false;    // the visitor asked to stop
  // The TIFF offset of the next-IFD link, behind the last entry the count names.
  uint64_t link_offset = 0;
  // Every entry the count names (up to the limit) was read whole and visited.
  bool whole() const { return has_count && !stopped && visited == wanted; }
};

// Reads the IFD at TIFF offset `ifd` and calls visit(entry, entry_offset) for its entries in order,
// each decoded in the input's byte order, entry_offset being the entry's TIFF offset. Stops early
// when visit returns false, after `max_entries` entries (the count then says more), or at the first
// entry that does not lie wholly in reach. Reads the table in a few large reads.
template <typename Visit>
IfdTableRead ForEachIfdEntry(const TiffInput& tiff, uint64_t ifd, Visit&& visit,
                             uint32_t max_entries = UINT32_MAX) {
  IfdTableRead read;
  const std::optional<uint32_t> count = tiff.U16(ifd);
  if (!count) return read;
  read.has_count = true;
  read.count = *count;
  read.link_offset = ifd + kIfdCountSize + uint64_t{kIfdEntrySize} * read.count;
  read.wanted = read.count < max_entries ? read.count : max_entries;
  const uint32_t wanted = read.wanted;
  constexpr uint32_t kEntriesPerRead = 64;
  uint8_t table[kEntriesPerRead * kIfdEntrySize];
  for (uint32_t first = 0; first < wanted; first += kEntriesPerRead) {
    const uint32_t n = wanted - first < kEntriesPerRead ? wanted - first : kEntriesPerRead;
    const uint64_t at = ifd + kIfdCountSize + uint64_t{kIfdEntrySize} * first;
    const size_t got = tiff.Read(at, table, size_t{kIfdEntrySize} * n);
    for (uint32_t e = 0; e < n; ++e) {
      if (got < size_t{kIfdEntrySize} * (e + 1)) return read;
      const IfdEntry entry = DecodeIfdEntry(table + size_t{kIfdEntrySize} * e, tiff.IntelOrder());
      ++read.visited;
      if (!visit(entry, at + uint64_t{kIfdEntrySize} * e)) {
        read.stopped = true;
        return read;
      }
    }
  }
  return read;
}

}  // namespace viva
