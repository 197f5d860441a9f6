/*
 * t ia2: the image-algorithm side of the camera from the debug shell. The
 * dispatcher test_ia2 finds the option in its table and runs its handler:
 * the 3A switches and flicker measurement (-3a), the FPN debug switches
 * (-fpn), the vignette tables (-vnc), the exposure module (-exp), the
 * digital zoom (-dzoom), the warp engine (-warp), the image stabiliser
 * (-eis, img_ia2_eis.h), the start-of-frame timing (-sof), the scene, AE,
 * AWB and image-adjust test words (-sc, -ae, -awb, -adj), the AF statistics
 * (-af), the lens motors (-lens), the sensor read-out phase (-readout) and
 * the slow-shutter step test (-ssh).
 *
 * Contexts: the debug shell's task; the warp and slow-shutter statics have
 * no lock.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The handler registered as "ia2": 0 for every option it found (whatever
 * the option answered), -1 with the option list otherwise. */
int test_ia2(void* env, int argc, char** argv);

/* A warp table handed to the pipeline: the file's 64-byte header and its
 * grid behind it. */
typedef struct ia2_warp_table {
  const uint8_t* header;
  const uint8_t* grid;
} ia2_warp_table;

/* Loads the two warp files into their buffers of pool 1 (a file already
 * loaded under the same name and size is kept) and points the two table
 * records at them: 1 when the second name is empty or the first (both
 * records at warp 1), 0 with two tables, -1 when a file cannot be read. */
int ia2_load_warp_files(const char* warp1, const char* warp2, ia2_warp_table* t1, ia2_warp_table* t2);

/* The test warp file's bytes as t ia2 -warp 1 writes it (11,908 bytes):
 * its 64-byte header and 47 rows of 63 {dx, dy} entries. */
enum { IA2_TEST_WARP_COLS = 63, IA2_TEST_WARP_ROWS = 47, IA2_TEST_WARP_BYTES = 64 + 63 * 47 * 4 };

/* Back to power-on: no warp buffers (their blocks are forgotten, not
 * released), slow-shutter upsampling 1 (tests). */
void test_ia2_reset(void);
/* The value of category index (0-9) in the key file "D:\cat.txt": its first
 * 96 bytes read "key <category> <value>"; 0 for any miss. */
uint16_t ia2_key_file_value(long index);

#ifdef __cplusplus
}
#endif
