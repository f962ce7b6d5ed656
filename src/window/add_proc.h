// The main window (module AddProc): the photo folder tree and file list, the time zone and camera
// clock settings, the two options, the track log and save folder buttons, and the run button.
//
// The window only gathers settings and shows what the run tells it: reading photos and track logs,
// matching and writing happen in the core (RunBatch, ChooseTrackLog, WriteGpsToPhoto). Its own
// file work is listing a folder's photos and creating one missing level of a chosen save folder.
// Every setting lives only while the window is open.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "map/tile_source.h"
#include "report/run_log.h"
#include "run/batch_run.h"
#include "window/window_dialogs.h"

class QAction;
class QCheckBox;
class QComboBox;
class QFileSystemModel;
class QFrame;
class QLabel;
class QListWidget;
class QMenu;
class QProgressBar;
class QPushButton;
class QTreeView;
class QUrl;

namespace viva {

class HelpWindow;
class MapWindow;
class UpDown;

// What a window is built with; the defaults are the real computer, dialogs and writer. Tests
// replace them.
struct WindowOptions {
  // The computer's standard time bias in minutes (UTC = local + bias); empty: the system's.
  std::function<int()> standard_bias;
  // The boxes and dialogs; null: the real ones. Not owned; must outlive the window.
  WindowDialogs* dialogs = nullptr;
  // Writes one matched photo; empty: WriteGpsToPhoto.
  PhotoWriter writer;
  // The screen resolution that designed pixels (120 dots per inch) are scaled to; 0: the screen's.
  double dots_per_inch = 0;
  // The folder that the file list shows at start; empty: the process's current folder.
  QString start_folder;
  // Opens a page in the system's browser; empty: QDesktopServices::openUrl.
  std::function<bool(const QUrl&)> open_url;
  // The map window's tiles (empty: the offline map alone) and where fetched tiles are kept (empty:
  // the user's cache folder).
  std::optional<TileSource> map_tiles = OpenStreetMapTiles();
  QString tile_cache_folder;
};

class TfrmMain : public QWidget {
  Q_OBJECT

 public:
  explicit TfrmMain(WindowOptions options = {}, QWidget* parent = nullptr);
  ~TfrmMain() override;

  // The controls, each widget's object name being its name here.
  QLabel* Label13;
  QListWidget* FLBox;
  QTreeView* tvFold;
  QLabel* Label6;
  QLabel* lbSelNo;
  QLabel* Label8;
  QLabel* Label12;
  QLabel* Label7;
  QComboBox* cbTZone;
  QComboBox* cbPsMs;
  UpDown* udHur;
  QFrame* Panel3;
  QLabel* Label4;
  QLabel* Label9;
  UpDown* udMin;
  QFrame* Panel2;
  QLabel* Label3;
  QLabel* Label10;
  UpDown* udSec;
  QFrame* Panel1;
  QLabel* Label2;
  QLabel* Label11;
  QCheckBox* cbFTS;
  QCheckBox* cbGUp;
  QProgressBar* pbGP;
  QPushButton* btSlTrl;
  QLabel* Label1;
  QPushButton* btTrgF;
  QLabel* Label5;
  QPushButton* btProc;
  QPushButton* btVer;
  QPushButton* btHelp;
  QPushButton* btExit;
  QListWidget* SelFl;
  // Opens the last run's map report; hidden until a run has settled a photo. It stands in the
  // free space left of the run button, so no designed control moves.
  QPushButton* btReport;
  // Opens the map window over the selected photos (map_window.h), in the free space left of
  // btReport; does nothing without a track log or a selection, as the run button.
  QPushButton* btMap;
  // The folder tree's menu, opened by a right click on a folder (no control of the design moves):
  // its one item undoes the last run that replaced photos in that folder; enabled while the folder
  // keeps the way back of such a run.
  QMenu* pmFold;
  QAction* miUndo;
  // In the window's context menu (a right click anywhere on it), so that no designed control
  // moves: checked, each tagged photo also receives the Japanese names of its place.
  QAction* acPlaces;

  // Handlers. Each shows an error that escapes it in an error box and ends.
  void tvFoldChange();
  void FLBoxClick();
  void udHurClick();
  void udMinClick();
  void udSecClick();
  // Chooses the track log: the dialog, then the core's detection (which may ask the layout). The
  // further files selected in the dialog replace the previous ones only when the first is taken.
  void btSlTrlClick();
  // Chooses the save folder; creates it when only its last level is missing, else shows
  // "保存用フォルダが作成できませんでした。" and keeps the previous one.
  void btTrgFClick();
  // The run. Does nothing while a run is under way. The controls whose values a run takes at its
  // start are locked until it ends; the two options stay free, as the run reads them again before
  // each photo. The window holds the keyboard focus during the run and gives it back afterwards
  // (to the run button, when the run was started from it). Closing the window meanwhile ends the
  // run after the photo in hand.
  void btProcClick();
  void btHelpClick();
  void btVerClick();
  void btExitClick();
  // Writes the last run's map report (in Japanese) to a file of its own in the temporary folder
  // and opens it in the system's browser; an error is shown in an error box.
  void btReportClick();
  void btMapClick();  // in map_window.cc
  // The open map window, or null.
  MapWindow* OpenMapWindow() const;
  // Sets the deviation controls to `seconds` (+ the camera clock ran ahead; at most 24:59:59).
  void SetDeviationSeconds(int64_t seconds);
  // Undoes the last run in place in the folder that the file list shows (UndoLastRun): every photo
  // of it that is still as the run left it gets its old bytes, times and attributes back. Shows
  // what was done, naming the photos left alone, and lists the folder again. Does nothing while a
  // run is under way.
  void miUndoClick();

  // The help file: the executable's folder followed by "Rodadovar.html".
  const QString& HelpPath() const { return help_path_; }
  const Session& session() const { return session_; }
  // What the last run settled, for its map report.
  const RunLog& LastRunLog() const { return run_log_; }
  // The last map report written by btReportClick; empty before the first.
  const QString& LastReportFile() const { return report_file_; }
  // The folder that the file list shows (absolute); empty before the first folder.
  const QString& ListFolder() const { return list_folder_; }
  // The file list's horizontal scroll extent in pixels.
  int HorizontalExtent() const { return horizontal_extent_; }
  bool RunActive() const { return run_active_; }
  // Designed pixels (120 dots per inch) to the screen's.
  double Scale() const { return scale_; }
  // Shows the window in its normal state, in front (a second start hands over to this one).
  void BringToFront();
  // Makes the tree select `folder` (which makes the file list show it).
  void SelectFolder(const QString& folder);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class RunUiAdapter;

  void BuildControls();
  void FormCreate();
  int Px(int designed) const;
  void Place(QWidget* widget, int left, int top, int width, int height) const;
  WindowDialogs& Dialogs() const;
  void ShowError(const QString& text);
  // Shows `path` in a fixed-size label, shortened to its width.
  void ShowPath(QLabel* label, const std::filesystem::path& path);
  void ShowTrackLog();
  void KeepChosenFolderInView();
  void LockDuringRun(bool locked);
  RunSettings GatherSettings() const;

  WindowOptions options_;
  std::unique_ptr<WindowDialogs> own_dialogs_;
  std::unique_ptr<RunUiAdapter> run_ui_;
  QFileSystemModel* folders_ = nullptr;
  QPointer<HelpWindow> help_window_;
  QPointer<MapWindow> map_window_;
  // The positions that the map window gave by hand, for the run it starts.
  std::vector<GivenPosition> given_positions_;
  Session session_;
  RunLog run_log_;
  std::shared_ptr<const PlaceIndex> places_;  // read when acPlaces is first used
  QString report_file_;
  QString help_path_;
  QString list_folder_;
  double scale_ = 1.0;
  int horizontal_extent_ = 0;
  bool run_active_ = false;
  bool close_requested_ = false;
  bool shown_before_ = false;
  bool follow_chosen_folder_ = false;  // until the user takes the tree in hand
  bool scroll_pending_ = false;
};

}  // namespace viva
