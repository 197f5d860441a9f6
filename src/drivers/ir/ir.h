/*
 * The infrared receiver (0xd9006000, line 22, input pin 35).
 *
 * The receiver measures mark and space widths in ticks of the 13,000 Hz IR
 * clock (about 77 us) into a FIFO. The driver moves them into a 512-entry
 * ring from its interrupt handler and from a 250 ms cyclic handler, runs the
 * selected protocol decoder over the ring, and hands every decoded key code
 * to up to eight callbacks through peri_task.
 *
 * Ring policy: the ring keeps at most 511 unconsumed widths; when it is
 * full, each new width drops the oldest one.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define IR_RING_SIZE 512u
#define IR_CALLBACKS 8u
#define IR_LINE 22u
#define IR_PIN 35u

/* Protocol selectors of ir_set_protocol. */
#define IR_PROTO_SIRC 0x10u
#define IR_PROTO_RC5 0x20u
#define IR_PROTO_NEC 0x30u
#define IR_PROTO_AEHA 0x40u

typedef void (*ir_callback_t)(uint32_t code);
/* A decoder: reads from the ring's read index, consumes a complete frame,
 * stores its key code and returns 0 or more; negative when no frame starts
 * at the read index. */
typedef int (*ir_decoder_t)(uint32_t* code);

/* Task context, once (peripheral start-up). 0. */
int ir_init(void);
/* Task context: restarts and re-enables the receiver. */
void ir_enable(void);
/* Task context. add: 0, or -1 (not initialised, NULL, eight in use);
 * remove clears every slot holding fn. */
int ir_add_callback(ir_callback_t fn);
void ir_remove_callback(ir_callback_t fn);
/* Task context: empties the ring and installs the decoder of p (an unknown
 * p keeps the current one). */
void ir_set_protocol(uint32_t p);
/* The selector of the decoder installed. */
uint32_t ir_get_protocol(void);

/* Ring access for the decoders (handler context, from ir_isr). */
uint16_t ir_ring_peek(uint32_t index); /* 0 when index is the write index */
int ir_ring_pop(void);                 /* 0, -1 when the ring is empty */
int ir_ring_skip(int n);               /* the last pop's result; 0 for n <= 0 */
uint32_t ir_ring_read_index(void);
uint32_t ir_ring_write_index(void);

/* Interrupt handler of line 22; also run by the 250 ms cyclic handler. */
void ir_isr(uintptr_t arg);

/* Static state back to that of a fresh boot. */
void ir_reset_state(void);

#ifdef __cplusplus
}
#endif
