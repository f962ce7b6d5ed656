// The window's fonts: the designed faces where the system has them, otherwise the nearest face it
// has that shows Japanese (Tahoma and CenturyOldst have no Japanese glyphs; a Windows without the
// Japanese supplemental fonts has no ＭＳ Ｐゴシック). Created once per face, height and resolution.
#pragma once

#include <map>
#include <string>
#include <tuple>

#include "window_win32/win32_api.h"

namespace viva {

class Win32Fonts {
 public:
  Win32Fonts() = default;
  ~Win32Fonts();
  Win32Fonts(const Win32Fonts&) = delete;
  Win32Fonts& operator=(const Win32Fonts&) = delete;

  // A font of `face` whose characters are `designed_height` designed pixels high, at `dpi`.
  HFONT Font(FontFace face, int designed_height, int dpi, bool bold = false);
  // A font of `face` whose characters are `pixels` screen pixels high.
  HFONT FontOfPixels(FontFace face, int pixels, bool bold = false);
  // The face name used for `face` on this system.
  const std::wstring& FaceName(FontFace face);

 private:
  std::map<std::tuple<FontFace, int, bool>, HFONT> fonts_;  // by face, pixels, boldness
  std::map<FontFace, std::wstring> faces_;
};

}  // namespace viva
