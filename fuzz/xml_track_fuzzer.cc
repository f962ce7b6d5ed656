// GPX and KML on any bytes, with the detection of the head.
#include "fuzz/track_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  viva::DetectTrackFileFormat(data, size);
  viva::fuzz::RunParser(data, size, [](const viva::ChunkSource& source, const viva::TrackFixSink& sink) {
    viva::ParseXmlTrack(source, "fuzz.gpx", 0, sink);
  });
  return 0;
}
