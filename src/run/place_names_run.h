// Naming photos from the GPS positions they hold (a phone's), without a track: each selected photo
// that holds a position receives the names of its place and keeps everything else, its GPS tags
// included (PhotoWrite::write_gps false).
#pragma once

#include "run/batch_run.h"

namespace viva {

// The final message of a run that named photos: "<n>個の選択ファイルのうち\r\n<m>件に地名を付加しました".
std::string PlaceNamesTally(int selected, int named);

// Does nothing, and shows nothing, when nothing is selected or session.run_active is set; shows a
// message and ends (kBadSettings) when settings.places or settings.place_language is not set.
// Otherwise, one photo after the other in the selection's order (the folder from ui.PhotoFolder()
// per photo): reads where its Exif segment lies and the GPS position it holds (latitude and
// longitude as a reader decodes them, ReadReceivedGps); a photo with none is told as
// kNoGpsPosition, one whose position has no name (at sea) as kNoPlaceName, and neither is written.
// The others go to `writer` with their names, write_gps false, the options read from `ui` for each
// photo; the save folder is made as RunBatch makes it (VAZIder in the photos' folder) before the
// first write. A photo's errors are told with it and the run goes on. Ends with PlaceNamesTally;
// only `writer` writes.
RunReport RunPlaceNames(Session& session, const RunSettings& settings, RunUi& ui,
                        const PhotoWriter& writer);

}  // namespace viva
