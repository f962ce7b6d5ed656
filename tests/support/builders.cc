#include "support/builders.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <stdexcept>

namespace viva::testing {

void ByteWriter::U16(uint16_t v) {
  if (intel_) {
    U8(v & 0xFF);
    U8(v >> 8);
  } else {
    U8(v >> 8);
    U8(v & 0xFF);
  }
}

void ByteWriter::U32(uint32_t v) {
  if (intel_) {
    U16(v & 0xFFFF);
    U16(v >> 16);
  } else {
    U16(v >> 16);
    U16(v & 0xFFFF);
  }
}

Bytes U16s(bool intel, std::initializer_list<uint16_t> values) {
  ByteWriter w(intel);
  for (auto v : values) w.U16(v);
  return w.bytes();
}

Bytes U32s(bool intel, std::initializer_list<uint32_t> values) {
  ByteWriter w(intel);
  for (auto v : values) w.U32(v);
  return w.bytes();
}

Bytes Rationals(bool intel, std::initializer_list<std::pair<uint32_t, uint32_t>> values) {
  ByteWriter w(intel);
  for (auto [n, d] : values) {
    w.U32(n);
    w.U32(d);
  }
  return w.bytes();
}

Bytes NoiseBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(n);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

Bytes AsciiZ(const std::string& text) {
  Bytes b(text.begin(), text.end());
  b.push_back(0);
  return b;
}

TiffLayout::TiffLayout(bool intel, uint32_t ifd0) : intel_(intel) {
  ByteWriter header(intel);
  header.Text(intel ? "II" : "MM");
  header.U16(42);
  header.U32(ifd0);
  Put(0, header.bytes());
}

TiffLayout& TiffLayout::Put(uint32_t offset, const Bytes& bytes) {
  if (bytes_.size() < offset + bytes.size()) bytes_.resize(offset + bytes.size(), 0);
  std::copy(bytes.begin(), bytes.end(), bytes_.begin() + offset);
  return *this;
}

TiffLayout& TiffLayout::Ifd(uint32_t offset, const std::vector<Field>& entries, uint32_t link) {
  ByteWriter w(intel_);
  w.U16(static_cast<uint16_t>(entries.size()));
  for (const Field& e : entries) {
    w.U16(e.tag);
    w.U16(e.type);
    w.U32(e.count);
    if (e.field.empty()) {
      w.U32(e.value);
    } else {
      Bytes field = e.field;
      field.resize(4, 0);
      w.Append(field);
    }
  }
  w.U32(link);
  return Put(offset, w.bytes());
}

Bytes TiffLayout::Build(size_t size) const {
  Bytes built = bytes_;
  if (size != 0) built.resize(size, 0);
  return built;
}

int TiffBuilder::AddIfd() {
  ifds_.emplace_back();
  return static_cast<int>(ifds_.size()) - 1;
}

void TiffBuilder::Add(int ifd, uint16_t tag, uint16_t type, uint32_t count, const Bytes& value) {
  ifds_.at(ifd).push_back(Entry{tag, type, count, value});
}

void TiffBuilder::AddShort(int ifd, uint16_t tag, uint16_t value) {
  Add(ifd, tag, kShort, 1, U16s(intel_, {value}));
}

void TiffBuilder::AddLong(int ifd, uint16_t tag, uint32_t value) {
  Add(ifd, tag, kLong, 1, U32s(intel_, {value}));
}

void TiffBuilder::AddAscii(int ifd, uint16_t tag, const std::string& text) {
  Bytes z = AsciiZ(text);
  Add(ifd, tag, kAscii, static_cast<uint32_t>(z.size()), z);
}

void TiffBuilder::AddPointer(int ifd, uint16_t tag, int target_ifd) {
  Entry e{tag, kLong, 1, {}};
  e.pointer_to = target_ifd;
  ifds_.at(ifd).push_back(e);
}

void TiffBuilder::AddRaw(int ifd, uint16_t tag, uint16_t type, uint32_t count, uint32_t raw) {
  Entry e{tag, type, count, {}};
  e.raw = true;
  e.raw_value = raw;
  ifds_.at(ifd).push_back(e);
}

void TiffBuilder::SetThumbnail(int ifd, const Bytes& data) {
  thumbnail_ = data;
  Entry offset{513, kLong, 1, {}};
  offset.thumbnail_offset = true;
  ifds_.at(ifd).push_back(offset);
  AddLong(ifd, 514, static_cast<uint32_t>(data.size()));
}

uint32_t TiffBuilder::IfdSize(int ifd) const {
  uint32_t size = 2 + 12 * static_cast<uint32_t>(ifds_[ifd].size()) + 4;
  for (const Entry& e : ifds_[ifd]) {
    if (!e.raw && e.pointer_to < 0 && !e.thumbnail_offset && e.value.size() > 4) {
      size += static_cast<uint32_t>(e.value.size());
    }
  }
  return size;
}

uint32_t TiffBuilder::IfdOffset(int ifd) const {
  uint32_t offset = 8;
  for (int i = 0; i < ifd; ++i) offset += IfdSize(i);
  return offset;
}

uint32_t TiffBuilder::ThumbnailOffset() const { return IfdOffset(static_cast<int>(ifds_.size())); }

Bytes TiffBuilder::Build() const {
  ByteWriter w(intel_);
  w.Text(intel_ ? "II" : "MM");
  w.U16(42);
  w.U32(ifds_.empty() ? 0 : 8);
  for (int i = 0; i < static_cast<int>(ifds_.size()); ++i) {
    const auto& entries = ifds_[i];
    uint32_t next_value = IfdOffset(i) + 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
    w.U16(static_cast<uint16_t>(entries.size()));
    Bytes out_of_line;
    for (const Entry& e : entries) {
      w.U16(e.tag);
      w.U16(e.type);
      w.U32(e.count);
      if (e.raw) {
        w.U32(e.raw_value);
      } else if (e.pointer_to >= 0) {
        w.U32(IfdOffset(e.pointer_to));
      } else if (e.thumbnail_offset) {
        w.U32(ThumbnailOffset());
      } else if (e.value.size() > 4) {
        w.U32(next_value);
        next_value += static_cast<uint32_t>(e.value.size());
        out_of_line.insert(out_of_line.end(), e.value.begin(), e.value.end());
      } else {
        Bytes v = e.value;
        v.resize(4, 0);
        w.Append(v);
      }
    }
    uint32_t next_ifd = 0;
    for (auto [from, to] : links_) {
      if (from == i) next_ifd = IfdOffset(to);
    }
    w.U32(next_ifd);
    w.Append(out_of_line);
  }
  w.Append(thumbnail_);
  return w.bytes();
}

JpegBuilder& JpegBuilder::Soi() {
  bytes_.push_back(0xFF);
  bytes_.push_back(0xD8);
  return *this;
}

JpegBuilder& JpegBuilder::Segment(uint8_t marker, const Bytes& payload) {
  if (payload.size() + 2 > 0xFFFF) throw std::length_error("segment too long");
  const size_t length = payload.size() + 2;
  bytes_.insert(bytes_.end(), {0xFF, marker, static_cast<uint8_t>(length >> 8),
                               static_cast<uint8_t>(length & 0xFF)});
  bytes_.insert(bytes_.end(), payload.begin(), payload.end());
  return *this;
}

JpegBuilder& JpegBuilder::ExifApp1(const Bytes& tiff) {
  Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
  payload.insert(payload.end(), tiff.begin(), tiff.end());
  return Segment(0xE1, payload);
}

JpegBuilder& JpegBuilder::Raw(const Bytes& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

JpegBuilder& JpegBuilder::ImageAndEoi() {
  Bytes dqt(65, 1);
  dqt[0] = 0;
  Segment(0xDB, dqt);
  Segment(0xC0, {8, 0, 8, 0, 8, 1, 1, 0x11, 0});
  Segment(0xC4, {0x00, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  Segment(0xDA, {1, 1, 0, 0, 63, 0});
  Raw({0x12, 0x34, 0xFF, 0x00, 0x56, 0x78, 0x9A});
  Raw({0xFF, 0xD9});
  return *this;
}

Bytes PhotoWithDate(bool intel, const std::string& date_time_original) {
  TiffBuilder tiff(intel);
  const int ifd0 = tiff.AddIfd();
  const int exif = tiff.AddIfd();
  tiff.AddAscii(ifd0, 271, "Maker");
  tiff.AddPointer(ifd0, 34665, exif);
  tiff.AddAscii(exif, 36867, date_time_original);
  return JpegBuilder().Soi().Segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0})
      .ExifApp1(tiff.Build())
      .ImageAndEoi()
      .Build();
}

Bytes Trl16Record(uint32_t time, float latitude, float longitude, float altitude) {
  Bytes record(16, 0);
  auto put = [&record](size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) record[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  put(0, time);
  put(4, std::bit_cast<uint32_t>(latitude));
  put(8, std::bit_cast<uint32_t>(longitude));
  const uint32_t altitude_bits = std::bit_cast<uint32_t>(altitude);
  record[12] = static_cast<uint8_t>(altitude_bits >> 8);
  record[13] = static_cast<uint8_t>(altitude_bits >> 16);
  record[14] = static_cast<uint8_t>(altitude_bits >> 24);
  return record;
}

Bytes Trl16Records(std::initializer_list<uint32_t> times) {
  Bytes bytes;
  for (const uint32_t t : times) {
    const Bytes record = Trl16Record(t, 35.0f, 135.0f, 10.0f);
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  return bytes;
}

Bytes DenseTrl16Track() {
  Bytes bytes;
  for (uint32_t t = 1241140000; t <= 1241154000; t += 200) {
    const Bytes record = Trl16Record(t, 35.0f, 135.0f, 10.0f);
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  return bytes;
}

Bytes PhotoWithPosition(bool intel, double latitude, double longitude,
                        const std::string& date_time_original) {
  TiffBuilder tiff(intel);
  const int ifd0 = tiff.AddIfd();
  const int exif = tiff.AddIfd();
  const int gps = tiff.AddIfd();
  tiff.AddAscii(ifd0, 271, "Phone");
  tiff.AddPointer(ifd0, 34665, exif);
  tiff.AddPointer(ifd0, 34853, gps);
  if (!date_time_original.empty()) tiff.AddAscii(exif, 36867, date_time_original);
  const auto dms = [intel](double degrees) {
    const uint32_t hundredths = static_cast<uint32_t>(std::llround(std::abs(degrees) * 360000));
    return Rationals(intel, {{hundredths / 360000, 1},
                             {hundredths / 6000 % 60, 1},
                             {hundredths % 6000, 100}});
  };
  tiff.AddAscii(gps, 1, latitude < 0 ? "S" : "N");
  tiff.Add(gps, 2, kRational, 3, dms(latitude));
  tiff.AddAscii(gps, 3, longitude < 0 ? "W" : "E");
  tiff.Add(gps, 4, kRational, 3, dms(longitude));
  return JpegBuilder().Soi().ExifApp1(tiff.Build()).ImageAndEoi().Build();
}

Bytes PhotoOf(bool intel, const PhotoFields& fields) {
  TiffBuilder tiff(intel);
  const int ifd0 = tiff.AddIfd();
  const int exif = tiff.AddIfd();
  const bool has_gps = (fields.latitude && fields.longitude) || !fields.gps_date.empty() ||
                       fields.gps_seconds_of_day;
  const int gps = has_gps ? tiff.AddIfd() : -1;
  if (!fields.make.empty()) tiff.AddAscii(ifd0, 271, fields.make);
  if (!fields.model.empty()) tiff.AddAscii(ifd0, 272, fields.model);
  tiff.AddPointer(ifd0, 34665, exif);
  if (has_gps) tiff.AddPointer(ifd0, 34853, gps);
  if (!fields.date_time_original.empty()) tiff.AddAscii(exif, 36867, fields.date_time_original);
  if (!fields.offset_time_original.empty()) tiff.AddAscii(exif, 0x9011, fields.offset_time_original);
  if (!fields.body_serial.empty()) tiff.AddAscii(exif, 0xA431, fields.body_serial);
  if (!has_gps) return JpegBuilder().Soi().ExifApp1(tiff.Build()).ImageAndEoi().Build();
  const auto dms = [intel](double degrees) {
    const uint64_t hundredths = static_cast<uint64_t>(std::llround(std::abs(degrees) * 360000));
    return Rationals(intel, {{static_cast<uint32_t>(hundredths / 360000), 1},
                             {static_cast<uint32_t>(hundredths / 6000 % 60), 1},
                             {static_cast<uint32_t>(hundredths % 6000), 100}});
  };
  if (fields.latitude && fields.longitude) {
    tiff.AddAscii(gps, 1, *fields.latitude < 0 ? "S" : "N");
    tiff.Add(gps, 2, kRational, 3, dms(*fields.latitude));
    tiff.AddAscii(gps, 3, *fields.longitude < 0 ? "W" : "E");
    tiff.Add(gps, 4, kRational, 3, dms(*fields.longitude));
  }
  if (fields.gps_seconds_of_day) {
    const uint64_t hundredths = static_cast<uint64_t>(std::llround(*fields.gps_seconds_of_day * 100));
    tiff.Add(gps, 7, kRational, 3,
             Rationals(intel, {{static_cast<uint32_t>(hundredths / 360000), 1},
                               {static_cast<uint32_t>(hundredths / 6000 % 60), 1},
                               {static_cast<uint32_t>(hundredths % 6000), 100}}));
  }
  if (!fields.gps_date.empty()) tiff.AddAscii(gps, 29, fields.gps_date);
  return JpegBuilder().Soi().ExifApp1(tiff.Build()).ImageAndEoi().Build();
}

}  // namespace viva::testing
