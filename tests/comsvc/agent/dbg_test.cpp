// The debugger service on port 1, driven by the host side of the protocol:
// a breakpoint on a code stub stops the calling task and reports it, its
// registers are read and changed, the task goes on (the call made with the
// changed arguments, the breakpoint back in place); stop requests; function
// calls in helper tasks; memory commands; trace points and global
// breakpoints feeding the trace recorder; exceptions of tasks without a
// context; the lock word; table limits and the Thumb side table.
#include "src/comsvc/agent/dbg_server.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "kernel.h"
#include "sim/core/host_code.h"
#include "sim/core/machine.h"
#include "src/arch/arch.h"
#include "src/comsvc/agent/agent_port.h"
#include "src/comsvc/agent/dbg_state.h"
#include "src/comsvc/trace_rec.h"
#include "src/fio/fs/vfs.h"
#include "src/init/devfs.h"
#include "src/base/osal.h"
#include "tests/comsvc/log_rig.h"
#include "tools/agent/agent_host.h"
#include "tools/agent/dcc_transport.h"

namespace {

using agenthost::Agent;
using agenthost::Message;
using W = std::vector<uint32_t>;

constexpr uint32_t kIdentity = 0x44424754;  // the test's host code

int g_calls = 0;
uint32_t g_last_a = 0, g_last_b = 0;
uint32_t add_fn(uint32_t a, uint32_t b, uint32_t, uint32_t) {
  ++g_calls;
  g_last_a = a;
  g_last_b = b;
  return a + b;
}
const sim::HostCodeFn kEntries[] = {add_fn};

std::vector<uint8_t> bytes_of(const W& w) {
  std::vector<uint8_t> v;
  for (uint32_t x : w)
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
  return v;
}

W words_of(const Message& m) {
  W w;
  for (size_t i = 0; i + 4 <= m.data.size(); i += 4)
    w.push_back(static_cast<uint32_t>(m.data[i] | m.data[i + 1] << 8 | m.data[i + 2] << 16) |
                static_cast<uint32_t>(m.data[i + 3]) << 24);
  return w;
}

uint32_t word_at(uint32_t bus) {
  const uint8_t* p = static_cast<const uint8_t*>(dram_ptr(bus));
  return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
}

// A code stub in DRAM that calls add_fn.
uint32_t make_stub() {
  sim::host_code_register(kIdentity, kEntries, 1);
  uint8_t* p = static_cast<uint8_t*>(agent_alloc(16));
  EXPECT_NE(p, nullptr);
  const uint32_t w[4] = {sim::kHostCodeMarker, kIdentity, 0, 0};
  for (int i = 0; i < 16; ++i) p[i] = static_cast<uint8_t>(w[i / 4] >> (8 * (i % 4)));
  return dram_bus(p);
}

// A task that calls the stub with (a, b) each time it is woken.
struct Worker {
  uint32_t stub = 0, a = 0, b = 0;
  int done = 0;
  uint32_t result = 0;
  ID id = 0;
};

void run(const std::function<void(Agent&, Worker&)>& body) {
  logtest::run([&] {
    ASSERT_EQ(vfs_init(), 0);
    ASSERT_EQ(dev_root_init(), 0);
    abs_prktask_forget();
    ASSERT_EQ(agent_start(), 0);
    for (uint32_t exc = 1; exc <= 4; ++exc) ASSERT_EQ(osal_def_exc(exc, agent_exc_handler), E_OK);
    dly_tsk(2);
    agenthost::TaskDccTransport t(sim::Machine::current()->dcc());
    Agent a(t);
    a.set_timeout(300);
    g_calls = 0;
    static Worker w;
    w = Worker{};
    w.stub = make_stub();
    w.id = logtest::spawn(8, [] {
      for (;;) {
        slp_tsk();
        w.result = arch_call_code(w.stub, w.a, w.b, 0, 0);
        ++w.done;
      }
    });
    W r;
    ASSERT_TRUE(a.debug({0x20010}, r));
    ASSERT_EQ(r, (W{0, 0x14000, DBG_ID_WORD}));
    body(a, w);
  });
}

void call_stub(Worker& w, uint32_t a, uint32_t b) {
  w.a = a;
  w.b = b;
  wup_tsk(w.id);
  dly_tsk(5);
}

uint16_t post(Agent& a, const W& req) { return a.post(Agent::kDebugPort, bytes_of(req)); }

W answer(Agent& a, uint16_t seq) {
  Message m;
  EXPECT_TRUE(a.await(Agent::kDebugPort, seq, m, 500)) << "no reply";
  return words_of(m);
}

W dbg(Agent& a, const W& req) {
  W r;
  EXPECT_TRUE(a.debug(req, r));
  return r;
}

const W kResume1 = {0x20008, 1, 0, 0, 0, 0, 0, 0, 0};

TEST(Dbg, BreakpointStopsReportsAndGoesOn) {
  run([](Agent& a, Worker& w) {
    EXPECT_EQ(dbg(a, {0x2000d, 1, static_cast<uint32_t>(w.id), 1}), W{DBG_RELEASED});
    EXPECT_EQ(dbg(a, {0x20006, 1, 1, w.stub, 1u << 16, sim::kHostCodeMarker, 0}), W{0});
    EXPECT_EQ(word_at(w.stub), sim::kHostCodeMarker) << "inserted only when the context runs";
    uint16_t s = post(a, kResume1);
    a.serve(10);
    EXPECT_EQ(word_at(w.stub), DBG_ARM_TRAP | DBG_TRAP_BREAK | (1u << 16));

    call_stub(w, 2, 3);
    W rep = answer(a, s);
    ASSERT_EQ(rep.size(), 14u) << "44 + 12 bytes";
    EXPECT_EQ(rep[0], 2u);  // breakpoint
    EXPECT_EQ(rep[1], 1u);  // undefined instruction
    EXPECT_EQ(rep[2], static_cast<uint32_t>(w.id));
    EXPECT_EQ(rep[3], w.stub);
    EXPECT_EQ(rep[4] & 0x8003u, 0x8003u) << "r0, r1 and pc changed";
    EXPECT_EQ(rep[10], 1u);
    EXPECT_EQ(rep[11], w.stub);
    EXPECT_EQ(rep[12], 1u);  // hits
    EXPECT_EQ(w.done, 0) << "the task is held";
    EXPECT_EQ(g_calls, 0);
    EXPECT_EQ(word_at(w.stub), sim::kHostCodeMarker) << "the context's breakpoints are out while it stops";

    EXPECT_EQ(dbg(a, {0x20004, 1, 1, 0x8000, 0, 0, 0, 0, 0}), (W{1, w.stub}));
    EXPECT_EQ(dbg(a, {0x20004, 1, 2, 0x3, 0, 0, 0, 0, 0}), (W{2, 2, 3}));
    EXPECT_EQ(dbg(a, {0x20005, 1, 1, 0x2, 0, 0, 0, 0, 0}), W{static_cast<uint32_t>(DBG_EFAIL)}) << "too short";
    EXPECT_EQ(dbg(a, {0x20005, 1, 1, 0x2, 0, 0, 0, 0, 0, 10}), W{0});
    EXPECT_EQ(dbg(a, {0x20016, 1}), W{static_cast<uint32_t>(DBG_ENOTRUN)}) << "already stopped";

    s = post(a, kResume1);
    a.serve(10);
    EXPECT_EQ(w.done, 1);
    EXPECT_EQ(w.result, 12u) << "the call went on with the changed r1";
    EXPECT_EQ(g_last_b, 10u);
    EXPECT_EQ(word_at(w.stub), DBG_ARM_TRAP | DBG_TRAP_BREAK | (1u << 16)) << "back in place";
    EXPECT_EQ(dbg(a, kResume1), W{static_cast<uint32_t>(DBG_EFAIL)}) << "resuming a running context";

    call_stub(w, 4, 5);
    rep = answer(a, s);
    ASSERT_GE(rep.size(), 11u);
    EXPECT_EQ(rep[0], 2u);
    EXPECT_EQ(rep[4] & 0x3u, 0x3u) << "r0 and r1 differ from the last report";
    EXPECT_EQ(dbg(a, {0x20007, 1, 1, w.stub, 0}), W{2}) << "cleared while stopped";
    s = post(a, kResume1);
    a.serve(10);
    EXPECT_EQ(w.done, 2);
    EXPECT_EQ(w.result, 9u);
    EXPECT_EQ(word_at(w.stub), sim::kHostCodeMarker);
    call_stub(w, 1, 1);
    EXPECT_EQ(w.done, 3) << "no breakpoint any more";
  });
}

TEST(Dbg, StopRequestHoldsAndResumesATask) {
  run([](Agent& a, Worker& w) {
    EXPECT_EQ(dbg(a, {0x2000d, 2, static_cast<uint32_t>(w.id), 1}), W{DBG_RELEASED});
    const uint16_t s = post(a, {0x20008, 2, 0, 0, 0, 0, 0, 0, 0});
    a.serve(10);
    EXPECT_EQ(dbg(a, {0x20016, 2}), W{0});
    W rep = answer(a, s);
    ASSERT_EQ(rep.size(), 11u);
    EXPECT_EQ(rep[0], 1u) << "stopped on request";
    EXPECT_EQ(rep[2], static_cast<uint32_t>(w.id));
    T_RTSK rt{};
    ASSERT_EQ(ref_tsk(w.id, &rt), E_OK);
    EXPECT_EQ(rt.tskstat, TTS_WAS);
    call_stub(w, 1, 2);
    EXPECT_EQ(w.done, 0) << "woken but suspended";
    (void)post(a, {0x20008, 2, 0, 0, 0, 0, 0, 0, 0});
    a.serve(10);
    EXPECT_EQ(w.done, 1);
    EXPECT_EQ(w.result, 3u);
    EXPECT_EQ(dbg(a, {0x2000e, 2}), W{0});

    // The debugger's own tasks are not stopped; urgent tasks not attached.
    EXPECT_EQ(dbg(a, {0x2000d, 3, static_cast<uint32_t>(g_dbg.server_task), 0}), W{DBG_RUNNING});
    EXPECT_EQ(dbg(a, {0x20016, 3}), W{static_cast<uint32_t>(DBG_EOWN)});
    EXPECT_EQ(dbg(a, {0x2000d, 4, static_cast<uint32_t>(g_dbg.event_task), 0}), W{static_cast<uint32_t>(DBG_EPRIO)});
    EXPECT_EQ(dbg(a, {0x2000d, 4, 200, 0}), W{static_cast<uint32_t>(DBG_ENOTASK)});
  });
}

TEST(Dbg, FunctionCallsRunInHelperTasks) {
  run([](Agent& a, Worker& w) {
    W r = dbg(a, {0x10002});
    ASSERT_EQ(r.size(), 2u);
    ASSERT_EQ(r[1], 0u);
    const uint32_t helper = r[0];
    const uint16_t s = post(a, {0x10003, 0x77, helper, w.stub, 2, 5, 6});
    EXPECT_EQ(answer(a, s), (W{0x77, 11}));
    EXPECT_EQ(dbg(a, {0x10007, 8}), (W{helper, w.stub, 0, 0}));
    EXPECT_EQ(dbg(a, {0x10003, 1, helper, w.stub, 5, 1, 2, 3, 4, 5}), (W{0, static_cast<uint32_t>(-1)}))
        << "this core passes four argument words";
    EXPECT_EQ(dbg(a, {0x10005, helper}), (W{helper, 0}));
    EXPECT_EQ(dbg(a, {0x10007, 8}), (W{0, 0}));
    EXPECT_EQ(dbg(a, {0x10009}), (W{0, static_cast<uint32_t>(-3)}));
  });
}

TEST(Dbg, MemoryCommands) {
  run([](Agent& a, Worker&) {
    uint8_t* buf = static_cast<uint8_t*>(agent_alloc(64));
    ASSERT_NE(buf, nullptr);
    for (int i = 0; i < 64; ++i) buf[i] = static_cast<uint8_t>(i);
    const uint32_t bus = dram_bus(buf);
    Message m;
    ASSERT_TRUE(a.call(Agent::kDebugPort, bytes_of({0x40009, 0, bus + 1, 6, 4}), m));
    ASSERT_EQ(m.data.size(), 10u);
    EXPECT_EQ(m.data[4], 1);
    EXPECT_EQ(m.data[9], 6);
    EXPECT_EQ(dbg(a, {0x4000a, 0, bus, 4, 4, 0xa1b2c3d4}), W{0});
    EXPECT_EQ(word_at(bus), 0xa1b2c3d4u);
    EXPECT_EQ(dbg(a, {0x4000a, 0, bus, 0, 4}), W{static_cast<uint32_t>(-1)});
    EXPECT_EQ(dbg(a, {0x4000a, 0, bus, 64, 4, 1}), W{static_cast<uint32_t>(-1)}) << "more than the request holds";
    EXPECT_EQ(dbg(a, {0x4000c, 0, bus + 8, 4, 3, 0x11223344}), W{0});
    EXPECT_EQ(word_at(bus + 16), 0x11223344u);
    EXPECT_EQ(word_at(bus + 20), 0x17161514u) << "three repeats only";
    ASSERT_TRUE(a.call(Agent::kDebugPort, bytes_of({0x4000e, 2, 6, bus + 8, 2u << 16, bus + 32, 4u << 16}), m));
    ASSERT_EQ(m.data.size(), 10u);
    EXPECT_EQ(m.data[0], 6);
    EXPECT_EQ(m.data[4], 0x44);
    EXPECT_EQ(m.data[6], 32);
    EXPECT_EQ(dbg(a, {0x4000f, 2, bus + 40, 2u << 16, 0x0000beef, bus + 48, 4u << 16, 0xcafef00d}), W{0});
    EXPECT_EQ(word_at(bus + 40) & 0xffffu, 0xbeefu);
    EXPECT_EQ(word_at(bus + 48), 0xcafef00du);
    EXPECT_EQ(dbg(a, {0x40009, 0, 0x1000, 4, 4}), W{static_cast<uint32_t>(-1)}) << "outside DRAM and the windows";
    EXPECT_EQ(dbg(a, {0x40001}), W{static_cast<uint32_t>(-1)});
  });
}

TEST(Dbg, TracePointsAndGlobalBreakpointsFeedTheRecorder) {
  run([](Agent& a, Worker& w) {
    W r;
    ASSERT_TRUE(a.browse({0x10007, 0, 1024, 0, 0}, r));
    ASSERT_EQ(r.at(0), 0u);
    uint8_t* probe = static_cast<uint8_t*>(agent_alloc(4));
    probe[0] = 0x34;
    probe[1] = 0x92;
    // A global breakpoint of kind 0x10 starts the recorder.
    EXPECT_EQ(dbg(a, {0x20006, 1, 0, w.stub, 1u << 16, sim::kHostCodeMarker, 0x10}), W{0});
    const uint16_t log = post(a, {0x20011});
    call_stub(w, 1, 2);
    EXPECT_EQ(w.done, 1) << "the task goes on";
    EXPECT_EQ(w.result, 3u);
    EXPECT_EQ(trace_pointer->flags & TRACE_RUNNING, TRACE_RUNNING);
    EXPECT_EQ(word_at(w.stub), sim::kHostCodeMarker) << "a global breakpoint that acted goes";
    dly_tsk(150);  // the 100 ms tick answers the log's waiter
    EXPECT_EQ(answer(a, log), (W{0x10, w.stub}));

    EXPECT_EQ(dbg(a, {0x2000b, 1, w.stub, 0, sim::kHostCodeMarker, 1, dram_bus(probe), 12}), W{0});
    call_stub(w, 3, 4);
    EXPECT_EQ(w.done, 2);
    EXPECT_EQ(w.result, 7u);
    ASSERT_EQ(trace_pointer->count, 1u);
    const uint8_t* rec = static_cast<const uint8_t*>(dram_ptr(trace_pointer->read_pos));
    EXPECT_EQ(rec[0], 10);
    EXPECT_EQ(word_at(trace_pointer->read_pos + 8), w.stub);
    EXPECT_EQ(word_at(trace_pointer->read_pos + 12), 0x234u) << "12 bits of the probed halfword";
    // The point is recorded by the event task, which is the record's context.
    EXPECT_EQ(word_at(trace_pointer->read_pos + 4), static_cast<uint32_t>(g_dbg.event_task));
    EXPECT_EQ(dbg(a, {0x2000c, 1, w.stub + 4}), W{static_cast<uint32_t>(-1)});
    EXPECT_EQ(dbg(a, {0x2000c, 1, w.stub}), W{0});
    EXPECT_EQ(word_at(w.stub), sim::kHostCodeMarker);
  });
}

TEST(Dbg, ExceptionOfATaskWithoutContext) {
  run([](Agent& a, Worker& w) {
    const uint16_t s = post(a, {0x20017});
    a.serve(10);
    // Garbage where the stub's code was.
    uint8_t* p = static_cast<uint8_t*>(dram_ptr(w.stub));
    p[0] ^= 0x01;
    call_stub(w, 1, 1);
    EXPECT_EQ(answer(a, s), (W{2, w.stub, 1, static_cast<uint32_t>(w.id)}));
    EXPECT_EQ(w.done, 0) << "held";
    const uint16_t c = post(a, {0x20017});
    a.serve(10);
    EXPECT_EQ(dbg(a, {0x20012, 4}), W{0});
    EXPECT_EQ(answer(a, c), (W{1, 0, 0, 0})) << "the cancelled waiter";
  });
}

TEST(Dbg, LockWordAndUnknownRequests) {
  run([](Agent& a, Worker&) {
    EXPECT_EQ(dbg(a, {0x20001}), W{static_cast<uint32_t>(DBG_EUNKNOWN)});
    Message m;
    ASSERT_TRUE(a.call(Agent::kDebugPort, bytes_of({0x80000}), m));
    EXPECT_EQ(m.type, 4) << "another class";
    EXPECT_EQ(dbg(a, {0x120001}), W{static_cast<uint32_t>(DBG_EUNKNOWN)}) << "served, then locked";
    ASSERT_TRUE(a.call(Agent::kDebugPort, bytes_of({0x20004, 0, 1, 1, 0, 0, 0, 0, 0}), m));
    EXPECT_EQ(m.type, 4);
    EXPECT_EQ(m.data.size(), 4u);
    ASSERT_TRUE(a.call(Agent::kDebugPort, bytes_of({0x210000}), m));
    EXPECT_EQ(m.type, 2);
    EXPECT_TRUE(m.data.empty());
    EXPECT_EQ(dbg(a, {0x20009}), W{0}) << "unlocked";
  });
}

TEST(Dbg, TableLimitsAndTheThumbSideTable) {
  run([](Agent& a, Worker&) {
    uint8_t* code = static_cast<uint8_t*>(agent_alloc(4 * 40));
    ASSERT_NE(code, nullptr);
    memset(code, 0, 4 * 40);
    const uint32_t base = dram_bus(code);
    for (uint32_t i = 0; i < 32; ++i) ASSERT_EQ(dbg(a, {0x20006, 1, 0, base + 4 * i, 1u << 16, 0, 0}), W{0}) << i;
    EXPECT_EQ(dbg(a, {0x20006, 1, 0, base + 4 * 32, 1u << 16, 0, 0}), W{static_cast<uint32_t>(-1)});
    EXPECT_EQ(dbg(a, {0x20006, 2, 0, base, 1u << 16, 0, 0}), W{static_cast<uint32_t>(DBG_ESHORT)})
        << "two entries announced, one sent";
    EXPECT_EQ(dbg(a, {0x20009}), W{0});
    EXPECT_EQ(word_at(base), 0u) << "reset took every trap out";
    for (uint32_t i = 0; i < 16; ++i) ASSERT_EQ(dbg(a, {0x2000b, 1, base + 4 * i, 0, 0, 0}), W{0}) << i;
    EXPECT_EQ(dbg(a, {0x2000b, 1, base + 64, 0, 0, 0}), W{static_cast<uint32_t>(-1)});
    EXPECT_EQ(dbg(a, {0x20009}), W{0});

    // A Thumb breakpoint and a step trap at one halfword share a side entry.
    const uint32_t th = base + 2;
    code[2] = 0xc0;
    code[3] = 0x46;  // nop
    EXPECT_EQ(dbg(a, {0x20006, 1, 0, th, 1u << 16, 0x46c0, 1}), W{0});
    const uint16_t hw = static_cast<uint16_t>(code[2] | code[3] << 8);
    ASSERT_TRUE(dbg_is_trap(hw, 1));
    const int idx = (hw >> 3) & 0x3f;
    EXPECT_EQ(g_dbg.side[idx] & (DBG_TRAP_BREAK | 1u), DBG_TRAP_BREAK | 1u);
    dbg_lock();
    g_dbg.ctx[1].step[0] = dbg_step_slot{th, 0x46c0, 1, 0};
    ASSERT_EQ(dbg_insert_step(1, 0), 0);
    dbg_unlock();
    EXPECT_EQ(static_cast<uint16_t>(code[2] | code[3] << 8), hw) << "the same entry";
    EXPECT_EQ(g_dbg.side[idx] & DBG_TRAP_STEP, DBG_TRAP_STEP);
    EXPECT_EQ(dbg(a, {0x20007, 1, 0, th, 0}), W{0});
    EXPECT_EQ(static_cast<uint16_t>(code[2] | code[3] << 8), hw) << "the step trap keeps it";
    EXPECT_EQ(g_dbg.side[idx] & DBG_TRAP_BREAK, 0u);
    dbg_lock();
    dbg_remove_steps(1);
    dbg_unlock();
    EXPECT_EQ(code[2] | code[3] << 8, 0x46c0) << "the original back";
    EXPECT_EQ(g_dbg.side[idx], 0u);
  });
}

}  // namespace
