/*
 * The still adjustment of a photograph: when a capture's exposure is
 * final, the image-adjust items are computed once from the still table of
 * the capture's kind (fast, low or high ISO) and written into the still
 * adjust-state block with their changed bytes raised, for the still apply
 * (img_apply_still_params): the exposure items (luma offset and chroma
 * gain with the still matrix, chroma scale, local exposure, gamma, with the
 * ramps at their targets; anti-aliasing; the chroma rows of the matrix by
 * white balance), the black level, bad pixel, chroma median and CFA as in
 * the video pass but without change tests or phases, the table's
 * sharpening block (not clamped), the low-ISO chroma noise reduction, and
 * the still zoom strengths. A high-ISO still has, after the common part,
 * the high-ISO block of its table (adj_param.h): ten rows by the noise
 * index, three pairs blended by the white balance, each enabled item
 * written unclamped (high frequency, luma control global, luma level-based
 * noise reduction, luma detail preservation, luma very-low-frequency
 * filter, luma frequency separation, chroma level-based noise reduction,
 * chroma first and second filters, reduced colour correction), and its
 * zoom record's two multipliers. Other kinds leave the still block
 * untouched.
 *
 * Contexts: the Image Algo Task.
 */
#pragma once

#include <stdint.h>

#include "src/img/aaa/adj_tables.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { ADJ_STILL_FAST = 1, ADJ_STILL_LOW_ISO = 2, ADJ_STILL_HIGH_ISO = 3 };

/* flash 1 takes the table's flash exposure rows. 0. */
int adj_still_control(uint8_t mode, uint16_t shutter_index, uint16_t ev_index, uint16_t nf_index, adj_wb_t wb,
                      int16_t dzoom_step, uint8_t flash);
/* Logs the still settings: the still exposure and white balance when
 * changed, then each flagged still item with its values (the curves and
 * tables their first 12), in the order they are applied. The still print
 * switch (t ia2 -adj still) logs it after each still adjustment. */
struct img_still_block;
void adj_still_dump(const struct img_still_block* still);
/* The still multipliers (img_strength_set_b 1..6) from a table's zoom
 * curves at a step, when the record and digital zoom are enabled. */
void adj_still_zoom(int16_t step, const uint8_t* record);
/* The high-ISO still (mode 3 of adj_still_control). */
void adj_still_high_iso(uint16_t shutter_index, uint16_t ev_index, uint16_t nf_index, adj_wb_t wb, int16_t dzoom_step,
                        uint8_t flash);
/* After the exposure module had the raw picture's statistics of a still
 * computed (ia2_raw_aaa_postproc): the slow-shutter index in force becomes
 * the module's requested one, and the still AWB runs once with still_busy
 * (may be NULL). 0. */
int adj_raw_aaa_refresh(uint8_t* still_busy);

#ifdef __cplusplus
}
#endif
