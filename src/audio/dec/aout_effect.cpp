// Output effect chain and gain control.
#include "src/audio/dec/aout_effect.h"

#include <string.h>

#include "kernel.h"
#include "src/audio/audio_msg.h"
#include "src/audio/audio_task.h"
#include "src/audio/beep.h"
#include "src/audio/chip/dai.h"
#include "src/base/printk.h"

namespace {

// Builds the output task's effect table and gain state, and runs PCM through the enabled effects.
// Setters prepare a static stage and post a command; aout_effect_cmds later applies the queued
// commands to g_tab, and aout_post_effects passes a buffer through the table. aout_effects_install
// has to come first, since it fills the table and resets the gain state. Fades are separate:
// aout_set_fade_times turns times into per-call steps, and aout_fade_step moves fade_gain by
// active_step.
constexpr uint8_t kFrameMs[3][8] = {
    {21, 32, 21, 24, 42, 32, 42, 5}, {23, 34, 23, 26, 46, 34, 46, 5}, {32, 48, 32, 36, 64, 48, 63, 7}};
// Rounded 128 / index, so step_of can multiply instead of divide. Entries 0 and 1 are never read,
// because times below 128 return early.
constexpr uint8_t kRecip[16] = {0, 0, 64, 43, 32, 26, 21, 18, 16, 14, 13, 12, 11, 10, 9, 9};
constexpr uint16_t kBeepVolume[9] = {0, 4096, 8192, 12288, 16384, 20480, 24576, 28672, 32767};

audio_effect_table_t g_tab;
aout_gain_t g_gain;
audio_effect_t g_fx_fmt_in, g_fx_vol, g_fx_src, g_fx_beep, g_fx_fmt_out;
audio_fmtconv_param_t g_fmt_in, g_fmt_out;
uint32_t g_vol_word = 0x7fffffffu;
audio_src_cfg_t g_src;
audio_beep_param_t g_beep;
// Static because a queued command carries only the stage's address, which must still be valid when
// aout_effect_cmds applies it.
audio_effect_stage_t g_stage_vol, g_stage_beep;
uint32_t g_stage_vol_word;
audio_beep_param_t g_stage_beep_param;

ID mtx() { return audio_task_ids(AUDIO_TASK_AOUT)->mutex; }
// Does nothing while the mutex id is not positive, so the setters also work before the mutex
// exists.
void lock() {
  if (mtx() > 0) loc_mtx(mtx());
}
void unlock() {
  if (mtx() > 0) unl_mtx(mtx());
}

void channel_send(uint32_t code, uint32_t id, const void* ptr) {
  const audio_effect_chan_t* c = audio_effect_chan(AUDIO_FX_CHAN_OUT);
  const int16_t q = c->queue, p = c->pool;
  const audio_task_ids_t* o = audio_task_ids(AUDIO_TASK_AOUT);
  if (q <= 0 || p <= 0 || o->task <= 0) {
    // No output task to apply it later: applied at once.
    audio_effect_apply(&g_tab, code, id, static_cast<const audio_effect_stage_t*>(ptr));
    return;
  }
  // Never waits: a sender must not block on a queue its receiver drains
  // only after this call returns (the output task configures its own
  // effects every frame).
  if (audio_msg_psend(q, p, static_cast<uint16_t>(code), id, reinterpret_cast<uintptr_t>(ptr)) != 0) return;
  // Wakes the output task. If the command itself could not be posted, the return above drops it
  // and no wake-up is sent.
  if (o->queue > 0) audio_msg_psend(o->queue, o->pool, 0x0401, 0, 0);
}

// Approximates v * d * q / t: the gain change per frame for a fade of t ms, with d ms per frame.
// The subtraction corrects for the low bits of t lost in the table index. For t = 1000, v = 32767,
// d = 21, q = 1: index 15 gives 9, the shifted product is 755, less 40 leaves 715.
uint16_t step_of(uint32_t t, uint32_t v, uint32_t d, uint32_t q) {
  if (t == 0 || t == 0xffff || t < 128) return 0x7fff;
  if (t < 1024) return static_cast<uint16_t>(((kRecip[t >> 6] * v * d * q) >> 13) - (t & 0x3fu));
  if (t < 4096) return static_cast<uint16_t>(((kRecip[t >> 8] * v * d * q) >> 15) - ((t & 0xffu) >> 4));
  // From 4096 ms up the step is that of a full-scale 4096 ms fade, whatever t and v are.
  return static_cast<uint16_t>(d * q * 8);
}

}  // namespace

extern "C" {

audio_effect_table_t* aout_effect_table(void) { return &g_tab; }
aout_gain_t* aout_gain(void) { return &g_gain; }
audio_src_cfg_t* aout_src_cfg(void) { return &g_src; }

void aout_effects_install(void) {
  // Also clears the enable bits, so every effect stays off until an on command is applied.
  memset(&g_tab, 0, sizeof(g_tab));
  auto install = [](uint32_t id, audio_effect_t& e, audio_effect_fn fn, void* param, uint32_t len) {
    memset(&e, 0, sizeof(e));
    e.process = fn;
    e.param = param;
    e.param_len = len;
    g_tab.fx[id] = &e;
  };
  install(AOUT_FX_FMT_IN, g_fx_fmt_in, audio_eff_fmtconv, &g_fmt_in, sizeof(g_fmt_in));
  install(AOUT_FX_VOLUME, g_fx_vol, audio_eff_gain, &g_vol_word, 4);
  install(AOUT_FX_SRC, g_fx_src, audio_src_process, &g_src, sizeof(g_src));
  // Must follow install, which zeroes the whole effect entry.
  g_fx_src.reset = audio_src_reset;
  install(AOUT_FX_BEEP, g_fx_beep, audio_eff_beep_mix, &g_beep, sizeof(g_beep));
  g_fx_beep.post = aout_beep_post;
  install(AOUT_FX_FMT_OUT, g_fx_fmt_out, audio_eff_fmtconv, &g_fmt_out, sizeof(g_fmt_out));
  g_vol_word = 0x7fffffffu;
  g_beep = audio_beep_param_t{};
  g_beep.gain = 0x7fff;
  g_src = audio_src_cfg_t{};
  g_gain = aout_gain_t{};
  g_gain.volume = 32767;
  g_gain.fade_in_step = g_gain.fade_out_step = 0x4000;
}

void aout_effect_on(uint32_t id) { channel_send(1, id, nullptr); }
void aout_effect_off(uint32_t id) { channel_send(2, id, nullptr); }
void aout_effect_config(uint32_t id, const audio_effect_stage_t* stage) { channel_send(3, id, stage); }

void aout_effect_cmds(void) {
  const audio_effect_chan_t* c = audio_effect_chan(AUDIO_FX_CHAN_OUT);
  const int16_t q = c->queue, p = c->pool;
  T_RDTQ r{};
  if (q <= 0 || ref_dtq(q, &r) != E_OK) {
    printk("[AOUT] audio preprocess message queue failed.");
    return;
  }
  // The count is taken once, so commands posted during the loop wait for the next call and the
  // loop stays bounded.
  for (UINT k = 0; k < r.sdtqcnt; ++k) {
    VP_INT w = 0;
    if (prcv_dtq(q, &w) != E_OK) break;
    audio_msg_t* m = reinterpret_cast<audio_msg_t*>(w);
    audio_effect_apply(&g_tab, m->code, m->param, reinterpret_cast<const audio_effect_stage_t*>(m->ptr));
    // The message block goes back to its pool only after its fields have been used.
    rel_mpl(p, m);
  }
}

// Runs enabled effects in ascending id order, each one's output buffer, channel count and length
// feeding the next. With none enabled, the input pointer and sizes come back unchanged.
void* aout_post_effects(void* in, uint32_t cin, uint32_t n, uint32_t* cout, uint32_t* nout) {
  void* data = in;
  uint32_t ch = cin, len = n;
  bool first = true;
  for (uint32_t id = 0; id < AUDIO_EFFECTS; ++id) {
    if (!(g_tab.enable & (1u << id))) continue;
    audio_effect_t* e = g_tab.fx[id];
    if (!e) {
      if (first)
        printk("post effect not install yet!!");
      else
        printk("post effect [%d] not install yet!!", static_cast<int>(id));
      continue;
    }
    audio_effect_run(&g_tab, id, data, ch, len);
    data = e->hdr.out;
    ch = e->hdr.cout;
    len = e->hdr.nout;
    first = false;
  }
  if (cout) *cout = ch;
  if (nout) *nout = len;
  return data;
}

uint16_t aout_volume_of(uint32_t level) {
  // 64 * 512 would be 32768, one above the 16-bit signed maximum; level 63 gives 32256.
  if (level >= 64) return 32767;
  return static_cast<uint16_t>(level * 512u);
}

uint16_t aout_beep_volume_of(uint32_t level) { return kBeepVolume[level <= 8 ? level : 8]; }

void aout_set_volume(uint32_t level) {
  if (level > 64) level = 64;
  lock();
  g_gain.volume = aout_volume_of(level);
  g_stage_vol_word = static_cast<uint32_t>(g_gain.volume) << 16;
  g_stage_vol.hdr = audio_effect_hdr_t{};
  g_stage_vol.param = &g_stage_vol_word;
  unlock();
  // The gain is sent before the on command, so the effect is configured by the time it is enabled.
  aout_effect_config(AOUT_FX_VOLUME, &g_stage_vol);
  aout_effect_on(AOUT_FX_VOLUME);
}

void aout_set_beep_volume(uint32_t level) {
  lock();
  g_gain.beep_level = static_cast<uint8_t>(level);
  // Starts from the live parameters so that only the gain changes.
  g_stage_beep_param = g_beep;
  g_stage_beep_param.gain = aout_beep_volume_of(level);
  g_stage_beep.hdr = audio_effect_hdr_t{};
  g_stage_beep.param = &g_stage_beep_param;
  unlock();
  aout_effect_config(AOUT_FX_BEEP, &g_stage_beep);
}

void aout_set_fade_times(uint32_t fade_in_ms, uint32_t fade_out_ms) {
  const uint32_t fam = dai_cfg()->clk->family < 3 ? dai_cfg()->clk->family : 0;
  const uint32_t d = kFrameMs[fam][audio_type_index(g_gain.enc_type)];
  const uint32_t q = aenc_flow()->rate_ratio ? aenc_flow()->rate_ratio : 1;
  // Steps use the volume at this moment; aout_set_volume does not recompute them.
  const uint16_t in = step_of(fade_in_ms, g_gain.volume, d, q), out = step_of(fade_out_ms, g_gain.volume, d, q);
  lock();
  g_gain.fade_in_step = in;
  g_gain.fade_out_step = out;
  unlock();
}

void aout_fast_fade_out(void) {
  lock();
  // Half the present gain per step: from 20000, two steps of 10000 reach zero.
  g_gain.fade_out_step = static_cast<uint16_t>(g_gain.fade_gain / 2);
  unlock();
}

void aout_fade_step(uint32_t direction) {
  aout_gain_t& g = g_gain;
  if (direction == 0) {
    if (g.fade_in_done) {
      g.fade_gain = g.volume;
      return;
    }
    // The sum is 32 bits wide so it cannot wrap before being capped at the volume. With volume
    // 32767 and step 16384, the gain goes 0, 16384, 32767, and then the done flag is set.
    const uint32_t v = static_cast<uint32_t>(g.fade_gain) + g.active_step;
    g.fade_gain = static_cast<uint16_t>(v < g.volume ? v : g.volume);
    if (g.fade_gain == g.volume) g.fade_in_done = 1;
  } else {
    if (g.silent) {
      g.fade_gain = 0;
      return;
    }
    // Comparing before subtracting keeps the unsigned gain from wrapping below zero.
    g.fade_gain = g.fade_gain > g.active_step ? static_cast<uint16_t>(g.fade_gain - g.active_step) : 0;
    if (g.fade_gain == 0) g.silent = 1;
  }
}

}  // extern "C"
