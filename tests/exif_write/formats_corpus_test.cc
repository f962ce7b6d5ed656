// HEIF, TIFF and DNG sample files tagged in the file, judged from outside: exiftool reads the
// written position and every other tag as before, exiv2 reads the Exif, and libheif decodes the
// same pictures before and after.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "exif_write/gps_writer.h"
#include "exif_write/rewrite_fixtures.h"
#include "exiftool_json.h"
#include "platform/errors.h"
#include "support/environment.h"

namespace viva {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The HEIF files of the sample folder, and the one of exiftool's.
std::vector<fs::path> HeifSamples() {
  std::vector<fs::path> files;
  const fs::path dir = testing::FormatsCorpusDir();
  if (dir.empty()) return files;
  for (const auto& entry : fs::directory_iterator(dir / "heif")) files.push_back(entry.path());
  files.push_back(dir / "exiftool" / "QuickTime.heic");
  std::sort(files.begin(), files.end());
  return files;
}

PhotoWrite Request(const fs::path& photo, const fs::path& save_folder) {
  PhotoWrite request = testing::RequestFor(0, 20, /*overwrite=*/true);
  request.photo = photo;
  request.SaveFolder = save_folder;
  request.received = std::make_shared<ReceivedGps>();
  return request;
}

// exiftool's reading of the files, in the order given.
std::vector<testing::ExiftoolTags> Exiftool(const std::vector<fs::path>& files) {
  std::string paths;
  for (const fs::path& file : files) paths += " " + testing::ShellQuote(file);
  std::string json;
  testing::RunCommand("exiftool -j -G0:1 -n -a -u -q -q" + paths, &json);
  return testing::ExiftoolJsonReader(json).Files();
}

// The boxes' places and sizes, which exiftool lists as QuickTime tags: the edit adds an 'mdat' box
// with the Exif data, may grow the last one, and may leave a moved 'meta' box's old bytes as a
// 'free' box. (exiftool's JSON lists one value of each: what the items hold is judged by libheif.)
bool DescribesBoxes(const std::string& key) {
  return key == "QuickTime:Free" || StartsWith(key, "QuickTime:MediaData");
}

// Tags whose values are places in the file, which move with the Exif data: exiftool shows the
// thumbnail's offset in the file.
bool IsPlaceInFile(const std::string& key) {
  for (const std::string suffix : {":ThumbnailOffset", ":StripOffsets", ":PreviewImageStart"}) {
    if (key.size() >= suffix.size() && key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0) return true;
  }
  return false;
}

void ExpectSameTagsButGps(const testing::ExiftoolTags& before, const testing::ExiftoolTags& after) {
  const auto kept = [](const testing::ExiftoolTags& tags) {
    std::multimap<std::string, std::string> out;
    for (const auto& [key, value] : tags) {
      if (StartsWith(key, "EXIF:GPS:") || StartsWith(key, "File:") || StartsWith(key, "ExifTool:") ||
          StartsWith(key, "Composite:") || key == "SourceFile" || key == "EXIF:IFD0:GPSInfo" ||
          DescribesBoxes(key) || IsPlaceInFile(key)) {
        continue;
      }
      out.emplace(key, value);
    }
    return out;
  };
  const auto was = kept(before);
  const auto is = kept(after);
  std::set<std::string> keys;
  for (const auto& [key, value] : was) keys.insert(key);
  for (const auto& [key, value] : is) keys.insert(key);
  for (const std::string& key : keys) {
    std::multiset<std::string> a, b;
    for (auto [it, end] = was.equal_range(key); it != end; ++it) a.insert(it->second);
    for (auto [it, end] = is.equal_range(key); it != end; ++it) b.insert(it->second);
    EXPECT_EQ(a, b) << key;
  }
}

void ExpectGpsOfSampleFix(const testing::ExiftoolTags& tags) {
  const auto number = [&tags](const std::string& key) {
    const auto found = tags.find(key);
    return found == tags.end() ? NAN : std::stod(found->second);
  };
  EXPECT_NEAR(number("EXIF:GPS:GPSLatitude"), 33.8568, 1e-5);
  EXPECT_EQ(tags.find("EXIF:GPS:GPSLatitudeRef")->second, "S");
  EXPECT_NEAR(number("EXIF:GPS:GPSLongitude"), 139.7454, 1e-5);
  EXPECT_NEAR(number("EXIF:GPS:GPSAltitude"), 12.345, 0.01);
  EXPECT_EQ(tags.find("EXIF:GPS:GPSAltitudeRef")->second, "1");
  EXPECT_NEAR(number("EXIF:GPS:GPSSpeed"), 45.6, 0.01);
  EXPECT_EQ(tags.find("EXIF:GPS:GPSDateStamp")->second, "2010:01:01");
}

bool HaveExiv2() { return testing::RunCommand("exiv2 --version >/dev/null 2>&1") == 0; }

// libheif's description of a file, without the line of the Exif data's size.
std::string HeifInfo(const fs::path& file) {
  std::string out;
  testing::RunCommand("heif-info " + testing::ShellQuote(file) + " 2>&1", &out);
  std::istringstream lines(out);
  std::string line, kept;
  while (std::getline(lines, line)) {
    if (line.find("Exif:") != std::string::npos || line.find("metadata:") != std::string::npos ||
        line.find("  none") != std::string::npos) {
      continue;
    }
    kept += line + "\n";
  }
  return kept;
}

// A PNG file's critical chunks (IHDR, PLTE, IDAT, IEND): its pixels, without what the encoder adds
// around them (the Exif data it copies, among others).
Bytes PngPixels(const Bytes& png) {
  Bytes kept(png.begin(), png.begin() + std::min<size_t>(8, png.size()));
  size_t at = 8;
  while (at + 12 <= png.size()) {
    const size_t length = size_t{png[at]} << 24 | size_t{png[at + 1]} << 16 | size_t{png[at + 2]} << 8 | png[at + 3];
    const size_t end = std::min(png.size(), at + 12 + length);
    if (png[at + 4] >= 'A' && png[at + 4] <= 'Z') kept.insert(kept.end(), png.begin() + at, png.begin() + end);
    at = end;
  }
  return kept;
}

// The pictures libheif decodes from a file by name, or the decoder's failure: the primary image
// and every auxiliary image (depth, gain map) as raw planes (y4m), and, for a file with an alpha
// channel, the primary image with its alpha as PNG pixels.
std::map<std::string, Bytes> Decoded(const fs::path& file, const fs::path& folder) {
  fs::create_directories(folder);
  std::map<std::string, Bytes> pictures;
  std::string info;
  testing::RunCommand("heif-info " + testing::ShellQuote(file) + " 2>&1", &info);
  std::vector<std::string> forms = {"y4m"};
  if (info.find("alpha channel: yes") != std::string::npos) forms.push_back("png");
  for (const std::string& form : forms) {
    const int status = testing::RunCommand("heif-convert --quiet --with-aux --no-colons " + testing::ShellQuote(file) + " " +
                                           testing::ShellQuote(folder / ("image." + form)) + " >/dev/null 2>&1");
    if (status != 0) pictures["failed." + form] = {};
  }
  for (const auto& entry : fs::directory_iterator(folder)) {
    const Bytes bytes = testing::ReadFileBytes(entry.path());
    pictures[entry.path().filename().string()] = entry.path().extension() == ".png" ? PngPixels(bytes) : bytes;
  }
  return pictures;
}

TEST(FormatsCorpus, EveryHeifSampleIsTaggedInTheFileAndReadsAsBefore) {
  const std::vector<fs::path> samples = HeifSamples();
  if (samples.empty()) GTEST_SKIP() << "corpus-formats not found beside the corpus";
  if (!testing::HaveExiftool()) GTEST_SKIP() << "exiftool is not on the PATH";
  testing::ScratchDir scratch;
  std::vector<fs::path> pairs;
  for (const fs::path& sample : samples) {
    SCOPED_TRACE(sample.string());
    const fs::path save = scratch / sample.filename().string();
    fs::create_directory(save);
    const Bytes before = testing::ReadFileBytes(sample);
    const PhotoWrite request = Request(sample, save);
    ASSERT_EQ(WriteGpsToPhoto(request), WriteOutcome::kTagged);
    EXPECT_NEAR(*request.received->latitude, -33.8568, 1e-5);
    EXPECT_EQ(testing::ReadFileBytes(sample), before);
    pairs.push_back(sample);
    pairs.push_back(save / sample.filename());
  }
  const std::vector<testing::ExiftoolTags> tags = Exiftool(pairs);
  ASSERT_EQ(tags.size(), pairs.size());
  for (size_t i = 0; i < pairs.size(); i += 2) {
    SCOPED_TRACE(pairs[i].string());
    EXPECT_EQ(tags[i + 1].count("ExifTool:Warning"), tags[i].count("ExifTool:Warning"));
    ExpectGpsOfSampleFix(tags[i + 1]);
    ExpectSameTagsButGps(tags[i], tags[i + 1]);
  }
}

// How many GPS altitudes (or their references) exiftool finds in a file's Exif, duplicates of
// other images' Exif included.
int ExifAltitudes(const fs::path& file, const std::string& tag) {
  std::string out;
  testing::RunCommand("exiftool -q -q -a -n -s3 -EXIF:" + tag + " " + testing::ShellQuote(file),
                      &out);
  return static_cast<int>(std::count(out.begin(), out.end(), '\n'));
}

// A phone's HEIF file given a position without altitude, its GPS information overwritten:
// exiftool finds the new position and not the altitude of the place where it was shot. (A file
// whose other images hold Exif of their own keeps theirs: the primary image's is written.)
TEST(FormatsCorpus, AnOverwriteWithoutAltitudeLeavesAHeifFileNoOldAltitude) {
  const std::vector<fs::path> samples = HeifSamples();
  if (samples.empty()) GTEST_SKIP() << "corpus-formats not found beside the corpus";
  if (!testing::HaveExiftool()) GTEST_SKIP() << "exiftool is not on the PATH";
  testing::ScratchDir scratch;
  int tried = 0;
  for (const fs::path& sample : samples) {
    const int altitudes = ExifAltitudes(sample, "GPSAltitude");
    if (altitudes == 0) continue;
    SCOPED_TRACE(sample.string());
    ++tried;
    const int references = ExifAltitudes(sample, "GPSAltitudeRef");
    const fs::path save = scratch / sample.filename().string();
    fs::create_directory(save);
    PhotoWrite request = Request(sample, save);
    request.fix.FixHasAltitude = false;
    ASSERT_EQ(WriteGpsToPhoto(request), WriteOutcome::kTagged);
    EXPECT_FALSE(request.received->altitude);
    const fs::path written = save / sample.filename();
    const std::vector<testing::ExiftoolTags> after = Exiftool({written});
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NEAR(std::stod(after[0].find("EXIF:GPS:GPSLatitude")->second), 33.8568, 1e-5);
    EXPECT_EQ(ExifAltitudes(written, "GPSAltitude"), altitudes - 1);
    EXPECT_EQ(ExifAltitudes(written, "GPSAltitudeRef"), references - 1);
  }
  EXPECT_GT(tried, 0) << "no sample with an altitude of its own";
}

// What exiv2 reads in the Exif data that exiftool takes out of a file (exiv2 of Debian 12 reads no
// HEIF itself), by line, without the GPS tags and the values of offsets and pointers (which a
// rebuild moves).
std::multiset<std::string> Exiv2OfExifItem(const fs::path& file, const fs::path& folder) {
  fs::create_directories(folder);
  testing::RunCommand("exiftool -b -EXIF " + testing::ShellQuote(file) + " > " +
                      testing::ShellQuote(folder / "image.exif") + " 2>/dev/null");
  std::string out;
  testing::RunCommand("exiv2 -pa " + testing::ShellQuote(folder / "image.exif") + " 2>/dev/null", &out);
  std::multiset<std::string> lines;
  std::istringstream text(out);
  std::string line;
  while (std::getline(text, line)) {
    if (StartsWith(line, "Exif.GPSInfo.") || StartsWith(line, "Exif.Image.GPSTag")) continue;
    bool pointer = false;
    for (const char* part : {"Offset", "Pointer", "ExifTag", "InteroperabilityTag", "JPEGInterchangeFormat"}) {
      pointer = pointer || line.substr(0, line.find(' ')).find(part) != std::string::npos;
    }
    lines.insert(pointer ? line.substr(0, line.find(' ')) : line);
  }
  return lines;
}

TEST(FormatsCorpus, LibheifDecodesTheSamePicturesBeforeAndAfter) {
  const std::vector<fs::path> samples = HeifSamples();
  if (samples.empty()) GTEST_SKIP() << "corpus-formats not found beside the corpus";
  if (!testing::HaveHeifTools()) GTEST_SKIP() << "heif-info and heif-convert are not on the PATH";
  testing::ScratchDir scratch;
  for (const fs::path& sample : samples) {
    SCOPED_TRACE(sample.string());
    const fs::path save = scratch / ("tagged-" + sample.filename().string());
    fs::create_directory(save);
    ASSERT_EQ(WriteGpsToPhoto(Request(sample, save)), WriteOutcome::kTagged);
    const fs::path tagged = save / sample.filename();
    EXPECT_EQ(HeifInfo(tagged), HeifInfo(sample));
    if (HaveExiv2() && testing::HaveExiftool()) {
      // exiv2 reads the Exif data of the item libheif finds: the same tags, and the GPS position.
      const std::multiset<std::string> after = Exiv2OfExifItem(tagged, scratch / ("exif-after-" + sample.filename().string()));
      const std::multiset<std::string> before = Exiv2OfExifItem(sample, scratch / ("exif-before-" + sample.filename().string()));
      EXPECT_EQ(before, after);
      std::string gps;
      testing::RunCommand("exiv2 -g GPSLatitude -pv " +
                              testing::ShellQuote(scratch / ("exif-after-" + sample.filename().string()) / "image.exif") +
                              " 2>/dev/null",
                          &gps);
      EXPECT_NE(gps.find("GPSLatitude"), std::string::npos) << "exiv2 finds no GPSLatitude";
    }
    // 200 megapixels take libheif many seconds to decode: that file is judged by heif-info alone.
    if (fs::file_size(sample) > 2000000) continue;
    const std::map<std::string, Bytes> before = Decoded(sample, scratch / ("before-" + sample.filename().string()));
    const std::map<std::string, Bytes> after = Decoded(tagged, scratch / ("after-" + sample.filename().string()));
    EXPECT_FALSE(before.empty());
    ASSERT_EQ(before.size(), after.size());
    for (const auto& [name, bytes] : before) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(after.count(name));
      EXPECT_TRUE(after.at(name) == bytes) << "the decoded picture differs";
    }
  }
}

TEST(FormatsCorpus, TiffAndDngKeepEveryByteAndGainTheGpsIfdAtTheEnd) {
  const fs::path dir = testing::FormatsCorpusDir();
  if (dir.empty()) GTEST_SKIP() << "corpus-formats not found beside the corpus";
  if (!testing::HaveExiftool()) GTEST_SKIP() << "exiftool is not on the PATH";
  testing::ScratchDir scratch;
  std::vector<fs::path> pairs;
  for (const char* name : {"DNG.dng", "ExifTool.tif", "GeoTiff.tif"}) {
    SCOPED_TRACE(name);
    const fs::path sample = dir / "exiftool" / name;
    const fs::path save = scratch / name;
    fs::create_directory(save);
    ASSERT_EQ(WriteGpsToPhoto(Request(sample, save)), WriteOutcome::kTagged);
    const Bytes before = testing::ReadFileBytes(sample);
    const Bytes after = testing::ReadFileBytes(save / name);
    ASSERT_GT(after.size(), before.size());
    // Only the header's IFD0 offset changes inside the old file: none had a GPS IFD to clear.
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 4, after.begin()));
    EXPECT_TRUE(std::equal(before.begin() + 8, before.end(), after.begin() + 8));
    pairs.push_back(sample);
    pairs.push_back(save / name);
  }
  const std::vector<testing::ExiftoolTags> tags = Exiftool(pairs);
  ASSERT_EQ(tags.size(), pairs.size());
  for (size_t i = 0; i < pairs.size(); i += 2) {
    SCOPED_TRACE(pairs[i].string());
    EXPECT_EQ(tags[i + 1].count("ExifTool:Warning"), tags[i].count("ExifTool:Warning"));
    ExpectGpsOfSampleFix(tags[i + 1]);
    ExpectSameTagsButGps(tags[i], tags[i + 1]);
  }
}

TEST(FormatsCorpus, BrokenHeifFilesAreRefusedNamingTheFileAndNothingIsWritten) {
  const fs::path dir = testing::FormatsCorpusDir();
  if (dir.empty()) GTEST_SKIP() << "corpus-formats not found beside the corpus";
  testing::ScratchDir scratch;
  for (const auto& entry : fs::directory_iterator(dir / "bad")) {
    SCOPED_TRACE(entry.path().string());
    for (const bool preview : {false, true}) {
      try {
        const PhotoWrite request = Request(entry.path(), scratch.path());
        preview ? PreviewGpsWrite(request) : WriteGpsToPhoto(request);
        ADD_FAILURE() << "written";
      } catch (const FormatError& error) {
        EXPECT_NE(std::string(error.what()).find(entry.path().string()), std::string::npos) << error.what();
      }
    }
    EXPECT_TRUE(fs::is_empty(scratch.path()));
  }
}

}  // namespace
}  // namespace viva
