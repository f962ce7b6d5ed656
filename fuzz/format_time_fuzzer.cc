// The shooting-time readers of every format on any bytes: the format told by content, then the
// HEIF, TIFF/DNG/RAW, CR3 or RAF reader (or the JPEG one). Their declared errors (a broken box
// structure, a format viva does not read, a date that does not parse) are answers; anything else
// is a finding, and so is reading far more than the input holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "exif_read/photo_time.h"
#include "platform/errors.h"
#include "platform/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The name decides only between TIFF and a RAW file built as TIFF; both readers are the same.
  static const char* const kNames[] = {"fuzz.nef", "fuzz.tif", "fuzz.heic", "fuzz.cr3"};
  viva::MemoryStream photo(std::vector<uint8_t>(data, data + size), kNames[size % 4]);
  try {
    viva::ReadPhotoTime(photo, (size & 4) != 0, (size & 8) != 0);
  } catch (const viva::FormatError&) {
  } catch (const viva::UnsupportedFormatError&) {
  } catch (const viva::ConvertError&) {
  }
  if (photo.bytes_read() > 256 * static_cast<uint64_t>(size) + (4 << 20)) std::abort();
  return 0;
}
