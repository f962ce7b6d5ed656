#include "exif_write/exif_check.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

#include "exif_read/tiff_format.h"
#include "exif_read/tiff_input.h"
#include "exif_write/maker_note.h"
#include "platform/byte_order.h"

namespace viva {

namespace {

constexpr int kMaxMainIfds = 16;
constexpr uint32_t kMaxMainEntries = 1024;

// The IFD that an entry belongs to. A record holds it as a number, so that the hundreds of
// records of a photo cost no text each; the text is made only to describe a difference.
enum class Place : uint8_t {
  kIfd0,
  kExif,
  kInteroperability,
  kIfd1,
  kMakerNote,         // with the IFD's number in the walk's order
  kMakerNotePreview,  // likewise
  kMakerNoteBytes,    // a MakerNote that reads as no IFD
};

// One entry as a reader finds it.
struct Record {
  Place place = Place::kIfd0;
  uint32_t ifd_number = 0;  // for the MakerNote's IFDs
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
    case Place::kIfd1: text = "IFD1"; break;
    case Place::kMakerNote: text = "MakerNote " + std::to_string(record.ifd_number); break;
    case Place::kMakerNotePreview:
      text = "MakerNote " + std::to_string(record.ifd_number) + " preview";
      break;
    case Place::kMakerNoteBytes: text = "MakerNote bytes"; break;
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

// One side of the check: the TIFF structure whose header lies at ExifBase of the stream.
class Reader {
 public:
  Reader(Stream& stream, int32_t ExifBase)
      : stream_(stream), tiff_(stream, static_cast<uint64_t>(ExifBase), true) {}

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

  Stream& stream() { return stream_; }

 private:
  Stream& stream_;
  TiffInput tiff_;
  uint32_t ifd0_ = 0;
  std::array<uint8_t, 4096> chunk_;  // what Hash() reads, a piece at a time
};

// The value of an ordinary entry, by its bytes (inline or out of line).
void HashValue(Reader& r, const IfdEntry& entry, uint64_t field, uint64_t base, uint64_t limit,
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

// Reads the main IFDs into `records`; notes the Exif IFD's first MakerNote.
void ReadMainIfds(Reader& r, std::vector<Record>& records, MakerNoteAt& maker_note) {
  struct Pending {
    Place place;
    uint64_t offset;
  };
  std::vector<Pending> pending = {{Place::kIfd0, r.ifd0()}};
  std::set<uint64_t> visited;
  const bool intel = r.intel();
  for (size_t p = 0; p < pending.size() && p < kMaxMainIfds; ++p) {
    const Pending ifd = pending[p];
    if (ifd.offset < 8 || ifd.offset + 2 > r.data_end() || !visited.insert(ifd.offset).second) {
      Record unreadable;
      unreadable.place = ifd.place;
      unreadable.unreadable = true;
      records.push_back(unreadable);
      continue;
    }
    const uint32_t n = std::min(r.tiff().ZeroFilled(ifd.offset, 2), kMaxMainEntries);
    std::vector<IfdEntry> entries(n);
    for (uint32_t e = 0; e < n; ++e) {
      uint8_t bytes[kIfdEntrySize];
      r.tiff().Read(ifd.offset + 2 + uint64_t{kIfdEntrySize} * e, bytes, sizeof bytes);
      entries[e] = DecodeIfdEntry(bytes, intel);
    }
    auto find = [&entries](uint16_t tag) -> const IfdEntry* {
      for (const IfdEntry& entry : entries) {
        if (entry.tag == tag) return &entry;
      }
      return nullptr;
    };
    for (uint32_t e = 0; e < n; ++e) {
      const IfdEntry& entry = entries[e];
      const uint64_t field = ifd.offset + 2 + uint64_t{kIfdEntrySize} * e + 8;
      if (ifd.place == Place::kIfd0 && entry.tag == kGpsIfdPointerTag) continue;
      Record record;
      record.place = ifd.place;
      record.tag = entry.tag;
      record.type = entry.type;
      record.count = entry.count;
      if (entry.tag == kExifIfdPointerTag || entry.tag == kInteropIfdPointerTag) {
        // The rewrite writes such a pointer as one LONG whatever the photo had (type 13 too).
        record.type = 0;
        record.count = 0;
        // A reader follows only a pointer that is one LONG (or IFD) value.
        if ((entry.type == kTypeLong || entry.type == kTypeIfd) && entry.count == 1) {
          pending.push_back({entry.tag == kExifIfdPointerTag ? Place::kExif : Place::kInteroperability,
                             entry.value_field});
        }
      } else if (entry.type == kTypeIfd || entry.tag == kSubIfdsTag) {
        // An IFD offset that the rewrite may move: compared by its presence only.
      } else if (entry.tag == kJpegInterchangeFormatTag || entry.tag == kStripOffsetsTag) {
        // The image data, by its bytes (the rewrite writes its offsets as LONGs).
        record.type = 0;
        const IfdEntry* lengths =
            find(entry.tag == kJpegInterchangeFormatTag ? kJpegInterchangeFormatLengthTag : kStripByteCountsTag);
        Hasher hasher;
        uint64_t total = 0;
        const uint32_t pieces = lengths ? std::min({entry.count, lengths->count, 64u}) : 0;
        const uint32_t size = entry.type == 3 ? 2 : 4;
        const uint32_t length_size = lengths && lengths->type == 3 ? 2 : 4;
        for (uint32_t i = 0; i < pieces; ++i) {
          const uint64_t offsets_at = entry.count * uint64_t{size} > 4 ? entry.value_field : field;
          const uint64_t lengths_field = ifd.offset + 2 + uint64_t{kIfdEntrySize} * (lengths - entries.data()) + 8;
          const uint64_t lengths_at = lengths->count * uint64_t{length_size} > 4 ? lengths->value_field : lengths_field;
          const uint32_t start = r.tiff().ZeroFilled(offsets_at + uint64_t{i} * size, static_cast<int>(size));
          const uint32_t length =
              r.tiff().ZeroFilled(lengths_at + uint64_t{i} * length_size, static_cast<int>(length_size));
          if (length == 0 || uint64_t{start} + length > r.data_end()) continue;
          const uint64_t piece = r.Hash(start, length, 1, true);
          hasher.Add(reinterpret_cast<const uint8_t*>(&piece), sizeof piece);
          total += length;
        }
        record.value_size = total;
        record.value_hash = hasher.value();
      } else if (ifd.place == Place::kExif && entry.tag == kMakerNoteTag && !maker_note.found &&
                 entry.out_of_line()) {
        // Compared through its IFDs (or its bytes, when it reads as none) below.
        maker_note = {true, entry.value_field, entry.count};
      } else {
        HashValue(r, entry, field, 0, r.data_end(), intel, record);
      }
      records.push_back(record);
    }
    if (ifd.place == Place::kIfd0) {
      const uint32_t link = r.tiff().ZeroFilled(ifd.offset + 2 + uint64_t{kIfdEntrySize} * n, 4);
      if (link != 0) pending.push_back({Place::kIfd1, link});
    }
  }
}

void ReadMakerNote(Reader& r, int32_t ExifBase, const MakerNoteLayout& layout, const MakerNoteAt& at,
                   uint32_t segment_end, std::vector<Record>& records) {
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
  MakerNoteReading reading;
  reading.ifd = at.offset + layout.reading_ifd;
  reading.intel = layout.reading_intel;
  reading.base = layout.reading_base_is_tiff ? 0 : static_cast<uint64_t>(at.offset + layout.reading_base);
  reading.block_first = at.offset;
  reading.block_end = std::min<uint64_t>(uint64_t{at.offset} + at.count, segment_end);
  // A block whose values lie outside it may reach past its own count; the same limit on both sides.
  const std::vector<MakerNoteListedEntry> listed =
      ListMakerNoteEntries(r.stream(), ExifBase, segment_end, reading);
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

// The Exif segment's end, as a TIFF offset, from its length field in front of the TIFF header.
uint32_t SegmentEnd(Stream& stream, uint64_t tiff) {
  if (tiff < 8) return 0;
  uint8_t length[2] = {};
  stream.Seek(tiff - 8);
  ReadZeroFilled(stream, length, sizeof length);
  const uint32_t value = BigEndian16(length);
  return value >= 8 ? value - 8 : 0;
}

RewrittenOutputHook& Hook() {
  static RewrittenOutputHook hook;
  return hook;
}

}  // namespace

void SetRewrittenOutputHookForTesting(RewrittenOutputHook hook) { Hook() = std::move(hook); }
const RewrittenOutputHook& RewrittenOutputHookForTesting() { return Hook(); }

bool SameExifEntries(Stream& photo, Stream& output, int32_t ExifBase, std::string* difference) {
  auto differs = [difference](const std::string& what) {
    if (difference) *difference = what;
    return false;
  };
  Reader before(photo, ExifBase);
  Reader after(output, ExifBase);
  if (!before.ReadHeader()) return true;  // nothing a reader finds: nothing to keep
  if (!after.ReadHeader()) return differs("the output's TIFF header");

  std::vector<Record> records_before;
  std::vector<Record> records_after;
  MakerNoteAt maker_before;
  MakerNoteAt maker_after;
  ReadMainIfds(before, records_before, maker_before);
  ReadMainIfds(after, records_after, maker_after);
  if (maker_before.found != maker_after.found || maker_before.count != maker_after.count) {
    return differs("the MakerNote entry");
  }
  if (maker_before.found) {
    const uint32_t segment_end = SegmentEnd(photo, static_cast<uint64_t>(ExifBase));
    const MakerNoteLayout layout = DescribeMakerNote(photo, ExifBase, before.intel(), maker_before.count,
                                                     maker_before.offset, segment_end, kNoMakerNoteIfd);
    ReadMakerNote(before, ExifBase, layout, maker_before, segment_end, records_before);
    // The output's block has the same reading; values it keeps lie within the photo's limit when
    // it kept its place, within its own copy when it was relocated.
    const uint32_t out_end = std::max(segment_end, SegmentEnd(output, static_cast<uint64_t>(ExifBase)));
    ReadMakerNote(after, ExifBase, layout, maker_after,
                  maker_after.offset == maker_before.offset ? segment_end : out_end, records_after);
  }
  const size_t n = std::min(records_before.size(), records_after.size());
  for (size_t i = 0; i < n; ++i) {
    if (!(records_before[i] == records_after[i])) {
      return differs(PlaceText(records_before[i]) + " tag " + std::to_string(records_before[i].tag));
    }
  }
  if (records_before.size() != records_after.size()) return differs("the number of entries");
  return true;
}

ReceivedGps ReadReceivedGps(Stream& output, uint64_t ExifBase) {
  ReceivedGps received;
  TiffInput tiff(output, ExifBase, true);
  const std::optional<bool> intel = ByteOrderMark(tiff);
  if (!intel || !tiff.Holds(0, 8)) return received;
  tiff.SetIntelOrder(*intel);
  // The GPS pointer of IFD0.
  std::optional<uint32_t> gps_offset;
  ForEachIfdEntry(tiff, *tiff.U32(4), [&gps_offset](const IfdEntry& entry, uint64_t) {
    if (entry.tag == kGpsIfdPointerTag) gps_offset = entry.value_field;
    return !gps_offset;
  }, kMaxMainEntries);
  if (!gps_offset || *gps_offset < 8) return received;

  // The entries of the GPS IFD that carry the values, each kept as it was decoded; nothing when
  // the table is cut short.
  std::array<std::optional<IfdEntry>, 14> entries;
  const IfdTableRead table = ForEachIfdEntry(tiff, *gps_offset, [&entries](const IfdEntry& entry, uint64_t) {
    if (entry.tag < entries.size() && !entries[entry.tag]) entries[entry.tag] = entry;
    return true;
  }, kMaxMainEntries);
  if (!table.whole()) return received;
  // The first byte of an inline reference (ASCII or BYTE), or empty.
  const auto reference = [&](uint16_t tag) -> std::optional<uint8_t> {
    const std::optional<IfdEntry>& entry = entries[tag];
    if (!entry || entry->count < 1 || entry->out_of_line()) return std::nullopt;
    if (entry->type != 1 && entry->type != 2) return std::nullopt;
    return entry->field_bytes[0];
  };
  // The sum of `count` RATIONALs (or SRATIONALs, which some phones write and readers accept), the
  // i-th divided by `scale[i]`; empty on another type or count or a zero denominator.
  const auto rationals = [&](uint16_t tag, uint32_t count,
                             const double* scale) -> std::optional<double> {
    const std::optional<IfdEntry>& entry = entries[tag];
    const bool is_signed = entry && entry->type == 10;
    if (!entry || (entry->type != 5 && !is_signed) || entry->count != count) return std::nullopt;
    // The parts as numerator and positive denominator, each over its scale.
    std::array<double, 3> numerators{};
    std::array<double, 3> denominators{};
    for (uint32_t i = 0; i < count; ++i) {
      const std::optional<uint32_t> n = tiff.U32(uint64_t{entry->value_field} + 8 * i);
      const std::optional<uint32_t> d = tiff.U32(uint64_t{entry->value_field} + 8 * i + 4);
      if (!n || !d || *d == 0) return std::nullopt;
      numerators[i] = is_signed ? static_cast<int32_t>(*n) : static_cast<double>(*n);
      denominators[i] = is_signed ? static_cast<int32_t>(*d) : static_cast<double>(*d);
      if (denominators[i] < 0) {
        numerators[i] = -numerators[i];
        denominators[i] = -denominators[i];
      }
      denominators[i] *= scale[i];
    }
    // Over one common denominator the sum is one division, rounded once: 70 degrees 32 minutes
    // 24.00 seconds gives the double nearest 70.54, as a reader prints it, where a sum of the
    // parts gives 70.53999999999999. Exact while every product stays below 2^53, as a camera's
    // small denominators keep it; else the parts are summed.
    constexpr double kExact = 9007199254740992.0;
    double common = 1;
    for (uint32_t i = 0; i < count; ++i) common *= denominators[i];
    double total = 0;
    bool exact = common < kExact;
    for (uint32_t i = 0; i < count && exact; ++i) {
      const double term = numerators[i] * (common / denominators[i]);
      exact = std::fabs(term) < kExact && std::fabs(total + term) < kExact;
      total += term;
    }
    if (exact) return total / common;
    double sum = 0;
    for (uint32_t i = 0; i < count; ++i) sum += numerators[i] / denominators[i];
    return sum;
  };
  static constexpr double kAngle[3] = {1.0, 60.0, 3600.0};
  static constexpr double kOne[1] = {1.0};
  const auto angle = [&](uint16_t tag, uint8_t positive,
                         uint8_t negative) -> std::optional<double> {
    const std::optional<uint8_t> letter = reference(tag - 1);
    const std::optional<double> magnitude = rationals(tag, 3, kAngle);
    if (!letter || !magnitude || (*letter != positive && *letter != negative)) return std::nullopt;
    return *letter == negative ? -*magnitude : *magnitude;
  };
  received.latitude = angle(2, 'N', 'S');
  received.longitude = angle(4, 'E', 'W');
  if (const std::optional<double> altitude = rationals(6, 1, kOne)) {
    const std::optional<uint8_t> below = reference(5);
    if (!below || *below == 0) received.altitude = *altitude;
    if (below && *below == 1) received.altitude = -*altitude;
  }
  if (const std::optional<double> speed = rationals(13, 1, kOne)) {
    const std::optional<uint8_t> unit = entries[12] ? reference(12) : std::optional<uint8_t>('K');
    if (unit == 'K') received.speed = *speed;
    if (unit == 'M') received.speed = *speed * 1.609344;
    if (unit == 'N') received.speed = *speed * 1.852;
  }
  return received;
}

}  // namespace viva
