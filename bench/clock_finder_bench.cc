// The clock finder: every deviation within ±14 hours judged for 10,000 photos over a track of
// 1,000,000 points. Two tracks: one point a second with a 1000-second gap every 20,000 points (a
// logger paused now and then), and one with a gap every 100 points (a logger that keeps losing its
// fix), which makes 100 times more covered stretches for the sweep.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "run/clock_finder.h"
#include "track/track_log.h"

namespace {

constexpr uint32_t kTrackStart = 1241179200;  // 2009:05:01 12:00:00 UTC
constexpr uint32_t kGap = 1000;
constexpr int32_t kDeviation = 754;  // the camera ran 12:34 ahead

std::vector<viva::TrackPoint> Track(size_t points, size_t gap_every) {
  std::vector<viva::TrackPoint> track(points);
  uint32_t t = kTrackStart;
  for (size_t i = 0; i < points; ++i) {
    if (i > 0 && i % gap_every == 0) t += kGap;
    track[i].time = t++;
  }
  return track;
}

std::vector<int64_t> CameraTimes(const std::vector<viva::TrackPoint>& track, size_t photos) {
  std::vector<int64_t> times(photos);
  const size_t step = track.size() / photos;
  for (size_t i = 0; i < photos; ++i) times[i] = track[i * step].time + kDeviation;
  return times;
}

// photos = arg 0, points = arg 1, a gap every arg 2 points.
void BM_FindClock(benchmark::State& state) {
  const auto track = Track(static_cast<size_t>(state.range(1)), static_cast<size_t>(state.range(2)));
  const auto photos = CameraTimes(track, static_cast<size_t>(state.range(0)));
  viva::ClockFinding finding;
  for (auto _ : state) {
    finding = viva::FindClock(photos, track);
    benchmark::DoNotOptimize(finding);
  }
  state.counters["found"] = finding.ranges.empty() ? 0 : finding.ranges.front().middle;
  state.counters["enclosed"] = finding.ranges.empty() ? 0 : finding.ranges.front().enclosed;
}
BENCHMARK(BM_FindClock)
    ->Args({10000, 1000000, 20000})
    ->Args({10000, 1000000, 100})
    ->Args({1000, 100000, 20000})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
