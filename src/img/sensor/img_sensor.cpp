// The sensor-image manager: the per-mode filter store, the tile
// configurations, the colour-correction register buffer and the code checks
// (see img_sensor.h).
#include "src/img/sensor/img_sensor.h"

#include <cstring>
#include <initializer_list>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/align_buf.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/img/filter/img_dsp.h"
#include "src/img/filter/img_iso.h"

namespace {

// One set/get pair of the per-mode store: the set code (the get code is
// set + 1), the operation's name for the mode message and the setting's
// size. The payloads are the filter layer's records; the sizes are those
// its callers hand over.
struct Pair {
  uint32_t set;
  const char* name;
  const char* get_name;
  uint16_t size;
};
constexpr Pair kPairs[] = {
    {IS2_SET_STATIC_BLACK_LEVEL, "set_static_black_level", "get_static_black_level", 8},
    {IS2_CONFIG_FPN_LEVEL, "config_fpn_level", "get_fpn_level", 8},
    {IS2_SET_AUTO_BAD_PIXEL_CORRECTION, "set_auto_bad_pixel_correction", "get_auto_bad_pixel_correction", 8},
    {IS2_SET_CFA_LEAKAGE_FILTER, "set_cfa_leakage_filter", "get_cfa_leakage_filter", 8},
    {IS2_SET_CFA_NOISE_FILTER, "set_cfa_noise_filter", "get_cfa_noise_filter", 56},
    {IS2_SET_ANTI_ALIASING, "set_anti_aliasing", "get_anti_aliasing", 4},
    {IS2_SET_VIGNETTE, "set_vignette", "get_vignette", 16},
    {IS2_SET_WB_GAIN, "set_wb_gain", "get_wb_gain", 6},
    {IS2_SET_LOCAL_EXPOSURE, "set_local_exposure", "get_local_exposure", 16},
    {IS2_SET_COLOR_CORRECTION, "set_color_correction", "get_color_correction", 16},
    {IS2_SET_TONE_CURVE, "set_tone_curve", "get_tone_curve", 1540},
    {IS2_SET_RGB_TO_YUV_MATRIX, "set_rgb_to_yuv_matrix", "get_rgb_to_yuv_matrix", 28},
    {IS2_SET_CHROMA_SCALE, "set_chroma_scale", "get_chroma_scale", 4},
    {IS2_SET_CHROMA_MEDIAN_FILTER, "set_chroma_median_filter", "get_chroma_median_filte", 8},
    {IS2_SET_LUMA_HF_NOISE_REDUCTION, "set_luma_high_freq_noise_reduction", "get_luma_high_freq_noise_reduction", 1},
    {IS2_SET_SHARPENING_FIR, "set_sharpening_fir", "get_sharpening_fir", 24},
    {IS2_SET_SHARPENING_CORING, "set_sharpening_coring", "get_sharpening_coring", 8},
    {IS2_SET_SHARPEN_SIGNAL_RETAIN_LEVEL, "set_sharpen_signal_retain_level", "get_sharpen_signal_retain_level", 4},
    {IS2_SET_SHARPENING_LEVEL_MINIMUM, "set_sharpening_level_minimum", "get_sharpening_level_minimum", 7},
    {IS2_SET_SHARPENING_LEVEL_OVERALL, "set_sharpening_level_overall", "get_sharpening_level_overall", 7},
    {IS2_SET_SPATIAL_FILTER, "set_spatial_filter", "get_spatial_filter", 2},
    {IS2_SET_SHARPENING_MAX_CHANGE, "set_sharpening_max_change", "get_sharpening_max_change", 4},
    {IS2_SET_SHARPENING_FIR2, "set_sharpening_fir", "get_sharpening_fir", 24},
    {IS2_SET_SHARPENING_ALPHA, "set_sharpening_alpha", "get_sharpening_alpha", 4},
};
constexpr unsigned kPairCount = sizeof kPairs / sizeof kPairs[0];

constexpr uint32_t store_bytes() {
  uint32_t n = 0;
  for (const Pair& p : kPairs) n += p.size;
  return n;
}

// Codes of the manager whose operations belong to parts of the pipeline
// not built here (VIN status and source, AAA statistics, sensor
// information, DSP set-up, warp and zoom windows, MCTF, the high-ISO and
// vignette settings, the region mapping): refused with -1.
struct Range {
  uint16_t lo, hi;
};
constexpr Range kRefused[] = {
    {0x010, 0x010}, {0x01a, 0x01a}, {0x01e, 0x01e}, {0x030, 0x047}, {0x060, 0x061}, {0x072, 0x07d},
    {0x090, 0x093}, {0x0e0, 0x0ef}, {0x0fe, 0x101}, {0x110, 0x111}, {0x116, 0x11d}, {0x123, 0x12b},
};

// Resource bits: lock_a holds the filter settings (bit 0 the per-mode
// store), lock_b (a lock word with bit 31 set) the statistics set-up.
constexpr uint32_t kStoreLock = 0x01;
constexpr uint32_t kLockB = 0x80000000u;
constexpr uint32_t kLockAaaOn = kLockB | 0x10000;
constexpr uint32_t kLockStatInfo = kLockB | 0x20000;
constexpr uint32_t kLockAfFilter = kLockB | 0x40000;
constexpr uint32_t kAllBits = 0x7fffffffu;
constexpr TMO kLockWaitMs = 10000;

// The statistics set-up the component keeps: the three AAA enable bytes,
// the statistics information (AWB 24, AE 16, AF 16 bytes), the separate
// tile inputs and the AF statistics filter record.
struct Stat {
  uint8_t aaa_on[3];
  uint8_t info[56];
  uint8_t awb[24], ae[16], af[16];
  uint8_t af_filter[76];
};

struct State {
  ID flag;           // lock_a
  ID flag_b;         // lock_b
  void* cc_buf;      // register buffer (DRAM)
  void* cc_raw;      // its pool block
  uint32_t cc_file;  // kept by IS2_SET_CC_REG
  uint32_t word;     // 0x1046 / 0x1047
  const is2_filter_ops* ops;
  uint8_t store[IMG_MODE_NUMBER][store_bytes()];
  Stat stat;
};
State g;

uint32_t pair_offset(unsigned index) {
  uint32_t off = 0;
  for (unsigned i = 0; i < index; ++i) off += kPairs[i].size;
  return off;
}

int find_pair(uint32_t code) {
  for (unsigned i = 0; i < kPairCount; ++i) {
    if (code == kPairs[i].set || code == kPairs[i].set + 1) return static_cast<int>(i);
  }
  return -1;
}

bool refused(uint32_t code) {
  const uint32_t n = code & 0xfffu;
  for (const Range& r : kRefused) {
    if (n >= r.lo && n <= r.hi) return true;
  }
  return false;
}

int lock_store() { return is2_wait_flags(kStoreLock) == 0 ? 0 : -1; }
void unlock_store() { is2_release_flags(kStoreLock); }

int apply(uint32_t code, uint32_t mode, const void* setting, uint32_t size) {
  return g.ops != nullptr && g.ops->apply != nullptr ? g.ops->apply(code, mode, setting, size) : 0;
}

int pair_op(unsigned index, uint32_t code, mw_arg p1, mw_arg p2) {
  const Pair& pr = kPairs[index];
  const bool set = code == pr.set;
  if (p1 >= IMG_MODE_NUMBER) {
    printk_color(1, "IS2 %s(): mode %d >= IMG_MODE_NUMBER %d", set ? pr.name : pr.get_name, static_cast<int>(p1),
                 IMG_MODE_NUMBER);
    return -1;
  }
  if (p2 == 0) return -1;
  const uint32_t mode = static_cast<uint32_t>(p1);
  uint8_t* slot = g.store[mode] + pair_offset(index);
  if (!set) {
    std::memcpy(mw_ptr<void>(p2), slot, pr.size);
    return 0;
  }
  if (lock_store() != 0) return -1;
  std::memcpy(slot, mw_ptr<const void>(p2), pr.size);
  unlock_store();
  return apply(pr.set, mode, slot, pr.size);
}

bool mode_in_range(mw_arg p1, const char* name) {
  if (p1 < IMG_MODE_NUMBER) return true;
  printk_color(1, "IS2 %s(): mode %d >= IMG_MODE_NUMBER %d", name, static_cast<int>(p1), IMG_MODE_NUMBER);
  return false;
}

// Copies n bytes between the caller's record and a kept one under a lock.
int locked_copy(uint32_t lock, void* to, const void* from, uint32_t n) {
  const int er = is2_wait_flags(lock);
  if (er != 0) return er;
  std::memcpy(to, from, n);
  is2_release_flags(lock);
  return 0;
}

// The statistics set-up: enables, statistics information, AE and AWB tile
// inputs and the focus configuration.
int stat_op(uint32_t code, mw_arg p1, mw_arg p2) {
  Stat& st = g.stat;
  if (p2 == 0) return -1;
  void* out = mw_ptr<void>(p2);
  const void* in = mw_ptr<const void>(p2);
  switch (code) {
    case IS2_SET_AAA_ENABLE: {
      const uint32_t* w = mw_ptr<const uint32_t>(p2);
      const uint8_t on[3] = {static_cast<uint8_t>(w[0]), static_cast<uint8_t>(w[1]), static_cast<uint8_t>(w[2])};
      const int er = locked_copy(kLockAaaOn, st.aaa_on, on, 3);
      if (er != 0) return er;
      return img_dsp_aaa_sc_enable(on[0]);
    }
    case IS2_GET_AAA_ENABLE: return locked_copy(kLockAaaOn, out, st.aaa_on, 3);
    case IS2_SET_AAA_STAT_INFO: {
      if (!mode_in_range(p1, "config_aaa_statistics_info")) return -1;
      int er = is2_wait_flags(kLockStatInfo);
      if (er != 0) return er;
      std::memcpy(st.info, in, sizeof st.info);
      std::memcpy(st.awb, st.info, 24);
      std::memcpy(st.ae, st.info + 24, 16);
      std::memcpy(st.af, st.info + 40, 16);
      is2_release_flags(kLockStatInfo);
      uint8_t info[56];
      std::memcpy(info, st.info, sizeof info);
      (void)img_dsp_set_all_tile_configs(info);
      uint8_t rec[76];
      er = locked_copy(kLockAfFilter, rec, st.af_filter, sizeof rec);
      if (er != 0) return er;
      (void)img_dsp_set_af_filter(rec, 1);
      return 0;
    }
    case IS2_GET_AAA_STAT_INFO:
      if (!mode_in_range(p1, "get_aaa_statistics_info")) return -1;
      return locked_copy(kLockStatInfo, out, st.info, sizeof st.info);
    case IS2_SET_AE_TILE_CONFIG: {
      uint8_t v[16];
      std::memcpy(v, in, sizeof v);
      const int er = locked_copy(kLockStatInfo, st.ae, v, sizeof v);
      return er != 0 ? er : img_dsp_set_ae_tile_config(v);
    }
    case IS2_GET_AE_TILE_CONFIG: return locked_copy(kLockStatInfo, out, st.ae, sizeof st.ae);
    case IS2_SET_AWB_TILE_CONFIG: {
      uint8_t v[24];
      std::memcpy(v, in, sizeof v);
      const int er = locked_copy(kLockStatInfo, st.awb, v, sizeof v);
      return er != 0 ? er : img_dsp_set_awb_tile_config(v);
    }
    case IS2_GET_AWB_TILE_CONFIG: return locked_copy(kLockStatInfo, out, st.awb, sizeof st.awb);
    case IS2_SET_AF_TILE_CONFIG: {
      // {u16 col_start, row_start, width, height, columns, rows,
      // active_width, active_height; byte 18 filter mode; u16 fv1 and fv2
      // horizontal and vertical shifts at 20-26}.
      uint8_t v[28];
      std::memcpy(v, in, sizeof v);
      const int er = is2_wait_flags(kLockAfFilter);
      if (er != 0) return er;
      const unsigned order[8] = {4, 5, 0, 1, 2, 3, 6, 7};  // the tile input's order
      for (unsigned i = 0; i < 8; ++i) std::memcpy(st.af + 2 * i, v + 2 * order[i], 2);
      st.af_filter[0] = st.af_filter[0x1e] = v[18];
      std::memcpy(st.af_filter + 0x3c, v + 20, 4);
      std::memcpy(st.af_filter + 0x44, v + 24, 4);
      uint8_t af[16], rec[76];
      std::memcpy(af, st.af, sizeof af);
      std::memcpy(rec, st.af_filter, sizeof rec);
      is2_release_flags(kLockAfFilter);
      (void)img_dsp_set_af_tile_config(af);
      (void)img_dsp_set_af_filter(rec, 1);
      return 0;
    }
    case IS2_GET_AF_TILE_CONFIG: {
      uint8_t v[28] = {};
      const int er = is2_wait_flags(kLockAfFilter);
      if (er != 0) return er;
      const unsigned order[8] = {4, 5, 0, 1, 2, 3, 6, 7};
      for (unsigned i = 0; i < 8; ++i) std::memcpy(v + 2 * order[i], st.af + 2 * i, 2);
      v[18] = st.af_filter[0];
      std::memcpy(v + 20, st.af_filter + 0x3c, 4);
      std::memcpy(v + 24, st.af_filter + 0x44, 4);
      is2_release_flags(kLockAfFilter);
      std::memcpy(out, v, sizeof v);
      return 0;
    }
    default: return -1;
  }
}

// Start-up defaults of the statistics set-up.
void stat_defaults() {
  Stat& st = g.stat;
  std::memset(&st, 0, sizeof st);
  const uint16_t awb[8] = {32, 32, 0, 0, 128, 128, 128, 128};
  for (unsigned i = 0; i < 8; ++i) store_le16(st.awb + 2 * i, awb[i]);
  store_le32(st.awb + 16, 100);
  store_le32(st.awb + 20, 16300);
  const uint16_t ae[8] = {12, 8, 0, 0, 340, 512, 0, 16100};
  for (unsigned i = 0; i < 8; ++i) store_le16(st.ae + 2 * i, ae[i]);
  const uint16_t af[8] = {8, 5, 0, 0, 512, 819, 512, 819};
  for (unsigned i = 0; i < 8; ++i) store_le16(st.af + 2 * i, af[i]);
  std::memcpy(st.info, st.awb, 24);
  std::memcpy(st.info + 24, st.ae, 16);
  std::memcpy(st.info + 40, st.af, 16);
  // AF statistics filters: filter 1 mode 0, stages (0, 1, 0); filter 2
  // mode 0, stages (1, 1, 1); fv1 shifts 8, 8, weights 168, 87; fv2
  // shifts 8, 8, weights 123, 132.
  uint8_t* r = st.af_filter;
  r[1] = 0, r[2] = 1, r[3] = 0;
  const int16_t g1[7] = {200, 0, 0, 0, -55, 0, 0}, g2[7] = {188, 476, -235, 375, -184, 276, -206};
  const uint16_t s1[4] = {6, 0, 0, 0}, s2[4] = {7, 2, 2, 0};
  for (unsigned i = 0; i < 7; ++i) {
    store_le16(r + 4 + 2 * i, static_cast<uint16_t>(g1[i]));
    store_le16(r + 0x22 + 2 * i, static_cast<uint16_t>(g2[i]));
  }
  for (unsigned i = 0; i < 4; ++i) {
    store_le16(r + 0x12 + 2 * i, s1[i]);
    store_le16(r + 0x30 + 2 * i, s2[i]);
  }
  r[0x1f] = r[0x20] = r[0x21] = 1;
  const uint16_t fv[8] = {8, 8, 168, 87, 8, 8, 123, 132};
  for (unsigned i = 0; i < 4; ++i) {
    store_le16(r + 0x3c + 2 * i, fv[i]);
    store_le16(r + 0x44 + 2 * i, fv[4 + i]);
  }
}

// The register file as the colour layer takes it: major 1, minor 1, size.
int set_cc_reg(mw_arg p2) {
  if (p2 == 0) return -1;
  const uint32_t bus = *mw_ptr<const uint32_t>(p2);
  const uint8_t* file = static_cast<const uint8_t*>(dram_ptr(bus));
  if (file == nullptr) return -1;
  g.cc_file = bus;
  if (load_le32(file) != 1 || load_le32(file + 4) != 1 || load_le32(file + 8) != IS2_CC_REG_SIZE) {
    printk_color(1, "IS2 color correction register file: wrong version or size");
    return -1;
  }
  if (g.ops != nullptr && g.ops->cc_reg != nullptr) return g.ops->cc_reg(file, IS2_CC_REG_SIZE);
  return 0;
}

int module_nop() { return 0; }
int module_set(mw_arg, mw_arg id, mw_arg value) {
  return is2_set_param(static_cast<uint32_t>(id), mw_ptr<const void>(value));
}
int module_get(mw_arg, mw_arg id, mw_arg out) { return is2_get_param(static_cast<uint32_t>(id), mw_ptr<void>(out)); }
int module_status(void*) {
  printk("TSRA_IMG_SENSOR didn't implement status()");
  return -1;
}

}  // namespace

const MW_MODULE img_sensor_module = {
    img_sensor_init, module_nop, module_nop, module_set, module_get, img_sensor_cmd, module_status,
};

int img_sensor_init(void) {
  for (ID* flag : {&g.flag, &g.flag_b}) {
    if (*flag != 0) continue;
    const T_CFLG cflg{TA_WMUL, kAllBits};
    const ER_ID id = acre_flg(&cflg);
    if (id <= 0) return static_cast<int>(id);
    *flag = static_cast<ID>(id);
  }
  if (g.cc_buf == nullptr && get_align_buf(&g.cc_buf, &g.cc_raw, IS2_CC_REG_SIZE, 32, ALIGN_BUF_POOL_GENERAL) != 0) {
    g.cc_buf = nullptr;
  }
  stat_defaults();
  return 0;
}

int is2_set_param(uint32_t id, const void* data) {
  if (id != IS2_PARAM_AF_FILTER || data == nullptr) {
    printk("TSRA_IMG_SENSOR2 didn't have parameter %d", static_cast<int>(id));
    return -1;
  }
  return locked_copy(kLockAfFilter, g.stat.af_filter, data, sizeof g.stat.af_filter) == 0 ? 0 : -1;
}

int is2_get_param(uint32_t id, void* out) {
  if (id != IS2_PARAM_AF_FILTER || out == nullptr) {
    printk("TSRA_IMG_SENSOR2 didn't have parameter %d", static_cast<int>(id));
    return -1;
  }
  return locked_copy(kLockAfFilter, out, g.stat.af_filter, sizeof g.stat.af_filter) == 0 ? 0 : -1;
}

int img_sensor_cmd(uint32_t code, mw_arg p1, mw_arg p2) {
  if ((code >> 12) != SENSOR_IMG_CMD_PREFIX) {
    printk_color(3, "TSRA_IMG_SENSOR2: command ID wrong");
    return -1;
  }
  const int pair = find_pair(code);
  if (pair >= 0) return pair_op(static_cast<unsigned>(pair), code, p1, p2);
  switch (code) {
    case IS2_SET_AAA_ENABLE:
    case IS2_GET_AAA_ENABLE:
    case IS2_SET_AAA_STAT_INFO:
    case IS2_GET_AAA_STAT_INFO:
    case IS2_SET_AE_TILE_CONFIG:
    case IS2_GET_AE_TILE_CONFIG:
    case IS2_SET_AWB_TILE_CONFIG:
    case IS2_GET_AWB_TILE_CONFIG:
    case IS2_SET_AF_TILE_CONFIG:
    case IS2_GET_AF_TILE_CONFIG: return stat_op(code, p1, p2);
    case IS2_AAA_STAT_SETUP: return img_aaa_stat_setup(mw_ptr<void>(p1), mw_ptr<void>(p2));
    case IS2_GET_STILL_CFA_STAT: return img_dsp_get_still_cfa_stat(mw_ptr<void>(p1));
    case IS2_SET_CC_REG: return set_cc_reg(p2);
    case IS2_GET_CC_REG_BUF:
      if (p2 == 0 || g.cc_buf == nullptr) return -1;
      *mw_ptr<uint32_t>(p2) = dram_bus(g.cc_buf);
      return 0;
    case 0xb6001046: g.word = static_cast<uint32_t>(p1); return 0;
    case 0xb6001047: return static_cast<int>(g.word);
    case IS2_HIGH_ISO_SET_SHARPENING_FIR:
    case IS2_HIGH_ISO_GET_SHARPENING_FIR:
      printk("img_high_iso_set_sharpening_fir has not been implemented yet");
      return 0;
    case IS2_CMD_1120:
    case IS2_CMD_1121: return 0;
    case 0xb6001122: return img_low_iso_prepare();
    default: break;
  }
  printk("TSRA_IMG_SENSOR2 cannot handle cmd %d", static_cast<int>(code));
  return refused(code) ? -1 : 0;
}

// Waits for a resource bit (lock_a, or lock_b when bit 31 is set) and
// takes it: 0, or the kernel's error after the wait message.
int is2_wait_flags(uint32_t lock) {
  const ID flag = (lock & kLockB) ? g.flag_b : g.flag;
  const FLGPTN bits = lock & kAllBits;
  if (flag == 0) return 0;
  FLGPTN got = 0;
  const ER er = twai_flg(flag, bits, TWF_ANDW, &got, kLockWaitMs);
  if (er != E_OK) {
    printk("is2_wait_flags wait flag failed ErrorCode: %d %x", static_cast<int>(er), static_cast<unsigned>(bits));
    return static_cast<int>(er);
  }
  clr_flg(flag, ~bits);
  return 0;
}
void is2_release_flags(uint32_t lock) {
  const ID flag = (lock & kLockB) ? g.flag_b : g.flag;
  if (flag != 0) set_flg(flag, lock & kAllBits);
}

void img_sensor_set_filter_ops(const is2_filter_ops* ops) { g.ops = ops; }

void* img_sensor_cc_reg_buf(void) { return g.cc_buf; }
uint32_t img_sensor_cc_reg_file(void) { return g.cc_file; }

void img_sensor_reset(void) { std::memset(&g, 0, sizeof g); }
