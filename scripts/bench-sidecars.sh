#!/usr/bin/env bash
# Times viva's XMP sidecars for RAW files beside exiftool's, on the same files, in one run.
#
# Usage: scripts/bench-sidecars.sh [N] [REPEATS]      (defaults: 10000 RAW files, 3 repeats)
#
# N copies of a trimmed Canon CR2 (the sample in ../shared/corpus-formats), each timed on fresh
# copies, in a rotating order, REPEATS times:
#   created   none of them has a sidecar: each receives a new IMG_nnnnn.xmp with its GPS position
#     viva      viva's sidecar writer over the N files, four written at once as viva-cli does in
#               the photos' own folder (bench/tools/sidecar_writes.cc)
#     exiftool  exiftool -XMP-exif:GPS...=... -o %d%f.xmp on the same files: one process, the
#               values given on its command line (no track to match), the new sidecar made from
#               the RAW file as exiftool makes one
#   updated   each has a Lightroom-like sidecar of 3.8 KB (the sample XMP.xmp) without GPS
#     viva      the same writer: the GPS properties put into every sidecar, every other byte kept,
#               the sidecar replaced by a rename after it is flushed to the disk
#     exiftool  exiftool -XMP-exif:GPS...=... -overwrite_original on the sidecars
# Every contender's input is read once beforehand and `sync` runs before each, so that none pays
# for another's writes. Prints each one's median wall time and the ratio of exiftool's to viva's.
#
# Environment: VIVA_SIDECAR_WRITES (the program to time; otherwise build-bench/ is configured and
# built), BENCH_DIR (the scratch folder; default a new folder under ${TMPDIR:-/tmp}, removed at the
# end), BENCH_CASES (default "created updated").
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-common.sh

count=${1:-10000}
repeats=${2:-3}
formats=${VIVA_FORMATS_DIR:-../shared/corpus-formats/exiftool}
cases=(${BENCH_CASES:-created updated})
raw=$formats/CanonRaw.cr2
sidecar=$formats/XMP.xmp
for file in "$raw" "$sidecar"; do
  [ -f "$file" ] || { echo "bench-sidecars.sh: $file is missing" >&2; exit 2; }
done
command -v exiftool >/dev/null || { echo "bench-sidecars.sh: exiftool is missing (scripts/install-deps.sh --tests)" >&2; exit 2; }

bench_program VIVA_SIDECAR_WRITES viva_sidecar_writes bench/viva_sidecar_writes -DVIVA_BUILD_BENCH=ON

bench_scratch viva-sidecars

echo "Building $count RAW files and their sidecars in $work ..."
mkdir -p "$work/raw" "$work/sidecars"
for ((i = 0; i < count; i++)); do
  name=$(printf 'IMG_%05d' "$i")
  cp "$raw" "$work/raw/$name.CR2"
  cp "$sidecar" "$work/sidecars/$name.xmp"
done

gps=(-XMP-exif:GPSLatitude=35.12345 -XMP-exif:GPSLongitude=139.54321 -XMP-exif:GPSAltitude=40.5
     -XMP-exif:GPSAltitudeRef=0 "-XMP-exif:GPSDateTime=2024:05:01 08:00:00Z" -XMP-exif:GPSVersionID=2.2.0.0)

fresh() {  # fresh CASE: an empty folder with the RAW files, and for `updated` their sidecars
  rm -rf "$work/run"
  mkdir "$work/run"
  cp "$work"/raw/*.CR2 "$work/run/"
  [ "$1" = updated ] && cp "$work"/sidecars/*.xmp "$work/run/"
  cat "$work"/run/* >/dev/null
  sync
}

now_ns() { date +%s%N; }
declare -A times=() made=()

run_one() {  # run_one CASE CONTENDER
  local case=$1 name=$2 t0 t1
  fresh "$case"
  t0=$(now_ns)
  case "$case/$name" in
    */viva) "$VIVA_SIDECAR_WRITES" "$work"/run/*.CR2 >"$work/$name.log" ;;
    created/exiftool) exiftool -q -q "${gps[@]}" -o %d%f.xmp -ext CR2 "$work/run" >"$work/$name.log" 2>&1 || true ;;
    updated/exiftool) exiftool -q -q "${gps[@]}" -overwrite_original -ext xmp "$work/run" >"$work/$name.log" 2>&1 || true ;;
  esac
  t1=$(now_ns)
  times[$case/$name]+="$(( (t1 - t0) / 1000000 )) "
  made[$case/$name]=$(grep -l "GPSLatitude" "$work"/run/*.xmp 2>/dev/null | wc -l)
}

for case in "${cases[@]}"; do
  for ((r = 0; r < repeats; r++)); do
    echo "$case: repeat $((r + 1)) of $repeats (load average: $(cut -d' ' -f1-3 /proc/loadavg))"
    if ((r % 2 == 0)); then order=(viva exiftool); else order=(exiftool viva); fi
    for name in "${order[@]}"; do run_one "$case" "$name"; done
  done
done

median() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : int((v[NR/2]+v[NR/2+1])/2)}'; }

echo
echo "$(nproc) cores, load average now $(cut -d' ' -f1-3 /proc/loadavg); $count RAW files; $repeats repeats, medians"
printf '%-9s %10s %10s %12s  %s\n' case "viva ms" "exiftool ms" "exiftool/viva" "sidecars with GPS (viva, exiftool); all runs"
for case in "${cases[@]}"; do
  v=$(median "${times[$case/viva]}")
  e=$(median "${times[$case/exiftool]}")
  awk -v c="$case" -v v="$v" -v e="$e" -v note="${made[$case/viva]}, ${made[$case/exiftool]}; viva ${times[$case/viva]% }; exiftool ${times[$case/exiftool]% }" \
    'BEGIN { printf "%-9s %10d %10d %12.1f  %s\n", c, v, e, (v > 0 ? e / v : 0), note }'
done
