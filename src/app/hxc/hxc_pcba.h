// The device layer's view of the factory PCBA test mode: the mode's state
// record (the mode itself is src/app/factory), its parameters' start
// values and whether the test runs.
//
// Task context (the application main task, which the mode owns).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PCBA_BUTTONS_MAX 18u
#define PCBA_BUTTON_WORDS 7u

/* The mode's state, one record, zero at power-on. */
typedef struct pcba_status {
  uint16_t nHdmiEventTick; /* HDMI plug debounce: 1 at an event, acted on at 6 */
  uint32_t nPipeMode;      /* 1 video preview, 2 photo preview, 3 video play, 4 photo play */
  uint32_t reserved[2];    /* cleared by HXC_PCBA_Init_Param */
  uint32_t bStorageBusy;   /* 1 from the start-up format until its end */
  uint32_t reserved2;
  int32_t nPcbaStep;
  uint32_t nPcbaTick; /* 100 ms ticks since the step (or its phase) began */
  uint32_t bFlashCharging;
  uint32_t nButtonCount;
  uint32_t bKeyReleased;
  uint32_t nKeyIndex;
  uint32_t bFastLcdLoop;
  uint16_t path[256]; /* HXC_PCBA_Gui_JPG's UTF-16 path */
  char16_t file[32];  /* the last recorded movie (64 bytes) */
  uint32_t dpc[2];
  char text[32];
  uint32_t rtc_ref[6], rtc_now[6]; /* {second, minute, hour, day, month, year} */
  uint32_t buttons[PCBA_BUTTONS_MAX][PCBA_BUTTON_WORDS];
} pcba_status_t;
extern pcba_status_t sPcbaStatus;

/* The factory-test parameters to their start values (once at start-up). */
void HXC_PCBA_Init_Param(void);
/* 1 while the factory PCBA test runs (its step is not 0), else 0. */
int HXC_PCBA_Running(void);
/* The lens calibration curve back to its default at the first preview
 * (the calibration load asked for it with gsSysStatus.lens_curve_reset):
 * clears the request. The calibration script that rewrites the curve is
 * not there yet. */
/* The lens-map repair at the first preview (the AF site's load found the
 * stored map implausible): the flag cleared and the repair the start-up
 * gave run (the factory mode's default-map script). */
void HXC_PCBA_CaliLens_Reset_Default_Curve(void);
void hxc_pcba_set_lens_map_repair(void (*repair)(void));

#ifdef __cplusplus
}
#endif
