// The image pipeline's side of the image stabiliser: start, stop, window,
// margin, geometry, deferred start and stop, configuration (see img_eis.h).
#include "src/img/manager/img_eis.h"

#include <string.h>

#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/devices/eis.h"
#include "src/devices/eis_gyro.h"
#include "src/devices/gyro.h"
#include "src/devices/lens.h"
#include "src/devices/sensor.h"
#include "src/drivers/gpio.h"
#include "src/img/dzoom/img_dzoom.h"
#include "src/img/filter/img_dsp.h"
#include "src/img/manager/img_algo.h"
#include "src/img/manager/img_dz.h"
#include "src/mwcore/mw_registry.h"

namespace {

// The warp core's commands (through the sensor-image manager).
enum : uint32_t {
  SENSOR_IMG_SET_ZOOM = 0xb60010e1,
  SENSOR_IMG_GET_OUT_SIZE = 0xb60010e6,
  SENSOR_IMG_GET_ZF = 0xb60010e7,
  SENSOR_IMG_SET_MARGIN_FACTOR = 0xb60010ef,
};

// dis_setup bytes whose bit 7 is an enable flag.
enum : unsigned { kDisMc = 2, kDisRsc = 3, kDisEnable = 4 };

constexpr uint32_t kOneX = 0x10000;
// The stored margin range until 0x1100c sets one (percent).
constexpr uint32_t kDefaultStartPct = 10, kDefaultEndPct = 20;
constexpr uint32_t kMaxPct = 99;
constexpr uint32_t kMaxFps = 60;

uint32_t now_ms() {
  SYSTIM t{};
  get_tim(&t);
  return static_cast<uint32_t>(t.ltime);
}

void lock() {
  if (eis_ctrl.mutex > 0) wai_sem(eis_ctrl.mutex);
}
void unlock() {
  if (eis_ctrl.mutex > 0) sig_sem(eis_ctrl.mutex);
}

void dis_flags(bool on) {
  static const unsigned kBytes[] = {kDisMc, kDisRsc, kDisEnable};
  for (unsigned b : kBytes) {
    if (on)
      eis_dis_setup[b] |= 0x80;
    else
      eis_dis_setup[b] &= 0x7f;
  }
}

// Factor 0 or 1 -> 0, 2 -> 1, 4 -> 2, 8 -> 3, any other -> 0xff.
uint8_t shift_code(uint32_t f) {
  switch (f) {
    case 0:
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    default: return 0xff;
  }
}

// A margin of binned pixels in unbinned ones.
uint32_t unbin(uint32_t v, uint8_t factor, uint8_t code) { return code == 0xff ? v * factor : v << code; }

// (W - W / F) / 2, down to even, minus 2 (0 below), x 256.
uint32_t margin_of(uint32_t w, uint64_t f) {
  if (f == 0) return 0;
  const uint32_t inner = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<uint32_t>(w * kOneX)) / f);
  const int32_t half = (static_cast<int32_t>(w) - static_cast<int32_t>(inner)) / 2;
  const int32_t m = (half & ~1) - 2;
  return m > 0 ? static_cast<uint32_t>(m) * 256u : 0u;
}

uint32_t range_margin(uint32_t pct, uint32_t m) {
  return static_cast<uint32_t>(static_cast<int32_t>(pct * m) / 100) & ~0xffu;
}

void gyro_up() {
  const gyro_info& g = eis_ctx.gyro;
  if (g.power_gpio) gpio_set(g.power_gpio);
  if (g.startup_gpio) gpio_set(g.startup_gpio);
  eis_ctx.stamp = now_ms();
  eis_ctx.gyro_fresh = 0;
  memcpy(eis_ctx.work, eis_ctx.work_start, sizeof eis_ctx.work);
}

// The binning factors of a geometry's binning code.
void take_binning(uint32_t c) {
  const uint32_t h = c >= 0x10000 ? (c >> 8) & 0xffu : c & 0xffu;
  const uint32_t v = c & 0xffu;
  eis_ctx.bin_h = static_cast<uint8_t>(h);
  eis_ctx.bin_v = static_cast<uint8_t>(v);
  eis_ctx.shift_h = shift_code(h);
  eis_ctx.shift_v = shift_code(v);
}

sensor_geometry cur_geometry() {
  uint8_t raw[24] = {};
  sensor_geometry g{};
  if (sensor_get_cur_geometry(raw) != 0) return g;
  g.start_x = load_le32(raw);
  g.start_y = load_le32(raw + 4);
  g.width = load_le32(raw + 8);
  g.height = load_le32(raw + 12);
  g.aspect = load_le32(raw + 16);
  g.downsample = load_le32(raw + 20);
  return g;
}

// The sensor's status, timing and window into the context's copies.
void read_sensor() {
  const sensor_geometry g = cur_geometry();
  eis_ctx.win_w = g.width;
  eis_ctx.win_h = g.height;
  sensor_status st{};
  if (sensor_get_status(&st) == 0) {
    eis_ctx.fps = st.fps_code;
    eis_ctx.fps2 = st.mode_fps;
  }
  sensor_frame_timing ft{};
  if (sensor_get_frame_timing(&ft) == 0) eis_ctx.frame_lines = ft.frame_length;
}

// The gyro arithmetic's parameter record for this camera: a rate of one
// degree per second turns the view by the lens's pixels per degree each
// second (focal length over the cell size, times pi / 180); the gyro's
// sensitivity (raw counts per degree per second) divides. Rates go to
// angular velocities in rad/s x 256.
uint32_t g_gain2;
eis_gain_block g_gains;
eis_offset_block g_offsets;
uint8_t g_timing[8];
// Motion compensation at full strength, no rolling-shutter correction,
// a history of four frames.
constexpr uint8_t kMcStrength = 99, kRscStrength = 0;
constexpr uint32_t kHistory = 4;
// A rate below two raw counts is the gyro's noise.
constexpr int32_t kDeadZone = 2 * 256;

// Gain 2 for the lens's focal length in the context: the view turns by
// the focal length's pixels per degree, so the gain goes with the zoom.
void gyro_gain() {
  const uint32_t cell = eis_ctx.cell_w ? eis_ctx.cell_w / 256u : 100u;    // 0.01 micrometre
  const uint32_t focal = eis_ctx.zoom_focal ? eis_ctx.zoom_focal : 100u;  // 0.01 mm
  // Pixels per degree x 256: focal x 1000 / cell pixels, x pi / 180.
  const uint64_t f_px = static_cast<uint64_t>(focal) * 1000u / cell;
  g_gain2 = static_cast<uint32_t>(f_px * 17453u * 256u / 1000000u);
}

void gyro_parameters() {
  gyro_params gp{};
  gyro_get_params(&gp);
  const uint64_t sense_x = gp.SENSE_X ? gp.SENSE_X : 131u << 8, sense_y = gp.SENSE_Y ? gp.SENSE_Y : 131u << 8;
  gyro_gain();
  g_gains.gain1 = 256;
  // Sensitivities are counts per degree per second x 256: the rates
  // (counts x 256) over them are degrees per second, and a frame's shift
  // comes out in 1/256 pixel, the angular velocities in rad/s x 256.
  g_gains.divisor_x = sense_x * 1000u;
  g_gains.divisor_y = sense_y * 1000u;
  g_gains.factor_x = g_gains.factor_y = 1000u * 256u * 17453u / 1000000u;
  g_offsets.offset_x = static_cast<int32_t>(eis_mean[0]);
  g_offsets.offset_y = static_cast<int32_t>(eis_mean[1]);
  g_offsets.dead_zone_x = g_offsets.dead_zone_y = kDeadZone;
  const uint16_t fps = eis_ctx.fps ? eis_ctx.fps : 30u;
  store_le16(g_timing + 4, fps);
  store_le16(g_timing + 6, fps);
  eis_gyro_params = eis_gyro_param_record{&g_gain2, &g_gains, &g_offsets, g_timing};
  eis_image_params.history_count = kHistory;
  eis_image_params.mc_strength_x = eis_image_params.mc_strength_y = kMcStrength;
  eis_image_params.rsc_strength_x = eis_image_params.rsc_strength_y = kRscStrength;
}

// The digital zoom's current step taken again, centred, so that its
// window follows a new correction margin (nothing without a zoom module or
// before its table is registered).
void rezoom() {
  const MW_MODULE* dz = img_algo_ctx.dzoom_ops;
  if (dz == nullptr || dz->cmd == nullptr) return;
  dzoom_status_t st{};
  if (dz->cmd(MW_IA_DZ_GET_STATUS, mw_arg_of(&st), 0) != 0) return;
  const dzoom_jump_t j{st.step, 0, 0};
  dz->cmd(MW_IA_DZ_JUMP_STEP, mw_arg_of(&j), 0);
}

// The digital zoom's pan (unbinned pixels x 65536): none without the zoom
// module or before its table is registered. Read without its mutex: the
// zoom's frame step asks the stabiliser for its offsets with the mutex
// held, and the pan does not move while the zoom pauses the stabiliser.
void zoom_pan(int32_t pan[2]) {
  if (img_algo_ctx.dzoom_ops == nullptr || dzoom_ctx.state < DZ_IDLE) return;
  pan[0] = dzoom_ctx.pan_x;
  pan[1] = dzoom_ctx.pan_y;
}

eis_services g_services = {img_eis_start,     img_eis_stop,      img_eis_set_window,   img_eis_update_geometry,
                           img_eis_set_range, img_eis_configure, img_eis_pending_step, img_eis_follow_lens};

int mod_set(mw_arg, mw_arg, mw_arg) { return -1; }
int mod_get(mw_arg, mw_arg, mw_arg) { return -1; }
int mod_status(void*) { return -1; }
int mod_cmd(uint32_t code, mw_arg p1, mw_arg p2) { return eis_cmd(code, p1, p2); }

}  // namespace

extern "C" {

const MW_MODULE img_eis_module = {eis_init, eis_enable, eis_disable, mod_set, mod_get, mod_cmd, mod_status};

int img_eis_start(void) {
  lock();
  const uint8_t on = eis_ctrl.enable, pause = eis_ctrl.zoom_pause;
  eis_ctrl.stop_pending = 0;
  unlock();
  if (on) return -1;
  if (!img_algo_ctx.second_valid || pause || eis_ctx.blocked || eis_ctx.fps > eis_ctx.warmup) {
    lock();
    eis_ctrl.start_pending = 1;
    if (!eis_ctrl.enable_pref) eis_ctrl.enable_pref = eis_ctrl.rsc_enable_pref = 1;
    unlock();
    return -1;
  }
  if (!eis_ctx.keep_margin) img_eis_set_range(eis_ctx.start_pct, eis_ctx.end_pct, 0);
  if (eis_ctrl.stabilizer_type == EIS_MODE_GYRO) {
    gyro_up();
    if (eis_ctx.keep_margin) img_eis_update_geometry();
  } else {
    dis_flags(true);
    eis_ctrl.dis_dirty = 1;
  }
  lock();
  eis_st.enabled = 1;
  eis_ctrl.mc_enable = 1;
  eis_ctrl.enable = 1;
  eis_st.valid = 1;
  eis_ctrl.rsc_enable = 1;
  eis_ctrl.start_pending = 0;
  unlock();
  return 0;
}

int img_eis_stop(void) {
  lock();
  eis_ctrl.enable_pref = eis_ctrl.rsc_enable_pref = 0;
  const uint8_t on = eis_ctrl.enable, pause = eis_ctrl.zoom_pause;
  eis_ctrl.start_pending = 0;
  if (on && pause) eis_ctrl.stop_pending = 1;
  unlock();
  if (!on || pause) return -1;
  eis_ctx.win_offset[0] = eis_ctx.win_offset[1] = 0;
  eis_ctx.win_skew[0] = eis_ctx.win_skew[1] = 0;
  if (eis_ctrl.stabilizer_type == EIS_MODE_DSP) {
    dis_flags(false);
    img_dsp_set_dis(eis_dis_setup);
    eis_ctrl.dis_dirty = 0;
  }
  if (!eis_ctx.keep_margin) {
    const uint32_t m = eis_ctx.min_margin ? 2 : 0;
    img_eis_set_range(m, m, 0);
  } else if (eis_ctrl.stabilizer_type == EIS_MODE_GYRO) {
    int32_t off[2] = {0, 0}, skew[2] = {0, 0};
    img_eis_set_window(off, skew);
  }
  lock();
  eis_st.enabled = 0;
  eis_ctrl.mc_enable = 0;
  eis_ctrl.enable = 0;
  eis_st.valid = 0;
  eis_ctrl.rsc_enable = 0;
  eis_ctrl.stop_pending = 0;
  unlock();
  eis_algo_reset();
  return 0;
}

int img_eis_set_window(int32_t* offset, int32_t* skew) {
  if (!eis_ctrl.enable || eis_ctrl.zoom_pause || !offset || !skew) return -1;
  // The offsets are the picture's: the gyro arithmetic has already turned
  // an inverted gyro axis round (turning it again here cancelled that, and
  // the correction doubled the shake), and a hand-set offset is the
  // picture's own.
  const int32_t lines = static_cast<int32_t>(eis_ctx.frame_lines);
  const int32_t sx = lines > 0 ? skew[0] / lines : 0;
  int32_t sy = lines > 0 ? skew[1] / lines : 0;
  if (eis_cfg.rs_active & eis_cfg.rs_y) sy = 0;
  // The window is the digital zoom's, moved by the correction: its pan
  // and the offsets together (the zoom's own window adds the offsets to
  // its pan the same way). The offsets alone threw a zoomed-in pan away
  // for as long as the stabiliser ran.
  int32_t pan[2] = {0, 0};
  zoom_pan(pan);
  uint32_t req[8] = {0,
                     eis_ctx.zoom_x,
                     eis_ctx.zoom_y,
                     static_cast<uint32_t>(pan[0] + offset[0]),
                     static_cast<uint32_t>(pan[1] + offset[1]),
                     static_cast<uint32_t>(sx),
                     static_cast<uint32_t>(sy),
                     1};
  QMV_sensor_img_cmd(SENSOR_IMG_SET_ZOOM, mw_arg_of(req), 0);
  eis_ctx.win_offset[0] = offset[0];
  eis_ctx.win_offset[1] = offset[1];
  eis_ctx.win_skew[0] = sx;
  eis_ctx.win_skew[1] = sy;
  return 0;
}

int img_eis_set_margin(uint8_t start, uint8_t end) {
  // A percentage of 100 or more would leave no picture: kept below.
  const uint64_t s = start > kMaxPct ? kMaxPct : start;
  const uint64_t e = end > kMaxPct ? kMaxPct : end;
  uint64_t p = s * kOneX;
  uint32_t ratio = 1;
  const uint32_t fmin = eis_ctx.focal_min, fmax = eis_ctx.focal_max;
  if (eis_ctx.lens_zoom && fmin != 0 && fmax > fmin) {
    ratio = eis_ctx.zoom_focal / fmin;
    if (ratio == 0) ratio = 1;  // below the wide end: as at the wide end
    const uint64_t grow = (((e > s ? e - s : 0) * kOneX) * (ratio - 1) * fmin) / (fmax - fmin);
    p += static_cast<uint32_t>(grow);
    if (p > kMaxPct * kOneX) p = kMaxPct * kOneX;
  }
  eis_cfg.zoom_ratio_index = static_cast<uint8_t>(ratio);
  eis_ctx.margin_factor = (100ull << 32) / (100ull * kOneX - p);
  // The stabiliser's zoom: the digital zoom's window is this much smaller,
  // so the picture is cropped by the margin and the correction moves the
  // crop within it (also at the wide end).
  eis_st.factor = static_cast<uint32_t>(eis_ctx.margin_factor);
  const uint64_t warp = (100ull << 32) / (100ull * kOneX - (eis_cfg.rate_perct * p) / 100u);
  return QMV_sensor_img_cmd(SENSOR_IMG_SET_MARGIN_FACTOR, static_cast<mw_arg>(warp), 0);
}

int img_eis_update_geometry(void) {
  uint32_t z[3] = {1, 0, 0};
  if (QMV_sensor_img_cmd(SENSOR_IMG_GET_ZF, mw_arg_of(z), 0) == 0) {
    eis_ctx.ratio_x = z[1];
    eis_ctx.ratio_y = z[2];
  }
  z[0] = 0;
  z[1] = z[2] = kOneX;
  if (QMV_sensor_img_cmd(SENSOR_IMG_GET_ZF, mw_arg_of(z), 0) != 0) z[1] = z[2] = kOneX;
  // A zoom the warp core does not report counts as 1x.
  eis_ctx.zoom_x = z[1] ? z[1] : kOneX;
  eis_ctx.zoom_y = z[2] ? z[2] : kOneX;
  const uint32_t h = eis_ctx.win_h, w = eis_ctx.win_w;
  const uint32_t inner_h =
      static_cast<uint32_t>(static_cast<uint64_t>(static_cast<uint32_t>(h * kOneX)) / eis_ctx.zoom_y);
  eis_ctx.v_slack = (h > inner_h ? h - inner_h : 0) * 128u;
  eis_algo_reset_delay(eis_ctx.gyro_delay, eis_ctx.v_slack);
  uint32_t mx = margin_of(w, eis_ctx.margin_factor), my = margin_of(h, eis_ctx.margin_factor);
  take_binning(cur_geometry().downsample);
  const uint32_t first = eis_cfg.trans_perct, second = eis_cfg.rate_perct;
  uint32_t fx = range_margin(first, mx), fy = range_margin(first, my);
  uint32_t sx = range_margin(second, mx), sy = range_margin(second, my);
  const uint8_t bh = eis_ctx.bin_h, bv = eis_ctx.bin_v, ch = eis_ctx.shift_h, cv = eis_ctx.shift_v;
  eis_ctx.margin_x = mx = unbin(mx, bh, ch);
  eis_ctx.first_mx = fx = unbin(fx, bh, ch);
  eis_ctx.second_mx = sx = unbin(sx, bh, ch);
  eis_ctx.margin_y = my = unbin(my, bv, cv);
  eis_ctx.first_my = fy = unbin(fy, bv, cv);
  eis_ctx.second_my = sy = unbin(sy, bv, cv);
  // The gyro arithmetic keeps its shifts inside the margins.
  eis_limits.trans_limit_x = static_cast<int32_t>(fx);
  eis_limits.trans_limit_y = static_cast<int32_t>(fy);
  eis_limits.rate_limit_x = static_cast<int32_t>(sx);
  eis_limits.rate_limit_y = static_cast<int32_t>(sy);
  uint32_t out[2] = {0, 0};
  if (QMV_sensor_img_cmd(SENSOR_IMG_GET_OUT_SIZE, mw_arg_of(out), 0) == 0) {
    eis_ctx.out_w = out[0];
    eis_ctx.out_h = out[1];
  }
  eis_cfg.G_ch_high_limit = eis_cfg.G_high_limit_w + 128u;
  printk_color(3, "G_ch_high_limit=%d, G_high_limit_w=%d", static_cast<int>(eis_cfg.G_ch_high_limit),
               static_cast<int>(eis_cfg.G_high_limit_w));
  return 0;
}

void img_eis_gyro_power(uint32_t on, uint32_t keep_stamp) {
  const uint8_t b = eis_ctx.gyro.startup_gpio;
  if (!b) return;
  if (on == 1) {
    gpio_set(b);
    if (!keep_stamp) {
      eis_ctx.stamp = now_ms();
      eis_ctx.gyro_fresh = 0;
    }
    memcpy(eis_ctx.work, eis_ctx.work_start, sizeof eis_ctx.work);
  } else if (on == 0) {
    gpio_clr(b);
  }
}

int img_eis_apply_dis(void) {
  img_dsp_set_dis(eis_dis_setup);
  eis_ctrl.dis_dirty = 0;
  return 0;
}

int img_eis_set_range(uint32_t start, uint32_t end, uint32_t keep) {
  if (start > kMaxPct) start = kMaxPct;
  if (end > kMaxPct) end = kMaxPct;
  if (end < start) end = start;
  const int r = img_eis_set_margin(static_cast<uint8_t>(start), static_cast<uint8_t>(end));
  rezoom();
  if (keep) {
    eis_ctx.end_pct = end;
    eis_ctx.start_pct = start;
  }
  return r;
}

void img_eis_pending_step(void) {
  if (!eis_ctrl.start_pending && !eis_ctrl.stop_pending) return;
  if (eis_ctrl.zoom_pause || eis_ctx.blocked || img_algo_ctx.second_valid != 1) return;
  if (eis_ctrl.start_pending) {
    if (eis_ctx.fps > eis_ctx.warmup) {
      ++eis_ctx.warmup;
      return;
    }
    lock();
    const uint8_t rsc = eis_ctrl.rsc_enable_pref;
    unlock();
    img_eis_start();
    lock();
    eis_ctrl.rsc_enable = eis_st.valid = rsc;
    eis_ctrl.enable_pref = eis_ctrl.rsc_enable_pref = 0;
    unlock();
    if (eis_ctrl.stabilizer_type == EIS_MODE_DSP) {
      if (rsc)
        eis_dis_setup[kDisRsc] |= 0x80;
      else
        eis_dis_setup[kDisRsc] &= 0x7f;
      eis_ctrl.dis_dirty = 1;
    }
  }
  if (eis_ctrl.stop_pending) img_eis_stop();
}

void img_eis_follow_lens(void) {
  if (eis_ctrl.stabilizer_type != EIS_MODE_GYRO || !eis_ctx.lens_zoom) return;
  lens_zoom_status zs{};
  if (lens_get_zoom_status(&zs) != 0 || zs.status == 3) return;
  const bool moving = zs.status != 0;
  // At rest where it was last followed: nothing new. The frame the lens
  // comes to rest on is followed too, so the gain is the end position's.
  if (!moving && zs.focal == eis_ctx.zoom_focal) return;
  eis_ctx.zoom_focal = zs.focal;
  eis_ctx.focal = zs.focal * 256u / 100u;
  gyro_gain();
  const uint32_t ratio = eis_ctx.focal_min ? zs.focal / eis_ctx.focal_min : 1;
  constexpr uint32_t kRounds = sizeof eis_cfg.zoom_round / sizeof eis_cfg.zoom_round[0];
  if (moving)
    printk_color(1, "zp_focal=%d, o-zoomX = %d, rounding_ratio=%d", static_cast<int>(eis_ctx.focal),
                 static_cast<int>(ratio), static_cast<int>(ratio < kRounds ? eis_cfg.zoom_round[ratio] : 0u));
  if (ratio != eis_cfg.zoom_ratio_index &&
      ((eis_ctx.keep_margin && !eis_ctx.blocked) || (!eis_ctx.keep_margin && eis_ctrl.enable))) {
    img_eis_set_range(eis_ctx.start_pct, eis_ctx.end_pct, 0);
    eis_cfg.zoom_ratio_index = static_cast<uint8_t>(ratio);
  }
}

int img_eis_configure(void) {
  const uint8_t type = eis_ctrl.stabilizer_type;
  if (type == EIS_MODE_DSP && eis_ctx.ring_base == nullptr) {
    if (img_eis_set_dis_hist_buf() != 0) return -1;
  }
  if (eis_ctx.start_pct == 0 && eis_ctx.end_pct == 0) {
    eis_ctx.start_pct = kDefaultStartPct;
    eis_ctx.end_pct = kDefaultEndPct;
  }
  if (eis_ctx.end_pct < eis_ctx.start_pct) eis_ctx.end_pct = eis_ctx.start_pct;
  gyro_get_handler(&eis_ctx.gyro);
  LENS_INFO li{};
  if (lens_get_info(&li) == 0) {
    eis_ctx.lens_zoom = li.capability & 1u;
    eis_ctx.focal_min = li.focal_wide;
    eis_ctx.focal_max = li.focal_tele;
  }
  lens_zoom_status zs{};
  eis_ctx.zoom_focal = lens_get_zoom_status(&zs) == 0 && zs.status != 3 ? zs.focal : eis_ctx.focal_min;
  eis_ctx.focal = eis_ctx.zoom_focal * 256u / 100u;
  sensor_name_info ni{};
  if (sensor_get_name(&ni) == 0) {
    eis_ctx.cell_w = (ni.cell_w ? ni.cell_w : 100u) * 256u;
    eis_ctx.cell_h = (ni.cell_h ? ni.cell_h : 100u) * 256u;
  }
  read_sensor();
  const uint32_t fps = eis_ctx.fps ? eis_ctx.fps : 30u;
  eis_ctx.frame_period = static_cast<uint8_t>(eis_frame_period(fps));
  if (eis_ctx.margin_factor == 0) eis_ctx.margin_factor = kOneX;
  QMV_sensor_img_cmd(SENSOR_IMG_SET_MARGIN_FACTOR, static_cast<mw_arg>(eis_ctx.margin_factor), 0);
  sensor_status st{};
  sensor_get_status(&st);
  if (type == EIS_MODE_DSP) {
    store_le16(eis_dis_setup + 8,
               static_cast<uint16_t>((load_le16(eis_dis_setup + 8) & 0xf000u) | ((eis_ctx.cell_w / 256u) & 0xfffu)));
    store_le16(eis_dis_setup + 10,
               static_cast<uint16_t>((load_le16(eis_dis_setup + 10) & 0xf000u) | ((eis_ctx.cell_h / 256u) & 0xfffu)));
    eis_ctx.min_margin = 1;
    eis_ctx.blocked = st.mode == 0 || st.mode == 5 || st.mode == 10 || st.mode == 11 || fps > kMaxFps;
  } else if (type == EIS_MODE_GYRO) {
    eis_ctx.min_margin = (eis_ctx.win_h % 4u) != 0;
    eis_ctx.blocked = st.mode == 10 || st.mode == 11 || fps > kMaxFps;
    if (!eis_ctx.blocked) eis_ctx.warmup = 0;
    gyro_parameters();
    _eis_algo_init();
  }
  if (eis_ctx.min_margin) {
    if (eis_ctx.start_pct < 2) eis_ctx.start_pct = 2;
    if (eis_ctx.end_pct < 2) eis_ctx.end_pct = 2;
  }
  if (eis_ctx.keep_margin)
    img_eis_set_range(eis_ctx.start_pct, eis_ctx.end_pct, 0);
  else if (!eis_ctrl.enable)
    img_eis_set_range(eis_ctx.min_margin ? 2 : 0, eis_ctx.min_margin ? 2 : 0, 0);
  else
    img_eis_set_range(eis_ctx.start_pct, eis_ctx.end_pct, 0);
  return 0;
}

int img_eis_register(void) {
  eis_set_services(&g_services);
  return img_eis_task_start();
}

}  // extern "C"
