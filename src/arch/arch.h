/*
 * The firmware's only way to the hardware: register access by address, DRAM
 * bus addresses, the CP15 coprocessor, the debug communications channel, the CPU status register's interrupt
 * mask, and stopping the core.
 *
 * On the device these are volatile accesses and coprocessor instructions;
 * the host build routes them to the simulated machine. Nothing else in the
 * firmware knows which of the two it runs on.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Register access by (virtual) bus address. An address nothing answers
 * raises a data abort; a read then gives 0. */
uint8_t reg_read8(uint32_t addr);
uint16_t reg_read16(uint32_t addr);
uint32_t reg_read32(uint32_t addr);
void reg_write8(uint32_t addr, uint8_t value);
void reg_write16(uint32_t addr, uint16_t value);
void reg_write32(uint32_t addr, uint32_t value);

static inline void reg_set32(uint32_t addr, uint32_t bits) { reg_write32(addr, reg_read32(addr) | bits); }
static inline void reg_clr32(uint32_t addr, uint32_t bits) { reg_write32(addr, reg_read32(addr) & ~bits); }

/* DRAM: bus address <-> pointer. dram_ptr gives NULL outside DRAM;
 * dram_bus gives 0 for a pointer that is not into DRAM. */
#define DRAM_BASE 0xc0000000u
#define DRAM_SIZE 0x08000000u
void* dram_ptr(uint32_t bus);
uint32_t dram_bus(const void* ptr);

/* CP15: MRC/MCR p15, op1, Rd, CRn, CRm, op2. */
uint32_t cp15_read(unsigned crn, unsigned op1, unsigned crm, unsigned op2);
void cp15_write(unsigned crn, unsigned op1, unsigned crm, unsigned op2, uint32_t value);

/* The core's debug communications channel (CP14 c0 and c1): the status
 * word (bit 0 a word from the debugger waits, bit 1 the word last written
 * has not been taken yet), the waiting word, and one word to the debugger. */
uint32_t dcc_status(void);
uint32_t dcc_read(void);
void dcc_write(uint32_t word);

/* CPU status register, I bit. The mask does not nest: an enable always
 * enables. cpu_irq_save returns the previous I bit (1 masked) and masks. */
void arch_irq_disable(void);
void arch_irq_enable(void);
uint32_t arch_irq_save(void);
void arch_irq_restore(uint32_t was_masked);
int arch_irq_masked(void);
uint32_t arch_cpsr(void);

/* Calls the code at virtual address addr with four argument words and
 * returns its result word (r0). An address that does not translate raises
 * a prefetch abort, code the core cannot execute an undefined instruction
 * exception; the call then gives 0 if the handler returns. */
uint32_t arch_call_code(uint32_t addr, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3);

/* The last statement of a CPU exception handler that changes where the
 * core goes on (as a handler does by editing its saved registers before
 * returning). The exception frame of a code call holds its arguments in
 * r0-r3. arch_exc_resume: the core continues at pc with r0-r3 (a code
 * call fetches there again). arch_exc_complete: the call that faulted is
 * finished with result r0. Without either the handler returns past the
 * faulting instruction. Only an undefined instruction met by a code call
 * is resumed or completed; other exceptions return as before. */
void arch_exc_resume(uint32_t pc, const uint32_t r[4]);
void arch_exc_complete(uint32_t r0);

/* Hand-over to another image: the core continues at the code image that
 * starts at bus address addr (MMU and data cache off), with r0-r2 as given.
 * Never returns. On the host the image's bytes begin with a code head that
 * is checked against DRAM before its code is loaded and its entry called; a
 * mismatch is an undefined instruction at addr, as garbage code would be. */
void arch_start_image(uint32_t addr, uint32_t r0, uint32_t r1, uint32_t r2) __attribute__((noreturn));
/* A restart with another kernel: the code image of len bytes that lies at
 * bus address addr becomes the code the core runs, as after a reset
 * (interrupts, caches and MMU off). Never returns. On the device a copy
 * routine behind the image jumps there; on the host the machine restarts
 * with that image as its kernel (the rest of the board as a chip reset
 * leaves it). */
void arch_restart_image(uint32_t addr, uint32_t len) __attribute__((noreturn));
/* A position-independent image (the HAL) now lies at bus address addr, len
 * bytes: its entries become callable. On the device this is nothing (the
 * code is the bytes); on the host the code the image's bytes carry behind
 * their code head is loaded. An image whose bytes do not check leaves no
 * code: calling an entry is then an undefined instruction. */
void arch_code_attach(uint32_t addr, uint32_t len);
/* The exception vectors of a bare-metal image (the boot loader): the IRQ
 * entry and one entry for every other exception (the kernel's def_exc
 * numbers, the faulting address). */
typedef void (*arch_irq_entry)(void);
typedef void (*arch_exc_entry)(unsigned excno, uint32_t addr);
void arch_set_vectors(arch_irq_entry irq, arch_exc_entry exc);

/* Mask interrupts and stop the core for good. */
void arch_halt(void) __attribute__((noreturn));
/* Raise an undefined-instruction exception at this point. */
void arch_undefined_instruction(void);
/* Wait for an interrupt (the core sleeps until something happens). */
void arch_wait_for_interrupt(void);

#ifdef __cplusplus
}
#endif
