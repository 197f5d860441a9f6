// The video fade: the image pipeline's RGB-to-YUV matrix scaled, one step
// per VDSP period, between a start colour (black or white) and the
// picture's own matrix: a fade in from the recording's start, a fade out
// up to its stop. Levels and steps are Q24 fixed point (1 << 24 = 1.0).
//
// A fade of one frame (or a stop during a fade in that leaves a fade out
// of one frame or none) takes its whole level in one step instead of
// dividing by zero.
#pragma once

#include <stdint.h>

typedef struct iav_video_fade_rec {
  uint16_t fade_in_frames;
  uint16_t fade_out_frames;
  uint8_t to_white;
} IAV_VIDEO_FADE;

#define IAV_FADE_ONE (1 << 24)

// While a fade is active: 0, nothing changed. Else the fade is cleared and
// the record stored; a non-zero length makes the fade pending (it becomes
// active at the next encode start). 0, or -1 without a record.
int iav_set_video_fade(const IAV_VIDEO_FADE* rec);
// Phase 4 (recording starts): the start colour is sent and the fade in
// begins; phase 2 (recording stops): the fade out begins (from the fade
// in's level when it is still running).
int iav_video_fade_ctrl(uint32_t phase);
// One step (the message side, every processed VDSP period while a fade is
// active): the next level's matrix is sent.
void iav_fade_step(void);

// For the encode start and stop.
void iav_fade_on_encode_start(void);
// Ends a fade in at once, waits (bounded: the fade's frames at the slowest
// period, and a second more) for a fade out to finish; -1 when it did not.
int iav_fade_before_stop(void);
// After the stop: the saved matrix back (with a fade out); the send's
// result or 0.
int iav_fade_after_stop(void);

uint8_t iav_fade_active(void);
uint32_t iav_fade_state(void);  // 0 none, 1 fading in, 2 fading out
int32_t iav_fade_level(void);   // level of the running fade (Q24)
void iav_fade_reset(void);
