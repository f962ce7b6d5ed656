// Files that another program holds open on Windows (a viewer, the indexer, a virus scanner, a cloud
// client): the platform layer tries again for a moment, then says so. The test holds the files
// open itself; the pauses between the tries are counted instead of slept.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/windows_api.h"

#include "platform/errors.h"
#include "platform/file_services.h"
#include "platform/file_system.h"
#include "support/environment.h"

namespace viva {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::ScratchDir;
using testing::WriteFileBytes;

// Another program's handle on a file, with the share mode it grants others.
class HeldOpen {
 public:
  HeldOpen(const fs::path& file, DWORD share)
      : handle_(::CreateFileW(SystemPath(file).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)) {
    EXPECT_NE(handle_, INVALID_HANDLE_VALUE) << testing::PathToUtf8(file);
  }
  ~HeldOpen() { Release(); }
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;

  void Release() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

// The pauses asked for while this object lives; `at_pause(n)` is called at the n-th (from 1).
class Pauses {
 public:
  explicit Pauses(std::function<void(size_t)> at_pause = {}) : at_pause_(std::move(at_pause)) {
    SetInUsePauseForTesting([this](std::chrono::milliseconds pause) {
      asked_.push_back(pause);
      if (at_pause_) at_pause_(asked_.size());
    });
  }
  ~Pauses() { SetInUsePauseForTesting(nullptr); }

  size_t count() const { return asked_.size(); }
  std::chrono::milliseconds total() const {
    std::chrono::milliseconds sum{0};
    for (const std::chrono::milliseconds pause : asked_) sum += pause;
    return sum;
  }

 private:
  std::function<void(size_t)> at_pause_;
  std::vector<std::chrono::milliseconds> asked_;
};

const std::vector<uint8_t> kOld = {1, 2, 3};
const std::vector<uint8_t> kNew = {9, 9};

// The ways another program holds a file: a viewer that lets others read it, one that shares
// nothing.
struct Hold {
  const char* name;
  DWORD share;
};
const Hold kHolds[] = {{"shared for reading", FILE_SHARE_READ}, {"shared with nobody", 0}};

TEST(InUse, AReplacementWaitsForTheDestinationToBeLetGo) {
  for (const Hold& hold : kHolds) {
    SCOPED_TRACE(hold.name);
    ScratchDir dir;
    WriteFileBytes(dir / "old", kOld);
    WriteFileBytes(dir / "new", kNew);
    HeldOpen viewer(dir / "old", hold.share);
    const Pauses pauses([&viewer](size_t n) {
      if (n == 3) viewer.Release();
    });
    EXPECT_TRUE(SystemFileServices().ReplaceAtomically(dir / "new", dir / "old"));
    EXPECT_EQ(pauses.count(), 3u);
    EXPECT_EQ(ReadFileBytes(dir / "old"), kNew);
    EXPECT_EQ(KindOf(dir / "new"), PathKind::kMissing);
  }
}

TEST(InUse, ADestinationHeldOpenThroughoutIsToldAndBothFilesStay) {
  for (const Hold& hold : kHolds) {
    SCOPED_TRACE(hold.name);
    ScratchDir dir;
    WriteFileBytes(dir / "old", kOld);
    WriteFileBytes(dir / "new", kNew);
    ASSERT_TRUE(
        SystemFileServices().SetAttributes(dir / "old", FileAttributes{FILE_ATTRIBUTE_READONLY}));
    HeldOpen viewer(dir / "old", hold.share);
    const Pauses pauses;
    try {
      SystemFileServices().ReplaceAtomically(dir / "new", dir / "old");
      ADD_FAILURE() << "replaced, or refused without a word";
    } catch (const FileInUseError& e) {
      const std::string text = e.what();
      EXPECT_EQ(text.find(testing::PathToUtf8(dir / "old") + ": another program has the file open"),
                0u)
          << text;
    }
    // Bounded: about a second in all, asked for in growing pauses.
    EXPECT_EQ(pauses.count(), 10u);
    EXPECT_GE(pauses.total(), std::chrono::milliseconds(1000));
    EXPECT_LE(pauses.total(), std::chrono::milliseconds(2000));
    viewer.Release();
    EXPECT_EQ(ReadFileBytes(dir / "old"), kOld);
    EXPECT_EQ(ReadFileBytes(dir / "new"), kNew);
    // Its read-only attribute, lifted for the move, is back.
    EXPECT_TRUE(IsReadOnly(*SystemFileServices().ReadAttributes(dir / "old")));
  }
}

TEST(InUse, ASourceHeldOpenThroughoutIsToldToo) {
  ScratchDir dir;
  WriteFileBytes(dir / "old", kOld);
  WriteFileBytes(dir / "new", kNew);
  HeldOpen scanner(dir / "new", FILE_SHARE_READ);
  const Pauses pauses;
  try {
    SystemFileServices().ReplaceAtomically(dir / "new", dir / "old");
    ADD_FAILURE() << "replaced, or refused without a word";
  } catch (const FileInUseError& e) {
    EXPECT_NE(std::string(e.what()).find("another program has its replacement"), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(pauses.count(), 10u);
  scanner.Release();
  EXPECT_EQ(ReadFileBytes(dir / "old"), kOld);
  EXPECT_EQ(ReadFileBytes(dir / "new"), kNew);
}

TEST(InUse, OtherFailuresAreNotTriedAgain) {
  ScratchDir dir;
  WriteFileBytes(dir / "old", kOld);
  WriteFileBytes(dir / "new", kNew);
  ASSERT_TRUE(CreateFolder(dir / "folder"));
  const Pauses pauses;
  EXPECT_FALSE(SystemFileServices().ReplaceAtomically(dir / "missing", dir / "old"));
  EXPECT_FALSE(SystemFileServices().ReplaceAtomically(dir / "new", dir / "folder"));
  EXPECT_FALSE(SystemFileServices().ReplaceAtomically(dir / "new", dir / "no folder" / "old"));
  EXPECT_TRUE(RemoveFile(dir / "missing"));
  EXPECT_FALSE(RemoveFile(dir / "folder"));
  EXPECT_EQ(pauses.count(), 0u);
  EXPECT_EQ(ReadFileBytes(dir / "old"), kOld);
}

TEST(InUse, ARemovalWaitsForTheFileToBeLetGoAndGivesUpInTime) {
  ScratchDir dir;
  WriteFileBytes(dir / "let go", kOld);
  WriteFileBytes(dir / "kept open", kOld);
  {
    HeldOpen scanner(dir / "let go", FILE_SHARE_READ);
    const Pauses pauses([&scanner](size_t n) {
      if (n == 2) scanner.Release();
    });
    EXPECT_TRUE(RemoveFile(dir / "let go"));
    EXPECT_EQ(pauses.count(), 2u);
    EXPECT_EQ(KindOf(dir / "let go"), PathKind::kMissing);
  }
  HeldOpen scanner(dir / "kept open", FILE_SHARE_READ);
  const Pauses pauses;
  EXPECT_FALSE(RemoveFile(dir / "kept open"));
  EXPECT_EQ(pauses.count(), 10u);
  scanner.Release();
  EXPECT_EQ(ReadFileBytes(dir / "kept open"), kOld);
}

TEST(InUse, AFlushWaitsForAScannerThatSharesNoWriting) {
  ScratchDir dir;
  WriteFileBytes(dir / "f", kOld);
  HeldOpen scanner(dir / "f", FILE_SHARE_READ);
  const Pauses pauses([&scanner](size_t n) {
    if (n == 1) scanner.Release();
  });
  EXPECT_TRUE(SystemFileServices().SyncFile(dir / "f"));
  EXPECT_EQ(pauses.count(), 1u);
}

}  // namespace
}  // namespace viva

#endif
