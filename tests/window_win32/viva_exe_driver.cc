// Drives viva.exe as a user would, through its controls' own messages, from a process of its own:
// picks the folder of photos in the folder tree, selects every photo in the file list, chooses the
// track log in the open dialog, selects the zone +9:00, presses 実行 and answers the messages,
// then starts viva.exe a second time, which must hand over to the first window and end, and uses
// the first window again (the version window, EXIT).
//
// Usage: viva_exe_driver VIVA_EXE FOLDER PHOTOS TRACK [--stage]
//   FOLDER  the folder viva.exe is started in (not the photos' one)
//   PHOTOS  the folder of the photos, as Windows names it (Z:\...)
//   TRACK   the track log
//   --stage  only set the window up (folder, selection, track, zone) and wait until viva.exe ends:
//            a screenshot is taken meanwhile
// Prints what it did and saw, one line each; the messages of the run as "message: TEXT" (line
// breaks as "\n"). Exit status 0 when every step went as it should.
#include "platform/windows_api.h"

#include <commctrl.h>

#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "desk/main_window_design.h"
#include "window_win32/win32_api.h"

namespace viva {
namespace {

namespace fs = std::filesystem;

class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string Shown(const std::wstring& text) {
  std::string line;
  for (const char c : Utf8(text)) {
    if (c == '\r') continue;
    line += c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  return line;
}

void Check(bool condition, const std::string& what) {
  if (!condition) throw Failure(what);
}

// Waits up to `seconds` for `found` to give a window.
template <typename Find>
HWND WaitFor(const char* what, Find found, int seconds = 60) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (HWND hwnd = found()) return hwnd;
    Sleep(50);
  }
  throw Failure(std::string("timed out waiting for ") + what);
}

std::wstring TextOf(HWND hwnd) {
  wchar_t text[4096] = {};
  // WM_GETTEXT is carried across processes with its text.
  SendMessageTimeoutW(hwnd, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 30000, nullptr);
  return text;
}

std::wstring ClassOf(HWND hwnd) {
  wchar_t name[256] = {};
  GetClassNameW(hwnd, name, 256);
  return name;
}

struct OwnedSearch {
  HWND owner;
  std::wstring kind;
  HWND found = nullptr;
};

BOOL CALLBACK FindOwned(HWND hwnd, LPARAM data) {
  auto* search = reinterpret_cast<OwnedSearch*>(data);
  if (IsWindowVisible(hwnd) && GetWindow(hwnd, GW_OWNER) == search->owner && ClassOf(hwnd) == search->kind) {
    search->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

// A visible top-level window of class `kind` that `owner` owns (a dialog, a message box).
HWND Owned(HWND owner, const wchar_t* kind) {
  OwnedSearch search{owner, kind};
  EnumWindows(FindOwned, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

BOOL CALLBACK CountMain(HWND hwnd, LPARAM count) {
  if (ClassOf(hwnd) == Wide(kMainWindowClass)) ++*reinterpret_cast<int*>(count);
  return TRUE;
}

int MainWindows() {
  int count = 0;
  EnumWindows(CountMain, reinterpret_cast<LPARAM>(&count));
  return count;
}

// The texts of a tree-view's items, read through a buffer in viva.exe's own memory (the tree's
// messages carry pointers, which mean nothing in another process).
class RemoteTree {
 public:
  RemoteTree(HANDLE process, HWND tree) : process_(process), tree_(tree) {
    remote_ = static_cast<char*>(VirtualAllocEx(process, nullptr, 8192, MEM_COMMIT, PAGE_READWRITE));
    Check(remote_ != nullptr, "cannot reach viva.exe's memory");
  }
  ~RemoteTree() { VirtualFreeEx(process_, remote_, 0, MEM_RELEASE); }

  std::wstring Text(HTREEITEM item) {
    TVITEMW data = {};
    data.mask = TVIF_TEXT;
    data.hItem = item;
    data.pszText = reinterpret_cast<wchar_t*>(remote_ + 512);
    data.cchTextMax = 1024;
    WriteProcessMemory(process_, remote_, &data, sizeof data, nullptr);
    SendMessageW(tree_, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(remote_));
    wchar_t text[1024] = {};
    ReadProcessMemory(process_, remote_ + 512, text, sizeof text - sizeof(wchar_t), nullptr);
    return text;
  }
  std::vector<HTREEITEM> Children(HTREEITEM item) {
    SendMessageW(tree_, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(item));
    std::vector<HTREEITEM> children;
    auto child = reinterpret_cast<HTREEITEM>(
        SendMessageW(tree_, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(item)));
    while (child) {
      children.push_back(child);
      child = reinterpret_cast<HTREEITEM>(
          SendMessageW(tree_, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(child)));
    }
    return children;
  }

 private:
  HANDLE process_;
  HWND tree_;
  char* remote_ = nullptr;
};

// The tree's node of `folder`: the desktop, the node below it that holds the drive, the drive,
// then each folder by name.
HTREEITEM FindFolderNode(RemoteTree& tree, HWND tree_window, const fs::path& folder) {
  const std::wstring drive = folder.root_name().wstring();  // "Z:"
  const auto root = reinterpret_cast<HTREEITEM>(SendMessageW(tree_window, TVM_GETNEXTITEM, TVGN_ROOT, 0));
  Check(root != nullptr, "the folder tree has no root");
  HTREEITEM node = nullptr;
  for (HTREEITEM below : tree.Children(root)) {
    for (HTREEITEM candidate : tree.Children(below)) {
      if (tree.Text(candidate).find(drive) != std::wstring::npos) node = candidate;
    }
    if (node) break;
  }
  Check(node != nullptr, "no drive " + Utf8(drive) + " in the folder tree");
  for (const fs::path& part : folder.relative_path()) {
    HTREEITEM next = nullptr;
    for (HTREEITEM child : tree.Children(node)) {
      if (CompareStringOrdinal(tree.Text(child).c_str(), -1, part.c_str(), -1, TRUE) == CSTR_EQUAL) next = child;
    }
    if (!next) {
      std::string seen;
      for (HTREEITEM child : tree.Children(node)) seen += " [" + Utf8(tree.Text(child)) + "]";
      throw Failure("no folder " + Utf8(part.wstring()) + " in the folder tree, only" + seen);
    }
    node = next;
  }
  return node;
}

void Click(HWND main, Control control) {
  PostMessageW(main, WM_COMMAND, MAKEWPARAM(ControlId(control), BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(main, ControlId(control))));
}

// Answers every message box that viva.exe shows within a few seconds of the last; returns their
// texts.
std::vector<std::wstring> AnswerMessages(HWND main, int first_wait_seconds) {
  std::vector<std::wstring> texts;
  int wait = first_wait_seconds;
  for (;;) {
    HWND box = nullptr;
    for (int i = 0; i < wait * 20 && !box; ++i) {
      box = Owned(main, L"#32770");
      if (!box) Sleep(50);
    }
    if (!box) return texts;
    Check(TextOf(box) == Wide(kApplicationTitle), "a message box not captioned viva: " + Shown(TextOf(box)));
    const std::wstring text = TextOf(GetDlgItem(box, 0xFFFF));
    texts.push_back(text);
    Say("message: " + Shown(text));
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    WaitFor("the message box to close", [&]() -> HWND { return IsWindow(box) ? nullptr : main; }, 30);
    wait = 3;
  }
}

struct Started {
  HANDLE process;
  DWORD id;
};

Started Start(const fs::path& program, const fs::path& folder) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  std::wstring command = L"\"" + program.wstring() + L"\"";
  Check(CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                       &startup, &info) != 0,
        "cannot start " + Utf8(program.wstring()));
  CloseHandle(info.hThread);
  return {info.hProcess, info.dwProcessId};
}

void Drive(const fs::path& program, const fs::path& start_folder, const fs::path& photos,
           const fs::path& track, bool stage) {
  const Started first = Start(program, start_folder);
  HWND main = WaitFor("the main window", [&]() -> HWND {
    HWND found = FindWindowW(Wide(kMainWindowClass).c_str(), nullptr);
    DWORD owner = 0;
    if (found) GetWindowThreadProcessId(found, &owner);
    return owner == first.id ? found : nullptr;
  });
  Check(TextOf(main) == Wide(kMainWindowCaption), "caption " + Shown(TextOf(main)));
  const LONG style = GetWindowLongW(main, GWL_STYLE);
  Check(!(style & WS_MAXIMIZEBOX) && !(style & WS_THICKFRAME) && (style & WS_MINIMIZEBOX),
        "not a fixed-size window with a minimise box");
  const UINT dpi = GetDpiForWindow(main);
  RECT client = {};
  GetClientRect(main, &client);
  Check(client.right == DesignedToScreen(kMainWindowPlace.width, dpi) &&
            client.bottom == DesignedToScreen(kMainWindowPlace.height, dpi),
        "client area " + std::to_string(client.right) + " x " + std::to_string(client.bottom) + " at " +
            std::to_string(dpi) + " dpi");
  Say("window: TfrmMain, " + std::to_string(client.right) + " x " + std::to_string(client.bottom) + " at " +
      std::to_string(dpi) + " dpi");
  // Every control in its designed place, scaled (labels grow to their font's line; spinners end
  // where their panels begin; drop-down boxes include their lists).
  for (const ControlDesign& design : MainWindowDesign()) {
    HWND control = GetDlgItem(main, ControlId(design.control));
    Check(control != nullptr, std::string("no control ") + design.name);
    if (design.kind != ControlKind::kButton && design.kind != ControlKind::kCheckBox &&
        design.kind != ControlKind::kFileList && design.kind != ControlKind::kFolderTree &&
        design.kind != ControlKind::kProgressBar) {
      continue;
    }
    DesignedRect place = design.control == Control::btReport ? ExtraActionPlace(0) : design.place;
    RECT at = {};
    GetWindowRect(control, &at);
    MapWindowPoints(nullptr, main, reinterpret_cast<POINT*>(&at), 2);
    Check(at.left == DesignedToScreen(place.left, dpi) && at.top == DesignedToScreen(place.top, dpi) &&
              at.right - at.left == DesignedToScreen(place.width, dpi) &&
              at.bottom - at.top == DesignedToScreen(place.height, dpi),
          std::string(design.name) + " is not in its place");
  }
  Say("controls: each in its place");

  HWND tree_window = GetDlgItem(main, ControlId(Control::tvFold));
  HWND list = GetDlgItem(main, ControlId(Control::FLBox));
  {
    RemoteTree tree(first.process, tree_window);
    HTREEITEM node = FindFolderNode(tree, tree_window, photos);
    SendMessageW(tree_window, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(node));
  }
  const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
  Check(count > 0, "the file list shows no photo of " + Utf8(photos.wstring()));
  Say("folder: " + std::to_string(count) + " photos listed");
  SendMessageW(list, LB_SETSEL, TRUE, -1);
  SendMessageW(main, WM_COMMAND, MAKEWPARAM(ControlId(Control::FLBox), LBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
  const std::wstring selected = TextOf(GetDlgItem(main, ControlId(Control::lbSelNo)));
  Check(selected == std::to_wstring(count), "the count shows " + Shown(selected));
  Say("selected: " + Shown(selected));

  Click(main, Control::btSlTrl);
  HWND dialog = WaitFor("the track log dialog", [&] { return Owned(main, L"#32770"); });
  // The dialog's one edit field is the file name.
  HWND name_field = nullptr;
  EnumChildWindows(
      dialog,
      [](HWND child, LPARAM found) -> BOOL {
        if (ClassOf(child) == L"Edit" && IsWindowVisible(child)) {
          *reinterpret_cast<HWND*>(found) = child;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&name_field));
  Check(name_field != nullptr, "the track log dialog has no file name field");
  SendMessageW(name_field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(track.c_str()));
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
  HWND track_label = GetDlgItem(main, ControlId(Control::Label1));
  WaitFor("the track log's label", [&]() -> HWND {
    return TextOf(track_label).find(track.filename().wstring()) != std::wstring::npos ? track_label : nullptr;
  });
  Say("track: " + Shown(TextOf(track_label)));

  HWND zone = GetDlgItem(main, ControlId(Control::cbTZone));
  const LRESULT entry = SendMessageW(zone, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                     reinterpret_cast<LPARAM>(L"+9:00"));
  Check(entry >= 0, "no zone entry +9:00");
  SendMessageW(zone, CB_SETCURSEL, static_cast<WPARAM>(entry), 0);
  Check(TextOf(zone) == L"+9:00", "the zone box shows " + Shown(TextOf(zone)));
  Say("zone: +9:00");
  if (stage) {
    Say("staged");
    WaitForSingleObject(first.process, INFINITE);
    return;
  }

  Click(main, Control::btProc);
  const std::vector<std::wstring> messages = AnswerMessages(main, 120);
  Check(!messages.empty(), "the run showed no message");
  Check(messages[0].rfind(std::to_wstring(count) + L"個の選択ファイルのうち\r\n", 0) == 0,
        "the final message is " + Shown(messages[0]));
  Check(SendMessageW(list, LB_GETSELCOUNT, 0, 0) == 0, "the selection was not cleared");
  Check(TextOf(GetDlgItem(main, ControlId(Control::lbSelNo))).empty(), "the count was not emptied");
  Say("run: ended, selection cleared");

  // A second start, the first window minimised: the first comes back, the second ends.
  ShowWindow(main, SW_MINIMIZE);
  WaitFor("the window to be minimised", [&]() -> HWND { return IsIconic(main) ? main : nullptr; }, 30);
  const Started second = Start(program, start_folder);
  Check(WaitForSingleObject(second.process, 60000) == WAIT_OBJECT_0, "the second start did not end");
  DWORD status = 1;
  GetExitCodeProcess(second.process, &status);
  CloseHandle(second.process);
  Check(status == 0, "the second start ended with " + std::to_string(status));
  WaitFor("the first window to be restored", [&]() -> HWND { return IsIconic(main) ? nullptr : main; }, 30);
  Check(MainWindows() == 1, "more than one main window");
  Say("second start: handed over and ended; the first window is restored");

  // The first window still works: the version window opens and closes, EXIT ends the program.
  Click(main, Control::btVer);
  HWND version = WaitFor("the version window", [&] { return Owned(main, L"TfrmVersion"); });
  Check(TextOf(version) == L"バージョン情報", "the version window's caption is " + Shown(TextOf(version)));
  Check(!IsWindowEnabled(main), "the version window is not modal");
  PostMessageW(version, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  WaitFor("the version window to close", [&]() -> HWND { return IsWindow(version) ? nullptr : main; }, 30);
  Say("version window: shown and closed");
  Click(main, Control::btExit);
  Check(WaitForSingleObject(first.process, 60000) == WAIT_OBJECT_0, "EXIT did not end viva.exe");
  GetExitCodeProcess(first.process, &status);
  Check(status == 0, "viva.exe ended with " + std::to_string(status));
  CloseHandle(first.process);
  Say("exit: viva.exe ended");
}

}  // namespace
}  // namespace viva

int wmain(int argc, wchar_t** argv) {
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  if (argc < 5) {
    std::fprintf(stderr, "usage: viva_exe_driver VIVA_EXE FOLDER PHOTOS TRACK [--stage]\n");
    return 2;
  }
  const bool stage = argc > 5 && std::wstring(argv[5]) == L"--stage";
  try {
    viva::Drive(argv[1], argv[2], argv[3], argv[4], stage);
  } catch (const std::exception& e) {
    std::printf("FAILED: %s\n", e.what());
    return 1;
  }
  std::printf("all steps passed\n");
  return 0;
}
