// What every writer that writes a photo's own file shares: the request as it is written, and the
// way a new version of the photo is made in a temporary file, checked, and put in place
// (placement.h), the same for a JPEG, a HEIF and a TIFF.
#pragma once

#include <functional>
#include <memory>

#include "exif_write/photo_write.h"
#include "platform/stream.h"

namespace viva {

// The request as it is written: a TRL20 speed that the GPS tags cannot hold (negative, not finite,
// too large) is left out, as with a TRL16 track; the photo's own speed tags then stay as they are.
PhotoWrite AsWritten(const PhotoWrite& request);

// Throws RangeError naming the photo when the request's position has no GPS encoding
// (GpsFixFitsTags()).
void CheckFixFitsTags(const PhotoWrite& request);

// Writes the new version of the photo into `output` (empty, readable) and checks it; false when the
// check finds that something would change that must not (the result is then dropped).
using ProduceRewrite = std::function<bool(Stream& output)>;

// Makes the new version through `produce` in a temporary file in request.SaveFolder (flushed as
// it is written when it is to replace the photo), closes it, and places it (PlaceRewrittenPhoto(),
// with request.KeepFileTime; a photo it replaces has its way back recorded in request.undo first,
// whatever its format). The tests' RewrittenOutputHookForTesting() (exif_check.h) sees the
// output before `produce` checks it: `produce` calls RunRewrittenOutputHook() between writing and
// checking. Returns kTagged when placed, kMakerDataWouldChange when `produce` returned false,
// kNotPlaced when the placement failed; no temporary file outlives the call. A WriteError is passed
// on with the photo's path in front. `source` is the photo, open for reading; it is closed here.
WriteOutcome RewriteAndPlace(const PhotoWrite& request, std::unique_ptr<Stream> source,
                             const ProduceRewrite& produce);

// Lets the tests' hook change the output of a rewrite that is written (not of a preview), then
// flushes the output.
void RunRewrittenOutputHook(Stream& output, bool written);

}  // namespace viva
