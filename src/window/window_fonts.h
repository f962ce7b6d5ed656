// The faces the window was designed with (FontFace), and the nearest faces a system without them
// has: Tahoma a narrow sans serif, ＭＳ Ｐゴシック another Japanese Gothic, ＭＳ Ｐ明朝 another Japanese
// Mincho, CenturyOldst a Century-like serif.
#pragma once

#include <QFont>

#include "desk/main_window_design.h"

class QWidget;

namespace viva {

// A font of the face whose characters are `designed_height` pixels high at 120 dots per inch,
// scaled by `scale` to the screen.
QFont WindowFont(FontFace face, int designed_height, double scale);

// The designed sizes were drawn for faces that the system may lack. Where the substitute needs more
// room than the control has, the control's text (a label's, a check box's or a button's) is made
// smaller, to no less than three quarters of its size, rather than cut off.
void FitTextToWidth(QWidget* control);

}  // namespace viva
