#include "exif_write/mpf_fixup.h"

#include <algorithm>
#include <optional>
#include <functional>
#include <utility>
#include <vector>

#include "exif_read/jpeg_marker.h"
#include "exif_read/tiff_format.h"
#include "platform/byte_order.h"

namespace viva {

namespace {

constexpr uint64_t kMpHeaderSize = 8;           // byte-order mark, 42, offset of the first IFD

using Bytes = std::vector<uint8_t>;

// How the images move in the output: the first image's growth (modulo 2^32), and the new data
// offset, from the MP header, of an image other than the first.
struct ImageMoves {
  int64_t first_image_growth = 0;
  std::function<uint32_t(uint32_t)> data_offset;
};

// True when `length` bytes from `offset` lie within the first `size` bytes. Offsets and lengths come
// from the file, so the test is written so that it cannot overflow.
bool Fits(uint64_t offset, uint64_t length, uint64_t size) {
  return offset <= size && length <= size - offset;
}

// Bytes per value of a field type inside the MP index. Unlisted types count 1 byte, so that their
// data is left as copied.
uint64_t MpTypeSize(uint16_t type) {
  switch (type) {
    case 3: case 8: return 2;            // SHORT, SSHORT
    case 4: case 9: case 11: return 4;   // LONG, SLONG, FLOAT
    case 5: case 10: return 8;           // RATIONAL, SRATIONAL
    default: return 1;
  }
}

// Reads up to n bytes at `position`; the result holds only the bytes the stream delivered.
Bytes ReadAt(Stream& stream, uint64_t position, uint64_t n) {
  Bytes bytes(n);
  stream.Seek(position);
  bytes.resize(stream.Read(bytes.data(), bytes.size()));
  return bytes;
}

// The MP index of one MPF segment, from the MP header to the segment's end (or to the end of the
// data, when the segment's length claims more than either file holds). Offsets x count from the MP
// header. Values are read from the photo's copy and written into the output's, so a value that two
// entries share is converted once from its original bytes, never swapped back by the second entry.
class MpIndex {
 public:
  MpIndex(Bytes photo, Bytes output) : photo_(std::move(photo)), output_(std::move(output)) {
    size_ = std::min(photo_.size(), output_.size());
  }

  uint64_t size() const { return size_; }
  const Bytes& output() const { return output_; }

  // REQUIRES for all: Fits(x, width, size()).
  uint16_t PhotoU16(uint64_t x) const { return BigEndian16(&photo_[x]); }
  uint32_t PhotoU32(uint64_t x) const { return BigEndian32(&photo_[x]); }
  void Swap16(uint64_t x) { PutLittleEndian16(&output_[x], PhotoU16(x)); }
  void Convert32(uint64_t x) { PutLittleEndian32(&output_[x], PhotoU32(x)); }
  void Put32(uint64_t x, uint32_t v) { PutLittleEndian32(&output_[x], v); }
  void PutBytes(uint64_t x, const uint8_t* bytes, uint64_t n) {
    std::copy(bytes, bytes + n, output_.begin() + static_cast<ptrdiff_t>(x));
  }

  // The Intel fix reads the output's own bytes.
  uint16_t OutputU16Intel(uint64_t x) const { return LittleEndian16(&output_[x]); }
  uint32_t OutputU32Intel(uint64_t x) const { return LittleEndian32(&output_[x]); }

 private:
  Bytes photo_;
  Bytes output_;
  uint64_t size_;
};

// The first record of an MP Entry list gives the size of the first image, SOI to EOI, which
// includes the Exif segment: it follows the change of that segment's length and of the segments
// edited behind it (modulo 2^32).
uint32_t FixedFirstImageSize(uint32_t size, const ImageMoves& moves) {
  return size + static_cast<uint32_t>(moves.first_image_growth);
}

// Converts `count` values of `width` bytes at x, when they lie wholly inside the index; a value
// reaching outside it is left as copied.
void ConvertValues(MpIndex& index, uint64_t x, uint64_t count, uint64_t width) {
  if (!Fits(x, count * width, index.size())) return;
  for (uint64_t i = 0; i < count; ++i) {
    if (width == 2) {
      index.Swap16(x + 2 * i);
    } else {
      index.Convert32(x + 4 * i);
    }
  }
}

// The data offset of an image other than the first, counted from the MP header. An index behind
// the Exif segment moves with the images: the offset stays, unless edited segments lie between the
// two. An index in front of it stays where it is while the images move. Offset 0 names the first
// image (or no data) and stays. Modulo 2^32, like the size.
uint32_t FixedDataOffset(uint32_t offset, const ImageMoves& moves) {
  if (offset == 0) return offset;
  return moves.data_offset(offset);
}

void ConvertMpEntryRecords(MpIndex& index, uint64_t x, uint32_t count, const ImageMoves& moves) {
  const uint64_t records = count / kMpEntryRecordSize;
  if (!Fits(x, records * kMpEntryRecordSize, index.size())) return;
  for (uint64_t r = 0; r < records; ++r) {
    const uint64_t record = x + r * kMpEntryRecordSize;
    index.Convert32(record);  // individual image attribute
    uint32_t size = index.PhotoU32(record + 4);
    if (r == 0) size = FixedFirstImageSize(size, moves);
    index.Put32(record + 4, size);
    uint32_t offset = index.PhotoU32(record + 8);  // individual image data offset
    if (r > 0) offset = FixedDataOffset(offset, moves);
    index.Put32(record + 8, offset);
    index.Swap16(record + 12);    // dependent image 1 entry number
    index.Swap16(record + 14);    // dependent image 2 entry number
  }
}

// One 12-byte IFD entry at x, wholly inside the index.
void ConvertEntry(MpIndex& index, uint64_t x, const ImageMoves& moves) {
  const uint16_t tag = index.PhotoU16(x);
  const uint16_t type = index.PhotoU16(x + 2);
  const uint32_t count = index.PhotoU32(x + 4);
  index.Swap16(x);
  index.Swap16(x + 2);
  index.Convert32(x + 4);

  const uint64_t value_size = count * MpTypeSize(type);
  const uint64_t value_field = x + 8;
  if (value_size <= 4) {
    if (type == 3 || type == 8) {
      index.Swap16(value_field);
      if (value_size == 4) index.Swap16(value_field + 2);
    } else if ((type == 4 || type == 9 || type == 11) && value_size == 4) {
      index.Convert32(value_field);
    }
    return;  // bytes, texts and undefined data keep their order
  }

  const uint32_t offset = index.PhotoU32(value_field);
  index.Convert32(value_field);
  switch (type) {
    case 3: case 8: ConvertValues(index, offset, count, 2); break;
    case 4: case 9: case 11: ConvertValues(index, offset, count, 4); break;
    case 5: case 10: ConvertValues(index, offset, 2 * static_cast<uint64_t>(count), 4); break;
    default: break;
  }
  if (tag == kMpEntryTag) ConvertMpEntryRecords(index, offset, count, moves);
}

// Rewrites a Motorola-order MP index in Intel order: the header, then every IFD of the chain that
// starts at the header's first-IFD offset, with its entries and their values. The chain ends at a
// next-IFD offset of 0, at an IFD that does not lie wholly inside the index, and at an IFD that
// overlaps the header or an IFD already converted (a chain that comes back on itself).
void ConvertMpfToIntel(MpIndex& index, const ImageMoves& moves) {
  if (index.size() < kMpHeaderSize) return;
  static constexpr uint8_t kIntelHeader[4] = {0x49, 0x49, 0x2A, 0x00};
  index.PutBytes(0, kIntelHeader, sizeof kIntelHeader);
  uint64_t ifd = index.PhotoU32(4);
  index.Convert32(4);

  // Byte ranges [begin, end) already converted as header or IFD tables. Tables never overlap, so
  // the chain visits at most size/6 IFDs and size/12 entries in all.
  std::vector<std::pair<uint64_t, uint64_t>> converted = {{0, kMpHeaderSize}};
  while (true) {
    if (!Fits(ifd, 2, index.size())) return;
    const uint16_t entries = index.PhotoU16(ifd);
    const uint64_t next_link = ifd + 2 + entries * kIfdEntrySize;
    const uint64_t end = next_link + 4;
    if (end > index.size()) return;
    for (const auto& [begin, finish] : converted) {
      if (ifd < finish && begin < end) return;
    }
    converted.push_back({ifd, end});

    index.Swap16(ifd);
    for (uint64_t i = 0; i < entries; ++i) {
      ConvertEntry(index, ifd + 2 + i * kIfdEntrySize, moves);
    }
    const uint32_t next = index.PhotoU32(next_link);
    if (next == 0) return;  // the output keeps the zero bytes it copied
    index.Convert32(next_link);
    ifd = next;
  }
}

// Corrects the first image's size in an Intel-order index: the first entry of the first IFD with
// the MP Entry tag names the record list, whose first record's size follows the Exif segment; in
// an index in front of the Exif segment, the other records' data offsets follow it too.
void FixIntelIndex(MpIndex& index, const ImageMoves& moves) {
  if (index.size() < kMpHeaderSize) return;
  const uint64_t ifd = index.OutputU32Intel(4);
  if (!Fits(ifd, 2, index.size())) return;
  const uint16_t entries = index.OutputU16Intel(ifd);
  for (uint64_t i = 0; i < entries; ++i) {
    const uint64_t entry = ifd + 2 + i * kIfdEntrySize;
    if (!Fits(entry, kIfdEntrySize, index.size())) return;
    if (index.OutputU16Intel(entry) != kMpEntryTag) continue;
    const uint64_t records = index.OutputU32Intel(entry + 8);
    const uint64_t first_size = records + 4;
    if (!Fits(first_size, 4, index.size())) return;
    index.Put32(first_size, FixedFirstImageSize(index.OutputU32Intel(first_size), moves));
    const uint64_t count = index.OutputU32Intel(entry + 4) / kMpEntryRecordSize;
    for (uint64_t r = 1; r < count; ++r) {
      const uint64_t offset = records + r * kMpEntryRecordSize + 8;
      if (!Fits(offset, 4, index.size())) return;
      index.Put32(offset, FixedDataOffset(index.OutputU32Intel(offset), moves));
    }
    return;
  }
}

// Fixes the MPF segment whose length field stands at output position `length_field`. MpHeaderPosition
// is the output position right behind its four identifier bytes, `photo_header_position` the
// position of the same header in the photo. Writes back only the bytes that changed.
void FixMpfSegment(Stream& source, Stream& target, uint64_t length_field, uint16_t length,
                   uint64_t MpHeaderPosition, uint64_t photo_header_position, const ImageMoves& moves) {
  const uint64_t segment_end = std::min<uint64_t>(length_field + length, target.Size());
  if (segment_end <= MpHeaderPosition) return;
  const uint64_t index_size = segment_end - MpHeaderPosition;

  Bytes output = ReadAt(target, MpHeaderPosition, index_size);
  Bytes original = output;
  const bool motorola = output.size() >= 2 && output[0] == 0x4D && output[1] == 0x4D;
  Bytes photo = motorola ? ReadAt(source, photo_header_position, index_size) : output;
  MpIndex index(std::move(photo), std::move(output));
  if (motorola) {
    ConvertMpfToIntel(index, moves);
  } else {
    FixIntelIndex(index, moves);
  }

  const Bytes& fixed = index.output();
  const uint64_t n = index.size();
  uint64_t first = 0;
  while (first < n && fixed[first] == original[first]) ++first;
  if (first == n) return;
  uint64_t last = n;
  while (fixed[last - 1] == original[last - 1]) --last;
  target.Seek(MpHeaderPosition + first);
  target.Write(&fixed[first], last - first);
}

}  // namespace

// The segments from the SOI up to the Exif segment, which ends at `target_tail`: the output holds
// the photo's own bytes there. Returns true when an MPF segment stands among them; it is then fixed.
bool FixIndexInFront(Stream& source, Stream& target, uint64_t target_tail,
                     const std::function<ImageMoves(uint64_t photo_header, uint64_t output_header)>& moves) {
  uint64_t position = 2;
  while (position < target_tail) {
    uint8_t head[4];
    target.Seek(position);
    if (target.Read(head, 2) < 2) return false;
    if (head[0] != 0xFF || !SkipFillBytes(target, head[1], target.Position() + kMaxFillBytes - 1)) return false;
    const uint64_t length_field = target.Position();
    if (target.Read(head + 2, 2) < 2) return false;
    const uint16_t length = BigEndian16(head + 2);
    if (head[1] == 0xDA || length < 2 || length_field + length > target_tail) return false;
    if (head[1] == 0xE2 && length >= 6) {
      uint8_t identifier[4];
      if (target.Read(identifier, sizeof identifier) < sizeof identifier) return false;
      if (identifier[0] == 'M' && identifier[1] == 'P' && identifier[2] == 'F') {
        const uint64_t MpHeaderPosition = length_field + 6;
        FixMpfSegment(source, target, length_field, length, MpHeaderPosition, MpHeaderPosition,
                      moves(MpHeaderPosition, MpHeaderPosition));
        return true;
      }
    }
    position = length_field + length;
  }
  return false;
}

void FixMultiPictureIndex(Stream& source, Stream& target, uint64_t source_tail, uint64_t target_tail,
                          const SegmentEdits* edits) {
  static const SegmentEdits kNone;
  const SegmentEdits& edited = edits != nullptr ? *edits : kNone;
  // Every photo byte at position p behind the Exif segment stands at output_of(p).
  const auto output_of = [&](uint64_t p) {
    return static_cast<int64_t>(target_tail) + static_cast<int64_t>(p - source_tail) + edited.Shift(p);
  };
  const int64_t growth = output_of(source.Size()) - static_cast<int64_t>(source.Size());
  // The images behind the header move with the photo's bytes there; an offset that leads in front
  // of the Exif segment's end (no image) moves as the first image grew.
  const auto moves = [&](uint64_t photo_header, uint64_t output_header) {
    ImageMoves image_moves;
    image_moves.first_image_growth = growth;
    image_moves.data_offset = [&output_of, growth, photo_header, output_header, source_tail](uint32_t offset) {
      const uint64_t image = photo_header + offset;
      const int64_t moved = image >= source_tail ? output_of(image) - static_cast<int64_t>(output_header)
                                                 : static_cast<int64_t>(offset) + growth;
      return static_cast<uint32_t>(moved);
    };
    return image_moves;
  };
  const uint64_t scan_end = target.Size();
  if (FixIndexInFront(source, target, target_tail, moves)) return;

  uint64_t position = target_tail;
  while (true) {
    uint8_t head[4];
    target.Seek(position);
    if (target.Read(head, 2) < 2) return;
    if (head[0] == 0xFF && !SkipFillBytes(target, head[1], target.Position() + kMaxFillBytes - 1)) return;
    const uint64_t length_field = target.Position();
    if (target.Read(head + 2, 2) < 2) return;
    const uint16_t length = BigEndian16(head + 2);
    if (head[0] == 0xFF && head[1] == 0xDA) return;  // start of scan: the image data follows
    if (head[0] == 0xFF && head[1] == 0xE2) {
      uint8_t identifier[4];
      if (target.Read(identifier, sizeof identifier) < sizeof identifier) return;
      if (identifier[0] == 'M' && identifier[1] == 'P' && identifier[2] == 'F') {
        // Only the first MPF segment belongs to the first image; later ones are left as copied.
        const uint64_t MpHeaderPosition = length_field + 6;
        const std::optional<uint64_t> photo_header = edited.PhotoPosition(MpHeaderPosition, source_tail, target_tail);
        if (!photo_header) return;  // no segment of the photo's own
        FixMpfSegment(source, target, length_field, length, MpHeaderPosition, *photo_header,
                      moves(*photo_header, MpHeaderPosition));
        return;
      }
    }
    // A length below 2 would lead back into this segment's own head.
    if (length < 2) return;
    position = length_field + length;
    if (position >= scan_end) return;
  }
}

}  // namespace viva
