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

/* Creates the player pipes once; 0. */
int app_pipe_create_plyr_pipe(void);
/* Stops the pipes; 0. */
int app_pipe_stop(void);
/* Sets the pipes up for a state (0 boot); posts PLYR_MSG_READY. 0. */
int app_pipe_check_to_setup(int state);

#ifdef __cplusplus
}
#endif
