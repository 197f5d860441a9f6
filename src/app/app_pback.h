// The application's playback layer: commands to the player.
//
// The minimal form until the playback layer exists: a command is only
// remembered (the last one and how many), no player is driven.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opens a still picture (UTF-16 path) in the still player: logged and
 * remembered (the player is not driven yet). 0, -1 for no path. */
int app_pback_open(const char16_t* path);
/* The path of the last open ("" before any). */
const char16_t* app_pback_opened(void);
/* Sends a playback command (0x130 when a firmware update is abandoned). 0. */
int app_pback_cmd(uint32_t cmd, uint32_t arg);

typedef struct app_pback_seen {
  uint32_t cmd, arg; /* the last command */
  uint32_t count;
} APP_PBACK_SEEN;
const APP_PBACK_SEEN* app_pback_seen(void);
void app_pback_reset(void);

#ifdef __cplusplus
}
#endif
