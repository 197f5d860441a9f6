// Auto white balance (see awb_algo.h).
#include "src/img/aaa/awb_algo.h"

#include <cstring>

#include "src/base/printk.h"
#include "src/img/aaa/aaa_stat_conv.h"
#include "src/img/aaa/calib_cmd.h"
#include "src/img/aaa/img_ae_lv.h"
#include "src/img/manager/img_algo.h"
#include "src/img/manager/img_mode.h"
#include "src/img/manager/img_store.h"

namespace {

// The presets of the AWB modes for this sensor: grey under auto (the
// reference 5000 K), incandescent (3200 K), fluorescent (4000 K), daylight
// (5000 K), cloudy (6500 K), shade (7500 K) and flash (5500 K).
constexpr awb_gain kPreset[AWB_MODES] = {
    {1843, 1024, 1638}, {1370, 1024, 2752}, {1617, 1024, 2061}, {1843, 1024, 1638},
    {2074, 1024, 1330}, {2181, 1024, 1216}, {1920, 1024, 1520},
};

// The neutral bias configuration (three factor pairs of x1).
constexpr uint8_t kNeutralBias[6] = {128, 128, 128, 128, 128, 128};

constexpr uint8_t kHfrModeA = 11, kHfrModeB = 12;
constexpr uint8_t kPreflashMode = 8;

int32_t iabs(int32_t v) { return v < 0 ? -v : v; }

uint8_t video_awb_mode() {
  const uint8_t m = img_store.aaa_param[AAA_OFF_AWB_MODE + 4];
  return m < AWB_MODES ? m : 0;
}

void store_video(const awb_gain& g) {
  awb_state.video = g;
  img_store.video.wb[0] = g.r;
  img_store.video.wb[1] = g.g;
  img_store.video.wb[2] = g.b;
  img_store.video.wb_changed = 1;
}

void store_still(const awb_gain& g) {
  awb_state.still = g;
  img_store.still.wb[0] = g.r;
  img_store.still.wb[1] = g.g;
  img_store.still.wb[2] = g.b;
  img_store.still.wb_changed = 1;
}

// Gray world: the mean gains of every tile with colour.
int gray_world(awb_gain* g) {
  if (img_awb_stat_convert(0) < 0) return 1;
  const uint32_t n = uint32_t(aaa_stat.awb_cols) * aaa_stat.awb_rows;
  uint64_t sr = 0, sb = 0;
  uint32_t count = 0;
  for (uint32_t i = 0; i < n && i < AAA_AWB_TILES_MAX; ++i) {
    if (aaa_stat.awb[i][0] == 0 || aaa_stat.awb[i][2] == 0) continue;
    sr += aaa_stat.awb[i][0];
    sb += aaa_stat.awb[i][2];
    ++count;
  }
  if (count == 0) return 1;
  *g = {static_cast<uint16_t>(sr / count), 1024, static_cast<uint16_t>(sb / count)};
  awb_state.lut_no = 0;
  return 0;
}

// The tile method over the central half of the grid.
void tile_method(awb_gain* g) {
  if (img_awb_stat_convert(0) < 0) {
    printk("----------- AWB Tiles value Error ! ----------- ");
    return;
  }
  const uint32_t rows = aaa_stat.awb_rows, cols = aaa_stat.awb_cols;
  uint64_t sr = 0, sb = 0, sg = 0;
  uint32_t count = 0;
  for (uint32_t r = (rows + 2) / 4; r <= (3 * rows + 2) / 4 && r < rows; ++r)
    for (uint32_t c = (cols + 2) / 4; c <= (3 * cols + 2) / 4 && c < cols; ++c) {
      const uint16_t* t = aaa_stat.awb[r * cols + c];
      if (t[0] == 0 || t[1] == 0 || t[2] == 0) continue;
      sr += (1u << 20) / t[0];
      sb += (1u << 20) / t[2];
      sg += 1024;
      ++count;
    }
  awb_gain& slot = awb_state.tile_avg[awb_ctl.tile_slot % 5];
  if (count == 0) {
    slot = {0, 0, 0};
    return;
  }
  const uint64_t mr = sr / count, mb = sb / count, mg = sg / count;
  if (mr == 0 || mb == 0) {
    slot = {0, 0, 0};
    return;
  }
  *g = {static_cast<uint16_t>(mg * 1024 / mr), 1024, static_cast<uint16_t>(mg * 1024 / mb)};
  slot = {static_cast<uint16_t>(mr * 1024 / mg), 1024, static_cast<uint16_t>(mb * 1024 / mg)};
  awb_ctl.tile_slot = static_cast<uint16_t>((awb_ctl.tile_slot + 1) % 5);
}

uint16_t mix(uint32_t s, uint32_t target, uint32_t cur) {
  return static_cast<uint16_t>((s * target + (64 - s) * cur) / 64);
}

}  // namespace

extern "C" {

awb_param_t awb_param = {AWB_METHOD_GRAY_WORLD, AWB_SPEED_ADAPTIVE, 4, 8, 0, 0};
awb_state_t awb_state;
awb_ctl_t awb_ctl;

// The presets are a golden unit's: this unit's white-balance calibration
// corrects them.
void awb_load_preset(uint32_t mode, awb_gain* out) {
  if (!out) return;
  *out = kPreset[mode < AWB_MODES ? mode : 0];
  awb_cal_apply(&out->r, out->g, &out->b);
}

void awb_init(void) {
  awb_ctl.initialising = 1;
  const uint8_t mode = video_awb_mode();
  const awb_gain* m = kPreset;
  awb_state.large_threshold = uint32_t(4 * (iabs(m[5].r - m[1].r) + iabs(m[5].b - m[1].b)) / 5);
  awb_state.medium_threshold = uint32_t(4 * (iabs(m[2].r - m[1].r) + iabs(m[2].b - m[1].b)) / 5);
  auto blend = [](const awb_gain& a, const awb_gain& b, int wa, int wb, int d) {
    return awb_gain{static_cast<uint16_t>((wa * a.r + wb * b.r) / d), static_cast<uint16_t>((wa * a.g + wb * b.g) / d),
                    static_cast<uint16_t>((wa * a.b + wb * b.b) / d)};
  };
  awb_state.t[0] = blend(m[1], m[2], 3, 2, 5);
  awb_state.t[1] = blend(m[1], m[2], 2, 3, 5);
  awb_state.t[2] = blend(m[4], m[5], 1, 1, 2);
  awb_state.t[3] = m[5];
  awb_state.start_count = mode == awb_state.last_start_mode ? 32 : 0;
  awb_state.last_start_mode = mode;
  awb_state.awb_mode = mode;
  awb_load_preset(mode, &awb_state.preset);
  if (awb_state.video.g == 0) awb_state.video = awb_state.preset;
  for (uint16_t& u : awb_state.user_shift)
    if (u == 0) u = 1024;
  awb_state.lut_no = -1;
  awb_ctl.skip = 0;
  awb_ctl.skip_override = -1;
  awb_ctl.scene_acc = awb_ctl.scene_run = 0;
  awb_ctl.last_d = 0;
  awb_ctl.last_seen = awb_state.video;
  awb_ctl.last_camera_mode = img_algo_ctx.camera_mode;
  awb_ctl.initialising = 0;
}

void awb_bias(const uint8_t cfg[6], awb_gain* g) {
  if (g == nullptr) return;
  const uint8_t* c = cfg ? cfg : kNeutralBias;
  const int32_t r = g->r;
  const awb_gain* t = awb_state.t;
  auto lerp = [r](int32_t x0, int32_t x1, int32_t f0, int32_t f1) {
    return x1 == x0 ? f0 : ((x1 - r) * f0 + (r - x0) * f1) / (x1 - x0);
  };
  int32_t fr, fb;
  if (r <= t[0].r) {
    fr = c[0], fb = c[1];
  } else if (r <= t[1].r) {
    fr = lerp(t[0].r, t[1].r, c[0], c[2]), fb = lerp(t[0].r, t[1].r, c[1], c[3]);
  } else if (r <= t[2].r) {
    fr = c[2], fb = c[3];
  } else if (r > t[3].r) {
    fr = c[4], fb = c[5];
  } else {
    fr = lerp(t[2].r, t[3].r, c[2], c[4]), fb = lerp(t[2].r, t[3].r, c[3], c[5]);
  }
  g->r = static_cast<uint16_t>(uint32_t(g->r) * uint32_t(fr) / 128);
  g->b = static_cast<uint16_t>(uint32_t(g->b) * uint32_t(fb) / 128);
  g->r = static_cast<uint16_t>(uint32_t(g->r) * awb_state.user_shift[0] / 1024);
  g->g = static_cast<uint16_t>(uint32_t(g->g) * awb_state.user_shift[1] / 1024);
  g->b = static_cast<uint16_t>(uint32_t(g->b) * awb_state.user_shift[2] / 1024);
}

int32_t awb_speed(const awb_gain* cur, const awb_gain* target, int32_t* speed, int32_t* hold) {
  awb_ctl_t& k = awb_ctl;
  const int32_t jump = iabs(cur->r - k.last_seen.r) + iabs(cur->b - k.last_seen.b);
  k.last_seen = *cur;
  if (jump > 120) k.scene_acc = 0;
  const int32_t d = iabs(cur->r - target->r) + iabs(cur->b - target->b);
  int32_t h = iabs(cur->r - target->r);
  int32_t s = *speed;
  if (d < 36) {
    k.scene_acc = 0;
    s = (s >= 62 || d < 12) ? 64 : (s + 3 > 64 ? 64 : s + 3);
  } else if (awb_param.speed_param == AWB_SPEED_ADAPTIVE) {
    const uint16_t lv = ae_get_lv();
    const int32_t dlv = iabs(int32_t(lv) - int32_t(k.last_lv));
    if (jump > int32_t(awb_state.large_threshold) || dlv > 300) {
      k.scene_acc = 120;
      s = 4;
      if (k.debug) printk("------ d50_a : c = %d, s = %d------", int(jump), int(dlv));
    } else if (jump > int32_t(awb_state.medium_threshold) || dlv > 150) {
      k.scene_acc = 80;
      s = 3;
      if (k.debug) printk("------ d40_a : c = %d, s = %d------", int(jump), int(dlv));
    } else {
      if (k.debug) printk("------ ad_ad : %d------", int(jump));
      if (d > k.last_d) {
        k.scene_acc = 0;
        s = 2;
      } else {
        ++k.scene_acc;
        if (d == k.last_d && ++k.scene_run > 10) {
          k.scene_acc += 40;
          k.scene_run = 0;
        }
        if (k.scene_acc < 60)
          s = 2;
        else if (k.scene_acc < 100)
          s = 3;
        else if (k.scene_acc < 140)
          s = 4;
        else if (k.scene_acc < 180)
          s = 5;
        else {
          s = 6;
          k.scene_acc = 220;
        }
      }
    }
    k.last_lv = lv;
  } else {
    s = awb_param.speed_param;
  }
  // The start ramp: fast at first, easing to the running speed.
  if (!k.initialising && awb_state.start_count < AWB_START_DONE) {
    if (awb_state.start_count < 32)
      s = 12;
    else
      s = s + (12 - s) * (48 - int32_t(awb_state.start_count)) / 16;
    if (++awb_state.start_count == AWB_START_DONE) k.scene_acc = 0;
    h = 2;
  }
  k.last_d = d + 24;
  if (h < 0) h = 0;
  if (s > 64) s = 64;
  if (s < 0) s = 0;
  *speed = s;
  if (hold) *hold = h;
  return d;
}

int awb_compute_gains(uint8_t next_mode, awb_gain* g) {
  (void)next_mode;
  if (awb_param.lock_enable != 0 && awb_param.lock == 1) {
    *g = awb_state.preset;
    awb_ctl.skip = static_cast<int16_t>(awb_param.speed_video * 10);
    return 0;
  }
  switch (awb_param.method) {
    case AWB_METHOD_GRAY_WORLD: return gray_world(g) == 0 ? 0 : 1;
    case AWB_METHOD_TILE:
      awb_ctl.skip = 4;
      tile_method(g);
      return -1;
    default: return -1;  // no search of this method: the gains stay
  }
}

int awb_run_frame(uint8_t* video_busy, uint8_t* still_busy) {
  awb_ctl_t& k = awb_ctl;
  const uint8_t next = img_get_next_mode();
  if (next == kPreflashMode) k.skip = 0;
  const uint8_t cam = img_algo_ctx.camera_mode;
  if (cam != k.last_camera_mode) {
    k.last_camera_mode = cam;
    store_video(awb_state.video);
    k.skip = 2;
    return 0;
  }
  if (k.skip >= 1) {
    --k.skip;
    return 0;
  }
  if (video_busy) *video_busy = 1;
  const bool hfr = cam == kHfrModeA || cam == kHfrModeB;
  const uint8_t speed = hfr ? awb_param.speed_hfr : awb_param.speed_video;
  const uint8_t mode = video_awb_mode();
  if (mode != awb_state.awb_mode) {
    awb_state.awb_mode = mode;
    awb_load_preset(mode, &awb_state.preset);
  }
  // The interval counts frames at 30 fps.
  k.skip = static_cast<int16_t>(speed);
  awb_gain g = awb_state.video;
  const int r = awb_compute_gains(next, &g);
  if (k.skip_override >= 0) k.skip = k.skip_override;
  if (awb_param.lock_enable != 0 && awb_param.lock == 1) {
    store_video(awb_state.preset);
    store_still(awb_state.preset);
    if (video_busy) *video_busy = 0;
    if (still_busy) *still_busy = 0;
    if (k.debug)
      printk("lut_no = %5d, speed = %5d, awb = %5d,%5d,%5d", int(awb_state.lut_no), int(speed), int(awb_state.preset.r),
             int(awb_state.preset.g), int(awb_state.preset.b));
    return 0;
  }
  if (r == -1) {
    store_video(g);
    return 0;
  }
  // No white found: the preset is the target.
  awb_state.target = r == 1 ? awb_state.preset : g;
  awb_bias(nullptr, &awb_state.target);
  if (still_busy) *still_busy = 2;
  int32_t s = speed, hold = 0;
  const int32_t d = awb_speed(&awb_state.video, &awb_state.target, &s, &hold);
  if (d < 36 && s > 63) {
    if (video_busy) *video_busy = 0;
    return 0;
  }
  if (d < 90 && video_busy) *video_busy = 0;
  const awb_gain& v = awb_state.video;
  const awb_gain& t = awb_state.target;
  const uint32_t us = uint32_t(s);
  const awb_gain n = {mix(us, uint32_t(v.g) * t.r / 1024, v.r), v.g, mix(us, uint32_t(v.g) * t.b / 1024, v.b)};
  store_video(n);
  if (k.debug)
    printk("lut_no = %5d, speed = %5d, awb = %5d,%5d,%5d", int(awb_state.lut_no), int(s), int(n.r), int(n.g), int(n.b));
  return 0;
}

}  // extern "C"
