/*
 * The debugger's next-instruction tables: which addresses an ARM or Thumb
 * instruction can pass control to, so that a breakpoint can be stepped
 * over by trapping every successor.
 *
 * Each table is an ordered list {mask, value, handler}; the first entry
 * with (instruction AND mask) = value decides. A handler returns
 * DBG_NEXT_SEQ (not a branch: only the sequential successor),
 * DBG_NEXT_BOTH (conditional: the sequential successor and the target) or
 * DBG_NEXT_TARGET (always the target), with the target address and its
 * instruction set. ARM handlers give DBG_NEXT_TARGET only for the
 * condition "always" (0xe) and the unconditional space (0xf).
 *
 * A Thumb instruction is given as the halfword at the address in bits
 * 0-15 and the next halfword in bits 16-31 (the little-endian word at the
 * address), so that BL/BLX pairs are seen whole.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DBG_NEXT_SEQ 0
#define DBG_NEXT_BOTH 1
#define DBG_NEXT_TARGET 2

/* The registers a handler may read: r[15] is the address of the
 * instruction itself (handlers add the pipeline offset); read32 reads a
 * word of target memory (0, or negative when it cannot). */
typedef struct dbg_cpu_view {
  uint32_t r[16];
  uint32_t cpsr;
  uint32_t spsr;
  int (*read32)(uint32_t addr, uint32_t* value);
} dbg_cpu_view;

typedef int (*dbg_next_fn)(uint32_t insn, const dbg_cpu_view* cpu, uint32_t* target, int* thumb);

typedef struct dbg_next_entry {
  uint32_t mask;
  uint32_t value;
  dbg_next_fn handler;
} dbg_next_entry;

extern const dbg_next_entry dbg_next_arm[];
extern const unsigned dbg_next_arm_count;
extern const dbg_next_entry dbg_next_thumb[];
extern const unsigned dbg_next_thumb_count;

/* Number of set bits of each byte value (register lists). */
extern const uint8_t dbg_bit_count[256];

/* The successors of the instruction at cpu->r[15]: writes up to two
 * {address, thumb} pairs, the sequential successor first when it is kept,
 * and returns how many (1 or 2). The sequential successor is the address
 * + 4 (ARM), + 2 (Thumb), or + 4 for the first half of a BL/BLX pair. A
 * handler that cannot read the memory it needs keeps only the sequential
 * successor. */
int dbg_successors(uint32_t insn, int thumb, const dbg_cpu_view* cpu, uint32_t addr[2], int is_thumb[2]);

/* The sequential successor alone. */
uint32_t dbg_sequential(uint32_t insn, int thumb, uint32_t pc);

#ifdef __cplusplus
}
#endif
