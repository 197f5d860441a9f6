// The application playback layer's picture effects: zoom and pan,
// rotation, the cross fade between pictures, picture-in-picture and the
// output layout on the video and photo pipes, and the still capture of the
// shown photograph. Every call runs in the caller's task (the application
// main loop), creates the pipe it needs on first use (a failed creation
// logs the call's name with the creation call's and returns -1) and returns
// once the player took the command.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The video player's largest zoom for an output of w x h (0xc0001224). */
int pback_get_max_zoom(uint32_t w, uint32_t h);
/* The smallest of pback_get_max_zoom over the nine output sizes. */
int pback_get_common_max_zoom(void);
/* Pan step (x, y) and zoom in percent for the video pipe, then the photo
 * pipe, when they are not idle: the photo pipe's answer to the position
 * check (0xc0001202), or the video pipe's; 0 when both are idle. */
int pback_zoom(int32_t x, int32_t y, uint32_t zoom);
/* The photo pipe's rotation code (0xc0001432). 0. */
int pback_rotate(uint32_t rotation);
/* The cross fade of the photo pipe: (alpha, duration ms); (-1, -1) off in
 * this layer (0xc0001431), (0, 0) off in the photo player. 0. */
int pback_cross_effect(uint32_t alpha, uint32_t duration);
/* The photo player's display aspect setting (0xc0001204): 0, -1 when the
 * photo pipe cannot be had. */
int pback_config_photo_ar(uint32_t ratio);
/* The photo display size of the layer, each side at most 960 x 720. 0. */
int pback_set_photo_size(uint32_t w, uint32_t h);
void pback_get_photo_size(uint32_t* w, uint32_t* h);
/* Picture-in-picture: the buffers handed to the photo player once, then
 * 0xc000120d to the photo and the video pipe. 0, -1. */
int pback_enable_pip(uint32_t enable);
/* The PIP window's place (1 top left, 2 far corner, else centred). 0. */
int pback_set_pip_window(uint32_t mode);
/* The 32-byte window record of output 0 / output 1 from the photo pipe
 * when it is not idle, else the video pipe's; 0 without copying when both
 * are idle. */
int pback_get_pip_gui_info(void* rec);
int pback_get_pip_gui_info_vout1(void* rec);
/* The navigator's frame: on, first and second colour index, thickness. 0. */
int pback_set_pip_rect_parm(uint8_t on, uint8_t c1, uint8_t c2, uint8_t thickness);
/* Output alignment flags to the video and photo pipes / the photo pipe. */
int pback_set_vout_align(uint32_t flags);
int pback_set_vout_layout(uint32_t flags);
/* The photo pipe's multi-picture layout. 0. */
int pback_set_photo_layout(uint32_t count, uint32_t w, uint32_t h, uint32_t value);
/* The screennail size of the captures, at most 960 x 720 (320 x 240 at
 * start). 0. */
int pback_set_capture_size(uint32_t w, uint32_t h);
/* Capture of the paused movie's picture into the playback-capture
 * recorder: kind 0 a JPEG photograph (quality 90), any other kind the
 * movie's thumbnail file ("THM", or "TDT" beside an MTS movie). 0, or -1
 * (the movie never paused, no movie open, no capture recorder, the
 * capture refused or not finished in 15 s). */
int pback_capture(uint32_t kind);
/* Capture of the shown photograph (held by the photo player) as a new
 * JPEG of w x h (0 x 0: the picture's size); the four values go into the
 * capture record's caller fields. The photo player is frozen for the
 * capture and released after it. 0 or -1. */
int pback_still_capture(uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4, uint32_t w, uint32_t h);
/* The screennail size now. */
void pback_get_capture_size(uint32_t* w, uint32_t* h);

/* Back to power-on (tests). */
void app_pback_fx_reset(void);

#ifdef __cplusplus
}
#endif
