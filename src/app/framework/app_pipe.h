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
#define HMSG_PLY_EOS 0xc0000003u /* the player reached the end of the stream */

/* The video player pipe: registered with the player, created on first use
 * and taken to PLAY whenever it is idle (the photo pipe, which holds the
 * same decoder, goes to IDLE first). Its instance, or -1 when the player
 * refuses or the DSP has no microcode ("...: no DSP microcode"). */
int32_t app_create_plyr_video_pipe(void);
/* The video pipe's instance (-1 before it was created). */
int32_t app_plyr_video_pipe(void);
/* The photo player pipe, the same way (the video pipe goes to IDLE). */
int32_t app_create_plyr_photo_pipe(void);
int32_t app_plyr_photo_pipe(void);
/* The thumbnail player pipe, the same way (taken to MULTI on first use). */
int32_t app_create_plyr_thumb_pipe(void);
int32_t app_plyr_thumb_pipe(void);
/* The sound player pipe, the same way (taken to its PLAY state on first
 * use; it plays through the audio path and leaves the decoder to the
 * others). */
int32_t app_create_plyr_sound_pipe(void);
int32_t app_plyr_sound_pipe(void);
void app_pipe_reset(void);
/* For middleware users (system callbacks 4, 5, 6, registered at start-up by
 * app_pipe_register_callbacks): the players of the flag word's bits 28
 * (video), 29 (photo), 30 (sound) up and the others down; the record pipe
 * of the flag word's code (bits 28-30: 3 movie, 5 photo, 6 PC camera, 7
 * sound) made current and taken to preview, or the caller's transit code
 * composed with the flags sent to it. -1 for no player or a bad code. */
int app_pipe_start(uint32_t flags);
int app_to_preview_mode(uint32_t flags);
int app_to_record_mode(uint32_t code, uint32_t flags);
void app_pipe_register_callbacks(void);
/* Creates the player pipes once; 0. */
int app_pipe_create_plyr_pipe(void);
/* The players' IAV buffers, set up at the first start of a playback screen:
 * 0, or a negative value on failure. The minimal form until the capture
 * glue exists: it creates the player pipes. */
int app_pipe_set_plyr_iavbuf(void);
/* Takes the player pipes that are not idle to IDLE (they give the decoder
 * back) and, when it took one, the DSP back to the encode mode; 0. */
int app_pipe_stop(void);
/* Sets the pipes up for a state (0 boot); posts PLYR_MSG_READY. A state
 * without the movie pipe takes it to idle when it is busy. 0. */
int app_pipe_check_to_setup(int state);

/* What the application keeps set up: the record pipe type and the player
 * bits (0x01 thumbnail, 0x02 video, 0x04 photo, 0x08 sound). */
typedef struct APP_PIPE_STATE {
  uint8_t rec_type;
  uint8_t plyr_bits;
} APP_PIPE_STATE;
#define APP_PIPE_REC_NONE 0u
#define APP_PIPE_REC_MOVIE 1u
#define APP_PIPE_REC_PHOTO 2u
#define APP_PIPE_REC_PCCAM 4u
#define APP_PIPE_REC_SOUND 8u
#define APP_PIPE_REC_PBCAP 16u
/* Player bits of the state's second byte. */
#define APP_PIPE_PLYR_THUMB 0x01u
#define APP_PIPE_PLYR_VIDEO 0x02u
#define APP_PIPE_PLYR_PHOTO 0x04u
#define APP_PIPE_PLYR_SOUND 0x08u
/* The two bytes of the current state. */
uint8_t app_pipe_get_rec_type(void);
uint8_t app_pipe_get_plyr_bits(void);

/* The record pipe on the movie recorder (the recorder selection's record
 * pipe handle, app_rec_ids.pipe). Creating record pipe type 1 makes it the
 * current one (type 1) and takes it to preview; the other types and the
 * players' part of a pipe state are not set up here yet. 0, or -1 when the
 * recorder refuses. */
int app_pipe_create_rec_pipe(int type);

/* A transit command with the transit flag word's options: bit 31 ->
 * 0x10000 (wait), bits 16, 17, 19, 20 -> 0x20000, 0x40000, 0x80000,
 * 0x100000; 0 for a command outside 0xba001041..0xba001048. */
uint32_t app_pipe_rec_cmd_compose(uint32_t command, uint32_t flags);

/* The record-pipe transitions (argument: the transit flag word). Each does
 * nothing and returns 0 unless the current record pipe exists and is of
 * the type given; else the last command's result. */
/* Type 1: preview (0xba001042); record_state 1. */
int app_pipe_rec_apply_flags(uint32_t flags);
/* Type 1: audio mode 0xba001055 (2 for flag 0x400000, which wins, 1 for
 * 0x200000, 0 otherwise; 1 whatever the flags with the command line's
 * mwaudio=disable), then 0xba001043; record_state 3. */
int app_pipe_rec_movie_start(uint32_t flags);
/* The same with 0xba001048 (pre-recording); record_state 2. */
int app_pipe_rec_prerecord_start(uint32_t flags);
/* Type 1: 0xba001044 (a shutter half press), 0xba001045 (still capture). */
int app_pipe_rec_prepare_capture(uint32_t flags);
int app_pipe_rec_capture(uint32_t flags);
/* The movie record pipe triggered (0xba001045 with the mapped flags; flag
 * 0x20000 sets bit 0x40000) when it is the open one; otherwise nothing
 * (0). The raw captures of the tuning mode use it. */
int app_pipe_rec_trigger(uint32_t flags);
/* Type 2: 0xba001042, 0xba001044, 0xba001045. */
int app_pipe_photo_preview(uint32_t flags);
int app_pipe_photo_prepare_capture(uint32_t flags);
int app_pipe_photo_capture(uint32_t flags);
/* Type 4: 0xba001046; 0xba001041 (always 0). */
int app_pipe_pccam_start(uint32_t flags);
int app_pipe_pccam_stop(uint32_t flags);
/* Type 8: 0xba001047; 0xba001041. */
int app_pipe_sound_start(uint32_t flags);
int app_pipe_sound_stop(uint32_t flags);
/* The record screen's names for the movie start, pre-record start and
 * half press. */
int app_pipe_rec_start(uint32_t flags);
int app_pipe_rec_prerecord(uint32_t flags);
int app_pipe_rec_focus(uint32_t flags);
/* app_pipe_rec_cmd_compose under the record screen's name. */
uint32_t app_pipe_rec_word(uint32_t code, uint32_t flags);

/* 0xba001041 (with the flags) to the current record pipe of any type when
 * there is one; its result, else 0. */
int app_pipe_rec_stop(uint32_t flags);
/* The hook called when a recording stops: nothing to do. */
void app_rec_stop_nop(void);
/* When the current record pipe exists and its state query (0xba001057)
 * has a non-zero low byte: 0xba091041 (idle, waiting); that result, else 0. */
int app_rec_stop_if_busy(void);
/* The stabiliser capture type sent to every record pipe (0xba0010c5):
 * kind 0 -> 1; 3 -> 1; 2 -> 1 with TV or HDMI on the FCHAN, else 6; any
 * other kind itself. Video resolutions 0x11..0x18 then force 0 (the
 * stabiliser switched off when the type was not 0 before). The new
 * gsSysStatus.is_type. */
int app_pipe_rec_set_is_cap(int kind);
/* Every registered I/O stream syncs its open files (MW_STREAM_WAIT_FREE). 0. */
int app_pipe_sync_streams(void);

#ifdef __cplusplus
}
#endif
