// viva-cli killed at random moments during a batch run over many photos: afterwards every photo is
// either byte-identical to the original or the complete rewrite that an uninterrupted run makes,
// which exiftool reads without error; and an undo of the cut-off run in place puts every photo
// back as it was.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "robustness/viva_process.h"
#include "support/builders.h"
#include "support/environment.h"

namespace viva::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPhotos = 16;
constexpr int kKills = 10;  // runs of each kind (in place, saved) cut off by a kill
// The photos written at once: a kill leaves at most this many temporary files.
constexpr int kJobs = 4;

std::string PhotoName(int i) { return NoonPhotoName(i); }

// Photos a second apart from noon on, of different lengths (10 KB to 85 KB).
NamedPhotos Originals() { return PhotosFromNoon(kPhotos, 10000, 5000); }

void Lay(const fs::path& folder, const NamedPhotos& photos) { LayPhotosWithTrack(folder, photos); }

std::vector<std::string> Arguments(const fs::path& save) {
  std::vector<std::string> arguments = {"--track", "t.trl", "--zone", "0", "--jobs",
                                        std::to_string(kJobs), "--save", save.string()};
  for (int i = 0; i < kPhotos; ++i) arguments.push_back(PhotoName(i));
  return arguments;
}

TEST(KilledRun, EveryPhotoIsOriginalOrCompletelyRewritten) {
  VIVA_REQUIRE_POSIX("viva-cli run under POSIX fault injection (SIGKILL)");
  const std::map<std::string, Bytes> originals = Originals();

  // The uninterrupted run gives the complete rewrites, and how long a run takes.
  ScratchDir reference;
  Lay(reference.path(), originals);
  const auto started = Clock::now();
  const ChildResult whole = RunVivaCli(Arguments(reference.path()), reference.path());
  const auto whole_time =
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
  ASSERT_EQ(whole.status, 0) << whole.err;
  std::map<std::string, Bytes> rewritten;
  for (const auto& [name, bytes] : originals) {
    rewritten[name] = ReadFileBytes(reference / name);
    ASSERT_NE(rewritten[name], bytes) << name << " was not tagged by the whole run";
  }
  if (HaveExiftool()) {
    std::string out;
    const int status = RunCommand("exiftool -q -q -m -S -Error " +
                                      ShellQuote(reference.path()) + "/*.jpg 2>&1",
                                  &out);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;
  }

  // Each kill comes at a random moment within what a run of its kind (in place, or into another
  // folder) took when last seen whole. A run that ends before its kill proves nothing about kills
  // and is timed instead: the range shrinks to it, so that a slow first run (a busy disk, a loaded
  // machine) does not leave most kills landing after the end. Rounds go on until kKills runs per
  // kind were cut off, at most four times as many as that.
  std::mt19937 random(20241216);
  std::map<bool, std::chrono::microseconds> run_time = {{true, whole_time}, {false, whole_time}};
  std::map<bool, int> ended_midway = {{true, 0}, {false, 0}};
  int undos_that_restored = 0;
  for (int round = 0; round < 4 * kKills; ++round) {
    for (bool own_folder : {true, false}) {
      if (ended_midway[own_folder] >= kKills) continue;
      ScratchDir dir;
      Lay(dir.path(), originals);
      const fs::path save = own_folder ? dir.path() : dir / "saved";
      fs::create_directories(save);
      std::uniform_int_distribution<int64_t> delay(0, run_time[own_folder].count());
      const std::chrono::microseconds kill_after(delay(random));
      SCOPED_TRACE("round " + std::to_string(round) + (own_folder ? ", in place" : ", saved") +
                   ", killed after " + std::to_string(kill_after.count()) + " us");
      const auto run_started = Clock::now();
      const ChildResult run = RunVivaCli(Arguments(save), dir.path(), KillAfter(kill_after));
      if (run.killed) {
        ++ended_midway[own_folder];
      } else {
        EXPECT_EQ(run.status, 0) << run.err;
        run_time[own_folder] = std::min(
            run_time[own_folder],
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - run_started));
      }

      for (const auto& [name, bytes] : originals) {
        SCOPED_TRACE(name);
        const Bytes now = ReadFileBytes(dir / name);
        EXPECT_TRUE(now == bytes || (own_folder && now == rewritten.at(name)))
            << "a photo neither original nor completely rewritten, " << now.size() << " bytes";
        if (!own_folder) {
          EXPECT_EQ(now, bytes);
          if (fs::exists(save / name)) {
            EXPECT_EQ(ReadFileBytes(save / name), rewritten.at(name));
          }
        }
      }
      // Whatever else is left is a temporary file of a rewrite that was cut off, or the way back
      // to the photos replaced in place.
      int others = 0;
      for (const auto& entry : fs::directory_iterator(save)) {
        const std::string name = entry.path().filename().string();
        if (originals.count(name) || name == "t.trl" || name == "saved") continue;
        if (own_folder && name == "viva-undo.journal") continue;
        EXPECT_EQ(name.rfind("HSNTEMP", 0), 0u) << name;
        ++others;
      }
      EXPECT_LE(others, kJobs);
      if (!own_folder) continue;

      // The undo of the cut-off run: every photo it replaced is restored, every photo it was
      // about to replace is told as never replaced, and then all are the originals, the journal
      // gone. A run killed before its first entry was on the disk replaced nothing and leaves no
      // run to undo.
      const ChildResult undo = RunVivaCli({"--undo", "."}, dir.path());
      EXPECT_TRUE(undo.exited);
      const bool nothing_recorded = undo.err.find("no run to undo") != std::string::npos;
      if (undo.err.rfind("0 files were put back", 0) != 0 && !nothing_recorded) {
        ++undos_that_restored;
      }
      EXPECT_EQ(undo.status, nothing_recorded ? 1 : 0) << undo.err;
      if (nothing_recorded) {
        for (const auto& [name, bytes] : originals) EXPECT_EQ(ReadFileBytes(dir / name), bytes);
      }
      for (const auto& [name, bytes] : originals) {
        EXPECT_EQ(ReadFileBytes(dir / name), bytes) << name << " after the undo";
      }
      EXPECT_FALSE(fs::exists(dir / "viva-undo.journal"));
    }
  }
  // Kills that came after the run had ended would prove nothing.
  EXPECT_EQ(ended_midway[true], kKills);
  EXPECT_EQ(ended_midway[false], kKills);
  RecordProperty("runs_ended_midway", ended_midway[true] + ended_midway[false]);
  RecordProperty("undos_that_restored_photos", undos_that_restored);
}

}  // namespace
}  // namespace viva::testing
