// The sensor-image manager: the per-mode filter store, the tile
// configurations, the colour-correction register buffer and the code checks
// (see img_sensor.h).
#include "src/img/sensor/img_sensor.h"

#include <cstring>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/align_buf.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"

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

// The single (mode-less) tile configurations.
struct Tile {
  uint32_t set;
  uint16_t size;
};
constexpr Tile kTiles[] = {
    {IS2_SET_AE_TILE_CONFIG, IS2_AE_TILE_SIZE},
    {IS2_SET_AWB_TILE_CONFIG, IS2_AWB_TILE_SIZE},
    {IS2_SET_AF_TILE_CONFIG, IS2_AF_TILE_SIZE},
};

// Codes of the manager whose operations belong to parts of the pipeline
// not built here (VIN status and source, AAA statistics, sensor
// information, DSP set-up, warp and zoom windows, MCTF, the high-ISO and
// vignette settings, the region mapping): refused with -1.
struct Range {
  uint16_t lo, hi;
};
constexpr Range kRefused[] = {
    {0x010, 0x010}, {0x01a, 0x01a}, {0x01e, 0x01e}, {0x030, 0x047}, {0x060, 0x061}, {0x072, 0x07d},
    {0x080, 0x085}, {0x090, 0x093}, {0x0e0, 0x0ef}, {0x0fe, 0x101}, {0x110, 0x111}, {0x116, 0x11d},
    {0x123, 0x12b},
};

constexpr uint32_t kStoreLock = 0x01;
constexpr TMO kLockWaitMs = 1000;

struct State {
  ID flag;
  void* cc_buf;      // register buffer (DRAM)
  void* cc_raw;      // its pool block
  uint32_t cc_file;  // kept by IS2_SET_CC_REG
  uint32_t word;     // 0x1046 / 0x1047
  const is2_filter_ops* ops;
  uint8_t store[IMG_MODE_NUMBER][store_bytes()];
  uint8_t tiles[3][IS2_AF_TILE_SIZE];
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

int lock_store() {
  if (g.flag == 0) return 0;
  FLGPTN got = 0;
  const ER er = twai_flg(g.flag, kStoreLock, TWF_ORW, &got, kLockWaitMs);
  if (er != E_OK) {
    printk("is2_wait_flags wait flag failed ErrorCode: %d %x", static_cast<int>(er), static_cast<unsigned>(kStoreLock));
    return -1;
  }
  clr_flg(g.flag, ~kStoreLock);
  return 0;
}
void unlock_store() {
  if (g.flag != 0) set_flg(g.flag, kStoreLock);
}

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

int tile_op(uint32_t code, mw_arg p1, mw_arg p2) {
  for (unsigned i = 0; i < 3; ++i) {
    const Tile& t = kTiles[i];
    if (code != t.set && code != t.set + 1) continue;
    if (p2 == 0) return -1;
    if (code == t.set + 1) {
      if (code == IS2_GET_AF_TILE_CONFIG && p1 != 0) return -1;
      std::memcpy(mw_ptr<void>(p2), g.tiles[i], t.size);
      return 0;
    }
    std::memcpy(g.tiles[i], mw_ptr<const void>(p2), t.size);
    return apply(t.set, 0, g.tiles[i], t.size);
  }
  return -1;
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
int module_set(mw_arg, mw_arg, mw_arg) { return 0; }
int module_status(void*) {
  printk("TSRA_IMG_SENSOR didn't implement status()");
  return -1;
}

}  // namespace

const MW_MODULE img_sensor_module = {
    img_sensor_init, module_nop, module_nop, module_set, module_set, img_sensor_cmd, module_status,
};

int img_sensor_init(void) {
  if (g.flag == 0) {
    const T_CFLG cflg{TA_WMUL, kStoreLock};
    const ER_ID id = acre_flg(&cflg);
    if (id <= 0) return static_cast<int>(id);
    g.flag = static_cast<ID>(id);
  }
  if (g.cc_buf == nullptr && get_align_buf(&g.cc_buf, &g.cc_raw, IS2_CC_REG_SIZE, 32, ALIGN_BUF_POOL_GENERAL) != 0) {
    g.cc_buf = nullptr;
  }
  return 0;
}

int img_sensor_cmd(uint32_t code, mw_arg p1, mw_arg p2) {
  if ((code >> 12) != SENSOR_IMG_CMD_PREFIX) {
    printk_color(3, "TSRA_IMG_SENSOR2: command ID wrong");
    return -1;
  }
  const int pair = find_pair(code);
  if (pair >= 0) return pair_op(static_cast<unsigned>(pair), code, p1, p2);
  switch (code) {
    case IS2_SET_AE_TILE_CONFIG:
    case IS2_GET_AE_TILE_CONFIG:
    case IS2_SET_AWB_TILE_CONFIG:
    case IS2_GET_AWB_TILE_CONFIG:
    case IS2_SET_AF_TILE_CONFIG:
    case IS2_GET_AF_TILE_CONFIG: return tile_op(code, p1, p2);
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
    case 0xb6001122: return 0;  // low-ISO preparation: always 0
    default: break;
  }
  printk("TSRA_IMG_SENSOR2 cannot handle cmd %d", static_cast<int>(code));
  return refused(code) ? -1 : 0;
}

void img_sensor_set_filter_ops(const is2_filter_ops* ops) { g.ops = ops; }

void* img_sensor_cc_reg_buf(void) { return g.cc_buf; }
uint32_t img_sensor_cc_reg_file(void) { return g.cc_file; }

void img_sensor_reset(void) { std::memset(&g, 0, sizeof g); }
