// The MakerNote IFD locator on any bytes. The input's first byte picks the byte order, the next
// eight the MakerNote's count and offset (Intel order); the rest is the photo, its TIFF header at
// offset 0. The answer is a start of 0 to 17 or "none", and the search reads each candidate's
// entry table once at most.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "exif_read/tiff_input.h"
#include "exif_write/maker_note.h"
#include "platform/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  const bool intel = (data[0] & 1) != 0;
  const auto u32 = [data](size_t at) {
    return uint32_t{data[at]} | uint32_t{data[at + 1]} << 8 | uint32_t{data[at + 2]} << 16 |
           uint32_t{data[at + 3]} << 24;
  };
  const uint32_t count = u32(1);
  const uint32_t offset = u32(5);
  viva::MemoryStream photo(std::vector<uint8_t>(data + 9, data + size), "fuzz.jpg");
  const uint8_t start = viva::FindMakerNoteIfd(viva::TiffInput(photo, 0, intel), count, offset);
  if (start != viva::kNoMakerNoteIfd && start > 17) std::abort();
  // At most 18 candidates, each reading its entry count and at most 65535 entries of 12 bytes that
  // the photo holds (bytes beyond its end read as nothing), after a text header of 16 bytes.
  if (photo.bytes_read() > 16 + 18 * (2 + static_cast<uint64_t>(size))) std::abort();
  for (uint16_t type = 0; type < 20; ++type) {
    const uint32_t bytes = viva::TiffValueSize(type);
    if (bytes != 1 && bytes != 2 && bytes != 4 && bytes != 8) std::abort();
  }
  return 0;
}
