// The exposure-indexed image-adjust pass, the colour rebuild by white
// balance and the AE/AWB targets (see adj_tables.h).
#include <string.h>

#include "src/arch/arch.h"
#include "src/base/align_buf.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/img/aaa/adj_param.h"
#include "src/img/aaa/adj_tables.h"
#include "src/img/aaa/img_color.h"
#include "src/img/manager/img_store.h"

namespace {

// Offsets of the base curves in the image parameter record.
enum : uint32_t {
  kParamLocalExposure = 260,
  kParamToneCurve = 1308,
  kParamChromaScale = 1884,
  kParamStillToneCurve = 2848,
  // A local exposure record is a 6-byte head and 256 u16 points: 6 + 512 = 518. The chroma scale
  // record is built alike, 2 + 128 * 2 = 258.
  kLexpBytes = 518,
  kLexpCurve = 6,
  kCscaleBytes = 258,
  kCscaleCurve = 2,
  // The sum of the parts below: 128 + 4096 * 4 + 1024 = 17536 bytes.
  kCc3dBytes = 17536,
  kCc3dHeader = 128,
  kCc3dEntries = 4096,
  kCc3dTrailer = 1024,
};

int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

const uint8_t* param_of(adj_param_t* table) { return reinterpret_cast<const uint8_t*>(table); }
// Does no range check. Callers use indices 0-2 for the white balance points and 3 and 4 for the
// tables of the ratio ends.
const uint8_t* entry(const uint8_t* colour, unsigned i) {
  return colour + ADJ_COLOUR_ENTRIES + ADJ_COLOUR_ENTRY_BYTES * i;
}
uint16_t r_gain(const uint8_t* colour, unsigned i) { return load_le16(entry(colour, i) + ADJ_CE_R_GAIN); }
const uint8_t* lut_of(const uint8_t* colour, unsigned i) {
  // A stored address of 0 means that the entry has no table. Otherwise the two top address bits
  // are set before the translation, and callers must handle the null result.
  const uint32_t bus = load_le32(entry(colour, i) + ADJ_CE_LUT);
  return bus != 0 ? static_cast<const uint8_t*>(dram_ptr(bus | 0xc0000000u)) : nullptr;
}

// A record set in adj_work takes precedence over the image store's.
const uint8_t* base_params() { return adj_work.param != nullptr ? adj_work.param : img_store.img_param; }

// The ramp of a tone ratio toward its target (jump: at once).
int32_t ramp(int32_t now, int32_t target, uint8_t jump) {
  // The step shrinks with the distance, and each step is smaller than the distance that selects
  // it, so the ramp cannot overshoot. From 200 toward 128 it goes 193, 186, 179, 172, then 167 in
  // steps of 5.
  if (jump == 1) return target;
  if (now > target + 50) return now - 7;
  if (now > target + 30) return now - 5;
  if (now > target + 10) return now - 3;
  if (now > target) return now - 1;
  if (now < target - 50) return now + 7;
  if (now < target - 30) return now + 5;
  if (now < target - 10) return now + 3;
  if (now < target) return now + 1;
  return now;
}

void log_curve(const char* fmt, uint16_t ev, int ratio, const uint8_t* values) {
  int v[12];
  for (unsigned i = 0; i < 12; ++i) v[i] = load_le16(values + 2 * i);
  printk(fmt, ev, ratio, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]);
}

// The 3D table buffer of a pipe's adjust state (DRAM, so the sensor-image
// component can take its address).
uint8_t* g_cc3d[2];
void* g_cc3d_raw[2];
uint8_t* cc3d_buffer(unsigned pipe) {
  uint8_t** buf = g_cc3d;
  void** raw = g_cc3d_raw;
  // Allocated on first use and then kept. A failed allocation leaves the pointer null, so the next
  // call tries again.
  if (buf[pipe] == nullptr) {
    void* aligned = nullptr;
    if (get_align_buf(&aligned, &raw[pipe], kCc3dBytes, 32, ALIGN_BUF_POOL_GENERAL) != 0) return nullptr;
    buf[pipe] = static_cast<uint8_t*>(aligned);
    // Cleared once, so no byte is undefined if the first build returns early.
    memset(buf[pipe], 0, kCc3dBytes);
  }
  return buf[pipe];
}

void store_matrix(uint8_t* out, const img_color_matrix& m) {
  // Writes 28 bytes: nine coefficients at 0, three offsets at 18 and two reserved words at 24.
  for (unsigned i = 0; i < 9; ++i) store_le16(out + 2 * i, static_cast<uint16_t>(m.coef[i]));
  for (unsigned i = 0; i < 3; ++i) store_le16(out + 18 + 2 * i, static_cast<uint16_t>(m.offset[i]));
  for (unsigned i = 0; i < 2; ++i) store_le16(out + 24 + 2 * i, static_cast<uint16_t>(m.reserved[i]));
}

// Blends every body entry of a 3D table toward another by a ratio of 128.
void ratio_body(uint8_t* out, const uint8_t* other, int32_t w_out, int32_t w_other) {
  // The two weights must add up to 128 to match the shift of 7. Header and trailer of the output
  // stay as they are.
  for (unsigned i = 0; i < kCc3dEntries; ++i) {
    uint8_t* e = out + kCc3dHeader + 4 * i;
    adj_lut_blend(e, other + kCc3dHeader + 4 * i, e, w_other, w_out, 7);
  }
}

}  // namespace

extern "C" {

// Clears only the pointers and releases nothing; the next use allocates a new table.
void adj_cc3d_forget(void) { g_cc3d[0] = g_cc3d[1] = nullptr; }
// Null until the pipe's table has been built for the first time.
const uint8_t* adj_cc3d_table(uint32_t pipe) { return pipe < 2 ? g_cc3d[pipe] : nullptr; }

int32_t adj_gamma_blend(uint8_t jump, int32_t target, uint8_t* item, const uint8_t* bright, const uint8_t* dark) {
  // The ratio reached so far is kept between calls, so a new target takes effect over several
  // calls. On entry, item must hold the base curve.
  adj_ctl.gamma_now = ramp(adj_ctl.gamma_now, target, jump);
  const int32_t r = adj_ctl.gamma_now;
  // 128 is the neutral ratio: the base curve stays as it is.
  if (r == 128) return 128;
  if (r <= 0) {
    memcpy(item, dark, IMG_TONE_CURVE_SIZE);
    return 0;
  }
  // 255 counts as fully bright. Through the formula below it would still keep 1/128 of the base
  // curve.
  if (r == 255) {
    memcpy(item, bright, IMG_TONE_CURVE_SIZE);
    return 255;
  }
  for (unsigned i = 0; i < 3 * IMG_TONE_POINTS; ++i) {
    const int32_t base = load_le16(item + 2 * i);
    int32_t v;
    if (r < 128) {
      // At r = 64 dark and base each weigh 64/128; at r = 32 dark weighs 96/128.
      v = ((128 - r) * static_cast<int32_t>(load_le16(dark + 2 * i)) + r * base) >> 7;
    } else {
      v = ((r - 128) * static_cast<int32_t>(load_le16(bright + 2 * i)) + (256 - r) * base) >> 7;
    }
    // Keeps each point within 10 bits.
    store_le16(item + 2 * i, static_cast<uint16_t>(clamp(v, 0, 1023)));
  }
  return r;
}

int32_t adj_local_exposure_blend(uint8_t jump, int32_t target, uint8_t* curve, const uint8_t* bright,
                                 const uint8_t* dark) {
  adj_ctl.lexp_now = ramp(adj_ctl.lexp_now, target, jump);
  int32_t r = adj_ctl.lexp_now;
  // Only a boost is damped; ratios up to 128 pass unchanged. The ramp state keeps the undamped
  // value, and the damped one goes to lexp_effective.
  if (r > 128) {
    // A boost only as far as the picture has dark content.
    const uint32_t n = static_cast<uint16_t>(static_cast<uint32_t>(adj_hist_dims[0]) * adj_hist_dims[1]);
    uint32_t d = 0;
    // Counts the tiles in the 33 darkest bins, 0 to 32.
    for (unsigned i = 0; i <= 32; ++i) d += adj_luma_hist[i];
    int32_t k = 0;
    if (d > n / 24) {
      k = 256;
    } else if (d > n / 96) {
      // Rises linearly between the two limits. With n = 96 the limits are 1 and 4; d = 3 gives k =
      // 2 * 256 / 3 = 170, and a ratio of 200 becomes 72 * 170 / 256 + 128 = 175. This branch
      // needs n / 24 above n / 96, so the divisor is not zero.
      k = static_cast<int32_t>((d - n / 96) * 256 / (n / 24 - n / 96));
    }
    r = (r - 128) * k / 256 + 128;
  }
  if (r < 0) r = 0;
  adj_ctl.lexp_effective = r;
  if (r == 128) return r;
  if (r == 255) {
    memcpy(curve, bright, 512);
    return r;
  }
  if (r == 0) {
    memcpy(curve, dark, 512);
    return r;
  }
  for (unsigned i = 0; i < 256; ++i) {
    const int32_t c = load_le16(curve + 2 * i);
    const int32_t v = r < 128 ? (static_cast<int32_t>(load_le16(dark + 2 * i)) * (128 - r) + c * r) >> 7
                              : (c * (256 - r) + static_cast<int32_t>(load_le16(bright + 2 * i)) * (r - 128)) >> 7;
    store_le16(curve + 2 * i, static_cast<uint16_t>(v));
  }
  return r;
}

int32_t adj_chroma_scale_blend(int32_t r, uint8_t* curve, const uint8_t* bright, const uint8_t* dark) {
  // There is no ramp here, because the chroma gain in the caller's ratio already moves gradually.
  // The caller limits the ratio to 0..255.
  if (r >= 255) {
    memcpy(curve, bright, 256);
    return 255;
  }
  if (r == 128) return 128;
  if (r == 0) {
    memcpy(curve, dark, 256);
    return 0;
  }
  for (unsigned i = 0; i < 128; ++i) {
    const int32_t c = load_le16(curve + 2 * i);
    const int32_t v = r < 128 ? (r * c + (128 - r) * static_cast<int32_t>(load_le16(dark + 2 * i))) >> 7
                              : ((256 - r) * c + (r - 128) * static_cast<int32_t>(load_le16(bright + 2 * i))) >> 7;
    store_le16(curve + 2 * i, static_cast<uint16_t>(v));
  }
  return r;
}

void adj_color3d(const adj_wb_t* wb, uint8_t ratio, const uint8_t* colour, uint8_t* out) {
  adj_wb_t n{};
  // A missing output or gains that cannot be normalised leave the table as it was.
  if (out == nullptr || adj_wb_normalize(wb, &n, "3D Color Control") != 0) return;
  // Entries 3 and 4 are not balance points, so the search must stay within the first three.
  const unsigned points = colour[ADJ_COLOUR_POINTS] > 3 ? 3 : colour[ADJ_COLOUR_POINTS];
  if (points == 0) {
    printk("-------- NO COLOR TABLE --------");
    return;
  }
  const uint32_t r = n.r;
  // At or beyond the end points the nearest table is copied whole. A single point always ends up
  // here, so the interpolation has at least two points. The red gains must ascend.
  if (r <= r_gain(colour, 0) || r >= r_gain(colour, points - 1)) {
    const uint8_t* t = lut_of(colour, r <= r_gain(colour, 0) ? 0 : points - 1);
    if (t == nullptr) return;
    memcpy(out, t, kCc3dBytes);
  } else {
    unsigned i = 1;
    while (i + 1 < points && r > r_gain(colour, i)) ++i;
    const uint32_t r0 = r_gain(colour, i - 1), r1 = r_gain(colour, i);
    // The position between the points in 1/65536: gains 400 and 600 with r = 450 give 50 * 65536 /
    // 200 = 16384, a quarter. Gains are 16 bits wide, so the product fits in 32 bits.
    const int32_t t = static_cast<int32_t>((r - r0) * 65536u / ((r - r0) + (r1 - r)));
    const uint8_t* lo = lut_of(colour, i - 1);
    const uint8_t* hi = lut_of(colour, i);
    if (lo == nullptr || hi == nullptr) return;
    // Header and trailer are not blended; they come from the upper point.
    memcpy(out, hi, kCc3dHeader);
    memcpy(out + kCc3dHeader + 4 * kCc3dEntries, hi + kCc3dHeader + 4 * kCc3dEntries, kCc3dTrailer);
    for (unsigned k = 0; k < kCc3dEntries; ++k) {
      const unsigned at = kCc3dHeader + 4 * k;
      // Bits 30-31 of the body come from the upper point's table.
      memcpy(out + at, hi + at, 4);
      adj_lut_blend(out + at, hi + at, lo + at, t, 65536 - t, 16);
    }
  }
  const uint8_t* zero = lut_of(colour, 3);
  const uint8_t* full = lut_of(colour, 4);
  // The ratio works on top of the balanced table: 32 keeps 32/128 of it and takes 96/128 from
  // entry 3, 128 changes nothing, and 200 takes 72/128 from entry 4. The ends 0 and 255 copy a
  // whole table, and a missing table skips its step.
  if (ratio == 0) {
    if (zero != nullptr) memcpy(out, zero, kCc3dBytes);
  } else if (ratio < 128) {
    if (zero != nullptr) ratio_body(out, zero, ratio, 128 - ratio);
  } else if (ratio == 255) {
    if (full != nullptr) memcpy(out, full, kCc3dBytes);
  } else if (ratio > 128) {
    if (full != nullptr) ratio_body(out, full, 256 - ratio, ratio - 128);
  }
}

int adj_rgb2yuv_wb(const adj_wb_t* wb, const uint8_t* colour, uint8_t* matrix) {
  adj_wb_t n{};
  if (adj_wb_normalize(wb, &n, "RGB To YUV Matrix") != 0) return -1;
  // Without any point the function succeeds and leaves the matrix alone.
  const unsigned points = colour[ADJ_COLOUR_POINTS] > 3 ? 3 : colour[ADJ_COLOUR_POINTS];
  if (points == 0) return 0;
  const int32_t r = n.r;
  int32_t c[4];
  auto coef = [&](unsigned i, unsigned k) {
    return static_cast<int16_t>(load_le16(entry(colour, i) + ADJ_CE_UV_COEF + 2 * k));
  };
  for (unsigned k = 0; k < 4; ++k) {
    // Outside the range of the points the end point's coefficients hold; there is no
    // extrapolation.
    if (r < r_gain(colour, 0)) {
      c[k] = coef(0, k);
    } else if (r > r_gain(colour, points - 1)) {
      c[k] = coef(points - 1, k);
    } else {
      unsigned i = 1;
      while (i + 1 < points && r > r_gain(colour, i)) ++i;
      // With one point and a gain exactly on it, index 1 would read an entry that is not a balance
      // point.
      if (points == 1) i = 0;
      c[k] = i == 0 ? coef(0, k) : adj_interp(r, r_gain(colour, i - 1), r_gain(colour, i), coef(i - 1, k), coef(i, k));
    }
  }
  // The middle coefficient is minus the sum of the outer two, so each chroma row adds up to zero
  // and equal R, G and B give no chroma. For example, -150 and 512 give -362 between them.
  const int16_t row[6] = {static_cast<int16_t>(c[0]), static_cast<int16_t>(-(c[0] + c[1])), static_cast<int16_t>(c[1]),
                          static_cast<int16_t>(c[2]), static_cast<int16_t>(-(c[2] + c[3])), static_cast<int16_t>(c[3])};
  // Starts at byte 6, behind the three luma coefficients, which keep the values already in the
  // matrix.
  for (unsigned i = 0; i < 6; ++i) store_le16(matrix + 6 + 2 * i, static_cast<uint16_t>(row[i]));
  return 0;
}

int adj_apply_color_ratio(const uint8_t* colour, adj_wb_t wb, uint8_t ratio, uint8_t* block) {
  // Mode 1 builds the 3D table, mode 2 the matrix, mode 3 both, and mode 0 returns at once. A
  // result of 1 means that nothing was written to the block.
  const uint8_t mode = colour[ADJ_COLOUR_MODE];
  if (mode == 0) return 0;
  // Gains with a zero channel give no table and no matrix: the DSP keeps
  // what it has (a table buffer not yet built would go out uninitialised).
  adj_wb_t n{};
  if (adj_wb_normalize(&wb, &n, mode == 2 ? "RGB To YUV Matrix" : "3D Color Control") != 0) return 1;
  // Compared with the last applied gains, not those of the previous call, so a slow drift adds up:
  // steps of 10 pass the limit on the third. A forced pass ignores the filter.
  if (adj_ctl.force_ev != 1) {
    const int32_t dr = static_cast<int32_t>(adj_work.colour_wb_last.r) - wb.r;
    const int32_t db = static_cast<int32_t>(adj_work.colour_wb_last.b) - wb.b;
    if (dr < 24 && dr > -24 && db < 24 && db > -24 && ratio == adj_ctl.ratio_last) return 1;
  }
  adj_work.colour_wb_last = wb;
  adj_ctl.ratio_last = ratio;
  const bool still = colour[ADJ_COLOUR_KIND] != 0;
  if (mode == 1 || mode == 3) {
    uint8_t* table = cc3d_buffer(0);
    if (table != nullptr) {
      // The table is filled before its address and flag go into the block.
      adj_color3d(&wb, ratio, colour, table);
      store_le32(block + VB_COLOR_CORRECTION_DATA, dram_bus(table));
      block[VB_COLOR_CORRECTION] = 1;
    }
  }
  if (mode == 2 || mode == 3) {
    img_color_matrix m{};
    // The default matrix has to come first: it supplies the luma row and offsets, and the white
    // balance step then overwrites the chroma rows.
    img_color_get_default_matrix(still ? 1 : 0, &m);
    store_matrix(block + VB_RGB_TO_YUV_DATA, m);
    adj_rgb2yuv_wb(&wb, colour, block + VB_RGB_TO_YUV_DATA);
    block[VB_RGB_TO_YUV] = 1;
  }
  if (adj_work.video_print) printk(" color_ratio: %5d", ratio);
  return 0;
}

int adj_ev_aeawb_target(uint16_t ev, const uint8_t* scene_rows, uint8_t rows, const uint8_t* target_rows,
                        uint8_t* out) {
  // Without target rows neither the gains nor the output change.
  if (target_rows == nullptr) return 0;
  const adj_interp_desc d = adj_interp_make(ev, 0, 10);
  int16_t t[16] = {};
  int16_t m[16] = {};
  // The target rows give six AWB values and the AE target. The scene rows give a multiplier for
  // each of them, then the chroma, gamma and local exposure gains, and a last byte handed out as
  // it is.
  adj_interp_bytes(&d, rows, target_rows, t, 7);
  if (scene_rows != nullptr) {
    adj_interp_bytes(&d, rows, scene_rows, m, 11);
  } else {
    // Without scene rows each multiplier is 128, which is x1.
    for (unsigned i = 0; i < 10; ++i) m[i] = 128;
    m[10] = 0;
  }
  int32_t v[7];
  // For example, a target of 100 with a multiplier of 160 gives 125.
  for (unsigned i = 0; i < 7; ++i) v[i] = t[i] * m[i] / 128;
  int32_t gain = adj_ctl.chroma_gain;
  const int32_t target = m[7];
  // Moves by 1, 2 or 4 per call depending on the distance, so it cannot pass the target. The gamma
  // and local exposure gains are set at once below, because their blends ramp the resulting ratio
  // themselves.
  if (gain > target + 48) {
    gain -= 4;
  } else if (gain > target + 24) {
    gain -= 2;
  } else if (gain > target) {
    gain -= 1;
  } else if (gain < target - 48) {
    gain += 4;
  } else if (gain < target - 24) {
    gain += 2;
  } else if (gain < target) {
    gain += 1;
  }
  adj_ctl.chroma_gain = static_cast<uint16_t>(gain);
  adj_ctl.gamma_gain = static_cast<uint16_t>(m[8]);
  adj_ctl.lexp_gain = static_cast<uint16_t>(m[9]);
  if (out != nullptr) {
    // The first override value decides for all six, and it must be above 0 to count.
    for (unsigned i = 0; i < 6; ++i) out[i] = static_cast<uint8_t>(adj_ovr_awb[0] > 0 ? adj_ovr_awb[i] : v[i]);
    store_le16(out + 6, static_cast<uint16_t>(adj_ctl.ae_target_ovr > 0 ? adj_ctl.ae_target_ovr : v[6]));
    out[8] = static_cast<uint8_t>(m[10]);
  }
  // Prints once per change of the exposure index, not on each call.
  if (adj_work.video_print && ev != adj_work.ev_print_last)
    printk("ev_index:%5d, awb:%5d,%5d,%5d,%5d%5d,%5d, ae:%5d", ev, out ? out[0] : 0, out ? out[1] : 0, out ? out[2] : 0,
           out ? out[3] : 0, out ? out[4] : 0, out ? out[5] : 0, out ? load_le16(out + 6) : 0);
  adj_work.ev_print_last = ev;
  return 0;
}

// Rebuilds the exposure-dependent parts of the video block. Gamma, chroma scale, anti-aliasing and
// colour ratio take turns through ev_phase: a step that sends keeps the phase, which the end of
// the pass advances, while a step with nothing to send hands over to the next at once. An unforced
// pass thus updates at most one of these four. A forced pass tries all of them.
int adj_apply_ev_tables(uint16_t ev_index, adj_record6_t, adj_wb_t wb, adj_param_t* param) {
  if (adj_tables_step_hook) adj_tables_step_hook(0);
  ++adj_tables_seen.ev_calls;
  adj_tables_seen.last_ev = ev_index;
  // Without a table a pending force request is dropped, and the block and the phase stay as they
  // are.
  if (param == nullptr) {
    adj_ctl.force_ev = 0;
    adj_tables_seen.force_ev = 0;
    return 0;
  }
  const uint8_t* t = param_of(param);
  const uint8_t* colour = t + ADJ_P_COLOUR;
  adj_work.still_table = colour[ADJ_COLOUR_KIND];
  const bool still = adj_work.still_table != 0;
  const bool force = adj_ctl.force_ev == 1;
  const bool print = adj_work.video_print != 0;
  // Each step writes its data at an offset in this block and then sets the step's flag byte.
  uint8_t* block = reinterpret_cast<uint8_t*>(&img_store.video);
  const uint8_t* params = base_params();

  // 1. The exposure row.
  const adj_interp_desc d = adj_interp_make(ev_index, 0, 10);
  int16_t e[16] = {};
  adj_interp_bytes(&d, t[ADJ_P_EV_ROWS], t + ADJ_P_EV_TABLE, e, ADJ_EV_VALUES);
  // Replaces the row's values after the interpolation, but the table's enables still decide which
  // of them are used. Here a first value of 0 already counts as an override.
  if (adj_ovr_ev[0] >= 0) memcpy(e, adj_ovr_ev, sizeof adj_ovr_ev);
  uint16_t en[ADJ_EV_VALUES];
  for (unsigned i = 0; i < ADJ_EV_VALUES; ++i) en[i] = load_le16(t + ADJ_P_EV_ENABLES + 2 * i);

  // 2. Luma offset and chroma gain: the values the enables give, sent when
  // they change.
  {
    // A disabled chroma gain falls back to 64, and a disabled luma offset to 16 for video or 0 for
    // still, so switching an enable off also counts as a change and is sent.
    const uint8_t uv = static_cast<uint8_t>(en[ADJ_EV_UV] == 1 ? clamp(e[ADJ_EV_UV], 0, 255) : 64);
    const uint8_t y = static_cast<uint8_t>(en[ADJ_EV_Y] == 1 ? clamp(e[ADJ_EV_Y], 0, 255) : (still ? 0 : 16));
    if (force || uv != adj_ctl.uv_last || y != adj_ctl.y_last) {
      adj_ctl.uv_last = uv;
      adj_ctl.y_last = y;
      // The override is set before the default matrix is fetched, so the fetch runs with the new
      // values in place.
      img_color_set_override(0, uv, y);
      img_color_matrix m{};
      img_color_get_default_matrix(0, &m);
      store_matrix(block + VB_RGB_TO_YUV_DATA, m);
      block[VB_RGB_TO_YUV] = 1;
      if (print) printk("ev_index:%5d, uv_y:%5d,%5d", ev_index, uv, y);
    }
  }

  // The tone ratio of an enable: the row's value, 128 when disabled;
  // `skip` when disabled and the highlight level did not move.
  auto tone_ratio = [&](uint16_t enable, int32_t row, uint16_t scene_gain, bool* skip) {
    int32_t v = row;
    *skip = false;
    // An enable of 0 forces the neutral 128; other values except 1 keep the row's ratio. Both are
    // skipped while the highlight level stands still, unless the pass is forced.
    if (enable != 1) {
      if (adj_ctl.hl_video_applied == adj_ctl.hl_video && !force) *skip = true;
      if (enable == 0) v = 128;
    }
    // 128 is x1 for the scene gain and 16 is x1 for the highlight level: a row value of 160 with a
    // gain of 96 gives 120, and a level of 8 then halves it to 60.
    v = v * scene_gain / 128;
    if (adj_work.video_lowluma == 1) v = v * adj_ctl.hl_video / 16;
    return v;
  };

  // 3. Local exposure (not staggered).
  {
    bool skip = false;
    const int32_t v = tone_ratio(en[ADJ_EV_LEXP], e[ADJ_EV_LEXP], adj_ctl.lexp_gain, &skip);
    if (!skip && (force || static_cast<uint16_t>(v) != adj_work.lexp_last)) {
      uint8_t* item = block + VB_LOCAL_EXPOSURE_DATA;
      // Starts again from the base record each time. The blend works in place, so blending the
      // previous result would add up from pass to pass.
      memcpy(item, params + kParamLocalExposure, kLexpBytes);
      // Stores the ratio actually reached, not the one requested. While the ramp is under way or
      // the boost is damped the two differ, so the next pass runs this step again.
      adj_work.lexp_last = static_cast<uint16_t>(
          adj_local_exposure_blend(force ? 1 : 0, v, item + kLexpCurve, t + ADJ_P_LEXP_BRIGHT, t + ADJ_P_LEXP_DARK));
      // The flag takes the record's own first byte, so a record that is switched off stays off.
      block[VB_LOCAL_EXPOSURE] = item[0];
      if (print) {
        int c[12];
        for (unsigned i = 0; i < 12; ++i) c[i] = load_le16(item + kLexpCurve + 2 * i);
        printk("ev_index:%5d, local_exposure_ratio:%5d, local_exposure:%5d,%5d,%5d,%5d,%5d,%5d,%5d,%5d,%5d,%5d,%5d,%5d",
               ev_index, adj_work.lexp_last, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10], c[11]);
      }
    }
  }

  // 4. Gamma (phase 0).
  {
    bool skip = false;
    const int32_t v = tone_ratio(en[ADJ_EV_GAMMA], e[ADJ_EV_GAMMA], adj_ctl.gamma_gain, &skip);
    bool sent = false;
    // Waits for its phase even when the ratio has changed.
    if (!skip && ((static_cast<uint16_t>(v) != adj_work.gamma_last && adj_work.ev_phase == 0) || force)) {
      uint8_t* item = block + VB_TONE_CURVE_DATA;
      memcpy(item, params + (still ? kParamStillToneCurve : kParamToneCurve), IMG_TONE_CURVE_SIZE);
      // The jump argument is 0 even in a forced pass, so gamma moves by at most 7 per call: from
      // 128 toward 200 the first result is 135. The step repeats until the stored ratio meets the
      // request.
      adj_work.gamma_last =
          static_cast<uint16_t>(adj_gamma_blend(0, v, item, t + ADJ_P_GAMMA_BRIGHT, t + ADJ_P_GAMMA_DARK));
      block[VB_TONE_CURVE] = 1;
      sent = true;
      if (print)
        log_curve("ev_index:%5d, gamma_ratio:%5d,  gamma:%5d,%5d,%5d,%5d,%5d,%5d,%5d,%5d,%5d,%5d,%5d,%5d", ev_index,
                  adj_work.gamma_last, item);
    }
    if (!sent && adj_work.ev_phase == 0) adj_work.ev_phase = 1;
    // Updated after both local exposure and gamma have compared against it; any earlier, and gamma
    // would miss the change.
    adj_ctl.hl_video_applied = adj_ctl.hl_video;
  }

  // 5. Chroma scale (phase 1).
  {
    bool sent = false;
    if (en[ADJ_EV_CSCALE] == 1) {
      const int32_t v = e[ADJ_EV_CSCALE] * adj_ctl.chroma_gain / 128;
      if ((v != adj_work.chroma_last && adj_work.ev_phase == 1) || force) {
        // Built in a local copy, so the block keeps its old chroma scale when the base record is
        // switched off.
        uint8_t rec[kCscaleBytes];
        memcpy(rec, params + kParamChromaScale, kCscaleBytes);
        if (rec[0] != 0) {
          // The first byte becomes 1 for a still table and 2 for video, whatever nonzero value the
          // base record held.
          rec[0] = still ? 1 : 2;
          adj_work.chroma_last = static_cast<uint8_t>(adj_chroma_scale_blend(
              clamp(v, 0, 255), rec + kCscaleCurve, t + ADJ_P_CSCALE_BRIGHT, t + ADJ_P_CSCALE_DARK));
          memcpy(block + VB_CHROMA_SCALE_DATA, rec, kCscaleBytes);
          block[VB_CHROMA_SCALE] = 1;
          sent = true;
          if (print)
            log_curve("ev_index:%5d, chroma_scale:%5d chroma:%5d,%5d,%5d,%5d,%5d,%5d,%5d,%5d,%5d,%5d,%5d,%5d", ev_index,
                      adj_work.chroma_last, rec + kCscaleCurve);
        }
      }
    }
    // Also reached when the enable or the base record is off, so a disabled step does not hold up
    // the ones after it.
    if (!sent && adj_work.ev_phase == 1) adj_work.ev_phase = 2;
  }

  // 6. Anti-aliasing (phase 2).
  {
    bool sent = false;
    // Sent as it is when the value changes; this step has no ramp.
    if (en[ADJ_EV_AA] == 1 && ((e[ADJ_EV_AA] != adj_ctl.aa_last && adj_work.ev_phase == 2) || force)) {
      adj_ctl.aa_last = static_cast<uint8_t>(e[ADJ_EV_AA]);
      block[VB_ANTI_ALIASING_DATA] = adj_ctl.aa_last;
      block[VB_ANTI_ALIASING] = 1;
      sent = true;
      if (print) printk("ev_index:%5d, anti_aliasing:%5d", ev_index, adj_ctl.aa_last);
    }
    if (!sent && adj_work.ev_phase == 2) adj_work.ev_phase = 3;
  }

  // 7. Colour ratio (phase 3).
  if (adj_work.ev_phase == 3 || force) {
    // A disabled ratio becomes 255, which selects the full table of entry 4 where there is one,
    // not the neutral 128.
    const int32_t ratio = en[ADJ_EV_RATIO] == 0 ? 255 : e[ADJ_EV_RATIO];
    adj_apply_color_ratio(colour, wb, static_cast<uint8_t>(clamp(ratio, 0, 255)), block);
  }

  // 8.
  adj_work.ev_phase = static_cast<uint8_t>((adj_work.ev_phase + 1) % 4);
  // Cleared last, because adj_apply_color_ratio still reads the request. One request therefore
  // forces exactly one pass.
  adj_ctl.force_ev = 0;
  adj_tables_seen.force_ev = 0;
  return 0;
}

}  // extern "C"
