#include "exif_read/exif_thumbnail.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/builders.h"
#include "support/environment.h"

namespace viva {
namespace {

using testing::Bytes;
using testing::JpegBuilder;
using testing::TiffBuilder;

// A tiny thumbnail: SOI, a few bytes, EOI.
const Bytes kThumbnail = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x03, 0x07, 0x11, 0x22, 0xFF, 0xD9};

// IFD0 (one entry) linked to IFD1, which names the thumbnail at the end of the TIFF data.
TiffBuilder TiffWithThumbnail(bool intel, const Bytes& thumbnail) {
  TiffBuilder tiff(intel);
  const int ifd0 = tiff.AddIfd();
  tiff.AddShort(ifd0, 274, 1);  // Orientation
  const int ifd1 = tiff.AddIfd();
  tiff.AddShort(ifd1, 259, 6);  // Compression: JPEG
  tiff.SetThumbnail(ifd1, thumbnail);
  tiff.Link(ifd0, ifd1);
  return tiff;
}

Bytes Photo(const Bytes& tiff) { return JpegBuilder().Soi().ExifApp1(tiff).ImageAndEoi().Build(); }

std::optional<Bytes> Read(const Bytes& photo) {
  MemoryStream stream(photo);
  return ReadExifThumbnail(stream);
}

TEST(ExifThumbnail, ReadsTheBytesThatIfd1NamesInEitherOrder) {
  for (bool intel : {true, false}) {
    SCOPED_TRACE(intel ? "Intel" : "Motorola");
    const auto thumbnail = Read(Photo(TiffWithThumbnail(intel, kThumbnail).Build()));
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(*thumbnail, kThumbnail);
  }
}

TEST(ExifThumbnail, FindsTheExifSegmentBehindOtherSegments) {
  const Bytes jfif = {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  const Bytes xmp = {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', 0, 'x'};
  // Any marker may stand behind fill bytes (0xFF).
  for (const Bytes& fill : {Bytes{}, Bytes{0xFF, 0xFF}}) {
    SCOPED_TRACE(std::to_string(fill.size()) + " fill bytes in front of each marker");
    const Bytes photo = JpegBuilder()
                            .Soi()
                            .Raw(fill)
                            .Segment(0xE0, jfif)
                            .Raw(fill)
                            .Segment(0xE1, xmp)
                            .Raw(fill)
                            .ExifApp1(TiffWithThumbnail(true, kThumbnail).Build())
                            .ImageAndEoi()
                            .Build();
    const auto thumbnail = Read(photo);
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(*thumbnail, kThumbnail);
  }
}

// The thumbnail of the segment that the shooting time is read from: the first APP1 segment whose
// data begins "Exif", whatever the two bytes behind it.
TEST(ExifThumbnail, ComesFromTheSegmentOfTheShootingTime) {
  const Bytes other = {0xFF, 0xD8, 0x01, 0x02, 0xFF, 0xD9};
  auto app1 = [](uint8_t sixth, const Bytes& thumbnail) {
    Bytes payload = {'E', 'x', 'i', 'f', 0, sixth};
    const Bytes tiff = TiffWithThumbnail(true, thumbnail).Build();
    payload.insert(payload.end(), tiff.begin(), tiff.end());
    return payload;
  };
  const struct {
    const char* name;
    Bytes photo;
  } cases[] = {
      {"Exif\\0\\xFF",
       JpegBuilder().Soi().Segment(0xE1, app1(0xFF, kThumbnail)).ImageAndEoi().Build()},
      {"Exif\\0\\xFF, then a second segment Exif\\0\\0",
       JpegBuilder()
           .Soi()
           .Segment(0xE1, app1(0xFF, kThumbnail))
           .Segment(0xE1, app1(0, other))
           .ImageAndEoi()
           .Build()},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const auto thumbnail = Read(row.photo);
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(*thumbnail, kThumbnail);
  }
}

// Patches the 4-byte value field of the IFD1 entry with `tag` (Intel TIFF).
void PatchIfd1Value(Bytes& tiff, const TiffBuilder& builder, uint16_t tag, uint32_t value) {
  const uint32_t ifd1 = builder.IfdOffset(1);
  const uint16_t count = static_cast<uint16_t>(tiff[ifd1] | tiff[ifd1 + 1] << 8);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t entry = ifd1 + 2 + 12 * i;
    if ((tiff[entry] | tiff[entry + 1] << 8) == tag) {
      for (int b = 0; b < 4; ++b) tiff[entry + 8 + b] = static_cast<uint8_t>(value >> (8 * b));
      return;
    }
  }
  FAIL() << "no entry " << tag;
}

TEST(ExifThumbnail, GivesNoneForEveryThumbnailThatCannotBeTrusted) {
  const TiffBuilder builder = TiffWithThumbnail(true, kThumbnail);
  const Bytes good = builder.Build();
  const uint32_t at = builder.ThumbnailOffset();
  const uint32_t tiff_size = static_cast<uint32_t>(good.size());
  struct Case {
    const char* name;
    uint16_t tag;
    uint32_t value;
  };
  const Case cases[] = {
      {"length one byte past the segment", 514, tiff_size - at + 1},
      {"length that wraps 32 bits with the offset", 514, 0xFFFFFFFFu - at + 2},
      {"length 0", 514, 0},
      {"offset past the segment", 513, tiff_size + 100},
      {"offset at the very end", 513, tiff_size},
      {"offset onto bytes that are no JPEG", 513, 8},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    Bytes tiff = good;
    PatchIfd1Value(tiff, builder, row.tag, row.value);
    EXPECT_FALSE(Read(Photo(tiff)));
  }
}

TEST(ExifThumbnail, GivesNoneWithoutIfd1OrItsTags) {
  TiffBuilder no_link(true);
  no_link.AddShort(no_link.AddIfd(), 274, 1);
  EXPECT_FALSE(Read(Photo(no_link.Build())));

  TiffBuilder no_length(true);
  const int ifd0 = no_length.AddIfd();
  const int ifd1 = no_length.AddIfd();
  no_length.AddLong(ifd1, 513, 8);
  no_length.Link(ifd0, ifd1);
  EXPECT_FALSE(Read(Photo(no_length.Build())));

  // IFD0 linking to itself is no IFD1.
  TiffBuilder self(true);
  const int only = self.AddIfd();
  self.SetThumbnail(only, kThumbnail);
  self.Link(only, only);
  EXPECT_FALSE(Read(Photo(self.Build())));

  EXPECT_FALSE(Read(JpegBuilder().Soi().ImageAndEoi().Build()));
  EXPECT_FALSE(Read(Bytes{'G', 'I', 'F', '8'}));
  EXPECT_FALSE(Read(Bytes{}));
}

TEST(ExifThumbnail, AFileCutShortAnywhereGivesNoneOrTheWholeThumbnail) {
  const Bytes photo = Photo(TiffWithThumbnail(false, kThumbnail).Build());
  for (size_t cut = 0; cut < photo.size(); ++cut) {
    SCOPED_TRACE(cut);
    const auto thumbnail = Read(Bytes(photo.begin(), photo.begin() + static_cast<long>(cut)));
    if (thumbnail) {
      EXPECT_EQ(*thumbnail, kThumbnail);
    }
  }
  // Cut inside the Exif segment: the thumbnail at its end is gone.
  const size_t inside = 12 + TiffWithThumbnail(false, kThumbnail).ThumbnailOffset() + 4;
  EXPECT_FALSE(Read(Bytes(photo.begin(), photo.begin() + static_cast<long>(inside))));
}

// exiftool is the judge of what the sample cameras' thumbnails are (one exiftool run writes each
// photo's IFD1 thumbnail as NAME.EXT.thumb; a photo without one gets no file).
TEST(ExifThumbnail, SamplePhotosGiveTheThumbnailThatExiftoolExtracts) {
  VIVA_REQUIRE_CORPUS();
  if (!testing::HaveExiftool()) GTEST_SKIP() << "exiftool not found";
  const testing::ScratchDir scratch;
  const std::vector<std::filesystem::path> photos = testing::CorpusPhotos();
  std::string arguments;
  for (const auto& photo : photos) arguments += photo.string() + "\n";
  testing::WriteFileBytes(scratch / "photos.args", Bytes(arguments.begin(), arguments.end()));
  testing::RunCommand("exiftool -q -q -b -IFD1:ThumbnailImage -W " +
                      testing::ShellQuote(scratch.path()) + "/%f.%e.thumb -@ " +
                      testing::ShellQuote(scratch / "photos.args"));
  int compared = 0;
  for (const auto& photo : photos) {
    SCOPED_TRACE(photo.string());
    const std::filesystem::path expected_file =
        scratch.path() / (photo.filename().string() + ".thumb");
    const auto thumbnail = ReadExifThumbnail(photo);
    if (!std::filesystem::exists(expected_file)) {
      EXPECT_FALSE(thumbnail);
      continue;
    }
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(*thumbnail, testing::ReadFileBytes(expected_file));
    ++compared;
  }
  EXPECT_GT(compared, 20);
}

}  // namespace
}  // namespace viva
