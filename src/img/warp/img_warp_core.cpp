// The warp core: context, setters and warp requests (see img_warp_core.h).
#include "src/img/warp/img_warp_core.h"

#include <cstring>

#include "src/base/printk.h"
#include "src/devices/sensor.h"
#include "src/drivers/hal_call.h"
#include "src/img/filter/img_dsp_port.h"

img_warp_core_ctx_t img_warp_core_ctx;

namespace {

img_warp_core_ctx_t& g = img_warp_core_ctx;
warp_geo_t g_store[WARP_MODES];

constexpr uint32_t kOne = 0x10000u;
// DSP modes that take a warp besides ENCODE_MODE (0), and the encoder
// states that do not.
constexpr uint8_t kLiveModeA = 5, kLiveModeB = 8;
constexpr uint16_t kEncRjpegResumable = 5, kEncUnknownState = 6;

uint32_t one_if_zero(uint32_t v) { return v == 0 ? kOne : v; }
uint32_t pipe_of(uint32_t mode) { return mode < WARP_MODES ? mode : uint32_t(WARP_MODE_VIDEO); }

void set_flags_initial() {
  g.win.size_changed = 1;
  g.win.zoom_changed = 1;
  g.win.recompute = 1;
}

// Whether the DSP takes a video warp now.
bool dsp_live() {
  const img_dsp_port* p = img_dsp_get_port();
  if (p == nullptr || p->dsp_mode == nullptr || p->enc_state == nullptr) return false;
  const uint8_t m = p->dsp_mode();
  if (m != 0 && m != kLiveModeA && m != kLiveModeB) return false;
  const uint16_t s = p->enc_state();
  return s != kEncRjpegResumable && s != kEncUnknownState;
}

// After a setter: for the video pipe while the DSP is live, the windows
// are recomputed and the warp sent.
int apply(uint32_t mode) {
  if (mode != WARP_MODE_VIDEO || !dsp_live()) return 0;
  int r = img_warp_core_calc(WARP_MODE_VIDEO, 0);
  if (r != 0) {
    printk("calc warp fail");
    return r;
  }
  r = img_warp_core_send(WARP_MODE_VIDEO);
  if (r != 0) printk("set warp fail");
  return r;
}

// An unbinned value into binned pixels along an axis of the window.
int32_t to_binned(int32_t v, uint32_t factor, bool shift) {
  if (shift) return v >> warp_shift_code(factor);
  return v / int32_t(factor == 0 ? 1 : factor);
}

uint8_t ratio_of(uint8_t f, bool shift) { return shift ? img_warp_core_get_smp_factor(f) : f; }

// The output size of a pipe's calculation: the size set since the last
// calculation becomes this pipe's; a pipe never given one takes the video
// pipe's (a still in a recording: the movie's size), else the size set
// last.
void take_size(uint32_t m) {
  if (g.out_pending) {
    g.pipe_w[m] = g.out_w;
    g.pipe_h[m] = g.out_h;
    g.pipe_sized[m] = 1;
    g.out_pending = 0;
  }
  if (g.pipe_sized[m]) return;
  const bool video = g.pipe_sized[WARP_MODE_VIDEO] != 0;
  g.pipe_w[m] = video ? g.pipe_w[WARP_MODE_VIDEO] : g.out_w;
  g.pipe_h[m] = video ? g.pipe_h[WARP_MODE_VIDEO] : g.out_h;
}

// The calculation of a pipe with a zoom (16.16, 0 read as 1x).
int calc_with(uint32_t m, uint32_t skip, uint32_t zoom_x, uint32_t zoom_y);

}  // namespace

int img_warp_core_set_input_win(uint32_t mode, const warp_geo_t* win) {
  if (win == nullptr) return -1;
  g_store[pipe_of(mode)] = *win;
  return 0;
}

int img_warp_core_get_input_win(uint32_t mode, warp_geo_t* out) {
  if (out == nullptr) return -1;
  *out = g_store[pipe_of(mode)];
  return 0;
}

int img_warp_core_set_output_size(uint32_t width, uint32_t height) {
  g.out_w = width;
  g.out_h = height;
  g.out_pending = 1;
  g.win.size_changed = 1;
  return 0;
}

int img_warp_core_set_pipe_size(uint32_t mode, uint32_t width, uint32_t height) {
  const uint32_t m = pipe_of(mode);
  g.pipe_w[m] = width;
  g.pipe_h[m] = height;
  g.pipe_sized[m] = 1;
  g.win.size_changed = 1;
  return 0;
}

int img_warp_core_set_warp_flag(uint16_t flag) {
  g.warp_flag = flag;
  return 0;
}

int img_warp_core_set_margin(uint32_t margin_factor) {
  g.win.margin_factor = margin_factor;
  return 0;
}

int img_warp_core_set_zoom(uint32_t mode, uint32_t zoom_x, uint32_t zoom_y, int32_t offset_x, int32_t offset_y,
                           int32_t skew, uint32_t reserved, uint32_t keep) {
  zoom_x = one_if_zero(zoom_x);
  zoom_y = one_if_zero(zoom_y);
  if (zoom_x != g.zoom_x || zoom_y != g.zoom_y || keep == 0) g.win.zoom_changed = 1;
  g.zoom_x = zoom_x;
  g.zoom_y = zoom_y;
  g.offset_x = offset_x;
  g.offset_y = offset_y;
  g.skew = skew;
  g.reserved = reserved;
  return apply(mode);
}

int img_warp_core_set_eis_scale(uint32_t mode, uint32_t scale_x, uint32_t scale_y) {
  scale_x = one_if_zero(scale_x);
  scale_y = one_if_zero(scale_y);
  if (scale_x != g.eis_x || scale_y != g.eis_y) g.win.zoom_changed = 1;
  g.eis_x = scale_x;
  g.eis_y = scale_y;
  return apply(mode);
}

int img_warp_core_set_table(uint32_t mode, const warp_info* table, const warp_info* second, uint32_t a, uint32_t b,
                            uint32_t c) {
  const uint32_t m = pipe_of(mode);
  g.set[m] = warp_table_set_t{a, b, c, table, second};
  if (m == WARP_MODE_VIDEO) g.win.zoom_changed = 1;
  return apply(mode);
}

int img_warp_core_recompute(void) {
  g.win.recompute = 1;
  return apply(WARP_MODE_VIDEO);
}

int img_warp_core_calc(uint32_t mode, uint32_t skip) { return calc_with(pipe_of(mode), skip, g.zoom_x, g.zoom_y); }

namespace {

int calc_with(uint32_t m, uint32_t skip, uint32_t zoom_x, uint32_t zoom_y) {
  g.vin[m] = g_store[m];
  take_size(m);
  const warp_geo_t& vin = g.vin[m];
  const bool shift = warp_uses_shift(&g.vin[WARP_MODE_VIDEO]) != 0;
  uint32_t zx = one_if_zero(zoom_x), zy = one_if_zero(zoom_y);
  if (g.eis_x != 0 && g.eis_x != kOne) zx = uint32_t((uint64_t(zx) * g.eis_x) >> 16);
  if (g.eis_y != 0 && g.eis_y != kOne) zy = uint32_t((uint64_t(zy) * g.eis_y) >> 16);
  const uint32_t hb = warp_binning_h(&vin), vb = warp_binning_v(&vin);
  const warp_crop_req_t creq = {zx,
                                zy,
                                to_binned(g.offset_x, hb, shift),
                                to_binned(g.offset_y, vb, shift),
                                to_binned(g.skew, vb, shift),
                                uint32_t(to_binned(int32_t(g.reserved), vb, shift))};
  const warp_table_set_t& ts = g.set[m];
  const warp_geo_t* cap = ts.table != nullptr ? &ts.table->calib_win : nullptr;
  uint8_t f[4] = {};
  warp_window_transfer(&g.win, m, shift ? 1 : 0, &creq, cap, &vin, &g.crop[m], &g.cal_crop[m], &g.dummy[m], f);
  if (m == WARP_MODE_VIDEO) {
    uint16_t cw = 0, ch = 0;
    const int r = img_warp_core_calc_cfa_win(m, &cw, &ch);
    if (r != 0) return r;
    g.cfa_w = cw;
    g.cfa_h = ch;
  }
  warp_request_t& rq = g.req[m];
  rq.info1 = skip ? nullptr : ts.table;
  rq.info2 = skip ? nullptr : ts.second;
  rq.ratio = ts.a;
  rq.vert_enable = m == WARP_MODE_VIDEO ? uint8_t(g.warp_flag) : 1;
  rq.bin_h = uint8_t(hb);
  rq.bin_v = uint8_t(vb);
  rq.reserved = 0;
  // Multiplier and divisor of each axis: capture over input, input over
  // capture.
  rq.scale[0] = ratio_of(f[0], shift);
  rq.scale[1] = ratio_of(f[2], shift);
  rq.scale[2] = ratio_of(f[1], shift);
  rq.scale[3] = ratio_of(f[3], shift);
  rq.control = creq.skew;
  rq.dummy = &g.dummy[m];
  rq.cal_crop = &g.cal_crop[m];
  rq.crop = &g.crop[m];
  warp_out_geo_t& geo = g.geo[m];
  geo = warp_out_geo_t{g.pipe_w[m], g.pipe_h[m], ts.b, ts.c, g.cfa_w, g.cfa_h};
  if (m == WARP_MODE_STILL) {
    const ssr_crop_t& c = g.crop[m];
    geo.cfa_w = (c.right_bot_x - c.left_top_x) >> 16;
    geo.cfa_h = (c.right_bot_y - c.left_top_y) >> 16;
    if (skip == 2) g.table_skipped = 1;
  }
  return warp_table_calc(m, &rq, &geo);
}

}  // namespace

int img_warp_core_send(uint32_t mode) {
  const uint32_t m = pipe_of(mode);
  const int r = warp_send_control(m, 0);
  // One warp control holds for every picture the DSP makes from here on:
  // while the video pipe runs, the still's would crop the movie (or the
  // preview) as the still until the next zoom change. The video pipe's
  // goes right behind it.
  if (r == 0 && m == WARP_MODE_STILL && g.geo[WARP_MODE_VIDEO].width != 0 && dsp_live())
    return warp_send_control(WARP_MODE_VIDEO, 0);
  return r;
}

int img_warp_core_compute(uint32_t mode, uint32_t a, uint32_t b) {
  const uint32_t m = pipe_of(mode);
  if (a != 0) g.win.recompute = 1;
  int r = img_warp_core_calc(m, 0);
  if (r == 0 && b != 0) r = img_warp_core_send(m);
  if (r != 0) {
    printk("calc warp fail");
    return -1;
  }
  return 0;
}

int img_warp_core_compute_zoom(uint32_t mode, uint32_t zoom_x, uint32_t zoom_y) {
  const uint32_t m = pipe_of(mode);
  g.win.recompute = 1;  // a zoom of its own: a fresh dummy window
  int r = calc_with(m, 0, zoom_x, zoom_y);
  if (r == 0) r = img_warp_core_send(m);
  if (r != 0) {
    printk("calc warp fail");
    return -1;
  }
  return 0;
}

int img_warp_core_switch(uint32_t mode, uint32_t value) {
  const uint32_t m = pipe_of(mode);
  if (value != 0) return img_warp_core_compute(m, 1, 1);
  // The still's warp off: the DSP's control is the video pipe's again.
  if (m == WARP_MODE_STILL && g.geo[WARP_MODE_VIDEO].width != 0 && dsp_live())
    return warp_send_control(WARP_MODE_VIDEO, 0);
  return 0;
}

int img_warp_core_get_zoom(uint32_t mode, uint32_t* zoom_x, uint32_t* zoom_y) {
  (void)mode;  // one zoom for both pipes: the still shows what the video shows
  if (zoom_x == nullptr || zoom_y == nullptr) return -1;
  *zoom_x = one_if_zero(g.zoom_x);
  *zoom_y = one_if_zero(g.zoom_y);
  return 0;
}

int img_warp_core_apply_record(uint32_t mode, const uint8_t record[76]) {
  (void)mode;
  if (record == nullptr) return -1;
  return warp_set_control(0, record);
}

int img_warp_core_get(uint32_t what, uint32_t* x, uint32_t* y) {
  if (x == nullptr || y == nullptr) return -1;
  if (what == 0) {
    *x = one_if_zero(g.zoom_x);
    *y = one_if_zero(g.zoom_y);
    return 0;
  }
  if (what == 1) {
    // The video pipe's (the stabiliser's read-out).
    const ssr_crop_t& c = g.crop[WARP_MODE_VIDEO];
    const uint32_t cw = c.right_bot_x - c.left_top_x, ch = c.right_bot_y - c.left_top_y;
    if (cw == 0 || ch == 0) {
      *x = *y = 0;
      return -1;
    }
    *x = uint32_t((uint64_t(g.pipe_w[WARP_MODE_VIDEO]) << 32) / cw);
    *y = uint32_t((uint64_t(g.pipe_h[WARP_MODE_VIDEO]) << 32) / ch);
    return 0;
  }
  *x = *y = 0;
  return -1;
}

int img_warp_core_table_in_use(uint32_t mode, uint32_t* out) {
  if (out == nullptr) return -1;
  if (g.table_skipped) {
    g.table_skipped = 0;
    *out = 0;
    return 0;
  }
  const warp_table_set_t& ts = g.set[pipe_of(mode)];
  *out = ts.table != nullptr || ts.second != nullptr ? 1 : 0;
  return 0;
}

uint8_t img_warp_core_get_smp_factor(uint32_t code) {
  if (code <= 3) return uint8_t(1u << code);
  printk_color(1, "img_warp_core_get_smp_factor(): Unknown sft %d", int(code));
  return 0xff;
}

int img_warp_core_calc_cfa_win(uint32_t mode, uint16_t* width, uint16_t* height) {
  sensor_frame_timing t{};
  int r = sensor_get_frame_timing(&t);
  if (r != 0) {
    printk("img_warp_core_calc_cfa_win(): Cannot get frame timing!!!");
    return r;
  }
  const uint32_t clock = get_idsp_freq_hz();
  if (clock == 0 || clock == 0xffffffffu) {
    printk("img_warp_core_calc_cfa_win(): Cannot get idsp freq!!!");
    return -1;
  }
  const uint32_t active = t.info.out_w;
  const uint32_t fps = t.fps == 0xffffu ? 0 : t.fps;
  const warp_timing_t wt = {t.line_length, t.line_length > active ? t.line_length - active : 0, fps, 1};
  const uint32_t m = pipe_of(mode);
  warp_cfa_size(&wt, clock, g.win.dummy_w[m], g.win.dummy_h[m], g.pipe_w[m], width, height);
  return 0;
}

int img_warp_core_coord_transfer(uint32_t type, const uint32_t* in, uint32_t* out) {
  const warp_xfer_win_t w = {&g.vin[WARP_MODE_VIDEO],
                             &g.crop[WARP_MODE_VIDEO],
                             &g.dummy[WARP_MODE_VIDEO],
                             g.win.dummy_w[WARP_MODE_VIDEO],
                             g.win.dummy_h[WARP_MODE_VIDEO],
                             g.cfa_w,
                             g.cfa_h};
  return warp_coord_transfer(&w, type, in, out);
}

void img_warp_core_reset(void) {
  g = img_warp_core_ctx_t{};
  std::memset(g_store, 0, sizeof g_store);
  set_flags_initial();
}
