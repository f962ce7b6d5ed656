// Taking back the last run that replaced files in a folder: every file of that run that is still as
// the run left it gets its old bytes, size, last-write time and attributes back, byte for byte,
// from the folder's undo journal (undo_journal.h); a file created by the run is removed; a file
// changed since the run is left alone. Toolkit-neutral: the window and viva-cli offer it, and hear
// of it through UndoUi.
//
// Runs stack: when several runs replaced files of one folder, each undo takes back the last of
// them, so that undoing as many times as there were runs leads back to the files as they were
// before the first.
#pragma once

#include <filesystem>
#include <string>

#include "platform/file_services.h"

namespace viva {

enum class UndoOutcome {
  kRestored,        // put back as it was before the run
  kRemoved,         // a file the run created, removed
  kNeverReplaced,   // as it was before the run: the run never replaced it (stopped before)
  kRestoredBefore,  // as it was before the run: an earlier undo put it back
  kChangedSince,    // neither as the run left it nor as before: changed since, left alone
  kMissing,         // not there any more: nothing to put back
  kError,           // it could not be put back (UndoneFile::reason); it is as it was
};

struct UndoneFile {
  std::filesystem::path file;
  UndoOutcome outcome = UndoOutcome::kError;
  std::string reason;  // kError: why, UTF-8
};

// The user's side of an undo.
class UndoUi {
 public:
  virtual ~UndoUi() = default;
  // Told once for each file of the run, when its fate is settled.
  virtual void FileDone(const UndoneFile& file) = 0;
  // The closing message, in Japanese as the window shows it: lines separated by "\r\n".
  virtual void ShowMessage(const std::string& text) = 0;
};

struct UndoReport {
  bool found = false;     // the folder held a run to undo
  bool in_use = false;    // a run is appending to the folder's journal: nothing was done
  int restored = 0;       // kRestored, kRemoved
  int as_before = 0;      // kNeverReplaced, kRestoredBefore
  int left = 0;           // kChangedSince, kMissing (of a replaced file), kError
  int earlier_runs = 0;   // runs left in the journal before the one undone
  // True when the journal holds nothing of the undone run any more: all its files were settled.
  bool run_settled = false;
};

// Undoes the last run recorded in the folder's journal. Files are settled last first; each file
// still as the run left it (its digest tells) is rebuilt beside itself in a temporary file, which
// is checked against the recorded digest and size, given the old last-write time (and creation
// time on Windows), flushed, given the old attributes and then renamed over the file: at every
// moment the file's name holds either the run's version or the old one, complete. Afterwards the
// journal keeps what is left to do: the files left alone stay in it (a second undo tries them
// again), the settled ones go, and a journal with nothing left is removed. One file's failure
// never ends the undo. While a run (of this process or another) appends to the folder's journal,
// nothing is done and the message says so (UndoReport::in_use); a run that starts meanwhile waits
// for the undo (POSIX) or finds the journal taken and does not replace its photos (Windows).
// Throws ReadError only when the journal itself cannot be read, OpenError when it cannot be
// opened.
UndoReport UndoLastRun(const std::filesystem::path& folder, UndoUi& ui,
                       FileServices& files = SystemFileServices());

// True when the folder holds an undo journal.
bool HasUndoJournal(const std::filesystem::path& folder);

// Removes the folder's undo journal without restoring anything: true when there was one and it is
// gone.
bool ForgetUndoJournal(const std::filesystem::path& folder);

}  // namespace viva
