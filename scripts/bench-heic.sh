#!/usr/bin/env bash
# Times viva-cli on HEIC photos beside a plain copy and exiftool's geotagging, in one run.
#
# Usage: scripts/bench-heic.sh [N] [REPEATS]      (defaults: 200 photos, 3 repeats)
#
# N copies of one real phone photo (an iPhone 13 Pro HEIC of 1.3 MB with its Exif item, XMP,
# depth and gain map images), under names of their own, and one track covering their shooting
# time at one point a minute, as TRL16 for viva and as GPX for exiftool. The photo already holds a
# GPS position, which both replace (--overwrite). REPEATS times, in a rotating order, each time on
# fresh copies with the photos in the page cache and after a sync:
#   cp          cp of the photos into an empty folder
#   cp+sync     the same, then each copy flushed to the disk (sync -d): viva flushes every photo it
#               replaces before it takes the photo's place, so this is the limit for viva-inpl
#   viva-save   viva-cli into an empty save folder (the photos stay as they are)
#   viva-inpl   viva-cli with the photos' own folder as save folder (the photos are replaced)
#   exiftool    exiftool -geotag track.gpx -overwrite_original on the photos
# Prints each one's median wall time and its ratios to cp, cp+sync and exiftool.
#
# Environment: VIVA_CLI (a viva-cli to time; otherwise build-bench/ is configured and built),
# BENCH_DIR (the scratch folder; default a new folder under ${TMPDIR:-/tmp}, removed at the end),
# HEIC_PHOTO (the photo to copy; default the iPhone photo of ../shared/corpus-formats).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-common.sh

count=${1:-200}
repeats=${2:-3}
photo=${HEIC_PHOTO:-../shared/corpus-formats/heif/pillow_pug.heic}
for tool in exiftool python3; do
  command -v "$tool" >/dev/null || { echo "bench-heic.sh: $tool is missing" >&2; exit 2; }
done
[ -f "$photo" ] || { echo "bench-heic.sh: no $photo" >&2; exit 2; }

bench_program VIVA_CLI viva-cli src/cli/viva-cli
bench_scratch viva-bench-heic

mkdir -p "$work/source"
for ((i = 0; i < count; i++)); do cp "$photo" "$(printf '%s/source/IMG_%04d.HEIC' "$work" "$i")"; done
# The track: the shooting day at one point a minute, whatever zone the reader takes the time in.
stamp=$(exiftool -q -s3 -d '%Y-%m-%d' -DateTimeOriginal "$photo")
python3 - "$work" "$stamp" <<'PYTHON'
import calendar, struct, sys, time
work, day = sys.argv[1], sys.argv[2]
start = calendar.timegm(time.strptime(day, "%Y-%m-%d")) - 86400
with open(f"{work}/track.trl", "wb") as trl, open(f"{work}/track.gpx", "w") as gpx:
    gpx.write('<?xml version="1.0"?>\n<gpx version="1.1" creator="bench" '
              'xmlns="http://www.topografix.com/GPX/1/1"><trk><trkseg>\n')
    for i in range(3 * 24 * 60):
        t = start + 60 * i
        lat, lon = 35.0 + i * 1e-5, 139.0 + i * 2e-5
        trl.write(struct.pack("<Iff", t, lat, lon) + b"\x00\xc8\x42\x00")
        gpx.write(f'<trkpt lat="{lat:.7f}" lon="{lon:.7f}"><ele>100</ele>'
                  f'<time>{time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(t))}</time></trkpt>\n')
    gpx.write("</trkseg></trk></gpx>\n")
PYTHON
zone=$(exiftool -q -s3 -OffsetTimeOriginal "$photo")
zone=${zone:-+0:00}

fresh() {  # a fresh copy of the photos in $work/run, read once into the page cache
  rm -rf "$work/run" "$work/out"
  mkdir -p "$work/run" "$work/out"
  cp "$work"/source/* "$work/run/"
  cat "$work"/run/* >/dev/null
  sync
}

run() {
  case "$1" in
    cp) cp "$work"/run/* "$work/out/" ;;
    cp+sync) cp "$work"/run/* "$work/out/" && sync -d "$work"/out/* ;;
    viva-save) "$VIVA_CLI" --track "$work/track.trl" --layout 16 --zone "$zone" --overwrite \
                 --save "$work/out" -v "$work/run" >"$work/viva.log" 2>&1 ;;
    viva-inpl) "$VIVA_CLI" --track "$work/track.trl" --layout 16 --zone "$zone" --overwrite \
                 --save "$work/run" -v "$work/run" >"$work/viva.log" 2>&1 ;;
    exiftool) exiftool -q -q -geotag "$work/track.gpx" -overwrite_original "$work"/run/* ;;
  esac
}

contenders=(cp cp+sync viva-save viva-inpl exiftool)
declare -A times
for ((r = 0; r < repeats; r++)); do
  for ((k = 0; k < ${#contenders[@]}; k++)); do
    c=${contenders[$(((k + r) % ${#contenders[@]}))]}
    fresh
    start=$(date +%s.%N)
    run "$c"
    end=$(date +%s.%N)
    times[$c]+="$(echo "$end - $start" | bc) "
    if [ "$c" = viva-save ] || [ "$c" = viva-inpl ]; then
      tagged=$(grep -c $'\ttagged$' "$work/viva.log" || true)
      [ "$tagged" -eq "$count" ] || { echo "bench-heic.sh: $c tagged $tagged of $count" >&2; exit 1; }
    fi
  done
done

median() { tr ' ' '\n' <<<"$1" | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
cp_t=$(median "${times[cp]}")
sync_t=$(median "${times[cp+sync]}")
exif_t=$(median "${times[exiftool]}")
printf '%d copies of %s (%d bytes), median of %d runs\n' "$count" "$(basename "$photo")" \
  "$(stat -c %s "$photo")" "$repeats"
printf '%-10s %9s %8s %10s %10s\n' contender "wall s" "/ cp" "/ cp+sync" "exiftool /"
for c in "${contenders[@]}"; do
  t=$(median "${times[$c]}")
  printf '%-10s %9.3f %8.2f %10.2f %10.1f\n' "$c" "$t" "$(echo "$t / $cp_t" | bc -l)" \
    "$(echo "$t / $sync_t" | bc -l)" "$(echo "$exif_t / $t" | bc -l)"
done
