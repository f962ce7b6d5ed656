/*
 * Writes the records an undo later reads: for a replaced file the recipe that remakes it, for a
 * created one only the size and digest of its content. RecordReplacement and RecordCreation each
 * build an entry and pass it to Commit, which appends it under one mutex and flushes it under
 * another, so threads can append while a flush runs. A record call must return before the rename
 * it covers; if it throws, the target must stay as it is. RunJournals hands out one journal per
 * folder spelling.
 */
#include "undo/undo_journal.h"

#include <ctime>
#include <random>
#include <utility>

#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/stream.h"
#include "undo/restore_recipe.h"

namespace viva {

namespace fs = std::filesystem;

namespace {

// Each 32-bit draw fills four bytes, lowest first: 0x11223344 gives 44, 33, 22, 11. The inner
// bound also covers an id whose size is no multiple of four.
RunId NewRunId() {
  std::random_device random;
  RunId id;
  for (size_t i = 0; i < id.size(); i += 4) {
    const uint32_t value = random();
    for (size_t j = 0; j < 4 && i + j < id.size(); ++j) id[i + j] = static_cast<uint8_t>(value >> (8 * j));
  }
  return id;
}

}  // namespace

fs::path UndoJournalPath(const fs::path& folder) { return folder / kUndoJournalName; }

// path_ is built from the member folder_, as the parameter has been moved from by then; this
// relies on folder_ being declared first.
UndoJournal::UndoJournal(fs::path folder, FileServices& files)
    : folder_(std::move(folder)),
      path_(UndoJournalPath(folder_)),
      files_(files),
      run_(NewRunId()),
      started_(static_cast<int64_t>(std::time(nullptr))) {}

UndoJournal::~UndoJournal() = default;

UndoJournalError UndoJournal::Failure(const fs::path& target, const std::string& why) const {
  return UndoJournalError(PathText(target) + ": not replaced, as the way back to it could not be "
                          "recorded in " + PathText(path_) + ": " + why);
}

// Only the bare file name is recorded, and an undo joins it to the journal's folder, so a target
// elsewhere has to be refused here.
std::string UndoJournal::NameInFolder(const fs::path& target) const {
  if (!target.has_filename() || !SameFolder(FolderOf(target), folder_)) {
    throw Failure(target, "it lies in another folder");
  }
  return PathText(target.filename());
}

uint64_t UndoJournal::RecordReplacement(const fs::path& target, const fs::path& replacement) {
  JournalEntry entry;
  entry.kind = JournalEntry::Kind::kReplaced;
  entry.run = run_;
  entry.name = NameInFolder(target);
  try {
    const std::unique_ptr<Stream> original = OpenForRead(target);
    const std::unique_ptr<Stream> result = OpenForRead(replacement);
    entry.recipe = FindRestoreRecipe(*original, *result);
    // The recipe is right by construction; it is proven all the same before anything relies on it.
    if (!RecipeRestores(entry.recipe, *result, *original, &entry.original_digest,
                        &entry.result_digest, &entry.result_size)) {
      throw Failure(target, "the recipe found for it does not make it again");
    }
    entry.original_size = entry.recipe.RestoredSize();
  } catch (const StreamError& error) {
    throw Failure(target, error.what());
  }
  entry.original_times = files_.ReadFileTimes(target);
  // Times or attributes that are absent do not stop the entry: an undo then sets no times, and
  // takes the attributes of the file in place.
  entry.original_attributes = files_.ReadAttributes(target);
  return Commit(EncodeEntryRecord(entry), target);
}

uint64_t UndoJournal::RecordCreation(const fs::path& target, const fs::path& created) {
  // An existing target needs its old bytes back, whereas a kCreated entry would have the undo
  // delete the file.
  if (files_.Exists(target)) return RecordReplacement(target, created);
  JournalEntry entry;
  entry.kind = JournalEntry::Kind::kCreated;
  entry.run = run_;
  entry.name = NameInFolder(target);
  try {
    const std::unique_ptr<Stream> result = OpenForRead(created);
    entry.result_digest = DigestOfStream(*result, &entry.result_size);
  } catch (const StreamError& error) {
    throw Failure(target, error.what());
  }
  return Commit(EncodeEntryRecord(entry), target);
}

const std::shared_ptr<UndoJournal>& RunJournals::For(const fs::path& folder) {
  // Newest first, so that repeated requests for the folder added last match at once.
  for (auto journal = journals_.rbegin(); journal != journals_.rend(); ++journal) {
    if ((*journal)->folder() == folder) return *journal;
  }
  return journals_.emplace_back(std::make_shared<UndoJournal>(folder));
}

uint64_t UndoJournal::Commit(const std::vector<uint8_t>& record, const fs::path& target) {
  uint64_t mine = 0;
  uint64_t taken = record.size();
  bool created = false;
  AppendFile* file = nullptr;
  {
    const std::lock_guard<std::mutex> lock(append_mutex_);
    if (!file_) {
      try {
        file_ = AppendFile::Open(path_, &created);
      } catch (const OpenError& error) {
        throw Failure(target, error.what());
      }
    }
    // The run's own record goes with its first entry, in the same write.
    std::vector<uint8_t> with_run;
    const std::vector<uint8_t>* bytes = &record;
    // The flag is set only after a successful append, so if the first write fails, the next entry
    // carries the run record again.
    if (!run_recorded_) {
      with_run = EncodeRunRecord(run_, started_, ThisPlatform());
      with_run.insert(with_run.end(), record.begin(), record.end());
      bytes = &with_run;
    }
    try {
      file_->Append(bytes->data(), bytes->size());
    } catch (const WriteError& error) {
      // Clearing file_ makes the next entry open the journal afresh.
      if (created) {
        // A journal of this run alone that holds nothing whole: it goes.
        file_.reset();
        RemoveFile(path_);
      }
      throw Failure(target, error.what());
    }
    run_recorded_ = true;
    mine = ++appended_;
    taken = bytes->size();
    file = file_.get();
  }

  const std::lock_guard<std::mutex> lock(sync_mutex_);
  // With entries 1 to 3 appended, a flush begun for entry 1 sets synced_ to 3, and the callers of
  // 2 and 3 return here.
  if (synced_ >= mine) return taken;  // flushed by another entry's flush meanwhile
  uint64_t upto = 0;
  {
    const std::lock_guard<std::mutex> append_lock(append_mutex_);
    // Read before the flush: an entry appended while Sync() runs may not be covered by it, so it
    // must not count as synced.
    upto = appended_;
  }
  if (!file->Sync()) throw Failure(target, "it cannot be flushed to the disk");
  // A journal this run created must keep its name through a power cut too.
  if (created || !folder_synced_) {
    if (!SyncFolder(folder_)) throw Failure(target, "its folder cannot be flushed to the disk");
    folder_synced_ = true;
  }
  // Reached only when every flush succeeded; after a failure synced_ stays put and the next
  // waiting entry flushes for itself.
  synced_ = upto;
  return taken;
}

}  // namespace viva
