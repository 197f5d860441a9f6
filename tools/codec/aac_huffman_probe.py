#!/usr/bin/env python3
"""Recovers the AAC spectral Huffman codebooks 1-11 from a decoder's
behaviour and prints them as C++ tables for the encoder.

The codebooks are canonical Huffman codes (codes of one length are
consecutive numbers, shorter codes first), so a walk over code values finds
every codeword: a candidate codeword is put alone into a one-band frame
(mono, 48 kHz, long window) followed by its sign bits and the END element,
decoded with ffmpeg (-err_detect explode), and the band's four quantised
values are read back by projecting the decoded samples on the four windowed
MDCT basis functions. A candidate that is a prefix of longer codes decodes
differently under two paddings and is skipped to the next length.

Run once by hand (takes about a minute):
  tools/codec/aac_huffman_probe.py > src/audio/aacenc/aacenc_huff_tab.inc
"""
import math
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

N = 1024
SIGNED = {1: True, 2: True, 3: False, 4: False, 5: True, 6: True,
          7: False, 8: False, 9: False, 10: False, 11: False}
DIM = {cb: 4 if cb <= 4 else 2 for cb in range(1, 12)}
LAV = {1: 1, 2: 1, 3: 2, 4: 2, 5: 4, 6: 4, 7: 7, 8: 7, 9: 12, 10: 12, 11: 16}
GAIN = 140


class Bits:
    def __init__(self):
        self.b = []

    def put(self, v, n):
        for i in range(n - 1, -1, -1):
            self.b.append((v >> i) & 1)

    def puts(self, s):
        self.b += [int(c) for c in s]

    def bytes(self):
        b = self.b + [0] * (-len(self.b) % 8)
        return bytes(int(''.join(map(str, b[i:i + 8])), 2) for i in range(0, len(b), 8))


def adts(payload):
    h = Bits()
    h.put(0xfff, 12); h.put(0, 1); h.put(0, 2); h.put(1, 1); h.put(1, 2)
    h.put(3, 4); h.put(0, 1); h.put(1, 3); h.put(0, 4)
    h.put(len(payload) + 7, 13); h.put(0x7ff, 11); h.put(0, 2)
    return h.bytes() + payload


def frame(cb, probe, pad_bit):
    w = Bits()
    w.put(0, 3); w.put(0, 4); w.put(GAIN, 8)
    w.put(0, 1); w.put(0, 2); w.put(0, 1); w.put(1, 6); w.put(0, 1)
    w.put(cb, 4); w.put(1, 5)           # one section of one band
    w.puts('0')                          # scale-factor difference 0
    w.put(0, 1); w.put(0, 1); w.put(0, 1)
    w.puts(probe)
    w.puts('111')
    # Ones would form a false sync word over more than a byte.
    w.b += [pad_bit] * ((-len(w.b) % 8) + (8 if pad_bit else 32))
    return adts(w.bytes())


def silent():
    w = Bits()
    w.put(0, 3); w.put(0, 4); w.put(GAIN, 8)
    w.put(0, 1); w.put(0, 2); w.put(0, 1); w.put(0, 6); w.put(0, 1)
    w.put(0, 1); w.put(0, 1); w.put(0, 1)
    w.puts('111')
    return adts(w.bytes())


BASIS = [[math.sin(math.pi * (n + 0.5) / (2 * N)) *
          math.cos(math.pi / N * (n + 0.5 + N / 2) * (k + 0.5)) for n in range(2 * N)]
         for k in range(4)]


def decode(data):
    """Quantised magnitudes (times a decoder scale) of lines 0-3, or None."""
    with tempfile.NamedTemporaryFile(suffix='.aac', delete=False) as f:
        f.write(data + silent() + silent())
        name = f.name
    try:
        r = subprocess.run(['ffmpeg', '-v', 'error', '-err_detect', 'explode', '-f', 'aac',
                            '-i', name, '-f', 'f32le', '-'], capture_output=True)
    finally:
        os.unlink(name)
    if r.returncode != 0 or r.stderr:
        return None
    import struct
    s = struct.unpack('<%df' % (len(r.stdout) // 4), r.stdout)
    if len(s) < 3 * N:
        return None
    y = s[:2 * N]
    x = [sum(a * b for a, b in zip(y, BASIS[k])) for k in range(4)]
    # What the four lines do not explain (other lines, later frames).
    rest = sum(abs(v) for v in s[2 * N:])
    fit = [sum(x[k] * BASIS[k][n] for k in range(4)) / (N / 2) for n in range(2 * N)]
    rest += sum(abs(a - b) for a, b in zip(y, fit)) / (2 * N)
    return x, rest


def values(x, scale):
    out = []
    for v in x:
        m = abs(v) / scale
        q = round(m ** 0.75) if m > 0 else 0
        if q and abs(q ** (4 / 3) - m) > 0.02 * q ** (4 / 3):
            return None
        out.append(q if v >= 0 else -q)
    return out


def bits(v, n):
    return format(v, '0%db' % n) if n else ''


def try_code(cb, code, length, scale):
    """Values the codeword decodes to (two pairs or one quad), or None."""
    p = bits(code, length)
    dim = DIM[cb]
    reps = 4 // dim
    variants = [0] if SIGNED[cb] else range(0, dim + 1)
    for s in variants:
        escs = [0] if cb != 11 else range(0, s + 1)
        for e in escs:
            unit_a = p + '1' * s + '00000' * e
            unit_b = p + '0' * s + '00000' * e
            ra = decode(frame(cb, unit_a * reps, 1))
            if ra is None or ra[1] > 1e-6:
                continue
            va = values(ra[0], scale)
            if va is None or va[:dim] != va[dim:2 * dim] and dim == 2:
                continue
            if not SIGNED[cb] and sum(1 for v in va[:dim] if v) != s:
                continue
            if sum(1 for v in va[:dim] if abs(v) == 16) != e:
                continue
            rb = decode(frame(cb, unit_b * reps, 0))
            if rb is None or rb[1] > 1e-6:
                continue
            vb = values(rb[0], scale)
            if vb is None or [abs(v) for v in va] != [abs(v) for v in vb] or \
                    (dim == 2 and vb[:2] != vb[2:]):
                continue
            if not SIGNED[cb] and (any(v > 0 for v in va) or any(v < 0 for v in vb)):
                continue
            return vb[:dim]
    return None


def index_of(cb, vals):
    lav = LAV[cb]
    if SIGNED[cb]:
        mod, off = 2 * lav + 1, lav
    else:
        mod, off = lav + 1, 0
    idx = 0
    for v in vals:
        idx = idx * mod + (v + off)
    return idx


def size_of(cb):
    lav = LAV[cb]
    mod = 2 * lav + 1 if SIGNED[cb] else lav + 1
    return mod ** DIM[cb]


def walk(cb, scale):
    table = {}
    code, length = 0, 1
    total = size_of(cb)
    while len(table) < total and length <= 20:
        if code >= (1 << length):
            break
        v = try_code(cb, code, length, scale)
        if v is None:
            code, length = code << 1, length + 1
            continue
        idx = index_of(cb, v)
        if idx in table:
            sys.exit('codebook %d: value %s found twice' % (cb, v))
        table[idx] = (length, code)
        code += 1
    if len(table) != total:
        sys.exit('codebook %d: %d of %d codewords found' % (cb, len(table), total))
    kraft = sum(2.0 ** -l for l, c in table.values())
    if abs(kraft - 1.0) > 1e-12:
        sys.exit('codebook %d: incomplete code (Kraft sum %.9f)' % (cb, kraft))
    return [table[i] for i in range(total)]


def main():
    # The decoder's scale: codebook 1 holds only magnitudes 0 and 1, so the
    # largest recovered line of its first non-zero codeword is 1.
    scale = None
    for code in range(0, 64):
        for length in range(1, 12):
            if code >= (1 << length):
                continue
            r = decode(frame(1, bits(code, length), 1))
            if r and r[1] < 1e-6 and max(abs(v) for v in r[0]) > 1e-6:
                scale = max(abs(v) for v in r[0])
                break
        if scale:
            break
    if not scale:
        sys.exit('no decoder scale found (is ffmpeg installed?)')
    with ThreadPoolExecutor(max_workers=11) as pool:
        tabs = list(pool.map(lambda cb: walk(cb, scale), range(1, 12)))
    print('// AAC spectral Huffman codebooks 1-11: {length, codeword} by index')
    print('// (index = values in base 2 LAV + 1 (signed books) or LAV + 1, first')
    print('// value most significant). Made by tools/codec/aac_huffman_probe.py.')
    for cb, tab in zip(range(1, 12), tabs):
        print('static const uint32_t aac_hcb%d[%d] = {' % (cb, len(tab)))
        row = []
        for l, c in tab:
            row.append('0x%08x' % ((l << 24) | c))
            if len(row) == 8:
                print('    ' + ', '.join(row) + ',')
                row = []
        if row:
            print('    ' + ', '.join(row) + ',')
        print('};')


if __name__ == '__main__':
    main()
