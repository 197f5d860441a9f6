/*
 * The touch panel: a 4-wire resistive touch-screen controller on I2C bus 0
 * (0x90 write, 0x91 read) and its pen-down line on GPIO 46 (low while
 * touched). Raw readings become positions on the 480 x 240 LCD, and short
 * histories of positions become application messages: press, release and
 * swipes.
 *
 * Interrupt mode: the pen-down interrupt posts the touch tick
 * (HMSG_TOUCH_PEN) and switches to polling mode, in which the key poll
 * posts the tick every poll. The application calls HXC_Touch_Process on
 * every tick; six empty readings in a row return to interrupt mode (with a
 * release when a press or swipe is held).
 *
 * Logs go through app_dbg_printf: calls in APP_DBG_FUNC, driver details in
 * APP_DBG_TOUCHDRV, detector 2's "Release", "Press", "drag" in
 * APP_DBG_INFO, its "bPressActive = FALSE (n)" in APP_DBG_ERR.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Application messages. */
#define HMSG_TOUCH_PEN 0xf0001000u /* touch tick */
#define HMSG_TOUCH_PRESS 0xf0001001u
#define HMSG_TOUCH_RELEASE 0xf0001002u
#define HMSG_TOUCH_SWIPE_LEFT 0xf0001003u  /* X decreasing */
#define HMSG_TOUCH_SWIPE_RIGHT 0xf0001004u /* X increasing */
#define HMSG_TOUCH_SWIPE_UP 0xf0001005u    /* Y decreasing */
#define HMSG_TOUCH_SWIPE_DOWN 0xf0001006u  /* Y increasing */

/* button_msg bits. */
#define TOUCH_MSG_PRESS 0x1u /* report presses */
#define TOUCH_MSG_HOLD 0x2u  /* a press or swipe is held until its release */
#define TOUCH_MSG_SWIPE 0x4u /* report swipes */

#define TOUCH_PEN_GPIO 46u
#define TOUCH_I2C_BUS 0u
#define TOUCH_I2C_WRITE 0x90u
#define TOUCH_I2C_READ 0x91u
#define TOUCH_HISTORY 5
#define TOUCH_CLEARED 12345u  /* both coordinates of a cleared history entry */
#define TOUCH_NONE 0xffffu    /* both coordinates of an empty reading's entry */
#define TOUCH_IDLE_READINGS 6 /* empty readings that end polling mode */
#define TOUCH_SCREEN_W 480
#define TOUCH_SCREEN_H 240

typedef struct TouchConfig {
  uint16_t button_msg;
  uint16_t cursor_width;
  uint16_t cursor_height;
  uint16_t detect_mode; /* 2 detector 2, else detector 1 */
  uint32_t polling;     /* 1 polling mode, 0 interrupt mode */
  uint32_t press_armed; /* detector 2: presses may be reported */
} TouchConfig;

typedef struct TouchSample {
  uint16_t x;
  uint16_t y;
} TouchSample;

typedef struct TouchState {
  uint16_t last_x, last_y;
  uint16_t last_raw_x, last_raw_y;
  uint16_t raw_x, raw_y;
  uint16_t z1, z2;
  uint16_t cur_x, cur_y;
  uint16_t idle_count;
  uint16_t drag_x, drag_y, drag_w, drag_h;
  uint16_t unstable_count;
  uint16_t pending_x, pending_y;
  uint32_t pressed, dragged;
  uint32_t enabled;
  uint32_t penirq_count;
  void (*press_callback)(void);
  void (*drag_callback)(uint32_t message);
  uint32_t pending;
  uint32_t stable_count;
  uint32_t empty_count;
  TouchSample history[TOUCH_HISTORY]; /* oldest first */
} TouchState;

/* Hit-test record; a table ends with id 0. */
typedef struct TouchArea {
  uint16_t id;
  uint16_t x, y, w, h;
} TouchArea;
/* The name the application screens give their area tables. */
typedef TouchArea HXC_TOUCH_AREA;

/* Task context (application start-up): the layer's state, the pen-down
 * interrupt on GPIO 46 (falling edge), interrupt mode, and the cursor
 * objects of the GUI. */
void HXC_Touch_Init(void);

/* Task context setters (each logs its call). */
void HXC_Touch_Enable(uint32_t on);
void HXC_Touch_SetButtonMsg(uint16_t bits); /* also drops a held state */
void HXC_Touch_ClrButtonMsgState(void);     /* drops a held state, no release */
void HXC_Touch_SetDetectMode(uint16_t mode);
void HXC_Touch_SetDragArea(uint16_t x, uint16_t y, uint16_t w, uint16_t h);
void HXC_Touch_SetCallbackPress(void (*fn)(void));
void HXC_Touch_SetCallbackDrag(void (*fn)(uint32_t message));
/* Any context: m != 0 polling mode, 0 interrupt mode (the key poll's
 * touch-tick mask moves by -999 / +999). */
void HXC_Touch_SetMode(uint32_t m);

/* The pen-down interrupt handler (interrupt context). */
void HXC_Touch_PenirqInterrupt(void);

/* Task context, blocking (1 ms sleep, then up to twelve I2C transactions).
 * One raw reading: (0, 0) when the pen line is high, when the controller
 * does not answer, or when the touch resistance is not above 500. */
void HXC_Touch_GetPosition(uint16_t* x, uint16_t* y);

/* Task context, blocking: one touch tick (see the header comment). The
 * outputs are the current position and the detector's average. */
void HXC_Touch_Process(uint16_t* out_x, uint16_t* out_y, uint16_t* out_ax, uint16_t* out_ay);
/* The same tick under the application main loop's name for it, with four
 * 32-bit results (the 16-bit values widened). */
void HXC_Touch_Process_Pen(uint32_t* out_x, uint32_t* out_y, uint32_t* out_ax, uint32_t* out_ay);

/* Task context. The id of the first area holding (x, y) (mirrored to
 * (479 - x, 239 - y) while the OSD is rotated; edges inclusive; at most 255
 * records are scanned), or 0. GetTouchArea logs, FindTouchArea does not. */
uint16_t HXC_Touch_GetTouchArea(uint16_t x, uint16_t y, const TouchArea* areas);
uint16_t HXC_Touch_FindTouchArea(uint16_t x, uint16_t y, const TouchArea* areas);

void HXC_Touch_GetLastPosition(uint16_t* x, uint16_t* y);
void HXC_Touch_GetLastPosition_Real(uint16_t* x, uint16_t* y); /* (last_raw_y, last_raw_x) */
void HXC_Touch_GetCurrPosition(uint16_t* x, uint16_t* y);
void HXC_Touch_Notify(uint32_t value); /* does nothing */

/* Detectors and helpers of HXC_Touch_Process. */
void HXC_Touch_Detect_Mode1(uint16_t* out_ax, uint16_t* out_ay);
void HXC_Touch_Detect_Mode2(uint16_t* out_ax, uint16_t* out_ay);
void touch_map_to_screen(void);
void touch_window_stats(int n, uint16_t* avg_x, uint16_t* avg_y, int* valid, int* total_dx, int* total_dy, int* max_dx,
                        int* max_dy);
int touch_in_drag_area(uint16_t x, uint16_t y);

/* Read-only views for the calibration screens and the tests. */
const TouchConfig* touch_config(void);
const TouchState* touch_state(void);
/* The load values of both records: the state of a fresh boot (static
 * storage of the simulated machine outlives a power cycle). */
void touch_reset(void);
/* Whether the OSD is rotated (the video output's HXC_Vout_LCD_Get_OSD_Rotate),
 * handed over by the video output at the program's load: the areas see a
 * point of a rotated OSD mirrored. NULL: never rotated. */
void touch_set_rotation_query(int (*query)(void));
/* The last reported press position, as a press at (x, y) leaves it (the
 * screens' tests call the press callbacks after it). */
void touch_set_last_position(uint16_t x, uint16_t y);

#ifdef __cplusplus
}
#endif
