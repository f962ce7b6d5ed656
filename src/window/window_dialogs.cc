#include "window/window_dialogs.h"

#include <QFileDialog>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>

namespace viva {

std::unique_ptr<QTranslator> JapaneseQtTexts() {
  auto texts = std::make_unique<QTranslator>();
  if (!texts->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"),
                   QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    return nullptr;
  }
  return texts;
}

namespace {

// Texts from the core break lines the Windows way; a Qt label shows "\r" as a stray glyph.
QString DisplayText(QString text) { return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")); }

void ShowBox(QWidget* parent, QMessageBox::Icon icon, const QString& text) {
  QMessageBox box(icon, QString::fromUtf8(kApplicationTitle), DisplayText(text), QMessageBox::Ok,
                  parent);
  box.exec();
}

}  // namespace

void WindowDialogs::Message(QWidget* parent, const QString& text) {
  ShowBox(parent, QMessageBox::NoIcon, text);
}

void WindowDialogs::Error(QWidget* parent, const QString& text) {
  ShowBox(parent, QMessageBox::Critical, text);
}

QuestionButton WindowDialogs::Question(QWidget* parent, const QString& text,
                                       QuestionButton default_button) {
  QMessageBox box(QMessageBox::Question, QString::fromUtf8(kApplicationTitle), DisplayText(text),
                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Abort, parent);
  switch (default_button) {
    case QuestionButton::kYes: box.setDefaultButton(QMessageBox::Yes); break;
    case QuestionButton::kNo: box.setDefaultButton(QMessageBox::No); break;
    case QuestionButton::kAbort: box.setDefaultButton(QMessageBox::Abort); break;
  }
  box.setEscapeButton(QMessageBox::Abort);
  switch (box.exec()) {
    case QMessageBox::Yes: return QuestionButton::kYes;
    case QMessageBox::No: return QuestionButton::kNo;
    default: return QuestionButton::kAbort;
  }
}

QString WindowDialogs::OpenTrackLog(QWidget* parent) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // Several files may be selected: their points are merged by time.
  dialog.setFileMode(QFileDialog::ExistingFiles);
  QStringList filters;
  for (const FileFilter& filter : TrackDialogFilters()) {
    filters << QString::fromUtf8(filter.name) + QStringLiteral(" (") + QString::fromUtf8(filter.patterns) +
                   QStringLiteral(")");
  }
  dialog.setNameFilters(filters);
  dialog.setOption(QFileDialog::ReadOnly, false);
  dialog.setSizeGripEnabled(true);
  more_track_logs_.clear();
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  QStringList files = dialog.selectedFiles();
  const QString first = files.takeFirst();
  more_track_logs_ = files;
  return first;
}

QString WindowDialogs::ChooseSaveName(QWidget* parent) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::AnyFile);
  // A pattern that matches no file, so that the dialog lists folders only.
  dialog.setNameFilter(QString::fromUtf8(kSaveDialogFilterName) + QStringLiteral(" (") +
                       QString::fromUtf8(kSaveDialogPattern) + QStringLiteral(")"));
  dialog.selectFile(QString::fromUtf8(kSaveDialogFileName));
  dialog.setSizeGripEnabled(true);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  return dialog.selectedFiles().constFirst();
}

}  // namespace viva
