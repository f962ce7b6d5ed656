#!/usr/bin/env bash
# Times viva-cli beside a plain copy and exiftool's geotagging, on the same photos, in one run.
#
# Usage: scripts/bench.sh [N] [REPEATS]      (defaults: 200 photos, 3 repeats)
#
# Two sets of N photos, timed and reported apart:
#   padded  photos of about 5 MB built from the sample camera photos, each one's image data padded
#           with random bytes: the copy of the image data dominates
#   real    the real camera photos of many makers and sizes (7 KB to 3 MB), unpadded, as cameras
#           and phones wrote them: multi-picture indexes, large MakerNotes, Motorola-order Exif
#           segments that shrink when rebuilt in Intel order and Intel ones that grow; the work
#           per photo (opening, the Exif rewrite, placing) counts for more here
# In both, each photo's shooting time is set a little after the previous one's (the date text
# replaced by one of the same length, so nothing moves), and one track log covers them at one
# point a second, written as a TRL16 file for viva and as GPX for exiftool. Photos that already
# carry GPS tags get them replaced (--overwrite; exiftool replaces them too).
# Then, for each set, REPEATS times, in a rotating order, and each time on fresh copies:
#   cp          cp of the photos into an empty folder (the limit: the bytes copied once)
#   cp+sync     the same, then each copy flushed to the disk (sync -d), as viva flushes every
#               rewritten photo before it replaces the original
#   cp-onto     cp of the photos onto copies of themselves: what replacing the photos costs the
#               file system (their old blocks freed, the new ones written back) without any flush;
#               together with cp+sync, the limit for the in-place run
#   viva-save   viva-cli into an empty save folder (the photos stay as they are), with its default
#               number of photos written at once (one per processor it may run on, at most 4)
#   viva-inpl   viva-cli with the photos' own folder as save folder (the photos are replaced;
#               four written at once, its default there)
#   viva-save1, viva-inpl1   the same with --jobs 1: one photo after the other, as cp copies
#   exiftool    exiftool -geotag track.gpx -overwrite_original on the photos
# Every contender's input is read once beforehand, so all of them start with the photos in the
# page cache, the other contenders' outputs are deleted, and `sync` runs before each, so that none
# pays for another's writes. Each timed contender is the timed process itself, as the user would
# start it (viva-cli with -v, its lines going to a log file). viva's peak memory comes from one
# more run of each viva contender after the timed ones, under /usr/bin/time: that wrapper is a
# process start of its own, about 5 ms on a small machine, which cp does not pay. Prints each
# one's median wall time, its ratios to cp and to exiftool, and viva's peak memory; then viva's
# peak memory on one photo of 50 MB.
#
# Environment: VIVA_CLI (a viva-cli to time; otherwise build-bench/ is configured and built),
# BENCH_DIR (the scratch folder; default a new folder under ${TMPDIR:-/tmp}, removed at the end),
# BENCH_SETS (the sets to time, default "padded real"),
# BENCH_CONTENDERS (default "cp cp+sync cp-onto viva-save viva-inpl viva-save1 viva-inpl1
# exiftool").
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-common.sh

count=${1:-200}
repeats=${2:-3}
photo_bytes=$((5 * 1024 * 1024))
big_photo_bytes=$((50 * 1024 * 1024))
corpus=${VIVA_CORPUS_DIR:-../shared/corpus}
makers=${VIVA_MAKERS_DIR:-$(dirname "$corpus")/corpus-makers}
sets=(${BENCH_SETS:-padded real})
contenders=(${BENCH_CONTENDERS:-cp cp+sync cp-onto viva-save viva-inpl viva-save1 viva-inpl1 exiftool})

for tool in exiftool python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench.sh: $tool is missing (scripts/install-deps.sh --tests --bench)" >&2; exit 2; }
done

bench_program VIVA_CLI viva-cli src/cli/viva-cli

bench_scratch viva-bench

# The padded set: camera photos with a shooting time and no GPS position, each one a different
# maker's layout.
padded_sources=()
for name in Canon_40D Canon_DIGITAL_IXUS_400 Canon_PowerShot_S40 Fujifilm_FinePix6900ZOOM \
            Konica_Minolta_DiMAGE_Z3 Nikon_COOLPIX_P1 Nikon_D70 Olympus_C8080WZ \
            Panasonic_DMC-FZ30 Pentax_K10D Ricoh_Caplio_RR330 Samsung_Digimax_i50_MP3 \
            Sony_HDR-HC3; do
  [ -f "$corpus/$name.jpg" ] && padded_sources+=("$corpus/$name.jpg")
done
# The real set, as the cameras wrote them; what each one brings:
real_sources=()
for name in \
    "$corpus/mobile/HMD_Nokia_8.3_5G.jpg"        `# 2.2 MB, Motorola order, GPS tags to replace` \
    "$corpus/hdr/iphone_hdr_YES.jpg"             `# 2.0 MB, Motorola order, Apple MakerNote` \
    "$corpus/tests/28-hex_value.jpg"             `# 1.4 MB, Motorola order, Canon MakerNote` \
    "$corpus/tests/35-empty.jpg"                 `# 1.0 MB, Motorola order, Casio MakerNote` \
    "$corpus/tests/87_OSError.jpg"               `# 0.9 MB, Nikon MakerNote, GPS tags` \
    "$corpus/mobile/jolla.jpg"                   `# 0.8 MB, phone` \
    "$corpus/hdr/canon_hdr_NO.jpg"               `# 0.8 MB, Canon MakerNote` \
    "$corpus/tests/22-canon_tags.jpg"            `# 0.4 MB, large Canon MakerNote` \
    "$corpus/tests/45-gps_ifd.jpg"               `# 0.2 MB, multi-picture index` \
    "$makers/ExifTool.jpg"                       `# 26 KB, multi-picture index, Canon MakerNote` \
    "$corpus/Konica_Minolta_DiMAGE_Z3.jpg"       `# Motorola order, Minolta MakerNote` \
    "$corpus/Nikon_D70.jpg" "$corpus/Canon_PowerShot_S40.jpg" \
    "$corpus/exif-org/sony-d700.jpg"             `# Motorola order` \
    "$corpus/exif-org/kodak-dc240.jpg"           `# Motorola order` \
    "$makers/Minolta.jpg" "$makers/Olympus2.jpg" "$makers/Panasonic.jpg" "$makers/Pentax.jpg"; do
  [ -f "$name" ] && real_sources+=("$name")
done
[ ${#padded_sources[@]} -gt 0 ] && [ ${#real_sources[@]} -gt 0 ] ||
  { echo "bench.sh: no sample photos in $corpus and $makers" >&2; exit 2; }

echo "Building $count photos for each set (${sets[*]}) and their tracks in $work ..."
python3 - "$work" "$count" "$photo_bytes" "$big_photo_bytes" "${#padded_sources[@]}" \
  "${padded_sources[@]}" "${real_sources[@]}" <<'PYTHON'
import os, struct, subprocess, sys, time, calendar

work, count, size, big_size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
padded_count = int(sys.argv[5])
padded_sources = sys.argv[6:6 + padded_count]
real_sources = sys.argv[6 + padded_count:]

def dates_of(sources):
    out = subprocess.run(["exiftool", "-q", "-f", "-s3", "-ExifIFD:DateTimeOriginal"] + sources,
                         capture_output=True, text=True, check=True).stdout.split("\n")
    return out[:len(sources)]

def padding(n):
    # Entropy-coded image data never holds a marker: no 0xFF byte.
    return os.urandom(n).replace(b"\xff", b"\xfe")

def photo(source, original_date, when, total):
    data = open(source, "rb").read()
    stamp = time.strftime("%Y:%m:%d %H:%M:%S", time.gmtime(when)).encode()
    data = data.replace(original_date.encode(), stamp)
    if total <= len(data):
        return data
    end = data.rindex(b"\xff\xd9")  # the image data grows in front of its end marker
    return data[:end] + padding(total - len(data)) + data[end:]

start = calendar.timegm((2024, 5, 1, 8, 0, 0))
step = 37  # seconds between two photos

def build_set(name, sources, total):
    os.makedirs(f"{work}/{name}/photos", exist_ok=True)
    dates = dates_of(sources)
    # Only photos with a shooting time to move into the track's span.
    kept = [(s, d) for s, d in zip(sources, dates) if len(d) == 19]
    sources, dates = [s for s, _ in kept], [d for _, d in kept]
    for i in range(count):
        k = i % len(sources)
        with open(f"{work}/{name}/photos/p{i:05d}.jpg", "wb") as out:
            out.write(photo(sources[k], dates[k], start + i * step, total))
    return dates

padded_dates = build_set("padded", padded_sources, size)
build_set("real", real_sources, 0)
os.makedirs(f"{work}/big", exist_ok=True)
with open(f"{work}/big/big.jpg", "wb") as out:
    out.write(photo(padded_sources[0], padded_dates[0], start + 5, big_size))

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
photos=""  # the set's photos: $work/<set>/photos
fresh() {  # fresh FOLDER [copy]
  rm -rf "$work"/out-* "$work"/big-save
  mkdir -p "$work/$1"
  [ "${2:-}" = copy ] && cp "$photos"/*.jpg "$work/$1"/
  return 0
}
warm() { cat "$@" >/dev/null; }

now_ns() { date +%s%N; }
declare -A times=() peak=() tagged=()

viva() {  # viva SAVE_FOLDER MEMORY_FILE LOG JOBS PHOTO...   (JOBS "default": no --jobs)
  # MEMORY_FILE "-": viva-cli runs as the timed process itself, as cp does; otherwise under
  # /usr/bin/time, which writes its peak memory there (and takes a process start of its own).
  local save=$1 mem=$2 log=$3 jobs=() time=()
  [ "$4" = default ] || jobs=(--jobs "$4")
  [ "$mem" = - ] || time=(/usr/bin/time -f %M -o "$mem")
  shift 4
  "${time[@]}" "$VIVA_CLI" --track "$work/track.trl" --zone 0 --overwrite \
    "${jobs[@]}" --save "$save" -v "$@" >"$log" 2>&1
}

run_one() {  # run_one SET CONTENDER [memory]   (memory: viva's peak memory, not timed)
  local set=$1 name=$2 t0 t1 log="$work/$2.log" mem=-
  [ "${3:-}" = memory ] && mem="$work/$2.mem"
  photos=$work/$set/photos
  case "$name" in
    cp) fresh out-cp; warm "$photos"/*.jpg ;;
    cp+sync) fresh out-cps; warm "$photos"/*.jpg ;;
    cp-onto) fresh out-onto copy; warm "$photos"/*.jpg "$work"/out-onto/*.jpg ;;
    viva-save|viva-save1) fresh out-save; warm "$photos"/*.jpg "$work/track.trl" ;;
    viva-inpl|viva-inpl1) fresh out-inpl copy; warm "$work"/out-inpl/*.jpg "$work/track.trl" ;;
    exiftool) fresh out-exif copy; warm "$work"/out-exif/*.jpg "$work/track.gpx" ;;
  esac
  sync
  t0=$(now_ns)
  case "$name" in
    cp) cp "$photos"/*.jpg "$work/out-cp/" ;;
    cp+sync) cp "$photos"/*.jpg "$work/out-cps/" && sync -d "$work"/out-cps/*.jpg ;;
    cp-onto) cp "$photos"/*.jpg "$work/out-onto/" ;;
    viva-save) viva "$work/out-save" "$mem" "$log" default "$photos"/*.jpg ;;
    viva-inpl) viva "$work/out-inpl" "$mem" "$log" default "$work"/out-inpl/*.jpg ;;
    viva-save1) viva "$work/out-save" "$mem" "$log" 1 "$photos"/*.jpg ;;
    viva-inpl1) viva "$work/out-inpl" "$mem" "$log" 1 "$work"/out-inpl/*.jpg ;;
    exiftool) TZ=UTC exiftool -q -q -geotag "$work/track.gpx" -overwrite_original \
        "$work/out-exif" >"$log" 2>&1 || true ;;  # its warnings on odd photos are no failure
  esac
  t1=$(now_ns)
  if [ "$mem" != - ]; then
    peak[$set/$name]=$(tail -1 "$mem")
    return
  fi
  times[$set/$name]+="$(( (t1 - t0) / 1000000 )) "
  case "$name" in
    viva-*) tagged[$set/$name]=$(grep -c $'\ttagged$' "$log" || true) ;;
    exiftool) tagged[$set/$name]=$(exiftool -q -q -if '$GPSLatitude' -p '$FileName' \
                "$work/out-exif" 2>/dev/null | wc -l) ;;
  esac
}

for set in "${sets[@]}"; do
  for ((r = 0; r < repeats; r++)); do
    echo "$set: repeat $((r + 1)) of $repeats (load average: $(cut -d' ' -f1-3 /proc/loadavg))"
    for ((c = 0; c < ${#contenders[@]}; c++)); do
      run_one "$set" "${contenders[(c + r) % ${#contenders[@]}]}"
    done
  done
  for name in "${contenders[@]}"; do
    case "$name" in viva-*) run_one "$set" "$name" memory ;; esac
  done
done

median() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : int((v[NR/2]+v[NR/2+1])/2)}'; }

# One photo of 50 MB, into a save folder and in place.
photos=$work/big
fresh big-save
warm "$work/big/big.jpg"
viva "$work/big-save" "$work/big-save.mem" "$work/big-save.log" default "$work/big/big.jpg"
viva "$work/big" "$work/big-inpl.mem" "$work/big-inpl.log" default "$work/big/big.jpg"
big_tagged=$(cat "$work/big-save.log" "$work/big-inpl.log" | grep -c $'\ttagged$' || true)

echo
echo "$(nproc) cores, load average now $(cut -d' ' -f1-3 /proc/loadavg); track of" \
  "$(( $(stat -c %s "$work/track.trl") / 16 )) points; $repeats repeats, medians"
for set in "${sets[@]}"; do
  echo
  echo "$set: $count photos of $(( $(du -sb "$work/$set/photos" | cut -f1) / count / 1024 )) KB on average"
  declare -A med=()
  for name in "${contenders[@]}"; do med[$name]=$(median "${times[$set/$name]}"); done
  printf '%-12s %10s %8s %10s %10s %12s  %s\n' contender "wall ms" "x cp" "x cp+sync" \
    "x cp-onto" "x exiftool" "photos tagged / peak memory"
  for name in "${contenders[@]}"; do
    case "$name" in
      viva-*)
        p=${peak[$set/$name]}
        note="${tagged[$set/$name]} tagged, peak $((p / 1024)).$(( (p % 1024) * 10 / 1024 )) MB" ;;
      exiftool) note="${tagged[$set/$name]} tagged" ;;
      *) note="" ;;
    esac
    awk -v n="$name" -v t="${med[$name]}" -v cp="${med[cp]:-0}" -v cps="${med[cp+sync]:-0}" \
      -v cpo="${med[cp-onto]:-0}" -v ex="${med[exiftool]:-0}" -v note="$note" \
      'function r(a, b) { return b > 0 ? a / b : 0 }
       BEGIN { printf "%-12s %10d %8.2f %10.2f %10.2f %12.3f  %s\n", n, t, r(t, cp), r(t, cps),
               r(t, cpo), r(t, ex), note }'
  done
  echo "all runs (ms): $(for n in "${contenders[@]}"; do printf '%s: %s; ' "$n" "${times[$set/$n]% }"; done)"
  unset med
done
echo
echo "one photo of $((big_photo_bytes / 1048576)) MB: peak memory $(( $(tail -1 "$work/big-save.mem") / 1024 )) MB" \
  "into a save folder, $(( $(tail -1 "$work/big-inpl.mem") / 1024 )) MB in place ($big_tagged of 2 runs tagged it)"
