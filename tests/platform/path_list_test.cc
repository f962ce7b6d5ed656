#include "platform/path_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/path_text.h"
#include "platform/stream.h"

namespace viva {
namespace {

namespace fs = std::filesystem;

struct PathCase {
  const char* name;
  const char* path;       // UTF-8
  const char* file_name;  // what path.filename() gives, written out by hand
};

// Paths of every shape a command line or a folder listing can hand over, with their file names.
std::vector<PathCase> PathCases() {
  std::vector<PathCase> cases = {
      {"bare name", "IMG_0001.JPG", "IMG_0001.JPG"},
      {"relative folder", "trip/day 1/IMG_0002.jpg", "IMG_0002.jpg"},
      {"absolute path", "/home/kenji/photos/a.jpeg", "a.jpeg"},
      {"doubled separator", "trip//b.jpg", "b.jpg"},
      {"dot folders", "./../c.jpg", "c.jpg"},
      {"only a dot", ".", "."},
      {"only two dots", "..", ".."},
      {"dot at the end", "trip/.", "."},
      {"trailing separator", "trip/", ""},
      {"root", "/", ""},
      {"empty", "", ""},
      {"Japanese names", "写真/東京タワー.JPG", "東京タワー.JPG"},
      {"name with a space only", "trip/ ", " "},
  };
#ifdef _WIN32
  const std::vector<PathCase> windows = {
      {"backslashes", "C:\\photos\\d.jpg", "d.jpg"},
      {"mixed separators", "C:/photos\\sub/e.jpg", "e.jpg"},
      {"one-letter folder", "a\\b.jpg", "b.jpg"},
      {"drive-relative", "C:f.jpg", "f.jpg"},
      {"drive alone", "C:", ""},
      {"share", "\\\\server\\share\\g.jpg", "g.jpg"},
  };
  cases.insert(cases.end(), windows.begin(), windows.end());
#endif
  return cases;
}

TEST(PathList, GivesBackEveryPathAsAddedWithItsFileName) {
  const std::vector<PathCase> cases = PathCases();
  PathList list;
  for (const PathCase& c : cases) list.push_back(PathFromText(c.path));
  ASSERT_EQ(list.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const PathCase& c = cases[i];
    SCOPED_TRACE(c.name);
    const fs::path path = PathFromText(c.path);
    EXPECT_EQ(list[i].native(), path.native());
    EXPECT_EQ(PathText(list[i]), c.path);
    EXPECT_EQ(list.Native(i), path.native());
    EXPECT_EQ(PathText(fs::path(list.FileName(i))), c.file_name);
    // std::filesystem is the judge of what a file name is.
    EXPECT_EQ(list.FileName(i), path.filename().native());
  }
}

TEST(PathList, WalksThePathsInOrderAndComparesThemAsSpelt) {
  const PathList list = {"b.jpg", "dir/a.jpg", "", "b.jpg"};
  std::vector<std::string> walked;
  for (const fs::path& path : list) walked.push_back(PathText(path));
  EXPECT_EQ(walked, (std::vector<std::string>{"b.jpg", "dir/a.jpg", "", "b.jpg"}));

  PathList built;
  EXPECT_TRUE(built.empty());
  built.reserve(4, 20);
  for (const char* text : {"b.jpg", "dir/a.jpg", "", "b.jpg"}) built.push_back(fs::path(text));
  EXPECT_EQ(built, list);
  EXPECT_FALSE(built.empty());

  // Where one path ends and the next begins is part of the list: the same characters split
  // otherwise are other paths.
  const PathList resplit = {"b.jpgdir/a.jpg", "", "", "b.jpg"};
  EXPECT_NE(resplit, list);
  EXPECT_NE((PathList{"b.jpg", "dir/a.jpg", ""}), list);
}

}  // namespace
}  // namespace viva
