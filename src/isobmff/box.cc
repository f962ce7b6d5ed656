/*
 * Reads the boxes of an ISO base media stream and holds the big-endian helpers for its fields.
 * ReadBoxes() walks a range by calling ReadBoxHeader() at the end of the box before. An accepted
 * box is at least as large as its header and ends inside the range, so the walk moves forward and
 * stays within it.
 */
#include "isobmff/box.h"

#include <string>

#include "platform/errors.h"

namespace viva {

std::string FourCcText(uint32_t code) {
  std::string text(4, '?');
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
    // Bytes from 0x80 up fail this test whether char is signed (negative) or unsigned (above
    // 0x7E).
    if (c >= 0x20 && c < 0x7F) text[i] = c;
  }
  return text;
}

void ThrowFormatError(const Stream& stream, const std::string& what, uint64_t at) {
  throw FormatError(stream.Name() + ": " + what + " at byte " + std::to_string(at));
}

void ReadExactly(Stream& stream, uint64_t at, void* dst, size_t n, const char* what) {
  stream.Seek(at);
  if (stream.Read(dst, n) != n) ThrowFormatError(stream, std::string(what) + " cut short", at);
}

uint64_t BigEndianN(const uint8_t* p, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | p[i];
  return value;
}

void PutBigEndianN(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  // Highest byte first: 0x1234 in 4 bytes gives 00 00 12 34. Bits above the field are dropped
  // without an error.
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

Box ReadBoxHeader(Stream& stream, uint64_t at, uint64_t end) {
  // `at > end` is tested first because the unsigned difference would wrap to a huge number.
  if (at > end || end - at < 8) ThrowFormatError(stream, "a box header cut short", at);
  uint8_t head[8];
  ReadExactly(stream, at, head, 8, "a box header");
  Box box;
  box.at = at;
  box.type = static_cast<uint32_t>(BigEndianN(head + 4, 4));
  const uint32_t size32 = static_cast<uint32_t>(BigEndianN(head, 4));
  uint32_t header = 8;
  if (size32 == 1) {
    if (end - at < 16) ThrowFormatError(stream, "a 64-bit box size cut short", at);
    uint8_t large[8];
    ReadExactly(stream, at + 8, large, 8, "a 64-bit box size");
    box.size = BigEndianN(large, 8);
    box.large_size = true;
    header = 16;
  } else if (size32 == 0) {
    box.size = end - at;
    box.size_to_end = true;
  } else {
    box.size = size32;
  }
  if (box.type == FourCc("uuid")) {
    // The user type follows whichever size form was used, so the header comes to 24 bytes, or 32
    // with a 64-bit size.
    if (end - at < header + 16u) ThrowFormatError(stream, "a uuid box's user type cut short", at);
    ReadExactly(stream, at + header, box.user_type.data(), 16, "a uuid box's user type");
    header += 16;
  }
  box.header_size = header;
  // Keeps payload_size() from wrapping below zero: a 'uuid' box of size 20 is refused, as its
  // header takes 24.
  if (box.size < header) {
    ThrowFormatError(stream, "box '" + FourCcText(box.type) + "' smaller than its header", at);
  }
  // Compared with the room left rather than as at + size, which a large 64-bit size could
  // overflow.
  if (box.size > end - at) {
    ThrowFormatError(stream,
                     "box '" + FourCcText(box.type) + "' of " + std::to_string(box.size) +
                         " bytes runs past the end of its container (byte " + std::to_string(end) +
                         ")",
                     at);
  }
  return box;
}

std::vector<Box> ReadBoxes(Stream& stream, uint64_t begin, uint64_t end, bool file_level) {
  std::vector<Box> boxes;
  uint64_t at = begin;
  while (at < end && end - at >= 8) {
    // Tested before the push, so exactly kMaxBoxesInContainer boxes pass and one more header
    // throws.
    if (boxes.size() == kMaxBoxesInContainer) ThrowFormatError(stream, "too many boxes", at);
    boxes.push_back(ReadBoxHeader(stream, at, end));
    if (boxes.back().size_to_end && !file_level) {
      ThrowFormatError(stream, "box '" + FourCcText(boxes.back().type) + "' open to the end of its container", at);
    }
    at = boxes.back().end();
  }
  return boxes;
}

// The pointer leads into `boxes` and is valid only while that vector lives unchanged.
const Box* FindBox(const std::vector<Box>& boxes, uint32_t type) {
  for (const Box& box : boxes) {
    if (box.type == type) return &box;
  }
  return nullptr;
}

}  // namespace viva
