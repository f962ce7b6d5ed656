/*
 * Provides the program's path, listing, removal and folder lookup operations, once on Win32 calls
 * and once on std::filesystem. On Windows, paths are first turned by SystemPath() into the
 * extended-length form, which lifts the usual length limit and keeps names as spelt; MayBeInUse()
 * and HeldOpenElsewhere() pass their path on unchanged, so their callers convert it. Work that
 * another program's open file may block goes through TryWhileInUse(), which retries with growing
 * pauses and leaves the last error for GetLastError(). The only state kept between calls is the
 * replaceable pause, guarded by a mutex.
 */
#include "platform/file_system.h"

#include <cerrno>
#include <cstring>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/path_text.h"
#include "platform/stream.h"
#include "platform/windows_files.h"

#ifdef _WIN32
#include "platform/windows_api.h"
#endif

namespace viva {

namespace fs = std::filesystem;

namespace {

// Allocated and never deleted, like the pause below, so both stay usable by code that runs while
// the process is ending.
std::mutex& PauseMutex() {
  static std::mutex* const mutex = new std::mutex;
  return *mutex;
}

InUsePause& PauseForTesting() {
  static InUsePause* const pause = new InUsePause;
  return *pause;
}

}  // namespace

// Applies to the whole process. An empty function brings back the real sleep, as PauseWhileInUse()
// tests for one.
void SetInUsePauseForTesting(InUsePause pause) {
  const std::lock_guard<std::mutex> lock(PauseMutex());
  PauseForTesting() = std::move(pause);
}

#ifdef _WIN32

namespace {

// Four characters once the escapes are read, and the UNC prefix eight. NeedsExtendedLength() uses
// these lengths as plain numbers, so they must change together.
constexpr wchar_t kExtendedPrefix[] = L"\\\\?\\";
constexpr wchar_t kExtendedUncPrefix[] = L"\\\\?\\UNC\\";

bool StartsWith(std::wstring_view text, std::wstring_view start) {
  return text.substr(0, start.size()) == start;
}

// "\\?\", "\\.\" and the NT form "\??\": paths that Windows takes as they are spelt.
bool IsVerbatim(std::wstring_view text) {
  return StartsWith(text, L"\\\\?\\") || StartsWith(text, L"\\\\.\\") ||
         StartsWith(text, L"\\??\\");
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// "NUL", "CON", "COM1" and the other names that Windows takes for a device in any folder when a
// path is given in the ordinary form, in any letter case.
bool IsDosDeviceName(std::wstring_view name) {
  // The whole name has to match: "com1" is a device here, while "COM10" and "NUL.txt" are not and
  // get the extended-length form like other files.
  std::wstring upper(name);
  for (wchar_t& c : upper) {
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  if (upper == L"CON" || upper == L"PRN" || upper == L"AUX" || upper == L"NUL" ||
      upper == L"CONIN$" || upper == L"CONOUT$") {
    return true;
  }
  const bool port = upper.compare(0, 3, L"COM") == 0 || upper.compare(0, 3, L"LPT") == 0;
  return upper.size() == 4 && port && upper[3] >= L'1' && upper[3] <= L'9';
}

// GetFullPathNameW's answer for a short text: the current folder (".") or what a root stands for
// ("C:" the drive's current folder, "\" the current drive's root). Empty when it has none.
std::wstring FullPathOf(const std::wstring& text) {
  std::wstring full(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD length = ::GetFullPathNameW(text.c_str(), static_cast<DWORD>(full.size()),
                                            full.data(), nullptr);
    if (length == 0) return std::wstring();
    // On success the length leaves out the terminating zero and so is smaller than the buffer.
    // Otherwise it is the size needed, and the loop asks again because the current folder may
    // change between two calls.
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);  // the length needed, its terminating zero included
  }
  return std::wstring();
}

// The pauses between the tries of an operation that another program's open file stands in the
// way of: 1,118 ms in all.
constexpr std::chrono::milliseconds kInUsePauses[] = {
    std::chrono::milliseconds(1),   std::chrono::milliseconds(2),   std::chrono::milliseconds(5),
    std::chrono::milliseconds(10),  std::chrono::milliseconds(20),  std::chrono::milliseconds(40),
    std::chrono::milliseconds(80),  std::chrono::milliseconds(160), std::chrono::milliseconds(320),
    std::chrono::milliseconds(480)};

// The function is copied under the lock but called after it is released. It may therefore call
// SetInUsePauseForTesting() itself, and a long pause does not block other threads.
void PauseWhileInUse(std::chrono::milliseconds length) {
  InUsePause pause;
  {
    const std::lock_guard<std::mutex> lock(PauseMutex());
    pause = PauseForTesting();
  }
  if (pause) {
    pause(length);
  } else {
    std::this_thread::sleep_for(length);
  }
}

PathKind KindOfAttributes(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::kFolder;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return PathKind::kOther;
  return PathKind::kFile;
}

// dwReserved0 holds a reparse tag only when the reparse attribute is set, hence the order of the
// tests. Symbolic links and junctions count as links; a cloud placeholder does not.
bool IsLinkEntry(const WIN32_FIND_DATAW& data) {
  return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         IsReparseTagNameSurrogate(data.dwReserved0);
}

}  // namespace

// Works on the text alone and resolves "." and ".." itself, because Windows does not do so behind
// the prefix. "C:/a/./b/../c" becomes "\\?\C:\a\c", and "\\srv\pub\x" becomes "\\?\UNC\srv\pub\x".
// Text that is neither a drive path from its root nor a share comes back unchanged.
std::wstring ExtendedLengthForm(std::wstring_view absolute) {
  if (IsVerbatim(absolute)) return std::wstring(absolute);
  std::wstring form;
  size_t rest = 0;
  const wchar_t drive = absolute.empty() ? L'\0' : absolute[0];
  if (absolute.size() >= 3 && absolute[1] == L':' && IsSeparator(absolute[2]) &&
      ((drive >= L'A' && drive <= L'Z') || (drive >= L'a' && drive <= L'z'))) {
    form = kExtendedPrefix;
    form.append(absolute.substr(0, 2));
    rest = 2;
  } else if (absolute.size() > 2 && IsSeparator(absolute[0]) && IsSeparator(absolute[1]) &&
             !IsSeparator(absolute[2])) {
    // "\\server\share": both names belong to the root, which ".." does not climb above.
    size_t server_end = 2;
    while (server_end < absolute.size() && !IsSeparator(absolute[server_end])) ++server_end;
    // For "\\srv\pub\a" the server ends at 5, the share runs from 6 to 9, and the names are read
    // from 9 on.
    size_t share_start = server_end;
    while (share_start < absolute.size() && IsSeparator(absolute[share_start])) ++share_start;
    size_t share_end = share_start;
    while (share_end < absolute.size() && !IsSeparator(absolute[share_end])) ++share_end;
    if (share_start == share_end) return std::wstring(absolute);  // no share: no path of a file
    // "//?/C:/..." and "//./pipe": device paths spelt with forward slashes, Windows' to read.
    const std::wstring_view server = absolute.substr(2, server_end - 2);
    if (server == L"?" || server == L".") return std::wstring(absolute);
    form = kExtendedUncPrefix;
    form.append(server);
    form.push_back(L'\\');
    form.append(absolute.substr(share_start, share_end - share_start));
    rest = share_end;
  } else {
    return std::wstring(absolute);
  }
  // The views point into the caller's text, which stays alive until the form is put together
  // below.
  std::vector<std::wstring_view> names;
  size_t at = rest;
  while (at < absolute.size()) {
    while (at < absolute.size() && IsSeparator(absolute[at])) ++at;
    size_t end = at;
    while (end < absolute.size() && !IsSeparator(absolute[end])) ++end;
    const std::wstring_view name = absolute.substr(at, end - at);
    if (name == L"..") {
      // At the root there is nothing left to remove, so a further ".." is ignored: "a\..\..\b"
      // leaves just "b".
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != L".") {
      names.push_back(name);
    }
    at = end;
  }
  if (names.empty()) form.push_back(L'\\');  // a root keeps its separator
  for (const std::wstring_view name : names) {
    form.push_back(L'\\');
    form.append(name);
  }
  return form;
}

// May be applied twice without harm, since a path that already has the prefix is returned as it
// is. A path that cannot be made absolute is also returned unchanged.
fs::path SystemPath(const fs::path& path) {
  const std::wstring& native = path.native();
  if (native.empty() || IsVerbatim(native)) return path;
  // A device named as a file ("NUL") stays a device: in the extended-length form it would be a
  // file of that name.
  if (IsDosDeviceName(path.filename().native())) return path;
  if (path.has_root_name() && path.has_root_directory()) {
    return fs::path(ExtendedLengthForm(native));
  }
  // Relative to the current folder, a drive's current folder ("C:photos") or the current drive's
  // root ("\photos"): Windows tells what the root stands for, the rest is taken as spelt.
  const std::wstring root = (path.root_name() / path.root_directory()).native();
  // Only the short root goes through Windows, so neither the length limit nor its trimming of
  // trailing dots touches the rest. If drive C: is at "C:\work", then "C:photos" becomes
  // "\\?\C:\work\photos".
  const std::wstring base = FullPathOf(root.empty() ? std::wstring(L".") : root);
  if (base.empty()) return path;
  return fs::path(ExtendedLengthForm(base + L"\\" + path.relative_path().native()));
}

// Tells whether a program that uses ordinary paths would fail to reach this file, either through
// the length or through a name that Windows would alter.
bool NeedsExtendedLength(const fs::path& path) {
  const std::wstring system = SystemPath(path).native();
  size_t ordinary_length = system.size();
  size_t names_start = 0;
  if (StartsWith(system, kExtendedUncPrefix)) {
    // "\\?\UNC\srv\pub" has 15 characters, and 15 - 8 + 2 = 9 is the length of "\\srv\pub".
    ordinary_length = system.size() - 8 + 2;  // "\\?\UNC\server" is "\\server"
    names_start = 8;
  } else if (StartsWith(system, kExtendedPrefix)) {
    ordinary_length = system.size() - 4;
    names_start = 4;
  } else {
    return false;  // a device path, or one that could not be made absolute
  }
  // MAX_PATH (260) counts the terminating zero, so 259 characters still fit and 260 do not.
  if (ordinary_length >= MAX_PATH) return true;
  for (size_t at = names_start; at < system.size(); ++at) {
    // In the ordinary form Windows drops a dot or space at the end of a name, so the path would
    // lead to another file. Each name is checked, not just the last: "C:\a.\b" needs the long form
    // too.
    const bool name_ends = at + 1 == system.size() || system[at + 1] == L'\\';
    if (name_ends && (system[at] == L'.' || system[at] == L' ')) return true;
  }
  return false;
}

// Makes up to 11 attempts: one at once and one after each of the ten pauses. The attempt must
// leave its reason in GetLastError(), as that alone decides whether to go on.
bool TryWhileInUse(const std::function<bool()>& attempt,
                   const std::function<bool(unsigned long error)>& in_use) {
  for (size_t pause = 0;; ++pause) {
    if (attempt()) return true;
    const DWORD error = ::GetLastError();
    // The test may make system calls that change the last error, as MayBeInUse() does, so the
    // attempt's own error is put back before returning to the caller.
    const bool again = pause < std::size(kInUsePauses) && in_use(error);
    ::SetLastError(error);
    if (!again) return false;
    PauseWhileInUse(kInUsePauses[pause]);
  }
}

bool IsSharingError(unsigned long error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
         error == ERROR_USER_MAPPED_FILE;
}

// Access denied is ambiguous: it counts as a file in use only if the file exists and is neither
// read-only nor a folder, which would explain the refusal and make waiting pointless.
bool MayBeInUse(unsigned long error, const fs::path& file) {
  if (IsSharingError(error)) return true;
  if (error != ERROR_ACCESS_DENIED) return false;
  const DWORD attributes = ::GetFileAttributesW(file.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

bool HeldOpenElsewhere(const fs::path& file) {
  // A handle that shares nothing cannot be had while any other handle may read, write or delete
  // the file.
  const HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    ::CloseHandle(handle);
    return false;
  }
  // Another failure, such as a missing file or no permission, does not show that someone holds the
  // file, so the answer is then false.
  return IsSharingError(::GetLastError());
}

// Goes through errno codes so that the wording comes from strerror(), as in the POSIX file
// services. An error not listed here reads as a general input/output error.
std::string WindowsErrorText(unsigned long error) {
  int code = EIO;
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      code = ENOENT;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      code = EACCES;
      break;
    case ERROR_DIRECTORY: code = ENOTDIR; break;
    case ERROR_FILENAME_EXCED_RANGE: code = ENAMETOOLONG; break;
    case ERROR_INVALID_NAME: code = EINVAL; break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      code = ENOMEM;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      code = EEXIST;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      code = ENOSPC;
      break;
    case ERROR_WRITE_PROTECT: code = EROFS; break;
    default: break;
  }
  return std::strerror(code);
}

// The file is opened only when it has a reparse point; the attributes settle all other cases in
// one call. A link whose target is gone counts as missing.
PathKind KindOf(const fs::path& path) {
  const fs::path system = SystemPath(path);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(system.c_str(), GetFileExInfoStandard, &data)) {
    return PathKind::kMissing;
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return KindOfAttributes(data.dwFileAttributes);
  }
  // A link, or a reparse point of another kind (a cloud placeholder): what a handle opened on it
  // reaches.
  const HANDLE handle = ::CreateFileW(system.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return PathKind::kMissing;
  BY_HANDLE_FILE_INFORMATION information;
  const bool known = ::GetFileInformationByHandle(handle, &information) != 0;
  ::CloseHandle(handle);
  return known ? KindOfAttributes(information.dwFileAttributes) : PathKind::kMissing;
}

// Entries are handed over while the search is still running, so those seen before a failure have
// already reached the caller when false is returned. The text in why is set only on failure.
bool ListFolder(const fs::path& folder, const std::function<void(const FolderEntry&)>& each,
                std::string& why) {
  std::wstring pattern = SystemPath(folder).native();
  if (pattern.empty() || pattern.back() != L'\\') pattern.push_back(L'\\');
  pattern.push_back(L'*');
  WIN32_FIND_DATAW data;
  const HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // Not even "." and "..": the root of an empty drive.
    if (error == ERROR_FILE_NOT_FOUND && IsFolder(folder)) return true;
    why = WindowsErrorText(error);
    return false;
  }
  // Closes the search on each way out, also when the caller's function throws.
  struct FindCloser {
    HANDLE find;
    ~FindCloser() { ::FindClose(find); }
  } closer{find};
  DWORD error = ERROR_NO_MORE_FILES;
  for (;;) {
    const std::wstring_view name = data.cFileName;
    if (name != L"." && name != L"..") {
      FolderEntry entry;
      entry.name = fs::path(std::wstring(name));
      entry.link = IsLinkEntry(data);
      // The search data describe the link itself, so a link is looked up again for what it leads
      // to. This makes kind kMissing for a link without a target, with link still true.
      entry.kind =
          entry.link ? KindOf(folder / entry.name) : KindOfAttributes(data.dwFileAttributes);
      each(entry);
    }
    if (!::FindNextFileW(find, &data)) {
      error = ::GetLastError();
      break;
    }
  }
  if (error != ERROR_NO_MORE_FILES) {
    why = WindowsErrorText(error);
    return false;
  }
  return true;
}

bool CreateFolder(const fs::path& folder) {
  return ::CreateDirectoryW(SystemPath(folder).c_str(), nullptr) != 0;
}

bool RemoveFile(const fs::path& file) {
  const fs::path system = SystemPath(file);
  if (TryWhileInUse([&system] { return ::DeleteFileW(system.c_str()) != 0; },
                    [&system](unsigned long error) { return MayBeInUse(error, system); })) {
    return true;
  }
  const DWORD error = ::GetLastError();
  // A file that is already gone counts as removed, just as in the POSIX branch.
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Removes what it can and reports nothing. The listing is finished before anything is deleted, so
// the removal does not disturb a running search. Links are removed themselves and never entered,
// which keeps their targets out of the deletion.
void RemoveFolderTree(const fs::path& folder) {
  std::vector<FolderEntry> entries;
  std::string why;
  ListFolder(folder, [&entries](const FolderEntry& entry) { entries.push_back(entry); }, why);
  for (const FolderEntry& entry : entries) {
    const fs::path path = folder / entry.name;
    const fs::path system = SystemPath(path);
    if (entry.link) {
      // A link to a folder is a folder of its own to remove; any other, a file.
      if (!::RemoveDirectoryW(system.c_str())) ::DeleteFileW(system.c_str());
      continue;
    }
    if (entry.kind == PathKind::kFolder) {
      RemoveFolderTree(path);
      continue;
    }
    // DeleteFileW() refuses a read-only file, and MayBeInUse() would not retry it, so the
    // attribute has to go first.
    const DWORD attributes = ::GetFileAttributesW(system.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
      ::SetFileAttributesW(system.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    RemoveFile(path);
  }
  // The folder comes last because RemoveDirectoryW() takes only an empty one; it also refuses a
  // read-only folder.
  const fs::path system = SystemPath(folder);
  const DWORD attributes = ::GetFileAttributesW(system.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    ::SetFileAttributesW(system.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  ::RemoveDirectoryW(system.c_str());
}

fs::path TemporaryFilesFolder() {
  std::wstring folder(MAX_PATH + 1, L'\0');
  DWORD length = ::GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
  // With too small a buffer the call returns the size needed, otherwise the length without the
  // terminating zero. The second check also catches a path that grew between the two calls.
  if (length >= folder.size()) {
    folder.resize(length + 1);
    length = ::GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
  }
  if (length == 0 || length >= folder.size()) {
    throw OpenError("Windows names no folder for temporary files");
  }
  folder.resize(length);
  const fs::path path(folder);
  if (!IsFolder(path)) {
    throw OpenError("the folder for temporary files, " + PathText(path) + ", does not exist");
  }
  return path;
}

fs::path ProgramFolder() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0) return {};
    // A cut-off name fills the whole buffer, so only a length below the size proves that it is
    // complete. The buffer doubles from 260 up to 33,280 characters before the search gives up
    // with an empty path.
    if (length < name.size()) {
      name.resize(length);
      return fs::path(name).parent_path();
    }
    if (name.size() >= 32768) return {};
    name.resize(name.size() * 2);
  }
}

// Asks Windows for the final path of the opened folder, so spellings through links or in other
// letter cases give one text. If the folder cannot be opened or named, the SystemPath() form
// stands in, and there such differences remain.
fs::path FolderIdentity(const fs::path& folder) {
  const fs::path system = SystemPath(folder);
  const HANDLE handle = ::CreateFileW(system.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return system;
  std::wstring name(MAX_PATH, L'\0');
  DWORD length = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    length = ::GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()),
                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // A zero for failure also ends the loop here and is sorted out after the handle is closed.
    if (length < name.size()) break;
    name.resize(length + 1);
  }
  ::CloseHandle(handle);
  if (length == 0 || length >= name.size()) return system;
  name.resize(length);
  return fs::path(name);
}

int CompareFileNames(std::wstring_view a, std::wstring_view b) {
  const int order = ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                           static_cast<int>(b.size()), TRUE);
  // Zero means that the comparison itself failed, and the plain order of the characters is used
  // instead. The regular results 1, 2 and 3 become -1, 0 and 1 below, so "Photo" and "PHOTO"
  // compare as equal.
  if (order == 0) return a.compare(b);
  return order - CSTR_EQUAL;
}

#else

fs::path SystemPath(const fs::path& path) { return path; }

bool NeedsExtendedLength(const fs::path&) { return false; }

PathKind KindOf(const fs::path& path) {
  std::error_code error;
  // Follows links, so a link is reported as what it leads to, and as missing when that does not
  // exist.
  const fs::file_status status = fs::status(path, error);
  if (error || !fs::exists(status)) return PathKind::kMissing;
  if (fs::is_directory(status)) return PathKind::kFolder;
  if (fs::is_regular_file(status)) return PathKind::kFile;
  return PathKind::kOther;
}

bool ListFolder(const fs::path& folder, const std::function<void(const FolderEntry&)>& each,
                std::string& why) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  // A failed step ends the loop through the error, which is then told apart from a normal end
  // below.
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const fs::directory_entry& listed = *it;
    // The types that the listing gave are used where it gave them; a link is asked about.
    std::error_code status_error;
    FolderEntry entry;
    entry.name = listed.path().filename();
    entry.link = listed.is_symlink(status_error);
    const fs::file_status status = listed.status(status_error);
    // A failure on one entry marks just that entry as missing; the listing goes on, since
    // status_error is separate from the loop's error.
    if (status_error || !fs::exists(status)) {
      entry.kind = PathKind::kMissing;
    } else if (fs::is_directory(status)) {
      entry.kind = PathKind::kFolder;
    } else if (fs::is_regular_file(status)) {
      entry.kind = PathKind::kFile;
    } else {
      entry.kind = PathKind::kOther;
    }
    each(entry);
  }
  if (error) {
    why = error.message();
    return false;
  }
  return true;
}

bool CreateFolder(const fs::path& folder) {
  std::error_code error;
  // False also when the folder already exists, as on Windows, and parent folders are not created.
  return fs::create_directory(folder, error);
}

bool RemoveFile(const fs::path& file) {
  std::error_code error;
  fs::remove(file, error);
  // Removing a file that does not exist sets no error, so it counts as success.
  return !error;
}

void RemoveFolderTree(const fs::path& folder) {
  std::error_code error;
  fs::remove_all(folder, error);
}

fs::path TemporaryFilesFolder() {
  std::error_code error;
  fs::path folder = fs::temp_directory_path(error);
  if (error) throw OpenError("no folder for temporary files: " + error.message());
  return folder;
}

fs::path ProgramFolder() {
  std::error_code error;
  // This link to the running program is provided by Linux; where it cannot be read the result is
  // an empty path.
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return program.parent_path();
}

fs::path FolderIdentity(const fs::path& folder) {
  std::error_code error;
  // Links are resolved in the part of the path that exists, and the rest is only normalised as
  // text, so a folder not yet created still gets an identity.
  fs::path identity = fs::weakly_canonical(fs::absolute(folder), error);
  if (error) identity = fs::absolute(folder).lexically_normal();
  return identity;
}

// Letter case counts here, unlike on Windows. Only the sign of the result has a meaning.
int CompareFileNames(std::string_view a, std::string_view b) { return a.compare(b); }

#endif

}  // namespace viva
