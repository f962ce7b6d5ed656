// Byte streams on photos, track logs and temporary files.
//
// One interface with two implementations: FileStream, buffered, on a file of the platform's file
// system; MemoryStream, on bytes in memory, which tests build, cut short or make fail at byte N.
// Readers of untrusted files rely on two promises of every Stream:
//   - Read() returns fewer bytes than asked only at the end of the data; the part of the caller's
//     buffer that it did not fill is left as it was, so callers go by the count it returns and never
//     take a value from bytes that this read did not supply;
//   - Write() either takes every byte or throws WriteError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace viva {

class Stream {
 public:
  virtual ~Stream() = default;

  // Reads up to n bytes at the current position into dst and moves past them. Returns the number
  // read, which is below n only when the data ends first (0 at or past the end). Never throws for a
  // short read; throws ReadError only when the platform reports an I/O failure.
  virtual size_t Read(void* dst, size_t n) = 0;

  // Writes n bytes at the current position and moves past them. Throws WriteError unless every byte
  // was taken.
  virtual void Write(const void* src, size_t n) = 0;

  // Moves the position. A position past the end is allowed: reads there return 0 bytes.
  virtual void Seek(uint64_t position) = 0;
  virtual uint64_t Position() const = 0;
  virtual uint64_t Size() const = 0;

  // Pushes buffered writes to the file. Throws WriteError when the platform refuses them.
  virtual void Flush() {}

  // A hint for a file that will be flushed to the disk once it is complete: from now on, every
  // large run written to it is handed to the disk at once, while the rest is still being written,
  // so that the flush at the end finds little left to wait for. Changes no byte and promises no
  // durability (the flush still does that); streams that cannot do it ignore it.
  virtual void WriteOutAsWritten() {}

  // What the stream reads or writes, for messages (a file's path).
  virtual std::string Name() const = 0;

  // Convenience: Seek(Position() + n).
  void Skip(uint64_t n) { Seek(Position() + n); }
};

// Reads n bytes at src's position into dst. What the stream could not deliver is set to zero, so
// that no byte of an earlier read is taken for a value. True when all n bytes were read.
bool ReadZeroFilled(Stream& src, uint8_t* dst, size_t n);

// Copies n bytes from src's position to dst's position in large blocks. Throws ReadError naming
// src when src ends before n bytes, WriteError when dst does not take them; bytes copied before the
// failure stay written. Between two files on a network file system the kernel is asked to copy
// (the server may do it); elsewhere the bytes pass through this process.
void CopyBytes(Stream& src, Stream& dst, uint64_t n);

// When CopyBytes asks the kernel to copy between two files: kOnServer is the rule above; tests
// choose kAlways or kNever to take one way on any file system. Set before the files are opened.
enum class KernelCopy { kOnServer, kAlways, kNever };
void SetKernelCopyForTesting(KernelCopy rule);

// Opens a file for reading. Where the platform allows it, no other program may write it meanwhile.
// Only a regular file is opened, and the open never waits (for the writer of a named pipe, say).
// Throws OpenError naming the path when it cannot be opened.
std::unique_ptr<Stream> OpenForRead(const std::filesystem::path& path);

// Whether OpenForRead(path) would succeed as far as can be told without opening the file: a
// regular file that this process may read (POSIX: its type and its permissions are asked, two
// system calls against four for an open; Windows: it is opened, as another program's lock is what
// most often stands in the way there). For checking many files before a run; the run's own open
// may still fail, and says why.
bool LooksReadable(const std::filesystem::path& path);

// Creates the file, or empties an existing one, for writing (reading back is allowed too).
// Throws OpenError naming the path when it cannot be created.
std::unique_ptr<Stream> CreateForWrite(const std::filesystem::path& path);

// Creates a new file for writing (reading back is allowed too), only when nothing of that name
// exists yet: never opens, empties or replaces an existing file. Returns nullptr when the name is
// taken; throws OpenError naming the path for any other failure.
std::unique_ptr<Stream> CreateNewForWrite(const std::filesystem::path& path);

// Creates the file, or empties an existing one, for text written through a std::ostream, as the
// C++ library writes a file (anything it opens for writing: a device, a named pipe). Null when it
// cannot be created. The stream's state tells whether every write was taken.
std::unique_ptr<std::ostream> CreateTextFile(const std::filesystem::path& path);

// A file opened through the C library, for a reader that takes a FILE (RapidJSON's); buffered.
struct CFileCloser {
  void operator()(std::FILE* file) const;
};
using CFile = std::unique_ptr<std::FILE, CFileCloser>;
// Opens a file for reading through the C library; null when it cannot be opened.
CFile OpenCFileForRead(const std::filesystem::path& path);
// Moves a file opened through the C library to `position` bytes from its start, past 2 GiB too.
// False when the library refuses.
bool SeekCFile(std::FILE* file, uint64_t position);

// Closes the stream on a thread of its own, soon, in the order given; or at once, on this thread,
// when many are waiting already. For a file whose last name is gone: closing it then frees its
// blocks, which can wait for the file system (and, on one mounted with discard, for the disk to
// be told of them), a wait that the caller need not share. Every stream given is closed before
// the program ends normally. REQUIRES: nothing else refers to the stream.
void CloseInBackground(std::unique_ptr<Stream> stream);

// Bytes in memory. Tests use it to build a photo, cut it short, or make a write fail at byte N.
class MemoryStream : public Stream {
 public:
  explicit MemoryStream(std::vector<uint8_t> bytes = {}, std::string name = "(memory)");

  size_t Read(void* dst, size_t n) override;
  void Write(const void* src, size_t n) override;
  void Seek(uint64_t position) override { position_ = position; }
  uint64_t Position() const override { return position_; }
  uint64_t Size() const override { return bytes_.size(); }
  std::string Name() const override { return name_; }

  // From now on, a write that would make the data longer than limit writes the bytes that fit and
  // throws WriteError (a full disk).
  void FailWritesBeyond(uint64_t limit) { write_limit_ = limit; }

  // Every Read() call so far, and the bytes they returned in all.
  uint64_t read_calls() const { return read_calls_; }
  uint64_t bytes_read() const { return bytes_read_; }

  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  std::string name_;
  uint64_t position_ = 0;
  uint64_t write_limit_ = UINT64_MAX;
  uint64_t read_calls_ = 0;
  uint64_t bytes_read_ = 0;
};

// An output in memory that does not hold the long runs copied into it from another stream: of
// those it keeps where they came from, and reads them there again when it is read. It reads as a
// MemoryStream given the same writes and copies would, as long as the streams copied from stay
// open and unchanged. A rewrite of a photo of any size into it costs the photo's metadata, not the
// photo: what a dry run needs to check a rewrite without writing it.
class ReferencingStream : public Stream {
 public:
  explicit ReferencingStream(std::string name = "(memory)");

  size_t Read(void* dst, size_t n) override;
  void Write(const void* src, size_t n) override;
  void Seek(uint64_t position) override { position_ = position; }
  uint64_t Position() const override { return position_; }
  uint64_t Size() const override { return size_; }
  std::string Name() const override { return name_; }

  // Takes the n bytes at `from`'s position as this stream's next n bytes, by reference, and moves
  // both positions past them. False, with nothing changed, when `from` holds fewer bytes there or
  // the range already holds bytes taken so: the caller copies them instead (CopyBytes does).
  // REQUIRES: `from` outlives this stream. Reading this stream leaves `from`'s position as it was.
  bool TakeByReference(Stream& from, uint64_t n);

  // The bytes held in memory: the pages written to.
  uint64_t HeldBytes() const { return pages_.size() * kPage; }

 private:
  static constexpr uint64_t kPage = 4096;
  struct Reference {
    uint64_t at = 0;
    uint64_t length = 0;
    Stream* from = nullptr;
    uint64_t from_at = 0;
  };

  // Reads [at, at + n) of the references into dst, zeros where none is; false when a stream
  // referred to ends early (dst is then filled up to its end only).
  bool ReadReferenced(uint64_t at, uint8_t* dst, size_t n) const;
  // The page holding byte index * kPage, made when first written: what the stream read there
  // before, zeros elsewhere.
  uint8_t* Page(uint64_t index);

  std::map<uint64_t, std::unique_ptr<uint8_t[]>> pages_;  // page index -> kPage bytes; these win
  std::vector<Reference> references_;                       // disjoint, in the order of `at`
  uint64_t position_ = 0;
  uint64_t size_ = 0;
  std::string name_;
};

}  // namespace viva
