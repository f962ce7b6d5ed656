// The rebuild: every IFD reachable from IFD0 written anew in Intel order in the order IFD0, Exif
// IFD, Interoperability IFD, GPS IFD, IFD1, each followed by the values appended while its entries
// were written; a new GPS IFD when the photo had none; then the thumbnail (or strip) data.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "exif_read/tiff_format.h"
#include "exif_write/gps_entries.h"
#include "exif_write/maker_note.h"
#include "exif_write/tiff_forms.h"
#include "exif_write/tiff_output.h"
#include "platform/errors.h"

namespace viva {

namespace {

// IFD0 and twelve more.
constexpr int kIfdPlaces = 13;
// Above every tag number: WriteDueGpsTags() then writes every tag still due.
constexpr uint32_t kPastEveryTag = 0x10000;
// The most that one GPS entry appends: three RATIONALs.
constexpr uint64_t kLargestGpsValue = 24;

// One place of IfdWorkList. Offsets are TIFF offsets, the same as output positions (the new
// structure's header is its first byte).
struct IfdPlace {
  uint64_t source_offset = 0;  // of the IFD in the photo
  bool has_field = false;      // IFD0 has none: its offset in the TIFF header stays
  uint64_t field = 0;          // of the 4-byte field of the output that receives its offset
};

// The thumbnail or strip data to carry over: the last offsets entry and the last lengths entry met.
struct ImageDataReference {
  bool has_offsets = false;
  uint64_t offsets_field = 0;   // of the value field (one offset) or new array, in the output
  uint32_t offsets_count = 0;
  uint64_t offsets_source = 0;  // of the offset values in the photo
  uint16_t offsets_type = 0;
  bool has_lengths = false;
  uint64_t lengths_source = 0;  // of the length values in the photo
  uint32_t lengths_count = 0;
  uint16_t lengths_type = 0;
};

// What changes during one rebuild. What the pre-scan found stays in its ExifPreScan.
struct RebuildState {
  bool GpsPointerPresent = false;  // starts as the pre-scan found it; set once one is written
  GpsTagSet GpsTagsPresent;        // of the GPS IFD being written
  std::array<IfdPlace, kIfdPlaces> IfdWorkList{};
  int ifd_index = 0;       // the place being written
  int last_ifd_index = 0;  // the last filled place
  int GpsIfdIndex = -1;
  int InteropIfdIndex = -1;
  // Output offset of the value field of a GPS IFD pointer that receives a new GPS IFD.
  std::optional<uint64_t> inserted_gps_pointer_field;
  ImageDataReference ImageDataRef;
};

class TiffRebuilder {
 public:
  TiffRebuilder(const TiffInput& source, const PhotoWrite& request, const ExifPreScan& scan,
                const ByteRuns& old_gps, uint64_t max_size)
      : source_(source),
        request_(request),
        scan_(scan),
        old_gps_(old_gps),
        max_size_(max_size),
        target_({}, source.Name()),
        out_(target_, 0),
        gps_(out_, request.fix, request.TrackRecordSize) {
    state_.GpsPointerPresent = scan.GpsPointerPresent;
    state_.GpsTagsPresent = scan.GpsTagsPresent;
    if (scan.maker_note_carriage == MakerNoteCarriage::kPinned && scan.pinned_first >= 8 &&
        scan.pinned_first < scan.pinned_end) {
      pin_pending_ = true;
      pinned_ = true;
      pin_first_ = scan.pinned_first;
      pin_end_ = scan.pinned_end;
    }
  }

  TiffRewrite Run() {
    StartOutput();
    for (state_.ifd_index = 0; state_.ifd_index <= state_.last_ifd_index; ++state_.ifd_index) {
      WriteIfd(state_.ifd_index);
    }
    if (state_.inserted_gps_pointer_field) {
      EnsureRoom(gps_.NewGpsIfdSize());
      out_.PadToEven();
      out_.PatchU32(*state_.inserted_gps_pointer_field, out_.EndOffset());
      out_.SeekEnd();
      gps_.WriteNewGpsIfd();
    }
    CarryImageData();
    if (pin_pending_) WritePinnedExtent();
    TiffRewrite result;
    result.form = TiffForm::kRebuild;
    result.tiff = target_.bytes();
    result.warnings = std::move(warnings_);
    // The start fields of previews behind the structure stand in the extent kept in place (the
    // block itself, or where its offsets count from).
    if (pinned_) {
      for (uint32_t field : scan_.trailing_starts) {
        if (field >= pin_first_ && uint64_t{field} + 4 <= pin_end_) {
          result.trailing.push_back({field, scan_.trailing_starts_intel});
        }
      }
    }
    return result;
  }

 private:
  // A 2- or 4-byte value at the photo's TIFF offset (zero where the photo ends).
  uint32_t ValueAt(uint64_t offset, int size) const { return source_.ZeroFilled(offset, size); }

  // Refuses the photo before `more` bytes are appended when the structure would then exceed its
  // limit. The output only grows, so such a photo would fail at the end anyway.
  void EnsureRoom(uint64_t more) {
    // Nothing appended may reach into the extent kept in place: it goes in first. The byte that may
    // put the appended bytes on a word boundary counts too.
    if (pin_pending_ && target_.Size() + more + 1 > pin_first_) WritePinnedExtent();
    CheckRoom(more);
  }

  void CheckRoom(uint64_t more) {
    if (target_.Size() + more > max_size_) FailTooLarge();
  }

  [[noreturn]] void FailTooLarge() { throw ExifTooLargeError(ExifTooLargeMessage(request_.photo)); }

  // The photo's bytes [first, end) to the same offsets of the output, the stream standing at
  // `first`; the bytes of its old GPS IFD among them zeroed.
  void CopyPhotoBytes(uint64_t first, uint64_t end) {
    source_.CopyTo(first, end - first, target_);
    for (const auto& [gps_first, gps_end] : old_gps_) {
      const uint64_t from = std::max(first, gps_first);
      const uint64_t to = std::min(end, gps_end);
      if (from >= to) continue;
      target_.Seek(from);
      out_.Zeros(to - from);
    }
    target_.Seek(end);
  }

  // The MakerNote's extent that keeps its TIFF offset, copied from the photo's same bytes, with the
  // photo's bytes in front of it too where the output has not reached it yet. Bytes of it that the
  // output holds already can only be the front part, which is the photo's own. Keeps the output's
  // position.
  void WritePinnedExtent() {
    pin_pending_ = false;
    const uint64_t back = target_.Position();
    const uint64_t at = target_.Size();
    if (pin_end_ > max_size_) FailTooLarge();
    // A gap in front holds the photo's own bytes of those offsets, not zeros: a maker's reader that
    // looks a little in front of the block (GE counts from two bytes before it) finds what it found.
    // Old GPS values among them are zeroed.
    if (at < pin_end_) {
      target_.Seek(at);
      CopyPhotoBytes(at, pin_end_);
    }
    target_.Seek(back);
  }

  // Copies the photo up to IFD0 and writes the Intel TIFF header over the copied one.
  void StartOutput() {
    const uint64_t front = scan_.ifd0_offset;
    CheckRoom(front);
    target_.Seek(0);
    CopyPhotoBytes(0, front);
    target_.Seek(0);
    const uint8_t header[4] = {'I', 'I', 42, 0};
    target_.Write(header, sizeof header);
    out_.U32(scan_.ifd0_offset);
    state_.IfdWorkList[0] = IfdPlace{front, false, 0};
    state_.last_ifd_index = 0;
  }

  // Lists the IFD at `source_offset`, whose offset goes into the output field `field`. Returns its
  // place, or -1 when it is not followed: the list is full, the IFD is listed already, or the
  // offset leads into the TIFF header.
  int AddIfdPlace(uint64_t source_offset, uint64_t field) {
    if (source_offset < 8) return -1;
    if (state_.last_ifd_index + 1 >= kIfdPlaces) return -1;
    for (int i = 0; i <= state_.last_ifd_index; ++i) {
      if (state_.IfdWorkList[i].source_offset == source_offset) return -1;
    }
    ++state_.last_ifd_index;
    state_.IfdWorkList[state_.last_ifd_index] = IfdPlace{source_offset, true, field};
    return state_.last_ifd_index;
  }

  // The Interoperability IFD goes third, right after the Exif IFD, unless places from the third
  // on have been written already; then it stays where it was listed.
  void PlaceInteropIfd(int place) {
    if (place <= 2 || state_.ifd_index >= 2) {
      state_.InteropIfdIndex = place;
      return;
    }
    const IfdPlace interop = state_.IfdWorkList[place];
    for (int i = place; i > 2; --i) state_.IfdWorkList[i] = state_.IfdWorkList[i - 1];
    state_.IfdWorkList[2] = interop;
    if (state_.GpsIfdIndex >= 2 && state_.GpsIfdIndex < place) ++state_.GpsIfdIndex;
    state_.InteropIfdIndex = 2;
  }

  // The written tags that the GPS IFD about to be written holds. Returns how many of its entries
  // are dropped (RemovesGpsEntry()).
  uint32_t RefreshGpsTagsPresent(uint64_t entries, uint32_t count) {
    GpsTagSet present = GpsTagSet::ForFix(request_.fix, request_.TrackRecordSize);
    uint32_t removed = 0;
    for (uint32_t e = 0; e < count; ++e) {
      const auto tag = static_cast<uint16_t>(ValueAt(entries + 12 * uint64_t{e}, 2));
      present.Set(tag);
      if (RemovesGpsEntry(tag, request_, scan_)) ++removed;
    }
    state_.GpsTagsPresent = present;
    return removed;
  }

  void WriteIfd(int index) {
    const IfdPlace place = state_.IfdWorkList[index];
    const uint32_t count = ValueAt(place.source_offset, 2);
    const uint64_t entries = place.source_offset + 2;
    const bool gps_ifd = index == state_.GpsIfdIndex;
    const uint32_t removed = gps_ifd ? RefreshGpsTagsPresent(entries, count) : 0;
    const bool insert_gps_pointer = index == 0 && !state_.GpsPointerPresent;

    uint64_t written = count - removed + (insert_gps_pointer ? 1 : 0);
    if (gps_ifd) written += static_cast<uint64_t>(state_.GpsTagsPresent.MissingCount());
    EnsureRoom(2 + 12 * written + 4);
    // IFD0 stays where the copied front part ends; every other IFD starts on a word boundary.
    if (index != 0) out_.PadToEven();
    const uint64_t ifd_out = target_.Size();
    // IFD0 moves behind a MakerNote extent that keeps its place over IFD0's.
    if (index == 0 && ifd_out != scan_.ifd0_offset) out_.PatchU32(4, static_cast<uint32_t>(ifd_out));
    target_.Seek(ifd_out);
    out_.U16(static_cast<uint16_t>(written));
    out_.Zeros(12 * written + 4);
    if (place.has_field) out_.PatchU32(place.field, static_cast<uint32_t>(ifd_out));

    uint64_t entry_out = ifd_out + 2;
    for (uint32_t e = 0; e < count; ++e) {
      entry_out = WriteEntry(index, gps_ifd, entries + 12 * uint64_t{e}, entry_out);
    }
    if (index == 0 && !state_.GpsPointerPresent) {
      WriteInsertedGpsPointer(entry_out);
      entry_out += 12;
    }
    if (gps_ifd) entry_out = WriteDueGpsTags(entry_out, kPastEveryTag);

    // The link stays 0 from the reservation; the IFD it names, if any, is listed to follow.
    const uint32_t link = ValueAt(entries + 12 * uint64_t{count}, 4);
    if (link != 0 && !gps_ifd && index != state_.GpsIfdIndex && index != state_.InteropIfdIndex) {
      AddIfdPlace(link, entry_out);
    }
  }

  // Writes, from `entry_out` on, an entry for each written GPS tag below `before` that the GPS IFD
  // does not hold yet, in ascending order. Returns the output offset behind the last one.
  uint64_t WriteDueGpsTags(uint64_t entry_out, uint32_t before) {
    for (uint16_t tag : kWrittenGpsTags) {
      if (tag >= before) break;
      if (state_.GpsTagsPresent.Has(tag)) continue;
      EnsureRoom(kLargestGpsValue);
      target_.Seek(entry_out);
      gps_.WriteEntryFor(tag);
      state_.GpsTagsPresent.Set(tag);
      entry_out += 12;
    }
    return entry_out;
  }

  void WriteInsertedGpsPointer(uint64_t entry_out) {
    target_.Seek(entry_out);
    out_.U16(kGpsIfdPointerTag);
    out_.U16(kTypeLong);
    out_.U32(1);
    out_.U32(0);
    state_.inserted_gps_pointer_field = entry_out + 8;
    state_.GpsPointerPresent = true;
  }

  // Writes the photo's entry at `source_entry` (and any entries due before it) from `entry_out` on;
  // a GPS entry that RemovesGpsEntry() drops is not written. Returns the output offset behind the
  // last entry written.
  uint64_t WriteEntry(int index, bool gps_ifd, uint64_t source_entry, uint64_t entry_out) {
    uint8_t entry[kIfdEntrySize];
    source_.Read(source_entry, entry, sizeof entry);
    const IfdEntry decoded = DecodeIfdEntry(entry, scan_.IntelOrder);
    const uint16_t tag = decoded.tag;
    const uint16_t type = decoded.type;
    const uint32_t count = decoded.count;
    const uint64_t size = decoded.byte_size;
    const uint64_t value_at = decoded.out_of_line() ? decoded.value_field : source_entry + 8;

    if (index == 0 && !state_.GpsPointerPresent && tag > kGpsIfdPointerTag) {
      WriteInsertedGpsPointer(entry_out);
      entry_out += 12;
    }
    if (gps_ifd) entry_out = WriteDueGpsTags(entry_out, tag);

    if (gps_ifd && RemovesGpsEntry(tag, request_, scan_)) return entry_out;
    target_.Seek(entry_out);
    if (gps_ifd && ReplacesGpsEntry(tag, request_, scan_)) {
      EnsureRoom(kLargestGpsValue);
      target_.Seek(entry_out);
      gps_.WriteEntryFor(tag);
      return entry_out + 12;
    }
    if (gps_ifd && tag == kGpsVersionIdTag && type == kTypeByte && count == 4) {
      WriteGpsVersionEntry(value_at);
      return entry_out + 12;
    }
    switch (tag) {
      case kStripOffsetsTag:
      case kJpegInterchangeFormatTag:
        WriteOffsetsEntry(tag, type, count, value_at, entry_out);
        break;
      case kStripByteCountsTag:
      case kJpegInterchangeFormatLengthTag:
        state_.ImageDataRef.has_lengths = true;
        state_.ImageDataRef.lengths_source = value_at;
        state_.ImageDataRef.lengths_count = count;
        state_.ImageDataRef.lengths_type = type;
        WriteOrdinaryEntry(tag, type, count, size, value_at);
        break;
      case kExifIfdPointerTag:
      case kGpsIfdPointerTag:
      case kInteropIfdPointerTag:
        WritePointerEntry(tag, decoded.value_field, entry_out);
        break;
      case kMakerNoteTag:
        WriteMakerNoteEntry(tag, type, count, size, decoded.value_field, value_at);
        break;
      default:
        WriteOrdinaryEntry(tag, type, count, size, value_at);
        break;
    }
    return entry_out + 12;
  }

  // The GPS IFD's GPSVersionID, copied, raised to 2.2.0.0 when it is older (RaiseGpsVersion()).
  // REQUIRES: the output stands at the entry.
  void WriteGpsVersionEntry(uint64_t value_at) {
    uint8_t version[4];
    source_.Read(value_at, version, sizeof version);
    RaiseGpsVersion(version);
    out_.U16(kGpsVersionIdTag);
    out_.U16(kTypeByte);
    out_.U32(4);
    target_.Write(version, sizeof version);
  }

  // REQUIRES: the output stands at the entry.
  void WriteOrdinaryEntry(uint16_t tag, uint16_t type, uint32_t count, uint64_t size, uint64_t value_at) {
    out_.U16(tag);
    out_.U16(type);
    out_.U32(count);
    if (size > 4) {
      EnsureRoom(TiffOutput::CopiedBytes(type, count));
      out_.PadToEven();
      out_.U32(out_.EndOffset());
      out_.SeekEnd();
    }
    out_.CopyValues(source_, value_at, type, count);
  }

  // The offsets of the thumbnail or of the strips. The data itself is carried after the last IFD;
  // until then the offsets stay zero. They are written as LONG values whatever the photo used.
  void WriteOffsetsEntry(uint16_t tag, uint16_t type, uint32_t count, uint64_t value_at,
                         uint64_t entry_out) {
    out_.U16(tag);
    out_.U16(kTypeLong);
    out_.U32(count);
    ImageDataReference& ref = state_.ImageDataRef;
    ref.has_offsets = count > 0;
    ref.offsets_count = count;
    ref.offsets_source = value_at;
    ref.offsets_type = type;
    ref.offsets_field = entry_out + 8;
    if (count > 1) {
      EnsureRoom(uint64_t{count} * 4);
      out_.PadToEven();
      ref.offsets_field = target_.Size();
      out_.U32(out_.EndOffset());
      out_.SeekEnd();
      out_.Zeros(uint64_t{count} * 4);
    }
  }

  // An IFD pointer, written as one LONG whose value is patched once the IFD is written. The IFD is
  // the one its value field names, whatever type and count the photo gave the entry, as the
  // pre-scan and the shooting-time reader take it: a pointer typed as text by a damaged writer
  // still leads to the Exif IFD they read.
  void WritePointerEntry(uint16_t tag, uint32_t pointer, uint64_t entry_out) {
    out_.U16(tag);
    out_.U16(kTypeLong);
    out_.U32(1);
    const uint64_t field = entry_out + 8;
    const int place = AddIfdPlace(pointer, field);
    if (tag == kGpsIfdPointerTag) {
      if (place >= 0) {
        state_.GpsIfdIndex = place;
      } else if (!state_.inserted_gps_pointer_field && state_.GpsIfdIndex < 0) {
        // A GPS pointer that cannot be followed still gets GPS information: a new GPS IFD.
        state_.inserted_gps_pointer_field = field;
      }
    } else if (tag == kInteropIfdPointerTag && place >= 0) {
      PlaceInteropIfd(place);
    }
  }

  // The MakerNote: count bytes copied as they stand, then the IFD found inside it relocated.
  // `value_at`: where its bytes stand (at `offset`, or in the value field when they are 4 or
  // fewer); the output stands just behind the tag.
  void WriteMakerNoteEntry(uint16_t tag, uint16_t type, uint32_t count, uint64_t size,
                           uint32_t offset, uint64_t value_at) {
    out_.U16(tag);
    out_.U16(type);
    out_.U32(count);
    if (pinned_ && size > 4 && offset == scan_.maker_note_offset && count == scan_.maker_note_count) {
      // The block stays at its TIFF offset, inside the extent copied as it stands.
      out_.U32(offset);
      return;
    }
    if (size > 4) {
      EnsureRoom(count);
      out_.PadToEven();
      out_.U32(out_.EndOffset());
      out_.SeekEnd();
    }
    const uint64_t target_block = target_.Position();
    source_.CopyTo(value_at, count, target_);

    const uint8_t r = scan_.MakerNoteIfdStart;
    if (r == kNoMakerNoteIfd || uint32_t{r} + 13 >= count) return;
    if (size <= 4 || offset != scan_.maker_note_offset || count != scan_.maker_note_count) return;
    const MakerNoteCopy copy{offset, count, r, static_cast<uint32_t>(target_block)};
    if (!RelocateMakerNoteIfd(source_, out_, copy, [this](uint64_t more) { EnsureRoom(more); })) {
      warnings_.push_back(MakerNoteFormatUnknownMessage(request_.photo));
    }
  }

  // The i-th offset or length of the image data: SHORT values are 2 bytes, all others 4.
  uint32_t ImageDataValue(uint64_t values, uint16_t type, uint32_t i) {
    const int size = type == kTypeShort || type == 8 ? 2 : 4;
    return ValueAt(values + uint64_t{i} * size, size);
  }

  // Appends the thumbnail or the strips, each with its own length, and points the offsets at them.
  void CarryImageData() {
    const ImageDataReference& ref = state_.ImageDataRef;
    if (!ref.has_offsets || !ref.has_lengths) return;
    for (uint32_t i = 0; i < ref.offsets_count; ++i) {
      const uint32_t length =
          i < ref.lengths_count ? ImageDataValue(ref.lengths_source, ref.lengths_type, i) : 0;
      if (length == 0) continue;
      const uint64_t data = ImageDataValue(ref.offsets_source, ref.offsets_type, i);
      EnsureRoom(length);
      out_.PadToEven();
      out_.PatchU32(ref.offsets_field + 4 * uint64_t{i}, out_.EndOffset());
      out_.SeekEnd();
      source_.CopyTo(data, length, target_);
    }
  }

  const TiffInput& source_;
  const PhotoWrite& request_;
  const ExifPreScan& scan_;
  const ByteRuns& old_gps_;
  const uint64_t max_size_;
  MemoryStream target_;  // the new structure; its header is byte 0
  RebuildState state_;
  TiffOutput out_;
  GpsEntryWriter gps_;
  std::vector<std::string> warnings_;
  // The MakerNote extent kept at its TIFF offset.
  bool pinned_ = false;
  bool pin_pending_ = false;
  uint64_t pin_first_ = 0;
  uint64_t pin_end_ = 0;
};

}  // namespace

bool ReplacesGpsEntry(uint16_t tag, const PhotoWrite& request, const ExifPreScan& scan) {
  return scan.OverwriteGps && WritesGpsTag(tag, request.fix, request.TrackRecordSize);
}

bool RemovesGpsEntry(uint16_t tag, const PhotoWrite& request, const ExifPreScan& scan) {
  return scan.OverwriteGps && !request.fix.FixHasAltitude &&
         (tag == kGpsAltitudeRefTag || tag == kGpsAltitudeTag);
}

void RaiseGpsVersion(uint8_t version[4]) {
  if (version[0] < 2 || (version[0] == 2 && version[1] < 2)) {
    version[0] = 2;
    version[1] = 2;
    version[2] = 0;
    version[3] = 0;
  }
}

TiffRewrite RebuildTiff(const TiffInput& tiff, const PhotoWrite& request, const ExifPreScan& scan,
                        const ByteRuns& old_gps, uint64_t max_size) {
  TiffInput source = tiff;
  source.SetIntelOrder(scan.IntelOrder);
  return TiffRebuilder(source, request, scan, old_gps, max_size).Run();
}

}  // namespace viva
