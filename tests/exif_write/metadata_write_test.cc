// The JPEG writer's edits of the segments besides Exif: the photo's own XMP GPS properties brought
// in line with the Exif, place names into XMP and IPTC, and the read-back that proves every other
// segment is the photo's own. exiftool judges the results.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "exif_read/shooting_time.h"
#include "exif_write/exif_check.h"
#include "exif_write/gps_writer.h"
#include "exif_write/metadata_edits.h"
#include "exiftool_json.h"
#include "platform/md5.h"
#include "rewrite_fixtures.h"
#include "support/environment.h"

namespace viva {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::JpegBuilder;
using testing::ReadFileBytes;
using testing::ScratchDir;
using testing::TiffBuilder;
using testing::WriteFileBytes;

Bytes AsBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }
std::string AsText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Has no GPS IFD, so a position found in an output of Photo() came from the request. Its shooting
// time of 22:05:09 is camera time, nine hours ahead of the 13:05:09Z the tests expect as GPS time.
Bytes ExifTiff() {
  TiffBuilder tiff(true);
  const int ifd0 = tiff.AddIfd();
  const int exif = tiff.AddIfd();
  tiff.AddAscii(ifd0, 271, "Maker");
  tiff.AddPointer(ifd0, 34665, exif);
  tiff.AddAscii(exif, 36867, "2010:01:01 22:05:09");
  return tiff.Build();
}

// Builds a packet whose rdf:Description holds its properties as attributes and closes itself with
// "/>". The attributes given follow the rating directly, so they must begin with a space. The
// padding sits between the closing tag and the end marker, where an edit can take up or give back
// bytes without moving the segments behind. The rating is a bystander that edits must keep.
std::string Packet(const std::string& description_attributes, size_t padding = 0) {
  std::string packet =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\""
      " xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"4\"" +
      description_attributes + "/></rdf:RDF></x:xmpmeta>\n";
  packet += std::string(padding, ' ');
  return packet + "<?xpacket end=\"w\"?>";
}

// The identifier is taken by its size and not as a C string, because XMP's signature ends in a NUL
// that belongs to the segment.
Bytes XmpSegment(const std::string& packet) {
  return JpegBuilder()
      .Segment(0xE1, AsBytes(std::string(kXmpIdentifier, kXmpIdentifierSize) + packet))
      .Build();
}

// A bystander segment: 14 bytes of header (the name, its NUL, chunk 1 of 1) and 40 bytes of
// filler. The length is given explicitly because the NUL would otherwise cut the string after
// "ICC_PROFILE".
Bytes IccSegment() {
  return JpegBuilder()
      .Segment(0xE2, AsBytes(std::string("ICC_PROFILE\0\x01\x01", 14) + std::string(40, 'p')))
      .Build();
}

// SOI, Exif (TIFF header at 12), the segments given, the image.
Bytes Photo(std::initializer_list<Bytes> segments) {
  // The TIFF header lands at 12 because SOI takes 2 bytes, the APP1 marker 2, its length field 2
  // and "Exif" with its two NULs 6. Putting a segment before the Exif would move it away from the
  // base that Request() passes.
  JpegBuilder jpeg;
  jpeg.Soi().ExifApp1(ExifTiff());
  for (const Bytes& segment : segments) jpeg.Raw(segment);
  return jpeg.ImageAndEoi().Build();
}

// The tests pass empty paths here, since Write() sets both folders once its scratch directory
// exists; what matters is the fix and the Exif base that RequestFor supplies.
PhotoWrite Request(const fs::path& photo, const fs::path& save) {
  PhotoWrite request = testing::RequestFor(testing::kJpegExifBase, 20);
  request.photo = photo;
  request.SaveFolder = save;
  return request;
}

// An empty output means that no photo.jpg appeared in the save folder, which is how a refused
// write shows.
struct Written {
  WriteOutcome outcome;
  Bytes output;
  std::vector<std::string> notes;
};

// Runs one write from dir/in to dir/out and collects what came of it. The request is taken by
// value, so a test can use the same one for a second run, and the messages go into a new list, so
// notes of an earlier run can't leak in.
Written Write(const Bytes& photo, PhotoWrite request, const ScratchDir& dir) {
  const fs::path in = dir / "in" / "photo.jpg";
  fs::create_directories(in.parent_path());
  fs::create_directories(dir / "out");
  WriteFileBytes(in, photo);
  request.photo = in;
  request.SaveFolder = dir / "out";
  Written written;
  request.messages = std::make_shared<std::vector<std::string>>();
  written.outcome = WriteGpsToPhoto(request);
  written.notes = *request.messages;
  // Holds for each run, whatever its outcome: the writer makes a new file, and the bytes of the
  // source stay as they were.
  EXPECT_EQ(ReadFileBytes(in), photo) << "the photo was written";
  if (fs::exists(dir / "out" / "photo.jpg"))
    written.output = ReadFileBytes(dir / "out" / "photo.jpg");
  return written;
}

// The payload of the first APP1 segment whose data begins with `identifier`; empty when none.
std::string SegmentData(const Bytes& jpeg, uint8_t code, const std::string& identifier) {
  // The marker is chosen by `code`, so the same walk finds XMP under 0xE1 and Photoshop data under
  // 0xED. It starts behind the two bytes of SOI and ends at SOS (0xDA), since compressed image
  // data follows there and no longer splits into segments with lengths.
  size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
    // A JPEG segment length is big-endian and counts its own two bytes but not the marker. With a
    // length of 16, the data is the 14 bytes from at + 4 to at + 18, and the next marker stands at
    // at + 18.
    const size_t length = jpeg[at + 2] << 8 | jpeg[at + 3];
    const std::string data(jpeg.begin() + static_cast<ptrdiff_t>(at + 4),
                           jpeg.begin() + static_cast<ptrdiff_t>(at + 2 + length));
    // Exif and XMP share the marker 0xE1, so only the prefix tells them apart. The data is
    // returned with its identifier, which callers must count when they compare sizes.
    if (jpeg[at + 1] == code && data.compare(0, identifier.size(), identifier) == 0) return data;
    at += 2 + length;
  }
  return {};
}

// Keys carry the family 1 group, such as "XMP-exif:GPSLatitude", so that the Exif and XMP copies
// of a property stay apart. With -a repeated tags are kept, and with -n values come as plain
// numbers that std::stod can read. The judged file is overwritten by the next call with the same
// directory.
testing::ExiftoolTags Exiftool(const Bytes& jpeg, const ScratchDir& dir, const std::string& tags) {
  const fs::path file = dir / "judged.jpg";
  WriteFileBytes(file, jpeg);
  std::string out;
  EXPECT_EQ(
      testing::RunCommand("exiftool -j -G1 -a -n " + tags + " " + testing::ShellQuote(file), &out),
      0);
  return testing::ExiftoolJsonReader(out).Files().at(0);
}

// Gives the first value when a key repeats. A missing key yields "(none)", which makes std::stod
// throw and so fails a numeric check; but two missing keys compare equal, so a comparison of two
// tags needs a separate check that one exists.
std::string One(const testing::ExiftoolTags& tags, const std::string& key) {
  const auto range = tags.equal_range(key);
  if (range.first == range.second) return "(none)";
  return range.first->second;
}

TEST(MetadataWriteTest, TheXmpGpsPropertiesTakeTheValuesOfTheExif) {
  // Both values differ from those of the fix, so a property left unedited can't pass for an
  // updated one.
  const std::string stale = " exif:GPSLatitude=\"1,0.5N\" exif:GPSLongitude=\"2,0.5E\"";
  // The rows vary two things: whether there is padding to absorb longer values, and whether the
  // packet holds GPS properties at all. A version property alone is enough for the full set to be
  // written, while a packet with none must come through byte for byte.
  const struct {
    const char* name;
    std::string packet;
    bool same_size;  // the padding takes up the change
    bool xmp_changes;
  } rows[] = {
      {"with padding", Packet(stale, 1000), true, true},
      {"without padding", Packet(stale), false, true},
      {"GPS version alone (an editor's copy of the Exif)",
       Packet(" exif:GPSVersionID=\"2.2.0.0\"", 1000), true, true},
      {"without GPS properties", Packet("", 1000), true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDir dir;
    const Bytes xmp = XmpSegment(row.packet);
    const Written written = Write(Photo({xmp, IccSegment()}), Request("", ""), dir);
    ASSERT_EQ(written.outcome, WriteOutcome::kTagged);
    EXPECT_TRUE(written.notes.empty());
    const std::string after = SegmentData(written.output, 0xE1, kXmpIdentifier);
    const std::string before = std::string(kXmpIdentifier, kXmpIdentifierSize) + row.packet;
    if (!row.xmp_changes) {
      EXPECT_EQ(after, before);
      continue;
    }
    // Longer values eat into the padding and leave the segment length alone; without padding the
    // segment has to grow.
    if (row.same_size) {
      EXPECT_EQ(after.size(), before.size());
    } else {
      EXPECT_GT(after.size(), before.size());
    }
    // XMP writes coordinates as degrees and decimal minutes with the hemisphere behind: 33,51.408S
    // is 33 + 51.408 / 60 = 33.8568 degrees south. Altitude reference 1 means below sea level, so
    // 1235/100 is 12.35 m below it; 4560/100 with K is 45.6 km/h. The rating shows that a
    // neighbouring attribute survives the edit.
    for (const char* property :
         {"exif:GPSLatitude=\"33,51.40800000S\"", "exif:GPSLongitude=\"139,44.72450000E\"",
          "exif:GPSAltitudeRef=\"1\"", "exif:GPSAltitude=\"1235/100\"",
          "exif:GPSTimeStamp=\"2010-01-01T13:05:09Z\"", "exif:GPSSpeedRef=\"K\"",
          "exif:GPSSpeed=\"4560/100\"", "exif:GPSVersionID=\"2.2.0.0\"", "xmp:Rating=\"4\""}) {
      EXPECT_NE(after.find(property), std::string::npos) << property << " in " << after;
    }
    // Searches for the whole segment, marker and length included, so a change in any byte of it
    // would fail.
    EXPECT_NE(AsText(written.output).find(AsText(IccSegment())), std::string::npos);
    // Goes on to the next row and doesn't skip the test, since the byte checks above are worth
    // running without exiftool.
    if (!testing::HaveExiftool()) continue;
    const testing::ExiftoolTags tags = Exiftool(written.output, dir, "-GPS:all -XMP-exif:all");
    for (const char* tag : {"GPSLatitude", "GPSLongitude", "GPSAltitude", "GPSSpeed"}) {
      // Under -n exiftool gives the Exif coordinates without a sign and those of XMP with one. The
      // southern latitude of 33.8568 in the Exif must therefore be -33.8568 in the XMP, while the
      // eastern longitude is positive in both.
      const double exif = std::stod(One(tags, std::string("GPS:") + tag));
      const double ref_sign = std::string(tag) == "GPSLatitude"   ? -1
                              : std::string(tag) == "GPSAltitude" ? -1
                                                                  : 1;
      // The altitude is compared as it stands, because neither side folds the reference into the
      // number; the references are compared on their own below.
      EXPECT_NEAR(std::stod(One(tags, std::string("XMP-exif:") + tag)),
                  std::string(tag) == "GPSAltitude" ? exif : ref_sign * exif, 1e-7)
          << tag;
    }
    EXPECT_EQ(One(tags, "XMP-exif:GPSAltitudeRef"), One(tags, "GPS:GPSAltitudeRef"));
  }
}

// A structure whose GPS IFD holds 1°0'30" N, 2°0'30" E and, `with_altitude`, 43.21 m above sea
// level.
Bytes TiffWithPosition(bool with_altitude) {
  // 3000/100 seconds are half a minute, so the Exif position equals the "1,0.5N" and "2,0.5E" that
  // the tests put into the XMP beside it. Exif and XMP thus agree before the write, and a
  // difference afterwards comes from the edit.
  TiffBuilder tiff(true);
  const int ifd0 = tiff.AddIfd();
  const int exif = tiff.AddIfd();
  const int gps = tiff.AddIfd();
  tiff.AddPointer(ifd0, 34665, exif);
  tiff.AddPointer(ifd0, 34853, gps);
  tiff.AddAscii(exif, 36867, "2010:01:01 22:05:09");
  tiff.AddAscii(gps, 1, "N");
  tiff.Add(gps, 2, testing::kRational, 3, testing::Rationals(true, {{1, 1}, {0, 1}, {3000, 100}}));
  tiff.AddAscii(gps, 3, "E");
  tiff.Add(gps, 4, testing::kRational, 3, testing::Rationals(true, {{2, 1}, {0, 1}, {3000, 100}}));
  if (with_altitude) {
    // Reference 0 is above sea level; it goes in together with the 4321/100, so a test can check
    // that the pair is kept or removed as one.
    tiff.Add(gps, 5, 1, 1, {0});
    tiff.Add(gps, 6, testing::kRational, 1, testing::Rationals(true, {{4321, 100}}));
  }
  return tiff.Build();
}

TEST(MetadataWriteTest, TheXmpKeepsWhatTheExifKeeps) {
  // The photo's GPS IFD holds a position without altitude: the Exif keeps its position and
  // receives the altitude, and so does the XMP.
  const std::string packet =
      Packet(" exif:GPSLatitude=\"1,0.5N\" exif:GPSLongitude=\"2,0.5E\"", 500);
  const Bytes photo = JpegBuilder()
                          .Soi()
                          .ExifApp1(TiffWithPosition(false))
                          .Raw(XmpSegment(packet))
                          .ImageAndEoi()
                          .Build();
  ScratchDir dir;
  PhotoWrite request = Request("", "");
  request.TrackRecordSize = 16;
  const Written written = Write(photo, request, dir);
  ASSERT_EQ(written.outcome, WriteOutcome::kTagged);
  const std::string after = SegmentData(written.output, 0xE1, kXmpIdentifier);
  // The first two values are the photo's own and the last two come from the request: completing
  // fills gaps property by property and doesn't replace a position that is there.
  for (const char* property :
       {"exif:GPSLatitude=\"1,0.5N\"", "exif:GPSLongitude=\"2,0.5E\"",
        "exif:GPSAltitude=\"1235/100\"", "exif:GPSTimeStamp=\"2010-01-01T13:05:09Z\""}) {
    EXPECT_NE(after.find(property), std::string::npos) << property << " in " << after;
  }
  // Neither the packet nor the photo's Exif holds a speed, and this request must not bring one in.
  EXPECT_EQ(after.find("GPSSpeed"), std::string::npos);
}

// A photo whose Exif and XMP both hold a position with its altitude, given a fix without one:
// overwritten, the Exif and the XMP lose the altitude alike, so that no reader finds the old one
// beside the new position; completed, both keep it.
TEST(MetadataWriteTest, TheXmpLosesTheOldAltitudeWhereTheExifLosesIt) {
  const std::string packet = Packet(
      " exif:GPSLatitude=\"1,0.5N\" exif:GPSLongitude=\"2,0.5E\" exif:GPSAltitudeRef=\"0\""
      " exif:GPSAltitude=\"4321/100\"",
      500);
  const Bytes photo = JpegBuilder()
                          .Soi()
                          .ExifApp1(TiffWithPosition(true))
                          .Raw(XmpSegment(packet))
                          .ImageAndEoi()
                          .Build();
  // Both passes start from the same photo and the same fix without altitude, so OverwriteGps alone
  // decides between replacing the GPS data and filling its gaps.
  for (const bool overwrite : {true, false}) {
    SCOPED_TRACE(overwrite ? "overwritten" : "completed");
    ScratchDir dir;
    PhotoWrite request = Request("", "");
    request.OverwriteGps = overwrite;
    request.fix.FixHasAltitude = false;
    const Written written = Write(photo, request, dir);
    ASSERT_EQ(written.outcome, WriteOutcome::kTagged);
    EXPECT_TRUE(written.notes.empty());
    const std::string after = SegmentData(written.output, 0xE1, kXmpIdentifier);
    // The 500 bytes of padding balance the edit both ways, whether properties are removed or
    // added, so the segment keeps its length.
    EXPECT_EQ(after.size(), std::string(kXmpIdentifier, kXmpIdentifierSize).size() + packet.size());
    EXPECT_NE(after.find(overwrite ? "exif:GPSLatitude=\"33,51.40800000S\""
                                   : "exif:GPSLatitude=\"1,0.5N\""),
              std::string::npos)
        << after;
    // The search text is also the beginning of GPSAltitudeRef, so in the overwritten case this
    // proves that the reference is gone along with the value.
    EXPECT_EQ(after.find("GPSAltitude") != std::string::npos, !overwrite) << after;
    EXPECT_NE(after.find("xmp:Rating=\"4\""), std::string::npos);
    // Reads the Exif side back with the program's own reader, so this half of the comparison is
    // checked even where exiftool is missing.
    MemoryStream output(written.output);
    const ReceivedGps exif_gps = ReadReceivedGps(output, testing::kJpegExifBase);
    EXPECT_EQ(exif_gps.altitude.has_value(), !overwrite);
    if (!testing::HaveExiftool()) continue;
    const testing::ExiftoolTags tags = Exiftool(written.output, dir, "-GPS:all -XMP-exif:all");
    for (const char* tag : {"GPS:GPSAltitude", "GPS:GPSAltitudeRef", "XMP-exif:GPSAltitude",
                            "XMP-exif:GPSAltitudeRef"}) {
      // Counting, not looking up, also catches a second copy written beside the kept one.
      EXPECT_EQ(tags.count(tag), overwrite ? 0u : 1u) << tag;
    }
    if (!overwrite) EXPECT_EQ(One(tags, "XMP-exif:GPSAltitude"), One(tags, "GPS:GPSAltitude"));
  }
}

TEST(MetadataWriteTest, PlaceNamesGoIntoNewXmpAndPhotoshopSegmentsBehindTheExif) {
  ScratchDir dir;
  // Holds neither XMP nor Photoshop data, so both segments have to be created.
  const Bytes photo = Photo({IccSegment()});
  PhotoWrite request = Request("", "");
  // The first two names are UTF-8 beyond ASCII, which makes the declared character set of the IPTC
  // matter for reading them back.
  request.place =
      PlaceNames{"\xE6\xB8\xAF\xE5\x8C\xBA", "\xE6\x9D\xB1\xE4\xBA\xAC\xE9\x83\xBD", "Japan", "JP"};
  const Written written = Write(photo, request, dir);
  ASSERT_EQ(written.outcome, WriteOutcome::kTagged);
  // Exif, then XMP, then Photoshop, then the photo's own segments.
  const size_t exif_end = 4 + (written.output[4] << 8 | written.output[5]);
  // The Exif segment starts at 2 and its length excludes the marker, so it ends at 2 + 2 + length.
  // The marker 0xE1 alone would also fit a second Exif segment; the search for the XMP identifier
  // below settles which it is.
  EXPECT_EQ(written.output[exif_end + 1], 0xE1);
  const size_t xmp_end =
      exif_end + 2 + (written.output[exif_end + 2] << 8 | written.output[exif_end + 3]);
  EXPECT_EQ(written.output[xmp_end + 1], 0xED);
  const std::string xmp = SegmentData(written.output, 0xE1, kXmpIdentifier);
  EXPECT_NE(xmp.find("photoshop:City=\"\xE6\xB8\xAF\xE5\x8C\xBA\""), std::string::npos) << xmp;
  EXPECT_EQ(xmp.find("GPS"), std::string::npos) << "a new packet holds no GPS: the Exif does";
  // New packets carry padding of their own, so that a later edit can stay within the segment.
  EXPECT_GE(xmp.size(), kNewPacketPadding);
  if (!testing::HaveExiftool()) GTEST_SKIP() << "exiftool not found";
  const testing::ExiftoolTags tags = Exiftool(written.output, dir,
                                              "-IPTC:all -XMP-photoshop:all -XMP-iptcCore:all "
                                              "-IPTCDigest -CurrentIPTCDigest -ICC_Profile:all");
  // The same four names are expected in both IPTC and XMP, under the property names of each. The
  // character set is the escape sequence that declares UTF-8, compared in its JSON spelling and
  // not as a raw ESC byte.
  const std::map<std::string, std::string> expected = {
      {"IPTC:City", "\xE6\xB8\xAF\xE5\x8C\xBA"},
      {"IPTC:Province-State", "\xE6\x9D\xB1\xE4\xBA\xAC\xE9\x83\xBD"},
      {"IPTC:Country-PrimaryLocationName", "Japan"},
      {"IPTC:Country-PrimaryLocationCode", "JP"},
      {"IPTC:CodedCharacterSet", "\\u001B%G"},
      {"IPTC:ApplicationRecordVersion", "4"},
      {"XMP-photoshop:City", "\xE6\xB8\xAF\xE5\x8C\xBA"},
      {"XMP-photoshop:State", "\xE6\x9D\xB1\xE4\xBA\xAC\xE9\x83\xBD"},
      {"XMP-photoshop:Country", "Japan"},
      {"XMP-iptcCore:CountryCode", "JP"},
  };
  for (const auto& [key, value] : expected) EXPECT_EQ(One(tags, key), value) << key;
  // The stored digest must match one that exiftool computes from the IPTC as written; a mismatch
  // tells readers that the IPTC was changed without its XMP. Equality would also hold if both were
  // missing, hence the check that follows.
  EXPECT_EQ(One(tags, "Photoshop:IPTCDigest"), One(tags, "File:CurrentIPTCDigest"));
  EXPECT_NE(One(tags, "Photoshop:IPTCDigest"), "(none)");
}

TEST(MetadataWriteTest, PlaceNamesAloneLeaveTheExifAsItIs) {
  ScratchDir dir;
  const Bytes photo = Photo({XmpSegment(Packet(" exif:GPSLatitude=\"1,0.5N\"", 300))});
  PhotoWrite request = Request("", "");
  // With GPS writing off, the request's fix must reach neither the Exif nor the latitude already
  // in the XMP.
  request.write_gps = false;
  request.place = PlaceNames{"Kingston", "Ontario", "Canada", "CA"};
  const Written written = Write(photo, request, dir);
  ASSERT_EQ(written.outcome, WriteOutcome::kTagged);
  // The stored length plus the 2 bytes of the marker gives the whole segment, and another 2 for
  // SOI give the end of the range compared. The output must match the photo byte for byte up to
  // there.
  const size_t exif_length = 2 + (photo[4] << 8 | photo[5]);
  EXPECT_EQ(Bytes(written.output.begin(),
                  written.output.begin() + 2 + static_cast<ptrdiff_t>(exif_length)),
            Bytes(photo.begin(), photo.begin() + 2 + static_cast<ptrdiff_t>(exif_length)));
  const std::string xmp = SegmentData(written.output, 0xE1, kXmpIdentifier);
  EXPECT_NE(xmp.find("exif:GPSLatitude=\"1,0.5N\""), std::string::npos);
  EXPECT_NE(xmp.find("photoshop:City=\"Kingston\""), std::string::npos);
  EXPECT_NE(SegmentData(written.output, 0xED, "Photoshop 3.0").find("Kingston"), std::string::npos);

  // Once they are there, nothing is left to write.
  ScratchDir again;
  // Feeds the first output back in with the same request. The writer has to recognise its own
  // names in both places and report completeness without producing a file; the separate directory
  // rules out a leftover from the first run.
  EXPECT_EQ(Write(written.output, request, again).outcome, WriteOutcome::kGpsComplete);
  EXPECT_FALSE(fs::exists(again / "out" / "photo.jpg"));
}

TEST(MetadataWriteTest, WhatCannotBeEditedIsLeftAloneAndTold) {
  // One Photoshop resource of 22 bytes: a 12-byte header with id 0x0404 and size 10, then dataset
  // 2:120 with its 5-byte header and 5 bytes of text. No dataset declares a character set, and
  // 0xE9 before "!" is not valid UTF-8. The literal is split before "caf" because those letters
  // are hex digits and would be drawn into the \x05 escape.
  const std::string latin1 = std::string(
      "8BIM\x04\x04\0\0\0\0\0\x0A\x1C\x02\x78\0\x05"
      "caf\xE9!",
      22);
  // Each row spoils one of the two places for names and leaves the other usable. The second row
  // reopens the self-closing rdf:Description to give it a photoshop:City that is a list, which
  // can't be replaced as a plain value.
  const struct {
    const char* name;
    Bytes segments;
    std::string note;
    bool xmp_kept;
    bool iptc_kept;
  } rows[] = {
      {"an XMP packet that is not well-formed", XmpSegment("<x:xmpmeta><unclosed"),
       "not well-formed", true, false},
      {"a place property that is no simple value",
       XmpSegment(Packet("").replace(
           Packet("").find("/></rdf:RDF>"), 2,
           "><photoshop:City xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\">"
           "<rdf:Bag><rdf:li>a</rdf:li></rdf:Bag></photoshop:City></rdf:Description>")),
       "not simple", true, false},
      {"IPTC in another character set",
       JpegBuilder().Segment(0xED, AsBytes(std::string("Photoshop 3.0\0", 14) + latin1)).Build(),
       "undeclared character set", false, true},
      {"two XMP packets", testing::Concat({XmpSegment(Packet("")), XmpSegment(Packet(""))}),
       "several XMP packets", true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDir dir;
    const Bytes photo = Photo({row.segments});
    PhotoWrite request = Request("", "");
    request.place = PlaceNames{"\xE6\xB8\xAF\xE5\x8C\xBA", "", "Japan", "JP"};
    const Written written = Write(photo, request, dir);
    ASSERT_EQ(written.outcome, WriteOutcome::kTagged);
    // Exactly one note, naming the photo and the reason: one unusable segment must not stop the
    // write or be reported twice.
    ASSERT_EQ(written.notes.size(), 1u);
    EXPECT_NE(written.notes[0].find("photo.jpg"), std::string::npos) << written.notes[0];
    EXPECT_NE(written.notes[0].find(row.note), std::string::npos) << written.notes[0];
    const std::string output = AsText(written.output);
    // The kept segments are searched for as one run of bytes, so for the two packets their order
    // and adjacency are checked too. The last check of the loop then looks in the other place: the
    // IPTC resource id where the XMP was kept, the city property where the IPTC was.
    if (row.xmp_kept) {
      EXPECT_NE(output.find(AsText(row.segments)), std::string::npos);
    }
    if (row.iptc_kept) {
      EXPECT_EQ(SegmentData(written.output, 0xED, "Photoshop 3.0"),
                std::string("Photoshop 3.0\0", 14) + latin1);
    }
    // The rest is written: the Exif GPS, and the other kind of segment.
    EXPECT_NE(output.find(row.xmp_kept ? "8BIM\x04\x04" : "photoshop:City"), std::string::npos);
  }
}

TEST(MetadataWriteTest, TheReadBackRefusesAnOutputWhoseOtherSegmentsDiffer) {
  ScratchDir dir;
  const Bytes photo =
      Photo({XmpSegment(Packet(" exif:GPSLatitude=\"1,0.5N\"", 500)), IccSegment()});
  // The hook damages one byte of the ICC profile, a segment that no edit touches.
  SetRewrittenOutputHookForTesting([](Stream& output) {
    // Rebuilds the segment to find it in the output, because the edits before it may have moved
    // it.
    const std::string icc = AsText(IccSegment());
    Bytes bytes(output.Size());
    output.Seek(0);
    output.Read(bytes.data(), bytes.size());
    const size_t at = AsText(bytes).find(icc);
    ASSERT_NE(at, std::string::npos);
    const uint8_t damaged = 'q';
    // Changes the last filler byte from 'p' to 'q'. The segment keeps its length and marker, so
    // only a comparison of contents can notice.
    output.Seek(at + icc.size() - 1);
    output.Write(&damaged, 1);
  });
  const Written written = Write(photo, Request("", ""), dir);
  // The hook outlives the call that set it, so it must be cleared here or it would run in the
  // writes of later tests.
  SetRewrittenOutputHookForTesting(nullptr);
  EXPECT_EQ(written.outcome, WriteOutcome::kMakerDataWouldChange);
  // A refused output must not stay in the save folder, where it could be taken for a finished
  // photo.
  EXPECT_TRUE(written.output.empty());
}

// An extended XMP packet, as Adobe defines it for JPEG files: the main packet names its extended
// part by the MD5 of its bytes, which stand in chunks of APP1 segments of their own.
Bytes ExtendedChunks(const std::string& extended, size_t chunk) {
  // The name is computed over the whole extended packet and repeated in each chunk, which lets a
  // reader gather the chunks that belong together.
  const std::string guid = Md5Hex(ComputeMd5(extended));
  Bytes segments;
  for (size_t offset = 0; offset < extended.size(); offset += chunk) {
    std::string data(kExtendedXmpIdentifier, kExtendedXmpIdentifierSize);
    data += guid;
    // After the name come the full length and this chunk's offset, 4 bytes each and high byte
    // first: offset 150 becomes 00 00 00 96.
    for (uint32_t value : {static_cast<uint32_t>(extended.size()), static_cast<uint32_t>(offset)}) {
      for (int shift = 24; shift >= 0; shift -= 8)
        data.push_back(static_cast<char>(value >> shift));
    }
    // substr stops at the end of the packet, so the last chunk may be shorter than the others.
    data += extended.substr(offset, chunk);
    const Bytes segment = JpegBuilder().Segment(0xE1, AsBytes(data)).Build();
    segments.insert(segments.end(), segment.begin(), segment.end());
  }
  return segments;
}

TEST(MetadataWriteTest, GpsPropertiesInTheExtendedPartAreUpdatedThereAndItsNameFollows) {
  // The 300 bytes of filler spread the packet over at least three chunks of 150, so the edit has
  // to join them before it can parse the XML and split the result again.
  const std::string extended =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" "
      "exif:GPSLatitude=\"1,0.5N\""
      " xmlns:test=\"urn:test\" test:Big=\"" +
      std::string(300, 'b') + "\"/></rdf:RDF></x:xmpmeta>";
  const std::string guid = Md5Hex(ComputeMd5(extended));
  const std::string main = Packet(
      " xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\" xmpNote:HasExtendedXMP=\"" + guid + "\"",
      200);
  const Bytes photo = Photo({XmpSegment(main), ExtendedChunks(extended, 150), IccSegment()});
  ScratchDir dir;
  const Written written = Write(photo, Request("", ""), dir);
  ASSERT_EQ(written.outcome, WriteOutcome::kTagged);
  EXPECT_TRUE(written.notes.empty());
  const std::string after_main = SegmentData(written.output, 0xE1, kXmpIdentifier);
  // The old and new names are both MD5 values in hex and equally long, so following the rename
  // costs the main packet no bytes.
  EXPECT_EQ(after_main.size(), kXmpIdentifierSize + main.size());
  EXPECT_EQ(after_main.find("GPSLatitude"), std::string::npos)
      << "the GPS properties stay in the extended part";
  EXPECT_EQ(after_main.find(guid), std::string::npos) << "the old name";
  if (!testing::HaveExiftool()) GTEST_SKIP() << "exiftool not found";
  const testing::ExiftoolTags tags = Exiftool(written.output, dir, "-XMP:all -GPS:GPSLatitude");
  // The Exif latitude comes without a sign and the fix lies south, hence the negation.
  EXPECT_NEAR(std::stod(One(tags, "XMP-exif:GPSLatitude")),
              -std::stod(One(tags, "GPS:GPSLatitude")), 1e-7);
  EXPECT_EQ(One(tags, "XMP-test:Big"), std::string(300, 'b'));
  EXPECT_EQ(One(tags, "XMP-xmp:Rating"), "4");
  // exiftool reads the extended part only when its name is the MD5 of its bytes.
  EXPECT_NE(One(tags, "XMP-xmpNote:HasExtendedXMP"), guid);
}

// The sample photos with IPTC of their own keep every other dataset, and the digest matches.
TEST(MetadataWriteTest, SamplePhotosKeepTheirOtherIptcDatasets) {
  // Skips at once, since the comparisons here rest on exiftool's listing of the tags before and
  // after.
  if (!testing::HaveExiftool()) GTEST_SKIP() << "exiftool not found";
  const fs::path corpus = testing::CorpusDir();
  const fs::path makers = testing::MakersCorpusDir();
  std::vector<fs::path> photos;
  for (const char* name : {"tests/87_OSError.jpg", "xmp/BlueSquare.jpg", "hdr/canon_hdr_NO.jpg",
                           "orientation/landscape_1.jpg"}) {
    // Samples that are missing are left out one by one, so a partial corpus still tests what it
    // has.
    if (!corpus.empty() && fs::exists(corpus / name)) photos.push_back(corpus / name);
  }
  for (const char* name : {"MWG.jpg", "IPTC.jpg", "PhotoMechanic.jpg", "ExifTool.jpg", "GPS.jpg",
                           "FotoStation.jpg", "AFCP.jpg"}) {
    if (!makers.empty() && fs::exists(makers / name)) photos.push_back(makers / name);
  }
  if (photos.empty()) GTEST_SKIP() << "the sample photos are not there";
  const std::string tags = "-IPTC:all -XMP:all -IPTCDigest -CurrentIPTCDigest";
  for (const fs::path& path : photos) {
    SCOPED_TRACE(path.string());
    ScratchDir dir;
    const Bytes photo = ReadFileBytes(path);
    PhotoWrite request = Request("", "");
    request.write_gps = false;
    request.ExifBase = 0;
    request.place = PlaceNames{"Zurich", "Zurich", "Switzerland", "CH"};
    // The photo's ExifBase, as the shooting-time reader finds it.
    {
      MemoryStream stream(photo, "photo.jpg");
      ExifHeader header;
      // A photo without a readable shooting time may make the reader throw. The header is filled
      // through a reference, so whatever base it found before that is still used, and the write
      // goes ahead because place names need no time.
      try {
        ReadShootingTime(stream, header);
      } catch (const std::exception&) {
      }
      request.ExifBase = header.ExifBase;
    }
    const Written written = Write(photo, request, dir);
    const testing::ExiftoolTags before = Exiftool(photo, dir, tags);
    // Completeness is a valid result only if the photo really has the four names in both IPTC and
    // XMP, once each.
    if (written.outcome == WriteOutcome::kGpsComplete) {
      // Every name is there already, in both.
      for (const char* key :
           {"IPTC:City", "IPTC:Province-State", "IPTC:Country-PrimaryLocationName",
            "IPTC:Country-PrimaryLocationCode", "XMP-photoshop:City", "XMP-photoshop:State",
            "XMP-photoshop:Country", "XMP-iptcCore:CountryCode"}) {
        EXPECT_EQ(before.count(key), 1u) << key;
      }
      continue;
    }
    ASSERT_EQ(written.outcome, WriteOutcome::kTagged);
    const testing::ExiftoolTags after = Exiftool(written.output, dir, tags);
    // Names are listed without their group, so one set serves IPTC and XMP. The character set and
    // the record version are here because the writer may add them along with the names.
    const std::set<std::string> place_tags = {"City",
                                              "Province-State",
                                              "Country-PrimaryLocationName",
                                              "Country-PrimaryLocationCode",
                                              "CodedCharacterSet",
                                              "ApplicationRecordVersion",
                                              "State",
                                              "Country",
                                              "CountryCode"};
    const auto is_place = [&place_tags](const std::string& key) {
      const size_t colon = key.find(':');
      // For a key without a colon, find gives npos, and npos + 1 wraps to 0, so the whole key is
      // looked up.
      return place_tags.count(key.substr(colon + 1)) > 0;
    };
    for (const auto& [key, value] : before) {
      if (key == "SourceFile" || key == "Photoshop:IPTCDigest" || key == "File:CurrentIPTCDigest")
        continue;
      // Only a tag that occurs once on both sides can be compared directly; repeated ones fall
      // through to the search among the values below.
      if (is_place(key) && after.count(key) == 1 && before.count(key) == 1 &&
          (key.rfind("IPTC:", 0) == 0 || key.rfind("XMP-", 0) == 0)) {
        EXPECT_EQ(One(after, key), value) << key << ": a place name held already is kept";
        continue;
      }
      const auto range = after.equal_range(key);
      bool same = false;
      // A tag can occur several times, so it is enough that one of the values in the output equals
      // the old one.
      for (auto it = range.first; it != range.second; ++it) same = same || it->second == value;
      EXPECT_TRUE(same) << key << " was " << value;
    }
    for (const auto& [key, value] : after) {
      if (key == "SourceFile" || key == "Photoshop:IPTCDigest" || key == "File:CurrentIPTCDigest")
        continue;
      // The reverse direction: besides the place tags, the write must not introduce a key that the
      // photo lacked.
      EXPECT_TRUE(before.count(key) || is_place(key)) << "new " << key << " " << value;
    }
    // The names where the photo had none; the digest of the IPTC as it stands.
    if (before.count("IPTC:City") == 0) {
      EXPECT_EQ(One(after, "IPTC:City"), "Zurich");
    }
    if (before.count("XMP-photoshop:Country") == 0) {
      EXPECT_EQ(One(after, "XMP-photoshop:Country"), "Switzerland");
    }
    // Rewriting the IPTC makes the old digest stale, so it is left out of the comparisons above
    // and checked here against the new data.
    EXPECT_EQ(One(after, "Photoshop:IPTCDigest"), One(after, "File:CurrentIPTCDigest"));
  }
}

}  // namespace
}  // namespace viva
