// Running viva-cli as a child process under injected faults: a limit on the size of every file it
// writes (a full disk), another user (so that folder and file permissions apply even when the
// tests run as root), or a kill -9 after a given delay. Also the small photos and track logs those
// runs work on.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace viva::testing {

struct ChildFaults {
  // RLIMIT_FSIZE for the child: a write that would make a file longer fails with EFBIG.
  std::optional<uint64_t> file_size_limit;
  // Run as an unprivileged user when the tests run as root (permissions do not bind root).
  bool unprivileged = false;
  // SIGKILL the child this long after it was started.
  std::optional<std::chrono::microseconds> kill_after;
  // Send the child this signal as soon as a temporary file of a rewrite (HSNTEMP*) shows up in
  // `signal_when_writing_in` (the child's folder when empty), or not at all if the child ends first.
  std::optional<int> signal_when_writing;
  std::filesystem::path signal_when_writing_in;
  // Started with this signal ignored, as nohup starts a program (SIGHUP).
  std::optional<int> ignored_signal;
  // Standard output goes to a pipe whose reader goes away (as `| head` does) once a rewrite's
  // temporary file shows up where signal_when_writing_in says.
  bool close_output_when_writing = false;
};

struct ChildResult {
  bool exited = false;   // ended by itself (not by a signal)
  int status = -1;       // its exit status when it exited
  bool killed = false;   // ended by the SIGKILL of kill_after
  bool signalled = false;  // signal_when_writing was sent, or the output closed, while it ran
  int end_signal = 0;    // the signal that ended it, when one did
  std::string err;       // standard error
};

inline ChildFaults FileSizeLimit(uint64_t bytes) {
  ChildFaults faults;
  faults.file_size_limit = bytes;
  return faults;
}
inline ChildFaults Unprivileged() {
  ChildFaults faults;
  faults.unprivileged = true;
  return faults;
}
inline ChildFaults SignalWhenWriting(int signal_number, std::filesystem::path folder = {}) {
  ChildFaults faults;
  faults.signal_when_writing = signal_number;
  faults.signal_when_writing_in = std::move(folder);
  return faults;
}
inline ChildFaults KillAfter(std::chrono::microseconds delay) {
  ChildFaults faults;
  faults.kill_after = delay;
  return faults;
}

// Runs VIVA_BINARY_DIR/src/cli/viva-cli with `arguments` in `folder`, TZ=UTC0, standard output
// discarded, under the faults given. POSIX only (resource limits, other users, signals): on Windows
// it throws std::logic_error, and the tests that use it skip there.
ChildResult RunVivaCli(const std::vector<std::string>& arguments,
                       const std::filesystem::path& folder, const ChildFaults& faults = {});

#ifndef _WIN32
// The user id that `unprivileged` children run as (the caller's own when it is not root).
uid_t UnprivilegedUser();
#endif

// What a test that runs as the unprivileged user (a child with Unprivileged(), or the test itself
// with its effective user changed) needs when the tests run as root: a folder for its scratch
// files that the unprivileged user can reach, and a viva-cli it can start. A checkout in root's
// home (mode 700) or below a `mktemp -d` folder, and a temporary folder of that kind, are closed
// to other users. The temporary folder is taken when every folder above it is open to the user,
// else the first of /tmp, /var/tmp and /dev/shm that is; viva-cli is the build's own when the user
// can start it there, else a link to it (or a copy) in such a folder, made once per test program.
// Both are empty when nothing of the kind can be had; UnprivilegedRunUnavailable() then says why.
// When the tests do not run as root they are the temporary folder and the build's viva-cli.
std::filesystem::path FolderReachableByUnprivilegedUser();
std::filesystem::path VivaCliForUnprivilegedUser();
// Why a test that runs as the unprivileged user cannot be arranged here, or nothing when it can.
std::optional<std::string> UnprivilegedRunUnavailable();

// Skips the test, with the reason, when UnprivilegedRunUnavailable() gives one.
#define VIVA_REQUIRE_UNPRIVILEGED_RUN()                                              \
  do {                                                                               \
    if (auto why = ::viva::testing::UnprivilegedRunUnavailable()) GTEST_SKIP() << *why; \
  } while (0)
// True when permissions bind the tests' own process (it is not root).
bool PermissionsBindUs();

// Writes a TRL20 track log of points (time, latitude, longitude), altitude 0, speed 0.
struct SimplePoint {
  uint32_t time;
  float latitude;
  float longitude;
};
void WriteTrack20(const std::filesystem::path& file, const std::vector<SimplePoint>& points);

// A photo (Intel order) shot at `date_time_original` whose image data is `image_bytes` long, so
// that copying it takes many buffered writes.
std::vector<uint8_t> PhotoOfSize(const std::string& date_time_original, size_t image_bytes);

// UTC seconds of 2024-05-17 12:00:00, the time that the photos above are given in tests (as
// "2024:05:17 12:00:00", run with the zone 0).
constexpr uint32_t kNoonUtc = 1715947200;

// Photos by name: "p100.jpg", "p101.jpg", ... (NoonPhotoName), shot a second apart from noon on,
// the i-th with first_size + i * step bytes of image data. At most 60.
using NamedPhotos = std::map<std::string, std::vector<uint8_t>>;
std::string NoonPhotoName(int i);
NamedPhotos PhotosFromNoon(int count, size_t first_size, size_t step);

// Writes the photos into `folder`, beside a track log "t.trl" from a minute before noon to a
// minute after, which encloses them all.
void LayPhotosWithTrack(const std::filesystem::path& folder, const NamedPhotos& photos);

}  // namespace viva::testing
