// A photo without an Exif segment (a scan, an export from an editor that drops Exif, dated by its
// XMP or IPTC time) receives one of its own: an APP1 "Exif" segment whose IFD0 holds the GPS IFD
// pointer alone, followed by the GPS IFD. Everything of the photo is kept; the new segment goes in
// behind the SOI and the APP0 segments (JFIF, JFXX) that follow it, where readers look for it, and
// the multi-picture index, if any, is corrected for it. Nothing else is invented: no resolution,
// no colour space, no Exif IFD (a scan's resolution lives in its JFIF segment, and an IFD0 value
// would contradict it).
#pragma once

#include <cstdint>
#include <optional>

#include "exif_write/photo_write.h"
#include "platform/stream.h"

namespace viva {

// Where a new Exif segment goes into the photo: the position behind the SOI and the APP0 segments
// that follow it. Empty when the photo is no JPEG, when its segments cannot be walked to the first
// start-of-scan marker (WalkJpegSegments(): the photo ends, a length below 2, more than
// kMaxJpegSegments segments), or when it has an APP1 segment that begins with "Exif" anywhere
// before that marker: an Exif segment that the shooting-time reader could not use (behind large
// segments, malformed) would be hidden by a second one in front of it, so such a photo is left as
// it is. Reads only; leaves the stream anywhere.
std::optional<uint64_t> FindExifInsertion(Stream& photo);

// Writes the photo to `target` (empty, at position 0) with a new Exif segment at `at` (from
// FindExifInsertion()): the photo's bytes before `at`, the segment, then the rest of the photo,
// after which the multi-picture index is fixed. Returns the output position of the new segment's
// TIFF header (its ExifBase). The request's values must pass GpsFixFitsTags(); throws RangeError
// naming the photo otherwise, before anything is written.
uint64_t InsertExifSegment(Stream& source, Stream& target, const PhotoWrite& request, uint64_t at);

// The read-back of InsertExifSegment(): the output holds the photo's bytes before `at`, at `at` an
// APP1 "Exif" segment in Intel order whose IFD0 holds only the GPS IFD pointer, and behind it the
// photo's segments up to its start of scan with the same markers, lengths and bytes (the
// multi-picture index's segment excepted, whose sizes and offsets follow the insertion). False when
// anything differs or cannot be read.
bool InsertedExifReadsBack(Stream& source, Stream& target, uint64_t at);

}  // namespace viva
