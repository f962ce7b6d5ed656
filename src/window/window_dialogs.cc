#include "window/window_dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace viva {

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
  dialog.setFileMode(QFileDialog::AnyFile);  // a typed name that does not exist gets its message
  dialog.setNameFilter(QStringLiteral("trlファイル (*.trl)"));
  dialog.setOption(QFileDialog::ReadOnly, false);
  dialog.setSizeGripEnabled(true);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  return dialog.selectedFiles().constFirst();
}

QString WindowDialogs::ChooseSaveName(QWidget* parent) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::AnyFile);
  // A pattern that matches no file, so that the dialog lists folders only.
  dialog.setNameFilter(QStringLiteral("フォルダ (.フォルダ)"));
  dialog.selectFile(QStringLiteral("このフォルダに保存する"));
  dialog.setSizeGripEnabled(true);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  return dialog.selectedFiles().constFirst();
}

}  // namespace viva
