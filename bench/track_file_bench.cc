// Loading track files of other formats: a 100 MB GPX and a 1 GB Records.json location history,
// generated into a scratch folder at start and removed at exit. Besides the time, each run reports
// the process's peak memory during the load (VmHWM after resetting it through
// /proc/self/clear_refs) beside the memory of the points kept: streaming keeps the first close to
// the second, whatever the file's size. The "sparse" files are as large but hold one timed point.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "track/track_file.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kGpxBytes = 100ull << 20;
constexpr uint64_t kJsonBytes = 1ull << 30;

double PeakRssMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct BenchFiles {
  fs::path folder;
  fs::path gpx, gpx_sparse, json, json_sparse;

  BenchFiles() {
    folder = fs::temp_directory_path() / ("viva-track-file-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    gpx = WriteGpx("track.gpx", true);
    gpx_sparse = WriteGpx("sparse.gpx", false);
    json = WriteJson("Records.json", true);
    json_sparse = WriteJson("sparse.json", false);
  }
  ~BenchFiles() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  // The i-th second after 2024-05-17T10:00:00Z as an ISO 8601 text: every time distinct.
  static void Time(char* out, uint64_t i) {
    const std::time_t t = static_cast<std::time_t>(1715940000 + i);
    std::tm parts{};
    gmtime_r(&t, &parts);
    std::strftime(out, 32, "%Y-%m-%dT%H:%M:%SZ", &parts);
  }

  // A GPS logger's GPX: one trkpt a second with elevation, time and a speed extension.
  fs::path WriteGpx(const char* name, bool timed) {
    const fs::path path = folder / name;
    std::FILE* out = std::fopen(path.c_str(), "wb");
    std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gpx version=\"1.1\" creator=\"bench\" "
               "xmlns=\"http://www.topografix.com/GPX/1/1\">\n<trk><trkseg>\n", out);
    uint64_t written = 0;
    char time[32];
    for (uint64_t i = 0; written < kGpxBytes; ++i) {
      Time(time, i);
      const bool with_time = timed || written + 200 >= kGpxBytes;
      written += static_cast<uint64_t>(std::fprintf(
          out, "<trkpt lat=\"%.7f\" lon=\"%.7f\"><ele>%.1f</ele>%s%s%s<extensions><speed>%.2f</speed></extensions></trkpt>\n",
          48.1 + static_cast<double>(i % 100000) * 1e-6, 11.5 + static_cast<double>(i % 100000) * 2e-6,
          500.0 + static_cast<double>(i % 300), with_time ? "<time>" : "", with_time ? time : "",
          with_time ? "</time>" : "", static_cast<double>(i % 20)));
    }
    std::fputs("</trkseg></trk></gpx>\n", out);
    std::fclose(out);
    return path;
  }

  // Records.json as phones export it: one location every few seconds, with accuracy and activity.
  fs::path WriteJson(const char* name, bool timed) {
    const fs::path path = folder / name;
    std::FILE* out = std::fopen(path.c_str(), "wb");
    std::fputs("{\n  \"locations\": [", out);
    uint64_t written = 0;
    char time[32];
    for (uint64_t i = 0; written < kJsonBytes; ++i) {
      Time(time, i * 5);
      const bool with_time = timed || written + 400 >= kJsonBytes;
      written += static_cast<uint64_t>(std::fprintf(
          out,
          "%s{\n    \"latitudeE7\": %lld,\n    \"longitudeE7\": %lld,\n    \"accuracy\": 12,\n"
          "    \"altitude\": %llu,\n    \"source\": \"WIFI\",\n    \"deviceTag\": 1234567890%s%s%s\n  }",
          i == 0 ? "" : ",", 481000000LL + static_cast<long long>(i % 100000),
          115000000LL + static_cast<long long>(i % 100000), static_cast<unsigned long long>(500 + i % 300),
          with_time ? ",\n    \"timestamp\": \"" : "", with_time ? time : "", with_time ? "\"" : ""));
    }
    std::fputs("]\n}\n", out);
    std::fclose(out);
    return path;
  }
};

BenchFiles& Files() {
  static BenchFiles files;
  return files;
}

void Load(benchmark::State& state, const fs::path& path) {
  const uint64_t bytes = fs::file_size(path);
  size_t points = 0;
  double peak = 0;
  for (auto _ : state) {
    ResetPeakRss();
    const viva::LoadedTrack track = viva::LoadTrackFiles({path}, viva::TrackLoadOptions{});
    peak = PeakRssMb();
    points = track.points.size();
    benchmark::DoNotOptimize(track.points.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  state.counters["file_MB"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["points"] = static_cast<double>(points);
  state.counters["points_MB"] = static_cast<double>(points * sizeof(viva::TrackFix)) / (1 << 20);
  state.counters["peak_rss_MB"] = peak;
}

void BM_LoadGpx100MB(benchmark::State& state) { Load(state, Files().gpx); }
void BM_LoadGpx100MBOneTimedPoint(benchmark::State& state) { Load(state, Files().gpx_sparse); }
void BM_LoadRecordsJson1GB(benchmark::State& state) { Load(state, Files().json); }
void BM_LoadRecordsJson1GBOneTimedPoint(benchmark::State& state) { Load(state, Files().json_sparse); }

BENCHMARK(BM_LoadGpx100MB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadGpx100MBOneTimedPoint)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadRecordsJson1GB)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LoadRecordsJson1GBOneTimedPoint)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
