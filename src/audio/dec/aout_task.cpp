// The audio output task and its state machine.
#include "src/audio/dec/aout_task.h"

#include <string.h>

#include "src/arch/arch.h"
#include "src/audio/dec/adec_ctrl.h"
#include "src/audio/dec/adec_sync.h"
#include "src/audio/dec/adec_task.h"
#include "src/audio/dec/aout_effect.h"
#include "src/audio/chip/audio_clk.h"
#include "src/audio/audio_msg.h"
#include "src/audio/audio_event.h"
#include "src/audio/audio_pp.h"
#include "src/audio/beep.h"
#include "src/audio/chip/dai.h"
#include "src/base/printk.h"
#include "src/base/mem_map.h"
#include "src/base/mem_as.h"

namespace {

// Marks a table cell without a transition. next_of returns it, and aout_dispatch then sets
// AUDIO_ERR_NO_TRANSITION and leaves the state as it was.
constexpr uint8_t X = 0xff;
// One row for each value from AOUT_IDLE (0) to AOUT_PAUSED (12). Rows 5, 7 and 8 belong to events:
// action sets next back to the old state for them, so the output does not rest there and their
// rows hold only X.
constexpr uint32_t kStates = 13;
// Control (0x0400-0x040a), decoder (0x1400-0x1404) tables by state.
constexpr uint8_t kCtrl[kStates][11] = {
    {1, 5, X, X, X, 6, X, X, X, X, X}, {1, 5, X, X, 0, 6, X, X, X, 0, X},  {X, 5, X, 3, X, 7, X, 10, X, 0, 11},
    {X, 5, X, X, X, X, X, X, X, 0, X}, {X, 5, X, X, X, X, X, X, X, 0, X},  {X, X, X, X, X, X, X, X, X, X, X},
    {X, 5, X, X, X, X, X, X, X, 0, X}, {X, X, X, X, X, X, X, X, X, X, X},  {X, X, X, X, X, X, X, X, X, X, X},
    {X, X, X, X, X, X, X, X, X, X, X}, {X, 5, X, 3, X, 7, X, X, 2, 0, 11}, {X, 5, X, X, X, X, X, X, X, 0, X},
    {X, 5, X, X, 0, 6, X, X, X, 0, X}};
// A cell is the target state or event. In AOUT_RUN (2), command 0 gives 8, which only counts a
// queued frame, and command 3 gives 4, the drain. In AOUT_READY (1), commands 1 and 2 start the
// output audible (2) or muted (10).
constexpr uint8_t kDec[kStates][5] = {{X, X, X, X, X}, {8, 2, 10, X, X}, {8, X, X, 4, X}, {8, X, X, X, X},
                                      {8, X, X, X, X}, {X, X, X, X, X},  {X, X, X, X, X}, {X, X, X, X, X},
                                      {X, X, X, X, X}, {X, X, X, X, X},  {8, X, X, 4, X}, {8, X, X, X, X},
                                      {8, X, X, X, 2}};

aout_ctx_t g_o;
aout_dma_t g_d;
// The message in dispatch. action reads its parameters from here, and flush_own_queue compares
// against it so the block the task loop still holds is not released early.
audio_msg_t* g_msg;
uint32_t g_video_ms;  // the millisecond clock when the video started
uint8_t g_trace[32];
// Counts every entry written and is reduced modulo 32 only when indexing, so it also tells whether
// the trace has wrapped.
uint32_t g_trace_n;

// Repeated states are dropped, so the per-buffer steps of a long run take a single entry.
void trace(uint8_t s) {
  if (g_trace_n && g_trace[(g_trace_n - 1) % 32] == s) return;
  g_trace[g_trace_n++ % 32] = s;
}

uint32_t* err() { return audio_task_err(AUDIO_TASK_AOUT); }
ID mtx() { return audio_task_ids(AUDIO_TASK_AOUT)->mutex; }
// Kernel ids are positive. Without a created mutex, lock and unlock do nothing. Everything reached
// from action already runs with the mutex held and therefore uses g_o directly instead of the
// locking getters.
void lock() {
  if (mtx() > 0) loc_mtx(mtx());
}
void unlock() {
  if (mtx() > 0) unl_mtx(mtx());
}
aout_gain_t& gain() { return *aout_gain(); }

// Posts to the decode task. The message is dropped silently while that task has no queue.
void to_dec(uint16_t code, uint32_t param = 0, uintptr_t ptr = 0) {
  const audio_task_ids_t* d = audio_task_ids(AUDIO_TASK_DEC);
  if (d->queue > 0) audio_msg_send(d->queue, d->pool, code, param, ptr);
}

// Words of one sample frame on the link, and of one buffer.
uint32_t link_words() {
  const uint32_t ch = g_o.out_channels ? g_o.out_channels : 2;
  // Stereo takes (2 + 1) / 2 = 1 word a frame at 16 bits and 2 words in the wider format. An odd
  // channel count is rounded up to a whole word.
  return g_o.dai_res == 0 ? (ch + 1) / 2 : ch;
}
uint32_t frame_n() { return g_o.frame_samples + (g_o.extra_flag ? 8u : 0u); }
uint32_t buf_words() { return link_words() * g_o.frame_samples; }
// Leaves 16 sample frames of room behind each frame, more than the 8 that extra_flag can add. With
// 1024 samples and one word a frame, the data is 4096 bytes and the stride 4160.
uint32_t buf_stride() { return link_words() * (g_o.frame_samples + 8u + 8u) * 4u; }

// Next ring index, wrapping at the slots in use: with 16 slots, 15 goes to 0. A slot count of 0 is
// read as AOUT_SLOTS, which also avoids a division by zero.
uint8_t adv(uint8_t i) { return static_cast<uint8_t>((i + 1u) % (g_o.slots ? g_o.slots : AOUT_SLOTS)); }

// Only sets the bit. It stays on the descriptor until clear_stop_bits or rebuild_ring removes it.
void set_stop(uint32_t i) { g_d.desc[i].attr |= DAI_DMA_ATTR_STOP; }

// The DMA reads memory, not the CPU's data cache, so samples must be written back before the
// buffer is played.
void clean_buf(uint32_t i) { clean_d_cache(dram_bus(g_d.buf[i]), buf_words() * 4u); }

// Turns the buffer at the fill index into a silent one that ends the DMA run. The index is not
// advanced; callers that go on filling do that themselves.
void silence_fill() {
  memset(g_d.buf[g_o.fill], 0, buf_words() * 4u);
  clean_buf(g_o.fill);
  set_stop(g_o.fill);
}

// All ones means the slot holds no presentation time. Each completed buffer must pass through
// here, or take_record finds the old time still in place and logs an overlap.
void empty_play_slot() {
  g_d.pts[g_o.play] = 0xffffffffu;
  g_o.play = adv(g_o.play);
}

// Takes one frame record from the frame channel: 0, or -1 (copy -1, bit
// 0x100) when none is queued.
int take_record() {
  const audio_task_ids_t* o = audio_task_ids(AUDIO_TASK_AOUT);
  VP_INT w = 0;
  if (o->frame_queue <= 0 || prcv_dtq(o->frame_queue, &w) != E_OK) {
    // A failed read leaves a record that later code can use: w[3] of all ones makes aout_frame_out
    // write silence, and eos of 0xff is not taken as an end by cur_end. Callers may therefore
    // ignore the result.
    memset(g_o.cur.w, 0xff, sizeof(g_o.cur.w));
    g_o.cur.eos = 0xff;
    *err() |= AUDIO_ERR_FRAME_EMPTY;
    return -1;
  }
  // The record is copied out first because its block goes back to the pool on the next line.
  memcpy(&g_o.cur, reinterpret_cast<void*>(w), sizeof(g_o.cur));
  rel_mpl(o->frame_pool, reinterpret_cast<VP>(w));
  if (g_d.pts[g_o.fill] != 0xffffffffu) printk("[AOUT] PTS Queue Overlap");
  g_d.pts[g_o.fill] = g_o.cur.w[1];
  return 0;
}

// 0xff is excluded because take_record stores it when no record was queued.
bool cur_end() { return g_o.cur.eos != 0 && g_o.cur.eos != 0xff; }

// Runs the frame through the output chain into the buffer at the fill
// index and tells the decoder a frame was taken.
void aout_frame_out(uint16_t g) {
  audio_effect_table_t* t = aout_effect_table();
  t->gain = g;
  uint8_t* out = g_d.buf[g_o.fill];
  const uint8_t* in = g_o.cur.w[3] == 0xffffffffu ? nullptr : static_cast<const uint8_t*>(dram_ptr(g_o.cur.w[3]));
  // The decoder's frame is the chain's input; the up-sampling converter
  // makes it the output frame.
  const uint32_t n = g_o.frame_samples >> (g_o.upsample <= 2 ? g_o.upsample : 0), words = buf_words();
  uint32_t out_words = words;
  // The two format conversions do not count as effects. With nothing else enabled the frame is
  // copied straight into the DMA buffer and the chain is skipped.
  const uint32_t conv = (1u << AOUT_FX_FMT_IN) | (1u << AOUT_FX_FMT_OUT);
  if (!in) {
    memset(out, 0, words * 4u);
  } else if ((t->enable & ~conv) == 0) {
    // No effect on: the frame goes out as it is.
    memcpy(out, in, words * 4u);
  } else {
    // The conversions are switched on for this frame only. Restoring the mask afterwards keeps the
    // enable test above meaningful for the next frame.
    const uint32_t saved = t->enable;
    t->enable |= conv;
    audio_effect_t* fi = t->fx[AOUT_FX_FMT_IN];
    audio_effect_t* fo = t->fx[AOUT_FX_FMT_OUT];
    // The input conversion writes to the output channel's work buffer and the output conversion
    // writes directly into the DMA buffer, so no further copy is needed after the chain.
    fi->hdr.out = audio_effect_chan(AUDIO_FX_CHAN_OUT)->work;
    fi->hdr.cout = g_o.in_channels ? g_o.in_channels : 2;
    fi->hdr.nout = n;
    fo->hdr.out = out;
    fo->hdr.cout = g_o.out_channels ? g_o.out_channels : 2;
    fo->hdr.nout = g_o.frame_samples;
    t->inplace_ptr &= ~conv;
    t->inplace_chan &= ~conv;
    t->inplace_samples &= ~conv;
    uint32_t cout = 0, nout = 0;
    aout_post_effects(const_cast<uint8_t*>(in), 2, n, &cout, &nout);
    // Takes the length the chain really delivered. At 16 bits, 2 channels of 1024 samples give
    // 1024 words, so the descriptor count below becomes 4096 bytes.
    out_words = g_o.dai_res == 0 ? (cout * nout + 1) / 2 : cout * nout;
    t->enable = saved;
    aout_beep_check_done();
  }
  g_d.desc[g_o.fill].count = 4u * out_words;
  clean_d_cache(dram_bus(out), out_words * 4u);
  // Kept as the starting point for end_ramp_fill, which fades from here when the decoder has
  // nothing more to play.
  g_d.last_word = mem_as<const uint32_t>(out)[words - 1];
  ++g_o.frames_played;
  if (g_o.queued) --g_o.queued;
  g_o.played_rem += g_o.frame_samples;
  // Time advances in half seconds and the remainder is carried on. At 48000 Hz with 1024 samples,
  // the 24th frame brings the sum to 24576, so 500 ms are added and 576 samples stay.
  if (g_o.played_rem >= g_o.sample_rate / 2) {
    g_o.played_ms += 500;
    g_o.played_rem -= g_o.sample_rate / 2;
  }
  // Carries the skip or repeat that aout_pts_check asked for. Both are cleared after sending, so
  // one request reaches the decoder once.
  to_dec(0x4101, g_d.skip_req, g_d.repeat_req);
  to_dec(0x4105);
  g_d.skip_req = g_d.repeat_req = 0;
}

// Lays out the buffers and links their descriptors into a circle. With clear false the samples
// stay in the buffers, which do_resume needs to go on where the pause left off.
void rebuild_ring(bool clear) {
  if (!adec_flow_allocated()) return;
  uint8_t* area = adec_tx_area();
  const uintptr_t a = reinterpret_cast<uintptr_t>(area);
  // Moves up to an 8-byte boundary by 1 to 8 bytes: 0x1003 and 0x1000 both become 0x1008. The area
  // must have room for that shift.
  uint8_t* b = reinterpret_cast<uint8_t*>(a - a % 8 + 8);
  const uint32_t slots = g_o.slots ? g_o.slots : AOUT_SLOTS;
  for (uint32_t i = 0; i < AOUT_SLOTS; ++i) {
    g_d.buf[i] = b + i * buf_stride();
    if (reinterpret_cast<uintptr_t>(g_d.buf[i]) % 8) printk("AOUT: Error!! DMA buf ptr is not 8 byte alignment");
  }
  // Descriptors and report words in the transmit ring's non-cache DMA
  // area; behind the buffers when there is none.
  uint8_t* tail = audio_dma_area(AUDIO_AREA_TX);
  if (!tail || audio_dma_area_bytes(AUDIO_AREA_TX) < AOUT_SLOTS * (sizeof(dai_dma_desc_t) + 4u))
    tail = b + AOUT_SLOTS * buf_stride();
  g_d.desc = mem_as<dai_dma_desc_t>(tail);
  g_d.report = mem_as<uint32_t>(tail + AOUT_SLOTS * sizeof(dai_dma_desc_t));
  for (uint32_t i = 0; i < slots; ++i) {
    dai_dma_desc_t& d = g_d.desc[i];
    d.src = dram_bus(g_d.buf[i]);
    d.dst = DAI_TX_FIFO;
    // The last descriptor in use points back to the first, so the DMA circles until it meets a
    // stop bit.
    d.next = dram_bus(&g_d.desc[(i + 1) % slots]);
    d.report = dram_bus(&g_d.report[i]);
    d.count = link_words() * frame_n() * 4u;
    // Rewriting the whole attribute also removes a stop bit left from an earlier run.
    d.attr = AOUT_DMA_ATTR;
    g_d.report[i] = 0;
    if (clear) memset(g_d.buf[i], 0, buf_words() * 4u);
  }
  clean_d_cache(dram_bus(g_d.buf[0]), AOUT_SLOTS * buf_stride());
  g_o.ring_ready = 1;
}

void setup_buffers() {
  aout_effect_table()->words = static_cast<uint16_t>(buf_words());
  g_o.end_announced = 0;
  g_o.frames_played = 0;
  rebuild_ring(true);
}

// Stops at once, without waiting for samples still in the transmitter. The tx_on test makes a
// second call harmless.
void tx_stop() {
  if (g_o.tx_on) {
    g_o.tx_on = 0;
    dai_tx_stop();
  }
}

// Lets the transmitter run empty before stopping, so the end of the sound is heard; tx_stop is the
// variant that cuts it off.
void wait_and_stop() {
  if (!g_o.tx_on) return;
  aout_wait_dai_tx_empty();
  g_o.tx_on = 0;
  dai_tx_stop();
}

void start_ring() {
  const uint32_t slots = g_o.slots ? g_o.slots : AOUT_SLOTS;
  // The DMA starts at the play index, not at 0, because after a pause the ring goes on from the
  // middle.
  dai_tx_dma_issue(g_d.desc, DAI_DMA_TX_CHANNEL, slots, g_d.stamp, g_o.play);
  audio_clk_dec_count_on();
  if (g_o.sound_only)
    plyr_audio_dec_fail_signal();
  else
    adec_mw_event(0x10u);
  // With video, the transmitter waits until the first picture's time is known, and
  // aout_video_started enables it later. Sound without video, or a stream that already reached its
  // end, does not wait.
  if ((g_o.sound_only || cur_end() || g_o.video_known) && g_o.ring_ready && !g_o.tx_on) {
    dai_tx_enable();
    g_o.tx_on = 1;
  }
  adec_set_wakeup_flag();
}

// Must run before the ring is filled: prefill and silence_fill set stop bits that the coming run
// needs. The last descriptor in the ring is left untouched.
void clear_stop_bits() {
  const uint32_t slots = g_o.slots ? g_o.slots : AOUT_SLOTS;
  for (uint32_t i = 0; i + 1 < slots; ++i) g_d.desc[i].attr &= ~DAI_DMA_ATTR_STOP;
}

// Polls, so it does not block, and gives each record's block back to the pool. The count of 32
// bounds the loop even if the decoder keeps sending.
void flush_records() {
  const audio_task_ids_t* o = audio_task_ids(AUDIO_TASK_AOUT);
  for (int i = 0; i < 32 && o->frame_queue > 0; ++i) {
    VP_INT w = 0;
    if (prcv_dtq(o->frame_queue, &w) != E_OK) break;
    rel_mpl(o->frame_pool, reinterpret_cast<VP>(w));
    g_d.pts[g_o.fill] = 0xffffffffu;
  }
}

void flush_own_queue() {
  const audio_task_ids_t* o = audio_task_ids(AUDIO_TASK_AOUT);
  for (int i = 0; i < 64 && o->queue > 0; ++i) {
    audio_msg_t* m = nullptr;
    VP_INT w = 0;
    if (audio_msg_trecv(o->queue, &m, &w, TMO_POL) != 0) break;
    // The task loop releases the message in dispatch after aout_dispatch returns, so releasing it
    // here as well would free its block twice.
    if (m != g_msg) audio_msg_release(o->pool, m);
  }
}

// Drops everything that belongs to the finished stream: samples, times, gain, counters, queued
// records and messages. ring_ready ends up 0, so callers rebuild the ring afterwards.
void full_reset() {
  const uint32_t slots = g_o.slots ? g_o.slots : AOUT_SLOTS;
  if (adec_flow_allocated() && g_d.desc) {
    // Starts at the fill index and advances once per slot, which visits each slot in use and
    // brings the index back to where it began.
    for (uint32_t k = 0; k < slots; ++k) {
      set_stop(g_o.fill);
      memset(g_d.buf[g_o.fill], 0, buf_words() * 4u);
      clean_buf(g_o.fill);
      g_d.pts[g_o.fill] = 0xffffffffu;
      g_o.fill = adv(g_o.fill);
    }
  }
  for (uint32_t& p : g_d.pts) p = 0xffffffffu;
  aout_gain_t& gn = gain();
  gn.fade_gain = 0;
  gn.fade_in_done = gn.silent = 0;
  g_o.fill = g_o.play = 0;
  g_o.end_announced = 0;
  g_o.frames_played = 0;
  g_o.ring_ready = 0;
  g_o.queued = 0;
  g_o.sound_only = 0;
  // From here aout_dispatch skips the state machine until aout_enable_dispatch switches it on
  // again.
  adec_set_dispatch(0);
  g_o.resumed = 0;
  g_o.early_lock = 0;
  g_o.sync_hold = 0;
  g_o.late = g_o.early = 0;
  g_o.played_ms = 0;
  g_o.played_rem = 0;
  g_o.sound_busy = 0;
  g_o.dec_woken = 0;
  aout_effect_table()->enable &= ~(1u << AOUT_FX_BEEP);
  g_d.last_apts = 0;
  flush_records();
  flush_own_queue();
  beep_flag_set_done();
}

// Starts from the gain used for the last frame rather than from the full level, so a stop in the
// middle of a fade-in makes no jump in loudness.
void fade_for_stop(uint16_t step) {
  aout_gain_t& gn = gain();
  gn.fade_gain = aout_effect_table()->gain;
  gn.active_step = step;
  gn.silent = 0;
  gn.fade_in_done = 1;
}

void end_ramp_fill() {
  aout_end_ramp(mem_as<uint32_t>(g_d.buf[g_o.fill]), buf_words(), g_d.last_word);
  clean_buf(g_o.fill);
  set_stop(g_o.fill);
}

// A frame with the end marker went out: its stop buffer follows.
void end_after_frame() {
  g_o.fill = adv(g_o.fill);
  silence_fill();
  to_dec(0x4100);
  g_o.next = AOUT_DRAIN;
  g_o.end_announced = 1;
  adec_ctx()->notify_on_idle = 1;
}

void prefill(uint32_t dir, bool muted) {
  const uint32_t slots = g_o.slots ? g_o.slots : AOUT_SLOTS;
  // Fills at most half the ring: of 16 slots, 3 queued frames give 3 and 12 give 8. It is worked
  // out before the loop because aout_frame_out lowers queued as it goes.
  const uint32_t k = g_o.queued < slots / 2 ? g_o.queued : slots / 2;
  const bool none = g_o.queued == 0;
  for (uint32_t i = 0; i < k; ++i) {
    take_record();
    aout_fade_step(dir);
    aout_frame_out(gain().fade_gain);
    // Leaves before advancing because end_after_frame moves the fill index itself.
    if (cur_end()) break;
    g_o.fill = adv(g_o.fill);
  }
  // Without the test of none, an end marker left in cur from an earlier stream would count as the
  // end of this one.
  if (!none && cur_end()) {
    end_after_frame();
  } else if (none) {
    silence_fill();
    g_o.fill = adv(g_o.fill);
    to_dec(0x4100);
    g_o.next = AOUT_DRAIN;
    adec_ctx()->notify_on_idle = 1;
    // Makes cur_end true, so start_ring enables the transmitter without waiting for video and the
    // silent buffer can play out to its stop.
    g_o.cur.eos = 1;
    *err() |= AOUT_ERR_NO_FRAME;
    if (muted) g_o.end_announced = 1;
  }
}

// Both starts begin at gain 0. An audible one then fades in by the configured step; a muted one
// marks the fade-in as done and passes direction 1 to the fade.
void start_common(bool muted) {
  beep_flow_mem_free();
  aout_gain_t& gn = gain();
  gn.fade_gain = 0;
  gn.fade_in_done = muted ? 1 : 0;
  gn.silent = 1;
  gn.active_step = muted ? 0x1000 : gn.fade_in_step;
  g_o.played_ms = 0;
  clear_stop_bits();
  g_o.ring_ready = 1;
  g_o.dec_woken = 0;
  prefill(muted ? 1u : 0u, muted);
  start_ring();
}

void do_start() {
  beep_flow_mem_free();
  const int32_t rate = audio_sample_rate_convert_upsample(adec_ctx()->sample_rate);
  g_o.sample_rate = aout_src_setup(g_o.upsample);
  // The set-up programmed the clocks already; only a changed rate is
  // programmed again.
  const uint32_t dai = static_cast<uint32_t>(rate) == 0xffffffffu ? 48000u : static_cast<uint32_t>(rate);
  if (dai != audio_get_dai_rate()) audio_set_sample_rate(dai, AUDIO_DIR_OUT);
  setup_buffers();
  start_common(false);
}

// Unlike do_start, takes no new frames: the buffers filled before and during the pause are played
// first. Only the gain begins again at 0.
void do_resume() {
  g_o.resumed = 1;
  g_o.extra_flag = 0;
  beep_flow_mem_free();
  aout_gain_t& gn = gain();
  gn.fade_gain = 0;
  gn.fade_in_done = 0;
  gn.silent = 1;
  gn.active_step = gn.fade_in_step;
  rebuild_ring(false);
  clear_stop_bits();
  g_o.dec_woken = 0;
  // With nothing queued, one silent stop buffer is added and the state goes to drain, so the ring
  // comes to an end instead of circling over old samples.
  if (g_o.queued == 0) {
    silence_fill();
    g_o.fill = adv(g_o.fill);
    to_dec(0x4100);
    g_o.next = AOUT_DRAIN;
    adec_ctx()->notify_on_idle = 1;
    g_o.cur.eos = 1;
    *err() |= AOUT_ERR_NO_FRAME;
  }
  start_ring();
}

// Running step: the window check, then the next frame into the ring.
void run_step() {
  if (!g_o.sound_only) {
    // The slot after the play index is the one whose sound comes next. It must be read before
    // empty_play_slot moves that index.
    const uint32_t next = g_d.pts[adv(g_o.play)];
    if (next != 0xffffffffu) {
      // Unsigned subtraction, so a time that goes backwards also gives a huge step and is logged.
      // The message is only a report and does not change playback.
      const uint32_t step = next - g_d.last_apts;
      if (step > 2u * g_o.frame_ticks)
        printk("AOUT APTS Drift[%u,%u]", static_cast<unsigned>(next), static_cast<unsigned>(step));
      g_d.last_apts = next;
      if (g_o.cur.w[5] == 1) g_o.early_lock = 0;
      // Runs before aout_frame_out, which sends the resulting skip or repeat request in the same
      // step.
      aout_pts_check(next, g_d.last_stamp, g_o.frame_ticks, audio_av_offset());
    }
  }
  // One buffer completed, so one slot is freed. At most one new frame is taken per step, which
  // keeps the distance between play and fill steady.
  empty_play_slot();
  if (g_o.queued) {
    take_record();
    aout_fade_step(0);
    aout_frame_out(gain().fade_gain);
    if (cur_end()) {
      end_after_frame();
      // end_after_frame has already placed the fill index and chosen the drain state.
      return;
    }
    g_o.fill = adv(g_o.fill);
  } else {
    // No decoded frame: the slot plays again. The decoder is asked for a
    // step all the same: its steps come only from these notices, and one
    // whose ring ran empty while the coded frames were late would wait
    // for ever.
    to_dec(0x4105);
  }
}

void stopping_step() {
  empty_play_slot();
  if (g_o.queued) {
    take_record();
    aout_fade_step(1);
    // Once the gain has reached silence, or the stream ends, this buffer becomes the last one. The
    // stop bit survives aout_frame_out, which changes only the descriptor's count.
    if (gain().silent || cur_end()) {
      set_stop(g_o.fill);
      to_dec(0x4100);
      g_o.next = AOUT_DRAIN;
    }
    aout_frame_out(gain().fade_gain);
    g_o.fill = adv(g_o.fill);
  } else {
    // The decoder ran dry before the fade was finished, so the fade is made from the last word
    // played instead of from new samples.
    end_ramp_fill();
    to_dec(0x4100);
    g_o.next = AOUT_DRAIN;
    gain().fade_gain = 0;
    gain().silent = 1;
    g_o.fill = adv(g_o.fill);
    *err() |= AOUT_ERR_NO_FRAME;
  }
}

void drain_step() {
  empty_play_slot();
  // The drain was entered without an end marker, so nothing more is taken from the decoder and
  // each step just adds another silent stop buffer.
  if (!g_o.end_announced) {
    set_stop(g_o.fill);
    silence_fill();
    g_o.fill = adv(g_o.fill);
    return;
  }
  if (!g_o.queued) {
    set_stop(g_o.fill);
    *err() |= AOUT_ERR_NO_FRAME;
    return;
  }
  if (take_record() != 0) {
    silence_fill();
    g_o.fill = adv(g_o.fill);
    return;
  }
  // A gain of 0 is replaced by the full level, so that frames still queued at the end remain
  // audible.
  aout_frame_out(gain().fade_gain ? gain().fade_gain : gain().volume);
  g_o.fill = adv(g_o.fill);
  if (cur_end()) silence_fill();
}

void muted_step() {
  empty_play_slot();
  if (g_o.queued) {
    take_record();
    aout_fade_step(1);
    aout_frame_out(gain().fade_gain);
    // Tells the decoder about the silence on each such step, not only when it is first reached.
    if (gain().silent) to_dec(0x4103);
    if (cur_end()) {
      g_o.fill = adv(g_o.fill);
      silence_fill();
      to_dec(0x4100);
      g_o.next = AOUT_DRAIN;
      g_o.end_announced = 1;
      adec_ctx()->notify_on_idle = 1;
    }
    // In the end case this is the second advance: the first moved onto the silent stop buffer and
    // this one moves past it.
    g_o.fill = adv(g_o.fill);
  } else {
    gain().silent = 1;
    to_dec(0x4103);
    memset(g_d.buf[g_o.fill], 0, buf_words() * 4u);
    clean_buf(g_o.fill);
    g_o.fill = adv(g_o.fill);
    *err() |= AOUT_ERR_NO_FRAME;
    to_dec(0x4105);
  }
  // dec_woken lets the wake-up through once per start; start_common and the resets clear it.
  if (!g_o.dec_woken) {
    g_o.dec_woken = 1;
    adec_set_wakeup_flag();
  }
}

void pausing_step() {
  empty_play_slot();
  if (!g_o.end_announced) {
    if (take_record() == 0) {
      aout_frame_out(gain().fade_gain);
      g_o.fill = adv(g_o.fill);
    }
    return;
  }
  drain_step();
}

void do_pause() {
  fade_for_stop(gain().fade_out_step);
  empty_play_slot();
  if (g_o.queued) {
    take_record();
    gain().fade_gain = gain().volume;
    gain().silent = 1;
    // Buffers filled earlier still play, then the DMA stops after this one. Frames written behind
    // it during AOUT_PAUSING stay in the ring for the resume.
    set_stop(g_o.fill);
    to_dec(0x4100);
    aout_frame_out(gain().fade_gain);
    g_o.fill = adv(g_o.fill);
  } else {
    end_ramp_fill();
    to_dec(0x4100);
    gain().fade_gain = 0;
    gain().silent = 1;
    g_o.fill = adv(g_o.fill);
    *err() |= AOUT_ERR_NO_FRAME;
  }
}

void chain_end(uint8_t from) {
  // The steps that enter the drain on their own have already sent 0x4100, so only 0x4102 follows.
  // From the other states both are sent here.
  if (from == AOUT_DRAIN) {
    to_dec(0x4102);
    if (g_o.played_rem >= g_o.sample_rate / 2) g_o.played_ms += 1000;
  } else {
    to_dec(0x4100);
    to_dec(0x4102);
  }
  full_reset();
  wait_and_stop();
  rebuild_ring(true);
  adec_set_wakeup_flag();
  beep_flow_mem_free();
}

// Keeps fill, play, the queued count and the samples, which full_reset would clear, because
// do_resume goes on from them.
void pausing_done() {
  to_dec(0x4106);
  if (g_o.played_rem >= g_o.sample_rate / 2) g_o.played_ms += 1000;
  if (adec_flow_allocated()) {
    for (uint32_t& p : g_d.pts) p = 0xffffffffu;
    aout_gain_t& gn = gain();
    gn.fade_in_done = gn.silent = 0;
    gn.fade_gain = 0;
    g_o.end_announced = 0;
    adec_set_dispatch(0);
    g_o.early_lock = 0;
    g_o.sync_hold = 0;
    g_o.late = g_o.early = 0;
    g_o.sound_busy = 0;
    g_o.dec_woken = 0;
    aout_effect_table()->enable &= ~(1u << AOUT_FX_BEEP);
    g_d.last_apts = 0;
    g_o.resumed = 0;
    flush_own_queue();
    beep_flag_set_done();
  }
  wait_and_stop();
  adec_set_wakeup_flag();
  beep_flow_mem_free();
}

// Ends playback from whatever state without letting the ring play out. The decoder is woken only
// from states where it may be waiting for the output.
void abort_all(uint8_t from) {
  if (from != AOUT_IDLE) beep_flow_mem_free();
  full_reset();
  tx_stop();
  rebuild_ring(true);
  if (from == AOUT_RUN || from == AOUT_STOPPING || from == AOUT_DRAIN || from == AOUT_PAUSING) adec_set_wakeup_flag();
}

// Carries out one transition. aout_dispatch has already stored the target in g_o.next, so a branch
// writes next only to end up in a different state.
void action(uint8_t from, uint8_t to) {
  // Events do their work and put the old state back, so playback goes on undisturbed.
  if (to == AOUT_EV_EFFECT) {
    aout_effect_cmds();
    g_o.next = from;
    return;
  }
  if (to == AOUT_EV_FRAME) {
    ++g_o.queued;
    g_o.next = from;
    return;
  }
  if (to == AOUT_EV_BEEP_MIX) {
    if (from == AOUT_RUN) {
      beep_mix_start(g_msg ? g_msg->param : 0, g_msg ? static_cast<uint32_t>(g_msg->ptr) : 0);
      pp_fx15_toggle();  // the beep buffer routed into the main mix
    }
    g_o.next = from;
    return;
  }
  if (to == AOUT_BEEP_ONLY || from == AOUT_BEEP_ONLY) {
    beep_alone_action(from, to, g_msg ? g_msg->code : 0, g_msg ? g_msg->param : 0, g_msg ? g_msg->ptr : 0);
    return;
  }
  if (to == AOUT_IDLE) {
    abort_all(from);
    return;
  }
  // Packs both states into one number, for example AOUT_RUN to AOUT_DRAIN as 2 * 16 + 4 = 36. This
  // is unique because states stay below 16.
  switch (from * 16 + to) {
    case AOUT_IDLE * 16 + AOUT_READY:
    case AOUT_READY * 16 + AOUT_READY: setup_buffers(); break;
    case AOUT_READY * 16 + AOUT_RUN: do_start(); break;
    case AOUT_READY * 16 + AOUT_MUTED:
      beep_flow_mem_free();
      start_common(true);
      break;
    case AOUT_PAUSED * 16 + AOUT_RUN: do_resume(); break;
    case AOUT_RUN * 16 + AOUT_DRAIN:
      g_o.end_announced = 1;
      adec_ctx()->notify_on_idle = 1;
      g_o.played_ms += 500;
      break;
    case AOUT_MUTED * 16 + AOUT_DRAIN: dai_tx_dma_stop(); break;
    case AOUT_RUN * 16 + AOUT_STOPPING: fade_for_stop(gain().fade_out_step); break;
    case AOUT_MUTED * 16 + AOUT_STOPPING:
    case AOUT_RUN * 16 + AOUT_MUTED: fade_for_stop(0x1000); break;
    case AOUT_MUTED * 16 + AOUT_RUN: {
      aout_gain_t& gn = gain();
      // Comes back from the gain applied last, so unmuting before the fade-out has finished makes
      // no jump.
      gn.fade_gain = aout_effect_table()->gain;
      gn.active_step = 0x1000;
      gn.silent = 1;
      gn.fade_in_done = 0;
      to_dec(0x4104);
      break;
    }
    case AOUT_RUN * 16 + AOUT_PAUSING:
    case AOUT_MUTED * 16 + AOUT_PAUSING: do_pause(); break;
    // A state paired with itself is the step for one completed DMA buffer, caused by message
    // 0x5400.
    case AOUT_RUN * 16 + AOUT_RUN: run_step(); break;
    case AOUT_STOPPING * 16 + AOUT_STOPPING: stopping_step(); break;
    case AOUT_DRAIN * 16 + AOUT_DRAIN: drain_step(); break;
    case AOUT_MUTED * 16 + AOUT_MUTED: muted_step(); break;
    case AOUT_PAUSING * 16 + AOUT_PAUSING: pausing_step(); break;
    case AOUT_RUN * 16 + AOUT_READY:
    case AOUT_STOPPING * 16 + AOUT_READY:
    case AOUT_DRAIN * 16 + AOUT_READY:
    case AOUT_MUTED * 16 + AOUT_READY: chain_end(from); break;
    case AOUT_PAUSING * 16 + AOUT_PAUSED: pausing_done(); break;
    default: break;
  }
}

// Chooses the target by sender: 0 and 1 use the tables, 5 is the DMA. Commands beyond a table's
// width give X instead of reading past its row.
uint8_t next_of(const audio_msg_t* m) {
  const uint32_t sender = AUDIO_MSG_SENDER(m->code), cmd = AUDIO_MSG_COMMAND(m->code);
  const uint8_t s = g_o.state < kStates ? g_o.state : 0;
  switch (sender) {
    case 0: return cmd < 11 ? kCtrl[s][cmd] : X;
    case 1: return cmd < 5 ? kDec[s][cmd] : X;
    case 5:
      if (cmd == 0) {
        // The time stamp of the buffer just completed, on the video clock
        // (90 kHz from the first shown video frame).
        if (m->param < AOUT_SLOTS && g_o.video_known) {
          SYSTIM t{};
          get_tim(&t);
          // 90 ticks a millisecond: a picture time of 9000 and 100 ms elapsed give 18000. The
          // unsigned difference stays right when the millisecond clock wraps.
          g_d.stamp[m->param] = g_o.video_start + (static_cast<uint32_t>(t.ltime) - g_video_ms) * 90u;
          g_d.last_stamp = g_d.stamp[m->param];
        }
        // Returning the present state makes action run that state's buffer step. In idle, ready
        // and paused a completed buffer has no step.
        return (s == 2 || s == 3 || s == 4 || s == 6 || s == 10 || s == 11) ? s : X;
      }
      // The DMA reached a stop bit. Playing states return to ready, a pause becomes complete, and
      // a beep alone goes back to the state stored in beep_return.
      if (cmd == 1) {
        if (s == 2 || s == 3 || s == 4 || s == 10) return AOUT_READY;
        if (s == 11) return AOUT_PAUSED;
        if (s == 6) return g_o.beep_return;
      }
      return X;
    default: return s;
  }
}

}  // namespace

extern "C" {

aout_ctx_t* aout_ctx(void) { return &g_o; }
aout_dma_t* aout_dma(void) { return &g_d; }

void aout_ctx_defaults(void) {
  g_o = aout_ctx_t{};
  g_o.sample_rate = 48000;
  g_o.slots = AOUT_SLOTS;
  g_o.beep_return = AOUT_READY;
  g_d = aout_dma_t{};
  // 0 is a valid presentation time, so all ones has to mark an empty slot.
  for (uint32_t& p : g_d.pts) p = 0xffffffffu;
  g_d.last_stamp = 0xffffffffu;
  g_d.next_apts = 0xffffffffu;
  g_trace_n = 0;
  trace(AOUT_IDLE);
}

int aout_pts_check(uint32_t next_apts, uint32_t stamp, uint32_t ticks, uint32_t offset) {
  // With 1920 ticks and offset 0, r is 2880. For an audio time of 90000 the window is 87120 to
  // 92880, so a stamp of 93000 is late and one of 87000 early.
  const uint32_t r = ticks + offset + ticks / 2;
  // The window is R on either side; near the start it reaches down to 0
  // (a window shut below the audio time would call every stamp a little
  // behind it "early" and repeat a frame at each start).
  const uint32_t lower = next_apts > r ? next_apts - r : 0;
  const uint32_t upper = next_apts + r;
  if (stamp == 0xffffffffu) return 0;
  // A skip or repeat asked for shows here only once the frames decoded
  // before it and the transmit ring have played: until then the window
  // sees the old error and asks for nothing more (asking at every buffer
  // would drop or repeat a ring's worth of frames and swing the sound
  // from early to late and back, frame after frame, with short frames).
  const bool held = g_o.sync_hold != 0;
  // Counts down once for each check that has a stamp, so the hold is measured in completed
  // buffers, not in time.
  if (held) --g_o.sync_hold;
  // Decoded frames waiting, plus the ring, plus one: with 4 waiting and 16 slots, no new request
  // is made for 21 checks.
  const uint32_t in_flight = adec_ctx()->ring_count + (g_o.slots ? g_o.slots : AOUT_SLOTS) + 1u;
  if (upper < stamp) {
    // Audio behind the video: the decoder drops a frame.
    ++g_o.late;
    // late grows at each late check, even during the hold; only the request itself is held back.
    // early, in contrast, counts requests.
    if (!held) {
      g_d.skip_req = 1;
      g_o.sync_hold = in_flight;
    }
    return -1;
  }
  if (stamp + offset >= lower) {
    g_d.skip_req = g_d.repeat_req = 0;
    return 0;
  }
  // Audio ahead of the video: the decoder plays a frame twice.
  if (!g_o.early_lock && !held) {
    g_d.repeat_req = 1;
    ++g_o.early;
    g_o.sync_hold = in_flight;
  }
  return 1;
}

void aout_end_ramp(uint32_t* buf, uint32_t n, uint32_t last_word) {
  // Each half is widened as a signed 16-bit sample, so negative values move up towards 0.
  int32_t hi = static_cast<int16_t>(last_word >> 16), lo = static_cast<int16_t>(last_word & 0xffffu);
  // A value of 40 gives 24, 8 and then 0: anything within 16 of zero goes straight to 0, so the
  // ramp does not swing past it. Full scale, 32767, takes 2048 words.
  auto move = [](int32_t v) { return v > 16 ? v - 16 : (v < -16 ? v + 16 : 0); };
  for (uint32_t k = 0; k < n; ++k) {
    hi = move(hi);
    lo = move(lo);
    // The cast through uint16_t keeps the sign bits of a negative low half out of the high half.
    buf[k] = static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16 | static_cast<uint16_t>(lo);
  }
}

uint32_t aout_state_trace(uint8_t* out, uint32_t max) {
  // After 40 entries the oldest one kept is number 8. If max is smaller than the count, the oldest
  // states are returned and the newest left out.
  const uint32_t n = g_trace_n < 32 ? g_trace_n : 32, first = g_trace_n - n;
  for (uint32_t i = 0; i < n && i < max; ++i) out[i] = g_trace[(first + i) % 32];
  return n < max ? n : max;
}

void aout_state_trace_clear(void) {
  g_trace_n = 0;
  trace(g_o.state);
}

void aout_dispatch(void* msg) {
  audio_msg_t* m = static_cast<audio_msg_t*>(msg);
  g_msg = m;
  // With dispatch off, messages have no effect on the state machine, but the 0x5402 branch further
  // down is still reached.
  if (adec_dispatch_mode()) {
    const uint8_t next = next_of(m);
    if (next == X) {
      *err() |= AUDIO_ERR_NO_TRANSITION;
      if (m->code == 0x0405) {
        // A sound request this state does not take: the sound will not
        // play, so it must not stay marked as playing (every later sound
        // would be refused and its waiters kept waiting).
        lock();
        g_o.sound_busy = 0;
        unlock();
        beep_flag_set_done();
      }
    } else {
      const uint8_t s = g_o.state;
      // Set before action runs, because a step may replace it, as run_step does with AOUT_DRAIN
      // when the end marker comes.
      g_o.next = next;
      lock();
      action(s, next);
      unlock();
      g_o.state = g_o.next;
      trace(g_o.state);
    }
  }
  if (m->code == 0x5402) {
    beep_boot_done();
    g_o.tx_on = 0;
    dai_tx_stop();
    g_o.sound_busy = 0;
    audio_event_notify(0xa1000003u, 0, 0);
    beep_flag_set_done();
  }
}

void audio_output_process_task(VP_INT) {
  const audio_task_ids_t* o = audio_task_ids(AUDIO_TASK_AOUT);
  for (;;) {
    audio_msg_t* m = nullptr;
    VP_INT w = 0;
    if (audio_msg_recv(o->queue, &m, &w) != 0 || !m) {
      *err() |= AUDIO_ERR_RECV;
    } else {
      aout_dispatch(m);
      // The only release of this block; aout_dispatch and flush_own_queue leave it alone.
      audio_msg_release(o->pool, m);
    }
    // Gives other tasks of the same priority a turn after each message, even when messages keep
    // coming.
    rot_rdq(AUDIO_TASK_PRI);
  }
}

void aout_get_state(uint8_t* out) {
  lock();
  *out = g_o.state;
  unlock();
}
uint8_t aout_get_sound_busy(void) {
  lock();
  const uint8_t v = g_o.sound_busy;
  unlock();
  return v;
}
void aout_set_sound_busy(uint8_t v) {
  lock();
  g_o.sound_busy = v;
  unlock();
}
void aout_get_frame_pts(uint32_t* out) {
  lock();
  *out = g_o.cur.w[1];
  unlock();
}
void aout_get_played_time(uint32_t* out) {
  lock();
  *out = g_o.played_ms;
  unlock();
}
void aout_enable_dispatch(void) {
  lock();
  adec_set_dispatch(1);
  unlock();
}
void aout_set_extra_samples(uint32_t flag, uint32_t word) {
  lock();
  g_o.extra_flag = static_cast<uint8_t>(flag ? 1 : 0);
  aout_effect_table()->interval = word;
  unlock();
}

// Waits 10 ms after each record, up to 320 ms in all, so it may be called only from a task that
// can block.
void aout_reset_pts_queue(void) {
  g_o.fill = 0;
  g_o.queued = 0;
  g_o.resumed = 0;
  const audio_task_ids_t* o = audio_task_ids(AUDIO_TASK_AOUT);
  for (int i = 0; i < 32 && o->frame_queue > 0; ++i) {
    VP_INT w = 0;
    if (prcv_dtq(o->frame_queue, &w) != E_OK) break;
    rel_mpl(o->frame_pool, reinterpret_cast<VP>(w));
    g_d.pts[g_o.fill] = 0xffffffffu;
    dly_tsk(10);
  }
}

void aout_video_started(uint32_t pts) {
  lock();
  SYSTIM t{};
  get_tim(&t);
  g_video_ms = static_cast<uint32_t>(t.ltime);
  g_o.video_start = pts;
  g_o.video_known = 1;
  // Covers the case where the ring was started before the picture came. If the picture comes
  // first, video_known lets start_ring enable the transmitter itself.
  if (g_o.ring_ready && !g_o.tx_on && adec_ctx()->av_started) {
    dai_tx_enable();
    g_o.tx_on = 1;
  }
  unlock();
}

void aout_dma_done_cb(void) {
  uint32_t cur = 0;
  dai_tx_dma_get(nullptr, &cur, nullptr);
  // The descriptor before the current one, in the ring as issued (a beep
  // ring or an up-sampled output has fewer than 16).
  const uint32_t count = dai_dma_ctx(DAI_DMA_TX)->count ? dai_dma_ctx(DAI_DMA_TX)->count : AOUT_SLOTS;
  const audio_task_ids_t* o = audio_task_ids(AUDIO_TASK_AOUT);
  // The completed buffer is the one before the current: index 5 reports 4, and 0 wraps to 15 in a
  // ring of 16. next_of uses this number to store the stamp. Everything else is left to the task,
  // as this runs in interrupt context.
  audio_msg_send_irq_out(o->queue, o->pool, 0x5400, cur == 0 ? count - 1 : cur - 1, 0);
}
// Posts the end of the DMA run to the output task, where next_of picks the state that follows.
void aout_dma_end_cb(void) {
  const audio_task_ids_t* o = audio_task_ids(AUDIO_TASK_AOUT);
  audio_msg_send_irq_out(o->queue, o->pool, 0x5401, 0, 0);
}

}  // extern "C"
