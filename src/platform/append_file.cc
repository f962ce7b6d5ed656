#include "platform/append_file.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/errors.h"
#include "platform/file_system.h"
#include "platform/stream.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/windows_files.h"
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace viva {

namespace fs = std::filesystem;

AppendFile::AppendFile(fs::path path, intptr_t handle) : path_(std::move(path)), handle_(handle) {}

#ifdef _WIN32

std::unique_ptr<AppendFile> AppendFile::Open(const fs::path& path, bool* created) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end of the file. Readers may
  // read it meanwhile, and another process may append too.
  const HANDLE handle = ::CreateFileW(
      SystemPath(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    throw OpenError("cannot open " + PathText(path) + ": " + WindowsErrorText(::GetLastError()));
  }
  if (created) *created = ::GetLastError() != ERROR_ALREADY_EXISTS;
  return std::unique_ptr<AppendFile>(new AppendFile(path, reinterpret_cast<intptr_t>(handle)));
}

AppendFile::~AppendFile() { ::CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

void AppendFile::Append(const void* bytes, size_t n) {
  const auto* at = static_cast<const char*>(bytes);
  while (n > 0) {
    const DWORD piece = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
    DWORD written = 0;
    if (!::WriteFile(reinterpret_cast<HANDLE>(handle_), at, piece, &written, nullptr) ||
        written == 0) {
      throw WriteError("cannot write " + PathText(path_) + ": " +
                       WindowsErrorText(::GetLastError()));
    }
    at += written;
    n -= written;
  }
}

bool AppendFile::Sync() { return ::FlushFileBuffers(reinterpret_cast<HANDLE>(handle_)) != 0; }

bool SyncFolder(const fs::path&) { return true; }

#else

std::unique_ptr<AppendFile> AppendFile::Open(const fs::path& path, bool* created) {
  int fd;
  bool made = true;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == EEXIST) {
    made = false;
    do {
      fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) throw OpenError("cannot open " + PathText(path) + ": " + std::strerror(errno));
  if (created) *created = made;
  return std::unique_ptr<AppendFile>(new AppendFile(path, fd));
}

AppendFile::~AppendFile() { ::close(static_cast<int>(handle_)); }

void AppendFile::Append(const void* bytes, size_t n) {
  const auto* at = static_cast<const char*>(bytes);
  while (n > 0) {
    const ssize_t written = ::write(static_cast<int>(handle_), at, n);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      throw WriteError("cannot write " + PathText(path_) + ": " +
                       std::strerror(written < 0 ? errno : ENOSPC));
    }
    at += written;
    n -= static_cast<size_t>(written);
  }
}

bool AppendFile::Sync() {
#ifdef __linux__
  return ::fdatasync(static_cast<int>(handle_)) == 0;  // the bytes and the size that finds them
#else
  return ::fsync(static_cast<int>(handle_)) == 0;
#endif
}

bool SyncFolder(const fs::path& folder) {
  int fd;
  do {
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  // Some file systems (FUSE drivers of memory cards) refuse to flush a folder; their names are
  // then as durable as they make them.
  const bool done = ::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP;
  ::close(fd);
  return done;
}

#endif

}  // namespace viva
