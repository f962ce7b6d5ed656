// What the track file fuzzers share: the input fed in uneven chunks, and the promises every parser
// keeps for any bytes (only TrackFileError thrown; every point finite and on the earth).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <algorithm>

#include "track/track_file.h"
#include "track/track_parsers.h"
#include "track/track_text.h"

namespace viva::fuzz {

// The data in chunks of 1 to 64 bytes (the size taken from the data's length), so that every
// reader's buffering is crossed at odd places.
inline ChunkSource ChunksOf(const uint8_t* data, size_t size, size_t& at) {
  const size_t chunk = size % 64 + 1;
  return [data, size, chunk, &at](char* dst, size_t n) -> size_t {
    const size_t take = std::min({n, chunk, size - at});
    std::memcpy(dst, data + at, take);
    at += take;
    return take;
  };
}

inline void CheckFix(const TrackFix& fix) {
  if (!std::isfinite(fix.time) || !std::isfinite(fix.latitude) || !std::isfinite(fix.longitude)) std::abort();
  if (fix.latitude < -90 || fix.latitude > 90 || fix.longitude < -180 || fix.longitude > 180) std::abort();
  if (fix.altitude && !std::isfinite(*fix.altitude)) std::abort();
  if (fix.speed && (!std::isfinite(*fix.speed) || *fix.speed < 0)) std::abort();
}

// Runs one parser over the data; any exception other than TrackFileError escapes (a finding).
template <typename Parse>
void RunParser(const uint8_t* data, size_t size, Parse parse) {
  size_t at = 0;
  const ChunkSource source = ChunksOf(data, size, at);
  uint64_t points = 0;
  const TrackFixSink sink = [&points](const TrackFix& fix) {
    CheckFix(fix);
    ++points;
  };
  try {
    parse(source, sink);
    // A parser that returns has read everything.
    if (at != size) std::abort();
  } catch (const TrackFileError&) {
  }
}

}  // namespace viva::fuzz
