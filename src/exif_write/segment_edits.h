// Changes to a JPEG photo's segments other than its Exif segment, made while the writer copies the
// rest of the photo: whole segments replaced by other bytes, or new segments put in. Everything
// else is copied byte for byte; what points across the changed bytes (the multi-picture index, a
// MakerNote's previews behind the Exif segment) follows through Shift().
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/stream.h"

namespace viva {

// One change: the `length` photo bytes at `at` (whole segments, from a marker's 0xFF; 0 for an
// insertion in front of the segment at `at`) stand as `bytes` (whole segments) in the output.
struct SegmentEdit {
  uint64_t at = 0;
  uint64_t length = 0;
  std::string bytes;
};

class SegmentEdits {
 public:
  // REQUIRES: the edit lies behind every edit added before it or at the same position as the last
  // one (an insertion there goes behind what was added at that position), and does not overlap one.
  void Add(SegmentEdit edit);
  bool empty() const { return edits_.empty(); }
  const std::vector<SegmentEdit>& edits() const { return edits_; }

  // Copies the photo from `from` to its end to the output's position, with the edits applied.
  // REQUIRES: every edit lies at or behind `from`. Throws what CopyBytes() throws.
  void CopyApplying(Stream& source, Stream& target, uint64_t from) const;

  // How far the photo's byte at `position` moves by the edits in front of it (and by insertions at
  // it): the sum of their growth. For a position that an edit replaces the result means nothing.
  int64_t Shift(uint64_t position) const;

  // The photo position of output position `output`, where the copy began at photo position `from`
  // and output position `to`: empty when the output byte is one of an edit's.
  std::optional<uint64_t> PhotoPosition(uint64_t output, uint64_t from, uint64_t to) const;

 private:
  std::vector<SegmentEdit> edits_;
};

// How the photo's header lies in the output: the photo's bytes in front of `span_begin` as they
// were, the photo's [span_begin, span_end) rewritten as the output's [span_begin, output_span_end)
// (the Exif segment, or a new one, which other checks judge), and behind it the photo's bytes
// copied with `edits` applied.
struct HeaderLayout {
  uint64_t span_begin = 2;
  uint64_t span_end = 2;
  uint64_t output_span_end = 2;
  const SegmentEdits* edits = nullptr;
};

// The read-back of a copy: the SOI and every header segment of the photo outside the span and the
// edits stands in the output, byte for byte, where the layout puts it (an MPF segment, which the
// multi-picture fix-up corrects, with its marker and length), every edit's bytes stand where it
// puts them, the output's header walks from its SOI to a start of scan at the place of the photo's,
// and from there the output is as long as the photo. False when anything differs or cannot be read.
bool HeaderSegmentsReadBack(Stream& source, Stream& target, const HeaderLayout& layout);

}  // namespace viva
