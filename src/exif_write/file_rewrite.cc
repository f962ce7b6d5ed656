#include "exif_write/file_rewrite.h"

#include <string>
#include <utility>

#include "exif_write/exif_check.h"
#include "exif_write/gps_entries.h"
#include "exif_write/placement.h"
#include "platform/errors.h"
#include "platform/file_services.h"
#include "platform/path_text.h"

namespace viva {

PhotoWrite AsWritten(const PhotoWrite& request) {
  PhotoWrite written = request;
  if (request.TrackRecordSize == 20 && !GpsFixFitsTags(request.fix, 20, nullptr) &&
      GpsFixFitsTags(request.fix, 16, nullptr)) {
    written.TrackRecordSize = 16;
  }
  return written;
}

void CheckFixFitsTags(const PhotoWrite& request) {
  std::string why;
  if (!GpsFixFitsTags(request.fix, request.TrackRecordSize, &why)) {
    throw RangeError(PathText(request.photo) + ": " + why);
  }
}

void RunRewrittenOutputHook(Stream& output, bool written) {
  if (written && RewrittenOutputHookForTesting()) RewrittenOutputHookForTesting()(output);
  output.Flush();
}

WriteOutcome RewriteAndPlace(const PhotoWrite& request, std::unique_ptr<Stream> source,
                             const ProduceRewrite& produce) {
  TemporaryFileGuard temporary(CreateTemporaryFile(request.SaveFolder));
  // A result that replaces the photo is flushed before it takes the photo's place: the disk may
  // start on it while the rest is still being written.
  const bool replaces_photo = ReplacesPhoto(request.photo, request.SaveFolder);
  if (replaces_photo) temporary.stream().WriteOutAsWritten();
  bool same = true;
  try {
    same = produce(temporary.stream());
  } catch (const WriteError& error) {
    // The stream's message names the temporary file, which is gone when this reaches the caller.
    throw WriteError(PathText(request.photo) + ": " + error.what());
  }
  temporary.Close();
#ifndef _WIN32
  // A photo replaced in its own folder stays open until its replacement has its name; closing it
  // then frees its blocks on a thread of its own. (Windows does not replace a file that is open.)
  if (!replaces_photo || !same) source.reset();
#else
  source.reset();
#endif
  if (!same) return WriteOutcome::kMakerDataWouldChange;
  const bool placed = PlaceRewrittenPhoto(request.photo, temporary.path(), request.SaveFolder,
                                          request.KeepFileTime, SystemFileServices(), replaces_photo,
                                          request.undo.get());
  CloseInBackground(std::move(source));
  if (!placed) return WriteOutcome::kNotPlaced;
  temporary.Placed();
  return WriteOutcome::kTagged;
}

}  // namespace viva
