#include "window/help_window.h"

#include <QFileInfo>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace viva {

HelpWindow::HelpWindow(const QString& help_path, QWidget* owner) : QWidget(owner, Qt::Window) {
  setObjectName(QStringLiteral("HelpWindow"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QString::fromUtf8(kHelpWindowTitle));
  browser_ = new QTextBrowser(this);
  browser_->setOpenExternalLinks(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(browser_);
  if (QFileInfo(help_path).isReadable()) {
    browser_->setSource(QUrl::fromLocalFile(help_path));
  } else {
    browser_->setPlainText(QStringLiteral("ヘルプファイルが見つかりません: ") + help_path);
  }
  resize(560, 620);
}

}  // namespace viva
