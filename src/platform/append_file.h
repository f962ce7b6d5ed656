// A file that records are appended to and that is made durable on request: a journal that must
// be on the disk before the change it describes is made.
//
// Each Append() hands its bytes to the operating system in one write at the file's end (POSIX
// O_APPEND, Windows FILE_APPEND_DATA), so that two processes appending to one file never mix the
// bytes of their records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

namespace viva {

class AppendFile {
 public:
  // Whom the file is shared with while it is open.
  enum class Sharing {
    // Other appenders, of this process or others. Waits while the file is held alone
    // (kExclusive): POSIX, for the advisory lock, and when the file was replaced meanwhile the one
    // that now has its name is opened; Windows, about a second (see SetInUsePauseForTesting in
    // file_system.h), then OpenError.
    kShared,
    // Nobody who appends: null when another holds the file open for appending. Never creates it.
    // While it is open, a kShared open waits (POSIX) or fails (Windows).
    kExclusive,
  };

  // Opens the file for appending, creating it when it does not exist (kShared); `*created` (when
  // given) is set when this call created it. Throws OpenError naming the path when it cannot.
  static std::unique_ptr<AppendFile> Open(const std::filesystem::path& path, bool* created = nullptr,
                                          Sharing sharing = Sharing::kShared);

  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Appends the bytes at the file's end. Throws WriteError naming the file unless every byte was
  // taken (a part of them may then be there).
  void Append(const void* bytes, size_t n);
  // Pushes everything appended so far to the disk; false when the platform cannot.
  bool Sync();

  const std::filesystem::path& path() const { return path_; }

 private:
  AppendFile(std::filesystem::path path, intptr_t handle);

  std::filesystem::path path_;
  intptr_t handle_;  // a POSIX descriptor, or a Windows HANDLE
};

// Makes the folder's entries (a file just created in it, a rename) durable. POSIX: fsync() of the
// folder; false when it cannot be opened or flushed. Windows: NTFS journals its names in order, so
// nothing is done: true.
bool SyncFolder(const std::filesystem::path& folder);

}  // namespace viva
