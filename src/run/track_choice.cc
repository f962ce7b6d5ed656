// Choosing a track log: the track button's work without its file dialog.
#include <memory>

#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/stream.h"
#include "run/batch_run.h"
#include "run/track_choice.h"

namespace viva {

namespace {

// A name that the user can open: present, and not a folder.
bool FileExists(const std::filesystem::path& path) {
  const PathKind kind = KindOf(path);
  return kind != PathKind::kMissing && kind != PathKind::kFolder;
}

}  // namespace

void ChooseTrackLog(Session& session, const std::filesystem::path& chosen, RunUi& ui) {
  if (!FileExists(chosen)) {
    // The previous choice stays whole: a path without a settled layout could not be run.
    ui.ShowMessage(PathText(chosen.filename()) + "が見つかりません！");
    return;
  }

  const std::filesystem::path previous_path = session.TrackPath;
  const TrackFileFormat previous_format = session.TrackFormat;
  session.TrackPath = chosen;
  try {
    // Formats told by their content need no layout; the run reads them (and says what is wrong
    // with a file that is no track, a receiver's log named by its protocol). Other binary data
    // is taken for TRL records, whose layout is inferred or asked, whatever its records hold.
    TrackFileFormat format = DetectTrackFileFormat(chosen);
    if (format == TrackFileFormat::kUnknownBinary) format = TrackFileFormat::kTrl;
    session.TrackFormat = format;
    if (format != TrackFileFormat::kTrl) return;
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
    session.TrackFormat = previous_format;
    throw;
  }
}

}  // namespace viva
