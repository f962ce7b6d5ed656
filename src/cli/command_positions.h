// viva-cli --positions: the photos placed by hand (positions_file.h) joined to the photos the
// command line names, and each run's positions by the place of its photos in its selection.
#pragma once

#include <filesystem>
#include <map>
#include <ostream>
#include <vector>

#include "cli/command_steps.h"
#include "cli/positions_file.h"
#include "platform/path_list.h"
#include "run/batch_run.h"

namespace viva {

class CommandPositions {
 public:
  // Reads --positions, when given, and adds its photos to options.photos, so that the file checks
  // and the runs take them as the command line's own. Ends with kExitEndedEarly for a file that
  // cannot be read or holds a line in error, kExitUsage for one that names no photo.
  StepEnd Read(CliOptions& options, std::ostream& err);

  // The command's photos with each photo once: a photo of the file that the command line also
  // names (as itself, or in a folder), however either spells it, is kept where it came first.
  // Without --track, ends with kExitUsage for a photo that has no position.
  StepEnd JoinPhotos(const CliOptions& options, PathList& photos, std::ostream& err);

  // The positions of the photos of one run's selection.
  std::vector<GivenPosition> Of(const PathList& selection);

 private:
  std::filesystem::path Key(const std::filesystem::path& photo);

  std::vector<PositionLine> lines_;
  std::map<std::filesystem::path, size_t> line_of_;          // a photo's key -> lines_
  std::map<std::filesystem::path, std::filesystem::path> folders_;  // folder as spelt -> identity
};

}  // namespace viva
