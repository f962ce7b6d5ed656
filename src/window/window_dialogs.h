// The modal boxes and file dialogs of the main window, behind one interface so that tests can
// answer them. WindowDialogs itself shows the real Qt boxes and dialogs.
#pragma once

#include <memory>
#include <utility>

#include <QStringList>

#include <QString>

#include "desk/main_window_design.h"
#include "track/track_log.h"

class QTranslator;
class QWidget;

namespace viva {

// Qt's own texts in Japanese, as the window's are: the file and folder dialogs, the buttons of the
// message boxes, the menus of text fields. Loaded from Qt's translations (Debian's
// qt6-translations-l10n, windeployqt's translations folder); nullptr when they are not installed,
// and Qt's texts then stay English. The caller installs the translator and keeps it alive.
std::unique_ptr<QTranslator> JapaneseQtTexts();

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
  // The track log dialog: one or several track files (their formats listed in the filter; the
  // content decides the format). Returns the first file's full path, or an empty text when the
  // user cancelled; the further files selected are kept for MoreTrackLogs().
  virtual QString OpenTrackLog(QWidget* parent);
  // The files selected in the last OpenTrackLog() beyond the first, once; empty after that.
  virtual QStringList MoreTrackLogs() { return std::exchange(more_track_logs_, {}); }
  // The save folder dialog: a file dialog that lists folders only, its file name preset to
  // "このフォルダに保存する"; the folder part of the returned name is the folder meant. Returns
  // the full name, or an empty text when the user cancelled.
  virtual QString ChooseSaveName(QWidget* parent);

 protected:
  QStringList more_track_logs_;
};

}  // namespace viva
