// The writer of TIFF and DNG files behind WriteGpsToPhoto() (gps_writer.h), with the form that
// moves nothing (tiff_rewrite.h): the whole file stays byte for byte where it is, a new IFD0 (the
// old IFD0's entries and a GPS pointer) and the GPS IFD with its values are appended at the end
// (on a word boundary), and the header points at the new IFD0. A GPS IFD the file had is written
// anew and its old bytes zeroed where they stand. The file is never held in memory: it is copied
// to the temporary file, the few patches written over the copy, the block appended.
#pragma once

#include "exif_write/photo_write.h"

namespace viva {

// WriteGpsToPhoto() for a TIFF or DNG file. Outcomes as there: kUnreadable when the photo cannot
// be opened or its IFDs cannot be read; kGpsComplete; kMakerDataWouldChange when the result's
// read-back (SameTiff(), the append form's proof by place over the whole file) differs;
// kNotPlaced; kTagged. Throws RangeError naming the photo for a position the tags cannot hold and
// for a file whose new IFDs would lie past 4 GiB, and the stream layer's errors; the photo is then
// unchanged and no temporary file is left.
WriteOutcome WriteGpsToTiff(const PhotoWrite& request);

// The same without writing anything (kNotPlaced cannot be foreseen).
WriteOutcome PreviewTiffWrite(const PhotoWrite& request);

}  // namespace viva
