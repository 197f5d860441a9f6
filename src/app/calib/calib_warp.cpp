// The warp calibration from a dot chart (see calib_warp.h): local averages
// of the raw picture, the dots found in place in it (bit 14 the mark, the
// low bits the neighbour counts), the grid derived from the dots around the
// centre, and the table of correction vectors.
#include "src/app/calib/calib_warp.h"

#include <stdio.h>
#include <string.h>

#include "kernel.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/devices/sensor.h"
#include "src/img/manager/img_algo.h"

namespace {

// Measures how far the dots of a photographed chart sit from an even grid and writes the
// differences as a table. img_warp_calibrate checks the request; calibrate then runs
// local_averages, find_dots, derive_grid and write_table in that order, each using what the
// earlier ones left in g. find_dots overwrites the caller's picture with its marks, so the
// averages must be taken first. The first failing step ends the chain, and release_all returns the
// pool blocks on the way out.
constexpr ID kPool = 1;
constexpr uint16_t kMark = 0x4000;
constexpr uint32_t kMaxCellCols = WARP_CAL_MAX_WIDTH >> 7;
constexpr unsigned kMaxTilesX = 64, kMaxTilesY = 48;

struct Point {
  int16_t x, y;
};

// The working data of a calibration.
struct Work {
  uint32_t* lavg;  // cells x 4 Bayer averages
  uint32_t lavg_cols, lavg_rows;
  uint32_t log2;  // L
  Point* pmap;
  uint32_t points, capacity;  // capacity - 1 usable
  // The measured position of each node, row by row, or a predicted one where no dot was near
  // enough.
  Point* cmap;
  uint32_t n, m, m_alloc;
  double s;
  Point p0;
  // Ideal position of node (0, 0); node (i, j) ideally lies at (ox + i * s, oy + j * s).
  int32_t ox, oy;
  bool grid;  // the grid is there for warpcal_vector_at
};

Work g;

int32_t trunc_of(double v) { return static_cast<int32_t>(v); }

uint32_t pool_free(void) {
  T_RMPL r{};
  if (ref_mpl(kPool, &r) != E_OK) return 0;
  return static_cast<uint32_t>(r.fmplsz);
}

// Polls, so a full pool gives nullptr at once instead of blocking the task.
void* take(uint32_t size) {
  VP blk = nullptr;
  if (pget_mpl(kPool, size, &blk) != E_OK) return nullptr;
  return blk;
}

void give(void* p) {
  if (p != nullptr) rel_mpl(kPool, p);
}

// Resetting g drops the freed pointers, so a repeated call frees nothing twice, and give skips the
// blocks a failed run never got.
void release_all(void) {
  give(g.lavg);
  give(g.pmap);
  give(g.cmap);
  g = Work{};
}

// Samples from row to row, a multiple of 16: 4000 stays 4000, 4001 becomes 4016.
uint32_t pitch_of(uint32_t width) { return (width + 15u) & ~15u; }

// ---- local averages -----------------------------------------------------------------------------

void local_averages(const warp_cal_req& r) {
  // L measures a cell within one Bayer plane; in raw samples its side is twice as long, 128 for L
  // = 6.
  const uint32_t L = g.log2, cell = 1u << (L + 1);
  const uint32_t cu = ((r.width / 2u) + (1u << L) - 1) >> L, ru = ((r.height / 2u) + (1u << L) - 1) >> L;
  const uint32_t pitch = pitch_of(r.width);
  for (uint32_t cy = 0; cy < ru && cy < g.lavg_rows; ++cy) {
    // The sums need 64 bits, because a 2048 x 2048 cell has 2^20 samples of a colour and 14-bit
    // values then add up to nearly 2^34.
    uint64_t sum[kMaxCellCols * 4] = {};
    uint32_t count[kMaxCellCols * 4] = {};
    for (uint32_t y = cy * cell; y < (cy + 1) * cell && y < r.height; ++y) {
      const uint16_t* row = r.raw + static_cast<size_t>(y) * pitch;
      for (uint32_t x = 0; x < r.width; ++x) {
        const uint32_t cx = x >> (L + 1);
        if (cx >= cu || cx >= g.lavg_cols) continue;
        const uint32_t k = cx * 4 + (x & 1u) + 2u * (y & 1u);
        sum[k] += row[x] & 0x3fffu;
        ++count[k];
      }
    }
    for (uint32_t cx = 0; cx < cu && cx < g.lavg_cols; ++cx)
      for (uint32_t p = 0; p < 4; ++p) {
        const uint32_t k = cx * 4 + p;
        g.lavg[(cy * g.lavg_cols + cx) * 4 + p] = count[k] != 0 ? static_cast<uint32_t>(sum[k] / count[k]) : 0;
      }
  }
  printk("Bayer averages in calibration image");
  for (uint32_t p = 0; p < 4; ++p) {
    for (uint32_t cy = 0; cy < ru && cy < g.lavg_rows; ++cy) {
      char line[kMaxCellCols * 6 + 1];
      unsigned n = 0;
      for (uint32_t cx = 0; cx < cu && cx < g.lavg_cols; ++cx)
        n += static_cast<unsigned>(
            snprintf(line + n, sizeof line - n, "%5d ", static_cast<int>(g.lavg[(cy * g.lavg_cols + cx) * 4 + p])));
      line[n] = '\0';
      printk("%s", line);
    }
    printk("-------------------------");
  }
}

// ---- the dots -------------------------------------------------------------------------------------

// The low bits of every sample: the marks among it and its left and right
// neighbours.
void count_rows(const warp_cal_req& r) {
  const uint32_t pitch = pitch_of(r.width);
  for (uint32_t y = 0; y < r.height; ++y) {
    uint16_t* row = r.raw + static_cast<size_t>(y) * pitch;
    bool left = false, here = (row[0] & kMark) != 0;
    for (uint32_t x = 0; x < r.width; ++x) {
      const bool right = x + 1 < r.width && (row[x + 1] & kMark) != 0;
      // At most 3, which fits the two bits keep_dense reads: the marks 1 1 0 0 give 2, 2, 1, 0.
      const uint16_t n = static_cast<uint16_t>(left + here + right);
      row[x] = static_cast<uint16_t>((here ? kMark : 0) | n);
      left = here;
      here = right;
    }
  }
}

// Rows 1 .. height - 2: the mark where the 3 x 3 neighbourhood holds at
// least `need` marks. The number marked.
uint32_t keep_dense(const warp_cal_req& r, uint32_t need) {
  const uint32_t pitch = pitch_of(r.width);
  uint32_t marked = 0;
  for (uint32_t y = 1; y + 1 < r.height; ++y) {
    const uint16_t* up = r.raw + static_cast<size_t>(y - 1) * pitch;
    uint16_t* row = r.raw + static_cast<size_t>(y) * pitch;
    const uint16_t* down = r.raw + static_cast<size_t>(y + 1) * pitch;
    for (uint32_t x = 0; x < r.width; ++x) {
      const uint32_t n = (up[x] & 3u) + (row[x] & 3u) + (down[x] & 3u);
      // The count stays because the next row still adds it. It describes the old marks, so
      // count_rows must run again before another pass.
      row[x] = static_cast<uint16_t>((row[x] & 3u) | (n >= need ? kMark : 0));
      if (n >= need) ++marked;
    }
  }
  return marked;
}

// A box grown from (x, y) over the non-zero samples.
struct Box {
  uint32_t x0, y0, x1, y1;
};

// Moves each side outwards while a sample just beyond it is non-zero and repeats until a pass
// changes nothing, since a wider box can meet new rows and a taller one new columns. Samples
// painted earlier are non-zero and count too.
Box grow(const warp_cal_req& r, uint32_t x, uint32_t y) {
  const uint32_t pitch = pitch_of(r.width);
  auto at = [&](uint32_t xx, uint32_t yy) { return r.raw[static_cast<size_t>(yy) * pitch + xx]; };
  Box b{x, y, x, y};
  for (bool changed = true; changed;) {
    changed = false;
    for (uint32_t yy = b.y0; yy <= b.y1; ++yy) {
      while (b.x0 > 0 && at(b.x0 - 1, yy) != 0) --b.x0, changed = true;
      while (b.x1 + 1 < r.width && at(b.x1 + 1, yy) != 0) ++b.x1, changed = true;
    }
    for (uint32_t xx = b.x0; xx <= b.x1; ++xx) {
      while (b.y0 > 0 && at(xx, b.y0 - 1) != 0) --b.y0, changed = true;
      while (b.y1 + 1 < r.height && at(xx, b.y1 + 1) != 0) ++b.y1, changed = true;
    }
  }
  return b;
}

// Takes a box out of the search, which looks only for 1. A dot gets 2 for its samples and 3 for
// the rest of the box, a rejected blob 4 and 5.
void paint(const warp_cal_req& r, const Box& b, uint16_t ones, uint16_t others) {
  const uint32_t pitch = pitch_of(r.width);
  for (uint32_t y = b.y0; y <= b.y1; ++y)
    for (uint32_t x = b.x0; x <= b.x1; ++x) {
      uint16_t& v = r.raw[static_cast<size_t>(y) * pitch + x];
      v = v == 1 ? ones : others;
    }
}

int find_dots(const warp_cal_req& r) {
  const uint32_t pitch = pitch_of(r.width), L = g.log2;
  for (uint32_t y = 0; y < r.height; ++y) {
    uint16_t* row = r.raw + static_cast<size_t>(y) * pitch;
    for (uint32_t x = 0; x < r.width; ++x) {
      const uint32_t cx = x >> (L + 1), cy = y >> (L + 1);
      const uint32_t avg = g.lavg[(cy * g.lavg_cols + cx) * 4 + (x & 1u) + 2u * (y & 1u)];
      const uint32_t v = row[x] & 0x3fffu;
      // With a mean of 1000, samples up to 750 are marked. Comparing with the cell's mean of the
      // same colour lets the limit follow uneven light and the colour filters.
      row[x] = static_cast<uint16_t>(v <= avg - avg / 4 ? kMark : 0);
    }
  }
  count_rows(r);
  printk_color(5, "1st step: foreground_num = %d", static_cast<int>(keep_dense(r, 5)));
  count_rows(r);
  keep_dense(r, 6);
  uint32_t ones = 0;
  for (uint32_t y = 0; y < r.height; ++y) {
    uint16_t* row = r.raw + static_cast<size_t>(y) * pitch;
    for (uint32_t x = 0; x < r.width; ++x) {
      // Drops the counts, so that non-zero means foreground for grow. The first and last rows,
      // which keep_dense passes over, bring their threshold marks unfiltered.
      row[x] = (row[x] & kMark) != 0 ? 1 : 0;
      ones += row[x];
    }
  }
  printk_color(5, "2nd step: foreground_num = %d", static_cast<int>(ones));
  for (uint32_t y = 0; y < r.height; ++y) {
    for (uint32_t x = 0; x < r.width; ++x) {
      if (r.raw[static_cast<size_t>(y) * pitch + x] != 1) continue;
      const Box b = grow(r, x, y);
      // One less than the size in samples, so the limits 10 and 50 accept blobs 11 to 51 across.
      const uint32_t w = b.x1 - b.x0, h = b.y1 - b.y0;
      // Neither side may reach one and a half times the other: at h = 20, w = 29 passes and 30
      // fails.
      const bool dot = w >= WARP_CAL_DOT_MIN && w <= WARP_CAL_DOT_MAX && h >= WARP_CAL_DOT_MIN &&
                       h <= WARP_CAL_DOT_MAX && h + h / 2 > w && w + w / 2 > h;
      if (!dot) {
        paint(r, b, 4, 5);
        continue;
      }
      paint(r, b, 2, 3);
      if (g.points + 1 >= g.capacity) {
        printk_color(1, "Error: WARP CAL PMAP overflow");
        return -3;
      }
      g.pmap[g.points++] =
          Point{static_cast<int16_t>((b.x0 + b.x1 + 1) / 2), static_cast<int16_t>((b.y0 + b.y1 + 1) / 2)};
    }
  }
  return 0;
}

// ---- the grid ---------------------------------------------------------------------------------------

// The PMAP point nearest to (x, y) (the first of equal ones).
uint32_t nearest(double x, double y) {
  uint32_t best = 0;
  double bd = 0;
  for (uint32_t i = 0; i < g.points; ++i) {
    const double dx = g.pmap[i].x - x, dy = g.pmap[i].y - y, d = dx * dx + dy * dy;
    if (i == 0 || d < bd) {
      best = i;
      bd = d;
    }
  }
  return best;
}

Point& node(uint32_t i, uint32_t j) { return g.cmap[j * g.n + i]; }

// Fills one quadrant of CMAP outwards from node (gx, gy), which must be set. Each row starts in
// column gx from the row before and goes on sideways from node to node, so a gradual bend of the
// dot rows is followed. Walks with the same dy compute column gx twice, with equal results.
void walk(int dy, int dx, uint32_t gx, uint32_t gy) {
  const int32_t step = static_cast<int32_t>(g.s);
  int32_t j = dy > 0 ? static_cast<int32_t>(gy) + 1 : static_cast<int32_t>(gy);
  const int32_t jend = dy > 0 ? static_cast<int32_t>(g.m_alloc) : -1;
  for (; j != jend; j += dy) {
    if (!(dy < 0 && j == static_cast<int32_t>(gy))) {
      const Point prev = node(gx, static_cast<uint32_t>(j - dy));
      node(gx, static_cast<uint32_t>(j)) = g.pmap[nearest(prev.x, prev.y + dy * step)];
    }
    const int32_t iend = dx > 0 ? static_cast<int32_t>(g.n) : -1;
    for (int32_t i = static_cast<int32_t>(gx) + dx; i != iend; i += dx) {
      const Point prev = node(static_cast<uint32_t>(i - dx), static_cast<uint32_t>(j));
      const Point pred{static_cast<int16_t>(trunc_of(prev.x + dx * g.s)), prev.y};
      const Point cand = g.pmap[nearest(pred.x, pred.y)];
      const double ex = cand.x - pred.x, ey = cand.y - pred.y;
      // Without a dot within half a spacing on both axes the prediction stands, which bridges
      // missing dots. At s = 100 an error of 49 is accepted, 50 is not.
      const bool near = (ex < 0 ? -ex : ex) < g.s / 2 && (ey < 0 ? -ey : ey) < g.s / 2;
      node(static_cast<uint32_t>(i), static_cast<uint32_t>(j)) = near ? cand : pred;
    }
  }
}

void print_arrays(void) {
  printk("%dx%d Horizontal Calibration Array:\n", static_cast<int>(g.n), static_cast<int>(g.m));
  for (unsigned axis = 0; axis < 2; ++axis) {
    if (axis == 1) printk("%dx%d Vertical Calibration Array:\n", static_cast<int>(g.n), static_cast<int>(g.m));
    for (uint32_t j = 0; j < g.m; ++j) {
      char line[256];
      unsigned len = 0;
      // Leaves room for the longest value, a space and the terminator. Five-character entries end
      // after 50 columns; only the print is cut, not the grid.
      for (uint32_t i = 0; i < g.n && len + 8 < sizeof line; ++i)
        len += static_cast<unsigned>(
            snprintf(line + len, sizeof line - len, "%4d ", axis == 0 ? node(i, j).x : node(i, j).y));
      line[len] = '\0';
      printk("%s", line);
    }
  }
  printk("dump end");
}

// Takes the spacing from the dots around the centre, lays an even grid through the centre dot and
// has walk assign dots to its nodes.
int derive_grid(const warp_cal_req& r) {
  if (g.points < 2) {
    printk_color(1, "Error: WARP calibration found %d dots. Please check the target chart", static_cast<int>(g.points));
    return -4;
  }
  g.p0 = g.pmap[nearest(r.width / 2.0, r.height / 2.0)];
  const uint32_t i0 = nearest(g.p0.x, g.p0.y);
  int32_t probe = g.p0.x;
  uint32_t p1 = i0;
  // Looks right at offsets 1, 3, 6, 10 and so on until another dot is nearer. With dots 100 apart
  // that happens at 55, the first offset past the midpoint. The bound ends the search when nothing
  // lies to the right.
  for (int32_t add = 1; p1 == i0 && probe < 2 * static_cast<int32_t>(r.width); ++add) {
    probe += add;
    p1 = nearest(probe, g.p0.y);
  }
  const int32_t d = g.pmap[p1].x - g.p0.x;
  if (p1 == i0 || d <= 0) {
    printk_color(1, "Error: WARP calibration found %d dots. Please check the target chart", static_cast<int>(g.points));
    return -4;
  }
  int32_t sum = 0;
  for (int k = -1; k <= 1; ++k) {
    const double y = g.p0.y + k * d;
    sum += g.pmap[nearest(g.p0.x + 2.0 * d, y)].x - g.pmap[nearest(g.p0.x - 2.0 * d, y)].x;
  }
  // Three rows of four spacings each make 12: spans of 401, 400 and 399 give 100. Averaging
  // reduces the rounding error of single centres.
  g.s = sum / 12.0;
  printk("Processing calibration map...\n");
  if (g.s < 30.0) {
    printk_color(1, "Error: grid point spacing too small. Please put the target chart closer");
    return -4;
  }
  g.n = static_cast<uint32_t>(r.width / g.s) + 2;
  g.m_alloc = static_cast<uint32_t>(r.height / g.s) + 2;
  const uint32_t bytes = g.n * g.m_alloc * sizeof(Point);
  g.cmap = static_cast<Point*>(take(bytes));
  if (g.cmap == nullptr) {
    printk_color(1, "Error: WARP calibration CMAP memory allocation fail. Required %d, available %d",
                 static_cast<int>(bytes), static_cast<int>(pool_free()));
    return -5;
  }
  memset(g.cmap, 0, bytes);
  // Remainder of the centre over the spacing, so the even grid runs through the centre dot: x =
  // 2010 at s = 100 gives 10.
  g.ox = g.p0.x - trunc_of(static_cast<double>(static_cast<int32_t>(g.p0.x / g.s)) * g.s);
  g.oy = g.p0.y - trunc_of(static_cast<double>(static_cast<int32_t>(g.p0.y / g.s)) * g.s);
  const uint32_t gx = static_cast<uint32_t>((g.p0.x - g.ox + g.s / 2) / g.s);
  const uint32_t gy = static_cast<uint32_t>((g.p0.y - g.oy + g.s / 2) / g.s);
  if (gx >= g.n || gy >= g.m_alloc) return -4;
  node(gx, gy) = g.p0;
  walk(+1, +1, gx, gy);
  walk(+1, -1, gx, gy);
  walk(-1, +1, gx, gy);
  walk(-1, -1, gx, gy);
  g.m = static_cast<uint32_t>((r.height - g.oy) / g.s) + 1;
  if (g.m > g.m_alloc) g.m = g.m_alloc;
  g.grid = true;
  const int32_t hundredths = trunc_of(g.s * 100 + 0.5);
  printk("Spacing: %d.%02d pixels", static_cast<int>(hundredths / 100), static_cast<int>(hundredths % 100));
  printk("Center: (%d, %d)", g.p0.x, g.p0.y);
  printk("Offset: (%d, %d)", static_cast<int>(g.ox), static_cast<int>(g.oy));
  print_arrays();
  return 0;
}

// ---- the table -------------------------------------------------------------------------------------

int16_t sixteenths(int32_t v) {
  // Saturates, since 2048 * 16 = 32768 is one more than an int16_t holds, while -2048 * 16 =
  // -32768 still fits.
  if (v >= 2048) return 32767;
  if (v < -2048) return -32768;
  return static_cast<int16_t>(v * 16);
}

int write_table(const warp_cal_req& r) {
  const uint32_t tw = 64u << r.tile_size_x, th = 64u << r.tile_size_y;
  const uint32_t cols = r.width / tw + 1, rows = r.height / th + 1;
  uint8_t* t = r.table;
  store_le32(t, WARP_CAL_VERSION);
  t[4] = 1;
  t[5] = static_cast<uint8_t>(tw);
  t[6] = static_cast<uint8_t>(th);
  t[7] = static_cast<uint8_t>(cols);
  t[8] = static_cast<uint8_t>(rows);
  sensor_geometry geo{};
  if (sensor_get_geometry(0, &geo) != 0) {
    printk_color(1, "Error: Can't get WARP calibration RAW geometry!");
    return -6;
  }
  const uint32_t gw[5] = {geo.start_x, geo.start_y, geo.width, geo.height, geo.downsample};
  for (unsigned i = 0; i < 5; ++i) store_le32(t + 12 + 4 * i, gw[i]);
  uint32_t max_x = 0, max_y = 0;
  int result = 0;
  for (uint32_t j = 0; j < rows && result == 0; ++j) {
    for (uint32_t i = 0; i < cols; ++i) {
      const warpcal_vector v = warpcal_vector_at(static_cast<int32_t>(i * tw), static_cast<int32_t>(j * th));
      const uint32_t ax = static_cast<uint32_t>(v.x < 0 ? -v.x : v.x), ay = static_cast<uint32_t>(v.y < 0 ? -v.y : v.y);
      if (ax > max_x) max_x = ax;
      if (ay > max_y) max_y = ay;
      // A threshold of 0 turns the limit off. The break leaves only the row; the non-zero result
      // then ends the outer loop.
      if (r.threshold_x != 0 && max_x > r.threshold_x) {
        printk_color(1, "Error! WARP calibration exceed threshold_x! %d > %d", static_cast<int>(max_x), r.threshold_x);
        result = -7;
        break;
      }
      if (r.threshold_y != 0 && max_y > r.threshold_y) {
        printk_color(1, "Error! WARP calibration exceed threshold_y! %d > %d", static_cast<int>(max_y), r.threshold_y);
        result = -7;
        break;
      }
      uint8_t* e = t + WARP_CAL_ENTRIES_AT + 4 * (j * cols + i);
      store_le16(e, static_cast<uint16_t>(sixteenths(v.x)));
      store_le16(e + 2, static_cast<uint16_t>(sixteenths(v.y)));
    }
  }
  store_le16(t + 32, static_cast<uint16_t>(max_x));
  store_le16(t + 34, static_cast<uint16_t>(max_y));
  return result;
}

// Returns early without freeing, because the blocks are recorded in g and img_warp_calibrate
// releases them afterwards.
int calibrate(warp_cal_req& r) {
  const uint32_t L = r.luma_avg_tile_size + 6u;
  g.log2 = L;
  // Guards against a shift of 32 or more, which is undefined; such a size gives no cells and ends
  // with -1. At L = 6 there are 48 x 36 cells of 16 bytes, 27648 bytes.
  g.lavg_cols = L + 1 < 32 ? WARP_CAL_MAX_WIDTH >> (L + 1) : 0;
  g.lavg_rows = L + 1 < 32 ? WARP_CAL_MAX_HEIGHT >> (L + 1) : 0;
  printk("w %d h %d log2 %d", static_cast<int>(g.lavg_cols), static_cast<int>(g.lavg_rows), static_cast<int>(L));
  const uint32_t lavg_bytes = g.lavg_cols * g.lavg_rows * 16;
  g.lavg = lavg_bytes != 0 ? static_cast<uint32_t*>(take(lavg_bytes)) : nullptr;
  if (g.lavg == nullptr) {
    printk_color(1, "Error: WARP calibration LAVG memory allocation fail. Required %d, available %d",
                 static_cast<int>(lavg_bytes), static_cast<int>(pool_free()));
    return -1;
  }
  // One entry for each 30 x 30 square, matching the smallest spacing derive_grid accepts: 4000 x
  // 3000 gives 134 * 100 = 13400.
  g.capacity = ((r.width + 29u) / 30u) * ((r.height + 29u) / 30u);
  const uint32_t pmap_bytes = g.capacity * sizeof(Point);
  g.pmap = static_cast<Point*>(take(pmap_bytes));
  if (g.pmap == nullptr) {
    printk_color(1, "Error: WARP calibration PMAP memory allocation fail. Required %d, available %d",
                 static_cast<int>(pmap_bytes), static_cast<int>(pool_free()));
    return -2;
  }
  local_averages(r);
  int result = find_dots(r);
  if (result == 0) result = derive_grid(r);
  if (result == 0) result = write_table(r);
  return result;
}

}  // namespace

extern "C" {

int img_warp_calibrate(warp_cal_req* req) {
  if (req == nullptr || req->raw == nullptr || req->table == nullptr) return -1;
  // Runs before the size checks, so that their early returns leave no old grid for
  // warpcal_vector_at.
  release_all();
  if (req->width > WARP_CAL_MAX_WIDTH || req->height > WARP_CAL_MAX_HEIGHT) {
    printk_color(1, "Error: Warp Calibration RAW size %dx%d exceed maximum allowable %dx%d", req->width, req->height,
                 WARP_CAL_MAX_WIDTH, WARP_CAL_MAX_HEIGHT);
    return -8;
  }
  // A grid of 64 x 48 tiles or more has more points than a table slot holds.
  const uint32_t tw = 64u << (req->tile_size_x & 15u), th = 64u << (req->tile_size_y & 15u);
  // The masks above keep the shifts defined for a bad size, and the unmasked value is refused
  // here. With 64-sample tiles a width of 4095 passes (63) and 4096 does not.
  if (req->tile_size_x > 15 || req->width / tw >= kMaxTilesX) {
    printk_color(1, "Error: Warp Calibration tile size x %d too small to cover width %d", static_cast<int>(tw),
                 req->width);
    return -9;
  }
  if (req->tile_size_y > 15 || req->height / th >= kMaxTilesY) {
    printk_color(1, "Error: Warp Calibration tile size y %d too small to cover height %d", static_cast<int>(th),
                 req->height);
    return -9;
  }
  const int r = calibrate(*req);
  release_all();
  return r;
}

// Interpolates between the four nodes around (x, y). A node's vector is its ideal minus its
// measured position: with ox = 10 and s = 100, node 3 belongs at 310, and a dot found at 305 gives
// +5.
warpcal_vector warpcal_vector_at(int32_t x, int32_t y) {
  if (!g.grid || g.n == 0 || g.m == 0) return warpcal_vector{0, 0};
  const double s = g.s;
  auto dx = [&](uint32_t i, uint32_t j) { return trunc_of(g.ox + i * s - node(i, j).x); };
  auto dy = [&](uint32_t i, uint32_t j) { return trunc_of(g.oy + j * s - node(i, j).y); };
  int32_t i = trunc_of((x - g.ox) / s), j = trunc_of((y - g.oy) / s);
  double t = (x - g.ox - i * s) / s, u = (y - g.oy - j * s) / s;
  // Outside the grid the edge node's vector holds. The test is needed because truncation towards
  // zero gives index 0 just left of ox as well, with a negative fraction.
  if (x < g.ox) i = 0, t = 0;
  if (i >= static_cast<int32_t>(g.n) - 1) i = static_cast<int32_t>(g.n) - 1, t = 0;
  if (y < g.oy) j = 0, u = 0;
  if (j >= static_cast<int32_t>(g.m) - 1) j = static_cast<int32_t>(g.m) - 1, u = 0;
  const uint32_t i0 = static_cast<uint32_t>(i), j0 = static_cast<uint32_t>(j);
  // At the last column or row the neighbour is the node itself (t or u is 0).
  const uint32_t i1 = i0 + 1 < g.n ? i0 + 1 : i0, j1 = j0 + 1 < g.m_alloc ? j0 + 1 : j0;
  // Blends along the two rows, then between them, truncating each time: 4 and 8 at t = 0.5 give 6,
  // 10 and 10 give 10, and u = 0.25 makes 7.
  auto blend = [&](int32_t a00, int32_t a10, int32_t a01, int32_t a11) {
    const int32_t top = trunc_of(a00 + (a10 - a00) * t), bottom = trunc_of(a01 + (a11 - a01) * t);
    return static_cast<int16_t>(trunc_of(top + (bottom - top) * u));
  };
  return warpcal_vector{blend(dx(i0, j0), dx(i1, j0), dx(i0, j1), dx(i1, j1)),
                        blend(dy(i0, j0), dy(i1, j0), dy(i0, j1), dy(i1, j1))};
}

int warp_cal_cmd(uintptr_t op, uintptr_t rec) {
  if (op != 0 || rec == 0) return -1;
  warp_cal_req* const* list = reinterpret_cast<warp_cal_req* const*>(rec);
  return img_warp_calibrate(list[0]);
}

int warp_cal_bind(void) {
  img_algo_register_warp_cal(warp_cal_cmd);
  return 0;
}

}  // extern "C"
