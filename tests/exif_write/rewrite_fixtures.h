// What the rewrite tests share: the fix that every photo receives, requests, running the rewrite on
// memory streams, and reading little-endian fields of an output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "exif_write/exif_rewrite.h"
#include "exif_write/gps_writer.h"
#include "platform/stream.h"
#include "support/builders.h"

namespace viva::testing {

// The fix of the worked examples: 33°51'24.48" S, 139°44'43.47" E, 12.35 m below sea level,
// 45.60 km/h, 2010-01-01 13:05:09 UTC.
inline GpsFix SampleFix() {
  GpsFix fix;
  fix.FixTime = 1262351109;
  fix.FixLatitude = -33.8568f;
  fix.FixLongitude = 139.7454f;
  fix.FixAltitude = -12.345f;
  fix.FixSpeed = 45.6f;
  return fix;
}

inline PhotoWrite RequestFor(int32_t exif_base, int track_record_size, bool overwrite = false) {
  PhotoWrite request;
  request.photo = "photo.jpg";
  request.ExifBase = exif_base;
  request.fix = SampleFix();
  request.TrackRecordSize = track_record_size;
  request.OverwriteGps = overwrite;
  return request;
}

// A JPEG: SOI, the Exif APP1 segment holding `tiff` (its TIFF header at offset 12), a small image.
inline Bytes JpegWithTiff(const Bytes& tiff) {
  return JpegBuilder().Soi().ExifApp1(tiff).ImageAndEoi().Build();
}

// The bytes that follow the Exif segment in JpegWithTiff().
inline Bytes ImageAfterExif() { return JpegBuilder().ImageAndEoi().Build(); }

constexpr int32_t kJpegExifBase = 12;

struct RewriteRun {
  ExifRewriteResult result = ExifRewriteResult::kUnreadable;
  Bytes output;
  std::vector<std::string> messages;  // the rewrite's warnings for the user
  ExifSegmentTail tail;  // the form taken and why
};

// Runs the pre-scan, the decision and the rewrite on memory streams; `only`: in that form alone
// (the tests of one form's layout).
inline RewriteRun RunRewrite(const Bytes& photo, PhotoWrite request,
                             std::optional<TiffForm> only = std::nullopt) {
  RewriteRun run;
  MemoryStream source(photo, "photo.jpg");
  MemoryStream target({}, "output.jpg");
  run.result = RewritePhotoExif(source, target, request, only, &run.tail);
  run.output = target.bytes();
  run.messages = run.tail.warnings;
  return run;
}

// The rebuild alone, whatever form the photo would take.
inline RewriteRun RunRebuild(const Bytes& photo, PhotoWrite request) {
  return RunRewrite(photo, std::move(request), TiffForm::kRebuild);
}

inline uint32_t U16At(const Bytes& bytes, size_t at) {
  return at + 2 <= bytes.size() ? bytes[at] | bytes[at + 1] << 8 : 0xFFFFFFFF;
}

inline uint32_t U32At(const Bytes& bytes, size_t at) {
  if (at + 4 > bytes.size()) return 0xFFFFFFFF;
  return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
         static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

inline Bytes Slice(const Bytes& bytes, size_t at, size_t n) {
  if (at > bytes.size()) return {};
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
               bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + n)));
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A 12-byte Intel-order IFD entry.
inline void Entry(ByteWriter& w, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
  w.U16(tag);
  w.U16(type);
  w.U32(count);
  w.U32(value);
}

// A 12-byte Intel-order IFD entry whose value field holds these bytes, zero-padded.
inline void EntryBytes(ByteWriter& w, uint16_t tag, uint16_t type, uint32_t count, Bytes value) {
  w.U16(tag);
  w.U16(type);
  w.U32(count);
  value.resize(4, 0);
  w.Append(value);
}

inline void RationalsLe(ByteWriter& w, std::initializer_list<std::pair<uint32_t, uint32_t>> values) {
  for (auto [n, d] : values) {
    w.U32(n);
    w.U32(d);
  }
}

}  // namespace viva::testing
