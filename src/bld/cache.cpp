// Cache and write-buffer maintenance of the boot images on CP15 (32-byte
// lines).
#include "src/bld/bld.h"

#include "src/arch/arch.h"

namespace {

constexpr uint32_t kLine = 32;
constexpr uint32_t kWholeFrom = 0x10000;  // clean_d_cache and clean_flush_d_cache: whole cache from 64 KiB

void c7(unsigned crm, unsigned op2, uint32_t v) { cp15_write(7, 0, crm, op2, v); }

void ctrl_set(uint32_t bits, bool on) {
  uint32_t c = cp15_read(1, 0, 0, 0);
  c = on ? (c | bits) : (c & ~bits);
  cp15_write(1, 0, 0, 0, c);
}

// An invalidate-only operation on a partly covered line would throw away
// its neighbours' data: a misaligned request is a caller error and stops.
void require_aligned(uint32_t addr, uint32_t size) {
  if ((addr | size) & (kLine - 1)) arch_halt();
}

void lines(uint32_t addr, uint32_t size, unsigned crm) {
  for (uint32_t i = 0; i < size / kLine; ++i) c7(crm, 1, addr + i * kLine);
}

// Cleaning widens the region to whole lines and treats at least one.
template <class F>
void widened(uint32_t addr, uint32_t size, F f) {
  const uint32_t start = addr & ~(kLine - 1);
  const uint64_t end = (uint64_t(addr) + size + kLine - 1) & ~uint64_t(kLine - 1);
  uint64_t a = start;
  do {
    f(static_cast<uint32_t>(a));
    a += kLine;
  } while (a < end);
}

}  // namespace

extern "C" {

void _enable_icache(void) { ctrl_set(1u << 12, true); }
void _disable_icache(void) { ctrl_set(1u << 12, false); }
void _enable_dcache(void) { ctrl_set((1u << 2) | (1u << 3), true); }
void _disable_dcache(void) { ctrl_set((1u << 2) | (1u << 3), false); }
void _flush_i_cache(void) { c7(5, 0, 0); }
void _flush_d_cache(void) { c7(6, 0, 0); }
void _clean_d_cache(void) { c7(10, 0, 0); }
void _clean_flush_d_cache(void) { c7(14, 0, 0); }
void _clean_flush_all_cache(void) {
  c7(14, 0, 0);
  c7(5, 0, 0);
}
void _drain_write_buffer(void) { c7(10, 4, 0); }
void drain_write_buffer(uint32_t addr) { c7(10, 4, addr & ~(kLine - 1)); }

void flush_i_cache_region(uint32_t addr, uint32_t size) {
  require_aligned(addr, size);
  lines(addr, size, 5);
}
void flush_d_cache_region(uint32_t addr, uint32_t size) {
  require_aligned(addr, size);
  lines(addr, size, 6);
}
void flush_d_cache(uint32_t addr, uint32_t size) { flush_d_cache_region(addr, size); }
void flush_all_cache_region(uint32_t addr, uint32_t size) {
  require_aligned(addr, size);
  lines(addr, size, 5);
  lines(addr, size, 6);
}
void clean_d_cache_region(uint32_t addr, uint32_t size) {
  widened(addr, size, [](uint32_t a) { c7(10, 1, a); });
}
void clean_flush_d_cache_region(uint32_t addr, uint32_t size) {
  widened(addr, size, [](uint32_t a) { c7(14, 1, a); });
}
void clean_flush_all_cache_region(uint32_t addr, uint32_t size) {
  widened(addr, size, [](uint32_t a) {
    c7(14, 1, a);
    c7(5, 1, a);
  });
}
void clean_d_cache(uint32_t addr, uint32_t size) {
  if (size >= kWholeFrom)
    _clean_d_cache();
  else
    clean_d_cache_region(addr, size);
  _drain_write_buffer();
}
void clean_flush_d_cache(uint32_t addr, uint32_t size) {
  if (size >= kWholeFrom)
    _clean_flush_d_cache();
  else
    clean_flush_d_cache_region(addr, size);
  _drain_write_buffer();
}

}  // extern "C"
