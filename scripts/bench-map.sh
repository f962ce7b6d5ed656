#!/usr/bin/env bash
# The map with 10,000 photos over a track of 1,000,000 points: the map window's benchmarks
# (bench/map_window_bench.cc: moving the deviation, opening, painting and panning the map, offscreen)
# and the map report's (bench/map_report_bench.cc: writing the page), then the page itself opened
# and dragged in headless Chromium through ChromeDriver (bench/map_page_bench.py).
# Usage: scripts/bench-map.sh [REPEATS]   (installs what is missing: scripts/install-deps.sh --bench)
set -euo pipefail
cd "$(dirname "$0")/.."
repeats=${1:-5}
scripts/install-deps.sh --bench --window
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVIVA_BUILD_BENCH=ON -DVIVA_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" --target bench_map_window_bench bench_map_report_bench
QT_QPA_PLATFORM=offscreen build-bench/bench/bench_map_window_bench
build-bench/bench/bench_map_report_bench
page=$(mktemp -d)/large-report.html
build-bench/bench/bench_map_report_bench --page="$page"
python3 bench/map_page_bench.py "$page" "$repeats"
rm -rf "$(dirname "$page")"
