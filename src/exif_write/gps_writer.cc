#include "exif_write/gps_writer.h"

#include <memory>
#include <optional>
#include <system_error>

#include "exif_write/exif_check.h"
#include "exif_write/exif_rewrite.h"
#include "exif_write/placement.h"
#include "platform/errors.h"
#include "platform/stream.h"

namespace viva {

namespace {

// A temporary file has a name of its own for every rewrite, so one that is not placed would
// otherwise stay in the save folder for good.
void RemoveTemporaryFile(const std::filesystem::path& temporary) {
  std::error_code ignored;
  std::filesystem::remove(temporary, ignored);
}

}  // namespace

WriteOutcome WriteGpsToPhoto(const PhotoWrite& request) {
  std::unique_ptr<Stream> source;
  try {
    source = OpenForRead(request.photo);
  } catch (const OpenError&) {
    return WriteOutcome::kUnreadable;
  }
  const std::optional<ExifPreScan> scan = PreScanPhoto(*source, request);
  if (!scan) return WriteOutcome::kUnreadable;
  if (GpsInformationComplete(*scan, request.TrackRecordSize)) return WriteOutcome::kGpsComplete;

  std::string why;
  if (!GpsFixFitsTags(request.fix, request.TrackRecordSize, &why)) {
    throw RangeError(PathText(request.photo) + ": " + why);
  }

  TemporaryFile temporary = CreateTemporaryFile(request.SaveFolder);
  // A result that replaces the photo is flushed before it takes the photo's place: the disk may
  // start on it while the rest is still being written.
  if (ReplacesPhoto(request.photo, request.SaveFolder)) temporary.stream->WriteOutAsWritten();
  bool same = true;
  try {
    RewriteExif(*source, *temporary.stream, request, *scan);
    if (RewrittenOutputHookForTesting()) RewrittenOutputHookForTesting()(*temporary.stream);
    temporary.stream->Flush();
    // Nothing is placed that a reader would find changed, the maker's data above all.
    same = SameExifEntries(*source, *temporary.stream, request.ExifBase, nullptr);
  } catch (const WriteError& error) {
    temporary.stream.reset();
    source.reset();
    RemoveTemporaryFile(temporary.path);
    // The stream's message names the temporary file, which is gone now: say whose rewrite it was.
    throw WriteError(PathText(request.photo) + ": " + error.what());
  } catch (...) {
    temporary.stream.reset();
    source.reset();
    RemoveTemporaryFile(temporary.path);
    throw;
  }
  temporary.stream.reset();
  source.reset();
  if (!same) {
    RemoveTemporaryFile(temporary.path);
    return WriteOutcome::kMakerDataWouldChange;
  }

  bool placed = false;
  try {
    placed = PlaceRewrittenPhoto(request.photo, temporary.path, request.SaveFolder,
                                 request.KeepFileTime);
  } catch (...) {
    RemoveTemporaryFile(temporary.path);
    throw;
  }
  if (!placed) {
    RemoveTemporaryFile(temporary.path);
    return WriteOutcome::kNotPlaced;
  }
  return WriteOutcome::kTagged;
}

}  // namespace viva
