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
  // Later starts are served once the window's event loop runs, so the window is always there then.
  std::unique_ptr<viva::TfrmMain> window;
  switch (instance.HandOverOrListen([&window] {
    if (window) window->BringToFront();
  })) {
    case viva::SingleInstance::Start::kHandedOver:
      return 0;  // the running window has come to the front
    case viva::SingleInstance::Start::kHandedOverUnheard:
      return 1;  // an instance holds the name but did not answer in time
    case viva::SingleInstance::Start::kListening:
    case viva::SingleInstance::Start::kAlone:
      break;
  }

  window = std::make_unique<viva::TfrmMain>();
  window->show();
  return application.exec();
}
