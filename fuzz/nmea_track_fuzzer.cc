// NMEA 0183 sentences on any bytes.
#include "fuzz/track_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  viva::fuzz::RunParser(data, size, [](const viva::ChunkSource& source, const viva::TrackFixSink& sink) {
    viva::ParseNmeaTrack(source, "fuzz.nmea", 0, sink);
  });
  return 0;
}
