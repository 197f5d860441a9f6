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
  # The same blocks without their ADTS headers: as raw blocks, and behind an
  # ADIF header with a program configuration of one channel pair at 48 kHz.
  python3 - "$corpus" <<'PY'
import sys
corpus = sys.argv[1]
adts = open(corpus + '/seed_adts', 'rb').read()[1:]
blocks, pos = b'', 0
while pos + 7 <= len(adts) and adts[pos] == 0xff:
    n = (adts[pos + 3] & 3) << 11 | adts[pos + 4] << 3 | adts[pos + 5] >> 5
    head = 7 if adts[pos + 1] & 1 else 9
    blocks += adts[pos + head:pos + n]
    pos += n
bits = []
def put(v, n):
    bits.extend((v >> (n - 1 - i)) & 1 for i in range(n))
put(0x41444946, 32)
put(0, 4)              # no copyright id, not original, not home, constant rate
put(128000, 23)
put(0, 4)              # one program configuration
put(0, 20)             # buffer fullness
put(0, 4); put(1, 2); put(3, 4)              # tag, LC, 48 kHz
put(1, 4); put(0, 4); put(0, 4); put(0, 2); put(0, 3); put(0, 4)
put(0, 3)              # no mixdowns
put(1, 1); put(0, 4)   # the front element: a channel pair
bits.extend([0] * (-len(bits) % 8))
put(0, 8)              # no comment
data = bytes(int(''.join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))
open(corpus + '/seed_raw', 'wb').write(b'\x00' + blocks)
open(corpus + '/seed_adif', 'wb').write(b'\x01' + data + blocks)
PY
fi
fuzz_seeds
fuzz_run -max_len=16384
