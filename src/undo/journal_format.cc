/*
 * Turns the undo journal's run, entry and restored records into bytes and reads them back. To
 * encode, a Writer collects the payload and Sealed frames it; to decode, ReadSealed checks the
 * frame and digest before a Reader takes the payload apart. ReadJournalRecords scans a whole
 * journal and lists its intact records with offset and size, going on at the next magic after a
 * damaged stretch. ReadJournalEntry later returns to such an offset for the full entry, recipe
 * included. Payloads carry no field tags, so encoder and parser must agree on the order and width
 * of the fields.
 */
#include "undo/journal_format.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/errors.h"
#include "platform/file_system.h"
#include "platform/path_text.h"

namespace viva {

namespace {

// A record: "VUND", its type (1 byte), the payload's length (4 bytes), the payload, and the digest
// of everything before it.
constexpr uint8_t kMagic[4] = {'V', 'U', 'N', 'D'};
// 4 + 1 + 4 bytes; the type is therefore at index 4 and the length at 5 to 8, where ReadSealed
// picks them out.
constexpr size_t kHeadSize = 9;
constexpr size_t kDigestSize = sizeof(ContentDigest);
// No record is larger: a recipe holds what a rewrite changed, never a whole large file's worth.
constexpr uint32_t kLargestPayload = 256u * 1024 * 1024;

// Flags of a replaced file's record.
constexpr uint8_t kHasLastWrite = 1;
// Counts only together with kHasLastWrite, because the creation time is kept inside the optional
// FileTimes.
constexpr uint8_t kHasCreated = 2;
constexpr uint8_t kHasAttributes = 4;

// Collects bytes with numbers least significant byte first, whatever the machine's own order, so
// the format does not depend on where it was written.
class Writer {
 public:
  void U8(uint8_t value) { bytes_.push_back(value); }
  void U16(uint16_t value) { Little(value, 2); }
  void U32(uint32_t value) { Little(value, 4); }
  void U64(uint64_t value) { Little(value, 8); }
  void Bytes(const void* data, size_t n) {
    const auto* at = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), at, at + n);
  }
  // The length takes 16 bits: a name of 65535 bytes still fits, one of 65536 throws before
  // anything of it is written.
  void Name(const std::string& name) {
    if (name.size() > 0xFFFF) throw RangeError("a file name of " + std::to_string(name.size()) + " bytes");
    U16(static_cast<uint16_t>(name.size()));
    Bytes(name.data(), name.size());
  }
  // Takes 12 bytes. Negative seconds survive the unsigned cast: -1 becomes eight 0xFF bytes, which
  // Reader::Time casts back to -1.
  void Time(const FileTime& time) {
    U64(static_cast<uint64_t>(time.seconds));
    U32(time.nanoseconds);
  }
  // A mutable reference, so that Sealed can move the finished buffer out instead of copying it;
  // the Writer is done after that.
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  void Little(uint64_t value, int n) {
    for (int i = 0; i < n; ++i) bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  std::vector<uint8_t> bytes_;
};

// Reads a payload; any read past its end marks the record as damaged.
class Reader {
 public:
  // Keeps only the pointer, so the payload must outlive the Reader and stay unchanged meanwhile.
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // Thrown to leave a parse from any depth. ReadJournalRecords catches it and skips the record;
  // ReadJournalEntry turns it into a ReadError.
  struct Damaged {};

  uint8_t U8() { return static_cast<uint8_t>(Little(1)); }
  uint16_t U16() { return static_cast<uint16_t>(Little(2)); }
  uint32_t U32() { return static_cast<uint32_t>(Little(4)); }
  uint64_t U64() { return Little(8); }
  void Bytes(void* dst, size_t n) {
    Need(n);
    std::memcpy(dst, data_ + at_, n);
    at_ += n;
  }
  std::string Name() {
    // Reading the length moves at_ past it first, so Need then measures the name against what is
    // left behind the length.
    const uint16_t n = U16();
    Need(n);
    std::string name(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return name;
  }
  FileTime Time() {
    FileTime time;
    time.seconds = static_cast<int64_t>(U64());
    time.nanoseconds = U32();
    // A full second or more belongs in the seconds field; 999999999 is the largest value accepted.
    if (time.nanoseconds >= 1000000000u) throw Damaged{};
    return time;
  }
  bool AtEnd() const { return at_ == size_; }
  size_t left() const { return size_ - at_; }

 private:
  void Need(size_t n) const {
    // Written as a subtraction because at_ + n could overflow; at_ never passes size_, so the
    // difference cannot wrap.
    if (n > size_ - at_) throw Damaged{};
  }
  uint64_t Little(int n) {
    Need(static_cast<size_t>(n));
    uint64_t value = 0;
    // Each byte is widened before the shift, as shifting an int by up to 56 bits would be
    // undefined. The bytes 0x34, 0x12 give 0x1234.
    for (int i = 0; i < n; ++i) value |= uint64_t{data_[at_ + i]} << (8 * i);
    at_ += static_cast<size_t>(n);
    return value;
  }
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// A whole record of the payload.
std::vector<uint8_t> Sealed(JournalRecord::Type type, const std::vector<uint8_t>& payload) {
  // Checked before the length is cast to 32 bits. ReadSealed refuses the same sizes, so a larger
  // record could be written but not read back.
  if (payload.size() > kLargestPayload) {
    throw RangeError("a journal record of " + std::to_string(payload.size()) + " bytes");
  }
  Writer record;
  record.Bytes(kMagic, sizeof kMagic);
  record.U8(static_cast<uint8_t>(type));
  record.U32(static_cast<uint32_t>(payload.size()));
  record.Bytes(payload.data(), payload.size());
  // The head is digested too, so a changed type or length is noticed just as a changed payload is.
  const ContentDigest digest = DigestOf(record.bytes().data(), record.bytes().size());
  record.Bytes(digest.data(), digest.size());
  return std::move(record.bytes());
}

// Reads [at, at + n) of the journal; false when it holds fewer bytes there.
bool ReadAt(Stream& journal, uint64_t at, uint8_t* dst, size_t n) {
  journal.Seek(at);
  size_t got = 0;
  // One Read may deliver less than asked for, so the loop goes on until n bytes are there or a
  // read gives none.
  while (got < n) {
    const size_t more = journal.Read(dst + got, n - got);
    if (more == 0) return false;
    got += more;
  }
  return true;
}

// The offset of the next record's leading bytes at or after `from`, or `size` when there is none.
uint64_t NextMagic(Stream& journal, uint64_t from, uint64_t size) {
  std::vector<uint8_t> block(64 * 1024);
  // Fewer than four remaining bytes cannot hold a magic, which ends the search.
  for (uint64_t at = from; at + sizeof kMagic <= size;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), size - at));
    if (!ReadAt(journal, at, block.data(), n)) return size;
    for (size_t i = 0; i + sizeof kMagic <= n; ++i) {
      // Only a candidate: the same four bytes may occur inside a payload, and ReadSealed decides
      // whether a record starts here.
      if (std::memcmp(block.data() + i, kMagic, sizeof kMagic) == 0) return at + i;
    }
    // A full block of 65536 bytes moves on by 65533, so the last three bytes, where no whole magic
    // could be compared, open the next block. As n is at least 4 here, the offset always grows.
    at += n - (sizeof kMagic - 1);  // a magic may straddle two blocks
  }
  return size;
}

// The whole record at `at`, checked: its payload's bytes, or false when no intact record is there.
bool ReadSealed(Stream& journal, uint64_t at, uint64_t size, JournalRecord::Type* type,
                std::vector<uint8_t>* payload, uint64_t* record_size) {
  uint8_t head[kHeadSize];
  // The smallest possible record has an empty payload: a head and a digest, nothing between.
  if (at + kHeadSize + kDigestSize > size || !ReadAt(journal, at, head, kHeadSize)) return false;
  if (std::memcmp(head, kMagic, sizeof kMagic) != 0) return false;
  const uint32_t length = static_cast<uint32_t>(head[5]) | static_cast<uint32_t>(head[6]) << 8 |
                          static_cast<uint32_t>(head[7]) << 16 |
                          static_cast<uint32_t>(head[8]) << 24;
  // The length is not verified yet, so it is bounded by the limit and by the journal's end before
  // memory is taken for it. A last record that was cut off fails here.
  if (length > kLargestPayload || at + kHeadSize + length + kDigestSize > size) return false;
  std::vector<uint8_t> whole(kHeadSize + length + kDigestSize);
  // Reads the head a second time, because the digest covers it along with the payload.
  if (!ReadAt(journal, at, whole.data(), whole.size())) return false;
  const ContentDigest digest = DigestOf(whole.data(), kHeadSize + length);
  if (std::memcmp(digest.data(), whole.data() + kHeadSize + length, kDigestSize) != 0) return false;
  *type = static_cast<JournalRecord::Type>(head[4]);
  // The outputs are set only after the digest has matched; on false they keep what they held
  // before.
  payload->assign(whole.begin() + kHeadSize, whole.begin() + kHeadSize + length);
  *record_size = whole.size();
  return true;
}

// Mirrors EncodeEntryRecord field by field. Call it only for kCreated or kReplaced, since any type
// but kCreated is parsed as a replacement. Throws Reader::Damaged when the payload does not fit.
JournalEntry ParseEntry(JournalRecord::Type type, const std::vector<uint8_t>& payload) {
  Reader in(payload.data(), payload.size());
  JournalEntry entry;
  entry.kind = type == JournalRecord::Type::kCreated ? JournalEntry::Kind::kCreated
                                                     : JournalEntry::Kind::kReplaced;
  in.Bytes(entry.run.data(), entry.run.size());
  entry.name = in.Name();
  if (entry.kind == JournalEntry::Kind::kReplaced) {
    entry.original_size = in.U64();
    in.Bytes(entry.original_digest.data(), entry.original_digest.size());
  }
  entry.result_size = in.U64();
  in.Bytes(entry.result_digest.data(), entry.result_digest.size());
  if (entry.kind == JournalEntry::Kind::kCreated) {
    // Bytes left over mean the payload is not what this layout describes, so they count as damage.
    if (!in.AtEnd()) throw Reader::Damaged{};
    return entry;
  }
  const uint8_t flags = in.U8();
  // Both times and the attributes are read whatever the flags say, because they always take up
  // their place in the payload; the flags only decide whether the values are used.
  const FileTime last_write = in.Time();
  const FileTime created = in.Time();
  const uint32_t attributes = in.U32();
  if (flags & kHasLastWrite) {
    entry.original_times = FileTimes{last_write, std::nullopt};
    if (flags & kHasCreated) entry.original_times->created = created;
  }
  if (flags & kHasAttributes) entry.original_attributes = FileAttributes{attributes};
  const uint32_t steps = in.U32();
  // Keeps a false count, up to 4294967295, from reaching reserve.
  if (steps > in.left()) throw Reader::Damaged{};  // every step takes at least one byte
  entry.recipe.steps.reserve(steps);
  for (uint32_t i = 0; i < steps; ++i) {
    RecipeStep step;
    const uint8_t kind = in.U8();
    if (kind == static_cast<uint8_t>(RecipeStep::Kind::kCopy)) {
      step.kind = RecipeStep::Kind::kCopy;
      step.from = in.U64();
      step.length = in.U64();
    } else if (kind == static_cast<uint8_t>(RecipeStep::Kind::kLiteral)) {
      step.kind = RecipeStep::Kind::kLiteral;
      const uint32_t length = in.U32();
      // Checked before the resize, so a false length cannot ask for up to 4 GiB.
      if (length > in.left()) throw Reader::Damaged{};
      step.bytes.resize(length);
      in.Bytes(step.bytes.data(), length);
    } else {
      // The size of an unknown step is unknown too, so nothing after it could be read.
      throw Reader::Damaged{};
    }
    entry.recipe.steps.push_back(std::move(step));
  }
  if (!in.AtEnd()) throw Reader::Damaged{};
  return entry;
}

// A journal read through the C library, whose open lets others write the file meanwhile.
class JournalStream : public Stream {
 public:
  // The size is fixed here: bytes added to the file later stay outside this stream's end.
  JournalStream(CFile file, std::string name, uint64_t size)
      : file_(std::move(file)), name_(std::move(name)), size_(size) {}

  size_t Read(void* dst, size_t n) override {
    if (position_ >= size_ || n == 0) return 0;
    // Seek only notes the new position; the C file is moved here, just before bytes are needed
    // from it.
    if (!positioned_ && !SeekTo(position_)) throw ReadError("cannot read " + name_);
    positioned_ = true;
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(n, size_ - position_));
    const size_t got = std::fread(dst, 1, wanted, file_.get());
    if (got < wanted && std::ferror(file_.get())) throw ReadError("cannot read " + name_);
    position_ += got;
    // May be less than wanted, even 0, if the file has become shorter since it was opened; ReadAt
    // then reports failure.
    return got;
  }
  void Write(const void*, size_t) override { throw WriteError(name_ + " is open for reading"); }
  void Seek(uint64_t position) override {
    // Seeking to the current position keeps sequential reads free of real seeks. Once cleared, the
    // flag stays so until the next Read, even if a later Seek returns to the old place.
    if (position != position_) positioned_ = false;
    position_ = position;
  }
  uint64_t Position() const override { return position_; }
  uint64_t Size() const override { return size_; }
  std::string Name() const override { return name_; }

 private:
  bool SeekTo(uint64_t position) { return SeekCFile(file_.get(), position); }

  CFile file_;
  std::string name_;
  uint64_t size_;
  uint64_t position_ = 0;
  // Whether the C file itself stands at position_.
  bool positioned_ = true;
};

}  // namespace

std::unique_ptr<Stream> OpenJournalForRead(const std::filesystem::path& path) {
  CFile file = OpenCFileForRead(path);
  if (!file) throw OpenError("cannot open " + PathText(path) + ": " + std::strerror(errno));
  std::error_code error;
  // The overload with an error code is used so that a failure here is reported as an OpenError,
  // like a failed open.
  const uint64_t size = std::filesystem::file_size(SystemPath(path), error);
  if (error) throw OpenError("cannot open " + PathText(path) + ": " + error.message());
  return std::make_unique<JournalStream>(std::move(file), PathText(path), size);
}

JournalPlatform ThisPlatform() {
#ifdef _WIN32
  return JournalPlatform::kWindows;
#else
  return JournalPlatform::kPosix;
#endif
}

// The run's id, 8 bytes of start time and 1 byte of platform, read back in this order by
// ReadJournalRecords.
std::vector<uint8_t> EncodeRunRecord(const RunId& run, int64_t started, JournalPlatform platform) {
  Writer payload;
  payload.Bytes(run.data(), run.size());
  payload.U64(static_cast<uint64_t>(started));
  payload.U8(static_cast<uint8_t>(platform));
  return Sealed(JournalRecord::Type::kRun, payload.bytes());
}

std::vector<uint8_t> EncodeEntryRecord(const JournalEntry& entry) {
  Writer payload;
  payload.Bytes(entry.run.data(), entry.run.size());
  payload.Name(entry.name);
  // A created file has no original to bring back, so its record ends after the result's size and
  // digest.
  if (entry.kind == JournalEntry::Kind::kCreated) {
    payload.U64(entry.result_size);
    payload.Bytes(entry.result_digest.data(), entry.result_digest.size());
    return Sealed(JournalRecord::Type::kCreated, payload.bytes());
  }
  payload.U64(entry.original_size);
  payload.Bytes(entry.original_digest.data(), entry.original_digest.size());
  payload.U64(entry.result_size);
  payload.Bytes(entry.result_digest.data(), entry.result_digest.size());
  uint8_t flags = 0;
  if (entry.original_times) flags |= kHasLastWrite;
  if (entry.original_times && entry.original_times->created) flags |= kHasCreated;
  if (entry.original_attributes) flags |= kHasAttributes;
  payload.U8(flags);
  // Absent times and attributes are written as placeholders, so flags, times and attributes always
  // take 1 + 12 + 12 + 4 = 29 bytes.
  payload.Time(entry.original_times ? entry.original_times->last_write : FileTime{});
  payload.Time(entry.original_times && entry.original_times->created ? *entry.original_times->created
                                                                     : FileTime{});
  payload.U32(entry.original_attributes ? entry.original_attributes->bits : 0);
  // The cast cannot lose anything in a record that gets written: each step adds bytes, and Sealed
  // refuses a payload far smaller than 2^32 bytes. The same holds for a literal's length below.
  payload.U32(static_cast<uint32_t>(entry.recipe.steps.size()));
  for (const RecipeStep& step : entry.recipe.steps) {
    payload.U8(static_cast<uint8_t>(step.kind));
    if (step.kind == RecipeStep::Kind::kCopy) {
      payload.U64(step.from);
      payload.U64(step.length);
    } else {
      payload.U32(static_cast<uint32_t>(step.bytes.size()));
      payload.Bytes(step.bytes.data(), step.bytes.size());
    }
  }
  return Sealed(JournalRecord::Type::kReplaced, payload.bytes());
}

std::vector<uint8_t> EncodeRestoredRecord(const RunId& run, const std::string& name,
                                          const ContentDigest& result_digest) {
  Writer payload;
  payload.Bytes(run.data(), run.size());
  payload.Name(name);
  payload.Bytes(result_digest.data(), result_digest.size());
  return Sealed(JournalRecord::Type::kRestored, payload.bytes());
}

// Records come back in journal order. Damage is skipped without an error, so the caller gets
// whatever is intact around it.
std::vector<JournalRecord> ReadJournalRecords(Stream& journal) {
  std::vector<JournalRecord> records;
  const uint64_t size = journal.Size();
  std::vector<uint8_t> payload;
  for (uint64_t at = 0; at < size;) {
    JournalRecord record;
    uint64_t record_size = 0;
    bool intact = ReadSealed(journal, at, size, &record.type, &payload, &record_size);
    if (intact) {
      try {
        Reader in(payload.data(), payload.size());
        in.Bytes(record.run.data(), record.run.size());
        switch (record.type) {
          case JournalRecord::Type::kRun: {
            record.started = static_cast<int64_t>(in.U64());
            const uint8_t platform = in.U8();
            // Tested before the cast, so that record.platform holds no value outside these two.
            if (platform != 1 && platform != 2) throw Reader::Damaged{};
            record.platform = static_cast<JournalPlatform>(platform);
            if (!in.AtEnd()) throw Reader::Damaged{};
            break;
          }
          case JournalRecord::Type::kReplaced:
          case JournalRecord::Type::kCreated: {
            // Parses the payload again from its start, recipe included, though only name and
            // digest are kept: a listed entry is thus one whose whole payload could be parsed.
            const JournalEntry entry = ParseEntry(record.type, payload);
            record.name = entry.name;
            record.result_digest = entry.result_digest;
            break;
          }
          case JournalRecord::Type::kRestored:
            record.name = in.Name();
            in.Bytes(record.result_digest.data(), record.result_digest.size());
            if (!in.AtEnd()) throw Reader::Damaged{};
            break;
          default:
            // A record of an unknown type is passed over as damaged, even though its digest was
            // right.
            throw Reader::Damaged{};
        }
      } catch (const Reader::Damaged&) {
        intact = false;
      }
    }
    if (!intact) {
      // Starts one byte on, since the magic at this offset may be the one that just failed and
      // would be found again forever. The length of a damaged record is not used to jump ahead.
      at = NextMagic(journal, at + 1, size);
      continue;
    }
    record.offset = at;
    record.size = record_size;
    records.push_back(std::move(record));
    at += record_size;
  }
  return records;
}

// Expects a record listed by ReadJournalRecords from the same journal, and throws ReadError if it
// cannot be read again as it was.
JournalEntry ReadJournalEntry(Stream& journal, const JournalRecord& record) {
  JournalRecord::Type type;
  std::vector<uint8_t> payload;
  uint64_t size = 0;
  // The type is tested first, so run and restored records are refused without reading. Type and
  // size are then compared with the listing, because another intact record could stand at that
  // offset by now.
  if ((record.type != JournalRecord::Type::kReplaced &&
       record.type != JournalRecord::Type::kCreated) ||
      !ReadSealed(journal, record.offset, journal.Size(), &type, &payload, &size) ||
      type != record.type || size != record.size) {
    throw ReadError(journal.Name() + ": the record at byte " + std::to_string(record.offset) +
                    " is no longer intact");
  }
  try {
    return ParseEntry(type, payload);
  } catch (const Reader::Damaged&) {
    throw ReadError(journal.Name() + ": the record at byte " + std::to_string(record.offset) +
                    " is damaged");
  }
}

}  // namespace viva
