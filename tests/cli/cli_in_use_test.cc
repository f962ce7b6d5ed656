// viva-cli on Windows when another program (a viewer, the indexer, a virus scanner, a cloud
// client) keeps a photo open while it is to be replaced in its own folder.
#ifdef _WIN32

#include <gtest/gtest.h>

#include "platform/windows_api.h"

#include <string>
#include <vector>

#include "cli/cli_harness.h"
#include "platform/file_system.h"
#include "support/builders.h"
#include "support/environment.h"

namespace viva::testing {
namespace {

namespace fs = std::filesystem;

const uint32_t kBase = UtcSeconds(2009, 5, 1, 12, 0, 0);

// The photo stays open, shared for reading only, for the whole run: viva reads it, tries to
// replace it for a moment, and then tells it; the other photos are tagged.
TEST(CliInUse, APhotoAnotherProgramKeepsOpenIsToldAndTheOthersAreTagged) {
  ScratchDir dir;
  ASSERT_TRUE(CreateFolder(dir / "photos"));
  WriteTrl20(dir / "track.trl", {{kBase, 35.0f, 139.0f, 10.0f, 4.0f},
                                 {kBase + 100, 35.1f, 139.0f, 10.0f, 4.0f}});
  const std::vector<std::string> names = {"a.jpg", "b.jpg", "c.jpg"};
  for (const std::string& name : names) {
    WriteFileBytes(dir / "photos" / name, PhotoWithDate(true, "2009:05:01 12:00:50"));
  }
  const fs::path held = dir / "photos" / "b.jpg";
  const HANDLE viewer = ::CreateFileW(SystemPath(held).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
  const CliResult result = RunCli({"--track", "track.trl", "--zone", "0", "--save", "photos",
                                   "-v", "photos/a.jpg", "photos/b.jpg", "photos/c.jpg"},
                                  dir.path());
  ::CloseHandle(viewer);

  EXPECT_EQ(result.status, 1) << "a photo that could not be tagged is an error";
  const auto lines = result.Lines();
  ASSERT_EQ(lines.size(), 3u) << result.out << result.err;
  EXPECT_EQ(lines.at("photos/a.jpg").second, "tagged");
  EXPECT_EQ(lines.at("photos/c.jpg").second, "tagged");
  EXPECT_EQ(lines.at("photos/b.jpg").second.find(
                "error: " + NativePath("photos/b.jpg") +
                ": another program has the file open, so it was not replaced"),
            0u)
      << lines.at("photos/b.jpg").second;
  EXPECT_EQ(ReadFileBytes(held), PhotoWithDate(true, "2009:05:01 12:00:50"));
  EXPECT_NE(ReadFileBytes(dir / "photos" / "a.jpg"), PhotoWithDate(true, "2009:05:01 12:00:50"));
  // No temporary file is left; the way back to a.jpg and c.jpg is.
  EXPECT_EQ(FolderEntries(dir / "photos"),
            (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg", "viva-undo.journal"}));
}

}  // namespace
}  // namespace viva::testing

#endif
