// viva-cli on a folder that mixes the formats a shooter brings home: each photo is read and written
// by its format, and the outcomes, the records and the map report are those of JPEG photos.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "cli/cli_harness.h"
#include "support/builders.h"
#include "support/environment.h"
#include "support/heif_builder.h"

namespace viva::testing {
namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A TIFF structure of a camera file: IFD0 with `ifd0_tag` (a SHORT), the Exif IFD's date.
Bytes CameraTiff(uint16_t ifd0_tag, uint16_t value, const std::string& date) {
  TiffBuilder tiff(true);
  const int ifd0 = tiff.AddIfd();
  const int exif = tiff.AddIfd();
  tiff.AddShort(ifd0, 256, 8);
  tiff.AddShort(ifd0, ifd0_tag, value);
  tiff.AddPointer(ifd0, 34665, exif);
  tiff.AddAscii(exif, 36867, date);
  return tiff.Build();
}

TEST(CliFormats, AMixedFolderIsTaggedFormatByFormatWithTheSameRecords) {
  ScratchDir dir;
  fs::create_directory(dir / "trip");
  const uint32_t base = UtcSeconds(2024, 5, 17, 10, 0, 0);
  WriteTrl20(dir / "track.trl", {{base - 60, 35.0f, 139.0f, 10.0f, 5.0f}, {base + 600, 35.1f, 139.1f, 20.0f, 5.0f}});
  WriteFile(dir / "trip" / "a.jpg", PhotoWithDate(true, "2024:05:17 10:00:00"));
  HeifBuilder heif;
  heif.Item({1, "hvc1", "", Bytes(64, 0x42)})
      .Item({2, "Exif", "", ExifItemData(TiffWithDate(false, "2024:05:17 10:01:00")), 0, 1, true})
      .Reference("cdsc", 2, {1});
  WriteFile(dir / "trip" / "b.HEIC", heif.Build());
  WriteFile(dir / "trip" / "c.dng", CameraTiff(50706, 1, "2024:05:17 10:02:00"));   // DNGVersion
  const Bytes raw = CameraTiff(259, 34713, "2024:05:17 10:03:00");                    // a raw coding
  WriteFile(dir / "trip" / "d.nef", raw);
  WriteFile(dir / "trip" / "e.heic", Bytes{0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c', 0, 0, 0, 0,
                                           'm', 'i', 'f', '1', 'h', 'e', 'i', 'c', 0, 0, 0x10, 0, 'm', 'e', 't', 'a'});
  WriteFile(dir / "f.crw", Bytes{'I', 'I', 0x1A, 0, 0, 0, 'H', 'E', 'A', 'P', 'C', 'C', 'D', 'R', 2, 0});

  const CliResult result = RunCli({"--track", "track.trl", "--zone", "0", "-v", "--csv", "out.csv", "--json",
                                   "out.json", "--report", "map.html", "trip", "f.crw"},
                                  dir.path(), {"TZ=UTC0"});
  const auto lines = result.Lines();
  const auto outcome = [&lines](const std::string& photo) {
    const auto found = lines.find(NativePath(photo));
    return found == lines.end() ? std::string("(none)") : found->second.second;
  };
  EXPECT_EQ(outcome("trip/a.jpg"), "tagged") << result.out << result.err;
  EXPECT_EQ(outcome("trip/b.HEIC"), "tagged");
  EXPECT_EQ(outcome("trip/c.dng"), "tagged");
  EXPECT_EQ(outcome("trip/d.nef"), "tagged");
  EXPECT_NE(outcome("trip/e.heic").find("e.heic: box 'meta'"), std::string::npos) << outcome("trip/e.heic");
  EXPECT_NE(outcome("f.crw").find("f.crw: Canon CRW is a format that viva does not read"), std::string::npos)
      << outcome("f.crw");
  EXPECT_EQ(lines.at(NativePath("trip/d.nef")).first, "2024:05:17 10:03:00");
  EXPECT_EQ(result.status, 1);  // photos that could not be used

  // The RAW file is never written; the tagged files land in the save folder, the RAW file's copy
  // with its new sidecar beside it.
  EXPECT_EQ(ReadFileBytes(dir / "trip" / "d.nef"), raw);
  EXPECT_EQ(ReadFileBytes(dir / "trip" / "VAZIder" / "d.nef"), raw);
  EXPECT_EQ(FolderEntries(dir / "trip" / "VAZIder"),
            (std::vector<std::string>{"a.jpg", "b.HEIC", "c.dng", "d.nef", "d.xmp"}));
  if (HaveExiftool()) {
    for (const char* tagged : {"a.jpg", "b.HEIC", "c.dng", "d.xmp"}) {
      SCOPED_TRACE(tagged);
      EXPECT_NEAR(std::stod(ExiftoolValue(dir / "trip" / "VAZIder" / tagged, "GPSLatitude")), 35.0, 0.1);
    }
  }

  // One record per photo, the formats' among them, with the outcome and the position written.
  const std::string csv = ReadText(dir / "out.csv");
  for (const char* photo : {"a.jpg", "b.HEIC", "c.dng", "d.nef", "e.heic", "f.crw"}) {
    SCOPED_TRACE(photo);
    EXPECT_NE(csv.find(photo), std::string::npos);
    EXPECT_NE(ReadText(dir / "out.json").find(photo), std::string::npos);
    EXPECT_NE(ReadText(dir / "map.html").find(photo), std::string::npos);
  }
  std::istringstream rows(csv);
  std::string row;
  int tagged_rows = 0, error_rows = 0;
  while (std::getline(rows, row)) {
    if (row.find(",tagged,") != std::string::npos && row.find(",35.0") != std::string::npos) ++tagged_rows;
    if (row.find(",error,") != std::string::npos) ++error_rows;
  }
  EXPECT_EQ(tagged_rows, 4) << csv;
  EXPECT_EQ(error_rows, 2) << csv;
}

// HEIC and DNG replaced in their own folder keep their way back, as JPEGs do: --undo puts back
// every byte.
TEST(CliFormats, HeicAndDngReplacedInPlaceAreUndoneByteForByte) {
  ScratchDir dir;
  fs::create_directory(dir / "trip");
  const uint32_t base = UtcSeconds(2024, 5, 17, 10, 0, 0);
  WriteTrl20(dir / "track.trl", {{base - 60, 35.0f, 139.0f, 10.0f, 5.0f}, {base + 600, 35.1f, 139.1f, 20.0f, 5.0f}});
  HeifBuilder heif;
  heif.Item({1, "hvc1", "", Bytes(64, 0x42)})
      .Item({2, "Exif", "", ExifItemData(TiffWithDate(true, "2024:05:17 10:01:00")), 0, 1, true})
      .Reference("cdsc", 2, {1});
  const Bytes heic = heif.Build();
  const Bytes dng = CameraTiff(50706, 1, "2024:05:17 10:02:00");
  WriteFile(dir / "trip" / "b.heic", heic);
  WriteFile(dir / "trip" / "c.dng", dng);
  const CliResult tagged = RunCli({"--track", "track.trl", "--zone", "0", "-v", "--save", "trip", "trip"}, dir.path(),
                                  {"TZ=UTC0"});
  ASSERT_EQ(tagged.status, 0) << tagged.out << tagged.err;
  EXPECT_NE(ReadFileBytes(dir / "trip" / "b.heic"), heic);
  EXPECT_NE(ReadFileBytes(dir / "trip" / "c.dng"), dng);
  const CliResult undone = RunCli({"--undo", "trip"}, dir.path(), {"TZ=UTC0"});
  EXPECT_EQ(undone.status, 0) << undone.out << undone.err;
  EXPECT_EQ(ReadFileBytes(dir / "trip" / "b.heic"), heic);
  EXPECT_EQ(ReadFileBytes(dir / "trip" / "c.dng"), dng);
}

}  // namespace
}  // namespace viva::testing
