// CP15: registers, maintenance counters, and the MMU's table walk and TLB.
#include "sim/core/cp15.h"

#include <gtest/gtest.h>

#include <ostream>

#include "sim/core/dram.h"

namespace {

using sim::Cp15;
using sim::Dram;
using sim::MmuFault;

constexpr uint32_t kTtb = 0xc0004000u;     // first-level table, 16 KiB aligned
constexpr uint32_t kCoarse = 0xc0008000u;  // one coarse table (1 KiB)

}  // namespace

namespace sim {
// Readable names in failure messages.
void PrintTo(MmuFault f, std::ostream* os) {
  static const char* const kNames[] = {"None", "Section", "Page", "Domain", "Permission"};
  *os << kNames[static_cast<int>(f)];
}
}  // namespace sim

namespace {

void put(Dram& d, uint32_t bus, uint32_t v) { ASSERT_TRUE(d.write(bus - Dram::kBase, 4, v)); }

TEST(Cp15, IdentificationAndPlainRegisters) {
  Dram d;
  Cp15 c(d);
  EXPECT_EQ(c.read(0, 0, 0, 0), Cp15::kMainId);
  EXPECT_EQ(c.read(0, 0, 0, 1), Cp15::kCacheType);
  EXPECT_FALSE(c.mmu_enabled());

  struct Reg {
    unsigned crn, crm, op2;
    uint32_t value;
  };
  const Reg regs[] = {
      {1, 0, 0, 0x00051078u},   // control (MMU off)
      {2, 0, 0, 0xc0004000u},   // translation table base
      {3, 0, 0, 0x55555555u},   // domain access control
      {5, 0, 0, 0x000000f5u},   // fault status
      {6, 0, 0, 0xdeadbee0u},   // fault address
      {9, 0, 0, 0xfffffff1u},   // D-cache lock-down
      {9, 0, 1, 0xfffffffeu},   // I-cache lock-down
      {10, 0, 0, 0x04000001u},  // TLB lock-down
      {15, 2, 4, 0x60000014u},  // peripheral port remap
  };
  for (const Reg& r : regs) {
    SCOPED_TRACE(testing::Message() << "c" << r.crn << ", c" << r.crm << ", " << r.op2);
    c.write(r.crn, 0, r.crm, r.op2, r.value);
    EXPECT_EQ(c.read(r.crn, 0, r.crm, r.op2), r.value);
  }
  EXPECT_EQ(c.control(), 0x00051078u);
  EXPECT_EQ(c.ttb(), 0xc0004000u);
  EXPECT_EQ(c.dacr(), 0x55555555u);
  EXPECT_EQ(c.dcache_lockdown(), 0xfffffff1u);
  EXPECT_EQ(c.icache_lockdown(), 0xfffffffeu);
  EXPECT_EQ(c.pp_remap(), 0x60000014u);
  // Registers of other opcodes or numbers are not these.
  EXPECT_EQ(c.read(15, 7, 2, 4), 0u);
  EXPECT_EQ(c.read(9, 0, 1, 0), 0u);
  c.write(15, 7, 15, 1, 0x33);  // debug control: accepted, nothing to model
  c.reset();
  EXPECT_EQ(c.pp_remap(), 0u);
  EXPECT_EQ(c.ttb(), 0u);
  EXPECT_FALSE(c.mmu_enabled());
}

TEST(Cp15, MaintenanceOperationsAreCounted) {
  using C = sim::CacheOpCounters;
  struct Op {
    unsigned crn, crm, op2;
    uint64_t C::*counter;
    uint64_t C::*second;  // (c7, c7, 0) counts both caches
  };
  const Op ops[] = {
      {7, 5, 0, &C::whole_icache, nullptr},
      {7, 5, 1, &C::icache_lines, nullptr},
      {7, 6, 0, &C::whole_dcache_inval, nullptr},
      {7, 6, 1, &C::dcache_inval_lines, nullptr},
      {7, 7, 0, &C::whole_icache, &C::whole_dcache_inval},
      {7, 10, 0, &C::whole_dcache_clean, nullptr},
      {7, 10, 1, &C::dcache_clean_lines, nullptr},
      {7, 10, 4, &C::drain_write_buffer, nullptr},
      {7, 14, 0, &C::whole_dcache_clean_inval, nullptr},
      {7, 14, 1, &C::dcache_clean_inval_lines, nullptr},
      {7, 13, 1, &C::icache_prefetch_lines, nullptr},
      {8, 7, 0, &C::tlb_invalidations, nullptr},
      {8, 5, 1, &C::tlb_invalidations, nullptr},
      {8, 6, 1, &C::tlb_invalidations, nullptr},
  };
  Dram d;
  Cp15 c(d);
  for (const Op& op : ops) {
    SCOPED_TRACE(testing::Message() << "c" << op.crn << ", c" << op.crm << ", " << op.op2);
    c.clear_counters();
    c.write(op.crn, 0, op.crm, op.op2, 0xc0000020u);
    c.write(op.crn, 0, op.crm, op.op2, 0xc0000040u);
    C want{};
    want.*op.counter += 2;
    if (op.second) want.*op.second += 2;
    const C& got = c.counters();
    EXPECT_EQ(got.icache_lines, want.icache_lines);
    EXPECT_EQ(got.dcache_clean_lines, want.dcache_clean_lines);
    EXPECT_EQ(got.dcache_inval_lines, want.dcache_inval_lines);
    EXPECT_EQ(got.dcache_clean_inval_lines, want.dcache_clean_inval_lines);
    EXPECT_EQ(got.icache_prefetch_lines, want.icache_prefetch_lines);
    EXPECT_EQ(got.whole_icache, want.whole_icache);
    EXPECT_EQ(got.whole_dcache_clean, want.whole_dcache_clean);
    EXPECT_EQ(got.whole_dcache_inval, want.whole_dcache_inval);
    EXPECT_EQ(got.whole_dcache_clean_inval, want.whole_dcache_clean_inval);
    EXPECT_EQ(got.drain_write_buffer, want.drain_write_buffer);
    EXPECT_EQ(got.tlb_invalidations, want.tlb_invalidations);
  }
  // Barriers and other c7 operations count nothing; reading c7 gives 0.
  c.clear_counters();
  c.write(7, 0, 10, 5, 0);
  c.write(7, 0, 5, 4, 0);
  EXPECT_EQ(c.counters().drain_write_buffer, 0u);
  EXPECT_EQ(c.counters().whole_icache, 0u);
  EXPECT_EQ(c.read(7, 0, 10, 4), 0u);
}

// The memory map the firmware builds, reduced: two peripheral windows,
// a DRAM section mapped through a coarse table, domains and permissions.
class Mmu : public ::testing::Test {
 protected:
  void SetUp() override {
    const uint32_t section_bits = 0x10c12;  // section, AP 11, domain 0
    put(d, l1(0xd8000000u), 0x60000000u | section_bits);
    put(d, l1(0xd9000000u), 0x70000000u | section_bits);
    put(d, l1(0xd7000000u), 0xd7000000u);       // explicit fault entry (type 00)
    put(d, l1(0xd6000000u), 0xd6000000u | 3u);  // fine table: not supported here
    // 0xc0000000: coarse table in domain 1.
    put(d, l1(0xc0000000u), kCoarse | (1u << 5) | 0x11u);
    put(d, l2(0xc0000000u), 0xc0100000u | 0xffeu);  // small page, all four AP 11
    put(d, l2(0xc0001000u), 0);                     // second-level fault
    put(d, l2(0xc0002000u), 0xc0300000u | 0x3fu);   // type 11: taken as a 4 KiB page
    for (uint32_t i = 0; i < 16; ++i)               // large page, repeated 16 times
      put(d, l2(0xc0010000u + i * 0x1000), 0xc0200000u | 0xff5u);
    // Domain 2: no access for now; 0xe1000000: AP 0 (read-only under R).
    put(d, l1(0xe0000000u), 0x80000000u | (2u << 5) | 0x12u);
    put(d, l1(0xe1000000u), 0x81000000u | (0u << 5) | 0x12u);

    c.write(2, 0, 0, 0, kTtb);
    c.write(3, 0, 0, 0, 0x00000005u);                   // domains 0 and 1 client, others no access
    c.write(1, 0, 0, 0, c.read(1, 0, 0, 0) | 0x1205u);  // MMU, D and I caches, R
    ASSERT_TRUE(c.mmu_enabled());
  }
  static uint32_t l1(uint32_t va) { return kTtb + (va >> 20) * 4; }
  static uint32_t l2(uint32_t va) { return kCoarse + ((va >> 12) & 0xff) * 4; }

  Dram d;
  Cp15 c{d};
};

TEST_F(Mmu, WalksTheTable) {
  struct Case {
    uint32_t va;
    bool write;
    MmuFault fault;
    uint32_t pa;
    uint32_t fsr;  // status and domain of a fault
  };
  const Case cases[] = {
      {0xd8003000u, false, MmuFault::None, 0x60003000u, 0},
      {0xd8010000u, true, MmuFault::None, 0x60010000u, 0},
      {0xd80fffffu, false, MmuFault::None, 0x600fffffu, 0},  // last byte of the section
      {0xd8100000u, false, MmuFault::Section, 0, 0x005},     // next section: not mapped
      {0xd900b000u, true, MmuFault::None, 0x7000b000u, 0},
      {0xd900b030u, false, MmuFault::None, 0x7000b030u, 0},
      {0xc0000124u, true, MmuFault::None, 0xc0100124u, 0},
      {0xc0002ffcu, false, MmuFault::None, 0xc0300ffcu, 0},
      {0xc0013456u, false, MmuFault::None, 0xc0203456u, 0},  // within the large page
      {0xc001fffcu, true, MmuFault::None, 0xc020fffcu, 0},
      {0xc0001000u, false, MmuFault::Page, 0, 0x017},  // page translation fault, domain 1
      {0xc0003000u, false, MmuFault::Page, 0, 0x017},  // entry never written (zero)
      {0xd7000000u, false, MmuFault::Section, 0, 0x005},
      {0xd6000000u, false, MmuFault::Section, 0, 0x005},
      {0x00000000u, true, MmuFault::Section, 0, 0x805},      // write bit in the status
      {0xe0000010u, false, MmuFault::Domain, 0, 0x029},      // domain 2: no access
      {0xe1000010u, false, MmuFault::None, 0x81000010u, 0},  // AP 0 under R: readable
      {0xe1000010u, true, MmuFault::Permission, 0, 0x80d},   // but not writable
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << k.va << (k.write ? " write" : " read"));
    uint32_t pa = 0xffffffffu;
    c.write(5, 0, 0, 0, 0);
    c.write(6, 0, 0, 0, 0);
    EXPECT_EQ(c.translate(k.va, k.write, pa), k.fault);
    if (k.fault == MmuFault::None) {
      EXPECT_EQ(pa, k.pa);
      EXPECT_EQ(c.fault_status(), 0u);
    } else {
      EXPECT_EQ(c.read(5, 0, 0, 0), k.fsr);
      EXPECT_EQ(c.read(6, 0, 0, 0), k.va);
    }
  }
}

TEST_F(Mmu, DomainsAndPermissionsFollowTheirRegisters) {
  uint32_t pa;
  // Domain 2 as manager: accessible, no permission checks.
  c.write(3, 0, 0, 0, 0x00000035u);
  EXPECT_EQ(c.translate(0xe0000010u, true, pa), MmuFault::None);
  EXPECT_EQ(pa, 0x80000010u);
  // Domain 0 as manager: the AP 0 section becomes writable.
  c.write(3, 0, 0, 0, 0x00000007u);
  EXPECT_EQ(c.translate(0xe1000010u, true, pa), MmuFault::None);
  // Back to client, and without the R bit AP 0 is treated as read/write
  // (the model checks no more than the firmware relies on).
  c.write(3, 0, 0, 0, 0x00000005u);
  EXPECT_EQ(c.translate(0xe1000010u, true, pa), MmuFault::Permission);
  c.write(1, 0, 0, 0, c.control() & ~0x200u);
  EXPECT_EQ(c.translate(0xe1000010u, true, pa), MmuFault::None);
  // Extended page tables: APX makes a section read-only.
  put(d, l1(0xe2000000u), 0x82000000u | 0x8c12u);
  c.write(1, 0, 0, 0, c.control() | (1u << 23));
  EXPECT_EQ(c.translate(0xe2000000u, false, pa), MmuFault::None);
  EXPECT_EQ(c.translate(0xe2000000u, true, pa), MmuFault::Permission);
}

TEST_F(Mmu, TlbKeepsTranslationsUntilInvalidated) {
  uint32_t pa;
  ASSERT_EQ(c.translate(0xd8003000u, false, pa), MmuFault::None);
  ASSERT_EQ(c.translate(0xc0000010u, false, pa), MmuFault::None);
  // Change the tables behind the TLB's back.
  put(d, l1(0xd8000000u), 0x50000000u | 0x10c12u);
  put(d, l2(0xc0000000u), 0);
  EXPECT_EQ(c.translate(0xd8003004u, false, pa), MmuFault::None);
  EXPECT_EQ(pa, 0x60003004u) << "a cached translation was not used";
  EXPECT_EQ(c.translate(0xc0000010u, true, pa), MmuFault::None);
  // Another page of the same section is walked afresh.
  EXPECT_EQ(c.translate(0xd8004000u, false, pa), MmuFault::None);
  EXPECT_EQ(pa, 0x50004000u);
  // Invalidation (any c8 operation) drops them.
  c.write(8, 0, 7, 0, 0);
  EXPECT_EQ(c.counters().tlb_invalidations, 1u);
  EXPECT_EQ(c.translate(0xd8003004u, false, pa), MmuFault::None);
  EXPECT_EQ(pa, 0x50003004u);
  EXPECT_EQ(c.translate(0xc0000010u, false, pa), MmuFault::Page);
  // Two pages that share a TLB slot (64 pages apart) do not mix up.
  put(d, l1(0xd8000000u), 0x60000000u | 0x10c12u);
  c.write(8, 0, 7, 0, 0);
  ASSERT_EQ(c.translate(0xd8000000u, false, pa), MmuFault::None);
  ASSERT_EQ(c.translate(0xd8040000u, false, pa), MmuFault::None);
  EXPECT_EQ(pa, 0x60040000u);
  ASSERT_EQ(c.translate(0xd8000008u, false, pa), MmuFault::None);
  EXPECT_EQ(pa, 0x60000008u);
}

TEST_F(Mmu, TableBaseDomainAndControlWritesFlushTheTlb) {
  uint32_t pa;
  ASSERT_EQ(c.translate(0xd900b000u, false, pa), MmuFault::None);
  // A second table with a different mapping of the same address.
  constexpr uint32_t kTtb2 = 0xc0010000u;
  put(d, kTtb2 + (0xd9000000u >> 20) * 4, 0x71000000u | 0x10c12u);
  c.write(2, 0, 0, 0, kTtb2);
  ASSERT_EQ(c.translate(0xd900b000u, false, pa), MmuFault::None);
  EXPECT_EQ(pa, 0x7100b000u);
  // Domain 0 to no access: faults at once.
  c.write(3, 0, 0, 0, 0x00000004u);
  EXPECT_EQ(c.translate(0xd900b000u, false, pa), MmuFault::Domain);
  c.write(3, 0, 0, 0, 0x00000005u);
  ASSERT_EQ(c.translate(0xd900b000u, false, pa), MmuFault::None);
  // MMU off: identity, whatever the TLB held.
  c.write(1, 0, 0, 0, c.control() & ~1u);
  ASSERT_EQ(c.translate(0xd900b000u, true, pa), MmuFault::None);
  EXPECT_EQ(pa, 0xd900b000u);
  // A table outside DRAM faults instead of reading host memory.
  c.write(2, 0, 0, 0, 0x00004000u);
  c.write(1, 0, 0, 0, c.control() | 1u);
  EXPECT_EQ(c.translate(0xd900b000u, false, pa), MmuFault::Section);
}

TEST_F(Mmu, SubpagePermissionsOfSmallPages) {
  // A small page whose second 1 KiB subpage has AP 0 (read-only under R).
  put(d, l2(0xc0004000u), 0xc0400000u | 0xf3eu);  // AP1 = 0, others 3
  uint32_t pa;
  EXPECT_EQ(c.translate(0xc0004000u, true, pa), MmuFault::None);  // subpage 0 writable
  EXPECT_EQ(c.translate(0xc0004400u, false, pa), MmuFault::None);
  EXPECT_EQ(c.translate(0xc0004400u, true, pa), MmuFault::Permission);
  EXPECT_EQ(c.translate(0xc0004800u, true, pa), MmuFault::None);
  EXPECT_EQ(pa, 0xc0400800u);
}

}  // namespace
