#!/usr/bin/env bash
# Builds the libFuzzer target of the AC-3 decoder with clang
# (AddressSanitizer and UndefinedBehaviorSanitizer) and runs it seeded with
# ffmpeg-made AC-3 streams: a fixed sample in CI, longer by hand (RUNS and
# TIME: see fuzz_lib.sh). An input's first byte picks the path: odd feeds
# the decoder object (its output channels and byte order in the same byte,
# the output mode, downmix, dual mono, compression and LFE in the second),
# even runs the frame parser and block decode straight on the rest.
#   tools/fuzz/ac3dec_fuzz.sh [BUILD_DIR]     (default build/fuzz)
. "$(dirname "$0")/fuzz_lib.sh" ac3dec "${1:-}"
fuzz_need ffmpeg ffmpeg
d=src/audio
fuzz_build -I$d/dectools -I$d/ac3dec tests/audio/fuzz/ac3_dec_fuzz.cpp \
  $d/dectools/acodec_fft.cpp $d/dectools/acodec_tables.cpp $d/ac3dec/ac3_dec.cpp $d/ac3dec/ac3dec_block.cpp \
  $d/ac3dec/ac3dec_decode.cpp $d/ac3dec/ac3dec_mix.cpp $d/ac3dec/ac3dec_parse.cpp \
  $d/ac3enc/ac3enc_tables.cpp $d/ac3enc/ac3enc_gentab.cpp
# seed NAME FIRST_BYTES FFMPEG_ARGS...: an ffmpeg-made stream behind its first bytes.
seed() {
  local name=$1 first=$2
  shift 2
  ffmpeg -v error -y -f lavfi -i "sine=f=440:r=48000" -f lavfi -i "sine=f=660:r=48000" -filter_complex amerge \
    -t 0.2 "$@" "$fuzz_out/ac3dec_seed.tmp"
  { printf "$first"; cat "$fuzz_out/ac3dec_seed.tmp"; } > "$corpus/$name"
  rm -f "$fuzz_out/ac3dec_seed.tmp"
}
if [ ! -s "$corpus/seed_raw_51" ]; then
  seed seed_stereo '\x03\x02' -c:a ac3 -b:a 192k -f ac3
  seed seed_swapped '\x13\x12' -c:a ac3 -b:a 192k -f ac3
  seed seed_mono '\x01\x41' -ac 1 -ar 32000 -c:a ac3 -b:a 96k -f ac3
  seed seed_51_down '\x03\x8a' -ac 6 -c:a ac3 -b:a 384k -f ac3
  seed seed_51 '\x0b\x87' -ac 6 -c:a ac3 -b:a 384k -f ac3
  seed seed_441 '\x05\x23' -ar 44100 -c:a ac3 -b:a 128k -f ac3
  seed seed_raw_stereo '\x00' -c:a ac3 -b:a 192k -f ac3
  seed seed_raw_51 '\x00' -ac 6 -c:a ac3_fixed -b:a 448k -f ac3
fi
fuzz_seeds
fuzz_run -max_len=16384
