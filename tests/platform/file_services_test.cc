#include "platform/file_services.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/errors.h"
#include "platform/stream.h"
#include "platform/time_zone.h"
#include "support/environment.h"

namespace viva {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

std::tm Local(int year, int month, int day, int hour, int minute, int second) {
  return testing::CalendarTime(year, month, day, hour, minute, second);
}

time_t LocalSeconds(int year, int month, int day, int hour, int minute, int second) {
  std::tm t = Local(year, month, day, hour, minute, second);
  return std::mktime(&t);
}

void SetTimes(const fs::path& file, time_t access, time_t modification) {
  testing::SetFileTimes(file, access, modification);
}

TEST(DosDateTime, PacksFieldsIntoTheirBits) {
  struct Case {
    const char* name;
    std::tm local;
    std::optional<DosDateTime> packed;
  } cases[] = {
      {"odd second truncated", Local(2009, 5, 1, 12, 0, 7), 0x3AA16003u},
      {"first representable moment", Local(1980, 1, 1, 0, 0, 0), 0x00210000u},
      {"last representable moment", Local(2107, 12, 31, 23, 59, 59), 0xFF9FBF7Du},
      {"year before 1980", Local(1979, 12, 31, 23, 59, 58), std::nullopt},
      {"year after 2107", Local(2108, 1, 1, 0, 0, 0), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PackDosDateTime(c.local), c.packed);
  }
}

TEST(DosDateTime, UnpacksToTheEvenSecond) {
  const std::tm t = UnpackDosDateTime(0x3AA16003u);
  EXPECT_EQ(t.tm_year, 109);
  EXPECT_EQ(t.tm_mon, 4);
  EXPECT_EQ(t.tm_mday, 1);
  EXPECT_EQ(t.tm_hour, 12);
  EXPECT_EQ(t.tm_min, 0);
  EXPECT_EQ(t.tm_sec, 6);
  EXPECT_EQ(t.tm_isdst, -1);
}

TEST(FileTime, ReadGivesTheLocalTimeInTheDosForm) {
  ScratchDir dir;
  testing::WriteFileBytes(dir / "f", {1});
  SetTimes(dir / "f", LocalSeconds(2001, 2, 3, 4, 5, 6), LocalSeconds(2009, 5, 1, 12, 0, 7));
  EXPECT_EQ(SystemFileServices().ReadDosFileTime(dir / "f"), 0x3AA16003u);
  EXPECT_EQ(SystemFileServices().ReadDosFileTime(dir / "missing"), std::nullopt);
}

TEST(FileTime, SetChangesOnlyTheLastWriteTime) {
  ScratchDir dir;
  testing::WriteFileBytes(dir / "f", {1, 2});
  const time_t access = LocalSeconds(2001, 2, 3, 4, 5, 6);
  SetTimes(dir / "f", access, LocalSeconds(2015, 1, 1, 0, 0, 0));
  ASSERT_TRUE(SystemFileServices().SetDosFileTime(dir / "f", 0x3AA16003u));
  EXPECT_EQ(testing::LastWriteTime(dir / "f"), LocalSeconds(2009, 5, 1, 12, 0, 6));
  EXPECT_EQ(testing::LastAccessTime(dir / "f"), access);
  EXPECT_EQ(testing::ReadFileBytes(dir / "f"), (std::vector<uint8_t>{1, 2}));
}

TEST(FileTime, SetRefusesValuesThatNameNoTime) {
  ScratchDir dir;
  testing::WriteFileBytes(dir / "f", {1});
  const time_t before = LocalSeconds(2015, 1, 1, 0, 0, 0);
  SetTimes(dir / "f", before, before);
  struct Case {
    const char* name;
    DosDateTime packed;
  } cases[] = {
      {"month 13", (29u << 25) | (13u << 21) | (1u << 16)},
      {"day 0", (29u << 25) | (5u << 21)},
      {"hour 24", (29u << 25) | (5u << 21) | (1u << 16) | (24u << 11)},
      {"minute 60", (29u << 25) | (5u << 21) | (1u << 16) | (60u << 5)},
      {"second 60", (29u << 25) | (5u << 21) | (1u << 16) | 30u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(SystemFileServices().SetDosFileTime(dir / "f", c.packed));
    EXPECT_EQ(testing::LastWriteTime(dir / "f"), before);
  }
  EXPECT_FALSE(SystemFileServices().SetDosFileTime(dir / "missing", 0x3AA16003u));
}

#ifdef _WIN32
constexpr uint32_t kReadOnly = 0x1;  // FILE_ATTRIBUTE_READONLY
constexpr uint32_t kHidden = 0x2;    // FILE_ATTRIBUTE_HIDDEN
constexpr uint32_t kArchive = 0x20;  // FILE_ATTRIBUTE_ARCHIVE
constexpr uint32_t kNormal = 0x80;   // FILE_ATTRIBUTE_NORMAL: none of the others

TEST(Attributes, WindowsAttributeBitsAreReadAndSet) {
  ScratchDir dir;
  testing::WriteFileBytes(dir / "f", {1});
  FileServices& files = SystemFileServices();
  ASSERT_TRUE(files.SetAttributes(dir / "f", FileAttributes{kReadOnly | kHidden}));
  ASSERT_TRUE(files.ReadAttributes(dir / "f"));
  EXPECT_EQ(files.ReadAttributes(dir / "f")->bits & (kReadOnly | kHidden), kReadOnly | kHidden);
  EXPECT_TRUE(IsReadOnly(*files.ReadAttributes(dir / "f")));
  EXPECT_EQ(testing::FileMode(dir / "f") & 0200, 0u) << "the runtime sees the file read-only";
  // No attribute at all is FILE_ATTRIBUTE_NORMAL, which Windows wants alone.
  ASSERT_TRUE(files.SetAttributes(dir / "f", FileAttributes{0}));
  EXPECT_EQ(files.ReadAttributes(dir / "f")->bits & (kReadOnly | kHidden), 0u);
  EXPECT_FALSE(IsReadOnly(*files.ReadAttributes(dir / "f")));
  EXPECT_TRUE(files.SetAttributes(dir / "f", FileAttributes{kNormal | kArchive}));
  EXPECT_FALSE(IsReadOnly(FileAttributes{kHidden | kArchive}));
  EXPECT_EQ(files.ReadAttributes(dir / "missing"), std::nullopt);
  EXPECT_FALSE(files.SetAttributes(dir / "missing", FileAttributes{kArchive}));
}
#endif

TEST(Attributes, PermissionBitsStandForAttributes) {
  VIVA_REQUIRE_POSIX("POSIX permission bits");
  ScratchDir dir;
  testing::WriteFileBytes(dir / "f", {1});
  FileServices& files = SystemFileServices();
  ASSERT_TRUE(files.SetAttributes(dir / "f", FileAttributes{0444}));
  EXPECT_EQ(testing::FileMode(dir / "f"), 0444u);
  ASSERT_EQ(files.ReadAttributes(dir / "f"), FileAttributes{0444});
  EXPECT_TRUE(IsReadOnly(*files.ReadAttributes(dir / "f")));
  ASSERT_TRUE(files.SetAttributes(dir / "f", FileAttributes{0640}));
  EXPECT_EQ(testing::FileMode(dir / "f"), 0640u);
  EXPECT_FALSE(IsReadOnly(*files.ReadAttributes(dir / "f")));
  EXPECT_FALSE(IsReadOnly(FileAttributes{0400 | 0020}));  // a group write bit is still a write bit
  EXPECT_EQ(files.ReadAttributes(dir / "missing"), std::nullopt);
  EXPECT_FALSE(files.SetAttributes(dir / "missing", FileAttributes{0644}));
}

TEST(ReplaceAtomically, PutsTheNewFileInPlaceOfTheOld) {
  ScratchDir dir;
  testing::WriteFileBytes(dir / "new", {9, 9});
  testing::WriteFileBytes(dir / "old", {1, 2, 3});
  ASSERT_TRUE(SystemFileServices().ReplaceAtomically(dir / "new", dir / "old"));
  EXPECT_EQ(testing::ReadFileBytes(dir / "old"), (std::vector<uint8_t>{9, 9}));
  EXPECT_FALSE(fs::exists(dir / "new"));
}

TEST(ReplaceAtomically, AReadOnlyFileIsReplacedToo) {
  ScratchDir dir;
  testing::WriteFileBytes(dir / "new", {9});
  testing::WriteFileBytes(dir / "old", {1});
  fs::permissions(dir / "old", fs::perms::owner_read);
  ASSERT_TRUE(SystemFileServices().ReplaceAtomically(dir / "new", dir / "old"));
  EXPECT_EQ(testing::ReadFileBytes(dir / "old"), (std::vector<uint8_t>{9}));
}

TEST(ReplaceAtomically, FailureLeavesBothFilesAsTheyWere) {
  ScratchDir dir;
  testing::WriteFileBytes(dir / "old", {1, 2, 3});
  EXPECT_FALSE(SystemFileServices().ReplaceAtomically(dir / "missing", dir / "old"));
  EXPECT_EQ(testing::ReadFileBytes(dir / "old"), (std::vector<uint8_t>{1, 2, 3}));
  // A folder in the way is not replaced by a file.
  testing::WriteFileBytes(dir / "new", {9});
  fs::create_directory(dir / "folder");
  EXPECT_FALSE(SystemFileServices().ReplaceAtomically(dir / "new", dir / "folder"));
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
  EXPECT_EQ(testing::ReadFileBytes(dir / "new"), (std::vector<uint8_t>{9}));
}

TEST(SyncFile, FlushesAnExistingFileOnly) {
  ScratchDir dir;
  testing::WriteFileBytes(dir / "f", {1});
  EXPECT_TRUE(SystemFileServices().SyncFile(dir / "f"));
  EXPECT_FALSE(SystemFileServices().SyncFile(dir / "missing"));
}

TEST(Exists, FilesAndFolders) {
  ScratchDir dir;
  testing::WriteFileBytes(dir / "f", {1});
  EXPECT_TRUE(SystemFileServices().Exists(dir / "f"));
  EXPECT_TRUE(SystemFileServices().Exists(dir.path()));
  EXPECT_FALSE(SystemFileServices().Exists(dir / "missing"));
}

TEST(SameFolder, AnySpellingOfOneFolderIsTheSameFolder) {
  ScratchDir dir;
  fs::create_directories(dir / "photos" / "sub");
  fs::create_directory(dir / "other");
#ifndef _WIN32
  // (Symbolic links need a privilege that Windows users rarely hold.)
  fs::create_directory_symlink(dir / "photos", dir / "link");
#endif
  const fs::path photos = dir / "photos";
  struct Case {
    const char* name;
    fs::path other;
    bool same;
  } cases[] = {
      {"itself", photos, true},
      {"trailing separator", photos / "", true},
      {"dot component", photos / ".", true},
      {"up from a subfolder", photos / "sub" / "..", true},
#ifdef _WIN32
      {"trailing backslash", fs::path(photos.wstring() + L"\\"), true},
      {"other letter case", dir / "PHOTOS", true},
#else
      {"symbolic link", dir / "link", true},
#endif
      {"another folder", dir / "other", false},
      {"its subfolder", photos / "sub", false},
      {"its parent", dir.path(), false},
      {"a missing folder", dir / "missing", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SameFolder(photos, c.other), c.same);
    EXPECT_EQ(SameFolder(c.other, photos), c.same);
  }
  // Folders that do not exist compare by their text.
  EXPECT_TRUE(SameFolder(dir / "missing", dir / "missing" / ""));
  EXPECT_FALSE(SameFolder(dir / "missing", dir / "Missing"));
}

TEST(FolderOf, IsThePathWithoutTheFileName) {
  EXPECT_EQ(FolderOf("a/b/photo.jpg"), fs::path("a/b"));
  EXPECT_EQ(FolderOf("photo.jpg"), fs::path("."));
  EXPECT_EQ(FolderOf("/photo.jpg"), fs::path("/"));
}

TEST(CreateNewForWrite, NeverTouchesAnExistingFile) {
  ScratchDir dir;
  auto created = CreateNewForWrite(dir / "new");
  ASSERT_NE(created, nullptr);
  created->Write("abc", 3);
  created->Flush();
  EXPECT_EQ(testing::ReadFileBytes(dir / "new"), (std::vector<uint8_t>{'a', 'b', 'c'}));

  testing::WriteFileBytes(dir / "taken", {1, 2, 3});
  EXPECT_EQ(CreateNewForWrite(dir / "taken"), nullptr);
  EXPECT_EQ(testing::ReadFileBytes(dir / "taken"), (std::vector<uint8_t>{1, 2, 3}));

  EXPECT_THROW(CreateNewForWrite(dir / "missing" / "f"), OpenError);
}

#ifndef _WIN32
// Sets TZ for one test and puts the old value back.
class ZoneOverride {
 public:
  explicit ZoneOverride(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneOverride() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};
#endif

#ifdef _WIN32
TEST(StandardTimeBias, IsTheStandardOffsetWithoutDaylightSaving) {
  GTEST_SKIP() << "needs a time zone set per process (TZ); Windows takes the zone from the system "
                  "settings, which a test must not change";
}
#else
TEST(StandardTimeBias, IsTheStandardOffsetWithoutDaylightSaving) {
  struct Case {
    const char* name;
    const char* zone;
    int bias;
  } cases[] = {
      {"Japan", "JST-9", -540},
      {"UTC", "UTC0", 0},
      {"US east coast, daylight saving half the year", "EST5EDT,M3.2.0,M11.1.0", 300},
      {"south Australia, half an hour", "ACST-9:30ACDT,M10.1.0,M4.1.0", -570},
      {"New Zealand, southern summer", "NZST-12NZDT,M9.5.0,M4.1.0/3", -720},
      {"Nepal, three quarters", "<+0545>-5:45", -345},
      {"Newfoundland, west of UTC", "NST3:30NDT,M3.2.0,M11.1.0", 210},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZoneOverride zone(c.zone);
    EXPECT_EQ(StandardTimeBiasMinutes(), c.bias);
  }
}

// The packed local time names one moment, in the zone in force, on either side of a change to
// daylight saving time; the zone is read as it is when the time is set, not when it was first used.
TEST(FileTime, SetFindsTheMomentInTheZoneInForce) {
  ScratchDir dir;
  testing::WriteFileBytes(dir / "f", {1});
  struct Case {
    const char* name;
    const char* zone;
    DosDateTime packed;
    time_t utc_seconds;  // the moment, worked out by hand
  } cases[] = {
      // 2009-05-01 12:00:06 local
      {"Japan", "JST-9", 0x3AA16003u, 1241146806},             // 03:00:06 UTC
      {"UTC", "UTC0", 0x3AA16003u, 1241179206},                // 12:00:06 UTC
      {"US east, summer", "EST5EDT,M3.2.0,M11.1.0", 0x3AA16003u, 1241193606},  // 16:00:06 UTC
      // 2009-01-15 12:00:00 local: winter, five hours behind
      {"US east, winter", "EST5EDT,M3.2.0,M11.1.0", (29u << 25) | (1u << 21) | (15u << 16) | (12u << 11),
       1232038800},  // 17:00:00 UTC
      // 2009-01-15 12:00:00 local: southern summer, thirteen hours ahead
      {"New Zealand, summer", "NZST-12NZDT,M9.5.0,M4.1.0/3",
       (29u << 25) | (1u << 21) | (15u << 16) | (12u << 11), 1231974000},  // 14th 23:00:00 UTC
      // 2009-03-08 03:30:00 local, an hour after the clocks went forward
      {"US east, just after the change", "EST5EDT,M3.2.0,M11.1.0",
       (29u << 25) | (3u << 21) | (8u << 16) | (3u << 11) | (30u << 5), 1236497400},  // 07:30 UTC
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZoneOverride zone(c.zone);
    ASSERT_TRUE(SystemFileServices().SetDosFileTime(dir / "f", c.packed));
    EXPECT_EQ(testing::LastWriteTime(dir / "f"), c.utc_seconds);
    EXPECT_EQ(SystemFileServices().ReadDosFileTime(dir / "f"), c.packed);
  }
}
#endif

}  // namespace
}  // namespace viva
