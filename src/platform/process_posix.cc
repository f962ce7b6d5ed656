// Who this process is, and the programs it runs, on POSIX systems.
#ifndef _WIN32

#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <thread>

#include "platform/file_system.h"
#include "platform/process_internal.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sched.h>
#endif
extern char** environ;

namespace viva {

std::FILE* OpenSmallFile(const std::filesystem::path& path) {
  return std::fopen(path.c_str(), "rbe");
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

#else

unsigned UsableProcessorCount() { return std::thread::hardware_concurrency(); }

#endif

long CurrentProcessId() { return static_cast<long>(::getpid()); }

std::string CurrentUserKey() { return std::to_string(static_cast<unsigned long long>(::getuid())); }

CommandLineArguments::CommandLineArguments(int argc, const char* const* argv)
    : count_(argc), values_(argv) {}

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) != 0; }

void UseUtf8Console() {}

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

bool IsExecutableFile(const std::filesystem::path& path) {
  return IsRegularFile(path) && ::access(path.c_str(), X_OK) == 0;
}

char PathListSeparator() { return ':'; }

std::string ProgramFileName(const std::string& name) { return name; }

}  // namespace viva

#endif  // !_WIN32
