// The RAW index ("TSRA temp index"): each recording's sample index kept in
// its own region of the raw NAND partition (NFTL partition 0), in 512-byte
// units. The first unit of a region identifies it: a state word (0 closed,
// else the media kind of the recording: 0x20001 movie, 0x20002 audio), the
// magic 0x12345678 and, while open, the rest of the recording's media
// header with its file name. A region left open by a power cut tells the
// start-up check that a recording was not finished. A read takes any byte
// range and writes exactly those bytes; a write starts on a unit (its last
// unit is written whole, fmt_idxfile_write merges unaligned ones). Set, get,
// open and close
// take the module mutex; read and write do not (one muxer owns a region).
// Task context.
#pragma once

#include <cstdint>

#include "src/mwcore/mw_registry.h"
#include "src/mwcore/mw_types.h"

enum : uint32_t {
  IDX_RAW_MAGIC = 0x12345678,
  IDX_RAW_PART_SIZE = 0xb4002001,    // get: partition size in bytes
  IDX_RAW_REGION_SIZE = 0xb4002002,  // get: region size in bytes
  IDX_RAW_ACTIVE = 0xb4002003,       // set: number of active regions
  IDX_RAW_CHECK = MW_INDEX_CHECK,
  IDX_RAW_RESET = MW_INDEX_RESET,
  IDX_RAW_FREE = MW_INDEX_FREE,
  IDX_RAW_MAX_REGIONS = 2,
};

const MW_INDEX_OPS* idx_raw_ops();
// 0 when region 0 holds an unfinished recording whose file exists; 1 when
// its file lies on another drive than the root (kept for that drive's
// return); else -1.
int idx_raw_check();
// Every region closed and free: 0 or -1.
int idx_raw_reset();
// Region i free (its identification unit untouched): 0.
int idx_raw_free_region(uint32_t i);
// Power-on state (uninitialised).
void idx_raw_reset_state();
