#!/usr/bin/env bash
# Builds the libFuzzer target of the MPEG audio decoder (MPEG-1, MPEG-2 and
# MPEG-2.5, layers I, II and III) with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs it seeded with ffmpeg-made MP3 and
# MP2 streams: a fixed sample in CI, longer by hand (RUNS and TIME: see
# fuzz_lib.sh). An input's first byte is the bytes fed per call (0: all at
# once); the rest is the stream.
#   tools/fuzz/mp3dec_fuzz.sh [BUILD_DIR]     (default build/fuzz)
. "$(dirname "$0")/fuzz_lib.sh" mp3dec "${1:-}"
fuzz_need ffmpeg ffmpeg
d=src/audio
fuzz_build -I$d/dectools -I$d/mpadec tests/audio/fuzz/mpa_dec_fuzz.cpp \
  $d/mpadec/mpa_dec.cpp $d/mpadec/mpa_header.cpp $d/mpadec/mpa_layer3.cpp $d/mpadec/mpa_synth.cpp \
  $d/mpadec/mpa_tables.cpp $d/mpadec/mpa_transform.cpp $d/dectools/acodec_tables.cpp
# seed NAME FIRST_BYTE FFMPEG_ARGS...: an ffmpeg-made stream behind its first byte.
seed() {
  local name=$1 first=$2
  shift 2
  ffmpeg -v error -y -f lavfi -i "sine=f=440:r=48000" -f lavfi -i "sine=f=660:r=48000" -filter_complex amerge \
    -t 0.3 "$@" "$fuzz_out/mp3dec_seed.tmp"
  { printf "\\x$first"; cat "$fuzz_out/mp3dec_seed.tmp"; } > "$corpus/$name"
  rm -f "$fuzz_out/mp3dec_seed.tmp"
}
if [ ! -s "$corpus/seed_mp2" ]; then
  seed seed_cbr 00 -ar 44100 -c:a libmp3lame -b:a 128k -f mp3
  seed seed_cbr_step 61 -ar 44100 -c:a libmp3lame -b:a 128k -f mp3    # 97 bytes a call
  seed seed_vbr 00 -c:a libmp3lame -q:a 4 -f mp3
  seed seed_joint 00 -ar 32000 -c:a libmp3lame -b:a 64k -joint_stereo 1 -f mp3
  seed seed_mpeg2 00 -ac 1 -ar 22050 -c:a libmp3lame -b:a 32k -f mp3
  seed seed_mpeg25 00 -ac 1 -ar 8000 -c:a libmp3lame -b:a 16k -f mp3
  seed seed_mp2 00 -c:a mp2 -b:a 192k -f mp2
fi
fuzz_seeds
fuzz_run -max_len=16384
