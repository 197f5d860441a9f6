#include "mpa_synth.h"

#include "mpa_tables.h"
#include "mpa_transform.h"

namespace mpadec {

namespace {

int16_t pcm16(int64_t acc) {
  // Q24 x Q16 = Q40; 16-bit samples are Q15. One test for both limits
  // (samples that clip are rare).
  int64_t r = (acc + (1 << 24)) >> 25;
  if (static_cast<uint64_t>(r + 32768) > 65535) r = r < 0 ? -32768 : 32767;
  return static_cast<int16_t>(r);
}

// The newest slot of one channel: inputs limited to +-2 (the largest
// layer I/II scale factor; louder samples only clip) keep the 32-point
// DCT's values (at most sqrt(2) x 64) below 2^7. Slots inside the limit
// (nearly all) go to the DCT as they are.
void matrix_slot(mpa_synth_t* s, const int32_t* subband, int channel) {
  uint32_t any = 0;
  for (int k = 0; k < 32; ++k) any |= static_cast<uint32_t>(subband[k] ^ (subband[k] >> 31));  // |v| or |v| - 1
  if (any < (1u << 25)) {
    mpadec_dct32(subband, s->x[channel][0] + s->slot);
    return;
  }
  int32_t t[32];
  for (int k = 0; k < 32; ++k)
    t[k] = subband[k] > (1 << 25) ? (1 << 25) : (subband[k] < -(1 << 25) ? -(1 << 25) : subband[k]);
  mpadec_dct32(t, s->x[channel][0] + s->slot);
}

// Window D over the 16 slots from the newest (age a = 2i even, 2i + 1 odd)
// into 32 samples at pcm[0], pcm[2], ...:
// out[j] = sum_i D[64i + j] V_2i[j] + D[64i + 32 + j] V_2i+1[32 + j].
// Samples j and 32 - j read the same X values: X[16 + j] in the even
// slots, X[16 - j] in the odd ones.
void window_slot(const mpa_synth_t* s, int channel, int16_t* pcm) {
  const int32_t* d = mpa_synth_window;
  const int32_t(*x)[32] = s->x[channel];
  int slot = s->slot;
  {
    const int32_t* e = x[16] + slot;
    const int32_t* o = x[0] + slot;
    int64_t a0 = 0, a16 = 0;
    for (int i = 0; i < 8; ++i) {
      a0 += static_cast<int64_t>(d[64 * i]) * e[2 * i] - static_cast<int64_t>(d[64 * i + 32]) * e[2 * i + 1];
      a16 -= static_cast<int64_t>(d[64 * i + 48]) * o[2 * i + 1];
    }
    pcm[0] = pcm16(a0);
    pcm[32] = pcm16(a16);
  }
#pragma GCC unroll 15
  for (int j = 1; j < 16; ++j) {
    const int32_t* e = x[16 + j] + slot;
    const int32_t* o = x[16 - j] + slot;
    int64_t lo = 0, hi = 0;
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      int64_t ve = e[2 * i], vo = o[2 * i + 1];
      const int32_t* di = d + 64 * i;
      lo += di[j] * ve - di[32 + j] * vo;
      hi -= di[32 - j] * ve + di[64 - j] * vo;
    }
    pcm[2 * j] = pcm16(lo);
    pcm[2 * (32 - j)] = pcm16(hi);
  }
}

}  // namespace

void mpa_synth_init(mpa_synth_t* s) {
  for (auto& ch : s->x)
    for (auto& row : ch)
      for (auto& v : row) v = 0;
  s->slot = 0;
}

void mpadec_synth(mpa_synth_t* s, const int32_t* subband, int channel, int16_t* out_base, uint32_t* offset) {
  if (channel == 0) s->slot = (s->slot - 1) & 15;
  matrix_slot(s, subband, channel);
  window_slot(s, channel, out_base + *offset / 2 + channel);
  *offset += 128;
}

void mpadec_synth_stereo(mpa_synth_t* s, const int32_t* left, const int32_t* right, int16_t* out_base,
                         uint32_t* offset) {
  uint32_t left_offset = *offset;
  mpadec_synth(s, left, 0, out_base, &left_offset);
  mpadec_synth(s, right, 1, out_base, offset);
}

void mpadec_synth_mono(mpa_synth_t* s, const int32_t* subband, int16_t* out_base, uint32_t* offset) {
  int16_t* out = out_base + *offset / 2;
  mpadec_synth(s, subband, 0, out_base, offset);
  for (int j = 0; j < 32; ++j) out[2 * j + 1] = out[2 * j];
}

}  // namespace mpadec
