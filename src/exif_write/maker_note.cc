#include "exif_write/maker_note.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "exif_read/tiff_input.h"
#include "platform/path_text.h"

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

// Bytes per value of the types the search accepts (1 to 11, and 13 for sub-IFD pointers); 0 for
// any other type.
uint32_t SearchValueSize(uint16_t type) {
  return (type >= 1 && type <= 11) || type == kTypeIfd ? TiffValueSize(type) : 0;
}

// Whether the IFD at `ifd` (absolute position in the photo) passes, and whether one of its checked
// entries was out of line.
struct CandidateVerdict {
  bool passes = false;
  bool out_of_line = false;
};

// `ifd` is a TIFF offset; bytes out of reach read as zero.
CandidateVerdict CheckCandidate(const TiffInput& tiff, uint64_t ifd, uint32_t count, uint32_t offset) {
  CandidateVerdict verdict;
  uint8_t bytes[kIfdEntrySize];
  const uint32_t n = tiff.ZeroFilled(ifd, 2);
  if (n == 0 || 12 * uint64_t{n} > count) return verdict;

  const uint64_t lowest = offset;
  const uint64_t highest = uint64_t{offset} + count;
  uint32_t passed = 0;
  for (uint32_t e = 0; e < n; ++e) {
    tiff.Read(ifd + kIfdCountSize + uint64_t{kIfdEntrySize} * e, bytes, sizeof bytes);
    const IfdEntry entry = DecodeIfdEntry(bytes, tiff.IntelOrder());
    if (SearchValueSize(entry.type) == 0 || entry.count == 0) return verdict;
    const uint64_t size = entry.byte_size;
    if (size > kMaxValueBytes) return verdict;
    if (size > 4) {
      const uint64_t value_offset = entry.value_field;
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

uint8_t FindMakerNoteIfd(const TiffInput& tiff, uint32_t count, uint32_t offset) {
  if (count < kMinSearchedCount) return kNoMakerNoteIfd;
  const uint64_t block = offset;

  // The text header: the leading bytes of 64 or more. The byte that ends it (or the 17th) is where
  // the first candidate starts.
  uint8_t header[kMaxTextHeader + 1];
  const size_t got = tiff.Read(block, header, sizeof header);
  uint32_t h = 0;
  while (h < got && h < kMaxTextHeader && header[h] >= 64) ++h;
  if (h >= got) return kNoMakerNoteIfd;  // the photo ends inside the header
  if (h > count - kMinSearchedCount) return kNoMakerNoteIfd;

  for (uint32_t c = h; c <= kLastCandidateStart; ++c) {
    const CandidateVerdict verdict = CheckCandidate(tiff, block + c, count, offset);
    if (verdict.passes) return verdict.out_of_line ? static_cast<uint8_t>(c) : kNoMakerNoteIfd;
  }
  return kNoMakerNoteIfd;
}

namespace {

uint32_t TurnedUnit(uint16_t type) { return TiffTurnedUnit(type); }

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

namespace {

// BYTE, ASCII, SBYTE and UNDEFINED values: single bytes, the same in either byte order.
bool IsByteType(uint16_t type) { return type == 1 || type == 2 || type == 6 || type == 7; }

// Whether the copied MakerNote ends in an offset footer (ReadOffsetFooter()) clear of the `n`
// entries of its IFD and their next-IFD link; its offset then goes into `*footer_offset`.
bool FindOffsetFooter(const TiffInput& source, const MakerNoteCopy& copy, uint32_t n,
                      uint32_t* footer_offset) {
  if (uint64_t{copy.count} < copy.ifd_start + 2 + 12 * uint64_t{n} + 4 + kOffsetFooterSize) return false;
  uint8_t tail[kOffsetFooterSize];
  if (!source.ReadAll(uint64_t{copy.offset} + copy.count - kOffsetFooterSize, tail, sizeof tail)) return false;
  return ReadOffsetFooter(tail, source.IntelOrder(), footer_offset);
}

}  // namespace

bool RelocateMakerNoteIfd(const TiffInput& source, TiffOutput& out, const MakerNoteCopy& copy,
                          const std::function<void(uint64_t)>& make_room) {
  Stream& target = out.stream();
  const uint64_t base = out.base();
  const bool IntelOrder = source.IntelOrder();
  const uint8_t r = copy.ifd_start;
  const uint64_t source_ifd = uint64_t{copy.offset} + r;
  const uint32_t n = source.ZeroFilled(source_ifd, 2);
  if (uint64_t{copy.count} < 12 * uint64_t{n} + r + 2) return false;
  target.Seek(base + copy.new_offset + r);
  out.U16(static_cast<uint16_t>(n));
  // How far everything inside the MakerNote moved: what a TIFF offset into it grows by.
  const int64_t MakerNoteShift = int64_t{copy.new_offset} - int64_t{copy.offset};
  MakerNoteValuePlanner planner(copy.offset, copy.count, r, IntelOrder);
  uint8_t entry[kIfdEntrySize];
  for (uint32_t e = 0; e < n; ++e) {
    source.Read(source_ifd + 2 + uint64_t{kIfdEntrySize} * e, entry, sizeof entry);
    const IfdEntry decoded = DecodeIfdEntry(entry, IntelOrder);
    planner.AddTableEntry(decoded.type, decoded.count);
  }
  // The footer moves with the offsets, unless it would name a place before the TIFF header.
  uint32_t footer_offset = 0;
  const bool footer = FindOffsetFooter(source, copy, n, &footer_offset) &&
                      footer_offset + MakerNoteShift >= 0;
  if (footer) planner.AddRewrittenBytes(copy.offset + copy.count - kOffsetFooterSize, kOffsetFooterSize);
  for (uint32_t e = 0; e < n; ++e) {
    const uint64_t source_entry = source_ifd + 2 + uint64_t{kIfdEntrySize} * e;
    const uint64_t target_entry = base + copy.new_offset + r + 2 + uint64_t{kIfdEntrySize} * e;
    source.Read(source_entry, entry, sizeof entry);
    const IfdEntry decoded = DecodeIfdEntry(entry, IntelOrder);
    const uint16_t type = decoded.type;
    const uint32_t value_count = decoded.count;
    target.Seek(target_entry);
    out.U16(decoded.tag);
    out.U16(type);
    out.U32(value_count);
    const bool turned = IntelOrder != out.IntelOrder() && !IsByteType(type);
    if (decoded.byte_size <= 4) {
      // Inline: the copy already holds the bytes; in Motorola order they turn in place.
      if (turned) out.CopyValues(source, source_entry + 8, type, value_count);
      continue;
    }
    const uint32_t v = decoded.value_field;
    if (planner.Place(v, type, value_count) == MakerNoteValuePlace::kInsideCopy) {
      out.U32(static_cast<uint32_t>(v + MakerNoteShift));
      if (turned) {
        target.Seek(static_cast<uint64_t>(static_cast<int64_t>(base + v) + MakerNoteShift));
        out.CopyValues(source, v, type, value_count);
      }
    } else {
      make_room(TiffOutput::CopiedBytes(type, value_count));
      out.PadToEven();
      out.U32(out.EndOffset());
      out.SeekEnd();
      out.CopyValues(source, v, type, value_count);
    }
  }
  if (footer) {
    // In the output's order like the IFD.
    target.Seek(base + copy.new_offset + copy.count - kOffsetFooterSize);
    const uint8_t intel_mark[4] = {'I', 'I', 42, 0};
    const uint8_t motorola_mark[4] = {'M', 'M', 0, 42};
    target.Write(out.IntelOrder() ? intel_mark : motorola_mark, 4);
    out.U32(static_cast<uint32_t>(footer_offset + MakerNoteShift));
  }
  return true;
}

std::string MakerNoteFormatUnknownMessage(const std::filesystem::path& photo) {
  return PathText(photo) + "\r\n" + "はメーカノートのデータ形式が不明です。";
}

namespace {

constexpr int kMaxIfdDepth = 4;
constexpr int kMaxWalkedIfds = 64;
constexpr uint32_t kMaxWalkedEntries = 512;
constexpr uint32_t kMaxSubIfdPointers = 16;
// The lowest TIFF offset a value may have: behind the TIFF header.
constexpr uint64_t kFirstValueOffset = 8;

// A run of bytes that a MakerNote refers to, TIFF offsets [first, end).
struct Reach {
  uint64_t first;
  uint64_t end;
};

// One reading of a MakerNote's IFDs.
struct MakerNoteWalk {
  TiffInput input;       // the photo from its TIFF header on, in this reading's byte order
  uint64_t segment_end;  // TIFF offset one past the Exif segment's last byte
  // TIFF offset one past the photo's last byte: a preview may lie in the data behind the segment,
  // where it would move when the segment's length changes; it is kept in place with the rest.
  uint64_t data_end;
  bool intel;            // the byte order of this reading
  uint64_t block_first = 0;  // TIFF offset of the block's first byte (an origin for previews)
  // TIFF offset one past the block's last byte within the segment; 0 when not known (no data
  // blocks are then looked for).
  uint64_t block_end = 0;
  int ifds = 0;          // IFDs tried so far
  int ifds_read = 0;     // IFDs that read as such
  bool structured = false;  // a sub-IFD or a preview was found
  std::vector<Reach> reach{};
  // TIFF offsets of the start fields of previews that begin behind the segment.
  std::vector<uint32_t> trailing_starts{};
  // Runs of the segment behind the block that a start and a length name and that hold no JPEG:
  // kept in place with the block, though they count for nothing in the choice of a reading.
  std::vector<Reach> data_blocks{};
  // When set, every entry of every IFD read, and every preview, in the order found.
  std::vector<MakerNoteListedEntry>* listed = nullptr;
  uint32_t ifd_number = 0;  // the IFDs listed so far
};

// Reads the IFD at TIFF offset `ifd`, whose offsets count from TIFF offset `base`, and what it
// refers to. False (and nothing added) when it does not read as an IFD: no entries or too many, a
// table past the segment, or more than a quarter of its entries odd (a type outside 1..13, a count
// of 0, or an out-of-line value outside the segment).
bool WalkMakerNoteIfd(MakerNoteWalk& w, uint64_t base, uint64_t ifd, int depth) {
  if (w.ifds >= kMaxWalkedIfds) return false;
  ++w.ifds;
  if (ifd < kFirstValueOffset || ifd + kIfdCountSize > w.segment_end) return false;
  const uint32_t n = w.input.ZeroFilled(ifd, 2);
  if (n == 0 || n > kMaxWalkedEntries) return false;
  const uint64_t table_end = ifd + kIfdCountSize + uint64_t{kIfdEntrySize} * n;
  if (table_end > w.segment_end) return false;

  std::vector<IfdEntry> entries(n);
  std::vector<uint8_t> table(static_cast<size_t>(kIfdEntrySize) * n);
  w.input.Read(ifd + kIfdCountSize, table.data(), table.size());
  std::vector<Reach> reach = {{ifd, std::min(table_end + kIfdLinkSize, w.segment_end)}};
  uint32_t odd = 0;  // entries of an unknown type or no values
  for (uint32_t e = 0; e < n; ++e) {
    entries[e] = DecodeIfdEntry(table.data() + size_t{kIfdEntrySize} * e, w.intel);
    IfdEntry& entry = entries[e];
    if (!IsKnownTiffType(entry.type) || entry.count == 0) {
      ++odd;
      entry.type = 0;  // nothing further is read of it
      continue;
    }
    if (entry.out_of_line()) {
      // A value outside the segment is nothing the rewrite could carry, and bytes read out of
      // step (another start, the other byte order) mostly give such values: it counts as odd.
      const uint64_t first = base + entry.value_field;
      if (first < kFirstValueOffset || first + entry.byte_size > w.segment_end) {
        ++odd;
        entry.type = 0;
        continue;
      }
      reach.push_back({first, first + entry.byte_size});
    }
  }
  // A few odd entries occur in real MakerNotes; many mean that these bytes are no IFD.
  if (odd * 4 > n || odd == n) return false;
  ++w.ifds_read;
  if (w.listed) {
    const uint32_t number = w.ifd_number++;
    for (uint32_t e = 0; e < n; ++e) {
      MakerNoteListedEntry listed;
      listed.ifd_number = number;
      listed.entry = DecodeIfdEntry(table.data() + size_t{kIfdEntrySize} * e, w.intel);
      listed.field = ifd + kIfdCountSize + uint64_t{kIfdEntrySize} * e + 8;
      // An odd entry's value (outside the segment, or of no known size) is nothing to compare.
      listed.value = entries[e].type == 0 ? 0 : (listed.entry.out_of_line() ? base + listed.entry.value_field : listed.field);
      w.listed->push_back(listed);
    }
  }

  w.reach.insert(w.reach.end(), reach.begin(), reach.end());
  for (uint32_t e = 0; e < n && depth < kMaxIfdDepth; ++e) {
    const IfdEntry& entry = entries[e];
    if (entry.type == kTypeIfd) {
      // Every IFD it names.
      const uint32_t pointers = std::min(entry.count, kMaxSubIfdPointers);
      for (uint32_t p = 0; p < pointers; ++p) {
        const uint64_t sub = entry.count == 1
                                 ? base + entry.value_field
                                 : base + w.input.ZeroFilled(base + entry.value_field + 4 * uint64_t{p}, 4);
        if (sub == ifd) continue;
        w.structured = true;
        // What a reader finds there is kept even when it is no IFD: at least a count and a link.
        if (!WalkMakerNoteIfd(w, base, sub, depth + 1) && sub >= kFirstValueOffset && sub < w.segment_end) {
          w.reach.push_back({sub, std::min(sub + kIfdCountSize + kIfdLinkSize, w.segment_end)});
        }
      }
    } else if (entry.type == kTypeUndefined && entry.out_of_line()) {
      // Some makers store a sub-IFD as an UNDEFINED value; its own offsets count like the IFD's.
      const uint64_t sub = base + entry.value_field;
      if (sub + entry.byte_size <= w.segment_end && WalkMakerNoteIfd(w, base, sub, depth + 1)) {
        w.structured = true;
      }
    } else if (entry.type == kTypeLong && entry.count == 1) {
      // A single LONG may name an IFD too; it counts only when it reads as one.
      const uint64_t sub = base + entry.value_field;
      if (sub != ifd && sub >= kFirstValueOffset && sub < w.segment_end) {
        if (WalkMakerNoteIfd(w, base, sub, depth + 1)) {
          w.structured = true;
        } else if (w.input.ZeroFilled(sub, 2) == 0) {
          // An empty IFD: its count and link are what a reader finds there.
          w.reach.push_back({sub, std::min(sub + kIfdCountSize + kIfdLinkSize, w.segment_end)});
        }
      }
    }
  }
  // A preview: a single LONG leading to a JPEG start (counted from `base` or from the TIFF header),
  // its length in the single LONG of the tag just above or below.
  for (size_t index = 0; index < entries.size(); ++index) {
    const IfdEntry& start = entries[index];
    if (start.type != kTypeLong || start.count != 1 || start.value_field == 0) continue;
    for (const IfdEntry& length : entries) {
      if (length.type != kTypeLong || length.count != 1 || length.value_field == 0) continue;
      if (length.tag != start.tag + 1 && length.tag + 1 != start.tag) continue;
      // A preview's start may count from the reading's origin, the TIFF header or the block: an
      // IFD without out-of-line values does not tell which.
      const auto list_preview = [&](uint64_t first) {
        if (!w.listed) return;
        MakerNoteListedEntry preview;
        preview.preview = true;
        preview.ifd_number = w.ifd_number - 1;
        preview.entry = start;
        preview.field = ifd + kIfdCountSize + uint64_t{kIfdEntrySize} * index + 8;
        preview.value = first;
        preview.length = length.value_field;
        w.listed->push_back(preview);
      };
      bool jpeg = false;
      for (uint64_t from : {base, uint64_t{0}, w.block_first}) {
        const uint64_t first = from + start.value_field;
        if (first < kFirstValueOffset || first + 2 > w.data_end) continue;
        uint8_t soi[2] = {};
        w.input.Read(first, soi, sizeof soi);
        if (soi[0] != 0xFF || soi[1] != 0xD8) continue;
        jpeg = true;
        list_preview(first);
        if (first >= w.segment_end) {
          // In the data behind the segment, which moves with the segment's length: its start
          // field moves by as much (the field itself is in the IFD's table, kept in place, and so
          // is the block when its offsets count from there).
          // A start next to two LONGs (Olympus: valid flag, start, length) pairs twice; its field
          // moves once.
          const auto field =
              static_cast<uint32_t>(ifd + kIfdCountSize + uint64_t{kIfdEntrySize} * index + 8);
          if (std::find(w.trailing_starts.begin(), w.trailing_starts.end(), field) ==
              w.trailing_starts.end()) {
            w.trailing_starts.push_back(field);
          }
        } else {
          // Starting in the segment: kept whole at its TIFF offset, even the part that runs on
          // into the data behind the segment (those bytes then stand in the segment too).
          w.reach.push_back({first, std::min(first + length.value_field, w.data_end)});
        }
        w.structured = true;
        break;
      }
      // No JPEG at any origin: a run of other data (a preview a program has blanked, say) that
      // lies in the segment behind the block, counted from the first origin that puts it there,
      // is kept in place all the same, so that its start still leads to its bytes. (In front of
      // the block lie the IFDs that the rewrite writes anew.) With the block's end unknown, none is
      // looked for.
      if (jpeg || w.block_end <= w.block_first) continue;
      for (uint64_t from : {base, uint64_t{0}, w.block_first}) {
        const uint64_t first = from + start.value_field;
        const uint64_t end = first + length.value_field;
        if (first < w.block_end || end > w.segment_end) continue;
        const bool known = std::any_of(w.data_blocks.begin(), w.data_blocks.end(),
                                       [&](const Reach& r) { return r.first == first && r.end == end; });
        if (!known) w.data_blocks.push_back({first, end});
        list_preview(first);
        break;
      }
    }
  }
  return true;
}

// How well a reading explains the block: IFDs read and values that lie inside the block.
struct ReadingScore {
  bool valid = false;
  int ifds = 0;
  int inside = 0;
  bool all_inside = true;
  bool structured = false;
  uint64_t first = 0;
  uint64_t end = 0;
  bool intel = false;
  std::vector<uint32_t> trailing_starts;
  std::vector<Reach> data_blocks;
  std::vector<Reach> reach;
  uint64_t reading_ifd = 0;
  uint64_t reading_base = 0;
  uint64_t block_first = 0;
  bool operator>(const ReadingScore& other) const {
    if (valid != other.valid) return valid;
    if (ifds != other.ifds) return ifds > other.ifds;
    return inside > other.inside;
  }
};

ReadingScore ScoreReading(const TiffInput& tiff, uint64_t segment_end, const MakerNoteReading& reading,
                          uint64_t block_first, uint64_t block_end) {
  ReadingScore score;
  const uint64_t data_end = std::max(tiff.size(), segment_end);
  TiffInput input = tiff;
  input.SetIntelOrder(reading.intel);
  MakerNoteWalk walk{input, segment_end, data_end, reading.intel, block_first, block_end};
  if (!WalkMakerNoteIfd(walk, reading.base, reading.ifd, 0)) return score;
  score.valid = true;
  score.ifds = walk.ifds_read;
  score.structured = walk.structured;
  score.intel = reading.intel;
  score.reading_ifd = reading.ifd;
  score.reading_base = reading.base;
  score.block_first = block_first;
  score.trailing_starts = walk.trailing_starts;
  score.data_blocks = walk.data_blocks;
  score.reach = walk.reach;
  // Data the block names outside itself stays where it is, and so must the block.
  score.all_inside = walk.data_blocks.empty();
  score.first = block_first;
  score.end = block_end;
  for (const Reach& r : walk.reach) {
    const bool inside = r.first >= block_first && r.end <= block_end;
    score.inside += inside ? 1 : 0;
    score.all_inside = score.all_inside && inside;
    score.first = std::min(score.first, r.first);
    score.end = std::max(score.end, r.end);
  }
  return score;
}

}  // namespace

MakerNoteLayout DescribeMakerNote(const TiffInput& tiff, uint32_t count, uint32_t offset,
                                  uint32_t segment_end, uint8_t MakerNoteIfdStart) {
  const bool IntelOrder = tiff.IntelOrder();
  MakerNoteLayout layout;
  const uint64_t block_first = offset;
  const uint64_t block_end = std::min<uint64_t>(uint64_t{offset} + count, segment_end);
  layout.extent_first = offset;
  layout.extent_end = static_cast<uint32_t>(std::max(block_first, block_end));
  if (block_first >= segment_end) return layout;
  auto keep = [&layout](const ReadingScore& score) {
    uint64_t end = score.end;
    for (const Reach& r : score.data_blocks) end = std::max(end, r.end);
    layout.extent_first = static_cast<uint32_t>(score.first);
    layout.extent_end = static_cast<uint32_t>(end);
    layout.reach.clear();
    for (const Reach& r : score.reach) layout.reach.push_back({r.first, r.end});
    for (const Reach& r : score.data_blocks) layout.reach.push_back({r.first, r.end});
    layout.trailing_starts = score.trailing_starts;
    layout.trailing_starts_intel = score.intel;
    layout.has_reading = true;
    layout.reading_intel = score.intel;
    layout.reading_ifd = score.reading_ifd - score.block_first;
    layout.reading_base_is_tiff = score.reading_base == 0;
    layout.reading_base = static_cast<int64_t>(score.reading_base) - static_cast<int64_t>(score.block_first);
    return layout;
  };

  // A TIFF header of the block's own in its first 18 bytes: offsets count from it.
  uint8_t head[kLastCandidateStart + 1 + 8] = {};
  tiff.Read(block_first, head, sizeof head);
  for (uint32_t s = 0; s + 8 <= sizeof head && s + 8 <= count && s <= kLastCandidateStart; ++s) {
    const bool ii = std::memcmp(head + s, "II*\0", 4) == 0;
    const bool mm = std::memcmp(head + s, "MM\0*", 4) == 0;
    if (!ii && !mm) continue;
    // Some makers (GE) write such a header yet count their offsets from the photo's TIFF header:
    // of the two counts, the one that explains more of the block wins.
    const uint64_t base = block_first + s;
    const uint64_t ifd = base + FromFileOrder(head + s + 4, 4, ii);
    const ReadingScore own = ScoreReading(tiff, segment_end, {ifd, ii, base, block_first}, block_first, block_end);
    const ReadingScore photo = ScoreReading(tiff, segment_end, {ifd, ii, 0, block_first}, block_first, block_end);
    if (photo.valid && photo > own) return keep(photo);
    if (own.valid) {
      keep(own);
      layout.own_header = true;
      return layout;
    }
  }
  // An IFD at one of the first 18 bytes, in the photo's byte order first, its offsets counting from
  // the TIFF header or from the block, whichever explains more of it.
  for (uint32_t s = 0; s <= kLastCandidateStart && uint64_t{s} + kMinSearchedCount <= count; ++s) {
    for (bool intel : {IntelOrder, !IntelOrder}) {
      const uint64_t ifd = block_first + s;
      const ReadingScore from_tiff =
          ScoreReading(tiff, segment_end, {ifd, intel, 0, block_first}, block_first, block_end);
      const ReadingScore from_block =
          ScoreReading(tiff, segment_end, {ifd, intel, block_first, block_first}, block_first, block_end);
      if (!from_tiff.valid && !from_block.valid) continue;
      if (from_block > from_tiff) return keep(from_block);
      if (from_tiff.all_inside && !from_tiff.structured && IntelOrder && intel &&
          MakerNoteIfdStart == s) {
        layout.carriage = MakerNoteCarriage::kRelocate;
      }
      return keep(from_tiff);
    }
  }
  return layout;  // no IFD read: kept in place as a whole
}

MakerNoteReading ReadingOf(const MakerNoteLayout& layout, uint32_t offset, uint32_t count, uint64_t segment_end) {
  MakerNoteReading reading;
  reading.ifd = offset + layout.reading_ifd;
  reading.intel = layout.reading_intel;
  reading.base = layout.reading_base_is_tiff ? 0 : static_cast<uint64_t>(offset + layout.reading_base);
  reading.block_first = offset;
  reading.block_end = std::min<uint64_t>(uint64_t{offset} + count, segment_end);
  return reading;
}

std::vector<MakerNoteListedEntry> ListMakerNoteEntries(const TiffInput& tiff, uint32_t segment_end,
                                                       const MakerNoteReading& reading) {
  std::vector<MakerNoteListedEntry> listed;
  const uint64_t data_end = std::max<uint64_t>(tiff.size(), segment_end);
  TiffInput input = tiff;
  input.SetIntelOrder(reading.intel);
  MakerNoteWalk walk{input, segment_end, data_end, reading.intel, reading.block_first,
                     reading.block_end};
  walk.listed = &listed;
  WalkMakerNoteIfd(walk, reading.base, reading.ifd, 0);
  return listed;
}

}  // namespace viva
