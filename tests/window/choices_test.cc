// The two choices the window keeps between runs: the track log (with the layout question when the
// layout cannot be told from the file) and the save folder.
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

#include "support/environment.h"
#include "window_fixture.h"

namespace viva::testing {
namespace {

namespace fs = std::filesystem;

const QString kLayoutQuestion = QStringLiteral(
    "trlファイルのバージョンが確認できませんでした。\r\n"
    "TRL20形式は「はい」を、TRL16形式は「いいえ」を押して下さい。");

// One TRL20 record: a TRL16 record whose bytes 15 to 18 hold the speed single.
std::vector<uint8_t> Trl20(uint32_t time, float speed) {
  std::vector<uint8_t> record = Trl16(time, 35.0f, 135.0f, 10.0f);
  record.resize(20, 0);
  uint32_t bits;
  std::memcpy(&bits, &speed, sizeof bits);
  for (int i = 0; i < 4; ++i) record[15 + i] = static_cast<uint8_t>(bits >> (8 * i));
  return record;
}

TEST(TrackLogChoice, LayoutQuestionOffersItsDefaultButtonInEachCase) {
  ScratchDir scratch;
  struct Row {
    const char* name;
    std::vector<uint8_t> bytes;
    QuestionButton default_button;
    QuestionButton answer;
    int record_size_after;
  };
  // Three records whose times straddle 65536 seconds: their high halves are 0, 0, 1.
  const Row rows[] = {
      {"second record matched at the 16-byte spacing, third not",
       Concat({Trl16(0xFFF0, 35.0f, 135.0f, 10.0f), Trl16(0xFFF8, 35.0f, 135.0f, 10.0f),
               Trl16(0x10000, 35.0f, 135.0f, 10.0f)}),
       QuestionButton::kNo, QuestionButton::kNo, 16},
      // Speed 100.0 puts 0x42 in byte 18, so the 16-byte spacing fails at once.
      {"second record matched at the 20-byte spacing, third not",
       Concat({Trl20(0xFFF0, 100.0f), Trl20(0xFFF8, 100.0f), Trl20(0x10000, 100.0f)}),
       QuestionButton::kYes, QuestionButton::kYes, 20},
      {"second record matched at neither spacing",
       Trl16(0x10000, 35.0f, 135.0f, 10.0f),
       QuestionButton::kAbort, QuestionButton::kNo, 16},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path track = scratch / (std::string(row.name).substr(0, 6) + ".trl");
    WriteFileBytes(track, row.bytes);
    ScriptedDialogs dialogs;
    auto window = MakeWindow(dialogs, scratch.path());
    dialogs.track_log_choice = Text(track);
    dialogs.answer = row.answer;
    QTest::mouseClick(window->btSlTrl, Qt::LeftButton);
    ASSERT_EQ(dialogs.question_defaults.size(), 1u);
    EXPECT_EQ(dialogs.question_defaults[0], row.default_button);
    EXPECT_EQ(dialogs.question_texts[0], kLayoutQuestion);
    EXPECT_EQ(window->session().TrackRecordSize, row.record_size_after);
    EXPECT_EQ(window->session().TrackPath, track);
    EXPECT_TRUE(ShowsPath(*window, window->Label1, track));
    EXPECT_EQ(window->btSlTrl->toolTip(), QString()) << "the hint goes once a track log is held";
  }
}

TEST(TrackLogChoice, RegularLogsNeedNoQuestion) {
  ScratchDir scratch;
  const fs::path track = scratch / "regular.trl";
  WriteFileBytes(track, Concat({Trl16(1000, 35.0f, 135.0f, 10.0f), Trl16(1010, 35.0f, 135.0f, 10.0f),
                                Trl16(1020, 35.0f, 135.0f, 10.0f)}));
  ScriptedDialogs dialogs;
  auto window = MakeWindow(dialogs, scratch.path());
  dialogs.track_log_choice = Text(track);
  QTest::mouseClick(window->btSlTrl, Qt::LeftButton);
  EXPECT_TRUE(dialogs.question_texts.empty());
  EXPECT_EQ(window->session().TrackRecordSize, 16);
  EXPECT_TRUE(ShowsPath(*window, window->Label1, track));
}

TEST(TrackLogChoice, AbortDropsTheTrackLogAndBringsTheHintBack) {
  ScratchDir scratch;
  const fs::path regular = scratch / "regular.trl";
  WriteFileBytes(regular, Concat({Trl16(1000, 35.0f, 135.0f, 10.0f), Trl16(1010, 35.0f, 135.0f, 10.0f),
                                  Trl16(1020, 35.0f, 135.0f, 10.0f)}));
  const fs::path odd = scratch / "odd.trl";
  WriteFileBytes(odd, Trl16(0x10000, 35.0f, 135.0f, 10.0f));
  ScriptedDialogs dialogs;
  auto window = MakeWindow(dialogs, scratch.path());
  dialogs.track_log_choice = Text(regular);
  QTest::mouseClick(window->btSlTrl, Qt::LeftButton);
  ASSERT_EQ(window->session().TrackRecordSize, 16);

  dialogs.track_log_choice = Text(odd);
  dialogs.answer = QuestionButton::kAbort;
  QTest::mouseClick(window->btSlTrl, Qt::LeftButton);
  EXPECT_TRUE(window->session().TrackPath.empty());
  EXPECT_EQ(window->Label1->text(), QStringLiteral("ソースファイル"));
  EXPECT_EQ(window->btSlTrl->toolTip(), QStringLiteral("ｔｒｌファイルを指定します"));
}

TEST(TrackLogChoice, MissingFileIsNamedAndNothingChanges) {
  ScratchDir scratch;
  const fs::path regular = scratch / "regular.trl";
  WriteFileBytes(regular, Concat({Trl16(1000, 35.0f, 135.0f, 10.0f), Trl16(1010, 35.0f, 135.0f, 10.0f),
                                  Trl16(1020, 35.0f, 135.0f, 10.0f)}));
  ScriptedDialogs dialogs;
  auto window = MakeWindow(dialogs, scratch.path());
  dialogs.track_log_choice = Text(regular);
  QTest::mouseClick(window->btSlTrl, Qt::LeftButton);

  dialogs.track_log_choice = Text(scratch / "typed.trl");
  QTest::mouseClick(window->btSlTrl, Qt::LeftButton);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0], QStringLiteral("typed.trlが見つかりません！"));
  EXPECT_TRUE(ShowsPath(*window, window->Label1, regular));
  EXPECT_EQ(window->session().TrackRecordSize, 16);

  // Cancelling the dialog changes nothing either.
  dialogs.track_log_choice.clear();
  QTest::mouseClick(window->btSlTrl, Qt::LeftButton);
  EXPECT_TRUE(ShowsPath(*window, window->Label1, regular));
  EXPECT_EQ(dialogs.messages.size(), 1u);
}

// Several files chosen at once: the further ones go with the first only when the first is taken.
// A first file that is not there leaves the previous choice whole, its further files included, as
// the label still shows it; an aborted layout question leaves no track log, and so no further files.
TEST(TrackLogChoice, FurtherFilesGoWithTheFirstOnlyWhenItIsTaken) {
  ScratchDir scratch;
  const std::string gpx = "<?xml version=\"1.0\"?><gpx version=\"1.1\"><trk><trkseg>"
                          "<trkpt lat=\"35\" lon=\"135\"><time>2009-05-01T03:00:00Z</time>"
                          "</trkpt></trkseg></trk></gpx>";
  for (const char* name : {"a.gpx", "b.gpx", "c.gpx", "d.gpx"}) {
    WriteFileBytes(scratch / name, std::vector<uint8_t>(gpx.begin(), gpx.end()));
  }
  WriteFileBytes(scratch / "odd.trl", Trl16(0x10000, 35.0f, 135.0f, 10.0f));
  fs::create_directory(scratch / "folder.gpx");
  struct Row {
    const char* name;
    const char* first;
    const char* further;
    const char* track_after;  // empty: none
    std::vector<const char*> further_after;
    size_t messages;
  };
  const Row rows[] = {
      {"first taken", "c.gpx", "d.gpx", "c.gpx", {"d.gpx"}, 0},
      {"first taken alone", "c.gpx", nullptr, "c.gpx", {}, 0},
      {"first not found", "gone.gpx", "d.gpx", "a.gpx", {"b.gpx"}, 1},
      {"first a folder", "folder.gpx", "d.gpx", "a.gpx", {"b.gpx"}, 1},
      {"layout question aborted", "odd.trl", "d.gpx", "", {}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedDialogs dialogs;
    auto window = MakeWindow(dialogs, scratch.path());
    dialogs.track_log_choice = Text(scratch / "a.gpx");
    dialogs.more_track_log_choice = {Text(scratch / "b.gpx")};
    QTest::mouseClick(window->btSlTrl, Qt::LeftButton);
    ASSERT_EQ(window->session().MoreTrackPaths, std::vector<fs::path>{scratch / "b.gpx"});

    dialogs.track_log_choice = Text(scratch / row.first);
    dialogs.more_track_log_choice.clear();
    if (row.further) dialogs.more_track_log_choice = {Text(scratch / row.further)};
    dialogs.answer = QuestionButton::kAbort;
    QTest::mouseClick(window->btSlTrl, Qt::LeftButton);
    EXPECT_EQ(dialogs.messages.size(), row.messages);
    EXPECT_TRUE(dialogs.errors.empty());
    const fs::path track_after = *row.track_after ? scratch / row.track_after : fs::path();
    EXPECT_EQ(window->session().TrackPath, track_after);
    if (*row.track_after) {
      EXPECT_TRUE(ShowsPath(*window, window->Label1, track_after));
    } else {
      EXPECT_EQ(window->Label1->text(), QStringLiteral("ソースファイル"));
    }
    std::vector<fs::path> further_after;
    for (const char* name : row.further_after) further_after.push_back(scratch / name);
    EXPECT_EQ(window->session().MoreTrackPaths, further_after);
  }
}

TEST(SaveFolderChoice, ExistingOrOneMissingLevelIsTakenTwoMissingLevelsAreNot) {
  ScratchDir scratch;
  fs::create_directory(scratch / "exists");
  ScriptedDialogs dialogs;
  auto window = MakeWindow(dialogs, scratch.path());
  const QString name = QStringLiteral("このフォルダに保存する");
  auto choose = [&](const fs::path& folder) {
    dialogs.save_name_choice = Text(folder) + "/" + name;
    QTest::mouseClick(window->btTrgF, Qt::LeftButton);
  };

  choose(scratch / "exists");
  EXPECT_EQ(window->session().SaveFolder, scratch / "exists");
  EXPECT_TRUE(ShowsPath(*window, window->Label5, scratch / "exists"));

  choose(scratch / "made");
  EXPECT_TRUE(fs::is_directory(scratch / "made")) << "one missing level is created";
  EXPECT_EQ(window->session().SaveFolder, scratch / "made");
  EXPECT_TRUE(ShowsPath(*window, window->Label5, scratch / "made"));
  EXPECT_TRUE(dialogs.messages.empty());

  choose(scratch / "missing" / "twice");
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0], QStringLiteral("保存用フォルダが作成できませんでした。"));
  EXPECT_FALSE(fs::exists(scratch / "missing"));
  EXPECT_EQ(window->session().SaveFolder, scratch / "made");
  EXPECT_TRUE(ShowsPath(*window, window->Label5, scratch / "made"));

  // A file where the folder should be cannot be made a folder.
  WriteFileBytes(scratch / "plain", {1});
  choose(scratch / "plain");
  EXPECT_EQ(dialogs.messages.size(), 2u);
  EXPECT_EQ(window->session().SaveFolder, scratch / "made");

  dialogs.save_name_choice.clear();  // cancelled
  QTest::mouseClick(window->btTrgF, Qt::LeftButton);
  EXPECT_EQ(window->session().SaveFolder, scratch / "made");
  EXPECT_TRUE(ShowsPath(*window, window->Label5, scratch / "made"));
  EXPECT_EQ(dialogs.messages.size(), 2u);
}

TEST(SaveFolderChoice, LongFolderIsShortenedToTheLabelKeepingItsName) {
  ScratchDir scratch;
  fs::path deep = scratch.path();
  for (const char* level : {"an-uncommonly-long-folder-name-number-one",
                            "an-uncommonly-long-folder-name-number-two",
                            "trip"}) {
    deep /= level;
  }
  fs::create_directories(deep);
  ScriptedDialogs dialogs;
  auto window = MakeWindow(dialogs, scratch.path());
  dialogs.save_name_choice = Text(deep / "pictures") + "/このフォルダに保存する";
  QTest::mouseClick(window->btTrgF, Qt::LeftButton);
  EXPECT_EQ(window->session().SaveFolder, deep / "pictures");
  const QString shown = window->Label5->text();
  EXPECT_TRUE(shown.startsWith(QStringLiteral("/.../"))) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith(QStringLiteral("/trip/pictures")))
      << shown.toStdString();
  // It fits the label in the window's font and in the label's own.
  EXPECT_LE(QFontMetrics(window->font()).horizontalAdvance(shown), window->Label5->width());
  EXPECT_LE(QFontMetrics(window->Label5->font()).horizontalAdvance(shown), window->Label5->width());
}

}  // namespace
}  // namespace viva::testing
