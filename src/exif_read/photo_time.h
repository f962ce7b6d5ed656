// What a photo says about its shooting time besides Exif DateTimeOriginal: the offset from UTC
// that the camera recorded (Exif OffsetTimeOriginal or OffsetTime), and, for photos that carry no
// DateTimeOriginal (scans, edited files), the shooting time in XMP (exif:DateTimeOriginal, then
// photoshop:DateCreated) or in IPTC (DateCreated + TimeCreated in the APP13 Photoshop block).
//
// Reads only the segments before the image data: at most kMaxSegments of them, each once, every
// length checked against the data, so that a malformed file ends the scan instead of looping.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/stream.h"

namespace viva {

// A shooting time found outside Exif DateTimeOriginal.
struct FallbackTime {
  int64_t local_seconds = 0;      // the camera's local time, seconds since 1970 as if it were UTC
  std::optional<int32_t> offset;  // seconds east of UTC, when the value carries its own offset
  std::string source;             // "XMP exif:DateTimeOriginal", "XMP photoshop:DateCreated", "IPTC"
};

struct PhotoTimeDetails {
  // OffsetTimeOriginal, or OffsetTime when that is missing or unreadable; seconds east of UTC.
  std::optional<int32_t> exif_offset;
  // Only when asked for: the first of XMP exif:DateTimeOriginal, XMP photoshop:DateCreated and
  // IPTC DateCreated + TimeCreated that holds a complete, valid date and time.
  std::optional<FallbackTime> fallback;
};

// The segment scan stops after this many segments.
constexpr int kMaxSegments = 256;

// Reads the photo from its start. A file that is no JPEG, or whose values are malformed, gives
// empty fields; never throws for the file's content (only ReadError for an I/O failure).
PhotoTimeDetails ReadPhotoTimeDetails(Stream& photo, bool want_fallback);

// An Exif offset text "+HH:MM" / "-HH:MM" (hours 0 to 14, minutes 0 to 59), as seconds east of
// UTC; empty for anything else (the blanks "   :  " of an unknown offset included).
std::optional<int32_t> ParseOffsetText(std::string_view text);

// An XMP date "YYYY-MM-DDThh:mm[:ss[.fraction]][Z|+hh:mm|-hh:mm]" as local seconds and its offset;
// empty for a date without a time of day and for anything malformed.
std::optional<FallbackTime> ParseXmpDate(std::string_view text);

}  // namespace viva
