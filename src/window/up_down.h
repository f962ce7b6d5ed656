// An up-down spinner: two arrow buttons stacked, holding a position between a minimum and a
// maximum. The position never wraps; it shows nowhere itself (the window puts it in a label).
#pragma once

#include <QWidget>

class QToolButton;

namespace viva {

class UpDown : public QWidget {
  Q_OBJECT

 public:
  UpDown(int minimum, int maximum, QWidget* parent = nullptr);

  int position() const { return position_; }
  void setPosition(int position);  // clamped to the range
  int minimum() const { return minimum_; }
  int maximum() const { return maximum_; }

  // The arrow buttons, for tests that press them.
  QToolButton* upButton() const { return up_; }
  QToolButton* downButton() const { return down_; }

 signals:
  // An arrow was pressed (also at a limit, where the position stays); `up` tells which.
  void clicked(bool up);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Step(bool up);

  int minimum_;
  int maximum_;
  int position_;
  QToolButton* up_;
  QToolButton* down_;
};

}  // namespace viva
