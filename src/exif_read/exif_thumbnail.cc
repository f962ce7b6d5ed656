#include "exif_read/exif_thumbnail.h"

#include "exif_read/jpeg_marker.h"
#include "exif_read/shooting_time.h"

namespace viva {

namespace {

// The segment scan reads no marker that starts beyond this file offset, as the shooting time's.
constexpr uint64_t kLastMarkerOffset = 65000;
constexpr uint16_t kTagThumbnailOffset = 513;
constexpr uint16_t kTagThumbnailLength = 514;
constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;
constexpr size_t kEntrySize = 12;

bool StopsScan(uint8_t marker) {
  // DQT, DHT, SOF0..SOF15 (but not DHT/JPG/DAC between them), SOS, DRI, EOI: image data follows
  // or the photo ends; no Exif segment stands behind them.
  return marker == 0xDB || marker == 0xC4 || (marker >= 0xC0 && marker <= 0xCF) ||
         marker == 0xDA || marker == 0xDD || marker == 0xD9;
}

// The TIFF structure of one APP1 segment in memory; every read checks its bounds.
class TiffBytes {
 public:
  TiffBytes(const std::vector<uint8_t>& bytes, bool intel) : bytes_(bytes), intel_(intel) {}

  bool Value(uint64_t offset, int size, uint32_t* value) const {
    if (offset > bytes_.size() || bytes_.size() - offset < static_cast<uint64_t>(size)) return false;
    *value = FromFileOrder(bytes_.data() + offset, size, intel_);
    return true;
  }
  size_t size() const { return bytes_.size(); }

 private:
  const std::vector<uint8_t>& bytes_;
  bool intel_;
};

// The value of a SHORT or LONG entry with count 1 at `entry`; false for any other type or count.
bool EntryNumber(const TiffBytes& tiff, uint64_t entry, uint32_t* value) {
  uint32_t type, count;
  if (!tiff.Value(entry + 2, 2, &type) || !tiff.Value(entry + 4, 4, &count) || count != 1) return false;
  if (type == kTypeLong) return tiff.Value(entry + 8, 4, value);
  if (type == kTypeShort) return tiff.Value(entry + 8, 2, value);
  return false;
}

}  // namespace

std::optional<std::vector<uint8_t>> ReadExifThumbnail(Stream& photo) {
  photo.Seek(0);
  uint8_t soi[2];
  if (photo.Read(soi, 2) != 2 || soi[0] != 0xFF || soi[1] != 0xD8) return std::nullopt;

  for (;;) {
    const uint64_t marker_position = photo.Position();
    if (marker_position > kLastMarkerOffset) return std::nullopt;
    uint8_t head[4];
    if (photo.Read(head, 2) != 2 || head[0] != 0xFF) return std::nullopt;
    if (!SkipFillBytes(photo, head[1], kLastMarkerOffset)) return std::nullopt;
    const uint64_t length_field = photo.Position();
    if (StopsScan(head[1]) || photo.Read(head + 2, 2) != 2) return std::nullopt;
    const uint32_t length = static_cast<uint32_t>(head[2] << 8 | head[3]);
    if (length < 2) return std::nullopt;  // no segment that could be skipped forwards
    const uint64_t payload_size = length - 2;

    if (head[1] == 0xE1 && payload_size > kExifIdentifierSize + 8) {
      std::vector<uint8_t> payload(payload_size);
      payload.resize(photo.Read(payload.data(), payload.size()));
      if (payload.size() >= kExifIdentifierSize + 8 &&
          BeginsExifIdentifier(payload.data(), payload.size())) {
        const std::vector<uint8_t> tiff_bytes(payload.begin() + kExifIdentifierSize, payload.end());
        const bool intel = tiff_bytes[0] == 'I' && tiff_bytes[1] == 'I';
        const bool motorola = tiff_bytes[0] == 'M' && tiff_bytes[1] == 'M';
        if (!intel && !motorola) return std::nullopt;
        const TiffBytes tiff(tiff_bytes, intel);

        uint32_t ifd0, ifd0_count, ifd1;
        if (!tiff.Value(4, 4, &ifd0) || !tiff.Value(ifd0, 2, &ifd0_count)) return std::nullopt;
        if (!tiff.Value(uint64_t{ifd0} + 2 + kEntrySize * ifd0_count, 4, &ifd1) || ifd1 == 0 ||
            ifd1 == ifd0)
          return std::nullopt;
        uint32_t ifd1_count;
        if (!tiff.Value(ifd1, 2, &ifd1_count)) return std::nullopt;

        std::optional<uint32_t> offset, size;
        for (uint32_t i = 0; i < ifd1_count; ++i) {
          const uint64_t entry = uint64_t{ifd1} + 2 + kEntrySize * i;
          uint32_t tag, value;
          if (!tiff.Value(entry, 2, &tag)) return std::nullopt;  // the table runs off the segment
          if (tag == kTagThumbnailOffset && EntryNumber(tiff, entry, &value)) offset = value;
          if (tag == kTagThumbnailLength && EntryNumber(tiff, entry, &value)) size = value;
        }
        if (!offset || !size || *size < 2) return std::nullopt;
        if (*offset > tiff.size() || tiff.size() - *offset < *size) return std::nullopt;
        const auto first = tiff_bytes.begin() + *offset;
        if (first[0] != 0xFF || first[1] != 0xD8) return std::nullopt;
        return std::vector<uint8_t>(first, first + *size);
      }
    }
    photo.Seek(length_field + length);
    if (photo.Position() >= photo.Size()) return std::nullopt;
  }
}

std::optional<std::vector<uint8_t>> ReadExifThumbnail(const std::filesystem::path& photo) {
  const std::unique_ptr<Stream> stream = OpenForRead(photo);
  return ReadExifThumbnail(*stream);
}

}  // namespace viva
