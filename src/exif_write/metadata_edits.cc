/*
 * Plans how a JPEG's XMP packet and its Photoshop IPTC block have to change for a request's
 * position and place names, without writing to the photo. Planner first loads the header's APP1
 * and APP13 segments into memory, then PlanXmp and PlanIptc work on those copies and append
 * replacements, removals or insertions to one shared list. Plan sorts that list by photo position
 * and hands it over as the result. XMP and IPTC are decided separately: either one can end in a
 * note that it was left alone while the other still gets its edit.
 */
#include "exif_write/metadata_edits.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <utility>

#include "exif_read/jpeg_marker.h"
#include "exif_write/photoshop_iptc.h"
#include "exif_write/xmp_gps_values.h"
#include "platform/md5.h"
#include "platform/path_text.h"
#include "xmp/xmp_packet.h"

namespace viva {

namespace {

constexpr uint8_t kApp1 = 0xE1;
constexpr uint8_t kApp13 = 0xED;
// A segment's data: its length field counts itself too.
constexpr size_t kMaxSegmentData = 65533;
// The head of an extended XMP chunk behind its identifier: the GUID (32 hexadecimal digits), the
// full length and the chunk's offset (big-endian).
constexpr size_t kChunkHead = 32 + 4 + 4;
// 65533 - 35 - 40 = 65458 bytes of packet text fit in one extended chunk.
constexpr size_t kMaxChunk = kMaxSegmentData - kExtendedXmpIdentifierSize - kChunkHead;

constexpr XmpName kHasExtendedXmp{kXmpNoteNamespace, "xmpNote", "HasExtendedXMP"};

struct HeaderSegment {
  JpegSegment segment;
  std::string data;  // behind the length field
};

// The identifier sizes passed here count the zero byte, so the terminator has to match too. The
// size test comes first, so that short data is not read past its end.
bool Begins(const std::string& data, const char* identifier, size_t size) {
  return data.size() >= size && std::memcmp(data.data(), identifier, size) == 0;
}

// Needs data of at most kMaxSegmentData bytes, as the length field has only 16 bits. For APP1 with
// 1000 bytes of data the length is 1002 = 0x03EA, which gives FF E1 03 EA in front of the data.
std::string SegmentBytes(uint8_t code, const std::string& data) {
  const size_t length = data.size() + 2;
  std::string bytes = {static_cast<char>(0xFF), static_cast<char>(code),
                       static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)};
  return bytes + data;
}

// Does no bounds check: the four bytes must exist. The cast to uint8_t keeps a byte of 0x80 or
// more from being sign-extended into the higher bits.
uint32_t BigEndian32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

void PutBigEndian32(std::string& bytes, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(value >> shift));
}

// The main packet: its bytes without the zero bytes that some writers put behind it.
struct MainPacket {
  const HeaderSegment* segment = nullptr;
  std::string trailing_zeros;
  std::optional<XmpPacket> packet;
  std::string why;  // when it does not read
};

// The extended part that the main packet names, assembled from its chunks and checked against
// its GUID (the MD5 of the whole).
struct ExtendedPacket {
  std::vector<const HeaderSegment*> chunks;  // in the photo's order
  std::optional<XmpPacket> packet;
};

// The map orders the chunks by offset, so their order in the photo does not matter. Of two chunks
// with the same offset the later one counts, and the full length is taken from the last chunk
// read. Each chunk must be longer than its identifier and head, which PlanXmp checks when it
// collects them.
std::optional<std::string> AssembleExtended(const std::vector<const HeaderSegment*>& chunks,
                                            const std::string& guid) {
  std::map<uint32_t, std::string> parts;
  uint32_t full = 0;
  for (const HeaderSegment* chunk : chunks) {
    const std::string& data = chunk->data;
    const size_t head = kExtendedXmpIdentifierSize;
    full = BigEndian32(data, head + 32);
    parts[BigEndian32(data, head + 36)] = data.substr(head + kChunkHead);
  }
  std::string whole;
  for (const auto& [offset, part] : parts) {
    // Rejects a gap as well as an overlap: behind a first chunk of 65458 bytes, the next offset
    // has to be exactly 65458.
    if (offset != whole.size()) return std::nullopt;
    whole += part;
  }
  if (whole.size() != full || Md5Hex(ComputeMd5(whole)) != guid) return std::nullopt;
  return whole;
}

// Serves one photo and one call of Plan, which moves the result out of the object.
class Planner {
 public:
  Planner(Stream& photo, const PhotoWrite& request, const XmpGpsParts& gps_from_fix, uint64_t from,
          uint64_t insert_at)
      : photo_(photo),
        request_(request),
        gps_from_fix_(gps_from_fix),
        from_(from),
        insert_at_(insert_at) {}

  // Returns before reading the photo when neither GPS nor place names are wanted. PlanXmp has to
  // run before PlanIptc, because new segments for both go to the same position and keep the order
  // in which they were planned.
  MetadataEdits Plan() {
    const bool wants_gps = request_.write_gps && gps_from_fix_.any();
    const bool wants_place = request_.place.has_value();
    if (!wants_gps && !wants_place) return {};
    if (!ReadHeader()) {
      if (wants_place)
        Note(
            "its header segments cannot be read to the image data: its XMP and IPTC are left as "
            "they are");
      return std::move(result_);
    }
    PlanXmp(wants_gps, wants_place);
    if (wants_place) PlanIptc();
    // The sort must be stable: two insertions at insert_at_ both have length 0 and compare as
    // equal, and only their planned order keeps the XMP in front of the IPTC.
    std::stable_sort(
        planned_.begin(), planned_.end(), [](const SegmentEdit& a, const SegmentEdit& b) {
          return a.at != b.at ? a.at < b.at
                              : a.length < b.length;  // an insertion in front of a replacement
        });
    for (SegmentEdit& edit : planned_) result_.edits.Add(std::move(edit));
    return std::move(result_);
  }

 private:
  void Note(const std::string& what) {
    result_.notes.push_back(PathText(request_.photo) + ": " + what);
  }

  // Collects the segment positions first and reads the data after the walk, so that the seeks
  // below do not come between the walker's own reads of the same stream.
  bool ReadHeader() {
    std::vector<JpegSegment> walked;
    uint8_t soi[2] = {};
    photo_.Seek(0);
    if (photo_.Read(soi, 2) != 2 || soi[0] != 0xFF || soi[1] != 0xD8) return false;
    if (!WalkJpegSegments(photo_, 2, [&walked](const JpegSegment& segment) {
          walked.push_back(segment);
          return true;
        })) {
      return false;
    }
    for (const JpegSegment& segment : walked) {
      if (segment.code != kApp1 && segment.code != kApp13) continue;
      // The length field counts its own two bytes, so the data is two shorter and starts four
      // bytes behind the marker's position. A segment at 20 with length 1002 has 1000 data bytes
      // from 24 on.
      HeaderSegment header{segment, std::string(segment.length - 2, '\0')};
      photo_.Seek(segment.marker_at + 4);
      if (photo_.Read(header.data.data(), header.data.size()) != header.data.size()) return false;
      segments_.push_back(std::move(header));
    }
    return true;
  }

  // Whether the packet's bytes name GPS properties at all, for a packet that does not read.
  static bool MentionsGps(const std::string& data) {
    return data.find("GPSL") != std::string::npos;
  }

  // Works as a whole or not at all: planned_ is touched only at the very end, so a return on the
  // way drops changes already made to the packets in memory.
  void PlanXmp(bool wants_gps, bool wants_place) {
    std::vector<const HeaderSegment*> mains;
    std::vector<const HeaderSegment*> chunks;
    for (const HeaderSegment& segment : segments_) {
      if (segment.segment.code != kApp1) continue;
      if (Begins(segment.data, kXmpIdentifier, kXmpIdentifierSize)) mains.push_back(&segment);
      // A chunk needs at least one byte behind its head, which also makes the fixed-offset reads
      // in AssembleExtended valid.
      if (Begins(segment.data, kExtendedXmpIdentifier, kExtendedXmpIdentifierSize) &&
          segment.data.size() > kExtendedXmpIdentifierSize + kChunkHead) {
        chunks.push_back(&segment);
      }
    }
    if (mains.size() > 1) {
      Note("it holds several XMP packets: its XMP is left as it is");
      return;
    }
    if (mains.empty()) {
      if (wants_place) NewPacket();
      return;
    }
    const HeaderSegment& segment = *mains[0];
    // A request for GPS alone stays silent about a packet that names no GPS properties, since such
    // a packet would not have been changed anyway.
    const bool matters = wants_place || (wants_gps && MentionsGps(segment.data));
    if (segment.segment.marker_at < from_) {
      if (matters) Note("its XMP stands in front of its Exif segment: its XMP is left as it is");
      return;
    }
    MainPacket main;
    main.segment = &segment;
    // The zero bytes are cut off for parsing and put back behind the new packet, so that they
    // still count towards the segment's size.
    std::string bytes = segment.data.substr(kXmpIdentifierSize);
    while (!bytes.empty() && bytes.back() == '\0') {
      bytes.pop_back();
      main.trailing_zeros.push_back('\0');
    }
    main.packet = XmpPacket::Parse(bytes, main.why);
    if (!main.packet) {
      if (matters) Note("its XMP is left as it is: " + main.why);
      return;
    }

    ExtendedPacket extended;
    if (const std::optional<std::string> guid =
            main.packet->Value(kHasExtendedXmp.ns, kHasExtendedXmp.local)) {
      for (const HeaderSegment* chunk : chunks) {
        // Compares equal only when the named GUID is exactly 32 characters long; any other length
        // matches no chunk.
        if (chunk->data.compare(kExtendedXmpIdentifierSize, 32, *guid) == 0)
          extended.chunks.push_back(chunk);
      }
      std::string why;
      if (std::optional<std::string> whole = AssembleExtended(extended.chunks, *guid)) {
        extended.packet = XmpPacket::Parse(*whole, why);
      }
      // An extended part that does not assemble or parse counts as absent: ext stays null, and its
      // segments get no edits.
      if (!extended.packet) extended.chunks.clear();
    }

    // A group of properties (the GPS ones, the place names) is looked for, and set, in the part
    // that holds it; in both parts at once it is not set.
    std::string why;
    XmpPacket& main_packet = *main.packet;
    XmpPacket* ext = extended.packet ? &*extended.packet : nullptr;
    if (wants_gps && (HoldsGps(main_packet) || (ext && HoldsGps(*ext)))) {
      XmpGpsParts parts = gps_from_fix_;
      PartOf(parts, XmpGpsPart::kVersion) = true;
      XmpPacket& target = ext && HoldsGps(*ext) ? *ext : main_packet;
      if (ext && HoldsGps(*ext) && HoldsGps(main_packet)) {
        Note(
            "its XMP holds GPS properties in both its main and its extended part: its XMP is left "
            "as it is");
        return;
      }
      if (!GpsPropertiesEditable(target, why) || !SetGps(target, XmpGpsOf(request_), parts, why)) {
        Note("its XMP is left as it is: " + why);
        return;
      }
    }
    if (wants_place) {
      const PlaceNames& place = *request_.place;
      const bool in_ext = ext && HoldsAnyPlace(*ext);
      if (in_ext && HoldsAnyPlace(main_packet)) {
        Note(
            "its XMP holds place names in both its main and its extended part: its XMP is left as "
            "it is");
        return;
      }
      // When neither part holds place names yet, they go into the main packet.
      XmpPacket& target = in_ext ? *ext : main_packet;
      if (!PlacePropertiesEditable(target, why) ||
          !SetPlace(target, place.city, place.state, place.country, place.country_code,
                    request_.OverwriteGps, why)) {
        Note("its XMP is left as it is: " + why);
        return;
      }
    }

    std::vector<SegmentEdit> chunk_edits;
    if (ext && ext->Changed()) {
      const std::optional<std::string> bytes = ext->Serialize(false, why);
      if (!bytes) {
        Note("its XMP is left as it is: " + why);
        return;
      }
      for (const HeaderSegment* chunk : extended.chunks) {
        if (chunk->segment.marker_at < from_) {
          Note("its extended XMP stands in front of its Exif segment: its XMP is left as it is");
          return;
        }
      }
      // The extended part is named by the MD5 of its bytes: a new name in the main packet and in
      // every chunk, which replace the old ones where the first of them stood.
      const std::string guid = Md5Hex(ComputeMd5(*bytes));
      // This has to happen before the Changed() test below: the new GUID marks the main packet as
      // changed even when all properties were set in the extended part. Without it the planned
      // chunk edits would be dropped.
      if (!main_packet.Set(kHasExtendedXmp, guid, why)) {
        Note("its XMP is left as it is: " + why);
        return;
      }
      std::string segments;
      // A part of 100000 bytes becomes two chunks, 65458 bytes at offset 0 and 34542 at offset
      // 65458, both giving 100000 as the full length.
      for (size_t offset = 0; offset < bytes->size(); offset += kMaxChunk) {
        std::string data(kExtendedXmpIdentifier, kExtendedXmpIdentifierSize);
        data += guid;
        PutBigEndian32(data, static_cast<uint32_t>(bytes->size()));
        PutBigEndian32(data, static_cast<uint32_t>(offset));
        data += bytes->substr(offset, kMaxChunk);
        segments += SegmentBytes(kApp1, data);
      }
      // The first old chunk is replaced by all new ones together and the others by nothing, so the
      // number of chunks may grow or shrink.
      for (size_t i = 0; i < extended.chunks.size(); ++i) {
        const JpegSegment& old = extended.chunks[i]->segment;
        chunk_edits.push_back(
            {old.marker_at, old.End() - old.marker_at, i == 0 ? segments : std::string()});
      }
    }
    if (!main_packet.Changed()) return;
    const std::optional<std::string> packet = main_packet.Serialize(true, why);
    if (!packet) {
      Note("its XMP is left as it is: " + why);
      return;
    }
    const std::string data =
        std::string(kXmpIdentifier, kXmpIdentifierSize) + *packet + main.trailing_zeros;
    if (data.size() > kMaxSegmentData) {
      Note("its XMP packet would grow past the size of a segment: its XMP is left as it is");
      return;
    }
    const JpegSegment& old = segment.segment;
    // The main packet and its chunks are planned together, because the GUID in one must match the
    // other. Plan's sort puts them in photo order.
    planned_.push_back({old.marker_at, old.End() - old.marker_at, SegmentBytes(kApp1, data)});
    planned_.insert(planned_.end(), chunk_edits.begin(), chunk_edits.end());
  }

  // Called only when the request has place names. If none could be set, or setting them left the
  // packet unchanged, no segment is added and no note is made.
  void NewPacket() {
    XmpPacket packet = XmpPacket::NewEmbedded(kNewPacketPadding);
    std::string why;
    const PlaceNames& place = *request_.place;
    if (!SetPlace(packet, place.city, place.state, place.country, place.country_code, true, why) ||
        !packet.Changed()) {
      return;
    }
    const std::optional<std::string> bytes = packet.Serialize(true, why);
    if (!bytes) {
      Note("no XMP could be made for it: " + why);
      return;
    }
    // A length of 0 replaces nothing, which makes this an insertion.
    planned_.push_back(
        {insert_at_, 0,
         SegmentBytes(kApp1, std::string(kXmpIdentifier, kXmpIdentifierSize) + *bytes)});
  }

  // Needs request_.place to be set, which Plan checks before the call.
  void PlanIptc() {
    std::vector<const HeaderSegment*> blocks;
    for (const HeaderSegment& segment : segments_) {
      if (segment.segment.code == kApp13 &&
          Begins(segment.data, kPhotoshopIdentifier, kPhotoshopIdentifierSize)) {
        blocks.push_back(&segment);
      }
    }
    if (blocks.size() > 1) {
      Note("its Photoshop data stands in several segments: its IPTC is left as it is");
      return;
    }
    if (!blocks.empty() && blocks[0]->segment.marker_at < from_) {
      Note("its Photoshop segment stands in front of its Exif segment: its IPTC is left as it is");
      return;
    }
    // Stays without a value when the photo has no Photoshop segment, which differs from a segment
    // with nothing behind its identifier: that one gives an empty string.
    std::optional<std::string> data;
    if (!blocks.empty()) data = blocks[0]->data.substr(kPhotoshopIdentifierSize);
    const PhotoshopEdit edit = PlaceIntoPhotoshopData(data, *request_.place, request_.OverwriteGps);
    if (edit.result == PhotoshopEdit::Result::kRefused) {
      Note("its IPTC is left as it is: " + edit.why);
      return;
    }
    if (edit.result == PhotoshopEdit::Result::kUnchanged) return;
    const std::string segment_data =
        std::string(kPhotoshopIdentifier, kPhotoshopIdentifierSize) + edit.data;
    if (segment_data.size() > kMaxSegmentData) {
      Note(
          "its Photoshop segment would grow past the size of a segment: its IPTC is left as it is");
      return;
    }
    if (blocks.empty()) {
      planned_.push_back({insert_at_, 0, SegmentBytes(kApp13, segment_data)});
    } else {
      const JpegSegment& segment = blocks[0]->segment;
      planned_.push_back({segment.marker_at, segment.End() - segment.marker_at,
                          SegmentBytes(kApp13, segment_data)});
    }
  }

  Stream& photo_;
  const PhotoWrite& request_;
  const XmpGpsParts gps_from_fix_;
  const uint64_t from_;
  const uint64_t insert_at_;
  // PlanXmp and PlanIptc keep pointers to these elements, so the vector must not change once
  // ReadHeader is done.
  std::vector<HeaderSegment> segments_;
  std::vector<SegmentEdit> planned_;
  MetadataEdits result_;
};

}  // namespace

MetadataEdits PlanMetadataEdits(Stream& photo, const PhotoWrite& request,
                                const XmpGpsParts& gps_from_fix, uint64_t from,
                                uint64_t insert_at) {
  return Planner(photo, request, gps_from_fix, from, insert_at).Plan();
}

}  // namespace viva
