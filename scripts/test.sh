#!/usr/bin/env bash
# Builds viva and runs every test. Installs what is missing first.
# Usage: scripts/test.sh            the normal build and every test
#        VIVA_SANITIZE=1 scripts/test.sh   the core's tests under AddressSanitizer and UBSan
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests
jobs=$(nproc)
if [ "${VIVA_SANITIZE:-0}" = 1 ]; then
  build=build-sanitize
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DVIVA_SANITIZE=ON -DVIVA_BUILD_WINDOW=OFF
else
  build=build
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j "$jobs"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure -j "$jobs"
