#!/usr/bin/env bash
# Builds the libFuzzer target of the audio elementary demuxers' parsers
# with clang (AddressSanitizer and UndefinedBehaviorSanitizer) and runs it:
# a fixed sample in CI (seeded, RUNS inputs from ffmpeg-made seed files),
# longer by hand with RUNS=0 (no limit) or more.
#   tools/fuzz/auddemux_fuzz.sh [BUILD_DIR]     (RUNS, default 20000)
set -euo pipefail
cd "$(dirname "$0")/../.."
out=${1:-build/fuzz}
runs=${RUNS:-20000}
command -v clang++ >/dev/null || { echo "auddemux_fuzz: clang++ is missing (Debian package clang)" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "auddemux_fuzz: ffmpeg is missing (Debian package ffmpeg)" >&2; exit 1; }
mkdir -p "$out/auddemux_corpus"
clang++ -std=c++20 -O1 -g -I. -Ikit/kernel/include -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -ffunction-sections -Wl,--gc-sections \
  tests/mw/formats/audio/auddemux_fuzz.cpp src/mw/formats/audio/auddemux.cpp src/mw/formats/fmt_stream.cpp \
  src/mw/formats/iso/memput.cpp \
  tools/fuzz/isodemux_log_stub.cpp tools/fuzz/auddemux_fuzz_stub.cpp \
  -o "$out/auddemux_fuzz"
corpus="$out/auddemux_corpus"
if [ ! -s "$corpus/seed.wav" ]; then
  src="-f lavfi -i sine=f=440:r=48000 -ac 2 -t 0.5"
  ffmpeg -v error -y $src -c:a aac -f adts "$corpus/seed.aac"
  ffmpeg -v error -y $src -c:a ac3 -f ac3 "$corpus/seed.ac3"
  ffmpeg -v error -y $src -c:a libmp3lame "$corpus/seed.mp3"
  ffmpeg -v error -y $src -c:a adpcm_ima_wav "$corpus/seed.wav"
fi
# Crafted inputs of faults found before (kept in the source tree).
cp tools/fuzz/seeds/auddemux/* "$corpus/"
"$out/auddemux_fuzz" -seed=1 -runs="$runs" -max_len=65536 -timeout=10 "$corpus"
