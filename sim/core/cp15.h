// The system control coprocessor (CP15) of the ARM core: control register,
// MMU (translation table walk with a small TLB), domain access, ID and cache
// type, cache lock-down, the peripheral port remap register, and counters of
// the cache and TLB maintenance operations the firmware performs.
#pragma once

#include <cstdint>

namespace sim {

class Dram;

struct CacheOpCounters {
  std::uint64_t icache_lines = 0;       // I-cache line invalidations
  std::uint64_t dcache_clean_lines = 0;
  std::uint64_t dcache_inval_lines = 0;
  std::uint64_t dcache_clean_inval_lines = 0;
  std::uint64_t icache_prefetch_lines = 0;
  std::uint64_t whole_icache = 0;       // whole-cache invalidations of the I-cache
  std::uint64_t whole_dcache_clean = 0;
  std::uint64_t whole_dcache_inval = 0;
  std::uint64_t whole_dcache_clean_inval = 0;
  std::uint64_t drain_write_buffer = 0;
  std::uint64_t tlb_invalidations = 0;
};

enum class MmuFault : std::uint8_t { None, Section, Page, Domain, Permission };

class Cp15 {
 public:
  // Identification this core reports.
  static constexpr std::uint32_t kMainId = 0x41069265;    // implementer ARM, architecture code 6 (ARMv5TEJ), part 0x926
  static constexpr std::uint32_t kCacheType = 0x1d152152; // separate 16 KiB 4-way I and D caches, 32-byte lines

  explicit Cp15(Dram& dram) : dram_(dram) { reset(); }

  void reset();
  // MRC/MCR p15, op1, Rd, CRn, CRm, op2. Unknown registers read 0 and ignore writes.
  std::uint32_t read(unsigned crn, unsigned op1, unsigned crm, unsigned op2);
  void write(unsigned crn, unsigned op1, unsigned crm, unsigned op2, std::uint32_t value);

  bool mmu_enabled() const { return (control_ & 1u) != 0; }
  std::uint32_t control() const { return control_; }
  std::uint32_t ttb() const { return ttb_; }
  std::uint32_t dacr() const { return dacr_; }
  std::uint32_t pp_remap() const { return pp_remap_; }
  std::uint32_t icache_lockdown() const { return icache_lockdown_; }

  // Virtual to physical translation for a data access. With the MMU off it
  // is the identity. Page tables are read from DRAM.
  MmuFault translate(std::uint32_t va, bool write, std::uint32_t& pa);

  const CacheOpCounters& counters() const { return counters_; }
  void clear_counters() { counters_ = {}; }

 private:
  void flush_tlb();
  Dram& dram_;
  std::uint32_t control_ = 0;
  std::uint32_t ttb_ = 0;
  std::uint32_t dacr_ = 0;
  std::uint32_t pp_remap_ = 0;
  std::uint32_t icache_lockdown_ = 0;
  std::uint32_t dcache_lockdown_ = 0;
  std::uint32_t fsr_ = 0;
  std::uint32_t far_ = 0;
  CacheOpCounters counters_;
  struct TlbEntry {
    std::uint32_t vpage = 0;  // va >> 12
    std::uint32_t ppage = 0;
    bool valid = false;
    bool writable = true;
  };
  static constexpr unsigned kTlbSize = 64;
  TlbEntry tlb_[kTlbSize];
};

}  // namespace sim
