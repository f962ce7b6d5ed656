// The Exif thumbnail of a JPEG photo: the JPEG that IFD1 names with JPEGInterchangeFormat (513)
// and JPEGInterchangeFormatLength (514), inside the photo's Exif APP1 segment.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/stream.h"

namespace viva {

// The thumbnail's bytes, or empty when the photo has none that can be trusted: no SOI, no Exif
// APP1 segment (data beginning "Exif", the two bytes behind it not checked, as ReadShootingTime
// takes it) among the segments in front of the image data (markers up to byte 65000), no IFD1,
// no offset or length tag, a length of 0, a thumbnail that does not lie wholly inside the APP1
// segment (and inside the data that could be read), or bytes that do not begin with a JPEG SOI.
// Reads the segment scan in small reads and the APP1 segment once (at most 65533 bytes), so it
// reads and keeps no more than one segment whatever the photo's values say. Reads only; never
// throws for malformed data (ReadError only when the platform reports an I/O failure).
std::optional<std::vector<uint8_t>> ReadExifThumbnail(Stream& photo);

// Opens the photo (OpenError when it cannot be opened), reads it as above and releases it.
std::optional<std::vector<uint8_t>> ReadExifThumbnail(const std::filesystem::path& photo);

}  // namespace viva
