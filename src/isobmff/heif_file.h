// The item structure of a HEIF file (ISO/IEC 23008-12; HEIC, HEIF, HIF, AVIF): the file-level
// 'meta' box with its handler, primary item ('pitm'), item information ('iinf' of 'infe' entries),
// item locations ('iloc'), item references ('iref') and item data ('idat'). Reads only; the edit
// that gives a file a new Exif item lives in heif_edit.h.
//
// Every count and size is checked against the box that holds it; whatever breaks the rules gives a
// FormatError naming the file and the byte offset.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "isobmff/box.h"
#include "platform/stream.h"

namespace viva {

// One 'infe' entry.
struct HeifItem {
  uint32_t id = 0;
  uint32_t type = 0;         // item_type (infe version 2 and 3); 0 for versions 0 and 1
  std::string content_type;  // for 'mime' items ("application/rdf+xml" for XMP)
  bool hidden = false;       // flags bit 0
};

// One extent of an item's data.
struct ItemExtent {
  uint64_t index = 0;   // extent_index (iloc versions 1 and 2, index_size > 0)
  uint64_t offset = 0;  // from the base offset
  uint64_t length = 0;  // 0: to the end of the file (or of 'idat')
};

// One 'iloc' entry, and where it stands, so that it can be rewritten in place.
struct ItemLocation {
  uint32_t id = 0;
  uint8_t construction_method = 0;  // 0: file offsets, 1: offsets into 'idat', 2: item offsets
  uint16_t data_reference_index = 0;  // 0: this file
  uint64_t base_offset = 0;
  std::vector<ItemExtent> extents;
  uint64_t entry_at = 0;  // file offset of the entry's first byte (its item_ID)
};

// The field sizes of an 'iloc' box, which all its entries share.
struct IlocLayout {
  uint8_t version = 0;           // 0, 1 or 2
  uint8_t offset_size = 4;       // 0, 4 or 8 bytes
  uint8_t length_size = 4;       // 0, 4 or 8
  uint8_t base_offset_size = 0;  // 0, 4 or 8
  uint8_t index_size = 0;        // 0, 4 or 8 (versions 1 and 2; otherwise 0)
};

// One reference of 'iref': `type` ('cdsc', 'dimg', 'auxl', 'thmb', ...) from one item to others.
struct ItemReference {
  uint32_t type = 0;
  uint32_t from = 0;
  std::vector<uint32_t> to;
};

struct HeifFile {
  uint64_t size = 0;             // the file's size
  std::vector<Box> top;          // the file-level boxes, in order
  uint32_t major_brand = 0;
  std::vector<uint32_t> brands;  // the compatible brands
  Box meta;                      // the file-level 'meta' box
  std::vector<Box> meta_boxes;   // its children, in order
  uint32_t primary = 0;          // 'pitm'
  uint8_t iinf_version = 0;
  uint32_t iinf_count = 0;       // the entries 'iinf' says it holds ('infe' boxes and others)
  std::vector<HeifItem> items;
  IlocLayout iloc;
  uint64_t iloc_at = 0;          // file offset of the 'iloc' box
  std::vector<ItemLocation> locations;
  uint8_t iref_version = 0;
  bool has_iref = false;
  std::vector<ItemReference> references;
  std::optional<Box> idat;

  const HeifItem* Item(uint32_t id) const;
  const ItemLocation* Location(uint32_t id) const;
  const Box* MetaBox(uint32_t type) const { return FindBox(meta_boxes, type); }
};

// True for a file whose 'ftyp' names a HEIF brand (heic, heix, heim, heis, hevc, hevx, hevm,
// hevs, mif1, mif2, msf1, avif, avis, ...): as major brand, or among the compatible ones.
bool IsHeifBrand(uint32_t brand);

// Reads the file's boxes and its 'meta' structure. Throws FormatError naming the file and the
// offset when the file has no 'ftyp' first, not one file-level 'meta' (none, or two), no 'hdlr' of handler 'pict', no
// 'pitm', 'iinf' or 'iloc', when a box breaks its container or its own counts, when two entries
// name the same item, or when an 'iloc' entry or a reference names an item that 'iinf' does not
// list. Reads the boxes' headers and the meta box's tables only, never item data.
HeifFile ReadHeifFile(Stream& stream);

// Where an item's data lies, as file ranges: each extent resolved through its construction method
// (0: base offset + extent offset; 1: into 'idat'), a length 0 taken to the end of the file or of
// 'idat'. Throws FormatError naming the item when it lies in another file (data reference other
// than 0), is built from other items (method 2), or an extent lies outside the file or 'idat'.
struct FileRange {
  uint64_t at = 0;
  uint64_t length = 0;
};
std::vector<FileRange> ItemRanges(const Stream& stream, const HeifFile& file, uint32_t id);

// The item's data, its extents joined. Throws what ItemRanges() throws, and FormatError when the
// data is longer than `limit` bytes or the stream ends inside it.
std::vector<uint8_t> ReadItemData(Stream& stream, const HeifFile& file, uint32_t id,
                                  uint64_t limit);

// The Exif item that describes the primary image: the first 'Exif' item with a 'cdsc' reference
// to the primary item; without one, the first 'Exif' item that describes no other item. Empty when
// there is none.
std::optional<uint32_t> FindExifItem(const HeifFile& file);

// The XMP item ('mime' of content type "application/rdf+xml") that describes the primary image, by
// the same rule.
std::optional<uint32_t> FindXmpItem(const HeifFile& file);

}  // namespace viva
