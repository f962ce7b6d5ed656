#include "exif_write/mpf_fixup.h"

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exif_read/shooting_time.h"
#include "exif_write/gps_writer.h"
#include "platform/stream.h"
#include "support/builders.h"
#include "support/environment.h"

namespace viva {
namespace {

using testing::ByteWriter;
using testing::Bytes;
using testing::JpegBuilder;
using testing::TiffBuilder;

// Where the two-image index below keeps its records, counted from the MP header: the header (8),
// the MP Index IFD with 3 entries (2 + 36 + 4) and then the MP Entry list of two 16-byte records.
constexpr size_t kFirstRecordSize = 0x36;
constexpr size_t kSecondRecordSize = 0x46;
constexpr size_t kSecondRecordOffset = 0x4A;
constexpr size_t kMpEntryValueField = 0x2A;   // the MP Entry list's offset in the third entry
constexpr size_t kIndexToAttributes = 0x2E;   // the MP Index IFD's next-IFD offset

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// `bytes` written over `base` from `at` on.
Bytes Splice(Bytes base, size_t at, const Bytes& bytes) {
  std::copy(bytes.begin(), bytes.end(), base.begin() + static_cast<ptrdiff_t>(at));
  return base;
}

Bytes Intel32(uint32_t v) { return testing::U32s(true, {v}); }
Bytes Motorola32(uint32_t v) { return testing::U32s(false, {v}); }

// The MP index of a two-image file as cameras write it: the MP Index IFD (version, number of
// images, MP Entry list), linked to an MP Attribute IFD.
constexpr uint32_t kLargeThumbnail = 0x00010001;
constexpr uint32_t kDisparityImage = 0x00020002;  // the second frame of a stereo camera

Bytes TwoImageIndex(bool intel, uint32_t first_size, uint32_t second_size, uint32_t second_offset,
                    uint32_t second_attribute = kLargeThumbnail) {
  TiffBuilder index(intel);
  const int mp_index = index.AddIfd();
  const int attributes = index.AddIfd();
  index.Add(mp_index, 0xB000, testing::kUndefined, 4, {'0', '1', '0', '0'});
  index.AddLong(mp_index, 0xB001, 2);
  ByteWriter records(intel);
  records.U32(0x20030000);  // representative image, baseline MP primary image
  records.U32(first_size);
  records.U32(0);           // the first image starts at the file's start
  records.U16(0);
  records.U16(0);
  records.U32(second_attribute);
  records.U32(second_size);
  records.U32(second_offset);
  records.U16(0);
  records.U16(0);
  index.Add(mp_index, 0xB002, testing::kUndefined, 32, records.bytes());
  index.Link(mp_index, attributes);
  index.Add(attributes, 0xB000, testing::kUndefined, 4, {'0', '1', '0', '0'});
  index.AddLong(attributes, 0xB101, 1);
  return index.Build();
}

Bytes MpfSegment(const Bytes& index) {
  return JpegBuilder().Segment(0xE2, Bytes{'M', 'P', 'F', 0} + index).Build();
}

// The second image: a complete small JPEG with its own MPF segment (an attribute IFD only).
Bytes SecondImage() {
  TiffBuilder attributes(true);
  const int ifd = attributes.AddIfd();
  attributes.Add(ifd, 0xB000, testing::kUndefined, 4, {'0', '1', '0', '0'});
  attributes.AddLong(ifd, 0xB101, 2);
  return JpegBuilder().Soi().Raw(MpfSegment(attributes.Build())).ImageAndEoi().Build();
}

struct PhotoPlan {
  bool intel_index = true;
  uint16_t exif_length = 900;  // the Exif segment's length field
  Bytes exif_tiff = {};             // the TIFF structure at the start of the Exif payload
  Bytes before_exif = {};           // whole segments between SOI and the Exif segment
  Bytes before_mpf = {};            // between the Exif segment and the MPF segment
  Bytes after_mpf = {};             // between the MPF segment and the first image's data
  Bytes behind_first_image = {};    // between the first image's EOI and the second image
  bool with_mpf = true;
  std::optional<Bytes> index = {};  // an MP index of its own instead of the two-image one
  std::optional<uint32_t> first_size = {};  // a first-image size of its own in the two-image index
  uint32_t second_attribute = kLargeThumbnail;
};

struct TwoImagePhoto {
  Bytes bytes;
  size_t exif_at = 0;    // the Exif segment's marker
  size_t exif_end = 0;   // the first byte after the Exif segment
  size_t mp_header = 0;  // the MP header's byte-order mark
  uint32_t first_image_size = 0;
  Bytes second_image;
};

// SOI, [before_exif], Exif APP1, [before_mpf], APP2 MPF, [after_mpf], DQT..SOS, data, EOI, then
// the second image. The index names the true sizes and the second image's true offset.
TwoImagePhoto BuildPhoto(const PhotoPlan& plan) {
  TwoImagePhoto photo;
  photo.second_image = SecondImage();
  Bytes exif_payload = Bytes{'E', 'x', 'i', 'f', 0, 0} + plan.exif_tiff;
  exif_payload.resize(plan.exif_length - 2, 0xA5);
  auto first_image = [&](uint32_t first_size, uint32_t second_offset) {
    JpegBuilder jpeg;
    jpeg.Soi().Raw(plan.before_exif).Segment(0xE1, exif_payload).Raw(plan.before_mpf);
    if (plan.with_mpf) {
      jpeg.Raw(MpfSegment(plan.index ? *plan.index
                                     : TwoImageIndex(plan.intel_index, first_size,
                                                     static_cast<uint32_t>(photo.second_image.size()),
                                                     second_offset, plan.second_attribute)));
    }
    return jpeg.Raw(plan.after_mpf).ImageAndEoi().Raw(plan.behind_first_image).Build();
  };
  // The index's size does not depend on its values: a first pass gives the positions.
  const Bytes layout = first_image(0, 0);
  photo.exif_at = 2 + plan.before_exif.size();
  photo.exif_end = photo.exif_at + 2 + plan.exif_length;
  photo.mp_header = photo.exif_end + plan.before_mpf.size() + 8;
  photo.first_image_size = static_cast<uint32_t>(layout.size());
  photo.bytes = first_image(plan.first_size.value_or(photo.first_image_size),
                            static_cast<uint32_t>(layout.size() - photo.mp_header)) +
                photo.second_image;
  return photo;
}

// What the rewrite leaves before the fix-up: the photo with an Exif segment `growth` bytes longer
// (shorter when negative) and everything behind it copied unchanged.
struct Rewrite {
  Bytes output;
  uint64_t source_tail = 0;
  uint64_t target_tail = 0;
  size_t mp_header = 0;  // in the output
};

Rewrite Rewritten(const TwoImagePhoto& photo, int growth) {
  const Bytes& in = photo.bytes;
  Bytes payload(in.begin() + static_cast<ptrdiff_t>(photo.exif_at + 4),
                in.begin() + static_cast<ptrdiff_t>(photo.exif_end));
  payload.resize(payload.size() + growth, 0xEE);
  Rewrite rewrite;
  rewrite.output = Bytes(in.begin(), in.begin() + static_cast<ptrdiff_t>(photo.exif_at)) +
                   JpegBuilder().Segment(0xE1, payload).Build() +
                   Bytes(in.begin() + static_cast<ptrdiff_t>(photo.exif_end), in.end());
  rewrite.source_tail = photo.exif_end;
  rewrite.target_tail = photo.exif_end + growth;
  rewrite.mp_header = photo.mp_header + growth;
  return rewrite;
}

// Runs the fix-up on memory streams and returns the output; the photo must stay as it was.
Bytes Fix(const TwoImagePhoto& photo, const Rewrite& rewrite) {
  MemoryStream source(photo.bytes, "photo.jpg");
  MemoryStream target(rewrite.output, "HSNTEMP.JPG");
  FixMultiPictureIndex(source, target, rewrite.source_tail, rewrite.target_tail);
  EXPECT_EQ(source.bytes(), photo.bytes) << "the photo was written";
  return target.bytes();
}

Bytes App2(const std::string& identifier, const Bytes& rest) {
  return JpegBuilder().Segment(0xE2, Bytes(identifier.begin(), identifier.end()) + rest).Build();
}

TEST(MultiPictureIndexTest, IntelIndexChangesOnlyTheFirstImageSize) {
  struct Case {
    const char* name;
    PhotoPlan plan;
    int growth;
    int64_t size_change;  // expected change of the first image's size
  };
  const Bytes other_index = TwoImageIndex(true, 111, 222, 333);
  const Case cases[] = {
      {"Exif segment grows from 900 to 1200 bytes", {}, 300, 300},
      {"Exif segment keeps its length", {}, 0, 0},
      {"Exif segment shrinks by 100 bytes", {}, -100, -100},
      {"ICC profile APP2 before the MPF segment",
       {.before_mpf = App2("ICC_PROFILE", Bytes(40, 0x11))}, 300, 300},
      // A byte-by-byte search would find the MPF segment hidden in this segment's data.
      {"APP2 whose data holds an MPF segment is skipped by its length",
       {.before_mpf = App2("XMPF", Bytes{0} + MpfSegment(other_index))}, 300, 300},
      {"identifier is checked on its first three bytes",
       {.before_mpf = App2("_MPF", other_index)}, 300, 300},
      {"identifier MPE is not MPF", {.before_mpf = App2("MPE", Bytes{0} + other_index)}, 300, 300},
      {"other segments before the MPF segment",
       {.before_mpf = JpegBuilder().Segment(0xE0, {'J', 'F', 'I', 'F', 0}).Segment(0xFE, {'h', 'i'})
                          .Segment(0xE1, {'h', 't', 't', 'p', 0}).Build()},
       300, 300},
      {"fill bytes (0xFF) in front of the MPF segment's marker",
       {.before_mpf = JpegBuilder().Raw({0xFF, 0xFF, 0xFF}).Segment(0xE0, {'J', 'F', 'I', 'F', 0})
                          .Raw({0xFF}).Build()},
       300, 300},
      {"a second MPF segment right behind the first is left alone",
       {.after_mpf = MpfSegment(other_index)}, 300, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TwoImagePhoto photo = BuildPhoto(c.plan);
    const Rewrite rewrite = Rewritten(photo, c.growth);
    const Bytes expected =
        Splice(rewrite.output, rewrite.mp_header + kFirstRecordSize,
               Intel32(static_cast<uint32_t>(photo.first_image_size + c.size_change)));
    EXPECT_EQ(Fix(photo, rewrite), expected);
  }
}

TEST(MultiPictureIndexTest, IntelSizeWrapsAroundModulo2To32) {
  const TwoImagePhoto photo = BuildPhoto({.first_size = 50});
  const Rewrite rewrite = Rewritten(photo, -100);
  EXPECT_EQ(Fix(photo, rewrite),
            Splice(rewrite.output, rewrite.mp_header + kFirstRecordSize, Intel32(0xFFFFFFCE)));
}

// An index in front of the Exif segment keeps its place while the Exif segment and the images
// behind it move: the first image's size and the second image's data offset (counted from the MP
// header) both change by as much as the Exif segment's length, and a Motorola index turns to
// Intel order. An index behind is then left as copied: the first one belongs to the first image.
TEST(MultiPictureIndexTest, IndexInFrontOfTheExifSegmentFollowsTheImagesBehindIt) {
  struct Case {
    const char* name;
    bool intel;
    int growth;
    Bytes in_front = {};     // segments between the SOI and the index
    Bytes behind_mpf = {};   // between the index and the Exif segment
    Bytes after_exif = {};   // between the Exif segment and the first image's data
  };
  const Bytes icc = App2("ICC_PROFILE", Bytes(40, 0x11));
  const Bytes other_index = MpfSegment(TwoImageIndex(true, 111, 222, 333));
  const Case cases[] = {
      {"Intel index, Exif segment grows", true, 300},
      {"Intel index, Exif segment shrinks", true, -100},
      {"Motorola index, Exif segment grows", false, 300},
      {"Motorola index, Exif segment shrinks", false, -100},
      {"behind JFIF, ICC profile between it and the Exif segment", true, 300,
       JpegBuilder().Segment(0xE0, {'J', 'F', 'I', 'F', 0}).Build(), icc},
      {"a second index behind the Exif segment is left as copied", true, 300, {}, {}, other_index},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t second_size = static_cast<uint32_t>(SecondImage().size());
    const size_t mp_header = 2 + c.in_front.size() + 8;
    auto photo_with = [&](bool intel, uint32_t first_size, uint32_t second_offset) {
      const Bytes index = MpfSegment(TwoImageIndex(intel, first_size, second_size, second_offset));
      return BuildPhoto({.before_exif = c.in_front + index + c.behind_mpf,
                         .before_mpf = c.after_exif,
                         .with_mpf = false});
    };
    const uint32_t first_size = photo_with(c.intel, 0, 0).first_image_size;
    const TwoImagePhoto photo =
        photo_with(c.intel, first_size, static_cast<uint32_t>(first_size - mp_header));
    const Rewrite rewrite = Rewritten(photo, c.growth);
    const uint32_t grown = static_cast<uint32_t>(first_size + c.growth);
    const Bytes expected =
        Splice(rewrite.output, mp_header - 8,
               MpfSegment(TwoImageIndex(true, grown, second_size,
                                        static_cast<uint32_t>(grown - mp_header))));
    EXPECT_EQ(Fix(photo, rewrite), expected);
  }
}

TEST(MultiPictureIndexTest, OutputStaysAsCopiedWithoutAReachableIndex) {
  struct Case {
    const char* name;
    PhotoPlan plan;
  };
  const Case cases[] = {
      {"no MPF segment", {.with_mpf = false}},
      {"MPF segment only behind the start of scan",
       {.behind_first_image = MpfSegment(TwoImageIndex(true, 100, 200, 300)), .with_mpf = false}},
      // Taken 2 or 3 bytes on, the bytes behind each short length lead to the MPF segment.
      {"segment length 0 before the MPF segment",
       {.before_mpf = {0xFF, 0xE0, 0x00, 0x00, 0x00, 0x04, 0xAA, 0xAA}}},
      {"segment length 1 before the MPF segment",
       {.before_mpf = {0xFF, 0xE0, 0x00, 0x01, 0x00, 0x00, 0x04, 0xAA, 0xAA}}},
      {"start of scan before the MPF segment",
       {.before_mpf = JpegBuilder().Segment(0xDA, {1, 1, 0, 0, 63, 0}).Build()}},
      {"Intel index whose MP Entry list lies beyond its segment",
       {.index = Splice(TwoImageIndex(true, 1, 2, 3), kMpEntryValueField, Intel32(0x6A))}},
      {"Intel index whose first IFD lies beyond its segment",
       {.index = Splice(TwoImageIndex(true, 1, 2, 3), 4, Intel32(0x10000))}},
      {"Intel index without an MP Entry list",
       {.index = Splice(TwoImageIndex(true, 1, 2, 3), 0x22, {0x03, 0xB0})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TwoImagePhoto photo = BuildPhoto(c.plan);
    const Rewrite rewrite = Rewritten(photo, 300);
    EXPECT_EQ(Fix(photo, rewrite), rewrite.output);
  }
}

// A Motorola-order index with a value of every kind: the MP Index IFD (version, number of images,
// two MP Entry records) linked to an MP Attribute IFD whose entries cover the field types.
const Bytes kMotorolaIndex = {
    0x4D, 0x4D, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x08,  // header, first IFD at 0x08
    // 0x08: MP Index IFD, 3 entries
    0x00, 0x03,
    0xB0, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x04, 0x30, 0x31, 0x30, 0x30,  // UNDEFINED "0100"
    0xB0, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02,  // LONG 2
    0xB0, 0x02, 0x00, 0x07, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x32,  // MP Entry at 0x32
    0x00, 0x00, 0x00, 0x52,                                                  // next IFD at 0x52
    // 0x32: two MP Entry records: attribute, size, data offset, dependent images 1 and 2
    0x20, 0x03, 0x00, 0x00, 0x00, 0x00, 0x12, 0x34, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x05, 0x67, 0x00, 0x00, 0x0A, 0xBC, 0x00, 0x01, 0x00, 0x02,
    // 0x52: MP Attribute IFD, 12 entries
    0x00, 0x0C,
    0xB1, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02,  // LONG 2
    0xB2, 0x01, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x05, 0xAB, 0xCD,  // SHORT 5, filler
    0xB2, 0x02, 0x00, 0x08, 0x00, 0x00, 0x00, 0x02, 0xFF, 0xFE, 0x00, 0x03,  // SSHORT -2, 3
    0xB2, 0x03, 0x00, 0x09, 0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0x9C,  // SLONG -100
    0xB2, 0x04, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x01, 0x3F, 0x80, 0x00, 0x00,  // FLOAT 1.0
    0xB2, 0x05, 0x00, 0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xE8,  // RATIONAL at 0xE8
    0xB2, 0x06, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xF0,  // SRATIONAL at 0xF0
    0xB2, 0x07, 0x00, 0x03, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0xF8,  // 3 SHORT at 0xF8
    0xB2, 0x08, 0x00, 0x04, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0xFE,  // 2 LONG at 0xFE
    0xB2, 0x09, 0x00, 0x02, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x01, 0x06,  // ASCII at 0x106
    0xB2, 0x0A, 0x00, 0x07, 0x00, 0x00, 0x00, 0x02, 0x12, 0x34, 0x00, 0x00,  // UNDEFINED 12 34
    0xB2, 0x0B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x01, 0x02, 0x03, 0x00,  // BYTE 1 2 3
    0x00, 0x00, 0x00, 0x00,                                                  // no next IFD
    // 0xE8: values
    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03,  // 1/3
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x02,  // -1/2
    0x00, 0x01, 0x00, 0x02, 0x00, 0x03,              // 1, 2, 3
    0x01, 0x02, 0x03, 0x04, 0x0A, 0x0B, 0x0C, 0x0D,  // 0x01020304, 0x0A0B0C0D
    0x41, 0x42, 0x43, 0x44, 0x45, 0x00,              // "ABCDE"
};

// The same index in Intel order, with the first image's size 0x1234 grown by 300 to 0x1360.
const Bytes kIntelIndexGrownBy300 = {
    0x49, 0x49, 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00,
    0x03, 0x00,
    0x00, 0xB0, 0x07, 0x00, 0x04, 0x00, 0x00, 0x00, 0x30, 0x31, 0x30, 0x30,
    0x01, 0xB0, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
    0x02, 0xB0, 0x07, 0x00, 0x20, 0x00, 0x00, 0x00, 0x32, 0x00, 0x00, 0x00,
    0x52, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x03, 0x20, 0x60, 0x13, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x01, 0x00, 0x01, 0x00, 0x67, 0x05, 0x00, 0x00, 0xBC, 0x0A, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00,
    0x0C, 0x00,
    0x01, 0xB1, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
    0x01, 0xB2, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 0xAB, 0xCD,
    0x02, 0xB2, 0x08, 0x00, 0x02, 0x00, 0x00, 0x00, 0xFE, 0xFF, 0x03, 0x00,
    0x03, 0xB2, 0x09, 0x00, 0x01, 0x00, 0x00, 0x00, 0x9C, 0xFF, 0xFF, 0xFF,
    0x04, 0xB2, 0x0B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3F,
    0x05, 0xB2, 0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0xE8, 0x00, 0x00, 0x00,
    0x06, 0xB2, 0x0A, 0x00, 0x01, 0x00, 0x00, 0x00, 0xF0, 0x00, 0x00, 0x00,
    0x07, 0xB2, 0x03, 0x00, 0x03, 0x00, 0x00, 0x00, 0xF8, 0x00, 0x00, 0x00,
    0x08, 0xB2, 0x04, 0x00, 0x02, 0x00, 0x00, 0x00, 0xFE, 0x00, 0x00, 0x00,
    0x09, 0xB2, 0x02, 0x00, 0x06, 0x00, 0x00, 0x00, 0x06, 0x01, 0x00, 0x00,
    0x0A, 0xB2, 0x07, 0x00, 0x02, 0x00, 0x00, 0x00, 0x12, 0x34, 0x00, 0x00,
    0x0B, 0xB2, 0x01, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x00,
    0x00, 0x00, 0x00, 0x00,
    0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,
    0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00,
    0x01, 0x00, 0x02, 0x00, 0x03, 0x00,
    0x04, 0x03, 0x02, 0x01, 0x0D, 0x0C, 0x0B, 0x0A,
    0x41, 0x42, 0x43, 0x44, 0x45, 0x00,
};

constexpr size_t kMotorolaFirstRecordSize = 0x36;
constexpr size_t kMotorolaAttributes = 0x52;
constexpr size_t kMotorolaAttributesNext = 0xE4;
constexpr size_t kThreeShortsValueField = 0xB0;
constexpr size_t kTwoLongsValueField = 0xBC;

// The photo with `index` as its MP index, rewritten with an Exif segment 300 bytes longer, fixed;
// and what the output should be when the fix leaves `expected_index` in the MPF segment.
void ExpectIndexBecomes(const Bytes& index, const Bytes& expected_index, int growth = 300) {
  ASSERT_EQ(index.size(), expected_index.size());
  const TwoImagePhoto photo = BuildPhoto({.index = index});
  const Rewrite rewrite = Rewritten(photo, growth);
  EXPECT_EQ(Fix(photo, rewrite), Splice(rewrite.output, rewrite.mp_header, expected_index));
}

TEST(MultiPictureIndexTest, MotorolaIndexIsRewrittenInIntelOrder) {
  ExpectIndexBecomes(kMotorolaIndex, kIntelIndexGrownBy300);
}

TEST(MultiPictureIndexTest, MotorolaIndexIsConvertedWhenTheLengthStays) {
  ExpectIndexBecomes(kMotorolaIndex,
                     Splice(kIntelIndexGrownBy300, kMotorolaFirstRecordSize, {0x34, 0x12, 0x00, 0x00}),
                     0);
}

TEST(MultiPictureIndexTest, MotorolaTwoImageIndexFromTheBuilder) {
  // The same fix on the index a camera writes, checked field by field in the output.
  const TwoImagePhoto photo = BuildPhoto({.intel_index = false});
  const Rewrite rewrite = Rewritten(photo, 300);
  const Bytes fixed = Fix(photo, rewrite);
  const Bytes index(fixed.begin() + static_cast<ptrdiff_t>(rewrite.mp_header),
                    fixed.begin() + static_cast<ptrdiff_t>(rewrite.mp_header + 0x70));
  const Bytes intel_index =
      TwoImageIndex(true, photo.first_image_size + 300, static_cast<uint32_t>(photo.second_image.size()),
                    static_cast<uint32_t>(photo.first_image_size - photo.mp_header));
  EXPECT_EQ(index, intel_index);
  EXPECT_EQ(Splice(fixed, rewrite.mp_header, Bytes(0x70, 0)),
            Splice(rewrite.output, rewrite.mp_header, Bytes(0x70, 0)))
      << "bytes outside the index changed";
}

TEST(MultiPictureIndexTest, MotorolaChainEndsWhereItShould) {
  struct Case {
    const char* name;
    Bytes index;
    Bytes expected;
  };
  // The attribute IFD and its values as the photo holds them.
  const Bytes motorola_attributes(kMotorolaIndex.begin() + kMotorolaAttributes, kMotorolaIndex.end());
  const Bytes intel_up_to_attributes(kIntelIndexGrownBy300.begin(),
                                     kIntelIndexGrownBy300.begin() + kMotorolaAttributes);
  const Case cases[] = {
      {"a zero next-IFD offset ends the chain",
       Splice(kMotorolaIndex, kIndexToAttributes, Motorola32(0)),
       Splice(intel_up_to_attributes, kIndexToAttributes, Intel32(0)) + motorola_attributes},
      {"a chain that comes back to the first IFD ends",
       Splice(kMotorolaIndex, kMotorolaAttributesNext, Motorola32(0x08)),
       Splice(kIntelIndexGrownBy300, kMotorolaAttributesNext, Intel32(0x08))},
      {"an IFD that links to itself ends the chain",
       Splice(kMotorolaIndex, kMotorolaAttributesNext, Motorola32(0x52)),
       Splice(kIntelIndexGrownBy300, kMotorolaAttributesNext, Intel32(0x52))},
      {"a next IFD beyond the segment is left alone",
       Splice(kMotorolaIndex, kMotorolaAttributesNext, Motorola32(0x200)),
       Splice(kIntelIndexGrownBy300, kMotorolaAttributesNext, Intel32(0x200))},
      {"a first IFD beyond the segment leaves all but the header",
       Splice(kMotorolaIndex, 4, Motorola32(0x1000)),
       Bytes{0x49, 0x49, 0x2A, 0x00} + Intel32(0x1000) +
           Bytes(kMotorolaIndex.begin() + 8, kMotorolaIndex.end())},
      // 16 entries would need 280 bytes; the segment ends at 268.
      {"an IFD whose entries run past the segment is left alone",
       Splice(kMotorolaIndex, kMotorolaAttributes, {0x00, 0x10}),
       intel_up_to_attributes + Splice(motorola_attributes, 0, {0x00, 0x10})},
      // Three SHORT values at 0x108 would end 2 bytes behind the segment.
      {"values reaching beyond the segment are left alone, their offset converted",
       Splice(kMotorolaIndex, kThreeShortsValueField, Motorola32(0x108)),
       Splice(Splice(kIntelIndexGrownBy300, kThreeShortsValueField, Intel32(0x108)), 0xF8,
              {0x00, 0x01, 0x00, 0x02, 0x00, 0x03})},
      // Read twice from the output, the shared value would be swapped back.
      {"a value that two entries share is converted once",
       Splice(kMotorolaIndex, kTwoLongsValueField, Motorola32(0xE8)),
       Splice(Splice(kIntelIndexGrownBy300, kTwoLongsValueField, Intel32(0xE8)), 0xFE,
              {0x01, 0x02, 0x03, 0x04, 0x0A, 0x0B, 0x0C, 0x0D})},
      {"an MP Entry list beyond the segment is left alone",
       Splice(kMotorolaIndex, kMpEntryValueField, Motorola32(0x100)),
       Splice(Splice(kIntelIndexGrownBy300, kMpEntryValueField, Intel32(0x100)), 0x32,
              Bytes(kMotorolaIndex.begin() + 0x32, kMotorolaIndex.begin() + 0x52))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectIndexBecomes(c.index, c.expected);
  }
}

// The numbers exiftool prints for a tag, one per occurrence (-a), unformatted (-n).
std::vector<uint64_t> ExiftoolNumbers(const std::filesystem::path& file, const std::string& tag) {
  std::string text;
  testing::RunCommand("exiftool -a -n -s3 -" + tag + " " + testing::ShellQuote(file), &text);
  std::vector<uint64_t> numbers;
  std::istringstream lines(text);
  for (uint64_t n; lines >> n;) numbers.push_back(n);
  return numbers;
}

PhotoWrite TagRequest(const std::filesystem::path& photo, int32_t ExifBase,
                      const std::filesystem::path& SaveFolder) {
  PhotoWrite request;
  request.photo = photo;
  request.ExifBase = ExifBase;
  request.fix.FixTime = 1136214245;
  request.fix.FixLatitude = 35.6586f;
  request.fix.FixLongitude = 139.7454f;
  request.fix.FixAltitude = 40.0f;
  request.TrackRecordSize = 16;
  request.SaveFolder = SaveFolder;
  request.OverwriteGps = true;
  return request;
}

// A tagged two-image photo, as exiftool reads it: the MP index is found, the second image comes
// out whole from the offsets the index gives, and the first image's size reaches from the output's
// SOI to the EOI in front of the second image.
TEST(MultiPictureIndexReaderTest, ExiftoolFindsBothImagesAfterTagging) {
  if (!testing::HaveExiftool()) GTEST_SKIP() << "exiftool is not on the PATH";
  struct Case {
    const char* name;
    bool intel;            // byte order of the Exif data and of the MP index
    bool index_in_front;   // the MPF segment stands between the SOI and the Exif segment
    // An XMP packet with GPS properties and no padding behind the index, which grows, and place
    // names, which put a new Photoshop segment in front of the index.
    bool metadata = false;
  };
  const Case cases[] = {{"Intel photo, Intel index", true, false},
                        {"Motorola photo, Motorola index", false, false},
                        {"Intel photo, index in front of the Exif segment", true, true},
                        {"Motorola photo, Motorola index in front of the Exif segment", false, true},
                        {"an XMP packet growing behind the index, a new Photoshop segment in front", true, false, true},
                        {"both behind an index in front of the Exif segment", false, true, true}};
  const std::string packet =
      "http://ns.adobe.com/xap/1.0/" + std::string(1, '\0') +
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" exif:GPSLatitude=\"1,0N\"/>"
      "</rdf:RDF></x:xmpmeta>";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiffBuilder tiff(c.intel);
    const int ifd0 = tiff.AddIfd();
    const int exif = tiff.AddIfd();
    tiff.AddAscii(ifd0, 271, "Maker");
    tiff.AddPointer(ifd0, 34665, exif);
    tiff.AddAscii(exif, 36867, "2006:01:02 15:04:05");
    const Bytes tiff_bytes = tiff.Build();
    PhotoPlan plan{.intel_index = c.intel,
                   .exif_length = static_cast<uint16_t>(2 + 6 + tiff_bytes.size()),
                   .exif_tiff = tiff_bytes,
                   // exiftool names a large thumbnail PreviewImage, any other second image MPImage2.
                   .second_attribute = kDisparityImage};
    if (c.metadata) plan.after_mpf = JpegBuilder().Segment(0xE1, Bytes(packet.begin(), packet.end())).Build();
    TwoImagePhoto photo = BuildPhoto(plan);
    if (c.index_in_front) {
      const uint32_t second_size = static_cast<uint32_t>(photo.second_image.size());
      auto in_front = [&](uint32_t first_size, uint32_t second_offset) {
        plan.with_mpf = false;
        plan.before_exif =
            MpfSegment(TwoImageIndex(c.intel, first_size, second_size, second_offset, kDisparityImage));
        return BuildPhoto(plan);
      };
      const uint32_t first_size = in_front(0, 0).first_image_size;
      photo = in_front(first_size, first_size - 10);  // the MP header stands at byte 10
    }

    testing::ScratchDir dir;
    const std::filesystem::path photo_path = dir / "two_images.jpg";
    const std::filesystem::path save = dir / "tagged";
    std::filesystem::create_directory(save);
    testing::WriteFileBytes(photo_path, photo.bytes);
    // The photo as written is what exiftool reads too: both images where the index says.
    ASSERT_EQ(ExiftoolNumbers(photo_path, "MPImageLength"),
              (std::vector<uint64_t>{photo.first_image_size, photo.second_image.size()}));

    PhotoWrite request = TagRequest(photo_path, static_cast<int32_t>(photo.exif_at + 10), save);
    if (c.metadata) request.place = PlaceNames{"Minato", "Tokyo", "Japan", "JP"};
    ASSERT_EQ(WriteGpsToPhoto(request), WriteOutcome::kTagged);
    const std::filesystem::path tagged = save / "two_images.jpg";
    const Bytes out = testing::ReadFileBytes(tagged);
    ASSERT_GT(out.size(), photo.bytes.size()) << "the Exif segment did not grow; nothing is shown";

    std::string second;
    testing::RunCommand("exiftool -b -MPImage2 " + testing::ShellQuote(tagged), &second);
    EXPECT_EQ(Bytes(second.begin(), second.end()), photo.second_image);

    const uint64_t first_end = out.size() - photo.second_image.size();
    ASSERT_EQ(Bytes(out.begin(), out.begin() + 2), (Bytes{0xFF, 0xD8}));
    ASSERT_EQ(Bytes(out.begin() + static_cast<ptrdiff_t>(first_end - 2),
                    out.begin() + static_cast<ptrdiff_t>(first_end)),
              (Bytes{0xFF, 0xD9}));
    EXPECT_EQ(ExiftoolNumbers(tagged, "MPImageLength"),
              (std::vector<uint64_t>{first_end, photo.second_image.size()}));
    EXPECT_EQ(ExiftoolNumbers(tagged, "NumberOfImages"), (std::vector<uint64_t>{2}));
    std::string order;
    testing::RunCommand("exiftool -v3 " + testing::ShellQuote(tagged) + " | grep -A1 'APP2'", &order);
    EXPECT_NE(order.find("4d 50 46 00 49 49 2a 00"), std::string::npos)
        << "the MP header is not in Intel order:\n" << order;
    if (c.metadata) {
      std::string places;
      testing::RunCommand("exiftool -s3 -IPTC:City -XMP-exif:GPSLatitude -n " + testing::ShellQuote(tagged), &places);
      EXPECT_EQ(places, "Minato\n35.6586\n");
    }
  }
}

// A two-image photo whose Exif segment an editor dropped (SOI, JFIF, the index, the first image,
// the second image), dated by its XMP: the Exif segment it receives is counted into the first
// image's size, and the second image stays where the index says.
TEST(MultiPictureIndexReaderTest, IndexFollowsAnExifSegmentAddedToAPhotoWithoutOne) {
  if (!testing::HaveExiftool()) GTEST_SKIP() << "exiftool is not on the PATH";
  const Bytes jfif = {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  const Bytes second = SecondImage();
  auto first_image = [&](uint32_t first_size, uint32_t second_offset) {
    return JpegBuilder()
        .Soi()
        .Segment(0xE0, jfif)
        .Raw(MpfSegment(TwoImageIndex(true, first_size, static_cast<uint32_t>(second.size()), second_offset,
                                      kDisparityImage)))
        .ImageAndEoi()
        .Build();
  };
  const size_t mp_header = 2 + 4 + jfif.size() + 4 + 4;
  const size_t first_size = first_image(0, 0).size();
  const Bytes photo = first_image(static_cast<uint32_t>(first_size), static_cast<uint32_t>(first_size - mp_header)) + second;

  testing::ScratchDir dir;
  const std::filesystem::path photo_path = dir / "edited.jpg";
  const std::filesystem::path save = dir / "tagged";
  std::filesystem::create_directory(save);
  testing::WriteFileBytes(photo_path, photo);
  ASSERT_EQ(ExiftoolNumbers(photo_path, "MPImageLength"), (std::vector<uint64_t>{first_size, second.size()}));

  ASSERT_EQ(WriteGpsToPhoto(TagRequest(photo_path, 0, save)), WriteOutcome::kTagged);
  const std::filesystem::path tagged = save / "edited.jpg";
  const Bytes out = testing::ReadFileBytes(tagged);
  ASSERT_GT(out.size(), photo.size());
  std::string read_second;
  testing::RunCommand("exiftool -b -MPImage2 " + testing::ShellQuote(tagged), &read_second);
  EXPECT_EQ(Bytes(read_second.begin(), read_second.end()), second);
  EXPECT_EQ(ExiftoolNumbers(tagged, "MPImageLength"),
            (std::vector<uint64_t>{out.size() - second.size(), second.size()}));
  EXPECT_EQ(ExiftoolNumbers(tagged, "GPS:GPSAltitude"), (std::vector<uint64_t>{40}));
}

// A camera's photo with a one-image index whose first image is the whole file: after tagging, the
// size in the index is the tagged file's size.
TEST(MultiPictureIndexReaderTest, CameraPhotoIndexFollowsTheTaggedFile) {
  VIVA_REQUIRE_CORPUS();
  if (!testing::HaveExiftool()) GTEST_SKIP() << "exiftool is not on the PATH";
  const std::filesystem::path camera = testing::CorpusDir() / "tests" / "45-gps_ifd.jpg";
  if (!std::filesystem::exists(camera)) GTEST_SKIP() << camera << " is not in the sample photos";
  ASSERT_EQ(ExiftoolNumbers(camera, "MPImageLength"),
            (std::vector<uint64_t>{std::filesystem::file_size(camera)}));

  testing::ScratchDir dir;
  const std::filesystem::path photo = dir / "camera.jpg";
  std::filesystem::copy_file(camera, photo);
  const std::filesystem::path save = dir / "tagged";
  std::filesystem::create_directory(save);
  ExifHeader header;
  ASSERT_NE(ReadShootingTime(photo, header), 0.0);
  ASSERT_EQ(WriteGpsToPhoto(TagRequest(photo, header.ExifBase, save)), WriteOutcome::kTagged);

  const std::filesystem::path tagged = save / "camera.jpg";
  ASSERT_NE(std::filesystem::file_size(tagged), std::filesystem::file_size(camera));
  EXPECT_EQ(ExiftoolNumbers(tagged, "MPImageLength"),
            (std::vector<uint64_t>{std::filesystem::file_size(tagged)}));
}

}  // namespace
}  // namespace viva
