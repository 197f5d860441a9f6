/*
 * The zoom lens's optical data, indexed by zoom point (one every 21.6 zoom
 * steps, 0-132): focal length, F-number, aperture value, the focus
 * tracking curves for the 19 object distances, and the near/macro focus
 * positions. Focus values are relative: add the calibration offset and
 * 1000 for a motor position. 0x7ffd marks a distance the lens cannot focus
 * at that zoom point.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LENS_ZOOM_POINTS 133u
#define LENS_DISTANCES 19u
#define LENS_UNREACHABLE 0x7ffd

extern const uint16_t lens_focal_table[LENS_ZOOM_POINTS]; /* 1/100 mm */
extern const uint16_t lens_fno_table[LENS_ZOOM_POINTS];   /* x 100 */
extern const uint16_t lens_av_table[LENS_ZOOM_POINTS];    /* APEX Av x 100 */
extern const int16_t lens_track_curves[LENS_ZOOM_POINTS][LENS_DISTANCES];
extern const int16_t lens_near_macro[LENS_ZOOM_POINTS][2]; /* {macro, near} */
/* Object distances of the curves in cm (65535 = infinity). */
extern const uint16_t lens_distances[LENS_DISTANCES];

#ifdef __cplusplus
}
#endif
