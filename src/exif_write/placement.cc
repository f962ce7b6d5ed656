#include "exif_write/placement.h"

#include <atomic>
#include <cstdio>
#include <random>
#include <string>

#include "platform/errors.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/pending_files.h"
#include "platform/process.h"
#include "undo/undo_journal.h"

namespace viva {

namespace fs = std::filesystem;

namespace {

// "HSNTEMP-<process>-<rewrite><random>.JPG": the process id keeps two viva processes apart, the
// count two rewrites of one process, and the random part processes of equal ids on two computers
// that share the save folder. The file is created exclusively, so a name that is taken anyway is
// never written through.
fs::path TemporaryName(unsigned long long rewrite, unsigned random) {
  static const long process = CurrentProcessId();  // asked once: a run names many files
  char name[80];
  std::snprintf(name, sizeof name, "HSNTEMP-%ld-%llu%08X.JPG", process, rewrite, random);
  return fs::path(name);
}

}  // namespace

TemporaryFileGuard::~TemporaryFileGuard() {
  if (placed_) return;
  file_.stream.reset();
  RemoveFile(file_.path);
  ForgetPendingFile(file_.path);
}

void TemporaryFileGuard::Placed() {
  placed_ = true;
  ForgetPendingFile(file_.path);
}

TemporaryFile CreateTemporaryFile(const fs::path& SaveFolder) {
  static std::atomic<unsigned long long> rewrites{0};
  static thread_local std::mt19937 random{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    TemporaryFile temporary;
    temporary.path = SaveFolder / TemporaryName(rewrites++, static_cast<unsigned>(random()));
    temporary.stream = CreatePendingFile(temporary.path);
    if (temporary.stream) return temporary;
  }
  throw OpenError("cannot create a temporary file in " + PathText(SaveFolder) +
                  ": every name tried is taken");
}

bool ReplacesPhoto(const fs::path& photo, const fs::path& SaveFolder) {
  return SameFolder(FolderOf(photo), SaveFolder);
}

bool PlaceRewrittenPhoto(const fs::path& photo, const fs::path& temporary,
                         const fs::path& SaveFolder, bool KeepFileTime, FileServices& files) {
  return PlaceRewrittenPhoto(photo, temporary, SaveFolder, KeepFileTime, files,
                             ReplacesPhoto(photo, SaveFolder));
}

bool PlaceRewrittenPhoto(const fs::path& photo, const fs::path& temporary,
                         const fs::path& SaveFolder, bool KeepFileTime, FileServices& files,
                         bool replaces_photo, UndoJournal* undo) {
  // Only what this placement uses is asked of the file system: a run places many photos.
  const std::optional<DosDateTime> photo_time =
      KeepFileTime ? files.ReadDosFileTime(photo) : std::nullopt;
  const std::optional<FileAttributes> photo_attributes =
      replaces_photo ? files.ReadAttributes(photo) : std::nullopt;

  // The photo may not be replaced before the bytes that replace it are on the disk: a power cut
  // after the rename must find the rewritten photo complete. A copy in another save folder leaves
  // the photo as it is, so it is not waited for: flushing it would cost as much as writing it again
  // (the disk's speed instead of the memory's), and a copy that a power cut spoils still has its
  // photo beside it.
  if (replaces_photo && !files.SyncFile(temporary)) return false;
  // The way back to the photo is on the disk before anything can replace it.
  if (replaces_photo && undo) undo->RecordReplacement(photo, temporary);
  // The outcome of giving the time is not examined: the file then keeps the time it was written at.
  if (KeepFileTime && photo_time) files.SetDosFileTime(temporary, *photo_time);

  if (!replaces_photo) {
    const fs::path destination = SaveFolder / photo.filename();
    // A read-only file there is the user's to keep; the new one has the attributes it was
    // created with. (No attributes: nothing is there, or nothing that can be read.)
    const std::optional<FileAttributes> existing = files.ReadAttributes(destination);
    if (existing && IsReadOnly(*existing)) return false;
    return files.ReplaceAtomically(temporary, destination);
  }

  // The photo's own folder: the rewritten file takes the photo's attributes before it takes the
  // photo's place, so that a read-only or hidden photo never shows up without them. When they
  // cannot be carried over, the photo stays as it is.
  const std::optional<FileAttributes> temporary_attributes = files.ReadAttributes(temporary);
  if (!photo_attributes || !temporary_attributes) return false;
  // Owner, group and extended attributes first: an access control list sets mode bits of its own.
  if (!files.CarryOwnership(photo, temporary)) return false;
  // Only attributes that differ are given: a file system that keeps none of its own (FAT or exFAT
  // through FUSE, a phone's storage over MTP) shows every file alike and refuses even a change to
  // what a file already has.
  const std::optional<FileAttributes> carried = files.ReadAttributes(temporary);
  if (!carried) return false;
  if (carried->bits != photo_attributes->bits && !files.SetAttributes(temporary, *photo_attributes)) {
    return false;
  }
  bool replaced = false;
  try {
    replaced = files.ReplaceAtomically(temporary, photo);
  } catch (const FileInUseError&) {
    files.SetAttributes(temporary, *temporary_attributes);  // so that it can be removed
    throw;
  }
  if (replaced) return true;
  files.SetAttributes(temporary, *temporary_attributes);  // a leftover the user can delete
  return false;
}

bool PlaceRewrittenPhoto(const fs::path& photo, const fs::path& temporary,
                         const fs::path& SaveFolder, bool KeepFileTime) {
  return PlaceRewrittenPhoto(photo, temporary, SaveFolder, KeepFileTime, SystemFileServices());
}

}  // namespace viva
