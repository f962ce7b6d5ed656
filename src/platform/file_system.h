// The file system as viva asks it outside byte streams and the placement of a photo: what a path
// names, the entries of a folder, folders made and removed, files removed, a folder's identity,
// file names compared as the file system compares them, and the form in which a path is handed to
// the operating system.
//
// Every call of this folder's code that hands a path to the operating system (the streams, the file
// services, a program started, the functions below) hands it over as SystemPath() gives it. On
// Windows that is the extended-length form, which lifts the limit of 260 characters (MAX_PATH)
// that the operating system and its C runtime otherwise set on a path, and which takes every name
// as it is spelt. Messages keep the path as the caller gave it; the form handed over is never
// shown.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace viva {

// The form of `path` that is handed to the operating system. Windows: the extended-length form of
// the absolute, normalised path ("\\?\C:\photos\a.jpg", "\\?\UNC\server\share\a.jpg"): a
// relative path is taken from the current folder (a drive's own current folder for "C:a.jpg", the
// current drive for "\a.jpg"), "/" becomes "\", doubled separators, "." and ".." are resolved in
// the text (".." never climbs above the drive or the share), and a trailing separator goes. A name
// keeps a trailing dot or blank, which Windows drops from a path in the ordinary form: a folder
// listing can give such a name (made on another system, or through this form), and only this form
// opens it. A path in the extended-length form already, in the device form ("\\.\"), or whose
// name is one that Windows takes for a device ("NUL", "CON", "COM1"), stays as it is. POSIX: the
// path itself.
std::filesystem::path SystemPath(const std::filesystem::path& path);

#ifdef _WIN32
// The extended-length form of an absolute path's text, as SystemPath() gives it; nothing of the
// file system is asked. A text that is neither absolute ("C:\", "\\server\share") nor in the
// extended-length or device form comes back as it is.
std::wstring ExtendedLengthForm(std::wstring_view absolute);
#endif

// True when a program that does not take long paths could not open the path as it is spelt: on
// Windows when its absolute form has MAX_PATH characters or more, or one of its names ends in a
// dot or a blank. False elsewhere.
bool NeedsExtendedLength(const std::filesystem::path& path);

// What a path names, symbolic links followed.
enum class PathKind {
  kMissing,  // nothing, a link that leads nowhere, or a path that cannot be looked at
  kFile,     // a regular file
  kFolder,
  kOther,  // a device, a pipe, a socket
};

PathKind KindOf(const std::filesystem::path& path);
inline bool IsFolder(const std::filesystem::path& path) {
  return KindOf(path) == PathKind::kFolder;
}
inline bool IsRegularFile(const std::filesystem::path& path) {
  return KindOf(path) == PathKind::kFile;
}

// One entry of a folder.
struct FolderEntry {
  std::filesystem::path name;  // the entry's own name, without the folder's
  PathKind kind;               // what it names, links followed
  // A symbolic link; on Windows also a junction and any other reparse point that stands for
  // another name (not a cloud placeholder, which is the file itself).
  bool link;
};

// Hands every entry of the folder ("." and ".." left out) to `each`, in the file system's order.
// True when the folder was read to its end; false, with the system's reason in `why`, when it
// could not be opened or read (the entries handed over before stay handed over).
bool ListFolder(const std::filesystem::path& folder,
                const std::function<void(const FolderEntry&)>& each, std::string& why);

// Creates the folder, whose parent must exist. True when it was created; false when something of
// that name exists already or the platform refuses.
bool CreateFolder(const std::filesystem::path& folder);

// Removes a file (not a folder). True when it is gone, also when it was not there. On Windows a
// file that another program has open cannot be removed: the removal is tried again for a moment
// (see SetInUsePauseForTesting), and false when it stays open.
bool RemoveFile(const std::filesystem::path& file);

// Removes a folder of this program's making with everything in it, read-only files included,
// as far as it can; a link in it is removed, never followed.
void RemoveFolderTree(const std::filesystem::path& folder);

// The operating system's folder for temporary files. Throws OpenError when there is none.
std::filesystem::path TemporaryFilesFolder();

// The folder of the running program's executable, absolute; empty when the system does not say
// (data that travels with the program is looked for there).
std::filesystem::path ProgramFolder();

// A path that stands for the folder whatever the spelling: the same for every spelling of one
// existing folder (letter case where the file system ignores it, links, "." and ".."), absolute.
// For a folder that cannot be resolved, its absolute, normalised path.
std::filesystem::path FolderIdentity(const std::filesystem::path& folder);

// Compares two file names as the platform's file systems tell names apart: without regard to
// letter case on Windows (NTFS and FAT hold "IMG_0001.JPG" and "img_0001.jpg" to be one name),
// character by character elsewhere. Negative, zero or positive, as std::string::compare.
int CompareFileNames(std::basic_string_view<std::filesystem::path::value_type> a,
                     std::basic_string_view<std::filesystem::path::value_type> b);

// On Windows another program (a viewer, the search indexer, a virus scanner, a cloud client) may
// hold a file open for a moment so that it cannot be replaced or removed. Such an operation is
// tried again after pauses that grow from 1 ms to half a second, about a second in all, and only
// for the errors that say so (a sharing or lock violation, access denied to an existing file
// that is neither read-only nor a folder). By default a pause sleeps; a test gives a function that
// is called with each pause's length instead (nothing: sleeping again), to let the file go
// during the pauses or to count them, without waiting. May be called from any thread.
using InUsePause = std::function<void(std::chrono::milliseconds)>;
void SetInUsePauseForTesting(InUsePause pause);

}  // namespace viva
