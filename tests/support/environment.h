// What tests need from around them: the sample camera photos, a scratch folder, and running an
// independent reader (exiftool) to judge what viva wrote.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace viva::testing {

// The folder of real camera photos, or an empty path when it is absent.
std::filesystem::path CorpusDir();
// Every *.jpg / *.jpeg below the corpus folder (any letter case), sorted.
std::vector<std::filesystem::path> CorpusPhotos();
// The folder of small maker test photos beside the corpus folder ("corpus-makers"), or an empty
// path when it is absent.
std::filesystem::path MakersCorpusDir();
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
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Runs a shell command; returns its exit status and puts its standard output in `out`.
int RunCommand(const std::string& command, std::string* out = nullptr);
// Quotes a path for the shell.
std::string ShellQuote(const std::filesystem::path& path);
// True when exiftool is on the PATH.
bool HaveExiftool();

// A broken-down time of the given fields (month 1-12), daylight saving left for mktime to decide.
std::tm CalendarTime(int year, int month, int day, int hour, int minute, int second);

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

}  // namespace viva::testing
