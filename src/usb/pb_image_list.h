// The pictures a PictBridge printer is offered: one list of 8-bit paths
// that the application fills before the class starts (single files, or
// the media files of one directory) and the kit reads at its start. The
// list lives across PictBridge runs until it is emptied. No lock: the
// application writes it, the kit reads it during its start.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0; 1 for a null path (nothing added); 0x00100002 when no node can be had. */
int pb_image_list_append(const char* path);
const char* pb_image_list_first(void);
const char* pb_image_list_next(void);
void pb_image_list_free(void);
uint32_t pb_image_list_count(void);
/* Back to power-on: empty, without giving anything back (a fresh
 * simulated boot keeps static storage, not the pools). */
void pb_image_list_reset(void);

/* The commands: a 16-bit path converted and added; the media files of a
 * 16-bit directory (0 after a complete walk, the search's status when the
 * directory cannot be searched, -1 on a null argument or a failure);
 * emptying the list (its path texts given back). */
int pb_add_image(const uint16_t* path);
int pb_add_image_dir(const uint16_t* dir);
int pb_clear_images(void);

#ifdef __cplusplus
}
#endif
