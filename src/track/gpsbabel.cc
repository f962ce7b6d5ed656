#include "track/gpsbabel.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#include "platform/stream.h"

namespace viva {

namespace {

const char* GpsbabelInputFormat(TrackFileFormat format) {
  switch (format) {
    case TrackFileFormat::kGarminFit: return "garmin_fit";
    case TrackFileFormat::kTcx: return "gtrnctr";
    case TrackFileFormat::kIgc: return "igc";
    default: return nullptr;
  }
}

bool IsExecutable(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;
#ifdef _WIN32
  return true;
#else
  return access(path.c_str(), X_OK) == 0;
#endif
}

// A new, empty folder for the conversion; removed by the destructor with what it holds.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::filesystem::path candidate = base / ("viva-gpsbabel-" + std::to_string(random()) + std::to_string(random()));
      std::error_code error;
      if (std::filesystem::create_directory(candidate, error)) {
        path_ = candidate;
        return;
      }
    }
    throw OpenError("cannot create a temporary folder in " + PathText(base));
  }
  ~TemporaryFolder() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace

std::optional<std::filesystem::path> FindGpsbabel(const std::filesystem::path& configured) {
  if (!configured.empty()) {
    if (IsExecutable(configured)) return configured;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string list(path);
#ifdef _WIN32
  const char separator = ';';
  const char* program = "gpsbabel.exe";
#else
  const char separator = ':';
  const char* program = "gpsbabel";
#endif
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(separator, start);
    if (end == std::string::npos) end = list.size();
    const std::string folder = list.substr(start, end - start);
    if (!folder.empty()) {
      const std::filesystem::path candidate = std::filesystem::path(folder) / program;
      if (IsExecutable(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

uint32_t ConvertAndParseWithGpsbabel(const std::filesystem::path& path, TrackFileFormat format,
                                     const std::filesystem::path& gpsbabel, uint32_t first_segment,
                                     const TrackFixSink& sink) {
  const std::string name = PathText(path);
  const std::string format_name = TrackFileFormatName(format);
  const char* input_format = GpsbabelInputFormat(format);
  if (input_format == nullptr) throw TrackFileError(name + ": no gpsbabel format for " + format_name);
  const std::optional<std::filesystem::path> program = FindGpsbabel(gpsbabel);
  if (!program) {
    throw TrackFileError(name + ": a " + format_name +
                         " file, which viva reads through the gpsbabel program; it is not installed "
                         "(apt install gpsbabel)");
  }
#ifdef _WIN32
  throw TrackFileError(name + ": a " + format_name + " file; convert it to GPX with gpsbabel first");
#else
  TemporaryFolder folder;
  const std::filesystem::path gpx = folder.path() / "converted.gpx";
  const std::filesystem::path messages = folder.path() / "messages.txt";
  std::vector<std::string> arguments = {program->string(), "-i", input_format, "-f",
                                        path.string(), "-x", "nuketypes,waypoints", "-o", "gpx", "-F", gpx.string()};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    throw TrackFileError(name + ": gpsbabel (" + program->string() + ") could not be started: " +
                         std::generic_category().message(spawned));
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) throw TrackFileError(name + ": lost the gpsbabel process");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::ifstream text(messages);
    std::string first_line;
    std::getline(text, first_line);
    throw TrackFileError(name + ": gpsbabel could not convert this " + format_name + " file" +
                         (first_line.empty() ? std::string() : ": " + first_line.substr(0, 200)));
  }
  const std::unique_ptr<Stream> stream = OpenForRead(gpx);
  const ChunkSource source = [&](char* dst, size_t n) { return stream->Read(dst, n); };
  return ParseXmlTrack(source, name + " (" + format_name + " through gpsbabel)", first_segment, sink);
#endif
}

}  // namespace viva
