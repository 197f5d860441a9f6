// Warp tables and the DSP warp control (see img_warp_table.h).
#include "src/img/warp/img_warp_table.h"

#include <cstring>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/align_buf.h"
#include "src/base/byteorder.h"
#include "src/base/mem_map.h"
#include "src/base/printk.h"
#include "src/img/filter/img_dsp.h"

// Blends two calibrated distortion grids, resamples the blend over a pipe's crop into a horizontal
// and a vertical displacement table, and packs the table addresses, crop and scale into the record
// handed to the DSP. warp_table_calc stores the request in the context g first and checks it
// afterwards, so a pipe whose tables are refused still has a crop, binning and dummy window for
// warp_get_control to pack. warp_send_control comes after the calculation: it copies the video
// tables into a DSP buffer and sends the record. Both pipes share the one blended grid in g, so
// one calculation must finish before the next begins.
static_assert(sizeof(warp_info) == WARP_INFO_HEADER, "a calibrated table's header is 68 bytes");

namespace {

constexpr uint32_t kOne = 0x10000u;
// The WARP_*_TABLE sizes are bytes, while a table entry is a 16-bit value, hence the halving.
constexpr uint32_t kVideoEntries = WARP_VIDEO_TABLE / 2;
constexpr uint32_t kStillEntries = WARP_STILL_TABLE / 2;
constexpr uint32_t kMaxHalvings = 20;
constexpr uint32_t kMaxTileExp = 12;
// Marks a factor that has no exact exponent. One such factor among a request's four scale factors
// moves the whole calculation from shifts to multiply and divide.
constexpr uint8_t kNoExp = 0xff;
// The static vertical table of a disabled video warp: 31 x 36 points,
// tiles 2^(4+2) by 2^(4+1).
constexpr uint8_t kStaticCols = 30, kStaticRows = 35, kStaticKx = 2, kStaticKy = 1;

// The grid layout of a pipe's two output tables.
struct Grid {
  uint8_t cols, rows, kx, ky;         // horizontal table
  uint8_t v_cols, v_rows, ky2, v_on;  // vertical table
};

// An index of [2] is the pipe (0 video, 1 still), except in video, vbuf and still, whose last
// index picks the horizontal (0) or the vertical (1) table.
struct Ctx {
  // The blended calibration grid.
  warp_point_t calib[WARP_CALIB_POINTS];
  // Dimensions of the grid in calib, thus of the latest calculation of either pipe. Tile sizes are
  // kept as exponents because warp_sample finds its cell by shifting.
  uint32_t calib_w, calib_h, tw_log2, th_log2, image_w, image_h;
  // The computed tables of each pipe (video: copied into a DSP buffer at
  // the send).
  int16_t video[2][kVideoEntries];
  warp_out_geo_t geo[2];
  ssr_crop_t cal_crop[2], crop[2];
  uint32_t control[2];
  uint16_t dummy[2][4];
  uint8_t exp[2][6]; /* bin h, bin v, scale h mult, h div, v mult, v div */
  uint8_t raw_bin[2][2];
  Grid grid[2];
  uint8_t enabled[2];
  // DSP-visible memory: two video buffers of two tables each, the two
  // still tables, the static vertical table (from pool 1, on first use).
  void* raw;
  int16_t* vbuf[2][2];
  int16_t* still[2];
  int16_t* static_v;
  // cur_buf is the video buffer named by the control record; last_v is the count seen at the
  // previous video send, which decides whether the buffer changes.
  uint32_t cur_buf, last_v;
  warp_suspended_fn suspended;
};
Ctx g;

const uint8_t kLog2[9] = {0, 0, 1, kNoExp, 2, kNoExp, kNoExp, kNoExp, 3};

// The DSP-visible tables: true when they exist.
bool dsp_tables() {
  // The raw pointer doubles as the "already allocated" mark, so later calls cost nothing and the
  // tables keep their addresses.
  if (g.raw != nullptr) return true;
  const uint32_t size = 4 * WARP_VIDEO_TABLE + 2 * WARP_STILL_TABLE + WARP_VIDEO_TABLE;
  void* aligned = nullptr;
  if (get_align_buf(&aligned, &g.raw, size, 32, ALIGN_BUF_POOL_GENERAL) != 0) return false;
  std::memset(aligned, 0, size);
  auto* p = static_cast<int16_t*>(aligned);
  // The two tables of one video buffer are laid out back to back. warp_send_control relies on that
  // when it cleans both with a single cache call.
  for (auto& buf : g.vbuf)
    for (auto& t : buf) {
      t = p;
      p += kVideoEntries;
    }
  for (auto& t : g.still) {
    t = p;
    p += kStillEntries;
  }
  g.static_v = p;
  return true;
}

// Null only for the still pipe, when the DSP memory cannot be allocated; the video tables are part
// of the context.
int16_t* table_of(uint32_t pipe, uint32_t vertical) {
  if (pipe == 0) return g.video[vertical];
  return dsp_tables() ? g.still[vertical] : nullptr;
}

void clear_pipe(uint32_t pipe) {
  warp_clear_tables(pipe);
  g.enabled[pipe] = 0;
}

// The fallback of every failed check: no distortion correction.
int dzoom_only(uint32_t pipe, const char* what) {
  // The result is 0 on purpose of the flow: the caller goes on to send a record with the warp
  // disabled but the crop and scale still in it. Only the console and warp_enabled show that the
  // correction was dropped.
  printk_color(1, "Warp %s fail, Dzoom only.", what);
  clear_pipe(pipe);
  return 0;
}

// A failed check: its message, a task switch, the fallback.
int check_failed(uint32_t pipe) {
  // Waiting is a task service, so a calculation that may fail a check has to run in task context.
  dly_tsk(0);
  return dzoom_only(pipe, "check");
}

// The header holds the grid's address, so equal headers also mean the same points, and the blend
// can be replaced by a copy.
bool same_header(const warp_info* a, const warp_info* b) { return a == b || std::memcmp(a, b, WARP_INFO_HEADER) == 0; }

// Halvings that reduce a tile size to 1: false when it does not within 20.
bool tile_log2(uint32_t size, uint32_t& out) {
  // A size of 64 gives 6 and a size of 1 gives 0. A size of 0 never enters the loop and is refused
  // by the final comparison.
  uint32_t n = 0;
  while (size > 1 && n < kMaxHalvings) {
    size >>= 1;
    ++n;
  }
  out = n;
  return size == 1;
}

// Shifts the magnitude, so the result is cut toward zero like a C++ division: -5 by one bit gives
// -2, where a plain arithmetic shift would give -3.
int32_t shr0(int64_t v, uint32_t s) { return int32_t(v < 0 ? -((-v) >> s) : v >> s); }

const warp_point_t* grid_of(const warp_info* t) {
  return t->grid == 0 ? nullptr : static_cast<const warp_point_t*>(dram_ptr(t->grid));
}

// The blended calibration grid from the two tables: ratio 0 gives table
// 1, 0x10000 table 2.
bool blend(const warp_info* t1, const warp_info* t2, bool identical, uint32_t ratio) {
  // The product cannot wrap or overrun calib, because warp_table_calc has already compared it in
  // 64 bits with WARP_CALIB_POINTS.
  const uint32_t n = t1->grid_w * t1->grid_h;
  const warp_point_t* a = grid_of(t1);
  const warp_point_t* b = identical ? a : grid_of(t2);
  if (a == nullptr || b == nullptr) return false;
  for (uint32_t i = 0; i < n; ++i) {
    if (identical) {
      g.calib[i] = a[i];
      continue;
    }
    const int64_t dx = int64_t(b[i].x) - a[i].x, dy = int64_t(b[i].y) - a[i].y;
    // Adding 0x8000 rounds the 16.16 product to the nearest unit. From 100 to 200 at ratio 0x8000
    // the added part is 50, giving 150.
    g.calib[i].x = int16_t(a[i].x + ((dx * ratio + 0x8000) >> 16));
    g.calib[i].y = int16_t(a[i].y + ((dy * ratio + 0x8000) >> 16));
  }
  return true;
}

// The tile exponent k from `start` up, 2^(4+k) x cells reaching size.
bool tile_exp(uint32_t cells, uint32_t size, uint32_t start, uint8_t& k) {
  if (cells == 0) return false;
  uint32_t e = start;
  // For 32 cells and 1920 pixels the reach grows 512, 1024, 2048, so k ends at 2 and the tile is
  // 64 pixels. The 64-bit cast keeps large exponents from wrapping.
  while (uint64_t(cells) << (4 + e) < size) {
    if (++e > kMaxTileExp) return false;
  }
  k = uint8_t(e);
  return true;
}

uint32_t ceil_div(uint32_t a, uint32_t b) { return (a + b - 1) / b; }

// One entry scaled by multiplier and divisor (exponents when all four are
// powers of two).
struct Scale {
  bool shift;
  uint8_t e[4];
  int32_t f[4];
};
int32_t scale_h(const Scale& s, int32_t x) {
  // Multiplying by the power of two avoids shifting a negative value left. With shr0 both paths
  // agree: -5 times 2 over 4 is -2 either way.
  if (s.shift) return shr0(int64_t(x) * (int64_t(1) << s.e[0]), s.e[1]);
  return int32_t(int64_t(x) * s.f[0] / s.f[1]);
}
int32_t scale_v(const Scale& s, int32_t y, uint64_t S) {
  // S is the vertical output-over-crop scale in 16.16. Below 1x the displacement is reduced along
  // with the picture, so 100 at 0x8000 becomes 50; at 1x or above it is not multiplied by S.
  if (S < kOne) {
    if (s.shift) return shr0(int64_t(y) * int64_t(S) * (int64_t(1) << s.e[2]), s.e[3] + 16u);
    return shr0(int64_t(y) * int64_t(S) * s.f[2] / s.f[3], 16);
  }
  if (s.shift) return shr0(int64_t(y) * (int64_t(1) << s.e[2]), s.e[3]);
  return int32_t(int64_t(y) * s.f[2] / s.f[3]);
}

// A step through the calibration-window crop, 10 fractional bits.
uint64_t step_of(uint32_t tile, uint64_t size, uint32_t lo, uint32_t hi) {
  if (hi <= lo || size == 0) return 0;
  // Crop edges are 16.16, so the ratio is output over crop in 16.16. 1920 pixels from a 3840-pixel
  // crop give 0x8000, and a 64-pixel tile then steps 131072, which is 128 calibration pixels with
  // 10 fractional bits.
  const uint64_t ratio = (size << 32) / (hi - lo);
  return ratio == 0 ? 0 : (uint64_t(tile) << 26) / ratio;
}

// The output grids and tables of a pipe; false for a layout that does not
// fit the pipe's tables.
bool compute(uint32_t pipe, const warp_request_t* req, const Scale& sc) {
  const warp_out_geo_t& geo = g.geo[pipe];
  const uint32_t W = geo.width, H = geo.height, GW = geo.grid_w, GH = geo.grid_h;
  const ssr_crop_t& crop = g.crop[pipe];
  const ssr_crop_t& C = g.cal_crop[pipe];
  if (crop.right_bot_y <= crop.left_top_y || W == 0 || H == 0) return false;
  // 1080 lines from a 2160-line crop give S = 0x8000, and dividing the height by S again gives Hd
  // = 2160. The horizontal table is therefore laid out over the lines before vertical scaling, the
  // vertical table over output lines.
  const uint64_t S = (uint64_t(H) << 32) / (crop.right_bot_y - crop.left_top_y);
  if (S == 0) return false;
  const uint32_t Hd = uint32_t((uint64_t(H) << 16) / S);
  // The video pipe's vertical table has to reach 16 lines past the output height.
  const uint32_t Hv = pipe == 0 ? H + 16 : H;
  Grid gr{};
  // Still tiles start at exponent 2, at least 64 pixels, except for the vertical table's rows,
  // which start at 16 lines for both pipes.
  if (!tile_exp(GW, W, pipe == 0 ? 0 : 2, gr.kx) || !tile_exp(GH, Hd, pipe == 0 ? 0 : 2, gr.ky) ||
      !tile_exp(GH, Hv, 0, gr.ky2))
    return false;
  const uint32_t tw = 1u << (4 + gr.kx), th = 1u << (4 + gr.ky), th2 = 1u << (4 + gr.ky2);
  // The extra point closes the last tile: 1920 pixels in 64-pixel tiles are 30 tiles and 31
  // points.
  const uint32_t cols = ceil_div(W, tw) + 1, rows = ceil_div(Hd, th) + 1, v_rows = ceil_div(Hv, th2) + 1;
  // A layout beyond the pipe's tables would write past them.
  const uint32_t stride = pipe == 0 ? uint32_t(WARP_VIDEO_STRIDE) : cols;
  const uint32_t entries = pipe == 0 ? kVideoEntries : kStillEntries;
  // Video rows always lie WARP_VIDEO_STRIDE entries apart, still rows are packed, so the space a
  // layout needs is rows times stride and not rows times columns.
  if (cols > stride || rows * stride > entries || v_rows * stride > entries || cols > 0x100 || v_rows > 0x100 ||
      rows > 0x100)
    return false;
  // A count of 256 passes the check and wraps to 0 here. The record stores the count less one in a
  // byte, which still comes out as 255.
  gr.cols = uint8_t(cols);
  gr.rows = uint8_t(rows);
  gr.v_cols = uint8_t(cols);
  gr.v_rows = uint8_t(v_rows);
  gr.v_on = req->vert_enable;
  int16_t* th_tab = table_of(pipe, 0);
  int16_t* tv_tab = table_of(pipe, 1);
  if (th_tab == nullptr || tv_tab == nullptr) return false;
  const uint64_t sx = step_of(tw, W, C.left_top_x, C.right_bot_x);
  const uint64_t sy = step_of(th, Hd, C.left_top_y, C.right_bot_y);
  const uint64_t sy2 = step_of(th2, Hv, C.left_top_y, C.right_bot_y);
  const int32_t x0 = int32_t(C.left_top_x >> 16), y0 = int32_t(C.left_top_y >> 16);
  std::memset(th_tab, 0, (pipe == 0 ? kVideoEntries : kStillEntries) * 2);
  std::memset(tv_tab, 0, (pipe == 0 ? kVideoEntries : kStillEntries) * 2);
  int16_t s[2];
  for (uint32_t j = 0; j < rows; ++j)
    for (uint32_t i = 0; i < cols; ++i) {
      // Multiplying the index by the fractional step, instead of adding up rounded steps, keeps
      // the error from growing across the table.
      const int32_t x = x0 + int32_t((i * sx) >> 10), y = y0 + int32_t((j * sy) >> 10);
      warp_sample(s, x, y, 1);
      th_tab[j * stride + i] = int16_t(scale_h(sc, s[0]));
    }
  if (req->vert_enable)
    for (uint32_t j = 0; j < v_rows; ++j)
      for (uint32_t i = 0; i < cols; ++i) {
        const int32_t x = x0 + int32_t((i * sx) >> 10), y = y0 + int32_t((j * sy2) >> 10);
        warp_sample(s, x, y, 1);
        // The vertical displacement is read where the horizontal one has already moved the point.
        // Samples count sixteenths of a pixel, so s[0] = 40 moves x by 2. The unscaled sample is
        // used because x is a calibration coordinate.
        warp_sample(s, x + (s[0] >> 4), y, 2);
        tv_tab[j * stride + i] = int16_t(scale_v(sc, s[1], S));
      }
  g.grid[pipe] = gr;
  return true;
}

}  // namespace

// Factors 1, 2, 4 and 8 give 0 to 3, and 0 counts as 1. The rest give 0xff.
uint8_t warp_log2_code(uint8_t factor) { return factor < 9 ? kLog2[factor] : kNoExp; }

int warp_clear_tables(uint32_t set) {
  if (set == 0) {
    std::memset(g.video, 0, sizeof g.video);
  } else if (dsp_tables()) {
    std::memset(g.still[0], 0, WARP_STILL_TABLE);
    std::memset(g.still[1], 0, WARP_STILL_TABLE);
  }
  return 0;
}

int warp_control_guarded(const void* rec) { return img_dsp_set_warp_control(rec); }

int warp_set_control(uint32_t channel, const void* rec) {
  (void)channel;
  return warp_control_guarded(rec);
}

void warp_sample(int16_t out[2], int32_t x, int32_t y, uint32_t components) {
  const int32_t cols = int32_t(g.calib_w), rows = int32_t(g.calib_h);
  if (cols <= 0 || rows <= 0) return;
  const uint32_t wl = g.tw_log2, hl = g.th_log2;
  // Coordinates are clamped to the last grid point, so a crop reaching outside the calibrated area
  // repeats the edge displacement.
  const int32_t xmax = (cols - 1) << wl, ymax = (rows - 1) << hl;
  x = x < 0 ? 0 : (x > xmax ? xmax : x);
  y = y < 0 ? 0 : (y > ymax ? ymax : y);
  const int32_t c = x >> wl, r = y >> hl;
  const int32_t fx = x - (c << wl), fy = y - (r << hl);
  // At the last column or row the neighbour is the edge entry itself.
  const int32_t c1 = c + 1 < cols ? c + 1 : c, r1 = r + 1 < rows ? r + 1 : r;
  const warp_point_t &p00 = g.calib[r * cols + c], &p01 = g.calib[r * cols + c1];
  const warp_point_t &p10 = g.calib[r1 * cols + c], &p11 = g.calib[r1 * cols + c1];
  auto lerp = [&](int32_t a00, int32_t a01, int32_t a10, int32_t a11) {
    // With a 64-pixel tile (wl = 6), fx = 16 and neighbours 100 and 180, the top value is 100 +
    // (80 * 16 >> 6) = 120. The two row results are then blended the same way by fy.
    const int32_t top = a00 + shr0(int64_t(a01 - a00) * fx, wl);
    const int32_t bottom = a10 + shr0(int64_t(a11 - a10) * fx, wl);
    return int16_t(top + shr0(int64_t(bottom - top) * fy, hl));
  };
  if (components & 1u) out[0] = lerp(p00.x, p01.x, p10.x, p11.x);
  if (components & 2u) out[1] = lerp(p00.y, p01.y, p10.y, p11.y);
}

int warp_table_calc(uint32_t pipe, const warp_request_t* req, const warp_out_geo_t* geo) {
  if (pipe > 1 || req == nullptr || geo == nullptr) return -1;
  // The geometry is stored before the checks because the control record needs it even with the
  // warp off. A null crop, calibration crop or dummy pointer keeps the value of the previous
  // request.
  g.geo[pipe] = *geo;
  if (req->cal_crop) g.cal_crop[pipe] = *req->cal_crop;
  if (req->crop) g.crop[pipe] = *req->crop;
  g.control[pipe] = uint32_t(req->control);
  if (req->dummy) {
    g.dummy[pipe][0] = uint16_t(req->dummy->x);
    g.dummy[pipe][1] = uint16_t(req->dummy->y);
    g.dummy[pipe][2] = uint16_t(req->dummy->width);
    g.dummy[pipe][3] = uint16_t(req->dummy->height);
  }
  const uint8_t codes[6] = {req->bin_h, req->bin_v, req->scale[0], req->scale[1], req->scale[2], req->scale[3]};
  for (int i = 0; i < 6; ++i) g.exp[pipe][i] = warp_log2_code(codes[i]);
  g.raw_bin[pipe][0] = req->bin_h;
  g.raw_bin[pipe][1] = req->bin_v;
  // Set early because warp_get_control reads it for a disabled video pipe too, to decide on the
  // static vertical table.
  g.grid[pipe].v_on = req->vert_enable;
  const warp_info* t1 = req->info1;
  const warp_info* t2 = req->info2;
  if (t1 == nullptr && t2 == nullptr) {
    clear_pipe(pipe);
    return 0;
  }
  // A single table stands in for both, which makes the headers identical and the ratio without
  // effect.
  if (t1 == nullptr) t1 = t2;
  if (t2 == nullptr) t2 = t1;
  const bool identical = same_header(t1, t2);
  if (t1->version != WARP_INFO_VERSION) {
    printk("warp_info1->version 0x%x != 0x%x, invalid warp.", unsigned(t1->version), unsigned(WARP_INFO_VERSION));
    return check_failed(pipe);
  }
  if (t2->version != WARP_INFO_VERSION) {
    printk("warp_info2->version 0x%x != 0x%x, invalid warp.", unsigned(t2->version), unsigned(WARP_INFO_VERSION));
    return check_failed(pipe);
  }
  if (t1->grid_w != t2->grid_w) {
    printk("warp_info1->grid_w %d != warp_info2->grid_w %d", int(t1->grid_w), int(t2->grid_w));
    return check_failed(pipe);
  }
  if (t1->grid_h != t2->grid_h) {
    printk("warp_info1->grid_h %d != warp_info2->grid_h %d", int(t1->grid_h), int(t2->grid_h));
    return check_failed(pipe);
  }
  // Widened before multiplying, so two large dimensions cannot wrap to a small product that
  // passes.
  const uint64_t points = uint64_t(t1->grid_w) * t1->grid_h;
  if (points > WARP_CALIB_POINTS) {
    printk("warp_calib_size %d (%d x %d) > allocated warp size %d.", int(points), int(t1->grid_w), int(t1->grid_h),
           int(WARP_CALIB_POINTS));
    return check_failed(pipe);
  }
  if (req->ratio > kOne) {
    // The fraction is printed in millionths: 0x18000 appears as 1.500000.
    const uint32_t frac = uint32_t((uint64_t(req->ratio & 0xffffu) * 1000000u) >> 16);
    printk("blendRatio %u.%06u! Incorrect number.", unsigned(req->ratio >> 16), unsigned(frac));
    return check_failed(pipe);
  }
  const uint32_t max_gw = pipe == 0 ? WARP_VIDEO_GRID_W : WARP_STILL_GRID_W;
  const uint32_t max_gh = pipe == 0 ? WARP_VIDEO_GRID_H : WARP_STILL_GRID_H;
  if (pipe == 0 && geo->width > WARP_VIDEO_MAX_WIDTH) {
    printk("warp_output_width %d > MaxHorGrid %d.", int(geo->width), int(WARP_VIDEO_MAX_WIDTH));
    return check_failed(pipe);
  }
  if (geo->grid_w > max_gw) {
    printk("warp_grid_width %d > MaxHorGrid %d.", int(geo->grid_w), int(max_gw));
    return check_failed(pipe);
  }
  if (geo->grid_h > max_gh) {
    printk("warp_grid_height %d > MaxVerGrid %d.", int(geo->grid_h), int(max_gh));
    return check_failed(pipe);
  }
  uint32_t wl = 0, hl = 0;
  if (!tile_log2(t1->tile_w, wl)) {
    printk("Cannot count tile_w_log2. tile_w %d", int(t1->tile_w));
    return dzoom_only(pipe, "config");
  }
  if (!tile_log2(t1->tile_h, hl)) {
    printk("Cannot count tile_h_log2. tile_w %d", int(t1->tile_h));
    return dzoom_only(pipe, "config");
  }
  g.calib_w = t1->grid_w;
  g.calib_h = t1->grid_h;
  g.tw_log2 = wl;
  g.th_log2 = hl;
  g.image_w = t1->image_w;
  g.image_h = t1->image_h;
  if (!blend(t1, t2, identical, req->ratio)) return dzoom_only(pipe, "blend");
  Scale sc{};
  sc.shift = true;
  for (int i = 0; i < 4; ++i) {
    // Exponents 2 to 5 of g.exp match scale[0] to scale[3]: horizontal multiplier and divisor,
    // then vertical. A zero factor becomes 1 in f, which agrees with its exponent 0 and avoids a
    // division by zero.
    sc.e[i] = g.exp[pipe][2 + i];
    sc.f[i] = req->scale[i] == 0 ? 1 : req->scale[i];
    if (sc.e[i] == kNoExp) sc.shift = false;
  }
  if (!compute(pipe, req, sc)) return dzoom_only(pipe, "config");
  if (!req->vert_enable) std::memset(table_of(pipe, 1), 0, pipe == 0 ? WARP_VIDEO_TABLE : WARP_STILL_TABLE);
  // Set only after the tables are complete; each fallback before this point has cleared it.
  g.enabled[pipe] = 1;
  return 0;
}

void warp_get_control(uint32_t pipe, uint32_t mode, uint8_t rec[WARP_CONTROL_SIZE]) {
  // Bytes not written below stay zero, among them the grid layout of a pipe whose warp is off.
  std::memset(rec, 0, WARP_CONTROL_SIZE);
  if (pipe > 1) return;
  const ssr_crop_t& C = g.cal_crop[pipe];
  const warp_out_geo_t& geo = g.geo[pipe];
  const Grid& gr = g.grid[pipe];
  auto scale = [](uint32_t size, uint32_t lo, uint32_t hi) {
    // An empty crop is reported as 1x instead of dividing by zero.
    return hi == lo ? kOne : uint32_t((uint64_t(size) << 32) / (hi - lo));
  };
  uint32_t h_addr = 0, v_addr = 0;
  const bool on = g.enabled[pipe] != 0;
  if (on && pipe == 0 && dsp_tables()) {
    h_addr = dram_bus(g.vbuf[g.cur_buf][0]);
    v_addr = dram_bus(g.vbuf[g.cur_buf][1]);
  } else if (pipe == 1 && dsp_tables()) {
    // The still addresses are filled in even with the warp off; the word at offset 0 carries the
    // on state.
    h_addr = dram_bus(g.still[0]);
    v_addr = dram_bus(g.still[1]);
  }
  store_le32(rec + 0, on ? 1 : 0);
  store_le32(rec + 4, h_addr);
  store_le32(rec + 8, v_addr);
  store_le32(rec + 12, C.left_top_x);
  store_le32(rec + 16, C.left_top_y);
  store_le32(rec + 20, C.right_bot_x);
  store_le32(rec + 24, C.right_bot_y);
  store_le32(rec + 28, scale(geo.width, C.left_top_x, C.right_bot_x));
  store_le32(rec + 32, scale(geo.height, C.left_top_y, C.right_bot_y));
  if (on) {
    // The record holds tile counts, one less than the points per axis.
    rec[44] = uint8_t(gr.cols - 1);
    rec[45] = uint8_t(gr.rows - 1);
    rec[46] = gr.kx;
    rec[47] = gr.ky;
    rec[48] = gr.v_on;
    rec[49] = uint8_t(gr.v_cols - 1);
    rec[50] = uint8_t(gr.v_rows - 1);
    rec[51] = gr.kx;
    rec[52] = gr.ky2;
  } else if (pipe == 0 && (gr.v_on || mode != 0) && dsp_tables()) {
    // With the video warp off, a vertical pass is still requested when the last request enabled it
    // or the mode is non-zero. It points to the static table, which is zero and so displaces
    // nothing.
    store_le32(rec + 8, dram_bus(g.static_v));
    rec[48] = 1;
    rec[49] = kStaticCols;
    rec[50] = kStaticRows;
    rec[51] = kStaticKx;
    rec[52] = kStaticKy;
  }
  rec[53] = g.exp[pipe][0];
  rec[54] = g.exp[pipe][1];
  store_le32(rec + 56, g.control[pipe]);
  for (int i = 0; i < 4; ++i) store_le16(rec + 60 + 2 * i, g.dummy[pipe][i]);
  store_le16(rec + 68, uint16_t(geo.cfa_w));
  store_le16(rec + 70, uint16_t(geo.cfa_h));
  rec[72] = g.raw_bin[pipe][0];
  rec[73] = g.raw_bin[pipe][1];
}

int warp_send_control(uint32_t pipe, uint32_t mode) {
  if (pipe > 1) return -1;
  if (pipe == 0 && g.enabled[0] && dsp_tables()) {
    const uint32_t v = (g.suspended ? g.suspended() : 0) + (sns_dsp() ? 0 : 1);
    // The buffer changes only when the count is exactly one above the previous send's. From reset,
    // a first count of 1 selects buffer 1, and a second count of 1 rewrites buffer 1.
    if (v == g.last_v + 1) g.cur_buf ^= 1u;
    g.last_v = v;
    // Calculations write only the context's copy of the video tables, so a recalculation leaves
    // the DSP buffers alone until this point. The copy must precede warp_get_control, which takes
    // the addresses from cur_buf.
    std::memcpy(g.vbuf[g.cur_buf][0], g.video[0], WARP_VIDEO_TABLE);
    std::memcpy(g.vbuf[g.cur_buf][1], g.video[1], WARP_VIDEO_TABLE);
    // The DSP reads memory, not the CPU's cache, so the tables have to be written back before the
    // record is sent.
    clean_d_cache(dram_bus(g.vbuf[g.cur_buf][0]), 2 * WARP_VIDEO_TABLE);
  }
  uint8_t rec[WARP_CONTROL_SIZE];
  warp_get_control(pipe, mode, rec);
  (void)warp_set_control(1, rec);
  return 0;
}

int warp_enabled(uint32_t pipe) { return pipe < 2 ? g.enabled[pipe] : 0; }

const int16_t* warp_table(uint32_t pipe, uint32_t vertical) {
  if (pipe > 1) return nullptr;
  // For the video pipe this is the computed copy, which can be newer than the buffer last sent.
  return table_of(pipe, vertical ? 1 : 0);
}

int warp_script_dump(uint32_t luma_w, uint32_t luma_h, uint32_t zoom_x, uint32_t zoom_y) {
  printk("# There are three sections: the first contains size parameters, the middle section  ");
  printk("# contains standard settings, the last section has image dependent warp parameters. ");
  printk(" ");
  // The image size is that of the last calibration table accepted by either pipe, while the luma
  // size and zoom come from the caller.
  printk("my $image_width  = %d; ", int(g.image_w));
  printk("my $image_height = %d; ", int(g.image_h));
  printk("my $main_luma_output_width = %d; ", int(luma_w));
  printk("my $main_luma_output_height = %d; ", int(luma_h));
  printk("my $main_chroma_output_width = %d; ", int(luma_w / 2));
  printk("my $main_chroma_output_height = %d; ", int(luma_h / 2));
  printk("# Digital zoom factor, 0x10000 = 1x, must be >= 0x10000 (upsampling only) ");
  printk("my $zoom_factor_x = 0x%x; ", unsigned(zoom_x));
  printk("my $zoom_factor_y = 0x%x; ", unsigned(zoom_y));
  return 0;
}

void warp_set_suspended_source(warp_suspended_fn fn) { g.suspended = fn; }

void warp_table_reset(void) {
  // The source is installed separately from any calculation, so it is carried across the clearing.
  const warp_suspended_fn keep = g.suspended;
  std::memset(&g, 0, sizeof g);
  g.suspended = keep;
}
