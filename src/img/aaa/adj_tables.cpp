// Image-adjust table steps: only the calls are kept so far.
#include "src/img/aaa/adj_tables.h"

#include "src/base/byteorder.h"

extern "C" {

adj_tables_calls adj_tables_seen;
void (*adj_tables_step_hook)(int step) = nullptr;

int adj_apply_ev_tables(uint16_t ev_index, adj_record6_t, adj_param_t*) {
  if (adj_tables_step_hook) adj_tables_step_hook(0);
  ++adj_tables_seen.ev_calls;
  adj_tables_seen.last_ev = ev_index;
  return 0;
}

int adj_apply_nf_tables(uint16_t noise_index, adj_record6_t, uint16_t, adj_param_t*) {
  if (adj_tables_step_hook) adj_tables_step_hook(1);
  ++adj_tables_seen.nf_calls;
  adj_tables_seen.last_noise = noise_index;
  return 0;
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
