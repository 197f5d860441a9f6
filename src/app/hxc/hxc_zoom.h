// The device layer's zoom calls (HXC_Zoom_*, HXC_OZoom_*, HXC_DZoom_*).
//
// The camcorder zooms in two stages: the optical zoom of the lens first and,
// beyond its tele end, the digital zoom of the image pipeline on the
// 745-step 120x curve. The zoom keys (0x0f tele, 0x10 wide) start and stop
// the moves and hand them over between the stages; the zoom bar is shown
// with the first move, refreshed every 100 ms while moving (class 4) and
// hidden by the 1 s timer (class 1) after the stop.
//
// Everything runs in the application main task.
#pragma once

#include <stdint.h>

#include "src/img/manager/app_img.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The digital zoom curve registered with the digital-zoom module
 * (image-algorithm command 0xc5001035): its information record and the
 * zoom factor (16.16) of a step. */
typedef struct hxc_dzoom_info {
  uint32_t total_steps;
  uint32_t max_factor; /* 16.16 */
} HXC_DZOOM_INFO;
typedef struct hxc_dzoom_curve {
  int (*info)(HXC_DZOOM_INFO* out);
  uint32_t (*factor)(uint32_t step);
} HXC_DZOOM_CURVE;
/* 2^32 / (65536 - 127 s) up to step 412; beyond, 1.0 multiplied s - 245
 * times by 66165 / 65536, truncated to 16.16 after each product. */
uint32_t hxc_dzoom_factor(uint32_t step);
/* The information records of the five curves of that law (n 0..4; 4 is
 * the 745-step 120x curve that is registered), NULL beyond. */
const HXC_DZOOM_INFO* hxc_dzoom_curve_info(int n);

/* The zoom move records, each handed whole to its move: action 0 tele,
 * 1 wide, 2 stopped (the zoom is idle when both are stopped); speed; the
 * distance in zoom or digital steps. */
typedef struct app_lens_move_rec HXC_ZOOM_MOVE;
enum { HXC_ZOOM_TELE = 0, HXC_ZOOM_WIDE = 1, HXC_ZOOM_STOPPED = 2 };
extern HXC_ZOOM_MOVE sZoomOptical, sZoomDigital;

/* The zoom state: the digital steps, the optical range (the lens's zoom
 * start point and its end point less 21), the key speed, the bar and its
 * dividing line (0-99; a line of 0: no digital zoom). */
extern uint16_t dz_total_steps, oz_min_step, oz_max_step, oz_max_speed;
extern uint16_t nZoom_Bar_Height, nZoom_Line_Height;

/* Registers the 120x curve, reads the optical range and the key speed from
 * the lens and the digital steps from the digital-zoom module; switches the
 * zoom log category off. */
void HXC_Zoom_Init(void);
/* oz_max_speed: twice the lens's maximum zoom speed for x 0, else it. */
void HXC_Zoom_Update_MaxSpeed(int x);
/* The lens initialised, both moves stopped. */
void HXC_OZoom_Init(void);
/* The zoom keys (pressed and released), 0xf000000e (hide the bar now) and
 * 0xf6000007 (refresh it): 0; -1 for any other word. Presses count only in
 * the record application. HXC_DZoom_OnMessage: the digital zoom alone. */
int HXC_OZoom_OnMessage(uint32_t msg);
int HXC_DZoom_OnMessage(uint32_t msg);
/* Stops both stages and the move timers; the bar hides after 1 s. */
void HXC_OZoom_Stop(void);
void HXC_DZoom_Stop(void);
/* A digital move (dir 0 tele, 1 wide; fast 1: speed 3); nothing while the
 * digital zoom is locked. */
void HXC_DZoom_Act(int dir, int fast);
/* The distance to the end in the move's direction, into its record. */
void HXC_OZoom_GetCurrDistance(void);
void HXC_DZoom_GetCurrDistance(void);
/* Waits for the digital zoom to stop (17 ms polls, at most 10): 0, -1. */
int HXC_DZoom_CheckStop(void);
/* Digital zoom to step 0, the lens initialised again, the bar hidden. */
void HXC_OZoom_Reset(void);
/* mode 1, before a still capture: 100 digital steps further (none within
 * 100 of the end); any other mode, after it: back by that jump. */
void HXC_DZoom_Capture_Hack(int mode);
/* The timers: the bar refresh (class 4), the bar hide (class 1), the tele
 * end and the hand-over from digital to optical zoom (class 4). */
void HXC_Zoom_Timer_OSDUpdate(int event);
void HXC_Zoom_Timer_OSDHide(int event);
void HXC_OZoom_Timer_Tele(int event);
void HXC_OZoom_Timer_Wide(int event);
/* The capture jump (100 or 0) and the tele-end flag. */
uint32_t hxc_zoom_capture_jump(void);
uint32_t hxc_zoom_tele_end(void);
/* The bar position of zoom point p and digital step d (truncated). */
uint32_t hxc_zoom_bar(uint32_t p, uint32_t d);
/* The zoom's position now as its bar would show it (0 at the wide end, up
 * to 99 at the far end of the digital zoom; 0 while the lens resets or
 * cannot be read). Nothing is drawn or changed. */
uint32_t hxc_zoom_position(void);
/* nZoom_Line_Height: 0 for the slow-motion resolution where digital zoom
 * is restricted, else (range x 99 / 1.5) / (range / 1.5 + dz_total_steps). */
void HXC_Zoom_OSD_UpdateDividePosition(void);
/* Recomputes the bar from the lens's zoom point and the digital step (left
 * while the lens resets); the bar and line heights into the two words. */
void HXC_Zoom_OSD_UpdateZoomBarInfo(uint32_t* nHeight, uint32_t* nLineHeight);
/* Redraws the zoom bar (HXC_GUI_Preview_Zoom_update with the bar data). */
void HXC_Zoom_OSD_Update(int bUpdate);
/* The digital zoom position (1: none). */
uint32_t HXC_DZoom_Get_Position(void);
/* Brings the digital zoom home when a high-frame-rate resolution does not
 * allow it; waits for it to stop and recomputes the bar. */
void HXC_DZoom_CheckHome(void);

/* 1 while the lens focuses (focus state neither 0 nor 4), from the lens
 * driver's status. */
int HXC_Zoom_IsOnFocus(void);
/* 1 unless both moves are stopped. */
int HXC_Zoom_IsOnZoom(void);

/* The zoom bar of the record preview, drawn by the screens above, handed
 * over at start-up (src/init; NULL, or a NULL hook, draws nothing): bar
 * shows (1) or hides (0) it at the bar height and line height, bar_update
 * moves its line (bUpdate 1 redraws). */
typedef struct hxc_zoom_hooks {
  void (*bar)(int show, uint32_t nHeight, uint32_t nLineHeight);
  void (*bar_update)(int bUpdate, uint32_t nHeight, uint32_t nLineHeight);
} hxc_zoom_hooks_t;
void hxc_zoom_set_hooks(const hxc_zoom_hooks_t* hooks);

#ifdef __cplusplus
}
#endif
