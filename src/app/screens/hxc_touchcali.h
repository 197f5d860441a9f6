// The touch calibration screens: the user touches a target near the
// left-top corner, then one near the right-bottom corner, then the centre.
// Ten accepted raw readings at each corner give a gain and an offset per
// axis, stored in the preference record (words 0x90 kx, 0x94 ox, 0x98 ky,
// 0x9c oy: screen X = raw X * kx / 1000 + ox, screen Y = raw Y * ky /
// 1000 + oy, targets at (120, 60) and (360, 180)); a passed centre check
// saves the preferences.
//
// HXC_TouchCali_Start owns the application queue and never returns; the
// sequence ends only by powering off. The factory test menu and the
// shell's test command start it in the application task.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TOUCHCALI_LT_X 120
#define TOUCHCALI_LT_Y 60
#define TOUCHCALI_RB_X 360
#define TOUCHCALI_RB_Y 180
#define TOUCHCALI_READINGS 10

typedef struct TouchCaliState {
  uint8_t target; /* 0 left-top, 1 right-bottom, 2 centre check, 3 finished */
  uint8_t phase;  /* what the screen shows: 0, 4, 5, 6; 1, 2 time-out warnings; 3 check error */
  uint32_t ticks;
  uint32_t samples;
  uint32_t accepted;
  int32_t lt_x, lt_y;
  int32_t rb_x, rb_y;
  int32_t center_dx, center_dy;
  int32_t kx, ox, ky, oy;
} TouchCaliState;

void HXC_TouchCali_Start(void);
/* One message of the sequence's loop (the loop flushes the GUI after it). */
void HXC_TouchCali_On_Message(uint32_t msg);
void HXC_TouchCali_Show_LT(void);
void HXC_TouchCali_On_Timer(void);
void HXC_TouchCali_Sample_LT(void);
void HXC_TouchCali_Sample_RB(void);
void HXC_TouchCali_Check_Center(void);
void HXC_TouchCali_Idle(void);
void HXC_TouchCali_On_Button_PwrSW(int value);
void HXC_TouchCali_Store(void);
void HXC_TouchCali_Save(void);
void HXC_TouchCali_Get_Coef(int32_t out[4]);
/* Start-up check: a stored kx or ky of 0 or above 1000 gets the defaults
 * {123, -11, 65, -13}. */
void HXC_TouchCali_Check_Pref(void);
void HXC_TouchCali_Show_LT_JPG(void);
void HXC_TouchCali_Show_RB_JPG(void);
void HXC_TouchCali_Show_Center_JPG(void);

const TouchCaliState* HXC_TouchCali_State(void);
void hxc_touchcali_reset(void);

/* The factory test mode's full-screen picture from the ROMFS (the rest of
 * the factory test mode is not there yet). */
int HXC_PCBA_Gui_JPG(const char* name);

#ifdef __cplusplus
}
#endif
