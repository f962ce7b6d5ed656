#include "xmp/xmp_gps.h"

#include <cstdio>

#include "exif_read/date_value.h"

namespace viva {

namespace {

constexpr XmpName kGpsVersionId{kExifNamespace, "exif", "GPSVersionID"};
constexpr XmpName kGpsLatitude{kExifNamespace, "exif", "GPSLatitude"};
constexpr XmpName kGpsLongitude{kExifNamespace, "exif", "GPSLongitude"};
constexpr XmpName kGpsAltitudeRef{kExifNamespace, "exif", "GPSAltitudeRef"};
constexpr XmpName kGpsAltitude{kExifNamespace, "exif", "GPSAltitude"};
constexpr XmpName kGpsTimeStamp{kExifNamespace, "exif", "GPSTimeStamp"};
constexpr XmpName kGpsSpeedRef{kExifNamespace, "exif", "GPSSpeedRef"};
constexpr XmpName kGpsSpeed{kExifNamespace, "exif", "GPSSpeed"};

constexpr XmpName kCity{kPhotoshopNamespace, "photoshop", "City"};
constexpr XmpName kState{kPhotoshopNamespace, "photoshop", "State"};
constexpr XmpName kCountry{kPhotoshopNamespace, "photoshop", "Country"};
constexpr XmpName kCountryCode{kIptcCoreNamespace, "Iptc4xmpCore", "CountryCode"};

bool Held(const XmpPacket& packet, const XmpName& name) { return packet.Has(name.ns, name.local); }

std::string Hundredths(uint32_t value) { return std::to_string(value) + "/100"; }

}  // namespace

std::string XmpCoordinate(const XmpAngle& angle, bool latitude) {
  // Minutes in units of 1/6000 (a hundredth of a second), then in units of 1e-8, rounded.
  const uint64_t sixthousandths = uint64_t{angle.minutes} * 6000 + angle.hundredths_of_seconds;
  const uint64_t scaled = (sixthousandths * 100000 + 3) / 6;
  char text[64];
  std::snprintf(text, sizeof text, "%u,%llu.%08llu%c", angle.degrees,
                static_cast<unsigned long long>(scaled / 100000000),
                static_cast<unsigned long long>(scaled % 100000000),
                latitude ? (angle.negative ? 'S' : 'N') : (angle.negative ? 'W' : 'E'));
  return text;
}

std::string XmpUtcDateTime(int64_t seconds) {
  std::string text = FormatExifDateTime(seconds);  // "yyyy:mm:dd hh:nn:ss"
  if (text.size() < 19) return text;
  text[4] = '-';
  text[7] = '-';
  text[10] = 'T';
  return text + "Z";
}

bool HoldsGps(const XmpPacket& packet) { return packet.HasAnyBeginning(kExifNamespace, "GPS"); }

XmpGpsParts MissingGpsParts(const XmpPacket& packet, const XmpGps& gps) {
  XmpGpsParts missing;
  PartOf(missing, XmpGpsPart::kVersion) = !Held(packet, kGpsVersionId);
  PartOf(missing, XmpGpsPart::kLatitude) = !Held(packet, kGpsLatitude);
  PartOf(missing, XmpGpsPart::kLongitude) = !Held(packet, kGpsLongitude);
  PartOf(missing, XmpGpsPart::kAltitude) =
      gps.altitude_hundredths && !(Held(packet, kGpsAltitudeRef) && Held(packet, kGpsAltitude));
  PartOf(missing, XmpGpsPart::kTime) = !Held(packet, kGpsTimeStamp);
  PartOf(missing, XmpGpsPart::kSpeed) = gps.speed_hundredths && !(Held(packet, kGpsSpeedRef) && Held(packet, kGpsSpeed));
  return missing;
}

bool SetGps(XmpPacket& packet, const XmpGps& gps, const XmpGpsParts& parts, std::string& why) {
  bool set = true;
  if (HasPart(parts, XmpGpsPart::kVersion)) set = set && packet.Set(kGpsVersionId, "2.2.0.0", why);
  if (HasPart(parts, XmpGpsPart::kLatitude)) set = set && packet.Set(kGpsLatitude, XmpCoordinate(gps.latitude, true), why);
  if (HasPart(parts, XmpGpsPart::kLongitude)) {
    set = set && packet.Set(kGpsLongitude, XmpCoordinate(gps.longitude, false), why);
  }
  if (HasPart(parts, XmpGpsPart::kAltitude) && gps.altitude_hundredths) {
    set = set && packet.Set(kGpsAltitudeRef, gps.below_sea_level ? "1" : "0", why) &&
          packet.Set(kGpsAltitude, Hundredths(*gps.altitude_hundredths), why);
  }
  if (HasPart(parts, XmpGpsPart::kTime)) set = set && packet.Set(kGpsTimeStamp, XmpUtcDateTime(gps.time), why);
  if (HasPart(parts, XmpGpsPart::kSpeed) && gps.speed_hundredths) {
    set = set && packet.Set(kGpsSpeedRef, "K", why) && packet.Set(kGpsSpeed, Hundredths(*gps.speed_hundredths), why);
  }
  return set;
}

bool SetPlace(XmpPacket& packet, std::string_view city, std::string_view state, std::string_view country,
              std::string_view country_code, bool overwrite, std::string& why) {
  for (const auto& [name, value] :
       {std::pair{kCity, city}, std::pair{kState, state}, std::pair{kCountry, country}, std::pair{kCountryCode, country_code}}) {
    if (value.empty() || (!overwrite && Held(packet, name))) continue;
    if (!packet.Set(name, value, why)) return false;
  }
  return true;
}

bool HoldsPlace(const XmpPacket& packet, std::string_view city, std::string_view state, std::string_view country,
                std::string_view country_code) {
  for (const auto& [name, value] :
       {std::pair{kCity, city}, std::pair{kState, state}, std::pair{kCountry, country}, std::pair{kCountryCode, country_code}}) {
    if (!value.empty() && !Held(packet, name)) return false;
  }
  return true;
}

}  // namespace viva
