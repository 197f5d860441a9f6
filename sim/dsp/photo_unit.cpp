// The photo unit of the simulated DSP: JPEG decode jobs, the rescale into
// the two outputs with rotation and cross fade, the buffers, the captures
// and the decode message words (see photo_unit.h).
#include "sim/dsp/photo_unit.h"

#include <algorithm>
#include <cstring>

#include "sim/dsp/dec_unit.h"
#include "sim/dsp/dsp.h"
#include "sim/dsp/pic_view.h"
#include "sim/dsp/scene_unit.h"

namespace dsp {

namespace {

// Rounds up to a multiple of 32, so 33 gives 64 and 64 stays 64. The plane pitches and the buffer
// starts in DSP_buf go through it, and decode and layout must size the source by the same rule.
uint32_t align32(uint32_t v) { return (v + 31u) & ~31u; }

// States 5 and 6 are decoding and stopped with the picture kept; 7 and 8 are the passing states
// cmd_stop sets. State 9 is left out, so the page shown there comes from the previous VOUT source
// and not from this unit.
bool jpeg_state(uint32_t s) { return s >= 5 && s <= 8; }

// Scales the rotated view's area (x0, y0, w, h in rotated pixels) into a
// w_out x h_out rectangle at (ox, oy) of an I420 picture of width pw.
void scale_into_i420(const View& v, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint8_t* i420, uint32_t pw,
                     uint32_t ph, uint32_t ox, uint32_t oy, uint32_t w_out, uint32_t h_out) {
  // An empty area has nothing to sample, and a zero output size would divide by zero in the steps
  // below.
  if (!w || !h || !w_out || !h_out) return;
  uint8_t* py = i420;
  uint8_t* pu = i420 + size_t(pw) * ph;
  uint8_t* pv = pu + size_t(pw / 2) * (ph / 2);
  // Steps in 16.16 source pixels per output pixel: 640 pixels into 320 give 131072, that is 2.0.
  const int64_t sx = (int64_t(w) << 16) / w_out, sy = (int64_t(h) << 16) / h_out;
  for (uint32_t j = 0; j < h_out; ++j) {
    // Samples at the centre of the output pixel: half a step in, less half a source pixel because
    // whole numbers stand for pixel centres. With a step of 2.0 the first position is 65536 -
    // 32768, or 0.5, midway between source pixels 0 and 1. When enlarging, the first position
    // falls below the area's start.
    const int64_t ry = (int64_t(y0) << 16) + int64_t(j) * sy + sy / 2 - 32768;
    for (uint32_t i = 0; i < w_out; ++i) {
      const int64_t rx = (int64_t(x0) << 16) + int64_t(i) * sx + sx / 2 - 32768;
      const uint32_t X = ox + i, Y = oy + j;
      py[size_t(Y) * pw + X] = v.luma(rx, ry);
      // Tested on the picture's own coordinates and not on i and j, so a rectangle at an odd
      // offset still fills the right cell of the half-size chroma planes.
      if (!(X & 1u) && !(Y & 1u)) {
        uint8_t cb, cr;
        v.chroma(rx, ry, cb, cr);
        pu[size_t(Y / 2) * (pw / 2) + X / 2] = cb;
        pv[size_t(Y / 2) * (pw / 2) + X / 2] = cr;
      }
    }
  }
}

}  // namespace

// Registers the command handlers and then puts this unit in front of VOUT source 3. The handlers
// hold this pointer, so the unit must live as long as the Dsp can call them. Attach once: a second
// call would save the unit's own handler as its fallback, which would then call itself.
void PhotoUnit::attach(Dsp& d) {
  d.add_command(
      DSP_CMD_JPEG_DECODE_SETUP, Family::Decode, [this](Dsp& dd, const Cmd& c) { cmd_setup(dd, c); },
      "jpeg decode setup");
  d.add_command(
      DSP_CMD_JPEG_DECODE, Family::Decode, [this](Dsp& dd, const Cmd& c) { cmd_decode(dd, c); }, "jpeg decode");
  d.add_command(
      DSP_CMD_RESCALE_POSTPROC, Family::Decode, [this](Dsp& dd, const Cmd& c) { cmd_rescale(dd, c); },
      "rescale postproc");
  d.add_command(
      DSP_CMD_H264_DECODE_STOP, Family::Decode, [this](Dsp& dd, const Cmd& c) { cmd_stop(dd, c); }, "h264 decode stop");
  d.add_command(
      DSP_CMD_CAPTURE_VIDEO_PICTURE, Family::Decode, [this](Dsp& dd, const Cmd& c) { cmd_capture(dd, c); },
      "capture video picture");
  d.add_command(
      DSP_CMD_CAPTURE_STILL_PICTURE, Family::Decode, [this](Dsp& dd, const Cmd& c) { cmd_capture(dd, c); },
      "capture still picture");
  d.add_command(
      DSP_CMD_RESCALE_DRAM_TO_DRAM, Family::Decode, [this](Dsp& dd, const Cmd& c) { cmd_rescale_d2d(dd, c); },
      "rescale dram to dram");
  d.add_command(
      DSP_CMD_JPEG_DECODE_FREEZE, Family::Decode,
      [this](Dsp&, const Cmd& c) { frozen_ = DSP_FIELDS(c, jpeg_decode_freeze).freeze_state != 0; },
      "jpeg decode freeze");
  // The earlier source has to be saved before set_source replaces it. It serves the states outside
  // 5 to 8, and cmd_capture asks it for the video picture.
  prev_src_ = d.vout().source(3);
  d.vout().set_source(3, [this](Dsp& dd, unsigned ch, Plane& pl) {
    if (jpeg_state(dd.state().dec_state) && output(ch, pl)) return true;
    return prev_src_ ? prev_src_(dd, ch, pl) : false;
  });
}

// Describes what publish last put in memory: sizes from shown_, addresses and pitches from layout.
// On false the plane is left untouched and the caller falls back to the previous source.
bool PhotoUnit::output(unsigned ch, Plane& pl) const {
  if (!showing_ || ch > 1 || shown_[ch].w == 0) return false;
  pl.y = out_y_[ch];
  pl.uv = out_uv_[ch];
  pl.pitch = out_pitch_[ch];
  pl.width = shown_[ch].w;
  pl.height = shown_[ch].h;
  pl.c422 = true;
  return true;
}

// Goes further than clear: the decode and error counts and the list of captures survive a mode
// change but not a reset.
void PhotoUnit::reset(Dsp&) {
  clear();
  decodes_ = errors_ = 0;
  captured_ = 0;
  caps_.clear();
}

// Drops the set-up, the jobs, the pictures and a pending stop. The DSP's dec_state is not touched
// here, so whoever calls this has to see to it.
void PhotoUnit::clear() {
  set_ = false;
  base_ = limit_ = 0;
  fade_start_ = fade_step_ = fade_frames_ = 0;
  // Black in video range until a set-up names a background.
  bg_[0] = 0x10;
  bg_[1] = bg_[2] = 0x80;
  max_w_ = max_h_ = 0;
  win_w_[0] = win_w_[1] = win_h_[0] = win_h_[1] = 0;
  win_[0] = win_[1] = Window{};
  rescale_set_ = frozen_ = false;
  vout_rot_[0] = vout_rot_[1] = 0;
  warp_[0] = warp_[1] = WarpGrid{};
  pip_ = false;
  jobs_.clear();
  transition_ = 0;
  src_ = JpegYuv{};
  have_src_ = false;
  // Must not be zero, since render and cmd_capture divide by it.
  denom_ = 1;
  for (unsigned ch = 0; ch < 2; ++ch) out_[ch] = old_[ch] = shown_[ch] = Out{};
  showing_ = fading_ = false;
  error_status_ = 0;
  captured_ = main_last_ = thumb_size_ = screen_size_ = 0;
  cap_failed_ = false;
}

void PhotoUnit::on_mode_change(Dsp&, Mode, Mode) { clear(); }
void PhotoUnit::on_mode_entered(Dsp&, Mode) { clear(); }

// ---- commands --------------------------------------------------------------------

// JPEG decode set-up: the bits FIFO, the cross fade, the background, the
// largest VOUT size and the two VOUT windows.
void PhotoUnit::cmd_setup(Dsp& d, const Cmd& c) {
  DspState& st = d.state();
  const auto f = DSP_FIELDS(c, jpeg_decode_setup);
  const uint32_t base = DspMem::dsp_addr(f.bits_fifo_base), limit = DspMem::dsp_addr(f.bits_fifo_limit);
  const uint32_t s = st.dec_state;
  // The FIFO limit is the address of its last byte, hence the + 1 in the size. The passing states
  // 7 and 8 are refused, so a set-up can't cut into a stop that on_period has yet to finish.
  if (st.mode != Mode::Decode || limit <= base || !d.mem().valid(base, limit - base + 1) ||
      !(s == 0 || s == 2 || s == 5 || s == 6 || s == 9)) {
    ++d.mutable_counters().bad_fields;
    // The logged reason is 1 for the wrong mode and 2 for a bad FIFO range or state.
    d.dsp_log(kLogRefused, DSP_CMD_JPEG_DECODE_SETUP, st.mode != Mode::Decode ? 1u : 2u);
    return;
  }
  set_ = true;
  base_ = base;
  limit_ = limit;
  fade_start_ = f.cross_fade_alpha_start;
  fade_step_ = f.cross_fade_alpha_step;
  fade_frames_ = f.cross_fade_total_frames;
  bg_[0] = f.background_y;
  bg_[1] = f.background_cb;
  bg_[2] = f.background_cr;
  max_w_ = f.max_vout_width;
  max_h_ = f.max_vout_height;
  win_w_[0] = f.vout0_win_width;
  win_h_[0] = f.vout0_win_height;
  win_w_[1] = f.vout1_win_width;
  win_h_[1] = f.vout1_win_height;
  // Queued jobs point into the old FIFO, so they go with it. The source and the shown picture
  // stay, which lets the next decode fade from the picture on screen.
  jobs_.clear();
  st.dec_state = 5;
}

// JPEG decode: bits_fifo_start, bits_fifo_end, main_rotation,
// already_decoded, sec_rotation.
void PhotoUnit::cmd_decode(Dsp& d, const Cmd& c) {
  DspState& st = d.state();
  const auto f = DSP_FIELDS(c, jpeg_decode);
  const uint32_t start = DspMem::dsp_addr(f.bits_fifo_start), end = DspMem::dsp_addr(f.bits_fifo_end);
  // The end is exclusive, so it may be limit + 1 while the start may not. An end below the start
  // means the data wraps round the FIFO; equal addresses are refused because they could not tell
  // an empty range from a full one.
  if (!set_ || (st.dec_state != 5 && st.dec_state != 6) || start < base_ || start > limit_ || end < base_ ||
      end > limit_ + 1 || (end == start)) {
    ++d.mutable_counters().bad_fields;
    d.dsp_log(kLogRefused, DSP_CMD_JPEG_DECODE, set_ ? 2u : 1u);
    return;
  }
  // A decode after a stop that kept the picture takes state 6 back to 5, without which on_period
  // would leave the queue alone.
  st.dec_state = 5;
  jobs_.push_back({start, end, {uint8_t(f.main_rotation & 7u), uint8_t(f.sec_rotation & 7u)}, f.already_decoded != 0});
}

// Rescale: the pan centre; output 0's display window and zoom, output 1's
// (the sec_ fields); the outputs' VOUT windows.
void PhotoUnit::cmd_rescale(Dsp& d, const Cmd& c) {
  const auto f = DSP_FIELDS(c, rescale_postproc);
  struct OutputFields {
    uint32_t ox, oy, w, h, zx, zy;
    uint8_t flip, rotate;
    uint32_t vx, vy, vw, vh;
  };
  // Both outputs' fields in one order, so a single loop fills the two windows. The pan centre is
  // not among them because the outputs share it.
  const OutputFields outs[2] = {
      {f.display_win_offset_x, f.display_win_offset_y, f.display_win_width, f.display_win_height, f.zoom_factor_x,
       f.zoom_factor_y, f.vout0_flip, f.vout0_rotate, f.vout0_win_offset_x, f.vout0_win_offset_y, f.vout0_win_width,
       f.vout0_win_height},
      {f.sec_display_win_offset_x, f.sec_display_win_offset_y, f.sec_display_win_width, f.sec_display_win_height,
       f.sec_zoom_factor_x, f.sec_zoom_factor_y, f.vout1_flip, f.vout1_rotate, f.vout1_win_offset_x,
       f.vout1_win_offset_y, f.vout1_win_width, f.vout1_win_height},
  };
  for (unsigned ch = 0; ch < 2; ++ch) {
    Window& w = win_[ch];
    const OutputFields& o = outs[ch];
    w.cx = f.input_center_x;
    w.cy = f.input_center_y;
    w.ox = o.ox;
    w.oy = o.oy;
    w.w = o.w;
    w.h = o.h;
    w.zx = o.zx;
    w.zy = o.zy;
    w.vw = o.vw;
    // A zero window side is stored as it is: render then falls back to the set-up's window, and
    // the video plane keeps its present setting.
    w.vh = o.vh;
    // The output's flip, rotate and window are its video plane's.
    if (w.vw && w.vh)
      d.vout().keep_video(ch, o.flip, o.rotate, uint16_t(o.vx), uint16_t(o.vy), uint16_t(w.vw), uint16_t(w.vh));
  }
  // The warp of output 0: the horizontal table on its grid, the vertical
  // table on its own (apply_yuv, apply_luma, apply_noise and
  // animated_rotation change nothing the photo path draws).
  read_warp(d.mem(), f.warp_horizontal_table_address, f.grid_array_width, f.grid_array_height,
            f.horz_grid_spacing_exponent, f.vert_grid_spacing_exponent, warp_[0]);
  read_warp(d.mem(), f.warp_vertical_table_address, f.vert_warp_grid_array_width, f.vert_warp_grid_array_height,
            f.vert_warp_horz_grid_spacing_exponent, f.vert_warp_vert_grid_spacing_exponent, warp_[1]);
  // The picture in picture.
  pip_ = f.pip_enable != 0;
  // Offset and width are made even because a Cb/Cr pair covers two columns; an offset of 5 becomes
  // 4. The rows need no rounding, since 4:2:2 has a chroma row per luma row.
  pip_x_ = f.pip_x_offset & ~1u;
  pip_y_ = f.pip_y_offset;
  pip_w_ = f.pip_x_size & ~1u;
  pip_h_ = f.pip_y_size;
  // From here on render uses these windows; before the first rescale it fits the whole picture
  // into the set-up's window. The new values take effect with the next job, not on the picture
  // already shown.
  rescale_set_ = true;
}

// Decode stop: stop_flag in the JPEG states (the decode unit takes the
// H.264 states).
void PhotoUnit::cmd_stop(Dsp& d, const Cmd& c) {
  DspState& st = d.state();
  // States 7 and 8 are ignored too, so a repeated stop does not restart the countdown.
  if (st.dec_state != 5 && st.dec_state != 6) return;
  const bool keep = DSP_FIELDS(c, h264_decode_stop).stop_flag != 0;
  jobs_.clear();
  fading_ = false;
  // The picture is already held, so only the queue and the fade needed clearing.
  if (st.dec_state == 6 && keep) return;
  // Passes through 8 (keep) or 7 (drop) on the way to 6 or 0. With the count at 2, the first
  // on_period lowers it to 1 and the second sets the final state. The picture stays on screen
  // meanwhile, as both are JPEG states.
  st.dec_state = keep ? 8 : 7;
  after_ = keep ? 6 : 0;
  transition_ = 2;
}

// ---- decoding and the outputs ---------------------------------------------------------

void PhotoUnit::on_period(Dsp& d, Period& p) {
  if (p.mode != Mode::Decode) return;
  DspState& st = d.state();
  // A pending stop comes before fades and jobs. The period that ends it does no other work, so a
  // new job starts one period later at the earliest.
  if (transition_) {
    if (--transition_ == 0) {
      st.dec_state = after_;
      // Dropping showing_ makes output refuse, and also means the next picture appears without a
      // fade.
      if (after_ == 0) showing_ = fading_ = false;
    }
    return;
  }
  if (st.dec_state != 5) return;
  // A fade still reads old_ and out_, and run_job would overwrite both.
  if (fading_) {
    blend_step(d);
    return;  // the next job waits for the fade
  }
  if (jobs_.empty()) return;
  const Job j = jobs_.front();
  // Taken off the queue before it runs, so a job that fails is not tried again. At most one job
  // runs in a period.
  jobs_.pop_front();
  run_job(d, j);
}

// Takes one job from bytes to screen: decode, render both outputs, add the inset, place the
// buffers, then show or fade. A failure returns before shown_ changes, so the picture on screen
// stays.
void PhotoUnit::run_job(Dsp& d, const Job& j) {
  // A job marked already decoded reuses src_, which is how a picture gets turned or zoomed again
  // without its bytes. If there is no source yet, it is decoded all the same.
  if (!(j.already && have_src_) && !decode(d, j)) {
    error_status_ = 2;
    ++errors_;
    ++d.mutable_counters().format_errors;
    return;
  }
  for (unsigned ch = 0; ch < 2; ++ch) {
    // The plane's turn as it stands.
    vout_rot_[ch] = DSP_BLOCK_FIELDS(d.vout().channel(ch).video.data(), vout_video_setup).rotate;
    render(ch, j.rot[ch], out_[ch]);
  }
  // Needs both outputs drawn, since it copies output 1 into output 0.
  finish_outputs();
  // The source takes a luma and a chroma plane of equal size, hence the factor 2: a 1000 x 750
  // source has a pitch of 1024 and needs 1536000 bytes.
  if (!layout(d, align32(src_.width) * src_.height * 2)) {
    error_status_ = 2;
    ++errors_;
    ++d.mutable_counters().bad_fields;
    return;
  }
  error_status_ = 0;
  // A good decode also clears the mark of a lost capture, which on_message would otherwise go on
  // reporting.
  cap_failed_ = false;
  ++decodes_;
  ++d.state().decoded_pics;
  // The job still counts as decoded, and src_ and out_ hold the new picture. A freeze does not
  // hold back the first picture, as nothing is shown yet.
  if (frozen_ && showing_) return;  // the shown picture stays
  // blend_step walks old and new with one index, so a fade needs equal sizes on both outputs;
  // otherwise the new picture replaces the old at once.
  const bool same =
      out_[0].w == shown_[0].w && out_[0].h == shown_[0].h && out_[1].w == shown_[1].w && out_[1].h == shown_[1].h;
  if (showing_ && fade_frames_ > 0 && same) {
    for (unsigned ch = 0; ch < 2; ++ch) old_[ch] = shown_[ch];
    fading_ = true;
    fade_k_ = 0;
    // The first step is drawn in the job's own period; on_period draws the rest, one per period.
    blend_step(d);
    return;
  }
  for (unsigned ch = 0; ch < 2; ++ch) shown_[ch] = out_[ch];
  showing_ = true;
  publish(d);
}

// Old over new with weight (start - k * step) / 255, for k = 0 .. frames -
// 1; then the new picture alone.
void PhotoUnit::blend_step(Dsp& d) {
  // Worked out signed and then clamped, as the product can pass the start value. Start 255 and
  // step 100 give 255, 155, 55 and then -45, which becomes 0 and ends the fade on the fourth call,
  // even if more frames were asked for.
  const int64_t a = std::clamp<int64_t>(int64_t(fade_start_) - int64_t(fade_k_) * fade_step_, 0, 255);
  if (fade_k_ >= fade_frames_ || a == 0) {
    for (unsigned ch = 0; ch < 2; ++ch) shown_[ch] = out_[ch];
    fading_ = false;
  } else {
    for (unsigned ch = 0; ch < 2; ++ch) {
      Out& s = shown_[ch];
      const Out &o = old_[ch], &n = out_[ch];
      // Copies the new picture for its size and storage; the loops then overwrite the pixels.
      s = n;
      // The + 127 rounds to nearest: weight 127 with old 200 and new 100 gives (25400 + 12800 +
      // 127) / 255 = 150. The two weights add up to 255, so the result fits a byte.
      for (size_t i = 0; i < s.y.size(); ++i) s.y[i] = uint8_t((a * o.y[i] + (255 - a) * n.y[i] + 127) / 255);
      for (size_t i = 0; i < s.uv.size(); ++i) s.uv[i] = uint8_t((a * o.uv[i] + (255 - a) * n.uv[i] + 127) / 255);
    }
    ++fade_k_;
  }
  showing_ = true;
  publish(d);
}

// Decodes the job's bytes at the largest reduction that still covers the
// largest output and fits the still-decode buffer.
bool PhotoUnit::decode(Dsp& d, const Job& j) {
  // A wrapped job is the tail of the FIFO plus its head. With base 0x1000, limit 0x1FFF, start
  // 0x1F00 and end 0x1080 that is 0x100 + 0x80 = 0x180 bytes, fetched by the two reads below.
  const uint32_t len = j.end > j.start ? j.end - j.start : (limit_ + 1 - j.start) + (j.end - base_);
  std::vector<uint8_t> bytes(len);
  const uint32_t first = std::min(len, limit_ + 1 - j.start);
  if (!d.mem().read(j.start, bytes.data(), first)) return false;
  if (first < len && !d.mem().read(base_, bytes.data() + first, len - first)) return false;
  uint32_t w = 0, h = 0;
  if (!jpeg_read_size(bytes.data(), bytes.size(), w, h) || w == 0 || h == 0) return false;
  unsigned denom = 1;
  // Doubles the reduction while the next size, rounded up, still covers the largest output on both
  // sides. For 4000 x 3000 and 720 x 480 it accepts 2000 x 1500 and 1000 x 750 but not 500 x 375,
  // so it stops at 4. Without a largest size it starts from full size.
  if (max_w_ && max_h_)
    while (denom < 8 && (w + 2 * denom - 1) / (2 * denom) >= max_w_ && (h + 2 * denom - 1) / (2 * denom) >= max_h_)
      denom *= 2;
  const uint32_t hdr = d.default_binary() + 0x400;
  // The room for the source, by the same choice as layout: the header's size word if its address
  // word is set, else half of DSP_buf.
  const uint32_t own = d.mem().rd32(hdr + 0x1c) ? d.mem().rd32(hdr + 0x20) : d.dsp_buf_size() / 2;
  for (;; denom *= 2) {
    const uint32_t dw = (w + denom - 1) / denom, dh = (h + denom - 1) / denom;
    // Memory outranks sharpness, so the reduction may now go below the output's size. It ends at 8
    // even if the picture still does not fit; layout then refuses the job.
    if (uint64_t(align32(dw)) * dh * 2 <= own || denom == 8) break;
  }
  // Decoded into a local picture, so a failure leaves src_ and denom_ as a matching pair from the
  // last good job.
  JpegYuv pic;
  if (!jpeg_decode_422(bytes.data(), bytes.size(), denom, pic)) return false;
  src_ = std::move(pic);
  denom_ = denom;
  have_src_ = true;
  return true;
}

// The output of a channel: its window filled with the background, the
// picture placed by the display window and zoom around the pan centre (or
// fitted whole).
void PhotoUnit::render(unsigned ch, uint8_t rot, Out& o) const {
  // Width and height fall back separately: the rescale's VOUT window, then the set-up's, and if a
  // side is still zero, the far edge of the display window.
  const Window& win = win_[ch];
  uint32_t vw = rescale_set_ && win.vw ? win.vw : win_w_[ch];
  uint32_t vh = rescale_set_ && win.vh ? win.vh : win_h_[ch];
  if (!vw || !vh) {
    vw = rescale_set_ ? win.ox + win.w : 0;
    vh = rescale_set_ ? win.oy + win.h : 0;
  }
  // A quarter turn on the screen: the output is drawn with its sides swapped.
  if (vout_rot_[ch] == 1 || vout_rot_[ch] == 2) std::swap(vw, vh);
  // An even width keeps the Cb/Cr pairs whole at the right edge; the chroma writes below rely on
  // it.
  vw = (vw + 1u) & ~1u;
  o = Out{};
  // Leaves the output with width 0, which output, layout and publish take as nothing to show.
  if (!vw || !vh || !have_src_) return;
  o.w = vw;
  o.h = vh;
  o.y.assign(size_t(vw) * vh, bg_[0]);
  o.uv.assign(size_t(vw) * vh, 0);
  for (size_t i = 0; i < o.uv.size(); i += 2) {
    o.uv[i] = bg_[1];
    o.uv[i + 1] = bg_[2];
  }
  // Rows in src_ are packed at the width rounded up to even, unlike the 32-byte pitch layout uses
  // in memory.
  const View v{src_.y.data(), src_.uv.data(), (src_.width + 1u) & ~1u, src_.width, src_.height, true, rot};
  // Full-size picture in the output's orientation.
  const uint64_t fw = uint64_t(v.rw()) * denom_, fh = uint64_t(v.rh()) * denom_;
  uint64_t zx = win.zx, zy = win.zy, cx = win.cx, cy = win.cy;
  uint32_t ox = win.ox, oy = win.oy, w = win.w, h = win.h;
  if (!rescale_set_ || !w || !h || !zx || !zy) {
    // The smaller of the two 16.16 scales, so the whole picture fits. For 4000 x 3000 in 720 x 480
    // the candidates are 11796 and 10485; the second gives 638 x 479 after rounding, placed at
    // (40, 0).
    const uint64_t z = std::min((uint64_t(vw) << 16) / fw, (uint64_t(vh) << 16) / fh);
    // A picture far larger than the window could round to a zoom of 0, which the step below would
    // divide by.
    zx = zy = z ? z : 1;
    w = std::min<uint32_t>(vw, uint32_t((fw * z) >> 16)) & ~1u;
    h = std::min<uint32_t>(vh, uint32_t((fh * z) >> 16));
    ox = (vw - w) / 2 & ~1u;
    oy = (vh - h) / 2;
    cx = fw / 2;
    cy = fh / 2;
  }
  // A centre of (0, 0) counts as not given and means the middle of the picture.
  if (!cx && !cy) {
    cx = fw / 2;
    cy = fh / 2;
  }
  // Decoded pixels per output pixel (16.16).
  const int64_t sx = int64_t((uint64_t(1) << 32) / (zx * denom_));
  const int64_t sy = int64_t((uint64_t(1) << 32) / (zy * denom_));
  // Puts the pan centre in the middle of the display window by going back half the window's width
  // in decoded pixels.
  const int64_t left = int64_t((cx << 16) / denom_) - int64_t(w) * sx / 2;
  const int64_t top = int64_t((cy << 16) / denom_) - int64_t(h) * sy / 2;
  // The picture reaches half a pixel past the centres of its outer pixels. Positions beyond that
  // are skipped and keep the background.
  const int64_t maxx = (int64_t(v.rw() - 1) << 16) + 32768, maxy = (int64_t(v.rh() - 1) << 16) + 32768;
  const bool warped = ch == 0 && (!warp_[0].empty() || !warp_[1].empty());
  for (uint32_t j = 0; j < h && oy + j < vh; ++j) {
    const int64_t row = top + int64_t(j) * sy;
    // A whole row can be skipped only without a warp, since a vertical displacement may bring some
    // of its pixels back into the picture.
    if (!warped && (row < -32768 || row > maxy)) continue;
    for (uint32_t i = 0; i < w && ox + i < vw; ++i) {
      int64_t rx = left + int64_t(i) * sx, ry = row;
      if (warped) {
        // Displacements in 1/16 output pixels at the output pixel.
        rx += warp_[0].at(ox + i, oy + j) * sx / 16;
        // The step turns output pixels into decoded ones: a displacement of 16 is one output
        // pixel, so it moves the sample by exactly sy.
        ry += warp_[1].at(ox + i, oy + j) * sy / 16;
        if (ry < -32768 || ry > maxy) continue;
      }
      if (rx < -32768 || rx > maxx) continue;
      const size_t at = size_t(oy + j) * vw + ox + i;
      o.y[at] = v.luma(rx, ry);
      // One pair per two columns, taken at the even one. The second byte stays within the row
      // because vw is even.
      if (!((ox + i) & 1u)) {
        uint8_t cb, cr;
        v.chroma(rx, ry, cb, cr);
        o.uv[at] = cb;
        o.uv[at + 1] = cr;
      }
    }
  }
}

// The picture in picture (the flips and turns are the video planes').
void PhotoUnit::finish_outputs() {
  const Out& s = out_[1];
  Out& d = out_[0];
  if (!pip_ || !s.w || !s.h || !d.w || !d.h || !pip_w_ || !pip_h_) return;
  // Output 1 is shrunk as drawn, with its background, so its own window and zoom show in the
  // inset.
  const View v{s.y.data(), s.uv.data(), s.w, s.w, s.h, true, 0};
  const int64_t sx = (int64_t(s.w) << 16) / pip_w_, sy = (int64_t(s.h) << 16) / pip_h_;
  for (uint32_t j = 0; j < pip_h_ && pip_y_ + j < d.h; ++j) {
    // Enlarging puts the first samples below 0, so they are held at the edge row; the columns are
    // treated alike.
    const int64_t ry = std::max<int64_t>(int64_t(j) * sy + sy / 2 - 32768, 0);
    for (uint32_t i = 0; i < pip_w_ && pip_x_ + i < d.w; ++i) {
      const int64_t rx = std::max<int64_t>(int64_t(i) * sx + sx / 2 - 32768, 0);
      const size_t at = size_t(pip_y_ + j) * d.w + pip_x_ + i;
      d.y[at] = v.luma(rx, ry);
      // The even pip_x_ makes an even i an even column of output 0, where a Cb/Cr pair starts.
      if (!(i & 1u)) v.chroma(rx, ry, d.uv[at], d.uv[at + 1]);
    }
  }
}

// Places the source and the outputs: the decode header's buffers when the
// firmware named them, else the upper half of DSP_buf.
bool PhotoUnit::layout(Dsp& d, uint32_t src_bytes) {
  const uint32_t hdr = d.default_binary() + 0x400;
  const uint32_t sb = DspMem::dsp_addr(d.mem().rd32(hdr + 0x1c)), ss = d.mem().rd32(hdr + 0x20);
  const uint32_t fb = DspMem::dsp_addr(d.mem().rd32(hdr + 0x2c)), fs = d.mem().rd32(hdr + 0x30);
  const uint32_t half = d.dsp_buf_size() / 2;
  // Aligning the start can cost up to 31 bytes, which is why the room in this half is counted as
  // half - 32.
  const uint32_t own = align32(d.dsp_buf() + half);
  uint32_t out_bytes = 0;
  for (unsigned ch = 0; ch < 2; ++ch) out_bytes += align32(out_[ch].w) * out_[ch].h * 2;
  uint32_t src_at, src_room, out_at, out_room;
  if (sb) {
    src_at = sb;
    src_room = ss;
  } else {
    src_at = own;
    src_room = half - 32;
  }
  if (fb) {
    out_at = fb;
    out_room = fs;
  } else if (sb) {
    // With the source in a buffer of its own, the outputs have the whole upper half. If neither
    // buffer is named, they follow the source there and get what it leaves.
    out_at = own;
    out_room = half - 32;
  } else {
    out_at = align32(src_at + src_bytes);
    out_room = src_room > align32(src_bytes) ? src_room - align32(src_bytes) : 0;
  }
  // Checked before the first write, so a refusal leaves memory and the addresses of the shown
  // picture as they were. A length of 1 stands in when both outputs are empty.
  if (src_bytes > src_room || out_bytes > out_room || !d.mem().valid(src_at, src_bytes) ||
      !d.mem().valid(out_at, out_bytes ? out_bytes : 1))
    return false;
  src_pitch_ = align32(src_.width);
  src_y_ = src_at;
  src_uv_ = src_at + src_pitch_ * src_.height;
  const uint32_t w2 = (src_.width + 1u) & ~1u;
  for (uint32_t r = 0; r < src_.height; ++r) {
    d.mem().write(src_y_ + r * src_pitch_, &src_.y[size_t(r) * w2], src_.width);
    // Chroma rows are w2 bytes long, one more than the luma for an odd width, so the last pair is
    // complete. The aligned pitch has room for it.
    d.mem().write(src_uv_ + r * src_pitch_, &src_.uv[size_t(r) * w2], w2);
  }
  uint32_t at = out_at;
  // Output 0 and then output 1, each with luma before chroma. Only addresses are set here; publish
  // writes the pixels.
  for (unsigned ch = 0; ch < 2; ++ch) {
    out_pitch_[ch] = align32(out_[ch].w);
    out_y_[ch] = at;
    out_uv_[ch] = at + out_pitch_[ch] * out_[ch].h;
    at += out_pitch_[ch] * out_[ch].h * 2;
  }
  return true;
}

// Writes shown_ at the addresses layout chose for out_, so the two must agree in size. run_job
// ensures this by publishing either out_ itself or a blend of equal size. Padding between the
// width and the pitch is not written.
void PhotoUnit::publish(Dsp& d) {
  for (unsigned ch = 0; ch < 2; ++ch) {
    const Out& o = shown_[ch];
    for (uint32_t r = 0; r < o.h; ++r) {
      d.mem().write(out_y_[ch] + r * out_pitch_[ch], &o.y[size_t(r) * o.w], o.w);
      d.mem().write(out_uv_[ch] + r * out_pitch_[ch], &o.uv[size_t(r) * o.w], o.w);
    }
  }
}

// ---- DRAM to DRAM ------------------------------------------------------------------------

// Rescale DRAM to DRAM: the input Y/UV, area offset, size, pitch, chroma
// format (0 4:2:0, 1 4:2:2) and rotation; the output Y/UV, rectangle
// offset, size, pitch and format. Done when taken; nothing is written
// outside the rectangle.
void PhotoUnit::cmd_rescale_d2d(Dsp& d, const Cmd& c) {
  const auto f = DSP_FIELDS(c, rescale_dram_to_dram);
  const uint32_t iy = DspMem::dsp_addr(f.input_y_daddr), iuv = DspMem::dsp_addr(f.input_uv_daddr);
  const uint32_t ix0 = f.input_offset_x, iy0 = f.input_offset_y, iw = f.input_pic_width, ih = f.input_pic_height,
                 ip = f.input_pic_dpitch;
  const bool in422 = f.input_ch_fmt != 0;
  const uint8_t rot = f.input_rotate_direction;
  const uint32_t oy = DspMem::dsp_addr(f.output_y_daddr), ouv = DspMem::dsp_addr(f.output_uv_daddr);
  const uint32_t ox0 = f.output_offset_x, oy0 = f.output_offset_y, ow = f.output_pic_width, oh = f.output_pic_height,
                 op = f.output_pic_dpitch;
  const bool out422 = f.output_ch_fmt != 0;
  // Chroma rows from the plane's start to the end of the area. In 4:2:0, two rows from row 3 end
  // in chroma row 2, so (3 + 2 + 1) / 2 = 3 rows must be valid.
  auto rows = [](uint32_t first, uint32_t n, bool c422) { return c422 ? first + n : (first + n + 1) / 2; };
  // Everything is checked before the first access. Nonzero sizes keep the steps below from
  // dividing by zero, and offset plus width within the pitch keeps a row from running into the
  // next.
  const bool ok = d.state().mode == Mode::Decode && iw && ih && ow && oh && rot <= 4 && ix0 + iw <= ip &&
                  ox0 + ow <= op && d.mem().valid(iy, ip * (iy0 + ih)) &&
                  d.mem().valid(iuv, ip * rows(iy0, ih, in422)) && d.mem().valid(oy, op * (oy0 + oh)) &&
                  d.mem().valid(ouv, op * rows(oy0, oh, out422));
  if (!ok) {
    ++d.mutable_counters().bad_fields;
    d.dsp_log(kLogRefused, DSP_CMD_RESCALE_DRAM_TO_DRAM, 1);
    return;
  }
  // The area as 4:2:2 (a chroma row per luma row), then seen rotated.
  const uint32_t w2 = (iw + 1u) & ~1u;
  // The whole input area is copied before any output is written, so the two rectangles may
  // overlap.
  std::vector<uint8_t> ay(size_t(w2) * ih), auv(size_t(w2) * ih);
  const uint32_t cx = ix0 & ~1u;
  std::vector<uint8_t> row(w2 + 2);
  for (uint32_t r = 0; r < ih; ++r) {
    d.mem().read(iy + (iy0 + r) * ip + ix0, &ay[size_t(r) * w2], iw);
    // In 4:2:0 a chroma row serves two luma rows: rows 2 and 3 both take row 1, which makes the
    // copy 4:2:2.
    const uint32_t crow = in422 ? iy0 + r : (iy0 + r) / 2;
    // Cut off at the end of the pitch so that the read stays in its own row.
    d.mem().read(iuv + crow * ip + cx, row.data(), std::min(w2 + 2, ip - cx));
    // Pairs keep their own columns: an odd area start takes the pair it falls in.
    for (uint32_t x = 0; x < w2; x += 2) {
      const uint32_t src = ((ix0 + x) & ~1u) - cx;
      auv[size_t(r) * w2 + x] = row[src];
      auv[size_t(r) * w2 + x + 1] = row[src + 1];
    }
  }
  View v{ay.data(), auv.data(), w2, iw, ih, true, rot};
  // Taken from the rotated size, so a quarter turn swaps the sides. The area is stretched to fill
  // the output; the aspect ratio is not kept.
  const int64_t sx = (int64_t(v.rw()) << 16) / ow, sy = (int64_t(v.rh()) << 16) / oh;
  // The luma buffer is indexed from the rectangle's left edge, the chroma buffer by the column in
  // the output row, hence its length of a full pitch.
  std::vector<uint8_t> ly(ow), lc(op);
  for (uint32_t j = 0; j < oh; ++j) {
    const uint32_t Y = oy0 + j;
    const int64_t ry = int64_t(j) * sy + sy / 2 - 32768;
    const bool chroma_row = out422 || !(Y & 1u);
    const uint32_t crow = out422 ? Y : Y / 2;
    // Chroma starts at the first even column inside the rectangle. With offset 3 and width 6 it
    // covers columns 4 to 8: pairs at 4 and 6, then the Cb at 8 alone, as its Cr would lie
    // outside.
    uint32_t c_first = (ox0 + 1u) & ~1u, c_end = ox0 + ow;
    if (chroma_row && c_end > c_first) d.mem().read(ouv + crow * op + c_first, &lc[c_first], c_end - c_first);
    for (uint32_t i = 0; i < ow; ++i) {
      const int64_t rx = int64_t(i) * sx + sx / 2 - 32768;
      ly[i] = v.luma(std::max<int64_t>(rx, 0), std::max<int64_t>(ry, 0));
      const uint32_t X = ox0 + i;
      if (chroma_row && !(X & 1u) && X + 1 < c_end + 1) {
        uint8_t cb, cr;
        v.chroma(std::max<int64_t>(rx, 0), std::max<int64_t>(ry, 0), cb, cr);
        lc[X] = cb;
        if (X + 1 < c_end) lc[X + 1] = cr;
      }
    }
    d.mem().write(oy + Y * op + ox0, ly.data(), ow);
    if (chroma_row && c_end > c_first) d.mem().write(ouv + crow * op + c_first, &lc[c_first], c_end - c_first);
  }
}

// ---- captures ------------------------------------------------------------------------------

// An I420 picture of tw x th: the area (x0, y0, w, h) of the view scaled
// into it inside letterbox strips of strip_w (left and right) and strip_h
// (top and bottom) in the strip colour; coded with the 128 bytes of tables
// (luminance then chrominance, zig-zag order).
std::vector<uint8_t> PhotoUnit::code_picture(const uint8_t* y, const uint8_t* uv, uint32_t pitch, bool c422,
                                             uint32_t sw, uint32_t sh, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h,
                                             uint32_t tw, uint32_t th, uint32_t strip_w, uint32_t strip_h,
                                             const uint8_t strip[3], const uint8_t* tables) const {
  tw &= ~1u;
  th &= ~1u;
  // An empty result tells cmd_capture that the part is lost. The strips must leave some picture
  // between them, or the inner size below would wrap round.
  if (tw < 16 || th < 16 || 2 * strip_w >= tw || 2 * strip_h >= th) return {};
  std::vector<uint8_t> pic(size_t(tw) * th * 3 / 2);
  // The whole picture is filled with the strip colour first and the scaled area drawn over it. For
  // 160 x 120 the planes end at bytes 19200, 24000 and 28800.
  std::fill(pic.begin(), pic.begin() + long(size_t(tw) * th), strip[0]);
  std::fill(pic.begin() + long(size_t(tw) * th), pic.begin() + long(size_t(tw) * th * 5 / 4), strip[1]);
  std::fill(pic.begin() + long(size_t(tw) * th * 5 / 4), pic.end(), strip[2]);
  const View v{y, uv, pitch, sw, sh, c422, 0};
  // Strips are rounded down to even so that the inner rectangle starts on a whole chroma cell.
  scale_into_i420(v, x0, y0, w, h, pic.data(), tw, th, strip_w & ~1u, strip_h & ~1u, tw - 2 * (strip_w & ~1u),
                  th - 2 * (strip_h & ~1u));
  uint8_t lq[64], cq[64];
  for (unsigned i = 0; i < 64; ++i) {
    // Puts the zig-zag tables into row order for the encoder.
    lq[kZigzag[i]] = tables[i];
    cq[kZigzag[i]] = tables[64 + i];
  }
  return jpeg_encode_i420(pic.data(), tw, th, false, lq, cq);
}

// Capture video picture (the H.264 picture on the screen, state 1) and
// capture still picture (the decoded JPEG, state 5 or 9): main picture,
// thumbnail and screennail.
void PhotoUnit::cmd_capture(Dsp& d, const Cmd& c) {
  const bool still = c.code == DSP_CMD_CAPTURE_STILL_PICTURE;
  const uint32_t s = d.state().dec_state;
  Plane src;
  if (d.state().mode != Mode::Decode) {
    ++d.mutable_counters().bad_fields;
    return;
  }
  // The decoded photograph in state 5 (full-size pixels: denominator k),
  // the shown page of output 0 in state 9.
  const bool page = still && s == 9;
  uint32_t k = denom_;
  if (page) {
    if (!d.scenes().output(0, src)) {
      ++d.mutable_counters().bad_fields;
      d.dsp_log(kLogRefused, c.code, 2);
      return;
    }
    // A page has no decode reduction, so its own pixels are the full size.
    k = 1;
  } else if (still) {
    if (!have_src_ || s != 5) {
      ++d.mutable_counters().bad_fields;
      d.dsp_log(kLogRefused, c.code, 2);
      return;
    }
    // The source is read back from DSP memory, where layout put it, and not from src_.
    src = {src_y_, src_uv_, src_pitch_, src_.width, src_.height, true};
  } else if (s != 1 || !prev_src_ || !prev_src_(d, 0, src)) {
    ++d.mutable_counters().bad_fields;
    d.dsp_log(kLogRefused, c.code, 2);
    return;
  }
  const uint8_t* y = d.mem().ptr(src.y, size_t(src.pitch) * src.height);
  const uint8_t* uv = d.mem().ptr(src.uv, size_t(src.pitch) * (src.c422 ? src.height : (src.height + 1) / 2));
  if (!y || !uv || !src.width || !src.height) {
    ++d.mutable_counters().bad_fields;
    return;
  }
  // The input window (the still capture's, picture pixels of the full
  // size) and the target size (0: the window's).
  uint32_t x0 = 0, y0 = 0, w = src.width, h = src.height;
  uint32_t tw, th;
  if (still) {
    const auto f = DSP_FIELDS(c, capture_still_picture);
    // The window comes in full-size pixels: at denominator 4, an offset of 800 and a width of 1600
    // become 200 and 400. An empty window, or one that starts outside, leaves the whole picture
    // selected; one that sticks out is clipped.
    const uint32_t ix = f.input_offset_x / k, iy = f.input_offset_y / k, iw = f.input_width / k,
                   ih = f.input_height / k;
    if (iw && ih && ix < src.width && iy < src.height) {
      x0 = ix;
      y0 = iy;
      w = std::min(iw, src.width - ix);
      h = std::min(ih, src.height - iy);
    }
    tw = f.target_pic_width;
    th = f.target_pic_height;
    if (page) d.scenes().page_capture_size(tw, th);
  } else {
    const auto f = DSP_FIELDS(c, capture_video_picture);
    tw = f.target_pic_width;
    th = f.target_pic_height;
  }
  if (!tw || !th) {
    // Multiplied back to full size, so a window of 400 decoded pixels at denominator 4 is coded
    // 1600 wide.
    tw = w * (still ? k : 1);
    th = h * (still ? k : 1);
  }
  struct Part {
    uint32_t base, limit;
    uint32_t w, h, sw, sh;
    uint8_t strip[3];
    uint32_t q;
  };
  // The parts as either capture lays them out (the two share field names).
  auto parts_of = [tw, th](const auto& f, Part(&out)[3]) {
    // The main picture has no strips, so the scaled area covers its colour completely.
    out[0] = {f.coded_pic_base, f.coded_pic_limit, tw, th, 0, 0, {0x10, 0x80, 0x80}, f.quant_matrix_addr};
    out[1] = {f.thumbnail_pic_base,
              f.thumbnail_pic_limit,
              f.thumbnail_width,
              f.thumbnail_height,
              f.thumbnail_letterbox_strip_width,
              f.thumbnail_letterbox_strip_height,
              {f.thumbnail_letterbox_strip_y, f.thumbnail_letterbox_strip_cb, f.thumbnail_letterbox_strip_cr},
              f.quant_matrix_addr_thumbnail};
    out[2] = {f.screennail_pic_base,
              f.screennail_pic_limit,
              f.screennail_width,
              f.screennail_height,
              f.screennail_letterbox_strip_width,
              f.screennail_letterbox_strip_height,
              {f.screennail_letterbox_strip_y, f.screennail_letterbox_strip_cb, f.screennail_letterbox_strip_cr},
              f.quant_matrix_addr_screennail};
  };
  Part parts[3];
  if (still)
    parts_of(DSP_FIELDS(c, capture_still_picture), parts);
  else
    parts_of(DSP_FIELDS(c, capture_video_picture), parts);
  uint32_t sizes[3] = {0, 0, 0};
  bool lost = false;
  for (unsigned i = 0; i < 3; ++i) {
    const Part& p = parts[i];
    const uint32_t base = DspMem::dsp_addr(p.base), limit = DspMem::dsp_addr(p.limit);
    // A part without a size was not asked for and does not count as lost.
    if (!p.w || !p.h) continue;
    uint8_t q[128];
    // A part without readable tables is lost, but the others are still coded.
    if (!p.q || !d.mem().read(DspMem::dsp_addr(p.q), q, sizeof q)) {
      ++d.mutable_counters().bad_fields;
      lost = true;
      continue;
    }
    const std::vector<uint8_t> j =
        code_picture(y, uv, src.pitch, src.c422, src.width, src.height, x0, y0, w, h, p.w, p.h, p.sw, p.sh, p.strip, q);
    // The limit is the last usable byte, hence the + 1. A picture too large for its buffer is not
    // written in part.
    if (j.empty() || limit < base || j.size() > size_t(limit - base) + 1 || !d.mem().write(base, j.data(), j.size())) {
      lost = true;
      continue;
    }
    sizes[i] = uint32_t(j.size());
  }
  error_status_ = lost ? 2u : 0u;
  cap_failed_ = lost;
  if (lost) ++errors_;
  // Counts captures that lost a picture too; refused commands returned earlier and leave the last
  // results in place.
  ++captured_;
  // The address of the main picture's last byte: base 0x1000 and 0x200 bytes give 0x11FF. It is 0
  // when no main picture was stored.
  main_last_ = sizes[0] ? DspMem::dsp_addr(parts[0].base) + sizes[0] - 1 : 0;
  thumb_size_ = sizes[1];
  screen_size_ = sizes[2];
  caps_.push_back({c.code, sizes[0] ? DspMem::dsp_addr(parts[0].base) : 0, sizes[0],
                   sizes[1] ? DspMem::dsp_addr(parts[1].base) : 0, sizes[1],
                   sizes[2] ? DspMem::dsp_addr(parts[2].base) : 0, sizes[2]});
}

// ---- the decode message ------------------------------------------------------------------------

void PhotoUnit::on_message(Dsp& d, const Period& p, uint8_t* e) {
  if (p.mode != Mode::Decode) return;
  put_le32(e + 0x34, d.decoder().error_total() + errors_);
  if (cap_failed_) put_le32(e + 0x30, 2);  // the last capture lost a picture
  // Until the first capture since the last clear, these words of the message are left as they
  // came.
  if (captured_) {
    put_le32(e + 0x18, captured_);
    put_le32(e + 0x28, main_last_);
    put_le32(e + 0x3c, thumb_size_);
    put_le32(e + 0x74, captured_);
    put_le32(e + 0x78, screen_size_);
  }
  if (!set_) return;
  put_le16(e + 0x8c, uint16_t(jobs_.size()));
  put_le16(e + 0x8e, 0);
  if (!jpeg_state(d.state().dec_state)) return;
  // Comes after the capture's word at the same offset, so in states 5 to 8 this status is the one
  // reported.
  put_le32(e + 0x30, error_status_);
  put_le32(e + 0x1c, have_src_ ? src_y_ : 0);
  put_le32(e + 0x20, have_src_ ? src_uv_ : 0);
  for (unsigned ch = 0; ch < 2; ++ch) {
    Plane pl;
    // A channel with nothing to show passes a null plane, so its words are still handled in each
    // message.
    put_plane_words(e + (ch ? 0x50 : 0x40), output(ch, pl) ? &pl : nullptr);
  }
  if (have_src_) {
    put_le32(e + 0x60, src_y_);
    put_le32(e + 0x64, src_uv_);
    put_le32(e + 0x68, src_pitch_);
    put_le32(e + 0x6c, src_.width);
    put_le32(e + 0x70, src_.height);
  }
}

}  // namespace dsp
