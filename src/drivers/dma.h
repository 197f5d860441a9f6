/*
 * The DMA controllers and the graphics DMA engine.
 *
 * First DMA controller (0xd8005000, line 15): channels 0-3, shared by the
 * peripheral drivers (the audio DAI uses 1 and 2). Second controller
 * (0xd8012000, line 33): one channel, used by the storage drivers. Both run
 * single transfers or descriptor chains; completion is reported by the
 * interrupt handler to the channel's event flag and to up to four handler
 * functions per channel.
 *
 * The graphics DMA engine (0xd8015000) runs linear and two-dimensional
 * copies from a hardware queue of up to eight operations; callers wait for
 * theirs or poll it by instance number.
 *
 * Addresses in descriptors and registers are 32-bit DRAM bus addresses.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DMA_CHANNELS 4u
#define DMA_RECORDS 5u /* channels 0-3 of the first controller, then the second's channel 0 */
#define DMA_HANDLERS 4u
#define DMA_DESC_SIZE 24u

/* Control word bits. */
#define DMA_CTRL_ENABLE 0x80000000u
#define DMA_CTRL_CHAIN 0x40000000u
#define DMA_CTRL_RESET 0x38000000u
#define DMA_COUNT_MASK 0x003fffffu

/* Report word bits of a chain descriptor and the stop mark of its attributes. */
#define DMA_REPORT_DONE 0x08000000u
#define DMA_REPORT_STOP 0x10000000u
#define DMA_ATTR_STOP 0x01000000u

/* The 24-byte hardware descriptor (little-endian words in DRAM). */
typedef struct dma_desc {
  uint32_t src;    /* source bus address */
  uint32_t dst;    /* destination bus address */
  uint32_t next;   /* next descriptor (bus address), 0 = a single transfer */
  uint32_t report; /* bus address of the descriptor's report word (chains) */
  uint32_t count;  /* bytes */
  uint32_t attr;   /* attribute bits, ORed with the count into the control word */
} DMA_DESC;

typedef void (*dma_handler_t)(uint32_t arg);

typedef struct dma_handler_slot {
  uint32_t enabled;
  dma_handler_t fn;
  uint32_t arg;
} DMA_HANDLER_SLOT;

typedef struct dma_chan {
  uint32_t status; /* status word copied by the interrupt handler */
  uint32_t unused;
  uint32_t busy;  /* 1 from the first start on */
  int16_t flag;   /* completion event flag */
  uint32_t count; /* handlers registered */
  DMA_HANDLER_SLOT slot[DMA_HANDLERS];
} DMA_CHAN;

/* The chain issued with dma_issue_chain. */
typedef struct dma_chain {
  uint32_t ch;
  uint32_t addr;  /* bus address of descriptor 0 */
  uint32_t count; /* descriptors */
  uint32_t size;  /* bytes, 24 x count */
  uint32_t index; /* current descriptor */
  uint32_t running;
  uint32_t completed; /* descriptors completed */
  uint32_t stopped;
} DMA_CHAIN;

/* Task context, once (peripheral start-up): clears the records, creates the
 * five completion flags, resets the channels, installs and enables dma_isr
 * (line 15) and dma2_isr (line 33). 0, or -1 when a flag cannot be made. */
int dma_init(void);

/* Any context. Start a single transfer (desc->next 0) or the chain at desc
 * (desc->next non-zero, desc in DRAM) on ch; return 0 without waiting, -1
 * for a channel out of range or a NULL desc. */
int dma_start(const DMA_DESC* desc, uint32_t ch);
int dma2_start(const DMA_DESC* desc, uint32_t ch);
int dma_start_chain(uint32_t desc_addr, uint32_t ch);
int dma2_start_chain(uint32_t desc_addr, uint32_t ch);

/* Task context, blocking. Waits for the channel's completion: 0 completed,
 * -1 the transfer failed (or bad channel), a negative kernel error of the
 * wait; a wait gives up after 5000 ms without an interrupt of the channel
 * with E_TMOUT (-50). */
int dma_wait(uint32_t ch);
int dma2_wait(void);
int dma_transfer(const DMA_DESC* desc, uint32_t ch);
int dma2_transfer(const DMA_DESC* desc, uint32_t ch);

/* Chain bookkeeping for a ring of descriptors (the external audio codec). */
int dma_issue_chain(uint32_t desc_addr, uint32_t ch, uint32_t count);
int dma_chain_mark_stop(void);
void dma_chain_handler(uint32_t arg);
void dma_chain_update(DMA_CHAIN* chain);
void dma_chain_get_state(uint32_t* out_completed, uint32_t* out_index, uint32_t* out_stopped);

/* Task context. Handler slots: add gives 0 or -1 (four used, bad channel);
 * remove of an unknown fn does nothing; enable/disable give 0 or -1 when fn
 * is not registered. */
int dma_add_handler(uint32_t ch, dma_handler_t fn, uint32_t arg);
int dma2_add_handler(dma_handler_t fn, uint32_t arg);
void dma_remove_handler(uint32_t ch, dma_handler_t fn);
void dma2_remove_handler(dma_handler_t fn);
int dma_enable_handler(uint32_t ch, dma_handler_t fn);
int dma_disable_handler(uint32_t ch, dma_handler_t fn);
int dma2_enable_handler(dma_handler_t fn);
int dma2_disable_handler(dma_handler_t fn);

/* Flag helpers: 0, or -1 on a kernel error (or bad channel). */
int dma_clear_flag(uint32_t ch);
int dma_set_flag(uint32_t ch); /* iset_flg in a handler, set_flg in a task */
int dma2_set_flag(void);

/* 0 when bits 22-31 of *status are 0x18400000 (chain) or 0x08400000
 * (single), else -1. The first argument is ignored. */
int dma_check_report(uint32_t ignored, const uint32_t* status, int chain);
/* Sets bit 22 of channel 1's status register and clears it again. */
void dma_pulse_ch1(void);

/* Interrupt handlers (lines 15 and 33). */
void dma_isr(uintptr_t arg);
void dma2_isr(uintptr_t arg);

/* Read-only views for the diagnostics and tests. */
const DMA_CHAN* dma_chan_info(uint32_t record);
const DMA_CHAIN* dma_chain_info(void);

/* ---- graphics DMA ---- */

#define GDMA_RING 8u
#define GDMA_LINEAR 0u
#define GDMA_2D 1u
#define GDMA_2D_BLEND 2u

typedef struct gdma_desc {
  uint32_t src;
  uint16_t src_pitch;
  uint32_t src2;
  uint16_t src2_pitch;
  uint32_t dst;
  uint16_t dst_pitch;
  uint16_t width;  /* bytes */
  uint16_t height; /* rows */
  uint8_t param;
  uint8_t wait; /* 1: return only after completion */
  uint8_t type; /* GDMA_LINEAR, GDMA_2D, GDMA_2D_BLEND */
} GDMA_DESC;

typedef struct gdma_state {
  uint32_t busy; /* bit per instance number 0-31 */
  uint32_t issued;
  uint32_t next;
  uint32_t last_count;
  uint32_t wr; /* ring write index 0-7 */
  int32_t ring[GDMA_RING];
  int16_t mutex;
} GDMA_STATE;

/* Task context, once: clears the state, creates the mutex. 0 or -1. */
int gdma_init(void);
/* Task context. Queues the operation: the instance number (wait 0), 0 once
 * it completed (wait 1), -1 when eight are outstanding or every instance is
 * busy, -2 for a width or height of 0 or an unknown type, -3 when (wait 1)
 * the engine has not finished it within 1000 ms. */
int gdma_copy(const GDMA_DESC* desc);
/* Task context: 1 once the instance completed (its number is free again), else 0. */
int gdma_is_done(int instance);
/* The graphics utilities' poll of an instance: frees it once it completed
 * and reports 1, else 0 (gdma_is_done). */
int gdma_alloc(int instance);
uint32_t gdma_outstanding(void);
void gdma_start_op(uint32_t type);
/* Task context. Copies len bytes: the unaligned head and the tail below 32
 * bytes by the CPU, the rest by the engine in 8 KiB-wide rows, with the data
 * cache cleaned and invalidated around each operation. Buffers outside DRAM
 * are copied by the CPU, and so is any part the engine fails. 0. */
int gdma_memcpy_large(const void* src, void* dst, uint32_t len);
const GDMA_STATE* gdma_state_info(void);

/* Static state back to that of a fresh boot (the simulated machine keeps
 * static storage across a power cycle). */
void dma_reset_state(void);

#ifdef __cplusplus
}
#endif
