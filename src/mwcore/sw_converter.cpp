#include "src/mwcore/sw_converter.h"

#include <cstring>

#include "src/arch/arch.h"
#include "src/base/printk.h"

namespace {

// The two bitmaps of a run in pixel units.
struct Surf {
  const uint8_t* src;
  uint32_t spitch;  // pixels
  uint8_t* dst;
  uint32_t dpitch;  // pixels
  uint32_t dst_w, dst_h;
  uint32_t bpp;
};

uint32_t px_get(const Surf& s, uint32_t x, uint32_t y) {
  const uint8_t* p = s.src + (static_cast<uintptr_t>(y) * s.spitch + x) * s.bpp;
  return s.bpp == 1 ? p[0] : static_cast<uint32_t>(p[0] | p[1] << 8);
}

// One pixel of the destination; pixels outside its width and height are
// not written.
void px_put(const Surf& s, uint32_t x, uint32_t y, uint32_t v) {
  if (x >= s.dst_w || y >= s.dst_h) return;
  uint8_t* p = s.dst + (static_cast<uintptr_t>(y) * s.dpitch + x) * s.bpp;
  p[0] = static_cast<uint8_t>(v);
  if (s.bpp == 2) p[1] = static_cast<uint8_t>(v >> 8);
}

// Copies n pixels of destination row from to row to, from x on (clipped).
void row_copy(const Surf& s, uint32_t from, uint32_t to, uint32_t x, uint32_t n) {
  if (from >= s.dst_h || to >= s.dst_h || x >= s.dst_w || n == 0) return;
  if (n > s.dst_w - x) n = s.dst_w - x;
  std::memmove(s.dst + (static_cast<uintptr_t>(to) * s.dpitch + x) * s.bpp,
               s.dst + (static_cast<uintptr_t>(from) * s.dpitch + x) * s.bpp, static_cast<size_t>(n) * s.bpp);
}

uint32_t gcd(uint32_t a, uint32_t b) {
  if (a % b == 0) return b;
  if (b % a == 0) return a;
  while (b != 0) {
    const uint32_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// Groups and counts of one axis: source group S = src / gcd, destination
// group D = dst / gcd; count[floor(S x i / D)] += 1 for i < D.
void plan_axis(uint32_t src, uint32_t dst, uint32_t* sg, uint32_t* dg, uint8_t* count) {
  const uint32_t g = gcd(src, dst);
  *sg = src / g;
  *dg = dst / g;
  std::memset(count, 0, *sg);
  for (uint32_t i = 0; i < *dg; ++i) ++count[static_cast<uint64_t>(*sg) * i / *dg];
}

// Placement mode 1 on one axis: the crop grows to whole groups of S source
// positions and the destination start and output size follow.
void align_axis(uint32_t s, uint32_t d, uint32_t src_size, uint32_t* crop_pos, uint32_t* crop_len, uint32_t* dst_pos,
                uint32_t* out) {
  const uint32_t r = *crop_pos % s;
  *crop_pos -= r;
  *dst_pos = static_cast<uint32_t>(static_cast<uint64_t>(d) * *crop_pos / s);
  uint32_t len = r + *crop_len;
  len += s - len % s;
  if (len > src_size - *crop_pos) len = src_size - *crop_pos;
  *crop_len = len;
  *out = d * (len / s);
}

// ---- scaling --------------------------------------------------------------------------------

// One destination row of source row y, unkeyed, by the kernel of
// d = destination group - source group.
void scale_row(const Surf& s, const SW_CONV_JOB& j, const SW_SCALE_PLAN& p, uint32_t y, uint32_t orow) {
  const uint32_t n = p.src_gw;
  const int64_t d = static_cast<int64_t>(p.dst_gw) - n;
  uint32_t x = j.dst_x;
  for (uint32_t i = 0; i < j.crop_w; ++i) {
    const uint32_t v = px_get(s, j.crop_x + i, y);
    const uint32_t g = i % n;
    uint32_t times;
    if (d == 0)
      times = 1;
    else if (d == -1)
      times = g == n - 1 ? 0 : 1;  // drops the last pixel of a group
    else if (d == 1)
      times = g == n - 1 ? 2 : 1;  // repeats the last pixel of a group
    else
      times = p.hcount[g];
    for (uint32_t t = 0; t < times; ++t) px_put(s, x++, orow, v);
  }
}

// One destination row of source row y with the colour key: key pixels leave
// their destination pixels as they are.
void scale_row_keyed(const Surf& s, const SW_CONV_JOB& j, const SW_SCALE_PLAN& p, uint32_t y, uint32_t orow) {
  uint32_t x = j.dst_x;
  for (uint32_t i = 0; i < j.crop_w; ++i) {
    const uint32_t v = px_get(s, j.crop_x + i, y);
    const uint32_t times = p.hcount[i % p.src_gw];
    if (v == p.key) {
      x += times;
      continue;
    }
    for (uint32_t t = 0; t < times; ++t) px_put(s, x++, orow, v);
  }
}

void scale(const Surf& s, const SW_CONV_JOB& j, const SW_SCALE_PLAN& p) {
  uint32_t orow = j.dst_y;
  const uint32_t nv = p.src_gh;
  const int64_t dv = static_cast<int64_t>(p.dst_gh) - nv;
  for (uint32_t k = 0; k < j.crop_h; ++k) {
    const uint32_t y = j.crop_y + k;
    if (p.keyed != 0) {
      const uint32_t times = p.vcount[y % nv];
      for (uint32_t t = 0; t < times; ++t) scale_row_keyed(s, j, p, y, orow++);
      continue;
    }
    const uint32_t g = k % nv;
    if (dv == -1 && g == nv - 1) continue;
    uint32_t copies = 0;
    if (dv == 1)
      copies = g == nv - 1 ? 1 : 0;
    else if (dv != 0 && dv != -1) {
      const uint32_t times = p.vcount[y % nv];
      if (times == 0) continue;
      copies = times - 1;
    }
    scale_row(s, j, p, y, orow++);
    for (uint32_t c = 0; c < copies; ++c, ++orow) row_copy(s, orow - 1, orow, j.dst_x, j.out_len);
  }
}

// ---- rotation -------------------------------------------------------------------------------

struct Rot {
  uint8_t t1[SW_CONV_ROT_ROWS];  // 90/270: by source row; 180: by source column
  uint8_t t2[SW_CONV_ROT_COLS];  // 90/270: by source column; 180: by source row
};

uint32_t sum(const uint8_t* t, uint32_t from, uint32_t to) {
  uint32_t n = 0;
  for (uint32_t i = from; i < to; ++i) n += t[i];
  return n;
}

// Builds one destination row from a line of source pixels: `count` pixels
// stepping from (x0, y0) by (dx, dy), each written t[position] times, where
// position is the pixel's row (by_row) or column. Returns the pixels the row
// spans.
uint32_t rot_row(const Surf& s, const SW_CONV_JOB& j, const uint8_t* t, uint32_t x0, uint32_t y0, int dx, int dy,
                 uint32_t count, bool by_row, uint32_t orow) {
  uint32_t x = j.dst_x;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t sx = x0 + static_cast<uint32_t>(dx * static_cast<int>(i));
    const uint32_t sy = y0 + static_cast<uint32_t>(dy * static_cast<int>(i));
    const uint32_t times = t[by_row ? sy : sx];
    const uint32_t v = px_get(s, sx, sy);
    if (j.keyed != 0 && v == j.key) {
      x += times;
      continue;
    }
    for (uint32_t r = 0; r < times; ++r) px_put(s, x++, orow, v);
  }
  return x - j.dst_x;
}

int rotate(const Surf& s, SW_CONV_JOB* j, uint32_t deg, SW_SCALE_PLAN* p, Rot* w) {
  const bool quarter = deg != 180;
  const uint32_t rows_n = quarter ? j->src_height : j->src_width;  // positions of t1
  const uint32_t cols_n = quarter ? j->src_width : j->src_height;  // positions of t2
  if (rows_n > SW_CONV_ROT_ROWS || cols_n > SW_CONV_ROT_COLS) return -1;
  plan_axis(rows_n, j->dst_width, &p->src_gw, &p->dst_gw, p->hcount);
  plan_axis(cols_n, j->dst_height, &p->src_gh, &p->dst_gh, p->vcount);
  for (uint32_t k = 0; k < rows_n; ++k) w->t1[k] = p->hcount[k % p->src_gw];
  for (uint32_t k = 0; k < cols_n; ++k) w->t2[k] = p->vcount[k % p->src_gh];
  const uint32_t last_c = j->crop_x + j->crop_w - 1 < j->src_width - 1 ? j->crop_x + j->crop_w - 1 : j->src_width - 1;
  const uint32_t last_r = j->crop_y + j->crop_h - 1 < j->src_height - 1 ? j->crop_y + j->crop_h - 1 : j->src_height - 1;
  // The output starts after what the skipped source positions would have
  // drawn on the side where it begins.
  if (deg == 90) {
    j->dst_x += sum(w->t1, last_r + 1, j->src_height);
    j->dst_y += sum(w->t2, 0, j->crop_x);
  } else if (deg == 270) {
    j->dst_x += sum(w->t1, 0, j->crop_y);
    j->dst_y += sum(w->t2, last_c + 1, j->src_width);
  } else {
    j->dst_x += sum(w->t1, last_c + 1, j->src_width);
    j->dst_y += sum(w->t2, last_r + 1, j->src_height);
  }
  uint32_t orow = j->dst_y, span = 0;
  const uint32_t lines = deg == 180 ? last_r - j->crop_y + 1 : last_c - j->crop_x + 1;
  for (uint32_t l = 0; l < lines; ++l) {
    uint32_t x0, y0, count, times;
    int dx, dy;
    bool by_row;
    if (deg == 90) {  // columns left to right, each bottom to top
      x0 = j->crop_x + l, y0 = last_r, dx = 0, dy = -1, count = last_r - j->crop_y + 1, by_row = true;
      times = w->t2[x0];
    } else if (deg == 270) {  // columns right to left, each top to bottom
      x0 = last_c - l, y0 = j->crop_y, dx = 0, dy = 1, count = last_r - j->crop_y + 1, by_row = true;
      times = w->t2[x0];
    } else {  // rows bottom to top, each right to left
      x0 = last_c, y0 = last_r - l, dx = -1, dy = 0, count = last_c - j->crop_x + 1, by_row = false;
      times = w->t2[y0];
    }
    if (times == 0) continue;
    span = rot_row(s, *j, w->t1, x0, y0, dx, dy, count, by_row, orow++);
    for (uint32_t r = 1; r < times; ++r, ++orow) {
      if (j->keyed != 0)
        rot_row(s, *j, w->t1, x0, y0, dx, dy, count, by_row, orow);
      else
        row_copy(s, orow - 1, orow, j->dst_x, span);
    }
  }
  j->out_len = span;
  j->out_rows = orow - j->dst_y;
  return 0;
}

bool known(uint32_t op) {
  switch (op) {
    case SW_CONV_8_0:
    case SW_CONV_8_90:
    case SW_CONV_8_180:
    case SW_CONV_8_270:
    case SW_CONV_16_0:
    case SW_CONV_16_90:
    case SW_CONV_16_180:
    case SW_CONV_16_270: return true;
    default: return false;
  }
}

// The two buffers inside DRAM (first and last byte mapped).
bool in_dram(uint32_t base, uint64_t bytes) {
  if (bytes == 0 || base + (bytes - 1) > 0xffffffffull) return false;
  return dram_ptr(base) != nullptr && dram_ptr(static_cast<uint32_t>(base + bytes - 1)) != nullptr;
}

// The run in pixel units (16-bit byte fields already halved).
int run_px(SW_CONV_JOB* j, uint32_t bpp) {
  if (j->src_width == 0 || j->src_height == 0 || j->dst_width == 0 || j->dst_height == 0) return -1;
  if (j->src_pitch < j->src_width || j->dst_pitch < j->dst_width) return -1;
  if (!in_dram(j->src_base, static_cast<uint64_t>(j->src_pitch) * j->src_height * bpp) ||
      !in_dram(j->dst_base, static_cast<uint64_t>(j->dst_pitch) * j->dst_height * bpp))
    return -1;
  // The crop is limited to the source.
  if (j->crop_x >= j->src_width || j->crop_y >= j->src_height || j->crop_w == 0 || j->crop_h == 0) return 0;
  if (j->crop_w > j->src_width - j->crop_x) j->crop_w = j->src_width - j->crop_x;
  if (j->crop_h > j->src_height - j->crop_y) j->crop_h = j->src_height - j->crop_y;
  const Surf s{static_cast<const uint8_t*>(dram_ptr(j->src_base)),
               j->src_pitch,
               static_cast<uint8_t*>(dram_ptr(j->dst_base)),
               j->dst_pitch,
               j->dst_width,
               j->dst_height,
               bpp};
  SW_SCALE_PLAN plan;
  plan.bpp = static_cast<uint8_t>(bpp);
  plan.shift = static_cast<uint8_t>(bpp - 1);
  plan.keyed = j->keyed;
  plan.key = j->key;
  const uint32_t deg = j->op % 1000;
  if (deg != 0) {
    Rot w;
    return rotate(s, j, deg, &plan, &w);
  }
  if (j->src_width > SW_CONV_MAX_W || j->src_height > SW_CONV_MAX_H) return -1;
  plan_axis(j->src_width, j->dst_width, &plan.src_gw, &plan.dst_gw, plan.hcount);
  plan_axis(j->src_height, j->dst_height, &plan.src_gh, &plan.dst_gh, plan.vcount);
  if (j->place == 1) {
    align_axis(plan.src_gw, plan.dst_gw, j->src_width, &j->crop_x, &j->crop_w, &j->dst_x, &j->out_len);
    align_axis(plan.src_gh, plan.dst_gh, j->src_height, &j->crop_y, &j->crop_h, &j->dst_y, &j->out_rows);
  }
  scale(s, *j, plan);
  return 0;
}

// ---- pixel converters -----------------------------------------------------------------------

struct PixSel {
  uint8_t src_fmt, dst_fmt, fixed;
  uint32_t palette, alpha;
};
PixSel sel;

// Palette bytes of index v (low byte) and its alpha byte; 0 for a table
// outside DRAM.
uint32_t pal(uint32_t v, uint32_t k) {
  const auto* p = static_cast<const uint8_t*>(dram_ptr(sel.palette + 3 * (v & 0xff) + k));
  return p == nullptr ? 0 : *p;
}
uint32_t alpha_of(uint32_t v) {
  const auto* p = static_cast<const uint8_t*>(dram_ptr(sel.alpha + (v & 0xff)));
  return p == nullptr ? 0 : *p;
}
uint32_t nib(uint32_t x) {
  const uint32_t n = (x + 8) >> 4;
  return n > 15 ? 15 : n;
}

uint32_t conv_same(uint32_t v) { return v; }
uint32_t conv_0_1(uint32_t v) { return alpha_of(v) << 12 | nib(pal(v, 0)) << 8 | nib(pal(v, 1)) << 4 | nib(pal(v, 2)); }
uint32_t conv_0_6(uint32_t v) { return pal(v, 0) * 0x101; }
uint32_t conv_0_7(uint32_t v) { return pal(v, 1) << 8 | pal(v, 2); }
uint32_t conv_fixed2(uint32_t) { return sel.fixed * 0x101u; }
uint32_t conv_0_10(uint32_t v) { return pal(v, 0); }
uint32_t conv_fixed(uint32_t) { return sel.fixed; }
uint32_t conv_1_6(uint32_t v) { return ((v & 0xf00) >> 4) * 0x101; }
uint32_t conv_1_7(uint32_t v) { return (v & 0xf0) << 8 | (v & 0xf) << 4; }
uint32_t conv_1_10(uint32_t v) { return (v & 0xf00) >> 4; }

// [source][destination]; formats 0 (8-bit palette index) and 1 (16-bit:
// alpha and the three palette bytes, 4 bits each) have converters.
constexpr SW_PIXCONV_FN SW_PIXCONV_TABLE[SW_PIXFMT_COUNT][SW_PIXFMT_COUNT] = {
    {conv_same, conv_0_1, nullptr, nullptr, nullptr, nullptr, conv_0_6, conv_0_7, conv_0_7, conv_fixed2, conv_0_10,
     conv_fixed},
    {nullptr, conv_same, nullptr, nullptr, nullptr, nullptr, conv_1_6, conv_1_7, conv_1_7, conv_fixed2, conv_1_10,
     conv_fixed},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
};

SW_PIXCONV_FN pixconv_cell(uint8_t src, uint8_t dst) {
  return src < SW_PIXFMT_COUNT && dst < SW_PIXFMT_COUNT ? SW_PIXCONV_TABLE[src][dst] : nullptr;
}

}  // namespace

int sw_converter_run(SW_CONV_JOB* job) {
  if (job == nullptr) return -1;
  const bool wide = job->op >= 2000;
  if (job->place != 2 && known(job->op)) {
    job->dst_x = 0;
    job->dst_y = 0;
    job->out_len = 0;
    job->out_rows = 0;
  }
  uint32_t* halved[] = {&job->src_pitch, &job->src_width, &job->crop_x, &job->crop_w,
                        &job->dst_pitch, &job->dst_width, &job->dst_x,  &job->out_len};
  if (wide)
    for (uint32_t* f : halved) *f /= 2;
  const int r = known(job->op) ? run_px(job, wide ? 2 : 1) : -1;
  if (wide)
    for (uint32_t* f : halved) *f *= 2;
  return r;
}

int mw_set_sw_converter(uint8_t src_fmt, uint8_t dst_fmt, uint32_t palette, uint32_t alpha, uint8_t fixed,
                        SW_PIXCONV_FN* out) {
  sel = PixSel{src_fmt, dst_fmt, fixed, palette, alpha};
  SW_PIXCONV_FN f = nullptr;
  int r = 0;
  if (src_fmt >= SW_PIXFMT_COUNT || dst_fmt >= SW_PIXFMT_COUNT) {
    printk("mw_set_sw_converter: ERR! src_fmt %d to dst_fmt %d is out of range!", src_fmt, dst_fmt);
    r = -1;
  } else if ((f = pixconv_cell(src_fmt, dst_fmt)) == nullptr) {
    printk("mw_set_sw_converter: ERR! src_fmt %d to dst_fmt %d is not supported!", src_fmt, dst_fmt);
    r = -1;
  }
  if (out != nullptr) *out = r == 0 ? f : conv_same;
  return r;
}

int sw_pixconv_cmd(const SW_PIXCONV_REQ* req, SW_PIXCONV_FN* out) {
  if (req == nullptr) return -1;
  return mw_set_sw_converter(static_cast<uint8_t>(req->src_fmt), static_cast<uint8_t>(req->dst_fmt), req->palette,
                             req->alpha, req->fixed, out);
}
