/*
 * Flicker detection: finds whether the mains light flickers at 100 Hz (50 Hz
 * mains) or 120 Hz (60 Hz mains) so that the exposure program uses shutter
 * plateaus that are whole multiples of the flicker period.
 *
 * Two layers: AE's state machine (ae_flicker_step, in ae_ctrl) starts,
 * times and ends a detection on request and rebuilds the program for the
 * result; the detector below runs per statistics frame in the video preview
 * modes, band-pass filters the row means of the AE tiles at the alias
 * frequencies of both mains and compares their energies. The detector is
 * the one piece of the 3A code in double precision.
 *
 * Contexts: the Image Algo Task; enable and reset also from the test shell.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { FLICKER_ROWS = 8, FLICKER_COLS = 12 };

typedef struct flicker_status_t {
  uint8_t enable;
  uint8_t running;   /* 1 while a measurement is in progress */
  uint8_t result_hz; /* 50 or 60 */
  uint8_t spare;
} flicker_status_t;

extern flicker_status_t flicker_status;
extern uint8_t flicker_debug; /* 1 energies, 2 warm-up, 3 timing */

void flicker_detect_enable(uint8_t on);
void flicker_detect_reset(void);
void flicker_get_status(flicker_status_t* out);

/* One detector step on the AE tile lumas of this frame (ae_tiles, the first
 * 12 x 8 tiles) at the sensor's current frame rate; go = enable while
 * running. */
void flicker_detect_process(uint8_t go, uint8_t reset);

#ifdef __cplusplus
}
#endif
