// The memory map: translations through the core's MMU after the reset
// code's table, the cache operations as the core counts them, and the
// start-up reports.
#include "src/base/mem_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/core/machine.h"
#include "src/base/printk.h"
#include "tests/init/init_rig.h"

namespace {

// Boots a StartupRig for each test, runs firmware memory-map and cache calls in its task, and
// compares what they did to the simulated core with fixed tables. Results travel through locals
// captured by reference: the task fills them, and the checks follow once run() has returned
// RunResult::Condition. The two table-driven tests collect mismatches as strings inside the task
// and turn them into failures outside, so one bad row does not hide the next. Numbers expected
// here follow the layout that the last test prints, so a change of the map touches several tests.
struct Translation {
  uint32_t va;
  bool write;
  bool ok;
  uint32_t pa;
};

TEST(MemMap, TranslationsAfterReset) {
  // Columns are virtual address, write access, whether the access succeeds, and the physical
  // address. The last one is not compared when a fault is expected, so those rows carry 0.
  // Example: 0xd9170004 lies in section 0xd91, which maps to 0x701, and keeps its offset 0x70004,
  // giving 0x70170004.
  const std::vector<Translation> cases = {
      {0xd9170004u, true, true, 0x70170004u},   // APB window
      {0xd8003000u, false, true, 0x60003000u},  // AHB window
      {0xd8ffffffu, false, true, 0x60ffffffu},
      {0x60003000u, false, true, 0x60003000u},
      {0x70170000u, false, true, 0x70170000u},
      {0xc0000000u, true, true, 0xc0000000u},  // fios/dma (uncached pages)
      {0xc0101000u, true, true, 0xc0101000u},
      {0xc27fffffu, true, true, 0xc27fffffu},
      {0xc2800000u, true, true, 0xc2800000u},  // dsp sections
      {0xc7ffffffu, true, true, 0xc7ffffffu},
      {0xffff0000u, false, true, 0xc0100000u},  // the vectors are the image's first page
      {0xfff01234u, false, true, 0xc0101234u},
      {0xc0100000u, false, true, 0xc0100000u},
      {0xc0100000u, true, false, 0},  // vectors and reset code are read-only
      {0xffff0000u, true, true, 0xc0100000u},
      {0xc8000000u, false, false, 0},  // nothing past DRAM
      {0x00000000u, false, false, 0},
      {0xfee00000u, false, false, 0},  // the HAL window is mapped by the HAL loader
      {0xda000000u, false, false, 0},
      {0xd9ffffffu + 1u, false, false, 0},
  };
  std::vector<std::string> errors;
  uint32_t control = 0, ttb = 0, dacr = 0, used = 0;
  uint32_t desc_apb = 0, page_fios = 0, page_cached = 0, page_nc = 0, page_img = 0, page_vec = 0;
  initrig::StartupRig rig;
  ASSERT_EQ(rig.run([&] {
    sim::Cp15& cp = sim::Machine::current()->cp15();
    for (const Translation& t : cases) {
      uint32_t pa = 0;
      // Asks the simulated MMU directly instead of touching memory, so a row that expects a fault
      // raises no abort in the running task.
      const bool ok = cp.translate(t.va, t.write, pa) == sim::MmuFault::None;
      if (ok != t.ok || (ok && pa != t.pa)) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "va 0x%08x %s: %s pa 0x%08x", t.va, t.write ? "write" : "read",
                      ok ? "ok" : "fault", pa);
        errors.push_back(buf);
      }
    }
    control = cp.control();
    ttb = cp.ttb();
    dacr = cp.dacr();
    used = mmu_coarse_tables_used();
    desc_apb = initrig::get32(MMU_L1_TABLE + 0xd91 * 4);
    // Walks the two table levels by hand. The top 12 address bits pick the first-level entry,
    // whose bits 31 to 10 hold the coarse table's base; address bits 19 to 12 then pick one of 256
    // page entries. For 0xc007f000 these are index 0xc00 and index 0x7f. Use it for page-mapped
    // addresses alone: a section entry holds no table base, and the walk does not check the type.
    auto page = [](uint32_t va) {
      const uint32_t l1 = initrig::get32(MMU_L1_TABLE + (va >> 20) * 4);
      return initrig::get32((l1 & 0xfffffc00u) + ((va >> 12) & 0xffu) * 4);
    };
    page_fios = page(0xc007f000u);
    page_cached = page(0xc0080000u);
    page_nc = page(0xc27b0000u);
    page_img = page(0xc0100000u);
    page_vec = page(0xffff0000u);
  }),
            sim::RunResult::Condition);
  for (const std::string& e : errors) ADD_FAILURE() << e;
  EXPECT_EQ(ttb, MMU_L1_TABLE);
  // Value 1 makes domain 0 a client and leaves the other domains without access. As a client its
  // accesses are checked against the descriptor's permission bits, which the read-only rows above
  // depend on.
  EXPECT_EQ(dacr, 1u);
  // MMU, D-cache, write buffer, R, bit 11, I-cache, high vectors, bit 23 on; S and alignment off.
  EXPECT_EQ(control & 0x00803b0fu, 0x00802a0du | 0x1000u) << std::hex << control;
  // The page-mapped DRAM runs from 0xc0000000 to 0xc27fffff, 0x2800000 bytes or 40 MiB, and one
  // coarse table covers 1 MiB.
  EXPECT_EQ(used, 41u);  // 40 DRAM sections and the vector section
  // Low bits 10 mark a section, bits 11 and 10 grant full access, and the cacheable and bufferable
  // bits are clear, as device registers need.
  EXPECT_EQ(desc_apb, 0x70110c12u);
  // In the page entries bits 5 and 4 hold the access rights and bits 3 and 2 the cacheable and
  // bufferable flags. So 0x032 is full access without caching, and 0x03e is full access with both
  // flags set.
  EXPECT_EQ(page_fios, 0xc007f032u);
  EXPECT_EQ(page_cached, 0xc008003eu);
  EXPECT_EQ(page_nc, 0xc27b0032u);
  // Both entries name physical page 0xc0100000 with different rights. Access field 0, with the
  // control register's R bit set and S clear, means read-only; field 2 in the vector entry lets
  // the kernel write. That is why a write fails at 0xc0100000 and succeeds at 0xffff0000.
  EXPECT_EQ(page_img, 0xc010000au);
  EXPECT_EQ(page_vec, 0xc010002au);
}

// One cache call with its expected effect. Counters are compared for equality, so extra work fails
// a row just as work left undone does.
struct CacheCase {
  const char* name;
  std::function<int()> op;  // its result (0 for the void operations)
  sim::CacheOpCounters expect;
  // Rows that omit it expect 0, which the v() wrapper returns; the icache_lock rows give their own
  // value.
  int result = 0;
};

// Arguments are positional and the trailing ones default to 0: counters(0, 0, 0, 0, 1, 1) means
// one write-buffer drain and one whole-cache clean.
sim::CacheOpCounters counters(uint64_t clean, uint64_t inval, uint64_t clean_inval, uint64_t icache, uint64_t drain,
                              uint64_t whole_clean = 0, uint64_t whole_clean_inval = 0, uint64_t prefetch = 0) {
  sim::CacheOpCounters c;
  c.dcache_clean_lines = clean;
  c.dcache_inval_lines = inval;
  c.dcache_clean_inval_lines = clean_inval;
  c.icache_lines = icache;
  c.drain_write_buffer = drain;
  c.whole_dcache_clean = whole_clean;
  c.whole_dcache_clean_inval = whole_clean_inval;
  c.icache_prefetch_lines = prefetch;
  return c;
}

TEST(MemMap, CacheOperationsByRange) {
  // Aligned to a 32-byte line and inside the cached heap, so an added offset such as 0x10 creates
  // partial lines on purpose.
  constexpr uint32_t a = 0xc1000000u;
  constexpr uint32_t nc = 0xc27b0100u;  // in the non-cached heap
  auto v = [](auto f) {
    return [f] {
      f();
      return 0;
    };
  };
  // Row order matters for the icache_lock rows, since each successful lock uses up a way. Line
  // counts come from the first and last byte touched: 0xffff bytes from an aligned start reach
  // 2048 lines, and from offset 0x10 they end at 0x1000e, one line further. From 0x10000 bytes the
  // clean switches to the whole cache. Invalidation must not do that, because it would discard
  // unwritten data outside the range.
  const std::vector<CacheCase> cases = {
      {"clean in the non-cached heap", v([] { clean_d_cache(nc, 64); }), counters(0, 0, 0, 0, 0)},
      {"clean 64 KiB: whole cache", v([] { clean_d_cache(a, 0x10000); }), counters(0, 0, 0, 0, 1, 1)},
      {"clean 0xffff aligned", v([] { clean_d_cache(a, 0xffff); }), counters(2048, 0, 0, 0, 1)},
      {"clean 0xffff unaligned", v([] { clean_d_cache(a + 0x10, 0xffff); }), counters(2049, 0, 0, 0, 1)},
      {"clean both partial lines", v([] { clean_d_cache(a + 0x10, 0x20); }), counters(2, 0, 0, 0, 1)},
      {"clean nothing", v([] { clean_d_cache(a, 0); }), counters(0, 0, 0, 0, 1)},
      {"invalidate never whole", v([] { flush_d_cache(a, 0x20000); }), counters(0, 4096, 0, 0, 0)},
      {"invalidate in the non-cached heap", v([] { flush_d_cache(nc, 0x40); }), counters(0, 0, 0, 0, 0)},
      {"clean+invalidate one line", v([] { clean_flush_d_cache(a + 4, 8); }), counters(0, 0, 1, 0, 1)},
      {"clean+invalidate whole", v([] { clean_flush_d_cache(a, 0x20000); }), counters(0, 0, 0, 0, 1, 0, 1)},
      {"clean+invalidate non-cached heap", v([] { clean_flush_d_cache(nc, 0x20000); }), counters(0, 0, 0, 0, 0)},
      {"range in both caches", v([] { clean_flush_cache_range(a + 0x10, 0x40); }), counters(0, 0, 3, 3, 0)},
      {"lines in both caches", v([] { flush_cache_lines(a, 0x40); }), counters(0, 2, 0, 2, 0)},
      {"I lines", v([] { flush_icache_lines(a, 0x60); }), counters(0, 0, 0, 3, 0)},
      {"D lines", v([] { flush_dcache_lines(a, 0x60); }), counters(0, 3, 0, 0, 0)},
      {"clean D lines rounded", v([] { clean_dcache_lines(a + 1, 0x20); }), counters(2, 0, 0, 0, 0)},
      {"clean+invalidate D lines rounded", v([] { clean_flush_dcache_lines(a + 0x1f, 2); }), counters(0, 0, 2, 0, 0)},
      {"drain", v([] { drain_write_buffer(); }), counters(0, 0, 0, 0, 1)},
      {"lock 129 lines", [] { return icache_lock(a, 129 * 32); }, counters(0, 0, 0, 0, 0), -1},
      {"lock 128 lines in way 0", [] { return icache_lock(a, 128 * 32); }, counters(0, 0, 0, 0, 0, 0, 0, 128), 1},
      {"lock in way 1", [] { return icache_lock(a + 8, 32); }, counters(0, 0, 0, 0, 0, 0, 0, 2), 2},
      {"lock in way 2", [] { return icache_lock(a, 32); }, counters(0, 0, 0, 0, 0, 0, 0, 1), 4},
      {"no free way", [] { return icache_lock(a, 32); }, counters(0, 0, 0, 0, 0), 8},
  };
  std::vector<std::string> errors;
  uint32_t lock_after = 0, lock_unlocked = 0;
  initrig::StartupRig rig;
  ASSERT_EQ(rig.run([&] {
    sim::Cp15& cp = sim::Machine::current()->cp15();
    for (const CacheCase& c : cases) {
      // Resets the counts so that a row sees its own operation alone; the lockdown state is kept
      // across rows.
      cp.clear_counters();
      const int r = c.op();
      const sim::CacheOpCounters& g = cp.counters();
      const sim::CacheOpCounters& e = c.expect;
      if (r != c.result || g.dcache_clean_lines != e.dcache_clean_lines ||
          g.dcache_inval_lines != e.dcache_inval_lines || g.dcache_clean_inval_lines != e.dcache_clean_inval_lines ||
          g.icache_lines != e.icache_lines || g.drain_write_buffer != e.drain_write_buffer ||
          g.whole_dcache_clean != e.whole_dcache_clean || g.whole_dcache_clean_inval != e.whole_dcache_clean_inval ||
          g.icache_prefetch_lines != e.icache_prefetch_lines || g.whole_dcache_inval != 0) {
        errors.push_back(std::string(c.name) + ": result " + std::to_string(r) + " clean " +
                         std::to_string(g.dcache_clean_lines) + " inval " + std::to_string(g.dcache_inval_lines) +
                         " clean+inval " + std::to_string(g.dcache_clean_inval_lines) + " I " +
                         std::to_string(g.icache_lines) + " drain " + std::to_string(g.drain_write_buffer) +
                         " prefetch " + std::to_string(g.icache_prefetch_lines));
      }
    }
    // The three successful locks leave 1 + 2 + 4 = 7. The oversized request and the one that found
    // no free way add nothing.
    lock_after = cp.icache_lockdown();
    // The argument names the ways that stay locked: from 7, 0x12 leaves 2. Were it a mask of ways
    // to free, 5 would remain. Bit 4 lies beyond the four ways and does not show up.
    icache_unlock(0x12);
    lock_unlocked = cp.icache_lockdown();
  }),
            sim::RunResult::Condition);
  for (const std::string& e : errors) ADD_FAILURE() << e;
  EXPECT_EQ(lock_after, 7u);
  EXPECT_EQ(lock_unlocked, 2u);
}

TEST(MemMap, CacheEnableBitsAndWholeCacheOperations) {
  int i_on = -1, d_on = -1, i_off = -1, d_off = -1;
  sim::CacheOpCounters c;
  initrig::StartupRig rig;
  ASSERT_EQ(rig.run([&] {
    sim::Cp15& cp = sim::Machine::current()->cp15();
    i_on = _icache_is_enabled();
    d_on = _dcache_is_enabled();
    icache_disable();
    dcache_disable();
    i_off = _icache_is_enabled();
    d_off = _dcache_is_enabled();
    icache_enable();
    dcache_enable();
    // Drops whatever the enable and disable calls counted, so the totals below belong to the six
    // calls that follow.
    cp.clear_counters();
    invalidate_caches();
    invalidate_icache();
    invalidate_dcache();
    clean_dcache();
    clean_flush_dcache();
    clean_flush_all_caches();
    c = cp.counters();
  }),
            sim::RunResult::Condition);
  EXPECT_EQ(i_on, 1);
  EXPECT_EQ(d_on, 1);
  EXPECT_EQ(i_off, 0);
  EXPECT_EQ(d_off, 0);
  // Six calls produce eight operations, 3 + 2 + 1 + 2, because invalidate_caches and
  // clean_flush_all_caches each act on both caches.
  EXPECT_EQ(c.whole_icache, 3u);
  EXPECT_EQ(c.whole_dcache_inval, 2u);
  EXPECT_EQ(c.whole_dcache_clean, 1u);
  EXPECT_EQ(c.whole_dcache_clean_inval, 2u);
}

TEST(MemMap, Reports) {
  initrig::StartupRig rig;
  ASSERT_EQ(rig.run([] {
    mem_usage_report();
    cache_id_report();
    printk_flush();
  }),
            sim::RunResult::Condition);
  // Range ends are inclusive, so a size is end minus start plus one: 0xc007ffff - 0xc0000000 + 1 =
  // 0x80000. The empty cached_heap2 therefore ends one below its start. Associativity 0x2 is a
  // power of two, four ways; 16 KB over four ways of 32-byte lines gives the 128 lines that one
  // icache_lock call can take.
  const std::vector<std::string> want = {
      "Memory Usage:",
      "fios/dma:           0xc0000000 - 0xc007ffff [0x00080000]",
      "rtos + app:         0xc0100000 - 0xc01fffff [0x00100000]",
      "cached heap:        0xc0210000 - 0xc27affff [0x025a0000]",
      "non-cached heap:    0xc27b0000 - 0xc27fffff [0x00050000]",
      "ramdisk:            0x00000000 - 0x00000000 [0x00000000]",
      "dsp:                0xc2800000 - 0xc7ffffff [0x05800000]",
      "cached_heap2:       0xc8000000 - 0xc7ffffff [0x00000000]",
      "non-cached_heap2:   0xc7ffffff - 0xc7ffffff [0x00000000]",
      "total memory: 0x08000000",
      "cache id trademark: 0x41",
      "cache id architecture: 0x6",
      "Architecture (ARMv5TEJ)",
      "cache id part number: 0x926",
      "cache id revision: 0x5",
      "cache type: write back",
      "separate i-cache and d-cache",
      "cache type d-cache size: 16 KB",
      "cache type d-cache associativities: 0x2",
      "cache type d-cache multiplier: 0x0",
      "cache type d-cache line size: 32 byte",
      "cache type i-cache size: 16 KB",
      "cache type i-cache associativities: 0x2",
      "cache type i-cache multiplier: 0x0",
      "cache type i-cache line size: 32 byte",
  };
  // Compares the entire captured console, so an additional line logged during start-up fails this
  // test too.
  EXPECT_EQ(initrig::lines(initrig::console_text()), want);
}

}  // namespace
