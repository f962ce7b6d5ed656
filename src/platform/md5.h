// MD5 digests, for the checksums that photo metadata carries: the IPTC digest of a Photoshop block
// (resource 0x0425) and the GUID that names an extended XMP packet. Not for anything that needs a
// secure hash.
//
// The digest comes from a well-kept implementation of each system: libmd (Debian's libmd-dev,
// BSD-3-Clause) on POSIX, the operating system's CNG (bcrypt.dll) on Windows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace viva {

using Md5Digest = std::array<uint8_t, 16>;

// The MD5 digest of `size` bytes at `data`. Throws std::runtime_error only when the system cannot
// compute it at all (Windows without the algorithm).
Md5Digest ComputeMd5(const void* data, size_t size);
inline Md5Digest ComputeMd5(std::string_view bytes) {
  return ComputeMd5(bytes.data(), bytes.size());
}

// The digest as 32 upper-case hexadecimal digits, the form extended XMP names its packet by.
std::string Md5Hex(const Md5Digest& digest);

}  // namespace viva
