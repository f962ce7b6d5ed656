// Runs started with the run button: on real camera photos with the real writer, and on built
// photos with a recording writer to watch what the window shows while a run goes on.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QTreeView>

#include "platform/errors.h"
#include "platform/path_text.h"
#include "support/builders.h"
#include "support/environment.h"
#include "window/up_down.h"
#include "window_fixture.h"

namespace viva::testing {
namespace {

namespace fs = std::filesystem;

// The built photos' camera time, 2009:05:01 12:00:00, in seconds since 1970 read as UTC.
constexpr uint32_t kCameraSeconds = 1241179200;

// What a recording writer saw at each call.
struct WriteSeen {
  PhotoWrite request;
  bool busy_cursor = false;
  bool bar_shown = false;
  bool run_button_enabled = true;
};

class RecordingRun {
 public:
  // A folder of `count` built photos and a chosen track log, in a shown window.
  explicit RecordingRun(int count) {
    WriteNumberedPhotos(scratch_ / "photos", count, "2009:05:01 12:00:00");
    WriteFileBytes(scratch_ / "dense.trl", DenseTrl16Track());
    window_ = MakeWindow(dialogs_, scratch_ / "photos", -540, [this](const PhotoWrite& request) {
      WriteSeen seen;
      seen.request = request;
      seen.busy_cursor =
          QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
      seen.bar_shown = !window_->pbGP->isHidden();
      seen.run_button_enabled = window_->btProc->isEnabled();
      writes_.push_back(seen);
      if (during_write_) during_write_(writes_.size());
      if (fail_at_ == writes_.size()) throw WriteError("cannot write " + request.photo.string());
      if (outcome_at_ == writes_.size()) return outcome_;
      return WriteOutcome::kTagged;
    });
    ShowAndWait(*window_);
    dialogs_.track_log_choice = Text(scratch_ / "dense.trl");
    QTest::mouseClick(window_->btSlTrl, Qt::LeftButton);
  }

  TfrmMain& window() { return *window_; }
  ScriptedDialogs& dialogs() { return dialogs_; }
  std::vector<WriteSeen>& writes() { return writes_; }
  const ScratchDir& scratch() const { return scratch_; }
  void SelectAll() { QTest::keyClick(window_->FLBox, Qt::Key_A, Qt::ControlModifier); }
  void Run() { QTest::mouseClick(window_->btProc, Qt::LeftButton); }
  // Runs inside the writer's n-th call.
  void DuringWrite(std::function<void(size_t)> action) { during_write_ = std::move(action); }
  void FailAtWrite(size_t n) { fail_at_ = n; }
  void OutcomeAtWrite(size_t n, WriteOutcome outcome) {
    outcome_at_ = n;
    outcome_ = outcome;
  }

 private:
  ScratchDir scratch_;
  ScriptedDialogs dialogs_;
  std::unique_ptr<TfrmMain> window_;
  std::vector<WriteSeen> writes_;
  std::function<void(size_t)> during_write_;
  size_t fail_at_ = 0;
  size_t outcome_at_ = 0;
  WriteOutcome outcome_ = WriteOutcome::kTagged;
};

void Press(UpDown* spinner, int times) {
  for (int i = 0; i < times; ++i) QTest::mouseClick(spinner->upButton(), Qt::LeftButton);
}

// After a run over three photos in which the one written at `index` gave no tagged photo: the
// final message counts two, and the list shown after it names that photo with `reason`.
void ExpectOneOfThreeListed(RecordingRun& run, size_t index, const QString& reason) {
  ASSERT_EQ(run.writes().size(), 3u);
  ASSERT_EQ(run.dialogs().messages.size(), 2u);
  EXPECT_EQ(run.dialogs().messages[0],
            QStringLiteral("3個の選択ファイルのうち\r\n2件にGPS情報を付加・更新しました"));
  const QString& listed = run.dialogs().messages[1];
  EXPECT_TRUE(listed.startsWith(QStringLiteral("次のファイルにはGPS情報を付加できませんでした。")))
      << listed.toStdString();
  EXPECT_TRUE(listed.contains(QString::fromStdString(PathText(run.writes()[index].request.photo))))
      << listed.toStdString();
  EXPECT_TRUE(listed.contains(reason)) << listed.toStdString();
}

TEST(WindowRun, TakesTheClockSettingsAndOptionsFromTheWindow) {
  struct Row {
    const char* name;
    int sign_index;  // 0 "＋", 1 "－"
    uint32_t fix_time;
  };
  // Zone "+9:00" (32400 s); the camera clock 1 h 2 min 3 s (3723 s) ahead or behind.
  const Row rows[] = {
      {"ahead", 0, kCameraSeconds - (32400 + 3723)},
      {"behind", 1, kCameraSeconds - (32400 - 3723)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingRun run(1);
    TfrmMain& window = run.window();
    window.cbPsMs->setCurrentIndex(row.sign_index);
    Press(window.udHur, 1);
    Press(window.udMin, 2);
    Press(window.udSec, 3);
    QTest::mouseClick(window.cbGUp, Qt::LeftButton);
    QTest::mouseClick(window.cbFTS, Qt::LeftButton);
    run.SelectAll();
    run.Run();
    ASSERT_EQ(run.writes().size(), 1u);
    const PhotoWrite& request = run.writes()[0].request;
    EXPECT_EQ(request.fix.FixTime, row.fix_time);
    EXPECT_TRUE(request.OverwriteGps);
    EXPECT_TRUE(request.KeepFileTime);
    EXPECT_EQ(request.photo, run.scratch() / "photos" / "p000.jpg");
    EXPECT_EQ(request.SaveFolder, run.scratch() / "photos" / "VAZIder");
    EXPECT_TRUE(ShowsPath(window, window.Label5, run.scratch() / "photos" / "VAZIder"));
  }
}

TEST(WindowRun, ProgressBarFromFiftyTwoFiles) {
  struct Row {
    int files;
    bool bar;
  };
  for (const Row& row : {Row{51, false}, Row{52, true}}) {
    SCOPED_TRACE(row.files);
    RecordingRun run(row.files);
    TfrmMain& window = run.window();
    // The state is sampled while the final message shows, because the bar is hidden again once the
    // run returns. The starting values -1, true and "?" differ from the expected ones, so these
    // checks fail if the handler is not called.
    bool bar_at_message = false;
    int bar_position = -1;
    bool busy_at_message = true;
    int selected_at_message = -1;
    QString count_at_message = QStringLiteral("?");
    run.dialogs().on_message = [&](const QString&) {
      bar_at_message = !window.pbGP->isHidden();
      bar_position = window.pbGP->value();
      busy_at_message = QApplication::overrideCursor() != nullptr;
      selected_at_message = static_cast<int>(window.FLBox->selectedItems().size());
      count_at_message = window.lbSelNo->text();
    };
    run.SelectAll();
    ASSERT_EQ(window.lbSelNo->text(), QString::number(row.files));
    run.Run();

    ASSERT_EQ(run.writes().size(), static_cast<size_t>(row.files));
    for (const WriteSeen& seen : run.writes()) {
      EXPECT_TRUE(seen.busy_cursor);
      EXPECT_EQ(seen.bar_shown, row.bar);
      EXPECT_FALSE(seen.run_button_enabled) << "the run button is locked while a run goes on";
    }
    ASSERT_EQ(run.dialogs().messages.size(), 1u);
    // arg() replaces each place marked with the lowest number, so one call fills both %1 with the
    // file count. The two numbers are equal because the writer reports each photo as tagged.
    EXPECT_EQ(run.dialogs().messages[0],
              QStringLiteral("%1個の選択ファイルのうち\r\n%1件にGPS情報を付加・更新しました")
                  .arg(row.files));
    EXPECT_EQ(bar_at_message, row.bar);
    if (row.bar) {
      // The bar still stands full while the message shows and is gone only when the run has
      // returned.
      EXPECT_EQ(bar_position, 100);
    }
    EXPECT_FALSE(busy_at_message) << "the normal cursor is back when the final message shows";
    EXPECT_EQ(selected_at_message, 0);
    EXPECT_EQ(count_at_message, QString());
    EXPECT_TRUE(window.pbGP->isHidden());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(window.btProc->isEnabled());
    EXPECT_TRUE(window.FLBox->isEnabled());
  }
}

TEST(WindowRun, RunButtonDuringARunStartsNoSecondRun) {
  RecordingRun run(3);
  TfrmMain& window = run.window();
  run.DuringWrite([&](size_t n) {
    if (n != 1) return;
    // The mouse click meets the disabled button, which ignores it. The direct call below goes
    // round that lock and has to be turned away by the state of the run itself.
    QTest::mouseClick(window.btProc, Qt::LeftButton);
    window.btProcClick();
  });
  run.SelectAll();
  run.Run();
  EXPECT_EQ(run.writes().size(), 3u) << "each photo written once";
  ASSERT_EQ(run.dialogs().messages.size(), 1u) << "one final message";
  EXPECT_EQ(run.dialogs().messages[0],
            QStringLiteral("3個の選択ファイルのうち\r\n3件にGPS情報を付加・更新しました"));
  EXPECT_FALSE(window.RunActive());
}

// The user ticks the two options while the run writes its first photo and unticks one of them
// while it writes the second: each photo is written with the options as they stood before it.
TEST(WindowRun, OptionsChangedDuringTheRunReachTheNextPhoto) {
  RecordingRun run(3);
  TfrmMain& window = run.window();
  run.DuringWrite([&](size_t n) {
    if (n == 1) {
      QTest::mouseClick(window.cbGUp, Qt::LeftButton);
      QTest::mouseClick(window.cbFTS, Qt::LeftButton);
    } else if (n == 2) {
      QTest::mouseClick(window.cbGUp, Qt::LeftButton);
    }
  });
  run.SelectAll();
  run.Run();
  struct Expected {
    bool overwrite_gps;
    bool keep_file_time;
  };
  const Expected expected[] = {{false, false}, {true, true}, {false, true}};
  ASSERT_EQ(run.writes().size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(run.writes()[i].request.OverwriteGps, expected[i].overwrite_gps);
    EXPECT_EQ(run.writes()[i].request.KeepFileTime, expected[i].keep_file_time);
  }
  EXPECT_FALSE(window.cbGUp->isChecked());
  EXPECT_TRUE(window.cbFTS->isChecked());
}

// The user starts the run with the space bar on the run button, presses it again while the run
// goes on, and once more after the run: the key pressed during the run changes nothing (no option,
// no EXIT), and the one after it starts the next run from the run button.
TEST(WindowRun, TheRunButtonHasTheFocusAgainAfterARunAndAKeyDuringItDoesNothing) {
  RecordingRun run(3);
  TfrmMain& window = run.window();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  window.btProc->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), window.btProc);
  std::vector<QWidget*> focus_during;
  run.DuringWrite([&](size_t n) {
    focus_during.push_back(QApplication::focusWidget());
    if (n == 1 && QApplication::focusWidget()) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    }
  });
  run.SelectAll();
  window.btProc->setFocus();
  QTest::keyClick(window.btProc, Qt::Key_Space);
  ASSERT_EQ(run.writes().size(), 3u);
  for (QWidget* focus : focus_during) {
    EXPECT_TRUE(focus == &window) << (focus ? focus->objectName().toStdString() : "no focus");
  }
  EXPECT_FALSE(window.cbFTS->isChecked());
  EXPECT_FALSE(window.cbGUp->isChecked());
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(run.dialogs().messages.size(), 1u);
  EXPECT_EQ(QApplication::focusWidget(), window.btProc);

  run.DuringWrite({});
  run.SelectAll();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  EXPECT_EQ(run.writes().size(), 6u) << "the second press started the next run";
  EXPECT_TRUE(window.isVisible());
}

TEST(WindowRun, ClosingTheWindowEndsTheRunAfterThePhotoInHand) {
  RecordingRun run(3);
  TfrmMain& window = run.window();
  run.DuringWrite([&](size_t n) {
    // The window closes while the first photo is being written. That write completes and the other
    // two photos are left out. The object lives on in RecordingRun, so it can be asked about its
    // state afterwards.
    if (n == 1) window.close();
  });
  run.SelectAll();
  run.Run();
  EXPECT_EQ(run.writes().size(), 1u);
  EXPECT_TRUE(run.dialogs().messages.empty()) << "no final message";
  EXPECT_TRUE(run.dialogs().errors.empty());
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(window.RunActive());
}

// One photo that cannot be written never stops the others: the run ends with its final message,
// then lists that photo with its reason.
TEST(WindowRun, APhotoThatCannotBeWrittenIsListedAfterTheFinalMessage) {
  RecordingRun run(3);
  TfrmMain& window = run.window();
  run.FailAtWrite(2);
  run.SelectAll();
  run.Run();
  ASSERT_NO_FATAL_FAILURE(ExpectOneOfThreeListed(run, 1, QStringLiteral("cannot write ")));
  const QString& listed = run.dialogs().messages[1];
  EXPECT_FALSE(listed.contains(QString::fromStdString(PathText(run.writes()[0].request.photo))));
  EXPECT_TRUE(run.dialogs().errors.empty());
  EXPECT_TRUE(window.FLBox->selectedItems().empty());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(window.pbGP->isHidden());
  EXPECT_TRUE(window.btProc->isEnabled());
  EXPECT_TRUE(window.tvFold->isEnabled());
}

TEST(WindowRun, APhotoThatCouldNotBePlacedIsListedWithItsReason) {
  // A read-only file of its name in the save folder, say: the photo is untouched and not tagged.
  RecordingRun run(3);
  run.OutcomeAtWrite(3, WriteOutcome::kNotPlaced);
  run.SelectAll();
  run.Run();
  ASSERT_NO_FATAL_FAILURE(
      ExpectOneOfThreeListed(run, 2, QStringLiteral("保存先に置けませんでした")));
}

TEST(WindowRun, NothingHappensWithoutTrackLogOrSelection) {
  ScratchDir scratch;
  WriteFileBytes(scratch / "p.jpg", PhotoWithDate(true, "2009:05:01 12:00:00"));
  int writes = 0;
  ScriptedDialogs dialogs;
  auto window = MakeWindow(dialogs, scratch.path(), -540, [&](const PhotoWrite&) {
    ++writes;
    return WriteOutcome::kTagged;
  });
  ShowAndWait(*window);
  ClickRow(window->FLBox, "p.jpg");
  QTest::mouseClick(window->btProc, Qt::LeftButton);  // no track log
  WriteFileBytes(scratch / "dense.trl", DenseTrl16Track());
  dialogs.track_log_choice = Text(scratch / "dense.trl");
  QTest::mouseClick(window->btSlTrl, Qt::LeftButton);
  ClickRow(window->FLBox, "p.jpg", Qt::ControlModifier);  // no selection
  ASSERT_TRUE(window->FLBox->selectedItems().isEmpty());
  QTest::mouseClick(window->btProc, Qt::LeftButton);
  EXPECT_EQ(writes, 0);
  EXPECT_TRUE(dialogs.messages.empty());
  EXPECT_TRUE(dialogs.errors.empty());
  EXPECT_FALSE(fs::exists(scratch / "VAZIder"));
}

TEST(WindowRun, UnsettledZoneIsRefusedWithAMessage) {
  RecordingRun run(1);
  TfrmMain& window = run.window();
  // The order matters: setting the index to -1 empties the edit field, so the text has to be put
  // in afterwards.
  window.cbTZone->setCurrentIndex(-1);
  window.cbTZone->setEditText(QStringLiteral("somewhere"));
  run.SelectAll();
  run.Run();
  EXPECT_TRUE(run.writes().empty());
  EXPECT_EQ(run.dialogs().messages.size(), 1u);
  // A finished run clears the selection, so the row that is still selected shows that the run did
  // not go through.
  EXPECT_EQ(window.FLBox->selectedItems().size(), 1) << "the selection stays";
}

// A zone name typed into the zone box: each photo with the offset in force at its time.
TEST(WindowRun, AZoneNameTypedIntoTheZoneBoxIsUsed) {
  RecordingRun run(1);
  TfrmMain& window = run.window();
  window.cbTZone->setCurrentIndex(-1);
  window.cbTZone->setEditText(QStringLiteral("Asia/Tokyo"));
  run.SelectAll();
  run.Run();
  ASSERT_EQ(run.writes().size(), 1u);
  // 2009:05:01 12:00:00 in Tokyo (+9:00) is 03:00:00 UTC.
  EXPECT_EQ(run.writes()[0].request.fix.FixTime, kCameraSeconds - 32400);
}

// Photos that all lie after the track at the zone given (12:00 at +5:00 is 1241161200 UTC), and
// on it at a zone two hours further east (1241154000, the last point): the window says so after
// the run's message.
TEST(WindowRun, TheWholeHourCheckIsShownAfterTheLastMessage) {
  RecordingRun run(3);
  TfrmMain& window = run.window();
  window.cbTZone->setCurrentIndex(-1);
  window.cbTZone->setEditText(QStringLiteral("+5:00"));
  run.SelectAll();
  run.Run();
  EXPECT_TRUE(run.writes().empty());
  ASSERT_EQ(run.dialogs().messages.size(), 2u);
  EXPECT_EQ(run.dialogs().messages[1].toStdString(),
            "with +2:00 more, 3 of 3 photos would be enclosed: another time zone?");
}

// The whole way on real camera photos: two dated photos within the track, one without a date.
TEST(WindowRun, SamplePhotosAreTaggedWithTheInterpolatedPositions) {
  VIVA_REQUIRE_CORPUS();
  if (!HaveExiftool()) GTEST_SKIP() << "exiftool is needed to judge the written photos";
  ScratchDir scratch;
  const fs::path photos = scratch / "photos";
  fs::create_directory(photos);
  const char* names[] = {"Canon_40D.jpg", "Nikon_D70.jpg", "Canon_40D_photoshop_import.jpg"};
  for (const char* name : names) fs::copy_file(CorpusDir() / name, photos / name);

  // Nikon_D70 was taken at 2008:03:15 09:52:01 and Canon_40D at 2008:05:30 15:56:01, camera time
  // in Japan (+9:00): 1205542321 and 1212130561 seconds UTC.
  WriteFileBytes(scratch / "trip.trl",
                 Concat({Trl16(1205542321 - 200, 34.9f, 134.9f, 0.0f),
                         Trl16(1205542321 - 100, 35.0f, 135.0f, 10.0f),
                         Trl16(1205542321 + 100, 35.2f, 135.2f, 30.0f),
                         Trl16(1212130561 - 60, 36.0f, 139.0f, 100.0f),
                         Trl16(1212130561 + 240, 36.5f, 139.5f, 200.0f)}));

  ScriptedDialogs dialogs;
  WindowOptions options;
  options.dialogs = &dialogs;
  options.standard_bias = [] { return -540; };
  options.start_folder = Text(photos);
  TfrmMain window(std::move(options));  // the real writer, the screen's resolution
  ShowAndWait(window);
  ASSERT_EQ(window.cbTZone->currentText(), QStringLiteral("+9:00"));
  dialogs.track_log_choice = Text(scratch / "trip.trl");
  QTest::mouseClick(window.btSlTrl, Qt::LeftButton);
  ASSERT_EQ(window.session().TrackRecordSize, 16);
  // Control adds each row to those already selected; plain clicks would leave only the last one.
  for (const char* name : names) ClickRow(window.FLBox, name, Qt::ControlModifier);
  ASSERT_EQ(window.lbSelNo->text(), QStringLiteral("3"));

  QTest::mouseClick(window.btProc, Qt::LeftButton);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0],
            QStringLiteral("3個の選択ファイルのうち\r\n2件にGPS情報を付加・更新しました"));
  EXPECT_TRUE(dialogs.errors.empty());
  EXPECT_TRUE(window.FLBox->selectedItems().isEmpty());
  EXPECT_EQ(window.lbSelNo->text(), QString());
  EXPECT_EQ(window.session().SaveFolder, photos / "VAZIder");

  struct Expected {
    const char* name;
    double latitude, longitude;  // halfway, and a fifth of the way, between two points
    const char* date_stamp;
    const char* time_stamp;
  };
  // Nikon_D70 lies 100 seconds into an interval of 200, so halfway from 35.0 to 35.2. Canon_40D
  // lies 60 seconds into one of 300, so a fifth of the way from 36.0 to 36.5, which is 36.1. The
  // stamps are in UTC, nine hours before the camera time.
  const Expected expected[] = {
      {"Nikon_D70.jpg", 35.1, 135.1, "2008:03:15", "00:52:01"},
      {"Canon_40D.jpg", 36.1, 139.1, "2008:05:30", "06:56:01"},
  };
  for (const Expected& photo : expected) {
    SCOPED_TRACE(photo.name);
    const fs::path written = photos / "VAZIder" / photo.name;
    ASSERT_TRUE(fs::exists(written));
    std::string out;
    // -n prints the coordinates as plain numbers and -T puts tabs between the fields, which the
    // sscanf pattern below relies on.
    ASSERT_EQ(RunCommand("exiftool -n -T -GPSLatitude -GPSLongitude -GPSLatitudeRef " +
                             ShellQuote(written), &out), 0);
    double latitude = 0, longitude = 0;
    char reference[8] = {};
    ASSERT_EQ(std::sscanf(out.c_str(), "%lf\t%lf\t%7s", &latitude, &longitude, reference), 3) << out;
    // Values such as 35.2 are not exact in the track's floats, so the positions can agree only
    // within a tolerance.
    EXPECT_NEAR(latitude, photo.latitude, 1e-4);
    EXPECT_NEAR(longitude, photo.longitude, 1e-4);
    EXPECT_STREQ(reference, "N");
    ASSERT_EQ(RunCommand("exiftool -T -GPSDateStamp -GPSTimeStamp -DateTimeOriginal " +
                             ShellQuote(written), &out), 0);
    EXPECT_EQ(out, std::string(photo.date_stamp) + "\t" + photo.time_stamp + "\t" +
                       (std::string(photo.name) == "Nikon_D70.jpg" ? "2008:03:15 09:52:01"
                                                                    : "2008:05:30 15:56:01") +
                       "\n");
    // The photo itself is as it was.
    EXPECT_EQ(ReadFileBytes(photos / photo.name), ReadFileBytes(CorpusDir() / photo.name));
  }
  // Without a shooting time there is no position to look up, so this photo gets no copy in the
  // save folder.
  EXPECT_FALSE(fs::exists(photos / "VAZIder" / "Canon_40D_photoshop_import.jpg"));
}

// The sample photos and track of examples/, as the README runs them: the window tags the same
// photos as viva-cli with the same settings (zone +9:00, no deviation), with the same GPS tags as
// exiftool reads them. (The Windows window is held to viva-cli.exe the same way under wine.)
TEST(WindowRun, SamplePhotosAreTaggedAsTheCommandLineTagsThem) {
  if (!HaveExiftool()) GTEST_SKIP() << "exiftool is needed to judge the written photos";
  ScratchDir scratch;
  const fs::path examples = fs::path(VIVA_SOURCE_DIR) / "examples";
  for (const char* copy : {"window", "cli"}) {
    fs::create_directories(scratch / copy);
    fs::copy(examples / "photos", scratch / copy / "photos");
  }
  fs::copy_file(examples / "sample.trl", scratch / "sample.trl");

  ScriptedDialogs dialogs;
  WindowOptions options;
  options.dialogs = &dialogs;
  options.standard_bias = [] { return -540; };
  options.start_folder = Text(scratch / "window" / "photos");
  TfrmMain window(std::move(options));  // the real writer
  ShowAndWait(window);
  ASSERT_EQ(window.cbTZone->currentText(), QStringLiteral("+9:00"));
  dialogs.track_log_choice = Text(scratch / "sample.trl");
  QTest::mouseClick(window.btSlTrl, Qt::LeftButton);
  QTest::keyClick(window.FLBox, Qt::Key_A, Qt::ControlModifier);
  QTest::mouseClick(window.btProc, Qt::LeftButton);
  ASSERT_FALSE(dialogs.messages.empty());
  EXPECT_TRUE(dialogs.errors.empty());

  std::string out;
  ASSERT_EQ(RunCommand("cd " + ShellQuote(scratch / "cli") + " && " + ShellQuote(VIVA_CLI_EXE) +
                           " --track ../sample.trl --zone +9:00 photos >/dev/null 2>&1"),
            0);
  auto tags = [](const fs::path& folder) {
    std::string listed;
    EXPECT_EQ(RunCommand("cd " + ShellQuote(folder) +
                             " && exiftool -n -T -FileName -GPSLatitudeRef -GPSLatitude -GPSLongitudeRef"
                             " -GPSLongitude -GPSAltitudeRef -GPSAltitude -GPSTimeStamp -GPSDateStamp"
                             " -GPSSpeed -GPSSpeedRef -- *.jpg | sort",
                         &listed),
              0);
    return listed;
  };
  const std::string window_tags = tags(scratch / "window" / "photos" / "VAZIder");
  const std::string cli_tags = tags(scratch / "cli" / "photos" / "VAZIder");
  EXPECT_FALSE(window_tags.empty());
  EXPECT_EQ(window_tags, cli_tags);
  const size_t tagged = static_cast<size_t>(std::count(window_tags.begin(), window_tags.end(), '\n'));
  EXPECT_EQ(dialogs.messages[0].toStdString(),
            "5個の選択ファイルのうち\r\n" + std::to_string(tagged) + "件にGPS情報を付加・更新しました");
}

}  // namespace
}  // namespace viva::testing
