// Every dated sample photo tagged into a save folder, and exiftool as the judge: the tags outside the
// GPS group, the camera makers' MakerNote tags included, read the same before and after (the
// thumbnail compared as bytes), exiftool warns of nothing new (minor warnings included), the GPS
// tags read back as written, and everything from the first start-of-scan marker to the end of the
// file is the photo's own.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "exif_read/shooting_time.h"
#include "exif_read/tiff_format.h"
#include "exif_read/tiff_input.h"
#include "exif_write/exif_rewrite.h"
#include "exif_write/gps_writer.h"
#include "exiftool_json.h"
#include "platform/errors.h"
#include "rewrite_fixtures.h"
#include "support/environment.h"

namespace viva {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

// Photos that must fail, by file name, with the reason. None does: the largest Exif segment among
// the sample photos (Samsung_Digimax_i50_MP3.jpg, 43388 bytes) leaves room for the GPS IFD; the
// byte-level tests show the limit. No dated photo is excluded; undated ones are never written by a
// run and only take part in the damage test below.
const std::map<std::string, std::string> kPhotosThatFail = {};

// Photos that the read-back check leaves untouched (kMakerDataWouldChange), by file name, with the
// reason. None: 30-type_error.jpg, whose Exif IFD pointer is typed ASCII (which exiftool does not
// follow), takes the form that keeps its structure as it stands, pointer and all, and reads as
// before.
const std::map<std::string, std::string> kPhotosLeftAlone = {};

// What exiftool reads differently in a few sample photos after the rewrite, with the reason, each
// checked against the photo's bytes. Every other tag of every dated sample photo must read the
// same, whether its MakerNote IFD was relocated or the block kept its place. `photo` is matched
// against the beginning of the file name, `what` against the beginning of a tag key or of a
// warning's text.
struct KnownMakerNoteChange {
  const char* photo;
  const char* what;
  const char* reason;
};

constexpr char kNikonPreviewPastItsBlock[] =
    "the Nikon MakerNote's PreviewIFD offset leads 9 bytes past the block's end, where the camera's "
    "own file holds UserComment text (exiftool: \"Bad PreviewIFD directory\"); the block keeps "
    "every byte and its place, and exiftool reads the rewrite's next value there as the IFD.";

const KnownMakerNoteChange kKnownMakerNoteChanges[] = {
    {"Nikon_COOLPIX_P1.jpg", "[minor] Invalid size (", kNikonPreviewPastItsBlock},
};

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The known change that covers a tag key or a warning of the photo, or nullptr.
const KnownMakerNoteChange* KnownChange(const fs::path& photo, const std::string& what) {
  for (const KnownMakerNoteChange& known : kKnownMakerNoteChanges) {
    if (StartsWith(photo.filename().string(), known.photo) && StartsWith(what, known.what)) return &known;
  }
  return nullptr;
}

// The position of the first start-of-scan marker, found by walking the JPEG segments from the SOI
// (a thumbnail inside the Exif segment has markers of its own). npos when there is none.
size_t StartOfScan(const Bytes& jpeg) {
  size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    if (jpeg[at + 1] == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (jpeg[at + 1] == 0xDA) return at;
    at += 2 + (jpeg[at + 2] << 8 | jpeg[at + 3]);
  }
  return std::string::npos;
}

// Tags whose values are positions in the file and move with the rewrite.
bool IsOffsetTag(const std::string& key) {
  for (const char* suffix : {":ThumbnailOffset", ":StripOffsets", ":PreviewImageStart", ":OtherImageStart",
                             ":JpgFromRawStart"}) {
    const std::string s = suffix;
    if (key.size() >= s.size() && key.compare(key.size() - s.size(), s.size(), s) == 0) return true;
  }
  return false;
}

// The tags that must read the same before and after.
testing::ExiftoolTags Kept(const testing::ExiftoolTags& tags) {
  testing::ExiftoolTags kept;
  for (const auto& [key, value] : tags) {
    if (StartsWith(key, "EXIF:GPS:") || StartsWith(key, "File:") ||
        StartsWith(key, "ExifTool:") || StartsWith(key, "Composite:") || key == "SourceFile" ||
        IsOffsetTag(key)) {
      continue;
    }
    kept.emplace(key, value);
  }
  return kept;
}

// The GPS tags that the rewrite does not write, which it keeps.
testing::ExiftoolTags OtherGpsTags(const testing::ExiftoolTags& tags) {
  static const std::set<std::string> kWritten = {
      "GPSVersionID", "GPSLatitudeRef", "GPSLatitude", "GPSLongitudeRef", "GPSLongitude",
      "GPSAltitudeRef", "GPSAltitude", "GPSTimeStamp", "GPSSpeedRef", "GPSSpeed", "GPSDateStamp"};
  testing::ExiftoolTags other;
  for (const auto& [key, value] : tags) {
    if (StartsWith(key, "EXIF:GPS:") && !kWritten.count(key.substr(9))) other.emplace(key, value);
  }
  return other;
}

std::string One(const testing::ExiftoolTags& tags, const std::string& key) {
  const auto found = tags.find(key);
  return found == tags.end() ? "(none)" : found->second;
}

double Number(const testing::ExiftoolTags& tags, const std::string& key) {
  try {
    return std::stod(One(tags, key));
  } catch (...) {
    return NAN;
  }
}

// Photos whose tags exiv2 reads differently after the rewrite, by file name, with the reason.
// None: the rows once excluded (GoPro, NikonD2Hs, Pentax, whose maker data exiv2 dropped when it
// stood in Motorola order inside a structure rebuilt in Intel order) keep their structure as it
// stands.
const std::map<std::string, std::string> kExiv2Differences = {};

bool HaveExiv2() {
#ifdef _WIN32
  return testing::RunCommand("exiv2 --version >NUL 2>&1") == 0;
#else
  return testing::RunCommand("exiv2 --version >/dev/null 2>&1") == 0;
#endif
}

// What exiv2 reads in a file (exiv2 -pa -u): "key type count" -> the values as it prints them.
// Offsets and pointers, which move with the rewrite, are left out by name, and so are the GPS
// tags, the MakerNote's raw bytes (whose inner offsets a relocation moves) and exiv2's own record
// of where and in which byte order it read the maker's data.
std::multimap<std::string, std::string> Exiv2Tags(const fs::path& file) {
  std::string out;
  testing::RunCommand("exiv2 -pa -u " + testing::ShellQuote(file) + " 2>/dev/null", &out);
  std::multimap<std::string, std::string> tags;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string key, type, count;
    if (!(fields >> key >> type >> count)) continue;
    std::string value;
    std::getline(fields, value);
    if (StartsWith(key, "Exif.GPSInfo.") || key == "Exif.Image.GPSTag" || key == "Exif.Photo.MakerNote" ||
        StartsWith(key, "Exif.MakerNote.")) {
      continue;
    }
    bool pointer = false;
    for (const char* part : {"Offset", "Pointer", "ExifTag", "InteroperabilityTag", "JPEGInterchangeFormat",
                             "PreviewImageStart", "SubIFDs", "PreviewIFD", "StripOffsets"}) {
      pointer = pointer || key.find(part) != std::string::npos;
    }
    tags.emplace(key + " " + type + " " + count, pointer ? "" : value);
  }
  return tags;
}

// The bytes of the photo's GPSLatitude and GPSLongitude values as they stand in its Exif segment,
// whose TIFF header lies at `ExifBase`: what an overwrite must leave nowhere in the file.
std::vector<Bytes> OldCoordinates(const Bytes& photo, int32_t ExifBase) {
  std::vector<Bytes> found;
  const TiffInput tiff(photo.data() + ExifBase, photo.size() - static_cast<size_t>(ExifBase),
                       photo[ExifBase] == 'I');
  uint32_t gps = 0;
  ForEachIfdEntry(tiff, tiff.ZeroFilled(4, 4), [&gps](const IfdEntry& entry, uint64_t) {
    if (entry.tag == kGpsIfdPointerTag) gps = entry.value_field;
    return gps == 0;
  });
  if (gps < 8) return found;
  ForEachIfdEntry(tiff, gps, [&](const IfdEntry& entry, uint64_t) {
    if ((entry.tag == 2 || entry.tag == 4) && entry.type == kTypeRational && entry.count == 3) {
      Bytes value(24);
      if (tiff.ReadAll(entry.value_field, value.data(), value.size()) &&
          std::any_of(value.begin(), value.end(), [](uint8_t b) { return b != 0; })) {
        found.push_back(value);
      }
    }
    return true;
  });
  return found;
}

class RewriteCorpusFolder : public ::testing::TestWithParam<const char*> {
 protected:
  std::vector<fs::path> Photos() const {
    return std::string(GetParam()) == "makers" ? testing::PhotosIn(testing::MakersCorpusDir())
                                               : testing::CorpusPhotos();
  }
};

TEST_P(RewriteCorpusFolder, ExiftoolReadsTheSameTagsAndTheWrittenGpsPosition) {
  VIVA_REQUIRE_CORPUS();
  if (!testing::HaveExiftool()) GTEST_SKIP() << "exiftool is not on the PATH";
  const std::vector<fs::path> photos = Photos();
  if (photos.empty()) GTEST_SKIP() << "no photos in the " << GetParam() << " folder";
  testing::ScratchDir scratch;

  struct Tagged {
    fs::path photo;
    fs::path output;
  };
  std::vector<Tagged> tagged;
  int index = 0;
  for (const fs::path& photo : photos) {
    SCOPED_TRACE(photo.string());
    ExifHeader header;
    double shooting_time = 0;
    try {
      shooting_time = ReadShootingTime(photo, header);
    } catch (const ConvertError&) {
      continue;  // a date that does not parse: the run never writes such a photo
    }
    if (shooting_time == 0) continue;

    const fs::path save_folder = scratch / std::to_string(++index);
    fs::create_directory(save_folder);
    PhotoWrite request = testing::RequestFor(header.ExifBase, 20, /*overwrite=*/true);
    request.photo = photo;
    request.SaveFolder = save_folder;
    request.messages = std::make_shared<std::vector<std::string>>();
    const Bytes before = testing::ReadFileBytes(photo);

    const auto failing = kPhotosThatFail.find(photo.filename().string());
    const bool left_alone = kPhotosLeftAlone.count(photo.filename().string()) > 0;
    try {
      const WriteOutcome outcome = WriteGpsToPhoto(request);
      EXPECT_EQ(failing, kPhotosThatFail.end()) << "expected to fail: " << failing->second;
      if (left_alone) {
        EXPECT_EQ(outcome, WriteOutcome::kMakerDataWouldChange);
        EXPECT_TRUE(fs::is_empty(save_folder));
        continue;
      }
      ASSERT_EQ(outcome, WriteOutcome::kTagged);
      EXPECT_EQ(*request.messages, std::vector<std::string>{}) << "every MakerNote IFD found fits its block";
      tagged.push_back({photo, save_folder / photo.filename()});
    } catch (const ExifTooLargeError& error) {
      EXPECT_NE(failing, kPhotosThatFail.end()) << "too large: " << error.what();
      EXPECT_EQ(error.what(), ExifTooLargeMessage(photo));
    } catch (const std::exception& error) {
      ADD_FAILURE() << "error: " << error.what();
    }
    EXPECT_EQ(testing::ReadFileBytes(photo), before) << "the photo itself is never written";
    // Only the result stays in the save folder, no temporary file.
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(save_folder)) ++files;
    EXPECT_LE(files, 1u);
  }
  ASSERT_FALSE(tagged.empty());

  std::string paths;
  for (const Tagged& t : tagged) paths += " " + testing::ShellQuote(t.photo) + " " + testing::ShellQuote(t.output);
  // The values as exiftool reads them when it ignores minor problems (some MakerNote blocks that it
  // finds suspicious are read only then); its warnings, minor ones included, from a second reading.
  std::string json;
  testing::RunCommand("exiftool -j -G0:1 -n -b -a -u -m -q -q" + paths, &json);
  const std::vector<testing::ExiftoolTags> files = testing::ExiftoolJsonReader(json).Files();
  ASSERT_EQ(files.size(), 2 * tagged.size());
  std::string warnings_json;
  testing::RunCommand("exiftool -j -G0:1 -n -b -a -u -q -q" + paths, &warnings_json);
  const std::vector<testing::ExiftoolTags> strict = testing::ExiftoolJsonReader(warnings_json).Files();
  ASSERT_EQ(strict.size(), 2 * tagged.size());
  std::set<const KnownMakerNoteChange*> used;
  // A MakerNote tag that reads differently for a known reason.
  auto known_change = [&used](const fs::path& photo, const std::string& key) {
    const KnownMakerNoteChange* known = KnownChange(photo, key);
    if (known) used.insert(known);
    return known != nullptr;
  };

  for (size_t i = 0; i < tagged.size(); ++i) {
    const Tagged& t = tagged[i];
    SCOPED_TRACE(t.photo.string());
    const testing::ExiftoolTags& before = files[2 * i];
    const testing::ExiftoolTags& after = files[2 * i + 1];
    ASSERT_EQ(One(before, "SourceFile"), t.photo.string());
    ASSERT_EQ(One(after, "SourceFile"), t.output.string());

    const testing::ExiftoolTags kept_before = Kept(before);
    const testing::ExiftoolTags kept_after = Kept(after);
    for (const auto& [key, value] : kept_before) {
      if (key == "MPF:MPImage1:MPImageLength") {
        // The first image's size grows or shrinks with the Exif segment.
        const int64_t growth = static_cast<int64_t>(fs::file_size(t.output)) -
                               static_cast<int64_t>(fs::file_size(t.photo));
        EXPECT_EQ(std::stoll(One(after, key)), std::stoll(value) + growth) << key;
        continue;
      }
      if (StartsWith(key, "MPF:MPImage") && key.size() > 14 &&
          key.compare(key.size() - 13, 13, ":MPImageStart") == 0 && value != "0") {
        // exiftool shows a position in the file: the stored offset plus the MPF header's place.
        // The other images lie behind the Exif segment, so each lands `growth` further.
        const int64_t growth = static_cast<int64_t>(fs::file_size(t.output)) -
                               static_cast<int64_t>(fs::file_size(t.photo));
        EXPECT_EQ(std::stoll(One(after, key)), std::stoll(value) + growth) << key;
        continue;
      }
      const auto range = kept_after.equal_range(key);
      std::multiset<std::string> values_after;
      for (auto it = range.first; it != range.second; ++it) values_after.insert(it->second);
      if (values_after.count(value) || known_change(t.photo, key)) continue;
      ADD_FAILURE() << key << " was " << value.substr(0, 200) << ", is "
                    << (values_after.empty() ? "gone" : values_after.begin()->substr(0, 200));
    }
    for (const auto& [key, value] : kept_after) {
      if (kept_before.count(key) || known_change(t.photo, key)) continue;
      ADD_FAILURE() << key << " is new: " << value.substr(0, 200);
    }
    EXPECT_EQ(OtherGpsTags(after), OtherGpsTags(before));

    EXPECT_EQ(One(after, "EXIF:GPS:GPSLatitudeRef"), "S");
    EXPECT_NEAR(Number(after, "EXIF:GPS:GPSLatitude"), 33 + 51 / 60.0 + 24.48 / 3600, 1e-9);
    EXPECT_EQ(One(after, "EXIF:GPS:GPSLongitudeRef"), "E");
    EXPECT_NEAR(Number(after, "EXIF:GPS:GPSLongitude"), 139 + 44 / 60.0 + 43.47 / 3600, 1e-9);
    EXPECT_EQ(One(after, "EXIF:GPS:GPSAltitudeRef"), "1");
    EXPECT_NEAR(Number(after, "EXIF:GPS:GPSAltitude"), 12.35, 1e-9);
    EXPECT_EQ(One(after, "EXIF:GPS:GPSTimeStamp"), "13:05:09");
    EXPECT_EQ(One(after, "EXIF:GPS:GPSDateStamp"), "2010:01:01");
    EXPECT_EQ(One(after, "EXIF:GPS:GPSSpeedRef"), "K");
    EXPECT_NEAR(Number(after, "EXIF:GPS:GPSSpeed"), 45.6, 1e-9);
    const bool had_gps_ifd = std::any_of(before.begin(), before.end(),
                                         [](const auto& tag) { return StartsWith(tag.first, "EXIF:GPS:"); });
    if (!had_gps_ifd) {
      EXPECT_EQ(One(after, "EXIF:GPS:GPSVersionID"), "2 2 0 0");
    }
    // exiftool finds nothing wrong with the output that it did not find with the photo.
    ASSERT_EQ(One(strict[2 * i], "SourceFile"), t.photo.string());
    ASSERT_EQ(One(strict[2 * i + 1], "SourceFile"), t.output.string());
    const auto warnings = strict[2 * i + 1].equal_range("ExifTool:Warning");
    for (auto warning = warnings.first; warning != warnings.second; ++warning) {
      const auto known = strict[2 * i].equal_range("ExifTool:Warning");
      if (std::any_of(known.first, known.second,
                      [&warning](const auto& tag) { return tag.second == warning->second; })) {
        continue;
      }
      if (const KnownMakerNoteChange* change = KnownChange(t.photo, warning->second)) {
        used.insert(change);
        continue;
      }
      ADD_FAILURE() << "a new warning: " << warning->second;
    }

    const Bytes photo = testing::ReadFileBytes(t.photo);
    const Bytes output = testing::ReadFileBytes(t.output);
    // The photo's own coordinates, overwritten, are found nowhere in the file.
    ExifHeader header;
    ReadShootingTime(t.photo, header);
    for (const Bytes& old : OldCoordinates(photo, header.ExifBase)) {
      EXPECT_EQ(std::search(output.begin(), output.end(), old.begin(), old.end()), output.end())
          << "an old coordinate survives the overwrite";
    }
    const size_t photo_scan = StartOfScan(photo);
    const size_t output_scan = StartOfScan(output);
    ASSERT_NE(photo_scan, std::string::npos);
    ASSERT_NE(output_scan, std::string::npos);
    EXPECT_TRUE(photo.size() - photo_scan == output.size() - output_scan &&
                std::equal(photo.begin() + static_cast<std::ptrdiff_t>(photo_scan), photo.end(),
                           output.begin() + static_cast<std::ptrdiff_t>(output_scan)))
        << "the image data differs";
  }
  // exiv2 reads every tag it read before, the makers' included, with the same values (offsets
  // and pointers aside).
  if (HaveExiv2()) {
    for (const Tagged& t : tagged) {
      SCOPED_TRACE(t.photo.string());
      if (kExiv2Differences.count(t.photo.filename().string())) continue;
      const std::multimap<std::string, std::string> before = Exiv2Tags(t.photo);
      const std::multimap<std::string, std::string> after = Exiv2Tags(t.output);
      for (const auto& [key, value] : before) {
        const auto range = after.equal_range(key);
        const bool kept = std::any_of(range.first, range.second, [&value](const auto& tag) { return tag.second == value; });
        EXPECT_TRUE(kept) << key << " was " << value.substr(0, 200)
                          << (range.first == range.second ? ", is gone" : ", is " + range.first->second.substr(0, 200));
      }
    }
  }
  // Every known change is still needed: none hides a change it does not describe.
  for (const KnownMakerNoteChange& known : kKnownMakerNoteChanges) {
    const bool in_folder = std::any_of(tagged.begin(), tagged.end(), [&known](const Tagged& t) {
      return StartsWith(t.photo.filename().string(), known.photo);
    });
    if (!in_folder) continue;
    EXPECT_TRUE(used.count(&known)) << known.photo << ": " << known.what << " reads as before";
  }
}

INSTANTIATE_TEST_SUITE_P(Folders, RewriteCorpusFolder, ::testing::Values("cameras", "makers"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// Every sample photo with an Exif segment, dated or not (the damaged ones included), cut short at
// points across its Exif segment and with bytes of its TIFF structure overwritten: the rewrite
// ends in an orderly way every time (run under the sanitizers to see that nothing is read or written
// outside its buffers).
TEST(RewriteCorpus, DamagedSamplePhotosEndInAnOrderlyWay) {
  VIVA_REQUIRE_CORPUS();
  int photos = 0;
  for (const fs::path& path : testing::CorpusPhotos()) {
    SCOPED_TRACE(path.string());
    ExifHeader header;
    header.ExifBase = -1;
    try {
      ReadShootingTime(path, header);
    } catch (const ConvertError&) {
    }
    if (header.ExifBase < 0) continue;  // no Exif segment
    ++photos;
    // The photo up to a little beyond its Exif segment is all that the rewrite looks at.
    Bytes photo = testing::ReadFileBytes(path);
    const size_t exif_end = static_cast<size_t>(header.ExifBase) - 8 +
                            (photo[header.ExifBase - 8] << 8 | photo[header.ExifBase - 7]);
    photo.resize(std::min(photo.size(), exif_end + 64));

    auto run = [&header](const Bytes& damaged) {
      MemoryStream source(damaged);
      MemoryStream target;
      try {
        RewritePhotoExif(source, target, testing::RequestFor(header.ExifBase, 20));
      } catch (const StreamError&) {
      } catch (const RangeError&) {
      }
      EXPECT_LE(target.Size(), damaged.size() + 65536);
    };
    run(photo);
    const size_t step = std::max<size_t>(1, photo.size() / 150);
    for (size_t cut = header.ExifBase; cut < photo.size(); cut += step) run(testing::Slice(photo, 0, cut));
    for (size_t at = header.ExifBase; at < exif_end && at < photo.size(); at += step) {
      for (uint8_t value : {0x00, 0xFF}) {
        Bytes damaged = photo;
        damaged[at] = value;
        run(damaged);
      }
    }
  }
  EXPECT_GT(photos, 50);
}

}  // namespace
}  // namespace viva
