// SHA-256 through Windows' Cryptography API: Next Generation.
#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <bcrypt.h>

#include <stdexcept>

#include "platform/sha256.h"

namespace viva {

struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
};

namespace {

// The algorithm's provider, opened once for the process; a provider may be shared by threads.
BCRYPT_ALG_HANDLE Provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      throw std::runtime_error("Windows offers no SHA-256 (BCryptOpenAlgorithmProvider)");
    }
    return opened;
  }();
  return provider;
}

}  // namespace

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (!BCRYPT_SUCCESS(::BCryptCreateHash(Provider(), &state_->hash, nullptr, 0, nullptr, 0, 0))) {
    throw std::runtime_error("Windows cannot compute SHA-256 (BCryptCreateHash)");
  }
}

Sha256::~Sha256() {
  if (state_->hash) ::BCryptDestroyHash(state_->hash);
}

void Sha256::Add(const void* bytes, size_t n) {
  const auto* at = static_cast<const UCHAR*>(bytes);
  while (n > 0) {  // BCryptHashData counts in ULONG
    const ULONG piece = n > 0x40000000 ? 0x40000000 : static_cast<ULONG>(n);
    if (!BCRYPT_SUCCESS(::BCryptHashData(state_->hash, const_cast<UCHAR*>(at), piece, 0))) {
      throw std::runtime_error("Windows cannot compute SHA-256 (BCryptHashData)");
    }
    at += piece;
    n -= piece;
  }
}

Sha256Digest Sha256::Finish() {
  Sha256Digest digest{};
  if (!BCRYPT_SUCCESS(::BCryptFinishHash(state_->hash, digest.data(),
                                         static_cast<ULONG>(digest.size()), 0))) {
    throw std::runtime_error("Windows cannot compute SHA-256 (BCryptFinishHash)");
  }
  return digest;
}

}  // namespace viva

#endif
