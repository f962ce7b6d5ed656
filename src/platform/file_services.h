// The operating system's file services that viva needs beyond byte streams: a file's attributes,
// its last-write time in the packed DOS form, whether two paths name one folder, flushing a file to
// the disk, and replacing a file atomically.
//
// The few operations that put a rewritten photo in place go through the FileServices interface, so
// that tests can make any one of them fail, or stop the work between two of them, and check that
// the photo is then either the old one or the new one, complete.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

namespace viva {

// A file's attributes as the platform keeps them. On POSIX the permission bits stand for them
// (st_mode & 07777); on Windows they are the FILE_ATTRIBUTE_* bits.
struct FileAttributes {
  uint32_t bits = 0;
  friend bool operator==(const FileAttributes&, const FileAttributes&) = default;
};

// True when the attributes forbid writing the file: no write permission bit at all on POSIX (the
// superuser's power to write anyway does not count), FILE_ATTRIBUTE_READONLY on Windows.
bool IsReadOnly(const FileAttributes& attributes);

// A last-write time as a packed DOS date and time in local time: the date in the high 16 bits
// (years since 1980 in bits 9-15, month 5-8, day 0-4), the time in the low 16 bits (hours in bits
// 11-15, minutes 5-10, seconds / 2 in 0-4). Its resolution is 2 seconds.
using DosDateTime = uint32_t;

// Packs a broken-down local time; seconds are truncated to an even number. Empty when the year lies
// outside 1980 to 2107, which the form cannot hold.
std::optional<DosDateTime> PackDosDateTime(const std::tm& local);
// The broken-down local time of a packed value (tm_isdst -1, for mktime to decide). Does not check
// that the fields name a real day.
std::tm UnpackDosDateTime(DosDateTime packed);
// False for fields that mktime would quietly carry into the next day or month (a month 13, a day
// 0, an hour 24): such a value names no time.
bool NamesATime(const std::tm& local);

// A moment as a file system keeps it: seconds since 1970-01-01 00:00:00 UTC and the nanoseconds
// within that second (on Windows a multiple of 100).
struct FileTime {
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;
  friend bool operator==(const FileTime&, const FileTime&) = default;
};

// What a restored file is given back of its time stamps: its last-write time and, where the
// platform lets it be set (Windows), its creation time.
struct FileTimes {
  FileTime last_write;
  std::optional<FileTime> created;
  friend bool operator==(const FileTimes&, const FileTimes&) = default;
};

class FileServices {
 public:
  virtual ~FileServices() = default;

  // The file's attributes; empty when they cannot be read (no such file).
  virtual std::optional<FileAttributes> ReadAttributes(const std::filesystem::path& file) = 0;
  // Sets the file's attributes; false when the platform refuses.
  virtual bool SetAttributes(const std::filesystem::path& file, FileAttributes attributes) = 0;

  // The file's last-write time in local time, packed; empty when it cannot be read or does not fit
  // the DOS form.
  virtual std::optional<DosDateTime> ReadDosFileTime(const std::filesystem::path& file) = 0;
  // Sets only the file's last-write time, from a packed local time; creation and access times stay.
  // False when the platform refuses or the value names no time.
  virtual bool SetDosFileTime(const std::filesystem::path& file, DosDateTime packed) = 0;

  // Pushes the file's written bytes from the platform's caches to the disk; false when it cannot.
  virtual bool SyncFile(const std::filesystem::path& file) = 0;

  // (Not named ReplaceFile: <windows.h> defines that name as a macro.)
  // Renames `from` to `to` in one step: a file at `to` is replaced by it atomically, so that at
  // every moment `to` names either the old file or the new one, complete; the old file is never
  // removed before the new one is in place. Both must lie in one folder (one file system). On
  // Windows a read-only `to` is replaced too (its attribute cleared for the move and set back when
  // the move fails), and a move that another program's open file stands in the way of is tried
  // again for a moment (SetInUsePauseForTesting in file_system.h). False when the platform refuses;
  // throws FileInUseError, naming `to`, when another program still has either file open after
  // that. Both files are then as they were.
  virtual bool ReplaceAtomically(const std::filesystem::path& from,
                                 const std::filesystem::path& to) = 0;

  // True when something exists at the path (a file or a folder).
  virtual bool Exists(const std::filesystem::path& path) = 0;

  // Gives `to`, a new file that is to replace `from`, what a replacement by rename would otherwise
  // take from `from` on POSIX systems: its owner and group, as far as this process may set them
  // (the superuser both, a member of the group the group), and its extended attributes (a file
  // manager's tags, ratings and comments, access control lists). False when one of the user's
  // own attributes ("user." names) cannot be carried over; others are carried where the file
  // system lets them be. Windows keeps nothing of the kind here: true.
  virtual bool CarryOwnership(const std::filesystem::path& from, const std::filesystem::path& to) = 0;

  // The file's time stamps at the file system's own resolution; empty when they cannot be read.
  // (Not pure: every implementation that has no reason to differ takes the system's.)
  virtual std::optional<FileTimes> ReadFileTimes(const std::filesystem::path& file);
  // Gives the file these times: the last-write time, and the creation time where `times` holds
  // one and the platform keeps it; the access time stays. False when the platform refuses.
  virtual bool SetFileTimes(const std::filesystem::path& file, const FileTimes& times);
};

// The real services of the platform viva runs on.
FileServices& SystemFileServices();

// What SystemFileServices().ReplaceAtomically(from, to) does; when it gives false, `why` (unless
// null) receives the system's reason.
bool ReplaceFileAtomically(const std::filesystem::path& from, const std::filesystem::path& to,
                           std::string* why);

// True when both paths name the same existing folder, however they are spelt (letter case on a
// case-insensitive file system, symbolic links, "." and ".."). When either does not exist, they
// are compared as absolute, normalised paths without a trailing separator.
bool SameFolder(const std::filesystem::path& a, const std::filesystem::path& b);

// The folder that holds a file: its path without the file name; "." for a bare file name.
std::filesystem::path FolderOf(const std::filesystem::path& file);

}  // namespace viva
