#include "exif_read/exif_thumbnail.h"

#include "exif_read/jpeg_marker.h"
#include "exif_read/tiff_input.h"

namespace viva {

namespace {

// The segment scan reads no marker that starts beyond this file offset, as the shooting time's.
constexpr uint64_t kLastMarkerOffset = 65000;

bool StopsScan(uint8_t marker) {
  // DQT, DHT, SOF0..SOF15 (but not DHT/JPG/DAC between them), SOS, DRI, EOI: image data follows
  // or the photo ends; no Exif segment stands behind them.
  return marker == 0xDB || marker == 0xC4 || (marker >= 0xC0 && marker <= 0xCF) ||
         marker == 0xDA || marker == 0xDD || marker == 0xD9;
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
        TiffInput tiff(tiff_bytes.data(), tiff_bytes.size(), true);
        const std::optional<bool> intel = ByteOrderMark(tiff);
        if (!intel) return std::nullopt;
        tiff.SetIntelOrder(*intel);

        const std::optional<uint32_t> ifd0 = tiff.U32(4);
        const std::optional<uint32_t> ifd0_count = ifd0 ? tiff.U16(*ifd0) : std::nullopt;
        if (!ifd0_count) return std::nullopt;
        const std::optional<uint32_t> ifd1 = tiff.U32(uint64_t{*ifd0} + 2 + kIfdEntrySize * *ifd0_count);
        if (!ifd1 || *ifd1 == 0 || *ifd1 == *ifd0) return std::nullopt;

        std::optional<uint32_t> offset, size;
        const IfdTableRead table = ForEachIfdEntry(tiff, *ifd1, [&](const IfdEntry& entry, uint64_t) {
          uint32_t value;
          if (entry.tag == kJpegInterchangeFormatTag && SingleNumber(entry, *intel, &value)) offset = value;
          if (entry.tag == kJpegInterchangeFormatLengthTag && SingleNumber(entry, *intel, &value)) size = value;
          return true;
        });
        // A table that runs off the segment before its last entry's tag is no IFD1 to trust.
        if (!table.has_count) return std::nullopt;
        if (table.visited < table.count &&
            (table.visited + 1 < table.count || !tiff.Holds(table.link_offset - kIfdEntrySize, 2))) {
          return std::nullopt;
        }
        if (!offset || !size || *size < 2) return std::nullopt;
        if (!tiff.Holds(*offset, *size)) return std::nullopt;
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
