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

uint32_t align32(uint32_t v) { return (v + 31u) & ~31u; }

bool jpeg_state(uint32_t s) { return s >= 5 && s <= 8; }

// Scales the rotated view's area (x0, y0, w, h in rotated pixels) into a
// w_out x h_out rectangle at (ox, oy) of an I420 picture of width pw.
void scale_into_i420(const View& v, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint8_t* i420, uint32_t pw,
                     uint32_t ph, uint32_t ox, uint32_t oy, uint32_t w_out, uint32_t h_out) {
  if (!w || !h || !w_out || !h_out) return;
  uint8_t* py = i420;
  uint8_t* pu = i420 + size_t(pw) * ph;
  uint8_t* pv = pu + size_t(pw / 2) * (ph / 2);
  const int64_t sx = (int64_t(w) << 16) / w_out, sy = (int64_t(h) << 16) / h_out;
  for (uint32_t j = 0; j < h_out; ++j) {
    const int64_t ry = (int64_t(y0) << 16) + int64_t(j) * sy + sy / 2 - 32768;
    for (uint32_t i = 0; i < w_out; ++i) {
      const int64_t rx = (int64_t(x0) << 16) + int64_t(i) * sx + sx / 2 - 32768;
      const uint32_t X = ox + i, Y = oy + j;
      py[size_t(Y) * pw + X] = v.luma(rx, ry);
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

void PhotoUnit::attach(Dsp& d) {
  d.add_command(
      0x1005, Family::Decode, [this](Dsp& dd, const Cmd& c) { cmd_setup(dd, c); }, "jpeg decode setup");
  d.add_command(
      0x5003, Family::Decode, [this](Dsp& dd, const Cmd& c) { cmd_decode(dd, c); }, "jpeg decode");
  d.add_command(
      0x5005, Family::Decode, [this](Dsp& dd, const Cmd& c) { cmd_rescale(dd, c); }, "rescale postproc");
  d.add_command(
      0x5009, Family::Decode, [this](Dsp& dd, const Cmd& c) { cmd_stop(dd, c); }, "h264 decode stop");
  d.add_command(
      0x5011, Family::Decode, [this](Dsp& dd, const Cmd& c) { cmd_capture(dd, c); }, "capture video picture");
  d.add_command(
      0x5012, Family::Decode, [this](Dsp& dd, const Cmd& c) { cmd_capture(dd, c); }, "capture still picture");
  d.add_command(
      0x5018, Family::Decode, [this](Dsp& dd, const Cmd& c) { cmd_rescale_d2d(dd, c); }, "rescale dram to dram");
  d.add_command(
      0x5013, Family::Decode, [this](Dsp&, const Cmd& c) { frozen_ = c.u8(4) != 0; }, "jpeg decode freeze");
  prev_src_ = d.vout().source(3);
  d.vout().set_source(3, [this](Dsp& dd, unsigned ch, Plane& pl) {
    if (jpeg_state(dd.state().dec_state) && output(ch, pl)) return true;
    return prev_src_ ? prev_src_(dd, ch, pl) : false;
  });
}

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

void PhotoUnit::reset(Dsp&) {
  clear();
  decodes_ = errors_ = 0;
  captured_ = 0;
  caps_.clear();
}

void PhotoUnit::clear() {
  set_ = false;
  base_ = limit_ = 0;
  fade_start_ = fade_step_ = fade_frames_ = 0;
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

// 0x1005: bits_fifo_base 4, bits_fifo_limit 8, cross fade 12/16/20,
// background 24-26, max_vout 28/30, vout0_win 32/34, vout1_win 36/38.
void PhotoUnit::cmd_setup(Dsp& d, const Cmd& c) {
  DspState& st = d.state();
  const uint32_t base = DspMem::dsp_addr(c.u32(4)), limit = DspMem::dsp_addr(c.u32(8));
  const uint32_t s = st.dec_state;
  if (st.mode != Mode::Decode || limit <= base || !d.mem().valid(base, limit - base + 1) ||
      !(s == 0 || s == 2 || s == 5 || s == 6 || s == 9)) {
    ++d.mutable_counters().bad_fields;
    d.dsp_log(kLogRefused, 0x1005, st.mode != Mode::Decode ? 1u : 2u);
    return;
  }
  set_ = true;
  base_ = base;
  limit_ = limit;
  fade_start_ = c.u32(12);
  fade_step_ = c.u32(16);
  fade_frames_ = c.u32(20);
  bg_[0] = c.u8(24);
  bg_[1] = c.u8(25);
  bg_[2] = c.u8(26);
  max_w_ = c.u16(28);
  max_h_ = c.u16(30);
  win_w_[0] = c.u16(32);
  win_h_[0] = c.u16(34);
  win_w_[1] = c.u16(36);
  win_h_[1] = c.u16(38);
  jobs_.clear();
  st.dec_state = 5;
}

// 0x5003: bits_fifo_start 4, bits_fifo_end 8, main_rotation 12,
// already_decoded 24, sec_rotation 25.
void PhotoUnit::cmd_decode(Dsp& d, const Cmd& c) {
  DspState& st = d.state();
  const uint32_t start = DspMem::dsp_addr(c.u32(4)), end = DspMem::dsp_addr(c.u32(8));
  if (!set_ || (st.dec_state != 5 && st.dec_state != 6) || start < base_ || start > limit_ || end < base_ ||
      end > limit_ + 1 || (end == start)) {
    ++d.mutable_counters().bad_fields;
    d.dsp_log(kLogRefused, 0x5003, set_ ? 2u : 1u);
    return;
  }
  st.dec_state = 5;
  jobs_.push_back({start, end, {uint8_t(c.u8(12) & 7u), uint8_t(c.u8(25) & 7u)}, c.u8(24) != 0});
}

// 0x5005: the pan centre 4/6; output 0's display window 8-14 and zoom
// 16/20, output 1's 36-42 and 44/48; the outputs' windows 74-80 and 84-90.
void PhotoUnit::cmd_rescale(Dsp& d, const Cmd& c) {
  for (unsigned ch = 0; ch < 2; ++ch) {
    Window& w = win_[ch];
    const unsigned o = ch ? 36 : 8, z = ch ? 44 : 16, v = ch ? 84 : 74;
    w.cx = c.u16(4);
    w.cy = c.u16(6);
    w.ox = c.u16(o);
    w.oy = c.u16(o + 2);
    w.w = c.u16(o + 4);
    w.h = c.u16(o + 6);
    w.zx = c.u32(z);
    w.zy = c.u32(z + 4);
    w.vw = c.u16(v + 4);
    w.vh = c.u16(v + 6);
    // The output's flip, rotate and window are its video plane's.
    if (w.vw && w.vh)
      d.vout().keep_video(ch, c.u8(ch ? 82 : 72), c.u8(ch ? 83 : 73), c.u16(v), c.u16(v + 2), uint16_t(w.vw),
                          uint16_t(w.vh));
  }
  // The warp of output 0: horizontal table 56 on the grid 64-67, vertical
  // table 60 on the grid 68-71 (apply_yuv 24, apply_luma 25, apply_noise 26
  // and animated_rotation 52 change nothing the photo path draws).
  read_warp(d.mem(), c.u32(56), c.u8(64), c.u8(65), c.u8(66), c.u8(67), warp_[0]);
  read_warp(d.mem(), c.u32(60), c.u8(68), c.u8(69), c.u8(70), c.u8(71), warp_[1]);
  // pip_enable 27, pip_x/y_offset 28/30, pip_x/y_size 32/34.
  pip_ = c.u8(27) != 0;
  pip_x_ = c.u16(28) & ~1u;
  pip_y_ = c.u16(30);
  pip_w_ = c.u16(32) & ~1u;
  pip_h_ = c.u16(34);
  rescale_set_ = true;
}

// 0x5009 stop_flag 4 in the JPEG states (the decode unit takes the H.264
// states).
void PhotoUnit::cmd_stop(Dsp& d, const Cmd& c) {
  DspState& st = d.state();
  if (st.dec_state != 5 && st.dec_state != 6) return;
  const bool keep = c.u8(4) != 0;
  jobs_.clear();
  fading_ = false;
  if (st.dec_state == 6 && keep) return;
  st.dec_state = keep ? 8 : 7;
  after_ = keep ? 6 : 0;
  transition_ = 2;
}

// ---- decoding and the outputs ---------------------------------------------------------

void PhotoUnit::on_period(Dsp& d, Period& p) {
  if (p.mode != Mode::Decode) return;
  DspState& st = d.state();
  if (transition_) {
    if (--transition_ == 0) {
      st.dec_state = after_;
      if (after_ == 0) showing_ = fading_ = false;
    }
    return;
  }
  if (st.dec_state != 5) return;
  if (fading_) {
    blend_step(d);
    return;  // the next job waits for the fade
  }
  if (jobs_.empty()) return;
  const Job j = jobs_.front();
  jobs_.pop_front();
  run_job(d, j);
}

void PhotoUnit::run_job(Dsp& d, const Job& j) {
  if (!(j.already && have_src_) && !decode(d, j)) {
    error_status_ = 2;
    ++errors_;
    ++d.mutable_counters().format_errors;
    return;
  }
  for (unsigned ch = 0; ch < 2; ++ch) {
    vout_rot_[ch] = d.vout().channel(ch).video[9];  // the plane's turn as it stands
    render(ch, j.rot[ch], out_[ch]);
  }
  finish_outputs();
  if (!layout(d, align32(src_.width) * src_.height * 2)) {
    error_status_ = 2;
    ++errors_;
    ++d.mutable_counters().bad_fields;
    return;
  }
  error_status_ = 0;
  cap_failed_ = false;
  ++decodes_;
  ++d.state().decoded_pics;
  if (frozen_ && showing_) return;  // the shown picture stays
  const bool same =
      out_[0].w == shown_[0].w && out_[0].h == shown_[0].h && out_[1].w == shown_[1].w && out_[1].h == shown_[1].h;
  if (showing_ && fade_frames_ > 0 && same) {
    for (unsigned ch = 0; ch < 2; ++ch) old_[ch] = shown_[ch];
    fading_ = true;
    fade_k_ = 0;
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
  const int64_t a = std::clamp<int64_t>(int64_t(fade_start_) - int64_t(fade_k_) * fade_step_, 0, 255);
  if (fade_k_ >= fade_frames_ || a == 0) {
    for (unsigned ch = 0; ch < 2; ++ch) shown_[ch] = out_[ch];
    fading_ = false;
  } else {
    for (unsigned ch = 0; ch < 2; ++ch) {
      Out& s = shown_[ch];
      const Out &o = old_[ch], &n = out_[ch];
      s = n;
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
  const uint32_t len = j.end > j.start ? j.end - j.start : (limit_ + 1 - j.start) + (j.end - base_);
  std::vector<uint8_t> bytes(len);
  const uint32_t first = std::min(len, limit_ + 1 - j.start);
  if (!d.mem().read(j.start, bytes.data(), first)) return false;
  if (first < len && !d.mem().read(base_, bytes.data() + first, len - first)) return false;
  uint32_t w = 0, h = 0;
  if (!jpeg_read_size(bytes.data(), bytes.size(), w, h) || w == 0 || h == 0) return false;
  unsigned denom = 1;
  if (max_w_ && max_h_)
    while (denom < 8 && (w + 2 * denom - 1) / (2 * denom) >= max_w_ && (h + 2 * denom - 1) / (2 * denom) >= max_h_)
      denom *= 2;
  const uint32_t hdr = d.default_binary() + 0x400;
  const uint32_t own = d.mem().rd32(hdr + 0x1c) ? d.mem().rd32(hdr + 0x20) : d.dsp_buf_size() / 2;
  for (;; denom *= 2) {
    const uint32_t dw = (w + denom - 1) / denom, dh = (h + denom - 1) / denom;
    if (uint64_t(align32(dw)) * dh * 2 <= own || denom == 8) break;
  }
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
  const Window& win = win_[ch];
  uint32_t vw = rescale_set_ && win.vw ? win.vw : win_w_[ch];
  uint32_t vh = rescale_set_ && win.vh ? win.vh : win_h_[ch];
  if (!vw || !vh) {
    vw = rescale_set_ ? win.ox + win.w : 0;
    vh = rescale_set_ ? win.oy + win.h : 0;
  }
  // A quarter turn on the screen: the output is drawn with its sides swapped.
  if (vout_rot_[ch] == 1 || vout_rot_[ch] == 2) std::swap(vw, vh);
  vw = (vw + 1u) & ~1u;
  o = Out{};
  if (!vw || !vh || !have_src_) return;
  o.w = vw;
  o.h = vh;
  o.y.assign(size_t(vw) * vh, bg_[0]);
  o.uv.assign(size_t(vw) * vh, 0);
  for (size_t i = 0; i < o.uv.size(); i += 2) {
    o.uv[i] = bg_[1];
    o.uv[i + 1] = bg_[2];
  }
  const View v{src_.y.data(), src_.uv.data(), (src_.width + 1u) & ~1u, src_.width, src_.height, true, rot};
  // Full-size picture in the output's orientation.
  const uint64_t fw = uint64_t(v.rw()) * denom_, fh = uint64_t(v.rh()) * denom_;
  uint64_t zx = win.zx, zy = win.zy, cx = win.cx, cy = win.cy;
  uint32_t ox = win.ox, oy = win.oy, w = win.w, h = win.h;
  if (!rescale_set_ || !w || !h || !zx || !zy) {
    const uint64_t z = std::min((uint64_t(vw) << 16) / fw, (uint64_t(vh) << 16) / fh);
    zx = zy = z ? z : 1;
    w = std::min<uint32_t>(vw, uint32_t((fw * z) >> 16)) & ~1u;
    h = std::min<uint32_t>(vh, uint32_t((fh * z) >> 16));
    ox = (vw - w) / 2 & ~1u;
    oy = (vh - h) / 2;
    cx = fw / 2;
    cy = fh / 2;
  }
  if (!cx && !cy) {
    cx = fw / 2;
    cy = fh / 2;
  }
  // Decoded pixels per output pixel (16.16).
  const int64_t sx = int64_t((uint64_t(1) << 32) / (zx * denom_));
  const int64_t sy = int64_t((uint64_t(1) << 32) / (zy * denom_));
  const int64_t left = int64_t((cx << 16) / denom_) - int64_t(w) * sx / 2;
  const int64_t top = int64_t((cy << 16) / denom_) - int64_t(h) * sy / 2;
  const int64_t maxx = (int64_t(v.rw() - 1) << 16) + 32768, maxy = (int64_t(v.rh() - 1) << 16) + 32768;
  const bool warped = ch == 0 && (!warp_[0].empty() || !warp_[1].empty());
  for (uint32_t j = 0; j < h && oy + j < vh; ++j) {
    const int64_t row = top + int64_t(j) * sy;
    if (!warped && (row < -32768 || row > maxy)) continue;
    for (uint32_t i = 0; i < w && ox + i < vw; ++i) {
      int64_t rx = left + int64_t(i) * sx, ry = row;
      if (warped) {
        // Displacements in 1/16 output pixels at the output pixel.
        rx += warp_[0].at(ox + i, oy + j) * sx / 16;
        ry += warp_[1].at(ox + i, oy + j) * sy / 16;
        if (ry < -32768 || ry > maxy) continue;
      }
      if (rx < -32768 || rx > maxx) continue;
      const size_t at = size_t(oy + j) * vw + ox + i;
      o.y[at] = v.luma(rx, ry);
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
  const View v{s.y.data(), s.uv.data(), s.w, s.w, s.h, true, 0};
  const int64_t sx = (int64_t(s.w) << 16) / pip_w_, sy = (int64_t(s.h) << 16) / pip_h_;
  for (uint32_t j = 0; j < pip_h_ && pip_y_ + j < d.h; ++j) {
    const int64_t ry = std::max<int64_t>(int64_t(j) * sy + sy / 2 - 32768, 0);
    for (uint32_t i = 0; i < pip_w_ && pip_x_ + i < d.w; ++i) {
      const int64_t rx = std::max<int64_t>(int64_t(i) * sx + sx / 2 - 32768, 0);
      const size_t at = size_t(pip_y_ + j) * d.w + pip_x_ + i;
      d.y[at] = v.luma(rx, ry);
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
    out_at = own;
    out_room = half - 32;
  } else {
    out_at = align32(src_at + src_bytes);
    out_room = src_room > align32(src_bytes) ? src_room - align32(src_bytes) : 0;
  }
  if (src_bytes > src_room || out_bytes > out_room || !d.mem().valid(src_at, src_bytes) ||
      !d.mem().valid(out_at, out_bytes ? out_bytes : 1))
    return false;
  src_pitch_ = align32(src_.width);
  src_y_ = src_at;
  src_uv_ = src_at + src_pitch_ * src_.height;
  const uint32_t w2 = (src_.width + 1u) & ~1u;
  for (uint32_t r = 0; r < src_.height; ++r) {
    d.mem().write(src_y_ + r * src_pitch_, &src_.y[size_t(r) * w2], src_.width);
    d.mem().write(src_uv_ + r * src_pitch_, &src_.uv[size_t(r) * w2], w2);
  }
  uint32_t at = out_at;
  for (unsigned ch = 0; ch < 2; ++ch) {
    out_pitch_[ch] = align32(out_[ch].w);
    out_y_[ch] = at;
    out_uv_[ch] = at + out_pitch_[ch] * out_[ch].h;
    at += out_pitch_[ch] * out_[ch].h * 2;
  }
  return true;
}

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

// 0x5018: input Y/UV 4/8, area offset 12/14, size 16/18, pitch 20, chroma
// format 22 (0 4:2:0, 1 4:2:2), rotation 23; output Y/UV 24/28,
// rectangle offset 32/34, size 36/38, pitch 40, format 42. Done when
// taken; nothing is written outside the rectangle.
void PhotoUnit::cmd_rescale_d2d(Dsp& d, const Cmd& c) {
  const uint32_t iy = DspMem::dsp_addr(c.u32(4)), iuv = DspMem::dsp_addr(c.u32(8));
  const uint32_t ix0 = c.u16(12), iy0 = c.u16(14), iw = c.u16(16), ih = c.u16(18), ip = c.u16(20);
  const bool in422 = c.u8(22) != 0;
  const uint8_t rot = c.u8(23);
  const uint32_t oy = DspMem::dsp_addr(c.u32(24)), ouv = DspMem::dsp_addr(c.u32(28));
  const uint32_t ox0 = c.u16(32), oy0 = c.u16(34), ow = c.u16(36), oh = c.u16(38), op = c.u16(40);
  const bool out422 = c.u8(42) != 0;
  auto rows = [](uint32_t first, uint32_t n, bool c422) { return c422 ? first + n : (first + n + 1) / 2; };
  const bool ok = d.state().mode == Mode::Decode && iw && ih && ow && oh && rot <= 4 && ix0 + iw <= ip &&
                  ox0 + ow <= op && d.mem().valid(iy, ip * (iy0 + ih)) &&
                  d.mem().valid(iuv, ip * rows(iy0, ih, in422)) && d.mem().valid(oy, op * (oy0 + oh)) &&
                  d.mem().valid(ouv, op * rows(oy0, oh, out422));
  if (!ok) {
    ++d.mutable_counters().bad_fields;
    d.dsp_log(kLogRefused, 0x5018, 1);
    return;
  }
  // The area as 4:2:2 (a chroma row per luma row), then seen rotated.
  const uint32_t w2 = (iw + 1u) & ~1u;
  std::vector<uint8_t> ay(size_t(w2) * ih), auv(size_t(w2) * ih);
  const uint32_t cx = ix0 & ~1u;
  std::vector<uint8_t> row(w2 + 2);
  for (uint32_t r = 0; r < ih; ++r) {
    d.mem().read(iy + (iy0 + r) * ip + ix0, &ay[size_t(r) * w2], iw);
    const uint32_t crow = in422 ? iy0 + r : (iy0 + r) / 2;
    d.mem().read(iuv + crow * ip + cx, row.data(), std::min(w2 + 2, ip - cx));
    // Pairs keep their own columns: an odd area start takes the pair it falls in.
    for (uint32_t x = 0; x < w2; x += 2) {
      const uint32_t src = ((ix0 + x) & ~1u) - cx;
      auv[size_t(r) * w2 + x] = row[src];
      auv[size_t(r) * w2 + x + 1] = row[src + 1];
    }
  }
  View v{ay.data(), auv.data(), w2, iw, ih, true, rot};
  const int64_t sx = (int64_t(v.rw()) << 16) / ow, sy = (int64_t(v.rh()) << 16) / oh;
  std::vector<uint8_t> ly(ow), lc(op);
  for (uint32_t j = 0; j < oh; ++j) {
    const uint32_t Y = oy0 + j;
    const int64_t ry = int64_t(j) * sy + sy / 2 - 32768;
    const bool chroma_row = out422 || !(Y & 1u);
    const uint32_t crow = out422 ? Y : Y / 2;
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
  if (tw < 16 || th < 16 || 2 * strip_w >= tw || 2 * strip_h >= th) return {};
  std::vector<uint8_t> pic(size_t(tw) * th * 3 / 2);
  std::fill(pic.begin(), pic.begin() + long(size_t(tw) * th), strip[0]);
  std::fill(pic.begin() + long(size_t(tw) * th), pic.begin() + long(size_t(tw) * th * 5 / 4), strip[1]);
  std::fill(pic.begin() + long(size_t(tw) * th * 5 / 4), pic.end(), strip[2]);
  const View v{y, uv, pitch, sw, sh, c422, 0};
  scale_into_i420(v, x0, y0, w, h, pic.data(), tw, th, strip_w & ~1u, strip_h & ~1u, tw - 2 * (strip_w & ~1u),
                  th - 2 * (strip_h & ~1u));
  uint8_t lq[64], cq[64];
  for (unsigned i = 0; i < 64; ++i) {
    lq[kZigzag[i]] = tables[i];
    cq[kZigzag[i]] = tables[64 + i];
  }
  return jpeg_encode_i420(pic.data(), tw, th, false, lq, cq);
}

// 0x5011 (the H.264 picture on the screen, state 1) and 0x5012 (the
// decoded JPEG, state 5 or 9): main picture, thumbnail and screennail.
void PhotoUnit::cmd_capture(Dsp& d, const Cmd& c) {
  const bool still = c.code == 0x5012;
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
    k = 1;
  } else if (still) {
    if (!have_src_ || s != 5) {
      ++d.mutable_counters().bad_fields;
      d.dsp_log(kLogRefused, c.code, 2);
      return;
    }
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
  // The input window (0x5012, picture pixels of the full size) and the
  // target size (0: the window's).
  uint32_t x0 = 0, y0 = 0, w = src.width, h = src.height;
  uint32_t tw = c.u16(36), th = c.u16(38);
  if (still) {
    const uint32_t ix = c.u16(56) / k, iy = c.u16(58) / k, iw = c.u16(60) / k, ih = c.u16(62) / k;
    if (iw && ih && ix < src.width && iy < src.height) {
      x0 = ix;
      y0 = iy;
      w = std::min(iw, src.width - ix);
      h = std::min(ih, src.height - iy);
    }
    tw = c.u16(64);
    th = c.u16(66);
    if (page) d.scenes().page_capture_size(tw, th);
  }
  if (!tw || !th) {
    tw = w * (still ? k : 1);
    th = h * (still ? k : 1);
  }
  struct Part {
    uint32_t base, limit;
    uint32_t w, h, sw, sh;
    uint8_t strip[3];
    uint32_t q;
  };
  const unsigned sn = still ? 36 : 44;  // the screennail fields
  const Part parts[3] = {
      {c.u32(4), c.u32(8), tw, th, 0, 0, {0x10, 0x80, 0x80}, c.u32(32)},
      {c.u32(12),
       c.u32(16),
       c.u16(20),
       c.u16(22),
       c.u16(24),
       c.u16(26),
       {c.u8(28), c.u8(29), c.u8(30)},
       c.u32(still ? 68 : 64)},
      {c.u32(sn),
       c.u32(sn + 4),
       c.u16(sn + 8),
       c.u16(sn + 10),
       c.u16(sn + 12),
       c.u16(sn + 14),
       {c.u8(sn + 16), c.u8(sn + 17), c.u8(sn + 18)},
       c.u32(still ? 72 : 68)},
  };
  uint32_t sizes[3] = {0, 0, 0};
  bool lost = false;
  for (unsigned i = 0; i < 3; ++i) {
    const Part& p = parts[i];
    const uint32_t base = DspMem::dsp_addr(p.base), limit = DspMem::dsp_addr(p.limit);
    if (!p.w || !p.h) continue;
    uint8_t q[128];
    if (!p.q || !d.mem().read(DspMem::dsp_addr(p.q), q, sizeof q)) {
      ++d.mutable_counters().bad_fields;
      lost = true;
      continue;
    }
    const std::vector<uint8_t> j =
        code_picture(y, uv, src.pitch, src.c422, src.width, src.height, x0, y0, w, h, p.w, p.h, p.sw, p.sh, p.strip, q);
    if (j.empty() || limit < base || j.size() > size_t(limit - base) + 1 || !d.mem().write(base, j.data(), j.size())) {
      lost = true;
      continue;
    }
    sizes[i] = uint32_t(j.size());
  }
  error_status_ = lost ? 2u : 0u;
  cap_failed_ = lost;
  if (lost) ++errors_;
  ++captured_;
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
  put_le32(e + 0x30, error_status_);
  put_le32(e + 0x1c, have_src_ ? src_y_ : 0);
  put_le32(e + 0x20, have_src_ ? src_uv_ : 0);
  for (unsigned ch = 0; ch < 2; ++ch) {
    Plane pl;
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
