// The capture's maker note: before a photograph is taken the record screen
// writes the exposure and focus numbers of that moment into the still
// muxer's item 270 (the picture's description text), so that a photograph
// read back on a computer tells how the camera exposed and focused it.
// Application main task.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The maker note's item and size. */
#define APP_MAKERNOTE_ITEM 270u
#define APP_MAKERNOTE_SIZE 256u

/* Formats "%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d": the firmware's preference
 * version (833), fields 0, 1, 2, 3 and 5 of the still pipeline's exposure
 * information, words 0, 1 and 2 of the lens's focus status, the sum of the
 * 40 focus statistic values and word 1 of the lens's zoom status; hands
 * the text to the still muxer as item 270 of 256 bytes (NUL behind the
 * text). The muxer's result. */
int app_makernote_write_capture(void);
/* The text of the last write (NUL-terminated). */
const char* app_makernote_text(void);
/* The camera's identity in its still pictures: Make (tag 0x10f) the
 * maker's name, Model (0x110) "DV", 32 bytes each. */
void HXC_Set_Makernote_Identity(void);

#ifdef __cplusplus
}
#endif
