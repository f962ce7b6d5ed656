// The main window's behaviour through a scripted view: the folder's photos and their count, the
// spinners, the two choices kept between runs, the run and what it shows, help, exit and the map
// report.
#include "desk/main_window_model.h"

#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "desk/hand_over.h"
#include "desk/path_shortening.h"
#include "exif_read/date_value.h"
#include "platform/errors.h"
#include "platform/path_text.h"
#include "platform/stream.h"
#include "scripted_view.h"
#include "support/builders.h"
#include "support/environment.h"

namespace viva::testing {
namespace {

namespace fs = std::filesystem;

// The built photos' camera time, 2009:05:01 12:00:00, in seconds since 1970 read as UTC.
constexpr uint32_t kCameraSeconds = 1241179200;

// The bias is in minutes and is handed over as a callback that holds its own copy, so it stays
// valid after this function returns. Tests that start no run can leave the writer empty.
MainWindowOptions Options(int bias = -540, PhotoWriter writer = {}) {
  MainWindowOptions options;
  options.standard_bias = [bias] { return bias; };
  options.writer = std::move(writer);
  return options;
}

TEST(MainWindowModel, FormCreatePreselectsTheZoneAndShowsTheTrackHint) {
  struct Row {
    int bias;
    int entry;  // -1: none
  };
  // A bias of 0 is entry 20, and larger biases select later entries. -375 shows that a zone off
  // the full hour can have an entry, while -795 and 765 match none and leave the list without a
  // selection.
  const Row rows[] = {{-540, 6}, {0, 20}, {60, 21}, {-375, 9}, {720, 34}, {-795, -1}, {765, -1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bias);
    ScriptedView view;
    // Emptied first, so that the hint found below must have been set by FormCreate.
    view[Control::btSlTrl].hint.clear();
    MainWindowModel model(view, Options(row.bias));
    model.FormCreate();
    EXPECT_EQ(view[Control::cbTZone].selected_entry, row.entry);
    EXPECT_EQ(view[Control::Label1].text, "ソースファイル");
    EXPECT_EQ(view[Control::btSlTrl].hint, "ｔｒｌファイルを指定します");
  }
}

TEST(MainWindowModel, HelpLiesBesideTheProgramOrInTheInstalledShareFolder) {
  ScratchDir scratch;
  fs::create_directories(scratch / "bin");
  fs::create_directories(scratch / "share" / "viva");
  // With no help file in either folder the answer is still a path, the one beside the program, and
  // not an empty one.
  EXPECT_EQ(HelpPathFor(scratch / "bin"), scratch / "bin" / "Rodadovar.html") << "neither there";
  WriteFileBytes(scratch / "share" / "viva" / "Rodadovar.html", {'x'});
  // Paths compare element by element, so a result that still went through a parent-folder step
  // would differ from this normalised one even if it named the same file.
  EXPECT_EQ(HelpPathFor(scratch / "bin"), (scratch / "share" / "viva" / "Rodadovar.html").lexically_normal());
  WriteFileBytes(scratch / "bin" / "Rodadovar.html", {'x'});
  EXPECT_EQ(HelpPathFor(scratch / "bin"), scratch / "bin" / "Rodadovar.html") << "beside wins";
}

TEST(MainWindowModel, FolderShowsItsPhotosInAnyCaseAndTheCountFollowsTheSelection) {
  ScratchDir scratch;
  for (const char* name : {"b.JPG", "a.jpg", "c.jpeg", "D.JPEG", "e.png", "f.txt", "g.jpg.bak"}) {
    // All files get the same two bytes, so only their names can decide which are listed.
    WriteFileBytes(scratch / name, {0xFF, 0xD8});
  }
  // A folder whose name ends like a photo's must stay out of the list.
  fs::create_directory(scratch / "folder.jpg");
  ScriptedView view;
  MainWindowModel model(view, Options());
  view[Control::lbSelNo].text = "7";
  model.tvFoldChange(scratch.path());
  // The order ignores case as well: compared by bytes, D.JPEG would come before a.jpg.
  EXPECT_EQ(view.files, (std::vector<std::string>{"a.jpg", "b.JPG", "c.jpeg", "D.JPEG"}));
  EXPECT_EQ(model.ListFolder(), scratch.path());
  EXPECT_EQ(view[Control::lbSelNo].text, "") << "a new folder clears the count";

  struct Step {
    std::vector<size_t> selected;
    const char* count;
  };
  // The count is taken from the view's selection at each click, so the steps may grow and shrink
  // it freely; {0, 2, 3} gives "3", and none selected gives an empty text, not "0".
  for (const Step& step : {Step{{0}, "1"}, Step{{0, 2, 3}, "3"}, Step{{}, ""}}) {
    view.selected = step.selected;
    model.FLBoxClick();
    EXPECT_EQ(view[Control::lbSelNo].text, step.count) << "an empty selection shows nothing";
  }

  // A node without a folder (a virtual one, or one that is gone) leaves the list as it was.
  view.selected = {1};
  model.FLBoxClick();
  // Neither an empty path nor a folder that doesn't exist may touch the list, the count or the
  // folder held, so all three still have the values from before these two calls.
  model.tvFoldChange(fs::path());
  model.tvFoldChange(scratch / "gone");
  EXPECT_EQ(view.files.size(), 4u);
  EXPECT_EQ(view[Control::lbSelNo].text, "1");
  EXPECT_EQ(model.ListFolder(), scratch.path());
}

TEST(MainWindowModel, HorizontalExtentFollowsTheLongestNameInAnsiBytes) {
  struct Row {
    const char* name;
    std::vector<std::string> files;
    int row_width;  // what the view measures a row at
    int extent;     // at the designed list width of 226 pixels
  };
  // The estimate is the list width times the longest name's byte count over 28, in whole pixels:
  // 56 bytes give 226 * 56 / 28 = 452. A list without photos counts as one byte, 226 / 28 = 8. The
  // wider of estimate and measured row wins: W.jpg has 5 bytes, which gives 40, so the measured
  // 300 is used.
  const Row rows[] = {
      {"no matching file", {"notes.txt"}, 0, 226 * 1 / 28},
      {"28 ANSI bytes", {"a.jpg", "iiiiiiiiiiiiiiiiiiiiiiii.jpg"}, 0, 226},
      {"double-byte characters count 2", {"写真写真写真写真写真写真.jpg"}, 0, 226},
      {"half-width katakana count 1", {"ｼｬｼﾝｼｬｼﾝｼｬｼﾝｼｬｼﾝｼｬｼﾝｼｬｼﾝ.jpg"}, 0, 226 * 28 / 28},
      {"56 ANSI bytes", {"iiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiii.jpg"}, 0, 452},
      {"a row wider than the estimate", {"W.jpg"}, 300, 300},
  };
  ScratchDir scratch;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The row's name also names its folder, so names must differ and be valid as file names.
    const fs::path folder = scratch / row.name;
    fs::create_directory(folder);
    // The literals are taken as UTF-8; u8path keeps the names right where the platform's narrow
    // encoding is another one.
    for (const std::string& file : row.files) WriteFileBytes(folder / fs::u8path(file), {0xFF});
    ScriptedView view;
    view.row_width = row.row_width;
    MainWindowModel model(view, Options());
    model.tvFoldChange(folder);
    EXPECT_EQ(view.extent, row.extent);
    EXPECT_EQ(model.ListExtent(), row.extent);
  }
  // Two characters of 2 bytes and four of 1 make 8. The half-width name below has three of 1 byte,
  // so 3 + 4 = 7.
  EXPECT_EQ(AnsiLength("写真.jpg"), 8);
  EXPECT_EQ(AnsiLength("ｶﾒﾗ.jpg"), 7);
  // c, a and f count 3, the accented letter 2, the emoji 2 and the extension 4, which makes 11.
  EXPECT_EQ(AnsiLength("café😀.jpg"), 11) << "every character beyond ASCII counts 2";
}

TEST(MainWindowModel, SpinnerPositionsShowInTheirNumberLabels) {
  ScriptedView view;
  MainWindowModel model(view, Options());
  // The positions are set on the view directly; each click handler then reads its own spinner and
  // writes the plain number to the label, without a leading zero for 7.
  view[Control::udHur].position = 24;
  view[Control::udMin].position = 7;
  view[Control::udSec].position = 59;
  model.udHurClick();
  model.udMinClick();
  model.udSecClick();
  EXPECT_EQ(view[Control::Label4].text, "24");
  EXPECT_EQ(view[Control::Label3].text, "7");
  EXPECT_EQ(view[Control::Label2].text, "59");
}

TEST(MainWindowModel, TheMapWindowsDeviationReachesTheControlsWithinTheirRanges) {
  struct Row {
    int64_t seconds;
    int sign_entry;
    int hours, minutes, seconds_shown;
  };
  // 3723 is 1 * 3600 + 2 * 60 + 3. A negative value selects sign entry 1, and the spinners get the
  // magnitude. The limit applies to the whole deviation, not to each part: 200000 s is 55 h 33 min
  // 20 s, and it ends at 24:59:59, not at 24:33:20.
  const Row rows[] = {
      {3723, 0, 1, 2, 3},
      {-3723, 1, 1, 2, 3},
      {0, 0, 0, 0, 0},
      {24 * 3600 + 59 * 60 + 59, 0, 24, 59, 59},
      {-200000, 1, 24, 59, 59},  // beyond the spinners: their most
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.seconds);
    ScriptedView view;
    MainWindowModel model(view, Options());
    model.SetDeviationSeconds(row.seconds);
    EXPECT_EQ(view[Control::cbPsMs].selected_entry, row.sign_entry);
    EXPECT_EQ(view[Control::udHur].position, row.hours);
    EXPECT_EQ(view[Control::udMin].position, row.minutes);
    EXPECT_EQ(view[Control::udSec].position, row.seconds_shown);
    // The labels must follow at once, although no spinner was clicked.
    EXPECT_EQ(view[Control::Label4].text, std::to_string(row.hours));
    EXPECT_EQ(view[Control::Label3].text, std::to_string(row.minutes));
    EXPECT_EQ(view[Control::Label2].text, std::to_string(row.seconds_shown));
  }
}

TEST(MainWindowModel, TrackChoiceAsksTheLayoutAndNamesAMissingFile) {
  ScratchDir scratch;
  WriteFileBytes(scratch / "regular.trl", Trl16Records({1000, 1010, 1020}));
  // A log with this single record leaves its layout open, so choosing it brings up the question;
  // the three regular times of the other log settle the layout without one.
  WriteFileBytes(scratch / "odd.trl", Trl16Records({0x10000}));
  ScriptedView view;
  MainWindowModel model(view, Options());
  model.FormCreate();

  view.track_logs = {scratch / "regular.trl"};
  model.btSlTrlClick();
  EXPECT_TRUE(view.question_texts.empty());
  EXPECT_EQ(model.session().TrackRecordSize, 16);
  EXPECT_EQ(view[Control::Label1].text, PathText(scratch / "regular.trl"));
  EXPECT_EQ(view[Control::btSlTrl].hint, "") << "the hint goes once a track log is held";

  // This file was never written. The message gives its bare name, and the track log chosen before
  // stays in force.
  view.track_logs = {scratch / "typed.trl"};
  model.btSlTrlClick();
  ASSERT_EQ(view.messages, std::vector<std::string>{"typed.trlが見つかりません！"});
  EXPECT_EQ(view[Control::Label1].text, PathText(scratch / "regular.trl"));

  // An empty choice stands for a cancelled dialog: no message is added and the held track log
  // stays.
  view.track_logs.clear();  // cancelled
  model.btSlTrlClick();
  EXPECT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(model.session().TrackPath, scratch / "regular.trl");

  view.track_logs = {scratch / "odd.trl", scratch / "regular.trl"};
  // Aborting does more than refuse the new log: it also drops the regular one held so far, and the
  // label and hint return to their state at start.
  view.answer = QuestionButton::kAbort;
  model.btSlTrlClick();
  ASSERT_EQ(view.question_texts.size(), 1u);
  EXPECT_EQ(view.question_texts[0], kTrackLayoutQuestion);
  EXPECT_EQ(view.question_defaults[0], QuestionButton::kAbort);
  EXPECT_TRUE(model.session().TrackPath.empty());
  EXPECT_TRUE(model.session().MoreTrackPaths.empty()) << "no further files without a first";
  EXPECT_EQ(view[Control::Label1].text, "ソースファイル");
  EXPECT_EQ(view[Control::btSlTrl].hint, "ｔｒｌファイルを指定します");

  view.track_logs = {scratch / "odd.trl", scratch / "regular.trl"};
  // With this answer the log is read as 16-byte records. The first file chosen becomes TrackPath
  // and the rest go to MoreTrackPaths, which holds only the further files.
  view.answer = QuestionButton::kNo;
  model.btSlTrlClick();
  EXPECT_EQ(model.session().TrackRecordSize, 16);
  EXPECT_EQ(model.session().MoreTrackPaths, std::vector<fs::path>{scratch / "regular.trl"});
  EXPECT_TRUE(view.errors.empty());
}

TEST(MainWindowModel, SaveFolderExistingOrOneMissingLevelIsTakenTwoMissingLevelsAreNot) {
  ScratchDir scratch;
  fs::create_directory(scratch / "exists");
  WriteFileBytes(scratch / "plain", {1});
  ScriptedView view;
  MainWindowModel model(view, Options());
  struct Step {
    const char* name;
    fs::path chosen;  // empty: cancelled
    fs::path save_folder_after;
    size_t messages_after;
  };
  // The steps share one model, so their order matters: a refused or cancelled choice must leave
  // the folder of the step before, and messages_after counts the messages since the start.
  const Step steps[] = {
      {"existing", scratch / "exists", scratch / "exists", 0},
      {"one level missing", scratch / "made", scratch / "made", 0},
      {"two levels missing", scratch / "missing" / "twice", scratch / "made", 1},
      {"a file of that name", scratch / "plain", scratch / "made", 2},
      {"cancelled", fs::path(), scratch / "made", 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // The dialog returns a file path and the model takes its parent as the folder. A cancelled
    // dialog must stay an empty path; appending the file name to an empty folder would look like a
    // choice.
    view.save_name = step.chosen.empty() ? fs::path() : step.chosen / kSaveDialogFileName;
    model.btTrgFClick();
    EXPECT_EQ(model.session().SaveFolder, step.save_folder_after);
    EXPECT_EQ(view[Control::Label5].text, PathText(step.save_folder_after));
    ASSERT_EQ(view.messages.size(), step.messages_after);
    // The first two steps leave no message, and back() on an empty vector is undefined.
    if (!view.messages.empty()) {
      EXPECT_EQ(view.messages.back(), kSaveFolderFailed);
    }
  }
  EXPECT_TRUE(fs::is_directory(scratch / "made"));
  // A refused choice must not leave the upper of its two missing levels behind.
  EXPECT_FALSE(fs::exists(scratch / "missing"));
}

TEST(MainWindowModel, LongPathsAreShortenedToTheLabelKeepingTheirName) {
  ScratchDir scratch;
  const fs::path deep = scratch / "an-uncommonly-long-folder-name" / "trip";
  fs::create_directories(deep);
  ScriptedView view;
  view.label_room = 20;
  MainWindowModel model(view, Options());
  // The last level is missing but its parent exists, so the folder gets created and accepted
  // before its path is shortened for the label.
  view.save_name = deep / "pictures" / kSaveDialogFileName;
  model.btTrgFClick();
  // The session keeps the full path; only the text on the label is cut.
  EXPECT_EQ(model.session().SaveFolder, deep / "pictures");
  const char separator = static_cast<char>(fs::path::preferred_separator);
  const std::string shown = view[Control::Label5].text;
  EXPECT_LE(shown.size(), 20u) << shown;
  EXPECT_NE(shown.find(std::string("...") + separator), std::string::npos) << shown;
  const std::string name = std::string(1, separator) + "pictures";
  // Stops the test before the subtraction below could wrap around and make substr throw.
  ASSERT_GE(shown.size(), name.size());
  EXPECT_EQ(shown.substr(shown.size() - name.size()), name) << "the folder's own name stays";
}

TEST(PathShortening, CutsLeadingFoldersUntilThePathFits) {
  struct Row {
    const char* path;
    char separator;
    int room;  // characters that fit
    const char* shown;
  };
  // The drive or root stays as long as it can while folders after it give way to dots. The 21
  // characters of the first path miss a room of 20; without Alpha they are 19 and fit. At 12,
  // "/.../VAZIder" just fits; at 11 the leading separator goes too. If even the dots don't fit,
  // the bare name remains.
  const Row rows[] = {
      {"C:\\Alpha\\Beta\\Gamma\\x", '\\', 30, "C:\\Alpha\\Beta\\Gamma\\x"},
      {"C:\\Alpha\\Beta\\Gamma\\x", '\\', 20, "C:\\...\\Beta\\Gamma\\x"},
      {"C:\\Alpha\\Beta\\Gamma\\x", '\\', 15, "C:\\...\\Gamma\\x"},
      {"C:\\Alpha\\Beta\\Gamma\\x", '\\', 10, "C:\\...\\x"},
      {"C:\\Alpha\\Beta\\Gamma\\x", '\\', 6, "...\\x"},
      {"C:\\Alpha\\Beta\\Gamma\\x", '\\', 1, "x"},
      {"C:\\Alpha\\Beta\\Gamma\\x", '\\', 0, "x"},  // the name itself is never cut
      {"/home/user/photos/VAZIder", '/', 20, "/.../photos/VAZIder"},
      {"/home/user/photos/VAZIder", '/', 12, "/.../VAZIder"},
      {"/home/user/photos/VAZIder", '/', 11, ".../VAZIder"},
      {"/aaaaa/.config/b/x", '/', 16, "/.../.config/b/x"},
      {"/aaaaa/.config/b/x", '/', 10, "/.../b/x"},
      {"\\\\server\\share\\x", '\\', 5, "...\\x"},
      {"track.trl", '/', 1, "track.trl"},
      {"D:\\写真\\旅行\\x.jpg", '\\', 14, "D:\\...\\x.jpg"},  // 旅行 is 6 bytes of UTF-8
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.path) + " in " + std::to_string(row.room));
    int measured = 0;
    // The function under test knows nothing of widths; it asks this callback whether a candidate
    // fits. Here one byte takes one unit of room.
    const std::string shown = ShortenPath(row.path, row.separator, [&](const std::string& text) {
      ++measured;
      return static_cast<int>(text.size()) <= row.room;
    });
    EXPECT_EQ(shown, row.shown);
    EXPECT_LT(measured, 20) << "a step that cuts nothing would go on for ever";
  }
}

// A folder of built photos, a chosen track log and a model over a scripted view whose writer
// records what it was asked and what the window showed meanwhile.
class RecordedRun {
 public:
  // The order counts. FormCreate preselects a zone, so the zone text is set after it; the folder
  // has to be listed before its entries can be selected. The writer captures this object and the
  // model works on its view, so a RecordedRun must stay where it was built.
  explicit RecordedRun(int count) {
    WriteNumberedPhotos(scratch_ / "photos", count, "2009:05:01 12:00:00");
    WriteFileBytes(scratch_ / "dense.trl", DenseTrl16Track());
    MainWindowOptions options = Options(-540, [this](const PhotoWrite& request) {
      // The request and the view are recorded before the hook and the failure, so a photo whose
      // write throws is in requests_ too. Its size is then the number of the current photo,
      // counted from 1.
      requests_.push_back(request);
      seen_.push_back(view_);
      if (during_write_) during_write_(requests_.size());
      if (fail_at_ == requests_.size()) throw WriteError("cannot write " + PathText(request.photo));
      return WriteOutcome::kTagged;
    });
    // Keeps map reports in the scratch folder.
    options.report_folder = scratch_.path();
    model_ = std::make_unique<MainWindowModel>(view_, std::move(options));
    model_->FormCreate();
    view_[Control::cbTZone].text = "+9:00";
    model_->tvFoldChange(scratch_ / "photos");
    view_.track_logs = {scratch_ / "dense.trl"};
    model_->btSlTrlClick();
    for (size_t i = 0; i < view_.files.size(); ++i) view_.selected.push_back(i);
  }

  // Members are destroyed in reverse order, so the view and the scratch folder, declared before
  // the model, outlast it.
  ScriptedView view_;
  ScratchDir scratch_;
  std::unique_ptr<MainWindowModel> model_;
  std::vector<PhotoWrite> requests_;
  std::vector<ScriptedView> seen_;  // the view as each write found it
  // Called inside a write with the photo's number from 1; it may change the view or call the model
  // again, as a user would in mid-run.
  std::function<void(size_t)> during_write_;
  // 0 means no failure, because the count is at least 1 when it is compared.
  size_t fail_at_ = 0;
};

TEST(MainWindowRun, TakesTheSettingsFromTheViewAndEndsWithTheCount) {
  struct Row {
    const char* name;
    const char* sign;
    uint32_t fix_time;
  };
  // Zone "+9:00" (32400 s); the camera clock 1 h 2 min 3 s (3723 s) ahead or behind.
  const Row rows[] = {
      {"ahead", "＋", kCameraSeconds - (32400 + 3723)},
      {"ahead, typed", " + ", kCameraSeconds - (32400 + 3723)},
      {"behind", "－", kCameraSeconds - (32400 - 3723)},
      {"no sign", "", kCameraSeconds - (32400 - 3723)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RecordedRun run(1);
    ScriptedView& view = run.view_;
    view[Control::cbPsMs].text = row.sign;
    view[Control::udHur].position = 1;
    view[Control::udMin].position = 2;
    view[Control::udSec].position = 3;
    view[Control::cbGUp].checked = true;
    view[Control::cbFTS].checked = true;
    run.model_->btProcClick();
    ASSERT_EQ(run.requests_.size(), 1u);
    const PhotoWrite& request = run.requests_[0];
    EXPECT_EQ(request.fix.FixTime, row.fix_time);
    EXPECT_TRUE(request.OverwriteGps);
    EXPECT_TRUE(request.KeepFileTime);
    EXPECT_EQ(request.photo, run.scratch_ / "photos" / "p000.jpg");
    // No save folder was chosen, so the run makes one inside the photos' folder and shows it on
    // the label.
    EXPECT_EQ(request.SaveFolder, run.scratch_ / "photos" / "VAZIder");
    EXPECT_EQ(view[Control::Label5].text, PathText(run.scratch_ / "photos" / "VAZIder"));
    EXPECT_EQ(view.working_list, std::vector<std::string>{"p000.jpg"});
    EXPECT_EQ(view.messages,
              std::vector<std::string>{"1個の選択ファイルのうち\r\n1件にGPS情報を付加・更新しました"});
    // A finished run clears the selection and its count, so the next run needs a new selection.
    EXPECT_TRUE(view.selected.empty());
    EXPECT_EQ(view[Control::lbSelNo].text, "");
    EXPECT_TRUE(view[Control::btReport].visible) << "a run that settled photos has a map";
  }
}

// With the context menu's camera clocks on, each camera's photos get the deviation the track
// decides for that camera, whatever the deviation controls say, and a message after the final one
// names each camera with it. Two cameras, one 7 min 13 s ahead, one 1 h 2 min behind; the track
// has three stretches of ten seconds an hour apart, so that only the right deviation places both
// ends of each.
TEST(MainWindowRun, EachCameraGetsTheClockTheTrackFindsForItWhenAsked) {
  ScratchDir scratch;
  fs::create_directory(scratch / "photos");
  constexpr int64_t kT0 = 1715940000;  // 2024-05-17T10:00:00Z
  std::string gpx = "<gpx version=\"1.1\"><trk>";
  for (int hour = 0; hour < 3; ++hour) {
    gpx += "<trkseg>";
    for (int second : {0, 10}) {
      std::string time = FormatExifDateTime(kT0 + hour * 3600 + second);
      // Turns the EXIF form 2024:05:17 10:00:00 into the form GPX uses: the colons at 4 and 7
      // become hyphens and the blank at 10 becomes a T. The colons of the time stay.
      time[4] = time[7] = '-';
      time[10] = 'T';
      gpx += "<trkpt lat=\"4" + std::to_string(hour) + ".5\" lon=\"11.5\"><time>" + time +
             "Z</time></trkpt>";
    }
    gpx += "</trkseg>";
  }
  gpx += "</trk></gpx>";
  WriteFileBytes(scratch / "trip.gpx", Bytes(gpx.begin(), gpx.end()));
  const struct {
    const char* make;
    const char* model;
    int64_t ahead;
  } kCameras[] = {{"Canon", "Canon EOS 40D", 7 * 60 + 13}, {"NIKON CORPORATION", "NIKON D70", -3720}};
  // Keyed by file name, since the writer's requests name only the photo and not its camera.
  std::map<std::string, int64_t> true_time;
  for (const auto& camera : kCameras) {
    // Counted from the start of the track: 0 opens the first stretch, 3610 closes the second (3600
    // to 3610) and 7205 lies inside the third (7200 to 7210).
    for (const int64_t second : {0, 3610, 7205}) {
      PhotoFields fields;
      fields.make = camera.make;
      fields.model = camera.model;
      // The camera writes its own wrong clock: true time plus 433 s for one, true time less 3720 s
      // for the other.
      fields.date_time_original = FormatExifDateTime(kT0 + second + camera.ahead);
      // The first five letters of the make keep the two cameras' files apart, as both have photos
      // at the same seconds.
      const std::string name = std::string(camera.make).substr(0, 5) + std::to_string(second) + ".jpg";
      WriteFileBytes(scratch / "photos" / name, PhotoOf(true, fields));
      true_time[name] = kT0 + second;
    }
  }
  std::vector<PhotoWrite> requests;
  ScriptedView view;
  MainWindowModel model(view, Options(0, [&requests](const PhotoWrite& request) {
                          requests.push_back(request);
                          return WriteOutcome::kTagged;
                        }));
  model.FormCreate();
  // With bias 0 and zone 0 the deviation is the only difference between camera time and track
  // time.
  view[Control::cbTZone].text = " 0";
  view[Control::udMin].position = 30;  // not used with the cameras' own clocks
  model.tvFoldChange(scratch / "photos");
  view.track_logs = {scratch / "trip.gpx"};
  model.btSlTrlClick();
  for (size_t i = 0; i < view.files.size(); ++i) view.selected.push_back(i);
  model.SetCameraClocks(true);
  model.btProcClick();

  ASSERT_EQ(requests.size(), 6u);
  for (const PhotoWrite& request : requests) {
    SCOPED_TRACE(PathText(request.photo));
    EXPECT_EQ(request.fix.FixTime, true_time.at(PathText(request.photo.filename())));
  }
  ASSERT_EQ(view.messages.size(), 2u);
  EXPECT_EQ(view.messages[0], "6個の選択ファイルのうち\r\n6件にGPS情報を付加・更新しました");
  // 433 s read as 7 min 13 s and 3720 s as 1 h 2 min, signed as ahead and behind. Searching for
  // each part leaves the order of the cameras open.
  EXPECT_NE(view.messages[1].find("+0:07:13"), std::string::npos) << view.messages[1];
  EXPECT_NE(view.messages[1].find("-1:02:00"), std::string::npos) << view.messages[1];
}

TEST(MainWindowRun, LocksTheRunsSettingsButNotTheOptionsAndShowsTheBarFromFiftyTwoFiles) {
  // The two sides of the limit: 51 files run without the bar, 52 with it.
  for (const int files : {51, 52}) {
    SCOPED_TRACE(files);
    RecordedRun run(files);
    run.model_->btProcClick();
    ASSERT_EQ(run.requests_.size(), static_cast<size_t>(files));
    // The locks are gone when the run returns, so they can be checked only in the copies of the
    // view made during each write.
    for (const ScriptedView& seen : run.seen_) {
      EXPECT_TRUE(seen.busy);
      EXPECT_EQ(seen.controls[static_cast<size_t>(Control::pbGP)].visible, files >= 52);
      for (const Control locked : {Control::FLBox, Control::tvFold, Control::cbTZone,
                                   Control::cbPsMs, Control::udHur, Control::udMin,
                                   Control::udSec, Control::btSlTrl, Control::btTrgF,
                                   Control::btProc, Control::btReport}) {
        EXPECT_FALSE(seen.controls[static_cast<size_t>(locked)].enabled) << Design(locked).name;
      }
      // These stay usable in mid-run: the two options are read afresh for each photo, and exit has
      // to be able to end the run.
      EXPECT_TRUE(seen.controls[static_cast<size_t>(Control::cbFTS)].enabled);
      EXPECT_TRUE(seen.controls[static_cast<size_t>(Control::cbGUp)].enabled);
      EXPECT_TRUE(seen.controls[static_cast<size_t>(Control::btExit)].enabled);
    }
    if (files >= 52) {
      EXPECT_EQ(run.view_.progress, 100);
    }
    EXPECT_FALSE(run.view_[Control::pbGP].visible);
    EXPECT_FALSE(run.view_.busy);
    EXPECT_TRUE(run.view_[Control::btProc].enabled);
    EXPECT_TRUE(run.view_[Control::FLBox].enabled);
    EXPECT_FALSE(run.model_->RunActive());
  }
}

TEST(MainWindowRun, OptionsChangedDuringTheRunReachTheNextPhotoAndNoSecondRunStarts) {
  RecordedRun run(3);
  // The box is ticked while the first photo is being written, so that photo still goes out with
  // the old setting and the second is the first to carry the new one. The nested click must return
  // without effect, or there would be more than three requests.
  run.during_write_ = [&](size_t n) {
    if (n == 1) {
      run.view_[Control::cbGUp].checked = true;
      run.model_->btProcClick();  // the run button again, mid-run
    }
  };
  run.model_->btProcClick();
  ASSERT_EQ(run.requests_.size(), 3u) << "each photo written once";
  EXPECT_FALSE(run.requests_[0].OverwriteGps);
  EXPECT_TRUE(run.requests_[1].OverwriteGps);
  EXPECT_EQ(run.view_.messages.size(), 1u) << "one final message";
}

TEST(MainWindowRun, ClosingDuringARunEndsItAfterThePhotoInHandThenCloses) {
  RecordedRun run(3);
  run.during_write_ = [&](size_t n) {
    if (n == 1) {
      // A refusal here only postpones the closing: the run notes the wish, stops before the second
      // photo and then closes the window itself.
      EXPECT_FALSE(run.model_->CloseRequested());
    }
  };
  run.model_->btProcClick();
  EXPECT_EQ(run.requests_.size(), 1u);
  EXPECT_TRUE(run.view_.messages.empty()) << "no final message";
  EXPECT_TRUE(run.view_.errors.empty());
  EXPECT_TRUE(run.view_.closed);
  EXPECT_FALSE(run.view_.busy);
  EXPECT_FALSE(run.model_->RunActive());
  EXPECT_TRUE(run.model_->CloseRequested()) << "no run holds the window now";
}

TEST(MainWindowRun, APhotoThatCannotBeWrittenIsListedAfterTheFinalMessage) {
  RecordedRun run(3);
  run.fail_at_ = 2;
  run.model_->btProcClick();
  ASSERT_EQ(run.view_.messages.size(), 2u);
  // The run goes on past the failure: the third photo is still written, which makes 2 of 3.
  EXPECT_EQ(run.view_.messages[0], "3個の選択ファイルのうち\r\n2件にGPS情報を付加・更新しました");
  const std::string photo = PathText(run.requests_[1].photo);
  EXPECT_EQ(run.view_.messages[1], std::string(kUntaggedHeading) + "\r\n" + photo +
                                       "\r\n    cannot write " + photo);
  // A failed photo belongs in the list of untagged ones and must not also be shown as an error.
  EXPECT_TRUE(run.view_.errors.empty());
}

TEST(MainWindowRun, TheMapOpensOverASelectionWithATrackAndItsPositionsServeOneRun) {
  RecordedRun run(1);
  EXPECT_TRUE(run.model_->MapMayOpen());
  GivenPosition given;
  // Place 0 is the run's only photo.
  given.place = 0;
  given.latitude = 34.0;
  given.longitude = 135.0;
  run.model_->SetGivenPositions({given});
  EXPECT_EQ(run.model_->SettingsNow().given_positions.size(), 1u);
  run.model_->btProcClick();
  ASSERT_EQ(run.requests_.size(), 1u);
  // The track would give this photo a position as well, so the value proves that the one given by
  // hand takes precedence.
  EXPECT_NEAR(run.requests_[0].fix.FixLatitude, 34.0, 1e-6) << "the position given by hand, not the track's";
  EXPECT_TRUE(run.model_->SettingsNow().given_positions.empty()) << "for that run only";
  EXPECT_FALSE(run.model_->MapMayOpen()) << "the run cleared the selection";
  // Selecting again first leaves the lost track log as the only reason for the refusal at the end.
  run.view_.selected = {0};
  EXPECT_TRUE(run.model_->MapMayOpen());
  run.view_.answer = QuestionButton::kAbort;
  WriteFileBytes(run.scratch_ / "odd.trl", Trl16Records({0x10000}));
  run.view_.track_logs = {run.scratch_ / "odd.trl"};
  run.model_->btSlTrlClick();  // aborted: no track log
  EXPECT_FALSE(run.model_->MapMayOpen());
}

TEST(MainWindowRun, NothingHappensWithoutTrackLogOrSelection) {
  RecordedRun run(1);
  // The track log stays chosen, so the missing selection alone stops the run, and it does so
  // before the save folder is created.
  run.view_.selected.clear();
  run.model_->btProcClick();
  EXPECT_TRUE(run.requests_.empty());
  EXPECT_TRUE(run.view_.messages.empty());
  EXPECT_FALSE(fs::exists(run.scratch_ / "photos" / "VAZIder"));
}

TEST(MainWindowRun, AnUnknownZoneIsRefusedWithAMessageAndTheSelectionStays) {
  RecordedRun run(1);
  run.view_[Control::cbTZone].text = "somewhere";
  run.model_->btProcClick();
  EXPECT_TRUE(run.requests_.empty());
  EXPECT_EQ(run.view_.messages.size(), 1u);
  // The selection survives, unlike after a finished run, so the zone can be corrected and the run
  // started again at once.
  EXPECT_EQ(run.view_.selected.size(), 1u);
}

TEST(UntaggedPhotos, TwentyAreNamedAndTheRestCounted) {
  std::vector<UntaggedPhoto> problems;
  // p0 to p19 are the twenty that get named; p20 to p22 appear only as the count of 3 in the last
  // line.
  for (int i = 0; i < 23; ++i) problems.push_back({fs::path("p" + std::to_string(i) + ".jpg"), "why"});
  const std::string text = UntaggedPhotosText(problems);
  // rfind with position 0 can match only at the start, so this checks that the text begins with
  // the heading.
  EXPECT_EQ(text.rfind(kUntaggedHeading, 0), 0u);
  EXPECT_NE(text.find("\r\np19.jpg\r\n    why"), std::string::npos);
  EXPECT_EQ(text.find("p20.jpg"), std::string::npos);
  const std::string tail = "\r\nほか3件";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_EQ(UntaggedPhotosText({}), "");

  struct Row {
    PhotoResult result;
    bool listed;
  };
  // The split is between photos passed over by rule, such as one before the track or one with
  // complete GPS data, and photos that could not be dealt with. Only the latter yield a reason,
  // and an empty reason keeps a photo off the list.
  for (const Row row : {Row{PhotoResult::kTagged, false}, Row{PhotoResult::kBeforeTrack, false},
                        Row{PhotoResult::kNoShootingTime, false}, Row{PhotoResult::kGpsComplete, false},
                        Row{PhotoResult::kNotPlaced, true}, Row{PhotoResult::kUnreadable, true},
                        Row{PhotoResult::kMakerDataWouldChange, true}}) {
    PhotoRecord record;
    record.result = row.result;
    EXPECT_EQ(!UntaggedReason(record).empty(), row.listed) << static_cast<int>(row.result);
  }
}

TEST(MainWindowModel, HelpComesForwardWhenOpenAndOpensOtherwise) {
  struct Row {
    HelpWindowState state;
    const char* action;
  };
  for (const Row row : {Row{HelpWindowState::kMinimised, "help restored"},
                        Row{HelpWindowState::kShown, "help raised"},
                        Row{HelpWindowState::kNone, "help opened "}}) {
    ScriptedView view;
    MainWindowOptions options = Options();
    options.program_folder = "/opt/viva";
    MainWindowModel model(view, options);
    model.FormCreate();
    view.help_window = row.state;
    model.btHelpClick();
    // One entry means that an open help window is brought forward without a second one being
    // opened as well.
    ASSERT_EQ(view.log.size(), 1u);
    std::string expected = row.action;
    // The action text for this state ends in a blank, to which the path is joined.
    if (row.state == HelpWindowState::kNone) expected += (fs::path("/opt/viva") / kHelpFileName).string();
    EXPECT_EQ(view.log[0], expected);
  }
}

TEST(MainWindowModel, VersionAndExit) {
  ScriptedView view;
  MainWindowModel model(view, Options());
  model.btVerClick();
  model.btExitClick();
  // Compared in order: the version window is logged first, and exit closes at once because no run
  // is active.
  EXPECT_EQ(view.log, (std::vector<std::string>{"version window", "closed"}));
}

TEST(MainWindowModel, TheMapReportOfTheLastRunOpensInTheBrowser) {
  RecordedRun run(2);
  MainWindowModel& model = *run.model_;
  model.btReportClick();
  // A click before the first run must be ignored quietly, since there is no result to draw.
  EXPECT_TRUE(run.view_.opened_pages.empty()) << "no run, no report";
  run.model_->btProcClick();
  model.btReportClick();
  ASSERT_EQ(run.view_.opened_pages.size(), 1u);
  EXPECT_EQ(run.view_.opened_pages[0], model.LastReportFile());
  EXPECT_EQ(model.LastReportFile().parent_path(), run.scratch_.path());
  std::string html;
  {
    // Read as binary so the bytes reach the search unchanged; the block closes the file before the
    // next report is made.
    std::ifstream in(model.LastReportFile(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    html = text.str();
  }
  EXPECT_NE(html.find("結合した写真 (2)"), std::string::npos);
  EXPECT_NE(html.find("dense.trl"), std::string::npos);
  // The second click has no new run behind it, yet it must write another file instead of reopening
  // the first.
  model.btReportClick();
  ASSERT_EQ(run.view_.opened_pages.size(), 2u);
  EXPECT_NE(run.view_.opened_pages[1], run.view_.opened_pages[0]) << "each report a file of its own";
  EXPECT_TRUE(run.view_.errors.empty());
}

// Stands in for a window of the program that is already running: the queries answer from the two
// flags, and only the actions are logged, so a test sees exactly what was done to the window and
// in which order.
class FakeRunningWindow : public RunningWindow {
 public:
  bool found = false;
  bool minimised = false;
  std::vector<std::string> calls;
  bool Find() override { return found; }
  bool IsMinimised() override { return minimised; }
  void Restore() override { calls.push_back("restore"); }
  void BringToFront() override { calls.push_back("front"); }
};

TEST(HandOver, ARunningWindowIsRestoredAndBroughtToTheFront) {
  struct Row {
    bool found;
    bool minimised;
    bool handed_over;
    std::vector<std::string> calls;
  };
  // Without a running window the result is false and nothing is touched. A minimised one must be
  // restored before it is brought forward, which the ordered comparison of calls checks; one
  // already on screen gets no restore.
  const Row rows[] = {
      {false, false, false, {}},
      {true, false, true, {"front"}},
      {true, true, true, {"restore", "front"}},
  };
  for (const Row& row : rows) {
    FakeRunningWindow running;
    running.found = row.found;
    running.minimised = row.minimised;
    EXPECT_EQ(HandOverToRunningWindow(running), row.handed_over);
    EXPECT_EQ(running.calls, row.calls);
  }
}

}  // namespace
}  // namespace viva::testing
