#include "exif_write/tiff_rewrite.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "exif_read/tiff_format.h"
#include "exif_write/exif_check.h"
#include "exif_write/tiff_forms.h"
#include "platform/byte_order.h"
#include "platform/errors.h"
#include "platform/path_text.h"

namespace viva {

std::string ExifTooLargeMessage(const std::filesystem::path& photo) {
  return "エラー：" + PathText(photo) + "\r\n" +
         "Exifが６５ＫＢ以上になりました。\r\nファイルは変更されていません。";
}

const char* TiffFormName(TiffForm form) { return form == TiffForm::kRebuild ? "rebuild" : "append"; }

std::optional<ExifPreScan> PreScanTiff(const TiffInput& given, uint32_t structure_end,
                                       const PhotoWrite& request) {
  ExifPreScan scan;
  scan.GpsTagsPresent = GpsTagSet::ForFix(request.fix, request.TrackRecordSize);
  scan.OverwriteGps = request.OverwriteGps;
  scan.structure_end = structure_end;
  uint8_t header[8];
  if (!given.ReadAll(0, header, sizeof header)) return std::nullopt;
  scan.IntelOrder = header[0] == 'I' && header[1] == 'I';
  scan.ifd0_offset = FromFileOrder(header + 4, 4, scan.IntelOrder);
  // An IFD0 inside the TIFF header would be overwritten by the header the rebuild writes.
  if (scan.ifd0_offset < 8) return std::nullopt;

  TiffInput tiff = given;
  tiff.SetIntelOrder(scan.IntelOrder);
  bool exif_ifd_scanned = false;
  bool cut = false;  // the input ends inside a table read
  const IfdTableRead ifd0 = ForEachIfdEntry(tiff, scan.ifd0_offset, [&](const IfdEntry& entry, uint64_t) {
    const uint32_t pointer = entry.value_field;
    if (entry.tag == kExifIfdPointerTag && pointer >= 8 && !exif_ifd_scanned) {
      // The Exif IFD, up to its first MakerNote entry.
      exif_ifd_scanned = true;
      const IfdTableRead exif = ForEachIfdEntry(tiff, pointer, [&](const IfdEntry& maker_note, uint64_t) {
        if (maker_note.tag != kMakerNoteTag) return true;
        const uint32_t count = maker_note.count;
        if (count > 4) {
          scan.maker_note_offset = maker_note.value_field;
          scan.maker_note_count = count;
          scan.MakerNoteIfdStart = FindMakerNoteIfd(tiff, count, scan.maker_note_offset);
          // The structure's bytes that the input holds.
          const auto segment_end = static_cast<uint32_t>(std::min<uint64_t>(structure_end, tiff.size()));
          const MakerNoteLayout layout =
              DescribeMakerNote(tiff, count, scan.maker_note_offset, segment_end, scan.MakerNoteIfdStart);
          scan.maker_note_carriage = layout.carriage;
          scan.pinned_first = layout.extent_first;
          scan.pinned_end = layout.extent_end;
          scan.trailing_starts = layout.trailing_starts;
          scan.trailing_starts_intel = layout.trailing_starts_intel;
          scan.maker_note = DescribedMakerNote{scan.maker_note_offset, count, layout};
          if (layout.carriage != MakerNoteCarriage::kRelocate) scan.MakerNoteIfdStart = kNoMakerNoteIfd;
        }
        return false;
      });
      if (!exif.stopped && !exif.whole()) cut = true;
      return !cut;
    }
    if (entry.tag == kGpsIfdPointerTag) {
      scan.GpsPointerPresent = true;
      scan.gps_ifd_offset = pointer;
      // A pointer into the TIFF header leads to no GPS IFD; the photo is given a new one.
      if (pointer < 8) return false;
      const IfdTableRead gps = ForEachIfdEntry(tiff, pointer, [&](const IfdEntry& gps_entry, uint64_t) {
        scan.GpsTagsPresent.Set(gps_entry.tag);
        if (gps_entry.tag == kGpsDateStampTag && gps_entry.value_field > 7) {
          // A date stamp of year 0000 marks GPS information that is not to be kept.
          uint8_t year[5];
          if (tiff.ReadAll(gps_entry.value_field, year, sizeof year) && std::memcmp(year, "0000:", 5) == 0) {
            scan.OverwriteGps = true;
          }
        }
        return true;
      });
      if (!gps.whole()) cut = true;
      return false;
    }
    return true;
  });
  if (cut || (!ifd0.stopped && !ifd0.whole())) return std::nullopt;
  return scan;
}

bool GpsInformationComplete(const ExifPreScan& scan, int TrackRecordSize) {
  if (scan.OverwriteGps || !scan.GpsPointerPresent) return false;
  for (uint16_t tag : {1, 2, 3, 4, 5, 6}) {
    if (!scan.GpsTagsPresent.Has(tag)) return false;
  }
  return TrackRecordSize == 16 || (scan.GpsTagsPresent.Has(12) && scan.GpsTagsPresent.Has(13));
}

GpsEntryChanges GpsEntryChangesOf(const PhotoWrite& request, bool OverwriteGps) {
  ExifPreScan scan;
  scan.OverwriteGps = OverwriteGps;
  GpsEntryChanges changes;
  for (uint16_t tag : kWrittenGpsTags) {
    changes.replaced[tag] = ReplacesGpsEntry(tag, request, scan);
    changes.removed[tag] = RemovesGpsEntry(tag, request, scan);
  }
  return changes;
}

void MoveTrailingFields(std::vector<uint8_t>& tiff, const std::vector<TrailingOffsetField>& fields,
                        int64_t moved) {
  for (const TrailingOffsetField& field : fields) {
    if (uint64_t{field.offset} + 4 > tiff.size()) continue;
    uint8_t* at = tiff.data() + field.offset;
    const int64_t value = int64_t{FromFileOrder(at, 4, field.IntelOrder)} + moved;
    // A start that would leave the 32-bit range stays (the read-back then refuses the photo).
    if (value < 0 || value > int64_t{UINT32_MAX}) continue;
    PutInOrder32(at, static_cast<uint32_t>(value), field.IntelOrder);
  }
}

namespace {

// Whether a new structure reads back as the old one: against the new bytes followed by the data
// behind the old structure (which moves with the new structure's end), as the holder will write
// them. The data behind is referred to, not copied.
bool ReadsBack(const TiffInput& tiff, const PhotoWrite& request, const ExifPreScan& scan,
               const TiffRewrite& rewrite) {
  const int64_t moved = static_cast<int64_t>(rewrite.tiff.size()) - static_cast<int64_t>(scan.structure_end);
  std::vector<uint8_t> bytes(rewrite.tiff);
  MoveTrailingFields(bytes, rewrite.trailing, moved);
  ReferencingStream after(tiff.Name());
  after.Write(bytes.data(), bytes.size());
  if (tiff.size() > scan.structure_end) tiff.CopyTo(scan.structure_end, tiff.size() - scan.structure_end, after);
  const TiffInput after_tiff(after, 0, true);
  const DescribedMakerNote* known = scan.maker_note ? &*scan.maker_note : nullptr;
  return SameTiff(tiff, scan.structure_end, after_tiff, rewrite.tiff.size(), rewrite.form,
                  GpsEntryChangesOf(request, scan.OverwriteGps), moved, nullptr, known);
}

}  // namespace

TiffRewrite RewriteTiff(const TiffInput& tiff, const PhotoWrite& request, const ExifPreScan& scan,
                        uint64_t max_size, std::optional<TiffForm> only) {
  std::string why;
  if (!GpsFixFitsTags(request.fix, request.TrackRecordSize, &why)) {
    throw RangeError(PathText(request.photo) + ": " + why);
  }
  const std::optional<TiffStructure> structure =
      WalkTiffStructure(tiff, scan.structure_end, true, scan.maker_note ? &*scan.maker_note : nullptr);
  const std::string blocker = structure ? RebuildBlocker(*structure) : "a header of no byte order";
  std::vector<TiffForm> forms = blocker.empty() ? std::vector{TiffForm::kRebuild, TiffForm::kAppend}
                                                : std::vector{TiffForm::kAppend, TiffForm::kRebuild};
  if (only) forms = {*only};
  const ByteRuns old_gps = structure ? GpsOnlyRanges(*structure) : ByteRuns{};

  std::optional<TiffRewrite> unchecked;  // the first that fits, should none read back
  std::exception_ptr read_error;          // the first form's byte copy that ran past the data
  std::string reason = blocker;
  for (const TiffForm form : forms) {
    if (form == TiffForm::kAppend && !structure) continue;
    TiffRewrite rewrite;
    try {
      rewrite = form == TiffForm::kRebuild ? RebuildTiff(tiff, request, scan, old_gps, max_size)
                                           : AppendToTiff(tiff, *structure, request, scan, max_size);
    } catch (const ExifTooLargeError&) {
      reason = std::string("the ") + TiffFormName(form) + " form would be too large";
      continue;
    } catch (const ReadError&) {
      // A value it would copy lies past the data; the other form may carry the photo as it is.
      if (!read_error) read_error = std::current_exception();
      reason = std::string("the ") + TiffFormName(form) + " form names data past the end";
      continue;
    }
    rewrite.why = reason;
    if (ReadsBack(tiff, request, scan, rewrite)) return rewrite;
    reason = std::string("the ") + TiffFormName(form) + " form's read-back differs";
    if (!unchecked) {
      unchecked = std::move(rewrite);
      unchecked->read_back = false;
      unchecked->why = reason;
    }
  }
  if (unchecked) return *unchecked;
  if (read_error) std::rethrow_exception(read_error);
  throw ExifTooLargeError(ExifTooLargeMessage(request.photo));
}

TiffBlockResult RewriteTiffBlock(const uint8_t* bytes, size_t size, const PhotoWrite& request,
                                 uint64_t max_size, TiffRewrite* rewrite) {
  const TiffInput tiff(bytes, size, true, PathText(request.photo));
  const std::optional<ExifPreScan> scan =
      PreScanTiff(tiff, static_cast<uint32_t>(std::min<size_t>(size, UINT32_MAX)), request);
  if (!scan) return TiffBlockResult::kUnreadable;
  if (GpsInformationComplete(*scan, request.TrackRecordSize)) return TiffBlockResult::kGpsComplete;
  *rewrite = RewriteTiff(tiff, request, *scan, max_size);
  return TiffBlockResult::kRewritten;
}

}  // namespace viva
