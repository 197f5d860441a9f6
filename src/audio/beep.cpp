// Beeps and sounds: the sound table, the flag and semaphore, the play
// calls, the mixed beep and the boot sound.
#include "src/audio/beep.h"

#include <string.h>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/audio/adec_ctrl.h"
#include "src/audio/aenc_task.h"
#include "src/audio/ain_task.h"
#include "src/audio/aout_effect.h"
#include "src/audio/aout_task.h"
#include "src/audio/audio_clk.h"
#include "src/audio/audio_event.h"
#include "src/audio/audio_msg.h"
#include "src/audio/audio_task.h"
#include "src/audio/dai.h"
#include "src/comsvc/printk.h"
#include "src/fio/romfs.h"
#include "src/init/mem_map.h"

namespace {

constexpr ID kPool = 1;
const char* const kNames[7] = {"poweron_12k.pcm", "poweroff_12k.pcm", "shutter1_12k.pcm", "shutter_12k.pcm",
                               "error_12k.pcm",   "record_12k.pcm",   "ok_12k.pcm"};

ID g_flag, g_sem;
aout_beep_t g_b;
uint8_t* g_mix;   // the beep flow: the mix buffer of a mixed sound
uint8_t* g_boot;  // the boot sound's buffer
dai_dma_desc_t* g_boot_desc;
audio_beep_param_t g_stage;
audio_effect_stage_t g_stage_hdr;

uint32_t family_of(uint32_t rate) {
  if (rate == 11025 || rate == 22050 || rate == 44100) return 1;
  if (rate == 8000 || rate == 16000 || rate == 32000) return 2;
  return 0;
}

beep_sound_t& sound(uint32_t id) { return g_b.sound[g_b.bank < BEEP_BANKS ? g_b.bank : 0][id % BEEP_SOUNDS]; }

bool busy() {
  uint8_t o = 0;
  aout_get_state(&o);
  return aout_get_sound_busy() || o == AOUT_STOPPING || o == AOUT_BEEP_ONLY;
}

void post_beep(uint32_t id, uint8_t repeat) {
  aout_set_sound_busy(1);
  beep_flag_clear_done();
  beep_set_ratio(id);
  g_b.repeat = repeat;
  adec_set_dispatch(1);
  const audio_task_ids_t* o = audio_task_ids(AUDIO_TASK_AOUT);
  if (o->queue > 0) audio_msg_send(o->queue, o->pool, 0x0405, id, g_b.level);
}

// Steps 1-3 of the waiting play calls: 0 with the sound posted.
int play_checked(uint32_t id, uint32_t done_ms, uint8_t repeat) {
  if (sound_sem_take(1) != 0) return -1;
  if (beep_flag_wait_released() != 0 || busy() || beep_flag_wait_done(done_ms) != 0) {
    sound_sem_give();
    return -1;
  }
  post_beep(id, repeat);
  sound_sem_give();
  return 0;
}

// Loads a sound's pattern (a file of the resource partition into the
// shared buffer); the pattern or NULL.
const int16_t* load(uint32_t id) {
  beep_sound_t& s = sound(id);
  if (s.loaded) return s.pattern;
  if (!g_b.data || s.size <= 0) return nullptr;
  s.pattern = g_b.data;
  if (romfs_read_file(beep_file_name(id), g_b.data, static_cast<uint32_t>(s.size), 0) != s.size) {
    memset(g_b.data, 0, static_cast<uint32_t>(s.size));
    printk("Beep Type = %d : ROM FS Read Fail", static_cast<int>(id));
  }
  clean_d_cache(dram_bus(g_b.data), static_cast<uint32_t>(s.size));
  return s.pattern;
}

void sound_ended() {
  aout_ctx()->sound_busy = 0;
  audio_event_notify(0xa1000003u, 0, 0);
  beep_flag_set_done();
}

}  // namespace

extern "C" {

aout_beep_t* aout_beep(void) { return &g_b; }
const char* beep_file_name(uint32_t id) { return id < 7 ? kNames[id] : ""; }

int beep_objs_create(void) {
  const T_CFLG c{TA_TPRI, BEEP_FLAG_DONE | BEEP_FLAG_RELEASED};
  const ER_ID id = acre_flg(&c);
  g_flag = id > 0 ? id : 0;
  const T_CSEM cs{TA_TPRI, 1, 1};
  const ER_ID sid = acre_sem(&cs);
  g_sem = sid > 0 ? sid : 0;
  g_mix = g_boot = nullptr;
  g_b = aout_beep_t{};
  g_b.current = 0xff;
  beep_table_reset();
  return id > 0 && sid > 0 ? 0 : -1;
}

void beep_table_reset(void) {
  for (auto& row : g_b.sound)
    for (beep_sound_t& s : row) s = beep_sound_t{nullptr, 4, 1, 4, 0};
}

void beep_sounds_init(void) {
  g_b.bank = dai_cfg()->clk->family < BEEP_BANKS ? dai_cfg()->clk->family : 0;
  beep_table_reset();
  int32_t largest = 0;
  for (uint32_t id = 0; id < 7; ++id) {
    beep_sound_t& s = g_b.sound[0][id];
    const int i = romfs_is_ready() ? romfs_find(kNames[id]) : -1;
    s.size = i >= 0 ? romfs_get_size_by_index(i) : -1;
    s.ratio = 4;
    s.channels = 1;
    s.loaded = 0;
    if (s.size > largest) largest = s.size;
  }
  if (largest > 0) {
    VP blk = nullptr;
    if (pget_mpl(kPool, static_cast<uint32_t>(largest), &blk) == E_OK && blk) {
      g_b.data = static_cast<int16_t*>(blk);
      g_b.data_bytes = static_cast<uint32_t>(largest);
      for (uint32_t id = 0; id < 7; ++id) g_b.sound[0][id].pattern = g_b.data;
    } else {
      aenc_flow()->mem_word |= 0x1000000u;
      printk("alloc Beep Src Buf error");
    }
  }
  g_b.stop_req = 0;
  aout_ctx()->sound_busy = 0;
  beep_flag_set_done();
}

int beep_sound_register(uint32_t id, const int16_t* data, uint32_t rate, uint32_t size, uint32_t channels) {
  if (id >= BEEP_SOUNDS) return -1;
  beep_sound_t& s = g_b.sound[family_of(rate)][id];
  s.pattern = data;
  s.size = static_cast<int32_t>(size);
  s.channels = static_cast<uint8_t>(channels == 2 ? 2 : 1);
  s.loaded = 1;
  if (rate == 8000 || rate == 11025 || rate == 12000) s.ratio = 4;
  if (rate == 16000 || rate == 22050 || rate == 24000) s.ratio = 2;
  if (rate == 32000 || rate == 44100 || rate == 48000) s.ratio = 1;
  return 0;
}

void beep_set_ratio(uint32_t id) {
  const uint32_t rate = audio_get_dai_rate();
  g_b.bank = dai_cfg()->clk->family < BEEP_BANKS ? dai_cfg()->clk->family : 0;
  const uint32_t r = sound(id).ratio;
  uint8_t mode = 0;
  uint32_t f = r;
  bool warn = false;
  if (rate == 16000 || rate == 22050 || rate == 24000) {
    if (r == 1)
      mode = 1, f = 2;
    else if (r == 2)
      f = 1;
    else if (r == 4)
      f = 2;
    else
      f = 1, warn = true;
  } else if (rate == 8000 || rate == 11025 || rate == 12000) {
    if (r == 1)
      mode = 1, f = 4;
    else if (r == 2)
      mode = 1, f = 2;
    else if (r == 4)
      f = 1;
    else
      f = 1, warn = true;
  } else if (rate == 64000 || rate == 88200 || rate == 96000) {
    if (r == 1)
      f = 2;
    else if (r == 2)
      f = 4;
    else if (r == 4)
      f = 8;
    else
      f = 2, warn = true;
  }
  if (warn) printk("WARNING: wrong beep sound ratio for this sampling freq: %d", static_cast<int>(rate));
  g_b.mode = mode;
  g_b.factor = static_cast<uint16_t>(f);
}

void beep_set_volume(uint32_t level) {
  g_b.level = static_cast<uint8_t>(level);
  aout_set_beep_volume(level);
}

int sound_sem_take(uint32_t timeout_ms) {
  return g_sem > 0 && twai_sem(g_sem, static_cast<TMO>(timeout_ms)) == E_OK ? 0 : -1;
}
void sound_sem_give(void) {
  if (g_sem > 0) sig_sem(g_sem);
}

void beep_flag_set_done(void) {
  if (g_flag > 0) set_flg(g_flag, BEEP_FLAG_DONE);
}
void beep_flag_set_released(void) {
  if (g_flag > 0) set_flg(g_flag, BEEP_FLAG_RELEASED);
}
void beep_flag_clear_done(void) {
  if (g_flag > 0) clr_flg(g_flag, ~BEEP_FLAG_DONE);
}
void beep_flag_clear_released(void) {
  if (g_flag > 0) clr_flg(g_flag, ~BEEP_FLAG_RELEASED);
}
uint32_t beep_flag_value(void) {
  T_RFLG r{};
  if (g_flag <= 0 || ref_flg(g_flag, &r) != E_OK) return 0;
  return r.flgptn;
}
static int flag_wait(FLGPTN p, MODE m, uint32_t ms) {
  FLGPTN got = 0;
  return g_flag > 0 && twai_flg(g_flag, p, m, &got, static_cast<TMO>(ms)) == E_OK ? 0 : -1;
}
int beep_flag_wait_released(void) { return flag_wait(BEEP_FLAG_RELEASED, TWF_ORW, 1); }
int beep_flag_wait_done(uint32_t ms) { return flag_wait(BEEP_FLAG_DONE, TWF_ORW, ms); }
int beep_flag_wait_both(uint32_t ms) { return flag_wait(BEEP_FLAG_DONE | BEEP_FLAG_RELEASED, TWF_ANDW, ms); }

int beep_play_blocked(uint32_t id) {
  if (play_checked(id, 50, 0) != 0) return -1;
  printk("Beep playback.....blocked loop......[app Blocked]");
  // The end of the sound is waited for, but not without limit: a sound
  // that never ends (no output running it) must not hang the caller.
  if (beep_flag_wait_both(BEEP_BLOCKED_MAX_MS) != 0) {
    printk("Beep playback: no end within %d ms", static_cast<int>(BEEP_BLOCKED_MAX_MS));
    return -1;
  }
  return 0;
}

int beep_play_wait(uint32_t id, uint32_t timeout_ms) { return play_checked(id, timeout_ms, 0); }
int beep_play_wait_async(uint32_t id, uint32_t timeout_ms) { return play_checked(id, timeout_ms, 1); }
void beep_play_nowait(uint32_t id) { post_beep(id, 1); }
void beep_play(uint32_t id) { post_beep(id, 0); }
int beep_is_busy(void) { return busy() ? 1 : 0; }
void beep_repeat_off(void) { g_b.repeat = 0; }

void beep_stop_repeat(void) {
  if (busy()) {
    g_b.stop_req = 1;
  } else {
    g_b.stop_req = 0;
    printk("No Beep Ringing.......");
  }
}

int beep_wait_done(void) {
  if (sound_sem_take(1) != 0) return -1;
  beep_flag_clear_released();
  const int r = beep_flag_wait_done(1000);
  for (int i = 0; i < 100 && busy(); ++i) dly_tsk(10);
  const bool still = busy();
  sound_sem_give();
  return r != 0 || still ? -1 : 0;
}

int audio_play_sound_sync(uint32_t id) {
  if (sound_sem_take(1) != 0) return -1;
  auto fail = [] {
    sound_sem_give();
    return -1;
  };
  if (beep_flag_wait_released() != 0 || beep_flag_wait_done(100) != 0) return fail();
  auto rec_idle = [] {
    uint8_t x = 0;
    ain_get_state(&x);
    return x == 0 && aenc_ctx()->state == 0;
  };
  for (int tries = 0; tries < 100 && !rec_idle(); ++tries) dly_tsk(10);
  if (!rec_idle() || adec_aout_wait_idle() != 0) return fail();
  aout_set_sound_busy(1);
  beep_flag_clear_done();
  dai_set_channels(0);
  beep_set_ratio(id);
  const int r = aout_boot_sound_play(id);
  sound_sem_give();
  return r;
}

// ---- the output side ----

void beep_flow_release(void) {
  if (g_mix) rel_mpl(kPool, g_mix);
  g_mix = nullptr;
}

void beep_mix_start(uint32_t id, uint32_t level) {
  g_b.alone = 0;
  g_b.requested = static_cast<uint8_t>(id & 0xffu);
  if (g_b.requested >= BEEP_SOUNDS) {
    printk("Unsupport Beep Type");
    g_b.requested = 0;
  }
  const uint32_t sid = g_b.requested;
  audio_effect_table_t* t = aout_effect_table();
  const int16_t* pat = load(sid);
  const beep_sound_t& s = sound(sid);
  g_b.chunk = aout_ctx()->frame_samples;
  g_b.total = s.size > 0 ? (static_cast<uint32_t>(s.size) / 2u) & ~1u : 0;
  g_b.finished = 0;
  beep_flow_release();
  VP blk = nullptr;
  if (pget_mpl(kPool, 40u + 4u * (g_b.chunk + 4u), &blk) == E_OK && blk) g_mix = static_cast<uint8_t*>(blk);
  g_b.current = static_cast<uint8_t>(sid);
  if (!pat || !g_mix || !g_b.total) {
    // Nothing to play: the sound ends at once.
    sound_ended();
    return;
  }
  audio_beep_param_t* p = static_cast<audio_beep_param_t*>(t->fx[AOUT_FX_BEEP]->param);
  g_stage = audio_beep_param_t{};
  g_stage.gain = aout_beep_volume_of(level);
  g_stage.factor = static_cast<uint8_t>(g_b.factor);
  g_stage.channels = s.channels;
  g_stage.mode = g_b.mode;
  g_stage.pattern = pat;
  const uintptr_t a = reinterpret_cast<uintptr_t>(g_mix);
  g_stage.mix = reinterpret_cast<int16_t*>(a - a % 8 + 8);
  g_stage.total = g_b.total;
  g_stage.chunk = g_b.chunk;
  // The output task owns the table: the stage is applied at once.
  g_stage_hdr = audio_effect_stage_t{};
  g_stage_hdr.param = &g_stage;
  audio_effect_apply(t, 3, AOUT_FX_BEEP, &g_stage_hdr);
  (void)p;
  t->enable |= 1u << AOUT_FX_BEEP;
}

void aout_beep_check_done(void) {
  audio_effect_table_t* t = aout_effect_table();
  if (!(t->enable & (1u << AOUT_FX_BEEP))) return;
  audio_beep_param_t* p = static_cast<audio_beep_param_t*>(t->fx[AOUT_FX_BEEP]->param);
  if (g_b.stop_req && !p->finished) {
    p->finished = 1;
    g_b.stop_req = 0;
  }
  g_b.finished = p->finished;
  if (!p->finished) return;
  if (g_b.repeat && !g_b.stop_req) {
    p->finished = 0;
    p->position = 0;
    g_b.finished = 0;
    return;
  }
  t->enable &= ~(1u << AOUT_FX_BEEP);
  beep_flow_release();
  sound_ended();
}

void beep_alone_action(uint8_t from, uint8_t to) {
  // A sound on an otherwise idle output is played as the boot sound is:
  // the output stays where it was and the sound ends with 0x5402.
  aout_ctx_t* o = aout_ctx();
  o->next = from;
  (void)to;
  if (from == AOUT_IDLE || from == AOUT_READY || from == AOUT_PAUSED) {
    beep_set_ratio(g_b.requested);
    if (aout_boot_sound_play(g_b.requested) != 0) sound_ended();
  }
}

int aout_boot_sound_play(uint32_t id) {
  if (id >= BEEP_SOUNDS) id = 0;
  const beep_sound_t& s = sound(id);
  uint32_t size = 0;
  if (s.loaded) {
    size = static_cast<uint32_t>(s.size);
  } else {
    const int i = romfs_is_ready() ? romfs_find(beep_file_name(id)) : -1;
    size = i >= 0 ? static_cast<uint32_t>(romfs_get_size_by_index(i)) : 0u;
  }
  if (g_b.mode != 0 || size == 0) return -1;
  const uint32_t f = dai_cfg()->resolution == 3 ? 2u : 1u, r = g_b.factor ? g_b.factor : 1u;
  const uint32_t mono = s.channels == 1 ? 2u : 1u;
  const uint32_t needed = size * f * r * mono;
  if (g_boot) {
    printk("alloc beep buffer for DMA transfer error");
    return -1;
  }
  VP blk = nullptr;
  const uint32_t desc_bytes = 2u * sizeof(dai_dma_desc_t) + 16u;
  if (pget_mpl(kPool, needed + 0x28u + desc_bytes, &blk) != E_OK || !blk) {
    printk("alloc beep buffer for DMA transfer error");
    printk("Beep sound pattern is too large !");
    return -1;
  }
  g_boot = static_cast<uint8_t*>(blk);
  const uintptr_t a = reinterpret_cast<uintptr_t>(g_boot);
  uint8_t* buf = reinterpret_cast<uint8_t*>(a - a % 8 + 8);
  if (s.loaded) {
    memcpy(buf, s.pattern, size);
  } else if (romfs_read_file(beep_file_name(id), buf, size, 0) != static_cast<int>(size)) {
    printk("Boot up Beep: ROM FS Read Fail");
  }
  // Expand in place from the end backwards: every sample frame R times,
  // a mono sample on both channels.
  const int16_t* in = reinterpret_cast<const int16_t*>(buf);
  uint32_t* out = reinterpret_cast<uint32_t*>(buf);
  const uint32_t frames = size / 2u / s.channels;
  for (uint32_t k = frames; k-- > 0;) {
    uint32_t w;
    if (s.channels == 1) {
      const uint16_t v = static_cast<uint16_t>(in[k]);
      w = static_cast<uint32_t>(v) << 16 | v;
    } else {
      w = static_cast<uint16_t>(in[2 * k]) | static_cast<uint32_t>(static_cast<uint16_t>(in[2 * k + 1])) << 16;
    }
    for (uint32_t j = r; j-- > 0;) out[k * r + j] = w;
  }
  const uint32_t bytes = frames * r * 4u;
  clean_d_cache(dram_bus(buf), bytes);
  uint8_t* tail = buf + ((needed + 7u) & ~7u);
  g_boot_desc = reinterpret_cast<dai_dma_desc_t*>(tail);
  uint32_t* report = reinterpret_cast<uint32_t*>(tail + 2u * sizeof(dai_dma_desc_t));
  report[0] = report[1] = 0;
  dai_dma_desc_t& d = g_boot_desc[0];
  d.src = dram_bus(buf);
  d.dst = DAI_TX_FIFO;
  d.next = dram_bus(&g_boot_desc[0]);
  d.report = dram_bus(&report[0]);
  d.count = bytes;
  d.attr = AOUT_DMA_ATTR | DAI_DMA_ATTR_STOP;
  dai_tx_dma_issue(g_boot_desc, DAI_DMA_TX_CHANNEL, 1, nullptr, 0);
  audio_clk_beep_poll_start();
  dai_tx_enable();
  aout_ctx()->tx_on = 1;
  return 0;
}

void beep_boot_done(void) {
  if (g_boot) rel_mpl(kPool, g_boot);
  g_boot = nullptr;
  g_boot_desc = nullptr;
}

}  // extern "C"
