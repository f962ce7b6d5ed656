// The rewrite of a photo's Exif segment on two streams: the photo (read only) and the output.
//
// The output keeps everything in front of the TIFF header unchanged, so the TIFF header lies at
// ExifBase in both. Behind it the whole TIFF structure is written anew in Intel byte order: every
// IFD reachable from IFD0 in the order IFD0, Exif IFD, Interoperability IFD, GPS IFD, IFD1, each
// followed by the values appended while its entries were written; a new GPS IFD when the photo had
// none; then the thumbnail (or strip) data. The APP1 length is set and everything after the photo's
// Exif segment is copied unchanged, after which the multi-picture index is fixed.
//
// Nothing of the photo is held in memory beyond one entry and a copy buffer: the output is built by
// appending and by patching 4-byte fields in place.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "exif_write/gps_entries.h"
#include "exif_write/gps_writer.h"
#include "exif_write/maker_note.h"
#include "exif_write/segment_edits.h"
#include "platform/stream.h"

namespace viva {

// The Exif segment may hold at most this many bytes from its length field to the end of the TIFF
// data.
inline constexpr uint32_t kMaxExifSegmentLength = 65535;

// The text shown when the rewritten Exif segment would exceed kMaxExifSegmentLength.
std::string ExifTooLargeMessage(const std::filesystem::path& photo);

// What the pre-scan learns of a photo before anything is written.
struct ExifPreScan {
  bool IntelOrder = false;
  uint32_t ifd0_offset = 0;         // IFD0's offset from the TIFF header (8 or more)
  bool GpsPointerPresent = false;   // IFD0 holds a GPS IFD pointer (tag 34853)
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
  // How that MakerNote is carried (DescribeMakerNote()); with kPinned, the TIFF offsets of the
  // extent that keeps its place.
  MakerNoteCarriage maker_note_carriage = MakerNoteCarriage::kRelocate;
  uint32_t pinned_first = 0;
  uint32_t pinned_end = 0;
  // With kPinned: start fields of previews behind the segment (MakerNoteLayout::trailing_starts),
  // moved in the output by as far as the data behind the segment moved.
  std::vector<uint32_t> trailing_starts;
  bool trailing_starts_intel = false;
};

// Reads the photo's Exif header, IFD0 up to its GPS pointer, the Exif IFD (of IFD0's first Exif IFD
// pointer) up to its first MakerNote, in which it looks for an IFD (FindMakerNoteIfd()), and the
// GPS IFD. Needs request.ExifBase, TrackRecordSize and OverwriteGps. Returns nothing (the photo
// is to be left alone) when the photo cannot be read as an Exif photo at ExifBase: no "Exif" APP1
// segment head just in front of it, an IFD0 offset below 8, or a header, IFD entry count or entry
// that the photo ends inside of, or a read error. Reads only; leaves the stream anywhere.
std::optional<ExifPreScan> PreScanPhoto(Stream& source, const PhotoWrite& request);

// True when the photo is to be left untouched: OverwriteGps is not in force, IFD0 holds a GPS
// pointer, and the GPS IFD holds tags 1 to 6 and, with a TRL20 track, 12 and 13. The time and date
// stamps are not required.
bool GpsInformationComplete(const ExifPreScan& scan, int TrackRecordSize);

// Where the photo's Exif segment ended and where the rewritten one ends; their difference is what
// everything behind the segment moved by.
struct ExifSegmentTail {
  uint64_t source_tail = 0;      // photo position of the first byte after its Exif APP1 segment
  uint64_t target_tail = 0;      // output position of the first byte after the rewritten segment
  int64_t TailDisplacement = 0;  // source_tail - target_tail
};

// Writes the whole rewritten photo into `target`, which must be empty and readable (the multi-
// picture fix-up reads it back). `scan` is PreScanPhoto()'s result for the same photo and request.
//
// Failures, each leaving the photo unchanged and the output partial:
//  - a position that has no GPS encoding (GpsFixFitsTags): RangeError naming the photo, before
//    anything is written;
//  - an Exif segment over kMaxExifSegmentLength bytes: ExifTooLargeError whose text is
//    ExifTooLargeMessage() (nothing is shown). The check is made before every block is appended,
//    so an oversized photo is refused before it is copied;
//  - a photo that ends before its Exif segment does (cut short): ReadError naming the photo and
//    both ends, before anything is written;
//  - a byte copy (the front part, BYTE/ASCII/UNDEFINED values, the MakerNote, thumbnail or strip
//    data, the rest of the photo) that runs past the photo's end: ReadError; an output that does
//    not take the bytes: WriteError.
// The MakerNote is copied as it stands. When the pre-scan found an IFD in it, that IFD's entries
// are rewritten in Intel order in the copy: its out-of-line values that lie inside the MakerNote
// keep their place in the copy (turned to Intel order in a Motorola-order photo) and their offsets
// move with it; every other out-of-line value (see MakerNoteValuePlanner) is appended in Intel
// order and re-pointed. Bytes of the MakerNote that no entry refers to, its header and the IFD's
// next-IFD link keep the photo's bytes, except an offset footer (ReadOffsetFooter()), which moves
// with the offsets. When the IFD's entries do not fit in the MakerNote,
// request.show_message gets MakerNoteFormatUnknownMessage(), the MakerNote stays a plain copy, and
// the rewrite goes on.
// A small read past the photo's end (a count, an offset, a SHORT or LONG value) gives zero bytes
// for what it could not read, never bytes of an earlier read, and the rewrite goes on.
// With `edits`, the rest of the photo behind the Exif segment is copied with them applied
// (segment_edits.h), and what points behind the segment follows them.
ExifSegmentTail RewriteExif(Stream& source, Stream& target, const PhotoWrite& request,
                            const ExifPreScan& scan, const SegmentEdits* edits = nullptr);

// How RewritePhotoExif() ended.
enum class ExifRewriteResult {
  kRewritten,     // `target` holds the rewritten photo
  kGpsComplete,   // left untouched: nothing written
  kUnreadable,    // left untouched: the pre-scan could not read the photo; nothing written
};

// The pre-scan, the decision to leave the photo untouched, and the rewrite, on two streams.
// Throws what RewriteExif() throws.
ExifRewriteResult RewritePhotoExif(Stream& source, Stream& target, const PhotoWrite& request);

}  // namespace viva
