// Aligned buffers from the kernel's memory pools (see align_buf.h).
#include "src/base/align_buf.h"

#include <stdint.h>

#include "kernel.h"
#include "src/base/printk.h"

namespace {

// Release must pass a selector that maps to the same pool as at allocation.
ID pool_of(int pool_select) { return pool_select ? 1 : 2; }

}  // namespace

int get_align_buf(void** aligned, void** raw, uint32_t size, uint32_t alignment, int pool_select) {
  if (!aligned || !raw || alignment == 0 || (alignment & (alignment - 1)) != 0 ||
      size > UINT32_MAX - 2 * static_cast<uint64_t>(alignment)) {
    printk("pget_mpl() failed in get_align_buf");
    return -1;
  }
  VP blk = nullptr;
  // Polls without waiting, so an exhausted pool fails at once.
  const ER er = pget_mpl(pool_of(pool_select), size + 2 * alignment, &blk);
  if (er != E_OK || !blk) {
    printk("pget_mpl() failed in get_align_buf");
    return -1;
  }
  uint8_t* p = static_cast<uint8_t*>(blk);
  // The mask works because alignment is a power of two. The shift is 1 to alignment bytes: with
  // 16, 0x1008 gives 0x1010, and 0x1010 gives 0x1020.
  const uintptr_t mis = reinterpret_cast<uintptr_t>(p) & (alignment - 1);
  *raw = blk;
  *aligned = p + (alignment - mis);
  return 0;
}

// Takes the raw block pointer, not the aligned one.
int rel_align_buf(void* raw, int pool_select) {
  if (rel_mpl(pool_of(pool_select), raw) != E_OK) {
    printk("rel_mpl() failed in rel_align_buf");
    return -1;
  }
  return 0;
}
