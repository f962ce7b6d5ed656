// Place names and zones: 100,000 lookups, over the densest land (Europe, where a one-degree cell
// holds hundreds of towns), over the whole globe (mostly sea), and the zone alone. The data file
// is read once, outside the timing; LoadPlaceData times that read.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "places/place_index.h"

namespace {

constexpr int kLookups = 100000;

struct Position {
  double latitude, longitude;
};

// Positions spread evenly at random over a box, the same every run.
std::vector<Position> Positions(double south, double north, double west, double east) {
  std::vector<Position> positions(kLookups);
  uint64_t state = 0x9E3779B97F4A7C15ull;
  const auto next = [&state]() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  for (Position& p : positions) p = {south + (north - south) * next(), west + (east - west) * next()};
  return positions;
}

const viva::PlaceIndex& Places() {
  static const viva::PlaceIndex* const index = new viva::PlaceIndex(viva::PlaceIndex::Load(VIVA_PLACE_DATA));
  return *index;
}

void Lookups(benchmark::State& state, const std::vector<Position>& positions) {
  const viva::PlaceIndex& places = Places();
  size_t named = 0;
  for (auto _ : state) {
    for (const Position& p : positions) {
      const viva::PlaceNames names = places.Lookup(p.latitude, p.longitude, viva::PlaceLanguage::kEnglish);
      named += !names.city.empty();
      benchmark::DoNotOptimize(names);
    }
  }
  state.counters["named_share"] = static_cast<double>(named) / (state.iterations() * positions.size());
}

void BM_LookupEurope(benchmark::State& state) { Lookups(state, Positions(43, 55, -5, 20)); }
void BM_LookupGlobe(benchmark::State& state) { Lookups(state, Positions(-90, 90, -180, 180)); }

void BM_ZoneEurope(benchmark::State& state) {
  const std::vector<Position> positions = Positions(43, 55, -5, 20);
  const viva::PlaceIndex& places = Places();
  for (auto _ : state) {
    for (const Position& p : positions) benchmark::DoNotOptimize(places.ZoneAt(p.latitude, p.longitude));
  }
}

void BM_LoadPlaceData(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(viva::PlaceIndex::Load(VIVA_PLACE_DATA));
}

BENCHMARK(BM_LookupEurope)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupGlobe)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZoneEurope)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadPlaceData)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
