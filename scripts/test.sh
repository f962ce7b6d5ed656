#!/usr/bin/env bash
# Builds viva and runs every test, in up to four halves, each installing what it lacks first:
#   normal    the include check (scripts/check-includes.sh), the normal build and every test (build)
#   sanitize  the core's tests under AddressSanitizer and UBSan (build-sanitize): a memory error or
#             undefined behaviour anywhere in them fails
#   windows   the core, viva-cli, the window viva.exe and the tests cross-built for Windows with
#             mingw-w64 (build-windows) and run under wine (viva.exe driven through its window),
#             then the Windows zip built and its two programs run in a fresh wine prefix
#   package   the Debian package built (scripts/package-deb.sh) and checked by lintian, installed
#             with apt, viva-cli run from the installed files on the sample photos, and the package
#             removed again; as root only (it installs into the machine), skipped with a message
#             otherwise
# Usage: scripts/test.sh                 all four halves
#        scripts/test.sh --normal        one half (--normal, --sanitize, --windows, --package);
#                                        several such options run those halves
#        VIVA_SANITIZE=1 scripts/test.sh   the same as --sanitize (0: the same as --normal)
set -euo pipefail
cd "$(dirname "$0")/.."
halves=()
[ "${VIVA_SANITIZE:-}" = 1 ] && halves=(sanitize)
[ "${VIVA_SANITIZE:-}" = 0 ] && halves=(normal)
for arg in "$@"; do
  case "$arg" in
    --normal) halves+=(normal) ;;
    --sanitize) halves+=(sanitize) ;;
    --windows) halves+=(windows) ;;
    --package) halves+=(package) ;;
    *) echo "usage: scripts/test.sh [--normal] [--sanitize] [--windows] [--package]" >&2; exit 2 ;;
  esac
done
[ ${#halves[@]} -gt 0 ] || halves=(normal sanitize windows package)
runs() { [[ " ${halves[*]} " == *" $1 "* ]]; }

deps=(--tests)
runs windows && deps+=(--windows)
runs package && [ "$(id -u)" -eq 0 ] && deps+=(--package)
scripts/install-deps.sh "${deps[@]}"
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

if runs normal; then
  echo "== normal build and every test"
  scripts/check-includes.sh
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build -j "$jobs"
  ctest --test-dir build --output-on-failure -j "$jobs"
fi

if runs sanitize; then
  echo "== the core's tests under AddressSanitizer and UBSan"
  (
    # Any report ends the program that made it with a failure; the tests that run viva-cli run the
    # instrumented executable, which inherits these settings.
    export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
    cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DVIVA_SANITIZE=ON -DVIVA_BUILD_WINDOW=OFF
    cmake --build build-sanitize -j "$jobs"
    ctest --test-dir build-sanitize --output-on-failure -j "$jobs"
  )
fi

if runs windows; then
  echo "== Windows: cross-built with mingw-w64, run under wine"
  cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIVA_BUILD_WINDOW=OFF
  cmake --build build-windows -j "$jobs"
  # One wine prefix and one wine server for the whole run (cmake/wine-run.sh creates the prefix).
  export VIVA_WINEPREFIX="$PWD/build-windows/wine"
  cmake/wine-run.sh build-windows/src/cli/viva-cli.exe --version
  ctest --test-dir build-windows --output-on-failure -j "$jobs"
  # The zip a Windows user unpacks: built, unpacked elsewhere, its programs run from there in a
  # fresh wine prefix, where nothing else is installed: viva-cli.exe on the sample photos, and
  # viva.exe driven through its window as the test above drives the built one.
  scripts/windows-zip.sh build-windows-zip
  unpacked=$(mktemp -d)
  unzip -q build-windows-zip/viva-*-windows-x86_64.zip -d "$unpacked"
  cp -r examples/photos "$unpacked/photos"
  cp examples/sample.trl "$unpacked/"
  (cd "$unpacked" && VIVA_WINEPREFIX="$unpacked/wine-fresh" "$OLDPWD/cmake/wine-run.sh" viva-*/viva-cli.exe --track sample.trl --zone Asia/Tokyo -v photos) \
    | tee "$unpacked/outcomes"
  grep -q $'\ttagged' "$unpacked/outcomes" || { echo "the zipped viva-cli.exe tagged no sample photo" >&2; exit 1; }
  # It finds its place data beside itself.
  # (Read whole, then searched: grep -q ending the pipe early would end the program by SIGPIPE,
  # which pipefail counts as a failure.)
  (cd "$unpacked" && VIVA_WINEPREFIX="$unpacked/wine-fresh" "$OLDPWD/cmake/wine-run.sh" viva-*/viva-cli.exe --track sample.trl --zone Asia/Tokyo --places=en --dry-run -v photos) \
    > "$unpacked/places" 2>&1
  grep -q ', place ' "$unpacked/places" || { cat "$unpacked/places"; echo "the zipped viva-cli.exe named no place" >&2; exit 1; }
  VIVA_WINDOW_WINEPREFIX="$unpacked/wine-fresh-window" bash tests/window_win32/drive_viva_exe.sh \
    "$(ls "$unpacked"/viva-*/viva.exe)" "$(ls "$unpacked"/viva-*/viva-cli.exe)" \
    build-windows/tests/window_win32/viva_exe_driver.exe "$PWD"
  WINEPREFIX="$unpacked/wine-fresh" wineserver -k 2>/dev/null || true
  rm -rf "$unpacked"
  WINEPREFIX="$VIVA_WINEPREFIX" wineserver -k 2>/dev/null || true
fi

if runs package; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "== package: skipped (installing the package needs root; run as root to include it)"
  else
    echo "== Debian package: built, installed, used and removed"
    scripts/package-deb.sh build-package
    deb=$(ls build-package/viva_*.deb)
    # Debian's own checks of the package, errors and warnings alike. The project has no mail
    # address of its own yet: the maintainer's address is a placeholder lintian rightly names.
    lintian --fail-on error,warning --suppress-tags bogus-mail-host,bogus-mail-host-in-debian-changelog \
      "$deb" 2>&1 | grep -v "running with root privileges" || true
    lintian --fail-on error,warning --suppress-tags bogus-mail-host,bogus-mail-host-in-debian-changelog \
      "$deb" >/dev/null 2>&1 || { echo "lintian found errors or warnings in $deb" >&2; exit 1; }
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    dpkg -s viva >/dev/null 2>&1 && { echo "a package viva is installed already: not replaced" >&2; exit 1; }
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "./$deb"
    status=0
    (
      set -e
      test -x /usr/bin/viva && test -x /usr/bin/viva-cli
      test -f /usr/share/man/man1/viva-cli.1.gz && test -f /usr/share/applications/viva.desktop
      test -f /usr/share/man/man1/viva.1.gz && test -f /usr/share/doc/viva/copyright
      grep -q "Leaflet" /usr/share/doc/viva/copyright \
        || { echo "the copyright file lacks Leaflet's licence" >&2; exit 1; }
      test -f /usr/share/viva/Rodadovar.html && test ! -e /usr/bin/Rodadovar.html
      test -f /usr/share/viva/places.dat && test ! -e /usr/bin/places.dat
      grep -q "GeoNames" /usr/share/doc/viva/copyright \
        || { echo "the copyright file lacks the place data's sources" >&2; exit 1; }
      version=$(cd / && viva-cli --version)
      expected="viva-cli $(sed -n 's/^project(viva VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
      [ "$version" = "$expected" ] || { echo "viva-cli --version said '$version', not '$expected'" >&2; exit 1; }
      man -l /usr/share/man/man1/viva-cli.1.gz > "$scratch/man" 2>/dev/null
      grep -q -- "--track" "$scratch/man" \
        || { echo "the man page lacks --track" >&2; exit 1; }
      cp -r examples/photos "$scratch/photos"
      cp examples/sample.trl "$scratch/"
      (cd "$scratch" && viva-cli --track sample.trl --zone +9:00 -v photos/*) > "$scratch/outcomes"
      cat "$scratch/outcomes"
      tagged=$(grep -c $'\ttagged$' "$scratch/outcomes" || true)
      [ "$tagged" -ge 1 ] || { echo "the installed viva-cli tagged no sample photo" >&2; exit 1; }
      # The installed viva-cli finds its place data in /usr/share/viva.
      (cd "$scratch" && viva-cli --track sample.trl --zone +9:00 --places=en --dry-run -v photos/*) \
        > "$scratch/places" 2>&1
      grep -q ', place ' "$scratch/places" \
        || { cat "$scratch/places"; echo "the installed viva-cli named no place" >&2; exit 1; }
      [ "$(ls "$scratch/photos/VAZIder" | wc -l)" -eq "$tagged" ] \
        || { echo "VAZIder does not hold one file per tagged photo" >&2; exit 1; }
    ) || status=$?
    tagged=$(grep -c $'\ttagged$' "$scratch/outcomes" 2>/dev/null || true)
    DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq viva
    ! dpkg -s viva >/dev/null 2>&1 && [ ! -e /usr/bin/viva-cli ] \
      || { echo "the package was not removed" >&2; exit 1; }
    [ "$status" -eq 0 ] || exit "$status"
    echo "== package: installed, tagged $tagged sample photos, removed"
  fi
fi
