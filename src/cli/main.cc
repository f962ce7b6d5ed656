// viva-cli: writes GPS positions from a track log into JPEG photos, from the command line.
#include <exception>
#include <iostream>

#include "cli/cli_options.h"
#include "cli/cli_run.h"

int main(int argc, char** argv) {
  try {
    const viva::ParsedCommandLine parsed = viva::ParseCommandLine(argc, argv);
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
    return viva::RunCommandLine(parsed.options, std::cout, std::cerr);
  } catch (const std::exception& e) {
    std::cerr << "viva-cli: " << e.what() << '\n';
    return viva::kExitEndedEarly;
  }
}
