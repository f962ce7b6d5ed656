// Which camera took a photo: the Exif Make and Model, with the body's serial number where the
// photo holds one (Exif BodySerialNumber, 0xA431). Photos of one camera share a clock; a run can
// judge each camera's clock on its own. Reads through TiffInput.
#pragma once

#include <cstdint>
#include <string>

#include "platform/stream.h"

namespace viva {

// "Make Model" (the model alone when it begins with the make, as "Canon EOS 5D" does), and
// " #serial" when the photo holds a body serial number; blanks and zero bytes at either end of
// each text dropped, other bytes outside printable ASCII written as '?'. Empty when the photo
// names no make and no model. Reads IFD0 and the Exif IFD of the TIFF structure whose header
// stands at byte `tiff_header` of `photo`; throws only what the stream's reads throw.
std::string ReadPhotoCamera(Stream& photo, uint64_t tiff_header);

}  // namespace viva
