// Beeps and sounds: the sound table, the flag and semaphore, the play
// calls, the mixed beep and the boot sound.
#include "src/audio/beep.h"

#include <string.h>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/audio/dec/adec_ctrl.h"
#include "src/audio/dec/adec_task.h"
#include "src/audio/enc/aenc_task.h"
#include "src/audio/enc/ain_task.h"
#include "src/audio/dec/aout_effect.h"
#include "src/audio/dec/aout_task.h"
#include "src/audio/chip/audio_clk.h"
#include "src/audio/audio_event.h"
#include "src/audio/audio_msg.h"
#include "src/audio/audio_task.h"
#include "src/audio/chip/dai.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/fio/fs/romfs.h"
#include "src/base/mem_map.h"
#include "src/base/mem_as.h"

namespace {

constexpr ID kPool = 1;
const char* const kNames[7] = {"poweron_12k.pcm", "poweroff_12k.pcm", "shutter1_12k.pcm", "shutter_12k.pcm",
                               "error_12k.pcm",   "record_12k.pcm",   "ok_12k.pcm"};

ID g_flag, g_sem;
aout_beep_t g_b;
uint8_t* g_mix;     // the beep flow (one block)
uint8_t* g_planes;  // in it: effect 14's two 16-bit planes of a chunk
// In it (alone): the chunk's two planar 32-bit channels, the output effect
// channel's beep work buffer.
uint8_t*& beep_work() { return audio_effect_chan(AUDIO_FX_CHAN_OUT)->beep; }
uint8_t* g_ring_buf[AOUT_SLOTS];
// The beep ring's descriptors and report words, then the boot sound's two
// (DMA-visible memory taken once, kept for the life of the system).
dai_dma_desc_t* g_ring_desc;
uint32_t* g_ring_report;
uint8_t *g_boot1, *g_boot2;  // the boot sound's buffers
uint8_t* g_silent;           // the silent-frame buffer
audio_beep_param_t g_stage;
audio_effect_stage_t g_stage_hdr;

uint8_t* align8(uint8_t* p) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  return reinterpret_cast<uint8_t*>(a - a % 8 + 8);
}

// DAI words of one sample frame (channels, halved for 16-bit words).
uint32_t link_words_of(const aout_ctx_t* o) {
  const uint32_t ch = o->out_channels ? o->out_channels : 2u;
  return o->dai_res == 0 ? (ch + 1u) / 2u : ch;
}

bool ring_descs() {
  if (g_ring_desc) return true;
  constexpr uint32_t n = AOUT_SLOTS + 2u;
  constexpr uint32_t bytes = n * sizeof(dai_dma_desc_t) + n * 4u;
  // The non-cache DMA area of the beep descriptors; a block of pool 1 when
  // the start-up could not make it.
  uint8_t* p = audio_dma_area(AUDIO_AREA_BEEP);
  if (!p || audio_dma_area_bytes(AUDIO_AREA_BEEP) < bytes) {
    VP blk = nullptr;
    if (pget_mpl(kPool, bytes + 16u, &blk) != E_OK || !blk) return false;
    p = align8(static_cast<uint8_t*>(blk));
  }
  g_ring_desc = mem_as<dai_dma_desc_t>(p);
  g_ring_report = mem_as<uint32_t>(p + n * sizeof(dai_dma_desc_t));
  memset(p, 0, bytes);
  return true;
}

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
  if (g_boot1) {
    // The boot sound runs on the transmit DMA outside the state machine: a
    // sound alone started now would take the same channel, and the boot
    // sound's end would then stop the transmitter under it (the output
    // would stay in the beep state for good).
    printk("Beep %d not played: boot sound playing", static_cast<int>(id));
    return;
  }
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

// One chunk of the sound into out: effect 14 renders it into the zeroed
// work buffer (two planar 32-bit channels), effect 15 packs it for the
// DAI; then the end test.
void aout_beep_chain(uint8_t* out) {
  audio_effect_table_t* t = aout_effect_table();
  const aout_ctx_t* o = aout_ctx();
  audio_effect_t* fb = t->fx[AOUT_FX_BEEP];
  audio_effect_t* fo = t->fx[AOUT_FX_FMT_OUT];
  void* data = beep_work();
  uint32_t ch = 2, n = g_b.chunk;
  if (fb) {
    audio_effect_run(t, AOUT_FX_BEEP, beep_work(), 2, n);
    data = fb->hdr.out;
    ch = fb->hdr.cout;
    n = fb->hdr.nout;
  } else {
    printk("post effect AOUT_Effect_Beep_ID not install yet!!");
  }
  if (fo) {
    const uint32_t bit = 1u << AOUT_FX_FMT_OUT;
    fo->hdr.out = out;
    fo->hdr.cout = o->out_channels ? o->out_channels : 2u;
    fo->hdr.nout = n;
    t->inplace_ptr &= ~bit;
    t->inplace_chan &= ~bit;
    t->inplace_samples &= ~bit;
    audio_effect_run(t, AOUT_FX_FMT_OUT, data, ch, n);
  } else {
    printk("post effect AOUT_Effect_FmtConv2_ID not install yet!!");
  }
  aout_beep_check_done();
}

int aout_beep_refill(void) {
  if (g_b.finished) return 1;  // the last buffer is rendered already
  const uint32_t i = g_b.ring_index, slots = g_b.slots ? g_b.slots : AOUT_SLOTS;
  uint8_t* out = g_ring_buf[i];
  const uint32_t bytes = 4u * g_b.chunk * link_words_of(aout_ctx());
  memset(beep_work(), 0, 8u * g_b.chunk);
  aout_beep_chain(out);
  dai_dma_desc_t& d = g_ring_desc[i];
  d.count = bytes;
  int last = 0;
  if (!g_b.finished) {
    d.attr = AOUT_DMA_ATTR;
  } else if (g_b.repeat) {
    // A repeating sound starts its pattern again with the next chunk.
    audio_beep_param_t* p = static_cast<audio_beep_param_t*>(aout_effect_table()->fx[AOUT_FX_BEEP]->param);
    g_b.finished = 0;
    g_b.position = 0;
    p->finished = 0;
    p->position = 0;
    p->carried = 0;
    d.attr = AOUT_DMA_ATTR;
  } else {
    d.attr = AOUT_DMA_ATTR | DAI_DMA_ATTR_STOP;
    last = 1;
  }
  clean_d_cache(dram_bus(out), bytes);
  g_b.ring_index = static_cast<uint8_t>((i + 1u) % slots);
  return last;
}

const char* beep_file_name(uint32_t id) { return id < 7 ? kNames[id] : ""; }

int beep_objs_create(void) {
  const T_CFLG c{TA_TPRI, BEEP_FLAG_DONE | BEEP_FLAG_RELEASED};
  const ER_ID id = acre_flg(&c);
  g_flag = id > 0 ? id : 0;
  const T_CSEM cs{TA_TPRI, 1, 1};
  const ER_ID sid = acre_sem(&cs);
  g_sem = sid > 0 ? sid : 0;
  // A new start-up (the pools are new): nothing of a former run is held.
  g_mix = g_planes = beep_work() = g_boot1 = g_boot2 = g_silent = nullptr;
  for (uint8_t*& b : g_ring_buf) b = nullptr;
  g_ring_desc = nullptr;
  g_ring_report = nullptr;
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
int beep_flag_wait_both_forever(void) {
  FLGPTN got = 0;
  return g_flag > 0 && wai_flg(g_flag, BEEP_FLAG_DONE | BEEP_FLAG_RELEASED, TWF_ANDW, &got) == E_OK ? 0 : -1;
}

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

int beep_flow_mem_alloc(uint32_t bytes) {
  if (g_mix) return 0;
  g_mix = static_cast<uint8_t*>(audio_heap_get(bytes));
  if (g_mix) return 0;
  aenc_flow()->mem_word |= AUDIO_MEM_BEEP;
  return -1;
}

void beep_flow_mem_free(void) {
  audio_heap_put(g_mix);
  g_mix = nullptr;
  beep_work() = g_planes = nullptr;
  for (uint8_t*& b : g_ring_buf) b = nullptr;
}

int aout_beep_start(uint32_t id, uint32_t level, uint8_t alone) {
  aout_ctx_t* o = aout_ctx();
  audio_effect_table_t* t = aout_effect_table();
  g_b.alone = alone;
  g_b.requested = static_cast<uint8_t>(id & 0xffu);
  if (g_b.requested >= BEEP_SOUNDS) {
    printk("Unsupport Beep Type");
    g_b.requested = 0;
  }
  const uint32_t sid = g_b.requested;
  if (alone) {
    uint8_t in = 0;
    ain_get_state(&in);
    if (in == AIN_IDLE) {
      // Nothing captures: the output runs the DAI as plain stereo.
      o->out_channels = o->in_channels = 2;
      adec_ctx()->out_channels = 2;
      dai_set_channels(0);
    } else {
      // The input owns the DAI's channel layout: the sound follows it.
      const ain_ctx_t* a = ain_ctx();
      o->out_channels = a->channels ? a->channels : 2;
      o->in_channels = a->out_channels ? a->out_channels : 2;
      o->in_width = a->out_16bit;
      o->in_layout = a->out_layout;
    }
    o->dai_res = dai_cfg()->resolution;
    aout_fmtconv_setup();
  }
  t->enable |= 1u << AOUT_FX_BEEP;
  const int16_t* pat = load(sid);
  const beep_sound_t& s = sound(sid);
  const uint32_t q = aenc_flow()->rate_ratio ? aenc_flow()->rate_ratio : 1u;
  g_b.chunk = alone ? 0x200u << (2u >> (q >> 1)) : o->frame_samples;
  g_b.total = s.size > 0 ? (static_cast<uint32_t>(s.size) / 2u) & ~1u : 0;
  const uint32_t ch = s.channels ? s.channels : 1u, f = g_b.factor ? g_b.factor : 1u;
  g_b.chunk_count = g_b.chunk ? ((g_b.total / ch) * f + g_b.chunk - 1u) / g_b.chunk : 0;
  g_b.chunks_left = static_cast<uint16_t>(g_b.chunk_count);
  g_b.position = 0;
  g_b.ring_index = 0;
  g_b.finished = 0;
  beep_flow_mem_free();
  // The beep flow: mixed, the two 16-bit planes of a chunk; alone, the
  // ring of DAI buffers, the planes and the chain's work buffer (two
  // planar 32-bit channels). The planes have their own place: on a ring
  // buffer they would overwrite samples queued for the DMA.
  const uint32_t w = link_words_of(o), planes = 4u * (g_b.chunk + 4u);
  const uint32_t stride = (4u * g_b.chunk * w + 7u) & ~7u, work = 8u * g_b.chunk;
  const uint32_t slots = g_b.slots ? g_b.slots : AOUT_SLOTS;
  const uint32_t bytes = alone ? 8u + slots * stride + planes + work + 16u : 40u + planes;
  const int got = beep_flow_mem_alloc(bytes);
  g_b.current = static_cast<uint8_t>(sid);
  if (!pat || got != 0 || !g_b.total || (alone && !ring_descs())) {
    t->enable &= ~(1u << AOUT_FX_BEEP);
    return -1;
  }
  uint8_t* base = align8(g_mix);
  if (alone) {
    for (uint32_t i = 0; i < AOUT_SLOTS; ++i) g_ring_buf[i] = i < slots ? base + i * stride : nullptr;
    g_planes = base + slots * stride;
    beep_work() = align8(g_planes + planes);
  } else {
    g_planes = base;
  }
  g_stage = audio_beep_param_t{};
  g_stage.gain = aout_beep_volume_of(level);
  g_stage.factor = static_cast<uint8_t>(g_b.factor);
  g_stage.channels = s.channels;
  g_stage.mode = g_b.mode;
  g_stage.pattern = pat;
  g_stage.mix = mem_as<int16_t>(g_planes);
  g_stage.total = g_b.total;
  g_stage.chunk = g_b.chunk;
  // The output task owns the table: the stage is applied at once.
  g_stage_hdr = audio_effect_stage_t{};
  g_stage_hdr.param = &g_stage;
  audio_effect_apply(t, 3, AOUT_FX_BEEP, &g_stage_hdr);
  if (!alone) return 0;
  g_b.slots = slots;
  aout_build_beep_ring();
  for (uint32_t i = 0; i < slots / 2; ++i)
    if (aout_beep_refill()) break;
  return 0;
}

void aout_build_beep_ring(void) {
  const uint32_t slots = g_b.slots, bytes = 4u * g_b.chunk * link_words_of(aout_ctx());
  if (!g_ring_desc || !g_ring_report) return;
  for (uint32_t i = 0; i < slots; ++i) {
    dai_dma_desc_t& d = g_ring_desc[i];
    d.src = dram_bus(g_ring_buf[i]);
    d.dst = DAI_TX_FIFO;
    d.next = dram_bus(&g_ring_desc[(i + 1) % slots]);
    d.report = dram_bus(&g_ring_report[i]);
    // A whole chunk until the buffer is rendered (the render sets both).
    d.count = bytes;
    d.attr = AOUT_DMA_ATTR;
    g_ring_report[i] = 0;
  }
}

void beep_mix_start(uint32_t id, uint32_t level) {
  g_b.slots = aout_ctx()->slots;
  if (aout_beep_start(id, level, 0) != 0) sound_ended();
}

void aout_beep_post(audio_effect_t* e) {
  const audio_beep_param_t* p = static_cast<const audio_beep_param_t*>(e->param);
  g_b.finished = p->finished;
  g_b.position = p->position;
}

void aout_beep_check_done(void) {
  audio_effect_table_t* t = aout_effect_table();
  if (!(t->enable & (1u << AOUT_FX_BEEP))) return;
  audio_beep_param_t* p = static_cast<audio_beep_param_t*>(t->fx[AOUT_FX_BEEP]->param);
  if (!g_b.finished && g_b.chunks_left) --g_b.chunks_left;
  if (g_b.stop_req && !p->finished) {
    p->finished = 1;
    g_b.stop_req = 0;
    g_b.repeat = 0;
    g_b.chunks_left = 0;
  }
  aout_beep_post(t->fx[AOUT_FX_BEEP]);
  // A sound alone ends with its ring (the refill decides what follows).
  if (g_b.alone || !p->finished) return;
  if (g_b.repeat) {
    p->finished = 0;
    p->position = 0;
    g_b.finished = 0;
    return;
  }
  t->enable &= ~(1u << AOUT_FX_BEEP);
  beep_flow_mem_free();
  sound_ended();
}

void beep_alone_action(uint8_t from, uint8_t to, uint16_t code, uint32_t param, uintptr_t ptr) {
  aout_ctx_t* o = aout_ctx();
  if (to == AOUT_BEEP_ONLY && from != AOUT_BEEP_ONLY) {
    // Start from idle, ready or paused; the chain end returns there.
    o->beep_return = from;
    if (aout_beep_start(param, static_cast<uint32_t>(ptr), 1) != 0) {
      sound_ended();
      o->next = from;
      return;
    }
    adec_set_dispatch(1);
    audio_clk_dec_count_on();
    dai_tx_dma_issue(g_ring_desc, DAI_DMA_TX_CHANNEL, g_b.slots, aout_dma()->stamp, 0);
    dai_tx_enable();
    o->tx_on = 1;
    return;
  }
  if (from == AOUT_BEEP_ONLY && to == AOUT_BEEP_ONLY) {
    // A beep buffer completed: the next one is rendered.
    aout_beep_refill();
    return;
  }
  // End (chain end, or an abort).
  const bool abort = code != 0x5401;
  audio_clk_dec_clear_count();
  if (abort && g_ring_desc) {
    // The DMA may still be inside the ring: it is stopped at its next
    // descriptor and the buffers stay until the next sound or playback.
    for (uint32_t i = 0; i < g_b.slots; ++i) g_ring_desc[i].attr |= DAI_DMA_ATTR_STOP;
  }
  if (o->tx_on) {
    o->tx_on = 0;
    dai_tx_stop();
  }
  g_b.stop_req = 0;
  aout_effect_table()->enable &= ~(1u << AOUT_FX_BEEP);
  if (!abort) beep_flow_mem_free();
  o->next = to;
  sound_ended();
}

uint32_t beep_boot_blocks(void) { return (g_boot1 ? 1u : 0u) + (g_boot2 ? 1u : 0u); }

int aout_boot_sound_play(uint32_t id) {
  if (id >= BEEP_SOUNDS) id = 0;
  g_b.bank = dai_cfg()->clk->family < BEEP_BANKS ? dai_cfg()->clk->family : 0;
  const beep_sound_t& s = sound(id);
  uint32_t size = 0;
  if (s.loaded) {
    size = s.size > 0 ? static_cast<uint32_t>(s.size) : 0u;
  } else {
    const int i = romfs_is_ready() ? romfs_find(beep_file_name(id)) : -1;
    size = i >= 0 ? static_cast<uint32_t>(romfs_get_size_by_index(i)) : 0u;
  }
  if (g_b.mode != 0 || size == 0) return -1;
  if (g_boot1 || g_boot2 || !ring_descs()) {
    printk("alloc beep buffer for DMA transfer error");
    return -1;
  }
  const uint32_t f = dai_cfg()->resolution == 3 ? 2u : 1u, r = g_b.factor ? g_b.factor : 1u;
  const uint32_t chans = s.channels == 2 ? 2u : 1u;
  size &= ~(2u * chans - 1u);  // whole sample frames
  const uint32_t needed = size * f * r * (chans == 1 ? 2u : 1u);
  T_RMPL rm{};
  if (ref_mpl(audio_heap_id(), &rm) != E_OK) {
    printk("There is error in audio cache heap !");
    return -1;
  }
  const uint32_t a = rm.fblksz > 0x20u ? static_cast<uint32_t>(rm.fblksz) - 0x20u : 0u;
  const bool split = needed + 0x28u > a;
  // The first block (the audio heap's largest) is taken before the second
  // (pool 1): were the audio heap pool 1, the second must not take it.
  VP blk = nullptr;
  const uint32_t first = split ? a : needed + 0x28u;
  if (first < 0x30u || pget_mpl(audio_heap_id(), first, &blk) != E_OK || !blk) {
    printk("alloc beep buffer for DMA transfer error");
    return -1;
  }
  g_boot1 = static_cast<uint8_t*>(blk);
  uint8_t* b1 = align8(g_boot1);
  // Bytes of output the first buffer holds: whole DAI frames (8 bytes for
  // 24-bit words) so that no word and no sample frame straddles the two.
  const uint32_t cap1 = split ? (first - 0x28u) & ~7u : needed;
  uint8_t* b2 = nullptr;
  if (split) {
    const uint32_t second = needed + 0x28u - a + 0x28u;
    blk = nullptr;
    if (pget_mpl(kPool, second, &blk) != E_OK || !blk) {
      printk("alloc beep 2nd buffer for DMA transfer error");
      printk("Beep sound pattern is too large !");
      beep_boot_done();
      return -1;
    }
    g_boot2 = static_cast<uint8_t*>(blk);
    printk_color(2, "mheap_size: %d", static_cast<int>(second));
    b2 = align8(g_boot2);
  }
  // Byte offset k of the sound's data and its expansion, across the two.
  auto at = [&](uint32_t k) { return k < cap1 ? b1 + k : b2 + (k - cap1); };
  const uint32_t in1 = size < cap1 ? size : cap1;
  if (s.loaded) {
    memcpy(b1, s.pattern, in1);
    if (size > in1) memcpy(b2, reinterpret_cast<const uint8_t*>(s.pattern) + in1, size - in1);
  } else {
    if (romfs_read_file(beep_file_name(id), b1, in1, 0) != static_cast<int>(in1))
      printk("Boot up Beep: ROM FS Read Fail");
    if (size > in1 && romfs_read_file(beep_file_name(id), b2, size - in1, in1) != static_cast<int>(size - in1))
      printk("Boot up Beep: ROM FS Read Fail");
  }
  // Expand in place from the end backwards (every output byte lies at or
  // after the input it comes from): each sample frame R times, a mono
  // sample on both channels; 24-bit words carry a sample in their top half.
  const uint32_t frames = size / 2u / chans;
  const uint32_t out_frame = 4u * f;  // bytes of one expanded sample frame
  for (uint32_t k = frames; k-- > 0;) {
    const uint16_t v0 = load_le16(at(2u * chans * k));
    const uint16_t v1 = chans == 2 ? load_le16(at(2u * chans * k + 2u)) : v0;
    uint32_t w0, w1;
    if (f == 2) {
      w0 = static_cast<uint32_t>(v0) << 16;
      w1 = static_cast<uint32_t>(v1) << 16;
    } else {
      w0 = w1 = static_cast<uint32_t>(v1) << 16 | v0;
    }
    for (uint32_t j = r; j-- > 0;) {
      const uint32_t o = (k * r + j) * out_frame;
      store_le32(at(o), w0);
      if (f == 2) store_le32(at(o + 4u), w1);
    }
  }
  const uint32_t len1 = needed < cap1 ? needed : cap1;
  clean_d_cache(dram_bus(b1), len1);
  if (split) clean_d_cache(dram_bus(b2), needed - len1);
  dai_dma_desc_t* d = &g_ring_desc[AOUT_SLOTS];
  uint32_t* report = audio_beep_report() ? audio_beep_report() : &g_ring_report[AOUT_SLOTS];
  report[0] = report[1] = 0;
  d[0].src = dram_bus(b1);
  d[0].dst = DAI_TX_FIFO;
  d[0].report = dram_bus(&report[0]);
  d[0].count = len1;
  if (split) {
    d[0].next = dram_bus(&d[1]);
    d[0].attr = AOUT_DMA_ATTR;
    d[1].src = dram_bus(b2);
    d[1].dst = DAI_TX_FIFO;
    d[1].report = dram_bus(&report[1]);
    d[1].next = dram_bus(&d[0]);
    d[1].count = needed - len1;
    d[1].attr = AOUT_DMA_ATTR | DAI_DMA_ATTR_STOP;
  } else {
    d[0].next = dram_bus(&d[0]);
    d[0].attr = AOUT_DMA_ATTR | DAI_DMA_ATTR_STOP;
  }
  dai_tx_dma_issue(d, DAI_DMA_TX_CHANNEL, split ? 2u : 1u, nullptr, 0);
  audio_clk_beep_poll_start();
  dai_tx_enable();
  aout_ctx()->tx_on = 1;
  return 0;
}

int beep_direct_start(void) {
  // Only a sound loaded on the direct path has descriptors worth running:
  // without one the DMA would be sent over buffers that are not there.
  if (!g_boot1 || !g_ring_desc) {
    printk("beep direct: no sound loaded");
    return -1;
  }
  dai_tx_dma_issue(&g_ring_desc[AOUT_SLOTS], DAI_DMA_TX_CHANNEL, g_boot2 ? 2u : 1u, nullptr, 0);
  dai_tx_enable();
  aout_ctx()->tx_on = 1;
  adec_set_dispatch(0);
  return 0;
}

void beep_direct_stop(void) {
  dai_tx_dma_stop();
  dly_tsk(1000);  // the transfer under way ends, then the transmitter
  dai_tx_stop();
  aout_ctx()->tx_on = 0;
}

void beep_boot_done(void) {
  if (g_boot1) rel_mpl(audio_heap_id(), g_boot1);
  if (g_boot2) rel_mpl(kPool, g_boot2);
  g_boot1 = g_boot2 = nullptr;
}

// ---- silent frames ----

const char* audio_silent_bs_name(uint8_t type, uint32_t channels, uint32_t rate) {
  static const char* const kAac[3][3] = {{"1_48k.aac", "2_48k.aac", "null.aac"},
                                         {"1_44k.aac", "2_44k.aac", "null.aac"},
                                         {"1_32k.aac", "2_32k.aac", "null.aac"}};
  static const char* const kAc3[3] = {"null.ac3", "2_48k.ac3", "6_48k.ac3"};
  const int ri = rate == 48000 ? 0 : rate == 44100 ? 1 : rate == 32000 ? 2 : -1;
  if (ri < 0 || channels >= 3) return nullptr;
  if (type == 0x20) return kAac[ri][channels];
  if (type == 0x50) return kAc3[channels];
  if (type == 0x60) return "";
  return nullptr;
}

int audio_silent_bs_alloc(void) {
  if (g_silent) {
    printk("audio silent bs mem had been allocated");
    return 0;
  }
  VP blk = nullptr;
  if (pget_mpl(kPool, AUDIO_SILENT_BS_BYTES, &blk) != E_OK || !blk) {
    aenc_flow()->mem_word |= 0x200u;
    return -1;
  }
  g_silent = static_cast<uint8_t*>(blk);
  memset(g_silent, 0, AUDIO_SILENT_BS_BYTES);
  return 0;
}

int audio_silent_bs_load(audio_silent_req_t* req) {
  if (!g_silent || !req) return -1;
  const char* name = audio_silent_bs_name(req->type, req->channels, req->rate);
  if (!name) return -1;
  req->buf = g_silent;
  if (req->type == 0x60) {
    // An IMA ADPCM block of zero bytes is silence.
    memset(g_silent, 0, AUDIO_SILENT_BS_BYTES);
    return req->channels == 0 ? 1024 : req->channels == 1 ? 2048 : -1;
  }
  const int i = romfs_is_ready() ? romfs_find(name) : -1;
  if (i < 0) return -1;
  const int size = romfs_get_size_by_index(i);
  // A file larger than the buffer is refused rather than read past it.
  if (size < 0 || static_cast<uint32_t>(size) > AUDIO_SILENT_BS_BYTES) return -1;
  const int n = romfs_read_by_index(i, g_silent, static_cast<uint32_t>(size), 0);
  if (n != size) {
    printk("ROM FS Read Fail");
    return -1;
  }
  return n;
}

void audio_silent_bs_free(void) {
  if (!g_silent) {
    printk("audio silent bs mem had been released");
    return;
  }
  rel_mpl(kPool, g_silent);
  g_silent = nullptr;
}

}  // extern "C"
