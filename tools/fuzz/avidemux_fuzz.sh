#!/usr/bin/env bash
# Builds the libFuzzer target of the AVI demuxer's header walk and index
# windows with clang (AddressSanitizer and UndefinedBehaviorSanitizer) and
# runs it: a fixed sample in CI (seeded, RUNS inputs), longer by hand with
# RUNS=0 (no limit) or more. Seeds: ffmpeg-made AVI files and, when the
# default build's tests ran, the file the AVI muxer wrote there
# (avidemux_seed.avi, with the private record the walk looks for).
#   tools/fuzz/avidemux_fuzz.sh [BUILD_DIR]     (RUNS, default 20000)
set -euo pipefail
cd "$(dirname "$0")/../.."
out=${1:-build/fuzz}
runs=${RUNS:-20000}
command -v clang++ >/dev/null || { echo "avidemux_fuzz: clang++ is missing (Debian package clang)" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "avidemux_fuzz: ffmpeg is missing (Debian package ffmpeg)" >&2; exit 1; }
mkdir -p "$out/avidemux_corpus"
clang++ -std=c++20 -O1 -g -I. -Ikit/kernel/include -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -ffunction-sections -Wl,--gc-sections \
  tests/mw/formats/avi/avidemux_fuzz.cpp src/mw/formats/avi/avidemux_parse.cpp src/mw/formats/h264/h264_hdr.cpp \
  src/mw/formats/fmt_stream.cpp src/mw/formats/fmt_idxfile.cpp tools/fuzz/isodemux_log_stub.cpp \
  tools/fuzz/avidemux_fuzz_stub.cpp -o "$out/avidemux_fuzz"
corpus="$out/avidemux_corpus"
if [ ! -s "$corpus/seed_b.avi" ]; then
  src="-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 -pix_fmt yuv420p -crf 45"
  ffmpeg -v error -y $src -c:v libx264 -bf 0 -g 12 -c:a aac -shortest "$corpus/seed_p.avi"
  ffmpeg -v error -y $src -c:v libx264 -bf 2 -g 12 -c:a pcm_s16le -shortest "$corpus/seed_b.avi"
fi
seed=build/default/tests/mw/formats/avi/avidemux_seed.avi
if [ -s "$seed" ]; then cp "$seed" "$corpus/seed_tsra.avi"; fi
"$out/avidemux_fuzz" -seed=1 -runs="$runs" -max_len=262144 -timeout=10 "$corpus"
