// AppendFile and SyncFolder on Windows.
#ifdef _WIN32

#include "platform/append_file.h"

#include <string>

#include "platform/errors.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/stream.h"

#include "platform/windows_api.h"

#include "platform/windows_files.h"

namespace viva {

namespace fs = std::filesystem;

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

}  // namespace viva

#endif
