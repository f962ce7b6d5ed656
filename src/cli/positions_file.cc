/*
 * Turns a CSV of photos and hand-given positions into PositionLine records, in file order. Chunks
 * of the stream go through LineReader to SplitCsv, and the fields are trimmed before use. The
 * first line that is not blank settles the separator for the whole file. The first bad line
 * throws, so a caller gets the full list or none of it.
 */
#include "cli/positions_file.h"

#include <cmath>
#include <map>
#include <memory>
#include <string>

#include "platform/errors.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/stream.h"
#include "track/track_text.h"

namespace viva {

namespace {

// The longest line read; a longer one is refused, never read into memory whole.
constexpr size_t kMostLine = 1 << 16;

}  // namespace

std::vector<PositionLine> ReadPositionsFile(const std::filesystem::path& file) {
  const std::unique_ptr<Stream> stream = OpenForRead(file);
  const ChunkSource source = [&stream](char* dst, size_t n) { return stream->Read(dst, n); };
  LineReader lines(source, kMostLine);
  const std::string name = PathText(file);
  std::vector<PositionLine> positions;
  std::map<std::filesystem::path, uint64_t> seen;  // photo -> its line
  std::optional<char> separator;
  std::string line;
  bool cut = false;
  while (lines.Next(line, cut)) {
    const auto fail = [&](const std::string& what) {
      throw ConvertError(name + ": line " + std::to_string(lines.number()) + ": " + what);
    };
    if (cut) fail("the line is longer than 64 KiB");
    // The UTF-8 byte order mark would otherwise become part of the first field.
    if (lines.number() == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    if (TrimBlanks(line).empty()) continue;
    const bool first = !separator;
    if (first) separator = CsvSeparatorOf(line);
    const std::vector<std::string> fields = SplitCsv(line, *separator);
    // Reads fields[index] unchecked: callers compare fields.size() first.
    const auto number = [&](size_t index) {
      return ParseDecimal(DecimalPoint(TrimBlanks(fields[index]), *separator));
    };
    if (first && fields.size() >= 2 && !number(1)) continue;  // a header
    if (fields.size() < 3 || fields.size() > 4)
      fail("a line gives photo, latitude, longitude and an altitude if any; this one has " +
           std::to_string(fields.size()) + (fields.size() == 1 ? " field" : " fields"));
    PositionLine position;
    position.line = lines.number();
    const std::string_view photo = TrimBlanks(fields[0]);
    if (photo.empty()) fail("no photo");
    position.photo = PathFromText(std::string(photo));
    // A file named without a folder leaves the photo's path relative as it is.
    if (position.photo.is_relative() && !file.parent_path().empty())
      position.photo = file.parent_path() / position.photo;
    const std::optional<double> latitude = number(1);
    const std::optional<double> longitude = number(2);
    if (!latitude || !longitude) fail("the latitude and longitude are no numbers");
    if (!ValidPosition(*latitude, *longitude))
      fail("latitude " + std::string(TrimBlanks(fields[1])) + ", longitude " +
           std::string(TrimBlanks(fields[2])) + " is no place on the earth");
    position.latitude = *latitude;
    position.longitude = *longitude;
    // An empty fourth field, as a trailing separator leaves, means no altitude.
    if (fields.size() == 4 && !TrimBlanks(fields[3]).empty()) {
      position.altitude = number(3);
      if (!position.altitude) fail("the altitude is no number");
    }
    // Compared by spelling, without looking at the disk: "a/../b.jpg" and "b.jpg" are the same
    // photo. The map keeps the earlier line's number for the message.
    const auto [where, added] = seen.emplace(position.photo.lexically_normal(), position.line);
    if (!added)
      fail(PathText(position.photo) + " is given on line " + std::to_string(where->second) + " too");
    positions.push_back(std::move(position));
  }
  return positions;
}

}  // namespace viva
