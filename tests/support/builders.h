// Small byte-level fixtures: TIFF structures and JPEG files built in memory, in either byte order,
// so that a test shows the bytes that matter and nothing else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace viva::testing {

using Bytes = std::vector<uint8_t>;

// TIFF field types.
enum TiffType : uint16_t {
  kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5,
  kSByte = 6, kUndefined = 7, kSShort = 8, kSLong = 9, kSRational = 10, kFloat = 11, kDouble = 12,
};

// Appends integers in one byte order.
class ByteWriter {
 public:
  explicit ByteWriter(bool intel) : intel_(intel) {}
  void U8(uint8_t v) { bytes_.push_back(v); }
  void U16(uint16_t v);
  void U32(uint32_t v);
  void Append(const Bytes& b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }
  void Text(const std::string& s) { bytes_.insert(bytes_.end(), s.begin(), s.end()); }
  const Bytes& bytes() const { return bytes_; }
  bool intel() const { return intel_; }

 private:
  bool intel_;
  Bytes bytes_;
};

// The bytes of values in one byte order.
Bytes U16s(bool intel, std::initializer_list<uint16_t> values);
Bytes U32s(bool intel, std::initializer_list<uint32_t> values);
Bytes Rationals(bool intel, std::initializer_list<std::pair<uint32_t, uint32_t>> values);
// The text with its terminating zero byte.
Bytes AsciiZ(const std::string& text);
// `n` bytes that repeat nowhere, as compressed image data and most metadata do not, the same for
// the same seed on every platform.
Bytes NoiseBytes(size_t n, uint32_t seed);

// A TIFF structure: a header, then the IFDs in the order they were added, each followed by its
// out-of-line values (no padding). Offsets count from the header's first byte.
class TiffBuilder {
 public:
  explicit TiffBuilder(bool intel) : intel_(intel) {}

  // Adds an empty IFD and returns its number. IFD 0 is the one the header points to.
  int AddIfd();
  // An entry whose value bytes are given as they stand in the file (already in the byte order).
  // Four bytes or fewer stand in the entry (padded with zeros), more are placed out of line.
  void Add(int ifd, uint16_t tag, uint16_t type, uint32_t count, const Bytes& value);
  void AddShort(int ifd, uint16_t tag, uint16_t value);
  void AddLong(int ifd, uint16_t tag, uint32_t value);
  void AddAscii(int ifd, uint16_t tag, const std::string& text);  // count includes the zero byte
  // A LONG entry holding the offset of another IFD (Exif, GPS, Interoperability pointers).
  void AddPointer(int ifd, uint16_t tag, int target_ifd);
  // An entry whose 4-byte value field holds `raw` as is (an offset that points anywhere).
  void AddRaw(int ifd, uint16_t tag, uint16_t type, uint32_t count, uint32_t raw);
  // The link from one IFD to the next (IFD0 to IFD1).
  void Link(int ifd, int next_ifd) { links_.push_back({ifd, next_ifd}); }
  // Places `data` after the last IFD and adds JPEGInterchangeFormat (513) and its length (514) to
  // the IFD.
  void SetThumbnail(int ifd, const Bytes& data);

  // The offset at which an IFD will stand in Build()'s result.
  uint32_t IfdOffset(int ifd) const;
  // The offset at which the thumbnail data will stand.
  uint32_t ThumbnailOffset() const;
  Bytes Build() const;
  bool intel() const { return intel_; }

 private:
  struct Entry {
    uint16_t tag, type;
    uint32_t count;
    Bytes value;
    int pointer_to = -1;
    bool raw = false;
    uint32_t raw_value = 0;
    bool thumbnail_offset = false;
  };
  uint32_t IfdSize(int ifd) const;
  bool intel_;
  std::vector<std::vector<Entry>> ifds_;
  std::vector<std::pair<int, int>> links_;
  Bytes thumbnail_;
};

// A TIFF structure laid out by hand: the test puts each IFD and each run of bytes at the offset it
// chooses (values outside a MakerNote's count, a private IFD, data no IFD names), in either byte
// order; the bytes in between are zero. The header names IFD0.
class TiffLayout {
 public:
  // One IFD entry: its value field as a number in the layout's byte order (an offset, a LONG), or,
  // with `field` set, as these bytes (inline values of any type).
  struct Field {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    uint32_t value = 0;
    Bytes field;
  };

  TiffLayout(bool intel, uint32_t ifd0);
  // An IFD at `offset`: its entries in the order given, then its link.
  TiffLayout& Ifd(uint32_t offset, const std::vector<Field>& entries, uint32_t link = 0);
  // Bytes as they stand at `offset`.
  TiffLayout& Put(uint32_t offset, const Bytes& bytes);
  // The structure, `size` bytes long (0: up to the last byte put).
  Bytes Build(size_t size = 0) const;
  bool intel() const { return intel_; }

 private:
  bool intel_;
  Bytes bytes_;
};

// A JPEG file assembled segment by segment.
class JpegBuilder {
 public:
  JpegBuilder& Soi();
  // A marker segment FF mm with its big-endian length (payload + 2) and payload.
  JpegBuilder& Segment(uint8_t marker, const Bytes& payload);
  // APP1 "Exif\0\0" followed by the TIFF structure; the TIFF header lands at Size() + 10.
  JpegBuilder& ExifApp1(const Bytes& tiff);
  JpegBuilder& Raw(const Bytes& bytes);
  // A minimal DQT, SOF0, DHT, SOS with some entropy-coded bytes, and EOI.
  JpegBuilder& ImageAndEoi();
  size_t Size() const { return bytes_.size(); }
  Bytes Build() const { return bytes_; }

 private:
  Bytes bytes_;
};

// One TRL16 record: time, latitude, longitude little-endian; bytes 12 to 14 the high three bytes
// of the altitude single; byte 15 unused.
Bytes Trl16Record(uint32_t time, float latitude, float longitude, float altitude);

// A run of that: one TRL16 record at each of `times`, at 35 N, 135 E, 10 m.
Bytes Trl16Records(std::initializer_list<uint32_t> times);

// The track the window tests run against: a TRL16 log with a point every 200 seconds from
// 1241140000 to 1241154000 (all of one high half, so the layout needs no question), at 35 N,
// 135 E, 10 m. A photo taken at 2009:05:01 12:00:00 in Japan, give or take a few hours, is
// within 100 seconds of a point.
Bytes DenseTrl16Track();

// A small photo: SOI, APP1 Exif with IFD0 -> Exif IFD holding DateTimeOriginal, image, EOI.
Bytes PhotoWithDate(bool intel, const std::string& date_time_original);

// A phone's photo: SOI, APP1 Exif with IFD0 -> Exif IFD (DateTimeOriginal, unless empty) and
// -> GPS IFD holding a position (degrees, minutes and hundredths of seconds with their N/S, E/W
// references), image, EOI.
Bytes PhotoWithPosition(bool intel, double latitude, double longitude,
                        const std::string& date_time_original = "2024:05:17 10:00:00");

// The fields of a camera's or a phone's photo; an empty text, or no value, leaves its tag out.
struct PhotoFields {
  std::string make = "Maker";
  std::string model;
  std::string body_serial;           // Exif BodySerialNumber
  std::string date_time_original;    // "YYYY:MM:DD hh:mm:ss"
  std::string offset_time_original;  // "+03:00"
  std::optional<double> latitude;    // with longitude: the GPS position and its references
  std::optional<double> longitude;
  std::string gps_date;              // GPSDateStamp "YYYY:MM:DD"
  std::optional<double> gps_seconds_of_day;  // GPSTimeStamp as hours, minutes, hundredths of seconds
};
// A JPEG photo of those fields: IFD0 with Make and Model, the Exif IFD with the times and the
// serial number, the GPS IFD when a position or a GPS time is given.
Bytes PhotoOf(bool intel, const PhotoFields& fields);

}  // namespace viva::testing
