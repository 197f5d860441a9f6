/*
 * The FPN buffers as the calibration test command reaches them: the FPN
 * state back to its start, its information, a buffer's data and size, the
 * 1-bit BMP files of a buffer, the packed size a buffer's map would take,
 * the dump of its bad pixels and the FPN log switch. Each is one of the FPN
 * module's own operations (fpn_cal.h) under the name the test command
 * calls.
 *
 * Contexts: task context (the debug shell's task); a buffer is read or
 * written while the FPN module's map updates may run in the image-algorithm
 * task, as the factory commands do.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A buffer's map: its first byte and its size in bytes. */
typedef struct fpn_buffer_info {
  uint8_t* data;
  uint32_t size;
} fpn_buffer_info;

/* fpn_init again on the FPN site's buffer: the buffers hold no set, the
 * sets of the current sensor mode are loaded and the maps registered. 0,
 * or -1 (no FPN site buffer, the module refused the callback). */
int fpn_reinit(void);
/* Logs the pages, sets, buffers and modes (fpn_page_info). */
void fpn_print_info(void);
/* Buffer index's data and size: 0, or -1 for an index that is not an
 * allocated buffer (out untouched) or NULL. */
int fpn_get_buffer(uint32_t index, fpn_buffer_info* out);
/* A 1-bit BMP file (8-bit path) into buffer index, or the buffer's map into
 * a new BMP file (fpn_bmp_read, fpn_bmp_write); buffer must be the one
 * fpn_get_buffer gives for index. 0, or -1 (a file the map does not fit, a
 * file that does not open, a buffer that is not index's). */
int fpn_read_bmp(uint32_t index, const fpn_buffer_info* buffer, const char* file);
int fpn_write_bmp(uint32_t index, const fpn_buffer_info* buffer, const char* file);
/* The packed size of buffer index's map (fpn_predict_packed), or -1. */
int fpn_predict_packed_size(uint32_t index);
/* Buffer index's bad pixels: method 0 to the log, 1 their coordinates into
 * the file, 2 the map's rows into the file, 3 a BMP file (fpn_buffer_dump).
 * The bad-pixel count (0 for methods 2 and 3), or -1. */
int fpn_dump_badpixels(uint32_t index, uint32_t method, const char* file);
/* The FPN module's log switch: 1 prints its "[FPN APP] %s" lines. */
void fpn_set_app_debug(uint32_t value);

#ifdef __cplusplus
}
#endif
