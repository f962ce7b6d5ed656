#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace viva {
namespace {

// The examples of FIPS 180-2 and of NIST's test vectors, digests written out as published.
TEST(Sha256, GivesThePublishedDigests) {
  struct Case {
    const char* name;
    std::string message;
    const char* digest;
  } cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"a million a", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(HexText(Sha256Of(row.message.data(), row.message.size())), row.digest);
    // Added in uneven pieces, the same.
    Sha256 pieces;
    for (size_t at = 0; at < row.message.size();) {
      const size_t n = std::min<size_t>(row.message.size() - at, 1 + at % 997);
      pieces.Add(row.message.data() + at, n);
      at += n;
    }
    EXPECT_EQ(HexText(pieces.Finish()), row.digest);
    MemoryStream stream(std::vector<uint8_t>(row.message.begin(), row.message.end()));
    stream.Seek(7);  // read from the start whatever the position
    uint64_t size = 0;
    EXPECT_EQ(HexText(Sha256OfStream(stream, &size)), row.digest);
    EXPECT_EQ(size, row.message.size());
  }
}

}  // namespace
}  // namespace viva
