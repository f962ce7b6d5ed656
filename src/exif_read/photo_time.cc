#include "exif_read/photo_time.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>


#include "exif_read/date_value.h"
#include "exif_read/jpeg_marker.h"
#include "exif_read/photo_camera.h"
#include "exif_read/shooting_time.h"
#include "exif_read/tiff_input.h"
#include "platform/byte_order.h"
#include "platform/errors.h"
#include "platform/xml_reader.h"

namespace viva {

namespace {

using Bytes = std::vector<uint8_t>;

constexpr char kXmpSignature[] = "http://ns.adobe.com/xap/1.0/";  // and its zero byte
constexpr char kPhotoshopSignature[] = "Photoshop 3.0";            // and its zero byte

// An offset text is 7 bytes with its zero byte; a little more is allowed for writers that pad.
constexpr uint32_t kLongestOffsetText = 16;

constexpr char kExifNamespace[] = "http://ns.adobe.com/exif/1.0/";
constexpr char kPhotoshopNamespace[] = "http://ns.adobe.com/photoshop/1.0/";

constexpr uint16_t kIptcResource = 0x0404;
constexpr uint8_t kIptcTag = 0x1C;
constexpr uint8_t kIptcApplicationRecord = 2;
constexpr uint8_t kIptcDateCreated = 55;
constexpr uint8_t kIptcTimeCreated = 60;

bool StartsWith(const Bytes& bytes, const char* text, size_t n) {
  return bytes.size() >= n && std::memcmp(bytes.data(), text, n) == 0;
}

// The segments that may hold time information, as payloads (without marker and length).
struct Segments {
  Bytes exif;       // the first APP1 Exif
  Bytes xmp;        // the first APP1 XMP packet
  Bytes photoshop;  // the APP13 Photoshop blocks, joined (a block may span segments)
};

Segments ScanSegments(Stream& photo, bool want_fallback) {
  Segments found;
  photo.Seek(0);
  uint8_t soi[2];
  if (photo.Read(soi, 2) != 2 || soi[0] != 0xFF || soi[1] != 0xD8) return found;
  const uint64_t size = photo.Size();
  for (int segment = 0; segment < kMaxSegments; ++segment) {
    uint8_t marker[2];
    if (photo.Read(marker, 2) != 2 || marker[0] != 0xFF) return found;
    if (!SkipFillBytes(photo, marker[1], photo.Position() + kMaxFillBytes - 1)) return found;
    if (marker[1] == 0xDA || marker[1] == 0xD9) return found;  // SOS, EOI: the image begins/ends
    if (marker[1] == 0x01 || (marker[1] >= 0xD0 && marker[1] <= 0xD7)) {
      return found;  // markers without a length have no place here
    }
    uint8_t length_bytes[2];
    if (photo.Read(length_bytes, 2) != 2) return found;
    const uint32_t length = 256u * length_bytes[0] + length_bytes[1];
    if (length < 2) return found;
    const uint64_t next = photo.Position() + (length - 2);
    if (next > size) return found;
    const bool app1 = marker[1] == 0xE1;
    const bool app13 = marker[1] == 0xED;
    if ((app1 && (found.exif.empty() || (want_fallback && found.xmp.empty()))) ||
        (app13 && want_fallback)) {
      Bytes payload(length - 2);
      if (photo.Read(payload.data(), payload.size()) != payload.size()) return found;
      if (app1 && found.exif.empty() && BeginsExifIdentifier(payload.data(), payload.size())) {
        found.exif = std::move(payload);
      } else if (app1 && want_fallback && found.xmp.empty() &&
                 StartsWith(payload, kXmpSignature, sizeof kXmpSignature)) {
        found.xmp.assign(payload.begin() + sizeof kXmpSignature, payload.end());
      } else if (app13 && StartsWith(payload, kPhotoshopSignature, sizeof kPhotoshopSignature)) {
        found.photoshop.insert(found.photoshop.end(), payload.begin() + sizeof kPhotoshopSignature,
                               payload.end());
      }
    }
    photo.Seek(next);
  }
  return found;
}

// The ASCII value of an entry (count bytes, inline when 4 or fewer), up to its zero byte; empty
// for another type, a count of 0 or above kLongestOffsetText, or a value out of reach.
std::optional<std::string> AsciiValue(const TiffInput& tiff, const IfdEntry& entry) {
  if (entry.type != kTypeAscii || entry.count == 0 || entry.count > kLongestOffsetText) {
    return std::nullopt;
  }
  char text[kLongestOffsetText];
  if (entry.count <= 4) {
    std::memcpy(text, entry.field_bytes.data(), entry.count);
  } else if (!tiff.ReadAll(entry.value_field, text, entry.count)) {
    return std::nullopt;
  }
  return std::string(text, std::find(text, text + entry.count, '\0'));
}

// The entry with `tag` in the IFD at `ifd`, or empty.
std::optional<IfdEntry> FindEntry(const TiffInput& tiff, uint64_t ifd, uint16_t tag) {
  std::optional<IfdEntry> found;
  if (ifd < 8) return found;
  ForEachIfdEntry(tiff, ifd, [&](const IfdEntry& entry, uint64_t) {
    if (entry.tag == tag) found = entry;
    return !found;
  });
  return found;
}

std::optional<int32_t> ExifOffset(const Bytes& exif) {
  if (exif.size() <= kExifIdentifierSize) return std::nullopt;
  const uint8_t* data = exif.data() + kExifIdentifierSize;
  const size_t size = exif.size() - kExifIdentifierSize;
  // "II" is Intel order; anything else is read as Motorola, as the shooting-time reader reads it.
  return ExifOffsetTime(TiffInput(data, size, size >= 2 && data[0] == 'I' && data[1] == 'I'));
}

bool Digits(std::string_view text, size_t at, size_t n, int* value) {
  if (at + n > text.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  *value = v;
  return true;
}

// Local seconds of a calendar time, through the Exif date parser (which rejects days that do not
// exist and times past 23:59:59).
std::optional<int64_t> LocalSeconds(int year, int month, int day, int hour, int minute, int second) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", year, month, day, hour, minute,
                second);
  try {
    return UnixSecondsOfDateValue(ParseExifDateTime(text));
  } catch (const ConvertError&) {
    return std::nullopt;
  }
}

// "+hh:mm", "-hh:mm" or "+hhmm", "-hhmm" at the end of a time.
std::optional<int32_t> ZoneDesignator(std::string_view text, bool colon) {
  if (text.size() != (colon ? 6u : 5u) || (text[0] != '+' && text[0] != '-')) return std::nullopt;
  int hours, minutes;
  if (!Digits(text, 1, 2, &hours) || (colon && text[3] != ':') ||
      !Digits(text, colon ? 4 : 3, 2, &minutes) || hours > 14 || minutes > 59) {
    return std::nullopt;
  }
  const int32_t seconds = hours * 3600 + minutes * 60;
  return text[0] == '-' ? -seconds : seconds;
}

// The XMP properties of interest, as the reader meets them.
class XmpTimes : public XmlHandler {
 public:
  std::optional<std::string> date_time_original;
  std::optional<std::string> date_created;

  bool OnStart(const XmlName& name, const std::vector<XmlAttribute>& attributes) override {
    ++depth_;
    // A property written as an attribute of rdf:Description.
    for (const XmlAttribute& attribute : attributes) {
      std::optional<std::string>* property = Property(attribute.name);
      if (property != nullptr && !*property) *property = std::string(attribute.value);
    }
    // A property written as an element: its text.
    if (depth_of_collect_ < 0) {
      std::optional<std::string>* property = Property(name);
      if (property != nullptr && !*property) {
        depth_of_collect_ = depth_;
        text_.clear();
      }
    }
    return true;
  }

  bool OnEnd(const XmlName& name) override {
    if (depth_of_collect_ == depth_) {
      std::optional<std::string>* property = Property(name);
      if (property != nullptr && !*property) *property = text_;
      depth_of_collect_ = -1;
    }
    --depth_;
    return true;
  }

  bool OnText(std::string_view text) override {
    // Only the property element's own text, and only so much of it as a date can be.
    if (depth_of_collect_ == depth_ && text_.size() < 64) text_.append(text);
    return true;
  }

 private:
  std::optional<std::string>* Property(const XmlName& name) {
    if (name.uri == kExifNamespace && name.local == "DateTimeOriginal") return &date_time_original;
    if (name.uri == kPhotoshopNamespace && name.local == "DateCreated") return &date_created;
    return nullptr;
  }

  std::string text_;
  int depth_of_collect_ = -1;
  int depth_ = 0;
};

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::optional<FallbackTime> XmpTime(const Bytes& xmp) { return XmpPacketTime(xmp.data(), xmp.size()); }

}  // namespace

std::optional<FallbackTime> XmpPacketTime(const uint8_t* xmp, size_t size) {
  // Some writers end the packet with a zero byte, which no XML document may hold.
  while (size > 0 && xmp[size - 1] == 0) --size;
  if (size == 0) return std::nullopt;
  XmpTimes times;
  size_t at = 0;
  const XmlSource source = [&](char* buffer, size_t capacity) {
    const size_t n = std::min(capacity, size - at);
    std::memcpy(buffer, xmp + at, n);
    at += n;
    return n;
  };
  if (ReadXml(source, times, XmlNames::kNamespaces).status != XmlReadResult::Status::kRead) return std::nullopt;
  const std::pair<const std::optional<std::string>*, const char*> candidates[] = {
      {&times.date_time_original, "XMP exif:DateTimeOriginal"},
      {&times.date_created, "XMP photoshop:DateCreated"}};
  for (const auto& [value, source] : candidates) {
    if (!*value) continue;
    std::optional<FallbackTime> time = ParseXmpDate(Trimmed(**value));
    if (!time) continue;
    time->source = source;
    return time;
  }
  return std::nullopt;
}

namespace {

// The IPTC IIM data of the Photoshop resource 0x0404, or an empty view.
std::string_view IptcBlock(const Bytes& photoshop) {
  size_t at = 0;
  while (at + 12 <= photoshop.size()) {
    if (std::memcmp(photoshop.data() + at, "8BIM", 4) != 0) return {};
    const uint16_t id = static_cast<uint16_t>(256u * photoshop[at + 4] + photoshop[at + 5]);
    // The name: a length byte and its text, padded to an even size.
    size_t name_size = 1u + photoshop[at + 6];
    name_size += name_size % 2;
    const size_t size_at = at + 6 + name_size;
    if (size_at + 4 > photoshop.size()) return {};
    const uint64_t size = BigEndian32(photoshop.data() + size_at);
    const size_t data_at = size_at + 4;
    if (size > photoshop.size() - data_at) return {};
    if (id == kIptcResource) {
      return {reinterpret_cast<const char*>(photoshop.data() + data_at), static_cast<size_t>(size)};
    }
    at = data_at + static_cast<size_t>(size) + size % 2;  // always forward
  }
  return {};
}

std::optional<FallbackTime> IptcTime(const Bytes& photoshop) {
  return IptcDatasetsTime(IptcBlock(photoshop));
}

}  // namespace

std::optional<FallbackTime> PhotoshopBlocksTime(const uint8_t* blocks, size_t size) {
  return IptcDatasetsTime(IptcBlock(Bytes(blocks, blocks + size)));
}

std::optional<FallbackTime> IptcDatasetsTime(std::string_view iim) {
  std::optional<std::string_view> date, time;
  size_t at = 0;
  while (at + 5 <= iim.size() && static_cast<uint8_t>(iim[at]) == kIptcTag) {
    const uint8_t record = static_cast<uint8_t>(iim[at + 1]);
    const uint8_t dataset = static_cast<uint8_t>(iim[at + 2]);
    const size_t size = 256u * static_cast<uint8_t>(iim[at + 3]) + static_cast<uint8_t>(iim[at + 4]);
    if (size & 0x8000) return std::nullopt;  // an extended length: no date is that long
    if (size > iim.size() - (at + 5)) return std::nullopt;
    const std::string_view value = iim.substr(at + 5, size);
    if (record == kIptcApplicationRecord && dataset == kIptcDateCreated && !date) date = value;
    if (record == kIptcApplicationRecord && dataset == kIptcTimeCreated && !time) time = value;
    at += 5 + size;
  }
  if (!date || !time || date->size() != 8 || (time->size() != 6 && time->size() != 11)) {
    return std::nullopt;
  }
  int year, month, day, hour, minute, second;
  if (!Digits(*date, 0, 4, &year) || !Digits(*date, 4, 2, &month) || !Digits(*date, 6, 2, &day) ||
      !Digits(*time, 0, 2, &hour) || !Digits(*time, 2, 2, &minute) ||
      !Digits(*time, 4, 2, &second)) {
    return std::nullopt;
  }
  FallbackTime found;
  const std::optional<int64_t> local = LocalSeconds(year, month, day, hour, minute, second);
  if (!local) return std::nullopt;
  found.local_seconds = *local;
  if (time->size() == 11) {
    found.offset = ZoneDesignator(time->substr(6), false);
    if (!found.offset) return std::nullopt;
  }
  found.source = "IPTC";
  return found;
}

std::optional<int32_t> OffsetTimeOfExifIfd(const TiffInput& tiff, uint64_t exif_ifd) {
  for (const uint16_t tag : {kOffsetTimeOriginalTag, kOffsetTimeTag}) {
    const std::optional<IfdEntry> entry = FindEntry(tiff, exif_ifd, tag);
    if (!entry) continue;
    const std::optional<std::string> text = AsciiValue(tiff, *entry);
    if (!text) continue;
    const std::optional<int32_t> offset = ParseOffsetText(*text);
    if (offset) return offset;
  }
  return std::nullopt;
}

std::optional<int32_t> ExifOffsetTime(const TiffInput& tiff) {
  const std::optional<uint32_t> ifd0 = tiff.U32(4);
  if (!ifd0) return std::nullopt;
  const std::optional<IfdEntry> pointer = FindEntry(tiff, *ifd0, kExifIfdPointerTag);
  if (!pointer) return std::nullopt;
  return OffsetTimeOfExifIfd(tiff, pointer->value_field);
}

std::optional<int32_t> ParseOffsetText(std::string_view text) {
  return ZoneDesignator(text, true);
}

std::optional<FallbackTime> ParseXmpDate(std::string_view text) {
  int year, month, day, hour, minute, second = 0;
  if (text.size() < 16 || !Digits(text, 0, 4, &year) || text[4] != '-' ||
      !Digits(text, 5, 2, &month) || text[7] != '-' || !Digits(text, 8, 2, &day) ||
      text[10] != 'T' || !Digits(text, 11, 2, &hour) || text[13] != ':' ||
      !Digits(text, 14, 2, &minute)) {
    return std::nullopt;
  }
  size_t at = 16;
  if (at < text.size() && text[at] == ':') {
    if (!Digits(text, at + 1, 2, &second)) return std::nullopt;
    at += 3;
    if (at < text.size() && text[at] == '.') {
      ++at;
      const size_t digits_from = at;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
      if (at == digits_from) return std::nullopt;
    }
  }
  FallbackTime found;
  const std::string_view zone = text.substr(at);
  if (zone == "Z") {
    found.offset = 0;
  } else if (zone.size() == 5 && zone[2] == ':') {
    // "+1:00": one hour digit, as some versions of Photoshop write it.
    found.offset = ZoneDesignator(std::string{zone[0], '0'} + std::string(zone.substr(1)), true);
    if (!found.offset) return std::nullopt;
  } else if (!zone.empty()) {
    found.offset = ZoneDesignator(zone, true);
    if (!found.offset) return std::nullopt;
  }
  const std::optional<int64_t> local = LocalSeconds(year, month, day, hour, minute, second);
  if (!local) return std::nullopt;
  found.local_seconds = *local;
  return found;
}

PhotoTimeDetails ReadPhotoTimeDetails(Stream& photo, bool want_fallback) {
  const Segments segments = ScanSegments(photo, want_fallback);
  PhotoTimeDetails details;
  details.exif_offset = ExifOffset(segments.exif);
  if (want_fallback) {
    details.fallback = XmpTime(segments.xmp);
    if (!details.fallback) details.fallback = IptcTime(segments.photoshop);
  }
  return details;
}

PhotoTime ReadJpegPhotoTime(Stream& photo, bool want_offset, bool want_fallback) {
  PhotoTime time;
  time.shooting_time = ReadShootingTime(photo, time.header);
  if (time.shooting_time > 0) time.time_source = "Exif";
  if (time.header.ExifBase > 0) {
    time.camera = ReadPhotoCamera(photo, static_cast<uint64_t>(time.header.ExifBase));
  }
  if (!want_offset && !(want_fallback && time.shooting_time <= 0)) return time;
  const PhotoTimeDetails details =
      ReadPhotoTimeDetails(photo, want_fallback && time.shooting_time <= 0);
  if (time.shooting_time > 0) {
    if (want_offset) time.own_offset = details.exif_offset;
  } else if (details.fallback) {
    time.shooting_time = DateValueOfUnixSeconds(details.fallback->local_seconds);
    time.own_offset = details.fallback->offset;
    time.time_source = details.fallback->source;
  }
  return time;
}

}  // namespace viva
