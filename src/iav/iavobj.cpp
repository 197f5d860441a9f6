// The IAV buffer pool.
//
// The pool id belongs to the IAV object state, which is not there yet; it
// is kept here on its own until the objects are built around it.
#include "src/iav/iavobj.h"

#include <cstdint>

#include "kernel.h"
#include "src/comsvc/printk.h"

namespace {

ID buf_pool = 0;

}  // namespace

int iav_buf_pool_init(uint32_t size) {
  VP area = nullptr;
  if (pget_mpl(1, size, &area) != E_OK) {
    printk("ERR: create iav buffer pool");
    return -1;
  }
  const T_CMPL cmpl = {TA_TPRI, size, area};
  ER_ID id = acre_mpl(&cmpl);
  if (id <= 0) {
    rel_mpl(1, area);
    printk("ERR: create iav buffer pool");
    return -1;
  }
  buf_pool = id;
  return 0;
}

int iav_buf_alloc(void** block, void** raw, uint32_t size) {
  VP blk = nullptr;
  uint32_t want = raw != nullptr ? size + 32u : size;
  if (block == nullptr || buf_pool == 0 || want < size || pget_mpl(buf_pool, want, &blk) != E_OK) {
    printk("ERR: get mpl from iav buffer");
    return -1;
  }
  if (raw != nullptr) {
    *raw = blk;
    auto a = reinterpret_cast<uintptr_t>(blk);
    *block = reinterpret_cast<void*>((a + 31u) & ~static_cast<uintptr_t>(31u));
  } else {
    *block = blk;
  }
  return 0;
}

int iav_buf_free(void* block) {
  ER er = buf_pool != 0 ? rel_mpl(buf_pool, block) : E_NOEXS;
  if (er != E_OK) {
    printk("ERR: free align mpl from iav buffer %d", static_cast<int>(er));
    return -1;
  }
  return 0;
}

uint32_t iav_buf_get_free_size() {
  T_RMPL r;
  if (buf_pool == 0 || ref_mpl(buf_pool, &r) != E_OK) return 0;
  return r.fblksz;
}

// The IAV driver's debug dump is not there yet (weak, so that a test can put
// its own in place).
__attribute__((weak)) int iav_save_debug_info(const void*) { return -1; }

__attribute__((weak)) std::uint32_t get_bitbuffer_base(std::uint32_t id) {
  printk("ERR: Invalid iav obj in get_bitbuffer_base, id = %d", int(id));
  return 0;
}
__attribute__((weak)) std::uint32_t get_bitbuffer_limit(std::uint32_t id) {
  printk("ERR: Invalid iav obj in get_bitbuffer_limit, id = %d", int(id));
  return 0;
}
__attribute__((weak)) std::uint32_t get_descbuffer_base(std::uint32_t id) {
  printk("ERR: Invalid iav obj in get_descbuffer_base, id = %d", int(id));
  return 0;
}
__attribute__((weak)) std::uint32_t get_descbuffer_limit(std::uint32_t id) {
  printk("ERR: Invalid iav obj in get_descbuffer_limit, id = %d", int(id));
  return 0;
}
