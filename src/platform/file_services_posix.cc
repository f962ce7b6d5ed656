// The file services on POSIX systems.
#ifndef _WIN32

#include "platform/file_services.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "platform/errors.h"
#include "platform/file_system.h"
#include "platform/stream.h"

namespace viva {

namespace fs = std::filesystem;

namespace {

// The zone's rules, read once for the process. glibc's mktime() reads the zone file again on every
// call (it runs tzset()); localtime_r() uses what was read.
void ReadZoneOnce() {
  static const bool read = (::tzset(), true);
  (void)read;
}

// The moment that a broken-down local time names, as mktime() would find it, from localtime_r()
// alone. The fields are first read as UTC; the zone's offset at that moment, and then at the
// moment it gives, finds the offset in force (two rounds cross a change of offset). A local time
// that a change of offset skips becomes a moment beside the gap; an ambiguous one, either of its
// two moments. Empty when the platform cannot convert.
std::optional<time_t> MomentOfLocalTime(const std::tm& local) {
  ReadZoneOnce();
  std::tm fields = local;
  fields.tm_isdst = 0;
  const time_t as_utc = ::timegm(&fields);
  if (as_utc == static_cast<time_t>(-1)) return std::nullopt;
  time_t moment = as_utc;
  for (int round = 0; round < 2; ++round) {
    std::tm there{};
    if (::localtime_r(&moment, &there) == nullptr) return std::nullopt;
    moment = as_utc - static_cast<time_t>(there.tm_gmtoff);
  }
  return moment;
}

}  // namespace

// The folder is not flushed after the rename: until the rename reaches the disk the old file
// keeps the name, complete, and the flushed new one is still there under its own name. Flushing
// the folder would only make the new name durable sooner, at the price of a second wait per file.
bool ReplaceFileAtomically(const fs::path& from, const fs::path& to, std::string* why) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  if (why != nullptr) *why = std::strerror(errno);
  return false;
}

namespace {

std::optional<FileTimes> SystemReadFileTimes(const fs::path& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  FileTimes times;
  times.last_write = FileTime{static_cast<int64_t>(st.st_mtim.tv_sec),
                              static_cast<uint32_t>(st.st_mtim.tv_nsec)};
  return times;  // a birth time, where the file system keeps one, cannot be set
}

bool SystemSetFileTimes(const fs::path& file, const FileTimes& times) {
  if (times.last_write.nanoseconds >= 1000000000u) return false;
  // The access time is given as it is, as in SetDosFileTime().
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return false;
  struct timespec given[2];
  given[0] = st.st_atim;
  given[1].tv_sec = static_cast<time_t>(times.last_write.seconds);
  given[1].tv_nsec = static_cast<long>(times.last_write.nanoseconds);
  return ::utimensat(AT_FDCWD, file.c_str(), given, 0) == 0;
}

class PosixFileServices : public FileServices {
 public:
  std::optional<FileAttributes> ReadAttributes(const fs::path& file) override {
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    return FileAttributes{static_cast<uint32_t>(st.st_mode & 07777)};
  }

  bool SetAttributes(const fs::path& file, FileAttributes attributes) override {
    return ::chmod(file.c_str(), static_cast<mode_t>(attributes.bits & 07777)) == 0;
  }

  std::optional<DosDateTime> ReadDosFileTime(const fs::path& file) override {
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    const time_t seconds = st.st_mtime;
    ReadZoneOnce();
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) return std::nullopt;
    return PackDosDateTime(local);
  }

  bool SetDosFileTime(const fs::path& file, DosDateTime packed) override {
    const std::tm local = UnpackDosDateTime(packed);
    if (!NamesATime(local)) return false;
    const std::optional<time_t> seconds = MomentOfLocalTime(local);
    if (!seconds) return false;
    // The access time stays. It is given as it is rather than left out (UTIME_OMIT): FAT and exFAT
    // through FUSE answer a change of the modification time alone with success and keep the old.
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) return false;
    struct timespec times[2];
    times[0] = st.st_atim;
    times[1].tv_sec = *seconds;
    times[1].tv_nsec = 0;
    return ::utimensat(AT_FDCWD, file.c_str(), times, 0) == 0;
  }

  bool SyncFile(const fs::path& file) override {
    int fd;
    do {
      fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
#ifdef __linux__
    // The bytes and what it takes to find them (the size, the blocks); the time stamps may follow
    // later, which saves a second write of the file's metadata.
    const bool done = ::fdatasync(fd) == 0;
#else
    const bool done = ::fsync(fd) == 0;
#endif
    ::close(fd);
    return done;
  }

  bool ReplaceAtomically(const fs::path& from, const fs::path& to) override {
    return ReplaceFileAtomically(from, to, nullptr);
  }

  bool Exists(const fs::path& path) override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
  }

  bool CarryOwnership(const fs::path& from, const fs::path& to) override {
    struct stat st;
    if (::stat(from.c_str(), &st) != 0) return false;
    // Owner and group where allowed; else the group alone (a member may give a file its group);
    // else the file stays the writer's, as any file it creates.
    if (::chown(to.c_str(), st.st_uid, st.st_gid) != 0) (void)::chown(to.c_str(), static_cast<uid_t>(-1), st.st_gid);
#ifdef __linux__
    return CarryExtendedAttributes(from, to);
#else
    return true;
#endif
  }

 private:
#ifdef __linux__
  static bool CarryExtendedAttributes(const fs::path& from, const fs::path& to) {
    std::vector<char> names;
    for (int attempt = 0; attempt < 4; ++attempt) {  // the list may grow between the two calls
      const ssize_t size = ::listxattr(from.c_str(), nullptr, 0);
      if (size < 0) return errno == ENOTSUP;
      if (size == 0) return true;
      names.resize(static_cast<size_t>(size));
      const ssize_t got = ::listxattr(from.c_str(), names.data(), names.size());
      if (got >= 0) {
        names.resize(static_cast<size_t>(got));
        break;
      }
      if (errno != ERANGE || attempt == 3) return false;
    }
    std::vector<char> value;
    for (size_t at = 0; at < names.size();) {
      const std::string name(names.data() + at);
      at += name.size() + 1;
      // A security label is the policy's to give the new file.
      if (name.empty() || name.rfind("security.", 0) == 0) continue;
      const bool users = name.rfind("user.", 0) == 0;
      const ssize_t size = ::getxattr(from.c_str(), name.c_str(), nullptr, 0);
      if (size < 0) {
        if (users) return false;
        continue;
      }
      value.resize(static_cast<size_t>(size));
      const ssize_t got = ::getxattr(from.c_str(), name.c_str(), value.data(), value.size());
      if (got < 0 || ::setxattr(to.c_str(), name.c_str(), value.data(), static_cast<size_t>(got), 0) != 0) {
        if (users) return false;
      }
    }
    return true;
  }
#endif
};

fs::path AbsoluteFolderText(const fs::path& folder) {
  std::error_code ec;
  fs::path absolute = fs::absolute(folder, ec);
  if (ec) absolute = folder;
  absolute = absolute.lexically_normal();
  // "a/b/" and "a/b" name one folder; a root keeps its separator.
  if (!absolute.has_filename() && absolute.has_relative_path()) absolute = absolute.parent_path();
  return absolute;
}

}  // namespace

bool IsReadOnly(const FileAttributes& attributes) {
  return (attributes.bits & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

std::optional<FileTimes> FileServices::ReadFileTimes(const fs::path& file) {
  return SystemReadFileTimes(file);
}

bool FileServices::SetFileTimes(const fs::path& file, const FileTimes& times) {
  return SystemSetFileTimes(file, times);
}

FileServices& SystemFileServices() {
  static PosixFileServices services;
  return services;
}

namespace {

// "a/b/" names the folder "a/b"; a root keeps its separator. Nothing else is changed: ".." after a
// symbolic link is the file system's to resolve, not the text's.
fs::path WithoutTrailingSeparator(const fs::path& folder) {
  return !folder.has_filename() && folder.has_relative_path() ? folder.parent_path() : folder;
}

}  // namespace

bool SameFolder(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  const bool same = fs::equivalent(WithoutTrailingSeparator(a), WithoutTrailingSeparator(b), ec);
  if (!ec) return same;
  return AbsoluteFolderText(a) == AbsoluteFolderText(b);
}

}  // namespace viva

#endif
