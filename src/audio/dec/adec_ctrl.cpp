// Audio control interface of the player and the decode flow.
#include "src/audio/dec/adec_ctrl.h"

#include <string.h>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/audio/dec/adec_sync.h"
#include "src/audio/dec/adec_task.h"
#include "src/audio/dec/aout_effect.h"
#include "src/audio/enc/ain_task.h"
#include "src/audio/dec/aout_task.h"
#include "src/audio/chip/audio_clk.h"
#include "src/audio/audio_msg.h"
#include "src/audio/audio_pp.h"
#include "src/audio/audio_task.h"
#include "src/audio/audio_wait.h"
#include "src/audio/beep.h"
#include "src/audio/chip/codec_chip.h"
#include "src/audio/chip/dai.h"
#include "src/base/printk.h"
#include "src/mwcore/aud_chtab.h"
#include "src/mwcore/mqueue.h"
#include "src/mwcore/mw_flag.h"

namespace {

const audio_frame_size_t* const kPlay = audio_frame_size_table[AUDIO_FRAME_PLAY];
uint32_t g_adpcm_samples = 2041;

struct DecFlow {
  uint8_t allocated;
  uint8_t bypass; /* the bypass flow: transmit ring and effect buffer only */
  uint8_t* pcm_ring;
  uint8_t* tx_area;
  uint8_t* stream_buf;
  uint8_t* effect_buf;
} g_flow;

uint8_t g_dispatch = 1;
uint8_t g_out_muted;
uint8_t g_rec_play;  // the board plays and records at once (not this board)

void post_dec(uint16_t code) {
  const audio_task_ids_t* d = audio_task_ids(AUDIO_TASK_DEC);
  if (d->queue > 0) audio_msg_send(d->queue, d->pool, code, 0, 0);
}
void post_out(uint16_t code) {
  const audio_task_ids_t* o = audio_task_ids(AUDIO_TASK_AOUT);
  if (o->queue > 0) audio_msg_send(o->queue, o->pool, code, 0, 0);
}

void states(uint8_t* d, uint8_t* o) {
  adec_get_state(d);
  aout_get_state(o);
}

bool both(uint8_t ds, uint8_t os) {
  uint8_t d = 0, o = 0;
  states(&d, &o);
  return d == ds && o == os;
}

bool running() {
  uint8_t d = 0, o = 0;
  states(&d, &o);
  return (d == ADEC_RUN && o == AOUT_RUN) || (d == ADEC_RUN_MUTED && o == AOUT_MUTED);
}

// The output converter's rates: stream rate, output rate, up-sampling
// code (1 two-fold, 2 four-fold).
struct SrcRate {
  uint32_t in, out, code;
};
constexpr SrcRate kSrcRates[] = {{8000, 32000, 2},  {11025, 44100, 2}, {12000, 48000, 2}, {16000, 32000, 1},
                                 {22050, 44100, 1}, {24000, 48000, 1}, {32000, 32000, 0}, {44100, 44100, 0},
                                 {48000, 48000, 0}, {64000, 64000, 0}, {88200, 88200, 0}, {96000, 96000, 0}};

// The converter's configuration record, its history (taps words per
// channel) and the parameter block that configures effect 13 with it.
audio_src_cfg_t g_src_rec;
int32_t g_src_hist[AOUT_SRC_CHANNELS * 41u];
audio_effect_stage_t g_src_block;

void out_lock() {
  const ID m = audio_task_ids(AUDIO_TASK_AOUT)->mutex;
  if (m > 0) loc_mtx(m);
}
void out_unlock() {
  const ID m = audio_task_ids(AUDIO_TASK_AOUT)->mutex;
  if (m > 0) unl_mtx(m);
}

// The decode flows' buffers come from the cacheable audio heap.
void* heap(uint32_t bytes) { return audio_heap_get(bytes); }
void heap_put(uint8_t*& p) {
  audio_heap_put(p);
  p = nullptr;
}

}  // namespace

extern "C" void aout_fmtconv_setup(void) {
  audio_effect_table_t* t = aout_effect_table();
  audio_fmtconv_param_t* fi = static_cast<audio_fmtconv_param_t*>(t->fx[AOUT_FX_FMT_IN]->param);
  audio_fmtconv_param_t* fo = static_cast<audio_fmtconv_param_t*>(t->fx[AOUT_FX_FMT_OUT]->param);
  const aout_ctx_t* o = aout_ctx();
  *fi = audio_fmtconv_param_t{};
  fi->in_layout = o->in_layout;
  fi->in_width = o->in_width;
  fi->out_layout = 0;
  fi->out_width = 0;
  *fo = audio_fmtconv_param_t{};
  fo->in_layout = 0;
  fo->in_width = 0;
  fo->out_layout = 1;
  fo->out_width = o->dai_res == 0 ? 1 : 0;
  for (uint8_t i = 0; i < 6; ++i) fi->in_order[i] = fo->in_order[i] = i;
  for (uint8_t i = 0; i < 8; ++i) fi->out_order[i] = fo->out_order[i] = i;
  // The gain, converter and beep stages work in place on the planar data.
  const uint32_t inplace = (1u << AOUT_FX_VOLUME) | (1u << AOUT_FX_SRC) | (1u << AOUT_FX_BEEP);
  t->inplace_ptr |= inplace;
  t->inplace_chan |= inplace;
  t->inplace_samples |= inplace;
}

extern "C" {

uint32_t adec_frame_samples_of(uint8_t type) {
  const uint32_t i = audio_type_index(type);
  return i == 6 ? g_adpcm_samples : kPlay[i].samples;
}

uint32_t audio_get_dec_frame_size(uint8_t type, uint32_t stream) {
  if (stream == 1) return ADEC_STREAM_RESERVE;
  const uint32_t i = audio_type_index(type);
  if (i == 0) {
    const uint32_t ch = dai_cfg()->channels ? dai_cfg()->channels : 2;
    return dai_cfg()->resolution == 0 ? 4096u * ch / 2u : 4096u * ch;
  }
  return kPlay[i].bytes;
}

int audio_dec_type_unsupported(uint8_t type) {
  return (type == 0x10 || type == 0x11 || type == 0x40 || type == 0x70) ? -1 : 0;
}

void adec_set_dispatch(uint8_t v) { g_dispatch = v; }
uint8_t adec_dispatch_mode(void) { return g_dispatch; }
uint8_t* audio_out_muted_flag(void) { return &g_out_muted; }

int adec_flow_allocated(void) { return g_flow.allocated; }
uint8_t* adec_tx_area(void) { return g_flow.tx_area; }

int adec_flow_mem_alloc(void) {
  if (g_flow.allocated) {
    printk("audio decode flow mem had been allocated");
    return 0;
  }
  g_flow.bypass = 0;
  adec_ctx_t* c = adec_ctx();
  const aout_ctx_t* o = aout_ctx();
  const uint32_t l = c->frame_samples, lo = o->frame_samples;
  const uint32_t cdec = c->out_format == 3 ? (c->out_channels ? c->out_channels : 2) : 1;
  const uint32_t stride = l * 4u * cdec;
  const uint32_t wd = o->dai_res == 0 ? 1u : 2u;
  g_flow.pcm_ring = static_cast<uint8_t*>(heap(ADEC_RING_FRAMES * stride));
  // Sixteen buffers (with room for the extra samples), their descriptors
  // and report words.
  g_flow.tx_area = static_cast<uint8_t*>(heap(AOUT_SLOTS * (40u + 4u * (lo + 1u + 16u) * wd) + 64u));
  g_flow.stream_buf = c->mode == 1 ? static_cast<uint8_t*>(heap(ADEC_STREAM_BYTES)) : nullptr;
  g_flow.effect_buf = static_cast<uint8_t*>(heap(4u * (lo + 1u + 8u) * 6u));
  uint32_t& mem = aenc_flow()->mem_word;
  if (!g_flow.pcm_ring) mem |= 0x10000u;
  if (!g_flow.tx_area) mem |= 0x10000u;
  if (c->mode == 1 && !g_flow.stream_buf) mem |= 0x40000u;
  if (!g_flow.effect_buf) mem |= 0x80000u;
  if (!g_flow.pcm_ring || !g_flow.tx_area || !g_flow.effect_buf || (c->mode == 1 && !g_flow.stream_buf)) {
    // A flow with a missing buffer would hand a null address to the DMA.
    printk("audio decode flow mem allocation failed");
    g_flow.allocated = 1;
    adec_flow_mem_free();
    return -1;
  }
  g_flow.allocated = 1;
  audio_effect_chan(AUDIO_FX_CHAN_OUT)->work = g_flow.effect_buf;
  adec_ring_set(g_flow.pcm_ring, stride);
  c->stream_buf = g_flow.stream_buf;
  return 0;
}

int adec_flow_mem_free(void) {
  if (!g_flow.allocated || g_flow.bypass) {
    printk("audio decode flow mem had been released");
    return 0;
  }
  heap_put(g_flow.pcm_ring);
  heap_put(g_flow.tx_area);
  heap_put(g_flow.stream_buf);
  heap_put(g_flow.effect_buf);
  audio_effect_chan(AUDIO_FX_CHAN_OUT)->work = nullptr;
  g_flow.allocated = 0;
  adec_ring_set(nullptr, 0);
  adec_ctx()->stream_buf = nullptr;
  return 0;
}

uint32_t aout_src_setup(uint32_t code) {
  adec_ctx_t* c = adec_ctx();
  aout_ctx_t* o = aout_ctx();
  if (!aout_effect_table()->fx[AOUT_FX_SRC] || !o->src_enabled) {
    o->slots = AOUT_SLOTS;
    return c->sample_rate;
  }
  c->frame_samples = adec_frame_samples_of(c->type);
  c->frame_reserve = c->mode == 1 ? ADEC_STREAM_RESERVE : audio_get_dec_frame_size(c->type, 0);
  const uint32_t l = c->frame_samples;
  out_lock();
  g_src_rec.spare = 0;
  g_src_rec.history = g_src_hist;
  uint32_t f = 1;
  if (code == 1) {
    f = 2;
    g_src_rec.coef = audio_src_coef21;
    g_src_rec.taps = 21;
    o->slots = 8;
  } else if (code == 2) {
    f = 4;
    g_src_rec.coef = audio_src_coef41;
    g_src_rec.taps = 41;
    o->slots = 4;
  } else {
    o->slots = AOUT_SLOTS;
  }
  g_src_rec.factor = f == 1 ? 0u : f;
  // The output frame is f times the decoder's (even: no odd sample).
  o->frame_samples = f * l;
  const uint32_t rate = f * c->sample_rate;
  // Output pointer and channels as the input's; the output frame length
  // is the converter's output samples per channel.
  g_src_block.hdr = audio_effect_hdr_t{};
  g_src_block.hdr.nout = o->frame_samples;
  g_src_block.param = &g_src_rec;
  aout_effect_config(AOUT_FX_SRC, &g_src_block);
  out_unlock();
  return rate;
}

int32_t audio_sample_rate_convert_upsample(uint32_t rate) {
  aout_ctx_t* o = aout_ctx();
  if (!o->src_enabled) {
    o->upsample = 0;
    printk("[audio_sample_rate_convert_upsample]PLEASE INSTALL  AOUT_Effect_SRC OR ENABLE SRC");
    return static_cast<int32_t>(rate);
  }
  int32_t out = -1;
  uint32_t code = 0;
  for (const SrcRate& r : kSrcRates) {
    if (r.in == rate) {
      out = static_cast<int32_t>(r.out);
      code = r.code;
      break;
    }
  }
  out_lock();
  o->upsample = code;
  out_unlock();
  if (out < 0) printk("The src not support this sample rate ");
  return out;
}

void audio_src_plugin_effect_turnon(void) {
  if (!aout_effect_table()->fx[AOUT_FX_SRC]) {
    printk("[audio_src_plugin_effect_turnon]PLEASE INSTALL  AOUT_Effect_SRC OR ENABLE SRC");
    return;
  }
  out_lock();
  aout_ctx()->src_enabled = 1;
  g_src_block.hdr = audio_effect_hdr_t{};
  g_src_block.param = &g_src_rec;
  // The whole history, for every channel and the longer filter (the
  // record's own taps may still be those of an earlier stream, or 0).
  g_src_rec.history = g_src_hist;
  audio_src_cfg_t all = g_src_rec;
  all.taps = 41;
  audio_effect_t e{};
  e.param = &all;
  e.hdr.cin = AOUT_SRC_CHANNELS;
  audio_src_reset(&e);
  aout_effect_config(AOUT_FX_SRC, &g_src_block);
  aout_effect_on(AOUT_FX_SRC);
  out_unlock();
}

void audio_src_plugin_effect_turnoff(void) {
  out_lock();
  aout_ctx_t* o = aout_ctx();
  o->src_enabled = 0;
  o->upsample = 0;
  aout_effect_off(AOUT_FX_SRC);
  out_unlock();
}

int adec_setup_start(adec_setup_t* s) {
  adec_ctx_t* c = adec_ctx();
  aout_ctx_t* o = aout_ctx();
  const audio_task_ids_t* ai = audio_task_ids(AUDIO_TASK_AIN);
  const audio_task_ids_t* ao = audio_task_ids(AUDIO_TASK_AOUT);
  if (ai->task > 0) chg_pri(ai->task, 48);
  if (ao->task > 0) chg_pri(ao->task, 48);
  c->type = o->type = s->type;
  c->iav_obj = s->iav_obj;
  c->bits = adec_bits_of(s->iav_obj);
  c->aac_format = s->aac_format;
  c->aac_config = s->aac_config;
  c->prefill_ms = s->prefill_ms;
  c->pcm_bits = s->sample_bits;
  o->extra_flag = s->adjust_mode ? 1 : 0;
  pp_set_adjustment(s->adjust_mode, s->adjust_period);
  audio_set_pll_mode(s->pll_mode);
  c->sample_rate = s->sample_rate;
  c->stream_chmode = s->stream_chmode;
  c->mode = s->mode;
  o->sound_only = s->mode;
  c->av_started = s->mode == 1 ? 1 : 0;
  c->first_video_pts = s->mode == 1 ? 1 : -1;
  o->dai_res = dai_cfg()->resolution;
  c->out_format = dai_cfg()->resolution == 3 ? 3 : 0;
  aout_gain()->enc_type = s->type;
  aout_set_fade_times(s->fade_in_ms, s->fade_out_ms);
  s->out_chmode_used = 2;
  c->stream_channels = aud_tab_lookup_b(s->stream_chmode);
  c->out_channels = aud_tab_lookup_b(s->out_chmode);
  o->out_channels = aud_tab_lookup_a(2);
  o->in_channels = c->out_channels;
  const bool pcm = audio_type_index(s->type) == 0;
  o->in_width = (pcm && s->sample_bits == 24 && o->dai_res == 3) ? 0 : 1;
  o->in_layout = 1;
  aout_fmtconv_setup();
  adec_set_dispatch(1);
  // An IMA ADPCM block holds the samples the stream says (up to the
  // type's frame), else the type's own count.
  if (audio_type_index(s->type) == 6)
    g_adpcm_samples = s->adpcm_block_samples && s->adpcm_block_samples <= kPlay[6].samples ? s->adpcm_block_samples
                                                                                           : kPlay[6].samples;
  c->frame_samples = adec_frame_samples_of(s->type);
  c->frame_reserve = s->mode == 1 ? ADEC_STREAM_RESERVE : audio_get_dec_frame_size(s->type, 0);
  o->slots = AOUT_SLOTS;
  o->frame_samples = c->frame_samples;
  o->upsample = 0;
  // The converter (when on) raises a low stream rate; the clocks run at
  // the rate it gives (an unsupported rate, -1, ends at 48000).
  const int32_t out_rate = audio_sample_rate_convert_upsample(s->sample_rate);
  o->sample_rate = aout_src_setup(o->upsample);
  audio_set_sample_rate(static_cast<uint32_t>(out_rate), AUDIO_DIR_OUT);
  // Frame duration at the rate now set (a decoder frame lasts as long as
  // the up-sampled one); an IMA ADPCM block of another length than the
  // table's lasts in proportion.
  uint32_t ticks = audio_frame_pts_ticks(s->type) << o->upsample;
  if (audio_type_index(s->type) == 6 && s->sample_rate)
    ticks = (c->frame_samples * 90000u + s->sample_rate - 1u) / s->sample_rate;
  c->frame_ticks = ticks;
  // The output plays whole PCM frames, and its window measures them: an
  // AAC one holds two coded frames (or one with SBR), twice the coded
  // frame's duration. With the coded frame's, sound exactly in step with
  // the pictures was taken for early whenever a buffer completed within
  // the first half of its frame, and a frame was played twice.
  o->frame_ticks = audio_type_index(s->type) == 2 ? 2u * ticks : ticks;
  if (o->dai_res == 3)
    dai_tx_wide_on();
  else
    dai_tx_wide_off();
  if (adec_flow_mem_alloc() != 0) return -1;
  post_dec(0x0100);
  post_out(0x0400);
  adec_sync_clear_last();
  return 0;
}

void adec_aout_start(void) {
  if (both(ADEC_READY, AOUT_READY)) {
    aout_enable_dispatch();
    post_dec(g_out_muted ? 0x0109 : 0x0101);
  } else {
    printk("I am running......don't push me");
  }
}

void adec_aout_resume(void) {
  if (adec_ctx()->mode != 1) {
    adec_aout_start();
    return;
  }
  if (both(ADEC_PAUSED, AOUT_PAUSED)) {
    aout_enable_dispatch();
    post_dec(0x0106);
  } else {
    printk("I am running......don't push me");
  }
}

void adec_aout_pause(void) {
  if (adec_ctx()->mode != 1) {
    adec_aout_stop();
    return;
  }
  if (both(ADEC_PAUSED, AOUT_PAUSED)) {
    beep_flag_set_released();
    printk("Audio Block Already paused");
  } else {
    post_out(0x040a);
  }
}

void adec_aout_stop(void) {
  if (adec_get_eos()) {
    beep_flag_set_released();
    return;
  }
  if (both(ADEC_READY, AOUT_READY)) {
    beep_flag_set_released();
    printk("Audio Block Already Stopped");
    return;
  }
  post_out(0x0403);
}

void adec_aout_stop_ramp(void) {
  aout_fast_fade_out();
  adec_aout_stop();
}

void adec_aout_abort(void) {
  adec_set_dispatch(1);
  post_out(0x0409);
}

int adec_aout_stop_release(void) {
  adec_set_dispatch(1);
  post_dec(0x0103);
  post_out(0x0404);
  if (adec_aout_wait_idle() != 0) {
    // The tasks (and the transmit DMA) may still use the flow's buffers:
    // they are kept rather than handed back while in use.
    printk("[ADEC/AOUT] not idle, decode flow kept");
    return -1;
  }
  adec_flow_mem_free();
  return 0;
}

int adec_aout_wait_idle(void) {
  return audio_wait::until([] { return both(ADEC_IDLE, AOUT_IDLE); }, 30, 100, true);
}
int adec_aout_wait_stopped(void) {
  return audio_wait::until([] { return both(ADEC_READY, AOUT_READY); }, 20, 300, false);
}
int adec_aout_wait_paused(void) {
  return audio_wait::until([] { return both(ADEC_PAUSED, AOUT_PAUSED); }, 20, 300, false);
}
int adec_aout_wait_running(void) { return audio_wait::until(running, 10, 100, false); }
int adec_wait_halted(void) {
  return audio_wait::until(
      [] {
        uint8_t d = 0;
        adec_get_state(&d);
        return d == ADEC_IDLE || d == ADEC_READY || d == ADEC_RUN_MUTED;
      },
      30, 100, true);
}
int adec_aout_is_running(void) { return running() ? 0 : 1; }
int adec_aout_is_ready(void) { return both(ADEC_READY, AOUT_READY) ? 0 : 1; }
int adec_aout_is_paused(void) { return both(ADEC_PAUSED, AOUT_PAUSED) ? 0 : 1; }
int adec_aout_is_active(void) {
  uint8_t d = 0, o = 0;
  states(&d, &o);
  return (d != ADEC_IDLE || o != AOUT_IDLE) ? 1 : 0;
}

int aout_wait_dai_tx_empty(void) {
  const int r = audio_wait::until(
      [] {
        uint32_t st = 0;
        dai_get_tx_status(&st);
        return (st & 0x10u) != 0;  // the transmitter's idle bit
      },
      10, 100, false);
  if (r) printk("!!!!! DAI TX FIFO still not empty !!!!!");
  return r;
}

void aout_mute(void) {
  g_out_muted = 1;
  post_out(0x0407);
}
void aout_unmute(void) {
  g_out_muted = 0;
  post_out(0x0408);
}
void adec_aout_mute(void) {
  g_out_muted = 1;
  post_out(0x0407);
  if (adec_wait_halted() == 0)
    printk("[ADEC/AOUT]Its at mute status");
  else
    printk("[ADEC/AOUT]Its not at mute status");
  aucodec_mute_all();
}

void adec_cmd4(void) { post_dec(0x0104); }

void aout_get_last_pts(uint32_t* out) { aout_get_frame_pts(out); }

int aout_effect_install(uint32_t slot, audio_effect_t* effect) {
  if (slot >= AUDIO_EFFECTS) return -1;
  const ID m = audio_task_ids(AUDIO_TASK_AOUT)->mutex;
  if (m > 0) loc_mtx(m);
  aout_effect_table()->fx[slot] = effect;
  if (m > 0) unl_mtx(m);
  return 0;
}

int spdif_rx_check(uint32_t code) {
  const uint32_t ms = code / 16u > 10u ? code / 16u : 10u;
  for (int i = 0; i < 16; ++i) {
    const uint32_t st = aucodec_ext_status0();
    if (st & 1u) {
      if (st & 0xeu) {
        // A protocol error: the next poll follows at once.
        printk("SPDIF RX Protocol Error !!!!!");
        continue;
      }
      if ((st & 0x30u) == 0x30u && (aucodec_ext_status1() & 4u)) {
        printk("SPDIF RX Bitstream Data !!!!!");
        return 1;
      }
      printk("SPDIF RX PCM Data !!!!!");
      return 0;
    }
    dly_tsk(ms);
  }
  return 2;
}

int aucodec_wait_ready(uint32_t code) {
  const uint32_t ms = code / 16u ? code / 16u : 1u;
  for (int i = 0; i < 16; ++i) {
    if (aucodec_ext_status0() & 1u) return 0;
    dly_tsk(ms);
  }
  return 1;
}

void audio_set_volume(uint32_t step) { aout_set_volume(step > 64 ? 64 : step); }

void adec_set_wakeup_flag(void) { beep_flag_set_released(); }
void adec_beep_flag_clear_released(void) { beep_flag_clear_released(); }
void adec_set_mw_queue(uint32_t queue) { adec_ctx()->mw_queue = queue; }
void adec_notify_mw(void) {
  const uint32_t q = adec_ctx()->mw_queue;
  if (q) psnd_mqueue(static_cast<ID>(q), 0xa2000024u, 0, 0);
}
void adec_mw_event(uint32_t bits) {
  if (mw_flag_id() > 0) mw_flag_set(bits);
}
void plyr_audio_dec_fail_signal(void) { adec_mw_event(0x100u); }

// ---- loop-back monitor ----

uint8_t* audio_board_rec_play_flag(void) { return &g_rec_play; }

int adec_bypass_flow_mem_alloc(void) {
  if (g_flow.allocated) {
    printk("audio bypass decode flow mem had been allocated");
    return 0;
  }
  const aout_ctx_t* o = aout_ctx();
  const uint32_t lo = o->frame_samples, wd = o->dai_res == 0 ? 1u : 2u;
  g_flow.tx_area = static_cast<uint8_t*>(heap(AOUT_SLOTS * (40u + 4u * (lo + 1u + 16u) * wd) + 64u));
  g_flow.effect_buf = static_cast<uint8_t*>(heap(4u * (lo + 1u + 8u) * 6u));
  if (!g_flow.tx_area) aenc_flow()->mem_word |= 0x10000u;
  if (!g_flow.effect_buf) aenc_flow()->mem_word |= 0x80000u;
  if (!g_flow.tx_area || !g_flow.effect_buf) {
    printk("audio bypass decode flow mem allocation failed");
    heap_put(g_flow.tx_area);
    heap_put(g_flow.effect_buf);
    return -1;
  }
  g_flow.allocated = 1;
  g_flow.bypass = 1;
  audio_effect_chan(AUDIO_FX_CHAN_OUT)->work = g_flow.effect_buf;
  return 0;
}

int adec_bypass_flow_mem_free(void) {
  if (!g_flow.allocated || !g_flow.bypass) {
    printk("audio bypass decode flow mem had been released");
    return 0;
  }
  heap_put(g_flow.tx_area);
  heap_put(g_flow.effect_buf);
  audio_effect_chan(AUDIO_FX_CHAN_OUT)->work = nullptr;
  g_flow.allocated = g_flow.bypass = 0;
  return 0;
}

int adec_bypass_start(void) {
  const ain_ctx_t* a = ain_ctx();
  adec_ctx_t* c = adec_ctx();
  aout_ctx_t* o = aout_ctx();
  audio_effect_table_t* t = aout_effect_table();
  o->type = a->enc_type;
  o->extra_flag = 0;
  t->interval = 0;
  o->sound_only = 1;
  o->resumed = 1;
  o->dai_res = dai_cfg()->resolution;
  o->frame_ticks = audio_frame_pts_ticks(a->enc_type);
  aout_set_fade_times(0, 0);
  o->out_channels = a->channels ? a->channels : 2;
  o->in_channels = a->out_channels ? a->out_channels : 2;
  o->in_width = a->out_16bit;
  o->in_layout = a->out_layout;
  aout_fmtconv_setup();
  adec_set_dispatch(1);
  o->frame_samples = c->frame_samples = a->frame_samples;
  // The output's start takes its rate from the decoder: here the input's,
  // which is the DAI's own (nothing to up-sample).
  o->sample_rate = c->sample_rate = a->rate;
  o->upsample = 0;
  o->slots = AOUT_SLOTS;
  if (o->dai_res == 3)
    dai_tx_wide_on();
  else
    dai_tx_wide_off();
  if (adec_bypass_flow_mem_alloc() != 0) return -1;
  post_out(0x0400);
  adec_sync_clear_last();
  return 0;
}

int audio_loopback_start(void) {
  // The input must be ready, processing or muted. One second is waited
  // for it (not the 500 passes of a second each that would hold the
  // caller for minutes).
  const int in = audio_wait::until(
      [] {
        uint8_t s = 0;
        ain_get_state(&s);
        return s == AIN_READY || s == AIN_PROC || s == AIN_MUTE;
      },
      10, 100, true);
  if (in != 0) {
    printk("AIN is not at process state !!");
    return -1;
  }
  if (!g_rec_play) return 0;
  // A sound on the output must have ended; a few tries, each bounded.
  bool ended = false;
  for (uint32_t pass = 0; pass < AUDIO_LOOPBACK_PASSES && !ended; ++pass) {
    ended = beep_wait_done() == 0;
    if (!ended) dly_tsk(5);
  }
  if (!ended) {
    printk("Beep is not complete !!");
    return -1;
  }
  if (adec_bypass_start() != 0) return -1;
  const ID m = audio_task_ids(AUDIO_TASK_AIN)->mutex;
  if (m > 0) loc_mtx(m);
  ain_ctx()->monitor = 1;
  if (m > 0) unl_mtx(m);
  return 0;
}

int audio_loopback_stop(void) {
  ain_ctx_t* a = ain_ctx();
  if (!a->monitor) return 0;
  const ID m = audio_task_ids(AUDIO_TASK_AIN)->mutex;
  if (m > 0) loc_mtx(m);
  a->monitor = 0;
  a->monitor_count = 0;
  if (m > 0) unl_mtx(m);
  auto out_is = [](uint8_t want) {
    uint8_t o = 0;
    aout_get_state(&o);
    return o == want;
  };
  post_out(0x0403);
  if (audio_wait::until([&] { return out_is(AOUT_READY); }, 30, 100, true) != 0)
    printk("AOUT is not at ready state !!");
  adec_set_dispatch(1);
  post_out(0x0404);
  if (audio_wait::until([&] { return out_is(AOUT_IDLE); }, 30, 100, true) != 0) {
    // The output (and its DMA) may still use the ring: it is kept.
    printk("AOUT is not at idle state !!");
    return -1;
  }
  adec_bypass_flow_mem_free();
  return 0;
}

}  // extern "C"
