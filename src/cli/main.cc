// viva-cli: writes GPS positions from a track log into JPEG photos, from the command line.
#include <exception>
#include <iostream>
#include <utility>

#include "cli/cli_options.h"
#include "cli/cli_run.h"
#include "cli/cli_undo.h"
#include "platform/pending_files.h"
#include "platform/process.h"

namespace {

// Paths arrive whole on every platform, as UTF-8 (on Windows from the UTF-16 command line, whose
// converted copies are gone once the command line is parsed).
viva::ParsedCommandLine Parse(int argc, const char* const* argv) {
  const viva::CommandLineArguments arguments(argc, argv);
  return viva::ParseCommandLine(arguments.count(), arguments.values());
}

}  // namespace

int main(int argc, char** argv) {
  // An interrupted run, or one whose -v lines go to a reader that has gone, leaves no temporary
  // file beside the photos.
  viva::RemovePendingFilesWhenInterrupted(/*broken_pipe=*/true);
  try {
    viva::UseUtf8Console();
    viva::ParsedCommandLine parsed = Parse(argc, argv);
    if (!parsed.error.empty()) {
      std::cerr << "viva-cli: " << parsed.error << "\n\n" << viva::UsageText();
      return viva::kExitUsage;
    }
    if (parsed.options.help) {
      std::cout << viva::UsageText();
      return viva::kExitFinished;
    }
    if (parsed.options.version) {
      std::cout << viva::VersionText();
      return viva::kExitFinished;
    }
    if (parsed.options.undo || parsed.options.undo_forget) {
      return viva::RunUndoCommand(parsed.options, std::cout, std::cerr);
    }
    // The options go to the run, which keeps one list of the photos and no copy of it.
    return viva::RunCommandLine(std::move(parsed.options), std::cout, std::cerr);
  } catch (const std::exception& e) {
    std::cerr << "viva-cli: " << e.what() << '\n';
    return viva::kExitEndedEarly;
  }
}
