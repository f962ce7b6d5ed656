// The photo's offset and XMP time on every sample camera photo, judged by exiftool.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exif_read/date_value.h"
#include "exif_read/photo_time.h"
#include "support/environment.h"

namespace viva {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream cells(line);
  std::string cell;
  while (std::getline(cells, cell, '\t')) fields.push_back(cell);
  return fields;
}

TEST(PhotoTimeCorpus, OffsetsAndXmpTimesAsExiftoolReadsThem) {
  const fs::path corpus = testing::CorpusDir();
  if (corpus.empty() || !fs::is_directory(corpus)) GTEST_SKIP() << "no sample photos beside the tree";
  if (!testing::HaveExiftool()) GTEST_SKIP() << "exiftool is not installed";
  std::string out;
  testing::RunCommand("exiftool -q -r -T -ext jpg -filepath -OffsetTimeOriginal -OffsetTime "
                      "-XMP-exif:DateTimeOriginal " +
                          testing::ShellQuote(corpus) + " 2>/dev/null",
                      &out);
  std::istringstream lines(out);
  std::string line;
  int photos = 0, with_xmp_time = 0;
  while (std::getline(lines, line)) {
    const std::vector<std::string> fields = Fields(line);
    ASSERT_EQ(fields.size(), 4u) << line;
    SCOPED_TRACE(fields[0]);
    ++photos;
    const std::unique_ptr<Stream> stream = OpenForRead(fs::path(fields[0]));
    const PhotoTimeDetails details = ReadPhotoTimeDetails(*stream, true);

    std::optional<int32_t> expected_offset = ParseOffsetText(fields[1]);
    if (!expected_offset) expected_offset = ParseOffsetText(fields[2]);
    EXPECT_EQ(details.exif_offset, expected_offset);

    if (fields[3] != "-") {
      ++with_xmp_time;
      // exiftool shows "yyyy:mm:dd hh:nn:ss" and the offset, if any, right after.
      ASSERT_TRUE(details.fallback.has_value());
      EXPECT_EQ(details.fallback->source, "XMP exif:DateTimeOriginal");
      EXPECT_EQ(FormatExifDateTime(details.fallback->local_seconds), fields[3].substr(0, 19));
      // After the seconds: a fraction, then "Z", "+h:mm" or "+hh:mm", or nothing.
      const std::string rest = fields[3].size() > 19 ? fields[3].substr(19) : "";
      const size_t sign = rest.find_first_of("+-");
      std::optional<int32_t> offset;
      if (rest.find('Z') != std::string::npos) offset = 0;
      if (sign != std::string::npos) {
        const size_t colon = rest.find(':', sign);
        ASSERT_NE(colon, std::string::npos) << rest;
        const int32_t seconds = std::stoi(rest.substr(sign + 1, colon - sign - 1)) * 3600 +
                                std::stoi(rest.substr(colon + 1, 2)) * 60;
        offset = rest[sign] == '-' ? -seconds : seconds;
      }
      EXPECT_EQ(details.fallback->offset, offset);
    }
  }
  EXPECT_GT(photos, 0);
  std::printf("%d photos, %d with an XMP shooting time\n", photos, with_xmp_time);
}

}  // namespace
}  // namespace viva
