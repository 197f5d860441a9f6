// The memory map: the page table built at reset (one flat mapping of DRAM,
// the peripheral windows, cached and uncached parts of DRAM, the high
// exception vectors), the table of memory regions the start-up report
// prints, and the cache maintenance every DMA and DSP hand-over uses
// (32-byte lines).
//
// Range operations take no lock and may run in tasks and interrupt
// handlers; they act on the calling core's caches.
#pragma once

#include <stdint.h>
#include "src/arch/soc_map.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CACHE_LINE 32u

/* Where the kernel image lies in DRAM. The image's .bss ends at
 * MEM_IMAGE_END; it holds the translation tables (below). The host build
 * keeps the firmware's code and other data in host memory, so only the
 * tables occupy this range there. */
#define MEM_IMAGE_START 0xc0100000u
#define MEM_IMAGE_END 0xc0200000u

/* First-level table (4096 words, 16 KiB aligned) and the pool of 1 KiB
 * coarse tables after it, in the image's .bss. */
#define MMU_L1_TABLE 0xc0110000u
#define MMU_L2_POOL 0xc0114000u
#define MMU_L2_COUNT 64u

/* Virtual windows of the peripheral blocks. */
#define AHB_VIRT_BASE SOC_AHB_VIRT
#define APB_VIRT_BASE SOC_APB_VIRT

/* Descriptor values (domain 0). */
#define MMU_SECT_DEVICE 0x10c12u /* 1 MiB section, uncached, unbuffered, AP 3 */
#define MMU_SECT_CACHED 0x10c0eu /* 1 MiB section, cached, buffered, AP 3 */
#define MMU_COARSE 0x1u          /* coarse table */
#define MMU_PAGE_CACHED 0x3eu    /* small page, cached, buffered */
#define MMU_PAGE_UNCACHED 0x32u  /* small page, uncached, unbuffered */
#define MMU_PAGE_WT_RO 0x0au     /* small page, write-through, AP 0 (read-only) */
#define MMU_PAGE_VECTORS 0x2au   /* the vector page at 0xffff0000 */

typedef struct mem_region {
  uint32_t start;
  uint32_t end; /* inclusive */
  uint32_t size;
} mem_region_t;

/* The memory regions, as set at reset; they never change. */
typedef struct mem_map {
  mem_region_t fios_dma; /* uncached */
  mem_region_t rtos_app; /* the kernel image */
  mem_region_t ramdisk;
  mem_region_t dsp;
  mem_region_t noncached_heap;
  mem_region_t cached_heap;
  mem_region_t cached_heap2;
  mem_region_t noncached_heap2;
  uint32_t total;
} mem_map_t;

extern mem_map_t mem_map;

/* Reset code, before the kernel starts (MMU and caches may be in any
 * state): fills mem_map, builds the page table and turns the MMU, both
 * caches, the write buffer and the high vectors on. */
void mem_map_init(void);

/* Prints "Memory Usage:" and one line per region. */
void mem_usage_report(void);

/* Loads the translation table base (bus address), invalidates the D-cache
 * and D-TLB, sets domain 0 to client and the control bits of mem_map_init. */
void mmu_enable(uint32_t table);
void mmu_disable(void); /* clears the MMU bit only */

/* The next coarse table of the pool (bus address, 1 KiB, entries not
 * cleared), or 0 when the pool is used up. */
uint32_t mmu_coarse_table_alloc(void);
/* Number of coarse tables handed out. */
uint32_t mmu_coarse_tables_used(void);

/* Whether size bytes at virtual address va may be accessed (write != 0: written)
 * by the firmware, from the page table the MMU uses now: 0 when the address
 * translates to DRAM, MEM_ACCESS_DEVICE when it translates to a peripheral
 * window (whether a register block answers there shows only on the access),
 * MEM_ACCESS_UNMAPPED, MEM_ACCESS_READ_ONLY, MEM_ACCESS_MISALIGNED. */
#define MEM_ACCESS_DEVICE 1
#define MEM_ACCESS_UNMAPPED (-1)
#define MEM_ACCESS_READ_ONLY (-2)
#define MEM_ACCESS_MISALIGNED (-3)
int mem_access_check(uint32_t va, uint32_t size, int write);

/* Bus address of the first-level table the MMU uses now. */
uint32_t mmu_l1_table(void);
/* Writes one descriptor word of a table (bus address of the table, entry
 * index); the caller invalidates the TLB. */
void mmu_set_entry(uint32_t table, uint32_t index, uint32_t desc);

/* Cache operations by range. "Rounded range": every line from addr rounded
 * down to 32 to addr + size rounded up to 32. */
void clean_d_cache(uint32_t addr, uint32_t size); /* see the table in the source */
void flush_d_cache(uint32_t addr, uint32_t size); /* invalidates size / 32 lines from addr */
void clean_flush_d_cache(uint32_t addr, uint32_t size);
void clean_flush_cache_range(uint32_t addr, uint32_t size);
void flush_cache_lines(uint32_t addr, uint32_t size); /* size / 32 lines, I and D */
void flush_icache_lines(uint32_t addr, uint32_t size);
void flush_dcache_lines(uint32_t addr, uint32_t size);
void clean_dcache_lines(uint32_t addr, uint32_t size); /* rounded range */
void clean_flush_dcache_lines(uint32_t addr, uint32_t size);
void drain_write_buffer(void);

/* Whole-cache operations. */
void invalidate_caches(void); /* I and D */
void invalidate_icache(void);
void invalidate_dcache(void);
void clean_dcache(void);
void clean_flush_dcache(void);
void clean_flush_all_caches(void); /* clean and invalidate D, invalidate I */

void icache_enable(void);
void icache_disable(void);
int _icache_is_enabled(void);
void dcache_enable(void);
void dcache_disable(void);
int _dcache_is_enabled(void);

/* Locks the lines of [addr, addr + size) into a free I-cache way: the way
 * bit (1, 2 or 4); 8 when ways 0-2 are all locked; -1 when the range needs
 * more than 128 lines. */
int icache_lock(uint32_t addr, uint32_t size);
void icache_unlock(uint32_t mask);

typedef struct cache_size_info {
  uint32_t size_kb;
  uint32_t assoc;      /* the associativity code */
  uint32_t multiplier; /* the M bit */
  uint32_t line_bytes;
} cache_size_info_t;

typedef struct cache_info {
  uint32_t implementer;
  uint32_t architecture;
  uint32_t part_number;
  uint32_t revision;
  uint32_t write_back; /* 1 write back, 0 write through */
  uint32_t separate;   /* 1 separate I and D caches */
  cache_size_info_t dcache;
  cache_size_info_t icache;
} cache_info_t;

void cache_info_read(cache_info_t* info);
/* Prints the decoded ID and cache type registers. */
void cache_id_report(void);

#ifdef __cplusplus
}
#endif
