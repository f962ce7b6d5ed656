#!/usr/bin/env bash
# viva.exe under wine, driven through its window by viva_exe_driver.exe, tags copies of the sample
# photos in a deep folder of Japanese, accented and emoji names, from a copy of the sample track so
# named; viva-cli.exe tags other copies with the same settings (the sample track, zone +9:00).
# The same photos must be tagged, with the same GPS values as exiftool reads them.
# Usage: drive_viva_exe.sh VIVA_EXE VIVA_CLI_EXE DRIVER_EXE SOURCE_DIR
# Headless: wine's null display driver, in a wine prefix of this test's own (VIVA_WINDOW_WINEPREFIX,
# by default wine-window beside the build's other prefix), made by cmake/wine-run.sh.
set -euo pipefail
viva_exe=$1 cli_exe=$2 driver_exe=$3 source_dir=$4
build_dir=$(cd "$(dirname "$viva_exe")/../.." && pwd)
prefix=${VIVA_WINDOW_WINEPREFIX:-$build_dir/wine-window}
# Windows without a display: wine's null driver takes every window.
export VIVA_WINEPREFIX=$prefix VIVA_WINE_GRAPHICS=null
# Wine reads the programs' arguments (paths of Japanese, accented and emoji names) in the
# locale's character set, which is ASCII where LANG names a locale that is not installed.
export LC_ALL=C.UTF-8
wine_run=$source_dir/cmake/wine-run.sh

scratch=$(mktemp -d)
# The track log the open dialog is given: on drive C: of the prefix, as the common dialog takes no
# name of 260 characters or more, which a long TMPDIR would make of one in the scratch folder.
track_folder="$prefix/drive_c/viva-track-$$-$RANDOM"
cleanup() {
  # Whatever the driver left running ends with the prefix's server.
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  rm -rf "$scratch" "$track_folder"
}
trap cleanup EXIT
# The window's photos lie in a folder of Japanese, accented and emoji names, deeper than Windows'
# 260 characters (MAX_PATH).
long=a-folder-name-long-enough-to-take-the-path-past-the-limit
window_photos="$scratch/window/写真 Café 😀/$long-1/$long-2/$long-3/$long-4/photos"
mkdir -p "$window_photos" "$scratch/cli" "$scratch/start"
cp -r "$source_dir/examples/photos/." "$window_photos"
cp -r "$source_dir/examples/photos" "$scratch/cli/photos"
cp "$source_dir/examples/sample.trl" "$scratch/sample.trl"
mkdir -p "$track_folder"
cp "$source_dir/examples/sample.trl" "$track_folder/軌跡 ñ 🚲.trl"
cp "$viva_exe" "$scratch/start/viva.exe"
cp "$source_dir/src/window/Rodadovar.html" "$scratch/start/"

# Wine's drive Z: is the root folder. (winepath cuts its answer at 260 characters.)
win() { local path=$1; printf 'Z:%s' "${path//\//\\}"; }
status=0
"$wine_run" "$driver_exe" "$(win "$scratch/start/viva.exe")" "$(win "$scratch/start")" \
  "$(win "$window_photos")" "C:\\${track_folder##*/}\\軌跡 ñ 🚲.trl" >"$scratch/driver.out" 2>&1 </dev/null || status=$?
tr -d '\r' <"$scratch/driver.out"
[ "$status" -eq 0 ] || { echo "the driver failed ($status)"; exit 1; }

(cd "$scratch/cli" && "$wine_run" "$cli_exe" --track ../sample.trl --zone +9:00 photos) >"$scratch/cli.out" 2>&1 </dev/null \
  || { tr -d '\r' <"$scratch/cli.out"; echo "viva-cli.exe failed"; exit 1; }

tags() {
  (cd "$1" && exiftool -n -T -FileName -GPSLatitudeRef -GPSLatitude -GPSLongitudeRef -GPSLongitude \
     -GPSAltitudeRef -GPSAltitude -GPSTimeStamp -GPSDateStamp -GPSSpeed -GPSSpeedRef -DateTimeOriginal \
     -- *.jpg | sort)
}
window_tags=$(tags "$window_photos/VAZIder")
cli_tags=$(tags "$scratch/cli/photos/VAZIder")
echo "tagged by viva.exe:"
echo "$window_tags"
[ -n "$window_tags" ] || { echo "viva.exe tagged no photo"; exit 1; }
if [ "$window_tags" != "$cli_tags" ]; then
  echo "viva-cli.exe tagged:"
  echo "$cli_tags"
  echo "viva.exe and viva-cli.exe disagree"
  exit 1
fi
# The message counted the photos exiftool found tagged.
tagged=$(echo "$window_tags" | grep -c .)
grep -q "件にGPS情報を付加・更新しました" "$scratch/driver.out" || { echo "no final message"; exit 1; }
tr -d '\r' <"$scratch/driver.out" | grep -q "\\\\n${tagged}件にGPS情報" \
  || { echo "the final message does not count $tagged tagged photos"; exit 1; }
echo "viva.exe and viva-cli.exe tagged the same $tagged photos with the same GPS values"
