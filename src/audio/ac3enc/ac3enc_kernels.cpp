// Fixed-point kernels of the AC-3 encoder: exponents, masking curve and
// bit-allocation pointers, transform stages, the transient detector's
// filter, mantissa quantisation, the bit writer and reader, CRC-16.
#include "src/audio/ac3enc/ac3enc_kernels.h"

#include "src/audio/ac3enc/ac3enc.h"
#include "src/audio/ac3enc/ac3enc_tables.h"

using namespace ac3enc;

ac3enc_bits_t ac3enc_bits;
ac3enc_group_t ac3enc_groups[3];

namespace {
uint32_t g_own_errors;
}

void ac3enc_error(uint32_t bits) {
  uint32_t* w = ac3_enc_error_word ? ac3_enc_error_word : &g_own_errors;
  *w |= bits;
}

// ---------------------------------------------------------------------------
// Exponents

void ac3enc_exp_extract(const int32_t* coefs, int16_t* exps, int count, int emax) {
  // v < 2^emax, so 2v + 1 never wraps and is never 0: its leading zeros
  // are those of v less one, and 31 for v = 0 (exponent emax).
  for (int i = 0; i < count; ++i) {
    int32_t c = coefs[i] >> (31 - emax);
    uint32_t v = static_cast<uint32_t>(c ^ (c >> 31));
    int e = __builtin_clz((v << 1) | 1) - (31 - emax);
    exps[i] = static_cast<int16_t>(e);
  }
}

void ac3enc_exp_strategy(int16_t* dc, int16_t* exps, int strategy, int count, int cpl) {
  const int size = strategy == 1 ? 1 : (strategy == 2 ? 2 : 4);
  // One value per group: the smallest exponent of its members.
  for (int g = 0; g < count; ++g) {
    int16_t m = exps[g * size];
    for (int j = 1; j < size; ++j)
      if (exps[g * size + j] < m) m = exps[g * size + j];
    exps[g * size] = m;
  }
  int ref = *dc;
  if (!cpl && ref > 15) ref = 15;
  // Rises limited to +2 (later groups lowered), then falls limited to -2
  // (earlier groups lowered): exponents are only ever lowered, so every
  // mantissa stays below 1.
  int prev = ref;
  for (int g = 0; g < count; ++g) {
    int16_t& e = exps[g * size];
    if (e > prev + 2) e = static_cast<int16_t>(prev + 2);
    prev = e;
  }
  for (int g = count - 1; g > 0; --g) {
    int16_t& e = exps[(g - 1) * size];
    if (e > exps[g * size] + 2) e = static_cast<int16_t>(exps[g * size] + 2);
  }
  if (count > 0) {
    if (!cpl) {
      if (ref > exps[0] + 2) ref = exps[0] + 2;
    } else {
      while (ref > exps[0] + 2) ref -= 2;  // keeps its parity (sent halved)
    }
  }
  *dc = static_cast<int16_t>(ref);
  for (int g = 0; g < count; ++g)
    for (int j = 1; j < size; ++j) exps[g * size + j] = exps[g * size];
}

void ac3enc_cpl_master_exp(int16_t* exps, int16_t* mstr, int count) {
  int m = 24;
  for (int i = 0; i < count; ++i)
    if (exps[i] < m) m = exps[i];
  int ms = m / 3;
  if (ms > 3) ms = 3;
  *mstr = static_cast<int16_t>(ms);
  for (int i = 0; i < count; ++i)
    if (exps[i] > 15 + 3 * ms) exps[i] = static_cast<int16_t>(15 + 3 * ms);
}

void ac3enc_exp_group(int prev, int16_t* exps, int stride, int count, int ngrps) {
  for (int i = 0; i < count; ++i) {
    int e = exps[i * stride];
    int d = e - prev;
    prev = e;
    if (d < -2 || d > 2) {
      ac3enc_error(AC3E_EXPGROUP);
      return;
    }
    exps[i] = static_cast<int16_t>(d + 2);
  }
  // Places past the last coded exponent repeat it (difference 0), so a
  // decoder that reads whole groups never leaves the exponent range.
  for (int i = count; i < 3 * ngrps; ++i) exps[i] = 2;
  for (int g = 0; g < ngrps; ++g) {
    int code = 25 * exps[3 * g] + 5 * exps[3 * g + 1] + exps[3 * g + 2];
    if (code > 124) {
      ac3enc_error(AC3E_EXPGROUP);
      return;
    }
    exps[g] = static_cast<int16_t>(code);
  }
}

// ---------------------------------------------------------------------------
// Masking curve and bit-allocation pointers (the A/52 procedure)

namespace {

inline int band_end(int b) { return kBandEnd[b]; }

inline int log_add(int a, int b) {
  int d = a - b;
  int ad = d < 0 ? -d : d;
  int idx = ad >> 1;
  if (idx > 210) idx = 210;
  return (d >= 0 ? a : b) + kLatab[idx];
}

inline int calc_lowcomp(int lowcomp, int b0, int b1, int bin) {
  if (bin < 7) {
    if (b0 + 256 == b1)
      lowcomp = 384;
    else if (b0 > b1)
      lowcomp = lowcomp - 64 > 0 ? lowcomp - 64 : 0;
  } else if (bin < 20) {
    if (b0 + 256 == b1)
      lowcomp = 320;
    else if (b0 > b1)
      lowcomp = lowcomp - 64 > 0 ? lowcomp - 64 : 0;
  } else {
    lowcomp = lowcomp - 128 > 0 ? lowcomp - 128 : 0;
  }
  return lowcomp;
}

// psd[k] = 3072 - 128 e[k], eight bins at a time where it can (the
// caller's psd and exponents are different arrays).
void psd_of(const int16_t* __restrict e, int16_t* __restrict psd, int start, int end) {
  int k = start;
  for (; k + 8 <= end; k += 8)
    for (int j = 0; j < 8; ++j) psd[k + j] = static_cast<int16_t>(3072 - (e[k + j] << 7));
  for (; k < end; ++k) psd[k] = static_cast<int16_t>(3072 - (e[k] << 7));
}

inline int imax(int a, int b) { return a > b ? a : b; }
inline int imin(int a, int b) { return a < b ? a : b; }

}  // namespace

int ac3enc_mask(const int16_t* exps, int16_t* psd, int16_t* mask, int start, int end, int bndstart, int sdecay,
                int fdecay, int sgain, int fgain, int dbknee, int16_t* fastleak_io, int16_t* slowleak_io, int fscod) {
  (void)bndstart;
  int bndpsd[50];
  psd_of(exps, psd, start, end);
  const int bndstrt = kMasktab[start];
  const int bndend = kMasktab[end - 1] + 1;
  int j = start;
  int k = bndstrt;
  int lastbin;
  do {
    lastbin = imin(band_end(k), end);
    int a = psd[j++];
    for (; j < lastbin; ++j) a = log_add(a, psd[j]);
    bndpsd[k] = a;
    ++k;
  } while (end > lastbin);

  int excite[50];
  int fastleak = *fastleak_io, slowleak = *slowleak_io;
  int begin;
  if (bndstrt == 0) {
    int lowcomp = calc_lowcomp(0, bndpsd[0], bndpsd[1], 0);
    excite[0] = bndpsd[0] - fgain - lowcomp;
    lowcomp = calc_lowcomp(lowcomp, bndpsd[1], bndpsd[2], 1);
    excite[1] = bndpsd[1] - fgain - lowcomp;
    begin = 7;
    for (int bin = 2; bin < 7; ++bin) {
      if (bndend != 7 || bin != 6) lowcomp = calc_lowcomp(lowcomp, bndpsd[bin], bndpsd[bin + 1], bin);
      fastleak = bndpsd[bin] - fgain;
      slowleak = bndpsd[bin] - sgain;
      excite[bin] = fastleak - lowcomp;
      if (bndend != 7 || bin != 6) {
        if (bndpsd[bin] <= bndpsd[bin + 1]) {
          begin = bin + 1;
          break;
        }
      }
    }
    for (int bin = begin; bin < imin(bndend, 22); ++bin) {
      if (bndend != 7 || bin != 6) lowcomp = calc_lowcomp(lowcomp, bndpsd[bin], bndpsd[bin + 1], bin);
      fastleak = imax(fastleak - fdecay, bndpsd[bin] - fgain);
      slowleak = imax(slowleak - sdecay, bndpsd[bin] - sgain);
      excite[bin] = imax(fastleak - lowcomp, slowleak);
    }
    begin = 22;
  } else {
    begin = bndstrt;
  }
  for (int bin = begin; bin < bndend; ++bin) {
    fastleak = imax(fastleak - fdecay, bndpsd[bin] - fgain);
    slowleak = imax(slowleak - sdecay, bndpsd[bin] - sgain);
    excite[bin] = imax(fastleak, slowleak);
  }
  for (int bin = bndstrt; bin < bndend; ++bin) {
    int e = excite[bin];
    if (bndpsd[bin] < dbknee) e += (dbknee - bndpsd[bin]) >> 2;
    mask[bin] = static_cast<int16_t>(imax(e, kHth[fscod][bin]));
  }
  *fastleak_io = static_cast<int16_t>(fastleak);
  *slowleak_io = static_cast<int16_t>(slowleak);
  return bndend;
}

namespace {

// The pointer table over addresses -191..192 (index = address + 191):
// kBaptab at 0..63, its ends beyond, so that a band's lookups need no
// clamping. Filled at the first use.
constexpr int kWideBias = 191;
uint8_t g_bap_wide[384];
bool g_bap_wide_ready;

const uint8_t* bap_wide() {
  if (!g_bap_wide_ready) {
    for (int i = 0; i < 384; ++i) g_bap_wide[i] = kBaptab[imin(imax(i - kWideBias, 0), 63)];
    g_bap_wide_ready = true;
  }
  return g_bap_wide;
}

// Pointers of bins start..end-1 band by band; with a null bap only the
// histogram is kept (the SNR offset search needs no more). With the floor
// -2048 (the encoder's; the one floor code that is a multiple of 32) the
// band's masking value m is a multiple of 32 in -2048..6112, so the
// address (psd - m) >> 5 is (psd >> 5) - (m >> 5): one lookup in the wide
// table at the band's offset. psd of valid exponents lies in 0..3072 (psd
// >> 5 in 0..96, m >> 5 in -64..191: index 0..351); the mask with 127
// keeps the index inside the table for any input.
template <bool kStore>
void bap_bands(int16_t* bap, const int16_t* psd, const int16_t* mask, int snroffset, int floor, uint16_t* hist,
               int start, int end) {
  const uint8_t* wide = bap_wide();
  const bool aligned = floor == -2048;
  int i = start;
  int j = kMasktab[start];
  int lastbin;
  do {
    lastbin = imin(band_end(j), end);
    int m = mask[j] - snroffset - floor;
    if (m < 0) m = 0;
    m = (m & 0x1fe0) + floor;
    if (aligned) {
      const uint8_t* t = wide + kWideBias - (m >> 5);  // m >> 5 in -64..191
      for (; i < lastbin; ++i) {
        const int b = t[(psd[i] >> 5) & 127];
        if (kStore) bap[i] = static_cast<int16_t>(b);
        ++hist[b];
      }
    } else {
      for (; i < lastbin; ++i) {
        int address = (psd[i] - m) >> 5;
        address = address < 0 ? 0 : (address > 63 ? 63 : address);
        const int b = kBaptab[address];
        if (kStore) bap[i] = static_cast<int16_t>(b);
        ++hist[b];
      }
    }
    ++j;
  } while (end > lastbin);
}

}  // namespace

void ac3enc_bap(int16_t* bap, const int16_t* psd, const int16_t* mask, int snroffset, int floor, int skip,
                uint16_t* hist, int start, int end, int bndstart, int bndend) {
  (void)bndstart;
  (void)bndend;
  if (skip) {
    if (bap)
      for (int k = start; k < end; ++k) bap[k] = 0;
    return;
  }
  if (bap)
    bap_bands<true>(bap, psd, mask, snroffset, floor, hist, start, end);
  else
    bap_bands<false>(nullptr, psd, mask, snroffset, floor, hist, start, end);
}

void ac3enc_bap_runs(const int16_t* psd, int start, int end, ac3enc_runs_t* runs) {
  if (end <= start) return;
  int n = 0;
  int i = start;
  int j = kMasktab[start];
  const int first = j;
  int lastbin;
  do {
    lastbin = imin(band_end(j), end);
    int v = (psd[i] >> 5) & 127;
    int count = 1;
    for (++i; i < lastbin; ++i) {
      const int w = (psd[i] >> 5) & 127;
      if (w == v) {
        ++count;
        continue;
      }
      runs->run[n++] = static_cast<uint16_t>((count << 8) | v);
      v = w;
      count = 1;
    }
    runs->run[n++] = static_cast<uint16_t>((count << 8) | v);
    runs->band_end[j - first] = static_cast<uint16_t>(n);
    ++j;
  } while (end > lastbin);
}

void ac3enc_bap_count(const ac3enc_runs_t* runs, const int16_t* mask, int snroffset, uint16_t* hist, int start,
                      int end) {
  constexpr int kFloor = -2048;
  if (end <= start) return;
  const uint8_t* wide = bap_wide();
  const int first = kMasktab[start];
  const int last = kMasktab[end - 1];
  // The band's masking value m as in ac3enc_bap, and the table at its offset.
  auto table = [wide, snroffset, mask](int j) {
    int m = mask[j] - snroffset - kFloor;
    if (m < 0) m = 0;
    m = (m & 0x1fe0) + kFloor;
    return wide + kWideBias - (m >> 5);  // m >> 5 in -64..191
  };
  int j = first, r = 0;
  // Bands 0..27 hold one bin each: one run of one.
  for (; j <= last && j < 28; ++j, ++r) ++hist[table(j)[runs->run[r] & 127]];
  for (; j <= last; ++j) {
    const uint8_t* t = table(j);
    for (const int stop = runs->band_end[j - first]; r < stop; ++r) {
      const int e = runs->run[r];
      hist[t[e & 127]] = static_cast<uint16_t>(hist[t[e & 127]] + (e >> 8));
    }
  }
}

// ---------------------------------------------------------------------------
// Transform: A/52 forward transform as a DCT-IV of the folded block, the
// DCT-IV as an N/4-point complex FFT between two rotations.

namespace {

// Twiddle k of the 128-point forward transform, k = 0..127, as (c, s) of
// e^(-i 2 pi k / 128) = c - i s (the table holds k < 64).
inline void twiddle(int k, int32_t* c, int32_t* s) {
  if (k < 64) {
    *c = kFftTwiddle[2 * k];
    *s = kFftTwiddle[2 * k + 1];
  } else {
    *c = -kFftTwiddle[2 * (k - 64)];
    *s = -kFftTwiddle[2 * (k - 64) + 1];
  }
}

// (re + i im)(c - i s) in Q31, rounded.
inline void turn(int32_t re, int32_t im, int64_t c, int64_t s, int32_t* out) {
  const int64_t r = re, i = im;
  out[0] = static_cast<int32_t>((r * c + i * s + (int64_t{1} << 30)) >> 31);
  out[1] = static_cast<int32_t>((i * c - r * s + (int64_t{1} << 30)) >> 31);
}

// One radix-4 decimation-in-frequency butterfly: inputs x (4 complex
// values) quartered (the scale of two halving radix-2 stages), outputs to
// p0..p3 in the places of the radix-2 stages, so the result stays in
// bit-reversed order; the three twiddles tw (c, s pairs of points 2j, j,
// 3j, in output order 1..3) with kTurn, none without. A complex value's
// magnitude never grows (a quartered 4-point DFT, then unit twiddles), so
// nothing overflows.
// kQuartered: x holds the quartered inputs already.
template <bool kTurn, bool kQuartered = false, class Tw = int32_t>
inline void butterfly4(const int32_t* x, int32_t* p0, int32_t* p1, int32_t* p2, int32_t* p3, const Tw* tw) {
  constexpr int q = kQuartered ? 0 : 2;
  const int32_t x0r = x[0] >> q, x0i = x[1] >> q, x1r = x[2] >> q, x1i = x[3] >> q;
  const int32_t x2r = x[4] >> q, x2i = x[5] >> q, x3r = x[6] >> q, x3i = x[7] >> q;
  const int32_t t0r = x0r + x2r, t0i = x0i + x2i, t1r = x0r - x2r, t1i = x0i - x2i;
  const int32_t t2r = x1r + x3r, t2i = x1i + x3i;
  // t3 = (x1 - x3)(-i)
  const int32_t t3r = x1i - x3i, t3i = x3r - x1r;
  p0[0] = t0r + t2r;
  p0[1] = t0i + t2i;
  if (!kTurn) {
    p1[0] = t0r - t2r, p1[1] = t0i - t2i;
    p2[0] = t1r + t3r, p2[1] = t1i + t3i;
    p3[0] = t1r - t3r, p3[1] = t1i - t3i;
  } else {
    turn(t0r - t2r, t0i - t2i, tw[0], tw[1], p1);
    turn(t1r + t3r, t1i + t3i, tw[2], tw[3], p2);
    turn(t1r - t3r, t1i - t3i, tw[4], tw[5], p3);
  }
}

// The twiddles of column j of a stage (step: table step of point j).
inline void column_twiddles(int j, int step, int32_t* tw) {
  twiddle(2 * j * step, &tw[0], &tw[1]);
  twiddle(j * step, &tw[2], &tw[3]);
  twiddle(3 * j * step, &tw[4], &tw[5]);
}

// One column j of a radix-4 stage over blocks of 4q points; kTurn false
// for the first column (twiddles 1).
template <bool kTurn>
inline void radix4_column(int32_t* buf, int n, int q, int j, int step) {
  int32_t tw[6] = {};
  if (kTurn) column_twiddles(j, step, tw);
  for (int base = 0; base < n; base += 4 * q) {
    int32_t* p0 = buf + 2 * (base + j);
    int32_t* p1 = p0 + 2 * q;
    int32_t* p2 = p1 + 2 * q;
    int32_t* p3 = p2 + 2 * q;
    const int32_t x[8] = {p0[0], p0[1], p1[0], p1[1], p2[0], p2[1], p3[0], p3[1]};
    butterfly4<kTurn>(x, p0, p1, p2, p3, tw);
  }
}

void fft_radix4(int32_t* buf, int n, int q) {
  const int step = 32 / q;
  radix4_column<false>(buf, n, q, 0, step);
  for (int j = 1; j < q; ++j) radix4_column<true>(buf, n, q, j, step);
}

}  // namespace

// Forward complex FFT of n = 64 or 128 points in place, output in
// bit-reversed order, scaled by 1/n: radix-4 stages, and for 128 a last
// halving radix-2 stage.
void ac3enc_fft(int32_t* buf, int n) {
  if (n > 128) {
    ac3enc_error(AC3E_FFT);
    return;
  }
  int q = n >> 2;
  for (; q >= 1; q >>= 2) fft_radix4(buf, n, q);
  if (q == 0 && (n & 0xaa)) {  // n = 2, 8, 32, 128: one radix-2 stage left
    for (int s = 0; s < n; s += 2) {
      int32_t* a = buf + 2 * s;
      const int32_t ar = a[0] >> 1, ai = a[1] >> 1, br = a[2] >> 1, bi = a[3] >> 1;
      a[0] = ar + br, a[1] = ai + bi, a[2] = ar - br, a[3] = ai - bi;
    }
  }
}

namespace {

struct BitReverse {
  uint8_t v[128];
  constexpr BitReverse() : v{} {
    for (int i = 0; i < 128; ++i) {
      int r = 0;
      for (int b = 0; b < 7; ++b) r = (r << 1) | ((i >> b) & 1);
      v[i] = static_cast<uint8_t>(r);
    }
  }
};
constexpr BitReverse kBitReverse{};

// Bit reversal of k over 7 bits (128 points) or 6 bits (64 points).
inline int bitrev(int k, int bits) { return kBitReverse.v[k] >> (7 - bits); }

// (re + i im)(c - i s) of the pre-rotation (re, im any 32-bit values),
// truncated and scaled by 1/16 in one shift: (v >> 31) >> 4 is v >> 35.
// A quarter is the FFT's first stage's; the other quarter (taken back in
// the post-rotation) keeps every FFT value below 2^29.5 in magnitude for
// any input, the bound the later stages need.
inline void pre_turn(int64_t re, int64_t im, int64_t c, int64_t s, int32_t* z) {
  z[0] = static_cast<int32_t>((re * c + im * s) >> 35);
  z[1] = static_cast<int32_t>((im * c - re * s) >> 35);
}

// The post-rotation of point k from the FFT output v, into the output at
// positions 2k and m - 1 - 2k. Doubled here (the input conditioning
// halved the samples), times 4 (the pre-rotation's extra quarter), and
// negated: the A/52 forward transform carries a minus sign.
inline void post_turn(const int32_t* v, const int32_t* rot, int k, int m, int32_t* out, int base, int step) {
  const int64_t re = v[0], im = v[1];
  const int64_t c = rot[2 * k], s = rot[2 * k + 1];
  out[base + (2 * k) * step] = ac3enc_sat(-(re * c + im * s) >> 28);
  out[base + (m - 1 - 2 * k) * step] = ac3enc_sat((im * c - re * s) >> 28);
}

// The same for the radix-2 sum (re, im) of two FFT outputs, whose halving
// is taken into the shift (magnitude at most 2^30.5: no overflow).
// The two values are left in v[0], v[1] for the caller to store: four at
// a time need one range test (post_store).
inline void post_turn_sum(int64_t re, int64_t im, const int32_t* rot, int k, int64_t* v) {
  const int64_t c = rot[2 * k], s = rot[2 * k + 1];
  v[0] = -(re * c + im * s) >> 29;
  v[1] = (im * c - re * s) >> 29;
}

// Stores four post-rotated values, saturated: one test shows that all
// four fit (v + 2^31 below 2^32 for each), the common case.
inline void post_store(const int64_t* v, int32_t* o0, int32_t* o1, int32_t* o2, int32_t* o3) {
  constexpr uint64_t kBias = uint64_t{1} << 31;
  const uint64_t any = (static_cast<uint64_t>(v[0]) + kBias) | (static_cast<uint64_t>(v[1]) + kBias) |
                       (static_cast<uint64_t>(v[2]) + kBias) | (static_cast<uint64_t>(v[3]) + kBias);
  if ((any >> 32) == 0) {
    *o0 = static_cast<int32_t>(v[0]), *o1 = static_cast<int32_t>(v[1]);
    *o2 = static_cast<int32_t>(v[2]), *o3 = static_cast<int32_t>(v[3]);
  } else {
    *o0 = ac3enc_sat(v[0]), *o1 = ac3enc_sat(v[1]), *o2 = ac3enc_sat(v[2]), *o3 = ac3enc_sat(v[3]);
  }
}

// The twiddles of every column of the first FFT stage of 128 (q = 32)
// and 64 points (q = 16), six words per column as column_twiddles gives
// them, made at the first use.
int64_t g_first_tw[2][32 * 6];  // 64-bit words: they feed the products directly
bool g_first_tw_ready;

const int64_t* first_stage_twiddles(int q) {
  if (!g_first_tw_ready) {
    int32_t tw[6];
    for (int j = 0; j < 32; ++j) {
      column_twiddles(j, 1, tw);
      for (int i = 0; i < 6; ++i) g_first_tw[0][6 * j + i] = tw[i];
    }
    for (int j = 0; j < 16; ++j) {
      column_twiddles(j, 2, tw);
      for (int i = 0; i < 6; ++i) g_first_tw[1][6 * j + i] = tw[i];
    }
    g_first_tw_ready = true;
  }
  return g_first_tw[q == 32 ? 0 : 1];
}

// The later FFT stages of the transform. Their data are the first stage's
// outputs, complex values of magnitude at most 2^29.5 (the pre-rotation's
// quartered products of 32-bit values), and a quartered 4-point DFT
// followed by unit twiddles never raises a magnitude: the butterflies sum
// at 64 bits without shifting the inputs first (sums below 2^31.5, their
// products with a Q31 twiddle below 2^62.5) and quarter once, at the end,
// rounded where a twiddle is applied (>> 33 of the product).
inline int64_t round33(int64_t v) { return (v + (int64_t{1} << 32)) >> 33; }

struct Sums4 {
  int64_t t0r, t0i, t1r, t1i, t2r, t2i, t3r, t3i;
  // Points p, p + d, p + 2d, p + 3d (complex words); t3 = (x1 - x3)(-i).
  Sums4(const int32_t* p, int d) {
    const int64_t x0r = p[0], x0i = p[1], x1r = p[d], x1i = p[d + 1];
    const int64_t x2r = p[2 * d], x2i = p[2 * d + 1], x3r = p[3 * d], x3i = p[3 * d + 1];
    t0r = x0r + x2r, t0i = x0i + x2i, t1r = x0r - x2r, t1i = x0i - x2i;
    t2r = x1r + x3r, t2i = x1i + x3i, t3r = x1i - x3i, t3i = x3r - x1r;
  }
};

// (re + i im)(c - i s), quartered and rounded.
inline void turn33(int64_t re, int64_t im, const int64_t* cs, int32_t* out) {
  out[0] = static_cast<int32_t>(round33(re * cs[0] + im * cs[1]));
  out[1] = static_cast<int32_t>(round33(im * cs[0] - re * cs[1]));
}

// Column 0 (no twiddles).
inline void stage_plain(int32_t* p, int d) {
  const Sums4 t(p, d);
  int32_t* p1 = p + d;
  int32_t* p2 = p1 + d;
  int32_t* p3 = p2 + d;
  p[0] = static_cast<int32_t>((t.t0r + t.t2r) >> 2), p[1] = static_cast<int32_t>((t.t0i + t.t2i) >> 2);
  p1[0] = static_cast<int32_t>((t.t0r - t.t2r) >> 2), p1[1] = static_cast<int32_t>((t.t0i - t.t2i) >> 2);
  p2[0] = static_cast<int32_t>((t.t1r + t.t3r) >> 2), p2[1] = static_cast<int32_t>((t.t1i + t.t3i) >> 2);
  p3[0] = static_cast<int32_t>((t.t1r - t.t3r) >> 2), p3[1] = static_cast<int32_t>((t.t1i - t.t3i) >> 2);
}

// A column with the twiddles tw (c, s of its points 2j, j, 3j).
inline void stage_turn(int32_t* p, int d, const int64_t* tw) {
  const Sums4 t(p, d);
  p[0] = static_cast<int32_t>((t.t0r + t.t2r) >> 2), p[1] = static_cast<int32_t>((t.t0i + t.t2i) >> 2);
  turn33(t.t0r - t.t2r, t.t0i - t.t2i, tw, p + d);
  turn33(t.t1r + t.t3r, t.t1i + t.t3i, tw + 2, p + 2 * d);
  turn33(t.t1r - t.t3r, t.t1i - t.t3i, tw + 4, p + 3 * d);
}

// The column whose twiddles are -i, e^(-i pi/4) and e^(-i 3pi/4): the
// first a swap, the other two one product per part (k = cos(pi/4)).
inline void stage_eighth(int32_t* p, int d, int64_t k) {
  const Sums4 t(p, d);
  int32_t* p1 = p + d;
  int32_t* p2 = p1 + d;
  int32_t* p3 = p2 + d;
  p[0] = static_cast<int32_t>((t.t0r + t.t2r) >> 2), p[1] = static_cast<int32_t>((t.t0i + t.t2i) >> 2);
  p1[0] = static_cast<int32_t>((t.t0i - t.t2i) >> 2), p1[1] = static_cast<int32_t>((t.t2r - t.t0r) >> 2);
  const int64_t ar = t.t1r + t.t3r, ai = t.t1i + t.t3i, br = t.t1r - t.t3r, bi = t.t1i - t.t3i;
  p2[0] = static_cast<int32_t>(round33(k * (ar + ai))), p2[1] = static_cast<int32_t>(round33(k * (ai - ar)));
  p3[0] = static_cast<int32_t>(round33(k * (bi - br))), p3[1] = static_cast<int32_t>(round33(-k * (br + bi)));
}

// Twiddles of the later stages as 64-bit words, six per column j >= 1
// (as column_twiddles gives them): 128 points over blocks of 32 (step 4,
// 7 columns) and 64 points over blocks of 16 (step 8, 3 columns).
int64_t g_stage_tw[(7 + 3) * 6];
bool g_stage_tw_ready;

const int64_t* stage_twiddles() {
  if (!g_stage_tw_ready) {
    int32_t tw[6];
    for (int j = 1; j < 8; ++j) {
      column_twiddles(j, 4, tw);
      for (int i = 0; i < 6; ++i) g_stage_tw[6 * (j - 1) + i] = tw[i];
    }
    for (int j = 1; j < 4; ++j) {
      column_twiddles(j, 8, tw);
      for (int i = 0; i < 6; ++i) g_stage_tw[42 + 6 * (j - 1) + i] = tw[i];
    }
    g_stage_tw_ready = true;
  }
  return g_stage_tw;
}

// A later radix-4 stage over blocks of 4q points of an n-point buffer;
// tw: its columns 1..q-1 (q = 8 or 4), none for q = 2 (the eighth column)
// or q = 1.
template <int kQ>
void later_stage(int32_t* z, int n, const int64_t* tw) {
  for (int base = 0; base < n; base += 4 * kQ) {
    int32_t* p = z + 2 * base;
    stage_plain(p, 2 * kQ);
    if (kQ == 2) stage_eighth(p + 2, 4, kFftTwiddle[32]);
    if (kQ > 2)
      for (int j = 1; j < kQ; ++j) stage_turn(p + 2 * j, 2 * kQ, tw + 6 * (j - 1));
  }
}

// DCT-IV of m folded values u (halved), m = 256 or 128, into out at
// positions pos(k) = k * step. Result scale: DCT-IV / m of the
// unhalved values. The same arithmetic as pre-rotation, ac3enc_fft and
// post-rotation one after the other, with the pre-rotation done inside
// the FFT's first stage and, for 128 points, its last (radix-2) stage
// inside the post-rotation: two passes over the buffer fewer.
template <int m, int step>
void dct4(const int32_t* u, const int32_t* rot, int32_t* z, int32_t* out) {
  const int h = m >> 1;
  const int q = h >> 2;  // first radix-4 stage: one block of 4q points
  const int64_t* tw = first_stage_twiddles(q);
  for (int j = 0; j < q; ++j) {
    int32_t x[8];
    for (int r = 0; r < 4; ++r) {
      const int n = j + r * q;
      pre_turn(u[2 * n], u[m - 1 - 2 * n], rot[2 * n], rot[2 * n + 1], x + 2 * r);
    }
    int32_t* p0 = z + 2 * j;
    int32_t* p1 = p0 + 2 * q;
    int32_t* p2 = p1 + 2 * q;
    int32_t* p3 = p2 + 2 * q;
    if (j == 0)
      butterfly4<false, true, int64_t>(x, p0, p1, p2, p3, nullptr);
    else
      butterfly4<true, true>(x, p0, p1, p2, p3, tw + 6 * j);
  }
  const int64_t* stw = stage_twiddles();
  if (h == 128) {
    later_stage<8>(z, 128, stw);
    later_stage<2>(z, 128, nullptr);
    // Last radix-2 stage: the pair (2i, 2i + 1) holds points k and k + 64
    // for k with bit-reversed index 2i. Its halving goes into the
    // post-rotation's shift.
    for (int k = 0; k < 64; ++k) {
      const int32_t* a = z + 2 * bitrev(k, 7);
      const int64_t ar = a[0], ai = a[1], br = a[2], bi = a[3];
      int64_t v[4];
      post_turn_sum(ar + br, ai + bi, rot, k, v);
      post_turn_sum(ar - br, ai - bi, rot, k + 64, v + 2);
      post_store(v, out + 2 * k * step, out + (m - 1 - 2 * k) * step, out + (2 * k + 128) * step,
                 out + (m - 129 - 2 * k) * step);
    }
  } else {
    later_stage<4>(z, 64, stw + 42);
    later_stage<1>(z, 64, nullptr);
    for (int k = 0; k < h; ++k) post_turn(z + 2 * bitrev(k, 6), rot, k, m, out, 0, step);
  }
}

inline int32_t half_sum(int32_t a, int32_t b) { return (a >> 1) + (b >> 1); }

}  // namespace

// in512: windowed block (Q31); out256 coefficients; scratch 512 words.
void ac3enc_mdct_long(const int32_t* x, int32_t* out, int32_t* scratch) {
  int32_t* u = scratch;        // 256
  int32_t* z = scratch + 256;  // 256 (128 complex)
  for (int n = 0; n < 128; ++n) {
    u[n] = -half_sum(x[383 - n], x[384 + n]);
    u[128 + n] = (x[n] >> 1) - (x[255 - n] >> 1);
  }
  dct4<256, 1>(u, kRotLong, z, out);
}

void ac3enc_mdct_folded(const int32_t* u, int32_t* out, int32_t* scratch) { dct4<256, 1>(u, kRotLong, scratch, out); }

namespace {

// e^(-i 2 pi k / 128) = c - i s for k = 0..127 as (c, s) pairs, made at
// the first use from the FFT's table.
int32_t g_full_tw[256];
bool g_full_tw_ready;

const int32_t* full_twiddles() {
  if (!g_full_tw_ready) {
    for (int k = 0; k < 128; ++k) twiddle(k, &g_full_tw[2 * k], &g_full_tw[2 * k + 1]);
    g_full_tw_ready = true;
  }
  return g_full_tw;
}

// Sums over n of p[n] c and so on for c - i s = e^(-i 2 pi n k / 128):
// the DFT values k and -k of p are (ac + bs, bc - as) and (ac - bs,
// bc + as).
struct BinSums {
  int64_t ac = 0, bs = 0, bc = 0, as = 0;
};

template <int kK>
inline void bin_sums(const int32_t* p, const int32_t* tw, BinSums* r) {
  int64_t ac = 0, bs = 0, bc = 0, as = 0;
  for (int n = 0; n < 128; ++n) {
    const int j = (n * kK) & 127;
    const int64_t a = p[2 * n], b = p[2 * n + 1], c = tw[2 * j], s = tw[2 * j + 1];
    ac += a * c, bs += b * s, bc += b * c, as += a * s;
  }
  r->ac = ac, r->bs = bs, r->bc = bc, r->as = as;
}

// (v + 2^30) >> 31 of a DFT sum: the FFT output value (Q31).
inline int64_t bin_value(int64_t v) { return (v + (int64_t{1} << 30)) >> 31; }

}  // namespace

void ac3enc_mdct_lfe(const int32_t* u, int32_t* out, int32_t* scratch) {
  // Pre-rotation as the long transform's, at 1/128 (the FFT's overall
  // scale, rounded: 128 truncations would bias the sums) so that 128
  // products of magnitude below 2^55.5 sum without overflow.
  int32_t* p = scratch;
  for (int n = 0; n < 128; ++n) {
    const int64_t re = u[2 * n], im = u[255 - 2 * n], c = kRotLong[2 * n], s = kRotLong[2 * n + 1];
    p[2 * n] = static_cast<int32_t>((re * c + im * s + (int64_t{1} << 37)) >> 38);
    p[2 * n + 1] = static_cast<int32_t>((im * c - re * s + (int64_t{1} << 37)) >> 38);
  }
  const int32_t* tw = full_twiddles();
  // Points k = 0..3 give bins 0, 2, 4, 6 (post-rotation's first output)
  // and k = 127, 126, 125 bins 1, 3, 5 (its second).
  int64_t sr = 0, si = 0;
  for (int n = 0; n < 128; ++n) sr += p[2 * n], si += p[2 * n + 1];
  int64_t vr[4] = {bin_value(sr << 31)}, vi[4] = {bin_value(si << 31)}, wr[4] = {}, wi[4] = {};
  BinSums t[4];
  bin_sums<1>(p, tw, &t[1]);
  bin_sums<2>(p, tw, &t[2]);
  bin_sums<3>(p, tw, &t[3]);
  for (int k = 1; k < 4; ++k) {
    vr[k] = bin_value(t[k].ac + t[k].bs), vi[k] = bin_value(t[k].bc - t[k].as);
    wr[k] = bin_value(t[k].ac - t[k].bs), wi[k] = bin_value(t[k].bc + t[k].as);
  }
  for (int k = 0; k < 4; ++k) {
    const int64_t c = kRotLong[2 * k], s = kRotLong[2 * k + 1];
    out[2 * k] = ac3enc_sat(-(vr[k] * c + vi[k] * s) >> 30);
  }
  for (int k = 1; k < 4; ++k) {
    const int kk = 128 - k;
    const int64_t c = kRotLong[2 * kk], s = kRotLong[2 * kk + 1];
    out[2 * k - 1] = ac3enc_sat((wi[k] * c - wr[k] * s) >> 30);
  }
  for (int i = 7; i < 256; ++i) out[i] = 0;
}

void ac3enc_mdct_short(const int32_t* x, int32_t* out, int32_t* scratch) {
  int32_t* u = scratch;
  int32_t* z = scratch + 256;
  for (int n = 0; n < 128; ++n) u[n] = (x[n] >> 1) - (x[255 - n] >> 1);
  dct4<128, 2>(u, kRotShort, z, out);
  const int32_t* x2 = x + 256;
  for (int n = 0; n < 128; ++n) u[n] = -half_sum(x2[127 - n], x2[128 + n]);
  dct4<128, 2>(u, kRotShort, z, out + 1);
}

// The transform's stages one by one (the encoder runs the fused form
// above): input folding, pre-rotation, FFT (ac3enc_fft), post-rotation.
// Products are Q31 (upper word of the 64-bit product); each sum of two is
// doubled and saturated.

namespace {

inline int32_t dsum(int32_t a, int32_t b) { return ac3enc_sat(2 * (static_cast<int64_t>(a) + b)); }
inline int32_t ddiff(int32_t a, int32_t b) { return ac3enc_sat(2 * (static_cast<int64_t>(a) - b)); }

// (ar + j ai)(br + j bi), Q31 doubled, saturated; neg: real part negated.
inline void cmul(int32_t ar, int32_t ai, int32_t br, int32_t bi, bool neg, int32_t* out) {
  const int64_t re = static_cast<int64_t>(ac3enc_hi(ar, br)) - ac3enc_hi(ai, bi);
  out[0] = ac3enc_sat(neg ? -2 * re : 2 * re);
  out[1] = dsum(ac3enc_hi(ar, bi), ac3enc_hi(ai, br));
}

// z times conj(tw[k]) for FFT output j (read through the bit reversal):
// Im to out[front], Re to out[back].
inline void post_one(const int32_t* z, const int32_t* t, int32_t* front, int32_t* back) {
  const int32_t zr = z[0], zi = z[1], tr = t[0], ti = t[1];
  *front = ddiff(ac3enc_hi(zi, tr), ac3enc_hi(zr, ti));
  *back = dsum(ac3enc_hi(zr, tr), ac3enc_hi(zi, ti));
}

}  // namespace

void ac3enc_rot64(int32_t* buf, int32_t* save, const int32_t* tw) {
  for (int i = 0; i < 64; ++i) {
    const int32_t f0 = buf[2 * i], f1 = buf[2 * i + 1], b0 = buf[255 - 2 * i], b1 = buf[254 - 2 * i];
    const int32_t wr0 = tw[4 * i], wi0 = tw[4 * i + 1], wr1 = tw[4 * i + 2], wi1 = tw[4 * i + 3];
    buf[2 * i] = dsum(ac3enc_hi(f0, wi0), ac3enc_hi(b0, wr0));
    buf[255 - 2 * i] = dsum(ac3enc_hi(f1, wi1), ac3enc_hi(b1, wr1));
    // This block's half goes out to the save buffer, the previous block's
    // comes in.
    buf[2 * i + 1] = save[2 * i];
    buf[254 - 2 * i] = save[2 * i + 1];
    save[2 * i] = ddiff(ac3enc_hi(b0, wi0), ac3enc_hi(f0, wr0));
    save[2 * i + 1] = ddiff(ac3enc_hi(b1, wi1), ac3enc_hi(f1, wr1));
  }
}

void ac3enc_prerot_long(int32_t* buf, const int32_t* tw) {
  for (int k = 0; k < 64; ++k) {
    int32_t* lo = buf + 2 * k;
    int32_t* up = buf + 2 * (64 + k);
    const int32_t xr = lo[0], xi = lo[1], yr = up[0], yi = up[1];
    // -conj(p): the real part negated; the halves trade places.
    cmul(yr, yi, tw[2 * k], tw[2 * k + 1], true, lo);
    cmul(xr, xi, tw[2 * (64 + k)], tw[2 * (64 + k) + 1], true, up);
  }
}

void ac3enc_prerot_short(int32_t* buf, const int32_t* tw) {
  for (int k = 0; k < 64; ++k) {
    int32_t* lo = buf + 2 * k;
    int32_t* up = buf + 128 + 2 * k;
    const int32_t xr = lo[0], xi = lo[1], yr = up[0], yi = up[1];
    const int32_t tr = tw[2 * k + 1], ti = tw[2 * k];  // tw[k].im + j tw[k].re
    cmul(xi, yr, tr, ti, false, lo);
    cmul(yi, xr, tr, ti, false, up);
  }
}

void ac3enc_postrot_long(const int32_t* fft, int32_t* out, const int32_t* tw) {
  for (int j = 0; j < 128; ++j) post_one(fft + 2 * kBitReverse.v[j], tw + 2 * j, &out[2 * j], &out[255 - 2 * j]);
}

void ac3enc_postrot_short(const int32_t* fft, int32_t* out, const int32_t* tw) {
  // Index j even: point j/2 of the first transform (words 0..127), odd:
  // of the second (words 128..255); one twiddle for the pair.
  for (int j = 0; j < 128; ++j) {
    const int m = j >> 1, t = j & 1;
    post_one(fft + 2 * kBitReverse.v[j], tw + 2 * m, &out[4 * m + t], &out[254 - 4 * m + t]);
  }
}

namespace {

// One section over the block, its coefficients held in locals (negated
// feedback terms) so that the loop keeps them and the four state words in
// registers: the output array may alias the coefficient table as far as
// the compiler knows. The coefficients are Q31 with the two middle terms
// halved: y = b0 x + 2 b1 x1 + b2 x2 + 2 na1 y1 + na2 y2. The products are
// summed at full width in two groups (each group stays below 2^63 for any
// 32-bit samples and coefficients of magnitude below 1) and rounded down
// once per group. Two samples per pass, so that the history moves along
// by renaming instead of four moves per sample. kSym: b0 == b2 (both
// filters of the encoder), one product less.
template <bool kSym>
void run_section(const int32_t* src, int32_t* out, int32_t* st, const int32_t* c) {
  constexpr int64_t kHalf = int64_t{1} << 30;
  const int64_t na1 = -static_cast<int64_t>(c[0]), na2 = -static_cast<int64_t>(c[1]);
  const int64_t b0 = c[2], b1 = c[3], b2 = c[4];
  int64_t y1 = st[0], y2 = st[1], x1 = st[2], x2 = st[3];
  auto step = [&](int64_t x, int64_t xa, int64_t xb, int64_t ya, int64_t yb) {
    const int64_t outer = kSym ? b0 * (x + xb) : b0 * x + b2 * xb;
    const int64_t mid = na1 * ya + b1 * xa;
    return ac3enc_sat(((outer + kHalf) >> 31) + ((mid + kHalf / 2) >> 30) + ((na2 * yb + kHalf) >> 31));
  };
  for (int i = 0; i < 256; i += 2) {
    const int64_t x = src[i], xn = src[i + 1];
    const int32_t y = step(x, x1, x2, y1, y2);
    const int32_t yn = step(xn, x, x1, y, y1);
    out[i] = y;
    out[i + 1] = yn;
    x2 = x;
    x1 = xn;
    y2 = y;
    y1 = yn;
  }
  st[0] = static_cast<int32_t>(y1);
  st[1] = static_cast<int32_t>(y2);
  st[2] = static_cast<int32_t>(x1);
  st[3] = static_cast<int32_t>(x2);
}

// A section whose five coefficients are 16-bit values (each within one
// LSB of a multiple of 2^16, as the transient detector's high-pass): the
// same filter with Q15 coefficients (middle terms doubled back), the five
// products summed in 64 bits and rounded once, y = (b0 (x + x2) + b1 x1 +
// a1 y1 + a2 y2 + 2^14) >> 15. Half a LSB of rounding per sample instead
// of three, at fewer operations.
inline bool narrow_coefficient(int32_t c) {
  const int32_t low = static_cast<int32_t>(static_cast<uint32_t>(c) << 16) >> 16;
  return low >= -1 && low <= 1;
}
constexpr int64_t q15(int32_t c) { return (static_cast<int64_t>(c) + 0x8000) >> 16; }

template <bool kSym>
void run_narrow_section(const int32_t* src, int32_t* out, int32_t* st, const int32_t* c) {
  const int64_t a1 = -2 * q15(c[0]), a2 = -q15(c[1]), b0 = q15(c[2]), b1 = 2 * q15(c[3]), b2 = q15(c[4]);
  int64_t y1 = st[0], y2 = st[1], x1 = st[2], x2 = st[3];
  auto step = [&](int64_t x, int64_t xa, int64_t xb, int64_t ya, int64_t yb) {
    const int64_t outer = kSym ? b0 * (x + xb) : b0 * x + b2 * xb;
    return ac3enc_sat((outer + b1 * xa + a1 * ya + a2 * yb + (1 << 14)) >> 15);
  };
  // Four samples per pass.
  for (int i = 0; i < 256; i += 4) {
    const int64_t xa = src[i], xb = src[i + 1], xc = src[i + 2], xd = src[i + 3];
    const int32_t ya = step(xa, x1, x2, y1, y2);
    const int32_t yb = step(xb, xa, x1, ya, y1);
    const int32_t yc = step(xc, xb, xa, yb, ya);
    const int32_t yd = step(xd, xc, xb, yc, yb);
    out[i] = ya;
    out[i + 1] = yb;
    out[i + 2] = yc;
    out[i + 3] = yd;
    x2 = xc;
    x1 = xd;
    y2 = yc;
    y1 = yd;
  }
  st[0] = static_cast<int32_t>(y1);
  st[1] = static_cast<int32_t>(y2);
  st[2] = static_cast<int32_t>(x1);
  st[3] = static_cast<int32_t>(x2);
}

void run_any_section(const int32_t* src, int32_t* out, int32_t* st, const int32_t* c) {
  bool narrow = true;
  for (int i = 0; i < 5; ++i) narrow = narrow && narrow_coefficient(c[i]);
  if (narrow && c[2] == c[4])
    run_narrow_section<true>(src, out, st, c);
  else if (narrow)
    run_narrow_section<false>(src, out, st, c);
  else if (c[2] == c[4])
    run_section<true>(src, out, st, c);
  else
    run_section<false>(src, out, st, c);
}

}  // namespace

void ac3enc_biquad(const int32_t* in, int32_t* out, int32_t* state, const int32_t* coef, int nsect) {
  for (int s = 0; s < nsect; ++s) run_any_section(s == 0 ? in : out, out, state + 4 * s, coef + 5 * s);
}

namespace {

// The coefficients of a symmetric pair of 16-bit-coefficient sections as
// run_narrow_section uses them (first section a, b; second d, e).
struct PairCoef {
  int64_t a1, a2, b0, b1, d1, d2, e0, e1;
};
constexpr PairCoef pair_coef(const int32_t* c) {
  return {-2 * q15(c[0]), -q15(c[1]), q15(c[2]), 2 * q15(c[3]), -2 * q15(c[5]), -q15(c[6]), q15(c[7]), 2 * q15(c[8])};
}
// The detector's own pair as compile-time constants: the products take
// their factors as immediates and the loop keeps its state in registers.
struct HpCoef {
  static constexpr PairCoef k = pair_coef(ac3enc_hp_coef);
  static constexpr int64_t a1 = k.a1, a2 = k.a2, b0 = k.b0, b1 = k.b1;
  static constexpr int64_t d1 = k.d1, d2 = k.d2, e0 = k.e0, e1 = k.e1;
};

}  // namespace

// Largest output magnitudes of the detector's high-pass, from the impulse
// responses of its Q15 sections (sums of magnitudes, rounded up; Q15): h1
// the first section's, h12 the pair's, h2 the second's; g2max the largest
// term of the second section's feedback alone (1 / A; the first's is 1);
// round1 and round2 half the sums of the feedback responses (2.53 and
// 3.80), rounded up: the most the rounding adds.
const ac3enc_hp_bounds_t ac3enc_hp_bounds = {30940, 32213, 53674, 33165, 2 << 15, 2 << 15};

namespace {

// True when no output of either section of the detector's high-pass can
// leave 32 bits over a block whose inputs are at most in_peak in
// magnitude, starting from state st: the output is the block's response
// (at most h x in_peak), plus the response to the start state, which acts
// as two input terms u0, u1 through 1 / A, plus the rounding (at most half
// a step per sample, also through 1 / A). Saturation then cannot act.
bool hp_cannot_saturate(const int32_t* st, int32_t in_peak) {
  using K = HpCoef;
  const int64_t x = static_cast<int64_t>(in_peak) + 1;
  const int64_t y1 = st[0], y2 = st[1], x1 = st[2], x2 = st[3], z1 = st[4], z2 = st[5];
  auto mag = [](int64_t v) { return v < 0 ? -v : v; };
  // Start-state terms of each section (Q15), each below 2^50.
  const int64_t u = mag(K::b1 * x1 + K::b0 * x2 + K::a1 * y1 + K::a2 * y2) + mag(K::b0 * x1 + K::a2 * y1);
  const int64_t v = mag(K::e1 * y1 + K::e0 * y2 + K::d1 * z1 + K::d2 * z2) + mag(K::e0 * y1 + K::d2 * z1);
  constexpr int64_t kLimit = static_cast<int64_t>(INT32_MAX) << 15;
  if (u >= int64_t{1} << 47 || v >= int64_t{1} << 47) return false;  // keeps the products below 2^63
  const ac3enc_hp_bounds_t& k = ac3enc_hp_bounds;
  const int64_t ybound = k.h1 * x + u + k.round1;
  const int64_t zbound = k.h12 * x + (((u + k.round1) * k.h2) >> 15) + ((v * k.g2max) >> 15) + k.round2 + (2 << 15);
  return ybound < kLimit && zbound < kLimit;
}

// Two symmetric 16-bit-coefficient sections in one pass (each sample runs
// through both before the next is read, the same arithmetic as
// run_narrow_section), keeping only the largest value and the smallest
// (at most 0 and at least 0 respectively) of each 64-sample quarter.
// kSat false: the caller has shown that no value can leave 32 bits.
template <class K, bool kSat>
void run_narrow_pair_peaks(const int32_t* src, int32_t* st, const K& k, int32_t* peaks) {
  auto fit = [](int64_t v) -> int64_t { return kSat ? ac3enc_sat(v) : v; };
  // One sample through both sections: x, its two predecessors xa, xb and
  // the sections' previous outputs; yields y and z.
  auto step = [&](int64_t x, int64_t xa, int64_t xb, int64_t ya, int64_t yb, int64_t za, int64_t zb, int64_t* y) {
    *y = fit((k.b0 * (x + xb) + k.b1 * xa + k.a1 * ya + k.a2 * yb + (1 << 14)) >> 15);
    return fit((k.e0 * (*y + yb) + k.e1 * ya + k.d1 * za + k.d2 * zb + (1 << 14)) >> 15);
  };
  int64_t y1 = st[0], y2 = st[1], x1 = st[2], x2 = st[3];
  int64_t z1 = st[4], z2 = st[5];  // the second section's inputs are y1, y2
  for (int q = 0; q < 4; ++q) {
    int32_t hi = 0, lo = 0;
    auto keep = [&hi, &lo](int64_t z) {
      const int32_t w = static_cast<int32_t>(z);
      hi = w > hi ? w : hi;
      lo = w < lo ? w : lo;
    };
    // Four samples per pass: the histories move along by renaming.
    for (int i = 64 * q; i < 64 * q + 64; i += 4) {
      const int64_t xa = src[i], xb = src[i + 1], xc = src[i + 2], xd = src[i + 3];
      int64_t ya, yb, yc, yd;
      const int64_t za = step(xa, x1, x2, y1, y2, z1, z2, &ya);
      const int64_t zb = step(xb, xa, x1, ya, y1, za, z1, &yb);
      const int64_t zc = step(xc, xb, xa, yb, ya, zb, za, &yc);
      const int64_t zd = step(xd, xc, xb, yc, yb, zc, zb, &yd);
      keep(za);
      keep(zb);
      keep(zc);
      keep(zd);
      x2 = xc;
      x1 = xd;
      y2 = yc;
      y1 = yd;
      z2 = zc;
      z1 = zd;
    }
    peaks[2 * q] = hi;
    peaks[2 * q + 1] = lo;
  }
  st[0] = static_cast<int32_t>(y1);
  st[1] = static_cast<int32_t>(y2);
  st[2] = static_cast<int32_t>(x1);
  st[3] = static_cast<int32_t>(x2);
  st[4] = static_cast<int32_t>(z1);
  st[5] = static_cast<int32_t>(z2);
  st[6] = static_cast<int32_t>(y1);
  st[7] = static_cast<int32_t>(y2);
}

bool is_hp_coef(const int32_t* c) {
  for (int i = 0; i < 10; ++i)
    if (c[i] != ac3enc_hp_coef[i]) return false;
  return true;
}

}  // namespace

void ac3enc_biquad_peaks(const int32_t* in, int32_t* state, const int32_t* coef, int32_t* peaks, int32_t* scratch,
                         int32_t in_peak) {
  if (is_hp_coef(coef)) {
    if (hp_cannot_saturate(state, in_peak))
      run_narrow_pair_peaks<HpCoef, false>(in, state, HpCoef{}, peaks);
    else
      run_narrow_pair_peaks<HpCoef, true>(in, state, HpCoef{}, peaks);
    return;
  }
  bool narrow = true;
  for (int i = 0; i < 10; ++i) narrow = narrow && narrow_coefficient(coef[i]);
  if (narrow && coef[2] == coef[4] && coef[7] == coef[9]) {
    run_narrow_pair_peaks<PairCoef, true>(in, state, pair_coef(coef), peaks);
    return;
  }
  ac3enc_biquad(in, scratch, state, coef, 2);
  for (int q = 0; q < 4; ++q) {
    int32_t hi = 0, lo = 0;
    for (int i = 64 * q; i < 64 * q + 64; ++i) {
      hi = scratch[i] > hi ? scratch[i] : hi;
      lo = scratch[i] < lo ? scratch[i] : lo;
    }
    peaks[2 * q] = hi;
    peaks[2 * q + 1] = lo;
  }
}

// ---------------------------------------------------------------------------
// Mantissas

void ac3enc_mant_norm(int32_t* __restrict coefs, const int16_t* __restrict exps, int start, int end) {
  int k = start;
  for (; k + 4 <= end; k += 4) {  // four at a time: the loop costs as much as the shift
    coefs[k] = static_cast<int32_t>(static_cast<uint32_t>(coefs[k]) << exps[k]);
    coefs[k + 1] = static_cast<int32_t>(static_cast<uint32_t>(coefs[k + 1]) << exps[k + 1]);
    coefs[k + 2] = static_cast<int32_t>(static_cast<uint32_t>(coefs[k + 2]) << exps[k + 2]);
    coefs[k + 3] = static_cast<int32_t>(static_cast<uint32_t>(coefs[k + 3]) << exps[k + 3]);
  }
  for (; k < end; ++k) coefs[k] = static_cast<int32_t>(static_cast<uint32_t>(coefs[k]) << exps[k]);
}

namespace {
inline int sym_level(int32_t m, int levels) {
  int64_t q = ((0x40000000LL + (m >> 1)) * levels) >> 31;
  if (q > levels - 1) q = levels - 1;
  return static_cast<int>(q);
}
}  // namespace

namespace {

// One open group of a grouped quantiser held in locals for the loop: the
// member count, the running code and the slot of the first member (which
// receives the code, the other members' slots get 1: "in a group"), and
// with kList its word in the write list.
template <int kLevels, int kMembers, int kBits, bool kList>
struct OpenGroup {
  int count;
  int code;
  int16_t* slot;
  uint32_t* word;
  explicit OpenGroup(const ac3enc_group_t& g) : count(g.count), code(g.code), slot(g.slot), word(g.word) {}
  inline void add(int16_t* out, int q, uint32_t** list) {
    if (count == 0) {
      slot = out;
      code = q;
      if (kList) word = (*list)++;
    } else {
      code = code * kLevels + q;
      *out = 1;
    }
    if (++count == kMembers) {
      *slot = static_cast<int16_t>(code << (16 - kBits));
      if (kList) *word = (static_cast<uint32_t>(code) << 5) | kBits;
      count = 0;
    }
  }
  void save(ac3enc_group_t* g) const {
    g->count = static_cast<int16_t>(count);
    g->code = static_cast<int16_t>(code);
    g->slot = slot;
    g->word = kList ? word : nullptr;
  }
};

// The quantiser loop over bins start..end-1 of mant, each shifted left by
// its exponent first with kNorm (the normalisation in the same pass), the
// written slots listed with kList.
template <bool kNorm, bool kList>
void quant_bins(const int32_t* mant, const int16_t* exps, const int16_t* bap, int16_t* out, int start, int end,
                uint32_t** list_io) {
  // The three open groups (bap 1, 2 and 4) and the list end in locals.
  OpenGroup<3, 3, 5, kList> g1(ac3enc_groups[0]);
  OpenGroup<5, 3, 7, kList> g2(ac3enc_groups[1]);
  OpenGroup<11, 2, 7, kList> g4(ac3enc_groups[2]);
  uint32_t* list = kList ? *list_io : nullptr;
  for (int k = start; k < end; ++k) {
    const int b = bap[k];
    int32_t m = mant[k];
    if (kNorm) m = static_cast<int32_t>(static_cast<uint32_t>(m) << exps[k]);
    switch (b) {
      case 0: out[k] = 0; break;
      case 1: g1.add(out + k, sym_level(m, 3), &list); break;
      case 2: g2.add(out + k, sym_level(m, 5), &list); break;
      case 3: {
        const int q = sym_level(m, 7);
        out[k] = static_cast<int16_t>(q << 13);
        if (kList) *list++ = (static_cast<uint32_t>(q) << 5) | 3;
        break;
      }
      case 4: g4.add(out + k, sym_level(m, 11), &list); break;
      case 5: {
        const int q = sym_level(m, 15);
        out[k] = static_cast<int16_t>(q << 12);
        if (kList) *list++ = (static_cast<uint32_t>(q) << 5) | 4;
        break;
      }
      default: {
        if (b > 15 || b < 0) {
          ac3enc_error(AC3E_MANT);
          k = end;  // stop here, keeping the groups so far
          break;
        }
        const int w = kMantBits[b];
        const int32_t v = ac3enc_sat(static_cast<int64_t>(m) + (0x80000000u >> w));
        out[k] = static_cast<int16_t>((v >> (32 - w)) << (16 - w));
        if (kList) *list++ = ((static_cast<uint32_t>(v) >> (32 - w)) << 5) | static_cast<uint32_t>(w);
      }
    }
  }
  g1.save(&ac3enc_groups[0]);
  g2.save(&ac3enc_groups[1]);
  g4.save(&ac3enc_groups[2]);
  if (kList) *list_io = list;
}

}  // namespace

void ac3enc_mant_quant(const int32_t* mant, const int16_t* bap, int16_t* out, int start, int end) {
  quant_bins<false, false>(mant, nullptr, bap, out, start, end, nullptr);
}

void ac3enc_mant_norm_quant(const int32_t* coefs, const int16_t* exps, const int16_t* bap, int16_t* out, int start,
                            int end) {
  quant_bins<true, false>(coefs, exps, bap, out, start, end, nullptr);
}

void ac3enc_mant_norm_quant_list(const int32_t* coefs, const int16_t* exps, const int16_t* bap, int16_t* out, int start,
                                 int end, uint32_t** list) {
  quant_bins<true, true>(coefs, exps, bap, out, start, end, list);
}

void ac3enc_mant_quant_list(const int32_t* mant, const int16_t* bap, int16_t* out, int start, int end,
                            uint32_t** list) {
  quant_bins<false, true>(mant, nullptr, bap, out, start, end, list);
}

void ac3enc_group_close(void) {
  static constexpr int kZero[3] = {1, 2, 5}, kLevels[3] = {3, 5, 11}, kMembers[3] = {3, 3, 2};
  static constexpr int kBits[3] = {5, 7, 7};
  for (int i = 0; i < 3; ++i) {
    ac3enc_group_t& gr = ac3enc_groups[i];
    if (gr.count == 0) continue;
    int code = gr.code;
    for (int m = gr.count; m < kMembers[i]; ++m) code = code * kLevels[i] + kZero[i];
    *gr.slot = static_cast<int16_t>(code << (16 - kBits[i]));
    if (gr.word) *gr.word = (static_cast<uint32_t>(code) << 5) | static_cast<uint32_t>(kBits[i]);
    gr.count = 0;
  }
}

namespace {

// The bit writer's state in locals for a loop of mantissas: the pending
// bits right-aligned in a 64-bit accumulator, stored two words at a time
// once 32 are pending (the same words as ac3enc_put value by value); at
// the end at most 15 bits go back to the shared left-aligned word.
struct mant_writer {
  int used;
  uint64_t acc;
  uint16_t* out;
  bool swap;
  mant_writer()
      : used(ac3enc_bits.used),
        acc(static_cast<uint64_t>(ac3enc_bits.acc) >> (16 - ac3enc_bits.used)),
        out(ac3enc_bits.ptr),
        swap(ac3_enc_swap != 0) {}
  uint16_t word(uint32_t v) const {
    const uint16_t x = static_cast<uint16_t>(v);
    return swap ? static_cast<uint16_t>((x >> 8) | (x << 8)) : x;
  }
  // value holds n bits, right-aligned.
  void put(uint32_t value, int n) {
    acc = (acc << n) | value;
    used += n;
    if (used >= 32) {
      used -= 32;
      const uint32_t v = static_cast<uint32_t>(acc >> used);
      out[0] = word(v >> 16);
      out[1] = word(v);
      out += 2;
    }
  }
  void finish() {
    if (used >= 16) {
      used -= 16;
      *out++ = word(static_cast<uint32_t>(acc >> used));
    }
    ac3enc_bits.acc = static_cast<uint16_t>((static_cast<uint32_t>(acc) << (16 - used)) & 0xffffu);
    ac3enc_bits.used = static_cast<int16_t>(used);
    ac3enc_bits.ptr = out;
  }
};

}  // namespace

void ac3enc_mant_write_list(const uint32_t* list, int count) {
  mant_writer w;
  for (int i = 0; i < count; ++i) {
    const uint32_t t = list[i];
    w.put(t >> 5, static_cast<int>(t & 31));
  }
  w.finish();
}

void ac3enc_group_mark(int16_t* out, const int16_t* bap, int from, int to) {
  for (int k = from; k < to; ++k) {
    const int b = bap[k];
    if (b != 1 && b != 2 && b != 4) continue;
    ac3enc_group_t& g = ac3enc_groups[b == 1 ? 0 : (b == 2 ? 1 : 2)];
    const int members = b == 4 ? 2 : 3;
    if (g.count != 0) out[k] = 1;
    if (++g.count == members) g.count = 0;
  }
}

void ac3enc_mant_pack(const int16_t* mant, const int16_t* bap, int start, int end) {
  static constexpr uint8_t kWidth[16] = {0, 5, 7, 3, 7, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16};
  mant_writer w;
  for (int k = start; k < end; ++k) {
    const unsigned b = static_cast<unsigned>(bap[k]);
    if (b - 1u > 14u) {  // 0 or out of range
      if (b == 0) continue;
      ac3enc_error(AC3E_MANT);
      break;
    }
    const uint32_t m = static_cast<uint16_t>(mant[k]);
    // A grouped pointer (1, 2 or 4: bits 0x16) marked 1 is a later member
    // of a group, written with the first.
    if (m == 1 && ((0x16 >> b) & 1)) continue;
    const int n = kWidth[b];
    w.put(m >> (16 - n), n);
  }
  w.finish();
}

// ---------------------------------------------------------------------------
// Bit writer and reader

void ac3enc_bits_start(uint16_t* p) {
  ac3enc_bits.ptr = p;
  ac3enc_bits.acc = 0;
  ac3enc_bits.used = 0;
}

void ac3enc_put(uint32_t v, int n) {
  if (n > 16 || n < 0) {
    ac3enc_error(AC3E_BITS);
    return;
  }
  if (n == 0) return;
  v &= (1u << n) - 1;
  ac3enc_bits_t& w = ac3enc_bits;
  uint32_t acc = (static_cast<uint32_t>(w.acc) << 16) | (v << (32 - w.used - n));
  int used = w.used + n;
  if (used >= 16) {
    uint16_t word = static_cast<uint16_t>(acc >> 16);
    if (ac3_enc_swap) word = static_cast<uint16_t>((word >> 8) | (word << 8));
    *w.ptr++ = word;
    acc <<= 16;
    used -= 16;
  }
  w.acc = static_cast<uint16_t>(acc >> 16);
  w.used = static_cast<int16_t>(used);
}

void ac3enc_put_bits(const uint16_t* vals, int count, int nbits) {
  if (nbits > 16) {
    ac3enc_error(AC3E_BITS);
    return;
  }
  for (int i = 0; i < count; ++i) ac3enc_put(nbits ? vals[i] >> (16 - nbits) : 0, nbits);
}

void ac3enc_put_bits_r(const uint16_t* vals, int count, int nbits) {
  for (int i = 0; i < count; ++i) ac3enc_put(vals[i], nbits);
}

void ac3enc_put_repeat(uint16_t val, int count, int nbits) {
  for (int i = 0; i < count; ++i) ac3enc_put(val, nbits);
}

void ac3enc_put_wide(const uint32_t* vals, int count, int nbits) {
  if (nbits > 48) {
    ac3enc_error(AC3E_BITS);
    return;
  }
  for (int i = 0; i < count; ++i) {
    int hi = nbits > 16 ? 16 : nbits;
    ac3enc_put(vals[i] >> 16 >> (16 - hi), hi);
    int lo = nbits - hi > 16 ? 16 : nbits - hi;
    if (lo > 0) ac3enc_put((vals[i] & 0xffff) >> (16 - lo), lo);
    for (int rest = nbits - 32; rest > 0; rest -= 16) ac3enc_put(0, rest > 16 ? 16 : rest);
  }
}

namespace {
uint32_t get_one(int n) {
  ac3enc_bits_t& r = ac3enc_bits;
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) {
    if (r.used == 0) r.acc = *r.ptr;
    v = (v << 1) | ((r.acc >> (15 - r.used)) & 1);
    if (++r.used == 16) {
      r.used = 0;
      ++r.ptr;
    }
  }
  return v;
}
}  // namespace

void ac3enc_get_bits(uint16_t* out, int count, int nbits) {
  if (nbits > 16) {
    ac3enc_error(AC3E_BITS);
    return;
  }
  for (int i = 0; i < count; ++i) out[i] = nbits ? static_cast<uint16_t>(get_one(nbits) << (16 - nbits)) : 0;
}

void ac3enc_get_bits_r(uint16_t* out, int count, int nbits) {
  if (nbits > 16) {
    ac3enc_error(AC3E_BITS);
    return;
  }
  for (int i = 0; i < count; ++i) out[i] = static_cast<uint16_t>(get_one(nbits));
}

void ac3enc_get_wide(uint32_t* out, int count, int nbits) {
  if (nbits > 48) {
    ac3enc_error(AC3E_BITS);
    return;
  }
  for (int i = 0; i < count; ++i) {
    int hi = nbits > 16 ? 16 : nbits;
    uint32_t v = get_one(hi) << (16 - hi) << 16;
    int lo = nbits - hi > 16 ? 16 : nbits - hi;
    if (lo > 0) v |= get_one(lo) << (16 - lo);
    for (int rest = nbits - 32; rest > 0; rest -= 16) get_one(rest > 16 ? 16 : rest);
    out[i] = v;
  }
}

// ---------------------------------------------------------------------------
// CRC-16

namespace {
struct CrcTables {
  uint16_t fwd[256];
  uint16_t inv[256];
  constexpr CrcTables() : fwd{}, inv{} {
    for (int i = 0; i < 256; ++i) {
      uint32_t c = static_cast<uint32_t>(i) << 8;
      for (int b = 0; b < 8; ++b) c = (c & 0x8000) ? ((c << 1) ^ 0x8005) : (c << 1);
      fwd[i] = static_cast<uint16_t>(c);
    }
    // The low byte of fwd[h] is unique per h: inv, indexed by it, gives h
    // in the high byte and fwd[h]'s high byte in the low one.
    for (int h = 0; h < 256; ++h) inv[fwd[h] & 0xff] = static_cast<uint16_t>((h << 8) | (fwd[h] >> 8));
  }
};
constexpr CrcTables kCrc{};

}  // namespace

uint16_t ac3enc_crc16(const uint16_t* words, int n) {
  // Both bytes of a word in one step: with t = table[crc >> 8], the two
  // byte updates give w ^ (t & 0xff) << 8 ^ table[(crc & 0xff) ^ t >> 8].
  const bool swap = ac3_enc_swap != 0;
  uint32_t crc = 0;
  for (int i = 0; i < n; ++i) {
    uint32_t w = words[i];
    if (swap) w = ((w >> 8) | (w << 8)) & 0xffff;
    const uint32_t t = kCrc.fwd[crc >> 8];
    crc = w ^ ((t & 0xff) << 8) ^ kCrc.fwd[(crc & 0xff) ^ (t >> 8)];
  }
  return static_cast<uint16_t>(crc);
}

// Runs the forward CRC backwards from state 0 over words n-1 .. 0: the
// result is the state the forward CRC must have before those words for it
// to end at 0 (the value for a CRC slot just before them).
uint16_t ac3enc_crc16_rev(const uint16_t* words, int n) {
  // Both bytes of a word in one step (low byte first): with x = crc ^ w
  // and y = inv[x & 0xff], the two byte steps give y >> 8 ^ inv[(x >> 8
  // ^ y) & 0xff].
  const bool swap = ac3_enc_swap != 0;
  uint32_t crc = 0;
  for (int i = n - 1; i >= 0; --i) {
    uint32_t w = words[i];
    if (swap) w = ((w >> 8) | (w << 8)) & 0xffff;
    const uint32_t x = crc ^ w;
    const uint32_t y = kCrc.inv[x & 0xff];
    crc = (y >> 8) ^ kCrc.inv[((x >> 8) ^ y) & 0xff];
  }
  return static_cast<uint16_t>(crc);
}
