/*
 * The layout of the image-adjust tables (`adj_param_t`, ADJ_PARAM_SIZE
 * bytes, one per binning state): byte offsets of the fields the adjust
 * passes read. Every field is little-endian and unaligned; table rows are
 * 32 bytes (up to 16 s16) and a row table holds up to ADJ_MAX_ROWS rows.
 *
 *   0      version word
 *   4      colour block: kind (0 video, else still), `colour_mode`,
 *          `colour_points`, then five 34-byte entries {`r_gain` u16,
 *          `b_gain` u16, `lut` u32 (bus address of a 3D colour table),
 *          `uv_coef` 4 s16, `cc` 9 s16}
 *   178    `ev_rows` u8; 180 the seven enables u16 (`y_enable`, `uv_enable`,
 *          `ratio_enable`, `gamma_enable`, `lexp_enable`, `cscale_enable`,
 *          `aa_enable`); 196 the exposure rows
 *   996    `target_rows` u8; 1000 the AE/AWB target rows
 *   1800   bright and dark gamma records (1540 bytes each)
 *   4880   bright and dark local-exposure curves (256 u16 each)
 *   5904   bright and dark chroma-scale curves (128 u16 each)
 *   6416   `nf_rows` u8
 *   6417   black level: `black_enable` u8, `shutter_base` u16 at 6418,
 *          `shutter_rows` u8 at 6420, shutter rows at 6424, noise rows at 7224
 *   8024   `bp_enable` u16, `cm_enable` u16, rows at 8028
 *   8828   `cfa_enable` u8, rows at illuminant A at 8832, at B at 9632
 *   10432  MCTF: row count u8, `mctf_enable` u8, rows at 10436
 *   11236  sharpening: row count u8, `sf_enable` u8, `sharp_enable` u8;
 *          spatial rows 11240, level-minimum rows 12040, sharp-level-overall
 *          rows 12840, the 11-value rows 13640, coring rows (256 bytes) 14440
 *   20840  zoom curves: `zc_count` u8, `zc_enable` u8, `zc_start` s16,
 *          `zc_end` s16, then `zc_count` curves of 120 bytes
 *
 * The noise blocks (from `nf_rows` to the coring rows) are laid out the
 * same way from their block start in every table that carries them.
 *
 * The fast and low-ISO still tables (`adj_still_fast_param_t`,
 * `adj_still_low_iso_param_t`) have the same layout up to the noise blocks,
 * with the flash exposure rows where a video table has its target rows
 * (1000). Their zoom curves (six): the low-ISO table's at 20840 as in a
 * video table, then its chroma noise-reduction enable u8 at 21566 and rows
 * (3 values) at 21568; the fast table's at 20826, so a fast table holds up
 * to 24 coring rows.
 *
 * The high-ISO still table (`adj_still_high_iso_param_t`, 15196 bytes) has
 * the high-ISO threshold (u32, an ISO) at 4 where the others have their
 * colour block; from 178 to the CFA rows (10432) it is laid out as the
 * others (exposure and flash exposure rows, the curves, the black-level,
 * bad-pixel, chroma-median and CFA blocks), then:
 *   10432  colour block (as at 4 in the others)
 *   10608  high-ISO block: row count u8, the ten enables u8 (high
 *          frequency, luma control global, luma level-based noise
 *          reduction, luma detail preservation, luma very-low-frequency
 *          filter, luma frequency separation, chroma level-based noise
 *          reduction, chroma first filter, chroma second filter, reduced
 *          colour correction), then from 10620 ten row tables of up to 13
 *          rows (416 bytes each): rows 1 and 2 by the noise index, 3/4 a
 *          pair at colour points 0 and 2, 5, 6, then the pairs 7/8 and 9/10
 *   14780  zoom curves (two: cfa and luma high-frequency noise)
 */
#pragma once

enum {
  ADJ_ROW_BYTES = 32,
  ADJ_MAX_ROWS = 25,
  ADJ_ROWS_BYTES = ADJ_ROW_BYTES * ADJ_MAX_ROWS,
  ADJ_CORING_ROW_BYTES = 256,

  ADJ_P_COLOUR = 4,
  ADJ_COLOUR_KIND = 0,
  ADJ_COLOUR_MODE = 1,
  ADJ_COLOUR_POINTS = 2,
  ADJ_COLOUR_ENTRIES = 3,
  ADJ_COLOUR_ENTRY_BYTES = 34,
  ADJ_COLOUR_BLOCK_BYTES = 3 + 5 * 34,
  ADJ_CE_R_GAIN = 0,
  ADJ_CE_B_GAIN = 2,
  ADJ_CE_LUT = 4,
  ADJ_CE_UV_COEF = 8,

  ADJ_P_EV_ROWS = 178,
  ADJ_P_EV_ENABLES = 180,
  ADJ_P_EV_TABLE = 196,
  ADJ_P_TARGET_ROWS = 996,
  ADJ_P_TARGET_TABLE = 1000,
  ADJ_P_GAMMA_BRIGHT = 1800,
  ADJ_P_GAMMA_DARK = 3340,
  ADJ_P_LEXP_BRIGHT = 4880,
  ADJ_P_LEXP_DARK = 5392,
  ADJ_P_CSCALE_BRIGHT = 5904,
  ADJ_P_CSCALE_DARK = 6160,

  /* The noise blocks, from their start (ADJ_P_NOISE in adj_param_t). */
  ADJ_P_NOISE = 6416,
  ADJ_N_NF_ROWS = 0,
  ADJ_N_BLACK_ENABLE = 1,
  ADJ_N_SHUTTER_BASE = 2,
  ADJ_N_SHUTTER_ROWS = 4,
  ADJ_N_SHUTTER_TABLE = 8,
  ADJ_N_BLACK_TABLE = ADJ_N_SHUTTER_TABLE + ADJ_ROWS_BYTES,
  ADJ_N_BP_ENABLE = ADJ_N_BLACK_TABLE + ADJ_ROWS_BYTES,
  ADJ_N_CM_ENABLE = ADJ_N_BP_ENABLE + 2,
  ADJ_N_BPCM_TABLE = ADJ_N_BP_ENABLE + 4,
  ADJ_N_CFA_ENABLE = ADJ_N_BPCM_TABLE + ADJ_ROWS_BYTES,
  ADJ_N_CFA_A = ADJ_N_CFA_ENABLE + 4,
  ADJ_N_CFA_B = ADJ_N_CFA_A + ADJ_ROWS_BYTES,
  ADJ_N_MCTF_ROWS = ADJ_N_CFA_B + ADJ_ROWS_BYTES,
  ADJ_N_MCTF_ENABLE = ADJ_N_MCTF_ROWS + 1,
  ADJ_N_MCTF_TABLE = ADJ_N_MCTF_ROWS + 4,
  ADJ_N_SHARP_ROWS = ADJ_N_MCTF_TABLE + ADJ_ROWS_BYTES,
  ADJ_N_SF_ENABLE = ADJ_N_SHARP_ROWS + 1,
  ADJ_N_SHARP_ENABLE = ADJ_N_SHARP_ROWS + 2,
  ADJ_N_SF_TABLE = ADJ_N_SHARP_ROWS + 4,
  ADJ_N_LMIN_TABLE = ADJ_N_SF_TABLE + ADJ_ROWS_BYTES,
  ADJ_N_OVERALL_TABLE = ADJ_N_LMIN_TABLE + ADJ_ROWS_BYTES,
  ADJ_N_ELEVEN_TABLE = ADJ_N_OVERALL_TABLE + ADJ_ROWS_BYTES,
  ADJ_N_CORING_TABLE = ADJ_N_ELEVEN_TABLE + ADJ_ROWS_BYTES,
  ADJ_N_BYTES = ADJ_N_CORING_TABLE + ADJ_MAX_ROWS * ADJ_CORING_ROW_BYTES,

  ADJ_P_ZOOM = ADJ_P_NOISE + ADJ_N_BYTES,
  ADJ_ZC_COUNT = 0,
  ADJ_ZC_ENABLE = 1,
  ADJ_ZC_START = 2,
  ADJ_ZC_END = 4,
  ADJ_ZC_CURVES = 6,
  ADJ_ZC_CURVE_BYTES = 120,
  ADJ_ZC_MAX = 7,
  ADJ_P_END = ADJ_P_ZOOM + ADJ_ZC_CURVES + ADJ_ZC_MAX * ADJ_ZC_CURVE_BYTES,

  ADJ_S_FLASH_EV_TABLE = ADJ_P_TARGET_TABLE,
  ADJ_S_FAST_ZOOM = 20826,
  ADJ_S_LOW_ZOOM = ADJ_P_ZOOM,
  ADJ_S_LOW_CNR_ENABLE = 21566,
  ADJ_S_LOW_CNR_TABLE = 21568,

  ADJ_H_THRESHOLD = 4,
  ADJ_H_COLOUR = 10432,
  ADJ_H_BLOCK = 10608,
  ADJ_H_ROWS = 0,
  ADJ_H_ENABLES = 1,
  ADJ_H_ITEMS = 10,
  ADJ_H_TABLES = 12,
  ADJ_H_MAX_ROWS = 13,
  ADJ_H_TABLE_BYTES = ADJ_H_MAX_ROWS * ADJ_ROW_BYTES,
  ADJ_H_ZOOM = ADJ_H_BLOCK + ADJ_H_TABLES + ADJ_H_ITEMS * ADJ_H_TABLE_BYTES,
  ADJ_H_END = ADJ_H_ZOOM + ADJ_ZC_CURVES + 2 * ADJ_ZC_CURVE_BYTES,

  /* The exposure row's values and the target row's. */
  ADJ_EV_Y = 0,
  ADJ_EV_UV = 1,
  ADJ_EV_RATIO = 2,
  ADJ_EV_GAMMA = 3,
  ADJ_EV_LEXP = 4,
  ADJ_EV_CSCALE = 5,
  ADJ_EV_AA = 6,
  ADJ_EV_VALUES = 7,
};
