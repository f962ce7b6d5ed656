// The shooting time reader on any bytes: no crash, no sanitizer report, no read outside the data,
// and a bounded amount of reading however the segments and IFDs point at each other.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "exif_read/shooting_time.h"
#include "platform/errors.h"
#include "platform/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  viva::MemoryStream photo(std::vector<uint8_t>(data, data + size), "fuzz.jpg");
  viva::ExifHeader header;
  try {
    const double time = viva::ReadShootingTime(photo, header);
    if (time != 0 && (header.ExifBase < 0 || header.ExifBase > 65010)) std::abort();
  } catch (const viva::ConvertError&) {
    // A date text that does not parse: the reader's one error.
  }
  // The reader looks at the first 64 KiB only: segments up to byte 65000 and at most 13 IFDs
  // ending by byte 65536, each entry read once. Far more reading than that means it went round.
  if (photo.read_calls() > 200000 || photo.bytes_read() > 2000000) std::abort();
  return 0;
}
