// The Windows API of the window: user32, gdi32, comctl32 (version 6, through the manifest),
// shell32, comdlg32 and ole32, with Unicode names, for Windows 10 and later (older functions that
// a later Windows added are looked up when first used).
#pragma once

#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#include "platform/windows_api.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>

#include <string>

#include "desk/main_window_design.h"

namespace viva {

// The window's controls are children of the main window with these ids, so that a program that
// drives the window (the test harness) finds each with GetDlgItem.
inline constexpr int kFirstControlId = 1000;
inline int ControlId(Control control) { return kFirstControlId + static_cast<int>(control); }

std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);

// Registers a window class of the window's own (the arrow cursor, the window colour behind it);
// true when it is registered, also by an earlier call.
bool RegisterWindowClass(HINSTANCE instance, const wchar_t* name, WNDPROC procedure);

}  // namespace viva
