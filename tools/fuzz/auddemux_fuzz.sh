#!/usr/bin/env bash
# Builds the libFuzzer target of the audio elementary demuxers' parsers
# with clang (AddressSanitizer and UndefinedBehaviorSanitizer) and runs it
# seeded with ffmpeg-made AAC, AC-3, MP3 and WAV files and the crafted
# inputs of tools/fuzz/seeds: a fixed sample in CI, longer by hand (RUNS
# and TIME: see fuzz_lib.sh).
#   tools/fuzz/auddemux_fuzz.sh [BUILD_DIR]     (default build/fuzz)
. "$(dirname "$0")/fuzz_lib.sh" auddemux "${1:-}"
fuzz_need ffmpeg ffmpeg
fuzz_build tests/mw/formats/audio/auddemux_fuzz.cpp src/mw/formats/audio/auddemux.cpp \
  src/mw/formats/fmt_stream.cpp src/mw/formats/iso/memput.cpp \
  tools/fuzz/isodemux_log_stub.cpp tools/fuzz/auddemux_fuzz_stub.cpp
if [ ! -s "$corpus/seed.wav" ]; then
  src="-f lavfi -i sine=f=440:r=48000 -ac 2 -t 0.5"
  ffmpeg -v error -y $src -c:a aac -f adts "$corpus/seed.aac"
  ffmpeg -v error -y $src -c:a ac3 -f ac3 "$corpus/seed.ac3"
  ffmpeg -v error -y $src -c:a libmp3lame "$corpus/seed.mp3"
  ffmpeg -v error -y $src -c:a adpcm_ima_wav "$corpus/seed.wav"
fi
fuzz_seeds
fuzz_run -max_len=65536
