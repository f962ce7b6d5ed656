#include "exif_read/shooting_time.h"

#include <algorithm>
#include <array>
#include <string>

#include "exif_read/date_value.h"
#include "exif_read/jpeg_marker.h"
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

constexpr uint16_t kTagDateTimeOriginal = 36867;
constexpr uint16_t kTagExifIfdPointer = 34665;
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

// Reads a 2- or 4-byte value in the file's order. False when the data ends before all its bytes,
// in which case *value is left alone (no byte of an earlier read is ever taken for it).
bool ReadValue(Stream& photo, int size, bool IntelOrder, uint32_t* value) {
  uint8_t bytes[4] = {0, 0, 0, 0};
  if (photo.Read(bytes, static_cast<size_t>(size)) != static_cast<size_t>(size)) return false;
  *value = FromFileOrder(bytes, size, IntelOrder);
  return true;
}

// The date text of a DateTimeOriginal entry: n bytes at `position`, up to the first zero byte.
// False when the data ends before the text does (no zero byte among the bytes that could be
// read, and fewer than n of them): a cut-off text is no shooting time.
bool ReadDateText(Stream& photo, uint64_t position, uint32_t n, std::string* text) {
  std::array<char, kLongestDateText> bytes{};
  photo.Seek(position);
  const size_t got = photo.Read(bytes.data(), n);
  const auto zero = std::find(bytes.begin(), bytes.begin() + got, '\0');
  if (zero == bytes.begin() + got && got < n) return false;
  text->assign(bytes.begin(), zero);
  return true;
}

}  // namespace

double ReadExifDateTimeOriginal(Stream& photo, ExifHeader& header) {
  const uint64_t base = photo.Position();
  header.ExifBase = static_cast<int32_t>(base);

  uint8_t order[2];
  if (photo.Read(order, 2) != 2) return 0;
  if (order[0] == 'I' && order[1] == 'I') header.IntelOrder = true;
  const bool intel = header.IntelOrder;

  photo.Skip(2);  // the TIFF identifier 42, not checked
  uint32_t ifd0_offset;
  if (!ReadValue(photo, 4, intel, &ifd0_offset)) return 0;

  // Absolute file offsets of the IFDs to walk, in the order they were found. A pointer that names
  // an IFD already listed, or one that finds every slot filled, is not listed: a pointer loop
  // cannot make the walk go round, and nothing is written past the last slot.
  std::array<uint64_t, kWorkListSlots> work_list{};
  size_t filled = 1;
  work_list[0] = base + ifd0_offset;

  for (size_t walking = 0; walking < filled; ++walking) {
    photo.Seek(work_list[walking]);
    uint32_t entry_count;
    if (!ReadValue(photo, 2, intel, &entry_count)) return 0;

    for (uint32_t entry = 0; entry < entry_count; ++entry) {
      uint32_t tag, count;
      if (!ReadValue(photo, 2, intel, &tag)) return 0;
      photo.Skip(2);  // the field type, not checked
      if (!ReadValue(photo, 4, intel, &count)) return 0;
      const uint64_t value_field = photo.Position();

      if (tag == kTagDateTimeOriginal) {
        if (count < 5) return 0;
        // A well-formed count includes the text's zero byte, which ends the text anyway; reading
        // count bytes rather than count - 1 keeps the last character of a text whose writer left
        // the zero out (a 19-byte "yyyy:mm:dd hh:nn:ss" would otherwise lose a digit of its
        // seconds and give a wrong time).
        const uint32_t n = std::min(count, kLongestDateText);
        uint32_t text_offset;
        if (!ReadValue(photo, 4, intel, &text_offset)) return 0;
        const uint64_t text_position = base + text_offset;
        std::string text;
        if (!ReadDateText(photo, text_position, n, &text)) return 0;
        if (IsUnknownExifDateTime(text)) return 0;
        try {
          return ParseExifDateTime(text);
        } catch (const ConvertError&) {
          throw UnreadableDateError(photo.Name() + ": the shooting time (DateTimeOriginal at byte " +
                                        std::to_string(text_position) + ") " +
                                        QuoteDateText(text) + " is not a valid date and time",
                                    QuoteDateText(text));
        }
      }

      if (tag == kTagExifIfdPointer) {
        uint32_t ifd_offset;
        if (!ReadValue(photo, 4, intel, &ifd_offset)) return 0;
        const uint64_t ifd = base + ifd_offset;
        const auto listed = work_list.begin() + static_cast<std::ptrdiff_t>(filled);
        if (filled < kWorkListSlots && std::find(work_list.begin(), listed, ifd) == listed) {
          work_list[filled++] = ifd;
        }
      }

      photo.Seek(value_field + 4);
    }

    if (photo.Position() > kLastIfdEnd) return 0;
  }
  return 0;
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
    uint32_t length;
    if (!ReadValue(photo, 2, header.IntelOrder, &length)) return 0;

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
