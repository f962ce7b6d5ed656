/*
 * Turns a GPS fix into Exif GPS entries and writes them to a TIFF output. GpsFixFitsTags() has to
 * accept the fix first, because the Encode functions convert doubles to 32-bit integers and rely
 * on its limits. GpsTagSet decides which tags are due: a set flag means "do not add", whether the
 * photo holds the tag or the fix has no value for it. GpsEntryWriter then puts 12-byte entries at
 * the output's current position and longer values at its end, returning behind the entry each time
 * so that the next one follows on.
 */
#include "exif_write/gps_entries.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "exif_read/date_value.h"
#include "exif_read/tiff_format.h"
#include "platform/byte_order.h"

namespace viva {

namespace {

// The largest numerator a RATIONAL can hold.
constexpr double kMaxNumerator = 4294967295.0;

// The first and last second of a date stamp's years 0001 to 9999.
constexpr int64_t kFirstDateStampSecond = -62135596800;  // 0001-01-01 00:00:00
constexpr int64_t kLastDateStampSecond = 253402300799;   // 9999-12-31 23:59:59

// RATIONAL values as they are appended: numerator, denominator, each in the output's byte order.
std::vector<uint8_t> RationalBytes(bool intel, std::initializer_list<std::pair<uint32_t, uint32_t>> values) {
  // A RATIONAL takes 8 bytes, so the three values of a latitude give 24.
  std::vector<uint8_t> bytes(values.size() * 8);
  size_t at = 0;
  for (auto [numerator, denominator] : values) {
    PutInOrder32(bytes.data() + at, numerator, intel);
    PutInOrder32(bytes.data() + at + 4, denominator, intel);
    at += 8;
  }
  return bytes;
}

// The position in kWrittenGpsTags is also the index into GpsTagSet::present_: tag 12 gives 7, tag
// 29 gives 13. Other tags give -1, which callers must rule out before indexing.
int IndexOfWrittenTag(uint16_t tag) {
  for (size_t i = 0; i < kWrittenGpsTags.size(); ++i) {
    if (kWrittenGpsTags[i] == tag) return static_cast<int>(i);
  }
  return -1;
}

// The magnitude in degrees times 360000, before rounding. Exact for every float (the fraction has
// at most 24 significant bits and 360000 fewer than 19), so TRL positions round as they always
// did; a double's fraction is rounded once more, by far less than a hundredth of a second.
double HundredthsOfSecondsOfFraction(double magnitude) {
  return (magnitude - std::trunc(magnitude)) * 360000.0;
}

}  // namespace

bool IsWrittenGpsTag(uint16_t tag) { return IndexOfWrittenTag(tag) >= 0; }

GpsTagSet GpsTagSet::ForFix(const GpsFix& fix, int TrackRecordSize) {
  // ForTrack() starts with both direction pairs flagged; a direction that the fix has clears its
  // pair again. Tags 14 to 17 are in kWrittenGpsTags, so the unchecked index is never -1 here.
  GpsTagSet set = ForTrack(TrackRecordSize, fix.FixHasAltitude);
  if (fix.FixTrack) {
    set.present_[static_cast<size_t>(IndexOfWrittenTag(14))] = false;
    set.present_[static_cast<size_t>(IndexOfWrittenTag(15))] = false;
  }
  if (fix.FixImgDirection) {
    set.present_[static_cast<size_t>(IndexOfWrittenTag(16))] = false;
    set.present_[static_cast<size_t>(IndexOfWrittenTag(17))] = false;
  }
  return set;
}

bool WritesGpsTag(uint16_t tag, const GpsFix& fix, int TrackRecordSize) {
  // The first test is needed because Has() is also false for a tag outside the list, which would
  // otherwise count as one to write.
  return IsWrittenGpsTag(tag) && !GpsTagSet::ForFix(fix, TrackRecordSize).Has(tag);
}

GpsTagSet GpsTagSet::ForTrack(int TrackRecordSize, bool FixHasAltitude) {
  GpsTagSet set;
  for (uint16_t tag : {14, 15, 16, 17}) set.Set(tag);
  if (!FixHasAltitude) {
    set.Set(5);
    set.Set(6);
  }
  if (TrackRecordSize != 20) {
    set.Set(12);
    set.Set(13);
  }
  return set;
}

bool GpsTagSet::Has(uint16_t tag) const {
  const int index = IndexOfWrittenTag(tag);
  return index >= 0 && present_[index];
}

void GpsTagSet::Set(uint16_t tag) {
  const int index = IndexOfWrittenTag(tag);
  if (index >= 0) present_[index] = true;
}

int GpsTagSet::MissingCount() const {
  // With a TRL20 track, an altitude and no directions, a fresh set gives 10: the 14 written tags
  // less the four direction tags.
  return static_cast<int>(std::count(present_.begin(), present_.end(), false));
}

double RoundHalfEven(double x) {
  const double lower = std::floor(x);
  const double rest = x - lower;
  if (rest > 0.5) return lower + 1.0;
  if (rest < 0.5) return lower;
  // An exact half goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4. Because floor() rounds
  // down, -2.5 has lower = -3, which is odd, and gives -2.
  return std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1.0;
}

// The sign is dropped here and survives only in the reference entry (tag 1 or 3). For 51.5074 the
// fraction is 182664, which splits into 30 minutes and 2664 hundredths, that is 51° 30' 26.64".
GpsAngle EncodeGpsAngle(double value) {
  const double magnitude = std::fabs(value);
  const auto fraction = static_cast<uint32_t>(RoundHalfEven(HundredthsOfSecondsOfFraction(magnitude)));
  GpsAngle angle;
  angle.degrees = static_cast<uint32_t>(std::trunc(magnitude));
  angle.minutes = fraction / 6000;
  angle.hundredths_of_seconds = fraction % 6000;
  return angle;
}

// The sign goes into tag 5, so -12.5 gives 1250 here.
uint32_t EncodeAltitudeHundredths(double value) {
  return static_cast<uint32_t>(RoundHalfEven(std::fabs(value) * 100.0));
}

uint32_t EncodeSpeedHundredths(double value) {
  const double hundredths = RoundHalfEven(value * 100.0);
  // A slightly negative speed such as -0.001 rounds to zero and passes GpsFixFitsTags().
  return hundredths <= 0.0 ? 0 : static_cast<uint32_t>(hundredths);
}

uint32_t EncodeDirectionHundredths(double degrees) {
  const double hundredths = RoundHalfEven(degrees * 100.0);
  // A full turn is the same direction as 0, so 360, which GpsFixFitsTags() accepts, is written as
  // 0 too.
  return hundredths <= 0.0 || hundredths >= 36000.0 ? 0 : static_cast<uint32_t>(hundredths);
}

GpsTimeOfDay EncodeGpsTimeStamp(int64_t FixTime) {
  // Of a time before 1970 too: the seconds since the midnight before it.
  const int64_t of_day = (FixTime % 86400 + 86400) % 86400;
  // The C++ remainder takes the sign of the dividend, hence the added day above: a FixTime of -1
  // becomes 86399, which is 23:59:59.
  return GpsTimeOfDay{static_cast<uint32_t>(of_day / 3600), static_cast<uint32_t>(of_day % 3600 / 60),
                      static_cast<uint32_t>(of_day % 60)};
}

std::string EncodeGpsDateStamp(int64_t FixTime) { return FormatExifDate(FixTime); }

bool GpsFixFitsTags(const GpsFix& fix, int TrackRecordSize, std::string* why) {
  // `why` may be null, as when a caller wants only the answer. The checks stop at the first value
  // that fails, so `why` names just that one.
  auto refuse = [why](const char* what, double value) {
    if (why) *why = std::string(what) + " " + std::to_string(value) + " cannot be written as a GPS tag";
    return false;
  };
  for (auto [what, value] : {std::pair{"latitude", fix.Latitude()}, std::pair{"longitude", fix.Longitude()}}) {
    // Degrees must fit a 32-bit numerator; the minutes and seconds then always do.
    if (!std::isfinite(value) || std::fabs(static_cast<double>(value)) >= kMaxNumerator + 1.0) {
      return refuse(what, value);
    }
  }
  // An altitude is checked only when the fix has one, since tags 5 and 6 are left out otherwise.
  // The limit applies to the rounded value, which is what gets converted.
  if (fix.FixHasAltitude && (!std::isfinite(fix.Altitude()) ||
                             RoundHalfEven(std::fabs(fix.Altitude()) * 100.0) > kMaxNumerator)) {
    return refuse("altitude", fix.Altitude());
  }
  if (TrackRecordSize == 20) {
    // A speed that is not finite is mapped to -1 so that the range test below refuses it; NaN
    // itself would pass both comparisons. With any other TrackRecordSize the speed is not looked
    // at, which AsWritten() uses to fall back to 16.
    const double hundredths =
        std::isfinite(fix.Speed()) ? RoundHalfEven(fix.Speed() * 100.0) : -1.0;
    if (hundredths < 0.0 || hundredths > kMaxNumerator) return refuse("speed", fix.Speed());
  }
  for (auto [what, direction] : {std::pair{"direction of travel", fix.FixTrack},
                                 std::pair{"image direction", fix.FixImgDirection}}) {
    if (direction && (!std::isfinite(*direction) || *direction < 0 || *direction > 360)) {
      return refuse(what, *direction);
    }
  }
  // The date stamp has room for a year of four digits.
  if (fix.FixTime < kFirstDateStampSecond || fix.FixTime > kLastDateStampSecond) {
    if (why) {
      *why = "the time " + std::to_string(fix.FixTime) +
             " lies outside the years 0001 to 9999 of a GPS date stamp";
    }
    return false;
  }
  return true;
}

GpsEntryWriter::GpsEntryWriter(TiffOutput& out, const GpsFix& fix, int TrackRecordSize)
    : out_(out), fix_(fix), track_record_size_(TrackRecordSize) {}

// Writes the entry at the current position and its values behind everything written so far. With
// 200 bytes of output and the entry at 100, the values go to 200; with the entry at 100 as the
// very end, they go to 112, right behind it.
void GpsEntryWriter::WriteAppendedEntry(uint16_t tag, uint16_t type, uint32_t count,
                                        const uint8_t* values, size_t size) {
  Stream& target = out_.stream();
  const uint64_t after_entry = target.Position() + 12;
  // The entry normally stands in space reserved before; should it extend the output, the values
  // go behind it. Entries lie on a word boundary, so only values appended behind others may need
  // a byte in front to start on one.
  if (target.Size() >= after_entry) out_.PadToEven();
  // The size is read again here so that a padding byte just added is counted.
  const uint64_t values_at = std::max(target.Size(), after_entry);
  uint8_t offset[4];
  PutInOrder32(offset, out_.OffsetOf(values_at), out_.IntelOrder());
  out_.Entry(tag, type, count, offset);
  target.Seek(values_at);
  target.Write(values, size);
  // Back behind the entry, not the values: the next entry must land in the adjoining 12 bytes.
  target.Seek(after_entry);
}

void GpsEntryWriter::WriteGpsInlineEntry(uint8_t tag) {
  // The zero filling supplies the terminating zero that the ASCII count of 2 includes, and the
  // unused rest of the value field.
  uint8_t value[4] = {0, 0, 0, 0};
  switch (tag) {
    case 1:
      // Zero counts as north, and likewise as east and as above sea level below.
      value[0] = fix_.Latitude() >= 0 ? 'N' : 'S';
      return out_.Entry(tag, kTypeAscii, 2, value);
    case 3:
      value[0] = fix_.Longitude() >= 0 ? 'E' : 'W';
      return out_.Entry(tag, kTypeAscii, 2, value);
    case 5:
      value[0] = fix_.Altitude() >= 0 ? 0 : 1;
      return out_.Entry(tag, kTypeByte, 1, value);
    case 12:
      value[0] = 'K';
      return out_.Entry(tag, kTypeAscii, 2, value);
    case 14:
    case 16:
      value[0] = 'T';
      return out_.Entry(tag, kTypeAscii, 2, value);
    default:
      return;
  }
}

void GpsEntryWriter::WriteGpsRationalEntry(uint8_t tag) {
  std::vector<uint8_t> values;
  uint32_t count = 3;
  switch (tag) {
    case 2:
    case 4: {
      const GpsAngle angle = EncodeGpsAngle(tag == 2 ? fix_.Latitude() : fix_.Longitude());
      values = RationalBytes(out_.IntelOrder(), {{angle.degrees, 1}, {angle.minutes, 1}, {angle.hundredths_of_seconds, 100}});
      break;
    }
    case 6:
      count = 1;
      values = RationalBytes(out_.IntelOrder(), {{EncodeAltitudeHundredths(fix_.Altitude()), 100}});
      break;
    case 7: {
      const GpsTimeOfDay time = EncodeGpsTimeStamp(fix_.FixTime);
      values = RationalBytes(out_.IntelOrder(), {{time.hours, 1}, {time.minutes, 1}, {time.seconds, 1}});
      break;
    }
    case 13:
      count = 1;
      values = RationalBytes(out_.IntelOrder(), {{EncodeSpeedHundredths(fix_.Speed()), 100}});
      break;
    case 15:
    case 17: {
      const std::optional<double> direction = tag == 15 ? fix_.FixTrack : fix_.FixImgDirection;
      // Without the direction no entry is written and the position does not move.
      if (!direction) return;
      count = 1;
      values = RationalBytes(out_.IntelOrder(), {{EncodeDirectionHundredths(*direction), 100}});
      break;
    }
    default:
      return;
  }
  WriteAppendedEntry(tag, kTypeRational, count, values.data(), values.size());
}

void GpsEntryWriter::WriteGpsDateStampEntry() {
  std::string text = EncodeGpsDateStamp(fix_.FixTime);
  // Fixes the text at 10 characters, so that with the zero byte it matches the count of 11 and the
  // 11 bytes that NewGpsIfdSize() adds.
  text.resize(10);
  const uint8_t zero = 0;
  std::vector<uint8_t> values(text.begin(), text.end());
  values.push_back(zero);
  WriteAppendedEntry(kGpsDateStampTag, kTypeAscii, 11, values.data(), values.size());
}

void GpsEntryWriter::WriteEntryFor(uint16_t tag) {
  switch (tag) {
    case 1:
    case 3:
    case 5:
    case 12:
    case 14:
    case 16:
      return WriteGpsInlineEntry(static_cast<uint8_t>(tag));
    case 2:
    case 4:
    case 6:
    case 7:
    case 13:
    case 15:
    case 17:
      return WriteGpsRationalEntry(static_cast<uint8_t>(tag));
    case 29:
      return WriteGpsDateStampEntry();
    default:
      return;
  }
}

// The 11 are GPSVersionID and the ten tags other than directions. This must agree with what
// WritesGpsTag() lets through in WriteNewGpsIfd(), or the stored count would not match the
// entries.
uint16_t GpsEntryWriter::EntryCount() const {
  const int directions = (fix_.FixTrack ? 2 : 0) + (fix_.FixImgDirection ? 2 : 0);
  return static_cast<uint16_t>((with_speed() ? 11 : 9) - (fix_.FixHasAltitude ? 0 : 2) + directions);
}

uint32_t GpsEntryWriter::NewGpsIfdSize() const {
  const uint32_t directions = (fix_.FixTrack ? 8 : 0) + (fix_.FixImgDirection ? 8 : 0);
  // In tag order: latitude, longitude, altitude, time, speed, directions, date stamp. With a TRL20
  // track, an altitude and no directions that is 99 bytes, and with 11 entries 2 + 132 + 4 + 99 =
  // 237. The only odd length comes last, so no padding falls between the values.
  const uint32_t values =
      24 + 24 + (fix_.FixHasAltitude ? 8 : 0) + 24 + (with_speed() ? 8 : 0) + directions + 11;
  return 2 + uint32_t{EntryCount()} * 12 + 4 + values;
}

void GpsEntryWriter::WriteNewGpsIfd() {
  const uint16_t entries = EntryCount();
  // The whole IFD is reserved before any value is appended, so that the values follow its link.
  Stream& target = out_.stream();
  const uint64_t ifd_at = target.Position();
  out_.U16(entries);
  const uint8_t version[4] = {2, 2, 0, 0};
  out_.Entry(kGpsVersionIdTag, kTypeByte, 4, version);
  // Room for the remaining entries, and 4 zero bytes that stay as the next-IFD link.
  out_.Zeros(uint64_t{entries - 1u} * 12 + 4);
  // Back to the slot behind the count and GPSVersionID, which the loop fills from there on.
  target.Seek(ifd_at + 2 + 12);
  // The list is ascending, as TIFF requires of the entries in an IFD. Tag 29 is written last,
  // which leaves the output at the link and not at its end.
  for (uint16_t tag : kWrittenGpsTags) {
    if (WritesGpsTag(tag, fix_, track_record_size_)) WriteEntryFor(tag);
  }
}

}  // namespace viva
