// The GPS information that a rewritten photo receives: the GPS tags viva writes (plus
// GPSVersionID in a GPS IFD of its own), their value encodings, the single IFD entries, and the
// complete GPS IFD appended to a photo that has none.
//
// Everything is written in Intel (little-endian) byte order. Offsets written into entries count
// from the TIFF header, which lies at file offset ExifBase in the output. Out-of-line values are
// appended at the end of the output on a word boundary (TiffOutput::PadToEven()).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "exif_write/photo_write.h"
#include "exif_write/tiff_output.h"

namespace viva {

// The written GPS tags in ascending order: latitude reference and value (1, 2), longitude
// reference and value (3, 4), altitude reference and value (5, 6), time stamp (7), speed
// reference and value (12, 13; TRL20 tracks only), the direction of travel's reference and value
// (GPSTrackRef, GPSTrack: 14, 15) and the image direction's (GPSImgDirectionRef,
// GPSImgDirection: 16, 17), each pair only when the fix has that direction, and date stamp (29).
inline constexpr std::array<uint16_t, 14> kWrittenGpsTags = {1,  2,  3,  4,  5,  6,  7,
                                                             12, 13, 14, 15, 16, 17, 29};

// True for the tags of kWrittenGpsTags.
bool IsWrittenGpsTag(uint16_t tag);

// True when a photo written with `fix` and TrackRecordSize receives `tag`: a written tag that
// GpsTagSet::ForFix does not set.
bool WritesGpsTag(uint16_t tag, const GpsFix& fix, int TrackRecordSize);

// Which written tags a GPS IFD already holds (GpsTagsPresent). A tag whose flag is set is never
// added; with a TRL16 track the speed tags 12 and 13 start set, so they are never written.
class GpsTagSet {
 public:
  // The flags at the start of one photo: all clear, except 12 and 13 unless TrackRecordSize is 20,
  // 5 and 6 when the fix has no altitude, and 14 to 17 (no directions).
  static GpsTagSet ForTrack(int TrackRecordSize, bool FixHasAltitude = true);
  // The same for `fix`, whose directions clear 14 and 15 (FixTrack), 16 and 17 (FixImgDirection).
  static GpsTagSet ForFix(const GpsFix& fix, int TrackRecordSize);

  bool Has(uint16_t tag) const;
  // Sets the flag of a written tag; other tags are ignored.
  void Set(uint16_t tag);
  // How many written tags have no flag yet.
  int MissingCount() const;

 private:
  std::array<bool, kWrittenGpsTags.size()> present_{};
};

// Degrees, minutes and hundredths of seconds of a latitude's or longitude's magnitude.
struct GpsAngle {
  uint32_t degrees = 0;
  uint32_t minutes = 0;
  uint32_t hundredths_of_seconds = 0;
};

// The UTC time of day of a fix.
struct GpsTimeOfDay {
  uint32_t hours = 0;
  uint32_t minutes = 0;
  uint32_t seconds = 0;
};

// x rounded to the nearest integer, exact halves to the even neighbour, whatever the floating-point
// environment's rounding mode.
double RoundHalfEven(double x);

// The magnitude of `value` as whole degrees D, then F = (|value| - D) * 360000 rounded (halves to
// even) split into minutes F / 6000 and hundredths of seconds F % 6000. A fraction that rounds up to
// 360000 gives 60 minutes; degrees are never carried. REQUIRES: GpsFixFitsTags() accepted the value.
GpsAngle EncodeGpsAngle(double value);

// |value| * 100 rounded (halves to even): the numerator of an altitude over 100.
// REQUIRES: GpsFixFitsTags() accepted the value.
uint32_t EncodeAltitudeHundredths(double value);

// value * 100 rounded (halves to even): the numerator of a speed over 100.
// REQUIRES: GpsFixFitsTags() accepted the value.
uint32_t EncodeSpeedHundredths(double value);

// A direction in degrees times 100 rounded (halves to even), in 0 to 35999 (359.996 is 0): the
// numerator of GPSTrack and GPSImgDirection over 100. REQUIRES: GpsFixFitsTags() accepted it.
uint32_t EncodeDirectionHundredths(double degrees);

// Hours, minutes and seconds of the UTC time of day of FixTime (seconds since 1970, negative
// before: the day begins at the midnight before it).
GpsTimeOfDay EncodeGpsTimeStamp(int64_t FixTime);

// The UTC date of FixTime as "yyyy:mm:dd" (10 characters, no terminating zero).
std::string EncodeGpsDateStamp(int64_t FixTime);

// Whether every value of `fix` that a photo would receive has an encoding: latitude, longitude and
// altitude finite and small enough for 32-bit numerators, with a TRL20 track a speed whose
// rounded hundredths lie in 0 to 4294967295, directions finite in 0 to 360, and a time in the
// years 0001 to 9999.
// On false, `why` says which value and why.
bool GpsFixFitsTags(const GpsFix& fix, int TrackRecordSize, std::string* why);

// Writes GPS IFD entries and their values to the output of one rewrite.
//
// Each entry writer writes its 12-byte entry at the output's current position and leaves the output
// right behind it, so that entries written one after the other land in consecutive places. Values
// that do not fit in the entry are appended at the end of the output and the entry's value field
// holds their offset from the TIFF header. REQUIRES: the output holds at least its TIFF header's
// offset in bytes, and the values of `fix` passed GpsFixFitsTags().
class GpsEntryWriter {
 public:
  // `out` must outlive the writer.
  GpsEntryWriter(TiffOutput& out, const GpsFix& fix, int TrackRecordSize);

  // Tags 1, 3, 5, 12, 14 and 16: the reference letter (or the altitude reference byte) inline;
  // the directions' reference is "T", true north.
  void WriteGpsInlineEntry(uint8_t tag);
  // Tags 2, 4, 6, 7, 13, 15 and 17: RATIONAL values appended (count 3 for 2, 4 and 7; count 1 for
  // the others).
  void WriteGpsRationalEntry(uint8_t tag);
  // Tag 29: "yyyy:mm:dd" and a zero byte appended (ASCII, count 11).
  void WriteGpsDateStampEntry();
  // Writes the entry of any written tag with its proper writer.
  void WriteEntryFor(uint16_t tag);

  // REQUIRES: the output stands at its end. Appends a whole GPS IFD: the entry count (11 with a
  // TRL20 track, 9 otherwise, 2 fewer without an altitude, 2 more for each direction),
  // GPSVersionID 2.2.0.0 and the written tags in ascending order, the next-IFD link 0, then the
  // appended values in the order of their entries, without gaps.
  void WriteNewGpsIfd();

  // The size of the IFD and values that WriteNewGpsIfd() appends.
  uint32_t NewGpsIfdSize() const;

 private:
  // Writes an entry whose values are appended, then the values themselves.
  void WriteAppendedEntry(uint16_t tag, uint16_t type, uint32_t count, const uint8_t* values,
                          size_t size);
  bool with_speed() const { return track_record_size_ == 20; }
  // The written tags this fix's IFD holds.
  uint16_t EntryCount() const;

  TiffOutput& out_;
  GpsFix fix_;
  int track_record_size_;
};

}  // namespace viva
