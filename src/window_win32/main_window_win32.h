// The main window in the plain Win32 API: window class TfrmMain, every control of the design at
// its place and size scaled to the monitor's resolution (and again when the window moves to a
// monitor of another), a view of the toolkit-neutral model, which decides everything.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <string>

#include "desk/main_window_model.h"
#include "desk/main_window_view.h"
#include "window_win32/shell_tree.h"
#include "window_win32/win32_api.h"
#include "window_win32/win32_fonts.h"

namespace viva {

class Win32MainWindow : public MainWindowView {
 public:
  explicit Win32MainWindow(HINSTANCE instance);
  ~Win32MainWindow() override;
  Win32MainWindow(const Win32MainWindow&) = delete;
  Win32MainWindow& operator=(const Win32MainWindow&) = delete;

  // Creates the window and its controls, runs FormCreate, shows the folder that the program was
  // started in, and shows the window. False when the window cannot be created.
  bool Create(int show);
  // The message loop, until the window has been destroyed; returns the exit code.
  int Run();

  // MainWindowView.
  void Message(const std::string& text) override;
  void Error(const std::string& text) override;
  QuestionButton Question(const std::string& text, QuestionButton default_button) override;
  std::vector<std::filesystem::path> OpenTrackLogs() override;
  std::filesystem::path ChooseSaveName() override;
  void SetText(Control control, const std::string& text) override;
  void SetHint(Control control, const std::string& text) override;
  void SetEnabled(Control control, bool enabled) override;
  void SetVisible(Control control, bool visible) override;
  void SelectEntry(Control box, int index) override;
  bool IsChecked(Control check_box) override;
  std::string TextOf(Control box) override;
  int Position(Control spinner) override;
  void SetPosition(Control spinner, int position) override;
  void SetProgress(int position) override;
  bool Fits(Control label, const std::string& text) override;
  int RowWidth(const std::string& name) override;
  int FileListWidth() override;
  void ShowFiles(const std::vector<std::string>& names, int horizontal_extent) override;
  std::vector<size_t> SelectedRows() override;
  void ClearSelection() override;
  void ShowWorkingList(const std::vector<std::string>& names) override;
  void SetBusyCursor(bool busy) override;
  void ProcessPendingEvents() override;
  void ShowVersionWindow() override;
  void Close() override;
  HelpWindowState FindHelpWindow() override;
  void RestoreHelpWindow() override;
  void RaiseHelpWindow() override;
  void OpenHelp(const std::filesystem::path& page) override;
  void OpenPage(const std::filesystem::path& page) override;

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);
  void CreateControls();
  // Places every control and gives it its font at the current resolution.
  void LayOut();
  void OnCommand(int id, int code, HWND control);
  LRESULT OnNotify(const NMHDR& header);
  // The context menu of the window and of the folder tree, at a screen position.
  void ShowActionsMenu(POINT at);
  // Runs a handler of the model; an error that escapes it is shown in an error box.
  template <typename Handler>
  void Guarded(Handler handler);
  void RunFromTheRunButton();
  HWND Hwnd(Control control) const { return controls_[static_cast<size_t>(control)]; }
  int Px(int designed) const { return DesignedToScreen(designed, dpi_); }
  int TextWidth(HFONT font, const std::wstring& text) const;
  // The width a control needs to show its design text whole in `font`.
  int NeededWidth(const ControlDesign& design, HFONT font) const;
  // The designed font, made smaller (to no less than three quarters) where the substitute face
  // needs more room than the control has: more than `width`, or a line taller than `height`
  // (0: any).
  HFONT FittingFont(const ControlDesign& design, int width, int height) const;
  int LineHeight(HFONT font) const;
  int LineHeight(Control control) const;

  HINSTANCE instance_;
  HWND hwnd_ = nullptr;
  HWND tooltips_ = nullptr;
  HWND help_window_ = nullptr;  // what FindHelpWindow found
  HBITMAP help_picture_ = nullptr;
  std::array<HWND, kControlCount> controls_ = {};
  std::array<HFONT, kControlCount> control_fonts_ = {};
  std::array<std::wstring, kControlCount> hints_ = {};
  int dpi_ = 96;
  bool busy_ = false;
  mutable Win32Fonts fonts_;
  ShellFolderTree tree_;
  std::unique_ptr<MainWindowModel> model_;
};

}  // namespace viva
