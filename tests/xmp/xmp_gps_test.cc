/*
 * Checks how GPS coordinates and rationals are turned into XMP text and back, and how positions
 * and place names are read from and put into a packet. Packets come from MustParse, which wraps a
 * string of attributes in one rdf:Description. Tests that write edit a packet with SetGps or
 * SetPlace, serialize it and query the result, so they check what a reader of the written bytes
 * would find.
 */
#include "xmp/xmp_gps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace viva {
namespace {

// The attributes are joined straight onto a closing quote, so a non-empty argument has to begin
// with a space. Only the exif and photoshop prefixes are declared for it. A failed parse is
// recorded without ending the test, and a new sidecar packet stands in so that callers always get
// a packet.
XmpPacket MustParse(const std::string& description_attributes) {
  std::string why;
  std::optional<XmpPacket> packet = XmpPacket::Parse(
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\""
      " xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"" +
          description_attributes + "/></rdf:RDF></x:xmpmeta>",
      why);
  EXPECT_TRUE(packet) << why;
  return packet ? *packet : XmpPacket::NewSidecar();
}

TEST(XmpGpsTest, CoordinatesInTheirXmpForm) {
  // The third number of an angle is hundredths of a second, so the decimal minutes are minutes +
  // hundredths / 6000: 40 + 696 / 6000 = 40.116. The fourth picks S or W, and the latitude flag
  // chooses between N/S and E/W. Sixty minutes are written as they are, not carried into the
  // degrees.
  const struct {
    XmpAngle angle;
    bool latitude;
    const char* text;
  } rows[] = {
      {{35, 40, 696, false}, true, "35,40.11600000N"},  // 35 40' 6.96"
      {{139, 42, 216, false}, false, "139,42.03600000E"},
      {{33, 51, 2448, true}, true, "33,51.40800000S"},
      {{0, 0, 1, true}, false, "0,0.00016667W"},  // a hundredth of a second, rounded
      {{12, 59, 5999, false}, true, "12,59.99983333N"},
      {{1, 60, 0, false}, true, "1,60.00000000N"},  // as Exif holds it after rounding up
  };
  for (const auto& row : rows) {
    EXPECT_EQ(XmpCoordinate(row.angle, row.latitude), row.text);
  }
}

TEST(XmpGpsTest, ReadsCoordinatesAndRationalsAsReadersDo) {
  // Refused texts lack the comma, lack the closing letter, have a negative or non-numeric part, or
  // are empty. South and west give negative degrees.
  const struct {
    const char* text;
    std::optional<double> value;
  } coordinates[] = {
      {"35,40.11600000N", 35 + 40.116 / 60},
      {"35,40,7S", -(35 + 40 / 60.0 + 7 / 3600.0)},
      {"139,42.036E", 139 + 42.036 / 60},
      {"0,30W", -0.5},
      {"35,40N", 35 + 40 / 60.0},
      {"35.5N", std::nullopt},
      {"35,40.1", std::nullopt},
      {"35,-4N", std::nullopt},
      {"", std::nullopt},
      {"x,1N", std::nullopt},
  };
  for (const auto& row : coordinates) {
    SCOPED_TRACE(row.text);
    const std::optional<double> read = ReadXmpCoordinate(row.text);
    // Presence is compared first, because both optionals are dereferenced below.
    ASSERT_EQ(read.has_value(), row.value.has_value());
    if (read) {
      EXPECT_NEAR(*read, *row.value, 1e-12);
    }
  }
  // A failed read becomes 0 here, which none of the expected values equals, so it shows up as a
  // mismatch.
  EXPECT_DOUBLE_EQ(ReadXmpRational("4050/100").value_or(0), 40.5);
  EXPECT_DOUBLE_EQ(ReadXmpRational("-3/2").value_or(0), -1.5);
  EXPECT_DOUBLE_EQ(ReadXmpRational("12.25").value_or(0), 12.25);
  EXPECT_FALSE(ReadXmpRational("1/0"));
  EXPECT_FALSE(ReadXmpRational("1/"));
  EXPECT_FALSE(ReadXmpRational("a/b"));
}

TEST(XmpGpsTest, ThePositionAPacketHoldsWithItsReferences) {
  // 1,30N is 1 + 30/60 = 1.5, and 2,15W is -2.25. Altitude reference 1 turns 125/10 into -12.5.
  // Speed reference N means knots, so 10 becomes 10 * 1.852 = 18.52 km/h.
  const XmpPosition below =
      ReadXmpPosition(MustParse(" exif:GPSLatitude=\"1,30N\" exif:GPSLongitude=\"2,15W\" "
                                "exif:GPSAltitudeRef=\"1\" exif:GPSAltitude=\"125/10\""
                                " exif:GPSSpeedRef=\"N\" exif:GPSSpeed=\"10/1\""));
  EXPECT_DOUBLE_EQ(below.latitude.value_or(0), 1.5);
  EXPECT_DOUBLE_EQ(below.longitude.value_or(0), -2.25);
  EXPECT_DOUBLE_EQ(below.altitude.value_or(0), -12.5);
  EXPECT_DOUBLE_EQ(below.speed.value_or(0), 18.52);
  // An unknown reference decodes to nothing; a missing speed reference is km/h.
  const XmpPosition odd = ReadXmpPosition(
      MustParse(" exif:GPSAltitudeRef=\"2\" exif:GPSAltitude=\"1/1\" exif:GPSSpeed=\"3/1\""));
  EXPECT_FALSE(odd.altitude);
  EXPECT_DOUBLE_EQ(odd.speed.value_or(0), 3);
  EXPECT_FALSE(odd.latitude);
}

TEST(XmpGpsTest, APartIsHeldWhenAllItsPropertiesAreThere) {
  XmpGps gps;
  gps.altitude_hundredths = 4050;
  gps.speed_hundredths = 100;
  // A latitude carries its letter inside its value, so one property is enough; altitude and speed
  // each need a value and a reference.
  const XmpGpsParts missing =
      MissingGpsParts(MustParse(" exif:GPSLatitude=\"1,0N\" exif:GPSAltitude=\"1/1\" "
                                "exif:GPSSpeedRef=\"K\" exif:GPSSpeed=\"1/1\""),
                      gps);
  EXPECT_FALSE(HasPart(missing, XmpGpsPart::kLatitude));
  EXPECT_TRUE(HasPart(missing, XmpGpsPart::kLongitude));
  EXPECT_TRUE(HasPart(missing, XmpGpsPart::kAltitude)) << "the reference is missing";
  EXPECT_FALSE(HasPart(missing, XmpGpsPart::kSpeed));
  EXPECT_TRUE(HasPart(missing, XmpGpsPart::kTime));
  // Without an altitude or a speed to write, they are never missing.
  EXPECT_FALSE(HasPart(MissingGpsParts(MustParse(""), XmpGps()), XmpGpsPart::kAltitude));
  EXPECT_FALSE(HasPart(MissingGpsParts(MustParse(""), XmpGps()), XmpGpsPart::kSpeed));
}

// The altitude asked for without a value goes with the position it belonged to; the speed asked
// for without one stays (a track without speeds says nothing of the photo's).
TEST(XmpGpsTest, AnAltitudeAskedForWithoutAValueIsRemovedASpeedIsNot) {
  XmpPacket packet = MustParse(
      " exif:GPSLatitude=\"1,0N\" exif:GPSAltitudeRef=\"1\" exif:GPSAltitude=\"4321/100\""
      " exif:GPSSpeedRef=\"K\" exif:GPSSpeed=\"5/1\"");
  XmpGps gps;
  gps.latitude = {35, 40, 696, false};
  XmpGpsParts parts;
  parts.set();
  std::string why;
  ASSERT_TRUE(SetGps(packet, gps, parts, why)) << why;
  const std::optional<XmpPacket> written = packet.Serialized(false, why);
  ASSERT_TRUE(written) << why;
  EXPECT_FALSE(written->Has(kExifNamespace, "GPSAltitude"));
  EXPECT_FALSE(written->Has(kExifNamespace, "GPSAltitudeRef"));
  // Value and reference must survive together, since 5/1 would change its meaning with another
  // reference.
  EXPECT_EQ(written->Value(kExifNamespace, "GPSSpeed"), "5/1");
  EXPECT_EQ(written->Value(kExifNamespace, "GPSSpeedRef"), "K");
  EXPECT_EQ(written->Value(kExifNamespace, "GPSLatitude"), XmpCoordinate(gps.latitude, true));
  // Not asked for: it stays.
  XmpPacket kept = MustParse(" exif:GPSAltitudeRef=\"1\" exif:GPSAltitude=\"4321/100\"");
  parts.reset();
  PartOf(parts, XmpGpsPart::kLatitude) = true;
  ASSERT_TRUE(SetGps(kept, gps, parts, why)) << why;
  EXPECT_EQ(kept.Serialized(false, why)->Value(kExifNamespace, "GPSAltitude"), "4321/100");
}

TEST(XmpGpsTest, PlaceNamesKeepWhatIsHeldAndFillWhatIsEmpty) {
  XmpPacket packet = MustParse(" photoshop:City=\"Old Town\" photoshop:State=\"\"");
  // The country and its code are asked for with empty names, which do not count, so it is the
  // empty State that makes this false.
  EXPECT_FALSE(HoldsPlace(packet, "Kyoto", "Kyoto", "", ""));
  std::string why;
  ASSERT_TRUE(SetPlace(packet, "Kyoto", "Kyoto", "Japan", "", false, why)) << why;
  const std::optional<std::string> bytes = packet.Serialize(false, why);
  ASSERT_TRUE(bytes) << why;
  const XmpPacket read = *XmpPacket::Parse(*bytes, why);
  EXPECT_EQ(read.Value(kPhotoshopNamespace, "City"), "Old Town");
  EXPECT_EQ(read.Value(kPhotoshopNamespace, "State"), "Kyoto") << "an empty name names no place";
  EXPECT_EQ(read.Value(kPhotoshopNamespace, "Country"), "Japan");
  EXPECT_FALSE(read.Has(kIptcCoreNamespace, "CountryCode")) << "an empty name is not written";
  // True although City is still Old Town: a name that is held is enough, it need not equal the one
  // asked for.
  EXPECT_TRUE(HoldsPlace(read, "Kyoto", "Kyoto", "Japan", ""));
}

}  // namespace
}  // namespace viva
