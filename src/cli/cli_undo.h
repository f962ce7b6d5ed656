// viva-cli --undo and --undo-forget: the way back from the runs that replaced photos in their own
// folders (undo/undo_folder.h).
#pragma once

#include <ostream>

#include "cli/cli_options.h"

namespace viva {

// Undoes the last run in each folder of options.photos (--undo), or removes each folder's journal
// (--undo-forget). --undo writes one line per file of the run undone to `out`: the file's path and
// what was done ("restored", "removed (created by the run)", "never replaced: as before the run",
// "restored already", "changed since the run: left alone", "missing", "error: ..."), separated by
// a tab; its closing message and every error go to `err`. Returns kExitFinished when every folder
// held a run and every file of it is as before that run, kExitEndedEarly when a folder held no
// run to undo or is no folder, or a file was left as it is. --undo-forget returns kExitFinished
// (also for a folder without a journal), kExitEndedEarly when a journal could not be removed or a
// folder is no folder. Throws nothing.
int RunUndoCommand(const CliOptions& options, std::ostream& out, std::ostream& err);

}  // namespace viva
