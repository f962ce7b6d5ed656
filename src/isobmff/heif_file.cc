/*
 * Parses the box tables of a HEIF file into a HeifFile and answers from them where an item's bytes
 * lie. ReadHeifFile lists the file-level boxes, then the children of 'meta', passes each table box
 * to its own reader, and compares the tables with one another only once they are filled. The
 * readers share one HeifFile and take their fields through BoxReader, which checks the bounds.
 * Later calls build on that result: ItemRanges turns a location into absolute file ranges,
 * ReadItemData reads and joins them, and the Exif and XMP searches pick an item by type and 'cdsc'
 * references.
 */
#include "isobmff/heif_file.h"

#include <algorithm>
#include <set>
#include <string>

#include "platform/errors.h"

namespace viva {

namespace {

// Tables larger than this are not read: no camera writes a 'meta' box of 64 MiB.
constexpr uint64_t kMaxTableBytes = 64u << 20;

// The payload of a box read whole, with a cursor whose every read is checked against it.
class BoxReader {
 public:
  // Keeps references to the stream and the box, so both must outlive the reader. The size is
  // tested before the buffer is allocated, so a huge size field in the file cannot force a huge
  // allocation.
  BoxReader(Stream& stream, const Box& box) : stream_(stream), box_(box) {
    if (box.payload_size() > kMaxTableBytes) {
      ThrowFormatError(stream, "box '" + FourCcText(box.type) + "' too large to read", box.at);
    }
    bytes_.resize(static_cast<size_t>(box.payload_size()));
    ReadExactly(stream, box.payload(), bytes_.data(), bytes_.size(), "a box");
  }

  // The cursor as an absolute file offset, so that it can serve as the start for ReadBoxes, as a
  // table entry's address and in error messages.
  uint64_t Position() const { return box_.payload() + at_; }
  size_t Left() const { return bytes_.size() - at_; }
  const uint8_t* Here() const { return bytes_.data() + at_; }

  // Reads a big-endian field of the given width. The check comes before the cursor moves, so the
  // position in an error is the start of the field that did not fit. Width 0 takes no bytes, which
  // ReadIloc uses for fields the box leaves out.
  uint64_t N(int bytes) {
    Need(static_cast<size_t>(bytes));
    const uint64_t value = BigEndianN(bytes_.data() + at_, bytes);
    at_ += static_cast<size_t>(bytes);
    return value;
  }
  uint8_t U8() { return static_cast<uint8_t>(N(1)); }
  uint16_t U16() { return static_cast<uint16_t>(N(2)); }
  uint32_t U32() { return static_cast<uint32_t>(N(4)); }
  void Skip(size_t n) {
    Need(n);
    at_ += n;
  }
  // A zero-terminated text; one that runs to the end of the box is taken as it stands.
  std::string Text() {
    const uint8_t* begin = Here();
    const uint8_t* end = bytes_.data() + bytes_.size();
    const uint8_t* zero = std::find(begin, end, uint8_t{0});
    std::string text(begin, zero);
    // The terminator is stepped over only when there is one. With "ab" and a zero the cursor moves
    // 3; with "ab" at the end of the box it moves 2 and Left() becomes 0. Adding 1 there too would
    // put the cursor past the end and make Left() wrap around.
    at_ += static_cast<size_t>(zero - begin) + (zero == end ? 0 : 1);
    return text;
  }
  [[noreturn]] void Fail(const std::string& what) const {
    ThrowFormatError(stream_, "'" + FourCcText(box_.type) + "' box: " + what, Position());
  }

 private:
  void Need(size_t n) const {
    // Compares with what is left instead of adding n to the cursor, so a large n cannot overflow
    // the test.
    if (n > Left()) Fail("a field cut short");
  }
  Stream& stream_;
  const Box& box_;
  std::vector<uint8_t> bytes_;
  size_t at_ = 0;
};

// Throws when the payload is shorter than 8 bytes; one to three stray bytes after the last whole
// brand are ignored.
void ReadFtyp(Stream& stream, const Box& box, HeifFile& file) {
  BoxReader reader(stream, box);
  file.major_brand = reader.U32();
  reader.U32();  // minor version
  while (reader.Left() >= 4) file.brands.push_back(reader.U32());
}

// Only stores the number. Whether such an item exists is tested at the end of ReadHeifFile,
// because 'iinf' has not been read yet.
void ReadPitm(Stream& stream, const Box& box, HeifFile& file) {
  BoxReader reader(stream, box);
  const uint8_t version = reader.U8();
  reader.Skip(3);
  file.primary = version == 0 ? reader.U16() : reader.U32();
}

void ReadIinf(Stream& stream, const Box& box, HeifFile& file) {
  BoxReader reader(stream, box);
  file.iinf_version = reader.U8();
  reader.Skip(3);
  const uint32_t count = file.iinf_version == 0 ? reader.U16() : reader.U32();
  file.iinf_count = count;
  // The entries are boxes that start right after the count: 6 bytes into the payload for version 0
  // (4 + 2), 8 for the others (4 + 4).
  const std::vector<Box> entries = ReadBoxes(stream, reader.Position(), box.end());
  // Fewer boxes than the count would make the loop below index past the vector. Surplus boxes are
  // accepted but not read.
  if (entries.size() < count) {
    ThrowFormatError(stream,
                     "'iinf' names " + std::to_string(count) + " items but holds " +
                         std::to_string(entries.size()),
                     box.at);
  }
  for (uint32_t i = 0; i < count; ++i) {
    const Box& entry = entries[i];
    // A skipped box still uses up one of the count, so file.items can be shorter than iinf_count.
    if (entry.type != FourCc("infe")) continue;  // tolerated, as readers do
    BoxReader infe(stream, entry);
    HeifItem item;
    const uint8_t version = infe.U8();
    if (version > 3) infe.Fail("version " + std::to_string(version) + " unknown");
    const uint32_t flags = static_cast<uint32_t>(infe.N(3));
    item.hidden = (flags & 1) != 0;
    // The short forms are read only as far as the item number. Type and content type keep their
    // initial values.
    if (version <= 1) {
      item.id = infe.U16();
      infe.U16();  // protection index
    } else {
      item.id = version == 2 ? infe.U16() : infe.U32();
      infe.U16();  // protection index
      item.type = infe.U32();
      // The name is not kept, but it must be consumed because the content type of a 'mime' item
      // follows it.
      infe.Text();  // item name
      if (item.type == FourCc("mime")) item.content_type = infe.Text();
    }
    file.items.push_back(item);
  }
}

void ReadIloc(Stream& stream, const Box& box, HeifFile& file) {
  BoxReader reader(stream, box);
  IlocLayout& layout = file.iloc;
  layout.version = reader.U8();
  if (layout.version > 2) reader.Fail("version " + std::to_string(layout.version) + " unknown");
  reader.Skip(3);
  const uint8_t sizes = reader.U8();
  const uint8_t more = reader.U8();
  // Each byte packs two widths, high half first: 0x48 means offsets of 4 bytes and lengths of 8.
  layout.offset_size = sizes >> 4;
  layout.length_size = sizes & 15;
  layout.base_offset_size = more >> 4;
  // Version 0 has no extent index, so its low half byte is ignored and the index width is 0.
  layout.index_size = layout.version >= 1 ? (more & 15) : 0;
  for (const uint8_t size :
       {layout.offset_size, layout.length_size, layout.base_offset_size, layout.index_size}) {
    if (size != 0 && size != 4 && size != 8) reader.Fail("a field size of " + std::to_string(size));
  }
  const uint32_t count = layout.version < 2 ? reader.U16() : reader.U32();
  file.iloc_at = box.at;
  // Each entry takes at least 6 bytes: a count that could not fit is refused before anything is
  // reserved for it.
  if (count > reader.Left() / 6) reader.Fail("more entries than the box holds");
  for (uint32_t i = 0; i < count; ++i) {
    ItemLocation location;
    location.entry_at = reader.Position();
    location.id = layout.version < 2 ? reader.U16() : reader.U32();
    // The method is in the low 4 bits of the field; the upper 12 are dropped. Version 0 has no
    // such field and keeps the initial value.
    if (layout.version >= 1) location.construction_method = reader.U16() & 15;
    location.data_reference_index = reader.U16();
    location.base_offset = reader.N(layout.base_offset_size);
    const uint16_t extents = reader.U16();
    const size_t extent_bytes =
        size_t{layout.index_size} + layout.offset_size + layout.length_size;
    // Dividing avoids an overflowing product: with 4-byte offsets and lengths and 20 bytes left,
    // at most 2 extents pass. When all three widths are 0 the test is skipped, as it would divide
    // by zero.
    if (extent_bytes > 0 && extents > reader.Left() / extent_bytes) {
      reader.Fail("more extents than the box holds");
    }
    for (uint16_t e = 0; e < extents; ++e) {
      ItemExtent extent;
      extent.index = reader.N(layout.index_size);
      extent.offset = reader.N(layout.offset_size);
      extent.length = reader.N(layout.length_size);
      location.extents.push_back(extent);
    }
    file.locations.push_back(location);
  }
}

void ReadIref(Stream& stream, const Box& box, HeifFile& file) {
  BoxReader reader(stream, box);
  file.iref_version = reader.U8();
  reader.Skip(3);
  file.has_iref = true;
  // The version sets the width of both the source and the target numbers; the target count has 16
  // bits either way.
  const int id_size = file.iref_version == 0 ? 2 : 4;
  // Each child box becomes one ItemReference with the box type as its kind. Boxes with the same
  // type and source are not merged, so a search has to look through all of them.
  for (const Box& entry : ReadBoxes(stream, reader.Position(), box.end())) {
    BoxReader refs(stream, entry);
    ItemReference reference;
    reference.type = entry.type;
    reference.from = static_cast<uint32_t>(refs.N(id_size));
    const uint16_t count = refs.U16();
    for (uint16_t i = 0; i < count; ++i) reference.to.push_back(static_cast<uint32_t>(refs.N(id_size)));
    file.references.push_back(reference);
  }
}

// Must get the 'hdlr' box. Any handler but 'pict' throws, so the item tables are not read for
// other kinds of 'meta'.
void CheckHandler(Stream& stream, const Box& box) {
  BoxReader reader(stream, box);
  reader.Skip(4);  // version and flags
  reader.U32();    // pre_defined
  const uint32_t handler = reader.U32();
  if (handler != FourCc("pict")) {
    ThrowFormatError(stream, "the 'meta' box's handler is '" + FourCcText(handler) + "', not 'pict'",
                     box.at);
  }
}

// Searches twice, in 'iinf' order. An item that describes the primary item wins even if listed
// later; failing that, the first wanted item that describes nothing at all is taken. With primary
// item 1, an Exif item whose 'cdsc' names only item 3 is never returned, since its data belongs to
// another image.
std::optional<uint32_t> FindDescribingItem(const HeifFile& file, bool (*wanted)(const HeifItem&)) {
  const auto describes = [&file](uint32_t id, uint32_t target) {
    for (const ItemReference& reference : file.references) {
      if (reference.type == FourCc("cdsc") && reference.from == id &&
          std::find(reference.to.begin(), reference.to.end(), target) != reference.to.end()) {
        return true;
      }
    }
    return false;
  };
  const auto describes_any = [&file](uint32_t id) {
    for (const ItemReference& reference : file.references) {
      // A 'cdsc' reference with an empty target list counts as describing nothing, so its item
      // stays eligible for the second search.
      if (reference.type == FourCc("cdsc") && reference.from == id && !reference.to.empty()) {
        return true;
      }
    }
    return false;
  };
  for (const HeifItem& item : file.items) {
    if (wanted(item) && describes(item.id, file.primary)) return item.id;
  }
  for (const HeifItem& item : file.items) {
    if (wanted(item) && !describes_any(item.id)) return item.id;
  }
  return std::nullopt;
}

}  // namespace

// The pointer goes into the items vector and lasts only until that vector changes or the HeifFile
// goes away; null when the number is not listed.
const HeifItem* HeifFile::Item(uint32_t id) const {
  for (const HeifItem& item : items) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

// Null is an ordinary answer here: ReadHeifFile accepts items that 'iloc' does not mention.
const ItemLocation* HeifFile::Location(uint32_t id) const {
  for (const ItemLocation& location : locations) {
    if (location.id == id) return &location;
  }
  return nullptr;
}

// Judges a single brand. ReadHeifFile does not call it and only records the brands, so rejecting a
// file by brand is up to the caller.
bool IsHeifBrand(uint32_t brand) {
  static constexpr uint32_t kBrands[] = {
      FourCc("heic"), FourCc("heix"), FourCc("heim"), FourCc("heis"), FourCc("hevc"),
      FourCc("hevx"), FourCc("hevm"), FourCc("hevs"), FourCc("mif1"), FourCc("mif2"),
      FourCc("msf1"), FourCc("avif"), FourCc("avis"), FourCc("avci"), FourCc("avcs")};
  return std::find(std::begin(kBrands), std::end(kBrands), brand) != std::end(kBrands);
}

HeifFile ReadHeifFile(Stream& stream) {
  HeifFile file;
  file.size = stream.Size();
  file.top = ReadBoxes(stream, 0, file.size, true);
  if (file.top.empty() || file.top[0].type != FourCc("ftyp")) {
    ThrowFormatError(stream, "no 'ftyp' box at the start", 0);
  }
  ReadFtyp(stream, file.top[0], file);
  const Box* meta = FindBox(file.top, FourCc("meta"));
  if (meta == nullptr) ThrowFormatError(stream, "no 'meta' box", 0);
  for (const Box& box : file.top) {
    if (box.type == FourCc("meta") && box.at != meta->at) {
      ThrowFormatError(stream, "a second 'meta' box at file level", box.at);
    }
  }
  file.meta = *meta;
  // The children of 'meta' start after 4 bytes of version and flags; a shorter payload would put
  // their start beyond the end of the box.
  if (meta->payload_size() < 4) ThrowFormatError(stream, "a 'meta' box cut short", meta->at);
  file.meta_boxes = ReadBoxes(stream, meta->payload() + 4, meta->end());

  // The returned reference points into file.meta_boxes, which must stay unchanged while it is in
  // use.
  const auto required = [&](const char (&type)[5]) -> const Box& {
    const Box* box = FindBox(file.meta_boxes, FourCc(type));
    if (box == nullptr) {
      ThrowFormatError(stream, std::string("no '") + type + "' box in 'meta'", meta->at);
    }
    return *box;
  };
  if (file.meta_boxes.empty() || file.meta_boxes[0].type != FourCc("hdlr")) {
    ThrowFormatError(stream, "the 'meta' box does not begin with its handler", meta->at);
  }
  CheckHandler(stream, file.meta_boxes[0]);
  // These three are read in this order wherever they stand in 'meta', so checks that span tables
  // wait until all are loaded.
  ReadPitm(stream, required("pitm"), file);
  ReadIinf(stream, required("iinf"), file);
  ReadIloc(stream, required("iloc"), file);
  if (const Box* iref = file.MetaBox(FourCc("iref"))) ReadIref(stream, *iref, file);
  if (const Box* idat = file.MetaBox(FourCc("idat"))) file.idat = *idat;

  std::set<uint32_t> ids;
  for (const HeifItem& item : file.items) {
    if (!ids.insert(item.id).second) {
      ThrowFormatError(stream, "item " + std::to_string(item.id) + " listed twice in 'iinf'",
                       required("iinf").at);
    }
  }
  // The check runs one way: a location needs a listed item, but a listed item needs no location.
  // Unique numbers on both sides make the first match in Item and Location the only one.
  std::set<uint32_t> located;
  for (const ItemLocation& location : file.locations) {
    if (ids.count(location.id) == 0) {
      ThrowFormatError(stream, "'iloc' locates item " + std::to_string(location.id) +
                                   ", which 'iinf' does not list",
                       location.entry_at);
    }
    if (!located.insert(location.id).second) {
      ThrowFormatError(stream, "item " + std::to_string(location.id) + " located twice",
                       location.entry_at);
    }
  }
  for (const ItemReference& reference : file.references) {
    bool known = ids.count(reference.from) != 0;
    // One unknown target is enough to refuse the whole reference.
    for (const uint32_t to : reference.to) known = known && ids.count(to) != 0;
    if (!known) {
      ThrowFormatError(stream, "'iref' " + FourCcText(reference.type) + " of item " +
                                   std::to_string(reference.from) +
                                   " names an item that 'iinf' does not list",
                       file.MetaBox(FourCc("iref"))->at);
    }
  }
  for (const ItemReference& reference : file.references) {
    // The primary item is the image to show: it cannot be another image's thumbnail or auxiliary
    // image (alpha, depth).
    if (reference.from == file.primary &&
        (reference.type == FourCc("thmb") || reference.type == FourCc("auxl"))) {
      ThrowFormatError(stream,
                       "the primary item " + std::to_string(file.primary) + " is marked as '" +
                           FourCcText(reference.type) + "' of item " +
                           (reference.to.empty() ? std::string("none") : std::to_string(reference.to[0])),
                       file.MetaBox(FourCc("iref"))->at);
    }
  }
  if (ids.count(file.primary) == 0) {
    ThrowFormatError(stream,
                     "the primary item " + std::to_string(file.primary) + " is not listed in 'iinf'",
                     required("pitm").at);
  }
  return file;
}

std::vector<FileRange> ItemRanges(const Stream& stream, const HeifFile& file, uint32_t id) {
  const ItemLocation* location = file.Location(id);
  std::vector<FileRange> ranges;
  if (location == nullptr) return ranges;  // an item without data: nothing to read
  const std::string item = "item " + std::to_string(id);
  if (location->data_reference_index != 0) {
    ThrowFormatError(stream, item + " lies in another file", location->entry_at);
  }
  // The window that extent offsets count from and must stay within: the whole file, or the payload
  // of 'idat' for construction method 1.
  uint64_t begin = 0;
  uint64_t end = file.size;
  if (location->construction_method == 1) {
    if (!file.idat) ThrowFormatError(stream, item + " lies in an 'idat' box that is missing", location->entry_at);
    begin = file.idat->payload();
    end = file.idat->end();
  } else if (location->construction_method != 0) {
    ThrowFormatError(stream,
                     item + " is built by construction method " +
                         std::to_string(location->construction_method),
                     location->entry_at);
  }
  for (const ItemExtent& extent : location->extents) {
    const uint64_t span = end - begin;
    const uint64_t offset = location->base_offset + extent.offset;
    // A sum smaller than the base has wrapped around 64 bits. Length 0 means up to the end of the
    // window: with 'idat' data at 1000 to 1200, offset 50 and length 0 give 150 bytes at 1050,
    // while a length of 160 throws because only 150 remain.
    if (offset < location->base_offset || offset > span ||
        (extent.length != 0 && extent.length > span - offset)) {
      ThrowFormatError(stream, item + " has an extent outside the " +
                                   std::string(location->construction_method == 1 ? "'idat' box" : "file"),
                       location->entry_at);
    }
    ranges.push_back({begin + offset, extent.length == 0 ? span - offset : extent.length});
  }
  return ranges;
}

// Joins the extents in 'iloc' order. An item without a location gives an empty vector, not an
// error.
std::vector<uint8_t> ReadItemData(Stream& stream, const HeifFile& file, uint32_t id,
                                  uint64_t limit) {
  const std::vector<FileRange> ranges = ItemRanges(stream, file, id);
  uint64_t total = 0;
  for (const FileRange& range : ranges) {
    total += range.length;
    // Tested after each range and before the buffer is allocated, so the limit also bounds the
    // memory used, even when many extents name the same bytes.
    if (total > limit) {
      ThrowFormatError(stream, "item " + std::to_string(id) + " is larger than " +
                                   std::to_string(limit) + " bytes",
                       file.Location(id)->entry_at);
    }
  }
  std::vector<uint8_t> data(static_cast<size_t>(total));
  size_t at = 0;
  for (const FileRange& range : ranges) {
    ReadExactly(stream, range.at, data.data() + at, static_cast<size_t>(range.length), "item data");
    at += static_cast<size_t>(range.length);
  }
  return data;
}

std::optional<uint32_t> FindExifItem(const HeifFile& file) {
  return FindDescribingItem(file, [](const HeifItem& item) { return item.type == FourCc("Exif"); });
}

std::optional<uint32_t> FindXmpItem(const HeifFile& file) {
  // The content type must match exactly, including case. It is filled only from 'infe' versions 2
  // and 3, so older entries are not found.
  return FindDescribingItem(file, [](const HeifItem& item) {
    return item.type == FourCc("mime") && item.content_type == "application/rdf+xml";
  });
}

}  // namespace viva
