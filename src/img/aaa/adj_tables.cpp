// The image-adjust layer's state and shared arithmetic (see adj_tables.h).
#include "src/img/aaa/adj_tables.h"

#include <string.h>

#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/img/aaa/adj_param.h"
#include "src/img/manager/img_store.h"

extern "C" {

// Holds the state shared by the video and still adjustment and the fixed-point arithmetic both
// build on. adj_ctl_reset restores the start values, while adj_load_params and adj_reinit make
// later passes send the items again. For table lookups, adj_interp_make turns an index into two
// rows and their weights, and adj_interp_bytes or adj_interp_row applies them. The remaining
// helpers blend packed colours, interpolate between two points and scale white-balance gains to a
// green of 1024.
adj_tables_calls adj_tables_seen;
void (*adj_tables_step_hook)(int step) = nullptr;

// Start values (also set again by adj_ctl_reset).
adj_ctl_t adj_ctl = {0xff, 0xff, 0xff, 1, 1, 1, 1, 16, 16, 16, 0xff, 128, 128, 128, -1, -16383, 1, 128, 0, 128, 1, 1};
adj_work_t adj_work = {0xff};
int16_t adj_ovr_blc[8] = {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000};
int16_t adj_ovr_ev[7] = {-1, -1, -1, -1, -1, -1, -1};
int16_t adj_ovr_awb[6] = {-1, -1, -1, -1, -1, -1};
uint16_t adj_luma_hist[256];
uint16_t adj_hist_dims[2];

void adj_ctl_reset(void) {
  // Everything is zeroed first, so only start values other than zero are listed. A new field with
  // such a value has to be added both here and in the initialiser above.
  adj_ctl = adj_ctl_t{};
  adj_ctl.uv_last = adj_ctl.y_last = adj_ctl.aa_last = 0xff;
  adj_ctl.force_nf = adj_ctl.force_ev = adj_ctl.force_black = 1;
  adj_ctl.still_lowluma = 1;
  adj_ctl.hl_video = adj_ctl.hl_still = adj_ctl.hl_video_applied = 16;
  adj_ctl.ratio_last = 0xff;
  adj_ctl.chroma_gain = adj_ctl.gamma_gain = adj_ctl.lexp_gain = 128;
  adj_ctl.ae_target_ovr = -1;
  adj_ctl.dzoom_last_step = -16383;
  adj_ctl.dzoom_enable = 1;
  adj_ctl.gamma_now = 128;
  adj_ctl.lexp_now = 128;
  adj_ctl.fir_nf = adj_ctl.coring_nf = 1;
  // This replaces all of adj_work, including param, which adj_load_params sets again.
  adj_work = adj_work_t{};
  adj_work.chroma_last = 0xff;
  for (int16_t& v : adj_ovr_blc) v = 1000;
  for (int16_t& v : adj_ovr_ev) v = -1;
  for (int16_t& v : adj_ovr_awb) v = -1;
  memset(adj_luma_hist, 0, sizeof adj_luma_hist);
  adj_hist_dims[0] = adj_hist_dims[1] = 0;
  adj_cc3d_forget();
}

void adj_load_params(void) {
  ++adj_tables_seen.loads;
  adj_tables_seen.force_ev = adj_tables_seen.force_nf = adj_tables_seen.force_black = 1;
  // The base curves are read from the image parameter record at each pass;
  // forcing makes the next passes send every item from them.
  adj_work.param = img_store.img_param;
  adj_ctl.force_nf = adj_ctl.force_ev = adj_ctl.force_black = 1;
}

void adj_reinit(void) {
  adj_load_params();
  static const uint16_t kItems[] = {
      VB_BLACK_LEVEL,   VB_RGB_TO_YUV,    VB_TONE_CURVE, VB_LOCAL_EXPOSURE, VB_CHROMA_SCALE, VB_COLOR_CORRECTION,
      VB_BAD_PIXEL,     VB_CHROMA_MEDIAN, VB_CFA_NOISE,  VB_SETTING_1100,   VB_SPATIAL,      VB_LEVEL_MINIMUM,
      VB_LEVEL_OVERALL, VB_LUMA_HF_NOISE, VB_RETAIN,     VB_MAX_CHANGE,     VB_FIR,          VB_CORING};
  uint8_t* block = reinterpret_cast<uint8_t*>(&img_store.video);
  // Only the changed bytes are lowered. The data stays in place until a pass writes it again.
  for (uint16_t at : kItems) block[at] = 0;
}

void adj_set_lowluma(uint8_t still, uint8_t enable) {
  if (still != 0) {
    adj_ctl.still_lowluma = enable;
  } else {
    adj_work.video_lowluma = enable;
  }
}

uint8_t adj_get_still_print(void) { return adj_work.still_print; }

void adj_interp_bytes(const adj_interp_desc* d, uint32_t nrows, const uint8_t* rows, int16_t* out, uint32_t count) {
  if (nrows == 0) return;
  if (nrows > ADJ_MAX_ROWS) nrows = ADJ_MAX_ROWS;
  // The rows the interpolation reads, copied so the table may sit at any
  // alignment.
  int16_t t[2][16];
  const int16_t(*view)[16] = t;
  adj_interp_desc local = *d;
  // At either end a whole row is copied and count is ignored, so out needs room for a full row.
  // With 4 rows, an index of 3072 at shift 10 gives lo = 3 and takes the last row.
  if (d->enable == 0 || d->lo >= nrows - 1) {
    const uint32_t row = d->enable == 0 ? 0 : nrows - 1;
    memcpy(out, rows + ADJ_ROW_BYTES * row, ADJ_ROW_BYTES);
    return;
  }
  memcpy(t[0], rows + ADJ_ROW_BYTES * d->lo, ADJ_ROW_BYTES);
  memcpy(t[1], rows + ADJ_ROW_BYTES * d->hi, ADJ_ROW_BYTES);
  // The two rows now sit at 0 and 1 of the local copy, so the descriptor is redirected to them
  // while its weights stay the same.
  local.lo = 0;
  local.hi = 1;
  adj_interp_row(&local, 2, view, out, count);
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
    // Weights that add up to 1 << shift keep the result within ten bits; a larger result would
    // wrap in the mask below, not saturate. With a = 100, b = 200, weights 192 and 64 and shift 8,
    // this gives 32000 >> 8 = 125. The top two bits of out are preserved.
    const int32_t r = static_cast<int32_t>(static_cast<uint32_t>(weight_a * ca + weight_b * cb)) >> (shift & 31);
    const uint32_t w = (load_le32(out) & ~(0x3ffu << at)) | ((static_cast<uint32_t>(r) & 0x3ffu) << at);
    store_le32(out, w);
  }
}

void adj_blend_triple10(uint8_t* dst, const uint8_t* a, const uint8_t* b, int32_t weight_a, int32_t weight_b,
                        uint32_t shift) {
  adj_lut_blend(dst, b, a, weight_b, weight_a, shift);
}

void adj_set_highlight(uint8_t still, uint16_t level) {
  if (still != 0) {
    adj_ctl.hl_still = static_cast<uint8_t>(level);
  } else {
    adj_ctl.hl_video = static_cast<uint8_t>(level);
  }
}
uint16_t adj_get_highlight(uint8_t still) { return still != 0 ? adj_ctl.hl_still : adj_ctl.hl_video; }

int32_t adj_interp(int32_t x, int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
  // Equal end points would divide by zero, so the mean is returned. Outside x0 to x1 the line is
  // extended, not clamped.
  if (x1 == x0) return (y0 + y1) / 2;
  return static_cast<int32_t>((int64_t(y0) * (x1 - x) + int64_t(y1) * (x - x0)) / (x1 - x0));
}

adj_interp_desc adj_interp_make(uint16_t x, uint16_t base, uint8_t s) {
  adj_interp_desc d{};
  // The difference is kept in 16 bits, so x must not be below base or it wraps to a large index.
  // For x = 2600, base 0 and s = 10: lo = 2, hi = 3, w_lo = 3072 - 2600 = 472 and w_hi = 552. The
  // weights always add up to 1 << s.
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
  // Past this test lo + 1 is still a valid row, which the read of t[d->hi] below relies on.
  if (d->lo >= nrows - 1) {
    memcpy(out, t[nrows - 1], 32);
    return;
  }
  if (count > 16) count = 16;
  for (uint32_t i = 0; i < count; ++i)
    out[i] = static_cast<int16_t>((d->w_lo * t[d->lo][i] + d->w_hi * t[d->hi][i]) >> d->shift);
}

int adj_wb_normalize(const adj_wb_t* wb, adj_wb_t* out, const char* tag) {
  // A zero gain is logged and reported as 1 with out left unwritten, so the result must be checked
  // before out is used.
  if (wb->r == 0 || wb->g == 0 || wb->b == 0) {
    printk("\n  WB Gain Error for %s \n", tag ? tag : "");
    return 1;
  }
  adj_wb_t n = *wb;
  if (n.g != 1024) {
    // Red and blue are scaled before green is overwritten, as both divide by the old green. Gains
    // of 1000, 512 and 800 become 2000, 1024 and 1600.
    n.r = static_cast<uint16_t>(static_cast<uint32_t>(n.r) * 1024u / n.g);
    n.b = static_cast<uint16_t>(static_cast<uint32_t>(n.b) * 1024u / n.g);
    n.g = 1024;
  }
  *out = n;
  return 0;
}
