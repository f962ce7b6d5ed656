// The file streams' handles, reads, writes and opens on Windows, through its C runtime's file
// descriptors. Windows has no kernel copy between two files that viva asks for.
#ifdef _WIN32

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/errors.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/stream.h"
#include "platform/stream_internal.h"
#include "platform/windows_files.h"

#include "platform/windows_api.h"
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

namespace viva {

long long ReadAt(Descriptor fd, void* dst, size_t n, uint64_t at) {
  if (_lseeki64(fd, static_cast<long long>(at), SEEK_SET) < 0) return -1;
  return _read(fd, dst, static_cast<unsigned>(std::min<size_t>(n, 1u << 30)));
}
long long WriteAt(Descriptor fd, const void* src, size_t n, uint64_t at) {
  if (_lseeki64(fd, static_cast<long long>(at), SEEK_SET) < 0) return -1;
  return _write(fd, src, static_cast<unsigned>(std::min<size_t>(n, 1u << 30)));
}
void CloseDescriptor(Descriptor fd) { _close(fd); }

KernelCopy KernelCopyForFileSystem(Descriptor) { return KernelCopy::kNever; }

uint64_t FileStream::CopyInKernel(FileStream&, uint64_t) { return 0; }

void FileStream::StartWriteOut(uint64_t, uint64_t) {}

std::unique_ptr<Stream> OpenForRead(const std::filesystem::path& path) {
  // Only a regular file is read. A pipe (FIFO), a device or a folder named as a photo or a track
  // would make the open or the reads wait forever, or go on forever, or give no file to read.
  const auto refuse = [&path](const char* why) {
    return OpenError("cannot open " + PathText(path) + ": " + why);
  };
  int fd = -1;
  if (_wsopen_s(&fd, SystemPath(path).c_str(), _O_RDONLY | _O_BINARY, _SH_DENYWR, _S_IREAD) != 0)
    fd = -1;
  if (fd < 0) throw refuse(std::strerror(errno));
  struct _stat64 st {};
  if (_fstat64(fd, &st) != 0) {
    const int error = errno;
    _close(fd);
    throw refuse(std::strerror(error));
  }
  if ((st.st_mode & _S_IFMT) != _S_IFREG) {
    _close(fd);
    throw refuse((st.st_mode & _S_IFMT) == _S_IFDIR ? std::strerror(EISDIR)
                                                   : "it is not a regular file");
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  return std::make_unique<FileStream>(fd, path, size);
}

bool LooksReadable(const std::filesystem::path& path) {
  try {
    OpenForRead(path);
    return true;
  } catch (const OpenError&) {
    return false;
  }
}

std::unique_ptr<Stream> CreateForWrite(const std::filesystem::path& path) {
  int fd = -1;
  // Other programs may read the file while it is written (a reader is harmless, and a virus
  // scanner's or indexer's look must not make our own later opens fail); nobody else may write.
  if (_wsopen_s(&fd, SystemPath(path).c_str(), _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY,
                _SH_DENYWR, _S_IREAD | _S_IWRITE) != 0)
    fd = -1;
  if (fd < 0) throw OpenError("cannot create " + PathText(path) + ": " + std::strerror(errno));
  return std::make_unique<FileStream>(fd, path, 0);  // emptied or new
}

std::unique_ptr<Stream> CreateNewForWrite(const std::filesystem::path& path) {
  // Others may read the file while it is written, nobody else may write it, and it may be removed
  // while it is open: an interrupted program removes its temporary files that way
  // (pending_files.h).
  const HANDLE handle = ::CreateFileW(SystemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return nullptr;
    throw OpenError("cannot create " + PathText(path) + ": " + WindowsErrorText(error));
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(handle);
    throw OpenError("cannot create " + PathText(path) + ": " + std::strerror(errno));
  }
  return std::make_unique<FileStream>(fd, path, 0);  // emptied or new
}

CFile OpenCFileForRead(const std::filesystem::path& path) {
  return CFile(::_wfopen(SystemPath(path).c_str(), L"rb"));
}

bool SeekCFile(std::FILE* file, uint64_t position) {
  return ::_fseeki64(file, static_cast<__int64>(position), SEEK_SET) == 0;
}

}  // namespace viva

#endif  // _WIN32
