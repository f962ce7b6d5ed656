#include "isobmff/heif_edit.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/errors.h"

namespace viva {

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kMdatHeader = 8;

bool Fits(uint64_t value, int bytes) {
  if (bytes == 0) return value == 0;
  if (bytes == 4) return value <= 0xFFFFFFFFu;
  return true;
}

void WriteAt(Stream& out, uint64_t at, const Bytes& bytes) {
  out.Seek(at);
  out.Write(bytes.data(), bytes.size());
}

void CopyRange(Stream& in, Stream& out, uint64_t at, uint64_t n) {
  in.Seek(at);
  out.Seek(at);
  CopyBytes(in, out, n);
}

Bytes EncodeIlocEntry(const IlocLayout& layout, const ItemLocation& location) {
  Bytes entry;
  PutBigEndianN(entry, location.id, layout.version < 2 ? 2 : 4);
  if (layout.version >= 1) PutBigEndianN(entry, location.construction_method & 15u, 2);
  PutBigEndianN(entry, location.data_reference_index, 2);
  PutBigEndianN(entry, location.base_offset, layout.base_offset_size);
  PutBigEndianN(entry, location.extents.size(), 2);
  for (const ItemExtent& extent : location.extents) {
    if (layout.version >= 1) PutBigEndianN(entry, extent.index, layout.index_size);
    PutBigEndianN(entry, extent.offset, layout.offset_size);
    PutBigEndianN(entry, extent.length, layout.length_size);
  }
  return entry;
}

bool EntryFits(const IlocLayout& layout, const ItemLocation& location) {
  if (layout.version < 2 && location.id > 0xFFFF) return false;
  if (layout.version == 0 && location.construction_method != 0) return false;
  if (!Fits(location.base_offset, layout.base_offset_size)) return false;
  for (const ItemExtent& extent : location.extents) {
    if (!Fits(extent.offset, layout.offset_size) || !Fits(extent.length, layout.length_size)) {
      return false;
    }
    if (layout.version >= 1 && !Fits(extent.index, layout.index_size)) return false;
  }
  return true;
}

// The ranges of every item but `except`; false when one of them cannot be told (it lies in another
// file or is built from other items), so that nothing may be assumed of where it lies.
bool OtherItemRanges(const Stream& in, const HeifFile& file, std::optional<uint32_t> except,
                     std::vector<FileRange>* ranges) {
  for (const ItemLocation& location : file.locations) {
    if (except && location.id == *except) continue;
    try {
      for (const FileRange& range : ItemRanges(in, file, location.id)) ranges->push_back(range);
    } catch (const FormatError&) {
      return false;
    }
  }
  return true;
}

bool Overlaps(const FileRange& a, uint64_t begin, uint64_t end) {
  return a.at < end && begin < a.at + a.length;
}

bool OverlapsAny(const std::vector<FileRange>& ranges, uint64_t begin, uint64_t end) {
  return std::any_of(ranges.begin(), ranges.end(),
                     [&](const FileRange& range) { return Overlaps(range, begin, end); });
}

// The file-level 'mdat' box whose payload holds [at, at + length), or null.
const Box* HoldingMdat(const HeifFile& file, uint64_t at, uint64_t length) {
  for (const Box& box : file.top) {
    if (box.type == FourCc("mdat") && at >= box.payload() && length <= box.end() - at) return &box;
  }
  return nullptr;
}

// A file whose last box runs to the end (size field 0) would take whatever is appended into that
// box: its size is written out first. Throws FormatError when a 32-bit field cannot hold it.
void CloseOpenEndedBox(Stream& in, const HeifFile& file, Stream& out, HeifExifEdit& edit) {
  const Box& last = file.top.back();
  if (!last.size_to_end) return;
  if (last.size > 0xFFFFFFFFu) {
    ThrowFormatError(in, "the last box runs to the end of the file and is too large to be closed",
                     last.at);
  }
  Bytes size;
  PutBigEndianN(size, last.size, 4);
  WriteAt(out, last.at, size);
  edit.rewritten.push_back({last.at, 4});
}

// Appends an 'mdat' box holding `payload` at the end of `out`; returns the payload's offset.
uint64_t AppendMdat(Stream& out, const Bytes& payload) {
  const uint64_t at = out.Size();
  Bytes header;
  PutBigEndianN(header, kMdatHeader + payload.size(), 4);
  PutBigEndianN(header, FourCc("mdat"), 4);
  WriteAt(out, at, header);
  out.Write(payload.data(), payload.size());
  return at + kMdatHeader;
}

// The location that puts `n` bytes at file offset `data` with the shape of `old` (its number of
// extents, its field sizes): empty when the fields cannot hold it. Several extents take the bytes
// one after the other, each at least one byte, the first the rest.
std::optional<ItemLocation> Relocated(const IlocLayout& layout, const ItemLocation& old,
                                      uint64_t data, uint64_t n, bool data_ends_file) {
  const size_t extents = old.extents.size();
  if (extents == 0 || n < extents) return std::nullopt;
  ItemLocation moved = old;
  moved.construction_method = 0;
  moved.base_offset = 0;
  if (layout.offset_size == 0) {
    if (extents != 1 || layout.base_offset_size == 0) return std::nullopt;
    moved.base_offset = data;
  }
  uint64_t at = data - moved.base_offset;
  for (size_t e = 0; e < extents; ++e) {
    ItemExtent& extent = moved.extents[e];
    extent.offset = at;
    extent.length = e == 0 ? n - (extents - 1) : 1;
    at += extent.length;
  }
  if (layout.length_size == 0) {
    // A length of 0 reads to the end of the file: right only for one extent that ends it.
    if (extents != 1 || !data_ends_file) return std::nullopt;
    moved.extents[0].length = 0;
  }
  if (!EntryFits(layout, moved)) return std::nullopt;
  return moved;
}

Bytes BoxBytes(uint32_t type, const Bytes& payload) {
  Bytes box;
  PutBigEndianN(box, 8 + payload.size(), 4);
  PutBigEndianN(box, type, 4);
  box.insert(box.end(), payload.begin(), payload.end());
  return box;
}

Bytes EncodeIloc(const IlocLayout& layout, const std::vector<ItemLocation>& locations) {
  Bytes payload;
  payload.push_back(layout.version);
  PutBigEndianN(payload, 0, 3);
  payload.push_back(static_cast<uint8_t>(layout.offset_size << 4 | layout.length_size));
  payload.push_back(static_cast<uint8_t>(layout.base_offset_size << 4 |
                                         (layout.version >= 1 ? layout.index_size : 0)));
  PutBigEndianN(payload, locations.size(), layout.version < 2 ? 2 : 4);
  for (const ItemLocation& location : locations) {
    const Bytes entry = EncodeIlocEntry(layout, location);
    payload.insert(payload.end(), entry.begin(), entry.end());
  }
  return BoxBytes(FourCc("iloc"), payload);
}

// The smallest field size (the old one or more) that holds every value.
uint8_t WidenedSize(uint8_t old, uint64_t largest) {
  if (Fits(largest, old)) return old;
  return largest <= 0xFFFFFFFFu ? 4 : 8;
}

IlocLayout LayoutFor(IlocLayout layout, const std::vector<ItemLocation>& locations) {
  uint64_t offset = 0, length = 0, base = 0, index = 0;
  uint32_t id = 0;
  bool constructed = false;
  for (const ItemLocation& location : locations) {
    id = std::max(id, location.id);
    base = std::max(base, location.base_offset);
    constructed = constructed || location.construction_method != 0;
    for (const ItemExtent& extent : location.extents) {
      offset = std::max(offset, extent.offset);
      length = std::max(length, extent.length);
      index = std::max(index, extent.index);
    }
  }
  if (id > 0xFFFF) layout.version = 2;
  if (constructed && layout.version == 0) layout.version = 1;
  layout.offset_size = WidenedSize(layout.offset_size, offset);
  layout.length_size = WidenedSize(layout.length_size, length);
  layout.base_offset_size = WidenedSize(layout.base_offset_size, base);
  if (layout.version >= 1) layout.index_size = WidenedSize(layout.index_size, index);
  return layout;
}

Bytes NewExifInfe(uint32_t id) {
  const bool wide = id > 0xFFFF;
  Bytes payload;
  payload.push_back(wide ? 3 : 2);
  PutBigEndianN(payload, 1, 3);  // hidden: metadata, not an image to show
  PutBigEndianN(payload, id, wide ? 4 : 2);
  PutBigEndianN(payload, 0, 2);  // protection index
  PutBigEndianN(payload, FourCc("Exif"), 4);
  payload.push_back(0);  // item name ""
  return BoxBytes(FourCc("infe"), payload);
}

Bytes EncodeIref(uint8_t version, const std::vector<ItemReference>& references) {
  const int id_size = version == 0 ? 2 : 4;
  Bytes payload;
  payload.push_back(version);
  PutBigEndianN(payload, 0, 3);
  for (const ItemReference& reference : references) {
    Bytes entry;
    PutBigEndianN(entry, reference.from, id_size);
    PutBigEndianN(entry, reference.to.size(), 2);
    for (const uint32_t to : reference.to) PutBigEndianN(entry, to, id_size);
    const Bytes box = BoxBytes(reference.type, entry);
    payload.insert(payload.end(), box.begin(), box.end());
  }
  return BoxBytes(FourCc("iref"), payload);
}

// The new Exif item's references: 'cdsc' to the primary image and to every gain map.
ItemReference DescriptionOf(const HeifFile& file, uint32_t exif) {
  ItemReference reference;
  reference.type = FourCc("cdsc");
  reference.from = exif;
  reference.to.push_back(file.primary);
  for (const HeifItem& item : file.items) {
    if (item.type == FourCc("tmap") && item.id != file.primary) reference.to.push_back(item.id);
  }
  return reference;
}

// The 'meta' box rebuilt: its children in their order, 'iinf', 'iloc' and 'iref' re-encoded with
// the Exif item at `data` (its own or a new one), everything else copied byte for byte.
Bytes RebuiltMeta(Stream& in, const HeifFile& file, uint32_t exif, bool new_item, uint64_t data,
                  uint64_t length) {
  std::vector<ItemLocation> locations = file.locations;
  ItemLocation exif_location;
  exif_location.id = exif;
  exif_location.extents.push_back({0, data, length});
  const auto old = std::find_if(locations.begin(), locations.end(),
                                [exif](const ItemLocation& l) { return l.id == exif; });
  if (old != locations.end()) {
    *old = exif_location;
  } else {
    locations.push_back(exif_location);
  }
  const Bytes iloc = EncodeIloc(LayoutFor(file.iloc, locations), locations);

  Bytes iinf, iref;
  if (new_item) {
    const Box& old_iinf = *file.MetaBox(FourCc("iinf"));
    const uint64_t count = uint64_t{file.iinf_count} + 1;
    const uint8_t version = count > 0xFFFF ? std::max<uint8_t>(file.iinf_version, 1) : file.iinf_version;
    Bytes payload;
    payload.push_back(version);
    PutBigEndianN(payload, 0, 3);
    PutBigEndianN(payload, count, version == 0 ? 2 : 4);
    // The old entries as they stand, up to the end of the last one the count names: readers take
    // that many entries, so anything behind them (a few bytes that are no box, boxes the count
    // leaves out) would hide the new entry.
    const uint64_t first = old_iinf.payload() + 4u + (file.iinf_version == 0 ? 2 : 4);
    const std::vector<Box> boxes = ReadBoxes(in, first, old_iinf.end());
    const uint64_t last = file.iinf_count == 0 ? first : boxes[file.iinf_count - 1].end();
    Bytes entries(static_cast<size_t>(last - first));
    ReadExactly(in, first, entries.data(), entries.size(), "the 'iinf' box");
    payload.insert(payload.end(), entries.begin(), entries.end());
    const Bytes infe = NewExifInfe(exif);
    payload.insert(payload.end(), infe.begin(), infe.end());
    iinf = BoxBytes(FourCc("iinf"), payload);

    std::vector<ItemReference> references = file.references;
    references.push_back(DescriptionOf(file, exif));
    uint8_t version_iref = file.has_iref ? file.iref_version : 0;
    for (const ItemReference& reference : references) {
      bool wide = reference.from > 0xFFFF;
      for (const uint32_t to : reference.to) wide = wide || to > 0xFFFF;
      if (wide) version_iref = 1;
    }
    iref = EncodeIref(version_iref, references);
  }

  Bytes payload(4);
  ReadExactly(in, file.meta.payload(), payload.data(), 4, "the 'meta' box");  // version and flags
  const auto append = [&payload](const Bytes& bytes) {
    payload.insert(payload.end(), bytes.begin(), bytes.end());
  };
  for (const Box& box : file.meta_boxes) {
    if (box.type == FourCc("iloc")) {
      append(iloc);
    } else if (new_item && box.type == FourCc("iinf")) {
      append(iinf);
      if (!file.has_iref) append(iref);
    } else if (new_item && box.type == FourCc("iref")) {
      append(iref);
    } else {
      Bytes bytes(static_cast<size_t>(box.size));
      ReadExactly(in, box.at, bytes.data(), bytes.size(), "a box in 'meta'");
      append(bytes);
    }
  }
  return BoxBytes(FourCc("meta"), payload);
}

uint32_t NewItemId(const Stream& in, const HeifFile& file) {
  uint32_t largest = 0;
  for (const HeifItem& item : file.items) largest = std::max(largest, item.id);
  for (const ItemLocation& location : file.locations) largest = std::max(largest, location.id);
  if (largest == UINT32_MAX) ThrowFormatError(in, "no item number left for an Exif item", file.meta.at);
  return largest + 1;
}

}  // namespace

HeifExifEdit WriteHeifExif(Stream& in, const HeifFile& file, std::optional<uint32_t> exif_item,
                           const Bytes& payload, Stream& out) {
  if (payload.empty()) ThrowFormatError(in, "an empty Exif item", file.meta.at);
  // Boxes appended behind bytes that are no box would not be found where they begin.
  const uint64_t boxes_end = file.top.back().end();
  if (boxes_end != file.size) {
    ThrowFormatError(in, std::to_string(file.size - boxes_end) + " bytes that are no box end the file",
                     boxes_end);
  }
  HeifExifEdit edit;
  // Every other item must be located, so that nothing is written over its data: one that lies in
  // another file, is built from other items or points outside the file is refused by its error.
  std::vector<FileRange> others;
  for (const ItemLocation& other : file.locations) {
    if (exif_item && other.id == *exif_item) continue;
    for (const FileRange& range : ItemRanges(in, file, other.id)) others.push_back(range);
  }
  const bool others_known = true;
  const ItemLocation* location = exif_item ? file.Location(*exif_item) : nullptr;
  if (location != nullptr && location->data_reference_index != 0) {
    ThrowFormatError(in, "the Exif item lies in another file", location->entry_at);
  }
  const uint64_t n = payload.size();

  if (location != nullptr && location->construction_method == 0 && others_known) {
    const std::vector<FileRange> ranges = ItemRanges(in, file, location->id);
    if (ranges.size() == 1) {
      const FileRange range = ranges[0];
      const Box* mdat = HoldingMdat(file, range.at, range.length);
      const bool alone = mdat != nullptr && !OverlapsAny(others, range.at, range.at + range.length);
      const bool to_end = location->extents[0].length == 0;
      ItemLocation resized = *location;
      resized.extents[0].length = to_end && n == range.length ? 0 : n;
      const bool length_fits = EntryFits(file.iloc, resized) &&
                               !(file.iloc.length_size == 0 && resized.extents[0].length != 0);

      if (alone && n <= range.length && length_fits) {
        CopyRange(in, out, 0, file.size);
        WriteAt(out, range.at, payload);
        const Bytes zeros(static_cast<size_t>(range.length - n), 0);
        out.Write(zeros.data(), zeros.size());
        const Bytes entry = EncodeIlocEntry(file.iloc, resized);
        WriteAt(out, location->entry_at, entry);
        edit.rewritten = {{range.at, range.length}, {location->entry_at, entry.size()}};
        edit.layout = HeifExifLayout::kInPlace;
        edit.exif_item = location->id;
        return edit;
      }

      const bool ends_file = alone && range.at + range.length == file.size && mdat == &file.top.back();
      ItemLocation grown = *location;
      grown.extents[0].length = to_end ? 0 : n;
      const uint64_t mdat_size = ends_file ? range.at + n - mdat->at : 0;
      const bool mdat_fits = ends_file && (mdat->size_to_end || mdat->large_size ||
                                           mdat_size <= 0xFFFFFFFFu);
      if (ends_file && mdat_fits && EntryFits(file.iloc, grown) &&
          !(file.iloc.length_size == 0 && !to_end)) {
        CopyRange(in, out, 0, range.at);
        out.Write(payload.data(), payload.size());
        if (!mdat->size_to_end) {
          Bytes size;
          PutBigEndianN(size, mdat_size, mdat->large_size ? 8 : 4);
          WriteAt(out, mdat->at + (mdat->large_size ? 8 : 0), size);
          edit.rewritten.push_back({mdat->at + (mdat->large_size ? 8 : 0), size.size()});
        }
        const Bytes entry = EncodeIlocEntry(file.iloc, grown);
        WriteAt(out, location->entry_at, entry);
        edit.rewritten.push_back({range.at, file.size - range.at});
        edit.rewritten.push_back({location->entry_at, entry.size()});
        edit.layout = HeifExifLayout::kGrownAtEnd;
        edit.exif_item = location->id;
        return edit;
      }
    }
  }

  if (location != nullptr && location->construction_method <= 1) {
    const uint64_t data = file.size + kMdatHeader;
    const std::optional<ItemLocation> moved = Relocated(file.iloc, *location, data, n, true);
    if (moved) {
      CopyRange(in, out, 0, file.size);
      CloseOpenEndedBox(in, file, out, edit);
      AppendMdat(out, payload);
      const Bytes entry = EncodeIlocEntry(file.iloc, *moved);
      WriteAt(out, location->entry_at, entry);
      edit.rewritten.push_back({location->entry_at, entry.size()});
      edit.layout = HeifExifLayout::kNewMdat;
      edit.exif_item = location->id;
      return edit;
    }
  }
  if (location != nullptr && location->construction_method > 1) {
    ThrowFormatError(in, "the Exif item is built from other items", location->entry_at);
  }

  // The 'meta' box rebuilt. In place when it is the last box and nothing points into it by file
  // offset; otherwise its old bytes stay behind as a 'free' box and the new one ends the file.
  edit.layout = HeifExifLayout::kMetaRebuilt;
  edit.new_item = !exif_item;
  edit.exif_item = exif_item ? *exif_item : NewItemId(in, file);
  const bool meta_last = file.top.back().at == file.meta.at;
  const bool in_place = meta_last && others_known &&
                        !OverlapsAny(others, file.meta.at, file.meta.end());
  const uint64_t mdat_at = in_place ? file.meta.at : file.size;
  const Bytes meta = RebuiltMeta(in, file, edit.exif_item, edit.new_item, mdat_at + kMdatHeader, n);
  edit.meta_freed = !in_place;
  if (in_place) {
    CopyRange(in, out, 0, file.meta.at);
    edit.rewritten.push_back({file.meta.at, file.size - file.meta.at});
  } else {
    CopyRange(in, out, 0, file.size);
    Bytes free_type;
    PutBigEndianN(free_type, FourCc("free"), 4);
    WriteAt(out, file.meta.at + 4, free_type);
    edit.rewritten.push_back({file.meta.at + 4, 4});
    CloseOpenEndedBox(in, file, out, edit);
  }
  out.Seek(mdat_at);
  AppendMdat(out, payload);
  out.Write(meta.data(), meta.size());
  return edit;
}

namespace {

// Compares n bytes of two streams at the same offsets, in pieces.
bool SameBytes(Stream& a, uint64_t a_at, Stream& b, uint64_t b_at, uint64_t n) {
  constexpr size_t kPiece = 64 * 1024;
  std::vector<uint8_t> x(kPiece), y(kPiece);
  while (n > 0) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(n, kPiece));
    a.Seek(a_at);
    b.Seek(b_at);
    if (a.Read(x.data(), piece) != piece || b.Read(y.data(), piece) != piece) return false;
    if (std::memcmp(x.data(), y.data(), piece) != 0) return false;
    a_at += piece;
    b_at += piece;
    n -= piece;
  }
  return true;
}

bool SameLocation(const ItemLocation& a, const ItemLocation& b) {
  if (a.id != b.id || a.construction_method != b.construction_method ||
      a.data_reference_index != b.data_reference_index || a.base_offset != b.base_offset ||
      a.extents.size() != b.extents.size()) {
    return false;
  }
  for (size_t e = 0; e < a.extents.size(); ++e) {
    if (a.extents[e].offset != b.extents[e].offset || a.extents[e].length != b.extents[e].length ||
        a.extents[e].index != b.extents[e].index) {
      return false;
    }
  }
  return true;
}

const Box* BoxAt(const std::vector<Box>& boxes, uint64_t at) {
  for (const Box& box : boxes) {
    if (box.at == at) return &box;
  }
  return nullptr;
}

}  // namespace

bool SameHeifExceptExif(Stream& in, const HeifFile& file, Stream& out, const HeifExifEdit& edit,
                        const Bytes& payload, std::string* difference) {
  std::string ignored;
  std::string& why = difference != nullptr ? *difference : ignored;
  HeifFile after;
  try {
    after = ReadHeifFile(out);
  } catch (const FormatError& error) {
    why = std::string("the result does not read as HEIF: ") + error.what();
    return false;
  }
  const bool meta_freed = edit.layout == HeifExifLayout::kMetaRebuilt && edit.meta_freed;
  const bool meta_replaced = edit.layout == HeifExifLayout::kMetaRebuilt && !edit.meta_freed;

  // The file-level boxes.
  for (const Box& box : file.top) {
    const bool is_meta = box.at == file.meta.at;
    if (is_meta && meta_replaced) continue;
    const Box* now = BoxAt(after.top, box.at);
    const uint32_t expected_type = is_meta && meta_freed ? FourCc("free") : box.type;
    if (now == nullptr || now->type != expected_type || now->header_size != box.header_size) {
      why = "the box '" + FourCcText(box.type) + "' at byte " + std::to_string(box.at) + " changed";
      return false;
    }
    const bool grown = edit.layout == HeifExifLayout::kGrownAtEnd && &box == &file.top.back();
    if (!grown && now->size != box.size) {
      why = "the box '" + FourCcText(box.type) + "' at byte " + std::to_string(box.at) + " changed size";
      return false;
    }
  }

  // By place: every byte of the old file that the edit did not knowingly write stands where it
  // stood, item data and boxes viva does not know included.
  std::vector<FileRange> rewritten = edit.rewritten;
  std::sort(rewritten.begin(), rewritten.end(),
            [](const FileRange& a, const FileRange& b) { return a.at < b.at; });
  uint64_t kept_from = 0;
  for (size_t i = 0; i <= rewritten.size(); ++i) {
    const uint64_t kept_to = i < rewritten.size() ? std::min(rewritten[i].at, file.size) : file.size;
    if (kept_to > kept_from && !SameBytes(in, kept_from, out, kept_from, kept_to - kept_from)) {
      why = "a byte between " + std::to_string(kept_from) + " and " + std::to_string(kept_to) + " changed";
      return false;
    }
    if (i < rewritten.size()) kept_from = std::max(kept_from, rewritten[i].at + rewritten[i].length);
  }

  // The boxes in 'meta': the same, in the same order, but for the tables that locate the Exif item.
  std::vector<const Box*> before_boxes, after_boxes;
  for (const Box& box : file.meta_boxes) before_boxes.push_back(&box);
  for (const Box& box : after.meta_boxes) {
    if (edit.new_item && !file.has_iref && box.type == FourCc("iref")) continue;
    after_boxes.push_back(&box);
  }
  if (before_boxes.size() != after_boxes.size()) {
    why = "the boxes in 'meta' changed";
    return false;
  }
  for (size_t i = 0; i < before_boxes.size(); ++i) {
    const Box& a = *before_boxes[i];
    const Box& b = *after_boxes[i];
    if (a.type != b.type) {
      why = "the boxes in 'meta' changed order";
      return false;
    }
    const bool edited = a.type == FourCc("iloc") || a.type == FourCc("iinf") || a.type == FourCc("iref");
    if (!edited && (a.size != b.size || !SameBytes(in, a.at, out, b.at, a.size))) {
      why = "the box '" + FourCcText(a.type) + "' in 'meta' changed";
      return false;
    }
  }

  // The items, their locations and references.
  if (after.primary != file.primary) {
    why = "the primary item changed";
    return false;
  }
  const size_t added = edit.new_item ? 1 : 0;
  if (after.items.size() != file.items.size() + added) {
    why = "the items changed";
    return false;
  }
  for (size_t i = 0; i < file.items.size(); ++i) {
    const HeifItem& a = file.items[i];
    const HeifItem& b = after.items[i];
    if (a.id != b.id || a.type != b.type || a.content_type != b.content_type || a.hidden != b.hidden) {
      why = "the information of item " + std::to_string(a.id) + " changed";
      return false;
    }
  }
  for (const ItemLocation& location : file.locations) {
    if (location.id == edit.exif_item) continue;
    const ItemLocation* now = after.Location(location.id);
    if (now == nullptr || !SameLocation(location, *now)) {
      why = "the location of item " + std::to_string(location.id) + " changed";
      return false;
    }
  }
  // Data that the edit wrote over: no other item may lie there.
  std::vector<FileRange> others;
  if (!OtherItemRanges(in, file, edit.exif_item, &others)) {
    why = "an item's data cannot be located";
    return false;
  }
  // The stretch of the old file that the edit wrote over: the old Exif data (to the file's end
  // when it grew there), or the 'meta' box rebuilt where it stood and everything behind it.
  uint64_t written_from = UINT64_MAX, written_to = 0;
  if (edit.layout == HeifExifLayout::kInPlace || edit.layout == HeifExifLayout::kGrownAtEnd) {
    for (const FileRange& range : ItemRanges(in, file, edit.exif_item)) {
      written_from = std::min(written_from, range.at);
      written_to = std::max(written_to, range.at + range.length);
    }
    if (edit.layout == HeifExifLayout::kGrownAtEnd) written_to = file.size;
  } else if (meta_replaced) {
    written_from = file.meta.at;
    written_to = file.size;
  }
  for (const FileRange& range : others) {
    if (!Overlaps(range, written_from, written_to)) continue;
    // Only an item in 'idat' may lie in a rebuilt meta box, and 'idat' was compared above.
    const bool in_idat = file.idat && range.at >= file.idat->payload() &&
                         range.at + range.length <= file.idat->end();
    if (!(meta_replaced && in_idat)) {
      why = "an item's data lies where the edit wrote";
      return false;
    }
  }
  std::vector<ItemReference> references;
  for (const ItemReference& reference : after.references) {
    if (edit.new_item && reference.from == edit.exif_item) continue;
    references.push_back(reference);
  }
  if (references.size() != file.references.size()) {
    why = "the item references changed";
    return false;
  }
  for (size_t i = 0; i < references.size(); ++i) {
    if (references[i].type != file.references[i].type || references[i].from != file.references[i].from ||
        references[i].to != file.references[i].to) {
      why = "the item references changed";
      return false;
    }
  }
  if (edit.new_item) {
    const ItemReference expected = DescriptionOf(file, edit.exif_item);
    const bool described = std::any_of(after.references.begin(), after.references.end(), [&](const ItemReference& r) {
      return r.type == expected.type && r.from == expected.from && r.to == expected.to;
    });
    const HeifItem* item = after.Item(edit.exif_item);
    if (!described || item == nullptr || item->type != FourCc("Exif")) {
      why = "the new Exif item is not described as it should be";
      return false;
    }
  }
  try {
    if (ReadItemData(out, after, edit.exif_item, payload.size()) != payload) {
      why = "the Exif item does not hold the new data";
      return false;
    }
  } catch (const FormatError& error) {
    why = std::string("the Exif item cannot be read back: ") + error.what();
    return false;
  }
  return true;
}

}  // namespace viva
