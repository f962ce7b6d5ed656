// The file streams' handles, reads, writes, kernel copies and opens on POSIX systems.
#ifndef _WIN32

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/errors.h"
#include "platform/path_text.h"
#include "platform/stream.h"
#include "platform/stream_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

namespace viva {

long long ReadAt(Descriptor fd, void* dst, size_t n, uint64_t at) {
  ssize_t got;
  do {
    got = ::pread(fd, dst, n, static_cast<off_t>(at));
  } while (got < 0 && errno == EINTR);
  return got;
}
long long WriteAt(Descriptor fd, const void* src, size_t n, uint64_t at) {
  ssize_t put;
  do {
    put = ::pwrite(fd, src, n, static_cast<off_t>(at));
  } while (put < 0 && errno == EINTR);
  return put;
}
void CloseDescriptor(Descriptor fd) { ::close(fd); }

// kAlways when the kernel's copy into the file open as `fd` pays: on a network file system, where
// the server can copy the bytes itself and they need not cross the network twice (NFS 4.2, SMB,
// Ceph). On a local disk the kernel copies through the cache as this process does, and was measured
// slower: the rewritten headers' new length shifts the bytes within the cache's pages, which it
// then copies in small pieces. kNever otherwise, and on other platforms. The file system's type is
// asked once per device: on a network file system the question is a round trip to the server,
// and the answer decides only how bytes are copied, never which.
KernelCopy KernelCopyForFileSystem(Descriptor fd) {
#ifdef __linux__
  struct stat st {};
  if (::fstat(fd, &st) != 0) return KernelCopy::kNever;
  static std::mutex mutex;
  static std::map<dev_t, KernelCopy> known;
  const std::lock_guard<std::mutex> lock(mutex);
  const auto found = known.find(st.st_dev);
  if (found != known.end()) return found->second;
  KernelCopy answer = KernelCopy::kNever;
  struct statfs fs {};
  if (::fstatfs(fd, &fs) == 0) {
    switch (static_cast<unsigned long>(fs.f_type)) {
      case NFS_SUPER_MAGIC:
      case CIFS_SUPER_MAGIC:
      case SMB2_SUPER_MAGIC:
      case CEPH_SUPER_MAGIC:
        answer = KernelCopy::kAlways;
        break;
      default:
        break;
    }
  }
  return known.emplace(st.st_dev, answer).first->second;
#else
  (void)fd;
  return KernelCopy::kNever;
#endif
}

uint64_t FileStream::CopyInKernel(FileStream& src, uint64_t n) {
#ifdef __linux__
  try {
    src.FlushWrites();
    FlushWrites();
  } catch (const WriteError&) {
    return 0;  // the caller's own copy meets the same error and reports it
  }
  ForgetReadBytes(position_, n);
  // Blocks set aside for the whole run at once cost the file system less than finding them page
  // by page as the copy goes. The file's size stays what is written; a refusal changes nothing.
  const uint64_t available = src.file_size_ > src.position_ ? src.file_size_ - src.position_ : 0;
  if (std::min(n, available) > 0) {
    ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(position_),
                static_cast<off_t>(std::min(n, available)));
  }
  uint64_t done = 0;
  while (done < n) {
    loff_t from = static_cast<loff_t>(src.position_);
    loff_t to = static_cast<loff_t>(position_);
    const size_t want = static_cast<size_t>(
        std::min<uint64_t>(n - done, write_out_ ? kWriteOutBlock : kKernelCopyBlock));
    const ssize_t copied = ::copy_file_range(src.fd_, &from, fd_, &to, want, 0);
    if (copied < 0 && errno == EINTR) continue;
    if (copied <= 0) break;
    StartWriteOut(position_, static_cast<uint64_t>(copied));
    done += static_cast<uint64_t>(copied);
    src.position_ += static_cast<uint64_t>(copied);
    position_ += static_cast<uint64_t>(copied);
    file_size_ = std::max(file_size_, position_);
  }
  return done;
#else
  (void)src;
  (void)n;
  return 0;
#endif
}

void FileStream::StartWriteOut(uint64_t at, uint64_t n) {
#ifdef __linux__
  if (write_out_) {
    ::sync_file_range(fd_, static_cast<off64_t>(at), static_cast<off64_t>(n),
                      SYNC_FILE_RANGE_WRITE);
  }
#else
  (void)at;
  (void)n;
#endif
}

std::unique_ptr<Stream> OpenForRead(const std::filesystem::path& path) {
  // Only a regular file is read. A pipe (FIFO), a device or a folder named as a photo or a track
  // would make the open or the reads wait forever, or go on forever, or give no file to read.
  const auto refuse = [&path](const char* why) {
    return OpenError("cannot open " + PathText(path) + ": " + why);
  };
  // Without O_NONBLOCK, opening a pipe that nobody writes would wait for a writer.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  // With it, a regular file that another program holds a write lease on (a file server's client
  // writing it) is refused instead of waited for: such a file is opened as before, waiting for the
  // lease to be broken. (Asked of the path first: a device may give the same answer.)
  if (fd < 0 && (errno == EWOULDBLOCK || errno == EAGAIN)) {
    struct stat before;
    if (::stat(path.c_str(), &before) == 0 && S_ISREG(before.st_mode)) {
      do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      } while (fd < 0 && errno == EINTR);
    } else {
      errno = EWOULDBLOCK;
    }
  }
  if (fd < 0) throw refuse(std::strerror(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    throw refuse(std::strerror(error));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    throw refuse(S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "it is not a regular file");
  }
  // Reads wait for the file as usual: the flag was for the open alone.
  if (::fcntl(fd, F_SETFL, 0) != 0) {
    const int error = errno;
    ::close(fd);
    throw refuse(std::strerror(error));
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  return std::make_unique<FileStream>(fd, path, size);
}

bool LooksReadable(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0;
}

std::unique_ptr<Stream> CreateForWrite(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw OpenError("cannot create " + PathText(path) + ": " + std::strerror(errno));
  return std::make_unique<FileStream>(fd, path, 0);  // emptied or new
}

std::unique_ptr<Stream> CreateNewForWrite(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == EEXIST) return nullptr;
  if (fd < 0) throw OpenError("cannot create " + PathText(path) + ": " + std::strerror(errno));
  return std::make_unique<FileStream>(fd, path, 0);  // emptied or new
}

CFile OpenCFileForRead(const std::filesystem::path& path) {
  return CFile(std::fopen(path.c_str(), "rb"));
}

bool SeekCFile(std::FILE* file, uint64_t position) {
  return ::fseeko(file, static_cast<off_t>(position), SEEK_SET) == 0;
}

}  // namespace viva

#endif  // !_WIN32
