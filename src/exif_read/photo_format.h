// What kind of photo a file is, told by its content: the first bytes, and for files built as TIFF
// the first IFDs. The name only ever makes the answer more careful: a file built as TIFF whose
// extension names a camera's RAW format (".NEF", ".ARW") is taken as that RAW file, which viva never
// writes; a name never makes a file a JPEG, a HEIF or a TIFF.
#pragma once

#include <filesystem>
#include <string>

#include "platform/stream.h"

namespace viva {

enum class PhotoFormat {
  kUnknown,      // nothing viva knows: read as a JPEG would be (it has no shooting time)
  kJpeg,         // tagged in the file
  kHeif,         // HEIC, HEIF, HIF, AVIF: tagged in the file
  kTiff,         // tagged in the file
  kDng,          // tagged in the file
  kTiffRaw,      // a camera's RAW file built as TIFF (CR2, NEF, ARW, ORF, RW2, PEF, IIQ, ...)
  kCr3,          // Canon CR3, built of ISO media boxes
  kRaf,          // Fujifilm RAF, whose shooting time is in its embedded JPEG
  kUnsupported,  // a format viva reads no shooting time from (CRW, MRW, X3F, PNG, ...)
};

struct PhotoKind {
  PhotoFormat format = PhotoFormat::kUnknown;
  // The format's name for messages: "JPEG", "HEIC", "AVIF", "TIFF", "DNG", "Nikon NEF", "Canon CRW".
  std::string name;
  // For TIFF, DNG and RAW files built as TIFF: the byte order of the file's TIFF header.
  bool intel = true;
};

// True for the RAW formats: their GPS goes into an XMP sidecar, the file itself is never written.
inline bool IsRawFormat(PhotoFormat format) {
  return format == PhotoFormat::kTiffRaw || format == PhotoFormat::kCr3 ||
         format == PhotoFormat::kRaf;
}

// Tells the stream's format from its first bytes (and, for a TIFF, its first IFDs and SubIFDs);
// `name` is the file's name, used as the header says. Reads only; never throws for the content
// (ReadError for an I/O failure). Leaves the stream anywhere.
PhotoKind DetectPhotoFormat(Stream& photo, const std::filesystem::path& name);

// The text of an UnsupportedFormatError for the photo: its path and what it is.
std::string UnsupportedFormatMessage(const std::filesystem::path& photo, const PhotoKind& kind);

}  // namespace viva
