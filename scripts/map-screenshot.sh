#!/usr/bin/env bash
# Makes docs/map-window.png: the map window over the sample photos and track (examples/), in a
# real X server (Xvfb), with OpenStreetMap's tiles where the network gives them within a few
# seconds and the offline base map elsewhere. Usage: scripts/map-screenshot.sh [BUILD_FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" --target viva_window_test -j 4
out="$PWD/docs/map-window.png"
(cd "$build/tests/window" &&
  xvfb-run -a -s "-screen 0 1280x900x24" env QT_QPA_PLATFORM=xcb VIVA_MAP_SCREENSHOT="$out" \
    ./viva_window_test --gtest_filter='MapWindowTest.TheSamplePhotosOnTheSampleTrack')
echo "written: $out"
