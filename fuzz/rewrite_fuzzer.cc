// The whole rewrite of one photo on memory streams: the shooting time reader finds ExifBase as
// the run does, then the pre-scan, the rewrite with the MakerNote and the multi-picture fix-up.
// A photo in which no Exif header is found takes the other way: the search for where a new Exif
// segment goes, the insertion and its read-back. Errors that the writer declares (range, read,
// write) are outcomes; anything else is a finding. The output must keep the photo's bytes in front
// of the TIFF header (of the new segment), and the guard must answer on whatever came out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "exif_read/shooting_time.h"
#include "exif_write/exif_check.h"
#include "exif_write/exif_insert.h"
#include "exif_write/exif_rewrite.h"
#include "platform/errors.h"
#include "platform/stream.h"
#include "track/track_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  viva::ExifHeader header;
  {
    viva::MemoryStream photo(bytes, "fuzz.jpg");
    try {
      viva::ReadShootingTime(photo, header);
    } catch (const viva::ConvertError&) {
      // The run would stop here; the header is still worth writing behind.
    }
  }

  viva::PhotoWrite request;
  request.photo = "fuzz.jpg";
  request.ExifBase = header.ExifBase;
  request.fix = {1700000000u, 35.6812f, 139.7671f, 40.5f, 12.25f};
  // The input's length picks the options, so that every seed photo stays a plain photo.
  request.OverwriteGps = (size & 1) != 0;
  request.TrackRecordSize = (size & 2) != 0 ? viva::kTrl20 : viva::kTrl16;

  viva::MemoryStream source(bytes, "fuzz.jpg");
  viva::MemoryStream target({}, "fuzz-out.jpg");
  if (header.ExifBase == 0) {
    try {
      const std::optional<uint64_t> at = viva::FindExifInsertion(source);
      if (!at) return 0;
      if (*at > size) std::abort();
      viva::InsertExifSegment(source, target, request, *at);
      const std::vector<uint8_t>& out = target.bytes();
      if (out.size() <= size || std::memcmp(out.data(), bytes.data(), *at) != 0) std::abort();
      // Nothing but the index's segment differs behind the new one: the read-back agrees.
      viva::MemoryStream written(out, "fuzz-out.jpg");
      if (!viva::InsertedExifReadsBack(source, written, *at)) std::abort();
    } catch (const viva::RangeError&) {
    } catch (const viva::StreamError&) {
    }
    if (source.bytes_read() > 16 * static_cast<uint64_t>(size) + 4 * 65536) std::abort();
    return 0;
  }
  viva::ExifSegmentTail tail;
  try {
    const viva::ExifRewriteResult result = viva::RewritePhotoExif(source, target, request, std::nullopt, &tail);
    if (result == viva::ExifRewriteResult::kRewritten) {
      const std::vector<uint8_t>& out = target.bytes();
      const size_t front = static_cast<size_t>(header.ExifBase);
      if (front > size || out.size() < front) std::abort();
      // Everything in front of the TIFF header except the APP1 length field stays as it was, and
      // an MPF segment there, whose index follows the images behind the Exif segment.
      size_t mpf_first = 0;
      size_t mpf_end = 0;
      for (size_t at = 2; at + 8 <= front && bytes[at] == 0xFF;) {
        if (bytes[at + 1] == 0xFF) {  // a fill byte
          ++at;
          continue;
        }
        const size_t next = at + 2 + (size_t{bytes[at + 2]} << 8 | bytes[at + 3]);
        if (bytes[at + 1] == 0xE2 && std::memcmp(&bytes[at + 4], "MPF", 3) == 0) {
          mpf_first = at;
          mpf_end = next;
          break;
        }
        if (next <= at + 3) break;
        at = next;
      }
      for (size_t i = 0; i < front; ++i) {
        if (out[i] != bytes[i] && i + 8 != front && i + 7 != front && (i < mpf_first || i >= mpf_end)) {
          std::abort();
        }
      }
    } else if (target.Size() != 0) {
      std::abort();  // a photo left untouched gets no output
    }
  } catch (const viva::RangeError&) {
  } catch (const viva::StreamError&) {
  }
  // Each byte of the photo is read a bounded number of times: the pre-scan, the rewrite and the
  // fix-up each go over the Exif segment at most a few times.
  if (source.bytes_read() > 16 * static_cast<uint64_t>(size) + 4 * 65536) std::abort();
  // The guard reads both files, whatever they hold, and answers.
  if (target.Size() > 0) {
    viva::MemoryStream written(target.bytes(), "fuzz-out.jpg");
    viva::SameJpegExceptGps(source, written, header.ExifBase, tail.form,
                            viva::GpsEntryChangesOf(request, request.OverwriteGps), nullptr);
  }
  return 0;
}
