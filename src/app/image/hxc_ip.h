// The device layer's image parameter calls (HXC_IP_*): the camera settings
// of the preferences (scene, white balance, exposure bias, backlight,
// anti-flicker, stabilisation, dynamic lighting) into the image pipeline's
// configuration records. Each setter reads the image-algorithm manager's
// record, changes its own fields and writes it back. D-light keeps its
// flag and a 1 s monitor that re-applies it once the scene got darker.
//
// Application main task.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The AE configuration record (24 bytes) as the manager keeps it: byte
 * offsets of the fields the device layer writes. */
#define HXC_IP_AE_SLOW_SHUTTER 2u
#define HXC_IP_AE_SLOW_FPS 3u
#define HXC_IP_AE_METERING 8u
#define HXC_IP_AE_BACKLIGHT 9u
#define HXC_IP_AE_BIAS 10u /* u16 */
#define HXC_IP_AE_FLASH1 12u
#define HXC_IP_AE_FLASH2 14u
#define HXC_IP_AE_EXPOSURE 20u /* u16: the ISO preference */
#define HXC_IP_AE_BYTES 24u
/* The white-balance record (7 bytes): mode and fixed flag. */
#define HXC_IP_WB_MODE 4u
#define HXC_IP_WB_FIXED 5u
#define HXC_IP_WB_BYTES 7u
#define HXC_IP_FLICKER_BYTES 152u

int HXC_IP_Set3AControl(int ae, int awb, int af, int adj);
int HXC_IP_Set_ADJ(int adj);
/* 3A on, anti-flicker and AE from the preferences, the scene. */
int HXC_IP_SetAE(void);
/* The scene preference as a scene mode (0 -> 0, 1 -> 15, 2 -> 8) for video
 * and still. */
int HXC_IP_Set_Scene(int x);
int HXC_IP_Set_Scene_Effect(int x);
int HXC_IP_SetContrast(uint16_t v);
int HXC_IP_SetSharpness(uint8_t v);
/* White-balance mode: 1 -> 4, 2 -> 9, 3 -> 1, other -> 0; SetWB not fixed,
 * SetFixWB fixed for any mode but 0 (which keeps the flag as read). */
int HXC_IP_SetWB(uint32_t m);
int HXC_IP_SetFixWB(uint32_t m);
int HXC_IP_Init(void);
int HXC_IP_Set_Flicker(uint32_t flicker);
int HXC_IP_Set_AE_Bias(uint16_t v);
int HXC_IP_Set_Backlight(int on);
/* Stabilisation from pref_eis, forced off where the resolution cannot
 * have it and for full HD on a PAL TV; the preview icons redrawn unless
 * the record screen records. */
int HXC_IP_Set_Eis_Dis(void);
/* 1 when the still AE information says the flash fires. */
int HXC_IP_Check_Flash_Active(void);
/* The AE level of the video AE information. */
int HXC_IP_Get_AE_Level(void);
/* With an ISO setting and a dark scene (ev_index <= 7450): exposure 0. */
int HXC_IP_Reset_Bias_In_Dark(void);
/* D-light on: its curve, ADJ off, the monitor on the 1 s class; off: the
 * normal curve, ADJ on. */
int HXC_IP_Set_DLight(int on);
/* The D-light monitor and its re-apply (class-1 handlers). */
void HXC_IP_DLight_Monitor(int event);
void HXC_IP_DLight_Reapply(int event);
/* The factory test screens of the LCD colour matrix. */
void HXC_IP_Test_UpdateTestOSD(int x);
void HXC_IP_Test_UpdateMatrix(void);
void HXC_IP_Test_On_Button(int a, int b);
void HXC_IP_Test_Timer(int event);
/* The output mode of a video resolution change: unchanged. */
uint32_t app_vout_mode_map(uint32_t x);
/* The D-light state, for tests. */
int hxc_ip_dlight_on(void);
/* The two curves (1540 bytes each). */
const uint8_t* hxc_ip_dlight_curve(int on);

/* What the stabiliser's switch asks of the screens above it, handed over at
 * start-up (src/init; NULL, or a NULL hook, does nothing): preview_icons
 * redraws the record preview's icons after HXC_IP_Set_Eis_Dis changed the
 * stabiliser there (aligned with the information display 1, else the
 * display's status of the capture functions). */
typedef struct hxc_ip_hooks {
  void (*preview_icons)(void);
} hxc_ip_hooks_t;
void hxc_ip_set_hooks(const hxc_ip_hooks_t* hooks);

#ifdef __cplusplus
}
#endif
