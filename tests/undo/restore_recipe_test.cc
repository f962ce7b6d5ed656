#include "undo/restore_recipe.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/errors.h"
#include "support/builders.h"
#include "platform/content_digest.h"

namespace viva {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Noise(size_t n, uint32_t seed) { return testing::NoiseBytes(n, seed); }

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes joined;
  for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

Bytes Changed(Bytes bytes, std::initializer_list<size_t> offsets) {
  for (size_t at : offsets) bytes[at] ^= 0x5A;
  return bytes;
}

Bytes Applied(const RestoreRecipe& recipe, const Bytes& present) {
  MemoryStream from(present);
  MemoryStream out;
  ApplyRestoreRecipe(recipe, from, out);
  return out.bytes();
}

// The shapes of change that the writers make, each with the most literal bytes a recipe may need
// for it: the bytes of the earlier file that the present one does not hold anywhere.
TEST(RestoreRecipe, KeepsOnlyWhatTheRewriteTookAway) {
  const Bytes head = Noise(20, 1);           // SOI, APP0
  const Bytes exif = Noise(1000, 2);         // a TIFF structure that the rebuild rewrites
  const Bytes thumbnail = Noise(4000, 3);    // carried over verbatim, to another offset
  const Bytes image = Noise(200000, 4);      // the image data behind the segment
  const Bytes box_head = Noise(32, 5);       // ftyp
  const Bytes meta = Noise(3000, 6);         // a meta box rewritten in place
  const Bytes mdat = Noise(3 * 1024 * 1024, 7);  // large enough for coarse blocks
  const Bytes dng_ifd = Noise(2000, 8);
  const Bytes zeros(65536, 0);
  struct Case {
    const char* name;
    Bytes earlier;
    Bytes present;
    uint64_t most_literal;
  } cases[] = {
      {"unchanged", Join({head, exif, image}), Join({head, exif, image}), 0},
      {"an Exif segment rebuilt longer, its thumbnail moved, the image data shifted",
       Join({head, exif, thumbnail, image}),
       Join({head, Noise(1300, 9), Noise(40, 10), thumbnail, image}), 1000},
      {"an Exif segment rebuilt shorter", Join({head, Noise(5000, 11), image}),
       Join({head, Noise(100, 12), image}), 5000},
      {"a thumbnail moved before what used to precede it",
       Join({head, exif, thumbnail, image}), Join({head, thumbnail, Noise(700, 13), image}), 1000},
      {"a head rewritten in place and a block appended (HEIF meta and a new mdat)",
       Join({box_head, meta, mdat}),
       Join({box_head, Changed(meta, {10, 11, 12, 1500, 2999}), mdat, Noise(20000, 14)}), 5},
      {"a head that grew and a block appended (the old data shifted, not by the growth)",
       Join({box_head, meta, mdat}),
       Join({box_head, Noise(24, 15), Changed(meta, {100}), mdat, Noise(5000, 16)}), 1},
      {"a DNG header pointed elsewhere and an IFD appended", Join({Noise(8, 17), dng_ifd, image}),
       Join({Changed(Noise(8, 17), {4, 5, 6, 7}), dng_ifd, image, Noise(500, 18)}), 4},
      {"a changed stretch between long runs of zeros", Join({zeros, Noise(100, 19), zeros}),
       Join({zeros, Noise(200, 20), zeros}), 100},
      {"a sidecar written anew", Noise(3000, 21), Noise(3500, 22), 3000},
      {"the earlier file empty", {}, Noise(1000, 23), 0},
      {"the present file empty", Noise(1000, 24), {}, 1000},
      {"both empty", {}, {}, 0},
      {"shorter than a block", Noise(10, 25), Noise(12, 26), 10},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    MemoryStream earlier(row.earlier, "earlier");
    MemoryStream present(row.present, "present");
    const RestoreRecipe recipe = FindRestoreRecipe(earlier, present);
    EXPECT_EQ(Applied(recipe, row.present), row.earlier);
    EXPECT_EQ(recipe.RestoredSize(), row.earlier.size());
    EXPECT_LE(recipe.LiteralBytes(), row.most_literal);
    for (const RecipeStep& step : recipe.steps) {
      if (step.kind == RecipeStep::Kind::kCopy) {
        EXPECT_LE(step.from + step.length, row.present.size());
        EXPECT_GT(step.length, 0u);
      } else {
        EXPECT_FALSE(step.bytes.empty());
      }
    }
    ContentDigest digest{};
    ContentDigest present_digest{};
    uint64_t present_size = 0;
    EXPECT_TRUE(RecipeRestores(recipe, present, earlier, &digest, &present_digest, &present_size));
    EXPECT_EQ(digest, DigestOf(row.earlier.data(), row.earlier.size()));
    EXPECT_EQ(present_digest, DigestOf(row.present.data(), row.present.size()));
    EXPECT_EQ(present_size, row.present.size());
  }
}

// Random edits of every kind one after the other (overwrites, insertions, removals, moves, blocks
// appended and cut off): the recipe always gives the earlier bytes back.
TEST(RestoreRecipe, MakesTheEarlierFileAgainAfterAnyEdits) {
  std::mt19937 random(20250101);
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const size_t size = std::uniform_int_distribution<size_t>(0, round < 100 ? 5000 : 300000)(random);
    const Bytes earlier = Noise(size, static_cast<uint32_t>(round) + 100);
    Bytes present = earlier;
    const int edits = std::uniform_int_distribution<int>(1, 6)(random);
    for (int e = 0; e < edits; ++e) {
      const size_t at = present.empty() ? 0 : random() % (present.size() + 1);
      const size_t n = random() % 300 + 1;
      switch (random() % 5) {
        case 0:  // overwrite
          for (size_t i = at; i < std::min(present.size(), at + n); ++i) present[i] = static_cast<uint8_t>(random());
          break;
        case 1: {  // insert
          const Bytes inserted = Noise(n, static_cast<uint32_t>(random()));
          present.insert(present.begin() + static_cast<ptrdiff_t>(at), inserted.begin(), inserted.end());
          break;
        }
        case 2:  // remove
          present.erase(present.begin() + static_cast<ptrdiff_t>(at),
                        present.begin() + static_cast<ptrdiff_t>(std::min(present.size(), at + n)));
          break;
        case 3: {  // move a piece to the end
          const size_t end = std::min(present.size(), at + n);
          const Bytes piece(present.begin() + static_cast<ptrdiff_t>(at), present.begin() + static_cast<ptrdiff_t>(end));
          present.erase(present.begin() + static_cast<ptrdiff_t>(at), present.begin() + static_cast<ptrdiff_t>(end));
          present.insert(present.end(), piece.begin(), piece.end());
          break;
        }
        default:  // a copy of a piece, appended (a second reference to the same bytes)
          present.insert(present.end(), present.begin() + static_cast<ptrdiff_t>(at),
                         present.begin() + static_cast<ptrdiff_t>(std::min(present.size(), at + n)));
          break;
      }
    }
    MemoryStream earlier_stream(earlier);
    MemoryStream present_stream(present);
    const RestoreRecipe recipe = FindRestoreRecipe(earlier_stream, present_stream);
    ASSERT_EQ(Applied(recipe, present), earlier);
    // Copies out of order (a piece moved to the end) still give each file's digest.
    ContentDigest earlier_digest{};
    ContentDigest present_digest{};
    EXPECT_TRUE(RecipeRestores(recipe, present_stream, earlier_stream, &earlier_digest, &present_digest));
    EXPECT_EQ(earlier_digest, DigestOf(earlier.data(), earlier.size()));
    EXPECT_EQ(present_digest, DigestOf(present.data(), present.size()));
  }
}

// The proof refuses a recipe that gives one byte wrong, one byte more or less, or copies from
// beyond the present file's end.
TEST(RestoreRecipe, TheProofRefusesAnyRecipeThatIsNotExact) {
  const Bytes earlier = Join({Noise(100, 30), Noise(5000, 31)});
  const Bytes present = Join({Noise(120, 32), Noise(5000, 31)});
  MemoryStream earlier_stream(earlier);
  MemoryStream present_stream(present);
  const RestoreRecipe right = FindRestoreRecipe(earlier_stream, present_stream);
  ASSERT_TRUE(RecipeRestores(right, present_stream, earlier_stream));
  ASSERT_EQ(right.steps.size(), 2u);
  ASSERT_EQ(right.steps[0].kind, RecipeStep::Kind::kLiteral);
  ASSERT_EQ(right.steps[1].kind, RecipeStep::Kind::kCopy);

  struct Case {
    const char* name;
    void (*spoil)(RestoreRecipe&);
  } cases[] = {
      {"a literal byte wrong", [](RestoreRecipe& r) { r.steps[0].bytes[50] ^= 1; }},
      {"a literal byte more", [](RestoreRecipe& r) { r.steps[0].bytes.push_back(0); }},
      {"a byte fewer", [](RestoreRecipe& r) { --r.steps[1].length; }},
      {"a copy from one byte further on", [](RestoreRecipe& r) { ++r.steps[1].from; }},
      {"a copy beyond the end", [](RestoreRecipe& r) { r.steps[1].from += 100000; }},
      {"a step more", [](RestoreRecipe& r) { r.steps.push_back(r.steps[1]); }},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    RestoreRecipe spoilt = right;
    row.spoil(spoilt);
    EXPECT_FALSE(RecipeRestores(spoilt, present_stream, earlier_stream));
  }
}

// A stream that says it holds more than it gives: a file cut short while it is read.
class ShrunkStream : public MemoryStream {
 public:
  using MemoryStream::MemoryStream;
  uint64_t Size() const override { return MemoryStream::Size() + 10; }
};

TEST(RestoreRecipe, AFileThatEndsBeforeItsSizeIsAReadErrorNamingIt) {
  ShrunkStream earlier(Noise(3000, 40), "photo.jpg");
  MemoryStream present(Noise(3000, 41), "result");
  try {
    FindRestoreRecipe(earlier, present);
    FAIL() << "a recipe was found for a file that ended early";
  } catch (const ReadError& error) {
    EXPECT_NE(std::string(error.what()).find("photo.jpg"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace viva
