// The NAND block driver's record of one instance, shared by its parts
// (flprf.cpp driver entries, flprf_volume.cpp volume check, flprf_format.cpp
// format, flprf_media.cpp media slots and storage-task steps).
#pragma once

#include <stdint.h>

#include "kit/fat/include/pf_api.h"
#include "src/fio/flprf.h"
#include "src/fio/scardmgr.h"

struct flprf_drv {
  pdm_disk* disk;
  pdm_partition* part;
  pf_drive_entry desc;
  pf_cache_setting cache;
  void* cache_buf;
  void* cache_raw;
  uint32_t partition_type;
  uint8_t sector0[512];
  uint8_t boot[512];
  scardmgr_slot_driver slot;
};

// The record of instance i (0 or 1).
flprf_drv* flprf_drv_of(int i);
// Translation-layer partition of instance i (2 stg, 1 stg2) and card-manager slot (0, 6).
int flprf_part_of(int i);
int flprf_slot_of(int i);
// The NAND is probed and the instance's partition mounted.
bool flprf_ready(int i);
