// The black-level statistics of a calibration capture's raw picture (see
// calib_capture.h).
#include <stdio.h>
#include <string.h>

#include "src/app/calib/calib_capture.h"
#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/devices/sensor.h"

namespace {

// The channel (R, Gr, Gb, B) of each 2 x 2 position (even row: even, odd
// column; odd row: even, odd column) by the Bayer pattern.
constexpr uint8_t kChannel[4][4] = {{0, 1, 2, 3}, {3, 2, 1, 0}, {1, 0, 3, 2}, {2, 3, 0, 1}};

// Holds the R, Gr, Gb and B tables back to back. Each takes cols * rows entries, not
// CALIB_BLC_MAX_TILES, so the offsets depend on the tiling in use.
uint16_t g_tables[4 * CALIB_BLC_MAX_TILES];

// Origin, tile size and tile counts, in samples. Origins and sizes are even in each configuration,
// so a tile always holds whole 2 x 2 Bayer cells.
struct Tiling {
  uint32_t x0, y0, tw, th, cols, rows;
};

// The tiles of a configuration: 0, or the negative result.
int tiling(uint32_t w, uint32_t h, uint32_t config, uint32_t p1, uint32_t p2, uint32_t frame_percent, Tiling* t) {
  if (config > 3) return -3;
  if (frame_percent > 100) return -2;
  w &= ~1u;
  h &= ~1u;
  if (w == 0 || h == 0) return -1;
  switch (config) {
    case 0: *t = {0, 0, w, h, 1, 1}; return 0;
    case 1: {
      // The mask applies after the division: 33 percent of 1000 is 330, rounded down to 328. Small
      // results, 0 percent included, are raised to 4.
      uint32_t ww = w * frame_percent / 100u & ~3u, wh = h * frame_percent / 100u & ~3u;
      if (ww < 4) ww = 4;
      if (wh < 4) wh = 4;
      if (ww > w || wh > h) return -1;
      // The window starts on an even sample, so its positions keep the
      // picture's Bayer phase.
      *t = {(w - ww) / 2u & ~1u, (h - wh) / 2u & ~1u, ww, wh, 1, 1};
      return 0;
    }
    case 2:
      // Here p1 and p2 are the tile's width and height. Samples beyond the last whole tile are
      // ignored: width 1000 with p1 = 64 gives 15 tiles and leaves 40 columns out.
      if ((p1 & 1u) != 0 || (p2 & 1u) != 0) return -4;
      if (p1 == 0 || p2 == 0 || p1 > w || p2 > h) return -1;
      *t = {0, 0, p1, p2, w / p1, h / p2};
      break;
    default:
      // Here p1 counts rows and p2 columns. Limiting them to half the picture keeps a tile at
      // least 2 samples wide and high after rounding to even; width 1000 in 3 columns gives 332.
      if (p1 == 0 || p2 == 0 || p2 > w / 2u || p1 > h / 2u) return -1;
      *t = {0, 0, w / p2 & ~1u, h / p1 & ~1u, p2, p1};
      break;
  }
  // The product is taken in 64 bits so that large counts cannot wrap below the limit.
  return static_cast<uint64_t>(t->cols) * t->rows <= CALIB_BLC_MAX_TILES ? 0 : -1;
}

}  // namespace

extern "C" {

// The pitch is in samples, not bytes, and tables needs room for 4 * cols * rows values.
int calib_blc_tiles(const uint16_t* raw, uint32_t pitch, uint32_t w, uint32_t h, uint32_t bayer, uint32_t config,
                    uint32_t p1, uint32_t p2, uint32_t frame_percent, uint16_t* tables, uint32_t* cols,
                    uint32_t* rows) {
  Tiling t{};
  const int r = tiling(w, h, config, p1, p2, frame_percent, &t);
  if (r != 0) return r;
  if (raw == nullptr || tables == nullptr || cols == nullptr || rows == nullptr || pitch < w) return -1;
  const uint32_t per = t.cols * t.rows;
  const uint8_t* channel = kChannel[bayer & 3u];
  for (uint32_t ty = 0; ty < t.rows; ++ty)
    for (uint32_t tx = 0; tx < t.cols; ++tx) {
      uint64_t sum[4] = {};
      const uint32_t x0 = t.x0 + tx * t.tw, y0 = t.y0 + ty * t.th;
      for (uint32_t y = y0; y < y0 + t.th; ++y) {
        const uint16_t* line = raw + size_t(y) * pitch;
        // Absolute coordinates give the Bayer position, which works because tiles start on even
        // samples.
        for (uint32_t x = x0; x < x0 + t.tw; ++x) sum[(y & 1u) * 2 + (x & 1u)] += line[x];
      }
      // Each position holds a quarter of the tile's samples.
      const uint64_t n = uint64_t(t.tw) * t.th / 4u;
      // Adding n / 2 rounds to nearest: a sum of 10 over 4 samples gives 3, not 2.
      for (uint32_t k = 0; k < 4; ++k)
        tables[channel[k] * per + ty * t.cols + tx] = static_cast<uint16_t>((sum[k] + n / 2u) / n);
    }
  *cols = t.cols;
  *rows = t.rows;
  return 0;
}

int calib_blc_average(int32_t mode, const calib_pic_info* picture, uint32_t config, uint32_t p1, uint32_t p2,
                      uint32_t frame_percent) {
  Tiling t{};
  if (picture == nullptr) return -1;
  const int checked = tiling(picture->raw_w, picture->raw_h, config, p1, p2, frame_percent, &t);
  if (checked != 0) return checked;
  const uint32_t bytes = picture->raw_pitch * picture->raw_h;
  const auto* raw = static_cast<const uint16_t*>(bytes != 0 ? dram_ptr(picture->raw_addr[0]) : nullptr);
  // The picture's last byte is checked as well as its first, since it is read through one pointer.
  if (raw == nullptr || dram_ptr(picture->raw_addr[0] + bytes - 1) == nullptr) return -1;
  sensor_status st{};
  // If the sensor status cannot be read, Bayer pattern 0 is assumed.
  const uint32_t bayer = sensor_get_status(&st) == 0 ? st.format & 3u : 0;
  uint32_t cols = 0, rows = 0;
  // raw_pitch is in bytes, so it is halved for the 16-bit samples.
  const int r = calib_blc_tiles(raw, picture->raw_pitch / 2u, picture->raw_w, picture->raw_h, bayer, config, p1, p2,
                                frame_percent, g_tables, &cols, &rows);
  if (r != 0) return r;
  const uint32_t per = cols * rows;
  uint32_t mean[4] = {};
  for (uint32_t k = 0; k < 4; ++k) {
    uint64_t sum = 0;
    for (uint32_t i = 0; i < per; ++i) sum += g_tables[k * per + i];
    mean[k] = static_cast<uint32_t>((sum + per / 2u) / per);
  }
  printk("BLC: %ux%u tiles, R:%u Gr:%u Gb:%u B:%u", static_cast<unsigned>(cols), static_cast<unsigned>(rows),
         static_cast<unsigned>(mean[0]), static_cast<unsigned>(mean[1]), static_cast<unsigned>(mean[2]),
         static_cast<unsigned>(mean[3]));
  return calib_dump_blc_info(mode != 0 ? 1 : 0, g_tables, cols, rows, bayer) == 0 ? 0 : -1;
}

}  // extern "C"
