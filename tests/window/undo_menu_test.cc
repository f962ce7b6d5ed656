// The folder tree's menu item that undoes the last run in place: photos tagged by a run of the
// window in their own folder come back byte for byte, a photo edited since is named and left.
#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QTreeView>

#include "support/builders.h"
#include "support/environment.h"
#include "window_fixture.h"

namespace viva::testing {
namespace {

namespace fs = std::filesystem;

// The enabled state the menu item gets from a right click on the folder shown.
bool OfferedOnRightClick(TfrmMain& window) {
  const QRect shown = window.tvFold->visualRect(window.tvFold->currentIndex());
  EXPECT_TRUE(shown.isValid());
  emit window.tvFold->customContextMenuRequested(shown.center());
  window.pmFold->hide();
  return window.miUndo->isEnabled();
}

TEST(WindowUndo, TheMenuItemPutsBackThePhotosOfTheLastRunInPlace) {
  ScratchDir scratch;
  const fs::path photos = scratch / "photos";
  fs::create_directory(photos);
  const Bytes a = PhotoWithDate(true, "2009:05:01 12:00:00");
  const Bytes b = PhotoWithDate(false, "2009:05:01 12:00:30");
  WriteFileBytes(photos / "a.jpg", a);
  WriteFileBytes(photos / "b.jpg", b);
  Bytes track = Trl16(1241179100, 35.0f, 135.0f, 10.0f);
  const Bytes second = Trl16(1241179300, 35.0f, 135.0f, 10.0f);
  track.insert(track.end(), second.begin(), second.end());
  WriteFileBytes(scratch / "t.trl", track);

  ScriptedDialogs dialogs;
  std::unique_ptr<TfrmMain> window = MakeWindow(dialogs, photos, 0);  // UTC
  ShowAndWait(*window);
  EXPECT_FALSE(OfferedOnRightClick(*window));
  dialogs.track_log_choice = Text(scratch / "t.trl");
  QTest::mouseClick(window->btSlTrl, Qt::LeftButton);
  dialogs.save_name_choice = Text(photos) + "/このフォルダに保存する";
  QTest::mouseClick(window->btTrgF, Qt::LeftButton);
  QTest::keyClick(window->FLBox, Qt::Key_A, Qt::ControlModifier);
  QTest::mouseClick(window->btProc, Qt::LeftButton);
  ASSERT_NE(ReadFileBytes(photos / "a.jpg"), a) << "not tagged in place";
  ASSERT_NE(ReadFileBytes(photos / "b.jpg"), b);
  EXPECT_TRUE(OfferedOnRightClick(*window));

  // b.jpg is edited after the run: it stays, and the message names it.
  Bytes edited = ReadFileBytes(photos / "b.jpg");
  edited.push_back(0);
  WriteFileBytes(photos / "b.jpg", edited);
  dialogs.messages.clear();
  window->miUndo->trigger();
  EXPECT_EQ(ReadFileBytes(photos / "a.jpg"), a);
  EXPECT_EQ(ReadFileBytes(photos / "b.jpg"), edited);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].toStdString(),
            "1個のファイルを実行前に戻しました。\r\n"
            "1個のファイルは実行後に変更されたか見つからないため、そのままにしました。\r\n"
            "b.jpg：実行後に変更されています");
  EXPECT_TRUE(dialogs.errors.empty());

  // Edited back as the run left it, b.jpg follows on the next undo; then nothing is offered.
  edited.pop_back();
  WriteFileBytes(photos / "b.jpg", edited);
  window->miUndo->trigger();
  EXPECT_EQ(ReadFileBytes(photos / "b.jpg"), b);
  EXPECT_FALSE(OfferedOnRightClick(*window));
  EXPECT_FALSE(fs::exists(photos / "viva-undo.journal"));
}

}  // namespace
}  // namespace viva::testing
