// Flash DMA descriptor chains in DRAM (only what changed is rewritten, the
// end mark moves, the two chains keep their own records, bad requests write
// nothing) and the storage task's slot-poll helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/align_buf.h"
#include "src/fio/fdma_chain.h"
#include "src/fio/storage_dev.h"
#include "tests/fio/sd_rig.h"

namespace {

constexpr uint32_t kCount = 8;

uint32_t word(const uint8_t* chain, uint32_t i, uint32_t off) {
  const uint8_t* p = chain + i * FDMA_DESC_SIZE + off;
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Two chains of kCount descriptors in DRAM, at odd byte addresses, filled
// with a background the helpers must leave where they do not write.
struct Chains {
  void* raw = nullptr;
  uint8_t* a = nullptr;
  uint8_t* b = nullptr;
  explicit Chains(uint32_t channel) {
    void* buf = nullptr;
    EXPECT_EQ(get_align_buf(&buf, &raw, 2 * kCount * FDMA_DESC_SIZE + 16, 32, ALIGN_BUF_POOL_GENERAL), 0);
    a = static_cast<uint8_t*>(buf) + 1;
    b = a + kCount * FDMA_DESC_SIZE + 3;
    std::memset(a, 0x5a, kCount * FDMA_DESC_SIZE);
    std::memset(b, 0xa5, kCount * FDMA_DESC_SIZE);
    fdma_chain_reset_state();
    fdma_chain_set* s = fdma_chain_get(channel);
    s->base_a = dram_bus(a);
    s->base_b = dram_bus(b);
    s->count = kCount;
  }
  ~Chains() { rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL); }
};

TEST(FdmaChain, PreparedChainsRewriteOnlyWhatChanged) {
  sdtest::Rig rig;
  rig.boot([&] {
    Chains c(1);  // 64-byte units
    const uint32_t base_a = dram_bus(c.a);
    EXPECT_EQ(fdma_set_chain_a(1, 0xc1000000u, 3 * 64), base_a);
    for (uint32_t i = 0; i < kCount; ++i) EXPECT_EQ(word(c.a, i, 0x04), 0xc1000000u + i * 64) << i;
    EXPECT_EQ(word(c.a, 0, 0x00), 0x5a5a5a5au) << "word 0x00 is chain B's";
    EXPECT_EQ(word(c.a, 2, 0x14), 0x5a5a5a5au | FDMA_END_BITS);
    EXPECT_EQ(word(c.a, 1, 0x14), 0x5a5a5a5au);
    int32_t end = 0;
    EXPECT_EQ(fdma_get_chain_end(1, &end, 0), 2);
    EXPECT_EQ(end, 2);
    // Same buffer, new length: only the end mark moves.
    std::vector<uint8_t> before(c.a, c.a + kCount * FDMA_DESC_SIZE);
    EXPECT_EQ(fdma_set_chain_a(1, 0xc1000000u, 6 * 64), base_a);
    EXPECT_EQ(word(c.a, 2, 0x14), 0x5a5a5a5au & ~FDMA_END_BITS);
    EXPECT_EQ(word(c.a, 5, 0x14), 0x5a5a5a5au | FDMA_END_BITS);
    for (uint32_t i = 0; i < kCount * FDMA_DESC_SIZE; ++i) {
      const uint32_t d = i / FDMA_DESC_SIZE, off = i % FDMA_DESC_SIZE;
      if ((d == 2 || d == 5) && off >= 0x14 && off < 0x18) continue;
      ASSERT_EQ(c.a[i], before[i]) << "byte " << i;
    }
    // The same buffer and length again: nothing is written.
    std::memset(c.a, 0x11, kCount * FDMA_DESC_SIZE);
    EXPECT_EQ(fdma_set_chain_a(1, 0xc1000000u, 6 * 64), base_a);
    for (uint32_t i = 0; i < kCount * FDMA_DESC_SIZE; ++i) ASSERT_EQ(c.a[i], 0x11) << "byte " << i;
    // Chain B has its own records and word.
    EXPECT_EQ(fdma_get_chain_end(1, &end, 1), -1);
    EXPECT_EQ(fdma_set_chain_b(1, 0xc2000000u, 64), dram_bus(c.b));
    EXPECT_EQ(word(c.b, 3, 0x00), 0xc2000000u + 3 * 64);
    EXPECT_EQ(word(c.b, 0, 0x14), 0xa5a5a5a5u | FDMA_END_BITS);
    EXPECT_EQ(fdma_get_chain_end(1, &end, 0), 5);
    EXPECT_EQ(fdma_get_chain_end(1, &end, 1), 0);
    // Read-back of the words at 0x20 and 0x0c.
    uint32_t w = 0;
    EXPECT_EQ(fdma_get_desc_word8(1, 4, &w, 1), static_cast<int32_t>(0xa5a5a5a5u));
    EXPECT_EQ(w, 0xa5a5a5a5u);
    EXPECT_EQ(fdma_get_desc_word3(1, 7, &w, 0), 0x11111111);
  });
}

struct BadRequest {
  const char* name;
  uint32_t channel, len;
};

TEST(FdmaChain, BadRequestsWriteNothing) {
  sdtest::Rig rig;
  rig.boot([&] {
    Chains c(0);  // 512-byte units
    const BadRequest rows[] = {
        {"ZeroLength", 0, 0},
        {"NotAWholeUnit", 0, 700},
        {"LongerThanTheChain", 0, (kCount + 1) * 512},
        {"UnknownChannel", 3, 512},
    };
    for (const BadRequest& r : rows) {
      EXPECT_EQ(fdma_set_chain_a(r.channel, 0xc3000000u, r.len), 0u) << r.name;
      for (uint32_t i = 0; i < kCount * FDMA_DESC_SIZE; ++i) ASSERT_EQ(c.a[i], 0x5a) << r.name << " byte " << i;
    }
    uint32_t w = 7;
    EXPECT_EQ(fdma_get_desc_word8(0, kCount, &w, 0), -1);
    EXPECT_EQ(w, 7u);
    EXPECT_EQ(fdma_get_chain_end(5, nullptr, 0), -1);
    // A chain whose base is not in DRAM is refused too.
    fdma_chain_get(2)->base_a = 0x10;
    fdma_chain_get(2)->count = 4;
    EXPECT_EQ(fdma_set_chain_a(2, 0xc3000000u, 16), 0u);
    EXPECT_EQ(fdma_get_desc_word3(2, 0, &w, 0), -1);
  });
}

TEST(SlotPoll, SwitchingPollingOffAsksForOneMoreCheck) {
  sdtest::Rig rig;
  sdtest::BootOptions o;
  o.storage = true;
  rig.boot(
      [&] {
        dly_tsk(3000);  // the card slot's first bring-up is over
        const int before = sdtest::log_count("do_sdtsk()");
        ASSERT_GT(stg_delay(3, 5000), 0);
        // A non-zero enable word is only stored.
        stk_slot_enable(3, 1);
        dly_tsk(10);
        EXPECT_EQ(fs_slot_enabled(3), 1);
        EXPECT_EQ(sdtest::log_count("do_sdtsk()"), before);
        // Zero: the poll timer goes and the task checks the slot once more.
        stk_slot_enable(3, 0);
        dly_tsk(10);
        EXPECT_EQ(fs_slot_enabled(3), 0);
        EXPECT_EQ(sdtest::log_count("do_sdtsk()"), before + 1) << sdtest::log();
        dly_tsk(6000);
        EXPECT_EQ(sdtest::log_count("do_sdtsk()"), before + 1) << "the timer is gone";
        // A poll timer's handler asks for a check when it fires.
        ASSERT_GT(stg_delay(3, 2000), 0);
        dly_tsk(2100);
        EXPECT_EQ(sdtest::log_count("do_sdtsk()"), before + 2) << sdtest::log();
        // That check ended the timer: zero is now only stored.
        stk_slot_enable(3, 0);
        dly_tsk(10);
        EXPECT_EQ(sdtest::log_count("do_sdtsk()"), before + 2);
      },
      o);
}

}  // namespace
