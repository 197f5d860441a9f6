// The NAND driver: identifies the raw NAND behind the flash I/O controller
// from the chip table, derives its geometry, programs the controller's
// timing and runs single NAND commands (reset, read ID, read status, erase,
// copy-back, page read, page program) as requests that complete by
// interrupt. The page operations (flash_ops.h) sit on top of it; the
// storage layout (nand_layout.h) is derived from its geometry.
//
// Contexts: requests in tasks (each takes the flash I/O controller in NAND
// mode for its duration); nand_strerror anywhere.
#pragma once

#include <stdint.h>

#include "src/fio/fio.h"
#include "src/fio/nand/nand_chip_table.h"

#define NAND_OP_DRIVER_ER (-1)
#define NAND_OP_ERASE_ER (-2)
#define NAND_OP_PROG_ER (-3)
#define NAND_OP_READ_ER (-4)
#define NAND_OP_WP_ER (-5)
#define NAND_OP_NOT_READY_ER (-6)
#define NAND_OP_MARK_BBLK_ER (-7)

#define NAND_PARTS 5u /* storage partitions: raw, stg2, stg, prf, cal */
#define NAND_HOST_OPS 12u

/* NAND status byte. */
#define NAND_STATUS_FAIL 0x01u
#define NAND_STATUS_READY 0x40u
#define NAND_STATUS_NOT_WP 0x80u

/* Transfer types of the page operations. */
#define NAND_XFER_MAIN 0u
#define NAND_XFER_SPARE 1u
#define NAND_XFER_MAIN_ECC 2u /* main area; the controller keeps the check bytes in the spare */
#define NAND_XFER_SPARE_CHK 3u
#define NAND_XFER_RECORD 4u     /* whole page records (main then spare), check bytes by the controller */
#define NAND_XFER_RECORD_RAW 5u /* whole page records as stored: no correction, check bytes as read */

/* Storage partition layout record: five arrays of five (index order). */
typedef struct nand_layout {
  uint32_t start[NAND_PARTS];
  uint32_t blocks[NAND_PARTS];
  uint32_t spare[NAND_PARTS];
  uint32_t zones[NAND_PARTS];
  uint32_t tbl_copies[NAND_PARTS];
} nand_layout;

/* Geometry of one storage partition, as the translation layer reads it. */
typedef struct nand_part_geo {
  uint32_t start;
  uint32_t tbl_start; /* table (snapshot) area start, 0 without one */
  uint32_t tbl_blocks;
  uint32_t tbl_pages; /* pages per table copy */
  uint32_t zone_start;
  uint32_t zone_blocks;
  uint32_t zones;
  uint32_t blocks; /* partition blocks */
  uint32_t blocks_per_zone;
  uint32_t lblocks_per_zone;
  uint32_t spare_per_zone;
} nand_part_geo;

struct nand_device;
/* The host operations in their fixed slot order (slots 4 and 9 are not
 * supported by this controller and answer -1). */
typedef struct nand_host_ops {
  int (*reset)(struct nand_device* dev);
  int (*read_id)(struct nand_device* dev, uint32_t hi, uint32_t lo, uint32_t* id);
  int (*pre_init_read_id4)(struct nand_device* dev, uint32_t* id);
  int (*read_status)(struct nand_device* dev, uint32_t hi, uint32_t lo, uint32_t* status);
  int (*unsupported4)(struct nand_device* dev);
  int (*get_status)(struct nand_device* dev, uint32_t* status);
  int (*copyback)(struct nand_device* dev, uint32_t hi, uint32_t lo, uint32_t dst, uint8_t flag);
  int (*erase)(struct nand_device* dev, uint32_t hi, uint32_t lo, uint8_t flag);
  int (*read)(struct nand_device* dev, uint32_t hi, uint32_t lo, void* buf, uint32_t len, uint32_t xfer,
              uint32_t spare_mode, uint8_t flag);
  int (*unsupported9)(struct nand_device* dev);
  int (*program)(struct nand_device* dev, uint32_t hi, uint32_t lo, const void* buf, uint32_t len, uint32_t xfer,
                 uint32_t spare_mode, uint8_t flag);
  int (*write_timing)(struct nand_device* dev);
} nand_host_ops;

typedef struct nand_device {
  uint32_t id;
  char name[64];
  int32_t chip_index; /* -1: the built-in configuration */
  uint32_t config;    /* configuration word in use (bank bits set) */
  uint8_t probed;
  uint32_t one[2];
  uint32_t banks;
  int32_t unset[2];
  uint8_t out_of_space;
  uint32_t page_size, spare_size, page_with_spare, sector_size, pages_per_block, sectors_per_page, sectors_per_block;
  uint32_t geometry[7]; /* blocks per zone, again, blocks per bank, zones per bank, total blocks, total zones,
                           zones per bank */
  uint32_t plane_mask, copyback;
  uint32_t ctrl[7];
  nand_layout layout;
  nand_part_geo part[NAND_PARTS];
  uint32_t timing[6];
  const nand_host_ops* ops;
} nand_device;

/* The current request of the host. */
typedef struct nand_request {
  uint32_t status;
  uint32_t cmd;
  uint32_t caller[2];
  uint32_t addr_hi, addr_lo;
  uint32_t cb_dst;
  void* buf;
  uint32_t len;
  uint32_t xfer;
  uint32_t spare_mode;
  uint8_t flag;
  uint32_t* result;
  fio_dma_req dma;
} nand_request;

typedef struct nand_host {
  int16_t flag;
  nand_device dev;
  nand_request req;
  uint32_t read_retries; /* reads that needed a retry */
  uint32_t read_worst;   /* most attempts one read took */
} nand_host;

extern "C" {
/* Task context, once at storage start-up: the host record, its event flag,
 * GPIO 39 low, the boot device and, for NAND, nand_tsr_init. 0 or -1. */
int flash_host_init(void);
int nand_tsr_init(void);
int nand_dev_init(nand_device* dev);
int nand_probe_chip(nand_device* dev);
nand_device* nand_get_dev(void);
int nand_is_probed(void);
void nand_clear_dev(nand_device* dev);
void nand_retiming(void);
/* The clock-change callback that runs nand_retiming (registered once by
 * nand_dev_init for core-clock events). */
void nand_clock_changed(void* arg, uint32_t event, uint32_t value);
const char* nand_strerror(int code);
uint32_t nand_ns_to_cycles(int adjust, uint32_t ns);
/* Packs 23 nanosecond timings into the six timing words. */
void nand_pack_timing(const uint32_t* ns, uint32_t* words);

/* Host operations (slots of the device's table). */
int nand_tsr_reset(nand_device* dev);
int nand_tsr_read_id(nand_device* dev, uint32_t hi, uint32_t lo, uint32_t* id);
int nand_tsr_pre_init_read_id4(nand_device* dev, uint32_t* id);
int nand_tsr_read_status(nand_device* dev, uint32_t hi, uint32_t lo, uint32_t* status);
int nand_tsr_get_status(nand_device* dev, uint32_t* status);
int nand_tsr_copyback(nand_device* dev, uint32_t hi, uint32_t lo, uint32_t dst, uint8_t flag);
int nand_tsr_erase(nand_device* dev, uint32_t hi, uint32_t lo, uint8_t flag);
int nand_tsr_read(nand_device* dev, uint32_t hi, uint32_t lo, void* buf, uint32_t len, uint32_t xfer,
                  uint32_t spare_mode, uint8_t flag);
int nand_tsr_program(nand_device* dev, uint32_t hi, uint32_t lo, const void* buf, uint32_t len, uint32_t xfer,
                     uint32_t spare_mode, uint8_t flag);
int nand_tsr_write_timing(nand_device* dev);

/* For the flash I/O interrupts. */
int16_t nand_host_flag(void);
fio_dma_req* nand_host_dma(void);
const nand_host* nand_host_info(void);
/* Static state back to that of a fresh boot. */
void nand_reset_state(void);
}
