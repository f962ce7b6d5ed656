// The help window: the help file (HTML) shown in a browser pane, titled kHelpWindowTitle. The
// main window finds an open one by that title instead of opening another.
#pragma once

#include <QString>
#include <QWidget>

#include "desk/main_window_design.h"

class QTextBrowser;

namespace viva {

class HelpWindow : public QWidget {
  Q_OBJECT

 public:
  // Shows the file at `help_path`; when it cannot be read, says so in the pane (and names it).
  explicit HelpWindow(const QString& help_path, QWidget* owner = nullptr);

  QTextBrowser* browser() const { return browser_; }

 private:
  QTextBrowser* browser_;
};

}  // namespace viva
