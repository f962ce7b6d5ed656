// The writer of HEIF photos (HEIC, HEIF, HIF, AVIF) behind WriteGpsToPhoto() (gps_writer.h).
//
// The Exif item of the primary image receives the GPS IFD through the same TIFF writer as a JPEG's
// Exif segment (RewriteTiff(), tiff_rewrite.h: the rebuild where it is safe, else the form that
// moves nothing) and the same guard (SameTiff(), exif_check.h), without the JPEG segment's 64 KiB
// bound; a photo without an Exif item receives one, with the TIFF structure that a JPEG without an
// Exif segment receives (exif_insert.h). The new data goes into the file by
// WriteHeifExif() (isobmff/heif_edit.h), which moves nothing else, and the result is checked by
// SameHeifExceptExif() before it is placed like a rewritten JPEG.
#pragma once

#include "exif_write/photo_write.h"

namespace viva {

// WriteGpsToPhoto() for a HEIF file. Outcomes as there: kUnreadable when the photo cannot be
// opened or its Exif item's TIFF structure cannot be read; kGpsComplete; kMakerDataWouldChange
// when the rewritten Exif entries would read differently; kNotPlaced; kTagged. Throws FormatError
// naming the photo and the byte offset when its boxes break the rules (ReadHeifFile()), or when
// the written file would differ from the photo in anything but its Exif data (the message says
// what); ExifTooLargeError when the Exif data would exceed kMaxExifItemBytes; RangeError for a position the tags cannot hold; the stream layer's errors. In
// every case but kTagged the photo is unchanged and no temporary file is left.
WriteOutcome WriteGpsToHeif(const PhotoWrite& request);

// The same without writing anything (kNotPlaced cannot be foreseen): the file is built in memory,
// referring to the photo for what it copies, and checked as the write checks it.
WriteOutcome PreviewHeifWrite(const PhotoWrite& request);

}  // namespace viva
