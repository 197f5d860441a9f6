// The application's host-control command "app" (`t app ...` on the debug
// shell): test sub-commands that drive the application as its inputs do.
#pragma once

#include <stddef.h>
#include <stdint.h>

// "key CODE KIND" reports a key to the button module (kind 0 press,
// 1 release, 2 hold); "hmi WORD" posts a word to the application queue;
// "muxfmt FORMAT [SOUND]" binds the movie files to another container
// (format code of app_set_mux_format) with the audio encoder it carries:
// AVI (25) ADPCM, the others AAC, or SOUND (aac, adpcm, ac3) where the
// container holds it (AVI also AC-3); refused while a movie is recorded.
// "thumb KIND" sets the movies' thumbnail companion (app_video_set_thumbnail:
// 0 none, 1 a THM file beside each movie, 2 the thumbnail in the movie);
// refused while a movie is recorded.
// "touchcali" starts the touch calibration screens (t_app_touchcali).
// "batch PATH" replays a file of sleep/key/hmi/loop/end lines (below).
// The other sub-commands poke the GPIO lines, the lens, the sensor, the
// clock, the display and the GUI; "t app" alone lists them all.
// Numbers are decimal, 0x-hexadecimal or 0-octal (decimal where a line
// says so). 0, or -1 after the sub-command's usage line for missing or
// bad numbers.
int app_test_cmd(void* ctx, int argc, char** argv);

// A batch file's steps: "sleep N" (wait N ms), "key A B" (key event),
// "hmi W" (application word), "loop N" ... "end" (the lines between run N
// times; once for N 0 or 1; a loop inside a loop replaces it). Lines of
// two characters or less, lines starting with "#" and other lines are
// skipped; line ends are LF, CR LF or LF CR; the last line needs none.
enum { APP_BATCH_SLEEP = 1, APP_BATCH_KEY = 2, APP_BATCH_HMI = 3, APP_BATCH_LOOP = 201, APP_BATCH_END = 202 };
struct AppBatchStep {
  int code;
  uint32_t p1, p2;
};
// The number of command lines of text[0..size) (at most the steps).
int app_batch_count(const char* text, size_t size);
// Fills at most max steps from text, in file order: the count filled.
int app_batch_parse(const char* text, size_t size, AppBatchStep* steps, int max);
// What the steps do, and the log of a nested loop.
struct AppBatchOps {
  void (*sleep)(uint32_t ms);
  void (*key)(int code, int state);
  int (*hmi)(uint32_t word);
  void (*log)(const char* text);
};
// Runs the steps, waiting 100 ms (ops->sleep) after each.
void app_batch_run(const AppBatchStep* steps, int n, const AppBatchOps* ops);

#ifdef __cplusplus
extern "C" {
#endif
/* The adjustment store's hooks that "nvd OP MODULE [ADDRESS [VALUE]]"
 * calls (OP rd, wr, run, reload, save, dump; MODULE pref 1, lens 2,
 * sensor 3, aaa 4, another word -1; addresses of 16 bits). A build that
 * has an adjustment store sets them before the shell starts; this one has
 * none, and "nvd" answers "The FW didn't contain app_adj_OP
 * implementation." for an absent hook. */
extern int (*app_adj_rd)(int module, uint16_t address); /* the value */
extern int (*app_adj_wr)(int module, uint16_t address, uint8_t value);
extern int (*app_adj_run)(int module, uint16_t address);
extern int (*app_adj_reload)(int module, uint16_t address, uint32_t value);
extern int (*app_adj_save)(int module);
extern int (*app_adj_dump)(int module);

/* Starts the touch calibration screens, which never return (they end by
 * powering off). They own the application queue, so the application task
 * runs them: the call hands them over with HMSG_TOUCHCALI_START and
 * returns (0, or -1 when the queue refused the word). */
int t_app_touchcali(void);
#ifdef __cplusplus
}
#endif
