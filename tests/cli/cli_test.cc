// viva-cli through its real executable: options, outcomes, messages and exit statuses.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_harness.h"
#include "support/builders.h"
#include "support/environment.h"

namespace viva::testing {
namespace {

namespace fs = std::filesystem;

// The summary for a run over all nine photos of Scene, two of which (tagged.jpg and near.jpg) can
// be tagged. Adding a photo to Scene or changing the fate of one means changing both numbers here.
const std::string kFinalNine = "9個の選択ファイルのうち\n2件にGPS情報を付加・更新しました";

// 2009-05-01 12:00:00 UTC and the track around it: two points 100 seconds apart, a gap of almost
// an hour, two more points 100 seconds apart. All four share the high 16 bits of their times, and
// the TRL20 layout is detected.
const uint32_t kBase = UtcSeconds(2009, 5, 1, 12, 0, 0);
// Latitude rises by 0.1 degrees from point to point while longitude stays at 139, so the latitude
// written to a photo shows where between two points it was placed. The last value of each record
// is the speed, which the tests read back as GPSSpeed.
const std::vector<TrackRecord> kTrack = {
    {kBase, 35.0f, 139.0f, 10.0f, 4.0f},
    {kBase + 100, 35.1f, 139.0f, 10.0f, 4.0f},
    {kBase + 3600, 35.2f, 139.0f, 10.0f, 4.0f},
    {kBase + 3700, 35.3f, 139.0f, 10.0f, 4.0f},
};

// A JPEG with an image but no Exif segment, so there is no place where a shooting time could
// stand.
Bytes NoExifPhoto() { return JpegBuilder().Soi().ImageAndEoi().Build(); }

// A folder "photos" with one photo of each fate and the track "track.trl" beside it.
struct Scene {
  // Must stay the first member: members are initialised in the order of their declaration, and
  // photos and save are built from dir.
  ScratchDir dir;
  fs::path photos = dir / "photos";
  fs::path save = dir / "save";

  // Both folders have to exist before the files are written into them. The save folder starts
  // empty, so whatever a test finds there came from the run or from the test itself.
  Scene() {
    fs::create_directories(photos);
    fs::create_directories(save);
    WriteTrl20(dir / "track.trl", kTrack);
    // 60 seconds before the first track point.
    WriteFileBytes(photos / "before.jpg", PhotoWithDate(true, "2009:05:01 11:59:00"));
    // 50 seconds after the first point and 50 before the second, so its position is the middle of
    // the two.
    WriteFileBytes(photos / "tagged.jpg", PhotoWithDate(true, "2009:05:01 12:00:50"));
    // 400 seconds after the first point, which is 300 seconds into the long gap between the second
    // and third points. That is still close enough to the second point to be tagged.
    WriteFileBytes(photos / "near.jpg", PhotoWithDate(false, "2009:05:01 12:06:40"));
    // 1800 seconds after the first point, so 1700 seconds from the second and 1800 from the third.
    // It lies inside the track's time span but too far from either neighbour, unlike near.jpg.
    WriteFileBytes(photos / "far.jpg", PhotoWithDate(true, "2009:05:01 12:30:00"));
    // 7200 seconds after the first point, while the track ends at 3700.
    WriteFileBytes(photos / "after.jpg", PhotoWithDate(false, "2009:05:01 14:00:00"));
    WriteFileBytes(photos / "nodate.jpg", NoExifPhoto());
    // Text under a photo's name: it is expected to be reported like a photo without a date, not to
    // stop the run.
    WriteFileBytes(photos / "text.jpg", {'h', 'e', 'l', 'l', 'o', '\n'});
    WriteFileBytes(photos / "empty.jpg", {});
    // Dated 60 seconds after the first point, well on the track, so the GPS information it already
    // holds is the one thing that keeps it from being tagged.
    WriteFileBytes(photos / "gps.jpg", PhotoWithCompleteGps(true, "2009:05:01 12:01:00"));
  }

  // The paths are relative to the scene's folder, so they hold only when RunCli gets
  // scene.dir.path() as its working folder. The -v lines repeat them as given, and the tests look
  // the lines up by these same strings.
  std::vector<std::string> AllPhotos() const {
    return {"photos/before.jpg", "photos/tagged.jpg", "photos/near.jpg",
            "photos/far.jpg",    "photos/after.jpg",  "photos/nodate.jpg",
            "photos/text.jpg",   "photos/empty.jpg",  "photos/gps.jpg"};
  }

  // Builds a command line of the track, then the caller's options, then all nine photos. An option
  // that takes a value must be passed together with it, or the first photo would follow it
  // directly.
  std::vector<std::string> Args(std::vector<std::string> options) const {
    std::vector<std::string> args = {"--track", "track.trl"};
    args.insert(args.end(), options.begin(), options.end());
    for (const std::string& photo : AllPhotos()) args.push_back(photo);
    return args;
  }
};

using Lines = std::map<std::string, std::pair<std::string, std::string>>;

// The reference test for outcomes: one run over every fate in Scene, checked on standard output,
// on standard error, in the save folder and in the written tags.
TEST(CliOutcomes, EveryPhotoGetsOneLineWithItsOutcome) {
  Scene scene;
  const CliResult result =
      RunCli(scene.Args({"--zone", "0", "--save", "save", "-v"}), scene.dir.path());
  // Seven of the nine photos stay untagged and the status is still 0: being off the track, undated
  // or already complete is an outcome, not a failure.
  EXPECT_EQ(result.status, 0) << result.err;
  // Keyed by the path as given. The pair holds the camera time, or "-" where none could be read,
  // and then the outcome.
  const Lines expected = {
      {"photos/before.jpg", {"2009:05:01 11:59:00", "before track"}},
      {"photos/tagged.jpg", {"2009:05:01 12:00:50", "tagged"}},
      {"photos/near.jpg", {"2009:05:01 12:06:40", "tagged"}},
      {"photos/far.jpg", {"2009:05:01 12:30:00", "too far from track"}},
      {"photos/after.jpg", {"2009:05:01 14:00:00", "after track"}},
      {"photos/nodate.jpg", {"-", "no shooting time"}},
      {"photos/text.jpg", {"-", "no shooting time"}},
      {"photos/empty.jpg", {"-", "no shooting time"}},
      {"photos/gps.jpg", {"2009:05:01 12:01:00", "GPS complete"}},
  };
  // Comparing whole maps also catches a photo that is missing or one that should not be listed.
  // The order of the lines is lost in a map, so tests that care about order compare result.out
  // itself.
  EXPECT_EQ(result.Lines(), expected) << result.out;
  EXPECT_NE(result.err.find(kFinalNine), std::string::npos) << result.err;
  // Only the tagged photos may appear in the save folder; an untagged photo is not copied there.
  EXPECT_EQ(FolderEntries(scene.save), (std::vector<std::string>{"near.jpg", "tagged.jpg"}));
  // The originals are untouched.
  EXPECT_EQ(ReadFileBytes(scene.photos / "tagged.jpg"), PhotoWithDate(true, "2009:05:01 12:00:50"));
  // The expected bytes are built again by the same call that made the photo, so any change to the
  // original shows.
  EXPECT_EQ(ReadFileBytes(scene.photos / "near.jpg"), PhotoWithDate(false, "2009:05:01 12:06:40"));
  // The tags are read back with an independent tool where it is installed. Without it the checks
  // above still run and these are passed over.
  if (HaveExiftool()) {
    // Halfway between 35.0 and 35.1.
    EXPECT_NEAR(std::stod(ExiftoolValue(scene.save / "tagged.jpg", "GPSLatitude")), 35.05, 1e-4);
    // Both neighbouring points lie at longitude 139, so the interpolated value is 139 as well.
    EXPECT_NEAR(std::stod(ExiftoolValue(scene.save / "tagged.jpg", "GPSLongitude")), 139.0, 1e-4);
    EXPECT_EQ(ExiftoolValue(scene.save / "tagged.jpg", "GPSDateStamp"), "2009:05:01");
    // Both neighbouring points have speed 4, so this holds however the speed is taken from them.
    EXPECT_EQ(ExiftoolValue(scene.save / "tagged.jpg", "GPSSpeed"), "4");
    // 300 seconds after the second point, 3200 before the third: 35.1 + 0.1 * 300 / 3500.
    EXPECT_NEAR(std::stod(ExiftoolValue(scene.save / "near.jpg", "GPSLatitude")), 35.108571, 1e-4);
  }
}

// The per-photo lines belong to -v alone, while the summary goes to standard error with or without
// it.
TEST(CliOutcomes, WithoutVerboseNothingGoesToStandardOutput) {
  Scene scene;
  const CliResult result = RunCli(scene.Args({"--zone", "0", "--save", "save"}), scene.dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  // An exact comparison: even an empty line on standard output would fail here.
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find(kFinalNine), std::string::npos) << result.err;
}

// The photo is dated exactly at the only point, and even so one point forms no interval to place
// it in. The outcome is "not enclosed", not "before track" or "after track".
TEST(CliOutcomes, ASingleTrackPointEnclosesNothing) {
  ScratchDir dir;
  // One record is 20 bytes long, which is too little to tell the two layouts apart, so the run
  // below passes --layout 20.
  WriteTrl20(dir / "one.trl", {{kBase, 35.0f, 139.0f, 10.0f, 0.0f}});
  WriteFileBytes(dir / "at.jpg", PhotoWithDate(true, "2009:05:01 12:00:00"));
  const CliResult result =
      RunCli({"--track", "one.trl", "--layout", "20", "--zone", "0", "-v", "at.jpg"}, dir.path());
  // Nothing was tagged, yet the run counts as completed; the summary below accordingly says 0 of
  // 1.
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.Lines(), (Lines{{"at.jpg", {"2009:05:01 12:00:00", "not enclosed"}}}));
  EXPECT_NE(result.err.find("1個の選択ファイルのうち\n0件にGPS情報を付加・更新しました"),
            std::string::npos)
      << result.err;
}

// A read-only file in the save folder is taken as one that must not be overwritten. The photo is
// on the track, so the refusal comes from the destination alone.
TEST(CliOutcomes, AReadOnlyFileOfThePhotosNameInTheSaveFolderIsNotReplaced) {
  Scene scene;
  // Three bytes that no tagged photo could consist of, so the check at the end can tell whether
  // the file was replaced.
  WriteFileBytes(scene.save / "tagged.jpg", {1, 2, 3});
  SetFileMode(scene.save / "tagged.jpg", 0444);
  const CliResult result =
      RunCli({"--track", "track.trl", "--zone", "0", "--save", "save", "-v", "photos/tagged.jpg"},
             scene.dir.path());
  // Unlike a photo that is off the track, a photo that should have been written and was not turns
  // the status to 1.
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(result.Lines(), (Lines{{"photos/tagged.jpg", {"2009:05:01 12:00:50", "not placed"}}}));
  EXPECT_EQ(ReadFileBytes(scene.save / "tagged.jpg"), (Bytes{1, 2, 3}));
}

// A photo on the track that gives no tagged photo for a reason of its own is told on standard
// error whatever -v says, the others are tagged, and the command ends with status 1, so that
// "viva-cli ... && next" does not go on as if all was well.
TEST(CliOutcomes, APhotoThatCouldNotBeTaggedForItsOwnSakeIsToldAndEndsWithOne) {
  // A photo dated on the track whose Exif segment would grow past its limit.
  TiffBuilder tiff(true);
  // Two directories: the long text goes into the first and the date into the second, which is
  // reachable only through the pointer added below.
  const int ifd0 = tiff.AddIfd();
  const int exif = tiff.AddIfd();
  // A JPEG segment states its length in 16 bits, so it holds at most 65533 bytes of content. This
  // text takes 65300 of them and leaves 233 for everything else, so the photo can still be built
  // and read but has no room for GPS information.
  tiff.AddAscii(ifd0, 270, std::string(65300, 'd'));
  tiff.AddPointer(ifd0, 34665, exif);
  tiff.AddAscii(exif, 36867, "2009:05:01 12:00:40");
  const Bytes too_large = JpegBuilder().Soi().ExifApp1(tiff.Build()).ImageAndEoi().Build();
  // The outcome is both the expected text and the switch that chooses how refused.jpg is prepared
  // in the loop below, so a new case needs a branch there too.
  struct Case {
    const char* name;
    std::string outcome;
  } cases[] = {
      {"a read-only file of its name in the save folder", "not placed"},
      {"an Exif segment that would grow too large", "not placed: Exif too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Standard error must name the photo with -v and without it; the flag only adds the lines on
    // standard output.
    for (const bool verbose : {false, true}) {
      // A new scene for each run, so that the tagged.jpg found at the end was written by this run
      // and not by the one before.
      Scene scene;
      // Here the photo itself is ordinary and the obstacle is a read-only file of its name in the
      // save folder.
      if (c.outcome == "not placed") {
        WriteFileBytes(scene.photos / "refused.jpg", PhotoWithDate(true, "2009:05:01 12:00:40"));
        WriteFileBytes(scene.save / "refused.jpg", {1, 2, 3});
        SetFileMode(scene.save / "refused.jpg", 0444);
      } else {
        // Here the save folder is free and the obstacle is in the photo.
        WriteFileBytes(scene.photos / "refused.jpg", too_large);
      }
      // The refused photo comes first on the command line and is also ten seconds earlier than
      // tagged.jpg, so the second photo is tagged only if the run goes on after the refusal.
      std::vector<std::string> args = {"--track", "track.trl", "--zone", "0", "--save", "save",
                                       "photos/refused.jpg", "photos/tagged.jpg"};
      if (verbose) args.push_back("-v");
      const CliResult result = RunCli(args, scene.dir.path(), {"TZ=UTC0"});
      EXPECT_EQ(result.status, 1) << result.err;
      // The line break is part of the search: without it "not placed" would also match the longer
      // "not placed: Exif too large".
      EXPECT_NE(result.err.find("viva-cli: photos/refused.jpg: " + c.outcome + "\n"),
                std::string::npos)
          << result.err;
      if (c.outcome == "not placed: Exif too large") {
        // Told in the language of the other messages, naming the photo in the system's form.
        const std::string named = fs::path("photos/refused.jpg").make_preferred().string();
        EXPECT_NE(result.err.find("Error: " + named + "\nThe Exif segment would reach 65 KB.\n" +
                                  "The file has not been changed.\n"),
                  std::string::npos)
            << result.err;
        EXPECT_EQ(result.err.find("Exifが"), std::string::npos) << result.err;
      }
      if (verbose) {
        EXPECT_EQ(result.Lines(),
                  (Lines{{"photos/refused.jpg", {"2009:05:01 12:00:40", c.outcome}},
                         {"photos/tagged.jpg", {"2009:05:01 12:00:50", "tagged"}}}));
      }
      // The refusal of one photo must not cost the other its result.
      EXPECT_TRUE(fs::exists(scene.save / "tagged.jpg"));
    }
  }
}

// When no photo of the run can be placed, for one shared reason, the run ends with a message of
// its own and status 1. The same outcomes in a run that also has photos to tag leave the status at
// 0, as the first test shows.
TEST(CliOutcomes, RunsThatEndEarlyShowTheirMessageAndExitWithOne) {
  struct Case {
    const char* name;
    std::vector<std::string> photos;
    std::string message;
    // The outcome expected for every photo of the case, which is why a case must not mix photos of
    // different fates.
    std::string outcome;
  } cases[] = {
      {"every photo after the track",
       {"photos/after.jpg"},
       "画像日時が新しいのでマッチしません",
       "after track"},
      {"every photo before the track",
       {"photos/before.jpg"},
       "画像日時が古いのでマッチしません",
       "before track"},
      {"no photo with a shooting time",
       {"photos/nodate.jpg", "photos/empty.jpg"},
       "画像に撮影（画像生成）日時がありません",
       "no shooting time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    // No --save here, so the default folder VAZIder beside the photos is the one that must not
    // appear.
    std::vector<std::string> args = {"--track", "track.trl", "--zone", "0", "-v"};
    args.insert(args.end(), c.photos.begin(), c.photos.end());
    const CliResult result = RunCli(args, scene.dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    const Lines lines = result.Lines();
    // Has to come before the loop: with no lines at all the loop would check nothing and the test
    // would pass.
    ASSERT_EQ(lines.size(), c.photos.size()) << result.out;
    for (const auto& [photo, line] : lines) EXPECT_EQ(line.second, c.outcome) << photo;
    // The default save folder is made only when there is something to put into it; a run that ends
    // early leaves no empty folder behind.
    EXPECT_FALSE(fs::exists(scene.photos / "VAZIder"));
  }
}

// The default save folder is needed here, because tagged.jpg is on the track, but its name is
// already taken by an ordinary file.
TEST(CliOutcomes, ADefaultSaveFolderThatCannotBeMadeEndsTheRun) {
  Scene scene;
  WriteFileBytes(scene.photos / "VAZIder", {'x'});  // a file where the folder should go
  const CliResult result =
      RunCli({"--track", "track.trl", "--zone", "0", "-v", "photos/tagged.jpg"}, scene.dir.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("保存用フォルダが作成できませんでした。"), std::string::npos)
      << result.err;
  const Lines lines = result.Lines();
  // Must be an ASSERT, since the next check dereferences lines.begin(), which is not allowed on an
  // empty map.
  ASSERT_EQ(lines.size(), 1u) << result.out;
  // Searching backwards from position 0 can match only at the start, so this tests for the prefix
  // "error: " and leaves the rest of the text open.
  EXPECT_EQ(lines.begin()->second.second.rfind("error: ", 0), 0u) << result.out;
  // The file that was in the way must be neither deleted nor overwritten.
  EXPECT_EQ(ReadFileBytes(scene.photos / "VAZIder"), (Bytes{'x'}));
}

// Photos whose dates are unset, blank or unreadable are told as such and never stop the others.
TEST(CliOutcomes, PhotosWithoutAUsableDateAreToldAndTheOthersTagged) {
  Scene scene;
  // Month 13, day 45 and hour 99: the field is filled in but is no date, so the outcome quotes its
  // text.
  WriteFileBytes(scene.photos / "bad.jpg", PhotoWithDate(true, "2009:13:45 99:00:00"));
  // All zeros, and below only blanks between the colons: both count as a date that was never set,
  // so they get the plain outcome without a quotation.
  WriteFileBytes(scene.photos / "unset.jpg", PhotoWithDate(false, "0000:00:00 00:00:00"));
  WriteFileBytes(scene.photos / "blank.jpg", PhotoWithDate(true, "    :  :     :  :  "));
  const CliResult result =
      RunCli({"--track", "track.trl", "--zone", "0", "-v", "photos/bad.jpg", "photos/unset.jpg",
              "photos/tagged.jpg", "photos/blank.jpg"},
             scene.dir.path());
  // Three of the four photos have no usable date, but tagged.jpg does, so the run completes with
  // 0.
  EXPECT_EQ(result.status, 0) << result.err;
  const Lines lines = result.Lines();
  // Checked first because at() throws for a key that is not there, which would end the test
  // without showing the output.
  ASSERT_EQ(lines.size(), 4u) << result.out;
  EXPECT_EQ(lines.at("photos/bad.jpg").second,
            "no shooting time: unreadable date \"2009:13:45 99:00:00\"");
  EXPECT_EQ(lines.at("photos/unset.jpg").second, "no shooting time");
  EXPECT_EQ(lines.at("photos/blank.jpg").second, "no shooting time");
  EXPECT_EQ(lines.at("photos/tagged.jpg").second, "tagged");
  // No --save was given, so the result lies in VAZIder beside the photo.
  EXPECT_TRUE(fs::exists(scene.photos / "VAZIder" / "tagged.jpg"));
  EXPECT_FALSE(fs::exists(scene.photos / "VAZIder" / "bad.jpg"));
}

// All paths are checked before the first photo is handled. The good photo is given first, so a
// program that worked through the list one by one would already have written it.
TEST(CliBadInput, FilesThatAreNoPhotosStopBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    std::string photo;
    std::string said;  // what standard error names
  } cases[] = {
      {"missing file", "photos/missing.jpg", "photos/missing.jpg: no such file"},
      {"missing folder", "nowhere/x.jpg", "nowhere/x.jpg: no such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    const CliResult result =
        RunCli({"--track", "track.trl", "--zone", "0", "-v", "photos/tagged.jpg", c.photo},
               scene.dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
    // Even with -v there are no per-photo lines, because the run never reached the photos.
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(fs::exists(scene.photos / "VAZIder"));
  }
}

// Opening a named pipe to read it blocks until something opens it to write. The program therefore
// has to look at the kind of file before it opens it, and this holds for photos and for the first
// and any later track.
TEST(CliBadInput, APipeGivenAsPhotoOrTrackIsRefusedWithoutWaitingForIt) {
  VIVA_REQUIRE_POSIX("named pipes in the file system");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      {"photo", {"--track", "track.trl", "photos/tagged.jpg", "photos/pipe.jpg"},
       "photos/pipe.jpg: it is not a regular file"},
      {"track", {"--track", "pipe.gpx", "photos/tagged.jpg"}, "pipe.gpx"},
      {"second track", {"--track", "track.trl", "--track", "pipe.gpx", "photos/tagged.jpg"},
       "pipe.gpx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    // Must live until WaitedFor has been asked after the run. Both pipes are made in every case,
    // although each case names only one of them.
    const UnwrittenPipes pipes({scene.photos / "pipe.jpg", scene.dir / "pipe.gpx"},
                               std::chrono::seconds(20));
    std::vector<std::string> args = c.args;
    // The options come after the photos here, which the command line allows.
    for (const char* option : {"--zone", "0", "-v"}) args.push_back(option);
    const CliResult result = RunCli(args, scene.dir.path());
    // Separate from the status check: a program that hung for a while and then failed would also
    // end with 1.
    EXPECT_FALSE(pipes.WaitedFor()) << "viva-cli waited for a writer of the pipe";
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(scene.photos / "VAZIder"));
  }
}

// A photo that exists but cannot be read stops the run as a missing one does: status 1, its path
// on standard error and no save folder.
TEST(CliBadInput, AnUnreadablePhotoIsNamed) {
  VIVA_REQUIRE_POSIX("a file its owner cannot read (mode 0)");
#ifndef _WIN32
  // The superuser is not held back by mode bits, so the photo would be read and tagged and the
  // test would fail for no fault of the program. The call exists only on POSIX systems, hence the
  // #ifndef around it.
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser reads every file";
#endif
  Scene scene;
  SetFileMode(scene.photos / "tagged.jpg", 0);
  const CliResult result =
      RunCli({"--track", "track.trl", "--zone", "0", "photos/tagged.jpg"}, scene.dir.path());
  EXPECT_EQ(result.status, 1);
  // Only the path is required; the wording of the reason is left open.
  EXPECT_NE(result.err.find("photos/tagged.jpg"), std::string::npos) << result.err;
  EXPECT_FALSE(fs::exists(scene.photos / "VAZIder"));
}

// Tells two kinds of failure apart. Status 2 stands for a log whose records cannot be read under
// the layout given or found, status 1 for a track that is missing, empty, without positions or of
// another known kind. In every case nothing is written.
TEST(CliBadInput, TrackLogProblems) {
  struct Case {
    const char* name;
    // Only the part of the command line that concerns the track; the loop adds the zone, -v and
    // the photo.
    std::vector<std::string> args;
    int status;
    std::string said;
  } cases[] = {
      {"missing track", {"--track", "missing.trl"}, 1, "missing.trlが見つかりません！"},
      // A folder of photos is a track of their positions; these photos hold none.
      {"folder as track", {"--track", "photos"}, 1, "photos given as a track, and none holds a GPS position"},
      {"folder as second track", {"--track", "track.trl", "--track", "photos"}, 1,
       "photos given as a track, and none holds a GPS position"},
      {"empty track", {"--track", "empty.trl", "--layout", "20"}, 1, "empty.trl"},
      {"undecided layout", {"--track", "undecided.trl"}, 2, "--layout"},
      {"a layout that the records do not fit", {"--track", "trl20.trl", "--layout", "16"}, 2,
       "trl20.trl: no TRL16 log: as TRL16 records, record 2: its time lies before 1980"},
      {"binary data that is no TRL log", {"--track", "noise.trl"}, 2, "noise.trl: binary data"},
      {"binary data with a layout given", {"--track", "noise.trl", "--layout", "20"}, 2,
       "noise.trl: no TRL20 log"},
      // UBX-ACK-ACK twice: a u-blox receiver's log, named whatever --layout says.
      {"a receiver's log", {"--track", "receiver.ubx"}, 1, "receiver.ubx: a u-blox UBX log"},
      {"a receiver's log with a layout given", {"--track", "receiver.ubx", "--layout", "20"}, 1,
       "receiver.ubx: a u-blox UBX log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    // These files are made for every case, and each case picks the ones it needs by name.
    WriteFileBytes(scene.dir / "empty.trl", {});
    // One record of 20 bytes: a TRL16 record and four bytes more, or a TRL20 record.
    WriteTrl20(scene.dir / "undecided.trl", {{kBase, 35.0f, 139.0f, 10.0f, 0.0f}});
    // Two records of 20 bytes. Read as 16-byte records, the second would start at byte 16, which
    // is where the first one keeps its speed. That speed is 0.0, four zero bytes, so the supposed
    // time is 0, which is 1970 and thus "before 1980" as the message says.
    WriteTrl20(scene.dir / "trl20.trl", {{kBase - 70000, 35.0f, 139.0f, 10.0f, 0.0f},
                                         {kBase, 35.0f, 139.0f, 10.0f, 0.0f}});
    // 64 bytes are four times 16, so the length alone would pass for a TRL16 log; the content has
    // to give it away.
    Bytes noise(64);
    // A fixed pattern instead of random bytes, so each run sees the same file. The cast keeps the
    // low 8 bits: byte 0 is 11, byte 1 is 48, and byte 7 is 270 - 256 = 14.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 37 + 11);
    WriteFileBytes(scene.dir / "noise.trl", noise);
    // The two messages together are 20 bytes long, the size of one TRL20 record, so the length
    // alone would not rule out a TRL log.
    WriteFileBytes(scene.dir / "receiver.ubx", {0xB5, 0x62, 0x05, 0x01, 0x02, 0x00, 0x06, 0x01, 0x0F, 0x38,
                                                0xB5, 0x62, 0x05, 0x01, 0x02, 0x00, 0x06, 0x01, 0x0F, 0x38});
    std::vector<std::string> args = c.args;
    for (const char* option : {"--zone", "0", "-v", "photos/tagged.jpg"}) args.push_back(option);
    const CliResult result = RunCli(args, scene.dir.path());
    // The status differs between the cases, so it is part of the table and not a fixed number.
    EXPECT_EQ(result.status, c.status);
    EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(scene.photos / "VAZIder"));
  }
}

// Three TRL20 records whose times do not share their high 16 bits at either spacing: the layout
// test cannot tell them, their records can (as TRL16 records they make no track).
TEST(CliOptions, RecordsTellTheLayoutThatItsTestCannot) {
  // The scene's own track.trl is not used here; the run reads undecided.trl, written next.
  Scene scene;
  // Times share their high 16 bits only within one block of 65536 seconds, so a step of 70000
  // always leaves the block. Only the two middle records, 100 seconds apart, agree. They enclose
  // tagged.jpg at 12:00:50 and are the ones with speed 36.
  WriteTrl20(scene.dir / "undecided.trl", {{kBase - 70000, 35.0f, 139.0f, 10.0f, 0.0f},
                                           {kBase, 35.0f, 139.0f, 10.0f, 36.0f},
                                           {kBase + 100, 35.0f, 139.0f, 10.0f, 36.0f},
                                           {kBase + 70000, 35.0f, 139.0f, 10.0f, 0.0f}});
  const CliResult result = RunCli(
      {"--track", "undecided.trl", "--zone", "0", "--save", "save", "-v", "photos/tagged.jpg"},
      scene.dir.path());
  // The run gets no --layout and must still succeed, in contrast to the single 20-byte record in
  // TrackLogProblems, which ends with 2.
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.Lines(), (Lines{{"photos/tagged.jpg", {"2009:05:01 12:00:50", "tagged"}}}));
  if (HaveExiftool()) {
    // Read as TRL20 records: the speed is written.
    EXPECT_EQ(ExiftoolValue(scene.save / "tagged.jpg", "GPSSpeed"), "36");
  }
}

// The counterpart with 16-byte records: the times are the same as in the test above, but the
// layout is stated on the command line.
TEST(CliOptions, LayoutAnswersTheUndecidedTrack) {
  Scene scene;
  // The two middle records enclose tagged.jpg again; the outer ones are there to keep the times
  // from sharing their high bits.
  WriteTrl16(scene.dir / "undecided.trl", {{kBase - 70000, 35.0f, 139.0f, 10.0f, 0.0f},
                                           {kBase, 35.0f, 139.0f, 10.0f, 0.0f},
                                           {kBase + 100, 35.0f, 139.0f, 10.0f, 0.0f},
                                           {kBase + 70000, 35.0f, 139.0f, 10.0f, 0.0f}});
  const CliResult result = RunCli({"--track", "undecided.trl", "--layout", "16", "--zone", "0",
                                   "--save", "save", "-v", "photos/tagged.jpg"},
                                  scene.dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.Lines(), (Lines{{"photos/tagged.jpg", {"2009:05:01 12:00:50", "tagged"}}}));
  if (HaveExiftool()) {
    // A TRL16 track writes no speed.
    EXPECT_EQ(ExiftoolValue(scene.save / "tagged.jpg", "GPSSpeed"), "");
  }
}

// A command line that is wrong in itself ends with 2, before any photo is read or written. The
// text in said matters as much as the status: it shows that the run was refused for the reason the
// case is about and not for some other one.
TEST(CliOptions, UsageErrorsExitWithTwoAndRunNothing) {
  struct Case {
    const char* name;
    // The complete command line; unlike in the tables above, the loop adds nothing to it.
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      {"nothing at all", {}, "--track"},
      {"no track", {"photos/tagged.jpg"}, "--track"},
      {"no photo", {"--track", "track.trl"}, "no photo"},
      {"unknown option", {"--track", "track.trl", "--bogus", "photos/tagged.jpg"}, "--bogus"},
      {"track without its file", {"--track"}, "--track needs a value"},
      // An option where a value should be is not taken for the value: the dry run stays one.
      {"an option where the save folder should be",
       {"--track", "track.trl", "--save", "--dry-run", "photos/tagged.jpg"},
       "--save needs a value, and \"--dry-run\" is an option"},
      {"an option where the track should be", {"--track", "--zone", "0", "photos/tagged.jpg"},
       "--track needs a value, and \"--zone\" is an option"},
      {"a short option where the records should be",
       {"--track", "track.trl", "--csv", "-v", "photos/tagged.jpg"},
       "--csv needs a value, and \"-v\" is an option"},
      {"layout 18", {"--track", "track.trl", "--layout", "18", "photos/tagged.jpg"}, "--layout"},
      {"zone out of range",
       {"--track", "track.trl", "--zone", "+25:00", "photos/tagged.jpg"},
       "--zone"},
      {"zone that is no zone",
       {"--track", "track.trl", "--zone", "Tokyo", "photos/tagged.jpg"},
       "--zone"},
      {"clock without seconds",
       {"--track", "track.trl", "--clock", "+1:00", "photos/tagged.jpg"},
       "--clock"},
      {"clock hours above 24",
       {"--track", "track.trl", "--clock", "+25:00:00", "photos/tagged.jpg"},
       "--clock"},
      {"clock minutes above 59",
       {"--track", "track.trl", "--clock", "-1:60:00", "photos/tagged.jpg"},
       "--clock"},
      {"no photo written at once",
       {"--track", "track.trl", "--jobs", "0", "photos/tagged.jpg"},
       "--jobs \"0\""},
      {"jobs above the most",
       {"--track", "track.trl", "--jobs=65", "photos/tagged.jpg"},
       "from 1 to 64"},
      {"jobs that is no number",
       {"--track", "track.trl", "--jobs", "4x", "photos/tagged.jpg"},
       "--jobs \"4x\""},
      {"a near miss of an option",
       {"--track", "track.trl", "--overwirte", "photos/tagged.jpg"},
       "unknown option --overwirte (did you mean --overwrite?)"},
      {"a long option with one dash", {"--track", "track.trl", "-zone", "0", "photos/tagged.jpg"},
       "unknown option -zone (did you mean --zone?)"},
      {"a photo whose name begins with a dash", {"--track", "track.trl", "-x.jpg"},
       "unknown option -x.jpg (a photo whose name begins with - goes after --"},
      {"short options together with an unknown one",
       {"--track", "track.trl", "-rvx", "photos/tagged.jpg"},
       "unknown option -rvx"},
      {"records asked of --find-clock, which writes none",
       {"--find-clock", "--track", "track.trl", "--csv", "out.csv", "photos/tagged.jpg"},
       "--find-clock tags nothing and writes no records"},
      {"flag with a value",
       {"--track", "track.trl", "--keep-time=yes", "photos/tagged.jpg"},
       "--keep-time"},
      {"one photo twice",
       {"--track", "track.trl", "photos/tagged.jpg", "photos/../photos/tagged.jpg"},
       "give each photo once"},
      {"two photos saved under one name",
       {"--track", "track.trl", "--save", "save", "photos/tagged.jpg", "other/tagged.jpg"},
       "would both be saved as"},
      // Of several names given twice, the first in the command line's order is told, with the
      // photo that first had its name.
      {"first a second folder's photo of the name",
       {"--track", "track.trl", "--save", "save", "photos/tagged.jpg", "other/tagged.jpg",
        "photos/../photos/tagged.jpg"},
       "other/tagged.jpg and photos/tagged.jpg would both be saved as"},
      {"first the same photo again",
       {"--track", "track.trl", "--save", "save", "photos/tagged.jpg",
        "photos/../photos/tagged.jpg", "other/tagged.jpg"},
       "photos/../photos/tagged.jpg and photos/tagged.jpg are one photo"},
#ifdef _WIN32
      // Windows takes names that differ only in letter case for one name.
      {"two photos saved under names that differ in case",
       {"--track", "track.trl", "--save", "save", "photos/tagged.jpg", "other/TAGGED.JPG"},
       "other/TAGGED.JPG and photos/tagged.jpg would both be saved as"},
      {"one photo twice in other letter cases",
       {"--track", "track.trl", "photos/tagged.jpg", "PHOTOS/Tagged.jpg"},
       "PHOTOS/Tagged.jpg and photos/tagged.jpg are one photo"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    // A second tagged.jpg that really exists, so that the cases with two photos of one name are
    // refused for the clash of names and not for a missing file.
    fs::create_directory(scene.dir / "other");
    WriteFileBytes(scene.dir / "other" / "tagged.jpg", PhotoWithDate(true, "2009:05:01 12:00:50"));
    const CliResult result = RunCli(c.args, scene.dir.path());
    // Distinct from 1, which stands for a run that was asked for correctly but failed.
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(fs::exists(scene.photos / "VAZIder"));
    // Some cases save beside the photos and others name the save folder, so both places are
    // checked in each case.
    EXPECT_TRUE(FolderEntries(scene.save).empty());
  }
}

// Options may follow the photos, short ones go together, and "--" ends the options, so that a
// photo whose name begins with a dash is a photo.
TEST(CliOptions, OptionsAfterThePhotosShortOnesTogetherAndDashesEndingThem) {
  Scene scene;
  // A photo that only -r finds, and one whose name begins with a dash.
  fs::create_directories(scene.dir / "trip" / "day2");
  // Two levels below "trip", the folder that is given, so it is found only if the search goes into
  // subfolders.
  WriteFileBytes(scene.dir / "trip" / "day2" / "deep.jpg",
                 PhotoWithDate(true, "2009:05:01 12:00:40"));
  WriteFileBytes(scene.dir / "-x.jpg", PhotoWithDate(true, "2009:05:01 12:00:30"));
  // "-rv" stands for -r and -v together, and the options follow the folder "trip". After "--" the
  // argument "-x.jpg" is a photo; before it the same text is an unknown option, as the usage
  // errors show.
  const CliResult result = RunCli({"--track", "track.trl", "trip", "--zone=0", "-rv", "--dry-run",
                                   "--", "-x.jpg"},
                                  scene.dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  // A photo found by searching a folder is shown with the system's own separators, hence
  // NativePath; one named on the command line is shown as typed.
  EXPECT_EQ(result.Lines(),
            (Lines{{NativePath("trip/day2/deep.jpg"), {"2009:05:01 12:00:40", "tagged"}},
                   {"-x.jpg", {"2009:05:01 12:00:30", "tagged"}}}))
      << result.out;
  // This is where the result for -x.jpg would go, since that photo lies directly in the scene's
  // folder.
  EXPECT_FALSE(fs::exists(scene.dir / "VAZIder"));
}

// Help was asked for, so it goes to standard output with status 0, and neither a track nor a photo
// is needed for it.
TEST(CliOptions, HelpPrintsTheUsage) {
  ScratchDir dir;
  const CliResult result = RunCli({"--help"}, dir.path());
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("usage: viva-cli --track FILE"), std::string::npos) << result.out;
}

// --version wins over an otherwise complete command line: the second run names a track and a photo
// and still only prints the version.
TEST(CliOptions, VersionPrintsTheNameAndVersionAndRunsNothing) {
  Scene scene;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"},
        std::vector<std::string>{"--track", "track.trl", "--version", "photos/tagged.jpg"}}) {
    const CliResult result = RunCli(args, scene.dir.path());
    EXPECT_EQ(result.status, 0) << result.err;
    // regex_match has to cover the whole output, so anything before or after the one line fails,
    // not just a wrong number.
    EXPECT_TRUE(std::regex_match(result.out, std::regex("viva-cli [0-9]+\\.[0-9]+\\.[0-9]+\n")))
        << result.out;
    EXPECT_EQ(result.err, "");
  }
  // One check after both runs is enough, as they share the scene and neither may write.
  EXPECT_FALSE(fs::exists(scene.photos / "VAZIder"));
}

// UTC is the camera time less the zone and less the clock deviation. For example, 21:00:50 at
// +9:00 gives 12:00:50, 12:10:50 on a clock 0:10:00 ahead gives 12:00:50, and 10:59:45 with
// -1:01:05 gives 12:00:50 too. A zone of +14:00 takes 02:00:50 on 2 May back to 1 May.
TEST(CliOptions, ZoneAndClockTurnTheCameraTimeIntoUtc) {
  // Each photo's camera time, read with the zone and the clock deviation, is 12:00:50 UTC.
  struct Case {
    const char* name;
    std::string camera_time;
    std::vector<std::string> options;
    // TZ counts the other way round from --zone: "JST-9" means nine hours ahead of UTC. With
    // options empty, TZ alone decides. Summer time is not applied, so EST5EDT in May gives 5
    // hours: 07:00:50 becomes 12:00:50. An offset of 5:50 is taken as 5:45, since 17:45:50 less
    // 5:45 is 12:00:50; with 5:50 it would be 11:55:50, before the track.
    std::vector<std::string> environment;
  } cases[] = {
      {"zone +9:00", "2009:05:01 21:00:50", {"--zone", "+9:00"}, {"TZ=UTC0"}},
      {"zone -3:30", "2009:05:01 08:30:50", {"--zone", "-3:30"}, {"TZ=UTC0"}},
      {"zone written +H:MM beyond the list",
       "2009:05:02 02:00:50",
       {"--zone", "+14:00"},
       {"TZ=UTC0"}},
      {"zone entry with its blank", "2009:05:01 12:00:50", {"--zone", " 0"}, {"TZ=JST-9"}},
      {"camera clock ahead",
       "2009:05:01 12:10:50",
       {"--zone", "0", "--clock", "+0:10:00"},
       {"TZ=UTC0"}},
      {"camera clock behind",
       "2009:05:01 10:59:45",
       {"--zone", "0", "--clock", "-1:01:05"},
       {"TZ=UTC0"}},
      {"clock written with = and no sign",
       "2009:05:01 12:00:51",
       {"--zone=0", "--clock=0:00:01"},
       {"TZ=UTC0"}},
      {"default zone of a Japanese computer", "2009:05:01 21:00:50", {}, {"TZ=JST-9"}},
      {"default zone in summer time keeps the standard offset",
       "2009:05:01 07:00:50",
       {},
       {"TZ=EST5EDT,M3.2.0,M11.1.0"}},
      {"default zone between entries goes nearer to zero",
       "2009:05:01 17:45:50",
       {},
       {"TZ=<+0550>-5:50"}},
      {"default zone of 6:15 ahead takes +6:30", "2009:05:01 18:30:50", {}, {"TZ=<+0615>-6:15"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
#ifdef _WIN32
    // The computer's zone comes from the system settings there, not from TZ.
    if (c.options.empty()) continue;
#endif
    Scene scene;
    WriteFileBytes(scene.photos / "one.jpg", PhotoWithDate(true, c.camera_time));
    std::vector<std::string> args = {"--track", "track.trl", "--save", "save", "-v"};
    // The zone has to stay out of the command line where a case has no options, because those
    // cases test the default.
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("photos/one.jpg");
    const CliResult result = RunCli(args, scene.dir.path(), c.environment);
    EXPECT_EQ(result.status, 0) << result.err;
    // The line shows the time as the camera wrote it, not the UTC time it was turned into.
    EXPECT_EQ(result.Lines(), (Lines{{"photos/one.jpg", {c.camera_time, "tagged"}}})) << result.err;
  }
}

// The zone +14:00 is accepted when given by --zone, as the test above shows, but a computer set to
// it is not followed silently. The program ends as for a usage error and asks for --zone.
TEST(CliOptions, AComputerZoneOutsideTheListNeedsZone) {
  VIVA_REQUIRE_POSIX("the TZ variable to set the computer's time zone");
  Scene scene;
  const CliResult result =
      RunCli({"--track", "track.trl", "photos/tagged.jpg"}, scene.dir.path(), {"TZ=<+14>-14"});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("--zone"), std::string::npos) << result.err;
  EXPECT_FALSE(fs::exists(scene.photos / "VAZIder"));
}

TEST(CliOptions, WithoutSaveThePhotosGetAVAZIderFolderBesideThem) {
  Scene scene;
  fs::create_directory(scene.dir / "more");
  // 10 seconds after the third track point, so it falls between the last two.
  WriteFileBytes(scene.dir / "more" / "second.jpg", PhotoWithDate(true, "2009:05:01 13:00:10"));
  // The photo of the other folder stands between two of the same folder, so the save folder must
  // follow each photo and not the one before it.
  const CliResult result = RunCli({"--track", "track.trl", "--zone", "0", "-v", "photos/tagged.jpg",
                                   "more/second.jpg", "photos/near.jpg"},
                                  scene.dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.Lines(), (Lines{{"photos/tagged.jpg", {"2009:05:01 12:00:50", "tagged"}},
                                   {"photos/near.jpg", {"2009:05:01 12:06:40", "tagged"}},
                                   {"more/second.jpg", {"2009:05:01 13:00:10", "tagged"}}}));
  // Each folder's photos in a VAZIder folder of its own.
  EXPECT_EQ(FolderEntries(scene.photos / "VAZIder"),
            (std::vector<std::string>{"near.jpg", "tagged.jpg"}));
  EXPECT_EQ(FolderEntries(scene.dir / "more" / "VAZIder"),
            (std::vector<std::string>{"second.jpg"}));
  // The default folder takes copies; the photo given on the command line keeps its bytes.
  EXPECT_EQ(ReadFileBytes(scene.photos / "tagged.jpg"), PhotoWithDate(true, "2009:05:01 12:00:50"));
}

// A path of UTF-8 text (a narrow literal means the ANSI code page to a path on Windows).
fs::path U8(const char* text) { return PathFromUtf8(text); }

// Japanese, accented Latin and an emoji outside the Basic Multilingual Plane (a surrogate pair in
// UTF-16): none of them fits one Windows code page, so each arrives only if the path stays wide
// (or UTF-8) from the command line to the file system.
TEST(CliOptions, PhotoTrackAndSaveFolderInFoldersOfAnyScriptAreReadAndWritten) {
  ScratchDir dir;
  const fs::path trip = dir / "旅行 Café Ålesund 📷";
  // The save folder lies inside the photos' folder, so it also turns up in the listing of that
  // folder at the end.
  const fs::path save = trip / U8("保存 Ärger 🗺");
  fs::create_directories(save);
  WriteTrl20(trip / U8("トラック é.trl"), kTrack);
  WriteFileBytes(trip / U8("写真 ñ 🌸.jpg"), PhotoWithDate(true, "2009:05:01 12:00:50"));
  WriteFileBytes(trip / U8("Ünter.jpg"), PhotoWithDate(false, "2009:05:01 12:06:40"));
  // One photo is given by its full path and the other by its name alone, which covers both the
  // arguments and the working folder in these scripts.
  const std::string photo = PathToUtf8(trip / U8("写真 ñ 🌸.jpg"));
  const CliResult result =
      RunCli({"--track", PathToUtf8(trip / U8("トラック é.trl")), "--zone", "0", "--save",
              PathToUtf8(save), "-v", photo, "Ünter.jpg"},
             trip);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.Lines(), (Lines{{photo, {"2009:05:01 12:00:50", "tagged"}},
                                   {"Ünter.jpg", {"2009:05:01 12:06:40", "tagged"}}}))
      << result.out << result.err;
  // The names are expected in the byte order of their UTF-8 form: "Ü" begins with C3 and "写" with
  // E5.
  EXPECT_EQ(FolderEntries(save), (std::vector<std::string>{"Ünter.jpg", "写真 ñ 🌸.jpg"}));
  // Written: the copies carry GPS information, the photos are as they were.
  EXPECT_NE(ReadFileBytes(save / U8("写真 ñ 🌸.jpg")),
            PhotoWithDate(true, "2009:05:01 12:00:50"));
  EXPECT_EQ(ReadFileBytes(trip / U8("写真 ñ 🌸.jpg")), PhotoWithDate(true, "2009:05:01 12:00:50"));
  if (HaveExiftool()) {
    EXPECT_EQ(ExiftoolValue(save / U8("Ünter.jpg"), "GPSLatitudeRef"), "N");
  }
  // In place in that folder too: the photo itself is replaced, and only the way back to it is left.
  const CliResult in_place = RunCli(
      {"--track", "トラック é.trl", "--zone", "0", "--save", ".", "-v", "写真 ñ 🌸.jpg"}, trip);
  EXPECT_EQ(in_place.status, 0) << in_place.err;
  EXPECT_EQ(in_place.Lines(), (Lines{{"写真 ñ 🌸.jpg", {"2009:05:01 12:00:50", "tagged"}}}));
  // Writing in place must give the same bytes as writing a copy. The saved copy comes from the
  // first run, which read the photo while it was still unchanged.
  EXPECT_EQ(ReadFileBytes(trip / U8("写真 ñ 🌸.jpg")), ReadFileBytes(save / U8("写真 ñ 🌸.jpg")));
  // The journal is the one entry the in-place run may add; a leftover temporary file would make
  // the list longer.
  EXPECT_EQ(FolderEntries(trip),
            (std::vector<std::string>{"viva-undo.journal", "Ünter.jpg", "トラック é.trl",
                                      "保存 Ärger 🗺", "写真 ñ 🌸.jpg"}));
}

TEST(CliOptions, PhotosAreNamedAsGivenWhateverTheirPathsHold) {
  Scene scene;
  const fs::path trip = scene.dir / "旅行 2009";
  fs::create_directory(trip);
  WriteFileBytes(trip / "写真 1.jpg", PhotoWithDate(true, "2009:05:01 12:00:50"));
  // An absolute path and one that begins with "./": the lines must repeat both as typed instead of
  // a tidied form.
  const std::string absolute = PathToUtf8(trip / "写真 1.jpg");
  const CliResult result = RunCli({"--track", "track.trl", "--zone", "0", "-v", absolute,
                                   "./photos/near.jpg"},
                                  scene.dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.Lines(), (Lines{{absolute, {"2009:05:01 12:00:50", "tagged"}},
                                   {"./photos/near.jpg", {"2009:05:01 12:06:40", "tagged"}}}));
  // The default folder is made beside each photo even if the photo lies outside the folder of the
  // track.
  EXPECT_TRUE(fs::exists(trip / "VAZIder" / "写真 1.jpg"));
  EXPECT_TRUE(fs::exists(scene.photos / "VAZIder" / "near.jpg"));
}

// A -v line keeps its three tab-separated fields whatever a name holds: a tab or a line break in it
// is shown as a blank.
TEST(CliOptions, AVerboseLineHasThreeFieldsWhateverTheNameHolds) {
  VIVA_REQUIRE_POSIX("tabs and line breaks in file names");
  Scene scene;
  // The three characters that would break the line format: a tab adds a field, and a line feed or
  // carriage return can end the line early.
  for (const char* name : {"tab\there.jpg", "line\nbreak.jpg", "carriage\rreturn.jpg"}) {
    WriteFileBytes(scene.photos / name, PhotoWithDate(true, "2009:05:01 12:00:50"));
  }
  // The folder is given instead of the photos, so the names come from the file system and not from
  // the command line.
  const CliResult result =
      RunCli({"--track", "track.trl", "--zone", "0", "--dry-run", "-v", "photos"},
             scene.dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  const Lines lines = result.Lines();
  for (const char* shown : {"photos/tab here.jpg", "photos/line break.jpg",
                            "photos/carriage return.jpg"}) {
    // Stops the test before at(), which would throw if the name had been shown in another form.
    ASSERT_EQ(lines.count(shown), 1u) << shown << "\n" << result.out;
    EXPECT_EQ(lines.at(shown),
              (std::pair<std::string, std::string>{"2009:05:01 12:00:50", "tagged"}));
  }
  std::istringstream in(result.out);
  std::string line;
  size_t count = 0;
  // Reads the raw output instead of result.Lines(), so that a name that split a line shows up as a
  // wrong number of tabs or an extra line.
  while (std::getline(in, line)) {
    ++count;
    // Two tabs separate three fields.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 2) << line;
  }
  EXPECT_EQ(count, 12u);  // the scene's nine photos and these three
}

// The photos of one folder are one run, however the command line spells the folder and whatever
// photos of other folders come between them; the runs follow the order in which their folders
// first appear. Within a run the undated photos are told first, in the order given, then the
// dated ones in time order, each under the path it was given as.
TEST(CliOptions, PhotosOfOneFolderAreOneRunHoweverTheFolderIsSpelt) {
  Scene scene;
  // The second folder has one photo that can be tagged and one without a date, so its run has its
  // own order of lines and its own summary.
  fs::create_directory(scene.dir / "other");
  WriteFileBytes(scene.dir / "other" / "o.jpg", PhotoWithDate(true, "2009:05:01 12:00:40"));
  WriteFileBytes(scene.dir / "other" / "p.jpg", NoExifPhoto());
  const CliResult result =
      RunCli({"--track", "track.trl", "--zone", "0", "--dry-run", "-v", "photos/tagged.jpg",
              "other/o.jpg", "./photos/nodate.jpg", "photos/../photos/before.jpg", "other/p.jpg"},
             scene.dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  // The whole text is compared, because the order is the point here. In "photos" nodate.jpg comes
  // first, as undated, and then 11:59:00 before 12:00:50, although tagged.jpg was given first.
  EXPECT_EQ(result.out,
            "./photos/nodate.jpg\t-\tno shooting time\n"
            "photos/../photos/before.jpg\t2009:05:01 11:59:00\tbefore track\n"
            "photos/tagged.jpg\t2009:05:01 12:00:50\ttagged\n"
            "other/p.jpg\t-\tno shooting time\n"
            "other/o.jpg\t2009:05:01 12:00:40\ttagged\n");
  // Each run has a heading and a summary on standard error. Their positions show that the first
  // run is finished before the second begins.
  const size_t first = result.err.find("viva-cli: photos:\n");
  const size_t first_end = result.err.find("3個の選択ファイルのうち\n1件");
  const size_t second = result.err.find("viva-cli: other:\n");
  const size_t second_end = result.err.find("2個の選択ファイルのうち\n1件");
  // Only this position needs a check of its own. npos is the largest value of size_t, so if one of
  // the other three texts were missing, a comparison below with npos on its left would fail; a
  // missing second_end would pass unnoticed.
  ASSERT_NE(second_end, std::string::npos) << result.err;
  EXPECT_LT(first, first_end) << result.err;
  EXPECT_LT(first_end, second) << result.err;
  EXPECT_LT(second, second_end) << result.err;
}

// Whole seconds, so the tests can compare it directly with the times they set.
time_t ModificationTime(const fs::path& file) { return LastWriteTime(file); }

// Sets both times of the file to the same value, so a later reading does not depend on which of
// the two is looked at.
void SetModificationTime(const fs::path& file, time_t seconds) {
  SetFileTimes(file, seconds, seconds);
}

TEST(CliOptions, KeepTimeGivesTheResultThePhotosTimeToTwoSeconds) {
  // The next lower even number is 1300000000, the value expected with --keep-time.
  const time_t photo_time = 1300000001;  // odd: the DOS form keeps the second before
  struct Case {
    const char* name;
    bool in_place;
    bool keep_time;
  } cases[] = {
      {"save folder, keep time", false, true},
      {"save folder, new time", false, false},
      {"in place, keep time", true, true},
      {"in place, new time", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    // The photo is read-only in all four cases. In place this shows that a read-only photo can
    // still be replaced, whereas a read-only file in a separate save folder is refused.
    SetFileMode(scene.photos / "tagged.jpg", 0444);
    SetModificationTime(scene.photos / "tagged.jpg", photo_time);
    // Naming the photos' own folder as the save folder is what makes the run work in place.
    std::vector<std::string> args = {
        "--track", "track.trl", "--zone", "0", "-v", "--save", c.in_place ? "photos" : "save"};
    if (c.keep_time) args.push_back("--keep-time");
    args.push_back("photos/tagged.jpg");
    // Taken before the run, so that a newly written file cannot be much older than this.
    const time_t started = std::time(nullptr);
    const CliResult result = RunCli(args, scene.dir.path(), {"TZ=UTC0"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.Lines(), (Lines{{"photos/tagged.jpg", {"2009:05:01 12:00:50", "tagged"}}}));
    const fs::path result_file = (c.in_place ? scene.photos : scene.save) / "tagged.jpg";
    if (c.keep_time) {
      EXPECT_EQ(ModificationTime(result_file), photo_time - 1);
    } else {
      // One second of slack covers a file time that is rounded down. The photo's own time lies
      // years back, so keeping it by mistake would still fail.
      EXPECT_GE(ModificationTime(result_file), started - 1);
    }
    if (c.in_place) {
      // The photo itself was replaced and is read-only again; nothing is left behind but the
      // way back to it.
      EXPECT_EQ(FileMode(result_file) & 0777, ModeAsKept(0444));
      EXPECT_NE(ReadFileBytes(result_file), PhotoWithDate(true, "2009:05:01 12:00:50"));
      EXPECT_FALSE(fs::exists(scene.photos / "VAZIder"));
      // The nine photos of the scene and the undo journal; a temporary file left behind would make
      // it eleven.
      EXPECT_EQ(FolderEntries(scene.photos).size(), 10u);
      EXPECT_TRUE(fs::exists(scene.photos / "viva-undo.journal"));
    } else {
      // The copy must not touch the original: its time is still the odd second that was set, not
      // rounded to an even one.
      EXPECT_EQ(ModificationTime(scene.photos / "tagged.jpg"), photo_time);
      EXPECT_EQ(ReadFileBytes(scene.photos / "tagged.jpg"),
                PhotoWithDate(true, "2009:05:01 12:00:50"));
    }
  }
}

// Without --overwrite this photo is left out as "GPS complete"; with it, it is handled like any
// photo on the track.
TEST(CliOptions, OverwriteReplacesCompleteGpsInformation) {
  Scene scene;
  const CliResult result = RunCli({"--track", "track.trl", "--zone", "0", "--save", "save",
                                   "--overwrite", "-v", "photos/gps.jpg"},
                                  scene.dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.Lines(), (Lines{{"photos/gps.jpg", {"2009:05:01 12:01:00", "tagged"}}}));
  if (HaveExiftool()) {
    // 60 seconds after the first point: 35.0 + 0.1 * 60 / 100; the photo's own 10°20'30" is gone.
    EXPECT_NEAR(std::stod(ExiftoolValue(scene.save / "gps.jpg", "GPSLatitude")), 35.06, 1e-4);
  }
}

TEST(CliOptions, DryRunReportsAndWritesNothing) {
  Scene scene;
  // Taken before the run, so the listing afterwards can be compared as a whole.
  const auto before = FolderEntries(scene.photos);
  // No --save is given, so a run that did write would have to make VAZIder in the photos' folder,
  // where the comparison below would show it.
  const CliResult result = RunCli(scene.Args({"--zone", "0", "--dry-run", "-v"}), scene.dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  const Lines lines = result.Lines();
  // The outcomes are those a real run would give: "tagged" here means that the photo would be
  // tagged.
  EXPECT_EQ(lines.at("photos/tagged.jpg").second, "tagged");
  EXPECT_EQ(lines.at("photos/far.jpg").second, "too far from track");
  EXPECT_EQ(lines.at("photos/gps.jpg").second, "GPS complete");
  EXPECT_EQ(lines.size(), 9u);
  // The summary has to say that this was a dry run, since the outcomes alone look like those of a
  // real one.
  EXPECT_NE(result.err.find("nothing was written"), std::string::npos) << result.err;
  EXPECT_EQ(FolderEntries(scene.photos), before);  // no VAZIder, no temporary file
  EXPECT_EQ(ReadFileBytes(scene.photos / "tagged.jpg"), PhotoWithDate(true, "2009:05:01 12:00:50"));
}

}  // namespace
}  // namespace viva::testing
