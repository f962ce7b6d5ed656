// WriteGpsToPhoto() and PreviewGpsWrite() (gps_writer.h): each photo goes to the writer of its
// format, told by its content as the shooting-time reader tells it.

#include <memory>
#include <string>

#include "exif_read/photo_format.h"
#include "exif_write/gps_writer.h"
#include "exif_write/heif_writer.h"
#include "exif_write/jpeg_writer.h"
#include "exif_write/sidecar_write.h"
#include "exif_write/tiff_writer.h"
#include "platform/errors.h"
#include "platform/stream.h"

namespace viva {

namespace {

using Writer = WriteOutcome (*)(const PhotoWrite&);

struct FormatWriters {
  Writer write;
  Writer preview;
};

// The writers of the format that the photo's content shows; empty when the photo cannot be
// opened. Throws UnsupportedFormatError, naming the photo and its format, for a format that viva
// does not write.
std::optional<FormatWriters> WritersFor(const PhotoWrite& request) {
  PhotoKind kind;
  try {
    const std::unique_ptr<Stream> photo = OpenForRead(request.photo);
    kind = DetectPhotoFormat(*photo, request.photo);
  } catch (const OpenError&) {
    return std::nullopt;
  }
  switch (kind.format) {
    case PhotoFormat::kJpeg:
    case PhotoFormat::kUnknown:
      return FormatWriters{WriteGpsToJpeg, PreviewJpegWrite};
    case PhotoFormat::kHeif:
      return FormatWriters{WriteGpsToHeif, PreviewHeifWrite};
    case PhotoFormat::kTiff:
    case PhotoFormat::kDng:
      return FormatWriters{WriteGpsToTiff, PreviewTiffWrite};
    case PhotoFormat::kTiffRaw:
    case PhotoFormat::kCr3:
    case PhotoFormat::kRaf:
      // A RAW file is never written: its GPS goes into its XMP sidecar.
      return FormatWriters{WriteGpsToSidecar, PreviewSidecarWrite};
    case PhotoFormat::kUnsupported:
      break;
  }
  throw UnsupportedFormatError(UnsupportedFormatMessage(request.photo, kind));
}

}  // namespace

WriteOutcome WriteGpsToPhoto(const PhotoWrite& request) {
  const std::optional<FormatWriters> writers = WritersFor(request);
  return writers ? writers->write(request) : WriteOutcome::kUnreadable;
}

WriteOutcome PreviewGpsWrite(const PhotoWrite& request) {
  const std::optional<FormatWriters> writers = WritersFor(request);
  return writers ? writers->preview(request) : WriteOutcome::kUnreadable;
}

}  // namespace viva
