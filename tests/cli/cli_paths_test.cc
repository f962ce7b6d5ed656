// viva-cli on folders that a Windows program reaches only through long paths: deeper than 260
// characters (MAX_PATH), as photo folders nested in OneDrive, Dropbox or a NAS become, with names
// that end in a dot or a blank on the way. On other systems the same runs check that nothing
// changes there.
#include <gtest/gtest.h>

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
const std::vector<TrackRecord> kTrack = {
    {kBase, 35.0f, 139.0f, 10.0f, 4.0f},
    {kBase + 100, 35.1f, 139.0f, 10.0f, 4.0f},
    {kBase + 3600, 35.2f, 139.0f, 10.0f, 4.0f},
    {kBase + 3700, 35.3f, 139.0f, 10.0f, 4.0f},
};

// The names of the folders, one inside the other, below the scratch folder.
std::vector<std::string> DeepNames() {
  std::vector<std::string> names = {"OneDrive - 会社.", "写真 "};
  for (int level = 0; level < 11; ++level) {
    names.push_back("2024 旅行 フォルダー level " + std::to_string(level) + " with a long name");
  }
  return names;
}

// Photos in a deep folder, the track in another one.
struct DeepScene {
  ScratchDir dir;
  fs::path photos;
  fs::path tracks;

  DeepScene() {
    photos = dir.path();
    for (const std::string& name : DeepNames()) {
      photos /= PathFromUtf8(name);
      EXPECT_TRUE(CreateFolder(photos)) << PathToUtf8(photos);
    }
    tracks = photos / PathFromUtf8("ログ. ");
    EXPECT_TRUE(CreateFolder(tracks));
    EXPECT_GT(photos.native().size(), 476u);
    WriteTrl20(tracks / "track.trl", kTrack);
    WriteFileBytes(photos / "before.jpg", PhotoWithDate(true, "2009:05:01 11:59:00"));
    WriteFileBytes(photos / "tagged.jpg", PhotoWithDate(true, "2009:05:01 12:00:50"));
    WriteFileBytes(photos / "near.jpg", PhotoWithDate(false, "2009:05:01 12:06:40"));
  }

  std::string Track() const { return PathToUtf8(tracks / "track.trl"); }
  std::string Photo(const char* name) const { return PathToUtf8(photos / name); }
};

// The -v lines of the three photos, keyed by the path as the command line gave it.
std::map<std::string, std::pair<std::string, std::string>> Expected(const fs::path& folder,
                                                                    const char* outcome) {
  return {{PathToUtf8(folder / "before.jpg"), {"2009:05:01 11:59:00", "before track"}},
          {PathToUtf8(folder / "tagged.jpg"), {"2009:05:01 12:00:50", outcome}},
          {PathToUtf8(folder / "near.jpg"), {"2009:05:01 12:06:40", outcome}}};
}

void ExpectNoSystemForm(const CliResult& result) {
  EXPECT_EQ(result.out.find("\\\\?\\"), std::string::npos) << result.out;
  EXPECT_EQ(result.err.find("\\\\?\\"), std::string::npos) << result.err;
}

TEST(CliDeepFolder, ItsPhotosAreTaggedIntoTheirSaveFolder) {
  DeepScene scene;
  const CliResult result = RunCli({"--track", scene.Track(), "--zone", "0", "-v",
                                   PathToUtf8(scene.photos)},
                                  scene.dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.Lines(), Expected(scene.photos, "tagged")) << result.out << result.err;
  ExpectNoSystemForm(result);
  const fs::path save = scene.photos / "VAZIder";
  EXPECT_EQ(FolderEntries(save), (std::vector<std::string>{"near.jpg", "tagged.jpg"}));
  EXPECT_EQ(ReadFileBytes(scene.photos / "tagged.jpg"), PhotoWithDate(true, "2009:05:01 12:00:50"));
  EXPECT_NE(ReadFileBytes(save / "tagged.jpg"), PhotoWithDate(true, "2009:05:01 12:00:50"));

  // The results carry the position: a second run finds it complete.
  const CliResult again = RunCli({"--track", scene.Track(), "--zone", "0", "-v",
                                  PathToUtf8(save / "tagged.jpg"), PathToUtf8(save / "near.jpg")},
                                 scene.dir.path());
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.Lines(),
            (std::map<std::string, std::pair<std::string, std::string>>{
                {PathToUtf8(save / "tagged.jpg"), {"2009:05:01 12:00:50", "GPS complete"}},
                {PathToUtf8(save / "near.jpg"), {"2009:05:01 12:06:40", "GPS complete"}}}))
      << again.out << again.err;
}

// The save folder, the photos' own, given with a trailing separator.
TEST(CliDeepFolder, ItsPhotosAreTaggedInPlace) {
  DeepScene scene;
  const CliResult result =
      RunCli({"--track", scene.Track(), "--zone", "0", "--save", PathToUtf8(scene.photos) + "/",
              "-v", scene.Photo("before.jpg"), scene.Photo("tagged.jpg"), scene.Photo("near.jpg")},
             scene.dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.Lines(), Expected(scene.photos, "tagged")) << result.out << result.err;
  ExpectNoSystemForm(result);
  // No save folder, no temporary file left behind: only the way back to the replaced photos.
  EXPECT_EQ(FolderEntries(scene.photos),
            (std::vector<std::string>{"before.jpg", "near.jpg", "tagged.jpg", "viva-undo.journal",
                                      "ログ. "}));
  EXPECT_EQ(ReadFileBytes(scene.photos / "before.jpg"), PhotoWithDate(true, "2009:05:01 11:59:00"));
  EXPECT_NE(ReadFileBytes(scene.photos / "tagged.jpg"), PhotoWithDate(true, "2009:05:01 12:00:50"));
  const CliResult again =
      RunCli({"--track", scene.Track(), "--zone", "0", "-v", PathToUtf8(scene.photos)},
             scene.dir.path());
  EXPECT_EQ(again.Lines(), Expected(scene.photos, "GPS complete")) << again.out << again.err;
}

// Named from the scratch folder through ".." and with forward slashes, the save folder with a
// trailing separator, and the records written into the deep folder.
TEST(CliDeepFolder, ARelativePathAndTheRecordsReachIt) {
  DeepScene scene;
  std::string relative = DeepNames().front() + "/../";
  for (const std::string& name : DeepNames()) relative += name + "/";
  const fs::path save = scene.photos / "saved";
  ASSERT_TRUE(CreateFolder(save));
  const CliResult result = RunCli(
      {"--track", scene.Track(), "--zone", "0", "--save", PathToUtf8(save) + "/", "--csv",
       PathToUtf8(scene.photos / "records.csv"), "--json",
       PathToUtf8(scene.photos / "records.json"), "--report", PathToUtf8(scene.photos / "map.html"),
       "-v", relative + "tagged.jpg"},
      scene.dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.Lines(),
            (std::map<std::string, std::pair<std::string, std::string>>{
                {relative + "tagged.jpg", {"2009:05:01 12:00:50", "tagged"}}}))
      << result.out << result.err;
  EXPECT_EQ(FolderEntries(save), (std::vector<std::string>{"tagged.jpg"}));
  for (const char* record : {"records.csv", "records.json", "map.html"}) {
    SCOPED_TRACE(record);
    EXPECT_EQ(KindOf(scene.photos / record), PathKind::kFile);
    EXPECT_FALSE(ReadFileBytes(scene.photos / record).empty());
  }
}

}  // namespace
}  // namespace viva::testing
