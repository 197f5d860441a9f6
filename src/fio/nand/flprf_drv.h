// The NAND block driver's record of one instance, shared by its parts
// (flprf.cpp driver entries, flprf_volume.cpp volume check, flprf_format.cpp
// format, flprf_media.cpp media slots and storage-task steps).
#pragma once

#include <stdint.h>

#include "kit/fat/include/pf_api.h"
#include "src/fio/nand/flprf.h"
#include "src/fio/flusher.h"
#include "src/fio/scardmgr.h"

// One statistics set: bytes, times (ms) and transfer-size histograms (a
// transfer of n sectors counts in the smallest bucket i with 2^i >= n, at
// most 15).
struct flprf_iostat {
  uint32_t enabled;
  uint64_t rd_bytes, wr_bytes;
  uint32_t rd_ms, wr_ms;
  uint32_t rd_hist[16], wr_hist[16];
};

struct flprf_drv {
  pdm_disk* disk;
  pdm_partition* part;
  pf_drive_entry desc;
  pf_cache_setting cache;
  void* cache_buf;  // the kit's page buffer
  void* cache_raw;
  void* cache_desc;  // its descriptor area
  void* cache_desc_raw;
  uint32_t partition_type;
  uint8_t sector0[512];
  uint8_t boot[512];
  scardmgr_slot_driver slot;
  // FAT32 FSINFO cache of the volume.
  uint8_t fsi[512];
  uint8_t fsi_enabled, fsi_valid, fsi_dirty, fsi_was_on;
  uint32_t fsi_count;  // cached writes since the last write-through
  int16_t fsi_lock;
  flusher_request wb;
  // Statistics: set 1, and set 2 from memory pool 1 while it is on.
  flprf_iostat stats1;
  flprf_iostat* stats2;
  uint32_t stats2_on;
  // The held run of one translation block (flprf_hold.cpp): its buffer of
  // hold_spb sectors, kept over a new set-up, and the sectors held.
  uint8_t* hold_buf;
  void* hold_raw;
  uint32_t hold_spb, hold_first, hold_count;
  int16_t hold_lock;
  uint8_t hold_no_buffer;
  flusher_request hold_wb;
  // The run that completed its block, written behind the caller's back by
  // the flusher task (or by the first caller that needs the flash before
  // the flusher took it): its own buffer (the other half of the held run's
  // pair), the run, whether it waits (1) or is being written (2), the
  // failure not yet reported to a caller, and the flag set when it ends.
  struct {
    uint8_t* buf;
    void* raw;
    uint32_t first, count;
    volatile uint8_t state;
    volatile int8_t failed;
    int16_t flag;
    flusher_request req;
  } behind;
};

// The record of instance i (0 or 1).
flprf_drv* flprf_drv_of(int i);
// Translation-layer partition of instance i (2 stg, 1 stg2) and card-manager slot (0, 6).
int flprf_part_of(int i);
int flprf_slot_of(int i);
// The NAND is probed and the instance's partition mounted.
bool flprf_ready(int i);

// ---- flprf_cache.cpp: transfers with the FSINFO cache and statistics ----
// The kit's physical read and write of instance i (done = sectors moved).
int flprf_pread(int i, uint8_t* buf, uint32_t first, uint32_t count, uint32_t* done);
int flprf_pwrite(int i, const uint8_t* buf, uint32_t first, uint32_t count, uint32_t* done);
// The kit's page cache of instance i from "flprf2_cache" or the defaults.
void flprf_setup_cache(int i);
// Fills the slot driver's statistics, FSINFO and sector callbacks.
void flprf_fill_slot_ops(int i, scardmgr_slot_driver* s);
// The medium changed: the cached FSINFO image is dropped; with ready 0 the
// cache is flushed and switched off (remembered), with ready 1 switched on
// again when it was on before.
void flprf_fsi_changed(int i, int ready);

// ---- flprf_hold.cpp: the run of a translation block held back ----
// Writes sectors of instance i: whole translation blocks at once, the last
// piece of a large data write that stops short of its block's end held
// until the pieces that continue it reach the end (or anything else is
// written); 0 or -1 (also for a held run that failed when written now).
int flprf_hold_write(int i, const uint8_t* buf, uint32_t first, uint32_t count);
// Reads sectors of instance i, the held ones from the held run; 0 or -1.
int flprf_hold_read(int i, uint8_t* buf, uint32_t first, uint32_t count);
// Sectors are held (or still being written behind).
int flprf_hold_pending(int i);
// The flusher's write of the run handed to it (buffer buf): written now
// unless a caller already did; 0, or -1 when that write failed.
int flprf_hold_write_behind(int i, const uint8_t* buf);
// The lock of the held run (task context, at the instance's set-up).
void flprf_hold_setup(int i);
