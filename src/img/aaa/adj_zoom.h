/*
 * Segment curves of the image-adjust layer: a curve is a run of segments,
 * each holding its value for `hold` steps and then ramping linearly to the
 * next segment's value over `ramp` steps, from a start position toward an
 * end position (rising when start <= end, falling otherwise). Outside
 * [start, end] a curve holds its end values. The zoom-dependent filter
 * strengths, the still AE's motion and zoom curves and its luma-index
 * curve are curves of this form.
 *
 * Contexts: any; no state.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { ADJ_CURVE_SEGMENTS = 20 };

/* Segments 0..18 with their holds and ramps; value[19] is the final value
 * (hold[19] and ramp[19] are not used). */
typedef struct adj_curve {
  int16_t value[ADJ_CURVE_SEGMENTS];
  uint16_t hold[ADJ_CURVE_SEGMENTS];
  uint16_t ramp[ADJ_CURVE_SEGMENTS];
} adj_curve;

/* The curve's value at step x. */
int32_t adj_zoom_curve(int16_t x, int16_t start, int16_t end, const adj_curve* curve);

/* A stored curve of `segments` {s16 value, u16 hold, u16 ramp} triples
 * (little-endian), followed by a final s16 when segments is 19. */
void adj_curve_load(adj_curve* out, const uint8_t* bytes, unsigned segments);

#ifdef __cplusplus
}
#endif
