#include "track/track_file.h"

#ifdef VIVA_HAVE_LIBZIP
#include <zip.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/shared_library.h"
#include "platform/stream.h"
#include "platform/text_encoding.h"
#include "track/binary_logs.h"
#include "track/gpsbabel.h"
#include "track/photo_track.h"
#include "track/track_parsers.h"
#include "track/track_text.h"

namespace viva {

namespace {

// Besides sizing the read, this tells the CSV test whether a text without a newline is a whole
// short file or a line cut off.
constexpr size_t kHeadSize = 4096;

// substr clamps its length, so a text shorter than the prefix compares unequal instead of reading
// past the end.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The name of the first element of an XML text (after the declaration, comments, DOCTYPE and
// processing instructions), without its prefix; empty when the head holds none.
std::string RootElement(std::string_view text) {
  // Each pass handles one '<' and either skips what it opens or returns its name. For '<?xml
  // version="1.0"?><!-- a > b --><kml:kml>' two passes skip and the third returns "kml".
  size_t i = 0;
  while (i < text.size()) {
    const size_t open = text.find('<', i);
    if (open == std::string_view::npos || open + 1 >= text.size()) return {};
    const char next = text[open + 1];
    if (next == '?' || next == '!') {
      // A comment may contain '>', so it ends only at "-->". A DOCTYPE ends at its first '>', and
      // declarations nested in it are then skipped as further '<!' items.
      const std::string_view close = StartsWith(text.substr(open), "<!--") ? "-->" : ">";
      const size_t end = text.find(close, open + 2);
      if (end == std::string_view::npos) return {};
      i = end + close.size();
      continue;
    }
    // A NUL byte ends the name as well, because strchr also finds the terminator of its own set.
    size_t end = open + 1;
    while (end < text.size() && !std::strchr(" \t\r\n/>", text[end])) ++end;
    std::string name(text.substr(open + 1, end - open - 1));
    const size_t colon = name.rfind(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
  }
  return {};
}

// A number as people write it: 5, 2.5 (at most three decimals).
std::string FormatNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  std::string out = text;
  while (out.find('.') != std::string::npos && (out.back() == '0' || out.back() == '.')) {
    const bool point = out.back() == '.';
    out.pop_back();
    if (point) break;
  }
  return out;
}

// Bytes from 0x80 up pass, so UTF-8 and the 8-bit code pages count as text, while a single NUL
// byte is enough to fail. An empty head is not text, which makes an empty file end up as kTrl.
bool LooksLikeText(std::string_view head) {
  if (head.empty()) return false;
  for (unsigned char c : head) {
    if (c < 0x20 && c != '\t' && c != '\r' && c != '\n') return false;
    if (c == 0x7F) return false;
  }
  return true;
}

bool IsIgcHead(std::string_view head) {
  // An A record (manufacturer and logger id) first, H records (the header) next.
  if (head.size() < 6 || head[0] != 'A') return false;
  for (size_t i = 1; i < 4; ++i) {
    if (!std::isalnum(static_cast<unsigned char>(head[i]))) return false;
  }
  // Only the byte after the first newline is looked at, so CR LF line ends work too. A head that
  // stops before the second line is not taken for IGC.
  const size_t newline = head.find('\n');
  return newline != std::string_view::npos && newline + 1 < head.size() && head[newline + 1] == 'H';
}

// The stream's bytes without NULs: a logger that preallocates its file pads the text with them,
// and no text holds one.
ChunkSource StreamSource(Stream& stream) {
  return [&stream](char* dst, size_t n) {
    for (;;) {
      const size_t got = stream.Read(dst, n);
      if (got == 0) return got;
      char* const end = std::remove(dst, dst + got, '\0');
      if (end != dst) return static_cast<size_t>(end - dst);
    }
  };
}

// The byte order of a text in UTF-16, as Windows programs save "Unicode" text: told by its byte
// order mark, or for XML by "<?" in the first two code units (XML readers tell it the same way).
enum class Utf16 { kNo, kLittleEndian, kBigEndian };

// Without a byte order mark only "<?" is recognised; other unmarked UTF-16 gives kNo.
Utf16 Utf16Of(const uint8_t* head, size_t size) {
  if (size >= 2 && head[0] == 0xFF && head[1] == 0xFE) return Utf16::kLittleEndian;
  if (size >= 2 && head[0] == 0xFE && head[1] == 0xFF) return Utf16::kBigEndian;
  if (size >= 4 && head[0] == '<' && head[1] == 0 && head[2] == '?' && head[3] == 0) return Utf16::kLittleEndian;
  if (size >= 4 && head[0] == 0 && head[1] == '<' && head[2] == 0 && head[3] == '?') return Utf16::kBigEndian;
  return Utf16::kNo;
}

// Turns UTF-16 code units into UTF-8, a chunk at a time: a unit or a surrogate pair split between
// two chunks waits for the next one. A byte order mark at the start is dropped; a lone surrogate
// becomes U+FFFD, as does an odd last byte.
class Utf16Decoder {
 public:
  explicit Utf16Decoder(bool big_endian) : big_endian_(big_endian) {}

  // Appends the UTF-8 of `n` more bytes of UTF-16 to `out`; `last` for the final call.
  void Decode(const uint8_t* bytes, size_t n, bool last, std::string& out) {
    for (size_t i = 0; i < n; ++i) {
      if (!have_byte_) {
        byte_ = bytes[i];
        have_byte_ = true;
        continue;
      }
      have_byte_ = false;
      // byte_ came first in the stream. The bytes 41 00 in little endian and 00 41 in big endian
      // both make the unit 0x0041.
      const uint16_t unit = big_endian_ ? static_cast<uint16_t>(byte_ << 8 | bytes[i])
                                        : static_cast<uint16_t>(bytes[i] << 8 | byte_);
      Unit(unit, out);
    }
    // A waiting surrogate and an odd byte can both be left over, and then two U+FFFD are written.
    // Before the final call they are kept, since the next chunk may complete them.
    if (last) {
      if (high_ != 0) Put(kReplacement, out);
      if (have_byte_) Put(kReplacement, out);
      high_ = 0;
      have_byte_ = false;
    }
  }

 private:
  static constexpr uint32_t kReplacement = 0xFFFD;

  void Unit(uint16_t unit, std::string& out) {
    // Only the very first unit is dropped as a mark; a later 0xFEFF is an ordinary character and
    // is written out.
    if (first_) {
      first_ = false;
      if (unit == 0xFEFF) return;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // Two high surrogates in a row: the earlier one can no longer find its partner, the new one
      // still may.
      if (high_ != 0) Put(kReplacement, out);
      high_ = unit;
      return;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      if (high_ == 0) {
        Put(kReplacement, out);
      } else {
        // Each surrogate carries ten bits. For D83D DE00: 0x3D shifted left by ten is 0xF400, plus
        // 0x200 from the low one, plus 0x10000, gives U+1F600.
        Put(0x10000 + ((uint32_t{high_} - 0xD800) << 10) + (unit - 0xDC00u), out);
        high_ = 0;
      }
      return;
    }
    // The unpaired surrogate is replaced before this unit is written, so the output keeps the
    // order of the input.
    if (high_ != 0) {
      Put(kReplacement, out);
      high_ = 0;
    }
    Put(unit, out);
  }

  // The lead byte tells the length and each following byte carries six bits: U+20AC becomes E2 82
  // AC. Surrogate pairs reach at most U+10FFFF, so four bytes are enough, and Unit never passes a
  // bare surrogate here.
  static void Put(uint32_t c, std::string& out) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | c >> 6));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | c >> 12));
      out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | c >> 18));
      out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }

  bool big_endian_;
  bool first_ = true;
  // A flag is needed because a first byte may have any value, 0 included. high_ can do with 0 for
  // "none", as no surrogate is 0.
  bool have_byte_ = false;
  uint8_t byte_ = 0;
  uint16_t high_ = 0;  // a high surrogate waiting for its low one
};

// The UTF-8 of a UTF-16 stream, for the readers, whichever reader reads it. `xml`: the XML
// declaration is made to name the encoding the reader is given.
ChunkSource Utf16Source(Stream& stream, bool big_endian, bool xml) {
  struct State {
    Utf16Decoder decoder;
    std::string pending;
    size_t at = 0;
    bool ended = false;
    bool first = true;
  };
  auto state = std::make_shared<State>(State{Utf16Decoder(big_endian), {}, 0, false, true});
  return [&stream, state, xml](char* dst, size_t n) -> size_t {
    while (state->at == state->pending.size() && !state->ended) {
      uint8_t raw[16384];
      const size_t got = stream.Read(raw, sizeof raw);
      state->pending.clear();
      state->at = 0;
      state->ended = got == 0;
      state->decoder.Decode(raw, got, state->ended, state->pending);
      if (xml && state->first) DeclareXmlUtf8(state->pending);
      state->first = false;
    }
    const size_t give = std::min(n, state->pending.size() - state->at);
    std::memcpy(dst, state->pending.data() + state->at, give);
    state->at += give;
    return give;
  };
}

#ifdef VIVA_HAVE_LIBZIP
// libzip is loaded when the first KMZ is opened, not when viva starts: with the libraries it brings
// (libcrypto above all) it would add several milliseconds to every start, of the window and of
// viva-cli, and few runs read a KMZ.
struct ZipLibrary {
  decltype(&zip_open) open = nullptr;
  decltype(&zip_discard) discard = nullptr;
  decltype(&zip_get_num_entries) get_num_entries = nullptr;
  decltype(&zip_get_name) get_name = nullptr;
  decltype(&zip_fopen_index) fopen_index = nullptr;
  decltype(&zip_fread) fread = nullptr;
  decltype(&zip_fclose) fclose = nullptr;
  decltype(&zip_strerror) strerror = nullptr;
  decltype(&zip_file_strerror) file_strerror = nullptr;
  decltype(&zip_error_init_with_code) error_init_with_code = nullptr;
  decltype(&zip_error_strerror) error_strerror = nullptr;
  decltype(&zip_error_fini) error_fini = nullptr;
  std::string failure;  // why it could not be loaded; empty when it was
};

template <typename Function>
void Bind(const SharedLibrary& library, const char* name, Function& function, std::string& failure) {
  function = reinterpret_cast<Function>(library.Function(name));
  if (function == nullptr && failure.empty()) failure = std::string(name) + " is missing";
}

const ZipLibrary& Zip() {
  static const ZipLibrary library = [] {
    ZipLibrary zip;
    const SharedLibrary handle(VIVA_LIBZIP_SONAME);
    if (!handle.failure().empty()) {
      zip.failure = handle.failure();
      return zip;
    }
    Bind(handle, "zip_open", zip.open, zip.failure);
    Bind(handle, "zip_discard", zip.discard, zip.failure);
    Bind(handle, "zip_get_num_entries", zip.get_num_entries, zip.failure);
    Bind(handle, "zip_get_name", zip.get_name, zip.failure);
    Bind(handle, "zip_fopen_index", zip.fopen_index, zip.failure);
    Bind(handle, "zip_fread", zip.fread, zip.failure);
    Bind(handle, "zip_fclose", zip.fclose, zip.failure);
    Bind(handle, "zip_strerror", zip.strerror, zip.failure);
    Bind(handle, "zip_file_strerror", zip.file_strerror, zip.failure);
    Bind(handle, "zip_error_init_with_code", zip.error_init_with_code, zip.failure);
    Bind(handle, "zip_error_strerror", zip.error_strerror, zip.failure);
    Bind(handle, "zip_error_fini", zip.error_fini, zip.failure);
    return zip;
  }();
  return library;
}

// Discarding closes the archive without writing anything back, which suits one opened read-only.
struct ZipCloser {
  void operator()(zip_t* zip) const { Zip().discard(zip); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { Zip().fclose(file); }
};
#endif

CFile OpenCFile(const std::filesystem::path& path) {
  CFile file = OpenCFileForRead(path);
  if (!file) throw OpenError("cannot open the track file " + PathText(path));
  return file;
}

#ifdef VIVA_HAVE_LIBZIP
// The KML document of a KMZ: "doc.kml" when there is one, else the first entry ending in .kml.
uint32_t ParseKmz(const std::filesystem::path& path, uint32_t first_segment, const TrackFixSink& sink) {
  const std::string name = PathText(path);
  const ZipLibrary& lib = Zip();
  if (!lib.failure.empty()) {
    throw TrackFileError(name + ": a zip file (KMZ), and the zip library (" VIVA_LIBZIP_SONAME
                         ") cannot be loaded: " + lib.failure +
                         "; install it, or unzip the file and give its doc.kml");
  }
  int error_code = 0;
  std::unique_ptr<zip_t, ZipCloser> zip(lib.open(path.string().c_str(), ZIP_RDONLY, &error_code));
  if (!zip) {
    zip_error_t error;
    lib.error_init_with_code(&error, error_code);
    const std::string text = lib.error_strerror(&error);
    lib.error_fini(&error);
    throw TrackFileError(name + ": a zip file (KMZ) that cannot be read: " + text);
  }
  const zip_int64_t entries = lib.get_num_entries(zip.get(), 0);
  zip_int64_t chosen = -1;
  for (zip_int64_t i = 0; i < entries; ++i) {
    const char* entry = lib.get_name(zip.get(), static_cast<zip_uint64_t>(i), 0);
    if (entry == nullptr) continue;
    std::string lower(entry);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "doc.kml") {
      chosen = i;
      break;
    }
    if (chosen < 0 && lower.size() > 4 && lower.substr(lower.size() - 4) == ".kml") chosen = i;
  }
  if (chosen < 0) throw TrackFileError(name + ": a zip file without a KML document (no doc.kml, no *.kml entry)");
  std::unique_ptr<zip_file_t, ZipFileCloser> entry(lib.fopen_index(zip.get(), static_cast<zip_uint64_t>(chosen), 0));
  if (!entry) {
    throw TrackFileError(name + ": its KML document cannot be read: " + lib.strerror(zip.get()));
  }
  const std::string entry_name = name + " (" + lib.get_name(zip.get(), static_cast<zip_uint64_t>(chosen), 0) + ")";
  const ChunkSource source = [&](char* dst, size_t n) -> size_t {
    const zip_int64_t got = lib.fread(entry.get(), dst, n);
    if (got < 0) {
      throw TrackFileError(entry_name + ": the compressed KML is damaged: " + lib.file_strerror(entry.get()));
    }
    return static_cast<size_t>(got);
  };
  return ParseXmlTrack(source, entry_name, first_segment, sink);
}
#else
// A build without libzip (Windows: Debian has none for it) cannot open the zip.
uint32_t ParseKmz(const std::filesystem::path& path, uint32_t, const TrackFixSink&) {
  throw TrackFileError(PathText(path) + ": a zip file (KMZ), which this build of viva cannot open: unzip it "
                       "and give its doc.kml (Windows Explorer: Extract All)");
}
#endif

void AppendTrl(const std::filesystem::path& path, const TrackLoadOptions& options, LoadedTrack& track) {
  const std::string name = PathText(path);
  const int size = PlausibleTrlLayout(path, options.trl_record_size);
  if (size == 0) {
    throw TrackFileError(name + ": no track format viva knows by its content, and as TRL records its layout "
                         "cannot be told (choose --layout 16 or 20 if it is a TRL log)");
  }
  const std::unique_ptr<Stream> stream = OpenForRead(path);
  const std::vector<TrackPoint> points = LoadTrackLog(*stream, size);
  const uint32_t segment = track.segment_count++;
  for (const TrackPoint& point : points) {
    TrackFix fix;
    fix.time = point.time;
    fix.latitude = point.latitude;
    fix.longitude = point.longitude;
    fix.altitude = point.altitude;
    if (size == kTrl20) fix.speed = point.speed;
    fix.segment = segment;
    track.points.push_back(fix);
  }
}

}  // namespace

TrackFileFormat DetectTrackFileFormat(const uint8_t* head_bytes, size_t size) {
  if (const Utf16 utf16 = Utf16Of(head_bytes, size); utf16 != Utf16::kNo) {
    // A text in UTF-16: told by its characters when they make a format viva reads. (A TRL log
    // whose first time happens to begin with these bytes decodes to nothing of the kind.)
    std::string text;
    Utf16Decoder(utf16 == Utf16::kBigEndian).Decode(head_bytes, size - size % 2, false, text);
    const TrackFileFormat format =
        DetectTrackFileFormat(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    if (format != TrackFileFormat::kTrl && format != TrackFileFormat::kUnknownText) return format;
  }
  std::string_view head(reinterpret_cast<const char*>(head_bytes), size);
  if (size >= 12 && head.substr(8, 4) == ".FIT" && (head_bytes[0] == 12 || head_bytes[0] == 14)) {
    return TrackFileFormat::kGarminFit;
  }
  if (StartsWith(head, "PK\x03\x04")) return TrackFileFormat::kKmz;
  if (StartsWith(head, "\xFF\xD8\xFF")) return TrackFileFormat::kPhotos;
  std::string_view text = head;
  if (StartsWith(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
  const std::string_view trimmed = TrimBlanks(text);
  if (StartsWith(trimmed, "<")) {
    const std::string root = RootElement(trimmed);
    if (root == "gpx") return TrackFileFormat::kGpx;
    if (root == "kml") return TrackFileFormat::kKml;
    if (root == "TrainingCenterDatabase") return TrackFileFormat::kTcx;
    if (LooksLikeText(head.substr(0, std::min<size_t>(size, 512))) || StartsWith(trimmed, "<?xml")) {
      return TrackFileFormat::kUnknownText;
    }
  }
  // An NMEA log may hold a receiver's binary messages or NULs between its sentences, or begin with
  // a header line of its logger: a sentence with a correct checksum tells it.
  if (!LooksLikeText(text.substr(0, std::min<size_t>(text.size(), 512)))) {
    if (HoldsNmeaSentence(text)) return TrackFileFormat::kNmea;
    if (ReceiverLogKind(head_bytes, size)) return TrackFileFormat::kReceiverLog;
    // Text padded with NULs, which its readers skip: told by its characters when they make a
    // format viva reads (a TRL record's bytes without its NULs may look like text of no format).
    std::string characters(head);
    characters.erase(std::remove(characters.begin(), characters.end(), '\0'), characters.end());
    if (!characters.empty() && characters.size() < head.size()) {
      const TrackFileFormat format = DetectTrackFileFormat(
          reinterpret_cast<const uint8_t*>(characters.data()), characters.size());
      if (format != TrackFileFormat::kTrl && format != TrackFileFormat::kUnknownBinary &&
          format != TrackFileFormat::kReceiverLog && format != TrackFileFormat::kUnknownText) {
        return format;
      }
    }
    // Too short for one record, TRL is all it can be; the load says it holds none.
    const TrlReading trl = ReadAsTrl(head_bytes, size);
    return size < static_cast<size_t>(kTrl16) || trl.Fits(kTrl16) || trl.Fits(kTrl20)
               ? TrackFileFormat::kTrl
               : TrackFileFormat::kUnknownBinary;
  }
  if (StartsWith(trimmed, "$")) return TrackFileFormat::kNmea;
  if (StartsWith(trimmed, "{") || StartsWith(trimmed, "[")) return TrackFileFormat::kLocationHistory;
  if (IsIgcHead(text)) return TrackFileFormat::kIgc;
  const size_t newline = text.find_first_of("\r\n");
  if (newline != std::string_view::npos || text.size() < kHeadSize) {
    if (CsvHeaderNamesTrack(text.substr(0, newline))) return TrackFileFormat::kCsv;
  }
  if (HoldsNmeaSentence(text)) return TrackFileFormat::kNmea;
  return TrackFileFormat::kUnknownText;
}

// The stream opened here is closed again on return, so the reader chosen later opens the file
// anew.
TrackFileFormat DetectTrackFileFormat(const std::filesystem::path& path) {
  const std::unique_ptr<Stream> stream = OpenForRead(path);
  uint8_t head[kHeadSize];
  const size_t got = stream->Read(head, sizeof head);
  return DetectTrackFileFormat(head, got);
}

int PlausibleTrlLayout(const uint8_t* head, size_t size, int given, int detected,
                       const std::string& name) {
  // Without one complete record nothing can be judged: the load tells that the log holds none.
  if (size < static_cast<size_t>(kTrl16)) return given != 0 ? given : detected;
  const TrlReading reading = ReadAsTrl(head, size);
  const auto layout_name = [](int record_size) {
    return std::string(record_size == kTrl16 ? "TRL16" : "TRL20");
  };
  if (given != 0) {
    if (reading.Fits(given)) return given;
    throw TrackFileError(name + ": no " + layout_name(given) + " log: as " + layout_name(given) +
                         " records, " + reading.Fault(given));
  }
  if (!reading.Fits(kTrl16) && !reading.Fits(kTrl20)) {
    throw TrackFileError(name + ": binary data that is no track file viva knows, nor a TRL log (as "
                         "TRL16 records, " + reading.trl16 + "; as TRL20 records, " +
                         reading.trl20 + ")");
  }
  if (detected != 0 && reading.Fits(detected)) return detected;
  if (reading.Fits(kTrl16) != reading.Fits(kTrl20)) return reading.Fits(kTrl16) ? kTrl16 : kTrl20;
  return 0;
}

int PlausibleTrlLayout(const std::filesystem::path& path, int given) {
  const std::unique_ptr<Stream> stream = OpenForRead(path);
  uint8_t head[kTrlRecordsJudged * kTrl20];
  const size_t got = stream->Read(head, sizeof head);
  const int detected = given != 0 ? 0 : DetectTrackFormat(*stream).TrackRecordSize;
  return PlausibleTrlLayout(head, got, given, detected, PathText(path));
}

void AppendTrackFile(const std::filesystem::path& path, const TrackLoadOptions& options, LoadedTrack& track) {
  const std::string name = PathText(path);
  const TrackFileFormat format = DetectTrackFileFormat(path);
  const size_t before = track.points.size();
  const uint64_t placeholders_before = track.placeholders_dropped;
  ++track.files;
  track.file_first_segments.push_back(track.segment_count);
  uint64_t poor_hdop = 0;        // fixes left out for their HDOP
  uint64_t few_satellites = 0;   // ... for their satellites
  const auto sink = [&](const TrackFix& fix) {
    if (fix.latitude == 0 && fix.longitude == 0) {
      ++track.placeholders_dropped;
      return;
    }
    if (options.max_hdop && fix.hdop && *fix.hdop > *options.max_hdop) {
      ++poor_hdop;
      return;
    }
    if (options.min_satellites && fix.satellites && *fix.satellites < *options.min_satellites) {
      ++few_satellites;
      return;
    }
    track.points.push_back(fix);
  };
  switch (format) {
    case TrackFileFormat::kTrl:
      AppendTrl(path, options, track);
      if (track.points.size() == before) throw TrackFileError(name + ": a TRL log without one complete record");
      return;
    case TrackFileFormat::kUnknownText:
      throw TrackFileError(name + ": no track file viva knows (GPX, KML, KMZ, NMEA, CSV with a header, "
                           "location history JSON, TRL; FIT, TCX and IGC through gpsbabel)");
    case TrackFileFormat::kReceiverLog: {
      const std::unique_ptr<Stream> stream = OpenForRead(path);
      uint8_t head[kHeadSize];
      const size_t got = stream->Read(head, sizeof head);
      throw TrackFileError(name + ": " + ReceiverLogKind(head, got).value_or("a receiver's binary log") +
                           "; viva does not read it as a track");
    }
    case TrackFileFormat::kUnknownBinary:
      PlausibleTrlLayout(path, 0);  // throws, saying why the records make no track
      throw TrackFileError(name + ": binary data that is no track file viva knows");
    case TrackFileFormat::kPhotos:
      AppendPhotoTrack({path}, track);
      return;
    case TrackFileFormat::kGarminFit:
    case TrackFileFormat::kTcx:
    case TrackFileFormat::kIgc:
      track.segment_count += ConvertAndParseWithGpsbabel(path, format, options.gpsbabel, track.segment_count, sink);
      break;
    case TrackFileFormat::kKmz:
      track.segment_count += ParseKmz(path, track.segment_count, sink);
      break;
    case TrackFileFormat::kLocationHistory: {
      const auto file = OpenCFile(path);
      track.segment_count += ParseLocationHistory(file.get(), name, track.segment_count, sink);
      break;
    }
    case TrackFileFormat::kGpx:
    case TrackFileFormat::kKml:
    case TrackFileFormat::kNmea:
    case TrackFileFormat::kCsv: {
      const std::unique_ptr<Stream> stream = OpenForRead(path);
      uint8_t head[4] = {};
      const Utf16 utf16 = Utf16Of(head, stream->Read(head, sizeof head));
      stream->Seek(0);
      // Every reader is given UTF-8.
      const bool xml = format == TrackFileFormat::kGpx || format == TrackFileFormat::kKml;
      const ChunkSource source = utf16 == Utf16::kNo
                                     ? StreamSource(*stream)
                                     : Utf16Source(*stream, utf16 == Utf16::kBigEndian, xml);
      if (format == TrackFileFormat::kNmea) {
        track.segment_count += ParseNmeaTrack(
            source, name, track.segment_count, sink,
            [&track](const std::string& text) { track.notes.push_back(text); });
      } else if (format == TrackFileFormat::kCsv) {
        track.segment_count += ParseCsvTrack(source, name, track.segment_count, sink);
      } else {
        track.segment_count += ParseXmlTrack(source, name, track.segment_count, sink);
      }
      break;
    }
  }
  std::string poor;
  if (poor_hdop > 0 || few_satellites > 0) {
    if (poor_hdop > 0) {
      poor = std::to_string(poor_hdop) + " with an HDOP above " + FormatNumber(*options.max_hdop);
    }
    if (few_satellites > 0) {
      poor += (poor.empty() ? "" : " and ") + std::to_string(few_satellites) + " with fewer than " +
              std::to_string(*options.min_satellites) + " satellites";
    }
    poor += " left out as poor fixes";
    if (track.points.size() != before) track.notes.push_back(name + ": " + poor);
  }
  if (track.points.size() == before) {
    const uint64_t placeholders = track.placeholders_dropped - placeholders_before;
    std::string left_out =
        placeholders > 0 ? std::to_string(placeholders) +
                               " at 0°, 0°, which loggers write before their first fix, left out"
                         : std::string();
    if (!poor.empty()) left_out += (left_out.empty() ? "" : "; ") + poor;
    throw TrackFileError(name + ": a " + TrackFileFormatName(format) +
                         " file without one timed point" +
                         (left_out.empty() ? std::string() : " (" + left_out + ")"));
  }
}

void FinishTrack(LoadedTrack& track) {
  std::vector<TrackFix>& points = track.points;
  // Segment before time: segments that overlap in time, from two devices for instance, are not
  // mixed together.
  const auto in_order = [](const TrackFix& a, const TrackFix& b) {
    return a.segment != b.segment ? a.segment < b.segment : a.time < b.time;
  };
  // Most tracks come in order: a sort would still take half their size again for its buffer.
  if (!std::is_sorted(points.begin(), points.end(), in_order)) {
    // Stability keeps points of equal time in the order they were read, which decides the one that
    // survives below.
    std::stable_sort(points.begin(), points.end(), in_order);
  }
  // Exact duplicate times within a segment: the first point of that time stays.
  size_t kept = 0;
  // Compacts in place. kept never passes i, so no unread point is overwritten. Times 5, 5, 6 in
  // one segment leave 5, 6 and raise duplicates_dropped by 1.
  for (size_t i = 0; i < points.size(); ++i) {
    if (kept > 0 && points[kept - 1].segment == points[i].segment && points[kept - 1].time == points[i].time) {
      ++track.duplicates_dropped;
      continue;
    }
    points[kept++] = points[i];
  }
  // The room the list grew by while loading stays: giving it back would copy every point while
  // both copies are held, the largest moment of a large track's load.
  points.resize(kept);
  track.segments.clear();
  // Ranges are half open and never empty. Points of segments 0, 0, 2 give {0, 2} and {2, 3};
  // number 1, having no points, gets no entry.
  for (size_t i = 0; i < points.size();) {
    size_t end = i + 1;
    while (end < points.size() && points[end].segment == points[i].segment) ++end;
    track.segments.push_back(TrackSegment{i, end});
    i = end;
  }
  // Only the ranges are reordered, by their first time. The points stay sorted by segment number,
  // so the two orders can differ.
  std::stable_sort(track.segments.begin(), track.segments.end(), [&](const TrackSegment& a, const TrackSegment& b) {
    return points[a.begin].time < points[b.begin].time;
  });
}

bool NamesPhotos(const std::filesystem::path& path) {
  return IsFolder(path) || DetectTrackFileFormat(path) == TrackFileFormat::kPhotos;
}

LoadedTrack LoadTrackFiles(const std::vector<std::filesystem::path>& paths, const TrackLoadOptions& options) {
  LoadedTrack track;
  // The photos among the paths are one track: a phone's photos, however they are given.
  std::vector<std::filesystem::path> photos;
  for (const std::filesystem::path& path : paths) {
    if (NamesPhotos(path)) photos.push_back(path);
  }
  bool photos_appended = false;
  for (const std::filesystem::path& path : paths) {
    if (std::find(photos.begin(), photos.end(), path) == photos.end()) {
      AppendTrackFile(path, options, track);
      continue;
    }
    ++track.files;
    track.file_first_segments.push_back(track.segment_count);
    if (!photos_appended) AppendPhotoTrack(photos, track);
    photos_appended = true;
  }
  FinishTrack(track);
  if (track.points.empty()) throw TrackFileError("no track file was given");
  return track;
}

TrackPoint ToTrackPoint(const TrackFix& fix) {
  TrackPoint point;
  point.time = static_cast<int64_t>(std::floor(fix.time));
  point.latitude = static_cast<float>(fix.latitude);
  point.longitude = static_cast<float>(fix.longitude);
  point.altitude = static_cast<float>(fix.altitude.value_or(0));
  point.speed = static_cast<float>(fix.speed.value_or(0));
  return point;
}

size_t FileOfSegment(const LoadedTrack& track, const TrackSegment& segment) {
  const uint32_t number = track.points[segment.begin].segment;
  const std::vector<uint32_t>& firsts = track.file_first_segments;
  const auto after = std::upper_bound(firsts.begin(), firsts.end(), number);
  return after == firsts.begin() ? 0 : static_cast<size_t>(after - firsts.begin() - 1);
}

// The segment has to come from the same track after FinishTrack, as its bounds are indices into
// track.points.
std::vector<TrackPoint> SegmentTrackPoints(const LoadedTrack& track, const TrackSegment& segment) {
  std::vector<TrackPoint> points;
  points.reserve(segment.end - segment.begin);
  for (size_t i = segment.begin; i < segment.end; ++i) points.push_back(ToTrackPoint(track.points[i]));
  return points;
}

// Follows track.segments, so by starting time. If the first file starts at 200 and the second at
// 100, the second file's points come first here although they stand last in track.points.
std::vector<TrackPoint> TrackPointsInSegmentOrder(const LoadedTrack& track) {
  std::vector<TrackPoint> points;
  points.reserve(track.points.size());
  for (const TrackSegment& segment : track.segments) {
    for (size_t i = segment.begin; i < segment.end; ++i) points.push_back(ToTrackPoint(track.points[i]));
  }
  return points;
}

}  // namespace viva
