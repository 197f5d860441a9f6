/*
 * AAC encoder library: the outer layer (memory sizes, parameter check,
 * open, per-frame encode, reconfiguration, buffer fullness).
 */
#include "aac_enc.h"

#include <cstddef>

#include "aac_core.h"
#include "sbrenc.h"
#include "src/base/mem_as.h"

namespace {

const uint32_t kPcmWords = 2376; /* 4752 samples, two per word */

/* How far the SBR analysis runs behind the core's input in the SBR modes,
 * in input samples (the down-sampler's 25 come on top): twice the core's
 * delay of 1600 core samples, plus the SBR decoder's 6 QMF slots of 64,
 * less the SBR frame's own lag of half a frame (8 energy rows, 1024
 * samples), plus one. With it the decoded high band starts with the core's
 * low band; with 296 it came about one frame early and the decoder's gains,
 * meeting a silent core, blew up at note onsets. */
const uint32_t kSbrDelay = 2 * 1600 + 6 * 64 - 1024 + 1;
/* The SBR modes' PCM buffer: the delay line and the newest 2048 words; it
 * runs on past the record's own buffer into the instance block. */
const uint32_t kSbrPcmWords = kSbrDelay + 25 + 2048;

/* The outer layer's record at the start of the instance block. */
struct aac_enc_state {
  int16_t* pcm; /* pcm_store, continued behind the record in the SBR modes */
  aac_core* core;
  sbr_encoder_t* sbr; /* SBR encoder: null when SBR is off */
  aac_downsampler_t down[2];
  aac_core_config config;
  uint32_t input_offset;
  aac_mem_cursor cursor;
  uint32_t mode;
  uint32_t input_rate;
  uint32_t ps;
  uint8_t* instance_end;
  int16_t pcm_store[2 * kPcmWords]; /* last: the SBR modes' buffer continues behind it */
};

/* The one SBR configuration record of the library (filled by open and
 * reconfiguration, read by the SBR set-up, which copies what it keeps). */
sbr_config_t g_sbr_config;

const uint32_t kSfiRates[12] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
const uint32_t kSfiThresholds[12] = {92017, 75132, 55426, 46009, 37566, 27713, 23004, 18783, 13856, 11502, 9391, 0};

/* Instance words of AAC-LC and of the SBR modes. */
const uint32_t kInstanceLc = 9320, kInstanceSbr = 21078 + (kSbrPcmWords - kPcmWords);
const uint32_t kScratchBSbr = 8018;

int valid_handle(const aac_enc_handle_t* h) { return h && h->instance && h->scratch_a && h->scratch_b; }

/* Rate the core codes at: the input rate, halved by the SBR modes (their
 * down-samplers deliver half-rate signal at open and after a
 * reconfiguration alike). */
uint32_t core_rate_of(uint32_t rate, uint32_t mode) { return mode == 0 ? rate : rate / 2; }

/* Fills the core configuration from the arguments. */
void fill_config(aac_core_config* c, uint32_t rate, uint32_t channels, uint32_t bit_rate, uint32_t tns,
                 uint32_t extra_mode, uint32_t core_channels) {
  *c = aac_core_config{};
  c->sample_rate = (int32_t)rate;
  c->bit_rate = (int32_t)bit_rate;
  c->in_channels = (int32_t)channels;
  c->core_channels = (int32_t)core_channels;
  /* The band the bit rate carries (an SBR mode sets its crossover instead). */
  c->bandwidth = aac_core_natural_bandwidth((int32_t)bit_rate, (int32_t)rate, (int32_t)core_channels);
  c->tns = (int32_t)tns;
  c->extra_mode = (int32_t)extra_mode;
  c->anc_rate = -1;
}

/* Whether the SBR tuning table holds a row for an SBR mode's bit rate,
 * core channels and core rate (always true for AAC-LC). The memory-size
 * query and open both ask it, so a size granted is a mode open takes. */
int sbr_row_exists(uint32_t rate, uint32_t channels, uint32_t bit_rate, uint32_t mode) {
  if (mode == 0) return 1;
  int32_t core_rate = 0;
  int32_t core_channels = mode == 3 ? 1 : (int32_t)channels;
  return sbr_is_available((int32_t)bit_rate, 0, core_channels, (int32_t)rate, &core_rate);
}

/* Common checks of open and reconfigure; returns 0 or an error code. */
int check_mode(uint32_t rate, uint32_t channels, uint32_t bit_rate, uint32_t mode, uint32_t tuning,
               uint32_t extra_mode) {
  int r = aac_enc_check_params(rate, channels, bit_rate, mode);
  if (r) return r;
  if (tuning > 1 || extra_mode > 3) return 6;
  if (mode == 3 && channels != 2) return 6;
  if (!sbr_row_exists(rate, channels, bit_rate, mode)) return 6;
  return 0;
}

}  // namespace

static_assert(sizeof(aac_enc_state) % 4 == 0, "record keeps word alignment");

int aac_enc_get_build_info(aac_enc_build_info_t* info) {
  if (!info) return 1;
  info->major = 1;
  info->minor = 2;
  info->patch = 0;
  const char date[12] = "Aug 20 2010";
  for (int i = 0; i < 12; i++) info->date[i] = date[i];
  return 0;
}

int aac_enc_check_params(uint32_t rate, uint32_t n, uint32_t bit_rate, uint32_t mode) {
  if (mode != 0 && mode != 1 && mode != 3) return 6;
  if (n != 1 && n != 2) return 4;
  uint32_t lo, hi;
  if (mode == 0) {
    if (rate == 8000 || rate == 11025 || rate == 12000) {
      lo = 8000 * n;
      hi = 40000 * n;
    } else if (rate == 16000 || rate == 22050 || rate == 24000) {
      lo = 16000 * n;
      hi = 80000 * n;
    } else if (rate == 32000 || rate == 44100 || rate == 48000) {
      lo = 16000 * n;
      hi = 160000 * n;
    } else {
      return 3;
    }
  } else {
    if (rate != 32000 && rate != 44100 && rate != 48000) return 3;
    if (mode == 1) {
      lo = 14000 * n;
      hi = 64000 * n;
    } else {
      if (n != 2) return 6;
      lo = 16000;
      hi = 64000;
    }
  }
  if (bit_rate < lo || bit_rate > hi) return 5;
  return 0;
}

int aac_enc_get_mem_size(aac_enc_mem_size_t* sizes, uint32_t rate, uint32_t channels, uint32_t bit_rate,
                         uint32_t mode) {
  if (!sizes) return 1;
  int r = aac_enc_check_params(rate, channels, bit_rate, mode);
  if (r) return r;
  if (!sbr_row_exists(rate, channels, bit_rate, mode)) return 6;
  int sbr = mode != 0;
  sizes->scratch_a = 1024;
  sizes->scratch_b = sbr ? 8018 : 3922;
  sizes->instance = sbr ? kInstanceSbr : kInstanceLc;
  return 0;
}

static_assert(sizeof(aac_enc_state) + sizeof(aac_core) + 16 <= kInstanceLc * 4,
              "the encoder's state fits the instance size it reports");

int aac_enc_open(aac_enc_handle_t* h, uint32_t rate, uint32_t channels, uint32_t bit_rate, uint32_t mode,
                 uint32_t tuning, uint32_t tns, uint32_t extra_mode) {
  if (!valid_handle(h)) return 1;
  aac_enc_state* s = (aac_enc_state*)h->instance;
  s->pcm = mem_as<int16_t>(static_cast<uint8_t*>(h->instance) + offsetof(aac_enc_state, pcm_store));
  s->cursor.instance = (uint8_t*)h->instance + ((sizeof(aac_enc_state) + 7) & ~7u);
  s->cursor.scratch_a = (uint8_t*)h->scratch_a;
  s->cursor.scratch_b = (uint8_t*)h->scratch_b;
  s->input_offset = 296;
  s->core = nullptr;
  s->sbr = nullptr;
  int r = check_mode(rate, channels, bit_rate, mode, tuning, extra_mode);
  if (r) return r;
  s->mode = mode;
  s->input_rate = rate;
  s->ps = mode == 3;
  s->instance_end = (uint8_t*)h->instance + kInstanceSbr * 4;
  uint32_t core_channels = s->ps ? 1 : channels;
  fill_config(&s->config, core_rate_of(rate, mode), channels, bit_rate, tns, extra_mode, core_channels);
  s->input_offset = 0;
  if (mode != 0) {
    s->cursor.instance =
        (uint8_t*)h->instance + ((offsetof(aac_enc_state, pcm_store) + 4 * kSbrPcmWords + 7) & ~(size_t)7);
    sbr_config_t* c = &g_sbr_config;
    sbr_config_defaults(c, 2, 1024);
    if (!sbr_config_adjust(c, (int32_t)bit_rate, (int32_t)core_channels, (int32_t)(rate / 2), 8, 24000, 0,
                           (int32_t)tuning, (int32_t)s->ps, 0, 1000))
      return 6;
    int32_t bw = 0;
    uint8_t* inst = s->cursor.instance;
    int r2 = sbr_open(&s->sbr, c, &bw, &inst, s->instance_end, s->cursor.scratch_b + 8192, kScratchBSbr * 4 - 8192);
    if (r2) return r2 == 2 ? 1 : 6;
    s->cursor.instance = inst;
    s->config.bandwidth = bw;
    for (int ch = 0; ch < 2; ch++) aac_downsampler_init(&s->down[ch], (int32_t)rate, (int32_t)(rate / 2));
    s->input_offset = kSbrDelay + (uint32_t)s->down[0].delay;
  }
  if (aac_core_open(&s->core, &s->config, &s->cursor)) return 1;
  for (uint32_t i = 0; i < 2 * (s->sbr ? kSbrPcmWords : kPcmWords); i++) s->pcm[i] = 0;
  return 0;
}

int aac_enc_encode(aac_enc_handle_t* h, const int16_t* pcm, aac_enc_out_t* out, uint32_t header_bits,
                   uint32_t max_frame_bits) {
  (void)max_frame_bits;
  if (!valid_handle(h) || !pcm || !out || !out->data) return 1;
  aac_enc_state* s = (aac_enc_state*)h->instance;
  if (!s->core) return 1;
  uint32_t off = s->input_offset;
  uint32_t n = s->sbr ? 2048 : 1024;
  int16_t* buf = s->pcm + 2 * off;
  if (s->config.in_channels == 2) {
    for (uint32_t i = 0; i < 2 * n; i++) buf[i] = pcm[i];
  } else {
    for (uint32_t i = 0; i < n; i++) buf[2 * i] = pcm[i];
  }
  int32_t sbr_bytes = 0;
  uint8_t sbr_payload[SBR_PAYLOAD_MAX];
  if (s->sbr) {
    /* SBR sees the input delayed by the input offset, which keeps it in step
     * with the core behind the down-sampler. */
    sbr_encode_frame(s->sbr, s->pcm, 2, &sbr_bytes, sbr_payload, 0);
    /* The last offset's worth of input is the next frame's delay line. */
    for (uint32_t i = 0; i < 2 * off; i++) s->pcm[i] = s->pcm[2 * 2048 + i];
    if (s->ps)
      for (uint32_t i = 0; i < n; i++) buf[2 * i] = (int16_t)((buf[2 * i] + buf[2 * i + 1]) >> 1);
    int32_t core_ch = s->ps ? 1 : s->config.in_channels;
    for (int32_t ch = core_ch - 1; ch >= 0; ch--)
      aac_downsampler_run(&s->down[ch], buf + ch, (int32_t)n, 2, buf + ch, nullptr, 2);
  }
  int32_t bytes = 0;
  aac_core_encode_frame(s->core, buf, s->sbr ? sbr_payload : nullptr, sbr_bytes, out->data, (int32_t)out->start_bit,
                        &bytes, (int32_t)header_bits);
  out->end_bit = out->start_bit + 8 * (uint32_t)bytes;
  return 0;
}

uint32_t aac_enc_get_buffer_fullness(aac_enc_handle_t* h) {
  if (!valid_handle(h)) return 0;
  aac_enc_state* s = (aac_enc_state*)h->instance;
  if (!s->core) return 0;
  int32_t n = s->core->element_info.n_channels;
  return (uint32_t)(s->core->qc.bitres_total / 32 / (n > 0 ? n : 1));
}

int aac_enc_reconfig(aac_enc_handle_t* h, uint32_t rate, uint32_t channels, uint32_t bit_rate, uint32_t mode,
                     uint32_t tuning, uint32_t tns, uint32_t extra_mode) {
  if (!valid_handle(h)) return 1;
  aac_enc_state* s = (aac_enc_state*)h->instance;
  int r = check_mode(rate, channels, bit_rate, mode, tuning, extra_mode);
  if (r) return r;
  if (!s->core || channels != (uint32_t)s->config.in_channels || rate != s->input_rate || mode != s->mode) return 1;
  aac_core_config c;
  uint32_t core_channels = s->ps ? 1 : channels;
  fill_config(&c, core_rate_of(rate, mode), channels, bit_rate, tns, extra_mode, core_channels);
  if (s->sbr) {
    if (!sbr_config_readjust(&g_sbr_config, (int32_t)bit_rate, (int32_t)core_channels, (int32_t)(rate / 2), 8, 24000, 0,
                             (int32_t)tuning))
      return 6;
    if (sbr_reopen(s->sbr, &g_sbr_config)) return 1;
    c.bandwidth = s->config.bandwidth; /* the crossover stays */
  }
  if (aac_core_reopen(s->core, &c)) return 1;
  s->config = c;
  return 0;
}

int aac_enc_sfi_from_rate(uint32_t rate) {
  for (int i = 0; i < 12; i++)
    if (rate > kSfiThresholds[i]) return i;
  return 15;
}

int32_t aac_enc_rate_from_sfi(uint32_t index) {
  if (index >= 12) return -1;
  return (int32_t)kSfiRates[index];
}
