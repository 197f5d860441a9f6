// The still adjustment of a photograph and the still zoom strengths (see
// adj_still.h).
#include "src/img/aaa/adj_still.h"

#include <string.h>

#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/img/aaa/adj_param.h"
#include "src/img/aaa/adj_tables.h"
#include "src/img/aaa/ia2_exp.h"
#include "src/img/aaa/img_color.h"
#include "src/img/aaa/still_ae.h"
#include "src/img/manager/img_store.h"

namespace {

// Computes the image-adjust items of one still capture and writes them into
// img_store.still.filters, where an item has a data area and a changed byte. adj_still_control
// picks the table by capture kind. The common part then runs the exposure items before the noise
// items, and the table's own sharpening or high-ISO block and its zoom record follow. Table rows
// are interpolated by an index in 1/1024 row steps: the exposure index for the tone items, the
// noise index for the rest. Changed bytes are raised here and not cleared, except that local
// exposure copies its byte from its record, so a disabled item keeps what it had. adj_still_dump
// reads the same block back for the log.
enum : uint32_t {
  kParamLocalExposure = 260,
  kParamChromaScale = 1884,
  kParamStillToneCurve = 2848,
  kLexpBytes = 518,
  kCscaleBytes = 258,
};

int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Offsets passed here count from the start of the still filters block. They are not
// interchangeable with the VB_ offsets, which adj_reinit counts from the start of the video block.
uint8_t* sb(unsigned off) { return img_store.still.filters + off; }
void flag(unsigned changed) { *sb(changed) = 1; }

// Lays the matrix out as 28 little-endian bytes: nine coefficients at 0 to 17, three offsets at 18
// to 23 and two reserved words at 24 to 27. The first twelve halfwords are what the dump prints as
// rgb_to_yuv.
void store_matrix(uint8_t* out, const img_color_matrix& m) {
  for (unsigned i = 0; i < 9; ++i) store_le16(out + 2 * i, static_cast<uint16_t>(m.coef[i]));
  for (unsigned i = 0; i < 3; ++i) store_le16(out + 18 + 2 * i, static_cast<uint16_t>(m.offset[i]));
  for (unsigned i = 0; i < 2; ++i) store_le16(out + 24 + 2 * i, static_cast<uint16_t>(m.reserved[i]));
}

// The exposure items of the still table, each computed once and written.
void still_exposure(const uint8_t* t, const uint8_t* colour, uint16_t ev, adj_wb_t wb, uint8_t flash) {
  const uint8_t* params = img_store.img_param;
  // The low ten bits of ev are the fraction between rows. An ev of 2560 gives rows 2 and 3 with
  // weights 512 and 512.
  const adj_interp_desc d = adj_interp_make(ev, 0, 10);
  int16_t e[16] = {};
  // Flash changes only the rows of values. The row count and the enables come from the same place
  // in the table either way. The buffer holds 16 values because adj_interp_bytes copies a whole
  // row at the ends of the table, whatever count is asked for.
  adj_interp_bytes(&d, t[ADJ_P_EV_ROWS], t + (flash == 1 ? ADJ_S_FLASH_EV_TABLE : ADJ_P_EV_TABLE), e, ADJ_EV_VALUES);
  uint16_t en[ADJ_EV_VALUES];
  for (unsigned i = 0; i < ADJ_EV_VALUES; ++i) en[i] = load_le16(t + ADJ_P_EV_ENABLES + 2 * i);
  // Luma offset and chroma gain, with the still pipe's current matrix.
  const uint8_t uv = static_cast<uint8_t>(en[ADJ_EV_UV] == 1 ? clamp(e[ADJ_EV_UV], 0, 255) : 64);
  // A disabled item still takes part with a fixed value, 64 for the chroma gain and 0 for the luma
  // offset, so the override below never carries over the values of the previous still.
  const uint8_t y = static_cast<uint8_t>(en[ADJ_EV_Y] == 1 ? clamp(e[ADJ_EV_Y], 0, 255) : 0);
  // The override is set before the matrix is fetched and stored. Keep this order, and keep both
  // ahead of the white-balance step at the end, which works on the stored matrix.
  img_color_set_override(1, uv, y);
  img_color_matrix m{};
  img_color_get_default_matrix(1, &m);
  store_matrix(sb(SB_RGB_TO_YUV_DATA), m);
  flag(SB_RGB_TO_YUV);
  // The tone ratios: the row's values times the scene multipliers (and the
  // highlight level), reached at once.
  auto ratio = [&](unsigned k, uint16_t gain) {
    // A disabled item counts as 128, the neutral ratio, but the scene gain and highlight level
    // still act on it. Both divisions truncate: a value of 100 with gain 160 gives 125, and a
    // highlight level of 12 then gives 125 * 12 / 16 = 93. A gain of 128 and a level of 16 change
    // nothing.
    int32_t v = en[k] == 0 ? 128 : e[k];
    v = v * gain / 128;
    if (adj_ctl.still_lowluma == 1) v = v * adj_ctl.hl_still / 16;
    return v;
  };
  if (en[ADJ_EV_CSCALE] == 1) {
    uint8_t* rec = sb(SB_CHROMA_SCALE_DATA);
    // The record is copied afresh from the image parameters each time, so the blend starts from
    // the base curve and does not build on the result of an earlier still.
    memcpy(rec, params + kParamChromaScale, kCscaleBytes);
    // A zero first byte in the base record turns the item off: the copy stays in the block, but it
    // is neither blended nor flagged. Any other value is normalised to 1. The curve itself starts
    // after a two-byte header.
    if (rec[0] != 0) {
      rec[0] = 1;
      // Unlike the other two tone items, this ratio leaves out the highlight level and is held to
      // 0 to 255. A value of 200 with a chroma gain of 192 gives 300 and is held at 255.
      adj_chroma_scale_blend(clamp(e[ADJ_EV_CSCALE] * adj_ctl.chroma_gain / 128, 0, 255), rec + 2,
                             t + ADJ_P_CSCALE_BRIGHT, t + ADJ_P_CSCALE_DARK);
      flag(SB_CHROMA_SCALE);
    }
  }
  {
    uint8_t* rec = sb(SB_LOCAL_EXPOSURE_DATA);
    memcpy(rec, params + kParamLocalExposure, kLexpBytes);
    // Local exposure has no enable test around it, because ratio() already turns a disabled item
    // into the neutral 128. The curve starts after a six-byte header, and the header's first byte
    // becomes the changed byte, so a base record that is off also lowers the flag.
    adj_local_exposure_blend(1, ratio(ADJ_EV_LEXP, adj_ctl.lexp_gain), rec + 6, t + ADJ_P_LEXP_BRIGHT,
                             t + ADJ_P_LEXP_DARK);
    *sb(SB_LOCAL_EXPOSURE) = rec[0];
  }
  {
    uint8_t* rec = sb(SB_TONE_CURVE_DATA);
    memcpy(rec, params + kParamStillToneCurve, IMG_TONE_CURVE_SIZE);
    // The tone curve has no header, so the blend works from the first byte of the record, and the
    // item is flagged on every still.
    adj_gamma_blend(1, ratio(ADJ_EV_GAMMA, adj_ctl.gamma_gain), rec, t + ADJ_P_GAMMA_BRIGHT, t + ADJ_P_GAMMA_DARK);
    flag(SB_TONE_CURVE);
  }
  if (en[ADJ_EV_AA] == 1) {
    *sb(SB_ANTI_ALIASING_DATA) = static_cast<uint8_t>(e[ADJ_EV_AA]);
    flag(SB_ANTI_ALIASING);
  }
  // The colour rebuild: the still matrix's chroma rows by the gains.
  const uint8_t mode = colour[ADJ_COLOUR_MODE];
  if (mode == 2 || mode == 3) {
    // The call rewrites the matrix in place, so it has to follow store_matrix above. The changed
    // byte is already raised by then, and the matrix stays flagged whatever this returns.
    if (adj_rgb2yuv_wb(&wb, colour, sb(SB_RGB_TO_YUV_DATA)) == 0) flag(SB_RGB_TO_YUV);
  }
}

// Black level, bad pixel, chroma median and CFA of the still table.
void still_noise(const uint8_t* t, const uint8_t* colour, uint16_t shutter, uint16_t nf, adj_wb_t wb) {
  const uint8_t* noise = t + ADJ_P_NOISE;
  if (noise[ADJ_N_BLACK_ENABLE] != 0) {
    int16_t out[4];
    // Black level takes the noise index itself and not the interpolated rows below, so it is
    // written even when the table has no noise rows.
    adj_black_level(nf, &wb, shutter, colour, noise, out);
    for (unsigned i = 0; i < 4; ++i) store_le16(sb(SB_BLACK_LEVEL_DATA) + 2 * i, static_cast<uint16_t>(out[i]));
    flag(SB_BLACK_LEVEL);
  }
  const adj_interp_desc d = adj_interp_make(nf, 0, 10);
  const uint8_t rows = noise[ADJ_N_NF_ROWS];
  // With no rows these values stay zero, and an enabled bad pixel item is then written as 0, 0, 0.
  int16_t n[16] = {};
  if (rows > 0) {
    // Rounds to the nearest row where the descriptor above rounds down: an nf of 2600 gives (2600
    // + 512) >> 10 = 3, while d.lo is 2. The limit on the next line needs rows to be above zero,
    // or rows - 1 would wrap.
    uint32_t near = (static_cast<uint32_t>(nf) + 512) >> 10;
    if (near > rows - 1u) near = rows - 1u;
    memcpy(n, noise + ADJ_N_BPCM_TABLE + ADJ_ROW_BYTES * near, ADJ_ROW_BYTES);
    // The seven values are three for bad pixel (0 to 2), then two pairs for the chroma median (3
    // and 4, 5 and 6) that the white balance blends into one pair.
    adj_interp_bytes(&d, rows, noise + ADJ_N_BPCM_TABLE, n, 7);
  }
  if (load_le16(noise + ADJ_N_BP_ENABLE) == 1) {
    uint8_t* o = sb(SB_BAD_PIXEL_DATA);
    o[0] = static_cast<uint8_t>(clamp(n[0], 0, 4));
    o[1] = static_cast<uint8_t>(clamp(n[1], 0, 10));
    o[2] = static_cast<uint8_t>(clamp(n[2], 0, 10));
    flag(SB_BAD_PIXEL);
  }
  if (load_le16(noise + ADJ_N_CM_ENABLE) == 1) {
    int16_t cm[2];
    adj_wb_blend(&wb, colour, n + 3, n + 5, 2, cm, " High ISO Control ");
    store_le16(sb(SB_CHROMA_MEDIAN_DATA) + 4, static_cast<uint16_t>(clamp(cm[0], 0, 256)));
    store_le16(sb(SB_CHROMA_MEDIAN_DATA) + 6, static_cast<uint16_t>(clamp(cm[1], 0, 256)));
    flag(SB_CHROMA_MEDIAN);
  }
  if (noise[ADJ_N_CFA_ENABLE] == 1) {
    int16_t ca[16] = {}, cb[16] = {}, v[14];
    // Both sets use the same descriptor and row count, so they describe the same noise index and
    // differ only in the white balance they belong to. The blend reduces them to the 14 values
    // stored below.
    adj_interp_bytes(&d, rows, noise + ADJ_N_CFA_A, ca, 14);
    adj_interp_bytes(&d, rows, noise + ADJ_N_CFA_B, cb, 14);
    adj_cfa_wb_blend(&wb, colour, ca, cb, v);
    uint8_t* o = sb(SB_CFA_NOISE_DATA);
    // The order of the values is not the order of the record. Values 0 to 5 are 32-bit words at
    // bytes 16 to 39, 6 to 8 are single bytes at 12 to 14, 9 to 12 are halfwords at 4 to 11, and
    // 13 is the word at 40. Bytes 0 to 3 and 15 are not written here. Change an index and its
    // offset together.
    for (unsigned i = 0; i < 3; ++i) store_le32(o + 16 + 4 * i, static_cast<uint32_t>(clamp(v[i], 1, 240)));
    for (unsigned i = 3; i < 6; ++i) store_le32(o + 16 + 4 * i, static_cast<uint32_t>(clamp(v[i], 0, 16383)));
    for (unsigned i = 6; i < 9; ++i) o[12 + i - 6] = static_cast<uint8_t>(clamp(v[i], 1, 240));
    for (unsigned i = 9; i < 13; ++i) store_le16(o + 4 + 2 * (i - 9), static_cast<uint16_t>(clamp(v[i], 0, 16383)));
    store_le32(o + 40, static_cast<uint32_t>(clamp(v[13], 0, 16383)));
    flag(SB_CFA_NOISE);
  }
}

// The sharpening block of a fast or low-ISO table, by the noise index, not
// clamped.
void still_sharpening(const uint8_t* t, uint16_t nf) {
  const uint8_t* noise = t + ADJ_P_NOISE;
  // A table without sharpening rows leaves all the sharpening items, and their changed bytes, as
  // they were.
  if (noise[ADJ_N_SHARP_ROWS] == 0) return;
  const adj_interp_desc d = adj_interp_make(nf, 0, 10);
  int16_t sf[16] = {}, lmin[16] = {}, overall[16] = {}, eleven[16] = {};
  // The coring values go straight into the still block, while the other four rows come back in
  // local arrays. That is why coring has no store of its own below, only its flag.
  adj_interp_rows4(&d, noise, sf, lmin, overall, eleven, sb(SB_CORING_DATA));
  // Values bound for byte fields keep only their low eight bits, so the table has to hold them in
  // 0 to 255: 300 would be stored as 44.
  sb(SB_SPATIAL_DATA)[0] = static_cast<uint8_t>(sf[0]);
  sb(SB_SPATIAL_DATA)[1] = static_cast<uint8_t>(sf[1]);
  store_le16(sb(SB_SPATIAL_DATA) + 2, static_cast<uint16_t>(sf[2]));
  flag(SB_SPATIAL);
  for (unsigned i = 0; i < 7; ++i) {
    sb(SB_LEVEL_MINIMUM_DATA)[i] = static_cast<uint8_t>(lmin[i]);
    sb(SB_LEVEL_OVERALL_DATA)[i] = static_cast<uint8_t>(overall[i]);
  }
  flag(SB_LEVEL_MINIMUM);
  flag(SB_LEVEL_OVERALL);
  *sb(SB_HIGH_FREQ_DATA) = static_cast<uint8_t>(eleven[0]);
  flag(SB_HIGH_FREQ);
  *sb(SB_RETAIN_DATA) = static_cast<uint8_t>(eleven[1]);
  flag(SB_RETAIN);
  sb(SB_MAX_CHANGE_DATA)[0] = static_cast<uint8_t>(eleven[2]);
  sb(SB_MAX_CHANGE_DATA)[1] = static_cast<uint8_t>(eleven[3]);
  flag(SB_MAX_CHANGE);
  // The first FIR value is widened with its sign before it is stored as 32 bits, so -1 becomes
  // 0xffffffff and reads back as -1. The six values after it are halfwords from byte 4 on.
  store_le32(sb(SB_FIR_DATA), static_cast<uint32_t>(static_cast<int32_t>(eleven[4])));
  for (unsigned i = 0; i < 6; ++i) store_le16(sb(SB_FIR_DATA) + 4 + 2 * i, static_cast<uint16_t>(eleven[5 + i]));
  flag(SB_FIR);
  flag(SB_CORING);
}

}  // namespace

extern "C" {

void adj_still_zoom(int16_t step, const uint8_t* record);

}  // extern "C"

namespace {

// The common part of the still adjustment (colour: the table's colour
// block).
void still_common(const uint8_t* t, const uint8_t* colour, uint8_t mode, uint16_t shutter, uint16_t ev, uint16_t nf,
                  adj_wb_t wb, uint8_t flash) {
  // The mode is recorded here for all three kinds, so the block tells which table its items came
  // from.
  img_store.still.adj_mode = mode;
  still_exposure(t, colour, ev, wb, flash);
  still_noise(t, colour, shutter, nf, wb);
}

// A fast still: the common part, the fast table's sharpening and zoom.
void adj_still_fast(uint16_t shutter, uint16_t ev, uint16_t nf, adj_wb_t wb, int16_t step, uint8_t flash) {
  const uint8_t* t = img_store.still_fast;
  still_common(t, t + ADJ_P_COLOUR, ADJ_STILL_FAST, shutter, ev, nf, wb, flash);
  still_sharpening(t, nf);
  adj_still_zoom(step, t + ADJ_S_FAST_ZOOM);
}

// A low-ISO still: the common part, the chroma noise reduction, the
// sharpening and zoom of the low-ISO table.
void adj_still_low_iso(uint16_t shutter, uint16_t ev, uint16_t nf, adj_wb_t wb, int16_t step, uint8_t flash) {
  const uint8_t* t = img_store.still_low_iso;
  still_common(t, t + ADJ_P_COLOUR, ADJ_STILL_LOW_ISO, shutter, ev, nf, wb, flash);
  // The low-ISO noise reduction shares the row count of the noise block, although its rows lie
  // elsewhere in the table. Both must therefore have the same number of rows.
  if (t[ADJ_S_LOW_CNR_ENABLE] == 1) {
    const adj_interp_desc d = adj_interp_make(nf, 0, 10);
    int16_t c[16] = {};
    adj_interp_bytes(&d, t[ADJ_P_NOISE + ADJ_N_NF_ROWS], t + ADJ_S_LOW_CNR_TABLE, c, 3);
    uint8_t* o = sb(SB_CHROMA_NOISE_DATA);
    // Bytes of the record: 256 at the top of the first two ranges is
    // held as 255.
    o[0] = static_cast<uint8_t>(clamp(c[0], 0, 255));
    // The lower bound is 32, not 0. With no rows c stays zero, and the record becomes 0, 32, 0, 0.
    o[1] = static_cast<uint8_t>(clamp(c[1], 32, 255));
    o[2] = static_cast<uint8_t>(clamp(c[2], 0, 100));
    o[3] = 0;
    flag(SB_CHROMA_NOISE);
  }
  still_sharpening(t, nf);
  adj_still_zoom(step, t + ADJ_S_LOW_ZOOM);
}

// The high-ISO still's own items, in the order of their enables.
enum : unsigned {
  // These values index the enable bytes, not the interpolated tables. The first five items all
  // draw on table 0, so an item's number is not its table number.
  kHiHighFreq,
  kHiLumaControl,
  kHiLumaLbnr,
  kHiLumaDetail,
  kHiLumaVlf,
  kHiLumaFreqSep,
  kHiChromaLbnr,
  kHiChromaFirst,
  kHiChromaSecond,
  kHiReducedCc,
};

void put16(unsigned at, unsigned i, int16_t v) { store_le16(sb(at) + 2 * i, static_cast<uint16_t>(v)); }

// The high-ISO block of the high-ISO table: ten rows by the noise index,
// the colour pairs blended by the white balance, each enabled item
// written unclamped and flagged.
void still_high_iso_block(const uint8_t* t, uint16_t nf, adj_wb_t wb) {
  const uint8_t* h = t + ADJ_H_BLOCK;
  // The row count is limited before use, as each table has a fixed size and a larger count would
  // read into the next one. With no rows the block is skipped and no high-ISO item is touched.
  const uint8_t rows = h[ADJ_H_ROWS] > ADJ_H_MAX_ROWS ? uint8_t(ADJ_H_MAX_ROWS) : h[ADJ_H_ROWS];
  if (rows == 0) return;
  const uint8_t* colour = t + ADJ_H_COLOUR;
  const adj_interp_desc d = adj_interp_make(nf, 0, 10);
  int16_t r[ADJ_H_ITEMS][16] = {};
  // Values used from each table: table 0 serves the first five items (1 + 1 + 1 + 4 + 2 = 9),
  // table 1 the frequency separation (3 bands of 5). Tables 2 and 3, 6 and 7, and 8 and 9 are the
  // pairs blended by white balance, and 4 and 5 are used directly. Adding a value to an item means
  // raising its count here.
  static constexpr uint8_t kCounts[ADJ_H_ITEMS] = {9, 15, 4, 4, 6, 6, 4, 4, 6, 6};
  for (unsigned k = 0; k < ADJ_H_ITEMS; ++k)
    adj_interp_bytes(&d, rows, h + ADJ_H_TABLES + k * ADJ_H_TABLE_BYTES, r[k], kCounts[k]);
  auto on = [h](unsigned item) { return h[ADJ_H_ENABLES + item] == 1; };
  const int16_t* r1 = r[0];
  if (on(kHiHighFreq)) {
    *sb(SB_HIGH_FREQ_DATA) = static_cast<uint8_t>(r1[0]);
    flag(SB_HIGH_FREQ);
  }
  if (on(kHiLumaControl)) {
    put16(SB_LUMA_CONTROL_DATA, 0, r1[1]);
    flag(SB_LUMA_CONTROL);
  }
  if (on(kHiLumaLbnr)) {
    put16(SB_LUMA_LBNR_DATA, 0, r1[2]);
    flag(SB_LUMA_LBNR);
  }
  if (on(kHiLumaDetail)) {
    // Three halfwords fill bytes 0 to 5, and the fourth value is a single byte at 6.
    for (unsigned i = 0; i < 3; ++i) put16(SB_LUMA_DETAIL_DATA, i, r1[3 + i]);
    sb(SB_LUMA_DETAIL_DATA)[6] = static_cast<uint8_t>(r1[6]);
    flag(SB_LUMA_DETAIL);
  }
  if (on(kHiLumaVlf)) {
    put16(SB_LUMA_VLF_DATA, 0, r1[7]);
    put16(SB_LUMA_VLF_DATA, 1, r1[8]);
    flag(SB_LUMA_VLF);
  }
  if (on(kHiLumaFreqSep)) {
    // Three bands of five: two byte limits, three strengths.
    for (unsigned b = 0; b < 3; ++b) {
      // A band takes eight bytes: the two limits at 0 and 1, the strengths at 2, 4 and 6. Band 2
      // starts at byte 16 and reads values 10 to 14 of the table.
      uint8_t* band = sb(SB_LUMA_FREQ_SEP_DATA) + 8 * b;
      const int16_t* v = r[1] + 5 * b;
      band[0] = static_cast<uint8_t>(v[0]);
      band[1] = static_cast<uint8_t>(v[1]);
      for (unsigned i = 0; i < 3; ++i) store_le16(band + 2 + 2 * i, static_cast<uint16_t>(v[2 + i]));
    }
    flag(SB_LUMA_FREQ_SEP);
  }
  if (on(kHiChromaLbnr)) {
    int16_t v[4];
    adj_wb_blend(&wb, colour, r[2], r[3], 4, v, " High ISO Control ");
    for (unsigned i = 0; i < 4; ++i) sb(SB_CHROMA_LBNR_DATA)[i] = static_cast<uint8_t>(v[i]);
    flag(SB_CHROMA_LBNR);
  }
  if (on(kHiChromaFirst)) {
    for (unsigned i = 0; i < 4; ++i) put16(SB_CHROMA_FIRST_DATA, i, r[4][i]);
    sb(SB_CHROMA_FIRST_DATA)[8] = static_cast<uint8_t>(r[4][4]);
    sb(SB_CHROMA_FIRST_DATA)[9] = static_cast<uint8_t>(r[4][5]);
    flag(SB_CHROMA_FIRST);
  }
  if (on(kHiChromaSecond)) {
    int16_t v[10];
    // The record is put together from two sources: six values straight from table 5, then four
    // blended from tables 6 and 7. The first eight are stored as halfwords and the last two as
    // bytes at 16 and 17.
    for (unsigned i = 0; i < 6; ++i) v[i] = r[5][i];
    adj_wb_blend(&wb, colour, r[6], r[7], 4, v + 6, " High ISO Control ");
    for (unsigned i = 0; i < 8; ++i) put16(SB_CHROMA_SECOND_DATA, i, v[i]);
    sb(SB_CHROMA_SECOND_DATA)[16] = static_cast<uint8_t>(v[8]);
    sb(SB_CHROMA_SECOND_DATA)[17] = static_cast<uint8_t>(v[9]);
    flag(SB_CHROMA_SECOND);
  }
  if (on(kHiReducedCc)) {
    int16_t v[6];
    adj_wb_blend(&wb, colour, r[8], r[9], 6, v, " High ISO Control ");
    // Three values of Cb, a pad, three of Cr, a pad.
    for (unsigned i = 0; i < 3; ++i) {
      put16(SB_REDUCED_CC_DATA, i, v[i]);
      put16(SB_REDUCED_CC_DATA, 4 + i, v[3 + i]);
    }
    flag(SB_REDUCED_CC);
  }
}

// The high-ISO zoom record: the cfa and luma high-frequency multipliers.
void still_high_iso_zoom(int16_t step, const uint8_t* record) {
  // Both the record's own enable and the digital zoom switch must be 1. Otherwise the strengths
  // stay at what they were last set to.
  if (record[ADJ_ZC_ENABLE] != 1 || adj_ctl.dzoom_enable != 1) return;
  if (adj_work.dzoom_print) printk("Hiso_dzoom_control : ");
  int32_t out[ADJ_ZC_MAX] = {};
  // Any result other than 1 means there is nothing to set, so the strengths are kept.
  if (adj_zoom_strengths(1, step, record, out) != 1) return;
  // Only strengths 1 and 2 are set for a high-ISO still. Numbers 3 to 6, which adj_still_zoom also
  // sets, are left alone.
  img_strength_set_b(1, static_cast<uint16_t>(out[0]));
  img_strength_set_b(2, static_cast<uint16_t>(out[1]));
  if (adj_work.still_print) {
    printk("\n");
    printk(" dzoom_cfa_shift : %5d", static_cast<int>(out[0]));
    printk(" dzoom_luma_high_freq_noise_shift : %5d", static_cast<int>(out[1]));
    printk("\n");
  }
}

}  // namespace

extern "C" {

void adj_still_zoom(int16_t step, const uint8_t* record) {
  if (record[ADJ_ZC_ENABLE] != 1 || adj_ctl.dzoom_enable != 1) return;
  if (adj_work.dzoom_print) printk("still_dzoom_control : ");
  int32_t out[ADJ_ZC_MAX] = {};
  if (adj_zoom_strengths(1, step, record, out) != 1) return;
  // Strength numbers start at 1 and the results at 0, so strength 1 takes out[0] and strength 6
  // takes out[5]. The names printed below follow that order.
  for (unsigned i = 1; i <= 6; ++i) img_strength_set_b(i, static_cast<uint16_t>(out[i - 1]));
  if (adj_work.still_print) {
    printk("\n");
    printk(" dzoom_cfa_shift : %5d", static_cast<int>(out[0]));
    printk(" dzoom_luma_high_freq_noise_shift : %5d", static_cast<int>(out[1]));
    printk(" dzoom_spatial_shift : %5d", static_cast<int>(out[2]));
    printk(" dzoom_sharpening_level_minimum_shift : %5d", static_cast<int>(out[3]));
    printk(" dzoom_sharpening_level_overall_shift : %5d", static_cast<int>(out[4]));
    printk(" dzoom_sharpening_fir_shift : %5d", static_cast<int>(out[5]));
    printk("\n");
  }
}

void adj_still_dump(const img_still_block* still) {
  if (still == nullptr) return;
  if (still->ae_changed == 1) {
    const ae_info& ae = still->ae[0];
    printk("\n still ae : mode:%d ev_index:%d nf_index:%d agc:%d dgain:%d sht:%d iris:%d ISO:%d flash:%d", ae.kind,
           ae.ev_index, ae.nf_index, ae.agc_index, ae.dgain, ae.shutter_index, ae.iris_index, ae.iso, ae.flash);
  }
  if (still->wb_changed == 1 || still->ae_changed == 1)
    printk(" still awb : %d %d %d", still->wb[0], still->wb[1], still->wb[2]);
  const uint8_t* f = still->filters;
  // Only a changed byte of exactly 1 counts as set. Any other value, zero or not, leaves the item
  // out of the log.
  auto on = [f](unsigned changed) { return f[changed] == 1; };
  auto s16 = [f](unsigned at, unsigned i) { return int(int16_t(load_le16(f + at + 2 * i))); };
  auto u16 = [f](unsigned at, unsigned i) { return int(load_le16(f + at + 2 * i)); };
  auto u32 = [f](unsigned at, unsigned i) { return int(load_le32(f + at + 4 * i)); };
  auto u8 = [f](unsigned at, unsigned i) { return int(f[at + i]); };
  // Twelve values of a table, in the format's twelve places.
  auto twelve = [](const char* fmt, auto value, unsigned at) {
    printk(fmt, value(at, 0), value(at, 1), value(at, 2), value(at, 3), value(at, 4), value(at, 5), value(at, 6),
           value(at, 7), value(at, 8), value(at, 9), value(at, 10), value(at, 11));
  };
  if (on(SB_TONE_CURVE))
    twelve(" gamma_table: %5d,%5d,%5d,%5d,%5d,%5d,%5d,%5d,%5d,%5d,%5d,%5d", u16, SB_TONE_CURVE_DATA);
  if (on(SB_RGB_TO_YUV))
    twelve(" rgb_to_yuv : %5d,%5d,%5d,%5d,%5d,%5d,%5d,%5d,%5d,%5d,%5d,%5d", s16, SB_RGB_TO_YUV_DATA);
  if (on(SB_BLACK_LEVEL))
    printk(" black_level : %5d%5d%5d%5d", s16(SB_BLACK_LEVEL_DATA, 0), s16(SB_BLACK_LEVEL_DATA, 1),
           s16(SB_BLACK_LEVEL_DATA, 2), s16(SB_BLACK_LEVEL_DATA, 3));
  if (on(SB_BAD_PIXEL))
    printk(" bad_pixel : %5d,%5d,%5d", u8(SB_BAD_PIXEL_DATA, 0), u8(SB_BAD_PIXEL_DATA, 1), u8(SB_BAD_PIXEL_DATA, 2));
  if (on(SB_CHROMA_MEDIAN))
    printk(" chroma_median : %5d,%5d", u32(SB_CHROMA_MEDIAN_DATA, 0), u32(SB_CHROMA_MEDIAN_DATA, 1));
  if (on(SB_LOCAL_EXPOSURE))
    twelve(" local_exposure: %5d,%5d,%5d,%5d,%5d,%5d,%5d,%5d,%5d,%5d,%5d,%5d", u16, SB_LOCAL_EXPOSURE_DATA);
  if (on(SB_CHROMA_SCALE))
    twelve(" chroma_scale: %5d,%5d,%5d,%5d,%5d,%5d,%5d,%5d,%5d,%5d,%5d,%5d", u16, SB_CHROMA_SCALE_DATA);
  if (on(SB_ANTI_ALIASING)) printk(" anti_aliasing: %5d", u8(SB_ANTI_ALIASING_DATA, 0));
  if (on(SB_CFA_NOISE)) {
    const unsigned c = SB_CFA_NOISE_DATA;
    printk(" cfa: %5d%5d%5d%5d%5d%5d%5d%5d%5d%5d%5d%5d%5d%5d", u32(c, 0), u32(c, 1), u32(c, 2), u32(c, 3), u32(c, 4),
           u32(c, 5), u32(c, 6), u32(c, 7), u32(c, 8), u32(c, 9), u32(c, 10), u32(c, 11), u32(c, 12), u32(c, 13));
  }
  if (on(SB_HIGH_FREQ)) printk(" high_freq: %5d", u8(SB_HIGH_FREQ_DATA, 0));
  if (on(SB_SPATIAL))
    printk(" spatial_filter: %5d%5d%5d", u8(SB_SPATIAL_DATA, 0), u8(SB_SPATIAL_DATA, 1), u16(SB_SPATIAL_DATA + 2, 0));
  auto seven = [&u8](const char* fmt, unsigned at) {
    printk(fmt, u8(at, 0), u8(at, 1), u8(at, 2), u8(at, 3), u8(at, 4), u8(at, 5), u8(at, 6));
  };
  if (on(SB_LEVEL_MINIMUM)) seven(" level_minimum: %5d%5d%5d%5d%5d%5d%5d", SB_LEVEL_MINIMUM_DATA);
  if (on(SB_LEVEL_OVERALL)) seven(" sharp_level_overall: %5d%5d%5d%5d%5d%5d%5d", SB_LEVEL_OVERALL_DATA);
  if (on(SB_RETAIN)) printk(" sharp_retain: %5d", u8(SB_RETAIN_DATA, 0));
  if (on(SB_MAX_CHANGE)) printk(" sharp_max_change: %5d%5d", u8(SB_MAX_CHANGE_DATA, 0), u8(SB_MAX_CHANGE_DATA, 1));
  if (on(SB_FIR)) {
    const unsigned c = SB_FIR_DATA + 4;
    printk(" fir: %5d  %5d%5d%5d%5d%5d%5d", int(int32_t(load_le32(f + SB_FIR_DATA))), s16(c, 0), s16(c, 1), s16(c, 2),
           s16(c, 3), s16(c, 4), s16(c, 5));
  }
  if (on(SB_CORING)) twelve(" coring : %5d%5d%5d%5d%5d%5d%5d%5d%5d%5d%5d%5d", u8, SB_CORING_DATA);
  if (on(SB_CHROMA_NOISE))
    printk(" chroma_noise_redu : %5d%5d%5d%5d", u8(SB_CHROMA_NOISE_DATA, 0), u8(SB_CHROMA_NOISE_DATA, 1),
           u8(SB_CHROMA_NOISE_DATA, 2), u8(SB_CHROMA_NOISE_DATA, 3));
  if (on(SB_LUMA_CONTROL)) printk(" luma_control_global : %5d", s16(SB_LUMA_CONTROL_DATA, 0));
  if (on(SB_LUMA_LBNR)) printk(" luma_level_based_noise_reduction : %5d", s16(SB_LUMA_LBNR_DATA, 0));
  if (on(SB_LUMA_DETAIL)) printk(" luma_detail_preservation : %5d", s16(SB_LUMA_DETAIL_DATA, 0));
  if (on(SB_LUMA_VLF))
    printk(" luma_very_low_freq_filter : %5d%5d", s16(SB_LUMA_VLF_DATA, 0), s16(SB_LUMA_VLF_DATA, 1));
  if (on(SB_LUMA_FREQ_SEP)) {
    int v[15];
    for (unsigned b = 0; b < 3; ++b) {
      const unsigned at = SB_LUMA_FREQ_SEP_DATA + 8 * b;
      // Undoes the packing of still_high_iso_block, turning the eight-byte bands back into five
      // values each, so the printout has the order of the table.
      v[5 * b] = u8(at, 0);
      v[5 * b + 1] = u8(at, 1);
      for (unsigned i = 0; i < 3; ++i) v[5 * b + 2 + i] = s16(at + 2, i);
    }
    printk(" luma_freq_separation : %5d%5d%5d%5d%5d %5d%5d%5d%5d%5d %5d%5d%5d%5d%5d", v[0], v[1], v[2], v[3], v[4],
           v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13], v[14]);
  }
  if (on(SB_CHROMA_LBNR))
    printk(" chroma_level_based_noise_reduction : %5d%5d%5d%5d", u8(SB_CHROMA_LBNR_DATA, 0), u8(SB_CHROMA_LBNR_DATA, 1),
           u8(SB_CHROMA_LBNR_DATA, 2), u8(SB_CHROMA_LBNR_DATA, 3));
  if (on(SB_CHROMA_FIRST)) {
    const unsigned c = SB_CHROMA_FIRST_DATA;
    printk(" chroma_first_filter : %5d%5d%5d%5d%5d%5d", s16(c, 0), s16(c, 1), s16(c, 2), s16(c, 3), u8(c, 8), u8(c, 9));
  }
  if (on(SB_CHROMA_SECOND)) {
    const unsigned c = SB_CHROMA_SECOND_DATA;
    printk(" chroma_second_filter : %5d%5d%5d%5d%5d%5d   %5d%5d%5d%5d", s16(c, 0), s16(c, 1), s16(c, 2), s16(c, 3),
           s16(c, 4), s16(c, 5), s16(c, 6), s16(c, 7), u8(c, 16), u8(c, 17));
  }
  if (on(SB_REDUCED_CC)) {
    const unsigned c = SB_REDUCED_CC_DATA;
    // Index 3 is skipped because it is the pad between the Cb and Cr values.
    printk(" reduced_color_correction : %5d%5d%5d%5d%5d%5d", s16(c, 0), s16(c, 1), s16(c, 2), s16(c, 4), s16(c, 5),
           s16(c, 6));
  }
}

// An unknown mode returns before anything is written or logged. The result is 0 in every case, so
// a caller cannot tell from it whether a still was computed.
int adj_still_control(uint8_t mode, uint16_t shutter_index, uint16_t ev_index, uint16_t nf_index, adj_wb_t wb,
                      int16_t dzoom_step, uint8_t flash) {
  if (mode == ADJ_STILL_FAST) {
    adj_still_fast(shutter_index, ev_index, nf_index, wb, dzoom_step, flash);
  } else if (mode == ADJ_STILL_LOW_ISO) {
    adj_still_low_iso(shutter_index, ev_index, nf_index, wb, dzoom_step, flash);
  } else if (mode == ADJ_STILL_HIGH_ISO) {
    adj_still_high_iso(shutter_index, ev_index, nf_index, wb, dzoom_step, flash);
  } else {
    return 0;
  }
  if (adj_work.still_print) adj_still_dump(&img_store.still);
  return 0;
}

// The white-balance colour block of this table lies at its own offset, and it serves both the
// common part and the high-ISO pairs. There is no still_sharpening call: the high-frequency item
// comes from the high-ISO block instead.
void adj_still_high_iso(uint16_t shutter, uint16_t ev, uint16_t nf, adj_wb_t wb, int16_t step, uint8_t flash) {
  const uint8_t* t = img_store.still_high_iso;
  still_common(t, t + ADJ_H_COLOUR, ADJ_STILL_HIGH_ISO, shutter, ev, nf, wb, flash);
  still_high_iso_block(t, nf, wb);
  still_high_iso_zoom(step, t + ADJ_H_ZOOM);
}

int adj_raw_aaa_refresh(uint8_t* still_busy) {
  // The index in force is copied before the white balance runs, so the request is already up to
  // date during that run.
  ia2_exp.ss_index_req = ia2_exp.ss_index;
  awb_still_run(still_busy);
  return 0;
}

}  // extern "C"
