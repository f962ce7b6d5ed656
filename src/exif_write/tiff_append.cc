// The append form: the photo's structure stays as it stands; a new IFD0 and the GPS IFD, in the
// photo's byte order, go behind it, and the header points at the new IFD0.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "exif_read/tiff_format.h"
#include "exif_write/gps_entries.h"
#include "exif_write/tiff_forms.h"
#include "exif_write/tiff_output.h"
#include "exif_write/tiff_rewrite.h"
#include "platform/byte_order.h"
#include "platform/errors.h"
#include "platform/path_text.h"

namespace viva {

namespace {

// A 4-byte number as bytes in the photo's byte order.
std::vector<uint8_t> Number32(uint32_t value, bool intel) {
  std::vector<uint8_t> bytes(4);
  PutInOrder32(bytes.data(), value, intel);
  return bytes;
}

// The GPS IFD the append form writes, with the values it carries, holds at most this many bytes:
// a GPS IFD whose values are larger (entries that name overlapping runs of a file, say) is no
// photo's, and would otherwise cost memory in proportion to their number times the file's size.
constexpr uint64_t kMaxBlock = 1 << 20;

class AppendWriter {
 public:
  // The block may hold at most `max_block` bytes (ExifTooLargeError before values that would pass
  // it are copied).
  AppendWriter(const TiffInput& source, const TiffStructure& structure, const ExifPreScan& scan,
               const PhotoWrite& request, uint64_t block_offset, uint64_t max_block)
      : source_(source),
        structure_(structure),
        scan_(scan),
        request_(request),
        block_offset_(block_offset),
        max_block_(max_block),
        block_({}, source.Name()),
        out_(block_, 0, scan.IntelOrder, block_offset),
        gps_(out_, request.fix, request.TrackRecordSize) {}

  AppendPlan Run() {
    AppendPlan plan;
    plan.block_offset = block_offset_;
    WriteIfd0();
    WriteGpsIfd();
    plan.block = block_.bytes();
    if (block_offset_ + plan.block.size() > UINT32_MAX) {
      throw RangeError(PathText(request_.photo) + ": the GPS tags would end past 4 GiB, where TIFF offsets end");
    }
    plan.patches.push_back({4, Number32(static_cast<uint32_t>(block_offset_), scan_.IntelOrder)});
    for (const auto& [first, end] : GpsOnlyRanges(structure_)) {
      plan.patches.push_back({first, std::vector<uint8_t>(static_cast<size_t>(end - first), 0)});
    }
    for (uint32_t field : scan_.trailing_starts) plan.trailing.push_back({field, scan_.trailing_starts_intel});
    return plan;
  }

 private:
  // The old IFD0's entries as they stand, the GPS pointer put in or replaced, and its link.
  void WriteIfd0() {
    std::vector<std::array<uint8_t, kIfdEntrySize>> entries;
    std::vector<uint16_t> tags;
    const IfdTableRead table = ForEachIfdEntry(source_, scan_.ifd0_offset, [&](const IfdEntry& entry, uint64_t at) {
      std::array<uint8_t, kIfdEntrySize> bytes;
      source_.Read(at, bytes.data(), bytes.size());
      entries.push_back(bytes);
      tags.push_back(entry.tag);
      return true;
    });
    if (!table.whole()) throw ReadError(source_.Name() + ": IFD0 ends past the data");
    // One GPS pointer: the photo's in its place (a second one dropped), or a new one in tag order.
    const auto pointers = static_cast<uint32_t>(std::count(tags.begin(), tags.end(), kGpsIfdPointerTag));
    const bool replace = pointers > 0;
    const uint32_t written = table.count - pointers + 1;
    out_.U16(static_cast<uint16_t>(written));
    bool gps_written = false;
    auto write_gps_pointer = [&] {
      gps_pointer_field_ = block_.Position() + 8;
      out_.U16(kGpsIfdPointerTag);
      out_.U16(kTypeLong);
      out_.U32(1);
      out_.U32(0);
      gps_written = true;
    };
    for (size_t e = 0; e < entries.size(); ++e) {
      if (tags[e] == kGpsIfdPointerTag) {
        if (!gps_written) write_gps_pointer();
        continue;
      }
      if (!gps_written && !replace && tags[e] > kGpsIfdPointerTag) write_gps_pointer();
      block_.Write(entries[e].data(), entries[e].size());
    }
    if (!gps_written) write_gps_pointer();
    uint8_t link[4];
    source_.Read(table.link_offset, link, sizeof link);
    block_.Write(link, sizeof link);
  }

  // The GPS IFD anew: the photo's entries completed, replaced and dropped as the rebuild does it,
  // their values with them, or a new GPS IFD when the photo has none that can be read.
  void WriteGpsIfd() {
    out_.PadToEven();
    const uint32_t gps_offset = out_.EndOffset();
    out_.PatchU32(gps_pointer_field_, gps_offset);
    out_.SeekEnd();
    std::vector<IfdEntry> old;
    bool readable = false;
    // The photo's GPS IFD, when the walk reached one at its GPS pointer; a pointer that leads to
    // another IFD (the Exif IFD, say) or to none gets a new one.
    const bool has_gps_ifd = std::any_of(structure_.ifds.begin(), structure_.ifds.end(), [this](const TiffIfd& ifd) {
      return ifd.kind == TiffIfdKind::kGps && ifd.offset == scan_.gps_ifd_offset;
    });
    if (scan_.GpsPointerPresent && has_gps_ifd) {
      const IfdTableRead table = ForEachIfdEntry(source_, scan_.gps_ifd_offset, [&old](const IfdEntry& entry, uint64_t) {
        old.push_back(entry);
        return true;
      });
      readable = table.whole();
    }
    if (!readable) {
      gps_.WriteNewGpsIfd();
      return;
    }
    GpsTagSet present = GpsTagSet::ForFix(request_.fix, request_.TrackRecordSize);
    uint64_t removed = 0;
    for (const IfdEntry& entry : old) {
      present.Set(entry.tag);
      if (RemovesGpsEntry(entry.tag, request_, scan_)) ++removed;
    }
    const uint64_t written = old.size() - removed + static_cast<uint64_t>(present.MissingCount());
    if (written > 0xFFFF) {
      throw RangeError(PathText(request_.photo) + ": the GPS IFD holds too many entries to complete");
    }
    const uint64_t ifd_at = block_.Position();
    out_.U16(static_cast<uint16_t>(written));
    out_.Zeros(12 * written + 4);
    uint64_t entry_at = ifd_at + 2;
    auto write_due = [&](uint32_t before) {
      for (uint16_t tag : kWrittenGpsTags) {
        if (tag >= before) break;
        if (present.Has(tag)) continue;
        block_.Seek(entry_at);
        gps_.WriteEntryFor(tag);
        present.Set(tag);
        entry_at += 12;
      }
    };
    for (const IfdEntry& entry : old) {
      write_due(entry.tag);
      if (RemovesGpsEntry(entry.tag, request_, scan_)) continue;
      block_.Seek(entry_at);
      entry_at += 12;
      if (ReplacesGpsEntry(entry.tag, request_, scan_)) {
        gps_.WriteEntryFor(entry.tag);
        continue;
      }
      out_.U16(entry.tag);
      out_.U16(entry.type);
      out_.U32(entry.count);
      if (entry.tag == kGpsVersionIdTag && entry.type == kTypeByte && entry.count == 4) {
        uint8_t version[4];
        std::copy(entry.field_bytes.begin(), entry.field_bytes.end(), version);
        RaiseGpsVersion(version);
        block_.Write(version, sizeof version);
      } else if (!entry.out_of_line() || !IsKnownTiffType(entry.type) ||
                 !source_.Holds(entry.value_field, entry.byte_size)) {
        // Inline, of no known size, or outside the data (nothing to carry): the field as it stands.
        block_.Write(entry.field_bytes.data(), entry.field_bytes.size());
      } else {
        // The value goes with the entry: the old one is zeroed where it stands.
        if (block_.Size() + entry.byte_size > max_block_) {
          throw ExifTooLargeError(ExifTooLargeMessage(request_.photo));
        }
        out_.PadToEven();
        out_.U32(out_.EndOffset());
        out_.SeekEnd();
        out_.CopyValues(source_, entry.value_field, entry.type, entry.count);
      }
    }
    write_due(0x10000);
  }

  const TiffInput& source_;
  const TiffStructure& structure_;
  const ExifPreScan& scan_;
  const PhotoWrite& request_;
  const uint64_t block_offset_;
  const uint64_t max_block_;
  MemoryStream block_;
  TiffOutput out_;
  GpsEntryWriter gps_;
  uint64_t gps_pointer_field_ = 0;  // block position of the GPS pointer's value field
};


// PlanAppend() with the block held to `max_block` bytes.
AppendPlan PlanAppendWithin(const TiffInput& tiff, const TiffStructure& structure, const ExifPreScan& scan,
                            uint64_t append_at, const PhotoWrite& request, uint64_t max_block) {
  std::string why;
  if (!GpsFixFitsTags(request.fix, request.TrackRecordSize, &why)) {
    throw RangeError(PathText(request.photo) + ": " + why);
  }
  TiffInput source = tiff;
  source.SetIntelOrder(scan.IntelOrder);
  return AppendWriter(source, structure, scan, request, append_at + append_at % 2, max_block).Run();
}

}  // namespace

AppendPlan PlanAppend(const TiffInput& tiff, const TiffStructure& structure, const ExifPreScan& scan,
                      uint64_t append_at, const PhotoWrite& request) {
  return PlanAppendWithin(tiff, structure, scan, append_at, request, kMaxBlock);
}

TiffRewrite AppendToTiff(const TiffInput& tiff, const TiffStructure& structure, const PhotoWrite& request,
                         const ExifPreScan& scan, uint64_t max_size) {
  const uint64_t end = scan.structure_end;
  const uint64_t room = max_size > end + 1 ? max_size - end - 1 : 0;
  const AppendPlan plan = PlanAppendWithin(tiff, structure, scan, end, request, std::min(room, kMaxBlock));
  if (plan.block_offset + plan.block.size() > max_size) {
    throw ExifTooLargeError(ExifTooLargeMessage(request.photo));
  }
  MemoryStream out({}, tiff.Name());
  tiff.CopyTo(0, end, out);
  for (const TiffPatch& patch : plan.patches) {
    out.Seek(patch.offset);
    out.Write(patch.bytes.data(), patch.bytes.size());
  }
  out.Seek(end);
  if (plan.block_offset > end) {
    const uint8_t zero = 0;
    out.Write(&zero, 1);
  }
  out.Write(plan.block.data(), plan.block.size());
  TiffRewrite result;
  result.form = TiffForm::kAppend;
  result.tiff = out.bytes();
  result.trailing = plan.trailing;
  return result;
}

}  // namespace viva
