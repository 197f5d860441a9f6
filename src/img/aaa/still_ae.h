/*
 * The still AE and AWB of a photograph. When the next image mode is a still
 * capture (1 or 6) AE first runs pre-capture frames until the exposure stops
 * moving, then iterates the still exposure: the still row composed from the
 * still tables and limits (still_limits.h), the flash decision and, for a
 * bracketed capture, one still exposure record per frame. With the flash the
 * pre-flash mode (8) follows: one pre-flash step per statistics frame moves
 * the exposure under the pre-flash light and applies it at once, until the
 * pre-flash sequence has no firing left; then the flash still is composed.
 *
 * The still exposure records reach the still block of the parameter store
 * (pipe 1) with its changed byte set.
 *
 * Contexts: the Image Algo Task.
 */
#pragma once

#include <stdint.h>

#include "src/img/aaa/still_limits.h"
#include "src/img/manager/img_store.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { AE_BRACKET_MAX = 5 };

typedef struct ae_still_t {
  uint32_t still_luma_idx; /* L of the last iteration */
  int16_t still_entry[4];  /* the still row: ev, shutter, gain, iris */
  ae_info still_info[IMG_STILL_AE_COUNT];
  uint8_t pre_ae_count;
  uint32_t preflash_target;
  int16_t scratch[4]; /* the pre-flash still row */
  uint8_t passes;     /* passes of the last still exposure */
} ae_still_t;
extern ae_still_t ae_still;

/* Where the strobe still reads the flash timing record (16 bytes, fields
 * in order: main and pre-flash level, flash level, level per EV, level max,
 * level min, kind, LED flag); unset, the record's start values. */
void ae_still_set_flash_timing_src(int (*get)(uint8_t* out16));
int ae_still_flash_timing(ae_flash_timing_t* out);

/* The pre-flash sequence's step (the flash library's, installed at start-up)
 * and its once-per-statistics-frame call with the image pipeline's stage
 * byte (the AE step makes it before its own work). */
void ae_still_set_preflash_step(int (*step)(uint8_t* stage));
void ae_still_preflash_frame(void);

/* Start values. */
void ae_still_reset(void);

/* The pre-capture AE: 1 while it needs more frames (*skip = 2 then). */
uint8_t ae_still_preae(uint32_t target, uint32_t luma, uint32_t max, uint8_t* skip, uint8_t still_busy);
/* The iterative still exposure, flash decision and bracketing: 0. */
int ae_still_exposure(uint32_t target, uint32_t luma, uint32_t max);
/* One pre-flash step (image mode 8): 1 while firings remain. */
uint8_t ae_preflash(uint32_t target, uint32_t luma, uint32_t max);
/* The flash still after the pre-flash: the ev used. */
uint32_t ae_preflash_compose(int32_t ev, ae_info* info, uint32_t max, uint32_t L);
/* nf_index of the high-ISO stills among the first `count` records. */
void ae_still_finalize(ae_info* infos, unsigned count);
/* The bracket count in force (0 without bracketing). */
unsigned ae_still_bracket_count(void);

/* One still step of the AE for the next image mode (1 or 6: pre-capture or
 * the still exposure at once when regions are in use; 8: the pre-flash):
 * the still-busy flag. */
uint8_t ae_still_run(uint32_t target, uint32_t luma, uint32_t max, uint8_t* skip, uint8_t still_busy);

/* One still AWB computation: the gains of the statistics (the preset when
 * no white is found, or while the preset is locked), biased by the AWB
 * targets of the image adjust's target record (neutral while it is all
 * zero) and put at the video green; video and still gains become the
 * result and the still pipeline is given them. *still_busy (may be NULL)
 * becomes 2. 0. */
int awb_still_run(uint8_t* still_busy);

#ifdef __cplusplus
}
#endif
