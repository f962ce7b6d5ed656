// The HEIF edit on any file the reader accepts: the new Exif data goes in (into the Exif item the
// file has, or a new one), and the result must read as HEIF and pass the check that every byte and
// item outside the Exif data is as it was. The edit's own FormatErrors (an item built from others,
// a file ending in a box too large to close) are answers; a result that fails the check is a
// finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "isobmff/heif_edit.h"
#include "isobmff/heif_file.h"
#include "platform/errors.h"
#include "platform/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  viva::MemoryStream in(std::vector<uint8_t>(data, data + size), "fuzz.heic");
  viva::HeifFile file;
  try {
    file = viva::ReadHeifFile(in);
  } catch (const viva::FormatError&) {
    return 0;
  }
  // The input's length picks the new data's size (shorter, as long, longer than the old) and
  // whether the file's own Exif item is kept out of it (a new item).
  const std::optional<uint32_t> exif = (size & 4) != 0 ? viva::FindExifItem(file) : std::nullopt;
  std::vector<uint8_t> payload(10 + (size & 3) * 40 + (size % 97), 0x5A);
  payload[3] = 6;
  viva::MemoryStream out({}, "fuzz-out.heic");
  viva::HeifExifEdit edit;
  try {
    edit = viva::WriteHeifExif(in, file, exif, payload, out);
  } catch (const viva::FormatError&) {
    return 0;
  }
  std::string difference;
  if (!viva::SameHeifExceptExif(in, file, out, edit, payload, &difference)) {
    std::fprintf(stderr, "check failed: %s\n", difference.c_str());
    std::abort();
  }
  return 0;
}
