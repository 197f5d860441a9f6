#!/usr/bin/env python3
"""Writes src/audio/dectools/acodec_rt_tables.inc: the rotation tables of
the real transforms of the SBR decoder's fast QMF banks (Q31 cos/sin pairs).

Analysis (32 complex bands from 64 windowed sums u[n]):
  X[k] = 1/4 sum_n u[n] e^{i pi (2k+1)(4n-639)/256}
computed as c[m] = (u[2m] + i u[2m+1]) e^{i pi m/32}, C = 32-point DFT with
e^{+i}, X[k] = C[k] a[k] + conj(C[31-k]) b[k] with
  a[k] = 1/2 e^{-i phi} (1 - i w), b[k] = 1/2 e^{-i phi} (1 + i w),
  phi = pi (2k+1) 639/256, w = e^{i pi (2k+1)/64}.
Synthesis (128 values from 64 complex bands) by two 64-point DCT-IVs, each
a 32-point DFT between the rotations e^{-i pi (4m+1)/256} and
e^{-i pi j/64}; the DFT twiddles are e^{-i 2 pi j/32}.
The downsampled 32-band synthesis uses 32-point DCT-IVs (16-point DFT,
rotations e^{-i pi (4m+1)/128} and e^{-i pi j/32}).
32-point DCT-III (acodec_rt32_a), y[k] = sum_n a[n] cos(pi (2k+1) n/64):
with V[k] = e^{i pi k/64} (a[k] - i a[32-k]) (a[0] counted twice, a[32] =
0) the 16 values Z[k] = ((V[k] + V[k+16]) + i w (V[k] - V[k+16])) / 2,
w = e^{i pi k/16}, are Z[k] = A[k] P + B[k] Q with P = a[k] - i a[32-k],
Q = a[k+16] - i a[16-k] and the tables
  A[k] = 1/2 e^{i pi k/64} (1 + i w), B[k] = 1/2 e^{i pi (k+16)/64} (1 - i w);
their 16-point DFT with e^{+i} holds y[2m] = Re, y[31-2m] = Im.

Also writes src/audio/aacdec/sbr_dec_qmf_tables.inc: the turn of the real
(low-power) analysis, x[k] = cos(b) C[k] + (-1)^k sin(b) D[k] with
b = pi (2k+1) 575/256 (C, D the DCT-IIIs of the folded sums).
"""
import cmath
import math
import sys


def q31(x):
    v = int(round(x * 2147483648.0))
    return max(-2147483647, min(2147483647, v))


def pairs(name, values):
    out = ["const int32_t %s[%d][2] = {" % (name, len(values))]
    row = []
    for z in values:
        row.append("{%d, %d}" % (q31(z.real), q31(z.imag)))
        if len(row) == 4:
            out.append("    " + ", ".join(row) + ",")
            row = []
    if row:
        out.append("    " + ", ".join(row) + ",")
    out.append("};")
    return "\n".join(out)


def e(a):
    return cmath.exp(1j * a)


pi = math.pi
tables = []
tables.append(pairs("kAnaPre", [e(pi * m / 32) for m in range(32)]))
a, b = [], []
for k in range(32):
    phi = pi * (2 * k + 1) * 639 / 256
    w = e(pi * (2 * k + 1) / 64)
    a.append(0.5 * e(-phi) * (1 - 1j * w))
    b.append(0.5 * e(-phi) * (1 + 1j * w))
tables.append(pairs("kAnaPostA", a))
tables.append(pairs("kAnaPostB", b))
tables.append(pairs("kFft32", [e(-2 * pi * j / 32) for j in range(16)]))
tables.append(pairs("kSynPre", [e(-pi * (4 * m + 1) / 256) for m in range(32)]))
tables.append(pairs("kSynPost", [e(-pi * j / 64) for j in range(32)]))
tables.append(pairs("kSynPre32", [e(-pi * (4 * m + 1) / 128) for m in range(16)]))
tables.append(pairs("kSynPost32", [e(-pi * j / 32) for j in range(16)]))
A, B = [], []
for k in range(16):
    w = e(pi * k / 16)
    A.append(0.5 * e(pi * k / 64) * (1 + 1j * w))
    B.append(0.5 * e(pi * (k + 16) / 64) * (1 - 1j * w))
tables.append(pairs("kRt32A", A))
tables.append(pairs("kRt32B", B))
turn = []
for k in range(32):
    b = pi * (2 * k + 1) * 575 / 256
    turn.append(complex(math.cos(b), (-1) ** k * math.sin(b)))
qmf = ("// Turn of the real (low-power) QMF analysis (Q31 cos, +-sin pairs);\n"
       "// written by tools/codec/sbr_qmf_gen_tables.py.\n" + pairs("kRealTurn", turn) + "\n")
text = ("// Rotation tables of the fast QMF banks (Q31 cos, sin pairs); written by\n"
        "// tools/codec/sbr_qmf_gen_tables.py.\n" + "\n".join(tables) + "\n")
path = sys.argv[1] if len(sys.argv) > 1 else "src/audio/dectools/acodec_rt_tables.inc"
open(path, "w").write(text)
qpath = sys.argv[2] if len(sys.argv) > 2 else "src/audio/aacdec/sbr_dec_qmf_tables.inc"
open(qpath, "w").write(qmf)
