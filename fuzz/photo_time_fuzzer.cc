// The photo's offset and its XMP and IPTC times on any bytes: no crash, no sanitizer report, no
// read outside the data, and a bounded amount of reading (at most 256 segments, each read once).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "exif_read/photo_time.h"
#include "platform/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  viva::MemoryStream photo(std::vector<uint8_t>(data, data + size), "fuzz.jpg");
  const viva::PhotoTimeDetails details = viva::ReadPhotoTimeDetails(photo, true);
  if (details.exif_offset && (*details.exif_offset > 14 * 3600 || *details.exif_offset < -14 * 3600))
    std::abort();
  if (photo.bytes_read() > 2 * size + 4096) std::abort();
  return 0;
}
