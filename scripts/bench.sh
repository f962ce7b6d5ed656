#!/usr/bin/env bash
# Times viva-cli beside a plain copy and exiftool's geotagging, on the same photos, in one run.
#
# Usage: scripts/bench.sh [N] [REPEATS]      (defaults: 200 photos, 3 repeats)
#
# Builds N photos of about 5 MB from the sample camera photos (each one's image data padded with
# random bytes, its shooting time set a little after the previous one's) and one track log that
# covers them at one point a second, written as a TRL16 file for viva and as GPX for exiftool.
# Then, REPEATS times, in a rotating order, and each time on fresh copies of the photos:
#   cp          cp of the photos into an empty folder (the limit: the bytes copied once)
#   cp+sync     the same, then each copy flushed to the disk (sync -d), as viva flushes every
#               rewritten photo before it replaces the original
#   cp-onto     cp of the photos onto copies of themselves: what replacing the photos costs the
#               file system (their old blocks freed, the new ones written back) without any flush;
#               together with cp+sync, the limit for the in-place run
#   viva-save   viva-cli into an empty save folder (the photos stay as they are)
#   viva-inpl   viva-cli with the photos' own folder as save folder (the photos are replaced)
#   exiftool    exiftool -geotag track.gpx -overwrite_original on the photos
# Every contender's input is read once beforehand, so all of them start with the photos in the
# page cache, the other contenders' outputs are deleted, and `sync` runs before each, so that none
# pays for another's writes. Prints each
# one's median wall time, its ratios to cp and to exiftool, and viva's peak memory; then viva's
# peak memory on one photo of 50 MB.
#
# Environment: VIVA_CLI (a viva-cli to time; otherwise build-bench/ is configured and built),
# BENCH_DIR (the scratch folder; default a new folder under ${TMPDIR:-/tmp}, removed at the end).
set -euo pipefail
cd "$(dirname "$0")/.."

count=${1:-200}
repeats=${2:-3}
photo_bytes=$((5 * 1024 * 1024))
big_photo_bytes=$((50 * 1024 * 1024))
corpus=${VIVA_CORPUS_DIR:-../shared/corpus}

for tool in exiftool python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench.sh: $tool is missing (scripts/install-deps.sh --tests --bench)" >&2; exit 2; }
done

if [ -z "${VIVA_CLI:-}" ]; then
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVIVA_BUILD_WINDOW=OFF \
    -DVIVA_BUILD_TESTS=OFF >/dev/null
  cmake --build build-bench --target viva-cli >/dev/null
  VIVA_CLI=$PWD/build-bench/src/cli/viva-cli
fi
VIVA_CLI=$(realpath "$VIVA_CLI")

if [ -n "${BENCH_DIR:-}" ]; then
  work=$BENCH_DIR
  mkdir -p "$work"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/viva-bench.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi

# Camera photos with a shooting time and no GPS position, each one a different maker's layout.
sources=()
for name in Canon_40D Canon_DIGITAL_IXUS_400 Canon_PowerShot_S40 Fujifilm_FinePix6900ZOOM \
            Konica_Minolta_DiMAGE_Z3 Nikon_COOLPIX_P1 Nikon_D70 Olympus_C8080WZ \
            Panasonic_DMC-FZ30 Pentax_K10D Ricoh_Caplio_RR330 Samsung_Digimax_i50_MP3 \
            Sony_HDR-HC3; do
  [ -f "$corpus/$name.jpg" ] && sources+=("$corpus/$name.jpg")
done
[ ${#sources[@]} -gt 0 ] || { echo "bench.sh: no sample photos in $corpus" >&2; exit 2; }

echo "Building $count photos of $((photo_bytes / 1048576)) MB and their track in $work ..."
python3 - "$work" "$count" "$photo_bytes" "$big_photo_bytes" "${sources[@]}" <<'PYTHON'
import os, struct, subprocess, sys, time, calendar

work, count, size, big_size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
sources = sys.argv[5:]
os.makedirs(f"{work}/photos", exist_ok=True)
os.makedirs(f"{work}/big", exist_ok=True)

dates = subprocess.run(["exiftool", "-q", "-s3", "-DateTimeOriginal"] + sources,
                       capture_output=True, text=True, check=True).stdout.split("\n")

def padding(n):
    # Entropy-coded image data never holds a marker: no 0xFF byte.
    return os.urandom(n).replace(b"\xff", b"\xfe")

def photo(source, original_date, when, total):
    data = open(source, "rb").read()
    stamp = time.strftime("%Y:%m:%d %H:%M:%S", time.gmtime(when)).encode()
    data = data.replace(original_date.encode(), stamp)
    end = data.rindex(b"\xff\xd9")  # the image data grows in front of its end marker
    return data[:end] + padding(max(0, total - len(data))) + data[end:]

start = calendar.timegm((2024, 5, 1, 8, 0, 0))
step = 37  # seconds between two photos
for i in range(count):
    k = i % len(sources)
    with open(f"{work}/photos/p{i:05d}.jpg", "wb") as out:
        out.write(photo(sources[k], dates[k], start + i * step, size))
with open(f"{work}/big/big.jpg", "wb") as out:
    out.write(photo(sources[0], dates[0], start + 5, big_size))

# One point a second from a minute before the first photo to a minute after the last.
first, last = start - 60, start + count * step + 60
with open(f"{work}/track.trl", "wb") as trl, open(f"{work}/track.gpx", "w") as gpx:
    gpx.write('<?xml version="1.0" encoding="UTF-8"?>\n'
              '<gpx version="1.1" creator="viva bench" xmlns="http://www.topografix.com/GPX/1/1">\n'
              '<trk><trkseg>\n')
    for t in range(first, last + 1):
        lat = 35.0 + (t - first) * 1e-5
        lon = 139.0 + (t - first) * 2e-5
        alt = 100.0 + (t - first) % 50
        alt_bytes = struct.pack("<f", alt)
        trl.write(struct.pack("<Iff", t, lat, lon) + alt_bytes[1:] + b"\0")
        # The altitude as viva reads it back: its lowest byte is the longitude's highest.
        alt_read = struct.unpack("<f", struct.pack("<f", lon)[3:4] + alt_bytes[1:])[0]
        gpx.write(f'<trkpt lat="{struct.unpack("<f", struct.pack("<f", lat))[0]:.7f}" '
                  f'lon="{struct.unpack("<f", struct.pack("<f", lon))[0]:.7f}">'
                  f'<ele>{alt_read:.3f}</ele>'
                  f'<time>{time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(t))}</time></trkpt>\n')
    gpx.write("</trkseg></trk>\n</gpx>\n")
PYTHON

# Fresh copies for one contender, outside the timing. Every other contender's output is removed
# first, so that each one starts with the same files in the page cache (its input only).
fresh() {  # fresh FOLDER [copy]
  rm -rf "$work"/out-* "$work"/big-save
  mkdir -p "$work/$1"
  [ "${2:-}" = copy ] && cp "$work"/photos/*.jpg "$work/$1"/
  return 0
}
warm() { cat "$@" >/dev/null; }

now_ns() { date +%s%N; }
declare -A times=()
peak_save=0
peak_inpl=0
tagged_save=0
tagged_inpl=0
tagged_exif=0

run_one() {  # run_one CONTENDER
  local name=$1 t0 t1 log="$work/$1.log" mem="$work/$1.mem"
  case "$name" in
    cp) fresh out-cp; warm "$work"/photos/*.jpg ;;
    cp+sync) fresh out-cps; warm "$work"/photos/*.jpg ;;
    cp-onto) fresh out-onto copy; warm "$work"/photos/*.jpg "$work"/out-onto/*.jpg ;;
    viva-save) fresh out-save; warm "$work"/photos/*.jpg "$work/track.trl" ;;
    viva-inpl) fresh out-inpl copy; warm "$work"/out-inpl/*.jpg "$work/track.trl" ;;
    exiftool) fresh out-exif copy; warm "$work"/out-exif/*.jpg "$work/track.gpx" ;;
  esac
  sync
  t0=$(now_ns)
  case "$name" in
    cp) cp "$work"/photos/*.jpg "$work/out-cp/" ;;
    cp+sync) cp "$work"/photos/*.jpg "$work/out-cps/" && sync -d "$work"/out-cps/*.jpg ;;
    cp-onto) cp "$work"/photos/*.jpg "$work/out-onto/" ;;
    viva-save)
      /usr/bin/time -f %M -o "$mem" "$VIVA_CLI" --track "$work/track.trl" --zone 0 \
        --save "$work/out-save" -v "$work"/photos/*.jpg >"$log" 2>&1 ;;
    viva-inpl)
      /usr/bin/time -f %M -o "$mem" "$VIVA_CLI" --track "$work/track.trl" --zone 0 \
        --save "$work/out-inpl" -v "$work"/out-inpl/*.jpg >"$log" 2>&1 ;;
    exiftool) TZ=UTC exiftool -q -q -geotag "$work/track.gpx" -overwrite_original \
        "$work/out-exif" >"$log" 2>&1 ;;
  esac
  t1=$(now_ns)
  times[$name]+="$(( (t1 - t0) / 1000000 )) "
  case "$name" in
    viva-save) peak_save=$(( $(tail -1 "$mem") > peak_save ? $(tail -1 "$mem") : peak_save ))
               tagged_save=$(grep -c $'\ttagged$' "$log" || true) ;;
    viva-inpl) peak_inpl=$(( $(tail -1 "$mem") > peak_inpl ? $(tail -1 "$mem") : peak_inpl ))
               tagged_inpl=$(grep -c $'\ttagged$' "$log" || true) ;;
    exiftool) tagged_exif=$(exiftool -q -q -if '$GPSLatitude' -p '$FileName' "$work/out-exif" \
                2>/dev/null | wc -l) ;;
  esac
}

contenders=(cp cp+sync cp-onto viva-save viva-inpl exiftool)
for ((r = 0; r < repeats; r++)); do
  echo "Repeat $((r + 1)) of $repeats (load average: $(cut -d' ' -f1-3 /proc/loadavg))"
  for ((c = 0; c < ${#contenders[@]}; c++)); do
    run_one "${contenders[(c + r) % ${#contenders[@]}]}"
  done
done

median() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : int((v[NR/2]+v[NR/2+1])/2)}'; }
declare -A med=()
for name in "${contenders[@]}"; do med[$name]=$(median "${times[$name]}"); done

# One photo of 50 MB, into a save folder and in place.
fresh big-save
warm "$work/big/big.jpg"
/usr/bin/time -f %M -o "$work/big-save.mem" "$VIVA_CLI" --track "$work/track.trl" --zone 0 \
  --save "$work/big-save" -v "$work/big/big.jpg" >"$work/big-save.log" 2>&1
/usr/bin/time -f %M -o "$work/big-inpl.mem" "$VIVA_CLI" --track "$work/track.trl" --zone 0 \
  --save "$work/big" -v "$work/big/big.jpg" >"$work/big-inpl.log" 2>&1
big_tagged=$(cat "$work/big-save.log" "$work/big-inpl.log" | grep -c $'\ttagged$' || true)

echo
echo "$count photos of $(( $(du -sb "$work/photos" | cut -f1) / count / 1024 )) KB on average, track of" \
  "$(( $(stat -c %s "$work/track.trl") / 16 )) points; $repeats repeats, medians;" \
  "$(nproc) cores, load average now $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-12s %10s %8s %10s %10s %12s  %s\n' contender "wall ms" "x cp" "x cp+sync" "x cp-onto" \
  "x exiftool" \
  "photos tagged / peak memory"
for name in "${contenders[@]}"; do
  case "$name" in
    viva-save) note="$tagged_save tagged, peak $((peak_save / 1024)).$(( (peak_save % 1024) * 10 / 1024 )) MB" ;;
    viva-inpl) note="$tagged_inpl tagged, peak $((peak_inpl / 1024)).$(( (peak_inpl % 1024) * 10 / 1024 )) MB" ;;
    exiftool) note="$tagged_exif tagged" ;;
    *) note="" ;;
  esac
  awk -v n="$name" -v t="${med[$name]}" -v cp="${med[cp]}" -v cps="${med[cp+sync]}" \
    -v cpo="${med[cp-onto]}" -v ex="${med[exiftool]}" -v note="$note" \
    'BEGIN { printf "%-12s %10d %8.2f %10.2f %10.2f %12.3f  %s\n", n, t, t / cp, t / cps, t / cpo,
             t / ex, note }'
done
echo "all runs (ms): $(for n in "${contenders[@]}"; do printf '%s: %s; ' "$n" "${times[$n]% }"; done)"
echo "one photo of $((big_photo_bytes / 1048576)) MB: peak memory $(( $(tail -1 "$work/big-save.mem") / 1024 )) MB" \
  "into a save folder, $(( $(tail -1 "$work/big-inpl.mem") / 1024 )) MB in place ($big_tagged of 2 runs tagged it)"
