#include "exif_read/photo_time.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/builders.h"

namespace viva {
namespace {

using testing::Bytes;
using testing::JpegBuilder;
using testing::TiffBuilder;

constexpr uint16_t kExifIfdPointer = 0x8769;
constexpr uint16_t kDateTimeOriginal = 0x9003;
constexpr uint16_t kOffsetTime = 0x9010;
constexpr uint16_t kOffsetTimeOriginal = 0x9011;

// 2024-07-14 15:30:00 as if it were UTC: 19918 days after 1970-01-01, and 55800 seconds.
constexpr int64_t kBastilleDay = 19918LL * 86400 + 15 * 3600 + 30 * 60;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// IFD0 -> Exif IFD with DateTimeOriginal and the offsets given (nullopt: the tag is left out).
Bytes PhotoWithOffsets(bool intel, std::optional<std::string> original,
                       std::optional<std::string> plain) {
  TiffBuilder tiff(intel);
  const int ifd0 = tiff.AddIfd();
  const int exif = tiff.AddIfd();
  tiff.AddPointer(ifd0, kExifIfdPointer, exif);
  tiff.AddAscii(exif, kDateTimeOriginal, "2024:07:14 15:30:00");
  if (plain) tiff.AddAscii(exif, kOffsetTime, *plain);
  if (original) tiff.AddAscii(exif, kOffsetTimeOriginal, *original);
  return JpegBuilder().Soi().ExifApp1(tiff.Build()).ImageAndEoi().Build();
}

std::optional<int32_t> OffsetOf(const Bytes& photo) {
  MemoryStream stream(photo);
  return ReadPhotoTimeDetails(stream, false).exif_offset;
}

TEST(PhotoOffsetTest, OffsetTimeOriginalThenOffsetTime) {
  const struct {
    const char* name;
    std::optional<std::string> original;
    std::optional<std::string> plain;
    std::optional<int32_t> expected;
  } cases[] = {
      {"east", "+09:00", std::nullopt, 9 * 3600},
      {"west, half hour", "-03:30", std::nullopt, -(3 * 3600 + 30 * 60)},
      {"quarter hour", "+05:45", "+01:00", 5 * 3600 + 45 * 60},
      {"original missing: OffsetTime", std::nullopt, "-05:00", -5 * 3600},
      {"original malformed: OffsetTime", "+9:00", "+02:00", 2 * 3600},
      {"unknown (blanks): OffsetTime", "   :  ", "+01:00", 3600},
      {"both missing", std::nullopt, std::nullopt, std::nullopt},
      {"both malformed", "+25:00", "09:00", std::nullopt},
      {"minutes past 59", "+09:60", std::nullopt, std::nullopt},
      {"trailing text", "+09:00x", std::nullopt, std::nullopt},
      {"utc", "+00:00", std::nullopt, 0},
  };
  for (const auto& row : cases) {
    for (const bool intel : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + (intel ? " II" : " MM"));
      EXPECT_EQ(OffsetOf(PhotoWithOffsets(intel, row.original, row.plain)), row.expected);
    }
  }
}

TEST(PhotoOffsetTest, BrokenStructuresGiveNoOffset) {
  const Bytes good = PhotoWithOffsets(true, "+09:00", std::nullopt);
  ASSERT_EQ(OffsetOf(good), 9 * 3600);
  // Cut anywhere: never an offset from bytes that are not there, never a hang.
  for (size_t size = 0; size + 1 < good.size(); size += 7) {
    const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
    const std::optional<int32_t> offset = OffsetOf(cut);
    if (offset) {
      EXPECT_EQ(*offset, 9 * 3600) << "cut at " << size;
    }
  }
  EXPECT_FALSE(OffsetOf(Text("not a jpeg")).has_value());
  // A segment length below 2 ends the scan.
  EXPECT_FALSE(OffsetOf({0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x01, 0xFF, 0xD9}).has_value());
}

// The photo's own offset comes from the Exif segment that the shooting time is read from: the
// first APP1 segment whose data begins "Exif", whatever the two bytes behind it ("Exif\0\0" as
// cameras write it, "Exif\0\xFF" as some programs do).
TEST(PhotoOffsetTest, ReadFromTheSegmentOfTheShootingTime) {
  auto tiff_with = [](bool intel, const std::string& date, const std::string& offset) {
    TiffBuilder tiff(intel);
    const int ifd0 = tiff.AddIfd();
    const int exif = tiff.AddIfd();
    tiff.AddPointer(ifd0, kExifIfdPointer, exif);
    tiff.AddAscii(exif, kDateTimeOriginal, date);
    tiff.AddAscii(exif, kOffsetTimeOriginal, offset);
    return tiff.Build();
  };
  const Bytes tokyo = tiff_with(true, "2024:07:14 15:30:00", "+09:00");
  const Bytes paris = tiff_with(false, "2024:07:14 08:30:00", "+02:00");
  auto app1 = [](const Bytes& head, const Bytes& tiff) {
    return JpegBuilder().Segment(0xE1, Concat(head, tiff)).Build();
  };
  const Bytes zeros = Text(std::string("Exif\0\0", 6));
  const Bytes zero_ff = Text(std::string("Exif\0\xFF", 6));
  const Bytes soi = {0xFF, 0xD8};
  const Bytes image = JpegBuilder().ImageAndEoi().Build();
  const struct {
    const char* name;
    Bytes photo;
  } cases[] = {
      {"Exif\\0\\0", Concat(Concat(soi, app1(zeros, tokyo)), image)},
      {"Exif\\0\\xFF", Concat(Concat(soi, app1(zero_ff, tokyo)), image)},
      {"Exif\\0\\xFF, then a second segment Exif\\0\\0",
       Concat(Concat(Concat(soi, app1(zero_ff, tokyo)), app1(zeros, paris)), image)},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    MemoryStream stream(row.photo);
    const PhotoTime time = ReadPhotoTime(stream, true, false);
    EXPECT_EQ(time.time_source, "Exif");
    EXPECT_EQ(time.own_offset, 9 * 3600);
  }
}

Bytes XmpSegmentPayload(const std::string& packet) {
  return Concat(Concat(Text("http://ns.adobe.com/xap/1.0/"), Bytes{0}), Text(packet));
}

std::string XmpPacket(const std::string& description_attributes, const std::string& body) {
  return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
         "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description rdf:about=\"\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" "
         "xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\" " +
         description_attributes + ">" + body +
         "</rdf:Description></rdf:RDF></x:xmpmeta>"
         "<?xpacket end=\"w\"?>";
}

// IPTC IIM datasets of record 2 in a Photoshop 8BIM 0x0404 resource, in an APP13 payload.
Bytes PhotoshopPayload(const std::vector<std::pair<uint8_t, std::string>>& datasets) {
  Bytes iim;
  for (const auto& [dataset, value] : datasets) {
    iim.insert(iim.end(), {0x1C, 0x02, dataset, static_cast<uint8_t>(value.size() >> 8),
                           static_cast<uint8_t>(value.size() & 0xFF)});
    iim = Concat(iim, Text(value));
  }
  Bytes payload = Concat(Text("Photoshop 3.0"), Bytes{0});
  // Another resource first (0x03ED, a name "ab" padded to 4 bytes, 3 data bytes padded to 4).
  payload = Concat(payload, Concat(Text("8BIM"), {0x03, 0xED, 2, 'a', 'b', 0, 0, 0, 0, 3, 1, 2, 3, 0}));
  payload = Concat(payload, Concat(Text("8BIM"), {0x04, 0x04, 0, 0}));
  const uint32_t size = static_cast<uint32_t>(iim.size());
  payload.insert(payload.end(), {static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                                 static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)});
  return Concat(payload, iim);
}

std::optional<FallbackTime> FallbackOf(const Bytes& photo) {
  MemoryStream stream(photo);
  return ReadPhotoTimeDetails(stream, true).fallback;
}

TEST(FallbackTimeTest, XmpThenIptc) {
  const Bytes iptc = PhotoshopPayload({{55, "20240714"}, {60, "153000+0200"}});
  const struct {
    const char* name;
    std::optional<std::string> xmp;
    std::optional<Bytes> photoshop;
    std::optional<int64_t> local;
    std::optional<int32_t> offset;
    const char* source;
  } cases[] = {
      {"XMP attribute with offset", XmpPacket("exif:DateTimeOriginal=\"2024-07-14T15:30:00+09:00\"", ""),
       std::nullopt, kBastilleDay, 9 * 3600, "XMP exif:DateTimeOriginal"},
      {"XMP element, fraction, Z",
       XmpPacket("", "<exif:DateTimeOriginal>2024-07-14T15:30:00.25Z</exif:DateTimeOriginal>"),
       std::nullopt, kBastilleDay, 0, "XMP exif:DateTimeOriginal"},
      {"XMP one-digit offset hour, as Photoshop CS4 writes it",
       XmpPacket("", "<exif:DateTimeOriginal>2024-07-14T15:30:00.0+1:00</exif:DateTimeOriginal>"),
       std::nullopt, kBastilleDay, 3600, "XMP exif:DateTimeOriginal"},
      {"XMP offset without its colon", XmpPacket("exif:DateTimeOriginal=\"2024-07-14T15:30:00+0100\"", ""),
       std::nullopt, std::nullopt, std::nullopt, ""},
      {"XMP without offset, no seconds",
       XmpPacket("", "<photoshop:DateCreated> 2024-07-14T15:30 </photoshop:DateCreated>"),
       std::nullopt, kBastilleDay, std::nullopt, "XMP photoshop:DateCreated"},
      {"exif:DateTimeOriginal before photoshop:DateCreated",
       XmpPacket("photoshop:DateCreated=\"2001-01-01T00:00:00\"",
                 "<exif:DateTimeOriginal>2024-07-14T15:30:00-03:30</exif:DateTimeOriginal>"),
       std::nullopt, kBastilleDay, -(3 * 3600 + 30 * 60), "XMP exif:DateTimeOriginal"},
      {"XMP date only: IPTC", XmpPacket("photoshop:DateCreated=\"2024-07-14\"", ""), iptc,
       kBastilleDay, 2 * 3600, "IPTC"},
      {"malformed XMP: IPTC", std::string("<x:xmpmeta><rdf:RDF>"), iptc, kBastilleDay, 2 * 3600,
       "IPTC"},
      {"IPTC without offset", std::nullopt, PhotoshopPayload({{60, "153000"}, {55, "20240714"}}),
       kBastilleDay, std::nullopt, "IPTC"},
      {"IPTC without time", std::nullopt, PhotoshopPayload({{55, "20240714"}}), std::nullopt,
       std::nullopt, ""},
      {"IPTC day that does not exist", std::nullopt,
       PhotoshopPayload({{55, "20240231"}, {60, "153000"}}), std::nullopt, std::nullopt, ""},
      {"XMP month 13", XmpPacket("exif:DateTimeOriginal=\"2024-13-14T15:30:00\"", ""), std::nullopt,
       std::nullopt, std::nullopt, ""},
      {"nothing", std::nullopt, std::nullopt, std::nullopt, std::nullopt, ""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    JpegBuilder jpeg;
    jpeg.Soi();
    if (row.xmp) jpeg.Segment(0xE1, XmpSegmentPayload(*row.xmp));
    if (row.photoshop) jpeg.Segment(0xED, *row.photoshop);
    const std::optional<FallbackTime> found = FallbackOf(jpeg.ImageAndEoi().Build());
    ASSERT_EQ(found.has_value(), row.local.has_value());
    if (!found) continue;
    EXPECT_EQ(found->local_seconds, *row.local);
    EXPECT_EQ(found->offset, row.offset);
    EXPECT_EQ(found->source, row.source);
  }
}

TEST(FallbackTimeTest, MalformedPhotoshopBlocksEndTheReading) {
  // "Photoshop 3.0\0" (14 bytes), the 0x03ED resource (18), then the 0x0404 resource: its size
  // at bytes 40 to 43, its IIM data from byte 44 on (24 bytes).
  Bytes payload = PhotoshopPayload({{55, "20240714"}, {60, "153000"}});
  ASSERT_EQ(payload.size(), 68u);
  ASSERT_TRUE(FallbackOf(JpegBuilder().Soi().Segment(0xED, payload).ImageAndEoi().Build()));
  // The IPTC resource's size claims more bytes than there are (280).
  Bytes oversized = payload;
  oversized[42] = 0x01;
  // The first dataset's length (bytes 47 and 48) runs past the block.
  Bytes long_dataset = payload;
  long_dataset[47] = 0x7F;
  // A resource that is not 8BIM.
  Bytes foreign = payload;
  foreign[14] = 'X';
  for (const Bytes* bytes : {&oversized, &long_dataset, &foreign}) {
    const Bytes photo = JpegBuilder().Soi().Segment(0xED, *bytes).ImageAndEoi().Build();
    EXPECT_FALSE(FallbackOf(photo).has_value());
  }
}

TEST(FallbackTimeTest, NotReadUnlessAsked) {
  const Bytes photo = JpegBuilder()
                          .Soi()
                          .Segment(0xE1, XmpSegmentPayload(XmpPacket(
                                             "exif:DateTimeOriginal=\"2024-07-14T15:30:00\"", "")))
                          .ImageAndEoi()
                          .Build();
  MemoryStream stream(photo);
  EXPECT_FALSE(ReadPhotoTimeDetails(stream, false).fallback.has_value());
  EXPECT_TRUE(FallbackOf(photo).has_value());
}

TEST(FallbackTimeTest, ManySegmentsEndTheScan) {
  JpegBuilder jpeg;
  jpeg.Soi();
  for (int i = 0; i < kMaxSegments; ++i) jpeg.Segment(0xE2, Bytes{0});
  jpeg.Segment(0xE1, XmpSegmentPayload(XmpPacket("exif:DateTimeOriginal=\"2024-07-14T15:30:00\"", "")));
  EXPECT_FALSE(FallbackOf(jpeg.ImageAndEoi().Build()).has_value());
}

}  // namespace
}  // namespace viva

namespace viva {
namespace {

// Any marker may stand behind fill bytes (0xFF): the scan goes on past them, but not past a run
// longer than any photo holds.
TEST(ReadPhotoTimeTest, FillBytesInFrontOfMarkersAreSkipped) {
  TiffBuilder tiff(true);
  const int ifd0 = tiff.AddIfd();
  const int exif = tiff.AddIfd();
  tiff.AddPointer(ifd0, kExifIfdPointer, exif);
  tiff.AddAscii(exif, kOffsetTimeOriginal, "+09:00");
  const Bytes xmp = XmpSegmentPayload(XmpPacket("photoshop:DateCreated=\"2024-07-14T15:30:00+02:00\"", ""));
  for (const size_t fill : {size_t{1}, size_t{3}, size_t{kMaxFillBytes}, size_t{kMaxFillBytes} + 1}) {
    SCOPED_TRACE(std::to_string(fill) + " fill bytes in front of each marker");
    const Bytes photo = JpegBuilder()
                            .Soi()
                            .Raw(Bytes(fill, 0xFF))
                            .ExifApp1(tiff.Build())
                            .Raw(Bytes(fill, 0xFF))
                            .Segment(0xE1, xmp)
                            .ImageAndEoi()
                            .Build();
    MemoryStream stream(photo);
    const PhotoTimeDetails details = ReadPhotoTimeDetails(stream, true);
    if (fill > kMaxFillBytes) {
      EXPECT_FALSE(details.exif_offset.has_value());
      EXPECT_FALSE(details.fallback.has_value());
      continue;
    }
    EXPECT_EQ(details.exif_offset, 9 * 3600);
    ASSERT_TRUE(details.fallback.has_value());
    EXPECT_EQ(details.fallback->local_seconds, kBastilleDay);
    EXPECT_EQ(details.fallback->offset, 2 * 3600);
  }
}

TEST(ReadPhotoTimeTest, ExifFirstThenTheFallbackWhenAskedFor) {
  const Bytes exif_photo = PhotoWithOffsets(false, "+09:00", std::nullopt);
  {
    MemoryStream stream(exif_photo);
    const PhotoTime time = ReadPhotoTime(stream, false, true);
    EXPECT_EQ(time.time_source, "Exif");
    EXPECT_FALSE(time.own_offset.has_value()) << "the Exif offset only when asked for";
    EXPECT_GT(time.shooting_time, 0);
  }
  {
    MemoryStream stream(exif_photo);
    const PhotoTime time = ReadPhotoTime(stream, true, false);
    EXPECT_EQ(time.own_offset, 9 * 3600);
  }
  // Exif without DateTimeOriginal, and XMP with a time and an offset.
  TiffBuilder tiff(true);
  const int ifd0 = tiff.AddIfd();
  tiff.AddAscii(ifd0, 0x010F, "Scanner");
  const Bytes scan =
      JpegBuilder()
          .Soi()
          .ExifApp1(tiff.Build())
          .Segment(0xE1, XmpSegmentPayload(XmpPacket(
                             "photoshop:DateCreated=\"2024-07-14T15:30:00+02:00\"", "")))
          .ImageAndEoi()
          .Build();
  {
    MemoryStream stream(scan);
    const PhotoTime time = ReadPhotoTime(stream, false, false);
    EXPECT_EQ(time.shooting_time, 0);
    EXPECT_EQ(time.time_source, "");
  }
  {
    MemoryStream stream(scan);
    const PhotoTime time = ReadPhotoTime(stream, false, true);
    // 2024-07-14 15:30:00 is day 45487 after 1899-12-30, and 15.5 / 24 of one.
    EXPECT_DOUBLE_EQ(time.shooting_time, 45487 + 15.5 / 24);
    EXPECT_EQ(time.own_offset, 2 * 3600);
    EXPECT_EQ(time.time_source, "XMP photoshop:DateCreated");
    EXPECT_EQ(time.header.ExifBase, 12) << "the Exif header stays known for the writer";
  }
}

}  // namespace
}  // namespace viva
