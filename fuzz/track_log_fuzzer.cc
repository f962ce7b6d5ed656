// Track layout detection and loading on any bytes: the detection reads at most the first 44
// bytes, the loading reads the data once and gives one point per complete record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/stream.h"
#include "track/track_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  {
    viva::MemoryStream track(bytes, "fuzz.trl");
    const viva::TrackDetection detection = viva::DetectTrackFormat(track);
    if (detection.TrackRecordSize != 0 && detection.TrackRecordSize != viva::kTrl16 &&
        detection.TrackRecordSize != viva::kTrl20)
      std::abort();
    if (track.bytes_read() > 44) std::abort();
  }
  for (int record_size : {viva::kTrl16, viva::kTrl20}) {
    viva::MemoryStream track(bytes, "fuzz.trl");
    const std::vector<viva::TrackPoint> points = viva::LoadTrackLog(track, record_size);
    if (points.size() != size / static_cast<size_t>(record_size)) std::abort();
    if (track.bytes_read() > size) std::abort();
    if (record_size == viva::kTrl16)
      for (const viva::TrackPoint& point : points)
        if (point.speed != 0) std::abort();
  }
  return 0;
}
