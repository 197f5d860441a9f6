// Audio input task, its effect chain and its PCM ring.
#include "src/audio/enc/ain_task.h"

#include <string.h>

#include "src/arch/arch.h"
#include "src/audio/audio_calib.h"
#include "src/audio/audio_task.h"
#include "src/audio/chip/dai.h"
#include "src/base/printk.h"
#include "src/audio/enc/aenc_task.h"
#include "src/base/mem_map.h"
#include "src/mwcore/aud_chtab.h"
#include "src/base/mem_as.h"

namespace {

// Marks a command that the state does not take. It lies outside the state range 0-7, so
// ain_dispatch can tell it from a real target, sets AUDIO_ERR_NO_TRANSITION and leaves the state
// as it was.
constexpr uint8_t X = 0xff;
// Control table [state][command 0x00-0x09].
constexpr uint8_t kCtrl[8][10] = {{1, 4, X, X, X, X, X, X, X, 0}, {1, 4, 2, X, 0, X, X, 7, X, 0},
                                  {X, 4, X, 3, X, X, 7, X, X, 0}, {X, 4, X, X, X, X, X, X, X, 0},
                                  {X, X, X, X, X, X, X, X, X, X}, {X, X, X, X, X, X, X, X, X, X},
                                  {X, X, X, X, X, X, X, X, X, 0}, {X, 4, X, 3, X, X, X, X, 2, 0}};

// Scale factor for ain_set_fade_steps, picked by clock family (row) and audio_type_index of the
// encoder type (column). A family above 2 falls back to row 0.
constexpr uint8_t kFadeMs[3][8] = {
    {21, 32, 21, 24, 42, 32, 42, 5}, {23, 34, 23, 26, 46, 34, 46, 5}, {32, 48, 32, 36, 64, 48, 63, 7}};
// 128 / i rounded to the nearest integer, for example 128 / 3 = 42.7 gives 43. Entries 0 and 1 are
// placeholders: the lookups in ain_set_fade_steps start at index 2.
constexpr uint8_t kRecip[16] = {0, 0, 64, 43, 32, 26, 21, 18, 16, 14, 13, 12, 11, 10, 9, 9};

ain_ctx_t g_ain;
ain_rx_t g_rx;
ain_preproc_t g_pre;
audio_effect_table_t g_tab;

// The installed effects and the parameter words kept outside them.
audio_effect_t g_fx_fmt_in, g_fx_cal, g_fx_vol, g_fx_resample, g_fx_pwr, g_fx_stereo, g_fx_fmt_out;
// g_cal_param is the live block the installed effect points at. g_stage_cal_words is the staging
// copy that ain_set_cal_curve fills and sends through the effect channel.
uint32_t g_cal_param[9], g_stage_cal_words[9];
audio_effect_stage_t g_stage_cal;
audio_fmtconv_param_t g_fmt_in_param, g_fmt_out_param;
uint32_t g_vol_word = 0x7fffffffu, g_stereo_word;
uint32_t g_pwr_param[9], g_resample_param[3];
// Staging records have static storage because a channel message carries only their address. The
// input task reads them when it takes the message, after the setter may have returned.
audio_effect_stage_t g_stage_vol, g_stage_stereo;
uint32_t g_stage_vol_word, g_stage_stereo_word;

// Built on the first call and kept. Entry 10 is about a tenth of full scale; an index above 59
// reads the last entry.
uint32_t level_table(uint32_t k) {
  // 0x7fffffff x 10^(-k/10), truncated; k = 0..59.
  static uint32_t t[60];
  static bool made = false;
  if (!made) {
    // 10^(-1/10) in Q30 steps, kept exact enough by 64-bit products.
    uint64_t v = 0x7fffffffull << 2;  // two guard bits; the product stays below 2^64
    for (int i = 0; i < 60; ++i) {
      t[i] = static_cast<uint32_t>(v >> 2);
      v = v * 852903424ull >> 30;  // 0.794328235 in Q30
    }
    t[0] = 0x7fffffffu;
    made = true;
  }
  return t[k < 60 ? k : 59];
}

uint32_t* err() { return audio_task_err(AUDIO_TASK_AIN); }
ID mtx() { return audio_task_ids(AUDIO_TASK_AIN)->mutex; }
// Does nothing while the mutex id is not positive, so the functions here can also run before the
// kernel objects exist.
void lock() {
  if (mtx() > 0) loc_mtx(mtx());
}
void unlock() {
  if (mtx() > 0) unl_mtx(mtx());
}

// Sends a bare code to the encode task. Without a queue the code is dropped, and the result of the
// send is not looked at.
void notify(uint16_t code) {
  const audio_task_ids_t* e = audio_task_ids(AUDIO_TASK_ENC);
  if (e->queue > 0) audio_msg_send(e->queue, e->pool, code, 0, 0);
}

void to_out(uint16_t code) {
  const audio_task_ids_t* o = audio_task_ids(AUDIO_TASK_AOUT);
  if (o->queue > 0) audio_msg_send(o->queue, o->pool, code, 0, 0);
}

// Loop-back: the buffer just processed goes to the output as a frame of
// the decoded-frame channel (its samples are where the ring's write
// position was), then 0x1400. A record that cannot be sent is not
// announced: the output would count a frame it cannot find.
void feed_output() {
  audio_frame_info_t r{};
  r.w[0] = r.w[1] = g_ain.done_count;
  r.w[3] = dram_bus(g_ain.ring_wp_snapshot);
  r.w[4] = g_ain.frame_samples;
  if (ain_send_loopback_info(&r) != 0) return;
  g_ain.monitor_count += 1;
  to_out(0x1400);
}

void self_post(uint16_t code) {
  const audio_task_ids_t* a = audio_task_ids(AUDIO_TASK_AIN);
  if (a->queue > 0) audio_msg_send(a->queue, a->pool, code, 0, 0);
}

// Size of one receive buffer: 32-bit samples for a frame plus the largest clock correction. With
// 1024 samples, adj_max 8 and 2 channels it is 1032 x 4 x 2 = 8256 bytes. The DMA normally fills
// only the frame part; sample_control uses the rest.
uint32_t buf_bytes() { return (g_ain.frame_samples + g_ain.adj_max) * 4u * g_ain.channels; }

void rx_off() {
  if (g_ain.rx_on) {
    g_ain.rx_on = 0;
    dai_rx_disable();
  }
}

// Puts the counters back to their start values and empties the task's own queue, so completions
// still queued from the ended capture are not taken for buffers of the next one. Messages of other
// kinds waiting there are dropped as well.
void reset() {
  g_ain.done_count = 0;
  g_ain.dma_idx = g_ain.proc_idx = 0;
  g_ain.finished = 0;
  g_ain.upsmp_cnt = g_ain.dwnsmp_cnt = 0;
  g_ain.time_ms = 0;
  g_ain.monitor_count = 0;
  g_ain.vfps = -1;
  const audio_task_ids_t* a = audio_task_ids(AUDIO_TASK_AIN);
  // The limit of 64 keeps the loop finite even if senders go on filling the queue. TMO_POL makes
  // the receive return at once when nothing is left.
  for (int i = 0; i < 64 && a->queue > 0; ++i) {
    audio_msg_t* m = nullptr;
    VP_INT w = 0;
    if (audio_msg_trecv(a->queue, &m, &w, TMO_POL) != 0) break;
    audio_msg_release(a->pool, m);
  }
}

// Lays the 16 buffers out in the receive area and links one descriptor to each. It depends on
// frame_samples, adj_max and channels, so these must be settled before it runs; a later change
// would make buf_bytes disagree with the layout.
void build_descriptors() {
  const aenc_flow_t* f = aenc_flow();
  uint8_t* area = f->rx_area;
  const uintptr_t a = reinterpret_cast<uintptr_t>(area);
  // Moves up to the next multiple of 8 and skips a full 8 bytes when the address is aligned
  // already: 0x1003 and 0x1000 both give 0x1008. The area must have those bytes to spare.
  uint8_t* b = reinterpret_cast<uint8_t*>(a - a % 8 + 8);
  // The descriptors sit behind the 16 buffers inside the receive area.
  for (uint32_t i = 0; i < AIN_NUM_RX_BUFFER; ++i) {
    g_rx.buf[i] = b + i * buf_bytes();
    if (reinterpret_cast<uintptr_t>(g_rx.buf[i]) % 8) printk("AIN: Error!! DMA buf ptr is not 8 byte alignment");
  }
  // Descriptors and report words in the receive ring's non-cache DMA
  // area; behind the buffers in the receive area when there is none.
  uint8_t* tail = audio_dma_area(AUDIO_AREA_RX);
  // Each buffer needs one descriptor and one 4-byte report word. If the DMA area cannot hold all
  // 16 pairs, both arrays go behind the last buffer, rounded up to 8 bytes.
  if (!tail || audio_dma_area_bytes(AUDIO_AREA_RX) < AIN_NUM_RX_BUFFER * (sizeof(dai_dma_desc_t) + 4u)) {
    tail = g_rx.buf[AIN_NUM_RX_BUFFER - 1] + buf_bytes();
    tail = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(tail) + 7u) & ~static_cast<uintptr_t>(7u));
  }
  g_rx.desc = mem_as<dai_dma_desc_t>(tail);
  g_rx.report = mem_as<uint32_t>(tail + AIN_NUM_RX_BUFFER * sizeof(dai_dma_desc_t));
  for (uint32_t i = 0; i < AIN_NUM_RX_BUFFER; ++i) {
    dai_dma_desc_t& d = g_rx.desc[i];
    d.src = DAI_RX_FIFO;
    d.dst = dram_bus(g_rx.buf[i]);
    // The modulo links the last descriptor back to the first, so the DMA goes round without being
    // issued again.
    d.next = dram_bus(&g_rx.desc[(i + 1) % AIN_NUM_RX_BUFFER]);
    d.report = dram_bus(&g_rx.report[i]);
    d.count = g_ain.frame_samples * g_ain.channels * 4u;
    d.attr = AIN_DMA_ATTR;
    g_rx.report[i] = 0;
    memset(g_rx.buf[i], 0, buf_bytes());
  }
  // Writes the zeros out to memory. Dirty cache lines left here could be evicted later and
  // overwrite samples the DMA has stored.
  clean_d_cache(dram_bus(g_rx.buf[0]), AIN_NUM_RX_BUFFER * buf_bytes());
}

// with_ring is set only when coming from idle. Preparing again while ready rebuilds the
// descriptors but keeps the PCM ring positions and the start offset fields.
void setup(bool with_ring) {
  build_descriptors();
  if (!with_ring) return;
  aenc_ring_init();
  g_ain.start_idx = 0;
  g_ain.first_samples = 0;
  g_ain.first_done = 1;
  // Splits the start offset, in samples, into whole buffers and a rest. With 1024-sample frames,
  // 2500 becomes 1476 and then 452, so start_idx is 2 and first_samples 452. Descriptor 2 then
  // stores 1024 - 452 = 572 samples behind 452 samples of the silence written by
  // build_descriptors.
  if (g_ain.start_offset) {
    uint32_t rest = g_ain.start_offset, idx = 0;
    while (rest > g_ain.frame_samples) {
      rest -= g_ain.frame_samples;
      if (rest) ++idx;
    }
    g_ain.start_idx = idx;
    g_ain.first_samples = rest;
    dai_dma_desc_t& d = g_rx.desc[idx];
    d.dst += rest * g_ain.channels * 4u;
    d.count -= rest * g_ain.channels * 4u;
    g_ain.first_done = 0;
  }
}

// Arms the DMA and sets up the ramp. Muted, fade_in_done is set at once with the volume at 0, so
// no ramp up runs until a move back to AIN_PROC asks for one.
void start(bool muted) {
  for (uint32_t i = 0; i + 1 < AIN_NUM_RX_BUFFER; ++i) g_rx.desc[i].attr &= ~DAI_DMA_ATTR_STOP;
  g_rx.desc[AIN_NUM_RX_BUFFER - 1].attr &= ~DAI_DMA_ATTR_STOP;
  // The buffers before start_idx are never filled by this first DMA pass. One completion is posted
  // for each, so their silence passes through the chain and the offset appears in the PCM ring.
  if (!g_ain.first_done)
    for (uint32_t k = 0; k < g_ain.start_idx; ++k) self_post(0x5300);
  // Samples left in the FIFO would otherwise lead the first buffer, so it is cleared before the
  // DMA is issued.
  dai_rx_fifo_clear();
  dai_rx_dma_issue(g_rx.desc, DAI_DMA_RX_CHANNEL, AIN_NUM_RX_BUFFER, 0, g_ain.start_idx);
  g_ain.fade_in_done = muted ? 1 : 0;
  g_ain.vol_cur = 0;
  g_ain.fade_out_done = 1;
  if (!muted) g_ain.monitor_count = 0;
  g_ain.vfps = -1;
  // With rx_enable clear the DMA is armed but the receiver stays off. ain_dsp_start_capture turns
  // it on later, and rx_on keeps either path from enabling it twice.
  if (g_ain.rx_enable) {
    dai_rx_enable();
    g_ain.rx_on = 1;
  }
}

// The bit goes into all the descriptors, so stopping does not depend on which one the DMA is
// working on.
void set_stop_bits() {
  for (uint32_t i = 0; i < AIN_NUM_RX_BUFFER; ++i) g_rx.desc[i].attr |= DAI_DMA_ATTR_STOP;
}

// One step of the ramp down, taken once per buffer before the buffer is processed so that the new
// gain applies to it.
void fade_out_step() {
  if (g_ain.fade_out_done) {
    g_ain.vol_cur = 0;
    // A capture started muted has never ramped: the volume is set to
    // silence here, or the muted buffers would carry the sound.
    if (g_vol_word != 0 || !(g_tab.enable & (1u << AIN_FX_VOLUME))) ain_set_volume(0);
    return;
  }
  // Clamps at 0 instead of wrapping. From 0x7fff with a step of 0x2000 the volume goes 0x5fff,
  // 0x3fff, 0x1fff, 0, which is four buffers.
  g_ain.vol_cur = g_ain.vol_cur > g_ain.fade_out_step ? static_cast<uint16_t>(g_ain.vol_cur - g_ain.fade_out_step) : 0;
  if (g_ain.vol_cur == 0) g_ain.fade_out_done = 1;
  // The 16-bit level becomes the upper half of the gain word. Full level 0x7fff gives 0x7fff0000,
  // the value from which ain_set_volume switches the effect off.
  ain_set_volume(static_cast<uint32_t>(g_ain.vol_cur) << 16);
}

// Configures the per-buffer pointers of the two conversions directly: the
// input task owns the table, so no message to its own queue is needed.
void stage_conversions(uint8_t* buf, uint8_t* ring_out) {
  g_fx_fmt_in.hdr.in = buf;
  uint8_t* const work = audio_effect_chan(AUDIO_FX_CHAN_IN)->work;
  g_fx_fmt_in.hdr.out = work;
  g_fx_fmt_out.hdr.in = work;
  g_fx_fmt_out.hdr.out = ring_out;
  // Both conversions move data between different buffers, so their in-place pointer bits are
  // cleared; otherwise the pointers just set would not describe what they do.
  g_tab.inplace_ptr &= ~((1u << AIN_FX_FMT_IN) | (1u << AIN_FX_FMT_OUT));
}

// Handles clock drift for one buffer in two halves. It first finds how many samples this buffer
// was programmed to take and enables the resampler if that is not a frame, then sets the length
// for the descriptor's next turn. A correction thus reaches the chain one round of the ring later.
void sample_control(uint32_t i) {
  dai_dma_desc_t& d = g_rx.desc[i];
  // The low 18 bits of count hold the length in bytes: 8192 bytes on 2 channels are 8192 / 4 / 2 =
  // 1024 samples.
  const uint32_t received = (d.count & 0x3ffffu) / 4u / g_ain.channels;
  g_tab.rx_samples = static_cast<uint16_t>(received);
  if (received != g_ain.frame_samples) {
    g_fx_resample.hdr.nout = g_ain.frame_samples;
    g_tab.inplace_ptr |= 1u << AIN_FX_RESAMPLE;
    g_tab.inplace_chan |= 1u << AIN_FX_RESAMPLE;
    g_tab.inplace_samples &= ~(1u << AIN_FX_RESAMPLE);
    g_tab.enable |= 1u << AIN_FX_RESAMPLE;
  } else {
    g_tab.enable &= ~(1u << AIN_FX_RESAMPLE);
  }
  // Requests in opposite directions cancel, so at most one counter stays non-zero: 5 up and 2 down
  // leave 3 up.
  const int32_t delta = static_cast<int32_t>(g_ain.upsmp_cnt) - static_cast<int32_t>(g_ain.dwnsmp_cnt);
  if (delta > 0) {
    g_ain.upsmp_cnt = static_cast<uint32_t>(delta);
    g_ain.dwnsmp_cnt = 0;
  } else if (delta == 0) {
    g_ain.upsmp_cnt = g_ain.dwnsmp_cnt = 0;
    d.count = g_ain.frame_samples * g_ain.channels * 4u;
    return;
  } else {
    g_ain.upsmp_cnt = 0;
    g_ain.dwnsmp_cnt = static_cast<uint32_t>(-delta);
  }
  // A pending down count makes the next fill longer and a pending up count makes it shorter, by at
  // most adj_max each time. With frame 1024, adj_max 8 and 20 samples down, successive buffers
  // take 1032, 1032 and 1028. The upper limit is exactly what buf_bytes reserves.
  uint32_t samples = g_ain.frame_samples;
  if (g_ain.dwnsmp_cnt) {
    if (g_ain.dwnsmp_cnt > g_ain.adj_max) {
      samples += g_ain.adj_max;
      g_ain.dwnsmp_cnt -= g_ain.adj_max;
    } else {
      samples += g_ain.dwnsmp_cnt;
      g_ain.dwnsmp_cnt = 0;
      printk("[ain_dwnsmp_control].................dwnsmp_cnt %d", 0);
    }
  } else if (g_ain.upsmp_cnt) {
    if (g_ain.upsmp_cnt > g_ain.adj_max) {
      samples -= g_ain.adj_max;
      g_ain.upsmp_cnt -= g_ain.adj_max;
    } else {
      samples -= g_ain.upsmp_cnt;
      g_ain.upsmp_cnt = 0;
      printk("[ain_upsmp_control].................upsmp_cnt %d", 0);
    }
  }
  d.count = samples * g_ain.channels * 4u;
}

// Processing of buffer proc_idx into the PCM ring: 0, -1 when the ring has
// no room (nothing written).
int process_buffer() {
  uint8_t* buf = g_rx.buf[g_ain.proc_idx];
  g_ain.ring_wp_snapshot = aenc_ring_wp();
  // The DMA wrote this buffer behind the cache, so the cache must be dealt with before the first
  // CPU read or the effects could work on old samples.
  flush_d_cache(dram_bus(buf), buf_bytes());
  sample_control(g_ain.proc_idx);
  // Queued effect changes are applied here, between buffers, so one buffer is not processed with
  // two settings. stage_conversions follows, so its pointers stand whatever a command stored in
  // the headers.
  ain_effect_cmds();
  stage_conversions(buf, g_ain.ring_wp_snapshot);
  uint32_t ch = 0, n = 0;
  void* const data = ain_effect_chain(buf, &ch, &n);
  const uint32_t out_ch = g_fx_fmt_out.hdr.cout;
  // Bytes the output conversion will write: 2 channels x 1024 samples x 2 bytes = 4096 in 16-bit
  // form.
  const uint32_t bytes = out_ch * n * (g_ain.out_16bit ? 2u : 4u);
  const int room = aenc_ring_space(bytes);
  if (room == -2) return -1;
  if (room != 0) {
    *err() |= AIN_ERR_RING;
    return -1;
  }
  const ain_pcm_ring_t& r = g_rx.pcm;
  // The conversion writes at the snapshot; a write that would pass the
  // ring's end goes through the effect buffer and is split.
  const bool split = g_ain.ring_wp_snapshot + bytes > r.end;
  uint8_t* bounce = aenc_flow()->pcm_ring + r.size;  // the spare room behind the 16 frames
  if (g_tab.fx[AIN_FX_FMT_OUT] && (g_tab.enable & (1u << AIN_FX_FMT_OUT))) {
    g_fx_fmt_out.hdr.out = split ? bounce : g_ain.ring_wp_snapshot;
    audio_effect_run(&g_tab, AIN_FX_FMT_OUT, data, ch, n);
  }
  if (split) {
    // With 1000 bytes left to the ring's end and 4096 to store, 1000 go to the write position and
    // 3096 to the base.
    const uint32_t first = static_cast<uint32_t>(r.end - g_ain.ring_wp_snapshot);
    memmove(g_ain.ring_wp_snapshot, bounce, first);
    memmove(r.base, bounce + first, bytes - first);
  }
  // Moved only after the samples are in place, because from here on the encode task may read them.
  aenc_ring_advance_wp(bytes);
  g_ain.proc_idx = static_cast<uint8_t>((g_ain.proc_idx + 1) % AIN_NUM_RX_BUFFER);
  if (g_ain.monitor) feed_output();
  // Whole milliseconds per buffer: 1024 samples at 48000 Hz add 1024 / 48 = 21. The test also
  // keeps rates below 1000 from dividing by zero.
  if (g_ain.rate >= 1000) g_ain.time_ms += g_ain.frame_samples / (g_ain.rate / 1000);
  return 0;
}

// Work for one completed buffer while capturing. The volume is stepped before process_buffer, so
// the ramp up is heard from the first buffer on.
void proc2proc() {
  // The shortened first descriptor gets its full address and length back, since the ring comes
  // round to it again for an ordinary frame.
  if (!g_ain.first_done) {
    dai_dma_desc_t& d = g_rx.desc[g_ain.start_idx];
    d.dst = dram_bus(g_rx.buf[g_ain.start_idx]);
    d.count = g_ain.frame_samples * g_ain.channels * 4u;
    g_ain.first_done = 1;
  }
  g_ain.dma_idx = static_cast<uint8_t>((g_ain.dma_idx + 1) % AIN_NUM_RX_BUFFER);
  g_ain.done_count += 1;
  if (!g_ain.fade_in_done) {
    // Added in 32 bits, so the sum cannot wrap before it is limited to the target. With the
    // default step the level goes 0x3000, 0x6000, 0x7fff: full after three buffers.
    const uint32_t v = static_cast<uint32_t>(g_ain.vol_cur) + g_ain.fade_in_step;
    g_ain.vol_cur = static_cast<uint16_t>(v < g_ain.vol_target ? v : g_ain.vol_target);
    if (g_ain.vol_cur == g_ain.vol_target) g_ain.fade_in_done = 1;
    ain_set_volume(static_cast<uint32_t>(g_ain.vol_cur) << 16);
  } else {
    g_ain.vol_cur = g_ain.vol_target;
  }
  // Kept so the test at the end can tell that this very call raised the count from 2 to 3. The
  // count alone would repeat the start code whenever a later record failed to go out.
  const uint32_t fed = g_ain.monitor_count;
  if (process_buffer() != 0) {
    *err() |= AIN_ERR_PROC;
    printk("AIN PCM Full (ain_proc2proc)");
  }
  // The third buffer fed starts the output (once: a record that could not
  // be sent leaves the count where it was).
  if (g_ain.monitor && g_ain.monitor_count == 3 && fed == 2) to_out(0x1401);
}

// Work for one completed buffer while stopping. Once the ramp has ended, further completions are
// ignored until the DMA end message moves the task to AIN_READY.
void stop2stop() {
  if (g_ain.fade_out_done) return;
  fade_out_step();
  if (process_buffer() == 0) {
    // The stop bits wait until the silent last buffer is in the ring, so the recording ends on the
    // finished ramp.
    if (g_ain.fade_out_done) set_stop_bits();
  } else {
    *err() |= AIN_ERR_PROC;
    printk("AIN PCM Full (ain_stop2stop)");
    // With the ring full the ramp is cut short and the stop completes anyway, so the encode task
    // still gets its finish code, unless no_notify is set.
    set_stop_bits();
    g_ain.fade_out_done = 1;
  }
  g_ain.done_count += 1;
  g_ain.dma_idx = static_cast<uint8_t>((g_ain.dma_idx + 1) % AIN_NUM_RX_BUFFER);
  if (g_ain.fade_out_done) {
    if (!g_ain.no_notify) notify(0x3201);
    g_ain.finished = 1;
  }
}

// Buffers go on being processed while muted, so the encode task keeps receiving frames, now
// silent. From the end of the ramp on, 0x3205 is sent with each buffer.
void mute2mute() {
  fade_out_step();
  if (process_buffer() != 0) {
    *err() |= AIN_ERR_PROC;
    printk("AIN PCM Full (ain_mute2mute) .....");
  }
  g_ain.done_count += 1;
  g_ain.dma_idx = static_cast<uint8_t>((g_ain.dma_idx + 1) % AIN_NUM_RX_BUFFER);
  if (g_ain.fade_out_done) notify(0x3205);
}

// Does the work of one move. AIN_FX, AIN_ACCEPT and AIN_HOLD are requests written as target
// states: next is set back to the state they came from, so the task does not stay in them.
void handle(uint8_t from, uint8_t to) {
  if (to == AIN_FX) {
    ain_effect_cmds();
    g_ain.next = from;
    return;
  }
  if (to == AIN_ACCEPT) {
    g_ain.next = from;
    return;
  }
  if (to == AIN_HOLD) {
    g_ain.saved_state = from;
    g_ain.next = from;
    return;
  }
  // The pair is packed into one byte, so AIN_PROC to AIN_STOP is 0x23.
  switch (AIN_MOVE(from, to)) {
    case AIN_MOVE(AIN_IDLE, AIN_IDLE):
      reset();
      rx_off();
      break;
    case AIN_MOVE(AIN_IDLE, AIN_READY):
    case AIN_MOVE(AIN_READY, AIN_READY):
      if (!aenc_flow()->allocated || !aenc_flow()->rx_area || !aenc_flow()->pcm_ring) {
        // No flow: nothing to point the DMA at; stay where it was.
        printk("AIN: no encode flow, input not prepared");
        // ain_dispatch stored the target in next already; putting the old state back cancels the
        // move.
        g_ain.next = from;
        break;
      }
      setup(from == 0);
      break;
    case AIN_MOVE(AIN_READY, AIN_PROC):
      if (!g_ain.no_notify) notify(0x3204);
      start(false);
      break;
    case AIN_MOVE(AIN_READY, AIN_MUTE):
      start(true);
      notify(0x3206);
      break;
    case AIN_MOVE(AIN_READY, AIN_IDLE):
    case AIN_MOVE(AIN_STOP, AIN_IDLE):
    case AIN_MOVE(AIN_MUTE, AIN_IDLE):
      reset();
      rx_off();
      // Restores full-length descriptors with their original attributes, which removes stop bits,
      // a shortened first buffer and drift corrections.
      build_descriptors();
      break;
    case AIN_MOVE(AIN_PROC, AIN_IDLE):
      reset();
      rx_off();
      break;
    case AIN_MOVE(AIN_PROC, AIN_PROC): proc2proc(); break;
    case AIN_MOVE(AIN_PROC, AIN_STOP):
    case AIN_MOVE(AIN_PROC, AIN_MUTE):
      // Only the ramp direction is set here. The ramp itself runs with the following buffer
      // completions and starts from the present volume, even if the ramp up had not finished.
      g_ain.fade_in_done = 1;
      g_ain.fade_out_done = 0;
      break;
    case AIN_MOVE(AIN_STOP, AIN_STOP): stop2stop(); break;
    case AIN_MOVE(AIN_STOP, AIN_READY):
      if (!g_ain.no_notify) notify(0x3203);
      reset();
      rx_off();
      build_descriptors();
      break;
    case AIN_MOVE(AIN_MUTE, AIN_PROC):
      g_ain.fade_out_done = 1;
      g_ain.fade_in_done = 0;
      break;
    case AIN_MOVE(AIN_MUTE, AIN_STOP):
      // If the mute ramp is complete there is nothing left to fade, so the DMA is stopped at once.
      // Otherwise the ramp continues in AIN_STOP and stop2stop reports its end.
      if (g_ain.fade_out_done) {
        notify(0x3201);
        dai_rx_dma_stop();
        g_ain.finished = 1;
      }
      break;
    case AIN_MOVE(AIN_MUTE, AIN_MUTE): mute2mute(); break;
    default: break;
  }
}

}  // namespace

extern "C" {

ain_ctx_t* ain_ctx(void) { return &g_ain; }
ain_preproc_t* ain_preproc(void) { return &g_pre; }

void ain_preproc_init(uint32_t variant) {
  const uint32_t k = variant ? 1 : 0;
  if (k == 0) {
    memset(&g_pre.version, 0, sizeof(g_pre.version));
    // Both lengths count the terminating zero: 4 + 1 and 18 + 1.
    memcpy(g_pre.version.revision, "1412", 5);
    memcpy(g_pre.version.location, "src/audio/ain_task", 19);
  }
  g_pre.in[k] = &g_pre.buf[0];
  g_pre.out[k] = &g_pre.buf[1];
  g_pre.samples[0] = g_pre.samples[1] = 0;
}
ain_rx_t* ain_rx(void) { return &g_rx; }
audio_effect_table_t* ain_effect_table(void) { return &g_tab; }

// Also clears the PCM ring record, so its size is 0 and ain_pcm_used reports nothing buffered
// until aenc_ring_init has run. ring_units is left at 0 and has to be set before that.
void ain_ctx_defaults(void) {
  memset(&g_ain, 0, sizeof(g_ain));
  g_ain.rate = 48000;
  g_ain.vol_target = 0x7fff;
  g_ain.fade_in_step = 0x3000;
  g_ain.fade_out_step = 0x2000;
  g_ain.rx_enable = 1;
  g_ain.vfps = -1;
  g_ain.channels = 2;
  g_ain.capture_channels = 2;
  g_ain.out_channels = 2;
  g_ain.out_16bit = 1;
  g_ain.out_layout = 1;
  g_ain.frame_samples = 1024;
  memset(&g_rx, 0, sizeof(g_rx));
}

// Clears the table and the effect headers, enable bits included, so ain_effect_defaults must run
// after it to bring the two conversions into use.
void ain_effects_install(void) {
  memset(&g_tab, 0, sizeof(g_tab));
  auto install = [](uint32_t id, audio_effect_t& e, audio_effect_fn fn, void* param, uint32_t len) {
    memset(&e, 0, sizeof(e));
    e.process = fn;
    e.param = param;
    e.param_len = len;
    g_tab.fx[id] = &e;
  };
  install(AIN_FX_FMT_IN, g_fx_fmt_in, audio_eff_fmtconv, &g_fmt_in_param, sizeof(g_fmt_in_param));
  install(AIN_FX_CAL, g_fx_cal, audio_eff_spectral, g_cal_param, sizeof(g_cal_param));
  // Set after install, which zeroes the whole effect record.
  g_fx_cal.post = audio_calib_save;
  install(AIN_FX_VOLUME, g_fx_vol, audio_eff_gain, &g_vol_word, 4);
  install(AIN_FX_RESAMPLE, g_fx_resample, audio_eff_resample, g_resample_param, 12);
  install(AIN_FX_PWR, g_fx_pwr, audio_eff_pwr_meter, g_pwr_param, 36);
  g_fx_pwr.post = ain_pwr_meter_store;
  install(AIN_FX_STEREO, g_fx_stereo, audio_eff_dup_channel, &g_stereo_word, 4);
  install(AIN_FX_FMT_OUT, g_fx_fmt_out, audio_eff_fmtconv, &g_fmt_out_param, sizeof(g_fmt_out_param));
  g_vol_word = 0x7fffffffu;
  g_stereo_word = 0;
  g_resample_param[1] = 1u << AIN_MAX_UPSMP_LEVEL;
  // The volume, stereo and sample-count effects work in place.
  g_tab.inplace_ptr = g_tab.inplace_chan = g_tab.inplace_samples =
      (1u << AIN_FX_CAL) | (1u << AIN_FX_VOLUME) | (1u << AIN_FX_STEREO) | (1u << AIN_FX_PWR);
  // The resampler shares its buffer and channel count with its input but not its sample count,
  // because it turns the received number into frame_samples.
  g_tab.inplace_ptr |= 1u << AIN_FX_RESAMPLE;
  g_tab.inplace_chan |= 1u << AIN_FX_RESAMPLE;
}

// A null effect empties the slot: ain_effect_chain passes over it.
int ain_effect_install(uint32_t slot, audio_effect_t* effect) {
  if (slot >= AUDIO_EFFECTS) return -1;
  lock();
  g_tab.fx[slot] = effect;
  unlock();
  return 0;
}

// Looks up the target for the sender, command and present state, and does the work of the move.
// For example 0x5300 in AIN_PROC keeps the state and processes a buffer, while 0x5301 leads to
// AIN_READY.
void ain_dispatch(const audio_msg_t* m) {
  const uint8_t sender = static_cast<uint8_t>(AUDIO_MSG_SENDER(m->code)),
                cmd = static_cast<uint8_t>(AUDIO_MSG_COMMAND(m->code));
  const uint8_t s = g_ain.state < 8 ? g_ain.state : 0;
  uint8_t next = s;
  if (sender == 0) {
    next = cmd < 10 ? kCtrl[s][cmd] : X;
  } else if (sender == 2) {
    // Messages from the encode task change nothing; they are accepted while a capture runs and
    // count as errors in other states.
    next = (cmd == 0 && (s == 2 || s == 3 || s == 7)) ? 5 : X;
  } else if (sender == 5) {
    if (s == 2 || s == 3 || s == 7)
      next = cmd == 0 ? s : cmd == 1 ? 1 : X;
    else
      next = X;
  }
  if (next == X) {
    *err() |= AUDIO_ERR_NO_TRANSITION;
    return;
  }
  // Stored before handle, which may replace it to refuse or undo the move. The state itself
  // changes only after the work is done.
  g_ain.next = next;
  lock();
  handle(s, next);
  unlock();
  g_ain.state = g_ain.next;
}

void audio_input_process_task(VP_INT) {
  const audio_task_ids_t* a = audio_task_ids(AUDIO_TASK_AIN);
  for (;;) {
    audio_msg_t* m = nullptr;
    VP_INT w = 0;
    if (audio_msg_recv(a->queue, &m, &w) != 0 || !m) {
      *err() |= AUDIO_ERR_RECV;
    } else {
      ain_dispatch(m);
      // The record goes back to the pool only after the dispatch, which still reads it.
      audio_msg_release(a->pool, m);
    }
    // Gives other ready tasks of the same priority a turn after each message.
    rot_rdq(AUDIO_TASK_PRI);
  }
}

void ain_get_state(uint8_t* out) {
  lock();
  *out = g_ain.state;
  unlock();
}

void ain_level_effect_on(uint32_t level) {
  static constexpr uint16_t kLevelWords[8] = {0x10, 0x20, 0x40, 0x80, 0x100, 0x200, 0x400, 0x800};
  const uint32_t l = level < 7 ? level : 7;
  lock();
  ain_effect_table()->enable |= 1u << AIN_FX_LEVEL;
  g_ain.lvfx_word_a = g_ain.lvfx_word_b = kLevelWords[l];
  g_ain.lvfx_count_a = g_ain.lvfx_count_b = 0;
  g_ain.lvfx_level = l + 4;
  unlock();
}

uint32_t ain_level_effect_is_on(void) { return ain_effect_table()->enable >> AIN_FX_LEVEL & 1u; }

uint32_t ain_level_get_a(void) {
  lock();
  const uint32_t v = g_ain.lvfx_count_a;
  unlock();
  return v;
}

uint32_t ain_level_get_b(void) {
  lock();
  const uint32_t v = g_ain.lvfx_count_b;
  unlock();
  return v;
}

void ain_get_captured_time(uint32_t* out) {
  lock();
  *out = g_ain.time_ms;
  unlock();
}

// Takes no lock itself; callers hold the mutex when they need a consistent pair of positions. With
// size 65536, read offset 60000 and write offset 4464 it gives (4464 - 60000 + 65536) % 65536 =
// 10000.
uint32_t ain_pcm_used(void) {
  const ain_pcm_ring_t& r = g_rx.pcm;
  if (r.empty || !r.size) return 0;
  const uint32_t used = static_cast<uint32_t>((r.wp - r.rp + r.size) % r.size);
  return used == 0 ? r.size : used;  // write = read and not empty: full
}

// Joins a frame that may wrap round the ring's end into one contiguous block. The read position
// stays put, so the reader has to call aenc_ring_advance_rp when done with the frame.
intptr_t ain_get_pcm_data(uint32_t size) {
  ain_pcm_ring_t& r = g_rx.pcm;
  if (size > r.size) return -2;
  lock();
  const uint32_t used = ain_pcm_used();
  uint8_t* rp = r.rp;
  // The copy can run without the lock: aenc_ring_space keeps the writer off bytes that have not
  // been released by moving the read position.
  unlock();
  // A whole frame buffered is ready (the last frame of a recording too).
  if (used < size || size == 0) {
    printk("[ain_get_pcm_data] pcm data not ready");
    return -1;
  }
  uint8_t* copy = aenc_pcm_copy_buffer();
  const uint32_t first = static_cast<uint32_t>(r.end - rp) < size ? static_cast<uint32_t>(r.end - rp) : size;
  memcpy(copy, rp, first);
  if (first < size) memcpy(copy + first, r.base, size - first);
  return reinterpret_cast<intptr_t>(copy);
}

void* ain_effect_chain(void* buf, uint32_t* ch, uint32_t* n) {
  // Effect 0 runs whether or not its bit is set; 1-14 when enabled, each on
  // the output of the one before.
  void* data = buf;
  uint32_t c = g_ain.channels, k = g_tab.rx_samples;
  // Stops before the last slot. The output conversion waits there until process_buffer knows that
  // the ring has room.
  for (uint32_t id = 0; id < AUDIO_EFFECTS - 1; ++id) {
    if (id && !(g_tab.enable & (1u << id))) continue;
    audio_effect_t* e = g_tab.fx[id];
    if (!e) continue;
    audio_effect_run(&g_tab, id, data, c, k);
    data = e->hdr.out;
    c = e->hdr.cout;
    k = e->hdr.nout;
  }
  *ch = c;
  *n = k;
  return data;
}

// ring_units is the size of one sixteenth of the ring: 4096 gives 65536 bytes. It takes no lock,
// so it belongs to the set-up from idle, before either side uses the ring.
void aenc_ring_init(void) {
  ain_pcm_ring_t& r = g_rx.pcm;
  r.base = aenc_flow()->pcm_ring;
  r.size = g_ain.ring_units * 16u;
  r.end = r.base + r.size;
  r.wp = r.rp = r.base;
  r.empty = 1;
}

uint8_t* aenc_ring_wp(void) {
  lock();
  uint8_t* const wp = g_rx.pcm.wp;
  unlock();
  return wp;
}

uint8_t* aenc_ring_rp(void) {
  lock();
  uint8_t* const rp = g_rx.pcm.rp;
  unlock();
  return rp;
}

uint8_t aenc_ring_empty(void) {
  lock();
  const uint8_t e = g_rx.pcm.empty;
  unlock();
  return e;
}

void aenc_ring_advance_wp(uint32_t n) {
  ain_pcm_ring_t& r = g_rx.pcm;
  lock();
  r.wp += n;
  // One subtraction is enough because n never exceeds the ring after the aenc_ring_space check.
  // Reaching the end exactly wraps to the base.
  if (r.wp >= r.end) r.wp -= r.size;
  r.empty = 0;
  unlock();
}

// With 61440 of 65536 bytes used, 4096 more are accepted and 4097 are refused.
int aenc_ring_space(uint32_t n) {
  const ain_pcm_ring_t& r = g_rx.pcm;
  if (n > r.size) return -2;
  lock();
  const uint32_t used = ain_pcm_used();
  unlock();
  // A write that fills the ring exactly is taken: write = read with the
  // empty flag clear reads as full, as aenc_ring_has_frame takes a frame
  // that fills it.
  return r.size - used < n ? -1 : 0;
}

// n must not exceed the bytes buffered. A read position moved past the write position would make
// ain_pcm_used report an almost full ring.
void aenc_ring_advance_rp(uint32_t n) {
  ain_pcm_ring_t& r = g_rx.pcm;
  lock();
  r.rp += n;
  if (r.rp >= r.end) r.rp -= r.size;
  if (r.rp == r.wp) r.empty = 1;
  unlock();
}

int aenc_ring_has_frame(uint32_t n) {
  const ain_pcm_ring_t& r = g_rx.pcm;
  if (n > r.size) return -2;
  lock();
  const uint32_t used = ain_pcm_used();
  unlock();
  // An empty ring is refused even for n = 0.
  if (!used) return -1;
  return used >= n ? 0 : -1;
}

int32_t ain_get_vfps(void) { return g_ain.vfps; }
void ain_invalidate_vfps(void) { g_ain.vfps = -1; }

// Turns a stored level into an index of 0-59 by binary search in the falling table. A level of
// 0x10000000, an eighth of full scale, lies between entries 9 and 10 and gives 9; level 0 gives
// 59.
uint32_t ain_level_index(uint32_t channel) {
  if (channel > 1) return 0;
  const uint32_t key = channel ? g_ain.level_r : g_ain.level_l;
  // The level's position is the last entry at or above it: a level between
  // entries k and k + 1 is k dB below full scale. The search halves the
  // half of the table that holds it, entry 29 deciding the half.
  int lo, hi;
  if (level_table(29) >= key) {
    lo = 29;
    hi = 59;
  } else {
    lo = 0;
    hi = 28;
  }
  while (lo < hi) {
    // Rounds up, because lo may be set to mid: with lo 29 and hi 30, rounding down would pick 29
    // again and the loop would not end.
    const int mid = (lo + hi + 1) / 2;
    if (level_table(static_cast<uint32_t>(mid)) >= key)
      lo = mid;
    else
      hi = mid - 1;
  }
  return static_cast<uint32_t>(lo);
}

// Turns fade times into volume steps per buffer, roughly target x factor x ratio / time, using the
// reciprocal table instead of a division. It reads vol_target, enc_type and the flow's rate ratio,
// so those must be set first.
void ain_set_fade_steps(uint32_t fade_in_ms, uint32_t fade_out_ms) {
  const uint32_t fam = dai_cfg()->clk->family < 3 ? dai_cfg()->clk->family : 0;
  const uint32_t d = kFadeMs[fam][audio_type_index(g_ain.enc_type)];
  const uint32_t r = aenc_flow()->rate_ratio ? aenc_flow()->rate_ratio : 1;
  const uint32_t t = g_ain.vol_target;
  auto step = [d, r, t](uint32_t v) -> uint16_t {
    // A step of 0x7fff covers the whole range, so these times give a change within one buffer.
    if (v == 0 || v == 0xffff || v < 128) return 0x7fff;
    if (v < 1024) {
      const uint32_t i = v >> 6;
      // For 500 with target 0x7fff, factor 21 and ratio 1, i is 7 and the entry 18: 18 x 32767 x
      // 21 >> 13 = 1511, less 500 - 448 = 52, gives 1459. The subtraction makes up for the coarse
      // index.
      return static_cast<uint16_t>(((kRecip[i] * t * d * r) >> 13) - (v - 64 * i));
    }
    if (v < 4096) {
      const uint32_t i = v >> 8;
      // The same with indices of 256: for 2000, i is 7 and 12385926 >> 15 = 377, less 208 >> 4 =
      // 13, gives 364.
      return static_cast<uint16_t>(((kRecip[i] * t * d * r) >> 15) - ((v - 256 * i) >> 4));
    }
    // Times from 4096 up share one step, about the one that 4096 itself would need; factor 21
    // gives 168.
    return static_cast<uint16_t>(d * r * 8);
  };
  const uint16_t in = step(fade_in_ms), out = step(fade_out_ms);
  lock();
  g_ain.fade_in_step = in;
  g_ain.fade_out_step = out;
  unlock();
}

// Takes half the present volume per buffer: from 0x6000 the ramp goes 0x3000, 0. It must be called
// while the volume is still up, as the step is computed once.
void ain_fast_fade_out(void) { g_ain.fade_out_step = static_cast<uint16_t>(g_ain.vol_cur / 2); }

// Sets the largest correction per buffer to frame_samples >> shift and drops pending ones; 0 turns
// correction off. It changes buf_bytes, so call it before the buffers are laid out. With 1024
// samples the smallest shift, 7, allows 8.
void ain_set_adjust_level(uint32_t shift) {
  g_ain.dwnsmp_cnt = g_ain.upsmp_cnt = g_ain.adj_max = 0;
  if (shift) {
    // At most frame_samples / 128 per buffer: the receive buffers have
    // room for that much more, no more.
    if (shift < AIN_MAX_UPSMP_LEVEL) shift = AIN_MAX_UPSMP_LEVEL;
    g_ain.adj_max = g_ain.frame_samples >> shift;
    g_resample_param[1] = 1u << shift;
    g_tab.interval = 1u << shift;
  }
}

void ain_add_upsmp(uint32_t n) { g_ain.upsmp_cnt += n; }
void ain_add_dwnsmp(uint32_t n) {
  if (g_ain.adj_max) g_ain.dwnsmp_cnt += n;
}
void ain_get_dwnsmp(uint32_t* out) { *out = g_ain.dwnsmp_cnt; }
void ain_set_sel(uint8_t v) {
  g_ain.sel_value = v;
  g_ain.sel_ack = 1;
  g_ain.sel_pending = 0;
}
void ain_clear_sel(void) { g_ain.sel_ack = 0; }

// Effect channel: messages on queue 7 (pool 15), each followed by 0x0301.
static void channel_send(uint32_t code, uint32_t id, const void* ptr) {
  const audio_effect_chan_t* c = audio_effect_chan(AUDIO_FX_CHAN_IN);
  const int16_t q = c->queue, p = c->pool;
  if (q <= 0 || p <= 0 || audio_task_ids(AUDIO_TASK_AIN)->task <= 0) {
    // Before the input task exists no one would empty the queue, so the change goes straight into
    // the table.
    audio_effect_apply(&g_tab, code, id, static_cast<const audio_effect_stage_t*>(ptr));  // no task: at once
    return;
  }
  if (audio_msg_psend(q, p, static_cast<uint16_t>(code), id, reinterpret_cast<uintptr_t>(ptr)) != 0) return;
  // The code 0x0301 leads to AIN_FX, whose handler drains the channel. This way a change takes
  // effect even when no buffers are arriving.
  self_post(0x0301);
}

void ain_effect_on(uint32_t id) { channel_send(1, id, nullptr); }
void ain_effect_off(uint32_t id) { channel_send(2, id, nullptr); }
void ain_effect_config(uint32_t id, const audio_effect_stage_t* stage) { channel_send(3, id, stage); }

// Runs for each 0x0301 and also before each buffer, so it often finds the queue already emptied;
// that is harmless.
void ain_effect_cmds(void) {
  const audio_effect_chan_t* c = audio_effect_chan(AUDIO_FX_CHAN_IN);
  const int16_t q = c->queue, p = c->pool;
  if (q <= 0) return;
  T_RDTQ st{};
  if (ref_dtq(q, &st) != E_OK) {
    printk("[AIN] audio preprocess message queue failed.");
    return;
  }
  // Handles only what was queued at entry, at most 64, so a busy sender cannot hold up the audio
  // buffer that waits behind this call.
  for (uint32_t k = 0; k < st.sdtqcnt && k < 64; ++k) {
    VP_INT w = 0;
    if (prcv_dtq(q, &w) != E_OK) break;
    audio_msg_t* m = reinterpret_cast<audio_msg_t*>(w);
    audio_effect_apply(&g_tab, m->code, m->param, reinterpret_cast<const audio_effect_stage_t*>(m->ptr));
    rel_mpl(p, m);
  }
}

void ain_set_volume(uint32_t gain) {
  if (!g_tab.fx[AIN_FX_VOLUME]) {
    printk("please install volume control");
    return;
  }
  // From the input task the level takes effect at once (its own table);
  // the full level is unity: the effect is off so samples pass unchanged.
  ID self = 0;
  get_tid(&self);
  // A task id that is not positive means the input task does not run yet, and then writing the
  // table directly is the only way to set the level.
  const bool own = audio_task_ids(AUDIO_TASK_AIN)->task <= 0 || self == audio_task_ids(AUDIO_TASK_AIN)->task;
  if (own) {
    g_vol_word = gain;
    if (gain >= 0x7fff0000u)
      g_tab.enable &= ~(1u << AIN_FX_VOLUME);
    else
      g_tab.enable |= 1u << AIN_FX_VOLUME;
    return;
  }
  lock();
  g_stage_vol_word = gain;
  g_stage_vol.hdr = audio_effect_hdr_t{};
  g_stage_vol.param = &g_stage_vol_word;
  unlock();
  // The new gain is sent before the switch, so the effect is not enabled with the old word.
  ain_effect_config(AIN_FX_VOLUME, &g_stage_vol);
  if (gain >= 0x7fff0000u)
    ain_effect_off(AIN_FX_VOLUME);
  else
    ain_effect_on(AIN_FX_VOLUME);
}

void ain_set_stereo(uint32_t select) {
  if (!g_tab.fx[AIN_FX_STEREO]) {
    printk("please install AIN_Effect_stereo");
    return;
  }
  lock();
  g_stage_stereo_word = select;
  g_stage_stereo.hdr = audio_effect_hdr_t{};
  g_stage_stereo.param = &g_stage_stereo_word;
  unlock();
  ain_effect_config(AIN_FX_STEREO, &g_stage_stereo);
  ain_effect_on(AIN_FX_STEREO);
}

void ain_stereo_off(void) { ain_effect_off(AIN_FX_STEREO); }

void ain_set_cal_curve(void) {
  lock();
  for (uint32_t i = 0; i < 7; ++i) g_stage_cal_words[i] = g_ain.cal_params[i];
  g_stage_cal_words[7] = 0;
  g_stage_cal_words[8] = g_ain.cal_params[8];
  g_stage_cal.hdr = audio_effect_hdr_t{};  // in place
  g_stage_cal.param = g_stage_cal_words;
  // A new calibration starts from empty windows and sums.
  if (g_stage_cal_words[0] == 1) audio_calib_clear_work();
  unlock();
  ain_effect_config(AIN_FX_CAL, &g_stage_cal);
  ain_effect_on(AIN_FX_CAL);
}

void ain_effect_defaults(void) {
  static constexpr uint8_t kIdentity[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  // A channel order of n bytes from a map (the identity for a mode without
  // one), the rest of the list empty.
  auto order = [](uint8_t* dst, uint32_t len, const uint8_t* map, uint32_t n) {
    memset(dst, 0xff, len);
    memcpy(dst, map ? map : kIdentity, n < len ? n : len);
  };
  const bool w16 = dai_cfg()->resolution == 0;
  audio_fmtconv_param_t& a = g_fmt_in_param;
  a = audio_fmtconv_param_t{1, 0, 0, 0, w16 ? 16u : 0u, {}, {}};
  // The DAI's slot order of its channel mode into the planar identity order.
  order(a.in_order, sizeof(a.in_order), aud_in_chorder_lookup_a(static_cast<uint8_t>(g_ain.dai_mode)), g_ain.channels);
  order(a.out_order, sizeof(a.out_order), aud_in_chorder_lookup_b(0x17), g_ain.out_channels);
  g_fx_fmt_in.hdr.cin = g_ain.channels;
  g_fx_fmt_in.hdr.cout = g_ain.out_channels;
  g_fx_fmt_in.hdr.nout = 0;
  // The input conversion keeps the sample count but may change the channel count, so only the
  // first is marked as shared with its input.
  g_tab.inplace_samples |= 1u << AIN_FX_FMT_IN;
  g_tab.inplace_chan &= ~(1u << AIN_FX_FMT_IN);
  audio_fmtconv_param_t& b = g_fmt_out_param;
  b = audio_fmtconv_param_t{0, 0, g_ain.out_layout, g_ain.out_16bit, 0, {}, {}};
  order(b.in_order, sizeof(b.in_order), kIdentity, 6);
  order(b.out_order, sizeof(b.out_order), aud_in_chorder_lookup_c(static_cast<uint8_t>(g_ain.capture_mode)),
        g_ain.capture_channels);
  g_fx_fmt_out.hdr.cout = g_ain.capture_channels;
  g_tab.inplace_samples |= 1u << AIN_FX_FMT_OUT;
  g_tab.inplace_chan &= ~(1u << AIN_FX_FMT_OUT);
  g_tab.enable |= (1u << AIN_FX_FMT_IN) | (1u << AIN_FX_FMT_OUT);
}

// Needed when the capture was set up with rx_enable clear: the DMA is armed already, so the first
// sample received goes to the start of the prepared buffers or to the start offset.
void ain_dsp_start_capture(void) {
  lock();
  if (!g_ain.rx_on) {
    dai_rx_enable();
    g_ain.rx_on = 1;
  }
  unlock();
}

// Runs in interrupt context, so it only posts a message through the interrupt variant of the send;
// the buffer is processed later in the input task.
void ain_dma_done_cb(void) {
  const audio_task_ids_t* a = audio_task_ids(AUDIO_TASK_AIN);
  audio_msg_send_irq_in(a->queue, a->pool, 0x5300, 0, 0);
}

void ain_dma_end_cb(void) {
  const audio_task_ids_t* a = audio_task_ids(AUDIO_TASK_AIN);
  audio_msg_send_irq_in(a->queue, a->pool, 0x5301, 0, 0);
}

}  // extern "C"
