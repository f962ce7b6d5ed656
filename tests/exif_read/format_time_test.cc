// The formats besides JPEG: told by their content, and their shooting times read with JPEG's rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "exif_read/date_value.h"
#include "exif_read/photo_format.h"
#include "exif_read/photo_time.h"
#include "platform/errors.h"
#include "support/builders.h"
#include "support/environment.h"
#include "support/heif_builder.h"

namespace viva {
namespace {

using testing::Bytes;

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Copies size() bytes, so zero bytes inside the string survive. A bare literal converted to
// std::string stops at its first zero byte, which is why rows that need zeros, such as the WebP
// one, pass an explicit length: std::string("RIFF\0\0\0\0WEBPVP8X", 16).
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A TIFF file whose IFD0 holds one SHORT entry (and the header's 8 bytes behind it, none else).
Bytes TiffWithShort(bool intel, uint16_t tag, uint16_t value) {
  // ImageWidth (256) goes in ahead of the tag under test. The tags that the table passes (259,
  // 262, 50706) lie above 256, so the entries stand in the ascending order that TIFF asks for.
  testing::TiffBuilder tiff(intel);
  const int ifd0 = tiff.AddIfd();
  tiff.AddShort(ifd0, 256, 16);
  tiff.AddShort(ifd0, tag, value);
  return tiff.Build();
}

// An ISO media ftyp box: a four-byte big-endian size, "ftyp", the major brand, four bytes of minor
// version, then the compatible brands. Ftyp("heic", "mif1heic") is 16 + 8 = 24 bytes long. The 16
// holds only for a major brand of four characters, hence the blanks in "qt  " and "crx ". Only the
// lowest size byte is filled in, so the compatible brands must stay below 240 characters.
Bytes Ftyp(const std::string& major, const std::string& compatible) {
  const uint32_t size = static_cast<uint32_t>(16 + compatible.size());
  return Concat({{0, 0, 0, static_cast<uint8_t>(size)}, Text("ftyp" + major), {0, 0, 0, 0}, Text(compatible)});
}

// Many rows pair the bytes with a misleading file name, such as JPEG bytes called a.heic, so a
// detector that trusted the extension would fail them. Both the format and its readable name are
// checked, because the name also goes into the message that refuses a file.
TEST(PhotoFormat, ToldByContent) {
  struct Row {
    const char* name;
    Bytes bytes;
    // The name decides only where the content leaves a choice: a TIFF with tag 262 set to 2 is
    // "TIFF" as a.tif but "Nikon NEF" as a.NEF. A DNG stays a DNG under a.nef, since its tag 50706
    // outranks the extension.
    const char* file_name;
    PhotoFormat format;
    // Empty for content that is not recognised at all (kUnknown). A recognised format that is not
    // read (kUnsupported) still has its name here.
    const char* format_name;
  };
  const Row rows[] = {
      {"JPEG", {0xFF, 0xD8, 0xFF, 0xE1}, "a.heic", PhotoFormat::kJpeg, "JPEG"},
      {"HEIC", Ftyp("heic", "mif1heic"), "a.jpg", PhotoFormat::kHeif, "HEIC"},
      {"Canon and Sony HIF", Ftyp("heix", "mif1heix"), "a.HIF", PhotoFormat::kHeif, "HEIC"},
      {"a burst", Ftyp("msf1", "msf1hevc"), "a.heic", PhotoFormat::kHeif, "HEIC"},
      {"AVIF", Ftyp("avif", "mif1miaf"), "a.avif", PhotoFormat::kHeif, "AVIF"},
      {"a HEIF of another coding", Ftyp("mif1", "mif1"), "a.heif", PhotoFormat::kHeif, "HEIF"},
      {"Canon CR3", Ftyp("crx ", "crx isom"), "a.cr3", PhotoFormat::kCr3, "Canon CR3"},
      {"a QuickTime movie", Ftyp("qt  ", "qt  "), "a.mov", PhotoFormat::kUnsupported, "QuickTime movie"},
      {"an MP4 video", Ftyp("isom", "isomavc1"), "a.heic", PhotoFormat::kUnsupported, "ISO media file of brand 'isom'"},
      {"Fujifilm RAF", Text("FUJIFILMCCD-RAW 0201"), "a.jpg", PhotoFormat::kRaf, "Fujifilm RAF"},
      {"Canon CRW", Concat({{'I', 'I', 0x1A, 0, 0, 0}, Text("HEAPCCDR")}), "a.crw", PhotoFormat::kUnsupported, "Canon CRW"},
      {"Minolta MRW", Concat({{0}, Text("MRM"), {0, 0, 0, 8}}), "a.mrw", PhotoFormat::kUnsupported, "Minolta MRW"},
      {"Sigma X3F", Text("FOVb\2\0\2\0"), "a.x3f", PhotoFormat::kUnsupported, "Sigma X3F"},
      {"PNG", Text("\x89PNG\r\n\x1a\n"), "a.png", PhotoFormat::kUnsupported, "PNG"},
      {"WebP", Text(std::string("RIFF\0\0\0\0WEBPVP8X", 16)), "a.webp", PhotoFormat::kUnsupported, "WebP"},
      {"BigTIFF", Text(std::string("II+\0\x08\0\0\0", 8)), "a.tif", PhotoFormat::kUnsupported, "BigTIFF"},
      {"TIFF, Intel", TiffWithShort(true, 262, 2), "a.tif", PhotoFormat::kTiff, "TIFF"},
      {"TIFF, Motorola", TiffWithShort(false, 259, 5), "a.tif", PhotoFormat::kTiff, "TIFF"},
      {"DNG", TiffWithShort(false, 50706, 1), "a.tif", PhotoFormat::kDng, "DNG"},
      {"colour filter array samples", TiffWithShort(true, 262, 32803), "a.tif", PhotoFormat::kTiffRaw, "camera RAW"},
      {"a maker's raw coding", TiffWithShort(true, 259, 34713), "a.tif", PhotoFormat::kTiffRaw, "camera RAW"},
      {"a TIFF named as a RAW file", TiffWithShort(true, 262, 2), "a.NEF", PhotoFormat::kTiffRaw, "Nikon NEF"},
      {"a DNG named as a RAW file", TiffWithShort(true, 50706, 1), "a.nef", PhotoFormat::kDng, "DNG"},
      {"Canon CR2", Concat({Text(std::string("II*\0\x10\0\0\0", 8)), Text("CR\2\0")}), "a.tif", PhotoFormat::kTiffRaw, "Canon CR2"},
      {"Olympus ORF", Text(std::string("IIRO\x08\0\0\0", 8)), "a.tif", PhotoFormat::kTiffRaw, "Olympus ORF"},
      {"Panasonic RW2", Text(std::string("IIU\0\x08\0\0\0", 8)), "a.tif", PhotoFormat::kTiffRaw, "Panasonic RW2"},
      {"text", Text("hello"), "a.jpg", PhotoFormat::kUnknown, ""},
      {"nothing", {}, "a.jpg", PhotoFormat::kUnknown, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryStream stream(row.bytes);
    const PhotoKind kind = DetectPhotoFormat(stream, row.file_name);
    EXPECT_EQ(kind.format, row.format);
    EXPECT_EQ(kind.name, row.format_name);
  }
}

// A HEIF Exif item begins with a four-byte big-endian number that says how many bytes lie between
// that field and the TIFF header. The rows cover 6 (over "Exif\0\0"), 0 with the TIFF header right
// behind it, and 0 although "Exif\0\0" still stands in front, where the reader must find the
// header all the same.
TEST(FormatTime, HeifExifItemByItsHeaderOffset) {
  struct Row {
    const char* name;
    Bytes exif_item;
    bool intel;
  };
  const Bytes intel = testing::TiffWithDate(true, "2023:02:21 14:33:08", "+03:00");
  const Bytes motorola = testing::TiffWithDate(false, "2023:02:21 14:33:08", "+03:00");
  const Row rows[] = {
      {"offset 6 past Exif\\0\\0", testing::ExifItemData(intel), true},
      {"Motorola order", testing::ExifItemData(motorola), false},
      {"offset 0, TIFF at once", Concat({{0, 0, 0, 0}, intel}), true},
      {"offset 0 in front of Exif\\0\\0", Concat({{0, 0, 0, 0}, Text(std::string("Exif\0\0", 6)), intel}), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::HeifBuilder heif;
    // Item 1 is the coded image, with 20 filler bytes that need not decode. Item 2 holds the Exif
    // data, and its "cdsc" reference to item 1 marks it as the description of that image.
    heif.Item({1, "hvc1", "", Bytes(20, 1)}).Item({2, "Exif", "", row.exif_item}).Reference("cdsc", 2, {1});
    MemoryStream stream(heif.Build(), "photo.heic");
    // The first flag asks for the photo's own UTC offset, the second for the fallback to XMP or
    // IPTC. With the fallback off, the time can come from the Exif item alone.
    const PhotoTime time = ReadPhotoTime(stream, true, false);
    EXPECT_EQ(time.kind.format, PhotoFormat::kHeif);
    // The date value is the camera's local clock time. The +03:00 is not applied to it, so
    // 14:33:08 comes back unchanged, and the offset is reported separately as 10800 seconds.
    EXPECT_EQ(FormatExifDateTime(UnixSecondsOfDateValue(time.shooting_time)), "2023:02:21 14:33:08");
    EXPECT_EQ(time.own_offset, std::optional<int32_t>(3 * 3600));
    EXPECT_EQ(time.header.IntelOrder, row.intel);
    EXPECT_EQ(time.time_source, "Exif");
  }
}

TEST(FormatTime, HeifWithoutExifFallsBackToItsXmpItem) {
  // The packet ends with a zero byte, as some writers leave it.
  const std::string xmp =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
      "xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\" "
      "photoshop:DateCreated=\"2018-10-27T13:27:23.53\"/></rdf:RDF></x:xmpmeta>";
  // There is no Exif item here, just an image and a "mime" item of type application/rdf+xml, tied
  // to the image by "cdsc" as an Exif item would be.
  testing::HeifBuilder heif;
  heif.Item({1, "hvc1", "", Bytes(20, 1)})
      .Item({3, "mime", "application/rdf+xml", Concat({Text(xmp), {0}})})
      .Reference("cdsc", 3, {1});
  MemoryStream stream(heif.Build(), "photo.heic");
  // With the fallback off the packet is not used, and 0 stands for no time. The same stream is
  // then read a second time, so a read must not depend on the position that an earlier one left
  // behind.
  EXPECT_EQ(ReadPhotoTime(stream, true, false).shooting_time, 0);
  const PhotoTime time = ReadPhotoTime(stream, true, true);
  // The fraction .53 in the packet is dropped, not rounded up: the expected second is 23, not 24.
  EXPECT_EQ(FormatExifDateTime(UnixSecondsOfDateValue(time.shooting_time)), "2018:10:27 13:27:23");
  EXPECT_EQ(time.time_source, "XMP photoshop:DateCreated");
}

TEST(FormatTime, ABrokenHeifIsAnErrorNamingTheFile) {
  testing::HeifBuilder heif;
  // The Exif item is six bytes long: an offset of 6 and then only "Ex". The TIFF header would
  // begin at byte 4 + 6 = 10, past the item's end, and that must be an error rather than a photo
  // without a time.
  heif.Item({1, "hvc1", "", Bytes(20, 1)}).Item({2, "Exif", "", Bytes{0, 0, 0, 6, 'E', 'x'}}).Reference("cdsc", 2, {1});
  Bytes cut = heif.Build();
  MemoryStream no_tiff(cut, "no_tiff.heic");
  EXPECT_THROW(ReadPhotoTime(no_tiff, false, false), FormatError);
  cut.resize(cut.size() - 3);
  MemoryStream short_file(cut, "cut.heic");
  try {
    ReadPhotoTime(short_file, false, false);
    ADD_FAILURE() << "no error";
  } catch (const FormatError& error) {
    // rfind with position 0 can match only at the very start, so a result of 0 means that the
    // message begins with the stream's name.
    EXPECT_EQ(std::string(error.what()).rfind("cut.heic: ", 0), 0u) << error.what();
  }
}

TEST(FormatTime, TiffFilesAreWalkedPastTheJpegLimit) {
  // A DateTimeOriginal far behind the first 64 KiB, where a JPEG's reader gives up.
  testing::TiffBuilder tiff(false);
  const int ifd0 = tiff.AddIfd();
  const int exif = tiff.AddIfd();
  // This one value takes 70000 bytes, more than the 65536 of the limit. Its content does not
  // matter; it is there to push later data far back in the file.
  tiff.Add(ifd0, 273, testing::kUndefined, 70000, Bytes(70000, 0x55));
  tiff.AddPointer(ifd0, 34665, exif);
  tiff.AddAscii(exif, 36867, "2005:08:03 18:59:18");
  MemoryStream stream(tiff.Build(), "scan.tif");
  const PhotoTime time = ReadPhotoTime(stream, false, false);
  EXPECT_EQ(time.kind.format, PhotoFormat::kTiff);
  EXPECT_EQ(FormatExifDateTime(UnixSecondsOfDateValue(time.shooting_time)), "2005:08:03 18:59:18");
  EXPECT_FALSE(time.header.IntelOrder);
  // The TIFF header is the start of the file itself, so its position is 0. In a JPEG it lies
  // behind the marker, the length and "Exif\0\0".
  EXPECT_EQ(time.header.ExifBase, 0);
}

TEST(FormatTime, RafIsReadThroughItsEmbeddedJpeg) {
  Bytes raf = Text("FUJIFILMCCD-RAW 0201FF383501");
  // The 28 characters of the header are padded with zeros to byte 84, where the position and the
  // length of the embedded JPEG are stored.
  raf.resize(84, 0);
  const Bytes jpeg = testing::PhotoWithDate(true, "2007:05:22 13:58:30");
  const uint32_t at = 148;
  for (const uint32_t v : {at, static_cast<uint32_t>(jpeg.size())}) {
    // Writes each number in big-endian order, highest byte first: 148 becomes 00 00 00 94. The two
    // numbers fill bytes 84 to 91.
    for (int i = 3; i >= 0; --i) raf.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  // Pads from byte 92 up to 148, so that the JPEG appended next begins exactly at the position
  // written above. This has to happen before the insert.
  raf.resize(at, 0);
  raf.insert(raf.end(), jpeg.begin(), jpeg.end());
  MemoryStream stream(raf, "a.raf");
  const PhotoTime time = ReadPhotoTime(stream, false, false);
  EXPECT_EQ(time.kind.format, PhotoFormat::kRaf);
  EXPECT_EQ(FormatExifDateTime(UnixSecondsOfDateValue(time.shooting_time)), "2007:05:22 13:58:30");
}

TEST(FormatTime, FormatsItDoesNotReadAreRefusedByName) {
  MemoryStream crw(Concat({{'I', 'I', 0x1A, 0, 0, 0}, Text("HEAPCCDR")}), "/photos/IMG_0001.CRW");
  try {
    ReadPhotoTime(crw, false, false);
    ADD_FAILURE() << "no error";
  } catch (const UnsupportedFormatError& error) {
    // The whole message is compared: the path as the stream was given it, then the format's name
    // from detection. An exception of another type is not caught here and fails the test too.
    EXPECT_EQ(std::string(error.what()), "/photos/IMG_0001.CRW: Canon CRW is a format that viva does not read");
  }
}

// The sample files of other formats, with the shooting times exiftool reads from them.
TEST(FormatTime, EveryDatedSampleFileIsReadOrRefused) {
  const std::filesystem::path dir = testing::FormatsCorpusDir();
  if (dir.empty()) GTEST_SKIP() << "corpus-formats not found beside the corpus";
  struct Row {
    const char* file;
    const char* time;        // empty: none; nullptr: refused
    // Seconds east of UTC. An empty value means that the file states no offset, which differs from
    // 0, a stated offset of UTC, as in the CR3 row.
    std::optional<int32_t> offset;
    const char* format;
  };
  const Row rows[] = {
      {"exiftool/CanonRaw.cr2", "2005:08:03 18:59:18", {}, "Canon CR2"},
      {"exiftool/CanonRaw.cr3", "2018:02:21 12:08:56", 0, "Canon CR3"},
      {"exiftool/CanonRaw.crw", nullptr, {}, "Canon CRW"},
      {"exiftool/DNG.dng", "2005:08:03 18:59:18", {}, "DNG"},
      {"exiftool/ExifTool.tif", "", {}, "TIFF"},
      {"exiftool/FujiFilm.raf", "2007:05:22 13:58:30", {}, "Fujifilm RAF"},
      {"exiftool/Minolta.mrw", nullptr, {}, "Minolta MRW"},
      {"exiftool/Nikon.nef", "2004:06:09 16:02:35", {}, "Nikon NEF"},
      {"exiftool/Panasonic.rw2", "2008:08:06 15:21:56", {}, "Panasonic RW2"},
      {"exiftool/PhaseOne.iiq", "2013:06:19 15:44:21", {}, "Phase One IIQ"},
      {"exiftool/Sigma.x3f", nullptr, {}, "Sigma X3F"},
      {"exiftool/SigmaDP2.x3f", nullptr, {}, "Sigma X3F"},
      {"exiftool/QuickTime.heic", "", {}, "HEIC"},
      {"heif/pillow_200MP.heic", "2025:01:19 14:53:27", 3 * 3600, "HEIC"},
      {"heif/pillow_L_exif_xmp_iptc.heic", "2020:09:14 11:09:34", -5 * 3600, "HEIC"},
      {"heif/pillow_arrow.heic", "2018:07:31 14:52:07", {}, "HEIC"},
      {"heif/pillow_aux_YCbCr.heic", "2025:06:02 14:07:50", 3 * 3600, "HEIC"},
      {"heif/pillow_empty_icc.heic", "2021:07:06 16:08:14", 3 * 3600, "HEIC"},
      {"heif/pillow_pug.heic", "2023:02:21 14:33:08", 3 * 3600, "HEIC"},
      {"heif/pillow_xiaomi.heic", "2023:04:27 19:44:18", {}, "HEIC"},
      {"heif/pillow_cat.hif", "2020:09:14 11:09:34", -5 * 3600, "HEIC"},
      {"heif/pillow_L_xmp.heif", "", {}, "HEIC"},
      {"heif/pillow_bird_burst.heic", "", {}, "HEIC"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    const std::filesystem::path path = dir / row.file;
    // Refused files must leave the loop here, because the comparison of the time below needs a
    // real string and not a null pointer.
    if (row.time == nullptr) {
      EXPECT_THROW(ReadPhotoTime(path, true, true), UnsupportedFormatError);
      continue;
    }
    // The fallback is off, so an empty time in the table means that no Exif time was found,
    // whatever other metadata the file may hold.
    const PhotoTime time = ReadPhotoTime(path, true, false);
    EXPECT_EQ(time.kind.name, row.format);
    // A shooting time of 0 stands for none and is mapped to the table's empty string instead of
    // being formatted as a date.
    EXPECT_EQ(time.shooting_time > 0 ? FormatExifDateTime(UnixSecondsOfDateValue(time.shooting_time)) : "",
              row.time);
    EXPECT_EQ(time.own_offset, row.offset);
  }
  // The camera, which a run tells its clock by, from each format's own IFD0.
  const std::pair<const char*, const char*> cameras[] = {
      {"heif/pillow_pug.heic", "Apple iPhone 13 Pro"},
      {"exiftool/CanonRaw.cr3", "Canon EOS M50"},
      {"exiftool/Nikon.nef", "NIKON CORPORATION NIKON D70"},
      {"exiftool/FujiFilm.raf", "FUJIFILM FinePix S5Pro"}};
  for (const auto& [file, camera] : cameras) {
    SCOPED_TRACE(file);
    // The camera is filled in even with both flags off. A make that the model repeats is left out
    // ("Canon EOS M50"), while "NIKON CORPORATION" stays, since "NIKON D70" does not begin with
    // the whole of it.
    EXPECT_EQ(ReadPhotoTime(dir / file, false, false).camera, camera);
  }
  for (const char* broken : {"bad/pillow_corrupted.heic", "bad/pillow_corrupted.hif",
                             "bad/pillow_invalid_id.heic", "bad/pillow_truncated.heic"}) {
    SCOPED_TRACE(broken);
    try {
      ReadPhotoTime(dir / broken, true, true);
      ADD_FAILURE() << "read without an error";
    } catch (const FormatError& error) {
      // Searched for anywhere in the message, because the corpus folder, which differs between
      // machines, stands in front of the relative path.
      EXPECT_NE(std::string(error.what()).find(broken), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace viva
