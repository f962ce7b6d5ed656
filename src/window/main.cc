// viva: writes GPS positions from a track log into JPEG photos. The program's entry: one window per
// user; a second start brings the running window to the front and ends.
#include <QApplication>
#include <QTranslator>

#include <memory>

#include "platform/pending_files.h"
#include "window/add_proc.h"
#include "window/single_instance.h"
#include "window/window_dialogs.h"

int main(int argc, char* argv[]) {
  // A window ended by the session's end, or killed, while it writes leaves no temporary file
  // beside the photos.
  viva::RemovePendingFilesWhenInterrupted();
  QApplication application(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(viva::kApplicationTitle));
  const std::unique_ptr<QTranslator> qt_texts = viva::JapaneseQtTexts();
  if (qt_texts) QApplication::installTranslator(qt_texts.get());

  viva::SingleInstance instance(viva::SingleInstance::DefaultKey());
  bool answered = false;
  // The running window has come to the front (or holds the name but did not answer in time).
  if (instance.HandOver(3000, &answered)) return answered ? 0 : 1;

  viva::TfrmMain window;
  instance.Listen([&window] { window.BringToFront(); });
  window.show();
  return application.exec();
}
