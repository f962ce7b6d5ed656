// The byte layout of a folder's undo journal (docs/formats.md, "Undo journal"): a sequence of
// records, each checked by its own digest (content_digest.h), so that a record cut short by a crash or damaged on the
// disk is passed over and the records around it still count.
//
// Record types: a run (its identity, start and platform), a file that the run replaced (what it
// takes to restore it), a file that the run created, and a file that an undo restored.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_services.h"
#include "platform/content_digest.h"
#include "platform/stream.h"
#include "undo/restore_recipe.h"

namespace viva {

// The journal's name inside the folder whose files it can restore.
inline constexpr char kUndoJournalName[] = "viva-undo.journal";

using RunId = std::array<uint8_t, 16>;

// Whose attribute bits and times a run recorded: an undo on the other platform leaves a file's
// attributes as they are.
enum class JournalPlatform : uint8_t { kPosix = 1, kWindows = 2 };

// The platform this program runs on.
JournalPlatform ThisPlatform();

// What a journal holds of one file of one run.
struct JournalEntry {
  enum class Kind : uint8_t { kReplaced = 2, kCreated = 3 };
  Kind kind = Kind::kReplaced;
  RunId run{};
  std::string name;  // the file's name within the folder, UTF-8
  // The file as the run left it.
  uint64_t result_size = 0;
  ContentDigest result_digest{};
  // kReplaced: the file before the run, and how to make it again from the result.
  uint64_t original_size = 0;
  ContentDigest original_digest{};
  std::optional<FileTimes> original_times;
  std::optional<FileAttributes> original_attributes;
  RestoreRecipe recipe;
};

// One intact record, as ReadJournalRecords() finds it.
struct JournalRecord {
  enum class Type : uint8_t { kRun = 1, kReplaced = 2, kCreated = 3, kRestored = 4 };
  Type type = Type::kRun;
  RunId run{};
  uint64_t offset = 0;  // where the whole record lies in the journal
  uint64_t size = 0;
  // kRun:
  int64_t started = 0;  // seconds since 1970, UTC
  JournalPlatform platform = JournalPlatform::kPosix;
  // kReplaced, kCreated, kRestored: the file, and the content the run gave it.
  std::string name;
  ContentDigest result_digest{};
};

// The records, each a whole record in the journal's layout, ready to be appended.
std::vector<uint8_t> EncodeRunRecord(const RunId& run, int64_t started, JournalPlatform platform);
std::vector<uint8_t> EncodeEntryRecord(const JournalEntry& entry);
// An undo put back the file that `name` and `result_digest` name in run `run`.
std::vector<uint8_t> EncodeRestoredRecord(const RunId& run, const std::string& name,
                                          const ContentDigest& result_digest);

// Opens the journal for reading while others may append to it (a run of another process, the marks
// of an undo): unlike OpenForRead(), which keeps writers out of a photo while it is read. Throws
// OpenError naming the path when it cannot be opened.
std::unique_ptr<Stream> OpenJournalForRead(const std::filesystem::path& path);

// Every intact record of the journal, in the order in which they lie; a damaged or cut-off record
// is passed over (the next record is found by its leading bytes). Reads the whole journal once
// and keeps no recipe in memory. Throws ReadError when the journal cannot be read.
std::vector<JournalRecord> ReadJournalRecords(Stream& journal);

// The entry that a kReplaced or kCreated record holds, read again from the journal. Throws
// ReadError when the record is no longer intact there.
JournalEntry ReadJournalEntry(Stream& journal, const JournalRecord& record);

}  // namespace viva
