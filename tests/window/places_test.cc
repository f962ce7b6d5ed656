// The window's place names: a checked item of its context menu, which moves no designed control.
#include <QAction>
#include <QPushButton>

#include "support/builders.h"
#include "support/environment.h"
#include "window_fixture.h"

namespace viva::testing {
namespace {

namespace fs = std::filesystem;

TEST(WindowPlaces, TheContextMenuItemGivesEachTaggedPhotoItsPlaceInJapanese) {
  ScratchDir scratch;
  fs::create_directory(scratch / "photos");
  // 2009:05:01 12:00:00 on a camera at +9:00 is 03:00 UTC, in Kyoto by the track.
  WriteFileBytes(scratch / "photos/kyoto.jpg", PhotoWithDate(true, "2009:05:01 12:00:00"));
  std::vector<uint8_t> track;
  for (uint32_t t = 1241146000; t <= 1241147000; t += 100) {
    const std::vector<uint8_t> record = Trl16(t, 35.0116f, 135.7681f, 0.0f);
    track.insert(track.end(), record.begin(), record.end());
  }
  WriteFileBytes(scratch / "kyoto.trl", track);
  std::vector<PhotoWrite> requests;
  ScriptedDialogs dialogs;
  const auto window = MakeWindow(dialogs, scratch / "photos", -540, [&requests](const PhotoWrite& request) {
    requests.push_back(request);
    return WriteOutcome::kTagged;
  });
  ShowAndWait(*window);
  ASSERT_EQ(Qt::ActionsContextMenu, window->contextMenuPolicy());
  ASSERT_TRUE(window->actions().contains(window->acPlaces));
  EXPECT_TRUE(window->acPlaces->isCheckable());
  EXPECT_FALSE(window->acPlaces->isChecked());
  dialogs.track_log_choice = Text(scratch / "kyoto.trl");
  QTest::mouseClick(window->btSlTrl, Qt::LeftButton);

  const auto run = [&]() {
    QTest::keyClick(window->FLBox, Qt::Key_A, Qt::ControlModifier);
    QTest::mouseClick(window->btProc, Qt::LeftButton);
  };
  run();
  ASSERT_EQ(1u, requests.size());
  EXPECT_FALSE(requests[0].place);

  window->acPlaces->trigger();
  EXPECT_TRUE(window->acPlaces->isChecked());
  run();
  ASSERT_EQ(2u, requests.size());
  ASSERT_TRUE(requests[1].place);
  EXPECT_EQ("京都市", requests[1].place->city);
  EXPECT_EQ("京都府", requests[1].place->state);
  EXPECT_EQ("日本", requests[1].place->country);
  EXPECT_EQ("JP", requests[1].place->country_code);
  EXPECT_TRUE(requests[1].write_gps);
}

}  // namespace
}  // namespace viva::testing
