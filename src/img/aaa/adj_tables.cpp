// Image-adjust table steps: only the calls are kept so far.
#include "src/img/aaa/adj_tables.h"

#include <string.h>

#include "src/base/byteorder.h"
#include "src/base/printk.h"

extern "C" {

adj_tables_calls adj_tables_seen;
void (*adj_tables_step_hook)(int step) = nullptr;

int adj_apply_ev_tables(uint16_t ev_index, adj_record6_t, adj_wb_t, adj_param_t*) {
  if (adj_tables_step_hook) adj_tables_step_hook(0);
  ++adj_tables_seen.ev_calls;
  adj_tables_seen.last_ev = ev_index;
  adj_tables_seen.force_ev = 0;
  return 0;
}

int adj_apply_nf_tables(uint16_t noise_index, adj_record6_t, uint16_t, adj_wb_t wb, adj_param_t*) {
  if (adj_tables_step_hook) adj_tables_step_hook(1);
  ++adj_tables_seen.nf_calls;
  adj_tables_seen.last_noise = noise_index;
  adj_tables_seen.last_wb = wb;
  adj_tables_seen.force_nf = 0;
  return 0;
}

int adj_apply_black_corr(uint16_t shutter_index, uint16_t, adj_wb_t, adj_param_t*) {
  ++adj_tables_seen.black_calls;
  adj_tables_seen.last_shutter = shutter_index;
  adj_tables_seen.force_black = 0;
  return 0;
}

void adj_load_params(void) {
  ++adj_tables_seen.loads;
  adj_tables_seen.force_ev = adj_tables_seen.force_nf = adj_tables_seen.force_black = 1;
}

}  // extern "C"

void adj_lut_blend(uint8_t* out, const uint8_t* b, const uint8_t* a, int32_t weight_b, int32_t weight_a,
                   uint32_t shift) {
  for (unsigned k = 0; k < 3; ++k) {
    // Each component is read from the sources and written before the next
    // one is read, so out may be either source.
    const unsigned at = 10 * k;
    const int32_t ca = static_cast<int32_t>((load_le32(a) >> at) & 0x3ffu);
    const int32_t cb = static_cast<int32_t>((load_le32(b) >> at) & 0x3ffu);
    const int32_t r = static_cast<int32_t>(static_cast<uint32_t>(weight_a * ca + weight_b * cb)) >> (shift & 31);
    const uint32_t w = (load_le32(out) & ~(0x3ffu << at)) | ((static_cast<uint32_t>(r) & 0x3ffu) << at);
    store_le32(out, w);
  }
}

void adj_blend_triple10(uint8_t* dst, const uint8_t* a, const uint8_t* b, int32_t weight_a, int32_t weight_b,
                        uint32_t shift) {
  adj_lut_blend(dst, b, a, weight_b, weight_a, shift);
}

namespace {
uint16_t g_highlight[2];
}

void adj_set_highlight(uint8_t still, uint16_t level) { g_highlight[still ? 1 : 0] = level; }
uint16_t adj_get_highlight(uint8_t still) { return g_highlight[still ? 1 : 0]; }

int32_t adj_interp(int32_t x, int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
  if (x1 == x0) return (y0 + y1) / 2;
  return static_cast<int32_t>((int64_t(y0) * (x1 - x) + int64_t(y1) * (x - x0)) / (x1 - x0));
}

adj_interp_desc adj_interp_make(uint16_t x, uint16_t base, uint8_t s) {
  adj_interp_desc d{};
  const uint16_t dx = static_cast<uint16_t>(x - base);
  d.lo = static_cast<uint32_t>(dx) >> s;
  d.hi = d.lo + 1;
  d.w_lo = static_cast<int32_t>((d.hi << s) - dx);
  d.w_hi = static_cast<int32_t>(1u << s) - d.w_lo;
  d.shift = static_cast<int8_t>(s);
  d.enable = static_cast<int16_t>(dx);
  return d;
}

void adj_interp_row(const adj_interp_desc* d, uint32_t nrows, const int16_t (*t)[16], int16_t* out, uint32_t count) {
  if (nrows == 0) return;
  if (d->enable == 0) {
    memcpy(out, t[0], 32);
    return;
  }
  if (d->lo >= nrows - 1) {
    memcpy(out, t[nrows - 1], 32);
    return;
  }
  if (count > 16) count = 16;
  for (uint32_t i = 0; i < count; ++i)
    out[i] = static_cast<int16_t>((d->w_lo * t[d->lo][i] + d->w_hi * t[d->hi][i]) >> d->shift);
}

int adj_wb_normalize(const adj_wb_t* wb, adj_wb_t* out, const char* tag) {
  if (wb->r == 0 || wb->g == 0 || wb->b == 0) {
    printk("\n  WB Gain Error for %s \n", tag ? tag : "");
    return 1;
  }
  adj_wb_t n = *wb;
  if (n.g != 1024) {
    n.r = static_cast<uint16_t>(static_cast<uint32_t>(n.r) * 1024u / n.g);
    n.b = static_cast<uint16_t>(static_cast<uint32_t>(n.b) * 1024u / n.g);
    n.g = 1024;
  }
  *out = n;
  return 0;
}
