// File streams as the rewrite uses them: writes that go back to fill in a value, and large copies
// from one file stream to another.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/stream.h"
#include "support/environment.h"

namespace viva {
namespace {

using testing::ScratchDir;
using Bytes = std::vector<uint8_t>;

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Pattern(size_t n, unsigned seed) {
  Bytes bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + seed + i / 509);
  return bytes;
}

struct Put {
  uint64_t at;
  Bytes bytes;
};

struct WriteCase {
  const char* name;
  std::vector<Put> puts;
  Bytes expected;
};

Bytes Zeros(size_t n) { return Bytes(n, 0); }
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(FileStreamWrites, LandWhereTheyWereAimedWhateverTheOrder) {
  const Bytes big = Pattern(70000, 1);
  Bytes big_patched = big;
  big_patched[5] = 'Q';
  const Bytes full = Bytes(65530, 'a');
  Bytes across = full;
  across.resize(65528);
  across = Cat({across, Text("123456789")});

  const WriteCase cases[] = {
      {"inside the written bytes", {{0, Text("abcdef")}, {2, Text("XY")}}, Text("abXYef")},
      {"over the end and past it", {{0, Text("abcdef")}, {4, Text("WXYZ")}}, Text("abcdWXYZ")},
      {"right behind the end", {{0, Text("abc")}, {3, Text("de")}}, Text("abcde")},
      {"behind a gap", {{0, Text("abc")}, {5, Text("de")}}, Cat({Text("abc"), Zeros(2), Text("de")})},
      {"in front of the written bytes", {{10, Text("abc")}, {8, Text("XY")}},
       Cat({Zeros(8), Text("XYabc")})},
      {"back into bytes written long before", {{0, big}, {5, Text("Q")}}, big_patched},
      {"from inside the written bytes beyond the buffer",
       {{0, full}, {65528, Text("123456789")}}, across},
      {"one byte at a time, then the first again",
       {{0, Text("a")}, {1, Text("b")}, {2, Text("c")}, {0, Text("Z")}}, Text("Zbc")},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    {
      auto out = CreateForWrite(dir / "out");
      for (const Put& put : c.puts) {
        out->Seek(put.at);
        out->Write(put.bytes.data(), put.bytes.size());
      }
      EXPECT_EQ(out->Size(), c.expected.size());
      // Read back through the same stream: what was written, wherever it still is.
      Bytes back(c.expected.size() + 4, 0xEE);
      out->Seek(0);
      ASSERT_EQ(out->Read(back.data(), back.size()), c.expected.size());
      back.resize(c.expected.size());
      EXPECT_EQ(back, c.expected);
      out->Flush();
    }
    EXPECT_EQ(testing::ReadFileBytes(dir / "out"), c.expected);
  }
}

// Each test between two files runs with the kernel's copy (a network file system's) and with the
// copy through this process.
class CopyBytesBetweenFiles : public ::testing::TestWithParam<KernelCopy> {
 protected:
  void SetUp() override { SetKernelCopyForTesting(GetParam()); }
  void TearDown() override { SetKernelCopyForTesting(KernelCopy::kOnServer); }
};

TEST_P(CopyBytesBetweenFiles, CopiesFromThePositionsAndMovesThem) {
  ScratchDir dir;
  const Bytes photo = Pattern(3 * 1024 * 1024 + 17, 2);
  const Bytes large_write = Pattern(100000, 4);  // past the write buffer: written straight through
  testing::WriteFileBytes(dir / "photo", photo);
  // Handing the written runs to the disk as they come splits the copy differently; the bytes, the
  // positions and the size must not notice.
  for (const bool write_out : {false, true}) {
    SCOPED_TRACE(write_out ? "written out as written" : "left to the page cache");
    const auto copy_path = dir / (write_out ? "copy-written-out" : "copy");
    auto source = OpenForRead(dir / "photo");
    uint8_t first[10];
    ASSERT_EQ(source->Read(first, sizeof first), sizeof first);  // the source's buffer holds its start
    source->Seek(100);
    auto target = CreateForWrite(copy_path);
    if (write_out) target->WriteOutAsWritten();
    const Bytes header = Text("header, still in the write buffer");
    target->Write(header.data(), header.size());

    const uint64_t n = photo.size() - 100;
    CopyBytes(*source, *target, n);
    EXPECT_EQ(source->Position(), photo.size());
    EXPECT_EQ(target->Position(), header.size() + n);
    EXPECT_EQ(target->Size(), header.size() + n);
    const Bytes trailer = Text("trailer");
    target->Write(trailer.data(), trailer.size());
    target->Write(large_write.data(), large_write.size());
    target->Seek(3);
    target->Write("X", 1);  // back into the header, long written out
    target->Flush();

    Bytes expected = header;
    expected[3] = 'X';
    expected.insert(expected.end(), photo.begin() + 100, photo.end());
    expected.insert(expected.end(), trailer.begin(), trailer.end());
    expected.insert(expected.end(), large_write.begin(), large_write.end());
    EXPECT_EQ(testing::ReadFileBytes(copy_path), expected);
  }
}

TEST_P(CopyBytesBetweenFiles, ReadingBackAfterACopySeesTheCopiedBytes) {
  ScratchDir dir;
  const Bytes photo = Pattern(200000, 3);
  testing::WriteFileBytes(dir / "photo", photo);
  auto source = OpenForRead(dir / "photo");
  auto target = CreateForWrite(dir / "copy");
  const Bytes zeros = Zeros(300000);
  target->Write(zeros.data(), zeros.size());
  target->Seek(0);
  uint8_t head[10];
  ASSERT_EQ(target->Read(head, sizeof head), sizeof head);  // the old bytes are now buffered
  EXPECT_EQ(head[1], 0);

  target->Seek(0);
  CopyBytes(*source, *target, photo.size());
  target->Seek(0);
  ASSERT_EQ(target->Read(head, sizeof head), sizeof head);
  EXPECT_EQ(Bytes(head, head + sizeof head), Bytes(photo.begin(), photo.begin() + sizeof head));
  EXPECT_EQ(target->Size(), zeros.size());
}

TEST_P(CopyBytesBetweenFiles, ASourceThatEndsTooSoonIsAReadErrorAfterWhatItHad) {
  ScratchDir dir;
  const Bytes photo = Pattern(100000, 4);
  testing::WriteFileBytes(dir / "short.jpg", photo);
  {
    auto source = OpenForRead(dir / "short.jpg");
    auto target = CreateForWrite(dir / "copy");
    source->Seek(30000);
    try {
      CopyBytes(*source, *target, 90000);
      FAIL() << "no error";
    } catch (const ReadError& e) {
      EXPECT_NE(std::string(e.what()).find("short.jpg"), std::string::npos) << e.what();
    }
    target->Flush();
  }
  EXPECT_EQ(testing::ReadFileBytes(dir / "copy"), Bytes(photo.begin() + 30000, photo.end()));
}

INSTANTIATE_TEST_SUITE_P(KernelAndProcess, CopyBytesBetweenFiles,
                         ::testing::Values(KernelCopy::kAlways, KernelCopy::kNever),
                         [](const ::testing::TestParamInfo<KernelCopy>& info) {
                           return info.param == KernelCopy::kAlways ? "Kernel" : "Process";
                         });

TEST(CopyBytesFileAndMemory, AFileIntoMemoryAndBack) {
  // Streams of two kinds copy through the process.
  ScratchDir dir;
  const Bytes photo = Pattern(150000, 5);
  testing::WriteFileBytes(dir / "photo", photo);
  auto source = OpenForRead(dir / "photo");
  MemoryStream memory;
  CopyBytes(*source, memory, photo.size());
  EXPECT_EQ(memory.bytes(), photo);

  memory.Seek(0);
  {
    auto target = CreateForWrite(dir / "copy");
    CopyBytes(memory, *target, photo.size());
  }
  EXPECT_EQ(testing::ReadFileBytes(dir / "copy"), photo);
}

}  // namespace
}  // namespace viva
