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
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace viva {

namespace fs = std::filesystem;

AppendFile::AppendFile(fs::path path, intptr_t handle) : path_(std::move(path)), handle_(handle) {}

#ifdef _WIN32

std::unique_ptr<AppendFile> AppendFile::Open(const fs::path& path, bool* created, Sharing sharing) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end of the file. Readers may
  // read it meanwhile; other appenders may append too, unless the file is held alone. Nobody may
  // remove or replace it while it is open to append (no FILE_SHARE_DELETE), so that no appender
  // ever writes into a file that has lost its name.
  const bool exclusive = sharing == Sharing::kExclusive;
  const fs::path system = SystemPath(path);
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD error = 0;
  TryWhileInUse(
      [&] {
        handle = ::CreateFileW(system.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                               exclusive ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, exclusive ? OPEN_EXISTING : OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        error = ::GetLastError();
        return handle != INVALID_HANDLE_VALUE || exclusive;
      },
      IsSharingError);
  if (handle == INVALID_HANDLE_VALUE) {
    if (exclusive && IsSharingError(error)) return nullptr;
    throw OpenError("cannot open " + PathText(path) + ": " + WindowsErrorText(error));
  }
  if (created) *created = error != ERROR_ALREADY_EXISTS && !exclusive;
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

namespace {

// Takes the advisory lock: false when `wait` is not set and another holds it. A file system that
// keeps no such locks (a FUSE driver of a memory card) counts as taken.
bool Lock(int fd, bool exclusive, bool wait) {
  for (;;) {
    if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB)) == 0) return true;
    if (errno == EINTR) continue;
    return errno != EWOULDBLOCK;
  }
}

// True when the descriptor still stands for the file of that name.
bool StillNamed(int fd, const fs::path& path) {
  struct stat open_file;
  struct stat named;
  return ::fstat(fd, &open_file) == 0 && ::stat(path.c_str(), &named) == 0 &&
         open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

}  // namespace

std::unique_ptr<AppendFile> AppendFile::Open(const fs::path& path, bool* created, Sharing sharing) {
  const bool exclusive = sharing == Sharing::kExclusive;
  // An appender takes the lock shared, one that holds the file alone takes it exclusively. Who
  // waited for the lock may find that the file was replaced meanwhile (an undo rewrote it): it
  // opens the file that has the name now.
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = -1;
    bool made = false;
    if (!exclusive) {
      do {
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      } while (fd < 0 && errno == EINTR);
      made = fd >= 0;
    }
    if (fd < 0 && (exclusive || errno == EEXIST)) {
      do {
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      } while (fd < 0 && errno == EINTR);
    }
    if (fd < 0) throw OpenError("cannot open " + PathText(path) + ": " + std::strerror(errno));
    if (!Lock(fd, exclusive, !exclusive)) {
      ::close(fd);
      return nullptr;
    }
    if (!StillNamed(fd, path)) {
      ::close(fd);
      continue;
    }
    if (created) *created = made;
    return std::unique_ptr<AppendFile>(new AppendFile(path, fd));
  }
  throw OpenError("cannot open " + PathText(path) + ": it is replaced again and again");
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
