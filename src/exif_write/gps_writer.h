// Writing GPS tags into a photo of any format viva writes, told by its content (DetectPhotoFormat):
// a JPEG's Exif segment rewritten with a GPS IFD added or completed, in one of the two forms of
// tiff_rewrite.h (or, for a photo without one, a new Exif segment; jpeg_writer.h), a HEIF's Exif
// item (heif_writer.h), a TIFF's or DNG's IFDs (tiff_writer.h); the rest of the photo kept, and the
// result put in place of the photo or beside it. A format that viva does not write throws
// UnsupportedFormatError naming the photo and its format, before anything is written. What follows
// describes the JPEG writer; the others follow it. The request and outcome
// types are in photo_write.h.
#pragma once

#include "exif_write/photo_write.h"

namespace viva {

// Tags one photo. Returns the outcome; only kTagged counts as tagged. Throws the stream layer's
// errors, and ExifTooLargeError (ExifTooLargeMessage()) on an Exif segment over 65535 bytes; the photo is then
// unchanged.
// The photo is opened for reading only. kUnreadable also covers a photo in which ExifBase no longer
// leads to an Exif segment, or that ends inside the IFDs read before the decision to rewrite. With
// ExifBase 0 (the photo has no Exif segment that the shooting-time reader found) the photo receives
// a new one (exif_insert.h); kUnreadable when FindExifInsertion() finds no place for it. A
// position that the GPS tags cannot hold (latitude, longitude or altitude not finite or too large)
// throws RangeError naming the photo before anything is written; a TRL20 speed that the tags cannot hold
// (negative, not finite, too large) is no error: tags 12 and 13 are then left out (the photo's own
// stay as they are) and the rest is written. Before the result is placed it is read
// back and compared with the photo (SameJpegExceptGps(), exif_check.h): when any entry of the IFDs
// a reader reaches or of the MakerNote's IFDs would read differently, a byte of the old structure
// that the comparison does not cover would not stand where it stood, or anything else of the file
// would change, the result is dropped and kMakerDataWouldChange returned. The messages for the user
// that arise on the way go into request.messages (when set). No
// temporary file outlives the call: when the rewrite fails, is dropped or cannot be placed, it is
// removed. On kTagged, request.received (when set) receives the GPS values of the placed photo,
// read back from its new Exif segment (ReadReceivedGps(), exif_check.h).
// The photo's other metadata segments change as metadata_edits.h says: its own XMP GPS properties
// follow the Exif, and request.place goes into its XMP and IPTC; what cannot be changed there is
// told through request.messages, and the rest is written. With request.write_gps false, the
// Exif segment is copied as it stands and only the place names are written: kGpsComplete when the
// photo holds them all already (and they are not to be replaced), kUnreadable for a photo that is
// no JPEG. Every segment that no edit changes is proven byte for byte in the result before it is
// placed (HeaderSegmentsReadBack(), segment_edits.h).
WriteOutcome WriteGpsToPhoto(const PhotoWrite& request);

// The outcome that WriteGpsToPhoto() would give for the same request, without writing anything:
// kUnreadable, kGpsComplete, kMakerDataWouldChange or kTagged (kNotPlaced cannot be foreseen), and
// the same errors (RangeError for a position the tags cannot hold, ExifTooLargeError). The rewrite
// is made in memory and read back as the write does; on kTagged, request.received (when set)
// receives the GPS values that the photo would hold.
WriteOutcome PreviewGpsWrite(const PhotoWrite& request);

}  // namespace viva
