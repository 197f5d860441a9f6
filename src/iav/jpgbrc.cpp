// JPEG bit-rate control and quantisation tables (see jpgbrc.h).
#include "src/iav/jpgbrc.h"

#include <string.h>

#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/base/mem_map.h"
#include "src/img/aaa/aaa_stat_conv.h"
#include "src/img/manager/img_algo.h"
#include "src/img/sensor/img_sensor.h"
#include "src/mwcore/mw_registry.h"
#include "src/base/byteorder.h"

namespace {

constexpr uint8_t kQuality[JPGBRC_ENTRIES] = {50, 60, 65, 70, 75, 80, 85, 90, 93, 96, 98, 100};
constexpr uint16_t kSize[JPGBRC_ENTRIES] = {481, 553, 610, 666, 737, 850, 1024, 1321, 1618, 2294, 3021, 4690};

// T.81 Annex K.1 (luminance) and K.2 (chrominance), zig-zag order.
constexpr uint8_t kBase[128] = {
    16,  11, 12, 14,  12,  10,  16,  14,  13, 14,  18,  17, 16, 19, 24, 40, 26, 24, 22, 22,  24, 49, 35, 37, 29,  40,
    58,  51, 61, 60,  57,  51,  56,  55,  64, 72,  92,  78, 64, 68, 87, 69, 55, 56, 80, 109, 81, 87, 95, 98, 103, 104,
    103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99, 17, 18, 18, 24, 21, 24, 47, 26,  26, 47, 99, 66, 56,  66,
    99,  99, 99, 99,  99,  99,  99,  99,  99, 99,  99,  99, 99, 99, 99, 99, 99, 99, 99, 99,  99, 99, 99, 99, 99,  99,
    99,  99, 99, 99,  99,  99,  99,  99,  99, 99,  99,  99, 99, 99, 99, 99, 99, 99, 99, 99,  99, 99, 99, 99};

JPGBRC_TABLES g_tables, g_tables_2;

int quality_of(uint32_t target, uint32_t mode, uint8_t* out_quality, uint32_t* out_count,
               const JPGBRC_TABLES** out_tables, JPGBRC_TABLES& t) {
  memcpy(t.quality, kQuality, sizeof kQuality);
  memcpy(t.size, kSize, sizeof kSize);
  // Sensor active size: tile columns, rows, then active width and height.
  uint8_t tiles[IS2_AF_TILE_SIZE] = {};  // the whole focus configuration comes back
  QMV_sensor_img_cmd(IS2_GET_AF_TILE_CONFIG, 0, mw_arg_of(tiles));
  uint32_t width = load_le16(tiles + 4), height = load_le16(tiles + 6);
  if (width == 0 || height == 0) {
    printk_color(4, "JPGBRC: The active width %u or height %u is zero!!!", unsigned(width), unsigned(height));
    width = 448;
    height = 816;
  }
  // Focus statistics: the tile count, then one value per tile (the first
  // focus value of the record's tiles).
  static uint8_t af[IMG_AF_STAT_BYTES];
  memset(af, 0, sizeof af);
  QMV_img_algo_cmd(MW_IA_GET_AF_STAT, mw_arg_of(af), 0);
  const uint32_t n = load_le16(af + 4);
  uint32_t average = 500;
  if (n == 0) {
    printk_color(4, "JPGBRC: The tiles number %u is zero!!!", unsigned(n));
  } else {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < n && i < IMG_AF_STAT_TILES; ++i) sum += load_le16(af + IMG_AF_STAT_ARRAY(0) + 2 * i);
    average = sum / n;
  }
  const uint32_t v = ((average * 1024u) / width * 1024u) / height;
  uint32_t y0 = 2847, y1 = 5788;
  if (mode == 0) {
    y0 = 4185;
    y1 = 8509;
  } else if (mode != 1 && mode != 2) {
    printk("JPGBRC: Unknown still_proc_mode %d", int(mode));
  }
  const uint32_t x0 = 3713, x1 = 15506, d = y1 - y0, r = x1 - x0;
  const uint16_t y = uint16_t(v > x0 ? y0 + ((v - x0) * d + r / 2) / r : y0 - ((x0 - v) * d + r / 2) / r);
  const uint16_t ratio = uint16_t(y ? (target * 1024u) / y : 0xffffu);
  unsigned i = 0;
  while (i < JPGBRC_ENTRIES && kSize[i] < ratio) ++i;
  uint8_t q;
  if (i == JPGBRC_ENTRIES) {
    q = kQuality[JPGBRC_ENTRIES - 1];
  } else if (i == 0) {
    q = kQuality[0];
  } else {
    const uint32_t ds = kSize[i] - kSize[i - 1], dq = kQuality[i] - kQuality[i - 1];
    q = uint8_t(kQuality[i] - ((kSize[i] - ratio) * dq + ds / 2) / ds);
  }
  *out_quality = q;
  *out_count = JPGBRC_ENTRIES;
  *out_tables = &t;
  return 0;
}

struct calib_entry {
  uint16_t width, height, code;
  float a, b, s;
  uint32_t d;
  uint16_t m, n;
  uint32_t idr;
};

// The calibration table: its count and the entries.
struct VBR_CALIB_TABLE {
  int32_t count;
  calib_entry entry[22];
};

constexpr VBR_CALIB_TABLE kCalib = {
    22,
    {
        {1280, 720, 3, 175.45f, 21.44f, 0.89f, 0, 3, 15, 4},    {848, 480, 3, 175.45f, 21.44f, 1.0f, 0, 3, 15, 4},
        {1920, 1088, 0, 58.15f, 702.63f, 1.0f, 0, 3, 15, 4},    {1920, 1088, 1, 305.18f, 56.83f, 1.0f, 0, 3, 15, 4},
        {1920, 1088, 1, 305.18f, 56.83f, 1.0f, 0, 1, 8, 4},     {1280, 720, 1, 305.18f, 56.83f, 1.05f, 0, 3, 15, 4},
        {848, 480, 1, 305.18f, 56.83f, 1.1f, 0, 3, 15, 4},      {640, 480, 1, 305.18f, 56.83f, 1.2f, 0, 3, 15, 4},
        {432, 240, 1, 2039.93f, -3000.0f, 1.0f, 0, 1, 8, 4},    {432, 240, 120, 57.6f, 150.0f, 1.0f, 0, 7, 49, 4},
        {432, 240, 240, 64.3f, 100.0f, 1.0f, 0, 7, 49, 4},      {1280, 720, 50, 217.69f, -1.09f, 0.88f, 0, 3, 15, 4},
        {848, 480, 50, 217.69f, -1.09f, 1.0f, 0, 3, 15, 4},     {1920, 1088, 25, 174.55f, 192.11f, 1.0f, 0, 3, 15, 4},
        {1920, 1088, 25, 389.45f, 192.19f, 0.93f, 0, 3, 15, 4}, {1920, 1088, 25, 389.45f, 192.19f, 0.93f, 0, 1, 8, 4},
        {1280, 720, 25, 389.45f, 192.19f, 0.95f, 0, 3, 15, 4},  {848, 480, 25, 389.45f, 192.19f, 0.85f, 0, 3, 15, 4},
        {640, 480, 25, 389.45f, 192.19f, 1.25f, 0, 3, 15, 4},   {432, 240, 25, 2039.93f, -3000.0f, 1.0f, 0, 1, 8, 4},
        {432, 240, 100, 67.52f, 200.0f, 1.0f, 0, 7, 49, 4},     {432, 240, 200, 53.85f, 150.0f, 1.0f, 0, 7, 49, 4},
    }};

}  // namespace

int jpgbrc_get_quality(uint32_t target, uint32_t still_proc_mode, uint8_t* out_quality, uint32_t* out_count,
                       const JPGBRC_TABLES** out_tables) {
  printk_color(1, "JPGBRC: No fv2 curve fitting this sensor!!!");
  return quality_of(target, still_proc_mode, out_quality, out_count, out_tables, g_tables);
}

int jpgbrc_get_quality_2(uint32_t target, uint32_t still_proc_mode, uint8_t* out_quality, uint32_t* out_count,
                         const JPGBRC_TABLES** out_tables) {
  return quality_of(target, still_proc_mode, out_quality, out_count, out_tables, g_tables_2);
}

void jpeg_make_qtables(uint8_t* out, int quality) {
  if (quality == -1) {
    memcpy(out, kBase, sizeof kBase);
  } else {
    int scale;
    if (quality <= 0)
      scale = 5000;
    else if (quality >= 100)
      scale = 0;
    else if (quality >= 50)
      scale = 200 - 2 * quality;
    else
      scale = 5000 / quality;
    for (unsigned i = 0; i < 128; ++i) {
      int v = (int(kBase[i]) * scale + 50) / 100;
      out[i] = uint8_t(v < 1 ? 1 : v > 255 ? 255 : v);
    }
  }
  const uint32_t bus = dram_bus(out);
  if (bus) clean_d_cache(bus & ~31u, 160);
}

int32_t rec_calc_vbr_calibration(const VBR_CALIB_REQ* req) {
  if (!req) return 0;
  const calib_entry* best = nullptr;
  unsigned best_score = 0;
  for (const calib_entry& e : kCalib.entry) {
    if (e.width != req->width || e.height != req->height || e.code != req->frame_rate) continue;
    const unsigned score = (e.m == req->m ? 10u : 0u) + (e.n == req->n ? 7u : 0u) +
                           (uint32_t(e.n) * e.idr == uint32_t(req->n) * req->idr_interval ? 5u : 0u);
    if (score > best_score) {
      best_score = score;
      best = &e;
      if (score == 22) break;
    }
  }
  if (!best) {
    // No calibration rather than a value that depends on the clock.
    printk_color(1,
                 "rec_calc_vbr_calibration: Cannot find fitting data; width: %u, height: %u, frate: 0x%x, "
                 "GOP(M,N,Idr_interval) %u %u %u",
                 unsigned(req->width), unsigned(req->height), unsigned(req->frame_rate), unsigned(req->m),
                 unsigned(req->n), unsigned(req->idr_interval));
    return 0;
  }
  const uint32_t fps = req->frame_rate == 0 || req->frame_rate == 1 ? 30u
                       : req->frame_rate == 3                       ? 60u
                                                                    : req->frame_rate;
  const uint32_t pixels = uint32_t(best->width) * best->height * fps;
  const float pixel_rate = float(pixels);
  const float bpp = float(double(req->rate) / double(pixel_rate));
  float v = best->b * bpp;
  v = v + best->a;
  v = v * best->s;
  v = v * pixel_rate;
  const int32_t value = int32_t(double(v) * 1e-8);
  printk("rec_calc_vbr_calibration: found fitting(nearest) data; GOP(M,N,Idr_interval) %u %u %u, %u %u %u",
         unsigned(req->m), unsigned(req->n), unsigned(req->idr_interval), unsigned(best->m), unsigned(best->n),
         unsigned(best->idr));
  return value - int32_t(best->d);
}
