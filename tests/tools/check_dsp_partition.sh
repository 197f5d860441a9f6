#!/usr/bin/env bash
# The build's DSP partition checked by an outside reader: the table's
# offsets (first 0x50, each image 8-byte aligned after the previous one),
# sizes, CRC-32s (Python's zlib) and fillers, and the image markers.
set -euo pipefail
img=$1
command -v python3 >/dev/null || { echo "python3 is needed" >&2; exit 1; }
python3 - "$img" <<'PY'
import struct, sys, zlib
d = open(sys.argv[1], 'rb').read()
ents = [struct.unpack_from('<4I', d, 16 * i) for i in range(3)]
assert d[48:80] == b'\xff' * 32, 'filler'
assert ents[0][0] == 0x50, 'main offset'
end = 0x50
for i, (off, size, crc, ff) in enumerate(ents):
    assert ff == 0xffffffff, f'entry {i} word 3'
    assert off % 8 == 0 and off >= end, f'entry {i} offset {off:#x}'
    assert off + size <= len(d), f'entry {i} past the end'
    assert zlib.crc32(d[off:off + size]) == crc, f'entry {i} CRC'
    end = off + size
assert d[ents[0][0]:ents[0][0] + 8] == b'SIMDSP01', 'main marker'
assert d[ents[1][0]:ents[1][0] + 8] == b'SIMDSPME', 'ME marker'
assert ents[2][1] == 0x40000, 'default binary size'
assert ents[0][1] <= 0x200000 and ents[1][1] <= 0xa0000, 'regions'
print('dsp partition ok')
PY
