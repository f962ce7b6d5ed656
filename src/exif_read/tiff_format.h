// The TIFF vocabulary that viva reads and writes: tag numbers, field types and their sizes, the
// IFD entry and its decoding. docs/formats.md describes the layouts in prose, with offsets.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace viva {

// The value of 2 or 4 bytes as they stand in the file: little-endian when IntelOrder is true,
// big-endian otherwise. REQUIRES: size is 2 or 4, bytes holds size bytes. Every TIFF value that
// viva reads passes through it (TiffInput does it for the readers), and so do the big-endian
// lengths of JPEG segments. Inline: every IFD entry decoded passes through it several times.
inline uint32_t FromFileOrder(const uint8_t* bytes, int size, bool IntelOrder) {
  if (size == 2) {
    return IntelOrder ? bytes[0] + 256u * bytes[1] : 256u * bytes[0] + bytes[1];
  }
  if (IntelOrder) {
    return bytes[0] + 256u * bytes[1] + 65536u * bytes[2] + 16777216u * bytes[3];
  }
  return 16777216u * bytes[0] + 65536u * bytes[1] + 256u * bytes[2] + bytes[3];
}

// Tags that the readers and the rewrite treat specially.
inline constexpr uint16_t kSubIfdsTag = 330;  // IFD0's SubIFDs: LONG or IFD offsets of further IFDs
inline constexpr uint16_t kStripOffsetsTag = 273;
inline constexpr uint16_t kStripByteCountsTag = 279;
inline constexpr uint16_t kJpegInterchangeFormatTag = 513;
inline constexpr uint16_t kJpegInterchangeFormatLengthTag = 514;
inline constexpr uint16_t kExifIfdPointerTag = 34665;
inline constexpr uint16_t kGpsIfdPointerTag = 34853;
inline constexpr uint16_t kInteropIfdPointerTag = 40965;
inline constexpr uint16_t kMakerNoteTag = 37500;
// In the Exif IFD.
inline constexpr uint16_t kDateTimeOriginalTag = 36867;
inline constexpr uint16_t kOffsetTimeTag = 0x9010;
inline constexpr uint16_t kOffsetTimeOriginalTag = 0x9011;
// In the GPS IFD.
inline constexpr uint16_t kGpsVersionIdTag = 0;
inline constexpr uint16_t kGpsAltitudeRefTag = 5;
inline constexpr uint16_t kGpsAltitudeTag = 6;
inline constexpr uint16_t kGpsDateStampTag = 29;

// Field types.
inline constexpr uint16_t kTypeByte = 1;
inline constexpr uint16_t kTypeAscii = 2;
inline constexpr uint16_t kTypeShort = 3;
inline constexpr uint16_t kTypeLong = 4;
inline constexpr uint16_t kTypeRational = 5;
inline constexpr uint16_t kTypeUndefined = 7;
// A LONG that holds the offset of an IFD (TIFF supplement 1): 4 bytes like a LONG. The 8-byte IFD8
// (type 18) belongs to BigTIFF, which no Exif segment uses.
inline constexpr uint16_t kTypeIfd = 13;

// An IFD: a 2-byte entry count, 12-byte entries, a 4-byte link to the next IFD.
inline constexpr uint32_t kIfdEntrySize = 12;
inline constexpr uint32_t kIfdCountSize = 2;
inline constexpr uint32_t kIfdLinkSize = 4;

// Bytes per value: 1 for BYTE, ASCII, SBYTE and UNDEFINED; 2 for SHORT and SSHORT; 4 for LONG,
// SLONG, FLOAT and IFD; 8 for RATIONAL, SRATIONAL, DOUBLE and any other type.
inline uint32_t TiffValueSize(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    default: return 8;
  }
}

// True for the types 1 to 13 whose values viva can copy and turn (an unknown type's size is a
// guess).
inline bool IsKnownTiffType(uint16_t type) { return type >= 1 && type <= 13; }

// The units that turning a value to another byte order reverses: 1 when its bytes stay as they are
// (BYTE, ASCII, SBYTE, UNDEFINED and unknown types), 2, 4 or 8 (DOUBLE). RATIONALs turn as two
// 4-byte units.
inline uint32_t TiffTurnedUnit(uint16_t type) {
  switch (type) {
    case 3: case 8: return 2;
    case 4: case 5: case 9: case 10: case 11: case 13: return 4;
    case 12: return 8;
    default: return 1;
  }
}

// One 12-byte IFD entry decoded in its IFD's byte order.
struct IfdEntry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  uint64_t byte_size = 0;     // count * TiffValueSize(type), exact
  uint32_t value_field = 0;   // the 4-byte value field read as one number (an offset when out of line)
  std::array<uint8_t, 4> field_bytes{};  // the value field as it stands (inline values)
  bool out_of_line() const { return byte_size > 4; }
};

inline IfdEntry DecodeIfdEntry(const uint8_t bytes[kIfdEntrySize], bool IntelOrder) {
  IfdEntry entry;
  entry.tag = static_cast<uint16_t>(FromFileOrder(bytes, 2, IntelOrder));
  entry.type = static_cast<uint16_t>(FromFileOrder(bytes + 2, 2, IntelOrder));
  entry.count = FromFileOrder(bytes + 4, 4, IntelOrder);
  entry.byte_size = uint64_t{entry.count} * TiffValueSize(entry.type);
  entry.value_field = FromFileOrder(bytes + 8, 4, IntelOrder);
  std::memcpy(entry.field_bytes.data(), bytes + 8, 4);
  return entry;
}

// The number of a SHORT or LONG entry of count 1, which stands in its value field (the offsets and
// lengths of a thumbnail, say); false for any other type or count.
inline bool SingleNumber(const IfdEntry& entry, bool IntelOrder, uint32_t* value) {
  if (entry.count != 1) return false;
  if (entry.type == kTypeLong) *value = entry.value_field;
  else if (entry.type == kTypeShort) *value = FromFileOrder(entry.field_bytes.data(), 2, IntelOrder);
  else return false;
  return true;
}

}  // namespace viva
