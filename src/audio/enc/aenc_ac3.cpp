// The AC-3 encoder object of the audio encode task.
#include "src/audio/enc/aenc_ac3.h"

#include <string.h>

#include "src/arch/arch.h"
#include "src/base/mem_map.h"
#include "src/base/mem_as.h"

namespace {

struct ac3_enc_adapter_t {
  uint32_t slots;       // channel slot count
  uint32_t interleave;  // input channels
  uint32_t acmod;
  uint32_t rate_index;
  uint8_t lfe, lfe_filter;
  uint32_t fscod;
  uint8_t drc, drc2, surround_delay;
  int32_t* chan[6];
  int32_t* delay[2];
  uint32_t frmsizecod;
  ac3_enc_result_t* result;
  uint32_t frame_words;
  uint8_t swap, host;
  ac3_enc_obj_t* obj;
  uint32_t map[6];
  uint8_t ready;  // set-up accepted by the checks below
  uint16_t status;
};

ac3_enc_adapter_t g_ad = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}, {}, 0, nullptr, 0, 0, 0, nullptr, {0, 1, 2, 3, 4, 5}, 0, 0};
ac3_enc_cmd_t g_cmd;
ac3_enc_reply_t g_reply;
ac3_enc_param_t g_param;
int32_t* g_ptrs[6];
uint16_t g_strides[6];
const uint16_t g_zeros[6] = {};

// Bit rates the library codes per channel mode (A/52 bit-rate index).
bool rate_allowed(uint32_t acmod, uint32_t idx) {
  switch (acmod) {
    case 1: return idx == 4 || idx == 6 || idx == 8;
    case 0:
    case 2: return idx == 8 || idx == 10 || idx == 12 || idx == 14;
    case 7: return idx == 14 || idx == 15 || idx == 18;
    default: return false;
  }
}

uint32_t rate_index_of(uint32_t bitrate) {
  switch (bitrate) {
    case 64000: return 4;
    case 96000: return 6;
    case 128000: return 8;
    case 192000: return 10;
    case 256000: return 12;
    case 384000: return 14;
    case 448000: return 15;
    case 640000: return 18;
    default: return 15;
  }
}

}  // namespace

extern "C" {

uint32_t aenc_ac3_channel_map(uint32_t acmod, uint8_t lfe, uint32_t map[6]) {
  static const uint32_t kStereo[6] = {0, 2, 3, 3, 4, 5};
  static const uint32_t kStereoLfe[6] = {0, 5, 2, 3, 4, 5};
  static const uint32_t kMono[6] = {1, 5, 2, 3, 4, 5};
  static const uint32_t kFive[6] = {0, 3, 1, 2, 4, 5};
  const uint32_t* m;
  uint32_t coded;
  if (acmod == 0 || acmod == 2) {
    m = lfe ? kStereoLfe : kStereo;
    coded = 2;
  } else if (acmod == 1) {
    m = kMono;
    coded = 1;
  } else {
    m = kFive;
    coded = 5;
  }
  memcpy(map, m, 6 * sizeof(uint32_t));
  return coded;
}

int aenc_ac3_setup(void) {
  aenc_ctx_t* ctx = aenc_ctx();
  ac3_enc_obj_t* o = ctx->obj_ac3;
  g_ad.ready = 0;
  g_ad.status = AC3_ENC_ERR_CONFIG;
  if (!o) return -1;
  if (ctx->work) o->work = ctx->work;
  if (!o->work) return -1;
  o->rate = ctx->rate;
  g_ad.obj = o;
  memset(&o->version, 0, sizeof(o->version));
  memcpy(o->version.revision, "1542", 5);
  memcpy(o->version.location, "src/audio/ac3enc", 17);

  uint8_t* w = static_cast<uint8_t*>(o->work);
  ac3_enc_work[0] = w + AENC_AC3_WORK1;
  ac3_enc_work[1] = w + AENC_AC3_WORK2;
  ac3_enc_work[2] = w + AENC_AC3_WORK3;
  ac3_enc_work[3] = w + AENC_AC3_WORK4;
  ac3_enc_error_word = &o->ac3_enc_error_bits;

  g_ad.drc = static_cast<uint8_t>(o->drc);
  g_ad.drc2 = static_cast<uint8_t>(o->drc2);
  o->frames = 0;
  o->coded_channels = 0;
  g_ad.lfe = o->lfe;
  g_ad.lfe_filter = o->lfe_filter;
  g_ad.surround_delay = o->surround_delay;
  if (o->rate == 48000)
    g_ad.fscod = 0;
  else if (o->rate == 44100)
    g_ad.fscod = 1;
  else if (o->rate == 32000)
    g_ad.fscod = 2;

  uint32_t acmod = o->acmod;
  const uint32_t coded = aenc_ac3_channel_map(acmod, g_ad.lfe, g_ad.map);
  if (acmod >= 3) acmod = 7;
  g_ad.acmod = acmod;
  o->acmod = static_cast<uint16_t>(acmod);
  o->coded_channels = static_cast<uint16_t>(coded + g_ad.lfe);
  g_ad.interleave = o->in_channels;
  g_ad.slots = o->coded_channels;

  for (int i = 0; i < 6; ++i) {
    g_ad.chan[i] = mem_as<int32_t>(w + AENC_AC3_CHANNELS + 6144u * static_cast<uint32_t>(i));
    g_ptrs[i] = g_ad.chan[i];
    g_strides[i] = 1;
  }
  g_ad.delay[0] = mem_as<int32_t>(w + AENC_AC3_DELAY);
  g_ad.delay[1] = g_ad.delay[0] + AENC_AC3_SURROUND_DELAY;
  memset(w + AENC_AC3_CHANNELS, 0, 6u * 6144u + 2u * AENC_AC3_SURROUND_DELAY * 4u);

  g_ad.rate_index = rate_index_of(o->bitrate);
  ac3_enc_command(&g_reply, ac3_enc_cmd_t{AC3_ENC_CMD_RESET, 0, nullptr, 0});

  g_ad.swap = o->swap;
  g_ad.host = o->host_mode;
  if (o->host_mode) {
    g_ad.swap = 0;
    for (uint32_t i = 0; i < 6; ++i) g_ad.map[i] = i;
  }
  // The developer channel answers only in the firmware's own host mode.
  ac3_enc_host_enabled = g_ad.host;
  ac3_enc_swap = g_ad.swap;

  // Refuse what the library cannot code here, so that no frame of this
  // recording is reported as coded.
  if (g_ad.fscod != 0 || o->rate != 48000) {
    g_ad.status = AC3_ENC_ERR_FSCOD;
    o->ac3_enc_error_bits |= AC3E_FSCOD;
    return -1;
  }
  if (!rate_allowed(g_ad.acmod, g_ad.rate_index) || (g_ad.lfe && g_ad.acmod != 7) ||
      (o->in_channels != 2 && o->in_channels != 6) || o->in_channels < g_ad.slots) {
    g_ad.status = AC3_ENC_ERR_RATE;
    o->ac3_enc_error_bits |= AC3E_RATE;
    return -1;
  }
  g_ad.ready = 1;
  g_ad.status = 0;
  return 0;
}

int aenc_ac3_init(void) {
  g_ad.frmsizecod = 2 * g_ad.rate_index;
  g_param = ac3_enc_param_t{};
  g_param.field_count = 11;
  g_param.inputs = g_ptrs;
  g_param.strides = g_strides;
  g_param.spare = g_zeros;
  g_param.config =
      static_cast<uint16_t>((g_ad.fscod << 12) | (g_ad.drc << 11) | (g_ad.drc2 << 10) | (g_ad.lfe << 3) | g_ad.acmod);
  g_param.rate = static_cast<uint16_t>(g_ad.frmsizecod << 8);
  g_param.options = static_cast<uint16_t>(g_ad.lfe_filter << 10);
  g_cmd = ac3_enc_cmd_t{AC3_ENC_CMD_ENCODE, 0, &g_param, 0};
  return g_ad.ready ? 0 : -1;
}

int aenc_ac3_encode(void) {
  aenc_ctx_t* ctx = aenc_ctx();
  ac3_enc_obj_t* o = g_ad.obj;
  ctx->coded_bytes = 0;
  if (!o || !g_ad.ready) return -1;
  o->in = ctx->in_ptr;
  o->out = ctx->out_ptr;
  if (g_ad.host) {
    g_param.request = o->host_request;
    g_param.response = o->host_response;
  } else {
    g_param.request = nullptr;
    g_param.response = nullptr;
    const int32_t* in = mem_as<const int32_t>(o->in);
    const uint32_t step = g_ad.interleave;
    for (uint32_t i = 0; i < g_ad.slots; ++i) {
      const uint32_t b = g_ad.map[i];
      int32_t* dst = g_ad.chan[b];
      const int32_t* src = in + i;
      if (g_ad.surround_delay && (b == 3 || b == 4)) {
        int32_t* line = g_ad.delay[b - 3];
        memcpy(dst, line, AENC_AC3_SURROUND_DELAY * 4u);
        uint32_t k = 0;
        for (; k < 1536u - AENC_AC3_SURROUND_DELAY; ++k) dst[AENC_AC3_SURROUND_DELAY + k] = src[k * step];
        for (uint32_t j = 0; j < AENC_AC3_SURROUND_DELAY; ++j, ++k) line[j] = src[k * step];
      } else {
        for (uint32_t k = 0; k < 1536u; ++k) dst[k] = src[k * step];
      }
    }
  }
  g_param.inputs = g_ptrs;
  g_param.output = mem_as<uint16_t>(o->out);
  ac3_enc_command(&g_reply, g_cmd);
  g_ad.result = g_reply.result;
  g_ad.status = g_reply.status;
  g_ad.frame_words = (g_reply.status == 0 && g_reply.result) ? g_reply.result->frame_words : 0;
  ctx->in_ptr += ctx->frame_samples * g_ad.interleave * 4u;
  if (g_ad.frame_words == 0) {
    // A refused frame (or a developer command) has nothing to commit.
    o->coded_bits = 0;
    return g_reply.status == 0 ? 0 : -1;
  }
  o->frames += 1;
  o->coded_bits = g_ad.frame_words * 16u;
  ctx->coded_bytes = (o->coded_bits + 7u) / 8u;
  const uint32_t bus = dram_bus(ctx->out_ptr);
  if (bus) clean_flush_d_cache(bus, ctx->coded_bytes);
  return 0;
}

uint16_t aenc_ac3_last_status(void) { return g_ad.status; }

}  // extern "C"
