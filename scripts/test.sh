#!/usr/bin/env bash
# Builds viva and runs every test, then builds the core again with AddressSanitizer and UBSan and
# runs the core's tests under them, so that a memory error or undefined behaviour anywhere in them
# fails. Installs what is missing first.
# Usage: scripts/test.sh               both: the normal build and every test, then the sanitizer run
#        scripts/test.sh --normal      the normal build and every test only
#        scripts/test.sh --sanitize    the core's tests under the sanitizers only (build-sanitize)
#        VIVA_SANITIZE=1 scripts/test.sh   the same as --sanitize
set -euo pipefail
cd "$(dirname "$0")/.."
mode=both
[ "${VIVA_SANITIZE:-}" = 1 ] && mode=sanitize
[ "${VIVA_SANITIZE:-}" = 0 ] && mode=normal
for arg in "$@"; do
  case "$arg" in
    --normal) mode=normal ;;
    --sanitize) mode=sanitize ;;
    *) echo "usage: scripts/test.sh [--normal|--sanitize]" >&2; exit 2 ;;
  esac
done
scripts/install-deps.sh --tests
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

if [ "$mode" != sanitize ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build -j "$jobs"
  ctest --test-dir build --output-on-failure -j "$jobs"
fi

if [ "$mode" != normal ]; then
  # Any report ends the program that made it with a failure; the tests that run viva-cli run the
  # instrumented executable, which inherits these settings.
  export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
  cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DVIVA_SANITIZE=ON -DVIVA_BUILD_WINDOW=OFF
  cmake --build build-sanitize -j "$jobs"
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"
fi
