// The large case of the map benchmarks: a track of 1,000,000 points, a point a second that winds
// across the Kanto plain, and 10,000 photos spread evenly over its time.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "track/track_log.h"

namespace viva::bench {

constexpr uint32_t kTrackStart = 1241179200;  // 2009:05:01 12:00:00 UTC
constexpr size_t kTrackPoints = 1000000;
constexpr size_t kPhotos = 10000;

inline std::vector<TrackPoint> LargeTrack() {
  std::vector<TrackPoint> track(kTrackPoints);
  for (size_t i = 0; i < kTrackPoints; ++i) {
    const double t = static_cast<double>(i);
    track[i].time = kTrackStart + static_cast<uint32_t>(i);
    // Loops of a few kilometres drifting east: about 1.6 km of track between two photos.
    track[i].latitude = static_cast<float>(35.6 + 0.05 * std::sin(t / 3000) + 0.01 * std::sin(t / 170));
    track[i].longitude = static_cast<float>(139.2 + 0.6 * t / kTrackPoints + 0.01 * std::cos(t / 170));
    track[i].altitude = static_cast<float>(i % 500);
  }
  return track;
}

inline uint32_t PhotoTime(size_t photo) {
  return kTrackStart + static_cast<uint32_t>(photo * (kTrackPoints - 1) / kPhotos);
}

}  // namespace viva::bench
