#!/usr/bin/env bash
# Builds the libFuzzer target of the EXIF demuxer's walk with clang
# (AddressSanitizer and UndefinedBehaviorSanitizer) and runs it: a fixed
# sample in CI (seeded, RUNS inputs from cjpeg- and exiftool-made seed
# files), longer by hand with RUNS=0 (no limit) or more.
#   tools/fuzz/exifdemux_fuzz.sh [BUILD_DIR]     (RUNS, default 20000)
set -euo pipefail
cd "$(dirname "$0")/../.."
out=${1:-build/fuzz}
runs=${RUNS:-20000}
command -v clang++ >/dev/null || { echo "exifdemux_fuzz: clang++ is missing (Debian package clang)" >&2; exit 1; }
for t in cjpeg jpegtran; do
  command -v $t >/dev/null || { echo "exifdemux_fuzz: $t is missing (Debian package libjpeg-turbo-progs)" >&2; exit 1; }
done
command -v exiftool >/dev/null || { echo "exifdemux_fuzz: exiftool is missing (Debian package libimage-exiftool-perl)" >&2; exit 1; }
mkdir -p "$out/exifdemux_corpus"
clang++ -std=c++20 -O1 -g -I. -Ikit/kernel/include -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -ffunction-sections -Wl,--gc-sections \
  tests/mw/formats/exif/exifdemux_fuzz.cpp src/mw/formats/exif/exifdemux_parse.cpp \
  tools/fuzz/isodemux_log_stub.cpp -o "$out/exifdemux_fuzz"
corpus="$out/exifdemux_corpus"
if [ ! -s "$corpus/seed_exif.jpg" ]; then
  python3 -c "
import sys
w, h = 96, 64
sys.stdout.buffer.write(b'P6\n%d %d\n255\n' % (w, h) + bytes((x * 5 + y * 3 + c * 70) % 256 for y in range(h) for x in range(w) for c in range(3)))
" > "$out/seed.ppm"
  cjpeg -quality 80 "$out/seed.ppm" > "$corpus/seed_std.jpg"
  jpegtran -optimize -restart 1 "$corpus/seed_std.jpg" > "$corpus/seed_opt.jpg"
  cp "$corpus/seed_std.jpg" "$corpus/seed_exif.jpg"
  exiftool -q -overwrite_original -Orientation#=6 -Make=Fuzz -ISO=200 -GPSLatitude=59.9 -GPSLatitudeRef=N \
    "-ThumbnailImage<=$corpus/seed_std.jpg" "$corpus/seed_exif.jpg"
fi
"$out/exifdemux_fuzz" -seed=1 -runs="$runs" -max_len=262144 -timeout=10 "$corpus"
