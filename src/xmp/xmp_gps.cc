/*
 * Translates between the numbers of XmpGps and XmpAngle and the texts of XMP properties. Reading
 * goes from the packet's texts through ReadXmpCoordinate() and ReadXmpRational(), both built on
 * ReadDecimal(), into an XmpPosition. Writing goes the other way: SetGps() and SetPlace() format
 * each value and hand it to XmpPacket::Set(), which only queues the change. The packet is the sole
 * state, and its queries answer from what was parsed, so a part just set still counts as missing
 * until the packet is serialized and the result is asked.
 */
#include "xmp/xmp_gps.h"

#include <cstdio>

#include "exif_read/date_value.h"

namespace viva {

namespace {

// Lookups go by namespace and local name; the prefix serves messages and is the first choice when
// a new declaration has to be written.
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

// A place name counts as held unless the packet holds it as an empty text: that names no place.
bool PlaceHeld(const XmpPacket& packet, const XmpName& name) {
  // Value() is empty, not an empty string, for a repeated or structured property, so such a name
  // counts as held and is not overwritten unasked.
  return Held(packet, name) && packet.Value(name.ns, name.local) != std::string();
}

bool AllEditable(const XmpPacket& packet, std::initializer_list<XmpName> names, std::string& why) {
  for (const XmpName& name : names) {
    // Held without a value means repeated or structured; a name the packet lacks passes. The first
    // such name ends the check and is the one told.
    if (Held(packet, name) && !packet.Value(name.ns, name.local)) {
      why = std::string(name.prefix) + ":" + std::string(name.local) +
            " stands in the XMP more than once or in a form whose value is not simple";
      return false;
    }
  }
  return true;
}

std::string Hundredths(uint32_t value) { return std::to_string(value) + "/100"; }

}  // namespace

std::string XmpCoordinate(const XmpAngle& angle, bool latitude) {
  // Minutes in units of 1/6000 (a hundredth of a second), then in units of 1e-8, rounded.
  const uint64_t sixthousandths = uint64_t{angle.minutes} * 6000 + angle.hundredths_of_seconds;
  // One unit is 1/6000 minute, so the factor to 1e-8 is 100000/6, and adding 3 before the division
  // rounds to nearest. 35 degrees 40 minutes 1234 hundredths: 241234 units, scaled 4020566667,
  // text "35,40.20566667N". Nothing carries into the degrees: minutes 59 with 6000 hundredths
  // gives "60.00000000", so the caller passes angles already reduced.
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

namespace {

// An unsigned decimal number ("12", "12.5"); empty for anything else.
std::optional<double> ReadDecimal(std::string_view text) {
  // Thirty characters keep the value finite and the scale, divided by ten for each decimal, from
  // reaching 0, which would read as no point seen yet.
  if (text.empty() || text.size() > 30) return std::nullopt;
  double value = 0;
  double scale = 0;
  bool digits = false;
  for (char c : text) {
    // A scale of 0 means no point so far, so a second point falls through to the refusal. For
    // "12.5" the value is 12 at the point, the scale becomes 0.1, and 5 times 0.1 is added.
    if (c == '.' && scale == 0) {
      scale = 1;
    } else if (c >= '0' && c <= '9') {
      digits = true;
      if (scale == 0) {
        value = value * 10 + (c - '0');
      } else {
        scale /= 10;
        value += (c - '0') * scale;
      }
    } else {
      return std::nullopt;
    }
  }
  if (!digits) return std::nullopt;
  return value;
}

}  // namespace

std::optional<double> ReadXmpCoordinate(std::string_view text) {
  if (text.size() < 3) return std::nullopt;
  const char side = text.back();
  if (side != 'N' && side != 'S' && side != 'E' && side != 'W') return std::nullopt;
  text.remove_suffix(1);
  const size_t first = text.find(',');
  if (first == std::string_view::npos) return std::nullopt;
  const std::optional<double> degrees = ReadDecimal(text.substr(0, first));
  std::string_view rest = text.substr(first + 1);
  const size_t second = rest.find(',');
  // Without a second comma the substring runs to the end, so "40.5" is taken whole; "35,40.5N" and
  // "35,40,30N" both give 35.675.
  std::optional<double> minutes = ReadDecimal(rest.substr(0, second));
  std::optional<double> seconds =
      second == std::string_view::npos ? 0.0 : ReadDecimal(rest.substr(second + 1));
  if (!degrees || !minutes || !seconds) return std::nullopt;
  const double value = *degrees + *minutes / 60 + *seconds / 3600;
  return side == 'S' || side == 'W' ? -value : value;
}

std::optional<double> ReadXmpRational(std::string_view text) {
  // The sign is taken off here because ReadDecimal() knows none; "-5/2" gives -2.5, while a sign
  // behind the slash is refused.
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  const size_t slash = text.find('/');
  const std::optional<double> numerator = ReadDecimal(text.substr(0, slash));
  const std::optional<double> denominator =
      slash == std::string_view::npos ? 1.0 : ReadDecimal(text.substr(slash + 1));
  if (!numerator || !denominator || *denominator == 0) return std::nullopt;
  return (negative ? -1 : 1) * *numerator / *denominator;
}

XmpPosition ReadXmpPosition(const XmpPacket& packet) {
  XmpPosition position;
  const auto value = [&packet](const XmpName& name) { return packet.Value(name.ns, name.local); };
  if (const auto text = value(kGpsLatitude)) position.latitude = ReadXmpCoordinate(*text);
  if (const auto text = value(kGpsLongitude)) position.longitude = ReadXmpCoordinate(*text);
  if (const auto text = value(kGpsAltitude)) {
    position.altitude = ReadXmpRational(*text);
    const std::optional<std::string> ref = value(kGpsAltitudeRef);
    // No reference leaves the altitude positive; one other than 0 or 1 drops it, since its sign is
    // then unknown.
    if (position.altitude && ref == "1") *position.altitude = -*position.altitude;
    if (ref && *ref != "0" && *ref != "1") position.altitude.reset();
  }
  if (const auto text = value(kGpsSpeed)) {
    position.speed = ReadXmpRational(*text);
    // km/h is assumed where the reference is absent or not a simple value.
    const std::string ref = value(kGpsSpeedRef).value_or("K");
    if (position.speed && ref == "M") *position.speed *= 1.609344;
    if (position.speed && ref == "N") *position.speed *= 1.852;
    if (ref != "K" && ref != "M" && ref != "N") position.speed.reset();
  }
  return position;
}

bool HoldsGps(const XmpPacket& packet) { return packet.HasAnyBeginning(kExifNamespace, "GPS"); }

XmpGpsParts MissingGpsParts(const XmpPacket& packet, const XmpGps& gps) {
  XmpGpsParts missing;
  // The version and time bits are set whenever those properties are absent, so a packet with a
  // full position can still yield a non-empty set.
  PartOf(missing, XmpGpsPart::kVersion) = !Held(packet, kGpsVersionId);
  PartOf(missing, XmpGpsPart::kLatitude) = !Held(packet, kGpsLatitude);
  PartOf(missing, XmpGpsPart::kLongitude) = !Held(packet, kGpsLongitude);
  // Half a pair counts as missing, and SetGps() then writes both halves, so that value and
  // reference come from one source.
  PartOf(missing, XmpGpsPart::kAltitude) =
      gps.altitude_hundredths && !(Held(packet, kGpsAltitudeRef) && Held(packet, kGpsAltitude));
  PartOf(missing, XmpGpsPart::kTime) = !Held(packet, kGpsTimeStamp);
  PartOf(missing, XmpGpsPart::kSpeed) =
      gps.speed_hundredths && !(Held(packet, kGpsSpeedRef) && Held(packet, kGpsSpeed));
  return missing;
}

bool GpsPropertiesEditable(const XmpPacket& packet, std::string& why) {
  return AllEditable(packet,
                     {kGpsVersionId, kGpsLatitude, kGpsLongitude, kGpsAltitudeRef, kGpsAltitude,
                      kGpsTimeStamp, kGpsSpeedRef, kGpsSpeed},
                     why);
}

bool PlacePropertiesEditable(const XmpPacket& packet, std::string& why) {
  return AllEditable(packet, {kCity, kState, kCountry, kCountryCode}, why);
}

bool SetGps(XmpPacket& packet, const XmpGps& gps, const XmpGpsParts& parts, std::string& why) {
  bool set = true;
  // Once one call fails, `set` short-circuits the later ones, so `why` keeps the first reason.
  if (HasPart(parts, XmpGpsPart::kVersion)) set = set && packet.Set(kGpsVersionId, "2.2.0.0", why);
  if (HasPart(parts, XmpGpsPart::kLatitude))
    set = set && packet.Set(kGpsLatitude, XmpCoordinate(gps.latitude, true), why);
  if (HasPart(parts, XmpGpsPart::kLongitude)) {
    set = set && packet.Set(kGpsLongitude, XmpCoordinate(gps.longitude, false), why);
  }
  if (HasPart(parts, XmpGpsPart::kAltitude) && gps.altitude_hundredths) {
    set = set && packet.Set(kGpsAltitudeRef, gps.below_sea_level ? "1" : "0", why) &&
          packet.Set(kGpsAltitude, Hundredths(*gps.altitude_hundredths), why);
  } else if (HasPart(parts, XmpGpsPart::kAltitude)) {
    set = set && packet.Remove(kGpsAltitudeRef, why) && packet.Remove(kGpsAltitude, why);
  }
  if (HasPart(parts, XmpGpsPart::kTime))
    set = set && packet.Set(kGpsTimeStamp, XmpUtcDateTime(gps.time), why);
  if (HasPart(parts, XmpGpsPart::kSpeed) && gps.speed_hundredths) {
    set = set && packet.Set(kGpsSpeedRef, "K", why) &&
          packet.Set(kGpsSpeed, Hundredths(*gps.speed_hundredths), why);
  }
  return set;
}

bool SetPlace(XmpPacket& packet, std::string_view city, std::string_view state,
              std::string_view country, std::string_view country_code, bool overwrite,
              std::string& why) {
  for (const auto& [name, value] :
       {std::pair{kCity, city}, std::pair{kState, state}, std::pair{kCountry, country},
        std::pair{kCountryCode, country_code}}) {
    if (value.empty() || (!overwrite && PlaceHeld(packet, name))) continue;
    if (!packet.Set(name, value, why)) return false;
  }
  return true;
}

bool HoldsAnyPlace(const XmpPacket& packet) {
  for (const XmpName& name : {kCity, kState, kCountry, kCountryCode}) {
    // PlaceHeld() rather than Has(), so a packet with nothing but empty place texts holds no
    // place.
    if (PlaceHeld(packet, name)) return true;
  }
  return false;
}

bool HoldsPlace(const XmpPacket& packet, std::string_view city, std::string_view state,
                std::string_view country, std::string_view country_code) {
  for (const auto& [name, value] :
       {std::pair{kCity, city}, std::pair{kState, state}, std::pair{kCountry, country},
        std::pair{kCountryCode, country_code}}) {
    // The exact reverse of the skip in SetPlace(); the two conditions have to change together.
    // With every name empty the answer is true, as there is nothing to write.
    if (!value.empty() && !PlaceHeld(packet, name)) return false;
  }
  return true;
}

}  // namespace viva
