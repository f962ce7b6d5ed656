// The writer of JPEG photos behind WriteGpsToPhoto() (gps_writer.h): the Exif segment rebuilt in
// Intel byte order with a GPS IFD added or completed (exif_rewrite.h), or a new Exif segment for a
// photo without one (exif_insert.h), the rest of the photo kept.
#pragma once

#include "exif_write/photo_write.h"

namespace viva {

// WriteGpsToPhoto() and PreviewGpsWrite() for a JPEG; gps_writer.h says what they do.
WriteOutcome WriteGpsToJpeg(const PhotoWrite& request);
WriteOutcome PreviewJpegWrite(const PhotoWrite& request);

}  // namespace viva
