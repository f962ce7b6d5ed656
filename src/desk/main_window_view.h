// What the main window's model asks of a view: the few things a toolkit does (boxes, dialogs,
// showing texts in controls, reading the controls' state, measuring text, processing pending
// events). The Qt window and the Win32 window implement it; tests script it. A view decides
// nothing: every handler of the window is the model's (main_window_model.h).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "desk/main_window_design.h"
#include "track/track_log.h"

namespace viva {

// Where the help window stands when the help button is pressed.
enum class HelpWindowState {
  kNone,       // no top-level window titled kHelpWindowTitle
  kMinimised,  // there is one, minimised
  kShown,      // there is one, not minimised
};

class MainWindowView {
 public:
  virtual ~MainWindowView() = default;

  // A plain modal box with an OK button, captioned kApplicationTitle. Texts break lines with
  // "\r\n". Returns when the user has closed it.
  virtual void Message(const std::string& text) = 0;
  // An error that ended a handler or a run (the exception's text), modal, with an OK button.
  virtual void Error(const std::string& text) = 0;
  // The confirmation box with Yes, No and Abort, `default_button` being the default. Closing the
  // box any other way answers kAbort.
  virtual QuestionButton Question(const std::string& text, QuestionButton default_button) = 0;

  // The track log dialog: the files chosen, the first one first; empty when cancelled.
  virtual std::vector<std::filesystem::path> OpenTrackLogs() = 0;
  // The save folder dialog (it lists folders only, its file name preset to kSaveDialogFileName):
  // the full name chosen, whose folder part is the folder meant; empty when cancelled.
  virtual std::filesystem::path ChooseSaveName() = 0;

  virtual void SetText(Control control, const std::string& text) = 0;
  virtual void SetHint(Control control, const std::string& text) = 0;  // "": no hint
  virtual void SetEnabled(Control control, bool enabled) = 0;
  virtual void SetVisible(Control control, bool visible) = 0;
  // The entry of a drop-down list to select; -1: none (its edit field is then empty).
  virtual void SelectEntry(Control box, int index) = 0;
  virtual bool IsChecked(Control check_box) = 0;
  // What a drop-down list's edit field holds (the selected entry's text, or what was typed).
  virtual std::string TextOf(Control box) = 0;
  virtual int Position(Control spinner) = 0;
  virtual void SetPosition(Control spinner, int position) = 0;  // within the spinner's range
  virtual void SetProgress(int position) = 0;  // 0 to 100

  // True when `text` shows whole in the fixed-size label: measured in the window's font and in the
  // label's own.
  virtual bool Fits(Control label, const std::string& text) = 0;
  // The width in screen pixels a row of the file list needs to show `name` whole.
  virtual int RowWidth(const std::string& name) = 0;
  // The file list's width in screen pixels.
  virtual int FileListWidth() = 0;

  // The file list shows `names` (UTF-8), nothing selected, scrolling sideways over
  // `horizontal_extent` pixels.
  virtual void ShowFiles(const std::vector<std::string>& names, int horizontal_extent) = 0;
  // The rows selected, in the list's order.
  virtual std::vector<size_t> SelectedRows() = 0;
  virtual void ClearSelection() = 0;
  // The hidden working list of a run (SelFl) holds `names`.
  virtual void ShowWorkingList(const std::vector<std::string>& names) = 0;

  virtual void SetBusyCursor(bool busy) = 0;
  // Lets the window handle what is pending (repaint, clicks), then returns.
  virtual void ProcessPendingEvents() = 0;
  // The version window, modal; returns when it has closed.
  virtual void ShowVersionWindow() = 0;
  // Closes the main window (which ends the program).
  virtual void Close() = 0;

  virtual HelpWindowState FindHelpWindow() = 0;
  virtual void RestoreHelpWindow() = 0;
  virtual void RaiseHelpWindow() = 0;
  // Shows the help page; the outcome is not checked.
  virtual void OpenHelp(const std::filesystem::path& page) = 0;
  // Opens a page (the map report) in the system's browser.
  virtual void OpenPage(const std::filesystem::path& page) = 0;
};

}  // namespace viva
