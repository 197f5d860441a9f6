// The sound player's controller: the pipe kind, start-up, transitions, the
// queued commands, the playback sub-commands with their state table, the
// audio start and stop, scans, seeks, the close, output changes and the
// func commands (see plyr_sound.h).
#include "src/mw/player/plyr_sound.h"

#include <cstring>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/audio/chip/audio_clk.h"
#include "src/audio/iav_audio.h"
#include "src/audio/mw_audio.h"
#include "src/base/printk.h"
#include "src/iav/iav_audio_obj.h"
#include "src/iav/iavobj.h"
#include "src/mwcore/mqueue.h"
#include "src/mwcore/mw_flag.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/wstr.h"
#include "src/mw/player/plyr_mgr.h"
#include "src/mw/player/plyr_pipe.h"
#include "src/mw/player/plyr_out.h"
#include "src/mw/player/plyr_video.h"
#include "src/mw/system/display.h"
#include "src/mw/system/mw_resmgr.h"

namespace {

// As with the video kind, a set flag with a null g_rec entry is a slot whose record is not there
// yet.
uint8_t g_used[PLYR_SOUND_PIPES];
plyr_sound_t* g_rec[PLYR_SOUND_PIPES];

// The millisecond count is cut to 32 bits and wraps; the scans use only unsigned differences of
// it, which stay right across one wrap.
uint32_t now_ms() {
  SYSTIM t{};
  get_tim(&t);
  return uint32_t(t.ltime);
}

// An unknown length counts as 0. before_end then fails at position 0 too, and seeks are clamped to
// 0.
uint32_t duration(const plyr_sound_t* p) { return p->audio.duration == AUDDEMUX_UNKNOWN ? 0 : p->audio.duration; }

// The end of the playable range: within 100 ms of the end nothing starts.
bool before_end(const plyr_sound_t* p) { return p->position + PLYR_SOUND_EDGE <= duration(p); }

// A notice bit of the middleware flag, taken within PLYR_SOUND_SIGNAL_MS
// (an audio path that never answers does not hold the player).
bool take_signal(FLGPTN bit) {
  const ID f = mw_flag_id();
  if (f <= 0) return false;
  FLGPTN got = 0;
  if (twai_flg(f, bit, TWF_ANDW, &got, PLYR_SOUND_SIGNAL_MS) != E_OK) return false;
  // clr_flg takes the mask of bits to keep, so the complement clears just this notice.
  clr_flg(f, ~bit);
  return true;
}

// ---- timers ------------------------------------------------------------------------

void feed_check(VP_INT exinf) {
  const auto* p = reinterpret_cast<const plyr_sound_t*>(exinf);
  // The object id is -1 before an open and after a close.
  if (p == nullptr || p->obj <= 0) return;
  const IAVOBJ_SYNC* s = iavobj_sync_of(5);
  if (s == nullptr || s->memout_type != IAVOBJ_TYPE_DESC_BUF_NUM || s->memout_queue <= 0 || s->memout_param == 0)
    return;
  const int32_t avail = iavobj_get_avail_desc_count(uint32_t(p->obj));
  if (avail < 0) return;
  // At the notice count, and also whenever the object has room for a whole
  // feed: one period (500 ms) is longer than the notice count lasts for
  // some files (8 pieces of 48 kHz stereo PCM play 170 ms), which would
  // leave the output without sound until the next period.
  const uint32_t total = p->desc_bytes / 32;
  // Example with 64 descriptors, a feed of 32 and a notice count of 8: a notice is posted when 8
  // or fewer are filled, or when at least 32 are free, that is at 32 or fewer filled. It uses the
  // non-waiting send because this runs in a cyclic handler, which may not block.
  if (uint32_t(avail) <= s->memout_param || total - uint32_t(avail) >= p->feed)
    ipsnd_mqueue(s->memout_queue, PLYR_NOTE_AUDIO_FEED, s->memout_param, 0);
}

// The record holds one timer, used either for the feed check or for a scan. Callers delete the old
// one first, as its id would be overwritten here. The timer is created stopped; timer_start sets
// it going.
void timer_create(bool scan, plyr_sound_t* p) {
  const T_CCYC c = {TA_HLNG, reinterpret_cast<VP_INT>(p),
                    reinterpret_cast<FP>(scan ? plyr_sound_scan_timer : feed_check), PLYR_SOUND_PERIOD, 0};
  const ER_ID id = acre_cyc(&c);
  if (id > 0) {
    p->timer = int16_t(id);
    p->timer_scan = scan ? 1 : 0;
  }
}
void timer_start(plyr_sound_t* p) {
  if (p->timer > 0) sta_cyc(p->timer);
}
void timer_stop(plyr_sound_t* p) {
  if (p->timer > 0) stp_cyc(p->timer);
}
void timer_delete(plyr_sound_t* p) {
  if (p->timer > 0) {
    stp_cyc(p->timer);
    del_cyc(p->timer);
  }
  // Marks the timer as absent, which makes timer_start, timer_stop and a second delete do nothing.
  p->timer = -1;
  p->timer_scan = 0;
}

// Ends audio playback when the decoder or output is still active.
void end_audio_if_active() {
  // The wait and release are made only for an active decoder or output, so this can be called
  // whether or not anything was playing.
  if (adec_aout_is_active()) {
    adec_aout_wait_stopped();
    adec_aout_stop_release();
  }
}

// The HDMI channel told the rate the output runs at: six-channel routing
// (7, the low bits of the output setting for AC-3) gives notice 11.
void hdmi_notify(uint32_t rate, const plyr_sound_t* p) {
  if (!plyr_hdmi_channel()) return;
  const uint32_t routing = p->audio.type_code == AUDDEMUX_TYPE_AC3 ? (p->out_setting & 0xfu) : 2u;
  plyr_chan_notify(1, plyr_routing_notice(routing), rate);
}

// ---- transitions ------------------------------------------------------------------------

int transit(uint32_t code, uint32_t param, plyr_sound_t* p) {
  mw_flag_wait_clear(PLYR_FLG_LOCK);
  // Bits 16 to 23 are not part of the transition code and are masked off before the comparison.
  code &= ~0xff0000u;
  // Any unknown target is taken as a transition to IDLE, and with param cleared its state message
  // is sent.
  if (code != PLYR_TO_IDLE && code != PLYR_TO_SOUND) {
    code = PLYR_TO_IDLE;
    param = 0;
  }
  const uint32_t target = code == PLYR_TO_SOUND ? 1 : 0;
  if (p->pipe_state == 0) {
    plyr_sound_stm_idle_transit_to(target, p);
  } else if (p->pipe_state == 1) {
    plyr_sound_stm_play_transit_to(target, p);
  }
  // The message carries the state that was reached, not the one asked for: when IDLE to sound is
  // refused, pipe_state is still 0 and PLYR_MSG_STATE + 0 is posted.
  if ((param & PLYR_PARAM_QUIET) == 0) plyr_post(PLYR_MSG_STATE + p->pipe_state);
  mw_flag_set(PLYR_FLG_LOCK);
  return 0;
}

// ---- the set-up record ------------------------------------------------------------------------

uint8_t chmode_of(uint32_t channels) {
  switch (channels) {
    case 1: return 1;
    case 3: return 3;
    case 4: return 6;
    case 5: return 0x16;
    case 6: return 0x17;
    // Two channels, and any count not listed, are set up as mode 2.
    default: return 2;
  }
}

void fill_setup(plyr_sound_t* p) {
  const auddemux_audio_t& a = p->audio;
  adec_setup_t& s = p->setup;
  s = adec_setup_t{};
  s.type = uint8_t(a.type_code);
  // Needs the created audio object, so plyr_sound_open calls this after iavobj_create.
  s.iav_obj = uint8_t(p->obj);
  s.mode = 1;
  s.aac_format = uint8_t(a.aac_kind);
  s.sample_rate = a.sample_rate;
  s.stream_chmode = chmode_of(a.channels);
  s.out_chmode = 2;
  // The threshold of PLYR_SOUND_THRESHOLD takes effect here, so a change reaches the decoder with
  // the next open, not with a restart of the current file.
  s.prefill_ms = p->threshold;
  s.sample_bits = a.bits ? a.bits : 16;
  s.adpcm_block_samples = a.samples_per_block;
}

// ---- the open ------------------------------------------------------------------------

// Feed counts by audio type code: feed, initial feed, frame limit, notice count.
struct Counts {
  // All four count frames, one descriptor each: what a notice asks for, what is loaded before the
  // decoder starts, the most the object may hold, and the filled count at which more data is
  // requested.
  uint32_t feed, first, limit, notice;
};
Counts counts_of(uint32_t type, uint32_t rate) {
  switch (type) {
    // At 96 kHz pieces of the same size play in half the time, so the notice comes at 16 instead
    // of 8 to leave about as much time for the refill.
    case AUDDEMUX_TYPE_PCM: return {32, 64, 64, rate == 96000 ? 16u : 8u};
    case AUDDEMUX_TYPE_AAC: return {64, 128, 128, 32};
    case AUDDEMUX_TYPE_MP3: return {8, 64, 64, 8};
    case AUDDEMUX_TYPE_AC3: return {16, 32, 64, 8};
    case AUDDEMUX_TYPE_ADPCM: return {32, 64, 64, 8};
    default: return {8, 16, 64, 8};
  }
}

}  // namespace

int plyr_sound_stm_idle_transit_to(uint32_t target, plyr_sound_t* p) {
  if (target == 0) return 0;
  if (target != 1) {
    printk("plyr_sound_stm_idle_transit_to(): Cannot do idle to %d", int(target));
    return -1;
  }
  // A refused sound-player resource ends the transition in IDLE: another
  // sound pipe plays.
  if (mw_stmgr_cmd(MWRES_CMD_REQUEST, MWRES_OP_BESIDE_PLAY, 0) == -1) {
    printk("PLYR_STMGR: Resource not available!");
    return -1;
  }
  mw_wait_beep_done();
  mw_audio_set_pll_mode(0);
  mw_audio_adec_wakeup();
  static const uint32_t kClock[3] = {0, 3, 0};
  mw_stmgr_cmd(MWRES_OPMODE, mw_arg_of(kClock), 0);
  plyr_wait_dsp_idle_once();
  // Set only after the resource was granted and the clocks and DSP are ready; an earlier return
  // leaves the pipe in IDLE. The resource is given back in plyr_sound_stm_play_transit_to.
  p->pipe_state = 1;
  plyr_sound_set_state(p, PLYR_S_CLOSED);
  return 0;
}

int plyr_sound_stm_play_transit_to(uint32_t target, plyr_sound_t* p) {
  if (target == 1) return 0;
  if (target != 0) {
    printk("plyr_sound_stm_play_transit_to(): Cannot do play to %d", int(target));
    return -1;
  }
  mw_wait_beep_done();
  // Relies on the order of the state values: those above CLOSED have a file open. The file is
  // closed first, while the pipe still holds the resource that is given back below.
  if (plyr_sound_state(p) > PLYR_S_CLOSED) plyr_sound_close(p);
  audio_set_sample_rate(48000, 1);
  mw_audio_adec_wakeup();
  plyr_release_dsp_mark();
  mw_stmgr_cmd(MWRES_CMD_LIBERATE, MWRES_OP_BESIDE_PLAY, 0);
  p->pipe_state = 0;
  plyr_sound_set_state(p, PLYR_S_IDLE);
  return 0;
}

uint32_t plyr_sound_frames(uint32_t free, uint32_t maximum, uint32_t reserve, uint32_t frame_size) {
  const uint32_t avail = free < maximum ? free : maximum;
  // Tested before the subtraction, which is unsigned and would wrap to a huge count when the
  // reserve exceeds what is available.
  if (frame_size == 0 || avail <= reserve) return 0;
  // Example: 300000 bytes free, no lower maximum, a reserve of 100000 and frames of 4096 bytes
  // give 200000 / 4096 = 48 whole frames.
  return (avail - reserve) / frame_size;
}

int plyr_sound_open(uint32_t word, plyr_sound_t* p) {
  auto* blk = static_cast<plyr_sound_open_blk_t*>(plyr_block_of(word));
  if (blk == nullptr) return -1;
  // The block is copied and returned to the message pool right away. The name is a second block,
  // which each exit below must free.
  const plyr_sound_open_blk_t b = *blk;
  plyr_mpl_free(blk);
  auto* name = static_cast<char16_t*>(plyr_block_of(b.name));
  p->src_obj = b.src_obj;
  p->src_id = b.src_id;
  p->format = b.format;
  p->media = b.media;
  p->file_obj = b.file_obj;
  // A new file is accepted only in CLOSED; the one that is open must be stopped first.
  if (plyr_sound_state(p) != PLYR_S_CLOSED) {
    dly_tsk(100);
    plyr_mpl_free(name);
    return -1;
  }
  p->position = 0;
  if (name) wstr_ncpy(p->name, name, 63);
  // The demultiplexer opens and parses the file (the DeMux Manager).
  plyr_sound_demux_new_generation(p);
  void* rq = nullptr;
  // Stays -1 when no request block can be had, which leads to the same failure path as a refused
  // file.
  int r = -1;
  if (mw_plyr_mpl_hdlr(16, &rq) == 0) {
    auto* w = static_cast<uint32_t*>(rq);
    w[0] = dram_bus(p->name);
    w[1] = 0;  // the feed count follows once the type is known
    w[2] = p->format;
    w[3] = p->media;
    // dmx_open frees the request block, so it must not be touched after this call.
    r = plyr_sound_demux_request(PLYR_SDMX_OPEN, dram_bus(rq), p);
  }
  plyr_sound_demux_sync(p);
  auddemux_audio_t& a = p->audio;
  // A file that opened may still be unusable, so the parse's own valid mark is tested as well.
  if (r != 0 || p->fc == nullptr || !a.valid) {
    printk("plyr_sound_open(): the file cannot be played");
    // A demultiplexer that opened the file gives its instance back.
    if (p->fc != nullptr) plyr_sound_demux_request(PLYR_SDMX_CLOSE, 0, p);
    plyr_mpl_free(name);
    return -1;
  }
  // The audio object from the budget.
  const uint32_t frame = audio_get_dec_frame_size(uint8_t(a.type_code), 0);
  const Counts c = counts_of(a.type_code, a.sample_rate);
  // The budget gives the frame count and the type's limit caps it: for MP3 a budget of 200 frames
  // is cut to 64, one of 40 stays at 40.
  uint32_t frames = plyr_sound_frames(iav_buf_get_free_size(), p->budget_max, p->budget_reserve, frame);
  if (frames > c.limit) frames = c.limit;
  p->feed = c.feed;
  p->feed_first = c.first;
  p->notice_count = c.notice;
  // The count a feed notice asks for, read by the demux handler; a notice itself brings no count
  // that is used.
  p->dmx_arg = c.feed;
  p->ring_bytes = frames * frame;
  // Each frame has a 32-byte descriptor, so 64 frames take 2048 bytes; feed_check divides by 32 to
  // get the count back.
  p->desc_bytes = frames * 32;
  // With no frames the creation is skipped and the id 0 takes the failure path. Usable ids are 1
  // to 9.
  const uint32_t id = frames ? iavobj_create(p->ring_bytes, p->desc_bytes) : 0;
  if (id == 0 || id > 9) {
    printk("plyr_sound_open(): cannot create the audio object (%d frames of %d bytes)", int(frames), int(frame));
    plyr_sound_demux_request(PLYR_SDMX_CLOSE, 0, p);
    plyr_mpl_free(name);
    return -1;
  }
  p->obj = int32_t(id);
  fill_setup(p);
  iavobj_flush(id);
  a.obj = id;
  mw_wait_beep_done();
  // Whatever still plays from earlier is ended before the clock is changed and the decoder is set
  // up on the new object.
  end_audio_if_active();
  plyr_clock_follow(0, a.sample_rate);
  iav_audio_dec_setup(&p->setup);
  const uint32_t dai = audio_get_dai_rate();
  // The interface rate is read after the clock was set for the file; when it is 0 the file's own
  // rate stands in. plyr_sound_vout_changed tells HDMI this rate again later.
  p->out_rate = dai ? dai : a.sample_rate;
  hdmi_notify(p->out_rate, p);
  adec_set_wakeup_flag();
  // Routes the low-data notice to the DeMux Manager's queue. feed_check reads the queue and the
  // count back from this setting.
  iavobj_set_mem_out_type(plyr_dmgr_queue, id, IAVOBJ_TYPE_DESC_BUF_NUM, p->notice_count);
  // No audio data has been loaded at this point; plyr_sound_start_audio makes the first feed.
  plyr_sound_set_state(p, PLYR_S_READY);
  adec_aout_wait_stopped();
  plyr_clock_follow(1, 0);
  plyr_mpl_free(name);
  return 0;
}

// ---- audio start and stop ------------------------------------------------------------------

int plyr_sound_start_audio(bool seek, plyr_sound_t* p) {
  const uint32_t from = plyr_sound_state(p);
  plyr_sound_demux_new_generation(p);
  // The time search is skipped only for a newly opened file at position 0. A seek made in READY
  // leaves a nonzero position and therefore does search.
  if (!(from == PLYR_S_READY && p->position == 0)) plyr_sound_demux_request(PLYR_SDMX_SEEK, p->position, p);
  // Old data goes before the first feed, or it would be heard ahead of the new position.
  if (p->obj > 0) iavobj_flush(uint32_t(p->obj));
  plyr_sound_demux_request(PLYR_SDMX_FEED, p->feed_first, p);
  // Adopted only after the first feed, so notices about the flushed data cannot add a second one
  // before it.
  plyr_sound_demux_sync(p);
  // This creates a new timer, so a caller that passes false must have none left; hold_play deletes
  // the old one for that reason.
  if (!seek) timer_create(false, p);
  mw_wait_beep_done();
  iav_audio_dec_setup(&p->setup);
  timer_start(p);
  iav_audio_dec_start();
  // A missing start notice is only logged, and the player goes on to PLAY.
  if (!take_signal(PLYR_FLG_AUDIO_PLAY)) printk("plyr_sound_start_audio(): the audio output did not start");
  if (!seek) plyr_sound_set_state(p, PLYR_S_PLAY);
  return 0;
}

int plyr_sound_stop_audio(plyr_sound_t* p) {
  mw_wait_beep_done();
  bool timed_out = false;
  // A paused output is waited for in its paused state; asking for a running one would find nothing
  // to stop.
  if (plyr_sound_state(p) == PLYR_S_PAUSE) {
    timed_out = adec_aout_wait_paused() != 0;
  } else if (adec_aout_wait_running() == 0) {
    adec_aout_stop();
    take_signal(PLYR_FLG_AUDIO_DEC);
    timed_out = adec_aout_wait_stopped() != 0;
  }
  if (timed_out) adec_aout_abort();  // the output request 0x409
  if (p->obj > 0) iavobj_flush(uint32_t(p->obj));
  // The timer is stopped but kept, so a seek can start it again; scans and the close delete it.
  timer_stop(p);
  adec_aout_stop_release();
  adec_set_wakeup_flag();
  return 0;
}

// ---- positions and scans ------------------------------------------------------------------------

int32_t plyr_sound_scan_position(const plyr_sound_t* p, uint32_t now) {
  // The speed has 8 fraction bits, 0x100 being one times. At 0x400, 2000 ms after the start, the
  // step is 1024 * 2000 / 256 = 8000 ms.
  const uint32_t step = (p->scan_speed * (now - p->scan_start)) >> 8;
  // The state is read without its flag bit because the scan timer's handler also comes here and
  // may not wait. The result is signed: a backward scan can pass below 0, and callers deal with
  // that.
  return p->state == PLYR_S_FWD_SCAN ? int32_t(p->position + step) : int32_t(p->position - step);
}

void plyr_sound_scan_timer(VP_INT exinf) {
  auto* p = reinterpret_cast<plyr_sound_t*>(exinf);
  if (p == nullptr) return;
  const int32_t pos = plyr_sound_scan_position(p, now_ms());
  // The scan goes on while it is at least 100 ms from both ends, for a 60000 ms file from 100 to
  // 59900. Outside that range the end of the stream is posted, for backward scans too. The sum is
  // 64 bits wide so that it cannot overflow.
  if (pos >= int32_t(PLYR_SOUND_EDGE) && int64_t(pos) + PLYR_SOUND_EDGE <= int64_t(duration(p))) return;
  ipsnd_mqueue(plyr_stmgr_queue, PLYR_SOUND_EOS, p->instance, 0);
}

uint32_t plyr_sound_get_position(plyr_sound_t* p) {
  const uint32_t s = plyr_sound_state(p);
  if (s == PLYR_S_FWD_SCAN || s == PLYR_S_BWD_SCAN) {
    const int32_t pos = plyr_sound_scan_position(p, now_ms());
    if (pos < 0) return 0;
    // The timer looks only once per period, so between two looks the computed position may run
    // past the end and is held at the duration.
    return uint32_t(pos) > duration(p) ? duration(p) : uint32_t(pos);
  }
  // In HOLD no audio plays, so the stored position is exact and the decoder's played time must not
  // be added.
  if (s == PLYR_S_HOLD) return p->position;
  uint32_t played[2] = {0, 0};
  iav_audio_played_time(played);
  // p->position is where the audio was last started; the time played since then is added to it.
  return p->position + played[1];
}

namespace {

// READY has no timer, so one is created without a delete. No audio runs during a scan: the
// position comes from the clock, counted from p->position.
void scan_from_ready(uint32_t state, uint32_t speed, plyr_sound_t* p) {
  p->scan_start = now_ms();
  p->scan_speed = speed;
  timer_create(true, p);
  timer_start(p);
  plyr_sound_set_state(p, state);
}

}  // namespace

int plyr_sound_scan_start(uint32_t sub, uint32_t speed, plyr_sound_t* p) {
  const uint32_t s = plyr_sound_state(p);
  // Read first, because it depends on the state, the played time and the old scan start, which the
  // steps below change. Stored further down, it becomes the base of the new scan.
  const uint32_t pos = plyr_sound_get_position(p);
  if (s == PLYR_S_PLAY || s == PLYR_S_PAUSE) {
    plyr_sound_stop_audio(p);
    timer_delete(p);
    timer_create(true, p);
  } else if (!p->timer_scan) {
    // HOLD after a seek in PAUSE holds the stopped feed timer: a scan runs
    // the scan handler.
    timer_delete(p);
    timer_create(true, p);
  }
  timer_start(p);
  // Restarted together with the position: keeping the old start would count the time already
  // scanned twice.
  p->scan_start = now_ms();
  p->scan_speed = speed;
  p->position = pos;
  plyr_sound_set_state(p, sub == PLYR_SUB_FWD ? PLYR_S_FWD_SCAN : PLYR_S_BWD_SCAN);
  return 0;
}

int plyr_sound_seek(uint32_t ms, plyr_sound_t* p) {
  const uint32_t s = plyr_sound_state(p);
  // A target past the end is cut to the end; with an unknown length that is 0.
  const uint32_t t = ms < duration(p) ? ms : duration(p);
  plyr_sound_stop_audio(p);
  p->position = t;
  // The state was taken before the audio was stopped. A seek from PAUSE stays silent in HOLD, and
  // the next play command starts at the new position.
  if (s == PLYR_S_PAUSE) {
    timer_stop(p);
    plyr_sound_set_state(p, PLYR_S_HOLD);
    return 0;
  }
  return plyr_sound_start_audio(true, p);
}

int plyr_sound_pause_to(plyr_sound_t* p) {
  bool paused = false;
  // Resuming needs the output to have reached its pause, so up to five waits are made; after that
  // it is resumed anyway.
  for (int i = 0; i < 5 && !paused; ++i) paused = adec_aout_wait_paused() == 0;
  if (!paused) printk("plyr_sound_pause_to(): can not wait audio decoder state switch to ready.");
  adec_aout_resume();
  take_signal(PLYR_FLG_AUDIO_PLAY);
  plyr_sound_set_state(p, PLYR_S_PLAY);
  return 0;
}

int plyr_sound_close(plyr_sound_t* p) {
  const uint32_t s = plyr_sound_state(p);
  // Nothing is open in IDLE or CLOSED, so a repeated stop does no harm.
  if (s <= PLYR_S_CLOSED) return 0;
  if (s == PLYR_S_PLAY || s == PLYR_S_PAUSE) plyr_sound_stop_audio(p);
  // The sources of feed notices go first, the timer and then the object's threshold. The new
  // generation then voids notices already queued, so none can feed the file or the object while
  // they are taken down.
  if (p->timer > 0) timer_delete(p);
  if (p->obj > 0) iavobj_clr_frame_thresh(uint32_t(p->obj));
  plyr_sound_demux_new_generation(p);
  plyr_sound_demux_request(PLYR_SDMX_CLOSE, 0, p);
  plyr_sound_demux_sync(p);
  // The decoder set up on the audio object lets it go before the object
  // goes (READY, and likewise a scan or HOLD, where no audio plays).
  if (s != PLYR_S_PLAY && s != PLYR_S_PAUSE) end_audio_if_active();
  if (p->obj > 0) iavobj_delete(uint32_t(p->obj));
  // Marks the object as gone for feed_check and dmx_process, which test for a positive id.
  p->obj = -1;
  plyr_sound_set_state(p, PLYR_S_CLOSED);
  // HDMI is told 48 kHz again, the rate set when the pipe goes back to IDLE.
  if (plyr_hdmi_channel()) plyr_chan_notify(1, 0, 48000);
  return 0;
}

// ---- the playback sub-commands --------------------------------------------------------------

namespace {

int ready_hdlr(uint32_t sub, uint32_t param, plyr_sound_t* p) {
  // Names the DeMux Manager's queue to the decoder before any command here can start audio.
  adec_set_mw_queue(uint32_t(plyr_dmgr_queue));
  switch (sub) {
    case PLYR_SUB_TRICK:
      if (before_end(p)) plyr_sound_start_audio(false, p);
      break;
    case PLYR_SUB_FWD:
      if (param == PLYR_SPEED_NORMAL) {
        if (before_end(p)) plyr_sound_start_audio(false, p);
      } else if (before_end(p)) {
        scan_from_ready(PLYR_S_FWD_SCAN, param, p);
      }
      break;
    case PLYR_SUB_BWD: scan_from_ready(PLYR_S_BWD_SCAN, param, p); break;
    case PLYR_SUB_PAUSE:
      if (before_end(p)) {
        // The audio is started and paused at once, so the object is loaded and a later play only
        // resumes the output.
        plyr_sound_start_audio(false, p);
        adec_aout_pause();
        plyr_sound_set_state(p, PLYR_S_PAUSE);
      }
      break;
    // Only noted here; the nonzero position makes the next start search for it.
    case PLYR_SUB_SEEK: p->position = param < duration(p) ? param : duration(p); break;
    default: break;
  }
  plyr_post(PLYR_MSG_NOT_PLAYING);
  return 0;
}

int hold_play(plyr_sound_t* p) {
  // HOLD and the scans may still own a timer, and the start below creates its own feed timer.
  timer_delete(p);
  return plyr_sound_start_audio(false, p);
}

}  // namespace

int plyr_sound_trickplay(uint32_t sub, uint32_t param, plyr_sound_t* p) {
  const uint32_t s = plyr_sound_state(p);
  const bool normal = param == PLYR_SPEED_NORMAL;
  // STOP skips the state table and closes from any state. Codes with no entry for the current
  // state are ignored, such as a seek during a scan.
  if (sub != PLYR_SUB_STOP) switch (s) {
      case PLYR_S_IDLE: printk("Not in READY state when plyr_sound_trickplay"); break;
      case PLYR_S_CLOSED: printk("Not open yet."); break;
      case PLYR_S_READY: ready_hdlr(sub, param, p); break;
      case PLYR_S_PLAY:
        if (sub == PLYR_SUB_FWD && !normal) plyr_sound_scan_start(sub, param, p);
        if (sub == PLYR_SUB_BWD) plyr_sound_scan_start(sub, param, p);
        if (sub == PLYR_SUB_PAUSE) {
          adec_aout_pause();
          plyr_sound_set_state(p, PLYR_S_PAUSE);
        }
        if (sub == PLYR_SUB_SEEK) plyr_sound_seek(param, p);
        break;
      case PLYR_S_PAUSE:
        // Play resumes the paused output instead of starting again, so no search or feed is
        // needed.
        if (sub == PLYR_SUB_TRICK || (sub == PLYR_SUB_FWD && normal)) plyr_sound_pause_to(p);
        if ((sub == PLYR_SUB_FWD && !normal) || sub == PLYR_SUB_BWD) plyr_sound_scan_start(sub, param, p);
        if (sub == PLYR_SUB_SEEK) plyr_sound_seek(param, p);
        break;
      case PLYR_S_HOLD:
        if (sub == PLYR_SUB_TRICK || (sub == PLYR_SUB_FWD && normal)) hold_play(p);
        if ((sub == PLYR_SUB_FWD && !normal) || sub == PLYR_SUB_BWD) plyr_sound_scan_start(sub, param, p);
        if (sub == PLYR_SUB_SEEK) p->position = param < duration(p) ? param : duration(p);
        break;
      case PLYR_S_FWD_SCAN:
      case PLYR_S_BWD_SCAN:
        if (sub == PLYR_SUB_FWD && normal) {
          // Taken while the state is still a scan, since the computation depends on it; the audio
          // then starts at that point.
          p->position = plyr_sound_get_position(p);
          hold_play(p);
        } else if (sub == PLYR_SUB_FWD || sub == PLYR_SUB_BWD) {
          // The timer is stopped and used again, as it already runs the scan handler; only speed,
          // direction and start change.
          timer_stop(p);
          plyr_sound_scan_start(sub, param, p);
        } else if (sub == PLYR_SUB_PAUSE) {
          p->position = plyr_sound_get_position(p);
          timer_stop(p);
          plyr_sound_set_state(p, PLYR_S_HOLD);
        }
        break;
      case PLYR_S_OUTPUT_CHANGE:
        // While the outputs change, commands alter just the state to return to. A pause turns a
        // saved PLAY into PAUSE, and plyr_sound_vout_changed then leaves the output paused.
        if ((sub == PLYR_SUB_TRICK || sub == PLYR_SUB_FWD) && p->saved == PLYR_S_PAUSE) p->saved = PLYR_S_PLAY;
        if (sub == PLYR_SUB_PAUSE && p->saved == PLYR_S_PLAY) p->saved = PLYR_S_PAUSE;
        break;
      default: break;
    }
  if (sub == PLYR_SUB_STOP) plyr_sound_close(p);
  return 0;
}

int plyr_sound_vout_changed(plyr_sound_t* p) {
  const uint32_t s = plyr_sound_state(p);
  if (s == PLYR_S_IDLE) return 0;
  if (s == PLYR_S_CLOSED) {
    printk("plyr_sound_vout_changed: Already be in IDLE or READY state");
    return 0;
  }
  if (s != PLYR_S_OUTPUT_CHANGE) return 0;
  if (p->saved > PLYR_S_READY) hdmi_notify(p->out_rate, p);
  // PLYR_SOUND_VOUT_CHANGE_B paused the output only if it was in PLAY, so only that case is
  // resumed.
  if (p->saved == PLYR_S_PLAY) adec_aout_resume();
  plyr_sound_set_state(p, p->saved);
  return 0;
}

// ---- the controller entries ------------------------------------------------------------------------

int plyr_sound_pbmgr_init(plyr_sound_t* p) {
  p->pipe_state = 0;
  p->state = PLYR_S_IDLE;
  printk("Player sound pipeline controller ready");
  printk("Playback sound manager ready");
  p->threshold = 2000;
  p->obj = -1;
  p->timer = -1;
  // No upper limit until PLYR_SOUND_BUDGET sets one: the free buffer size alone decides.
  p->budget_max = 0xffffffffu;
  p->budget_reserve = 0;
  p->out_setting = 2;
  p->out_cfg[0] = 3;
  p->cfg_byte = 1;
  // A set bit means the lock is free. Both have to be set once here before anything waits for
  // them.
  mw_flag_set(PLYR_FLG_LOCK | PLYR_FLG_SSTATE);
  return 0;
}

uint32_t plyr_sound_state(plyr_sound_t* p) {
  // Must not be called by a holder of this bit, who would wait for itself.
  mw_flag_wait_clear(PLYR_FLG_SSTATE);
  const uint32_t s = p->state;
  mw_flag_set(PLYR_FLG_SSTATE);
  return s;
}

void plyr_sound_set_state(plyr_sound_t* p, uint32_t s) {
  mw_flag_wait_clear(PLYR_FLG_SSTATE);
  p->state = s;
  mw_flag_set(PLYR_FLG_SSTATE);
}

int plyr_sound_pbmgr_cmd(uint32_t code, uint32_t param, plyr_sound_t* p) {
  // Held for the whole command, so a transition cannot take the pipe to IDLE in the middle of an
  // open or a seek.
  mw_flag_wait_clear(PLYR_FLG_LOCK);
  switch (code) {
    case PLYR_SOUND_OPEN: plyr_sound_open(param, p); break;
    case PLYR_SOUND_PLAY: plyr_sound_trickplay(PLYR_SUB_TRICK, 0, p); break;
    case PLYR_SOUND_FWD: plyr_sound_trickplay(PLYR_SUB_FWD, param, p); break;
    case PLYR_SOUND_PAUSE: plyr_sound_trickplay(PLYR_SUB_PAUSE, 0, p); break;
    case PLYR_SOUND_STOP: plyr_sound_trickplay(PLYR_SUB_STOP, 0, p); break;
    case PLYR_SOUND_BWD: plyr_sound_trickplay(PLYR_SUB_BWD, param, p); break;
    case PLYR_SOUND_SEEK: plyr_sound_trickplay(PLYR_SUB_SEEK, param, p); break;
    case PLYR_SOUND_EOS:
      // An end notice may still be queued when the file has been closed and is then dropped.
      // Otherwise only the messages are posted; the file stays open until a stop arrives.
      if (plyr_sound_state(p) > PLYR_S_CLOSED) {
        plyr_post(PLYR_MSG_EOS);
        plyr_post(PLYR_MSG_STOPPED);
      }
      break;
    case MW_PLYR_VOUT_PRE_CHANGE_CHANGED:
      dly_tsk(200);
      // The step is posted as a command of its own, so other commands already queued can run
      // before the state is restored.
      plyr_stmgr_send(PLYR_VOUT_CHANGED_STEP, p->instance, 0);
      break;
    case PLYR_VOUT_CHANGED_STEP:
      // Counts the changes under way, and the last one restores playback: after two changes the
      // first step goes from 2 to 1 and does nothing, the second reaches 0.
      if (p->change_count > 0 && --p->change_count == 0) plyr_sound_vout_changed(p);
      break;
    case PLYR_VOUT_CHANGE_DONE:
      if (p->change_count > 0) --p->change_count;
      break;
    default: break;
  }
  mw_flag_set(PLYR_FLG_LOCK);
  return 0;
}

int plyr_sound_func(uint32_t code, mw_arg param, plyr_sound_t* p) {
  // Only some codes pass a pointer. For the others this is a plain number and must not be read
  // through.
  const auto* w = mw_ptr<const uint32_t>(param);
  switch (code) {
    case PLYR_SOUND_POSITION: return int(plyr_sound_get_position(p));
    case PLYR_SOUND_PIPE_STATE: {
      // Waits for the command or transition in progress, so the caller may block here, for example
      // during an open.
      mw_flag_wait_clear(PLYR_FLG_LOCK);
      const int s = p->pipe_state;
      mw_flag_set(PLYR_FLG_LOCK);
      return s;
    }
    case PLYR_SOUND_STATE: return int(plyr_sound_state(p));
    case PLYR_SOUND_THRESHOLD: p->threshold = uint32_t(param); return 0;
    case PLYR_SOUND_OUT_CFG: {
      const auto* b = mw_ptr<const uint8_t>(param);
      if (b == nullptr) return -1;
      // The record is 13 bytes: four settings, eight bytes for cfg_word and one last byte.
      std::memcpy(p->out_cfg, b, 4);
      std::memcpy(p->cfg_word, b + 4, 8);
      p->cfg_byte = b[12];
      return 0;
    }
    case PLYR_SOUND_BUDGET:
      // The maximum must be above the reserve, or plyr_sound_frames would give no frames.
      if (w == nullptr || w[0] <= w[1]) return -1;
      p->budget_max = w[0];
      p->budget_reserve = w[1];
      return 0;
    case PLYR_SOUND_VOUT_CHANGE_A:
      mw_flag_wait_clear(PLYR_FLG_LOCK);
      ++p->change_count;
      mw_flag_set(PLYR_FLG_LOCK);
      return 0;
    case PLYR_SOUND_VOUT_CHANGE_B: {
      ++p->change_count;
      mw_flag_wait_clear(PLYR_FLG_SSTATE);
      // A second change keeps the state saved by the first; saving again would store OUTPUT_CHANGE
      // itself and the player could not return to playback. The field is read directly because the
      // bit is already held.
      if (p->state != PLYR_S_IDLE && p->state != PLYR_S_OUTPUT_CHANGE) {
        p->saved = p->state;
        if (p->state == PLYR_S_PLAY) adec_aout_pause();
        p->state = PLYR_S_OUTPUT_CHANGE;
      }
      mw_flag_set(PLYR_FLG_SSTATE);
      return 0;
    }
    case PLYR_SOUND_OUT_SETTING: p->out_setting = uint32_t(param); return 0;
    default: return 0;
  }
}

// Wakes the wait in plyr_sound_start_audio and plyr_sound_pause_to; the one below wakes
// plyr_sound_stop_audio.
void plyr_audio_play_signal() { mw_flag_set(PLYR_FLG_AUDIO_PLAY); }
void plyr_audio_dec_signal() { mw_flag_set(PLYR_FLG_AUDIO_DEC); }

// ---- the pipe kind ------------------------------------------------------------------------

namespace {

// Func codes outside this list get 0 from sound_func, where the video kind answers -1.
bool sound_codes(uint32_t c) {
  return c == 0xc0001205 || c == 0xc0001208 || c == 0xc0001209 || c == 0xc000120b || c == 0xc0001211 ||
         (c >= 0xc000121c && c <= 0xc000121e) || c == 0xc0001225;
}
int op_zero(int) { return 0; }
int op_none() { return -1; }
int sound_set(uint32_t, mw_arg, int h) {
  plyr_sound_t* p = plyr_sound_rec(h);
  if (p == nullptr) return -1;
  loc_mtx(p->mutex);
  unl_mtx(p->mutex);
  return -1;
}
int sound_func(uint32_t code, mw_arg param, int h) {
  plyr_sound_t* p = plyr_sound_rec(h);
  return p && sound_codes(code) ? plyr_sound_func(code, param, p) : 0;
}
int sound_flow(uint32_t code, uint32_t param, int h) {
  plyr_sound_t* p = plyr_sound_rec(h);
  if (p == nullptr) return -1;
  // The transition test comes first and passes the code whole, since transit does its own masking;
  // queued commands lose bits 16 to 23 here.
  if (code & PLYR_CODE_TRANSIT) return transit(code, param, p);
  plyr_sound_pbmgr_cmd(code & ~0xff0000u, param, p);
  return 0;
}
int sound_demux(uint32_t code, uint32_t param, int h) {
  plyr_sound_t* p = plyr_sound_rec(h);
  return p ? plyr_sound_demux_func(code, param, p) : -1;
}

}  // namespace

const PLYR_PIPE_OPS plyr_sound_pipe_ops = {
    reinterpret_cast<int (*)(uint32_t)>(mw_plyr_sound_init),
    op_zero,
    op_zero,
    sound_set,
    sound_set,
    sound_func,
    op_none,
    sound_flow,
    sound_demux,
};

plyr_sound_t* plyr_sound_rec(int h) { return h >= 0 && h < int(PLYR_SOUND_PIPES) && g_used[h] ? g_rec[h] : nullptr; }

int mw_plyr_sound_init(uint32_t instance) {
  const int slot = plyr_pipe_take_slot(g_used, PLYR_SOUND_PIPES, "mw_plyr_sound_init");
  if (slot < 0) return -1;
  int16_t mutex = 0;
  auto* p = static_cast<plyr_sound_t*>(plyr_pipe_new_rec(sizeof(plyr_sound_t), "mw_plyr_sound_init", &mutex));
  if (p == nullptr) return -1;
  p->self = p;
  p->instance = instance;
  p->mutex = mutex;
  g_rec[slot] = p;
  // The controller sets the lock bits free and the object and timer ids to -1 before the demux
  // side is set up, and initialised is set last.
  plyr_sound_pbmgr_init(p);
  plyr_sound_demux_init(p);
  p->initialised = 1;
  return slot;
}

void plyr_sound_reset() {
  std::memset(g_used, 0, sizeof g_used);
  std::memset(g_rec, 0, sizeof g_rec);
}
