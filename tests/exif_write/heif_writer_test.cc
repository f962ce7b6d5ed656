// The HEIF writer as the run uses it: placement beside the photo or in its place, the time stamp,
// the dry run, the photo's own GPS information, and the check that refuses a damaged result.
#include "exif_write/heif_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "exif_write/exif_check.h"
#include "exif_write/gps_writer.h"
#include "exif_write/rewrite_fixtures.h"
#include "isobmff/heif_file.h"
#include "platform/errors.h"
#include "platform/file_system.h"
#include "support/environment.h"
#include "support/heif_builder.h"

namespace viva {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

// Item 1 is the main image, item 2 its Exif data (cdsc) and item 3 its thumbnail (thmb). The two
// images are filled with different bytes, so a run of 32 bytes of 0x43 finds the thumbnail's data
// in the built file.
Bytes Photo() {
  testing::HeifBuilder heif;
  heif.Item({1, "hvc1", "", Bytes(64, 0x42)})
      .Item({2, "Exif", "", testing::ExifItemData(testing::TiffWithDate(true, "2024:05:17 10:01:00")), 0, 1, true})
      .Item({3, "hvc1", "", Bytes(32, 0x43)})
      .Reference("cdsc", 2, {1})
      .Reference("thmb", 3, {1});
  return heif.Build();
}

fs::path Write(const fs::path& path, const Bytes& bytes) {
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before its path is handed on.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Sorted because directory_iterator gives no fixed order; a leftover temporary file or second copy
// would show up as an extra name.
std::vector<std::string> FolderEntries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

PhotoWrite Request(const fs::path& photo, const fs::path& save, bool overwrite = false) {
  PhotoWrite request = testing::RequestFor(0, 20, overwrite);
  request.photo = photo;
  request.SaveFolder = save;
  // The result is shared through this pointer, so a test can read the latitude from it even when
  // its request is const.
  request.received = std::make_shared<ReceivedGps>();
  return request;
}

// The GPS latitude the file's Exif item holds, as the writer's own read-back decodes it.
std::optional<double> Latitude(const fs::path& file) {
  const std::unique_ptr<Stream> stream = OpenForRead(file);
  const HeifFile heif = ReadHeifFile(*stream);
  const Bytes item = ReadItemData(*stream, heif, *FindExifItem(heif), 1 << 20);
  // The item opens with a 4-byte offset field and the six bytes "Exif\0\0". Dropping these 10
  // bytes puts the TIFF header at 0, the base given to ReadReceivedGps.
  MemoryStream tiff(Bytes(item.begin() + 10, item.end()));
  return ReadReceivedGps(tiff, 0).latitude;
}

TEST(HeifWriter, InItsOwnFolderThePhotoIsReplacedAndKeepsItsTimeOnRequest) {
  testing::ScratchDir dir;
  const fs::path photo = Write(dir / "IMG_0001.HEIC", Photo());
  // Two days back, so a file stamped at the time of writing cannot pass the two-second tolerance
  // below, which leaves room for file systems with coarse times.
  const auto old_time = fs::last_write_time(photo) - std::chrono::hours(48);
  fs::last_write_time(photo, old_time);
  PhotoWrite request = Request(photo, dir.path());
  request.KeepFileTime = true;
  ASSERT_EQ(WriteGpsToPhoto(request), WriteOutcome::kTagged);
  EXPECT_NEAR(*Latitude(photo), -33.8568, 1e-5);
  EXPECT_NEAR(*request.received->latitude, -33.8568, 1e-5);
  EXPECT_LE(std::chrono::abs(fs::last_write_time(photo) - old_time), std::chrono::seconds(2));
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"IMG_0001.HEIC"});
  // Tagged again without --overwrite: its GPS information is complete now.
  EXPECT_EQ(WriteGpsToPhoto(Request(photo, dir.path())), WriteOutcome::kGpsComplete);
}

TEST(HeifWriter, TheDryRunWritesNothingAndTellsWhatWouldBeWritten) {
  testing::ScratchDir dir;
  const Bytes bytes = Photo();
  const fs::path photo = Write(dir / "a.heic", bytes);
  const PhotoWrite request = Request(photo, dir.path());
  ASSERT_EQ(PreviewGpsWrite(request), WriteOutcome::kTagged);
  EXPECT_NEAR(*request.received->latitude, -33.8568, 1e-5);
  EXPECT_EQ(testing::ReadFileBytes(photo), bytes);
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"a.heic"});
}

TEST(HeifWriter, ADamagedResultIsRefusedAndThePhotoStaysAsItWas) {
  testing::ScratchDir dir;
  const Bytes bytes = Photo();
  const fs::path photo = Write(dir / "a.heic", bytes);
  // The thumbnail's first byte, changed in the result before it is checked.
  SetRewrittenOutputHookForTesting([&bytes](Stream& output) {
    // The offset is found in the original photo but used in the output, so the test relies on the
    // writer leaving the thumbnail's data at its old offset.
    const std::string marker(32, '\x43');
    const auto at = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end()) - bytes.begin();
    output.Seek(static_cast<uint64_t>(at));
    const uint8_t changed = 0x99;
    output.Write(&changed, 1);
  });
  try {
    WriteGpsToPhoto(Request(photo, dir.path()));
    // Reached only if nothing was thrown. The failure is not fatal, so the hook is still cleared
    // below.
    ADD_FAILURE() << "placed";
  } catch (const FormatError& error) {
    EXPECT_NE(std::string(error.what()).find("a.heic: not written"), std::string::npos) << error.what();
  }
  // The hook outlives the call that set it and holds a reference to this test's local bytes, so it
  // must be cleared before the test returns.
  SetRewrittenOutputHookForTesting(nullptr);
  EXPECT_EQ(testing::ReadFileBytes(photo), bytes);
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"a.heic"});
}

}  // namespace
}  // namespace viva
