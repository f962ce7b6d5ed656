// The two writers behind RewriteTiff() (tiff_rewrite.h), each of one form, for a structure held in
// memory or behind a stream, into a new structure in memory.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "exif_read/tiff_input.h"
#include "exif_write/photo_write.h"
#include "exif_write/tiff_rewrite.h"
#include "exif_write/tiff_structure.h"

namespace viva {

// Runs of old bytes [first, end) that carry GPS values a rewrite drops or writes anew: zeroed
// wherever the new structure keeps the photo's bytes of those offsets.
using ByteRuns = std::vector<std::pair<uint64_t, uint64_t>>;

// The rebuild of the structure in `tiff` (docs/formats.md): at most `max_size` bytes, else
// ExifTooLargeError before the bytes that would pass it are copied. `old_gps`: the old GPS IFD's
// bytes (GpsOnlyRanges()), zeroed in the front part and the MakerNote extent it keeps.
TiffRewrite RebuildTiff(const TiffInput& tiff, const PhotoWrite& request, const ExifPreScan& scan,
                        const ByteRuns& old_gps, uint64_t max_size);

// The append form, the whole new structure in memory: the old one up to scan.structure_end with
// PlanAppend()'s patches, then its block. At most `max_size` bytes, else ExifTooLargeError.
TiffRewrite AppendToTiff(const TiffInput& tiff, const TiffStructure& structure, const PhotoWrite& request,
                         const ExifPreScan& scan, uint64_t max_size);

// Whether the photo's GPS entry of `tag` is replaced by a freshly computed one: OverwriteGps in
// force, one of the written tags, but never the speed tags with a TRL16 track, nor the altitude
// tags for a fix without altitude (RemovesGpsEntry()).
bool ReplacesGpsEntry(uint16_t tag, const PhotoWrite& request, const ExifPreScan& scan);

// Whether the photo's GPS entry of `tag` is dropped: OverwriteGps in force and a fix without
// altitude drop the photo's own GPSAltitudeRef and GPSAltitude (5, 6), which belong to the
// position replaced, not to the new one. Their old values are zeroed as the replaced ones are.
bool RemovesGpsEntry(uint16_t tag, const PhotoWrite& request, const ExifPreScan& scan);

// A GPSVersionID below 2.2.0.0 raised to it: the GPS IFD always holds GPSDateStamp, a tag of
// version 2.2, and readers check the two against each other.
void RaiseGpsVersion(uint8_t version[4]);

}  // namespace viva
