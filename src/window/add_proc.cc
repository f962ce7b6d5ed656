/*
 * Builds the main window's widgets from the design table and joins them to a toolkit-neutral
 * model. Control runs in a circle: a widget's signal calls a handler, the handler hands over to
 * the model, and the model answers through the nested View, which finds the widget for a Control
 * value in widgets_ and changes it. Construction has a fixed order: the scale, the view, the model
 * that refers to the view, the widgets, and then FormCreate, which starts the model and picks the
 * first folder. Texts cross to the model as UTF-8 and file names through ToPath and ToText. A run
 * handles window events as it goes, so handlers and closeEvent must expect to be called in the
 * middle of one.
 */
#include "window/add_proc.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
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
#include <QTimer>
#include <QTreeView>
#include <QUrl>

#include "run/time_zones.h"
#include "undo/undo_folder.h"
#include "window/help_window.h"
#include "window/map_window.h"
#include "window/up_down.h"
#include "window/version_window.h"
#include "window/window_fonts.h"

// Pictures compiled into the window library; a static library needs them registered by hand.
static void InitWindowResources() { Q_INIT_RESOURCE(viva); }

namespace viva {

namespace {

namespace fs = std::filesystem;

// The length is passed along, so a zero byte inside the text does not end it; the cast to int sets
// the upper limit on its size.
QString Utf8Text(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

// Goes through the platform's own file name form, wide characters on Windows and the encoded file
// name bytes elsewhere, so that a Japanese folder name comes out as the name on the disk.
fs::path ToPath(const QString& text) {
#ifdef Q_OS_WIN
  return fs::path(QDir::toNativeSeparators(text).toStdWString());
#else
  return fs::path(QFile::encodeName(text).toStdString());
#endif
}

// The way back from ToPath. Separators stay as the path has them, so on Windows the text can hold
// backslashes where Qt's own paths have "/"; HelpPath and OpenHelp convert them themselves.
QString ToText(const fs::path& path) {
#ifdef Q_OS_WIN
  return QString::fromStdWString(path.native());
#else
  return QFile::decodeName(QByteArray::fromStdString(path.native()));
#endif
}

// Where the characters of `text` stand when `label`, placed at `place`, shows it: a label centres
// its line, and a Japanese face's line is far taller than its characters.
QRect InkRect(const QLabel* label, const QRect& place, const QString& text) {
  const QFontMetrics metrics(label->font());
  // The offset is negative when the font's line is taller than the label. With top 10, height 20,
  // a line of 30 and an ascent of 24, the baseline is 10 + (20 - 30) / 2 + 24 = 29.
  const int baseline = place.top() + (place.height() - metrics.height()) / 2 + metrics.ascent();
  // The tight box is measured from the baseline, so its top is usually negative: with the baseline
  // at 29, a box from -14 with height 15 covers rows 15 to 29.
  return metrics.tightBoundingRect(text).translated(place.left(), baseline);
}

// A label designed lower than its substitute face's characters would have them cut at the top or
// bottom. The label first gives up rows that another control covers, then grows a row down and a
// row up in turn until `sample` (the texts it will show) stands whole inside it, into rows where
// no other control stands and where its characters meet no other label's.
void FitLabelHeight(QLabel* label, const QString& sample,
                    const std::vector<std::pair<QLabel*, QString>>& labels) {
  const QWidget* parent = label->parentWidget();
  // Labels are passed over here, because two label boxes may overlap as long as their characters
  // stay apart, which `allowed` tests. The frames around the spinner numbers are no labels and do
  // count.
  auto covered = [&](const QRect& rows) {
    // Rows beyond the parent's edge count as covered, which keeps a growing label inside the
    // window.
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
    // The characters are placed anew for each candidate, since a taller label also moves its
    // centred line. The other labels are taken where they stand at this moment, so the outcome
    // depends on the order in which the labels are fitted.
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
  // A label on rows 10 to 29 above a button that starts at row 27 ends at row 26. At least one row
  // is left even when the whole label is covered, so the rectangle cannot turn empty.
  while (place.height() > 1 && covered(row_at(place, place.bottom()))) {
    place.setBottom(place.bottom() - 1);
  }
  while (place.height() > 1 && covered(row_at(place, place.top()))) place.setTop(place.top() + 1);
  // Whether the characters stand whole between the label's top and bottom (their width is
  // FitTextToWidth's concern).
  auto whole = [&](const QRect& at) {
    const QRect ink = InkRect(label, at, sample);
    // QRect's bottom is the last row inside, not the one after it, hence <= on both sides.
    return ink.top() >= at.top() && ink.bottom() <= at.bottom();
  };
  // `grew` ends the loop when neither side may take another row; the label then stays at the
  // height it has reached, even if its characters are still cut.
  bool grew = true;
  while (!whole(place) && grew) {
    grew = false;
    // First on the side where the characters stick out.
    const QRect down = place.adjusted(0, 0, 0, 1);
    const QRect up = place.adjusted(0, -1, 0, 0);
    // When the characters stick out on both sides the top goes first. A row added above need not
    // move the line: with a font line of 30, going from height 20 to 21 changes the centring
    // offset from -5 to -4, which makes up for the top being one row higher.
    const bool cut_at_top = InkRect(label, place, sample).top() < place.top();
    for (const QRect& candidate : {cut_at_top ? up : down, cut_at_top ? down : up}) {
      if (allowed(candidate)) {
        place = candidate;
        grew = true;
        break;
      }
    }
  }
  // Set once, at the end. Until here the other labels' tests and `covered` work on the rectangle
  // alone, while labels fitted later see this result through geometry().
  label->setGeometry(place);
}

}  // namespace

// What the model asks of the window.
class TfrmMain::View : public MainWindowView {
 public:
  explicit View(TfrmMain& window) : window_(window) {}
  // The override cursor belongs to the whole application, so a view that goes away while busy has
  // to take it back, or the wait cursor would outlive the window.
  ~View() override { SetBusyCursor(false); }

  void Message(const std::string& text) override { window_.Dialogs().Message(&window_, Utf8Text(text)); }
  void Error(const std::string& text) override { window_.Dialogs().Error(&window_, Utf8Text(text)); }
  QuestionButton Question(const std::string& text, QuestionButton default_button) override {
    return window_.Dialogs().Question(&window_, Utf8Text(text), default_button);
  }
  // An empty result means that the dialog gave no first file; whatever MoreTrackLogs returned is
  // then dropped. Otherwise the first file leads the list and the others follow in the dialog's
  // order.
  std::vector<fs::path> OpenTrackLogs() override {
    std::vector<fs::path> chosen;
    const QString first = window_.Dialogs().OpenTrackLog(&window_);
    const QStringList more = window_.Dialogs().MoreTrackLogs();
    if (first.isEmpty()) return chosen;
    chosen.push_back(ToPath(first));
    for (const QString& file : more) chosen.push_back(ToPath(file));
    return chosen;
  }
  fs::path ChooseSaveName() override {
    const QString chosen = window_.Dialogs().ChooseSaveName(&window_);
    // The emptiness test comes first so that "nothing chosen" reaches the model as an empty path.
    // A real choice is made absolute and tidied: "/photos/../out" becomes "/out".
    return chosen.isEmpty() ? fs::path() : ToPath(QDir::cleanPath(QFileInfo(chosen).absoluteFilePath()));
  }
  void SetText(Control control, const std::string& text) override {
    QWidget* widget = window_.Widget(control);
    // Labels and buttons share no setText in Qt, so both casts are tried; at most one succeeds.
    // Check boxes count as buttons, and a control of another kind is left as it is.
    if (auto* label = qobject_cast<QLabel*>(widget)) label->setText(Utf8Text(text));
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) button->setText(Utf8Text(text));
  }
  void SetHint(Control control, const std::string& text) override {
    window_.Widget(control)->setToolTip(Utf8Text(text));
  }
  void SetEnabled(Control control, bool enabled) override { window_.Widget(control)->setEnabled(enabled); }
  void SetVisible(Control control, bool visible) override { window_.Widget(control)->setVisible(visible); }
  void SelectEntry(Control box, int index) override {
    // The cast is unchecked: `box` has to name one of the controls made by `combo`. The same holds
    // for the check box and spinner casts below.
    static_cast<QComboBox*>(window_.Widget(box))->setCurrentIndex(index);
  }
  bool IsChecked(Control check_box) override {
    return static_cast<QCheckBox*>(window_.Widget(check_box))->isChecked();
  }
  std::string TextOf(Control box) override {
    // The boxes are editable, so this can be text the user typed that matches no entry.
    return static_cast<QComboBox*>(window_.Widget(box))->currentText().toStdString();
  }
  int Position(Control spinner) override { return static_cast<UpDown*>(window_.Widget(spinner))->position(); }
  void SetPosition(Control spinner, int position) override {
    static_cast<UpDown*>(window_.Widget(spinner))->setPosition(position);
  }
  void SetProgress(int position) override { window_.pbGP->setValue(position); }
  // Measured in the window's font, and in the label's own where that is wider, so that what the
  // label shows is never cut off at its edge.
  bool Fits(Control label, const std::string& text) override {
    const QWidget* widget = window_.Widget(label);
    const QString shown = Utf8Text(text);
    return std::max(QFontMetrics(window_.font()).horizontalAdvance(shown),
                    QFontMetrics(widget->font()).horizontalAdvance(shown)) <= widget->width();
  }
  int RowWidth(const std::string& name) override {
    // The text's width in the list's own font plus a margin of 8 designed pixels, which is 6 at a
    // scale of 0.8.
    return QFontMetrics(window_.FLBox->font()).horizontalAdvance(Utf8Text(name)) + window_.Px(8);
  }
  int FileListWidth() override { return window_.FLBox->width(); }
  void ShowFiles(const std::vector<std::string>& names, int horizontal_extent) override {
    window_.FLBox->clear();
    // Every row gets the same size. The list is set to uniform item sizes and may measure one row
    // for all, so differing hints would not be respected; the shared width is what gives the list
    // its horizontal scroll range.
    const QSize item_size(horizontal_extent, window_.Px(18));
    for (const std::string& name : names) {
      auto* item = new QListWidgetItem(Utf8Text(name), window_.FLBox);
      item->setSizeHint(item_size);
    }
  }
  std::vector<size_t> SelectedRows() override {
    std::vector<size_t> rows;
    // Walking the list from the top gives ascending row numbers whatever the order in which the
    // user picked them. The numbers are positions in the names last given to ShowFiles.
    for (int row = 0; row < window_.FLBox->count(); ++row) {
      if (window_.FLBox->item(row)->isSelected()) rows.push_back(static_cast<size_t>(row));
    }
    return rows;
  }
  void ClearSelection() override { window_.FLBox->clearSelection(); }
  void ShowWorkingList(const std::vector<std::string>& names) override {
    window_.SelFl->clear();
    for (const std::string& name : names) window_.SelFl->addItem(Utf8Text(name));
  }
  void SetBusyCursor(bool busy) override {
    // Qt keeps override cursors on a stack, so each set needs exactly one restore. Skipping a
    // repeated state keeps them paired: busy, busy, not busy makes one push and one pop.
    if (busy == window_.busy_) return;
    window_.busy_ = busy;
    if (busy) {
      QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
      QApplication::restoreOverrideCursor();
    }
  }
  // Clicks and close requests that arrive during a run are delivered inside this call, so the
  // window's handlers can run while the model is still in the middle of its work.
  void ProcessPendingEvents() override { QCoreApplication::processEvents(); }
  void ShowVersionWindow() override {
    // The guarded pointer turns null if the dialog deletes itself on closing, and the delete below
    // then does nothing; if it does not, the delete destroys it.
    QPointer<TfrmVersion> version = new TfrmVersion(window_.scale_, &window_);  // destroyed when it closes
    version->exec();
    delete version.data();
  }
  void Close() override { window_.close(); }
  // Looks for the window by its title among the application's top-level windows and remembers it
  // for RestoreHelpWindow and RaiseHelpWindow, which do nothing unless a search has found one. Qt
  // counts a minimised window as visible, so it is found here too and told apart by its state.
  HelpWindowState FindHelpWindow() override {
    window_.found_help_window_ = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->isVisible() && top->windowTitle() == QString::fromUtf8(kHelpWindowTitle)) {
        window_.found_help_window_ = top;
        return top->isMinimized() ? HelpWindowState::kMinimised : HelpWindowState::kShown;
      }
    }
    return HelpWindowState::kNone;
  }
  void RestoreHelpWindow() override {
    QWidget* help = window_.found_help_window_;
    if (!help) return;
    help->setWindowState(help->windowState() & ~Qt::WindowMinimized);
    help->showNormal();
  }
  void RaiseHelpWindow() override {
    QWidget* help = window_.found_help_window_;
    if (!help) return;
    help->raise();
    help->activateWindow();
  }
  void OpenHelp(const fs::path& page) override {
    // Kept in a guarded pointer, so closeEvent can close the window this opened without knowing
    // whether it still exists.
    window_.help_window_ = new HelpWindow(QDir::toNativeSeparators(ToText(page)), &window_);
    window_.help_window_->show();
  }
  void OpenPage(const fs::path& page) override {
    const QUrl url = QUrl::fromLocalFile(ToText(page));
    if (window_.options_.open_url) {
      window_.options_.open_url(url);
    } else {
      QDesktopServices::openUrl(url);
    }
  }

 private:
  TfrmMain& window_;
};

TfrmMain::TfrmMain(WindowOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
  InitWindowResources();
  // Made just when the caller gave no dialogs. Dialogs() relies on this: one of the two pointers
  // is set from here on.
  if (!options_.dialogs) own_dialogs_ = std::make_unique<WindowDialogs>();
  double dpi = options_.dots_per_inch;
  // Zero or less asks for the primary screen's resolution, and 96 stands in when there is no
  // screen.
  if (dpi <= 0) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    dpi = screen ? screen->logicalDotsPerInch() : 96.0;
  }
  // A 96 dpi screen gives 96 / 120 = 0.8. This must be known before BuildControls, where every
  // place and font height is scaled by it.
  scale_ = dpi / kDesignedDotsPerInch;
  view_ = std::make_unique<View>(*this);
  MainWindowOptions model_options;
  model_options.standard_bias = options_.standard_bias;
  model_options.writer = options_.writer;
  model_options.program_folder = ToPath(QCoreApplication::applicationDirPath());
  // The widgets do not exist yet and widgets_ still holds null pointers, so the model must not use
  // the view before FormCreate. It is made this early because the signals joined in BuildControls
  // lead to it.
  model_ = std::make_unique<MainWindowModel>(*view_, std::move(model_options));
  BuildControls();
  FormCreate();
}

TfrmMain::~TfrmMain() {
  // The model goes first, as it refers to the view. The view follows while the window's busy_
  // flag, which its destructor reads, is still there.
  model_.reset();
  view_.reset();
}

int TfrmMain::Px(int designed) const { return static_cast<int>(std::lround(designed * scale_)); }

void TfrmMain::Place(QWidget* widget, const DesignedRect& place) const {
  // Position and size are rounded separately, so a right edge can miss its scaled place by a
  // pixel: left 3 and width 3 at 0.8 give 2 + 2 = 4, while 6 scaled as a whole gives 5.
  widget->setGeometry(Px(place.left), Px(place.top), Px(place.width), Px(place.height));
}

void TfrmMain::Place(QWidget* widget, Control control) const { Place(widget, Design(control).place); }

WindowDialogs& TfrmMain::Dialogs() const {
  return options_.dialogs ? *options_.dialogs : *own_dialogs_;
}

QString TfrmMain::HelpPath() const { return QDir::toNativeSeparators(ToText(model_->HelpPath())); }
QString TfrmMain::LastReportFile() const { return ToText(model_->LastReportFile()); }
QString TfrmMain::ListFolder() const { return ToText(model_->ListFolder()); }

// Later steps rest on earlier ones: the labels are fitted once every control stands in its place,
// and the spinners are trimmed once their panels do. The handlers of the designed controls are
// joined last, so filling the boxes and setting up the tree does not call them.
void TfrmMain::BuildControls() {
  setObjectName(QStringLiteral("frmMain"));
  // A single border with a system menu and a minimise box, no maximise box, not resizable.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setWindowTitle(QString::fromUtf8(kMainWindowCaption));
  setWindowIcon(QIcon(QStringLiteral(":/viva/program_picture.png")));
  setFont(WindowFont(kMainWindowFace, kMainWindowFontHeight, scale_));
  // Has to precede the fitting of the labels, which takes the window's height as the limit for
  // their growth.
  setFixedSize(Px(kMainWindowPlace.width), Px(kMainWindowPlace.height));
  move(Px(kMainWindowPlace.left), Px(kMainWindowPlace.top));

  // Every control as the design table has it: name, place, text, hint, font.
  auto designed = [this](QWidget* widget, Control control) {
    const ControlDesign& design = Design(control);
    widget->setObjectName(QString::fromLatin1(design.name));
    widget->setFont(WindowFont(design.face, design.font_height, scale_));
    if (*design.hint) widget->setToolTip(QString::fromUtf8(design.hint));
    // A number label's place is relative to its panel, so number_panel sets it instead.
    if (design.kind != ControlKind::kNumberLabel) Place(widget, control);
    // This entry is how the view reaches the widget. A control that the model names must have
    // passed through here, or Widget returns null.
    widgets_[static_cast<size_t>(control)] = widget;
    return widget;
  };
  auto label = [&](Control control) {
    return static_cast<QLabel*>(designed(new QLabel(QString::fromUtf8(Design(control).text), this), control));
  };
  auto button = [&](Control control) {
    auto* created = new QPushButton(QString::fromUtf8(Design(control).text), this);
    created->setAutoDefault(false);
    return static_cast<QPushButton*>(designed(created, control));
  };
  auto spinner = [&](Control control) {
    const SpinnerRange range = RangeOf(control);
    return static_cast<UpDown*>(designed(new UpDown(range.minimum, range.maximum, this), control));
  };
  // A framed number label showing an up-down spinner's position.
  auto number_panel = [&](Control panel_control, Control label_control, QLabel** shown) {
    auto* panel = static_cast<QFrame*>(designed(new QFrame(this), panel_control));
    panel->setFrameStyle(QFrame::Box | QFrame::Plain);
    panel->setLineWidth(1);
    // A child of the panel, not of the window, so FitLabelHeight does not meet it among the
    // window's direct children.
    auto* number = new QLabel(QString::fromUtf8(Design(label_control).text), panel);
    designed(number, label_control);
    number->setAutoFillBackground(true);
    number->setBackgroundRole(QPalette::Window);
    // Shifted by the frame line's one pixel and cut to end before the opposite line. In a panel 50
    // wide with a left of 2, the label starts at 3 and may be 50 - 2 - 2 = 46 wide, filling
    // columns 3 to 48 and leaving column 49 to the frame.
    const DesignedRect inside = Design(label_control).place;
    number->setGeometry(1 + Px(inside.left), 1 + Px(inside.top),
                        std::min(Px(inside.width), panel->width() - 2 - Px(inside.left)), Px(inside.height));
    *shown = number;
    return panel;
  };
  auto combo = [&](Control control) {
    auto* box = new QComboBox(this);
    box->setEditable(true);
    // Text typed into the box is not added to its entries, so the index given to SelectEntry keeps
    // its meaning.
    box->setInsertPolicy(QComboBox::NoInsert);
    return static_cast<QComboBox*>(designed(box, control));
  };

  Label13 = label(Control::Label13);
  FLBox = static_cast<QListWidget*>(designed(new QListWidget(this), Control::FLBox));
  FLBox->setSelectionMode(QAbstractItemView::ExtendedSelection);
  FLBox->setUniformItemSizes(true);
  FLBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);

  tvFold = static_cast<QTreeView*>(designed(new QTreeView(this), Control::tvFold));
  folders_ = new QFileSystemModel(this);
  // Folders made or removed elsewhere do not show up by themselves once the model has read their
  // parent.
  folders_->setOption(QFileSystemModel::DontWatchForChanges);
  folders_->setFilter(QDir::AllDirs | QDir::Drives | QDir::NoDotAndDotDot);
  // An empty root path starts the model at the top of the file system, above the drives on
  // Windows. Folders are read in the background from here on.
  folders_->setRootPath(QString());
  tvFold->setModel(folders_);
  // Column 0 is the name; the columns for size, type and date are hidden.
  for (int column = 1; column < folders_->columnCount(); ++column) tvFold->hideColumn(column);
  tvFold->setHeaderHidden(true);
  tvFold->setRootIsDecorated(false);
  tvFold->setIndentation(Px(20));
  tvFold->setSelectionMode(QAbstractItemView::SingleSelection);
  tvFold->setContextMenuPolicy(Qt::CustomContextMenu);

  Label6 = label(Control::Label6);
  lbSelNo = label(Control::lbSelNo);
  Label8 = label(Control::Label8);
  Label12 = label(Control::Label12);
  Label7 = label(Control::Label7);

  cbTZone = combo(Control::cbTZone);
  for (const std::string& entry : ZoneEntries()) cbTZone->addItem(QString::fromStdString(entry));
  cbPsMs = combo(Control::cbPsMs);
  for (const char* sign : kSignEntries) cbPsMs->addItem(QString::fromUtf8(sign));
  cbPsMs->lineEdit()->setAlignment(Qt::AlignRight);
  cbPsMs->setCurrentIndex(0);

  udHur = spinner(Control::udHur);
  Panel3 = number_panel(Control::Panel3, Control::Label4, &Label4);
  Label9 = label(Control::Label9);
  udMin = spinner(Control::udMin);
  Panel2 = number_panel(Control::Panel2, Control::Label3, &Label3);
  Label10 = label(Control::Label10);
  udSec = spinner(Control::udSec);
  Panel1 = number_panel(Control::Panel1, Control::Label2, &Label2);
  Label11 = label(Control::Label11);

  cbFTS = static_cast<QCheckBox*>(
      designed(new QCheckBox(QString::fromUtf8(Design(Control::cbFTS).text), this), Control::cbFTS));
  cbGUp = static_cast<QCheckBox*>(
      designed(new QCheckBox(QString::fromUtf8(Design(Control::cbGUp).text), this), Control::cbGUp));

  pbGP = static_cast<QProgressBar*>(designed(new QProgressBar(this), Control::pbGP));
  // SetProgress therefore works in percent; QProgressBar ignores a value outside this range.
  pbGP->setRange(0, 100);
  pbGP->setTextVisible(false);
  pbGP->hide();

  btSlTrl = button(Control::btSlTrl);
  Label1 = label(Control::Label1);
  btTrgF = button(Control::btTrgF);
  Label5 = label(Control::Label5);
  btProc = button(Control::btProc);
  btVer = button(Control::btVer);
  btHelp = button(Control::btHelp);
  btHelp->setIcon(QIcon(QStringLiteral(":/viva/help_button.png")));
  btHelp->setIconSize(QSize(Px(24), Px(20)));
  btExit = button(Control::btExit);

  SelFl = static_cast<QListWidget*>(designed(new QListWidget(this), Control::SelFl));
  SelFl->hide();

  btReport = button(Control::btReport);
  // Replaces the place that `designed` has just given it.
  Place(btReport, ExtraActionPlace(0));
  btReport->hide();

  // Not in the design table, so it has no entry in widgets_ and the model cannot reach it through
  // the view.
  btMap = new QPushButton(QStringLiteral("地図で確認"), this);
  btMap->setObjectName(QStringLiteral("btMap"));
  btMap->setFont(WindowFont(FontFace::kGothic, 17, scale_));
  btMap->setAutoDefault(false);
  Place(btMap, ExtraActionPlace(1));
  // Out of the designed tab order, which the keyboard keeps walking as it always did.
  btMap->setFocusPolicy(Qt::ClickFocus);
  connect(btMap, &QPushButton::clicked, this, [this] { btMapClick(); });

  acPlaces = new QAction(QString::fromUtf8(kPlaceNamesAction), this);
  acPlaces->setObjectName(QStringLiteral("acPlaces"));
  acPlaces->setCheckable(true);
  addAction(acPlaces);
  // Shows the window's own actions in the order they were added. The tree has a policy of its own
  // and opens pmFold instead.
  setContextMenuPolicy(Qt::ActionsContextMenu);
  // `toggled` also fires when code changes the check mark, so the model follows in either case.
  connect(acPlaces, &QAction::toggled, this, [this](bool checked) { model_->SetPlaceNames(checked); });
  acCameraClocks = new QAction(QString::fromUtf8(kCameraClocksAction), this);
  acCameraClocks->setObjectName(QStringLiteral("acCameraClocks"));
  acCameraClocks->setCheckable(true);
  addAction(acCameraClocks);
  connect(acCameraClocks, &QAction::toggled, this,
          [this](bool checked) { model_->SetCameraClocks(checked); });
  for (QWidget* control : std::initializer_list<QWidget*>{
           Label13, Label6, Label8, Label12, Label7, Label9, Label10, Label11, cbFTS, cbGUp, btSlTrl,
           btTrgF, btProc, btVer, btExit, btMap}) {
    // Comes before the heights are fitted, because FitLabelHeight measures with whatever font the
    // label has by then.
    FitTextToWidth(control);
  }
  // The texts each label shows; a path may hold any letter, a count any digit.
  const QString any_path = QStringLiteral("/\\gjpqyAZ写");
  // The samples stand for texts that change later: the count and the two paths are not known yet.
  // Just their vertical reach matters here, so a few letters with high and low strokes are enough.
  const std::vector<std::pair<QLabel*, QString>> labels = {
      {Label13, Label13->text()}, {Label6, Label6->text()}, {lbSelNo, QStringLiteral("0000")},
      {Label8, Label8->text()},   {Label12, Label12->text()}, {Label7, Label7->text()},
      {Label9, Label9->text()},   {Label10, Label10->text()}, {Label11, Label11->text()},
      {Label1, Label1->text() + any_path}, {Label5, Label5->text() + any_path}};
  // Labels earlier in the list already have their final height when a later one is tested against
  // them; later ones still have their designed place.
  for (const auto& [fixed, sample] : labels) FitLabelHeight(fixed, sample, labels);

  // Each spinner ends where its number panel begins (designed a pixel or two into it).
  for (auto [spinner, panel] : {std::pair<QWidget*, QWidget*>{udHur, Panel3}, {udMin, Panel2},
                                {udSec, Panel1}}) {
    const QRect place = spinner->geometry();
    // A spinner at x 100 with width 22 and a panel at 120 becomes 20 wide. One that already ends
    // before its panel keeps its width.
    spinner->setGeometry(place.left(), place.top(), std::min(place.width(), panel->x() - place.x()),
                         place.height());
  }

  // The designed tab order; controls that take no focus are passed over.
  QWidget* previous = nullptr;
  for (const Control in_order : TabOrder()) {
    QWidget* control = Widget(in_order);
    if (control->focusPolicy() == Qt::NoFocus) continue;  // chaining these would upset the order
    if (previous) QWidget::setTabOrder(previous, control);
    previous = control;
  }

  // The selection model comes into being with setModel, so this has to follow it; a later setModel
  // would leave the signal joined to the old one.
  connect(tvFold->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this] { tvFoldChange(); });
  pmFold = new QMenu(this);
  pmFold->setObjectName(QStringLiteral("pmFold"));
  miUndo = pmFold->addAction(QString::fromUtf8(kUndoAction));
  miUndo->setObjectName(QStringLiteral("miUndo"));
  connect(miUndo, &QAction::triggered, this, [this] { miUndoClick(); });
  connect(tvFold, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    const QModelIndex node = tvFold->indexAt(at);
    // A right click below the last folder opens no menu.
    if (!node.isValid()) return;
    tvFold->setCurrentIndex(node);  // a right click selects
    // Asked after the folder was selected: currentChanged has by then taken the clicked folder to
    // the model through tvFoldChange, so the answer concerns that folder and not the one shown
    // before.
    miUndo->setEnabled(model_->UndoMayRun());
    pmFold->popup(tvFold->viewport()->mapToGlobal(at));
  });
  // The tree reads and sorts folders in the background, which moves rows about: until the user
  // takes the tree in hand, the chosen folder is brought back into view after each change.
  connect(folders_, &QFileSystemModel::directoryLoaded, this, [this] { KeepChosenFolderInView(); });
  connect(folders_, &QAbstractItemModel::layoutChanged, this, [this] { KeepChosenFolderInView(); });
  connect(folders_, &QAbstractItemModel::rowsInserted, this, [this] { KeepChosenFolderInView(); });
  // Both need the filter, since mouse presses and the wheel go to the viewport, while keys go to
  // the tree itself.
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
}

void TfrmMain::FormCreate() {
  // The model sets itself up before the first folder is selected, because the selection goes
  // straight to it through tvFoldChange.
  model_->FormCreate();
  SelectFolder(options_.start_folder.isEmpty() ? QDir::currentPath() : options_.start_folder);
  btProc->setFocus();
}

void TfrmMain::SelectFolder(const QString& folder) {
  // Relative folders are resolved against the current one, and the path is tidied so that it
  // matches the form the file system model uses. A folder that the model does not find leaves the
  // selection as it was.
  const QModelIndex node = folders_->index(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()));
  if (!node.isValid()) return;
  for (QModelIndex above = node.parent(); above.isValid(); above = above.parent()) {
    tvFold->expand(above);
  }
  // Qt sends no currentChanged when the index stays the same, so the handler has to be called
  // directly.
  if (tvFold->currentIndex() == node) {
    tvFoldChange();  // the same node again: show the folder afresh
  } else {
    tvFold->setCurrentIndex(node);
  }
  tvFold->scrollTo(node);
  // The rows around the folder may still be loading, so this one scroll need not last;
  // KeepChosenFolderInView repeats it as they arrive.
  follow_chosen_folder_ = true;
}

void TfrmMain::KeepChosenFolderInView() {
  // Loading sends many signals in a burst. The first one books a scroll and the rest return here,
  // so three signals before the event loop turns give one scroll.
  if (!follow_chosen_folder_ || scroll_pending_) return;
  scroll_pending_ = true;
  // After the tree has laid out what changed.
  QTimer::singleShot(0, this, [this] {
    scroll_pending_ = false;
    // Asked again, as the user may have clicked in the tree between the booking and now.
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
      // Stays off until SelectFolder is called again. The event itself is only watched: the base
      // class's answer lets it go on to the tree.
      follow_chosen_folder_ = false;  // the user has the tree in hand now
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void TfrmMain::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A window is shown again after being minimised, too; the focus must then stay where the user
  // left it.
  if (!shown_before_) {
    shown_before_ = true;
    btProc->setFocus();
    KeepChosenFolderInView();
  }
}

void TfrmMain::tvFoldChange() {
  // Without a current folder the text is empty, and the model gets an empty path rather than a
  // converted one.
  const QString folder = folders_->filePath(tvFold->currentIndex());
  model_->tvFoldChange(folder.isEmpty() ? fs::path() : ToPath(folder));
}

void TfrmMain::FLBoxClick() { model_->FLBoxClick(); }
void TfrmMain::udHurClick() { model_->udHurClick(); }
void TfrmMain::udMinClick() { model_->udMinClick(); }
void TfrmMain::udSecClick() { model_->udSecClick(); }
void TfrmMain::btSlTrlClick() { model_->btSlTrlClick(); }
void TfrmMain::btTrgFClick() { model_->btTrgFClick(); }

void TfrmMain::btProcClick() {
  // A second click or the map window can get here while a run handles events. Going on would take
  // the window for the holder of the focus and disturb the outer call's record of it.
  if (model_->RunActive()) return;
  // A control that is locked loses the focus, and Qt would hand it on to the next control that
  // takes keys (an option box, or EXIT), where a key pressed during the run, or meant for the run
  // button after it, would change an option or close the window. The window itself holds the focus
  // during the run, so that such a key does nothing, and gives it back when the run ends.
  const QPointer<QWidget> focus_before = focusWidget();
  setFocus(Qt::OtherFocusReason);
  model_->btProcClick();
  // Unless the user has moved the focus meanwhile.
  if (focus_before && focusWidget() == this) focus_before->setFocus(Qt::OtherFocusReason);
}

void TfrmMain::btHelpClick() { model_->btHelpClick(); }
void TfrmMain::btVerClick() { model_->btVerClick(); }
void TfrmMain::btExitClick() { model_->btExitClick(); }
void TfrmMain::btReportClick() { model_->btReportClick(); }

void TfrmMain::miUndoClick() { model_->miUndoClick(); }

void TfrmMain::btMapClick() {
  if (!model_->MapMayOpen()) return;
  // Settings, folder and the overwrite option are gathered at the moment of the click, from the
  // model and the check box.
  MapWindowRequest request;
  request.session = model_->session();
  request.settings = model_->SettingsNow();
  request.folder = model_->ListFolder();
  request.overwrite_gps = cbGUp->isChecked();
  request.tiles = options_.map_tiles;
  request.tile_cache_folder = options_.tile_cache_folder;
  request.accept_deviation = [this](int64_t seconds) { model_->SetDeviationSeconds(seconds); };
  request.write = [this](const RunSettings& settings) {
    // Just the positions are taken from the map's settings; everything else in the run comes from
    // the main window's own controls. They must be set before btProcClick, which starts the run at
    // once.
    model_->SetGivenPositions(settings.given_positions);
    btProcClick();
  };
  // Over the main window, which waits: the photos it shows are the map's selection.
  map_window_ = new MapWindow(std::move(request), this);
  // map_window_ is guarded, so OpenMapWindow returns null once the closed window has been
  // destroyed.
  map_window_->setAttribute(Qt::WA_DeleteOnClose);
  map_window_->setWindowModality(Qt::WindowModal);
  map_window_->show();
}

MapWindow* TfrmMain::OpenMapWindow() const { return map_window_; }

void TfrmMain::BringToFront() {
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  showNormal();
  raise();
  activateWindow();
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  // Asked before anything is closed, so a refused request leaves the help window open as well.
  if (!model_->CloseRequested()) {
    // A run sits below us on the stack: it ends at its next pause, then closes the window.
    event->ignore();
    return;
  }
  // Null when no help was opened or its window has already been destroyed.
  if (help_window_) help_window_->close();
  QWidget::closeEvent(event);
}

}  // namespace viva
