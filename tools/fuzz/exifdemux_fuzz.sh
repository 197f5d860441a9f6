#!/usr/bin/env bash
# Builds the libFuzzer target of the EXIF demuxer's walk with clang
# (AddressSanitizer and UndefinedBehaviorSanitizer) and runs it seeded with
# cjpeg- and exiftool-made JPEG files: a fixed sample in CI, longer by hand
# (RUNS and TIME: see fuzz_lib.sh).
#   tools/fuzz/exifdemux_fuzz.sh [BUILD_DIR]     (default build/fuzz)
. "$(dirname "$0")/fuzz_lib.sh" exifdemux "${1:-}"
for t in cjpeg jpegtran; do fuzz_need $t libjpeg-turbo-progs; done
fuzz_need exiftool libimage-exiftool-perl
fuzz_build tests/mw/formats/exif/exifdemux_fuzz.cpp src/mw/formats/exif/exifdemux_parse.cpp \
  tools/fuzz/isodemux_log_stub.cpp
if [ ! -s "$corpus/seed_exif.jpg" ]; then
  python3 -c "
import sys
w, h = 96, 64
sys.stdout.buffer.write(b'P6\n%d %d\n255\n' % (w, h) + bytes((x * 5 + y * 3 + c * 70) % 256 for y in range(h) for x in range(w) for c in range(3)))
" > "$fuzz_out/seed.ppm"
  cjpeg -quality 80 "$fuzz_out/seed.ppm" > "$corpus/seed_std.jpg"
  jpegtran -optimize -restart 1 "$corpus/seed_std.jpg" > "$corpus/seed_opt.jpg"
  cp "$corpus/seed_std.jpg" "$corpus/seed_exif.jpg"
  exiftool -q -overwrite_original -Orientation#=6 -Make=Fuzz -ISO=200 -GPSLatitude=59.9 -GPSLatitudeRef=N \
    "-ThumbnailImage<=$corpus/seed_std.jpg" "$corpus/seed_exif.jpg"
fi
fuzz_seeds
fuzz_run -max_len=262144
