#include "window/version_window.h"

#include <algorithm>
#include <cmath>

#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include "window/window_fonts.h"

namespace viva {

TfrmVersion::TfrmVersion(double scale, QWidget* parent) : QDialog(parent) {
  auto px = [scale](int designed) { return static_cast<int>(std::lround(designed * scale)); };
  setObjectName(QStringLiteral("frmVersion"));
  setAttribute(Qt::WA_DeleteOnClose);
  // A dialog border without a system menu: no close box, so the OK button is the way out.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setWindowTitle(QStringLiteral("バージョン情報"));
  setFont(WindowFont(FontFace::kGothic, 15, scale));
  setFixedSize(px(341), px(244));

  auto* panel = new QFrame(this);
  panel->setObjectName(QStringLiteral("Panel1"));
  panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  panel->setLineWidth(2);
  panel->setGeometry(px(6), px(9), px(329), px(185));

  ProgramIcon = new QLabel(panel);
  ProgramIcon->setObjectName(QStringLiteral("ProgramIcon"));
  ProgramIcon->setPixmap(QPixmap(QStringLiteral(":/viva/program_picture.png")));
  ProgramIcon->setScaledContents(true);
  ProgramIcon->setGeometry(px(9), px(9), px(120), px(136));

  ProductName = new QLabel(QStringLiteral("viva"), panel);
  ProductName->setObjectName(QStringLiteral("ProductName"));
  QFont product_font = WindowFont(FontFace::kGothic, 18, scale);
  product_font.setBold(true);
  ProductName->setFont(product_font);
  ProductName->move(px(153), px(19));
  ProductName->adjustSize();

  Version = new QLabel(QStringLiteral("バージョン：１．０．２"), panel);
  Version->setObjectName(QStringLiteral("Version"));
  Version->setFont(WindowFont(FontFace::kGothic, 17, scale));
  Version->move(px(139), px(54));
  Version->adjustSize();
  Version->resize(std::min(Version->width(), panel->width() - Version->x() - px(6)),
                  Version->height());
  FitTextToWidth(Version);

  Author = new QLabel(QStringLiteral("Copyright © 2026 the viva developers"), panel);
  Author->setObjectName(QStringLiteral("Author"));
  Author->setFont(WindowFont(FontFace::kOldStyle, 15, scale));
  Author->setAlignment(Qt::AlignCenter);
  Author->setGeometry(0, px(159), px(325), px(20));

  OKButton = new QPushButton(QStringLiteral("OK"), this);
  OKButton->setObjectName(QStringLiteral("OKButton"));
  OKButton->setGeometry(px(128), px(206), px(86), px(29));
  OKButton->setDefault(true);
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

  // Centred on the main window.
  if (parent) {
    const QRect owner = parent->frameGeometry();
    move(owner.center() - QPoint(width() / 2, height() / 2));
  }
}

}  // namespace viva
