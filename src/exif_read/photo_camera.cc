#include "exif_read/photo_camera.h"

#include <optional>
#include <vector>

#include "exif_read/tiff_format.h"
#include "exif_read/tiff_input.h"

namespace viva {

namespace {

constexpr uint16_t kMakeTag = 0x010F;
constexpr uint16_t kModelTag = 0x0110;
constexpr uint16_t kBodySerialNumberTag = 0xA431;
// An IFD of more entries than this is no IFD a camera wrote: its table is not walked further.
constexpr uint32_t kMostEntries = 1024;
// Makes and models are short; a longer text is cut here.
constexpr uint32_t kLongestText = 64;

// An ASCII entry's text: blanks and zero bytes at either end dropped, other unprintable bytes as
// '?'. Empty for another type or a value out of reach.
std::string AsciiText(const TiffInput& tiff, const IfdEntry& entry) {
  if (entry.type != kTypeAscii || entry.count == 0) return {};
  const uint32_t n = entry.count < kLongestText ? entry.count : kLongestText;
  std::vector<char> bytes(n);
  if (entry.out_of_line()) {
    if (!tiff.ReadAll(entry.value_field, bytes.data(), n)) return {};
  } else {
    for (uint32_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(entry.field_bytes[i]);
  }
  std::string text;
  for (char c : bytes) {
    if (c == '\0') break;  // the text ends at its zero byte
    text.push_back(c >= 0x20 && c < 0x7F ? c : '?');
  }
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::string ReadPhotoCamera(Stream& photo, uint64_t tiff_header) {
  TiffInput tiff(photo, tiff_header, true);
  const std::optional<bool> intel = ByteOrderMark(tiff);
  if (!intel || !tiff.Holds(0, 8)) return {};
  tiff.SetIntelOrder(*intel);
  std::string make, model, serial;
  std::optional<uint32_t> exif_ifd;
  ForEachIfdEntry(tiff, *tiff.U32(4), [&](const IfdEntry& entry, uint64_t) {
    if (entry.tag == kMakeTag) make = AsciiText(tiff, entry);
    if (entry.tag == kModelTag) model = AsciiText(tiff, entry);
    if (entry.tag == kExifIfdPointerTag) exif_ifd = entry.value_field;
    return true;
  }, kMostEntries);
  if (exif_ifd && *exif_ifd >= 8) {
    ForEachIfdEntry(tiff, *exif_ifd, [&](const IfdEntry& entry, uint64_t) {
      if (entry.tag != kBodySerialNumberTag) return true;
      serial = AsciiText(tiff, entry);
      return false;
    }, kMostEntries);
  }
  if (make.empty() && model.empty()) return {};
  // "Canon" and "Canon EOS 5D": the model says it all.
  std::string camera = model.compare(0, make.size(), make) == 0 && !model.empty() ? model
                       : model.empty() ? make
                       : make.empty()  ? model
                                       : make + " " + model;
  if (!serial.empty()) camera += " #" + serial;
  return camera;
}

}  // namespace viva
