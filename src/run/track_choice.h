// Choosing a track log, as the track log button does it.
#pragma once

#include <filesystem>

#include "run/batch_run.h"

namespace viva {

// Choosing a track log: stores `chosen` in session.TrackPath and its format (DetectTrackFileFormat)
// in session.TrackFormat. Binary data that is no receiver's log is a TRL log, whether or not its
// records make a track: TrackRecordSize is settled by the layout detection or by asking
// ui.AskTrackLayout (Yes: 20, No: 16, Abort: TrackPath emptied and TrackRecordSize kept). A name that does not exist (or is a folder) shows "<name>が見つかりません！"
// and leaves the session as it was. An error opening or reading the file passes to the caller with
// the previous TrackPath and TrackRecordSize restored. The file is closed before the question.
void ChooseTrackLog(Session& session, const std::filesystem::path& chosen, RunUi& ui);

}  // namespace viva
