// Faults while photos are rewritten: a full disk, a save folder that cannot be written, a read-only
// photo replaced in its own folder, a photo removed or changed between reading its time and
// writing it, a track log gone before the run. Each ends with a clear message or outcome, and every
// photo is either untouched or completely rewritten.
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exif_write/exif_rewrite.h"
#include "exif_write/gps_writer.h"
#include "platform/errors.h"
#include "platform/stream.h"
#include "robustness/viva_process.h"
#include "run/batch_run.h"
#include "run/scripted_ui.h"
#include "support/builders.h"
#include "support/environment.h"

namespace viva::testing {
namespace {

namespace fs = std::filesystem;

const char kNoon[] = "2024:05:17 12:00:00";

// A track that encloses noon UTC with points 30 seconds either side.
void WriteNoonTrack(const fs::path& file) {
  WriteTrack20(file, {{kNoonUtc - 30, 35.0f, 139.0f}, {kNoonUtc + 30, 35.5f, 139.5f}});
}

std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(PathToUtf8(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

std::string ExiftoolLatitude(const fs::path& photo) {
  std::string out;
  RunCommand("exiftool -n -s3 -GPSLatitude " + ShellQuote(photo) + " 2>&1", &out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A scratch folder that an unprivileged child may write into.
// A scratch folder that the unprivileged user can reach and write in (tests that use it begin with
// VIVA_REQUIRE_UNPRIVILEGED_RUN()).
class OpenScratch : public ScratchDir {
 public:
  OpenScratch() : ScratchDir(FolderReachableByUnprivilegedUser()) {
    fs::permissions(path(), fs::perms::all);
  }
};

// --- A full disk ---------------------------------------------------------------------------------

// The rewrite on memory streams with the output refusing every byte beyond N, for every N below the
// full output: always WriteError, never another error or a partial success, the photo untouched.
TEST(DiskFull, RewriteFailsWithWriteErrorAtEveryByte) {
  const Bytes photo = PhotoWithDate(true, kNoon);
  PhotoWrite request;
  request.photo = "photo.jpg";
  request.ExifBase = 30;  // SOI, an APP0 segment of 18 bytes, the APP1 head of 10 bytes
  request.fix.FixTime = kNoonUtc;
  request.fix.FixLatitude = 35.25f;
  request.fix.FixLongitude = 139.25f;
  request.fix.FixAltitude = 10.0f;
  request.fix.FixSpeed = 0.0f;
  request.TrackRecordSize = kTrl20;

  MemoryStream full_source(photo, "photo.jpg");
  MemoryStream full_target({}, "out.jpg");
  ASSERT_EQ(RewritePhotoExif(full_source, full_target, request), ExifRewriteResult::kRewritten);
  const uint64_t full_size = full_target.Size();
  ASSERT_GT(full_size, photo.size());

  for (uint64_t limit = 0; limit < full_size; ++limit) {
    SCOPED_TRACE("output limit " + std::to_string(limit));
    MemoryStream source(photo, "photo.jpg");
    MemoryStream target({}, "out.jpg");
    target.FailWritesBeyond(limit);
    EXPECT_THROW(RewritePhotoExif(source, target, request), WriteError);
    EXPECT_LE(target.Size(), limit);
    EXPECT_EQ(source.bytes(), photo);
  }
}

// viva-cli under a limit on the size of the files it writes, the photo's own folder as the save
// folder: the photo's error is told and the status is 1, the photo keeps every byte, and no temporary file is
// left behind.
TEST(DiskFull, CliReplacingPhotosLeavesThemWhole) {
  VIVA_REQUIRE_POSIX("viva-cli run under POSIX fault injection (limits, users, signals)");
  const Bytes original = PhotoOfSize(kNoon, 300000);  // many buffered writes
  struct Case {
    const char* name;
    uint64_t limit;
  } cases[] = {
      {"nothing fits", 0},
      {"the front part only", 20},
      {"part of the Exif segment", 200},
      {"one buffer", 65536},
      {"all but the last bytes", original.size() + 40},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    ScratchDir dir;
    WriteNoonTrack(dir / "t.trl");
    WriteFileBytes(dir / "a.jpg", original);
    const ChildResult run = RunVivaCli(
        {"--track", "t.trl", "--zone", "0", "--save", dir.path().string(), "a.jpg"}, dir.path(),
        FileSizeLimit(row.limit));
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("a.jpg"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFileBytes(dir / "a.jpg"), original);
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"a.jpg", "t.trl"}));
  }
}

// The same into another save folder: nothing of the photo's name appears there.
TEST(DiskFull, CliIntoSaveFolderLeavesNoPartialPhoto) {
  VIVA_REQUIRE_POSIX("viva-cli run under POSIX fault injection (limits, users, signals)");
  const Bytes original = PhotoOfSize(kNoon, 200000);
  ScratchDir dir;
  WriteNoonTrack(dir / "t.trl");
  WriteFileBytes(dir / "a.jpg", original);
  fs::create_directory(dir / "out");
  const ChildResult run =
      RunVivaCli({"--track", "t.trl", "--zone", "0", "--save", (dir / "out").string(), "a.jpg"},
                 dir.path(), FileSizeLimit(100000));
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(ReadFileBytes(dir / "a.jpg"), original);
  EXPECT_TRUE(Entries(dir / "out").empty());
}

// --- A save folder that cannot be written --------------------------------------------------------

TEST(SaveFolder, ReadOnlyFolderFailsThePhotoWithTheFoldersName) {
  VIVA_REQUIRE_POSIX("viva-cli run under POSIX fault injection (limits, users, signals)");
  VIVA_REQUIRE_UNPRIVILEGED_RUN();
  OpenScratch dir;
  const Bytes original = PhotoWithDate(true, kNoon);
  WriteNoonTrack(dir / "t.trl");
  WriteFileBytes(dir / "a.jpg", original);
  fs::create_directory(dir / "locked");
  fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec |
                                      fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
  const ChildResult run =
      RunVivaCli({"--track", "t.trl", "--zone", "0", "--save", (dir / "locked").string(), "a.jpg"},
                 dir.path(), Unprivileged());
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("locked"), std::string::npos) << run.err;
  EXPECT_EQ(ReadFileBytes(dir / "a.jpg"), original);
  EXPECT_TRUE(Entries(dir / "locked").empty());
  fs::permissions(dir / "locked", fs::perms::owner_all);
}

TEST(SaveFolder, FileInPlaceOfTheFolderEndsTheRun) {
  VIVA_REQUIRE_POSIX("viva-cli run under POSIX fault injection (limits, users, signals)");
  ScratchDir dir;
  const Bytes original = PhotoWithDate(true, kNoon);
  WriteNoonTrack(dir / "t.trl");
  WriteFileBytes(dir / "a.jpg", original);
  WriteFileBytes(dir / "notafolder", {'x'});
  const ChildResult run = RunVivaCli(
      {"--track", "t.trl", "--zone", "0", "--save", (dir / "notafolder").string(), "a.jpg"},
      dir.path());
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("notafolder"), std::string::npos) << run.err;
  EXPECT_EQ(ReadFileBytes(dir / "a.jpg"), original);
  EXPECT_EQ(ReadFileBytes(dir / "notafolder"), (Bytes{'x'}));
}

// --- A read-only photo replaced in its own folder ------------------------------------------------

TEST(ReadOnlyPhoto, ReplacedInItsOwnFolderKeepsItsPermissions) {
  VIVA_REQUIRE_POSIX("viva-cli run under POSIX fault injection (limits, users, signals)");
  VIVA_REQUIRE_UNPRIVILEGED_RUN();
  OpenScratch dir;
  const Bytes original = PhotoWithDate(true, kNoon);
  WriteNoonTrack(dir / "t.trl");
  WriteFileBytes(dir / "a.jpg", original);
  const fs::perms read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  fs::permissions(dir / "a.jpg", read_only);
  const ChildResult run = RunVivaCli(
      {"--track", "t.trl", "--zone", "0", "--save", dir.path().string(), "a.jpg"}, dir.path(),
      Unprivileged());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(fs::status(dir / "a.jpg").permissions(), read_only);
  EXPECT_NE(ReadFileBytes(dir / "a.jpg"), original);
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"a.jpg", "t.trl", "viva-undo.journal"}));
  if (HaveExiftool()) {
    EXPECT_EQ(ExiftoolLatitude(dir / "a.jpg"), "35.25");
  }
}

// --- A photo changed between the two phases ------------------------------------------------------

struct BetweenPhasesRun {
  RunReport report;
  bool threw = false;
  std::string error;
  ScriptedUi ui;
};

// Runs three photos a.jpg, b.jpg, c.jpg of the same time through the real writer into the save
// folder `save`; `change` runs once, when phase 1 has read all three.
BetweenPhasesRun RunWithChangeBetweenPhases(const fs::path& folder, const fs::path& save,
                                            const std::function<void()>& change) {
  BetweenPhasesRun run;
  Session session;
  session.TrackPath = folder / "t.trl";
  session.TrackRecordSize = kTrl20;
  session.SaveFolder = save;
  RunSettings settings;
  settings.zone = " 0";
  settings.selected_names = {"a.jpg", "b.jpg", "c.jpg"};
  run.ui.folder = folder;
  run.ui.selected_count = 3;
  run.ui.on_pending_events = [&run, &change] {
    if (run.ui.pending_event_calls == 3) change();
  };
  try {
    run.report = RunBatch(session, settings, run.ui, WriteGpsToPhoto);
  } catch (const std::exception& e) {
    run.threw = true;
    run.error = e.what();
  }
  return run;
}

TEST(BetweenPhases, RemovedPhotoIsSkippedAndTheOthersTagged) {
  for (bool own_folder : {false, true}) {
    SCOPED_TRACE(own_folder ? "replacing in place" : "into a save folder");
    ScratchDir dir;
    const Bytes original = PhotoWithDate(true, kNoon);
    WriteNoonTrack(dir / "t.trl");
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) WriteFileBytes(dir / name, original);
    const fs::path save = own_folder ? dir.path() : dir / "out";
    fs::create_directories(save);

    BetweenPhasesRun run =
        RunWithChangeBetweenPhases(dir.path(), save, [&] { fs::remove(dir / "b.jpg"); });
    ASSERT_FALSE(run.threw) << run.error;
    EXPECT_EQ(run.report.end, RunEnd::kFinished);
    EXPECT_EQ(run.report.tagged, 2);
    EXPECT_FALSE(fs::exists(dir / "b.jpg"));
    EXPECT_FALSE(fs::exists(save / "b.jpg"));
    for (const char* name : {"a.jpg", "c.jpg"}) {
      SCOPED_TRACE(name);
      EXPECT_NE(ReadFileBytes(save / name), original);
      if (HaveExiftool()) {
        EXPECT_EQ(ExiftoolLatitude(save / name), "35.25");
      }
    }
    const auto b_fate = std::find_if(run.ui.fates.begin(), run.ui.fates.end(),
                                     [](const auto& f) { return f.first.filename() == "b.jpg"; });
    ASSERT_NE(b_fate, run.ui.fates.end());
    EXPECT_EQ(b_fate->second, PhotoResult::kUnreadable);
    // No temporary file left; in place, the way back to a.jpg and c.jpg.
    EXPECT_EQ(Entries(save).size(), own_folder ? 4u : 2u);
    EXPECT_EQ(fs::exists(save / "viva-undo.journal"), own_folder);
  }
}

// A photo that another program replaced meanwhile by something that is no longer the photo read
// in phase 1: each ends with an outcome or a message naming the photo, and that file is left as the
// other program made it.
TEST(BetweenPhases, ChangedPhotoIsLeftAsItWasMade) {
  const Bytes original = PhotoWithDate(true, kNoon);
  const Bytes cut_short(original.begin(), original.begin() + 40);
  Bytes no_exif = JpegBuilder().Soi().ImageAndEoi().Build();
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    std::function<void(const fs::path&)> check;
  } cases[] = {
      {"cut short inside the Exif segment",
       [&](const fs::path& b) { WriteFileBytes(b, cut_short); },
       [&](const fs::path& b) { EXPECT_EQ(ReadFileBytes(b), cut_short); }},
      {"Exif segment removed", [&](const fs::path& b) { WriteFileBytes(b, no_exif); },
       [&](const fs::path& b) { EXPECT_EQ(ReadFileBytes(b), no_exif); }},
      {"emptied", [&](const fs::path& b) { WriteFileBytes(b, {}); },
       [&](const fs::path& b) { EXPECT_EQ(fs::file_size(b), 0u); }},
      {"a folder in its place",
       [&](const fs::path& b) {
         fs::remove(b);
         fs::create_directory(b);
       },
       [&](const fs::path& b) { EXPECT_TRUE(fs::is_directory(b)); }},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    ScratchDir dir;
    WriteNoonTrack(dir / "t.trl");
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) WriteFileBytes(dir / name, original);
    BetweenPhasesRun run =
        RunWithChangeBetweenPhases(dir.path(), dir.path(), [&] { row.change(dir / "b.jpg"); });
    row.check(dir / "b.jpg");
    if (run.threw) {
      // The run ended at b.jpg: its message names it, a.jpg was tagged before, c.jpg untouched.
      EXPECT_NE(run.error.find("b.jpg"), std::string::npos) << run.error;
      EXPECT_EQ(ReadFileBytes(dir / "c.jpg"), original);
      EXPECT_FALSE(run.ui.busy);
    } else {
      EXPECT_EQ(run.report.end, RunEnd::kFinished);
      EXPECT_EQ(run.report.tagged, 2);
      EXPECT_NE(ReadFileBytes(dir / "c.jpg"), original);
    }
    EXPECT_NE(ReadFileBytes(dir / "a.jpg"), original);
    EXPECT_EQ(Entries(dir.path()),
              (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg", "t.trl", "viva-undo.journal"}));
  }
}

// Runs as the unprivileged user while it lives (root's effective id is given back at its end), so
// that file permissions bind even when the tests run as root.
#ifndef _WIN32
class AsUnprivilegedUser {
 public:
  AsUnprivilegedUser() : was_(::geteuid()) {
    if (was_ == 0 && ::seteuid(UnprivilegedUser()) != 0) ADD_FAILURE() << "seteuid failed";
  }
  ~AsUnprivilegedUser() {
    if (was_ == 0 && ::seteuid(0) != 0) ADD_FAILURE() << "seteuid(0) failed";
  }

 private:
  uid_t was_;
};
#endif

// A photo made unreadable meanwhile (a lock by another program): skipped, nothing written for it.
TEST(BetweenPhases, UnreadablePhotoIsSkipped) {
#ifdef _WIN32
  VIVA_REQUIRE_POSIX("another user and POSIX permissions to lock the photo");
#else
  VIVA_REQUIRE_UNPRIVILEGED_RUN();
  OpenScratch dir;
  const Bytes original = PhotoWithDate(true, kNoon);
  WriteNoonTrack(dir / "t.trl");
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) WriteFileBytes(dir / name, original);
  fs::create_directory(dir / "out");
  fs::permissions(dir / "out", fs::perms::all);
  // The other program locks b.jpg as its owner.
  ASSERT_EQ(::chown((dir / "b.jpg").c_str(), UnprivilegedUser(), static_cast<gid_t>(-1)), 0);
  RunReport report;
  std::string error = "the run did not end";
  {
    AsUnprivilegedUser unprivileged;
    const BetweenPhasesRun run = RunWithChangeBetweenPhases(dir.path(), dir / "out", [&] {
      fs::permissions(dir / "b.jpg", fs::perms::none);
    });
    report = run.report;
    error = run.threw ? run.error : "";
  }
  fs::permissions(dir / "b.jpg", fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(error, "");
  EXPECT_EQ(report.tagged, 2);
  EXPECT_EQ(ReadFileBytes(dir / "b.jpg"), original);
  EXPECT_FALSE(fs::exists(dir / "out" / "b.jpg"));
  EXPECT_EQ(Entries(dir / "out"), (std::vector<std::string>{"a.jpg", "c.jpg"}));
#endif
}

// --- The track log gone before the run -----------------------------------------------------------

TEST(TrackLog, RemovedBeforeTheRunEndsItNamingTheFile) {
  ScratchDir dir;
  const Bytes original = PhotoWithDate(true, kNoon);
  WriteNoonTrack(dir / "t.trl");
  WriteFileBytes(dir / "a.jpg", original);
  Session session;
  session.TrackPath = dir / "t.trl";
  session.TrackRecordSize = kTrl20;
  fs::remove(dir / "t.trl");
  RunSettings settings;
  settings.zone = " 0";
  settings.selected_names = {"a.jpg"};
  ScriptedUi ui;
  ui.folder = dir.path();
  try {
    RunBatch(session, settings, ui, WriteGpsToPhoto);
    ADD_FAILURE() << "the run went on without its track log";
  } catch (const OpenError& e) {
    EXPECT_NE(std::string(e.what()).find("t.trl"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(ui.busy);
  EXPECT_FALSE(session.run_active);
  EXPECT_EQ(ReadFileBytes(dir / "a.jpg"), original);
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"a.jpg"}));  // no VAZIder either
}

TEST(TrackLog, CliWithoutItsTrackLogWritesNothing) {
  VIVA_REQUIRE_POSIX("viva-cli run under POSIX fault injection (limits, users, signals)");
  ScratchDir dir;
  const Bytes original = PhotoWithDate(true, kNoon);
  WriteFileBytes(dir / "a.jpg", original);
  const ChildResult run = RunVivaCli({"--track", "gone.trl", "--zone", "0", "a.jpg"}, dir.path());
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("gone.trl"), std::string::npos) << run.err;
  EXPECT_EQ(ReadFileBytes(dir / "a.jpg"), original);
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"a.jpg"}));
}

}  // namespace
}  // namespace viva::testing
