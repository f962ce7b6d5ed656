// The command line of viva-cli:
//
//   viva-cli --track FILE [--track FILE...] [--max-gap SECONDS] [--layout 16|20] [--zone ZONE]
//            [--max-hdop N] [--min-satellites N] [--extrapolate SECONDS]
//            [--heading] [--heading-offset DEGREES]
//            [--clock ±H:MM:SS | --sync PHOTO=TIME...] [--photo-offset] [--date-fallback]
//            [--save DIR] [--keep-time] [--overwrite] [--dry-run] [--jobs N] [-v] [-r]
//            [--report FILE.html [--tiles URL-TEMPLATE [--tiles-attribution TEXT]]]
//            [--positions FILE.csv]
//            [--csv FILE] [--json FILE] PHOTO|FOLDER...
//   viva-cli --find-clock --track FILE [--layout 16|20] [--zone ZONE] [--photo-offset]
//            [--date-fallback] PHOTO|FOLDER...
//   viva-cli --undo FOLDER...
//   viva-cli --undo-forget FOLDER...
//   viva-cli --places[=en|ja] [--save DIR] [--keep-time] [--overwrite] [--dry-run] [-v] [-r]
//            [--report FILE.html] [--csv FILE] [--json FILE] PHOTO|FOLDER...
//
// Parsing only checks the form of the command line; whether the files exist is the run's matter.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "map/tile_source.h"
#include "places/place_index.h"
#include "platform/path_list.h"
#include "run/clock_finder.h"

namespace viva {

// --sync PHOTO=YYYY-MM-DDTHH:MM:SS: a photo of the GPS's time display and the time it showed.
struct SyncOption {
  std::filesystem::path photo;
  int64_t gps_local = 0;  // the time shown, in the zone given, as seconds since 1970 read as UTC
};

// The most photos --jobs writes at once. Without --jobs, DefaultJobs() decides.
constexpr int kMaxJobs = 64;

// How many photos a run writes at once without --jobs. Replacing the photos in their own folder,
// each photo waits for the disk before it takes its original's place: 4, so that those waits
// overlap. Into a save folder nothing is waited for and the copying is the work: one writer per
// processor the process may run on (its affinity and CPU quota, not the machine's count), at most
// 4 (on 2 processors, 2 writers were 8% faster than 4).
int DefaultJobs(bool replaces_photos);

struct CliOptions {
  std::filesystem::path track;      // the first --track
  std::vector<std::filesystem::path> more_tracks;  // further --track files, merged by time
  uint32_t max_gap = kDefaultMaxGapSeconds;           // --max-gap: the matching window in seconds
  std::optional<double> max_hdop;   // --max-hdop: fixes with a higher HDOP are left out
  std::optional<int> min_satellites;  // --min-satellites: fixes with fewer are left out
  uint32_t extrapolate = 0;         // --extrapolate: seconds beyond a segment's ends
  bool heading = false;             // --heading (or --heading-offset): write the directions
  double heading_offset = 0;        // --heading-offset: degrees clockwise from the travel
  int layout = 0;                   // 16 or 20 when --layout was given, else 0
  // A zone text that ParseZone accepts, or kZoneAuto (the zone from the place); empty: the
  // computer's.
  std::optional<std::string> zone;
  int deviation_sign = 0;           // 0: + (the camera clock ran ahead), 1: -
  int deviation_hours = 0;          // 0 to 24
  int deviation_minutes = 0;        // 0 to 59
  int deviation_seconds = 0;        // 0 to 59
  std::optional<std::filesystem::path> save;
  bool keep_time = false;
  bool overwrite = false;
  bool dry_run = false;
  int jobs = 0;                     // --jobs: how many photos are written at once; 0: DefaultJobs
  bool verbose = false;
  bool clock_given = false;         // --clock was given
  bool clock_auto = false;          // --clock auto: each camera's deviation from the track
  std::vector<SyncOption> sync;     // --sync, in the order given
  bool photo_offset = false;        // --photo-offset
  bool date_fallback = false;       // --date-fallback
  bool find_clock = false;          // --find-clock: report the deviation, tag nothing
  // --undo: put back the files of the last run that replaced photos in each folder given;
  // --undo-forget: drop the folders' way back instead. `photos` then holds the folders.
  bool undo = false;
  bool undo_forget = false;
  // --places, --places=LANG: the photos also receive their place names, in LANG or, without one,
  // in the locale's language. Without --track the photos holding GPS positions are named from
  // them.
  bool places = false;
  std::optional<PlaceLanguage> places_language;
  bool help = false;     // -h / --help: print the usage, run nothing
  bool version = false;  // --version: print the version, run nothing
  bool recursive = false;  // -r: folders' subfolders too
  // One file each for the whole command, however many folders it runs; empty when not asked for.
  std::filesystem::path report;  // --report FILE.html: the map report
  std::filesystem::path csv;     // --csv FILE: one record per photo
  std::filesystem::path json;    // --json FILE: the same records as JSON
  // --tiles URL-TEMPLATE: the map report shows these tiles over its offline base map, with the
  // attribution of --tiles-attribution (else OpenStreetMap's for its server, or the host's name).
  std::optional<TileSource> tiles;
  // --positions FILE: photos given positions by hand (positions_file.h); --track may then be left
  // out, and the file's photos join those named.
  std::filesystem::path positions;
  // Photos and folders as given; a folder stands for the JPEG files in it (ExpandPhotoArguments).
  PathList photos;
};

// The outcome of parsing: the options, or the reason the command line is not usable.
struct ParsedCommandLine {
  CliOptions options;
  std::string error;  // empty when the command line is usable
};

// The version that --version prints ("viva-cli 1.1.0"), from the project's version.
std::string VersionText();

// Parses argv[1..argc-1]. Options may be given as "--name value" or "--name=value"; "--" ends the
// options. In the first form the value may not look like an option ("--save --dry-run" is a
// usage error, not a folder "--dry-run"); "--save=-x" gives such a value. A zone "0" is taken as
// the entry " 0". Never throws for a bad command line.
ParsedCommandLine ParseCommandLine(int argc, const char* const* argv);

// The usage text, ending with a newline.
std::string UsageText();

}  // namespace viva
