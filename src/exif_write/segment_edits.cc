/*
 * Applies a sorted list of byte-range replacements while a JPEG is copied, translates positions
 * between photo and output, and checks the finished copy. Copying and both translations walk the
 * same list front to back, alternating untouched runs with replacement bytes, so they agree only
 * while the list stays sorted and free of overlaps. The read-back reopens nothing: it seeks in
 * both streams and leaves their positions changed.
 */
#include "exif_write/segment_edits.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "exif_read/jpeg_marker.h"

namespace viva {

namespace {

constexpr uint8_t kApp2 = 0xE2;

// Whether the n bytes at `a` in one stream equal those at `b` in the other.
bool SameBytes(Stream& one, uint64_t a, Stream& other, uint64_t b, uint64_t n) {
  uint8_t x[4096];
  uint8_t y[4096];
  while (n > 0) {
    // Compared in pieces of at most 4096 bytes; a short read on either side counts as a
    // difference.
    const size_t part = static_cast<size_t>(std::min<uint64_t>(n, sizeof x));
    one.Seek(a);
    if (one.Read(x, part) != part) return false;
    other.Seek(b);
    if (other.Read(y, part) != part) return false;
    if (std::memcmp(x, y, part) != 0) return false;
    a += part;
    b += part;
    n -= part;
  }
  return true;
}

bool HoldsBytes(Stream& stream, uint64_t at, const std::string& bytes) {
  std::string read(bytes.size(), '\0');
  stream.Seek(at);
  return stream.Read(read.data(), read.size()) == read.size() && read == bytes;
}

bool IsMpfSegment(Stream& photo, const JpegSegment& segment) {
  // The segment length counts its own two bytes, so 6 is the least that leaves room for the four
  // identifier bytes.
  if (segment.code != kApp2 || segment.length < 6) return false;
  char identifier[4];
  photo.Seek(segment.marker_at + 4);
  return photo.Read(identifier, 4) == 4 && std::memcmp(identifier, "MPF\0", 4) == 0;
}

}  // namespace

void SegmentEdits::Add(SegmentEdit edit) {
  if (!edits_.empty()) {
    const SegmentEdit& last = edits_.back();
    // After an edit of 40 bytes at 100, the next may start at 140 but not at 139. An insertion has
    // length 0, so another edit may follow at the same position.
    const bool behind = edit.at >= last.at + last.length;
    if (!behind) throw std::logic_error("segment edits out of order");
  }
  edits_.push_back(std::move(edit));
}

void SegmentEdits::CopyApplying(Stream& source, Stream& target, uint64_t from) const {
  uint64_t at = from;
  for (const SegmentEdit& edit : edits_) {
    if (edit.at > at) {
      source.Seek(at);
      CopyBytes(source, target, edit.at - at);
    }
    target.Write(edit.bytes.data(), edit.bytes.size());
    // Skips the replaced photo bytes; for an insertion this stays at the same place, and the
    // segment there is copied next.
    at = edit.at + edit.length;
  }
  const uint64_t size = source.Size();
  if (size > at) {
    source.Seek(at);
    CopyBytes(source, target, size - at);
  }
}

int64_t SegmentEdits::Shift(uint64_t position) const {
  int64_t shift = 0;
  for (const SegmentEdit& edit : edits_) {
    // An insertion at the position itself counts, since its end equals the position. With 100
    // bytes inserted at 500 and 40 bytes at 700 replaced by 30, position 500 moves by 100 and
    // position 740 by 90.
    if (edit.at + edit.length > position) break;
    shift += static_cast<int64_t>(edit.bytes.size()) - static_cast<int64_t>(edit.length);
  }
  return shift;
}

std::optional<uint64_t> SegmentEdits::PhotoPosition(uint64_t output, uint64_t from,
                                                    uint64_t to) const {
  if (output < to) return std::nullopt;
  uint64_t copied_from = from;
  uint64_t out = to;
  // With `from` 20, `to` 50 and 10 bytes at 100 replaced by 15, output 129 is photo byte 99,
  // outputs 130 to 144 belong to the edit, and output 145 is photo byte 110.
  for (const SegmentEdit& edit : edits_) {
    const uint64_t copied = edit.at - copied_from;
    if (output < out + copied) return copied_from + (output - out);
    out += copied;
    if (output < out + edit.bytes.size()) return std::nullopt;
    out += edit.bytes.size();
    copied_from = edit.at + edit.length;
  }
  return copied_from + (output - out);
}

bool HeaderSegmentsReadBack(Stream& source, Stream& target, const HeaderLayout& layout) {
  static const SegmentEdits kNone;
  const SegmentEdits& edits = layout.edits != nullptr ? *layout.edits : kNone;
  std::vector<JpegSegment> segments;
  uint64_t photo_sos = 0;
  if (!WalkJpegSegments(
          source, 2,
          [&segments](const JpegSegment& segment) {
            segments.push_back(segment);
            return true;
          },
          &photo_sos)) {
    return false;
  }
  const auto output_of = [&](uint64_t position) {
    if (position < layout.span_begin) return position;
    return static_cast<uint64_t>(
        static_cast<int64_t>(layout.output_span_end + (position - layout.span_end)) +
        edits.Shift(position));
  };
  // An insertion covers no photo byte, so the segment behind it is still compared.
  const auto edited = [&](uint64_t position) {
    if (position >= layout.span_begin && position < layout.span_end) return true;
    for (const SegmentEdit& edit : edits.edits()) {
      if (position >= edit.at && position < edit.at + edit.length) return true;
    }
    return false;
  };
  if (!SameBytes(source, 0, target, 0, 2)) return false;  // the SOI
  for (const JpegSegment& segment : segments) {
    if (edited(segment.marker_at)) continue;
    const uint64_t at = output_of(segment.marker_at);
    // The multi-picture fix-up corrects the index's values; its head stays.
    const uint64_t compared = IsMpfSegment(source, segment) ? 8 : 2 + uint64_t{segment.length};
    if (!SameBytes(source, segment.marker_at, target, at, compared)) return false;
  }
  uint64_t copied_from = layout.span_end;
  uint64_t out = layout.output_span_end;
  for (const SegmentEdit& edit : edits.edits()) {
    // An edit that starts before the span's end would make the unsigned subtraction below wrap
    // around.
    if (edit.at < copied_from) return false;
    out += edit.at - copied_from;
    if (!HoldsBytes(target, out, edit.bytes)) return false;
    out += edit.bytes.size();
    copied_from = edit.at + edit.length;
  }
  uint64_t output_sos = 0;
  if (!WalkJpegSegments(
          target, 2, [](const JpegSegment&) { return true; }, &output_sos))
    return false;
  // Behind the start of scan only the number of bytes is compared, not their content.
  return output_sos == output_of(photo_sos) &&
         target.Size() - output_sos == source.Size() - photo_sos;
}

}  // namespace viva
