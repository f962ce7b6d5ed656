/*
 * Exercises the process helpers against real folders, files, descriptors and processor affinities,
 * with text handed in only where a helper parses it. The program search runs over scratch folders,
 * and the cgroup limit over a made-up tree of cpu.max files under a scratch root. Two tests change
 * state of the running process, namely standard error and the affinity. Both keep the former state
 * first and put it back before they end, so later tests in the same process meet it unchanged.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/environment.h"

#ifdef _WIN32
#include "platform/windows_api.h"
#elif defined(__linux__)
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>
#endif

namespace viva {
namespace {

// Folders of a scratch folder, each holding what its row says under the program's file name.
TEST(FindProgramIn, TakesTheFirstFolderThatHoldsTheProgramAsARunnableFile) {
  testing::ScratchDir scratch;
  const std::string file = ProgramFileName("viva-probe");
  const auto folder = [&scratch](const std::string& name) {
    std::filesystem::create_directory(scratch / name);
    return (scratch / name).string();
  };
  // Makes a folder with a runnable file in it and returns the folder. The stream is a temporary,
  // closed at the end of its statement, so the file exists before its permissions are set.
  const auto program = [&](const std::string& name) {
    const std::string where = folder(name);
    std::ofstream(std::filesystem::path(where) / file) << "#!/bin/sh\n";
    // A newly written file has no execute bit on POSIX systems, so without this the search would
    // pass over it.
    std::filesystem::permissions(std::filesystem::path(where) / file,
                                 std::filesystem::perms::owner_all);
    return where;
  };
  const std::string empty = folder("empty");
  const std::string first = program("first");
  const std::string second = program("second");
  const std::string named_so = folder("named-so");  // a folder of the program's name
  // A folder normally carries execute bits too, so a search that looked at permissions alone would
  // stop here instead of going on to the next entry.
  std::filesystem::create_directory(std::filesystem::path(named_so) / file);
  // Only named, never created.
  const std::string missing = (scratch / "missing").string();
  const char sep = PathListSeparator();

  struct Case {
    const char* name;
    std::string folders;
    std::optional<std::filesystem::path> found;
  };
  // With ':' as separator, the row of empty entries reads "::<second>:", which is two empty
  // entries before the folder and one after it.
  const std::vector<Case> cases = {
      {"the first of two", first + sep + second, std::filesystem::path(first) / file},
      {"after a folder without it", empty + sep + second, std::filesystem::path(second) / file},
      {"after a missing folder", missing + sep + first, std::filesystem::path(first) / file},
      {"past empty entries", std::string(1, sep) + sep + second + sep,
       std::filesystem::path(second) / file},
      {"not a folder of its name", named_so + sep + first, std::filesystem::path(first) / file},
      {"in none", empty + sep + missing + sep + named_so, std::nullopt},
      {"an empty list", "", std::nullopt},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(FindProgramIn(row.folders, "viva-probe"), row.found);
  }
}

#ifndef _WIN32
TEST(FindProgramIn, PassesOverAFileThatMayNotBeRun) {
  testing::ScratchDir scratch;
  for (const char* name : {"plain", "runnable"}) {
    std::filesystem::create_directory(scratch / name);
    std::ofstream(scratch / name / "viva-probe") << "#!/bin/sh\n";
  }
  // No execute bit is left for anyone, so the file is not runnable even for the superuser.
  std::filesystem::permissions(scratch / "plain" / "viva-probe",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::permissions(scratch / "runnable" / "viva-probe", std::filesystem::perms::owner_all);
  const std::string folders = (scratch / "plain").string() + ":" + (scratch / "runnable").string();
  EXPECT_EQ(FindProgramIn(folders, "viva-probe"), scratch / "runnable" / "viva-probe");
  EXPECT_FALSE(IsExecutableFile(scratch / "plain" / "viva-probe"));
}
#endif

#ifdef __linux__
// Standard error put on a pseudo-terminal and on a file for the length of one check each.
TEST(StandardErrorIsTerminal, TellsATerminalFromAFile) {
  testing::ScratchDir scratch;
  // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test process.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  // The other end can be opened only after grantpt and unlockpt, in this order.
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  const int file = ::open((scratch / "errors.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  // A second descriptor for the real standard error, since dup2 closes the one it replaces.
  const int kept = ::dup(STDERR_FILENO);
  ASSERT_GE(kept, 0);
  ::dup2(terminal, STDERR_FILENO);
  // Both answers are stored and compared only after standard error is back, so no check runs while
  // it is redirected.
  const bool on_terminal = StandardErrorIsTerminal();
  ::dup2(file, STDERR_FILENO);
  const bool on_file = StandardErrorIsTerminal();
  ::dup2(kept, STDERR_FILENO);
  for (const int fd : {kept, file, terminal, master}) ::close(fd);
  EXPECT_TRUE(on_terminal);
  EXPECT_FALSE(on_file);
}
#endif

struct CpuMaxCase {
  const char *text;
  std::optional<unsigned> processors;
};

TEST(ProcessorsOfCpuMax, ReadsTheQuotaAsWholeProcessorsRoundedUp) {
  // The text is a quota, one space and a period, and the result is their quotient rounded up:
  // 150000 / 100000 is 1.5 and gives 2, and 1 / 100000 still gives 1. A zero, a sign, an exponent,
  // a second space or a third field gives no limit rather than a guess.
  const std::vector<CpuMaxCase> cases = {
      {"200000 100000\n", 2u},
      {"150000 100000", 2u},  // one and a half
      {"50000 100000\n", 1u},
      {"100000 100000", 1u},
      {"1 100000", 1u},
      {"800000 200000", 4u},
      {"max 100000\n", std::nullopt},  // no limit
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"max", std::nullopt},
      {"200000", std::nullopt},
      {"0 100000", std::nullopt},
      {"100000 0", std::nullopt},
      {"-100000 100000", std::nullopt},
      {"2e5 100000", std::nullopt},
      {"200000  100000", std::nullopt},
      {"200000 100000 7", std::nullopt},
  };
  for (const CpuMaxCase &c : cases) {
    EXPECT_EQ(ProcessorsOfCpuMax(c.text), c.processors) << '"' << c.text << '"';
  }
}

// Creates missing parent folders and replaces an earlier cpu.max. Binary mode keeps "\n" from
// becoming "\r\n" on Windows.
void WriteCpuMax(const std::filesystem::path &folder, const std::string &text) {
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "cpu.max", std::ios::binary) << text;
}

TEST(CgroupProcessorLimit, IsTheTightestQuotaFromTheRootDownToTheProcesssCgroup) {
  testing::ScratchDir root;
  WriteCpuMax(root / "machine.slice", "max 100000\n");
  WriteCpuMax(root / "machine.slice" / "box", "300000 100000\n");
  WriteCpuMax(root / "machine.slice" / "box" / "inner", "max 100000\n");
  WriteCpuMax(root / "tight", "50000 100000\n");
  WriteCpuMax(root / "tight" / "loose", "800000 100000\n");
  // As /proc/self/cgroup gives it on a machine that also mounts cgroup v1
  // hierarchies.
  const std::string hybrid = "4:memory:/x\n1:cpu:/\n0::/machine.slice/box/inner\n";
  // Only the "0::" line names the cgroup v2 path. Along it, inner and machine.slice say max and
  // box allows 300000 / 100000, so 3 is the tightest.
  EXPECT_EQ(CgroupProcessorLimit(hybrid, root.path()), 3u);
  EXPECT_EQ(CgroupProcessorLimit("0::/machine.slice/box\n", root.path()), 3u);
  EXPECT_EQ(CgroupProcessorLimit("0::/tight/loose\n", root.path()),
            1u);  // the parent's holds
  EXPECT_EQ(CgroupProcessorLimit("0::/machine.slice\n", root.path()), std::nullopt);
  EXPECT_EQ(CgroupProcessorLimit("0::/\n", root.path()), std::nullopt);
  EXPECT_EQ(CgroupProcessorLimit("0::/not/there\n", root.path()), std::nullopt);
  EXPECT_EQ(CgroupProcessorLimit("1:cpu:/tight\n", root.path()), std::nullopt) << "v1 only";
  EXPECT_EQ(CgroupProcessorLimit("", root.path()), std::nullopt);
  // Written last because a quota at the root caps every path below it: box alone gives 3, with the
  // root's 2 it gives 2.
  WriteCpuMax(root.path(), "200000 100000\n");
  EXPECT_EQ(CgroupProcessorLimit("0::/machine.slice/box\n", root.path()),
            2u);  // the root's own
}

#if defined(__linux__) || defined(_WIN32)

// Runs with the process (on Linux: this thread, which is what the count asks
// about) allowed onto `allowed` processors, and puts the affinity back
// afterwards.
class PinnedAffinity {
 public:
  // Takes the lowest processors already allowed, so the pin never asks for one outside the present
  // mask: from mask 1100 with one allowed it picks 0100. With fewer than `allowed` to pick from,
  // ok() is false and the affinity stays as it was.
  explicit PinnedAffinity(unsigned allowed) {
#ifdef _WIN32
    DWORD_PTR system_mask = 0;
    ok_ = ::GetProcessAffinityMask(::GetCurrentProcess(), &before_, &system_mask) != 0;
    DWORD_PTR mask = 0;
    unsigned taken = 0;
    for (unsigned bit = 0; bit < 8 * sizeof(DWORD_PTR) && taken < allowed; ++bit) {
      if (before_ & (DWORD_PTR{1} << bit)) {
        mask |= DWORD_PTR{1} << bit;
        ++taken;
      }
    }
    ok_ = ok_ && taken == allowed && ::SetProcessAffinityMask(::GetCurrentProcess(), mask) != 0;
#else
    ok_ = ::sched_getaffinity(0, sizeof before_, &before_) == 0;
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    unsigned taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < allowed; ++cpu) {
      if (CPU_ISSET(cpu, &before_)) {
        CPU_SET(cpu, &pinned);
        ++taken;
      }
    }
    ok_ = ok_ && taken == allowed && ::sched_setaffinity(0, sizeof pinned, &pinned) == 0;
#endif
  }
  ~PinnedAffinity() {
#ifdef _WIN32
    // Only a pin that took effect is undone.
    if (ok_) ::SetProcessAffinityMask(::GetCurrentProcess(), before_);
#else
    if (ok_) ::sched_setaffinity(0, sizeof before_, &before_);
#endif
  }
  // A copy would put the affinity back a second time, possibly in the middle of another pin.
  PinnedAffinity(const PinnedAffinity &) = delete;
  PinnedAffinity &operator=(const PinnedAffinity &) = delete;

  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
#ifdef _WIN32
  DWORD_PTR before_ = 0;
#else
  cpu_set_t before_;
#endif
};

TEST(UsableProcessorCount, IsTheProcessorsTheProcessMayRunOn) {
  const unsigned all = UsableProcessorCount();
  ASSERT_GE(all, 1u);
  {
    // The block ends this pin before the next begins. Were it still held, the second would find
    // one processor in the mask and fail to take two.
    PinnedAffinity one(1);
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(UsableProcessorCount(), 1u);
  }
  if (all >= 2) {
    PinnedAffinity two(2);
    ASSERT_TRUE(two.ok());
    EXPECT_EQ(UsableProcessorCount(), 2u);
  }
  // Equal again only if the pins were undone and the count is taken afresh on each call.
  EXPECT_EQ(UsableProcessorCount(), all);
}

#endif

}  // namespace
}  // namespace viva
