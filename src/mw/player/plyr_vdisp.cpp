// The video player's display side: fitting the picture into each channel,
// the zoom window and the rescale command, zoom checks and limits, the
// picture alignment, picture-in-picture windows, video-output changes
// during playback and the sizing of the playback buffers.
#include <cstring>

#include "kernel.h"
#include "src/audio/dec/adec_ctrl.h"
#include "src/base/printk.h"
#include "src/iav/iav_dec_api.h"
#include "src/iav/iavobj.h"
#include "src/mwcore/mw_flag.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/formats/iso/iso_demux.h"
#include "src/mw/player/plyr.h"
#include "src/mw/player/plyr_mgr.h"
#include "src/mw/player/plyr_out.h"
#include "src/mw/player/plyr_video.h"
#include "src/mw/system/mw_resmgr.h"

namespace {

// The code holds x in the high byte and y in the low one, so 16:9 is 0x1009. Only these exact
// pairs match: an unreduced 32:18 gets 8, like a missing movie.
uint16_t aspect_code(const fmt_movie_t* m) {
  if (m == nullptr) return 8;
  const uint32_t x = m->aspect_x, y = m->aspect_y;
  if (x == 16 && y == 9) return 0x1009;
  if (x == 4 && y == 3) return 0x403;
  if (x == 9 && y == 16) return 0x910;
  if (x == 3 && y == 4) return 0x304;
  return 8;
}

// fps is a truncated rate: 90000 / 3003 = 29.97 arrives as 29 and 59.94 as 59, while an exact 30
// or 60 falls through to 6. So do heights between 481 and 719.
uint32_t clock_mode_of(uint32_t lines, uint32_t fps) {
  if (lines == 1080 || lines == 1088) return fps == 29 ? 5 : 6;
  if (lines == 720) return fps == 59 ? 2 : fps == 29 ? 1 : 6;
  if (lines == 480) return fps == 59 ? 1 : fps == 29 ? 0 : 6;
  if (lines < 480) return fps == 29 ? 0 : 6;
  return 6;
}

// Sends the rescale command with both channels' records.
void send_rescale(plyr_video_t* p) {
  // Both channels travel in one command with a shared zoom centre, so both rs records must be up
  // to date before the call.
  dsp_rescale_postproc_rec& r = p->rescale;
  r.input_center_x = uint16_t(p->zoom_cx);
  r.input_center_y = uint16_t(p->zoom_cy);
  // Channel 0 (the LCD) is the main display window, channel 1 the second.
  r.display_win_offset_x = p->rs[0].x_off;
  r.display_win_offset_y = p->rs[0].y_off;
  r.display_win_width = p->rs[0].width;
  r.display_win_height = p->rs[0].height;
  r.zoom_factor_x = p->rs[0].sx;
  r.zoom_factor_y = p->rs[0].sy;
  r.sec_display_win_offset_x = p->rs[1].x_off;
  r.sec_display_win_offset_y = p->rs[1].y_off;
  r.sec_display_win_width = p->rs[1].width;
  r.sec_display_win_height = p->rs[1].height;
  r.sec_zoom_factor_x = p->rs[1].sx;
  r.sec_zoom_factor_y = p->rs[1].sy;
  r.apply_yuv = 1;
  iav_rescale_postproc(&r);
}

// The centre limits of a channel: {min cx, max cx, min cy, max cy} for the
// current visible region at factor.
void centre_limits(uint32_t ch, int32_t factor, const plyr_video_t* p, double* sx_out, int32_t lim[4]) {
  const plyr_disp_t& d = p->disp[ch];
  // Zero sizes count as 1 to keep the divisions below defined.
  const double W = d.win_w ? d.win_w : 1, H = d.win_h ? d.win_h : 1;
  const double sw = p->src_w > 0 ? p->src_w : 1, shh = p->src_h > 0 ? p->src_h : 1;
  double sx = factor * W / 100.0 / sw, sy = factor * H / 100.0 / shh;
  if (sx_out) *sx_out = sx;
  if (sx <= 0) sx = 1;
  if (sy <= 0) sy = 1;
  // Half the visible source area, rounded up. For a 1920x1080 source in a 960x540 window at factor
  // 200 the scale is 1, so hx is 480 and hy 270; cx may run from 480 to 1423 and cy from 270 to
  // 809. The right edge keeps 16 extra pixels, as in plyr_video_calc_zoom_window.
  const int32_t hx = int32_t(W / sx / 2 + 0.999999), hy = int32_t(H / sy / 2 + 0.999999);
  lim[0] = hx;
  lim[1] = p->src_w - hx - 17;
  lim[2] = hy;
  lim[3] = p->src_h - hy - 1;
}

}  // namespace

// The setup and zoom code picks its channels by these two flags, so they must be read again after
// an output change, before that code runs.
void plyr_video_read_channels(plyr_video_t* p) {
  p->ch1_active = uint16_t(QMV_display_cmd(D1_CMD_CHECK_VOUT, 1, 1) > 0);
  p->ch0_active = uint16_t(QMV_display_cmd(D1_CMD_CHECK_VOUT, 0, 1) > 0);
}

// Channel 1 goes first because channel 0, when active, sends the rescale command for both and
// needs channel 1's record filled in.
void plyr_video_setup_channels(uint32_t no_stop, plyr_video_t* p) {
  if (p->ch1_active) plyr_video_setup_channel(1, 0, no_stop, p);
  if (p->ch0_active) plyr_video_setup_channel(0, 0, no_stop, p);
}

// Fits the picture into the output, selects a new operating mode if sizes changed, then recomputes
// the zoom. A nonzero no_stop leaves out the decoder stop, for callers that have dealt with it or
// don't want it.
int plyr_video_setup_channel(uint32_t ch, uint32_t, uint32_t no_stop, plyr_video_t* p) {
  if (ch > 1) return -1;
  D1_CHANNEL c{};
  if (QMV_display_cmd(D1_CMD_GET_CHANNEL, ch, mw_arg_of(&c)) != 0) return -1;
  const fmt_movie_t* m = plyr_video_movie(p);
  plyr_disp_t& d = p->disp[ch];
  const plyr_disp_t before = d;
  bool shrink = false;
  // A 720x480 picture on a 720-wide output of another height is fitted into an area 1.2 times
  // smaller and centred: 720x576 becomes 600x480, moved in by 60 and 48.
  if (p->src_w == 720 && p->src_h == 480 && c.act_width == 720 && c.act_height != 480) {
    printk("NTSC to PAL, scaler tweak");
    shrink = true;
  }
  uint16_t code = aspect_code(m);
  uint32_t sw = uint32_t(p->src_w), sh = uint32_t(p->src_h);
  if (ch == 0 && p->side_by_side && m && m->aspect_x && m->aspect_y) {
    code = uint16_t((code >> 8) | (code << 8));
    // With the aspect turned round, the width shrinks by the square of y/x: 1920 at 16:9 becomes
    // 1920 * 81 / 256 = 607, close to 9:16 against 1080 lines. The products are 64-bit so they
    // can't overflow on the way.
    sw = uint32_t(uint64_t(p->src_w) * m->aspect_y * m->aspect_y / (uint64_t(m->aspect_x) * m->aspect_x));
  }
  d.aspect = code;
  d.src_w = sw;
  d.src_h = sh;
  d.out_w = c.act_width;
  d.out_h = c.act_height;
  if (shrink) {
    d.out_w = uint32_t(d.out_w / 1.2);
    d.out_h = uint32_t(d.out_h / 1.2);
  }
  PLYR_ASPECT_FIT fit{};
  fit.src_aspect = code;
  fit.disp_aspect = 0;
  fit.src_w = uint16_t(sw);
  fit.src_h = uint16_t(sh);
  fit.disp_w = uint16_t(d.out_w);
  fit.disp_h = uint16_t(d.out_h);
  plyr_aspect_fit(&fit, 0);
  d.win_w = fit.out_w;
  d.win_h = fit.out_h;
  d.win_x = fit.off_x;
  d.win_y = fit.off_y;
  if (shrink) {
    d.win_x += (c.act_width - d.out_w) / 2;
    d.win_y += (c.act_height - d.out_h) / 2;
  }
  // Only a changed source or window size costs a mode change; a moved window doesn't.
  // plyr_video_vout_changed clears the records first, so there any nonempty source counts as
  // changed.
  if (before.src_w != d.src_w || before.src_h != d.src_h || before.win_w != d.win_w || before.win_h != d.win_h) {
    // The decoder has to be idle before the operating mode is switched below.
    if (!no_stop) plyr_stop_dec_wait_idle();
    uint32_t fps = 0;
    if (m && m->vframe_dur > 0) fps = uint32_t(90000.0 / m->vframe_dur);
    p->clock_mode[0] = clock_mode_of(sh, fps);
    p->clock_mode[1] = 3;
    p->clock_mode[2] = 0;
    mw_stmgr_cmd(MWRES_OPMODE, mw_arg_of(p->clock_mode), 0);
  }
  QMV_display_cmd(D1_CMD_OSD_FOLLOW_SCAN, ch, 0);
  const D1_AREA area = {d.win_w, d.win_h, d.win_x, d.win_y};
  QMV_display_cmd(D1_CMD_OSD_AREA, ch, mw_arg_of(&area));
  plyr_video_calc_zoom_window(ch, p);
  return 0;
}

// Turns the wanted zoom into scale factors the limits allow, moves the centre so the visible area
// stays inside the source, and stores both back for later calls. Needs the fitted window from
// plyr_video_setup_channel.
int plyr_video_calc_zoom_window(uint32_t ch, plyr_video_t* p) {
  if (ch > 1 || p->src_w <= 0 || p->src_h <= 0) return -1;
  plyr_disp_t& d = p->disp[ch];
  const double W = d.win_w, H = d.win_h;
  if (W <= 0 || H <= 0) return -1;
  const double srcw = ch == 0 && p->side_by_side && d.src_w ? double(d.src_w) : double(p->src_w);
  double sx = p->zoom * W / 100.0 / srcw, sy = p->zoom * H / 100.0 / p->src_h;
  const double max_scale = p->disp_limit[0];
  if (sx >= max_scale) {
    // sy is corrected first because it needs the old sx; both shrink alike, which keeps the
    // picture's proportions.
    sy = sy * max_scale / sx;
    sx = max_scale;
  }
  const double visible = p->src_w < W ? p->src_w / sx : W / sx;
  const double min_vis = double(p->disp_limit[1] + 4);
  if (visible < min_vis) {
    // Too strong a zoom is eased until the visible width equals the minimum rounded down to a
    // multiple of 4. With disp_limit[1] at 134 the minimum is 138 and v is 136; a visible width of
    // 100 scales both factors by 100/136.
    const double v = double((uint32_t(min_vis) / 4) * 4);
    const double k = visible / v;
    sx *= k;
    sy *= k;
  }
  // Applies only when the horizontal factor is exactly 0x133f8 in 16.16, about 1.203; both factors
  // then drop in proportion.
  if (p->src_w == 1280 && p->src_h == 720 && uint32_t(sx * 65536) == 0x133f8) {
    sy = sy * 1.175 / sx;
    sx = 1.175;
  }
  // The zoom reached, not the one asked for, is kept, and a second channel starts from it. With a
  // 960 window, a 1920 source and sx at 1 it reads 200.
  p->zoom = int32_t(100.0 * sx * srcw / W + 0.5);
  const int32_t hx = int32_t(W / sx / 2 + 0.999999), hy = int32_t(H / sy / 2 + 0.999999);
  int32_t cx = p->zoom_cx, cy = p->zoom_cy;
  // The lower limit is applied last and wins when both can't hold: with the full 1920 visible, hx
  // is 960, so cx first becomes 943 and is then raised to 960. The centre is finally rounded up to
  // an even column.
  if (p->src_w - cx - 1 < hx + 16) cx = p->src_w - hx - 17;
  if (cx < hx) cx = hx;
  cx = (cx + 1) & ~1;
  if (p->src_h - cy - 1 < hy) cy = p->src_h - hy - 1;
  if (cy < hy) cy = hy;
  p->zoom_cx = cx;
  p->zoom_cy = cy;
  plyr_rescale_ch_t& r = p->rs[ch];
  // Alignment 0, 1 or 2 puts none, half or all of the spare space before the picture: a 1440
  // window on a 1920 output starts at 0, 240 or 480.
  r.x_off = uint16_t(p->align[0] * (d.out_w - d.win_w) / 2);
  r.y_off = uint16_t(p->align[1] * (d.out_h - d.win_h) / 2);
  r.width = uint16_t(d.win_w);
  r.height = uint16_t(d.win_h);
  r.sx = uint32_t(sx * 65536);
  r.sy = uint32_t(sy * 65536);
  // Sent after the last active channel: channel 0 when the LCD shows video,
  // else channel 1.
  const bool last = ch == 0 ? true : p->ch0_active == 0;
  if (last) send_rescale(p);
  return 0;
}

// Words 0 to 3 of the record are the window as x, y, width, height; words 4 to 7 are the same
// window reduced by the zoom. The insets come from rs, so plyr_video_calc_zoom_window has to run
// first.
int plyr_video_calc_pip_window(uint32_t ch, plyr_video_t* p) {
  if (ch > 1 || (ch == 0 && p->side_by_side)) return 0;
  const plyr_disp_t& d = p->disp[ch];
  uint32_t* w = p->win_rec[ch];
  const uint32_t inset_x = p->rs[ch].x_off, inset_y = p->rs[ch].y_off;
  // The layout places the window at zero, one or two insets. With an inset of 240 on a 1920
  // output, x is 0, 240 or 480, and the width is 1440 in each case.
  const uint32_t k = p->pip_layout == 2 ? 2 : p->pip_layout == 1 ? 0 : 1;
  w[0] = k * inset_x;
  w[1] = k * inset_y;
  w[2] = d.out_w > 2 * inset_x ? d.out_w - 2 * inset_x : 0;
  w[3] = d.out_h > 2 * inset_y ? d.out_h - 2 * inset_y : 0;
  // Zoom 0 is handled as 100, which also keeps it out of the divisions below.
  if (p->zoom == 100 || p->zoom == 0) {
    std::memcpy(w + 4, w, 16);
  } else {
    // At zoom 200 a 1440 window at x 240 gives a width of 720, centred at x 600.
    w[6] = uint32_t(uint64_t(w[2]) * 100 / uint32_t(p->zoom));
    w[7] = uint32_t(uint64_t(w[3]) * 100 / uint32_t(p->zoom));
    w[4] = w[0] + (w[2] - w[6]) / 2;
    w[5] = w[1] + (w[3] - w[7]) / 2;
  }
  return 0;
}

// Only checks a move and changes nothing. The result is -1 in a wrong state, -2 for too large a
// factor, else a bit mask: 1 and 2 for x above and below its range, 4 and 8 for y, 0 when the move
// fits.
int plyr_video_zoom(uint32_t ch, int32_t dx, int32_t dy, int32_t factor, plyr_video_t* p) {
  const uint32_t s = plyr_video_state(p);
  if (s == PLYR_V_IDLE || s == PLYR_V_CLOSED || s == PLYR_V_READY) {
    printk("PLYR_VIDEO: player is not is correct state. %d", int(s));
    return -1;
  }
  double sx = 0;
  int32_t lim[4];
  centre_limits(ch, factor, p, &sx, lim);
  if (sx > double(p->disp_limit[0])) {
    // Solves the scale formula for the factor, for the message: a limit of 8 with a 1920 source
    // and a 960 window gives 1600.
    const int32_t maxf = p->disp[ch].win_w ? int32_t(p->disp_limit[0] * 100.0 * p->src_w / p->disp[ch].win_w) : 0;
    printk("PLYR_VIDEO: zoom factor %d exceeds max zoom factor %d", int(factor), int(maxf));
    return -2;
  }
  const int32_t cx = p->zoom_cx + dx, cy = p->zoom_cy + dy;
  int r = 0;
  if (cx > lim[1]) {
    printk("PLYR_VIDEO: center x exceeds max cx");
    r |= 1;
  }
  // Tested on its own, not as an else: near full view the maximum can lie below the minimum, and
  // both bits may be set.
  if (cx < lim[0]) {
    printk("PLYR_VIDEO: center x is below min cx");
    r |= 2;
  }
  if (cy > lim[3]) {
    printk("PLYR_VIDEO: center y exceeds max cy");
    r |= 4;
  }
  if (cy < lim[2]) {
    printk("PLYR_VIDEO: center y is below min cy");
    r |= 8;
  }
  return r;
}

// Applies the move without the checks of plyr_video_zoom; plyr_video_calc_zoom_window pulls factor
// and centre back into range.
int plyr_video_pan_zoom(uint32_t pan, uint32_t factor, plyr_video_t* p) {
  const uint32_t s = plyr_video_state(p);
  if (s == PLYR_V_IDLE || s == PLYR_V_CLOSED) {
    dly_tsk(100);
    return 0;
  }
  if (p->change_count) {
    const uint32_t keep = p->play.state;
    std::memset(&p->play, 0, sizeof p->play);
    std::memset(&p->saved, 0, sizeof p->saved);
    p->play.state = keep;
  }
  // pan packs two signed 16-bit steps, x in the upper half: 0xfff00008 moves the centre by -16 and
  // +8. The casts keep the sign.
  p->zoom_cx += int16_t(pan >> 16);
  p->zoom_cy += int16_t(pan & 0xffff);
  p->zoom = int32_t(factor);
  plyr_video_read_channels(p);
  // Channel 1 first, so the command sent with channel 0 carries both new records.
  if (p->ch1_active) plyr_video_calc_zoom_window(1, p);
  if (p->ch0_active) plyr_video_calc_zoom_window(0, p);
  if (p->pip_enable) {
    plyr_video_calc_pip_window(1, p);
    plyr_video_calc_pip_window(0, p);
    plyr_post(PLYR_MSG_WINDOWS);
  }
  return 0;
}

// The largest zoom in percent that keeps the scale at 8 or less and at least 136 source pixels
// visible, in both directions. A 1920x1080 source on 960x540 gives 1600, 1600, 1411 and 794, so
// 794.
int plyr_video_max_zoom(uint32_t out_w, uint32_t out_h, plyr_video_t* p) {
  if (out_w == 0 || out_h == 0) return -1;
  const uint32_t w = uint32_t(p->src_w), h = uint32_t(p->src_h);
  uint32_t m = 800 * w / out_w;
  m = std::min(m, 800 * h / out_h);
  m = std::min(m, 100 * w / 136);
  m = std::min(m, 100 * h / 136);
  return int(m);
}

void plyr_video_set_align(uint32_t flags, plyr_video_t* p) {
  // Bit 0 adds one and bit 1 takes one away, so neither or both mean centred. Flags 0x01 give 2
  // horizontally, 0x20 gives 0 vertically. The values take effect at the next zoom calculation.
  p->align[0] = uint8_t(1 - ((flags >> 1) & 1) + (flags & 1));
  p->align[1] = uint8_t(1 - ((flags >> 5) & 1) + ((flags >> 4) & 1));
}

// The upper half of param is the kind of change. Kind 1 only fits the channels anew and isn't
// counted; any other kind saves the playback position and stops decoding until
// plyr_video_vout_step has counted the changes back.
int plyr_video_pbmgr_vout_change_invalid(uint32_t param, plyr_video_t* p) {
  const uint32_t kind = param >> 16;
  uint32_t s = plyr_video_state(p);
  if (kind == 1) {
    if (s >= PLYR_V_READY && s != PLYR_V_FILE_CLOSED) plyr_video_setup_channels(1, p);
    printk("plyr_video_pbmgr_vout_change_invalid: lcd_rotate");
    return 0;
  }
  // Counted even if nothing gets saved, as plyr_video_vout_step takes one off for each call.
  ++p->change_count;
  // READY has nothing playing to resume: nothing is saved.
  if (s != PLYR_V_IDLE && s != PLYR_V_CLOSED && s != PLYR_V_FILE_CLOSED && s != PLYR_V_OUTPUT_CHANGE &&
      s != PLYR_V_READY) {
    // The position is read before audio, demux and decoder are stopped.
    const uint64_t now = plyr_video_get_vpts(1, p);
    p->saved = p->play;
    if (s == PLYR_V_END_WAIT) p->saved.state = p->saved.state == PLYR_V_END_WAIT ? PLYR_V_PLAY : p->saved.state;
    if (now != PLYR_NO_TIME) p->saved.target = now;
    {
      if (p->audio_active) plyr_audio_stop(p);
      plyr_demux_reset_bufs(p);
      plyr_video_demux_new_generation(p);
      iav_h264_decode_stop(1);
      plyr_wait_dec_idle();
      p->resume_time = now != PLYR_NO_TIME ? now : p->play.target;
      p->play.target = p->resume_time;
      // plyr_video_vout_changed resumes playback only from this state.
      plyr_video_set_state(p, PLYR_V_OUTPUT_CHANGE);
      plyr_video_demux_sync(p);
    }
  }
  plyr_stop_dec_wait_idle();
  return 0;
}

// Playback resumes only when the last pending change is over and no open is under way: after two
// changes, the first step leaves the count at 1 and does nothing more.
int plyr_video_vout_step(uint32_t code, uint32_t, plyr_video_t* p) {
  if (code == PLYR_VOUT_CHANGE_DONE) p->open_during_change = 0;
  if (p->change_count) --p->change_count;
  if (p->change_count == 0 && !p->open_during_change && plyr_video_state(p) > PLYR_V_READY)
    return plyr_video_vout_changed(p);
  return 0;
}

// Sets mode, channels and decoder up again, in that order, before playback restarts from
// resume_time in the saved state.
int plyr_video_vout_changed(plyr_video_t* p) {
  if (p->vobj <= 0) return -1;
  mw_stmgr_cmd(MWRES_OPMODE, mw_arg_of(p->clock_mode), 0);
  // The operating mode is sent again in any state; the rest is only for playback that was
  // interrupted.
  if (plyr_video_state(p) != PLYR_V_OUTPUT_CHANGE) return 0;
  plyr_video_read_channels(p);
  std::memset(&p->rescale, 0, sizeof p->rescale);
  // Cleared so that plyr_video_setup_channel sees a change and selects the mode for the new
  // output.
  std::memset(p->disp, 0, sizeof p->disp);
  plyr_video_setup_channels(1, p);
  dsp_h264_decode_setup_rec s{};
  s.obj_id1 = uint32_t(p->vobj);
  s.selector = 1;
  iav_h264_decode_setup(&s);
  const uint64_t t = p->resume_time;
  p->play.speed = p->saved.speed;
  plyr_video_set_direction(p, p->saved.direction);
  switch (p->saved.state) {
    case PLYR_V_FWD_SCAN: plyr_video_fwd_scan(t, p->saved.speed, 1, p); break;
    case PLYR_V_PLAY: plyr_video_start(t, 1, p); break;
    case PLYR_V_BWD_SCAN: plyr_video_bwd_scan(t, p->saved.speed, 1, p); break;
    case PLYR_V_PAUSE: plyr_video_pause_at(t, p); break;
    case PLYR_V_STOPPED: {
      // Keeps the pause inside the movie, one frame off either end. With frames of 3003 and an end
      // at 900900, a time of 900900 becomes 897897 and 0 becomes 3003. In a movie too short for
      // both limits, the lower one wins.
      const uint64_t d = p->play.frame_dur ? p->play.frame_dur : 3003;
      const uint64_t e = plyr_video_demux_last_video_end(p);
      const uint64_t last = e > d ? e - d : 0;
      plyr_video_pause_at(std::max(d, std::min(t, last)), p);
      break;
    }
    // Other states are just restored, with no playback started.
    default: plyr_video_set_state(p, p->saved.state); break;
  }
  if (p->pip_enable) {
    plyr_video_calc_pip_window(1, p);
    plyr_video_calc_pip_window(0, p);
    plyr_post(PLYR_MSG_WINDOWS);
  }
  return 0;
}

// Turns the memory left into a buffering time and sizes both rings from it. Only the video buffer
// decides the result; a failed audio buffer shows as -1 in aobj.
int plyr_video_alloc_bufs(plyr_video_t* p) {
  static const uint32_t kRes[4] = {0x180000, 0x80000, 0x80000, 0x100000};
  uint64_t budget = iav_buf_get_free_size();
  if (budget > p->budget) budget = p->budget;
  // Each subtraction stops at 0, since the unsigned budget would otherwise wrap to a huge value.
  for (int i = 0; i < 4; ++i)
    if (p->reserve[i]) budget = budget > kRes[i] ? budget - kRes[i] : 0;
  const uint64_t minus = 1024ull + p->extra_reserve;
  budget = budget > minus ? budget - minus : 0;
  const uint64_t per_s = 2401336;
  // Whole steps of 100 ms: 4000000 bytes give 16 steps, so 1600 ms. The two rings below take
  // 1875000 and about 524288 bytes a second, together just under per_s, so they fit the budget.
  uint64_t delay = 100 * (10 * budget / per_s);
  if (delay > 2500) delay = 2500;
  printk("player FIFO delay %d ms", int(delay));
  p->alloc_delay = uint32_t(delay);
  // Rounded down to whole 8192-byte blocks: 1600 ms gives 3000000, cut to 2998272.
  const uint32_t ring = uint32_t(delay * 1875) & ~8191u;
  // Rounded up to a multiple of 32, each 32 descriptors getting 8192 bytes: 1600 ms gives 3276, so
  // 3296 descriptors and 843776 bytes.
  const uint32_t adesc = (uint32_t(delay * 2048 / 1000) + 31) & ~31u;
  const uint32_t aring = (adesc / 32) * 8192;
  // An object already held is kept. A failed creation is stored as -1, so tests for a value above
  // 0 tell whether there is a buffer.
  if (p->vobj <= 0 && ring >= 8192) {
    p->vobj = int32_t(iavobj_create(ring, 1024));
    if (p->vobj == 0) p->vobj = -1;
  }
  p->vring_size = ring;
  p->fill_thresh = ring / 10 * 9;
  if (p->aobj <= 0 && adesc) {
    p->aobj = int32_t(iavobj_create(aring, adesc));
    if (p->aobj == 0) p->aobj = -1;
  }
  return p->vobj > 0 ? 0 : -1;
}
