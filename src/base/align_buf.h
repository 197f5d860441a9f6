// Buffers at a power-of-two alignment from the kernel's variable-size pools
// (DMA and DSP hand-overs need 8- and 32-byte alignment).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ALIGN_BUF_POOL_GENERAL 1 /* pool select nonzero: memory pool 1 */
#define ALIGN_BUF_POOL_SECOND 0  /* pool select zero: memory pool 2 */

/* Task context; never waits. Takes size + 2 x alignment bytes from memory
 * pool 1 (pool_select nonzero) or 2 (zero); *raw gets the block, *aligned
 * the address 1 to alignment bytes above its start that is a multiple of
 * alignment (a full alignment above an already aligned block). Returns 0,
 * or -1 after logging "pget_mpl() failed in get_align_buf" when the pool
 * has no such block, and -1 (logged likewise) for an alignment that is not
 * a power of two or a size that overflows. */
int get_align_buf(void** aligned, void** raw, uint32_t size, uint32_t alignment, int pool_select);

/* Returns the raw block to the same pool: 0, or -1 after logging
 * "rel_mpl() failed in rel_align_buf". */
int rel_align_buf(void* raw, int pool_select);

#ifdef __cplusplus
}
#endif
