/*
 * The image pipeline's tone curve: a 1540-byte record whose first 1536
 * bytes are three tables of 256 16-bit entries (little-endian), packed into
 * the pipeline's 256 curve words (entry i of the first table in bits 0-9,
 * of the second in bits 10-19, of the third from bit 20). The loader keeps
 * a copy of the whole record; handing the words to the DSP belongs to the
 * running image pipeline, which is not there yet.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define IMG_TONE_CURVE_BYTES 1540u
#define IMG_TONE_CURVE_ENTRIES 256u

/* Packs and keeps the curve. 0, -1 for NULL. Task context. */
int img_load_tone_curve(const uint8_t* curve);
/* Curve word i of the last curve loaded (0 beyond the table). */
uint32_t img_tone_curve_word(uint32_t i);
/* The copy of the last curve loaded (all zero before the first). */
const uint8_t* img_tone_curve(void);

#ifdef __cplusplus
}
#endif
