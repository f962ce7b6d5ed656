// A photo without an Exif segment receives one: where it goes, what it holds, what stays, and
// which photos are left alone.
#include "exif_write/exif_insert.h"

#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "exif_read/jpeg_marker.h"
#include "exif_read/shooting_time.h"
#include "exif_write/gps_writer.h"
#include "platform/errors.h"
#include "platform/stream.h"
#include "rewrite_fixtures.h"
#include "support/environment.h"

namespace viva {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::JpegBuilder;

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Bytes kJfif = {'J', 'F', 'I', 'F', 0, 1, 2, 1, 1, 44, 1, 44, 0, 0};  // 300 dpi
const Bytes kJfxx = {'J', 'F', 'X', 'X', 0, 0x13};
const Bytes kXmp = Text(std::string("http://ns.adobe.com/xap/1.0/") + '\0' + "<x:xmpmeta/>");

Bytes ExifPayload() {
  testing::TiffBuilder tiff(true);
  const int ifd0 = tiff.AddIfd();
  tiff.AddAscii(ifd0, 271, "Maker");
  return Bytes{'E', 'x', 'i', 'f', 0, 0} + tiff.Build();
}

std::optional<uint64_t> InsertionIn(const Bytes& photo) {
  MemoryStream stream(photo);
  return FindExifInsertion(stream);
}

TEST(FindExifInsertionTest, BehindTheLeadingApp0SegmentsOfAPhotoWithoutExif) {
  const Bytes icc(300, 7);
  struct Case {
    const char* name;
    Bytes photo;
    std::optional<uint64_t> expected;
  };
  const Case cases[] = {
      {"JFIF", JpegBuilder().Soi().Segment(0xE0, kJfif).ImageAndEoi().Build(), 2 + 4 + kJfif.size()},
      {"JFIF and a JFXX thumbnail", JpegBuilder().Soi().Segment(0xE0, kJfif).Segment(0xE0, kJfxx).ImageAndEoi().Build(),
       2 + 4 + kJfif.size() + 4 + kJfxx.size()},
      {"no APP0: behind the SOI", JpegBuilder().Soi().Segment(0xE2, icc).Segment(0xE1, kXmp).ImageAndEoi().Build(), 2},
      {"an APP0 behind another segment stays behind the new one",
       JpegBuilder().Soi().Segment(0xE2, icc).Segment(0xE0, kJfif).ImageAndEoi().Build(), 2},
      {"fill bytes in front of the markers",
       JpegBuilder().Soi().Raw({0xFF, 0xFF}).Segment(0xE0, kJfif).Raw({0xFF}).Segment(0xE1, kXmp).ImageAndEoi().Build(),
       2 + 2 + 4 + kJfif.size()},
      {"an XMP segment is no Exif segment", JpegBuilder().Soi().Segment(0xE1, kXmp).ImageAndEoi().Build(), 2},
      // Photos with an Exif segment that the shooting-time reader did not use: a second one in
      // front would hide it from every reader.
      {"an Exif segment behind 65,000 bytes of other segments",
       JpegBuilder().Soi().Segment(0xE0, kJfif).Segment(0xE2, Bytes(65000, 1)).Segment(0xE1, ExifPayload())
           .ImageAndEoi().Build(),
       std::nullopt},
      {"an Exif segment behind the quantization tables",
       JpegBuilder().Soi().Segment(0xDB, Bytes(65, 1)).Segment(0xE1, ExifPayload()).ImageAndEoi().Build(),
       std::nullopt},
      {"a malformed Exif segment", JpegBuilder().Soi().Segment(0xE1, Text("Exif")).ImageAndEoi().Build(), std::nullopt},
      // Photos whose segments cannot be walked to the image.
      {"no JPEG", Text("\x89PNG\r\n\x1a\n and more bytes"), std::nullopt},
      {"ends before the image", JpegBuilder().Soi().Segment(0xE0, kJfif).Build(), std::nullopt},
      {"a segment that runs past the end", JpegBuilder().Soi().Raw({0xFF, 0xE0, 0x40, 0x00, 'J'}).Build(), std::nullopt},
      {"a length below 2", JpegBuilder().Soi().Raw({0xFF, 0xE0, 0x00, 0x01}).ImageAndEoi().Build(), std::nullopt},
      {"an EOI before the image", JpegBuilder().Soi().Raw({0xFF, 0xD9}).ImageAndEoi().Build(), std::nullopt},
      {"a byte that is no marker", JpegBuilder().Soi().Raw({0x00, 0xE0}).ImageAndEoi().Build(), std::nullopt},
      {"only fill bytes", JpegBuilder().Soi().Raw(Bytes(70000, 0xFF)).Build(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(InsertionIn(c.photo), c.expected);
  }
}

TEST(FindExifInsertionTest, GivesUpOnEndlessSegmentLists) {
  JpegBuilder jpeg;
  jpeg.Soi();
  for (int i = 0; i < kMaxJpegSegments + 1; ++i) jpeg.Segment(0xE3, {});
  EXPECT_EQ(InsertionIn(jpeg.ImageAndEoi().Build()), std::nullopt);
}

// A scan: JFIF, an ICC profile and XMP, then the image.
Bytes Scan() {
  return JpegBuilder().Soi().Segment(0xE0, kJfif).Segment(0xE2, Bytes(300, 7)).Segment(0xE1, kXmp).ImageAndEoi().Build();
}
constexpr uint64_t kScanInsertion = 2 + 4 + 14;

TEST(InsertExifSegmentTest, AddsTheSegmentAndKeepsEveryByteOfThePhoto) {
  const Bytes photo = Scan();
  ASSERT_EQ(InsertionIn(photo), kScanInsertion);
  MemoryStream source(photo);
  MemoryStream target;
  const PhotoWrite request = testing::RequestFor(0, 20);
  EXPECT_EQ(InsertExifSegment(source, target, request, kScanInsertion), kScanInsertion + 10);
  const Bytes out = target.bytes();

  const uint32_t length = uint32_t{out[kScanInsertion + 2]} << 8 | out[kScanInsertion + 3];
  const uint64_t tail = kScanInsertion + 2 + length;
  ASSERT_EQ(out.size(), photo.size() + 2 + length);
  EXPECT_EQ(testing::Slice(out, 0, kScanInsertion), testing::Slice(photo, 0, kScanInsertion));
  EXPECT_EQ(testing::Slice(out, tail, photo.size() - kScanInsertion),
            testing::Slice(photo, kScanInsertion, photo.size() - kScanInsertion));
  EXPECT_EQ(testing::Slice(out, kScanInsertion, 10), (Bytes{0xFF, 0xE1, out[kScanInsertion + 2], out[kScanInsertion + 3],
                                                             'E', 'x', 'i', 'f', 0, 0}));
  // The shooting-time reader finds the new segment where the writer says it is.
  MemoryStream written(out);
  ExifHeader header;
  ReadShootingTime(written, header);
  EXPECT_EQ(header.ExifBase, static_cast<int32_t>(kScanInsertion + 10));
  EXPECT_TRUE(header.IntelOrder);

  MemoryStream reread(out);
  EXPECT_TRUE(InsertedExifReadsBack(source, reread, kScanInsertion));
}

// The read-back refuses an output in which anything but the new segment and the index differs.
TEST(InsertExifSegmentTest, ReadBackFindsEveryChange) {
  const Bytes photo = Scan();
  MemoryStream source(photo);
  MemoryStream target;
  InsertExifSegment(source, target, testing::RequestFor(0, 16), kScanInsertion);
  const Bytes out = target.bytes();
  const size_t tail = out.size() - (photo.size() - kScanInsertion);
  struct Case {
    const char* name;
    size_t at;
  };
  const Case cases[] = {
      {"the JFIF segment in front", 10},
      {"the segment's identifier", kScanInsertion + 6},
      {"the IFD0 entry", kScanInsertion + 10 + 11},
      {"the GPS IFD's first tag", kScanInsertion + 10 + 28},
      {"the ICC segment behind", tail + 100},
      {"the XMP segment's length", tail + 4 + 300 + 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes damaged = out;
    damaged[c.at] ^= 0x5A;
    MemoryStream reread(damaged);
    EXPECT_FALSE(InsertedExifReadsBack(source, reread, kScanInsertion));
  }
  MemoryStream shorter(testing::Slice(out, 0, tail + 10));
  EXPECT_FALSE(InsertedExifReadsBack(source, shorter, kScanInsertion));
}

TEST(InsertExifSegmentTest, RefusesAPositionTheTagsCannotHoldBeforeWriting) {
  MemoryStream source(Scan());
  MemoryStream target;
  PhotoWrite request = testing::RequestFor(0, 16);
  request.fix.FixLatitude = std::numeric_limits<float>::infinity();
  EXPECT_THROW(InsertExifSegment(source, target, request, kScanInsertion), RangeError);
  EXPECT_EQ(target.Size(), 0u);
}

// exiftool, the independent reader, finds the GPS tags, no warning, and the JFIF resolution as it
// was (nothing in the new IFD0 contradicts it).
TEST(InsertExifSegmentTest, ExiftoolReadsTheAddedGpsTags) {
  if (!testing::HaveExiftool()) GTEST_SKIP() << "exiftool is not on the PATH";
  testing::ScratchDir dir;
  const fs::path photos = dir / "photos";
  const fs::path save = dir / "save";
  fs::create_directory(photos);
  fs::create_directory(save);
  testing::WriteFileBytes(photos / "scan.jpg", Scan());
  PhotoWrite request = testing::RequestFor(0, 20);
  request.photo = photos / "scan.jpg";
  request.SaveFolder = save;
  EXPECT_EQ(PreviewGpsWrite(request), WriteOutcome::kTagged);
  EXPECT_TRUE(fs::is_empty(save));
  ASSERT_EQ(WriteGpsToPhoto(request), WriteOutcome::kTagged);
  std::string text;
  testing::RunCommand("exiftool -q -q -n -T -GPSLatitude -GPSLongitude -GPSAltitude -GPSSpeed -GPSDateStamp "
                      "-GPSTimeStamp -XResolution -ResolutionUnit -Warning " +
                          testing::ShellQuote(save / "scan.jpg"),
                      &text);
  // The longitude is the single 139.7454f: 139 44' 43.47".
  EXPECT_EQ(text, "-33.8568\t139.745408333333\t-12.35\t45.6\t2010:01:01\t13:05:09\t300\t1\t-\n");
}

}  // namespace
}  // namespace viva
