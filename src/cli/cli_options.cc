#include "cli/cli_options.h"

#include <algorithm>
#include <charconv>

#include <cctype>
#include <cstring>
#include <string_view>

#include "cli/photo_folders.h"
#include "exif_read/date_value.h"
#include "exif_read/photo_names.h"
#include "platform/errors.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "platform/stream.h"
#include "run/batch_run.h"
#include "run/camera_clock.h"
#include "run/zone_auto.h"
#include "track/track_text.h"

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

// "PHOTO=YYYY-MM-DDTHH:MM:SS" (the photo's name may itself hold "=": the last one divides).
std::optional<SyncOption> ParseSync(std::string_view text) {
  const size_t equals = text.rfind('=');
  if (equals == std::string_view::npos || equals == 0) return std::nullopt;
  std::string time(text.substr(equals + 1));
  if (time.size() != 19 || time[4] != '-' || time[7] != '-' || time[10] != 'T') return std::nullopt;
  time[4] = ':';
  time[7] = ':';
  time[10] = ' ';
  SyncOption sync;
  sync.photo = PathFromText(std::string(text.substr(0, equals)));
  try {
    sync.gps_local = UnixSecondsOfDateValue(ParseExifDateTime(time));
  } catch (const ConvertError&) {
    return std::nullopt;
  }
  return sync;
}

// An argument that stands where an option's value should: "--" and anything that begins with it,
// or "-" and a letter ("-v", "-r"). A negative zone or clock ("-3:30", "-0:01:30") is a value.
// A decimal number ("2.5", "-90"), nothing before or after it, whatever the locale; empty for
// anything else.
std::optional<double> DecimalValue(const std::string& text) {
  if (text != TrimBlanks(text)) return std::nullopt;
  return ParseDecimal(text);
}

bool LooksLikeOption(std::string_view argument) {
  return argument.rfind("--", 0) == 0 ||
         (argument.size() > 1 && argument[0] == '-' &&
          std::isalpha(static_cast<unsigned char>(argument[1])));
}

// Every option's long name, for the suggestion after an unknown one.
constexpr std::string_view kLongOptions[] = {
    "--track",     "--max-gap",   "--layout",  "--zone",    "--clock",     "--sync",
    "--photo-offset", "--date-fallback", "--find-clock", "--save", "--keep-time",
    "--overwrite", "--dry-run",   "--jobs",    "--report",  "--csv",       "--json",
    "--verbose",   "--recursive", "--version", "--help",    "--places",  "--tiles",
    "--tiles-attribution", "--positions", "--undo", "--undo-forget", "--sidecar-name"};

// The edit distance of two texts, a swap of two neighbours counting as one edit.
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                          d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// The message for an unknown option, with the option it most likely stands for: one or two edits
// away ("--overwirte", "--dryrun", "-track"), or the one it begins ("--over").
std::string UnknownOption(std::string_view name) {
  std::string message = "unknown option " + std::string(name);
  std::string_view bare = name;
  while (!bare.empty() && bare.front() == '-') bare.remove_prefix(1);
  if (bare.size() < 2) return message;
  std::string_view best;
  size_t best_distance = 3;
  for (const std::string_view option : kLongOptions) {
    const std::string_view option_bare = option.substr(2);
    size_t distance = EditDistance(bare, option_bare);
    if (bare.size() >= 3 && option_bare.rfind(bare, 0) == 0) {
      distance = std::min<size_t>(distance, 1);
    }
    if (distance < best_distance && distance * 3 <= option_bare.size()) {
      best = option;
      best_distance = distance;
    }
  }
  if (!best.empty()) {
    message += " (did you mean " + std::string(best) + "?)";
  } else if (IsPhotoName(PathFromText(std::string(name)))) {
    message += " (a photo whose name begins with - goes after --, or as ./" +
               std::string(name) + ")";
  }
  return message;
}

}  // namespace

int DefaultJobs(bool replaces_photos) {
  if (replaces_photos) return 4;
  const unsigned processors = UsableProcessorCount();  // 0: not known
  return processors == 0 ? 2 : static_cast<int>(std::min(processors, 4u));
}

#ifndef VIVA_VERSION
#define VIVA_VERSION "unknown"
#endif

std::string VersionText() { return "viva-cli " VIVA_VERSION "\n"; }

std::string UsageText() {
  return "usage: viva-cli --track FILE [options] PHOTO|FOLDER...\n"
         "       viva-cli --positions FILE.csv [--track FILE] [options] [PHOTO|FOLDER...]\n"
         "       viva-cli --find-clock --track FILE [--zone ZONE] [--max-gap SECONDS]\n"
         "                [--photo-offset] [--date-fallback] PHOTO|FOLDER...\n"
         "       viva-cli --places[=en|ja] [options] PHOTO|FOLDER...\n"
         "       viva-cli --undo FOLDER...\n"
         "       viva-cli --undo-forget FOLDER...\n"
         "\n"
         "Writes GPS positions from track files into photos: JPEG, HEIC/HEIF/HIF/AVIF, TIFF and\n"
         "DNG in the file; RAW files (CR2, CR3, NEF, ARW, ORF, RW2, RAF, ...) are never written.\n"
         "The format is told by the content. A folder stands for the photos in it (the\n"
         "extensions of these formats, in any case); the photos of each folder are one run.\n"
         "Options go before or after the photos, as --name VALUE or --name=VALUE; -r, -v and -h\n"
         "go together (-rv); -- ends them. A VALUE that begins with - and a letter, or with --,\n"
         "goes as --name=VALUE.\n"
         "\n"
         "  --track FILE     a track file; repeat it for several, which are merged by time.\n"
         "                   Formats, told by their content: GPX 1.0/1.1, KML and KMZ (gx:Track,\n"
         "                   timestamped Placemarks), NMEA 0183 ($..RMC with $..GGA), CSV with a\n"
         "                   header naming time, latitude and longitude, phone location history\n"
         "                   (Records.json, Timeline.json), TRL16/TRL20 logs; Garmin FIT, TCX and\n"
#ifdef _WIN32
         "                   IGC through gpsbabel (GPSBabel for Windows) when it is installed;\n"
         "                   a KMZ: unzip it and give its doc.kml\n"
#else
         "                   IGC through gpsbabel when it is installed (apt install gpsbabel)\n"
#endif
         "  --max-gap SECONDS a photo is placed when it lies this close to one of the two track\n"
         "                   points around it (default 300); never across a break between\n"
         "                   segments or files\n"
         "  --layout 16|20   a TRL log's record layout, when it cannot be detected\n"
         "  --max-hdop N     leave out the track's fixes whose HDOP is above N (GPX, NMEA, CSV\n"
         "                   and the formats that record it; a fix that does not is kept)\n"
         "  --min-satellites N  leave out the fixes that used fewer than N satellites\n"
         "  --extrapolate SECONDS  place a photo taken up to SECONDS before a segment's first\n"
         "                   point or after its last at that point (default 0: not at all)\n"
         "  --heading        write the direction of travel (GPSTrack) and the direction the\n"
         "                   camera looked (GPSImgDirection, the direction of travel unless\n"
         "                   --heading-offset), both from true north: from a course the track\n"
         "                   records, else from the two track points around the photo; none\n"
         "                   below 3.6 km/h or across a turn of more than 60 degrees. Off by\n"
         "                   default: where a hand-held camera looked is a guess\n"
         "  --heading-offset DEGREES  a camera mounted turned DEGREES clockwise from the\n"
         "                   direction of travel (90: looking out to the right); implies --heading\n"
         "  --zone ZONE      the time zone the camera clock was set to: +9:00, -3:30, 0, or any\n"
         "                   +H:MM / -H:MM (one offset for every photo); a zone name such as\n"
         "                   Europe/Berlin, America/New_York or Asia/Tokyo, or local (this\n"
         "                   computer's zone): each photo then takes the offset in force at its\n"
         "                   own shooting time, daylight saving time included. A time in the hour\n"
         "                   that the clocks skip, or in the hour that they repeat, is read with the\n"
         "                   offset in force before the change (a clock not yet moved). auto: for a\n"
         "                   camera that followed local time on a trip, each photo is read with the\n"
         "                   zone where the track places it (found offline; near a zone border the\n"
         "                   zone before the border where the camera's time would fit both or none)\n"
         "                   Default: this computer's standard time zone, without daylight saving\n"
         "  --clock ±H:MM:SS how far the camera clock ran ahead (+) or behind (-) (default "
         "+0:00:00)\n"
         "  --clock auto     each camera's deviation found from the track, as --find-clock finds\n"
         "                   it: the photos fall into cameras by Exif Make, Model and\n"
         "                   BodySerialNumber, each camera's photos get its own deviation, and a\n"
         "                   camera whose deviation the track cannot decide has its photos left\n"
         "                   untagged, saying why. After the run a message names each camera\n"
         "                   with its deviation\n"
         "  --sync PHOTO=YYYY-MM-DDTHH:MM:SS\n"
         "                   a photo of the GPS's time display and the time it showed (in the\n"
         "                   zone given): the camera clock's deviation is taken from it in place\n"
         "                   of --clock. Given two or more times, the clock's drift is corrected\n"
         "                   in a straight line between them and beyond them\n"
         "  --photo-offset   a photo that recorded its UTC offset (Exif OffsetTimeOriginal, or\n"
         "                   OffsetTime) is read with that offset instead of --zone: for photos of\n"
         "                   a trip across zones, or of several cameras, taken by cameras that set\n"
         "                   their offset themselves. Off by default, as a camera's recorded offset\n"
         "                   is only as right as the setting its owner gave it\n"
         "  --date-fallback  a photo without Exif DateTimeOriginal takes its shooting time from XMP\n"
         "                   (exif:DateTimeOriginal, then photoshop:DateCreated) or from IPTC\n"
         "                   (DateCreated and TimeCreated), with their own offset when they carry\n"
         "                   one: scanned and edited photos often have only these. A photo\n"
         "                   without an Exif segment receives one, holding the GPS tags\n"
         "  --find-clock     tag nothing: judge every camera clock deviation within ±14 hours and\n"
         "                   print the ranges of deviations that place the most photos on the\n"
         "                   track, best first, with how many they place and the photos' median\n"
         "                   distance in seconds to their nearest track point; they are placed\n"
         "                   as a run places them, with --max-gap and never across a break\n"
         "                   between two segments\n"
         "  --save DIR       where the tagged photos go (default: a folder VAZIder beside the\n"
         "                   photos); the photos' own folder replaces the photos, and keeps the\n"
         "                   way back to them in viva-undo.journal beside them\n"
         "  --keep-time      give the tagged photos their originals' last-write times\n"
         "  --overwrite      replace GPS information that a photo already has (and, with --places,\n"
         "                   its place names)\n"
         "  --places[=LANG]  each tagged photo also receives the names of its place, found offline:\n"
         "                   city or town, state or province, country and country code (IPTC and\n"
         "                   XMP), in English (en) or Japanese (ja); without LANG in the locale's.\n"
         "                   Without --track: the photos that hold a GPS position of their own (a\n"
         "                   phone's) receive the names of it, and nothing else changes\n"
         "  --dry-run        read, match and report; write no photo\n"
         "  --sidecar-name base|raw-ext\n"
         "                   a RAW file without an XMP sidecar gets IMG.xmp (base, the default:\n"
         "                   Lightroom, Capture One) or IMG.CR2.xmp (raw-ext: darktable, digiKam);\n"
         "                   a sidecar it has, under either name, is updated\n"
         "  --jobs N         write N photos at once (at most 64): their copying and their waits for\n"
         "                   the disk overlap; 1 writes one after the other. Default: 4 when the\n"
         "                   photos are replaced, else one per processor it may use (at most 4).\n"
         "                   Each photo is still replaced only once its tagged copy is on the\n"
         "                   disk. The shooting times are read ahead on as many threads\n"
         "  -r, --recursive  folders' subfolders too (not symbolic links, not VAZIder)\n"
         "  --report FILE    a map of the run as one HTML file: tracks, tagged photos, the others,\n"
         "                   over an offline map of land, coasts and borders (Natural Earth);\n"
         "                   the page loads nothing from the network\n"
         "  --tiles URL-TEMPLATE\n"
         "                   the report also shows these map tiles, from their server\n"
         "                   (https://tile.openstreetmap.org/{z}/{x}/{y}.png; {s} for a, b, c)\n"
         "  --tiles-attribution TEXT\n"
         "                   the tiles' attribution, as their licence asks (default: OpenStreetMap's\n"
         "                   for its server, else the server's name)\n"
         "  --positions FILE a CSV of photos placed by hand: photo, latitude, longitude and an\n"
         "                   altitude if any (a relative photo path from the file's folder; a\n"
         "                   header line is skipped). These photos are written at their positions\n"
         "                   instead of the track's (their GPS tags replaced), and join the photos\n"
         "                   named; without --track only they are tagged\n"
         "  --csv FILE       one record per photo as CSV (path, times, offset, position, outcome)\n"
         "  --json FILE      the same records as JSON\n"
         "  -v, --verbose    one line per photo on standard output: path, shooting time, outcome,\n"
         "                   separated by tabs (a tab or line break in a name shows as a blank);\n"
         "                   with --dry-run also, on standard error, the UTC time used and where\n"
         "                   its offset came from; with --places or --zone auto the zone and place\n"
         "  --undo           put back, byte for byte with their times and attributes, the photos\n"
         "                   that the last run replaced in each FOLDER given, and say per photo\n"
         "                   what was done; a photo changed since that run is left alone. Each\n"
         "                   --undo takes back one run, the last first\n"
         "  --undo-forget    remove each FOLDER's way back (viva-undo.journal), restoring nothing\n"
         "  --version        print the version\n"
         "  -h, --help       print this text\n"
         "\n"
         "After a run in which photos fell off the track, viva says when the zone shifted by one\n"
         "to three whole hours would place clearly more of them (a camera on winter time), and\n"
         "when the track lies 1024 weeks before the photos (a GPS receiver past a rollover of the\n"
         "GPS week number dates its fixes 19.6 years early; viva does not move them itself).\n"
         "\n"
         "Examples:\n"
         "  viva-cli --track day.gpx --zone Europe/Berlin ~/photos/trip\n"
         "      tag the photos of a folder; the tagged copies go to ~/photos/trip/VAZIder\n"
         "  viva-cli --find-clock --track day.gpx --zone Europe/Berlin ~/photos/trip\n"
         "      find how far the camera clock was off before tagging\n"
         "  viva-cli --track day.trl --zone +9:00 --clock -0:01:30 --dry-run --report map.html -r .\n"
         "      check a camera clock that ran 90 seconds behind: match every photo below here\n"
         "      and look at the map, writing no photo\n"
         "  viva-cli --track day.trl --zone 0 --save . --keep-time --csv out.csv IMG_*.JPG\n"
         "      tag photos in place, keep their file times, and list the outcomes for a script\n"
         "\n"
         "Progress goes to standard error when it is a terminal. Messages are in English unless\n"
         "LC_ALL, LC_MESSAGES or LANG names a Japanese locale.\n"
         "Exit status: 0 when every run reached its final message (--find-clock: a deviation was\n"
         "found), 1 when one ended early, a file could not be used or a photo's outcome is\n"
         "\"error: ...\" or \"not placed...\" (--find-clock: the track cannot decide; --undo: a\n"
         "folder holds no run to undo, or a photo was left alone), 2 for a usage error.\n";
}

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv) {
  ParsedCommandLine parsed;
  CliOptions& options = parsed.options;
  // Most arguments are photos; a list that grows by doubling would hold up to twice their room.
  // Their UTF-8 bytes are at least as many as their native characters on every platform.
  size_t characters = 0;
  for (int i = 1; i < argc; ++i) characters += std::strlen(argv[i]);
  options.photos.reserve(static_cast<size_t>(argc > 1 ? argc - 1 : 0), characters);
  bool have_track = false;
  bool options_ended = false;
  std::optional<std::string> tiles_attribution;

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

    // Short options may go together: "-rv" is "-r -v".
    if (argument[1] != '-' && argument.size() > 2 &&
        argument.find_first_not_of("rvh", 1) == std::string_view::npos) {
      for (const char c : argument.substr(1)) {
        if (c == 'r') options.recursive = true;
        if (c == 'v') options.verbose = true;
        if (c == 'h') options.help = true;
      }
      continue;
    }

    const bool takes_value = name == "--track" || name == "--layout" || name == "--zone" ||
                             name == "--clock" || name == "--save" || name == "--max-gap" ||
                             name == "--report" || name == "--csv" || name == "--json" ||
                             name == "--sync" || name == "--jobs" || name == "--max-hdop" ||
                             name == "--min-satellites" || name == "--extrapolate" ||
                             name == "--heading-offset" || name == "--tiles" ||
                             name == "--tiles-attribution" || name == "--positions" ||
                             name == "--sidecar-name";
    if (name == "--places") {
      // A flag whose language goes only as --places=LANG: "--places photos" names a folder.
      options.places = true;
      if (inline_value) {
        options.places_language = PlaceLanguageNamed(*inline_value);
        if (!options.places_language) {
          return fail("--places=" + std::string(*inline_value) + ": the names come in en or ja");
        }
      }
      continue;
    }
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
      else if (name == "--photo-offset")
        options.photo_offset = true;
      else if (name == "--date-fallback")
        options.date_fallback = true;
      else if (name == "--find-clock")
        options.find_clock = true;
      else if (name == "--undo")
        options.undo = true;
      else if (name == "--undo-forget")
        options.undo_forget = true;
      else if (name == "-h" || name == "--help")
        options.help = true;
      else if (name == "--version")
        options.version = true;
      else if (name == "-r" || name == "--recursive")
        options.recursive = true;
      else if (name == "--heading")
        options.heading = true;
      else
        return fail(UnknownOption(name));
      continue;
    }

    std::string value;
    if (inline_value) {
      value = std::string(*inline_value);
    } else if (i + 1 < argc && !LooksLikeOption(argv[i + 1])) {
      value = argv[++i];
    } else if (i + 1 < argc) {
      // "--save --dry-run photos" would otherwise save into a folder "--dry-run" and write the
      // photos the user meant to try.
      return fail(std::string(name) + " needs a value, and \"" + argv[i + 1] +
                  "\" is an option (a value that begins with - goes as " + std::string(name) +
                  "=VALUE)");
    } else {
      return fail(std::string(name) + " needs a value");
    }

    if (name == "--track") {
      if (value.empty()) return fail("--track needs a file name");
      if (have_track) {
        options.more_tracks.push_back(PathFromText(value));
      } else {
        options.track = PathFromText(value);
      }
      have_track = true;
    } else if (name == "--max-gap") {
      unsigned long long seconds = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
      if (value.empty() || error != std::errc() || end != value.data() + value.size() ||
          seconds > 86400 * 366ULL) {
        return fail("--max-gap \"" + value + "\" is not a number of seconds (0 to 31622400)");
      }
      options.max_gap = static_cast<uint32_t>(seconds);
    } else if (name == "--extrapolate") {
      unsigned long long seconds = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
      if (value.empty() || error != std::errc() || end != value.data() + value.size() ||
          seconds > 86400) {
        return fail("--extrapolate \"" + value + "\" is not a number of seconds (0 to 86400)");
      }
      options.extrapolate = static_cast<uint32_t>(seconds);
    } else if (name == "--max-hdop") {
      const std::optional<double> hdop = DecimalValue(value);
      if (!hdop || *hdop <= 0 || *hdop > 100) {
        return fail("--max-hdop \"" + value + "\" is not an HDOP (a number above 0, at most 100)");
      }
      options.max_hdop = *hdop;
    } else if (name == "--min-satellites") {
      int satellites = 0;
      const auto [end, error] =
          std::from_chars(value.data(), value.data() + value.size(), satellites);
      if (value.empty() || error != std::errc() || end != value.data() + value.size() ||
          satellites < 1 || satellites > 64) {
        return fail("--min-satellites \"" + value + "\" is not a number of satellites (1 to 64)");
      }
      options.min_satellites = satellites;
    } else if (name == "--heading-offset") {
      const std::optional<double> degrees = DecimalValue(value);
      if (!degrees || *degrees < -360 || *degrees > 360) {
        return fail("--heading-offset \"" + value + "\" is not a number of degrees (-360 to 360)");
      }
      options.heading_offset = *degrees;
      options.heading = true;
    } else if (name == "--jobs") {
      int jobs = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), jobs);
      if (value.empty() || error != std::errc() || end != value.data() + value.size() || jobs < 1 ||
          jobs > kMaxJobs) {
        return fail("--jobs \"" + value + "\" is not a number of photos from 1 to " +
                    std::to_string(kMaxJobs));
      }
      options.jobs = jobs;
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
      if (zone != kZoneAuto && !ParseZone(zone)) {
        return fail("--zone \"" + value +
                    "\" is not a time zone: give an entry such as +9:00, -3:30 or 0, +H:MM / "
                    "-H:MM, a zone name such as Europe/Berlin, local, or auto");
      }
      options.zone = zone;
    } else if (name == "--clock") {
      options.clock_given = true;
      options.clock_auto = value == "auto";
      if (!options.clock_auto && !ParseClock(value, options)) {
        return fail("--clock \"" + value +
                    "\" is not a clock deviation: give ±H:MM:SS with hours 0 to 24, minutes and "
                    "seconds 0 to 59, or auto");
      }
    } else if (name == "--sync") {
      const std::optional<SyncOption> sync = ParseSync(value);
      if (!sync) {
        return fail("--sync \"" + value +
                    "\" is not a photo of the GPS and its time: give PHOTO=YYYY-MM-DDTHH:MM:SS");
      }
      options.sync.push_back(*sync);
    } else if (name == "--sidecar-name") {
      if (value == "base")
        options.sidecar_naming = SidecarNaming::kBaseName;
      else if (value == "raw-ext")
        options.sidecar_naming = SidecarNaming::kRawExtension;
      else
        return fail("--sidecar-name must be base (IMG.xmp) or raw-ext (IMG.CR2.xmp), not \"" + value + "\"");
    } else if (name == "--tiles") {
      const std::string problem = TileTemplateProblem(value);
      if (!problem.empty()) return fail("--tiles \"" + value + "\": " + problem);
      if (!options.tiles) options.tiles.emplace();
      options.tiles->url_template = value;
    } else if (name == "--tiles-attribution") {
      tiles_attribution = value;
    } else if (name == "--positions") {
      if (value.empty()) return fail("--positions needs a file name");
      options.positions = PathFromText(value);
    } else if (name == "--save") {
      if (value.empty()) return fail("--save needs a folder");
      options.save = PathFromText(value);
    } else if (name == "--report" || name == "--csv" || name == "--json") {
      if (value.empty()) return fail(std::string(name) + " needs a file name");
      (name == "--report" ? options.report : name == "--csv" ? options.csv : options.json) =
          PathFromText(value);
    }
  }

  if (options.help || options.version) return parsed;
  if (options.undo || options.undo_forget) {
    const char* mode = options.undo ? "--undo" : "--undo-forget";
    if (options.undo && options.undo_forget) return fail("give --undo or --undo-forget, not both");
    // Anything that belongs to a run would be ignored, and the command taken for one that tags.
    const bool run_options =
        have_track || options.save || options.dry_run || options.find_clock ||
        options.overwrite || options.keep_time || options.clock_given || !options.sync.empty() ||
        options.zone || options.photo_offset || options.date_fallback || options.recursive ||
        options.jobs != 0 || options.layout != 0 || !options.report.empty() ||
        !options.csv.empty() || !options.json.empty() || options.places || options.tiles ||
        !options.positions.empty();
    if (run_options) return fail(std::string(mode) + " takes folders only, no option of a run");
    if (options.photos.empty()) return fail(std::string(mode) + " needs a folder");
    return parsed;
  }
  if (!have_track && !options.places && options.positions.empty())
    return fail("--track FILE is required (or --positions FILE)");
  if (!have_track && options.positions.empty()) {
    // Naming photos from their own positions reads no shooting time and no track.
    const std::pair<bool, const char*> track_options[] = {
        {options.zone.has_value(), "--zone"},     {options.clock_given, "--clock"},
        {!options.sync.empty(), "--sync"},        {options.find_clock, "--find-clock"},
        {options.layout != 0, "--layout"},        {options.max_gap != kDefaultMaxGapSeconds, "--max-gap"},
        {options.photo_offset, "--photo-offset"}, {options.date_fallback, "--date-fallback"}};
    for (const auto& [given, option] : track_options) {
      if (given) {
        return fail(std::string(option) + " works with --track; --places without --track names "
                    "photos from the GPS positions they hold");
      }
    }
  }
  if (options.zone == kZoneAuto && options.clock_auto) {
    return fail("--clock auto and --zone auto both read the photos' times from the track: give a "
                "zone with --clock auto, or a deviation with --zone auto");
  }
  if (options.zone == kZoneAuto && (!options.sync.empty() || options.find_clock)) {
    return fail(std::string(options.find_clock ? "--find-clock" : "--sync") +
                " reads the photos in one zone: --zone auto takes each photo's zone from the "
                "track, give a zone (and --clock for the camera's deviation)");
  }
  if (options.photos.empty() && options.positions.empty()) return fail("no photo given");
  if (options.tiles && options.report.empty())
    return fail("--tiles sets the tiles of the map report: give --report FILE.html too");
  if (tiles_attribution && !options.tiles)
    return fail("--tiles-attribution names the tiles of --tiles: give --tiles too");
  if (options.tiles) {
    if (tiles_attribution) {
      options.tiles->attribution = *tiles_attribution;
    } else if (TileOrigin(options.tiles->url_template) == TileOrigin(OpenStreetMapTiles().url_template)) {
      options.tiles->attribution = OpenStreetMapTiles().attribution;
    } else {
      // Whoever serves them is at least named; --tiles-attribution says what their licence asks.
      const std::string origin = TileOrigin(options.tiles->url_template);
      options.tiles->attribution = "tiles: " + origin.substr(origin.find("://") + 3);
    }
  }
  if (!options.positions.empty() && options.find_clock)
    return fail("--find-clock tags nothing: give --positions to the run that tags the photos");
  if (options.clock_given && !options.sync.empty()) {
    return fail("--clock and --sync both set the camera clock: give one of them");
  }
  if (options.find_clock && (options.clock_given || !options.sync.empty())) {
    return fail("--find-clock looks for the camera clock: give neither --clock nor --sync");
  }
  if (options.find_clock &&
      (!options.report.empty() || !options.csv.empty() || !options.json.empty())) {
    // They would not be written, and the command would end as if they were.
    return fail("--find-clock tags nothing and writes no records: give --report, --csv and "
                "--json to the run that tags the photos");
  }
  return parsed;
}

}  // namespace viva
