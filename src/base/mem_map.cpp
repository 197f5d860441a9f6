// The memory map, the page table and cache maintenance (see mem_map.h).
#include "src/base/mem_map.h"

#include <string.h>

#include "src/arch/arch.h"
#include "src/base/printk.h"

mem_map_t mem_map;

namespace {

// Control register bits.
constexpr uint32_t kCtrlMmu = 1u << 0;
constexpr uint32_t kCtrlAlign = 1u << 1;
constexpr uint32_t kCtrlDcache = 1u << 2;
constexpr uint32_t kCtrlWbuf = 1u << 3;
constexpr uint32_t kCtrlSys = 1u << 8;
constexpr uint32_t kCtrlRom = 1u << 9;
constexpr uint32_t kCtrlBit11 = 1u << 11;
constexpr uint32_t kCtrlIcache = 1u << 12;
constexpr uint32_t kCtrlHighVec = 1u << 13;
constexpr uint32_t kCtrlBit23 = 1u << 23;

constexpr uint32_t kSection = 0x100000u;
constexpr uint32_t kPage = 0x1000u;
constexpr uint32_t kWholeCacheThreshold = 0x10000u;
constexpr uint32_t kMaxLockLines = 128u;
constexpr uint32_t kImageCodeBytes = 0x50u;  // vectors and reset code

uint32_t l2_used;

// One descriptor word of a table in DRAM.
void put_desc(uint32_t bus, uint32_t value);
uint32_t get_desc(uint32_t bus);
void set_region(mem_region_t* r, uint32_t start, uint32_t end, uint32_t size);
void map_section(uint32_t va, uint32_t pa, uint32_t bits);
// Coarse table of the section holding va (0 when the section is not one).
uint32_t coarse_of(uint32_t va);
// Re-maps the pages covering [start, end] with bits (pages inside coarse tables only).
void remap_pages(uint32_t start, uint32_t end, uint32_t bits);
bool in_noncached_heap(uint32_t addr);
// Line operation (CP15 c7, crm, 1) on every line of the rounded range.
void range_op(unsigned crm, uint32_t addr, uint32_t size);
// Line operation on size / 32 lines from addr.
void count_op(unsigned crm, uint32_t addr, uint32_t size);
void c7(unsigned crm, unsigned op2, uint32_t value = 0) { cp15_write(7, 0, crm, op2, value); }
void decode_size(uint32_t bits, cache_size_info_t* out);
void report_size(const char* which, const cache_size_info_t* c);

void put_desc(uint32_t bus, uint32_t value) {
  void* p = dram_ptr(bus);
  if (p) memcpy(p, &value, 4);  // the MMU reads the tables in the core's byte order (little-endian)
}

uint32_t get_desc(uint32_t bus) {
  uint32_t v = 0;
  const void* p = dram_ptr(bus);
  if (p) memcpy(&v, p, 4);
  return v;
}

void set_region(mem_region_t* r, uint32_t start, uint32_t end, uint32_t size) {
  r->start = start;
  r->end = end;
  r->size = size;
}

void map_section(uint32_t va, uint32_t pa, uint32_t bits) {
  put_desc(MMU_L1_TABLE + (va >> 20) * 4, (pa & 0xfff00000u) | bits);
}

uint32_t coarse_of(uint32_t va) {
  const uint32_t d = get_desc(MMU_L1_TABLE + (va >> 20) * 4);
  return (d & 3u) == MMU_COARSE ? d & 0xfffffc00u : 0;
}

void remap_pages(uint32_t start, uint32_t end, uint32_t bits) {
  for (uint32_t page = start & ~(kPage - 1); page <= end; page += kPage) {
    const uint32_t table = coarse_of(page);
    if (table) put_desc(table + ((page >> 12) & 0xffu) * 4, page | bits);
    if (page > 0xffffffffu - kPage) break;
  }
}

bool in_noncached_heap(uint32_t addr) {
  return addr >= mem_map.noncached_heap.start && addr <= mem_map.noncached_heap.end;
}

void range_op(unsigned crm, uint32_t addr, uint32_t size) {
  const uint32_t first = addr & ~(CACHE_LINE - 1);
  const uint64_t end = (uint64_t(addr) + size + CACHE_LINE - 1) & ~uint64_t(CACHE_LINE - 1);
  for (uint64_t a = first; a < end; a += CACHE_LINE) c7(crm, 1, static_cast<uint32_t>(a));
}

void count_op(unsigned crm, uint32_t addr, uint32_t size) {
  for (uint32_t i = 0; i < size / CACHE_LINE; ++i) c7(crm, 1, addr + i * CACHE_LINE);
}

}  // namespace

// ---- page table --------------------------------------------------------------------------

uint32_t mmu_coarse_table_alloc(void) {
  if (l2_used >= MMU_L2_COUNT) return 0;
  return MMU_L2_POOL + 0x400u * l2_used++;
}

uint32_t mmu_coarse_tables_used(void) { return l2_used; }

int mem_access_check(uint32_t va, uint32_t size, int write) {
  if (size != 1 && size != 2 && size != 4) return MEM_ACCESS_MISALIGNED;
  if (va & (size - 1)) return MEM_ACCESS_MISALIGNED;
  const uint32_t control = cp15_read(1, 0, 0, 0);
  uint32_t pa = va;
  if (control & kCtrlMmu) {
    const uint32_t d1 = get_desc(mmu_l1_table() | ((va >> 20) << 2));
    const uint32_t domain = (d1 >> 5) & 0xfu;
    unsigned ap = 3;
    switch (d1 & 3u) {
      case 2:
        pa = (d1 & 0xfff00000u) | (va & 0x000fffffu);
        ap = (d1 >> 10) & 3u;
        break;
      case 1: {
        const uint32_t d2 = get_desc((d1 & 0xfffffc00u) | (((va >> 12) & 0xffu) << 2));
        if ((d2 & 3u) == 0) return MEM_ACCESS_UNMAPPED;
        const bool large = (d2 & 3u) == 1;
        pa = large ? (d2 & 0xffff0000u) | (va & 0xffffu) : (d2 & 0xfffff000u) | (va & 0xfffu);
        const unsigned sub = large ? (va >> 14) & 3u : (va >> 10) & 3u;
        ap = (d2 >> (4 + 2 * sub)) & 3u;
        break;
      }
      default: return MEM_ACCESS_UNMAPPED;
    }
    const uint32_t access = (cp15_read(3, 0, 0, 0) >> (2 * domain)) & 3u;
    if (access == 0 || access == 2) return MEM_ACCESS_UNMAPPED;
    // Client domains check AP: 0 is read-only with the ROM bit, no access without it.
    if (access == 1 && ap == 0) {
      if (!(control & kCtrlRom)) return MEM_ACCESS_UNMAPPED;
      if (write) return MEM_ACCESS_READ_ONLY;
    }
  }
  if (pa >= DRAM_BASE && pa - DRAM_BASE < DRAM_SIZE) return dram_ptr(pa) ? 0 : MEM_ACCESS_UNMAPPED;
  // The AHB and APB peripheral buses.
  if (pa >= SOC_AHB_PHYS && pa < 0x80000000u) return MEM_ACCESS_DEVICE;
  return MEM_ACCESS_UNMAPPED;
}

uint32_t mmu_l1_table(void) { return cp15_read(2, 0, 0, 0) & 0xffffc000u; }

void mmu_set_entry(uint32_t table, uint32_t index, uint32_t desc) { put_desc(table + index * 4, desc); }

void mem_map_init(void) {
  // 1. The regions.
  const uint32_t image_end = MEM_IMAGE_END;  // end of .bss
  const uint32_t heap = (image_end + 0x10000u) & ~0xffffu;
  set_region(&mem_map.fios_dma, 0xc0000000u, 0xc007ffffu, 0x80000u);
  set_region(&mem_map.rtos_app, MEM_IMAGE_START, image_end - 1, image_end - MEM_IMAGE_START);
  set_region(&mem_map.ramdisk, 0, 0, 0);
  set_region(&mem_map.dsp, 0xc2800000u, 0xc7ffffffu, 0x5800000u);
  set_region(&mem_map.noncached_heap, 0xc27b0000u, 0xc27fffffu, 0x50000u);
  set_region(&mem_map.cached_heap, heap, 0xc27affffu, 0xc27affffu - heap + 1);
  set_region(&mem_map.cached_heap2, 0xc8000000u, 0xc7ffffffu, 0);
  set_region(&mem_map.noncached_heap2, 0xc7ffffffu, 0xc7ffffffu, 0);
  mem_map.total = DRAM_SIZE;

  // 2. MMU off; every section faults.
  mmu_disable();
  l2_used = 0;
  for (uint32_t i = 0; i < 4096; ++i) put_desc(MMU_L1_TABLE + i * 4, i << 20);

  // 3. Peripheral windows; the drivers use the 0xd8 and 0xd9 addresses.
  for (uint32_t s = 0; s < 16; ++s) {
    map_section(SOC_AHB_PHYS + s * kSection, SOC_AHB_PHYS + s * kSection, MMU_SECT_DEVICE);
    map_section(AHB_VIRT_BASE + s * kSection, SOC_AHB_PHYS + s * kSection, MMU_SECT_DEVICE);
    map_section(SOC_APB_PHYS + s * kSection, SOC_APB_PHYS + s * kSection, MMU_SECT_DEVICE);
    map_section(APB_VIRT_BASE + s * kSection, SOC_APB_PHYS + s * kSection, MMU_SECT_DEVICE);
  }

  // 4. DRAM below the dsp region, by 4 KiB pages.
  for (uint32_t sec = 0xc00; sec <= 0xc27; ++sec) {
    const uint32_t table = mmu_coarse_table_alloc();
    put_desc(MMU_L1_TABLE + sec * 4, (table & 0xfffffc00u) | MMU_COARSE);
    for (uint32_t i = 0; i < 256; ++i) put_desc(table + i * 4, ((sec << 20) + i * kPage) | MMU_PAGE_CACHED);
  }

  // 5. The dsp region, cached sections.
  for (uint32_t sec = 0xc28; sec <= 0xc7f; ++sec) map_section(sec << 20, sec << 20, MMU_SECT_CACHED);

  // 6. High vectors: the image's pages, and its first page at 0xffff0000.
  const uint32_t vec = mmu_coarse_table_alloc();
  put_desc(MMU_L1_TABLE + 0xfffu * 4, (vec & 0xfffffc00u) | MMU_COARSE);
  for (uint32_t i = 0; i < 256; ++i) put_desc(vec + i * 4, (MEM_IMAGE_START + i * kPage) | MMU_PAGE_WT_RO);
  put_desc(vec + 0xf0u * 4, MEM_IMAGE_START | MMU_PAGE_VECTORS);

  // 7. Uncached and read-only regions, page by page.
  const mem_region_t* uncached[] = {&mem_map.fios_dma, &mem_map.noncached_heap, &mem_map.noncached_heap2};
  for (const mem_region_t* r : uncached) {
    if (r->size) remap_pages(r->start, r->end, MMU_PAGE_UNCACHED);
  }
  remap_pages(MEM_IMAGE_START, MEM_IMAGE_START + kImageCodeBytes - 1, MMU_PAGE_WT_RO);

  // 8, 9. Table base, caches and TLB, domain, control bits.
  mmu_enable(MMU_L1_TABLE);
}

void mmu_enable(uint32_t table) {
  cp15_write(2, 0, 0, 0, table);
  c7(6, 0);                   // invalidate the D-cache
  cp15_write(8, 0, 6, 0, 0);  // invalidate the D-TLB
  cp15_write(3, 0, 0, 0, 1);  // domain 0: client
  uint32_t c = cp15_read(1, 0, 0, 0);
  c &= ~(kCtrlSys | kCtrlAlign);
  c |= kCtrlRom | kCtrlMmu | kCtrlDcache | kCtrlWbuf | kCtrlBit11 | kCtrlIcache | kCtrlHighVec | kCtrlBit23;
  cp15_write(1, 0, 0, 0, c);
}

void mmu_disable(void) { cp15_write(1, 0, 0, 0, cp15_read(1, 0, 0, 0) & ~kCtrlMmu); }

void mem_usage_report(void) {
  struct Row {
    const char* format;
    const mem_region_t* r;
  };
  const Row rows[] = {
      {"fios/dma:           0x%08x - 0x%08x [0x%08x]", &mem_map.fios_dma},
      {"rtos + app:         0x%08x - 0x%08x [0x%08x]", &mem_map.rtos_app},
      {"cached heap:        0x%08x - 0x%08x [0x%08x]", &mem_map.cached_heap},
      {"non-cached heap:    0x%08x - 0x%08x [0x%08x]", &mem_map.noncached_heap},
      {"ramdisk:            0x%08x - 0x%08x [0x%08x]", &mem_map.ramdisk},
      {"dsp:                0x%08x - 0x%08x [0x%08x]", &mem_map.dsp},
      {"cached_heap2:       0x%08x - 0x%08x [0x%08x]", &mem_map.cached_heap2},
      {"non-cached_heap2:   0x%08x - 0x%08x [0x%08x]", &mem_map.noncached_heap2},
  };
  printk("Memory Usage:");
  for (const Row& row : rows) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    printk(row.format, unsigned(row.r->start), unsigned(row.r->end), unsigned(row.r->size));
#pragma GCC diagnostic pop
  }
  printk("total memory: 0x%08x", unsigned(mem_map.total));
}

// ---- cache operations by range -------------------------------------------------------------

void clean_d_cache(uint32_t addr, uint32_t size) {
  if (in_noncached_heap(addr)) return;
  if (size >= kWholeCacheThreshold)
    c7(10, 0);
  else
    range_op(10, addr, size);
  drain_write_buffer();
}

void flush_d_cache(uint32_t addr, uint32_t size) {
  // Never the whole cache: that would discard other dirty data.
  if (in_noncached_heap(addr)) return;
  count_op(6, addr, size);
}

void clean_flush_d_cache(uint32_t addr, uint32_t size) {
  if (in_noncached_heap(addr)) return;
  if (size >= kWholeCacheThreshold)
    c7(14, 0);
  else
    range_op(14, addr, size);
  drain_write_buffer();
}

void clean_flush_cache_range(uint32_t addr, uint32_t size) {
  range_op(14, addr, size);
  range_op(5, addr, size);
}

void flush_cache_lines(uint32_t addr, uint32_t size) {
  count_op(6, addr, size);
  count_op(5, addr, size);
}

void flush_icache_lines(uint32_t addr, uint32_t size) { count_op(5, addr, size); }
void flush_dcache_lines(uint32_t addr, uint32_t size) { count_op(6, addr, size); }
void clean_dcache_lines(uint32_t addr, uint32_t size) { range_op(10, addr, size); }
void clean_flush_dcache_lines(uint32_t addr, uint32_t size) { range_op(14, addr, size); }
void drain_write_buffer(void) { c7(10, 4); }

// ---- whole caches ---------------------------------------------------------------------------

void invalidate_caches(void) { c7(7, 0); }
void invalidate_icache(void) { c7(5, 0); }
void invalidate_dcache(void) { c7(6, 0); }
void clean_dcache(void) { c7(10, 0); }
void clean_flush_dcache(void) { c7(14, 0); }
void clean_flush_all_caches(void) {
  c7(14, 0);
  c7(5, 0);
}

void icache_enable(void) { cp15_write(1, 0, 0, 0, cp15_read(1, 0, 0, 0) | kCtrlIcache); }
void icache_disable(void) { cp15_write(1, 0, 0, 0, cp15_read(1, 0, 0, 0) & ~kCtrlIcache); }
int _icache_is_enabled(void) { return (cp15_read(1, 0, 0, 0) & kCtrlIcache) ? 1 : 0; }
void dcache_enable(void) { cp15_write(1, 0, 0, 0, cp15_read(1, 0, 0, 0) | kCtrlDcache); }
void dcache_disable(void) { cp15_write(1, 0, 0, 0, cp15_read(1, 0, 0, 0) & ~kCtrlDcache); }
int _dcache_is_enabled(void) { return (cp15_read(1, 0, 0, 0) & kCtrlDcache) ? 1 : 0; }

// ---- I-cache lock-down ------------------------------------------------------------------------

int icache_lock(uint32_t addr, uint32_t size) {
  const uint32_t first = addr & ~(CACHE_LINE - 1);
  const uint64_t end = (uint64_t(addr) + size + CACHE_LINE - 1) & ~uint64_t(CACHE_LINE - 1);
  if ((end - first) / CACHE_LINE > kMaxLockLines) return -1;
  const uint32_t was = arch_irq_save();  // nothing else may fill the cache meanwhile
  const uint32_t locked = cp15_read(9, 0, 0, 1) & 0xfu;
  int way = -1;
  for (int w = 0; w < 3; ++w) {
    if (!(locked & (1u << w))) {
      way = w;
      break;
    }
  }
  if (way < 0) {
    arch_irq_restore(was);
    return 8;
  }
  const uint32_t bit = 1u << way;
  cp15_write(9, 0, 0, 1, 0xfu & ~bit);  // only the chosen way takes new lines
  for (uint64_t a = first; a < end; a += CACHE_LINE) c7(13, 1, static_cast<uint32_t>(a));
  cp15_write(9, 0, 0, 1, locked | bit);
  arch_irq_restore(was);
  return static_cast<int>(bit);
}

void icache_unlock(uint32_t mask) { cp15_write(9, 0, 0, 1, mask & 0xfu); }

// ---- identification ----------------------------------------------------------------------------

namespace {

void decode_size(uint32_t bits, cache_size_info_t* out) {
  const uint32_t code = (bits >> 6) & 0xfu;
  out->size_kb = (code >= 3 && code <= 8) ? 1u << (code - 1) : 0;
  out->assoc = (bits >> 3) & 7u;
  out->multiplier = (bits >> 2) & 1u;
  out->line_bytes = 8u << (bits & 3u);
}

void report_size(const char* which, const cache_size_info_t* c) {
  printk("cache type %s size: %d KB", which, int(c->size_kb));
  printk("cache type %s associativities: 0x%x", which, unsigned(c->assoc));
  printk("cache type %s multiplier: 0x%x", which, unsigned(c->multiplier));
  printk("cache type %s line size: %d byte", which, int(c->line_bytes));
}

}  // namespace

void cache_info_read(cache_info_t* info) {
  const uint32_t id = cp15_read(0, 0, 0, 0);
  const uint32_t type = cp15_read(0, 0, 0, 1);
  info->implementer = id >> 24;
  info->architecture = (id >> 16) & 0xfu;
  info->part_number = (id >> 4) & 0xfffu;
  info->revision = id & 0xfu;
  info->write_back = ((type >> 25) & 0xfu) != 0 ? 1 : 0;
  info->separate = (type >> 24) & 1u;
  decode_size(type >> 12, &info->dcache);
  decode_size(type, &info->icache);
}

void cache_id_report(void) {
  cache_info_t ci;
  cache_info_read(&ci);
  printk("cache id trademark: 0x%x", unsigned(ci.implementer));
  printk("cache id architecture: 0x%x", unsigned(ci.architecture));
  if (ci.architecture == 6) printk("Architecture (ARMv5TEJ)");
  printk("cache id part number: 0x%x", unsigned(ci.part_number));
  printk("cache id revision: 0x%x", unsigned(ci.revision));
  printk(ci.write_back ? "cache type: write back" : "cache type: write through");
  printk(ci.separate ? "separate i-cache and d-cache" : "unified cache");
  report_size("d-cache", &ci.dcache);
  report_size("i-cache", &ci.icache);
}
