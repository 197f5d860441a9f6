// Memory-pool wrappers.
#include "src/mwcore/mw_mpl.h"

#include "kernel.h"
#include "src/base/printk.h"

namespace {

// While this is null, requests for the IAV pool fail and its free size reads as 0; other pool
// numbers go to the kernel as pool IDs.
const mw_pool_ops* iav_pool = nullptr;

}  // namespace

void mw_mpl_set_iav_pool(const mw_pool_ops* ops) { iav_pool = ops; }

uint32_t mw_mpl_chk(uint32_t pool) {
  if (pool == MW_POOL_IAV) return iav_pool != nullptr ? iav_pool->free_size() : 0;
  T_RMPL r;
  if (ref_mpl(static_cast<ID>(pool), &r) != E_OK) {
    printk("ref_mpl() failed in mw_mpl_chk");
    return 0;
  }
  return r.fblksz;
}

int mw_mpl_get(uint32_t pool, void** block, void** raw, uint32_t size) {
  const bool aligned = raw != MW_MPL_NO_RAW && raw != nullptr;
  if (block == nullptr) return -1;
  if (pool == MW_POOL_IAV) {
    if (iav_pool != nullptr) return iav_pool->alloc(block, aligned ? raw : nullptr, size);
    printk("ERR: get mpl from iav buffer");
    return -1;
  }
  // The extra MW_MPL_ALIGN bytes leave room to move the start up. If the sum wraps, want is below
  // size and the kernel is not asked.
  const uint32_t want = aligned ? size + MW_MPL_ALIGN : size;
  VP blk = nullptr;
  ER er = want < size ? E_PAR : pget_mpl(static_cast<ID>(pool), want, &blk);
  if (er != E_OK) {
    printk("pget_mpl() failed in mw_mpl_get, available %d required %d Ercd = %d", static_cast<int>(mw_mpl_chk(pool)),
           static_cast<int>(want), static_cast<int>(er));
    return -1;
  }
  // The raw address is kept because rel_mpl needs the one pget_mpl gave, not the rounded one. With
  // an alignment of 32, 0x1008 becomes 0x1020.
  if (aligned) {
    *raw = blk;
    auto a = reinterpret_cast<uintptr_t>(blk);
    *block = reinterpret_cast<void*>((a + (MW_MPL_ALIGN - 1)) & ~static_cast<uintptr_t>(MW_MPL_ALIGN - 1));
  } else {
    *block = blk;
  }
  return 0;
}

// For an aligned block from a kernel pool, pass the raw address here.
int mw_mpl_rel(uint32_t pool, void* block) {
  if (pool == MW_POOL_IAV) {
    if (iav_pool != nullptr) return iav_pool->release(block);
    printk("ERR: free align mpl from iav buffer %d", static_cast<int>(E_NOEXS));
    return -1;
  }
  ER er = rel_mpl(static_cast<ID>(pool), block);
  if (er != E_OK) {
    printk("rel_mpl() failed in mw_mpl_rel %d", static_cast<int>(er));
    return -1;
  }
  return 0;
}
