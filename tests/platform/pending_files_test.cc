#include "platform/pending_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "platform/file_system.h"
#include "support/environment.h"

namespace viva {
namespace {

namespace fs = std::filesystem;

bool Exists(const fs::path& file) { return KindOf(file) != PathKind::kMissing; }

TEST(PendingFiles, AnInterruptionRemovesThePendingFilesEvenWhileTheyAreOpen) {
  testing::ScratchDir dir;
  const fs::path written = dir / "HSNTEMP-written.JPG";
  const fs::path placed = dir / "HSNTEMP-placed.JPG";
  const fs::path taken = dir / "taken.JPG";
  testing::WriteFileBytes(taken, {1, 2, 3});

  std::unique_ptr<Stream> open = CreatePendingFile(written);
  ASSERT_NE(open, nullptr);
  open->Write("half a photo", 12);
  open->Flush();
  std::unique_ptr<Stream> done = CreatePendingFile(placed);
  ASSERT_NE(done, nullptr);
  done.reset();
  ForgetPendingFile(placed);  // it took its name: no longer pending
  EXPECT_EQ(CreatePendingFile(taken), nullptr) << "a name that is taken";

  RemovePendingFiles();  // while `written` is still open, as a writer has it when interrupted
  open.reset();
  EXPECT_FALSE(Exists(written));
  EXPECT_TRUE(Exists(placed));
  EXPECT_EQ(testing::ReadFileBytes(taken), (std::vector<uint8_t>{1, 2, 3}));

  // Nothing is pending any more: a second removal finds nothing, and a new file is pending again.
  RemovePendingFiles();
  EXPECT_TRUE(Exists(placed));
  ASSERT_NE(CreatePendingFile(written), nullptr);
  RemovePendingFiles();
  EXPECT_FALSE(Exists(written));
}

}  // namespace
}  // namespace viva
