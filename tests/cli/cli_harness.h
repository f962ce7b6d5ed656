// Running the real viva-cli executable in tests, and the files it works on: track logs written
// record by record and small photos.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace viva::testing {

// What one run of viva-cli gave.
struct CliResult {
  int status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
  // The -v lines: path -> {shooting time, outcome}.
  std::map<std::string, std::pair<std::string, std::string>> Lines() const;
};

// The environment of most tests: UTC, and a Japanese locale, so that the run's messages are the
// window's Japanese texts byte for byte.
inline const std::vector<std::string> kJapaneseUtc = {"TZ=UTC0", "LANG=ja_JP.UTF-8"};

// Runs viva-cli with the arguments (each quoted for the shell) in `folder`, with the environment
// variables given as "NAME=value" set for it; LC_ALL, LC_MESSAGES and LANG are unset unless given
// there (no locale: English messages). Standard error is kept apart from standard output.
CliResult RunCli(const std::vector<std::string>& arguments, const std::filesystem::path& folder,
                 const std::vector<std::string>& environment = kJapaneseUtc);

// The shell command that RunCli would run, for starting several at once.
std::string CliCommand(const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment = kJapaneseUtc);

// One point of a track log.
struct TrackRecord {
  uint32_t time;  // UTC seconds since 1970
  float latitude;
  float longitude;
  float altitude;
  float speed;
};

// Writes a TRL20 log: per record the time, latitude and longitude as little-endian 32-bit values,
// the altitude's three high-order bytes at 12 to 14, the speed at 15 to 18, a zero byte at 19.
void WriteTrl20(const std::filesystem::path& file, const std::vector<TrackRecord>& records);
// Writes a TRL16 log: like TRL20 without the speed; byte 15 is zero.
void WriteTrl16(const std::filesystem::path& file, const std::vector<TrackRecord>& records);

// UTC seconds of a date and time (no zone applied).
uint32_t UtcSeconds(int year, int month, int day, int hour, int minute, int second);

// A photo (Intel or Motorola order) whose IFD0 holds a GPS IFD with latitude, longitude and
// altitude and their references, and the speed and its reference: complete for a TRL20 track.
std::vector<uint8_t> PhotoWithCompleteGps(bool intel, const std::string& date_time_original);

// The value of one tag as exiftool prints it with -n (numbers unformatted), or "" when absent.
std::string ExiftoolValue(const std::filesystem::path& photo, const std::string& tag);

// Names of the entries of a folder, sorted.
std::vector<std::string> FolderEntries(const std::filesystem::path& folder);

// A relative path as viva-cli writes it on this system: "trip/a.jpg", on Windows "trip\\a.jpg".
inline std::string NativePath(std::string path) {
#ifdef _WIN32
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
#endif
  return path;
}

}  // namespace viva::testing
