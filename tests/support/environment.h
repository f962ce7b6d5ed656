// What tests need from around them: the sample camera photos, a scratch folder, and running an
// independent reader (exiftool) to judge what viva wrote.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/zone_rules.h"

namespace viva::testing {

// The folder of real camera photos, or an empty path when it is absent.
std::filesystem::path CorpusDir();
// Every *.jpg / *.jpeg below the corpus folder (any letter case), sorted.
std::vector<std::filesystem::path> CorpusPhotos();
// The folder of small maker test photos beside the corpus folder ("corpus-makers"), or an empty
// path when it is absent.
std::filesystem::path MakersCorpusDir();
// The folder of photos in other formats than JPEG beside the corpus folder ("corpus-formats":
// HEIF, DNG, TIFF, RAW, broken HEIF files in bad/), or an empty path when it is absent.
std::filesystem::path FormatsCorpusDir();
// Every *.jpg / *.jpeg below `dir` (any letter case), sorted; none for an empty path.
std::vector<std::filesystem::path> PhotosIn(const std::filesystem::path& dir);

// Skips the test, with the reason, when the corpus is absent.
#define VIVA_REQUIRE_CORPUS()                                                                \
  do {                                                                                       \
    if (::viva::testing::CorpusDir().empty())                                                \
      GTEST_SKIP() << "sample photos not found at " VIVA_CORPUS_DIR " (a clone without them)"; \
  } while (0)

// A fresh folder, removed with everything in it when the object goes.
class ScratchDir {
 public:
  // In the temporary folder (TMPDIR).
  ScratchDir();
  // In `base`, which must exist.
  explicit ScratchDir(const std::filesystem::path& base);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // The name is UTF-8 text.
  std::filesystem::path operator/(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

// Skips the test, with the reason, where the platform lacks what it needs: a POSIX shell and
// tools (env, cd, redirections), POSIX permission bits, the superuser, signals or the TZ variable.
#ifdef _WIN32
#define VIVA_REQUIRE_POSIX(what) GTEST_SKIP() << "needs " what ", which Windows lacks"
#else
#define VIVA_REQUIRE_POSIX(what) \
  do {                           \
  } while (0)
#endif

// Skips the test, with the reason, in a build without zones by name (built without the date
// library, or on a Windows older than 8): there, zone names are refused and only fixed offsets and
// the computer's zone work.
#define VIVA_REQUIRE_TZDB()                                                                     \
  if (!::viva::ZoneRules::Named("Europe/Berlin"))                                               \
  GTEST_SKIP() << "needs zones by name from the tz database, which this build lacks"

// A path from its UTF-8 text and back, on every platform (std::filesystem::path's narrow
// constructor and string() use the Windows code page there, which cannot hold every name).
std::filesystem::path PathFromUtf8(const std::string& text);
std::string PathToUtf8(const std::filesystem::path& path);

// The source tree and the build folder of the test program, whole on every platform: the build
// gives their paths as UTF-8 text, which a narrow path would turn through the Windows code page.
#ifdef VIVA_SOURCE_DIR
inline std::filesystem::path SourceDir() { return PathFromUtf8(VIVA_SOURCE_DIR); }
#endif
#ifdef VIVA_BINARY_DIR
inline std::filesystem::path BinaryDir() { return PathFromUtf8(VIVA_BINARY_DIR); }
#endif

// Runs a shell command (cmd.exe on Windows); returns its exit status and puts its standard output in `out`.
// On POSIX the command runs in the C.UTF-8 locale (LC_ALL), whatever locale the tests run in: the
// judges' output (exiftool, exiv2) and the tools' own messages are then the same for every user,
// and a locale that is named but not installed on the machine draws no warnings into the output.
// A command that sets LC_ALL or unsets it itself (viva-cli's language tests) has the last word.
int RunCommand(const std::string& command, std::string* out = nullptr);
// Quotes a path for the shell (cmd.exe on Windows).
std::string ShellQuote(const std::filesystem::path& path);
// True when libheif's heif-info and heif-convert (Debian's libheif-examples) are on the PATH.
bool HaveHeifTools();
// True when exiftool is on the PATH.
bool HaveExiftool();

// A broken-down time of the given fields (month 1-12), daylight saving left for mktime to decide.
std::tm CalendarTime(int year, int month, int day, int hour, int minute, int second);

// A file's times and permission bits as the C runtime sees them, on every platform. Each fails the
// test (ADD_FAILURE) when the file cannot be examined or changed.
time_t LastWriteTime(const std::filesystem::path& file);
time_t LastAccessTime(const std::filesystem::path& file);
void SetFileTimes(const std::filesystem::path& file, time_t access, time_t modification);
// st_mode & 07777. On Windows only the write bits mean anything: the runtime reports 0666 for a
// writable file and 0444 for a read-only one (FILE_ATTRIBUTE_READONLY).
unsigned FileMode(const std::filesystem::path& file);
void SetFileMode(const std::filesystem::path& file, unsigned mode);
// The mode FileMode() reports after SetFileMode(mode): the mode itself on POSIX, 0666 or 0444 on
// Windows.
unsigned ModeAsKept(unsigned mode);

// Named pipes (FIFOs) that nobody writes, for tests of what a program does when it is given one
// as a file: opening one to read waits for a writer. So that a program that does wait cannot
// hang the test, the pipes get writers of their own, which write nothing and go away at once,
// once the object has lived for `patience` and every 50 ms after until it goes. Only where
// the platform has named pipes in its file system (POSIX): elsewhere creating one fails the test.
class UnwrittenPipes {
 public:
  UnwrittenPipes(std::vector<std::filesystem::path> pipes, std::chrono::seconds patience);
  ~UnwrittenPipes();
  UnwrittenPipes(const UnwrittenPipes&) = delete;
  UnwrittenPipes& operator=(const UnwrittenPipes&) = delete;
  // Whether the pipes had to be given a writer: whoever opened one was waiting for it.
  bool WaitedFor() const { return waited_for_; }

 private:
  std::vector<std::filesystem::path> pipes_;
  std::mutex mutex_;
  std::condition_variable gone_;
  bool going_ = false;
  std::atomic<bool> waited_for_{false};
  std::thread writer_;
};

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
// `count` built photos p000.jpg, p001.jpg, ... in `folder` (made), all taken at `date_time`,
// their Exif blocks in Intel and Motorola order by turns.
void WriteNumberedPhotos(const std::filesystem::path& folder, int count, const std::string& date_time);

}  // namespace viva::testing
