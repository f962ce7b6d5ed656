// A view that a test scripts: it keeps every control's state as the model set it, answers the
// boxes and dialogs from fields the test sets, and records what the model showed, in order.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "desk/main_window_model.h"
#include "desk/main_window_view.h"

namespace viva::testing {

class ScriptedView : public MainWindowView {
 public:
  struct ControlState {
    std::string text;
    std::string hint;
    bool enabled = true;
    bool visible = true;
    bool checked = false;
    int position = 0;
    int selected_entry = 0;
  };

  ScriptedView() {
    for (const ControlDesign& row : MainWindowDesign()) {
      ControlState& state = (*this)[row.control];
      state.text = row.text;
      state.hint = row.hint;
      state.visible = !row.hidden;
    }
  }

  ControlState& operator[](Control control) { return controls[static_cast<size_t>(control)]; }

  // Answers.
  std::vector<std::filesystem::path> track_logs;  // empty: cancelled
  std::filesystem::path save_name;                // empty: cancelled
  QuestionButton answer = QuestionButton::kAbort;
  HelpWindowState help_window = HelpWindowState::kNone;
  // Characters that fit a fixed-size label (all of them when negative).
  int label_room = -1;
  int list_width = 226;
  int row_width = 0;  // what RowWidth() gives for any name
  std::vector<size_t> selected;
  // Runs inside ProcessPendingEvents and inside Message: what a user might do meanwhile.
  std::function<void()> on_pending_events;
  std::function<void(const std::string&)> on_message;

  // Records.
  std::array<ControlState, kControlCount> controls;
  std::vector<std::string> messages;
  std::vector<std::string> errors;
  std::vector<QuestionButton> question_defaults;
  std::vector<std::string> question_texts;
  std::vector<std::string> files;  // what the file list shows
  int extent = -1;
  std::vector<std::string> working_list;
  std::vector<std::string> log;  // help and window actions, cursor, in order
  std::vector<std::filesystem::path> opened_pages;
  bool busy = false;
  int progress = -1;
  bool closed = false;

  void Message(const std::string& text) override {
    messages.push_back(text);
    if (on_message) on_message(text);
  }
  void Error(const std::string& text) override { errors.push_back(text); }
  QuestionButton Question(const std::string& text, QuestionButton default_button) override {
    question_texts.push_back(text);
    question_defaults.push_back(default_button);
    return answer;
  }
  std::vector<std::filesystem::path> OpenTrackLogs() override { return track_logs; }
  std::filesystem::path ChooseSaveName() override { return save_name; }
  void SetText(Control control, const std::string& text) override { (*this)[control].text = text; }
  void SetHint(Control control, const std::string& text) override { (*this)[control].hint = text; }
  void SetEnabled(Control control, bool enabled) override { (*this)[control].enabled = enabled; }
  void SetVisible(Control control, bool visible) override { (*this)[control].visible = visible; }
  void SelectEntry(Control box, int index) override { (*this)[box].selected_entry = index; }
  bool IsChecked(Control check_box) override { return (*this)[check_box].checked; }
  std::string TextOf(Control box) override { return (*this)[box].text; }
  int Position(Control spinner) override { return (*this)[spinner].position; }
  void SetPosition(Control spinner, int position) override { (*this)[spinner].position = position; }
  void SetProgress(int position) override { progress = position; }
  bool Fits(Control, const std::string& text) override {
    return label_room < 0 || static_cast<int>(text.size()) <= label_room;
  }
  int RowWidth(const std::string&) override { return row_width; }
  int FileListWidth() override { return list_width; }
  void ShowFiles(const std::vector<std::string>& names, int horizontal_extent) override {
    files = names;
    extent = horizontal_extent;
    selected.clear();
  }
  std::vector<size_t> SelectedRows() override { return selected; }
  void ClearSelection() override { selected.clear(); }
  void ShowWorkingList(const std::vector<std::string>& names) override { working_list = names; }
  void SetBusyCursor(bool on) override {
    busy = on;
    log.push_back(on ? "busy cursor" : "normal cursor");
  }
  void ProcessPendingEvents() override {
    if (on_pending_events) on_pending_events();
  }
  void ShowVersionWindow() override { log.push_back("version window"); }
  void Close() override {
    closed = true;
    log.push_back("closed");
  }
  HelpWindowState FindHelpWindow() override { return help_window; }
  void RestoreHelpWindow() override { log.push_back("help restored"); }
  void RaiseHelpWindow() override { log.push_back("help raised"); }
  void OpenHelp(const std::filesystem::path& page) override {
    log.push_back("help opened " + page.string());
  }
  void OpenPage(const std::filesystem::path& page) override { opened_pages.push_back(page); }
};

}  // namespace viva::testing
