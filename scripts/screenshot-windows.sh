#!/usr/bin/env bash
# Takes the screenshot of viva.exe for the README: viva.exe under wine, in a wine virtual desktop
# on Xvfb, in a wine prefix of its own whose font replacements map the window's Japanese faces to
# Noto CJK (Tahoma, for the caption too, is the system's nearest face), set up by the test driver
# (tests/window_win32/viva_exe_driver.cc --stage: the sample photos' folder picked and its photos
# selected, the sample track chosen, zone +9:00).
# Usage: scripts/screenshot-windows.sh [DPI] [OUT]     (defaults: 120, docs/screenshot-windows.png)
#   DPI   the resolution wine reports (its LogPixels): 120, as the window was designed; 96 is
#         100 %, 144 is 150 %, 192 is 200 %
# Needs build-windows built (scripts/test.sh --windows, or cmake --build build-windows); installs
# Xvfb, ImageMagick's import and the fonts first.
set -euo pipefail
cd "$(dirname "$0")/.."
dpi=${1:-120}
out=${2:-docs/screenshot-windows.png}
scripts/install-deps.sh --windows
missing=()
for p in xvfb imagemagick fonts-noto-cjk; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
cmake --build build-windows -j "$(nproc)" --target viva_win32 viva_exe_driver

scratch=$(mktemp -d)
export WINEPREFIX=$scratch/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
xvfb_pid=
cleanup() {
  wineserver -k 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# The desktop holds the window at its designed place, 247, 173, and size, 515 x 462 (at 120 dpi).
width=$(( (247 + 515) * dpi / 120 + 40 ))
height=$(( (173 + 462) * dpi / 120 + 60 ))
exec 3< <(Xvfb -displayfd 1 -screen 0 "${width}x${height}x24" -nolisten tcp 2>/dev/null)
xvfb_pid=$!
read -r display <&3
export DISPLAY=:$display

wineboot --init >/dev/null 2>&1
# The caption buttons' Marlett (fonts-wine), which this wine does not find in its data folder by
# itself. Tahoma stays the system's nearest face (fontconfig's), which falls back to Noto CJK for
# the caption's Japanese.
cp /usr/share/wine/fonts/marlett.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
{
  printf '\xff\xfe'
  iconv -f UTF-8 -t UTF-16LE <<REG
Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]
"ＭＳ Ｐゴシック"="Noto Sans CJK JP"
"MS PGothic"="Noto Sans CJK JP"
"MS UI Gothic"="Noto Sans CJK JP"
"ＭＳ Ｐ明朝"="Noto Serif CJK JP"
"MS PMincho"="Noto Serif CJK JP"

[HKEY_CURRENT_USER\\Control Panel\\Desktop]
"LogPixels"=dword:$(printf '%08x' "$dpi")
REG
} >"$scratch/fonts.reg"
wine regedit /S "$(winepath -w "$scratch/fonts.reg")" >/dev/null 2>&1
wineserver -w

# The photos lie on the prefix's drive C: (not in the user's folders, which wine links to the
# home folder), so that the tree shows a Windows drive and nothing of the machine the screenshot
# is taken on.
pictures="$WINEPREFIX/drive_c"
photos="$pictures/写真/2024 京都"
start="$WINEPREFIX/drive_c/Program Files/viva"
mkdir -p "$start" "$photos"
cp examples/photos/* "$photos/"
cp examples/sample.trl "$pictures/写真/"
cp build-windows/src/window_win32/viva.exe src/window/Rodadovar.html "$start/"
# Wine's drive C: is the prefix's drive_c, its drive Z: the root folder.
win() {
  local path=$1
  case "$path" in
    "$WINEPREFIX/drive_c/"*) path=${path#"$WINEPREFIX/drive_c"}; printf 'C:%s' "${path//\//\\}" ;;
    *) printf 'Z:%s' "${path//\//\\}" ;;
  esac
}
wine explorer /desktop=viva,"${width}x${height}" build-windows/tests/window_win32/viva_exe_driver.exe \
  "$(win "$start/viva.exe")" "$(win "$start")" "$(win "$photos")" \
  "$(win "$pictures/写真/sample.trl")" --stage >"$scratch/driver.out" 2>&1 &
for _ in $(seq 1 600); do
  grep -q staged "$scratch/driver.out" 2>/dev/null && break
  grep -q FAILED "$scratch/driver.out" 2>/dev/null && { cat "$scratch/driver.out"; exit 1; }
  sleep 0.1
done
grep -q staged "$scratch/driver.out" || { cat "$scratch/driver.out"; echo "viva.exe was not set up" >&2; exit 1; }
sleep 2  # the last repaint
mkdir -p "$(dirname "$out")"
# The desktop's plain background trimmed away leaves the window with its frame.
import -window root "$scratch/desktop.png"
convert "$scratch/desktop.png" -trim +repage "$out"
tr -d '\r' <"$scratch/driver.out"
echo "took $out ($(identify -format '%w x %h' "$out")) at $dpi dpi"
