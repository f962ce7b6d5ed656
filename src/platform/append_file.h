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
  // Opens the file for appending, creating it when it does not exist; `*created` (when given) is
  // set when this call created it. Throws OpenError naming the path when it cannot.
  static std::unique_ptr<AppendFile> Open(const std::filesystem::path& path, bool* created = nullptr);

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
