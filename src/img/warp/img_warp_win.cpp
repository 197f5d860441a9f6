// Warp window arithmetic (see img_warp_win.h).
#include "src/img/warp/img_warp_win.h"

#include "src/base/printk.h"

namespace {

// Turns a zoom, pan and skew request into a crop window, places an aligned dummy window around it
// and derives the CFA size and coordinate mappings from the result. warp_window_transfer ties the
// steps together: crop first, then the same crop in capture coordinates, then the dummy window.
// The state passed in links successive frames: warp_dummy_fresh stores a size for the mode and
// calc_warp_win only moves a window of that size, so a fresh pass must come before tracking.
// Binning is applied by shifts for factors 0, 1, 2, 4 and 8, and by division otherwise.
constexpr uint32_t kOne = 0x10000u;
constexpr uint32_t kMaxCfaWidth = 1920;
constexpr uint32_t kNoLimit = 10000;
constexpr uint32_t kLimit1080p60 = 900;
constexpr uint32_t kThroughputShare = 460; /* of 1024: the active share of a line */

// Rounds a 16.16 value up to whole pixels: 0x10000 gives 1, 0x10001 gives 2. Window ends use it so
// that a partly used pixel counts as needed.
int64_t ceil_px(int64_t v) { return (v + 0xffff) >> 16; }
uint32_t round_up4(uint32_t v) { return (v + 3u) & ~3u; }
uint32_t nz(uint32_t f) { return f == 0 ? 1u : f; }

// Left (or top) margin of a zoom in 16.16: 0 when there is no zoom.
int64_t zoom_margin(uint32_t size, uint32_t zoom) {
  if (zoom == 0) return 0;
  const int64_t full = int64_t(size) << 16;
  // Shifting by 32 before dividing by a 16.16 zoom leaves the visible size in 16.16. Size 1920 at
  // zoom 0x20000 shows 960 pixels, so the margin is 480 on either side. A zoom below 0x10000 gives
  // a negative margin, which puts the edges outside the window.
  return (full - int64_t((uint64_t(size) << 32) / zoom)) / 2;
}

// An offset in unbinned 16.16 pixels brought into binned pixels.
int32_t binned(int32_t v, uint32_t factor, uint32_t code, bool shift) {
  // The two forms round negative values differently: the shift goes down (-3 >> 1 is -2), the
  // division goes towards zero (-3 / 2 is -1).
  if (shift) return v >> code;
  return v / int32_t(nz(factor));
}

// The crop edges of a request before any pull-back (16.16).
struct Edges {
  int64_t left, top, right, bottom;
};
Edges edges_of(const warp_geo_t& g, uint32_t zx, uint32_t zy, int32_t ox, int32_t oy, int32_t skew) {
  const int64_t lm = zoom_margin(g.width, zx), tm = zoom_margin(g.height, zy);
  const int64_t vis_h = ((int64_t(g.height) << 16) - 2 * tm) >> 16;
  return Edges{lm + ox, tm + oy, (int64_t(g.width) << 16) - lm + ox,
               (int64_t(g.height) << 16) - tm + vis_h * skew + oy};
}

// Moves [lo, hi] inside [0, size << 16] on one axis (the axis' name and
// the messages' letter).
void pull_inside(int64_t& lo, int64_t& hi, uint32_t size, char axis) {
  // The low edge is handled first and moves the whole range, so its length is kept. The high-edge
  // test below must see the moved value: with size 100, -10..95 becomes 0..105 here and then
  // 0..100.
  if (lo < 0) {
    printk("ssr_crop_info.left_top_%c %d < 0", axis, int(lo >> 16));
    hi -= lo;
    lo = 0;
  }
  const int64_t end = int64_t(size) << 16;
  if (hi > end) {
    printk(axis == 'x' ? "ssr_crop_info.right_bot_x %d > width %d" : "ssr_crop_info.right_bot_y %d > height %d",
           int(hi >> 16), int(size));
    const int64_t excess = hi - end;
    hi = end;
    // A range longer than the window cannot be moved back in full; it starts at 0 and is thereby
    // cut to the window size. Otherwise lo moves by the same amount as hi and the length is
    // unchanged.
    if (lo < excess) {
      printk_color(1, "ssr_crop_info->left_top_%c %d < compensate_%c %d!!", axis, int(lo >> 16), axis,
                   int(excess >> 16));
      lo = 0;
    } else {
      lo -= excess;
    }
  }
}

// Pulls the crop's right and bottom edges back where the dummy window ends
// before them; `eis` selects the tracking form of the message.
void cover_check(ssr_crop_t* c, const warp_dummy_t& d, uint32_t w, uint32_t h, bool eis) {
  const char* pre = eis ? "EIS " : "";
  const int64_t right = ceil_px(c->right_bot_x), bottom = ceil_px(c->right_bot_y);
  if (right > int64_t(d.x) + w) {
    printk_color(1, "%sDetect dummy window cannot cover actual window. ssr_crop_win_x (%d ~ %d), dummy_x (%d ~ %d)",
                 pre, int(c->left_top_x >> 16), int(right), int(d.x), int(d.x + w));
    // Takes off whole pixels and keeps the fraction: a right edge of 100.5 counts as 101, so
    // against a dummy end of 98 it drops by 3 to 97.5. The left edge stays, so the crop gets
    // narrower.
    c->right_bot_x -= uint32_t((right - (int64_t(d.x) + w)) << 16);
  }
  if (bottom > int64_t(d.y) + h) {
    printk_color(1, "%sDetect dummy window cannot cover actual window. ssr_crop_win_y (%d ~ %d), dummy_y (%d ~ %d)",
                 pre, int(c->left_top_y >> 16), int(bottom), int(d.y), int(d.y + h));
    c->right_bot_y -= uint32_t((bottom - (int64_t(d.y) + h)) << 16);
  }
}

// The shift form of one coordinate in the capture window: the input
// window's start relative to the capture's, plus the crop coordinate
// scaled by the factor ratio.
uint32_t to_cap_shift(uint32_t vin_start, uint32_t cap_start, uint32_t cap_code, uint32_t up, uint32_t down,
                      uint32_t v) {
  // Signed 64-bit, because the input window may start before the capture window. With starts 100
  // and 20, capture factor 2 and input factor 1, the base is 80 / 2 = 40, and a crop coordinate of
  // 300 adds 150, giving 190.
  const int64_t base = (int64_t(int64_t(vin_start) - int64_t(cap_start)) << 16) >> cap_code;
  return uint32_t(base + int64_t((uint64_t(v) << up) >> down));
}
uint32_t to_cap_div(uint32_t vin_start, uint32_t cap_start, uint32_t cap_f, uint32_t vin_f, uint32_t v) {
  // The start distance is in unbinned pixels, so only the capture factor divides it. cap_f must
  // not be 0; warp_window_transfer passes it through nz first. The crop term multiplies before
  // dividing to keep its fraction.
  const int64_t base = (int64_t(int64_t(vin_start) - int64_t(cap_start)) << 16) / int64_t(cap_f);
  return uint32_t(base + int64_t((uint64_t(vin_f) * v) / cap_f));
}

}  // namespace

// A code of 0x10201 means horizontal 2, vertical 1; a plain 2 means 2 on both axes.
uint32_t warp_binning_h(const warp_geo_t* g) { return g->binning >= kOne ? (g->binning >> 8) & 0xffu : g->binning; }
uint32_t warp_binning_v(const warp_geo_t* g) { return g->binning >= kOne ? g->binning & 0xffu : g->binning; }

uint32_t warp_shift_code(uint32_t factor) {
  switch (factor) {
    case 0:
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    default: return WARP_SHIFT_NONE;
  }
}

int warp_uses_shift(const warp_geo_t* g) {
  // One axis without a shift code is enough to send both axes to the division form.
  return warp_shift_code(warp_binning_h(g)) != WARP_SHIFT_NONE && warp_shift_code(warp_binning_v(g)) != WARP_SHIFT_NONE;
}

int warp_crop_fits(const warp_geo_t* g, uint32_t zoom_x, uint32_t zoom_y, int32_t offset_x, int32_t offset_y,
                   uint32_t reserved, int32_t skew) {
  (void)reserved;
  const uint32_t hb = warp_binning_h(g), vb = warp_binning_v(g);
  const bool shift = warp_uses_shift(g) != 0;
  const uint32_t hs = warp_shift_code(hb), vs = warp_shift_code(vb);
  // Offsets arrive here in unbinned pixels and are reduced first, unlike in warp_crop_compute,
  // which takes them as already given in pixels of the window.
  const int32_t ox = binned(offset_x, hb, hs, shift), oy = binned(offset_y, vb, vs, shift);
  const int32_t sk = binned(skew, vb, vs, shift);
  const Edges e = edges_of(*g, zoom_x, zoom_y, ox, oy, sk);
  if (e.left < 0) {
    printk("ssr_crop_info.left_top_x %d < 0", int(e.left >> 16));
    return -1;
  }
  if (e.top < 0) {
    printk("ssr_crop_info.left_top_y %d < 0", int(e.top >> 16));
    return -1;
  }
  // Compares whole pixels, so an edge less than one pixel past the width still fits: 1920.5 passes
  // for width 1920. The left and top tests above have no such tolerance.
  if ((e.right >> 16) > int64_t(g->width)) {
    printk("ssr_crop_info.right_bot_x %d > width %d", int(e.right >> 16), int(g->width));
    return -1;
  }
  if ((e.bottom >> 16) > int64_t(g->height)) {
    printk("ssr_crop_info.right_bot_y %d > height %d", int(e.bottom >> 16), int(g->height));
    return -1;
  }
  return 0;
}

void warp_crop_compute(const warp_crop_req_t* req, const warp_geo_t* g, ssr_crop_t* out) {
  // The edges stay signed 64-bit until both axes are pulled inside; converting earlier would turn
  // a negative edge into a huge unsigned one.
  Edges e = edges_of(*g, req->zoom_x, req->zoom_y, req->offset_x, req->offset_y, req->skew);
  pull_inside(e.left, e.right, g->width, 'x');
  pull_inside(e.top, e.bottom, g->height, 'y');
  *out = ssr_crop_t{uint32_t(e.left), uint32_t(e.top), uint32_t(e.right), uint32_t(e.bottom)};
}

uint32_t warp_dummy_margin(uint32_t size, uint32_t margin_factor) {
  // Factors up to 1.0 need no margin, and returning here also keeps 0 out of the division. Size
  // 1920 at 0x12000 (1.125) gives (1920 - 1706) / 2 = 107.
  if (margin_factor <= kOne) return 0;
  return (size - uint32_t((uint64_t(size) << 16) / margin_factor)) / 2;
}

void warp_dummy_fresh(warp_win_state_t* st, uint32_t mode, const warp_geo_t* g, ssr_crop_t* crop, int32_t skew,
                      warp_dummy_t* out) {
  (void)skew;
  const uint32_t W = g->width, H = g->height;
  const uint32_t mx = warp_dummy_margin(W, st->margin_factor), my = warp_dummy_margin(H, st->margin_factor);
  uint32_t y = crop->left_top_y >> 16;
  uint32_t h = uint32_t(ceil_px(int64_t(crop->right_bot_y) - crop->left_top_y)) + my;
  // Moving the start up by 5 lines, and by one more to make it even, lengthens the window by the
  // same amount, so its end does not move. A top of 100 with 800 lines and no margin becomes y 94,
  // h 806, then 808 after rounding, ending at 902.
  if (y > 4) {
    y -= 5;
    h += 5;
  }
  if (y & 1u) {
    y -= 1;
    h += 1;
  }
  h = round_up4(h);
  // The height is limited before y, so H - h cannot wrap below zero. y then moves up until the
  // window ends inside the sensor window.
  if (h > H) h = H & ~3u;
  if (y > H - h) y = H - h;
  const uint32_t left = crop->left_top_x >> 16;
  uint32_t x = left < mx ? 0 : left - mx;
  // Two margins are added even when the left one was cut short at x = 0; the surplus then lies on
  // the right.
  uint32_t w = uint32_t(ceil_px(int64_t(crop->right_bot_x) - crop->left_top_x)) + 2 * mx;
  if (x & 1u) {
    x -= 1;
    w += 1;
  }
  w = round_up4(w);
  if (w > (W & ~3u)) w = W & ~3u;
  if (x > W - w) x = W - w;
  const uint32_t m = mode < WARP_MODES ? mode : uint32_t(WARP_MODE_VIDEO);
  // This is the size that calc_warp_win keeps using for the mode until the next fresh pass. An
  // unknown mode shares the video slot.
  st->dummy_w[m] = w;
  st->dummy_h[m] = h;
  *out = warp_dummy_t{x, y, w, h, {0, 0}};
  cover_check(crop, *out, w, h, false);
}

void calc_warp_win(warp_win_state_t* st, uint32_t mode, const warp_geo_t* g, ssr_crop_t* crop, int32_t skew,
                   warp_dummy_t* out) {
  const uint32_t m = mode < WARP_MODES ? mode : uint32_t(WARP_MODE_VIDEO);
  const uint32_t W = g->width, H = g->height;
  const uint32_t w = st->dummy_w[m], h = st->dummy_h[m];
  // Only reported; the calculation goes on with the stored zero.
  if (h == 0) printk_color(1, "calc_warp_win: dummy_h_bak == 0!");
  // Follows the same steps as the fresh pass (up 5, then even), so an unchanged crop top gives the
  // same y, apart from the limits.
  int64_t y = crop->left_top_y >> 16;
  if (y > 4) y -= 5;
  if (y & 1) y -= 1;
  const int64_t y_max = int64_t(H) - h;
  if (y > y_max) {
    // When the window cannot go as low as wanted, the crop moves sideways by the skew of the
    // missing lines: 4 lines at 0x8000 (half a pixel) move it by 2 pixels. This must precede the
    // read of left_top_x below, so that x follows the moved crop.
    const int64_t move = int64_t(skew) * (y - y_max);
    crop->left_top_x = uint32_t(int64_t(crop->left_top_x) + move);
    crop->right_bot_x = uint32_t(int64_t(crop->right_bot_x) + move);
    y = y_max < 0 ? 0 : y_max;
  }
  const uint32_t mx = warp_dummy_margin(W, st->margin_factor);
  const uint32_t left = crop->left_top_x >> 16;
  int64_t x = left < mx ? 0 : left - mx;
  // Whole-pixel skew over the full window height. Only a negative value moves x, since the lines
  // then drift to the left of the start.
  const int64_t s = (int64_t(h) * skew) >> 16;
  if (s < 0) x = x + s < 0 ? 0 : x + s;
  if (x & 1) x -= 1;
  const int64_t x_max = int64_t(W) - w;
  if (x > x_max) x = x_max < 0 ? 0 : x_max;
  *out = warp_dummy_t{uint32_t(x), uint32_t(y), 0, 0, {0, 0}};
  cover_check(crop, *out, w, h, true);
}

void warp_window_transfer(warp_win_state_t* st, uint32_t mode, int shift_form, const warp_crop_req_t* req,
                          const warp_geo_t* cap, const warp_geo_t* vin, ssr_crop_t* crop, ssr_crop_t* cap_crop,
                          warp_dummy_t* dummy, uint8_t factors[4]) {
  warp_crop_compute(req, vin, crop);
  if (cap == nullptr || cap->binning == 0) {
    // Neutral factors for a capture window that is absent or has binning 0: shift code 0 or
    // divisor 1, both leaving coordinates unchanged.
    const uint8_t f = shift_form ? 0 : 1;
    for (int i = 0; i < 4; ++i) factors[i] = f;
    *cap_crop = *crop;
  } else if (shift_form) {
    // shift_form needs factors and ratios that have a shift code, as WARP_SHIFT_NONE is no usable
    // shift count. For capture 2 and input 1, ch / ih is 2 (code 1) while ih / ch truncates to 0
    // (code 0), so just one direction shifts.
    const uint32_t ch = nz(warp_binning_h(cap)), cv = nz(warp_binning_v(cap));
    const uint32_t ih = nz(warp_binning_h(vin)), iv = nz(warp_binning_v(vin));
    const uint32_t c_i_h = warp_shift_code(ch / ih), c_i_v = warp_shift_code(cv / iv);
    const uint32_t i_c_h = warp_shift_code(ih / ch), i_c_v = warp_shift_code(iv / cv);
    factors[0] = uint8_t(c_i_h);
    factors[1] = uint8_t(c_i_v);
    factors[2] = uint8_t(i_c_h);
    factors[3] = uint8_t(i_c_v);
    const uint32_t cap_h = warp_shift_code(ch), cap_v = warp_shift_code(cv);
    cap_crop->left_top_x = to_cap_shift(vin->start_x, cap->start_x, cap_h, i_c_h, c_i_h, crop->left_top_x);
    cap_crop->right_bot_x = to_cap_shift(vin->start_x, cap->start_x, cap_h, i_c_h, c_i_h, crop->right_bot_x);
    cap_crop->left_top_y = to_cap_shift(vin->start_y, cap->start_y, cap_v, i_c_v, c_i_v, crop->left_top_y);
    cap_crop->right_bot_y = to_cap_shift(vin->start_y, cap->start_y, cap_v, i_c_v, c_i_v, crop->right_bot_y);
  } else {
    const uint32_t ch = nz(warp_binning_h(cap)), cv = nz(warp_binning_v(cap));
    const uint32_t ih = nz(warp_binning_h(vin)), iv = nz(warp_binning_v(vin));
    factors[0] = uint8_t(ch);
    factors[1] = uint8_t(cv);
    factors[2] = uint8_t(ih);
    factors[3] = uint8_t(iv);
    cap_crop->left_top_x = to_cap_div(vin->start_x, cap->start_x, ch, ih, crop->left_top_x);
    cap_crop->right_bot_x = to_cap_div(vin->start_x, cap->start_x, ch, ih, crop->right_bot_x);
    cap_crop->left_top_y = to_cap_div(vin->start_y, cap->start_y, cv, iv, crop->left_top_y);
    cap_crop->right_bot_y = to_cap_div(vin->start_y, cap->start_y, cv, iv, crop->right_bot_y);
  }
  // The capture crop is already final here; the dummy step may still move or trim crop, and that
  // does not reach cap_crop. The flags are one set for both modes: the next transfer consumes
  // them, whichever mode it serves.
  if (st->size_changed || st->zoom_changed || st->recompute) {
    st->size_changed = 0;
    st->zoom_changed = 0;
    st->recompute = 0;
    warp_dummy_fresh(st, mode, vin, crop, req->skew, dummy);
  } else {
    calc_warp_win(st, mode, vin, crop, req->skew, dummy);
  }
}

void warp_cfa_size(const warp_timing_t* t, uint32_t clock, uint32_t dummy_w, uint32_t dummy_h, uint32_t out_w,
                   uint16_t* cfa_w, uint16_t* cfa_h) {
  const uint32_t line = t->line, active = t->line > t->blank ? t->line - t->blank : 0;
  uint32_t limit = kNoLimit;
  if (out_w == 1920 && t->fps_num == 60 && line != 0) {
    // At 60/1 the active share is halved before the comparison: 1920 active of 2200 gives 446,
    // below 460, so the 900-line limit applies. At 60/2 the same line gives 893 and stays
    // unlimited.
    if (t->fps_den == 1 && ((uint64_t(active) << 10) / (2ull * line)) < kThroughputShare) limit = kLimit1080p60;
    if (t->fps_den == 2 && ((uint64_t(active) << 10) / line) < kThroughputShare) limit = kLimit1080p60;
  }
  const uint32_t w = dummy_w < kMaxCfaWidth ? dummy_w : kMaxCfaWidth;
  uint64_t through = UINT64_MAX;
  if (line != 0 && t->fps_num != 0) {
    const uint64_t den = t->fps_den == 0 ? 1 : t->fps_den;
    through = (uint64_t(active) * clock * den) / (uint64_t(line) * t->fps_num * (w + 4u));
  }
  // The smallest bound wins and is rounded up to 4 afterwards, so the result can exceed it by up
  // to 3 lines.
  uint64_t h = dummy_h;
  if (through < h) h = through;
  if (limit < h) h = limit;
  *cfa_h = uint16_t(round_up4(uint32_t(h)));
  *cfa_w = uint16_t((w + 1u) & ~1u);
}

namespace {

// A dimension of the window in CFA pixels: `v` dummy pixels scaled by
// (cfa << 16) / dummy.
uint32_t to_cfa(uint32_t v, uint32_t cfa, uint32_t dummy) {
  if (dummy == 0) return 0;
  // Truncates twice, so results can fall one short: 500 of 1000 dummy pixels at CFA size 900 gives
  // 449, not 450.
  const uint64_t scale = (uint64_t(cfa) << 16) / dummy;
  return uint32_t((uint64_t(v) * scale) >> 16);
}

// Dummy-window pixels to sensor pixels along one axis.
uint32_t to_sensor(uint32_t start, uint32_t v, uint32_t factor, bool shift) {
  return shift ? start + (v << warp_shift_code(factor)) : start + nz(factor) * v;
}
int64_t from_sensor(uint32_t start, uint32_t v, uint32_t factor, bool shift) {
  // Signed, so that a position before the start stays negative for the caller's test. In the
  // division form, a distance smaller than one factor gives 0 instead.
  const int64_t d = int64_t(v) - int64_t(start);
  return shift ? d >> warp_shift_code(factor) : d / int64_t(nz(factor));
}

}  // namespace

int warp_coord_transfer(const warp_xfer_win_t* w, uint32_t type, const uint32_t* in, uint32_t* out) {
  const warp_geo_t& g = *w->vin;
  const bool shift = warp_uses_shift(&g) != 0;
  const uint32_t hf = warp_binning_h(&g), vf = warp_binning_v(&g);
  if (type == 0) {
    // Type 0 writes twelve words. With a crop of 400..1360, in[0] = 1024 is a quarter of 960, so
    // 240; added to 400 and less a dummy x of 350 this makes px 290. The sensor box adds the dummy
    // start back, while the CFA box scales px directly.
    const uint32_t cw = (w->crop->right_bot_x - w->crop->left_top_x) >> 16;
    const uint32_t ch = (w->crop->right_bot_y - w->crop->left_top_y) >> 16;
    const uint32_t px = (w->crop->left_top_x >> 16) + uint32_t((uint64_t(in[0]) * cw) >> 12) - w->dummy->x;
    const uint32_t py = (w->crop->left_top_y >> 16) + uint32_t((uint64_t(in[1]) * ch) >> 12) - w->dummy->y;
    const uint32_t sw = uint32_t((uint64_t(in[2]) * cw) >> 12), sh = uint32_t((uint64_t(in[3]) * ch) >> 12);
    out[0] = to_sensor(g.start_x, w->dummy->x + px, hf, shift);
    out[1] = to_sensor(g.start_y, w->dummy->y + py, vf, shift);
    // Sizes have no origin, so they are converted with start 0.
    out[2] = to_sensor(0, sw, hf, shift);
    out[3] = to_sensor(0, sh, vf, shift);
    out[4] = 0;
    out[5] = 1;
    out[6] = to_cfa(px, w->cfa_w, w->dummy_w);
    out[7] = to_cfa(py, w->cfa_h, w->dummy_h);
    out[8] = to_cfa(sw, w->cfa_w, w->dummy_w);
    out[9] = to_cfa(sh, w->cfa_h, w->dummy_h);
    out[10] = 0;
    out[11] = 0;
    return 0;
  }
  if (type == 1) {
    const int64_t bx = from_sensor(g.start_x, in[0], hf, shift) - w->dummy->x;
    const int64_t by = from_sensor(g.start_y, in[1], vf, shift) - w->dummy->y;
    // Must be tested while still signed, before the casts below. The call still answers 0 for such
    // a box, so callers have to look at the output words to recognise it.
    if (bx < 0 || by < 0) {
      for (int i = 0; i < 6; ++i) out[i] = 0xffffffffu;
      return 0;
    }
    const uint32_t bw = uint32_t(from_sensor(0, in[2], hf, shift)), bh = uint32_t(from_sensor(0, in[3], vf, shift));
    out[0] = to_cfa(uint32_t(bx), w->cfa_w, w->dummy_w);
    out[1] = to_cfa(uint32_t(by), w->cfa_h, w->dummy_h);
    out[2] = to_cfa(bw, w->cfa_w, w->dummy_w);
    out[3] = to_cfa(bh, w->cfa_h, w->dummy_h);
    out[4] = 0;
    out[5] = 0;
    return 0;
  }
  // out is left untouched for an unknown type.
  printk_color(1, "unknown warp coordinate tranfer type %d", int(type));
  return -1;
}
