/*
 * Small platform routines: an interrupt acknowledge with a bound check (and
 * a 16-bit variant) and two memory-copy front ends over the graphics DMA.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Any context. Acknowledges line (below 191) with the CPU interrupt mask
 * set around it: 0; 191 or more: -17 (E_PAR), nothing touched. */
int irq_ack_bounded(uint32_t line);
int16_t irq_ack_s16(uint32_t line);
/* Any context. The platform's input flag: set by the video input when an
 * external source is present, cleared by its image manager. */
void platform_flag_clear(void);
void platform_flag_set(void);
uint32_t platform_flag_get(void);
/* Task context. Copies size x count bytes with gdma_memcpy_large (a product
 * beyond 32 bits goes block by block). 0. */
int gdma_copy_blocks(const void* src, void* dst, uint32_t size, uint32_t count);
/* Task context. Copies rows lines of width bytes, line by line: head up to
 * the destination's 32-byte boundary and tail below 32 bytes by the CPU,
 * whole 8 KiB rows by two-dimensional and the rest of the 32-byte units by
 * one linear graphics-DMA operation. rows <= 0 copies nothing. 0. */
int gdma_copy_2d(const void* src, uint32_t src_pitch, void* dst, uint32_t dst_pitch, uint32_t width, int rows);

#ifdef __cplusplus
}
#endif
