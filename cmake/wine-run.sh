#!/usr/bin/env bash
# Runs a cross-built Windows program under wine: headless, quiet, in a wine prefix of its own
# (VIVA_WINEPREFIX, by default `wine` in the current build folder's parent chain: the folder that
# holds CMakeCache.txt), created once under a lock so that parallel tests do not race to create it.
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
      wineserver -w || true
      touch "$prefix/.viva-ready"
    fi
  ) 9>"$prefix.lock"
fi
# A server that outlives each program by a minute: starting one per program costs seconds, and the
# tests start one program each. (Exits with 2, doing nothing, when one is running already.)
wineserver -p60 >/dev/null 2>&1 || true
exec wine "$@"
