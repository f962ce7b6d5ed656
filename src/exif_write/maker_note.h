// The camera maker's block in the Exif IFD (tag 37500) and the IFD that many makers keep inside it.
//
// To Exif a MakerNote is opaque bytes, but most cameras put an IFD in it, sometimes behind a short
// text header ("Nikon", "OLYMP", "SANYO"...), whose out-of-line values carry offsets counted from
// the TIFF header like those of any other IFD. When the rewrite moves the block, those offsets must
// move with it, and in a Motorola-order photo the values must turn to Intel order with everything
// else. This file holds the rules: where such an IFD starts (a heuristic), and where each of its
// out-of-line values is carried, and the relocation of that IFD in the rewrite's output. The rest of
// the rewrite is exif_rewrite.cc's.
//
// Makers whose inner offsets count from the MakerNote itself (Fujifilm, Apple, newer Olympus,
// Nikon's own TIFF header) are meant to fail the heuristic's offset test and stay plain copies,
// which keeps them readable wherever the block lands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "exif_read/tiff_format.h"
#include "exif_read/tiff_input.h"
#include "exif_write/tiff_output.h"
#include "platform/stream.h"

namespace viva {

// MakerNoteIfdStart's value for "no IFD found (or no MakerNote worth searching)".
inline constexpr uint8_t kNoMakerNoteIfd = 255;

// Where an IFD starts inside the photo's MakerNote: 0 to 17 bytes after its first byte, or
// kNoMakerNoteIfd. `count` is the MakerNote entry's count, taken as its length in bytes whatever
// its type; `offset` its value offset from the TIFF header. Every 2- and 4-byte value is read in
// the photo's byte order (tiff's).
//
// The rules, in order:
//  - a count below 14 gives kNoMakerNoteIfd;
//  - the leading bytes of value 64 or more (a text header), at most 16 of them, give the first
//    candidate start h; h above count - 14 gives kNoMakerNoteIfd;
//  - candidates h, h + 1, ... 17 are tried in turn. A candidate is rejected when its entry count n
//    is 0 or 12 n exceeds count, or when one of its entries checked has a type outside 1..11 and 13, a
//    count of 0, a byte size above 65535, or (byte size above 4) a value offset outside
//    offset .. offset + count, both ends included. A candidate passes when all n entries pass, or
//    as soon as 8 entries have passed and one of them was out of line;
//  - the first passing candidate ends the search: its start when one of its checked entries was
//    out of line, kNoMakerNoteIfd when all were inline (such an IFD needs no relocation);
//  - no passing candidate gives kNoMakerNoteIfd.
// Bytes that the photo does not hold read as zero (never as bytes of an earlier read), which rejects
// the candidate they belong to; a photo that ends inside the text header gives kNoMakerNoteIfd.
// Reads only. Throws only what the input's Read() throws.
uint8_t FindMakerNoteIfd(const TiffInput& tiff, uint32_t count, uint32_t offset);

// Where the rewrite carries the out-of-line value of an entry of the MakerNote's IFD.
enum class MakerNoteValuePlace {
  // The whole value lies in the MakerNote and none of its bytes changes in the rewrite except by
  // its own turning to Intel order: it travels with the block's copy, and its offset moves by
  // MakerNoteShift.
  kInsideCopy,
  // Anything else: the value starts above the MakerNote's last byte or below its first, runs past
  // its last byte, or shares bytes that the rewrite changes in another way (a field of the entry
  // table that is rewritten, or, in a Motorola-order photo, a value kept inside and turned
  // differently). It is appended in Intel order and re-pointed, so that its offset leads to its
  // own data and nothing else in the output is overwritten.
  kAppended,
};

// Decides where the out-of-line values of one MakerNote IFD go, by the bytes of the MakerNote's
// copy that the rewrite changes:
//  - in the entry table: the value fields of out-of-line entries (their offsets change) and, in a
//    Motorola-order photo, the entry count, every tag, type and count, and the inline values that
//    turn to Intel order. Bytes the table does not use (the rest of a short inline value's field)
//    stay, and a value may share them;
//  - in a Motorola-order photo, every value kept inside (turned in place, or kept as it is for
//    BYTE, ASCII, SBYTE, UNDEFINED and unknown types). A later value over the same bytes is kept
//    inside only when it is read the same way (same start, length and unit) or when neither turns.
// Usage: AddTableEntry() for every entry in order (and AddRewrittenBytes() for a footer), then
// Place() for each out-of-line value.
class MakerNoteValuePlanner {
 public:
  // A MakerNote of `count` bytes at TIFF offset `maker_note_offset` whose IFD starts `ifd_start`
  // bytes into it, in a photo of the given byte order.
  MakerNoteValuePlanner(uint32_t maker_note_offset, uint32_t count, uint8_t ifd_start,
                        bool IntelOrder);

  // The IFD's next entry (the first call names entry 0): its type and count.
  void AddTableEntry(uint16_t type, uint32_t value_count);

  // Other bytes of the copy that the rewrite changes (a footer): `size` bytes at TIFF offset
  // `first`. No value kept inside may share them.
  void AddRewrittenBytes(uint32_t first, uint32_t size);

  // The place of `value_count` values of `type` at TIFF offset `value_offset`, whose byte size
  // (by TiffValueSize) exceeds 4. A value kept inside in a Motorola-order photo is remembered.
  // Exact arithmetic: no sum wraps around.
  MakerNoteValuePlace Place(uint32_t value_offset, uint16_t type, uint32_t value_count);

 private:
  struct Claim {
    uint64_t end;   // one past its last byte, TIFF offset
    uint32_t unit;  // the units a kept value turns in: 1 (it stays as it is), 2, 4 or 8
    bool table;     // a field of the entry table that the rewrite changes
  };
  void ClaimTable(uint64_t first, uint64_t end);

  uint64_t first_;  // the MakerNote's first byte, TIFF offset
  uint64_t end_;    // one past its last byte
  uint64_t next_entry_;  // TIFF offset of the entry that AddTableEntry() describes next
  bool intel_order_;
  std::map<uint64_t, Claim> claims_;  // by first byte; never overlapping
};

// A MakerNote may end in a footer that records where it stood when its offsets were right: a TIFF
// byte-order mark ("II*\0" or "MM\0*") and that TIFF offset, as Canon writes it. Readers use it to
// find the values of a block that was moved without its offsets, so when the rewrite moves the
// offsets by MakerNoteShift, the footer must move by as much. The last 8 bytes of a MakerNote,
// `tail`, are taken for such a footer when the mark is in the photo's byte order and the offset
// could lie in an Exif segment (below 65536); the offset is then stored in `*recorded_offset`.
bool ReadOffsetFooter(const uint8_t tail[8], bool IntelOrder, uint32_t* recorded_offset);
inline constexpr uint32_t kOffsetFooterSize = 8;

// A MakerNote copied as it stands from the photo into the output, whose IFD is to be relocated.
struct MakerNoteCopy {
  uint32_t offset = 0;      // its TIFF offset in the photo
  uint32_t count = 0;       // its length in bytes
  uint8_t ifd_start = 0;    // where its IFD starts in it (FindMakerNoteIfd())
  uint32_t new_offset = 0;  // its TIFF offset in the output
};

// Rewrites, in the output's byte order, the IFD of a MakerNote whose bytes the rewrite has copied
// into `out`. Everything inside the block moves by MakerNoteShift (new_offset - offset): each
// out-of-line value that MakerNoteValuePlanner keeps inside gets its offset moved and, when the
// photo's order differs from the output's, turns in place; every other one is appended and
// re-pointed. Inline values turn in place. An offset footer (ReadOffsetFooter()) moves by as much,
// unless it would then name a place before the TIFF header. `make_room(n)` is called before n
// bytes are appended and may refuse the photo by throwing. Returns false, having written nothing,
// when the IFD's entries do not fit in the block. Leaves the output's position anywhere.
bool RelocateMakerNoteIfd(const TiffInput& source, TiffOutput& out, const MakerNoteCopy& copy,
                          const std::function<void(uint64_t)>& make_room);

// The text shown when the IFD found in a MakerNote does not fit in it: the photo's path, a line
// break and "はメーカノートのデータ形式が不明です。". The rewrite goes on after it.
std::string MakerNoteFormatUnknownMessage(const std::filesystem::path& photo);

}  // namespace viva

namespace viva {

// How the rewrite carries a MakerNote (docs/formats.md, "MakerNotes").
enum class MakerNoteCarriage {
  // Its IFD's offsets count from the TIFF header, every value lies inside the block, and nothing
  // else refers to bytes outside it (no sub-IFD, no preview): the IFD is relocated with the block
  // in an Intel-order photo (FindMakerNoteIfd(), MakerNoteValuePlanner).
  kRelocate,
  // Anything else: the block and everything its IFDs refer to (values, sub-IFDs and their values,
  // previews named by a start and a length) are copied as one verbatim extent to the same TIFF
  // offset as in the photo, so every offset inside stays right whatever it counts from, and the
  // maker's byte order stays.
  kPinned,
};

// What DescribeMakerNote() found.
struct MakerNoteLayout {
  MakerNoteCarriage carriage = MakerNoteCarriage::kPinned;
  // The extent to keep in place with kPinned, TIFF offsets [first, end): at least the block itself.
  uint32_t extent_first = 0;
  uint32_t extent_end = 0;
  // kPinned: the TIFF offsets of the 4-byte start fields (in the extent, in the reading's byte
  // order) of JPEG previews that begin behind the segment, in the photo's data that moves when
  // the segment's length changes (whether they count from the TIFF header or from the block,
  // which keeps its place).
  std::vector<uint32_t> trailing_starts;
  bool trailing_starts_intel = false;
  // What the reading that won refers to, TIFF offsets [first, end): its IFDs' tables, their values,
  // sub-IFDs, previews and data blocks (not the block itself). Empty without a reading.
  std::vector<std::pair<uint64_t, uint64_t>> reach;
  // The reading that won (none when the block reads as no IFD): its IFD's place relative to the
  // block's first byte, its byte order, and where its offsets count from (the TIFF header, or
  // reading_base bytes from the block's first byte).
  bool has_reading = false;
  uint64_t reading_ifd = 0;
  bool reading_intel = false;
  bool reading_base_is_tiff = false;
  int64_t reading_base = 0;
  // The reading's offsets count from a TIFF header of the block's own, whose mark names its byte
  // order (Nikon): the block describes itself wherever it stands.
  bool own_header = false;
};

// DescribeMakerNote()'s answer for the block of `count` bytes at TIFF offset `offset`, kept for
// those that would ask again about the same photo (the walk of its structure, the read-back).
struct DescribedMakerNote {
  uint32_t offset = 0;
  uint32_t count = 0;
  MakerNoteLayout layout;
};

// One way of reading a MakerNote in a given photo: its IFD's TIFF offset, the byte order and the
// TIFF offset that its offsets count from.
struct MakerNoteReading {
  uint64_t ifd;
  bool intel;
  uint64_t base;
  uint64_t block_first = 0;  // the block's TIFF offset: previews may count from it too
  // One past the block's last byte (TIFF offset, within the segment): data other than a JPEG that
  // a start and a length name behind it is listed as a preview too. 0: no such data is listed.
  uint64_t block_end = 0;
};

// The reading that DescribeMakerNote() chose (REQUIRES: layout.has_reading), applied to a block of
// `count` bytes at TIFF offset `offset`: the photo's, or a copy of it that stands elsewhere. Its
// data behind the block is looked for up to `segment_end`.
MakerNoteReading ReadingOf(const MakerNoteLayout& layout, uint32_t offset, uint32_t count, uint64_t segment_end);

// An entry of a MakerNote IFD (or a preview) as ListMakerNoteEntries() finds it.
struct MakerNoteListedEntry {
  uint32_t ifd_number = 0;  // which IFD, in the order the walk reads them
  IfdEntry entry;           // as read, in the reading's byte order
  uint64_t field = 0;       // TIFF offset of its 4-byte value field
  // TIFF offset of its value's bytes (the field when inline); 0 for an odd entry (no value read).
  uint64_t value = 0;
  bool preview = false;     // a preview: `value` its first byte, `length` its size
  uint32_t length = 0;
};

// Looks at the MakerNote of `count` bytes at TIFF offset `offset` in a photo whose TIFF structure
// `tiff` holds (in the photo's byte order) and whose Exif segment ends at TIFF offset `segment_end`
// (exclusive); `tiff` may reach further, into the data behind the segment. Tries the
// block's IFD behind a TIFF header of its own in its first 18 bytes (offsets counted from that
// header or from the photo's, whichever explains more), then at the starts 0 to 17 in the photo's
// byte order and then the other, with offsets counted from the TIFF header or from the block; the
// first reading that reads as an IFD wins. An IFD reads as one when it has 1 to 512 entries, its
// table lies in the segment, and at most a quarter of its entries are odd (a type outside 1..13, a
// count of 0, or an out-of-line value outside the segment: bytes read out of step give such
// entries). Its values, the IFDs its IFD-typed entries (type 13), UNDEFINED values or single LONGs
// name (when they read as an IFD in the same way) and, for two LONG tags next to each other, a
// JPEG preview at the one's value with the other's length, make up the extent; so do such a start
// and length that name other bytes lying in the segment behind the block (they do not count in the
// choice of a reading, and keep the block from being relocated). Everything but a
// preview is clipped to the segment; a preview may lie in the photo's data behind the segment (its
// bytes are then kept at their TIFF offset inside the rewritten segment, the rest of the photo
// following it as ever); a preview that begins behind the segment is not kept but listed in
// trailing_starts, for its start to move with the data. At most 4 levels of IFDs and 64 IFDs are read. Of the two counts for
// offsets at one start, the one that reads more IFDs (then more values inside the block) wins.
// kRelocate only for an Intel-order photo whose block reads in Intel order with offsets from the
// TIFF header, its IFD at MakerNoteIfdStart (FindMakerNoteIfd()), every value inside the block and
// no sub-IFD or preview; everything else, a block that reads as no IFD at all included, gives
// kPinned.
MakerNoteLayout DescribeMakerNote(const TiffInput& tiff, uint32_t count, uint32_t offset,
                                  uint32_t segment_end, uint8_t MakerNoteIfdStart);

// Every entry of every IFD that `reading` reaches (the MakerNote's IFD, its sub-IFDs), by the same
// rules as DescribeMakerNote() reads them, and the previews found. Bounded like it: at most 64
// IFDs, 512 entries each, 4 levels; an IFD never leads to itself.
std::vector<MakerNoteListedEntry> ListMakerNoteEntries(const TiffInput& tiff, uint32_t segment_end,
                                                       const MakerNoteReading& reading);

}  // namespace viva
