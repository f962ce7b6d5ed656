// AppendFile and SyncFolder on POSIX systems.
#ifndef _WIN32

#include "platform/append_file.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/errors.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/stream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace viva {

namespace fs = std::filesystem;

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

}  // namespace viva

#endif
