// The IMA ADPCM encoder object.
#include "src/audio/enc/aenc_adpcm.h"

#include "src/audio/enc/aenc_task.h"
#include "src/base/byteorder.h"
#include "src/base/mem_as.h"

namespace {

constexpr int16_t kStep[89] = {7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
                               25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
                               88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
                               307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
                               1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
                               3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
                               12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr int8_t kIndex[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

adpcm_enc_obj_t g_adpcm;

int clamp_index(int i) { return i < 0 ? 0 : i > 88 ? 88 : i; }
int clamp16(int v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }

uint8_t encode_one(adpcm_enc_obj_t* o, unsigned ch, int sample) {
  int step = kStep[o->index[ch]];
  int diff = sample - o->pred[ch];
  uint8_t code = 0;
  if (diff < 0) {
    code = 8;
    diff = -diff;
  }
  int vpdiff = step >> 3;
  if (diff >= step) {
    code |= 4;
    diff -= step;
    vpdiff += step;
  }
  step >>= 1;
  if (diff >= step) {
    code |= 2;
    diff -= step;
    vpdiff += step;
  }
  step >>= 1;
  if (diff >= step) {
    code |= 1;
    vpdiff += step;
  }
  o->pred[ch] = static_cast<int16_t>(clamp16((code & 8) ? o->pred[ch] - vpdiff : o->pred[ch] + vpdiff));
  o->index[ch] = static_cast<uint8_t>(clamp_index(o->index[ch] + kIndex[code & 7]));
  return code;
}

}  // namespace

extern "C" {

uint32_t adpcm_encode_block(adpcm_enc_obj_t* o, const int16_t* in, uint8_t* out) {
  const unsigned ch = o->channels == 2 ? 2 : 1;
  uint8_t* p = out;
  for (unsigned c = 0; c < ch; ++c) {
    o->pred[c] = in[c];
    store_le32(p, static_cast<uint16_t>(in[c]) | static_cast<uint32_t>(o->index[c]) << 16);
    p += 4;
  }
  uint32_t word[2] = {0, 0};
  unsigned fill = 0;
  for (uint32_t k = 1; k < o->samples; ++k) {
    for (unsigned c = 0; c < ch; ++c) word[c] |= static_cast<uint32_t>(encode_one(o, c, in[k * ch + c])) << (4 * fill);
    if (++fill == 8) {
      for (unsigned c = 0; c < ch; ++c) {
        store_le32(p, word[c]);
        p += 4;
        word[c] = 0;
      }
      fill = 0;
    }
  }
  if (fill)
    for (unsigned c = 0; c < ch; ++c) {
      store_le32(p, word[c]);
      p += 4;
    }
  return static_cast<uint32_t>(p - out);
}

uint32_t adpcm_decode_block(const uint8_t* in, uint32_t bytes, uint32_t channels, int16_t* out) {
  const unsigned ch = channels == 2 ? 2 : 1;
  if (bytes < 4u * ch) return 0;
  int pred[2] = {0, 0}, idx[2] = {0, 0};
  for (unsigned c = 0; c < ch; ++c) {
    pred[c] = static_cast<int16_t>(in[4 * c] | in[4 * c + 1] << 8);
    idx[c] = clamp_index(in[4 * c + 2]);
    out[c] = static_cast<int16_t>(pred[c]);
  }
  const uint8_t* p = in + 4 * ch;
  const uint32_t words = (bytes - 4u * ch) / 4u / ch;
  uint32_t k = 1;
  for (uint32_t w = 0; w < words; ++w) {
    for (unsigned c = 0; c < ch; ++c) {
      const uint8_t* q = p + 4u * (w * ch + c);
      for (unsigned nib = 0; nib < 8; ++nib) {
        const uint8_t code = (q[nib / 2] >> (4 * (nib & 1))) & 0xfu;
        // The decoder's difference in its exact form, (2 x magnitude + 1)
        // x step / 8, as WAV players decode these blocks.
        const int d = ((2 * (code & 7) + 1) * kStep[idx[c]]) >> 3;
        pred[c] = clamp16((code & 8) ? pred[c] - d : pred[c] + d);
        idx[c] = clamp_index(idx[c] + kIndex[code & 7]);
        out[(k + nib) * ch + c] = static_cast<int16_t>(pred[c]);
      }
    }
    k += 8;
  }
  return k;
}

adpcm_enc_obj_t* aenc_adpcm_obj(void) { return &g_adpcm; }

int aenc_adpcm_setup(void) {
  aenc_ctx_t* c = aenc_ctx();
  g_adpcm.samples = c->frame_samples;
  g_adpcm.pred[0] = g_adpcm.pred[1] = 0;
  g_adpcm.index[0] = g_adpcm.index[1] = 0;
  g_adpcm.channels = static_cast<uint8_t>(c->out_channels == 2 ? 2 : 1);
  g_adpcm.coded_bytes = 0;
  c->coded_bytes = 0;
  return 0;
}

int aenc_adpcm_init(void) {
  aenc_ctx()->coded_bytes = 0;
  g_adpcm.coded_bytes = 0;
  return 0;
}

int aenc_adpcm_flush(void) { return aenc_adpcm_init(); }

int aenc_adpcm_encode(void) {
  aenc_ctx_t* c = aenc_ctx();
  g_adpcm.in = c->in_ptr;
  g_adpcm.out = c->out_ptr;
  const uint32_t n = adpcm_encode_block(&g_adpcm, mem_as<const int16_t>(c->in_ptr), c->out_ptr);
  g_adpcm.coded_bytes = static_cast<uint16_t>(n);
  c->coded_bytes = n;
  c->in_ptr += c->frame_samples * 2u * g_adpcm.channels;
  return 0;
}

}  // extern "C"
