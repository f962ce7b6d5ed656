#include "exif_write/maker_note.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "exif_read/shooting_time.h"

namespace viva {

namespace {

// The MakerNote IFD search tries starts up to this byte of the block.
constexpr uint32_t kLastCandidateStart = 17;
// A text header counts at most this many bytes.
constexpr uint32_t kMaxTextHeader = 16;
// The block must hold at least this many bytes to be searched: an entry count and one entry.
constexpr uint32_t kMinSearchedCount = 14;
// A candidate passes early once this many entries have passed, one of them out of line.
constexpr uint32_t kEarlyPassEntries = 8;
// No value of a MakerNote IFD entry may be larger.
constexpr uint64_t kMaxValueBytes = 65535;

// Bytes per value of the types the search accepts (1 to 11); 0 for any other type.
uint32_t SearchValueSize(uint32_t type) {
  return type >= 1 && type <= 11 ? TiffValueSize(static_cast<uint16_t>(type)) : 0;
}

// Whether the IFD at `ifd` (absolute position in the photo) passes, and whether one of its checked
// entries was out of line.
struct CandidateVerdict {
  bool passes = false;
  bool out_of_line = false;
};

CandidateVerdict CheckCandidate(Stream& source, uint64_t ifd, bool IntelOrder, uint32_t count,
                                uint32_t offset) {
  CandidateVerdict verdict;
  uint8_t bytes[12];
  source.Seek(ifd);
  ReadZeroFilled(source, bytes, 2);
  const uint32_t n = FromFileOrder(bytes, 2, IntelOrder);
  if (n == 0 || 12 * uint64_t{n} > count) return verdict;

  const uint64_t lowest = offset;
  const uint64_t highest = uint64_t{offset} + count;
  uint32_t passed = 0;
  for (uint32_t e = 0; e < n; ++e) {
    ReadZeroFilled(source, bytes, sizeof bytes);  // the entries follow one another
    const uint32_t type = FromFileOrder(bytes + 2, 2, IntelOrder);
    const uint32_t value_count = FromFileOrder(bytes + 4, 4, IntelOrder);
    const uint32_t value_size = SearchValueSize(type);
    if (value_size == 0 || value_count == 0) return verdict;
    const uint64_t size = uint64_t{value_count} * value_size;
    if (size > kMaxValueBytes) return verdict;
    if (size > 4) {
      const uint64_t value_offset = FromFileOrder(bytes + 8, 4, IntelOrder);
      if (value_offset < lowest || value_offset > highest) return verdict;
      verdict.out_of_line = true;
    }
    ++passed;
    if (passed >= kEarlyPassEntries && verdict.out_of_line) break;
  }
  verdict.passes = true;
  return verdict;
}

}  // namespace

uint8_t FindMakerNoteIfd(Stream& source, int32_t ExifBase, bool IntelOrder, uint32_t count,
                         uint32_t offset) {
  if (count < kMinSearchedCount) return kNoMakerNoteIfd;
  const uint64_t block = static_cast<uint64_t>(ExifBase) + offset;

  // The text header: the leading bytes of 64 or more. The byte that ends it (or the 17th) is where
  // the first candidate starts.
  uint8_t header[kMaxTextHeader + 1];
  source.Seek(block);
  const size_t got = source.Read(header, sizeof header);
  uint32_t h = 0;
  while (h < got && h < kMaxTextHeader && header[h] >= 64) ++h;
  if (h >= got) return kNoMakerNoteIfd;  // the photo ends inside the header
  if (h > count - kMinSearchedCount) return kNoMakerNoteIfd;

  for (uint32_t c = h; c <= kLastCandidateStart; ++c) {
    const CandidateVerdict verdict = CheckCandidate(source, block + c, IntelOrder, count, offset);
    if (verdict.passes) return verdict.out_of_line ? static_cast<uint8_t>(c) : kNoMakerNoteIfd;
  }
  return kNoMakerNoteIfd;
}

uint32_t TiffValueSize(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    default: return 8;
  }
}

namespace {

// The size of the units that turning a value to Intel order reverses: 1 when its bytes stay.
uint32_t TurnedUnit(uint16_t type) {
  switch (type) {
    case 3: case 8: return 2;
    case 4: case 5: case 9: case 10: case 11: return 4;
    case 12: return 8;
    default: return 1;
  }
}

// The bytes that turning `value_count` values of `type` to Intel order rewrites: none for BYTE,
// ASCII, SBYTE, UNDEFINED and unknown types.
uint64_t TurnedBytes(uint16_t type, uint32_t value_count) {
  return TurnedUnit(type) == 1 ? 0 : uint64_t{value_count} * TiffValueSize(type);
}

}  // namespace

MakerNoteValuePlanner::MakerNoteValuePlanner(uint32_t maker_note_offset, uint32_t count,
                                             uint8_t ifd_start, bool IntelOrder)
    : first_(maker_note_offset),
      end_(uint64_t{maker_note_offset} + count),
      next_entry_(uint64_t{maker_note_offset} + ifd_start + 2),
      intel_order_(IntelOrder) {
  if (!intel_order_) ClaimTable(next_entry_ - 2, next_entry_);  // the entry count
}

void MakerNoteValuePlanner::ClaimTable(uint64_t first, uint64_t end) {
  if (end > first) claims_[first] = Claim{end, 1, true};
}

void MakerNoteValuePlanner::AddTableEntry(uint16_t type, uint32_t value_count) {
  const uint64_t entry = next_entry_;
  next_entry_ += 12;
  const uint64_t size = uint64_t{value_count} * TiffValueSize(type);
  if (!intel_order_) ClaimTable(entry, entry + 8);  // tag, type and count
  if (size > 4) {
    ClaimTable(entry + 8, entry + 12);  // the offset
  } else if (!intel_order_) {
    ClaimTable(entry + 8, entry + 8 + TurnedBytes(type, value_count));
  }
}

void MakerNoteValuePlanner::AddRewrittenBytes(uint32_t first, uint32_t size) {
  ClaimTable(first, uint64_t{first} + size);
}

MakerNoteValuePlace MakerNoteValuePlanner::Place(uint32_t value_offset, uint16_t type,
                                                 uint32_t value_count) {
  const uint64_t first = value_offset;
  const uint64_t end = first + uint64_t{value_count} * TiffValueSize(type);
  if (first < first_ || end > end_) return MakerNoteValuePlace::kAppended;
  const uint32_t unit = intel_order_ ? 1 : TurnedUnit(type);

  // The claims that share bytes with the value.
  auto overlap = claims_.upper_bound(first);
  if (overlap != claims_.begin() && std::prev(overlap)->second.end > first) --overlap;
  auto past = overlap;
  bool only_unturned = unit == 1;
  bool identical = false;
  for (; past != claims_.end() && past->first < end; ++past) {
    const Claim& claim = past->second;
    if (claim.table) return MakerNoteValuePlace::kAppended;
    identical = past->first == first && claim.end == end && claim.unit == unit;
    only_unturned = only_unturned && claim.unit == 1;
  }
  const auto overlapping = std::distance(overlap, past);
  if (overlapping == 0 || (overlapping == 1 && identical) || only_unturned) {
    if (intel_order_) return MakerNoteValuePlace::kInsideCopy;  // nothing of it turns
    // Remember its bytes; bytes that stay as they are may be shared, so such claims merge.
    uint64_t merged_first = first;
    uint64_t merged_end = end;
    if (overlapping > 0) {
      merged_first = std::min(first, overlap->first);
      merged_end = std::max(end, std::prev(past)->second.end);
      claims_.erase(overlap, past);
    }
    claims_[merged_first] = Claim{merged_end, unit, false};
    return MakerNoteValuePlace::kInsideCopy;
  }
  return MakerNoteValuePlace::kAppended;
}

bool ReadOffsetFooter(const uint8_t tail[8], bool IntelOrder, uint32_t* recorded_offset) {
  static const uint8_t kIntelMark[4] = {'I', 'I', 42, 0};
  static const uint8_t kMotorolaMark[4] = {'M', 'M', 0, 42};
  if (std::memcmp(tail, IntelOrder ? kIntelMark : kMotorolaMark, 4) != 0) return false;
  const uint32_t offset = FromFileOrder(tail + 4, 4, IntelOrder);
  if (offset > 0xFFFF) return false;
  *recorded_offset = offset;
  return true;
}

std::string MakerNoteFormatUnknownMessage(const std::filesystem::path& photo) {
  return PathText(photo) + "\r\n" + "はメーカノートのデータ形式が不明です。";
}

}  // namespace viva
