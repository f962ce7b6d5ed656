#include "exif_write/gps_writer.h"

#include <set>

#include <gtest/gtest.h>

#include "exif_write/exif_rewrite.h"
#include "platform/errors.h"
#include "rewrite_fixtures.h"
#include "support/environment.h"

namespace viva {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

std::set<std::string> FilesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// A dated photo without GPS information; its TIFF header lies at 30.
Bytes Photo() { return testing::PhotoWithDate(false, "2010:01:01 22:05:09"); }
constexpr int32_t kPhotoExifBase = 30;

// The bytes that the stream-level rewrite makes of `photo`.
Bytes Rewritten(const Bytes& photo, const PhotoWrite& request) {
  const auto run = testing::RunRewrite(photo, request);
  EXPECT_EQ(run.result, ExifRewriteResult::kRewritten);
  return run.output;
}

class WriteGpsToPhotoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    photos_ = scratch_ / "photos";
    save_ = scratch_ / "save";
    fs::create_directory(photos_);
    fs::create_directory(save_);
  }

  PhotoWrite Request(const fs::path& photo, const fs::path& save_folder) {
    PhotoWrite request = testing::RequestFor(kPhotoExifBase, 20);
    request.photo = photo;
    request.SaveFolder = save_folder;
    request.show_message = [this](const std::string& text) { messages_.push_back(text); };
    return request;
  }

  testing::ScratchDir scratch_;
  fs::path photos_, save_;
  std::vector<std::string> messages_;
};

TEST_F(WriteGpsToPhotoTest, TagsACopyInAnotherSaveFolderAndLeavesThePhotoAlone) {
  const fs::path photo = photos_ / "a.jpg";
  testing::WriteFileBytes(photo, Photo());
  fs::permissions(photo, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const auto before = fs::last_write_time(photo);
  const PhotoWrite request = Request(photo, save_);

  EXPECT_EQ(WriteGpsToPhoto(request), WriteOutcome::kTagged);
  EXPECT_EQ(testing::ReadFileBytes(photo), Photo());
  EXPECT_EQ(fs::last_write_time(photo), before);
  EXPECT_EQ(FilesIn(save_), std::set<std::string>{"a.jpg"}) << "no temporary file is left";
  EXPECT_EQ(testing::ReadFileBytes(save_ / "a.jpg"), Rewritten(Photo(), request));
  EXPECT_TRUE(messages_.empty());
}

TEST_F(WriteGpsToPhotoTest, ReplacesThePhotoInItsOwnFolder) {
  const fs::path photo = photos_ / "a.jpg";
  testing::WriteFileBytes(photo, Photo());
  const PhotoWrite request = Request(photo, photos_);
  EXPECT_EQ(WriteGpsToPhoto(request), WriteOutcome::kTagged);
  EXPECT_EQ(testing::ReadFileBytes(photo), Rewritten(Photo(), request));
  EXPECT_EQ(FilesIn(photos_), std::set<std::string>{"a.jpg"});
}

TEST_F(WriteGpsToPhotoTest, PhotoWithCompleteGpsInformationGetsNoTemporaryFile) {
  testing::TiffBuilder tiff(true);
  const int ifd0 = tiff.AddIfd();
  const int gps = tiff.AddIfd();
  tiff.AddPointer(ifd0, 34853, gps);
  tiff.AddAscii(gps, 1, "N");
  tiff.Add(gps, 2, testing::kRational, 3, testing::Rationals(true, {{1, 1}, {2, 1}, {3, 1}}));
  tiff.AddAscii(gps, 3, "E");
  tiff.Add(gps, 4, testing::kRational, 3, testing::Rationals(true, {{1, 1}, {2, 1}, {3, 1}}));
  tiff.Add(gps, 5, testing::kByte, 1, {0});
  tiff.Add(gps, 6, testing::kRational, 1, testing::Rationals(true, {{1, 1}}));
  const fs::path photo = photos_ / "gps.jpg";
  testing::WriteFileBytes(photo, testing::JpegWithTiff(tiff.Build()));
  PhotoWrite request = Request(photo, save_);
  request.ExifBase = testing::kJpegExifBase;
  request.TrackRecordSize = 16;
  EXPECT_EQ(WriteGpsToPhoto(request), WriteOutcome::kGpsComplete);
  EXPECT_TRUE(FilesIn(save_).empty());
}

TEST_F(WriteGpsToPhotoTest, PhotoThatCannotBeReadIsSkipped) {
  struct Case {
    const char* name;
    fs::path photo;
  } cases[] = {{"missing", photos_ / "missing.jpg"}, {"a folder", photos_}, {"empty", photos_ / "empty.jpg"}};
  testing::WriteFileBytes(photos_ / "empty.jpg", {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WriteGpsToPhoto(Request(c.photo, save_)), WriteOutcome::kUnreadable);
    EXPECT_TRUE(FilesIn(save_).empty());
  }
}

TEST_F(WriteGpsToPhotoTest, ResultThatCannotBePlacedLeavesEverythingAsItWas) {
  // A read-only file of the photo's name in the save folder is not replaced.
  const fs::path photo = photos_ / "a.jpg";
  testing::WriteFileBytes(photo, Photo());
  const fs::path older = save_ / "a.jpg";
  testing::WriteFileBytes(older, {1, 2, 3});
  fs::permissions(older, fs::perms::owner_read);
  EXPECT_EQ(WriteGpsToPhoto(Request(photo, save_)), WriteOutcome::kNotPlaced);
  EXPECT_EQ(testing::ReadFileBytes(photo), Photo());
  EXPECT_EQ(testing::ReadFileBytes(older), (Bytes{1, 2, 3}));
  EXPECT_EQ(FilesIn(save_), std::set<std::string>{"a.jpg"}) << "no temporary file is left";
}

TEST_F(WriteGpsToPhotoTest, ExifSegmentOverTheLimitIsATypedErrorAndChangesNothing) {
  testing::TiffBuilder tiff(true);
  const int ifd0 = tiff.AddIfd();
  tiff.AddAscii(ifd0, 270, std::string(65300, 'd'));
  const fs::path photo = photos_ / "big.jpg";
  const Bytes bytes = testing::JpegWithTiff(tiff.Build());
  testing::WriteFileBytes(photo, bytes);
  PhotoWrite request = Request(photo, photos_);
  request.ExifBase = testing::kJpegExifBase;
  try {
    WriteGpsToPhoto(request);
    ADD_FAILURE() << "no error";
  } catch (const ExifTooLargeError& error) {
    EXPECT_EQ(error.what(), ExifTooLargeMessage(photo));
    EXPECT_NE(std::string(error.what()).find(PathText(photo)), std::string::npos);
  }
  EXPECT_EQ(messages_, std::vector<std::string>{}) << "the run shows the error, not the writer";
  EXPECT_EQ(testing::ReadFileBytes(photo), bytes);
  EXPECT_EQ(FilesIn(photos_), std::set<std::string>{"big.jpg"}) << "no temporary file is left";
}

TEST_F(WriteGpsToPhotoTest, ReadErrorPassesOutAndChangesNothing) {
  // An ASCII value far beyond the photo's end.
  testing::TiffBuilder tiff(true);
  const int ifd0 = tiff.AddIfd();
  tiff.AddRaw(ifd0, 270, testing::kAscii, 40, 50000);
  const fs::path photo = photos_ / "cut.jpg";
  const Bytes bytes = testing::JpegWithTiff(tiff.Build());
  testing::WriteFileBytes(photo, bytes);
  PhotoWrite request = Request(photo, photos_);
  request.ExifBase = testing::kJpegExifBase;
  try {
    WriteGpsToPhoto(request);
    ADD_FAILURE() << "no error";
  } catch (const ReadError& error) {
    EXPECT_NE(std::string(error.what()).find("cut.jpg"), std::string::npos) << error.what();
  }
  EXPECT_EQ(testing::ReadFileBytes(photo), bytes);
  EXPECT_EQ(FilesIn(photos_), std::set<std::string>{"cut.jpg"});
}

TEST_F(WriteGpsToPhotoTest, SaveFolderThatCannotTakeTheTemporaryFileIsAnOpenError) {
  const fs::path photo = photos_ / "a.jpg";
  testing::WriteFileBytes(photo, Photo());
  EXPECT_THROW(WriteGpsToPhoto(Request(photo, scratch_ / "no such folder")), OpenError);
  EXPECT_EQ(testing::ReadFileBytes(photo), Photo());
}

}  // namespace
}  // namespace viva
