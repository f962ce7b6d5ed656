/*
 * Builds a captioned popup with a painted panel and standard child controls, then runs its own
 * message loop until the popup is gone. The state is a VersionWindow on the stack of
 * ShowVersionWindow; its address travels through CreateWindowExW into the window's user data,
 * where VersionProc picks it up. The procedure paints the bevels and the picture and sets the
 * closed flag on destruction, which ends the loop. Places stay in design units until Px scales
 * them by the dpi passed in.
 */
#include "window_win32/version_window_win32.h"

#include "window_win32/resources.h"

namespace viva {

namespace {

constexpr wchar_t kVersionClass[] = L"TfrmVersion";

// Shared by ShowVersionWindow and VersionProc through a raw pointer, so it must outlive the
// window: both ways out of the message loop come after the window's destruction.
struct VersionWindow {
  int dpi = 96;
  HBITMAP picture = nullptr;
  bool closed = false;
};

int Px(const VersionWindow& window, int designed) { return DesignedToScreen(designed, window.dpi); }

// `left` and `top` are the design-unit origin of the enclosing panel. They are added before
// scaling, so a child at 10 in a panel at 8 lands on Px(18), not on the sum of two separately
// scaled values.
RECT Place(const VersionWindow& window, const DesignedRect& place, int left = 0, int top = 0) {
  const int x = Px(window, left + place.left);
  const int y = Px(window, top + place.top);
  return {x, y, x + Px(window, place.width), y + Px(window, place.height)};
}

LRESULT CALLBACK VersionProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // Null until WM_NCCREATE has stored it; Windows can send messages such as WM_GETMINMAXINFO
  // before that.
  auto* window = reinterpret_cast<VersionWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (message) {
    case WM_NCCREATE:
      // The last argument of CreateWindowExW arrives here. The break leads on to DefWindowProcW,
      // whose result lets the creation proceed; returning 0 here would cancel it.
      SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
      break;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(hwnd, &paint);
      // The panel: a raised inner and a lowered outer bevel.
      RECT panel = Place(*window, kVersionPanelPlace);
      DrawEdge(dc, &panel, BDR_SUNKENOUTER | BDR_RAISEDINNER, BF_RECT);
      if (window->picture) {
        const RECT box = Place(*window, kVersionPicturePlace, kVersionPanelPlace.left, kVersionPanelPlace.top);
        // StretchBlt reads from a device context, so the bitmap is selected into a temporary one.
        // The former bitmap goes back before DeleteDC, since a bitmap should not be deleted while
        // still selected.
        HDC memory = CreateCompatibleDC(dc);
        HGDIOBJ was = SelectObject(memory, window->picture);
        BITMAP bitmap = {};
        GetObjectW(window->picture, sizeof bitmap, &bitmap);
        SetStretchBltMode(dc, HALFTONE);
        StretchBlt(dc, box.left, box.top, box.right - box.left, box.bottom - box.top, memory, 0, 0,
                   bitmap.bmWidth, bitmap.bmHeight, SRCCOPY);
        SelectObject(memory, was);
        DeleteDC(memory);
      }
      EndPaint(hwnd, &paint);
      return 0;
    }
    case WM_CTLCOLORSTATIC:
      // Lets the labels show the panel's colour behind their text. The brush belongs to the system
      // and must not be deleted.
      SetBkMode(reinterpret_cast<HDC>(wparam), TRANSPARENT);
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    case WM_COMMAND:
      if (LOWORD(wparam) == IDOK) DestroyWindow(hwnd);
      return 0;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      // DestroyWindow sends this message synchronously, so the flag is already set when the loop
      // next tests it and GetMessageW is not entered again.
      if (window) window->closed = true;
      return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

HWND AddControl(HWND parent, const wchar_t* kind, const std::wstring& text, DWORD style, const RECT& at,
                int id, HFONT font) {
  HWND control = CreateWindowExW(0, kind, text.c_str(), WS_CHILD | WS_VISIBLE | style, at.left, at.top,
                                 at.right - at.left, at.bottom - at.top, parent,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
  // The control does not take ownership of the font; the Win32Fonts cache keeps it and must
  // outlive the control.
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return control;
}

// A label's place sized to its text in its font.
RECT FitText(const RECT& at, const std::wstring& text, HFONT font) {
  // Measures on the screen's context. A text of 120 by 16 pixels placed at (10, 20) gives right
  // 132, with two pixels to spare, and bottom 36; the designed width and height are not used.
  HDC screen = GetDC(nullptr);
  HGDIOBJ was = SelectObject(screen, font);
  SIZE size = {};
  GetTextExtentPoint32W(screen, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(screen, was);
  ReleaseDC(nullptr, screen);
  return {at.left, at.top, at.left + size.cx + 2, at.top + size.cy};
}

}  // namespace

void ShowVersionWindow(HINSTANCE instance, HWND owner, int dpi, Win32Fonts& fonts) {
  if (!RegisterWindowClass(instance, kVersionClass, VersionProc)) return;
  VersionWindow window;
  window.dpi = dpi;
  window.picture = static_cast<HBITMAP>(
      LoadImageW(instance, MAKEINTRESOURCEW(kProgramPictureResource), IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR));

  const DWORD style = WS_POPUP | WS_CAPTION | DS_MODALFRAME;
  const DWORD ex_style = WS_EX_DLGMODALFRAME;
  // Starts as the scaled client area and is then grown by the border and caption, which makes left
  // and top negative; hence the size is taken from differences.
  RECT frame = {0, 0, Px(window, kVersionWindowClient.width), Px(window, kVersionWindowClient.height)};
  AdjustWindowRectEx(&frame, style, FALSE, ex_style);
  RECT owner_place = {};
  GetWindowRect(owner, &owner_place);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  // With the owner from 100 to 900 and a width of 300, left is (100 + 900 - 300) / 2 = 350,
  // leaving 250 on either side.
  const int left = (owner_place.left + owner_place.right - width) / 2;
  const int top = (owner_place.top + owner_place.bottom - height) / 2;
  HWND hwnd = CreateWindowExW(ex_style, kVersionClass, Wide(kVersionWindowCaption).c_str(), style, left, top,
                              width, height, owner, nullptr, instance, &window);
  if (!hwnd) {
    if (window.picture) DeleteObject(window.picture);
    return;
  }
  HFONT window_font = fonts.Font(FontFace::kGothic, kVersionWindowFontHeight, dpi);
  SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(window_font), FALSE);
  const int panel_left = kVersionPanelPlace.left;
  const int panel_top = kVersionPanelPlace.top;
  HFONT product_font = fonts.Font(FontFace::kGothic, kVersionProductFontHeight, dpi, true);
  const std::wstring product = Wide(kVersionProductText);
  AddControl(hwnd, L"STATIC", product, SS_LEFT | SS_NOPREFIX,
             FitText(Place(window, kVersionProductPlace, panel_left, panel_top), product, product_font), 1,
             product_font);
  HFONT number_font = fonts.Font(FontFace::kGothic, kVersionNumberFontHeight, dpi);
  const std::wstring number = Wide(kVersionNumberText);
  AddControl(hwnd, L"STATIC", number, SS_LEFT | SS_NOPREFIX,
             FitText(Place(window, kVersionNumberPlace, panel_left, panel_top), number, number_font), 2,
             number_font);
  // Keeps its full designed width, without FitText, because the text is centred within it.
  AddControl(hwnd, L"STATIC", Wide(kVersionAuthorText), SS_CENTER | SS_NOPREFIX,
             Place(window, kVersionAuthorPlace, panel_left, panel_top), 3,
             fonts.Font(FontFace::kOldStyle, kVersionAuthorFontHeight, dpi));
  HWND ok = AddControl(hwnd, L"BUTTON", L"OK", BS_DEFPUSHBUTTON | WS_TABSTOP, Place(window, kVersionOkPlace),
                       IDOK, window_font);

  // Modal: the owner takes no input until the window has closed.
  EnableWindow(owner, FALSE);
  ShowWindow(hwnd, SW_SHOW);
  SetFocus(ok);
  MSG message;
  while (!window.closed) {
    // The null window filter also fetches messages for the thread's other windows, so the disabled
    // owner still repaints.
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got <= 0) {
      // WM_QUIT (0) was meant for the outer loop as well, so it is posted again with its exit
      // code; a failure (-1) posts code 1. The window is destroyed here because its state is about
      // to leave scope.
      PostQuitMessage(got == 0 ? static_cast<int>(message.wParam) : 1);
      DestroyWindow(hwnd);
      break;
    }
    // Handles the Tab and Enter keys as in a dialog; a message it has processed must not be
    // dispatched again.
    if (!IsDialogMessageW(hwnd, &message)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  EnableWindow(owner, TRUE);
  // Activation may have gone elsewhere while the owner was disabled, so it is enabled first and
  // then activated.
  SetActiveWindow(owner);
  if (window.picture) DeleteObject(window.picture);
}

}  // namespace viva
