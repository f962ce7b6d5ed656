// The version window: the program's picture, name, version and author line, and an OK button.
// Created anew for each showing and destroyed when it closes.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace viva {

class TfrmVersion : public QDialog {
  Q_OBJECT

 public:
  // `scale` turns designed pixels (120 dots per inch) into the screen's.
  TfrmVersion(double scale, QWidget* parent = nullptr);

  QLabel* ProgramIcon;
  QLabel* ProductName;
  QLabel* Version;
  QLabel* Author;
  QPushButton* OKButton;
};

}  // namespace viva
