// The map window with 10,000 photos over a track of 1,000,000 points: moving the deviation (every
// photo placed again by the run's walk), and painting the map at the whole track, panning across
// it, and zoomed in, on the offline base map (its tiles rendered once, then held). Run offscreen.
#include <cstdlib>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include "map/map_photos.h"
#include "map/map_track.h"
#include "map_bench_track.h"
#include "window/map_widget.h"

namespace {

struct LargeMap {
  viva::MapTrack track;
  std::unique_ptr<viva::MapPhotos> photos;
  LargeMap() {
    track.AddSegment(viva::bench::LargeTrack());
    track.Finish();
    std::vector<viva::PhotoRecord> records(viva::bench::kPhotos);
    for (size_t i = 0; i < records.size(); ++i) {
      records[i].place = i;
      records[i].photo = "IMG_" + std::to_string(i) + ".JPG";
      records[i].result = viva::PhotoResult::kTagged;
      records[i].utc = viva::bench::PhotoTime(i);
    }
    photos = std::make_unique<viva::MapPhotos>(std::move(records), 0, 300, track);
  }
};

LargeMap& Map() {
  static LargeMap map;
  return map;
}

void BM_MoveTheDeviation(benchmark::State& state) {
  LargeMap& map = Map();
  int64_t deviation = 0;
  for (auto _ : state) map.photos->SetDeviation(++deviation % 2 == 0 ? 30 : -30);
  state.counters["photos"] = static_cast<double>(viva::bench::kPhotos);
}
BENCHMARK(BM_MoveTheDeviation)->Unit(benchmark::kMillisecond);

// One frame of a 1000 × 700 map at `zoom` (0: the whole track), moved `pan` pixels each frame,
// east for 20 frames and back west for 20, so that the view stays over the track and its photos.
void PaintFrames(benchmark::State& state, int zoom, int pan) {
  LargeMap& map = Map();
  viva::MapWidget widget(nullptr);
  widget.resize(1000, 700);
  widget.SetContent(&map.track, map.photos.get());
  widget.FitToContent();
  if (zoom > 0) {
    viva::MapView view = widget.view();
    view.zoom = zoom;
    widget.SetView(view);
  }
  QImage frame(1000, 700, QImage::Format_ARGB32_Premultiplied);
  widget.render(&frame);  // the first frame renders the base map's tiles
  int frames = 0;
  for (auto _ : state) {
    if (pan != 0) {
      viva::MapView view = widget.view();
      view.center.x += (frames++ / 20 % 2 == 0 ? pan : -pan) / view.WorldPixels();
      widget.SetView(view);
    }
    widget.render(&frame);
  }
}

// The first frame of a new map: the base map's and the track's tiles drawn, then the photos.
void BM_OpenTheMap(benchmark::State& state) {
  LargeMap& map = Map();
  QImage frame(1000, 700, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    viva::MapWidget widget(nullptr);
    widget.resize(1000, 700);
    widget.SetContent(&map.track, map.photos.get());
    widget.FitToContent();
    widget.render(&frame);
  }
}
BENCHMARK(BM_OpenTheMap)->Unit(benchmark::kMillisecond);

void BM_PaintTheWholeTrack(benchmark::State& state) { PaintFrames(state, 0, 0); }
void BM_PaintPanningAcrossTheTrack(benchmark::State& state) { PaintFrames(state, 0, 25); }
void BM_PaintZoomedIn(benchmark::State& state) { PaintFrames(state, 15, 0); }
void BM_PaintPanningZoomedIn(benchmark::State& state) { PaintFrames(state, 15, 25); }
BENCHMARK(BM_PaintTheWholeTrack)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintPanningAcrossTheTrack)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintZoomedIn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintPanningZoomedIn)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
