/*
 * Scene brightness as the exposure gives it, whatever its split between
 * shutter, gain and iris: the light value and the luma index, measured
 * against the 17 EV points of the image-adjust EV table.
 *
 * The exposure sum E is shutter + gain + iris index of AE's current program
 * row (ae_state.entry; the gain index, in the units of the EV points, not
 * the sensor's AGC index). The EV points are filled by
 * the exposure module from the image-adjust tuning; until then every point
 * is 65535 (no point reached), so both values are 0.
 *
 * Contexts: any task; reads only.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { AE_EV_POINTS = 17 };

typedef struct ae_ev_table {
  uint16_t point[AE_EV_POINTS];       /* rising exposure sums of the EV steps */
  uint16_t still_point[AE_EV_POINTS]; /* the same of a still's program */
  uint8_t valid;
} ae_ev_table;

/* The reference exposure the EV points are measured from: the ISO of the
 * sensor's base gain, the lens's F-number x 100, and whether the points are
 * the still table's. */
typedef struct ae_ev_ref {
  uint32_t iso;
  uint16_t fno;
  uint8_t still;
} ae_ev_ref;

extern ae_ev_table ae_ev_points;

/* Every point 65535, not valid (power-on). */
void ae_ev_points_reset(void);

/* The APEX value x 1024 of an ISO (speed value, Sv 5 at ISO 100) and of an
 * F-number x 100 (aperture value, Av 2 at F2.0), by a binary search in the
 * table of third steps: the largest step not above the value (the first
 * step below the table). */
int32_t ae_apex_sv(uint32_t iso);
int32_t ae_apex_av(uint32_t fno);

/* Builds the EV points from the reference exposure and the current program
 * row (ae_state.entry): the light value of the row's exposure is
 * Av + Tv - (Sv + G) + 5 (Tv the time value of its shutter, G its gain
 * above base in EV, Sv and Av the reference's), and the exposure sum E_ref
 * of light value 5 lies (LV - 5) S below its sum E. Point i is
 * E_ref + S (i - 5), so that point k is the exposure sum of light value k
 * and the points rise one EV apart (limited to 0..65534); they go into the
 * video points or, with the record's still flag, the still points, the
 * other table's points become 65535, and the table is valid. Nothing
 * changes without a step count S or without a record (-1); 0 otherwise. */
int ae_build_ev_points(const ae_ev_ref* ref);

/* The exposure sum E of the current program row, and lv_no (may be NULL):
 * how often S can be taken from ev_top before it is no longer above E. */
void ae_get_exposure_sum(uint16_t* e, uint16_t* lv_no);

/* The luma index 0..17 (IMG_ALGO_CMD 0xc50010d4): 0 up to the midpoint of
 * t[0] and t[1], then k up to the midpoint of t[k] and t[k + 1]. Index 16
 * would need a t[17] the table does not have: from the midpoint of t[15]
 * and t[16] on the index is 17, so 16 never occurs. */
uint8_t ae_get_luma_index(void);

/* The light value x 100, 0..1700 (IMG_ALGO_CMD 0xc50010d6): 0 up to t[0],
 * 100 k at t[k], linear between the points, 1700 from t[16]. */
uint16_t ae_get_lv(void);

#ifdef __cplusplus
}
#endif
