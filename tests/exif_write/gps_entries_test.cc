#include "exif_write/gps_entries.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "rewrite_fixtures.h"

namespace viva {
namespace {

using testing::ByteWriter;
using testing::Bytes;

// One entry writer's output: the 12-byte entry written into reserved space at offset 0 of an output
// whose TIFF header lies at 0, and the values appended behind it (starting at offset 12).
struct EntryCase {
  const char* name;
  float latitude, longitude, altitude, speed;
  int64_t time;
  // Selects the entry to write. Reference letter and value are separate tags, so one coordinate
  // needs two rows.
  uint16_t tag;
  Bytes entry;
  // Empty when the value fits inside the entry itself.
  Bytes values;
};

// Little-endian 32-bit words. A rational is two of them, numerator then denominator, so {35, 1,
// 30, 1, 0, 100} reads 35 degrees, 30 minutes, 0.00 seconds.
Bytes Le(std::initializer_list<uint32_t> words) { return testing::U32s(true, words); }
// The value may be shorter than the four-byte field: {'N'} with count 2 relies on the zero padding
// for its terminating NUL.
Bytes Entry12(uint16_t tag, uint16_t type, uint32_t count, Bytes value) {
  ByteWriter w(true);
  testing::EntryBytes(w, tag, type, count, std::move(value));
  return w.bytes();
}

TEST(GpsEntries, EntryWritersEncodeTheValuesAsPrescribed) {
  const EntryCase cases[] = {
      {"latitude 35.5 north", 35.5f, 0, 0, 0, 0, 1, Entry12(1, 2, 2, {'N'}), {}},
      {"latitude 35.5 value", 35.5f, 0, 0, 0, 0, 2, Entry12(2, 5, 3, Le({12})),
       Le({35, 1, 30, 1, 0, 100})},
      {"latitude -33.8568 south", -33.8568f, 0, 0, 0, 0, 1, Entry12(1, 2, 2, {'S'}), {}},
      {"latitude -33.8568 value", -33.8568f, 0, 0, 0, 0, 2, Entry12(2, 5, 3, Le({12})),
       Le({33, 1, 51, 1, 2448, 100})},
      {"longitude 139.7454 east", 0, 139.7454f, 0, 0, 0, 3, Entry12(3, 2, 2, {'E'}), {}},
      {"longitude 139.7454 value", 0, 139.7454f, 0, 0, 0, 4, Entry12(4, 5, 3, Le({12})),
       Le({139, 1, 44, 1, 4347, 100})},
      {"longitude -0.5 west", 0, -0.5f, 0, 0, 0, 3, Entry12(3, 2, 2, {'W'}), {}},
      {"longitude -0.5 value", 0, -0.5f, 0, 0, 0, 4, Entry12(4, 5, 3, Le({12})),
       Le({0, 1, 30, 1, 0, 100})},
      {"15.999999 gives 60 minutes, degrees not carried", 15.999999f, 0, 0, 0, 0, 2,
       Entry12(2, 5, 3, Le({12})), Le({15, 1, 60, 1, 0, 100})},
      {"altitude 0 reference", 0, 0, 0.0f, 0, 0, 5, Entry12(5, 1, 1, {0}), {}},
      {"altitude 0 value", 0, 0, 0.0f, 0, 0, 6, Entry12(6, 5, 1, Le({12})), Le({0, 100})},
      {"altitude 0.125 rounds half to even (down)", 0, 0, 0.125f, 0, 0, 6, Entry12(6, 5, 1, Le({12})),
       Le({12, 100})},
      {"altitude 0.375 rounds half to even (up)", 0, 0, 0.375f, 0, 0, 6, Entry12(6, 5, 1, Le({12})),
       Le({38, 100})},
      {"altitude -12.345 reference below sea level", 0, 0, -12.345f, 0, 0, 5, Entry12(5, 1, 1, {1}), {}},
      {"altitude -12.345 magnitude", 0, 0, -12.345f, 0, 0, 6, Entry12(6, 5, 1, Le({12})),
       Le({1235, 100})},
      {"speed reference", 0, 0, 0, 45.6f, 0, 12, Entry12(12, 2, 2, {'K'}), {}},
      {"speed 45.6", 0, 0, 0, 45.6f, 0, 13, Entry12(13, 5, 1, Le({12})), Le({4560, 100})},
      {"time stamp of 1262351109", 0, 0, 0, 0, 1262351109, 7, Entry12(7, 5, 3, Le({12})),
       Le({13, 1, 5, 1, 9, 1})},
      {"date stamp of 1262351109", 0, 0, 0, 0, 1262351109, 29, Entry12(29, 2, 11, Le({12})),
       testing::AsciiZ("2010:01:01")},
      {"time stamp of 0", 0, 0, 0, 0, 0, 7, Entry12(7, 5, 3, Le({12})), Le({0, 1, 0, 1, 0, 1})},
      {"date stamp of 0", 0, 0, 0, 0, 0, 29, Entry12(29, 2, 11, Le({12})), testing::AsciiZ("1970:01:01")},
      {"date stamp on the last second of a day", 0, 0, 0, 0, 1262390399, 29,
       Entry12(29, 2, 11, Le({12})), testing::AsciiZ("2010:01:01")},
      // 1969-07-20 20:17:40 UTC, before 1970: the day still begins at its midnight.
      {"time stamp of -14182940", 0, 0, 0, 0, -14182940, 7, Entry12(7, 5, 3, Le({12})),
       Le({20, 1, 17, 1, 40, 1})},
      {"date stamp of -14182940", 0, 0, 0, 0, -14182940, 29, Entry12(29, 2, 11, Le({12})),
       testing::AsciiZ("1969:07:20")},
      {"time stamp of the last second before 1970", 0, 0, 0, 0, -1, 7, Entry12(7, 5, 3, Le({12})),
       Le({23, 1, 59, 1, 59, 1})},
      {"date stamp of 2^32 + 100, after 2106", 0, 0, 0, 0, 4294967396, 29,
       Entry12(29, 2, 11, Le({12})), testing::AsciiZ("2106:02:07")},
  };
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.name);
    GpsFix fix;
    fix.FixLatitude = c.latitude;
    fix.FixLongitude = c.longitude;
    fix.FixAltitude = c.altitude;
    fix.FixSpeed = c.speed;
    fix.FixTime = c.time;
    MemoryStream out(Bytes(12, 0));
    TiffOutput tiff(out, 0);
    GpsEntryWriter writer(tiff, fix, 20);
    writer.WriteEntryFor(c.tag);
    EXPECT_EQ(out.Position(), 12u) << "the output stands right behind the entry";
    EXPECT_EQ(testing::Slice(out.bytes(), 0, 12), c.entry);
    EXPECT_EQ(testing::Slice(out.bytes(), 12, 100), c.values);
  }
}

TEST(GpsEntries, AppendedValuesFollowOneAnotherAndTheOffsetCountsFromExifBase) {
  // Two entries reserved at 20..44 of an output whose TIFF header lies at 6.
  MemoryStream out(Bytes(44, 0));
  // Entries are written at the current position, so it must be at the reserved space before the
  // first write.
  out.Seek(20);
  TiffOutput tiff(out, 6);
  GpsEntryWriter writer(tiff, testing::SampleFix(), 16);
  writer.WriteGpsRationalEntry(6);
  writer.WriteGpsDateStampEntry();
  EXPECT_EQ(out.Position(), 44u);
  // The altitude rational lands at 44 and takes 8 bytes, so the date follows at 52. Less the
  // header at 6, the stored offsets are 38 and 46.
  EXPECT_EQ(testing::Slice(out.bytes(), 20, 24),
            testing::Concat({Entry12(6, 5, 1, Le({44 - 6})), Entry12(29, 2, 11, Le({52 - 6}))}));
  EXPECT_EQ(testing::Slice(out.bytes(), 44, 100),
            testing::Concat({Le({1235, 100}), testing::AsciiZ("2010:01:01")}));
}

// The whole GPS IFD that a photo without one receives, written by hand from the layout: the entry
// count, GPSVersionID 2.2.0.0, the written tags in ascending order, link 0, then the values in the
// order of their entries. X is the IFD's offset from the TIFF header.
Bytes ExpectedNewGpsIfd(uint32_t X, bool trl20) {
  // Values start behind the count, the entries and the link: 2 + 11 * 12 + 4 = 138 with the speed
  // tags, 2 + 9 * 12 + 4 = 114 without. Each later offset adds the sizes before it: 24 for three
  // rationals, 8 for one. A tag added here shifts all of them.
  ByteWriter w(true);
  w.U16(trl20 ? 11 : 9);
  testing::EntryBytes(w, 0, 1, 4, {2, 2, 0, 0});
  testing::EntryBytes(w, 1, 2, 2, {'S'});
  testing::Entry(w, 2, 5, 3, trl20 ? X + 138 : X + 114);
  testing::EntryBytes(w, 3, 2, 2, {'E'});
  testing::Entry(w, 4, 5, 3, trl20 ? X + 162 : X + 138);
  testing::EntryBytes(w, 5, 1, 1, {1});
  testing::Entry(w, 6, 5, 1, trl20 ? X + 186 : X + 162);
  testing::Entry(w, 7, 5, 3, trl20 ? X + 194 : X + 170);
  if (trl20) {
    testing::EntryBytes(w, 12, 2, 2, {'K'});
    testing::Entry(w, 13, 5, 1, X + 218);
  }
  // The speed rational lies between time and date, so with it the date moves 8 bytes further: 218
  // + 8 = 226.
  testing::Entry(w, 29, 2, 11, trl20 ? X + 226 : X + 194);
  w.U32(0);
  testing::RationalsLe(w, {{33, 1}, {51, 1}, {2448, 100}});
  testing::RationalsLe(w, {{139, 1}, {44, 1}, {4347, 100}});
  testing::RationalsLe(w, {{1235, 100}});
  testing::RationalsLe(w, {{13, 1}, {5, 1}, {9, 1}});
  if (trl20) testing::RationalsLe(w, {{4560, 100}});
  w.Append(testing::AsciiZ("2010:01:01"));
  return w.bytes();
}

TEST(GpsEntries, NewGpsIfdLayout) {
  struct Case {
    const char* name;
    int track_record_size;
    // Summed as count, entries, link, then latitude, longitude, altitude, time, speed if present,
    // and the 11 date bytes including the NUL.
    size_t size;
  } cases[] = {{"TRL20: 11 entries, values from X + 138", 20, 2 + 11 * 12 + 4 + 24 + 24 + 8 + 24 + 8 + 11},
               {"TRL16: 9 entries, values from X + 114", 16, 2 + 9 * 12 + 4 + 24 + 24 + 8 + 24 + 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An output of 30 bytes whose TIFF header lies at 10: the IFD lands at X = 20.
    MemoryStream out(Bytes(30, 0xEE));
    out.Seek(30);
    TiffOutput tiff(out, 10);
    GpsEntryWriter writer(tiff, testing::SampleFix(), c.track_record_size);
    // Asked before anything is written, so the size must come from the fix and the record size
    // alone; the growth of the output is then held against it.
    EXPECT_EQ(writer.NewGpsIfdSize(), c.size);
    writer.WriteNewGpsIfd();
    EXPECT_EQ(out.Size(), 30 + c.size);
    EXPECT_EQ(testing::Slice(out.bytes(), 0, 30), Bytes(30, 0xEE)) << "nothing in front is touched";
    EXPECT_EQ(testing::Slice(out.bytes(), 30, 1000), ExpectedNewGpsIfd(20, c.track_record_size == 20));
  }
}

// A fix with both directions: GPSTrackRef "T" and GPSTrack, GPSImgDirectionRef "T" and
// GPSImgDirection stand between the speed and the date stamp, their values between the speed's
// and the date stamp's: 15 entries with TRL20, the values from X + 186.
TEST(GpsEntries, NewGpsIfdWithTheDirections) {
  GpsFix fix = testing::SampleFix();
  fix.FixTrack = 271.255;       // 27125.5 hundredths: halves to even
  fix.FixImgDirection = 359.996;  // 36000 hundredths: 0
  MemoryStream out(Bytes(30, 0xEE));
  out.Seek(30);
  TiffOutput tiff(out, 10);
  GpsEntryWriter writer(tiff, fix, 20);
  const uint32_t X = 20;
  ByteWriter w(true);
  w.U16(15);
  testing::EntryBytes(w, 0, 1, 4, {2, 2, 0, 0});
  testing::EntryBytes(w, 1, 2, 2, {'S'});
  testing::Entry(w, 2, 5, 3, X + 186);
  testing::EntryBytes(w, 3, 2, 2, {'E'});
  testing::Entry(w, 4, 5, 3, X + 210);
  testing::EntryBytes(w, 5, 1, 1, {1});
  testing::Entry(w, 6, 5, 1, X + 234);
  testing::Entry(w, 7, 5, 3, X + 242);
  testing::EntryBytes(w, 12, 2, 2, {'K'});
  testing::Entry(w, 13, 5, 1, X + 266);
  testing::EntryBytes(w, 14, 2, 2, {'T'});
  testing::Entry(w, 15, 5, 1, X + 274);
  testing::EntryBytes(w, 16, 2, 2, {'T'});
  testing::Entry(w, 17, 5, 1, X + 282);
  testing::Entry(w, 29, 2, 11, X + 290);
  w.U32(0);
  testing::RationalsLe(w, {{33, 1}, {51, 1}, {2448, 100}});
  testing::RationalsLe(w, {{139, 1}, {44, 1}, {4347, 100}});
  testing::RationalsLe(w, {{1235, 100}});
  testing::RationalsLe(w, {{13, 1}, {5, 1}, {9, 1}});
  testing::RationalsLe(w, {{4560, 100}});
  testing::RationalsLe(w, {{27126, 100}});
  testing::RationalsLe(w, {{0, 100}});
  w.Append(testing::AsciiZ("2010:01:01"));
  EXPECT_EQ(writer.NewGpsIfdSize(), w.bytes().size());
  writer.WriteNewGpsIfd();
  EXPECT_EQ(testing::Slice(out.bytes(), 30, 1000), w.bytes());
  // Only the directions a fix has are written; a photo's own stay without them.
  GpsFix travel_only = testing::SampleFix();
  travel_only.FixTrack = 90;
  EXPECT_TRUE(WritesGpsTag(15, travel_only, 16));
  EXPECT_FALSE(WritesGpsTag(17, travel_only, 16));
  EXPECT_FALSE(WritesGpsTag(15, testing::SampleFix(), 20));
  EXPECT_TRUE(GpsTagSet::ForTrack(20).Has(16));
}

// A fix from a track that carries doubles and no altitude: the angles come from the doubles (as
// singles, -33.86412345678 would round to 50.85" and 151.2093456789 to 33.66"), and neither
// GPSAltitudeRef nor GPSAltitude is written: 7 entries, the values from X + 90.
TEST(GpsEntries, NewGpsIfdFromPreciseFixWithoutAltitude) {
  GpsFix fix = testing::SampleFix();
  fix.precise = GpsFix::Precise{-33.86412345678, 151.2093456789, 0, 0};
  // The sample fix does produce altitude entries in the layout test, so it is this flag that
  // removes them.
  fix.FixHasAltitude = false;
  MemoryStream out(Bytes(30, 0xEE));
  out.Seek(30);
  TiffOutput tiff(out, 10);
  GpsEntryWriter writer(tiff, fix, 16);
  const uint32_t X = 20;
  ByteWriter w(true);
  w.U16(7);
  testing::EntryBytes(w, 0, 1, 4, {2, 2, 0, 0});
  testing::EntryBytes(w, 1, 2, 2, {'S'});
  testing::Entry(w, 2, 5, 3, X + 90);
  testing::EntryBytes(w, 3, 2, 2, {'E'});
  testing::Entry(w, 4, 5, 3, X + 114);
  testing::Entry(w, 7, 5, 3, X + 138);
  testing::Entry(w, 29, 2, 11, X + 162);
  w.U32(0);
  // 0.86412345678 * 360000 = 311084.44: 51 minutes, 50.84 seconds.
  testing::RationalsLe(w, {{33, 1}, {51, 1}, {5084, 100}});
  // 0.2093456789 * 360000 = 75364.44: 12 minutes, 33.64 seconds.
  testing::RationalsLe(w, {{151, 1}, {12, 1}, {3364, 100}});
  testing::RationalsLe(w, {{13, 1}, {5, 1}, {9, 1}});
  w.Append(testing::AsciiZ("2010:01:01"));
  EXPECT_EQ(writer.NewGpsIfdSize(), 2 + 7 * 12 + 4 + 24 + 24 + 24 + 11u);
  writer.WriteNewGpsIfd();
  EXPECT_EQ(testing::Slice(out.bytes(), 30, 1000), w.bytes());
  // Without an altitude the altitude tags count as present from the start.
  const GpsTagSet set = GpsTagSet::ForTrack(16, false);
  // Six tags remain missing, which with the version entry makes the 7 entries above.
  EXPECT_TRUE(set.Has(5));
  EXPECT_TRUE(set.Has(6));
  EXPECT_FALSE(set.Has(2));
}

// A tag marked as present is not missing and so gets no entry. The ten tracked tags are 1 to 7,
// 12, 13 and 29; a 16-byte record starts with 12 and 13 marked, leaving 8.
TEST(GpsEntries, TagSetStartsWithTheSpeedTagsForTrl16Only) {
  const GpsTagSet trl16 = GpsTagSet::ForTrack(16);
  EXPECT_TRUE(trl16.Has(12));
  EXPECT_TRUE(trl16.Has(13));
  EXPECT_FALSE(trl16.Has(1));
  EXPECT_EQ(trl16.MissingCount(), 8);
  GpsTagSet trl20 = GpsTagSet::ForTrack(20);
  EXPECT_FALSE(trl20.Has(12));
  EXPECT_EQ(trl20.MissingCount(), 10);
  trl20.Set(29);
  trl20.Set(30);  // not a written tag: ignored
  // The version tag is not counted either: of the three calls, just the one for 29 lowers the
  // count, from 10 to 9.
  trl20.Set(0);
  EXPECT_TRUE(trl20.Has(29));
  EXPECT_FALSE(trl20.Has(30));
  EXPECT_EQ(trl20.MissingCount(), 9);
}

TEST(GpsEntries, RoundHalfEvenIgnoresTheRoundingMode) {
  EXPECT_EQ(RoundHalfEven(0.5), 0.0);
  EXPECT_EQ(RoundHalfEven(1.5), 2.0);
  EXPECT_EQ(RoundHalfEven(2.5), 2.0);
  // Just above the tie, so it goes to the nearer integer, not the even one.
  EXPECT_EQ(RoundHalfEven(2.5000001), 3.0);
  EXPECT_EQ(RoundHalfEven(-2.5), -2.0);
  // A result of negative zero would pass too, since it compares equal to 0.0.
  EXPECT_EQ(RoundHalfEven(-0.4), 0.0);
}

TEST(GpsEntries, PositionsWithoutAnEncodingAreRefused) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    float latitude, longitude, altitude, speed;
    int track_record_size;
    bool fits;
    const char* named;
    int64_t time = 0;
  } cases[] = {
      {"ordinary", -33.8568f, 139.7454f, -12.345f, 45.6f, 20, true, ""},
      {"latitude NaN", nan, 0, 0, 0, 16, false, "latitude"},
      {"longitude infinite", 0, -inf, 0, 0, 16, false, "longitude"},
      {"degrees beyond 32 bits", 0, 5e9f, 0, 0, 16, false, "longitude"},
      {"altitude hundredths beyond 32 bits", 0, 0, -5e7f, 0, 16, false, "altitude"},
      {"altitude NaN", 0, 0, nan, 0, 16, false, "altitude"},
      {"negative speed with TRL20", 0, 0, 0, -1.0f, 20, false, "speed"},
      {"negative speed with TRL16 is never written", 0, 0, 0, -1.0f, 16, true, ""},
      {"speed rounding to zero", 0, 0, 0, -0.004f, 20, true, ""},
      {"the first second of the year 1", 0, 0, 0, 0, 16, true, "", -62135596800},
      {"a second before the year 1", 0, 0, 0, 0, 16, false, "time", -62135596801},
      {"the last second of 9999", 0, 0, 0, 0, 16, true, "", 253402300799},
      {"the year 10000", 0, 0, 0, 0, 16, false, "time", 253402300800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GpsFix fix;
    fix.FixLatitude = c.latitude;
    fix.FixLongitude = c.longitude;
    fix.FixAltitude = c.altitude;
    fix.FixSpeed = c.speed;
    fix.FixTime = c.time;
    std::string why;
    EXPECT_EQ(GpsFixFitsTags(fix, c.track_record_size, &why), c.fits);
    EXPECT_NE(why.find(c.named), std::string::npos) << why;
  }
  // Directions: finite, 0 to 360.
  for (const auto& [direction, fits] : {std::pair{0.0, true}, std::pair{359.99, true},
                                        std::pair{-0.5, false}, std::pair{360.5, false},
                                        std::pair{double{nan}, false}}) {
    SCOPED_TRACE(direction);
    GpsFix fix;
    fix.FixImgDirection = direction;
    std::string why;
    EXPECT_EQ(GpsFixFitsTags(fix, 16, &why), fits);
    if (!fits) {
      EXPECT_NE(why.find("image direction"), std::string::npos) << why;
    }
  }
}

}  // namespace
}  // namespace viva
