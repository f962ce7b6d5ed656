// The names that are taken for photos, wherever a folder is listed.
#include "exif_read/photo_names.h"

#include <gtest/gtest.h>

namespace viva {
namespace {

// Only the last extension counts, in any case: "g.jpg.bak" and "ah.heic.xmp" are no photos, and
// "jpg" has no extension at all.
TEST(PhotoNames, ExtensionsOfTheReadFormatsInAnyCase) {
  struct Row {
    const char* name;
    bool photo;
  };
  const Row rows[] = {
      {"a.jpg", true},       {"b.JPG", true},          {"c.jpeg", true},   {"D.JpEg", true},
      {"写真.jpg", true},    {"dir/x.jpg", true},      {"e.png", false},   {"f.txt", false},
      {"g.jpg.bak", false},  {"jpg", false},           {"h.jpgx", false},  {"i.jp", false},
      {"", false},           {"p.heic", true},         {"q.HIF", true},    {"r.Heif", true},
      {"s.avif", true},      {"t.tif", true},          {"u.TIFF", true},   {"v.dng", true},
      {"w.CR2", true},       {"x.cr3", true},          {"y.NEF", true},    {"z.ARW", true},
      {"aa.orf", true},      {"ab.RW2", true},         {"ac.raf", true},   {"ad.IIQ", true},
      // Formats viva refuses: a folder does not stand for them.
      {"ae.crw", false},     {"af.MRW", false},        {"ag.x3f", false},  {"ah.heic.xmp", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The names are UTF-8, and u8path reads them as such on every platform; on Windows a plain
    // char path would go through the local code page.
    EXPECT_EQ(IsPhotoName(std::filesystem::u8path(row.name)), row.photo);
  }
}

TEST(PhotoNames, EveryListedExtensionIsLowerCaseWithItsDot) {
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(PhotoExtensions().empty());
  for (const std::string& extension : PhotoExtensions()) {
    SCOPED_TRACE(extension);
    ASSERT_GE(extension.size(), 2u);
    EXPECT_EQ(extension[0], '.');
    for (char c : extension) EXPECT_FALSE(c >= 'A' && c <= 'Z');
    // Ties the list to the test for names, so that the two cannot drift apart.
    EXPECT_TRUE(IsPhotoName("x" + extension));
  }
}

}  // namespace
}  // namespace viva
