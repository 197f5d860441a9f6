// Memory-pool wrappers of the middleware. Pool ids are kernel variable-pool
// ids (1 is the general pool); MW_POOL_IAV (0xffff) names the IAV buffer
// pool. Pools are always asked without waiting. Task context.
#pragma once

#include <cstdint>

enum : uint32_t {
  MW_POOL_GENERAL = 1,
  MW_POOL_IAV = 0xffff,
  MW_MPL_ALIGN = 32,
};

// The raw argument of mw_mpl_get that asks for a plain block.
#define MW_MPL_NO_RAW (reinterpret_cast<void**>(-1))

// The size of the largest block the pool can give now; 0 after
// "ref_mpl() failed in mw_mpl_chk" when the pool cannot be read.
uint32_t mw_mpl_chk(uint32_t pool);
// raw == MW_MPL_NO_RAW (or NULL): a block of size bytes in *block.
// Otherwise size + 32 bytes: the allocation in *raw (to release) and its
// first 32-byte aligned address in *block. 0, or -1 after "pget_mpl()
// failed in mw_mpl_get, available %d required %d Ercd = %d".
int mw_mpl_get(uint32_t pool, void** block, void** raw, uint32_t size);
// Returns a block (the raw address of an aligned one). 0, or -1 with
// "rel_mpl() failed in mw_mpl_rel %d".
int mw_mpl_rel(uint32_t pool, void* block);

// The IAV buffer pool's operations (MW_POOL_IAV), handed over by the IAV
// driver when it creates the pool; until then the pool has no blocks.
struct mw_pool_ops {
  uint32_t (*free_size)();
  int (*alloc)(void** block, void** raw, uint32_t size);
  int (*release)(void* block);
};
void mw_mpl_set_iav_pool(const mw_pool_ops* ops);
