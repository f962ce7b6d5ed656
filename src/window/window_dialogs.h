// The modal boxes and file dialogs of the main window, behind one interface so that tests can
// answer them. WindowDialogs itself shows the real Qt boxes and dialogs.
#pragma once

#include <QString>

#include "track/track_log.h"

class QWidget;

namespace viva {

// The application title: the caption of plain message boxes.
inline constexpr char kApplicationTitle[] = "viva";

class WindowDialogs {
 public:
  virtual ~WindowDialogs() = default;

  // A plain modal message with an OK button, captioned with the application title.
  virtual void Message(QWidget* parent, const QString& text);
  // An error that ended a handler or a run (the exception's text), modal, with an OK button.
  virtual void Error(QWidget* parent, const QString& text);
  // The confirmation box with Yes, No and Abort, `default_button` being the default. Closing the
  // box any other way answers Abort.
  virtual QuestionButton Question(QWidget* parent, const QString& text,
                                  QuestionButton default_button);
  // The track log dialog: "trlファイル" for *.trl; a typed name need not exist. Returns the full
  // path, or an empty text when the user cancelled.
  virtual QString OpenTrackLog(QWidget* parent);
  // The save folder dialog: a file dialog that lists folders only, its file name preset to
  // "このフォルダに保存する"; the folder part of the returned name is the folder meant. Returns
  // the full name, or an empty text when the user cancelled.
  virtual QString ChooseSaveName(QWidget* parent);
};

}  // namespace viva
