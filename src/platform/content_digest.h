// Digests that tell whether a file still holds the bytes that viva wrote, or that it read: XXH3's
// 128-bit hash (xxHash 0.8, Debian's libxxhash-dev, BSD-2-Clause), built into the program from its
// header alone on every platform, so that the Windows program needs no library beside it.
//
// Not a cryptographic digest, and none is needed: what it guards against is a file edited or
// replaced by another program, not one made to match on purpose, and its 128 bits make such a
// match by chance practically impossible. It runs at the memory's speed on every processor (12 GB/s
// here, against 2.2 GB/s for SHA-256 with the processor's SHA extensions and about a quarter of
// that without them), so that digesting a photo twice costs far less than flushing it to the disk.
// The bytes are XXH3's canonical form, as xxh128sum prints them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/stream.h"

namespace viva {

using ContentDigest = std::array<uint8_t, 16>;

// A digest computed piece by piece.
class DigestBuilder {
 public:
  DigestBuilder();
  ~DigestBuilder();
  DigestBuilder(const DigestBuilder&) = delete;
  DigestBuilder& operator=(const DigestBuilder&) = delete;

  void Add(const void* bytes, size_t n);
  // The digest of everything added so far.
  ContentDigest Finish() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The digest of `n` bytes.
ContentDigest DigestOf(const void* bytes, size_t n);

// The digest of the stream's bytes from its start to its end, and, when `size` is given, their
// count; the stream's position is left at its end. Throws ReadError naming the stream when it
// cannot be read.
ContentDigest DigestOfStream(Stream& stream, uint64_t* size = nullptr);

// Lower-case hexadecimal, as xxh128sum prints it.
std::string HexText(const ContentDigest& digest);

}  // namespace viva
