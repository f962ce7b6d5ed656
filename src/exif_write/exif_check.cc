#include "exif_write/exif_check.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

#include "exif_read/jpeg_marker.h"
#include "exif_read/photo_gps.h"
#include "exif_read/tiff_format.h"
#include "exif_read/tiff_input.h"
#include "exif_write/gps_entries.h"
#include "exif_write/maker_note.h"
#include "exif_write/mpf_fixup.h"
#include "exif_write/tiff_forms.h"
#include "exif_write/tiff_structure.h"
#include "platform/byte_order.h"
#include "platform/errors.h"

namespace viva {

namespace {

constexpr size_t kMaxMainIfds = 64;
constexpr uint32_t kMaxMainEntries = 1024;
constexpr uint32_t kMaxSubIfdOffsets = 64;
constexpr uint32_t kMaxPieces = 64;

using Runs = ByteRuns;

// The IFD that an entry belongs to. A record holds it as a number, so that the hundreds of
// records of a photo cost no text each; the text is made only to describe a difference.
enum class Place : uint8_t {
  kIfd0,
  kExif,
  kInteroperability,
  kIfd1,              // IFD1 and every IFD a link names, numbered in the walk's order
  kSubIfd,            // an IFD of SubIFDs or of an IFD-typed entry, numbered likewise
  kMakerNote,         // with the IFD's number in the walk's order
  kMakerNotePreview,  // likewise
  kMakerNoteBytes,    // a MakerNote that reads as no IFD
  kGps,               // the GPS IFD
};

// One entry as a reader finds it.
struct Record {
  Place place = Place::kIfd0;
  uint32_t ifd_number = 0;  // for linked IFDs, SubIFDs and the MakerNote's IFDs
  bool unreadable = false;  // the IFD itself could not be read (no entry of it follows)
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  uint64_t value_size = 0;
  uint64_t value_hash = 0;  // of the value's bytes decoded in the side's byte order
  bool operator==(const Record& o) const = default;
};

std::string PlaceText(const Record& record) {
  std::string text;
  switch (record.place) {
    case Place::kIfd0: text = "IFD0"; break;
    case Place::kExif: text = "Exif"; break;
    case Place::kInteroperability: text = "Interoperability"; break;
    case Place::kIfd1: text = "IFD" + std::to_string(record.ifd_number + 1); break;
    case Place::kSubIfd: text = "SubIFD " + std::to_string(record.ifd_number); break;
    case Place::kMakerNote: text = "MakerNote " + std::to_string(record.ifd_number); break;
    case Place::kMakerNotePreview:
      text = "MakerNote " + std::to_string(record.ifd_number) + " preview";
      break;
    case Place::kMakerNoteBytes: text = "MakerNote bytes"; break;
    case Place::kGps: text = "GPS"; break;
  }
  return record.unreadable ? text + " unreadable" : text;
}

// A 64-bit hash of a run of bytes, 8 at a time. Each step (xor, multiplication by an odd number,
// xor with its own upper half) is one-to-one, so two runs of one length that differ in a single
// word always hash apart; the shift lets the high bits of a word reach the low bits of the hash.
// Both sides of the check hash their values in the same pieces, so only equality matters.
class Hasher {
 public:
  void Add(const uint8_t* bytes, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t word;
      std::memcpy(&word, bytes + i, sizeof word);
      Mix(word);
    }
    if (i < n) {
      uint64_t tail = 0;
      std::memcpy(&tail, bytes + i, n - i);
      Mix(tail ^ (uint64_t{n - i} << 56));  // the tail's length: a zero byte more is a change
    }
  }
  uint64_t value() const { return hash_; }

 private:
  void Mix(uint64_t word) {
    hash_ = (hash_ ^ word) * 0x100000001B3ull;
    hash_ ^= hash_ >> 29;
  }
  uint64_t hash_ = 14695981039346656037ull;
};

// One side of the check: a TIFF structure read through its TiffInput.
//
// Values are hashed by their bytes, and a hostile structure may name the same large run of a file
// from thousands of entries: the bytes one side hashes are bounded by a budget, twice what
// the input holds and 64 KiB. A side that spends it is no photo's, and the check fails.
class HashedInput {
 public:
  explicit HashedInput(const TiffInput& tiff) : tiff_(tiff), budget_(2 * tiff.size() + (1 << 16)) {}

  bool exhausted() const { return exhausted_; }

  const TiffInput& tiff() const { return tiff_; }
  uint64_t data_end() const { return tiff_.size(); }

  bool ReadHeader() {
    const std::optional<bool> intel = ByteOrderMark(tiff_);
    if (!intel || !tiff_.Holds(0, 8)) return false;
    tiff_.SetIntelOrder(*intel);
    ifd0_ = *tiff_.U32(4);
    return true;
  }

  bool intel() const { return tiff_.IntelOrder(); }
  uint32_t ifd0() const { return ifd0_; }

  // Hashes `size` bytes at TIFF offset `first`, each `unit` bytes turned to Intel order when the
  // side is Motorola. Bytes out of reach read as zero. Most values are a few bytes: they are read
  // into the reader's own chunk, never into a buffer of their own.
  uint64_t Hash(uint64_t first, uint64_t size, uint32_t unit, bool intel) {
    Hasher hasher;
    if (size > budget_) {
      exhausted_ = true;
      return 0;
    }
    budget_ -= size;
    while (size > 0) {
      const size_t part = static_cast<size_t>(std::min<uint64_t>(size, chunk_.size()));
      tiff_.Read(first, chunk_.data(), part);
      if (!intel && unit > 1) {
        for (size_t at = 0; at + unit <= part; at += unit) std::reverse(chunk_.data() + at, chunk_.data() + at + unit);
      }
      hasher.Add(chunk_.data(), part);
      first += part;
      size -= part;
    }
    return hasher.value();
  }

 private:
  TiffInput tiff_;
  uint32_t ifd0_ = 0;
  uint64_t budget_;
  bool exhausted_ = false;
  std::array<uint8_t, 4096> chunk_;  // what Hash() reads, a piece at a time
};

// The value of an ordinary entry, by its bytes (inline or out of line).
void HashValue(HashedInput& r, const IfdEntry& entry, uint64_t field, uint64_t base, uint64_t limit,
               bool intel, Record& record) {
  const uint64_t first = entry.out_of_line() ? base + entry.value_field : field;
  if (!IsKnownTiffType(entry.type)) {
    // No size known: the raw field, as a number.
    record.value_size = 4;
    record.value_hash = entry.value_field;
    return;
  }
  if (entry.out_of_line() && (first < 8 || first + entry.byte_size > limit)) {
    // Outside the data: nothing a reader finds; compared by its field.
    record.value_size = 0;
    record.value_hash = entry.value_field;
    return;
  }
  record.value_size = entry.byte_size;
  record.value_hash = r.Hash(first, entry.byte_size, TiffTurnedUnit(entry.type), intel);
}

struct MakerNoteAt {
  bool found = false;
  uint32_t offset = 0;
  uint32_t count = 0;
};

// What the walk of one side finds.
struct Side {
  std::vector<Record> records;
  MakerNoteAt maker_note;
  // The bytes of the IFDs compared by their entries: their tables, values and image data.
  Runs compared;
  // The GPS IFD's table and values, which the rewrite replaces.
  Runs gps;
  // The offset that IFD0's first GPS pointer names, and the offsets of the main IFDs read.
  std::optional<uint64_t> gps_ifd;
  std::set<uint64_t> main_ifds;
};

void AddRun(Runs& runs, uint64_t first, uint64_t size) {
  if (size > 0) runs.push_back({first, first + size});
}

// The table and out-of-line values of the GPS IFD at `offset`.
void ReadGpsRuns(const HashedInput& r, uint64_t offset, Runs& gps) {
  if (offset < 8) return;
  const IfdTableRead table = ForEachIfdEntry(r.tiff(), offset, [&](const IfdEntry& entry, uint64_t) {
    if (entry.out_of_line() && IsKnownTiffType(entry.type)) AddRun(gps, entry.value_field, entry.byte_size);
    return true;
  }, kMaxMainEntries);
  if (table.has_count) AddRun(gps, offset, table.link_offset + kIfdLinkSize - offset);
}

// Reads the main IFDs into `side`: IFD0 and the IFDs its links name, the Exif and Interoperability
// IFDs of pointers that are one LONG (or IFD) as a reader follows them, the IFDs of SubIFDs and
// IFD-typed entries; notes the Exif IFD's first MakerNote.
void ReadMainIfds(HashedInput& r, Side& side) {
  struct Pending {
    Place place;
    uint64_t offset;
    uint32_t number;
  };
  std::vector<Pending> pending = {{Place::kIfd0, r.ifd0(), 0}};
  std::set<uint64_t> visited;
  uint32_t linked = 0;
  uint32_t subs = 0;
  const bool intel = r.intel();
  for (size_t p = 0; p < pending.size() && p < kMaxMainIfds; ++p) {
    const Pending ifd = pending[p];
    if (ifd.offset < 8 || ifd.offset + 2 > r.data_end() || !visited.insert(ifd.offset).second) {
      Record unreadable;
      unreadable.place = ifd.place;
      unreadable.ifd_number = ifd.number;
      unreadable.unreadable = true;
      side.records.push_back(unreadable);
      continue;
    }
    const uint32_t n = std::min(r.tiff().ZeroFilled(ifd.offset, 2), kMaxMainEntries);
    std::vector<IfdEntry> entries(n);
    for (uint32_t e = 0; e < n; ++e) {
      uint8_t bytes[kIfdEntrySize];
      r.tiff().Read(ifd.offset + 2 + uint64_t{kIfdEntrySize} * e, bytes, sizeof bytes);
      entries[e] = DecodeIfdEntry(bytes, intel);
    }
    AddRun(side.compared, ifd.offset, 2 + uint64_t{kIfdEntrySize} * n + kIfdLinkSize);
    auto find = [&entries](uint16_t tag) -> const IfdEntry* {
      for (const IfdEntry& entry : entries) {
        if (entry.tag == tag) return &entry;
      }
      return nullptr;
    };
    for (uint32_t e = 0; e < n; ++e) {
      const IfdEntry& entry = entries[e];
      const uint64_t field = ifd.offset + 2 + uint64_t{kIfdEntrySize} * e + 8;
      if (ifd.place == Place::kIfd0 && entry.tag == kGpsIfdPointerTag) {
        ReadGpsRuns(r, entry.value_field, side.gps);
        if (!side.gps_ifd) side.gps_ifd = entry.value_field;
        continue;
      }
      Record record;
      record.place = ifd.place;
      record.ifd_number = ifd.number;
      record.tag = entry.tag;
      record.type = entry.type;
      record.count = entry.count;
      const bool one_pointer = (entry.type == kTypeLong || entry.type == kTypeIfd) && entry.count == 1;
      if (entry.tag == kExifIfdPointerTag || entry.tag == kInteropIfdPointerTag) {
        // The rewrite writes such a pointer as one LONG whatever the photo had (type 13 too).
        record.type = 0;
        record.count = 0;
        // A reader follows only a pointer that is one LONG (or IFD) value.
        if (one_pointer) {
          pending.push_back({entry.tag == kExifIfdPointerTag ? Place::kExif : Place::kInteroperability,
                             entry.value_field, 0});
        }
      } else if (entry.type == kTypeIfd || (entry.tag == kSubIfdsTag && entry.type == kTypeLong)) {
        // The IFDs it names, compared by their entries; the offsets themselves may move.
        record.value_size = 0;
        const uint32_t offsets = std::min(entry.count, kMaxSubIfdOffsets);
        if (entry.count > 1) AddRun(side.compared, entry.value_field, uint64_t{entry.count} * 4);
        for (uint32_t i = 0; i < offsets; ++i) {
          const uint64_t sub = entry.count == 1 ? entry.value_field
                                                : r.tiff().ZeroFilled(uint64_t{entry.value_field} + 4 * i, 4);
          pending.push_back({Place::kSubIfd, sub, subs++});
        }
      } else if (entry.tag == kJpegInterchangeFormatTag || entry.tag == kStripOffsetsTag) {
        // The image data, by its bytes (the rewrite writes its offsets as LONGs).
        record.type = 0;
        const IfdEntry* lengths =
            find(entry.tag == kJpegInterchangeFormatTag ? kJpegInterchangeFormatLengthTag : kStripByteCountsTag);
        Hasher hasher;
        uint64_t total = 0;
        const uint32_t pieces = lengths ? std::min({entry.count, lengths->count, kMaxPieces}) : 0;
        const uint32_t size = entry.type == kTypeShort ? 2 : 4;
        const uint32_t length_size = lengths && lengths->type == kTypeShort ? 2 : 4;
        if (entry.count * uint64_t{size} > 4) AddRun(side.compared, entry.value_field, entry.count * uint64_t{size});
        for (uint32_t i = 0; i < pieces; ++i) {
          const uint64_t offsets_at = entry.count * uint64_t{size} > 4 ? entry.value_field : field;
          const uint64_t lengths_field = ifd.offset + 2 + uint64_t{kIfdEntrySize} * (lengths - entries.data()) + 8;
          const uint64_t lengths_at = lengths->count * uint64_t{length_size} > 4 ? lengths->value_field : lengths_field;
          const uint32_t start = r.tiff().ZeroFilled(offsets_at + uint64_t{i} * size, static_cast<int>(size));
          const uint32_t length =
              r.tiff().ZeroFilled(lengths_at + uint64_t{i} * length_size, static_cast<int>(length_size));
          if (length == 0 || uint64_t{start} + length > r.data_end()) continue;
          AddRun(side.compared, start, length);
          const uint64_t piece = r.Hash(start, length, 1, true);
          hasher.Add(reinterpret_cast<const uint8_t*>(&piece), sizeof piece);
          total += length;
        }
        record.value_size = total;
        record.value_hash = hasher.value();
      } else if (ifd.place == Place::kExif && entry.tag == kMakerNoteTag && !side.maker_note.found &&
                 entry.out_of_line()) {
        // Compared through its IFDs (or its bytes, when it reads as none) below.
        side.maker_note = {true, entry.value_field, entry.count};
      } else {
        HashValue(r, entry, field, 0, r.data_end(), intel, record);
        if (entry.out_of_line() && IsKnownTiffType(entry.type)) {
          AddRun(side.compared, entry.value_field, entry.byte_size);
        }
      }
      side.records.push_back(record);
    }
    // Every IFD's link but the GPS and Interoperability IFDs', as the rewrite follows them.
    if (ifd.place != Place::kInteroperability) {
      const uint32_t link = r.tiff().ZeroFilled(ifd.offset + 2 + uint64_t{kIfdEntrySize} * n, 4);
      if (link != 0) pending.push_back({Place::kIfd1, link, linked++});
    }
  }
  side.main_ifds = std::move(visited);
}

// The entries of the GPS IFD at `offset`, each with the offset of its value field.
std::vector<std::pair<IfdEntry, uint64_t>> GpsEntriesAt(const HashedInput& r, uint64_t offset) {
  std::vector<std::pair<IfdEntry, uint64_t>> entries;
  if (offset < 8) return entries;
  ForEachIfdEntry(
      r.tiff(), offset,
      [&entries](const IfdEntry& entry, uint64_t at) {
        entries.push_back({entry, at + 8});
        return true;
      },
      kMaxMainEntries);
  return entries;
}

// The GPS entries of one side as the guard compares them: those `changes` replaces by their tag
// alone, a GPSVersionID of four bytes by its value (on the old side raised as the rewrite raises
// it), every other by its type, count and value. `skip` leaves an entry out.
template <typename Skip>
std::vector<Record> GpsRecords(HashedInput& r,
                               const std::vector<std::pair<IfdEntry, uint64_t>>& entries,
                               const GpsEntryChanges& changes, bool old_side, Skip&& skip) {
  std::vector<Record> records;
  for (const auto& [entry, field] : entries) {
    if (skip(entry.tag)) continue;
    Record record;
    record.place = Place::kGps;
    record.tag = entry.tag;
    if (!changes.Replaces(entry.tag)) {
      record.type = entry.type;
      record.count = entry.count;
      if (entry.tag == kGpsVersionIdTag && entry.type == kTypeByte && entry.count == 4) {
        uint8_t version[4];
        std::memcpy(version, entry.field_bytes.data(), sizeof version);
        if (old_side) RaiseGpsVersion(version);
        record.value_size = sizeof version;
        record.value_hash = FromFileOrder(version, 4, true);
      } else {
        HashValue(r, entry, field, 0, r.data_end(), r.intel(), record);
      }
    }
    records.push_back(record);
  }
  return records;
}

// Whether the new GPS IFD holds what `changes` says of the old one: the old entries in their
// order, each kept or replaced, but for those removed; besides them only written tags and
// GPSVersionID that the old IFD lacked. An old GPS pointer that leads to no GPS IFD of its own
// (into the header, or to another IFD of the walk) has nothing to keep.
bool SameGpsEntries(HashedInput& before, const Side& old_side, HashedInput& after,
                    const Side& new_side, const GpsEntryChanges& changes, std::string* difference) {
  if (!old_side.gps_ifd || *old_side.gps_ifd < 8 || old_side.main_ifds.count(*old_side.gps_ifd))
    return true;
  const auto old_entries = GpsEntriesAt(before, *old_side.gps_ifd);
  if (old_entries.empty()) return true;
  std::set<uint16_t> old_tags;
  for (const auto& e : old_entries) old_tags.insert(e.first.tag);
  const auto new_entries = new_side.gps_ifd ? GpsEntriesAt(after, *new_side.gps_ifd)
                                            : std::vector<std::pair<IfdEntry, uint64_t>>{};
  const std::vector<Record> kept = GpsRecords(before, old_entries, changes, true,
                                              [&](uint16_t tag) { return changes.Removes(tag); });
  const std::vector<Record> found =
      GpsRecords(after, new_entries, changes, false, [&](uint16_t tag) {
        return (IsWrittenGpsTag(tag) || tag == kGpsVersionIdTag) && !old_tags.count(tag);
      });
  const size_t n = std::min(kept.size(), found.size());
  for (size_t i = 0; i < n; ++i) {
    if (!(kept[i] == found[i])) {
      if (difference) {
        *difference = kept[i].tag == found[i].tag
                          ? "GPS tag " + std::to_string(kept[i].tag)
                          : "GPS tag " + std::to_string(found[i].tag) + " where tag " +
                                std::to_string(kept[i].tag) + " was expected";
      }
      return false;
    }
  }
  if (kept.size() != found.size()) {
    if (difference) {
      *difference = kept.size() > found.size()
                        ? "GPS tag " + std::to_string(kept[n].tag) + " missing"
                        : "GPS tag " + std::to_string(found[n].tag) + " added";
    }
    return false;
  }
  return true;
}

void ReadMakerNote(HashedInput& r, const MakerNoteLayout& layout, const MakerNoteAt& at, uint32_t segment_end,
                   std::vector<Record>& records) {
  if (!layout.has_reading) {
    Record record;
    record.place = Place::kMakerNoteBytes;
    record.tag = kMakerNoteTag;
    record.type = 7;
    record.count = at.count;
    record.value_size = at.count;
    record.value_hash = r.Hash(at.offset, at.count, 1, true);
    records.push_back(record);
    return;
  }
  const MakerNoteReading reading = ReadingOf(layout, at.offset, at.count, segment_end);
  // A block whose values lie outside it may reach past its own count; the same limit on both sides.
  const std::vector<MakerNoteListedEntry> listed = ListMakerNoteEntries(r.tiff(), segment_end, reading);
  std::set<uint64_t> preview_fields;
  for (const MakerNoteListedEntry& l : listed) {
    if (l.preview) preview_fields.insert(l.field);
  }
  for (const MakerNoteListedEntry& l : listed) {
    Record record;
    record.place = Place::kMakerNote;
    record.ifd_number = l.ifd_number;
    record.tag = l.entry.tag;
    record.type = l.entry.type;
    record.count = l.entry.count;
    if (l.preview) {
      record.place = Place::kMakerNotePreview;
      record.value_size = l.length;
      record.value_hash = r.Hash(l.value, l.length, 1, true);
    } else if (preview_fields.count(l.field)) {
      // A preview's start: compared by the preview's bytes.
      record.value_size = 0;
    } else if (l.value == 0) {
      record.value_hash = l.entry.value_field;
    } else {
      record.value_size = l.entry.byte_size;
      record.value_hash = r.Hash(l.value, l.entry.byte_size, TiffTurnedUnit(l.entry.type), reading.intel);
    }
    records.push_back(record);
  }
}

// Whether `at` lies in one of the merged runs (a binary search).
bool Covers(const Runs& runs, uint64_t at) {
  auto it = std::upper_bound(runs.begin(), runs.end(), std::pair<uint64_t, uint64_t>{at, UINT64_MAX});
  return it != runs.begin() && std::prev(it)->second > at;
}

// What the byte proof allows to differ in one old byte, and how.
enum class ByteRule : uint8_t {
  kSame,      // must hold the old byte
  kAnything,  // replaced knowingly and compared by value, or padding (old zero) the rebuild drops
  kZero,      // an old GPS byte: must be zero where the old structure stands
};

// The byte proof: every old byte [0, before_end) stands at the same offset of the new structure
// unless `rule` allows otherwise; the start fields in `moved_fields` (TIFF offsets of 4-byte fields
// in `moved_intel` order) hold their old value plus `moved`.
template <typename Rule>
bool SameOldBytes(const TiffInput& before, uint64_t before_end, const TiffInput& after,
                  const std::vector<uint32_t>& moved_fields, bool moved_intel, int64_t moved,
                  Rule&& rule, std::string* difference,
                  const std::function<int64_t(uint32_t)>& also_moved) {
  std::array<uint8_t, 4096> old_bytes;
  std::array<uint8_t, 4096> new_bytes;
  Runs fields;
  for (uint32_t f : moved_fields) fields.push_back({f, uint64_t{f} + 4});
  fields = MergeRuns(fields);
  for (uint64_t at = 0; at < before_end;) {
    const size_t part = static_cast<size_t>(std::min<uint64_t>(before_end - at, old_bytes.size()));
    before.Read(at, old_bytes.data(), part);
    after.Read(at, new_bytes.data(), part);
    if (std::memcmp(old_bytes.data(), new_bytes.data(), part) != 0) {
      for (size_t i = 0; i < part; ++i) {
        const uint64_t b = at + i;
        if (old_bytes[i] == new_bytes[i] || Covers(fields, b)) continue;
        const ByteRule allowed = rule(b, old_bytes[i]);
        if (allowed == ByteRule::kAnything) continue;
        if (allowed == ByteRule::kZero && new_bytes[i] == 0) continue;
        if (difference) {
          *difference = "byte " + std::to_string(b) + " of the old structure" +
                        (allowed == ByteRule::kZero ? " (an old GPS value) is not zeroed" : " changed");
        }
        return false;
      }
    }
    at += part;
  }
  for (uint32_t f : moved_fields) {
    if (uint64_t{f} + 4 > before_end) continue;
    uint8_t old_field[4];
    uint8_t new_field[4];
    before.Read(f, old_field, 4);
    after.Read(f, new_field, 4);
    const uint32_t old_start = FromFileOrder(old_field, 4, moved_intel);
    const int64_t expected = int64_t{old_start} + moved + (also_moved ? also_moved(old_start) : 0);
    if (int64_t{FromFileOrder(new_field, 4, moved_intel)} != expected) {
      if (difference) *difference = "the preview start at byte " + std::to_string(f) + " did not move with its data";
      return false;
    }
  }
  return true;
}

// Calls visit(first, old_bytes, new_bytes, n) for the runs in pieces of at most 4 KiB.
template <typename Visit>
bool ForEachPiece(const TiffInput& before, const TiffInput& after, const Runs& runs, Visit&& visit) {
  std::array<uint8_t, 4096> old_bytes;
  std::array<uint8_t, 4096> new_bytes;
  for (auto [first, end] : runs) {
    while (first < end) {
      const size_t part = static_cast<size_t>(std::min<uint64_t>(end - first, old_bytes.size()));
      before.Read(first, old_bytes.data(), part);
      after.Read(first, new_bytes.data(), part);
      if (!visit(first, old_bytes.data(), new_bytes.data(), part)) return false;
      first += part;
    }
  }
  return true;
}

// Old GPS bytes where the append form keeps the old structure must be zero.
bool GpsBytesZeroed(const TiffInput& before, const TiffInput& after, const Runs& gps_only,
                    std::string* difference) {
  return ForEachPiece(before, after, gps_only, [&](uint64_t first, const uint8_t*, const uint8_t* now, size_t n) {
    const uint8_t* nonzero = std::find_if(now, now + n, [](uint8_t b) { return b != 0; });
    if (nonzero == now + n) return true;
    if (difference) {
      *difference = "byte " + std::to_string(first + static_cast<uint64_t>(nonzero - now)) +
                    " of the old GPS IFD is not zeroed";
    }
    return false;
  });
}

// No run of old GPS bytes that held anything stands unchanged at its offset of the new structure.
bool GpsValuesGone(const TiffInput& before, const TiffInput& after, const Runs& gps_only, std::string* difference) {
  for (const auto& run : gps_only) {
    bool held = false;
    bool same = true;
    ForEachPiece(before, after, Runs{run}, [&](uint64_t, const uint8_t* old_bytes, const uint8_t* now, size_t n) {
      held = held || std::any_of(old_bytes, old_bytes + n, [](uint8_t b) { return b != 0; });
      same = same && std::memcmp(old_bytes, now, n) == 0;
      return same;
    });
    if (held && same) {
      if (difference) *difference = "the old GPS bytes at " + std::to_string(run.first) + " survive";
      return false;
    }
  }
  return true;
}

// The MakerNote's block, relocated by the rebuild: its bytes that no entry of its IFD rewrites (the
// offsets of out-of-line values, an offset footer's last 4 bytes) are the photo's.
bool RelocatedBlockKept(const TiffInput& before, const TiffInput& after, const MakerNoteLayout& layout,
                        const MakerNoteAt& old_block, const MakerNoteAt& new_block, uint32_t segment_end,
                        std::string* difference) {
  if (!layout.has_reading) return true;  // compared by its bytes, as a whole
  Runs rewritten;
  const MakerNoteReading reading = ReadingOf(layout, old_block.offset, old_block.count, segment_end);
  for (const MakerNoteListedEntry& l : ListMakerNoteEntries(before, segment_end, reading)) {
    if (!l.preview && l.entry.out_of_line() && l.field >= old_block.offset) {
      rewritten.push_back({l.field - old_block.offset, l.field - old_block.offset + 4});
    }
  }
  if (old_block.count >= 4) rewritten.push_back({old_block.count - 4, old_block.count});
  rewritten = MergeRuns(rewritten);
  // The block within what the photo holds (a relocated block lies in the segment).
  const uint64_t size = std::min<uint64_t>(old_block.count, before.size() > old_block.offset ? before.size() - old_block.offset : 0);
  std::array<uint8_t, 4096> old_bytes;
  std::array<uint8_t, 4096> new_bytes;
  for (uint64_t at = 0; at < size;) {
    const size_t part = static_cast<size_t>(std::min<uint64_t>(size - at, old_bytes.size()));
    before.Read(old_block.offset + at, old_bytes.data(), part);
    after.Read(new_block.offset + at, new_bytes.data(), part);
    for (size_t i = 0; i < part; ++i) {
      if (old_bytes[i] != new_bytes[i] && !Covers(rewritten, at + i)) {
        if (difference) *difference = "MakerNote byte " + std::to_string(at + i) + " changed";
        return false;
      }
    }
    at += part;
  }
  return true;
}

RewrittenOutputHook& Hook() {
  static RewrittenOutputHook hook;
  return hook;
}

}  // namespace

void SetRewrittenOutputHookForTesting(RewrittenOutputHook hook) { Hook() = std::move(hook); }
const RewrittenOutputHook& RewrittenOutputHookForTesting() { return Hook(); }

bool SameTiff(const TiffInput& before_tiff, uint64_t before_end, const TiffInput& after_tiff,
              uint64_t after_end, TiffForm form, const GpsEntryChanges& gps, int64_t moved,
              std::string* difference, const DescribedMakerNote* known,
              const std::function<int64_t(uint32_t)>& also_moved) {
  auto differs = [difference](const std::string& what) {
    if (difference) *difference = what;
    return false;
  };
  HashedInput before(before_tiff);
  HashedInput after(after_tiff);
  if (!before.ReadHeader()) return true;  // nothing a reader finds: nothing to keep
  if (!after.ReadHeader()) return differs("the output's TIFF header");

  Side old_side;
  Side new_side;
  ReadMainIfds(before, old_side);
  ReadMainIfds(after, new_side);
  const MakerNoteAt& maker_before = old_side.maker_note;
  const MakerNoteAt& maker_after = new_side.maker_note;
  if (maker_before.found != maker_after.found || maker_before.count != maker_after.count) {
    return differs("the MakerNote entry");
  }
  const auto segment_end = static_cast<uint32_t>(std::min<uint64_t>(before_end, UINT32_MAX));
  MakerNoteLayout layout;
  if (maker_before.found) {
    if (known != nullptr && known->offset == maker_before.offset && known->count == maker_before.count) {
      layout = known->layout;
    } else {
      layout = DescribeMakerNote(before.tiff(), maker_before.count, maker_before.offset, segment_end,
                                 kNoMakerNoteIfd);
    }
    ReadMakerNote(before, layout, maker_before, segment_end, old_side.records);
    // The output's block has the same reading; values it keeps lie within the photo's limit when
    // it kept its place, within its own copy when it was relocated.
    const auto out_end = static_cast<uint32_t>(std::min<uint64_t>(std::max(before_end, after_end), UINT32_MAX));
    ReadMakerNote(after, layout, maker_after, maker_after.offset == maker_before.offset ? segment_end : out_end,
                  new_side.records);
  }
  const size_t n = std::min(old_side.records.size(), new_side.records.size());
  for (size_t i = 0; i < n; ++i) {
    if (!(old_side.records[i] == new_side.records[i])) {
      return differs(PlaceText(old_side.records[i]) + " tag " + std::to_string(old_side.records[i].tag));
    }
  }
  if (old_side.records.size() != new_side.records.size()) return differs("the number of entries");
  if (!SameGpsEntries(before, old_side, after, new_side, gps, difference)) return false;
  if (before.exhausted() || after.exhausted()) return differs("values that overlap beyond any photo's");

  // The byte proof. What the walk compared by value, and what a MakerNote refers to.
  Runs maker_runs;
  if (maker_before.found) {
    AddRun(maker_runs, maker_before.offset, maker_before.count);
    for (const auto& r : layout.reach) maker_runs.push_back(r);
  }
  maker_runs = MergeRuns(maker_runs);
  const Runs compared = MergeRuns(old_side.compared);
  Runs others = compared;
  others.insert(others.end(), maker_runs.begin(), maker_runs.end());
  // The old GPS IFD's own bytes, within the old structure.
  Runs gps_only;
  for (auto [first, end] : RunsWithout(MergeRuns(old_side.gps), MergeRuns(others))) {
    first = std::max<uint64_t>(first, 8);
    end = std::min(end, before_end);
    if (first < end) gps_only.push_back({first, end});
  }
  const std::vector<uint32_t>& trailing = layout.trailing_starts;

  if (form == TiffForm::kAppend) {
    // The old structure stands whole: only the header's IFD0 offset, which now leads behind it,
    // and the old GPS IFD, zeroed, differ.
    if (!after.tiff().Holds(0, 8) || after.ifd0() < before_end || after.ifd0() % 2 != 0) {
      return differs("the new IFD0 does not stand behind the old structure");
    }
    const auto rule = [&](uint64_t b, uint8_t) {
      if (b >= 4 && b < 8) return ByteRule::kAnything;
      return Covers(gps_only, b) ? ByteRule::kZero : ByteRule::kSame;
    };
    if (!SameOldBytes(before.tiff(), before_end, after.tiff(), trailing, layout.trailing_starts_intel, moved,
                      rule, difference, also_moved)) {
      return false;
    }
    return GpsBytesZeroed(before.tiff(), after.tiff(), gps_only, difference);
  }

  // The rebuild writes the IFDs, their values and image data anew (compared above) and the old
  // GPS IFD goes; a MakerNote that moved was compared by its IFDs, and its other bytes below. Every
  // other non-zero byte (a MakerNote kept in place, the bytes between the header and IFD0, data no
  // IFD names) stands where it stood.
  const bool relocated = maker_before.found && maker_after.offset != maker_before.offset;
  Runs replaced = compared;
  replaced.push_back({0, 8});
  for (const auto& r : MergeRuns(old_side.gps)) replaced.push_back(r);
  if (relocated) replaced.insert(replaced.end(), maker_runs.begin(), maker_runs.end());
  replaced = MergeRuns(replaced);
  const auto rule = [&](uint64_t b, uint8_t old_byte) {
    if (old_byte == 0 || Covers(replaced, b)) return ByteRule::kAnything;
    return ByteRule::kSame;
  };
  if (!SameOldBytes(before.tiff(), before_end, after.tiff(), relocated ? std::vector<uint32_t>{} : trailing,
                    layout.trailing_starts_intel, moved, rule, difference, also_moved)) {
    return false;
  }
  if (relocated && !RelocatedBlockKept(before.tiff(), after.tiff(), layout, maker_before, maker_after,
                                       segment_end, difference)) {
    return false;
  }
  // No old GPS value stands where it stood (the front part and an extent kept in place hold the
  // photo's bytes of their offsets): a run of them found whole at its old offset survived.
  return GpsValuesGone(before.tiff(), after.tiff(), gps_only, difference);
}

namespace {

// The Exif segment's end, as a TIFF offset, from its length field in front of the TIFF header.
uint64_t SegmentEnd(Stream& stream, uint64_t tiff) {
  if (tiff < 8) return 0;
  uint8_t length[2] = {};
  stream.Seek(tiff - 8);
  ReadZeroFilled(stream, length, sizeof length);
  const uint32_t value = BigEndian16(length);
  return value >= 8 ? value - 8 : 0;
}

// Whether the n bytes at `a` of one stream equal those at `b` of the other (both must hold them).
bool SameRun(Stream& one, uint64_t a, Stream& other, uint64_t b, uint64_t n) {
  std::vector<uint8_t> x(static_cast<size_t>(std::min<uint64_t>(n, 1 << 16)));
  std::vector<uint8_t> y(x.size());
  while (n > 0) {
    const size_t part = static_cast<size_t>(std::min<uint64_t>(n, x.size()));
    one.Seek(a);
    other.Seek(b);
    if (one.Read(x.data(), part) != part || other.Read(y.data(), part) != part) return false;
    if (std::memcmp(x.data(), y.data(), part) != 0) return false;
    a += part;
    b += part;
    n -= part;
  }
  return true;
}


// One value of an MP index, decoded into Intel order: unit by unit for numbers (SHORT, LONG,
// RATIONAL, their signed kinds, FLOAT), as it stands for any other type.
struct MpValue {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  std::vector<uint8_t> bytes;
  bool operator==(const MpValue& o) const = default;
};

uint32_t MpUnit(uint16_t type) {
  switch (type) {
    case 3: case 8: return 2;
    case 4: case 5: case 9: case 10: case 11: return 4;
    default: return 1;
  }
}

uint32_t MpTypeSize(uint16_t type) {
  switch (type) {
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    case 5: case 10: return 8;
    default: return 1;
  }
}

// The IFD chain of an MP index (`index` from its MP header to its segment's end): every entry with
// its value, the MP Entry records as LONG, LONG, LONG, SHORT, SHORT each; empty when the header
// names no byte order. Bounded by the index's size: an IFD is read once.
std::optional<std::vector<MpValue>> ReadMpIndex(const std::vector<uint8_t>& index) {
  TiffInput tiff(index.data(), index.size(), true);
  const std::optional<bool> intel = ByteOrderMark(tiff);
  if (!intel) return std::nullopt;
  tiff.SetIntelOrder(*intel);
  std::vector<MpValue> values;
  std::set<uint64_t> seen;
  uint64_t ifd = tiff.ZeroFilled(4, 4);
  while (ifd != 0 && ifd < index.size() && seen.insert(ifd).second) {
    const IfdTableRead table = ForEachIfdEntry(tiff, ifd, [&](const IfdEntry& entry, uint64_t at) {
      MpValue value{entry.tag, entry.type, entry.count, {}};
      const uint64_t size = uint64_t{entry.count} * MpTypeSize(entry.type);
      const uint64_t from = size > 4 ? entry.value_field : at + 8;
      if (size <= index.size()) {
        value.bytes.resize(static_cast<size_t>(size));
        tiff.Read(from, value.bytes.data(), value.bytes.size());
        if (entry.tag == kMpEntryTag) {
          for (size_t r = 0; r + kMpEntryRecordSize <= value.bytes.size(); r += kMpEntryRecordSize) {
            for (size_t f = 0; f < kMpEntryRecordSize; f += f < 12 ? 4 : 2) {
              if (!*intel) std::reverse(value.bytes.begin() + r + f, value.bytes.begin() + r + f + (f < 12 ? 4 : 2));
            }
          }
        } else if (!*intel && MpUnit(entry.type) > 1) {
          const uint32_t unit = MpUnit(entry.type);
          for (size_t u = 0; u + unit <= value.bytes.size(); u += unit) {
            std::reverse(value.bytes.begin() + u, value.bytes.begin() + u + unit);
          }
        }
      }
      values.push_back(std::move(value));
      return true;
    });
    if (!table.has_count) break;
    ifd = tiff.ZeroFilled(table.link_offset, 4);
  }
  return values;
}

// Whether the MP index of the output's segment reads as the photo's, with the first image's size
// (the first record of the first MP Entry list) grown by `growth`, and, with `offset_moved` (an
// index in front of the Exif segment), every other image's non-zero data offset grown by what it
// gives for the photo's offset.
bool SameMpIndex(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after, int64_t growth,
                 const std::function<int64_t(uint32_t)>& offset_moved) {
  std::optional<std::vector<MpValue>> old_values = ReadMpIndex(before);
  const std::optional<std::vector<MpValue>> new_values = ReadMpIndex(after);
  if (!old_values || !new_values) return before == after;
  bool first_list = true;
  for (MpValue& value : *old_values) {
    if (value.tag != kMpEntryTag || value.bytes.size() < kMpEntryRecordSize) continue;
    for (size_t r = 0; r + kMpEntryRecordSize <= value.bytes.size(); r += kMpEntryRecordSize) {
      const size_t field = r == 0 ? 4 : 8;  // the size of the first image, the others' offsets
      if (r == 0 && !first_list) continue;
      const uint32_t stored = LittleEndian32(value.bytes.data() + r + field);
      if (r > 0 && (!offset_moved || stored == 0)) continue;
      const int64_t moved = r == 0 ? growth : offset_moved(stored);
      PutLittleEndian32(value.bytes.data() + r + field, stored + static_cast<uint32_t>(moved));
    }
    first_list = false;
  }
  return *old_values == *new_values;
}

// The segments from `p` of the photo and `o` of the output up to the start of scan (or `p_end`,
// `o_end`): the same bytes, but for an MPF segment's index, compared by SameMpIndex() (the images'
// offsets moved by `offset_moved`, given the MP header's photo position and the photo's offset,
// when given). Sets the positions where both walks ended.
bool SameSegments(Stream& photo, uint64_t& p, uint64_t p_end, Stream& output, uint64_t& o, uint64_t o_end,
                  int64_t growth, const std::function<int64_t(uint64_t, uint32_t)>& offset_moved) {
  std::vector<JpegSegment> old_segments;
  std::vector<JpegSegment> new_segments;
  auto collect = [](Stream& stream, uint64_t from, uint64_t end, std::vector<JpegSegment>& into) {
    WalkJpegSegments(stream, from, [&](const JpegSegment& segment) {
      if (segment.End() > end) return false;
      into.push_back(segment);
      return segment.End() < end;
    });
  };
  collect(photo, p, p_end, old_segments);
  collect(output, o, o_end, new_segments);
  if (old_segments.size() != new_segments.size()) return false;
  for (size_t i = 0; i < old_segments.size(); ++i) {
    const JpegSegment& a = old_segments[i];
    const JpegSegment& b = new_segments[i];
    if (a.code != b.code || a.length != b.length || a.marker_at - p != b.marker_at - o) return false;
    bool mpf = false;
    if (a.code == 0xE2 && a.length >= 6) {
      uint8_t id[4] = {};
      photo.Seek(a.marker_at + 4);
      mpf = ReadZeroFilled(photo, id, 4) && std::memcmp(id, "MPF", 3) == 0;
    }
    if (!mpf) {
      if (!SameRun(photo, p, output, o, a.End() - p)) return false;
    } else {
      // The bytes up to the MP header, then the index by its values.
      if (!SameRun(photo, p, output, o, a.marker_at + 8 - p)) return false;
      std::vector<uint8_t> old_index(a.length - 6);
      std::vector<uint8_t> new_index(b.length - 6);
      photo.Seek(a.marker_at + 8);
      output.Seek(b.marker_at + 8);
      if (!ReadZeroFilled(photo, old_index.data(), old_index.size()) ||
          !ReadZeroFilled(output, new_index.data(), new_index.size()) ||
          !SameMpIndex(old_index, new_index, growth,
                       offset_moved ? std::function<int64_t(uint32_t)>([&](uint32_t stored) {
                         return offset_moved(a.marker_at + 8, stored);
                       })
                                    : std::function<int64_t(uint32_t)>())) {
        return false;
      }
    }
    p = a.End();
    o = b.End();
  }
  return true;
}

}  // namespace

namespace {

// The segments behind the span as HeaderSegmentsReadBack() judges them, and every byte from the
// start of scan to the end.
bool SameBehindEdits(Stream& photo, Stream& output, const HeaderLayout& layout,
                     std::string* difference) {
  uint64_t photo_sos = 0;
  uint64_t output_sos = 0;
  const auto to_sos = [](Stream& stream, uint64_t& sos) {
    return WalkJpegSegments(stream, 2, [](const JpegSegment&) { return true; }, &sos);
  };
  if (!HeaderSegmentsReadBack(photo, output, layout) || !to_sos(photo, photo_sos) ||
      !to_sos(output, output_sos) ||
      !SameRun(photo, photo_sos, output, output_sos, photo.Size() - photo_sos)) {
    if (difference) *difference = "the segments behind the Exif segment, or the data behind them";
    return false;
  }
  return true;
}

}  // namespace

bool SameJpegExceptGps(Stream& photo, Stream& output, int32_t ExifBase, TiffForm form,
                       const GpsEntryChanges& gps, std::string* difference,
                       const SegmentEdits* edits) {
  auto differs = [difference](const std::string& what) {
    if (difference) *difference = what;
    return false;
  };
  const auto base = static_cast<uint64_t>(ExifBase);
  if (base < 10) return differs("no Exif segment");
  const uint64_t old_end = SegmentEnd(photo, base);
  const uint64_t new_end = SegmentEnd(output, base);
  const int64_t growth = static_cast<int64_t>(new_end) - static_cast<int64_t>(old_end);
  const auto also_moved = [edits, base](uint32_t start) -> int64_t {
    return edits ? edits->Shift(base + start) : 0;
  };
  if (!SameTiff(TiffInput(photo, base, true), old_end, TiffInput(output, base, true), new_end, form,
                gps, growth, difference, nullptr, also_moved)) {
    return false;
  }
  // In front of the segment: the photo's own bytes (a multi-picture index there by its values).
  uint64_t p = 2;
  uint64_t o = 2;
  // An index in front stays while the images behind move: by the segment's growth and by the edits
  // in front of them; the first image grows by all of it.
  const int64_t first_growth = growth + (edits ? edits->Shift(photo.Size()) : 0);
  const auto images_moved = [growth, edits](uint64_t header, uint32_t stored) -> int64_t {
    return growth + (edits ? edits->Shift(header + stored) : 0);
  };
  if (!SameRun(photo, 0, output, 0, 2) ||
      !SameSegments(photo, p, base - 10, output, o, base - 10, first_growth, images_moved) ||
      !SameRun(photo, p, output, o, base - 10 - p) || !SameRun(photo, base - 10, output, base - 10, 2) ||
      !SameRun(photo, base - 6, output, base - 6, 6)) {
    return differs("the bytes in front of the Exif segment");
  }
  // Behind it: the segments up to the start of scan, then everything to the end.
  p = base + old_end;
  o = base + new_end;
  if (edits && !edits->empty()) {
    HeaderLayout layout;
    layout.span_begin = base - 10;
    layout.span_end = p;
    layout.output_span_end = o;
    layout.edits = edits;
    return SameBehindEdits(photo, output, layout, difference);
  }
  if (photo.Size() < p || output.Size() < o || photo.Size() - p != output.Size() - o) {
    return differs("the length of the data behind the Exif segment");
  }
  if (!SameSegments(photo, p, photo.Size(), output, o, output.Size(), growth, {}) ||
      !SameRun(photo, p, output, o, photo.Size() - p)) {
    return differs("the data behind the Exif segment");
  }
  return true;
}

bool SameJpegExceptEdits(Stream& photo, Stream& output, int32_t ExifBase, uint64_t rest,
                         const SegmentEdits& edits, std::string* difference) {
  auto differs = [difference](const std::string& what) {
    if (difference) *difference = what;
    return false;
  };
  if (!SameRun(photo, 0, output, 0, rest)) return differs("the bytes up to the edited segments");
  if (ExifBase != 0) {
    // The structure is the photo's, byte for byte; a MakerNote preview that it names behind its
    // segment must not have moved (its start field was not moved with it).
    const auto base = static_cast<uint64_t>(ExifBase);
    PhotoWrite probe;
    probe.ExifBase = ExifBase;
    probe.TrackRecordSize = 16;
    std::optional<ExifPreScan> scan;
    try {
      const auto end = static_cast<uint32_t>(SegmentEnd(photo, base));
      scan = PreScanTiff(TiffInput(photo, base, true), end, probe);
    } catch (const StreamError&) {
      scan.reset();
    }
    for (uint32_t field : scan ? scan->trailing_starts : std::vector<uint32_t>{}) {
      uint8_t start[4] = {};
      photo.Seek(base + field);
      ReadZeroFilled(photo, start, sizeof start);
      if (edits.Shift(base + FromFileOrder(start, 4, scan->trailing_starts_intel)) != 0) {
        return differs("a MakerNote preview behind the Exif segment would move");
      }
    }
  }
  HeaderLayout layout;
  layout.span_begin = rest;
  layout.span_end = rest;
  layout.output_span_end = rest;
  layout.edits = &edits;
  return SameBehindEdits(photo, output, layout, difference);
}

ReceivedGps ReadReceivedGps(Stream& output, uint64_t ExifBase) {
  const PhotoGps gps = ReadPhotoGps(output, ExifBase);
  ReceivedGps received;
  received.latitude = gps.latitude;
  received.longitude = gps.longitude;
  received.altitude = gps.altitude;
  received.speed = gps.speed;
  return received;
}

}  // namespace viva
