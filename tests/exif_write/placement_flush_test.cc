// Which rewritten files are flushed to the disk before they are renamed: the ones that replace the
// photo, and only those.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exif_write/placement.h"
#include "support/environment.h"

namespace viva {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::ScratchDir;
using testing::WriteFileBytes;
using Bytes = std::vector<uint8_t>;

// The real file services, noting each call that changes or flushes a file, in order.
class NotingFiles : public FileServices {
 public:
  explicit NotingFiles(bool flush_works = true) : flush_works_(flush_works) {}

  std::optional<FileAttributes> ReadAttributes(const fs::path& f) override {
    return real().ReadAttributes(f);
  }
  bool SetAttributes(const fs::path& f, FileAttributes a) override {
    notes.push_back("attributes " + f.filename().string());
    return real().SetAttributes(f, a);
  }
  std::optional<DosDateTime> ReadDosFileTime(const fs::path& f) override {
    return real().ReadDosFileTime(f);
  }
  bool SetDosFileTime(const fs::path& f, DosDateTime t) override {
    notes.push_back("time " + f.filename().string());
    return real().SetDosFileTime(f, t);
  }
  bool SyncFile(const fs::path& f) override {
    notes.push_back("flush " + f.filename().string());
    return flush_works_ && real().SyncFile(f);
  }
  bool ReplaceAtomically(const fs::path& from, const fs::path& to) override {
    notes.push_back("rename " + from.filename().string() + " " + to.filename().string());
    return real().ReplaceAtomically(from, to);
  }
  bool Exists(const fs::path& p) override { return real().Exists(p); }
  bool CarryOwnership(const fs::path& from, const fs::path& to) override {
    return real().CarryOwnership(from, to);
  }

  std::vector<std::string> notes;

 private:
  static FileServices& real() { return SystemFileServices(); }
  bool flush_works_;
};

const Bytes kOldPhoto = {0xFF, 0xD8, 'o', 'l', 'd', 0xFF, 0xD9};
const Bytes kRewritten = {0xFF, 0xD8, 'n', 'e', 'w', 0xFF, 0xD9};

struct Scene {
  ScratchDir dir;
  fs::path photos = dir / "photos";
  fs::path save = dir / "save";
  fs::path photo = photos / "P1.JPG";
  fs::path temporary;

  explicit Scene(bool replace_photo) {
    fs::create_directories(photos);
    fs::create_directories(save);
    WriteFileBytes(photo, kOldPhoto);
    // Read-only, so that the photo's attributes differ from the new file's and are given to it.
    testing::SetFileMode(photo, 0444);
    temporary = (replace_photo ? photos : save) / "T.JPG";
    WriteFileBytes(temporary, kRewritten);
  }
};

TEST(PlacementFlush, OnlyAFileThatReplacesThePhotoIsFlushedAndBeforeItsRename) {
  struct Case {
    const char* name;
    bool replace_photo;
    bool keep_file_time;
    std::vector<std::string> expected;
  } cases[] = {
      {"the photo's own folder", true, false,
       {"flush T.JPG", "attributes T.JPG", "rename T.JPG P1.JPG"}},
      {"the photo's own folder, keeping the time", true, true,
       {"flush T.JPG", "time T.JPG", "attributes T.JPG", "rename T.JPG P1.JPG"}},
      {"another folder", false, false, {"rename T.JPG P1.JPG"}},
      {"another folder, keeping the time", false, true, {"time T.JPG", "rename T.JPG P1.JPG"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene(c.replace_photo);
    NotingFiles files;
    const fs::path save_folder = c.replace_photo ? scene.photos : scene.save;
    ASSERT_TRUE(
        PlaceRewrittenPhoto(scene.photo, scene.temporary, save_folder, c.keep_file_time, files));
    EXPECT_EQ(files.notes, c.expected);
    EXPECT_EQ(ReadFileBytes(save_folder / "P1.JPG"), kRewritten);
  }
}

TEST(PlacementFlush, AFlushThatFailsStopsOnlyTheReplacementOfThePhoto) {
  {
    SCOPED_TRACE("the photo's own folder: the photo stays");
    Scene scene(true);
    NotingFiles files(/*flush_works=*/false);
    EXPECT_FALSE(PlaceRewrittenPhoto(scene.photo, scene.temporary, scene.photos, false, files));
    EXPECT_EQ(ReadFileBytes(scene.photo), kOldPhoto);
    EXPECT_EQ(ReadFileBytes(scene.temporary), kRewritten);
  }
  {
    SCOPED_TRACE("another folder: no flush is asked for, the copy is placed");
    Scene scene(false);
    NotingFiles files(/*flush_works=*/false);
    EXPECT_TRUE(PlaceRewrittenPhoto(scene.photo, scene.temporary, scene.save, false, files));
    EXPECT_EQ(ReadFileBytes(scene.save / "P1.JPG"), kRewritten);
    EXPECT_EQ(ReadFileBytes(scene.photo), kOldPhoto);
  }
}

}  // namespace
}  // namespace viva
