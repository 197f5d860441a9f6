// The IAV API of encode and capture: the timer-mode switch.
//
// Only set_video_timer_mode and iav_enter_timer_mode are here yet (the DSP
// mode change and the hang watchdog need them); the rest of the encode
// API is not there yet.
#pragma once

#include <stdint.h>

// set_video_timer_mode's record.
typedef struct iav_timer_mode_rec {
  uint8_t timer_scaler;
  uint8_t display_opt;
  uint8_t video_term_opt;
  uint8_t pad[2];
  uint8_t no_wait;
  uint8_t force;
} IAV_TIMER_MODE;

// 0 in (or already in) TIMER_MODE; -1 wrong mode, refused, or the DSP did
// not confirm within 5 s ("ERR: wait for entering timer mode time out").
int set_video_timer_mode(IAV_TIMER_MODE* rec);
int iav_enter_timer_mode(IAV_TIMER_MODE* rec);
