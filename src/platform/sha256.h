// SHA-256 digests, for telling whether a file is still the one that viva wrote. A standard digest,
// so that anyone can check a recorded one with sha256sum or certutil. Linux and other POSIX systems
// take it from libgcrypt (GnuPG's library, Debian's libgcrypt20), Windows from its own
// Cryptography API: Next Generation (bcrypt.dll), so that the Windows program needs no library
// beside it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/stream.h"

namespace viva {

using Sha256Digest = std::array<uint8_t, 32>;

// A digest computed piece by piece.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Add(const void* bytes, size_t n);
  // The digest of everything added. REQUIRES: called once, after the last Add().
  Sha256Digest Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The digest of `n` bytes.
Sha256Digest Sha256Of(const void* bytes, size_t n);

// The digest of the stream's bytes from its start to its end, and, when `size` is given, their
// count; the stream's position is left at its end. Throws ReadError naming the stream when it
// cannot be read.
Sha256Digest Sha256OfStream(Stream& stream, uint64_t* size = nullptr);

// Lower-case hexadecimal, as sha256sum prints it.
std::string HexText(const Sha256Digest& digest);

}  // namespace viva
