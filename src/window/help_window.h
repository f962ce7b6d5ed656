// The help window: the help file (HTML) shown in a browser pane, titled "vivaのヘルプ". The main
// window finds an open one by that title instead of opening another.
#pragma once

#include <QString>
#include <QWidget>

class QTextBrowser;

namespace viva {

// The title by which the open help window is found.
inline constexpr char kHelpWindowTitle[] = "vivaのヘルプ";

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
