/*
 * The motor layer's two interactive lens tests. Both stop a recording,
 * take the screen, switch 3A off, send the zoom home and watch the focus
 * statistics of a 5 x 5 tile layout while the focus motor steps; the
 * first test reports, for four corner tiles and the centre, the focus step
 * where each tile was sharpest (the lens's tilt and field curvature), the
 * second searches the centre's best focus and counts down to a capture.
 * The results stay on screen and 3A stays off.
 *
 * Contexts: task context (the application main task or the shell's task);
 * each test blocks its caller while the lens moves (34, 67, 100 and
 * 1000 ms sleeps). Refused lens moves leave the lens where it is: neither
 * test reports an error.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The watched tiles of the lens-test layout, in their order: top left, top
 * right, bottom left, bottom right, centre. */
#define HXC_LENS_TEST_TILES 5u
extern const uint8_t hxc_lens_test_tile[HXC_LENS_TEST_TILES];

/* The tile rectangles of the lens-test layout on the 480 x 240 screen, in
 * the watched tiles' order, and their common size. */
typedef struct hxc_lens_test_rects {
  uint16_t x[HXC_LENS_TEST_TILES], y[HXC_LENS_TEST_TILES];
  uint16_t w, h;
} hxc_lens_test_rects_t;
void hxc_lens_test_rects(hxc_lens_test_rects_t* out);
/* A frame-scale (4096) value on the screen: horizontally and vertically. */
uint16_t hxc_lens_test_screen_x(uint32_t v);
uint16_t hxc_lens_test_screen_y(uint32_t v);

/* The best focus of each watched tile over a run of readings. */
typedef struct hxc_lens_test_best {
  uint16_t value[HXC_LENS_TEST_TILES];
  int32_t at[HXC_LENS_TEST_TILES];
} hxc_lens_test_best_t;
/* One reading at focus position p: a tile's value replaces its kept best
 * only when strictly larger. */
void hxc_lens_test_keep_best(hxc_lens_test_best_t* best, const uint16_t* values, int32_t p);
/* The relative result: the centre's best position taken off the corners',
 * the centre's 0. */
void hxc_lens_test_relative(hxc_lens_test_best_t* best);

/* The first lens test: relative 1 reports the corners against the centre;
 * the zoom goes pre_zoom steps towards tele at zoom_speed before the
 * search; the scan steps focus_step at focus_speed from 10 below the
 * searched best focus to 20 above it (at most to the near point). */
void HXC_Motor_CheckLens(uint32_t relative, uint16_t pre_zoom, uint16_t zoom_speed, uint16_t focus_speed,
                         uint16_t focus_step);
/* The second lens test: the centre tile only; the first value is not used,
 * pre_zoom and zoom_speed are logged (the zoom does not move). */
void HXC_Motor_CheckLens2(uint32_t unused, uint16_t pre_zoom, uint16_t zoom_speed);

#ifdef __cplusplus
}
#endif
