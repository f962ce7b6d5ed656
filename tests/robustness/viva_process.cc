#include "robustness/viva_process.h"

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "support/builders.h"
#include "support/environment.h"

namespace viva::testing {

namespace fs = std::filesystem;

#ifdef _WIN32

bool PermissionsBindUs() { return true; }

fs::path FolderReachableByUnprivilegedUser() { return fs::temp_directory_path(); }
fs::path VivaCliForUnprivilegedUser() { return {}; }
std::optional<std::string> UnprivilegedRunUnavailable() {
  return "another user and POSIX permissions, which Windows lacks";
}

ChildResult RunVivaCli(const std::vector<std::string>&, const fs::path&, const ChildFaults&) {
  throw std::logic_error("viva-cli under injected faults needs POSIX (limits, users, signals)");
}

#else

namespace {

constexpr uid_t kNobody = 65534;

// End of file and any error but EINTR both end the loop with the text read so far. A pipe reaches
// end of file when the last copy of its write end is closed.
std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return text;
    }
  }
}

}  // namespace

uid_t UnprivilegedUser() { return ::geteuid() == 0 ? kNobody : ::geteuid(); }

bool PermissionsBindUs() { return ::geteuid() != 0; }

namespace {

// Whether the unprivileged user may access `path` as access(2) `mode` asks, asked of the system
// itself by a child that has become that user (so that ACLs and every folder above count).
bool UnprivilegedUserCan(const fs::path& path, int mode) {
  if (::geteuid() != 0) return ::access(path.c_str(), mode) == 0;
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
      ::_exit(2);
    ::_exit(::access(path.c_str(), mode) == 0 ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A folder of this test program's own in the reachable folder, removed with what it holds when
// the program ends.
class StagingFolder {
 public:
  explicit StagingFolder(const fs::path& base) {
    std::error_code error;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const fs::path candidate = base / ("viva-test-bin-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(attempt));
      if (fs::create_directory(candidate, error)) path_ = candidate;
    }
    if (!path_.empty()) {
      fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec, error);
    }
  }
  ~StagingFolder() {
    std::error_code error;
    if (!path_.empty()) fs::remove_all(path_, error);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

const std::string kBuiltVivaCli = VIVA_BINARY_DIR "/src/cli/viva-cli";

}  // namespace

fs::path FolderReachableByUnprivilegedUser() {
  static const fs::path folder = [] {
    std::error_code error;
    std::vector<fs::path> candidates = {fs::temp_directory_path(error), "/tmp", "/var/tmp",
                                        "/dev/shm"};
    for (const fs::path& candidate : candidates) {
      if (!candidate.empty() && fs::is_directory(candidate, error) &&
          UnprivilegedUserCan(candidate, X_OK)) {
        return candidate;
      }
    }
    return fs::path();
  }();
  return folder;
}

fs::path VivaCliForUnprivilegedUser() {
  static const fs::path program = []() -> fs::path {
    if (UnprivilegedUserCan(kBuiltVivaCli, X_OK)) return kBuiltVivaCli;
    const fs::path base = FolderReachableByUnprivilegedUser();
    if (base.empty()) return {};
    static const StagingFolder staging(base);
    if (staging.path().empty()) return {};
    const fs::path staged = staging.path() / "viva-cli";
    std::error_code error;
    fs::create_hard_link(kBuiltVivaCli, staged, error);
    if (error) fs::copy_file(kBuiltVivaCli, staged, error);
    if (error || !UnprivilegedUserCan(staged, X_OK)) return {};
    return staged;
  }();
  return program;
}

std::optional<std::string> UnprivilegedRunUnavailable() {
  if (FolderReachableByUnprivilegedUser().empty()) {
    return "no folder for scratch files that the unprivileged user (" +
           std::to_string(UnprivilegedUser()) + ") can reach: neither the temporary folder nor " +
           "/tmp, /var/tmp or /dev/shm";
  }
  if (VivaCliForUnprivilegedUser().empty()) {
    return "the unprivileged user (" + std::to_string(UnprivilegedUser()) +
           ") can neither start " + kBuiltVivaCli + " nor a link to it or a copy of it";
  }
  return std::nullopt;
}

ChildResult RunVivaCli(const std::vector<std::string>& arguments, const fs::path& folder,
                       const ChildFaults& faults) {
  // As root, an unprivileged child may not reach the build's own program (a checkout in root's
  // home): it starts a link or copy that it can reach.
  std::string program = VIVA_BINARY_DIR "/src/cli/viva-cli";
  if (faults.unprivileged && ::geteuid() == 0) {
    const fs::path reachable = VivaCliForUnprivilegedUser();
    if (reachable.empty()) throw std::runtime_error(*UnprivilegedRunUnavailable());
    program = reachable.string();
  }
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& text : argv_text) argv.push_back(text.data());
  argv.push_back(nullptr);
  // The caller's environment (sanitizer settings included) with TZ=UTC0, and without the
  // locale's language, as the command-line tests run it: its messages are then the English ones
  // that the tests look for, whatever language the machine speaks.
  std::vector<std::string> env_text = {"TZ=UTC0"};
  for (char** variable = environ; *variable != nullptr; ++variable) {
    bool dropped = false;
    for (const char* name : {"TZ=", "LC_ALL=", "LC_MESSAGES=", "LANG="}) {
      dropped = dropped || std::strncmp(*variable, name, std::strlen(name)) == 0;
    }
    if (!dropped) env_text.emplace_back(*variable);
  }
  std::vector<char*> envp;
  for (std::string& text : env_text) envp.push_back(text.data());
  envp.push_back(nullptr);

  // Standard error comes through a pipe: a limit on file sizes would cut a file short.
  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  int out_pipe[2] = {-1, -1};
  if (faults.close_output_when_writing && ::pipe2(out_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }

  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    // Only async-signal-safe calls from here on.
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    ::dup2(out_pipe[1] >= 0 ? out_pipe[1] : null_fd, 1);
    ::dup2(err_pipe[1], 2);
    ::close(err_pipe[0]);
    ::close(err_pipe[1]);
    if (faults.file_size_limit) {
      ::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead of ending the process
      struct rlimit limit = {static_cast<rlim_t>(*faults.file_size_limit),
                             static_cast<rlim_t>(*faults.file_size_limit)};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    }
    // As a shell starts a command in a pipeline, whatever this test program does with SIGPIPE.
    if (faults.close_output_when_writing) ::signal(SIGPIPE, SIG_DFL);
    if (faults.ignored_signal) ::signal(*faults.ignored_signal, SIG_IGN);
    if (faults.unprivileged && ::geteuid() == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
        ::_exit(126);
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }

  ::close(err_pipe[1]);
  if (out_pipe[1] >= 0) ::close(out_pipe[1]);
  int status = 0;
  ChildResult result;
  if (faults.signal_when_writing || faults.close_output_when_writing) {
    const fs::path watched =
        faults.signal_when_writing_in.empty() ? folder : faults.signal_when_writing_in;
    const auto writing = [&watched] {
      std::error_code error;
      for (fs::directory_iterator entry(watched, error), end; !error && entry != end;
           entry.increment(error)) {
        if (entry->path().filename().string().rfind("HSNTEMP", 0) == 0) return true;
      }
      return false;
    };
    // Until a rewrite is under way, or the child has ended (then it is reaped below).
    for (;;) {
      if (writing()) {
        if (faults.signal_when_writing) {
          result.signalled = ::kill(child, *faults.signal_when_writing) == 0;
        } else {
          ::close(out_pipe[0]);  // the reader goes
          out_pipe[0] = -1;
          result.signalled = true;
        }
        break;
      }
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == child) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  if (faults.kill_after) {
    std::this_thread::sleep_for(*faults.kill_after);
    // The child may have ended already; then the kill finds a zombie and does nothing.
    result.killed = ::kill(child, SIGKILL) == 0;
  }
  if (out_pipe[0] >= 0) ::close(out_pipe[0]);  // the child ended before it was caught writing
  result.err = ReadAll(err_pipe[0]);  // to its end: the child has gone or closed it
  ::close(err_pipe[0]);
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  result.exited = WIFEXITED(status);
  if (WIFSIGNALED(status)) result.end_signal = WTERMSIG(status);
  if (result.exited) {
    result.status = WEXITSTATUS(status);
    result.killed = false;
  }
  return result;
}

#endif

void WriteTrack20(const fs::path& file, const std::vector<SimplePoint>& points) {
  Bytes bytes;
  // Lowest byte first: put(0x0102, 3) appends 02 01 00.
  const auto put = [&bytes](uint32_t value, int count) {
    for (int i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  // A record is 4 + 4 + 4 + 3 + 4 + 1 = 20 bytes.
  for (const SimplePoint& point : points) {
    uint32_t latitude, longitude;
    std::memcpy(&latitude, &point.latitude, 4);
    std::memcpy(&longitude, &point.longitude, 4);
    put(point.time, 4);
    put(latitude, 4);
    put(longitude, 4);
    put(0, 3);  // altitude 0
    put(0, 4);  // speed 0
    put(0, 1);
  }
  WriteFileBytes(file, bytes);
}

std::string NoonPhotoName(int i) { return "p" + std::to_string(100 + i) + ".jpg"; }

NamedPhotos PhotosFromNoon(int count, size_t first_size, size_t step) {
  NamedPhotos photos;
  for (int i = 0; i < count && i < 60; ++i) {
    char date[32];
    std::snprintf(date, sizeof date, "2024:05:17 12:00:%02d", i);
    photos[NoonPhotoName(i)] = PhotoOfSize(date, first_size + static_cast<size_t>(i) * step);
  }
  return photos;
}

void LayPhotosWithTrack(const fs::path& folder, const NamedPhotos& photos) {
  WriteTrack20(folder / "t.trl", {{kNoonUtc - 60, 35.0f, 139.0f}, {kNoonUtc + 60, 36.0f, 140.0f}});
  for (const auto& [name, bytes] : photos) WriteFileBytes(folder / name, bytes);
}

std::vector<uint8_t> PhotoOfSize(const std::string& date_time_original, size_t image_bytes) {
  Bytes photo = PhotoWithDate(true, date_time_original);
  // Entropy-coded bytes (never 0xFF) in front of the final EOI marker.
  Bytes image(image_bytes);
  // Gives 3, 10, 17 and so on, at most 250; a 0xFF would read as the start of a marker.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>((i * 7 + 3) % 251);
  photo.insert(photo.end() - 2, image.begin(), image.end());
  return photo;
}

}  // namespace viva::testing
