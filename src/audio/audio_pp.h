/*
 * Output post-processing library: route handlers over the output effect
 * table and processing routines on 16-bit stereo words (one 32-bit word is
 * one sample pair, each half a signed 16-bit sample).
 *
 * The library keeps its fields beside the output effect table (which holds
 * the fade gain, the words-in count and the adjustment period it reads):
 * the sample-count adjustment's state, four buffer cells (frame buffers used
 * as routes), the mix gains and indices, and per effect number the
 * addresses of its first-input, second-input and output cells.
 *
 * The output task's mixed-beep action calls pp_fx15_toggle; the decoder
 * set-up stores the adjustment mode and period with pp_set_adjustment. The
 * other handlers and the routines run in the output task too when used;
 * nothing here locks, allocates or sends messages.
 */
#pragma once

#include <stdint.h>

#include "src/audio/enc/aenc_ac3.h" /* audio_lib_version_t */

#ifdef __cplusplus
extern "C" {
#endif

enum { PP_CELL_IN = 0, PP_CELL_IN2 = 1, PP_CELL_MAIN = 2, PP_CELL_BEEP = 3, PP_CELLS = 4 };
enum { PP_ROUTE_IN = 0, PP_ROUTE_IN2 = 1, PP_ROUTE_OUT = 2 };
enum { PP_ADJUST_NONE = 0, PP_ADJUST_INSERT = 1, PP_ADJUST_REMOVE = 2 };
/* Room of the output frames for inserted words (8 extra samples). */
#define PP_INSERT_MAX 8u

typedef struct pp_table {
  uint16_t words_out;          /* words produced by the last adjustment */
  uint16_t adjust_mode;        /* PP_ADJUST_* */
  uint32_t period_reload;      /* copy of the period taken at each adjustment */
  int32_t countdown;           /* words left before the next adjustment */
  uint32_t held;               /* last sample kept across calls */
  uint32_t phase;              /* 1 while a sample pair is split across two calls */
  void* cell[PP_CELLS];        /* PP_CELL_*: input, second input, main, beep */
  uint16_t mix_gain[2];        /* Q15 gains of the two-input mix */
  uint32_t mix_ratio;          /* row of pp_mix_ratio (0..3) */
  uint32_t beep_volume;        /* row of pp_volume (0..8) */
  uint32_t beep_pos;           /* the beep fill's position in its sound (samples per channel) */
  void** route[3][16];         /* PP_ROUTE_* x effect number: the cell's address */
  audio_lib_version_t version; /* revision and location texts */
} pp_table_t;

extern const uint16_t pp_mix_ratio[4][2];
extern const uint16_t pp_volume[9];
extern const uint8_t pp_rate_step[4];

pp_table_t* pp_table(void);
/* Clears every field (start-up and tests). */
void pp_reset(void);
/* The library's version record ("1447"). */
void pp_get_version(audio_lib_version_t* v);

/* Decoder set-up: mode and period; countdown = period for mode 2, else 0;
 * phase 0. The period goes to the output effect table's period word. */
void pp_set_adjustment(uint32_t mode, uint32_t period);

/* Route handlers. */
void pp_fx0_toggle(void);
void pp_fx1_toggle(void);
void pp_fx15_toggle(void);

/* Processing routines (words in from the output effect table). */
void pp_adjust_samples(void);
void pp_mix2(void);
void pp_mix_beep16(void);
void pp_mix_beep32(void);
void pp_widen(void);
void pp_widen_beep(void);
/* Fills one beep chunk (the beep record's chunk of stereo words) into the
 * beep cell from the current sound. */
void pp_beep_fill(void);

#ifdef __cplusplus
}
#endif
