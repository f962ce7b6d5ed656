// The steps of a viva-cli command before its runs: the zone, the photos of the GPS's display, the
// files named on the command line, the photos grouped by folder, and the settings the runs share.
// Each step writes its own messages to `err` and, when the command must end there, returns the
// exit status it ends with (cli_run.h); it returns nothing to go on. None writes a file.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "platform/path_list.h"
#include "run/batch_run.h"

namespace viva {

// The exit status that ends the command at a step; empty: go on.
using StepEnd = std::optional<int>;

// The zone: --zone as given, or the entry that the window would preselect on this computer (none
// without a track: --places names photos from their own positions). Ends with kExitUsage when
// this computer's standard time offset has no entry.
StepEnd CommandZone(const CliOptions& options, std::ostream& err, std::string& zone);

// The photos of the GPS's display (--sync), each read as the run will read its photos: its camera
// time with the zone (or its own offset), and the GPS's time with the zone. Ends with kExitUsage
// for a zone that is none, kExitEndedEarly for a photo that cannot be read or has no time.
StepEnd ReadSyncPhotos(const CliOptions& options, const std::string& zone, std::ostream& err,
                       std::vector<ClockSyncPoint>& sync);

// Everything the command line names, checked before anything is read: the save folder exists,
// the record files can be written and would replace no track or photo, no track is a folder, and
// every photo can be read. Folders become their JPEG files (`photos`, the arguments' own list
// when they name no folder). Ends with kExitUsage when no photo is left, kExitEndedEarly when a
// named file cannot be used (after telling each one).
StepEnd CheckNamedFiles(CliOptions& options, std::ostream& err, PathList& photos);

// The photos of one folder, in the order the command line gave them.
struct PhotoFolderRun {
  std::filesystem::path folder;  // as the first photo's path spells it
  // Their paths as given: the run's selection, which reads their file names. A folder may hold a
  // hundred thousand photos.
  PathList photos;
};

// One run per folder, in the order the folders first appear, however the command line spells a
// folder; `photos` is given up to them. Ends with kExitUsage when a photo is given twice, or when
// two photos of one name would both be saved into the --save folder.
StepEnd GroupByFolder(PathList photos, const std::optional<std::filesystem::path>& save,
                      std::ostream& err, std::vector<PhotoFolderRun>& runs);

// The settings every run of the command shares; each run adds its photos and writers.
RunSettings CommandRunSettings(const CliOptions& options, const std::string& zone,
                               std::vector<ClockSyncPoint> sync);

}  // namespace viva
