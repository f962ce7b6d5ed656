/*
 * Maps a TIFF structure as a list of used byte ranges and judges from it how the structure may be
 * rewritten. WalkTiffStructure() takes the byte order from the header, then a Walk reads IFDs from
 * a queue that starts at IFD0; reading one records its ranges and may queue further IFDs.
 * Unaccounted bytes are counted only after the walk, because they are what its ranges leave
 * uncovered. RebuildBlocker() turns the walk's counters into a reason against the rebuild, and
 * GpsOnlyRanges() picks the bytes that GPS data shares with nothing else. Runs are half-open, and
 * subtracting them relies on sorted, disjoint input.
 */
#include "exif_write/tiff_structure.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>

namespace viva {

namespace {

// Well above kRebuildIfdPlaces, so a walk that stops here has still seen enough IFDs for
// RebuildBlocker() to refuse the rebuild.
constexpr size_t kMaxIfds = 64;
constexpr uint32_t kMaxEntries = 1024;
// Pieces past this number get no range, so their non-zero bytes count as unaccounted unless
// another range covers them.
constexpr uint32_t kMaxPieces = 64;
constexpr uint32_t kMaxSubIfdOffsets = 64;
// The IFDs the rebuild lists at most (IFD0 and twelve more).
constexpr size_t kRebuildIfdPlaces = 13;
// An IFD that a private tag may name reads as one only with this many entries at most.
constexpr uint32_t kMaxPrivateIfdEntries = 512;
// The offsets of private tags looked at, at most.
constexpr size_t kMaxPrivateIfdTests = 64;

// Whether a LONG of this tag may be the offset of a maker's private IFD: a private tag (32768 and
// above) that is none of the pointers viva follows and none of the Exif tags whose LONGs are
// numbers (the ISO speeds, 0x8830 to 0x8835, and the Exif IFD's 0x9000 to 0xA4FF).
bool MayNamePrivateIfd(uint16_t tag) {
  if (tag < 0x8000) return false;
  if (tag == kExifIfdPointerTag || tag == kGpsIfdPointerTag || tag == kInteropIfdPointerTag) return false;
  if (tag >= 0x8830 && tag <= 0x8835) return false;
  if (tag >= 0x9000 && tag <= 0xA4FF) return false;
  return true;
}

// Whether the bytes at `offset` read as an IFD of the structure: 1 to 512 entries, the table and
// its link before `end`, at most a quarter of the entries odd (a type outside 1..13 or no values).
bool LooksLikeIfd(const TiffInput& tiff, uint64_t offset, uint64_t end) {
  if (offset < 8 || offset >= end) return false;
  const std::optional<uint32_t> count = tiff.U16(offset);
  if (!count || *count == 0 || *count > kMaxPrivateIfdEntries) return false;
  // The entry count takes 2 bytes and the link 4. With 12-byte entries, a table of 3 at offset 100
  // ends at 142, which may equal `end` but not pass it.
  if (offset + 2 + uint64_t{kIfdEntrySize} * *count + 4 > end) return false;
  uint32_t odd = 0;
  ForEachIfdEntry(tiff, offset, [&odd](const IfdEntry& entry, uint64_t) {
    if (!IsKnownTiffType(entry.type) || entry.count == 0) ++odd;
    return true;
  });
  // Of 12 entries 3 may be odd (12 <= 12) but not 4 (16 > 12); a table of fewer than 4 entries may
  // have none.
  return odd * 4 <= *count;
}

// Fills the TiffStructure it is given, breadth first. It keeps references to the input and the
// structure, so both must outlive it.
class Walk {
 public:
  Walk(const TiffInput& tiff, TiffStructure& structure, const DescribedMakerNote* known)
      : tiff_(tiff), s_(structure), known_(known) {}

  void Run() {
    s_.ranges.push_back({0, std::min<uint64_t>(8, s_.end), TiffRangeUse::kHeader, false});
    List(TiffIfdKind::kIfd0, s_.ifd0);
    // Goes by index because ReadIfd() appends to pending_ while the loop runs, which would
    // invalidate iterators. ReadIfd() takes its arguments by value for the same reason to hold:
    // the vector may reallocate under them.
    for (size_t i = 0; i < pending_.size() && s_.ifds.size() < kMaxIfds; ++i) {
      ReadIfd(pending_[i].first, pending_[i].second);
    }
  }

 private:
  // Queues an IFD once per offset, and the first kind to name it stays: an offset listed as Exif
  // and later named by a GPS pointer is read as Exif, so its ranges are not marked as GPS. The
  // bound is the input's size, not the structure's end; Add() drops what lies behind that end.
  void List(TiffIfdKind kind, uint64_t offset) {
    if (offset < 8 || offset >= tiff_.size()) return;
    if (!listed_.insert(offset).second) return;
    pending_.push_back({kind, static_cast<uint32_t>(offset)});
  }

  // Clips to the structure: 200 bytes at 900 with an end of 1000 are recorded as 900 to 1000.
  void Add(uint64_t first, uint64_t size, TiffRangeUse use, bool gps) {
    if (size == 0 || first >= s_.end) return;
    s_.ranges.push_back({first, std::min(first + size, s_.end), use, gps});
  }

  void ReadIfd(TiffIfdKind kind, uint32_t offset) {
    const bool gps = kind == TiffIfdKind::kGps;
    // The entries are collected before any is handled, because an offsets entry needs its lengths
    // entry, which may stand later in the table.
    std::vector<std::pair<IfdEntry, uint64_t>> entries;
    const IfdTableRead table = ForEachIfdEntry(tiff_, offset, [&entries](const IfdEntry& entry, uint64_t at) {
      entries.push_back({entry, at});
      return true;
    }, kMaxEntries);
    if (!table.has_count) return;
    s_.ifds.push_back({kind, offset, table.count});
    // One range covers the count, the entries and the link.
    Add(offset, table.link_offset + kIfdLinkSize - offset, TiffRangeUse::kIfd, gps);

    auto find = [&entries](uint16_t tag) -> const std::pair<IfdEntry, uint64_t>* {
      for (const auto& e : entries) {
        if (e.first.tag == tag) return &e;
      }
      return nullptr;
    };
    for (const auto& [entry, at] : entries) {
      // A value of unknown type gets no range, so its bytes can show up as unaccounted and hold
      // back the rebuild.
      if (entry.out_of_line() && IsKnownTiffType(entry.type)) {
        Add(entry.value_field, entry.byte_size, TiffRangeUse::kValue, gps);
      }
      switch (entry.tag) {
        case kExifIfdPointerTag:
        case kGpsIfdPointerTag:
        case kInteropIfdPointerTag:
          // Followed by its value field whatever its type, as the rebuild takes it.
          if ((entry.type != kTypeLong && entry.type != kTypeIfd) || entry.count != 1) ++s_.odd_pointers;
          List(entry.tag == kExifIfdPointerTag  ? TiffIfdKind::kExif
               : entry.tag == kGpsIfdPointerTag ? TiffIfdKind::kGps
                                                : TiffIfdKind::kInteroperability,
               entry.value_field);
          // Skips the SubIFD test below; otherwise a followed pointer of type IFD would be counted
          // as a SubIFD entry as well.
          continue;
        case kStripOffsetsTag:
        case kJpegInterchangeFormatTag:
          AddImageData(entry, at, find(entry.tag == kStripOffsetsTag ? kStripByteCountsTag
                                                                     : kJpegInterchangeFormatLengthTag));
          continue;
        case kMakerNoteTag:
          // A value of 4 bytes or fewer sits in the entry itself and names no block. Once one
          // MakerNote is taken, a further entry keeps only the plain value range added above.
          if (kind == TiffIfdKind::kExif && !s_.has_maker_note && entry.count > 4) {
            AddMakerNote(entry);
            continue;
          }
          break;
        default:
          break;
      }
      if (entry.tag == kSubIfdsTag || entry.type == kTypeIfd) {
        // Counted even when the entry holds no offsets, since the entry alone makes
        // RebuildBlocker() object.
        ++s_.sub_ifd_entries;
        const uint32_t n = std::min(entry.count, kMaxSubIfdOffsets);
        for (uint32_t i = 0; i < n; ++i) {
          // A single offset stands in the value field; with more, the field leads to an array of
          // 4-byte offsets.
          const uint64_t sub = entry.count == 1 ? entry.value_field
                                                : tiff_.ZeroFilled(uint64_t{entry.value_field} + 4 * i, 4);
          List(TiffIfdKind::kSubIfd, sub);
        }
      } else if (MayNamePrivateIfd(entry.tag) && entry.type == kTypeLong && entry.count == 1 &&
                 PrivateIfdAt(entry.value_field)) {
        ++s_.unknown_ifd_pointers;
        List(TiffIfdKind::kSubIfd, entry.value_field);
      }
    }
    // The links of the GPS and Interoperability IFDs are not followed, as the rebuild does not.
    if (kind != TiffIfdKind::kGps && kind != TiffIfdKind::kInteroperability &&
        entries.size() == table.count) {
      // Reached only when every entry of the table was read; a table cut short has its link
      // ignored. A link of 0 ends the chain.
      if (const std::optional<uint32_t> link = tiff_.U32(table.link_offset); link && *link != 0) {
        List(TiffIfdKind::kLinked, *link);
      }
    }
  }

  // The pieces of a thumbnail or of strips: offsets (SHORT or LONG) and their lengths.
  void AddImageData(const IfdEntry& offsets, uint64_t offsets_entry,
                    const std::pair<IfdEntry, uint64_t>* lengths) {
    // Without lengths the extent of the data is unknown, so no range is claimed for it.
    if (lengths == nullptr) return;
    const auto values_at = [](const IfdEntry& entry, uint64_t entry_at, uint32_t size) {
      // Values of up to 4 bytes stand in the entry, 8 bytes in: two SHORTs (4 bytes) are read
      // there, three (6 bytes) at the offset in the value field. Reading the packed SHORTs from
      // the entry's own bytes keeps them right in either byte order.
      return uint64_t{entry.count} * size > 4 ? uint64_t{entry.value_field} : entry_at + 8;
    };
    const uint32_t size = offsets.type == kTypeShort ? 2 : 4;
    const uint32_t length_size = lengths->first.type == kTypeShort ? 2 : 4;
    const uint64_t starts = values_at(offsets, offsets_entry, size);
    const uint64_t sizes = values_at(lengths->first, lengths->second, length_size);
    const uint32_t pieces = std::min({offsets.count, lengths->first.count, kMaxPieces});
    for (uint32_t i = 0; i < pieces; ++i) {
      const uint32_t start = tiff_.ZeroFilled(starts + uint64_t{i} * size, static_cast<int>(size));
      const uint32_t length =
          tiff_.ZeroFilled(sizes + uint64_t{i} * length_size, static_cast<int>(length_size));
      // Never marked as GPS, even when a GPS IFD names it, so GpsOnlyRanges() leaves image data
      // out.
      Add(start, length, TiffRangeUse::kImageData, false);
    }
  }

  void AddMakerNote(const IfdEntry& entry) {
    s_.has_maker_note = true;
    s_.maker_note_offset = entry.value_field;
    s_.maker_note_count = entry.count;
    // An earlier description is reused only for the same block, by offset and count; any other
    // MakerNote is described afresh.
    if (known_ != nullptr && known_->offset == entry.value_field && known_->count == entry.count) {
      s_.maker_note = known_->layout;
    } else {
      const auto end = static_cast<uint32_t>(std::min<uint64_t>(s_.end, std::min<uint64_t>(tiff_.size(), UINT32_MAX)));
      const uint8_t start = FindMakerNoteIfd(tiff_, entry.count, entry.value_field);
      s_.maker_note = DescribeMakerNote(tiff_, entry.count, entry.value_field, end, start);
    }
    Add(entry.value_field, entry.count, TiffRangeUse::kMakerNote, false);
    // Maker data may lie outside the MakerNote's own bytes. Recording it keeps it from counting as
    // unaccounted and out of the GPS-only ranges.
    for (const auto& [first, reach_end] : s_.maker_note.reach) {
      if (reach_end > first) Add(first, reach_end - first, TiffRangeUse::kMakerNoteReach, false);
    }
  }

  // Whether a private tag's LONG leads to an IFD: each offset looked at once, and no more than
  // kMaxPrivateIfdTests of them, so that a photo of many such entries costs no more than a few.
  bool PrivateIfdAt(uint64_t offset) {
    if (const auto known = private_ifds_.find(offset); known != private_ifds_.end()) return known->second;
    // Offsets already tested still get their answer; a new one past the limit is taken as no IFD.
    if (private_ifds_.size() >= kMaxPrivateIfdTests) return false;
    const bool ifd = LooksLikeIfd(tiff_, offset, s_.end);
    private_ifds_[offset] = ifd;
    return ifd;
  }

  const TiffInput& tiff_;
  TiffStructure& s_;
  // May be null: then the MakerNote is described during the walk.
  const DescribedMakerNote* known_;
  // In order of discovery; entries are not removed after reading.
  std::vector<std::pair<TiffIfdKind, uint32_t>> pending_;
  // Every offset ever queued, which ends loops such as an IFD1 whose link leads back to IFD0.
  std::set<uint64_t> listed_;
  std::map<uint64_t, bool> private_ifds_;
};

// Counts the non-zero bytes that no range covers; zeros pass as padding.
uint64_t CountUnaccounted(const TiffInput& tiff, const TiffStructure& structure) {
  const auto covered = MergedRanges(structure, [](const TiffRange&) { return true; });
  uint64_t count = 0;
  std::array<uint8_t, 4096> chunk;
  auto count_run = [&](uint64_t first, uint64_t end) {
    while (first < end) {
      const size_t part = static_cast<size_t>(std::min<uint64_t>(end - first, chunk.size()));
      const size_t got = tiff.Read(first, chunk.data(), part);
      count += static_cast<uint64_t>(std::count_if(chunk.begin(), chunk.begin() + got, [](uint8_t b) { return b != 0; }));
      // Advances by the bytes asked for, not those got, so a short read cannot stall the loop.
      first += part;
    }
  };
  // The rebuild keeps the bytes in front of IFD0 as they stand.
  uint64_t at = std::max<uint64_t>(8, structure.ifd0);
  for (const auto& [first, end] : covered) {
    // With runs 0 to 50 and 60 to 100, IFD0 at 8 and an end of 120, the gaps looked at are 50 to
    // 60 and 100 to 120.
    if (first > at) count_run(at, std::min(first, structure.end));
    // The maximum matters for runs that end before IFD0: with IFD0 at 200, the header's run must
    // not pull `at` back to 8.
    at = std::max(at, end);
  }
  if (at < structure.end) count_run(at, structure.end);
  return count;
}

}  // namespace

std::optional<TiffStructure> WalkTiffStructure(const TiffInput& given, uint64_t end, bool count_unaccounted,
                                               const DescribedMakerNote* known) {
  const std::optional<bool> intel = ByteOrderMark(given);
  // The check for 8 bytes is what allows the IFD0 offset to be dereferenced unchecked below.
  if (!intel || !given.Holds(0, 8)) return std::nullopt;
  TiffInput tiff = given;
  // Must come before the first number is read; it is set on a copy, so the caller's input keeps
  // its own order.
  tiff.SetIntelOrder(*intel);
  TiffStructure structure;
  structure.IntelOrder = *intel;
  structure.ifd0 = *tiff.U32(4);
  structure.end = end;
  Walk(tiff, structure, known).Run();
  // Without this count RebuildBlocker() cannot notice stray bytes, so a caller that asks it for a
  // verdict must request the count.
  if (count_unaccounted) structure.unaccounted_bytes = CountUnaccounted(tiff, structure);
  return structure;
}

// Returns sorted, disjoint runs without empty ones. Touching runs join: 10 to 20 and 20 to 30
// become 10 to 30.
ByteRuns MergeRuns(ByteRuns runs) {
  std::sort(runs.begin(), runs.end());
  ByteRuns merged;
  for (const auto& run : runs) {
    if (run.second <= run.first) continue;
    if (!merged.empty() && run.first <= merged.back().second) {
      // The maximum keeps a contained run from shortening the one around it: 20 to 30 inside 10 to
      // 50.
      merged.back().second = std::max(merged.back().second, run.second);
    } else {
      merged.push_back(run);
    }
  }
  return merged;
}

// Cuts `less`, which must be sorted and disjoint, out of each run: 0 to 100 without 20 to 30 and
// 90 to 120 leaves 0 to 20 and 30 to 90.
ByteRuns RunsWithout(const ByteRuns& runs, const ByteRuns& less) {
  ByteRuns out;
  for (auto [first, end] : runs) {
    // The first run of `less` that may reach into this one (they are sorted and disjoint).
    auto it = std::lower_bound(less.begin(), less.end(), first,
                               [](const auto& run, uint64_t at) { return run.second <= at; });
    for (; it != less.end() && it->first < end; ++it) {
      if (it->first > first) out.push_back({first, it->first});
      first = std::max(first, it->second);
      if (first >= end) break;
    }
    if (first < end) out.push_back({first, end});
  }
  return out;
}

// The append form zeroes these ranges, so a byte that anything else also uses has to stay out: a
// GPS value at 500 to 524 overlapped by an Exif value at 516 to 530 yields 500 to 516.
ByteRuns GpsOnlyRanges(const TiffStructure& structure) {
  ByteRuns other = MergedRanges(structure, [](const TiffRange& r) { return !r.gps; });
  // The header is protected here whatever the ranges say. The added run may overlap the first one,
  // hence the second merge before subtracting.
  other.insert(other.begin(), {0, 8});
  return RunsWithout(MergedRanges(structure, [](const TiffRange& r) { return r.gps; }), MergeRuns(other));
}

bool MakerNoteSelfContained(const TiffStructure& structure) {
  const MakerNoteLayout& layout = structure.maker_note;
  if (!layout.has_reading || !layout.trailing_starts.empty()) return false;
  const uint64_t first = structure.maker_note_offset;
  const uint64_t end = first + structure.maker_note_count;
  for (const auto& [reach_first, reach_end] : layout.reach) {
    if (reach_first < first || reach_end > end) return false;
  }
  // The rebuild writes Intel order, so maker data read in Motorola order passes only with a header
  // of its own.
  return layout.reading_intel || layout.own_header;
}

// Gives the first reason found, or an empty string. RewriteTiff() uses it to choose which form to
// try first; a blocked rebuild may still be tried after the append form.
std::string RebuildBlocker(const TiffStructure& structure) {
  if (structure.unknown_ifd_pointers > 0) return "a private IFD under an unknown tag";
  if (structure.sub_ifd_entries > 0) return "SubIFDs or IFD-typed entries";
  if (structure.odd_pointers > 0) return "a pointer stored as another type than LONG";
  if (structure.has_maker_note && !MakerNoteSelfContained(structure)) {
    const MakerNoteLayout& layout = structure.maker_note;
    if (!layout.has_reading) return "a MakerNote that reads as no IFD";
    if (!layout.reading_intel && !layout.own_header) {
      const uint64_t first = structure.maker_note_offset;
      const uint64_t end = first + structure.maker_note_count;
      // Repeats the containment test to tell the two reasons apart: byte order is named only when
      // all maker data lies inside the MakerNote.
      const bool inside = layout.trailing_starts.empty() &&
                          std::all_of(layout.reach.begin(), layout.reach.end(), [&](const auto& r) {
                            return r.first >= first && r.second <= end;
                          });
      if (inside) return "maker data in Motorola order";
    }
    return "maker data outside the MakerNote";
  }
  if (structure.unaccounted_bytes > 0) return "bytes no IFD accounts for";
  // IFD0 and twelve others pass; a fourteenth IFD blocks.
  if (structure.ifds.size() > kRebuildIfdPlaces) return "more IFDs than the rebuild lists";
  return {};
}

}  // namespace viva
