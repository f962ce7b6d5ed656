// The request's GPS values in the forms that XMP properties take (xmp/xmp_gps.h), in the precision
// of the Exif GPS tags that the JPEG writer gives the same fix, so that a photo's Exif, its own XMP
// and a RAW file's sidecar read alike.
#pragma once

#include "exif_write/photo_write.h"
#include "xmp/xmp_gps.h"

namespace viva {

// The fix as XMP values: latitude and longitude to a hundredth of a second, the altitude (when the
// fix has one) and, with a TRL20 track whose speed the tags can hold, the speed in hundredths.
// Throws RangeError naming the photo for a position the GPS tags cannot hold (GpsFixFitsTags()).
XmpGps XmpGpsOf(const PhotoWrite& request);

// The position as the run's records take it.
ReceivedGps ReceivedOf(const XmpPosition& position);

}  // namespace viva
