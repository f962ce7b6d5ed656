#include "platform/content_digest.h"

#include <gtest/gtest.h>

#include <string>

namespace viva {
namespace {

// The digests that xxh128sum (Debian's xxhash) prints for these inputs, written out as it
// printed them.
TEST(ContentDigest, GivesTheDigestsXxh128sumPrints) {
  struct Case {
    const char* name;
    std::string message;
    const char* digest;
  } cases[] = {
      {"empty", "", "99aa06d3014798d86001c324468d497f"},
      {"abc", "abc", "06b05ab6733a618578af5f94892f3950"},
      {"56 bytes", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "3d62d22a5169b016c0d894fd4828a1a7"},
      {"a million a", std::string(1000000, 'a'), "a545df8e384a9579b1fd6fae5285c4eb"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(HexText(DigestOf(row.message.data(), row.message.size())), row.digest);
    // Added in uneven pieces, the same.
    DigestBuilder pieces;
    for (size_t at = 0; at < row.message.size();) {
      const size_t n = std::min<size_t>(row.message.size() - at, 1 + at % 997);
      pieces.Add(row.message.data() + at, n);
      at += n;
    }
    EXPECT_EQ(HexText(pieces.Finish()), row.digest);
    MemoryStream stream(std::vector<uint8_t>(row.message.begin(), row.message.end()));
    stream.Seek(7);  // read from the start whatever the position
    uint64_t size = 0;
    EXPECT_EQ(HexText(DigestOfStream(stream, &size)), row.digest);
    EXPECT_EQ(size, row.message.size());
  }
}

}  // namespace
}  // namespace viva
