/*
 * The image pipeline's side of the Imgtune tuning file: the table of its 48
 * REGs, the tuning data record their values live in, and the operations the
 * calibration tools reach through IMGTUNE_OPS: register the REGs, load a
 * file (imgtune_load), save one, apply a loaded file to the running
 * pipeline and collect the running pipeline's settings for a save.
 *
 * Every value moves through one command of the image-algorithm manager
 * (0xc50010xx) or of the sensor-image component (0xb60010xx, 0xb60011xx);
 * the image mode (0 video, 1 still, 2 low-ISO still, 3 high-ISO still)
 * selects which REGs take part. The high-ISO REGs' records are the filter
 * layer's own setting records (img_iso.h).
 *
 * Contexts: task context; one operation at a time (the calibration shell).
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct imgtune_ops {
  int (*register_all)(void);
  int (*load)(const uint16_t* path);
  int (*save)(const uint16_t* path);
  int (*apply)(uint32_t mode);
  int (*collect)(uint32_t mode);
} IMGTUNE_OPS;

extern const IMGTUNE_OPS imgtune_ops;

/* imgtune_init, then the REG table registered in order, then the tuning
 * data zeroed. 0. */
int imgtune_register_all(void);
/* Sends every present REG that takes part in the mode to the pipeline,
 * logging "[EXEC]%s" or "[SKIP]%s" for each. 0. */
int imgtune_apply(uint32_t mode);
/* Reads the pipeline's settings of the mode into the REGs and clears the
 * present flags of the REGs the mode leaves out. 0. */
int imgtune_collect(uint32_t mode);
/* Reads the vignette gain file (8-bit path) into the four tables whose bus
 * addresses the 20-byte vignette record holds at bytes 4-19, in table
 * order, stopping at the first that does not read whole (each failure
 * logged). 0. */
int imgtune_read_vignette(const char* path, uint8_t* record);
/* Writes the companion files of the colour-correction tables and the
 * vignette gains beside the text file (its path up to the first "." and
 * "_cc_reg.bin", "_cc_3d.bin", "_vignette_gain.bin"), names them in their
 * PARAMs, then writes the text file (UTF-16 path): what imgtune_save
 * returns. */
int imgtune_save_all(const uint16_t* path);

#ifdef __cplusplus
}
#endif
