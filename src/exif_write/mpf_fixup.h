// The multi-picture index (CIPA DC-007 "MPF" APP2 segment) of a rewritten photo: the first image's
// size follows the change in the Exif segment's length, and a Motorola-order index is rewritten in
// Intel order.
#pragma once

#include <cstdint>

#include "platform/stream.h"

namespace viva {

// Runs after the rewrite has copied the rest of the photo behind the new Exif segment.
// `source_tail` is the photo's position of the first byte after its Exif APP1 segment,
// `target_tail` the output's position of the first byte after the rewritten one (TailDisplacement
// is their difference). Finds the first MPF segment in the output between target_tail and the
// output's end, before the first start-of-scan marker, and fixes it in place. Reads the photo and
// the output; writes only bytes of the output's MPF segment. Reports nothing; a malformed index is
// left as it is. The streams' positions are left anywhere.
void FixMultiPictureIndex(Stream& source, Stream& target, uint64_t source_tail, uint64_t target_tail);

}  // namespace viva
