#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <system_error>
#include <thread>

#include "platform/file_system.h"
#include "platform/stream.h"

#ifdef _WIN32
#include "platform/windows_api.h"
#include <lmcons.h>
#include <shellapi.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif
#ifdef __linux__
#include <sched.h>
#endif

namespace viva {

std::optional<unsigned> ProcessorsOfCpuMax(std::string_view cpu_max) {
  while (!cpu_max.empty() && (cpu_max.back() == '\n' || cpu_max.back() == ' ')) {
    cpu_max.remove_suffix(1);
  }
  const size_t blank = cpu_max.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const auto whole_number = [](std::string_view text, unsigned long long& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value != 0;
  };
  unsigned long long quota = 0;
  unsigned long long period = 0;
  if (!whole_number(cpu_max.substr(blank + 1), period)) return std::nullopt;
  if (!whole_number(cpu_max.substr(0, blank), quota)) return std::nullopt;  // "max" among them
  const unsigned long long processors = quota / period + (quota % period != 0 ? 1 : 0);
  return static_cast<unsigned>(std::min<unsigned long long>(processors, 1u << 20));
}

namespace {

// At most the first 4 KiB of a small file; empty when it cannot be read.
std::string SmallFileText(const std::filesystem::path& path) {
  std::string text;
#ifdef _WIN32
  std::FILE* file = ::_wfopen(SystemPath(path).c_str(), L"rb");
#else
  std::FILE* file = std::fopen(path.c_str(), "rbe");
#endif
  if (file != nullptr) {
    char buffer[4096];
    const size_t read = std::fread(buffer, 1, sizeof buffer, file);
    text.assign(buffer, read);
    std::fclose(file);
  }
  return text;
}

}  // namespace

std::optional<unsigned> CgroupProcessorLimit(std::string_view self_cgroup,
                                             const std::filesystem::path& cgroup_root) {
  size_t start = 0;  // the start of the cgroup v2 line, "0::/path"
  while (self_cgroup.compare(start, 4, "0::/") != 0) {
    const size_t line_end = self_cgroup.find('\n', start);
    if (line_end == std::string_view::npos) return std::nullopt;
    start = line_end + 1;
  }
  const size_t end = self_cgroup.find('\n', start);
  const std::filesystem::path relative(std::string(
      self_cgroup.substr(start + 4, end == std::string_view::npos ? end : end - start - 4)));
  // From the root down to the process's own cgroup: each level may set a quota of its own.
  std::optional<unsigned> limit;
  const auto consider = [&limit](const std::filesystem::path& folder) {
    const std::optional<unsigned> here = ProcessorsOfCpuMax(SmallFileText(folder / "cpu.max"));
    if (here) {
      limit = limit ? std::min(*limit, *here) : *here;
    }
  };
  std::filesystem::path group = cgroup_root;
  consider(group);
  for (const std::filesystem::path& part : relative) {
    if (part.empty() || part == "." || part == "..") continue;
    group /= part;
    consider(group);
  }
  return limit;
}

#ifdef __linux__

namespace {

unsigned AffinityProcessorCount() {
  // A set of 1,024 processors first; a kernel configured for more refuses it with EINVAL.
  for (int processors = 1024; processors <= (1 << 16); processors *= 2) {
    cpu_set_t* set = CPU_ALLOC(processors);
    if (set == nullptr) return 0;
    const size_t size = CPU_ALLOC_SIZE(processors);
    const int result = ::sched_getaffinity(0, size, set);
    const bool too_small = result != 0 && errno == EINVAL;
    const int count = result == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (result == 0) return static_cast<unsigned>(count);
    if (!too_small) return 0;
  }
  return 0;
}

}  // namespace

unsigned UsableProcessorCount() {
  unsigned processors = AffinityProcessorCount();
  if (processors == 0) processors = std::thread::hardware_concurrency();
  if (const std::optional<unsigned> limit =
          CgroupProcessorLimit(SmallFileText("/proc/self/cgroup"), "/sys/fs/cgroup")) {
    processors = processors == 0 ? *limit : std::min(processors, *limit);
  }
  return processors;
}

#elif defined(_WIN32)

unsigned UsableProcessorCount() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  unsigned processors = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask)) {
    for (DWORD_PTR mask = process_mask; mask != 0; mask &= mask - 1) ++processors;
  }
  // A process whose threads span several processor groups is given no mask: the machine's count.
  return processors != 0 ? processors : std::thread::hardware_concurrency();
}

#else

unsigned UsableProcessorCount() { return std::thread::hardware_concurrency(); }

#endif

#ifdef _WIN32

namespace {

std::string Utf8(const wchar_t* text, int length) {
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::string utf8(static_cast<size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, length, utf8.data(), bytes, nullptr, nullptr);
  return utf8;
}

}  // namespace

CommandLineArguments::CommandLineArguments(int argc, const char* const* argv)
    : count_(argc), values_(argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide != nullptr && count == argc) {
    converted_.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) converted_.push_back(Utf8(wide[i], -1).c_str());
    for (const std::string& argument : converted_) pointers_.push_back(argument.c_str());
    values_ = pointers_.data();
  }
  if (wide != nullptr) ::LocalFree(wide);
}

void UseUtf8Console() {
  ::SetConsoleOutputCP(CP_UTF8);
  ::SetConsoleCP(CP_UTF8);
}

long CurrentProcessId() { return static_cast<long>(::GetCurrentProcessId()); }

std::string CurrentUserKey() {
  wchar_t name[UNLEN + 1];
  DWORD length = UNLEN + 1;
  if (!::GetUserNameW(name, &length) || length <= 1) return "unknown";
  // length counts the terminating zero.
  const std::string text = Utf8(name, static_cast<int>(length - 1));
  return text.empty() ? "unknown" : text;
}

#else

long CurrentProcessId() { return static_cast<long>(::getpid()); }

std::string CurrentUserKey() { return std::to_string(static_cast<unsigned long long>(::getuid())); }

CommandLineArguments::CommandLineArguments(int argc, const char* const* argv)
    : count_(argc), values_(argv) {}

void UseUtf8Console() {}

#endif

#ifdef _WIN32

namespace {

struct HandleCloser {
  HANDLE handle;
  ~HandleCloser() {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};

}  // namespace

int RunProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
               const std::filesystem::path& output) {
  std::wstring command_line = QuoteCommandLineArgument(program.wstring());
  for (const std::string& argument : arguments) {
    command_line += L" " + QuoteCommandLineArgument(PathFromText(argument).wstring());
  }
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HandleCloser written{::CreateFileW(SystemPath(output).c_str(), GENERIC_WRITE,
                                           FILE_SHARE_READ, &inherited, CREATE_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL, nullptr)};
  const HandleCloser input{::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         &inherited, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                         nullptr)};
  if (written.handle == INVALID_HANDLE_VALUE || input.handle == INVALID_HANDLE_VALUE) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category());
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.handle;
  startup.hStdOutput = written.handle;
  startup.hStdError = written.handle;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process)) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category());
  }
  const HandleCloser thread{process.hThread};
  const HandleCloser child{process.hProcess};
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.hProcess, &code)) return -1;
  return static_cast<int>(code);
}

std::vector<std::filesystem::path> ProgramFilesFolders() {
  std::vector<std::filesystem::path> folders;
  for (const wchar_t* variable : {L"ProgramFiles", L"ProgramFiles(x86)"}) {
    const wchar_t* folder = ::_wgetenv(variable);
    if (folder != nullptr && *folder != L'\0') folders.emplace_back(folder);
  }
  return folders;
}

#else

int RunProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
               const std::filesystem::path& output) {
  std::vector<std::string> texts = {program.string()};
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // The program starts with no signal blocked, whatever the thread that starts it blocks: a Ctrl-C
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
  if (spawned != 0) throw std::system_error(spawned, std::generic_category());
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::filesystem::path> ProgramFilesFolders() { return {}; }

#endif

#ifdef _WIN32
std::wstring QuoteCommandLineArgument(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(2 * backslashes, L'\\');
  quoted.push_back(L'"');
  return quoted;
}
#endif

}  // namespace viva
