// The video player's playback control: the shown time and its wrap, the
// waits on the DSP, start with its prefeed, pause at a time, the scans,
// seeks, the state handlers of the trick-play executor, the end of stream,
// play-list crossings with the audio across them, the forced stop after
// decoding errors, and the audio start and stop.
#include <cstring>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/audio/dec/adec_ctrl.h"
#include "src/audio/dec/adec_sync.h"
#include "src/audio/iav_audio.h"
#include "src/audio/mw_audio.h"
#include "src/base/printk.h"
#include "src/iav/cavlc/cavlc_dec.h"
#include "src/iav/iav_dec_api.h"
#include "src/iav/iav_task.h"
#include "src/iav/iavobj.h"
#include "src/mwcore/mw_flag.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/formats/iso/iso_demux.h"
#include "src/mw/player/plyr.h"
#include "src/mw/player/plyr_mgr.h"
#include "src/mw/player/plyr_out.h"
#include "src/mw/player/plyr_video.h"

plyr_wrap_t plyr_vpts_wrap;

namespace {

constexpr uint64_t kWrap = 1ull << 29;

uint32_t dsp_word() { return uint32_t(iav_get_dec_pts()); }

uint32_t fdur(const plyr_video_t* p) { return p->play.frame_dur ? p->play.frame_dur : 3003; }

bool has_audio(plyr_video_t* p) {
  const fmt_movie_t* m = plyr_video_movie(p);
  return m && m->audio_type != 0 && m->acount != 0;
}

uint64_t last_time(plyr_video_t* p) {
  const uint64_t e = plyr_video_demux_last_video_end(p);
  return e > fdur(p) ? e - fdur(p) : 0;
}

// The first picture's time: the end of the first frame on the time line
// (where the DSP shows the first picture).
uint64_t first_time(plyr_video_t* p) { return plyr_video_demux_first_video_end(p); }

// Feeds the demultiplexer: the pictures delivered, -1 on failure.
int32_t feed(uint32_t code, uint32_t n, plyr_video_t* p) {
  plyr_video_demux_request(code, n, p);
  return plyr_video_demux_last_result();
}

int32_t seek_demux(uint32_t code, uint64_t time, plyr_video_t* p) {
  plyr_video_demux_request(code, plyr_time_block(time), p);
  return plyr_video_demux_last_result();
}

void flush_decode_path(plyr_video_t* p, bool reset_fifo) {
  if (p->arm_dec && reset_fifo) dec_bits_fifo_reset();
  if (p->vobj > 0) iavobj_flush(uint32_t(p->vobj));
}

void send_speed(uint32_t speed, uint32_t direction, plyr_video_t* p) {
  p->speed_rec.speed = uint16_t(speed);
  p->speed_rec.scan = 0;
  p->speed_rec.direction = uint8_t(direction);
  dsp_h264_playback_speed_rec r{};
  r.speed = uint16_t(speed);
  r.scan_mode = 0;
  r.direction = uint8_t(direction);
  iav_set_playback_speed(&r);
}

// Wait DSP start: the decoder decoding, at most 5000 polls 1 ms apart.
void wait_dsp_start() {
  for (uint32_t i = 0; i < PLYR_WAIT_POLLS; ++i) {
    if (iav_get_dec_state_locked() == 1) return;
    dly_tsk(1);
  }
  printk("PLYR_VIDEO: Cannot wait dsp start!!");
}

// Wait DSP pause: the shown time unchanged over two readings 17 ms apart.
void wait_dsp_pause() {
  uint32_t prev = dsp_word(), same = 0;
  for (uint32_t i = 0; i < PLYR_WAIT_POLLS; ++i) {
    dly_tsk(17);
    const uint32_t w = dsp_word();
    if (w == prev && ++same >= 2) return;
    if (w != prev) same = 0;
    prev = w;
  }
  printk("PLYR_VIDEO: Cannot wait dsp pause!!");
}

// The decode command over what the ring holds: ring start to the object's
// write pointer, count pictures, shown from start.
void decode_cmd(int32_t count, uint64_t start, plyr_video_t* p) {
  const uint32_t obj = uint32_t(p->vobj);
  const uint32_t base = get_bitbuffer_base(obj);
  uint32_t end = get_bitsbuffer_wp(obj);
  if (end < base) end = get_bitbuffer_limit(obj);
  p->dec_desc[0] = base;
  p->dec_desc[1] = end;
  p->dec_desc[2] = uint32_t(count);
  p->dec_desc[3] = 0;
  p->dec_desc[4] = uint32_t(start & 0x7fffffffu);
  dsp_h264_decode_rec r{};
  r.bits_fifo_start = base;
  r.bits_fifo_end = end;
  r.num_pics = uint32_t(count);
  // The whole start time, as in the descriptor: 29 bits would name a
  // picture one wrap earlier once the time line passes 2^29 ticks.
  r.first_frame_display = uint32_t(start & 0x7fffffffu);
  iav_h264_decode(&r);
  // The feeding continues from the byte after the decode command's range.
  p->dm.write_mark = end;
}

// Stops audio, empties the demultiplexer's buffers and stops the decoder
// keeping the picture: the step before every restart of decoding.
void restart_prep(plyr_video_t* p) {
  if (p->audio_active) plyr_audio_stop(p);
  plyr_demux_reset_bufs(p);
  plyr_video_stop_dec(1, p);
}

uint64_t current(plyr_video_t* p) {
  const uint64_t t = plyr_video_get_vpts(0, p);
  return t == PLYR_NO_TIME ? p->play.target : t;
}

}  // namespace

uint64_t plyr_video_get_vpts(uint32_t update, plyr_video_t* p) {
  const uint32_t s = plyr_video_state(p);
  const uint32_t w = dsp_word();
  if (s == PLYR_V_IDLE || s == PLYR_V_READY || w == 0xffffffffu) return PLYR_NO_TIME;
  const uint32_t wc = (w >> 29) & 3u;
  if (update == 0 && wc != plyr_vpts_wrap.count) {
    if (plyr_video_direction(p) == 0) {
      plyr_vpts_wrap.base += kWrap;
      plyr_vpts_wrap.count = (plyr_vpts_wrap.count + 1) & 3u;
    } else {
      plyr_vpts_wrap.base = plyr_vpts_wrap.base >= kWrap ? plyr_vpts_wrap.base - kWrap : 0;
      plyr_vpts_wrap.count = (plyr_vpts_wrap.count + 3) & 3u;
    }
  }
  return plyr_vpts_wrap.base + (w & 0x1fffffffu);
}

void plyr_video_set_wrap(uint64_t target) {
  plyr_vpts_wrap.count = uint32_t(target >> 29) & 3u;
  plyr_vpts_wrap.base = target & ~(kWrap - 1);
}

uint32_t plyr_video_disp_period(plyr_video_t* p) {
  uint32_t best = 0;
  for (uint32_t ch : {0u, 1u}) {
    if ((ch == 0 ? p->ch0_active : p->ch1_active) == 0) continue;
    D1_CHANNEL c{};
    QMV_display_cmd(D1_CMD_GET_CHANNEL, ch, mw_arg_of(&c));
    const uint32_t rate = c.frame_rate == 0 ? 29 : c.frame_rate == 1 ? 59 : c.frame_rate;
    const uint32_t per = 90000 / rate + 1;
    if (per > best) best = per;
  }
  return best ? best : 90000 / 29 + 1;
}

namespace {
// A resumed DSP (trick-play resume waits 50 ms after its command) may be
// past a one-frame window when the wait begins: only the lower bound
// counts then.
bool g_lower_only;
}  // namespace

uint64_t plyr_video_wait_target_vpts(uint32_t start_word, uint64_t target, plyr_video_t* p) {
  const uint64_t half = fdur(p) / 2;
  const uint64_t sw = start_word & 0x1fffffffu;
  const uint64_t tl = target & 0x1fffffffu;
  if ((sw > tl ? sw - tl : tl - sw) <= half) start_word = 0xffffffffu;
  const int keep = p->demux_speed ? p->demux_speed(0, p->play.speed) : 1;
  uint64_t span = uint64_t(keep > 0 ? keep : 1) * fdur(p);
  const uint64_t disp = plyr_video_disp_period(p);
  if (span < disp) span = disp;
  uint64_t lo = 0, hi = ~0ull, t = PLYR_NO_TIME;
  const bool fwd = plyr_video_direction(p) == 0;
  if (fwd) {
    if (target >= half) {
      lo = target - half;
      if (fdur(p) >= 1501) hi = target + span + half;
    }
  } else if (target >= span + half) {
    hi = target + half;
    if (fdur(p) >= 1501) lo = target - span - half;
  }
  if (g_lower_only) {
    if (fwd)
      hi = ~0ull;
    else
      lo = 0;
    g_lower_only = false;
  }
  for (uint32_t i = 0; i < PLYR_WAIT_POLLS; ++i) {
    t = plyr_video_get_vpts(1, p);
    if (t != PLYR_NO_TIME && t >= lo && t <= hi && (uint32_t(t) & 0x1fffffffu) != (start_word & 0x1fffffffu)) {
      printk("PLYR_VIDEO: hit target vpts %lld (range is %lld ~ %lld), cur vpts is %lld. ex %d", (long long)target,
             (long long)lo, (long long)hi, (long long)t, 0);
      return t;
    }
    dly_tsk(1);
  }
  printk("PLYR_VIDEO: miss target vpts %lld (range is %lld ~ %lld), cur vpts is %lld. ex %d", (long long)target,
         (long long)lo, (long long)hi, (long long)t, 0);
  plyr_stmgr_send(DSP_RUN_TIME_ERROR, p->instance, 0);
  return t;
}

uint64_t plyr_video_wait_resume_vpts(uint32_t start_word, uint64_t target, plyr_video_t* p) {
  const uint64_t lo = target > 100 ? target - 100 : 0;
  const uint64_t hi = target + 32ull * fdur(p) + 100;
  const uint64_t sw = start_word & 0x1fffffffu, tl = target & 0x1fffffffu;
  const bool ignore = (sw > tl ? sw - tl : tl - sw) <= 100;
  uint64_t t = PLYR_NO_TIME;
  for (uint32_t i = 0; i < 200; ++i) {
    t = plyr_video_get_vpts(1, p);
    if (t != PLYR_NO_TIME && t >= lo && t <= hi && (ignore || (uint32_t(t) & 0x1fffffffu) != sw)) {
      printk("PLYR_VIDEO: hit resume vpts %lld (range is %lld ~ %lld), cur vpts is %lld.", (long long)target,
             (long long)lo, (long long)hi, (long long)t);
      return t;
    }
    dly_tsk(1);
  }
  printk("PLYR_VIDEO: miss resume vpts %lld (range is %lld ~ %lld), cur vpts is %lld. feed video", (long long)target,
         (long long)lo, (long long)hi, (long long)t);
  plyr_dmgr_send(PLYR_NOTE_FEED, 24, 0);
  const uint32_t speed = p->play.speed;
  p->play.speed = 0x1000;
  t = plyr_video_wait_target_vpts(start_word, target, p);
  p->play.speed = speed;
  return t;
}

int plyr_video_stop_dec(uint32_t mode, plyr_video_t* p) {
  const uint32_t s = plyr_video_state(p);
  if (s == PLYR_V_IDLE || s == PLYR_V_READY) return 0;
  p->play.target = current(p);
  plyr_video_demux_new_generation(p);
  if (mode == 0) {
    iav_h264_decode_stop(0);
    plyr_wait_dsp_idle();
  } else {
    iav_h264_decode_stop(1);
    plyr_wait_dec_idle();
    plyr_freeze_picture(0, 0);
  }
  plyr_video_demux_sync(p);
  return 0;
}

namespace {

// The media's picture-in-picture buffers are told the direction decoding
// starts in (0x10000 forward, 0x20000 backward) and start anew.
void pip_buffers_start(uint32_t direction_word, plyr_video_t* p) {
  for (int32_t b : p->pip_buf) {
    if (b < 0) continue;
    mw_ext_cmd(0xc6001013, mw_arg(b), direction_word);
    mw_ext_cmd(0xc600100a, mw_arg(b), 0);
  }
}

// Where the movie's presentation starts (its edit list may start it after
// its first pictures): what the start of the time line shows.
uint64_t movie_start(plyr_video_t* p) {
  const fmt_movie_t* m = plyr_video_movie(p);
  return m != nullptr ? m->show_from : 0;
}

}  // namespace

int plyr_video_start(uint64_t time, uint32_t restart, plyr_video_t* p) {
  const uint32_t start_word = dsp_word();
  plyr_video_demux_new_generation(p);
  plyr_video_set_direction(p, 0);
  if (restart) {
    flush_decode_path(p, true);
    p->restart = 0;
  }
  if (p->aobj > 0) iavobj_flush(uint32_t(p->aobj));
  plyr_video_demux_request(PLYR_DMX_MODE, 1, p);
  uint64_t start;
  int32_t count = 0;
  bool audio;
  if (time == 0) {
    start = movie_start(p);
    audio = has_audio(p);
    // The beginning of the time line, whatever the last movie's wraps.
    plyr_video_set_wrap(0);
  } else {
    start = time + fdur(p);
    audio = plyr_video_demux_item_has_audio(time, p) != 0;
    if (restart) {
      seek_demux(PLYR_DMX_SEEK_FWD, time, p);
      plyr_video_set_wrap(time);
      count = feed(PLYR_DMX_FWD, 16, p);
      if (count < 0) {
        plyr_video_demux_sync(p);
        return -1;
      }
    }
    if (audio) seek_demux(PLYR_DMX_RESUME, time, p);
  }
  const uint32_t w = dsp_word();
  if (w != 0xffffffffu) {
    const uint64_t cur = w & 0x1fffffffu, s29 = start & 0x1fffffffu;
    if ((cur > s29 ? cur - s29 : s29 - cur) <= fdur(p) / 2) start += fdur(p);
  }
  if (restart) {
    const uint32_t n = 90000 / fdur(p);
    printk("PLYR_VIDEO: prefeed %d frames to maintain at least 1 sec bitstreams in buffer", int(n));
    const int32_t more = feed(audio ? PLYR_DMX_PLAY : PLYR_DMX_FWD, n, p);
    if (more < 0) {
      plyr_video_demux_sync(p);
      return -1;
    }
    count += more;
  }
  const uint64_t last = last_time(p);
  if (start > last) start = last;
  const uint64_t item_end = plyr_video_demux_item_end(start, p);
  // Sound goes along when more than half a second of pictures is left; it
  // starts here only when the play-list item and the sound last that long
  // too (else it starts at the next item).
  p->audio_active = audio && last > start + 45000 ? 1 : 0;
  if (p->audio_active) {
    const uint64_t aend = plyr_video_demux_last_audio_end(p);
    if (item_end > start + 45000 && aend > start + 10000) {
      adec_aout_wait_stopped();
      plyr_clock_follow(1, p->audio_rate);
      if (plyr_audio_start(start, p) == 0) {
        iav_set_av_sync_start(uint32_t(start & 0x7fffffffu), fdur(p));
        mw_flag_take_bit4();
      }
    } else {
      printk(
          "PLYR_VIDEO: too close to next plist, skip start audio...next vpts %lld, plst nxt vpts %lld, last vpts "
          "%lld",
          (long long)start, (long long)item_end, (long long)last);
    }
  }
  pip_buffers_start(0x10000, p);
  send_speed(PLYR_SPEED_NORMAL, 0, p);
  bool skip_wait = false;
  if (!restart) {
    set_video_trick_play(PLAYBACK_RESUME);
    if (plyr_video_state(p) == PLYR_V_END_WAIT && plyr_video_demux_state(p) == 1) {
      p->saved.state = PLYR_V_PLAY;
      skip_wait = true;
    }
  } else {
    decode_cmd(count, start, p);
    wait_dsp_start();
  }
  if (!skip_wait) plyr_video_set_state(p, PLYR_V_PLAY);
  plyr_video_demux_sync(p);
  // From the beginning, the first picture shown is the movie's first,
  // whatever its presentation delay (B pictures put the first I picture
  // M - 1 frames after its decoding): only the lower bound counts.
  g_lower_only = !restart || time == 0;
  if (!skip_wait) plyr_video_wait_target_vpts(start_word, start, p);
  g_lower_only = false;
  return 0;
}

int plyr_video_pause_at(uint64_t time, plyr_video_t* p) {
  const uint32_t start_word = dsp_word();
  plyr_video_get_vpts(0, p);
  plyr_video_demux_new_generation(p);
  flush_decode_path(p, true);
  if (time == 0) plyr_video_set_direction(p, 0);
  plyr_video_demux_request(PLYR_DMX_MODE, 1, p);
  const uint32_t dir = plyr_video_direction(p);
  uint64_t start = time;
  // The start of the time line shows where the movie's presentation starts.
  const uint64_t shown = time == 0 && dir == 0 ? movie_start(p) : time;
  int32_t count;
  if (dir == 0) {
    seek_demux(PLYR_DMX_SEEK_FWD, start, p);
    plyr_video_set_wrap(start);
    // The pictures before the one shown are fed too (decoded, not shown).
    const uint64_t fd = fdur(p);
    const uint64_t hidden = fd != 0 && shown > start ? (shown - start) / fd : 0;
    count = feed(PLYR_DMX_FWD, uint32_t(16 + (hidden < 4096 ? hidden : 4096)), p);
  } else {
    if (time == 0) start = last_time(p);
    plyr_video_demux_request(PLYR_DMX_MODE, 1, p);
    seek_demux(PLYR_DMX_SEEK_BWD, start, p);
    plyr_video_set_wrap(start);
    count = feed(PLYR_DMX_BWD, 16, p);
  }
  if (count < 0) {
    plyr_video_demux_sync(p);
    return -1;
  }
  // The third demultiplexer counter: pictures delivered after a paused
  // start (a picture can be captured once more than one came).
  const int32_t total = int32_t(p->dmx_counter[2]) + count;
  p->dmx_counter[2] = uint8_t(total > 255 ? 255 : total);
  send_speed(PLYR_SPEED_NORMAL, dir, p);
  decode_cmd(count, dir == 0 ? shown : start, p);
  set_video_trick_play(PLAYBACK_PAUSE);
  set_video_trick_play(PLAYBACK_STEP);
  wait_dsp_start();
  plyr_video_set_state(p, PLYR_V_PAUSE);
  plyr_video_demux_sync(p);
  // Paused at the movie's start while the picture on screen is its first
  // one already (a backward scan ended there): the new picture carries the
  // same time as the old, so no change of the word can be waited for.
  const uint64_t fd = fdur(p);
  const uint32_t old = start_word & 0x1fffffffu;
  const bool same_first = time == 0 && dir == 0 && start_word != 0xffffffffu && old >= (shown & 0x1fffffffu) &&
                          old - (shown & 0x1fffffffu) <= fd + fd / 2;
  plyr_video_wait_target_vpts(same_first ? 0xffffffffu : start_word, dir == 0 ? shown : start, p);
  return 0;
}

int plyr_video_fwd_scan(uint64_t time, uint32_t speed, uint32_t restart, plyr_video_t* p) {
  const uint32_t start_word = dsp_word();
  plyr_video_demux_new_generation(p);
  p->restart = speed > PLYR_SPEED_NORMAL;
  plyr_video_set_direction(p, 0);
  if (restart) flush_decode_path(p, true);
  uint64_t start = time == 0 ? 0 : time + fdur(p);
  const uint64_t last = last_time(p);
  if (start > last) start = last;
  int32_t count = 0;
  if (restart) {
    const int keep = p->demux_speed ? p->demux_speed(0, speed) : 1;
    plyr_video_demux_request(PLYR_DMX_MODE, uint32_t(keep > 0 ? keep : 1), p);
    if (start) {
      seek_demux(PLYR_DMX_SEEK_FWD, start, p);
      plyr_video_set_wrap(start);
    }
    count = feed(PLYR_DMX_FWD, 16, p);
    if (count < 0) {
      plyr_video_demux_sync(p);
      return -1;
    }
  }
  pip_buffers_start(0x10000, p);
  send_speed(speed, 0, p);
  bool at_end = false;
  if (!restart) {
    set_video_trick_play(PLAYBACK_RESUME);
    // The demultiplexer already gave its last picture, whose showing is
    // awaited (END_WAIT): the scan goes on in that wait, which ends the
    // movie when the last picture is shown.
    if (plyr_video_state(p) == PLYR_V_END_WAIT) {
      p->saved.state = PLYR_V_FWD_SCAN;
      at_end = plyr_video_demux_state(p) == 1;
    }
  } else {
    decode_cmd(count, start, p);
    wait_dsp_start();
  }
  if (!at_end) plyr_video_set_state(p, PLYR_V_FWD_SCAN);
  plyr_video_demux_sync(p);
  if (at_end) return 0;
  // The demultiplexer already gave its last picture, and no more than one
  // picture (two fields of a field-coded movie) came.
  const fmt_movie_t* m = plyr_video_movie(p);
  const int32_t kind = m != nullptr && m->mode == 2 ? 2 : 1;
  if (restart && plyr_video_demux_state(p) == 1 && count < kind + 1) {
    printk("PLYR_VIDEO: FWD scan vno = 1 after flushed, skip wait target vpts");
    return 0;
  }
  // Above the reorder depth the demultiplexer feeds anchor pictures only,
  // up to a GOP apart: the first one shown from the start on may lie
  // further ahead than the skip's span, so only the lower bound counts.
  g_lower_only = speed > PLYR_SPEED_NORMAL;
  plyr_video_wait_target_vpts(start_word, start, p);
  g_lower_only = false;
  return 0;
}

int plyr_video_bwd_scan(uint64_t time, uint32_t speed, uint32_t restart, plyr_video_t* p) {
  const uint32_t start_word = dsp_word();
  plyr_video_demux_new_generation(p);
  p->restart = speed > PLYR_SPEED_NORMAL;
  plyr_video_set_direction(p, 1);
  if (restart) flush_decode_path(p, true);
  // One frame before the time (the end: the last picture), not before the
  // first picture.
  const uint64_t first = first_time(p);
  uint64_t start = time == 0 ? last_time(p) : (time > fdur(p) ? time - fdur(p) : 0);
  if (start < first) start = first;
  const int keep = p->demux_speed ? p->demux_speed(0, speed) : 1;
  const uint32_t skip = uint32_t(keep > 0 ? keep : 1);
  // A skip of a second's pictures or more cannot start inside the movie's
  // first second: no anchor picture lies far enough before it.
  const fmt_movie_t* m = plyr_video_movie(p);
  const uint32_t fps = m != nullptr && m->frame_tick != 0 ? (m->clock + m->frame_tick / 2) / m->frame_tick : 0;
  if (fps != 0 && skip >= fps) {
    const double pd = m->frame_dur > 0 ? m->frame_dur : double(fdur(p));
    const uint64_t floor = first + uint64_t(double(fps - 1) * pd);
    if (start < floor) start = floor;
  }
  int32_t count = 0;
  if (restart) {
    plyr_video_demux_request(PLYR_DMX_MODE, skip, p);
    seek_demux(PLYR_DMX_SEEK_BWD, start, p);
    plyr_video_set_wrap(start);
    count = feed(PLYR_DMX_BWD, 32, p);
    if (count < 0) {
      plyr_video_demux_sync(p);
      return -1;
    }
  }
  pip_buffers_start(0x20000, p);
  send_speed(speed, 1, p);
  bool at_end = false;
  if (!restart) {
    set_video_trick_play(PLAYBACK_RESUME);
    if (plyr_video_state(p) == PLYR_V_END_WAIT) {
      p->saved.state = PLYR_V_BWD_SCAN;
      at_end = plyr_video_demux_state(p) == 1;
    }
  } else {
    decode_cmd(count, start, p);
    wait_dsp_start();
  }
  if (!at_end) plyr_video_set_state(p, PLYR_V_BWD_SCAN);
  plyr_video_demux_sync(p);
  if (at_end) return 0;
  // The demultiplexer gave the movie's first picture already (a scan from
  // its first seconds): nothing further back will be shown.
  const uint32_t kind = m != nullptr && m->mode == 2 ? 2 : 1;
  if (restart && plyr_video_demux_state(p) == 1 && count < int32_t(kind + 1)) {
    printk("PLYR_VIDEO: BWD scan vno = 1 after flushed, skip wait target vpts");
    for (int i = 0; i < 15; ++i) iav_wait_vout(1, 1, 100);
    return 0;
  }
  // The first picture shown is the newest one the demultiplexer fed at or
  // before the start: with pictures skipped or a GOP longer than the skip
  // it lies further back than the skip's span, so only the upper bound of
  // the window counts.
  g_lower_only = true;
  plyr_video_wait_target_vpts(start_word, start, p);
  g_lower_only = false;
  return 0;
}

uint64_t plyr_video_seek_target(uint64_t ms, plyr_video_t* p) {
  const uint64_t d = fdur(p);
  uint64_t t = (ms * 90 / d) * d;
  if (t < d) t = d;
  const uint64_t last = last_time(p);
  if (t > last) t = last;
  return t;
}

// ---- state handlers ---------------------------------------------------------------

int plyr_video_ready_hdlr(uint32_t sub, uint32_t param, plyr_video_t* p) {
  p->restart = 0;
  if (p->vobj > 0) iavobj_set_frame_thresh(plyr_dmgr_queue, uint32_t(p->vobj), 4);
  int r = 0;
  uint32_t leads = PLYR_V_READY;
  switch (sub) {
    case PLYR_SUB_TRICK:
    case PLYR_SUB_FWD:
      if (sub == PLYR_SUB_TRICK || param == PLYR_SPEED_NORMAL) {
        r = plyr_video_start(p->play.target, 1, p);
        leads = PLYR_V_PLAY;
      } else {
        r = plyr_video_fwd_scan(p->play.target, param, 1, p);
        leads = PLYR_V_FWD_SCAN;
      }
      break;
    case PLYR_SUB_BWD:
      r = plyr_video_bwd_scan(p->play.target, param, 1, p);
      leads = PLYR_V_BWD_SCAN;
      break;
    case PLYR_SUB_PAUSE:
    case PLYR_SUB_STEP:
      r = plyr_video_pause_at(p->play.target, p);
      leads = PLYR_V_PAUSE;
      break;
    case PLYR_SUB_SEEK: {
      uint64_t t = uint64_t(param) * 90;
      const uint64_t last = last_time(p);
      if (t < fdur(p)) t = fdur(p);
      if (t > last) t = last;
      p->play.target = t;
      break;
    }
    case PLYR_SUB_SEEK_SEG: {
      const uint64_t s = plyr_video_demux_item_start(param, p);
      if (s == ~0ull) return -1;
      p->play.target = s + fdur(p);
      break;
    }
    default: break;
  }
  if (leads != PLYR_V_READY) p->saved.state = leads;
  plyr_post(PLYR_MSG_NOT_PLAYING);
  return r;
}

int plyr_video_play_hdlr(uint32_t sub, uint32_t param, plyr_video_t* p) {
  switch (sub) {
    case PLYR_SUB_FWD:
      if (param == PLYR_SPEED_NORMAL) return 0;
      if (param < PLYR_SPEED_NORMAL) {
        set_video_trick_play(PLAYBACK_PAUSE);
        wait_dsp_pause();
        return plyr_video_fwd_scan(current(p), param, 0, p);
      }
      restart_prep(p);
      return plyr_video_fwd_scan(p->play.target, param, 1, p);
    case PLYR_SUB_BWD: restart_prep(p); return plyr_video_bwd_scan(p->play.target, param, 1, p);
    case PLYR_SUB_PAUSE:
      if (p->audio_active) plyr_audio_stop(p);
      plyr_demux_reset_bufs(p);
      set_video_trick_play(PLAYBACK_PAUSE);
      iav_wait_event_b_dec(1, 50);
      plyr_video_set_state(p, PLYR_V_PAUSE);
      return 0;
    case PLYR_SUB_SEEK: {
      const uint64_t t = plyr_video_seek_target(param, p);
      restart_prep(p);
      return plyr_video_start(t, 1, p);
    }
    case PLYR_SUB_SEEK_SEG: {
      const uint64_t s = plyr_video_demux_item_start(param, p);
      if (s == ~0ull) return -1;
      restart_prep(p);
      return plyr_video_start(s + fdur(p), 1, p);
    }
    case PLYR_SUB_STOP: return plyr_video_eos(MAX_TIMESTAMP_PLYR, 0, p);
    default: return 0;
  }
}

int plyr_video_pause_hdlr(uint32_t sub, uint32_t param, plyr_video_t* p) {
  switch (sub) {
    case PLYR_SUB_TRICK:
    case PLYR_SUB_FWD:
      if (sub == PLYR_SUB_TRICK || param == PLYR_SPEED_NORMAL) {
        const bool re = p->restart || plyr_video_direction(p) == 1;
        if (re) restart_prep(p);
        return plyr_video_start(current(p), re ? 1 : 0, p);
      }
      restart_prep(p);
      return plyr_video_fwd_scan(p->play.target, param, 1, p);
    case PLYR_SUB_BWD:
      // Within 100 ticks of the first picture (whatever its time): nothing
      // lies before it, the movie ends.
      if (current(p) <= first_time(p) + 100) {
        plyr_video_set_direction(p, 1);
        p->saved.state = PLYR_V_PAUSE;
        plyr_video_set_state(p, PLYR_V_END_WAIT);
        return plyr_video_eos(0, 0, p);
      }
      restart_prep(p);
      return plyr_video_bwd_scan(p->play.target, param, 1, p);
    case PLYR_SUB_PAUSE: dly_tsk(50); return 0;
    case PLYR_SUB_STEP:
      if (param != plyr_video_direction(p)) {
        p->restart = 1;
        plyr_video_set_direction(p, param);
      }
      if (p->restart) {
        const uint64_t t = current(p);
        restart_prep(p);
        plyr_video_pause_at(t, p);
      }
      set_video_trick_play(PLAYBACK_STEP);
      if (p->dmx_counter[2] < 255) ++p->dmx_counter[2];
      return 0;
    case PLYR_SUB_SEEK: {
      const uint64_t t = plyr_video_seek_target(param, p);
      if (t == current(p)) return 0;
      restart_prep(p);
      return plyr_video_pause_at(t, p);
    }
    case PLYR_SUB_SEEK_SEG: {
      const uint64_t s = plyr_video_demux_item_start(param, p);
      if (s == ~0ull) return -1;
      restart_prep(p);
      return plyr_video_pause_at(s + fdur(p), p);
    }
    case PLYR_SUB_STOP: return plyr_video_eos(MAX_TIMESTAMP_PLYR, 0, p);
    default: return 0;
  }
}

int plyr_video_scan_hdlr(uint32_t sub, uint32_t param, plyr_video_t* p) {
  const bool fwd_state = plyr_video_state(p) == PLYR_V_FWD_SCAN ||
                         (plyr_video_state(p) == PLYR_V_END_WAIT && p->saved.state == PLYR_V_FWD_SCAN);
  switch (sub) {
    case PLYR_SUB_TRICK:
    case PLYR_SUB_FWD:
      if (sub == PLYR_SUB_TRICK || param == PLYR_SPEED_NORMAL) {
        restart_prep(p);
        return plyr_video_start(p->play.target, 1, p);
      }
      if (fwd_state && p->same_speed) {
        printk("PLYR_VIDEO: FWD scan 0x%x to FWD scan 0x%x, same speed, do nothing.", unsigned(param), unsigned(param));
        return 0;
      }
      // Slower within a scan that feeds every picture (never above normal
      // speed since the last restart): the decoder goes on at the new
      // speed from the picture on screen.
      if (fwd_state && param < PLYR_SPEED_NORMAL && !p->slowed) {
        set_video_trick_play(PLAYBACK_PAUSE);
        wait_dsp_pause();
        return plyr_video_fwd_scan(current(p), param, 0, p);
      }
      restart_prep(p);
      return plyr_video_fwd_scan(p->play.target, param, 1, p);
    case PLYR_SUB_BWD:
      if (!fwd_state && p->same_speed) {
        printk("PLYR_VIDEO: BWD scan 0x%x to BWD scan 0x%x, same speed, do nothing.", unsigned(param), unsigned(param));
        return 0;
      }
      if (!fwd_state && param < PLYR_SPEED_NORMAL && !p->slowed) {
        set_video_trick_play(PLAYBACK_PAUSE);
        wait_dsp_pause();
        return plyr_video_bwd_scan(current(p), param, 0, p);
      }
      restart_prep(p);
      return plyr_video_bwd_scan(p->play.target, param, 1, p);
    case PLYR_SUB_PAUSE:
      set_video_trick_play(PLAYBACK_PAUSE);
      plyr_video_set_state(p, PLYR_V_PAUSE);
      return 0;
    case PLYR_SUB_SEEK: {
      const uint64_t t = plyr_video_seek_target(param, p);
      restart_prep(p);
      return fwd_state ? plyr_video_fwd_scan(t, p->play.speed, 1, p) : plyr_video_bwd_scan(t, p->play.speed, 1, p);
    }
    case PLYR_SUB_SEEK_SEG: {
      const uint64_t s = plyr_video_demux_item_start(param, p);
      if (s == ~0ull) return -1;
      restart_prep(p);
      return fwd_state ? plyr_video_fwd_scan(s, p->play.speed, 1, p) : plyr_video_bwd_scan(s, p->play.speed, 1, p);
    }
    case PLYR_SUB_STOP: return plyr_video_eos(MAX_TIMESTAMP_PLYR, 0, p);
    default: return 0;
  }
}

// ---- end of stream, play-list crossings, errors -----------------------------------------

int plyr_video_eos(uint64_t time, uint32_t kind, plyr_video_t* p) {
  const uint32_t s = plyr_video_state(p);
  if (time == MAX_TIMESTAMP_PLYR) {
    if (s == PLYR_V_PLAY || s == PLYR_V_PAUSE || s == PLYR_V_FWD_SCAN || s == PLYR_V_BWD_SCAN || s == PLYR_V_END_WAIT) {
      if (p->audio_active) plyr_audio_stop(p);
      if (adec_aout_is_active()) adec_aout_wait_stopped();
      plyr_demux_reset_bufs(p);
      plyr_video_stop_dec(1, p);
      plyr_video_set_state(p, PLYR_V_STOPPED);
    }
    return 0;
  }
  if (time == 0) {
    if (s != PLYR_V_END_WAIT) return 0;
    // The end window's picture on screen: the last picture of the run.
    const uint64_t want = p->end_window[0];
    const bool fwd = plyr_video_direction(p) == 0;
    // The window's last picture on screen, or no later picture coming (the
    // time inside the window and standing for 100 ms). Backward the last
    // picture is the earliest: the decoder takes a backward run whole
    // before it shows it, so the report comes while most of its pictures
    // are still to be shown.
    uint64_t last = PLYR_NO_TIME;
    uint32_t still = 0;
    for (uint32_t i = 0; i < PLYR_WAIT_POLLS && want; ++i) {
      const uint64_t t = plyr_video_get_vpts(1, p);
      const uint64_t t31 = t & 0x7fffffffu;
      const uint64_t half = fdur(p) / 2, tol = p->end_window[1] + fdur(p);
      if (t != PLYR_NO_TIME && (fwd ? t31 + half >= want : t31 <= want + half)) break;
      still = t == last ? still + 1 : 0;
      last = t;
      if (t != PLYR_NO_TIME && (fwd ? t31 + tol >= want : t31 <= want + tol) && still >= 100) break;
      dly_tsk(1);
    }
    if (p->audio_active) plyr_audio_stop(p);
    plyr_demux_reset_bufs(p);
    plyr_video_stop_dec(1, p);
    plyr_video_set_state(p, PLYR_V_STOPPED);
    plyr_post(PLYR_MSG_EOS);
    plyr_post(PLYR_MSG_STOPPED);
    return 0;
  }
  uint32_t count, dir;
  if (kind == 5) {
    count = 1;
    dir = 0;
  } else {
    count = kind & 0xffffu;
    dir = (kind >> 16) == 1 ? 0 : 1;
  }
  const int keep = p->demux_speed ? p->demux_speed(0, p->play.speed) : 1;
  const uint32_t want_count = (s == PLYR_V_PLAY || s == PLYR_V_PAUSE) ? 1u : uint32_t(keep > 0 ? keep : 1);
  const bool state_ok = s == PLYR_V_READY || s == PLYR_V_PLAY || s == PLYR_V_PAUSE || s == PLYR_V_FWD_SCAN ||
                        s == PLYR_V_BWD_SCAN || s == PLYR_V_STOPPED;
  if (!state_ok || dir != plyr_video_direction(p) || (count != want_count && kind != 5)) return 0;
  // How far before the end the run's last picture may lie: the pictures
  // the speed skips, and above the reorder depth whole GOPs and the
  // reorder depth (a scan fed the I pictures alone ends on the last GOP's,
  // up to a GOP before the movie's last frame, whose time a transport
  // stream's reorder leaves up to M frames uncertain).
  uint32_t span = count;
  const fmt_movie_t* m = plyr_video_movie(p);
  if (kind != 5 && m != nullptr && m->N != 0 && count > m->M) span = (count + m->N - 1) / m->N * m->N + m->M;
  uint64_t tol = uint64_t(span) * fdur(p);
  const uint64_t disp = plyr_video_disp_period(p);
  if (tol < disp) tol = disp;
  p->end_window[0] = uint32_t(time & 0x7fffffffu);
  p->end_window[1] = uint32_t(tol);
  // The DSP reports when it has taken the last byte fed (the end of
  // sequence); the last picture is then awaited by its time.
  iav_set_end_window(p->dm.write_mark, 8, 1);
  p->saved.state = s;
  plyr_video_set_state(p, PLYR_V_END_WAIT);
  return 0;
}

int plyr_video_iav_plist_eos(uint64_t time, uint32_t kind, plyr_video_t* p) {
  const uint32_t s = plyr_video_state(p);
  if (time == 0) {
    if (s == PLYR_V_IDLE) {
      printk("PLYR_VIDEO: state is IDLE, skip IAV PLIST EOS.");
      return 0;
    }
    if (s == PLYR_V_PLAY) p->audio_active = uint32_t(plyr_video_demux_item_has_audio(current(p), p));
    plyr_video_resume_audio(p);
    for (int32_t b : p->pip_buf)
      if (b >= 0) mw_ext_cmd(0xc600100a, mw_arg(b), 0);
    return 0;
  }
  // Every item end the demultiplexer reports is awaited, a later one in
  // place of one still awaited (an item shorter than the pictures fed
  // ahead): the sound is then resumed in the later item. Waiting for the
  // end of the item on screen only would leave the later item's sound
  // unstarted and its pictures held for it.
  if (kind == 5) {
    uint64_t tol = fdur(p);
    const uint64_t disp = plyr_video_disp_period(p);
    if (tol < disp) tol = disp;
    iav_set_plist_end_window(p->dm.write_mark, uint32_t(tol), 1);
  }
  return 0;
}

int plyr_video_resume_audio(plyr_video_t* p) {
  uint64_t resume = current(p) + 54000;
  uint64_t next = plyr_video_demux_item_end(resume, p);
  const bool fwd = plyr_video_direction(p) == 0;
  if (!p->audio_active || next <= resume + 90000) {
    plyr_video_demux_new_generation(p);
    if (fwd) {
      if (p->aobj > 0) iavobj_flush(uint32_t(p->aobj));
      printk("PLYR_VIDEO: Start fake resume a...");
      seek_demux(PLYR_DMX_RESUME_FAKE, resume, p);
    }
    if (p->aobj > 0) iavobj_flush(uint32_t(p->aobj));
    plyr_video_demux_sync(p);
    if (plyr_video_state(p) == PLYR_V_END_WAIT) plyr_video_set_state(p, p->saved.state);
    printk("PLYR_VIDEO: No audio, do not need to force pause and resume audio...");
    printk("audio %d, resume pts %lld, nxt pts %lld", int(p->audio_active), (long long)resume, (long long)next);
    return 0;
  }
  printk("PLYR_VIDEO: force pause resume audio start. resume pts %lld, nxt_vpts %lld", (long long)resume,
         (long long)next);
  p->audio_active = 0;
  adec_aout_pause();
  plyr_video_demux_new_generation(p);
  if (p->aobj > 0) iavobj_flush(uint32_t(p->aobj));
  seek_demux(PLYR_DMX_RESUME, resume, p);
  if (plyr_video_state(p) == PLYR_V_END_WAIT) plyr_video_set_state(p, p->saved.state);
  plyr_video_demux_sync(p);
  plyr_dmgr_send(PLYR_NOTE_FEED, 8, 0);
  if (adec_aout_is_active()) adec_aout_wait_stopped();
  adec_aout_pause();
  const uint64_t cur = current(p);
  if (cur + 27000 > resume) {
    if (cur + 27000 + 90000 >= next) {
      printk("PLYR_VIDEO: Skip audio in second check... cut vpts %lld, nxt vpts %lld", (long long)cur, (long long)next);
      if (p->aobj > 0) iavobj_flush(uint32_t(p->aobj));
      p->audio_active = 1;
      return 0;
    }
    printk("PLYR_VIDEO: Change resume vpts from %lld to %lld. (cur %lld)", (long long)resume, (long long)(cur + 27000),
           (long long)cur);
    resume = cur + 27000;
    next = plyr_video_demux_item_end(resume, p);
  }
  if (last_time(p) > resume + 90000 && resume + 90000 < next) {
    plyr_audio_start(resume, p);
    printk("PLYR_VIDEO: audio resume pts %lld, cur vpts %lld", (long long)resume, (long long)cur);
    iav_set_av_sync_start(uint32_t((cur > resume ? cur + 9000 : resume) & 0x7fffffffu), fdur(p));
    plyr_video_wait_resume_vpts(uint32_t(cur), resume, p);
  } else {
    printk("PLYR_VIDEO: Skip audio in second check...");
    if (p->aobj > 0) iavobj_flush(uint32_t(p->aobj));
  }
  p->audio_active = 1;
  printk("PLYR_VIDEO: force pause resume audio end ...");
  return 0;
}

int plyr_video_error_force_stop(plyr_video_t* p) {
  const uint32_t s = plyr_video_state(p);
  if (s == PLYR_V_STOPPED) {
    printk("PLYR_VIDEO: Already force stop, please wait.");
    return -1;
  }
  // Nothing plays in these states: nothing to stop.
  if (s == PLYR_V_IDLE || s == PLYR_V_CLOSED || s == PLYR_V_FILE_CLOSED) return -1;
  printk("PLYR_VIDEO: plyr_video_error_force_stop. Current state %d", int(s));
  iav_h264_decode_stop(0);
  plyr_wait_dsp_idle();
  plyr_video_set_state(p, PLYR_V_STOPPED);
  plyr_post(PLYR_MSG_STOPPED);
  if (p->audio_active) plyr_audio_stop(p);
  plyr_demux_reset_bufs(p);
  plyr_post(PLYR_MSG_FORCE_STOPPED);
  return 0;
}

int plyr_audio_setup(plyr_video_t* p) {
  adec_setup_t s{};
  s.type = uint8_t(p->aset.type);
  s.iav_obj = uint8_t(p->aobj > 0 ? p->aobj : 0);
  s.mode = 0;
  s.sample_rate = p->aset.rate;
  s.stream_chmode = uint8_t(p->aset.chmode);
  s.out_chmode = uint8_t(p->aset.out_mode);
  s.sample_bits = p->aset.bits;
  s.adpcm_block_samples = p->aset.block_samples;
  return iav_audio_dec_setup(&s);
}

int plyr_audio_start(uint64_t time, plyr_video_t* p) {
  printk("plyr_audio_start() begin...");
  mw_wait_beep_done();
  const int r = plyr_audio_setup(p);
  // The decoder's first valid video time: where its start search begins.
  adec_set_video_start_pts(time == PLYR_NO_TIME ? 0u : uint32_t(time & 0x7fffffffu));
  plyr_video_hdmi_rate(p->audio_rate, p);
  if (r == 0) iav_audio_dec_start();
  printk("ply_audio_start() end!");
  return r;
}

int plyr_audio_stop(plyr_video_t* p) {
  printk("plyr_audio_stop(this_plyr_pt) begin...");
  mw_wait_beep_done();
  iav_audio_dec_stop();
  if (plyr_hdmi_channel() && p->change_count == 0 && p->hdmi_rate != 48000) {
    // A beep may have started while the decoder stopped: the rate changes
    // under no sound.
    mw_wait_beep_done();
    plyr_chan_notify(1, plyr_routing_notice(p->aset.routing), 48000);
    adec_set_wakeup_flag();
  }
  p->hdmi_rate = 48000;
  p->audio_active = 0;
  printk("plyr_audio_stop(this_plyr_pt) end!");
  return 0;
}
