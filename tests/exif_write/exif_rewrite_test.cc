#include "exif_write/exif_rewrite.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exif_read/shooting_time.h"
#include "exif_read/tiff_format.h"
#include "platform/errors.h"
#include "rewrite_fixtures.h"

namespace viva {
namespace {

using testing::ByteWriter;
using testing::Bytes;
using testing::Concat;
using testing::JpegWithTiff;
using testing::kJpegExifBase;
using testing::RequestFor;
using testing::RunRebuild;
using testing::RunRewrite;
using testing::Slice;
using testing::TiffBuilder;
using testing::U16At;
using testing::U32At;

// The head of an Exif APP1 segment whose length field reads `length`.
Bytes Exif(uint32_t length) {
  return {0xFF, 0xE1, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xFF),
          'E', 'x', 'i', 'f', 0, 0};
}

// The GPS IFD of the sample fix, in the layout of a new GPS IFD with a TRL16 track, at TIFF
// offset X.
void ExpectedTrl16GpsIfd(ByteWriter& w, uint32_t X) {
  w.U16(9);
  testing::EntryBytes(w, 0, 1, 4, {2, 2, 0, 0});
  testing::EntryBytes(w, 1, 2, 2, {'S'});
  testing::Entry(w, 2, 5, 3, X + 114);
  testing::EntryBytes(w, 3, 2, 2, {'E'});
  testing::Entry(w, 4, 5, 3, X + 138);
  testing::EntryBytes(w, 5, 1, 1, {1});
  testing::Entry(w, 6, 5, 1, X + 162);
  testing::Entry(w, 7, 5, 3, X + 170);
  testing::Entry(w, 29, 2, 11, X + 194);
  w.U32(0);
  testing::RationalsLe(w, {{33, 1}, {51, 1}, {2448, 100}});
  testing::RationalsLe(w, {{139, 1}, {44, 1}, {4347, 100}});
  testing::RationalsLe(w, {{1235, 100}});
  testing::RationalsLe(w, {{13, 1}, {5, 1}, {9, 1}});
  w.Append(testing::AsciiZ("2010:01:01"));
}

// --- A small reader of our own Intel-order output, for tests that check one field. ---

// The tags of the IFD at TIFF offset `ifd`, in the order they stand.
std::vector<uint32_t> IfdTags(const Bytes& out, uint32_t ifd) {
  std::vector<uint32_t> tags;
  const size_t at = kJpegExifBase + ifd;
  const uint32_t count = U16At(out, at);
  for (uint32_t i = 0; i < count && i < 1000; ++i) tags.push_back(U16At(out, at + 2 + 12 * i));
  return tags;
}

// The file position of the entry with `tag` in the IFD at TIFF offset `ifd`, or 0.
size_t EntryAt(const Bytes& out, uint32_t ifd, uint32_t tag) {
  const size_t at = kJpegExifBase + ifd;
  const uint32_t count = U16At(out, at);
  for (uint32_t i = 0; i < count && i < 1000; ++i) {
    if (U16At(out, at + 2 + 12 * i) == tag) return at + 2 + 12 * i;
  }
  return 0;
}

// The value field of the entry with `tag` (the TIFF offset of another IFD, for pointers).
uint32_t ValueField(const Bytes& out, uint32_t ifd, uint32_t tag) {
  const size_t entry = EntryAt(out, ifd, tag);
  return entry ? U32At(out, entry + 8) : 0xFFFFFFFF;
}

uint32_t LinkOf(const Bytes& out, uint32_t ifd) {
  return U32At(out, kJpegExifBase + ifd + 2 + 12 * U16At(out, kJpegExifBase + ifd));
}

uint32_t App1Length(const Bytes& out) { return out[4] << 8 | out[5]; }

// ---------------------------------------------------------------------------------------------

TEST(ExifRewrite, MotorolaPhotoIsRebuiltWhollyInIntelOrder) {
  TiffBuilder tiff(false);
  const int ifd0 = tiff.AddIfd();
  const int exif = tiff.AddIfd();
  const int ifd1 = tiff.AddIfd();
  tiff.AddAscii(ifd0, 271, "Cam");
  tiff.AddShort(ifd0, 274, 6);
  tiff.Add(ifd0, 282, testing::kRational, 1, testing::Rationals(false, {{72, 1}}));
  tiff.Add(ifd0, 305, testing::kAscii, 0, {});
  tiff.AddPointer(ifd0, 34665, exif);
  tiff.Link(ifd0, ifd1);
  tiff.Add(exif, 33434, testing::kRational, 1, testing::Rationals(false, {{1, 125}}));
  tiff.AddAscii(exif, 36867, "2010:01:01 22:05:09");
  tiff.Add(exif, 37121, testing::kUndefined, 4, {1, 2, 3, 0});
  tiff.Add(exif, 0xC000, testing::kDouble, 1, {0x3F, 0xF8, 0, 0, 0, 0, 0, 0});
  tiff.AddShort(ifd1, 259, 6);
  const Bytes thumbnail = {0xFF, 0xD8, 0x01, 0x02, 0xFF, 0xD9};
  tiff.SetThumbnail(ifd1, thumbnail);
  const Bytes photo = JpegWithTiff(tiff.Build());

  ByteWriter w(true);
  w.Text("II");
  w.U16(42);
  w.U32(8);                                           // IFD0 offset kept
  w.U16(6);                                           // IFD0 at 8: five entries + GPS pointer
  testing::EntryBytes(w, 271, 2, 4, {'C', 'a', 'm', 0});
  testing::EntryBytes(w, 274, 3, 1, {6, 0});          // one SHORT: first two bytes, then zero
  testing::Entry(w, 282, 5, 1, 86);                   // appended right behind IFD0
  testing::Entry(w, 305, 2, 0, 0);                    // ASCII of count 0: nothing copied
  testing::Entry(w, 34665, 4, 1, 94);                 // Exif IFD
  testing::Entry(w, 34853, 4, 1, 226);                // inserted after the last entry: new GPS IFD
  w.U32(184);                                         // link to IFD1
  testing::RationalsLe(w, {{72, 1}});                 // 86
  w.U16(4);                                           // Exif IFD at 94
  testing::Entry(w, 33434, 5, 1, 148);
  testing::Entry(w, 36867, 2, 20, 156);
  testing::EntryBytes(w, 37121, 7, 4, {1, 2, 3, 0});  // UNDEFINED as it stands
  testing::Entry(w, 0xC000, 12, 1, 176);
  w.U32(0);
  testing::RationalsLe(w, {{1, 125}});                // 148
  w.Append(testing::AsciiZ("2010:01:01 22:05:09"));   // 156
  w.Append({0, 0, 0, 0, 0, 0, 0xF8, 0x3F});           // 176: the DOUBLE 1.5, bytes reversed
  w.U16(3);                                           // IFD1 at 184
  testing::EntryBytes(w, 259, 3, 1, {6, 0});
  testing::Entry(w, 513, 4, 1, 432);                  // the thumbnail behind the new GPS IFD
  testing::Entry(w, 514, 4, 1, 6);                    // its length kept
  w.U32(0);
  ExpectedTrl16GpsIfd(w, 226);                        // 226 .. 431
  w.U8(0);                                            // 431: the thumbnail starts on a word
  w.Append(thumbnail);                                // 432 .. 438
  ASSERT_EQ(w.bytes().size(), 438u);

  const auto run = RunRewrite(photo, RequestFor(kJpegExifBase, 16));
  ASSERT_EQ(run.result, ExifRewriteResult::kRewritten);
  // APP1 length: 438 bytes of TIFF data + 8 = 446 = 0x01BE.
  const Bytes expected = Concat({{0xFF, 0xD8}, Exif(446), w.bytes(), testing::ImageAfterExif()});
  EXPECT_EQ(run.output, expected);
  EXPECT_TRUE(run.messages.empty());
}

// The photo's GPS IFD holds tags 0, 1, 2, 3, 4 and 30; a TRL16 track adds 5, 6, 7 and 29 between 4
// and 30. Without OverwriteGps the photo's entries keep their values; with it, 1 to 4 are replaced.
TEST(ExifRewrite, ExistingGpsIfdIsCompletedInTagOrderOrReplaced) {
  struct Case {
    const char* name;
    bool intel;
    bool overwrite;
  } cases[] = {{"Intel, kept", true, false},
               {"Motorola, kept", false, false},
               {"Intel, overwritten", true, true},
               {"Motorola, overwritten", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiffBuilder tiff(c.intel);
    const int ifd0 = tiff.AddIfd();
    const int gps = tiff.AddIfd();
    tiff.AddPointer(ifd0, 34853, gps);
    tiff.Add(gps, 0, testing::kByte, 4, {2, 3, 0, 0});
    tiff.AddAscii(gps, 1, "N");
    tiff.Add(gps, 2, testing::kRational, 3, testing::Rationals(c.intel, {{10, 1}, {20, 1}, {3000, 100}}));
    tiff.AddAscii(gps, 3, "W");
    tiff.Add(gps, 4, testing::kRational, 3, testing::Rationals(c.intel, {{5, 1}, {6, 1}, {700, 100}}));
    tiff.AddShort(gps, 30, 1);
    const auto run = RunRewrite(JpegWithTiff(tiff.Build()), RequestFor(kJpegExifBase, 16, c.overwrite));
    ASSERT_EQ(run.result, ExifRewriteResult::kRewritten);

    ByteWriter w(true);
    w.Text("II");
    w.U16(42);
    w.U32(8);
    w.U16(1);                             // IFD0 at 8
    testing::Entry(w, 34853, 4, 1, 26);
    w.U32(0);
    w.U16(10);                            // GPS IFD at 26: 6 entries + 4 added
    testing::EntryBytes(w, 0, 1, 4, {2, 3, 0, 0});  // copied, also when overwriting
    testing::EntryBytes(w, 1, 2, 2, {static_cast<uint8_t>(c.overwrite ? 'S' : 'N')});
    testing::Entry(w, 2, 5, 3, 152);
    testing::EntryBytes(w, 3, 2, 2, {static_cast<uint8_t>(c.overwrite ? 'E' : 'W')});
    testing::Entry(w, 4, 5, 3, 176);
    testing::EntryBytes(w, 5, 1, 1, {1});
    testing::Entry(w, 6, 5, 1, 200);
    testing::Entry(w, 7, 5, 3, 208);
    testing::Entry(w, 29, 2, 11, 232);
    testing::EntryBytes(w, 30, 3, 1, {1, 0});
    w.U32(0);
    if (c.overwrite) {
      testing::RationalsLe(w, {{33, 1}, {51, 1}, {2448, 100}});
      testing::RationalsLe(w, {{139, 1}, {44, 1}, {4347, 100}});
    } else {
      testing::RationalsLe(w, {{10, 1}, {20, 1}, {3000, 100}});
      testing::RationalsLe(w, {{5, 1}, {6, 1}, {700, 100}});
    }
    testing::RationalsLe(w, {{1235, 100}});
    testing::RationalsLe(w, {{13, 1}, {5, 1}, {9, 1}});
    w.Append(testing::AsciiZ("2010:01:01"));
    ASSERT_EQ(w.bytes().size(), 243u);
    EXPECT_EQ(run.output,
              Concat({{0xFF, 0xD8}, Exif(243 + 8), w.bytes(), testing::ImageAfterExif()}));
  }
}

// A phone's own image direction (magnetic, from its compass) stays as it is unless the request
// writes the directions and overwrites GPS information. A photo whose position is complete is
// left untouched without --overwrite, as without directions.
TEST(ExifRewrite, DirectionsAreWrittenOnlyWhenTheFixHasThem) {
  struct Case {
    const char* name;
    bool directions;
    bool overwrite;
    ExifRewriteResult result;
    std::vector<uint32_t> tags;     // of the GPS IFD written
    char image_reference;           // GPSImgDirectionRef afterwards
    uint32_t image_hundredths;      // GPSImgDirection's numerator afterwards (denominator 100)
  } cases[] = {
      {"no directions, overwritten", false, true, ExifRewriteResult::kRewritten,
       {1, 2, 3, 4, 5, 6, 7, 16, 17, 29}, 'M', 12300},
      {"directions, kept", true, false, ExifRewriteResult::kGpsComplete, {}, 0, 0},
      {"directions, overwritten", true, true, ExifRewriteResult::kRewritten,
       {1, 2, 3, 4, 5, 6, 7, 14, 15, 16, 17, 29}, 'T', 18000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiffBuilder tiff(true);
    const int ifd0 = tiff.AddIfd();
    const int gps = tiff.AddIfd();
    tiff.AddPointer(ifd0, 34853, gps);
    tiff.AddAscii(gps, 1, "N");
    tiff.Add(gps, 2, testing::kRational, 3, testing::Rationals(true, {{10, 1}, {20, 1}, {3000, 100}}));
    tiff.AddAscii(gps, 3, "W");
    tiff.Add(gps, 4, testing::kRational, 3, testing::Rationals(true, {{5, 1}, {6, 1}, {700, 100}}));
    tiff.Add(gps, 5, testing::kByte, 1, {0});
    tiff.Add(gps, 6, testing::kRational, 1, testing::Rationals(true, {{100, 1}}));
    tiff.Add(gps, 7, testing::kRational, 3, testing::Rationals(true, {{1, 1}, {2, 1}, {3, 1}}));
    tiff.AddAscii(gps, 16, "M");
    tiff.Add(gps, 17, testing::kRational, 1, testing::Rationals(true, {{123, 1}}));
    tiff.AddAscii(gps, 29, "2010:01:01");
    PhotoWrite request = RequestFor(kJpegExifBase, 16, c.overwrite);
    if (c.directions) {
      request.fix.FixTrack = 90;
      request.fix.FixImgDirection = 180;
    }
    const auto run = RunRewrite(JpegWithTiff(tiff.Build()), request);
    ASSERT_EQ(run.result, c.result);
    if (c.result != ExifRewriteResult::kRewritten) {
      EXPECT_TRUE(run.output.empty());
      continue;
    }
    const uint32_t gps_ifd = ValueField(run.output, 8, 34853);
    EXPECT_EQ(IfdTags(run.output, gps_ifd), c.tags);
    EXPECT_EQ(run.output[EntryAt(run.output, gps_ifd, 16) + 8], c.image_reference);
    const uint32_t image = U32At(run.output, EntryAt(run.output, gps_ifd, 17) + 8);
    const uint32_t numerator = U32At(run.output, kJpegExifBase + image);
    const uint32_t denominator = U32At(run.output, kJpegExifBase + image + 4);
    EXPECT_EQ(numerator * 100 / denominator, c.image_hundredths);
    if (c.directions) {
      EXPECT_EQ(run.output[EntryAt(run.output, gps_ifd, 14) + 8], 'T');
      const uint32_t travel = U32At(run.output, EntryAt(run.output, gps_ifd, 15) + 8);
      EXPECT_EQ(U32At(run.output, kJpegExifBase + travel), 9000u);
    }
  }
}

TEST(ExifRewrite, APointerOfAnotherTypeLeadsToTheIfdItsValueFieldNames) {
  // A damaged writer typed the Exif IFD pointer as text. The pre-scan and the shooting-time reader
  // take its value field as the IFD's offset, as it is; the rewrite writes that IFD, not one read
  // from whatever bytes the "text" would be.
  for (const bool intel : {true, false}) {
    SCOPED_TRACE(intel ? "Intel" : "Motorola");
    ByteWriter w(intel);
    w.Text(intel ? "II" : "MM");
    w.U16(42);
    w.U32(8);
    w.U16(1);  // IFD0 at 8
    testing::Entry(w, 34665, 2, 38, 26);  // ASCII, 38 bytes "at" 26: the Exif IFD and its value
    w.U32(0);
    w.U16(1);  // the Exif IFD at 26
    testing::Entry(w, 36867, 2, 20, 44);
    w.U32(0);
    w.Text("2024:05:17 12:00:00");  // at 44
    w.U8(0);
    const auto run = RunRebuild(JpegWithTiff(w.bytes()), RequestFor(kJpegExifBase, 16));
    ASSERT_EQ(run.result, ExifRewriteResult::kRewritten);
    const uint32_t exif = ValueField(run.output, 8, 34665);
    ASSERT_NE(exif, 0xFFFFFFFFu);
    EXPECT_EQ(U16At(run.output, EntryAt(run.output, 8, 34665) + 2), 4u) << "written as a LONG";
    EXPECT_EQ(IfdTags(run.output, exif), std::vector<uint32_t>{36867});
    const size_t date = EntryAt(run.output, exif, 36867);
    ASSERT_NE(date, 0u);
    EXPECT_EQ(Slice(run.output, kJpegExifBase + U32At(run.output, date + 8), 20),
              testing::AsciiZ("2024:05:17 12:00:00"));
  }
}

TEST(ExifRewrite, AGpsVersionBelowTheDateStampsIsRaisedToIt) {
  // The rewritten GPS IFD always holds GPSDateStamp, which came with version 2.2; exiftool warns
  // when a GPS IFD names an older version beside it.
  struct Case {
    const char* name;
    uint16_t type;
    Bytes value;  // as the photo holds it (4 bytes)
    Bytes written;
  } cases[] = {
      {"2.0.0.0, as older cameras write it", testing::kByte, {2, 0, 0, 0}, {2, 2, 0, 0}},
      {"2.1.0.0", testing::kByte, {2, 1, 0, 0}, {2, 2, 0, 0}},
      {"0.0.0.0", testing::kByte, {0, 0, 0, 0}, {2, 2, 0, 0}},
      {"2.2.0.0 stays", testing::kByte, {2, 2, 0, 0}, {2, 2, 0, 0}},
      {"2.2.1.0 stays", testing::kByte, {2, 2, 1, 0}, {2, 2, 1, 0}},
      {"2.3.0.0 stays", testing::kByte, {2, 3, 0, 0}, {2, 3, 0, 0}},
      {"3.0.0.0 stays", testing::kByte, {3, 0, 0, 0}, {3, 0, 0, 0}},
      {"a version as text is copied", testing::kAscii, {'2', '0', '0', 0}, {'2', '0', '0', 0}},
  };
  for (const bool intel : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (intel ? ", Intel" : ", Motorola"));
      TiffBuilder tiff(intel);
      const int ifd0 = tiff.AddIfd();
      const int gps = tiff.AddIfd();
      tiff.AddPointer(ifd0, 34853, gps);
      tiff.Add(gps, 0, c.type, 4, c.value);
      tiff.AddAscii(gps, 1, "N");
      const auto run = RunRewrite(JpegWithTiff(tiff.Build()), RequestFor(kJpegExifBase, 16));
      ASSERT_EQ(run.result, ExifRewriteResult::kRewritten);
      const uint32_t gps_ifd = ValueField(run.output, 8, 34853);
      EXPECT_EQ(IfdTags(run.output, gps_ifd), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 29}));
      const size_t entry = EntryAt(run.output, gps_ifd, 0);
      ASSERT_NE(entry, 0u);
      EXPECT_EQ(U16At(run.output, entry + 2), c.type);
      EXPECT_EQ(U32At(run.output, entry + 4), 4u);
      EXPECT_EQ(Slice(run.output, entry + 8, 4), c.written);
    }
  }
}

// A photo whose GPS IFD holds the listed tags (values of the right types), IFD0 holding Make and the
// GPS pointer.
Bytes PhotoWithGpsTags(std::initializer_list<uint16_t> tags, const std::string& date_stamp = "2009:12:31") {
  TiffBuilder tiff(true);
  const int ifd0 = tiff.AddIfd();
  const int gps = tiff.AddIfd();
  tiff.AddAscii(ifd0, 271, "Cam");
  tiff.AddPointer(ifd0, 34853, gps);
  for (uint16_t tag : tags) {
    switch (tag) {
      case 1: tiff.AddAscii(gps, 1, "N"); break;
      case 3: tiff.AddAscii(gps, 3, "W"); break;
      case 12: tiff.AddAscii(gps, 12, "M"); break;
      case 5: tiff.Add(gps, 5, testing::kByte, 1, {0}); break;
      case 6: case 13: tiff.Add(gps, tag, testing::kRational, 1, testing::Rationals(true, {{tag, 1}})); break;
      case 29: tiff.AddAscii(gps, 29, date_stamp); break;
      default:
        tiff.Add(gps, tag, testing::kRational, 3, testing::Rationals(true, {{tag, 1}, {0, 1}, {0, 1}}));
    }
  }
  return JpegWithTiff(tiff.Build());
}

TEST(ExifRewrite, PhotoWithCompleteGpsInformationIsLeftUntouched) {
  struct Case {
    const char* name;
    Bytes photo;
    int32_t base;
    int track_record_size;
    bool overwrite;
    ExifRewriteResult result;
  } cases[] = {
      {"tags 1-6, TRL16", PhotoWithGpsTags({1, 2, 3, 4, 5, 6}), kJpegExifBase, 16, false,
       ExifRewriteResult::kGpsComplete},
      {"tags 1-6, TRL20 lacks the speed", PhotoWithGpsTags({1, 2, 3, 4, 5, 6}), kJpegExifBase, 20, false,
       ExifRewriteResult::kRewritten},
      {"tags 1-6 and 12, 13, TRL20", PhotoWithGpsTags({1, 2, 3, 4, 5, 6, 12, 13}), kJpegExifBase, 20,
       false, ExifRewriteResult::kGpsComplete},
      {"tags 1-6, TRL16, OverwriteGps", PhotoWithGpsTags({1, 2, 3, 4, 5, 6}), kJpegExifBase, 16, true,
       ExifRewriteResult::kRewritten},
      {"tags 1-5, TRL16", PhotoWithGpsTags({1, 2, 3, 4, 5}), kJpegExifBase, 16, false,
       ExifRewriteResult::kRewritten},
      {"tags 2-7 and 29, TRL16", PhotoWithGpsTags({2, 3, 4, 5, 6, 7, 29}), kJpegExifBase, 16, false,
       ExifRewriteResult::kRewritten},
      {"tags 1-6 and a dated 29, TRL16", PhotoWithGpsTags({1, 2, 3, 4, 5, 6, 29}), kJpegExifBase, 16,
       false, ExifRewriteResult::kGpsComplete},
      {"tags 1-6 and 29 of year 0000, TRL16", PhotoWithGpsTags({1, 2, 3, 4, 5, 6, 29}, "0000:00:00"),
       kJpegExifBase, 16, false, ExifRewriteResult::kRewritten},
      // SOI, a JFIF APP0 segment of 18 bytes, the Exif APP1 head: the TIFF header at 30.
      {"no GPS IFD", testing::PhotoWithDate(true, "2010:01:01 22:05:09"), 30, 16, false,
       ExifRewriteResult::kRewritten},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = RunRewrite(c.photo, RequestFor(c.base, c.track_record_size, c.overwrite));
    EXPECT_EQ(run.result, c.result);
    if (c.result == ExifRewriteResult::kGpsComplete) {
      EXPECT_TRUE(run.output.empty());
    } else {
      EXPECT_GT(run.output.size(), c.photo.size());
    }
  }
}

TEST(ExifRewrite, Trl20AddsTheMissingTagsAndKeepsThePhotosPosition) {
  const Bytes photo = PhotoWithGpsTags({1, 2, 3, 4, 5, 6});
  const auto run = RunRewrite(photo, RequestFor(kJpegExifBase, 20));
  ASSERT_EQ(run.result, ExifRewriteResult::kRewritten);
  const uint32_t gps = ValueField(run.output, 8, 34853);
  EXPECT_EQ(IfdTags(run.output, gps), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 12, 13, 29}));
  // The photo's own values, not the fix's.
  EXPECT_EQ(run.output[EntryAt(run.output, gps, 1) + 8], 'N');
  EXPECT_EQ(run.output[EntryAt(run.output, gps, 3) + 8], 'W');
  EXPECT_EQ(run.output[EntryAt(run.output, gps, 5) + 8], 0);
  const uint32_t latitude = ValueField(run.output, gps, 2);
  EXPECT_EQ(Slice(run.output, kJpegExifBase + latitude, 24),
            testing::Rationals(true, {{2, 1}, {0, 1}, {0, 1}}));
  const uint32_t altitude = ValueField(run.output, gps, 6);
  EXPECT_EQ(Slice(run.output, kJpegExifBase + altitude, 8), testing::Rationals(true, {{6, 1}}));
  const uint32_t speed = ValueField(run.output, gps, 13);
  EXPECT_EQ(Slice(run.output, kJpegExifBase + speed, 8), testing::Rationals(true, {{4560, 100}}));
  EXPECT_EQ(run.output[EntryAt(run.output, gps, 12) + 8], 'K');
}

TEST(ExifRewrite, DateStampOfYearZeroReplacesAllWrittenTagsButTheSpeedWithTrl16) {
  const Bytes photo = PhotoWithGpsTags({1, 2, 3, 4, 5, 6, 12, 13, 29}, "0000:00:00");
  const auto run = RunRewrite(photo, RequestFor(kJpegExifBase, 16));
  ASSERT_EQ(run.result, ExifRewriteResult::kRewritten);
  const uint32_t gps = ValueField(run.output, 8, 34853);
  EXPECT_EQ(IfdTags(run.output, gps), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 12, 13, 29}));
  EXPECT_EQ(run.output[EntryAt(run.output, gps, 1) + 8], 'S');
  EXPECT_EQ(run.output[EntryAt(run.output, gps, 5) + 8], 1);
  EXPECT_EQ(Slice(run.output, kJpegExifBase + ValueField(run.output, gps, 29), 11),
            testing::AsciiZ("2010:01:01"));
  // Speed entries of a TRL16 run keep the photo's values.
  EXPECT_EQ(run.output[EntryAt(run.output, gps, 12) + 8], 'M');
  EXPECT_EQ(Slice(run.output, kJpegExifBase + ValueField(run.output, gps, 13), 8),
            testing::Rationals(true, {{13, 1}}));
}

TEST(ExifRewrite, EmptyGpsIfdGainsAllWrittenTagsInAscendingOrder) {
  const auto run = RunRewrite(PhotoWithGpsTags({}), RequestFor(kJpegExifBase, 20));
  ASSERT_EQ(run.result, ExifRewriteResult::kRewritten);
  const uint32_t gps = ValueField(run.output, 8, 34853);
  EXPECT_EQ(IfdTags(run.output, gps), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 12, 13, 29}));
  EXPECT_EQ(LinkOf(run.output, gps), 0u);
}

TEST(ExifRewrite, GpsPointerIsInsertedBeforeTheFirstHigherTag) {
  TiffBuilder tiff(true);
  const int ifd0 = tiff.AddIfd();
  const int exif = tiff.AddIfd();
  tiff.AddAscii(ifd0, 271, "Cam");
  tiff.AddPointer(ifd0, 34665, exif);
  tiff.Add(ifd0, 50341, testing::kUndefined, 6, {'P', 'r', 'i', 'n', 't', 'I'});
  tiff.AddAscii(exif, 36867, "2010:01:01 22:05:09");
  const auto run = RunRewrite(JpegWithTiff(tiff.Build()), RequestFor(kJpegExifBase, 16));
  ASSERT_EQ(run.result, ExifRewriteResult::kRewritten);
  EXPECT_EQ(IfdTags(run.output, 8), (std::vector<uint32_t>{271, 34665, 34853, 50341}));
  // The new GPS IFD follows the Exif IFD (at 8 + 2 + 48 + 4 + 6 = 68, 18 bytes and 20 of values).
  EXPECT_EQ(ValueField(run.output, 8, 34665), 68u);
  EXPECT_EQ(ValueField(run.output, 8, 34853), 68u + 18 + 20);
  EXPECT_EQ(IfdTags(run.output, 106), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 29}));
}

// IFD0 points at the Exif and GPS IFDs and links to IFD1; the Exif IFD points at the
// Interoperability IFD, which is written third.
TEST(ExifRewrite, IfdsAreWrittenInTheOrderIfd0ExifInteropGpsIfd1) {
  TiffBuilder tiff(false);
  const int ifd0 = tiff.AddIfd();
  const int ifd1 = tiff.AddIfd();
  const int gps = tiff.AddIfd();
  const int exif = tiff.AddIfd();
  const int interop = tiff.AddIfd();
  tiff.AddPointer(ifd0, 34665, exif);
  tiff.AddPointer(ifd0, 34853, gps);
  tiff.Link(ifd0, ifd1);
  tiff.AddAscii(exif, 36867, "2010:01:01 22:05:09");
  tiff.AddPointer(exif, 40965, interop);
  tiff.AddAscii(interop, 1, "R98");
  tiff.Add(gps, 0, testing::kByte, 4, {2, 2, 0, 0});
  tiff.SetThumbnail(ifd1, {0xFF, 0xD8, 0xFF, 0xD9});
  const auto run = RunRewrite(JpegWithTiff(tiff.Build()), RequestFor(kJpegExifBase, 16));
  ASSERT_EQ(run.result, ExifRewriteResult::kRewritten);
  const Bytes& out = run.output;
  const uint32_t exif_at = ValueField(out, 8, 34665);
  const uint32_t gps_at = ValueField(out, 8, 34853);
  const uint32_t ifd1_at = LinkOf(out, 8);
  const uint32_t interop_at = ValueField(out, exif_at, 40965);
  // IFD0: 2 entries (30 bytes); Exif IFD: 2 entries and 20 bytes of date (50); Interop IFD: 1 entry
  // (18); GPS IFD: 1 + 8 entries and their values (114 + 91), then a byte that puts IFD1 on a word
  // boundary; IFD1: 2 entries (30).
  EXPECT_EQ(exif_at, 38u);
  EXPECT_EQ(interop_at, 88u);
  EXPECT_EQ(gps_at, 106u);
  EXPECT_EQ(ifd1_at, 312u);
  EXPECT_EQ(IfdTags(out, interop_at), (std::vector<uint32_t>{1}));
  EXPECT_EQ(IfdTags(out, gps_at), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 29}));
  EXPECT_EQ(IfdTags(out, ifd1_at), (std::vector<uint32_t>{513, 514}));
  EXPECT_EQ(ValueField(out, ifd1_at, 513), 342u);
  EXPECT_EQ(Slice(out, kJpegExifBase + 342, 4), (Bytes{0xFF, 0xD8, 0xFF, 0xD9}));
  EXPECT_EQ(App1Length(out), 346u + 8);
}

// An Interoperability pointer met in IFD1 (place 3 or later) is appended where it falls; the IFDs
// already written keep their places and none is written twice.
TEST(ExifRewrite, InteropPointerInALaterIfdIsAppendedWhereItFalls) {
  TiffBuilder tiff(true);
  const int ifd0 = tiff.AddIfd();
  const int exif = tiff.AddIfd();
  const int ifd1 = tiff.AddIfd();
  const int interop1 = tiff.AddIfd();
  const int interop2 = tiff.AddIfd();
  tiff.AddPointer(ifd0, 34665, exif);
  tiff.Link(ifd0, ifd1);
  tiff.AddPointer(exif, 40965, interop1);
  tiff.AddPointer(ifd1, 40965, interop2);
  tiff.AddShort(interop1, 2, 0x1111);
  tiff.AddShort(interop2, 2, 0x2222);
  const auto run = RunRewrite(JpegWithTiff(tiff.Build()), RequestFor(kJpegExifBase, 16));
  ASSERT_EQ(run.result, ExifRewriteResult::kRewritten);
  const Bytes& out = run.output;
  const uint32_t exif_at = ValueField(out, 8, 34665);
  const uint32_t interop1_at = ValueField(out, exif_at, 40965);
  const uint32_t ifd1_at = LinkOf(out, 8);
  const uint32_t interop2_at = ValueField(out, ifd1_at, 40965);
  const uint32_t gps_at = ValueField(out, 8, 34853);
  // IFD0 (the Exif pointer and the GPS pointer: 30 bytes), Exif (18), Interop 1 (18), IFD1 (18),
  // Interop 2 (18), then the new GPS IFD.
  EXPECT_EQ(exif_at, 38u);
  EXPECT_EQ(interop1_at, 56u);
  EXPECT_EQ(ifd1_at, 74u);
  EXPECT_EQ(interop2_at, 92u);
  EXPECT_EQ(gps_at, 110u);
  EXPECT_EQ(ValueField(out, interop1_at, 2), 0x1111u);
  EXPECT_EQ(ValueField(out, interop2_at, 2), 0x2222u);
  EXPECT_EQ(App1Length(out), 110u + 205 + 8);
}

TEST(ExifRewrite, GpsIfdLinkIsWrittenZeroAndNotFollowed) {
  TiffBuilder tiff(true);
  const int ifd0 = tiff.AddIfd();
  const int gps = tiff.AddIfd();
  const int stray = tiff.AddIfd();
  tiff.AddPointer(ifd0, 34853, gps);
  tiff.Add(gps, 0, testing::kByte, 4, {2, 2, 0, 0});
  tiff.Link(gps, stray);
  tiff.AddShort(stray, 0xABCD, 7);
  const auto run = RunRebuild(JpegWithTiff(tiff.Build()), RequestFor(kJpegExifBase, 16));
  ASSERT_EQ(run.result, ExifRewriteResult::kRewritten);
  // IFD0 at 8 (18 bytes), GPS IFD at 26 with 9 entries (114 bytes) and 91 bytes of values: nothing
  // else.
  EXPECT_EQ(LinkOf(run.output, 26), 0u);
  EXPECT_EQ(App1Length(run.output), 26u + 114 + 91 + 8);
}

TEST(ExifRewrite, LoopsAndRepeatedIfdsAreWrittenOnce) {
  {
    SCOPED_TRACE("IFD1 links back to IFD0, the Exif pointer points at IFD0");
    TiffBuilder tiff(true);
    const int ifd0 = tiff.AddIfd();
    const int ifd1 = tiff.AddIfd();
    tiff.AddShort(ifd0, 274, 1);
    tiff.AddPointer(ifd0, 34665, ifd0);
    tiff.Link(ifd0, ifd1);
    tiff.AddShort(ifd1, 259, 6);
    tiff.Link(ifd1, ifd0);
    const auto run = RunRebuild(JpegWithTiff(tiff.Build()), RequestFor(kJpegExifBase, 16));
    ASSERT_EQ(run.result, ExifRewriteResult::kRewritten);
    EXPECT_EQ(ValueField(run.output, 8, 34665), 0u) << "not followed";
    const uint32_t ifd1_at = LinkOf(run.output, 8);
    EXPECT_EQ(ifd1_at, 8u + 42);
    EXPECT_EQ(LinkOf(run.output, ifd1_at), 0u);
    EXPECT_EQ(ValueField(run.output, 8, 34853), ifd1_at + 18) << "the new GPS IFD follows IFD1";
  }
  {
    SCOPED_TRACE("a chain of 20 IFDs: IFD0 and twelve more are written");
    TiffBuilder tiff(false);
    for (int i = 0; i < 20; ++i) {
      const int ifd = tiff.AddIfd();
      tiff.AddShort(ifd, static_cast<uint16_t>(0x100 + i), static_cast<uint16_t>(i));
      if (i > 0) tiff.Link(i - 1, i);
    }
    const auto run = RunRebuild(JpegWithTiff(tiff.Build()), RequestFor(kJpegExifBase, 16));
    ASSERT_EQ(run.result, ExifRewriteResult::kRewritten);
    uint32_t ifd = LinkOf(run.output, 8);
    int written = 1;
    for (; ifd != 0 && written < 100; ++written) {
      EXPECT_EQ(IfdTags(run.output, ifd), (std::vector<uint32_t>{0x100u + written}));
      ifd = LinkOf(run.output, ifd);
    }
    EXPECT_EQ(written, 13);
  }
}

TEST(ExifRewrite, ExifSegmentOf65535BytesIsWrittenAnd65536Fails) {
  // The output: IFD0 of three entries (42 bytes) with an ImageDescription of n bytes behind it, the
  // Exif IFD (18 bytes) with its date (20), the new TRL16 GPS IFD (205): 293 + n bytes of TIFF data,
  // 301 + n with the length field and the Exif signature.
  for (const uint32_t length : {65535u, 65536u}) {
    SCOPED_TRACE(length);
    const std::string description(length - 301 - 1, 'd');
    TiffBuilder tiff(true);
    const int ifd0 = tiff.AddIfd();
    const int exif = tiff.AddIfd();
    tiff.AddAscii(ifd0, 270, description);
    tiff.AddPointer(ifd0, 34665, exif);
    tiff.AddAscii(exif, 36867, "2010:01:01 22:05:09");
    const Bytes photo = JpegWithTiff(tiff.Build());
    PhotoWrite request = RequestFor(kJpegExifBase, 16);
    request.photo = "/photos/big.jpg";
    if (length == 65535) {
      const auto run = RunRewrite(photo, request);
      ASSERT_EQ(run.result, ExifRewriteResult::kRewritten);
      EXPECT_EQ(App1Length(run.output), 65535u);
      EXPECT_EQ(Slice(run.output, 4 + 65535, 2), (Bytes{0xFF, 0xDB})) << "the image follows";
      EXPECT_TRUE(run.messages.empty());
    } else {
      MemoryStream source(photo);
      MemoryStream target;
      try {
        RewritePhotoExif(source, target, request);
        ADD_FAILURE() << "no error";
      } catch (const ExifTooLargeError& error) {
        EXPECT_STREQ(error.what(), "エラー：/photos/big.jpg\r\nExifが６５ＫＢ以上になりました。"
                                   "\r\nファイルは変更されていません。");
      }
      EXPECT_EQ(source.bytes(), photo);
    }
  }
}

TEST(ExifRewrite, OversizedValuesAreRefusedBeforeTheyAreCopied) {
  // A MakerNote of 1 MB inside a photo of 1 MB: refused before any of it is copied.
  TiffBuilder tiff(true);
  const int ifd0 = tiff.AddIfd();
  tiff.AddRaw(ifd0, 37500, testing::kUndefined, 1 << 20, 8);
  Bytes photo = JpegWithTiff(tiff.Build());
  photo.resize(photo.size() + (1 << 20), 0x55);
  PhotoWrite request = RequestFor(kJpegExifBase, 16);
  MemoryStream source(photo);
  MemoryStream target;
  EXPECT_THROW(RewritePhotoExif(source, target, request, TiffForm::kRebuild), ExifTooLargeError);
  EXPECT_LT(target.Size(), 1000u);
}

// Bytes of the segment that no IFD names: zeros are padding, which the rebuild drops; anything else
// may be data that something viva does not understand refers to, so the photo keeps its structure
// as it stands and the new IFD0 and GPS IFD go behind it. Either way the rest follows.
TEST(ExifRewrite, BytesOfTheSegmentThatNoIfdNamesAreDroppedOnlyWhenTheyAreZero) {
  for (const uint8_t padding : {0x00, 0xAA}) {
    SCOPED_TRACE(padding == 0 ? "zeros" : "0xAA");
    TiffBuilder tiff(true);
    const int ifd0 = tiff.AddIfd();
    tiff.AddShort(ifd0, 274, 3);
    Bytes tiff_bytes = tiff.Build();
    const size_t old_size = tiff_bytes.size() + 500;
    tiff_bytes.resize(old_size, padding);  // inside the APP1 segment
    const Bytes after = {0xFF, 0xE2, 0x00, 0x04, 0x12, 0x34};  // an APP2 segment right behind it
    const Bytes photo = Concat({testing::JpegBuilder().Soi().ExifApp1(tiff_bytes).Build(), after,
                                testing::ImageAfterExif()});
    const auto run = RunRewrite(photo, RequestFor(kJpegExifBase, 16));
    ASSERT_EQ(run.result, ExifRewriteResult::kRewritten);
    uint32_t tiff_size = 0;
    if (padding == 0) {
      EXPECT_EQ(run.tail.form, TiffForm::kRebuild);
      // IFD0 with Orientation and the GPS pointer (30 bytes), then the GPS IFD (205 bytes).
      tiff_size = 8 + 30 + 205;
    } else {
      EXPECT_EQ(run.tail.form, TiffForm::kAppend);
      EXPECT_EQ(run.tail.why, "bytes no IFD accounts for");
      // The old structure whole, its header now naming the new IFD0 behind it (30 bytes), then
      // the GPS IFD (205 bytes).
      EXPECT_EQ(Slice(run.output, kJpegExifBase + 8, old_size - 8), Slice(tiff_bytes, 8, old_size - 8));
      EXPECT_EQ(U32At(run.output, kJpegExifBase + 4), old_size);
      EXPECT_EQ(IfdTags(run.output, static_cast<uint32_t>(old_size)), (std::vector<uint32_t>{274, 34853}));
      tiff_size = static_cast<uint32_t>(old_size) + 30 + 205;
    }
    EXPECT_EQ(App1Length(run.output), tiff_size + 8);
    EXPECT_EQ(Slice(run.output, 4 + tiff_size + 8, 10000), Concat({after, testing::ImageAfterExif()}));
  }
}

TEST(ExifRewrite, FrontPartUpToIfd0IsCopiedAndIfd0KeepsItsOffset) {
  // A TIFF header whose IFD0 lies at 16, behind 8 bytes of the photo's own.
  ByteWriter t(false);
  t.Text("MM");
  t.U16(42);
  t.U32(16);
  t.Append({1, 2, 3, 4, 5, 6, 7, 8});
  t.U16(1);
  t.U16(274);
  t.U16(3);
  t.U32(1);
  t.U32(0x00050000);
  t.U32(0);
  const Bytes jfif = {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  const Bytes photo = testing::JpegBuilder().Soi().Segment(0xE0, jfif).ExifApp1(t.bytes()).ImageAndEoi().Build();
  const int32_t base = 2 + 4 + 14 + 10;
  const auto run = RunRewrite(photo, RequestFor(base, 16));
  ASSERT_EQ(run.result, ExifRewriteResult::kRewritten);
  ByteWriter w(true);
  w.Text("II");
  w.U16(42);
  w.U32(16);
  w.Append({1, 2, 3, 4, 5, 6, 7, 8});
  w.U16(2);
  testing::EntryBytes(w, 274, 3, 1, {5, 0});
  testing::Entry(w, 34853, 4, 1, 46);
  w.U32(0);
  ExpectedTrl16GpsIfd(w, 46);
  const uint32_t length = static_cast<uint32_t>(w.bytes().size()) + 8;
  EXPECT_EQ(run.output, Concat({Slice(photo, 0, 20), Exif(length),
                                w.bytes(), testing::ImageAfterExif()}));
}

// Every TIFF type of a Motorola photo, as the first entry of IFD0, and the bytes of its values in
// the output (in the entry when 4 bytes or fewer, else where the value field points).
TEST(ExifRewrite, ValuesOfEveryTypeAreTurnedIntoIntelOrder) {
  struct Case {
    const char* name;
    uint16_t type;
    uint32_t count;
    Bytes motorola;
    Bytes intel;
  } cases[] = {
      {"BYTE", 1, 3, {1, 2, 3}, {1, 2, 3, 0}},
      {"ASCII appended", 2, 6, {'a', 'b', 'c', 'd', 'e', 0}, {'a', 'b', 'c', 'd', 'e', 0}},
      {"SBYTE", 6, 2, {0xFF, 0x80}, {0xFF, 0x80, 0, 0}},
      {"UNDEFINED appended", 7, 5, {9, 8, 7, 6, 5}, {9, 8, 7, 6, 5}},
      {"SHORT x2", 3, 2, {0x12, 0x34, 0x56, 0x78}, {0x34, 0x12, 0x78, 0x56}},
      {"SHORT x3 appended", 3, 3, {0, 1, 0, 2, 0, 3}, {1, 0, 2, 0, 3, 0}},
      {"SSHORT", 8, 1, {0xFF, 0xFE}, {0xFE, 0xFF, 0, 0}},
      {"LONG", 4, 1, {0x01, 0x02, 0x03, 0x04}, {0x04, 0x03, 0x02, 0x01}},
      {"SLONG x2 appended", 9, 2, {0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 1}, {0xFE, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0}},
      {"RATIONAL", 5, 1, {0, 0, 0, 1, 0, 0, 0, 3}, {1, 0, 0, 0, 3, 0, 0, 0}},
      {"SRATIONAL", 10, 1, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 2}, {0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0}},
      {"FLOAT", 11, 1, {0x3F, 0xC0, 0x00, 0x00}, {0x00, 0x00, 0xC0, 0x3F}},
      {"DOUBLE", 12, 1, {0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18},
       {0x18, 0x2D, 0x44, 0x54, 0xFB, 0x21, 0x09, 0x40}},
      {"BYTE count 0", 1, 0, {}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiffBuilder tiff(false);
    const int ifd0 = tiff.AddIfd();
    tiff.Add(ifd0, 0x0100, c.type, c.count, c.motorola);
    const auto run = RunRewrite(JpegWithTiff(tiff.Build()), RequestFor(kJpegExifBase, 16));
    ASSERT_EQ(run.result, ExifRewriteResult::kRewritten);
    const size_t entry = kJpegExifBase + 10;
    EXPECT_EQ(U16At(run.output, entry), 0x0100u);
    EXPECT_EQ(U16At(run.output, entry + 2), c.type);
    EXPECT_EQ(U32At(run.output, entry + 4), c.count);
    if (c.intel.size() <= 4) {
      EXPECT_EQ(Slice(run.output, entry + 8, 4), c.intel);
    } else {
      // Appended right behind IFD0 (two entries); the new GPS IFD follows on a word boundary.
      EXPECT_EQ(U32At(run.output, entry + 8), 8u + 30);
      EXPECT_EQ(Slice(run.output, kJpegExifBase + 38, c.intel.size()), c.intel);
      EXPECT_EQ(ValueField(run.output, 8, 34853), 38u + (c.intel.size() + 1) / 2 * 2);
    }
  }
}

TEST(ExifRewrite, UnknownTypesCopyNothingAndTheirOffsetNamesTheNextValues) {
  TiffBuilder tiff(true);
  const int ifd0 = tiff.AddIfd();
  tiff.AddRaw(ifd0, 0xC001, 14, 1, 0x12345678);  // 8 bytes counted, nothing copied
  tiff.AddRaw(ifd0, 0xC002, 0, 0, 0x12345678);   // 0 bytes: the value field stays zero
  tiff.Add(ifd0, 0xC003, testing::kRational, 1, testing::Rationals(true, {{7, 8}}));
  const auto run = RunRebuild(JpegWithTiff(tiff.Build()), RequestFor(kJpegExifBase, 16));
  ASSERT_EQ(run.result, ExifRewriteResult::kRewritten);
  const uint32_t behind_ifd0 = 8 + 2 + 4 * 12 + 4;
  EXPECT_EQ(ValueField(run.output, 8, 0xC001), behind_ifd0);
  EXPECT_EQ(ValueField(run.output, 8, 0xC002), 0u);
  EXPECT_EQ(ValueField(run.output, 8, 0xC003), behind_ifd0);
  EXPECT_EQ(Slice(run.output, kJpegExifBase + behind_ifd0, 8), testing::Rationals(true, {{7, 8}}));
}

// Type 13 (IFD) holds a 4-byte offset like a LONG: one value stands inline and is turned like a
// LONG, two stand out of line as 8 bytes.
TEST(ExifRewrite, IfdTypedValuesAreFourBytesEach) {
  for (const bool intel : {true, false}) {
    SCOPED_TRACE(intel ? "Intel" : "Motorola");
    TiffBuilder tiff(intel);
    const int ifd0 = tiff.AddIfd();
    tiff.Add(ifd0, 0xC001, 13, 1, testing::U32s(intel, {0x0000ABCD}));
    tiff.Add(ifd0, 0xC002, 13, 2, testing::U32s(intel, {0x11, 0x22}));
    const auto run = RunRebuild(JpegWithTiff(tiff.Build()), RequestFor(kJpegExifBase, 16));
    ASSERT_EQ(run.result, ExifRewriteResult::kRewritten);
    EXPECT_EQ(ValueField(run.output, 8, 0xC001), 0xABCDu) << "inline, turned to Intel order";
    const uint32_t behind_ifd0 = 8 + 2 + 3 * 12 + 4;
    EXPECT_EQ(ValueField(run.output, 8, 0xC002), behind_ifd0);
    EXPECT_EQ(Slice(run.output, kJpegExifBase + behind_ifd0, 8),
              (Bytes{0x11, 0, 0, 0, 0x22, 0, 0, 0}));
  }
}

// The out-of-line values and the IFDs that a reader finds in an output at an odd TIFF offset,
// named by IFD and tag. TIFF asks for every value and IFD to start on a word boundary.
std::vector<std::string> OddOffsets(const Bytes& out) {
  std::vector<std::string> odd;
  std::vector<std::pair<std::string, uint32_t>> ifds = {{"IFD0", U32At(out, kJpegExifBase + 4)}};
  for (size_t i = 0; i < ifds.size() && i < 8; ++i) {
    const auto [name, ifd] = ifds[i];
    if (ifd % 2) odd.push_back(name);
    const uint32_t count = U16At(out, kJpegExifBase + ifd);
    for (uint32_t e = 0; e < count; ++e) {
      const size_t entry = kJpegExifBase + ifd + 2 + 12 * e;
      const uint32_t tag = U16At(out, entry);
      const uint32_t type = U16At(out, entry + 2);
      const uint64_t size = uint64_t{U32At(out, entry + 4)} * TiffValueSize(static_cast<uint16_t>(type));
      const uint32_t field = U32At(out, entry + 8);
      if (tag == 34665) ifds.push_back({"Exif", field});
      if (tag == 34853) ifds.push_back({"GPS", field});
      if (tag == 40965) ifds.push_back({"Interoperability", field});
      if (size > 4 && field % 2) odd.push_back(name + " tag " + std::to_string(tag));
    }
    const uint32_t link = U32At(out, kJpegExifBase + ifd + 2 + 12 * count);
    if (name == "IFD0" && link != 0) ifds.push_back({"IFD1", link});
  }
  return odd;
}

// Values of odd length in front of others, in either byte order: whatever the rewrite appends
// behind them (values, IFDs, the GPS tags it adds) starts at an even offset.
TEST(ExifRewrite, EveryValueAndIfdStartsOnAWordBoundary) {
  struct Case {
    const char* name;
    bool intel;
    bool gps_ifd;  // the photo has a GPS IFD of a phone's, which the rewrite completes
  } cases[] = {
      {"Intel order", true, false},
      {"Motorola order", false, false},
      {"Intel order, GPS IFD completed", true, true},
      {"Motorola order, GPS IFD completed", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiffBuilder tiff(c.intel);
    const int ifd0 = tiff.AddIfd();
    const int exif = tiff.AddIfd();
    const int ifd1 = tiff.AddIfd();
    tiff.AddAscii(ifd0, 271, "Kodak1");  // 7 bytes
    tiff.Add(ifd0, 282, testing::kRational, 1, testing::Rationals(c.intel, {{72, 1}}));
    tiff.AddPointer(ifd0, 34665, exif);
    tiff.Link(ifd0, ifd1);
    tiff.AddAscii(exif, 36867, "2010:01:01 22:05:09");  // 20 bytes
    tiff.AddAscii(exif, 42016, "0123456789abcdef0123456789abcde");  // 32 bytes
    tiff.Add(exif, 41484, testing::kUndefined, 21, Bytes(21, 0x5A));
    tiff.Add(exif, 37510, testing::kUndefined, 9, {'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'x'});
    tiff.Add(exif, 41728, testing::kUndefined, 1, {3});
    if (c.gps_ifd) {
      const int gps = tiff.AddIfd();
      tiff.AddPointer(ifd0, 34853, gps);
      tiff.Add(gps, 0, testing::kByte, 4, {2, 3, 0, 0});
      tiff.Add(gps, 27, testing::kUndefined, 13, {'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'f', 'u', 's', 'e', 'd'});
      tiff.Add(gps, 31, testing::kRational, 1, testing::Rationals(c.intel, {{12, 1}}));
    }
    tiff.Add(ifd1, 282, testing::kRational, 1, testing::Rationals(c.intel, {{72, 1}}));
    tiff.SetThumbnail(ifd1, {0xFF, 0xD8, 0xFF, 0xD9});
    const auto run = RunRewrite(JpegWithTiff(tiff.Build()), RequestFor(kJpegExifBase, 20));
    ASSERT_EQ(run.result, ExifRewriteResult::kRewritten);
    EXPECT_EQ(OddOffsets(run.output), std::vector<std::string>{});
    // The values still read as they were.
    const uint32_t exif_at = ValueField(run.output, 8, 34665);
    EXPECT_EQ(Slice(run.output, kJpegExifBase + ValueField(run.output, exif_at, 37510), 9),
              (Bytes{'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'x'}));
    EXPECT_EQ(Slice(run.output, kJpegExifBase + ValueField(run.output, 8, 282), 8),
              testing::Rationals(true, {{72, 1}}));
  }
}

// Strips of a Motorola photo given as SHORT offsets and SHORT lengths: every strip is carried with
// its own length, the offsets become a LONG array, the lengths are turned like any SHORT values.
TEST(ExifRewrite, StripsAreCarriedEachWithItsOwnLength) {
  // Header and an IFD0 of two entries: the strips follow at 38 and 41.
  TiffBuilder tiff(false);
  const int ifd0 = tiff.AddIfd();
  tiff.Add(ifd0, 273, testing::kShort, 2, testing::U16s(false, {38, 41}));
  tiff.Add(ifd0, 279, testing::kShort, 2, testing::U16s(false, {3, 5}));
  ASSERT_EQ(tiff.ThumbnailOffset(), 38u);
  const Bytes tiff_bytes = Concat({tiff.Build(), {0xA1, 0xA2, 0xA3, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5}});
  const auto run = RunRewrite(JpegWithTiff(tiff_bytes), RequestFor(kJpegExifBase, 16));
  ASSERT_EQ(run.result, ExifRewriteResult::kRewritten);

  ByteWriter w(true);
  w.Text("II");
  w.U16(42);
  w.U32(8);
  w.U16(3);                                            // IFD0 at 8
  testing::Entry(w, 273, 4, 2, 50);                    // the new offsets array behind IFD0
  testing::EntryBytes(w, 279, 3, 2, {3, 0, 5, 0});
  testing::Entry(w, 34853, 4, 1, 58);
  w.U32(0);
  w.U32(264);                                          // 50: the offsets, patched at the end
  w.U32(268);
  ExpectedTrl16GpsIfd(w, 58);                          // 58 .. 263
  w.U8(0);                                             // each strip starts on a word boundary
  w.Append({0xA1, 0xA2, 0xA3});                        // 264
  w.U8(0);
  w.Append({0xB1, 0xB2, 0xB3, 0xB4, 0xB5});            // 268 .. 273
  EXPECT_EQ(run.output, Concat({{0xFF, 0xD8}, Exif(273 + 8), w.bytes(), testing::ImageAfterExif()}));
}

TEST(ExifRewrite, ValuesPastThePhotosEndAreZeroNeverStale) {
  // A LONG array of 4 values starting 6 bytes before the end of the photo: the 6 bytes are copied,
  // the rest is zero.
  TiffBuilder probe(true);
  probe.AddIfd();
  const Bytes probe_photo = JpegWithTiff(probe.Build());
  // The same photo with one entry more in IFD0 is 12 bytes longer.
  const uint32_t photo_size = static_cast<uint32_t>(probe_photo.size()) + 12;
  TiffBuilder tiff(true);
  const int ifd0 = tiff.AddIfd();
  tiff.AddRaw(ifd0, 0x0100, testing::kLong, 4, photo_size - 6 - kJpegExifBase);
  const Bytes photo = JpegWithTiff(tiff.Build());
  ASSERT_EQ(photo.size(), photo_size);
  const auto run = RunRewrite(photo, RequestFor(kJpegExifBase, 16));
  ASSERT_EQ(run.result, ExifRewriteResult::kRewritten);
  const uint32_t values = ValueField(run.output, 8, 0x0100);
  EXPECT_EQ(values, 8u + 30);
  Bytes expected = Slice(photo, photo.size() - 6, 6);
  expected.resize(16, 0);
  EXPECT_EQ(Slice(run.output, kJpegExifBase + values, 16), expected);
}

// A byte value that lies past the photo's end cannot be copied: the rebuild fails with a read
// error, and the photo takes the form that leaves the entry as it stands, naming nothing still.
TEST(ExifRewrite, ByteValuesPastThePhotosEndFailWithAReadError) {
  TiffBuilder tiff(true);
  const int ifd0 = tiff.AddIfd();
  tiff.AddRaw(ifd0, 270, testing::kAscii, 100, 60000);
  const Bytes photo = JpegWithTiff(tiff.Build());
  MemoryStream source(photo);
  MemoryStream target;
  EXPECT_THROW(RewritePhotoExif(source, target, RequestFor(kJpegExifBase, 16), TiffForm::kRebuild), ReadError);
  const auto run = RunRewrite(photo, RequestFor(kJpegExifBase, 16));
  ASSERT_EQ(run.result, ExifRewriteResult::kRewritten);
  EXPECT_EQ(run.tail.form, TiffForm::kAppend);
  EXPECT_EQ(run.tail.why, "the rebuild form names data past the end");
}

// The rewrite takes the Exif segment at the ExifBase that the shooting-time reader found: the
// first APP1 segment whose data begins "Exif", whatever the two bytes behind it (cameras write
// "Exif\0\0", some programs "Exif\0\xFF") and however many fill bytes stand in front of its
// marker. Everything in front of that segment's length field and behind the segment is kept, a
// second Exif segment included.
TEST(ExifRewrite, TheSegmentRewrittenIsTheOneTheShootingTimeReaderUsed) {
  auto tiff_with_date = [](bool intel, const std::string& date) {
    TiffBuilder tiff(intel);
    const int ifd0 = tiff.AddIfd();
    const int exif = tiff.AddIfd();
    tiff.AddPointer(ifd0, 34665, exif);
    tiff.AddAscii(exif, 36867, date);
    return tiff.Build();
  };
  const Bytes first = tiff_with_date(true, "2010:01:01 22:05:09");
  const Bytes second = tiff_with_date(false, "1999:12:31 23:59:59");
  auto app1 = [](const Bytes& head, const Bytes& tiff) {
    return testing::JpegBuilder().Segment(0xE1, Concat({head, tiff})).Build();
  };
  const Bytes exif00 = {'E', 'x', 'i', 'f', 0, 0};
  const Bytes soi = {0xFF, 0xD8};
  const Bytes image = testing::ImageAfterExif();
  struct Case {
    const char* name;
    Bytes photo;
    int32_t base;  // where the reader finds the TIFF header
  } cases[] = {
      {"Exif\\0\\0", Concat({soi, app1(exif00, first), image}), 12},
      {"Exif\\0\\xFF", Concat({soi, app1({'E', 'x', 'i', 'f', 0, 0xFF}, first), image}), 12},
      {"two fill bytes in front of the marker",
       Concat({soi, {0xFF, 0xFF}, app1(exif00, first), image}), 14},
      {"a second Exif segment behind the first",
       Concat({soi, app1(exif00, first), app1(exif00, second), image}), 12},
      {"a COM segment in front", Concat({soi, {0xFF, 0xFE, 0x00, 0x03, 'c'}, app1(exif00, first),
                                         image}), 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStream read(c.photo, "photo.jpg");
    ExifHeader header;
    EXPECT_GT(ReadShootingTime(read, header), 0);
    ASSERT_EQ(header.ExifBase, c.base);
    const auto run = RunRewrite(c.photo, RequestFor(header.ExifBase, 16));
    ASSERT_EQ(run.result, ExifRewriteResult::kRewritten);
    const size_t length_field = static_cast<size_t>(c.base) - 8;
    EXPECT_EQ(Slice(run.output, 0, length_field), Slice(c.photo, 0, length_field));
    EXPECT_EQ(Slice(run.output, length_field + 2, 6), Slice(c.photo, length_field + 2, 6));
    auto segment_end = [length_field](const Bytes& jpeg) {
      return length_field + (jpeg[length_field] << 8 | jpeg[length_field + 1]);
    };
    const size_t photo_end = segment_end(c.photo);
    const size_t output_end = segment_end(run.output);
    EXPECT_EQ(Slice(run.output, output_end, 100000), Slice(c.photo, photo_end, 100000));
    // IFD0 at 8 behind the TIFF header: the Exif pointer, then the GPS pointer.
    const size_t ifd0 = static_cast<size_t>(c.base) + 8;
    ASSERT_EQ(U16At(run.output, ifd0), 2u);
    EXPECT_EQ(U16At(run.output, ifd0 + 2 + 12), 34853u);
  }
}

// A photo that ends before its Exif segment does was cut short: the rest of the photo, which
// the rewrite copies from the segment's end on, is not there. It is refused before anything is
// written; a photo that ends exactly where the segment ends is rewritten.
TEST(ExifRewrite, APhotoThatEndsInsideItsExifSegmentIsRefused) {
  TiffBuilder tiff(true);
  const int ifd0 = tiff.AddIfd();
  tiff.AddShort(ifd0, 274, 1);
  Bytes padded = tiff.Build();
  padded.push_back(0);  // one byte of the segment behind the TIFF data
  const Bytes ending_with_segment = testing::JpegBuilder().Soi().ExifApp1(padded).Build();
  // The segment's length says 65535 bytes; the image follows the TIFF data within them.
  Bytes overlong = JpegWithTiff(tiff.Build());
  overlong[4] = 0xFF;
  overlong[5] = 0xFF;
  struct Case {
    const char* name;
    Bytes photo;
    bool refused;
  } cases[] = {
      {"ends where its Exif segment ends", ending_with_segment, false},
      {"ends one byte before its Exif segment ends",
       Slice(ending_with_segment, 0, ending_with_segment.size() - 1), true},
      {"Exif segment length past the end, the image inside it", overlong, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStream source(c.photo, "photo.jpg");
    MemoryStream target({}, "output.jpg");
    if (!c.refused) {
      EXPECT_EQ(RewritePhotoExif(source, target, RequestFor(kJpegExifBase, 16)),
                ExifRewriteResult::kRewritten);
      continue;
    }
    try {
      RewritePhotoExif(source, target, RequestFor(kJpegExifBase, 16));
      ADD_FAILURE() << "no error";
    } catch (const ReadError& error) {
      const std::string text = error.what();
      EXPECT_NE(text.find("photo.jpg ends at byte " + std::to_string(c.photo.size())),
                std::string::npos) << text;
      EXPECT_NE(text.find("inside its Exif segment"), std::string::npos) << text;
    }
    EXPECT_EQ(target.Size(), 0u);
  }
}

TEST(ExifRewrite, PhotosThatThePreScanCannotReadAreLeftAlone) {
  const Bytes good = testing::PhotoWithDate(true, "2010:01:01 22:05:09");  // TIFF header at 30
  auto with = [&good](size_t at, std::initializer_list<uint8_t> bytes) {
    Bytes b = good;
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
  };
  struct Case {
    const char* name;
    Bytes photo;
    int32_t base;
  } cases[] = {
      {"ExifBase not behind an Exif APP1 head", good, 28},
      {"ExifBase in front of the file's start", good, 4},
      {"IFD0 inside the TIFF header", with(30 + 4, {4, 0, 0, 0}), 30},
      {"IFD0 beyond the end", with(30 + 4, {0, 0, 1, 0}), 30},
      {"cut inside IFD0", Slice(good, 0, 30 + 8 + 2 + 12), 30},
      {"empty file", {}, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = RunRewrite(c.photo, RequestFor(c.base, 16));
    EXPECT_EQ(run.result, ExifRewriteResult::kUnreadable);
    EXPECT_TRUE(run.output.empty());
  }
}

TEST(ExifRewrite, GpsPointerThatCannotBeFollowedGetsANewGpsIfd) {
  // IFD0's GPS pointer leads to IFD0 itself.
  TiffBuilder tiff(true);
  const int ifd0 = tiff.AddIfd();
  tiff.AddShort(ifd0, 274, 1);
  tiff.AddPointer(ifd0, 34853, ifd0);
  const auto run = RunRewrite(JpegWithTiff(tiff.Build()), RequestFor(kJpegExifBase, 16));
  ASSERT_EQ(run.result, ExifRewriteResult::kRewritten);
  EXPECT_EQ(IfdTags(run.output, 8), (std::vector<uint32_t>{274, 34853}));
  const uint32_t gps = ValueField(run.output, 8, 34853);
  EXPECT_EQ(gps, 8u + 30);
  EXPECT_EQ(IfdTags(run.output, gps), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 29}));
}

TEST(ExifRewrite, PositionWithoutEncodingIsRefusedBeforeAnythingIsWritten) {
  PhotoWrite request = RequestFor(kJpegExifBase, 20);
  request.fix.FixSpeed = -3.0f;
  MemoryStream source(PhotoWithGpsTags({}));
  MemoryStream target;
  try {
    RewritePhotoExif(source, target, request);
    ADD_FAILURE() << "no error";
  } catch (const RangeError& error) {
    EXPECT_NE(std::string(error.what()).find("photo.jpg"), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("speed"), std::string::npos) << error.what();
  }
  EXPECT_EQ(target.Size(), 0u);
}

// Cut short or damaged anywhere, a photo never makes the rewrite crash, hang or write beyond what
// it may; it is rewritten, left alone, or refused with one of the stream layer's errors or the
// range error.
TEST(ExifRewrite, DamagedPhotosEndInAnOrderlyWay) {
  TiffBuilder tiff(false);
  const int ifd0 = tiff.AddIfd();
  const int exif = tiff.AddIfd();
  const int gps = tiff.AddIfd();
  const int interop = tiff.AddIfd();
  const int ifd1 = tiff.AddIfd();
  tiff.AddAscii(ifd0, 271, "Cam");
  tiff.Add(ifd0, 282, testing::kRational, 1, testing::Rationals(false, {{72, 1}}));
  tiff.AddPointer(ifd0, 34665, exif);
  tiff.AddPointer(ifd0, 34853, gps);
  tiff.Link(ifd0, ifd1);
  tiff.AddAscii(exif, 36867, "2010:01:01 22:05:09");
  tiff.AddPointer(exif, 40965, interop);
  tiff.Add(exif, 37500, testing::kUndefined, 6, {'N', 'i', 'k', 'o', 'n', 0});
  tiff.AddAscii(interop, 1, "R98");
  tiff.AddAscii(gps, 1, "N");
  tiff.Add(gps, 2, testing::kRational, 3, testing::Rationals(false, {{1, 1}, {2, 1}, {3, 1}}));
  tiff.AddShort(ifd1, 259, 6);
  tiff.SetThumbnail(ifd1, {0xFF, 0xD8, 0xFF, 0xD9});
  const Bytes photo = JpegWithTiff(tiff.Build());
  const size_t tiff_end = kJpegExifBase + tiff.Build().size();

  auto check = [](const Bytes& damaged) {
    MemoryStream source(damaged);
    MemoryStream target;
    try {
      const ExifRewriteResult result = RewritePhotoExif(source, target, RequestFor(kJpegExifBase, 20));
      if (result != ExifRewriteResult::kRewritten) {
        EXPECT_EQ(target.Size(), 0u);
      } else {
        // Rebuilt in Intel order, or the photo's own structure kept with its byte-order mark.
        ASSERT_GE(target.Size(), 14u);
        EXPECT_EQ(target.bytes()[0], 0xFF);
        const uint8_t mark = target.bytes()[kJpegExifBase];
        EXPECT_TRUE(mark == 'I' || mark == damaged[kJpegExifBase]) << mark;
      }
    } catch (const StreamError&) {
    } catch (const RangeError&) {
    }
    EXPECT_LT(target.Size(), damaged.size() + 70000);
  };
  for (size_t cut = 0; cut <= photo.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    check(Slice(photo, 0, cut));
  }
  for (size_t at = kJpegExifBase; at < tiff_end; ++at) {
    for (uint8_t value : {0x00, 0x01, 0x08, 0x7F, 0xFF}) {
      SCOPED_TRACE("byte " + std::to_string(at) + " set to " + std::to_string(value));
      Bytes damaged = photo;
      damaged[at] = value;
      check(damaged);
    }
  }
}

}  // namespace
}  // namespace viva
