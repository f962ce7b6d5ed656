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
  setWindowTitle(QString::fromUtf8(kVersionWindowCaption));
  setFont(WindowFont(FontFace::kGothic, kVersionWindowFontHeight, scale));
  setFixedSize(px(kVersionWindowClient.width), px(kVersionWindowClient.height));

  auto* panel = new QFrame(this);
  panel->setObjectName(QStringLiteral("Panel1"));
  panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  panel->setLineWidth(2);
  panel->setGeometry(px(kVersionPanelPlace.left), px(kVersionPanelPlace.top), px(kVersionPanelPlace.width),
                    px(kVersionPanelPlace.height));

  ProgramIcon = new QLabel(panel);
  ProgramIcon->setObjectName(QStringLiteral("ProgramIcon"));
  ProgramIcon->setPixmap(QPixmap(QStringLiteral(":/viva/program_picture.png")));
  ProgramIcon->setScaledContents(true);
  ProgramIcon->setGeometry(px(kVersionPicturePlace.left), px(kVersionPicturePlace.top),
                          px(kVersionPicturePlace.width), px(kVersionPicturePlace.height));

  ProductName = new QLabel(QString::fromUtf8(kVersionProductText), panel);
  ProductName->setObjectName(QStringLiteral("ProductName"));
  QFont product_font = WindowFont(FontFace::kGothic, kVersionProductFontHeight, scale);
  product_font.setBold(true);
  ProductName->setFont(product_font);
  ProductName->move(px(kVersionProductPlace.left), px(kVersionProductPlace.top));
  ProductName->adjustSize();

  Version = new QLabel(QString::fromUtf8(kVersionNumberText), panel);
  Version->setObjectName(QStringLiteral("Version"));
  Version->setFont(WindowFont(FontFace::kGothic, kVersionNumberFontHeight, scale));
  Version->move(px(kVersionNumberPlace.left), px(kVersionNumberPlace.top));
  Version->adjustSize();
  Version->resize(std::min(Version->width(), panel->width() - Version->x() - px(6)),
                  Version->height());
  FitTextToWidth(Version);

  Author = new QLabel(QString::fromUtf8(kVersionAuthorText), panel);
  Author->setObjectName(QStringLiteral("Author"));
  Author->setFont(WindowFont(FontFace::kOldStyle, kVersionAuthorFontHeight, scale));
  Author->setAlignment(Qt::AlignCenter);
  Author->setGeometry(px(kVersionAuthorPlace.left), px(kVersionAuthorPlace.top), px(kVersionAuthorPlace.width),
                     px(kVersionAuthorPlace.height));

  OKButton = new QPushButton(QStringLiteral("OK"), this);
  OKButton->setObjectName(QStringLiteral("OKButton"));
  OKButton->setGeometry(px(kVersionOkPlace.left), px(kVersionOkPlace.top), px(kVersionOkPlace.width),
                       px(kVersionOkPlace.height));
  OKButton->setDefault(true);
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

  // Centred on the main window.
  if (parent) {
    const QRect owner = parent->frameGeometry();
    move(owner.center() - QPoint(width() / 2, height() / 2));
  }
}

}  // namespace viva
