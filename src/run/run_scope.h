// What every run of the run button shares: when it shows its progress bar, its message for a save
// folder that cannot be made, the guard that gives the user's side back on every end, and how a
// write's outcome becomes the photo's result.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "run/batch_run.h"

namespace viva {

// From this many selected files on, a run shows its progress bar.
constexpr size_t kProgressBarFiles = 52;

constexpr char kNoSaveFolderMessage[] = "保存用フォルダが作成できませんでした。";

// Restores the user's side on every end of a run, an end by an error included: the normal cursor,
// the progress bar hidden, and the session free for the next run. The normal ends call
// NormalCursor() and HideBar() themselves, in the order in which the user sees them.
class RunScope {
 public:
  RunScope(Session& session, RunUi& ui) : session_(session), ui_(ui) {
    session_.run_active = true;
  }
  ~RunScope() {
    try {
      if (!cursor_restored_) ui_.SetBusyCursor(false);
      if (!bar_hidden_) ui_.ShowProgress(false);
    } catch (...) {
      // An error is already on its way to the caller; the session is freed below in any case.
    }
    session_.run_active = false;
  }
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;

  void NormalCursor() {
    if (cursor_restored_) return;
    cursor_restored_ = true;
    ui_.SetBusyCursor(false);
  }

  // Ends the run with its message: the normal cursor first, then the message, then the bar goes.
  RunReport End(RunEnd end, const std::string& message) {
    NormalCursor();
    ui_.ShowMessage(message);
    bar_hidden_ = true;
    ui_.ShowProgress(false);
    RunReport report;
    report.end = end;
    return report;
  }

 private:
  Session& session_;
  RunUi& ui_;
  bool cursor_restored_ = false;
  bool bar_hidden_ = false;
};

// Sets record.result from `outcome`, which gives the writer's outcome or throws its error: an Exif
// segment too large is shown to the user (its message) and told as kExifTooLarge; any other error
// is the photo's own, kError with the error as the reason. The run goes on with the next photo.
// The messages the writer gave on the way (`messages`, filled once `outcome` has returned or
// thrown; PhotoWrite::messages) are shown first, from the run's thread.
inline void SetWriteResult(PhotoRecord& record, RunUi& ui, const std::function<WriteOutcome()>& outcome,
                           const std::vector<std::string>* messages = nullptr) {
  const auto show_messages = [&ui, messages] {
    if (messages == nullptr) return;
    for (const std::string& message : *messages) ui.ShowMessage(message);
  };
  try {
    switch (outcome()) {
      case WriteOutcome::kTagged: record.result = PhotoResult::kTagged; break;
      case WriteOutcome::kGpsComplete: record.result = PhotoResult::kGpsComplete; break;
      case WriteOutcome::kUnreadable: record.result = PhotoResult::kUnreadable; break;
      case WriteOutcome::kNotPlaced: record.result = PhotoResult::kNotPlaced; break;
      case WriteOutcome::kMakerDataWouldChange:
        record.result = PhotoResult::kMakerDataWouldChange;
        break;
    }
    show_messages();
  } catch (const ExifTooLargeError& e) {
    show_messages();
    ui.ShowMessage(e.what());
    record.result = PhotoResult::kExifTooLarge;
  } catch (const std::exception& e) {
    show_messages();
    record.result = PhotoResult::kError;
    record.reason = e.what();
  }
}

}  // namespace viva
