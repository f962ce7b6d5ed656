#include "exif_write/jpeg_writer.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "exif_write/exif_check.h"
#include "exif_write/exif_insert.h"
#include "exif_write/exif_rewrite.h"
#include "exif_write/file_rewrite.h"
#include "exif_write/metadata_edits.h"
#include "exif_write/mpf_fixup.h"
#include "exif_write/segment_edits.h"
#include "exif_write/placement.h"
#include "platform/errors.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/pending_files.h"
#include "platform/stream.h"

namespace viva {

namespace {

// The photo position of the first byte behind the Exif APP1 segment whose TIFF header lies at
// ExifBase, as its length field says; empty when it cannot be read.
std::optional<uint64_t> ExifSegmentEnd(Stream& photo, int32_t ExifBase) {
  if (ExifBase < 10) return std::nullopt;
  uint8_t length[2];
  photo.Seek(static_cast<uint64_t>(ExifBase) - 8);
  if (photo.Read(length, 2) != 2) return std::nullopt;
  return static_cast<uint64_t>(ExifBase) - 8 + (uint64_t{length[0]} << 8 | length[1]);
}

// The XMP GPS parts that stand for the Exif tags the rewrite gives values from the fix: all of
// them where it overwrites (the speed only with a TRL20 track; the altitude of a fix without one
// too, which the Exif and the XMP then lose alike), else those the GPS IFD lacks. A latitude or
// longitude counts when its value or its reference is written, the time when its time or its
// date stamp is.
XmpGpsParts GpsPartsFromFix(const ExifPreScan& scan, const PhotoWrite& request) {
  const auto from_fix = [&scan](uint16_t tag) {
    return scan.OverwriteGps || !scan.GpsTagsPresent.Has(tag);
  };
  XmpGpsParts parts;
  PartOf(parts, XmpGpsPart::kLatitude) = from_fix(1) || from_fix(2);
  PartOf(parts, XmpGpsPart::kLongitude) = from_fix(3) || from_fix(4);
  PartOf(parts, XmpGpsPart::kAltitude) =
      request.fix.FixHasAltitude ? from_fix(5) || from_fix(6) : scan.OverwriteGps;
  PartOf(parts, XmpGpsPart::kTime) = from_fix(7) || from_fix(29);
  PartOf(parts, XmpGpsPart::kSpeed) =
      request.TrackRecordSize == 20 && (from_fix(12) || from_fix(13));
  return parts;
}

// What comes before any writing, the same for a write and its preview: the photo opened, its
// pre-scan, the decision to leave it alone, the check of the position, and the edits of its other
// metadata segments. Empty `source` when the outcome is decided. A photo without an Exif segment
// has no pre-scan but the place where it receives one; a request without GPS (write_gps false)
// neither: only its other segments change.
struct Prepared {
  std::unique_ptr<Stream> source;
  std::optional<ExifPreScan> scan;
  std::optional<uint64_t> insertion;
  // Where the copy of the photo behind its Exif segment (or its new one, or its SOI) begins.
  uint64_t rest = 2;
  MetadataEdits metadata;
  PhotoWrite request;
  WriteOutcome outcome = WriteOutcome::kTagged;
};

// The notes of the metadata edits, for the user, with the writer's other messages.
void ShowNotes(const Prepared& prepared, const PhotoWrite& given) {
  if (!given.messages) return;
  const std::vector<std::string>& notes = prepared.metadata.notes;
  given.messages->insert(given.messages->end(), notes.begin(), notes.end());
}

Prepared Decided(Prepared prepared, WriteOutcome outcome) {
  prepared.source.reset();
  prepared.outcome = outcome;
  return prepared;
}

Prepared PreparePlaceNames(Prepared prepared, const PhotoWrite& given) {
  uint8_t soi[2] = {};
  prepared.source->Seek(0);
  if (prepared.source->Read(soi, 2) != 2 || soi[0] != 0xFF || soi[1] != 0xD8) {
    return Decided(std::move(prepared), WriteOutcome::kUnreadable);
  }
  prepared.request = given;
  if (given.ExifBase != 0) {
    const std::optional<uint64_t> end = ExifSegmentEnd(*prepared.source, given.ExifBase);
    if (!end || *end > prepared.source->Size()) {
      return Decided(std::move(prepared), WriteOutcome::kUnreadable);
    }
    prepared.rest = *end;
  } else {
    std::optional<uint64_t> at;
    try {
      at = FindExifInsertion(*prepared.source);
    } catch (const StreamError&) {
      at.reset();
    }
    prepared.rest = at.value_or(2);
  }
  prepared.metadata =
      PlanMetadataEdits(*prepared.source, given, XmpGpsParts(), prepared.rest, prepared.rest);
  ShowNotes(prepared, given);
  if (prepared.metadata.edits.empty()) {
    return Decided(std::move(prepared), WriteOutcome::kGpsComplete);
  }
  return prepared;
}

Prepared Prepare(const PhotoWrite& given) {
  Prepared prepared;
  try {
    prepared.source = OpenForRead(given.photo);
  } catch (const OpenError&) {
    prepared.outcome = WriteOutcome::kUnreadable;
    return prepared;
  }
  if (!given.write_gps) {
    if (!given.place) return Decided(std::move(prepared), WriteOutcome::kGpsComplete);
    return PreparePlaceNames(std::move(prepared), given);
  }
  if (given.ExifBase == 0) {
    // No Exif segment was found where the shooting time is read: the photo was dated by its XMP
    // or IPTC time.
    try {
      prepared.insertion = FindExifInsertion(*prepared.source);
    } catch (const StreamError&) {
      prepared.insertion.reset();
    }
  } else {
    prepared.scan = PreScanPhoto(*prepared.source, given);
  }
  if (!prepared.scan && !prepared.insertion) {
    return Decided(std::move(prepared), WriteOutcome::kUnreadable);
  }
  // Completeness is judged by the track: a TRL20 photo without speed tags is not complete.
  if (prepared.scan && GpsInformationComplete(*prepared.scan, given.TrackRecordSize)) {
    return Decided(std::move(prepared), WriteOutcome::kGpsComplete);
  }
  prepared.request = AsWritten(given);
  std::string why;
  if (!GpsFixFitsTags(prepared.request.fix, prepared.request.TrackRecordSize, &why)) {
    throw RangeError(PathText(given.photo) + ": " + why);
  }
  XmpGpsParts parts;
  if (prepared.insertion) {
    parts.set();
    // The photo's own XMP altitude goes only where GPS information is overwritten.
    PartOf(parts, XmpGpsPart::kAltitude) =
        prepared.request.fix.FixHasAltitude || prepared.request.OverwriteGps;
    prepared.rest = *prepared.insertion;
  } else {
    parts = GpsPartsFromFix(*prepared.scan, prepared.request);
    // The rewrite reads the same length field; a photo that ends before it is refused there.
    prepared.rest =
        ExifSegmentEnd(*prepared.source, given.ExifBase).value_or(prepared.source->Size());
  }
  if (prepared.rest <= prepared.source->Size()) {
    prepared.metadata =
        PlanMetadataEdits(*prepared.source, prepared.request, parts, prepared.rest, prepared.rest);
  }
  ShowNotes(prepared, given);
  return prepared;
}

// Writes the tagged photo to `output` and reads it back: true when nothing that a reader finds
// in the photo would change, the maker's data above all, and every segment that was not edited
// stands in the output byte for byte; `received` then holds the GPS values the output holds.
// `written` (not a preview): the tests' hook may damage the output before it is read back.
bool WriteAndReadBack(Stream& source, Stream& output, const Prepared& prepared, bool written,
                      ReceivedGps& received) {
  const auto hook = [&output, written] {
    if (written && RewrittenOutputHookForTesting()) RewrittenOutputHookForTesting()(output);
    output.Flush();
  };
  const SegmentEdits& edits = prepared.metadata.edits;
  const SegmentEdits* applied = edits.empty() ? nullptr : &edits;
  if (prepared.insertion) {
    const uint64_t base =
        InsertExifSegment(source, output, prepared.request, *prepared.insertion, applied);
    hook();
    if (!InsertedExifReadsBack(source, output, *prepared.insertion, applied)) return false;
    received = ReadReceivedGps(output, base);
    return true;
  }
  const int32_t ExifBase = prepared.request.ExifBase;
  if (!prepared.scan) {
    // Only the other segments change: the photo is copied with the edits applied.
    source.Seek(0);
    output.Seek(0);
    CopyBytes(source, output, prepared.rest);
    edits.CopyApplying(source, output, prepared.rest);
    FixMultiPictureIndex(source, output, prepared.rest, prepared.rest, &edits);
    hook();
    if (!SameJpegExceptEdits(source, output, ExifBase, prepared.rest, edits, nullptr)) return false;
    if (ExifBase != 0) received = ReadReceivedGps(output, static_cast<uint64_t>(ExifBase));
    return true;
  }
  const ExifSegmentTail tail =
      RewriteExif(source, output, prepared.request, *prepared.scan, std::nullopt, applied);
  if (prepared.request.messages) {
    std::vector<std::string>& messages = *prepared.request.messages;
    messages.insert(messages.end(), tail.warnings.begin(), tail.warnings.end());
  }
  hook();
  const GpsEntryChanges gps = GpsEntryChangesOf(prepared.request, prepared.scan->OverwriteGps);
  if (!SameJpegExceptGps(source, output, ExifBase, tail.form, gps, nullptr, applied)) return false;
  received = ReadReceivedGps(output, static_cast<uint64_t>(ExifBase));
  return true;
}

}  // namespace

WriteOutcome PreviewJpegWrite(const PhotoWrite& given) {
  Prepared prepared = Prepare(given);
  if (!prepared.source) return prepared.outcome;
  // The rewrite made in memory and read back as the real write does; nothing is written. The
  // image data and whatever else is copied unchanged stays where it is, in the photo.
  ReferencingStream output;
  ReceivedGps received;
  if (!WriteAndReadBack(*prepared.source, output, prepared, false, received)) {
    return WriteOutcome::kMakerDataWouldChange;
  }
  if (given.received) *given.received = received;
  return WriteOutcome::kTagged;
}

WriteOutcome WriteGpsToJpeg(const PhotoWrite& given) {
  Prepared prepared = Prepare(given);
  if (!prepared.source) return prepared.outcome;
  Stream& source = *prepared.source;
  ReceivedGps received;
  const WriteOutcome outcome =
      RewriteAndPlace(prepared.request, std::move(prepared.source), [&](Stream& output) {
        return WriteAndReadBack(source, output, prepared, true, received);
      });
  if (outcome == WriteOutcome::kTagged && given.received) *given.received = received;
  return outcome;
}

}  // namespace viva
