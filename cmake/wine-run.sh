#!/usr/bin/env bash
# Runs a cross-built Windows program under wine: headless, quiet, in a wine prefix of its own
# (VIVA_WINEPREFIX, by default `wine` in the current build folder's parent chain: the folder that
# holds CMakeCache.txt), created once under a lock so that parallel tests do not race to create it.
# VIVA_WINE_GRAPHICS names the display driver that a prefix it creates is given (null: windows
# without a display, as the window's tests drive them).
set -euo pipefail
prefix=${VIVA_WINEPREFIX:-}
if [ -z "$prefix" ]; then
  dir=$PWD
  while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
  [ -f "$dir/CMakeCache.txt" ] || dir=$PWD
  prefix=$dir/wine
fi
export WINEPREFIX=$prefix
export WINEDEBUG=-all
# No Mono or Gecko installer prompts on the prefix's creation; console programs need neither.
export WINEDLLOVERRIDES="mscoree=;mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$prefix/.viva-ready" ]; then
  mkdir -p "$prefix"
  (
    flock 9
    if [ ! -f "$prefix/.viva-ready" ]; then
      wineboot --init >/dev/null 2>&1 || true
      if [ -n "${VIVA_WINE_GRAPHICS:-}" ]; then
        wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d "$VIVA_WINE_GRAPHICS" /f >/dev/null 2>&1 || true
      fi
      wineserver -w || true
      touch "$prefix/.viva-ready"
    fi
  ) 9>"$prefix.lock"
fi
# A server that outlives each program by a minute: starting one per program costs seconds, and the
# tests start one program each. (Exits with 2, doing nothing, when one is running already.)
wineserver -p60 >/dev/null 2>&1 || true

# Now and then wine fails to start a program at all (seen about once in a few hundred starts, when
# many start at once): it exits within a fraction of a second and nothing ran. Every program run
# here is a test program, which prints something whenever it runs, so a start with no output at all
# is tried again, twice at most, and is a failure if it never runs. Output is held until the program
# ends and then passed on.
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2 3; do
  status=0
  wine "$@" >"$out" 2>"$err" </dev/null || status=$?
  if [ -s "$out" ] || [ -s "$err" ]; then
    cat "$out"
    cat "$err" >&2
    exit "$status"
  fi
  echo "wine-run.sh: wine exited with $status and the program printed nothing (attempt $attempt)" >&2
  sleep 1
done
exit 1
