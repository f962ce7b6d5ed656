#include "exif_read/photo_gps.h"

#include <array>
#include <cmath>
#include <string>

#include "exif_read/date_value.h"
#include "exif_read/tiff_format.h"
#include "exif_read/tiff_input.h"
#include "platform/errors.h"

namespace viva {

namespace {

// An IFD of more entries than this is no IFD a camera wrote: its table is not walked further.
constexpr uint32_t kMostEntries = 1024;

// The GPS tags read here: up to GPSDateStamp (29).
constexpr size_t kTagsRead = 30;

}  // namespace

PhotoGps ReadPhotoGps(Stream& photo, uint64_t tiff_header) {
  PhotoGps gps;
  TiffInput tiff(photo, tiff_header, true);
  const std::optional<bool> intel = ByteOrderMark(tiff);
  if (!intel || !tiff.Holds(0, 8)) return gps;
  tiff.SetIntelOrder(*intel);
  // The GPS pointer of IFD0.
  std::optional<uint32_t> gps_offset;
  ForEachIfdEntry(tiff, *tiff.U32(4), [&gps_offset](const IfdEntry& entry, uint64_t) {
    if (entry.tag == kGpsIfdPointerTag) gps_offset = entry.value_field;
    return !gps_offset;
  }, kMostEntries);
  if (!gps_offset || *gps_offset < 8) return gps;

  // The entries of the GPS IFD that carry the values, each kept as it was decoded; nothing when
  // the table is cut short.
  std::array<std::optional<IfdEntry>, kTagsRead> entries;
  const IfdTableRead table = ForEachIfdEntry(tiff, *gps_offset, [&entries](const IfdEntry& entry, uint64_t) {
    if (entry.tag < entries.size() && !entries[entry.tag]) entries[entry.tag] = entry;
    return true;
  }, kMostEntries);
  if (!table.whole()) return gps;
  // The first byte of an inline reference (ASCII or BYTE), or empty.
  const auto reference = [&](uint16_t tag) -> std::optional<uint8_t> {
    const std::optional<IfdEntry>& entry = entries[tag];
    if (!entry || entry->count < 1 || entry->out_of_line()) return std::nullopt;
    if (entry->type != kTypeByte && entry->type != kTypeAscii) return std::nullopt;
    return entry->field_bytes[0];
  };
  // The sum of `count` RATIONALs (or SRATIONALs, which some phones write and readers accept), the
  // i-th divided by `scale[i]`; empty on another type or count or a zero denominator.
  const auto rationals = [&](uint16_t tag, uint32_t count,
                             const double* scale) -> std::optional<double> {
    const std::optional<IfdEntry>& entry = entries[tag];
    const bool is_signed = entry && entry->type == 10;
    if (!entry || (entry->type != kTypeRational && !is_signed) || entry->count != count) {
      return std::nullopt;
    }
    // The parts as numerator and positive denominator, each over its scale.
    std::array<double, 3> numerators{};
    std::array<double, 3> denominators{};
    for (uint32_t i = 0; i < count; ++i) {
      const std::optional<uint32_t> n = tiff.U32(uint64_t{entry->value_field} + 8 * i);
      const std::optional<uint32_t> d = tiff.U32(uint64_t{entry->value_field} + 8 * i + 4);
      if (!n || !d || *d == 0) return std::nullopt;
      numerators[i] = is_signed ? static_cast<int32_t>(*n) : static_cast<double>(*n);
      denominators[i] = is_signed ? static_cast<int32_t>(*d) : static_cast<double>(*d);
      if (denominators[i] < 0) {
        numerators[i] = -numerators[i];
        denominators[i] = -denominators[i];
      }
      denominators[i] *= scale[i];
    }
    // Over one common denominator the sum is one division, rounded once: 70 degrees 32 minutes
    // 24.00 seconds gives the double nearest 70.54, as a reader prints it, where a sum of the
    // parts gives 70.53999999999999. Exact while every product stays below 2^53, as a camera's
    // small denominators keep it; else the parts are summed.
    constexpr double kExact = 9007199254740992.0;
    double common = 1;
    for (uint32_t i = 0; i < count; ++i) common *= denominators[i];
    double total = 0;
    bool exact = common < kExact;
    for (uint32_t i = 0; i < count && exact; ++i) {
      const double term = numerators[i] * (common / denominators[i]);
      exact = std::fabs(term) < kExact && std::fabs(total + term) < kExact;
      total += term;
    }
    if (exact) return total / common;
    double sum = 0;
    for (uint32_t i = 0; i < count; ++i) sum += numerators[i] / denominators[i];
    return sum;
  };
  static constexpr double kAngle[3] = {1.0, 60.0, 3600.0};
  static constexpr double kTimeOfDay[3] = {1.0 / 3600, 1.0 / 60, 1.0};
  static constexpr double kOne[1] = {1.0};
  const auto angle = [&](uint16_t tag, uint8_t positive,
                         uint8_t negative) -> std::optional<double> {
    const std::optional<uint8_t> letter = reference(tag - 1);
    const std::optional<double> magnitude = rationals(tag, 3, kAngle);
    if (!letter || !magnitude || (*letter != positive && *letter != negative)) return std::nullopt;
    return *letter == negative ? -*magnitude : *magnitude;
  };
  gps.latitude = angle(2, 'N', 'S');
  gps.longitude = angle(4, 'E', 'W');
  if (const std::optional<double> altitude = rationals(6, 1, kOne)) {
    const std::optional<uint8_t> below = reference(5);
    if (!below || *below == 0) gps.altitude = *altitude;
    if (below && *below == 1) gps.altitude = -*altitude;
  }
  if (const std::optional<double> speed = rationals(13, 1, kOne)) {
    const std::optional<uint8_t> unit = entries[12] ? reference(12) : std::optional<uint8_t>('K');
    if (unit == 'K') gps.speed = *speed;
    if (unit == 'M') gps.speed = *speed * 1.609344;
    if (unit == 'N') gps.speed = *speed * 1.852;
  }
  if (const std::optional<double> track = rationals(15, 1, kOne);
      track && reference(14) == 'T' && *track >= 0 && *track <= 360) {
    gps.track = *track == 360 ? 0 : *track;
  }
  // GPSTimeStamp as seconds of the day (hours and minutes whole, as readers take them), on the
  // day of GPSDateStamp: ASCII "YYYY:MM:DD" (some phones write '-' between the parts), which
  // never fits the entry's own field.
  const std::optional<double> of_day = rationals(7, 3, kTimeOfDay);
  const std::optional<IfdEntry>& date = entries[kGpsDateStampTag];
  char text[10];
  if (of_day && *of_day >= 0 && *of_day < 86401 && date && date->type == kTypeAscii &&
      date->count >= sizeof text && tiff.ReadAll(date->value_field, text, sizeof text) &&
      (text[4] == ':' || text[4] == '-')) {
    try {
      const double day = ParseExifDateTime(std::string(text, sizeof text) + " 00:00:00");
      gps.utc = static_cast<double>(UnixSecondsOfDateValue(day)) + *of_day;
    } catch (const ConvertError&) {
      // No date: the fix has no time.
    }
  }
  return gps;
}

}  // namespace viva
