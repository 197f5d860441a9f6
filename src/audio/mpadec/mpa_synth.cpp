#include "mpa_synth.h"

#include "mpa_tables.h"

namespace mpadec {

namespace {

int32_t sat32(int64_t x) {
  return x > 0x7fffffff ? 0x7fffffff : (x < -0x7fffffffll - 1 ? -0x7fffffff - 1 : static_cast<int32_t>(x));
}

int32_t dot32(const int32_t* row, const int32_t* in) {
  int64_t acc = 0;
  // Inputs >> 4 keep the 32-term sum inside 64 bits for any input.
  for (int k = 0; k < 32; ++k) acc += static_cast<int64_t>(row[k]) * (in[k] >> 4);
  return sat32(acc >> 28);  // Q28 x Q30 (the table holds cos / 2 in Q31) -> Q26
}

// One slot of one channel into 32 samples.
void synth_slot(mpa_synth_t* s, const int32_t* subband, int channel, int16_t* pcm) {
  if (channel == 0) s->slot = (s->slot - 1) & 15;
  int32_t* v = s->v[channel] + s->slot * 64;
  mpadec_dct32(subband, v);
  for (int j = 0; j < 32; ++j) {
    int64_t acc = 0;
    for (int i = 0; i < 8; ++i) {
      const int32_t* even = s->v[channel] + ((s->slot + 2 * i) & 15) * 64;
      const int32_t* odd = s->v[channel] + ((s->slot + 2 * i + 1) & 15) * 64;
      acc += static_cast<int64_t>(even[j]) * mpa_synth_window[i * 64 + j];
      acc += static_cast<int64_t>(odd[32 + j]) * mpa_synth_window[i * 64 + 32 + j];
    }
    // Q26 x Q16 = Q42; 16-bit samples are Q15.
    int64_t r = (acc + (1ll << 26)) >> 27;
    pcm[j] = static_cast<int16_t>(r > 32767 ? 32767 : (r < -32768 ? -32768 : r));
  }
}

}  // namespace

void mpa_synth_init(mpa_synth_t* s) {
  for (auto& ch : s->v)
    for (auto& x : ch) x = 0;
  s->slot = 0;
}

void mpadec_dct32(const int32_t* in, int32_t* v) {
  // V[32 - i] = -V[i], V[16] = 0, V[48 + i] = V[48 - i]: 32 dot products.
  for (int i = 0; i < 16; ++i) {
    v[i] = dot32(mpa_synth_cos + i * 32, in);
    v[32 - i] = v[i] == -0x7fffffff - 1 ? 0x7fffffff : -v[i];
  }
  v[16] = 0;
  for (int i = 33; i <= 48; ++i) v[i] = dot32(mpa_synth_cos + i * 32, in);
  for (int i = 49; i < 64; ++i) v[i] = v[96 - i];
}

void mpadec_synth(mpa_synth_t* s, const int32_t* subband, int channel, int16_t* out_base, uint32_t* offset) {
  int16_t pcm[32];
  synth_slot(s, subband, channel, pcm);
  int16_t* out = out_base + *offset / 2;
  for (int j = 0; j < 32; ++j) out[2 * j + channel] = pcm[j];
  *offset += 128;
}

void mpadec_synth_mono(mpa_synth_t* s, const int32_t* subband, int16_t* out_base, uint32_t* offset) {
  int16_t pcm[32];
  synth_slot(s, subband, 0, pcm);
  int16_t* out = out_base + *offset / 2;
  for (int j = 0; j < 32; ++j) {
    out[2 * j] = pcm[j];
    out[2 * j + 1] = pcm[j];
  }
  *offset += 128;
}

}  // namespace mpadec
