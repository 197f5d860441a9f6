// The system control coprocessor (CP15) of the ARM core: control register,
// MMU (translation table walk with a small TLB), domain access, ID and cache
// type, cache lock-down, the peripheral port remap register, and counters of
// the cache and TLB maintenance operations the firmware performs.
#pragma once

#include <cstdint>

namespace sim {

class Dram;

struct CacheOpCounters {
  uint64_t icache_lines = 0;  // I-cache line invalidations
  uint64_t dcache_clean_lines = 0;
  uint64_t dcache_inval_lines = 0;
  uint64_t dcache_clean_inval_lines = 0;
  uint64_t icache_prefetch_lines = 0;
  uint64_t whole_icache = 0;  // whole-cache invalidations of the I-cache
  uint64_t whole_dcache_clean = 0;
  uint64_t whole_dcache_inval = 0;
  uint64_t whole_dcache_clean_inval = 0;
  uint64_t drain_write_buffer = 0;
  uint64_t tlb_invalidations = 0;
};

enum class MmuFault : uint8_t { None, Section, Page, Domain, Permission };

class Cp15 {
 public:
  // Identification this core reports.
  static constexpr uint32_t kMainId = 0x41069265;     // implementer ARM, architecture code 6 (ARMv5TEJ), part 0x926
  static constexpr uint32_t kCacheType = 0x1d152152;  // separate 16 KiB 4-way I and D caches, 32-byte lines

  explicit Cp15(Dram& dram) : dram_(dram) { reset(); }

  void reset();
  // MRC/MCR p15, op1, Rd, CRn, CRm, op2. Unknown registers read 0 and ignore writes.
  uint32_t read(unsigned crn, unsigned op1, unsigned crm, unsigned op2);
  void write(unsigned crn, unsigned op1, unsigned crm, unsigned op2, uint32_t value);

  bool mmu_enabled() const { return (control_ & 1u) != 0; }
  uint32_t control() const { return control_; }
  uint32_t ttb() const { return ttb_; }
  uint32_t dacr() const { return dacr_; }
  uint32_t pp_remap() const { return pp_remap_; }
  uint32_t icache_lockdown() const { return icache_lockdown_; }
  uint32_t dcache_lockdown() const { return dcache_lockdown_; }
  // Data fault status and address of the last failed translation.
  uint32_t fault_status() const { return fsr_; }
  uint32_t fault_address() const { return far_; }

  // Virtual to physical translation for a data access. With the MMU off it
  // is the identity. Page tables are read from DRAM (a table outside DRAM
  // is a translation fault). A fault records its status and address as the
  // data fault status (c5) and fault address (c6) registers.
  //
  // First-level descriptors: fault, coarse table (its second-level entries:
  // large page 64 KiB, small page 4 KiB; the 11 type is taken as a 4 KiB
  // page too), section 1 MiB; the fine-table type faults. Domains follow the
  // domain access control register. Access permissions are checked only as
  // far as the firmware relies on them: AP 0 with the R bit (control bit 9)
  // is read-only, and with extended page tables (control bit 23) so is APX;
  // everything else allows reads and writes.
  MmuFault translate(uint32_t va, bool write, uint32_t& pa);

  // Maintenance operations performed since construction or the last
  // clear_counters() (a power-on keeps them: they are the model's
  // instrumentation, not state of the core).
  const CacheOpCounters& counters() const { return counters_; }
  void clear_counters() { counters_ = {}; }

 private:
  void flush_tlb();
  void cache_op(unsigned crm, unsigned op2);
  MmuFault walk(uint32_t va, bool write, uint32_t& pa);
  bool read_descriptor(uint32_t pa, uint32_t& desc) const;
  MmuFault fault(MmuFault kind, uint32_t status, unsigned domain, uint32_t va, bool write);
  Dram& dram_;
  uint32_t control_ = 0;
  uint32_t ttb_ = 0;
  uint32_t dacr_ = 0;
  uint32_t pp_remap_ = 0;
  uint32_t icache_lockdown_ = 0;
  uint32_t dcache_lockdown_ = 0;
  uint32_t tlb_lockdown_ = 0;
  uint32_t fsr_ = 0;
  uint32_t far_ = 0;
  CacheOpCounters counters_;
  struct TlbEntry {
    uint32_t vpage = 0;  // va >> 12
    uint32_t ppage = 0;
    bool valid = false;
    bool writable = true;  // false: a write walks the table again for the exact answer
  };
  static constexpr unsigned kTlbSize = 64;
  TlbEntry tlb_[kTlbSize];
};

}  // namespace sim
