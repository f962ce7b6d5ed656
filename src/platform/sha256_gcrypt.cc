// SHA-256 through libgcrypt.
#ifndef _WIN32

#include <gcrypt.h>

#include <cstring>
#include <mutex>
#include <stdexcept>

#include "platform/sha256.h"

namespace viva {

namespace {

// libgcrypt wants to be told once, before its first use, that the program takes it as it is: no
// secure memory (a digest of a photo is no secret) and no further settings.
void InitializeOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
      if (!gcry_check_version(GCRYPT_VERSION)) {
        throw std::runtime_error("libgcrypt is older than the one viva was built with");
      }
      gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
      gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }
  });
}

}  // namespace

struct Sha256::State {
  gcry_md_hd_t handle = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  InitializeOnce();
  if (gcry_md_open(&state_->handle, GCRY_MD_SHA256, 0) != 0) {
    throw std::runtime_error("libgcrypt offers no SHA-256");
  }
}

Sha256::~Sha256() {
  if (state_->handle) gcry_md_close(state_->handle);
}

void Sha256::Add(const void* bytes, size_t n) {
  if (n > 0) gcry_md_write(state_->handle, bytes, n);
}

Sha256Digest Sha256::Finish() {
  Sha256Digest digest{};
  std::memcpy(digest.data(), gcry_md_read(state_->handle, GCRY_MD_SHA256), digest.size());
  return digest;
}

}  // namespace viva

#endif
