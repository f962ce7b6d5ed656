// What every byte of a photo's TIFF structure is, as far as viva can tell: the walk that both the
// choice of a form of writing (tiff_rewrite.h) and the check of a rewrite (exif_check.h) stand on.
//
// The walk follows what a reader follows: IFD0 and the IFDs its links name (IFD1...), the Exif, GPS
// and Interoperability pointers, SubIFDs (tag 330) and every entry of type IFD (13); in each IFD
// its table and its entries' out-of-line values, the thumbnail and strips that offsets and lengths
// name, and the MakerNote with everything its own IFDs refer to (DescribeMakerNote()). What none
// of these covers is unaccounted for: padding when it is zero, otherwise data that something viva
// does not understand may refer to (a maker's private IFD under a tag of its own, a value that a
// MakerNote names without viva finding it).
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "exif_read/tiff_input.h"
#include "exif_write/maker_note.h"

namespace viva {

// What a run of bytes of the structure is.
enum class TiffRangeUse : uint8_t {
  kHeader,          // the 8-byte TIFF header
  kIfd,             // an IFD's entry count, entries and link
  kValue,           // an entry's out-of-line value
  kImageData,       // a thumbnail or strip named by offsets and lengths
  kMakerNote,       // the MakerNote block
  kMakerNoteReach,  // what the MakerNote's IFDs refer to outside or inside the block
};

// Bytes [first, end) of the structure, TIFF offsets.
struct TiffRange {
  uint64_t first = 0;
  uint64_t end = 0;
  TiffRangeUse use = TiffRangeUse::kValue;
  bool gps = false;  // the GPS IFD's table or one of its values
};

// One IFD the walk reached.
enum class TiffIfdKind : uint8_t { kIfd0, kLinked, kExif, kGps, kInteroperability, kSubIfd };
struct TiffIfd {
  TiffIfdKind kind = TiffIfdKind::kIfd0;
  uint32_t offset = 0;
  uint32_t entries = 0;
};

struct TiffStructure {
  bool IntelOrder = true;
  uint32_t ifd0 = 0;
  uint64_t end = 0;  // one past the structure's last byte (a JPEG's Exif segment ends there)
  std::vector<TiffIfd> ifds;      // in the order reached, each once
  std::vector<TiffRange> ranges;  // in the order found; they may overlap
  // The Exif IFD's first MakerNote of more than 4 bytes, as DescribeMakerNote() reads it.
  bool has_maker_note = false;
  uint32_t maker_note_offset = 0;
  uint32_t maker_note_count = 0;
  MakerNoteLayout maker_note;
  // Entries that name an IFD under a tag viva does not know (a LONG or IFD value that reads as an
  // IFD of the structure), SubIFDs and IFD-typed entries, and pointers of a known tag stored as
  // another type than one LONG or IFD.
  uint32_t unknown_ifd_pointers = 0;
  uint32_t sub_ifd_entries = 0;
  uint32_t odd_pointers = 0;
  // Non-zero bytes of [8, end) that no range covers (counted only when asked for).
  uint64_t unaccounted_bytes = 0;
};

// Walks the structure in `tiff` (its byte order set from the header: empty when the header names
// none) whose bytes end at TIFF offset `end`; `tiff` may reach further (a preview behind a JPEG's
// Exif segment). Bounded: at most 64 IFDs, 1024 entries each, 64 pieces of image data an entry;
// every IFD walked once. With `count_unaccounted`, reads [8, end) once more to count the non-zero
// bytes no range covers (a JPEG's Exif segment: at most 64 KiB). `known`, when given, is the
// MakerNote as the caller described it already (the pre-scan did), taken when it is the block the
// walk finds. Reads only.
std::optional<TiffStructure> WalkTiffStructure(const TiffInput& tiff, uint64_t end,
                                               bool count_unaccounted,
                                               const DescribedMakerNote* known = nullptr);

// Runs of bytes [first, end), TIFF offsets.
using ByteRuns = std::vector<std::pair<uint64_t, uint64_t>>;

// The runs sorted, the ones that touch or overlap joined, the empty ones dropped.
ByteRuns MergeRuns(ByteRuns runs);
// The bytes of `runs` that `less` does not cover. REQUIRES: both merged (MergeRuns()).
ByteRuns RunsWithout(const ByteRuns& runs, const ByteRuns& less);

// Merged, sorted, disjoint runs covering every range for which `keep` is true.
template <typename Keep>
ByteRuns MergedRanges(const TiffStructure& structure, Keep&& keep);

// The old GPS IFD's table and values: what a rewrite that writes the GPS IFD anew zeroes where it
// stands, less the bytes that any other range covers too (and the header). Merged and sorted.
ByteRuns GpsOnlyRanges(const TiffStructure& structure);

// Whether the MakerNote describes itself wholly: it reads as IFDs, everything they refer to lies
// inside the block, no preview lies behind the structure, and its byte order is Intel or named by a
// header of its own. Such a block stays right wherever the rebuild keeps or moves it.
bool MakerNoteSelfContained(const TiffStructure& structure);

// Why the rebuild cannot be shown safe for the structure, or empty when it can: the first of
//  - "a private IFD under an unknown tag", "SubIFDs or IFD-typed entries", "a pointer stored as
//    another type than LONG" (IFDs the rebuild would not carry as readers find them);
//  - "a MakerNote that reads as no IFD", "maker data outside the MakerNote", "maker data in the
//    photo's Motorola order" (MakerNoteSelfContained() false);
//  - "bytes no IFD accounts for" (unaccounted_bytes above zero);
//  - "more IFDs than the rebuild lists" (more than 13).
std::string RebuildBlocker(const TiffStructure& structure);

// --- template definition ---

template <typename Keep>
ByteRuns MergedRanges(const TiffStructure& structure, Keep&& keep) {
  ByteRuns runs;
  for (const TiffRange& range : structure.ranges) {
    if (keep(range)) runs.push_back({range.first, range.end});
  }
  return MergeRuns(std::move(runs));
}

}  // namespace viva
