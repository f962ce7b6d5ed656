// The edit that gives a HEIF file new Exif data, moving nothing else: every other item's data, and
// every box but the few entries that must point at the new data, keep their bytes and their file
// offsets. docs/formats.md shows the layouts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "isobmff/heif_file.h"
#include "platform/stream.h"

namespace viva {

// Where the new Exif data went.
enum class HeifExifLayout {
  // Over the old data, which was no shorter and the item's alone; its 'iloc' length follows.
  kInPlace,
  // The old data ended the file inside its last 'mdat' box: the new data replaces it there, the box
  // grows, and its 'iloc' length follows.
  kGrownAtEnd,
  // A new 'mdat' box at the end of the file; the item's 'iloc' entry, rewritten in place with its
  // own field sizes, points at it.
  kNewMdat,
  // The 'meta' box rebuilt, with a new Exif item (or an 'iloc' whose fields could not point at
  // the new data), behind a new 'mdat' box that holds the data, at the end of the file. The old
  // 'meta' box becomes a 'free' box of its size, its bytes kept (file offsets into it stay
  // valid); when it was the file's last box and nothing points into it, it is replaced instead.
  kMetaRebuilt,
};

// Where the data of the whole item stands in the output, and which item holds it.
struct HeifExifEdit {
  HeifExifLayout layout = HeifExifLayout::kNewMdat;
  uint32_t exif_item = 0;  // the Exif item (a new item's number, with a new item)
  bool new_item = false;
  // kMetaRebuilt: the old 'meta' box became a 'free' box (false: it was rebuilt where it stood).
  bool meta_freed = false;
  // The runs of the old file's bytes that the edit wrote over (the rest of the old file is copied).
  std::vector<FileRange> rewritten;
};

// Writes into `out` (empty, at position 0) the file that `in` holds and `file` describes, with the
// Exif item's data replaced by `payload` (the whole item: the 4-byte offset of the TIFF header,
// what stands in front of the header, the TIFF data). With `exif_item` empty the file receives a
// new Exif item, hidden, with 'cdsc' references to the primary item and to every gain map ('tmap'
// item). Chooses the first layout above that applies. Throws FormatError naming the file when any
// item lies in another file, is built from other items or points outside the file, when the payload is empty, when
// the file ends in a few bytes that are no box (readers pass over them; boxes behind them would
// not be found), or when it ends in a box that runs to its end and is too large for a 32-bit size
// field; and the stream layer's errors. Reads `in` only.
HeifExifEdit WriteHeifExif(Stream& in, const HeifFile& file, std::optional<uint32_t> exif_item,
                           const std::vector<uint8_t>& payload, Stream& out);

// The check of an edit's result before it is placed. By place: every byte of the old file but the
// runs the edit names (edit.rewritten) stands at the same offset in `out` with the same value, item
// data and boxes that viva does not know included. By structure: `out` read as a HEIF file again
// has the same file-level boxes at the same offsets (the 'meta' box replaced by a 'free' box of
// its size, or rebuilt where it stood; the last 'mdat' box of kGrownAtEnd grown), the same boxes in
// 'meta' but 'iinf', 'iloc' and 'iref' byte for byte, the same items with the same information,
// locations and references (besides the new item and its references), no other item's data where
// the edit wrote, the primary item, and the Exif item's data equal to `payload`. False, with the
// first difference in `difference` when given, when anything differs or `out` cannot be read.
bool SameHeifExceptExif(Stream& in, const HeifFile& file, Stream& out, const HeifExifEdit& edit,
                        const std::vector<uint8_t>& payload, std::string* difference);

}  // namespace viva
