// The rewrite of a JPEG photo's Exif segment on two streams: the photo (read only) and the output.
//
// The TIFF structure inside the segment is written by RewriteTiff() (tiff_rewrite.h), in either
// form: rebuilt in Intel order, or kept byte for byte with a new IFD0 and GPS IFD behind it. This
// wraps it for JPEG: the output keeps everything in front of the TIFF header unchanged, so the
// TIFF header lies at ExifBase in both; the APP1 length follows the new structure; everything after
// the photo's Exif segment is copied unchanged, after which MakerNote previews behind the segment
// are followed and the multi-picture index is fixed.
//
// The Exif segment (at most 64 KiB) is held in memory; the image data is streamed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "exif_write/photo_write.h"
#include "exif_write/segment_edits.h"
#include "exif_write/tiff_rewrite.h"
#include "platform/stream.h"

namespace viva {

// Reads the photo's Exif segment head just in front of request.ExifBase (the APP1 marker, its
// length, "Exif" and two bytes unchecked) and then PreScanTiff() over the TIFF structure, which ends
// where the segment's length says. Returns nothing (the photo is to be left alone) when the photo
// cannot be read as an Exif photo at ExifBase: no such head, an IFD0 offset below 8, or a header,
// IFD entry count or entry that the photo ends inside of, or a read error. Reads only; leaves the
// stream anywhere.
std::optional<ExifPreScan> PreScanPhoto(Stream& source, const PhotoWrite& request);

// How the rewritten segment came out, and what everything behind it moved by.
struct ExifSegmentTail {
  uint64_t source_tail = 0;      // photo position of the first byte after its Exif APP1 segment
  uint64_t target_tail = 0;      // output position of the first byte after the rewritten segment
  TiffForm form = TiffForm::kRebuild;
  std::string why;               // TiffRewrite::why
  std::vector<std::string> warnings;  // for the user (MakerNoteFormatUnknownMessage())
};

// Writes the whole rewritten photo into `target`, which must be empty and readable (the multi-
// picture fix-up reads it back). `scan` is PreScanPhoto()'s result for the same photo and request;
// `only` restricts RewriteTiff() to one form.
//
// Failures, each leaving the photo unchanged and the output empty or partial:
//  - a position that has no GPS encoding (GpsFixFitsTags): RangeError naming the photo, before
//    anything is written;
//  - a photo that ends before its Exif segment does (cut short): ReadError naming the photo and
//    both ends, before anything is written;
//  - an Exif segment over kMaxExifSegmentLength bytes in every form: ExifTooLargeError whose text
//    is ExifTooLargeMessage() (nothing is shown), before anything is written;
//  - a byte copy (BYTE/ASCII/UNDEFINED values, the MakerNote, thumbnail or strip data) that runs
//    past the photo's end in every form (the append form copies only the GPS values): ReadError;
//    an output that does not take the bytes: WriteError.
// A small read past the photo's end (a count, an offset, a SHORT or LONG value) gives zero bytes
// for what it could not read, never bytes of an earlier read, and the rewrite goes on.
// With `edits`, the rest of the photo behind the Exif segment is copied with them applied
// (segment_edits.h), and what points behind the segment follows them too.
ExifSegmentTail RewriteExif(Stream& source, Stream& target, const PhotoWrite& request,
                            const ExifPreScan& scan, std::optional<TiffForm> only = std::nullopt,
                            const SegmentEdits* edits = nullptr);

// How RewritePhotoExif() ended.
enum class ExifRewriteResult {
  kRewritten,     // `target` holds the rewritten photo
  kGpsComplete,   // left untouched: nothing written
  kUnreadable,    // left untouched: the pre-scan could not read the photo; nothing written
};

// The pre-scan, the decision to leave the photo untouched, and the rewrite, on two streams.
// Throws what RewriteExif() throws. `tail`, when given, receives RewriteExif()'s answer.
ExifRewriteResult RewritePhotoExif(Stream& source, Stream& target, const PhotoWrite& request,
                                   std::optional<TiffForm> only = std::nullopt,
                                   ExifSegmentTail* tail = nullptr);

}  // namespace viva
