// The digital-zoom module's table registration and HR-zoom levels: the
// levels of a sensor mode, the level of a factor and the frame-by-frame
// binning change (see img_dzoom.h).
#include <cstring>

#include "kernel.h"
#include "src/base/printk.h"
#include "src/devices/eis.h"
#include "src/devices/sensor.h"
#include "src/devices/sof.h"
#include "src/img/dzoom/img_dzoom.h"
#include "src/img/manager/img_algo.h"
#include "src/img/sensor/img_sensor.h"
#include "src/mwcore/mw_registry.h"

namespace {

// All code below works on this one shared context. The public calls take its mutex themselves,
// while dzoom_hrz_off_, dzoom_levels_ and the level search take none; the calls to them in this
// file are made with it held.
dzoom_ctx_t& g = dzoom_ctx;
uint8_t g_stage;           // the binning change's next stage
uint8_t g_timing_copy[8];  // the sensor timing kept at stage 1

// 1.0 in 16.16 fixed point, the unit of the zoom factors and of the level ratios.
constexpr uint32_t kOne = 0x10000u;
constexpr uint32_t kSensorCmdHrzoomInfo = 0x00080001u;  // the driver's HR-zoom description of a mode
constexpr uint32_t kSensorCmdSwitchStart = 0x50001u, kSensorCmdSwitchEnd = 0x50002u;
constexpr uint32_t kIs2RepeatFrame = 0xb6001038u;
constexpr uint32_t kIs2SendVinWindow = 0xb6001031u;
constexpr uint32_t kIs2SensorInput = 0xb6001034u;
constexpr uint32_t kIaFpnCmd = 0xc5001070u, kIaVignetteCmd = 0xc5001071u;

// With no positive mutex id the work goes ahead unlocked instead of failing.
void lock() {
  if (g.mutex > 0) loc_mtx(g.mutex);
}
void unlock() {
  if (g.mutex > 0) unl_mtx(g.mutex);
}

// A binning factor of 0 counts as 1, so that it can't turn the covered width in ratios() into 0.
uint32_t factor_h(const hrz_geo_t& geo) {
  const uint32_t f = warp_binning_h(&geo);
  return f == 0 ? 1 : f;
}
uint32_t factor_v(const hrz_geo_t& geo) {
  const uint32_t f = warp_binning_v(&geo);
  return f == 0 ? 1 : f;
}

// First and last valid level (0xff for none).
void valid_levels(uint8_t& first, uint8_t& last) {
  first = last = 0xff;
  for (uint8_t i = 0; i < DZ_HRZ_LEVELS; ++i) {
    if (g.hrz.valid[i] == 0) continue;
    if (first == 0xff) first = i;
    last = i;
  }
}

// A level's ratio is the sensor width (or height) the first level covers divided by what this
// level covers, in 16.16. A first level 1920 wide at factor 2 covers 3840; a level 1920 wide at
// factor 1 covers 1920, so its ratio is 0x20000, the zoom from which it can take over. Empty
// geometry gets 1.0 instead of a division by zero.
void ratios() {
  const hrz_geo_t& f = g.hrz.geometry[g.first_level];
  for (uint32_t i = g.first_level; i <= g.last_level; ++i) {
    const hrz_geo_t& l = g.hrz.geometry[i];
    const uint64_t dw = uint64_t(l.width) * factor_h(l), dh = uint64_t(l.height) * factor_v(l);
    g.level_ratio_x[i] = dw ? uint32_t((uint64_t(f.width) * factor_h(f) * kOne) / dw) : kOne;
    g.level_ratio_y[i] = dh ? uint32_t((uint64_t(f.height) * factor_v(f) * kOne) / dh) : kOne;
  }
  g.level_ratio_x[g.first_level] = g.level_ratio_y[g.first_level] = kOne;
}

// Splits the table's steps into one consecutive run per level, each scan starting where the last
// one ended, so it relies on factors that don't fall as the step rises. With 10 steps and level 1
// reached at step 6, level 0 gets first 0, count 6 and level 1 gets first 6, count 4. A level no
// step reaches has count 0.
void ranges(uint32_t which) {
  uint32_t next = 0;
  for (uint32_t i = g.first_level; i <= g.last_level; ++i) {
    hrz_range_t& r = g.level_range[i];
    r.first = uint16_t(next);
    r.binning = uint16_t(g.hrz.geometry[i].binning);
    uint32_t s = next;
    for (; s < g.total; ++s)
      if (img_dzoom_find_hrz_idx(dzoom_factor_(s), which, 0) != i) break;
    next = s;
    r.count = uint16_t(next - r.first);
  }
}

// The stabiliser's zoom and offsets for the crop check.
bool eis_view(uint64_t& zf, int32_t& ox, int32_t& oy) {
  eis_status es{};
  if (dzoom_eis_(EIS_CMD_GET_STATUS, uintptr_t(&es), 0) != 0 || es.enabled == 0) return false;
  if (es.factor != 0) {
    zf = (zf * es.factor) >> 16;
    g.eis_zf = es.factor;
  }
  int32_t off[4] = {};
  ox = oy = 0;
  if (dzoom_eis_(EIS_CMD_GET_OFFSETS, uintptr_t(off), 0) == 0) {
    ox = off[0];
    oy = off[1];
  }
  return true;
}

void repeat(uint32_t frames, uint32_t kind) {
  struct {
    uint32_t frames, kind;
    uint8_t on;
  } rec{frames, kind, 1};
  QMV_sensor_img_cmd(kIs2RepeatFrame, mw_arg_of(&rec), 0);
}

}  // namespace

int sensor_set_hrzoom(uint32_t mode, hrz_info_t* out) {
  if (out == nullptr) return -1;
  return sensor_cmd(kSensorCmdHrzoomInfo, mode, reinterpret_cast<uintptr_t>(out));
}

// Makes one range out of the whole table, so g.total must be up to date before the call. The
// binning comes from geometry 0, which is 0 if the caller has cleared g.hrz.
void dzoom_hrz_off_(void) {
  g.hrz_active = 0;
  g.level = g.first_level = g.last_level = 0;
  g.range = hrz_range_t{0, uint16_t(g.total), 0, uint16_t(g.hrz.geometry[0].binning)};
  g.binning_pending = 0;
  g.ratio_x = g.ratio_y = kOne;
}

// Steps 5-7 of a VIN change on the levels held (mutex held).
void dzoom_levels_(uint32_t mode) {
  // The ratios come first because both the ranges and the level search compare against them.
  ratios();
  const bool ez = mode == 0x14 || mode == 0x15;
  // Modes 0x14 and 0x15 follow the hrz_enable_ez switch and keep the level ranges already held.
  if (!ez) ranges(0);
  g.level = img_dzoom_find_hrz_idx(g.zf, ez ? 1 : 0, 0);
  g.ratio_x = g.level_ratio_x[g.level];
  g.ratio_y = g.level_ratio_y[g.level];
  g.range = g.level_range[g.level];
  // The step is counted from the start of the level: step 7 in a range whose first is 6 becomes 1.
  g.range.step = uint16_t(g.step - g.range.first);
}

int REG_DZ_TABLE(const dzoom_table_t* t) {
  lock();
  int r = 0;
  if (g.state != DZ_NOT_REGISTERED && g.state != DZ_IDLE) {
    printk("Current state %d. Cannot register dzoom table", int(g.state));
  } else if (t == nullptr) {
    printk("REG_DZ_TABLE: table address is 0. Reg fail.");
  } else {
    // The lambda lets a failed get_info return early and still pass through the unlock below.
    r = [&]() {
      g.table = t;
      uint32_t info[2] = {};
      const int ri = t->get_info != nullptr ? t->get_info(info) : -1;
      if (ri < 0) {
        printk("reg dzoom table fail. Cannot get regestered dzoom info.");
        return ri;
      }
      g.total = info[0];
      g.max_zf = info[1];
      if (g.max_zf > MAX_ZF_VIREO) {
        printk("The registered dzoom table max_zf %d > MAX_ZF_VIREO %d", int(g.max_zf >> 16), int(MAX_ZF_VIREO >> 16));
        g.max_zf = MAX_ZF_VIREO;
      }
      // The table is cut at the first step above the maximum: if step 50 is the first to exceed
      // it, total becomes 50 and steps 0 to 49 remain.
      for (uint32_t s = 0; s < g.total; ++s) {
        const uint32_t f = uint32_t(dzoom_factor_(s));
        if (g.max_zf < f) {
          printk("The registered dzoom table's (zf>>16) %d at step %d > (max_zf>>16) %d", int(f >> 16), int(s),
                 int(g.max_zf >> 16));
          g.total = s;
          break;
        }
      }
      // A shorter table can leave the held step past its end, so it moves to the last step; an
      // empty table leaves it alone.
      if (g.total != 0 && g.step > g.total - 1) g.step = g.total - 1;
      const uint64_t zf = dzoom_factor_(g.step);
      if (zf != g.zf) {
        g.zf = zf;
        g.zf_changed = 1;
      }
      // The step ranges depend on the table's factors, so a sensor mode set earlier has its levels
      // worked out again here.
      uint8_t first, last;
      valid_levels(first, last);
      if (first == 0xff || !g.hrz_active) {
        dzoom_hrz_off_();
      } else {
        g.first_level = first;
        g.last_level = last;
        dzoom_levels_(0);
      }
      g.state = DZ_IDLE;
      return 0;
    }();
  }
  unlock();
  return r;
}

// Returns 0 on every path; a mode without an HR-zoom description or a valid level ends with the
// single range of dzoom_hrz_off_.
int img_dzoom_vin_changed(uint32_t mode, uint32_t still_config) {
  lock();
  if (mode == 10 || mode == 11) sensor_select_still_config(still_config);
  if (mode >= 15 && mode <= 18) g.step = 0;
  std::memset(&g.hrz, 0, sizeof g.hrz);
  if (sensor_set_hrzoom(mode, &g.hrz) != 0) {
    // Clears whatever a failed query may have written, since dzoom_hrz_off_ reads geometry 0.
    std::memset(&g.hrz, 0, sizeof g.hrz);
    dzoom_hrz_off_();
    unlock();
    return 0;
  }
  // Must be set before dzoom_levels_, because the level search answers the first level while it is
  // 0.
  g.hrz_active = 1;
  uint8_t first, last;
  valid_levels(first, last);
  if (first == 0xff || last == 0xff) {
    printk_color(1, "Error! hrzoom idx min %d, max %d", int(first), int(last));
    dzoom_hrz_off_();
    unlock();
    return 0;
  }
  g.first_level = first;
  g.last_level = last;
  dzoom_levels_(mode);
  sensor_set_window(mode, g.level);
  unlock();
  return 0;
}

// Searches from the last level down for one whose ratio is reached on both axes: with ratios 1.0,
// 2.0 and 3.0, a factor of 2.5 gives the second level. A nonzero check also tests the crop with
// the stabiliser's zoom added, which sends commands, so ranges() passes 0 while it walks the
// table.
uint8_t img_dzoom_find_hrz_idx(uint64_t zf, uint32_t which, int check) {
  const uint8_t enable = which == 0 ? g.hrz_enable : g.hrz_enable_ez;
  if (!enable || !g.hrz_active) return g.first_level;
  uint8_t lv = g.first_level;
  for (int i = g.last_level; i >= int(g.first_level); --i) {
    if (g.level_ratio_x[i] <= zf && g.level_ratio_y[i] <= zf) {
      lv = uint8_t(i);
      break;
    }
  }
  if (!check) return lv;
  uint64_t z = zf;
  int32_t ox = 0, oy = 0;
  if (!eis_view(z, ox, oy)) return lv;
  // The zoom left to do within the level: a total of 3.0 on a level of ratio 2.0 leaves 1.5.
  const uint32_t rec[6] = {uint32_t((z << 16) / g.level_ratio_x[lv]),
                           uint32_t((z << 16) / g.level_ratio_y[lv]),
                           uint32_t(ox),
                           uint32_t(oy),
                           0,
                           0};
  if (QMV_sensor_img_cmd(IS2_CHECK_CROP, mw_arg_of(&g.hrz.geometry[lv]), mw_arg_of(rec)) < 0) {
    printk_color(1, "detected crop win failed, rolled back hrz idx %d -> %d", int(lv), int(lv) - 1);
    // Goes back one level at most, never below the first, and the lower level is not tested again.
    if (lv > g.first_level) --lv;
  }
  return lv;
}

int img_dzoom_get_hrzoom_idx(uint8_t* out) {
  if (g.state < DZ_IDLE) {
    printk_color(1, "get_hrz_idx(): The dzoom table is not registered, yet.");
    return -1;
  }
  if (dzoom_wait_jump_() != 0) {
    printk("get_hrzoom_idx(): Cannot wait dzoom state %d leave JUMPING after 10 VSYNC.", int(g.state));
    return -1;
  }
  if (out == nullptr) return -1;
  lock();
  *out = g.level;
  unlock();
  return 0;
}

// Waits out a running jump and a pending binning change before touching the switch, then blocks
// until the jump it starts has ended. Setting the value already held returns 0 without a jump.
int img_dzoom_set_hrzoom(uint8_t enable, uint8_t which) {
  if (g.state < DZ_IDLE) {
    printk_color(1, "set_hrzoom(): The dzoom table is not registered, yet.");
    return -1;
  }
  if (dzoom_wait_jump_() != 0) {
    printk("img_dzoom_set_hrzoom(): Cannot wait dzoom state %d leave JUMPING after 10 VSYNC.", int(g.state));
    return -1;
  }
  if (dzoom_wait_binning_() != 0) {
    printk("img_dzoom_set_hrzoom(): Cannot wait dzoom hrz binning changed after 10 VSYNC.");
    return -1;
  }
  lock();
  uint8_t& flag = which == 0 ? g.hrz_enable : g.hrz_enable_ez;
  const bool changed = flag != enable;
  if (changed) {
    flag = enable;
    // The jump targets the step already held, so the zoom step stays the same while the new switch
    // setting takes effect.
    g.jump_step = g.step;
    g.state = DZ_JUMPING;
    if (which == 0) img_dzoom_pause_eis();
  }
  unlock();
  if (!changed) return 0;
  if (g.state < DZ_IDLE) return -1;
  if (dzoom_wait_jump_() != 0) {
    printk("set_hrzoom(): Cannot wait dzoom state %d leave JUMPING after 10 VSYNC.", int(g.state));
    return -1;
  }
  return 0;
}

// Runs one stage per call: 0 means more stages follow, 1 that the change is complete, -1 that the
// wait failed. g.level must already be the new level, and it and the direction must stay the same
// until 1 is returned, as both are read afresh on every call.
int dsp_sensor_binning_on_change(uint32_t direction, uint32_t from_jump) {
  const uint8_t lv = g.level;
  const uint32_t code = direction == 0 ? g.hrz.zoom_in_repeat[lv] : g.hrz.zoom_out_repeat[lv];
  switch (g_stage) {
    case 0:
      // The high nibble picks when frames are repeated, the low one how many: 0x12 repeats 3
      // frames here, while 0x02 repeats 2 in the next stage.
      if (code & 0xf0u) repeat(1 + (code & 0x0fu), 1);
      g_stage = 1;
      return 0;
    case 1: {
      sensor_name_info id{};
      (void)sensor_get_name(&id);
      if (!g.hrz_active) {
        printk_color(1, "Error! cannot involke dsp_sensor_binning_on_change when hrz_support == 0");
      } else {
        const hrz_geo_t& geo = g.hrz.geometry[lv];
        uint32_t win[5] = {geo.start_x, geo.start_y, geo.width, geo.height, geo.binning};
        struct {
          uint32_t type;
          uint32_t* win;
        } vig{1, win};
        QMV_img_algo_cmd(kIaVignetteCmd, 0xfd, mw_arg_of(&vig));
        if ((code & 0xf0u) == 0) repeat(code & 0x0fu, 1);
        sensor_frame_timing t{};
        (void)sensor_get_frame_timing(&t);
        // Kept before the sensor is given the new level, because stage 2 runs in a later call and
        // takes its wait value from bytes 4 to 7.
        std::memcpy(g_timing_copy, &t, sizeof g_timing_copy);
        sensor_set_hrzoom_vin(lv);
        QMV_sensor_img_cmd(kIs2SendVinWindow, 0, 0);
        uint8_t input[16] = {};
        std::memcpy(&input[0], reinterpret_cast<const uint8_t*>(&id) + 1, 1);
        input[2] = uint8_t(g.hrz.control_a[lv]);
        input[3] = uint8_t(g.hrz.control_b[lv]);
        std::memcpy(&input[12], &g.hrz.window_id[lv], 4);
        QMV_sensor_img_cmd(kIs2SensorInput, mw_arg_of(input), 0);
        const int r = QMV_sensor_img_cmd(IS2_SET_CAP_GEO, 0, mw_arg_of(&geo));
        if (r < 0) printk("hrz: Cannot set cap geo. r %d", r);
      }
      img_dzoom_set_window(0);
      g_stage = 2;
      return 0;
    }
    case 2: {
      if (!from_jump) img_dzoom_set_window(0);
      sensor_cmd(kSensorCmdSwitchStart, lv, 0);
      uint32_t vdsp = 0;
      std::memcpy(&vdsp, g_timing_copy + 4, sizeof vdsp);
      // On failure g_stage stays 2, so the next call repeats this stage from its start.
      if (iav_wait_vin_vdsp(vdsp) != 0) {
        printk_color(1, "Cannot wait sof flag!!!");
        return -1;
      }
      sensor_apply_hrzoom(lv);
      uint32_t agc = 0;
      if (sensor_get_op2(&agc) == 0) sensor_set_agc(agc);
      uint32_t fpn[16] = {1};
      QMV_img_algo_cmd(kIaFpnCmd, 6, mw_arg_of(fpn));
      // The buffer is cleared between the commands, so the second one gets a first word of 0
      // instead of 1.
      std::memset(fpn, 0, sizeof fpn);
      QMV_img_algo_cmd(kIaFpnCmd, 8, mw_arg_of(fpn));
      g_stage = 3;
      return 0;
    }
    default:
      if (!from_jump) img_dzoom_set_window(0);
      // Each completed change uses up one of the remaining repeats; at 0 no more are sent.
      if (g.repeat_enable && g.repeat_count != 0) {
        repeat(g.repeat_value, 2);
        --g.repeat_count;
      }
      sensor_cmd(kSensorCmdSwitchEnd, 0, 0);
      g_stage = 0;
      return 1;
  }
}
