// The matching walk of a run: photos in time order placed on the track by one forward cursor.
// Its cost should grow with photos + points: ten times both should take about ten times as long.
//
// The track: one point a second, as a logger writes it. The photos: spread evenly over the track,
// one in twenty of them in a gap of the track more than 300 seconds from both its ends, so that
// every kind of place is met on the way.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "run/track_walk.h"
#include "track/track_log.h"

namespace {

constexpr int64_t kTrackStart = 1241179200;  // 2009:05:01 12:00:00 UTC
constexpr uint32_t kGap = 1000;                // seconds without points, every 20,000 points

std::vector<viva::TrackPoint> Track(size_t points) {
  std::vector<viva::TrackPoint> track(points);
  int64_t t = kTrackStart;
  for (size_t i = 0; i < points; ++i) {
    if (i > 0 && i % 20000 == 0) t += kGap;
    track[i].time = t++;
    track[i].latitude = 35.0f + static_cast<float>(i) * 1e-5f;
    track[i].longitude = 139.0f + static_cast<float>(i) * 2e-5f;
    track[i].altitude = static_cast<float>(i % 500);
    track[i].speed = static_cast<float>(i % 80);
  }
  return track;
}

std::vector<int64_t> PhotoTimes(const std::vector<viva::TrackPoint>& track, size_t photos) {
  std::vector<int64_t> times(photos);
  const int64_t first = track.front().time;
  const int64_t span = track.back().time - first;
  for (size_t i = 0; i < photos; ++i) {
    times[i] = first + span * static_cast<int64_t>(i) / static_cast<int64_t>(photos);
  }
  return times;
}

// Placing every photo, for photos = arg 0 and points = arg 1.
void BM_TrackWalk(benchmark::State& state) {
  const auto track = Track(static_cast<size_t>(state.range(1)));
  const auto times = PhotoTimes(track, static_cast<size_t>(state.range(0)));
  size_t matched = 0;
  for (auto _ : state) {
    viva::TrackWalk walk(track);
    matched = 0;
    for (const int64_t T : times) {
      const viva::TrackPlace place = walk.Place(T);
      benchmark::DoNotOptimize(place);
      matched += place.kind == viva::TrackPlaceKind::kMatched;
    }
  }
  state.counters["matched"] = static_cast<double>(matched);
  // Time per step of the walk (a photo placed or a point passed): flat when the walk is linear.
  state.counters["ns_per_photo_and_point"] = benchmark::Counter(
      static_cast<double>(state.range(0) + state.range(1)),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetComplexityN(state.range(0) + state.range(1));
}
BENCHMARK(BM_TrackWalk)
    ->Args({10'000, 100'000})
    ->Args({100'000, 1'000'000})
    ->Args({1'000'000, 10'000'000})
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
