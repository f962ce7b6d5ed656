// What a photo says about its shooting time besides Exif DateTimeOriginal: the offset from UTC
// that the camera recorded (Exif OffsetTimeOriginal or OffsetTime), and, for photos that carry no
// DateTimeOriginal (scans, edited files), the shooting time in XMP (exif:DateTimeOriginal, then
// photoshop:DateCreated) or in IPTC (DateCreated + TimeCreated in the APP13 Photoshop block).
//
// Reads only the segments before the image data: at most kMaxSegments of them, each once, every
// length checked against the data, so that a malformed file ends the scan instead of looping.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "exif_read/jpeg_marker.h"
#include "exif_read/photo_format.h"
#include "exif_read/shooting_time.h"
#include "exif_read/tiff_input.h"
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
  // Read from the first APP1 segment whose data begins "Exif" (the two bytes behind it not
  // checked), the segment that ReadShootingTime reads.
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

// A photo's shooting time with what else the run was asked to use.
struct PhotoTime {
  double shooting_time = 0;  // a date value of the camera's local time; 0 when none was found
  ExifHeader header;         // as ReadShootingTime leaves it
  // The photo's own offset, seconds east of UTC: the Exif offset (when asked for) of an Exif
  // DateTimeOriginal, or the offset that an XMP or IPTC time carries.
  std::optional<int32_t> own_offset;
  std::string time_source;   // "Exif", or FallbackTime::source; empty when there is no time
  PhotoKind kind;            // the photo's format, told by its content (DetectPhotoFormat)
  // The camera that took it (ReadPhotoCamera), when the photo has an Exif header; else empty.
  std::string camera;
};

// The shooting time of a photo of any format that viva reads, told by its content
// (DetectPhotoFormat, with the stream's name as the file's name), with JPEG's rules everywhere:
// Exif DateTimeOriginal (in IFD0 or the Exif IFD) and the camera, then, when asked for, the Exif offset
// (want_offset: OffsetTimeOriginal, else OffsetTime) and, for a photo without DateTimeOriginal,
// its XMP or IPTC time (want_fallback).
//  - JPEG (and a file of no known format): ReadJpegPhotoTime.
//  - HEIC, HEIF, HIF, AVIF: the Exif item of the primary image (heif_file.h), its TIFF header at
//    the offset its first 4 bytes give; the XMP item for the fallback. header.ExifBase is 0.
//  - TIFF, DNG and RAW files built as TIFF: the file's own IFDs; XMP (tag 700) and IPTC (tags 33723
//    and 34377) for the fallback. header.IntelOrder is the file's order, ExifBase 0.
//  - Canon CR3: the TIFF structures of its 'CMT1' and 'CMT2' boxes; its XMP box.
//  - Fujifilm RAF: the JPEG preview embedded in it, read as a JPEG.
// Throws UnsupportedFormatError naming the photo and its format for any other format viva knows
// (CRW, MRW, X3F, PNG, ...); FormatError naming the photo and the offset for a HEIF or CR3 whose
// boxes break their rules; what ReadShootingTime throws (UnreadableDateError for a malformed
// DateTimeOriginal, which no fallback replaces). Reads only.
PhotoTime ReadPhotoTime(Stream& photo, bool want_offset, bool want_fallback);
// Opens the photo for reading only (OpenError when it cannot be opened) and reads it as above.
PhotoTime ReadPhotoTime(const std::filesystem::path& photo, bool want_offset, bool want_fallback);

// ReadShootingTime and the camera, then, when asked for, the JPEG's Exif offset (want_offset) and,
// for a photo without DateTimeOriginal, its XMP or IPTC time (want_fallback). With neither, the
// time is exactly ReadShootingTime's. Throws what ReadShootingTime throws.
PhotoTime ReadJpegPhotoTime(Stream& photo, bool want_offset, bool want_fallback);

// The pieces of the rules above, for every format:
// OffsetTimeOriginal, else OffsetTime, of the Exif IFD that IFD0's Exif pointer names.
std::optional<int32_t> ExifOffsetTime(const TiffInput& tiff);
// The same of the Exif IFD at TIFF offset `exif_ifd`.
std::optional<int32_t> OffsetTimeOfExifIfd(const TiffInput& tiff, uint64_t exif_ifd);
// exif:DateTimeOriginal, else photoshop:DateCreated, of an XMP packet; empty when it holds neither
// as a complete date and time, or is not well-formed.
std::optional<FallbackTime> XmpPacketTime(const uint8_t* xmp, size_t size);
// DateCreated + TimeCreated of IPTC IIM datasets (record 2, datasets 55 and 60).
std::optional<FallbackTime> IptcDatasetsTime(std::string_view iim);
// The same of Photoshop image resources ("8BIM" blocks), from their resource 0x0404.
std::optional<FallbackTime> PhotoshopBlocksTime(const uint8_t* blocks, size_t size);

// An Exif offset text "+HH:MM" / "-HH:MM" (hours 0 to 14, minutes 0 to 59), as seconds east of
// UTC; empty for anything else (the blanks "   :  " of an unknown offset included).
std::optional<int32_t> ParseOffsetText(std::string_view text);

// An XMP date "YYYY-MM-DDThh:mm[:ss[.fraction]][Z|+hh:mm|-hh:mm]" (also "+h:mm", which some
// Photoshop versions write) as local seconds and its offset;
// empty for a date without a time of day and for anything malformed.
std::optional<FallbackTime> ParseXmpDate(std::string_view text);

}  // namespace viva
