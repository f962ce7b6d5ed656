// Loading a track log of 100 MB (6,553,600 TRL16 points, or 5,242,880 TRL20 points) beside reading
// the same file in large blocks, which is the limit: loading should cost little more.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "platform/stream.h"
#include "track/track_log.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kTrackBytes = 100ull << 20;

// Two track logs of 100 MB in a scratch folder, removed at exit.
struct TrackFiles {
  fs::path folder;
  fs::path trl16;
  fs::path trl20;

  TrackFiles() {
    folder = fs::temp_directory_path() / ("viva-track-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    trl16 = Write(16);
    trl20 = Write(20);
  }
  ~TrackFiles() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  fs::path Write(int record_size) {
    const fs::path path = folder / ("track" + std::to_string(record_size) + ".trl");
    std::ofstream out(path, std::ios::binary);
    std::vector<uint8_t> record(static_cast<size_t>(record_size));
    for (uint64_t i = 0; i < kTrackBytes / static_cast<uint64_t>(record_size); ++i) {
      const uint32_t time = 1241179200u + static_cast<uint32_t>(i);
      const float latitude = 35.0f + static_cast<float>(i % 100000) * 1e-5f;
      const float longitude = 139.0f + static_cast<float>(i % 100000) * 2e-5f;
      const float altitude = static_cast<float>(i % 500);
      std::memcpy(record.data(), &time, 4);
      std::memcpy(record.data() + 4, &latitude, 4);
      std::memcpy(record.data() + 8, &longitude, 4);
      std::memcpy(record.data() + 11, &altitude, 4);
      if (record_size == 20) {
        const float speed = static_cast<float>(i % 80);
        std::memcpy(record.data() + 15, &speed, 4);
      }
      out.write(reinterpret_cast<const char*>(record.data()), record_size);
    }
    return path;
  }
};

const TrackFiles& Files() {
  static const TrackFiles files;
  return files;
}

// The limit: the file read through a file stream in blocks of 1 MB.
void BM_ReadTrackFile(benchmark::State& state) {
  std::vector<uint8_t> block(1 << 20);
  for (auto _ : state) {
    auto track = viva::OpenForRead(Files().trl16);
    while (track->Read(block.data(), block.size()) == block.size()) {
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTrackBytes));
}
BENCHMARK(BM_ReadTrackFile)->Unit(benchmark::kMillisecond);

// LoadTrackLog by path, as the run calls it; arg 0 is the record size.
void BM_LoadTrackLog(benchmark::State& state) {
  const int record_size = static_cast<int>(state.range(0));
  const fs::path& path = record_size == 16 ? Files().trl16 : Files().trl20;
  size_t points = 0;
  for (auto _ : state) {
    const std::vector<viva::TrackPoint> track = viva::LoadTrackLog(path, record_size);
    points = track.size();
    benchmark::DoNotOptimize(track.data());
  }
  state.counters["points"] = static_cast<double>(points);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTrackBytes));
}
BENCHMARK(BM_LoadTrackLog)->Arg(16)->Arg(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
