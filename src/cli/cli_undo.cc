/*
 * Walks the folders of the command one after another and either takes back the last run in each or
 * removes its journal. The undo itself happens in UndoLastRun, which reports through CliUndoUi:
 * finished files go to `out`, messages to `err`. A folder that fails does not stop the ones after
 * it; it only raises the exit status, which nothing lowers again.
 */
#include "cli/cli_undo.h"

#include <exception>
#include <string>

#include "cli/cli_messages.h"
#include "cli/cli_run.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/stream.h"
#include "undo/undo_folder.h"
#include "undo/undo_journal.h"

namespace viva {

namespace fs = std::filesystem;

namespace {

std::string OutcomeText(const UndoneFile& file) {
  switch (file.outcome) {
    case UndoOutcome::kRestored: return "restored";
    case UndoOutcome::kRemoved: return "removed (created by the run)";
    case UndoOutcome::kNeverReplaced: return "never replaced: as before the run";
    case UndoOutcome::kRestoredBefore: return "restored already";
    case UndoOutcome::kChangedSince: return "changed since the run: left alone";
    case UndoOutcome::kMissing: return "missing";
    case UndoOutcome::kError:
      // A file that failed without a reason still gets a text after "error: ", so the second field
      // is never cut short.
      return "error: " + (file.reason.empty() ? std::string("unknown error") : file.reason);
  }
  return "error: unknown outcome";
}

// One line of two fields, whatever the texts hold.
std::string Field(std::string text) {
  // Each break or tab becomes one space, so a path holding "a\tb" is written as "a b" and the line
  // keeps its single separating tab.
  for (char& c : text) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return text;
}

class CliUndoUi : public UndoUi {
 public:
  CliUndoUi(std::ostream& out, std::ostream& err) : out_(out), err_(err), japanese_(JapaneseLocale()) {}

  void FileDone(const UndoneFile& file) override {
    // Flushed per file, so a reader of `out` sees each result as soon as it is reported.
    out_ << Field(PathText(file.file)) << '\t' << Field(OutcomeText(file)) << '\n' << std::flush;
  }
  // The message's lines, each in English unless the locale is Japanese.
  void ShowMessage(const std::string& text) override {
    // The bound is <= so that an empty text still writes one empty line. For "A\r\nB" (size 4) the
    // lines begin at 0 and 3; the last end is 4, which moves begin to 6 and ends the loop.
    for (size_t begin = 0; begin <= text.size();) {
      size_t end = text.find("\r\n", begin);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(begin, end - begin);
      err_ << (japanese_ ? line : EnglishRunMessage(line)) << '\n';
      begin = end + 2;
    }
    err_ << std::flush;
  }

 private:
  std::ostream& out_;
  std::ostream& err_;
  const bool japanese_;
};

}  // namespace

int RunUndoCommand(const CliOptions& options, std::ostream& out, std::ostream& err) {
  int status = kExitFinished;
  CliUndoUi ui(out, err);
  for (size_t i = 0; i < options.photos.size(); ++i) {
    const fs::path folder = options.photos[i];
    // Goes to `err`, so that `out` holds file lines alone even with several folders.
    if (options.photos.size() > 1) err << kProgram << PathText(folder) << ":\n";
    if (!IsFolder(folder)) {
      err << kProgram << PathText(folder) << ": is no folder\n";
      status = kExitEndedEarly;
      continue;
    }
    try {
      if (options.undo_forget) {
        // Nothing to forget is told but leaves the status as it was.
        if (!HasUndoJournal(folder)) {
          err << kProgram << PathText(folder) << ": holds no way back to forget\n";
        } else if (ForgetUndoJournal(folder)) {
          err << kProgram << PathText(UndoJournalPath(folder)) << " removed: its runs can no "
              << "longer be undone\n";
        } else {
          err << kProgram << PathText(UndoJournalPath(folder)) << ": cannot be removed\n";
          status = kExitEndedEarly;
        }
        continue;
      }
      const UndoReport report = UndoLastRun(folder, ui);
      // A folder without a run, or with even one file left as it is, fails the whole command.
      if (!report.found || report.left > 0) status = kExitEndedEarly;
    } catch (const std::exception& e) {
      err << kProgram << e.what() << '\n';
      status = kExitEndedEarly;
    }
  }
  return status;
}

}  // namespace viva
