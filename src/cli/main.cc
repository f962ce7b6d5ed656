// viva-cli: writes GPS positions from a track log into JPEG photos, from the command line.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/cli_run.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  try {
    viva::UseUtf8Console();
    // Paths arrive whole on every platform, as UTF-8 (on Windows from the UTF-16 command line).
    const std::vector<std::string> arguments = viva::CommandLineArguments(argc, argv);
    std::vector<const char*> pointers;
    for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
    const viva::ParsedCommandLine parsed =
        viva::ParseCommandLine(static_cast<int>(pointers.size()), pointers.data());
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
