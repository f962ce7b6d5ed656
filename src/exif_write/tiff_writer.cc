/*
 * Adds GPS data to a TIFF file by copying it, patching the copy and appending a block.
 * PlanTiffWrite() reads the source and either settles the outcome or fills a TiffPlan.
 * WriteAndReadBack() applies that plan to an output stream and compares the result with the
 * source. The real write and the preview share both steps and differ in the stream they write to
 * and in what a failed comparison leads to.
 */
#include "exif_write/tiff_writer.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "exif_read/tiff_input.h"
#include "exif_write/exif_check.h"
#include "exif_write/file_rewrite.h"
#include "exif_write/tiff_rewrite.h"
#include "exif_write/tiff_structure.h"
#include "platform/errors.h"

namespace viva {

namespace {

// With an outcome other than kTagged the rest stays at its defaults, with `source` null, so
// callers test `outcome` before they touch the stream.
struct TiffPlan {
  WriteOutcome outcome = WriteOutcome::kTagged;  // anything else: decided, nothing to write
  std::unique_ptr<Stream> source;
  uint64_t size = 0;
  AppendPlan append;
  PhotoWrite request;
  GpsEntryChanges gps;  // what the append form does to the file's GPS entries
};

TiffPlan Decided(WriteOutcome outcome) {
  TiffPlan plan;
  plan.outcome = outcome;
  return plan;
}

TiffPlan PlanTiffWrite(const PhotoWrite& given) {
  TiffPlan plan;
  try {
    plan.source = OpenForRead(given.photo);
  } catch (const OpenError&) {
    return Decided(WriteOutcome::kUnreadable);
  }
  plan.size = plan.source->Size();
  // The whole file is the structure: its strips and tiles, too, are named by its IFDs.
  const TiffInput tiff(*plan.source, 0, true);
  // Held at the 32-bit limit, because a plain cast would wrap: a 5 GiB file would seem to end at 1
  // GiB. The walk below takes the full size.
  const uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(plan.size, UINT32_MAX));
  const std::optional<ExifPreScan> scan = PreScanTiff(tiff, end, given);
  if (!scan) return Decided(WriteOutcome::kUnreadable);
  // Decided before the fix is checked against the tags, so a photo that is already complete is
  // reported as such even when the new position would not fit.
  if (GpsInformationComplete(*scan, given.TrackRecordSize)) return Decided(WriteOutcome::kGpsComplete);
  plan.request = AsWritten(given);
  CheckFixFitsTags(plan.request);
  // The unaccounted bytes are not counted: that would read the whole file once more, for a number
  // that matters to a rebuild, not to an append.
  const std::optional<TiffStructure> structure = WalkTiffStructure(tiff, plan.size, false);
  if (!structure) return Decided(WriteOutcome::kUnreadable);
  plan.append = PlanAppend(tiff, *structure, *scan, plan.size, plan.request);
  plan.gps = GpsEntryChangesOf(plan.request, scan->OverwriteGps);
  return plan;
}

// Writes the file with its patches and appended block into `output` and reads it back: true when
// the old structure stands as it stood and every entry reads the same.
bool WriteAndReadBack(const TiffPlan& plan, Stream& source, Stream& output, bool written,
                      ReceivedGps& received) {
  source.Seek(0);
  output.Seek(0);
  CopyBytes(source, output, plan.size);
  for (const TiffPatch& patch : plan.append.patches) {
    output.Seek(patch.offset);
    output.Write(patch.bytes.data(), patch.bytes.size());
  }
  output.Seek(plan.size);
  // The patches and the block use offsets fixed at planning, so the gap must be filled: a file of
  // 1001 bytes with its block at 1002 gets one zero byte, one of 1000 with its block at 1000 gets
  // none.
  if (plan.append.block_offset > plan.size) {
    const uint8_t zero = 0;
    output.Write(&zero, 1);
  }
  output.Write(plan.append.block.data(), plan.append.block.size());
  // Runs ahead of the comparison, so that whatever the hook does to the output is read back too.
  RunRewrittenOutputHook(output, written);
  const TiffInput before(source, 0, true);
  const TiffInput after(output, 0, true);
  if (!SameTiff(before, plan.size, after, output.Size(), TiffForm::kAppend, plan.gps, 0, nullptr))
    return false;
  received = ReadReceivedGps(output, 0);
  return true;
}

}  // namespace

WriteOutcome WriteGpsToTiff(const PhotoWrite& given) {
  TiffPlan plan = PlanTiffWrite(given);
  if (plan.outcome != WriteOutcome::kTagged) return plan.outcome;
  // Taken before the move below, which leaves plan.source null; the stream itself stays where it
  // is, so the lambda must use this reference and not the plan's pointer.
  Stream& source = *plan.source;
  ReceivedGps received;
  const WriteOutcome outcome =
      RewriteAndPlace(plan.request, std::move(plan.source), [&](Stream& output) {
        return WriteAndReadBack(plan, source, output, true, received);
      });
  if (outcome == WriteOutcome::kTagged && given.received) *given.received = received;
  return outcome;
}

WriteOutcome PreviewTiffWrite(const PhotoWrite& given) {
  TiffPlan plan = PlanTiffWrite(given);
  if (plan.outcome != WriteOutcome::kTagged) return plan.outcome;
  ReferencingStream output(plan.source->Name());
  ReceivedGps received;
  // The full copy and comparison run here as in the real write, so a result that differs is found
  // before a file is touched.
  if (!WriteAndReadBack(plan, *plan.source, output, false, received)) {
    return WriteOutcome::kMakerDataWouldChange;
  }
  if (given.received) *given.received = received;
  return WriteOutcome::kTagged;
}

}  // namespace viva
