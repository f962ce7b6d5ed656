// The main window as the user meets it: its controls, the time zone it starts with, the spinners,
// the file list and its selection count, the version and help windows, and the exit.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include "support/environment.h"
#include "window/help_window.h"
#include "window/up_down.h"
#include "window/version_window.h"
#include "window_fixture.h"

namespace viva::testing {
namespace {

namespace fs = std::filesystem;

// The text a control shows, whatever its kind.
QString ShownText(const QWidget* control) {
  // Each cast gives null for a control of another class, so the first one that fits decides. A
  // list, tree, frame, progress bar or spinner fits none and yields a null QString, which compares
  // equal to the empty text in the table of expected values.
  if (auto* label = qobject_cast<const QLabel*>(control)) return label->text();
  if (auto* button = qobject_cast<const QAbstractButton*>(control)) return button->text();
  if (auto* box = qobject_cast<const QComboBox*>(control)) return box->currentText();
  return QString();
}

TEST(MainWindow, ControlsAreFoundByNameWithTheirTextsAndPlaces) {
  ScratchDir scratch;
  ScriptedDialogs dialogs;
  auto window = MakeWindow(dialogs, scratch.path());
  EXPECT_EQ(window->windowTitle(), QStringLiteral("GPSタグ結合"));
  EXPECT_EQ(window->size(), QSize(515, 462));
  EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "the window has a fixed size";
  EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);

  struct Row {
    const char* name;
    const char* kind;
    QString text;
    QRect place;  // as designed at 120 dots per inch; empty: not checked
  };
  const Row rows[] = {
      {"Label13", "QLabel", "結合元画像ファイルの指定", {158, 1, 192, 17}},
      {"FLBox", "QListWidget", "", {19, 21, 226, 222}},
      {"tvFold", "QTreeView", "", {255, 22, 240, 222}},
      {"Label6", "QLabel", "選択中のファイルの個数：", {5, 246, 184, 17}},
      {"lbSelNo", "QLabel", "", {}},
      {"Label8", "QLabel", "タイムゾーン", {157, 265, 77, 15}},
      {"Label12", "QLabel", "カメラ時計の進(+)遅(-)", {290, 258, 161, 17}},
      {"Label7", "QLabel", "撮影時間の設定：", {22, 279, 128, 17}},
      {"cbTZone", "QComboBox", "+9:00", {155, 279, 83, 29}},
      {"cbPsMs", "QComboBox", "＋", {254, 277, 45, 25}},
      {"udHur", "viva::UpDown", "", {300, 278, 15, 24}},
      {"Panel3", "QFrame", "", {314, 279, 25, 22}},
      {"Label4", "QLabel", "0", {}},
      {"Label9", "QLabel", "時間", {341, 281, 34, 17}},
      {"udMin", "viva::UpDown", "", {377, 278, 15, 24}},
      {"Panel2", "QFrame", "", {391, 279, 26, 22}},
      {"Label3", "QLabel", "0", {}},
      {"Label10", "QLabel", "分", {419, 281, 17, 17}},
      {"udSec", "viva::UpDown", "", {440, 278, 15, 24}},
      {"Panel1", "QFrame", "", {453, 279, 25, 22}},
      {"Label2", "QLabel", "0", {}},
      {"Label11", "QLabel", "秒", {479, 281, 17, 17}},
      {"cbFTS", "QCheckBox", "ファイルのタイムスタンプを元のままにする", {11, 312, 326, 19}},
      {"cbGUp", "QCheckBox", "既存のＧＰＳ情報に上書更新する", {11, 334, 263, 19}},
      {"pbGP", "QProgressBar", "", {279, 335, 226, 17}},
      {"btSlTrl", "QPushButton", "ソース選択", {5, 360, 97, 25}},
      {"Label1", "QLabel", "ソースファイル", {105, 365, 400, 16}},
      {"btTrgF", "QPushButton", "保存フォルダ", {5, 388, 97, 25}},
      {"Label5", "QLabel", "保存先", {104, 393, 401, 16}},
      {"btProc", "QPushButton", "実行", {197, 415, 73, 37}},
      {"btVer", "QPushButton", "Ver", {303, 422, 36, 25}},
      {"btHelp", "QPushButton", "", {371, 422, 34, 25}},
      {"btExit", "QPushButton", "EXIT", {432, 418, 51, 30}},
      {"SelFl", "QListWidget", "", {16, 424, 33, 18}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto* control = window->findChild<QWidget*>(QString::fromLatin1(row.name));
    ASSERT_NE(control, nullptr);
    // inherits() compares by name through the meta-object, so a derived class passes too, and a
    // class in a namespace needs its qualified name, as in viva::UpDown.
    EXPECT_TRUE(control->inherits(row.kind)) << control->metaObject()->className();
    EXPECT_EQ(ShownText(control), row.text);
    if (row.place.isEmpty()) continue;
    const QRect place = control->geometry();
    if (control->inherits("QLabel")) {
      // A label keeps its designed left and width; its height follows the face's characters.
      EXPECT_EQ(place.left(), row.place.left());
      EXPECT_EQ(place.width(), row.place.width());
      // Only the designed centre has to lie inside. Label13 is designed 17 pixels high from top 1;
      // with another face it may grow or shrink, but it must still cover the point at height 9.
      EXPECT_TRUE(place.contains(row.place.center())) << place.top() << "+" << place.height();
    } else if (control->inherits("viva::UpDown")) {
      // A spinner ends where its number panel begins.
      EXPECT_EQ(place.topLeft(), row.place.topLeft());
      EXPECT_EQ(place.height(), row.place.height());
      // The design lets a spinner overlap its panel. udHur covers 300 to 314 and Panel3 starts at
      // 314, so 14 of its 15 pixels are left; udSec covers 440 to 454 and Panel1 starts at 453, so
      // 13 are left. Hence up to 2 pixels may be missing.
      EXPECT_GE(place.width(), row.place.width() - 2);
      EXPECT_LE(place.width(), row.place.width());
    } else {
      EXPECT_EQ(place, row.place);
    }
  }
  // The working list and the progress bar are not to be seen at start; the help button shows a
  // picture instead of a text.
  EXPECT_TRUE(window->SelFl->isHidden());
  EXPECT_TRUE(window->pbGP->isHidden());
  EXPECT_FALSE(window->btHelp->icon().isNull());
  // The time zone list holds the 35 entries from "+13:00" to "-12:00".
  ASSERT_EQ(window->cbTZone->count(), 35);
  EXPECT_EQ(window->cbTZone->itemText(0), QStringLiteral("+13:00"));
  EXPECT_EQ(window->cbTZone->itemText(20), QStringLiteral(" 0"));
  EXPECT_EQ(window->cbTZone->itemText(34), QStringLiteral("-12:00"));
  ASSERT_EQ(window->cbPsMs->count(), 2);
  EXPECT_EQ(window->cbPsMs->itemText(1), QStringLiteral("－"));
  EXPECT_FALSE(window->cbFTS->isChecked());
  EXPECT_FALSE(window->cbGUp->isChecked());
}

// Places and sizes are multiplied by 96/120 and rounded to the nearest pixel: the window height
// 462 gives 369.6 and so 370, the run button's left edge 197 gives 157.6 and so 158, its width 73
// gives 58.4 and so 58. Font sizes go the same way, from 17 to 13.6 to 14.
TEST(MainWindow, ScalesTheDesignToTheScreenResolution) {
  ScratchDir scratch;
  ScriptedDialogs dialogs;
  WindowOptions options;
  options.dialogs = &dialogs;
  options.standard_bias = [] { return -540; };
  options.dots_per_inch = 96;  // designed at 120: everything at four fifths
  options.start_folder = Text(scratch.path());
  // The options carry only a pointer to the dialogs, so these are declared before the window and
  // destroyed after it.
  TfrmMain window(std::move(options));
  EXPECT_EQ(window.size(), QSize(412, 370));
  EXPECT_EQ(window.btProc->geometry(), QRect(158, 332, 58, 30));
  EXPECT_EQ(window.FLBox->geometry(), QRect(15, 17, 181, 178));
  EXPECT_EQ(window.btProc->font().pixelSize(), 14);  // 17 designed
  EXPECT_EQ(window.font().pixelSize(), 10);           // 13 designed
}

// Walks through all descendants instead of looking up the five names, so a hint on another named
// control fails as well. The count at the end catches the reverse case, a listed control that has
// lost its hint.
TEST(MainWindow, HintsOnlyOnTheFiveControlsThatHaveThem) {
  ScratchDir scratch;
  ScriptedDialogs dialogs;
  auto window = MakeWindow(dialogs, scratch.path());
  const std::map<QString, QString> hints = {
      {"Label8", "撮影カメラの内蔵時計の世界標準時刻との差"},
      {"Label12", "地域標準時刻との進み(＋)と遅れ(－)"},
      {"btSlTrl", "ｔｒｌファイルを指定します"},
      {"btTrgF", "結合元画像ファイルと同じ\r\nフォルダを指定すると元画像\r\nに上書き保存されます"},
      {"btHelp", "ヘルプの表示"},
  };
  int with_hint = 0;
  for (QWidget* control : window->findChildren<QWidget*>()) {
    if (control->objectName().isEmpty() || control->toolTip().isEmpty()) continue;
    SCOPED_TRACE(control->objectName().toStdString());
    ++with_hint;
    ASSERT_TRUE(hints.count(control->objectName()));
    EXPECT_EQ(control->toolTip(), hints.at(control->objectName()));
  }
  EXPECT_EQ(with_hint, 5);
}

// Sends Tab to the widget that has the focus and notes the named control it leads to, 15 times.
// The expected list ends with btProc, where the focus began, so the test also shows that the chain
// closes.
TEST(MainWindow, FocusStartsOnTheRunButtonAndFollowsTheDesignedTabOrder) {
  ScratchDir scratch;
  ScriptedDialogs dialogs;
  auto window = MakeWindow(dialogs, scratch.path());
  ShowAndWait(*window);
  window->activateWindow();
  // focusWidget() is null while no window of the application is active, so the test has to wait
  // for the activation before it reads the focus or sends keys.
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  EXPECT_EQ(QApplication::focusWidget(), window->btProc);

  // The named control that holds the focus (an editable box passes it to its edit field).
  auto focused = [] {
    for (QWidget* at = QApplication::focusWidget(); at; at = at->parentWidget()) {
      // The edit field inside an editable box is not the control that the tab order names, so the
      // walk goes up to the first parent with a name of its own. Names starting with qt_ belong to
      // parts that Qt creates itself.
      if (!at->objectName().isEmpty() && !at->objectName().startsWith(QLatin1String("qt_"))) {
        return at->objectName();
      }
    }
    return QString();
  };
  const QStringList expected = {"btSlTrl", "tvFold", "FLBox", "cbTZone", "udHur",
                                "udMin",   "udSec",  "cbPsMs", "btTrgF", "cbFTS",
                                "cbGUp",   "btExit", "btVer", "btHelp", "btProc"};
  QStringList visited;
  for (int i = 0; i < expected.size(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    visited << focused();
  }
  EXPECT_EQ(visited, expected);
}

// The bias is in minutes and is what must be added to local time to get UTC, so zones east of
// Greenwich are negative: -540 stands for +9:00 and 300 for -5:00.
TEST(MainWindow, TimeZoneIsPreselectedFromTheStandardBias) {
  ScratchDir scratch;
  struct Row {
    int bias;
    QString entry;  // empty: no entry selected
  };
  // Values beside the steps pin down the rounding: -374 (6 h 14 min) still gives +6:00 while -375
  // (6 h 15 min) gives +6:30, and 59 stays at zero while 60 gives -1:00. At the ends, -794 and 764
  // still find the outermost entries; one minute further, nothing is selected.
  const Row rows[] = {
      {-540, "+9:00"}, {0, " 0"},         {-59, " 0"},       {59, " 0"},
      {60, "-1:00"},   {300, "-5:00"},    {-345, "+5:45"},   {-375, "+6:30"},
      {-374, "+6:00"}, {-630, "+10:30"},  {-780, "+13:00"},  {720, "-12:00"},
      {-794, "+13:00"}, {764, "-12:00"},  {-795, ""},        {765, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bias);
    ScriptedDialogs dialogs;
    auto window = MakeWindow(dialogs, scratch.path(), row.bias);
    if (row.entry.isEmpty()) {
      EXPECT_EQ(window->cbTZone->currentIndex(), -1);
      EXPECT_EQ(window->cbTZone->currentText(), QString());
    } else {
      EXPECT_EQ(window->cbTZone->currentText(), row.entry);
      // The text of an editable box need not come from its list, so the entry at the selected
      // index is compared as well.
      EXPECT_EQ(window->cbTZone->itemText(window->cbTZone->currentIndex()), row.entry);
    }
  }
}

TEST(MainWindow, SpinnersStopAtTheirLimitsAndShowTheirPositions) {
  ScratchDir scratch;
  ScriptedDialogs dialogs;
  auto window = MakeWindow(dialogs, scratch.path());
  ShowAndWait(*window);
  struct Row {
    const char* name;
    UpDown* spinner;
    QLabel* shown;
    int maximum;
  };
  const Row rows[] = {{"hours", window->udHur, window->Label4, 24},
                      {"minutes", window->udMin, window->Label3, 59},
                      {"seconds", window->udSec, window->Label2, 59}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QTest::mouseClick(row.spinner->upButton(), Qt::LeftButton);
    EXPECT_EQ(row.spinner->position(), 1);
    EXPECT_EQ(row.shown->text(), QStringLiteral("1"));
    // The first click already counted 1, so the hours spinner gets 30 clicks in all against its
    // limit of 24. The surplus clicks must change nothing.
    for (int i = 0; i < row.maximum + 5; ++i) QTest::mouseClick(row.spinner->upButton(), Qt::LeftButton);
    EXPECT_EQ(row.spinner->position(), row.maximum);
    EXPECT_EQ(row.shown->text(), QString::number(row.maximum)) << "no wrap past the maximum";
    // The key goes to the spinner itself, not to one of its buttons. One step down must show at
    // once, so the surplus clicks cannot have been stored up.
    QTest::keyClick(row.spinner, Qt::Key_Down);
    EXPECT_EQ(row.shown->text(), QString::number(row.maximum - 1));
    for (int i = 0; i < row.maximum + 5; ++i) QTest::mouseClick(row.spinner->downButton(), Qt::LeftButton);
    EXPECT_EQ(row.spinner->position(), 0);
    EXPECT_EQ(row.shown->text(), QStringLiteral("0")) << "no wrap below 0";
  }
}

TEST(MainWindow, FileListShowsJpegFilesInAnyCaseAndCountsTheSelection) {
  ScratchDir scratch;
  for (const char* name : {"b.JPG", "a.jpg", "c.jpeg", "D.JPEG", "e.png", "f.txt", "g.jpg.bak"}) {
    WriteFileBytes(scratch / name, {0xFF, 0xD8});
  }
  fs::create_directory(scratch / "folder.jpg");
  ScriptedDialogs dialogs;
  auto window = MakeWindow(dialogs, scratch.path());
  ShowAndWait(*window);
  EXPECT_EQ(ListedNames(window->FLBox), QStringList({"a.jpg", "b.JPG", "c.jpeg", "D.JPEG"}));
  EXPECT_EQ(window->lbSelNo->text(), QString());

  ClickRow(window->FLBox, "a.jpg");
  EXPECT_EQ(window->lbSelNo->text(), QStringLiteral("1"));
  ClickRow(window->FLBox, "c.jpeg", Qt::ControlModifier);
  EXPECT_EQ(window->lbSelNo->text(), QStringLiteral("2"));
  // Shift selects from the row clicked last, c.jpeg, to D.JPEG and leaves a.jpg selected, which
  // makes three. b.JPG lies outside that range and stays unselected.
  ClickRow(window->FLBox, "D.JPEG", Qt::ShiftModifier);
  EXPECT_EQ(window->lbSelNo->text(), QStringLiteral("3"));
  ClickRow(window->FLBox, "a.jpg", Qt::ControlModifier);
  ClickRow(window->FLBox, "c.jpeg", Qt::ControlModifier);
  EXPECT_EQ(window->lbSelNo->text(), QStringLiteral("1"));
  ClickRow(window->FLBox, "D.JPEG", Qt::ControlModifier);
  EXPECT_EQ(window->FLBox->selectedItems().size(), 0);
  EXPECT_EQ(window->lbSelNo->text(), QString()) << "an empty selection shows nothing, not 0";

  // Another folder empties the count and shows its own files, nothing selected.
  ClickRow(window->FLBox, "b.JPG");
  fs::create_directory(scratch / "other");
  WriteFileBytes(scratch / "other" / "x.jpg", {0xFF, 0xD8});
  window->SelectFolder(Text(scratch / "other"));
  EXPECT_EQ(window->ListFolder(), Text(scratch / "other"));
  EXPECT_EQ(ListedNames(window->FLBox), QStringList({"x.jpg"}));
  EXPECT_EQ(window->lbSelNo->text(), QString());
  EXPECT_TRUE(window->FLBox->selectedItems().isEmpty());
}

TEST(MainWindow, TreeShowsTheStartFolderSelected) {
  ScratchDir scratch;
  const fs::path start = scratch / "deep" / "photos";
  fs::create_directories(start);
  ScriptedDialogs dialogs;
  auto window = MakeWindow(dialogs, start);
  ShowAndWait(*window);
  auto* folders = qobject_cast<QFileSystemModel*>(window->tvFold->model());
  ASSERT_NE(folders, nullptr);
  EXPECT_EQ(folders->filePath(window->tvFold->currentIndex()), Text(start));
  // The tree reads folders in the background; once it has, the chosen one is in view.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        // visualRect() gives a null rectangle for a row inside a closed branch, and a null
        // rectangle is contained in nothing. The wait therefore goes on until the row is laid out
        // and lies wholly inside the viewport.
        return window->tvFold->viewport()->rect().contains(
            window->tvFold->visualRect(window->tvFold->currentIndex()));
      },
      10000));
}

// Whatever faces the system has, every text is whole and no control covers another: at the
// designed resolution and at the common 96 dots per inch.
TEST(MainWindow, TextsAreWholeAndControlsDoNotOverlap) {
  ScratchDir scratch;
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) WriteFileBytes(scratch / name, {0xFF});
  for (double dpi : {120.0, 96.0, 144.0}) {
    SCOPED_TRACE(dpi);
    ScriptedDialogs dialogs;
    WindowOptions options;
    options.dialogs = &dialogs;
    options.standard_bias = [] { return -540; };
    options.dots_per_inch = dpi;
    options.start_folder = Text(scratch.path());
    TfrmMain window(std::move(options));
    window.show();
    QTest::keyClick(window.FLBox, Qt::Key_A, Qt::ControlModifier);  // the count shows "3"
    // lbSelNo is empty until files are selected, and empty labels are skipped in the comparison
    // below, so the count must be showing before the overlaps are measured.
    ASSERT_EQ(window.lbSelNo->text(), QStringLiteral("3"));
    QList<QWidget*> controls;
    // Geometry is relative to the parent, so only direct children of the window can be compared
    // with each other and with window.rect().
    for (QWidget* control : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (!control->isHidden() && !control->objectName().isEmpty()) controls << control;
    }
    // Where a label's characters stand: it centres its line of text.
    auto text_band = [](const QLabel* label) {
      const QFontMetrics metrics(label->font());
      const QRect box = label->geometry();
      // Half of the spare height goes above the line, then the ascent leads down to the baseline.
      // In a box at top 100 and 17 high, a face of height 13 and ascent 10 has its baseline at 100
      // + 2 + 10 = 112.
      const int baseline = box.top() + (box.height() - metrics.height()) / 2 + metrics.ascent();
      // tightBoundingRect() is measured from the baseline, with what lies above it negative, so it
      // is moved to the label's left edge and to that baseline.
      return metrics.tightBoundingRect(label->text()).translated(box.left(), baseline);
    };
    for (QWidget* control : controls) {
      SCOPED_TRACE(control->objectName().toStdString());
      EXPECT_TRUE(window.rect().contains(control->geometry()));
      if (auto* label = qobject_cast<QLabel*>(control); label && !label->text().isEmpty()) {
        EXPECT_TRUE(label->geometry().contains(text_band(label)))
            << "text cut off";
      }
      if (auto* check = qobject_cast<QCheckBox*>(control)) {
        EXPECT_LE(check->sizeHint().width(), check->width()) << "text cut off";
      }
      if (auto* button = qobject_cast<QPushButton*>(control); button && !button->text().isEmpty()) {
        EXPECT_LT(QFontMetrics(button->font()).horizontalAdvance(button->text()), button->width())
            << "text cut off";
      }
      for (QWidget* other : controls) {
        if (other == control) continue;
        const bool label = qobject_cast<QLabel*>(control) != nullptr;
        const bool other_label = qobject_cast<QLabel*>(other) != nullptr;
        // Labels paint only their text, so label boxes may meet; their texts may not.
        if (label && other_label) {
          if (static_cast<QLabel*>(control)->text().isEmpty() ||
              static_cast<QLabel*>(other)->text().isEmpty()) {
            continue;
          }
          EXPECT_FALSE(text_band(static_cast<QLabel*>(control))
                           .intersects(text_band(static_cast<QLabel*>(other))))
              << "text runs into " << other->objectName().toStdString();
        } else {
          // As soon as one of the two is not a label, the whole rectangles count, because such a
          // control could hide what lies beneath it.
          EXPECT_FALSE(control->geometry().intersects(other->geometry()))
              << "covers " << other->objectName().toStdString();
        }
      }
    }
  }
}

TEST(MainWindow, TreeNodeWithoutAFolderLeavesTheListAsItWas) {
  ScratchDir scratch;
  WriteFileBytes(scratch / "a.jpg", {0xFF, 0xD8});
  fs::create_directory(scratch / "gone");
  ScriptedDialogs dialogs;
  auto window = MakeWindow(dialogs, scratch.path());
  ShowAndWait(*window);
  ClickRow(window->FLBox, "a.jpg");
  auto* folders = qobject_cast<QFileSystemModel*>(window->tvFold->model());
  ASSERT_NE(folders, nullptr);
  // The index is taken while the folder still exists; after the removal the path might not yield a
  // valid one.
  const QModelIndex gone = folders->index(Text(scratch / "gone"));
  ASSERT_TRUE(gone.isValid());
  fs::remove(scratch / "gone");  // the tree does not watch the disk: the node stays
  window->tvFold->setCurrentIndex(gone);
  // The tree itself did move to the node, so the unchanged list below is the window's doing and
  // not a selection that the tree refused.
  ASSERT_EQ(window->tvFold->currentIndex(), gone);
  EXPECT_EQ(window->ListFolder(), Text(scratch.path()));
  EXPECT_EQ(ListedNames(window->FLBox), QStringList({"a.jpg"}));
  EXPECT_EQ(window->lbSelNo->text(), QStringLiteral("1"));
}

// The extent is the list width times the byte length of the longest name, divided by 28 in whole
// numbers. A Japanese character counts two bytes: twelve of them and .jpg make 24 + 4 = 28, so 226
// pixels, and 56 bytes give 452. With no file listed the length counts as 1, which gives 226 / 28
// = 8.
TEST(MainWindow, HorizontalExtentFollowsTheLongestName) {
  ScratchDir scratch;
  struct Row {
    const char* name;
    std::vector<std::string> files;
    int extent;  // at the designed list width of 226 pixels
  };
  const Row rows[] = {
      {"no matching file", {"notes.txt"}, 226 * 1 / 28},
      {"28 ANSI bytes", {"a.jpg", "iiiiiiiiiiiiiiiiiiiiiiii.jpg"}, 226},
      {"double-byte characters count 2", {"写真写真写真写真写真写真.jpg"}, 226 * 28 / 28},
      {"56 ANSI bytes", {"iiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiii.jpg"}, 226 * 56 / 28},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path folder = scratch / row.name;
    fs::create_directory(folder);
    for (const std::string& file : row.files) WriteFileBytes(folder / fs::u8path(file), {0xFF});
    ScriptedDialogs dialogs;
    auto window = MakeWindow(dialogs, folder);
    EXPECT_EQ(window->HorizontalExtent(), row.extent);
  }
}

TEST(MainWindow, VersionWindowIsModalAndGoneAfterOk) {
  ScratchDir scratch;
  ScriptedDialogs dialogs;
  auto window = MakeWindow(dialogs, scratch.path());
  ShowAndWait(*window);
  // QPointer turns null when the window it points to is destroyed, which a plain pointer could not
  // show. It is null before the window opens as well, so looked records separately that the queued
  // checks ran.
  QPointer<TfrmVersion> seen;
  bool looked = false;
  // The click on btVer blocks in the event loop of the modal window, so the checks are queued
  // beforehand and run inside that loop. Their last step closes the window and lets the click
  // return.
  QTimer::singleShot(0, [&] {
    seen = qobject_cast<TfrmVersion*>(QApplication::activeModalWidget());
    looked = true;
    if (!seen) return;
    EXPECT_EQ(seen->windowTitle(), QStringLiteral("バージョン情報"));
    EXPECT_EQ(seen->ProductName->text(), QStringLiteral("viva"));
    EXPECT_TRUE(seen->ProductName->font().bold());
    EXPECT_EQ(seen->Version->text(), QStringLiteral("バージョン：１．０．２"));
    EXPECT_FALSE(seen->Author->text().isEmpty());
    EXPECT_FALSE(seen->ProgramIcon->pixmap().isNull());
    EXPECT_EQ(seen->ProgramIcon->pixmap().size(), QSize(120, 136));
    EXPECT_TRUE(seen->OKButton->isDefault());
    EXPECT_FALSE(seen->windowFlags() & Qt::WindowCloseButtonHint) << "no close box";
    EXPECT_EQ(seen->size(), QSize(341, 244));
    QTest::mouseClick(seen->OKButton, Qt::LeftButton);
  });
  QTest::mouseClick(window->btVer, Qt::LeftButton);  // returns when the version window closed
  EXPECT_TRUE(looked);
  EXPECT_TRUE(seen.isNull()) << "the version window is destroyed when it closes";
  EXPECT_EQ(window->findChildren<TfrmVersion*>().size(), 0);
}

TEST(MainWindow, HelpOpensOnceAndComesForwardOnTheSecondPress) {
  ScratchDir scratch;
  ScriptedDialogs dialogs;
  auto window = MakeWindow(dialogs, scratch.path());
  ShowAndWait(*window);
  EXPECT_EQ(window->HelpPath(),
            QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + "/Rodadovar.html"));
  ASSERT_TRUE(QFileInfo(window->HelpPath()).isFile()) << "the build puts the help beside us";

  // Asks Qt for the windows anew at each call, so the same lambda serves before and after the
  // second press. A minimised window still counts as visible in Qt and therefore stays in the
  // list.
  auto help_windows = [] {
    QList<QWidget*> found;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->isVisible() && top->windowTitle() == QStringLiteral("vivaのヘルプ")) found << top;
    }
    return found;
  };
  QTest::mouseClick(window->btHelp, Qt::LeftButton);
  ASSERT_EQ(help_windows().size(), 1);
  auto* help = qobject_cast<HelpWindow*>(help_windows().first());
  ASSERT_NE(help, nullptr);
  EXPECT_TRUE(help->browser()->toPlainText().contains(QStringLiteral("保存フォルダ")));

  help->setWindowState(Qt::WindowMinimized);
  QTest::mouseClick(window->btHelp, Qt::LeftButton);
  ASSERT_EQ(help_windows().size(), 1) << "the second press opens no other help window";
  // The object must be the same one: a count of 1 would also hold if the first window had been
  // replaced.
  EXPECT_EQ(help_windows().first(), help);
  EXPECT_FALSE(help->isMinimized());
  help->close();
}

TEST(MainWindow, ExitClosesTheWindow) {
  ScratchDir scratch;
  ScriptedDialogs dialogs;
  auto window = MakeWindow(dialogs, scratch.path());
  ShowAndWait(*window);
  QTest::mouseClick(window->btExit, Qt::LeftButton);
  // Closing only hides the window here. The test still owns the object through the pointer from
  // MakeWindow, so its state can be asked afterwards.
  EXPECT_FALSE(window->isVisible());
}

TEST(MainWindow, RestoredAndInFrontWhenHandedOver) {
  ScratchDir scratch;
  ScriptedDialogs dialogs;
  auto window = MakeWindow(dialogs, scratch.path());
  ShowAndWait(*window);
  window->setWindowState(Qt::WindowMinimized);
  // Makes sure that the window really was minimised; otherwise the checks below would hold even if
  // BringToFront did nothing.
  ASSERT_TRUE(window->isMinimized());
  window->BringToFront();
  EXPECT_FALSE(window->isMinimized());
  EXPECT_TRUE(window->isVisible());
}

}  // namespace
}  // namespace viva::testing
