// What a photo's own GPS IFD says: its position, altitude and speed, the UTC time of the fix
// (GPSDateStamp with GPSTimeStamp) and the direction of travel. A phone's photos hold them; viva
// reads them to use the photos as a track, to name photos from their own positions, and to tell
// the values a photo holds after it was written. Reads through TiffInput, from a TIFF structure
// in any container (a JPEG's APP1 segment, a HEIC's Exif item): the caller finds its header.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/stream.h"

namespace viva {

// Each value only when the photo holds it as a reader decodes it: a known reference and
// RATIONALs (or SRATIONALs, which some phones write) with no zero denominator.
struct PhotoGps {
  std::optional<double> latitude;   // degrees, north positive
  std::optional<double> longitude;  // degrees, east positive
  std::optional<double> altitude;   // metres, above sea level positive
  std::optional<double> speed;      // km/h (from K, M or N)
  // GPSDateStamp "YYYY:MM:DD" with GPSTimeStamp (its seconds' fraction kept): the UTC time of the
  // fix, seconds since 1970.
  std::optional<double> utc;
  // GPSTrack with GPSTrackRef "T": the direction of travel, degrees from true north.
  std::optional<double> track;
};

// The GPS IFD that IFD0's GPS pointer names, in the TIFF structure whose header stands at byte
// `tiff_header` of `photo`. Empty fields for a structure that holds none or is malformed (a
// header that is neither "II" nor "MM", a pointer or an IFD out of reach, an IFD cut short).
// Reads only; throws only what the stream's reads throw (ReadError on an I/O failure).
PhotoGps ReadPhotoGps(Stream& photo, uint64_t tiff_header);

}  // namespace viva
