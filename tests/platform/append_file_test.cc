#include "platform/append_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/errors.h"
#include "platform/file_services.h"
#include "platform/file_system.h"
#include "support/environment.h"

#ifdef _WIN32
#include "platform/windows_api.h"
#endif

namespace viva {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::ScratchDir;
using testing::WriteFileBytes;

std::vector<uint8_t> Text(const std::string& text) { return {text.begin(), text.end()}; }

TEST(AppendFile, CreatesOrOpensAndEveryAppendGoesToTheEnd) {
  ScratchDir dir;
  const fs::path file = dir / "journal";
  bool created = false;
  auto first = AppendFile::Open(file, &created);
  EXPECT_TRUE(created);
  first->Append("one.", 4);
  // A second writer of the same file (another process of viva) appends behind whatever the first
  // wrote, never over it.
  auto second = AppendFile::Open(file, &created);
  EXPECT_FALSE(created);
  second->Append("two.", 4);
  first->Append("three.", 6);
  EXPECT_TRUE(first->Sync());
  EXPECT_TRUE(second->Sync());
  EXPECT_EQ(ReadFileBytes(file), Text("one.two.three."));

  // An existing file keeps its bytes.
  WriteFileBytes(dir / "kept", Text("old"));
  AppendFile::Open(dir / "kept", &created)->Append("+new", 4);
  EXPECT_FALSE(created);
  EXPECT_EQ(ReadFileBytes(dir / "kept"), Text("old+new"));
  EXPECT_TRUE(SyncFolder(dir.path()));
}

// A file held alone (by an undo) is not had while another appends, and no appender gets it while it
// is held; once it is let go, appenders append again, also to the file that replaced it meanwhile.
TEST(AppendFile, AFileHeldAloneIsHeldByNoAppenderMeanwhile) {
  ScratchDir dir;
  const fs::path file = dir / "journal";
  {
    auto appender = AppendFile::Open(file);
    appender->Append("run.", 4);
    EXPECT_EQ(AppendFile::Open(file, nullptr, AppendFile::Sharing::kExclusive), nullptr);
  }
  {
    auto alone = AppendFile::Open(file, nullptr, AppendFile::Sharing::kExclusive);
    ASSERT_NE(alone, nullptr);
    alone->Append("mark.", 5);
    EXPECT_EQ(AppendFile::Open(file, nullptr, AppendFile::Sharing::kExclusive), nullptr);
#ifdef _WIN32
    SetInUsePauseForTesting([](std::chrono::milliseconds) {});
    EXPECT_THROW(AppendFile::Open(file), OpenError);
    SetInUsePauseForTesting({});
#endif
  }
  EXPECT_EQ(ReadFileBytes(file), Text("run.mark."));
  AppendFile::Open(file)->Append("next.", 5);
  EXPECT_EQ(ReadFileBytes(file), Text("run.mark.next."));
  // Never created by one that would hold it alone.
  EXPECT_THROW(AppendFile::Open(dir / "none", nullptr, AppendFile::Sharing::kExclusive), OpenError);
  EXPECT_FALSE(fs::exists(dir / "none"));
}

#ifndef _WIN32
// An appender that waited while the file was held finds, when it was replaced meanwhile, the file
// that has the name now.
TEST(AppendFile, AnAppenderThatWaitedAppendsToTheFileThatHasTheNameNow) {
  ScratchDir dir;
  const fs::path file = dir / "journal";
  WriteFileBytes(file, Text("old."));
  std::unique_ptr<AppendFile> alone = AppendFile::Open(file, nullptr, AppendFile::Sharing::kExclusive);
  ASSERT_NE(alone, nullptr);
  std::thread appender([&] { AppendFile::Open(file)->Append("appended.", 9); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // it waits, however long this is
  WriteFileBytes(dir / "new", Text("new."));
  fs::rename(dir / "new", file);
  alone.reset();
  appender.join();
  EXPECT_EQ(ReadFileBytes(file), Text("new.appended."));
}
#endif

TEST(AppendFile, AFileThatCannotBeOpenedIsNamed) {
  ScratchDir dir;
  fs::create_directory(dir / "a folder");
  try {
    AppendFile::Open(dir / "a folder");
    FAIL() << "a folder was opened for appending";
  } catch (const OpenError& error) {
    EXPECT_NE(std::string(error.what()).find("a folder"), std::string::npos) << error.what();
  }
  EXPECT_THROW(AppendFile::Open(dir / "no such folder" / "journal"), OpenError);
}

// The times a restored file gets back: to the nanosecond where the file system keeps them (ext4,
// NTFS to 100 ns); the access time stays.
TEST(FileTimes, AreSetAndReadAtTheFileSystemsResolution) {
  ScratchDir dir;
  const fs::path file = dir / "photo.jpg";
  WriteFileBytes(file, Text("photo"));
  testing::SetFileTimes(file, 1300000000, 1300000000);
  FileServices& files = SystemFileServices();
  FileTimes times;
  times.last_write = FileTime{1234567890, 123456700};
  times.created = FileTime{1200000000, 500};  // only Windows keeps a creation time to set
  ASSERT_TRUE(files.SetFileTimes(file, times));
  const std::optional<FileTimes> read = files.ReadFileTimes(file);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->last_write, times.last_write);
#ifdef _WIN32
  ASSERT_TRUE(read->created);
  // wine keeps no creation time of its own on the Linux file systems below it.
  if (!::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) {
    EXPECT_EQ(*read->created, (FileTime{1200000000, 500}));
  }
#else
  EXPECT_FALSE(read->created);
#endif
  EXPECT_EQ(testing::LastAccessTime(file), 1300000000);
  EXPECT_EQ(testing::LastWriteTime(file), 1234567890);
  // Before 1970 too (a camera whose clock was never set), and no time that names none.
  times.last_write = FileTime{-86400 * 365, 0};
  times.created.reset();
  ASSERT_TRUE(files.SetFileTimes(file, times));
  EXPECT_EQ(files.ReadFileTimes(file)->last_write, times.last_write);
  EXPECT_FALSE(files.SetFileTimes(file, FileTimes{FileTime{0, 1000000000}, std::nullopt}));
  EXPECT_FALSE(files.ReadFileTimes(dir / "missing.jpg"));
}

}  // namespace
}  // namespace viva
