// viva-cli --undo and --undo-forget after runs in place: real camera photos back byte for byte with
// their times and attributes, photos edited after the run left alone and named, runs undone one
// after the other, and the command line's own rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_harness.h"
#include "platform/append_file.h"
#include "platform/file_services.h"
#include "support/builders.h"
#include "support/environment.h"
#include "undo/journal_format.h"

namespace viva::testing {
namespace {

namespace fs = std::filesystem;

// The journal lies in the folder the photos are saved into. The tests look at it directly: its
// presence shows that there is still a way back, its absence that nothing is left to undo.
constexpr char kJournal[] = "viva-undo.journal";

// The --undo lines: path -> what was done.
std::map<std::string, std::string> UndoLines(const std::string& out) {
  std::map<std::string, std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const size_t tab = line.find('\t');
    EXPECT_NE(tab, std::string::npos) << line;
    // EXPECT_NE does not stop the function. Without this skip, tab + 1 would wrap to 0 and the
    // whole line would be stored as both path and outcome.
    if (tab == std::string::npos) continue;
    EXPECT_EQ(line.find('\t', tab + 1), std::string::npos) << line;
    lines[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return lines;
}

// The undo names a file by the folder as it was given on the command line, so after --undo . the
// photo a.jpg is reported under ./a.jpg. The tests that pass "photos" expect photos/a.jpg instead.
std::string Here(const std::string& name) { return NativePath("./" + name); }

// What a file is besides its bytes: its last-write time to the file system's resolution and its
// mode.
struct Kept {
  Bytes bytes;
  FileTime time;
  unsigned mode = 0;
};

// Reads the state back from disk, so two calls compare what the file system really holds. If the
// times cannot be read, the test is marked failed and the time stays at its default value.
Kept KeptOf(const fs::path& file) {
  Kept kept;
  kept.bytes = ReadFileBytes(file);
  const std::optional<FileTimes> times = SystemFileServices().ReadFileTimes(file);
  EXPECT_TRUE(times) << PathToUtf8(file);
  if (times) kept.time = times->last_write;
  kept.mode = FileMode(file);
  return kept;
}

// A track from 1990 to 2030, a point every 200 days: with a gap of a year every dated photo lies
// on it.
void WriteLongTrack(const fs::path& file) {
  std::vector<TrackRecord> track;
  // 200 days are 17280000 seconds and the 40 years have 14610 days, so this gives 74 points, the
  // last one 10 days before 2030. The position is the same at each point: only being on the track
  // matters here, not where.
  for (uint32_t t = UtcSeconds(1990, 1, 1, 0, 0, 0); t < UtcSeconds(2030, 1, 1, 0, 0, 0);
       t += 200 * 86400) {
    track.push_back({t, 35.5f, 139.25f, 12.0f, 4.0f});
  }
  WriteTrl20(file, track);
}

TEST(CliUndo, EveryCorpusPhotoTaggedInPlaceComesBackByteForByte) {
  VIVA_REQUIRE_CORPUS();
  ScratchDir dir;
  const fs::path photos = dir / "photos";
  fs::create_directories(photos);
  WriteLongTrack(dir / "t.trl");
  // The gap of 31622400 seconds is 366 days, well above the 200 days between two points, so no
  // stretch of the track counts as a gap. Saving into "." while running inside the photos folder
  // is what makes this a run in place.
  std::vector<std::string> args = {"--track", PathToUtf8(dir / "t.trl"), "--layout", "20",
                                   "--zone", "0", "--max-gap", "31622400", "--date-fallback",
                                   "--overwrite", "--save", ".", "-v"};
  std::map<std::string, Kept> originals;
  // Copies one corpus into the single photos folder, so that one journal covers all of it.
  // Subfolders are flattened into the name (a/b.jpg becomes a_b.jpg) and the prefix keeps the two
  // corpora apart. If two names still collided, copy_file would throw instead of silently
  // replacing the first photo.
  const auto lay = [&](const fs::path& corpus, const std::string& prefix) {
    for (const fs::path& source : PhotosIn(corpus)) {
      std::string name = prefix + PathToUtf8(source.lexically_relative(corpus).generic_u8string());
      std::replace(name.begin(), name.end(), '/', '_');
      const fs::path copy = photos / PathFromUtf8(name);
      fs::copy_file(source, copy);
      // Times to the nanosecond, read-only and writable photos.
      const int i = static_cast<int>(originals.size());
      SetFileMode(copy, i % 3 == 0 ? 0444 : 0640);
      FileTimes times;
      // Each photo gets its own time, so one restored with another's time would be noticed. For i
      // = 2 this is 1500002000 seconds and 15938 nanoseconds; the modulo keeps the fraction below
      // one second.
      times.last_write = FileTime{1500000000 + i * 1000, static_cast<uint32_t>(i * 7919 + 100) % 1000000000u};
      EXPECT_TRUE(SystemFileServices().SetFileTimes(copy, times));
      // Taken last, after mode and times are set, and read back from the file: if the file system
      // rounds the time, the rounded value is what the undo has to match.
      originals[name] = KeptOf(copy);
      args.push_back(name);
    }
  };
  lay(CorpusDir(), "");
  lay(MakersCorpusDir(), "makers_");
  // Guards against an almost empty corpus, with which the loops below would pass while checking
  // next to nothing.
  ASSERT_GT(originals.size(), 100u);

  const CliResult run = RunCli(args, photos, {"TZ=UTC0"});
  // Status 2 means the command line was refused. Status 1 is accepted, because a run in which some
  // photos could not be tagged ends with it.
  ASSERT_NE(run.status, 2) << run.err;
  // Which photos were replaced is judged by their bytes, not by what the run printed, so the undo
  // is measured against an independent list.
  std::vector<std::string> replaced;
  for (const auto& [name, original] : originals) {
    if (ReadFileBytes(photos / PathFromUtf8(name)) != original.bytes) replaced.push_back(name);
  }
  ASSERT_GT(replaced.size(), 80u) << run.out << run.err;
  const uint64_t journal_size = fs::file_size(photos / kJournal);
  RecordProperty("photos_replaced", static_cast<int>(replaced.size()));
  RecordProperty("journal_bytes", static_cast<int>(journal_size));
  RecordProperty("journal_bytes_per_photo", static_cast<int>(journal_size / replaced.size()));
  // The largest record is only noted as a test property; the limit below applies to the average
  // per photo.
  uint64_t largest = 0;
  for (const JournalRecord& record : ReadJournalRecords(*OpenJournalForRead(photos / kJournal))) {
    largest = std::max(largest, record.size);
  }
  RecordProperty("largest_entry_bytes", static_cast<int>(largest));
  // A way back of a few kilobytes a photo, not a copy.
  EXPECT_LT(journal_size / replaced.size(), 8192u);

  const CliResult undo = RunCli({"--undo", "."}, photos, {"TZ=UTC0"});
  EXPECT_EQ(undo.status, 0) << undo.err;
  const std::map<std::string, std::string> lines = UndoLines(undo.out);
  // Equal counts, together with finding each replaced photo below, mean that the undo lists
  // exactly the replaced photos and none that the run left as they were.
  EXPECT_EQ(lines.size(), replaced.size()) << undo.out;
  for (const std::string& name : replaced) {
    const auto line = lines.find(Here(name));
    ASSERT_NE(line, lines.end()) << name << "\n" << undo.out;
    EXPECT_EQ(line->second, "restored") << name;
  }
  // Goes over all photos, including those the run did not replace: the undo must not have touched
  // their bytes, time or mode either.
  for (const auto& [name, original] : originals) {
    SCOPED_TRACE(name);
    const Kept now = KeptOf(photos / PathFromUtf8(name));
    EXPECT_TRUE(now.bytes == original.bytes) << "not byte for byte";
    EXPECT_EQ(now.time, original.time);
    EXPECT_EQ(now.mode, original.mode);
  }
  // With everything restored the journal is removed, and the equal entry count shows that no
  // temporary file stays behind in the folder.
  EXPECT_FALSE(fs::exists(photos / kJournal));
  EXPECT_EQ(FolderEntries(photos).size(), originals.size());
  EXPECT_EQ(undo.err, std::to_string(replaced.size()) + " files were put back as they were before the run.\n");
}

// Three photos replaced, one of them edited afterwards: the undo puts back the other two, leaves
// that one and names it, and keeps it in the journal until the way back is forgotten.
TEST(CliUndo, APhotoEditedAfterTheRunIsLeftAloneAndNamed) {
  ScratchDir dir;
  const Bytes original = PhotoWithDate(true, "2009:05:01 12:00:00");
  // The photo's time, 12:00:00, lies midway between the two points, a minute from each.
  WriteTrl20(dir / "t.trl", {{UtcSeconds(2009, 5, 1, 11, 59, 0), 35.0f, 139.0f, 0.0f, 0.0f},
                             {UtcSeconds(2009, 5, 1, 12, 1, 0), 35.5f, 139.5f, 0.0f, 0.0f}});
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) WriteFileBytes(dir / name, original);
  const CliResult run =
      RunCli({"--track", "t.trl", "--zone", "0", "--save", ".", "a.jpg", "b.jpg", "c.jpg"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  Bytes edited = ReadFileBytes(dir / "b.jpg");
  // Puts four bytes before the last two, where a JPEG has its end marker. The file then differs
  // from what the run wrote, in size as well as content.
  edited.insert(edited.end() - 2, {'e', 'd', 'i', 't'});
  WriteFileBytes(dir / "b.jpg", edited);

  // The empty third argument matters: with it the messages are English, while leaving it out, as
  // in the second undo below, gives the Japanese ones.
  const CliResult undo = RunCli({"--undo", "."}, dir.path(), {});
  // One photo left alone is enough for status 1, even though the other two were restored.
  EXPECT_EQ(undo.status, 1) << undo.err;
  EXPECT_EQ(UndoLines(undo.out), (std::map<std::string, std::string>{
                                     {Here("a.jpg"), "restored"},
                                     {Here("b.jpg"), "changed since the run: left alone"},
                                     {Here("c.jpg"), "restored"}}));
  EXPECT_EQ(undo.err,
            "2 files were put back as they were before the run.\n"
            "1 files were changed since the run or are missing: left as they are.\n");
  EXPECT_EQ(ReadFileBytes(dir / "a.jpg"), original);
  EXPECT_EQ(ReadFileBytes(dir / "b.jpg"), edited);
  EXPECT_EQ(ReadFileBytes(dir / "c.jpg"), original);

  // Undone again, only the photo left alone is looked at; in Japanese, the window's words.
  const CliResult again = RunCli({"--undo", "."}, dir.path());
  EXPECT_EQ(again.status, 1);
  // The restored photos have left the journal, so a.jpg and c.jpg are no longer listed.
  EXPECT_EQ(UndoLines(again.out),
            (std::map<std::string, std::string>{{Here("b.jpg"), "changed since the run: left alone"}}));
  EXPECT_EQ(again.err,
            "0個のファイルを実行前に戻しました。\n"
            "1個のファイルは実行後に変更されたか見つからないため、そのままにしました。\n");

  // Forgetting removes the journal and leaves the photos alone: b.jpg keeps its edit.
  const CliResult forget = RunCli({"--undo-forget", "."}, dir.path(), {});
  EXPECT_EQ(forget.status, 0) << forget.err;
  EXPECT_FALSE(fs::exists(dir / kJournal));
  EXPECT_EQ(ReadFileBytes(dir / "b.jpg"), edited);
  const CliResult nothing = RunCli({"--undo", "."}, dir.path(), {});
  EXPECT_EQ(nothing.status, 1);
  EXPECT_EQ(nothing.out, "");
  EXPECT_EQ(nothing.err, "This folder holds no run to undo.\n");
  // With no journal, forgetting still succeeds, whereas the undo just above ends with status 1.
  const CliResult forget_nothing = RunCli({"--undo-forget", "."}, dir.path(), {});
  EXPECT_EQ(forget_nothing.status, 0) << forget_nothing.err;
}

// A second run in place over the photos of the first: each undo takes back one run, so that two
// lead back to the photos before the first.
TEST(CliUndo, TwoRunsInPlaceAreTakenBackOneAfterTheOther) {
  ScratchDir dir;
  const Bytes original = PhotoWithDate(false, "2009:05:01 12:00:00");
  const uint32_t noon = UtcSeconds(2009, 5, 1, 12, 0, 0);
  fs::create_directories(dir / "photos");
  // Both points of a track share one position, and the two tracks lie far apart, so the second run
  // is certain to change what the first one wrote.
  WriteTrl20(dir / "first.trl", {{noon - 60, 35.0f, 139.0f, 0.0f, 0.0f}, {noon + 60, 35.0f, 139.0f, 0.0f, 0.0f}});
  WriteTrl20(dir / "second.trl", {{noon - 60, -20.0f, -40.0f, 0.0f, 0.0f}, {noon + 60, -20.0f, -40.0f, 0.0f, 0.0f}});
  WriteFileBytes(dir / "photos" / "a.jpg", original);
  WriteFileBytes(dir / "photos" / "b.jpg", original);
  // Only a.jpg takes part in the first run. The first undo must therefore report two files and the
  // second undo one.
  ASSERT_EQ(RunCli({"--track", "first.trl", "--zone", "0", "--save", "photos", "photos/a.jpg"}, dir.path()).status, 0);
  const Bytes first = ReadFileBytes(dir / "photos" / "a.jpg");
  ASSERT_NE(first, original);
  // The photo a.jpg already holds the first run's position, hence --overwrite.
  ASSERT_EQ(RunCli({"--track", "second.trl", "--zone", "0", "--save", "photos", "--overwrite",
                    "photos/a.jpg", "photos/b.jpg"},
                   dir.path())
                .status,
            0);
  ASSERT_NE(ReadFileBytes(dir / "photos" / "a.jpg"), first);

  const CliResult undo = RunCli({"--undo", "photos"}, dir.path(), {});
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_EQ(UndoLines(undo.out).size(), 2u) << undo.out;
  // One undo leads a.jpg back to the first run's result, not to the original; b.jpg had no earlier
  // run and is original again at once.
  EXPECT_EQ(ReadFileBytes(dir / "photos" / "a.jpg"), first);
  EXPECT_EQ(ReadFileBytes(dir / "photos" / "b.jpg"), original);
  EXPECT_NE(undo.err.find("the way back from 1 earlier runs"), std::string::npos) << undo.err;
  const CliResult back = RunCli({"--undo", "photos"}, dir.path(), {});
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(UndoLines(back.out),
            (std::map<std::string, std::string>{{NativePath("photos/a.jpg"), "restored"}}));
  EXPECT_EQ(ReadFileBytes(dir / "photos" / "a.jpg"), original);
  EXPECT_EQ(FolderEntries(dir / "photos"), (std::vector<std::string>{"a.jpg", "b.jpg"}));
}

// A run of another process still appending to the journal: the undo does nothing and says why.
TEST(CliUndo, NothingIsUndoneWhileARunWritesTheJournal) {
  ScratchDir dir;
  WriteTrl20(dir / "t.trl", {{UtcSeconds(2009, 5, 1, 11, 59, 0), 35.0f, 139.0f, 0.0f, 0.0f},
                             {UtcSeconds(2009, 5, 1, 12, 1, 0), 35.5f, 139.5f, 0.0f, 0.0f}});
  WriteFileBytes(dir / "a.jpg", PhotoWithDate(true, "2009:05:01 12:00:00"));
  ASSERT_EQ(RunCli({"--track", "t.trl", "--zone", "0", "--save", ".", "a.jpg"}, dir.path()).status, 0);
  const Bytes tagged = ReadFileBytes(dir / "a.jpg");
  {
    // Holding the journal open for appending stands for the running process. The block's end
    // closes it, which the undo after the block depends on.
    const std::unique_ptr<AppendFile> run = AppendFile::Open(dir / kJournal);
    const CliResult undo = RunCli({"--undo", "."}, dir.path(), {});
    EXPECT_EQ(undo.status, 1);
    EXPECT_EQ(undo.out, "");
    EXPECT_EQ(undo.err, "A run of viva is writing into this folder's journal: undo once it has ended.\n");
    EXPECT_EQ(ReadFileBytes(dir / "a.jpg"), tagged);
  }
  // The refused undo has left the journal usable: the same command now restores the photo.
  EXPECT_EQ(RunCli({"--undo", "."}, dir.path(), {}).status, 0);
  EXPECT_EQ(ReadFileBytes(dir / "a.jpg"), PhotoWithDate(true, "2009:05:01 12:00:00"));
}

// Into another save folder nothing is replaced and nothing is kept.
TEST(CliUndo, ARunIntoAnotherSaveFolderKeepsNoWayBack) {
  ScratchDir dir;
  WriteTrl20(dir / "t.trl", {{UtcSeconds(2009, 5, 1, 11, 59, 0), 35.0f, 139.0f, 0.0f, 0.0f},
                             {UtcSeconds(2009, 5, 1, 12, 1, 0), 35.5f, 139.5f, 0.0f, 0.0f}});
  WriteFileBytes(dir / "a.jpg", PhotoWithDate(true, "2009:05:01 12:00:00"));
  // Without --save the result goes to the VAZIder folder and a.jpg is not replaced, so neither
  // folder gets a journal.
  ASSERT_EQ(RunCli({"--track", "t.trl", "--zone", "0", "a.jpg"}, dir.path()).status, 0);
  EXPECT_TRUE(fs::exists(dir / "VAZIder" / "a.jpg"));
  EXPECT_FALSE(fs::exists(dir / kJournal));
  EXPECT_FALSE(fs::exists(dir / "VAZIder" / kJournal));
}

// Status 2 stands for a command line that is refused as such, status 1 for a well-formed one whose
// folder cannot be undone or is no folder.
TEST(CliUndo, TheCommandLinesOwnRules) {
  ScratchDir dir;
  WriteFileBytes(dir / "a.jpg", PhotoWithDate(true, "2009:05:01 12:00:00"));
  fs::create_directory(dir / "photos");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* said;
  } cases[] = {
      {"no folder", {"--undo"}, 2, "--undo needs a folder"},
      {"a run's option", {"--undo", "--track", "t.trl", "photos"}, 2, "takes folders only"},
      {"a run's flag", {"--undo-forget", "--overwrite", "photos"}, 2, "takes folders only"},
      {"both", {"--undo", "--undo-forget", "photos"}, 2, "not both"},
      {"a photo instead of its folder", {"--undo", "a.jpg"}, 1, "a.jpg: is no folder"},
      {"a folder that is not there", {"--undo-forget", "gone"}, 1, "gone: is no folder"},
      {"a folder without a run", {"--undo", "photos"}, 1, "This folder holds no run to undo."},
      {"a misspelling", {"--udno", "photos"}, 2, "did you mean --undo?"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const CliResult result = RunCli(row.args, dir.path(), {});
    EXPECT_EQ(result.status, row.status) << result.err;
    EXPECT_NE(result.err.find(row.said), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
  }
  // None of the refused commands may have changed the photo, not even the one that names it in
  // place of its folder.
  EXPECT_EQ(ReadFileBytes(dir / "a.jpg"), PhotoWithDate(true, "2009:05:01 12:00:00"));
}

}  // namespace
}  // namespace viva::testing
