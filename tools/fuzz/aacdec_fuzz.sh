#!/usr/bin/env bash
# Builds the libFuzzer target of the AAC decoder (ADTS, ADIF, LOAS/LATM and
# raw blocks, SBR and parametric stereo) with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs it seeded with ffmpeg-made streams:
# a fixed sample in CI, longer by hand (RUNS and TIME: see fuzz_lib.sh).
# An input's first byte picks the stream format (bits 0-1) and the bytes
# fed per call (bits 2-7, 0: all at once); the rest is the stream.
#   tools/fuzz/aacdec_fuzz.sh [BUILD_DIR]     (default build/fuzz)
. "$(dirname "$0")/fuzz_lib.sh" aacdec "${1:-}"
fuzz_need ffmpeg ffmpeg
d=src/audio
fuzz_build -I$d/dectools -I$d/aacdec -I$d/sbr -I$d/fixpt tests/audio/fuzz/aac_dec_fuzz.cpp \
  $d/dectools/acodec_bits.cpp $d/dectools/acodec_fft.cpp $d/dectools/acodec_fixpt.cpp $d/dectools/acodec_rt.cpp \
  $d/dectools/acodec_tables.cpp $d/aacdec/aac_dec.cpp $d/aacdec/aac_filterbank.cpp $d/aacdec/aac_spectral.cpp \
  $d/aacdec/aac_syntax.cpp $d/aacdec/aac_tables.cpp $d/aacdec/aac_tools.cpp $d/aacdec/ps_dec.cpp \
  $d/aacdec/sbr_dec.cpp $d/aacdec/sbr_dec_float.cpp $d/aacdec/sbr_dec_qmf.cpp $d/aacdec/sbr_dec_bits.cpp \
  $d/sbr/sbr_tables.cpp $d/sbr/ps_hybrid.cpp
# seed NAME FIRST_BYTE FFMPEG_ARGS...: an ffmpeg-made stream behind its first byte.
seed() {
  local name=$1 first=$2
  shift 2
  ffmpeg -v error -y -f lavfi -i "sine=f=440:r=48000" -f lavfi -i "sine=f=660:r=48000" -filter_complex amerge \
    -t 0.3 "$@" "$fuzz_out/aacdec_seed.tmp"
  { printf "\\x$first"; cat "$fuzz_out/aacdec_seed.tmp"; } > "$corpus/$name"
  rm -f "$fuzz_out/aacdec_seed.tmp"
}
if [ ! -s "$corpus/seed_loas" ]; then
  seed seed_adts 02 -c:a aac -b:a 128k -f adts
  seed seed_adts_step 96 -c:a aac -b:a 96k -f adts                 # 37 bytes a call
  seed seed_adts_mono 02 -ac 1 -ar 22050 -c:a aac -b:a 48k -f adts
  seed seed_adts_51 02 -ac 6 -c:a aac -b:a 256k -f adts
  seed seed_adts_ltp 02 -ar 32000 -c:a aac -profile:a aac_ltp -strict -2 -b:a 64k -f adts
  seed seed_loas 03 -c:a aac -b:a 128k -f latm
fi
fuzz_seeds
fuzz_run -max_len=16384
