// Putting a rewritten photo where the user wants it: beside the photo in another save folder, or in
// place of the photo. The photo never exists only in a temporary file: every replacement is an
// atomic rename of a complete file over the old one.
#pragma once

#include <filesystem>
#include <memory>
#include <utility>

#include "platform/file_services.h"
#include "platform/stream.h"

namespace viva {

class UndoJournal;

// The temporary file of one rewrite, open for writing and reading back.
struct TemporaryFile {
  std::filesystem::path path;
  std::unique_ptr<Stream> stream;
};

// The temporary file of one write (a rewritten photo, a RAW file's copy, a sidecar). A temporary
// file has a name of its own for every write, so one that is not placed would stay in the save
// folder for good: it is closed and removed when the write ends without placing it, whichever way
// it ends (an outcome, an error), unless Placed() said that it now has its final name.
class TemporaryFileGuard {
 public:
  explicit TemporaryFileGuard(TemporaryFile file) : file_(std::move(file)) {}
  ~TemporaryFileGuard();
  TemporaryFileGuard(const TemporaryFileGuard&) = delete;
  TemporaryFileGuard& operator=(const TemporaryFileGuard&) = delete;

  Stream& stream() { return *file_.stream; }
  const std::filesystem::path& path() const { return file_.path; }
  void Close() { file_.stream.reset(); }
  void Placed();

 private:
  TemporaryFile file_;
  bool placed_ = false;
};

// Creates the temporary file for one rewrite inside SaveFolder, under a name that no other viva
// process writing into the same folder uses at the same time, as a pending file (pending_files.h):
// the caller forgets it once it took its name or was removed. Throws OpenError when it cannot.
TemporaryFile CreateTemporaryFile(const std::filesystem::path& SaveFolder);

// True when a rewrite of the photo into SaveFolder replaces the photo itself: SaveFolder is the
// photo's own folder, under any spelling of it.
bool ReplacesPhoto(const std::filesystem::path& photo, const std::filesystem::path& SaveFolder);

// Moves the finished, closed temporary file to its final place and returns true when it is there.
// SaveFolder another folder than the photo's: the save folder receives a file of the photo's name
// (an older one replaced); the photo is untouched. SaveFolder the photo's own folder (under any
// spelling of it): the photo is replaced, its attributes kept. With KeepFileTime the result gets
// the photo's last-write time (2-second resolution). On false the photo is unchanged and the
// temporary file is left where it was.
bool PlaceRewrittenPhoto(const std::filesystem::path& photo, const std::filesystem::path& temporary,
                         const std::filesystem::path& SaveFolder, bool KeepFileTime);

// The same through the given file services, which tests use to make a step fail or to stop
// between two steps. Before anything replaces a file, the temporary file is given its final time
// stamp (and, replacing the photo, the photo's attributes), so that the one atomic rename at the end
// puts a finished file in place. Before it replaces the photo it is also flushed to the disk, so
// that a power cut never leaves the photo's name on an incomplete file; a copy in another save
// folder is not flushed (the photo itself is untouched there). False, with the photo unchanged,
// when the flush fails, when the photo's attributes cannot be read or carried over (its own
// folder), or when a read-only file of the photo's name lies in another save folder. Throws
// FileInUseError (naming the photo, or the file in the save folder) when another program keeps
// the file to be replaced, or the temporary file, open (Windows); the photo is then unchanged too,
// and the temporary file has its own attributes again. Never deletes a file.
bool PlaceRewrittenPhoto(const std::filesystem::path& photo, const std::filesystem::path& temporary,
                         const std::filesystem::path& SaveFolder, bool KeepFileTime,
                         FileServices& files);

// The same for a caller that has asked ReplacesPhoto(photo, SaveFolder) already (the writer does,
// before it writes): `replaces_photo` is its answer. Asks the file system only for what the
// placement uses: the photo's time only with KeepFileTime, its attributes only when it is replaced.
// With `undo`, a photo that is replaced first has its way back recorded there, once the temporary
// file is on the disk and before anything else is done (UndoJournal::RecordReplacement());
// UndoJournalError, with the photo and the temporary file as they were, when it cannot be.
bool PlaceRewrittenPhoto(const std::filesystem::path& photo, const std::filesystem::path& temporary,
                         const std::filesystem::path& SaveFolder, bool KeepFileTime,
                         FileServices& files, bool replaces_photo, UndoJournal* undo = nullptr);

}  // namespace viva
