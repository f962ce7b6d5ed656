// The shooting-time readers of the formats besides JPEG, and the one entry that tells a photo's
// format and hands it to its reader (photo_time.h).

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "exif_read/date_value.h"
#include "exif_read/exif_item.h"
#include "exif_read/photo_camera.h"
#include "exif_read/photo_format.h"
#include "exif_read/photo_time.h"
#include "exif_read/shooting_time.h"
#include "exif_read/tiff_input.h"
#include "isobmff/box.h"
#include "isobmff/heif_file.h"
#include "platform/byte_order.h"
#include "platform/errors.h"
#include "platform/path_text.h"

namespace viva {

namespace {

// XMP packets and IPTC blocks larger than this are not read for a time.
constexpr uint64_t kMaxMetadataBytes = 16u << 20;

constexpr uint16_t kXmpTag = 700;
constexpr uint16_t kIptcTag = 33723;
constexpr uint16_t kPhotoshopTag = 34377;

// The bytes [begin, begin + size) of another stream, read as a stream of their own: a RAF's JPEG.
class StreamWindow : public Stream {
 public:
  StreamWindow(Stream& whole, uint64_t begin, uint64_t size)
      : whole_(whole), begin_(begin), size_(size) {}
  size_t Read(void* dst, size_t n) override {
    if (position_ >= size_) return 0;
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(n, size_ - position_));
    whole_.Seek(begin_ + position_);
    const size_t got = whole_.Read(dst, wanted);
    position_ += got;
    return got;
  }
  void Write(const void*, size_t) override { throw WriteError(Name() + ": read only"); }
  void Seek(uint64_t position) override { position_ = position; }
  uint64_t Position() const override { return position_; }
  uint64_t Size() const override { return size_; }
  std::string Name() const override { return whole_.Name(); }

 private:
  Stream& whole_;
  uint64_t begin_;
  uint64_t size_;
  uint64_t position_ = 0;
};

// Applies the fallback to a time without DateTimeOriginal.
void TakeFallback(PhotoTime& time, const std::optional<FallbackTime>& fallback) {
  if (time.shooting_time > 0 || !fallback) return;
  time.shooting_time = DateValueOfUnixSeconds(fallback->local_seconds);
  time.own_offset = fallback->offset;
  time.time_source = fallback->source;
}

void TakeExifTime(PhotoTime& time, const TiffInput& tiff, const std::string& name, uint64_t base,
                  bool want_offset) {
  time.shooting_time = WalkToDateTimeOriginal(tiff, name, base, UINT64_MAX);
  if (time.shooting_time > 0) {
    time.time_source = "Exif";
    if (want_offset) time.own_offset = ExifOffsetTime(tiff);
  }
}

PhotoTime HeifPhotoTime(Stream& photo, bool want_offset, bool want_fallback) {
  PhotoTime time;
  const HeifFile file = ReadHeifFile(photo);
  if (const std::optional<uint32_t> exif = FindExifItem(file)) {
    const std::vector<uint8_t> item = ReadItemData(photo, file, *exif, kMaxExifItemBytes);
    const ExifItemTiff tiff_at = LocateExifItemTiff(photo, file, *exif, item);
    const TiffInput tiff(item.data() + tiff_at.offset, item.size() - tiff_at.offset, tiff_at.intel);
    time.header.IntelOrder = tiff_at.intel;
    TakeExifTime(time, tiff, photo.Name(), tiff_at.file_offset, want_offset);
    MemoryStream tiff_bytes(std::vector<uint8_t>(item.begin() + static_cast<std::ptrdiff_t>(tiff_at.offset), item.end()),
                            photo.Name());
    time.camera = ReadPhotoCamera(tiff_bytes, 0);
  }
  if (want_fallback && time.shooting_time <= 0) {
    if (const std::optional<uint32_t> xmp = FindXmpItem(file)) {
      const std::vector<uint8_t> packet = ReadItemData(photo, file, *xmp, kMaxMetadataBytes);
      TakeFallback(time, XmpPacketTime(packet.data(), packet.size()));
    }
  }
  return time;
}

// The bytes of an entry's value in a file built as TIFF, when it is of a byte type and no longer
// than kMaxMetadataBytes.
std::optional<std::vector<uint8_t>> ByteValue(const TiffInput& tiff, const IfdEntry& entry) {
  if (TiffValueSize(entry.type) != 1 && entry.type != kTypeLong) return std::nullopt;
  const uint64_t size = entry.type == kTypeLong ? uint64_t{entry.count} * 4 : entry.count;
  if (size == 0 || size > kMaxMetadataBytes) return std::nullopt;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (size <= 4) {
    std::memcpy(bytes.data(), entry.field_bytes.data(), bytes.size());
  } else if (!tiff.ReadAll(entry.value_field, bytes.data(), bytes.size())) {
    return std::nullopt;
  }
  return bytes;
}

std::optional<FallbackTime> TiffFallback(const TiffInput& tiff) {
  const std::optional<uint32_t> ifd0 = tiff.U32(4);
  if (!ifd0) return std::nullopt;
  std::optional<FallbackTime> xmp, iptc, photoshop;
  ForEachIfdEntry(tiff, *ifd0, [&](const IfdEntry& entry, uint64_t) {
    if (entry.tag == kXmpTag && !xmp) {
      if (const auto bytes = ByteValue(tiff, entry)) xmp = XmpPacketTime(bytes->data(), bytes->size());
    } else if (entry.tag == kIptcTag && !iptc) {
      if (const auto bytes = ByteValue(tiff, entry)) {
        iptc = IptcDatasetsTime(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
      }
    } else if (entry.tag == kPhotoshopTag && !photoshop) {
      if (const auto bytes = ByteValue(tiff, entry)) {
        photoshop = PhotoshopBlocksTime(bytes->data(), bytes->size());
      }
    }
    return true;
  });
  if (xmp) return xmp;
  if (iptc) return iptc;
  return photoshop;
}

PhotoTime TiffPhotoTime(Stream& photo, const PhotoKind& kind, bool want_offset, bool want_fallback) {
  PhotoTime time;
  const TiffInput tiff(photo, 0, kind.intel);
  time.header.IntelOrder = kind.intel;
  TakeExifTime(time, tiff, photo.Name(), 0, want_offset);
  time.camera = ReadPhotoCamera(photo, 0);
  if (want_fallback && time.shooting_time <= 0) TakeFallback(time, TiffFallback(tiff));
  return time;
}

// Canon's box of TIFF structures in a CR3's 'moov', and Adobe's XMP box.
constexpr std::array<uint8_t, 16> kCanonMetadataUuid = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f,
                                                        0x11, 0xe0, 0x81, 0x11, 0xf4, 0xce,
                                                        0x46, 0x2b, 0x6a, 0x48};
constexpr std::array<uint8_t, 16> kXmpUuid = {0xbe, 0x7a, 0xcf, 0xcb, 0x97, 0xa9, 0x42, 0xe8,
                                              0x9c, 0x71, 0x99, 0x94, 0x91, 0xe3, 0xaf, 0xac};

const Box* FindUuidBox(const std::vector<Box>& boxes, const std::array<uint8_t, 16>& uuid) {
  for (const Box& box : boxes) {
    if (box.type == FourCc("uuid") && box.user_type == uuid) return &box;
  }
  return nullptr;
}

PhotoTime Cr3PhotoTime(Stream& photo, bool want_offset, bool want_fallback) {
  PhotoTime time;
  const std::vector<Box> top = ReadBoxes(photo, 0, photo.Size(), true);
  const Box* moov = FindBox(top, FourCc("moov"));
  const std::vector<Box> movie =
      moov ? ReadBoxes(photo, moov->payload(), moov->end()) : std::vector<Box>{};
  const Box* canon = FindUuidBox(movie, kCanonMetadataUuid);
  const std::vector<Box> parts =
      canon ? ReadBoxes(photo, canon->payload(), canon->end()) : std::vector<Box>{};
  // The TIFF structure of one part, in the byte order its header names.
  const auto part_tiff = [&](const char(&type)[5]) -> std::optional<TiffInput> {
    const Box* part = FindBox(parts, FourCc(type));
    if (part == nullptr) return std::nullopt;
    const std::optional<bool> intel =
        ByteOrderMark(TiffInput(photo, part->payload(), true, part->payload_size()));
    if (!intel) return std::nullopt;
    return TiffInput(photo, part->payload(), *intel, part->payload_size());
  };
  // CMT1 holds IFD0, CMT2 the Exif IFD as the first IFD of a TIFF structure of its own.
  const std::optional<TiffInput> ifd0 = part_tiff("CMT1");
  const std::optional<TiffInput> exif = part_tiff("CMT2");
  for (const std::optional<TiffInput>* tiff : {&exif, &ifd0}) {
    if (!*tiff || time.shooting_time > 0) continue;
    time.shooting_time = WalkToDateTimeOriginal(**tiff, photo.Name(), 0, UINT64_MAX);
    time.header.IntelOrder = (*tiff)->IntelOrder();
  }
  if (const Box* part = FindBox(parts, FourCc("CMT1"))) time.camera = ReadPhotoCamera(photo, part->payload());
  if (time.shooting_time > 0) {
    time.time_source = "Exif";
    if (want_offset && exif) {
      if (const std::optional<uint32_t> first = exif->U32(4)) {
        time.own_offset = OffsetTimeOfExifIfd(*exif, *first);
      }
    }
  }
  if (want_fallback && time.shooting_time <= 0) {
    if (const Box* xmp = FindUuidBox(top, kXmpUuid)) {
      if (xmp->payload_size() <= kMaxMetadataBytes) {
        std::vector<uint8_t> packet(static_cast<size_t>(xmp->payload_size()));
        ReadExactly(photo, xmp->payload(), packet.data(), packet.size(), "the XMP box");
        TakeFallback(time, XmpPacketTime(packet.data(), packet.size()));
      }
    }
  }
  return time;
}

// A RAF begins with its header; the offset and length of the embedded JPEG stand at 84 and 88,
// big-endian.
PhotoTime RafPhotoTime(Stream& photo, bool want_offset, bool want_fallback) {
  uint8_t fields[8];
  photo.Seek(84);
  if (photo.Read(fields, 8) != 8) return PhotoTime{};
  const uint64_t at = BigEndian32(fields);
  const uint64_t length = BigEndian32(fields + 4);
  if (at > photo.Size() || length > photo.Size() - at) {
    ThrowFormatError(photo, "the embedded JPEG runs past the end of the file", 84);
  }
  StreamWindow jpeg(photo, at, length);
  PhotoTime time = ReadJpegPhotoTime(jpeg, want_offset, want_fallback);
  time.header = ExifHeader{0, time.header.IntelOrder};
  return time;
}

}  // namespace

PhotoTime ReadPhotoTime(Stream& photo, bool want_offset, bool want_fallback) {
  const PhotoKind kind = DetectPhotoFormat(photo, PathFromText(photo.Name()));
  PhotoTime time;
  switch (kind.format) {
    case PhotoFormat::kJpeg:
    case PhotoFormat::kUnknown:
      time = ReadJpegPhotoTime(photo, want_offset, want_fallback);
      break;
    case PhotoFormat::kHeif:
      time = HeifPhotoTime(photo, want_offset, want_fallback);
      break;
    case PhotoFormat::kTiff:
    case PhotoFormat::kDng:
    case PhotoFormat::kTiffRaw:
      time = TiffPhotoTime(photo, kind, want_offset, want_fallback);
      break;
    case PhotoFormat::kCr3:
      time = Cr3PhotoTime(photo, want_offset, want_fallback);
      break;
    case PhotoFormat::kRaf:
      time = RafPhotoTime(photo, want_offset, want_fallback);
      break;
    case PhotoFormat::kUnsupported:
      throw UnsupportedFormatError(UnsupportedFormatMessage(PathFromText(photo.Name()), kind));
  }
  time.kind = kind;
  return time;
}

PhotoTime ReadPhotoTime(const std::filesystem::path& photo, bool want_offset, bool want_fallback) {
  const std::unique_ptr<Stream> stream = OpenForRead(photo);
  return ReadPhotoTime(*stream, want_offset, want_fallback);
}

}  // namespace viva
