/*
 * Builds fonts from ordered lists of family names and shrinks a control's font until its text
 * fits. FitTextToWidth starts from the pixel size the control's font already has, so the font and
 * the control's width must be set before it runs. A second call starts from the size the first one
 * left.
 */
#include "window/window_fonts.h"

#include <algorithm>
#include <cmath>

#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QStyle>

namespace viva {

namespace {

// The order is the preference: Qt takes the first family it can find, so the closest substitutes
// must come first.
QStringList Families(FontFace face) {
  switch (face) {
    case FontFace::kTahoma:
      return {QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed"),
              QStringLiteral("Liberation Sans Narrow"), QStringLiteral("Nimbus Sans Narrow"),
              QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans CJK JP")};
    case FontFace::kGothic:
      return {QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("MS PGothic"),
              QStringLiteral("Yu Gothic UI"), QStringLiteral("Meiryo UI"),
              QStringLiteral("IPAPGothic"), QStringLiteral("Noto Sans CJK JP"),
              QStringLiteral("Source Han Sans JP"), QStringLiteral("VL PGothic"),
              QStringLiteral("Droid Sans Fallback")};
    case FontFace::kMincho:
      return {QStringLiteral("ＭＳ Ｐ明朝"), QStringLiteral("MS PMincho"),
              QStringLiteral("Yu Mincho"), QStringLiteral("IPAPMincho"),
              QStringLiteral("Noto Serif CJK JP"), QStringLiteral("Source Han Serif JP"),
              QStringLiteral("Noto Sans CJK JP")};
    case FontFace::kOldStyle:
      return {QStringLiteral("CenturyOldst"), QStringLiteral("Century Old Style Std"),
              QStringLiteral("Century Schoolbook"), QStringLiteral("C059"),
              QStringLiteral("New Century Schoolbook"), QStringLiteral("DejaVu Serif")};
  }
  return {};
}

// The width that a control needs to show its text whole in `font`.
int NeededWidth(QWidget* control, const QFont& font) {
  const QFontMetrics metrics(font);
  if (auto* label = qobject_cast<QLabel*>(control)) {
    // Ink can reach past the advance width. QRect::right() is the last pixel inside the rectangle,
    // hence the 1 added.
    const QRect ink = metrics.tightBoundingRect(label->text());
    return std::max(metrics.horizontalAdvance(label->text()), ink.right() + 1) +
           2 * label->margin();
  }
  if (auto* check = qobject_cast<QCheckBox*>(control)) {
    // The size hint follows the check box's own font, so the candidate is set for the measurement
    // and the old font put back.
    const QFont was = check->font();
    check->setFont(font);
    const int needed = check->sizeHint().width();
    check->setFont(was);
    return needed;
  }
  if (auto* button = qobject_cast<QPushButton*>(control)) {
    return metrics.horizontalAdvance(button->text()) + metrics.averageCharWidth() + 4;
  }
  // Zero never exceeds a width, so other kinds of control keep their size.
  return 0;
}

}  // namespace

QFont WindowFont(FontFace face, int designed_height, double scale) {
  QFont font;
  font.setFamilies(Families(face));
  font.setStyleHint(face == FontFace::kMincho || face == FontFace::kOldStyle ? QFont::Serif
                                                                              : QFont::SansSerif);
  // Qt rejects pixel sizes below 1. A height of 12 at scale 0.8 is 9.6 and becomes 10.
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(designed_height * scale))));
  return font;
}

void FitTextToWidth(QWidget* control) {
  QFont font = control->font();
  const int designed = font.pixelSize();
  const int smallest = std::max(1, designed * 3 / 4);
  // From 12 pixels the sizes 12, 11 and 10 are measured; 9 is the floor and is taken unmeasured,
  // even if the text is still too wide.
  while (font.pixelSize() > smallest && NeededWidth(control, font) > control->width()) {
    font.setPixelSize(font.pixelSize() - 1);
  }
  control->setFont(font);
}

}  // namespace viva
