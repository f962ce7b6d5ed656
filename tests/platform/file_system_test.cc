#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/file_services.h"
#include "platform/stream.h"
#include "support/environment.h"

namespace viva {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

// Names that Windows drops a character from when a path is given in the ordinary form ("Trip."
// is "Trip" there), and enough of them to take a path past 260 characters.
std::vector<std::string> DeepNames() {
  std::vector<std::string> names = {"Trip.", "day 1 ", "写真"};
  for (int level = 0; level < 6; ++level) {
    names.push_back("a folder of the trip, level " + std::to_string(level) + ", with a long name");
  }
  return names;
}

// Makes the folders one inside the other below `base` and returns the deepest.
fs::path MakeDeepFolder(const fs::path& base) {
  fs::path folder = base;
  for (const std::string& name : DeepNames()) {
    folder /= testing::PathFromUtf8(name);
    EXPECT_TRUE(CreateFolder(folder)) << testing::PathToUtf8(folder);
  }
  EXPECT_GT(folder.native().size(), 300u);
  return folder;
}

std::vector<std::string> Listed(const fs::path& folder) {
  std::vector<std::string> names;
  std::string why;
  EXPECT_TRUE(ListFolder(
      folder, [&](const FolderEntry& entry) { names.push_back(testing::PathToUtf8(entry.name)); },
      why))
      << why;
  std::sort(names.begin(), names.end());
  return names;
}

// Every way the platform layer reaches a file, on a file in a folder deeper than 260 characters
// whose names end in a dot and a blank: streams, the file services, the listing, the questions.
TEST(DeepFolder, EveryOperationReachesItsFiles) {
  ScratchDir dir;
  const fs::path folder = MakeDeepFolder(dir.path());
  EXPECT_EQ(Listed(dir.path()), (std::vector<std::string>{"Trip."}));
  EXPECT_EQ(Listed(dir / "Trip."), (std::vector<std::string>{"day 1 "}));
  EXPECT_EQ(KindOf(folder), PathKind::kFolder);
  EXPECT_FALSE(CreateFolder(folder)) << "it exists";

  const fs::path photo = folder / "photo.jpg";
  const fs::path temporary = folder / "new.jpg";
  {
    std::unique_ptr<Stream> created = CreateNewForWrite(photo);
    ASSERT_TRUE(created);
    created->Write("old", 3);
  }
  EXPECT_EQ(CreateNewForWrite(photo), nullptr) << "the name is taken";
  CreateForWrite(temporary)->Write("new!", 4);
  EXPECT_EQ(KindOf(photo), PathKind::kFile);
  EXPECT_TRUE(LooksReadable(photo));
  {
    const std::unique_ptr<Stream> read = OpenForRead(photo);
    char bytes[8] = {};
    EXPECT_EQ(read->Read(bytes, sizeof bytes), 3u);
    EXPECT_EQ(std::string(bytes, 3), "old");
  }
  EXPECT_EQ(Listed(folder), (std::vector<std::string>{"new.jpg", "photo.jpg"}));

  FileServices& files = SystemFileServices();
  EXPECT_TRUE(files.Exists(photo));
  const std::optional<FileAttributes> attributes = files.ReadAttributes(photo);
  ASSERT_TRUE(attributes);
  EXPECT_TRUE(files.SetAttributes(temporary, *attributes));
  ASSERT_TRUE(files.SetDosFileTime(temporary, 0x3AA16003u));
  EXPECT_EQ(files.ReadDosFileTime(temporary), 0x3AA16003u);
  EXPECT_TRUE(files.SyncFile(temporary));
  ASSERT_TRUE(files.ReplaceAtomically(temporary, photo));
  EXPECT_EQ(testing::ReadFileBytes(photo), (std::vector<uint8_t>{'n', 'e', 'w', '!'}));
  EXPECT_EQ(Listed(folder), (std::vector<std::string>{"photo.jpg"}));

  ASSERT_TRUE(CreateFolder(folder / "sub"));
  EXPECT_TRUE(SameFolder(folder, folder / "sub" / ".."));
  EXPECT_FALSE(SameFolder(folder, folder.parent_path()));
  EXPECT_EQ(FolderIdentity(folder), FolderIdentity(folder / "sub" / ".."));
  EXPECT_TRUE(RemoveFile(photo));
  EXPECT_EQ(KindOf(photo), PathKind::kMissing);
  EXPECT_TRUE(RemoveFile(photo)) << "a file that is gone is removed";
}

TEST(DeepFolder, RemovingTheTreeRemovesEverythingInIt) {
  ScratchDir dir;
  ASSERT_TRUE(CreateFolder(dir / "tree"));
  const fs::path folder = MakeDeepFolder(dir / "tree");
  testing::WriteFileBytes(folder / "a.jpg", {1});
  testing::WriteFileBytes(folder.parent_path() / "b.jpg", {2});
  testing::SetFileMode(folder / "a.jpg", 0444);  // read-only
  testing::WriteFileBytes(dir / "kept.jpg", {3});
  RemoveFolderTree(dir / "tree");
  EXPECT_EQ(KindOf(dir / "tree"), PathKind::kMissing);
  EXPECT_EQ(Listed(dir.path()), (std::vector<std::string>{"kept.jpg"}));
}

TEST(ListFolder, GivesEachEntryWithWhatItNames) {
  ScratchDir dir;
  ASSERT_TRUE(CreateFolder(dir / "sub"));
  testing::WriteFileBytes(dir / "a.jpg", {1});
  std::vector<std::pair<std::string, PathKind>> entries;
  std::string why;
  ASSERT_TRUE(ListFolder(
      dir.path(),
      [&](const FolderEntry& entry) {
        EXPECT_FALSE(entry.link);
        entries.emplace_back(testing::PathToUtf8(entry.name), entry.kind);
      },
      why));
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::pair<std::string, PathKind>>{
                         {"a.jpg", PathKind::kFile}, {"sub", PathKind::kFolder}}));

  EXPECT_FALSE(ListFolder(dir / "missing", [](const FolderEntry&) {}, why));
  EXPECT_EQ(why, "No such file or directory");
  EXPECT_FALSE(ListFolder(dir / "a.jpg", [](const FolderEntry&) {}, why));
}

TEST(KindOf, TellsFilesFoldersAndNothing) {
  ScratchDir dir;
  testing::WriteFileBytes(dir / "a.jpg", {1});
  EXPECT_EQ(KindOf(dir / "a.jpg"), PathKind::kFile);
  EXPECT_EQ(KindOf(dir.path()), PathKind::kFolder);
  EXPECT_EQ(KindOf(dir / "missing"), PathKind::kMissing);
  EXPECT_EQ(KindOf(dir / "missing" / "a.jpg"), PathKind::kMissing);
  EXPECT_TRUE(IsRegularFile(dir / "a.jpg"));
  EXPECT_FALSE(IsFolder(dir / "a.jpg"));
}

TEST(CompareFileNames, TellsNamesApartAsTheFileSystemDoes) {
  const auto compare = [](const char* a, const char* b) {
    return CompareFileNames(testing::PathFromUtf8(a).native(), testing::PathFromUtf8(b).native());
  };
  EXPECT_EQ(compare("IMG_0001.JPG", "IMG_0001.JPG"), 0);
  EXPECT_LT(compare("IMG_0001.JPG", "IMG_0002.JPG"), 0);
  EXPECT_GT(compare("IMG_0002.JPG", "IMG_0001.JPG"), 0);
  EXPECT_LT(compare("IMG_0001.JPG", "IMG_0001.JPG2"), 0);
#ifdef _WIN32
  // NTFS and FAT hold these to be one name.
  EXPECT_EQ(compare("IMG_0001.JPG", "img_0001.jpg"), 0);
  EXPECT_EQ(compare("Åre.jpg", "åRE.JPG"), 0);
  EXPECT_EQ(compare("東京.JPG", "東京.jpg"), 0);
  // An order that agrees with that: a name's place does not depend on its letter case.
  EXPECT_LT(compare("a.jpg", "B.jpg"), 0);
  EXPECT_LT(compare("A.jpg", "b.jpg"), 0);
#else
  EXPECT_NE(compare("IMG_0001.JPG", "img_0001.jpg"), 0);
#endif
}

#ifdef _WIN32

TEST(ExtendedLengthForm, IsTheAbsoluteNormalisedPathBehindThePrefix) {
  struct Case {
    const char* name;
    std::wstring absolute;
    std::wstring form;
  } cases[] = {
      {"drive path", L"C:\\photos\\a.jpg", L"\\\\?\\C:\\photos\\a.jpg"},
      {"small drive letter", L"d:\\a.jpg", L"\\\\?\\d:\\a.jpg"},
      {"forward slashes", L"C:/photos/trip/a.jpg", L"\\\\?\\C:\\photos\\trip\\a.jpg"},
      {"doubled separators", L"C:\\photos\\\\\\a.jpg", L"\\\\?\\C:\\photos\\a.jpg"},
      {"dot", L"C:\\photos\\.\\a.jpg", L"\\\\?\\C:\\photos\\a.jpg"},
      {"dot dot", L"C:\\photos\\trip\\..\\a.jpg", L"\\\\?\\C:\\photos\\a.jpg"},
      {"dot dot above the drive", L"C:\\..\\..\\a.jpg", L"\\\\?\\C:\\a.jpg"},
      {"trailing separator", L"C:\\photos\\", L"\\\\?\\C:\\photos"},
      {"drive root", L"C:\\", L"\\\\?\\C:\\"},
      {"back to the drive root", L"C:\\photos\\..", L"\\\\?\\C:\\"},
      {"trailing dot and blank kept", L"C:\\Trip.\\day 1 \\a.jpg",
       L"\\\\?\\C:\\Trip.\\day 1 \\a.jpg"},
      {"Japanese names", L"C:\\写真\\東京タワー.JPG", L"\\\\?\\C:\\写真\\東京タワー.JPG"},
      {"network share", L"\\\\nas\\photos\\2024\\a.jpg", L"\\\\?\\UNC\\nas\\photos\\2024\\a.jpg"},
      {"network share, forward slashes", L"//nas/photos/2024/a.jpg",
       L"\\\\?\\UNC\\nas\\photos\\2024\\a.jpg"},
      {"dot dot above the share", L"\\\\nas\\photos\\..\\..\\a.jpg",
       L"\\\\?\\UNC\\nas\\photos\\a.jpg"},
      {"share root", L"\\\\nas\\photos", L"\\\\?\\UNC\\nas\\photos\\"},
      {"server without a share", L"\\\\nas", L"\\\\nas"},
      {"extended already", L"\\\\?\\C:\\x\\..\\y", L"\\\\?\\C:\\x\\..\\y"},
      {"extended share already", L"\\\\?\\UNC\\nas\\photos\\a.jpg",
       L"\\\\?\\UNC\\nas\\photos\\a.jpg"},
      {"device", L"\\\\.\\pipe\\viva", L"\\\\.\\pipe\\viva"},
      {"device with forward slashes", L"//./pipe/viva", L"//./pipe/viva"},
      {"relative", L"photos\\a.jpg", L"photos\\a.jpg"},
      {"relative to a drive", L"C:photos\\a.jpg", L"C:photos\\a.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExtendedLengthForm(c.absolute), c.form);
  }
}

TEST(SystemPath, ResolvesRelativePathsFromTheCurrentFolder) {
  const std::wstring current = fs::current_path().native();  // "Z:\...\tests\platform"
  const std::wstring drive = current.substr(0, 2);
  const std::wstring parent = current.substr(0, current.find_last_of(L'\\'));
  struct Case {
    const char* name;
    fs::path path;
    std::wstring form;
  } cases[] = {
      {"relative", L"photos\\a.jpg", L"\\\\?\\" + current + L"\\photos\\a.jpg"},
      {"dot dot", L"..\\photos\\.\\a.jpg", L"\\\\?\\" + parent + L"\\photos\\a.jpg"},
      {"relative to the current drive", drive + L"photos", L"\\\\?\\" + current + L"\\photos"},
      {"from the current drive's root", L"\\photos\\a.jpg",
       L"\\\\?\\" + drive + L"\\photos\\a.jpg"},
      {"absolute", L"C:\\photos\\..\\a.jpg", L"\\\\?\\C:\\a.jpg"},
      {"a device stays a device", L"NUL", L"NUL"},
      {"a device in a folder", L"C:\\photos\\com1", L"C:\\photos\\com1"},
      {"a name that only begins like a device", L"C:\\photos\\NUL.jpg",
       L"\\\\?\\C:\\photos\\NUL.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SystemPath(c.path).native(), c.form);
  }
}

TEST(NeedsExtendedLength, LongPathsAndNamesThatWindowsWouldShorten) {
  const std::wstring long_name(300, L'a');
  EXPECT_FALSE(NeedsExtendedLength(L"C:\\photos\\a.jpg"));
  EXPECT_TRUE(NeedsExtendedLength(L"C:\\photos\\" + long_name));
  EXPECT_TRUE(NeedsExtendedLength(L"C:\\Trip.\\a.jpg"));
  EXPECT_TRUE(NeedsExtendedLength(L"C:\\photos\\a.jpg "));
  EXPECT_FALSE(NeedsExtendedLength(L"\\\\nas\\photos\\a.jpg"));
  EXPECT_TRUE(NeedsExtendedLength(L"\\\\nas\\photos\\" + long_name));
}

TEST(DeepFolder, ARelativePathWithDotDotReachesIt) {
  ScratchDir dir;
  const fs::path folder = MakeDeepFolder(dir.path());
  testing::WriteFileBytes(folder / "a.jpg", {7});
  const fs::path kept = fs::current_path();
  fs::current_path(dir.path());
  fs::path relative = "Trip.";
  relative /= "..";
  for (const std::string& name : DeepNames()) relative /= testing::PathFromUtf8(name);
  relative /= "a.jpg";
  const PathKind kind = KindOf(relative);
  std::vector<uint8_t> bytes;
  try {
    const std::unique_ptr<Stream> read = OpenForRead(relative);
    bytes.resize(4);
    bytes.resize(read->Read(bytes.data(), bytes.size()));
  } catch (const OpenError& e) {
    ADD_FAILURE() << e.what();
  }
  fs::current_path(kept);
  EXPECT_EQ(kind, PathKind::kFile);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{7}));
}

#else

TEST(NeedsExtendedLength, NeverOnPosix) {
  EXPECT_FALSE(NeedsExtendedLength(std::string(5000, 'a')));
  EXPECT_FALSE(NeedsExtendedLength("/photos/Trip./a.jpg "));
}

#endif

}  // namespace
}  // namespace viva
