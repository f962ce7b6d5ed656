#include "platform/file_services.h"

#include <cerrno>
#include <system_error>
#include <tuple>

#include "platform/errors.h"
#include "platform/file_system.h"
#include "platform/stream.h"
#include "platform/windows_files.h"

#ifdef _WIN32
#include "platform/windows_api.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif
#include <cstring>
#include <string>
#include <vector>
#endif

namespace viva {

namespace fs = std::filesystem;

std::optional<DosDateTime> PackDosDateTime(const std::tm& local) {
  const int year = local.tm_year + 1900;
  if (year < 1980 || year > 2107) return std::nullopt;
  const uint32_t date = (static_cast<uint32_t>(year - 1980) << 9) |
                        (static_cast<uint32_t>(local.tm_mon + 1) << 5) |
                        static_cast<uint32_t>(local.tm_mday);
  // A leap second (60) is kept as 58, the last value the 5-bit field of seconds / 2 can mean.
  const int seconds = local.tm_sec > 59 ? 59 : local.tm_sec;
  const uint32_t time = (static_cast<uint32_t>(local.tm_hour) << 11) |
                        (static_cast<uint32_t>(local.tm_min) << 5) |
                        static_cast<uint32_t>(seconds / 2);
  return (date << 16) | time;
}

std::tm UnpackDosDateTime(DosDateTime packed) {
  const uint32_t date = packed >> 16;
  const uint32_t time = packed & 0xFFFF;
  std::tm local{};
  local.tm_year = static_cast<int>((date >> 9) & 0x7F) + 80;
  local.tm_mon = static_cast<int>((date >> 5) & 0x0F) - 1;
  local.tm_mday = static_cast<int>(date & 0x1F);
  local.tm_hour = static_cast<int>((time >> 11) & 0x1F);
  local.tm_min = static_cast<int>((time >> 5) & 0x3F);
  local.tm_sec = static_cast<int>(time & 0x1F) * 2;
  local.tm_isdst = -1;
  return local;
}

namespace {

// Fields that mktime would quietly carry into the next day or month: such a value names no time.
bool NamesATime(const std::tm& local) {
  return local.tm_mon >= 0 && local.tm_mon <= 11 && local.tm_mday >= 1 && local.tm_hour <= 23 &&
         local.tm_min <= 59 && local.tm_sec <= 59;
}

#ifdef _WIN32

}  // namespace

bool ReplaceFileAtomically(const fs::path& from, const fs::path& to, std::string* why) {
  const fs::path system_from = SystemPath(from);
  const fs::path system_to = SystemPath(to);
  // A read-only file refuses to be replaced; its attribute is lifted for the move only.
  const DWORD old_bits = ::GetFileAttributesW(system_to.c_str());
  const bool lifted = old_bits != INVALID_FILE_ATTRIBUTES &&
                      (old_bits & FILE_ATTRIBUTE_READONLY) &&
                      ::SetFileAttributesW(system_to.c_str(), old_bits & ~FILE_ATTRIBUTE_READONLY);
  // A viewer, the indexer, a virus scanner or a cloud client that has either file open for a
  // moment makes the move fail with a sharing violation, or with access denied to the existing
  // file; a moment later it succeeds.
  if (TryWhileInUse(
          [&] {
            return ::MoveFileExW(system_from.c_str(), system_to.c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
          },
          [&](unsigned long error) { return MayBeInUse(error, system_to); })) {
    return true;
  }
  const DWORD error = ::GetLastError();
  const bool may_be_in_use = MayBeInUse(error, system_to);  // asked before it is read-only again
  if (lifted) ::SetFileAttributesW(system_to.c_str(), old_bits);
  if (may_be_in_use) {
    if (HeldOpenElsewhere(system_to)) {
      throw FileInUseError(PathText(to) +
                           ": another program has the file open, so it was not replaced and is "
                           "unchanged; close that program and try again");
    }
    if (HeldOpenElsewhere(system_from)) {
      throw FileInUseError(PathText(to) + ": another program has its replacement " +
                           PathText(from) + " open, so it was not replaced and is unchanged; " +
                           "try again");
    }
  }
  if (why != nullptr) *why = WindowsErrorText(error);
  return false;
}

namespace {

class WindowsFileServices : public FileServices {
 public:
  std::optional<FileAttributes> ReadAttributes(const fs::path& file) override {
    const DWORD bits = ::GetFileAttributesW(SystemPath(file).c_str());
    if (bits == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    return FileAttributes{static_cast<uint32_t>(bits)};
  }

  bool SetAttributes(const fs::path& file, FileAttributes attributes) override {
    // FILE_ATTRIBUTE_NORMAL stands for "none" and must be given alone.
    DWORD bits =
        attributes.bits & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                           FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    if (bits == 0) bits = FILE_ATTRIBUTE_NORMAL;
    return ::SetFileAttributesW(SystemPath(file).c_str(), bits) != 0;
  }

  std::optional<DosDateTime> ReadDosFileTime(const fs::path& file) override {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(SystemPath(file).c_str(), GetFileExInfoStandard, &data)) {
      return std::nullopt;
    }
    FILETIME local;
    WORD date = 0, time = 0;
    if (!::FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) ||
        !::FileTimeToDosDateTime(&local, &date, &time)) {
      return std::nullopt;
    }
    return (static_cast<DosDateTime>(date) << 16) | time;
  }

  bool SetDosFileTime(const fs::path& file, DosDateTime packed) override {
    if (!NamesATime(UnpackDosDateTime(packed))) return false;
    FILETIME local, utc;
    if (!::DosDateTimeToFileTime(static_cast<WORD>(packed >> 16),
                                 static_cast<WORD>(packed & 0xFFFF), &local) ||
        !::LocalFileTimeToFileTime(&local, &utc)) {
      return false;
    }
    HANDLE handle = ::CreateFileW(SystemPath(file).c_str(), FILE_WRITE_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool done = ::SetFileTime(handle, nullptr, nullptr, &utc) != 0;
    ::CloseHandle(handle);
    return done;
  }

  bool SyncFile(const fs::path& file) override {
    const fs::path system = SystemPath(file);
    HANDLE handle = INVALID_HANDLE_VALUE;
    // A virus scanner's look at the file just written may keep it from being opened for a moment.
    TryWhileInUse(
        [&] {
          handle = ::CreateFileW(system.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
          return handle != INVALID_HANDLE_VALUE;
        },
        IsSharingError);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool done = ::FlushFileBuffers(handle) != 0;
    ::CloseHandle(handle);
    return done;
  }

  bool ReplaceAtomically(const fs::path& from, const fs::path& to) override {
    return ReplaceFileAtomically(from, to, nullptr);
  }

  bool Exists(const fs::path& path) override {
    return ::GetFileAttributesW(SystemPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  bool CarryOwnership(const fs::path&, const fs::path&) override { return true; }
};

using SystemServices = WindowsFileServices;

#else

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

using SystemServices = PosixFileServices;

#endif

#ifndef _WIN32
fs::path AbsoluteFolderText(const fs::path& folder) {
  std::error_code ec;
  fs::path absolute = fs::absolute(folder, ec);
  if (ec) absolute = folder;
  absolute = absolute.lexically_normal();
  // "a/b/" and "a/b" name one folder; a root keeps its separator.
  if (!absolute.has_filename() && absolute.has_relative_path()) absolute = absolute.parent_path();
  return absolute;
}
#endif

}  // namespace

bool IsReadOnly(const FileAttributes& attributes) {
#ifdef _WIN32
  return (attributes.bits & FILE_ATTRIBUTE_READONLY) != 0;
#else
  return (attributes.bits & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
#endif
}

FileServices& SystemFileServices() {
  static SystemServices services;
  return services;
}

#ifdef _WIN32

namespace {

// The volume and the file's index on it: what tells a file or folder from every other while it
// exists. Empty when it cannot be opened.
std::optional<std::tuple<DWORD, DWORD, DWORD>> FileIdentity(const fs::path& path) {
  const HANDLE handle = ::CreateFileW(SystemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION information;
  const bool known = ::GetFileInformationByHandle(handle, &information) != 0;
  ::CloseHandle(handle);
  if (!known) return std::nullopt;
  return std::make_tuple(information.dwVolumeSerialNumber, information.nFileIndexHigh,
                         information.nFileIndexLow);
}

}  // namespace

bool SameFolder(const fs::path& a, const fs::path& b) {
  const auto identity_a = FileIdentity(a);
  const auto identity_b = FileIdentity(b);
  if (identity_a && identity_b) return *identity_a == *identity_b;
  // The absolute, normalised forms, without a trailing separator.
  return SystemPath(a) == SystemPath(b);
}

#else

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

#endif

fs::path FolderOf(const fs::path& file) {
  fs::path folder = file.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

}  // namespace viva
