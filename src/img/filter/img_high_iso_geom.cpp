// High-ISO pass geometry (the sizes and resampling phase increments of
// every pass, written into the record just before the DSP processes the
// picture) and the record's debug dumps (see img_iso.h).
#include <cstdio>
#include <cstring>

#include "src/arch/arch.h"
#include "src/base/byteorder.h"
#include "src/base/mem_map.h"
#include "src/base/printk.h"
#include "src/img/filter/img_dsp_int.h"
#include "src/img/filter/img_iso.h"

namespace {

uint32_t min32(uint32_t a, uint32_t b) { return a < b ? a : b; }
uint32_t max32(uint32_t a, uint32_t b) { return a > b ? a : b; }

// A size reduced by a strength or radius r (32 = unchanged), capped.
uint32_t sz(uint32_t a, uint32_t r, uint32_t cap) {
  // r = 0 answers the cap instead of dividing. Otherwise the size scales by 32 / r and goes to the
  // nearest multiple of 8: a = 1000 with r = 64 gives 500, then 504.
  if (r == 0) return cap;
  return min32(((a * 32u) / r + 4u) & ~7u, cap);
}
uint32_t to16(uint32_t v) { return (v + 8u) & ~15u; }
uint32_t to4(uint32_t v) { return (v + 2u) & ~3u; }

using Pair = img_hiso_pair;

// Phase increment fields (u16) from offset 624.
enum : unsigned {
  // Each constant is the offset of an x field with its y field 2 bytes on. The order is that of
  // kPhaseNames, and the last pair ends at 691, just before the record's own bus address at 692.
  kReducedDown = 624,
  kReducedUp = 628,
  kCbFirstDown = 632,
  kCbFirstUp = 636,
  kCdFirstDown = 640,
  kCdFirstUp = 644,
  kCbSecondDown = 648,
  kCbSecondUp = 652,
  kCdSecondDown = 656,
  kCdSecondUp = 660,
  kL4cDown = 664,
  kL4cToCdSecond = 668,
  kLevelBasedDown = 672,
  k1xDown = 676,
  k2xDown = 680,
  k4xDown = 684,
  kMix1xLow = 688,
};
void put_xy(uint8_t* r, unsigned off, uint32_t x, uint32_t y) {
  store_le16(r + off, static_cast<uint16_t>(x));
  store_le16(r + off + 2, static_cast<uint16_t>(y));
}
void put_down_up(uint8_t* r, unsigned down, unsigned up, const Pair& p) {
  put_xy(r, down, p.x.down, p.y.down);
  put_xy(r, up, p.x.up, p.y.up);
}

// L4C from the CB second down result of an axis.
uint32_t l4c(img_hiso_axis a, uint32_t source) {
  // A down increment is halved when two_x is set, so doubling it here restores the whole step.
  // Without two_x it is doubled once the output is at least about two thirds of the source: 400 *
  // 3 >= 1200 for an output of 800.
  if (a.two_x || (a.out / 2u) * 3u >= source) return 2u * a.down;
  return a.down;
}
// An axis with 2x undone.
uint32_t undo_2x(img_hiso_axis a) { return a.two_x ? 2u * a.down : a.down; }
// A ratio with 8192 as 1.0, rounded: 3000 over 2000 gives 12288. A zero den answers 0. Increments
// come from 16-bit fields, so the product fits 32 bits.
uint32_t ratio13(uint32_t num, uint32_t den) { return den ? (num * 8192u + den / 2u) / den : 0; }

const char* const kPassNames[5] = {"Normal", "CB_first", "CD_first", "Level_based", "Low_freq"};
// Order of the 32-byte level records from 368 on; kPassNames likewise follows the five 24-byte
// blend records from 248.
const char* const kLevelNames[8] = {"Normal",
                                    "CB_first",
                                    "CD_first",
                                    "Level_based",
                                    "Low_freq",
                                    "Index_mul_high_noise",
                                    "Multiplier_mul_high_noise",
                                    "Multiplier_mul_fine_detail"};
const char* const kPhaseNames[34] = {
    "phase_inc_x_reduced_down",     "phase_inc_y_reduced_down",     "phase_inc_x_reduced_up",
    "phase_inc_y_reduced_up",       "phase_inc_x_CB_first_down",    "phase_inc_y_CB_first_down",
    "phase_inc_x_CB_first_up",      "phase_inc_y_CB_first_up",      "phase_inc_x_CD_first_down",
    "phase_inc_y_CD_first_down",    "phase_inc_x_CD_first_up",      "phase_inc_y_CD_first_up",
    "phase_inc_x_CB_second_down",   "phase_inc_y_CB_second_down",   "phase_inc_x_CB_second_up",
    "phase_inc_y_CB_second_up",     "phase_inc_x_CD_second_down",   "phase_inc_y_CD_second_down",
    "phase_inc_x_CD_second_up",     "phase_inc_y_CD_second_up",     "phase_inc_x_L4C_down",
    "phase_inc_y_L4C_down",         "phase_inc_x_L4C_to_CD_second", "phase_inc_y_L4C_to_CD_second",
    "phase_inc_x_level_based_down", "phase_inc_y_level_based_down", "phase_inc_x_1x_down",
    "phase_inc_y_1x_down",          "phase_inc_x_2x_down",          "phase_inc_y_2x_down",
    "phase_inc_x_4x_down",          "phase_inc_y_4x_down",          "phase_inc_x_mix1x_low",
    "phase_inc_y_mix1x_low"};

}  // namespace

// Doubles the output when the target is under a third of the source and the caller allows it: for
// source 2400 and target 700 (2100 < 2400) two_x is set and out is 1400. Exactly a third does not
// count.
img_hiso_axis img_high_iso_resample_axis(uint32_t source, uint32_t target, int allow_2x) {
  img_hiso_axis a{};
  a.two_x = allow_2x && target * 3u < source;
  uint16_t c = 0, u = 0;
  img_dsp_phase_search(source, target, a.two_x ? 2 : 1, &c, &u);
  // The search ran with factor 2 in this case, so its down increment is halved; undo_2x and l4c
  // double it back, losing at most the lowest bit.
  a.down = a.two_x ? static_cast<uint16_t>(c / 2u) : c;
  a.up = u;
  a.out = a.two_x ? 2u * target : target;
  return a;
}

img_hiso_pair img_high_iso_resample_pair(uint32_t source_w, uint32_t source_h, uint32_t target_w, uint32_t target_h,
                                         int allow_2x) {
  // The axes are decided separately, so x may use 2x while y does not.
  return {img_high_iso_resample_axis(source_w, target_w, allow_2x),
          img_high_iso_resample_axis(source_h, target_h, allow_2x)};
}

void img_high_iso_compute_geometry(const uint8_t* in, uint8_t* r) {
  if (in == nullptr || r == nullptr) return;
  // The cast is for the one-shot flag at 0x8f0, cleared further down, so in must point to writable
  // memory despite its type.
  uint8_t* input = const_cast<uint8_t*>(in);
  const uint32_t major = load_le32(in + 0x8f4), minor = load_le32(in + 0x8f8);
  // Packs major in bits 0 to 4 and minor in bits 5 to 7: major 7, minor 2 gives 71. Higher bits
  // are dropped.
  r[25] = static_cast<uint8_t>((major & 31u) | (minor & 7u) << 5);
  const uint32_t b1 = load_le32(in + hiso::chroma_strength_bright_1),
                 b2 = load_le32(in + hiso::chroma_strength_bright_2);
  const uint32_t d1 = load_le32(in + hiso::chroma_strength_dark_1), d2 = load_le32(in + hiso::chroma_strength_dark_2);
  // The chroma converters clamp strengths to 32 to 256, so the differences are 0 to 224 and fit
  // the byte.
  r[12] = static_cast<uint8_t>(b1 - 32u);
  r[13] = static_cast<uint8_t>(b2 - 32u);
  r[14] = static_cast<uint8_t>(d1 - 32u);
  r[15] = static_cast<uint8_t>(d2 - 32u);
  r[24] = 255;
  // The full and the reduced picture.
  const uint32_t w = load_le32(in + 0x8e4), h = load_le32(in + 0x8e8);
  store_le16(r + 0, static_cast<uint16_t>(w));
  store_le16(r + 2, static_cast<uint16_t>(h));
  uint32_t wr, hr;
  if (load_le32(in + 0x8f0) != 0) {
    wr = load_le32(in + 0x8dc);
    hr = load_le32(in + 0x8e0);
    // Cleared once used, so that the next run falls back to the ratio below unless
    // img_high_iso_set_reduced_size is called again.
    store_le32(input + 0x8f0, 0);
  } else {
    // About 0.782 of the full size in steps of 8: w = 3000 gives 2350000 / 8000 = 293, times 8 =
    // 2344, which the rounding to 16 turns into 2352.
    wr = 8u * ((782u * w + 4000u) / 8000u);
    hr = 8u * ((782u * h + 4000u) / 8000u);
  }
  // Both caps are multiples of 16, so the sizes remain so after capping; the axes are capped one
  // by one.
  wr = min32(to16(wr), 2864);
  hr = min32(to16(hr), 2160);
  store_le16(r + 4, static_cast<uint16_t>(wr));
  store_le16(r + 6, static_cast<uint16_t>(hr));
  // The level-based and chroma pass sizes.
  const uint32_t radius = load_le32(in + hiso::level_radius);
  // Scaled from the full size but capped at the reduced one, so the pass never exceeds the reduced
  // picture. With w = 3000 and wr = 2352, radius 32 gives 2352 and radius 64 gives 1504.
  const uint32_t wl = sz(w, radius, wr), hl = sz(h, radius, hr);
  store_le16(r + 8, static_cast<uint16_t>(wl));
  store_le16(r + 10, static_cast<uint16_t>(hl));
  const uint32_t wb1 = sz(w, b1, wr), hb1 = sz(h, b1, hr);
  const uint32_t wd1 = sz(w, d1, wr), hd1 = sz(h, d1, hr);
  // Width uses about 0.88 of the strength and height about 1.13, held to 32 at the bottom and 256
  // at the top: strength 64 becomes 56 for the width and 73 for the height, so the height shrinks
  // more. Rounding to 16 cannot pass wr, itself a multiple of 16.
  const uint32_t wb2 = to16(sz(w, max32((903u * b2 + 512u) >> 10, 32), wr));
  const uint32_t hb2 = to4(sz(h, min32((1161u * b2 + 512u) >> 10, 256), hr));
  const uint32_t wd2 = to16(sz(w, max32((903u * d2 + 512u) >> 10, 32), wr));
  const uint32_t hd2 = sz(h, min32((1161u * d2 + 512u) >> 10, 256), hr);
  // Half and quarter sizes: w = 3000, h = 2000 give w2 = 1504, h2 = 1000, then w4 = 752, h4 = 500.
  const uint32_t w2 = ((w + 8u) / 32u) * 16u, h2 = (h / 16u) * 8u;
  const uint32_t w4 = (w2 / 8u) * 4u, h4 = (h2 / 8u) * 4u;
  // The passes.
  put_down_up(r, kReducedDown, kReducedUp, img_high_iso_resample_pair(w, h, wr, hr, 0));
  // From here on the pairs take the reduced size as their source, no longer the full one.
  put_down_up(r, kCbFirstDown, kCbFirstUp, img_high_iso_resample_pair(wr, hr, wb1, hb1, 0));
  put_down_up(r, kCdFirstDown, kCdFirstUp, img_high_iso_resample_pair(wr, hr, wd1, hd1, 1));
  const Pair CB_second = img_high_iso_resample_pair(wr, hr, wb2, hb2, 1);
  const Pair CD_second = img_high_iso_resample_pair(wr, hr, wd2, hd2, 1);
  put_down_up(r, kCbSecondDown, kCbSecondUp, CB_second);
  put_down_up(r, kCdSecondDown, kCdSecondUp, CD_second);
  put_xy(r, kL4cDown, l4c(CB_second.x, wr), l4c(CB_second.y, hr));
  // Step between the two second-pass sizes, taken from increments with the 2x halving undone on
  // each; equal increments give 8192.
  put_xy(r, kL4cToCdSecond, ratio13(undo_2x(CD_second.x), undo_2x(CB_second.x)),
         ratio13(undo_2x(CD_second.y), undo_2x(CB_second.y)));
  const Pair lvl = img_high_iso_resample_pair(wr, hr, wl, hl, 0);
  put_xy(r, kLevelBasedDown, lvl.x.up, lvl.y.up);
  put_xy(r, k1xDown, lvl.x.down, lvl.y.down);
  const Pair half = img_high_iso_resample_pair(wr, hr, w2, h2, 0);
  put_xy(r, k2xDown, half.x.down, half.y.down);
  put_xy(r, kMix1xLow, half.x.up, half.y.up);
  const Pair quarter = img_high_iso_resample_pair(wr, hr, w4, h4, 1);
  // quarter serves only for its two_x choice; the stored value is built from half's down
  // increment, doubled where 2x is not used. With wr = 2352 and w4 = 752, 2256 < 2352 sets two_x
  // and half.x.down is stored as it is.
  put_xy(r, k4xDown, quarter.x.two_x ? half.x.down : 2u * half.x.down,
         quarter.y.two_x ? half.y.down : 2u * half.y.down);
}

// ---- dumps -----------------------------------------------------------------------------------

void img_high_iso_dump_params(const uint8_t* r) {
  if (r == nullptr) return;
  printk("-----   Dumping HighISO Params Start  ------");
  const char* const sizes[6] = {
      "width", "height", "width_reduced", "height_reduced", "width_level_based", "height_level_based"};
  for (unsigned i = 0; i < 6; ++i) printk("%s: %d", sizes[i], load_le16(r + 2 * i));
  const char* const chroma[4] = {"chroma_strength_bright_1", "chroma_strength_bright_2", "chroma_strength_dark_1",
                                 "chroma_strength_dark_2"};
  for (unsigned i = 0; i < 4; ++i) printk("%s: %d", chroma[i], r[12 + i]);
  const char* const changes[9] = {"max_change_up_low",         "max_change_down_low",         "max_change_up_mid",
                                  "max_change_down_mid",       "max_change_up_high",          "max_change_down_high",
                                  "max_change_up_fine_detail", "max_change_down_fine_detail", "max_change_down_alpha"};
  for (unsigned i = 0; i < 9; ++i) printk("%s: %d", changes[i], r[16 + i]);
  printk("debug_mode_major_step_id: %d", r[25] & 31);
  printk("debug_mode_minor_step_id: %d", r[25] >> 5);
  const char* const edges[5] = {"edge_thresh_normal", "edge_thresh_CB_first", "edge_thresh_CD_first",
                                "edge_thresh_level_based", "edge_thresh_low_freq"};
  for (unsigned i = 0; i < 5; ++i) printk("%s: %d", edges[i], load_le16(r + 26 + 2 * i));
  const char* const uses[4] = {"use_leakage_filter", "use_static_bad_pixel_correction",
                               "use_color_correction_tone_curve", "use_chroma_scale"};
  for (unsigned i = 0; i < 4; ++i) printk("%s: %d", uses[i], r[36 + i]);
  printk("use_dynamic_bad_pixel_correction: %d", r[728]);
  printk("use_cfa_noise_filter: %d", r[729]);
  const char* const blo[4] = {"blo_ee", "blo_eo", "blo_oe", "blo_oo"};
  // These fields are signed; without the cast a stored -1 would print as 65535.
  for (unsigned i = 0; i < 4; ++i) printk("%s: %d", blo[i], static_cast<int16_t>(load_le16(r + 40 + 2 * i)));
  const char* const median[8] = {"chroma_median_act_thresh0_CB_second_U", "chroma_median_act_thresh1_CB_second_U",
                                 "chroma_median_act_thresh0_CD_second_U", "chroma_median_act_thresh1_CD_second_U",
                                 "chroma_median_act_thresh0_CB_second_V", "chroma_median_act_thresh1_CB_second_V",
                                 "chroma_median_act_thresh0_CD_second_V", "chroma_median_act_thresh1_CD_second_V"};
  for (unsigned i = 0; i < 8; ++i) printk("%s: %d", median[i], load_le16(r + 72 + 2 * i));
  for (unsigned i = 0; i < 12; ++i) printk("rgb2yuv[%u]: %d", i, static_cast<int16_t>(load_le16(r + 48 + 2 * i)));
  for (unsigned p = 0; p < 5; ++p) {
    const uint8_t* b = r + 248 + 24 * p;
    printk("---- Dump blend control: %s ----", kPassNames[p]);
    printk("blend.cmd_code: 0x%x", static_cast<unsigned>(load_le32(b)));
    printk("blend.group_index: %d", static_cast<int>(load_le32(b + 4)));
    printk("blend.enable: %d", load_le16(b + 8));
    printk("blend.edge_threshold_multiplier: %d", b[10]);
    printk("blend.iso_threshold_multiplier: %d", b[11]);
    const char* const f[6] = {"edge_threshold0", "edge_threshold1", "dir_threshold0",
                              "dir_threshold1",  "iso_threshold0",  "iso_threshold1"};
    for (unsigned i = 0; i < 6; ++i) printk("blend.%s: %d", f[i], load_le16(b + 12 + 2 * i));
    printk("-------------------------------------");
  }
  for (unsigned l = 0; l < 8; ++l) {
    // Records are 32 bytes: three words, ten bytes from 12 to 21, then four 16-bit clips from 22
    // to 29. The eighth ends at 623, where the phase fields take over.
    const uint8_t* b = r + 368 + 32 * l;
    printk("---- Dump level control: %s ----", kLevelNames[l]);
    printk("level.cmd_code: 0x%x", static_cast<unsigned>(load_le32(b)));
    printk("level.group_index: %d", static_cast<int>(load_le32(b + 4)));
    printk("level.select: %d", static_cast<int>(load_le32(b + 8)));
    const char* const f[10] = {"low",    "low_0",      "low_delta", "low_val",  "high",
                               "high_0", "high_delta", "high_val",  "base_val", "area"};
    for (unsigned i = 0; i < 10; ++i) printk("level.%s: %d", f[i], b[12 + i]);
    const char* const c[4] = {"level_control_clip_low", "level_control_clip_low2", "level_control_clip_high",
                              "level_control_clip_high2"};
    for (unsigned i = 0; i < 4; ++i) printk("level.%s: %d", c[i], load_le16(b + 22 + 2 * i));
    printk("-------------------------------------");
  }
  for (unsigned i = 0; i < 34; ++i) printk("%s: %d", kPhaseNames[i], load_le16(r + 624 + 2 * i));
  printk("debug_idsp_config_addr: %d", static_cast<int>(load_le32(r + 696)));
  printk("debug_y_addr: %d", static_cast<int>(load_le32(r + 700)));
  printk("debug_uv_addr: %d", static_cast<int>(load_le32(r + 704)));
  printk("-----   Dumping HighISO Params End  ------");
}

void img_high_iso_dump_debug(uint8_t* r) {
  if (r == nullptr) return;
  const char drive = img_dsp_debug_drive();
  if (drive == 'z') {
    printk("No SD card present. Skip dumpping debug data");
    return;
  }
  // Covers the 40 addressed slots, not the four further tables; slot 0 becomes H01.bin.
  for (unsigned s = 0; s < IMG_HIGH_ISO_TABLE_SLOTS; ++s) {
    char name[32];
    snprintf(name, sizeof name, ":\\bins\\H%02u.bin", s + 1);
    const uint8_t* t = img_high_iso_table(s);
    if (t != nullptr) img_iso_dump_file(drive, name, t, img_high_iso_table_size(s));
  }
  // Flushed before the address and size fields are read, so that the loads below come from memory
  // rather than from older cached contents.
  flush_d_cache(dram_bus(r), IMG_HIGH_ISO_PARAMS_SIZE);
  const uint32_t cfg = load_le32(r + 696), y = load_le32(r + 700), uv = load_le32(r + 704);
  // 0 is what img_high_iso_init leaves in these words; it and 0xdeadbeef count as no address, and
  // each area is checked separately.
  auto usable = [](uint32_t a) { return a != 0 && a != 0xdeadbeefu; };
  if (usable(cfg)) {
    printk("Dump debug idsp_config at 0x%x, size %d", static_cast<unsigned>(cfg), IMG_ISO_DEBUG_CONFIG_READ);
    img_iso_dump_dsp_area(drive, ":\\bins\\H_idsp.bin", cfg - 64u, IMG_ISO_DEBUG_CONFIG_READ);
  }
  const uint32_t yp = load_le16(r + 708), yh = load_le16(r + 712);
  if (usable(y)) {
    printk("Dump debug Y at 0x%x, size %d, p %d, h %d", static_cast<unsigned>(y), static_cast<int>(yp * yh),
           static_cast<int>(yp), static_cast<int>(yh));
    img_iso_dump_dsp_area(drive, ":\\bins\\H_dbg.y", y, yp * yh);
  }
  const uint32_t up = load_le16(r + 714), uh = load_le16(r + 718);
  if (usable(uv)) {
    printk("Dump debug UV at 0x%x, size %d, p %d, h %d", static_cast<unsigned>(uv), static_cast<int>(up * uh),
           static_cast<int>(up), static_cast<int>(uh));
    img_iso_dump_dsp_area(drive, ":\\bins\\H_dbg.uv", uv, up * uh);
  }
}

// The log print comes first and needs no card, so it appears even where img_high_iso_dump_debug
// gives up; with no block both return at once.
void img_high_iso_dump(void) {
  uint8_t* r = img_high_iso_params();
  img_high_iso_dump_params(r);
  img_high_iso_dump_debug(r);
}
