/*
 * Runs the main window's behaviour without touching a toolkit: the view reports events to the
 * handlers, and they answer through the MainWindowView interface. Choices gather in session_,
 * listed_names_ and the view's controls until btProcClick turns them into RunSettings and calls
 * RunBatch. The run talks back through RunSide, which forwards to the view and fills run_log_ for
 * the map report. Because the run handles window events at its pauses, handlers can be entered
 * while btProcClick is still on the stack; run_active_ and close_requested_ keep the two apart.
 * FormCreate has to come before btHelpClick, since it sets the help path.
 */
#include "desk/main_window_model.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <stdexcept>
#include <utility>

#include "desk/path_shortening.h"
#include "exif_read/photo_names.h"
#include "exif_write/photo_write.h"
#include "platform/errors.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "platform/stream.h"
#include "platform/time_zone.h"
#include "report/map_report.h"
#include "run/time_zones.h"
#include "run/track_choice.h"
#include "undo/undo_folder.h"

namespace viva {

namespace fs = std::filesystem;

namespace {

// The same text as Label1 has in the design table; ShowTrackLog puts it back when no track log is
// held.
constexpr char kTrackLabelText[] = "ソースファイル";

// Ends a run from one of its pauses when the window is being closed.
class RunInterrupted : public std::runtime_error {
 public:
  // A type of its own lets btProcClick catch it ahead of std::exception and end the run without an
  // error box.
  RunInterrupted() : std::runtime_error("the window was closed during the run") {}
};

std::string LowerAscii(std::string text) {
  // std::tolower is defined for unsigned char values only; UTF-8 bytes from 0x80 up are negative
  // where char is signed.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Decodes one UTF-8 character at `at`, moving past it; a byte that starts none counts as one.
char32_t NextCharacter(const std::string& text, size_t& at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  // The lead byte's top bits give the length: 110 for two bytes, 1110 for three, 11110 for four.
  size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 1;
  // A character cut off by the end of the text is taken as a single byte, so that nothing is read
  // past the end.
  if (at + length > text.size()) length = 1;
  // The mask keeps the lead byte's payload bits, 0x0F for three bytes. EF BD B1 gives 0xF, then
  // 0x3FD, then U+FF71.
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) c = (c << 6) | (byte(at + i) & 0x3F);
  at += length;
  return c;
}

}  // namespace

// The page beside the program wins when both exist, and is also the answer when neither does. For
// a program in /usr/bin the other place is /usr/share/viva.
fs::path HelpPathFor(const fs::path& program_folder) {
  const fs::path beside = program_folder / kHelpFileName;
  const fs::path shared = (program_folder / ".." / "share" / "viva" / kHelpFileName).lexically_normal();
  return !IsRegularFile(beside) && IsRegularFile(shared) ? shared : beside;
}

// Returns bare names, not paths, sorted without regard to ASCII case. A folder that cannot be
// listed raises no message here.
std::vector<fs::path> ListPhotoNames(const fs::path& folder) {
  std::vector<fs::path> names;
  std::string why;
  ListFolder(
      folder,
      [&names](const FolderEntry& entry) {
        if (entry.kind == PathKind::kFile && IsPhotoName(entry.name)) names.push_back(entry.name);
      },
      why);
  std::vector<std::pair<std::string, fs::path>> keyed;
  keyed.reserve(names.size());
  // The lower-case key is made once per name instead of at each comparison. std::move is only a
  // cast here: the name is moved inside emplace_back, after its key has been built.
  for (fs::path& name : names) keyed.emplace_back(LowerAscii(PathText(name)), std::move(name));
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    // Names that differ only in case, such as IMG.jpg and img.jpg, have equal keys; the native
    // spelling then keeps their order the same at every listing.
    return a.first != b.first ? a.first < b.first : a.second.native() < b.second.native();
  });
  names.clear();
  for (auto& [key, name] : keyed) names.push_back(std::move(name));
  return names;
}

// Counts ASCII and half-width katakana (U+FF61 to U+FF9F) as one byte and other characters as two:
// "写真1.jpg" gives 4 + 5 = 9.
int AnsiLength(const std::string& name) {
  int bytes = 0;
  for (size_t at = 0; at < name.size();) {
    const char32_t c = NextCharacter(name, at);
    bytes += (c < 0x80 || (c >= 0xFF61 && c <= 0xFF9F)) ? 1 : 2;
  }
  return bytes;
}

int HorizontalExtent(int list_width, const std::vector<std::string>& names,
                     const std::vector<int>& row_widths) {
  int longest = 1;
  for (const std::string& name : names) longest = std::max(longest, AnsiLength(name));
  // A name of 28 bytes fills the list's width exactly. With a width of 226 and a longest name of
  // 40 bytes this gives 9040 / 28 = 322. Multiplying first keeps the fraction from being lost
  // early; the measured row widths can then only raise the result.
  int extent = list_width * longest / 28;
  for (const int width : row_widths) extent = std::max(extent, width);
  return extent;
}

// Returns an index into kSignEntries. Blanks around the sign are ignored, the ASCII plus counts as
// the full-width one, and other text, blank text included, gives 1.
int DeviationSign(const std::string& sign_text) {
  const size_t first = sign_text.find_first_not_of(" \t");
  const size_t last = sign_text.find_last_not_of(" \t");
  const std::string sign =
      first == std::string::npos ? std::string() : sign_text.substr(first, last - first + 1);
  return sign == kSignEntries[0] || sign == "+" ? 0 : 1;
}

std::string UntaggedReason(const PhotoRecord& record) {
  switch (record.result) {
    case PhotoResult::kError: return record.reason;
    case PhotoResult::kUnreadable: return "GPS情報を読み取れませんでした";
    case PhotoResult::kMakerDataWouldChange:
      return "メーカーノートが変わってしまうため保存しませんでした";
    case PhotoResult::kNotPlaced: return "GPS情報を付加した画像を保存先に置けませんでした";
    // An empty reason tells PhotoDone that there is nothing to list for this photo.
    default: return std::string();
  }
}

// Lists at most kUntaggedListed photos and only counts the rest. No photos give an empty text,
// which btProcClick takes as no message.
std::string UntaggedPhotosText(const std::vector<UntaggedPhoto>& problems) {
  std::string text;
  if (problems.empty()) return text;
  text = kUntaggedHeading;
  for (size_t i = 0; i < problems.size() && i < kUntaggedListed; ++i) {
    text += "\r\n" + PathText(problems[i].photo) + "\r\n    " + problems[i].why;
  }
  if (problems.size() > kUntaggedListed) {
    text += "\r\nほか" + std::to_string(problems.size() - kUntaggedListed) + "件";
  }
  return text;
}

// The model's side of a run and of choosing a track log.
class MainWindowModel::RunSide : public RunUi {
 public:
  explicit RunSide(MainWindowModel& model) : model_(model) {}

  void ShowMessage(const std::string& text) override { model_.view_.Message(text); }
  void SetBusyCursor(bool busy) override {
    // Only a change reaches the view, so btProcClick can switch the cursor back after each run
    // without knowing whether the run had done so.
    if (busy == busy_) return;
    busy_ = busy;
    model_.view_.SetBusyCursor(busy);
  }
  void ShowProgress(bool shown) override { model_.view_.SetVisible(Control::pbGP, shown); }
  void SetProgress(int position) override { model_.view_.SetProgress(position); }
  void ProcessPendingEvents() override {
    model_.view_.ProcessPendingEvents();
    // Checked after the events are handled, because CloseRequested sets the flag from within them.
    // The exception then unwinds RunBatch back to btProcClick.
    if (model_.close_requested_) throw RunInterrupted();
  }
  fs::path PhotoFolder() override { return model_.list_folder_; }
  bool OverwriteGps() override { return model_.view_.IsChecked(Control::cbGUp); }
  bool KeepFileTime() override { return model_.view_.IsChecked(Control::cbFTS); }
  void ShowSaveFolder(const fs::path& folder) override { model_.ShowPath(Control::Label5, folder); }
  int SelectedCount() override { return static_cast<int>(model_.view_.SelectedRows().size()); }
  void ClearSelection() override {
    model_.view_.ClearSelection();
    model_.view_.SetText(Control::lbSelNo, "");
  }
  QuestionButton AskTrackLayout(QuestionButton default_button) override {
    return model_.view_.Question(kTrackLayoutQuestion, default_button);
  }
  void TrackLoaded(const fs::path& file, size_t segment,
                   const std::vector<TrackPoint>& points) override {
    model_.run_log_.AddTrack(file, points, segment);
  }
  // Every photo goes into the run's map report; those that could not be tagged for a reason of
  // their own are gathered, to be listed once the run has ended.
  void PhotoDone(const PhotoRecord& record) override {
    model_.run_log_.AddPhoto(record);
    std::string why = UntaggedReason(record);
    if (!why.empty()) problems_.push_back({record.photo, std::move(why)});
  }

  // The photos gathered since the last call, as one message; empty when there were none.
  std::string TakeProblems() { return UntaggedPhotosText(std::exchange(problems_, {})); }

 private:
  // The model owns this object through run_side_, so the reference holds for as long as the object
  // lives.
  MainWindowModel& model_;
  bool busy_ = false;
  std::vector<UntaggedPhoto> problems_;
};

MainWindowModel::MainWindowModel(MainWindowView& view, MainWindowOptions options)
    : view_(view), options_(std::move(options)), run_side_(std::make_unique<RunSide>(*this)) {}

// Defined here because destroying run_side_ needs the complete RunSide class, which exists only in
// this source file.
MainWindowModel::~MainWindowModel() = default;

void MainWindowModel::FormCreate() {
  // Exif dates are parsed and formatted by the core in their one fixed form ("yyyy:mm:dd" and
  // "hh:nn:ss"); no process-wide setting is needed for them.
  help_path_ = HelpPathFor(options_.program_folder);
  // A function given in the options takes the place of the system's own time zone.
  const int bias = options_.standard_bias ? options_.standard_bias() : StandardTimeBiasMinutes();
  const std::optional<int> entry = PreselectedZoneIndex(bias);
  view_.SelectEntry(Control::cbTZone, entry ? *entry : -1);
  ShowTrackLog();
}

void MainWindowModel::tvFoldChange(const fs::path& folder) {
  // A node without a file-system folder (or one that is gone) leaves the list as it was.
  if (folder.empty() || !IsFolder(folder)) return;
  list_folder_ = fs::absolute(folder).lexically_normal();
  // "/photos/" has an empty file name and becomes "/photos". A bare root has no relative part and
  // keeps its separator.
  if (list_folder_.has_relative_path() && !list_folder_.has_filename()) {
    list_folder_ = list_folder_.parent_path();  // no trailing separator
  }
  // The rows shown must stay in this order: GatherSettings finds the selected photos by using row
  // numbers as indexes into this list.
  listed_names_ = ListPhotoNames(list_folder_);
  std::vector<std::string> names;
  std::vector<int> widths;
  names.reserve(listed_names_.size());
  for (const fs::path& name : listed_names_) {
    names.push_back(PathText(name));
    widths.push_back(view_.RowWidth(names.back()));
  }
  horizontal_extent_ = HorizontalExtent(view_.FileListWidth(), names, widths);
  view_.ShowFiles(names, horizontal_extent_);
  view_.SetText(Control::lbSelNo, "");
}

void MainWindowModel::FLBoxClick() {
  const size_t selected = view_.SelectedRows().size();
  view_.SetText(Control::lbSelNo, selected > 0 ? std::to_string(selected) : std::string());
}

void MainWindowModel::ShowPosition(Control spinner) {
  view_.SetText(NumberLabelOf(spinner), std::to_string(view_.Position(spinner)));
}

void MainWindowModel::udHurClick() { ShowPosition(Control::udHur); }
void MainWindowModel::udMinClick() { ShowPosition(Control::udMin); }
void MainWindowModel::udSecClick() { ShowPosition(Control::udSec); }

void MainWindowModel::btSlTrlClick() {
  const std::vector<fs::path> chosen = view_.OpenTrackLogs();
  if (chosen.empty()) return;
  std::string error;
  try {
    const fs::path& first = chosen.front();
    ChooseTrackLog(session_, first, *run_side_);
    // The further files go with the first only when it was taken. A first file that is not there
    // leaves the previous choice whole, its further files included, as the label still shows it.
    if (session_.TrackPath.empty()) {
      session_.MoreTrackPaths.clear();
    } else if (session_.TrackPath == first) {
      session_.MoreTrackPaths.assign(chosen.begin() + 1, chosen.end());
    }
  } catch (const std::exception& e) {
    error = e.what();
    // An empty text means success further down, so a failure without words needs some.
    if (error.empty()) error = "error";
  }
  // Whatever the choice ended with, the label and the hint show the track log now held.
  ShowTrackLog();
  if (!error.empty()) view_.Error(error);
}

// The button's designed hint shows only while no track log is held; afterwards the label names the
// file instead.
void MainWindowModel::ShowTrackLog() {
  if (session_.TrackPath.empty()) {
    view_.SetText(Control::Label1, kTrackLabelText);
    view_.SetHint(Control::btSlTrl, Design(Control::btSlTrl).hint);
  } else {
    ShowPath(Control::Label1, session_.TrackPath);
    view_.SetHint(Control::btSlTrl, "");
  }
}

void MainWindowModel::btTrgFClick() {
  const fs::path chosen = view_.ChooseSaveName();
  if (chosen.empty()) return;
  // The dialog returns a file name, of which only the folder counts: /photos/out/x gives
  // /photos/out.
  fs::path folder = fs::absolute(chosen).lexically_normal().parent_path();
  bool usable = IsFolder(folder);
  // Creates one level at most, as the parent has to exist already. When this fails, the previous
  // save folder and its label stay as they were.
  if (!usable && IsFolder(folder.parent_path())) usable = CreateFolder(folder) && IsFolder(folder);
  if (!usable) {
    view_.Message(kSaveFolderFailed);
    return;
  }
  session_.SaveFolder = folder;
  ShowPath(Control::Label5, session_.SaveFolder);
}

void MainWindowModel::ShowPath(Control label, const fs::path& path) {
  // make_preferred changes a path in place, so it works on a copy. ShortenPath then tries its
  // candidates against the label's real width through the view.
  const std::string text = PathText(fs::path(path).make_preferred());
  const char separator = static_cast<char>(fs::path::preferred_separator);
  view_.SetText(label, ShortenPath(text, separator, [&](const std::string& candidate) {
                  return view_.Fits(label, candidate);
                }));
}

RunSettings MainWindowModel::GatherSettings() {
  RunSettings settings;
  settings.zone = view_.TextOf(Control::cbTZone);
  settings.deviation_sign = DeviationSign(view_.TextOf(Control::cbPsMs));
  settings.deviation_hours = view_.Position(Control::udHur);
  settings.deviation_minutes = view_.Position(Control::udMin);
  settings.deviation_seconds = view_.Position(Control::udSec);
  for (const size_t row : view_.SelectedRows()) {
    // A row number beyond the names listed is passed over.
    if (row < listed_names_.size()) settings.selected_names.push_back(listed_names_[row]);
  }
  settings.given_positions = given_positions_;
  return settings;
}

// Needs an idle window, a track log and at least one selected photo.
bool MainWindowModel::MapMayOpen() {
  return !run_active_ && !session_.TrackPath.empty() && !view_.SelectedRows().empty();
}

void MainWindowModel::SetDeviationSeconds(int64_t seconds) {
  // 89,999 seconds, or 24:59:59, the upper ends of the three spinners' ranges.
  constexpr int64_t kMost = 24 * 3600 + 59 * 60 + 59;
  // The size and the sign are set apart: -3725 selects entry 1 and gives 1 hour, 62 % 60 = 2
  // minutes and 5 seconds.
  const int64_t size = std::min<int64_t>(seconds < 0 ? -seconds : seconds, kMost);
  view_.SelectEntry(Control::cbPsMs, seconds < 0 ? 1 : 0);
  view_.SetPosition(Control::udHur, static_cast<int>(size / 3600));
  view_.SetPosition(Control::udMin, static_cast<int>(size / 60 % 60));
  view_.SetPosition(Control::udSec, static_cast<int>(size % 60));
  for (const Control spinner : {Control::udHur, Control::udMin, Control::udSec}) ShowPosition(spinner);
}

void MainWindowModel::LockDuringRun(bool locked) {
  // The two options stay free: the run reads them again before each photo, so that a change
  // reaches the next photo written.
  for (const Control control :
       {Control::FLBox, Control::tvFold, Control::cbTZone, Control::cbPsMs, Control::udHur,
        Control::udMin, Control::udSec, Control::btSlTrl, Control::btTrgF, Control::btProc,
        Control::btReport}) {
    // The run handles events at its pauses, so a control left enabled can be used in the middle of
    // it. The version, help and exit buttons are left so on purpose of this list.
    view_.SetEnabled(control, !locked);
  }
}

// Gathers the settings, loads the place data if wanted, locks the controls, runs the batch and
// puts the window back. Whatever can fail before the lock returns early, with nothing to restore;
// from the lock on, every exception is caught so that the restoring below is reached.
void MainWindowModel::btProcClick() {
  // A second start could arrive through the events handled at a pause of the first.
  if (run_active_ || session_.run_active) return;
  RunSettings settings = GatherSettings();
  settings.clock_auto = camera_clocks_;
  if (place_names_) {
    try {
      const fs::path data = PlaceDataFile();
      if (data.empty()) {
        throw OpenError("the place data (places.dat) is neither beside viva nor in ../share/viva");
      }
      // Loaded by the first run that needs it, then shared with later runs.
      if (!places_) places_ = std::make_shared<const PlaceIndex>(PlaceIndex::Load(data));
    } catch (const std::exception& e) {
      view_.Error(e.what());
      return;
    }
    settings.places = places_;
    settings.place_language = PlaceLanguage::kJapanese;
  }
  std::vector<std::string> names;
  for (const fs::path& name : settings.selected_names) names.push_back(PathText(name));
  view_.ShowWorkingList(names);

  const PhotoWriter writer =
      options_.writer ? options_.writer
                      : PhotoWriter([](const PhotoWrite& request) { return WriteGpsToPhoto(request); });
  run_active_ = true;
  LockDuringRun(true);
  // A fresh log makes the map report cover the latest run only. BeginRun has to come before
  // RunBatch, whose TrackLoaded and PhotoDone calls add to this log.
  run_log_ = RunLog();
  const ReportRunSettings shown = ReportSettingsOf(session_, settings, list_folder_);
  run_log_.BeginRun(shown);
  std::string error;
  try {
    RunBatch(session_, settings, *run_side_, writer);
  } catch (const RunInterrupted&) {
    // The window is closing; the photos written so far stay written.
  } catch (const std::exception& e) {
    error = e.what();
    if (error.empty()) error = "error";
  } catch (...) {
    error = "unexpected error";
  }
  // An exception can leave the run with the busy cursor and the progress bar still on, so both are
  // reset here whatever the ending.
  run_side_->SetBusyCursor(false);
  view_.SetVisible(Control::pbGP, false);
  run_log_.SetSaveFolder(session_.SaveFolder);
  LockDuringRun(false);
  // The report button appears only when the run settled at least one photo.
  view_.SetVisible(Control::btReport,
                   !run_log_.runs().empty() && !run_log_.runs().back().photos.empty());
  // Cleared before any Close below, so that CloseRequested no longer holds the window back.
  run_active_ = false;
  // Given positions serve one run, even one that failed.
  given_positions_.clear();
  if (!error.empty()) view_.Error(error);
  // Taken even when the window is closing, since taking them also empties the list.
  const std::string problems = run_side_->TakeProblems();
  if (!problems.empty() && !close_requested_) view_.Message(problems);
  // Comes last: nothing of the model is used after the view has been told to close.
  if (close_requested_) view_.Close();
}

void MainWindowModel::btHelpClick() {
  switch (view_.FindHelpWindow()) {
    case HelpWindowState::kMinimised: view_.RestoreHelpWindow(); return;
    case HelpWindowState::kShown: view_.RaiseHelpWindow(); return;
    case HelpWindowState::kNone: view_.OpenHelp(help_path_); return;
  }
}

void MainWindowModel::btVerClick() { view_.ShowVersionWindow(); }

void MainWindowModel::btExitClick() { view_.Close(); }

void MainWindowModel::btReportClick() {
  if (run_log_.runs().empty()) return;
  try {
    const fs::path folder =
        options_.report_folder.empty() ? TemporaryFilesFolder() : options_.report_folder;
    // The process number keeps two running instances apart and the counter gives each report its
    // own name: the second of process 4242 is viva-report-4242-2.html.
    const fs::path file = folder / ("viva-report-" + std::to_string(CurrentProcessId()) + "-" +
                                    std::to_string(++reports_written_) + ".html");
    SaveMapReport(run_log_, ReportLanguage::kJapanese, file);
    // Set only after the report has been saved; a failure returns without opening a page.
    report_file_ = file;
  } catch (const std::exception& e) {
    view_.Error(e.what());
    return;
  }
  view_.OpenPage(report_file_);
}

bool MainWindowModel::UndoMayRun() const {
  return !run_active_ && !list_folder_.empty() && HasUndoJournal(list_folder_);
}

// Undoes the last run in the listed folder. Told collects the closing message and a line for each
// photo left alone, and both are shown as one message at the end.
void MainWindowModel::miUndoClick() {
  if (run_active_ || list_folder_.empty()) return;
  // The photos left alone are named after the count, with why.
  class Told : public UndoUi {
   public:
    void FileDone(const UndoneFile& file) override {
      const std::string name = PathText(file.file.filename());
      switch (file.outcome) {
        case UndoOutcome::kChangedSince:
          left += "\r\n" + name + "：実行後に変更されています";
          break;
        case UndoOutcome::kMissing:
          left += "\r\n" + name + "：見つかりません";
          break;
        case UndoOutcome::kError:
          left += "\r\n" + name + "：" + file.reason;
          break;
        default:
          break;
      }
    }
    void ShowMessage(const std::string& text) override { message = text; }
    std::string message;
    std::string left;
  } told;
  // A copy, because tvFoldChange takes its folder by reference and assigns list_folder_ while
  // working.
  const fs::path folder = list_folder_;
  // An optional, so that an exception with an empty text still counts as a failure.
  std::optional<std::string> error;
  view_.SetBusyCursor(true);
  try {
    UndoLastRun(folder, told);
  } catch (const std::exception& e) {
    error = e.what();
  }
  view_.SetBusyCursor(false);
  // Done after a failure as well, as some files may already have been put back by then.
  tvFoldChange(folder);  // the sizes and names as they are now
  if (error) {
    view_.Error(*error);
    return;
  }
  view_.Message(told.message + told.left);
}

// True lets the view close at once. False keeps it open until the run has unwound, after which
// btProcClick calls Close itself.
bool MainWindowModel::CloseRequested() {
  if (run_active_) {
    // The run sits below on the stack: it ends at its next pause, then closes the view.
    close_requested_ = true;
    return false;
  }
  return true;
}

}  // namespace viva
