// The AAC encoder object of the audio encode task.
#include "src/audio/enc/aenc_aac.h"

#include <string.h>

#include "src/arch/arch.h"
#include "src/audio/enc/ain_task.h"
#include "src/audio/audio_task.h"
#include "src/base/mem_map.h"
#include "src/base/mem_as.h"

namespace {

// State kept between calls: aenc_aac_setup fills it and clears opened, aenc_aac_open sets opened,
// and aenc_aac_encode relies on both having run.
struct aac_enc_adapter_t {
  aac_enc_handle_t* handle;
  uint32_t frames;  // frames since set-up (periodic reconfiguration)
  uint32_t period;  // frames between reconfigurations, 0 never
  aac_tx_t* tx;
  int opened;  // the library accepted its configuration
};

aac_enc_adapter_t g_ad;
aac_enc_handle_t g_handle;
aac_enc_out_t g_out;
aac_enc_mem_size_t g_sizes;

// Sets up the transport of the object's letter.
void setup_transport(aac_enc_obj_t* o) {
  // Index of the core rate, not of the output rate: in a nonzero mode the core runs at half rate,
  // so 48000 Hz output is signalled here as 24000.
  int sfi = aac_enc_sfi_from_rate(o->core_rate);
  switch (o->transport) {
    case 't': {
      aac_adts_t h = {1, 1, 1, (uint8_t)sfi, 0, (uint8_t)o->core_channels, 0, 0};
      aac_tx_init_adts(g_ad.tx, &h);
      break;
    }
    case 'a': {
      aac_adif_t a;
      memset(&a, 0, sizeof a);
      a.bitstream_type = 1;
      a.bitrate = o->bitrate;
      a.num_program_config_elements = 1;
      a.pce.object_type = 1;
      a.pce.sampling_frequency_index = (uint8_t)sfi;
      a.pce.num_front_channel_elements = 1;
      // 1 marks a channel pair, 0 a single channel.
      a.pce.front[0][0] = o->core_channels == 2;
      aac_tx_init_adif(g_ad.tx, &a);
      break;
    }
    case 'l': {
      aac_latm_t l;
      memset(&l, 0, sizeof l);
      l.mux_config_present = 1;
      l.repetition = 500;
      if (o->mode != 0)
        aac_tx_init_asc_sbr(&l.asc, o->core_rate, o->core_channels, o->mode == 3);
      else
        aac_tx_init_asc(&l.asc, o->core_rate, o->core_channels);
      aac_tx_init_loas(g_ad.tx, &l);
      break;
    }
    case 'r': aac_tx_init_raw(g_ad.tx); break;
    default: break;
  }
}

// Each difference of neighbouring offsets is the byte size of one region of the work buffer, so
// moving an offset changes the room of the region before it.
static_assert(AENC_AAC_TX - AENC_AAC_SCRATCH_B >= 8018u * 4u, "scratch B holds what the SBR presets ask for");
static_assert(AENC_AAC_SCRATCH_B - AENC_AAC_SCRATCH_A >= 1024u * 4u, "scratch A holds what the presets ask for");
static_assert(AENC_AAC_SCRATCH_A - AENC_AAC_INSTANCE >= 23336u * 4u, "the instance holds what the SBR presets ask for");
static_assert(AENC_AAC_WORK_BYTES <= AUDIO_WORK_BYTES, "the AAC object fits the encoders' work buffer");

// Stores into the AAC object of a running AAC encoder, under the encode mutex.
template <class F>
void with_aac(F store) {
  // Type and object are tested under the mutex, together with the store; when another encoder is
  // active the value is dropped silently.
  aenc_ctx_t* ctx = aenc_ctx();
  const ID m = audio_task_ids(AUDIO_TASK_ENC)->mutex;
  if (m > 0) loc_mtx(m);
  if (audio_type_index(ctx->type) == 2 && ctx->obj_aac) store(ctx->obj_aac);
  if (m > 0) unl_mtx(m);
}

constexpr uint32_t kLowRateFx = 10;

}  // namespace

extern "C" {

// Indexed by aac_subtype and writable: the setters below change entries, which count from the next
// aenc_aac_setup. Bit rates are for two channels.
aenc_aac_preset_t aenc_aac_presets[3] = {
    {0, 128000, 1, 1024},
    {1, 64000, 1, 2048},
    {3, 40000, 2, 2048},
};

// Clamps to the preset's range, so 100000 for preset 1 becomes 80000; a preset above 2 is ignored.
void aenc_aac_set_preset_bitrate(uint32_t bit_rate, uint32_t preset) {
  static const uint32_t lo[3] = {64000, 32000, 32000}, hi[3] = {320000, 80000, 48000};
  if (preset > 2) return;
  if (bit_rate < lo[preset]) bit_rate = lo[preset];
  if (bit_rate > hi[preset]) bit_rate = hi[preset];
  aenc_aac_presets[preset].bit_rate = bit_rate;
}

// Reaches the library only at the next periodic reconfiguration; aenc_aac_setup overwrites it from
// the preset.
void aenc_aac_set_bitrate(uint32_t bit_rate) {
  with_aac([bit_rate](aac_enc_obj_t* o) { o->bitrate = bit_rate; });
}
void aenc_aac_set_mode(uint32_t reconfig) {
  with_aac([reconfig](aac_enc_obj_t* o) { o->reconfig = static_cast<uint8_t>(reconfig); });
}

void aenc_aac_low_rate_on(void) {
  audio_effect_table_t* t = ain_effect_table();
  audio_effect_t* fx = t->fx[kLowRateFx];
  if (fx && fx->reset) fx->reset(fx);
  aenc_aac_presets[0].bit_rate = 32000;
  aenc_aac_presets[0].extra_mode = 2;
  // Enabled last, after the effect's reset and the preset change.
  t->enable |= 1u << kLowRateFx;
}

// Puts back the table's initial values, not a rate chosen earlier through
// aenc_aac_set_preset_bitrate.
void aenc_aac_low_rate_off(void) {
  aenc_aac_presets[0].bit_rate = 128000;
  aenc_aac_presets[0].extra_mode = 1;
  ain_effect_table()->enable &= ~(1u << kLowRateFx);
}

int aenc_aac_setup(void) {
  aenc_ctx_t* ctx = aenc_ctx();
  aac_enc_obj_t* o = ctx->obj_aac;
  if (!o) return -1;
  o->rate = o->core_rate = ctx->rate;
  o->channels = o->core_channels = ctx->out_channels;
  o->tns = 1;
  // 0 selects raw, 1 ADTS, 2 ADIF and 3 LOAS.
  o->transport = ctx->aac_transport < 4 ? "rtal"[ctx->aac_transport] : 0;
  // Has to precede the preset lookup below; the change stays in the shared table after this
  // set-up.
  if (o->rate <= 12000) {
    aenc_aac_presets[0].bit_rate = 64000;
    aenc_aac_presets[0].extra_mode = 2;
  }
  uint32_t p = ctx->aac_subtype < 3 ? ctx->aac_subtype : 0;
  o->mode = aenc_aac_presets[p].mode;
  o->bitrate = aenc_aac_presets[p].bit_rate;
  if (o->channels == 1) o->bitrate /= 2;
  o->extra_mode = aenc_aac_presets[p].extra_mode;
  // Without a buffer in the context the object keeps the one it already has.
  if (ctx->work) o->work = ctx->work;
  if (!o->work) return -1;
  memset(&o->version, 0, sizeof(o->version));
  // The lengths 5 and 17 include the terminating zero.
  memcpy(o->version.revision, "1536", 5);
  memcpy(o->version.location, "src/audio/aacenc", 17);
  if (o->mode != 0) o->core_rate = o->rate / 2;
  o->core_channels = o->mode == 3 ? 1 : o->channels;
  aac_enc_get_mem_size(&g_sizes, o->rate, o->channels, o->bitrate, o->mode);
  uint8_t* w = static_cast<uint8_t*>(o->work);
  g_handle.instance = w + AENC_AAC_INSTANCE;
  g_handle.scratch_a = w + AENC_AAC_SCRATCH_A;
  g_handle.scratch_b = w + AENC_AAC_SCRATCH_B;
  g_ad.handle = &g_handle;
  g_ad.tx = mem_as<aac_tx_t>(w + AENC_AAC_TX);
  g_ad.frames = 0;
  g_ad.opened = 0;
  // Needs g_ad.tx, the bit rate and the core rate and channels, all settled above.
  setup_transport(o);
  o->reconfig = 0;
  // About one second of 1024-sample frames, rounded up: 48000 / 1024 = 46.9 gives 47, 44100 / 1024
  // = 43.07 gives 44. Other rates never reconfigure.
  g_ad.period = o->rate == 48000 ? 47 : o->rate == 44100 ? 44 : o->rate == 32000 ? 32 : 0;
  return 0;
}

int aenc_aac_open(void) {
  aac_enc_obj_t* o = aenc_ctx()->obj_aac;
  if (!o || !g_ad.handle) return -1;
  int r = aac_enc_open(g_ad.handle, o->rate, o->channels, o->bitrate, o->mode, 0, o->tns, o->extra_mode);
  g_ad.opened = r == 0;
  return g_ad.opened ? 0 : -1;
}

uint32_t aenc_aac_reconfig_period(void) { return g_ad.period; }

int aenc_aac_encode(void) {
  aenc_ctx_t* ctx = aenc_ctx();
  aac_enc_obj_t* o = ctx->obj_aac;
  ctx->coded_bytes = 0;
  if (!o || !g_ad.handle) return -1;
  o->out = ctx->out_ptr;
  o->in = ctx->in_ptr;
  if (o->reconfig && g_ad.period) {
    // Frames count only while reconfig is set; with period 47 the 47th, 94th and so on reconfigure
    // before they are encoded.
    g_ad.frames++;
    if (g_ad.frames % g_ad.period == 0) {
      // The ADIF header carries the bit rate, so it is rebuilt from the current one.
      if (o->transport == 'a') setup_transport(o);
      // A refused reconfiguration leaves the encoder as it was opened.
      if (g_ad.opened)
        aac_enc_reconfig(g_ad.handle, o->rate, o->channels, o->bitrate, o->mode, 0, o->tns, o->extra_mode);
    }
  }
  uint32_t frame_samples = ctx->frame_samples ? ctx->frame_samples : aenc_aac_presets[0].frame_samples;
  // Advanced before the opened test, so input is consumed even when the encoder was refused. 1024
  // samples at 4 bytes move it by 4096; o->in keeps the frame's start.
  ctx->in_ptr += frame_samples * 4u;
  if (!g_ad.opened) {
    o->coded_bits = 0;
    return -1;
  }
  g_out.data = o->out;
  aac_tx_begin_frame(g_ad.tx, &g_out);
  uint32_t max = aac_tx_max_frame_bits(g_ad.tx);
  uint32_t header = aac_tx_header_bits(g_ad.tx);
  if (aac_enc_encode(g_ad.handle, mem_as<const int16_t>(o->in), &g_out, header, max)) {
    o->coded_bits = 0;
    return -1;
  }
  o->coded_bits = g_out.end_bit - g_out.start_bit;
  aac_tx_end_frame(g_ad.tx, o->coded_bits, aac_enc_get_buffer_fullness(g_ad.handle), &g_out);
  // Counted again because aac_tx_end_frame receives g_out and may change its bit range.
  o->coded_bits = g_out.end_bit - g_out.start_bit;
  if (g_out.start_bit != 0) {
    uint32_t from = g_out.start_bit / 8, n = o->coded_bits / 8;
    // Ascending order suits the overlap, since the destination lies below the source: with
    // start_bit 16, byte 2 goes to byte 0 first.
    for (uint32_t i = 0; i < n; i++) o->out[i] = o->out[from + i];
    g_out.end_bit -= g_out.start_bit;
    g_out.start_bit = 0;
  }
  // Rounds up to whole bytes: 801 bits give 101.
  ctx->coded_bytes = (o->coded_bits + 7u) / 8u;
  const uint32_t bus = dram_bus(ctx->out_ptr);
  // Must follow the last write to the output, or a reader that bypasses the cache could get stale
  // bytes.
  if (bus) clean_flush_d_cache(bus, ctx->coded_bytes);
  return 0;
}

}  // extern "C"
