// Who this process is, in the few forms viva needs: its process id, for names of temporary files
// that two processes must not share, an identity of the signed-in user, for names that only
// that user's processes share (the window's single-instance key), and how many processors it may
// run on.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace viva {

// This process's id.
long CurrentProcessId();

// A text that names the signed-in user and is the same in every process of that user: the user id
// in decimal on POSIX, the account name (UTF-8) on Windows. Never empty: "unknown" when the
// platform cannot say.
std::string CurrentUserKey();

// How many processors this process may run on at once: those its affinity allows (taskset, a
// container's cpuset, a job object on Windows), and on Linux no more than its cgroups' CPU quota
// grants (a container started with --cpus), rounded up. The machine's count says nothing of
// either: a container given 2 of 64 processors sees 64. 0 when it cannot be told.
unsigned UsableProcessorCount();

// The processors a cgroup v2 "cpu.max" text grants ("200000 100000": 2; "150000 100000": 2, as
// one and a half processors keep two threads busy part of the time; "max 100000": no limit,
// nullopt). nullopt for a text that is not one.
std::optional<unsigned> ProcessorsOfCpuMax(std::string_view cpu_max);

// The fewest processors granted by the "cpu.max" of the cgroup v2 that `self_cgroup` (the text of
// /proc/self/cgroup) names under `cgroup_root`, or of any cgroup above it up to the root; nullopt
// when none is limited or the text names no cgroup v2.
std::optional<unsigned> CgroupProcessorLimit(std::string_view self_cgroup,
                                             const std::filesystem::path& cgroup_root);

// The program's arguments, argv[0] included, as UTF-8 text (what PathFromText takes), in the form
// of argc and argv. On POSIX they are argv as given, not copied: a command line may name a hundred
// thousand photos. On Windows argv holds the arguments in the ANSI code page, which loses every
// character outside it (a Japanese folder name on a European Windows); they are taken from the
// UTF-16 command line instead, and argc/argv are used only when that cannot be had.
// REQUIRES: argv outlives this object.
class CommandLineArguments {
 public:
  CommandLineArguments(int argc, const char* const* argv);
  CommandLineArguments(const CommandLineArguments&) = delete;
  CommandLineArguments& operator=(const CommandLineArguments&) = delete;

  int count() const { return count_; }
  const char* const* values() const { return values_; }

 private:
  std::vector<std::string> converted_;  // Windows: the arguments of the UTF-16 command line
  std::vector<const char*> pointers_;   // Windows: into converted_
  int count_ = 0;
  const char* const* values_ = nullptr;
};

// True when this process's standard error is a terminal (a console on Windows).
bool StandardErrorIsTerminal();

// Makes the console show UTF-8 text as such (on Windows, where it assumes a code page otherwise);
// nothing elsewhere.
void UseUtf8Console();

// Runs `program` with `arguments` (UTF-8 texts, handed over as they are: no shell reads them),
// without a window, with nothing on its standard input and its standard output and errors written
// to the file `output` (created, or emptied); waits for it to end. Returns its exit code, or -1
// when it did not end normally (a signal) or was lost. Throws std::system_error with the system's
// reason when it cannot be started or `output` cannot be created.
int RunProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
               const std::filesystem::path& output);

// The folders that hold the programs installed for all users: on Windows the Program Files
// folders (the 64-bit one and the 32-bit one) that the environment names; none elsewhere.
std::vector<std::filesystem::path> ProgramFilesFolders();

// Whether `path` names a program that could be started: a regular file that this process may run
// (POSIX: its execute permission is asked; Windows: any regular file).
bool IsExecutableFile(const std::filesystem::path& path);

// The separator between the folders of PATH: ':' on POSIX, ';' on Windows.
char PathListSeparator();

// The file name of the program called `name`: `name` itself on POSIX, `name` + ".exe" on Windows.
std::string ProgramFileName(const std::string& name);

// The program called `name` ("gpsbabel") in the first of `folders` (a list in PATH's form, its
// empty entries passed over) that holds it as an IsExecutableFile; nullopt when none does.
std::optional<std::filesystem::path> FindProgramIn(const std::string& folders,
                                                   const std::string& name);

// FindProgramIn() the folders of the PATH variable; nullopt when PATH is not set.
std::optional<std::filesystem::path> FindProgramOnPath(const std::string& name);

#ifdef _WIN32
// One argument of a command line for CreateProcessW, quoted so that the started program
// (CommandLineToArgvW or its C runtime) reads it back as it was: in double quotes, with the
// backslashes before a quote, or before the closing quote, doubled and the quote escaped.
std::wstring QuoteCommandLineArgument(const std::wstring& argument);
#endif

}  // namespace viva
