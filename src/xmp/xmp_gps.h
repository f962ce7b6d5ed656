// The GPS position and the place names of a photo as XMP properties: the GPS properties of the Exif
// schema (exif:GPSLatitude "35,40.12345678N", exif:GPSAltitude a rational with exif:GPSAltitudeRef,
// exif:GPSTimeStamp a UTC date and time, exif:GPSSpeed with exif:GPSSpeedRef, exif:GPSVersionID
// "2.2.0.0") and the place properties photoshop:City, photoshop:State, photoshop:Country and
// Iptc4xmpCore:CountryCode.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "xmp/xmp_packet.h"

namespace viva {

// A latitude's or longitude's magnitude as Exif holds it, and its side.
struct XmpAngle {
  uint32_t degrees = 0;
  uint32_t minutes = 0;
  uint32_t hundredths_of_seconds = 0;
  bool negative = false;  // south, west
};

// The values a photo receives, in the precision of its Exif GPS tags, so that the XMP and the Exif
// of one photo read alike.
struct XmpGps {
  XmpAngle latitude;
  XmpAngle longitude;
  std::optional<uint32_t> altitude_hundredths;  // metres * 100; empty: no altitude
  bool below_sea_level = false;
  int64_t time = 0;                          // UTC seconds since 1970
  std::optional<uint32_t> speed_hundredths;  // km/h * 100; empty: no speed
};

// The parts of the GPS information, each one or two properties.
enum class XmpGpsPart {
  kVersion,    // GPSVersionID
  kLatitude,   // GPSLatitude
  kLongitude,  // GPSLongitude
  kAltitude,   // GPSAltitudeRef, GPSAltitude
  kTime,       // GPSTimeStamp
  kSpeed,      // GPSSpeedRef, GPSSpeed
};
using XmpGpsParts = std::bitset<6>;
inline XmpGpsParts::reference PartOf(XmpGpsParts& parts, XmpGpsPart part) {
  return parts[static_cast<size_t>(part)];
}
inline bool HasPart(const XmpGpsParts& parts, XmpGpsPart part) {
  return parts[static_cast<size_t>(part)];
}

// "DDD,MM.mmmmmmmmK": whole degrees, minutes with eight decimals, and N, S, E or W.
std::string XmpCoordinate(const XmpAngle& angle, bool latitude);
// "yyyy-mm-ddThh:mm:ssZ".
std::string XmpUtcDateTime(int64_t seconds);

// The value of a coordinate property ("DDD,MM,SSk" or "DDD,MM.mmk", k one of N, S, E, W) in
// degrees, north and east positive; empty for any other text.
std::optional<double> ReadXmpCoordinate(std::string_view text);
// The value of a rational property ("n/d", or a plain number); empty for any other text or d 0.
std::optional<double> ReadXmpRational(std::string_view text);

// The position a packet holds, as readers decode it: latitude and longitude, the altitude with its
// reference ("1": below sea level), the speed with its reference (K km/h, M miles, N knots) in
// km/h. Each empty where the packet holds no simple value that decodes.
struct XmpPosition {
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::optional<double> altitude;
  std::optional<double> speed;
};
XmpPosition ReadXmpPosition(const XmpPacket& packet);

// The parts of `gps` that the packet lacks: a part counts as held when every property of it is
// there in any form. The speed counts only where `gps` has one, the altitude likewise; the version
// and the time are never needed for completeness (as in Exif).
XmpGpsParts MissingGpsParts(const XmpPacket& packet, const XmpGps& gps);

// Whether the packet holds GPS information of its own: any exif:GPS... property.
bool HoldsGps(const XmpPacket& packet);

// Whether every GPS property (or place property) that the packet holds is a simple value that
// stands once: what SetGps() (SetPlace()) may replace, and what the decision which parts a packet
// lacks can rely on. False, with the reason in `why`, when one is not: the packet is then to be
// left alone, as a reader could combine its value with the ones written.
bool GpsPropertiesEditable(const XmpPacket& packet, std::string& why);
bool PlacePropertiesEditable(const XmpPacket& packet, std::string& why);

// Sets the properties of the parts named in `parts` (those `gps` has values for) to its values.
// The altitude named without a value in `gps` is removed (XmpPacket::Remove()): the position it
// belonged to is replaced by one of unknown altitude; a speed without a value is left as it is.
// False, with the reason in `why`, when one of them stands in a form that cannot be replaced
// (XmpPacket::Set()); the packet may then hold some of the parts set, and is to be dropped.
bool SetGps(XmpPacket& packet, const XmpGps& gps, const XmpGpsParts& parts, std::string& why);

// The place names (UTF-8; an empty one is not written). With `overwrite` each replaces what the
// packet holds, without it only the names the packet lacks are written (a property of empty text
// names no place: it counts as lacking). False as SetGps().
bool SetPlace(XmpPacket& packet, std::string_view city, std::string_view state,
              std::string_view country, std::string_view country_code, bool overwrite,
              std::string& why);

// Whether the packet holds any of the place properties.
bool HoldsAnyPlace(const XmpPacket& packet);

// Whether SetPlace() with `overwrite` false would write nothing: every non-empty name given is
// held by the packet already.
bool HoldsPlace(const XmpPacket& packet, std::string_view city, std::string_view state,
                std::string_view country, std::string_view country_code);

}  // namespace viva
