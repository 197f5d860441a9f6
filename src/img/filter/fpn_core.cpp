// The FPN core: the 16-byte FPN command of the video or still pipe from
// the active map of the sensor's binning (see fpn_ia.h).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "src/arch/arch.h"
#include "src/base/align_buf.h"
#include "src/base/byteorder.h"
#include "src/base/mem_map.h"
#include "src/base/printk.h"
#include "src/devices/sensor.h"
#include "src/img/filter/fpn_ia.h"
#include "src/img/filter/img_dsp.h"

namespace {

struct FpnCore {
  uint8_t* buffers[FPN_IA_MODES] = {};
  uint32_t debug = 0;
  uint32_t fallback = 1;
  uint32_t manual = 0;
  uint8_t manual_cmd[2][FPN_CMD_BYTES] = {};
  fpn_mode_entry table[FPN_IA_MODES] = {
      {0xffffffffu, 0, 1}, {0xffffffffu, 1, 2}, {0xffffffffu, 2, 3}, {0xffffffffu, 3, 4}, {0xffffffffu, 4, 5}};
};
FpnCore g_core;
// The default map area: only an address for a disabled command.
uint8_t* g_default_area;
// The still window's own map, for a still window the calibration window
// does not hold (kept for the next still; replaced by a larger one).
struct StillMap {
  uint8_t* map = nullptr;
  void* raw = nullptr;
  uint32_t size = 0;
} g_still_map;

uint8_t* default_area() {
  if (g_default_area == nullptr) {
    void* aligned = nullptr;
    void* raw = nullptr;
    if (get_align_buf(&aligned, &raw, FPN_MAP_HEADER, 32, ALIGN_BUF_POOL_GENERAL) == 0) {
      std::memset(aligned, 0, FPN_MAP_HEADER);
      g_default_area = static_cast<uint8_t*>(aligned);
    }
  }
  return g_default_area;
}

struct Geo {
  uint32_t x, y, w, h, downsample;
};
Geo geo_of(const uint8_t* g) {
  return {load_le32(g), load_le32(g + 4), load_le32(g + 8), load_le32(g + 12), load_le32(g + 20)};
}

// A map of `size` bytes for the still window: the kept one when it is
// large enough, else a new one (the old returned). NULL when the pool has
// none.
uint8_t* still_map_of(uint32_t size) {
  if (g_still_map.map != nullptr && g_still_map.size >= size) return g_still_map.map;
  if (g_still_map.raw != nullptr) rel_align_buf(g_still_map.raw, ALIGN_BUF_POOL_GENERAL);
  g_still_map = StillMap{};
  void* aligned = nullptr;
  void* raw = nullptr;
  if (get_align_buf(&aligned, &raw, size, 32, ALIGN_BUF_POOL_GENERAL) != 0) return nullptr;
  g_still_map = StillMap{static_cast<uint8_t*>(aligned), raw, size};
  return g_still_map.map;
}

// One pixel of a map of `bits` a pixel (1 or 4), rows `pitch` bytes apart.
uint32_t map_pixel(const uint8_t* m, uint32_t pitch, uint32_t bits, uint32_t x, uint32_t y) {
  const uint64_t bit = uint64_t(y) * pitch * 8 + uint64_t(x) * bits;
  return (m[bit / 8] >> (bit % 8)) & ((1u << bits) - 1u);
}

// The still window's map built from the calibrated one: the pixels the
// calibration window covers carry its marks, the others none. The map's
// address, or NULL when there is no room for it.
uint8_t* build_still_map(const uint8_t* cal, uint32_t cal_pitch, const Geo& c, const Geo& n, uint32_t f, uint32_t bits,
                         uint32_t pitch) {
  uint8_t* out = still_map_of(pitch * n.h);
  if (out == nullptr) return nullptr;
  std::memset(out, 0, pitch * n.h);
  // The window's first pixel in the calibrated map's pixels (may lie
  // before it).
  const int64_t ox = (int64_t(n.x) - int64_t(c.x)) / int64_t(f), oy = (int64_t(n.y) - int64_t(c.y)) / int64_t(f);
  const int64_t x0 = ox < 0 ? -ox : 0, x1 = std::min<int64_t>(n.w, int64_t(c.w) - ox);
  for (int64_t r = oy < 0 ? -oy : 0; r < int64_t(n.h) && r + oy < int64_t(c.h); ++r) {
    const uint32_t k = uint32_t(r + oy);
    uint8_t* row = out + uint64_t(r) * pitch;
    if ((ox * int64_t(bits)) % 8 == 0 && (x0 * int64_t(bits)) % 8 == 0 && (x1 * int64_t(bits)) % 8 == 0) {
      if (x1 > x0)
        std::memcpy(row + x0 * bits / 8, cal + uint64_t(k) * cal_pitch + (x0 + ox) * int64_t(bits) / 8,
                    size_t((x1 - x0) * int64_t(bits) / 8));
      continue;
    }
    for (int64_t x = x0; x < x1; ++x) {
      const uint32_t v = map_pixel(cal, cal_pitch, bits, uint32_t(x + ox), k);
      const uint64_t bit = uint64_t(x) * bits;
      row[bit / 8] = static_cast<uint8_t>(row[bit / 8] | (v << (bit % 8)));
    }
  }
  return out;
}

void disabled(uint8_t* cmd, uint8_t* buffer) {
  std::memset(cmd, 0, FPN_CMD_BYTES);
  if (g_core.fallback == 0) return;
  uint8_t* at = buffer != nullptr ? buffer : default_area();
  store_le32(cmd + 8, at != nullptr ? dram_bus(at) : 0);
  store_le16(cmd + 6, 32);
  printk("Something wrong, disable FPN, use %s buffer", buffer != nullptr ? "APP allocated" : "default");
}

}  // namespace

extern "C" {

uint32_t img_fpn_core_window_offset(const void* cal_geo, const void* new_geo, uint32_t bits) {
  const Geo c = geo_of(static_cast<const uint8_t*>(cal_geo)), n = geo_of(static_cast<const uint8_t*>(new_geo));
  const uint32_t hf = c.downsample != 0 ? c.downsample : 1, vf = hf;
  printk(" downsample: 0x%x, H:%u, V:%u", static_cast<unsigned>(c.downsample), static_cast<unsigned>(hf),
         static_cast<unsigned>(vf));
  const uint32_t ox = (n.x - c.x) / hf, oy = (n.y - c.y) / vf;
  if (ox % 8 != 0)
    printk_color(1, "Sensor window offset_x must be multiple of 8, offset_x=%u", static_cast<unsigned>(ox));
  if (n.w % 32 != 0) printk_color(1, "Sensor window width must be multiple of 32");
  // A row of the map is round256(bits x width) / 8 bytes; the window's
  // first pixel is ox x bits / 8 bytes into its row.
  return oy * (((bits * c.w + 255u) >> 8) * 32u) + ox * bits / 8u;
}

int img_fpn_core_cmd_generator(uint32_t pipe, uint8_t cmd[FPN_CMD_BYTES]) {
  if (cmd == nullptr) return 0;
  uint8_t ng[24], cg[24];
  // The still pipe's window is the readout the still is taken from: the
  // still configuration's while the sensor runs it (its current geometry
  // then), the running readout's for a photograph taken from it; the
  // still configuration's only when the sensor tells no current one.
  if (sensor_get_cur_geometry(ng) != 0 && (pipe == 0 || sensor_get_cal_geometry(ng) != 0)) {
    disabled(cmd, nullptr);
    return 0;
  }
  const Geo n = geo_of(ng);
  printk("New mode geometry = (%u, %u, %u, %u)", static_cast<unsigned>(n.x), static_cast<unsigned>(n.y),
         static_cast<unsigned>(n.w), static_cast<unsigned>(n.h));
  if (n.w % 32 != 0) {
    printk_color(1, "Sensor window width must be multiple of 32");
    disabled(cmd, nullptr);
    return 0;
  }
  const fpn_mode_entry* e = nullptr;
  for (const fpn_mode_entry& t : g_core.table) {
    if (t.binning != 0xffffffffu && t.binning == n.downsample) {
      e = &t;
      break;
    }
  }
  if (e == nullptr) printk_color(1, "[FPN CORE]downsample num is invalid for all cal_modes");
  const uint32_t cal_mode = e != nullptr ? e->sensor_mode : 0;
  if (sensor_get_geometry(cal_mode, cg) != 0) {
    disabled(cmd, nullptr);
    return 0;
  }
  const Geo c = geo_of(cg);
  printk("Calibration geometry = (%u, %u, %u, %u)", static_cast<unsigned>(c.x), static_cast<unsigned>(c.y),
         static_cast<unsigned>(c.w), static_cast<unsigned>(c.h));
  if (e == nullptr) printk_color(1, "[FPN CORE]downsample num is invalid for all fpn_modes");
  const uint32_t mode = e != nullptr ? e->mode : 0;
  uint8_t* buf = mode < FPN_IA_MODES ? g_core.buffers[mode] : nullptr;
  const char* why = nullptr;
  if (buf == nullptr)
    why = "FPN buffer pointer is NULL";
  else if (load_le32(buf - FPN_MAP_HEADER) != FPN_ALLOC_MARK)
    why = "The buffer is not allocated by _img_fpn_buffer_allocate_wrapper()";
  else if (load_le32(buf - FPN_MAP_HEADER + 4) != FPN_DATA_MARK)
    why = "The buffer didn't contain calibration data";
  if (why != nullptr) {
    if (g_core.debug != 0) printk("[FPN CORE] %s", why);
    disabled(cmd, buf);
    return 0;
  }
  const bool four = load_le32(buf - FPN_MAP_HEADER + 12) == FPN_MAP_FOUR_BITS;
  const uint32_t bits = four ? 4 : 1;
  // The map covers the calibration window only: a window that starts
  // before it or reaches past it has no map rows to point at. The still
  // pipe's window (the still configuration's, larger than the calibration
  // window) gets a map of its own that carries the calibrated marks where
  // the calibration window lies in it; the video pipe's correction is off.
  const uint32_t f = c.downsample != 0 ? c.downsample : 1;
  if (n.x < c.x || n.y < c.y || (n.x - c.x) / f + n.w > c.w || (n.y - c.y) / f + n.h > c.h) {
    const uint32_t pitch = ((n.w * bits + 255u) & ~255u) / 8u;
    uint8_t* own = pipe != 0 ? build_still_map(buf, ((c.w * bits + 255u) & ~255u) / 8u, c, n, f, bits, pitch) : nullptr;
    if (own == nullptr) {
      printk_color(1, "[FPN CORE] Sensor window (%u, %u, %u, %u) is outside the calibration window",
                   static_cast<unsigned>(n.x), static_cast<unsigned>(n.y), static_cast<unsigned>(n.w),
                   static_cast<unsigned>(n.h));
      disabled(cmd, buf);
      return 0;
    }
    std::memset(cmd, 0, FPN_CMD_BYTES);
    cmd[0] = four ? 2 : 3;
    store_le16(cmd + 2, static_cast<uint16_t>(n.w));
    store_le16(cmd + 4, static_cast<uint16_t>(n.h));
    store_le16(cmd + 6, static_cast<uint16_t>(pitch));
    store_le32(cmd + 8, dram_bus(own));
    store_le32(cmd + 12, pitch * n.h);
    printk("img_fpn_core_cmd_generator(), downsample=%u, fpn_mode=%u, mode=%u", static_cast<unsigned>(n.downsample),
           static_cast<unsigned>(mode), static_cast<unsigned>(pipe));
    printk("enable=%u, pixel_map_addr=0x%08X, pitch = %u, still window map of the calibration's",
           static_cast<unsigned>(cmd[0]), static_cast<unsigned>(load_le32(cmd + 8)), static_cast<unsigned>(pitch));
    clean_d_cache(dram_bus(own), pitch * n.h);
    return 0;
  }
  const uint32_t offset = img_fpn_core_window_offset(cg, ng, bits);
  const uint32_t pitch = ((c.w * bits + 255u) & ~255u) / 8u;
  std::memset(cmd, 0, FPN_CMD_BYTES);
  cmd[0] = four ? 2 : 3;
  store_le16(cmd + 2, static_cast<uint16_t>(n.w));
  store_le16(cmd + 4, static_cast<uint16_t>(n.h));
  store_le16(cmd + 6, static_cast<uint16_t>(pitch));
  store_le32(cmd + 8, dram_bus(buf + offset));
  store_le32(cmd + 12, pitch * c.h);
  printk("img_fpn_core_cmd_generator(), downsample=%u, fpn_mode=%u, mode=%u", static_cast<unsigned>(n.downsample),
         static_cast<unsigned>(mode), static_cast<unsigned>(pipe));
  printk("enable=%u, pixel_map_addr=0x%08X, pitch = %u, offset=%u", static_cast<unsigned>(cmd[0]),
         static_cast<unsigned>(load_le32(cmd + 8)), static_cast<unsigned>(pitch), static_cast<unsigned>(offset));
  // The DSP reads the map from DRAM.
  clean_d_cache(dram_bus(buf), pitch * c.h);
  return 0;
}

int img_fpn_core_send(uint32_t pipe) {
  const uint32_t p = pipe != 0 ? 1 : 0;
  uint8_t cmd[FPN_CMD_BYTES];
  if (g_core.manual != 0)
    std::memcpy(cmd, g_core.manual_cmd[p], sizeof cmd);
  else
    img_fpn_core_cmd_generator(p, cmd);
  printk("send FPN cmd, mode = %s, manual_fpn_cmd = %s", p == 0 ? "Video" : "Still", g_core.manual != 0 ? "Yes" : "No");
  (void)img_dsp_set_fpn(cmd);
  return 0;
}

int img_fpn_core_set_manual(uint32_t flag) {
  g_core.manual = flag != 0 ? 1 : 0;
  return 0;
}

int img_fpn_core_set_manual_cmd(uint32_t pipe, const uint8_t cmd[FPN_CMD_BYTES]) {
  if (cmd != nullptr) std::memcpy(g_core.manual_cmd[pipe != 0 ? 1 : 0], cmd, FPN_CMD_BYTES);
  return 0;
}

int img_fpn_core_set_buffers(uint8_t* const maps[FPN_IA_MODES]) {
  for (unsigned i = 0; i < FPN_IA_MODES; ++i) g_core.buffers[i] = maps != nullptr ? maps[i] : nullptr;
  return 0;
}

int img_fpn_core_set_mode_table(const fpn_mode_entry table[FPN_IA_MODES]) {
  if (table == nullptr) return 0;
  for (unsigned i = 0; i < FPN_IA_MODES; ++i) g_core.table[i].binning = table[i].binning;
  return 0;
}

int img_fpn_core_set_debug(uint32_t flag) {
  g_core.debug = flag != 0 ? 1 : 0;
  return 0;
}

int img_fpn_core_set_fallback(uint32_t flag) {
  g_core.fallback = flag != 0 ? 1 : 0;
  return 0;
}

void img_fpn_core_reset(void) {
  g_core = FpnCore{};
  g_default_area = nullptr;
  g_still_map = StillMap{};
}

}  // extern "C"
