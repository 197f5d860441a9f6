// The device layer's zoom calls (HXC_Zoom_*, HXC_DZoom_*) that the screens
// use.
//
// The digital zoom curve, the zoom state and the zoom bar; the zoom keys,
// the lens moves and the digital zoom windows are not there yet (the
// digital position is 1, the wide end).
#pragma once

#include <stdint.h>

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
typedef struct hxc_zoom_move {
  uint8_t action;
  uint16_t speed;
  uint32_t distance;
} HXC_ZOOM_MOVE;
enum { HXC_ZOOM_TELE = 0, HXC_ZOOM_WIDE = 1, HXC_ZOOM_STOPPED = 2 };
extern HXC_ZOOM_MOVE sZoomOptical, sZoomDigital;

/* The zoom state: the digital steps, the optical range (the lens's zoom
 * start point and its end point less 21), the key speed, the bar and its
 * dividing line (0-99; a line of 0: no digital zoom). */
extern uint16_t dz_total_steps, oz_min_step, oz_max_step, oz_max_speed;
extern uint16_t nZoom_Bar_Height, nZoom_Line_Height;

/* Registers the 120x curve, reads the optical range from the lens and the
 * digital steps from the digital-zoom module; switches the zoom log
 * category off. The key moves, the hand-over between optical and digital
 * zoom and their timers are not there yet. */
void HXC_Zoom_Init(void);
/* The bar position of zoom point p and digital step d (truncated). */
uint32_t hxc_zoom_bar(uint32_t p, uint32_t d);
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
/* Brings the digital zoom home (the wide end: nothing to move yet). */
void HXC_DZoom_CheckHome(void);

/* 1 while the lens focuses (focus state neither 0 nor 4), from the lens
 * driver's status. */
int HXC_Zoom_IsOnFocus(void);
/* 1 while a zoom move runs (the lens driver's zoom status moving; the
 * zoom layer's own action words are not there yet). */
int HXC_Zoom_IsOnZoom(void);

#ifdef __cplusplus
}
#endif
