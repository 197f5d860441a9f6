// The multi-scene unit (see scene_unit.h).
#include "sim/dsp/scene_unit.h"

#include <algorithm>

#include "sim/dsp/dec_lavc.h"
#include "sim/dsp/dsp.h"
#include "sim/dsp/pic_view.h"

namespace dsp {

namespace {

uint32_t align32(uint32_t v) { return (v + 31u) & ~31u; }
bool scene_state(uint32_t s) { return s == 9 || s == 10; }

}  // namespace

void SceneUnit::attach(Dsp& d) {
  d.add_command(
      0x5014, Family::Decode, [this](Dsp& dd, const Cmd& c) { cmd_setup(dd, c); }, "multi scene setup");
  for (uint16_t code : {0x5010, 0x5015, 0x5017})
    d.add_command(
        code, Family::Decode, [this](Dsp& dd, const Cmd& c) { cmd_batch(dd, c); }, "multi scene decode");
  d.add_command(
      0x5009, Family::Decode, [this](Dsp& dd, const Cmd& c) { cmd_stop(dd, c); }, "h264 decode stop");
  d.add_command(
      0x5016, Family::Decode, [this](Dsp& dd, const Cmd& c) { cmd_thumb_warp(dd, c); }, "jpeg decode thumbnail warp");
  prev_src_ = d.vout().source(3);
  d.vout().set_source(3, [this](Dsp& dd, unsigned ch, Plane& pl) {
    if (scene_state(dd.state().dec_state) && output(ch, pl)) return true;
    return prev_src_ ? prev_src_(dd, ch, pl) : false;
  });
}

bool SceneUnit::output(unsigned ch, Plane& pl) const {
  if (!showing_ || ch > 1 || shown_w_[ch] == 0) return false;
  pl.y = out_y_[ch];
  pl.uv = out_uv_[ch];
  pl.pitch = out_pitch_[ch];
  pl.width = shown_w_[ch];
  pl.height = shown_h_[ch];
  pl.c422 = true;
  return true;
}

const JpegYuv* SceneUnit::kept(unsigned type, uint32_t id) const {
  if (type > 1) return nullptr;
  const auto it = thumbs_[type].find(id);
  return it == thumbs_[type].end() ? nullptr : &it->second;
}

bool SceneUnit::page_capture_size(uint32_t& w, uint32_t& h) const {
  if (!cap_large_ || !cap_w_ || !cap_h_) return false;
  w = cap_w_;
  h = cap_h_;
  return true;
}

void SceneUnit::reset(Dsp&) {
  clear();
  pages_ = failed_ = 0;
}

void SceneUnit::clear() {
  set_ = showing_ = false;
  jobs_.clear();
  for (auto& t : thumbs_) t.clear();
  for (auto& d : declared_) d.clear();
  for (Save& v : save_) v = Save{};
  cap_large_ = false;
  cap_w_ = cap_h_ = 0;
  transition_ = 0;
  error_status_ = 0;
  for (unsigned ch = 0; ch < 2; ++ch) shown_w_[ch] = shown_h_[ch] = 0;
}

void SceneUnit::on_mode_change(Dsp&, Mode, Mode) { clear(); }
void SceneUnit::on_mode_entered(Dsp&, Mode) { clear(); }

// 0x5014: if_save_thumbnail 4, total_thumbnail 5, saving size 6/8; the
// large ones 10, 11, 12/14; if_capture_large_size_thumbnail 16, its size
// 18/20; extra_total_thumbnail 24. The pages from the last 0x1005
// (background 24-26, vout0_win 32/34, vout1_win 36/38).
void SceneUnit::cmd_setup(Dsp& d, const Cmd& c) {
  DspState& st = d.state();
  const uint32_t s = st.dec_state;
  const uint8_t* dec = d.last_block(0x1005);
  if (st.mode != Mode::Decode || !(s == 0 || s == 2 || s == 5 || s == 6)) {
    ++d.mutable_counters().bad_fields;
    d.dsp_log(kLogRefused, 0x5014, st.mode != Mode::Decode ? 1u : 2u);
    return;
  }
  clear();
  set_ = true;
  save_[0] = {c.u8(4) != 0, uint32_t(c.u8(5)) + c.u16(24), c.u16(6), c.u16(8)};
  save_[1] = {c.u8(10) != 0, c.u8(11), c.u16(12), c.u16(14)};
  cap_large_ = c.u8(16) != 0;
  cap_w_ = c.u16(18);
  cap_h_ = c.u16(20);
  // Without a JPEG set-up yet there are no pages, and the background is
  // black.
  const uint8_t black[3] = {0x10, 0x80, 0x80};
  for (unsigned k = 0; k < 3; ++k) bg_[k] = dec ? dec[24 + k] : black[k];
  for (unsigned ch = 0; ch < 2; ++ch) {
    page_[ch].w = dec ? le16(dec + 32 + 4 * ch) & ~1u : 0;
    page_[ch].h = dec ? le16(dec + 34 + 4 * ch) & ~1u : 0;
  }
  new_page();
  st.dec_state = 9;
}

void SceneUnit::new_page() {
  for (Page& p : page_) {
    p.y.assign(size_t(p.w) * p.h, bg_[0]);
    p.uv.resize(size_t(p.w) * p.h);
    for (size_t i = 0; i < p.uv.size(); i += 2) {
      p.uv[i] = bg_[1];
      p.uv[i + 1] = bg_[2];
    }
  }
}

// 0x5010: word 4 total_scenes 0-7, start_scene_num 8-15, scene_num 16-23,
// end 24-27; records of 28 bytes at 8: main rectangle 0-6, secondary 8-14,
// source_base 16, word 20 source_size 0-23 | source_type 24-27 | rotation
// 28-31, word 24 thumbnail_id 0-7 | decode_only 8-11 | sec_rotation 12-15.
// 0x5015: end 24-27; records of 36: input window 0-6 (not read), main 8-14,
// secondary 16-22, source_base 24, word 28 as 0x5010's word 20, word 32
// thumbnail_id 0-7 | decode_only 8-11 | luman_gain 12-19 (the secondary
// rotation as the main). 0x5017: end bit 24; word 28 with main_rotation,
// word 32 sec_rotation 0-3 | thumbnail_id 4-14 | decode_only 15 |
// luman_gain 16-23.
void SceneUnit::cmd_batch(Dsp& d, const Cmd& c) {
  if (!set_ || d.state().dec_state != 9) {
    ++d.mutable_counters().bad_fields;
    d.dsp_log(kLogRefused, c.code, 1);
    return;
  }
  const uint32_t w4 = c.u32(4);
  const bool four = c.code == 0x5010;
  const unsigned stride = four ? 28 : 36, max = four ? 4 : 3;
  const unsigned n = std::min<unsigned>((w4 >> 16) & 0xffu, max);
  const bool end = c.code == 0x5017 ? (w4 >> 24) & 1u : ((w4 >> 24) & 0xfu) != 0;
  const bool first = ((w4 >> 8) & 0xffu) == 0;
  for (unsigned i = 0; i < n; ++i) {
    const unsigned r = 8 + stride * i;
    const unsigned m = four ? r : r + 8;  // main rectangle
    Scene s;
    for (unsigned k = 0; k < 2; ++k) {
      const unsigned at = m + 8 * k;
      s.x[k] = int16_t(c.u16(at));
      s.y[k] = int16_t(c.u16(at + 2));
      s.w[k] = c.u16(at + 4);
      s.h[k] = c.u16(at + 6);
    }
    if (!four) {
      s.in_x = int16_t(c.u16(r));
      s.in_y = int16_t(c.u16(r + 2));
      s.in_w = c.u16(r + 4);
      s.in_h = c.u16(r + 6);
    }
    const uint32_t src = c.u32(four ? r + 16 : r + 24), word = c.u32(four ? r + 20 : r + 28);
    const uint32_t last = c.u32(four ? r + 24 : r + 32);
    s.src = DspMem::dsp_addr(src);
    s.size = word & 0xffffffu;
    s.type = uint8_t((word >> 24) & 0xfu);
    s.rot[0] = uint8_t(word >> 28);
    if (c.code == 0x5017) {
      s.rot[1] = uint8_t(last & 0xfu);
      s.thumb = (last >> 4) & 0x7ffu;
      s.decode_only = (last >> 15) & 1u;
      s.gain = (last >> 16) & 0xffu;
      s.ttype = uint8_t((last >> 24) & 3u);
    } else {
      s.thumb = last & 0xffu;
      s.decode_only = ((last >> 8) & 0xfu) != 0;
      s.rot[1] = four ? uint8_t((last >> 12) & 0xfu) : s.rot[0];
      s.gain = four ? 128 : (last >> 12) & 0xffu;
      s.ttype = four ? 0 : uint8_t((last >> 20) & 3u);
    }
    if (s.gain == 0) s.gain = 128;
    s.new_page = first && i == 0;
    s.show = end && i + 1 == n;
    jobs_.push_back(s);
  }
  if (n == 0 && end) {
    Scene s;
    s.decode_only = true;
    s.show = true;
    s.new_page = first;
    s.thumb = 0xffffffffu;
    jobs_.push_back(s);
  }
}

void SceneUnit::cmd_stop(Dsp& d, const Cmd&) {
  DspState& st = d.state();
  if (!set_ || st.dec_state != 9) return;
  jobs_.clear();
  showing_ = false;
  st.dec_state = 10;
  transition_ = 1;
}

void SceneUnit::on_period(Dsp& d, Period&) {
  DspState& st = d.state();
  if (transition_) {
    transition_ = 0;
    set_ = false;
    st.dec_state = 0;
    return;
  }
  if (!set_ || st.dec_state != 9 || jobs_.empty()) return;
  const Scene s = jobs_.front();
  jobs_.pop_front();
  run(d, s);
}

void SceneUnit::run(Dsp& d, const Scene& s) {
  if (!s.warp.empty()) {
    error_status_ = thumb_warp(d, s.warp) ? 0 : 2;
    if (error_status_) ++d.mutable_counters().bad_fields;
    return;
  }
  if (s.new_page) new_page();
  JpegYuv pic;
  bool have = false;
  if (s.size) {
    have = decode(d, s, pic);
    if (!have) {
      error_status_ = 2;
      ++failed_;
      ++d.mutable_counters().bad_fields;
    } else {
      error_status_ = 0;
      if (s.thumb != 0xffffffffu) keep(s, pic);
    }
  } else if (const JpegYuv* k = kept(s.ttype, s.thumb)) {
    pic = window_of(*k, s);
    have = pic.width != 0 && pic.height != 0;
  }
  if (have && !s.decode_only)
    for (unsigned ch = 0; ch < 2; ++ch) draw(pic, s, ch);
  if (s.show) show(d);
}

namespace {

// A 4:2:2 picture scaled bilinearly to w x h (w even).
JpegYuv scaled(const JpegYuv& pic, uint32_t w, uint32_t h) {
  JpegYuv o;
  o.width = w;
  o.height = h;
  o.y.assign(size_t(w) * h, 0);
  o.uv.assign(size_t(w) * h, 0x80);
  const View v{pic.y.data(), pic.uv.data(), (pic.width + 1u) & ~1u, pic.width, pic.height, true, 0};
  const int64_t sx = (int64_t(pic.width) << 16) / w, sy = (int64_t(pic.height) << 16) / h;
  for (uint32_t j = 0; j < h; ++j) {
    const int64_t ry = std::max<int64_t>(int64_t(j) * sy + sy / 2 - 32768, 0);
    for (uint32_t i = 0; i < w; ++i) {
      const int64_t rx = std::max<int64_t>(int64_t(i) * sx + sx / 2 - 32768, 0);
      o.y[size_t(j) * w + i] = v.luma(rx, ry);
      if (!(i & 1u)) v.chroma(rx, ry, o.uv[size_t(j) * w + i], o.uv[size_t(j) * w + i + 1]);
    }
  }
  return o;
}

}  // namespace

// Keeps a decoded scene as its type's thumbnail (see scene_unit.h).
void SceneUnit::keep(const Scene& s, const JpegYuv& pic) {
  if (s.ttype > 1) return;
  const Save& v = save_[s.ttype];
  auto& t = thumbs_[s.ttype];
  if (!v.on || (!t.count(s.thumb) && t.size() >= v.total)) return;
  t[s.thumb] = v.w >= 2 && v.h ? scaled(pic, v.w & ~1u, v.h) : pic;
  declared_[s.ttype][s.thumb] = {s.in_w ? s.in_w : pic.width, s.in_h ? s.in_h : pic.height};
}

// The part of a kept picture a scene's input window names (in the frame
// of the size the picture was declared with), or the whole picture
// without a window; an empty picture for a window outside it.
JpegYuv SceneUnit::window_of(const JpegYuv& k, const Scene& s) const {
  if (!s.in_w || !s.in_h || s.ttype > 1) return k;
  const auto it = declared_[s.ttype].find(s.thumb);
  const uint32_t dw = it != declared_[s.ttype].end() ? it->second.first : k.width;
  const uint32_t dh = it != declared_[s.ttype].end() ? it->second.second : k.height;
  if (!dw || !dh || s.in_x < 0 || s.in_y < 0) return {};
  const uint64_t x0 = (uint64_t(s.in_x) * k.width / dw) & ~1ull, y0 = uint64_t(s.in_y) * k.height / dh;
  uint64_t w = (uint64_t(s.in_w) * k.width / dw) & ~1ull, h = uint64_t(s.in_h) * k.height / dh;
  if (x0 >= k.width || y0 >= k.height) return {};
  if (x0 + w > k.width) w = (k.width - x0) & ~1ull;
  if (y0 + h > k.height) h = k.height - y0;
  if (w < 2 || h == 0) return {};
  const uint32_t stride = (k.width + 1u) & ~1u;
  JpegYuv o;
  o.width = uint32_t(w);
  o.height = uint32_t(h);
  for (uint64_t r = 0; r < h; ++r) {
    const size_t from = size_t((y0 + r) * stride + x0);
    o.y.insert(o.y.end(), k.y.begin() + long(from), k.y.begin() + long(from + w));
    o.uv.insert(o.uv.end(), k.uv.begin() + long(from), k.uv.begin() + long(from + w));
  }
  return o;
}

// 0x5016: src_thm_id 4, dst_thm_id 5, origin_height 6, mirror_height 8;
// if_draw_border 12, border_y/u/v 13-15; if_mirror_effect 16,
// mirror_luma_gain 17; horz_warp_control 18, vert_warp_control 19; tables
// 20/24 with the grids 28-31 and 32-35.
void SceneUnit::cmd_thumb_warp(Dsp& d, const Cmd& c) {
  if (!set_ || d.state().dec_state != 9) {
    ++d.mutable_counters().bad_fields;
    d.dsp_log(kLogRefused, c.code, 1);
    return;
  }
  Scene s;
  s.warp.assign(c.b, c.b + 128);
  jobs_.push_back(std::move(s));
}

bool SceneUnit::thumb_warp(Dsp& d, const std::vector<uint8_t>& b) {
  const JpegYuv* src = kept(0, b[4]);
  if (!src || !src->width || !src->height) return false;
  const uint32_t w = (src->width + 1u) & ~1u;
  const uint32_t oh = le16(&b[6]) ? le16(&b[6]) : src->height;
  const bool mirror = b[16] != 0;
  const uint32_t mh = mirror ? std::min<uint32_t>(le16(&b[8]), oh) : 0;
  JpegYuv body = oh == src->height && w == src->width ? *src : scaled(*src, w, oh);
  WarpGrid gx, gy;
  if (b[18]) read_warp(d.mem(), le32(&b[20]), b[28], b[29], b[30], b[31], gx);
  if (b[19]) read_warp(d.mem(), le32(&b[24]), b[32], b[33], b[34], b[35], gy);
  if (!gx.empty() || !gy.empty()) {
    const JpegYuv plain = body;
    const View v{plain.y.data(), plain.uv.data(), w, w, oh, true, 0};
    const int64_t maxx = int64_t(w - 1) << 16, maxy = int64_t(oh - 1) << 16;
    for (uint32_t j = 0; j < oh; ++j)
      for (uint32_t i = 0; i < w; ++i) {
        const int64_t rx = std::clamp<int64_t>((int64_t(i) << 16) + (int64_t(gx.at(i, j)) << 12), 0, maxx);
        const int64_t ry = std::clamp<int64_t>((int64_t(j) << 16) + (int64_t(gy.at(i, j)) << 12), 0, maxy);
        body.y[size_t(j) * w + i] = v.luma(rx, ry);
        if (!(i & 1u)) v.chroma(rx, ry, body.uv[size_t(j) * w + i], body.uv[size_t(j) * w + i + 1]);
      }
  }
  if (b[12])
    for (uint32_t j = 0; j < oh; ++j)
      for (uint32_t i = 0; i < w; ++i) {
        if (i >= 2 && i + 2 < w && j >= 2 && j + 2 < oh) continue;
        body.y[size_t(j) * w + i] = b[13];
        body.uv[size_t(j) * w + (i & ~1u)] = b[14];
        body.uv[size_t(j) * w + (i | 1u)] = b[15];
      }
  JpegYuv out;
  out.width = w;
  out.height = oh + mh;
  out.y = body.y;
  out.uv = body.uv;
  const uint32_t gain = b[17] ? b[17] : 128;
  for (uint32_t k = 0; k < mh; ++k) {
    const size_t from = size_t(oh - 1 - k) * w;
    for (uint32_t i = 0; i < w; ++i) out.y.push_back(uint8_t(std::min<uint32_t>(body.y[from + i] * gain / 128, 255)));
    out.uv.insert(out.uv.end(), body.uv.begin() + long(from), body.uv.begin() + long(from + w));
  }
  thumbs_[0][b[5]] = std::move(out);
  return true;
}

bool SceneUnit::decode(Dsp& d, const Scene& s, JpegYuv& out) {
  std::vector<uint8_t> b(s.size);
  if (!d.mem().read(s.src, b.data(), b.size())) return false;
  if (s.type == 0) {
    uint32_t w = 0, h = 0;
    if (!jpeg_read_size(b.data(), b.size(), w, h)) return false;
    // The largest DCT reduction that still covers both rectangles.
    uint32_t need = 1;
    for (unsigned k = 0; k < 2; ++k) need = std::max({need, s.w[k], s.h[k]});
    // A picture to be kept: its saving size too (as decoded: full size).
    if (s.ttype <= 1 && save_[s.ttype].on && s.thumb != 0xffffffffu)
      need = save_[s.ttype].w && save_[s.ttype].h ? std::max({need, save_[s.ttype].w, save_[s.ttype].h}) : 0xffffu;
    unsigned denom = 1;
    while (denom < 8 && (std::min(w, h) + 2 * denom - 1) / (2 * denom) >= need) denom *= 2;
    return jpeg_decode_422(b.data(), b.size(), denom, out);
  }
  if (s.type != 1) return false;
  LavcDec dec;
  std::vector<DecPicture> pics;
  if (dec.open() < 0 || dec.decode(b.data(), b.size(), 0, pics) < 0 || dec.drain(pics) < 0 || pics.empty())
    return false;
  const DecPicture& p = pics.front();
  const uint32_t w2 = (p.width + 1u) & ~1u, cw = (p.width + 1) / 2;
  out.width = p.width;
  out.height = p.height;
  out.y.assign(size_t(w2) * p.height, 0);
  out.uv.assign(size_t(w2) * p.height, 0);
  const uint8_t* u = p.i420.data() + size_t(p.width) * p.height;
  const uint8_t* v = u + size_t(cw) * ((p.height + 1) / 2);
  for (uint32_t r = 0; r < p.height; ++r) {
    std::copy_n(&p.i420[size_t(r) * p.width], p.width, &out.y[size_t(r) * w2]);
    for (uint32_t x = 0; x < cw; ++x) {
      out.uv[size_t(r) * w2 + 2 * x] = u[size_t(r / 2) * cw + x];
      out.uv[size_t(r) * w2 + 2 * x + 1] = v[size_t(r / 2) * cw + x];
    }
  }
  return true;
}

void SceneUnit::draw(const JpegYuv& pic, const Scene& s, unsigned ch) {
  Page& pg = page_[ch];
  if (!s.w[ch] || !s.h[ch] || !pg.w || !pg.h || !pic.width || !pic.height) return;
  const uint32_t w2 = (pic.width + 1u) & ~1u;
  const View v{pic.y.data(), pic.uv.data(), w2, pic.width, pic.height, true, s.rot[ch]};
  const int64_t sx = (int64_t(v.rw()) << 16) / s.w[ch], sy = (int64_t(v.rh()) << 16) / s.h[ch];
  for (uint32_t j = 0; j < s.h[ch]; ++j) {
    const int64_t Y = int64_t(s.y[ch]) + j;
    if (Y < 0 || Y >= int64_t(pg.h)) continue;
    const int64_t ry = std::max<int64_t>(int64_t(j) * sy + sy / 2 - 32768, 0);
    for (uint32_t i = 0; i < s.w[ch]; ++i) {
      const int64_t X = int64_t(s.x[ch]) + i;
      if (X < 0 || X >= int64_t(pg.w)) continue;
      const int64_t rx = std::max<int64_t>(int64_t(i) * sx + sx / 2 - 32768, 0);
      const uint32_t l = uint32_t(v.luma(rx, ry)) * s.gain / 128;
      pg.y[size_t(Y) * pg.w + size_t(X)] = uint8_t(std::min<uint32_t>(l, 255));
      if (!(X & 1)) {
        uint8_t cb, cr;
        v.chroma(rx, ry, cb, cr);
        pg.uv[size_t(Y) * pg.w + size_t(X)] = cb;
        pg.uv[size_t(Y) * pg.w + size_t(X) + 1] = cr;
      }
    }
  }
}

// The pages into the upper half of DSP_buf (where the photo unit's own
// outputs go; it shows nothing in the multi-scene states).
void SceneUnit::show(Dsp& d) {
  uint32_t at = align32(d.dsp_buf() + d.dsp_buf_size() / 2);
  uint32_t bytes = 0;
  for (const Page& p : page_) bytes += align32(p.w) * p.h * 2;
  if (!d.mem().valid(at, bytes ? bytes : 1) || bytes > d.dsp_buf_size() / 2) {
    error_status_ = 2;
    ++d.mutable_counters().bad_fields;
    return;
  }
  for (unsigned ch = 0; ch < 2; ++ch) {
    const Page& p = page_[ch];
    out_pitch_[ch] = align32(p.w);
    out_y_[ch] = at;
    out_uv_[ch] = at + out_pitch_[ch] * p.h;
    at += out_pitch_[ch] * p.h * 2;
    for (uint32_t r = 0; r < p.h; ++r) {
      d.mem().write(out_y_[ch] + r * out_pitch_[ch], &p.y[size_t(r) * p.w], p.w);
      d.mem().write(out_uv_[ch] + r * out_pitch_[ch], &p.uv[size_t(r) * p.w], p.w);
    }
    shown_w_[ch] = p.w;
    shown_h_[ch] = p.h;
  }
  showing_ = true;
  ++pages_;
  ++d.state().decoded_pics;
}

void SceneUnit::on_message(Dsp& d, const Period& p, uint8_t* e) {
  if (p.mode != Mode::Decode || !set_) return;
  put_le16(e + 0x8e, uint16_t(jobs_.size()));
  if (!scene_state(d.state().dec_state)) return;
  put_le32(e + 0x30, error_status_);
  for (unsigned ch = 0; ch < 2; ++ch) {
    Plane pl;
    put_plane_words(e + (ch ? 0x50 : 0x40), output(ch, pl) ? &pl : nullptr);
  }
}

}  // namespace dsp
