/*
 * Builds small JPEG and TIFF byte images in memory and checks the shooting time, the byte order
 * and the TIFF header position that the reader gets from them. The builders nest: a TIFF with a
 * date field is made first, wrapped in an Exif APP1 segment, then read through a memory stream.
 * Most layouts sit in one table that a single test runs in both byte orders; the tests after it
 * cover read volume, header reuse, cut files, date texts and errors. Positions are worked out by
 * hand, so a change to a shared fixture shifts the numbers expected elsewhere.
 */
#include "exif_read/shooting_time.h"
#include "exif_read/tiff_format.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/path_text.h"
#include "support/builders.h"
#include "support/environment.h"

namespace viva {
namespace {

using testing::AsciiZ;
using testing::ByteWriter;
using testing::Bytes;
using testing::JpegBuilder;
using testing::TiffBuilder;

constexpr uint16_t kDateTimeOriginal = 36867;
constexpr uint16_t kExifIfdPointer = 34665;

// 2009:05:01 12:00:00 is day 39934 after 1899-12-30, and half of it.
const std::string kNoonText = "2009:05:01 12:00:00";
// A half is exact in binary, so tests can compare with == and need no tolerance.
constexpr double kNoon = 39934.5;
// ExifBase before a read, to see whether the read changed it.
constexpr int32_t kUntouched = 4321;

// Adds no closing zero byte, unlike AsciiZ, so it also serves for segment payloads and for date
// fields that lack their terminator.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A JFIF APP0 payload (14 bytes, so the segment takes 18).
Bytes JfifPayload() { return {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}; }

// IFD0 -> Exif IFD -> DateTimeOriginal with the given value bytes and count.
Bytes TiffWithDateField(bool intel, uint32_t count, const Bytes& value, uint16_t type = testing::kAscii) {
  TiffBuilder tiff(intel);
  const int ifd0 = tiff.AddIfd();
  const int exif = tiff.AddIfd();
  // "Maker" with its zero byte takes 6 bytes, more than the 4 an entry can hold, so it is stored
  // outside the entry table and pushes the Exif IFD back. The truncation and error tests count
  // these 6 bytes.
  tiff.AddAscii(ifd0, 271, "Maker");
  tiff.AddPointer(ifd0, kExifIfdPointer, exif);
  // A second entry ahead of the date, so the reader has to pass over a foreign tag. Tests that
  // compute the text position rely on the Exif IFD having exactly two entries.
  tiff.AddShort(exif, 33434, 1);
  tiff.Add(exif, kDateTimeOriginal, type, count, value);
  return tiff.Build();
}

Bytes TiffWithDate(bool intel, const std::string& text) {
  // The count includes the zero byte: a text of 19 characters gives a count of 20.
  const Bytes z = AsciiZ(text);
  return TiffWithDateField(intel, static_cast<uint32_t>(z.size()), z);
}

// SOI, then the Exif APP1 straight away: the TIFF header is at byte 12.
Bytes ExifFirst(const Bytes& tiff) { return JpegBuilder().Soi().ExifApp1(tiff).ImageAndEoi().Build(); }

// Writes `data` at `at`, growing the file with zero bytes as needed.
void Put(Bytes& file, size_t at, const Bytes& data) {
  // Only grows the file, since resizing to a smaller size would cut off what earlier calls placed.
  // The gap up to the new data is zeros, and bytes already at the target are overwritten.
  if (file.size() < at + data.size()) file.resize(at + data.size(), 0);
  std::copy(data.begin(), data.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
}

// An IFD whose value fields hold raw 4-byte values, and no link to a next IFD.
struct RawEntry {
  // The four fields take 12 bytes in the file. The value is written as given, so for a text or a
  // pointer the test must supply an offset counted from the TIFF header, not from the start of the
  // file.
  uint16_t tag, type;
  uint32_t count, value;
};
Bytes IfdBytes(bool intel, const std::vector<RawEntry>& entries) {
  ByteWriter w(intel);
  // The entry count comes first, so an IFD of n entries takes 2 + 12n + 4 bytes; with one entry
  // that is 18. The tests around byte 65536 depend on this size.
  w.U16(static_cast<uint16_t>(entries.size()));
  for (const RawEntry& e : entries) {
    w.U16(e.tag);
    w.U16(e.type);
    w.U32(e.count);
    w.U32(e.value);
  }
  w.U32(0);
  return w.bytes();
}

// A TIFF header alone, pointing at IFD0 wherever the test puts it.
Bytes TiffHeader(bool intel, uint32_t ifd0_offset) {
  ByteWriter w(intel);
  // Mark, number 42 and offset make 8 bytes, and both numbers are written in the order the mark
  // announces.
  w.Text(intel ? "II" : "MM");
  w.U16(42);
  w.U32(ifd0_offset);
  return w.bytes();
}

// What one call returned, the header it filled in, and how many bytes the stream says were taken.
// The last lets tests notice needless reading that leaves the result unchanged.
struct ReadResult {
  double value;
  ExifHeader header;
  uint64_t bytes_read;
};

ReadResult Read(const Bytes& bytes) {
  MemoryStream photo(bytes, "photo.jpg");
  // IntelOrder starts as true and ExifBase as an odd value, so a read that reaches no header must
  // actively clear the first and leave the second alone; zeroed defaults would hide a missing
  // reset.
  ReadResult result{0, ExifHeader{kUntouched, true}, 0};
  result.value = ReadShootingTime(photo, result.header);
  // Taken after the call, because the stream counts while it is being read.
  result.bytes_read = photo.bytes_read();
  return result;
}

TEST(FromFileOrderTest, TakesTheBytesInTheGivenOrder) {
  const uint8_t two[] = {0x12, 0x34};
  // With true the first byte is the lowest: 0x12 + 0x34 * 256 = 0x3412. With false the first byte
  // is the highest, which gives 0x1234.
  EXPECT_EQ(FromFileOrder(two, 2, true), 0x3412u);
  EXPECT_EQ(FromFileOrder(two, 2, false), 0x1234u);
  const uint8_t four[] = {0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(FromFileOrder(four, 4, true), 0x78563412u);
  EXPECT_EQ(FromFileOrder(four, 4, false), 0x12345678u);
  // The full unsigned bit pattern, nothing rejected or sign-extended.
  const uint8_t high[] = {0xFF, 0xFE, 0xFD, 0xFC};
  EXPECT_EQ(FromFileOrder(high, 2, true), 0xFEFFu);
  EXPECT_EQ(FromFileOrder(high, 2, false), 0xFFFEu);
  EXPECT_EQ(FromFileOrder(high, 4, true), 0xFCFDFEFFu);
  EXPECT_EQ(FromFileOrder(high, 4, false), 0xFFFEFDFCu);
}

// One photo layout, built in the byte order asked for. exif_base is kUntouched when the scan must
// not reach an Exif header.
struct Case {
  const char* name;
  // Called once for each byte order. Layouts without a TIFF structure ignore the argument and give
  // the same bytes both times.
  std::function<Bytes(bool intel)> build;
  // Compared exactly, so fractions must be written as whole seconds over 86400.0. A 0 means that
  // no shooting time was found.
  double value;
  int32_t exif_base;
};

const std::vector<Case>& Cases() {
  // Built on the first call and kept, so the returned reference stays valid. The photos themselves
  // are made only when a test calls build.
  static const std::vector<Case> cases = {
      {"not a JPEG (PNG signature)",
       [](bool) { return Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0}; }, 0,
       kUntouched},
      {"empty file", [](bool) { return Bytes{}; }, 0, kUntouched},
      {"SOI only", [](bool) { return Bytes{0xFF, 0xD8}; }, 0, kUntouched},
      {"Exif APP1 right after SOI",
       [](bool intel) { return ExifFirst(TiffWithDate(intel, kNoonText)); }, kNoon, 12},
      {"APP0 before the Exif APP1",
       [](bool intel) {
         // SOI takes 2 bytes, APP0 18, then marker, length and signature of the APP1 take 10,
         // which puts the TIFF header at 30.
         return JpegBuilder().Soi().Segment(0xE0, JfifPayload()).ExifApp1(TiffWithDate(intel, kNoonText))
             .ImageAndEoi().Build();
       },
       kNoon, 30},
      {"fill bytes (0xFF) in front of the markers",
       [](bool intel) {
         // Two fill bytes before APP0 and one before APP1 move the header from 30 to 33. ExifBase
         // must count them although they belong to no segment.
         return JpegBuilder().Soi().Raw({0xFF, 0xFF}).Segment(0xE0, JfifPayload()).Raw({0xFF})
             .ExifApp1(TiffWithDate(intel, kNoonText)).ImageAndEoi().Build();
       },
       kNoon, 33},
      {"XMP APP1 before the Exif APP1 is skipped whole",
       [](bool intel) {
         // The packet holds an "Exif" of its own that must not be taken for the signature.
         Bytes xmp = Text("http://ns.adobe.com/xap/1.0/");
         // The name with this zero byte is 29 bytes and the packet is 34; with 4 bytes of marker
         // and length they make up the sum expected below, 79.
         xmp.push_back(0);
         const Bytes packet = Text("<x:xmpmeta>Exif FF E1 </x:xmpmeta>");
         xmp.insert(xmp.end(), packet.begin(), packet.end());
         return JpegBuilder().Soi().Segment(0xE1, xmp).ExifApp1(TiffWithDate(intel, kNoonText))
             .ImageAndEoi().Build();
       },
       kNoon, 2 + 4 + 29 + 34 + 10},
      {"the two bytes after the Exif signature are not checked",
       [](bool intel) {
         // Six bytes, as long as the regular signature with its two zeros, so the TIFF header
         // still lands at 12.
         Bytes payload = Text("ExifXY");
         const Bytes tiff = TiffWithDate(intel, kNoonText);
         payload.insert(payload.end(), tiff.begin(), tiff.end());
         return JpegBuilder().Soi().Segment(0xE1, payload).ImageAndEoi().Build();
       },
       kNoon, 12},
      {"DQT before any Exif APP1",
       [](bool intel) {
         // A complete and valid Exif segment follows the table, so a result of 0 shows that the
         // scan stopped at the DQT marker and did not merely find nothing.
         return JpegBuilder().Soi().Segment(0xDB, Bytes(65, 1)).ExifApp1(TiffWithDate(intel, kNoonText))
             .Build();
       },
       0, kUntouched},
      {"DHT before any Exif APP1",
       [](bool intel) {
         return JpegBuilder().Soi().Segment(0xC4, Bytes(17, 0)).ExifApp1(TiffWithDate(intel, kNoonText))
             .Build();
       },
       0, kUntouched},
      {"SOF0 before any Exif APP1",
       [](bool intel) {
         return JpegBuilder().Soi().Segment(0xC0, {8, 0, 8, 0, 8, 1, 1, 0x11, 0})
             .ExifApp1(TiffWithDate(intel, kNoonText)).Build();
       },
       0, kUntouched},
      {"DRI before any Exif APP1",
       [](bool intel) {
         return JpegBuilder().Soi().Segment(0xDD, {0, 4}).ExifApp1(TiffWithDate(intel, kNoonText)).Build();
       },
       0, kUntouched},
      {"SOS before any Exif APP1",
       [](bool intel) {
         return JpegBuilder().Soi().Segment(0xDA, {1, 1, 0, 0, 63, 0})
             .ExifApp1(TiffWithDate(intel, kNoonText)).Build();
       },
       0, kUntouched},
      {"SOF2 (progressive) does not stop the scan",
       [](bool intel) {
         // Same payload as the SOF0 case, with only the marker changed. The segment takes 4 + 9 =
         // 13 bytes, so the header is at 2 + 13 + 10 = 25.
         return JpegBuilder().Soi().Segment(0xC2, {8, 0, 8, 0, 8, 1, 1, 0x11, 0})
             .ExifApp1(TiffWithDate(intel, kNoonText)).ImageAndEoi().Build();
       },
       kNoon, 2 + 13 + 10},
      {"a marker pair without FF is skipped by its length",
       [](bool intel) {
         // The second byte is that of DQT, which would end the scan after an FF. Here the length 4
         // is used instead: 2 + 4 = 6 bytes are skipped and the APP1 is found at byte 8.
         return JpegBuilder().Soi().Raw({0x00, 0xDB, 0x00, 0x04, 0xAA, 0xBB})
             .ExifApp1(TiffWithDate(intel, kNoonText)).ImageAndEoi().Build();
       },
       kNoon, 2 + 6 + 10},
      {"Exif APP1 marker at byte 65000 is found",
       [](bool intel) {
         // SOI (2) + a segment of 2 + 64996 bytes puts the next marker at 65000.
         return JpegBuilder().Soi().Segment(0xE2, Bytes(64994, 0x55))
             .ExifApp1(TiffWithDate(intel, kNoonText)).ImageAndEoi().Build();
       },
       kNoon, 65010},
      {"Exif APP1 marker at byte 65001 is not",
       [](bool intel) {
         // One payload byte more than in the case above, so the marker starts at 65001. The two
         // cases together pin the last accepted position at 65000.
         return JpegBuilder().Soi().Segment(0xE2, Bytes(64995, 0x55))
             .ExifApp1(TiffWithDate(intel, kNoonText)).ImageAndEoi().Build();
       },
       0, kUntouched},
      {"segment length 0 ends the scan",
       [](bool intel) {
         // A segment length counts its own two bytes, so 2 is the smallest that makes sense. The
         // good APP1 right behind must not be found after a 0.
         return JpegBuilder().Soi().Raw({0xFF, 0xE2, 0x00, 0x00})
             .ExifApp1(TiffWithDate(intel, kNoonText)).ImageAndEoi().Build();
       },
       0, kUntouched},
      {"segment length 1 ends the scan",
       [](bool intel) {
         return JpegBuilder().Soi().Raw({0xFF, 0xE2, 0x00, 0x01})
             .ExifApp1(TiffWithDate(intel, kNoonText)).ImageAndEoi().Build();
       },
       0, kUntouched},
      {"segment length 0 does not lead on to bytes inside the segment",
       [](bool intel) {
         // Taken as a length, 0 would go back to the length field, read 00 00 as a marker with
         // length 2 and land on the Exif APP1.
         return JpegBuilder().Soi().Raw({0xFF, 0xE2, 0x00, 0x00, 0x00, 0x02})
             .ExifApp1(TiffWithDate(intel, kNoonText)).ImageAndEoi().Build();
       },
       0, kUntouched},
      {"segment length 1 does not lead on to bytes inside the segment",
       [](bool intel) {
         // Taken as a length, 1 would read 01 00 as a marker with length 2 and land on the Exif APP1.
         return JpegBuilder().Soi().Raw({0xFF, 0xE2, 0x00, 0x01, 0x00, 0x00, 0x02})
             .ExifApp1(TiffWithDate(intel, kNoonText)).ImageAndEoi().Build();
       },
       0, kUntouched},
      {"non-Exif APP1 with length 1 ends the scan",
       [](bool intel) {
         // The same short length, now on an APP1 whose first bytes are not the Exif signature.
         // Skipping a foreign APP1 has to keep to the same lower limit as skipping other segments.
         return JpegBuilder().Soi().Raw({0xFF, 0xE1, 0x00, 0x01, 'X', 'M', 'P', ' '})
             .ExifApp1(TiffWithDate(intel, kNoonText)).ImageAndEoi().Build();
       },
       0, kUntouched},
      {"a segment that reaches the end of the file ends the scan",
       [](bool) { return JpegBuilder().Soi().Segment(0xE0, JfifPayload()).Build(); }, 0, kUntouched},
      {"a segment whose length runs past the end of the file ends the scan",
       [](bool) { return JpegBuilder().Soi().Raw({0xFF, 0xE0, 0x40, 0x00, 1, 2, 3}).Build(); }, 0,
       kUntouched},
      {"count 20 gives its 19 characters",
       [](bool intel) { return ExifFirst(TiffWithDate(intel, "2009:05:01 12:34:56")); },
       39934 + (12 * 3600 + 34 * 60 + 56) / 86400.0, 12},
      {"count 19 without its zero byte keeps the last digit",
       [](bool intel) { return ExifFirst(TiffWithDateField(intel, 19, Text("2009:05:01 12:00:30"))); },
       39934.5 + 30 / 86400.0, 12},
      {"count 4 gives 0, and ends the walk",
       [](bool intel) {
         TiffBuilder tiff(intel);
         const int ifd0 = tiff.AddIfd();
         const int exif = tiff.AddIfd();
         // Four bytes fit into the entry itself, so the value field holds characters and not an
         // offset. A date this short must not be looked up elsewhere in the file.
         tiff.Add(ifd0, kDateTimeOriginal, testing::kAscii, 4, Text("200"));
         tiff.AddPointer(ifd0, kExifIfdPointer, exif);
         // A good date that would give kNoon if the walk went on. The expected 0 shows that the
         // first DateTimeOriginal settles the result even when it is unusable.
         tiff.AddAscii(exif, kDateTimeOriginal, kNoonText);
         return ExifFirst(tiff.Build());
       },
       0, 12},
      {"count above 20 reads only 19 bytes",
       [](bool intel) { return ExifFirst(TiffWithDateField(intel, 24, AsciiZ("2009:05:01 12:00:00.123"))); },
       kNoon, 12},
      {"a zero byte inside the text ends it",
       [](bool intel) {
         // 17 bytes with the zero, and 4 more from the rest, make the count of 21. Were the zero
         // passed over, the text would carry on with seconds; stopping there leaves 12:00, which
         // is noon.
         Bytes value = AsciiZ("2009:05:01 12:00");
         const Bytes rest = AsciiZ(":59");
         value.insert(value.end(), rest.begin(), rest.end());
         return ExifFirst(TiffWithDateField(intel, 21, value));
       },
       kNoon, 12},
      {"the field type is not checked",
       [](bool intel) {
         // The bytes and the count are those of a regular date; only the type differs, so a new
         // check on the type would show up here.
         return ExifFirst(TiffWithDateField(intel, 20, AsciiZ(kNoonText), testing::kUndefined));
       },
       kNoon, 12},
      {"an Exif IFD pointer of another type is followed",
       [](bool intel) {
         TiffBuilder tiff(intel);
         const int ifd0 = tiff.AddIfd();
         const int exif = tiff.AddIfd();
         // IFD0 of one entry takes bytes 8 to 25 of the TIFF structure; the next IFD starts at 26.
         tiff.AddRaw(ifd0, kExifIfdPointer, testing::kAscii, 154, 26);
         tiff.AddAscii(exif, 271, "Make");
         tiff.AddAscii(exif, kDateTimeOriginal, kNoonText);
         // Guards the hand-made offset: 8 header bytes, 2 for the count, 12 for the entry and 4
         // for the link make 26. If the builder laid things out differently, the pointer would
         // miss and the case would fail for the wrong reason.
         EXPECT_EQ(tiff.IfdOffset(exif), 26u);
         return ExifFirst(tiff.Build());
       },
       kNoon, 12},
      {"DateTimeOriginal in IFD0",
       [](bool intel) {
         TiffBuilder tiff(intel);
         const int ifd0 = tiff.AddIfd();
         tiff.AddAscii(ifd0, kDateTimeOriginal, kNoonText);
         return ExifFirst(tiff.Build());
       },
       kNoon, 12},
      {"IFD0's DateTimeOriginal comes before the Exif IFD's",
       [](bool intel) {
         TiffBuilder tiff(intel);
         const int ifd0 = tiff.AddIfd();
         const int exif = tiff.AddIfd();
         tiff.AddPointer(ifd0, kExifIfdPointer, exif);
         tiff.AddAscii(ifd0, kDateTimeOriginal, kNoonText);
         // A different date, so that the result tells which IFD it came from. IFD0 also holds the
         // pointer, and its own entries must be finished before that pointer is followed.
         tiff.AddAscii(exif, kDateTimeOriginal, "2010:01:01 00:00:00");
         return ExifFirst(tiff.Build());
       },
       kNoon, 12},
      {"IFD1, GPS and Interoperability IFDs are not walked",
       [](bool intel) {
         TiffBuilder tiff(intel);
         const int ifd0 = tiff.AddIfd();
         const int ifd1 = tiff.AddIfd();
         const int gps = tiff.AddIfd();
         const int interop = tiff.AddIfd();
         const int exif = tiff.AddIfd();
         // IFD1 hangs on the link at the end of IFD0's entry table, whereas the GPS and
         // Interoperability IFDs are reached through pointer entries. Neither way may lead the
         // walk to a date.
         tiff.Link(ifd0, ifd1);
         tiff.AddPointer(ifd0, 34853, gps);
         tiff.AddPointer(ifd0, kExifIfdPointer, exif);
         tiff.AddPointer(exif, 40965, interop);
         tiff.AddAscii(ifd1, kDateTimeOriginal, kNoonText);
         tiff.AddAscii(gps, kDateTimeOriginal, kNoonText);
         tiff.AddAscii(interop, kDateTimeOriginal, kNoonText);
         // The Exif IFD is walked but has no date of its own, so any result other than 0 must have
         // come from one of the three other IFDs.
         tiff.AddShort(exif, 33434, 1);
         return ExifFirst(tiff.Build());
       },
       0, 12},
      {"no DateTimeOriginal anywhere",
       [](bool intel) {
         TiffBuilder tiff(intel);
         const int ifd0 = tiff.AddIfd();
         const int exif = tiff.AddIfd();
         tiff.AddPointer(ifd0, kExifIfdPointer, exif);
         tiff.AddAscii(exif, 36868, kNoonText);  // DateTimeDigitized is not the shooting time
         return ExifFirst(tiff.Build());
       },
       0, 12},
      {"IFD0 with no entries",
       [](bool intel) {
         TiffBuilder tiff(intel);
         // The header is reached, so ExifBase is set although there is nothing to walk. This
         // differs from the layouts where the scan finds no Exif segment.
         tiff.AddIfd();
         return ExifFirst(tiff.Build());
       },
       0, 12},
      {"an Exif IFD beyond byte 65536 is still walked",
       [](bool intel) {
         TiffBuilder tiff(intel);
         const int ifd0 = tiff.AddIfd();
         // Written raw because the target IFD is not made by the builder; it is placed in the file
         // by hand below.
         tiff.AddRaw(ifd0, kExifIfdPointer, testing::kLong, 1, 70000);
         // The segment length covers only this small TIFF structure. All that Put adds lies behind
         // the segment, so the case also needs the reader to follow offsets beyond the segment's
         // end.
         Bytes file = JpegBuilder().Soi().ExifApp1(tiff.Build()).Build();
         // Offsets in the entries count from the TIFF header, hence the 12 added to each position
         // in the file but not to the values 70000 and 70100.
         Put(file, 12 + 70000, IfdBytes(intel, {{kDateTimeOriginal, testing::kAscii, 20, 70100}}));
         Put(file, 12 + 70100, AsciiZ(kNoonText));
         return file;
       },
       kNoon, 12},
      {"IFD0 whose entry table ends at byte 65536 leads on to the Exif IFD",
       [](bool intel) {
         // The limit applies to file positions: 12 + 65510 + 2 for the count + 12 for the one
         // entry = 65536. The 4 link bytes after the table are not part of the sum.
         Bytes file = JpegBuilder().Soi().ExifApp1(TiffHeader(intel, 65510)).Build();
         Put(file, 12 + 65510, IfdBytes(intel, {{kExifIfdPointer, testing::kLong, 1, 65600}}));
         Put(file, 12 + 65600, IfdBytes(intel, {{kDateTimeOriginal, testing::kAscii, 20, 65700}}));
         Put(file, 12 + 65700, AsciiZ(kNoonText));
         return file;
       },
       kNoon, 12},
      {"IFD0 whose entry table ends at byte 65537 ends the walk",
       [](bool intel) {
         // One byte later than in the case above, so the table ends at 65537 and the pointer in it
         // is no longer followed, although the Exif IFD and its date are intact.
         Bytes file = JpegBuilder().Soi().ExifApp1(TiffHeader(intel, 65511)).Build();
         Put(file, 12 + 65511, IfdBytes(intel, {{kExifIfdPointer, testing::kLong, 1, 65600}}));
         Put(file, 12 + 65600, IfdBytes(intel, {{kDateTimeOriginal, testing::kAscii, 20, 65700}}));
         Put(file, 12 + 65700, AsciiZ(kNoonText));
         return file;
       },
       0, 12},
      {"a DateTimeOriginal in an IFD0 past byte 65536 is still used",
       [](bool intel) {
         // The limit stops pointers from being followed, not dates from being used: the date
         // stands in IFD0 itself, so no further IFD is needed.
         Bytes file = JpegBuilder().Soi().ExifApp1(TiffHeader(intel, 70000)).Build();
         Put(file, 12 + 70000, IfdBytes(intel, {{kDateTimeOriginal, testing::kAscii, 20, 70100}}));
         Put(file, 12 + 70100, AsciiZ(kNoonText));
         return file;
       },
       kNoon, 12},
      {"an IFD offset past the end of the file",
       [](bool intel) { return ExifFirst(TiffHeader(intel, 0xFFFFFFF0u)); }, 0, 12},
      {"a text offset past the end of the file",
       [](bool intel) {
         TiffBuilder tiff(intel);
         const int ifd0 = tiff.AddIfd();
         // With the header position 12 added this is 0xFFFFFFFC, and reading 19 bytes from there
         // would pass the 32-bit range. The result must be 0, not an error or text from a wrapped
         // position.
         tiff.AddRaw(ifd0, kDateTimeOriginal, testing::kAscii, 20, 0xFFFFFFF0u);
         return ExifFirst(tiff.Build());
       },
       0, 12},
      {"an Exif IFD that points to itself",
       [](bool intel) {
         TiffBuilder tiff(intel);
         const int ifd0 = tiff.AddIfd();
         const int exif = tiff.AddIfd();
         tiff.AddPointer(ifd0, kExifIfdPointer, exif);
         // The pointer to itself stands beside a valid date, which must be found in spite of the
         // loop.
         tiff.AddPointer(exif, kExifIfdPointer, exif);
         tiff.AddShort(exif, 33434, 1);
         tiff.AddAscii(exif, kDateTimeOriginal, kNoonText);
         return ExifFirst(tiff.Build());
       },
       kNoon, 12},
      {"an Exif IFD that points back to IFD0, no date",
       [](bool intel) {
         TiffBuilder tiff(intel);
         const int ifd0 = tiff.AddIfd();
         const int exif = tiff.AddIfd();
         tiff.AddPointer(ifd0, kExifIfdPointer, exif);
         // With no date to end the walk early, only the record of IFDs already seen or the limit
         // on their number can end it.
         tiff.AddPointer(exif, kExifIfdPointer, ifd0);
         return ExifFirst(tiff.Build());
       },
       0, 12},
      {"12 Exif IFD pointers are all followed",
       [](bool intel) {
         TiffBuilder tiff(intel);
         const int ifd0 = tiff.AddIfd();
         int last = ifd0;
         // All 12 pointers sit side by side in IFD0, and only the IFD added last gets the date, so
         // the result is kNoon only if the twelfth is followed too.
         for (int i = 0; i < 12; ++i) {
           last = tiff.AddIfd();
           tiff.AddPointer(ifd0, kExifIfdPointer, last);
         }
         tiff.AddAscii(last, kDateTimeOriginal, kNoonText);
         return ExifFirst(tiff.Build());
       },
       kNoon, 12},
      {"a 13th Exif IFD pointer is not followed",
       [](bool intel) {
         TiffBuilder tiff(intel);
         const int ifd0 = tiff.AddIfd();
         int last = ifd0;
         // One pointer more than allowed, with the date behind the surplus one. Together with the
         // case above this fixes the limit at 12 besides IFD0.
         for (int i = 0; i < 13; ++i) {
           last = tiff.AddIfd();
           tiff.AddPointer(ifd0, kExifIfdPointer, last);
         }
         tiff.AddAscii(last, kDateTimeOriginal, kNoonText);
         return ExifFirst(tiff.Build());
       },
       0, 12},
      {"a chain of Exif IFDs is followed while slots are left",
       [](bool intel) {
         // IFD0 -> 1 -> 2 ... -> 12, each pointing to the next: 13 IFDs in all, the date in the last.
         TiffBuilder tiff(intel);
         int previous = tiff.AddIfd();
         // The limit is shared by chained and side-by-side pointers: IFD0 plus 12 more are walked
         // here as well, each found only after the one before it was read.
         for (int i = 0; i < 12; ++i) {
           const int next = tiff.AddIfd();
           tiff.AddPointer(previous, kExifIfdPointer, next);
           previous = next;
         }
         tiff.AddAscii(previous, kDateTimeOriginal, kNoonText);
         return ExifFirst(tiff.Build());
       },
       kNoon, 12},
  };
  return cases;
}

TEST(ReadShootingTimeTest, PhotoLayouts) {
  for (const Case& c : Cases()) {
    for (const bool intel : {true, false}) {
      // The case name and byte order appear in each failure message; without them a failure in
      // this shared loop could not be told from the others.
      SCOPED_TRACE(std::string(c.name) + (intel ? " (Intel)" : " (Motorola)"));
      const ReadResult r = Read(c.build(intel));
      EXPECT_EQ(r.value, c.value);
      EXPECT_EQ(r.header.ExifBase, c.exif_base);
      // IntelOrder describes the header reached, and is false when none was.
      EXPECT_EQ(r.header.IntelOrder, c.exif_base != kUntouched && intel);
    }
  }
}

TEST(ReadShootingTimeTest, AnyByteOrderMarkButIIReadsAsMotorola) {
  for (const char* mark : {"XX", "IM", "MI", "ii"}) {
    SCOPED_TRACE(mark);
    // The numbers stay in Motorola order and only the two mark bytes are replaced, so kNoon comes
    // out only if the mark is read as Motorola. One matching letter or lower case must not count
    // as II.
    Bytes tiff = TiffWithDate(false, kNoonText);
    tiff[0] = static_cast<uint8_t>(mark[0]);
    tiff[1] = static_cast<uint8_t>(mark[1]);
    const ReadResult r = Read(ExifFirst(tiff));
    EXPECT_EQ(r.value, kNoon);
    EXPECT_FALSE(r.header.IntelOrder);
  }
}

TEST(ReadShootingTimeTest, ReadsOnlyTheBeginningOfThePhoto) {
  // A megabyte of image data after the Exif segment is never touched.
  Bytes file = JpegBuilder().Soi().Segment(0xE0, JfifPayload()).ExifApp1(TiffWithDate(true, kNoonText))
                   .ImageAndEoi().Build();
  // Size of the whole photo before padding, with its image data and EOI, so the first limit below
  // is looser than the end of the TIFF structure.
  const size_t tiff_end = file.size();
  file.resize(file.size() + (1 << 20), 0xA5);
  const ReadResult r = Read(file);
  EXPECT_EQ(r.value, kNoon);
  EXPECT_LT(r.bytes_read, tiff_end);
  // A fixed limit besides the relative one, so a larger fixture cannot quietly allow more reading.
  EXPECT_LT(r.bytes_read, 200u);
}

TEST(ReadShootingTimeTest, APointerLoopWalksEachIfdOnce) {
  // An Exif IFD of 20 entries that points to itself: the whole read takes 154 bytes when the IFD
  // is walked once, 280 when twice, and about 1500 when it fills every slot.
  for (const bool intel : {true, false}) {
    SCOPED_TRACE(intel ? "Intel" : "Motorola");
    TiffBuilder tiff(intel);
    const int ifd0 = tiff.AddIfd();
    const int exif = tiff.AddIfd();
    tiff.AddPointer(ifd0, kExifIfdPointer, exif);
    tiff.AddPointer(exif, kExifIfdPointer, exif);
    // 19 filler tags and the pointer make the 20 entries. None of them is a date, so nothing ends
    // the walk early and a repeated pass costs its full number of bytes.
    for (uint16_t tag = 40000; tag < 40019; ++tag) tiff.AddShort(exif, tag, 1);
    const ReadResult r = Read(ExifFirst(tiff.Build()));
    EXPECT_EQ(r.value, 0);
    // Lies between the 154 bytes of one pass and the 280 of two, so even a single repeat fails.
    // The value alone would be 0 either way.
    EXPECT_LT(r.bytes_read, 250u);
  }
}

TEST(ReadShootingTimeTest, ResetsIntelOrderButKeepsExifBaseWhenNoHeaderIsReached) {
  MemoryStream intel_photo(ExifFirst(TiffWithDate(true, kNoonText)));
  // One header is used for both reads on purpose: the first fills it with true and 12, which makes
  // visible what the second changes.
  ExifHeader header;
  ASSERT_EQ(ReadShootingTime(intel_photo, header), kNoon);
  ASSERT_TRUE(header.IntelOrder);
  ASSERT_EQ(header.ExifBase, 12);

  MemoryStream text_file(Text("just some text, not a photo"));
  EXPECT_EQ(ReadShootingTime(text_file, header), 0);
  EXPECT_FALSE(header.IntelOrder);
  // This is still the position from the first photo. A caller that reuses a header cannot tell
  // from ExifBase whether the latest photo had an Exif segment.
  EXPECT_EQ(header.ExifBase, 12);
}

TEST(ReadShootingTimeTest, ReadsTheStreamFromItsStart) {
  MemoryStream photo(ExifFirst(TiffWithDate(false, kNoonText)));
  // Position 40 lies well past the SOI, so a read that went on from there would not see a JPEG at
  // all.
  photo.Seek(40);
  ExifHeader header;
  EXPECT_EQ(ReadShootingTime(photo, header), kNoon);
}

TEST(ReadShootingTimeTest, SameTimeInBothByteOrders) {
  const std::string text = "2021:12:31 23:59:59";
  // 86399 = 23 * 3600 + 59 * 60 + 59, the last second of the day. A slip of one second upward
  // would change the date.
  const double expected = 44561 + 86399 / 86400.0;  // 2021-12-31 is day 44561
  ExifHeader intel_header, motorola_header;
  MemoryStream intel_photo(testing::PhotoWithDate(true, text));
  MemoryStream motorola_photo(testing::PhotoWithDate(false, text));
  EXPECT_EQ(ReadShootingTime(intel_photo, intel_header), expected);
  EXPECT_EQ(ReadShootingTime(motorola_photo, motorola_header), expected);
  EXPECT_TRUE(intel_header.IntelOrder);
  EXPECT_FALSE(motorola_header.IntelOrder);
  // This fixture puts its TIFF header at 30, not 12 as ExifFirst does.
  EXPECT_EQ(intel_header.ExifBase, 30);
  EXPECT_EQ(motorola_header.ExifBase, 30);
}

TEST(ReadExifDateTimeOriginalTest, StartsAtTheStreamPosition) {
  // The filler is not a JPEG, so this only works because the function expects the TIFF header at
  // the current position and does no marker scan. Offsets inside the TIFF must then count from
  // 100.
  Bytes file(100, 0xEE);
  const Bytes tiff = TiffWithDate(true, kNoonText);
  file.insert(file.end(), tiff.begin(), tiff.end());
  MemoryStream photo(file);
  photo.Seek(100);
  ExifHeader header;
  EXPECT_EQ(ReadExifDateTimeOriginal(photo, header), kNoon);
  EXPECT_EQ(header.ExifBase, 100);
  EXPECT_TRUE(header.IntelOrder);
}

// A photo cut short at any byte gives either its full time or 0: never a time pieced together
// from a field the cut went through, never an error, never a hang.
TEST(ReadShootingTimeTest, TruncatedPhotos) {
  struct Truncation {
    const char* name;
    std::function<Bytes(bool)> build;
    double value;
    // The photo holds its time once it is at least this long: the end of the text bytes that the
    // date's count (or its zero byte) says belong to it, for a text after the Exif IFD.
    std::function<size_t(bool)> needed;
  };
  // The fixtures below put the text right after the Exif IFD of two entries, which follows IFD0
  // and its out-of-line "Maker".
  auto text_start = [](bool intel) {
    // Repeats IFD0 as in TiffWithDateField, because only its size decides where the Exif IFD
    // starts. Both have to be changed together.
    TiffBuilder tiff(intel);
    const int ifd0 = tiff.AddIfd();
    const int exif = tiff.AddIfd();
    tiff.AddAscii(ifd0, 271, "Maker");
    tiff.AddPointer(ifd0, kExifIfdPointer, exif);
    // The Exif IFD starts at 8 + 2 + 24 + 4 + 6 = 44 in the TIFF structure and takes 30 bytes, so
    // the text begins at 12 + 44 + 30 = 86.
    return static_cast<size_t>(12 + tiff.IfdOffset(exif) + 2 + 2 * 12 + 4);
  };
  const std::vector<Truncation> truncations = {
      {"count 20",
       [](bool intel) { return ExifFirst(TiffWithDate(intel, kNoonText)); }, kNoon,
       [&](bool intel) { return text_start(intel) + 19; }},
      {"count 19 without a zero byte",
       [](bool intel) { return ExifFirst(TiffWithDateField(intel, 19, Text(kNoonText))); }, kNoon,
       [&](bool intel) { return text_start(intel) + 19; }},
      {"zero byte after 16 characters",
       [](bool intel) {
         Bytes value = AsciiZ("2009:05:01 12:00");
         // Fills the three bytes after the zero with digits, which would spoil the time if they
         // were read as part of it. The time is complete once the zero is there, at 86 + 17 = 103
         // bytes.
         value.resize(20, '7');
         return ExifFirst(TiffWithDateField(intel, 20, value));
       },
       kNoon, [&](bool intel) { return text_start(intel) + 17; }},
  };
  for (const Truncation& t : truncations) {
    for (const bool intel : {true, false}) {
      const Bytes whole = t.build(intel);
      const size_t needed = t.needed(intel);
      // If needed were larger than the photo, the loop below would expect 0 at every cut and could
      // pass without ever seeing the time.
      ASSERT_LE(needed, whole.size());
      // Includes both ends: the empty file at 0 and the uncut photo at whole.size().
      for (size_t cut = 0; cut <= whole.size(); ++cut) {
        SCOPED_TRACE(std::string(t.name) + (intel ? " (Intel)" : " (Motorola)") + ", cut at " +
                     std::to_string(cut));
        const ReadResult r = Read(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
        // Just before the limit part or all of the characters may be present, but without the last
        // needed byte the result must still be 0, not a shorter time that happens to parse.
        EXPECT_EQ(r.value, cut >= needed ? t.value : 0);
        // Stops at the first bad cut, since one mistake would otherwise be reported again for many
        // lengths.
        if (HasFailure()) return;
      }
    }
  }
}

// A date text padded to a 20-byte value after two IFDs, read in both byte orders.
Bytes PhotoWithDateText(bool intel, const char* text) {
  // The count is fixed at 20 and short texts are filled with zeros, so the text starts at the same
  // file position whatever its length.
  return ExifFirst(TiffWithDateField(intel, 20, [&] {
    Bytes value = AsciiZ(text);
    value.resize(20, 0);
    return value;
  }()));
}

TEST(ReadShootingTimeTest, DateTextThatDoesNotParseNamesPhotoOffsetAndText) {
  struct BadDate {
    const char* text;
    const char* quoted;
  };
  const BadDate bad_dates[] = {
      {"2009:13:01 12:00:00", "\"2009:13:01 12:00:00\""},
      {"2009:00:00 00:00:00", "\"2009:00:00 00:00:00\""},  // a year alone is no date
      {"0000:00:00 00:00:01", "\"0000:00:00 00:00:01\""},
      {"2009.05.01 12:00:00", "\"2009.05.01 12:00:00\""},
      {"unknown", "\"unknown\""},
  };
  for (const BadDate& bad : bad_dates) {
    for (const bool intel : {true, false}) {
      SCOPED_TRACE(std::string(bad.text) + (intel ? " (Intel)" : " (Motorola)"));
      MemoryStream photo(PhotoWithDateText(intel, bad.text), "/photos/IMG_0001.JPG");
      ExifHeader header;
      try {
        ReadShootingTime(photo, header);
        ADD_FAILURE() << "no UnreadableDateError";
      } catch (const UnreadableDateError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("/photos/IMG_0001.JPG"), std::string::npos) << message;
        EXPECT_NE(message.find(bad.quoted), std::string::npos) << message;
        // The stored text carries its quotation marks, and the zero bytes used as padding are not
        // part of it.
        EXPECT_EQ(e.text(), bad.quoted);
        // The text lies after IFD0 (2 entries, "Maker\0" out of line) and the Exif IFD (2 entries).
        const size_t text_at = 12 + 8 + (2 + 24 + 4 + 6) + (2 + 24 + 4);
        // The sum is 12 + 8 + 36 + 30 = 86, a position in the file and not an offset from the TIFF
        // header, so it can be looked up directly in a hex view.
        EXPECT_NE(message.find("byte " + std::to_string(text_at)), std::string::npos) << message;
      }
      // The Exif header was reached before the text was found wanting.
      EXPECT_EQ(header.ExifBase, 12);
      // Both fields must be filled in before the text is parsed, so a caller that catches the
      // error still has a valid header.
      EXPECT_EQ(header.IntelOrder, intel);
    }
  }
}

// Exif writes an unknown date as zeros or as blanks between the colons: such a photo has no
// shooting time, as one without the tag, and reading it is no error.
TEST(ReadShootingTimeTest, UnknownDateTextsGiveNoShootingTime) {
  // Each text has no digit other than 0. A single other digit, as in the 0000:00:00 00:00:01 of
  // the test above, turns it into an error.
  const char* const unknown_dates[] = {
      "0000:00:00 00:00:00", "    :  :     :  :  ", "                   ", "", "0000:00:00",
      "0000-00-00 00:00:00", "0000/00/00 00:00:00", "0000-00-00T00:00:00",
  };
  for (const char* text : unknown_dates) {
    for (const bool intel : {true, false}) {
      SCOPED_TRACE(std::string("\"") + text + (intel ? "\" (Intel)" : "\" (Motorola)"));
      MemoryStream photo(PhotoWithDateText(intel, text), "/photos/IMG_0001.JPG");
      ExifHeader header;
      // An exception here would fail the test as well, so this checks both the 0 and that nothing
      // is thrown.
      EXPECT_EQ(ReadShootingTime(photo, header), 0.0);
    }
  }
}

// The forms that some cameras, phones and editors write in place of the Exif one give their time;
// whatever follows the 19 characters of a date and time is not read.
TEST(ReadShootingTimeTest, DateFormsOfCamerasAndProgramsGiveTheirTime) {
  const struct {
    const char* name;
    // Length of the text plus its zero byte, for example 16 + 1 = 17 without seconds. Counts of
    // 21, 24 and 26 make the field longer than the 19 characters that are read.
    uint32_t count;
    const char* text;
  } forms[] = {
      {"dashes in the date", 20, "2009-05-01 12:00:00"},
      {"slashes in the date", 20, "2009/05/01 12:00:00"},
      {"a T between date and time", 20, "2009:05:01T12:00:00"},
      {"ISO 8601", 20, "2009-05-01T12:00:00"},
      {"a colon between date and time", 20, "2009:05:01:12:00:00"},
      {"a blank before a one-digit second", 20, "2009:05:01 12:00: 0"},
      {"no seconds", 17, "2009-05-01 12:00"},
      {"a zone after the seconds", 21, "2009-05-01T12:00:00Z"},
      {"an offset after the seconds", 26, "2009:05:01 12:00:00+09:00"},
      {"sub-seconds", 24, "2009:05:01 12:00:00.123"},
  };
  for (const auto& form : forms) {
    for (const bool intel : {true, false}) {
      SCOPED_TRACE(std::string(form.name) + (intel ? " (Intel)" : " (Motorola)"));
      MemoryStream photo(ExifFirst(TiffWithDateField(intel, form.count, AsciiZ(form.text))));
      ExifHeader header;
      // Zones and offsets are dropped, not applied: 12:00:00+09:00 gives the same noon as the
      // plain text.
      EXPECT_EQ(ReadShootingTime(photo, header), kNoon);
    }
  }
}

TEST(ReadShootingTimeTest, OpensThePhotoByPathAndNamesItInErrors) {
  testing::ScratchDir dir;
  // A name with a blank and characters outside ASCII, so opening by path is tested with more than
  // plain file names.
  const auto good = dir / "写真 1.jpg";
  const auto bad = dir / "bad date.jpg";
  testing::WriteFileBytes(good, testing::PhotoWithDate(false, kNoonText));
  // 2009 is not a leap year, so February 29 has the right form but is no date. This needs a check
  // against the length of the month, not only a range of 1 to 31.
  testing::WriteFileBytes(bad, testing::PhotoWithDate(true, "2009:02:29 12:00:00"));

  ExifHeader header;
  EXPECT_EQ(ReadShootingTime(good, header), kNoon);
  EXPECT_EQ(header.ExifBase, 30);
  EXPECT_FALSE(header.IntelOrder);

  try {
    ReadShootingTime(bad, header);
    ADD_FAILURE() << "no ConvertError";
  } catch (const ConvertError& e) {
    const std::string message = e.what();
    // The message must hold the path in the form PathText gives, so the test compares with that
    // and not with a conversion of its own.
    EXPECT_NE(message.find(PathText(bad)), std::string::npos) << message;
    EXPECT_NE(message.find("\"2009:02:29 12:00:00\""), std::string::npos) << message;
  }
  // Never written, so the open itself fails. That must give an OpenError and not the 0 of a photo
  // without a date.
  const auto missing = dir / "missing.jpg";
  try {
    ReadShootingTime(missing, header);
    ADD_FAILURE() << "no OpenError";
  } catch (const OpenError& e) {
    EXPECT_NE(std::string(e.what()).find(PathText(missing)), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace viva
