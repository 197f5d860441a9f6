// Sample rates, clock set-up and the audio clock objects.
#include "src/audio/chip/audio_clk.h"

#include <string.h>

#include "src/audio/audio_msg.h"
#include "src/audio/audio_task.h"
#include "src/audio/chip/codec_chip.h"
#include "src/audio/chip/dai.h"
#include "src/audio/chip/dai_dma.h"
#include "src/audio/chip/extaud.h"
#include "src/audio/enc/ain_task.h"
#include "src/base/printk.h"

audio_clk_obj_t* audio_clk_objs[AUDIO_CLKS];

namespace {

struct RateRow {
  uint32_t rate;
  uint8_t family, divider, ratio;
};
constexpr RateRow kRateTable[] = {{8000, 2, 8, 4},  {11025, 1, 7, 4}, {12000, 0, 6, 4}, {16000, 2, 5, 2},
                                  {22050, 1, 4, 2}, {24000, 0, 3, 2}, {32000, 2, 2, 1}, {44100, 1, 1, 1},
                                  {48000, 0, 0, 1}, {64000, 2, 2, 1}, {88200, 1, 1, 1}, {96000, 0, 0, 1}};

constexpr uint32_t kFrameTicks[3][8] = {{1920, 3840, 1920, 2160, 3840, 2880, 3827, 450},
                                        {2090, 4180, 2090, 2351, 4180, 3135, 4165, 490},
                                        {2880, 5760, 2880, 3240, 5760, 4320, 5740, 675}};

audio_rates_t g_rates;
audio_clk_obj_t g_unattached[AUDIO_CLKS];
uint32_t g_ext_ended_posted;

void empty_handler(audio_clk_obj_t*) {}

void cyc_entry(VP_INT exinf) {
  audio_clk_obj_t* o = reinterpret_cast<audio_clk_obj_t*>(exinf);
  if (o && o->handler) o->handler(o);
}

int obj_stop(audio_clk_obj_t* o) {
  o->active = 0;
  return stp_cyc(o->cyc);
}

int obj_start(audio_clk_obj_t* o) {
  o->active = 1;
  return sta_cyc(o->cyc);
}

audio_clk_obj_t* clk(uint32_t i) { return audio_clk_objs[i] ? audio_clk_objs[i] : &g_unattached[i]; }

void post_tick(int task, int (*send)(ID, ID, uint16_t, uint32_t, uintptr_t), uint16_t code, uint32_t p, uint32_t q) {
  const audio_task_ids_t* ids = audio_task_ids(task);
  if (ids->queue > 0) send(ids->queue, ids->pool, code, p, q);
}

}  // namespace

extern "C" {

audio_rates_t* audio_rates(void) { return &g_rates; }

void audio_clk_setup(uint32_t rate) {
  dai_cfg_t* d = dai_cfg();
  uint8_t out[2] = {0xff, 0xff};
  aucodec_first_clock_config(rate, out);
  if (out[0] < 23 && out[1] < 9) {
    d->clk->freq_index = out[0];
    d->mclk_ratio = out[1];
  } else {
    d->clk->freq_index = 10;
    d->mclk_ratio = 1;
    printk("Error !! AUDIO CODEC Not Support this Sampling Rate !!");
    printk("Error !! Please check MCLK & Oversampling rate setting !!");
  }
  d->clk->source = aenc_flow()->pll_mode;
  for (const RateRow& r : kRateTable)
    if (r.rate == rate) {
      d->clk->family = r.family;
      d->clk->divider = r.divider;
      aenc_flow()->rate_ratio = r.ratio;
      return;
    }
  d->clk->family = 0;
  d->clk->divider = 0;
  aenc_flow()->rate_ratio = static_cast<uint8_t>(rate ? 48000 / rate : 1);
  printk("Error !! Not Support this Sampling Rate !!");
}

int audio_set_sample_rate(uint32_t rate, uint32_t dir) {
  uint8_t flag = 0;
  const uint32_t snapped = aucodec_check_rate(rate, &flag);
  dai_cfg_t* d = dai_cfg();
  if (snapped != d->rate) ain_invalidate_vfps();
  d->rate = snapped;
  if (dir == AUDIO_DIR_IN) {
    g_rates.enc_rate = rate;
    g_rates.ain_rate = snapped;
    g_rates.ain_resample = rate != snapped;
  } else {
    g_rates.dec_rate = rate;
    g_rates.aout_rate = snapped;
    g_rates.aout_resample = rate != snapped;
  }
  audio_clk_setup(snapped);
  dai_update_pll();
  dai_configure();
  aucodec_set_rate_all();
  return 0;
}

int audio_set_sample_rate_all(uint32_t rate) {
  uint8_t flag = 0;
  const uint32_t snapped = aucodec_check_rate(rate, &flag);
  dai_cfg_t* d = dai_cfg();
  if (snapped != d->rate) ain_invalidate_vfps();
  d->rate = snapped;
  g_rates.enc_rate = g_rates.dec_rate = rate;
  g_rates.ain_rate = g_rates.aout_rate = snapped;
  g_rates.ain_resample = g_rates.aout_resample = rate != snapped;
  audio_clk_setup(snapped);
  return 0;
}

uint32_t audio_get_dai_rate(void) { return dai_cfg()->rate; }

uint32_t audio_frame_pts_ticks(uint8_t type) {
  const uint32_t fam = dai_cfg()->clk->family;
  return kFrameTicks[fam < 3 ? fam : 0][audio_type_index(type)] * aenc_flow()->rate_ratio;
}

void audio_set_pll_mode(uint32_t mode) {
  if (mode <= 3) {
    aenc_flow()->pll_mode = static_cast<uint8_t>(mode);
  } else {
    aenc_flow()->pll_mode = 0;
    printk("Audio PLL: Unsupported PLL Mode, use 27MHz Crystal\n");
  }
  dai_cfg()->clk->source = aenc_flow()->pll_mode;
  dai_update_pll();
}

void dai_set_format_cfg(uint32_t mode) {
  struct Preset {
    uint8_t frame_bits, format, resolution, flag;
  };
  static constexpr Preset kPresets[5] = {{32, 4, 0, 0}, {64, 4, 3, 1}, {64, 4, 0, 0}, {32, 0, 0, 0}, {64, 0, 3, 1}};
  const Preset& p = kPresets[mode <= 4 ? mode : 2];
  dai_cfg_t* d = dai_cfg();
  d->frame_bits = p.frame_bits;
  d->mode = p.format;
  d->resolution = p.resolution;
  d->master = 1;
}

void dai_set_format(uint32_t mode) {
  dai_set_format_cfg(mode);
  dai_configure();
  aucodec_set_format_all();
}

int create_audio_clk_obj(ID pool, uint32_t period, void (*handler)(audio_clk_obj_t*), audio_clk_obj_t** out) {
  VP blk = nullptr;
  if (get_mpl(pool, sizeof(audio_clk_obj_t), &blk) != E_OK || !blk) {
    printk("create_audio_clk_obj:: Can not allocate memory");
    return -1;
  }
  audio_clk_obj_t* o = static_cast<audio_clk_obj_t*>(blk);
  memset(o, 0, sizeof(*o));
  o->pool = static_cast<uint16_t>(pool);
  o->period = period;
  o->handler = handler ? handler : empty_handler;
  o->stop = obj_stop;
  o->start = obj_start;
  const T_CCYC ccyc{0, reinterpret_cast<VP_INT>(o), reinterpret_cast<FP>(cyc_entry), period, 0};
  const ER_ID id = acre_cyc(&ccyc);
  if (id <= 0) {
    rel_mpl(pool, blk);
    if (out) *out = nullptr;
    return id;
  }
  o->cyc = static_cast<uint16_t>(id);
  obj_start(o);
  if (out) *out = o;
  return 0;
}

int delete_audio_clk_obj(audio_clk_obj_t* o) {
  if (!o) return -1;
  stp_cyc(o->cyc);
  const ER r = del_cyc(o->cyc);
  if (rel_mpl(o->pool, o) != E_OK) {
    printk("delete_audio_clk_obj:: Can not free memory");
    return -1;
  }
  return r;
}

int audio_clk_objs_create(void) {
  static constexpr uint32_t kPeriod[AUDIO_CLKS] = {5, 5, 200, 200, 400, 10};
  static void (*const kHandler[AUDIO_CLKS])(audio_clk_obj_t*) = {audio_clk_dec_tick,  audio_clk_enc_tick,
                                                                 audio_clk_ain_tick,  audio_clk_aout_tick,
                                                                 audio_clk_beep_poll, audio_clk_ext_tick};
  int failed = 0;
  for (uint32_t i = 0; i < AUDIO_CLKS; ++i) {
    audio_clk_objs[i] = nullptr;
    if (create_audio_clk_obj(1, kPeriod[i], kHandler[i], &audio_clk_objs[i]) != 0 || !audio_clk_objs[i]) ++failed;
  }
  if (failed) {
    printk("Create audio clock objects fail!");
    return failed;
  }
  for (audio_clk_obj_t* o : audio_clk_objs) o->active = 0;
  return 0;
}

audio_clk_obj_t* audio_clk_obj(uint32_t index) { return index < AUDIO_CLKS ? clk(index) : nullptr; }

void audio_clk_dec_tick(audio_clk_obj_t* o) {
  if (o->active == 1) post_tick(AUDIO_TASK_DEC, audio_msg_send_irq_dec, 0x6000, 0, 0);
}
void audio_clk_enc_tick(audio_clk_obj_t* o) {
  if (o->active == 1) post_tick(AUDIO_TASK_ENC, audio_msg_send_irq_enc, 0x6000, 0, 0);
}
void audio_clk_ain_tick(audio_clk_obj_t* o) {
  if (o->active == 1) post_tick(AUDIO_TASK_AIN, audio_msg_send_irq_tick, 0x6000, 0, 0);
}
void audio_clk_aout_tick(audio_clk_obj_t* o) {
  if (o->active == 1) post_tick(AUDIO_TASK_AOUT, audio_msg_send_irq_tick, 0x6000, 0, 0);
}

void audio_clk_beep_poll(audio_clk_obj_t* o) {
  if (o->active != 1) return;
  uint32_t done = 0, cur = 0, wrapped = 0;
  dai_tx_dma_get(&done, &cur, &wrapped);
  if (!wrapped) return;
  post_tick(AUDIO_TASK_AOUT, audio_msg_send_irq_out, 0x5402, 0, 0);
  o->active = 0;
  dai_tx_dma_clear_wrap();
}

void audio_clk_ext_tick(audio_clk_obj_t* o) {
  if (o->active != 1) return;
  post_tick(AUDIO_TASK_EXT, audio_msg_send_irq_tick, 0x6700, aucodec_ext_status0(), aucodec_ext_status1());
  if (o->count_enable != 1) return;
  uint32_t done = 0, cur = 0, ended = 0;
  extaud_dma_counts(&done, &cur, &ended);
  for (uint32_t n = o->counter; n != done; ++n) post_tick(AUDIO_TASK_EXT, audio_msg_send_irq_ext, 0x5700, 0, 0);
  o->counter = done;
  // The ended flag stays with the ring; it is posted once per chain end.
  if (ended && !g_ext_ended_posted) post_tick(AUDIO_TASK_EXT, audio_msg_send_irq_ext, 0x5701, 0, 0);
  g_ext_ended_posted = ended;
}

#define AUDIO_CLK_SWITCHES(name, idx)        \
  int audio_clk_##name##_start(void) {       \
    clk(idx)->active = 1;                    \
    return 0;                                \
  }                                          \
  int audio_clk_##name##_stop(void) {        \
    clk(idx)->active = 0;                    \
    return 0;                                \
  }                                          \
  int audio_clk_##name##_count_on(void) {    \
    clk(idx)->count_enable = 1;              \
    return 0;                                \
  }                                          \
  int audio_clk_##name##_clear_count(void) { \
    clk(idx)->count_enable = 0;              \
    clk(idx)->counter = 0;                   \
    return 0;                                \
  }
AUDIO_CLK_SWITCHES(dec, AUDIO_CLK_DEC)
AUDIO_CLK_SWITCHES(enc, AUDIO_CLK_ENC)
AUDIO_CLK_SWITCHES(ain, AUDIO_CLK_AIN)
AUDIO_CLK_SWITCHES(aout, AUDIO_CLK_AOUT)
AUDIO_CLK_SWITCHES(ext, AUDIO_CLK_EXT)
#undef AUDIO_CLK_SWITCHES

int audio_clk_beep_poll_start(void) {
  clk(AUDIO_CLK_BEEP)->active = 1;
  return 0;
}
int audio_clk_beep_poll_stop(void) {
  clk(AUDIO_CLK_BEEP)->active = 0;
  return 0;
}

}  // extern "C"
