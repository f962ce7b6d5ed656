#!/usr/bin/env bash
# The first run on a fresh machine: installs what is missing, builds viva, and tags a scratch copy
# of the sample photos in examples/ with viva-cli, printing each photo's outcome.
# Usage: scripts/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=build-run
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIVA_BUILD_WINDOW=OFF -DVIVA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target viva-cli -j "$(nproc)"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/viva-sample.XXXXXX")
cp examples/photos/*.jpg "$scratch"/
echo
echo "Tagging the sample photos in $scratch (camera clocks set to UTC+9:00):"
status=0
"$build/src/cli/viva-cli" --track examples/sample.trl --zone +9:00 -v "$scratch"/*.jpg || status=$?
echo
echo "The tagged copies are in $scratch/VAZIder; the photos in $scratch are unchanged."
exit "$status"
