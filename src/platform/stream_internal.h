// Within the platform layer: the buffered file stream that stream.h's OpenForRead and
// CreateForWrite return. Its buffering is portable (stream.cc); the file handle's positioned reads
// and writes, the kernel's copies and the opens are the platform's (stream_posix.cc,
// stream_windows.cc). Included by those three files only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "platform/path_text.h"
#include "platform/stream.h"

namespace viva {

constexpr size_t kBufferSize = 64 * 1024;
// A stream's first fill of its read buffer asks for this much, each next one for twice as much,
// up to kBufferSize. Most streams of a run read a photo's first few kilobytes only (its headers,
// its shooting time, the rewrite read back): a whole buffer for them would be copied for nothing.
constexpr size_t kFirstFill = 8 * 1024;
// What one kernel copy call is asked for at most, so that a signal or an error ends it soon.
constexpr size_t kKernelCopyBlock = 8 * 1024 * 1024;
// With WriteOutAsWritten(), the size of the runs handed to the disk one by one: small enough that
// the disk starts early and works while the next run is copied, large enough to cost few calls.
constexpr size_t kWriteOutBlock = 1024 * 1024;

// A file of the platform: a C runtime file descriptor, on Windows too.
using Descriptor = int;

// Positioned reads and writes on a file descriptor, so that the stream's buffer owns the position.
// Each returns the bytes read or written (0 at the end of the file), or -1 with the reason in errno.
long long ReadAt(Descriptor fd, void* dst, size_t n, uint64_t at);
long long WriteAt(Descriptor fd, const void* src, size_t n, uint64_t at);
void CloseDescriptor(Descriptor fd);

// kAlways when the kernel's copy into the file open as `fd` pays (a network file system, where the
// server can copy the bytes itself), kNever otherwise and on platforms without such a copy.
KernelCopy KernelCopyForFileSystem(Descriptor fd);
// The rule that SetKernelCopyForTesting() set (kOnServer unless a test chose).
KernelCopy KernelCopyRule();

// A file with one read buffer and one write buffer. Small reads are served from the read buffer;
// reads and writes of a buffer's size or more go straight to the file.
class FileStream : public Stream {
 public:
  // `file_size` is the file's size when it was opened (known to whoever opened it). Takes `fd`:
  // the destructor closes it.
  FileStream(Descriptor fd, std::filesystem::path path, uint64_t file_size)
      : fd_(fd), path_(std::move(path)), file_size_(file_size) {}
  ~FileStream() override;

  size_t Read(void* dst, size_t n) override;
  void Write(const void* src, size_t n) override;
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
  // (the caller copies the rest itself, and sees the end or the error there; on a platform without
  // such a copy, 0). Never throws. (The platform's.)
  uint64_t CopyInKernel(FileStream& src, uint64_t n);

 private:
  // Fills the read buffer with the bytes from position_ on (and the few before it, back to a
  // multiple of kFillAlignment), as many as this fill asks for. When position_ lies a little
  // past the bytes buffered, within the buffer's size from their start, the bytes up to it and
  // on are added to them instead: a reader that reads on past a header and then goes back to it
  // (a rewrite's check does) finds both. False when the file has no byte at position_.
  bool FillReadBuffer();

  // Every write reaches the file through here or CopyInKernel, both of which first drop buffered
  // bytes that it changes. (A write that waits in the write buffer reaches the file before any
  // read: Read flushes first.)
  void WriteThrough(const uint8_t* src, size_t n, uint64_t at);

  // Asks the kernel to start writing the given bytes to the disk, without waiting for it. Only a
  // hint: whatever it does or fails to do, the bytes stay written and the flush at the end decides.
  // (The platform's; nothing where there is no such hint.)
  void StartWriteOut(uint64_t at, uint64_t n);

  void FlushWrites();

  // Drops the read buffer when the bytes it holds overlap [at, at + n), which are about to change.
  void ForgetReadBytes(uint64_t at, uint64_t n);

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

}  // namespace viva
