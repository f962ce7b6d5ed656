// The check made on every rewritten photo before it is placed: reading the new Exif segment back
// and comparing what a reader finds there with what it finds in the photo.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "exif_write/photo_write.h"
#include "platform/stream.h"

namespace viva {

// True when every entry of every IFD reachable in `photo` reads the same in `output`: IFD0, the
// Exif IFD, the Interoperability IFD, IFD1, and the IFDs of the Exif IFD's MakerNote in the reading
// DescribeMakerNote() chooses for the photo, applied to each side's block. Entries are compared by
// place (IFD, then order), tag, type, count and value, each value decoded in its own side's byte
// order. Offsets are not compared themselves but by what they lead to: the Exif and
// Interoperability IFDs by their entries, the thumbnail and strips, the MakerNote's previews and
// out-of-line values by their bytes. The GPS IFD and IFD0's GPS pointer are left out (the rewrite
// changes them). A MakerNote that reads as no IFD is compared by its bytes. The TIFF header lies at
// `ExifBase` in both. Bounded: at most 16 main IFDs of 1024 entries, each IFD read once, values and
// image data read in chunks. `difference`, when given, receives a short description of the first
// difference. Throws what the streams' Read() throws.
bool SameExifEntries(Stream& photo, Stream& output, int32_t ExifBase, std::string* difference);

// The GPS values that the Exif segment whose TIFF header lies at `ExifBase` of `output` holds, as
// a reader decodes them: latitude and longitude from tags 2 and 4 (three RATIONALs, or SRATIONALs
// as some phones write them) with their references 1 and 3 ('N'/'S', 'E'/'W'), the altitude from
// tag 6 (one RATIONAL) with its reference byte 5 (1: below sea level; absent: above, as Exif
// says), the speed from tag 13 (one RATIONAL) in km/h by its reference 12 ('K', 'M' miles, 'N'
// knots; absent: 'K'). A value whose tag is missing, of another type or count, with a zero
// denominator or an unknown reference is left empty; so is everything when there is no GPS IFD.
// Throws what the stream's Read() throws.
ReceivedGps ReadReceivedGps(Stream& output, uint64_t ExifBase);

// For tests only: when set, it is called with the finished output of every rewrite before the
// check, and may change it.
using RewrittenOutputHook = std::function<void(Stream& output)>;
void SetRewrittenOutputHookForTesting(RewrittenOutputHook hook);
const RewrittenOutputHook& RewrittenOutputHookForTesting();

}  // namespace viva
