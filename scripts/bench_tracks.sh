#!/usr/bin/env bash
# Times loading large track files of other formats (bench/track_file_bench.cc: a 100 MB GPX and a
# 1 GB Records.json, with peak memory beside the memory of the points kept), then exiftool's time
# to geotag one small photo from a GPX of the same shape and size.
# Usage: scripts/bench_tracks.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --bench
build=${VIVA_BENCH_BUILD:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVIVA_BUILD_BENCH=ON -DVIVA_BUILD_TESTS=OFF \
  -DVIVA_BUILD_WINDOW=OFF >/dev/null
cmake --build "$build" --target bench_track_file_bench -j 2 >/dev/null
"$build/bench/bench_track_file_bench"

if command -v exiftool >/dev/null; then
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  python3 - "$scratch/track.gpx" <<'PY'
import sys, datetime
base = datetime.datetime(2024, 5, 17, tzinfo=datetime.timezone.utc)
with open(sys.argv[1], "w") as out:
    out.write('<?xml version="1.0" encoding="UTF-8"?>\n<gpx version="1.1" creator="bench" '
              'xmlns="http://www.topografix.com/GPX/1/1">\n<trk><trkseg>\n')
    written, i = 0, 0
    while written < 100 << 20:
        t = (base + datetime.timedelta(seconds=i)).strftime("%Y-%m-%dT%H:%M:%SZ")
        line = ('<trkpt lat="%.7f" lon="%.7f"><ele>%.1f</ele><time>%s</time><extensions><speed>%.2f'
                '</speed></extensions></trkpt>\n' % (48.1 + (i % 100000) * 1e-6, 11.5 + (i % 100000) * 2e-6,
                                                     500 + i % 300, t, i % 20))
        out.write(line)
        written += len(line)
        i += 1
    out.write("</trkseg></trk></gpx>\n")
PY
  photo=$(ls examples/photos/*.jpg | head -n 1)
  cp "$photo" "$scratch/photo.jpg"
  # Elapsed seconds and peak memory (KB) of exiftool reading the GPX and geotagging one photo.
  /usr/bin/time -f "%e %M" -o "$scratch/time.txt" exiftool -q -overwrite_original \
    -geotag "$scratch/track.gpx" "-geotime<2024:05:17 01:00:00Z" "$scratch/photo.jpg" >/dev/null 2>&1 || true
  read -r seconds kilobytes <"$scratch/time.txt"
  echo "exiftool -geotag from a $(( $(stat -c %s "$scratch/track.gpx") >> 20 )) MB GPX into one photo:" \
    "$seconds s, peak memory $(( kilobytes / 1024 )) MB"
fi
