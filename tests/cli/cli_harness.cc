/*
 * Runs viva-cli as a child process for the tests and builds the input they feed it. RunCli starts
 * the built program in a given folder, with the caller's language variables removed, and returns
 * its status, output and errors. CliResult::Lines then turns that output into a map by photo. On
 * POSIX the run goes through a shell command from CliCommand, on Windows through CreateProcessW,
 * and both give the same kind of result. The remaining helpers write binary tracks, compute UTC
 * times, build a photo with full GPS data, and read results back through exiftool or a folder
 * listing.
 */
#include "cli/cli_harness.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/file_system.h"
#include "platform/process.h"
#include "support/builders.h"
#include "support/environment.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace viva::testing {

namespace fs = std::filesystem;

namespace {

#ifndef _WIN32
std::string Quote(const std::string& text) { return ShellQuote(fs::path(text)); }
#endif

// Reads in binary, so line ends arrive as the program wrote them. A file that cannot be opened
// gives an empty string, not an error.
std::string ReadText(const fs::path& file) {
  std::ifstream in(SystemPath(file), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Shifting instead of copying memory gives the same file on every host: 0x01020304 becomes 04 03
// 02 01.
void AppendLittleEndian(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint32_t Bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}

// Records follow each other with no header. Each takes 4 bytes for time, 4 for latitude, 4 for
// longitude, 3 for altitude, 4 for speed if wanted, and a closing zero: 20 bytes with speed, 16
// without.
void WriteTrack(const fs::path& file, const std::vector<TrackRecord>& records, bool speed) {
  std::vector<uint8_t> bytes;
  for (const TrackRecord& r : records) {
    AppendLittleEndian(bytes, r.time);
    AppendLittleEndian(bytes, Bits(r.latitude));
    AppendLittleEndian(bytes, Bits(r.longitude));
    const uint32_t altitude = Bits(r.altitude);
    // Starts at byte 1, so the lowest 8 bits of the float's mantissa are dropped. 10.0f is
    // 0x41200000 and is written as 00 20 41, with nothing lost; an altitude that uses those low
    // bits is cut short.
    for (int i = 1; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(altitude >> (8 * i)));
    if (speed) AppendLittleEndian(bytes, Bits(r.speed));
    bytes.push_back(0);
  }
  WriteFileBytes(file, bytes);
}

}  // namespace

// Splits each line at its first two tabs into photo, shooting time and outcome; a further tab
// stays in the outcome. A photo reported twice keeps only its last line, so the size of the map
// counts distinct photos. A line with fewer than two tabs is kept under a marked key, which makes
// comparisons fail visibly.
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

#ifdef _WIN32

std::string CliCommand(const std::vector<std::string>&, const std::vector<std::string>&) {
  ADD_FAILURE() << "CliCommand needs a POSIX shell; tests that use it skip on Windows";
  return "";
}

namespace {

std::wstring Wide(const std::string& utf8) { return PathFromUtf8(utf8).wstring(); }

// An inheritable handle of a new file, for the child's standard output or error.
HANDLE CreateOutputFile(const fs::path& file) {
  // The child can use the handle only if it is marked inheritable here and CreateProcessW is told
  // to pass handles on.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

// Windows has no shell to lean on: viva-cli is started with CreateProcessW, its arguments quoted as
// its runtime parses them, its environment this process's without its language and with the given
// variables set, and its standard output and error caught in files.
CliResult RunCli(const std::vector<std::string>& arguments, const fs::path& folder,
                 const std::vector<std::string>& environment) {
  static std::mt19937 random{std::random_device{}()};
  const std::string tag = std::to_string(random());
  const fs::path out_file = fs::temp_directory_path() / ("viva-cli-out-" + tag);
  const fs::path err_file = fs::temp_directory_path() / ("viva-cli-err-" + tag);
  const fs::path program = BinaryDir() / "src" / "cli" / "viva-cli.exe";

  std::wstring command_line = QuoteCommandLineArgument(program.wstring());
  for (const std::string& argument : arguments) command_line += L" " + QuoteCommandLineArgument(Wide(argument));

  // The environment block: sorted NAME=value strings, each ended by a zero, the block by another.
  std::map<std::wstring, std::wstring> variables;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
      const std::wstring text = entry;
      // Searching from index 1 skips a leading equals sign: Windows keeps entries such as
      // "=C:=C:\dir", whose name is "=C:".
      const size_t equals = text.find(L'=', 1);
      if (equals != std::wstring::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    ::FreeEnvironmentStringsW(block);
  }
  // Without the caller's language, as on POSIX: viva-cli speaks English unless a test names one.
  for (const wchar_t* name : {L"LC_ALL", L"LC_MESSAGES", L"LANG"}) variables.erase(name);
  // Applied after the erase above, so a language that a test names survives. A variable without an
  // equals sign is set to an empty value.
  for (const std::string& variable : environment) {
    const std::wstring text = Wide(variable);
    const size_t equals = text.find(L'=');
    variables[text.substr(0, equals)] = equals == std::wstring::npos ? L"" : text.substr(equals + 1);
  }
  std::wstring block;
  for (const auto& [name, value] : variables) block += name + L"=" + value + L'\0';
  block += L'\0';

  CliResult result;
  HANDLE out = CreateOutputFile(out_file);
  HANDLE err = CreateOutputFile(err_file);
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE in = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  // CreateProcessW wants a full path for the working folder.
  const fs::path working = fs::absolute(folder);
  // Under wine on a loaded machine a start now and then fails inside the emulator's own loader
  // (ERROR_INTERNAL_ERROR) before the program runs a line: such a start is tried again. Any other
  // failure, or the same one three times, fails the test.
  const auto start = [&] {
    // Attempts 0, 1 and 2 make three starts at most, with a 200 ms pause after each of the first
    // two.
    for (int attempt = 0;; ++attempt) {
      // The command line is passed as a writable buffer because CreateProcessW may change it. The
      // Unicode flag must go with a block of wide characters.
      if (::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                           CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, block.data(),
                           working.c_str(), &startup, &process)) {
        return true;
      }
      if (::GetLastError() != ERROR_INTERNAL_ERROR || attempt == 2) return false;
      ::Sleep(200);
    }
  };
  if (out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE && start()) {
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    if (::GetExitCodeProcess(process.hProcess, &code)) result.status = static_cast<int>(code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  } else {
    ADD_FAILURE() << "cannot start " << PathToUtf8(program) << " (error " << ::GetLastError() << ")";
  }
  // Closed before the files are removed: they were opened without delete sharing, so an open
  // handle would block the removal.
  for (HANDLE handle : {in, out, err}) {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
  // The runtime writes "\r\n" for each line in text mode; the tests read lines.
  auto text_of = [](const fs::path& file) {
    std::string text = ReadText(file);
    std::string lines;
    for (size_t i = 0; i < text.size(); ++i) {
      // Drops a carriage return only before a newline; a lone one stays.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      lines += text[i];
    }
    return lines;
  };
  result.out = text_of(out_file);
  result.err = text_of(err_file);
  std::error_code ec;
  fs::remove(out_file, ec);
  fs::remove(err_file, ec);
  return result;
}

#else

// The result holds no folder change or redirection, so callers can add their own. env drops the
// language variables first and then applies the given ones, so a test can still set LANG.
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
  // If the folder cannot be entered, the program does not run. Empty input keeps it from waiting
  // on the terminal.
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

#endif

void WriteTrl20(const fs::path& file, const std::vector<TrackRecord>& records) {
  WriteTrack(file, records, true);
}

// Uses the 16-byte form; the speed in each record is ignored.
void WriteTrl16(const fs::path& file, const std::vector<TrackRecord>& records) {
  WriteTrack(file, records, false);
}

// Counts years from March, so that a leap day comes last. For 2009-05-01 12:00:00, era is 5,
// year_of_era 9, day_of_year 61 and day_of_era 3348, giving 14365 days and 1241179200 seconds.
// Fields are not range-checked, and the result fits 32 bits only from 1970 into 2106.
uint32_t UtcSeconds(int year, int month, int day, int hour, int minute, int second) {
  // Days since 1970-01-01 of the proleptic Gregorian calendar (timegm is not on every platform).
  const int y = month <= 2 ? year - 1 : year;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int year_of_era = y - era * 400;
  const int day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  const long long days = static_cast<long long>(era) * 146097 + day_of_era - 719468;
  return static_cast<uint32_t>(days * 86400 + hour * 3600 + minute * 60 + second);
}

// Holds 10°20'30" N, 100° E, 50 m above sea level and 5 km/h, each with its reference, so no
// position value is left to fill in. The same byte order must go to the builder and to each
// Rationals call.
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

// Gives the bare numeric value, or an empty string when exiftool prints none. Pass the tag without
// its leading dash.
std::string ExiftoolValue(const fs::path& photo, const std::string& tag) {
  std::string out;
  RunCommand("exiftool -n -s3 -" + tag + " " + ShellQuote(photo) + " 2>/dev/null", &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Sorted bytewise, capitals before small letters, so expected lists must be in that order.
std::vector<std::string> FolderEntries(const fs::path& folder) {
  std::vector<std::string> names;
  std::string why;
  const auto add = [&names](const FolderEntry& entry) { names.push_back(PathToUtf8(entry.name)); };
  if (!ListFolder(folder, add, why)) {
    ADD_FAILURE() << PathToUtf8(folder) << " cannot be listed: " << why;
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace viva::testing
