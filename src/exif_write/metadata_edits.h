// What the JPEG writer changes in a photo besides its Exif segment, as segment edits
// (segment_edits.h) that it applies while it copies the rest of the photo:
//
//  - the photo's own XMP packet (APP1 "http://ns.adobe.com/xap/1.0/\0", with its extended part in
//    APP1 "http://ns.adobe.com/xmp/extension/\0" segments where the packet names one): when it
//    holds exif:GPS... properties, those of the parts the Exif receives from the fix get the same
//    values, so that a reader that prefers XMP never finds an older position than the Exif's. A
//    packet without GPS properties receives none: the Exif segment holds the position, and readers
//    take it from there when the XMP has none (a second copy would only be one more to fall behind
//    when another program moves the Exif position). The packet's padding takes up the change where
//    it can, so that the segment keeps its size;
//  - the place names, when the request has them: into that XMP packet (or a new one) and into the
//    IPTC of the Photoshop segment (APP13 "Photoshop 3.0\0", photoshop_iptc.h), or a new one.
//
// New segments go behind the Exif segment (for a photo without one, behind the SOI and its APP0
// segments), the XMP first. Whatever cannot be changed as asked (a packet that is not well-formed,
// a GPS or place property that is no simple value, an XMP or Photoshop segment in front of the Exif
// segment, several of them, a change that would not fit a segment) is left as it is, and a note
// says so; the rest of the photo is written as usual.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exif_write/photo_write.h"
#include "exif_write/segment_edits.h"
#include "platform/stream.h"
#include "xmp/xmp_gps.h"

namespace viva {

// The XMP namespace identifiers of the two APP1 kinds, each with its zero byte.
inline constexpr char kXmpIdentifier[] = "http://ns.adobe.com/xap/1.0/";
inline constexpr size_t kXmpIdentifierSize = sizeof kXmpIdentifier;
inline constexpr char kExtendedXmpIdentifier[] = "http://ns.adobe.com/xmp/extension/";
inline constexpr size_t kExtendedXmpIdentifierSize = sizeof kExtendedXmpIdentifier;

// The padding a new XMP packet gets for later edits, as Adobe suggests for XMP in files.
inline constexpr size_t kNewPacketPadding = 2048;

struct MetadataEdits {
  SegmentEdits edits;
  // What was left as it is, and why, naming the photo: for the user.
  std::vector<std::string> notes;
};

// The edits for one photo. `gps_from_fix`: the parts whose Exif tags the writer gives values from
// the request's fix (none when request.write_gps is false). `from`: where the copy of the rest of
// the photo begins (every edit lies at or behind it); `insert_at`: where new segments go. Reads the
// photo's header segments only. Throws the stream layer's read errors.
MetadataEdits PlanMetadataEdits(Stream& photo, const PhotoWrite& request,
                                const XmpGpsParts& gps_from_fix, uint64_t from, uint64_t insert_at);

}  // namespace viva
