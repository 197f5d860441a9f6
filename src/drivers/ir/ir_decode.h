/*
 * Decoders of infrared remote frames over the IR receiver's ring of widths
 * (ticks of about 77 us). Each takes the key code out and returns 0 for a
 * frame, 1 for an NEC repeat frame (key code 0), or -1 with key code 0xff
 * when no valid frame starts at the ring's read index.
 *
 *   0x10 ir_decode_sirc  Sony SIRC 12 bits: command | address << 16
 *   0x20 ir_decode_rc5   RC-5 bi-phase: command | address << 16, bits read
 *                        in mark-first sense (a bit whose first half is a
 *                        mark reads 1)
 *   0x30 ir_decode_nec   NEC 32 bits: bytes in order of arrival, each read
 *                        most significant bit first, byte 1 in bits 24-31
 *   0x40 ir_decode_aeha  Kaseikyo 48 bits: the four bytes after the vendor
 *                        code, read as for NEC
 */
#pragma once

#include <stdint.h>

#include "src/drivers/ir/ir.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The ring operations as the decoders name them. */
static inline uint16_t ir_pulse(uint32_t index) { return ir_ring_peek(index); }
static inline int ir_next(void) { return ir_ring_pop(); }
static inline int ir_skip(int n) { return ir_ring_skip(n); }

int ir_decode_sirc(uint32_t* code);
int ir_decode_rc5(uint32_t* code);
int ir_decode_nec(uint32_t* code);
int ir_decode_aeha(uint32_t* code);

#ifdef __cplusplus
}
#endif
