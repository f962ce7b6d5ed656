#include "exif_write/heif_writer.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "exif_read/exif_item.h"
#include "exif_write/exif_check.h"
#include "exif_write/exif_insert.h"
#include "exif_write/exif_rewrite.h"
#include "exif_write/tiff_rewrite.h"
#include "exif_write/file_rewrite.h"
#include "isobmff/heif_edit.h"
#include "isobmff/heif_file.h"
#include "platform/byte_order.h"
#include "platform/errors.h"
#include "platform/path_text.h"

namespace viva {

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kExifPrefix[] = {'E', 'x', 'i', 'f', 0, 0};

// The TIFF data of a JPEG's Exif segment whose header lies at `base`, to the segment's end.
Bytes SegmentTiff(const MemoryStream& jpeg, uint64_t base) {
  const Bytes& bytes = jpeg.bytes();
  const uint64_t length_at = base - 8;
  const uint64_t end = length_at + BigEndian16(bytes.data() + length_at);
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(base),
               bytes.begin() + static_cast<std::ptrdiff_t>(end));
}

// What is decided before the file is written: the photo, its structure, and the Exif item's new
// data with the GPS values it holds.
struct HeifPlan {
  WriteOutcome outcome = WriteOutcome::kTagged;  // anything else: decided, nothing to write
  std::unique_ptr<Stream> source;
  HeifFile file;
  std::optional<uint32_t> exif;
  Bytes payload;
  PhotoWrite request;
  ReceivedGps received;
};

HeifPlan Decided(WriteOutcome outcome) {
  HeifPlan plan;
  plan.outcome = outcome;
  return plan;
}

HeifPlan PlanHeifWrite(const PhotoWrite& given) {
  HeifPlan plan;
  try {
    plan.source = OpenForRead(given.photo);
  } catch (const OpenError&) {
    return Decided(WriteOutcome::kUnreadable);
  }
  Stream& source = *plan.source;
  plan.file = ReadHeifFile(source);
  plan.exif = FindExifItem(plan.file);
  plan.request = given;
  if (plan.exif) {
    const Bytes item = ReadItemData(source, plan.file, *plan.exif, kMaxExifItemBytes);
    const ExifItemTiff at = LocateExifItemTiff(source, plan.file, *plan.exif, item);
    const uint8_t* old_tiff = item.data() + at.offset;
    const size_t old_size = item.size() - static_cast<size_t>(at.offset);
    const TiffInput before(old_tiff, old_size, at.intel, source.Name());
    const std::optional<ExifPreScan> scan =
        PreScanTiff(before, static_cast<uint32_t>(old_size), given);
    if (!scan) return Decided(WriteOutcome::kUnreadable);
    if (GpsInformationComplete(*scan, given.TrackRecordSize)) return Decided(WriteOutcome::kGpsComplete);
    plan.request = AsWritten(given);
    CheckFixFitsTags(plan.request);
    const TiffRewrite rewrite = RewriteTiff(before, plan.request, *scan, kMaxExifItemBytes);
    if (given.messages) {
      given.messages->insert(given.messages->end(), rewrite.warnings.begin(), rewrite.warnings.end());
    }
    const TiffInput after(rewrite.tiff.data(), rewrite.tiff.size(), true, source.Name());
    if (!SameTiff(before, old_size, after, rewrite.tiff.size(), rewrite.form,
                  GpsEntryChangesOf(plan.request, scan->OverwriteGps), 0, nullptr)) {
      return Decided(WriteOutcome::kMakerDataWouldChange);
    }
    MemoryStream written(rewrite.tiff, source.Name());
    plan.received = ReadReceivedGps(written, 0);
    // What stands in front of the TIFF header (the header offset, "Exif\0\0") is kept.
    plan.payload.assign(item.begin(), item.begin() + static_cast<std::ptrdiff_t>(at.offset));
    plan.payload.insert(plan.payload.end(), rewrite.tiff.begin(), rewrite.tiff.end());
  } else {
    plan.request = AsWritten(given);
    CheckFixFitsTags(plan.request);
    // A new Exif item: the TIFF structure that a JPEG without Exif receives (exif_insert.h),
    // behind the header offset 6 and "Exif\0\0", as cameras write it. (The JPEG it is made in holds
    // nothing else: SOI, an empty start of scan, EOI.)
    MemoryStream empty({0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xD9}, source.Name());
    MemoryStream inserted({}, source.Name());
    const uint64_t base = InsertExifSegment(empty, inserted, plan.request, 2);
    if (!InsertedExifReadsBack(empty, inserted, 2)) return Decided(WriteOutcome::kMakerDataWouldChange);
    plan.received = ReadReceivedGps(inserted, base);
    plan.payload = {0, 0, 0, sizeof kExifPrefix};
    plan.payload.insert(plan.payload.end(), std::begin(kExifPrefix), std::end(kExifPrefix));
    const Bytes tiff = SegmentTiff(inserted, base);
    plan.payload.insert(plan.payload.end(), tiff.begin(), tiff.end());
  }
  return plan;
}

// Writes the file and checks it: the check's difference is an error, which names the photo.
void WriteAndCheck(const HeifPlan& plan, Stream& source, Stream& output, bool written) {
  const HeifExifEdit edit = WriteHeifExif(source, plan.file, plan.exif, plan.payload, output);
  RunRewrittenOutputHook(output, written);
  std::string difference;
  if (!SameHeifExceptExif(source, plan.file, output, edit, plan.payload, &difference)) {
    throw FormatError(PathText(plan.request.photo) +
                      ": not written: the result would differ from the photo: " + difference);
  }
}

}  // namespace

WriteOutcome WriteGpsToHeif(const PhotoWrite& given) {
  HeifPlan plan = PlanHeifWrite(given);
  if (plan.outcome != WriteOutcome::kTagged) return plan.outcome;
  Stream& source = *plan.source;
  const WriteOutcome outcome =
      RewriteAndPlace(plan.request, std::move(plan.source), [&](Stream& output) {
        WriteAndCheck(plan, source, output, true);
        return true;
      });
  if (outcome == WriteOutcome::kTagged && given.received) *given.received = plan.received;
  return outcome;
}

WriteOutcome PreviewHeifWrite(const PhotoWrite& given) {
  HeifPlan plan = PlanHeifWrite(given);
  if (plan.outcome != WriteOutcome::kTagged) return plan.outcome;
  ReferencingStream output(plan.source->Name());
  WriteAndCheck(plan, *plan.source, output, false);
  if (given.received) *given.received = plan.received;
  return WriteOutcome::kTagged;
}

}  // namespace viva
