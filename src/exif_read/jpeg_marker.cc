#include "exif_read/jpeg_marker.h"

namespace viva {

bool WalkJpegSegments(Stream& photo, uint64_t position,
                      const std::function<bool(const JpegSegment&)>& visit) {
  for (int n = 0; n < kMaxJpegSegments; ++n) {
    uint8_t bytes[2];
    photo.Seek(position);
    if (photo.Read(bytes, 1) != 1 || bytes[0] != 0xFF) return false;
    if (photo.Read(bytes + 1, 1) != 1) return false;
    uint8_t code = bytes[1];
    if (!SkipFillBytes(photo, code, position + kMaxFillBytes)) return false;
    JpegSegment segment;
    segment.code = code;
    segment.marker_at = photo.Position() - 2;
    if (code == 0xDA) return true;  // SOS
    if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {  // TEM, RSTn: no length
      position = photo.Position();
      continue;
    }
    if (code == 0xD8 || code == 0xD9 || code == 0x00) return false;
    if (photo.Read(bytes, 2) != 2) return false;
    segment.length = uint32_t{bytes[0]} << 8 | bytes[1];
    if (segment.length < 2) return false;
    if (!visit(segment)) return false;
    position = segment.End();
  }
  return false;
}

}  // namespace viva
