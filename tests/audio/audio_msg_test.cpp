// Audio message helpers and the application test task.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "src/audio/audio_event.h"
#include "src/base/task_name.h"
#include "src/audio/audio_msg.h"
#include "tests/drivers/misc_rig.h"

namespace {

ID make_queue(UINT n) {
  const T_CDTQ c{TA_NULL, n, nullptr};
  const ER_ID id = acre_dtq(&c);
  EXPECT_GT(id, 0);
  return id;
}

// A pool with room for exactly `blocks` messages.
ID make_pool(UINT blocks) {
  const T_CMPL c{TA_NULL, TSZ_MPL(blocks, sizeof(audio_msg_t)), nullptr};
  const ER_ID id = acre_mpl(&c);
  EXPECT_GT(id, 0);
  return id;
}

TEST(AudioMsg, SendReceiveAndCount) {
  misctest::run([] {
    const ID q = make_queue(4);
    const ID pool = make_pool(4);
    ASSERT_EQ(audio_msg_send(q, pool, 0x0302, 7, 0xc0001000u), 0);
    ASSERT_EQ(audio_msg_send(q, pool, 0x0303, 8, 0), 0);
    EXPECT_EQ(audio_msg_count(q), 2);
    audio_msg_t* m = nullptr;
    VP_INT w = 0;
    ASSERT_EQ(audio_msg_recv(q, &m, &w), 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(reinterpret_cast<VP_INT>(m), w);
    EXPECT_EQ(m->code, 0x0302);
    EXPECT_EQ(m->param, 7u);
    EXPECT_EQ(m->ptr, 0xc0001000u);
    EXPECT_EQ(rel_mpl(pool, m), E_OK);  // the receiver gives it back
    ASSERT_EQ(audio_msg_trecv(q, &m, &w, 10), 0);
    EXPECT_EQ(m->code, 0x0303);
    EXPECT_EQ(rel_mpl(pool, m), E_OK);
    EXPECT_EQ(audio_msg_count(q), 0);
    // Timed receive on an empty queue: -1 after the time-out.
    SYSTIM t0{}, t1{};
    get_tim(&t0);
    EXPECT_EQ(audio_msg_trecv(q, &m, &w, 10), -1);
    get_tim(&t1);
    EXPECT_GE(t1.ltime - t0.ltime, 10u);
    EXPECT_EQ(audio_msg_count(99), -1);  // bad queue id
    EXPECT_EQ(audio_msg_count(q + 1), -1);
    EXPECT_EQ(misctest::log_count("Send Audio message Error"), 0);
  });
}

// An exhausted pool: one log line, -1, nothing sent; once a record is back
// the send works again.
TEST(AudioMsg, PoolExhaustedLogsOnceAndSendsNothing) {
  misctest::run([] {
    const ID q = make_queue(8);
    const ID pool = make_pool(2);
    ASSERT_EQ(audio_msg_send(q, pool, 1, 0, 0), 0);
    ASSERT_EQ(audio_msg_send(q, pool, 2, 0, 0), 0);
    EXPECT_EQ(audio_msg_send(q, pool, 3, 0, 0), -1);
    EXPECT_EQ(misctest::log_count("Send Audio message Error"), 1);
    EXPECT_EQ(audio_msg_count(q), 2);
    audio_msg_t* m = nullptr;
    VP_INT w = 0;
    ASSERT_EQ(audio_msg_recv(q, &m, &w), 0);
    ASSERT_EQ(rel_mpl(pool, m), E_OK);
    EXPECT_EQ(audio_msg_send(q, pool, 4, 0, 0), 0);
    EXPECT_EQ(audio_msg_count(q), 2);
    EXPECT_EQ(misctest::log_count("Send Audio message Error"), 1);
  });
}

// A send that fails (no such queue) reports -1 and gives its record back.
TEST(AudioMsg, FailedSendReturnsRecordToPool) {
  misctest::run([] {
    const ID pool = make_pool(1);
    const ID q = make_queue(1);
    ASSERT_EQ(del_dtq(q), E_OK);
    EXPECT_EQ(audio_msg_send(q, pool, 1, 0, 0), -1);
    EXPECT_EQ(misctest::log_count("Send Audio message Error"), 1);
    VP blk = nullptr;
    EXPECT_EQ(pget_mpl(pool, sizeof(audio_msg_t), &blk), E_OK);  // not leaked
  });
}

using ISend = int (*)(ID, ID, uint16_t, uint32_t, uintptr_t);

struct ISendCase {
  const char* sender;
  ISend fn;
  uint16_t code;
  int record;  // 0 the first of the sender's records, 1 the second
};

const ISendCase kISend[] = {
    {"a", audio_msg_isend_a, 0x5401, 0}, {"a", audio_msg_isend_a, 0x5301, 0}, {"a", audio_msg_isend_a, 0x5701, 0},
    {"a", audio_msg_isend_a, 0x5702, 1}, {"a", audio_msg_isend_a, 0x5801, 1}, {"a", audio_msg_isend_a, 0x0000, 1},
    {"b", audio_msg_isend_b, 0x5401, 0}, {"b", audio_msg_isend_b, 0x5301, 1}, {"b", audio_msg_isend_b, 0x5402, 1},
    {"c", audio_msg_isend_c, 0x5301, 0}, {"c", audio_msg_isend_c, 0x5401, 1}, {"c", audio_msg_isend_c, 0x5300, 1},
    {"d", audio_msg_isend_d, 0x5801, 0}, {"d", audio_msg_isend_d, 0x5701, 1}, {"d", audio_msg_isend_d, 0x5802, 1},
    {"e", audio_msg_isend_e, 0x5401, 0}, {"e", audio_msg_isend_e, 0x1234, 0}, {"f", audio_msg_isend_f, 0x5701, 0},
    {"f", audio_msg_isend_f, 0x0001, 0}, {"g", audio_msg_isend_g, 0x5801, 0}, {"g", audio_msg_isend_g, 0xffff, 0},
};

// Each interrupt-context send goes to the record the code chooses: the
// same (sender, record) always gives the same address, and the eleven
// records are all different. Every send reports 0 and carries its fields.
TEST(AudioMsg, InterruptSendChoosesRecordByCode) {
  misctest::run([] {
    const ID q = make_queue(32);
    std::vector<int> results;
    misctest::in_handler([&] {
      for (const ISendCase& c : kISend) results.push_back(c.fn(q, 0, c.code, c.code + 1u, 0x1000u + c.code));
    });
    std::map<std::pair<std::string, int>, VP_INT> record_of;
    std::set<VP_INT> distinct;
    for (size_t i = 0; i < std::size(kISend); ++i) {
      const ISendCase& c = kISend[i];
      SCOPED_TRACE(testing::Message() << "isend_" << c.sender << " 0x" << std::hex << c.code);
      EXPECT_EQ(results[i], 0);
      audio_msg_t* m = nullptr;
      VP_INT w = 0;
      ASSERT_EQ(audio_msg_recv(q, &m, &w), 0);
      const auto key = std::make_pair(std::string(c.sender), c.record);
      if (record_of.count(key)) {
        EXPECT_EQ(record_of[key], w);
      }
      record_of[key] = w;
      distinct.insert(w);
      // The record holds the fields of the latest send through it.
      int last = -1;
      for (size_t j = 0; j < std::size(kISend); ++j)
        if (std::string(kISend[j].sender) == c.sender && kISend[j].record == c.record) last = static_cast<int>(j);
      EXPECT_EQ(m->code, kISend[last].code);
      EXPECT_EQ(m->param, kISend[last].code + 1u);
      EXPECT_EQ(m->ptr, 0x1000u + kISend[last].code);
    }
    EXPECT_EQ(distinct.size(), 11u);
    EXPECT_EQ(audio_msg_count(q), 0);
  });
}

// 0x5701 takes the first record of isend_a, 0x5702 the second.
TEST(AudioMsg, InterruptSendA5701And5702) {
  misctest::run([] {
    const ID q = make_queue(4);
    misctest::in_handler([&] {
      EXPECT_EQ(audio_msg_isend_a(q, 0, 0x5701, 1, 0), 0);
      EXPECT_EQ(audio_msg_isend_a(q, 0, 0x5702, 2, 0), 0);
      EXPECT_EQ(audio_msg_isend_a(q, 0, 0x5401, 3, 0), 0);
    });
    audio_msg_t *m1 = nullptr, *m2 = nullptr, *m3 = nullptr;
    VP_INT w = 0;
    ASSERT_EQ(audio_msg_recv(q, &m1, &w), 0);
    ASSERT_EQ(audio_msg_recv(q, &m2, &w), 0);
    ASSERT_EQ(audio_msg_recv(q, &m3, &w), 0);
    EXPECT_NE(m1, m2);
    EXPECT_EQ(m1, m3);  // 0x5401 reused the record of 0x5701
    EXPECT_EQ(m3->code, 0x5401);
    EXPECT_EQ(m2->code, 0x5702);
  });
}

// A full queue: the interrupt send reports -1 and sends nothing.
TEST(AudioMsg, InterruptSendToFullQueueFails) {
  misctest::run([] {
    const ID q = make_queue(1);
    int r1 = 0, r2 = 0, r3 = 0;
    misctest::in_handler([&] {
      r1 = audio_msg_isend_e(q, 0, 1, 0, 0);
      r2 = audio_msg_isend_f(q, 0, 2, 0, 0);
      r3 = audio_msg_isend_g(q + 1, 0, 3, 0, 0);  // no such queue
    });
    EXPECT_EQ(r1, 0);
    EXPECT_EQ(r2, -1);
    EXPECT_EQ(r3, -1);
    EXPECT_EQ(audio_msg_count(q), 1);
  });
}

std::vector<std::vector<uint32_t>> g_events;
void on_event(uint32_t e, uint32_t a, uint32_t b) { g_events.push_back({e, a, b}); }
void on_event2(uint32_t e, uint32_t, uint32_t) { g_events.push_back({e + 1}); }

// The audio event list: four slots, slot order, removal.
TEST(AudioEvent, FourSlotsInOrder) {
  audio_event_reset();
  g_events.clear();
  EXPECT_EQ(audio_event_notify(5, 6, 7), 0);  // empty list: nothing called
  EXPECT_EQ(audio_event_register(on_event), 0);
  EXPECT_EQ(audio_event_register(on_event2), 0);
  EXPECT_EQ(audio_event_register(on_event), 0);
  EXPECT_EQ(audio_event_register(on_event2), 0);
  EXPECT_EQ(audio_event_register(on_event), -1);  // full
  EXPECT_EQ(audio_event_register(nullptr), -1);
  EXPECT_EQ(audio_event_notify(5, 6, 7), 0);
  const std::vector<std::vector<uint32_t>> want = {{5, 6, 7}, {6}, {5, 6, 7}, {6}};
  EXPECT_EQ(g_events, want);
  EXPECT_EQ(audio_event_unregister(on_event2), 0);  // the first slot holding it
  g_events.clear();
  audio_event_notify(1, 0, 0);
  EXPECT_EQ(g_events, (std::vector<std::vector<uint32_t>>{{1, 0, 0}, {1, 0, 0}, {2}}));
  EXPECT_EQ(audio_event_register(on_event2), 0);  // into the freed slot
  audio_event_reset();
  EXPECT_EQ(audio_event_unregister(on_event), -1);
}

// The test task turns every word it receives into one audio event
// (0xa1000000, 0, 0); a failed receive is logged and the loop goes on.
TEST(DdceAppTest, TaskRaisesAudioEventPerMessage) {
  misctest::run([] {
    g_events.clear();
    ASSERT_EQ(audio_event_register(on_event), 0);
    T_RMPL before{};
    ASSERT_EQ(ref_mpl(DDCE_APPTEST_POOL, &before), E_OK);
    ASSERT_EQ(ddce_apptest_init(), 0);
    const ID id = ddce_apptest_task_id();
    ASSERT_GT(id, 0);
    EXPECT_STREQ(task_get_name(id), "ddce_apptest_task");
    T_RTSK r{};
    ASSERT_EQ(ref_tsk(id, &r), E_OK);
    EXPECT_EQ(r.tskpri, DDCE_APPTEST_PRI);
    EXPECT_EQ(ddce_apptest_init(), 0);  // running already: nothing changes
    EXPECT_EQ(ddce_apptest_task_id(), id);
    // Three sends while the task (priority 64) cannot run yet.
    EXPECT_EQ(ddce_apptest_send(0x11, 1, 2), 0);
    EXPECT_EQ(ddce_apptest_send(0x22, 3, 4), 0);
    EXPECT_EQ(ddce_apptest_send(0x33, 5, 6), 0);
    EXPECT_TRUE(g_events.empty());
    dly_tsk(2);
    const std::vector<uint32_t> ev = {AUDIO_EVENT_TEST_CMD, 0, 0};
    EXPECT_EQ(g_events, (std::vector<std::vector<uint32_t>>{ev, ev, ev}));
    // A receive broken off: logged, no event, and the task receives again.
    ASSERT_EQ(rel_wai(id), E_OK);
    dly_tsk(2);
    EXPECT_EQ(misctest::log_count("DDCE_APPT Receiving Command error !!!"), 1);
    EXPECT_EQ(g_events.size(), 3u);
    EXPECT_EQ(ddce_apptest_send(0x44, 0, 0), 0);
    dly_tsk(2);
    EXPECT_EQ(g_events.size(), 4u);
    // Exit: the task is gone and the context is back in pool 1.
    ddce_apptest_exit();
    EXPECT_EQ(ref_tsk(id, &r), E_NOEXS);
    EXPECT_EQ(ddce_apptest_task_id(), 0);
    EXPECT_EQ(ddce_apptest_send(1, 0, 0), -1);
    VP_INT w = 0;
    EXPECT_EQ(ddce_apptest_recv(&w), -1);
    T_RMPL after{};
    ASSERT_EQ(ref_mpl(DDCE_APPTEST_POOL, &after), E_OK);
    EXPECT_EQ(after.fmplsz, before.fmplsz);
    ddce_apptest_exit();  // twice: nothing
  });
}

// A creator of lower priority than the test task: the task runs as soon as
// it is created, and finds its queue already there.
TEST(DdceAppTest, LowPriorityCreatorSeesNoReceiveError) {
  misctest::run([] {
    g_events.clear();
    ASSERT_EQ(audio_event_register(on_event), 0);
    int result = 1;
    misctest::spawn(80, [&] {
      result = ddce_apptest_init();
      ddce_apptest_send(1, 0, 0);
    });
    dly_tsk(5);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(misctest::log_count("DDCE_APPT Receiving Command error !!!"), 0);
    EXPECT_EQ(g_events.size(), 1u);
    ddce_apptest_exit();
  });
}

// No room for the context in pool 1: the error line, and nothing created.
TEST(DdceAppTest, PoolOneExhausted) {
  misctest::run([] {
    std::vector<VP> taken;
    for (VP b = nullptr; pget_mpl(DDCE_APPTEST_POOL, 4096, &b) == E_OK;) taken.push_back(b);
    EXPECT_EQ(ddce_apptest_init(), -1);
    EXPECT_EQ(misctest::log_count("ddce app task memory error 1"), 1);
    EXPECT_EQ(ddce_apptest_task_id(), 0);
    for (ID id = 1; id <= TASK_NAME_COUNT; ++id) EXPECT_STRNE(task_get_name(id), "ddce_apptest_task");
    for (VP b : taken) rel_mpl(DDCE_APPTEST_POOL, b);
  });
}

}  // namespace
