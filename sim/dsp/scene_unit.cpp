// The multi-scene unit (see scene_unit.h).
#include "sim/dsp/scene_unit.h"

#include <algorithm>

#include "sim/dsp/dec_lavc.h"
#include "sim/dsp/dsp.h"
#include "sim/dsp/pic_view.h"

namespace dsp {

namespace {

// Rounds up to the next multiple of 32 and leaves a multiple as it is: 720 gives 736, 736 stays
// 736, 0 stays 0.
uint32_t align32(uint32_t v) { return (v + 31u) & ~31u; }
// State 9 is set by cmd_setup and takes batches; state 10 is set by cmd_stop and lasts until the
// next on_period puts the decoder back to 0.
bool scene_state(uint32_t s) { return s == 9 || s == 10; }

}  // namespace

// The handlers and the output source capture this, so the unit must stay in place for as long as
// the Dsp may call them.
void SceneUnit::attach(Dsp& d) {
  d.add_command(
      DSP_CMD_MULTI_SCENE_SETUP, Family::Decode, [this](Dsp& dd, const Cmd& c) { cmd_setup(dd, c); },
      "multi scene setup");
  for (dsp_code code : {DSP_CMD_MULTI_SCENE_DECODE, DSP_CMD_MULTI_SCENE_DECODE_ADV, DSP_CMD_MULTI_SCENE_DECODE_ADV2})
    d.add_command(
        code, Family::Decode, [this](Dsp& dd, const Cmd& c) { cmd_batch(dd, c); }, "multi scene decode");
  d.add_command(
      DSP_CMD_H264_DECODE_STOP, Family::Decode, [this](Dsp& dd, const Cmd& c) { cmd_stop(dd, c); }, "h264 decode stop");
  d.add_command(
      DSP_CMD_JPEG_DECODE_THUMBNAIL_WARP, Family::Decode, [this](Dsp& dd, const Cmd& c) { cmd_thumb_warp(dd, c); },
      "jpeg decode thumbnail warp");
  // The source in place must be fetched before it is replaced: read afterwards, prev_src_ would be
  // the new lambda and would call itself without end.
  prev_src_ = d.vout().source(3);
  d.vout().set_source(3, [this](Dsp& dd, unsigned ch, Plane& pl) {
    // Outside the two scene states, or while no page is up, the picture comes from the source that
    // was there before.
    if (scene_state(dd.state().dec_state) && output(ch, pl)) return true;
    return prev_src_ ? prev_src_(dd, ch, pl) : false;
  });
}

// Fills pl from what show() last wrote. On false pl is untouched, which lets attach's lambda hand
// it on to the earlier source.
bool SceneUnit::output(unsigned ch, Plane& pl) const {
  if (!showing_ || ch > 1 || shown_w_[ch] == 0) return false;
  pl.y = out_y_[ch];
  pl.uv = out_uv_[ch];
  pl.pitch = out_pitch_[ch];
  pl.width = shown_w_[ch];
  pl.height = shown_h_[ch];
  // Chroma has as many rows as luma, one Cb, Cr pair for two pixels of a row, so a uv plane is as
  // large as its y plane.
  pl.c422 = true;
  return true;
}

// The pointer leads into the unit's own store, so clear() ends its life; use it at once and don't
// hold it over a period.
const JpegYuv* SceneUnit::kept(unsigned type, uint32_t id) const {
  if (type > 1) return nullptr;
  const auto it = thumbs_[type].find(id);
  return it == thumbs_[type].end() ? nullptr : &it->second;
}

// Leaves w and h alone unless the set-up asked for the capture and gave both sizes; a zero in
// either counts as no capture size.
bool SceneUnit::page_capture_size(uint32_t& w, uint32_t& h) const {
  if (!cap_large_ || !cap_w_ || !cap_h_) return false;
  w = cap_w_;
  h = cap_h_;
  return true;
}

void SceneUnit::reset(Dsp&) {
  clear();
  // The two counts are left out of clear(), so they run on over set-ups and mode changes and start
  // again from zero here.
  pages_ = failed_ = 0;
}

// Shared by reset, the mode changes and cmd_setup. The page buffers and the background stay as
// they are; zero shown sizes and showing_ false are what keep old pages from the output.
void SceneUnit::clear() {
  set_ = showing_ = false;
  jobs_.clear();
  for (auto& t : thumbs_) t.clear();
  for (auto& d : declared_) d.clear();
  for (Save& v : save_) v = Save{};
  cap_large_ = false;
  cap_w_ = cap_h_ = 0;
  // Drops a stop that is still waiting, so that the next period doesn't act on it after the state
  // has been set anew.
  transition_ = 0;
  error_status_ = 0;
  for (unsigned ch = 0; ch < 2; ++ch) shown_w_[ch] = shown_h_[ch] = 0;
}

void SceneUnit::on_mode_change(Dsp&, Mode, Mode) { clear(); }
void SceneUnit::on_mode_entered(Dsp&, Mode) { clear(); }

// Multi-scene set-up: the thumbnails saved (if_save_thumbnail,
// total_thumbnail plus extra_total_thumbnail, their saving size), the large
// ones, if_capture_large_size_thumbnail with its size. The pages from the
// last JPEG decode set-up (background, the two VOUT windows).
void SceneUnit::cmd_setup(Dsp& d, const Cmd& c) {
  DspState& st = d.state();
  const uint32_t s = st.dec_state;
  const uint8_t* dec = d.last_block(DSP_CMD_JPEG_DECODE_SETUP);
  // State 9 isn't among those accepted, so a second set-up needs a stop and the period after it
  // first. A refusal leaves the present set-up as it was; the logged value is 1 for the wrong
  // mode, 2 for the wrong state.
  if (st.mode != Mode::Decode || !(s == 0 || s == 2 || s == 5 || s == 6)) {
    ++d.mutable_counters().bad_fields;
    d.dsp_log(kLogRefused, DSP_CMD_MULTI_SCENE_SETUP, st.mode != Mode::Decode ? 1u : 2u);
    return;
  }
  const auto f = DSP_FIELDS(c, multi_scene_setup);
  // Must come before the fields are stored, since it wipes the saving rules and the capture size
  // too.
  clear();
  set_ = true;
  save_[0] = {f.if_save_thumbnail != 0, uint32_t(f.total_thumbnail) + f.extra_total_thumbnail, f.saving_thumbnail_width,
              f.saving_thumbnail_height};
  save_[1] = {f.if_save_large_thumbnail != 0, f.total_large_thumbnail, f.saving_large_thumbnail_width,
              f.saving_large_thumbnail_height};
  cap_large_ = f.if_capture_large_size_thumbnail != 0;
  cap_w_ = f.large_thumbnail_pic_width;
  cap_h_ = f.large_thumbnail_pic_height;
  // Without a JPEG set-up yet there are no pages, and the background is
  // black.
  bg_[0] = 0x10;
  bg_[1] = bg_[2] = 0x80;
  page_[0].w = page_[0].h = page_[1].w = page_[1].h = 0;
  if (dec) {
    const auto j = DSP_BLOCK_FIELDS(dec, jpeg_decode_setup);
    bg_[0] = j.background_y;
    bg_[1] = j.background_cb;
    bg_[2] = j.background_cr;
    // Sizes are cut to even, 721 to 720: draw() writes Cb at an even column and Cr at the next,
    // which an odd width would put beyond the row.
    page_[0].w = j.vout0_win_width & ~1u;
    page_[0].h = j.vout0_win_height & ~1u;
    page_[1].w = j.vout1_win_width & ~1u;
    page_[1].h = j.vout1_win_height & ~1u;
  }
  // Needs the sizes and the background from above. A batch that doesn't start at scene 0 draws on
  // the pages painted here.
  new_page();
  st.dec_state = 9;
}

void SceneUnit::new_page() {
  for (Page& p : page_) {
    p.y.assign(size_t(p.w) * p.h, bg_[0]);
    p.uv.resize(size_t(p.w) * p.h);
    // The page width is even, so the buffer's length is too and i + 1 stays inside it.
    for (size_t i = 0; i < p.uv.size(); i += 2) {
      p.uv[i] = bg_[1];
      p.uv[i + 1] = bg_[2];
    }
  }
}

// Multi-scene decode: total_scenes, start_scene_num, scene_num, end; per
// scene the main and secondary rectangles, source_base, source_size,
// source_type, rotation, thumbnail_id, decode_only, sec_rotation (four
// scenes). The advanced form (three scenes) adds each scene's input window,
// luman_gain and thumbnail_type (the secondary rotation as the main); its
// second version has main_rotation and sec_rotation of its own and a
// one-bit end.
void SceneUnit::cmd_batch(Dsp& d, const Cmd& c) {
  if (!set_ || d.state().dec_state != 9) {
    ++d.mutable_counters().bad_fields;
    d.dsp_log(kLogRefused, c.code, 1);
    return;
  }
  Scene scenes[4];
  unsigned n = 0;
  bool end = false, first = false;
  // The batch and what the two advanced forms share.
  auto batch_of = [&](const auto& f, unsigned max) {
    // The count comes from the command, so it is held to the number of entries the block has;
    // beyond that the field arrays would be overrun.
    n = std::min<unsigned>(f.scene_num, max);
    end = f.end != 0;
    first = f.start_scene_num == 0;
  };
  auto source_of = [](Scene& s, uint32_t base, uint32_t size, uint32_t type, uint32_t rotation) {
    s.src = DspMem::dsp_addr(base);
    s.size = size;
    s.type = uint8_t(type);
    s.rot[0] = uint8_t(rotation);
  };
  // Generic because the two advanced blocks are different types with the same field names. Index 0
  // of each pair is the main rectangle, 1 the secondary; source and rotation are left to the
  // caller.
  auto adv_of = [&](const auto& f, unsigned i, Scene& s) {
    const int16_t xs[2] = {f.main_output_offset_x[i], f.sec_output_offset_x[i]};
    const int16_t ys[2] = {f.main_output_offset_y[i], f.sec_output_offset_y[i]};
    const uint16_t ws[2] = {f.main_output_width[i], f.sec_output_width[i]};
    const uint16_t hs[2] = {f.main_output_height[i], f.sec_output_height[i]};
    for (unsigned k = 0; k < 2; ++k) {
      s.x[k] = xs[k];
      s.y[k] = ys[k];
      s.w[k] = ws[k];
      s.h[k] = hs[k];
    }
    s.in_x = f.input_offset_x[i];
    s.in_y = f.input_offset_y[i];
    s.in_w = f.input_width[i];
    s.in_h = f.input_height[i];
    s.thumb = f.thumbnail_id[i];
    s.decode_only = f.decode_only[i] != 0;
    s.gain = f.luman_gain[i];
    s.ttype = uint8_t(f.thumbnail_type[i]);
  };
  if (c.code == DSP_CMD_MULTI_SCENE_DECODE) {
    const auto f = DSP_FIELDS(c, multi_scene_decode);
    batch_of(f, 4);
    for (unsigned i = 0; i < n; ++i) {
      Scene& s = scenes[i];
      s.x[0] = f.offset_x[i];
      s.y[0] = f.offset_y[i];
      s.w[0] = f.width[i];
      s.h[0] = f.height[i];
      s.x[1] = f.sec_offset_x[i];
      s.y[1] = f.sec_offset_y[i];
      s.w[1] = f.sec_width[i];
      s.h[1] = f.sec_height[i];
      source_of(s, f.source_base[i], f.source_size[i], f.source_type[i], f.rotation[i]);
      s.thumb = f.thumbnail_id[i];
      s.decode_only = f.decode_only[i] != 0;
      s.rot[1] = uint8_t(f.sec_rotation[i]);
      // 128 is unity, as draw() multiplies luma by gain / 128. This form has no gain or type
      // fields, so its pictures go to type 0.
      s.gain = 128;
      s.ttype = 0;
    }
  } else if (c.code == DSP_CMD_MULTI_SCENE_DECODE_ADV) {
    const auto f = DSP_FIELDS(c, multi_scene_decode_adv);
    batch_of(f, 3);
    for (unsigned i = 0; i < n; ++i) {
      Scene& s = scenes[i];
      adv_of(f, i, s);
      source_of(s, f.source_base[i], f.source_size[i], f.source_type[i], f.rotation[i]);
      // Has to follow source_of, which sets rot[0].
      s.rot[1] = s.rot[0];
    }
  } else {
    const auto f = DSP_FIELDS(c, multi_scene_decode_adv2);
    batch_of(f, 3);
    for (unsigned i = 0; i < n; ++i) {
      Scene& s = scenes[i];
      adv_of(f, i, s);
      source_of(s, f.source_base[i], f.source_size[i], f.source_type[i], f.main_rotation[i]);
      s.rot[1] = uint8_t(f.sec_rotation[i]);
    }
  }
  for (unsigned i = 0; i < n; ++i) {
    Scene& s = scenes[i];
    // A gain of zero is taken as not given, so it means unity and not a black picture.
    if (s.gain == 0) s.gain = 128;
    // A page may span batches. Six scenes could come as four from scene 0 without end, then two
    // from scene 4 with end: the first scene clears the pages, the sixth shows them.
    s.new_page = first && i == 0;
    s.show = end && i + 1 == n;
    jobs_.push_back(s);
  }
  // An empty batch with end set still has to show the page, so it becomes a job without a picture;
  // decode_only keeps run() from drawing anything for it.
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
  // A stop in any other state is ignored without counting a bad field.
  if (!set_ || st.dec_state != 9) return;
  // Scenes still queued are lost. With showing_ off the earlier source takes over at once, while
  // set_ stays on until the next period so that on_message goes on reporting.
  jobs_.clear();
  showing_ = false;
  st.dec_state = 10;
  transition_ = 1;
}

void SceneUnit::on_period(Dsp& d, Period&) {
  DspState& st = d.state();
  // The period after a stop just finishes it: the state goes to 0 and no job runs.
  if (transition_) {
    transition_ = 0;
    set_ = false;
    st.dec_state = 0;
    return;
  }
  if (!set_ || st.dec_state != 9 || jobs_.empty()) return;
  // Copied, since pop_front destroys the element. One job runs per period, so a batch of four
  // scenes takes four periods.
  const Scene s = jobs_.front();
  jobs_.pop_front();
  run(d, s);
}

void SceneUnit::run(Dsp& d, const Scene& s) {
  // A filled warp block marks a thumbnail warp; such a job touches the thumbnails and never the
  // pages.
  if (!s.warp.empty()) {
    error_status_ = thumb_warp(d, s.warp) ? 0 : 2;
    if (error_status_) ++d.mutable_counters().bad_fields;
    return;
  }
  if (s.new_page) new_page();
  JpegYuv pic;
  bool have = false;
  // A scene with a source size is decoded; one without is drawn from the thumbnail kept under its
  // type and id. The second path leaves error_status_ as the last job set it.
  if (s.size) {
    have = decode(d, s, pic);
    if (!have) {
      error_status_ = 2;
      ++failed_;
      ++d.mutable_counters().bad_fields;
    } else {
      error_status_ = 0;
      // Runs for decode_only scenes as well, which is how a picture is stored now and drawn by a
      // later scene. An id of all ones means don't keep.
      if (s.thumb != 0xffffffffu) keep(s, pic);
    }
  } else if (const JpegYuv* k = kept(s.ttype, s.thumb)) {
    pic = window_of(*k, s);
    have = pic.width != 0 && pic.height != 0;
  }
  if (have && !s.decode_only)
    for (unsigned ch = 0; ch < 2; ++ch) draw(pic, s, ch);
  // Not tied to have: when the last scene fails, the page still goes out with the scenes that were
  // drawn.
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
  // Steps and positions are in 1/65536 pixel. Pixel centres are matched: halving 1280 to 640 gives
  // a step of 131072, and column 0 reads at 65536 - 32768, midway between source pixels 0 and 1.
  // Enlarging makes the first position negative, hence the clamp at 0.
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
  // A full store still replaces an id it holds: with a total of 2 and ids 5 and 6 kept, a new 6
  // goes in and a 7 is dropped.
  if (!v.on || (!t.count(s.thumb) && t.size() >= v.total)) return;
  // Without a usable saving size the picture is kept as decoded.
  t[s.thumb] = v.w >= 2 && v.h ? scaled(pic, v.w & ~1u, v.h) : pic;
  // The size the host counts in is noted beside the picture, because the kept one may be smaller
  // through DCT reduction or scaling; window_of converts with it.
  declared_[s.ttype][s.thumb] = {s.in_w ? s.in_w : pic.width, s.in_h ? s.in_h : pic.height};
}

// The part of a kept picture a scene's input window names (in the frame
// of the size the picture was declared with), or the whole picture
// without a window; an empty picture for a window outside it.
JpegYuv SceneUnit::window_of(const JpegYuv& k, const Scene& s) const {
  if (!s.in_w || !s.in_h || s.ttype > 1) return k;
  const auto it = declared_[s.ttype].find(s.thumb);
  // With no declared size the window counts in the kept picture's own pixels.
  const uint32_t dw = it != declared_[s.ttype].end() ? it->second.first : k.width;
  const uint32_t dh = it != declared_[s.ttype].end() ? it->second.second : k.height;
  if (!dw || !dh || s.in_x < 0 || s.in_y < 0) return {};
  // Declared to kept coordinates: with 1920 declared and 960 kept, an offset of 486 becomes 243
  // and then 242, even so that the copied chroma starts on a Cb.
  const uint64_t x0 = (uint64_t(s.in_x) * k.width / dw) & ~1ull, y0 = uint64_t(s.in_y) * k.height / dh;
  uint64_t w = (uint64_t(s.in_w) * k.width / dw) & ~1ull, h = uint64_t(s.in_h) * k.height / dh;
  if (x0 >= k.width || y0 >= k.height) return {};
  // A window that hangs over the right or bottom edge is cut there, not refused.
  if (x0 + w > k.width) w = (k.width - x0) & ~1ull;
  if (y0 + h > k.height) h = k.height - y0;
  if (w < 2 || h == 0) return {};
  // Rows of an odd-width picture are one byte longer, to hold a whole chroma pair. The cut-out has
  // an even width, so its rows lie without padding.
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

// Thumbnail warp: src_thm_id, dst_thm_id, origin_height, mirror_height;
// if_draw_border with the border colour; if_mirror_effect,
// mirror_luma_gain; horz_warp_control and vert_warp_control with the two
// tables on their grids. The block is kept for its turn in the jobs.
void SceneUnit::cmd_thumb_warp(Dsp& d, const Cmd& c) {
  if (!set_ || d.state().dec_state != 9) {
    ++d.mutable_counters().bad_fields;
    d.dsp_log(kLogRefused, c.code, 1);
    return;
  }
  Scene s;
  s.warp.assign(c.b, c.b + 128);
  // Queued behind the scenes, so the warp finds the thumbnails that scenes sent before it have
  // stored.
  jobs_.push_back(std::move(s));
}

// The steps build on each other: scale to the origin height, warp, border, then mirror, so the
// reflection shows the warped and bordered picture. The source and destination ids may be equal,
// as the result is stored last.
bool SceneUnit::thumb_warp(Dsp& d, const std::vector<uint8_t>& b) {
  const auto f = DSP_BLOCK_FIELDS(b.data(), jpeg_decode_thumbnail_warp);
  const JpegYuv* src = kept(0, f.src_thm_id);
  if (!src || !src->width || !src->height) return false;
  const uint32_t w = (src->width + 1u) & ~1u;
  const uint32_t oh = f.origin_height ? f.origin_height : src->height;
  const bool mirror = f.if_mirror_effect != 0;
  // Held to the body's height; a taller mirror would take the row index oh - 1 - k below zero.
  const uint32_t mh = mirror ? std::min<uint32_t>(f.mirror_height, oh) : 0;
  JpegYuv body = oh == src->height && w == src->width ? *src : scaled(*src, w, oh);
  WarpGrid gx, gy;
  if (f.horz_warp_control)
    read_warp(d.mem(), f.warp_horizontal_table_address, f.grid_array_width, f.grid_array_height,
              f.horz_grid_spacing_exponent, f.vert_grid_spacing_exponent, gx);
  if (f.vert_warp_control)
    read_warp(d.mem(), f.warp_vertical_table_address, f.vert_warp_grid_array_width, f.vert_warp_grid_array_height,
              f.vert_warp_horz_grid_spacing_exponent, f.vert_warp_vert_grid_spacing_exponent, gy);
  if (!gx.empty() || !gy.empty()) {
    // The warp reads pixels away from the one it writes, so it needs an unchanged copy to read
    // from.
    const JpegYuv plain = body;
    const View v{plain.y.data(), plain.uv.data(), w, w, oh, true, 0};
    const int64_t maxx = int64_t(w - 1) << 16, maxy = int64_t(oh - 1) << 16;
    for (uint32_t j = 0; j < oh; ++j)
      for (uint32_t i = 0; i < w; ++i) {
        // Table values are sixteenths of a pixel: 16 << 12 is 65536, one pixel. Positions beyond
        // the picture are clamped and repeat its edge.
        const int64_t rx = std::clamp<int64_t>((int64_t(i) << 16) + (int64_t(gx.at(i, j)) << 12), 0, maxx);
        const int64_t ry = std::clamp<int64_t>((int64_t(j) << 16) + (int64_t(gy.at(i, j)) << 12), 0, maxy);
        body.y[size_t(j) * w + i] = v.luma(rx, ry);
        if (!(i & 1u)) v.chroma(rx, ry, body.uv[size_t(j) * w + i], body.uv[size_t(j) * w + i + 1]);
      }
  }
  if (f.if_draw_border)
    for (uint32_t j = 0; j < oh; ++j)
      for (uint32_t i = 0; i < w; ++i) {
        // Leaves the inside alone, giving a border two pixels wide. Adding 2 to i and j, not
        // subtracting it from w and oh, avoids unsigned wrap on tiny pictures.
        if (i >= 2 && i + 2 < w && j >= 2 && j + 2 < oh) continue;
        body.y[size_t(j) * w + i] = f.border_y;
        body.uv[size_t(j) * w + (i & ~1u)] = f.border_u;
        body.uv[size_t(j) * w + (i | 1u)] = f.border_v;
      }
  JpegYuv out;
  out.width = w;
  out.height = oh + mh;
  out.y = body.y;
  out.uv = body.uv;
  const uint32_t gain = f.mirror_luma_gain ? f.mirror_luma_gain : 128;
  // Row oh - 1 comes first, then upwards: with oh 120 and mh 30, rows 120 to 149 repeat rows 119
  // to 90. The gain (128 is unity) acts on luma, clipped at 255; chroma is copied.
  for (uint32_t k = 0; k < mh; ++k) {
    const size_t from = size_t(oh - 1 - k) * w;
    for (uint32_t i = 0; i < w; ++i) out.y.push_back(uint8_t(std::min<uint32_t>(body.y[from + i] * gain / 128, 255)));
    out.uv.insert(out.uv.end(), body.uv.begin() + long(from), body.uv.begin() + long(from + w));
  }
  thumbs_[0][f.dst_thm_id] = std::move(out);
  return true;
}

// Turns either source type into a 4:2:2 picture; false on unreadable memory, an unknown type or a
// failed decode.
bool SceneUnit::decode(Dsp& d, const Scene& s, JpegYuv& out) {
  std::vector<uint8_t> b(s.size);
  if (!d.mem().read(s.src, b.data(), b.size())) return false;
  if (s.type == 0) {
    uint32_t w = 0, h = 0;
    if (!jpeg_read_size(b.data(), b.size(), w, h)) return false;
    // The largest DCT reduction that still covers both rectangles.
    uint32_t need = 1;
    // One figure for all four sides, compared below with the picture's shorter side, so the choice
    // also holds for a rotated scene.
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
  // The drain brings out a picture the decoder holds back until the stream ends; the first picture
  // is the one used.
  if (dec.open() < 0 || dec.decode(b.data(), b.size(), 0, pics) < 0 || dec.drain(pics) < 0 || pics.empty())
    return false;
  const DecPicture& p = pics.front();
  // An odd width rounds up both ways: 641 gives rows of 642 bytes and 321 chroma samples.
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
      // Each 4:2:0 chroma row serves two picture rows (r / 2), which makes the 4:2:2 layout the
      // other methods expect.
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
  // Sizes are taken from the view, not from pic, because the view carries the rotation.
  const int64_t sx = (int64_t(v.rw()) << 16) / s.w[ch], sy = (int64_t(v.rh()) << 16) / s.h[ch];
  for (uint32_t j = 0; j < s.h[ch]; ++j) {
    // Offsets may be negative or run past the page. Clipping skips pixels but source positions
    // still count from the rectangle's own corner, so a 200 wide rectangle at -50 starts a quarter
    // of the way into the picture.
    const int64_t Y = int64_t(s.y[ch]) + j;
    if (Y < 0 || Y >= int64_t(pg.h)) continue;
    const int64_t ry = std::max<int64_t>(int64_t(j) * sy + sy / 2 - 32768, 0);
    for (uint32_t i = 0; i < s.w[ch]; ++i) {
      const int64_t X = int64_t(s.x[ch]) + i;
      if (X < 0 || X >= int64_t(pg.w)) continue;
      const int64_t rx = std::max<int64_t>(int64_t(i) * sx + sx / 2 - 32768, 0);
      // Widened before the gain and clipped after it: 200 at gain 160 gives 250, while 240 gives
      // 300 and is stored as 255.
      const uint32_t l = uint32_t(v.luma(rx, ry)) * s.gain / 128;
      pg.y[size_t(Y) * pg.w + size_t(X)] = uint8_t(std::min<uint32_t>(l, 255));
      // Decided by the page column, not by i, so Cb and Cr keep their places when the rectangle
      // starts at an odd offset.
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
  // Luma and chroma each take pitch times height: a 720x480 page has a pitch of 736 and needs
  // 706560 bytes.
  for (const Page& p : page_) bytes += align32(p.w) * p.h * 2;
  // Checked before anything is written, so on failure the page shown before stays up. With two
  // empty pages one byte is probed instead of none.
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
    // A page of zero width is recorded as such, and output() then declines that channel.
    shown_w_[ch] = p.w;
    shown_h_[ch] = p.h;
  }
  showing_ = true;
  ++pages_;
  ++d.state().decoded_pics;
}

void SceneUnit::on_message(Dsp& d, const Period& p, uint8_t* e) {
  if (p.mode != Mode::Decode || !set_) return;
  // Set ahead of the state check, so the host can read the number of waiting jobs whenever a
  // set-up is in force.
  put_le16(e + 0x8e, uint16_t(jobs_.size()));
  if (!scene_state(d.state().dec_state)) return;
  put_le32(e + 0x30, error_status_);
  for (unsigned ch = 0; ch < 2; ++ch) {
    Plane pl;
    // A channel with nothing to show is passed as null, not as an unfilled plane.
    put_plane_words(e + (ch ? 0x50 : 0x40), output(ch, pl) ? &pl : nullptr);
  }
}

}  // namespace dsp
