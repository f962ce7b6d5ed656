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
#include "platform/path_text.h"
#include "platform/stream_internal.h"

namespace viva {

namespace {

// The copies through this process go in blocks of this size, each one's end at a multiple of it
// in the file written. Large, aligned writes let the kernel keep the new file's cache in large
// pieces; 64 KiB blocks, 1 MiB blocks and blocks that begin wherever the copy begins were each
// measured slower (200 real photos copied behind rewritten headers).
constexpr size_t kCopyBlock = 256 * 1024;
// Copies shorter than kBufferSize go through a block of this size on the stack.
constexpr size_t kShortCopyBlock = 16 * 1024;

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

std::atomic<KernelCopy>& KernelCopyRuleSetting() {
  static std::atomic<KernelCopy> rule{KernelCopy::kOnServer};
  return rule;
}

}  // namespace

KernelCopy KernelCopyRule() { return KernelCopyRuleSetting().load(); }

FileStream::~FileStream() {
  try {
    FlushWrites();
  } catch (...) {
    // A writer that cares calls Flush() and sees the error; a destructor must not throw.
  }
  CloseDescriptor(fd_);
  BufferPool::Give(std::move(read_buffer_));
  BufferPool::Give(std::move(write_buffer_));
}

size_t FileStream::Read(void* dst, size_t n) {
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

void FileStream::Write(const void* src, size_t n) {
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

bool FileStream::FillReadBuffer() {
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

void FileStream::WriteThrough(const uint8_t* src, size_t n, uint64_t at) {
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

void FileStream::FlushWrites() {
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

void FileStream::ForgetReadBytes(uint64_t at, uint64_t n) {
  if (read_length_ == 0 || n == 0) return;
  const uint64_t read_end = read_start_ + read_length_;
  if (at < read_end && (n > UINT64_MAX - at || at + n > read_start_)) read_length_ = 0;
}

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

std::unique_ptr<std::ostream> CreateTextFile(const std::filesystem::path& path) {
  auto file = std::make_unique<std::ofstream>(SystemPath(path), std::ios::binary | std::ios::trunc);
  if (!*file) return nullptr;
  return file;
}

void CFileCloser::operator()(std::FILE* file) const { std::fclose(file); }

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
