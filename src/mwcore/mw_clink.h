// Cluster-link buffers: read-ahead help of the FAT kit for open files.
//
// The kit can keep every n-th cluster of an open file's chain in a buffer of
// the caller's, which makes seeks in long movie files cheap. The middleware
// hands out up to five such buffers, sized from the root drive, each owned
// by the file record that enabled it. Task context; no lock (the mux
// manager and the file-closing paths run in one task at a time).
#pragma once

#include <cstdint>

#include "src/fio/fs/ff.h"
#include "src/mwcore/mw_types.h"

enum : uint32_t {
  MW_CLINK_ENTRIES = 5,
  MW_CLINK_MAX_UNITS = 0x100000,  // limit of the drive size in 4 KiB units
};

// One buffer: its 32-byte aligned address, the raw allocation from the
// heap pool (MW_POOL_IAV) and the file record that owns it (0 = free).
struct MW_CLINK {
  void* buffer;
  void* raw;
  mw_arg owner;
};

// Switches cluster linking on for an open FAT file, keeping every n-th
// cluster (n as 16 bits):
//  - NULL record: -1; a record whose kind is not FAT: -1 after "UDF didn't
//    support mw_enable_clink()";
//  - all five entries taken, no root drive, or its drive information
//    unreadable ("getdev error (%d)"): -1;
//  - L = ((total clusters x bytes per sector) >> 10) x sectors per cluster
//    / 4, at most 0x100000; entries = 4 L / cluster KiB / (n + 1); the
//    buffer is 4 x entries bytes ("cluster link buffer size %d, %d %d" with
//    the size, the heap pool's free size and n), taken from the heap pool
//    ("Fail to get mpl, size %x" and -1 when it cannot be had);
//  - the kit's link is switched off, then on with the buffer; a failure
//    prints "pf_fsetclstlink error (%d)" with the kit's error number and
//    returns it negated (never a non-negative value). Else the kit's result.
// Every failure leaves no entry and no buffer behind.
int mw_enable_clink(FF_FILE* file, uint32_t n);
// Frees the entry of owner and returns its buffer to the heap pool. The
// owner's file is closed first (the kit drops its link at close). 0.
int mw_disable_clink(mw_arg owner);

// Entry i (0..4), NULL beyond; for inspection.
const MW_CLINK* mw_clink_entry(uint32_t i);
// Every entry free (power-on state; buffers are not returned).
void mw_clink_reset();
