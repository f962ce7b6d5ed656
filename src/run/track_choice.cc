// Choosing a track log: the track button's work without its file dialog.
#include <memory>
#include <system_error>

#include "platform/stream.h"
#include "run/batch_run.h"
#include "run/track_choice.h"

namespace viva {

namespace {

// A name that the user can open: present, and not a folder.
bool FileExists(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

}  // namespace

void ChooseTrackLog(Session& session, const std::filesystem::path& chosen, RunUi& ui) {
  if (!FileExists(chosen)) {
    // The previous choice stays whole: a path without a settled layout could not be run.
    ui.ShowMessage(PathText(chosen.filename()) + "が見つかりません！");
    return;
  }

  const std::filesystem::path previous_path = session.TrackPath;
  session.TrackPath = chosen;
  try {
    TrackDetection detection;
    {
      // The file is released before the question, so that it is not held while the user thinks.
      const std::unique_ptr<Stream> track = OpenForRead(chosen);
      detection = DetectTrackFormat(*track);
    }
    if (detection.TrackRecordSize != 0) {
      session.TrackRecordSize = detection.TrackRecordSize;
      return;
    }
    switch (ui.AskTrackLayout(detection.default_button)) {
      case QuestionButton::kYes:
        session.TrackRecordSize = kTrl20;
        break;
      case QuestionButton::kNo:
        session.TrackRecordSize = kTrl16;
        break;
      case QuestionButton::kAbort:
      default:  // the box closed in any other way
        session.TrackPath.clear();
        break;
    }
  } catch (...) {
    // The new file was never settled: keep the old choice, whose layout belongs to its path.
    session.TrackPath = previous_path;
    throw;
  }
}

}  // namespace viva
