/*
 * Builds the main window out of Win32 controls from the shared design and acts as the view of
 * MainWindowModel. Messages enter through WindowProc, Handle and its helpers turn them into calls
 * of the model's handlers, and the model is given this object to show its results on. Create makes
 * the window, then the controls, lays them out and only then makes the model, so notifications
 * that arrive earlier must find model_ null and be dropped or defaulted. LayOut sizes the controls
 * for the current dpi_ and runs again when the resolution changes. Strings pass through Wide on
 * their way to Windows and through Utf8 on their way back.
 */
#include "window_win32/main_window_win32.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "platform/pending_files.h"
#include "run/time_zones.h"
#include "window_win32/resources.h"
#include "window_win32/version_window_win32.h"

namespace viva {

namespace fs = std::filesystem;

namespace {

// There is no sizing border and no maximise box, so the client area keeps its designed
// proportions. FrameForClient uses the same two style constants; a style changed only at the
// CreateWindowExW call would make the client area come out wrong.
constexpr DWORD kMainStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr DWORD kMainExStyle = 0;
// Built from the same kMainWindowClass that a second start searches for, so that it finds this
// window.
const std::wstring kClassName = Wide(kMainWindowClass);
// The context menu's command of the place names.
constexpr int kPlaceNamesCommand = 1;
// The commands start at 1 because TrackPopupMenu returns 0 when the menu is closed without a
// choice.
constexpr int kUndoCommand = 2;
constexpr int kCameraClocksCommand = 3;

// Functions of Windows 10 that an older Windows lacks, looked up once.
UINT DpiOfWindow(HWND hwnd) {
  using Function = UINT(WINAPI*)(HWND);
  // user32.dll is already loaded in a program with windows, so its handle is enough and nothing
  // has to be released.
  static const auto function = reinterpret_cast<Function>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  // Without the function, or without a window (Create asks before it has one), the screen's own
  // resolution answers, and 96 is the last resort.
  if (function && hwnd) {
    const UINT dpi = function(hwnd);
    if (dpi > 0) return dpi;
  }
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// Grows a client area at (0, 0) outwards by the frame and caption. Left and top thus become zero
// or negative, and callers must take right - left and bottom - top as the size, not right and
// bottom.
RECT FrameForClient(int width, int height, UINT dpi) {
  RECT frame = {0, 0, width, height};
  using Function = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const auto function = reinterpret_cast<Function>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
  if (function) {
    function(&frame, kMainStyle, FALSE, kMainExStyle, dpi);
  } else {
    // The older call knows no resolution of a single monitor and uses the frame sizes of the
    // system.
    AdjustWindowRectEx(&frame, kMainStyle, FALSE, kMainExStyle);
  }
  return frame;
}

// The reported length may be larger than the text really is, so the buffer is made for it plus the
// closing NUL and then cut at the first NUL.
std::wstring WindowText(HWND hwnd) {
  const int length = GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  GetWindowTextW(hwnd, text.data(), length + 1);
  text.resize(wcslen(text.c_str()));
  return text;
}

// The window class and styles of each kind of control.
struct ControlClass {
  const wchar_t* name;
  DWORD style;
  DWORD ex_style;
};

// CreateControls adds the child, visibility and clipping styles that the kinds share; only what
// differs stands here. SS_NOPREFIX makes a label show an ampersand as it is instead of underlining
// the next letter.
ControlClass ClassOf(const ControlDesign& design) {
  constexpr DWORD kLabel = SS_LEFTNOWORDWRAP | SS_NOPREFIX;
  switch (design.kind) {
    case ControlKind::kLabel:
      // Hints need the label to see the mouse.
      return {L"STATIC", kLabel | (*design.hint ? SS_NOTIFY : 0), 0};
    case ControlKind::kNumberLabel: return {L"STATIC", kLabel, 0};
    case ControlKind::kNumberPanel: return {L"STATIC", WS_BORDER, 0};
    case ControlKind::kFileList:
      return {L"LISTBOX",
              LBS_EXTENDEDSEL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | LBS_HASSTRINGS | WS_VSCROLL |
                  WS_HSCROLL | WS_TABSTOP,
              WS_EX_CLIENTEDGE};
    case ControlKind::kHiddenList: return {L"LISTBOX", LBS_HASSTRINGS | LBS_NOINTEGRALHEIGHT, 0};
    case ControlKind::kFolderTree:
      return {WC_TREEVIEWW, TVS_HASBUTTONS | TVS_HASLINES | TVS_SHOWSELALWAYS | WS_TABSTOP,
              WS_EX_CLIENTEDGE};
    case ControlKind::kComboBox:
      return {WC_COMBOBOXW, CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP,
              0};
    // The spinner gets no buddy window and so writes no number anywhere itself; its changes reach
    // the model through WM_VSCROLL in Handle.
    case ControlKind::kUpDown: return {UPDOWN_CLASSW, UDS_ARROWKEYS | WS_TABSTOP, 0};
    case ControlKind::kCheckBox: return {L"BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP, 0};
    case ControlKind::kProgressBar: return {PROGRESS_CLASSW, PBS_SMOOTH, 0};
    // The help button needs BS_BITMAP for the picture that LayOut sends it.
    case ControlKind::kButton:
      return {L"BUTTON",
              static_cast<DWORD>((design.control == Control::btHelp ? BS_BITMAP : 0) |
                                 (design.control == Control::btProc ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) |
                                 WS_TABSTOP),
              0};
  }
  return {L"STATIC", 0, 0};
}

// A bitmap resource stretched to `width` x `height` pixels (each pixel of a picture twice as large
// becomes two, not a blur).
HBITMAP ScaledBitmap(HINSTANCE instance, int resource, int width, int height) {
  // Width and height 0 without LR_DEFAULTSIZE load the picture at its own size, which GetObjectW
  // then reports as the source of the stretch.
  auto designed = static_cast<HBITMAP>(
      LoadImageW(instance, MAKEINTRESOURCEW(resource), IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR));
  if (!designed) return nullptr;
  BITMAP size = {};
  GetObjectW(designed, sizeof size, &size);
  HDC screen = GetDC(nullptr);
  HDC from = CreateCompatibleDC(screen);
  HDC to = CreateCompatibleDC(screen);
  // The bitmap is made for the screen and not for the memory context: a new memory context holds a
  // monochrome bitmap, and one made to match it would lose the colours.
  HBITMAP scaled = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ from_was = SelectObject(from, designed);
  HGDIOBJ to_was = SelectObject(to, scaled);
  SetStretchBltMode(to, COLORONCOLOR);
  StretchBlt(to, 0, 0, width, height, from, 0, 0, size.bmWidth, size.bmHeight, SRCCOPY);
  // Both bitmaps must leave their contexts first: one that is still selected cannot be deleted,
  // nor be used freely elsewhere. The caller owns the returned bitmap and has to delete it.
  SelectObject(from, from_was);
  SelectObject(to, to_was);
  DeleteDC(from);
  DeleteDC(to);
  ReleaseDC(nullptr, screen);
  DeleteObject(designed);
  return scaled;
}

// The filter texts of a file-open dialog: "name (patterns)\0patterns\0...\0".
std::wstring FilterText(const std::vector<FileFilter>& filters) {
  // For the name "Logs" and the patterns "*.log *.txt" the entry is "Logs (*.log *.txt)", NUL,
  // "*.log;*.txt", NUL. The dialog wants semicolons, while the shown part keeps the spaces. Each
  // NUL is added as a character, since a string literal would end at it and add nothing.
  std::wstring text;
  for (const FileFilter& filter : filters) {
    std::wstring patterns = Wide(filter.patterns);
    std::wstring shown = patterns;
    std::replace(patterns.begin(), patterns.end(), L' ', L';');
    text += Wide(filter.name) + L" (" + shown + L")" + L'\0' + patterns + L'\0';
  }
  return text + L'\0';
}

// Carries the wanted title into the EnumWindows callback and the window it finds out again; found
// stays null when no title matches.
struct HelpSearch {
  std::wstring title;
  HWND found = nullptr;
};

// Returning FALSE ends the enumeration, so the first visible match is kept. With start position 0,
// rfind tests the beginning of the title only.
BOOL CALLBACK FindTitled(HWND hwnd, LPARAM search_data) {
  auto* search = reinterpret_cast<HelpSearch*>(search_data);
  if (!IsWindowVisible(hwnd)) return TRUE;
  // A browser adds its own name to the page's title ("vivaのヘルプ - Browser").
  if (WindowText(hwnd).rfind(search->title, 0) == 0) {
    search->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

Win32MainWindow::Win32MainWindow(HINSTANCE instance) : instance_(instance) {}

// The model goes first because it refers to this window, and the messages that DestroyWindow sends
// then find model_ null. The picture goes last, when the button that shows it no longer exists.
Win32MainWindow::~Win32MainWindow() {
  model_.reset();
  if (hwnd_) DestroyWindow(hwnd_);
  if (help_picture_) DeleteObject(help_picture_);
}

// Returns false if the class or the window cannot be made; there is then no model and Run must not
// be called.
bool Win32MainWindow::Create(int show) {
  if (!RegisterWindowClass(instance_, kClassName.c_str(), WindowProc)) return false;

  // Placed at its designed place and size on the primary monitor, at that monitor's resolution;
  // WM_DPICHANGED scales it again on a monitor of another.
  const UINT dpi = DpiOfWindow(nullptr);
  // Only an estimate until the window exists; the size below is worked out for it.
  dpi_ = static_cast<int>(dpi);
  const RECT frame = FrameForClient(Px(kMainWindowPlace.width), Px(kMainWindowPlace.height), dpi);
  // The last argument hands this object to WindowProc, which stores it and sets hwnd_ while this
  // call is still running.
  hwnd_ = CreateWindowExW(kMainExStyle, kClassName.c_str(), Wide(kMainWindowCaption).c_str(), kMainStyle,
                          Px(kMainWindowPlace.left), Px(kMainWindowPlace.top), frame.right - frame.left,
                          frame.bottom - frame.top, nullptr, nullptr, instance_, this);
  if (!hwnd_) return false;
  dpi_ = static_cast<int>(DpiOfWindow(hwnd_));
  // The window may have opened on a monitor of another resolution. Only its size is corrected
  // here; the controls do not exist yet and are laid out for the right value below.
  if (dpi_ != static_cast<int>(dpi)) {
    const RECT scaled = FrameForClient(Px(kMainWindowPlace.width), Px(kMainWindowPlace.height), dpi_);
    SetWindowPos(hwnd_, nullptr, 0, 0, scaled.right - scaled.left, scaled.bottom - scaled.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  CreateControls();
  LayOut();

  wchar_t program[32768];
  // The returned length, not a search for the NUL, marks the end of the path.
  const DWORD length = GetModuleFileNameW(nullptr, program, 32768);
  MainWindowOptions options;
  options.program_folder = fs::path(std::wstring(program, length)).parent_path();
  // The model receives this object as its view, so the controls, their lists and their fonts have
  // to be ready by now.
  model_ = std::make_unique<MainWindowModel>(*this, std::move(options));
  Guarded([&] { model_->FormCreate(); });
  std::error_code error;
  const fs::path start = fs::current_path(error);
  // A folder selected in the tree reaches the model through TVN_SELCHANGEDW. The direct call is
  // for a start folder that the tree could not select.
  if (!error && !tree_.Select(start)) Guarded([&] { model_->tvFoldChange(start); });

  ShowWindow(hwnd_, show);
  UpdateWindow(hwnd_);
  // This comes after showing, because the activation of a window puts the focus on the window
  // itself.
  SetFocus(Hwnd(Control::btProc));
  return true;
}

// Siblings are stacked in the order of their creation, and the dialog keys walk that stack. This
// is why LayOut moves the controls with SWP_NOZORDER.
void Win32MainWindow::CreateControls() {
  // Controls are made in the designed tab order, which the dialog keys follow; the rest after.
  std::vector<Control> order = TabOrder();
  // Controls that the tab order does not name are added at its end, so that each designed control
  // is created, and created once.
  for (const ControlDesign& design : MainWindowDesign()) {
    if (std::find(order.begin(), order.end(), design.control) == order.end()) order.push_back(design.control);
  }
  for (const Control control : order) {
    const ControlDesign& design = Design(control);
    const ControlClass kind = ClassOf(design);
    DWORD style = WS_CHILD | WS_CLIPSIBLINGS | kind.style;
    if (!design.hidden) style |= WS_VISIBLE;
    // The controls start with no size, which LayOut gives them. For a child window the menu
    // argument is its id, from which OnCommand works out the Control again.
    controls_[static_cast<size_t>(control)] =
        CreateWindowExW(kind.ex_style, kind.name, Wide(design.text).c_str(), style, 0, 0, 0, 0, hwnd_,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(ControlId(control))), instance_, nullptr);
  }
  // A number label stands over its panel's frame.
  for (const Control label : {Control::Label4, Control::Label3, Control::Label2}) {
    // Number labels are no tab stops, so bringing them to the front does not change the order in
    // which the keyboard visits the other controls.
    SetWindowPos(Hwnd(label), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }

  // Neither box sorts its entries, so SelectEntry's index counts in the order in which they are
  // added here.
  for (const std::string& entry : ZoneEntries()) {
    SendMessageW(Hwnd(Control::cbTZone), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(entry).c_str()));
  }
  SendMessageW(Hwnd(Control::cbTZone), CB_SETCURSEL, 0, 0);
  for (const char* sign : kSignEntries) {
    SendMessageW(Hwnd(Control::cbPsMs), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(sign).c_str()));
  }
  SendMessageW(Hwnd(Control::cbPsMs), CB_SETCURSEL, 0, 0);
  // The sign reads from the right, as the design's right-to-left reading order shows it.
  COMBOBOXINFO sign = {};
  sign.cbSize = sizeof sign;
  // The box has no alignment style for its text; it has to be set on the edit field inside it.
  if (GetComboBoxInfo(Hwnd(Control::cbPsMs), &sign) && sign.hwndItem) {
    SetWindowLongW(sign.hwndItem, GWL_STYLE, GetWindowLongW(sign.hwndItem, GWL_STYLE) | ES_RIGHT);
  }
  for (const Control spinner : {Control::udHur, Control::udMin, Control::udSec}) {
    const SpinnerRange range = RangeOf(spinner);
    SendMessageW(Hwnd(spinner), UDM_SETRANGE32, range.minimum, range.maximum);
    SendMessageW(Hwnd(spinner), UDM_SETPOS32, 0, 0);
  }
  // The range makes SetProgress take a position from 0 to 100.
  SendMessageW(Hwnd(Control::pbGP), PBM_SETRANGE32, 0, 100);
  SendMessageW(Hwnd(Control::pbGP), PBM_SETSTEP, 2, 0);

  tooltips_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr,
                              instance_, nullptr);
  SendMessageW(tooltips_, TTM_SETMAXTIPWIDTH, 0, 600);  // lines break at the hint's own breaks
  // SetHint needs both tooltips_ and the control's window, so the hints come after both.
  for (const ControlDesign& design : MainWindowDesign()) {
    if (*design.hint) SetHint(design.control, design.hint);
  }
  tree_.Attach(Hwnd(Control::tvFold));
}

// Called by Create and again for each WM_DPICHANGED. It starts from the designed places each time,
// never from the current ones, so rounding and shrunken fonts do not add up over several changes.
void Win32MainWindow::LayOut() {
  for (const ControlDesign& design : MainWindowDesign()) {
    HWND control = Hwnd(design.control);
    DesignedRect place = design.place;
    // This button's place comes from ExtraActionPlace and not from its design entry.
    if (design.control == Control::btReport) place = ExtraActionPlace(0);
    int left = Px(place.left);
    int top = Px(place.top);
    int width = Px(place.width);
    int height = Px(place.height);
    // The label's designed place counts from its panel's corner, so the panel's is added. The 1 on
    // each side leaves the panel's border uncovered.
    if (design.kind == ControlKind::kNumberLabel) {
      // Inside its panel's frame, no wider than the panel.
      const DesignedRect panel = Design(PanelOf(design.control)).place;
      left = Px(panel.left + place.left) + 1;
      top = Px(panel.top + place.top) + 1;
      width = std::min(width, Px(panel.left + panel.width) - 1 - left);
      height = Px(panel.top + panel.height) - 1 - top;
    } else if (design.kind == ControlKind::kUpDown) {
      // Designed a pixel into its number panel: it ends where the panel begins.
      const DesignedRect panel = Design(PanelOf(NumberLabelOf(design.control))).place;
      width = std::min(width, Px(panel.left) - left);
    } else if (design.kind == ControlKind::kComboBox) {
      height += Px(21) * 12;  // room for the dropped-down list
    }
    // Only a number label has a fixed height to fit, since it must stay inside its panel. For the
    // others 0 means that the height sets no limit.
    HFONT font = FittingFont(design, width, design.kind == ControlKind::kNumberLabel ? height : 0);
    control_fonts_[static_cast<size_t>(design.control)] = font;
    if (design.kind == ControlKind::kLabel) {
      // A Japanese face's line is taller than its characters: the label grows to the line, about
      // its designed middle, and to its text where even the smallest font is too wide. It paints
      // its text only, and the controls that it may now reach stand above it.
      const int line = LineHeight(font);
      if (line > height) {
        // With a line of 20 pixels in a label 15 high, the label moves up by (20 - 15 + 1) / 2 = 3
        // and becomes 20 high. The max keeps it from leaving the window at the top.
        top = std::max(0, top - (line - height + 1) / 2);
        height = line;
      }
      width = std::max(width, NeededWidth(design, font));
    }
    // SWP_NOZORDER keeps both the tab order and the number labels in front of their panels.
    SetWindowPos(control, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  }
  // The designed item heights, or the face's line where that is taller (the combo boxes' edit
  // fields take the box's designed height).
  SendMessageW(Hwnd(Control::FLBox), LB_SETITEMHEIGHT, 0, std::max(Px(18), LineHeight(Control::FLBox)));
  SendMessageW(Hwnd(Control::SelFl), LB_SETITEMHEIGHT, 0, Px(16));
  for (const Control box : {Control::cbTZone, Control::cbPsMs}) {
    const int edge = 6;  // the edit field's frame, above and below
    const int line = LineHeight(box);
    // Index -1 means the edit field, and index 0 below means the rows of the dropped-down list.
    SendMessageW(Hwnd(box), CB_SETITEMHEIGHT, static_cast<WPARAM>(-1),
                 std::max(line, Px(Design(box).place.height) - edge));
    SendMessageW(Hwnd(box), CB_SETITEMHEIGHT, 0, std::max(line, Px(box == Control::cbTZone ? 21 : 17)));
  }
  TreeView_SetIndent(Hwnd(Control::tvFold), Px(20));
  // The help button's 24 x 20 picture, designed at 120 dots per inch, at the screen's size.
  HBITMAP picture = ScaledBitmap(instance_, kHelpButtonResource, Px(24), Px(20));
  // The button gets the new picture before the old one is deleted, so that it never refers to a
  // deleted bitmap. If loading failed, the picture is null and the button shows none.
  SendMessageW(Hwnd(Control::btHelp), BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(picture));
  if (help_picture_) DeleteObject(help_picture_);
  help_picture_ = picture;
  // Moved controls leave their old places behind, which the whole window's repaint clears.
  InvalidateRect(hwnd_, nullptr, TRUE);
}

// GetMessageW gives 0 for WM_QUIT, whose wParam becomes the exit status, and -1 for an error,
// which ends the loop with status 1.
int Win32MainWindow::Run() {
  MSG message;
  BOOL got;
  while ((got = GetMessageW(&message, nullptr, 0, 0)) > 0) {
    // This gives an ordinary window the keys of a dialog, such as Tab. A message that it handles
    // is already dispatched and must not be dispatched again.
    if (IsWindow(hwnd_) && IsDialogMessageW(hwnd_, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return got == 0 ? static_cast<int>(message.wParam) : 1;
}

// Runs a model handler and turns an exception into an error box. The handlers are called from
// within the window procedure, and an exception must not travel through Windows' own frames. An
// exception with an empty text is shown as "error".
template <typename Handler>
void Win32MainWindow::Guarded(Handler handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    Error(*e.what() ? e.what() : "error");
  } catch (...) {
    Error("unexpected error");
  }
}

LRESULT CALLBACK Win32MainWindow::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // CreateWindowExW has not returned yet at this message, so hwnd_ is set here for the messages
  // that follow during the creation.
  if (message == WM_NCCREATE) {
    auto* window = static_cast<Win32MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    window->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
  }
  auto* window = reinterpret_cast<Win32MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Some messages come before WM_NCCREATE, and the pointer is cleared at WM_NCDESTROY; outside
  // that span there is no object to ask.
  if (!window) return DefWindowProcW(hwnd, message, wparam, lparam);
  return window->Handle(message, wparam, lparam);
}

LRESULT Win32MainWindow::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      OnCommand(LOWORD(wparam), HIWORD(wparam), reinterpret_cast<HWND>(lparam));
      return 0;
    case WM_NOTIFY:
      return OnNotify(*reinterpret_cast<const NMHDR*>(lparam));
    case WM_VSCROLL:
      // An up-down spinner's position has changed.
      if (reinterpret_cast<HWND>(lparam) == Hwnd(Control::udHur)) Guarded([&] { model_->udHurClick(); });
      if (reinterpret_cast<HWND>(lparam) == Hwnd(Control::udMin)) Guarded([&] { model_->udMinClick(); });
      if (reinterpret_cast<HWND>(lparam) == Hwnd(Control::udSec)) Guarded([&] { model_->udSecClick(); });
      return 0;
    case WM_CTLCOLORSTATIC: {
      // Labels and check boxes on the window's colour.
      HDC dc = reinterpret_cast<HDC>(wparam);
      SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
      SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
      // A system colour brush belongs to Windows, so it may be returned on each call and is never
      // deleted.
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    // A child passes this message to its parent first, and TRUE ends the matter there. The wait
    // cursor therefore holds over the controls as well.
    case WM_SETCURSOR:
      if (busy_) {
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        return TRUE;
      }
      break;
    case WM_DPICHANGED: {
      // dpi_ must change before LayOut, which works from it. The suggested rectangle already has
      // the window's size for the new resolution.
      dpi_ = HIWORD(wparam);
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      LayOut();
      return 0;
    }
    case WM_CONTEXTMENU: {
      if (!model_) break;
      // The cast to short keeps the sign: on a monitor left of the primary one, a low word of
      // 0xFFF6 means x = -10, not 65526.
      POINT at = {static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
      if (at.x == -1 && at.y == -1) {  // from the keyboard: at the window's corner
        at = {0, 0};
        ClientToScreen(hwnd_, &at);
      }
      ShowActionsMenu(at);
      return 0;
    }
    // The model may refuse by returning false, and the window then stays. Returning 0 keeps the
    // default handling from destroying it anyway.
    case WM_CLOSE:
      if (!model_ || model_->CloseRequested()) DestroyWindow(hwnd_);
      return 0;
    // A zero wParam means that the session does not end after all, and the files are then left
    // alone.
    case WM_ENDSESSION:
      // The session ends and Windows ends the program after this: the temporary files of a run
      // under way go first, as an interruption removes them.
      if (wparam) RemovePendingFiles();
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    // The last message of the window. With hwnd_ null, Close, the destructor and the message loops
    // know that it is gone.
    case WM_NCDESTROY:
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      hwnd_ = nullptr;
      return 0;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

void Win32MainWindow::OnCommand(int id, int code, HWND) {
  // Controls already send notifications while they are created and filled, before there is a
  // model.
  if (!model_) return;
  const int first = kFirstControlId;
  // Not every command comes from a control: the dialog keys send IDCANCEL for Esc, for example.
  // Only an id within the controls' range may be cast to a Control.
  if (id < first || id >= first + static_cast<int>(kControlCount)) return;
  const auto control = static_cast<Control>(id - first);
  // The list is handled first because notification codes have a meaning per window class: 1 is
  // LBN_SELCHANGE here, while 0 is BN_CLICKED for the buttons below.
  if (control == Control::FLBox) {
    if (code == LBN_SELCHANGE) Guarded([&] { model_->FLBoxClick(); });
    return;
  }
  if (code != BN_CLICKED) return;
  switch (control) {
    case Control::btSlTrl: Guarded([&] { model_->btSlTrlClick(); }); break;
    case Control::btTrgF: Guarded([&] { model_->btTrgFClick(); }); break;
    case Control::btProc: RunFromTheRunButton(); break;
    case Control::btVer: Guarded([&] { model_->btVerClick(); }); break;
    case Control::btHelp: Guarded([&] { model_->btHelpClick(); }); break;
    case Control::btExit: Guarded([&] { model_->btExitClick(); }); break;
    case Control::btReport: Guarded([&] { model_->btReportClick(); }); break;
    // Clicks on check boxes end here; IsChecked reads their state when it is asked for.
    default: break;
  }
}

void Win32MainWindow::RunFromTheRunButton() {
  // The controls a run locks lose the keyboard focus, which would then go nowhere or to an option
  // box, where a key pressed during the run would change it. The window itself holds the focus
  // during the run and gives it back afterwards.
  HWND focus_before = GetFocus();
  SetFocus(hwnd_);
  Guarded([&] { model_->btProcClick(); });
  // Messages handled during the run may have destroyed the window or the control. The focus is
  // also left where it is if it has since moved to another control.
  if (hwnd_ && IsWindow(focus_before) && (GetFocus() == hwnd_ || !GetFocus())) SetFocus(focus_before);
}

// Callers must have checked that model_ exists. The states are read afresh each time, so the marks
// and the greyed undo match the model at the moment of opening.
void Win32MainWindow::ShowActionsMenu(POINT at) {
  // Beyond the design, in a context menu so that no designed control moves: the undo of the last
  // run in place in the listed folder, the place names and each camera's clock from the track.
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING | (model_->UndoMayRun() ? MF_ENABLED : MF_GRAYED), kUndoCommand,
              Wide(kUndoAction).c_str());
  AppendMenuW(menu, MF_STRING | (model_->PlaceNames() ? MF_CHECKED : MF_UNCHECKED), kPlaceNamesCommand,
              Wide(kPlaceNamesAction).c_str());
  AppendMenuW(menu, MF_STRING | (model_->CameraClocks() ? MF_CHECKED : MF_UNCHECKED),
              kCameraClocksCommand, Wide(kCameraClocksAction).c_str());
  // TPM_RETURNCMD gives the choice as the result and TPM_NONOTIFY suppresses the messages, so
  // OnCommand never sees these commands.
  const int chosen = static_cast<int>(
      TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd_, nullptr));
  DestroyMenu(menu);
  if (chosen == kPlaceNamesCommand) model_->SetPlaceNames(!model_->PlaceNames());
  if (chosen == kUndoCommand) Guarded([&] { model_->miUndoClick(); });
  if (chosen == kCameraClocksCommand) model_->SetCameraClocks(!model_->CameraClocks());
}

LRESULT Win32MainWindow::OnNotify(const NMHDR& header) {
  if (header.hwndFrom != Hwnd(Control::tvFold)) return 0;
  switch (header.code) {
    case TVN_ITEMEXPANDINGW: {
      const auto& change = reinterpret_cast<const NMTREEVIEWW&>(header);
      // The tree is told before the node opens. The FALSE returned below permits the opening; TRUE
      // would forbid it.
      if (change.action & TVE_EXPAND) tree_.Expanding(change.itemNew.hItem);
      return FALSE;
    }
    case TVN_SELCHANGEDW: {
      const auto& change = reinterpret_cast<const NMTREEVIEWW&>(header);
      const fs::path folder = tree_.PathOf(change.itemNew.hItem);
      if (model_) Guarded([&] { model_->tvFoldChange(folder); });
      return 0;
    }
    // This also comes for each remaining node when the tree control is destroyed, so tree_ has to
    // outlive the window. It does, as the destructor destroys the window in its body, before the
    // members go.
    case TVN_DELETEITEMW:
      tree_.Deleted(reinterpret_cast<const NMTREEVIEWW&>(header).itemOld.lParam);
      return 0;
    case NM_RCLICK: {
      // A right click selects the node under the mouse.
      TVHITTESTINFO hit = {};
      const DWORD at = GetMessagePos();
      hit.pt = {static_cast<short>(LOWORD(at)), static_cast<short>(HIWORD(at))};
      ScreenToClient(header.hwndFrom, &hit.pt);
      HTREEITEM item = TreeView_HitTest(header.hwndFrom, &hit);
      // The selection sends TVN_SELCHANGEDW at once, so the model has the new folder before the
      // menu asks whether an undo may run.
      if (item) TreeView_SelectItem(header.hwndFrom, item);
      if (model_) ShowActionsMenu({static_cast<short>(LOWORD(at)), static_cast<short>(HIWORD(at))});
      // TRUE stops the tree's default handling, which would go on to WM_CONTEXTMENU and open the
      // menu a second time.
      return TRUE;
    }
  }
  return 0;
}

void Win32MainWindow::Message(const std::string& text) {
  MessageBoxW(hwnd_, Wide(text).c_str(), Wide(kApplicationTitle).c_str(), MB_OK);
}

void Win32MainWindow::Error(const std::string& text) {
  MessageBoxW(hwnd_, Wide(text).c_str(), Wide(kApplicationTitle).c_str(), MB_OK | MB_ICONERROR);
}

QuestionButton Win32MainWindow::Question(const std::string& text, QuestionButton default_button) {
  const int default_id = default_button == QuestionButton::kYes  ? IDYES
                         : default_button == QuestionButton::kNo ? IDNO
                                                                  : IDABORT;
  const std::wstring content = Wide(text);
  const std::wstring title = Wide(kApplicationTitle);
  using Function = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
  // Only version 6 of the common controls has this function. Looking it up lets the program start
  // without it and use the message box below.
  const auto task_dialog = reinterpret_cast<Function>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"comctl32.dll"), "TaskDialogIndirect")));
  int pressed = IDABORT;
  if (task_dialog) {
    // A confirmation box of Yes, No and Abort, which MessageBox has no form for.
    const TASKDIALOG_BUTTON buttons[] = {{IDYES, L"はい(&Y)"}, {IDNO, L"いいえ(&N)"}, {IDABORT, L"中止(&A)"}};
    TASKDIALOGCONFIG config = {};
    config.cbSize = sizeof config;
    config.hwndParent = hwnd_;
    config.hInstance = instance_;
    // Cancellation lets Esc and the close button end the box; both give IDCANCEL, which the switch
    // below counts as Abort.
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
    config.pszWindowTitle = title.c_str();
    config.pszMainIcon = TD_WARNING_ICON;
    config.pszContent = content.c_str();
    config.cButtons = 3;
    config.pButtons = buttons;
    config.nDefaultButton = default_id;
    // A box that could not be shown counts as Abort, so a failure is never taken for a consent.
    if (FAILED(task_dialog(&config, &pressed, nullptr, nullptr))) pressed = IDABORT;
  } else {
    // In this form Cancel is the third button and stands for Abort: the default kAbort selects
    // MB_DEFBUTTON3, and its IDCANCEL falls to the switch's default.
    const UINT which = default_id == IDYES ? MB_DEFBUTTON1 : default_id == IDNO ? MB_DEFBUTTON2 : MB_DEFBUTTON3;
    pressed = MessageBoxW(hwnd_, content.c_str(), title.c_str(), MB_YESNOCANCEL | MB_ICONWARNING | which);
  }
  switch (pressed) {
    case IDYES: return QuestionButton::kYes;
    case IDNO: return QuestionButton::kNo;
    default: return QuestionButton::kAbort;  // Abort, or closed any other way
  }
}

std::vector<fs::path> Win32MainWindow::OpenTrackLogs() {
  std::wstring buffer(65536, L'\0');
  const std::wstring filters = FilterText(TrackDialogFilters());
  OPENFILENAMEW dialog = {};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = hwnd_;
  dialog.lpstrFilter = filters.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = buffer.data();
  dialog.nMaxFile = static_cast<DWORD>(buffer.size());
  // Several files may be chosen (their points are merged by time); a typed name need not exist
  // (the choice then names it as missing).
  dialog.Flags = OFN_EXPLORER | OFN_ALLOWMULTISELECT | OFN_HIDEREADONLY | OFN_DONTADDTORECENT |
                 OFN_ENABLESIZING | OFN_NOCHANGEDIR;
  std::vector<fs::path> chosen;
  // An empty result means cancelled or failed, and the two are not told apart.
  if (!GetOpenFileNameW(&dialog)) return chosen;
  // One file: its full path. Several: the folder, then each name, each ended by a NUL.
  const std::wstring first(buffer.c_str());
  // For one file "C:\logs\a.log" a second NUL follows directly, so *next is 0. For two, "C:\logs",
  // "a.log" and "b.log" follow each other, and the loop joins the folder with each name until it
  // meets the empty one.
  const wchar_t* next = buffer.c_str() + first.size() + 1;
  if (!*next) {
    chosen.emplace_back(first);
    return chosen;
  }
  for (; *next; next += wcslen(next) + 1) chosen.push_back(fs::path(first) / next);
  return chosen;
}

// Uses the open dialog, without the flag that demands an existing file: a new name can be typed,
// and the dialog itself asks nothing about replacing an old one. Cancelling gives an empty path.
fs::path Win32MainWindow::ChooseSaveName() {
  std::wstring buffer = Wide(kSaveDialogFileName);
  // The suggested name stays at the front as the dialog's first entry, and the NULs after it make
  // room for a full path.
  buffer.resize(32768, L'\0');
  const std::wstring filters =
      Wide(kSaveDialogFilterName) + L'\0' + Wide(kSaveDialogPattern) + L'\0' + L'\0';
  OPENFILENAMEW dialog = {};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = hwnd_;
  dialog.lpstrFilter = filters.c_str();
  dialog.lpstrFile = buffer.data();
  dialog.nMaxFile = static_cast<DWORD>(buffer.size());
  dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_DONTADDTORECENT | OFN_ENABLESIZING | OFN_NOCHANGEDIR;
  if (!GetOpenFileNameW(&dialog)) return fs::path();
  return fs::path(std::wstring(buffer.c_str()));
}

void Win32MainWindow::SetText(Control control, const std::string& text) {
  SetWindowTextW(Hwnd(control), Wide(text).c_str());
}

// A non-empty entry in hints_ means that a tool is registered for the control. That one is removed
// before another is added under the same window and id, and an empty text only removes.
void Win32MainWindow::SetHint(Control control, const std::string& text) {
  std::wstring& hint = hints_[static_cast<size_t>(control)];
  TTTOOLINFOW tool = {};
  tool.cbSize = sizeof tool;
  // TTF_IDISHWND says that uId is the control's window, and TTF_SUBCLASS lets the tooltip watch
  // that window's mouse messages without any relaying in the message loop.
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = hwnd_;
  tool.uId = reinterpret_cast<UINT_PTR>(Hwnd(control));
  if (!hint.empty()) SendMessageW(tooltips_, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  hint = Wide(text);
  if (hint.empty()) return;
  tool.lpszText = hint.data();
  SendMessageW(tooltips_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

void Win32MainWindow::SetEnabled(Control control, bool enabled) { EnableWindow(Hwnd(control), enabled); }

void Win32MainWindow::SetVisible(Control control, bool visible) {
  // SW_SHOWNA shows the control without activating it.
  ShowWindow(Hwnd(control), visible ? SW_SHOWNA : SW_HIDE);
}

void Win32MainWindow::SelectEntry(Control box, int index) {
  SendMessageW(Hwnd(box), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

bool Win32MainWindow::IsChecked(Control check_box) {
  return SendMessageW(Hwnd(check_box), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// The combo boxes accept typed text, so the text is read rather than the index of an entry.
std::string Win32MainWindow::TextOf(Control box) { return Utf8(WindowText(Hwnd(box))); }

int Win32MainWindow::Position(Control spinner) {
  return static_cast<int>(SendMessageW(Hwnd(spinner), UDM_GETPOS32, 0, 0));
}

void Win32MainWindow::SetPosition(Control spinner, int position) {
  SendMessageW(Hwnd(spinner), UDM_SETPOS32, 0, position);
}

void Win32MainWindow::SetProgress(int position) {
  SendMessageW(Hwnd(Control::pbGP), PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

// Adds to the text's width what the control draws beside it: the check mark's box and a gap, or a
// button's edges. The measure is the designed text, not one set later. Kinds that give 0 are never
// made smaller for their width.
int Win32MainWindow::NeededWidth(const ControlDesign& design, HFONT font) const {
  const std::wstring text = Wide(design.text);
  if (text.empty()) return 0;
  const int width = TextWidth(font, text);
  switch (design.kind) {
    case ControlKind::kCheckBox: return width + GetSystemMetrics(SM_CXMENUCHECK) + Px(6);
    case ControlKind::kButton: return width + Px(8);
    case ControlKind::kLabel:
    case ControlKind::kNumberLabel: return width + 1;
    default: return 0;
  }
}

// Tries sizes pixel by pixel from the designed one downwards. For 20 pixels the limit is 20 * 3 /
// 4 = 15: at 15 the loop stops without a test, so the result may still be too wide, and LayOut
// widens labels for that case.
HFONT Win32MainWindow::FittingFont(const ControlDesign& design, int width, int height) const {
  const int designed = Px(design.font_height);
  int pixels = designed;
  auto too_big = [&](HFONT font) {
    return NeededWidth(design, font) > width || (height > 0 && LineHeight(font) > height);
  };
  while (pixels > designed * 3 / 4 && too_big(fonts_.FontOfPixels(design.face, pixels))) --pixels;
  return fonts_.FontOfPixels(design.face, pixels);
}

// A font can be measured only while it is selected into a device context, and the earlier font has
// to be put back before the context is released.
int Win32MainWindow::LineHeight(HFONT font) const {
  TEXTMETRICW metrics = {};
  HDC screen = GetDC(hwnd_);
  HGDIOBJ was = SelectObject(screen, font);
  GetTextMetricsW(screen, &metrics);
  SelectObject(screen, was);
  ReleaseDC(hwnd_, screen);
  return static_cast<int>(metrics.tmHeight);
}

int Win32MainWindow::LineHeight(Control control) const {
  return LineHeight(control_fonts_[static_cast<size_t>(control)]);
}

int Win32MainWindow::TextWidth(HFONT font, const std::wstring& text) const {
  HDC screen = GetDC(hwnd_);
  HGDIOBJ was = SelectObject(screen, font);
  SIZE size = {};
  GetTextExtentPoint32W(screen, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(screen, was);
  ReleaseDC(hwnd_, screen);
  return size.cx;
}

bool Win32MainWindow::Fits(Control label, const std::string& text) {
  const std::wstring wide = Wide(text);
  RECT client = {};
  GetClientRect(Hwnd(label), &client);
  // The text must fit both in the window's font at full size and in the label's own, perhaps
  // smaller, font. A client area starts at 0, so its right edge is its width.
  const int needed = std::max(TextWidth(fonts_.Font(kMainWindowFace, kMainWindowFontHeight, dpi_), wide),
                              TextWidth(control_fonts_[static_cast<size_t>(label)], wide));
  return needed <= client.right;
}

int Win32MainWindow::RowWidth(const std::string& name) {
  return TextWidth(control_fonts_[static_cast<size_t>(Control::FLBox)], Wide(name)) + Px(8);
}

// The outer width of the list, with its border and scroll bar included.
int Win32MainWindow::FileListWidth() { return Px(Design(Control::FLBox).place.width); }

void Win32MainWindow::ShowFiles(const std::vector<std::string>& names, int horizontal_extent) {
  HWND list = Hwnd(Control::FLBox);
  // Drawing is off while the rows are replaced, so that a long list does not flicker. Turning it
  // on again paints nothing by itself, hence the InvalidateRect at the end.
  SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  for (const std::string& name : names) {
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(name).c_str()));
  }
  // A list box does not measure its rows; without this width it would not scroll sideways to the
  // end of long names.
  SendMessageW(list, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(horizontal_extent), 0);
  SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(list, nullptr, TRUE);
}

// The list is not sorted, so a row's number is also the index of its name in the last ShowFiles.
// An error result is negative and gives an empty list, here and in the loop below.
std::vector<size_t> Win32MainWindow::SelectedRows() {
  HWND list = Hwnd(Control::FLBox);
  const LRESULT count = SendMessageW(list, LB_GETSELCOUNT, 0, 0);
  std::vector<size_t> rows;
  if (count <= 0) return rows;
  std::vector<int> selected(static_cast<size_t>(count));
  const LRESULT got =
      SendMessageW(list, LB_GETSELITEMS, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(selected.data()));
  for (LRESULT i = 0; i < got; ++i) rows.push_back(static_cast<size_t>(selected[static_cast<size_t>(i)]));
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Row -1 stands for all rows at once.
void Win32MainWindow::ClearSelection() { SendMessageW(Hwnd(Control::FLBox), LB_SETSEL, FALSE, -1); }

void Win32MainWindow::ShowWorkingList(const std::vector<std::string>& names) {
  HWND list = Hwnd(Control::SelFl);
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  for (const std::string& name : names) {
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(name).c_str()));
  }
}

// busy_ keeps the cursor through later WM_SETCURSOR messages; the direct SetCursor changes it
// without waiting for the mouse to move.
void Win32MainWindow::SetBusyCursor(bool busy) {
  busy_ = busy;
  SetCursor(LoadCursorW(nullptr, busy ? IDC_WAIT : IDC_ARROW));
}

// Handles what is waiting and returns, so that the window can repaint and react during long work.
// Model handlers can be entered again from here, and the window may be gone afterwards.
void Win32MainWindow::ProcessPendingEvents() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // The quit message is taken out of the queue here, and without posting it again Run would
      // never end.
      PostQuitMessage(static_cast<int>(message.wParam));  // for the loop that ends the program
      return;
    }
    if (hwnd_ && IsDialogMessageW(hwnd_, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// The viva:: is needed: without it the name would mean this method itself.
void Win32MainWindow::ShowVersionWindow() { viva::ShowVersionWindow(instance_, hwnd_, dpi_, fonts_); }

// Closes without asking CloseRequested, unlike WM_CLOSE.
void Win32MainWindow::Close() {
  if (hwnd_) DestroyWindow(hwnd_);
}

// Keeps the window it finds in help_window_ for RestoreHelpWindow and RaiseHelpWindow, which do
// nothing unless a search has succeeded before.
HelpWindowState Win32MainWindow::FindHelpWindow() {
  HelpSearch search;
  search.title = Wide(kHelpWindowTitle);
  EnumWindows(FindTitled, reinterpret_cast<LPARAM>(&search));
  help_window_ = search.found;
  if (!help_window_) return HelpWindowState::kNone;
  return IsIconic(help_window_) ? HelpWindowState::kMinimised : HelpWindowState::kShown;
}

void Win32MainWindow::RestoreHelpWindow() {
  if (help_window_) ShowWindow(help_window_, SW_RESTORE);
}

void Win32MainWindow::RaiseHelpWindow() {
  if (help_window_) SetForegroundWindow(help_window_);
}

void Win32MainWindow::OpenHelp(const fs::path& page) {
  ShellExecuteW(hwnd_, nullptr, page.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// Names the verb "open", while OpenHelp leaves the verb null and so takes the file type's default
// one.
void Win32MainWindow::OpenPage(const fs::path& page) {
  ShellExecuteW(hwnd_, L"open", page.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace viva
