// Flash I/O arbitration: the SoC's flash I/O controller (0xd8001000) carries
// the raw NAND and the SD host's card slots over shared pins and one DMA
// path. Every NAND and SD request selects its route under the controller
// mutex; the controller's two interrupts (line 16 command done, line 17 DMA
// done) complete NAND requests through the NAND host's event flag.
//
// Also here: the flash I/O owner word of the build (-1: no card keeps the
// firmware's storage, so the sector-media table stays empty), the
// sector-media partition table accessors, and the DMA set-up of NAND data
// transfers.
//
// Contexts: fio_select/unselect and the set-ups in tasks; the *_done
// helpers and the handlers in interrupt context.
#pragma once

#include <stdint.h>
#include "src/arch/soc_map.h"

#define FIO_BASE SOC_FIO_BASE
#define FIO_CTRL (FIO_BASE + 0x000)
#define FIO_STATUS (FIO_BASE + 0x004)
#define FIO_DMA_CTRL (FIO_BASE + 0x080)
#define FIO_DMA_ADDR (FIO_BASE + 0x084)
#define FIO_DMA_STATUS (FIO_BASE + 0x08c)
#define FIO_NAND_CTRL (FIO_BASE + 0x120)
#define FIO_NAND_CMD (FIO_BASE + 0x124)
#define FIO_NAND_TIMING0 (FIO_BASE + 0x128)
#define FIO_NAND_STATUS (FIO_BASE + 0x140)
#define FIO_NAND_ID (FIO_BASE + 0x144)
#define FIO_NAND_CB_DST (FIO_BASE + 0x148)
#define FIO_NAND_DONE (FIO_BASE + 0x150)
/* Chip-enable control: bit 0 lets the controller drive the extra chip
 * enables CE1-CE3 (pins 47, 52, 53 in their controller function), so that
 * commands addressed past the first bank reach dies 1-3; clear, only CE0
 * (bank 0) is driven. */
#define FIO_NAND_CE (FIO_BASE + 0x154)
#define FIO_NAND_CE_EXTRA 0x1u
#define FIO_FIFO_BUS SOC_FIO_FIFO_PHYS /* the controller's data FIFO as the DMA engine sees it */
#define FIO_CMD_IRQ 16u
#define FIO_DMA_IRQ 17u

#define SM_PARTS 20u

/* One entry of the sector-media partition table: start and size in sectors. */
typedef struct sm_part {
  uint32_t start;
  uint32_t size;
} sm_part;

typedef int (*sm_io_fn)(uint8_t* buf, uint32_t sector, uint32_t count);

typedef struct sm_ptb {
  sm_part part[SM_PARTS];
  uint32_t dev_param; /* 1 once the sector media were set up */
  uint32_t dev;       /* owner slot, 3 or 11 */
  uint32_t sector_size;
  uint32_t capacity;
  sm_io_fn read;
  sm_io_fn write;
} sm_ptb;

/* The route and DMA part of one NAND request (filled by the NAND driver). */
typedef struct fio_dma_req {
  uint32_t addr_word; /* flash address register value */
  void* buf;
  uint32_t len;
  uint32_t dma_status; /* latched by fio_nand_dma_done */
} fio_dma_req;

extern "C" {
/* Task context. Creates the controller mutex (storage start-up); 0 or -1. */
int fio_init(void);
/* Modes 0-4 route the controller (0 NAND, 3/4 SD slot 0/1), 5 only locks.
 * The calling task holds the controller (its mutex, waiting for it) from
 * its select to the matching unselect, whatever lock says: the routes of a
 * task's unlocked selects (the SD host's bus set-ups between requests)
 * cannot land in another task's request. Selects of the holder nest. */
void fio_select(int mode, int lock);
void fio_unselect(int lock);
/* The flash I/O owner word: -1 in this build. */
int fio_get_owner(void);
/* Start-up dummy transfer of the controller. */
void nand_dummy_xfer(void);
/* DMA set-up of a NAND data transfer; non-zero when the buffer is not
 * 8-byte aligned and the bounce area is used. */
int fio_dma_read_setup(fio_dma_req* req, void* bounce);
int fio_dma_write_setup(fio_dma_req* req, void* bounce);
/* Waits for the flash DMA channel: 0 or negative. */
int fio_dma_wait(void);
/* Decodes a latched DMA status: -2 bit 26, -3 bit 25, 0 bit 24, else -1. */
int fio_dma_status_result(uint32_t status);
/* Interrupt context: command done (line 16) and DMA done (line 17). */
void fio_nand_cmd_done(void);
void fio_nand_dma_done(void);
void fio_cmd_isr(uintptr_t arg);
void fio_dma_isr(uintptr_t arg);
/* Installs and enables the two handlers (storage start-up); 0 or -1. */
int fio_install_irqs(void);

/* Sector-media partition table. */
sm_ptb* ptb_get_table(void);
sm_part* ptb_get_part(uint32_t i);
uint32_t ptb_get_dev_param(void);
uint32_t ptb_get_part_size(uint32_t i);
uint32_t sm_get_capacity(int slot);
int ptb_part_read(uint32_t i, uint8_t* buf, uint32_t sector, uint32_t count);
int ptb_part_write(uint32_t i, uint8_t* buf, uint32_t sector, uint32_t count);
int ptb_part_erase(uint32_t i);
void sm_default_layout(uint32_t* out);
/* The sector-media partitions by number for their users (the shell, the
 * NVD): sectors of partition n (n = SM_PARTS: the whole device), sectors
 * relative to the partition's first one (-1 past its end), and the
 * partition zeroed in runs of 16 sectors. */
static inline uint32_t sm_total_sectors(uint32_t n) { return ptb_get_part_size(n); }
static inline int sm_read_sectors(uint32_t n, uint8_t* buf, uint32_t sector, uint32_t count) {
  return ptb_part_read(n, buf, sector, count);
}
static inline int sm_write_sectors(uint32_t n, uint8_t* buf, uint32_t sector, uint32_t count) {
  return ptb_part_write(n, buf, sector, count);
}
static inline int sm_erase_partition(uint32_t n) { return ptb_part_erase(n); }
/* Sets up the card of slot 3 (host 0 position 0) or 11 (position 1) as
 * sector media: initialises the card and lays out the 20 entries. 0; the
 * card initialisation's error, or -1 (no card, another slot, too small);
 * a negative slot does nothing. Task context (storage start-up). */
int sm_dev_init(int slot);
/* Static state back to that of a fresh boot. */
void fio_reset_state(void);
}
