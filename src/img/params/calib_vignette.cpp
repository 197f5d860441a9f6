// The vignette and warp calibration sites (see calib_vignette.h).
#include "src/img/params/calib_vignette.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/devices/lens.h"
#include "src/devices/sensor.h"
#include "src/fio/fs/ff.h"
#include "src/img/aaa/aaa_ctrl.h"
#include "src/img/aaa/ia2_exp.h"
#include "src/img/aaa/img_vignette.h"
#include "src/img/manager/img_algo.h"
#include "src/img/manager/img_store.h"
#include "src/img/sensor/img_sensor.h"
#include "src/mwcore/mw_registry.h"

namespace {

constexpr uint32_t kVigVersion = 0x20091011;
constexpr uint32_t kVigSiteBytes = 81920;
constexpr int kVigWords = 20;  // the site name and 19 arguments
constexpr uint32_t kTextMax = 256;
constexpr RELTIM kZoomPollMs = 20, kZoomWaitMs = 10000;

vignette_state g_vig;
warp_state g_warp;
calib_warp_table_fn g_warp_hook;
calib_dump_timeout_fn g_dump_timeout = nullptr;

int ia(uint32_t code, mw_arg p1, mw_arg p2 = 0) { return QMV_img_algo_cmd(code, p1, p2); }

// The status record: version 0, status 4, operations from 8.
void set_status(void* status, uint32_t sub, uint32_t value) {
  CAL_STATUS* s = static_cast<CAL_STATUS*>(status);
  calib_status_set_word(s, 4, value);
  if (sub < CAL_STATUS_OPERATIONS) calib_status_set_word(s, 8 + 4 * sub, value);
}

// A failure: the text into the result and the log, status and the
// sub-site's operation cleared.
int fail(char* text, void* status, uint32_t sub, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
int fail(char* text, void* status, uint32_t sub, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, kTextMax, fmt, ap);
  va_end(ap);
  printk("%s", text);
  set_status(status, sub, 0);
  return -1;
}

// The threshold a gain shift allows (0: none); false for an unknown shift.
bool shift_limit(long shift, uint32_t* limit) {
  switch (shift) {
    case 0: *limit = 9216; return true;
    case 1: *limit = 5120; return true;
    case 2: *limit = 3072; return true;
    case 3: *limit = 2048; return true;
    case 255: *limit = 0; return true;
    default: return false;
  }
}

// The command's arguments by name.
struct VigArgs {
  long sub, flag_mw, flag_app, lookup_shift, threshold, compensate, ae_target, flicker, agc, sht, iris, black, start,
      steps, zoom[5];
};

void log_args(const VigArgs& a) {
  static const char* const kNames[14] = {
      "cal_sub_site_id",  "save_file_flag_MW",  "save_file_flag_APP",    "lookup_shift",   "threshold",
      "compensate_ratio", "ae_target",          "flicker_mode",          "manual_agc_idx", "manual_sht_idx",
      "manual_iris_idx",  "manual_black_level", "cal_step_start_offset", "num_cal_steps"};
  const long* v = &a.sub;
  for (int i = 0; i < 14; ++i) printk("[VIG_CAL PARAM] %s: %d", kNames[i], static_cast<int>(v[i]));
  for (long i = 0; i < a.steps; ++i)
    printk("[VIG_CAL PARAM] ozoom_step[%d]: %d", static_cast<int>(i), static_cast<int>(a.zoom[i]));
}

// The optical zoom at `point`, waited for until zoom and focus stand still.
void zoom_to(long point) {
  lens_zoom_status z{};
  if (lens_get_zoom_status(&z) == 0 && static_cast<long>(z.point) != point) {
    const uint32_t steps =
        static_cast<uint32_t>(point > static_cast<long>(z.point) ? point - z.point : z.point - point);
    if (point > static_cast<long>(z.point))
      lens_zoom_in(0, steps);
    else
      lens_zoom_out(0, steps);
  }
  for (RELTIM waited = 0; waited < kZoomWaitMs; waited += kZoomPollMs) {
    lens_focus_status f{};
    const bool zoom_still = lens_get_zoom_status(&z) != 0 || z.status == 0;
    const bool focus_still = lens_get_focus_status(&f) != 0 || f.status == 0;
    if (zoom_still && focus_still) return;
    dly_tsk(kZoomPollMs);
  }
}

// The flicker limit: the shutter index of the mains' half period (a
// shorter exposure has a larger index).
int flicker_limit(long flicker) {
  sensor_shutter_info s{};
  if (sensor_get_shutter_info(&s) != 0) return 0x7fff;
  return flicker == 50 ? s.w[4] : s.w[3];  // 1/100 s, 1/120 s
}

const calib_raw_source* g_raw_source;
using vig_raw = calib_raw_picture;

// Takes a raw still (held until release_raw). 0 or -1.
int take_raw(vig_raw* out) {
  if (g_raw_source == nullptr || g_raw_source->take == nullptr) return -1;
  return g_raw_source->take(out) == 0 && out->pixels != nullptr && out->width >= 2 && out->height >= 2 ? 0 : -1;
}
void release_raw() {
  if (g_raw_source != nullptr && g_raw_source->release != nullptr) g_raw_source->release();
}

void set_manual_exposure(const VigArgs& a) {
  const ia2_exp_req r{static_cast<int32_t>(a.sht), static_cast<int32_t>(a.agc), static_cast<int32_t>(a.iris), 1024};
  ia2_exp_request(IA2_EXP_APPLY, &r);
  ae_info still{};
  still.shutter_index = static_cast<int16_t>(a.sht);
  still.agc_index = static_cast<int16_t>(a.agc);
  still.iris_index = static_cast<int16_t>(a.iris);
  still.dgain = 1024;
  ia(MW_IA_SET_PREDICTED_AE, 0, mw_arg_of(&still));
}

// The exposure of the calibration: the manual indexes and black level, or
// AE at the target for five seconds with the flicker mode (then the
// sensor's black levels). 0, or -1 with the failure written.
int exposure_phase(const VigArgs& a, const img_aaa_ctrl& saved, int16_t black[4], char* text, void* status,
                   bool warp = false) {
  const uint32_t sub = static_cast<uint32_t>(a.sub);
  if (a.ae_target < 1) {
    for (int i = 0; i < 4; ++i) black[i] = static_cast<int16_t>(a.black);
    printk("AE shutter index:%d agc index:%d iris index: %d", static_cast<int>(a.sht), static_cast<int>(a.agc),
           static_cast<int>(a.iris));
    return 0;
  }
  uint8_t cfg[IMG_AE_CFG_SIZE], kept[IMG_AE_CFG_SIZE];
  ia(MW_IA_GET_AE_CFG, mw_arg_of(kept));
  std::memcpy(cfg, kept, sizeof cfg);
  store_le16(cfg + 6, static_cast<uint16_t>(a.ae_target));
  ia(MW_IA_SET_AE_CFG, mw_arg_of(cfg));
  uint8_t flicker[IMG_FLICKER_SIZE] = {};
  ia(MW_IA_GET_FLICKER, mw_arg_of(flicker));
  flicker[0] = a.flicker == 50 ? 2 : 1;
  ia(MW_IA_SET_FLICKER, mw_arg_of(flicker));
  img_aaa_ctrl on = saved;
  on.ae = 1;
  ia(MW_IA_SET_AAA_CTRL, mw_arg_of(&on));
  ia2_exp_req cur{};
  for (int second = 0; second < 5; ++second) {
    dly_tsk(1000);
    ia2_exp_get(0, &cur);
    printk(warp ? "WARP calibration AE - shutter index:%d agc index:%d iris index: %d"
                : "Vignette calibration AE - shutter index:%d agc index:%d iris index: %d",
           static_cast<int>(cur.shutter), static_cast<int>(cur.agc), static_cast<int>(cur.iris));
  }
  if (cur.shutter > flicker_limit(a.flicker)) {
    ia(MW_IA_SET_AE_CFG, mw_arg_of(kept));
    ia(MW_IA_SET_AAA_CTRL, mw_arg_of(&saved));
    return fail(text, status, sub,
                warp ? "WARP calibration NG: Lighting too strong. Please adjust the lighting or use ND filter"
                     : "Vignette calibration NG: Lighting too strong. Please adjust the lighting or use ND filter");
  }
  QMV_sensor_img_cmd(IS2_GET_STATIC_BLACK_LEVEL, 0, mw_arg_of(black));
  ia(MW_IA_SET_AE_CFG, mw_arg_of(kept));
  printk("AE shutter index:%d agc index:%d iris index: %d", static_cast<int>(cur.shutter), static_cast<int>(cur.agc),
         static_cast<int>(cur.iris));
  return 0;
}

}  // namespace

extern "C" {

int calib_vignette_load(CAL_SITE* site) {
  if (site == nullptr || site->buffer == nullptr) return -1;
  const uint8_t* b = site->buffer;
  g_vig.enable = b[0];
  if (g_vig.enable != 0) {
    uint32_t block[16] = {3};
    ia(MW_IA_VIGNETTE_CAL_CMD, 1, mw_arg_of(block));
  }
  g_vig.count = b[1];
  for (unsigned i = 0; i < VIG_SITE_MAX_TABLES; ++i)
    g_vig.table[i] = site->buffer + VIG_SITE_TABLES_AT + VIG_SITE_TABLE_BYTES * i;
  if (g_vig.table[0][0] != 0) {
    const uint16_t first[VIG_SITE_MAX_TABLES] = {256, 0, 0, 0, 0};
    vignette_apply_blend(first);
  }
  return 0;
}

uint8_t vignette_get_enable(void) { return g_vig.enable; }
void vignette_get_state(vignette_state* out) {
  if (out != nullptr) *out = g_vig;
}

int vignette_apply_blend(const uint16_t ratios[VIG_SITE_MAX_TABLES]) {
  uint32_t sum = 0;
  for (unsigned i = 0; i < VIG_SITE_MAX_TABLES; ++i) sum += ratios[i];
  if (sum != 256) {
    printk("Error! App vignette blend ratio not sum to 256");
    return -1;
  }
  vig_blend_req req{};
  req.count = VIG_SITE_MAX_TABLES;
  for (unsigned i = 0; i < VIG_SITE_MAX_TABLES; ++i) {
    req.weight[i] = ratios[i];
    req.table[i] = g_vig.table[i];
  }
  return ia(MW_IA_VIGNETTE_CAL_CMD, 3, mw_arg_of(&req)) == 0 ? 0 : -1;
}

int calib_vignette_calibrate(int argc, char** argv, char* text, void* status, CAL_SITE* site) {
  CAL_STATUS* st = static_cast<CAL_STATUS*>(status);
  calib_status_set_word(st, 0, kVigVersion);
  calib_status_set_word(st, 4, 0);
  if (argc != kVigWords)
    return fail(text, status, CAL_STATUS_OPERATIONS, "Vignette calibration NG: calibration paramter number(%d) != %d",
                argc - 1, kVigWords - 1);
  VigArgs a{};
  long* v = &a.sub;
  for (int i = 1; i < kVigWords; ++i) v[i - 1] = std::strtol(argv[i], nullptr, 10);
  const uint32_t sub = static_cast<uint32_t>(a.sub);
  if (a.start < 0 || a.steps < 1 || a.start + a.steps > VIG_SITE_MAX_TABLES)
    return fail(text, status, sub, "Vignette calibration NG: cal_start_id (%d) + cal_step_num (%d) exceeds limit (%d)",
                static_cast<int>(a.start), static_cast<int>(a.steps), VIG_SITE_MAX_TABLES);
  for (long i = 1; i < a.steps; ++i) {
    if (a.zoom[i] < a.zoom[i - 1])
      return fail(text, status, sub, "Vignette calibration NG: vignette calibration ozoom step must be increasing");
  }
  if (a.flicker != 50 && a.flicker != 60)
    return fail(text, status, sub, "Vignette calibration NG: vignette calibration flicker mode (%d) must be 50 or 60",
                static_cast<int>(a.flicker));
  if (site == nullptr || site->buffer == nullptr ||
      VIG_SITE_TABLES_AT + uint64_t(VIG_SITE_TABLE_BYTES) * (a.start + a.steps) > kVigSiteBytes ||
      site->size < kVigSiteBytes)
    return fail(text, status, sub,
                "Vignette calibration NG: calibration data require more memory than app allocated(%d)!",
                static_cast<int>(kVigSiteBytes));
  uint32_t limit = 0;
  if (!shift_limit(a.lookup_shift, &limit))
    return fail(text, status, sub, "Vignette calibration NG: Unknown gain shift value(%d)",
                static_cast<int>(a.lookup_shift));
  log_args(a);
  img_aaa_ctrl saved{};
  ia(MW_IA_GET_AAA_CTRL, mw_arg_of(&saved));
  int16_t black[4] = {};
  if (exposure_phase(a, saved, black, text, status) != 0) return -1;
  // The site's header (put back when a step fails), digital zoom 1 and
  // its settling.
  const uint8_t header[2] = {site->buffer[0], site->buffer[1]};
  site->buffer[0] = 1;
  site->buffer[1] = static_cast<uint8_t>(a.start + a.steps);
  const uint32_t dz[3] = {1, 1, 3000};
  ia(IMG_ALGO_DZ_MOVE, mw_arg_of(dz));
  dly_tsk(1000);
  const uint32_t threshold = limit != 0 && (a.threshold == 0 || static_cast<uint32_t>(a.threshold) > limit)
                                 ? limit
                                 : static_cast<uint32_t>(a.threshold);
  int result = -1;
  uint32_t ratio = 0;
  for (long step = 0; step < a.steps; ++step) {
    zoom_to(a.zoom[step]);
    const img_aaa_ctrl off{};
    ia(MW_IA_SET_AAA_CTRL, mw_arg_of(&off));
    uint8_t* table = site->buffer + VIG_SITE_TABLES_AT + VIG_SITE_TABLE_BYTES * (a.start + step);
    vig_cal_req req{};
    req.threshold = static_cast<uint16_t>(threshold);
    req.file_flags = static_cast<uint8_t>(a.flag_mw);
    req.lookup_shift = static_cast<uint8_t>(a.lookup_shift);
    req.compensate_ratio = static_cast<uint16_t>(a.compensate);
    std::memcpy(req.black, black, sizeof black);
    req.table = table;
    if (a.ae_target < 1) set_manual_exposure(a);
    vig_raw raw{};
    if (take_raw(&raw) != 0) {
      ia(MW_IA_SET_AAA_CTRL, mw_arg_of(&saved));
      site->buffer[0] = header[0];
      site->buffer[1] = header[1];
      return fail(text, status, sub, "Vignette calibration NG: RAW capture failed");
    }
    printk("RAW data addr:0x%8x width %d(%d) height(%d)", static_cast<unsigned>(raw.addr), static_cast<int>(raw.width),
           static_cast<int>(raw.pitch / 2), static_cast<int>(raw.height));
    req.raw = raw.pixels;
    req.width = static_cast<uint16_t>(raw.width);
    req.height = static_cast<uint16_t>(raw.height);
    req.bayer = raw.bayer;
    if (a.flag_app & 1) {
      char name[32];
      snprintf(name, sizeof name, "d:\\vigcal_%d.raw", static_cast<int>(step));
      calib_write_file(name, raw.pixels, raw.pitch * raw.height);
    }
    result = ia(MW_IA_VIGNETTE_CAL_CMD, 0, mw_arg_of(&req));
    if (req.max_ratio > ratio) ratio = req.max_ratio;
    release_raw();
    if (result != 0) {
      ia(MW_IA_SET_AAA_CTRL, mw_arg_of(&saved));
      site->buffer[0] = header[0];
      site->buffer[1] = header[1];
      return fail(text, status, sub, "Vignette calibration NG: Max shading ratio(%d)", static_cast<int>(req.max_ratio));
    }
  }
  snprintf(text, kTextMax, "Vignette calibration OK: Max shading ratio(%d)", static_cast<int>(ratio));
  printk("%s", text);
  set_status(status, sub, CAL_STATUS_OK);
  ia(MW_IA_SET_AAA_CTRL, mw_arg_of(&saved));
  return result;
}

void calib_vignette_set_raw_source(const calib_raw_source* source) { g_raw_source = source; }

void calib_warp_set_table_hook(calib_warp_table_fn fn) { g_warp_hook = fn; }

int calib_warp_load(CAL_SITE* site) {
  if (site == nullptr || site->buffer == nullptr) return -1;
  g_warp.enable = load_le32(site->buffer);
  if (g_warp.enable == 0) return 0;
  g_warp.count = load_le32(site->buffer + 4);
  for (unsigned i = 0; i < VIG_SITE_MAX_TABLES; ++i)
    g_warp.table[i] = site->buffer + WARP_SITE_TABLES_AT + WARP_SITE_TABLE_BYTES * i;
  if (g_warp.table[0][4] != 0) {
    printk("Set default WARP calibration result!");
    warp_table_set(1, g_warp.table[0], nullptr, 0x10000);
  }
  return 0;
}

void calib_warp_get_state(warp_state* out) {
  if (out != nullptr) *out = g_warp;
}

void warp_table_print(const uint8_t* table) {
  if (table == nullptr) return;
  const unsigned w = table[7], h = table[8];
  const uint8_t* e = table + 100;
  const unsigned max_entries = (WARP_SITE_TABLE_BYTES - 100) / 4;
  for (unsigned axis = 0; axis < 2; ++axis) {
    printk(axis == 0 ? "WARP table X %dx%d" : "WARP table Y %dx%d", w, h);
    for (unsigned r = 0; r < h; ++r) {
      char line[256 * 7 + 1];
      unsigned n = 0;
      for (unsigned c = 0; c < w && r * w + c < max_entries; ++c) {
        const int16_t val = static_cast<int16_t>(load_le16(e + 4 * (r * w + c) + 2 * axis));
        n += static_cast<unsigned>(snprintf(line + n, sizeof line - n, "%6d ", val));
      }
      printk("%s", line);
    }
  }
}

int calib_agc_for_step(int step) {
  sensor_agc_info info{};
  sensor_get_agc_info(&info);
  const int unit = info.per_double;
  const int agc = static_cast<int>(info.index_0db) - unit * step / 6;
  printk("agc_index = %d, unit=%d, step_no=%d", agc, unit, step);
  return agc;
}

int calib_write_file(const char* path, const void* buffer, uint32_t size) {
  if (path == nullptr || buffer == nullptr) return -1;
  uint16_t name[128];
  size_t i = 0;
  for (; path[i] != '\0' && i + 1 < sizeof name / sizeof name[0]; ++i) name[i] = static_cast<uint8_t>(path[i]);
  name[i] = 0;
  ID task = 0;
  get_tid(&task);
  const int old = fs_get_codemode();
  fs_set_task_codemode(static_cast<int>(task), 1);
  FF_FILE* f = ff_fopen(name, "w");
  int r = -1;
  if (f != nullptr) {
    r = ff_fwrite(buffer, 1, size, f) == size ? 0 : -1;
    if (ff_fclose(f) != 0) r = -1;
  }
  fs_set_task_codemode(static_cast<int>(task), old);
  return r;
}

void calib_vignette_reset(void) {
  g_vig = vignette_state{};
  g_warp = warp_state{};
  g_warp_hook = nullptr;
  g_raw_source = nullptr;
  g_dump_timeout = nullptr;
}

}  // extern "C"

namespace {

constexpr uint32_t kWarpVersion = 0x20100208;
constexpr uint32_t kWarpSiteBytes = 65536;
constexpr int kWarpWords = 21;  // the site name and 20 arguments
constexpr int32_t kDumpTimeoutMs = 20000;

struct WarpArgs {
  long sub, flag_mw, flag_app, threshold_x, threshold_y, tile_x, tile_y, luma, ae_target, flicker, agc, sht, iris,
      start, steps, zoom[5];
};

void log_warp_args(const WarpArgs& a) {
  static const char* const kNames[15] = {"cal_sub_site_id", "save_file_flag_MW",     "save_file_flag_APP",
                                         "threshold_x",     "threshold_y",           "tile_size_x",
                                         "tile_size_y",     "luma_avg_tile_size",    "ae_target",
                                         "flicker_mode",    "manual_agc_idx",        "manual_sht_idx",
                                         "manual_iris_idx", "cal_step_start_offset", "num_cal_steps"};
  const long* v = &a.sub;
  for (int i = 0; i < 15; ++i) printk("[WARP_CAL PARAM] %s: %d", kNames[i], static_cast<int>(v[i]));
  for (long i = 0; i < a.steps; ++i)
    printk("[WARP_CAL PARAM] ozoom_step[%d]: %d", static_cast<int>(i), static_cast<int>(a.zoom[i]));
}

void dump_timeout(int32_t ms) {
  if (g_dump_timeout != nullptr) g_dump_timeout(ms);
}

// The exposure arguments in the vignette calibration's record.
VigArgs exposure_args(const WarpArgs& a) {
  VigArgs e{};
  e.sub = a.sub;
  e.ae_target = a.ae_target;
  e.flicker = a.flicker;
  e.agc = a.agc;
  e.sht = a.sht;
  e.iris = a.iris;
  return e;
}

}  // namespace

extern "C" {

int calib_warp_calibrate(int argc, char** argv, char* text, void* status, CAL_SITE* site) {
  CAL_STATUS* st = static_cast<CAL_STATUS*>(status);
  calib_status_set_word(st, 0, kWarpVersion);
  calib_status_set_word(st, 4, 0);
  if (argc != kWarpWords)
    return fail(text, status, CAL_STATUS_OPERATIONS, "WARP calibration NG: calibration paramter number(%d) != %d",
                argc - 1, kWarpWords - 1);
  WarpArgs a{};
  long* v = &a.sub;
  for (int i = 1; i < kWarpWords; ++i) v[i - 1] = std::strtol(argv[i], nullptr, 10);
  const uint32_t sub = static_cast<uint32_t>(a.sub);
  if (a.start < 0 || a.steps < 1 || a.start + a.steps > VIG_SITE_MAX_TABLES)
    return fail(text, status, sub, "WARP calibration NG: cal_start_id (%d) + cal_step_num (%d) exceeds limit (%d)",
                static_cast<int>(a.start), static_cast<int>(a.steps), VIG_SITE_MAX_TABLES);
  for (long i = 1; i < a.steps; ++i) {
    if (a.zoom[i] < a.zoom[i - 1])
      return fail(text, status, sub, "WARP calibration NG: WARP calibration ozoom step must be increasing");
  }
  if (a.flicker != 50 && a.flicker != 60)
    return fail(text, status, sub, "WARP calibration NG: WARP calibration flicker mode (%d) must be 50 or 60",
                static_cast<int>(a.flicker));
  if (site == nullptr || site->buffer == nullptr ||
      WARP_SITE_TABLES_AT + uint64_t(WARP_SITE_TABLE_BYTES) * (a.start + a.steps) > kWarpSiteBytes ||
      site->size < kWarpSiteBytes)
    return fail(text, status, sub, "WARP calibration NG: calibration data require more memory than app allocated(%d)!",
                static_cast<int>(kWarpSiteBytes));
  log_warp_args(a);
  img_aaa_ctrl saved{};
  ia(MW_IA_GET_AAA_CTRL, mw_arg_of(&saved));
  int16_t black[4] = {};
  const VigArgs e = exposure_args(a);
  if (exposure_phase(e, saved, black, text, status, true) != 0) return -1;
  uint8_t header[8];
  std::memcpy(header, site->buffer, sizeof header);
  store_le32(site->buffer, 1);
  store_le32(site->buffer + 4, static_cast<uint32_t>(a.start + a.steps));
  const uint32_t dz[3] = {1, 1, 3000};
  ia(IMG_ALGO_DZ_MOVE, mw_arg_of(dz));
  dly_tsk(1000);
  int result = -1;
  uint32_t max_x = 0, max_y = 0;
  for (long step = 0; step < a.steps; ++step) {
    zoom_to(a.zoom[step]);
    const img_aaa_ctrl off{};
    ia(MW_IA_SET_AAA_CTRL, mw_arg_of(&off));
    uint8_t* table = site->buffer + WARP_SITE_TABLES_AT + WARP_SITE_TABLE_BYTES * (a.start + step);
    if (a.ae_target < 1) set_manual_exposure(e);
    dump_timeout(-1);
    vig_raw raw{};
    if (take_raw(&raw) != 0) {
      dump_timeout(kDumpTimeoutMs);
      ia(MW_IA_SET_AAA_CTRL, mw_arg_of(&saved));
      std::memcpy(site->buffer, header, sizeof header);
      return fail(text, status, sub, "WARP calibration NG: RAW capture failed");
    }
    printk("RAW data addr:0x%8x width %d(%d) height(%d)", static_cast<unsigned>(raw.addr), static_cast<int>(raw.width),
           static_cast<int>(raw.pitch / 2), static_cast<int>(raw.height));
    if (a.flag_app & 1) {
      char name[32];
      snprintf(name, sizeof name, "d:\\warpcal_%d.raw", static_cast<int>(step));
      calib_write_file(name, raw.pixels, raw.pitch * raw.height);
    }
    // The calibration works in the raw picture (the capture's own buffer).
    warp_cal_req req{
        const_cast<uint16_t*>(raw.pixels),    static_cast<uint16_t>(raw.width),     static_cast<uint16_t>(raw.height),
        static_cast<uint8_t>(a.luma),         static_cast<uint8_t>(a.tile_x),       static_cast<uint8_t>(a.tile_y),
        static_cast<uint16_t>(a.threshold_x), static_cast<uint16_t>(a.threshold_y), table};
    warp_cal_req* list[1] = {&req};
    result = ia(MW_IA_WARP_CAL_CMD, 0, mw_arg_of(list));
    const uint32_t mx = load_le16(table + 32), my = load_le16(table + 34);
    if (mx > max_x) max_x = mx;
    if (my > max_y) max_y = my;
    release_raw();
    dump_timeout(kDumpTimeoutMs);
    if (result != 0) {
      ia(MW_IA_SET_AAA_CTRL, mw_arg_of(&saved));
      std::memcpy(site->buffer, header, sizeof header);
      return fail(text, status, sub, "WARP calibration NG: Max WARP vector(%d,%d)", static_cast<int>(mx),
                  static_cast<int>(my));
    }
  }
  snprintf(text, kTextMax, "WARP calibration OK: Max WARP vector(%d,%d)", static_cast<int>(max_x),
           static_cast<int>(max_y));
  printk("%s", text);
  set_status(status, sub, CAL_STATUS_OK);
  ia(MW_IA_SET_AAA_CTRL, mw_arg_of(&saved));
  return result;
}

int warp_table_set(uint32_t enable, const uint8_t* a, const uint8_t* b, uint32_t value) {
  if (g_warp_hook == nullptr) return -1;
  if (enable == 0) return g_warp_hook(0, nullptr, nullptr, value);
  return g_warp_hook(enable, a, b, value);
}

void calib_warp_set_dump_timeout_hook(calib_dump_timeout_fn fn) { g_dump_timeout = fn; }

}  // extern "C"
