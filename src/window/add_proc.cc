#include "window/add_proc.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QFrame>
#include <QIcon>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

#include "platform/errors.h"
#include "platform/file_system.h"
#include "platform/time_zone.h"
#include "report/map_report.h"
#include "run/track_choice.h"
#include "undo/undo_folder.h"
#include "window/help_window.h"
#include "window/map_window.h"
#include "window/path_shortening.h"
#include "window/up_down.h"
#include "window/version_window.h"
#include "window/window_fonts.h"

// Pictures compiled into the window library; a static library needs them registered by hand.
static void InitWindowResources() { Q_INIT_RESOURCE(viva); }

namespace viva {

namespace {

namespace fs = std::filesystem;

// Designed at this resolution; positions, sizes and font heights scale from it to the screen's.
constexpr double kDesignedDotsPerInch = 120.0;

constexpr char kHelpFileName[] = "Rodadovar.html";
constexpr char kTrackLabelText[] = "ソースファイル";
constexpr char kTrackHint[] = "ｔｒｌファイルを指定します";
constexpr char kSaveFolderFailed[] = "保存用フォルダが作成できませんでした。";

// Ends a run from one of its pauses when the window is being closed.
class RunInterrupted : public std::runtime_error {
 public:
  RunInterrupted() : std::runtime_error("the window was closed during the run") {}
};

fs::path ToPath(const QString& text) {
#ifdef Q_OS_WIN
  return fs::path(QDir::toNativeSeparators(text).toStdWString());
#else
  return fs::path(QFile::encodeName(text).toStdString());
#endif
}

QString ToText(const fs::path& path) {
#ifdef Q_OS_WIN
  return QString::fromStdWString(path.native());
#else
  return QFile::decodeName(QByteArray::fromStdString(path.native()));
#endif
}

// A name's length in bytes of a double-byte ANSI code page: one byte for ASCII and half-width
// katakana, two for anything else.
int AnsiLength(const QString& name) {
  int bytes = 0;
  for (const char32_t c : name.toUcs4()) {
    bytes += (c < 0x80 || (c >= 0xFF61 && c <= 0xFF9F)) ? 1 : 2;
  }
  return bytes;
}

// Where the characters of `text` stand when `label`, placed at `place`, shows it: a label centres
// its line, and a Japanese face's line is far taller than its characters.
QRect InkRect(const QLabel* label, const QRect& place, const QString& text) {
  const QFontMetrics metrics(label->font());
  const int baseline = place.top() + (place.height() - metrics.height()) / 2 + metrics.ascent();
  return metrics.tightBoundingRect(text).translated(place.left(), baseline);
}

// A label designed lower than its substitute face's characters would have them cut at the top or
// bottom. The label first gives up rows that another control covers, then grows a row down and a
// row up in turn until `sample` (the texts it will show) stands whole inside it, into rows where
// no other control stands and where its characters meet no other label's.
void FitLabelHeight(QLabel* label, const QString& sample,
                    const std::vector<std::pair<QLabel*, QString>>& labels) {
  const QWidget* parent = label->parentWidget();
  auto covered = [&](const QRect& rows) {
    if (rows.top() < 0 || rows.bottom() >= parent->height()) return true;
    for (const QWidget* other : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      // Hidden controls count too: the progress bar appears during a run.
      if (other != label && !qobject_cast<const QLabel*>(other) &&
          other->geometry().intersects(rows)) {
        return true;
      }
    }
    return false;
  };
  auto allowed = [&](const QRect& place) {
    if (covered(place)) return false;
    const QRect ink = InkRect(label, place, sample);
    for (const auto& [other, other_sample] : labels) {
      if (other != label && ink.intersects(InkRect(other, other->geometry(), other_sample))) {
        return false;
      }
    }
    return true;
  };
  auto row_at = [](const QRect& place, int y) { return QRect(place.left(), y, place.width(), 1); };
  QRect place = label->geometry();
  while (place.height() > 1 && covered(row_at(place, place.bottom()))) {
    place.setBottom(place.bottom() - 1);
  }
  while (place.height() > 1 && covered(row_at(place, place.top()))) place.setTop(place.top() + 1);
  // Whether the characters stand whole between the label's top and bottom (their width is
  // FitTextToWidth's concern).
  auto whole = [&](const QRect& at) {
    const QRect ink = InkRect(label, at, sample);
    return ink.top() >= at.top() && ink.bottom() <= at.bottom();
  };
  bool grew = true;
  while (!whole(place) && grew) {
    grew = false;
    // First on the side where the characters stick out.
    const QRect down = place.adjusted(0, 0, 0, 1);
    const QRect up = place.adjusted(0, -1, 0, 0);
    const bool cut_at_top = InkRect(label, place, sample).top() < place.top();
    for (const QRect& candidate : {cut_at_top ? up : down, cut_at_top ? down : up}) {
      if (allowed(candidate)) {
        place = candidate;
        grew = true;
        break;
      }
    }
  }
  label->setGeometry(place);
}

}  // namespace

// The window's side of a run and of choosing a track log.
class TfrmMain::RunUiAdapter : public RunUi {
 public:
  explicit RunUiAdapter(TfrmMain& window) : window_(window) {}
  ~RunUiAdapter() override { SetBusyCursor(false); }

  void ShowMessage(const std::string& text) override {
    window_.Dialogs().Message(&window_, QString::fromStdString(text));
  }
  void SetBusyCursor(bool busy) override {
    if (busy == busy_) return;
    busy_ = busy;
    if (busy) {
      QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
      QApplication::restoreOverrideCursor();
    }
  }
  void ShowProgress(bool shown) override { window_.pbGP->setVisible(shown); }
  void SetProgress(int position) override { window_.pbGP->setValue(position); }
  void ProcessPendingEvents() override {
    QCoreApplication::processEvents();
    if (window_.close_requested_) throw RunInterrupted();
  }
  fs::path PhotoFolder() override { return ToPath(window_.list_folder_); }
  bool OverwriteGps() override { return window_.cbGUp->isChecked(); }
  bool KeepFileTime() override { return window_.cbFTS->isChecked(); }
  void ShowSaveFolder(const fs::path& folder) override { window_.ShowPath(window_.Label5, folder); }
  int SelectedCount() override { return static_cast<int>(window_.FLBox->selectedItems().size()); }
  void ClearSelection() override {
    window_.FLBox->clearSelection();
    window_.lbSelNo->clear();
  }
  QuestionButton AskTrackLayout(QuestionButton default_button) override {
    return window_.Dialogs().Question(
        &window_,
        QStringLiteral("trlファイルのバージョンが確認できませんでした。\r\n"
                       "TRL20形式は「はい」を、TRL16形式は「いいえ」を押して下さい。"),
        default_button);
  }
  // Photos that could not be tagged for a reason of their own are gathered, to be listed once the
  // run has ended; photos outside the track or without a date only count. Every photo goes into
  // the run's map report.
  void TrackLoaded(const fs::path& file, size_t segment,
                   const std::vector<TrackPoint>& points) override {
    window_.run_log_.AddTrack(file, points, segment);
  }

  void PhotoDone(const PhotoRecord& record) override {
    window_.run_log_.AddPhoto(record);
    std::string why;
    switch (record.result) {
      case PhotoResult::kError: why = record.reason; break;
      case PhotoResult::kUnreadable: why = "GPS情報を読み取れませんでした"; break;
      case PhotoResult::kMakerDataWouldChange:
        why = "メーカーノートが変わってしまうため保存しませんでした";
        break;
      case PhotoResult::kNotPlaced:
        why = "GPS情報を付加した画像を保存先に置けませんでした";
        break;
      default: return;
    }
    problems_.push_back(PathText(record.photo) + "\r\n    " + why);
  }

  // The photos gathered since the last call, as one message, or an empty text when there were none.
  std::string TakeProblems() {
    constexpr size_t kListed = 20;
    std::string text;
    if (problems_.empty()) return text;
    text = "次のファイルにはGPS情報を付加できませんでした。";
    for (size_t i = 0; i < problems_.size() && i < kListed; ++i) text += "\r\n" + problems_[i];
    if (problems_.size() > kListed) {
      text += "\r\nほか" + std::to_string(problems_.size() - kListed) + "件";
    }
    problems_.clear();
    return text;
  }

 private:
  TfrmMain& window_;
  bool busy_ = false;
  std::vector<std::string> problems_;
};

TfrmMain::TfrmMain(WindowOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
  InitWindowResources();
  if (!options_.dialogs) own_dialogs_ = std::make_unique<WindowDialogs>();
  run_ui_ = std::make_unique<RunUiAdapter>(*this);
  double dpi = options_.dots_per_inch;
  if (dpi <= 0) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    dpi = screen ? screen->logicalDotsPerInch() : 96.0;
  }
  scale_ = dpi / kDesignedDotsPerInch;
  BuildControls();
  FormCreate();
}

TfrmMain::~TfrmMain() = default;

int TfrmMain::Px(int designed) const { return static_cast<int>(std::lround(designed * scale_)); }

void TfrmMain::Place(QWidget* widget, int left, int top, int width, int height) const {
  widget->setGeometry(Px(left), Px(top), Px(width), Px(height));
}

WindowDialogs& TfrmMain::Dialogs() const {
  return options_.dialogs ? *options_.dialogs : *own_dialogs_;
}

void TfrmMain::BuildControls() {
  setObjectName(QStringLiteral("frmMain"));
  // A single border with a system menu and a minimise box, no maximise box, not resizable.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral("GPSタグ結合"));
  setWindowIcon(QIcon(QStringLiteral(":/viva/program_picture.png")));
  setFont(WindowFont(FontFace::kTahoma, 13, scale_));
  setFixedSize(Px(515), Px(462));
  move(Px(247), Px(173));

  const QFont tahoma15 = WindowFont(FontFace::kTahoma, 15, scale_);
  const QFont tahoma17 = WindowFont(FontFace::kTahoma, 17, scale_);
  const QFont gothic15 = WindowFont(FontFace::kGothic, 15, scale_);
  const QFont gothic17 = WindowFont(FontFace::kGothic, 17, scale_);
  const QFont mincho17 = WindowFont(FontFace::kMincho, 17, scale_);

  auto label = [this](const char* name, const QString& text, const QFont& font) {
    auto* created = new QLabel(text, this);
    created->setObjectName(QString::fromLatin1(name));
    created->setFont(font);
    return created;
  };
  auto button = [this](const char* name, const QString& text, const QFont& font) {
    auto* created = new QPushButton(text, this);
    created->setObjectName(QString::fromLatin1(name));
    created->setFont(font);
    created->setAutoDefault(false);
    return created;
  };
  // A framed number label showing an up-down spinner's position.
  auto number_panel = [this, &tahoma17](const char* panel_name, const char* label_name,
                                        QLabel** shown) {
    auto* panel = new QFrame(this);
    panel->setObjectName(QString::fromLatin1(panel_name));
    panel->setFrameStyle(QFrame::Box | QFrame::Plain);
    panel->setLineWidth(1);
    auto* number = new QLabel(QStringLiteral("0"), panel);
    number->setObjectName(QString::fromLatin1(label_name));
    number->setFont(tahoma17);
    number->setAutoFillBackground(true);
    number->setBackgroundRole(QPalette::Window);
    *shown = number;
    return panel;
  };

  Label13 = label("Label13", QStringLiteral("結合元画像ファイルの指定"), gothic17);
  Place(Label13, 158, 1, 192, 17);

  FLBox = new QListWidget(this);
  FLBox->setObjectName(QStringLiteral("FLBox"));
  FLBox->setFont(tahoma15);
  FLBox->setSelectionMode(QAbstractItemView::ExtendedSelection);
  FLBox->setUniformItemSizes(true);
  FLBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  Place(FLBox, 19, 21, 226, 222);

  tvFold = new QTreeView(this);
  tvFold->setObjectName(QStringLiteral("tvFold"));
  tvFold->setFont(tahoma15);
  folders_ = new QFileSystemModel(this);
  folders_->setOption(QFileSystemModel::DontWatchForChanges);
  folders_->setFilter(QDir::AllDirs | QDir::Drives | QDir::NoDotAndDotDot);
  folders_->setRootPath(QString());
  tvFold->setModel(folders_);
  for (int column = 1; column < folders_->columnCount(); ++column) tvFold->hideColumn(column);
  tvFold->setHeaderHidden(true);
  tvFold->setRootIsDecorated(false);
  tvFold->setIndentation(Px(20));
  tvFold->setSelectionMode(QAbstractItemView::SingleSelection);
  tvFold->setContextMenuPolicy(Qt::CustomContextMenu);
  Place(tvFold, 255, 22, 240, 222);

  Label6 = label("Label6", QStringLiteral("選択中のファイルの個数："), gothic17);
  Place(Label6, 5, 246, 184, 17);
  lbSelNo = label("lbSelNo", QString(), gothic17);
  Place(lbSelNo, 189, 244, 60, 17);  // room for a count of four digits

  Label8 = label("Label8", QStringLiteral("タイムゾーン"), gothic15);
  Label8->setToolTip(QStringLiteral("撮影カメラの内蔵時計の世界標準時刻との差"));
  Place(Label8, 157, 265, 77, 15);
  Label12 = label("Label12", QStringLiteral("カメラ時計の進(+)遅(-)"), gothic17);
  Label12->setToolTip(QStringLiteral("地域標準時刻との進み(＋)と遅れ(－)"));
  Place(Label12, 290, 258, 161, 17);
  Label7 = label("Label7", QStringLiteral("撮影時間の設定："), gothic17);
  Place(Label7, 22, 279, 128, 17);

  cbTZone = new QComboBox(this);
  cbTZone->setObjectName(QStringLiteral("cbTZone"));
  cbTZone->setFont(tahoma17);
  cbTZone->setEditable(true);
  cbTZone->setInsertPolicy(QComboBox::NoInsert);
  for (const std::string& entry : ZoneEntries()) cbTZone->addItem(QString::fromStdString(entry));
  Place(cbTZone, 155, 279, 83, 29);

  cbPsMs = new QComboBox(this);
  cbPsMs->setObjectName(QStringLiteral("cbPsMs"));
  cbPsMs->setFont(gothic17);
  cbPsMs->setEditable(true);
  cbPsMs->setInsertPolicy(QComboBox::NoInsert);
  cbPsMs->addItem(QStringLiteral("＋"));
  cbPsMs->addItem(QStringLiteral("－"));
  cbPsMs->lineEdit()->setAlignment(Qt::AlignRight);
  cbPsMs->setCurrentIndex(0);
  Place(cbPsMs, 254, 277, 45, 25);

  udHur = new UpDown(0, 24, this);
  udHur->setObjectName(QStringLiteral("udHur"));
  Place(udHur, 300, 278, 15, 24);
  Panel3 = number_panel("Panel3", "Label4", &Label4);
  Place(Panel3, 314, 279, 25, 22);
  Label4->setGeometry(1, 1, std::min(Px(38), Panel3->width() - 2), Px(18));
  Label9 = label("Label9", QStringLiteral("時間"), gothic17);
  Place(Label9, 341, 281, 34, 17);

  udMin = new UpDown(0, 59, this);
  udMin->setObjectName(QStringLiteral("udMin"));
  Place(udMin, 377, 278, 15, 24);
  Panel2 = number_panel("Panel2", "Label3", &Label3);
  Place(Panel2, 391, 279, 26, 22);
  Label3->setGeometry(1 + Px(1), 1, std::min(Px(33), Panel2->width() - 2 - Px(1)), Px(18));
  Label10 = label("Label10", QStringLiteral("分"), gothic17);
  Place(Label10, 419, 281, 17, 17);

  udSec = new UpDown(0, 59, this);
  udSec->setObjectName(QStringLiteral("udSec"));
  Place(udSec, 440, 278, 15, 24);
  Panel1 = number_panel("Panel1", "Label2", &Label2);
  Place(Panel1, 453, 279, 25, 22);
  Label2->setGeometry(1, 1, std::min(Px(20), Panel1->width() - 2), Px(18));
  Label11 = label("Label11", QStringLiteral("秒"), mincho17);
  Place(Label11, 479, 281, 17, 17);

  cbFTS = new QCheckBox(QStringLiteral("ファイルのタイムスタンプを元のままにする"), this);
  cbFTS->setObjectName(QStringLiteral("cbFTS"));
  cbFTS->setFont(gothic17);
  Place(cbFTS, 11, 312, 326, 19);
  cbGUp = new QCheckBox(QStringLiteral("既存のＧＰＳ情報に上書更新する"), this);
  cbGUp->setObjectName(QStringLiteral("cbGUp"));
  cbGUp->setFont(gothic17);
  Place(cbGUp, 11, 334, 263, 19);

  pbGP = new QProgressBar(this);
  pbGP->setObjectName(QStringLiteral("pbGP"));
  pbGP->setRange(0, 100);
  pbGP->setTextVisible(false);
  Place(pbGP, 279, 335, 226, 17);
  pbGP->hide();

  btSlTrl = button("btSlTrl", QStringLiteral("ソース選択"), gothic17);
  Place(btSlTrl, 5, 360, 97, 25);
  Label1 = label("Label1", QString::fromUtf8(kTrackLabelText), gothic15);
  Place(Label1, 105, 365, 400, 16);

  btTrgF = button("btTrgF", QStringLiteral("保存フォルダ"), gothic15);
  btTrgF->setToolTip(QStringLiteral("結合元画像ファイルと同じ\r\nフォルダを指定すると元画像\r\n"
                                    "に上書き保存されます"));
  Place(btTrgF, 5, 388, 97, 25);
  Label5 = label("Label5", QStringLiteral("保存先"), gothic17);
  Place(Label5, 104, 393, 401, 16);

  btProc = button("btProc", QStringLiteral("実行"), gothic17);
  Place(btProc, 197, 415, 73, 37);
  btVer = button("btVer", QStringLiteral("Ver"), tahoma17);
  Place(btVer, 303, 422, 36, 25);
  btHelp = button("btHelp", QString(), font());
  btHelp->setIcon(QIcon(QStringLiteral(":/viva/help_button.png")));
  btHelp->setIconSize(QSize(Px(24), Px(20)));
  btHelp->setToolTip(QStringLiteral("ヘルプの表示"));
  Place(btHelp, 371, 422, 34, 25);
  btExit = button("btExit", QStringLiteral("EXIT"), tahoma17);
  Place(btExit, 432, 418, 51, 30);

  SelFl = new QListWidget(this);
  SelFl->setObjectName(QStringLiteral("SelFl"));
  Place(SelFl, 16, 424, 33, 18);
  SelFl->hide();

  btReport = button("btReport", QStringLiteral("結果の地図"), gothic17);
  Place(btReport, 100, 422, 90, 25);
  btReport->hide();
  btMap = button("btMap", QStringLiteral("地図で確認"), gothic17);
  Place(btMap, 5, 422, 90, 25);
  // Out of the designed tab order, which the keyboard keeps walking as it always did.
  btMap->setFocusPolicy(Qt::ClickFocus);

  acPlaces = new QAction(QStringLiteral("地名も付加する（市区町村・都道府県・国）"), this);
  acPlaces->setObjectName(QStringLiteral("acPlaces"));
  acPlaces->setCheckable(true);
  addAction(acPlaces);
  setContextMenuPolicy(Qt::ActionsContextMenu);

  for (QWidget* control : std::initializer_list<QWidget*>{
           Label13, Label6, Label8, Label12, Label7, Label9, Label10, Label11, cbFTS, cbGUp, btSlTrl,
           btTrgF, btProc, btVer, btExit, btMap}) {
    FitTextToWidth(control);
  }
  // The texts each label shows; a path may hold any letter, a count any digit.
  const QString any_path = QStringLiteral("/\\gjpqyAZ写");
  const std::vector<std::pair<QLabel*, QString>> labels = {
      {Label13, Label13->text()}, {Label6, Label6->text()}, {lbSelNo, QStringLiteral("0000")},
      {Label8, Label8->text()},   {Label12, Label12->text()}, {Label7, Label7->text()},
      {Label9, Label9->text()},   {Label10, Label10->text()}, {Label11, Label11->text()},
      {Label1, Label1->text() + any_path}, {Label5, Label5->text() + any_path}};
  for (const auto& [fixed, sample] : labels) FitLabelHeight(fixed, sample, labels);

  // Each spinner ends where its number panel begins (designed a pixel or two into it).
  for (auto [spinner, panel] : {std::pair<QWidget*, QWidget*>{udHur, Panel3}, {udMin, Panel2},
                                {udSec, Panel1}}) {
    const QRect place = spinner->geometry();
    spinner->setGeometry(place.left(), place.top(), std::min(place.width(), panel->x() - place.x()),
                         place.height());
  }

  // The designed tab order; controls that take no focus are passed over.
  const QList<QWidget*> tab_order = {btProc, btSlTrl, tvFold, SelFl,  FLBox,  cbTZone, udHur,
                                     udMin,  udSec,   cbPsMs, Panel1, Panel2, Panel3,  btTrgF,
                                     cbFTS,  cbGUp,   btExit, btVer,  pbGP,   btHelp};
  QWidget* previous = nullptr;
  for (QWidget* control : tab_order) {
    if (control->focusPolicy() == Qt::NoFocus) continue;  // chaining these would upset the order
    if (previous) QWidget::setTabOrder(previous, control);
    previous = control;
  }

  connect(tvFold->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this] { tvFoldChange(); });
  pmFold = new QMenu(this);
  pmFold->setObjectName(QStringLiteral("pmFold"));
  miUndo = pmFold->addAction(QStringLiteral("このフォルダの前回の実行を元に戻す"));
  miUndo->setObjectName(QStringLiteral("miUndo"));
  connect(miUndo, &QAction::triggered, this, [this] { miUndoClick(); });
  connect(tvFold, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    const QModelIndex node = tvFold->indexAt(at);
    if (!node.isValid()) return;
    tvFold->setCurrentIndex(node);  // a right click selects
    miUndo->setEnabled(!run_active_ && !list_folder_.isEmpty() && HasUndoJournal(ToPath(list_folder_)));
    pmFold->popup(tvFold->viewport()->mapToGlobal(at));
  });
  // The tree reads and sorts folders in the background, which moves rows about: until the user
  // takes the tree in hand, the chosen folder is brought back into view after each change.
  connect(folders_, &QFileSystemModel::directoryLoaded, this, [this] { KeepChosenFolderInView(); });
  connect(folders_, &QAbstractItemModel::layoutChanged, this, [this] { KeepChosenFolderInView(); });
  connect(folders_, &QAbstractItemModel::rowsInserted, this, [this] { KeepChosenFolderInView(); });
  tvFold->viewport()->installEventFilter(this);
  tvFold->installEventFilter(this);
  connect(FLBox, &QListWidget::itemSelectionChanged, this, [this] { FLBoxClick(); });
  connect(udHur, &UpDown::clicked, this, [this] { udHurClick(); });
  connect(udMin, &UpDown::clicked, this, [this] { udMinClick(); });
  connect(udSec, &UpDown::clicked, this, [this] { udSecClick(); });
  connect(btSlTrl, &QPushButton::clicked, this, [this] { btSlTrlClick(); });
  connect(btTrgF, &QPushButton::clicked, this, [this] { btTrgFClick(); });
  connect(btProc, &QPushButton::clicked, this, [this] { btProcClick(); });
  connect(btVer, &QPushButton::clicked, this, [this] { btVerClick(); });
  connect(btHelp, &QPushButton::clicked, this, [this] { btHelpClick(); });
  connect(btExit, &QPushButton::clicked, this, [this] { btExitClick(); });
  connect(btReport, &QPushButton::clicked, this, [this] { btReportClick(); });
  connect(btMap, &QPushButton::clicked, this, [this] { btMapClick(); });
}

void TfrmMain::FormCreate() {
  // The help lies beside the program; an installed package keeps it under share/viva instead (a
  // program folder such as /usr/bin holds programs only). When neither is there, the path beside
  // the program is the one the help window names.
  const QString program_folder = QCoreApplication::applicationDirPath();
  const QString beside = program_folder + QLatin1Char('/') + QString::fromLatin1(kHelpFileName);
  const QString shared = program_folder + QStringLiteral("/../share/viva/") + QString::fromLatin1(kHelpFileName);
  help_path_ = QDir::toNativeSeparators(
      !QFileInfo::exists(beside) && QFileInfo::exists(shared) ? QDir::cleanPath(shared) : beside);
  // Exif dates are parsed and formatted by the core in their one fixed form ("yyyy:mm:dd" and
  // "hh:nn:ss"); no process-wide setting is needed for them.
  const int bias = options_.standard_bias ? options_.standard_bias() : StandardTimeBiasMinutes();
  const std::optional<int> entry = PreselectedZoneIndex(bias);
  cbTZone->setCurrentIndex(entry ? *entry : -1);
  btSlTrl->setToolTip(QString::fromUtf8(kTrackHint));
  SelectFolder(options_.start_folder.isEmpty() ? QDir::currentPath() : options_.start_folder);
  btProc->setFocus();
}

void TfrmMain::SelectFolder(const QString& folder) {
  const QModelIndex node = folders_->index(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()));
  if (!node.isValid()) return;
  for (QModelIndex above = node.parent(); above.isValid(); above = above.parent()) {
    tvFold->expand(above);
  }
  if (tvFold->currentIndex() == node) {
    tvFoldChange();  // the same node again: show the folder afresh
  } else {
    tvFold->setCurrentIndex(node);
  }
  tvFold->scrollTo(node);
  follow_chosen_folder_ = true;
}

void TfrmMain::KeepChosenFolderInView() {
  if (!follow_chosen_folder_ || scroll_pending_) return;
  scroll_pending_ = true;
  // After the tree has laid out what changed.
  QTimer::singleShot(0, this, [this] {
    scroll_pending_ = false;
    if (follow_chosen_folder_) {
      tvFold->scrollTo(tvFold->currentIndex(), QAbstractItemView::PositionAtCenter);
    }
  });
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
    case QEvent::KeyPress:
      follow_chosen_folder_ = false;  // the user has the tree in hand now
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void TfrmMain::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!shown_before_) {
    shown_before_ = true;
    btProc->setFocus();
    KeepChosenFolderInView();
  }
}

void TfrmMain::tvFoldChange() {
  const QString folder = folders_->filePath(tvFold->currentIndex());
  // A node without a file-system folder (or one that is gone) leaves the list as it was.
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) return;
  list_folder_ = QFileInfo(folder).absoluteFilePath();

  FLBox->clear();
  const QStringList names =
      QDir(list_folder_)
          .entryList({QStringLiteral("*.jpg"), QStringLiteral("*.jpeg")}, QDir::Files,
                     QDir::Name | QDir::IgnoreCase);
  // The extent gives the widest name room: width x longest ANSI length / 28, widened where a name
  // needs more pixels than that in the list's font.
  int longest = 1;
  int widest = 0;
  const QFontMetrics metrics(FLBox->font());
  for (const QString& name : names) {
    longest = std::max(longest, AnsiLength(name));
    widest = std::max(widest, metrics.horizontalAdvance(name) + Px(8));
  }
  horizontal_extent_ = std::max(FLBox->width() * longest / 28, widest);
  const QSize item_size(horizontal_extent_, Px(18));
  for (const QString& name : names) {
    auto* item = new QListWidgetItem(name, FLBox);
    item->setSizeHint(item_size);
  }
  lbSelNo->clear();
}

void TfrmMain::FLBoxClick() {
  const int selected = static_cast<int>(FLBox->selectedItems().size());
  lbSelNo->setText(selected > 0 ? QString::number(selected) : QString());
}

void TfrmMain::udHurClick() { Label4->setText(QString::number(udHur->position())); }
void TfrmMain::udMinClick() { Label3->setText(QString::number(udMin->position())); }
void TfrmMain::udSecClick() { Label2->setText(QString::number(udSec->position())); }

void TfrmMain::btSlTrlClick() {
  const QString chosen = Dialogs().OpenTrackLog(this);
  if (chosen.isEmpty()) return;
  const QStringList more = Dialogs().MoreTrackLogs();
  QString error;
  try {
    const fs::path first = ToPath(chosen);
    ChooseTrackLog(session_, first, *run_ui_);
    // The further files go with the first only when it was taken. A first file that is not there
    // leaves the previous choice whole, its further files included, as the label still shows it.
    if (session_.TrackPath.empty()) {
      session_.MoreTrackPaths.clear();
    } else if (session_.TrackPath == first) {
      session_.MoreTrackPaths.clear();
      for (const QString& file : more) session_.MoreTrackPaths.push_back(ToPath(file));
    }
  } catch (const std::exception& e) {
    error = QString::fromStdString(e.what());
  }
  // Whatever the choice ended with, the label and the hint show the track log now held.
  ShowTrackLog();
  if (!error.isNull()) ShowError(error);
}

void TfrmMain::ShowTrackLog() {
  if (session_.TrackPath.empty()) {
    Label1->setText(QString::fromUtf8(kTrackLabelText));
    btSlTrl->setToolTip(QString::fromUtf8(kTrackHint));
  } else {
    ShowPath(Label1, session_.TrackPath);
    btSlTrl->setToolTip(QString());
  }
}

void TfrmMain::btTrgFClick() {
  const QString chosen = Dialogs().ChooseSaveName(this);
  if (chosen.isEmpty()) return;
  const fs::path folder = ToPath(QDir::cleanPath(QFileInfo(chosen).absolutePath()));
  bool usable = IsFolder(folder);
  if (!usable && IsFolder(folder.parent_path())) usable = CreateFolder(folder) && IsFolder(folder);
  if (!usable) {
    Dialogs().Message(this, QString::fromUtf8(kSaveFolderFailed));
    return;
  }
  session_.SaveFolder = folder;
  ShowPath(Label5, session_.SaveFolder);
}

void TfrmMain::ShowPath(QLabel* label, const fs::path& path) {
  const QString text = QDir::toNativeSeparators(ToText(path));
  // Measured in the window's font, and in the label's own where that is wider, so that what the
  // label shows is never cut off at its edge.
  const QFontMetrics window_metrics(font());
  const QFontMetrics label_metrics(label->font());
  const int room = label->width();
  label->setText(ShortenPath(text, QDir::separator(), [&](const QString& candidate) {
    return std::max(window_metrics.horizontalAdvance(candidate),
                    label_metrics.horizontalAdvance(candidate)) <= room;
  }));
}

RunSettings TfrmMain::GatherSettings() const {
  RunSettings settings;
  settings.zone = cbTZone->currentText().toStdString();
  const QString sign = cbPsMs->currentText().trimmed();
  settings.deviation_sign =
      sign == QStringLiteral("＋") || sign == QStringLiteral("+") ? 0 : 1;
  settings.deviation_hours = udHur->position();
  settings.deviation_minutes = udMin->position();
  settings.deviation_seconds = udSec->position();
  for (int row = 0; row < FLBox->count(); ++row) {
    const QListWidgetItem* item = FLBox->item(row);
    if (item->isSelected()) settings.selected_names.push_back(ToPath(item->text()));
  }
  settings.given_positions = given_positions_;
  return settings;
}

void TfrmMain::LockDuringRun(bool locked) {
  // The two options stay free: the run reads them again before each photo, so that a change
  // reaches the next photo written.
  for (QWidget* control : std::initializer_list<QWidget*>{
           FLBox, tvFold, cbTZone, cbPsMs, udHur, udMin, udSec, btSlTrl, btTrgF, btProc}) {
    control->setEnabled(!locked);
  }
}

void TfrmMain::btProcClick() {
  if (run_active_ || session_.run_active) return;
  RunSettings settings = GatherSettings();
  if (acPlaces->isChecked()) {
    try {
      const fs::path data = PlaceDataFile();
      if (data.empty()) throw OpenError("the place data (places.dat) is neither beside viva nor in ../share/viva");
      if (!places_) places_ = std::make_shared<const PlaceIndex>(PlaceIndex::Load(data));
    } catch (const std::exception& e) {
      ShowError(QString::fromStdString(e.what()));
      return;
    }
    settings.places = places_;
    settings.place_language = PlaceLanguage::kJapanese;
  }
  SelFl->clear();
  for (const fs::path& name : settings.selected_names) SelFl->addItem(ToText(name));

  const PhotoWriter writer =
      options_.writer ? options_.writer : PhotoWriter([](const PhotoWrite& request) {
        return WriteGpsToPhoto(request);
      });
  run_active_ = true;
  // A control that is locked loses the focus, and Qt would hand it on to the next control that
  // takes keys (an option box, or EXIT), where a key pressed during the run, or meant for the run
  // button after it, would change an option or close the window. The window itself holds the focus
  // during the run, so that such a key does nothing, and gives it back when the run ends.
  const QPointer<QWidget> focus_before = focusWidget();
  setFocus(Qt::OtherFocusReason);
  LockDuringRun(true);
  run_log_ = RunLog();
  const ReportRunSettings shown = ReportSettingsOf(session_, settings, ToPath(list_folder_));
  run_log_.BeginRun(shown);
  QString error;
  try {
    RunBatch(session_, settings, *run_ui_, writer);
  } catch (const RunInterrupted&) {
    // The window is closing; the photos written so far stay written.
  } catch (const std::exception& e) {
    error = QString::fromStdString(e.what());
  } catch (...) {
    error = QStringLiteral("unexpected error");
  }
  run_ui_->SetBusyCursor(false);
  pbGP->hide();
  run_log_.SetSaveFolder(session_.SaveFolder);
  btReport->setVisible(!run_log_.runs().empty() && !run_log_.runs().back().photos.empty());
  LockDuringRun(false);
  // Unless the user has moved the focus meanwhile.
  if (focus_before && focusWidget() == this) focus_before->setFocus(Qt::OtherFocusReason);
  run_active_ = false;
  given_positions_.clear();
  if (!error.isNull()) ShowError(error);
  const std::string problems = run_ui_->TakeProblems();
  if (!problems.empty() && !close_requested_) run_ui_->ShowMessage(problems);
  if (close_requested_) close();
}

void TfrmMain::btHelpClick() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!window->isVisible() || window->windowTitle() != QString::fromUtf8(kHelpWindowTitle)) {
      continue;
    }
    if (window->isMinimized()) {
      window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
      window->showNormal();
    } else {
      window->raise();
      window->activateWindow();
    }
    return;
  }
  help_window_ = new HelpWindow(help_path_, this);
  help_window_->show();
}

void TfrmMain::btVerClick() {
  QPointer<TfrmVersion> version = new TfrmVersion(scale_, this);  // destroyed when it closes
  version->exec();
  delete version.data();
}

void TfrmMain::btExitClick() { close(); }

void TfrmMain::btReportClick() {
  if (run_log_.runs().empty()) return;
  static int reports = 0;
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
  const QString file = QDir(folder).filePath(QStringLiteral("viva-report-%1-%2.html")
                                                 .arg(QCoreApplication::applicationPid())
                                                 .arg(++reports));
  try {
    SaveMapReport(run_log_, ReportLanguage::kJapanese, ToPath(file));
  } catch (const std::exception& e) {
    ShowError(QString::fromStdString(e.what()));
    return;
  }
  report_file_ = file;
  const QUrl page = QUrl::fromLocalFile(file);
  if (options_.open_url)
    options_.open_url(page);
  else
    QDesktopServices::openUrl(page);
}

void TfrmMain::miUndoClick() {
  if (run_active_ || list_folder_.isEmpty()) return;
  // The photos left alone are named after the count, with why.
  class Told : public UndoUi {
   public:
    void FileDone(const UndoneFile& file) override {
      const QString name = ToText(file.file.filename());
      switch (file.outcome) {
        case UndoOutcome::kChangedSince:
          left += QStringLiteral("\r\n%1：実行後に変更されています").arg(name);
          break;
        case UndoOutcome::kMissing:
          left += QStringLiteral("\r\n%1：見つかりません").arg(name);
          break;
        case UndoOutcome::kError:
          left += QStringLiteral("\r\n%1：%2").arg(name, QString::fromStdString(file.reason));
          break;
        default:
          break;
      }
    }
    void ShowMessage(const std::string& text) override { message = QString::fromStdString(text); }
    QString message;
    QString left;
  } told;
  QString error;
  run_ui_->SetBusyCursor(true);
  try {
    UndoLastRun(ToPath(list_folder_), told);
  } catch (const std::exception& e) {
    error = QString::fromStdString(e.what());
  }
  run_ui_->SetBusyCursor(false);
  tvFoldChange();  // the sizes and names as they are now
  if (!error.isNull()) {
    ShowError(error);
    return;
  }
  Dialogs().Message(this, told.message + told.left);
}

void TfrmMain::btMapClick() {
  if (run_active_ || session_.TrackPath.empty() || FLBox->selectedItems().isEmpty()) return;
  MapWindowRequest request;
  request.session = session_;
  request.settings = GatherSettings();
  request.folder = ToPath(list_folder_);
  request.overwrite_gps = cbGUp->isChecked();
  request.tiles = options_.map_tiles;
  request.tile_cache_folder = options_.tile_cache_folder;
  request.accept_deviation = [this](int64_t seconds) { SetDeviationSeconds(seconds); };
  request.write = [this](const RunSettings& settings) {
    given_positions_ = settings.given_positions;
    btProcClick();
  };
  // Over the main window, which waits: the photos it shows are the map's selection.
  map_window_ = new MapWindow(std::move(request), this);
  map_window_->setAttribute(Qt::WA_DeleteOnClose);
  map_window_->setWindowModality(Qt::WindowModal);
  map_window_->show();
}

MapWindow* TfrmMain::OpenMapWindow() const { return map_window_; }

void TfrmMain::SetDeviationSeconds(int64_t seconds) {
  const int64_t size = std::min<int64_t>(seconds < 0 ? -seconds : seconds, 24 * 3600 + 59 * 60 + 59);
  cbPsMs->setCurrentIndex(seconds < 0 ? 1 : 0);
  udHur->setPosition(static_cast<int>(size / 3600));
  udMin->setPosition(static_cast<int>(size / 60 % 60));
  udSec->setPosition(static_cast<int>(size % 60));
  udHurClick();
  udMinClick();
  udSecClick();
}

void TfrmMain::BringToFront() {
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  showNormal();
  raise();
  activateWindow();
}

void TfrmMain::ShowError(const QString& text) { Dialogs().Error(this, text); }

void TfrmMain::closeEvent(QCloseEvent* event) {
  if (run_active_) {
    // The run sits below us on the stack: let it end at its next pause, then close.
    close_requested_ = true;
    event->ignore();
    return;
  }
  if (help_window_) help_window_->close();
  QWidget::closeEvent(event);
}

}  // namespace viva
