// Middleware message queues on the simulated core: creation and the table's
// size, polling, forced, blocking and handler sends and receives, full and
// empty queues, deletion, invalid ids.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>

#include "tests/mw/mw_rig.h"
#include "tests/mw/mw_test_util.h"
#include "src/mwcore/mqueue.h"

using mwrig::mark;
using mwrig::trace;

namespace {

struct Msg {
  uint32_t code, p1, p2;
  bool operator==(const Msg&) const = default;
};

Msg recv(ID q) {
  Msg m{0, 0, 0};
  EXPECT_EQ(rcv_mqueue(q, &m.code, &m.p1, &m.p2), E_OK);
  return m;
}

uint32_t pool1_free() {
  T_RMPL r{};
  ref_mpl(1, &r);
  return static_cast<uint32_t>(r.fmplsz);
}

// The lowest free event-flag id (acre_flg takes the lowest one).
ID next_flag_id() {
  const T_CFLG c{TA_WMUL, 0};
  ER_ID f = acre_flg(&c);
  del_flg(f);
  return f;
}

}  // namespace

TEST(Mqueue, IdsInOrderAndTheSystemsNumberOfQueuesFits) {
  mwrig::run([] {
    const uint32_t free_before = pool1_free();
    // What the system creates: the MW Message Manager, the DSP's default sync
    // queue, 3 sync types x 5 clients, the CAVLC decode service, the
    // recorder's state, mux and raw-capture queues, the editor (64), the
    // player's flow-control and demux managers (256), the application's
    // handler and asynchronous-operation queues, the image algorithm task,
    // the DCF refresh task.
    std::vector<uint32_t> capacities(17, 128);
    for (uint32_t c : {128u, 128u, 128u, 128u, 64u, 128u, 256u, 128u, 128u, 128u, 128u}) capacities.push_back(c);
    ASSERT_EQ(capacities.size(), 28u);
    for (std::size_t i = 0; i < capacities.size(); ++i)
      EXPECT_EQ(acre_mqueue(capacities[i]), static_cast<ER_ID>(i + 1));
    // Room for four more, then creation fails cleanly.
    for (ER_ID id = 29; id <= 32; ++id) EXPECT_EQ(acre_mqueue(8), id);
    const ID flag = next_flag_id();
    const uint32_t free_full = pool1_free();
    EXPECT_EQ(acre_mqueue(8), 0);
    EXPECT_EQ(next_flag_id(), flag) << "a failed creation left its event flag behind";
    EXPECT_EQ(pool1_free(), free_full) << "a failed creation kept memory";
    // A freed record is taken again, with its own id.
    EXPECT_EQ(del_mqueue(7), E_OK);
    EXPECT_EQ(acre_mqueue(4), 7);
    for (ID id = 1; id <= 32; ++id) EXPECT_EQ(del_mqueue(id), E_OK);
    EXPECT_EQ(pool1_free(), free_before);
    EXPECT_EQ(acre_mqueue(1), 1);
  });
}

TEST(Mqueue, CreationRefusesBadCapacitiesAndAMissingRing) {
  harness::RigOptions small;
  small.pool1_size = 64 * 1024;
  mwrig::run(
      [] {
        EXPECT_EQ(acre_mqueue(0), 0);
        EXPECT_EQ(acre_mqueue(MQUEUE_MAX_CAPACITY + 1), 0);
        const ID flag = next_flag_id();
        EXPECT_EQ(acre_mqueue(MQUEUE_MAX_CAPACITY), 0);  // 768 KiB of ring from a 64 KiB pool
        EXPECT_EQ(next_flag_id(), flag);
        EXPECT_EQ(acre_mqueue(16), 1);  // the record was given back
      },
      10, small);
}

TEST(Mqueue, PollingSendsAndReceivesInOrder) {
  mwrig::run([] {
    ID q = acre_mqueue(3);
    ASSERT_EQ(q, 1);
    Msg m{7, 7, 7};
    EXPECT_EQ(prcv_mqueue(q, &m.code, &m.p1, &m.p2), -1);  // empty: outputs untouched
    EXPECT_EQ(m, (Msg{7, 7, 7}));
    EXPECT_EQ(peek_mqueue(q, &m.code, &m.p1, &m.p2), -1);
    for (uint32_t i = 1; i <= 3; ++i) EXPECT_EQ(psnd_mqueue(q, 0xba000000 + i, i, 10 * i), E_OK);
    EXPECT_EQ(psnd_mqueue(q, 0xba000004, 4, 40), -1);  // full: nothing stored
    MQUEUE_INFO info{};
    ASSERT_EQ(mqueue_ref(q, &info), E_OK);
    EXPECT_EQ(info.count, 3u);
    EXPECT_EQ(info.total, 3u);
    EXPECT_EQ(info.high, 3u);
    // peek leaves the message; the next receive gives the same one.
    EXPECT_EQ(peek_mqueue(q, &m.code, &m.p1, &m.p2), E_OK);
    EXPECT_EQ(m, (Msg{0xba000001, 1, 10}));
    EXPECT_EQ(recv(q), (Msg{0xba000001, 1, 10}));
    EXPECT_EQ(psnd_mqueue(q, 0xba000004, 4, 40), E_OK);  // the ring wraps
    EXPECT_EQ(recv(q), (Msg{0xba000002, 2, 20}));
    EXPECT_EQ(recv(q), (Msg{0xba000003, 3, 30}));
    EXPECT_EQ(recv(q), (Msg{0xba000004, 4, 40}));
    EXPECT_EQ(prcv_mqueue(q, &m.code, &m.p1, &m.p2), -1);
    ASSERT_EQ(mqueue_ref(q, &info), E_OK);
    EXPECT_EQ(info.count, 0u);
    EXPECT_EQ(info.total, 4u);
    EXPECT_EQ(info.high, 3u);
  });
}

TEST(Mqueue, ForcedSendReplacesTheNewest) {
  mwrig::run([] {
    ID q = acre_mqueue(3);
    EXPECT_EQ(fsnd_mqueue(q, 1, 0, 0), E_OK);  // not full: an ordinary put
    EXPECT_EQ(fsnd_mqueue(q, 2, 0, 0), E_OK);
    EXPECT_EQ(fsnd_mqueue(q, 3, 0, 0), E_OK);
    EXPECT_EQ(fsnd_mqueue(q, 4, 0, 0), E_OK);  // full: m3 is replaced
    MQUEUE_INFO info{};
    mqueue_ref(q, &info);
    EXPECT_EQ(info.count, 3u);
    EXPECT_EQ(recv(q).code, 1u);
    EXPECT_EQ(recv(q).code, 2u);
    EXPECT_EQ(recv(q).code, 4u);
    // Again after the ring has wrapped.
    EXPECT_EQ(psnd_mqueue(q, 5, 0, 0), E_OK);
    EXPECT_EQ(psnd_mqueue(q, 6, 0, 0), E_OK);
    EXPECT_EQ(psnd_mqueue(q, 7, 0, 0), E_OK);
    EXPECT_EQ(fsnd_mqueue(q, 8, 0, 0), E_OK);
    EXPECT_EQ(recv(q).code, 5u);
    EXPECT_EQ(recv(q).code, 6u);
    EXPECT_EQ(recv(q).code, 8u);
  });
}

TEST(Mqueue, BlockingReceiveWaitsForTheSender) {
  mwrig::run([] {
    ID q = acre_mqueue(4);
    mwrig::spawn(5, [q] {  // more urgent than the body: it waits at once
      Msg m = recv(q);
      mark("got " + std::to_string(m.code));
      m = recv(q);
      mark("got " + std::to_string(m.code));
    });
    mark("send");
    psnd_mqueue(q, 1, 0, 0);  // the receiver runs before this returns
    dly_tsk(10);
    mark("send");
    snd_mqueue(q, 2, 0, 0);
    EXPECT_EQ(mwrig::trace(), (std::vector<std::string>{"send@0", "got 1@0", "send@11", "got 2@11"}));
  });
}

TEST(Mqueue, BlockingSendWaitsForSpaceAndSeveralWaitersTakeTurns) {
  mwrig::run([] {
    ID q = acre_mqueue(2);
    psnd_mqueue(q, 1, 0, 0);
    psnd_mqueue(q, 2, 0, 0);
    // Three senders of different priorities block on the full queue.
    for (int pri : {7, 5, 6}) {
      mwrig::spawn(pri, [q, pri] {
        mark("block " + std::to_string(pri));
        snd_mqueue(q, 100 + static_cast<uint32_t>(pri), 0, 0);
        mark("sent " + std::to_string(pri));
      });
    }
    // The body (priority 10) drains one message at a time.
    std::vector<uint32_t> got;
    for (int i = 0; i < 5; ++i) {
      dly_tsk(1);
      got.push_back(recv(q).code);
    }
    EXPECT_EQ(got, (std::vector<uint32_t>{1, 2, 105, 106, 107}));
    const std::vector<std::string> expect = {"block 7@0", "block 5@0", "block 6@0", "sent 5@2", "sent 6@4", "sent 7@6"};
    EXPECT_EQ(mwrig::trace(), expect);
    MQUEUE_INFO info{};
    mqueue_ref(q, &info);
    EXPECT_EQ(info.wait_send, 0u);
    EXPECT_EQ(info.count, 0u);
  });
}

TEST(Mqueue, ManySendersAndReceiversUnderLoadLoseNothing) {
  mwrig::run([] {
    ID q = acre_mqueue(5);
    std::array<std::vector<uint32_t>, 3> got;
    constexpr uint32_t kPer = 200;
    for (uint32_t s = 0; s < 3; ++s) {
      mwrig::spawn(static_cast<PRI>(20 + s), [q, s] {
        for (uint32_t i = 0; i < kPer; ++i) {
          snd_mqueue(q, s, i, 0);
          if (i % 7 == s) dly_tsk(1);
        }
      });
    }
    for (uint32_t r = 0; r < 3; ++r) {
      mwrig::spawn(static_cast<PRI>(21 + r), [q, r, &got] {
        for (uint32_t i = 0; i < kPer; ++i) {
          Msg m = recv(q);
          got[r].push_back(m.code << 16 | m.p1);
          if (i % 5 == r) dly_tsk(2);
        }
      });
    }
    dly_tsk(5000);
    // Every message arrived once, and each sender's messages in order.
    std::array<uint32_t, 3> next{};
    std::size_t total = 0;
    std::vector<uint32_t> merged;
    for (auto& v : got) {
      total += v.size();
      merged.insert(merged.end(), v.begin(), v.end());
    }
    EXPECT_EQ(total, 3 * kPer);
    std::sort(merged.begin(), merged.end());
    for (uint32_t v : merged) {
      uint32_t s = v >> 16;
      ASSERT_LT(s, 3u);
      EXPECT_EQ(v & 0xffff, next[s]++);
    }
    for (auto& v : got) {
      std::array<int64_t, 3> last{-1, -1, -1};
      for (uint32_t w : v) {
        EXPECT_GT(static_cast<int64_t>(w & 0xffff), last[w >> 16]);
        last[w >> 16] = w & 0xffff;
      }
    }
    MQUEUE_INFO info{};
    mqueue_ref(q, &info);
    EXPECT_EQ(info.total, 3 * kPer);
    EXPECT_EQ(info.high, 5u);
  });
}

TEST(Mqueue, HandlerSends) {
  mwrig::run([] {
    ID q = acre_mqueue(2);
    // One send per tick from a cyclic handler; the body holds message 1.
    enum Op { kSend, kPoll, kForce };
    struct Step {
      Op op;
      uint32_t code;
      ER expect;
    };
    static constexpr Step steps[] = {
        {kSend, 1, E_OK},  {kPoll, 2, E_OK}, {kSend, 3, E_OK}, {kSend, 4, -1},  // full: "waits for space", dropped
        {kPoll, 5, -1},                                                         // full
        {kForce, 6, E_OK},                                                      // full: replaces 3
    };
    std::vector<ER> results;
    ID cyc = mwrig::cyclic(1, [q, &results] {
      if (results.size() >= std::size(steps)) return;
      const Step& s = steps[results.size()];
      results.push_back(s.op == kSend   ? isnd_mqueue(q, s.code, 0, 0)
                        : s.op == kPoll ? ipsnd_mqueue(q, s.code, 0, 0)
                                        : ifsnd_mqueue(q, s.code, 0, 0));
    });
    EXPECT_EQ(recv(q).code, 1u);  // woken by the first handler send
    dly_tsk(20);
    stp_cyc(cyc);
    ASSERT_EQ(results.size(), std::size(steps));
    for (std::size_t i = 0; i < std::size(steps); ++i) EXPECT_EQ(results[i], steps[i].expect) << "step " << i;
    EXPECT_NE(mwtest::log_take().find("MQUEUE: isnd_mqueue(1) waits for space\r\n"), std::string::npos);
    EXPECT_EQ(recv(q).code, 2u);
    EXPECT_EQ(recv(q).code, 6u);
    Msg m{};
    EXPECT_EQ(prcv_mqueue(q, &m.code, &m.p1, &m.p2), -1);
    // The handler forms refuse a task caller; the task forms a handler.
    EXPECT_EQ(isnd_mqueue(q, 9, 0, 0), E_CTX);
    MQUEUE_INFO info{};
    mqueue_ref(q, &info);
    EXPECT_EQ(info.count, 0u);
  });
}

TEST(Mqueue, DeleteReleasesWaitersAndInvalidIdsTouchNothing) {
  mwrig::run([] {
    ID q = acre_mqueue(2);
    ER result = 1;
    mwrig::spawn(5, [q, &result] {
      uint32_t c, a, b;
      result = rcv_mqueue(q, &c, &a, &b);
    });
    EXPECT_EQ(del_mqueue(q), E_OK);
    dly_tsk(1);
    EXPECT_EQ(result, -1);
    uint32_t c = 5, a = 5, b = 5;
    mwtest::log_take();
    EXPECT_EQ(psnd_mqueue(0, 1, 2, 3), -1);
    EXPECT_EQ(rcv_mqueue(33, &c, &a, &b), -1);
    EXPECT_EQ(del_mqueue(1), -1);
    EXPECT_EQ(mwtest::log_take(),
              "MQUEUE: psnd_mqueue(0) fails\r\nMQUEUE: rcv_mqueue(33) fails\r\nMQUEUE: del_mqueue(1) fails\r\n");
    for (ID bad : {0, -1, 33, 1 /* deleted */}) {
      EXPECT_EQ(snd_mqueue(bad, 1, 2, 3), -1);
      EXPECT_EQ(psnd_mqueue(bad, 1, 2, 3), -1);
      EXPECT_EQ(fsnd_mqueue(bad, 1, 2, 3), -1);
      EXPECT_EQ(rcv_mqueue(bad, &c, &a, &b), -1);
      EXPECT_EQ(prcv_mqueue(bad, &c, &a, &b), -1);
      EXPECT_EQ(peek_mqueue(bad, &c, &a, &b), -1);
      EXPECT_EQ(del_mqueue(bad), -1);
    }
    EXPECT_EQ(c, 5u);
  });
}
