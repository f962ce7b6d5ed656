/*
 * Turns a request's fix into the values XMP takes, and a position read from XMP into a
 * ReceivedGps. The fix is checked against the tag limits before anything is encoded, so a position
 * out of range throws instead of giving partial values.
 */
#include "exif_write/xmp_gps_values.h"

#include <string>

#include "exif_write/gps_entries.h"
#include "platform/errors.h"
#include "platform/path_text.h"
#include "platform/stream.h"

namespace viva {

XmpGps XmpGpsOf(const PhotoWrite& request) {
  const GpsFix& fix = request.fix;
  // A TRL20 speed that the tags cannot hold is left out, as the JPEG writer leaves it out.
  const bool with_speed = request.TrackRecordSize == 20 && GpsFixFitsTags(fix, 20, nullptr);
  std::string why;
  // Without a usable speed the fix is checked as a 16-byte record, so a speed that is too large
  // does not throw by itself.
  if (!GpsFixFitsTags(fix, with_speed ? 20 : 16, &why))
    throw RangeError(PathText(request.photo) + ": " + why);
  XmpGps gps;
  const GpsAngle latitude = EncodeGpsAngle(fix.Latitude());
  const GpsAngle longitude = EncodeGpsAngle(fix.Longitude());
  // The sign travels as a flag: -33.5 sets it, 0 does not.
  gps.latitude = {latitude.degrees, latitude.minutes, latitude.hundredths_of_seconds,
                  fix.Latitude() < 0};
  gps.longitude = {longitude.degrees, longitude.minutes, longitude.hundredths_of_seconds,
                   fix.Longitude() < 0};
  if (fix.FixHasAltitude) {
    gps.altitude_hundredths = EncodeAltitudeHundredths(fix.Altitude());
    gps.below_sea_level = fix.Altitude() < 0;
  }
  gps.time = fix.FixTime;
  if (with_speed) gps.speed_hundredths = EncodeSpeedHundredths(fix.Speed());
  return gps;
}

ReceivedGps ReceivedOf(const XmpPosition& position) {
  ReceivedGps received;
  received.latitude = position.latitude;
  received.longitude = position.longitude;
  received.altitude = position.altitude;
  received.speed = position.speed;
  return received;
}

}  // namespace viva
