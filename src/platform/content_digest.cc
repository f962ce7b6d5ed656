#include "platform/content_digest.h"

#include <cstring>
#include <new>

// The whole of xxHash, inlined into this file alone.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace viva {

namespace {

ContentDigest Canonical(XXH128_hash_t hash) {
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, hash);
  ContentDigest digest;
  static_assert(sizeof canonical.digest == sizeof(ContentDigest));
  std::memcpy(digest.data(), canonical.digest, digest.size());
  return digest;
}

}  // namespace

struct DigestBuilder::State {
  XXH3_state_t xxh;
};

DigestBuilder::DigestBuilder() : state_(std::make_unique<State>()) {
  XXH3_INITSTATE(&state_->xxh);
  XXH3_128bits_reset(&state_->xxh);
}

DigestBuilder::~DigestBuilder() = default;

void DigestBuilder::Add(const void* bytes, size_t n) {
  if (n > 0) XXH3_128bits_update(&state_->xxh, bytes, n);
}

ContentDigest DigestBuilder::Finish() const { return Canonical(XXH3_128bits_digest(&state_->xxh)); }

ContentDigest DigestOf(const void* bytes, size_t n) { return Canonical(XXH3_128bits(bytes, n)); }

ContentDigest DigestOfStream(Stream& stream, uint64_t* size) {
  constexpr size_t kBlock = 64 * 1024;
  const std::unique_ptr<uint8_t[]> block = std::make_unique_for_overwrite<uint8_t[]>(kBlock);
  DigestBuilder digest;
  stream.Seek(0);
  uint64_t total = 0;
  for (;;) {
    const size_t got = stream.Read(block.get(), kBlock);
    if (got == 0) break;
    digest.Add(block.get(), got);
    total += got;
  }
  if (size) *size = total;
  return digest.Finish();
}

std::string HexText(const ContentDigest& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(digest.size() * 2);
  for (const uint8_t byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

}  // namespace viva
