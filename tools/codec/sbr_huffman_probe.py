#!/usr/bin/env python3
"""Recovers the SBR and parametric-stereo difference codes from a decoder's
behaviour and prints them as C++ tables.

Each table is walked as a binary tree. A candidate bit string is put in the
last position of a field read with the table, in a crafted HE-AAC ADTS stream
(silent AAC-LC core at 24 kHz, SBR at 48 kHz), decoded with ffmpeg, and the
decoded value is read back from what the decoder produced: the level of the
top SBR band (envelopes), the noise level (noise floors), the left/right level
ratio (balance, PS level differences) or the left/right correlation (PS
correlation). The bit after the candidate is written once as 0 and once as 1
(the rest of the frame continues so that either reads as a valid frame): a
candidate that is a whole code decodes to the same value both times, a
candidate that is only the beginning of codes decodes to two different values
(or fails), and the walk goes one bit deeper.

The decoder's noise generator repeats itself from run to run, so levels are
compared against calibration runs that set the same values through fields of
known meaning (start values, known codes).

Run by hand (a few minutes on 8 cores):
  tools/codec/sbr_huffman_probe.py [table ...] > /tmp/sbr_codes.txt
Tables: f_env_15 f_env_30 f_bal_15 f_bal_30 t_bal_15 t_bal_30 t_noise
t_noise_bal ps_f_iid ps_t_iid ps_f_icc ps_t_icc.
"""
import math
import os
import struct
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

FRAMES = 16
SKIP = 6          # frames left out of the measurement (start-up, delays)
TOP = (15300, 16500)    # Hz: inside the top SBR band of the header below
LOWER = (6000, 12000)   # Hz: lower SBR bands

# Header: start 5, stop 9, 8 bands per octave, alter scale, one noise band:
# high-resolution borders 13 14 15 16 18 20 22 24 26 30 34 39 45, low
# resolution 13 15 18 22 26 34 45 (QMF bands of 375 Hz).
N_LOW = 6
N_HIGH = 12

# Codes already known (the walk reads them back too): (table, bits) -> value.
T_ENV15 = {0: '00', -60: None}


class Bits:
    def __init__(self):
        self.b = []

    def put(self, v, n):
        for i in range(n - 1, -1, -1):
            self.b.append((v >> i) & 1)

    def puts(self, s):
        self.b += [int(c) for c in s]

    def __len__(self):
        return len(self.b)

    def bytes(self):
        b = self.b + [0] * (-len(self.b) % 8)
        return bytes(int(''.join(map(str, b[i:i + 8])), 2) for i in range(0, len(b), 8))


def load_known_tables():
    """The complete time-direction envelope codes from the shared tables."""
    src = open(os.path.join(os.path.dirname(__file__), '..', '..', 'src', 'audio', 'sbr',
                            'sbr_tables.cpp')).read()

    def arr(name):
        s = src[src.index(name):]
        s = s[s.index('{') + 1:s.index('}')]
        return [int(x, 0) for x in s.replace('\n', ' ').split(',') if x.strip()]
    out = {}
    for name, lo in (('kTEnv15', -60), ('kTEnv30', -31)):
        codes, lens = arr(name + 'Code'), arr(name + 'Len')
        out[name] = {lo + i: format(c, '0%db' % n) for i, (c, n) in enumerate(zip(codes, lens))}
    return out


KNOWN = load_known_tables()
TENV15 = KNOWN['kTEnv15']
TENV30 = KNOWN['kTEnv30']
# Short codes checked before by decoding our encoder's streams.
FENV15 = {0: '00', -1: '01', 1: '100', -2: '101'}
FENV30 = {0: '0', -1: '10', 1: '110'}
TNOISE = {0: '0', 1: '10'}
TNOISEBAL = {0: '0', -1: '10', 1: '110'}   # found by the t_noise_bal walk
TBAL_ZERO = '0'   # the zero code of both balance time tables (found by a first walk)
IIDF = {0: '0', 1: '100', -1: '101', 2: '1100', -2: '1101', 3: '11100', -3: '11101',
        -4: '111100', 4: '111101'}
IIDT = {0: '0'}
ICCF = {0: '0', 1: '10', -1: '110', 2: '1110', -2: '11110', 3: '111110', -3: '1111110'}


def adts(payload, channels):
    h = Bits()
    h.put(0xfff, 12); h.put(0, 1); h.put(0, 2); h.put(1, 1); h.put(1, 2)
    h.put(6, 4); h.put(0, 1); h.put(channels, 3); h.put(0, 4)
    h.put(len(payload) + 7, 13); h.put(0x7ff, 11); h.put(0, 2)
    return h.bytes() + payload


def silent_ics(w):
    w.put(0, 8)                                   # global gain
    w.put(0, 1); w.put(0, 2); w.put(0, 1); w.put(0, 6); w.put(0, 1)
    w.put(0, 1); w.put(0, 1); w.put(0, 1)         # pulse, tns, gain control


def sbr_header(w, amp_res):
    w.put(amp_res, 1); w.put(5, 4); w.put(9, 4); w.put(0, 3); w.put(0, 2)
    w.put(1, 1); w.put(1, 1)
    w.put(3, 2); w.put(1, 1); w.put(0, 2)         # freq scale, alter, noise bands
    w.put(0, 2); w.put(3, 2); w.put(1, 1); w.put(1, 1)  # limiter off, no smoothing


def element(sbr_bits, channels):
    """One raw data block: silent core, SBR extension, END."""
    w = Bits()
    if channels == 1:
        w.put(0, 3); w.put(0, 4); silent_ics(w)
    else:
        w.put(1, 3); w.put(0, 4); w.put(0, 1); silent_ics(w); silent_ics(w)
    ext = Bits()
    ext.put(13, 4)
    ext.b += sbr_bits.b
    ext.b += [0] * (32 + -len(ext) % 8)   # room for a decoder reading on
    cnt = len(ext) // 8
    w.put(6, 3)
    if cnt >= 15:
        w.put(15, 4); w.put(cnt - 14, 8)
    else:
        w.put(cnt, 4)
    w.b += ext.b
    w.put(7, 3)
    return adts(w.bytes(), channels)


# ---- frames ----------------------------------------------------------------

def grid_bits(w, three_db):
    """One envelope over the frame: FIXFIX (always 1.5 dB) or, for 3 dB,
    VARFIX with no relative borders (the header's resolution)."""
    if three_db:
        w.put(2, 2); w.put(0, 2); w.put(0, 2); w.put(0, 1); w.put(0, 1)
    else:
        w.put(0, 2); w.put(0, 2); w.put(0, 1)


def ext_ps(w, ps_bits, tail):
    """Extended data carrying one PS element; the first bit after it is the
    tail bit, inside the element's declared size."""
    n = 2 + len(ps_bits)
    pad = -n % 8
    assert pad > 0
    size = (n + pad) // 8
    w.put(1, 1)
    if size >= 15:
        w.put(15, 4); w.put(size - 15, 8)
    else:
        w.put(size, 4)
    w.put(2, 2)
    w.b += ps_bits.b
    w.put(tail, 1)
    w.put(0, pad - 1)


def sbr_sce(three_db, df_env, env, df_noise, noise, rest):
    """rest: bits after the noise data (harmonics, extended data)."""
    w = Bits()
    w.put(1, 1); sbr_header(w, 1 if three_db else 0)
    w.put(0, 1)
    grid_bits(w, three_db)
    w.put(df_env, 1); w.put(df_noise, 1)
    w.put(0, 2)
    w.puts(env); w.puts(noise)
    if isinstance(rest, Bits):
        w.b += rest.b
    else:
        w.puts(rest)
    return w


def sbr_cpe_coupled(three_db, df, env0, noise0, env1, noise1, rest, two_env=False, amp_res=None):
    """df: (df_env0, df_noise0, df_env1, df_noise1), each a bit or a list
    (one per envelope); two_env: FIXFIX with two envelopes (the header's
    resolution)."""
    w = Bits()
    w.put(1, 1); sbr_header(w, (1 if three_db else 0) if amp_res is None else amp_res)
    w.put(0, 1)
    w.put(1, 1)                                   # coupling
    if two_env:
        w.put(0, 2); w.put(1, 2); w.put(0, 1)
    else:
        grid_bits(w, three_db)
    for x in df:
        for bit in (x if isinstance(x, (list, tuple)) else [x]):
            w.put(bit, 1)
    w.put(0, 2)
    w.puts(env0); w.puts(noise0); w.puts(env1); w.puts(noise1)
    w.puts(rest)
    return w


def q5(v):
    return format(v, '05b')


# ---- decoding and measuring -----------------------------------------------

def decode(data, bands):
    """Per band: (energy left dB, energy right dB, correlation), or None when
    the decoder reports an error."""
    fd, name = tempfile.mkstemp(suffix='.aac')
    os.write(fd, data)
    os.close(fd)
    wav = name + '.wav'
    try:
        r = subprocess.run(['ffmpeg', '-v', 'error', '-y', '-f', 'aac', '-i', name, '-ac', '2', wav],
                           capture_output=True)
        if r.returncode != 0 or r.stderr:
            return None
        out = []
        for lo, hi in bands:
            raw = subprocess.run(['sox', wav, '-t', 'f32', '-', 'sinc', '%d-%d' % (lo, hi),
                                  'trim', '%ds' % (SKIP * 2048)], capture_output=True).stdout
            n = len(raw) // 4
            s = struct.unpack('<%df' % n, raw)
            l, rr = s[0::2], s[1::2]
            el = sum(a * a for a in l) + 1e-30
            er = sum(a * a for a in rr) + 1e-30
            c = sum(a * b for a, b in zip(l, rr)) / math.sqrt(el * er)
            out.append((10 * math.log10(el), 10 * math.log10(er), c))
        return out
    finally:
        os.unlink(name)
        if os.path.exists(wav):
            os.unlink(wav)


def stream(frames, channels):
    return b''.join(element(f, channels) for f in frames)


# ---- the tables -------------------------------------------------------------

class EnvLevel:
    """Frequency-direction level codes: the probe is the top band's
    difference; the next frame pulls the lower bands down to 0 (time codes),
    so the top band is the loudest; the tail is the noise time code. With a
    silent core the decoder's gain is capped (about 100 dB), so levels stay
    low: one base starts the top band at 0 (positive differences), one at
    the highest level that stays below the cap (negative differences)."""

    def __init__(self, three_db):
        self.three_db = three_db
        self.start_bits = 6 if three_db else 7
        self.t = TENV30 if three_db else TENV15
        self.zero = FENV30[0] if three_db else FENV15[0]
        self.step = 10 * math.log10(2.0) * (1 if three_db else 0.5)
        self.lo, self.hi = (-31, 31) if three_db else (-60, 60)
        self.bases = [0, 31 if three_db else 60]
        self.cal = None

    def frames(self, probe, tail, base):
        s = format(base, '0%db' % self.start_bits)
        f = [sbr_sce(self.three_db, 0, s + self.zero * (N_LOW - 1), 0, q5(0), '00')]
        f.append(sbr_sce(self.three_db, 0, s + self.zero * (N_LOW - 2) + probe, 1,
                         '10' if tail else '0', '00'))
        f.append(sbr_sce(self.three_db, 1, self.t[-base] * (N_LOW - 1) + self.t[0], 1, '0', '00'))
        while len(f) < FRAMES:
            f.append(sbr_sce(self.three_db, 1, self.t[0] * N_LOW, 1, '0', '00'))
        return stream(f, 1)

    def value(self, probe, tail, base):
        m = decode(self.frames(probe, tail, base), [TOP])
        if m is None:
            return None
        d = round((m[0][0] - self.cal[base]) / self.step)
        # Past the cap the level stops rising: only one side per base.
        if (base == 0 and d < 0) or (base > 0 and d > 0):
            return None
        return d

    def calibrate(self):
        self.cal = {}
        for b in self.bases:
            m = decode(self.frames(self.zero, 0, b), [TOP])
            assert m is not None
            self.cal[b] = m[0][0]


class Balance:
    """Coupled pair, balance codes of the second channel. Frequency
    direction: the top band's difference, every frame. Time direction: two
    envelopes per frame, the second coded against the first with the probe
    in every band. The left/right ratio of the top band shows the value;
    levels are looked up in calibration runs that set the same values by
    start values. One base per sign keeps the weaker channel audible."""

    def __init__(self, three_db, time_dir):
        self.three_db = three_db
        self.time_dir = time_dir
        self.start_bits = 5 if three_db else 6
        top = 12 if three_db else 24
        self.lo, self.hi = (-12, 12) if three_db else (-24, 24)
        self.bases = [0, top]
        self.top = top
        self.level_bits = 6 if three_db else 7
        self.s = 20 if three_db else 40
        self.t = TENV30 if three_db else TENV15
        self.fzero = FENV30[0] if three_db else FENV15[0]
        self.bal_fzero = '0'
        self.cal = None

    def frames(self, probe, tail, base, absolute=None):
        lstart = format(self.s, '0%db' % self.level_bits)
        bs = lambda v: format(v, '0%db' % self.start_bits)
        nenv = 2 if self.time_dir else 1
        f = []
        for i in range(FRAMES):
            if not self.time_dir:
                if i == 0:
                    env0, de0 = lstart + self.fzero * (N_LOW - 1), [0]
                elif i == 2:
                    env0, de0 = self.t[-self.s] * (N_LOW - 1) + self.t[0], [1]
                else:
                    env0, de0 = self.t[0] * N_LOW, [1]
            else:
                # The first envelope silent, the second's top band at s.
                if i == 0:
                    env0, de0 = lstart + self.fzero * (N_LOW - 1) + self.t[0] * N_LOW, [0, 1]
                elif i == 1:
                    env0, de0 = self.t[-self.s] * N_LOW + self.t[0] * (N_LOW - 1) + self.t[self.s], [1, 1]
                else:
                    env0, de0 = self.t[0] * (N_LOW - 1) + self.t[-self.s] + self.t[0] * (N_LOW - 1) + \
                        self.t[self.s], [1, 1]
            n0, dn0 = (q5(0) * nenv, [0] * nenv) if i == 0 else ('0' * nenv, [1] * nenv)
            # The noise balance starts where both channels' noise floors are
            # high (7): a step of it then barely moves the ratio. The tail is
            # the noise balance time code: 0, or -1 (put back by +1 in the
            # next frame).
            n1, dn1 = (q5(7) * nenv, [0] * nenv) if i == 0 else (TNOISEBAL[0] * nenv, [1] * nenv)
            if tail and absolute is None and i >= 1:
                if self.time_dir:
                    step = {1: -1, 2: 1}.get(i, 0)
                else:
                    step = -1 if i % 2 else 1
                n1 = TNOISEBAL[step] + TNOISEBAL[0] * (nenv - 1)
            if not self.time_dir:
                if absolute is not None:
                    env1 = bs(absolute) + self.bal_fzero * (N_LOW - 1)
                else:
                    env1 = bs(base) + self.bal_fzero * (N_LOW - 2) + probe
                de1 = [0]
            else:
                first = bs(base) + self.bal_fzero * (N_LOW - 1)
                if absolute is not None:
                    env1, de1 = first + bs(absolute) + self.bal_fzero * (N_LOW - 1), [0, 0]
                else:
                    env1, de1 = first + TBAL_ZERO * (N_LOW - 1) + probe, [0, 1]
            f.append(sbr_cpe_coupled(self.three_db, (de0, dn0, de1, dn1), env0, n0, env1, n1, '000',
                                     two_env=self.time_dir))
        return stream(f, 2)

    def ratio(self, data):
        m = decode(data, [TOP])
        return None if m is None else m[0][0] - m[0][1]

    def value(self, probe, tail, base):
        r = self.ratio(self.frames(probe, tail, base))
        if r is None:
            return None
        cal = self.cal[base]
        v = min(cal, key=lambda p: abs(cal[p] - r))
        if abs(cal[v] - r) > 0.5:
            return None
        d = v - base
        if (base == 0 and d < 0) or (base > 0 and d > 0):
            return None
        return d

    def calibrate(self):
        # Per base: with two envelopes the first (the base) leaks a little
        # into the measurement.
        self.cal = {}
        for base in self.bases:
            cal = {}
            for v in range(0, self.top + 1):
                r = self.ratio(self.frames('', 0, base, absolute=v))
                assert r is not None, v
                cal[v] = r
            vals = sorted(cal.values())
            assert min(b - a for a, b in zip(vals, vals[1:])) > 1.0, cal
            self.cal[base] = cal


class NoiseLevel:
    """Noise floor time codes (single channel): the noise level of the
    silent core's high band shows the value, Q/(1+Q) with Q = 2^(6-q)."""

    def __init__(self):
        self.lo, self.hi = -31, 31
        self.bases = [0, 5, 31]
        self.prune = True
        self.cal = None

    def frames(self, probe, tail, base, absolute=None, post=None):
        env0 = format(60, '07b') + FENV15[0] * (N_LOW - 1)
        f = []
        for i in range(FRAMES):
            if i == 0:
                e, de = env0, 0
                n, dn = q5(base if absolute is None else absolute), 0
            else:
                e, de = TENV15[0] * N_LOW, 1
                n, dn = ('0', 1)
                if i == 1 and absolute is None:
                    n = probe
                if i == 2 and post is not None:
                    n = post
            rest = '0'
            if i == 1 and tail:
                rest = '1' + '0' * N_HIGH
            f.append(sbr_sce(False, de, e, dn, n, rest + '0'))
        return stream(f, 1)

    def level(self, data):
        m = decode(data, [LOWER])
        return None if m is None else m[0][0]

    def value(self, probe, tail, base):
        lv = self.level(self.frames(probe, tail, base))
        if lv is None:
            return None
        q = min(self.cal, key=lambda v: abs(self.cal[v] - lv))
        if abs(self.cal[q] - lv) > 0.3:
            return None
        d = q - base
        if (base < 31 and d < 0) or (base == 31 and d > 0):
            return None
        return d

    def show(self, code, leaves):
        """Value of a code whose result the bases cannot show (q below 5):
        from 31 down by the code, then up by 10 with the known code of 10."""
        res = []
        for tail in (0, 1):
            lv = self.level(self.frames(code, tail, 31, post=leaves[10]))
            if lv is None:
                return None
            q = min(self.cal, key=lambda v: abs(self.cal[v] - lv))
            if abs(self.cal[q] - lv) > 0.3:
                return None
            res.append(q - 10 - 31)
        return res[0] if res[0] == res[1] else None

    def calibrate(self):
        # Below 5 the decoder's noise level no longer rises (a gain cap).
        self.cal = {}
        for q in range(5, 32):
            lv = self.level(self.frames('', 0, 0, absolute=q))
            if lv is not None:
                self.cal[q] = lv
        vals = sorted(self.cal.values())
        assert min(b - a for a, b in zip(vals, vals[1:])) > 0.5, self.cal


class NoiseBalance:
    """Noise balance time codes of a coupled pair: two envelopes per frame,
    the second noise envelope of the second channel coded against the first;
    every frame the same. The left/right noise ratio shows the value."""

    def __init__(self):
        self.lo, self.hi = -12, 12
        self.bases = [0, 12]
        self.cal = None

    def frames(self, probe, tail, base, absolute=None):
        f = []
        for i in range(FRAMES):
            # The first half silent, the second at level 60.
            env0 = format(0, '07b') + FENV15[0] * (N_LOW - 1) + TENV15[60] * N_LOW
            env1 = (format(8, '06b') + '0' * (N_LOW - 1)) * 2
            n0 = q5(6) * 2
            if absolute is not None:
                n1, dn1 = q5(base) + q5(absolute), [0, 0]
            else:
                n1, dn1 = q5(base) + probe, [0, 1]
            rest = '0'
            if tail:
                rest = '1' + '0' * N_HIGH
            f.append(sbr_cpe_coupled(False, ([0, 1], [0, 0], [0, 0], dn1), env0, n0, env1, n1, rest + '00',
                                     two_env=True, amp_res=0))
        return stream(f, 2)

    def ratio(self, data):
        m = decode(data, [LOWER])
        return None if m is None else m[0][0] - m[0][1]

    def value(self, probe, tail, base):
        r = self.ratio(self.frames(probe, tail, base))
        if r is None:
            return None
        v = min(self.cal, key=lambda p: abs(self.cal[p] - r))
        if abs(self.cal[v] - r) > 0.3:
            return None
        d = v - base
        if (base == 0 and d < 0) or (base > 0 and d > 0):
            return None
        return d

    def calibrate(self):
        self.cal = {}
        # From 23 on the right channel's noise is silent.
        for p in range(0, 23):
            r = self.ratio(self.frames('', 0, 12, absolute=p))
            assert r is not None
            self.cal[p] = r
        vals = sorted(self.cal.values())
        assert min(b - a for a, b in zip(vals, vals[1:])) > 0.5, self.cal


def known_sum(codes, v, n):
    """Codes of n bands whose running sum ends at v (known short codes)."""
    out = []
    lim = max(codes)
    for _ in range(n):
        step = max(-lim, min(lim, v))
        while step not in codes:
            step += -1 if step > 0 else 1
        out.append(codes[step])
        v -= step
    assert v == 0
    return out


class PsParam:
    """PS level-difference (iid) or correlation (icc) codes, frequency or
    time direction, ten bands; the top band's left/right ratio or
    correlation shows the value."""

    def __init__(self, icc, time_dir, fine=False):
        self.icc = icc
        self.time_dir = time_dir
        self.fine = fine
        self.fcodes = ICCF if icc else IIDF
        self.tzero = '0'
        self.lo, self.hi = (-7, 7) if icc else (-14, 14)
        self.vmin, self.vmax = (0, 7) if icc else (-7, 7)
        self.bases = [0, 7] if icc else [-7, 7]
        self.cal = None
        if fine:
            # Fine levels: first from 0 with the zero code alone, then (the
            # frequency codes found) from both ends.
            self.lo, self.hi = -30, 30
            self.vmin, self.vmax = -15, 15
            self.fcodes = dict(FOUND.get('ps_f_iid_fine', {0: '1'}))   # zero code: see the tool's notes
            self.tzero = FINE_TZERO
            self.bases = [-15, 15] if len(self.fcodes) > 1 else [0]
            self.prune = len(self.bases) == 1

    def ps(self, codes, dt, var=False, tail=0):
        """Level-difference frames also carry correlation data: its
        direction bit is the tail (zeros either way read the same)."""
        w = Bits()
        w.put(1, 1)
        if self.icc:
            w.put(0, 1); w.put(1, 1); w.put(0, 3)
        else:
            w.put(1, 1); w.put(3 if self.fine else 0, 3); w.put(1, 1); w.put(0, 3)
        w.put(0, 1)                                   # no PS extension
        if var:
            w.put(1, 1); w.put(0, 2); w.put(31, 5)
        else:
            w.put(0, 1); w.put(1, 2)
        w.put(dt, 1)
        w.puts(''.join(codes))
        if not self.icc:
            w.put(tail, 1)
            w.puts('0' * 10)
        return w

    def ps_padded(self, codes, dt, tail=0):
        w = self.ps(codes, dt, tail=tail)
        if (2 + len(w)) % 8 == 0:
            w = self.ps(codes, dt, var=True, tail=tail)
        return w

    def frames(self, probe, tail, base, final=None):
        env = format(40, '07b') + FENV15[0] * (N_LOW - 1)
        f = []
        v = base if final is None else final
        basecodes = known_sum(self.fcodes, v, 9)
        for i in range(FRAMES):
            if final is not None:
                codes, dt = basecodes + [self.fcodes[0]], 0
            elif not self.time_dir:
                codes, dt = basecodes + [probe], 0
            elif i == 0:
                codes, dt = basecodes + [self.fcodes[0]], 0
            elif i == 1:
                codes, dt = [self.tzero] * 9 + [probe], 1
            else:
                codes, dt = [self.tzero] * 10, 1
            rest = Bits()
            rest.put(0, 1)
            probe_frame = final is None and (i == 1 if self.time_dir else True)
            t = tail if probe_frame else 0
            if self.icc:
                ext_ps(rest, self.ps_padded(codes, dt), t)
            else:
                ext_ps(rest, self.ps_padded(codes, dt, t), 0)
            if i == 0:
                f.append(sbr_sce(False, 0, env, 0, q5(0), rest))
            else:
                f.append(sbr_sce(False, 1, TENV15[0] * N_LOW, 1, '0', rest))
        return stream(f, 1)

    def feature(self, data):
        m = decode(data, [TOP])
        if m is None:
            return None
        return m[0][2] if self.icc else m[0][0] - m[0][1]

    def value(self, probe, tail, base):
        x = self.feature(self.frames(probe, tail, base))
        if x is None:
            return None
        if self.cal is None:
            return x
        best = min(self.cal, key=lambda p: abs(self.cal[p] - x))
        if self.fine and abs(self.cal[best] - x) > 0.8:
            return None
        return best - base

    def calibrate(self):
        self.cal = {}
        if self.fine and len(self.fcodes) == 1:
            # No codes to set the values with yet: the level ratio in dB is
            # the index's level difference.
            fine_db = [-50, -45, -40, -35, -30, -25, -22, -19, -16, -13, -10, -8, -6, -4, -2, 0,
                       2, 4, 6, 8, 10, 13, 16, 19, 22, 25, 30, 35, 40, 45, 50]
            x0 = self.feature(self.frames('', 0, 0, final=0))
            self.cal = {v: x0 + fine_db[v + 15] for v in range(-15, 16)}
            return
        for v in range(self.vmin, self.vmax + 1):
            x = self.feature(self.frames('', 0, 0, final=v))
            assert x is not None, v
            self.cal[v] = x
        vals = sorted(self.cal.values())
        gap = min(b - a for a, b in zip(vals, vals[1:]))
        assert gap > (0.03 if self.icc else 0.5), self.cal


TABLES = {
    'f_env_15': lambda: EnvLevel(False),
    'f_env_30': lambda: EnvLevel(True),
    'f_bal_15': lambda: Balance(False, False),
    'f_bal_30': lambda: Balance(True, False),
    't_bal_15': lambda: Balance(False, True),
    't_bal_30': lambda: Balance(True, True),
    't_noise': NoiseLevel,
    't_noise_bal': NoiseBalance,
    'ps_f_iid': lambda: PsParam(False, False),
    'ps_t_iid': lambda: PsParam(False, True),
    'ps_f_icc': lambda: PsParam(True, False),
    'ps_t_icc': lambda: PsParam(True, True),
    'ps_f_iid_fine': lambda: PsParam(False, False, True),
    'ps_t_iid_fine': lambda: PsParam(False, True, True),
}
FOUND = {}
FINE_TZERO = '1'


def walk(t, pool, log):
    """Breadth-first walk of the code tree: {value: bits} and the codes whose
    value no base can show (a failing node whose two children fail too)."""
    leaves = {}
    failing = set()
    level = ['0', '1']
    while level:
        jobs = {}
        for p in level:
            for b in t.bases:
                for tail in (0, 1):
                    jobs[(p, b, tail)] = pool.submit(t.value, p, tail, b)
        nxt = []
        for p in level:
            found = None
            any_ok = False
            for b in t.bases:
                r0, r1 = jobs[(p, b, 0)].result(), jobs[(p, b, 1)].result()
                any_ok |= r0 is not None or r1 is not None
                if r0 is not None and r0 == r1 and t.lo <= r0 <= t.hi:
                    found = r0
                    break
            if found is not None:
                if found in leaves:
                    log('  %s: value %d again (first %s)' % (p, found, leaves[found]))
                leaves[found] = p
                continue
            if not any_ok:
                failing.add(p)
                # Tables with values no base can show stop below two
                # failing generations (the open codes are settled later).
                if p[:-1] in failing and getattr(t, 'prune', False):
                    continue
            if len(p) < 20:
                nxt += [p + '0', p + '1']
        level = nxt
        log('  %d leaves, %d open' % (len(leaves), len(level)))
    dead = sorted(p for p in failing if p + '0' in failing and p + '1' in failing and p[:-1] not in failing)
    return leaves, dead


def holes(codes, limit=20):
    """The shortest bit strings no code begins and no code is a prefix of."""
    codes = set(codes)
    out = []

    def rec(p):
        if p in codes:
            return
        if any(c.startswith(p) for c in codes):
            if len(p) < limit:
                rec(p + '0')
                rec(p + '1')
            return
        out.append(p)
    rec('0')
    rec('1')
    return out


def kraft_ok(codes):
    return abs(sum(2.0 ** -len(c) for c in codes) - 1.0) < 1e-12


def main():
    names = sys.argv[1:] or list(TABLES)
    pool = ThreadPoolExecutor(max_workers=12)
    for name in names:
        t = TABLES[name]()
        t.calibrate()
        log = lambda s: print(s, file=sys.stderr, flush=True)
        log('%s: calibrated' % name)
        leaves, dead = walk(t, pool, log)
        missing = [v for v in range(t.lo, t.hi + 1) if v not in leaves]
        log('%s: %d leaves, missing %s, unshown codes %s' % (name, len(leaves), missing, dead))
        open_codes = holes(leaves.values())
        if missing and hasattr(t, 'show'):
            todo = list(open_codes)
            open_codes = []
            while todo:
                h = todo.pop(0)
                v = t.show(h, leaves)
                log('  open code %s shows %s' % (h, v))
                if v is not None and v in missing:
                    leaves[v] = h
                    missing.remove(v)
                elif v is None and len(h) < 16:
                    todo += [h + '0', h + '1']
                else:
                    open_codes.append(h)
            open_codes = holes(leaves.values())
        if len(missing) == 1 and len(open_codes) == 1:
            log('  %s: the one open code %s takes the one value left, %d' % (name, open_codes[0], missing[0]))
            leaves[missing[0]] = open_codes[0]
            missing = []
        if missing and getattr(t, 'fine', False) and len(t.bases) == 1:
            # Second pass from both ends with the codes found.
            FOUND[name] = leaves
            t = TABLES[name]()
            t.calibrate()
            leaves, dead = walk(t, pool, log)
            missing = [v for v in range(t.lo, t.hi + 1) if v not in leaves]
            log('%s: %d leaves, missing %s' % (name, len(leaves), missing))
        FOUND[name] = leaves
        codes = [leaves.get(v) for v in range(t.lo, t.hi + 1)]
        ok = not missing and kraft_ok(codes)
        cname = 'k' + ''.join(w.capitalize() for w in name.split('_'))
        print('/* differences %d..%d%s */' % (t.lo, t.hi, '' if ok else ' INCOMPLETE: missing %s' % missing))
        print(cpp_array('const uint32_t %sCode[%d]' % (cname, len(codes)),
                        ['0x%x' % int(c, 2) if c else '0' for c in codes]))
        print(cpp_array('const uint8_t %sLen[%d]' % (cname, len(codes)), [str(len(c)) if c else '0' for c in codes]))
        sys.stdout.flush()


def cpp_array(head, items):
    lines = [head + ' = {']
    line = '   '
    for i, x in enumerate(items):
        piece = ' ' + x + (',' if i + 1 < len(items) else '')
        if len(line) + len(piece) > 118:
            lines.append(line)
            line = '   '
        line += piece
    lines.append(line)
    return '\n'.join(lines) + '};'


if __name__ == '__main__':
    main()
