// The system trace recorder: filters (start, stop, exclusion limits),
// stop-when-full and overwriting, pause reports over a wrapped ring and
// with double buffering, the event ring, and the class 0x10000 commands as
// the host sends them to the object browser's port.
#include "src/comsvc/trace_rec.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "kernel.h"
#include "sim/core/machine.h"
#include "src/arch/arch.h"
#include "src/comsvc/agent/agent_port.h"
#include "src/fio/fs/vfs.h"
#include "src/init/devfs.h"
#include "src/base/osal.h"
#include "tests/comsvc/log_rig.h"
#include "tools/agent/agent_host.h"
#include "tools/agent/dcc_transport.h"

namespace {

using agenthost::Agent;

// Codes the hook was given, in order of arrival. The vector outlives a test, so run() empties it
// before each body.
std::vector<int> g_codes;
void record_code(int code) { g_codes.push_back(code); }

// Runs one test body with the target's agent started and a host-side Agent talking to it over the
// simulated DCC. The file system and device root come up before agent_start, and the delay lets
// other tasks run before the host side opens.
void run(const std::function<void(Agent&)>& body) {
  logtest::run([&] {
    ASSERT_EQ(vfs_init(), 0);
    ASSERT_EQ(dev_root_init(), 0);
    abs_prktask_forget();
    ASSERT_EQ(agent_start(), 0);
    dly_tsk(2);
    agenthost::TaskDccTransport t(sim::Machine::current()->dcc());
    Agent a(t);
    a.set_timeout(300);
    g_codes.clear();
    body(a);
    // An ASSERT that fails in the body returns from the body alone, so this reset still runs and
    // the recorder's global state does not reach the next test.
    trace_reset(1);
  });
}

// Enables the recorder on a fresh agent buffer of `records` records with
// the code-recording hook; returns the buffer's bus address.
uint32_t enable(uint32_t records) {
  // A record takes 32 bytes. Enabling attaches the buffer but records nothing yet: a test still
  // needs trace_start or a start-list entry that fires.
  void* p = agent_alloc(records * 32);
  EXPECT_NE(p, nullptr);
  const uint32_t bus = dram_bus(p);
  EXPECT_EQ(trace_enable(records * 32, bus), TRACE_OK);
  EXPECT_EQ(trace_hook_add(record_code), TRACE_OK);
  return bus;
}

// Builds a key that tests kind and field 1 only. All ones in word4 and word8 match any value,
// which is why these keys hit events whose arguments are 0.
trace_filter filter(uint8_t kind, uint8_t field1, uint8_t limit = 0) {
  trace_filter f{};
  f.kind = kind;
  f.field1 = field1;
  f.word4 = 0xffffffffu;
  f.word8 = 0xffffffffu;
  f.limit = limit;
  return f;
}

// The field-1 bytes of the held records, oldest first.
std::vector<int> held() {
  // Walks the ring without consuming it. Positions are bus addresses, so each is turned into a
  // pointer before reading. With 4 records held and read_pos at base + 64, the order is slots 2,
  // 3, 0, 1.
  std::vector<int> v;
  const trace_ctl* c = trace_pointer;
  uint32_t pos = c->read_pos;
  for (uint32_t i = 0; i < c->count; ++i) {
    const uint8_t* r = static_cast<const uint8_t*>(dram_ptr(pos));
    EXPECT_EQ(r[0], 1) << "kind of record " << i;
    v.push_back(r[1]);
    pos += 32;
    if (pos >= c->base + c->capacity * 32) pos = c->base;
  }
  return v;
}

// The id's low byte becomes the record's field 1, which held() returns, so ids must stay below 256
// to be told apart.
void events(std::initializer_list<int> ids) {
  for (int id : ids) trace_ev1(static_cast<uint32_t>(id), 0, 0);
}

TEST(TraceRec, StartAndStopEntriesBoundTheRecording) {
  run([](Agent&) {
    enable(8);
    events({1, 2});
    EXPECT_EQ(trace_pointer->count, 0u) << "nothing before a start";
    const trace_filter start = filter(1, 5), stop = filter(1, 7);
    ASSERT_EQ(trace_set_list(TRACE_LIST_START, 1, &start), TRACE_OK);
    ASSERT_EQ(trace_set_list(TRACE_LIST_STOP, 1, &stop), TRACE_OK);
    // The 3 comes too early, 5 starts the recording and is itself kept, and 7 is kept before it
    // stops it. The 8, 5 and 9 after that are dropped.
    events({3, 5, 6, 7, 8, 5, 9});
    EXPECT_EQ(held(), (std::vector<int>{5, 6, 7}));
    EXPECT_EQ(g_codes, (std::vector<int>{TRACE_EV_START_LIST, TRACE_EV_STOP_LIST}));
    EXPECT_EQ(trace_pointer->flags & TRACE_RUNNING, 0u);
    // The fired start entry is disarmed: the second 5 started nothing.
    EXPECT_EQ(trace_pointer->lists[TRACE_LIST_START].entry[0].armed, 0u);
  });
}

TEST(TraceRec, FullBufferStopsOrOverwrites) {
  run([](Agent&) {
    enable(4);
    ASSERT_EQ(trace_stop_when_full(1), TRACE_OK);
    ASSERT_EQ(trace_start(TRACE_EV_START_CMD), TRACE_OK);
    events({1, 2, 3, 4, 5});
    EXPECT_EQ(held(), (std::vector<int>{1, 2, 3, 4})) << "the filling record is written";
    EXPECT_EQ(g_codes, (std::vector<int>{TRACE_EV_START_CMD, TRACE_EV_STOP_FULL}));
    EXPECT_EQ(trace_event_count(), 0u) << "the event ring belongs to configure's hook";

    ASSERT_EQ(trace_stop_when_full(0), TRACE_OK);
    ASSERT_EQ(trace_start(TRACE_EV_START_CMD), TRACE_OK);
    // Six records through four slots leave the last four, whether or not the restart emptied the
    // ring, so this check does not settle that point.
    events({1, 2, 3, 4, 5, 6});
    EXPECT_EQ(trace_pointer->count, 4u);
    EXPECT_EQ(held(), (std::vector<int>{3, 4, 5, 6})) << "oldest overwritten";
  });
}

TEST(TraceRec, ExclusionLimitLetsTheFirstMatchesThrough) {
  run([](Agent&) {
    enable(8);
    const trace_filter ex = filter(1, 4, 3);
    ASSERT_EQ(trace_set_list(TRACE_LIST_EXCLUDE, 1, &ex), TRACE_OK);
    ASSERT_EQ(trace_start(TRACE_EV_START_CMD), TRACE_OK);
    // A limit of 3 makes the third match the first one excluded: two 4s pass, the later two are
    // dropped, and 1 and 2 never match. The default limit of 0 excludes from the first match on.
    events({4, 1, 4, 4, 2, 4});
    EXPECT_EQ(held(), (std::vector<int>{4, 1, 4, 2}));
  });
}

// Field by field: a filter on the 16-bit field 12 and word 8 of kind 1.
TEST(TraceRec, KeyFieldsAndWildcards) {
  run([](Agent&) {
    enable(8);
    // Zero in kind and field 1 matches any value here: the records excluded below are of kind 1
    // with field 1 equal to 1 and 4.
    trace_filter ex = filter(0, 0);
    ex.word8 = 77;
    ex.field12 = 0x1234;
    ASSERT_EQ(trace_set_list(TRACE_LIST_EXCLUDE, 1, &ex), TRACE_OK);
    ASSERT_EQ(trace_start(TRACE_EV_START_CMD), TRACE_OK);
    // The upper half of the first argument is compared with field12 and the second argument with
    // word8. Both must match, so 2 survives on its 78 and 3 on its zero upper half.
    trace_ev1(0x12340001u, 77, 0);  // excluded
    trace_ev1(0x12340002u, 78, 0);
    trace_ev1(0x00000003u, 77, 0);
    trace_ev1(0x12340004u, 77, 0);  // excluded
    EXPECT_EQ(held(), (std::vector<int>{2, 3}));
    const uint8_t* r = static_cast<const uint8_t*>(dram_ptr(trace_pointer->read_pos));
    EXPECT_EQ(r[2] | r[3] << 8, 0x1234);
    EXPECT_EQ(r[12] | r[13] << 8, 78);
  });
}

TEST(TraceRec, EventRingHoldsSixteen) {
  run([](Agent& a) {
    std::vector<uint32_t> r;
    // Configuring by command, not through enable(), installs the hook that feeds the event ring.
    ASSERT_TRUE(a.browse({0x10007, 0, 512, 0, 0}, r));
    ASSERT_EQ(static_cast<int32_t>(r.at(0)), 0);
    // Nine start and stop pairs raise 18 codes for 16 places. The newest are lost, so the oldest
    // is still a start code.
    for (int i = 0; i < 9; ++i) {
      ASSERT_EQ(trace_start(TRACE_EV_START_CMD), TRACE_OK);
      ASSERT_EQ(trace_stop(TRACE_EV_STOP_CMD), TRACE_OK);
    }
    EXPECT_EQ(trace_event_count(), 16u) << "the 17th and 18th are dropped";
    // A wait takes the oldest.
    ASSERT_TRUE(a.send_message(1, Agent::kBrowserPort, 20, a.next_seq(), 0, 1, {0x01, 0x01, 0x01, 0x00, 0, 0, 0, 0}));
    // Lets the wait request reach the agent before the event is delivered.
    a.serve(20);
    // Delivered from another task, as the debugger's event task does (the
    // reply waits for the host's acknowledgement).
    logtest::spawn(9, [] { trace_event_deliver(); });
    agenthost::Message m;
    ASSERT_TRUE(a.wait_message(m, 300));
    ASSERT_EQ(m.data.size(), 20u);
    EXPECT_EQ(m.data[0], 0);
    EXPECT_EQ(m.data[4], TRACE_EV_START_CMD);
    EXPECT_EQ(trace_event_count(), 15u);
  });
}

struct Span {
  uint32_t a1, n1, a2, n2;
};

// Pauses the recorder as well as reporting, so a caller must resume with 0x10002 before recording
// again. The reply is a status and two address and count pairs, oldest records first; the second
// pair is zero when the records do not wrap.
Span pause_report(Agent& a) {
  std::vector<uint32_t> r;
  EXPECT_TRUE(a.browse({0x10011}, r));
  EXPECT_EQ(r.size(), 5u);
  EXPECT_EQ(static_cast<int32_t>(r.at(0)), 0);
  return Span{r.at(1), r.at(2), r.at(3), r.at(4)};
}

TEST(TraceRec, PauseReportSpansAWrappedRing) {
  run([](Agent& a) {
    std::vector<uint32_t> r;
    ASSERT_TRUE(a.browse({0x10007, 0, 128, 0, 0}, r));  // 4 records
    ASSERT_EQ(static_cast<int32_t>(r.at(0)), 0);
    ASSERT_TRUE(a.browse({0x10005}, r));
    EXPECT_EQ(r.at(1), 4u);
    ASSERT_TRUE(a.browse({0x1000e}, r));
    ASSERT_EQ(r.at(0), 0u);
    events({1, 2, 3});
    Span s = pause_report(a);
    const uint32_t base = trace_pointer->base;
    EXPECT_EQ(s.a1, base);
    EXPECT_EQ(s.n1, 3u);
    EXPECT_EQ(s.a2, 0u);
    EXPECT_EQ(s.n2, 0u);
    events({9});  // paused: not recorded
    ASSERT_TRUE(a.browse({0x10002}, r));
    EXPECT_EQ(r.at(0), 0u);
    // Resuming keeps the three earlier records. The 4 goes to slot 3, then 5 and 6 overwrite slots
    // 0 and 1, so the oldest is now 3 in slot 2 and the report splits into two spans of two.
    events({4, 5, 6});
    s = pause_report(a);
    EXPECT_EQ(s.a1, base + 2 * 32);
    EXPECT_EQ(s.n1, 2u);
    EXPECT_EQ(s.a2, base);
    EXPECT_EQ(s.n2, 2u);
    // The host reads the records straight from memory.
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(a.mem_read(s.a2, 32, bytes));
    EXPECT_EQ(bytes.at(1), 5);
  });
}

TEST(TraceRec, DoubleBufferingSwitchesHalves) {
  run([](Agent& a) {
    std::vector<uint32_t> r;
    ASSERT_TRUE(a.browse({0x10007, 0, 256, 0, 1}, r));  // two halves of 4 records
    ASSERT_EQ(static_cast<int32_t>(r.at(0)), 0);
    const uint32_t first = trace_pointer->base;
    EXPECT_EQ(trace_pointer->capacity, 4u);
    ASSERT_TRUE(a.browse({0x1000e}, r));
    events({1, 2});
    Span s = pause_report(a);
    EXPECT_EQ(s.a1, first);
    EXPECT_EQ(s.n1, 2u);
    // Each pause reports the half just filled and attaches the other, 4 x 32 = 128 bytes away, so
    // recording can resume without touching the reported records.
    EXPECT_EQ(trace_pointer->base, first + 128) << "the other half attached";
    ASSERT_TRUE(a.browse({0x10002}, r));
    events({3});
    s = pause_report(a);
    EXPECT_EQ(s.a1, first + 128);
    EXPECT_EQ(s.n1, 1u);
    EXPECT_EQ(trace_pointer->base, first);
  });
}

TEST(TraceRec, CommandStatuses) {
  run([](Agent& a) {
    std::vector<uint32_t> r;
    // Leaves the whole reply in r for checks on later words. An empty reply gives 1, which no
    // check here expects. The calls below depend on the state left by those before them, so their
    // order matters.
    auto status = [&](std::vector<uint32_t> req) {
      EXPECT_TRUE(a.browse(req, r));
      return r.empty() ? 1 : static_cast<int32_t>(r[0]);
    };
    EXPECT_EQ(status({0x1000e}), -13) << "start before configure";
    EXPECT_EQ(status({0x10099}), -4);
    EXPECT_EQ(status({0x10006}), -3);
    EXPECT_EQ(status({0x1000a}), -131);
    EXPECT_EQ(r.at(1), trace_staging_address());
    EXPECT_EQ(status({0x10007, 0, 0x10000000, 0, 0}), -11) << "no heap for 256 MiB";
    EXPECT_EQ(status({0x10007, 0, 512, 1, 0}), 0);
    EXPECT_EQ(trace_pointer->flags & TRACE_STOP_FULL, TRACE_STOP_FULL);
    EXPECT_EQ(status({0x10007, 0, 512, 0, 0}), -19);
    EXPECT_EQ(status({0x1000f}), -18);
    EXPECT_EQ(status({0x10001}), -12) << "clear needs running";
    EXPECT_EQ(status({0x1000e}), 0);
    EXPECT_EQ(status({0x1000e}), -12);
    EXPECT_EQ(status({0x10002}), -21);
    EXPECT_EQ(status({0x10011}), 0);
    EXPECT_EQ(status({0x10011}), -20);
    EXPECT_EQ(status({0x10002}), 0);

    // Filters from the staging area: {kind 1, field 1 = 5}, limit 0.
    std::vector<uint8_t> stage(16, 0);
    stage[0] = 1;
    stage[1] = 5;
    // Bytes 4 to 11 are word4 and word8, set to match any value as in filter().
    for (int i = 4; i < 12; ++i) stage[static_cast<size_t>(i)] = 0xff;
    ASSERT_TRUE(a.mem_write(trace_staging_address(), stage));
    EXPECT_EQ(status({0x10012, 9, 0}), -3);
    // The last word picks the list. List 3 is answered with 0, yet none of the three lists gains
    // an entry.
    EXPECT_EQ(status({0x10012, 1, 3}), 0);
    EXPECT_EQ(trace_pointer->lists[0].count + trace_pointer->lists[1].count + trace_pointer->lists[2].count, 0u);
    EXPECT_EQ(status({0x10012, 1, 0}), 0);
    ASSERT_EQ(trace_pointer->lists[TRACE_LIST_EXCLUDE].count, 1u);
    EXPECT_EQ(trace_pointer->lists[TRACE_LIST_EXCLUDE].entry[0].field1, 5);
    // The recorder is running again after the resume above. The staged filter drops 5, so only 6
    // is counted.
    events({5, 6});
    ASSERT_TRUE(a.browse({0x10004}, r));
    EXPECT_EQ(r.at(1), 1u);
    EXPECT_EQ(status({0x10003}), 0);
    // Even the stop-when-full flag set by the configure command is gone.
    EXPECT_EQ(trace_pointer->flags, 0u);
  });
}

}  // namespace
