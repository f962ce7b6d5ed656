/*
 * Matches the first 32 bytes of a stream against file signatures and answers with a format, a name
 * for messages and a byte order. Most formats are settled by those bytes alone. An ISO media file
 * is read again from its start for its brands, and a classic TIFF has its IFDs walked for signs of
 * DNG or raw samples before the file name's extension is asked. The tests run in a fixed order and
 * the first match wins; a stream that matches none is kUnknown.
 */
#include "exif_read/photo_format.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>
#include <vector>

#include "exif_read/tiff_input.h"
#include "isobmff/box.h"
#include "isobmff/heif_file.h"
#include "platform/byte_order.h"
#include "platform/path_text.h"

namespace viva {

namespace {

constexpr uint16_t kCompressionTag = 259;
constexpr uint16_t kPhotometricTag = 262;
constexpr uint16_t kDngVersionTag = 50706;
constexpr uint32_t kPhotometricCfa = 32803;
constexpr uint32_t kPhotometricLinearRaw = 34892;

// The IFDs looked at for a camera's raw data: IFD0 and the IFDs it links to, and their SubIFDs.
constexpr int kMaxChainedIfds = 8;
constexpr int kMaxSubIfds = 8;

struct RawExtension {
  const char* extension;
  const char* name;
};

// The camera RAW formats built as TIFF, by the extensions their makers give them.
constexpr RawExtension kTiffRawExtensions[] = {
    {".cr2", "Canon CR2"},      {".nef", "Nikon NEF"},     {".nrw", "Nikon NRW"},
    {".arw", "Sony ARW"},       {".sr2", "Sony SR2"},      {".srf", "Sony SRF"},
    {".orf", "Olympus ORF"},    {".rw2", "Panasonic RW2"}, {".rwl", "Leica RWL"},
    {".pef", "Pentax PEF"},     {".srw", "Samsung SRW"},   {".3fr", "Hasselblad 3FR"},
    {".fff", "Hasselblad FFF"}, {".erf", "Epson ERF"},     {".iiq", "Phase One IIQ"},
    {".dcr", "Kodak DCR"},      {".kdc", "Kodak KDC"},     {".mos", "Leaf MOS"},
    {".mef", "Mamiya MEF"},     {".cr3", "Canon CR3"},     {".raf", "Fujifilm RAF"},
    {".crw", "Canon CRW"},      {".mrw", "Minolta MRW"},   {".x3f", "Sigma X3F"},
};

std::string LowerExtension(const std::filesystem::path& name) {
  std::string extension = PathText(name.extension());
  // tolower takes only EOF and values that an unsigned char can hold, so a byte that is negative
  // as a char has to be cast first.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

// Null when the extension is not in the table. The names are string literals, so the pointer stays
// valid after the call. It is asked only once a TIFF header was found.
const char* RawNameOfExtension(const std::filesystem::path& name) {
  const std::string extension = LowerExtension(name);
  for (const RawExtension& raw : kTiffRawExtensions) {
    if (extension == raw.extension) return raw.name;
  }
  return nullptr;
}

// Compressions that TIFF and its common extensions define; any other is a maker's raw coding
// (Nikon 34713, Sony 32767, Pentax 65535, Panasonic 34316, Kodak 65000, ...).
bool IsStandardCompression(uint32_t compression) {
  static constexpr uint32_t kStandard[] = {1,     2,     3,     4,     5,     6,     7,     8,
                                           9,     10,    32771, 32773, 32946, 34661, 34712,
                                           34887, 34925, 50000, 50001};
  return std::find(std::begin(kStandard), std::end(kStandard), compression) != std::end(kStandard);
}

// What the IFDs of a file built as TIFF say of it.
struct TiffTraits {
  bool dng = false;
  bool raw_data = false;  // an image of colour-filter or linear raw samples, or in a raw coding
};

// Flags are only set here, not cleared, so one TiffTraits gathers the findings of several IFDs.
// With a null `sub_ifds` the SubIFDs entries are passed over, which keeps the walk one level deep.
void LookAtIfd(const TiffInput& tiff, uint64_t ifd, TiffTraits& traits,
               std::vector<uint64_t>* sub_ifds) {
  ForEachIfdEntry(tiff, ifd, [&](const IfdEntry& entry, uint64_t) {
    uint32_t value = 0;
    if (entry.tag == kDngVersionTag) traits.dng = true;
    if (entry.tag == kPhotometricTag && SingleNumber(entry, tiff.IntelOrder(), &value) &&
        (value == kPhotometricCfa || value == kPhotometricLinearRaw)) {
      traits.raw_data = true;
    }
    if (entry.tag == kCompressionTag && SingleNumber(entry, tiff.IntelOrder(), &value) &&
        !IsStandardCompression(value)) {
      traits.raw_data = true;
    }
    if (entry.tag == kSubIfdsTag && sub_ifds != nullptr &&
        (entry.type == kTypeLong || entry.type == kTypeIfd)) {
      const uint32_t n = std::min<uint32_t>(entry.count, kMaxSubIfds);
      // A single offset fits the entry's own 4-byte field; with more, the field tells where their
      // array stands. With count 3 and field 200 the offsets are read at 200, 204 and 208. A count
      // of 0 reads nothing.
      if (entry.count == 1) {
        sub_ifds->push_back(entry.value_field);
      } else {
        for (uint32_t i = 0; i < n; ++i) {
          if (const std::optional<uint32_t> offset = tiff.U32(uint64_t{entry.value_field} + 4u * i)) {
            sub_ifds->push_back(*offset);
          }
        }
      }
    }
    return true;
  }, 1024);
}

TiffTraits ReadTiffTraits(Stream& photo, bool intel) {
  TiffTraits traits;
  const TiffInput tiff(photo, 0, intel);
  std::optional<uint32_t> ifd = tiff.U32(4);
  std::vector<uint64_t> seen;
  // A link of 0 ends the chain, and any other offset below 8 would lie inside the TIFF header.
  for (int i = 0; i < kMaxChainedIfds && ifd && *ifd >= 8; ++i) {
    // An IFD may link back to an earlier one; without this check the same tables would be walked
    // again until the cap.
    if (std::find(seen.begin(), seen.end(), *ifd) != seen.end()) break;
    seen.push_back(*ifd);
    std::vector<uint64_t> sub_ifds;
    LookAtIfd(tiff, *ifd, traits, &sub_ifds);
    for (const uint64_t sub : sub_ifds) LookAtIfd(tiff, sub, traits, nullptr);
    // The link to the next IFD follows the table: for an IFD at 8 with 10 entries of 12 bytes it
    // stands at 8 + 2 + 120 = 130.
    const std::optional<uint32_t> count = tiff.U16(*ifd);
    if (!count) break;
    ifd = tiff.U32(*ifd + kIfdCountSize + uint64_t{kIfdEntrySize} * *count);
  }
  return traits;
}

// `intel` has a meaning only for files with a TIFF header, so other formats leave the default. The
// RW2 answer leaves it too, as its signature begins with "II".
PhotoKind Kind(PhotoFormat format, std::string name, bool intel = true) {
  PhotoKind kind;
  kind.format = format;
  kind.name = std::move(name);
  kind.intel = intel;
  return kind;
}

PhotoKind IsoMediaKind(Stream& photo) {
  photo.Seek(0);
  uint8_t head[8];
  if (photo.Read(head, 8) != 8) return Kind(PhotoFormat::kUnknown, "");
  const uint64_t size = BigEndian32(head);
  // The box size counts its 8-byte header, the major brand and the minor version, hence at least
  // 16. The upper bound limits the buffer that is allocated from a number in the file.
  if (size < 16 || size > 4096) return Kind(PhotoFormat::kUnsupported, "ISO media file");
  std::vector<uint8_t> ftyp(static_cast<size_t>(size - 8));
  if (photo.Read(ftyp.data(), ftyp.size()) != ftyp.size()) {
    return Kind(PhotoFormat::kUnsupported, "ISO media file");
  }
  const uint32_t major = BigEndian32(ftyp.data());
  std::vector<uint32_t> brands = {major};
  // Bytes 0 to 3 are the major brand and 4 to 7 the minor version, which is no brand; the
  // compatible brands begin at 8. A box of size 24 leaves 16 bytes here, so two of them.
  for (size_t at = 8; at + 4 <= ftyp.size(); at += 4) brands.push_back(BigEndian32(ftyp.data() + at));
  const auto has = [&brands](const char (&brand)[5]) {
    return std::find(brands.begin(), brands.end(), FourCc(brand)) != brands.end();
  };
  if (major == FourCc("crx ")) return Kind(PhotoFormat::kCr3, "Canon CR3");
  if (std::any_of(brands.begin(), brands.end(), IsHeifBrand)) {
    // A file with another major brand is AVIF when it lists avif but neither heic nor heix; one
    // that lists both kinds goes on to the HEIC test.
    if (major == FourCc("avif") || major == FourCc("avis") ||
        (!has("heic") && !has("heix") && has("avif"))) {
      return Kind(PhotoFormat::kHeif, "AVIF");
    }
    if (has("heic") || has("heix") || has("hevc") || has("hevx") || has("heim") || has("heis")) {
      return Kind(PhotoFormat::kHeif, "HEIC");
    }
    return Kind(PhotoFormat::kHeif, "HEIF");
  }
  if (major == FourCc("qt  ")) return Kind(PhotoFormat::kUnsupported, "QuickTime movie");
  if (major == FourCc("jxl ")) return Kind(PhotoFormat::kUnsupported, "JPEG XL");
  if (major == FourCc("jp2 ") || major == FourCc("jpx ")) {
    return Kind(PhotoFormat::kUnsupported, "JPEG 2000");
  }
  return Kind(PhotoFormat::kUnsupported, "ISO media file of brand '" + FourCcText(major) + "'");
}

// The length is compared with `got` first, so a file shorter than the signature fails instead of
// being matched against the buffer's zero filling.
bool Begins(const uint8_t* head, size_t got, std::string_view text, size_t at = 0) {
  return got >= at + text.size() && std::memcmp(head + at, text.data(), text.size()) == 0;
}

}  // namespace

PhotoKind DetectPhotoFormat(Stream& photo, const std::filesystem::path& name) {
  photo.Seek(0);
  uint8_t head[32] = {};
  const size_t got = photo.Read(head, sizeof head);
  if (got >= 2 && head[0] == 0xFF && head[1] == 0xD8) return Kind(PhotoFormat::kJpeg, "JPEG");
  if (Begins(head, got, "ftyp", 4)) return IsoMediaKind(photo);
  for (const char* type : {"moov", "mdat", "wide", "free", "skip"}) {
    if (Begins(head, got, type, 4) && BigEndian32(head) >= 8) {
      return Kind(PhotoFormat::kUnsupported, "QuickTime movie");
    }
  }
  if (Begins(head, got, "FUJIFILMCCD-RAW ")) return Kind(PhotoFormat::kRaf, "Fujifilm RAF");
  if (Begins(head, got, "HEAPCCDR", 6)) return Kind(PhotoFormat::kUnsupported, "Canon CRW");
  // A signature with zero bytes needs its length given, for a string_view made from a plain
  // literal ends at the first zero.
  if (Begins(head, got, std::string_view("\0MRM", 4))) {
    return Kind(PhotoFormat::kUnsupported, "Minolta MRW");
  }
  if (Begins(head, got, "FOVb")) return Kind(PhotoFormat::kUnsupported, "Sigma X3F");
  if (Begins(head, got, "\x89PNG\r\n\x1a\n")) return Kind(PhotoFormat::kUnsupported, "PNG");
  if (Begins(head, got, "GIF87a") || Begins(head, got, "GIF89a")) {
    return Kind(PhotoFormat::kUnsupported, "GIF");
  }
  if (Begins(head, got, "RIFF") && Begins(head, got, "WEBP", 8)) {
    return Kind(PhotoFormat::kUnsupported, "WebP");
  }
  if (Begins(head, got, "\xFF\x0A") || Begins(head, got, std::string_view("\0\0\0\x0CJXL ", 8))) {
    return Kind(PhotoFormat::kUnsupported, "JPEG XL");
  }
  if (Begins(head, got, "8BPS")) return Kind(PhotoFormat::kUnsupported, "Photoshop PSD");
  if (Begins(head, got, std::string_view("II+\0", 4)) || Begins(head, got, std::string_view("MM\0+", 4))) {
    return Kind(PhotoFormat::kUnsupported, "BigTIFF");
  }
  if (Begins(head, got, "IIRO") || Begins(head, got, "IIRS") || Begins(head, got, "MMOR")) {
    return Kind(PhotoFormat::kTiffRaw, "Olympus ORF", head[0] == 'I');
  }
  if (Begins(head, got, std::string_view("IIU\0", 4))) {
    return Kind(PhotoFormat::kTiffRaw, "Panasonic RW2");
  }
  const bool intel_tiff = Begins(head, got, std::string_view("II*\0", 4));
  if (intel_tiff || Begins(head, got, std::string_view("MM\0*", 4))) {
    if (Begins(head, got, "CR", 8)) return Kind(PhotoFormat::kTiffRaw, "Canon CR2", intel_tiff);
    if (Begins(head, got, "IIII", 8)) return Kind(PhotoFormat::kTiffRaw, "Phase One IIQ", intel_tiff);
    // The DNG tag outranks the name, so a DNG called "a.nef" stays a DNG. The name comes before
    // the raw traits because it gives a more exact format name; the traits catch raw files with an
    // unlisted extension, as "camera RAW".
    const TiffTraits traits = ReadTiffTraits(photo, intel_tiff);
    if (traits.dng) return Kind(PhotoFormat::kDng, "DNG", intel_tiff);
    const char* raw_name = RawNameOfExtension(name);
    if (raw_name != nullptr) return Kind(PhotoFormat::kTiffRaw, raw_name, intel_tiff);
    if (traits.raw_data) return Kind(PhotoFormat::kTiffRaw, "camera RAW", intel_tiff);
    return Kind(PhotoFormat::kTiff, "TIFF", intel_tiff);
  }
  return Kind(PhotoFormat::kUnknown, "");
}

std::string UnsupportedFormatMessage(const std::filesystem::path& photo, const PhotoKind& kind) {
  return PathText(photo) + ": " + kind.name + " is a format that viva does not read";
}

}  // namespace viva
