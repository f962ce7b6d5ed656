// The two forms of writing and the guard, on byte-level fixtures of the faults that the rebuild
// alone made on real photos: each photo is tagged with every byte of its old structure still where
// it stood, or refused with its reason. Every fixture is built in both byte orders.
#include "exif_write/tiff_rewrite.h"

#include <algorithm>
#include <filesystem>
#include <cmath>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "exif_read/tiff_input.h"
#include "exif_write/exif_check.h"
#include "exif_write/exif_rewrite.h"
#include "exif_write/gps_writer.h"
#include "platform/errors.h"
#include "rewrite_fixtures.h"
#include "support/environment.h"

namespace viva {
namespace {

using testing::ByteWriter;
using testing::Bytes;
using testing::Concat;
using testing::JpegWithTiff;
using testing::kJpegExifBase;
using testing::RequestFor;
using testing::RunRewrite;
using testing::Slice;
using testing::TiffLayout;
using Field = TiffLayout::Field;

constexpr uint16_t kLong = 4;
constexpr uint16_t kAscii = 2;
constexpr uint16_t kShort = 3;
constexpr uint16_t kUndefined = 7;

const char* Order(bool intel) { return intel ? "Intel" : "Motorola"; }

// A SHORT's value field in the layout's byte order.
Bytes ShortField(bool intel, uint16_t value) { return testing::U16s(intel, {value}); }

// The TIFF structure inside a JPEG made by JpegWithTiff(), up to its segment's end.
Bytes TiffOf(const Bytes& jpeg) {
  const size_t length = jpeg[4] << 8 | jpeg[5];
  return Slice(jpeg, kJpegExifBase, length - 8);
}

// The 12-byte entries of the IFD at `offset` of a structure, as they stand.
std::vector<Bytes> EntriesAt(const Bytes& tiff, uint32_t offset, bool intel) {
  const TiffInput input(tiff.data(), tiff.size(), intel);
  std::vector<Bytes> entries;
  ForEachIfdEntry(input, offset, [&](const IfdEntry&, uint64_t at) {
    entries.push_back(Slice(tiff, at, 12));
    return true;
  });
  return entries;
}

uint32_t Number32(const Bytes& bytes, size_t at, bool intel) { return FromFileOrder(bytes.data() + at, 4, intel); }

// The photo tagged with the sample fix, and the guard's verdict on the result.
struct Tagged {
  testing::RewriteRun run;
  bool guard = false;
  std::string difference;
};

Tagged Tag(const Bytes& photo, PhotoWrite request, std::optional<TiffForm> only = std::nullopt) {
  Tagged tagged;
  tagged.run = RunRewrite(photo, request, only);
  if (tagged.run.result != ExifRewriteResult::kRewritten) return tagged;
  MemoryStream before(photo);
  MemoryStream after(tagged.run.output);
  tagged.guard =
      SameJpegExceptGps(before, after, kJpegExifBase, tagged.run.tail.form,
                        GpsEntryChangesOf(request, request.OverwriteGps), &tagged.difference);
  return tagged;
}

// The GPS position the output holds is the sample fix's.
void ExpectSampleFix(const Bytes& output) {
  MemoryStream stream(output);
  const ReceivedGps got = ReadReceivedGps(stream, kJpegExifBase);
  ASSERT_TRUE(got.latitude && got.longitude);
  EXPECT_NEAR(*got.latitude, -(33 + 51 / 60.0 + 24.48 / 3600), 1e-9);
  EXPECT_NEAR(*got.longitude, 139 + 44 / 60.0 + 43.47 / 3600, 1e-9);
}

// The append form: the old structure byte for byte behind the header's first four bytes, the
// header naming the new IFD0 at the old end (on a word boundary), which holds the old IFD0's
// entries and a GPS pointer in tag order and links where the old one did; the GPS tags of the
// fix; everything behind the segment the photo's own; and the guard agrees.
void ExpectAppended(const Bytes& photo, const Tagged& tagged, bool intel, const std::string& why) {
  ASSERT_EQ(tagged.run.result, ExifRewriteResult::kRewritten);
  EXPECT_EQ(tagged.run.tail.form, TiffForm::kAppend);
  EXPECT_EQ(tagged.run.tail.why, why);
  const Bytes old_tiff = TiffOf(photo);
  const Bytes new_tiff = TiffOf(tagged.run.output);
  EXPECT_EQ(Slice(new_tiff, 0, 4), Slice(old_tiff, 0, 4));
  EXPECT_EQ(Slice(new_tiff, 8, old_tiff.size() - 8), Slice(old_tiff, 8, old_tiff.size() - 8));
  const uint32_t new_ifd0 = Number32(new_tiff, 4, intel);
  EXPECT_EQ(new_ifd0, old_tiff.size() + old_tiff.size() % 2);
  const uint32_t old_ifd0 = Number32(old_tiff, 4, intel);
  std::vector<Bytes> expected = EntriesAt(old_tiff, old_ifd0, intel);
  const std::vector<Bytes> written = EntriesAt(new_tiff, new_ifd0, intel);
  ASSERT_EQ(written.size(), expected.size() + 1);
  size_t gps = 0;
  while (gps < expected.size() && FromFileOrder(expected[gps].data(), 2, intel) < 34853) ++gps;
  expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(gps), written[gps]);
  EXPECT_EQ(written, expected) << "the old IFD0's entries as they stand, the GPS pointer among them";
  EXPECT_EQ(FromFileOrder(written[gps].data(), 2, intel), 34853u);
  // The GPS IFD and each of its values start on a word boundary behind the old structure.
  const uint32_t gps_ifd = Number32(written[gps], 8, intel);
  EXPECT_GE(gps_ifd, new_ifd0);
  EXPECT_EQ(gps_ifd % 2, 0u);
  const TiffInput output(new_tiff.data(), new_tiff.size(), intel);
  ForEachIfdEntry(output, gps_ifd, [&](const IfdEntry& entry, uint64_t) {
    if (entry.out_of_line()) {
      EXPECT_EQ(entry.value_field % 2, 0u) << "GPS tag " << entry.tag;
      EXPECT_GT(entry.value_field, gps_ifd) << "GPS tag " << entry.tag;
    }
    return true;
  });
  const uint64_t old_link = old_ifd0 + 2 + 12 * (expected.size() - 1);
  const uint64_t new_link = new_ifd0 + 2 + 12 * written.size();
  EXPECT_EQ(Slice(new_tiff, new_link, 4), Slice(old_tiff, old_link, 4));
  ExpectSampleFix(tagged.run.output);
  EXPECT_EQ(Slice(tagged.run.output, kJpegExifBase + new_tiff.size(), 1 << 20),
            Slice(photo, kJpegExifBase + old_tiff.size(), 1 << 20));
  EXPECT_TRUE(tagged.guard) << tagged.difference;
}

// IFD0 at 8 (Make inline, the entries given, the Exif pointer), the Exif IFD right behind it with
// DateTimeOriginal at `date_at` (80 by default) and the entries given; 100 on is the test's.
TiffLayout ExifLayout(bool intel, const std::vector<Field>& exif_entries, std::vector<Field> ifd0 = {},
                      uint32_t date_at = 80) {
  TiffLayout layout(intel, 8);
  ifd0.insert(ifd0.begin(), Field{271, kAscii, 4, 0, {'C', 'a', 'm', 0}});
  const auto exif_at = static_cast<uint32_t>(8 + 2 + 12 * (ifd0.size() + 1) + 4);
  ifd0.push_back(Field{34665, kLong, 1, exif_at});
  layout.Ifd(8, ifd0);
  std::vector<Field> exif = {{36867, kAscii, 20, date_at}};
  exif.insert(exif.end(), exif_entries.begin(), exif_entries.end());
  layout.Ifd(exif_at, exif);
  layout.Put(date_at, testing::AsciiZ("2010:01:01 22:05:09"));
  return layout;
}

// A photo with IFD0 and the Exif IFD alone: nothing in the way of the rebuild.
Bytes PhotoWithoutMakerNote(bool intel) { return JpegWithTiff(ExifLayout(intel, {}).Build(110)); }

// Class 1: an old Olympus MakerNote ("OLYMP\0" 1 0) whose entries name values outside its own
// count, further on in the segment (SpecialMode, CameraType, LensDistortionParams).
Bytes OlympusPhoto(bool intel) {
  TiffLayout layout = ExifLayout(intel, {{37500, kUndefined, 40, 100}});
  ByteWriter maker(intel);
  maker.Text("OLYMP");
  maker.Append({0, 1, 0});
  maker.U16(3);
  for (const auto& [tag, type, count, at] : {std::tuple{0x0200, kLong, 3, 300}, {0x0207, kAscii, 7, 320},
                                               {0x0206, 8 /*SSHORT*/, 6, 328}}) {
    maker.U16(static_cast<uint16_t>(tag));
    maker.U16(type);
    maker.U32(static_cast<uint32_t>(count));
    maker.U32(static_cast<uint32_t>(at));
  }
  maker.U32(0);
  layout.Put(100, maker.bytes());
  layout.Put(300, testing::U32s(intel, {0, 1, 2}));
  layout.Put(320, testing::AsciiZ("SR951A"));
  layout.Put(328, testing::U16s(intel, {0xFFFE, 0xFFFD, 7, 8, 9, 10}));
  return JpegWithTiff(layout.Build(340));
}

TEST(TiffForms, AMakerNoteWhoseValuesLieOutsideItsCountKeepsEveryByte) {
  for (const bool intel : {true, false}) {
    SCOPED_TRACE(Order(intel));
    const Bytes photo = OlympusPhoto(intel);
    ExpectAppended(photo, Tag(photo, RequestFor(kJpegExifBase, 16)), intel, "maker data outside the MakerNote");
  }
}

// Class 2: a Kodak-like MakerNote whose sub-IFD holds 96 SSHORTs that end exactly where the block
// ends (inside), or 4 bytes past it (outside). Either way all 192 bytes stay readable.
Bytes KodakPhoto(bool intel, uint32_t value_at) {
  constexpr uint32_t kBlock = 100;
  constexpr uint32_t kCount = 240;
  TiffLayout layout = ExifLayout(intel, {{37500, kUndefined, kCount, kBlock}});
  layout.Ifd(kBlock, {{0x0001, 13 /*IFD*/, 1, kBlock + 20}});
  layout.Ifd(kBlock + 20, {{0x0010, 8 /*SSHORT*/, 96, value_at}});
  ByteWriter values(intel);
  for (int i = 0; i < 96; ++i) values.U16(static_cast<uint16_t>(-1 - i));
  layout.Put(value_at, values.bytes());
  return JpegWithTiff(layout.Build(std::max<size_t>(kBlock + kCount, value_at + 192) + 4));
}

// The 96 values of the MakerNote's sub-IFD in the output, decoded.
std::vector<int16_t> KodakValues(const Bytes& output) {
  const Bytes tiff = TiffOf(output);
  const bool intel = tiff[0] == 'I';
  const TiffInput input(tiff.data(), tiff.size(), intel);
  uint32_t exif = 0;
  ForEachIfdEntry(input, *input.U32(4), [&](const IfdEntry& entry, uint64_t) {
    if (entry.tag == 34665) exif = entry.value_field;
    return true;
  });
  uint32_t maker = 0;
  ForEachIfdEntry(input, exif, [&](const IfdEntry& entry, uint64_t) {
    if (entry.tag == 37500) maker = entry.value_field;
    return true;
  });
  // The MakerNote's IFD names its sub-IFD from the TIFF header; the sub-IFD its values likewise.
  const IfdEntry sub = *input.Entry(maker + 2);
  const IfdEntry values = *input.Entry(uint64_t{sub.value_field} + 2);
  std::vector<int16_t> decoded;
  for (uint32_t i = 0; i < values.count; ++i) {
    decoded.push_back(static_cast<int16_t>(input.ZeroFilled(uint64_t{values.value_field} + 2 * i, 2)));
  }
  return decoded;
}

TEST(TiffForms, AValueThatEndsAtTheMakerNotesEdgeKeepsItsLastBytes) {
  std::vector<int16_t> expected;
  for (int i = 0; i < 96; ++i) expected.push_back(static_cast<int16_t>(-1 - i));
  const struct {
    const char* name;
    uint32_t value_at;
    bool inside;
  } rows[] = {{"ending at the block's last byte", 148, true}, {"ending 4 bytes past it", 152, false}};
  for (const auto& row : rows) {
    for (const bool intel : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + ", " + Order(intel));
      const Bytes photo = KodakPhoto(intel, row.value_at);
      const Tagged tagged = Tag(photo, RequestFor(kJpegExifBase, 16));
      ASSERT_EQ(tagged.run.result, ExifRewriteResult::kRewritten);
      EXPECT_TRUE(tagged.guard) << tagged.difference;
      EXPECT_EQ(KodakValues(tagged.run.output), expected);
      if (!row.inside) {
        ExpectAppended(photo, tagged, intel, "maker data outside the MakerNote");
      } else if (intel) {
        // Self-contained and in Intel order: the rebuild keeps the block where it stands.
        EXPECT_EQ(tagged.run.tail.form, TiffForm::kRebuild);
      } else {
        ExpectAppended(photo, tagged, intel, "maker data in Motorola order");
      }
    }
  }
}

// Class 3: a preview that a Minolta-like MakerNote names by a start (0x0088) and a length (0x0089),
// outside the block: in the segment behind it, or in the photo behind the segment, where it moves
// with everything behind when the segment grows.
TEST(TiffForms, APreviewNamedByAStartAndALengthIsCarriedWhereverItLies) {
  const Bytes preview = Concat({{0xFF, 0xD8}, Bytes(30, 0x5A), {0xFF, 0xD9}});
  for (const bool behind_segment : {false, true}) {
    for (const bool intel : {true, false}) {
      SCOPED_TRACE(std::string(behind_segment ? "behind the segment, " : "in the segment, ") + Order(intel));
      // The segment ends at 400 (its TIFF structure's last byte 399); an APP5 segment behind it
      // holds the preview at TIFF offset 404 (marker and length in front).
      const uint32_t start = behind_segment ? 404 : 300;
      TiffLayout layout = ExifLayout(intel, {{37500, kUndefined, 40, 100}});
      layout.Ifd(100, {{0x0088, kLong, 1, start}, {0x0089, kLong, 1, static_cast<uint32_t>(preview.size())},
                       {0x0100, kShort, 1, 0, ShortField(intel, 7)}});
      if (!behind_segment) layout.Put(start, preview);
      const Bytes photo = testing::JpegBuilder().Soi().ExifApp1(layout.Build(400)).Segment(0xE5, preview)
                              .ImageAndEoi().Build();
      const Tagged tagged = Tag(photo, RequestFor(kJpegExifBase, 16));
      ASSERT_EQ(tagged.run.result, ExifRewriteResult::kRewritten);
      EXPECT_EQ(tagged.run.tail.form, TiffForm::kAppend);
      EXPECT_TRUE(tagged.guard) << tagged.difference;
      const Bytes new_tiff = TiffOf(tagged.run.output);
      const uint32_t new_start = Number32(new_tiff, 100 + 2 + 8, intel);
      const int64_t growth = static_cast<int64_t>(new_tiff.size()) - 400;
      EXPECT_EQ(new_start, behind_segment ? start + growth : start);
      EXPECT_EQ(Slice(tagged.run.output, kJpegExifBase + new_start, preview.size()), preview);
      if (!behind_segment) ExpectAppended(photo, tagged, intel, "maker data outside the MakerNote");
    }
  }
}

// Class 4: a private IFD under a maker's own IFD0 tag (a Kodak professional back's 0x8290) with a
// sub-IFD of its own, and the Interoperability IFD of the same photo.
Bytes PrivateIfdPhoto(bool intel) {
  TiffLayout layout(intel, 8);
  layout.Ifd(8, {{271, kAscii, 4, 0, {'C', 'a', 'm', 0}}, {34665, kLong, 1, 50}, {0x8290, kLong, 1, 200}});
  layout.Ifd(50, {{36867, kAscii, 20, 100}, {40965, kLong, 1, 130}});
  layout.Put(100, testing::AsciiZ("2010:01:01 22:05:09"));
  layout.Ifd(130, {{1, kAscii, 4, 0, {'R', '9', '8', 0}}});
  layout.Ifd(200, {{0x0001, kAscii, 12, 260}, {0x0002, kLong, 1, 280}});
  layout.Put(260, testing::AsciiZ("KODAK DCS7X"));
  layout.Ifd(280, {{0x0010, kShort, 1, 0, ShortField(intel, 0x1234)}, {0x0011, kUndefined, 8, 300}});
  layout.Put(300, {1, 2, 3, 4, 5, 6, 7, 8});
  return JpegWithTiff(layout.Build(310));
}

TEST(TiffForms, APrivateIfdUnderAnUnknownTagIsNeverLost) {
  for (const bool intel : {true, false}) {
    SCOPED_TRACE(Order(intel));
    const Bytes photo = PrivateIfdPhoto(intel);
    const Tagged tagged = Tag(photo, RequestFor(kJpegExifBase, 16));
    ExpectAppended(photo, tagged, intel, "a private IFD under an unknown tag");
    // The Interoperability IFD stays readable where the Exif IFD names it.
    const Bytes tiff = TiffOf(tagged.run.output);
    EXPECT_EQ(EntriesAt(tiff, 130, intel), EntriesAt(TiffOf(photo), 130, intel));
  }
}

// Class 5: a segment that fits only one way.
TEST(TiffForms, WhenOneFormWouldPassTheLimitTheOtherIsTaken) {
  for (const bool intel : {true, false}) {
    SCOPED_TRACE(Order(intel));
    {
      SCOPED_TRACE("the rebuild's word alignment would pass the limit; the append form fits");
      // 200 ASCII values of an odd length (199 of 313 bytes, one of 413), packed without a byte
      // between them: the rebuild puts each on a word boundary, 200 bytes more than the photo
      // holds, where the append form adds the 42 bytes of its IFD0. The segment holds 65,260 bytes
      // of TIFF data: 65,507 in the append form (with the GPS IFD's 205), 65,593 rebuilt.
      std::vector<Field> values;
      uint32_t at = 2560;
      for (uint16_t i = 0; i < 200; ++i) {
        const uint32_t length = i == 199 ? 413 : 313;
        values.push_back({static_cast<uint16_t>(0xC000 + i), kAscii, length, at});
        at += length;
      }
      TiffLayout layout = ExifLayout(intel, values, {}, 2500);
      for (const Field& value : values) {
        Bytes text(value.count - 1, static_cast<uint8_t>('a' + value.value % 26));
        text.push_back(0);
        layout.Put(value.value, text);
      }
      const Bytes tiff = layout.Build(at);
      ASSERT_EQ(tiff.size(), 65260u);
      const Bytes photo = JpegWithTiff(tiff);
      EXPECT_THROW(RunRewrite(photo, RequestFor(kJpegExifBase, 16), TiffForm::kRebuild), ExifTooLargeError);
      const Tagged tagged = Tag(photo, RequestFor(kJpegExifBase, 16));
      ExpectAppended(photo, tagged, intel, "the rebuild form would be too large");
    }
    {
      SCOPED_TRACE("the append form would pass the limit; the rebuild fits");
      // A Minolta-like MakerNote in Motorola order (which the rebuild keeps, in place), its IFD
      // at its first byte, every value inside it, then 65,000 bytes of zeros that no IFD names,
      // which the rebuild drops.
      TiffLayout layout = ExifLayout(intel, {{37500, kUndefined, 40, 100}});
      TiffLayout maker(false, 0);
      maker.Ifd(100, {{0x0001, kLong, 2, 130}, {0x0003, kShort, 1, 0, ShortField(false, 9)}});
      maker.Put(130, testing::U32s(false, {0x01020304, 0x05060708}));
      layout.Put(100, Slice(maker.Build(), 100, 40));
      const Bytes photo = JpegWithTiff(layout.Build(65400));
      const Tagged tagged = Tag(photo, RequestFor(kJpegExifBase, 16));
      ASSERT_EQ(tagged.run.result, ExifRewriteResult::kRewritten);
      EXPECT_EQ(tagged.run.tail.form, TiffForm::kRebuild);
      EXPECT_EQ(tagged.run.tail.why, "the append form would be too large");
      EXPECT_TRUE(tagged.guard) << tagged.difference;
      // The block kept its place and its bytes.
      EXPECT_EQ(Slice(TiffOf(tagged.run.output), 100, 40), Slice(TiffOf(photo), 100, 40));
      ExpectSampleFix(tagged.run.output);
    }
  }
}

// Class 6: a rebuild that would change what a reader finds (a value that lies past the photo's
// end, which it could only write as zeros at a new offset) gives way to the form that moves
// nothing, which the guard passes.
TEST(TiffForms, ARebuildWhoseReadBackDiffersGivesWayToTheAppendForm) {
  for (const bool intel : {true, false}) {
    SCOPED_TRACE(Order(intel));
    const Bytes photo = JpegWithTiff(ExifLayout(intel, {}, {{0xC001, kShort, 8, 60000}}).Build(110));
    const Tagged rebuilt = Tag(photo, RequestFor(kJpegExifBase, 16), TiffForm::kRebuild);
    ASSERT_EQ(rebuilt.run.result, ExifRewriteResult::kRewritten);
    EXPECT_FALSE(rebuilt.guard);
    EXPECT_EQ(rebuilt.run.tail.why, "the rebuild form's read-back differs");
    ExpectAppended(photo, Tag(photo, RequestFor(kJpegExifBase, 16)), intel, "the rebuild form's read-back differs");
  }
}

// Class 7: a Motorola-order photo whose MakerNote is in Motorola order too, without a byte-order
// mark of its own: kept in its photo's order, where every reader reads it.
TEST(TiffForms, MakerDataInThePhotosOwnMotorolaOrderStaysInIt) {
  TiffLayout layout = ExifLayout(false, {{37500, kUndefined, 40, 100}});
  layout.Ifd(100, {{0x0001, kLong, 2, 130}, {0x0003, kShort, 1, 0, ShortField(false, 9)}});
  layout.Put(130, testing::U32s(false, {0x01020304, 0x05060708}));
  const Bytes photo = JpegWithTiff(layout.Build(140));
  const Tagged tagged = Tag(photo, RequestFor(kJpegExifBase, 16));
  ExpectAppended(photo, tagged, false, "maker data in Motorola order");
  EXPECT_EQ(Slice(tagged.run.output, kJpegExifBase, 2), (Bytes{'M', 'M'}));
}

// Class 8: with OverwriteGps, the photo's old coordinates are found nowhere in the output: not in
// the bytes in front of IFD0 that the rebuild keeps, not in a MakerNote extent it keeps in place
// with the bytes in front of it, not where the append form leaves the old structure.
TEST(TiffForms, NoOldCoordinateSurvivesAnOverwrite) {
  const struct {
    const char* name;
    uint32_t gps;            // the GPS IFD's offset; its values follow it
    bool maker_note;         // a MakerNote that keeps its place at 360, behind the GPS values
    bool private_ifd;        // data no IFD names, which only the append form keeps
    TiffForm form;
  } rows[] = {
      {"the rebuild, the GPS IFD in front of IFD0", 8, false, false, TiffForm::kRebuild},
      {"the rebuild, the GPS values in front of a MakerNote kept in place", 250, true, false, TiffForm::kRebuild},
      {"the append form", 200, false, true, TiffForm::kAppend},
  };
  for (const auto& row : rows) {
    for (const bool intel : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + ", " + Order(intel));
      const uint32_t ifd0 = row.gps == 8 ? 120 : 8;
      TiffLayout layout(intel, ifd0);
      std::vector<Field> ifd0_entries = {{271, kAscii, 4, 0, {'C', 'a', 'm', 0}}, {34665, kLong, 1, 400},
                                         {34853, kLong, 1, row.gps}};
      layout.Ifd(ifd0, ifd0_entries);
      std::vector<Field> exif = {{36867, kAscii, 20, 460}};
      if (row.maker_note) exif.push_back({37500, kUndefined, 40, 360});
      layout.Ifd(400, exif);
      layout.Put(460, testing::AsciiZ("2010:01:01 22:05:09"));
      const Bytes latitude = testing::Rationals(intel, {{48, 1}, {8, 1}, {2345, 100}});
      const Bytes longitude = testing::Rationals(intel, {{11, 1}, {34, 1}, {5678, 100}});
      layout.Ifd(row.gps, {{1, kAscii, 2, 0, {'N', 0}}, {2, 5, 3, row.gps + 54}, {3, kAscii, 2, 0, {'E', 0}},
                           {4, 5, 3, row.gps + 78}});
      layout.Put(row.gps + 54, latitude);
      layout.Put(row.gps + 78, longitude);
      if (row.maker_note) {
        // Nikon's own TIFF header in front of its IFD: it keeps its place in the rebuild.
        ByteWriter maker(intel);
        maker.Text("Nikon");
        maker.Append({0, 2, 0x10, 0, 0});
        maker.Text(intel ? "II" : "MM");
        maker.U16(42);
        maker.U32(8);
        maker.U16(1);
        maker.U16(1);
        maker.U16(kShort);
        maker.U32(1);
        maker.Append(ShortField(intel, 5));
        maker.Append({0, 0});
        maker.U32(0);
        maker.Append({0, 0, 0, 0});
        ASSERT_EQ(maker.bytes().size(), 40u);
        layout.Put(360, maker.bytes());
      }
      if (row.private_ifd) layout.Put(490, Bytes(8, 0xEE));
      const Bytes photo = JpegWithTiff(layout.Build(500));
      const Tagged tagged = Tag(photo, RequestFor(kJpegExifBase, 16, /*overwrite=*/true));
      ASSERT_EQ(tagged.run.result, ExifRewriteResult::kRewritten);
      EXPECT_EQ(tagged.run.tail.form, row.form);
      EXPECT_TRUE(tagged.guard) << tagged.difference;
      ExpectSampleFix(tagged.run.output);
      const Bytes& out = tagged.run.output;
      for (const Bytes& old : {latitude, longitude}) {
        EXPECT_EQ(std::search(out.begin(), out.end(), old.begin(), old.end()), out.end())
            << "an old coordinate is still in the file";
      }
    }
  }
}

// Class 9: IFD0's SubIFDs (tag 330, two LONG offsets) and an IFD-typed entry are carried and
// checked like the other IFDs: a rebuild that loses them is refused by the guard.
TEST(TiffForms, SubIfdsAreCarriedAndCheckedLikeTheOtherIfds) {
  for (const bool intel : {true, false}) {
    SCOPED_TRACE(Order(intel));
    TiffLayout layout = ExifLayout(intel, {}, {{330, kLong, 2, 200}, {0xC0DE, 13 /*IFD*/, 1, 280}});
    layout.Put(200, testing::U32s(intel, {210, 240}));
    layout.Ifd(210, {{0x00FE, kLong, 1, 1}, {0x0131, kAscii, 8, 300}});
    layout.Ifd(240, {{0x00FE, kLong, 1, 2}});
    layout.Ifd(280, {{0x0001, kShort, 1, 0, ShortField(intel, 3)}});
    layout.Put(300, testing::AsciiZ("SubIFD!"));
    const Bytes photo = JpegWithTiff(layout.Build(310));
    ExpectAppended(photo, Tag(photo, RequestFor(kJpegExifBase, 16)), intel, "SubIFDs or IFD-typed entries");
    const Tagged rebuilt = Tag(photo, RequestFor(kJpegExifBase, 16), TiffForm::kRebuild);
    ASSERT_EQ(rebuilt.run.result, ExifRewriteResult::kRewritten);
    EXPECT_FALSE(rebuilt.guard);
    EXPECT_NE(rebuilt.difference.find("SubIFD"), std::string::npos) << rebuilt.difference;
  }
}

// The guard has no blind spot: one byte changed inside data that viva's walk does not understand
// (a private IFD's value, a MakerNote value outside its count), in a new structure otherwise
// right, is found.
TEST(TiffForms, TheGuardFindsAChangeInsideDataNoWalkUnderstands) {
  const struct {
    const char* name;
    Bytes (*photo)(bool);
    uint32_t byte;           // TIFF offset of the byte changed
    const char* difference;  // what the guard names
  } rows[] = {
      // No walk reaches it: the proof by place finds it.
      {"inside a private IFD's value", PrivateIfdPhoto, 303, "byte 303 of the old structure changed"},
      // The MakerNote's own reading reaches the value: its entry reads differently.
      {"inside a MakerNote value outside its count", OlympusPhoto, 322, "MakerNote 0 tag 519"},
  };
  for (const auto& row : rows) {
    for (const bool intel : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + ", " + Order(intel));
      const Bytes photo = row.photo(intel);
      const Tagged tagged = Tag(photo, RequestFor(kJpegExifBase, 16));
      ASSERT_TRUE(tagged.guard) << tagged.difference;
      Bytes damaged = tagged.run.output;
      damaged[kJpegExifBase + row.byte] ^= 0x01;
      MemoryStream before(photo);
      MemoryStream after(damaged);
      std::string difference;
      EXPECT_FALSE(SameJpegExceptGps(before, after, kJpegExifBase, TiffForm::kAppend,
                                     GpsEntryChanges{}, &difference));
      EXPECT_EQ(difference, row.difference);
    }
  }
}

// The same change made to the file the writer is about to place (the tests' hook): the photo is
// not placed, the original and the save folder stay as they were, and the next photo is tagged.
TEST(TiffForms, AFileTheGuardRefusesIsNotPlacedAndThePhotoStaysAsItWas) {
  testing::ScratchDir scratch;
  const struct {
    const char* name;
    Bytes (*photo)(bool);
    uint32_t byte;
  } rows[] = {{"a private IFD's value", PrivateIfdPhoto, 303},
              {"a MakerNote value outside its count", OlympusPhoto, 322}};
  int folder = 0;
  for (const auto& row : rows) {
    for (const bool intel : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + ", " + Order(intel));
      const std::filesystem::path photos = scratch / ("photos" + std::to_string(++folder));
      const std::filesystem::path save = scratch / ("save" + std::to_string(folder));
      std::filesystem::create_directories(photos);
      std::filesystem::create_directories(save);
      const Bytes original = row.photo(intel);
      testing::WriteFileBytes(photos / "a.jpg", original);
      testing::WriteFileBytes(photos / "b.jpg", original);
      PhotoWrite request = RequestFor(kJpegExifBase, 16);
      request.SaveFolder = save;
      request.photo = photos / "a.jpg";
      SetRewrittenOutputHookForTesting([&row](Stream& output) {
        uint8_t byte = 0;
        output.Seek(kJpegExifBase + row.byte);
        ASSERT_EQ(output.Read(&byte, 1), 1u);
        byte ^= 0x01;
        output.Seek(kJpegExifBase + row.byte);
        output.Write(&byte, 1);
      });
      EXPECT_EQ(WriteGpsToPhoto(request), WriteOutcome::kMakerDataWouldChange);
      SetRewrittenOutputHookForTesting(nullptr);
      EXPECT_EQ(testing::ReadFileBytes(photos / "a.jpg"), original);
      EXPECT_TRUE(std::filesystem::is_empty(save));
      request.photo = photos / "b.jpg";
      EXPECT_EQ(WriteGpsToPhoto(request), WriteOutcome::kTagged);
      EXPECT_TRUE(std::filesystem::exists(save / "b.jpg"));
    }
  }
}

// The TIFF-level entry points that other holders of a TIFF structure call: a block in memory (a
// HEIC's Exif item), and the plan for a file too large to hold (a DNG): patches inside the old
// structure and a block behind it.
// The photo's own GPSAltitude: 43.21 m.
Bytes OldAltitude(bool intel) { return testing::Rationals(intel, {{4321, 100}}); }

// A photo whose GPS IFD (at 200) holds tags 1 to 7 and 29: 48°8'23.45" N, 11°34'56.78" E, an
// altitude of 43.21 m below sea level, 09:08:07 on 2001-02-03.
Bytes PhotoWithAltitude(bool intel) {
  TiffLayout layout = ExifLayout(intel, {}, {{34853, kLong, 1, 200}});
  layout.Ifd(200, {{1, kAscii, 2, 0, {'N', 0}},
                   {2, 5, 3, 310},
                   {3, kAscii, 2, 0, {'E', 0}},
                   {4, 5, 3, 334},
                   {5, 1 /*BYTE*/, 1, 0, {1}},
                   {6, 5, 1, 358},
                   {7, 5, 3, 366},
                   {29, kAscii, 11, 390}});
  layout.Put(310, testing::Rationals(intel, {{48, 1}, {8, 1}, {2345, 100}}));
  layout.Put(334, testing::Rationals(intel, {{11, 1}, {34, 1}, {5678, 100}}));
  layout.Put(358, OldAltitude(intel));
  layout.Put(366, testing::Rationals(intel, {{9, 1}, {8, 1}, {7, 1}}));
  layout.Put(390, testing::AsciiZ("2001:02:03"));
  return JpegWithTiff(layout.Build(410));
}

// The GPS IFD of a rewritten structure: where its table stands, its byte order, its entries.
struct GpsIfdOf {
  explicit GpsIfdOf(const Bytes& tiff) : intel(tiff[0] == 'I') {
    const TiffInput input(tiff.data(), tiff.size(), intel);
    ForEachIfdEntry(input, Number32(tiff, 4, intel), [&](const IfdEntry& entry, uint64_t) {
      if (entry.tag == 34853) offset = entry.value_field;
      return entry.tag != 34853;
    });
    ForEachIfdEntry(input, offset, [&](const IfdEntry& entry, uint64_t at) {
      entries.push_back({entry, at});
      return true;
    });
  }
  std::vector<uint16_t> Tags() const {
    std::vector<uint16_t> tags;
    for (const auto& [entry, at] : entries) tags.push_back(entry.tag);
    return tags;
  }
  bool intel;
  uint32_t offset = 0;
  std::vector<std::pair<IfdEntry, uint64_t>> entries;
};

PhotoWrite AltitudeRequest(bool overwrite, bool fix_has_altitude) {
  PhotoWrite request = RequestFor(kJpegExifBase, 20, overwrite);
  request.fix.FixHasAltitude = fix_has_altitude;
  return request;
}

// With OverwriteGps, a fix without altitude takes the photo's own altitude tags away with the
// position they belonged to, in both forms: the entries are gone and their old values are found
// nowhere in the file. A fix with altitude replaces them; without OverwriteGps they stay.
TEST(TiffForms, AnOverwriteWithoutAltitudeLeavesNoAltitudeOfTheOldPosition) {
  const std::vector<uint16_t> without = {1, 2, 3, 4, 7, 12, 13, 29};
  const std::vector<uint16_t> with = {1, 2, 3, 4, 5, 6, 7, 12, 13, 29};
  const struct {
    const char* name;
    bool overwrite;
    bool fix_has_altitude;
    std::vector<uint16_t> tags;      // of the new GPS IFD, in order
    std::optional<double> altitude;  // as a reader finds it; empty: none
    bool old_position;               // the photo's own latitude is kept
  } rows[] = {
      {"overwritten by a fix without altitude", true, false, without, std::nullopt, false},
      {"overwritten by a fix with altitude", true, true, with, -12.35, false},
      {"completed by a fix without altitude", false, false, with, -43.21, true},
      {"completed by a fix with altitude", false, true, with, -43.21, true},
  };
  for (const auto& row : rows) {
    for (const TiffForm form : {TiffForm::kRebuild, TiffForm::kAppend}) {
      for (const bool intel : {true, false}) {
        SCOPED_TRACE(std::string(row.name) + ", " + TiffFormName(form) + ", " + Order(intel));
        const Bytes photo = PhotoWithAltitude(intel);
        const Tagged tagged =
            Tag(photo, AltitudeRequest(row.overwrite, row.fix_has_altitude), form);
        ASSERT_EQ(tagged.run.result, ExifRewriteResult::kRewritten);
        EXPECT_EQ(tagged.run.tail.form, form);
        EXPECT_TRUE(tagged.guard) << tagged.difference;
        const Bytes& out = tagged.run.output;
        EXPECT_EQ(GpsIfdOf(TiffOf(out)).Tags(), row.tags);
        MemoryStream stream(out);
        const ReceivedGps got = ReadReceivedGps(stream, kJpegExifBase);
        ASSERT_TRUE(got.latitude);
        EXPECT_NEAR(*got.latitude, row.old_position ? 48 + 8 / 60.0 + 23.45 / 3600 : -33.8568,
                    1e-4);
        EXPECT_EQ(got.altitude.has_value(), row.altitude.has_value());
        if (got.altitude && row.altitude) EXPECT_NEAR(*got.altitude, *row.altitude, 0.006);
        if (!row.overwrite) continue;
        // The old values, in the photo's order and in the rebuild's Intel order, are nowhere.
        for (const Bytes& old : {OldAltitude(intel), OldAltitude(true),
                                 testing::Rationals(intel, {{48, 1}, {8, 1}, {2345, 100}})}) {
          EXPECT_EQ(std::search(out.begin(), out.end(), old.begin(), old.end()), out.end())
              << "an old GPS value is still in the file";
        }
      }
    }
  }
}

// Takes the entry of `tag` out of the GPS IFD of the JPEG's structure, as a faulty writer would
// leave it: the entries behind it and the link move up, the count goes down.
Bytes WithoutGpsEntry(const Bytes& jpeg, uint16_t tag) {
  Bytes out = jpeg;
  const GpsIfdOf gps(TiffOf(jpeg));
  for (const auto& [entry, at] : gps.entries) {
    if (entry.tag != tag) continue;
    const size_t from = kJpegExifBase + at;
    const size_t end = kJpegExifBase + gps.offset + 2 + 12 * gps.entries.size() + 4;
    std::copy(out.begin() + static_cast<std::ptrdiff_t>(from + 12),
              out.begin() + static_cast<std::ptrdiff_t>(end),
              out.begin() + static_cast<std::ptrdiff_t>(from));
    const Bytes count = testing::U16s(gps.intel, {static_cast<uint16_t>(gps.entries.size() - 1)});
    std::copy(count.begin(), count.end(),
              out.begin() + static_cast<std::ptrdiff_t>(kJpegExifBase + gps.offset));
  }
  return out;
}

// The same with one byte of the entry's value changed.
Bytes WithGpsValueChanged(const Bytes& jpeg, uint16_t tag) {
  Bytes out = jpeg;
  for (const auto& [entry, at] : GpsIfdOf(TiffOf(jpeg)).entries) {
    if (entry.tag == tag)
      out[kJpegExifBase + (entry.out_of_line() ? entry.value_field : at + 8)] ^= 0x01;
  }
  return out;
}

// The guard allows the GPS IFD exactly what the rewrite does to it: an entry it keeps that is
// missing or reads otherwise, an altitude kept that was to go, or one gone that was to stay, is
// refused, in either form and byte order.
TEST(TiffForms, TheGuardHoldsTheGpsIfdToWhatTheRewriteDoesToIt) {
  const struct {
    const char* name;
    bool overwrite;  // of the rewrite made
    bool fix_has_altitude;
    Bytes (*damage)(const Bytes&);  // done to its output; none: as written
    bool checked_overwrite;         // the changes the guard is given
    bool checked_altitude;
    const char* difference;  // empty: accepted
  } rows[] = {
      {"as written, the altitude removed", true, false, nullptr, true, false, ""},
      {"a kept time stamp dropped", false, true,
       [](const Bytes& b) { return WithoutGpsEntry(b, 7); }, false, true,
       "GPS tag 29 where tag 7 was expected"},
      {"the last kept entry dropped", false, true,
       [](const Bytes& b) { return WithoutGpsEntry(b, 29); }, false, true, "GPS tag 29 missing"},
      {"a kept date stamp changed", false, true,
       [](const Bytes& b) { return WithGpsValueChanged(b, 29); }, false, true, "GPS tag 29"},
      {"a replaced time stamp dropped", true, false,
       [](const Bytes& b) { return WithoutGpsEntry(b, 7); }, true, false,
       "GPS tag 29 where tag 7 was expected"},
      {"the altitude kept where it was to go", true, true, nullptr, true, false,
       "GPS tag 5 where tag 7 was expected"},
      {"the altitude gone where it was to be replaced", true, false, nullptr, true, true,
       "GPS tag 7 where tag 5 was expected"},
  };
  for (const auto& row : rows) {
    for (const TiffForm form : {TiffForm::kRebuild, TiffForm::kAppend}) {
      for (const bool intel : {true, false}) {
        SCOPED_TRACE(std::string(row.name) + ", " + TiffFormName(form) + ", " + Order(intel));
        const Bytes photo = PhotoWithAltitude(intel);
        const testing::RewriteRun run =
            RunRewrite(photo, AltitudeRequest(row.overwrite, row.fix_has_altitude), form);
        ASSERT_EQ(run.result, ExifRewriteResult::kRewritten);
        const Bytes written = row.damage ? row.damage(run.output) : run.output;
        ASSERT_EQ(written.size(), run.output.size());
        MemoryStream before(photo);
        MemoryStream after(written);
        const GpsEntryChanges changes = GpsEntryChangesOf(
            AltitudeRequest(row.checked_overwrite, row.checked_altitude), row.checked_overwrite);
        std::string difference;
        EXPECT_EQ(SameJpegExceptGps(before, after, kJpegExifBase, form, changes, &difference),
                  std::string(row.difference).empty());
        EXPECT_EQ(difference, row.difference);
      }
    }
  }
}

TEST(TiffForms, AStructureInMemoryIsRewrittenInEitherForm) {
  for (const bool intel : {true, false}) {
    SCOPED_TRACE(Order(intel));
    for (const bool private_ifd : {false, true}) {
      const Bytes tiff = private_ifd ? TiffOf(PrivateIfdPhoto(intel)) : TiffOf(PhotoWithoutMakerNote(intel));
      TiffRewrite rewrite;
      ASSERT_EQ(RewriteTiffBlock(tiff.data(), tiff.size(), RequestFor(0, 16), 1 << 20, &rewrite),
                TiffBlockResult::kRewritten);
      EXPECT_EQ(rewrite.form, private_ifd ? TiffForm::kAppend : TiffForm::kRebuild);
      EXPECT_TRUE(rewrite.read_back);
      const TiffInput before(tiff.data(), tiff.size(), true);
      const TiffInput after(rewrite.tiff.data(), rewrite.tiff.size(), true);
      EXPECT_TRUE(SameTiff(before, tiff.size(), after, rewrite.tiff.size(), rewrite.form,
                           GpsEntryChanges{}, 0, nullptr));
      MemoryStream written(rewrite.tiff);
      const ReceivedGps got = ReadReceivedGps(written, 0);
      ASSERT_TRUE(got.latitude);
      EXPECT_NEAR(*got.latitude, -(33 + 51 / 60.0 + 24.48 / 3600), 1e-9);
    }
  }
}

TEST(TiffForms, AFileTooLargeToHoldGetsPatchesAndABlockBehindIt) {
  for (const bool intel : {true, false}) {
    SCOPED_TRACE(Order(intel));
    // A TIFF file of 1001 bytes: IFD0 with a strip of image data (600..1000) and a GPS pointer,
    // the GPS IFD at 100 (30 bytes) with an old latitude at 140 (24 bytes).
    TiffLayout layout(intel, 8);
    layout.Ifd(8, {{256, kShort, 1, 0, ShortField(intel, 4)}, {273, kLong, 1, 600}, {279, kLong, 1, 400},
                   {34853, kLong, 1, 100}});
    layout.Ifd(100, {{1, kAscii, 2, 0, {'N', 0}}, {2, 5, 3, 140}});
    const Bytes latitude = testing::Rationals(intel, {{48, 1}, {8, 1}, {2345, 100}});
    layout.Put(140, latitude);
    layout.Put(600, Bytes(401, 0x77));
    const Bytes file = layout.Build(1001);
    MemoryStream stream(file, "photo.dng");
    const TiffInput tiff(stream, 0, intel);
    const PhotoWrite request = RequestFor(0, 16, /*overwrite=*/true);
    const std::optional<ExifPreScan> scan = PreScanTiff(tiff, 1001, request);
    ASSERT_TRUE(scan);
    const std::optional<TiffStructure> structure = WalkTiffStructure(tiff, 1001, false);
    ASSERT_TRUE(structure);
    const AppendPlan plan = PlanAppend(tiff, *structure, *scan, 1001, request);
    EXPECT_EQ(plan.block_offset, 1002u) << "on a word boundary";
    ASSERT_EQ(plan.patches.size(), 3u);
    EXPECT_EQ(plan.patches[0].offset, 4u);
    EXPECT_EQ(plan.patches[0].bytes, testing::U32s(intel, {1002}));
    EXPECT_EQ(plan.patches[1].offset, 100u);
    EXPECT_EQ(plan.patches[1].bytes, Bytes(30, 0));
    EXPECT_EQ(plan.patches[2].offset, 140u);
    EXPECT_EQ(plan.patches[2].bytes, Bytes(24, 0));

    Bytes patched = file;
    for (const TiffPatch& patch : plan.patches) {
      std::copy(patch.bytes.begin(), patch.bytes.end(), patched.begin() + static_cast<std::ptrdiff_t>(patch.offset));
    }
    patched.resize(plan.block_offset, 0);
    patched.insert(patched.end(), plan.block.begin(), plan.block.end());
    MemoryStream written(patched, "photo.dng");
    const TiffInput after(written, 0, true);
    std::string difference;
    EXPECT_TRUE(SameTiff(TiffInput(stream, 0, true), 1001, after, patched.size(), TiffForm::kAppend,
                         GpsEntryChangesOf(request, true), 0, &difference))
        << difference;
    EXPECT_EQ(Slice(patched, 600, 401), Bytes(401, 0x77));
    EXPECT_EQ(std::search(patched.begin(), patched.end(), latitude.begin(), latitude.end()), patched.end());
    const ReceivedGps got = ReadReceivedGps(written, 0);
    ASSERT_TRUE(got.latitude);
    EXPECT_NEAR(*got.latitude, -(33 + 51 / 60.0 + 24.48 / 3600), 1e-9);
  }
}

}  // namespace
}  // namespace viva
