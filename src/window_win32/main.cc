// viva.exe: the window of viva on Windows. One window per user session: a second start finds the
// first window by its class, restores it and brings it to the front, and ends without a window of
// its own.
#include "desk/hand_over.h"
#include "platform/pending_files.h"
#include "platform/process.h"
#include "window_win32/main_window_win32.h"
#include "window_win32/win32_api.h"

namespace viva {
namespace {

class Win32RunningWindow : public RunningWindow {
 public:
  bool Find() override {
    window_ = FindWindowW(Wide(kMainWindowClass).c_str(), nullptr);
    return window_ != nullptr;
  }
  bool IsMinimised() override { return IsIconic(window_); }
  void Restore() override { ShowWindow(window_, SW_RESTORE); }
  void BringToFront() override {
    // The started program may give the foreground away; the first window then takes it.
    AllowSetForegroundWindow(ASFW_ANY);
    SetForegroundWindow(window_);
  }

 private:
  HWND window_ = nullptr;
};

void BecomeDpiAware() {
  // The manifest says so too; this covers a copy of the program without its manifest.
  using Function = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  const auto function = reinterpret_cast<Function>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")));
  if (!function || !function(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) SetProcessDPIAware();
}

}  // namespace
}  // namespace viva

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  using namespace viva;
  BecomeDpiAware();
  // Starts at the same moment (a double click on the program's icon) would each find no window
  // and open one: one start at a time looks, and holds the others off until its window exists.
  const std::wstring name = L"Local\\viva-" + Wide(kMainWindowClass) + L"-" + Wide(CurrentUserKey());
  HANDLE starting = CreateMutexW(nullptr, FALSE, name.c_str());
  if (starting) WaitForSingleObject(starting, 10000);
  Win32RunningWindow running;
  if (HandOverToRunningWindow(running)) {
    if (starting) ReleaseMutex(starting);
    return 0;
  }
  RemovePendingFilesWhenInterrupted();
  OleInitialize(nullptr);
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  int status = 1;
  {
    Win32MainWindow window(instance);
    const bool created = window.Create(show);
    if (starting) ReleaseMutex(starting);
    if (created) status = window.Run();
  }
  if (starting) CloseHandle(starting);
  OleUninitialize();
  return status;
}
