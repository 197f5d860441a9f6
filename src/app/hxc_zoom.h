// The device layer's zoom calls (HXC_Zoom_*, HXC_DZoom_*) that the screens
// use.
//
// The first form: there is no optical or digital zoom drive yet, so the
// zoom position is the wide end (digital position 1) and the zoom bar
// carries no height and no line; the zoom keys, the lens steps and the
// digital zoom windows are not there yet.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The zoom bar's height and line height (0 and 0: wide end). */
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
