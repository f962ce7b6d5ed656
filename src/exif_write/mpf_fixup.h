// The multi-picture index (CIPA DC-007 "MPF" APP2 segment) of a rewritten photo: the first image's
// size follows the change in the Exif segment's length, and a Motorola-order index is rewritten in
// Intel order.
#pragma once

#include <cstdint>

#include "exif_write/segment_edits.h"
#include "platform/stream.h"

namespace viva {

// The MP Index IFD's list of images (tag B002): one record of 16 bytes per image, the attribute,
// the image's size, its data offset from the MP header and two dependent entry numbers.
inline constexpr uint16_t kMpEntryTag = 0xB002;
inline constexpr uint32_t kMpEntryRecordSize = 16;

// Runs after the rewrite has copied the rest of the photo behind the new Exif segment.
// `source_tail` is the photo's position of the first byte after its Exif APP1 segment,
// `target_tail` the output's position of the first byte after the rewritten one. Finds the first
// MPF segment in the output, before the first start-of-scan marker, and fixes it in place. It normally stands behind the Exif segment, and moves with the
// images it names. One in front of the Exif segment (the segments from the SOI up to it are
// walked first) keeps its place while the images behind move: there the other images' data
// offsets, which count from the MP header, change by as much as the first image's size. Reads the photo and
// the output; writes only bytes of the output's MPF segment. Reports nothing; a malformed index is
// left as it is. The streams' positions are left anywhere.
// With `edits` (applied to the photo behind the Exif segment while it was copied), positions behind
// it moved by target_tail - source_tail and by the growth of the edits in front of them: the first image's
// size follows all of it, and the other images' data offsets follow what lies between the MP
// header and them.
void FixMultiPictureIndex(Stream& source, Stream& target, uint64_t source_tail, uint64_t target_tail,
                          const SegmentEdits* edits = nullptr);

}  // namespace viva
