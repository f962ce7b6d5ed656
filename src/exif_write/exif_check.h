// The check made on every rewritten photo before it is placed: reading the new Exif segment back
// and comparing what a reader finds there with what it finds in the photo.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "exif_read/tiff_input.h"
#include "exif_write/photo_write.h"
#include "exif_write/segment_edits.h"
#include "exif_write/tiff_rewrite.h"
#include "platform/stream.h"

namespace viva {

// The guard: whether the new TIFF structure in `after` (up to `after_end`) keeps everything of the
// old one in `before` (up to `before_end`) that the rewrite in `form` does not knowingly replace.
// Both inputs start at their TIFF header and may reach further, into the data behind the
// structure, which moved by `moved` bytes in the new file (a JPEG's rest, behind a segment that
// grew). JPEG-independent: a HEIC's Exif item and a DNG are checked with it too.
//  - By value: every entry of every IFD a reader reaches reads the same, each decoded in its own
//    side's byte order: IFD0 and every IFD a link names, the Exif and Interoperability IFDs of
//    pointers that are one LONG or IFD value (as readers follow them), the IFDs of SubIFDs and
//    IFD-typed entries, and the IFDs of the Exif IFD's MakerNote in the reading DescribeMakerNote()
//    chooses for the photo, applied to each side's block. Entries are compared by place (IFD, then
//    order), tag, type, count and value. Offsets are not compared themselves but by what they lead
//    to: IFDs by their entries, the thumbnail and strips, the MakerNote's previews and out-of-line
//    values by their bytes. IFD0's GPS pointer is left out (the rewrite points it anew), and the
//    GPS IFD is held to `gps` (GpsEntryChanges, tiff_rewrite.h): every old entry that it neither
//    replaces nor removes reads the same, in the same order; a replaced one is there by its tag;
//    a removed one is gone; nothing else but the written tags and GPSVersionID that the photo
//    lacked is added. A MakerNote that reads as no IFD is compared by its bytes.
//  - By place: every byte of the old structure that the walk above did not compare stands at the
//    same offset with the same content, so that data viva does not understand (a maker's private
//    IFD, a value that a MakerNote names outside its count) is proved kept too. The append form
//    keeps the whole old structure: only the header's IFD0 offset (which must lead behind the old
//    structure) and the old GPS IFD's bytes (which must be zero) differ. The rebuild replaces what
//    was compared by value (and a MakerNote that it moved, whose bytes no entry rewrites must be
//    the photo's); every other non-zero byte must stand where it stood (a MakerNote kept in place,
//    the bytes in front of IFD0, bytes no IFD names), and no run of old GPS values may.
//  - Preview start fields in a MakerNote that name data behind the structure hold their old value
//    plus `moved`.
// Bounded: at most 64 main IFDs of 1024 entries, each read once, values and image data in chunks.
// `difference`, when given, receives a short description of the first difference. Throws what the
// inputs' reads throw.
// `known`, when given, is the photo's MakerNote as the caller described it already. `also_moved`,
// when given, says how much further than `moved` the data a preview start field names has moved,
// by the field's old value (segments edited in front of that data).
bool SameTiff(const TiffInput& before, uint64_t before_end, const TiffInput& after,
              uint64_t after_end, TiffForm form, const GpsEntryChanges& gps, int64_t moved,
              std::string* difference, const DescribedMakerNote* known = nullptr,
              const std::function<int64_t(uint32_t)>& also_moved = {});

// The guard for a rewritten JPEG: SameTiff() over the two Exif segments, whose TIFF headers lie at
// `ExifBase` in both files, and everything else of the file: the bytes in front of the segment,
// the segment's "Exif" head, the segments behind it up to the start of scan (markers, lengths and
// bytes; a multi-picture index by its values, its sizes and offsets following the segment's new
// length), and every byte from the start of scan to the end. Throws what the streams' Read()
// throws.
// With `edits` (applied behind the Exif segment while the rest was copied), the segments behind it
// are judged by HeaderSegmentsReadBack() (segment_edits.h): every one that no edit changed stands
// byte for byte where the edits put it (a multi-picture index by its head), every edit's bytes
// where it goes; from the start of scan to the end every byte is the photo's; and a preview
// start field follows the edits in front of its data too.
bool SameJpegExceptGps(Stream& photo, Stream& output, int32_t ExifBase, TiffForm form,
                       const GpsEntryChanges& gps, std::string* difference,
                       const SegmentEdits* edits = nullptr);

// The guard for a photo whose Exif segment was copied as it stands while segments behind it were
// edited (place names alone): the photo's bytes up to `rest` (the end of its Exif segment, if it
// has one at `ExifBase`; 0 for none) byte for byte, no MakerNote preview behind that segment
// moved by the edits (its start field stays as it is), and behind `rest` what SameJpegExceptGps()
// asks with edits.
bool SameJpegExceptEdits(Stream& photo, Stream& output, int32_t ExifBase, uint64_t rest,
                         const SegmentEdits& edits, std::string* difference);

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
