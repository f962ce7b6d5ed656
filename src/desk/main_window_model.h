// The main window's behaviour, with no toolkit in it: every handler of the window (the folder
// tree, the file list and its count, the spinners, the track log and save folder buttons, the run,
// help, version, exit, and the actions beyond the design), the settings a run takes from the
// window, the texts the window shows and the run's side of RunUi. A view (MainWindowView) shows
// what the model says and hands it the user's clicks; the Qt window and the Win32 window are two
// such views, so a change of behaviour is made once.
//
// The model only gathers settings and shows what the core tells it: reading photos and track
// logs, matching and writing happen in RunBatch, ChooseTrackLog and the writer. Its own file work
// is listing a folder's photos, creating one missing level of a chosen save folder and writing a
// map report into the temporary folder. Every setting lives only while the model does.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desk/main_window_design.h"
#include "desk/main_window_view.h"
#include "report/run_log.h"
#include "run/batch_run.h"

namespace viva {

// The texts the main window shows, besides the design's.
inline constexpr char kSaveFolderFailed[] = "保存用フォルダが作成できませんでした。";
inline constexpr char kTrackLayoutQuestion[] =
    "trlファイルのバージョンが確認できませんでした。\r\n"
    "TRL20形式は「はい」を、TRL16形式は「いいえ」を押して下さい。";
// Heads the list of photos that could not be tagged for a reason of their own.
inline constexpr char kUntaggedHeading[] = "次のファイルにはGPS情報を付加できませんでした。";
// At most this many photos are named in that list; the rest are counted ("ほかN件").
inline constexpr size_t kUntaggedListed = 20;
// The choice of place names, an item of the window's context menu.
inline constexpr char kPlaceNamesAction[] = "地名も付加する（市区町村・都道府県・国）";
// The context menu's check item that gives each camera the clock deviation the track finds for
// it (RunSettings::clock_auto), in place of the deviation controls.
inline constexpr char kCameraClocksAction[] = "カメラごとの時計のずれをログから求める";
// The folder tree's menu item that takes back the last run in place in the listed folder.
inline constexpr char kUndoAction[] = "このフォルダの前回の実行を元に戻す";

// What a model is built with; the defaults are the real computer and writer. Tests replace them.
struct MainWindowOptions {
  // The computer's standard time bias in minutes (UTC = local + bias); empty: the system's.
  std::function<int()> standard_bias;
  // Writes one matched photo; empty: WriteGpsToPhoto.
  PhotoWriter writer;
  // The folder of the program, beside which the help page lies.
  std::filesystem::path program_folder;
  // Where map reports are written; empty: the temporary folder.
  std::filesystem::path report_folder;
};

// The help page of a program in `program_folder`: kHelpFileName beside it, or, when it is not
// there but an installed package keeps it in ../share/viva, that one. Nothing else is asked of the
// file system.
std::filesystem::path HelpPathFor(const std::filesystem::path& program_folder);

// The photos of `folder` as the file list shows them: regular files (or links to them) whose
// names IsPhotoName() takes, sorted by name without regard to letter case. Empty when the folder
// cannot be listed.
std::vector<std::filesystem::path> ListPhotoNames(const std::filesystem::path& folder);

// A name's length in bytes of a double-byte ANSI code page: one byte for ASCII and half-width
// katakana, two for any other character. `name` is UTF-8.
int AnsiLength(const std::string& name);

// The file list's horizontal scroll extent: its width × the longest name's ANSI length (at least
// 1) ÷ 28, or more where a name needs more pixels than that (`row_widths`).
int HorizontalExtent(int list_width, const std::vector<std::string>& names,
                     const std::vector<int>& row_widths);

// The sign list's text read as the run reads it: 0 for "＋" (or "+"), blanks around it ignored; 1
// for anything else ("－", nothing, a typed text).
int DeviationSign(const std::string& sign_text);

// The untagged photos as the message after a run lists them: kUntaggedHeading, then each photo's
// path and, indented on the next line, why; at most kUntaggedListed photos, then "ほかN件". Empty
// when `problems` is.
struct UntaggedPhoto {
  std::filesystem::path photo;
  std::string why;
};
std::string UntaggedPhotosText(const std::vector<UntaggedPhoto>& problems);

// Why a photo that the run settled was not tagged for a reason of its own, for people; empty for
// photos that were tagged, or were left off for a reason that only the count tells (no date,
// outside the track).
std::string UntaggedReason(const PhotoRecord& record);

class MainWindowModel {
 public:
  // REQUIRES: `view` outlives the model.
  MainWindowModel(MainWindowView& view, MainWindowOptions options = {});
  ~MainWindowModel();
  MainWindowModel(const MainWindowModel&) = delete;
  MainWindowModel& operator=(const MainWindowModel&) = delete;

  // The window has been built: the help path, the preselected time zone (none when the bias lies
  // outside the table), the track log's label and hint.
  void FormCreate();

  // Handlers. Each shows an error that escapes it in view.Error() and ends.
  // The tree's selected node changed; `folder` is its file-system path (empty for a virtual
  // node). A path that is no existing folder leaves the list as it was.
  void tvFoldChange(const std::filesystem::path& folder);
  void FLBoxClick();
  void udHurClick();
  void udMinClick();
  void udSecClick();
  // Chooses the track log: the dialog, then the core's detection (which may ask the layout). The
  // further files chosen in the dialog replace the previous ones only when the first is taken.
  void btSlTrlClick();
  // Chooses the save folder; creates it when only its last level is missing, else shows
  // kSaveFolderFailed and keeps the previous one.
  void btTrgFClick();
  // The run. Does nothing while a run is under way. The controls whose values a run takes at its
  // start are locked until it ends; the two options stay free, as the run reads them again
  // before each photo. A close asked for meanwhile ends the run after the photo in hand, and the
  // window is closed then.
  void btProcClick();
  void btHelpClick();
  void btVerClick();
  void btExitClick();

  // Actions beyond the design. Each has its button in ExtraActionPlace(); a further action (an
  // undo of the last run, a map window) is one more handler here and one more Control.
  // Writes the last run's map report (in Japanese) to a file of its own in the report folder and
  // opens it in the browser; an error is shown with view.Error().
  void btReportClick();
  // The context menu's place names: set, each photo a run tags also receives the Japanese names
  // of its place, from the place data beside the program (PlaceDataFile), read at the first run
  // that wants it; a run whose data cannot be read shows why and does not start.
  void SetPlaceNames(bool wanted) { place_names_ = wanted; }
  bool PlaceNames() const { return place_names_; }
  // Each camera's clock from the track (kCameraClocksAction): the run gives each camera's photos
  // the deviation the track decides for that camera, tags nothing of a camera it cannot decide,
  // and names every camera with its deviation in a message after the final one.
  void SetCameraClocks(bool wanted) { camera_clocks_ = wanted; }
  bool CameraClocks() const { return camera_clocks_; }
  // For a view's map window over the selected photos: whether it may open now (no run, a track
  // log, a selection), and the settings a run would take now.
  bool MapMayOpen();

  // The undo of the last run that replaced photos in the folder the file list shows: offered
  // (UndoMayRun) when no run is under way and the folder holds an undo journal. miUndoClick puts
  // back every photo of that run still as the run left it (UndoLastRun), then shows one message:
  // the counts, then each photo left alone with why; the list shows the folder afresh.
  bool UndoMayRun() const;
  void miUndoClick();
  RunSettings SettingsNow() { return GatherSettings(); }
  // The map window's 適用: the deviation controls show `seconds` (+: the camera clock ran ahead;
  // at most 24:59:59 either way).
  void SetDeviationSeconds(int64_t seconds);
  // The map window's 書き込み: positions given by hand for the photos of the next run only, which
  // the view then starts (btProcClick).
  void SetGivenPositions(std::vector<GivenPosition> positions) { given_positions_ = std::move(positions); }

  // The window is asked to close (its close box, EXIT, the session's end). True when it may close
  // now; false while a run goes on, which then ends after the photo in hand and closes the view.
  bool CloseRequested();

  const Session& session() const { return session_; }
  const RunLog& LastRunLog() const { return run_log_; }
  const std::filesystem::path& HelpPath() const { return help_path_; }
  // The folder that the file list shows (absolute); empty before the first folder.
  const std::filesystem::path& ListFolder() const { return list_folder_; }
  const std::vector<std::filesystem::path>& ListedNames() const { return listed_names_; }
  int ListExtent() const { return horizontal_extent_; }
  bool RunActive() const { return run_active_; }
  // The last map report written by btReportClick; empty before the first.
  const std::filesystem::path& LastReportFile() const { return report_file_; }

 private:
  class RunSide;

  RunSettings GatherSettings();
  void ShowPath(Control label, const std::filesystem::path& path);
  void ShowTrackLog();
  void LockDuringRun(bool locked);
  void ShowPosition(Control spinner);

  MainWindowView& view_;
  MainWindowOptions options_;
  std::unique_ptr<RunSide> run_side_;
  Session session_;
  RunLog run_log_;
  std::filesystem::path help_path_;
  std::filesystem::path list_folder_;
  std::vector<std::filesystem::path> listed_names_;
  std::filesystem::path report_file_;
  std::shared_ptr<const PlaceIndex> places_;  // read at the first run with place names
  std::vector<GivenPosition> given_positions_;  // for the next run, from the map window
  int reports_written_ = 0;
  int horizontal_extent_ = 0;
  bool run_active_ = false;
  bool close_requested_ = false;
  bool place_names_ = false;
  bool camera_clocks_ = false;
};

}  // namespace viva
