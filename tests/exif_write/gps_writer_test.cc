#include "exif_write/gps_writer.h"

#include <algorithm>
#include <optional>
#include <limits>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#ifdef _WIN32
#include "platform/windows_api.h"
#endif

#include "exif_write/exif_check.h"
#include "exif_write/exif_rewrite.h"
#include "platform/errors.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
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
    request.messages = messages_;
    return request;
  }

  // Tags `bytes`, a photo whose TIFF header lies at kJpegExifBase, as photo.jpg of a folder of its
  // own (`name`) into a save folder of its own; the tagged photo's bytes.
  Bytes TaggedInSaveFolder(const std::string& name, const Bytes& bytes) {
    const fs::path folder = photos_ / name;
    const fs::path save = save_ / name;
    fs::create_directories(folder);
    fs::create_directories(save);
    testing::WriteFileBytes(folder / "photo.jpg", bytes);
    PhotoWrite request = Request(folder / "photo.jpg", save);
    request.ExifBase = testing::kJpegExifBase;
    EXPECT_EQ(WriteGpsToPhoto(request), WriteOutcome::kTagged);
    return testing::ReadFileBytes(save / "photo.jpg");
  }

  testing::ScratchDir scratch_;
  fs::path photos_, save_;
  std::shared_ptr<std::vector<std::string>> messages_ = std::make_shared<std::vector<std::string>>();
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
  EXPECT_TRUE(messages_->empty());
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
  EXPECT_EQ(*messages_, std::vector<std::string>{}) << "the run shows the error, not the writer";
  EXPECT_EQ(testing::ReadFileBytes(photo), bytes);
  EXPECT_EQ(FilesIn(photos_), std::set<std::string>{"big.jpg"}) << "no temporary file is left";
}

TEST_F(WriteGpsToPhotoTest, ReadErrorPassesOutAndChangesNothing) {
  // A photo cut short inside its Exif segment, in its ImageDescription behind IFD0: the
  // segment's length runs past the file's end.
  testing::TiffBuilder tiff(true);
  const int ifd0 = tiff.AddIfd();
  tiff.AddShort(ifd0, 274, 1);
  tiff.AddAscii(ifd0, 270, "a description of forty characters, or so");
  Bytes bytes = testing::JpegWithTiff(tiff.Build());
  bytes.resize(testing::kJpegExifBase + 60);
  const fs::path photo = photos_ / "cut.jpg";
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

#ifdef _WIN32
// A viewer that has the (read-only) photo open while it is to be replaced in its own folder,
// sharing it for reading only. The platform tries again for a moment (its pauses counted here
// instead of slept); `let_go_at` is the pause at which the viewer closes it, 0 for never.
class PhotoHeldOpen {
 public:
  PhotoHeldOpen(const fs::path& photo, size_t let_go_at)
      : viewer_(::CreateFileW(SystemPath(photo).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
    EXPECT_NE(viewer_, INVALID_HANDLE_VALUE);
    SetInUsePauseForTesting([this, let_go_at](std::chrono::milliseconds) {
      if (++pauses_ == let_go_at) LetGo();
    });
  }
  ~PhotoHeldOpen() {
    SetInUsePauseForTesting(nullptr);
    LetGo();
  }
  void LetGo() {
    if (viewer_ != INVALID_HANDLE_VALUE) ::CloseHandle(viewer_);
    viewer_ = INVALID_HANDLE_VALUE;
  }
  size_t pauses() const { return pauses_; }

 private:
  HANDLE viewer_;
  size_t pauses_ = 0;
};

TEST_F(WriteGpsToPhotoTest, APhotoAnotherProgramKeepsOpenIsNamedAndLeftAsItWas) {
  const fs::path photo = photos_ / "a.jpg";
  testing::WriteFileBytes(photo, Photo());
  testing::SetFileMode(photo, 0444);
  {
    PhotoHeldOpen viewer(photo, 0);
    try {
      WriteGpsToPhoto(Request(photo, photos_));
      ADD_FAILURE() << "no error";
    } catch (const FileInUseError& e) {
      EXPECT_EQ(std::string(e.what()).find(testing::PathToUtf8(photo) +
                                           ": another program has the file open"),
                0u)
          << e.what();
    }
    EXPECT_GT(viewer.pauses(), 0u);
  }
  EXPECT_EQ(testing::ReadFileBytes(photo), Photo());
  EXPECT_EQ(FilesIn(photos_), std::set<std::string>{"a.jpg"}) << "the temporary file is removed";
  EXPECT_EQ(testing::FileMode(photo), testing::ModeAsKept(0444));
}

TEST_F(WriteGpsToPhotoTest, APhotoLetGoWhileTheReplacementIsTriedAgainIsTagged) {
  const fs::path photo = photos_ / "a.jpg";
  testing::WriteFileBytes(photo, Photo());
  testing::SetFileMode(photo, 0444);
  const PhotoWrite request = Request(photo, photos_);
  {
    PhotoHeldOpen viewer(photo, 3);
    EXPECT_EQ(WriteGpsToPhoto(request), WriteOutcome::kTagged);
    EXPECT_EQ(viewer.pauses(), 3u);
  }
  EXPECT_EQ(testing::ReadFileBytes(photo), Rewritten(Photo(), request));
  EXPECT_EQ(FilesIn(photos_), std::set<std::string>{"a.jpg"});
  EXPECT_EQ(testing::FileMode(photo), testing::ModeAsKept(0444)) << "still read-only";
}
#endif

Bytes TextBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Sets the rewrite's output hook for one test and clears it again.
class OutputHookScope {
 public:
  explicit OutputHookScope(RewrittenOutputHook hook) { SetRewrittenOutputHookForTesting(std::move(hook)); }
  ~OutputHookScope() { SetRewrittenOutputHookForTesting(nullptr); }
};

// Flips every bit of the output's byte at the first place where `pattern` stands.
RewrittenOutputHook FlipByteOf(const Bytes& pattern, size_t index) {
  return [pattern, index](Stream& output) {
    Bytes bytes(output.Size());
    output.Seek(0);
    output.Read(bytes.data(), bytes.size());
    const auto at = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end());
    ASSERT_NE(at, bytes.end());
    const uint8_t flipped = static_cast<uint8_t>(~at[static_cast<ptrdiff_t>(index)]);
    output.Seek(static_cast<uint64_t>(at - bytes.begin()) + index);
    output.Write(&flipped, 1);
  };
}

// A photo whose Exif IFD holds a MakerNote: "MKR\0", then an IFD (Intel order) of two entries, a
// SHORT 0x0BAD inline and an ASCII "maker-text" of 11 bytes at block byte 34, counted from the
// block; then the text. Its TIFF header lies at kJpegExifBase.
Bytes PhotoWithMakerData() {
  testing::ByteWriter block(true);
  block.Text("MKR");
  block.U8(0);
  block.U16(2);
  block.U16(1);
  block.U16(3);
  block.U32(1);
  block.U16(0x0BAD);
  block.U16(0);
  block.U16(2);
  block.U16(2);
  block.U32(11);
  block.U32(34);
  block.U32(0);
  block.Append(testing::AsciiZ("maker-text"));
  testing::TiffBuilder tiff(true);
  const int ifd0 = tiff.AddIfd();
  const int exif = tiff.AddIfd();
  tiff.AddPointer(ifd0, 34665, exif);
  tiff.Add(exif, 37500, 7, static_cast<uint32_t>(block.bytes().size()), block.bytes());
  tiff.AddAscii(exif, 36867, "2010:01:01 22:05:09");
  return testing::JpegWithTiff(tiff.Build());
}

// Before a rewrite is placed, the output is read back and compared with the photo: a change that a
// reader would find, in the maker's data above all, refuses the photo and leaves everything as it was.
TEST_F(WriteGpsToPhotoTest, RewriteThatWouldChangeMakerDataIsRefusedAndChangesNothing) {
  struct Case {
    const char* name;
    Bytes pattern;  // where in the output the hook flips a byte (none: no hook)
    size_t index;
    WriteOutcome expected;
  };
  const Case cases[] = {
      {"an untouched rewrite is placed", {}, 0, WriteOutcome::kTagged},
      {"a MakerNote IFD's inline value", {0xAD, 0x0B}, 0, WriteOutcome::kMakerDataWouldChange},
      {"a MakerNote IFD's out-of-line text", TextBytes("maker-text"), 3,
       WriteOutcome::kMakerDataWouldChange},
      {"the date of the Exif IFD", TextBytes("2010:01:01 22:05:09"), 18,
       WriteOutcome::kMakerDataWouldChange},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = photos_ / std::to_string(&c - cases);
    const fs::path save = save_ / std::to_string(&c - cases);
    fs::create_directory(folder);
    fs::create_directory(save);
    const fs::path photo = folder / "photo.jpg";
    const Bytes original = PhotoWithMakerData();
    testing::WriteFileBytes(photo, original);
    PhotoWrite request = Request(photo, save);
    request.ExifBase = testing::kJpegExifBase;
    std::optional<OutputHookScope> hook;
    if (!c.pattern.empty()) hook.emplace(FlipByteOf(c.pattern, c.index));
    EXPECT_EQ(WriteGpsToPhoto(request), c.expected);
    EXPECT_EQ(testing::ReadFileBytes(photo), original);
    if (c.expected == WriteOutcome::kTagged) {
      EXPECT_EQ(FilesIn(save), std::set<std::string>{"photo.jpg"});
    } else {
      EXPECT_TRUE(FilesIn(save).empty()) << "no temporary file stays";
    }
  }
}

// A photo in which the shooting-time reader found no Exif segment (ExifBase 0, dated by its XMP)
// receives one; but not when it has one that the reader did not use, and not when the output reads
// back changed. In its own folder it is replaced.
TEST_F(WriteGpsToPhotoTest, PhotoWithoutAnExifSegmentReceivesOne) {
  const Bytes jfif = {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  const Bytes icc = TextBytes("ICC_PROFILE-bytes");
  const Bytes scan = testing::JpegBuilder().Soi().Segment(0xE0, jfif).Segment(0xE2, icc).ImageAndEoi().Build();
  testing::TiffBuilder tiff(true);
  tiff.AddAscii(tiff.AddIfd(), 271, "Maker");
  const Bytes exif_far_behind = testing::JpegBuilder()
                                    .Soi()
                                    .Segment(0xE2, Bytes(65100, 0))
                                    .ExifApp1(tiff.Build())
                                    .ImageAndEoi()
                                    .Build();
  struct Case {
    const char* name;
    Bytes photo;
    bool in_place;
    Bytes pattern;  // where the hook flips a byte (none: no hook)
    WriteOutcome expected;
  };
  const Case cases[] = {
      {"into a save folder", scan, false, {}, WriteOutcome::kTagged},
      {"in place", scan, true, {}, WriteOutcome::kTagged},
      {"an Exif segment the reader did not reach", exif_far_behind, false, {}, WriteOutcome::kUnreadable},
      {"a segment behind the new one would change", scan, false, icc, WriteOutcome::kMakerDataWouldChange},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = photos_ / std::to_string(&c - cases);
    const fs::path save = c.in_place ? folder : save_ / std::to_string(&c - cases);
    fs::create_directory(folder);
    fs::create_directory(save);
    const fs::path photo = folder / "photo.jpg";
    testing::WriteFileBytes(photo, c.photo);
    PhotoWrite request = Request(photo, save);
    request.ExifBase = 0;
    std::optional<OutputHookScope> hook;
    if (!c.pattern.empty()) hook.emplace(FlipByteOf(c.pattern, 3));
    EXPECT_EQ(WriteGpsToPhoto(request), c.expected);
    EXPECT_EQ(FilesIn(save), c.expected == WriteOutcome::kTagged || c.in_place ? std::set<std::string>{"photo.jpg"}
                                                                               : std::set<std::string>{});
    if (c.expected != WriteOutcome::kTagged) {
      EXPECT_EQ(testing::ReadFileBytes(photo), c.photo);
      continue;
    }
    const Bytes out = testing::ReadFileBytes(save / "photo.jpg");
    const size_t at = 2 + 4 + jfif.size();
    ASSERT_GT(out.size(), c.photo.size());
    const size_t added = out.size() - c.photo.size();
    EXPECT_EQ(testing::Slice(out, 0, at), testing::Slice(c.photo, 0, at));
    EXPECT_EQ(testing::Slice(out, at, 10), (Bytes{0xFF, 0xE1, static_cast<uint8_t>((added - 2) >> 8),
                                                  static_cast<uint8_t>(added - 2), 'E', 'x', 'i', 'f', 0, 0}));
    EXPECT_EQ(testing::Slice(out, at + added, c.photo.size() - at), testing::Slice(c.photo, at, c.photo.size() - at));
  }
}

// Flips the bits of `mask` in the output's bytes at the given places of the first run that
// equals `pattern`.
RewrittenOutputHook FlipBitsOf(const Bytes& pattern, std::vector<std::pair<size_t, uint8_t>> flips) {
  return [pattern, flips](Stream& output) {
    Bytes bytes(output.Size());
    output.Seek(0);
    output.Read(bytes.data(), bytes.size());
    const auto at = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end());
    ASSERT_NE(at, bytes.end());
    for (const auto& [index, mask] : flips) {
      const uint8_t changed = static_cast<uint8_t>(at[static_cast<ptrdiff_t>(index)] ^ mask);
      output.Seek(static_cast<uint64_t>(at - bytes.begin()) + index);
      output.Write(&changed, 1);
    }
  };
}

// The read-back compares values by a hash of their bytes taken eight at a time: a single bit
// changed anywhere in a value, the highest bit of a word and the bytes of a short tail included,
// and changes in two words that a careless word hash lets cancel out, are all found.
TEST_F(WriteGpsToPhotoTest, ReadBackFindsAnySingleChangedBitOfALongValue) {
  // IFD0's ImageDescription: 37 bytes, four whole words and a tail of five.
  const std::string text = "0123456789abcdefghijklmnopqrstuvwxyz";
  testing::TiffBuilder tiff(true);
  const int ifd0 = tiff.AddIfd();
  const int exif = tiff.AddIfd();
  tiff.AddAscii(ifd0, 270, text);
  tiff.AddPointer(ifd0, 34665, exif);
  tiff.AddAscii(exif, 36867, "2010:01:01 22:05:09");
  const Bytes original = testing::JpegWithTiff(tiff.Build());
  struct Case {
    const char* name;
    std::vector<std::pair<size_t, uint8_t>> flips;  // byte of the text, bits flipped
  };
  const Case cases[] = {
      {"the lowest bit of the first byte", {{0, 0x01}}},
      {"the highest bit of the first word", {{7, 0x80}}},
      {"the highest bit of a middle word", {{23, 0x80}}},
      {"a bit of the tail", {{33, 0x04}}},
      {"the tail's terminating zero", {{36, 0x01}}},
      {"the highest bits of two words", {{7, 0x80}, {15, 0x80}}},
      {"the same bit in every word", {{3, 0x10}, {11, 0x10}, {19, 0x10}, {27, 0x10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path save = save_ / std::to_string(&c - cases);
    fs::create_directory(save);
    const fs::path photo = photos_ / "described.jpg";
    testing::WriteFileBytes(photo, original);
    PhotoWrite request = Request(photo, save);
    request.ExifBase = testing::kJpegExifBase;
    {
      OutputHookScope hook(FlipBitsOf(TextBytes(text), c.flips));
      EXPECT_EQ(WriteGpsToPhoto(request), WriteOutcome::kMakerDataWouldChange);
    }
    EXPECT_EQ(testing::ReadFileBytes(photo), original);
    EXPECT_TRUE(FilesIn(save).empty()) << "no temporary file stays";
  }
  // Unchanged, the same photo is placed: the rows above fail for their change alone.
  const fs::path photo = photos_ / "described.jpg";
  testing::WriteFileBytes(photo, original);
  PhotoWrite request = Request(photo, save_);
  request.ExifBase = testing::kJpegExifBase;
  EXPECT_EQ(WriteGpsToPhoto(request), WriteOutcome::kTagged);
}

// A TRL20 speed that the GPS tags cannot hold is left out; the rest is written, and no error.
TEST_F(WriteGpsToPhotoTest, SpeedTheTagsCannotHoldIsLeftOut) {
  struct Case {
    const char* name;
    float speed;
    bool speed_written;
  };
  const Case cases[] = {
      {"a speed the tags hold", 45.6f, true},
      {"a negative speed", -3.5f, false},
      {"no number", std::numeric_limits<float>::quiet_NaN(), false},
      {"infinite", std::numeric_limits<float>::infinity(), false},
      {"beyond a 32-bit numerator of hundredths", 5e7f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path save = save_ / std::to_string(&c - cases);
    fs::create_directory(save);
    const fs::path photo = photos_ / "photo.jpg";
    testing::WriteFileBytes(photo, Photo());
    PhotoWrite request = Request(photo, save);
    request.fix.FixSpeed = c.speed;
    EXPECT_EQ(PreviewGpsWrite(request), WriteOutcome::kTagged);
    ASSERT_EQ(WriteGpsToPhoto(request), WriteOutcome::kTagged);
    // The result's GPS IFD as the pre-scan reads it.
    const std::unique_ptr<Stream> result = OpenForRead(save / "photo.jpg");
    PhotoWrite read_back = request;
    read_back.photo = save / "photo.jpg";
    const std::optional<ExifPreScan> scan = PreScanPhoto(*result, read_back);
    ASSERT_TRUE(scan);
    for (uint16_t tag : {1, 2, 3, 4, 5, 6}) EXPECT_TRUE(scan->GpsTagsPresent.Has(tag)) << tag;
    EXPECT_EQ(scan->GpsTagsPresent.Has(12), c.speed_written);
    EXPECT_EQ(scan->GpsTagsPresent.Has(13), c.speed_written);
  }
}

// The preview gives the outcome that the write gives, and writes nothing.
TEST_F(WriteGpsToPhotoTest, PreviewGivesTheOutcomeOfTheWriteWithoutWriting) {
  testing::TiffBuilder complete(true);
  const int ifd0 = complete.AddIfd();
  const int gps = complete.AddIfd();
  complete.AddPointer(ifd0, 34853, gps);
  complete.AddAscii(gps, 1, "N");
  complete.Add(gps, 2, testing::kRational, 3, testing::Rationals(true, {{1, 1}, {2, 1}, {3, 1}}));
  complete.AddAscii(gps, 3, "E");
  complete.Add(gps, 4, testing::kRational, 3, testing::Rationals(true, {{1, 1}, {2, 1}, {3, 1}}));
  complete.Add(gps, 5, testing::kByte, 1, {0});
  complete.Add(gps, 6, testing::kRational, 1, testing::Rationals(true, {{1, 1}}));
  struct Case {
    const char* name;
    Bytes photo;
    int32_t exif_base;
    int track;
    WriteOutcome expected;
  };
  const Case cases[] = {
      {"a photo to tag", Photo(), kPhotoExifBase, 20, WriteOutcome::kTagged},
      {"a photo with maker data", PhotoWithMakerData(), testing::kJpegExifBase, 20, WriteOutcome::kTagged},
      {"complete GPS information", testing::JpegWithTiff(complete.Build()), testing::kJpegExifBase, 16,
       WriteOutcome::kGpsComplete},
      {"complete but for the speed of a TRL20 track", testing::JpegWithTiff(complete.Build()),
       testing::kJpegExifBase, 20, WriteOutcome::kTagged},
      {"an empty file", {}, kPhotoExifBase, 20, WriteOutcome::kUnreadable},
      {"no Exif segment where the shooting time was", Photo(), kPhotoExifBase + 2, 20,
       WriteOutcome::kUnreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path save = save_ / std::to_string(&c - cases);
    fs::create_directory(save);
    const fs::path photo = photos_ / "photo.jpg";
    testing::WriteFileBytes(photo, c.photo);
    PhotoWrite request = Request(photo, save);
    request.ExifBase = c.exif_base;
    request.TrackRecordSize = c.track;
    EXPECT_EQ(PreviewGpsWrite(request), c.expected);
    EXPECT_TRUE(FilesIn(save).empty()) << "the preview writes nothing";
    EXPECT_EQ(testing::ReadFileBytes(photo), c.photo);
    EXPECT_EQ(WriteGpsToPhoto(request), c.expected);
  }
  const fs::path missing = photos_ / "missing.jpg";
  EXPECT_EQ(PreviewGpsWrite(Request(missing, save_)), WriteOutcome::kUnreadable);
}

// IFD0 may list its GPS pointer before its Exif pointer (out of tag order): the GPS IFD is then
// listed before the Exif and Interoperability IFDs, and moving the Interoperability IFD up to the
// third place must not send the GPS tags into it.
TEST_F(WriteGpsToPhotoTest, GpsPointerBeforeTheExifPointerKeepsTheGpsTagsInTheGpsIfd) {
  for (const bool intel : {true, false}) {
    SCOPED_TRACE(intel ? "Intel order" : "Motorola order");
    testing::TiffBuilder tiff(intel);
    const int ifd0 = tiff.AddIfd();
    const int gps = tiff.AddIfd();
    const int exif = tiff.AddIfd();
    const int interop = tiff.AddIfd();
    tiff.AddPointer(ifd0, 34853, gps);
    tiff.AddPointer(ifd0, 34665, exif);
    tiff.AddAscii(gps, 1, "N");
    tiff.AddAscii(exif, 36867, "2010:01:01 22:05:09");
    tiff.AddPointer(exif, 40965, interop);
    tiff.AddAscii(interop, 1, "R98");
    const fs::path folder = photos_ / (intel ? "ii" : "mm");
    const fs::path save = save_ / (intel ? "ii" : "mm");
    fs::create_directory(folder);
    fs::create_directory(save);
    const fs::path photo = folder / "photo.jpg";
    testing::WriteFileBytes(photo, testing::JpegWithTiff(tiff.Build()));
    PhotoWrite request = Request(photo, save);
    request.ExifBase = testing::kJpegExifBase;
    request.OverwriteGps = true;
    // The read-back check would refuse a rewrite that put anything into the Interoperability IFD.
    ASSERT_EQ(WriteGpsToPhoto(request), WriteOutcome::kTagged);
    const std::unique_ptr<Stream> result = OpenForRead(save / "photo.jpg");
    const std::optional<ExifPreScan> scan = PreScanPhoto(*result, request);
    ASSERT_TRUE(scan);
    for (uint16_t tag : {1, 2, 3, 4, 5, 6, 12, 13}) EXPECT_TRUE(scan->GpsTagsPresent.Has(tag)) << tag;
  }
}

// A MakerNote block of 34 bytes: "PRV\0", an IFD of two LONGs, 0x0101 `start` and 0x0102
// `length`, and its link.
Bytes StartAndLengthBlock(bool intel, uint32_t start, uint32_t length) {
  testing::ByteWriter w(intel);
  w.Text("PRV");
  w.U8(0);
  w.U16(2);
  w.U16(0x0101);
  w.U16(4);
  w.U32(1);
  w.U32(start);
  w.U16(0x0102);
  w.U16(4);
  w.U32(1);
  w.U32(length);
  w.U32(0);
  return w.bytes();
}

// IFD0 (with a description of `description` bytes, which the rewrite moves, when not 0) and an
// Exif IFD holding `block` as its MakerNote.
Bytes TiffWithMakerNote(bool intel, const Bytes& block, uint32_t description) {
  testing::TiffBuilder tiff(intel);
  const int ifd0 = tiff.AddIfd();
  const int exif = tiff.AddIfd();
  tiff.AddPointer(ifd0, 34665, exif);
  if (description > 0) tiff.Add(ifd0, 270, 2, description, Bytes(description, 'd'));
  tiff.Add(exif, 37500, 7, static_cast<uint32_t>(block.size()), block);
  return tiff.Build();
}

// A MakerNote preview (a start and a length tag) whose bytes lie in the photo's data behind the
// Exif segment, as some cameras write it: the segment grows, the data behind it moves, and the
// start must move by as much (offsets counted from the TIFF header or from the block).
TEST_F(WriteGpsToPhotoTest, PreviewBehindTheSegmentIsFoundWhereItMoved) {
  const Bytes preview = {0xFF, 0xD8, 0xFF, 0xE0, 'p', 'r', 'e', 'v', 'i', 'e', 'w', 0xFF, 0xD9};
  for (const bool from_block : {false, true}) {
    for (const bool intel : {true, false}) {
      SCOPED_TRACE(std::string(from_block ? "from the block" : "from the TIFF header") +
                   (intel ? ", Intel order" : ", Motorola order"));
      auto block_for = [&](uint32_t start) {
        return StartAndLengthBlock(intel, start, static_cast<uint32_t>(preview.size()));
      };
      auto photo_for = [&](uint32_t start) {
        Bytes bytes = testing::JpegWithTiff(TiffWithMakerNote(intel, block_for(start), 0));
        bytes.insert(bytes.end(), preview.begin(), preview.end());
        return bytes;
      };
      // The block's TIFF offset and the preview's file offset do not depend on `start`.
      const Bytes probe = photo_for(0);
      const Bytes block0 = block_for(0);
      const auto block_at = std::search(probe.begin(), probe.end(), block0.begin(), block0.end()) - probe.begin();
      const auto preview_at = static_cast<int64_t>(probe.size() - preview.size());
      const int64_t base = from_block ? block_at : testing::kJpegExifBase;
      const Bytes original = photo_for(static_cast<uint32_t>(preview_at - base));
      const Bytes result = TaggedInSaveFolder(std::to_string(from_block) + std::to_string(intel), original);
      ASSERT_GT(result.size(), original.size()) << "the segment grew";
      // The block kept its place; its start field (block byte 14) leads to the preview's bytes.
      const auto field = static_cast<size_t>(block_at + 14);
      const uint32_t start = intel ? testing::U32At(result, field)
                                   : (uint32_t{result[field]} << 24 | uint32_t{result[field + 1]} << 16 |
                                      uint32_t{result[field + 2]} << 8 | result[field + 3]);
      EXPECT_EQ(Bytes(result.begin() + base + start, result.begin() + base + start + preview.size()), preview);
      EXPECT_EQ(static_cast<int64_t>(start) + base, static_cast<int64_t>(result.size() - preview.size()));
    }
  }
}

// A MakerNote start and length that name bytes other than a JPEG (a preview that a program has
// blanked, or a maker's own data) in the Exif segment behind the block, where nothing else refers
// to them: the rewrite writes its own IFDs and values there, so those bytes must keep their place
// with the block for the start to lead to them still.
TEST_F(WriteGpsToPhotoTest, DataNamedBehindTheBlockInTheSegmentKeepsItsPlace) {
  const Bytes data = {'<', 'n', 'o', ' ', 'J', 'P', 'E', 'G', ' ', 'h', 'e', 'r', 'e', '>'};
  for (const bool intel : {true, false}) {
    SCOPED_TRACE(intel ? "Intel order" : "Motorola order");
    auto block_for = [&](uint32_t start, bool in_intel) {
      return StartAndLengthBlock(in_intel, start, static_cast<uint32_t>(data.size()));
    };
    // The data stands at the segment's end, behind everything the TIFF structure holds.
    auto tiff_for = [&](uint32_t start) {
      Bytes bytes = TiffWithMakerNote(intel, block_for(start, intel), 40);
      bytes.insert(bytes.end(), data.begin(), data.end());
      return bytes;
    };
    const auto data_at = static_cast<uint32_t>(tiff_for(0).size() - data.size());
    const Bytes original = testing::JpegWithTiff(tiff_for(data_at));
    const Bytes block = block_for(data_at, intel);
    const auto block_at = std::search(original.begin(), original.end(), block.begin(), block.end()) - original.begin();
    const Bytes result = TaggedInSaveFolder(intel ? "ii" : "mm", original);
    // The block kept its place and its start field; the bytes it names are the data.
    ASSERT_EQ(Bytes(result.begin() + block_at, result.begin() + block_at + static_cast<int64_t>(block.size())), block);
    const auto at = static_cast<size_t>(testing::kJpegExifBase) + data_at;
    ASSERT_LE(at + data.size(), result.size());
    EXPECT_EQ(Bytes(result.begin() + static_cast<int64_t>(at), result.begin() + static_cast<int64_t>(at + data.size())), data);
  }
}

}  // namespace
}  // namespace viva

namespace viva {
namespace {

// The GPS values a reader finds in a written Exif segment, decoded in the segment's byte order;
// a value that cannot be decoded (unknown reference, zero denominator, another type or count) is
// none, and the others stay.
TEST(ReadReceivedGps, DecodesWhatAReaderFindsAndNothingItCannot) {
  using testing::kAscii;
  using testing::kByte;
  using testing::kRational;
  using testing::kSRational;
  struct Tag {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    std::vector<std::pair<uint32_t, uint32_t>> rationals;  // for RATIONAL values
    uint8_t letter = 0;                                    // for references
  };
  struct Row {
    const char* name;
    std::vector<Tag> tags;
    std::optional<double> latitude, longitude, altitude, speed;
  };
  const Tag north{1, kAscii, 2, {}, 'N'};
  const Tag south{1, kAscii, 2, {}, 'S'};
  const Tag east{3, kAscii, 2, {}, 'E'};
  const Tag west{3, kAscii, 2, {}, 'W'};
  // 35 degrees 30 minutes 36.00 seconds: 35.51; 139 degrees 45 minutes 0.36 seconds: 139.7501.
  const Tag latitude{2, kRational, 3, {{35, 1}, {30, 1}, {3600, 100}}};
  const Tag longitude{4, kRational, 3, {{139, 1}, {45, 1}, {36, 100}}};
  const Row rows[] = {
      {"everything, above sea level, km/h",
       {north, latitude, east, longitude, {5, kByte, 1, {}, 0}, {6, kRational, 1, {{1250, 100}}},
        {12, kAscii, 2, {}, 'K'}, {13, kRational, 1, {{3600, 100}}}},
       35.51, 139.7501, 12.5, 36.0},
      {"south, west, below sea level, knots",
       {south, latitude, west, longitude, {5, kByte, 1, {}, 1}, {6, kRational, 1, {{5, 2}}},
        {12, kAscii, 2, {}, 'N'}, {13, kRational, 1, {{10, 1}}}},
       -35.51, -139.7501, -2.5, 18.52},
      {"miles an hour; no altitude reference is above sea level",
       {north, latitude, east, longitude, {6, kRational, 1, {{7, 1}}}, {12, kAscii, 2, {}, 'M'},
        {13, kRational, 1, {{10, 1}}}},
       35.51, 139.7501, 7.0, 16.09344},
      // Summed one part after the other in doubles, it came out as 70.53999999999999.
      {"70 degrees 32 minutes 24.00 seconds west",
       {north, latitude, west, {4, kRational, 3, {{70, 1}, {32, 1}, {2400, 100}}}}, 35.51, -70.54,
       std::nullopt, std::nullopt},
      {"no speed reference is km/h", {north, latitude, east, longitude, {13, kRational, 1, {{9, 1}}}},
       35.51, 139.7501, std::nullopt, 9.0},
      {"a latitude without its reference", {latitude, east, longitude}, std::nullopt, 139.7501,
       std::nullopt, std::nullopt},
      {"an unknown reference letter", {{1, kAscii, 2, {}, 'X'}, latitude, east, longitude},
       std::nullopt, 139.7501, std::nullopt, std::nullopt},
      {"a zero denominator", {north, {2, kRational, 3, {{35, 1}, {30, 0}, {0, 1}}}, east, longitude},
       std::nullopt, 139.7501, std::nullopt, std::nullopt},
      // As a phone writes them (HMD Nokia 8.3 5G); readers take them as they take RATIONALs.
      {"signed rationals", {north, {2, kSRational, 3, {{35, 1}, {30, 1}, {3600, 100}}}, east, longitude,
                            {6, kSRational, 1, {{0xFFFFFFF9, 1}}}},
       35.51, 139.7501, -7.0, std::nullopt},
      {"two values where one is due", {north, latitude, east, longitude, {6, kRational, 2, {{7, 1}, {8, 1}}}},
       35.51, 139.7501, std::nullopt, std::nullopt},
      {"an unknown speed unit", {north, latitude, east, longitude, {12, kAscii, 2, {}, 'Q'},
                                 {13, kRational, 1, {{9, 1}}}},
       35.51, 139.7501, std::nullopt, std::nullopt},
      {"no GPS IFD", {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    for (const bool intel : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + (intel ? ", Intel" : ", Motorola"));
      testing::TiffBuilder tiff(intel);
      const int ifd0 = tiff.AddIfd();
      tiff.AddShort(ifd0, 274, 1);
      if (!row.tags.empty()) {
        const int gps = tiff.AddIfd();
        tiff.AddPointer(ifd0, 34853, gps);
        for (const Tag& tag : row.tags) {
          const Bytes value = tag.type == kRational || tag.type == kSRational
                                  ? [&] {
                                      Bytes bytes;
                                      for (auto [n, d] : tag.rationals) {
                                        const Bytes one = testing::Rationals(intel, {{n, d}});
                                        bytes.insert(bytes.end(), one.begin(), one.end());
                                      }
                                      return bytes;
                                    }()
                                  : Bytes{tag.letter, 0};
          tiff.Add(gps, tag.tag, tag.type, tag.count, tag.type == kByte ? Bytes{tag.letter} : value);
        }
      }
      // The TIFF header 6 bytes into the stream, as behind "Exif\0\0".
      Bytes bytes = {'E', 'x', 'i', 'f', 0, 0};
      const Bytes structure = tiff.Build();
      bytes.insert(bytes.end(), structure.begin(), structure.end());
      MemoryStream output(bytes);
      const ReceivedGps got = ReadReceivedGps(output, 6);
      const auto expect = [](const std::optional<double>& have, const std::optional<double>& want) {
        ASSERT_EQ(have.has_value(), want.has_value());
        if (want) {
          EXPECT_NEAR(*have, *want, 1e-9);
        }
      };
      expect(got.latitude, row.latitude);
      expect(got.longitude, row.longitude);
      // The position is the double nearest its degrees, minutes and seconds, as a reader prints it
      // (35.51, not 35.510000000000005).
      if (got.latitude && row.latitude) {
        EXPECT_EQ(*got.latitude, *row.latitude);
      }
      if (got.longitude && row.longitude) {
        EXPECT_EQ(*got.longitude, *row.longitude);
      }
      expect(got.altitude, row.altitude);
      expect(got.speed, row.speed);
    }
  }
}

}  // namespace
}  // namespace viva
