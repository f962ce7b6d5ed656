// The version window: the program's picture, name, version and author line in a bevelled panel,
// and an OK button. A dialog border without a system menu (no close box); created anew for each
// showing, modal over its owner, destroyed when it closes.
#pragma once

#include "window_win32/win32_api.h"
#include "window_win32/win32_fonts.h"

namespace viva {

// Shows the version window centred on `owner` and returns when it has closed. `dpi`: the owner's
// resolution.
void ShowVersionWindow(HINSTANCE instance, HWND owner, int dpi, Win32Fonts& fonts);

}  // namespace viva
