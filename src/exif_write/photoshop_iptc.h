// Place names in a JPEG's IPTC: the IIM datasets of record 2 (90 City, 95 Province-State, 101
// Country-PrimaryLocationName, 100 Country-PrimaryLocationCode) in image resource 0x0404 of the
// Photoshop APP13 segment ("Photoshop 3.0\0"), dataset 1:90 declaring UTF-8 (ESC % G), and the
// IPTC digest (resource 0x0425, the MD5 of resource 0x0404's data) brought up to date so that
// readers do not take the IPTC for older than the XMP.
//
// The segment's data is a list of resource blocks: "8BIM", a 2-byte id, a Pascal name padded to an
// even length, a 4-byte size and the data padded to an even length (all big-endian). The IPTC data
// is a list of datasets: 0x1C, the record, the dataset number, a 2-byte length (or, with its top
// bit set, the number of length bytes that follow), the data. Every other resource and every other
// dataset keeps its bytes and its place.
#pragma once

#include <optional>
#include <string>

#include "exif_write/photo_write.h"

namespace viva {

// "Photoshop 3.0" and its zero byte, in front of the resource blocks in the segment.
inline constexpr char kPhotoshopIdentifier[] = "Photoshop 3.0";
inline constexpr size_t kPhotoshopIdentifierSize = sizeof kPhotoshopIdentifier;  // with the zero

// The most bytes that IIM allows the names (longer ones are cut at a character's boundary; the
// XMP holds them whole).
inline constexpr size_t kIptcCityLength = 32;
inline constexpr size_t kIptcStateLength = 32;
inline constexpr size_t kIptcCountryLength = 64;
inline constexpr size_t kIptcCountryCodeLength = 3;

// The outcome of PlaceIntoPhotoshopData().
struct PhotoshopEdit {
  enum class Result {
    kChanged,    // `data` holds the new resource blocks
    kUnchanged,  // the IPTC holds every name already (and they are not to be replaced)
    kRefused,    // the block is left as it is; `why` says why
  };
  Result result = Result::kUnchanged;
  std::string data;
  std::string why;
};

// The resource blocks of a Photoshop segment (`data`: the segment's bytes behind the identifier;
// empty: the photo has no such segment, and the result is a new one's) with the place names put
// into its IPTC, by the rules above; a name already there is kept unless `overwrite` (a dataset of
// empty text counts as none and is given the name), an empty name is not written. Refused when the
// blocks or the IPTC datasets do not read to their end, when there are two IPTC resources, and when
// a name holds other characters than ASCII while the IPTC is in a character set other than UTF-8
// (declared by 1:90, or undeclared with other bytes than ASCII in its text: such IPTC is left as it
// is rather than declared UTF-8). The result is read back before it is given: every other resource
// and dataset as it was, the names and the digest as written.
PhotoshopEdit PlaceIntoPhotoshopData(const std::optional<std::string>& data,
                                     const PlaceNames& place, bool overwrite);

// Whether the blocks' IPTC holds every non-empty name of `place`: PlaceIntoPhotoshopData() without
// `overwrite` would change nothing. False for blocks it cannot read.
bool PhotoshopDataHoldsPlace(const std::string& data, const PlaceNames& place);

}  // namespace viva
