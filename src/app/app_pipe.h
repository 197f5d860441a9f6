// The application pipes: the player and record pipes the applications
// switch between.
//
// The minimal form until the application pipes exist: the still player's
// pipe is only marked created, and setting the pipes up reports the still
// player ready (0xc0000001 to the application queue) as the player does
// once its pipe is up; the player itself is not driven yet.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PLYR_MSG_READY 0xc0000001u

/* The video player pipe: registered with the player, created and taken
 * to PLAY on first use (the application pipes' other transitions are not
 * there yet). Its instance, or -1 when the player refuses. */
int32_t app_create_plyr_video_pipe(void);
/* The video pipe's instance (-1 before it was created). */
int32_t app_plyr_video_pipe(void);
/* The photo player pipe, the same way (taken to PLAY on first use). */
int32_t app_create_plyr_photo_pipe(void);
int32_t app_plyr_photo_pipe(void);
void app_pipe_reset(void);
/* Creates the player pipes once; 0. */
int app_pipe_create_plyr_pipe(void);
/* Stops the pipes; 0. */
int app_pipe_stop(void);
/* Sets the pipes up for a state (0 boot); posts PLYR_MSG_READY. 0. */
int app_pipe_check_to_setup(int state);

#ifdef __cplusplus
}
#endif
