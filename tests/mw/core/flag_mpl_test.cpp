// Memory-pool wrappers and the event-flag helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/mw/mw_rig.h"
#include "src/iav/iavobj.h"
#include "src/mwcore/mw_flag.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/system/mw_system.h"

TEST(MwMpl, PlainAndAlignedBlocksFromPoolOne) {
  mwrig::run([] {
    const uint32_t before = mw_mpl_chk(1);
    EXPECT_GT(before, 1u << 20);
    void* block = nullptr;
    ASSERT_EQ(mw_mpl_get(1, &block, MW_MPL_NO_RAW, 1000), 0);
    EXPECT_NE(block, nullptr);
    EXPECT_EQ(mw_mpl_rel(1, block), 0);
    for (uint32_t size : {1u, 31u, 32u, 100u, 4096u, 65537u}) {
      void* raw = nullptr;
      ASSERT_EQ(mw_mpl_get(1, &block, &raw, size), 0);
      auto b = reinterpret_cast<uintptr_t>(block), r = reinterpret_cast<uintptr_t>(raw);
      EXPECT_EQ(b % 32, 0u);
      EXPECT_GE(b, r);
      EXPECT_LT(b - r, 32u);
      std::memset(block, 0xa5, size);  // the whole size is usable (sanitizer build)
      EXPECT_EQ(mw_mpl_rel(1, raw), 0);
    }
    EXPECT_EQ(mw_mpl_chk(1), before);
    EXPECT_EQ(mw_mpl_get(1, &block, MW_MPL_NO_RAW, 64u << 20), -1);  // more than the pool
    EXPECT_EQ(mw_mpl_get(1, &block, MW_MPL_NO_RAW, 0xffffffe8u), -1);
    EXPECT_EQ(mw_mpl_get(1, &block, &block, 0xfffffff0u), -1);  // size + 32 would wrap
    EXPECT_EQ(mw_mpl_get(9, &block, MW_MPL_NO_RAW, 16), -1);    // no such pool
    EXPECT_EQ(mw_mpl_rel(9, block), -1);
    EXPECT_EQ(mw_mpl_chk(9), 0u);
  });
}

TEST(MwMpl, IavBufferPoolByIdFfff) {
  mwrig::run([] {
    void* block = nullptr;
    EXPECT_EQ(mw_mpl_get(MW_POOL_IAV, &block, MW_MPL_NO_RAW, 16), -1);  // no pool yet
    ASSERT_EQ(iav_buf_pool_init(1u << 20), 0);
    const uint32_t free_size = mw_mpl_chk(MW_POOL_IAV);
    EXPECT_GT(free_size, 900u * 1024);
    EXPECT_LE(free_size, 1u << 20);
    void* raw = nullptr;
    ASSERT_EQ(mw_mpl_get(MW_POOL_IAV, &block, &raw, 5000), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 32, 0u);
    EXPECT_LT(mw_mpl_chk(MW_POOL_IAV), free_size);
    EXPECT_EQ(mw_mpl_rel(MW_POOL_IAV, raw), 0);
    EXPECT_EQ(mw_mpl_chk(MW_POOL_IAV), free_size);
    EXPECT_EQ(mw_mpl_get(MW_POOL_IAV, &block, MW_MPL_NO_RAW, 2u << 20), -1);
  });
}

TEST(MwFlag, ALockBitIsTakenByOneTaskAtATime) {
  mwrig::run([] {
    const T_CFLG c{TA_WMUL, 0};
    ID flag = acre_flg(&c);
    mw_flag_attach(flag);
    int holders = 0, max_holders = 0, entries = 0;
    // Four tasks share the lock bit 0x2 (free while set).
    for (int t = 0; t < 4; ++t) {
      mwrig::spawn(20 + t, [&] {
        for (int i = 0; i < 5; ++i) {
          mw_flag_wait_clear(0x2);
          ++entries;
          max_holders = std::max(max_holders, ++holders);
          dly_tsk(1);  // hold the lock a while
          --holders;
          mw_flag_set(0x2);
        }
      });
    }
    EXPECT_EQ(mw_flag_has_waiter(flag), 0);
    dly_tsk(1);  // all four now wait for the lock
    EXPECT_EQ(mw_flag_has_waiter(flag), 1);
    mw_flag_set(0x2);  // all four are released by this one set: one takes the lock
    dly_tsk(200);
    EXPECT_EQ(entries, 20);
    EXPECT_EQ(max_holders, 1);
    EXPECT_EQ(mw_flag_has_waiter(flag), 0);
    EXPECT_EQ(mw_flag_has_waiter(flag + 1), 0);
  });
}

TEST(MwFlag, ClearWaitIgnoresAnEarlierSignal) {
  mwrig::run([] {
    const T_CFLG c{TA_WMUL, 0};
    mw_flag_attach(acre_flg(&c));
    mw_flag_set(0x1000000);  // an old completion
    bool done = false;
    mwrig::spawn(5, [&done] {
      mw_flag_clear_wait(0x1000000);
      done = true;
    });
    EXPECT_FALSE(done);
    mw_flag_set(0x1000000);
    EXPECT_TRUE(done);
    FLGPTN p = 0;
    EXPECT_EQ(pol_flg(mw_flag_id(), 0x1000000, TWF_ORW, &p), E_TMOUT);  // cleared again
    // Bit 4: post, and take with its 30 ms pause.
    mw_flag_post_bit4();
    const uint64_t t0 = mwrig::now_ms();
    mw_flag_take_bit4();
    EXPECT_GE(mwrig::now_ms() - t0, 30u);
  });
}

TEST(MwFlag, RegistryFlagByBitNumber) {
  mwrig::run([] {
    ASSERT_EQ(mw_init(), 0);
    ASSERT_GT(mw_registry.flag, 0);
    bool woke = false;
    mwrig::spawn(5, [&woke] {
      mw_flag_wait(3);
      woke = true;
    });
    mw_flag_set_bit(2);
    EXPECT_FALSE(woke);
    mw_flag_set_bit(3);
    EXPECT_TRUE(woke);
    FLGPTN p = 0;
    EXPECT_EQ(pol_flg(mw_registry.flag, 0xffffffff, TWF_ORW, &p), E_OK);
    EXPECT_EQ(p, 0x4u);              // bit 3 was cleared by the waiter, bit 2 stays
    EXPECT_EQ(mw_flag_wait(40), 0);  // no such bit: no wait
    EXPECT_EQ(mw_flag_set_bit(40), 0);
  });
}
