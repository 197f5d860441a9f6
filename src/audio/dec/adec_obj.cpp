// Audio decoder objects: operation tables, PCM, G.711 and IMA ADPCM, and
// the glue to the AAC, MPEG audio and AC-3 decoder libraries.
#include "src/audio/dec/adec_obj.h"

#include <string.h>

#include "src/arch/arch.h"
#include "src/audio/audio_task.h"
#include "src/base/printk.h"
#include "src/base/mem_map.h"
#include "src/base/mem_as.h"

namespace {

constexpr int16_t kStep[89] = {7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
                               25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
                               88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
                               307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
                               1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
                               3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
                               12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr int8_t kIndex[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

g711_dec_obj_t g_g711;
adpcm_dec_obj_t g_adpcm;
aacdec::aac_dec_obj_t g_aac;
mpadec::mpa_dec_obj_t g_mpa;
ac3dec::ac3_dec_obj_t g_ac3;
// Work memory of the AAC decoder (its tables and buffers; it allocates
// nothing while decoding).
alignas(8) uint8_t g_aac_work[aacdec::AAC_DEC_WORK_BYTES];
// The AC-3 byte order is taken from the first bytes of a stream.
bool g_ac3_order_pending;

uint32_t* words(adec_ctx_t* c) { return mem_as<uint32_t>(c->pcm); }
void clean(adec_ctx_t* c, uint32_t bytes) { clean_d_cache(dram_bus(c->pcm), bytes); }

void nop(adec_ctx_t*) {}

void empty(adec_ctx_t* c) {
  c->consumed = 0;
  c->frame_output = 0;
  printk("pcmdec inter_buf empty");
}

// Linear PCM, little-endian, 16 or 24 bits; one call fills one frame.
void pcm_decode(adec_ctx_t* c) {
  uint32_t n = c->frame_samples;
  const uint32_t fs = c->frame_samples, k = c->stream_channels ? c->stream_channels : 1;
  const uint32_t avail = c->coded_bytes;
  const uint8_t* in = c->rd;
  uint32_t* out = words(c);
  if (c->pcm_bits == 24) {
    if (n * k * 3u > avail) n = avail / (3u * k);
    if (n == 0) {
      empty(c);
    } else if (c->out_format == 3) {
      for (uint32_t i = 0; i < n * k; ++i, in += 3)
        out[i] =
            static_cast<uint32_t>(in[0]) << 8 | static_cast<uint32_t>(in[1]) << 16 | static_cast<uint32_t>(in[2]) << 24;
      memset(out + n * k, 0, 4u * (fs - n) * k);
      c->consumed = 3u * n * k;
      c->frame_output = 1;
      clean(c, fs * k * 4u);
    } else if (c->out_format == 0) {
      // The two upper bytes of every sample, one word per sample frame of
      // a stereo pair (a mono stream on both halves).
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t l = in[1] | static_cast<uint32_t>(in[2]) << 8;
        const uint32_t r = k >= 2 ? (in[4] | static_cast<uint32_t>(in[5]) << 8) : l;
        out[i] = l | r << 16;
        in += 3u * k;
      }
      memset(out + n, 0, 4u * (fs - n));
      c->consumed = 3u * n * k;
      c->frame_output = 1;
      clean(c, fs * 4u);
    } else {
      c->consumed = 3u * n * k;
      c->frame_output = 1;
    }
  } else if (c->pcm_bits == 16) {
    if (k == 1) {
      if (n > avail / 2u) n = avail / 2u;
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t s = in[2 * i] | static_cast<uint32_t>(in[2 * i + 1]) << 8;
        out[i] = s | s << 16;
      }
      c->consumed = 2u * n;
    } else {
      if (n > avail / 4u) n = avail / 4u;
      memcpy(out, in, 4u * n);
      c->consumed = 4u * n;
    }
    if (n == 0) {
      empty(c);
    } else {
      memset(out + n, 0, 4u * (fs - n));
      c->frame_output = 1;
      clean(c, fs * 4u);
    }
  }
  // Other widths are not decoded: the frame counts as full.
  c->dec_error = 0;
  c->samples_in_frame = c->frame_samples;
}

// Big-endian 16-bit PCM, stereo (a mono stream is played on both
// channels, as the little-endian decoder does).
void pcm_be_decode(adec_ctx_t* c) {
  const uint32_t per = c->stream_channels == 1 ? 2u : 4u;
  uint32_t n = c->frame_samples;
  if (n > c->coded_bytes / per) n = c->coded_bytes / per;
  if (n == 0) {
    empty(c);
  } else {
    const uint8_t* in = c->rd;
    uint8_t* out = c->pcm;
    for (uint32_t i = 0; i < n; ++i, in += per, out += 4) {
      out[0] = in[1];
      out[1] = in[0];
      out[2] = in[per - 1];
      out[3] = in[per - 2];
    }
    memset(words(c) + n, 0, 4u * (c->frame_samples - n));
    c->consumed = per * n;
    c->frame_output = 1;
    clean(c, c->frame_samples * 4u);
  }
  c->dec_error = 0;
  c->samples_in_frame = c->frame_samples;
}

void g711_open(adec_ctx_t* c) {
  g711_dec_obj_t* o = static_cast<g711_dec_obj_t*>(c->obj[1]);
  if (!o) return;
  uint32_t law = c->type & 0x0fu;
  if (law > 1) {
    printk("ADEC: Wrong G.711 Type setting !!");
    law = 0;
  }
  o->law = static_cast<uint16_t>(law);
  o->channels = c->stream_channels;
  o->samples = c->frame_samples;
  o->progress = 0;
  c->consumed = 0;
}

void g711_clear(adec_ctx_t* c) {
  g711_dec_obj_t* o = static_cast<g711_dec_obj_t*>(c->obj[1]);
  if (o) o->progress = 0;
  c->consumed = 0;
}

// Expands one frame of codes (one byte per channel sample) into 16-bit
// sample-frame words.
void g711_decode(adec_ctx_t* c) {
  g711_dec_obj_t* o = static_cast<g711_dec_obj_t*>(c->obj[1]);
  if (!o) return;
  o->in = c->rd;
  o->out = c->pcm;
  const uint32_t k = o->channels >= 2 ? 2u : 1u, fs = c->frame_samples;
  uint32_t n = c->coded_bytes / k;
  if (n > fs) n = fs;
  if (n == 0) {
    empty(c);
    return;
  }
  uint32_t* out = words(c);
  for (uint32_t i = 0; i < n; ++i) {
    const uint16_t l = static_cast<uint16_t>(g711_expand(o->in[i * k], o->law));
    const uint16_t r = k == 2 ? static_cast<uint16_t>(g711_expand(o->in[i * k + 1], o->law)) : l;
    out[i] = l | static_cast<uint32_t>(r) << 16;
  }
  memset(out + n, 0, 4u * (fs - n));
  o->progress += n;
  c->consumed = n * k;
  c->frame_output = 1;
  c->samples_in_frame = fs;
  clean(c, fs * 4u);
}

void adpcm_open(adec_ctx_t* c) {
  adpcm_dec_obj_t* o = static_cast<adpcm_dec_obj_t*>(c->obj[6]);
  if (!o) return;
  o->samples = c->frame_samples;
  o->channels = static_cast<uint8_t>(c->stream_channels == 2 ? 2 : 1);
  o->consumed = 0;
  adpcm_dec_get_version(&o->version);
}

void adpcm_clear(adec_ctx_t* c) {
  adpcm_dec_obj_t* o = static_cast<adpcm_dec_obj_t*>(c->obj[6]);
  if (o) o->consumed = 0;
}

void adpcm_decode(adec_ctx_t* c) {
  adpcm_dec_obj_t* o = static_cast<adpcm_dec_obj_t*>(c->obj[6]);
  if (!o) return;
  o->in = c->rd;
  o->out = c->pcm;
  o->avail = c->coded_bytes;
  adpcm_dec_block(o);
  clean(c, o->samples * 4u);
  c->consumed = o->consumed;
  c->frame_output = 1;
  c->samples_in_frame = c->frame_samples;
}

// AAC (type index 2).
aacdec::aac_dec_obj_t* aac_of(adec_ctx_t* c) { return static_cast<aacdec::aac_dec_obj_t*>(c->obj[2]); }

void aac_open(adec_ctx_t* c) {
  aacdec::aac_dec_obj_t* o = aac_of(c);
  if (!o) return;
  o->work = g_aac_work;
  aacdec::aac_dec_open(o);
  adec_aac_set_params();
}

void aac_reset(adec_ctx_t* c) {
  if (aacdec::aac_dec_obj_t* o = aac_of(c)) aacdec::aac_dec_setup(o);
}

void aac_decode(adec_ctx_t* c) {
  aacdec::aac_dec_obj_t* o = aac_of(c);
  if (!o) return;
  o->output = words(c) + c->samples_in_frame;
  o->input = c->rd;
  o->input_bytes = c->coded_bytes;
  aacdec::aac_dec_prepare_input(o);
  aacdec::aac_dec_decode_frame(o);
  // Too little input for a whole block is the ordinary state between two
  // slices of a stream, not a decode error: it only asks for more input.
  if (o->error != 0 && o->error != aacdec::AAC_DEC_NEED_MORE_DATA) {
    printk("AAC DEC Error [%d:%s]", static_cast<int>(c->frames_decoded), aacdec::aac_dec_error_name(o->error));
    c->dec_error = o->error;
  }
  c->input_exhausted = o->need_more_data;
  if (o->sample_rate) c->sample_rate = o->sample_rate;
  c->frame_output = o->output_produced;
  if (o->output_produced) {
    // A PCM frame holds two core frames, or one frame with SBR.
    c->samples_in_frame += o->sbr_flag ? c->frame_samples : c->frame_samples / 2u;
    clean(c, c->frame_samples * 4u);
  }
  c->consumed = o->consumed;
}

// MPEG audio (type index 3).
void mpa_open(adec_ctx_t* c) {
  if (mpadec::mpa_dec_obj_t* o = static_cast<mpadec::mpa_dec_obj_t*>(c->obj[3])) mpadec::mpa_dec_open(o);
}

void mpa_decode(adec_ctx_t* c) {
  mpadec::mpa_dec_obj_t* o = static_cast<mpadec::mpa_dec_obj_t*>(c->obj[3]);
  if (!o) return;
  o->output = reinterpret_cast<int16_t*>(words(c) + c->samples_in_frame);
  o->input = c->rd;
  o->input_bytes = c->coded_bytes;
  o->end_flag = (c->cur.type != 0 || c->cur.eos) ? 1 : 0;
  o->consumed = 0;
  mpadec::mpa_dec_decode_frame(o);
  if (o->sample_rate) c->sample_rate = o->sample_rate;
  const uint8_t produced = o->output_bytes != 0 ? 1 : 0;
  c->frame_output = produced;
  if (produced) {
    c->samples_in_frame += o->output_bytes / 4u;
    c->frame_partial = c->samples_in_frame < c->frame_samples;
    clean(c, c->frame_samples * 4u);
  }
  c->consumed = o->consumed;
  c->input_exhausted = o->status;
  c->dec_error = 0;
}

// AC-3 (type index 5): 16-bit stereo output, the stream's channels mixed
// down to two.
ac3dec::ac3_dec_obj_t* ac3_of(adec_ctx_t* c) { return static_cast<ac3dec::ac3_dec_obj_t*>(c->obj[5]); }

void ac3_configure(ac3dec::ac3_dec_obj_t* o) {
  o->output_configuration = 2;
  o->output_channels = 2;
  o->word_length = 0;  // interleaved 16-bit samples
  o->lfe_output = 0;
  o->channel_order = 0;
}

void ac3_open(adec_ctx_t* c) {
  ac3dec::ac3_dec_obj_t* o = ac3_of(c);
  if (!o) return;
  ac3_configure(o);
  ac3dec::ac3_dec_open(o);
  g_ac3_order_pending = true;
}

void ac3_reset(adec_ctx_t* c) {
  if (ac3dec::ac3_dec_obj_t* o = ac3_of(c)) ac3dec::ac3_dec_reset(o);
}

void ac3_decode(adec_ctx_t* c) {
  ac3dec::ac3_dec_obj_t* o = ac3_of(c);
  if (!o) return;
  // The first bytes of the stream tell its byte order (0x0b 0x77: A/52
  // order; 0x77 0x0b: 16-bit little-endian words); the decoder is opened
  // again with it.
  if (g_ac3_order_pending && c->coded_bytes >= 2) {
    o->byte_order = (c->rd[0] == 0x0b && c->rd[1] == 0x77) ? 1 : 0;
    ac3_configure(o);
    ac3dec::ac3_dec_open(o);
    g_ac3_order_pending = false;
  }
  // A sync frame fills a whole PCM frame: it goes behind the samples
  // already there (none, as every produced frame completes one), never at
  // a fixed half-frame offset that would run past the frame's end.
  o->output = reinterpret_cast<int16_t*>(words(c) + (c->frame_partial ? c->samples_in_frame : 0u));
  o->input = c->rd;
  o->input_bytes = static_cast<uint16_t>(c->coded_bytes > 0xffffu ? 0xffffu : c->coded_bytes);
  ac3dec::ac3_dec_decode_frame(o);
  if (o->sample_rate) c->sample_rate = o->sample_rate;
  c->frame_output = o->frame_produced;
  if (o->frame_produced) {
    c->samples_in_frame = c->frame_samples;
    clean(c, c->frame_samples * 4u);
  }
  c->consumed = o->consumed;
  if (o->status) printk("AC3DEC err_msg = %d", o->status);
  if (o->fatal_error) printk("AC3DEC fatal error: 0x%x", static_cast<unsigned>(o->fatal_error));
  if (o->warning && o->warning_report == 1) printk("AC3DEC warning: 0x%x", static_cast<unsigned>(o->warning));
  c->dec_error = 0;
}

struct OpRow {
  adec_op_fn op[ADEC_OPS];
};

// The operation tables by type index.
constexpr OpRow kOps[8] = {
    {{nop, nop, pcm_decode, nop, nop}},
    {{g711_open, g711_clear, g711_decode, g711_clear, nop}},
    {{aac_open, aac_reset, aac_decode, nop, nop}},
    {{mpa_open, nop, mpa_decode, nop, nop}},
    {{nop, nop, nop, nop, nop}},
    {{ac3_open, ac3_reset, ac3_decode, nop, nop}},
    {{adpcm_open, adpcm_clear, adpcm_decode, adpcm_clear, nop}},
    {{nop, nop, pcm_be_decode, nop, nop}},
};

}  // namespace

extern "C" {

void adec_get_ac3_info(uint32_t* out) {
  adec_ctx_t* c = adec_ctx();
  const ID m = audio_task_ids(AUDIO_TASK_DEC)->mutex;
  if (m > 0) loc_mtx(m);
  const ac3dec::ac3_dec_obj_t* o = ac3_of(c);
  if (out && c->type == 0x50 && o) memcpy(out, o->stream_information, sizeof(o->stream_information));
  if (m > 0) unl_mtx(m);
}

g711_dec_obj_t* adec_g711_obj(void) { return &g_g711; }
adpcm_dec_obj_t* adec_adpcm_obj(void) { return &g_adpcm; }

void adec_aac_set_params(void) {
  adec_ctx_t* c = adec_ctx();
  aacdec::aac_dec_obj_t* o = aac_of(c);
  if (!o) return;
  o->stream_format = c->aac_format;
  o->configured_sample_rate = c->sample_rate;
  o->extra_configuration = c->aac_config;
  o->output_channels = c->out_channels ? c->out_channels : 2u;
}

void adec_op(adec_ctx_t* c, uint32_t op) {
  const uint32_t idx = c->type >> 4;
  if (idx >= 8 || op >= ADEC_OPS) return;
  kOps[idx].op[op](c);
}

int16_t g711_expand(uint8_t code, uint32_t law) {
  if (law == 1) {
    // mu-law: complemented code, 3-bit segment and 4-bit step, bias 0x84.
    const uint32_t u = static_cast<uint8_t>(~code);
    const int32_t mag = ((static_cast<int32_t>(u & 0x0fu) << 3) + 0x84) << ((u >> 4) & 7u);
    return static_cast<int16_t>((u & 0x80u) ? 0x84 - mag : mag - 0x84);
  }
  // A-law: even bits inverted; segment 0 is linear.
  const uint32_t a = code ^ 0x55u;
  const uint32_t seg = (a >> 4) & 7u;
  int32_t mag = static_cast<int32_t>(a & 0x0fu) << 4;
  mag = seg == 0 ? mag + 8 : (mag + 0x108) << (seg - 1);
  return static_cast<int16_t>((a & 0x80u) ? mag : -mag);
}

uint32_t adpcm_dec_block(adpcm_dec_obj_t* o) {
  const uint32_t n = o->samples, ch = o->channels == 2 ? 2u : 1u;
  const uint32_t whole = ch == 2 ? n + 7u : 4u + (n ? (n - 1u) / 2u : 0u);
  uint32_t avail = o->avail;
  int16_t* out = mem_as<int16_t>(o->out);
  const uint8_t* in = o->in;
  if (avail > whole) avail = whole;
  if (avail < 4u * ch || n == 0) {
    memset(out, 0, 4u * n);
    o->consumed = static_cast<uint16_t>(o->avail);
    return o->consumed;
  }
  // Data bytes to decode: whole groups of four per channel.
  const uint32_t data = ch == 2 ? ((avail - 8u) & ~7u) : ((avail - 4u) & ~3u);
  int32_t pred[2];
  int32_t idx[2];
  for (uint32_t c = 0; c < ch; ++c) {
    pred[c] = static_cast<int16_t>(in[4 * c] | in[4 * c + 1] << 8);
    idx[c] = in[4 * c + 2] > 88 ? 88 : in[4 * c + 2];
  }
  out[0] = static_cast<int16_t>(pred[0]);
  out[1] = static_cast<int16_t>(pred[ch - 1]);
  uint32_t k = 1;  // sample frames written
  const uint8_t* p = in + 4u * ch;
  const uint32_t groups = data / 4u / ch;
  for (uint32_t g = 0; g < groups; ++g) {
    for (uint32_t c = 0; c < ch; ++c) {
      const uint8_t* q = p + 4u * (g * ch + c);
      for (uint32_t nib = 0; nib < 8 && k + nib < n; ++nib) {
        const uint32_t code = (q[nib / 2] >> (4 * (nib & 1))) & 0xfu;
        const int32_t step = kStep[idx[c]];
        idx[c] += kIndex[code];
        idx[c] = idx[c] < 0 ? 0 : (idx[c] > 88 ? 88 : idx[c]);
        // The difference in its exact form, (2 x magnitude + 1) x step / 8,
        // as the WAV decoders of this format compute it.
        const int32_t d = ((2 * static_cast<int32_t>(code & 7u) + 1) * step) >> 3;
        int32_t v = (code & 8u) ? pred[c] - d : pred[c] + d;
        v = v < -32768 ? -32768 : (v > 32767 ? 32767 : v);
        pred[c] = v;
        const uint32_t at = 2u * (k + nib);
        out[at + c] = static_cast<int16_t>(v);
        if (ch == 1) out[at + 1] = static_cast<int16_t>(v);
      }
    }
    k += 8;
  }
  if (k > n) k = n;
  if (k < n) memset(out + 2u * k, 0, 4u * (n - k));
  o->pred[0] = static_cast<int16_t>(pred[0]);
  o->pred[1] = static_cast<int16_t>(pred[ch - 1]);
  o->index[0] = static_cast<uint8_t>(idx[0]);
  o->index[1] = static_cast<uint8_t>(idx[ch - 1]);
  // A short block reports every byte it was given as used.
  o->consumed = static_cast<uint16_t>(avail < whole ? o->avail : whole);
  return o->consumed;
}

}  // extern "C"

aacdec::aac_dec_obj_t* adec_aac_obj(void) { return &g_aac; }
mpadec::mpa_dec_obj_t* adec_mpa_obj(void) { return &g_mpa; }
ac3dec::ac3_dec_obj_t* adec_ac3_obj(void) { return &g_ac3; }
