// What viva-cli does with a parsed command line: checks the named files, settles the track log's
// layout, and runs the batch over the photos, once for each folder that holds some of them, as the
// window runs it over the photos selected in one folder.
#pragma once

#include <ostream>

#include "cli/cli_options.h"

namespace viva {

// Exit statuses of viva-cli.
constexpr int kExitFinished = 0;    // every run reached its final message
constexpr int kExitEndedEarly = 1;  // a run ended with one of its messages, or an error
constexpr int kExitUsage = 2;       // the command line cannot be run as it stands

// Runs the command line. With options.verbose writes one line per photo to `out`: the photo's path
// as given, its shooting time "yyyy:mm:dd hh:nn:ss" or "-", and its outcome, separated by tabs.
// The run's messages and every error go to `err`. Before anything is read for a run, checks that
// each photo and the track log can be opened and the save folder exists (else kExitEndedEarly,
// nothing written) and that no two photos would be saved under one name (else kExitUsage). Never
// writes with options.dry_run, not even the default save folder. Takes the options whole, so that
// the list of photos given becomes the runs' own instead of being copied. Returns the exit status;
// throws nothing.
int RunCommandLine(CliOptions options, std::ostream& out, std::ostream& err);

}  // namespace viva
