#include "track/gpsbabel.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#include "platform/process.h"
#include "platform/stream.h"

namespace viva {

namespace {

#ifdef _WIN32
constexpr char kGpsbabelMissing[] =
    "it is not installed (GPSBabel for Windows from gpsbabel.org, in its own folder under Program Files or on "
    "PATH)";
#else
constexpr char kGpsbabelMissing[] = "it is not installed (apt install gpsbabel)";
#endif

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

#ifdef _WIN32

struct HandleCloser {
  HANDLE handle;
  ~HandleCloser() {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};

// Runs `program` with `arguments`, no window, input from NUL, output and errors into `messages`;
// returns its exit code. Throws with the system's reason when it cannot be started.
DWORD RunProgram(const std::filesystem::path& program, const std::vector<std::wstring>& arguments,
                 const std::filesystem::path& messages) {
  std::wstring command_line = QuoteCommandLineArgument(program.wstring());
  for (const std::wstring& argument : arguments) command_line += L" " + QuoteCommandLineArgument(argument);
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HandleCloser output{::CreateFileW(messages.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)};
  const HandleCloser input{::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (output.handle == INVALID_HANDLE_VALUE || input.handle == INVALID_HANDLE_VALUE) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category());
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.handle;
  startup.hStdOutput = output.handle;
  startup.hStdError = output.handle;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &process)) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category());
  }
  const HandleCloser thread{process.hThread};
  const HandleCloser child{process.hProcess};
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  if (!::GetExitCodeProcess(process.hProcess, &code)) code = 1;
  return code;
}

#endif

}  // namespace

std::optional<std::filesystem::path> FindGpsbabel(const std::filesystem::path& configured) {
  if (!configured.empty()) {
    if (IsExecutable(configured)) return configured;
    return std::nullopt;
  }
#ifdef _WIN32
  // GPSBabel's Windows installer does not put its folder on PATH.
  for (const wchar_t* variable : {L"ProgramFiles", L"ProgramFiles(x86)"}) {
    const wchar_t* folder = _wgetenv(variable);
    if (folder == nullptr) continue;
    const std::filesystem::path candidate = std::filesystem::path(folder) / "GPSBabel" / "gpsbabel.exe";
    if (IsExecutable(candidate)) return candidate;
  }
#endif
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
    throw TrackFileError(name + ": a " + format_name + " file, which viva reads through the gpsbabel program; " +
                         kGpsbabelMissing);
  }
  TemporaryFolder folder;
  const std::filesystem::path gpx = folder.path() / "converted.gpx";
  const std::filesystem::path messages = folder.path() / "messages.txt";
#ifdef _WIN32
  const std::wstring input_format_text(input_format, input_format + std::char_traits<char>::length(input_format));
  DWORD exit_code = 0;
  try {
    exit_code = RunProgram(*program, {L"-i", input_format_text, L"-f", path.wstring(), L"-x", L"nuketypes,waypoints",
                                      L"-o", L"gpx", L"-F", gpx.wstring()},
                           messages);
  } catch (const std::system_error& error) {
    throw TrackFileError(name + ": gpsbabel (" + PathText(*program) + ") could not be started: " + error.what());
  }
  const bool converted = exit_code == 0;
#else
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
  // gpsbabel starts with no signal blocked, whatever the thread that starts it blocks: a Ctrl-C
  // ends it with the run.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    throw TrackFileError(name + ": gpsbabel (" + program->string() + ") could not be started: " +
                         std::generic_category().message(spawned));
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) throw TrackFileError(name + ": lost the gpsbabel process");
  }
  const bool converted = WIFEXITED(status) && WEXITSTATUS(status) == 0;
#endif
  if (!converted) {
    std::ifstream text(messages);
    std::string first_line;
    std::getline(text, first_line);
    if (!first_line.empty() && first_line.back() == '\r') first_line.pop_back();
    throw TrackFileError(name + ": gpsbabel could not convert this " + format_name + " file" +
                         (first_line.empty() ? std::string() : ": " + first_line.substr(0, 200)));
  }
  const std::unique_ptr<Stream> stream = OpenForRead(gpx);
  const ChunkSource source = [&](char* dst, size_t n) { return stream->Read(dst, n); };
  return ParseXmlTrack(source, name + " (" + format_name + " through gpsbabel)", first_segment, sink);
}

}  // namespace viva
