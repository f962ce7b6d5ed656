// The boxes of the ISO base media file format (ISO/IEC 14496-12), which HEIF, HEIC, AVIF and
// Canon's CR3 are made of: a 4-byte big-endian size, a four-character type, an optional 64-bit
// size, a 16-byte user type for 'uuid' boxes, then the payload. docs/formats.md shows the layouts.
//
// The bytes are untrusted: every size is checked against the range that holds the box, every walk
// is bounded by a number of boxes, and a box that breaks the rules ends the walk with a
// FormatError naming the stream and the byte offset.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/stream.h"

namespace viva {

// A four-character code as the number its bytes make big-endian: FourCc("ftyp").
constexpr uint32_t FourCc(const char (&code)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(code[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(code[3]));
}

// The code as text, with anything unprintable as '?': for messages.
std::string FourCcText(uint32_t code);

// One box as it stands in the stream.
struct Box {
  uint32_t type = 0;
  uint64_t at = 0;           // stream offset of the size field
  uint64_t size = 0;         // the whole box, header included
  uint32_t header_size = 8;  // 8; 16 with a 64-bit size; 16 more for a 'uuid' box's user type
  bool large_size = false;   // the size stands in a 64-bit field behind the type
  bool size_to_end = false;  // the size field is 0: the box runs to the end of its container
  std::array<uint8_t, 16> user_type{};  // for 'uuid' boxes

  uint64_t payload() const { return at + header_size; }
  uint64_t payload_size() const { return size - header_size; }
  uint64_t end() const { return at + size; }
};

// At most this many boxes are read in one container: a file of more is malformed or hostile.
inline constexpr size_t kMaxBoxesInContainer = 100000;

// The box whose header begins at `at`, inside [at, end). Throws FormatError when the header does
// not lie wholly inside, or its size is smaller than its header or runs past `end`.
Box ReadBoxHeader(Stream& stream, uint64_t at, uint64_t end);

// The boxes that fill [begin, end), in order. Throws FormatError as ReadBoxHeader() does, when
// there are more than kMaxBoxesInContainer, and, unless `file_level`, for a box whose size field is
// 0 (open to the end: ISO/IEC 14496-12 allows it only for the file's last box). Bytes after the
// last box too few for a header (fewer than 8) are tolerated, as readers do; more are a box.
std::vector<Box> ReadBoxes(Stream& stream, uint64_t begin, uint64_t end, bool file_level = false);

// The first box of `type` among `boxes`, or null.
const Box* FindBox(const std::vector<Box>& boxes, uint32_t type);

// Reads n bytes at `at` into dst; FormatError naming `what` and the offset when the stream holds
// fewer.
void ReadExactly(Stream& stream, uint64_t at, void* dst, size_t n, const char* what);

// A FormatError "<stream>: <what> at byte <at>".
[[noreturn]] void ThrowFormatError(const Stream& stream, const std::string& what, uint64_t at);

// Big-endian integers of 1 to 8 bytes (0 bytes give 0) at p.
uint64_t BigEndianN(const uint8_t* p, int bytes);
// Appends `value` in `bytes` big-endian bytes. REQUIRES: it fits.
void PutBigEndianN(std::vector<uint8_t>& out, uint64_t value, int bytes);

}  // namespace viva
