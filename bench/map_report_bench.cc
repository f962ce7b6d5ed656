// The map report of a large run: 10,000 tagged photos over a track of 1,000,000 points (which the
// report thins to kMostDrawnTrackPoints), written as a page; and the base map decoded. With
// --page=FILE it writes that page to FILE and ends, for scripts/bench-map.sh to open in Chromium.
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "exif_read/date_value.h"
#include "map/base_map.h"
#include "map/embedded_map_data.h"
#include "map_bench_track.h"
#include "report/map_report.h"
#include "report/run_log.h"

namespace {

viva::RunLog LargeLog() {
  const std::vector<viva::TrackPoint> track = viva::bench::LargeTrack();
  viva::RunLog log;
  log.BeginRun({"/photos", "+9:00", "+0:00:00", {"/tracks/large.gpx"}, "/photos/VAZIder", true});
  log.AddTrack("/tracks/large.gpx", track);
  for (size_t i = 0; i < viva::bench::kPhotos; ++i) {
    const uint32_t utc = viva::bench::PhotoTime(i);
    const viva::TrackPoint& at = track[utc - viva::bench::kTrackStart];
    viva::PhotoRecord record;
    // No such file: the page lists it without a thumbnail, as a run whose photos moved would.
    record.photo = "/photos/IMG_" + std::to_string(10000 + i) + ".JPG";
    record.place = i;
    record.result = viva::PhotoResult::kTagged;
    record.utc = utc;
    record.shooting_time = viva::DateValueOfUnixSeconds(utc + 32400);
    record.offset_seconds = 32400;
    record.offset_source = "+9:00";
    record.position = viva::PhotoPosition{at.latitude, at.longitude, at.altitude, std::nullopt};
    log.AddPhoto(record);
  }
  return log;
}

void BM_WriteMapReport(benchmark::State& state) {
  const viva::RunLog log = LargeLog();
  size_t bytes = 0;
  for (auto _ : state) {
    std::ostringstream page;
    viva::WriteMapReport(log, viva::ReportLanguage::kEnglish, page);
    bytes = page.str().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["page_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_WriteMapReport)->Unit(benchmark::kMillisecond);

void BM_DecodeBaseMap(benchmark::State& state) {
  for (auto _ : state) {
    const viva::BaseMap map = viva::BaseMap::FromTopoJson(viva::embedded::kWorldAtlasTopoJson);
    benchmark::DoNotOptimize(map.land().size());
  }
}
BENCHMARK(BM_DecodeBaseMap)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--page=", 7) == 0) {
      viva::SaveMapReport(LargeLog(), viva::ReportLanguage::kEnglish, argv[i] + 7);
      return 0;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
