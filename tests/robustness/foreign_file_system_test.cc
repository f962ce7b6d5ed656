// Photos tagged in place on the file systems of memory cards and USB drives, mounted through FUSE
// as a desktop without their kernel drivers mounts them: FAT32 (fusefat), exFAT (exfat-fuse) and
// NTFS (ntfs-3g). Each photo must come out byte for byte as on the project's own file system, and
// --keep-time must keep its last-write time. These file systems keep no modes or owners of their
// own, refuse some calls that others take, and accept some that they then ignore.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "robustness/viva_process.h"
#include "support/builders.h"
#include "support/environment.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace viva::testing {
namespace {

namespace fs = std::filesystem;

struct ForeignFileSystem {
  const char* name;
  const char* format;  // makes the file system in the image file $IMAGE
  const char* mount;   // mounts $IMAGE (or the loop device $DEVICE) on $FOLDER
  bool needs_loop_device;
  // fusefat gives a file the time of its rename, as a rename through any program does there.
  bool rename_keeps_time;
};

const ForeignFileSystem kFileSystems[] = {
    {"fat32", "mkfs.vfat -F 32 \"$IMAGE\"", "fusefat -o rw+ \"$IMAGE\" \"$FOLDER\"", false, false},
    {"exfat", "mkfs.exfat \"$IMAGE\"", "mount.exfat-fuse \"$DEVICE\" \"$FOLDER\"", true, true},
    {"ntfs", "mkntfs -q -F -f \"$IMAGE\"", "ntfs-3g \"$IMAGE\" \"$FOLDER\"", false, true},
};

class ForeignFileSystemTest : public ::testing::TestWithParam<ForeignFileSystem> {};

#ifndef _WIN32
std::string Quiet(const std::string& command) { return command + " >/dev/null 2>&1"; }

// A 64 MB image of the file system, mounted on a folder of its own while the object lives.
class MountedImage {
 public:
  explicit MountedImage(const ForeignFileSystem& file_system) {
    image_ = scratch_ / "image";
    folder_ = scratch_ / "mounted";
    fs::create_directories(folder_);
    std::string setup = "IMAGE=" + ShellQuote(image_) + " FOLDER=" + ShellQuote(folder_) +
                        "; truncate -s 64M \"$IMAGE\" && " + file_system.format;
    if (RunCommand(Quiet(setup)) != 0) {
      problem_ = std::string("cannot make the file system (") + file_system.format + ")";
      return;
    }
    std::string device;
    if (file_system.needs_loop_device) {
      if (RunCommand("losetup -f --show " + ShellQuote(image_) + " 2>/dev/null", &device) != 0 ||
          device.empty()) {
        problem_ = "no loop device";
        return;
      }
      device_ = device.substr(0, device.find('\n'));
    }
    const std::string mount = "IMAGE=" + ShellQuote(image_) + " FOLDER=" + ShellQuote(folder_) +
                              " DEVICE=" + ShellQuote(device_) + "; " + file_system.mount;
    if (RunCommand(Quiet(mount)) != 0) {
      problem_ = std::string("cannot mount it (") + file_system.mount + ")";
      return;
    }
    mounted_ = true;
  }
  ~MountedImage() {
    if (mounted_) {
      // A FUSE file system may still be busy with the last close for a moment.
      for (int attempt = 0; attempt < 50; ++attempt) {
        if (RunCommand(Quiet("umount " + ShellQuote(folder_))) == 0) break;
        ::usleep(100000);
      }
    }
    if (!device_.empty()) RunCommand(Quiet("losetup -d " + ShellQuote(fs::path(device_))));
  }
  MountedImage(const MountedImage&) = delete;
  MountedImage& operator=(const MountedImage&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& problem() const { return problem_; }
  const fs::path& folder() const { return folder_; }

 private:
  ScratchDir scratch_;
  fs::path image_;
  fs::path folder_;
  std::string device_;
  bool mounted_ = false;
  std::string problem_;
};

// 2023-06-01 12:00:07 UTC; the DOS form that --keep-time gives keeps 12:00:06.
constexpr time_t kLastWritten = 1685620807;
constexpr time_t kLastWrittenInDosForm = 1685620806;

NamedPhotos Photos() { return PhotosFromNoon(4, 3000, 400000); }

void Lay(const fs::path& folder, const NamedPhotos& photos) {
  LayPhotosWithTrack(folder, photos);
  for (const auto& entry : photos) SetFileTimes(folder / entry.first, kLastWritten, kLastWritten);
}

std::vector<std::string> InPlace(const std::map<std::string, Bytes>& photos) {
  std::vector<std::string> arguments = {"--track", "t.trl", "--zone", "0", "--keep-time",
                                        "--save", "."};
  for (const auto& entry : photos) arguments.push_back(entry.first);
  return arguments;
}
#endif

TEST_P(ForeignFileSystemTest, PhotosAreTaggedInPlaceAsOnAnyOtherFileSystem) {
  VIVA_REQUIRE_POSIX("FUSE file systems mounted from image files");
#ifndef _WIN32
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount file system images";
  if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "needs FUSE (/dev/fuse)";
  const ForeignFileSystem& file_system = GetParam();
  MountedImage mounted(file_system);
  if (!mounted.mounted()) GTEST_SKIP() << file_system.name << ": " << mounted.problem();

  const std::map<std::string, Bytes> photos = Photos();
  ScratchDir reference;
  Lay(reference.path(), photos);
  const ChildResult expected = RunVivaCli(InPlace(photos), reference.path());
  ASSERT_TRUE(expected.exited && expected.status == 0) << expected.err;

  const fs::path folder = mounted.folder() / "DCIM";
  fs::create_directories(folder);
  Lay(folder, photos);
  const ChildResult result = RunVivaCli(InPlace(photos), folder);
  ASSERT_TRUE(result.exited) << result.err;
  EXPECT_EQ(result.status, 0) << result.err;
  for (const auto& entry : photos) {
    SCOPED_TRACE(entry.first);
    const Bytes tagged = ReadFileBytes(reference.path() / entry.first);
    ASSERT_NE(tagged, entry.second) << "the reference run tagged nothing";
    EXPECT_EQ(ReadFileBytes(folder / entry.first), tagged);
    if (file_system.rename_keeps_time) {
      EXPECT_EQ(LastWriteTime(folder / entry.first), kLastWrittenInDosForm);
    }
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    EXPECT_EQ(entry.path().filename().string().rfind("HSNTEMP", 0), std::string::npos)
        << "left behind: " << entry.path();
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(CardsAndDrives, ForeignFileSystemTest, ::testing::ValuesIn(kFileSystems),
                         [](const ::testing::TestParamInfo<ForeignFileSystem>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace viva::testing
