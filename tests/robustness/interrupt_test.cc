// viva-cli interrupted while it writes (Ctrl-C, its terminal closed, a kill): it removes the
// temporary files of the rewrites under way and ends by the signal, and every photo is the
// original or its complete rewrite.
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "robustness/viva_process.h"
#include "support/builders.h"
#include "support/environment.h"

namespace viva::testing {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32
constexpr int kPhotos = 24;

std::string PhotoName(int i) { return NoonPhotoName(i); }

// Photos of 1 to 3 MB, so that a run takes long enough to be caught writing.
NamedPhotos Originals() { return PhotosFromNoon(kPhotos, 1000000, 90000); }

void Lay(const fs::path& folder, const NamedPhotos& photos) { LayPhotosWithTrack(folder, photos); }

std::vector<std::string> Arguments(const std::string& save) {
  std::vector<std::string> arguments = {"--track", "t.trl", "--zone", "0", "--jobs", "4",
                                        "--save", save};
  for (int i = 0; i < kPhotos; ++i) arguments.push_back(PhotoName(i));
  return arguments;
}

std::vector<std::string> TemporaryFilesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("HSNTEMP", 0) == 0) names.push_back(name);
  }
  return names;
}
#endif

TEST(InterruptedRun, LeavesNoTemporaryFileAndEndsByTheSignal) {
  VIVA_REQUIRE_POSIX("viva-cli run as a child and sent signals");
#ifndef _WIN32
  const std::map<std::string, Bytes> originals = Originals();
  ScratchDir reference;
  Lay(reference.path(), originals);
  const ChildResult complete = RunVivaCli(Arguments("."), reference.path());
  ASSERT_TRUE(complete.exited && complete.status == 0) << complete.err;

  struct Case {
    const char* name;
    int signal_number;
    bool in_place;
  };
  const Case cases[] = {
      {"Ctrl-C, in place", SIGINT, true},
      {"a kill, into a save folder", SIGTERM, false},
      {"the terminal closed, in place", SIGHUP, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A run may end before it is caught writing (a fast machine); then it is tried again.
    bool caught = false;
    for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
      ScratchDir dir;
      Lay(dir.path(), originals);
      const fs::path save = c.in_place ? dir.path() : dir / "tagged";
      if (!c.in_place) fs::create_directories(save);
      const ChildResult run = RunVivaCli(Arguments(c.in_place ? "." : "tagged"), dir.path(),
                                         SignalWhenWriting(c.signal_number, save));
      caught = run.signalled;
      if (caught) {
        EXPECT_FALSE(run.exited) << run.err;
        EXPECT_EQ(run.end_signal, c.signal_number) << run.err;
      } else {
        EXPECT_TRUE(run.exited && run.status == 0) << run.err;
      }
      EXPECT_EQ(TemporaryFilesIn(save), std::vector<std::string>{});
      for (const auto& [name, bytes] : originals) {
        SCOPED_TRACE(name);
        const Bytes now = ReadFileBytes(dir / name);
        const Bytes rewritten = ReadFileBytes(reference / name);
        if (c.in_place) {
          EXPECT_TRUE(now == bytes || now == rewritten);
        } else {
          EXPECT_EQ(now, bytes);
          if (fs::exists(save / name)) {
            EXPECT_EQ(ReadFileBytes(save / name), rewritten);
          }
        }
      }
    }
    EXPECT_TRUE(caught) << "no run was caught writing in five attempts";
  }
#endif
}

TEST(InterruptedRun, AReaderOfItsLinesThatGoesEndsItWithoutLeftovers) {
  VIVA_REQUIRE_POSIX("viva-cli run as a child with its output in a pipe");
#ifndef _WIN32
  // viva-cli -v photos | head -1: the run ends by SIGPIPE, as Unix tools do, its temporary files
  // removed first.
  const std::map<std::string, Bytes> originals = Originals();
  ScratchDir reference;
  Lay(reference.path(), originals);
  ASSERT_EQ(RunVivaCli(Arguments("."), reference.path()).status, 0);
  bool caught = false;
  for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
    ScratchDir dir;
    Lay(dir.path(), originals);
    std::vector<std::string> arguments = Arguments(".");
    arguments.push_back("-v");
    ChildFaults faults;
    faults.close_output_when_writing = true;
    const ChildResult run = RunVivaCli(arguments, dir.path(), faults);
    caught = run.signalled && !run.exited;
    if (caught) {
      EXPECT_EQ(run.end_signal, SIGPIPE) << run.err;
    }
    EXPECT_EQ(TemporaryFilesIn(dir.path()), std::vector<std::string>{});
    for (const auto& [name, bytes] : originals) {
      const Bytes now = ReadFileBytes(dir / name);
      EXPECT_TRUE(now == bytes || now == ReadFileBytes(reference / name)) << name;
    }
  }
  EXPECT_TRUE(caught) << "no run was caught writing in five attempts";
#endif
}

TEST(InterruptedRun, ASignalIgnoredAtTheStartStaysIgnored) {
  VIVA_REQUIRE_POSIX("viva-cli run as a child and sent signals");
#ifndef _WIN32
  // nohup viva-cli ...: the terminal's closing does not end the run.
  const std::map<std::string, Bytes> originals = Originals();
  ScratchDir reference;
  Lay(reference.path(), originals);
  ASSERT_EQ(RunVivaCli(Arguments("."), reference.path()).status, 0);
  ScratchDir dir;
  Lay(dir.path(), originals);
  ChildFaults faults = SignalWhenWriting(SIGHUP);
  faults.ignored_signal = SIGHUP;
  const ChildResult run = RunVivaCli(Arguments("."), dir.path(), faults);
  EXPECT_TRUE(run.exited && run.status == 0) << run.err;
  EXPECT_EQ(TemporaryFilesIn(dir.path()), std::vector<std::string>{});
  for (const auto& entry : originals) {
    EXPECT_EQ(ReadFileBytes(dir / entry.first), ReadFileBytes(reference / entry.first)) << entry.first;
  }
#endif
}

}  // namespace
}  // namespace viva::testing
