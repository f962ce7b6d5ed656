// The HEIF structure reader on any bytes: every box, table and item location checked against what
// holds it. A FormatError is the reader's answer to a broken file; anything else is a finding, and
// so is reading far more than the input holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "isobmff/heif_file.h"
#include "platform/errors.h"
#include "platform/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  viva::MemoryStream stream(std::vector<uint8_t>(data, data + size), "fuzz.heic");
  try {
    const viva::HeifFile file = viva::ReadHeifFile(stream);
    for (const viva::HeifItem& item : file.items) {
      try {
        const std::vector<uint8_t> bytes = viva::ReadItemData(stream, file, item.id, 1 << 20);
        if (bytes.size() > size) std::abort();  // every extent lies in the file (or in idat)
      } catch (const viva::FormatError&) {
      }
    }
    viva::FindExifItem(file);
    viva::FindXmpItem(file);
  } catch (const viva::FormatError&) {
  }
  if (stream.bytes_read() > 64 * static_cast<uint64_t>(size) + (1 << 20)) std::abort();
  return 0;
}
