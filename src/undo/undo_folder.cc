#include "undo/undo_folder.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "platform/append_file.h"
#include "platform/errors.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/pending_files.h"
#include "platform/process.h"
#include "platform/content_digest.h"
#include "platform/stream.h"
#include "undo/journal_format.h"
#include "undo/undo_journal.h"

namespace viva {

namespace fs = std::filesystem;

namespace {

constexpr char kNothingToUndoMessage[] = "このフォルダには元に戻せる実行の記録がありません。";
constexpr char kJournalInUseMessage[] =
    "このフォルダでは実行中のvivaが記録を書いています。実行が終わってから元に戻して下さい。";

// A file of the undo beside the files it is for: a restored file before it takes its name, or the
// journal that is left. Removed when an interruption ends the program (pending_files.h).
struct UndoTemporary {
  fs::path path;
  std::unique_ptr<Stream> stream;
};

UndoTemporary CreateUndoTemporary(const fs::path& folder) {
  static const long process = CurrentProcessId();
  static std::mt19937 random{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, "viva-undo-%ld-%08X.tmp", process,
                  static_cast<unsigned>(random()));
    UndoTemporary temporary;
    temporary.path = folder / name;
    temporary.stream = CreatePendingFile(temporary.path);
    if (temporary.stream) return temporary;
  }
  throw OpenError("cannot create a temporary file in " + PathText(folder) +
                  ": every name tried is taken");
}

// Removes the temporary file unless it took its name.
class TemporaryGuard {
 public:
  explicit TemporaryGuard(UndoTemporary& temporary) : temporary_(temporary) {}
  ~TemporaryGuard() {
    temporary_.stream.reset();
    if (!placed_) RemoveFile(temporary_.path);
    ForgetPendingFile(temporary_.path);
  }
  void Placed() { placed_ = true; }

 private:
  UndoTemporary& temporary_;
  bool placed_ = false;
};

// A name the journal gives that is a plain name of the folder: a journal made elsewhere, or damaged
// in a way its digests do not show, must not send an undo out of the folder.
bool PlainName(const fs::path& name) {
  return !name.empty() && name == name.filename() && name != "." && name != ".." &&
         name.native().find_first_of(fs::path::preferred_separator) == fs::path::string_type::npos &&
         name.native().find('/') == fs::path::string_type::npos;
}

// Puts back one file of the run. `restored_marks`: the files of this run that an earlier undo
// restored.
class FileRestorer {
 public:
  FileRestorer(const fs::path& folder, FileServices& files, JournalPlatform platform,
               AppendFile* marks)
      : folder_(folder), files_(files), platform_(platform), marks_(marks) {}

  UndoneFile Settle(const JournalEntry& entry, bool restored_before) {
    UndoneFile done;
    const fs::path name = PathFromText(entry.name);
    done.file = folder_ / name;
    if (!PlainName(name)) {
      done.outcome = UndoOutcome::kError;
      done.reason = "\"" + entry.name + "\" is no file name of this folder";
      return done;
    }
    try {
      done.outcome = entry.kind == JournalEntry::Kind::kCreated ? SettleCreated(entry, done.file)
                                                                : SettleReplaced(entry, done.file,
                                                                                 restored_before);
    } catch (const std::exception& error) {
      done.outcome = UndoOutcome::kError;
      done.reason = error.what();
    }
    return done;
  }

 private:
  UndoOutcome SettleCreated(const JournalEntry& entry, const fs::path& file) {
    if (!files_.Exists(file)) return UndoOutcome::kMissing;
    uint64_t size = 0;
    ContentDigest digest;
    {
      const std::unique_ptr<Stream> now = OpenForRead(file);
      digest = DigestOfStream(*now, &size);
    }
    if (size != entry.result_size || digest != entry.result_digest) return UndoOutcome::kChangedSince;
    if (!RemoveFile(file)) throw WriteError(PathText(file) + ": cannot be removed");
    return UndoOutcome::kRemoved;
  }

  UndoOutcome SettleReplaced(const JournalEntry& entry, const fs::path& file, bool restored_before) {
    if (!files_.Exists(file)) return UndoOutcome::kMissing;
    std::unique_ptr<Stream> now = OpenForRead(file);
    uint64_t size = 0;
    const ContentDigest digest = DigestOfStream(*now, &size);
    if (size == entry.original_size && digest == entry.original_digest) {
      return restored_before ? UndoOutcome::kRestoredBefore : UndoOutcome::kNeverReplaced;
    }
    if (size != entry.result_size || digest != entry.result_digest) return UndoOutcome::kChangedSince;

    UndoTemporary temporary = CreateUndoTemporary(folder_);
    TemporaryGuard guard(temporary);
    ApplyRestoreRecipe(entry.recipe, *now, *temporary.stream);
    temporary.stream->Flush();
    uint64_t made_size = 0;
    const ContentDigest made = DigestOfStream(*temporary.stream, &made_size);
    temporary.stream.reset();
    if (made_size != entry.original_size || made != entry.original_digest) {
      throw WriteError(PathText(file) + ": the bytes made from the journal are not the file's old "
                       "bytes; it is left as the run wrote it");
    }
    // Everything the file is to have when it takes its name: its old times, its bytes on the
    // disk, its owner and extended attributes (kept from the run's version, which had them from
    // the old file), its old attributes.
    const std::optional<FileTimes> times = Times(entry);
    if (times && !files_.SetFileTimes(temporary.path, *times)) {
      throw WriteError(PathText(file) + ": its old last-write time cannot be given back");
    }
    if (!files_.SyncFile(temporary.path)) {
      throw WriteError(PathText(file) + ": its old bytes cannot be flushed to the disk");
    }
    if (!files_.CarryOwnership(file, temporary.path)) {
      throw WriteError(PathText(file) + ": its owner and extended attributes cannot be carried over");
    }
    const std::optional<FileAttributes> temporary_attributes = files_.ReadAttributes(temporary.path);
    std::optional<FileAttributes> attributes =
        platform_ == ThisPlatform() ? entry.original_attributes : std::nullopt;
    if (!attributes) attributes = files_.ReadAttributes(file);
    if (!temporary_attributes || !attributes) {
      throw WriteError(PathText(file) + ": its attributes cannot be read");
    }
    if (*attributes != *temporary_attributes && !files_.SetAttributes(temporary.path, *attributes)) {
      throw WriteError(PathText(file) + ": its old attributes cannot be given back");
    }
    now.reset();  // Windows replaces no file that is open
    bool replaced = false;
    try {
      replaced = files_.ReplaceAtomically(temporary.path, file);
    } catch (const FileInUseError&) {
      files_.SetAttributes(temporary.path, *temporary_attributes);  // so that it can be removed
      throw;
    }
    if (!replaced) {
      files_.SetAttributes(temporary.path, *temporary_attributes);
      throw WriteError(PathText(file) + ": cannot be replaced by its old bytes");
    }
    guard.Placed();
    // Windows may give a file that takes the name of another within seconds the other's creation
    // time (tunnelling): the old times are given again where the rename changed them.
    if (times && files_.ReadFileTimes(file) != times) files_.SetFileTimes(file, *times);
    if (marks_) {
      // Not waited for: without it a later undo tells the file as never replaced, which it then is.
      try {
        const std::vector<uint8_t> mark = EncodeRestoredRecord(entry.run, entry.name, entry.result_digest);
        marks_->Append(mark.data(), mark.size());
      } catch (const WriteError&) {
      }
    }
    return UndoOutcome::kRestored;
  }

  // The times to give back: on the platform that recorded them, all of them; elsewhere the
  // last-write time alone.
  std::optional<FileTimes> Times(const JournalEntry& entry) const {
    if (!entry.original_times) return std::nullopt;
    FileTimes times = *entry.original_times;
    if (platform_ != ThisPlatform()) times.created.reset();
    return times;
  }

  const fs::path& folder_;
  FileServices& files_;
  const JournalPlatform platform_;
  AppendFile* marks_;
};

bool Resolved(const JournalEntry::Kind kind, UndoOutcome outcome) {
  switch (outcome) {
    case UndoOutcome::kRestored:
    case UndoOutcome::kRemoved:
    case UndoOutcome::kNeverReplaced:
    case UndoOutcome::kRestoredBefore:
      return true;
    case UndoOutcome::kMissing:
      return kind == JournalEntry::Kind::kCreated;  // gone, as before the run
    case UndoOutcome::kChangedSince:
    case UndoOutcome::kError:
      return false;
  }
  return false;
}

// Rewrites the journal to hold what is left to do: of the records that lay in it when the undo
// read it (the first `read_size` bytes), those at `kept_offsets`; of those appended since (by a
// run of another process, or the marks of this undo), all but the marks of the run undone, whose
// files are settled or kept without them. Removes the journal when no file is left in it. Best
// effort: a journal that cannot be rewritten keeps its records, and a later undo finds the
// settled files as before the run.
void RewriteJournal(const fs::path& folder, const fs::path& journal_path, uint64_t read_size,
                    const std::set<uint64_t>& kept_offsets, const RunId& undone,
                    FileServices& files) {
  try {
    std::unique_ptr<Stream> journal = OpenJournalForRead(journal_path);
    const std::vector<JournalRecord> now = ReadJournalRecords(*journal);
    std::vector<const JournalRecord*> keep;
    bool entries = false;
    for (const JournalRecord& record : now) {
      const bool kept = record.offset < read_size
                            ? kept_offsets.count(record.offset) > 0
                            : !(record.type == JournalRecord::Type::kRestored && record.run == undone);
      if (!kept) continue;
      keep.push_back(&record);
      entries = entries || record.type == JournalRecord::Type::kReplaced ||
                record.type == JournalRecord::Type::kCreated;
    }
    if (!entries) {
      journal.reset();
      RemoveFile(journal_path);
      return;
    }
    UndoTemporary temporary = CreateUndoTemporary(folder);
    TemporaryGuard guard(temporary);
    for (const JournalRecord* record : keep) {
      journal->Seek(record->offset);
      CopyBytes(*journal, *temporary.stream, record->size);
    }
    temporary.stream->Flush();
    temporary.stream.reset();
    journal.reset();
    if (files.SyncFile(temporary.path) && files.ReplaceAtomically(temporary.path, journal_path)) {
      guard.Placed();
    }
  } catch (const StreamError&) {
  }
}

std::string Count(int n) { return std::to_string(n); }

}  // namespace

bool HasUndoJournal(const fs::path& folder) { return IsRegularFile(UndoJournalPath(folder)); }

bool ForgetUndoJournal(const fs::path& folder) {
  const fs::path journal = UndoJournalPath(folder);
  return IsRegularFile(journal) && RemoveFile(journal);
}

UndoReport UndoLastRun(const fs::path& folder, UndoUi& ui, FileServices& files) {
  UndoReport report;
  const fs::path journal_path = UndoJournalPath(folder);
  if (!IsRegularFile(journal_path)) {
    ui.ShowMessage(kNothingToUndoMessage);
    return report;
  }
  // Held alone for the whole undo: a run that appends to the journal meanwhile would have its
  // entries rewritten away, or restored photos replaced again behind the undo's back. The marks of
  // the files put back go through it.
  std::unique_ptr<AppendFile> held = AppendFile::Open(journal_path, nullptr, AppendFile::Sharing::kExclusive);
  if (!held) {
    report.in_use = true;
    ui.ShowMessage(kJournalInUseMessage);
    return report;
  }
  std::unique_ptr<Stream> journal = OpenJournalForRead(journal_path);
  const uint64_t read_size = journal->Size();
  const std::vector<JournalRecord> records = ReadJournalRecords(*journal);

  // The runs in the order of their first records; the last is undone.
  std::vector<RunId> runs;
  for (const JournalRecord& record : records) {
    if (std::find(runs.begin(), runs.end(), record.run) == runs.end()) runs.push_back(record.run);
  }
  bool has_entries = false;
  for (const JournalRecord& record : records) {
    has_entries = has_entries || record.type == JournalRecord::Type::kReplaced ||
                  record.type == JournalRecord::Type::kCreated;
  }
  if (!has_entries) {
    // Nothing whole was recorded: a run that stopped before its first entry was on the disk, which
    // replaced nothing.
    journal.reset();
#ifdef _WIN32
    held.reset();  // Windows removes no file that is open to append
#endif
    RewriteJournal(folder, journal_path, read_size, {}, RunId{}, files);
    ui.ShowMessage(kNothingToUndoMessage);
    return report;
  }
  // The last run that has entries.
  RunId undone = runs.back();
  for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
    const bool entries = std::any_of(records.begin(), records.end(), [&](const JournalRecord& r) {
      return r.run == *run && (r.type == JournalRecord::Type::kReplaced ||
                               r.type == JournalRecord::Type::kCreated);
    });
    if (entries) {
      undone = *run;
      break;
    }
  }
  report.found = true;

  JournalPlatform platform = ThisPlatform();
  std::set<std::pair<std::string, ContentDigest>> restored_before;
  for (const JournalRecord& record : records) {
    if (record.run != undone) continue;
    if (record.type == JournalRecord::Type::kRun) platform = record.platform;
    if (record.type == JournalRecord::Type::kRestored) {
      restored_before.emplace(record.name, record.result_digest);
    }
  }

  FileRestorer restorer(folder, files, platform, held.get());
  std::vector<bool> keep(records.size(), false);
  bool run_kept = false;
  // Last first: a file that the run wrote twice goes back through its first version.
  for (size_t i = records.size(); i-- > 0;) {
    const JournalRecord& record = records[i];
    if (record.run != undone) {
      keep[i] = true;
      continue;
    }
    if (record.type != JournalRecord::Type::kReplaced &&
        record.type != JournalRecord::Type::kCreated) {
      continue;
    }
    UndoneFile done;
    JournalEntry entry;
    try {
      entry = ReadJournalEntry(*journal, record);
      done = restorer.Settle(entry, restored_before.count({record.name, record.result_digest}) > 0);
    } catch (const std::exception& error) {
      done.file = folder / PathFromText(record.name);
      done.outcome = UndoOutcome::kError;
      done.reason = error.what();
    }
    ui.FileDone(done);
    switch (done.outcome) {
      case UndoOutcome::kRestored:
      case UndoOutcome::kRemoved: ++report.restored; break;
      case UndoOutcome::kNeverReplaced:
      case UndoOutcome::kRestoredBefore: ++report.as_before; break;
      case UndoOutcome::kMissing:
        if (record.type == JournalRecord::Type::kReplaced) ++report.left;
        break;
      case UndoOutcome::kChangedSince:
      case UndoOutcome::kError: ++report.left; break;
    }
    const JournalEntry::Kind kind = record.type == JournalRecord::Type::kCreated
                                        ? JournalEntry::Kind::kCreated
                                        : JournalEntry::Kind::kReplaced;
    if (!Resolved(kind, done.outcome)) {
      keep[i] = true;
      run_kept = true;
    }
  }
  journal.reset();  // Windows renames nothing over an open file
#ifdef _WIN32
  held.reset();
#endif
  // A run with files left keeps its own record with them.
  std::set<uint64_t> kept_offsets;
  for (size_t i = 0; i < records.size(); ++i) {
    const JournalRecord& record = records[i];
    if (keep[i] || (run_kept && record.run == undone && record.type == JournalRecord::Type::kRun)) {
      kept_offsets.insert(record.offset);
    }
  }
  RewriteJournal(folder, journal_path, read_size, kept_offsets, undone, files);
  // Only now may runs waiting to append go on, in the journal that has the name now (POSIX).
  held.reset();
  report.run_settled = !run_kept;
  for (const RunId& run : runs) {
    if (run == undone) continue;
    const bool entries = std::any_of(records.begin(), records.end(), [&](const JournalRecord& r) {
      return r.run == run && (r.type == JournalRecord::Type::kReplaced ||
                              r.type == JournalRecord::Type::kCreated);
    });
    if (entries) ++report.earlier_runs;
  }

  std::string message = Count(report.restored) + "個のファイルを実行前に戻しました。";
  if (report.as_before > 0) {
    message += "\r\n" + Count(report.as_before) + "個のファイルは実行前のままでした。";
  }
  if (report.left > 0) {
    message += "\r\n" + Count(report.left) +
               "個のファイルは実行後に変更されたか見つからないため、そのままにしました。";
  }
  if (report.earlier_runs > 0) {
    message += "\r\nこのフォルダには、さらに前の実行" + Count(report.earlier_runs) +
               "回分の記録があります。もう一度元に戻すと、その前に戻ります。";
  }
  ui.ShowMessage(message);
  return report;
}

}  // namespace viva
