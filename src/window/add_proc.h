// The main window (module AddProc) in Qt: the photo folder tree and file list, the time zone and
// camera clock settings, the two options, the track log and save folder buttons, and the run
// button, built from the design table (desk/main_window_design.h).
//
// A view of the toolkit-neutral model (desk/main_window_model.h), which decides everything: each
// handler here hands the click to the model, and the model tells the window what to show. The
// window itself only builds its widgets, keeps the folder tree in view and holds the keyboard focus
// during a run.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "desk/main_window_model.h"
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
  // free space left of the run button (ExtraActionPlace), so no designed control moves; a further
  // action takes the next place there.
  QPushButton* btReport;
  // The folder tree's menu, opened by a right click on a folder (no control of the design moves):
  // its one item undoes the last run that replaced photos in that folder; enabled while the folder
  // keeps the way back of such a run.
  QMenu* pmFold;
  QAction* miUndo;
  // In the window's context menu (a right click anywhere on it), so that no designed control
  // moves: checked, each tagged photo also receives the Japanese names of its place.
  QAction* acPlaces;
  QAction* acCameraClocks;
  // Opens the map window over the selected photos (map_window.h), at the next free place left of
  // the run button (ExtraActionPlace); does nothing without a track log or a selection, as the
  // run button.
  QPushButton* btMap;

  // Handlers: each hands the click to the model (MainWindowModel, which says what each does).
  void tvFoldChange();
  void FLBoxClick();
  void udHurClick();
  void udMinClick();
  void udSecClick();
  void btSlTrlClick();
  void btTrgFClick();
  // The run. The window holds the keyboard focus during the run and gives it back afterwards (to
  // the run button, when the run was started from it).
  void btProcClick();
  void btHelpClick();
  void btVerClick();
  void btExitClick();
  void btReportClick();
  void btMapClick();
  // The open map window, or null.
  MapWindow* OpenMapWindow() const;
  // Sets the deviation controls to `seconds` (+ the camera clock ran ahead; at most 24:59:59).
  void SetDeviationSeconds(int64_t seconds) { model_->SetDeviationSeconds(seconds); }
  // Undoes the last run in place in the folder that the file list shows (UndoLastRun): every photo
  // of it that is still as the run left it gets its old bytes, times and attributes back. Shows
  // what was done, naming the photos left alone, and lists the folder again. Does nothing while a
  // run is under way.
  void miUndoClick();

  // The help file: the executable's folder followed by "Rodadovar.html".
  QString HelpPath() const;
  const Session& session() const { return model_->session(); }
  // What the last run settled, for its map report.
  const RunLog& LastRunLog() const { return model_->LastRunLog(); }
  // The last map report written by btReportClick; empty before the first.
  QString LastReportFile() const;
  // The folder that the file list shows (absolute); empty before the first folder.
  QString ListFolder() const;
  // The file list's horizontal scroll extent in pixels.
  int HorizontalExtent() const { return model_->ListExtent(); }
  bool RunActive() const { return model_->RunActive(); }
  const MainWindowModel& model() const { return *model_; }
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
  class View;

  void BuildControls();
  void FormCreate();
  int Px(int designed) const;
  // Places a control where the design puts it.
  void Place(QWidget* widget, Control control) const;
  void Place(QWidget* widget, const DesignedRect& place) const;
  WindowDialogs& Dialogs() const;
  QWidget* Widget(Control control) const { return widgets_[static_cast<size_t>(control)]; }
  void KeepChosenFolderInView();

  WindowOptions options_;
  std::unique_ptr<WindowDialogs> own_dialogs_;
  std::unique_ptr<View> view_;
  std::unique_ptr<MainWindowModel> model_;
  std::array<QWidget*, kControlCount> widgets_ = {};
  QFileSystemModel* folders_ = nullptr;
  QPointer<HelpWindow> help_window_;
  QPointer<MapWindow> map_window_;
  QPointer<QWidget> found_help_window_;  // what the view's FindHelpWindow found
  double scale_ = 1.0;
  bool busy_ = false;
  bool shown_before_ = false;
  bool follow_chosen_folder_ = false;  // until the user takes the tree in hand
  bool scroll_pending_ = false;
};

}  // namespace viva
