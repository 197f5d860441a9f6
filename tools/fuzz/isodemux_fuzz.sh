#!/usr/bin/env bash
# Builds the libFuzzer target of the ISO demuxer's box walk with clang
# (AddressSanitizer and UndefinedBehaviorSanitizer) and runs it: a fixed
# sample in CI (seeded, RUNS inputs from ffmpeg-made seed files), longer by
# hand with RUNS=0 (no limit) or more.
#   tools/fuzz/isodemux_fuzz.sh [BUILD_DIR]     (RUNS, default 20000)
set -euo pipefail
cd "$(dirname "$0")/../.."
out=${1:-build/fuzz}
runs=${RUNS:-20000}
command -v clang++ >/dev/null || { echo "isodemux_fuzz: clang++ is missing (Debian package clang)" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "isodemux_fuzz: ffmpeg is missing (Debian package ffmpeg)" >&2; exit 1; }
mkdir -p "$out/isodemux_corpus"
clang++ -std=c++20 -O1 -g -I. -Ikit/kernel/include -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -ffunction-sections -Wl,--gc-sections \
  tests/mw/formats/iso/isodemux_fuzz.cpp src/mw/formats/iso/iso_demux_parse.cpp src/mw/formats/h264/h264_hdr.cpp \
  src/mw/formats/fmt_stream.cpp tools/fuzz/isodemux_log_stub.cpp -o "$out/isodemux_fuzz"
corpus="$out/isodemux_corpus"
if [ ! -s "$corpus/seed_b.mov" ]; then
  src="-f lavfi -i testsrc=size=640x480:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 -pix_fmt yuv420p -crf 45"
  ffmpeg -v error -y $src -c:v libx264 -bf 0 -g 12 -keyint_min 12 -sc_threshold 0 -c:a aac \
    -movflags +faststart -shortest "$corpus/seed_p.mp4"
  ffmpeg -v error -y $src -c:v libx264 -bf 2 -x264-params b-pyramid=0:b-adapt=0 -g 12 -keyint_min 12 \
    -sc_threshold 0 -c:a pcm_s16le -movflags +faststart -shortest "$corpus/seed_b.mov"
fi
# Crafted inputs of faults found before (kept in the source tree).
cp tools/fuzz/seeds/isodemux/* "$corpus/"
"$out/isodemux_fuzz" -seed=1 -runs="$runs" -max_len=262144 -timeout=10 "$corpus"
