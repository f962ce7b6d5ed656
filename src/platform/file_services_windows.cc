// The file services on Windows.
#ifdef _WIN32

#include "platform/file_services.h"

#include <cerrno>
#include <system_error>
#include <tuple>

#include "platform/errors.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/stream.h"
#include "platform/windows_files.h"

#include "platform/windows_api.h"

namespace viva {

namespace fs = std::filesystem;

// Ends in one of three ways: true once the move is done, false with the system's reason in why
// when the caller passed a string, or a FileInUseError when either file is still found held open
// after the retries. A caller that only tests the result must also expect the exception.
bool ReplaceFileAtomically(const fs::path& from, const fs::path& to, std::string* why) {
  const fs::path system_from = SystemPath(from);
  const fs::path system_to = SystemPath(to);
  // A read-only file refuses to be replaced; its attribute is lifted for the move only.
  const DWORD old_bits = ::GetFileAttributesW(system_to.c_str());
  // True only when the target existed, was read-only and its attribute was really cleared, so the
  // failure path below restores nothing that was not changed here. After a successful move nothing
  // is put back, because the name then belongs to the moved file with its own attributes.
  const bool lifted = old_bits != INVALID_FILE_ATTRIBUTES &&
                      (old_bits & FILE_ATTRIBUTE_READONLY) &&
                      ::SetFileAttributesW(system_to.c_str(), old_bits & ~FILE_ATTRIBUTE_READONLY);
  // A viewer, the indexer, a virus scanner or a cloud client that has either file open for a
  // moment makes the move fail with a sharing violation, or with access denied to the existing
  // file; a moment later it succeeds.
  if (TryWhileInUse(
          [&] {
            // MOVEFILE_COPY_ALLOWED is not given, so a move to another volume fails instead of
            // turning into a copy that could be seen half done. With write-through the call
            // returns only after the move has reached the disk.
            return ::MoveFileExW(system_from.c_str(), system_to.c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
          },
          [&](unsigned long error) { return MayBeInUse(error, system_to); })) {
    return true;
  }
  // TryWhileInUse() leaves the last move's error in place. It has to be taken now, since the
  // system calls below may overwrite it.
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

// FILETIME counts 100-nanosecond ticks from 1601-01-01 UTC.
constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kTicksFrom1601To1970 = 116444736000000000;

// Splits the ticks so that the fraction is never negative, as the nanoseconds are unsigned. One
// tick before 1970 gives seconds 0 and rest -1, which becomes second -1 and 999,999,900
// nanoseconds.
FileTime FromFiletime(const FILETIME& filetime) {
  const int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(filetime.dwHighDateTime) << 32) |
                                             filetime.dwLowDateTime) -
                        kTicksFrom1601To1970;
  int64_t seconds = ticks / kTicksPerSecond;
  int64_t rest = ticks % kTicksPerSecond;
  if (rest < 0) {
    rest += kTicksPerSecond;
    --seconds;
  }
  return FileTime{seconds, static_cast<uint32_t>(rest * 100)};
}

// The reverse of FromFiletime(). Nanoseconds below a full tick are dropped: 1 s and 250 ns after
// 1970 becomes 10,000,002 ticks plus the 1601 offset.
FILETIME ToFiletime(const FileTime& time) {
  const uint64_t ticks = static_cast<uint64_t>(time.seconds * kTicksPerSecond +
                                               time.nanoseconds / 100 + kTicksFrom1601To1970);
  FILETIME filetime;
  filetime.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
  filetime.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return filetime;
}

std::optional<FileTimes> SystemReadFileTimes(const fs::path& file) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(SystemPath(file).c_str(), GetFileExInfoStandard, &data)) {
    return std::nullopt;
  }
  FileTimes times;
  times.last_write = FromFiletime(data.ftLastWriteTime);
  times.created = FromFiletime(data.ftCreationTime);
  return times;
}

bool SystemSetFileTimes(const fs::path& file, const FileTimes& times) {
  // A fraction of a full second or more is refused before the file is opened, so a refused call
  // changes no stamp.
  if (times.last_write.nanoseconds >= 1000000000u ||
      (times.created && times.created->nanoseconds >= 1000000000u)) {
    return false;
  }
  // Only the right to change attributes is asked for and everything is shared, so a read-only file
  // or one that others have open can usually still be stamped.
  HANDLE handle = ::CreateFileW(SystemPath(file).c_str(), FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const FILETIME last_write = ToFiletime(times.last_write);
  FILETIME created{};
  if (times.created) created = ToFiletime(*times.created);
  // A null pointer tells SetFileTime() to keep that stamp: the access time here, and the creation
  // time when the caller gave none.
  const bool done =
      ::SetFileTime(handle, times.created ? &created : nullptr, nullptr, &last_write) != 0;
  ::CloseHandle(handle);
  return done;
}

class WindowsFileServices : public FileServices {
 public:
  std::optional<FileAttributes> ReadAttributes(const fs::path& file) override {
    const DWORD bits = ::GetFileAttributesW(SystemPath(file).c_str());
    if (bits == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    return FileAttributes{static_cast<uint32_t>(bits)};
  }

  // Bits from ReadAttributes() may include ones that cannot be set this way, such as the directory
  // bit, and the mask drops them. A value of 0x10 (directory alone) becomes 0 and is then sent as
  // FILE_ATTRIBUTE_NORMAL.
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
    // The conversion to local time uses the offset in force now, not the one at the file's date.
    // SetDosFileTime() converts back by the same rule, so the two agree as long as the offset does
    // not change between them. Dates that the DOS format cannot hold, such as those before 1980,
    // give an empty result.
    if (!::FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) ||
        !::FileTimeToDosDateTime(&local, &date, &time)) {
      return std::nullopt;
    }
    // The date goes in the upper 16 bits and the time in the lower: noon on 2020-01-01 is date
    // 0x5021 and time 0x6000, packed as 0x50216000.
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
          // FlushFileBuffers() needs a handle with write access. Sharing only reading makes the
          // open fail while another program has the file open for writing, and that failure is
          // retried.
          handle = ::CreateFileW(system.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
          return handle != INVALID_HANDLE_VALUE;
        },
        IsSharingError);
    // The handle itself tells whether an attempt succeeded, so the result of TryWhileInUse() is
    // not needed.
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool done = ::FlushFileBuffers(handle) != 0;
    ::CloseHandle(handle);
    return done;
  }

  bool ReplaceAtomically(const fs::path& from, const fs::path& to) override {
    // No reason is asked for, but a FileInUseError still passes through to the caller.
    return ReplaceFileAtomically(from, to, nullptr);
  }

  bool Exists(const fs::path& path) override {
    return ::GetFileAttributesW(SystemPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  bool CarryOwnership(const fs::path&, const fs::path&) override { return true; }
};

}  // namespace

bool IsReadOnly(const FileAttributes& attributes) {
  return (attributes.bits & FILE_ATTRIBUTE_READONLY) != 0;
}

std::optional<FileTimes> FileServices::ReadFileTimes(const fs::path& file) {
  return SystemReadFileTimes(file);
}

bool FileServices::SetFileTimes(const fs::path& file, const FileTimes& times) {
  return SystemSetFileTimes(file, times);
}

FileServices& SystemFileServices() {
  // Built on the first call and shared by all callers; the class has no fields, so they share no
  // state through it.
  static WindowsFileServices services;
  return services;
}

namespace {

// The volume and the file's index on it: what tells a file or folder from every other while it
// exists. Empty when it cannot be opened.
std::optional<std::tuple<DWORD, DWORD, DWORD>> FileIdentity(const fs::path& path) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened at all. Links are followed, so a
  // link and its target have the same identity.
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

// Two spellings of one folder, through a link or in another letter case, match by identity. If
// either cannot be opened, only the texts are compared, and there letter case counts.
bool SameFolder(const fs::path& a, const fs::path& b) {
  const auto identity_a = FileIdentity(a);
  const auto identity_b = FileIdentity(b);
  if (identity_a && identity_b) return *identity_a == *identity_b;
  // The absolute, normalised forms, without a trailing separator.
  return SystemPath(a) == SystemPath(b);
}

}  // namespace viva

#endif
