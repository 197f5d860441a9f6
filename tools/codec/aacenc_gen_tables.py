#!/usr/bin/env python3
"""Writes the constant tables of the fixed-point AAC encoder
(src/audio/aacenc/aacenc_tables.cpp): windows, transform twiddles, the
scale-factor band layouts of the twelve sampling rates, the power-law tables
of the quantiser and the Huffman codebooks (spectral ones from
aac_huffman_probe.py's output, given as the first argument).

  tools/codec/aacenc_gen_tables.py tools/codec/aac_huffman_codebooks.inc | clang-format --assume-filename=x.cpp \
      > src/audio/aacenc/aacenc_tables.cpp
"""
import math
import sys


def bessel_i0(x):
    s, t, k = 1.0, 1.0, 1
    while t > 1e-20 * s:
        t *= (x / (2 * k)) ** 2
        s += t
        k += 1
    return s


def kbd(n, alpha):
    half = n // 2
    w = [bessel_i0(math.pi * alpha * math.sqrt(1.0 - (2.0 * i / half - 1.0) ** 2)) for i in range(half + 1)]
    total = sum(w)
    out, acc = [], 0.0
    for i in range(half):
        acc += w[i]
        out.append(math.sqrt(acc / total))
    return out


def q15(v):
    return max(-32768, min(32767, int(round(v * 32768.0))))


def q31(v):
    return max(-2147483648, min(2147483647, int(round(v * 2147483648.0))))


def emit(ctype, name, vals, per=8, comment=None):
    out = []
    if comment:
        out.append('/* %s */' % comment)
    decl = ctype.replace('static const ', '')
    out.append('%sconst %s %s[%d] = {' % ('static ' if ctype.startswith('static') else '', decl, name, len(vals)))
    for i in range(0, len(vals), per):
        # The most negative 32-bit value has no literal of type int.
        out.append('    ' + ', '.join('-2147483647 - 1' if v == -2147483648 else str(v) for v in vals[i:i + per]) + ',')
    out.append('};')
    return '\n'.join(out)


SFB_LONG = {
    96: [4] * 8 + [4] * 3 + [4] * 3 + [8] * 4 + [12] * 5 + [16] * 2 + [24, 28, 36, 44, 64, 64] + [64] * 8,
}


def widths(offsets):
    return [b - a for a, b in zip(offsets, offsets[1:])]


LONG = {
    96000: [0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 96, 108, 120, 132, 144,
            156, 172, 188, 212, 240, 276, 320, 384, 448, 512, 576, 640, 704, 768, 832, 896, 960, 1024],
    64000: [0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 100, 112, 124, 140, 156,
            172, 192, 216, 240, 268, 304, 344, 384, 424, 464, 504, 544, 584, 624, 664, 704, 744, 784, 824, 864,
            904, 944, 984, 1024],
    48000: [0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 48, 56, 64, 72, 80, 88, 96, 108, 120, 132, 144, 160, 176,
            196, 216, 240, 264, 292, 320, 352, 384, 416, 448, 480, 512, 544, 576, 608, 640, 672, 704, 736, 768,
            800, 832, 864, 896, 928, 1024],
    32000: [0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 48, 56, 64, 72, 80, 88, 96, 108, 120, 132, 144, 160, 176,
            196, 216, 240, 264, 292, 320, 352, 384, 416, 448, 480, 512, 544, 576, 608, 640, 672, 704, 736, 768,
            800, 832, 864, 896, 928, 960, 992, 1024],
    24000: [0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 52, 60, 68, 76, 84, 92, 100, 108, 116, 124, 136, 148,
            160, 172, 188, 204, 220, 240, 260, 284, 308, 336, 364, 396, 432, 468, 508, 552, 600, 652, 704, 768,
            832, 896, 960, 1024],
    16000: [0, 8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 100, 112, 124, 136, 148, 160, 172, 184, 196, 212,
            228, 244, 260, 280, 300, 320, 344, 368, 396, 424, 456, 492, 532, 572, 616, 664, 716, 772, 832, 896,
            960, 1024],
    8000: [0, 12, 24, 36, 48, 60, 72, 84, 96, 108, 120, 132, 144, 156, 172, 188, 204, 220, 236, 252, 268, 288,
           308, 328, 348, 372, 396, 420, 448, 476, 508, 544, 580, 620, 664, 712, 764, 820, 880, 944, 1024],
}
SHORT = {
    96000: [0, 4, 8, 12, 16, 20, 24, 32, 40, 48, 64, 92, 128],
    64000: [0, 4, 8, 12, 16, 20, 24, 32, 40, 48, 64, 92, 128],
    48000: [0, 4, 8, 12, 16, 20, 28, 36, 44, 56, 68, 80, 96, 112, 128],
    32000: [0, 4, 8, 12, 16, 20, 28, 36, 44, 56, 68, 80, 96, 112, 128],
    24000: [0, 4, 8, 12, 16, 20, 24, 28, 36, 44, 52, 64, 76, 92, 108, 128],
    16000: [0, 4, 8, 12, 16, 20, 24, 28, 32, 40, 48, 60, 72, 88, 108, 128],
    8000: [0, 4, 8, 12, 16, 20, 24, 28, 36, 44, 52, 60, 72, 88, 108, 128],
}
COUNTS = {96000: (41, 12), 64000: (47, 12), 48000: (49, 14), 32000: (51, 14), 24000: (47, 15),
          16000: (43, 15), 8000: (40, 15)}

SF_HUFF = [
    (18, 0x3ffe8), (18, 0x3ffe6), (18, 0x3ffe7), (18, 0x3ffe5), (19, 0x7fff5), (19, 0x7fff1), (19, 0x7ffed),
    (19, 0x7fff6), (19, 0x7ffee), (19, 0x7ffef), (19, 0x7fff0), (19, 0x7fffc), (19, 0x7fffd), (19, 0x7ffff),
    (19, 0x7fffe), (19, 0x7fff7), (19, 0x7fff8), (19, 0x7fffb), (19, 0x7fff9), (18, 0x3ffe4), (19, 0x7fffa),
    (18, 0x3ffe3), (17, 0x1ffef), (17, 0x1fff0), (16, 0xfff5), (17, 0x1ffee), (16, 0xfff2), (16, 0xfff3),
    (16, 0xfff4), (16, 0xfff1), (15, 0x7ff6), (15, 0x7ff7), (14, 0x3ff9), (14, 0x3ff5), (14, 0x3ff7),
    (14, 0x3ff3), (14, 0x3ff6), (14, 0x3ff2), (13, 0x1ff7), (13, 0x1ff5), (12, 0xff9), (12, 0xff7),
    (12, 0xff6), (11, 0x7f9), (12, 0xff4), (11, 0x7f8), (10, 0x3f9), (10, 0x3f7), (10, 0x3f5), (9, 0x1f8),
    (9, 0x1f7), (8, 0xfa), (8, 0xf8), (8, 0xf6), (7, 0x79), (6, 0x3a), (6, 0x38), (5, 0x1a), (4, 0xb),
    (3, 0x4), (1, 0x0), (4, 0xa), (4, 0xc), (5, 0x1b), (6, 0x39), (6, 0x3b), (7, 0x78), (7, 0x7a), (8, 0xf7),
    (8, 0xf9), (9, 0x1f6), (9, 0x1f9), (10, 0x3f4), (10, 0x3f6), (10, 0x3f8), (11, 0x7f5), (11, 0x7f4),
    (11, 0x7f6), (11, 0x7f7), (12, 0xff5), (12, 0xff8), (13, 0x1ff4), (13, 0x1ff6), (13, 0x1ff8),
    (14, 0x3ff8), (14, 0x3ff4), (16, 0xfff0), (15, 0x7ff4), (16, 0xfff6), (15, 0x7ff5), (18, 0x3ffe2),
    (19, 0x7ffd9), (19, 0x7ffda), (19, 0x7ffdb), (19, 0x7ffdc), (19, 0x7ffdd), (19, 0x7ffde), (19, 0x7ffd8),
    (19, 0x7ffd2), (19, 0x7ffd3), (19, 0x7ffd4), (19, 0x7ffd5), (19, 0x7ffd6), (19, 0x7fff2), (19, 0x7ffdf),
    (19, 0x7ffe7), (19, 0x7ffe8), (19, 0x7ffe9), (19, 0x7ffea), (19, 0x7ffeb), (19, 0x7ffe6), (19, 0x7ffe0),
    (19, 0x7ffe1), (19, 0x7ffe2), (19, 0x7ffe3), (19, 0x7ffe4), (19, 0x7ffe5), (19, 0x7ffd7), (19, 0x7ffec),
    (19, 0x7fff4), (19, 0x7fff3),
]


def main():
    parts = ['/*',
             ' * Constant tables of the fixed-point AAC encoder. Generated by',
             ' * tools/codec/aacenc_gen_tables.py: do not edit by hand.',
             ' */',
             '#include "aacenc_tables.h"',
             '']
    long_win = kbd(2048, 4.0)
    parts.append(emit('int16_t', 'aacenc_kbd_long', [q15(v) for v in long_win], 12,
                      'Rising half of the Kaiser-Bessel-derived window (alpha 4, 2048 points), Q15.'))
    parts.append(emit('int16_t', 'aacenc_kbd_short', [q15(v) for v in kbd(256, 6.0)], 12,
                      'Rising half of the Kaiser-Bessel-derived window (alpha 6, 256 points), Q15.'))
    parts.append(emit('int16_t', 'aacenc_sine_long', [q15(math.sin(math.pi * (n + 0.5) / 2048)) for n in range(1024)], 12,
                      'Rising half of the sine window of 2048 points, Q15.'))
    parts.append(emit('int16_t', 'aacenc_sine_short', [q15(math.sin(math.pi * (n + 0.5) / 256)) for n in range(128)], 12,
                      'Rising half of the sine window of 256 points, Q15.'))
    for m, name in ((1024, 'long'), (128, 'short')):
        pre = []
        for n in range(m // 2):
            a = -math.pi * (n + 0.25) / m
            pre += [q31(math.cos(a)), q31(math.sin(a))]
        parts.append(emit('int32_t', 'aacenc_pre_twiddle_' + name, pre, 6,
                          'exp(-i pi (n + 1/4) / %d), n < %d: cos, sin pairs, Q31.' % (m, m // 2)))
    post = []
    for k in range(512):
        a = -math.pi * k / 1024
        post += [q31(math.cos(a)), q31(math.sin(a))]
    parts.append(emit('int32_t', 'aacenc_post_twiddle', post, 6,
                      'exp(-i pi k / 1024), k < 512 (the short transform takes every 8th): cos, sin pairs, Q31.'))
    # Quantiser: x^(3/4) for x in [0.5, 1) at 257 points; 2^(-k/16).
    parts.append(emit('int32_t', 'aacenc_pow34', [q31((0.5 + i / 512.0) ** 0.75) for i in range(257)], 6,
                      '(0.5 + i / 512)^(3/4), i <= 256, Q31.'))
    parts.append(emit('int32_t', 'aacenc_pow2_16', [q31(2 ** (-k / 16.0)) if k else 2147483647 for k in range(16)], 4,
                      '2^(-k / 16), Q31.'))
    parts.append(emit('int32_t', 'aacenc_sqrt_top', [int(round(math.sqrt(i + 32.5) * 2 ** 19.5)) for i in range(96)], 8,
                      'sqrt(i + 32.5) x 2^19.5: square roots of the top bits of a normalised word.'))
    for res in (3, 4):
        half = 1 << (res - 1)
        iq, iqm = (half - 0.5) / (math.pi / 2), (half + 0.5) / (math.pi / 2)
        vals = [math.sin(i / iq) if i >= 0 else math.sin(i / iqm) for i in range(-half, half)]
        parts.append(emit('int32_t', 'aacenc_tns_coef%d' % res, [q31(v) for v in vals], 8,
                          'Dequantised TNS coefficients of %d-bit resolution, index -%d first, Q31.' % (res, half)))
    for res in (3, 4):
        half = 1 << (res - 1)
        iq, iqm = (half - 0.5) / (math.pi / 2), (half + 0.5) / (math.pi / 2)
        ang = [i / iq if i >= 0 else i / iqm for i in range(-half, half)]
        borders = [-1.0] + [math.sin((ang[j - 1] + ang[j]) / 2) for j in range(1, 2 * half)]
        parts.append(emit('int32_t', 'aacenc_tns_border%d' % res, [q31(v) for v in borders], 8,
                          'Decision borders of the %d-bit TNS coefficient quantiser, Q31.' % res))
    # Scale-factor bands.
    parts.append('/* Scale-factor band widths by sampling rate (long windows, then short). */')
    for rate in sorted(LONG):
        lo, so = LONG[rate], SHORT[rate]
        assert lo[-1] == 1024 and so[-1] == 128, rate
        assert (len(lo) - 1, len(so) - 1) == COUNTS[rate], (rate, len(lo) - 1, len(so) - 1)
        parts.append(emit('static const uint8_t', 'aacenc_sfb_long_%d' % rate, widths(lo), 16))
        parts.append(emit('static const uint8_t', 'aacenc_sfb_short_%d' % rate, widths(so), 16))
    parts.append('''int aacenc_sfb_widths(int32_t sample_rate, int short_blocks, const uint8_t **widths) {
  static const struct {
    int32_t rate;
    const uint8_t *lw, *sw;
    uint8_t ln, sn;
  } rows[] = {''' + ''.join('''
      {%d, aacenc_sfb_long_%d, aacenc_sfb_short_%d, %d, %d},''' % (r, t, t, len(LONG[t]) - 1, len(SHORT[t]) - 1)
        for r, t in ((96000, 96000), (88200, 96000), (64000, 64000), (48000, 48000), (44100, 48000),
                     (32000, 32000), (24000, 24000), (22050, 24000), (16000, 16000), (12000, 16000),
                     (11025, 16000), (8000, 8000))) + '''
  };
  for (const auto &r : rows) {
    if (r.rate == sample_rate) {
      *widths = short_blocks ? r.sw : r.lw;
      return short_blocks ? r.sn : r.ln;
    }
  }
  *widths = nullptr;
  return 0;
}''')
    # Huffman.
    for l, c in SF_HUFF:
        assert c < (1 << l)
    assert abs(sum(2.0 ** -l for l, c in SF_HUFF) - 1.0) < 1e-12
    parts.append(emit('uint32_t', 'aacenc_huff_sf', ['0x%08x' % ((l << 24) | c) for l, c in SF_HUFF], 6,
                      'Scale-factor codebook: length << 24 | codeword, by difference + 60.'))
    huff = open(sys.argv[1]).read().replace('static const uint32_t aac_hcb', 'const uint32_t aacenc_hcb')
    parts.append(huff)
    print('\n\n'.join(parts))


if __name__ == '__main__':
    main()
