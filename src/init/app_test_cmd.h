// The application's host-control command "app" (`t app ...` on the debug
// shell): test sub-commands that drive the application as its inputs do.
#pragma once

// "key CODE KIND" reports a key to the button module (kind 0 press,
// 1 release, 2 hold); "hmi WORD" posts a word to the application queue;
// "muxfmt FORMAT [SOUND]" binds the movie files to another container
// (format code of app_set_mux_format) with the audio encoder it carries:
// AVI (25) ADPCM, the others AAC, or SOUND (aac, adpcm, ac3) where the
// container holds it (AVI also AC-3); refused while a movie is recorded.
// "thumb KIND" sets the movies' thumbnail companion (app_video_set_thumbnail:
// 0 none, 1 a THM file beside each movie, 2 the thumbnail in the movie);
// refused while a movie is recorded.
// Numbers are decimal or 0x-hexadecimal. 0, or -1 after a usage line.
// "touchcali" starts the touch calibration screens (t_app_touchcali).
int app_test_cmd(void* ctx, int argc, char** argv);

#ifdef __cplusplus
extern "C" {
#endif
/* Starts the touch calibration screens, which never return (they end by
 * powering off). They own the application queue, so the application task
 * runs them: the call hands them over with HMSG_TOUCHCALI_START and
 * returns (0, or -1 when the queue refused the word). */
int t_app_touchcali(void);
#ifdef __cplusplus
}
#endif
