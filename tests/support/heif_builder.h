// HEIF files built in memory: an 'ftyp', a 'meta' box with its handler, primary item, item
// information, locations and references (and 'idat' where an item asks for it), and an 'mdat' box
// with the items' data, so that a test shows the layout that matters (iloc versions and field
// sizes, base offsets, several extents, data in 'idat', 'meta' after 'mdat') and nothing else.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/builders.h"

namespace viva::testing {

struct HeifItemSpec {
  uint32_t id = 0;
  std::string type;          // four characters: "hvc1", "Exif", "mime", "tmap", "grid"
  std::string content_type;  // for "mime"
  Bytes data;
  int construction_method = 0;  // 0: in 'mdat'; 1: in 'idat'
  int extents = 1;              // the data split into this many extents
  bool hidden = false;
};

class HeifBuilder {
 public:
  HeifBuilder& Item(const HeifItemSpec& item);
  HeifBuilder& Primary(uint32_t id);
  HeifBuilder& Reference(const std::string& type, uint32_t from, std::vector<uint32_t> to);
  // The 'iloc' box's version and field sizes (0, 4 or 8 bytes). With base offsets, each item's
  // base offset is where its data begins and its extents count from there.
  HeifBuilder& Iloc(int version, int offset_size, int length_size, int base_offset_size);
  // Puts 'mdat' in front of 'meta'.
  HeifBuilder& MetaAfterMdat();
  // An 'mdat' whose size field is 0 (to the end of the file); it must then be the last box.
  HeifBuilder& OpenEndedMdat();

  Bytes Build() const;

 private:
  Bytes Meta(uint64_t mdat_payload) const;
  std::vector<HeifItemSpec> items_;
  uint32_t primary_ = 1;
  struct Ref {
    std::string type;
    uint32_t from;
    std::vector<uint32_t> to;
  };
  std::vector<Ref> refs_;
  int iloc_version_ = 1, offset_size_ = 4, length_size_ = 4, base_offset_size_ = 0;
  bool meta_after_mdat_ = false;
  bool open_ended_mdat_ = false;
};

// An Exif item's data: the 4-byte offset 6, "Exif\0\0", then `tiff`.
Bytes ExifItemData(const Bytes& tiff);

// A TIFF structure whose Exif IFD holds DateTimeOriginal (and, when given, OffsetTimeOriginal).
Bytes TiffWithDate(bool intel, const std::string& date_time_original,
                   const std::string& offset_time_original = "");

}  // namespace viva::testing
