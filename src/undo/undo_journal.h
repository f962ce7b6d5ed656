// The way back from a run that replaces files in their own folder: before a file is replaced, what
// it takes to restore it byte for byte goes into the folder's undo journal ("viva-undo.journal"
// beside the files) and is on the disk. Each entry holds a recipe that makes the old file from the
// new one (restore_recipe.h: the bytes the run changed, not a copy of the file), the old file's
// size, digest (content_digest.h), last-write time (and, on Windows, creation time) and attributes, and the new
// file's size and digest, by which an undo tells whether the file is still the one the run left.
//
// Any writer that puts a file in place of another, or a new file beside the photos (an XMP
// sidecar), calls RecordReplacement() or RecordCreation() right before the rename that makes it
// take its name; undo_folder.h puts the files back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/append_file.h"
#include "platform/errors.h"
#include "platform/file_services.h"
#include "undo/journal_format.h"

namespace viva {

// The journal of the files in `folder`.
std::filesystem::path UndoJournalPath(const std::filesystem::path& folder);

// The way back could not be recorded; the file it was for must not be replaced. The message names
// the journal and the file, and says why.
class UndoJournalError : public WriteError {
 public:
  using WriteError::WriteError;
};

// One run's entries in one folder's journal. The journal is created, and the run's own record
// written, with the first entry; a run that replaces nothing leaves no journal. Entries of later
// runs follow those of earlier ones in the same file (an undo takes back the last run first).
// Safe to use from several threads at once: each entry is made durable before its call returns,
// and entries that arrive while another is being flushed share the next flush.
class UndoJournal {
 public:
  explicit UndoJournal(std::filesystem::path folder, FileServices& files = SystemFileServices());
  ~UndoJournal();
  UndoJournal(const UndoJournal&) = delete;
  UndoJournal& operator=(const UndoJournal&) = delete;

  // To be called when `replacement`, a complete, closed file, is about to take the name of
  // `target`, an existing file of this journal's folder: reads both whole, finds the recipe that
  // makes `target` from `replacement` and proves it by applying it, reads `target`'s times and
  // attributes, and returns once the entry is on the disk. Never writes either file. Throws
  // UndoJournalError (naming the journal and `target`) when either cannot be read, the journal
  // cannot be written or flushed, or `target` lies in another folder; `target` must then not be
  // replaced. Returns the journal bytes the entry took.
  uint64_t RecordReplacement(const std::filesystem::path& target,
                             const std::filesystem::path& replacement);

  // To be called when `created`, a complete, closed file, is about to take the name of `target`,
  // a name of this journal's folder where no file is yet (a new sidecar): an undo removes it while
  // its content is what `created` holds now. Throws as RecordReplacement() does.
  uint64_t RecordCreation(const std::filesystem::path& target,
                          const std::filesystem::path& created);

  const std::filesystem::path& folder() const { return folder_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  // Appends the record (behind the run's own with the first one) and flushes it to the disk.
  uint64_t Commit(const std::vector<uint8_t>& record, const std::filesystem::path& target);
  // The name of `target` within the folder, or UndoJournalError.
  std::string NameInFolder(const std::filesystem::path& target) const;
  UndoJournalError Failure(const std::filesystem::path& target, const std::string& why) const;

  const std::filesystem::path folder_;
  const std::filesystem::path path_;
  FileServices& files_;
  const RunId run_;
  const int64_t started_;

  std::mutex append_mutex_;  // the file, the run record, the count of appended entries
  std::unique_ptr<AppendFile> file_;
  bool run_recorded_ = false;
  uint64_t appended_ = 0;
  std::mutex sync_mutex_;  // one flush at a time
  uint64_t synced_ = 0;
  bool folder_synced_ = false;
};

// The journals of one run: one for each folder whose photos it writes, made when first asked for
// (a journal writes nothing until a photo of its folder is replaced there, so every request may
// carry its folder's). Folders are told apart as they are spelt.
class RunJournals {
 public:
  const std::shared_ptr<UndoJournal>& For(const std::filesystem::path& folder);

 private:
  std::vector<std::shared_ptr<UndoJournal>> journals_;  // a run's photos mostly share one folder
};

}  // namespace viva
