// The white-balance tile statistics of the last frame (see img_stat.h).
#include "src/img/aaa/img_stat.h"

#include <cstring>

#include "kernel.h"

namespace {
// Holds a single grid that each store replaces and each read copies whole.
img_awb_tile_stat g_last;
}

extern "C" {

int img_get_awb_tile_stat(img_awb_tile_stat* out) {
  if (out == nullptr) return -1;
  loc_cpu();
  std::memcpy(out, &g_last, sizeof g_last);
  unl_cpu();
  return 0;
}

int img_put_awb_tile_stat(uint16_t rows, uint16_t cols, const uint16_t* values) {
  const uint32_t n = uint32_t(rows) * cols * IMG_AWB_TILE_VALUES;
  if (values == nullptr || n > IMG_AWB_STAT_WORDS) return -1;
  loc_cpu();
  g_last.rows = rows;
  g_last.cols = cols;
  std::memcpy(g_last.data, values, n * sizeof(uint16_t));
  // Everything past the grid becomes 0xffff, so no tile of a larger earlier frame remains: 2 x 3
  // tiles fill 24 words and mark 4,072.
  std::memset(g_last.data + n, 0xff, (IMG_AWB_STAT_WORDS - n) * sizeof(uint16_t));
  unl_cpu();
  return 0;
}

}  // extern "C"
