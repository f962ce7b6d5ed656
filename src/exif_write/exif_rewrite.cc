#include "exif_write/exif_rewrite.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "exif_read/jpeg_marker.h"
#include "exif_read/tiff_format.h"
#include "exif_read/tiff_input.h"
#include "exif_write/maker_note.h"
#include "exif_write/mpf_fixup.h"
#include "exif_write/tiff_output.h"
#include "platform/byte_order.h"
#include "platform/errors.h"

namespace viva {

namespace {

// IFD0 and twelve more.
constexpr int kIfdPlaces = 13;
// Above every tag number: WriteDueGpsTags() then writes every tag still due.
constexpr uint32_t kPastEveryTag = 0x10000;
// The most that one GPS entry appends: three RATIONALs.
constexpr uint64_t kLargestGpsValue = 24;

// The pre-scan proper; nullopt when the photo ends inside a structure it reads.
std::optional<ExifPreScan> PreScan(Stream& source, const PhotoWrite& request) {
  ExifPreScan scan;
  scan.GpsTagsPresent = GpsTagSet::ForTrack(request.TrackRecordSize, request.fix.FixHasAltitude);
  scan.OverwriteGps = request.OverwriteGps;
  const int64_t base = request.ExifBase;

  // The APP1 marker, its length, "Exif" and two bytes, then the TIFF header: what the shooting time
  // reader found there. Anything else means ExifBase no longer describes this file.
  if (base < 10) return std::nullopt;
  uint8_t head[18];
  source.Seek(static_cast<uint64_t>(base - 10));
  if (!ReadZeroFilled(source, head, sizeof head)) return std::nullopt;
  if (head[0] != 0xFF || head[1] != 0xE1 || !BeginsExifIdentifier(head + 4, 6)) return std::nullopt;
  const uint8_t* header = head + 10;
  scan.IntelOrder = header[0] == 'I' && header[1] == 'I';
  scan.ifd0_offset = FromFileOrder(header + 4, 4, scan.IntelOrder);
  // An IFD0 inside the TIFF header would be overwritten by the header we write.
  if (scan.ifd0_offset < 8) return std::nullopt;

  const TiffInput tiff(source, static_cast<uint64_t>(base), scan.IntelOrder);
  bool exif_ifd_scanned = false;
  bool cut = false;  // the photo ends inside a table read
  const IfdTableRead ifd0 = ForEachIfdEntry(tiff, scan.ifd0_offset, [&](const IfdEntry& entry, uint64_t) {
    const uint32_t pointer = entry.value_field;
    if (entry.tag == kExifIfdPointerTag && pointer >= 8 && !exif_ifd_scanned) {
      // The Exif IFD, up to its first MakerNote entry.
      exif_ifd_scanned = true;
      const IfdTableRead exif = ForEachIfdEntry(tiff, pointer, [&](const IfdEntry& maker_note, uint64_t) {
        if (maker_note.tag != kMakerNoteTag) return true;
        const uint32_t count = maker_note.count;
        if (count > 4) {
          scan.maker_note_offset = maker_note.value_field;
          scan.maker_note_count = count;
          scan.MakerNoteIfdStart =
              FindMakerNoteIfd(source, request.ExifBase, scan.IntelOrder, count, scan.maker_note_offset);
          // The segment's bytes behind the TIFF header that the photo holds.
          const uint64_t segment_length = uint64_t{head[2]} << 8 | head[3];
          const auto segment_end =
              static_cast<uint32_t>(std::min(segment_length >= 8 ? segment_length - 8 : 0, tiff.size()));
          const MakerNoteLayout layout =
              DescribeMakerNote(source, request.ExifBase, scan.IntelOrder, count,
                                scan.maker_note_offset, segment_end, scan.MakerNoteIfdStart);
          scan.maker_note_carriage = layout.carriage;
          scan.pinned_first = layout.extent_first;
          scan.pinned_end = layout.extent_end;
          scan.trailing_starts = layout.trailing_starts;
          scan.trailing_starts_intel = layout.trailing_starts_intel;
          if (layout.carriage != MakerNoteCarriage::kRelocate) scan.MakerNoteIfdStart = kNoMakerNoteIfd;
        }
        return false;
      });
      if (!exif.stopped && !exif.whole()) cut = true;
      return !cut;
    }
    if (entry.tag == kGpsIfdPointerTag) {
      scan.GpsPointerPresent = true;
      // A pointer into the TIFF header leads to no GPS IFD; the rewrite gives the photo a new one.
      if (pointer < 8) return false;
      const IfdTableRead gps = ForEachIfdEntry(tiff, pointer, [&](const IfdEntry& gps_entry, uint64_t) {
        scan.GpsTagsPresent.Set(gps_entry.tag);
        if (gps_entry.tag == kGpsDateStampTag && gps_entry.value_field > 7) {
          // A date stamp of year 0000 marks GPS information that is not to be kept.
          uint8_t year[5];
          if (tiff.ReadAll(gps_entry.value_field, year, sizeof year) && std::memcmp(year, "0000:", 5) == 0) {
            scan.OverwriteGps = true;
          }
        }
        return true;
      });
      if (!gps.whole()) cut = true;
      return false;
    }
    return true;
  });
  if (cut || (!ifd0.stopped && !ifd0.whole())) return std::nullopt;
  return scan;
}

// One place of IfdWorkList.
struct IfdPlace {
  uint64_t source_position = 0;  // absolute position of the IFD in the photo
  bool has_field = false;        // IFD0 has none: its offset in the TIFF header stays
  uint64_t field = 0;            // output position of the 4-byte field that receives its offset
};

// The thumbnail or strip data to carry over: the last offsets entry and the last lengths entry met.
struct ImageDataReference {
  bool has_offsets = false;
  uint64_t offsets_field = 0;   // output position of the value field (one offset) or new array
  uint32_t offsets_count = 0;
  uint64_t offsets_source = 0;  // photo position of the offset values
  uint16_t offsets_type = 0;
  bool has_lengths = false;
  uint64_t lengths_source = 0;  // photo position of the length values
  uint32_t lengths_count = 0;
  uint16_t lengths_type = 0;
};

// What changes during one rewrite. What the pre-scan found stays in its ExifPreScan, which the
// rewriter holds.
struct PhotoRewriteState {
  bool GpsPointerPresent = false;  // starts as the pre-scan found it; set once one is written
  GpsTagSet GpsTagsPresent;        // of the GPS IFD being written
  std::array<IfdPlace, kIfdPlaces> IfdWorkList{};
  int ifd_index = 0;       // the place being written
  int last_ifd_index = 0;  // the last filled place
  int GpsIfdIndex = -1;
  int InteropIfdIndex = -1;
  // Output position of the value field of a GPS IFD pointer that receives a new GPS IFD.
  std::optional<uint64_t> inserted_gps_pointer_field;
  ImageDataReference ImageDataRef;
  int64_t TailDisplacement = 0;
};

class ExifRewriter {
 public:
  ExifRewriter(Stream& source, Stream& target, const PhotoWrite& request, const ExifPreScan& scan)
      : source_(source),
        target_(target),
        request_(request),
        scan_(scan),
        input_(source, static_cast<uint64_t>(request.ExifBase), scan.IntelOrder),
        out_(target, static_cast<uint64_t>(request.ExifBase)),
        gps_(out_, request.fix, request.TrackRecordSize) {
    state_.GpsPointerPresent = scan.GpsPointerPresent;
    state_.GpsTagsPresent = scan.GpsTagsPresent;
    if (scan.maker_note_carriage == MakerNoteCarriage::kPinned && scan.pinned_first >= 8 &&
        scan.pinned_first < scan.pinned_end) {
      pin_pending_ = true;
      pinned_ = true;
      pin_first_ = Base() + scan.pinned_first;
      pin_end_ = Base() + scan.pinned_end;
    }
  }

  ExifSegmentTail Run() {
    std::string why;
    if (!GpsFixFitsTags(request_.fix, request_.TrackRecordSize, &why)) {
      throw RangeError(PathText(request_.photo) + ": " + why);
    }
    // A photo that ends before its Exif segment does was cut short: what follows the segment is
    // copied from the segment's end on, so the bytes of the photo behind the TIFF data would be
    // lost, and the result would pass for a whole photo.
    const uint64_t segment_end = SourceSegmentEnd();
    if (segment_end > source_.Size()) {
      throw ReadError(source_.Name() + " ends at byte " + std::to_string(source_.Size()) +
                      ", inside its Exif segment, which runs to byte " +
                      std::to_string(segment_end));
    }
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
    return FinishSegment();
  }

 private:
  uint64_t Base() const { return static_cast<uint64_t>(request_.ExifBase); }

  // A 2- or 4-byte value at the photo's absolute `position` (zero where the photo ends).
  uint32_t ValueAt(uint64_t position, int size) const {
    return input_.ZeroFilled(position - Base(), size);
  }

  // The photo position of the first byte after its Exif APP1 segment, as its length field says.
  uint64_t SourceSegmentEnd() {
    uint8_t length[2];
    source_.Seek(Base() - 8);
    ReadZeroFilled(source_, length, sizeof length);
    return Base() - 8 + BigEndian16(length);
  }

  // Refuses the photo before `more` bytes are appended when the Exif segment would then exceed its
  // limit. The output only grows, so such a photo would fail at the end anyway.
  void EnsureRoom(uint64_t more) {
    // Nothing appended may reach into the extent kept in place: it goes in first. The byte that may
    // put the appended bytes on a word boundary counts too.
    if (pin_pending_ && target_.Size() + more + 1 > pin_first_) WritePinnedExtent();
    CheckRoom(more);
  }

  void CheckRoom(uint64_t more) {
    const int64_t length = static_cast<int64_t>(target_.Size()) + static_cast<int64_t>(more) -
                           request_.ExifBase + 8;
    if (length > static_cast<int64_t>(kMaxExifSegmentLength)) FailTooLarge();
  }

  // The run shows the error's text to the user; the rewrite shows nothing itself.
  [[noreturn]] void FailTooLarge() { throw ExifTooLargeError(ExifTooLargeMessage(request_.photo)); }

  // The MakerNote's extent that keeps its TIFF offset, copied from the photo's same bytes, with the
  // photo's bytes in front of it too where the output has not reached it yet. Bytes of it that the output holds
  // already can only be the front part, which is the photo's own. Keeps both streams' positions.
  void WritePinnedExtent() {
    pin_pending_ = false;
    const uint64_t source_back = source_.Position();
    const uint64_t target_back = target_.Position();
    uint64_t at = target_.Size();
    if (pin_end_ - Base() + 8 > kMaxExifSegmentLength) FailTooLarge();
    target_.Seek(at);
    // A gap in front holds the photo's own bytes of those offsets, not zeros: a maker's reader that
    // looks a little in front of the block (GE counts from two bytes before it) finds what it found.
    if (at < pin_end_) {
      source_.Seek(at);
      CopyBytes(source_, target_, pin_end_ - at);
    }
    source_.Seek(source_back);
    target_.Seek(target_back);
  }

  // Copies the photo up to IFD0 and writes the Intel TIFF header over the copied one.
  void StartOutput() {
    const uint64_t front = Base() + scan_.ifd0_offset;
    CheckRoom(front);
    source_.Seek(0);
    target_.Seek(0);
    CopyBytes(source_, target_, front);
    target_.Seek(Base());
    const uint8_t header[4] = {'I', 'I', 42, 0};
    target_.Write(header, sizeof header);
    out_.U32(scan_.ifd0_offset);
    state_.IfdWorkList[0] = IfdPlace{front, false, 0};
    state_.last_ifd_index = 0;
  }

  // Lists the IFD at `source_position`, whose offset goes into the output field `field`. Returns
  // its place, or -1 when it is not followed: the list is full, the IFD is listed already, or the
  // offset leads into the TIFF header.
  int AddIfdPlace(uint64_t source_position, uint64_t field) {
    if (source_position < Base() + 8) return -1;
    if (state_.last_ifd_index + 1 >= kIfdPlaces) return -1;
    for (int i = 0; i <= state_.last_ifd_index; ++i) {
      if (state_.IfdWorkList[i].source_position == source_position) return -1;
    }
    ++state_.last_ifd_index;
    state_.IfdWorkList[state_.last_ifd_index] = IfdPlace{source_position, true, field};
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

  // The written tags that the GPS IFD about to be written holds.
  void RefreshGpsTagsPresent(uint64_t entries, uint32_t count) {
    GpsTagSet present = GpsTagSet::ForTrack(request_.TrackRecordSize, request_.fix.FixHasAltitude);
    for (uint32_t e = 0; e < count; ++e) {
      present.Set(static_cast<uint16_t>(ValueAt(entries + 12 * uint64_t{e}, 2)));
    }
    state_.GpsTagsPresent = present;
  }

  void WriteIfd(int index) {
    const IfdPlace place = state_.IfdWorkList[index];
    const uint32_t count = ValueAt(place.source_position, 2);
    const uint64_t entries = place.source_position + 2;
    const bool gps_ifd = index == state_.GpsIfdIndex;
    if (gps_ifd) RefreshGpsTagsPresent(entries, count);
    const bool insert_gps_pointer = index == 0 && !state_.GpsPointerPresent;

    uint64_t written = count + (insert_gps_pointer ? 1 : 0);
    if (gps_ifd) written += static_cast<uint64_t>(state_.GpsTagsPresent.MissingCount());
    EnsureRoom(2 + 12 * written + 4);
    // IFD0 stays where the copied front part ends; every other IFD starts on a word boundary.
    if (index != 0) out_.PadToEven();
    const uint64_t ifd_out = target_.Size();
    // IFD0 moves behind a MakerNote extent that keeps its place over IFD0's.
    if (index == 0 && ifd_out != Base() + scan_.ifd0_offset) out_.PatchU32(Base() + 4, static_cast<uint32_t>(ifd_out - Base()));
    target_.Seek(ifd_out);
    out_.U16(static_cast<uint16_t>(written));
    out_.Zeros(12 * written + 4);
    if (place.has_field) out_.PatchU32(place.field, static_cast<uint32_t>(ifd_out - Base()));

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
      AddIfdPlace(Base() + link, entry_out);
    }
  }

  // Writes, from `entry_out` on, an entry for each written GPS tag below `before` that the GPS IFD
  // does not hold yet, in ascending order. Returns the output position behind the last one.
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

  // Writes the photo's entry at `source_entry` (and any entries due before it) from `entry_out` on.
  // Returns the output position behind the last entry written.
  uint64_t WriteEntry(int index, bool gps_ifd, uint64_t source_entry, uint64_t entry_out) {
    uint8_t entry[kIfdEntrySize];
    input_.Read(source_entry - Base(), entry, sizeof entry);
    const IfdEntry decoded = DecodeIfdEntry(entry, scan_.IntelOrder);
    const uint16_t tag = decoded.tag;
    const uint16_t type = decoded.type;
    const uint32_t count = decoded.count;
    const uint64_t size = decoded.byte_size;
    const uint64_t value_at = decoded.out_of_line() ? Base() + decoded.value_field : source_entry + 8;

    if (index == 0 && !state_.GpsPointerPresent && tag > kGpsIfdPointerTag) {
      WriteInsertedGpsPointer(entry_out);
      entry_out += 12;
    }
    if (gps_ifd) entry_out = WriteDueGpsTags(entry_out, tag);

    target_.Seek(entry_out);
    source_.Seek(value_at);
    const bool speed_tag = tag == 12 || tag == 13;
    const bool altitude_tag = tag == 5 || tag == 6;
    if (gps_ifd && scan_.OverwriteGps && IsWrittenGpsTag(tag) &&
        !(speed_tag && request_.TrackRecordSize != 20) && !(altitude_tag && !request_.fix.FixHasAltitude)) {
      EnsureRoom(kLargestGpsValue);
      target_.Seek(entry_out);
      gps_.WriteEntryFor(tag);
      return entry_out + 12;
    }
    if (gps_ifd && tag == kGpsVersionIdTag && type == kTypeByte && count == 4) {
      WriteGpsVersionEntry();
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
        WriteOrdinaryEntry(tag, type, count, size);
        break;
      case kExifIfdPointerTag:
      case kGpsIfdPointerTag:
      case kInteropIfdPointerTag:
        WritePointerEntry(tag, decoded.value_field, entry_out);
        break;
      case kMakerNoteTag:
        WriteMakerNoteEntry(tag, type, count, size, decoded.value_field);
        break;
      default:
        WriteOrdinaryEntry(tag, type, count, size);
        break;
    }
    return entry_out + 12;
  }

  // The GPS IFD's GPSVersionID, copied, except that a version below 2.2.0.0 becomes 2.2.0.0: the
  // rewritten IFD always holds GPSDateStamp, a tag of version 2.2, and readers check the two
  // against each other. REQUIRES: the photo stands at the four inline bytes, the output at the entry.
  void WriteGpsVersionEntry() {
    uint8_t version[4];
    ReadZeroFilled(source_, version, sizeof version);
    if (version[0] < 2 || (version[0] == 2 && version[1] < 2)) {
      version[0] = 2;
      version[1] = 2;
      version[2] = 0;
      version[3] = 0;
    }
    out_.U16(kGpsVersionIdTag);
    out_.U16(kTypeByte);
    out_.U32(4);
    target_.Write(version, sizeof version);
  }

  // REQUIRES: the photo stands at the values, the output at the entry.
  void WriteOrdinaryEntry(uint16_t tag, uint16_t type, uint32_t count, uint64_t size) {
    out_.U16(tag);
    out_.U16(type);
    out_.U32(count);
    if (size > 4) {
      EnsureRoom(TiffOutput::CopiedBytes(type, count));
      out_.PadToEven();
      out_.U32(out_.EndOffset());
      out_.SeekEnd();
    }
    out_.CopyValues(source_, scan_.IntelOrder, type, count);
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

  // Exif, GPS and Interoperability IFD pointers: a LONG whose value is patched once the IFD is
  // written.
  // An IFD pointer, written as one LONG. The IFD is the one its value field names, whatever type
  // and count the photo gave the entry, as the pre-scan and the shooting-time reader take it: a
  // pointer typed as text by a damaged writer still leads to the Exif IFD they read.
  void WritePointerEntry(uint16_t tag, uint32_t pointer, uint64_t entry_out) {
    out_.U16(tag);
    out_.U16(kTypeLong);
    out_.U32(1);
    const uint64_t field = entry_out + 8;
    const int place = AddIfdPlace(Base() + pointer, field);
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
  // REQUIRES: the photo stands at the MakerNote's bytes (at `offset`, or in the value field when
  // they are 4 or fewer), the output just behind the tag.
  void WriteMakerNoteEntry(uint16_t tag, uint16_t type, uint32_t count, uint64_t size,
                           uint32_t offset) {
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
    const uint64_t source_block = source_.Position();
    const uint64_t target_block = target_.Position();
    CopyBytes(source_, target_, count);

    const uint8_t r = scan_.MakerNoteIfdStart;
    if (r == kNoMakerNoteIfd || uint32_t{r} + 13 >= count) return;
    if (size <= 4 || offset != scan_.maker_note_offset || count != scan_.maker_note_count) return;
    const MakerNoteCopy copy{offset, count, r, source_block, target_block};
    if (!RelocateMakerNoteIfd(source_, scan_.IntelOrder, out_, copy,
                              [this](uint64_t more) { EnsureRoom(more); }) &&
        request_.show_message) {
      request_.show_message(MakerNoteFormatUnknownMessage(request_.photo));
    }
  }

  // The i-th offset or length of the image data: SHORT values are 2 bytes, all others 4.
  uint32_t ImageDataValue(uint64_t values, uint16_t type, uint32_t i) {
    const int size = type == 3 || type == 8 ? 2 : 4;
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
      const uint64_t data = Base() + ImageDataValue(ref.offsets_source, ref.offsets_type, i);
      EnsureRoom(length);
      out_.PadToEven();
      out_.PatchU32(ref.offsets_field + 4 * uint64_t{i}, out_.EndOffset());
      source_.Seek(data);
      out_.SeekEnd();
      CopyBytes(source_, target_, length);
    }
  }

  // The start fields of MakerNote previews in the data behind the segment move with that data.
  // A start that would leave the 32-bit range stays (the guard then refuses the photo).
  void MoveTrailingStarts(const ExifSegmentTail& tail) {
    if (!pinned_) return;  // only a pinned extent lists them
    for (uint32_t field : scan_.trailing_starts) {
      const uint64_t at = Base() + field;
      if (at < pin_first_ || at + 4 > pin_end_) continue;
      uint8_t bytes[4] = {};
      target_.Seek(at);
      ReadZeroFilled(target_, bytes, sizeof bytes);
      const int64_t moved = int64_t{FromFileOrder(bytes, 4, scan_.trailing_starts_intel)} - tail.TailDisplacement;
      if (moved < 0 || moved > int64_t{UINT32_MAX}) continue;
      const auto value = static_cast<uint32_t>(moved);
      if (scan_.trailing_starts_intel) {
        PutLittleEndian32(bytes, value);
      } else {
        bytes[0] = static_cast<uint8_t>(value >> 24);
        bytes[1] = static_cast<uint8_t>(value >> 16);
        bytes[2] = static_cast<uint8_t>(value >> 8);
        bytes[3] = static_cast<uint8_t>(value);
      }
      target_.Seek(at);
      target_.Write(bytes, sizeof bytes);
    }
  }

  // Sets the APP1 length, copies the rest of the photo and fixes its multi-picture index.
  ExifSegmentTail FinishSegment() {
    const int64_t length = static_cast<int64_t>(target_.Size()) - request_.ExifBase + 8;
    if (length > static_cast<int64_t>(kMaxExifSegmentLength)) FailTooLarge();
    target_.Seek(Base() - 8);
    const uint8_t length_field[2] = {static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xFF)};
    target_.Write(length_field, sizeof length_field);

    ExifSegmentTail tail;
    tail.source_tail = SourceSegmentEnd();
    tail.target_tail = target_.Size();
    source_.Seek(tail.source_tail);
    target_.Seek(tail.target_tail);
    const uint64_t photo_size = source_.Size();
    if (photo_size > tail.source_tail) CopyBytes(source_, target_, photo_size - tail.source_tail);
    tail.TailDisplacement =
        static_cast<int64_t>(tail.source_tail) - static_cast<int64_t>(tail.target_tail);
    state_.TailDisplacement = tail.TailDisplacement;
    MoveTrailingStarts(tail);
    FixMultiPictureIndex(source_, target_, tail.source_tail, tail.target_tail);
    return tail;
  }

  Stream& source_;
  Stream& target_;
  const PhotoWrite& request_;
  const ExifPreScan& scan_;
  const TiffInput input_;  // the photo from its TIFF header on
  PhotoRewriteState state_;
  TiffOutput out_;
  GpsEntryWriter gps_;
  // The MakerNote extent kept at its TIFF offset (absolute positions, the same in both streams).
  bool pinned_ = false;
  bool pin_pending_ = false;
  uint64_t pin_first_ = 0;
  uint64_t pin_end_ = 0;
};

}  // namespace

std::string ExifTooLargeMessage(const std::filesystem::path& photo) {
  return "エラー：" + PathText(photo) + "\r\n" +
         "Exifが６５ＫＢ以上になりました。\r\nファイルは変更されていません。";
}

std::optional<ExifPreScan> PreScanPhoto(Stream& source, const PhotoWrite& request) {
  try {
    return PreScan(source, request);
  } catch (const StreamError&) {
    return std::nullopt;
  }
}

bool GpsInformationComplete(const ExifPreScan& scan, int TrackRecordSize) {
  if (scan.OverwriteGps || !scan.GpsPointerPresent) return false;
  for (uint16_t tag : {1, 2, 3, 4, 5, 6}) {
    if (!scan.GpsTagsPresent.Has(tag)) return false;
  }
  return TrackRecordSize == 16 || (scan.GpsTagsPresent.Has(12) && scan.GpsTagsPresent.Has(13));
}

ExifSegmentTail RewriteExif(Stream& source, Stream& target, const PhotoWrite& request,
                            const ExifPreScan& scan) {
  return ExifRewriter(source, target, request, scan).Run();
}

ExifRewriteResult RewritePhotoExif(Stream& source, Stream& target, const PhotoWrite& request) {
  const std::optional<ExifPreScan> scan = PreScanPhoto(source, request);
  if (!scan) return ExifRewriteResult::kUnreadable;
  if (GpsInformationComplete(*scan, request.TrackRecordSize)) return ExifRewriteResult::kGpsComplete;
  RewriteExif(source, target, request, *scan);
  return ExifRewriteResult::kRewritten;
}

}  // namespace viva
