#!/usr/bin/env bash
# Takes the README's screenshot of the Qt window (docs/screenshot.png): viva on Xvfb, run over the
# sample photos and track (examples/) with the zone +9:00, in a sandbox (bubblewrap) whose root
# holds only the system's folders and a home folder with the photos, so that the folder tree shows
# nothing of the machine it is taken on. The window is driven with xdotool as a user would: select
# the photos, choose the track, press 実行, close the final message.
# Usage: scripts/screenshot-window.sh [BUILD_FOLDER] [OUT]    (defaults: build, docs/screenshot.png)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=$(realpath -m "${2:-docs/screenshot.png}")
missing=()
for p in bubblewrap xvfb xdotool imagemagick fonts-noto-cjk; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
cmake --build "$build" --target viva -j 4

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
photos="$scratch/home/Pictures/旅行写真"
mkdir -p "$photos" "$scratch/opt" "$scratch/out"
cp examples/photos/* examples/sample.trl "$photos/"
cp "$build/src/window/viva" "$build/src/window/Rodadovar.html" "$build/src/window/places.dat" "$scratch/opt/"
cat >"$scratch/drive.sh" <<'DRIVE'
#!/bin/bash
set -e
export HOME=/home/kenji TZ=Asia/Tokyo LANG=ja_JP.UTF-8 XDG_RUNTIME_DIR=/tmp/runtime
mkdir -p -m 700 /tmp/runtime
Xvfb :7 -screen 0 900x720x24 -nolisten tcp >/dev/null 2>&1 &
export DISPLAY=:7
sleep 1
cd "/home/kenji/Pictures/旅行写真"
/opt/viva/viva >/dev/null 2>&1 &
sleep 3
# With no window manager the window stands at its designed place, 247, 173, and size, 515 x 462;
# designed pixels (120 dpi) are 4/5 of a pixel on Xvfb's 96 dpi screen.
left=$((247 * 4 / 5)) top=$((173 * 4 / 5)) width=$((515 * 4 / 5)) height=$((462 * 4 / 5))
at() { xdotool mousemove $((left + $1 * 4 / 5)) $((top + $2 * 4 / 5)) click 1; sleep 0.7; }
at 132 60                     # the file list
xdotool key ctrl+a; sleep 0.5
at 53 372                     # ソース選択
LC_ALL=C.UTF-8 xdotool type --delay 30 "/home/kenji/Pictures/旅行写真/sample.trl"
sleep 0.3; xdotool key Return; sleep 1.5
at 233 433                    # 実行
sleep 2; xdotool key Return; sleep 1.5
import -window root -crop "${width}x${height}+${left}+${top}" +repage /tmp/out/window.png
DRIVE
chmod +x "$scratch/drive.sh"
bwrap --ro-bind /usr /usr --symlink usr/lib /lib --symlink usr/lib64 /lib64 --symlink usr/bin /bin \
  --symlink usr/sbin /sbin --ro-bind /etc /etc --proc /proc --dev /dev --tmpfs /tmp \
  --bind "$scratch/home" /home/kenji --ro-bind "$scratch/opt" /opt/viva \
  --bind "$scratch/out" /tmp/out --ro-bind "$scratch/drive.sh" /tmp/drive.sh /tmp/drive.sh
cp "$scratch/out/window.png" "$out"
echo "took $out ($(identify -format '%w x %h' "$out"))"
