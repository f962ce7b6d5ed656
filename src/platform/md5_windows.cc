// ComputeMd5 through the system's CNG (BCryptHash needs Windows 10; the handle-based calls below
// work from Vista on).
#ifdef _WIN32

#include "platform/windows_api.h"

#include <bcrypt.h>

#include <stdexcept>

#include "platform/md5.h"

namespace viva {

namespace {

// The provider, opened once: opening it is the costly part.
BCRYPT_ALG_HANDLE Md5Provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (::BCryptOpenAlgorithmProvider(&handle, BCRYPT_MD5_ALGORITHM, nullptr, 0) != 0)
      return BCRYPT_ALG_HANDLE(nullptr);
    return handle;
  }();
  if (provider == nullptr)
    throw std::runtime_error("this Windows cannot compute MD5 digests (bcrypt.dll)");
  return provider;
}

}  // namespace

Md5Digest ComputeMd5(const void* data, size_t size) {
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (::BCryptCreateHash(Md5Provider(), &hash, nullptr, 0, nullptr, 0, 0) != 0) {
    throw std::runtime_error("an MD5 digest could not be started (bcrypt.dll)");
  }
  Md5Digest digest{};
  bool done = true;
  auto* bytes = static_cast<UCHAR*>(const_cast<void*>(data));
  while (done && size > 0) {
    const ULONG part = size > 0x40000000 ? 0x40000000UL : static_cast<ULONG>(size);
    done = ::BCryptHashData(hash, bytes, part, 0) == 0;
    bytes += part;
    size -= part;
  }
  done = done && ::BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0) == 0;
  ::BCryptDestroyHash(hash);
  if (!done) throw std::runtime_error("an MD5 digest could not be computed (bcrypt.dll)");
  return digest;
}

}  // namespace viva

#endif  // _WIN32
