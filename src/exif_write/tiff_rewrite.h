// Writing GPS tags into a photo's TIFF structure, whatever file holds it: a JPEG's Exif segment
// (exif_rewrite.h wraps this for JPEG), a HEIC's Exif item, a DNG or TIFF file. Nothing here knows
// of JPEG: the structure is read through a TiffInput whose offset 0 is its TIFF header, and the new
// structure is given as bytes, or, for a file too large to hold, as patches and a block to append.
//
// Two forms (docs/formats.md, "Two forms of writing"):
//  - the rebuild (TiffForm::kRebuild): every IFD written anew in Intel byte order, each followed by
//    its values, a GPS IFD added or completed, the MakerNote relocated or kept at its offset. Only
//    for a structure the rebuild can be shown to carry whole (RebuildBlocker() empty).
//  - the append form (TiffForm::kAppend): the old structure stays byte for byte at its offsets and
//    in its byte order; a new IFD0 (the old IFD0's entries and a GPS pointer, its link to the same
//    IFD1) and the GPS IFD with its values are appended behind it, and the header points at the
//    new IFD0. The old GPS IFD and its values are zeroed where they stand. Every offset in the
//    photo stays right, whether viva understands what it leads to or not.
// A form that would not fit gives way to the other; a form whose read-back shows a change
// (SameTiff(), exif_check.h) too. Neither form leaves a byte of replaced GPS values anywhere.
#pragma once

#include <bitset>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "exif_read/tiff_input.h"
#include "exif_write/gps_entries.h"
#include "exif_write/maker_note.h"
#include "exif_write/photo_write.h"
#include "exif_write/tiff_structure.h"

namespace viva {

// A JPEG's Exif segment may hold at most this many bytes from its length field to the end of the
// TIFF data; the TIFF structure, 8 bytes fewer.
inline constexpr uint32_t kMaxExifSegmentLength = 65535;
inline constexpr uint32_t kMaxExifTiffSize = kMaxExifSegmentLength - 8;

// The text of the ExifTooLargeError thrown when a new structure would exceed its limit.
std::string ExifTooLargeMessage(const std::filesystem::path& photo);

// What the pre-scan learns of a photo before anything is written.
struct ExifPreScan {
  bool IntelOrder = false;
  uint32_t ifd0_offset = 0;         // IFD0's offset from the TIFF header (8 or more)
  uint32_t structure_end = 0;       // one past the structure's last byte (a JPEG's segment end)
  bool GpsPointerPresent = false;   // IFD0 holds a GPS IFD pointer (tag 34853)
  uint32_t gps_ifd_offset = 0;      // its value (0 without one)
  GpsTagSet GpsTagsPresent;         // the written tags that the GPS IFD holds
  // The request's OverwriteGps, or set because the photo's GPSDateStamp begins with "0000:".
  bool OverwriteGps = false;
  // Where an IFD starts inside the MakerNote, 255 for none (FindMakerNoteIfd()).
  uint8_t MakerNoteIfdStart = 255;
  // The MakerNote that was searched: the value offset and count of the Exif IFD's first MakerNote
  // entry. Only a MakerNote entry with this offset and count is relocated; any other is another
  // block, of which MakerNoteIfdStart says nothing.
  uint32_t maker_note_offset = 0;
  uint32_t maker_note_count = 0;
  // How that MakerNote is carried by the rebuild (DescribeMakerNote()); with kPinned, the TIFF
  // offsets of the extent that keeps its place.
  MakerNoteCarriage maker_note_carriage = MakerNoteCarriage::kRelocate;
  uint32_t pinned_first = 0;
  uint32_t pinned_end = 0;
  // Start fields of MakerNote previews behind the structure (MakerNoteLayout::trailing_starts),
  // which move by as far as the data behind the structure moves.
  std::vector<uint32_t> trailing_starts;
  bool trailing_starts_intel = false;
  // That MakerNote as DescribeMakerNote() read it, for the walk and the read-back to use again.
  std::optional<DescribedMakerNote> maker_note;
};

// Reads the structure's header ("II" Intel, anything else Motorola), IFD0 up to its GPS pointer,
// the Exif IFD (of IFD0's first Exif IFD pointer) up to its first MakerNote, in which it looks
// for an IFD (FindMakerNoteIfd(), DescribeMakerNote()), and the GPS IFD. `structure_end` is one
// past the structure's last byte; `tiff` may reach further. Needs request.TrackRecordSize,
// OverwriteGps and fix.FixHasAltitude. Empty when the structure cannot be read: an IFD0 offset
// below 8, or an entry count or entry that the input ends inside of. Reads only; throws only what
// the input's reads throw.
std::optional<ExifPreScan> PreScanTiff(const TiffInput& tiff, uint32_t structure_end,
                                       const PhotoWrite& request);

// True when the photo is to be left untouched: OverwriteGps is not in force, IFD0 holds a GPS
// pointer, and the GPS IFD holds tags 1 to 6 and, with a TRL20 track, 12 and 13. The time and date
// stamps are not required.
bool GpsInformationComplete(const ExifPreScan& scan, int TrackRecordSize);

// What a rewrite does to the photo's own GPS entries, by tag: the entries of a `replaced` tag get
// values from the fix (of the writer's type and count), those of a `removed` tag go; every other
// entry stays as it was, a GPSVersionID below 2.2.0.0 raised to it. Written tags the photo lacks,
// and GPSVersionID where it has none, are added. The guard (SameTiff()) holds the result to this.
struct GpsEntryChanges {
  std::bitset<32> replaced;  // every tag viva writes lies below 32
  std::bitset<32> removed;
  bool Replaces(uint16_t tag) const { return tag < 32 && replaced[tag]; }
  bool Removes(uint16_t tag) const { return tag < 32 && removed[tag]; }
};

// The changes of a rewrite for `request`, OverwriteGps as the pre-scan decided it
// (ExifPreScan::OverwriteGps): with it, the written tags of the fix replaced and, for a fix
// without altitude, the altitude tags removed; without it, nothing replaced or removed.
GpsEntryChanges GpsEntryChangesOf(const PhotoWrite& request, bool OverwriteGps);

enum class TiffForm { kRebuild, kAppend };
const char* TiffFormName(TiffForm form);  // "rebuild", "append"

// A 4-byte field of a new structure that holds an offset into the data behind the structure (a
// MakerNote preview behind a JPEG's Exif segment): the holder of the structure adds to it as far as
// that data moves, in the field's own byte order.
struct TrailingOffsetField {
  uint32_t offset = 0;  // TIFF offset of the field
  bool IntelOrder = true;
};

// A new TIFF structure.
struct TiffRewrite {
  TiffForm form = TiffForm::kRebuild;
  // Why this form: empty for a rebuild shown safe; else RebuildBlocker()'s reason, or why the
  // other form gave way ("too large", "its read-back differs").
  std::string why;
  std::vector<uint8_t> tiff;                   // TIFF header at offset 0
  std::vector<TrailingOffsetField> trailing;   // fields of `tiff` to move with the data behind
  std::vector<std::string> warnings;           // for the user: MakerNoteFormatUnknownMessage()
  // False when no form passed its read-back: the holder writes it all the same and its own
  // read-back refuses the photo.
  bool read_back = true;
};

// The new structure for the one held in `tiff` up to scan.structure_end (`tiff` may reach further,
// into data behind the structure that moves by as much as the structure grows), for
// `request`'s position. The rebuild when RebuildBlocker() finds nothing in the way, else the append
// form; when the form would be larger than `max_size` bytes, or its read-back (SameTiff(),
// against the new structure followed by the data behind) differs, or it would copy a value that
// lies past the input's end, the other form. `only`, when set, allows that form alone. Throws
// RangeError naming the photo for a position without an encoding (GpsFixFitsTags()); when no
// allowed form can be written, ReadError when a value the structure names lies out of the input's
// reach (a byte copy), else ExifTooLargeError (ExifTooLargeMessage()).
TiffRewrite RewriteTiff(const TiffInput& tiff, const PhotoWrite& request, const ExifPreScan& scan,
                        uint64_t max_size, std::optional<TiffForm> only = std::nullopt);

// Adds `moved` to each of the fields in `tiff` (the holder does it once it knows how far the data
// behind the structure moves). A field that would leave the 32-bit range, or lies outside `tiff`,
// stays as it is.
void MoveTrailingFields(std::vector<uint8_t>& tiff, const std::vector<TrailingOffsetField>& fields,
                        int64_t moved);

// How RewriteTiffBlock() ended.
enum class TiffBlockResult { kRewritten, kGpsComplete, kUnreadable };

// For a TIFF structure of `size` bytes in memory (a HEIC's Exif item payload): the pre-scan, the
// decision to leave it alone, and RewriteTiff() into `*rewrite`, whose structure is at most
// `max_size` bytes. Throws what RewriteTiff() throws.
TiffBlockResult RewriteTiffBlock(const uint8_t* tiff, size_t size, const PhotoWrite& request,
                                 uint64_t max_size, TiffRewrite* rewrite);

// The append form for a structure too large to hold (a DNG or TIFF file read through a stream):
// the bytes to change inside the old structure and the block to put behind it.
struct TiffPatch {
  uint64_t offset = 0;  // TIFF offset
  std::vector<uint8_t> bytes;
};
struct AppendPlan {
  // The header's IFD0 offset, then zeros over the old GPS IFD and its values (GpsOnlyRanges()).
  std::vector<TiffPatch> patches;
  uint64_t block_offset = 0;   // TIFF offset of the block's first byte: a word boundary
  std::vector<uint8_t> block;  // the new IFD0, the GPS IFD and their values, in the photo's order
  // Start fields of MakerNote previews behind the structure (TrailingOffsetField), to move when
  // the data behind moves (a JPEG's); nothing moves behind a file's end.
  std::vector<TrailingOffsetField> trailing;
};

// Plans the append form for the structure in `tiff` (walked as `structure`, pre-scanned as
// `scan`), the block to stand at `append_at` rounded up to an even offset: the caller's end of the
// structure (a file's size), at or behind every byte the structure uses. Offsets must stay below
// 2^32. Throws RangeError naming the photo for a position without an encoding, and for a block that
// would end past 2^32; ExifTooLargeError when the GPS values it carries would pass 1 MiB (no
// photo's GPS IFD holds so much). Reads only.
AppendPlan PlanAppend(const TiffInput& tiff, const TiffStructure& structure, const ExifPreScan& scan,
                      uint64_t append_at, const PhotoWrite& request);

}  // namespace viva
