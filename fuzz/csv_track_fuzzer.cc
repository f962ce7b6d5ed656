// CSV track files and the format detection on any bytes.
#include "fuzz/track_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  viva::DetectTrackFileFormat(data, size);
  viva::fuzz::RunParser(data, size, [](const viva::ChunkSource& source, const viva::TrackFixSink& sink) {
    viva::ParseCsvTrack(source, "fuzz.csv", 0, sink);
  });
  // ISO 8601 times on their own: whatever parses lies within the years 0000 to 9999.
  const std::string_view text(reinterpret_cast<const char*>(data), std::min<size_t>(size, 64));
  const std::optional<double> time = viva::ParseIsoTime(text, size % 2 == 0);
  if (time && (*time < -62167219200.0 - 86400 || *time > 253402300800.0 + 86400)) std::abort();
  return 0;
}
