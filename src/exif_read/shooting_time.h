// The shooting time of a JPEG photo: the JPEG segment scan to the Exif APP1 segment and the IFD
// walk to DateTimeOriginal. Every TIFF value is read through TiffInput (tiff_input.h).
// Only the beginning of a photo is examined (segments up to byte 65000, IFDs up to 65536).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "exif_read/tiff_input.h"
#include "platform/errors.h"
#include "platform/stream.h"

namespace viva {

// A DateTimeOriginal text that is neither a date nor the Exif form of an unknown date.
class UnreadableDateError : public ConvertError {
 public:
  UnreadableDateError(const std::string& message, std::string quoted_text)
      : ConvertError(message), text_(std::move(quoted_text)) {}
  // The text as found, in double quotes with anything unprintable escaped (QuoteDateText).
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Where the photo's TIFF structure lies and how its values are ordered.
struct ExifHeader {
  // File offset of the TIFF header's first byte ("II" or "MM"); at most 65010 when a time was found.
  int32_t ExifBase = 0;
  // True when the TIFF header begins with "II" (little-endian).
  bool IntelOrder = false;
};

// The photo's DateTimeOriginal as a date value (days since 1899-12-30, local camera time), or 0
// when the photo has none (not a JPEG, no Exif segment in reach, no such tag, a count below 5, or
// a text that says the date is unknown: only zeros, blanks and separators, such as
// "0000:00:00 00:00:00" or "    :  :     :  :  "). The text is read as ParseExifDateTime reads
// it, from its first 19 characters: what follows them (sub-seconds, a zone) is not read.
// When the scan reaches an Exif header, `header` describes it afterwards; otherwise IntelOrder is
// false and ExifBase keeps its value. Reads only; the stream is read from its start, in reads of
// at most 19 bytes, and only its first segments and the IFDs on the way to the tag.
//
// The segment scan stops at DQT, DHT, SOF0, SOS or DRI, at the end of the data, at a marker past
// byte 65000, and at a segment length below 2 (which could not be skipped forwards). The IFD walk
// follows IFD0 and the Exif IFD pointers (13 IFDs at most; a pointer to an IFD already listed is
// not followed again) and gives up after an IFD whose entry table ends past byte 65536.
// Data that ends inside a value the walk needs gives 0, never a value of an earlier read; a date
// text that the data cuts off before its zero byte or its count gives 0 too.
//
// Throws UnreadableDateError naming the stream (the photo's path), the byte offset of the text and
// the text itself when the date text does not parse.
double ReadShootingTime(Stream& photo, ExifHeader& header);

// Opens the photo (OpenError when it cannot be opened), reads it as above and releases it on every
// path. Never opens the photo for writing.
double ReadShootingTime(const std::filesystem::path& photo, ExifHeader& header);

// The IFD walk alone. REQUIRES: the stream stands on the first byte of a TIFF header and
// header.IntelOrder is false. Sets header.ExifBase to that position, and IntelOrder to true when
// the header begins with "II". The date text is read from the entry's count bytes (a well-formed
// count includes the zero byte), at most 19, up to the first zero byte.
double ReadExifDateTimeOriginal(Stream& photo, ExifHeader& header);

// The IFD walk of ReadExifDateTimeOriginal over any TIFF structure (a JPEG's Exif segment, a HEIF's
// Exif item, a whole TIFF or RAW file): IFD0 and the Exif IFDs its pointers name, to the first
// DateTimeOriginal. The walk goes on to a further IFD only while the entry table just walked ends
// at or before TIFF offset `last_ifd_end`. `name` (the file) and `base` (the file offset of the
// TIFF header) are for the UnreadableDateError that a text which does not parse throws.
double WalkToDateTimeOriginal(const TiffInput& tiff, const std::string& name, uint64_t base,
                              uint64_t last_ifd_end);

}  // namespace viva
