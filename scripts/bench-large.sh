#!/usr/bin/env bash
# Times viva-cli on very large runs, to show that time and memory grow linearly with the number of
# photos and of track points.
#
# Usage: scripts/bench-large.sh [PHOTOS] [POINTS] [STEPS]   (defaults: 100000 photos, 10000000
#                                                           track points, 3 steps)
#
# Builds PHOTOS small photos (a real camera photo of under 1 KB, its shooting time patched in) in
# one folder and one TRL16 track log of POINTS points at one a second; for each step k of STEPS,
# the first k/STEPS of its records (cut off, not packed again) cover the first k/STEPS * PHOTOS
# photos. For each step it runs viva-cli on those
# photos with that track, under /usr/bin/time -v:
#   dry-run  --dry-run: every photo's shooting time read, the keys sorted, the whole track loaded
#            and walked, one report line per photo; nothing written
#   save     into an empty save folder: every photo rewritten and placed as well
#   report   the dry run with the map report, the CSV and the JSON records written as well (not
#            in the default modes: LARGE_MODES="dry-run save report")
# and prints wall time, CPU time and peak memory, the time per photo, and the peak memory beside
# what the track points (20 bytes each in memory) and the photo keys need. Linear growth shows as
# an even time per photo and a peak that stays a fixed amount above the points' and keys' share.
#
# Environment: VIVA_CLI (a viva-cli to time; otherwise build-bench/ is configured and built),
# BENCH_DIR (the scratch folder; default a new folder under ${TMPDIR:-/tmp}, removed at the end),
# LARGE_MODES (default "dry-run save").
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-common.sh

photos=${1:-100000}
points=${2:-10000000}
steps=${3:-3}
modes=(${LARGE_MODES:-dry-run save})
makers=${VIVA_MAKERS_DIR:-../shared/corpus-makers}
source_photo=$makers/JVC2.jpg  # 947 bytes, Intel order, a shooting time, no GPS

for tool in python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench-large.sh: $tool is missing" >&2; exit 2; }
done
[ -f "$source_photo" ] || { echo "bench-large.sh: no $source_photo" >&2; exit 2; }

bench_program VIVA_CLI viva-cli src/cli/viva-cli

bench_scratch viva-bench-large

echo "Building $photos photos and $steps track logs of up to $points points in $work ..."
python3 - "$work" "$photos" "$points" "$steps" "$source_photo" <<'PYTHON'
import calendar, os, struct, subprocess, sys, time

work, photos, points, steps, source = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), \
    int(sys.argv[4]), sys.argv[5]
original = subprocess.run(["exiftool", "-q", "-s3", "-ExifIFD:DateTimeOriginal", source],
                          capture_output=True, text=True, check=True).stdout.strip().encode()
data = open(source, "rb").read()
assert len(original) == 19 and original in data
start = calendar.timegm((2024, 5, 1, 8, 0, 0))
step = max(1, points // photos)  # seconds between two photos: the track spans them all
os.makedirs(f"{work}/photos", exist_ok=True)
# One template; each photo is that template with its own date text patched in wherever the
# original date stands (DateTime and DateTimeOriginal).
parts = data.split(original)
for i in range(photos):
    name = f"{work}/photos/p{i:06d}.jpg"
    stamp = time.strftime("%Y:%m:%d %H:%M:%S", time.gmtime(start + 30 + i * step)).encode()
    with open(name, "wb") as out:
        out.write(stamp.join(parts))
# One track of all the points; the track of step k is its first k/steps part (a prefix of whole
# records), cut from it with truncate, so the points are packed once.
record = struct.Struct("<Iff4s")
full = f"{work}/track{steps}.trl"
if not (os.path.exists(full) and os.path.getsize(full) == points * record.size):
    block = 65536
    chunk = bytearray(record.size * block)
    with open(full, "wb") as trl:
        for t in range(0, points, block):
            m = min(block, points - t)
            pack = record.pack_into
            for j in range(m):
                s = t + j
                pack(chunk, j * record.size, start + s, 35.0 + s * 1e-7, 139.0 + s * 2e-7,
                     b"\0\x00\xc8\x42")
            trl.write(memoryview(chunk)[:m * record.size])
for k in range(1, steps):
    n = points * k // steps
    part = f"{work}/track{k}.trl"
    with open(full, "rb") as src, open(part, "wb") as dst:
        left = n * record.size
        while left > 0:
            piece = src.read(min(left, 1 << 24))
            dst.write(piece)
            left -= len(piece)
PYTHON

# The photos go on the command line by their names: make room for that many arguments.
ulimit -s $((256 * 1024)) 2>/dev/null || ulimit -s unlimited 2>/dev/null || true

printf '\n%-8s %8s %10s %9s %8s %8s %10s %10s %9s  %s\n' mode photos points "wall s" "user s" \
  "sys s" "us/photo" "peak MB" "need MB" "tagged"
for ((k = 1; k <= steps; k++)); do
  n=$((photos * k / steps))
  p=$((points * k / steps))
  names=()
  for ((i = 0; i < n; i++)); do printf -v name 'p%06d.jpg' "$i"; names+=("$name"); done
  for mode in "${modes[@]}"; do
    rm -rf "$work/save"
    mkdir -p "$work/save"
    args=(--track "$work/track$k.trl" --layout 16 --zone 0 --save "$work/save" -v)
    [ "$mode" = dry-run ] && args+=(--dry-run)
    [ "$mode" = report ] && args+=(--dry-run --report "$work/map.html" --csv "$work/records.csv"
                                   --json "$work/records.json")
    sync
    (cd "$work/photos" && /usr/bin/time -v -o "$work/time.txt" "$VIVA_CLI" "${args[@]}" "${names[@]}" \
      >"$work/out.txt" 2>"$work/err.txt") || true
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, a, ":"); s = 0;
                         for (i = 1; i <= n; i++) s = s * 60 + a[i]; print s}' "$work/time.txt")
    user=$(awk -F': ' '/User time/ {print $2}' "$work/time.txt")
    sys=$(awk -F': ' '/System time/ {print $2}' "$work/time.txt")
    peak=$(awk -F': ' '/Maximum resident/ {print $2}' "$work/time.txt")
    tagged=$(grep -c $'\ttagged$' "$work/out.txt" || true)
    # What the data itself needs: 20 bytes a track point, and about 40 bytes a photo for its key
    # (the run's 32-byte record of a dated photo, and its short name).
    need=$(awk -v p="$p" -v n="$n" 'BEGIN { printf "%.1f", (p * 20 + n * 40) / 1048576 }')
    awk -v m="$mode" -v n="$n" -v p="$p" -v w="$wall" -v u="$user" -v s="$sys" -v k="$peak" \
      -v need="$need" -v t="$tagged" \
      'BEGIN { printf "%-8s %8d %10d %9.2f %8.2f %8.2f %10.1f %10.1f %9s  %d\n", m, n, p, w, u, s,
               w * 1e6 / n, k / 1024, need, t }'
  done
done
echo "($(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg))"
