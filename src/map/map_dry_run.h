// The dry run that a map window opens with: the run itself (RunBatch) over the selected photos,
// with the writer's preview (PreviewGpsWrite), so that the map shows each photo where the run
// would place it and with the outcome it would give, writing nothing and creating no folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "map/map_track.h"
#include "run/batch_run.h"

namespace viva {

struct MapDryRun {
  RunEnd end = RunEnd::kNotStarted;
  std::vector<PhotoRecord> records;   // one per selected photo that the run settled
  MapTrack track;                     // every segment of every track file, finished
  std::vector<std::string> messages;  // what the run said, in order (its final message last)
};

// Runs `settings` over the photos of `folder` with `session`'s track as a dry run. The session
// is the caller's copy: its save folder, when empty, is named (never created) for the run. A
// photo's GPS information is taken as `overwrite_gps` says. Errors of the run (a track that cannot
// be read) pass to the caller.
MapDryRun DryRunForMap(Session session, const RunSettings& settings,
                       const std::filesystem::path& folder, bool overwrite_gps);

}  // namespace viva
