#include "exif_write/exif_rewrite.h"

#include <string>

#include "exif_read/jpeg_marker.h"
#include "exif_read/tiff_input.h"
#include "exif_write/gps_entries.h"
#include "exif_write/mpf_fixup.h"
#include "platform/byte_order.h"
#include "platform/errors.h"
#include "platform/path_text.h"

namespace viva {

namespace {

// The photo position of the first byte after its Exif APP1 segment, as its length field says.
uint64_t SourceSegmentEnd(Stream& source, uint64_t base) {
  uint8_t length[2];
  source.Seek(base - 8);
  ReadZeroFilled(source, length, sizeof length);
  return base - 8 + BigEndian16(length);
}

}  // namespace

std::optional<ExifPreScan> PreScanPhoto(Stream& source, const PhotoWrite& request) {
  try {
    // The APP1 marker, its length, "Exif" and two bytes, then the TIFF header: what the shooting
    // time reader found there. Anything else means ExifBase no longer describes this file.
    const int64_t base = request.ExifBase;
    if (base < 10) return std::nullopt;
    uint8_t head[10];
    source.Seek(static_cast<uint64_t>(base - 10));
    if (!ReadZeroFilled(source, head, sizeof head)) return std::nullopt;
    if (head[0] != 0xFF || head[1] != 0xE1 || !BeginsExifIdentifier(head + 4, 6)) return std::nullopt;
    const uint32_t segment_length = BigEndian16(head + 2);
    const TiffInput tiff(source, static_cast<uint64_t>(base), true);
    return PreScanTiff(tiff, segment_length >= 8 ? segment_length - 8 : 0, request);
  } catch (const StreamError&) {
    return std::nullopt;
  }
}

ExifSegmentTail RewriteExif(Stream& source, Stream& target, const PhotoWrite& request,
                            const ExifPreScan& scan, std::optional<TiffForm> only,
                            const SegmentEdits* edits) {
  std::string why;
  if (!GpsFixFitsTags(request.fix, request.TrackRecordSize, &why)) {
    throw RangeError(PathText(request.photo) + ": " + why);
  }
  const auto base = static_cast<uint64_t>(request.ExifBase);
  // A photo that ends before its Exif segment does was cut short: what follows the segment is
  // copied from the segment's end on, so the bytes of the photo behind the TIFF data would be
  // lost, and the result would pass for a whole photo.
  const uint64_t segment_end = SourceSegmentEnd(source, base);
  if (segment_end > source.Size()) {
    throw ReadError(source.Name() + " ends at byte " + std::to_string(source.Size()) +
                    ", inside its Exif segment, which runs to byte " + std::to_string(segment_end));
  }
  // The structure and, behind it, the rest of the photo, whose MakerNote previews may lie there.
  const TiffInput tiff(source, base, scan.IntelOrder);
  ExifPreScan segment_scan = scan;
  segment_scan.structure_end = static_cast<uint32_t>(segment_end - base);
  TiffRewrite rewrite = RewriteTiff(tiff, request, segment_scan, kMaxExifTiffSize, only);
  const int64_t growth = static_cast<int64_t>(rewrite.tiff.size()) - static_cast<int64_t>(segment_scan.structure_end);
  for (const TrailingOffsetField& field : rewrite.trailing) {
    // A preview behind the segment moves with it, and with the segments edited in front of it.
    int64_t moved = growth;
    if (edits && uint64_t{field.offset} + 4 <= rewrite.tiff.size()) {
      moved += edits->Shift(base + FromFileOrder(rewrite.tiff.data() + field.offset, 4, field.IntelOrder));
    }
    MoveTrailingFields(rewrite.tiff, {field}, moved);
  }

  // The photo up to the length field, the new length, "Exif" and its two bytes, the structure.
  source.Seek(0);
  target.Seek(0);
  CopyBytes(source, target, base - 8);
  const uint64_t length = rewrite.tiff.size() + 8;
  const uint8_t length_field[2] = {static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xFF)};
  target.Write(length_field, sizeof length_field);
  source.Seek(base - 6);
  CopyBytes(source, target, 6);
  target.Write(rewrite.tiff.data(), rewrite.tiff.size());

  ExifSegmentTail tail;
  tail.source_tail = segment_end;
  tail.target_tail = target.Size();
  tail.form = rewrite.form;
  tail.why = rewrite.why;
  tail.warnings = rewrite.warnings;
  source.Seek(tail.source_tail);
  if (edits) {
    edits->CopyApplying(source, target, tail.source_tail);
  } else if (source.Size() > tail.source_tail) {
    CopyBytes(source, target, source.Size() - tail.source_tail);
  }
  FixMultiPictureIndex(source, target, tail.source_tail, tail.target_tail, edits);
  return tail;
}

ExifRewriteResult RewritePhotoExif(Stream& source, Stream& target, const PhotoWrite& request,
                                   std::optional<TiffForm> only, ExifSegmentTail* tail) {
  const std::optional<ExifPreScan> scan = PreScanPhoto(source, request);
  if (!scan) return ExifRewriteResult::kUnreadable;
  if (GpsInformationComplete(*scan, request.TrackRecordSize)) return ExifRewriteResult::kGpsComplete;
  const ExifSegmentTail written = RewriteExif(source, target, request, *scan, only);
  if (tail) *tail = written;
  return ExifRewriteResult::kRewritten;
}

}  // namespace viva
