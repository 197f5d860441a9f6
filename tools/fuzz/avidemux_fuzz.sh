#!/usr/bin/env bash
# Builds the libFuzzer target of the AVI demuxer's header walk and index
# windows with clang (AddressSanitizer and UndefinedBehaviorSanitizer) and
# runs it: a fixed sample in CI, longer by hand (RUNS and TIME: see
# fuzz_lib.sh). Seeds: ffmpeg-made AVI files and, when the default build's
# tests ran, the file the AVI muxer wrote there (avidemux_seed.avi, with
# the private record the walk looks for).
#   tools/fuzz/avidemux_fuzz.sh [BUILD_DIR]     (default build/fuzz)
. "$(dirname "$0")/fuzz_lib.sh" avidemux "${1:-}"
fuzz_need ffmpeg ffmpeg
fuzz_build tests/mw/formats/avi/avidemux_fuzz.cpp src/mw/formats/avi/avidemux_parse.cpp \
  src/mw/formats/h264/h264_hdr.cpp src/mw/formats/fmt_stream.cpp src/mw/formats/fmt_idxfile.cpp \
  tools/fuzz/isodemux_log_stub.cpp tools/fuzz/avidemux_fuzz_stub.cpp
if [ ! -s "$corpus/seed_b.avi" ]; then
  src="-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 -pix_fmt yuv420p -crf 45"
  ffmpeg -v error -y $src -c:v libx264 -bf 0 -g 12 -c:a aac -shortest "$corpus/seed_p.avi"
  ffmpeg -v error -y $src -c:v libx264 -bf 2 -g 12 -c:a pcm_s16le -shortest "$corpus/seed_b.avi"
fi
seed=build/default/tests/mw/formats/avi/avidemux_seed.avi
if [ -s "$seed" ]; then cp "$seed" "$corpus/seed_tsra.avi"; fi
fuzz_seeds
fuzz_run -max_len=262144
