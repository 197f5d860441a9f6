// RAM disk.
#include "src/fio/ramdisk.h"

#include <string.h>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/fio/fs/ff.h"

namespace {

// Keeps one disk in a pool block described by g_rd. Setup and file loading both go through create,
// and the sector calls share check_run. The CPU lock guards the record and g_saving, while pool
// and file calls, which may wait, run outside it.
RAMDISK_INFO g_rd;
// A count, not a flag, so overlapping saves each hold the disk until their own end.
uint32_t g_saving;  // saves writing the disk out now

// Size rounded up to a multiple of 1024; 0 when it cannot be.
uint32_t round_size(uint64_t size) {
  // The 64-bit sum cannot wrap for a 32-bit size: 1 gives 1024, while 0xFFFFFC01 gives 0x100000000
  // and so 0.
  const uint64_t r = (size + 1023u) & ~uint64_t{1023u};
  return r > 0xfffffc00u ? 0 : static_cast<uint32_t>(r);
}

// Takes a pool block and makes it the disk: -2 when a disk exists, -3 when
// the pool has none.
int create(uint32_t size, int exists_result) {
  loc_cpu();
  const bool exists = g_rd.rdptr != 0;
  unl_cpu();
  if (exists) return exists_result;
  VP blk = nullptr;
  if (pget_mpl(RD_POOL, size, &blk) != E_OK || !blk) return -3;
  const uint32_t bus = dram_bus(blk);
  loc_cpu();
  // Another task may have created a disk while this one was in the pool call, so the test is
  // repeated; the loser gives its block back. A bus address of 0 is refused too, as it would read
  // as no disk.
  const bool raced = g_rd.rdptr != 0;
  if (!raced && bus) g_rd = RAMDISK_INFO{bus, size, RD_SECTOR_SIZE, size / RD_SECTOR_SIZE, 0, 0};
  unl_cpu();
  if (raced || !bus) {
    rel_mpl(RD_POOL, blk);
    return raced ? exists_result : -3;
  }
  return 0;
}

// Checks a sector run: its byte address, or the negative result.
int check_run(uint32_t first, uint32_t count, uint8_t** where) {
  if (!g_rd.rdptr) return -1;
  if (count == 0) return -2;
  if (first >= g_rd.ns) return -3;
  // With ns 2, first 1 and count 2, 2 > 1 gives -4.
  if (count > g_rd.ns - first) return -4;  // first + count > ns, without wrapping
  *where = static_cast<uint8_t*>(dram_ptr(g_rd.rdptr)) + static_cast<uint64_t>(first) * g_rd.bs;
  return 0;
}

}  // namespace

extern "C" {

int rd_setup(uint32_t size_bytes) {
  if (size_bytes == 0) return -1;
  const uint32_t size = round_size(size_bytes);
  if (!size) return -3;
  return create(size, -2);
}

int rd_create_from_file(const char* path) {
  FF_STAT st{};
  if (!path || ff_fstat(path, &st) < 0) return -1;
  const uint64_t len = st.size;
  FF_FILE* f = ff_fopen(path, "r");
  if (!f) return -2;
  const uint32_t size = len ? round_size(len) : 0;
  const int r = size ? create(size, -3) : -3;
  if (r != 0) {
    ff_fclose(f);
    return -3;
  }
  ff_fread(dram_ptr(g_rd.rdptr), 1, static_cast<uint32_t>(len), f);
  ff_fclose(f);
  return 0;
}

int rd_save_to_file(const char* path) {
  loc_cpu();
  const uint32_t size = g_rd.size;
  const uint32_t ptr = g_rd.rdptr;
  // Counted under the same lock that read the pointer, so the block cannot be released in between.
  if (ptr) ++g_saving;  // rd_destroy waits for the save
  unl_cpu();
  if (!ptr) return -1;
  int r = 0;
  FF_FILE* f = path ? ff_fopen(path, "w") : nullptr;
  if (!f) {
    r = -2;
  } else {
    if (ff_fwrite(dram_ptr(ptr), 1, size, f) != size) r = -3;
    ff_fclose(f);
  }
  loc_cpu();
  --g_saving;
  unl_cpu();
  return r;
}

int rd_status(RAMDISK_INFO* out) {
  if (!out) return -1;
  loc_cpu();
  *out = g_rd;
  unl_cpu();
  return 0;
}

int rd_destroy(void) {
  loc_cpu();
  const uint32_t ptr = g_rd.rdptr;
  // A running save makes this return -2 at once; the caller has to try again.
  const bool busy = g_saving != 0;
  // The record is cleared before the block is released, so later calls find no disk instead of
  // freed memory.
  if (ptr && !busy) g_rd = RAMDISK_INFO{};
  unl_cpu();
  if (!ptr) return -1;
  if (busy) return -2;
  rel_mpl(RD_POOL, dram_ptr(ptr));
  return 0;
}

int rd_read_sectors(void* dst, uint32_t first, uint32_t count) {
  if (!dst) return -1;
  // The lock spans check and copy, so rd_destroy cannot release the block midway.
  loc_cpu();
  uint8_t* at = nullptr;
  int r = check_run(first, count, &at);
  if (r == 0) {
    memcpy(dst, at, static_cast<size_t>(count) * g_rd.bs);
    g_rd.nsread += count;
    r = static_cast<int>(count * g_rd.bs);
  }
  unl_cpu();
  return r;
}

int rd_write_sectors(const void* src, uint32_t first, uint32_t count) {
  if (!src) return -1;
  loc_cpu();
  uint8_t* at = nullptr;
  int r = check_run(first, count, &at);
  if (r == 0) {
    memcpy(at, src, static_cast<size_t>(count) * g_rd.bs);
    g_rd.nswrite += count;
    r = static_cast<int>(count * g_rd.bs);
  }
  unl_cpu();
  return r;
}

void rd_reset_state(void) {
  g_rd = RAMDISK_INFO{};
  g_saving = 0;
}

}  // extern "C"
