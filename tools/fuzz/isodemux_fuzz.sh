#!/usr/bin/env bash
# Builds the libFuzzer target of the ISO demuxer's box walk with clang
# (AddressSanitizer and UndefinedBehaviorSanitizer) and runs it seeded with
# ffmpeg-made MP4 and MOV files and the crafted inputs of tools/fuzz/seeds:
# a fixed sample in CI, longer by hand (RUNS and TIME: see fuzz_lib.sh).
#   tools/fuzz/isodemux_fuzz.sh [BUILD_DIR]     (default build/fuzz)
. "$(dirname "$0")/fuzz_lib.sh" isodemux "${1:-}"
fuzz_need ffmpeg ffmpeg
fuzz_build tests/mw/formats/iso/isodemux_fuzz.cpp src/mw/formats/iso/iso_demux_parse.cpp \
  src/mw/formats/h264/h264_hdr.cpp src/mw/formats/fmt_stream.cpp tools/fuzz/isodemux_log_stub.cpp
if [ ! -s "$corpus/seed_b.mov" ]; then
  src="-f lavfi -i testsrc=size=640x480:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 -pix_fmt yuv420p -crf 45"
  ffmpeg -v error -y $src -c:v libx264 -bf 0 -g 12 -keyint_min 12 -sc_threshold 0 -c:a aac \
    -movflags +faststart -shortest "$corpus/seed_p.mp4"
  ffmpeg -v error -y $src -c:v libx264 -bf 2 -x264-params b-pyramid=0:b-adapt=0 -g 12 -keyint_min 12 \
    -sc_threshold 0 -c:a pcm_s16le -movflags +faststart -shortest "$corpus/seed_b.mov"
fi
fuzz_seeds
fuzz_run -max_len=262144
