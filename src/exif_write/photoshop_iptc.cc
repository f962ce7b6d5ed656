/*
 * Adds place names to the IPTC datasets inside a block of Photoshop resources and keeps the MD5
 * digest resource in step with them. The bytes are first parsed into offset tables, for the
 * resources and then for the datasets of the IPTC one. Edits are collected as splices against
 * those offsets and applied in one pass, so that bytes outside a splice are copied unchanged. The
 * dataset edit comes first, because the digest and the outer resource are built from its result.
 * The finished block is then parsed again and compared with the original, and a mismatch turns the
 * edit into a refusal.
 */
#include "exif_write/photoshop_iptc.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/md5.h"

namespace viva {

namespace {

// The resource whose data is the IPTC dataset stream.
constexpr uint16_t kIptcResource = 0x0404;
// The resource holding the 16-byte MD5 of the IPTC resource's data; it must be recomputed whenever
// that data changes.
constexpr uint16_t kDigestResource = 0x0425;
constexpr uint8_t kDatasetMark = 0x1C;
// The value of dataset 1:90 that declares UTF-8: ESC, percent sign, G.
constexpr char kUtf8Declaration[] = "\x1B%G";

// Offsets of one resource block within the whole Photoshop data. The range from begin to end
// includes header and padding, so a splice over it replaces the block entirely, while `size`
// counts the data without padding.
struct Resource {
  uint16_t id = 0;
  size_t begin = 0;       // "8BIM"
  size_t data_begin = 0;  // behind the size
  uint32_t size = 0;
  size_t end = 0;  // behind the data's padding
};

// Offsets of one dataset within the IPTC data, not within the Photoshop data around it. Datasets
// have no padding, so the value runs from data_begin to end.
struct Dataset {
  uint8_t record = 0;
  uint8_t number = 0;
  size_t begin = 0;
  size_t data_begin = 0;
  size_t end = 0;
};

// Replaces the bytes from begin up to end with `text`. Equal offsets make it an insertion, and an
// empty text makes it a deletion.
struct Splice {
  size_t begin = 0;
  size_t end = 0;
  std::string text;
};

// The caller must have checked that `size` bytes exist at `at`; more than 4 would shift the first
// ones out of the result.
uint32_t BigEndian(const std::string& bytes, size_t at, int size) {
  uint32_t value = 0;
  for (int i = 0; i < size; ++i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

// Cannot mistake a real block or dataset for trailing fill, since both begin with a byte that is
// not zero. True when `from` is the end.
bool OnlyZeros(const std::string& bytes, size_t from) {
  return std::all_of(bytes.begin() + static_cast<ptrdiff_t>(from), bytes.end(),
                     [](char c) { return c == 0; });
}

// The resource blocks; empty when they do not read to the end (zero bytes behind the last one
// allowed). `end_of_blocks` receives where the last one ends.
std::optional<std::vector<Resource>> ReadResources(const std::string& data, size_t& end_of_blocks) {
  std::vector<Resource> resources;
  size_t i = 0;
  while (i < data.size()) {
    if (OnlyZeros(data, i)) break;
    // The shortest block is 12 bytes: signature 4, id 2, empty name 2, size 4.
    if (data.size() - i < 12) return std::nullopt;
    const std::string signature = data.substr(i, 4);
    if (signature != "8BIM" && signature != "PHUT" && signature != "AgHg" && signature != "DCSR" &&
        signature != "MeSa") {
      return std::nullopt;
    }
    Resource resource;
    resource.begin = i;
    resource.id = static_cast<uint16_t>(BigEndian(data, i + 4, 2));
    // The name is a length byte plus its characters, padded to an even total: length 0 takes 2
    // bytes, length 3 takes 4, length 4 takes 6.
    size_t name = 1 + static_cast<uint8_t>(data[i + 6]);
    if (name % 2 != 0) ++name;
    const size_t size_at = i + 6 + name;
    if (size_at + 4 > data.size()) return std::nullopt;
    resource.size = BigEndian(data, size_at, 4);
    resource.data_begin = size_at + 4;
    // The check above guarantees data_begin <= data.size(), so this subtraction cannot wrap, and a
    // huge size is rejected before it is added to an offset.
    if (resource.size > data.size() - resource.data_begin) return std::nullopt;
    resource.end = resource.data_begin + resource.size;
    // Odd data is followed by a padding byte that `size` does not count. With an empty name and
    // size 5, data begins at 12 and the block ends at 18. The last block may lack the padding,
    // hence the bounds test.
    if (resource.size % 2 != 0 && resource.end < data.size()) ++resource.end;
    resources.push_back(resource);
    i = resource.end;
  }
  // New blocks are inserted here, in front of any trailing zeros; behind them they would make the
  // data unreadable to the loop above. Data that is empty or all zeros gives 0.
  end_of_blocks = resources.empty() ? 0 : resources.back().end;
  return resources;
}

// The datasets; empty when they do not read to the end (zero bytes behind the last one allowed).
std::optional<std::vector<Dataset>> ReadDatasets(const std::string& iptc, size_t& end_of_datasets) {
  std::vector<Dataset> datasets;
  size_t i = 0;
  while (i < iptc.size()) {
    if (OnlyZeros(iptc, i)) break;
    // A header takes 5 bytes: the mark, the record, the number and a two-byte length.
    if (static_cast<uint8_t>(iptc[i]) != kDatasetMark || iptc.size() - i < 5) return std::nullopt;
    Dataset dataset;
    dataset.begin = i;
    dataset.record = static_cast<uint8_t>(iptc[i + 1]);
    dataset.number = static_cast<uint8_t>(iptc[i + 2]);
    uint32_t length = BigEndian(iptc, i + 3, 2);
    dataset.data_begin = i + 5;
    // With the high bit set, the low 15 bits tell how many bytes of length follow. For example,
    // 0x8004 followed by 00 01 00 00 means 65536 bytes of value. More than 4 would not fit the
    // 32-bit result, so such data counts as unreadable.
    if (length & 0x8000) {
      const uint32_t bytes = length & 0x7FFF;
      if (bytes == 0 || bytes > 4 || iptc.size() - dataset.data_begin < bytes) return std::nullopt;
      length = BigEndian(iptc, dataset.data_begin, static_cast<int>(bytes));
      dataset.data_begin += bytes;
    }
    if (length > iptc.size() - dataset.data_begin) return std::nullopt;
    dataset.end = dataset.data_begin + length;
    datasets.push_back(dataset);
    i = dataset.end;
  }
  end_of_datasets = datasets.empty() ? 0 : datasets.back().end;
  return datasets;
}

std::string DataOf(const std::string& bytes, const Dataset& dataset) {
  return bytes.substr(dataset.data_begin, dataset.end - dataset.data_begin);
}

// Writes only the short length form, so the value must stay below 0x8000 bytes; a larger one would
// be read back as an extended length. A 5-byte city becomes 1C 02 5A 00 05 and its text.
std::string EncodeDataset(uint8_t record, uint8_t number, const std::string& value) {
  std::string bytes = {static_cast<char>(kDatasetMark), static_cast<char>(record),
                       static_cast<char>(number), static_cast<char>(value.size() >> 8),
                       static_cast<char>(value.size() & 0xFF)};
  return bytes + value;
}

// `name_field` is the complete field as stored, with length byte and padding, so its size must be
// even. The size written excludes the padding byte added behind odd data.
std::string EncodeResource(uint16_t id, const std::string& name_field, const std::string& value) {
  const uint32_t size = static_cast<uint32_t>(value.size());
  std::string bytes = "8BIM";
  bytes.push_back(static_cast<char>(id >> 8));
  bytes.push_back(static_cast<char>(id & 0xFF));
  bytes += name_field;
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(size >> shift));
  bytes += value;
  if (size % 2 != 0) bytes.push_back('\0');
  return bytes;
}

// Splices must not overlap, and their offsets refer to the original bytes. The sort has to be
// stable: insertions at one offset come out in the order they were added, and an insertion added
// before a replacement that begins at the same offset lands in front of it.
std::string Apply(const std::string& bytes, std::vector<Splice> splices) {
  std::stable_sort(splices.begin(), splices.end(),
                   [](const Splice& a, const Splice& b) { return a.begin < b.begin; });
  std::string out;
  size_t at = 0;
  for (const Splice& splice : splices) {
    out.append(bytes, at, splice.begin - at);
    out += splice.text;
    at = splice.end;
  }
  out.append(bytes, at, std::string::npos);
  return out;
}

bool IsAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<uint8_t>(c) < 0x80; });
}

// The text cut to at most `limit` bytes, at the start of a UTF-8 character.
std::string Cut(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte left out. While it is a continuation byte (10xxxxxx), the cut
  // would split a character, so it moves back. With limit 3, "ab" plus a two-byte character is cut
  // to "ab".
  size_t end = limit;
  while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

struct PlaceDataset {
  uint8_t number;
  std::string value;
};

// The names to write, in ascending dataset order, cut to their lengths; empty ones left out.
std::vector<PlaceDataset> PlaceDatasets(const PlaceNames& place) {
  std::vector<PlaceDataset> names;
  for (const PlaceDataset& name :
       {PlaceDataset{90, Cut(place.city, kIptcCityLength)},
        PlaceDataset{95, Cut(place.state, kIptcStateLength)},
        PlaceDataset{100, Cut(place.country_code, kIptcCountryCodeLength)},
        PlaceDataset{101, Cut(place.country, kIptcCountryLength)}}) {
    if (!name.value.empty()) names.push_back(name);
  }
  return names;
}

// The reason is phrased to follow a mention of the photo ("its ..."), and the edit carries no
// data.
PhotoshopEdit Refused(std::string why) {
  PhotoshopEdit edit;
  edit.result = PhotoshopEdit::Result::kRefused;
  edit.why = std::move(why);
  return edit;
}

// The IPTC resource's data and the datasets, or empty (with the reason) when they cannot be read.
struct ReadIptc {
  std::vector<Resource> resources;
  size_t end_of_blocks = 0;
  const Resource* iptc = nullptr;    // the IPTC resource, or none
  const Resource* digest = nullptr;  // the digest resource, or none
  std::string iim;
  std::vector<Dataset> datasets;
  size_t end_of_datasets = 0;
};

bool Read(const std::string& data, ReadIptc& read, std::string& why) {
  std::optional<std::vector<Resource>> resources = ReadResources(data, read.end_of_blocks);
  if (!resources) {
    why = "its Photoshop resource blocks cannot be read";
    return false;
  }
  read.resources = std::move(*resources);
  // The pointers are taken only after the vector has reached its final place. A second IPTC or
  // digest resource is refused, since it would be unclear which one counts.
  for (const Resource& resource : read.resources) {
    const Resource** slot = resource.id == kIptcResource     ? &read.iptc
                            : resource.id == kDigestResource ? &read.digest
                                                             : nullptr;
    if (slot == nullptr) continue;
    if (*slot != nullptr) {
      why = "its Photoshop block holds resource " + std::to_string(resource.id) + " twice";
      return false;
    }
    *slot = &resource;
  }
  // Without an IPTC resource `iim` stays empty, which parses as zero datasets with the end at 0,
  // so a photo without IPTC takes the same path as one with it.
  if (read.iptc != nullptr) read.iim = data.substr(read.iptc->data_begin, read.iptc->size);
  std::optional<std::vector<Dataset>> datasets = ReadDatasets(read.iim, read.end_of_datasets);
  if (!datasets) {
    why = "its IPTC datasets cannot be read";
    return false;
  }
  read.datasets = std::move(*datasets);
  return true;
}

// The new IPTC data, the datasets written in the order of `names`; kUnchanged when none is due.
PhotoshopEdit EditDatasets(const ReadIptc& read, const std::vector<PlaceDataset>& names,
                           bool overwrite, std::vector<uint8_t>& written) {
  const std::string& iim = read.iim;
  std::vector<Splice> splices;
  const Dataset* charset = nullptr;
  bool other_text = false;  // record 2 holds text that is not ASCII
  bool has_record2 = false;
  for (const Dataset& dataset : read.datasets) {
    if (dataset.record == 1 && dataset.number == 90) charset = &dataset;
    if (dataset.record == 2) has_record2 = true;
    // Dataset 2:0 is left out because it holds a binary version number, not text.
    if (dataset.record == 2 && dataset.number != 0 && !IsAscii(DataOf(iim, dataset)))
      other_text = true;
  }
  const bool utf8 = charset != nullptr && DataOf(iim, *charset) == kUtf8Declaration;
  bool ours_ascii = true;

  // Where a dataset goes to keep records and dataset numbers ascending.
  const auto position_of = [&read](uint8_t record, uint8_t number) {
    for (const Dataset& dataset : read.datasets) {
      if (dataset.record > record || (dataset.record == record && dataset.number > number))
        return dataset.begin;
    }
    return read.end_of_datasets;
  };
  std::vector<Splice> names_splices;
  for (const PlaceDataset& name : names) {
    std::vector<const Dataset*> existing;
    for (const Dataset& dataset : read.datasets) {
      if (dataset.record == 2 && dataset.number == name.number) existing.push_back(&dataset);
    }
    // A dataset of empty text names no place: it is given the name as if it were overwritten.
    const bool held = std::any_of(existing.begin(), existing.end(), [&iim](const Dataset* dataset) {
      return dataset->end > dataset->data_begin;
    });
    // One non-empty dataset is enough to keep the photo's own value, and any repeats of it stay
    // untouched too.
    if (held && !overwrite) continue;
    // Only names that are really written count, so a kept non-ASCII name cannot cause a refusal
    // below.
    ours_ascii = ours_ascii && IsAscii(name.value);
    written.push_back(name.number);
    const std::string encoded = EncodeDataset(2, name.number, name.value);
    if (existing.empty()) {
      names_splices.push_back({position_of(2, name.number), position_of(2, name.number), encoded});
      continue;
    }
    // The first dataset is replaced where it stands, so the order of the others does not change.
    names_splices.push_back({existing[0]->begin, existing[0]->end, encoded});
    // The datasets are not repeatable: a second one would contradict the first.
    for (size_t i = 1; i < existing.size(); ++i)
      names_splices.push_back({existing[i]->begin, existing[i]->end, ""});
  }
  if (written.empty()) return PhotoshopEdit{};
  // UTF-8 bytes under another declared character set would be misread. ASCII names pass, and the
  // declaration stays as it is.
  if (!ours_ascii && charset != nullptr && !utf8) {
    return Refused("its IPTC is in a character set other than UTF-8 (dataset 1:90)");
  }
  // Declaring UTF-8 here would change how the existing text is read, and leaving it out would
  // leave the new name ambiguous.
  if (!ours_ascii && charset == nullptr && other_text) {
    return Refused("its IPTC holds text in an undeclared character set");
  }
  // Existing text that is pure ASCII means the same under UTF-8, so the declaration can be added.
  // With undeclared non-ASCII text present, ASCII names are written without one.
  if (charset == nullptr && !other_text) {
    splices.push_back(
        {position_of(1, 90), position_of(1, 90), EncodeDataset(1, 90, kUtf8Declaration)});
  }
  if (!has_record2) {
    // A new application record begins with its version, 4.
    splices.push_back(
        {position_of(2, 0), position_of(2, 0), EncodeDataset(2, 0, std::string("\x00\x04", 2))});
  }
  // The names come after 1:90 and 2:0. In empty IPTC data all of them are inserted at offset 0,
  // and only this order puts the declaration first, then the version, then the names.
  splices.insert(splices.end(), names_splices.begin(), names_splices.end());
  PhotoshopEdit edit;
  edit.result = PhotoshopEdit::Result::kChanged;
  edit.data = Apply(iim, splices);
  return edit;
}

// Reads the result back: every resource and dataset of the original but the edited ones as it
// was, in its order; the written names with their values; the digest the MD5 of the IPTC data.
bool ReadsBack(const ReadIptc& before, const std::string& data,
               const std::vector<PlaceDataset>& names, const std::vector<uint8_t>& written,
               const std::string& original) {
  ReadIptc after;
  std::string why;
  if (!Read(data, after, why) || after.iptc == nullptr || after.digest == nullptr) return false;
  if (after.digest->size != 16) return false;
  // The digest covers the IPTC data as stored, including trailing zeros but not the resource's
  // padding byte.
  const Md5Digest digest = ComputeMd5(after.iim);
  if (data.compare(after.digest->data_begin, 16, reinterpret_cast<const char*>(digest.data()),
                   16) != 0)
    return false;
  // Resources.
  auto edited = [](uint16_t id) { return id == kIptcResource || id == kDigestResource; };
  std::vector<const Resource*> kept_before;
  std::vector<const Resource*> kept_after;
  for (const Resource& r : before.resources) {
    if (!edited(r.id)) kept_before.push_back(&r);
  }
  for (const Resource& r : after.resources) {
    if (!edited(r.id)) kept_after.push_back(&r);
  }
  if (kept_before.size() != kept_after.size()) return false;
  // Compares whole blocks, from signature through padding, pairwise in order, so a moved, resized
  // or altered resource fails.
  for (size_t i = 0; i < kept_before.size(); ++i) {
    if (original.compare(kept_before[i]->begin, kept_before[i]->end - kept_before[i]->begin, data,
                         kept_after[i]->begin, kept_after[i]->end - kept_after[i]->begin) != 0) {
      return false;
    }
  }
  // Datasets.
  auto is_written = [&written](const Dataset& d) {
    return (d.record == 2 &&
            std::find(written.begin(), written.end(), d.number) != written.end()) ||
           (d.record == 1 && d.number == 90) || (d.record == 2 && d.number == 0);
  };
  std::vector<const Dataset*> old_kept;
  std::vector<const Dataset*> new_kept;
  for (const Dataset& d : before.datasets) {
    if (!is_written(d)) old_kept.push_back(&d);
  }
  for (const Dataset& d : after.datasets) {
    if (!is_written(d)) new_kept.push_back(&d);
  }
  if (old_kept.size() != new_kept.size()) return false;
  for (size_t i = 0; i < old_kept.size(); ++i) {
    if (before.iim.compare(old_kept[i]->begin, old_kept[i]->end - old_kept[i]->begin, after.iim,
                           new_kept[i]->begin, new_kept[i]->end - new_kept[i]->begin) != 0) {
      return false;
    }
  }
  // The charset and version datasets that were there are kept as they were.
  for (const Dataset& d : before.datasets) {
    if (!((d.record == 1 && d.number == 90) || (d.record == 2 && d.number == 0))) continue;
    bool found = false;
    for (const Dataset& e : after.datasets) {
      found = found || (e.record == d.record && e.number == d.number &&
                        DataOf(after.iim, e) == DataOf(before.iim, d));
    }
    if (!found) return false;
  }
  for (const PlaceDataset& name : names) {
    if (std::find(written.begin(), written.end(), name.number) == written.end()) continue;
    int count = 0;
    for (const Dataset& d : after.datasets) {
      if (d.record == 2 && d.number == name.number) {
        ++count;
        if (DataOf(after.iim, d) != name.value) return false;
      }
    }
    // Exactly one must remain, which also proves that repeated datasets were removed.
    if (count != 1) return false;
  }
  return true;
}

}  // namespace

// Absent data is treated as an empty block, so the result then consists of a new IPTC resource and
// its digest.
PhotoshopEdit PlaceIntoPhotoshopData(const std::optional<std::string>& given,
                                     const PlaceNames& place, bool overwrite) {
  const std::string data = given.value_or(std::string());
  ReadIptc read;
  std::string why;
  if (!Read(data, read, why)) return Refused(why);
  const std::vector<PlaceDataset> names = PlaceDatasets(place);
  std::vector<uint8_t> written;
  PhotoshopEdit iim = EditDatasets(read, names, overwrite, written);
  // Passes on both a refusal and "unchanged". In either case the digest resource is not touched,
  // even if it does not match the data.
  if (iim.result != PhotoshopEdit::Result::kChanged) return iim;

  const Md5Digest digest = ComputeMd5(iim.data);
  const std::string digest_bytes(reinterpret_cast<const char*>(digest.data()), digest.size());
  const std::string empty_name("\0\0", 2);
  std::vector<Splice> splices;
  size_t digest_at = read.end_of_blocks;
  if (read.iptc != nullptr) {
    // The name field lies between the id, which ends 6 bytes into the block, and the 4-byte size
    // in front of the data. It is reused as stored, so the resource keeps its name; an empty one
    // gives 2 bytes.
    const std::string name =
        data.substr(read.iptc->begin + 6, read.iptc->data_begin - 4 - read.iptc->begin - 6);
    splices.push_back(
        {read.iptc->begin, read.iptc->end, EncodeResource(kIptcResource, name, iim.data)});
    digest_at = read.iptc->end;
  } else {
    splices.push_back({read.end_of_blocks, read.end_of_blocks,
                       EncodeResource(kIptcResource, empty_name, iim.data)});
  }
  if (read.digest != nullptr) {
    const std::string name =
        data.substr(read.digest->begin + 6, read.digest->data_begin - 4 - read.digest->begin - 6);
    splices.push_back({read.digest->begin, read.digest->end,
                       EncodeResource(kDigestResource, name, digest_bytes)});
  } else {
    // With neither resource present, both insertions share one offset, and the digest follows the
    // IPTC resource because it is added second.
    splices.push_back(
        {digest_at, digest_at, EncodeResource(kDigestResource, empty_name, digest_bytes)});
  }
  PhotoshopEdit edit;
  edit.result = PhotoshopEdit::Result::kChanged;
  edit.data = Apply(data, splices);
  if (!ReadsBack(read, edit.data, names, written, data)) {
    return Refused("its Photoshop block would not read back as it was with the names added");
  }
  return edit;
}

// Dry run of the edit without overwriting: true when each non-empty name already has a dataset
// with text, whatever that text says. A photo that holds "Paris" counts as complete for "Lyon".
// Also true when there are no names to write; false when the data cannot be read or the edit would
// be refused.
bool PhotoshopDataHoldsPlace(const std::string& data, const PlaceNames& place) {
  ReadIptc read;
  std::string why;
  if (!Read(data, read, why)) return false;
  std::vector<uint8_t> written;
  return EditDatasets(read, PlaceDatasets(place), false, written).result ==
         PhotoshopEdit::Result::kUnchanged;
}

}  // namespace viva
