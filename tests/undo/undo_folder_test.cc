#include "platform/path_text.h"
#include "undo/undo_folder.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <thread>

#include "platform/errors.h"
#include "support/builders.h"
#include "platform/file_services.h"
#include "platform/file_system.h"
#include "platform/stream.h"
#include "support/environment.h"
#include "undo/journal_format.h"
#include "undo/undo_journal.h"

namespace viva {
namespace {

namespace fs = std::filesystem;
using testing::FileMode;
using testing::ModeAsKept;
using testing::PathToUtf8;
using testing::ReadFileBytes;
using testing::ScratchDir;
using testing::SetFileMode;
using testing::WriteFileBytes;
using Bytes = std::vector<uint8_t>;

Bytes Noise(size_t n, uint32_t seed) { return testing::NoiseBytes(n, seed); }

// A photo of `n` bytes and the photo a run makes of it: a head rewritten, the rest kept behind it.
Bytes Photo(uint32_t seed, size_t n = 30000) { return Noise(n, seed); }
Bytes Tagged(const Bytes& photo, uint32_t seed) {
  Bytes tagged(photo.begin(), photo.begin() + 2);
  const Bytes segment = Noise(300, seed);
  tagged.insert(tagged.end(), segment.begin(), segment.end());
  tagged.insert(tagged.end(), photo.begin() + 200, photo.end());
  return tagged;
}

// Replaces the file as a run in place does: the new bytes beside it, its way back recorded, then
// the rename.
void ReplaceRecorded(UndoJournal& journal, const fs::path& file, const Bytes& bytes) {
  const fs::path temporary = file.parent_path() / testing::PathFromUtf8("HSNTEMP-" + PathToUtf8(file.filename()));
  WriteFileBytes(temporary, bytes);
  journal.RecordReplacement(file, temporary);
  std::string why;
  ASSERT_TRUE(ReplaceFileAtomically(temporary, file, &why)) << why;
}

// A sidecar that a run creates.
void CreateRecorded(UndoJournal& journal, const fs::path& file, const Bytes& bytes) {
  const fs::path temporary = file.parent_path() / testing::PathFromUtf8("HSNTEMP-" + PathToUtf8(file.filename()));
  WriteFileBytes(temporary, bytes);
  journal.RecordCreation(file, temporary);
  std::string why;
  ASSERT_TRUE(ReplaceFileAtomically(temporary, file, &why)) << why;
}

class RecordedUndo : public UndoUi {
 public:
  void FileDone(const UndoneFile& file) override {
    const std::string name = PathToUtf8(file.file.filename());
    EXPECT_EQ(outcomes.count(name), 0u) << name << " told twice";
    outcomes[name] = file.outcome;
    if (!file.reason.empty()) reasons[name] = file.reason;
  }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }

  std::map<std::string, UndoOutcome> outcomes;
  std::map<std::string, std::string> reasons;
  std::vector<std::string> messages;
};

std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(PathToUtf8(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

TEST(UndoFolder, PutsBackEveryReplacedFileWithItsBytesTimesAndAttributes) {
  ScratchDir dir;
  FileServices& files = SystemFileServices();
  struct Original {
    const char* name;
    Bytes bytes;
    unsigned mode;
    FileTime time;
  } originals[] = {
      {"a.jpg", Photo(1), 0444, FileTime{1215000000, 123456700}},
      {"b.jpg", Photo(2, 200000), 0640, FileTime{1215000100, 900}},
      {"写真 ñ.jpg", Photo(3, 5000), 0644, FileTime{946684800, 0}},
  };
  for (const Original& original : originals) {
    const fs::path file = dir / original.name;
    WriteFileBytes(file, original.bytes);
    ASSERT_TRUE(files.SetFileTimes(file, FileTimes{original.time, std::nullopt}));
    SetFileMode(file, original.mode);
  }
  {
    UndoJournal journal(dir.path());
    uint32_t seed = 10;
    for (const Original& original : originals) {
      ReplaceRecorded(journal, dir / original.name, Tagged(original.bytes, seed++));
    }
  }
  for (const Original& original : originals) ASSERT_NE(ReadFileBytes(dir / original.name), original.bytes);

  RecordedUndo ui;
  const UndoReport report = UndoLastRun(dir.path(), ui);
  EXPECT_TRUE(report.found);
  EXPECT_EQ(report.restored, 3);
  EXPECT_EQ(report.left, 0);
  EXPECT_TRUE(report.run_settled);
  for (const Original& original : originals) {
    SCOPED_TRACE(original.name);
    const fs::path file = dir / original.name;
    EXPECT_EQ(ui.outcomes[original.name], UndoOutcome::kRestored);
    EXPECT_EQ(ReadFileBytes(file), original.bytes);
    EXPECT_EQ(FileMode(file) & 0777, ModeAsKept(original.mode));
    EXPECT_EQ(files.ReadFileTimes(file)->last_write, original.time);
  }
  // The journal and every temporary file are gone.
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"a.jpg", "b.jpg", "写真 ñ.jpg"}));
  EXPECT_EQ(ui.messages, (std::vector<std::string>{"3個のファイルを実行前に戻しました。"}));
}

// Each file of the run as an undo may find it, and what it does with each; what is left to do
// stays in the journal, and only that.
TEST(UndoFolder, TellsEachFileAsItFindsItAndKeepsWhatIsLeftToDo) {
  ScratchDir dir;
  const Bytes original = Photo(1);
  for (const char* name : {"replaced.jpg", "never.jpg", "changed.jpg", "missing.jpg"}) {
    WriteFileBytes(dir / name, original);
  }
  {
    UndoJournal journal(dir.path());
    ReplaceRecorded(journal, dir / "replaced.jpg", Tagged(original, 2));
    // Its entry on the disk, the run stopped before the rename.
    WriteFileBytes(dir / "pending.jpg", Tagged(original, 3));
    journal.RecordReplacement(dir / "never.jpg", dir / "pending.jpg");
    fs::remove(dir / "pending.jpg");
    ReplaceRecorded(journal, dir / "changed.jpg", Tagged(original, 4));
    ReplaceRecorded(journal, dir / "missing.jpg", Tagged(original, 5));
    CreateRecorded(journal, dir / "created.xmp", Noise(800, 6));
    CreateRecorded(journal, dir / "edited.xmp", Noise(800, 7));
    CreateRecorded(journal, dir / "deleted.xmp", Noise(800, 8));
  }
  // After the run, another program edits and removes files.
  const Bytes edited = Tagged(Tagged(original, 4), 9);
  WriteFileBytes(dir / "changed.jpg", edited);
  fs::remove(dir / "missing.jpg");
  WriteFileBytes(dir / "edited.xmp", Noise(801, 10));
  fs::remove(dir / "deleted.xmp");

  RecordedUndo ui;
  const UndoReport report = UndoLastRun(dir.path(), ui);
  const std::map<std::string, UndoOutcome> expected = {
      {"replaced.jpg", UndoOutcome::kRestored},   {"never.jpg", UndoOutcome::kNeverReplaced},
      {"changed.jpg", UndoOutcome::kChangedSince}, {"missing.jpg", UndoOutcome::kMissing},
      {"created.xmp", UndoOutcome::kRemoved},     {"edited.xmp", UndoOutcome::kChangedSince},
      {"deleted.xmp", UndoOutcome::kMissing},
  };
  EXPECT_EQ(ui.outcomes, expected);
  EXPECT_EQ(report.restored, 2);
  EXPECT_EQ(report.as_before, 1);
  EXPECT_EQ(report.left, 3);  // a sidecar already gone is as before the run
  EXPECT_FALSE(report.run_settled);
  EXPECT_EQ(ReadFileBytes(dir / "replaced.jpg"), original);
  EXPECT_EQ(ReadFileBytes(dir / "never.jpg"), original);
  EXPECT_EQ(ReadFileBytes(dir / "changed.jpg"), edited);
  EXPECT_EQ(ReadFileBytes(dir / "edited.xmp"), Noise(801, 10));
  EXPECT_FALSE(fs::exists(dir / "created.xmp"));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0],
            "2個のファイルを実行前に戻しました。\r\n1個のファイルは実行前のままでした。\r\n"
            "3個のファイルは実行後に変更されたか見つからないため、そのままにしました。");

  // The next undo finds the files left alone, and no others.
  RecordedUndo again;
  const UndoReport second = UndoLastRun(dir.path(), again);
  EXPECT_EQ(again.outcomes, (std::map<std::string, UndoOutcome>{
                                {"changed.jpg", UndoOutcome::kChangedSince},
                                {"missing.jpg", UndoOutcome::kMissing},
                                {"edited.xmp", UndoOutcome::kChangedSince}}));
  EXPECT_EQ(second.left, 3);
  // Put back as the run left it, a file is restored after all.
  WriteFileBytes(dir / "changed.jpg", Tagged(original, 4));
  RecordedUndo third;
  UndoLastRun(dir.path(), third);
  EXPECT_EQ(third.outcomes.at("changed.jpg"), UndoOutcome::kRestored);
  EXPECT_EQ(ReadFileBytes(dir / "changed.jpg"), original);

  EXPECT_TRUE(ForgetUndoJournal(dir.path()));
  EXPECT_FALSE(HasUndoJournal(dir.path()));
  EXPECT_FALSE(ForgetUndoJournal(dir.path()));
  RecordedUndo none;
  EXPECT_FALSE(UndoLastRun(dir.path(), none).found);
  EXPECT_TRUE(none.outcomes.empty());
  EXPECT_EQ(none.messages, (std::vector<std::string>{"このフォルダには元に戻せる実行の記録がありません。"}));
}

// Two runs in place, the second over files of the first: each undo takes back one run, the last
// first, so that two undos lead back to the files before the first run.
TEST(UndoFolder, RunsStackAndEachUndoTakesBackTheLastOne) {
  ScratchDir dir;
  const Bytes a = Photo(1);
  const Bytes b = Photo(2);
  WriteFileBytes(dir / "a.jpg", a);
  WriteFileBytes(dir / "b.jpg", b);
  {
    UndoJournal first(dir.path());
    ReplaceRecorded(first, dir / "a.jpg", Tagged(a, 3));
  }
  {
    UndoJournal second(dir.path());
    ReplaceRecorded(second, dir / "a.jpg", Tagged(Tagged(a, 3), 4));
    ReplaceRecorded(second, dir / "b.jpg", Tagged(b, 5));
  }
  RecordedUndo ui;
  const UndoReport report = UndoLastRun(dir.path(), ui);
  EXPECT_EQ(report.restored, 2);
  EXPECT_EQ(report.earlier_runs, 1);
  EXPECT_EQ(ReadFileBytes(dir / "a.jpg"), Tagged(a, 3));
  EXPECT_EQ(ReadFileBytes(dir / "b.jpg"), b);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_NE(ui.messages[0].find("さらに前の実行1回分の記録があります"), std::string::npos) << ui.messages[0];

  RecordedUndo back;
  const UndoReport earlier = UndoLastRun(dir.path(), back);
  EXPECT_EQ(back.outcomes, (std::map<std::string, UndoOutcome>{{"a.jpg", UndoOutcome::kRestored}}));
  EXPECT_EQ(earlier.earlier_runs, 0);
  EXPECT_EQ(ReadFileBytes(dir / "a.jpg"), a);
  EXPECT_FALSE(HasUndoJournal(dir.path()));
}

// File services that refuse to replace the files named, as a program holding them open would.
class RefusingFiles : public FileServices {
 public:
  explicit RefusingFiles(std::vector<std::string> refused) : refused_(std::move(refused)) {}

  std::optional<FileAttributes> ReadAttributes(const fs::path& file) override { return real_.ReadAttributes(file); }
  bool SetAttributes(const fs::path& file, FileAttributes attributes) override {
    return real_.SetAttributes(file, attributes);
  }
  std::optional<DosDateTime> ReadDosFileTime(const fs::path& file) override { return real_.ReadDosFileTime(file); }
  bool SetDosFileTime(const fs::path& file, DosDateTime packed) override { return real_.SetDosFileTime(file, packed); }
  bool SyncFile(const fs::path& file) override { return real_.SyncFile(file); }
  bool ReplaceAtomically(const fs::path& from, const fs::path& to) override {
    if (std::find(refused_.begin(), refused_.end(), PathToUtf8(to.filename())) != refused_.end()) return false;
    return real_.ReplaceAtomically(from, to);
  }
  bool Exists(const fs::path& path) override { return real_.Exists(path); }
  bool CarryOwnership(const fs::path& from, const fs::path& to) override { return real_.CarryOwnership(from, to); }

 private:
  FileServices& real_ = SystemFileServices();
  std::vector<std::string> refused_;
};

// A file that cannot be put back is told with the reason and stays as the run left it, nothing of
// the attempt beside it; the next undo puts it back.
TEST(UndoFolder, AFileThatCannotBePutBackIsKeptForTheNextUndo) {
  ScratchDir dir;
  const Bytes a = Photo(1);
  const Bytes b = Photo(2);
  WriteFileBytes(dir / "a.jpg", a);
  WriteFileBytes(dir / "b.jpg", b);
  {
    UndoJournal journal(dir.path());
    ReplaceRecorded(journal, dir / "a.jpg", Tagged(a, 3));
    ReplaceRecorded(journal, dir / "b.jpg", Tagged(b, 4));
  }
  RefusingFiles refusing({"b.jpg"});
  RecordedUndo ui;
  const UndoReport report = UndoLastRun(dir.path(), ui, refusing);
  EXPECT_EQ(ui.outcomes.at("a.jpg"), UndoOutcome::kRestored);
  EXPECT_EQ(ui.outcomes.at("b.jpg"), UndoOutcome::kError);
  EXPECT_NE(ui.reasons["b.jpg"].find("b.jpg"), std::string::npos) << ui.reasons["b.jpg"];
  EXPECT_EQ(report.left, 1);
  EXPECT_EQ(ReadFileBytes(dir / "a.jpg"), a);
  EXPECT_EQ(ReadFileBytes(dir / "b.jpg"), Tagged(b, 4));
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"a.jpg", "b.jpg", "viva-undo.journal"}));

  RecordedUndo again;
  UndoLastRun(dir.path(), again);
  EXPECT_EQ(again.outcomes, (std::map<std::string, UndoOutcome>{{"b.jpg", UndoOutcome::kRestored}}));
  EXPECT_EQ(ReadFileBytes(dir / "b.jpg"), b);
  EXPECT_FALSE(HasUndoJournal(dir.path()));
}

// An undo cut off after it put files back and before its journal was rewritten (here: the
// rewrite refused, while a file left alone keeps the journal): the next undo finds those files
// restored already and says so.
TEST(UndoFolder, AnUndoCutOffBeforeItsJournalWasRewrittenIsFinishedByTheNext) {
  ScratchDir dir;
  const Bytes a = Photo(1);
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) WriteFileBytes(dir / name, a);
  {
    UndoJournal journal(dir.path());
    ReplaceRecorded(journal, dir / "a.jpg", Tagged(a, 3));
    ReplaceRecorded(journal, dir / "c.jpg", Tagged(a, 5));
    WriteFileBytes(dir / "pending.jpg", Tagged(a, 4));
    journal.RecordReplacement(dir / "b.jpg", dir / "pending.jpg");  // the run stopped there
    fs::remove(dir / "pending.jpg");
  }
  WriteFileBytes(dir / "c.jpg", Photo(6));  // edited after the run
  RefusingFiles keeps_journal({"viva-undo.journal"});
  RecordedUndo ui;
  UndoLastRun(dir.path(), ui, keeps_journal);
  EXPECT_EQ(ui.outcomes.at("a.jpg"), UndoOutcome::kRestored);
  EXPECT_EQ(ReadFileBytes(dir / "a.jpg"), a);
  EXPECT_EQ(Entries(dir.path()),
            (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg", "viva-undo.journal"}));

  RecordedUndo again;
  const UndoReport report = UndoLastRun(dir.path(), again);
  EXPECT_EQ(again.outcomes, (std::map<std::string, UndoOutcome>{
                                {"a.jpg", UndoOutcome::kRestoredBefore},
                                {"b.jpg", UndoOutcome::kNeverReplaced},
                                {"c.jpg", UndoOutcome::kChangedSince}}));
  EXPECT_EQ(report.as_before, 2);
  // Now only c.jpg is left to do.
  RecordedUndo third;
  UndoLastRun(dir.path(), third);
  EXPECT_EQ(third.outcomes, (std::map<std::string, UndoOutcome>{{"c.jpg", UndoOutcome::kChangedSince}}));
}

// The way back cannot be recorded: the error names the photo and the journal, and says why; the
// caller must then leave the photo as it is.
TEST(UndoJournal, AWayBackThatCannotBeRecordedIsAnErrorNamingThePhoto) {
  ScratchDir dir;
  ScratchDir elsewhere;
  WriteFileBytes(dir / "a.jpg", Photo(1));
  WriteFileBytes(dir / "new.jpg", Photo(2));
  WriteFileBytes(elsewhere / "b.jpg", Photo(3));
  struct Case {
    const char* name;
    fs::path target;
    bool journal_is_a_folder;
    const char* why;
  } cases[] = {
      {"the journal's name taken by a folder", dir / "a.jpg", true, "viva-undo.journal"},
      {"a photo of another folder", elsewhere / "b.jpg", false, "another folder"},
      {"a photo that is gone", dir / "gone.jpg", false, "gone.jpg"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    if (row.journal_is_a_folder) fs::create_directory(dir / "viva-undo.journal");
    UndoJournal journal(dir.path());
    try {
      journal.RecordReplacement(row.target, dir / "new.jpg");
      ADD_FAILURE() << "recorded";
    } catch (const UndoJournalError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find(PathText(row.target)), std::string::npos) << message;
      EXPECT_NE(message.find("not replaced"), std::string::npos) << message;
      EXPECT_NE(message.find(row.why), std::string::npos) << message;
    }
    if (row.journal_is_a_folder) {
      fs::remove(dir / "viva-undo.journal");
    } else {
      EXPECT_FALSE(fs::exists(dir / "viva-undo.journal"));
    }
  }
}

// While a run appends to the journal, the undo does nothing and says why; once the run is over it
// goes ahead.
TEST(UndoFolder, NothingIsDoneWhileARunAppendsToTheJournal) {
  ScratchDir dir;
  const Bytes a = Photo(1);
  WriteFileBytes(dir / "a.jpg", a);
  {
    UndoJournal run(dir.path());
    ReplaceRecorded(run, dir / "a.jpg", Tagged(a, 2));
    RecordedUndo ui;
    const UndoReport report = UndoLastRun(dir.path(), ui);
    EXPECT_TRUE(report.in_use);
    EXPECT_FALSE(report.found);
    EXPECT_TRUE(ui.outcomes.empty());
    EXPECT_EQ(ui.messages, (std::vector<std::string>{
                               "このフォルダでは実行中のvivaが記録を書いています。"
                               "実行が終わってから元に戻して下さい。"}));
    EXPECT_EQ(ReadFileBytes(dir / "a.jpg"), Tagged(a, 2));
  }
  RecordedUndo ui;
  EXPECT_EQ(UndoLastRun(dir.path(), ui).restored, 1);
  EXPECT_EQ(ReadFileBytes(dir / "a.jpg"), a);
}

// A journal made elsewhere (or by hand) that names a file outside its folder: nothing outside is
// touched.
TEST(UndoFolder, AJournalNeverSendsTheUndoOutOfItsFolder) {
  ScratchDir dir;
  fs::create_directory(dir / "photos");
  const Bytes outside = Photo(1);
  WriteFileBytes(dir / "outside.jpg", outside);
  JournalEntry entry;
  entry.run = RunId{1};
  entry.name = "../outside.jpg";
  entry.result_size = outside.size();
  entry.result_digest = DigestOf(outside.data(), outside.size());
  entry.original_size = 3;
  entry.original_digest = DigestOf("abc", 3);
  RecipeStep literal;
  literal.kind = RecipeStep::Kind::kLiteral;
  literal.bytes = {'a', 'b', 'c'};
  entry.recipe.steps = {literal};
  Bytes journal = EncodeRunRecord(entry.run, 0, ThisPlatform());
  const Bytes record = EncodeEntryRecord(entry);
  journal.insert(journal.end(), record.begin(), record.end());
  WriteFileBytes(dir / "photos" / "viva-undo.journal", journal);

  RecordedUndo ui;
  const UndoReport report = UndoLastRun(dir / "photos", ui);
  ASSERT_EQ(ui.outcomes.size(), 1u);
  EXPECT_EQ(ui.outcomes.begin()->second, UndoOutcome::kError);
  EXPECT_EQ(report.left, 1);
  EXPECT_EQ(ReadFileBytes(dir / "outside.jpg"), outside);
}

// Photos written by several writers at once share one journal: every entry is there, whole, and
// every photo goes back.
TEST(UndoJournal, WritersAtOnceEachGetTheirEntryOnTheDisk) {
  ScratchDir dir;
  constexpr int kWriters = 6;
  constexpr int kPhotos = 8;  // each
  for (int i = 0; i < kWriters * kPhotos; ++i) {
    WriteFileBytes(dir / ("p" + std::to_string(i) + ".jpg"), Photo(static_cast<uint32_t>(i), 4000));
  }
  {
    UndoJournal journal(dir.path());
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        for (int k = 0; k < kPhotos; ++k) {
          const int i = w * kPhotos + k;
          ReplaceRecorded(journal, dir / ("p" + std::to_string(i) + ".jpg"),
                          Tagged(Photo(static_cast<uint32_t>(i), 4000), 1000 + i));
        }
      });
    }
    for (std::thread& writer : writers) writer.join();
  }
  const std::unique_ptr<Stream> journal = OpenJournalForRead(UndoJournalPath(dir.path()));
  const std::vector<JournalRecord> records = ReadJournalRecords(*journal);
  ASSERT_EQ(records.size(), 1u + kWriters * kPhotos);
  EXPECT_EQ(records.front().type, JournalRecord::Type::kRun);
  EXPECT_EQ(records.back().offset + records.back().size, journal->Size());

  RecordedUndo ui;
  EXPECT_EQ(UndoLastRun(dir.path(), ui).restored, kWriters * kPhotos);
  for (int i = 0; i < kWriters * kPhotos; ++i) {
    EXPECT_EQ(ReadFileBytes(dir / ("p" + std::to_string(i) + ".jpg")), Photo(static_cast<uint32_t>(i), 4000));
  }
}

}  // namespace
}  // namespace viva
