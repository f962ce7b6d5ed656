#include "platform/sha256.h"

#include <vector>

#include "platform/errors.h"

namespace viva {

Sha256Digest Sha256Of(const void* bytes, size_t n) {
  Sha256 digest;
  digest.Add(bytes, n);
  return digest.Finish();
}

Sha256Digest Sha256OfStream(Stream& stream, uint64_t* size) {
  Sha256 digest;
  std::vector<uint8_t> block(256 * 1024);
  stream.Seek(0);
  uint64_t total = 0;
  for (;;) {
    const size_t got = stream.Read(block.data(), block.size());
    if (got == 0) break;
    digest.Add(block.data(), got);
    total += got;
  }
  if (size) *size = total;
  return digest.Finish();
}

std::string HexText(const Sha256Digest& digest) {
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
