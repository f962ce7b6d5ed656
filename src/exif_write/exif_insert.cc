#include "exif_write/exif_insert.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "exif_read/jpeg_marker.h"
#include "exif_write/gps_entries.h"
#include "exif_write/mpf_fixup.h"
#include "platform/errors.h"
#include "platform/path_text.h"

namespace viva {

namespace {

constexpr uint8_t kApp0 = 0xE0;
constexpr uint8_t kApp1 = 0xE1;

// The segment head and TIFF structure in front of the GPS IFD: APP1, its length (patched), "Exif"
// and two zero bytes, the Intel TIFF header with IFD0 at 8, IFD0 with its one entry (GPSInfo, LONG,
// 1, the GPS IFD at 26) and no next IFD.
constexpr uint8_t kSegmentHead[] = {
    0xFF, kApp1, 0x00, 0x00, 'E', 'x', 'i', 'f', 0x00, 0x00,  // marker, length, identifier
    'I', 'I', 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00,             // TIFF header
    0x01, 0x00,                                               // IFD0: one entry
    0x25, 0x88, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x1A, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00,                                   // no IFD1
};
constexpr uint64_t kTiffHeaderAt = 10;    // from the marker
constexpr uint32_t kGpsIfdOffset = 26;    // from the TIFF header

bool IsJpeg(Stream& photo) {
  uint8_t soi[2];
  photo.Seek(0);
  return photo.Read(soi, 2) == 2 && soi[0] == 0xFF && soi[1] == 0xD8;
}

// Whether the segment's data begins with `identifier`.
bool Begins(Stream& photo, const JpegSegment& segment, const char* identifier) {
  const size_t size = std::strlen(identifier);
  if (segment.length < 2 + size) return false;
  char data[8] = {};
  photo.Seek(segment.marker_at + 4);
  return photo.Read(data, size) == size && std::memcmp(data, identifier, size) == 0;
}

}  // namespace

std::optional<uint64_t> FindExifInsertion(Stream& photo) {
  if (!IsJpeg(photo)) return std::nullopt;
  uint64_t at = 2;
  bool leading = true;
  bool exif = false;
  const bool walked = WalkJpegSegments(photo, 2, [&](const JpegSegment& segment) {
    if (segment.code == kApp0 && leading) {
      at = segment.End();
    } else {
      leading = false;
    }
    if (segment.code == kApp1 && Begins(photo, segment, "Exif")) {
      exif = true;
      return false;
    }
    return true;
  });
  if (!walked || exif) return std::nullopt;
  return at;
}

uint64_t InsertExifSegment(Stream& source, Stream& target, const PhotoWrite& request, uint64_t at,
                           const SegmentEdits* edits) {
  std::string why;
  if (!GpsFixFitsTags(request.fix, request.TrackRecordSize, &why)) {
    throw RangeError(PathText(request.photo) + ": " + why);
  }
  source.Seek(0);
  target.Seek(0);
  CopyBytes(source, target, at);
  target.Write(kSegmentHead, sizeof kSegmentHead);
  const uint64_t base = at + kTiffHeaderAt;
  TiffOutput out(target, base);
  GpsEntryWriter gps(out, request.fix, request.TrackRecordSize);
  gps.WriteNewGpsIfd();
  const uint64_t tail = target.Size();
  const uint64_t length = tail - at - 2;
  const uint8_t length_field[2] = {static_cast<uint8_t>(length >> 8),
                                   static_cast<uint8_t>(length & 0xFF)};
  target.Seek(at + 2);
  target.Write(length_field, sizeof length_field);
  source.Seek(at);
  target.Seek(tail);
  if (edits) {
    edits->CopyApplying(source, target, at);
  } else if (source.Size() > at) {
    CopyBytes(source, target, source.Size() - at);
  }
  FixMultiPictureIndex(source, target, at, tail, edits);
  return base;
}

bool InsertedExifReadsBack(Stream& source, Stream& target, uint64_t at, const SegmentEdits* edits) {
  uint8_t head[sizeof kSegmentHead];
  target.Seek(at);
  if (target.Read(head, sizeof head) != sizeof head) return false;
  const uint32_t length = uint32_t{head[2]} << 8 | head[3];
  if (length < sizeof kSegmentHead - 2) return false;
  head[2] = 0;
  head[3] = 0;
  if (std::memcmp(head, kSegmentHead, sizeof head) != 0) return false;
  // The GPS IFD: its entries in ascending order, GPSVersionID first, inside the segment.
  const uint64_t base = at + kTiffHeaderAt;
  const uint64_t segment_end = at + 2 + length;
  uint8_t count_bytes[2];
  target.Seek(base + kGpsIfdOffset);
  if (target.Read(count_bytes, 2) != 2) return false;
  const uint32_t count = count_bytes[0] | uint32_t{count_bytes[1]} << 8;
  if (count == 0 || base + kGpsIfdOffset + 2 + 12 * uint64_t{count} + 4 > segment_end) return false;
  int previous = -1;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t entry[12];
    if (target.Read(entry, sizeof entry) != sizeof entry) return false;
    const int tag = entry[0] | entry[1] << 8;
    if (tag <= previous || (i == 0 && tag != 0)) return false;
    previous = tag;
  }
  // Behind it, the photo's own segments up to the start of scan, and the edits.
  HeaderLayout layout;
  layout.span_begin = at;
  layout.span_end = at;
  layout.output_span_end = segment_end;
  layout.edits = edits;
  return HeaderSegmentsReadBack(source, target, layout);
}

}  // namespace viva
