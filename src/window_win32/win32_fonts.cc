/*
 * Picks an installed typeface for each design face and hands out GDI fonts by face, pixel height
 * and weight. Font scales a designed height and passes it to FontOfPixels, which looks in the
 * cache before creating anything and asks FaceName for the typeface. Both the chosen names and the
 * font handles are kept, so the enumeration of installed fonts is not repeated for a known face.
 */
#include "window_win32/win32_fonts.h"

#include <algorithm>
#include <vector>

namespace viva {

namespace {

int CALLBACK NoteFamily(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  // Being called at all proves that the face exists; returning 0 stops the enumeration at the
  // first match.
  return 0;
}

bool HasFace(const std::wstring& name) {
  LOGFONTW wanted = {};
  // With a face name set, this character set makes the enumeration cover the face in every
  // character set.
  wanted.lfCharSet = DEFAULT_CHARSET;
  lstrcpynW(wanted.lfFaceName, name.c_str(), LF_FACESIZE);
  bool found = false;
  HDC screen = GetDC(nullptr);
  EnumFontFamiliesExW(screen, &wanted, NoteFamily, reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, screen);
  return found;
}

// The designed face first, then faces of the same kind that Windows versions and wine prefixes
// have, Japanese ones before the rest.
std::vector<std::wstring> Candidates(FontFace face) {
  const std::vector<std::wstring> gothic = {L"ＭＳ Ｐゴシック", L"MS PGothic", L"Yu Gothic UI",
                                            L"Meiryo UI", L"MS UI Gothic", L"Noto Sans CJK JP",
                                            L"IPAPGothic", L"Source Han Sans JP"};
  switch (face) {
    case FontFace::kTahoma: return {L"Tahoma", L"Segoe UI", L"Microsoft Sans Serif"};
    case FontFace::kGothic: return gothic;
    case FontFace::kMincho: {
      std::vector<std::wstring> mincho = {L"ＭＳ Ｐ明朝", L"MS PMincho", L"Yu Mincho",
                                          L"Noto Serif CJK JP", L"IPAPMincho"};
      // The gothic faces follow as a fallback, so Japanese text still gets a Japanese face where
      // no mincho is installed.
      mincho.insert(mincho.end(), gothic.begin(), gothic.end());
      return mincho;
    }
    case FontFace::kOldStyle:
      return {L"CenturyOldst", L"Century Schoolbook", L"Century", L"Times New Roman"};
  }
  return {L"Tahoma"};
}

}  // namespace

Win32Fonts::~Win32Fonts() {
  // The handles belong to this object: callers must not delete them, nor use them after it is
  // gone.
  for (auto& [key, font] : fonts_) DeleteObject(font);
}

const std::wstring& Win32Fonts::FaceName(FontFace face) {
  auto known = faces_.find(face);
  if (known != faces_.end()) return known->second;
  const std::vector<std::wstring> candidates = Candidates(face);
  std::wstring chosen = candidates.front();  // none found: the font mapper picks its nearest
  for (const std::wstring& name : candidates) {
    if (HasFace(name)) {
      chosen = name;
      break;
    }
  }
  return faces_.emplace(face, chosen).first->second;
}

HFONT Win32Fonts::Font(FontFace face, int designed_height, int dpi, bool bold) {
  return FontOfPixels(face, DesignedToScreen(designed_height, dpi), bold);
}

HFONT Win32Fonts::FontOfPixels(FontFace face, int pixels, bool bold) {
  // A height of 0 would ask GDI for its default size, so very small results are raised to 1.
  pixels = std::max(1, pixels);
  const auto key = std::make_tuple(face, pixels, bold);
  auto known = fonts_.find(key);
  if (known != fonts_.end()) return known->second;
  LOGFONTW font = {};
  // A negative height asks for the characters' height, not the cell's.
  font.lfHeight = -pixels;
  font.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  font.lfCharSet = DEFAULT_CHARSET;
  font.lfQuality = CLEARTYPE_QUALITY;
  lstrcpynW(font.lfFaceName, FaceName(face).c_str(), LF_FACESIZE);
  HFONT created = CreateFontIndirectW(&font);
  fonts_.emplace(key, created);
  return created;
}

}  // namespace viva
