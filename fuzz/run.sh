#!/usr/bin/env bash
# Builds one libFuzzer target (clang, AddressSanitizer, UBSan) and runs it for a given time.
# Usage: fuzz/run.sh TARGET SECONDS [extra libFuzzer flags...]
#   TARGET: shooting_time | photo_time | track_log | rewrite | maker_note | xml_track |
#           nmea_track | csv_track | location_history | heif_reader | heif_writer |
#           format_time | sidecar_merge (the _fuzzer suffix may be given)
# The working corpus grows in build-fuzz/corpus/TARGET, seeded from the sample photos (or the
# example track log) on the first run; crashes, leaks and timeouts are saved as
# build-fuzz/findings/TARGET/crash-*, leak-*, timeout-*. One fuzzing process, in-process; the
# statistics at the end give the number of executions (stat::number_of_executed_units).
# A saved finding is replayed with: build-fuzz/fuzz/TARGET_fuzzer FILE
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 2 ]; then
  sed -n '2,11p' "$0"
  exit 2
fi
target=${1%_fuzzer}
seconds=$2
shift 2
scripts/install-deps.sh --fuzz
build=${VIVA_FUZZ_BUILD:-build-fuzz}
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVIVA_BUILD_FUZZ=ON -DVIVA_BUILD_TESTS=OFF -DVIVA_BUILD_WINDOW=OFF
fi
cmake --build "$build" --target "${target}_fuzzer" -j 2

corpus="$build/corpus/$target"
findings="$build/findings/$target"
mkdir -p "$corpus" "$findings"
if [ -z "$(ls -A "$corpus")" ]; then
  case "$target" in
    track_log)
      cp examples/sample.trl "$corpus/"
      # Small logs of both layouts: three records of 16 and of 20 bytes with plausible times.
      python3 - "$corpus" <<'PY'
import struct, sys
for size in (16, 20):
    with open(f"{sys.argv[1]}/records{size}.trl", "wb") as f:
        for i in range(3):
            record = struct.pack("<Iff", 1715953509 + 5 * i, 35.68, 139.76) + b"\x00\x20\x42"
            record += struct.pack("<f", 12.5) + b"\x00" if size == 20 else b"\x00"
            f.write(record)
PY
      ;;
    xml_track|nmea_track|csv_track|location_history)
      # The fixtures of the track file tests, and for XML the sample GPX files beside the project.
      cp fuzz/seeds/"$target"/* "$corpus/"
      if [ "$target" = xml_track ]; then
        find ../shared/tracks -name '*.gpx' -size -64k -exec cp -t "$corpus" {} + 2>/dev/null || true
      fi
      ;;
    sidecar_merge)
      # The sample sidecars beside the project and shapes they lack (properties as elements, a
      # darktable history).
      cp fuzz/seeds/sidecar_merge/* "$corpus/"
      cp ../shared/corpus-formats/exiftool/*.xmp "$corpus/" 2>/dev/null || true
      ;;
    maker_note)
      # MakerNotes with an IFD behind a text header (Nikon-, Olympus-, Canon-like), in both orders.
      python3 - "$corpus" <<'PY'
import struct, sys
for order, mark in (("<", 1), (">", 0)):
    for name, header in (("plain", b""), ("nikon", b"Nikon\x00\x02\x10\x00\x00"),
                         ("olympus", b"OLYMP\x00\x01\x00")):
        offset = 8  # the MakerNote's offset from the TIFF header
        entries = [(1, 3, 1, 7), (2, 4, 1, 9), (3, 2, 8, 0), (4, 5, 1, 0)]
        table_end = offset + len(header) + 2 + 12 * len(entries) + 4
        body = struct.pack(order + "H", len(entries))
        values = b""
        for tag, kind, count, value in entries:
            size = {2: 1, 3: 2, 4: 4, 5: 8}[kind] * count
            if size > 4:
                body += struct.pack(order + "HHII", tag, kind, count, table_end + len(values))
                values += b"ABCDEFG\x00" if kind == 2 else struct.pack(order + "II", 1, 3)
            else:
                inline = struct.pack(order + "H", value) + b"\x00\x00" if kind == 3 else \
                    struct.pack(order + "I", value)
                body += struct.pack(order + "HHI", tag, kind, count) + inline
        note = header + body + b"\x00" * 4 + values
        tiff = (b"II*\x00\x08\x00\x00\x00" if order == "<" else b"MM\x00*\x00\x00\x00\x08") + note
        with open(f"{sys.argv[1]}/{name}{mark}.bin", "wb") as f:
            f.write(bytes([mark]) + struct.pack("<II", len(note), offset) + tiff)
PY
      ;;
    heif_reader|heif_writer|format_time)
      # The small HEIF files of the sample folder, and for the readers its RAW, DNG and TIFF files.
      find ../shared/corpus-formats/heif ../shared/corpus-formats/bad -type f -size -64k \
        -exec cp -t "$corpus" {} + 2>/dev/null || true
      cp ../shared/corpus-formats/exiftool/QuickTime.heic "$corpus/" 2>/dev/null || true
      if [ "$target" = format_time ]; then
        find ../shared/corpus-formats/exiftool -type f ! -name '*.xmp' -exec cp -t "$corpus" {} + \
          2>/dev/null || true
      fi
      ;;
    *)
      find ../shared/corpus examples/photos -type f \( -iname '*.jpg' -o -iname '*.jpeg' \) \
        -size -2M -exec cp -t "$corpus" {} + 2>/dev/null || true
      # Shapes the sample photos lack (an MPF index in front of the Exif segment, ...).
      if [ -d "fuzz/seeds/$target" ]; then cp fuzz/seeds/"$target"/* "$corpus/"; fi
      ;;
  esac
fi

# The reader looks at the first 64 KiB only; the rewrite copies what follows the Exif segment too.
case "$target" in
  track_log) max_len=4096 ;;
  xml_track|nmea_track|csv_track|location_history|sidecar_merge) max_len=16384 ;;
  shooting_time|maker_note) max_len=66000 ;;
  heif_reader|heif_writer|format_time) max_len=65536 ;;
  *) max_len=131072 ;;
esac
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
# A target without a dictionary of its own (photo_time) fuzzes without one.
dict=()
[ -s "fuzz/${target}_fuzzer.dict" ] && dict=(-dict="fuzz/${target}_fuzzer.dict")
exec "$build/fuzz/${target}_fuzzer" "$corpus" \
  "${dict[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len="$max_len" -print_final_stats=1 \
  -artifact_prefix="$findings/" "$@"
