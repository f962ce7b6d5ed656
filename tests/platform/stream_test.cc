#include "platform/path_text.h"
#include "platform/stream.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "support/environment.h"

#ifdef __linux__
#include <atomic>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>
#endif

namespace viva {
namespace {

using testing::ScratchDir;

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return bytes;
}

TEST(FileStream, ShortReadAtTheEndLeavesTheRestOfTheBufferAlone) {
  ScratchDir dir;
  testing::WriteFileBytes(dir / "f", {1, 2, 3});
  auto in = OpenForRead(dir / "f");
  uint8_t buffer[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  in->Seek(1);
  EXPECT_EQ(in->Read(buffer, 4), 2u);
  EXPECT_EQ(buffer[0], 2);
  EXPECT_EQ(buffer[1], 3);
  EXPECT_EQ(buffer[2], 0xAA);
  in->Seek(10);
  EXPECT_EQ(in->Read(buffer, 4), 0u);
}

TEST(FileStream, SmallAndLargeReadsAndSeeksAgree) {
  ScratchDir dir;
  const auto data = Pattern(300000);
  testing::WriteFileBytes(dir / "f", data);
  auto in = OpenForRead(dir / "f");
  EXPECT_EQ(in->Size(), data.size());
  const uint64_t positions[] = {0, 5, 65535, 65536, 70000, 299990, 12};
  for (uint64_t at : positions) {
    SCOPED_TRACE(at);
    in->Seek(at);
    uint8_t two[2];
    const size_t got = in->Read(two, 2);
    ASSERT_EQ(got, std::min<uint64_t>(2, data.size() - at));
    EXPECT_EQ(two[0], data[at]);
  }
  in->Seek(1000);
  std::vector<uint8_t> big(200000);
  ASSERT_EQ(in->Read(big.data(), big.size()), big.size());
  EXPECT_TRUE(std::equal(big.begin(), big.end(), data.begin() + 1000));
}

// Reads of one size after the other from the start: whatever the size, against fills that start
// small and grow, every byte comes once and in order, and the end gives a short read.
TEST(FileStream, SequentialReadsOfAnySizeGiveEveryByteInOrder) {
  ScratchDir dir;
  const auto data = Pattern(300001);
  testing::WriteFileBytes(dir / "f", data);
  for (size_t size : {size_t{1}, size_t{1000}, size_t{4097}, size_t{9000}, size_t{40000},
                      size_t{65536}, size_t{100000}}) {
    SCOPED_TRACE(size);
    auto in = OpenForRead(dir / "f");
    std::vector<uint8_t> all;
    std::vector<uint8_t> piece(size);
    size_t got;
    while ((got = in->Read(piece.data(), size)) == size) {
      all.insert(all.end(), piece.begin(), piece.end());
    }
    all.insert(all.end(), piece.begin(), piece.begin() + static_cast<long>(got));
    EXPECT_EQ(got, data.size() % size);
    EXPECT_TRUE(all == data);
    EXPECT_EQ(in->Read(piece.data(), 1), 0u);
  }
}

// Reads that go back and forth around page boundaries and the file's end: every byte is the file's
// own, a read past the end yields nothing, and a stream that takes over the buffers of an earlier
// one on a longer file never hands out that file's bytes.
TEST(FileStream, ReadsAroundPagesAndTheEndGiveOnlyTheFilesBytes) {
  ScratchDir dir;
  const auto longer = Pattern(200000);
  testing::WriteFileBytes(dir / "longer", longer);
  {
    auto in = OpenForRead(dir / "longer");  // fills buffers with the longer file's bytes
    std::vector<uint8_t> all(longer.size());
    ASSERT_EQ(in->Read(all.data(), 100), 100u);
  }
  std::vector<uint8_t> data(4098);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(255 - i % 251);
  testing::WriteFileBytes(dir / "f", data);
  auto in = OpenForRead(dir / "f");
  struct Case {
    const char* name;
    uint64_t at;
    size_t want;
    size_t expected;  // bytes read
  } cases[] = {
      {"inside the first page, after the start", 2, 10, 10},
      {"back to the start", 0, 4, 4},
      {"across the page boundary", 4090, 16, 8},
      {"last two bytes, in the second page", 4096, 8, 2},
      {"back into the first page", 4000, 4, 4},
      {"past the end, inside the last page", 4100, 4, 0},
      {"past the end, a page further", 8192, 4, 0},
      {"the end exactly", 4098, 1, 0},
      {"a byte before the end", 4097, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> got(c.want, 0xAA);
    in->Seek(c.at);
    ASSERT_EQ(in->Read(got.data(), c.want), c.expected);
    for (size_t i = 0; i < c.expected; ++i) EXPECT_EQ(got[i], data[c.at + i]) << "byte " << i;
    for (size_t i = c.expected; i < c.want; ++i) EXPECT_EQ(got[i], 0xAA) << "byte " << i;
    EXPECT_EQ(in->Position(), c.at + c.expected);
  }
}

TEST(FileStream, WritesSeeksBackAndReadsBack) {
  ScratchDir dir;
  {
    auto out = CreateForWrite(dir / "o");
    const auto data = Pattern(100000);
    out->Write(data.data(), 10);
    out->Write(data.data() + 10, data.size() - 10);
    out->Seek(2);
    const uint8_t patch[2] = {0xFE, 0xED};
    out->Write(patch, 2);
    EXPECT_EQ(out->Size(), data.size());
    out->Seek(0);
    uint8_t head[4];
    ASSERT_EQ(out->Read(head, 4), 4u);
    EXPECT_EQ(head[2], 0xFE);
    EXPECT_EQ(head[3], 0xED);
    out->Flush();
  }
  const auto written = testing::ReadFileBytes(dir / "o");
  auto expected = Pattern(100000);
  expected[2] = 0xFE;
  expected[3] = 0xED;
  EXPECT_EQ(written, expected);
}

// A file written, read back and copied into in any order reads as a MemoryStream given the same:
// small writes that wait in the buffer, large ones that do not, writes into bytes already read or
// just written, kernel copies from another file over them, reads between them; and the file read
// afterwards by a stream of its own. Nothing buffered is ever handed out once changed.
class FileStreamCopies : public ::testing::TestWithParam<KernelCopy> {
 protected:
  void SetUp() override { SetKernelCopyForTesting(GetParam()); }
  void TearDown() override { SetKernelCopyForTesting(KernelCopy::kOnServer); }
};

TEST_P(FileStreamCopies, ReadsAsAMemoryStreamGivenTheSameWritesReadsAndCopies) {
  ScratchDir dir;
  const auto photo = Pattern(400000);
  testing::WriteFileBytes(dir / "photo", photo);
  auto source = OpenForRead(dir / "photo");
  MemoryStream memory_source(photo, "photo");

  std::mt19937 random(20261217);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    const std::filesystem::path name = dir / ("out" + std::to_string(round));
    auto output = CreateForWrite(name);
    MemoryStream expected;
    uint64_t at = 0;
    for (int step = 0; step < 40; ++step) {
      // Half the steps near the last one's place, so that they meet what it buffered.
      at = random() % 2 ? random() % 300000 : (at > 5000 ? at - 5000 : 0) + random() % 10000;
      output->Seek(at);
      expected.Seek(at);
      switch (random() % 4) {
        case 0: {  // a write, mostly small
          const size_t n = random() % 4 ? 1 + random() % 9000 : 65536 + random() % 70000;
          std::vector<uint8_t> bytes(n);
          for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
          output->Write(bytes.data(), n);
          expected.Write(bytes.data(), n);
          break;
        }
        case 1: {  // a copy from the photo, long enough for the kernel to copy it
          const uint64_t from = random() % 200000;
          const uint64_t n = 65536 + random() % 130000;
          source->Seek(from);
          memory_source.Seek(from);
          CopyBytes(*source, *output, n);
          CopyBytes(memory_source, expected, n);
          break;
        }
        case 2:
          output->Flush();
          break;
        default: {  // a read, from inside or past the end
          const size_t n = 1 + random() % (random() % 2 ? 200 : 20000);
          std::vector<uint8_t> got(n, 0xEE);
          std::vector<uint8_t> want(n, 0xEE);
          ASSERT_EQ(output->Read(got.data(), n), expected.Read(want.data(), n)) << "at " << at;
          ASSERT_EQ(got, want) << "at " << at;
        }
      }
      ASSERT_EQ(output->Position(), expected.Position());
      ASSERT_EQ(output->Size(), expected.Size());
    }
    // Closed first: on Windows the streams deny writing to others, and a reader that denies it too
    // cannot open a file that a writer holds.
    output.reset();
    auto outside = OpenForRead(name);
    std::vector<uint8_t> whole(expected.Size() + 10, 0xEE);
    ASSERT_EQ(outside->Read(whole.data(), whole.size()), expected.Size());
    whole.resize(expected.Size());
    ASSERT_EQ(whole, expected.bytes());
  }
}

// The kernel's copy (a network file system's) and the copy through this process.
INSTANTIATE_TEST_SUITE_P(KernelAndProcess, FileStreamCopies,
                         ::testing::Values(KernelCopy::kAlways, KernelCopy::kNever),
                         [](const ::testing::TestParamInfo<KernelCopy>& info) {
                           return info.param == KernelCopy::kAlways ? "Kernel" : "Process";
                         });

TEST(FileStream, OpenErrorsNameThePath) {
  ScratchDir dir;
  try {
    OpenForRead(dir / "missing.jpg");
    FAIL() << "no error";
  } catch (const OpenError& e) {
    EXPECT_NE(std::string(e.what()).find("missing.jpg"), std::string::npos);
  }
  EXPECT_THROW(OpenForRead(dir.path()), OpenError);  // a folder is not a file
}

TEST(FileStream, OnlyARegularFileIsOpenedForReading) {
  ScratchDir dir;
  struct Case {
    const char* name;
    std::filesystem::path path;
    const char* said;
  };
  std::vector<Case> cases = {{"a folder", dir.path(), ""}};
#ifdef _WIN32
  cases.push_back({"a device", "NUL", "not a regular file"});
#else
  const testing::UnwrittenPipes pipes({dir / "pipe.jpg"}, std::chrono::seconds(10));
  cases.push_back({"a pipe nobody writes", dir / "pipe.jpg", "not a regular file"});
  cases.push_back({"a device", "/dev/null", "not a regular file"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      OpenForRead(c.path);
      ADD_FAILURE() << "opened";
    } catch (const OpenError& e) {
      EXPECT_NE(std::string(e.what()).find(PathText(c.path)), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << e.what();
    }
  }
#ifndef _WIN32
  EXPECT_FALSE(pipes.WaitedFor()) << "the open waited for a writer";
#endif
}

#ifdef __linux__
std::atomic<bool> lease_broken{false};
extern "C" void NoteLeaseBreak(int) { lease_broken = true; }
#endif

// A file server (Samba, the kernel's NFS server) holds a write lease on a file its client writes;
// an open for reading then waits until the lease is given back, and an open that must not wait is
// refused. The photo is opened as it always was: waiting.
TEST(FileStream, AFileUnderAWriteLeaseIsOpenedOnceTheLeaseIsGivenBack) {
#ifndef __linux__
  GTEST_SKIP() << "needs Linux's file leases";
#else
  ScratchDir dir;
  testing::WriteFileBytes(dir / "leased.jpg", Pattern(100));
  const int holder = ::open((dir / "leased.jpg").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  lease_broken = false;
  struct sigaction noting {}, before {};
  noting.sa_handler = NoteLeaseBreak;
  ASSERT_EQ(::sigaction(SIGIO, &noting, &before), 0);
  if (::fcntl(holder, F_SETLEASE, F_WRLCK) != 0) {
    ::sigaction(SIGIO, &before, nullptr);
    ::close(holder);
    GTEST_SKIP() << "no write lease on this file system";
  }
  std::string outcome;
  std::thread reader([&] {
    try {
      const std::unique_ptr<Stream> in = OpenForRead(dir / "leased.jpg");
      std::vector<uint8_t> bytes(100);
      outcome = in->Read(bytes.data(), bytes.size()) == 100 && bytes == Pattern(100) ? "read"
                                                                                    : "misread";
    } catch (const std::exception& e) {
      outcome = e.what();
    }
  });
  // The lease is given back only once the reader's open has asked for it.
  for (int waited = 0; !lease_broken && waited < 1000; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(lease_broken) << "no open asked for the lease";
  ::fcntl(holder, F_SETLEASE, F_UNLCK);
  reader.join();
  ::close(holder);
  ::sigaction(SIGIO, &before, nullptr);
  EXPECT_EQ(outcome, "read");
#endif
}

TEST(FileStream, LooksReadableAgreesWithOpenForRead) {
  ScratchDir dir;
  testing::WriteFileBytes(dir / "photo.jpg", Pattern(100));
  std::vector<std::pair<const char*, std::filesystem::path>> cases = {
      {"a file", dir / "photo.jpg"}, {"nothing", dir / "missing.jpg"}, {"a folder", dir.path()}};
#ifdef _WIN32
  cases.push_back({"a device", "NUL"});
#else
  const testing::UnwrittenPipes pipes({dir / "pipe.jpg"}, std::chrono::seconds(10));
  cases.push_back({"a pipe", dir / "pipe.jpg"});
  cases.push_back({"a device", "/dev/null"});
  testing::WriteFileBytes(dir / "locked.jpg", Pattern(100));
  testing::SetFileMode(dir / "locked.jpg", 0);
  cases.push_back({"a file nobody may read (except the superuser)", dir / "locked.jpg"});
#endif
  for (const auto& [name, path] : cases) {
    SCOPED_TRACE(name);
    bool opened = true;
    try {
      OpenForRead(path);
    } catch (const OpenError&) {
      opened = false;
    }
    EXPECT_EQ(LooksReadable(path), opened);
  }
  EXPECT_TRUE(LooksReadable(dir / "photo.jpg"));
  EXPECT_FALSE(LooksReadable(dir / "missing.jpg"));
}

TEST(CopyBytes, CopiesAcrossBlocksAndReportsAShortSource) {
  const auto data = Pattern(3 * 1024 * 1024 + 17);
  MemoryStream src(data, "photo.jpg");
  MemoryStream dst;
  CopyBytes(src, dst, data.size());
  EXPECT_EQ(dst.bytes(), data);

  src.Seek(data.size() - 5);
  try {
    CopyBytes(src, dst, 10);
    FAIL() << "no error";
  } catch (const ReadError& e) {
    EXPECT_NE(std::string(e.what()).find("photo.jpg"), std::string::npos);
  }
}

// A reader that wants nothing (an empty segment's payload) may pass no buffer: every stream gives
// nothing and touches nothing, wherever it stands. (The sanitizer build checks the "touches".)
TEST(Streams, AnEmptyReadNeedsNoBuffer) {
  ScratchDir dir;
  const std::vector<uint8_t> bytes = Pattern(100);
  const std::filesystem::path path = dir / "bytes";
  testing::WriteFileBytes(path, bytes);
  MemoryStream memory(bytes);
  ReferencingStream referencing;
  referencing.Write(bytes.data(), bytes.size());
  const std::unique_ptr<Stream> file = OpenForRead(path);
  for (Stream* stream : {static_cast<Stream*>(&memory), static_cast<Stream*>(&referencing), file.get()}) {
    for (const uint64_t at : {uint64_t{0}, uint64_t{50}, uint64_t{100}, uint64_t{200}}) {
      SCOPED_TRACE(stream->Name() + " at " + std::to_string(at));
      stream->Seek(at);
      EXPECT_EQ(stream->Read(nullptr, 0), 0u);
      EXPECT_EQ(stream->Position(), at);
    }
  }
}

TEST(MemoryStream, FailsWritesBeyondTheLimitAfterWritingWhatFits) {
  MemoryStream out;
  out.FailWritesBeyond(6);
  const uint8_t bytes[4] = {1, 2, 3, 4};
  out.Write(bytes, 4);
  EXPECT_THROW(out.Write(bytes, 4), WriteError);
  EXPECT_EQ(out.bytes(), (std::vector<uint8_t>{1, 2, 3, 4, 1, 2}));
}

// A ReferencingStream reads as a MemoryStream given the same writes and copies, whatever their
// order: writes before, inside and across copied runs, gaps, and runs copied from two streams.
TEST(ReferencingStream, ReadsAsAMemoryStreamGivenTheSameWritesAndCopies) {
  const auto photo = Pattern(300000);
  std::vector<uint8_t> other(200000);
  for (size_t i = 0; i < other.size(); ++i) other[i] = static_cast<uint8_t>(i * 7 + 3);
  MemoryStream photo_stream(photo, "photo.jpg");
  MemoryStream other_stream(other, "other.jpg");

  std::mt19937 random(20261216);
  for (int round = 0; round < 40; ++round) {
    MemoryStream expected;
    ReferencingStream output;
    for (int step = 0; step < 12; ++step) {
      const uint64_t at = random() % 400000;
      expected.Seek(at);
      output.Seek(at);
      if (random() % 3 == 0) {
        MemoryStream& source = random() % 2 ? photo_stream : other_stream;
        const uint64_t from = random() % source.Size();
        const uint64_t n = std::min<uint64_t>(65536 + random() % 150000, source.Size() - from);
        source.Seek(from);
        CopyBytes(source, expected, n);
        source.Seek(from);
        CopyBytes(source, output, n);
        ASSERT_EQ(source.Position(), from + n);
      } else {
        std::vector<uint8_t> bytes(1 + random() % 9000);
        for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
        expected.Write(bytes.data(), bytes.size());
        output.Write(bytes.data(), bytes.size());
      }
      ASSERT_EQ(output.Position(), expected.Position());
      ASSERT_EQ(output.Size(), expected.Size());
    }
    // Read whole, and in pieces from odd places, with the streams copied from left where they were.
    photo_stream.Seek(123);
    std::vector<uint8_t> whole(output.Size() + 10, 0xEE);
    output.Seek(0);
    ASSERT_EQ(output.Read(whole.data(), whole.size()), expected.Size());
    whole.resize(expected.Size());
    ASSERT_EQ(whole, expected.bytes()) << "round " << round;
    for (int piece = 0; piece < 20; ++piece) {
      const uint64_t at = random() % (expected.Size() + 100);
      const size_t n = 1 + random() % 70000;
      std::vector<uint8_t> got(n, 0xEE);
      output.Seek(at);
      const size_t read = output.Read(got.data(), n);
      const uint64_t available = at < expected.Size() ? expected.Size() - at : 0;
      ASSERT_EQ(read, std::min<uint64_t>(n, available));
      for (size_t i = 0; i < read; ++i) ASSERT_EQ(got[i], expected.bytes()[at + i]) << at + i;
      for (size_t i = read; i < n; ++i) ASSERT_EQ(got[i], 0xEE) << "a byte not read was changed";
    }
    EXPECT_EQ(photo_stream.Position(), 123u) << "reading moved a stream copied from";
  }
}

TEST(ReferencingStream, HoldsOnlyThePagesWrittenToAndCopiesAShortSourceAsCopyBytesDoes) {
  const auto photo = Pattern(8 * 1024 * 1024);
  MemoryStream source(photo, "photo.jpg");
  ReferencingStream output;
  const std::vector<uint8_t> header(6000, 0x55);
  output.Write(header.data(), header.size());
  source.Seek(5000);
  CopyBytes(source, output, photo.size() - 5000);
  output.Seek(7000);
  output.Write("\x01\x02", 2);  // a value filled in afterwards, inside the copied run
  EXPECT_EQ(output.Size(), 6000 + photo.size() - 5000);
  EXPECT_LE(output.HeldBytes(), 2u * 4096) << "the copied run is not held";
  std::vector<uint8_t> tail(100);
  output.Seek(output.Size() - 100);
  ASSERT_EQ(output.Read(tail.data(), tail.size()), 100u);
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), photo.end() - 100));

  // A source that ends before the run: the copy reports it, naming the source.
  ReferencingStream short_output;
  source.Seek(photo.size() - 70000);
  try {
    CopyBytes(source, short_output, 80000);
    FAIL() << "no error";
  } catch (const ReadError& e) {
    EXPECT_NE(std::string(e.what()).find("photo.jpg"), std::string::npos);
  }
}

// A stream that notes when and where it is closed, and whose closing waits until the test lets it.
struct ClosingLog {
  std::mutex mutex;
  std::condition_variable changed;
  bool let_close = false;
  int held = 0;  // background closings under way and held up
  std::vector<std::pair<int, std::thread::id>> closed;  // stream number, closing thread
};

// Outlives the thread that closes in the background (made before it, so ended after it): should
// the test fail, the closings it held up still reach the log afterwards.
ClosingLog& TheClosingLog() {
  static ClosingLog log;
  return log;
}

class NotingStream : public MemoryStream {
 public:
  NotingStream(ClosingLog& log, int number) : log_(log), number_(number) {}
  ~NotingStream() override {
    std::unique_lock<std::mutex> lock(log_.mutex);
    // Only the background thread waits: a stream closed by its caller is closed at once.
    if (std::this_thread::get_id() != caller) {
      ++log_.held;
      log_.changed.notify_all();
      log_.changed.wait(lock, [this] { return log_.let_close; });
    }
    log_.closed.emplace_back(number_, std::this_thread::get_id());
    log_.changed.notify_all();
  }
  static inline std::thread::id caller;

 private:
  ClosingLog& log_;
  int number_;
};

// Streams are closed on a thread of their own in the order given; with the first one's closing
// held up, four more wait, and the next is closed at once by its caller. All are closed in the end.
TEST(CloseInBackground, ClosesInOrderOnItsOwnThreadAndAtOnceWhenManyWait) {
  ClosingLog& log = TheClosingLog();
  NotingStream::caller = std::this_thread::get_id();
  // Whatever happens below, the closings held up go on before the test ends.
  struct Release {
    ClosingLog& log;
    ~Release() {
      const std::lock_guard<std::mutex> lock(log.mutex);
      log.let_close = true;
      log.changed.notify_all();
    }
  } release{log};
  CloseInBackground(std::make_unique<NotingStream>(log, 1));
  {
    // The streams behind it are given once its closing is under way (and held up).
    std::unique_lock<std::mutex> lock(log.mutex);
    ASSERT_TRUE(log.changed.wait_for(lock, std::chrono::minutes(2), [&log] { return log.held == 1; }));
  }
  for (int number = 2; number <= 5; ++number) {
    CloseInBackground(std::make_unique<NotingStream>(log, number));
  }
  CloseInBackground(std::make_unique<NotingStream>(log, 6));
  {
    std::unique_lock<std::mutex> lock(log.mutex);
    log.let_close = true;
    log.changed.notify_all();
    ASSERT_TRUE(log.changed.wait_for(lock, std::chrono::minutes(2),
                                     [&log] { return log.closed.size() == 6; }));
  }
  std::vector<int> order;
  for (const auto& [number, thread] : log.closed) {
    order.push_back(number);
    if (number == 6) {
      EXPECT_EQ(thread, NotingStream::caller) << "a sixth stream waits for no one";
    } else {
      EXPECT_NE(thread, NotingStream::caller) << "stream " << number;
    }
  }
  EXPECT_EQ(order, (std::vector<int>{6, 1, 2, 3, 4, 5}));
}

}  // namespace
}  // namespace viva
