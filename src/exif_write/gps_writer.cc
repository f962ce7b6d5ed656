#include "exif_write/jpeg_writer.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "exif_write/exif_check.h"
#include "exif_write/exif_insert.h"
#include "exif_write/exif_rewrite.h"
#include "exif_write/file_rewrite.h"
#include "exif_write/placement.h"
#include "platform/errors.h"
#include "platform/file_system.h"
#include "platform/pending_files.h"
#include "platform/stream.h"

namespace viva {

namespace {

// What comes before any writing, the same for a write and its preview: the photo opened, its
// pre-scan, the decision to leave it alone, and the check of the position. Empty `source` when
// the outcome is decided. A photo without an Exif segment has no pre-scan but the place where it
// receives one.
struct Prepared {
  std::unique_ptr<Stream> source;
  std::optional<ExifPreScan> scan;
  std::optional<uint64_t> insertion;
  PhotoWrite request;
  WriteOutcome outcome = WriteOutcome::kTagged;
};

Prepared Prepare(const PhotoWrite& given) {
  // This writer writes GPS tags; a request for place names alone must not become one for the
  // fix's position, which it does not carry.
  if (!given.write_gps) {
    throw RangeError(PathText(given.photo) + ": this build writes no place names without GPS tags");
  }
  Prepared prepared;
  try {
    prepared.source = OpenForRead(given.photo);
  } catch (const OpenError&) {
    prepared.outcome = WriteOutcome::kUnreadable;
    return prepared;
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
    prepared.source.reset();
    prepared.outcome = WriteOutcome::kUnreadable;
    return prepared;
  }
  // Completeness is judged by the track: a TRL20 photo without speed tags is not complete.
  if (prepared.scan && GpsInformationComplete(*prepared.scan, given.TrackRecordSize)) {
    prepared.source.reset();
    prepared.outcome = WriteOutcome::kGpsComplete;
    return prepared;
  }
  prepared.request = AsWritten(given);
  std::string why;
  if (!GpsFixFitsTags(prepared.request.fix, prepared.request.TrackRecordSize, &why)) {
    throw RangeError(PathText(given.photo) + ": " + why);
  }
  return prepared;
}

// Writes the tagged photo to `output` and reads it back: true when nothing that a reader finds
// in the photo would change, the maker's data above all; `received` then holds the GPS values the
// output holds. `written` (not a preview): the tests' hook may damage the output before it is
// read back.
bool WriteAndReadBack(Stream& source, Stream& output, const Prepared& prepared, bool written,
                      ReceivedGps& received) {
  const auto hook = [&output, written] {
    if (written && RewrittenOutputHookForTesting()) RewrittenOutputHookForTesting()(output);
    output.Flush();
  };
  if (prepared.insertion) {
    const uint64_t base = InsertExifSegment(source, output, prepared.request, *prepared.insertion);
    hook();
    if (!InsertedExifReadsBack(source, output, *prepared.insertion)) return false;
    received = ReadReceivedGps(output, base);
    return true;
  }
  const ExifSegmentTail tail = RewriteExif(source, output, prepared.request, *prepared.scan);
  if (prepared.request.messages) {
    prepared.request.messages->insert(prepared.request.messages->end(), tail.warnings.begin(), tail.warnings.end());
  }
  hook();
  if (!SameJpegExceptGps(source, output, prepared.request.ExifBase, tail.form, nullptr)) return false;
  received = ReadReceivedGps(output, static_cast<uint64_t>(prepared.request.ExifBase));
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
