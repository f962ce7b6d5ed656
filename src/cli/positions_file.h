// viva-cli --positions FILE: photos and the positions given for them by hand, one a line, as CSV:
// photo path, latitude, longitude and, optionally, altitude in metres (comma, semicolon or tab
// between them, told from the first line as the track files' CSV is; a decimal comma where the
// fields are not separated by commas; fields may be quoted). A first line whose latitude is no
// number is a header and is skipped; blank lines are skipped. A relative photo path is taken from
// the file's own folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace viva {

struct PositionLine {
  std::filesystem::path photo;
  double latitude = 0;   // degrees, -90 to 90
  double longitude = 0;  // degrees, -180 to 180
  std::optional<double> altitude;
  uint64_t line = 0;     // its line in the file, from 1
};

// The file's lines. Throws ConvertError "FILE: line N: ..." for a line with too few or too many
// fields, no photo, a number that is none or a position off the earth, or a photo given on an
// earlier line too; OpenError or ReadError when the file cannot be read.
std::vector<PositionLine> ReadPositionsFile(const std::filesystem::path& file);

}  // namespace viva
