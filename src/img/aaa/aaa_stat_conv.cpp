// The AAA statistics conversions (see aaa_stat_conv.h).
#include "src/img/aaa/aaa_stat_conv.h"

#include <cstring>

#include "src/base/byteorder.h"
#include "src/img/aaa/af_core.h"
#include "src/img/filter/img_dsp.h"
#include "src/img/manager/img_store.h"

namespace {

// Offsets in the copies.
constexpr unsigned kAwbW = 4, kAwbH = 6, kAwbShift = 12;
constexpr unsigned kAeW = 22, kAeH = 24, kAeShiftSecondary = 26, kAeShiftPrimary = 28;
constexpr unsigned kAwbCols = 46, kAwbRows = 47, kAeCols = 48, kAeRows = 49;
// The offsets follow from the table limits: 1024 AWB tiles of 10 bytes from 128 end at 10368, and
// 96 AE tiles of 6 bytes from there end at 10944.
constexpr unsigned kPrimaryAwb = 128, kPrimaryAe = 10368;
constexpr unsigned kSecondaryAe = 368, kSecondaryHist = 560;
constexpr unsigned kPrimaryFocus = 10944, kSecondaryFocus = 128, kFocusTileBytes = 6;
// The focus tile configuration's columns and rows.
constexpr unsigned kAfCfgCols = 8, kAfCfgRows = 10;

// Set by aaa_stat_set_sources. Each falls back to the newest copy on its own, so one may be
// overridden without the other.
const uint8_t* g_primary = nullptr;
const uint8_t* g_secondary = nullptr;

// Can return a different copy on each call, so a conversion fetches the pointer once and reads the
// whole frame through it.
const uint8_t* primary() { return g_primary ? g_primary : static_cast<const uint8_t*>(img_dsp_newest_cfa_stat()); }
const uint8_t* secondary() {
  return g_secondary ? g_secondary : static_cast<const uint8_t*>(img_dsp_newest_rgb_stat());
}

// Caches n and 2^24 / n (n > 0).
void cache(uint32_t& n_cached, uint32_t& recip, uint32_t n) {
  // The cached count starts at 0, which the callers reject beforehand, so the first real count
  // always fills in the reciprocal.
  if (n == n_cached) return;
  n_cached = n;
  // Rounded down, so the product path can land just below the exact quotient: for n = 3000 the
  // reciprocal is 5592, and a sum of 3000 gives 0 instead of 1.
  recip = static_cast<uint32_t>((uint64_t(1) << 24) / n);
}

// The mean of a tile: (x << shift) / valid with out-of-range pixels, the
// reciprocal product without; 0 when no pixel is valid.
uint64_t mean(uint32_t x, uint32_t shift, int64_t n, int64_t e, uint32_t recip) {
  // With x = 1000, shift = 4, n = 100 and e = 20 this gives 16000 / 80 = 200. The reciprocal
  // stands for the full n, so it cannot serve here.
  if (e > 0) {
    const int64_t valid = n - e;
    if (valid <= 0) return 0;
    return (uint64_t(x) << shift) / uint64_t(valid);
  }
  return ((uint64_t(x) << shift) * recip) >> 24;
}

uint64_t limit(uint64_t v, uint64_t max) { return v > max ? max : v; }

// The tile count of a grid, at most max.
uint32_t tiles(uint32_t cols, uint32_t rows, uint32_t max) {
  // Keeps the tile loops inside the output arrays. The stored column and row counts are not
  // limited, so their product can exceed the number of tiles converted.
  const uint32_t n = cols * rows;
  return n > max ? max : n;
}

}  // namespace

extern "C" {

aaa_stat_tables aaa_stat;

void aaa_stat_set_sources(const void* p, const void* s) {
  // Only the pointers are kept, so the buffers must outlive every conversion that reads them.
  g_primary = static_cast<const uint8_t*>(p);
  g_secondary = static_cast<const uint8_t*>(s);
}

int aaa_stat_collecting(void) { return img_dsp_state.aaa_sc_enabled != 0 ? 1 : 0; }

int img_ae_stat_convert(uint32_t source) {
  const bool prim = source == 0;
  const uint8_t* b = prim ? primary() : secondary();
  if (b == nullptr) return -1;
  const uint32_t n = uint32_t(load_le16(b + kAeW)) * load_le16(b + kAeH);
  if (n == 0) return -1;
  // Each source has its own cache slot, so alternating between buffers with different tile sizes
  // does not recompute the reciprocal every time.
  const unsigned k = prim ? 0 : 1;
  cache(aaa_stat.ae_n[k], aaa_stat.ae_recip[k], n);
  const uint32_t recip = aaa_stat.ae_recip[k];
  const uint32_t shift = load_le16(b + (prim ? kAeShiftPrimary : kAeShiftSecondary)) & 31u;
  aaa_stat.ae_cols = b[kAeCols];
  aaa_stat.ae_rows = b[kAeRows];
  // The bins are counted up below, so the previous frame must go first. Luma entries past the tile
  // count are not cleared.
  std::memset(aaa_stat.ae_hist, 0, sizeof aaa_stat.ae_hist);
  const uint32_t count = tiles(aaa_stat.ae_cols, aaa_stat.ae_rows, AAA_AE_TILES_MAX);
  const uint32_t gain = img_store.gain.gain, global = img_store.gain.global_gain;
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t luma;
    if (prim) {
      const uint8_t* t = b + kPrimaryAe + 6 * i;
      // Both out-of-range counts of the tile are taken off the pixel count together.
      const int64_t e = int64_t(load_le16(t + 2)) + load_le16(t + 4);
      luma = mean(load_le16(t), shift, n, e, recip);
      // Fixed point with 1024 as x1: a luma of 2000 with a gain of 1536 becomes 3000. Only the
      // primary path applies the two gains.
      luma = (luma * gain) >> 10;
      luma = (luma * global) >> 10;
    } else {
      luma = mean(load_le16(b + kSecondaryAe + 2 * i), shift, n, 0, recip);
    }
    // Limiting before the cast saturates instead of wrapping, and keeps the bin index in range:
    // 16383 >> 6 = 255.
    const uint16_t v = static_cast<uint16_t>(limit(luma, AAA_LUMA_MAX));
    aaa_stat.ae_luma[i] = v;
    ++aaa_stat.ae_hist[v >> 6];
  }
  return 0;
}

int img_awb_stat_convert(uint32_t kind) {
  const uint8_t* b = primary();
  if (b == nullptr) return -1;
  // Counted in quarters of the tile's pixels, so a tile of fewer than four pixels also ends in -1.
  const uint32_t n = uint32_t(load_le16(b + kAwbW)) * load_le16(b + kAwbH) / 4;
  if (n == 0) return -1;
  cache(aaa_stat.awb_n, aaa_stat.awb_recip, n);
  const uint32_t recip = aaa_stat.awb_recip;
  const uint32_t shift = load_le16(b + kAwbShift) & 31u;
  aaa_stat.awb_cols = b[kAwbCols];
  aaa_stat.awb_rows = b[kAwbRows];
  const uint32_t count = tiles(aaa_stat.awb_cols, aaa_stat.awb_rows, AAA_AWB_TILES_MAX);
  const uint32_t gain = img_store.gain.gain, global = img_store.gain.global_gain;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* t = b + kPrimaryAwb + 10 * i;
    uint16_t* out = aaa_stat.awb[i];
    const uint32_t sum[3] = {load_le16(t), load_le16(t + 2), load_le16(t + 4)};
    // Brought to the same quarter units as n; a total of up to 3 rounds to 0 and takes the
    // reciprocal path.
    const int64_t e = (int64_t(load_le16(t + 6)) + load_le16(t + 8)) >> 2;
    // Needed apart from the check in mean(): the gains below come from the raw sums and would not
    // turn zero by themselves.
    if (e > 0 && int64_t(n) - e <= 0) {
      std::memset(out, 0, 4 * sizeof(uint16_t));
      continue;
    }
    uint64_t avg[3];
    for (unsigned c = 0; c < 3; ++c) avg[c] = mean(sum[c], shift, n, e, recip);
    const uint64_t y = (((avg[1] * gain) >> 10) * global) >> 10;
    // A full-scale 14-bit value of 16383 gives 16383 >> 8 = 63.
    out[3] = static_cast<uint16_t>(limit(y >> 8, AAA_AWB_LUMA_MAX));
    if (kind == 0) {
      // Gains against green; a zero colour sum has none.
      if (sum[0] == 0 || sum[1] == 0 || sum[2] == 0) {
        std::memset(out, 0, 4 * sizeof(uint16_t));
        continue;
      }
      // The pixel count cancels out, so raw sums are enough: G = 3000 and R = 2000 give 1536,
      // which is x1.5.
      out[0] = static_cast<uint16_t>(limit((uint64_t(sum[1]) << 10) / sum[0], 0xffff));
      out[1] = 1024;
      out[2] = static_cast<uint16_t>(limit((uint64_t(sum[1]) << 10) / sum[2], 0xffff));
    } else {
      for (unsigned c = 0; c < 3; ++c) out[c] = static_cast<uint16_t>(limit(avg[c], 0xffff));
    }
  }
  return 0;
}

namespace {

int hist_into(const uint8_t* src, uint8_t width, uint8_t& count, uint32_t* out) {
  if (out == nullptr) return -1;
  uint32_t w = width == 0 ? 1 : width > 64 ? 64 : width;
  // Source bins left over by the division are dropped: width 10 gives 6 output bins over source
  // bins 0-59. The output needs room for 64 / w words.
  const uint32_t bins = 64 / w;
  count = static_cast<uint8_t>(bins);
  for (uint32_t j = 0; j < bins; ++j) {
    uint32_t s = 0;
    for (uint32_t k = 0; k < w; ++k) s += load_le32(src + 4 * (j * w + k));
    out[j] = s;
  }
  return 0;
}

}  // namespace

int img_get_histogram(img_hist_req* req) {
  const uint8_t* b = secondary();
  if (req == nullptr || b == nullptr) return -1;
  return hist_into(b + kSecondaryHist, req->width, req->count, req->out);
}

int img_get_rgb_histogram(img_rgb_hist_req* req) {
  const uint8_t* b = secondary();
  if (req == nullptr || b == nullptr) return -1;
  // Skips the luma histogram, 64 words of 4 bytes. A null output ends the loop with -1 after the
  // earlier channels have been written.
  for (unsigned c = 0; c < 3; ++c)
    if (hist_into(b + kSecondaryHist + 256 * (c + 1), req->width, req->count, req->out[c]) < 0) return -1;
  return 0;
}

int img_get_af_stat(uint8_t* out) {
  const uint8_t* p = primary();
  const uint8_t* q = secondary();
  uint8_t cfg[28] = {};
  // All checks come before the first store, so a failing call leaves the output untouched.
  if (out == nullptr || p == nullptr || q == nullptr || img_get_af_tile_cfg(cfg) != 0) return -1;
  const uint16_t cols = load_le16(cfg + kAfCfgCols), rows = load_le16(cfg + kAfCfgRows);
  store_le16(out, cols);
  store_le16(out + 2, rows);
  store_le16(out + 4, static_cast<uint16_t>((static_cast<uint32_t>(cols) * rows) & 0xffu));
  // Each array: the buffer and the value (0-2) of each tile's three.
  const struct {
    const uint8_t* buf;
    unsigned base, value;
  } arrays[6] = {{q, kSecondaryFocus, 1}, {q, kSecondaryFocus, 2}, {q, kSecondaryFocus, 0},
                 {p, kPrimaryFocus, 1},   {p, kPrimaryFocus, 2},   {p, kPrimaryFocus, 0}};
  // Copies all 40 tile slots whatever the configured grid. Array 3, for example, starts at output
  // offset 6 + 80 * 3 = 246.
  for (unsigned a = 0; a < 6; ++a)
    for (unsigned t = 0; t < IMG_AF_STAT_TILES; ++t)
      store_le16(out + IMG_AF_STAT_ARRAY(a) + 2 * t,
                 load_le16(arrays[a].buf + arrays[a].base + kFocusTileBytes * t + 2 * arrays[a].value));
  return 0;
}

}  // extern "C"
