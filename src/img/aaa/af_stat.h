/*
 * Focus statistics reduction and the sample ring of the auto focus.
 *
 * Every frame the mode steps reduce the focus tiles of the two statistics
 * copies (primary: the CFA copy, focus tiles {y, a, b} at 10944;
 * secondary: the RGB copy, focus tiles at 128, its 64-bin luma histogram
 * at 560) to the focus value fv that the searches climb, a brightness bt,
 * mean and peak tile values, motion sums and two noise estimates. Each
 * search step appends the values with the focus position to a ring of
 * samples that keeps the running peak and minimum and the metrics the lens
 * policy hooks read. Every division has a divisor of at least 1.
 *
 * Image Algo Task only.
 */
#pragma once

#include <stdint.h>

#include "src/img/aaa/af_core.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AF_RING_SLOTS 128u
#define AF_HIST_BINS 64u
#define AF_PRIMARY_FOCUS 10944u
#define AF_SECONDARY_FOCUS 128u
#define AF_SECONDARY_HIST 560u
#define AF_STAT_PRIMARY_BYTES 12416u
#define AF_STAT_SECONDARY_BYTES 2048u

/* Channels of a ring slot. */
enum {
  AF_CH_EA_C, /* centre a-energy */
  AF_CH_EB_C, /* centre b-energy */
  AF_CH_EA_W, /* whole a-energy */
  AF_CH_EB_W, /* whole b-energy */
  AF_CH_Y_C,
  AF_CH_Y_W,
  AF_CH_YMOT_C,
  AF_CH_YMOT_W,
  AF_CH_MA_C,
  AF_CH_MB_C,
  AF_CH_MA_W,
  AF_CH_MB_W,
  AF_CH_AMOT_C,
  AF_CH_BMOT_C,
  AF_CH_AMOT_W,
  AF_CH_BMOT_W,
  AF_CHANNELS
};

typedef struct af_stat_rec {
  uint16_t cols, rows;
  uint8_t tile_cfg[28];
  const uint8_t* primary;
  const uint8_t* secondary;
  uint32_t tile_count;
  uint16_t window_count;
  uint8_t filter_sel; /* 3 centre tiles, 1 all weighted tiles */
  uint8_t zone_set;
  uint8_t filter[2][AF_FILTER_BYTES];
  uint8_t shift_a, shift_b, shift_c, shift_d;
  uint16_t map_num, map_den;
  int16_t map_off;
  uint16_t scale; /* the statistics scale s (1: unscaled) */
  uint32_t y_prev[AF_TILES], a_prev[AF_TILES], b_prev[AF_TILES];
  uint32_t fv, fv_prev;
  uint32_t fv_energy_raw;
  uint32_t fv_mean;
  uint32_t fv_max_tile;
  int32_t noise_lo, noise_hi;
  uint32_t bt;
  uint32_t fv_scaled, fv_scaled_prev;
  uint32_t fv_per_bt;
  int32_t centre_ratio, whole_ratio;
  /* this frame's channels (af_ring_add takes them) */
  uint32_t ch[AF_CHANNELS];
  uint32_t hist[AF_HIST_BINS], hist_prev[AF_HIST_BINS];
  /* still AF */
  uint32_t motion_area, motion_area_prev, motion_whole, motion_whole_prev;
  uint32_t still_ea, still_ma; /* area a-energy and mean a */
} af_stat_rec;

typedef struct af_ring_slot {
  uint32_t valid;
  int32_t pos;
  uint32_t ch[AF_CHANNELS];
} af_ring_slot;

/* A running extreme: value, slot and position. */
typedef struct af_extreme {
  uint32_t value;
  uint32_t slot;
  int32_t pos;
} af_extreme;

typedef struct af_ring_rec {
  af_ring_slot slot[AF_RING_SLOTS];
  uint32_t samples;
  af_extreme ea_c_max, ea_c_min, ea_w_max, ea_w_min, eb_w_max, eb_w_min, eb_c_max, eb_c_min;
  af_extreme fv_hi, fv_lo; /* still AF */
  int32_t slope[4];
} af_ring_rec;

extern af_stat_rec af_stat;
extern af_ring_rec af_ring;
extern const uint8_t af_tile_weights[3][AF_TILES];
extern const uint8_t af_zone_map[4][AF_TILES];

void af_reduce_stats(const uint8_t* primary, const uint8_t* secondary, uint16_t window, uint8_t filter_sel);
void af_reduce_stats_still(const uint8_t* primary, const uint8_t* secondary, uint8_t zone_set);
void af_ring_reset(void);
void af_ring_add(void);
void af_ring_add_still(void);
void af_ring_metrics(void);
int32_t af_peak_offset(void);
/* The highest zone number of a zone set. */
uint8_t af_zone_count(uint8_t zone_set);

#ifdef __cplusplus
}
#endif
