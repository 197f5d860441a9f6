/*
 * SBR encoder time analysis: the transient detector, the frame splitter
 * and the frame generator that chooses the frame class (FIXFIX, FIXVAR,
 * VARFIX, VARVAR), the envelope borders and the sbr_grid signal.
 */
#pragma once

#include <stdint.h>

#define SBR_FIXFIX 0
#define SBR_FIXVAR 1
#define SBR_VARFIX 2
#define SBR_VARVAR 3

#define SBR_MAX_ENV 5
#define SBR_MAX_BORDERS 16
#define SBR_ENERGY_ROWS 24 /* 8 of the previous frame, 16 of this one */

/* The sbr_grid signal of one frame. */
typedef struct sbr_grid_t {
  uint8_t frame_class;
  uint8_t n_env;
  uint8_t abs_bord_0; /* VARFIX, VARVAR: bs_var_bord_0 (border - 0) */
  uint8_t abs_bord_1; /* FIXVAR, VARVAR: bs_var_bord_1 (border - slots) */
  uint8_t n_rel_0;
  uint8_t n_rel_1;
  uint8_t rel_0[4]; /* relative borders in slots */
  uint8_t rel_1[4];
  uint8_t pointer;
  uint8_t freq_res[SBR_MAX_ENV]; /* in envelope order */
  uint8_t fixfix_res;
} sbr_grid_t;

/* Envelope and noise borders derived from the grid. */
typedef struct sbr_frame_info_t {
  uint8_t n_env;
  uint8_t borders[SBR_MAX_ENV + 1];
  uint8_t freq_res[SBR_MAX_ENV];
  int8_t tran_env; /* -1 none */
  uint8_t n_noise;
  uint8_t noise_borders[3];
} sbr_frame_info_t;

typedef struct sbr_frame_gen_t {
  int32_t slots;      /* N */
  int32_t mid;        /* m */
  int32_t dmin, dmax; /* envelope lengths */
  int32_t b0;
  int32_t static_framing;
  int32_t static_env;
  int32_t spread_allowed;
  int32_t fixfix_res;
  int32_t prev_class;
  int32_t spread;
  int32_t n_follow;
  int32_t follow_bord[SBR_MAX_BORDERS];
  int32_t follow_res[SBR_MAX_BORDERS];
  int32_t follow_tran;
  int32_t follow_fill;
  /* Working lists of the current frame. */
  int32_t n_bord;
  int32_t bord[SBR_MAX_BORDERS];
  int32_t res[SBR_MAX_BORDERS];
  int32_t parts;
  int32_t i_cmon;
  int32_t i_tran;
  int32_t n_left;
  sbr_grid_t grid;
  sbr_frame_info_t info;
} sbr_frame_gen_t;

/* Transient detector of one channel. */
typedef struct sbr_transient_t {
  int32_t rows;     /* energy rows per frame (16) */
  int32_t measures; /* rows + 2 */
  int32_t look_ahead;
  int32_t window; /* statistics rows Y */
  int32_t split_threshold;
  int32_t band_threshold;
  int32_t values[SBR_ENERGY_ROWS];
  int32_t measure[SBR_ENERGY_ROWS + 2];
  int32_t prev_measure;
  int32_t candidate;
  int32_t running_max;
  int32_t prev_low_energy;
} sbr_transient_t;

/* Transient result: position and flag. */
typedef struct sbr_transient_result {
  int32_t pos;
  int32_t flag;
} sbr_transient_result;

#ifdef __cplusplus
extern "C" {
#endif

/* Counted lists of the frame generator (borders, resolutions): append a
 * value; insert one at the front (returns the new count); insert n values
 * at the front, the last one first, so they keep their order. The caller
 * keeps the count within the list's room. */
void sbr_append(int32_t* list, int32_t* count, int32_t value);
int32_t sbr_insert_front(int32_t* values, int32_t* count, int32_t value);
void sbr_insert_many(int32_t* values, int32_t* count, const int32_t* src, int32_t n);

void sbr_frame_gen_init(sbr_frame_gen_t* g, int spread_allowed, int static_env, int static_framing, int slots,
                        int fixfix_res);
/* Chooses the grid of one frame from the transient result. */
const sbr_frame_info_t* sbr_frame_gen(sbr_frame_gen_t* g, const sbr_transient_result* tr);
/* Frame info of a grid (the decoder's rules). */
int sbr_grid_to_info(const sbr_grid_t* grid, int slots, sbr_frame_info_t* info);

/* Sets up a detector; returns 0, or 1 when the look-ahead does not fit the
 * energy rows. */
int sbr_transient_init(sbr_transient_t* t, int frame_len, uint32_t sbr_rate, int32_t bit_rate, int channels,
                       int32_t std_bit_rate, int32_t threshold);
/* Detection on the frame's rows of energies (rows[r][band], r = 0..23,
 * each row at its exponent exp[r]) over bands lo..hi-1. */
void sbr_transient_detect(sbr_transient_t* t, const uint32_t (*rows)[64], const int8_t* exp, int lo, int hi,
                          sbr_transient_result* res);
/* Decides whether a frame without a transient is split in two. */
void sbr_frame_splitter(sbr_transient_t* t, const uint32_t (*rows)[64], const int8_t* exp, const uint8_t* f_high,
                        int n_high, sbr_transient_result* res);

#ifdef __cplusplus
}
#endif
