// Stands in for gpsbabel in the tests of how viva runs it: takes gpsbabel's arguments
// (-i FORMAT -f INPUT -x FILTER -o gpx -F OUTPUT), checks that the input's name arrived whole by
// opening it, and writes a GPX of two points to OUTPUT. An input holding "FAIL" makes it say why on
// standard error and exit with 1, as gpsbabel does when it cannot read a file. Started with SIGINT,
// SIGTERM or SIGHUP blocked (a Ctrl-C would not end it), it says so and exits with 3.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#ifndef _WIN32
#include <signal.h>
#endif

#ifdef _WIN32
#include <filesystem>
int wmain(int argc, wchar_t** wide) {
  std::filesystem::path input, output;
  for (int i = 1; i + 1 < argc; ++i) {
    const std::wstring flag = wide[i];
    if (flag == L"-f") input = wide[i + 1];
    if (flag == L"-F") output = wide[i + 1];
  }
#else
int main(int argc, char** argv) {
  std::string input, output;
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "-f") input = argv[i + 1];
    if (flag == "-F") output = argv[i + 1];
  }
#endif
#ifndef _WIN32
  sigset_t blocked;
  sigemptyset(&blocked);
  sigprocmask(SIG_BLOCK, nullptr, &blocked);
  if (sigismember(&blocked, SIGINT) || sigismember(&blocked, SIGTERM) || sigismember(&blocked, SIGHUP)) {
    std::cerr << "stand-in: started with signals blocked\n";
    return 3;
  }
#endif
  std::ifstream in(input, std::ios::binary);
  if (!in) {
    std::cerr << "stand-in: cannot open the input\n";
    return 2;
  }
  std::stringstream text;
  text << in.rdbuf();
  if (text.str().find("FAIL") != std::string::npos) {
    std::cerr << "stand-in: this file cannot be read\n";
    return 1;
  }
  std::ofstream(output, std::ios::binary)
      << "<?xml version=\"1.0\"?><gpx version=\"1.1\"><trk><trkseg>"
         "<trkpt lat=\"48.1\" lon=\"11.5\"><time>2024-05-17T10:00:00Z</time></trkpt>"
         "<trkpt lat=\"48.2\" lon=\"11.6\"><time>2024-05-17T10:01:00Z</time></trkpt>"
         "</trkseg></trk></gpx>\n";
  return 0;
}
