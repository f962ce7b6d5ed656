// ComputeMd5 through libmd.
#ifndef _WIN32

#include <md5.h>

#include "platform/md5.h"

namespace viva {

Md5Digest ComputeMd5(const void* data, size_t size) {
  MD5_CTX context;
  MD5Init(&context);
  MD5Update(&context, static_cast<const uint8_t*>(data), size);
  Md5Digest digest;
  MD5Final(digest.data(), &context);
  return digest;
}

}  // namespace viva

#endif  // !_WIN32
