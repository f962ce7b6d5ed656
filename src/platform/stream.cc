#include "platform/stream.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "platform/errors.h"
#include "platform/file_system.h"

#ifdef _WIN32
#include "platform/windows_api.h"
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include "platform/windows_files.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

namespace viva {

std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::filesystem::path PathFromText(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

namespace {

constexpr size_t kBufferSize = 64 * 1024;
// A stream's first fill of its read buffer asks for this much, each next one for twice as much,
// up to kBufferSize. Most streams of a run read a photo's first few kilobytes only (its headers,
// its shooting time, the rewrite read back): a whole buffer for them would be copied for nothing.
constexpr size_t kFirstFill = 8 * 1024;
// The copies through this process go in blocks of this size, each one's end at a multiple of it
// in the file written. Large, aligned writes let the kernel keep the new file's cache in large
// pieces; 64 KiB blocks, 1 MiB blocks and blocks that begin wherever the copy begins were each
// measured slower (200 real photos copied behind rewritten headers).
constexpr size_t kCopyBlock = 256 * 1024;
// Copies shorter than kBufferSize go through a block of this size on the stack.
constexpr size_t kShortCopyBlock = 16 * 1024;
// What one kernel copy call is asked for at most, so that a signal or an error ends it soon.
constexpr size_t kKernelCopyBlock = 8 * 1024 * 1024;
// With WriteOutAsWritten(), the size of the runs handed to the disk one by one: small enough that
// the disk starts early and works while the next run is copied, large enough to cost few calls.
constexpr size_t kWriteOutBlock = 1024 * 1024;

// Buffers kept for the next user instead of going back to the heap, shared by all threads under a
// lock. Not kept per thread: a thread's own objects are destroyed by the thread library when the
// thread ends, and under MinGW that was seen to crash, a thread's kept buffers being freed at its
// end with an invalid address. The pool itself is never destroyed, as a file may still be closed
// on another thread while the program ends.
template <typename Buffer, size_t kKept>
class SharedPool {
 public:
  // A kept buffer, or an empty one when none is kept.
  static Buffer Take() {
    State& state = Instance();
    const std::lock_guard<std::mutex> lock(state.mutex);
    if (state.spare.empty()) return Buffer();
    Buffer buffer = std::move(state.spare.back());
    state.spare.pop_back();
    return buffer;
  }

  static void Give(Buffer buffer) {
    State& state = Instance();
    const std::lock_guard<std::mutex> lock(state.mutex);
    if (state.spare.size() < kKept) state.spare.push_back(std::move(buffer));
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<Buffer> spare;
  };
  static State& Instance() {
    static State* const state = new State;
    return *state;
  }
};

// The buffers of the file streams: a run opens several streams per photo, and a fresh 64 KiB buffer
// each time costs the allocator a system call to grow the heap and one to shrink it again. Two
// streams with two buffers each are open at once during a rewrite, on each of up to four writers.
class BufferPool {
 public:
  static std::unique_ptr<uint8_t[]> Take() {
    std::unique_ptr<uint8_t[]> buffer = Pool::Take();
    return buffer ? std::move(buffer) : std::make_unique_for_overwrite<uint8_t[]>(kBufferSize);
  }
  static void Give(std::unique_ptr<uint8_t[]> buffer) {
    if (buffer) Pool::Give(std::move(buffer));
  }

 private:
  using Pool = SharedPool<std::unique_ptr<uint8_t[]>, 16>;
};

// Read-buffer fills start at a multiple of this, so that a reader that goes back a few bytes to
// the start of the file or of a page finds them still buffered, and the file is read in whole
// pages.
constexpr uint64_t kFillAlignment = 4096;

// Positioned reads and writes on a file descriptor, so that the buffer below owns the position.
#ifdef _WIN32
using Descriptor = int;
long long ReadAt(Descriptor fd, void* dst, size_t n, uint64_t at) {
  if (_lseeki64(fd, static_cast<long long>(at), SEEK_SET) < 0) return -1;
  return _read(fd, dst, static_cast<unsigned>(std::min<size_t>(n, 1u << 30)));
}
long long WriteAt(Descriptor fd, const void* src, size_t n, uint64_t at) {
  if (_lseeki64(fd, static_cast<long long>(at), SEEK_SET) < 0) return -1;
  return _write(fd, src, static_cast<unsigned>(std::min<size_t>(n, 1u << 30)));
}
void CloseDescriptor(Descriptor fd) { _close(fd); }
#else
using Descriptor = int;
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
#endif

std::atomic<KernelCopy>& KernelCopyRuleSetting() {
  static std::atomic<KernelCopy> rule{KernelCopy::kOnServer};
  return rule;
}
KernelCopy KernelCopyRule() { return KernelCopyRuleSetting().load(); }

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

// A file with one read buffer and one write buffer. Small reads are served from the read buffer;
// reads and writes of a buffer's size or more go straight to the file.
class FileStream : public Stream {
 public:
  // `file_size` is the file's size when it was opened (known to whoever opened it).
  FileStream(Descriptor fd, std::filesystem::path path, uint64_t file_size)
      : fd_(fd), path_(std::move(path)), file_size_(file_size) {}

  ~FileStream() override {
    try {
      FlushWrites();
    } catch (...) {
      // A writer that cares calls Flush() and sees the error; a destructor must not throw.
    }
    CloseDescriptor(fd_);
    BufferPool::Give(std::move(read_buffer_));
    BufferPool::Give(std::move(write_buffer_));
  }

  size_t Read(void* dst, size_t n) override {
    FlushWrites();
    auto* out = static_cast<uint8_t*>(dst);
    size_t done = 0;
    while (done < n) {
      if (position_ >= read_start_ && position_ < read_start_ + read_length_) {
        const size_t offset = static_cast<size_t>(position_ - read_start_);
        const size_t take = std::min(n - done, read_length_ - offset);
        std::memcpy(out + done, read_buffer_.get() + offset, take);
        done += take;
        position_ += take;
        continue;
      }
      if (n - done >= kBufferSize) {
        const long long got = ReadAt(fd_, out + done, n - done, position_);
        if (got < 0) throw ReadError("cannot read " + PathText(path_) + ": " + std::strerror(errno));
        if (got == 0) break;
        done += static_cast<size_t>(got);
        position_ += static_cast<uint64_t>(got);
        continue;
      }
      if (!FillReadBuffer()) break;
    }
    return done;
  }

  void Write(const void* src, size_t n) override {
    const auto* in = static_cast<const uint8_t*>(src);
    // A write inside the buffered bytes or right behind them, that stays within the buffer, goes
    // into the buffer: a writer that goes back to fill in an offset or a count it now knows costs
    // no write to the file. The buffer never holds a gap, so flushing it writes only bytes given.
    const uint64_t buffered_end = write_start_ + write_length_;
    if (write_length_ > 0 && position_ >= write_start_ && position_ <= buffered_end &&
        position_ + n <= write_start_ + kBufferSize) {
      const size_t offset = static_cast<size_t>(position_ - write_start_);
      std::memcpy(write_buffer_.get() + offset, in, n);
      write_length_ = std::max(write_length_, offset + n);
      position_ += n;
      return;
    }
    FlushWrites();
    if (n >= kBufferSize) {
      WriteThrough(in, n, position_);
      position_ += n;
      return;
    }
    if (n == 0) return;
    write_start_ = position_;
    if (!write_buffer_) write_buffer_ = BufferPool::Take();
    std::memcpy(write_buffer_.get(), in, n);
    write_length_ = n;
    position_ += n;
  }

  void Seek(uint64_t position) override { position_ = position; }
  uint64_t Position() const override { return position_; }
  uint64_t Size() const override {
    return std::max(file_size_, write_length_ > 0 ? write_start_ + write_length_ : 0);
  }
  void Flush() override { FlushWrites(); }
  void WriteOutAsWritten() override { write_out_ = true; }
  std::string Name() const override { return PathText(path_); }

  // Whether CopyInKernel is worth trying for copies into this file.
  bool KernelCopies() {
    if (kernel_copies_ == KernelCopy::kOnServer) kernel_copies_ = KernelCopyForFileSystem(fd_);
    return kernel_copies_ == KernelCopy::kAlways;
  }

  // Copies up to n bytes from src's position to this stream's position inside the kernel, without
  // passing them through this process, and moves both positions past them. Returns the number
  // copied: fewer than n when src ends first or when the kernel cannot copy between these two files
  // (the caller copies the rest itself, and sees the end or the error there). Never throws.
  uint64_t CopyInKernel(FileStream& src, uint64_t n) {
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

 private:
  // Fills the read buffer with the bytes from position_ on (and the few before it, back to a
  // multiple of kFillAlignment), as many as this fill asks for. When position_ lies a little
  // past the bytes buffered, within the buffer's size from their start, the bytes up to it and
  // on are added to them instead: a reader that reads on past a header and then goes back to it
  // (a rewrite's check does) finds both. False when the file has no byte at position_.
  bool FillReadBuffer() {
    if (!read_buffer_) read_buffer_ = BufferPool::Take();
    const bool adds = read_length_ > 0 && position_ >= read_start_ + read_length_ &&
                      position_ - read_start_ + kFillAlignment <= kBufferSize;
    if (!adds) {
      read_start_ = position_ - position_ % kFillAlignment;
      read_length_ = 0;
    }
    const size_t needed = static_cast<size_t>(position_ - read_start_) + 1;
    const size_t fill = std::min(kBufferSize, std::max(read_length_ + fill_size_, needed));
    fill_size_ = std::min(kBufferSize, fill_size_ * 2);
    while (read_length_ < fill) {
      const long long got = ReadAt(fd_, read_buffer_.get() + read_length_,
                                   fill - read_length_, read_start_ + read_length_);
      if (got < 0) {
        read_length_ = 0;
        throw ReadError("cannot read " + PathText(path_) + ": " + std::strerror(errno));
      }
      if (got == 0) break;
      read_length_ += static_cast<size_t>(got);
      // The file's known end reached: asking on would only be told that it ends there. (A file
      // that grows meanwhile is read on by the next fill.)
      if (read_start_ + read_length_ >= file_size_) break;
    }
    return read_start_ + read_length_ > position_;
  }

  // Every write reaches the file through here or CopyInKernel, both of which first drop buffered
  // bytes that it changes. (A write that waits in the write buffer reaches the file before any
  // read: Read flushes first.)
  void WriteThrough(const uint8_t* src, size_t n, uint64_t at) {
    ForgetReadBytes(at, n);
    size_t done = 0;
    while (done < n) {
      const long long put = WriteAt(fd_, src + done, n - done, at + done);
      if (put <= 0) {
        throw WriteError("cannot write " + PathText(path_) + ": " +
                         (put < 0 ? std::strerror(errno) : "no space left"));
      }
      done += static_cast<size_t>(put);
    }
    file_size_ = std::max(file_size_, at + n);
    if (n >= kBufferSize) StartWriteOut(at, n);
  }

  // Asks the kernel to start writing the given bytes to the disk, without waiting for it. Only a
  // hint: whatever it does or fails to do, the bytes stay written and the flush at the end decides.
  void StartWriteOut(uint64_t at, uint64_t n) {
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

  void FlushWrites() {
    if (write_length_ == 0) return;
    const size_t length = write_length_;
    write_length_ = 0;  // a failed flush is reported once, not again from the destructor
    WriteThrough(write_buffer_.get(), length, write_start_);
    // The bytes written are now the file's: they become the read buffer, so that a writer that
    // reads back what it wrote (a rewrite's check of its headers) finds them without a read.
    std::swap(read_buffer_, write_buffer_);
    read_start_ = write_start_;
    read_length_ = length;
  }

  // Drops the read buffer when the bytes it holds overlap [at, at + n), which are about to change.
  void ForgetReadBytes(uint64_t at, uint64_t n) {
    if (read_length_ == 0 || n == 0) return;
    const uint64_t read_end = read_start_ + read_length_;
    if (at < read_end && (n > UINT64_MAX - at || at + n > read_start_)) read_length_ = 0;
  }

  Descriptor fd_;
  std::filesystem::path path_;
  uint64_t file_size_;
  uint64_t position_ = 0;
  std::unique_ptr<uint8_t[]> read_buffer_;  // kBufferSize bytes once taken from the pool
  uint64_t read_start_ = 0;
  size_t read_length_ = 0;
  std::unique_ptr<uint8_t[]> write_buffer_;  // likewise
  uint64_t write_start_ = 0;
  size_t write_length_ = 0;
  bool write_out_ = false;
  KernelCopy kernel_copies_ = KernelCopyRule();  // kOnServer: not asked yet
  size_t fill_size_ = kFirstFill;  // what the next fill of the read buffer asks for
};

}  // namespace

void SetKernelCopyForTesting(KernelCopy rule) { KernelCopyRuleSetting() = rule; }

bool ReadZeroFilled(Stream& src, uint8_t* dst, size_t n) {
  const size_t got = src.Read(dst, n);
  if (got < n) std::memset(dst + got, 0, n - got);
  return got == n;
}

namespace {

// Copies n bytes through `block`, of `size` bytes, each piece up to the next multiple of
// kCopyBlock in dst: after the first piece, the pieces of a long copy are aligned.
void CopyThrough(Stream& src, Stream& dst, uint64_t n, uint8_t* block, size_t size) {
  while (n > 0) {
    const size_t want = static_cast<size_t>(
        std::min<uint64_t>({n, size, kCopyBlock - dst.Position() % kCopyBlock}));
    const size_t got = src.Read(block, want);
    dst.Write(block, got);
    if (got < want) {
      throw ReadError(src.Name() + " ends at byte " + std::to_string(src.Position()) +
                      ", before the data it should hold");
    }
    n -= got;
  }
}

}  // namespace

void CopyBytes(Stream& src, Stream& dst, uint64_t n) {
  // Between two files on a network file system the kernel is asked to copy large runs (the server
  // may do it); whatever it leaves is copied below, which also reports an early end or an error.
  if (n >= kBufferSize) {
    if (auto* referencing = dynamic_cast<ReferencingStream*>(&dst)) {
      if (referencing->TakeByReference(src, n)) return;
    }
    auto* from = dynamic_cast<FileStream*>(&src);
    auto* to = dynamic_cast<FileStream*>(&dst);
    if (from != nullptr && to != nullptr && to->KernelCopies()) n -= to->CopyInKernel(*from, n);
    if (n == 0) return;
  }
  // A short copy (most of a rewrite's are) goes through a small block on the stack; a long one
  // through a block kept for the next long copy, which is never cleared: each piece is read into it
  // before it is written. (A copy that fails frees its block instead.)
  if (n < kBufferSize) {
    uint8_t block[kShortCopyBlock];
    CopyThrough(src, dst, n, block, sizeof block);
    return;
  }
  using BlockPool = SharedPool<std::unique_ptr<uint8_t[]>, 4>;
  std::unique_ptr<uint8_t[]> block = BlockPool::Take();
  if (!block) block = std::make_unique_for_overwrite<uint8_t[]>(kCopyBlock);
  CopyThrough(src, dst, n, block.get(), kCopyBlock);
  BlockPool::Give(std::move(block));
}

namespace {

// The thread of CloseInBackground: started when first needed, stopped (after closing everything it
// was given) when the program ends.
class BackgroundCloser {
 public:
  static BackgroundCloser& Instance() {
    static BackgroundCloser closer;
    return closer;
  }

  // False when kMostWaiting streams wait already; the stream is then left with the caller.
  bool Take(std::unique_ptr<Stream>& stream) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (waiting_.size() >= kMostWaiting) return false;
      if (!thread_.joinable()) thread_ = std::thread([this] { Work(); });
      waiting_.push_back(std::move(stream));
    }
    wake_.notify_one();
    return true;
  }

  ~BackgroundCloser() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  // Each waiting stream holds a file open and its buffers: a few keep the callers from waiting.
  static constexpr size_t kMostWaiting = 4;

  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      if (waiting_.empty()) return;  // stopping, and nothing left to close
      std::unique_ptr<Stream> stream = std::move(waiting_.front());
      waiting_.pop_front();
      lock.unlock();
      stream.reset();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::unique_ptr<Stream>> waiting_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

void CloseInBackground(std::unique_ptr<Stream> stream) {
  if (stream && !BackgroundCloser::Instance().Take(stream)) stream.reset();
}

std::unique_ptr<Stream> OpenForRead(const std::filesystem::path& path) {
  // Only a regular file is read. A pipe (FIFO), a device or a folder named as a photo or a track
  // would make the open or the reads wait forever, or go on forever, or give no file to read.
  const auto refuse = [&path](const char* why) {
    return OpenError("cannot open " + PathText(path) + ": " + why);
  };
#ifdef _WIN32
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
#else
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
#endif
  return std::make_unique<FileStream>(fd, path, size);
}

bool LooksReadable(const std::filesystem::path& path) {
#ifdef _WIN32
  try {
    OpenForRead(path);
    return true;
  } catch (const OpenError&) {
    return false;
  }
#else
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0;
#endif
}

std::unique_ptr<Stream> CreateForWrite(const std::filesystem::path& path) {
#ifdef _WIN32
  int fd = -1;
  // Other programs may read the file while it is written (a reader is harmless, and a virus
  // scanner's or indexer's look must not make our own later opens fail); nobody else may write.
  if (_wsopen_s(&fd, SystemPath(path).c_str(), _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY,
                _SH_DENYWR, _S_IREAD | _S_IWRITE) != 0)
    fd = -1;
#else
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
#endif
  if (fd < 0) throw OpenError("cannot create " + PathText(path) + ": " + std::strerror(errno));
  return std::make_unique<FileStream>(fd, path, 0);  // emptied or new
}

std::unique_ptr<Stream> CreateNewForWrite(const std::filesystem::path& path) {
#ifdef _WIN32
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
#else
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == EEXIST) return nullptr;
#endif
  if (fd < 0) throw OpenError("cannot create " + PathText(path) + ": " + std::strerror(errno));
  return std::make_unique<FileStream>(fd, path, 0);  // emptied or new
}

std::unique_ptr<std::ostream> CreateTextFile(const std::filesystem::path& path) {
  auto file = std::make_unique<std::ofstream>(SystemPath(path), std::ios::binary | std::ios::trunc);
  if (!*file) return nullptr;
  return file;
}

void CFileCloser::operator()(std::FILE* file) const { std::fclose(file); }

CFile OpenCFileForRead(const std::filesystem::path& path) {
#ifdef _WIN32
  return CFile(::_wfopen(SystemPath(path).c_str(), L"rb"));
#else
  return CFile(std::fopen(path.c_str(), "rb"));
#endif
}

MemoryStream::MemoryStream(std::vector<uint8_t> bytes, std::string name)
    : bytes_(std::move(bytes)), name_(std::move(name)) {}

size_t MemoryStream::Read(void* dst, size_t n) {
  ++read_calls_;
  if (position_ >= bytes_.size()) return 0;
  const size_t take = static_cast<size_t>(std::min<uint64_t>(n, bytes_.size() - position_));
  if (take == 0) return 0;  // an empty read may come with no buffer at all
  std::memcpy(dst, bytes_.data() + position_, take);
  position_ += take;
  bytes_read_ += take;
  return take;
}

void MemoryStream::Write(const void* src, size_t n) {
  const auto* in = static_cast<const uint8_t*>(src);
  size_t fits = n;
  if (position_ >= write_limit_) {
    fits = 0;
  } else if (position_ + n > write_limit_) {
    fits = static_cast<size_t>(write_limit_ - position_);
  }
  if (position_ + fits > bytes_.size()) bytes_.resize(static_cast<size_t>(position_ + fits));
  if (fits > 0) std::memcpy(bytes_.data() + position_, in, fits);
  position_ += fits;
  if (fits < n) throw WriteError("cannot write " + name_ + ": no space left at byte " +
                                 std::to_string(position_));
}

ReferencingStream::ReferencingStream(std::string name) : name_(std::move(name)) {}

bool ReferencingStream::ReadReferenced(uint64_t at, uint8_t* dst, size_t n) const {
  std::memset(dst, 0, n);
  const uint64_t end = at + n;
  auto reference = std::upper_bound(references_.begin(), references_.end(), at,
                                    [](uint64_t t, const Reference& r) { return t < r.at; });
  if (reference != references_.begin()) --reference;
  for (; reference != references_.end() && reference->at < end; ++reference) {
    const uint64_t from = std::max(at, reference->at);
    const uint64_t to = std::min(end, reference->at + reference->length);
    if (from >= to) continue;
    Stream& source = *reference->from;
    const uint64_t kept = source.Position();
    source.Seek(reference->from_at + (from - reference->at));
    const size_t want = static_cast<size_t>(to - from);
    size_t got = 0;
    try {
      got = source.Read(dst + (from - at), want);
    } catch (...) {
      source.Seek(kept);
      throw;
    }
    source.Seek(kept);
    if (got < want) return false;
  }
  return true;
}

uint8_t* ReferencingStream::Page(uint64_t index) {
  std::unique_ptr<uint8_t[]>& page = pages_[index];
  if (!page) {
    auto made = std::make_unique<uint8_t[]>(kPage);
    ReadReferenced(index * kPage, made.get(), kPage);
    page = std::move(made);
  }
  return page.get();
}

size_t ReferencingStream::Read(void* dst, size_t n) {
  auto* out = static_cast<uint8_t*>(dst);
  size_t done = 0;
  while (done < n && position_ < size_) {
    const uint64_t index = position_ / kPage;
    const uint64_t offset = position_ % kPage;
    const auto page = pages_.lower_bound(index);
    size_t take;
    if (page != pages_.end() && page->first == index) {
      take = static_cast<size_t>(std::min<uint64_t>({n - done, kPage - offset, size_ - position_}));
      std::memcpy(out + done, page->second.get() + offset, take);
    } else {
      // Up to the next page written to, in one piece.
      const uint64_t until = page != pages_.end() ? page->first * kPage : UINT64_MAX;
      take = static_cast<size_t>(std::min<uint64_t>({n - done, until - position_, size_ - position_}));
      if (!ReadReferenced(position_, out + done, take)) {
        // A stream referred to ended early: the read ends before this piece, as a file cut short
        // there would.
        break;
      }
    }
    done += take;
    position_ += take;
  }
  return done;
}

void ReferencingStream::Write(const void* src, size_t n) {
  const auto* in = static_cast<const uint8_t*>(src);
  size_t done = 0;
  while (done < n) {
    const uint64_t offset = position_ % kPage;
    const size_t take = static_cast<size_t>(std::min<uint64_t>(n - done, kPage - offset));
    std::memcpy(Page(position_ / kPage) + offset, in + done, take);
    done += take;
    position_ += take;
    size_ = std::max(size_, position_);
  }
}

bool ReferencingStream::TakeByReference(Stream& from, uint64_t n) {
  const uint64_t from_at = from.Position();
  if (n == 0 || from.Size() < from_at || from.Size() - from_at < n) return false;
  if (!references_.empty() && references_.back().at + references_.back().length > position_) {
    return false;
  }
  references_.push_back(Reference{position_, n, &from, from_at});
  // Pages written before keep winning where they lie: the bytes taken are copied into them.
  const uint64_t end = position_ + n;
  for (auto page = pages_.lower_bound(position_ / kPage);
       page != pages_.end() && page->first * kPage < end; ++page) {
    const uint64_t start = std::max(position_, page->first * kPage);
    const uint64_t stop = std::min(end, (page->first + 1) * kPage);
    ReadReferenced(start, page->second.get() + (start - page->first * kPage),
                   static_cast<size_t>(stop - start));
  }
  position_ = end;
  size_ = std::max(size_, end);
  from.Seek(from_at + n);
  return true;
}

}  // namespace viva
