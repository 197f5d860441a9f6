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
/* The thumbnail player pipe, the same way (taken to MULTI on first use). */
int32_t app_create_plyr_thumb_pipe(void);
int32_t app_plyr_thumb_pipe(void);
void app_pipe_reset(void);
/* Creates the player pipes once; 0. */
int app_pipe_create_plyr_pipe(void);
/* Stops the pipes; 0. */
int app_pipe_stop(void);
/* Sets the pipes up for a state (0 boot); posts PLYR_MSG_READY. 0. */
int app_pipe_check_to_setup(int state);

/* The record pipe on the movie recorder (the recorder selection's record
 * pipe handle). The minimal form until the application pipes exist:
 * creating record pipe type 1 takes the movie recorder to preview (other
 * types and the players' part of a pipe state are not there yet); the
 * operations below send their recorder commands and write
 * gsSysStatus.record_state. 0, or -1 when the recorder refuses. */
int app_pipe_create_rec_pipe(int type);
/* 0xba001055 with the audio mode (0 normal; 1 video only with flag
 * 0x200000 or the command-line key mwaudio=disable; 2 with 0x400000), then
 * 0xba001043; record_state 3. */
int app_pipe_rec_start(uint32_t flags);
/* The same with 0xba001048; record_state 2. */
int app_pipe_rec_prerecord(uint32_t flags);
/* 0xba001042 with the flag bits 0x80000000, 0x10000, 0x20000, 0x80000,
 * 0x100000 mapped onto 0x10000, 0x20000, 0x40000, 0x80000, 0x100000;
 * record_state 1. */
int app_pipe_rec_apply_flags(uint32_t flags);
/* 0xba001044 (a half press). */
int app_pipe_rec_focus(uint32_t flags);
/* 0xba001045 with the mapped flags (0x10000 gives 0xba021045). */
int app_pipe_rec_capture(uint32_t flags);
/* The command word of a record-pipe state request with mapped flags. */
uint32_t app_pipe_rec_word(uint32_t code, uint32_t flags);

#ifdef __cplusplus
}
#endif
