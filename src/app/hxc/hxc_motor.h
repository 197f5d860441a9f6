/*
 * Device-layer lens functions: waiting for the lens to be idle and pushing
 * the focus to the flash distance (2 m) from the zoom position, over the
 * LENS_OPS table. They run in the caller's task and sleep while the lens
 * moves.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HXC_FLASH_ROWS 133u
#define HXC_IDLE_WAIT_MAX_MS 10000u /* a lens that never reports idle is not waited for longer */

/* {zoom position, focus for infinity, focus for 2 m} per zoom point 0-131
 * (without calibration offset and bias); row 132 zero. */
extern int32_t lens_flash_focus_table[HXC_FLASH_ROWS][3];
void HXC_Motor_Flash_Table_Init(void);

/* Polls both motors every 34 ms until idle; 0, or -1 after
 * HXC_IDLE_WAIT_MAX_MS. */
int HXC_Motor_Wait_Idle(void);
/* The focus distance from infinity to 2 m at a zoom position. From the
 * last row (2830) to the tele end (2851) the tele end's curve is used, and
 * from there on its value, so no position reads past the table. */
int32_t HXC_Motor_Get_Flash_Offset(uint32_t zoom);
void HXC_Motor_Push_To_Flash_Pos(void);
/* The focus value of statistics tile `tile` (0-39) of the newest focus
 * statistics (0 when the image-algorithm manager has none); logged. */
uint16_t HXC_Motor_MTF_Read(uint32_t tile);
/* At focus lock: the push to the 2 m position, only in a dark scene (the
 * focus values' sum and the exposure's fourth field within the flash
 * preference's limits). */
void HXC_Motor_Push_To_Flash_Pos_If_Dark(void);

/* The touch auto-focus window: placed around the touch (x, y) on the
 * 480 x 240 panel (enable non-zero), or back to the whole-picture window
 * (enable 0, which also ends a double-touch detection). */
void HXC_TouchZoomSetAFWindow(uint32_t enable, uint32_t x, uint32_t y);
/* The double-touch detector: a second touch within 120 x 60 pixels of the
 * first and within 15 ticks of timer class 4 places the touch window at
 * it; another touch starts a new detection. A touch outside the picture
 * in both directions is logged and ignored. Application main task. */
void HXC_TouchZoomCheckArea(uint32_t x, uint32_t y);
/* The detector's handler on timer class 4: 1 a tick, 2 unregistered. */
void HXC_TouchZoomTimerHandler(int event);
/* The detector's state: phase 0 idle, 1 first touch seen, 2 recognised. */
typedef struct hxc_touch_zoom {
  uint8_t ticks;
  uint8_t phase;
  uint16_t x, y;
} hxc_touch_zoom_t;
const hxc_touch_zoom_t* HXC_TouchZoomState(void);
void HXC_TouchZoomReset(void);

void HXC_Motor_Preview_Notify(uint32_t on);
void HXC_Motor_Record_Notify(void);

#ifdef __cplusplus
}
#endif
