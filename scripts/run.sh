#!/usr/bin/env bash
# The first run on a fresh machine: installs what is missing, builds viva, and opens the window on a
# scratch copy of the sample photos in examples/ when a display is present; without a display it tags
# that copy with viva-cli and prints each photo's outcome.
# Usage: scripts/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
build=build-run
scratch=$(mktemp -d "${TMPDIR:-/tmp}/viva-sample.XXXXXX")
cp examples/photos/*.jpg "$scratch"/
cp examples/sample.trl "$scratch"/

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  scripts/install-deps.sh --window
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIVA_BUILD_WINDOW=ON -DVIVA_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --target viva viva-cli -j "$(nproc)"
  echo
  echo "Opening viva on $scratch: press ソース選択 and choose sample.trl there, select the photos,"
  echo "choose the time zone +9:00 and press 実行. The tagged copies go to $scratch/VAZIder."
  cd "$scratch"
  exec "$top/$build/src/window/viva"
fi

scripts/install-deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIVA_BUILD_WINDOW=OFF -DVIVA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target viva-cli -j "$(nproc)"
echo
echo "No display: tagging the sample photos in $scratch with viva-cli (camera clocks set to UTC+9:00):"
status=0
"$build/src/cli/viva-cli" --track "$scratch/sample.trl" --zone +9:00 -v "$scratch"/*.jpg || status=$?
echo
echo "The tagged copies are in $scratch/VAZIder; the photos in $scratch are unchanged."
exit "$status"
