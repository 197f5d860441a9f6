// The MW Message Manager: its task, listeners filtered by module and class,
// in order, under load from several tasks and from a handler.
#include <gtest/gtest.h>

#include "tests/mw/mw_rig.h"
#include "tests/mw/mw_test_util.h"
#include "src/mwcore/mqueue.h"
#include "src/mwcore/mw_code.h"
#include "src/mwcore/mw_msgmgr.h"

namespace {

struct Seen {
  int listener;
  uint32_t code, p1, p2;
  bool operator==(const Seen&) const = default;
};
std::vector<Seen> seen;

template <int N>
int listen(uint32_t code, uint32_t p1, uint32_t p2) {
  seen.push_back({N, code, p1, p2});
  return 0;
}

// Listeners: every message; recorder events; recorder and format errors of
// class 3 only; the player, all classes; class 0 of every module.
const MW_MSG_LISTENER kAll = {0xff, 0xffff, listen<0>};
const MW_MSG_LISTENER kRecorder = {MW_MOD_RECORDER, 0x0001, listen<1>};
const MW_MSG_LISTENER kFormatErrors = {MW_MOD_FORMAT, 0x0008, listen<2>};
const MW_MSG_LISTENER kFormatEvents = {MW_MOD_FORMAT, 0x0001, listen<3>};
const MW_MSG_LISTENER kPlayer = {MW_MOD_PLAYER, 0xffff, listen<4>};
const MW_MSG_LISTENER kEvents = {0xff, 0x0001, listen<5>};

std::vector<Seen> of(int listener) {
  std::vector<Seen> v;
  for (const Seen& s : seen)
    if (s.listener == listener) v.push_back(s);
  return v;
}

}  // namespace

TEST(MsgMgr, TaskRunsAtFortyFive) {
  mwrig::run(
      [] {
        ASSERT_EQ(mw_msgmgr_init(), 0);
        EXPECT_EQ(mw_msgmgr_running(), 0u);  // created at 100, below the body
        dly_tsk(1);
        EXPECT_EQ(mw_msgmgr_running(), 1u);
        PRI pri = 0;
        ASSERT_EQ(get_pri(mw_msgmgr_task_id(), &pri), E_OK);
        EXPECT_EQ(pri, 45);
        MQUEUE_INFO info{};
        ASSERT_EQ(mqueue_ref(mw_msgmgr_queue(), &info), E_OK);
        EXPECT_EQ(info.capacity, 128u);
      },
      50);
}

TEST(MsgMgr, ListenersSeeExactlyTheirModuleAndClassesInOrderUnderLoad) {
  seen.clear();
  std::vector<Seen> posted;
  mwrig::run(
      [&posted] {
        ASSERT_EQ(mw_msgmgr_init(), 0);
        const MW_MSG_LISTENER* ls[] = {&kAll, &kRecorder, &kFormatErrors, &kFormatEvents, &kPlayer, &kEvents};
        for (int i = 0; i < 6; ++i) EXPECT_EQ(mw_msgmgr_add_listener(ls[i]), i);
        // Three middleware tasks post interleaved events and errors.
        const uint32_t codes[3][4] = {
            {0xba000016, 0xba003001, 0xba00001a, 0xba001042},
            {0xb3003004, 0xb3000001, 0xb3003012, 0xb300300f},
            {0xc0000011, 0xc0003001, 0xc100000c, 0xb4000011},
        };
        for (uint32_t t = 0; t < 3; ++t) {
          mwrig::spawn(100, [t, &codes, &posted] {
            for (uint32_t i = 0; i < 40; ++i) {
              uint32_t code = codes[t][i % 4];
              posted.push_back({0, code, t, i});
              EXPECT_EQ(mw_msgmgr_post(code, t, i), 0);
              if (i % 3 == t) dly_tsk(1 + t);
            }
          });
        }
        dly_tsk(500);
      },
      110);
  ASSERT_EQ(posted.size(), 120u);
  // Listener 0 sees everything, in the order of posting.
  std::vector<Seen> all = of(0);
  ASSERT_EQ(all.size(), posted.size());
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], posted[i]) << i;
  // Every other listener sees the subsequence its filter selects.
  const MW_MSG_LISTENER* ls[] = {&kAll, &kRecorder, &kFormatErrors, &kFormatEvents, &kPlayer, &kEvents};
  for (int l = 1; l < 6; ++l) {
    std::vector<Seen> expect;
    for (Seen s : posted) {
      if (mw_listener_accepts(*ls[l], s.code)) {
        s.listener = l;
        expect.push_back(s);
      }
    }
    EXPECT_EQ(of(l), expect) << "listener " << l;
    EXPECT_FALSE(expect.empty());
  }
  // The filters by hand for a few codes.
  EXPECT_TRUE(mw_listener_accepts(kFormatErrors, 0xb3003004));
  EXPECT_FALSE(mw_listener_accepts(kFormatEvents, 0xb3003004));
  EXPECT_FALSE(mw_listener_accepts(kRecorder, 0xba003001));
  EXPECT_TRUE(mw_listener_accepts(kEvents, 0xc100000c));
  EXPECT_FALSE(mw_listener_accepts(kEvents, 0xba001042));
}

TEST(MsgMgr, NinthListenerRefused) {
  mwrig::run([] {
    ASSERT_EQ(mw_msgmgr_init(), 0);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(mw_msgmgr_add_listener(&kAll), i);
    mwtest::log_take();
    EXPECT_EQ(mw_msgmgr_add_listener(&kAll), -1);
    EXPECT_EQ(mwtest::log_take(), "MW Message Manager already have too many listeners\r\n");
  });
}

TEST(MsgMgr, FullQueueLosesThePostAndHandlersPostToo) {
  seen.clear();
  mwrig::run(
      [] {
        ASSERT_EQ(mw_msgmgr_init(), 0);
        mw_msgmgr_add_listener(&kAll);
        // The body runs above the manager: nothing is delivered until it waits.
        for (uint32_t i = 0; i < 128; ++i) ASSERT_EQ(mw_msgmgr_post(0xba000000, i, 0), 0);
        EXPECT_EQ(mw_msgmgr_post(0xba000000, 128, 0), -1);
        dly_tsk(1);
        EXPECT_EQ(seen.size(), 128u);
        EXPECT_EQ(seen.back().p1, 127u);
        // From a cyclic handler.
        int n = 0;
        ID cyc = mwrig::cyclic(2, [&n] {
          if (n < 3) mw_msgmgr_post(0xc1000000 + static_cast<uint32_t>(n), static_cast<uint32_t>(n), 0);
          ++n;
        });
        dly_tsk(20);
        stp_cyc(cyc);
        ASSERT_EQ(seen.size(), 131u);
        EXPECT_EQ(seen[128].code, 0xc1000000u);
        EXPECT_EQ(seen[130].code, 0xc1000002u);
      },
      10);
}

TEST(MsgMgr, PostBeforeTheManagerExistsFails) {
  mwrig::run([] { EXPECT_EQ(mw_msgmgr_post(0xba000000, 0, 0), -1); });
}
