#include "cli/cli_harness.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "support/builders.h"
#include "support/environment.h"

namespace viva::testing {

namespace fs = std::filesystem;

namespace {

std::string Quote(const std::string& text) { return ShellQuote(fs::path(text)); }

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void AppendLittleEndian(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint32_t Bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}

void WriteTrack(const fs::path& file, const std::vector<TrackRecord>& records, bool speed) {
  std::vector<uint8_t> bytes;
  for (const TrackRecord& r : records) {
    AppendLittleEndian(bytes, r.time);
    AppendLittleEndian(bytes, Bits(r.latitude));
    AppendLittleEndian(bytes, Bits(r.longitude));
    const uint32_t altitude = Bits(r.altitude);
    for (int i = 1; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(altitude >> (8 * i)));
    if (speed) AppendLittleEndian(bytes, Bits(r.speed));
    bytes.push_back(0);
  }
  WriteFileBytes(file, bytes);
}

}  // namespace

std::map<std::string, std::pair<std::string, std::string>> CliResult::Lines() const {
  std::map<std::string, std::pair<std::string, std::string>> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    const size_t first = line.find('\t');
    const size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
    if (second == std::string::npos) {
      lines["(malformed line) " + line] = {"", ""};
      continue;
    }
    lines[line.substr(0, first)] = {line.substr(first + 1, second - first - 1),
                                    line.substr(second + 1)};
  }
  return lines;
}

std::string CliCommand(const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment) {
  std::string command = "env -u LC_ALL -u LC_MESSAGES -u LANG";
  for (const std::string& variable : environment) command += " " + Quote(variable);
  command += " " + Quote(VIVA_BINARY_DIR "/src/cli/viva-cli");
  for (const std::string& argument : arguments) command += " " + Quote(argument);
  return command;
}

CliResult RunCli(const std::vector<std::string>& arguments, const fs::path& folder,
                 const std::vector<std::string>& environment) {
  // Standard error goes to a file outside the folder, which the test may list.
  static std::mt19937 random{std::random_device{}()};
  const fs::path err_file =
      fs::temp_directory_path() / ("viva-cli-err-" + std::to_string(random()));
  const std::string command = "cd " + ShellQuote(folder) + " && " +
                              CliCommand(arguments, environment) + " 2>" + ShellQuote(err_file) +
                              " </dev/null";
  CliResult result;
  result.status = RunCommand(command, &result.out);
  result.err = ReadText(err_file);
  std::error_code ec;
  fs::remove(err_file, ec);
  return result;
}

void WriteTrl20(const fs::path& file, const std::vector<TrackRecord>& records) {
  WriteTrack(file, records, true);
}

void WriteTrl16(const fs::path& file, const std::vector<TrackRecord>& records) {
  WriteTrack(file, records, false);
}

uint32_t UtcSeconds(int year, int month, int day, int hour, int minute, int second) {
  std::tm t = CalendarTime(year, month, day, hour, minute, second);
  return static_cast<uint32_t>(timegm(&t));
}

std::vector<uint8_t> PhotoWithCompleteGps(bool intel, const std::string& date_time_original) {
  TiffBuilder tiff(intel);
  const int ifd0 = tiff.AddIfd();
  const int exif = tiff.AddIfd();
  const int gps = tiff.AddIfd();
  tiff.AddAscii(ifd0, 271, "Maker");
  tiff.AddPointer(ifd0, 34665, exif);
  tiff.AddPointer(ifd0, 34853, gps);
  tiff.AddAscii(exif, 36867, date_time_original);
  tiff.AddAscii(gps, 1, "N");
  tiff.Add(gps, 2, kRational, 3, Rationals(intel, {{10, 1}, {20, 1}, {30, 1}}));
  tiff.AddAscii(gps, 3, "E");
  tiff.Add(gps, 4, kRational, 3, Rationals(intel, {{100, 1}, {0, 1}, {0, 1}}));
  tiff.Add(gps, 5, kByte, 1, {0});
  tiff.Add(gps, 6, kRational, 1, Rationals(intel, {{50, 1}}));
  tiff.AddAscii(gps, 12, "K");
  tiff.Add(gps, 13, kRational, 1, Rationals(intel, {{5, 1}}));
  return JpegBuilder().Soi().ExifApp1(tiff.Build()).ImageAndEoi().Build();
}

std::string ExiftoolValue(const fs::path& photo, const std::string& tag) {
  std::string out;
  RunCommand("exiftool -n -s3 -" + tag + " " + ShellQuote(photo) + " 2>/dev/null", &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::vector<std::string> FolderEntries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace viva::testing
