#include "cli/cli_options.h"

#include <cctype>
#include <string_view>

#include "platform/stream.h"
#include "run/batch_run.h"

namespace viva {

namespace {

// A decimal number of one or two digits.
std::optional<int> SmallNumber(std::string_view text) {
  if (text.empty() || text.size() > 2) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// "±H:MM:SS" (the sign may be left out for +): the camera clock deviation.
bool ParseClock(std::string_view text, CliOptions& options) {
  int sign = 0;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    sign = text[0] == '-' ? 1 : 0;
    text.remove_prefix(1);
  }
  const size_t first = text.find(':');
  if (first == std::string_view::npos) return false;
  const size_t second = text.find(':', first + 1);
  if (second == std::string_view::npos) return false;
  const auto hours = SmallNumber(text.substr(0, first));
  const auto minutes = SmallNumber(text.substr(first + 1, second - first - 1));
  const auto seconds = SmallNumber(text.substr(second + 1));
  if (!hours || !minutes || !seconds || *hours > 24 || *minutes > 59 || *seconds > 59) return false;
  options.deviation_sign = sign;
  options.deviation_hours = *hours;
  options.deviation_minutes = *minutes;
  options.deviation_seconds = *seconds;
  return true;
}

}  // namespace

std::string UsageText() {
  return "usage: viva-cli --track FILE [--layout 16|20] [--zone ZONE] [--clock ±H:MM:SS]\n"
         "                [--save DIR] [--keep-time] [--overwrite] [--dry-run] [-v] PHOTO...\n"
         "\n"
         "Writes GPS positions from a track log (*.trl) into JPEG photos.\n"
         "\n"
         "  --track FILE     the track log (TRL16 or TRL20; the layout is detected)\n"
         "  --layout 16|20   the track log's record layout, when it cannot be detected\n"
         "  --zone ZONE      the time zone the camera clock was set to: +9:00, -3:30, 0, or any\n"
         "                   +H:MM / -H:MM (default: this computer's standard time zone)\n"
         "  --clock ±H:MM:SS how far the camera clock ran ahead (+) or behind (-) (default "
         "+0:00:00)\n"
         "  --save DIR       where the tagged photos go (default: a folder VAZIder beside the\n"
         "                   photos); the photos' own folder replaces the photos\n"
         "  --keep-time      give the tagged photos their originals' last-write times\n"
         "  --overwrite      replace GPS information that a photo already has\n"
         "  --dry-run        read, match and report; write nothing\n"
         "  -v               one line per photo on standard output: path, shooting time, outcome\n"
         "  --version        print the version and run nothing\n"
         "\n"
         "Exit status: 0 when the run reached its final message, 1 when it ended early,\n"
         "2 for a usage error.\n";
}

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv) {
  ParsedCommandLine parsed;
  CliOptions& options = parsed.options;
  bool have_track = false;
  bool options_ended = false;

  auto fail = [&](std::string message) {
    parsed.error = std::move(message);
    return parsed;
  };

  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (options_ended || argument.empty() || argument[0] != '-' || argument == "-") {
      options.photos.push_back(PathFromText(std::string(argument)));
      continue;
    }
    if (argument == "--") {
      options_ended = true;
      continue;
    }

    std::string_view name = argument;
    std::optional<std::string_view> inline_value;
    if (argument.rfind("--", 0) == 0) {
      const size_t equals = argument.find('=');
      if (equals != std::string_view::npos) {
        name = argument.substr(0, equals);
        inline_value = argument.substr(equals + 1);
      }
    }

    const bool takes_value = name == "--track" || name == "--layout" || name == "--zone" ||
                             name == "--clock" || name == "--save";
    if (!takes_value) {
      if (inline_value) return fail(std::string(name) + " takes no value");
      if (name == "--keep-time")
        options.keep_time = true;
      else if (name == "--overwrite")
        options.overwrite = true;
      else if (name == "--dry-run")
        options.dry_run = true;
      else if (name == "-v" || name == "--verbose")
        options.verbose = true;
      else if (name == "-h" || name == "--help")
        options.help = true;
      else if (name == "--version")
        options.version = true;
      else
        return fail("unknown option " + std::string(name));
      continue;
    }

    std::string value;
    if (inline_value) {
      value = std::string(*inline_value);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      return fail(std::string(name) + " needs a value");
    }

    if (name == "--track") {
      if (value.empty()) return fail("--track needs a file name");
      options.track = PathFromText(value);
      have_track = true;
    } else if (name == "--layout") {
      if (value == "16")
        options.layout = 16;
      else if (value == "20")
        options.layout = 20;
      else
        return fail("--layout must be 16 or 20, not \"" + value + "\"");
    } else if (name == "--zone") {
      // The entry of UTC is " 0" in the list; a shell user types "0".
      const std::string zone = value == "0" ? " 0" : value;
      if (!ZoneSeconds(zone)) {
        return fail(
            "--zone \"" + value +
            "\" is not a time zone: give an entry such as +9:00, -3:30 or 0, or +H:MM / -H:MM");
      }
      options.zone = zone;
    } else if (name == "--clock") {
      if (!ParseClock(value, options)) {
        return fail("--clock \"" + value +
                    "\" is not a clock deviation: give ±H:MM:SS with hours 0 to 24, minutes and "
                    "seconds 0 to 59");
      }
    } else if (name == "--save") {
      if (value.empty()) return fail("--save needs a folder");
      options.save = PathFromText(value);
    }
  }

  if (options.help || options.version) return parsed;
  if (!have_track) return fail("--track FILE is required");
  if (options.photos.empty()) return fail("no photo given");
  return parsed;
}

}  // namespace viva
