// A recipe that makes a file's earlier bytes again from its present bytes: the way back from a file
// that a run rewrote, kept in a few kilobytes instead of a copy of the file.
//
// The recipe knows nothing of photo formats. It is found by comparing the two files: whatever the
// earlier file holds that the present one holds too (at the same offset, moved, or shifted behind a
// part that grew) is copied from the present file, and only the rest is kept as literal bytes. A
// JPEG whose Exif segment was rebuilt keeps the old segment's bytes that the new one does not hold
// verbatim; a file whose head was rewritten in place and which grew a block at its end (a HEIF's
// meta box and a new mdat, a DNG's header and a new IFD) keeps the head's old bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/content_digest.h"
#include "platform/stream.h"

namespace viva {

// One step of a recipe: `length` bytes of the present file from offset `from`, or `bytes` as they
// stand.
struct RecipeStep {
  enum class Kind : uint8_t { kCopy = 1, kLiteral = 2 };
  Kind kind = Kind::kCopy;
  uint64_t from = 0;           // kCopy
  uint64_t length = 0;         // kCopy
  std::vector<uint8_t> bytes;  // kLiteral
  friend bool operator==(const RecipeStep&, const RecipeStep&) = default;
};

// The steps in order: their output, one after the other, is the earlier file.
struct RestoreRecipe {
  std::vector<RecipeStep> steps;

  // The earlier file's bytes that the recipe holds itself.
  uint64_t LiteralBytes() const;
  // The size of the file that the recipe makes.
  uint64_t RestoredSize() const;
};

// Finds a recipe that makes `earlier` from `present`, reading both (from any position; their
// positions are left anywhere). Its copy steps lie within `present`; a copy is taken only where the
// bytes agree, so the recipe is right by construction, and RecipeRestores() proves it. Costs a read
// of both files and, where they differ, a look at each differing byte; memory stays within a few
// megabytes whatever the files' sizes. Throws ReadError naming a file that cannot be read or
// holds fewer bytes than its size said (a file changed meanwhile).
RestoreRecipe FindRestoreRecipe(Stream& earlier, Stream& present);

// True when the recipe, applied to `present`, gives exactly the bytes of `earlier`, no more and
// no fewer. Then `earlier_digest` and `present_digest` (when given) receive the digest (content_digest.h) of each
// file, and `present_size` the size of `present` as read: the proof reads every byte of both
// once (a byte of `present` that several steps copy, more often), in order where the steps copy
// in order. Writes nothing. Throws ReadError when either cannot be read.
bool RecipeRestores(const RestoreRecipe& recipe, Stream& present, Stream& earlier,
                    ContentDigest* earlier_digest = nullptr, ContentDigest* present_digest = nullptr,
                    uint64_t* present_size = nullptr);

// Writes what the recipe makes of `present` to `out`, from out's position. Throws ReadError naming
// `present` when it holds fewer bytes than a copy step needs, WriteError when `out` does not take
// them.
void ApplyRestoreRecipe(const RestoreRecipe& recipe, Stream& present, Stream& out);

}  // namespace viva
