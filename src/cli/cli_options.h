// The command line of viva-cli:
//
//   viva-cli --track FILE [--layout 16|20] [--zone ZONE] [--clock ±H:MM:SS]
//            [--save DIR] [--keep-time] [--overwrite] [--dry-run] [-v] PHOTO...
//
// Parsing only checks the form of the command line; whether the files exist is the run's matter.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace viva {

struct CliOptions {
  std::filesystem::path track;
  int layout = 0;                   // 16 or 20 when --layout was given, else 0
  std::optional<std::string> zone;  // a zone text that ZoneSeconds accepts; empty: the computer's
  int deviation_sign = 0;           // 0: + (the camera clock ran ahead), 1: -
  int deviation_hours = 0;          // 0 to 24
  int deviation_minutes = 0;        // 0 to 59
  int deviation_seconds = 0;        // 0 to 59
  std::optional<std::filesystem::path> save;
  bool keep_time = false;
  bool overwrite = false;
  bool dry_run = false;
  bool verbose = false;
  bool help = false;     // -h / --help: print the usage, run nothing
  bool version = false;  // --version: print "viva-cli VERSION", run nothing
  std::vector<std::filesystem::path> photos;
};

// The outcome of parsing: the options, or the reason the command line is not usable.
struct ParsedCommandLine {
  CliOptions options;
  std::string error;  // empty when the command line is usable
};

// Parses argv[1..argc-1]. Options may be given as "--name value" or "--name=value"; "--" ends the
// options. A zone "0" is taken as the entry " 0". Never throws for a bad command line.
ParsedCommandLine ParseCommandLine(int argc, const char* const* argv);

// The usage text, ending with a newline.
std::string UsageText();

}  // namespace viva
