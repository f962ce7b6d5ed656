#include "exif_read/shooting_time.h"

#include <algorithm>
#include <array>
#include <string>

#include "exif_read/date_value.h"
#include "exif_read/jpeg_marker.h"
#include "exif_read/tiff_input.h"
#include "platform/byte_order.h"
#include "platform/errors.h"

namespace viva {

namespace {

// The segment scan reads no marker that starts beyond this file offset.
constexpr uint64_t kLastMarkerOffset = 65000;
// The IFD walk goes on to the next IFD only while the entry table just walked ends at or before
// this file offset.
constexpr uint64_t kLastIfdEnd = 65536;
// IFD0 and up to 12 Exif IFDs.
constexpr size_t kWorkListSlots = 13;

// DateTimeOriginal holds "yyyy:mm:dd hh:nn:ss" and its zero byte; no more is read.
constexpr uint32_t kLongestDateText = 19;

bool IsScanStopMarker(uint8_t first, uint8_t second) {
  if (first != 0xFF) return false;
  switch (second) {
    case 0xDB:  // DQT
    case 0xC4:  // DHT
    case 0xC0:  // SOF0
    case 0xDA:  // SOS
    case 0xDD:  // DRI
      return true;
    default:
      return false;
  }
}

// The date text of a DateTimeOriginal entry: n bytes at TIFF offset `offset`, up to the first
// zero byte. False when the data ends before the text does (no zero byte among the bytes that
// could be read, and fewer than n of them): a cut-off text is no shooting time.
bool ReadDateText(const TiffInput& tiff, uint64_t offset, uint32_t n, std::string* text) {
  std::array<char, kLongestDateText> bytes{};
  const size_t got = tiff.Read(offset, bytes.data(), n);
  const auto zero = std::find(bytes.begin(), bytes.begin() + got, '\0');
  if (zero == bytes.begin() + got && got < n) return false;
  text->assign(bytes.begin(), zero);
  return true;
}

}  // namespace

double WalkToDateTimeOriginal(const TiffInput& tiff, const std::string& name, uint64_t base,
                              uint64_t last_ifd_end) {
  // The TIFF identifier 42 at 2 is not checked.
  const std::optional<uint32_t> ifd0_offset = tiff.U32(4);
  if (!ifd0_offset) return 0;

  // TIFF offsets of the IFDs to walk, in the order they were found. A pointer that names an IFD
  // already listed, or one that finds every slot filled, is not listed: a pointer loop cannot make
  // the walk go round, and nothing is written past the last slot.
  std::array<uint64_t, kWorkListSlots> work_list{};
  size_t filled = 1;
  work_list[0] = *ifd0_offset;

  for (size_t walking = 0; walking < filled; ++walking) {
    const uint64_t ifd = work_list[walking];
    const std::optional<uint32_t> entry_count = tiff.U16(ifd);
    if (!entry_count) return 0;

    // Only the fields the walk needs are read: the tag and the count of each entry, the value
    // field of the two tags it looks for.
    uint64_t entry = ifd + kIfdCountSize;
    for (uint32_t e = 0; e < *entry_count; ++e, entry += kIfdEntrySize) {
      const std::optional<uint32_t> tag = tiff.U16(entry);
      const std::optional<uint32_t> count = tag ? tiff.U32(entry + 4) : std::nullopt;  // type skipped
      if (!count) return 0;

      if (*tag == kDateTimeOriginalTag) {
        if (*count < 5) return 0;
        // A well-formed count includes the text's zero byte, which ends the text anyway; reading
        // count bytes rather than count - 1 keeps the last character of a text whose writer left
        // the zero out (a 19-byte "yyyy:mm:dd hh:nn:ss" would otherwise lose a digit of its
        // seconds and give a wrong time).
        const uint32_t n = std::min(*count, kLongestDateText);
        const std::optional<uint32_t> text_offset = tiff.U32(entry + 8);
        if (!text_offset) return 0;
        std::string text;
        if (!ReadDateText(tiff, *text_offset, n, &text)) return 0;
        if (IsUnknownExifDateTime(text)) return 0;
        try {
          return ParseExifDateTime(text);
        } catch (const ConvertError&) {
          throw UnreadableDateError(name + ": the shooting time (DateTimeOriginal at byte " +
                                        std::to_string(base + *text_offset) + ") " +
                                        QuoteDateText(text) + " is not a valid date and time",
                                    QuoteDateText(text));
        }
      }

      if (*tag == kExifIfdPointerTag) {
        const std::optional<uint32_t> pointer = tiff.U32(entry + 8);
        if (!pointer) return 0;
        const auto listed = work_list.begin() + static_cast<std::ptrdiff_t>(filled);
        if (filled < kWorkListSlots && std::find(work_list.begin(), listed, *pointer) == listed) {
          work_list[filled++] = *pointer;
        }
      }
    }

    // The end of the entry table just walked.
    if (entry > last_ifd_end) return 0;
  }
  return 0;
}

double ReadExifDateTimeOriginal(Stream& photo, ExifHeader& header) {
  const uint64_t base = photo.Position();
  header.ExifBase = static_cast<int32_t>(base);

  TiffInput tiff(photo, base, false);
  uint8_t order[2];
  if (!tiff.ReadAll(0, order, 2)) return 0;
  if (order[0] == 'I' && order[1] == 'I') header.IntelOrder = true;
  tiff.SetIntelOrder(header.IntelOrder);
  // The limit is a file offset: an IFD table that ends past it ends the walk.
  return WalkToDateTimeOriginal(tiff, photo.Name(), base,
                                base > kLastIfdEnd ? 0 : kLastIfdEnd - base);
}

double ReadShootingTime(Stream& photo, ExifHeader& header) {
  header.IntelOrder = false;
  photo.Seek(0);

  uint8_t soi[2];
  if (photo.Read(soi, 2) != 2 || soi[0] != 0xFF || soi[1] != 0xD8) return 0;
  const uint64_t file_size = photo.Size();

  for (;;) {
    uint8_t marker[2];
    if (photo.Read(marker, 2) != 2) return 0;
    if (marker[0] == 0xFF && !SkipFillBytes(photo, marker[1], kLastMarkerOffset)) return 0;
    const uint64_t length_field = photo.Position();
    uint8_t length_bytes[2];
    if (photo.Read(length_bytes, 2) != 2) return 0;
    const uint32_t length = BigEndian16(length_bytes);  // big-endian, whatever the TIFF order

    if (IsScanStopMarker(marker[0], marker[1])) return 0;

    const bool app1 = marker[0] == 0xFF && marker[1] == 0xE1;
    if (app1) {
      uint8_t signature[4];
      if (BeginsExifIdentifier(signature, photo.Read(signature, 4))) {
        photo.Skip(2);  // the two bytes after the signature, not checked
        return ReadExifDateTimeOriginal(photo, header);
      }
    }

    // The length counts its own two bytes; a smaller one is no segment that can be skipped, and
    // taking it would move the scan backwards.
    if (length < 2) return 0;
    photo.Seek(length_field + length);

    if (photo.Position() >= file_size || photo.Position() > kLastMarkerOffset) return 0;
  }
}

double ReadShootingTime(const std::filesystem::path& photo, ExifHeader& header) {
  header.IntelOrder = false;
  const std::unique_ptr<Stream> stream = OpenForRead(photo);
  return ReadShootingTime(*stream, header);
}

}  // namespace viva
