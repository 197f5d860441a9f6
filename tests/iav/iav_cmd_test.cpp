// The DSP command queue's edge cases: the temporary ring, the mode change,
// the switch lock and handler writers, the listener table.
#include <gtest/gtest.h>

#include <string>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/print_daemon.h"
#include "src/iav/dsp/dsp_cmd.h"
#include "src/iav/iav_cmd.h"
#include "src/iav/iav_dbg.h"
#include "src/iav/iav_task.h"
#include "src/iav/dsp/ucld.h"
#include "tests/comsvc/log_rig.h"

namespace {

// Checks where the DSP command queue puts each command: in the command buffer, in the temporary
// ring, or nowhere. run() sets up a freshly reset queue for every test body, send() issues small
// commands, and the tests read the buffer's raw bytes back. Between iav_cmd_disable() and
// iav_cmd_enable() they play the interrupt's part by hand: iav_cmd_set_seq() commits the buffer
// and iav_cmd_sync() lets the ring move into it.
constexpr uint32_t kCmdBuf = 0xc0120000u;

uint8_t* cmdbuf() { return static_cast<uint8_t*>(dram_ptr(kCmdBuf)); }
uint32_t seq() { return dspf_le_get(cmdbuf(), 4); }
uint32_t count() { return dspf_le_get(cmdbuf() + 4, 4); }
// Blocks of 128 bytes follow the 8 bytes of sequence number and count, so block 20 starts at 8 +
// 20 * 128 = 2568.
uint32_t code_at(unsigned k) { return dspf_le_get(cmdbuf() + 8 + 128 * k, 4); }

// A block of the set generic command with code and one parameter.
int send(uint32_t code, uint32_t p = 0) {
  // The result tells where the command went: 0 for the buffer, 1 for the ring, -1 when it was
  // refused.
  const uint32_t w[2] = {code, p};
  return dsp_set_generic(w, 1);
}

void run(const std::function<void()>& body) {
  logtest::run([&] {
    memset(cmdbuf(), 0, IAV_CMD_BUF_SIZE);
    iav_cmd_reset();
    dsp_ctl_reset();
    ASSERT_EQ(iav_cmd_init(cmdbuf(), 256, 2048, dram_ptr(0xc0130000u)), 0);
    dsp_set_default_config(0);
    print_daemon_init();
    char name[] = "iavinfo", op[] = "cmd_dbg", on[] = "on";
    char* argv[] = {name, op, on};
    iavinfo_cmd(nullptr, 3, argv);  // echo the queue's trace lines
    iav_cmd_enable();
    body();
    logtest::settle();
  });
}

TEST(IavCmd, RingMovesWhatFitsAndRefusesA32ndBlock) {
  run([] {
    for (int i = 0; i < 20; ++i) ASSERT_EQ(send(0x2000 + i), 0);
    iav_cmd_disable();
    for (int i = 0; i < 15; ++i) ASSERT_EQ(send(0x3000 + i), 1);
    iav_cmd_enable();
    iav_cmd_sync(0);
    // The buffer takes 31 blocks. It held 20, so 11 of the 15 waiting commands move in (0x3000 to
    // 0x300a) and 4 stay behind.
    EXPECT_EQ(count(), 31u);
    EXPECT_EQ(iav_cmd_ring_count(0), 4u);
    EXPECT_EQ(code_at(20), 0x3000u);
    EXPECT_EQ(code_at(30), 0x300au);
    // The 4 commands left over and these 27 make 31, which fills the ring, so the next send fails.
    for (int i = 0; i < 27; ++i) ASSERT_EQ(send(0x4000 + i), 1) << i;  // buffer full: to the ring
    EXPECT_EQ(send(0x4444), -1);
    logtest::settle();
    EXPECT_NE(logtest::console().find("ERR: temp command buffer full, cmd 0x4444 is skipped"), std::string::npos);
    EXPECT_NE(logtest::console().find("keep original commands in command area"), std::string::npos);
    // After the commit and the next interrupt the ring comes first, in order.
    iav_cmd_disable();
    iav_cmd_set_seq(0);
    iav_cmd_sync(0);
    EXPECT_EQ(count(), 31u);
    // The leftovers 0x300b to 0x300e take blocks 0 to 3, which puts 0x4000 in block 4.
    EXPECT_EQ(code_at(0), 0x300bu);
    EXPECT_EQ(code_at(4), 0x4000u);
  });
}

TEST(IavCmd, ModeChangeDropsPendingRefusesOthersAndRestartsAtOne) {
  run([] {
    for (int i = 0; i < 3; ++i) ASSERT_EQ(send(0x2100 + i), 0);
    ASSERT_EQ(dsp_reset_operation(), 0);
    EXPECT_EQ(count(), 1u);
    EXPECT_EQ(code_at(0), 0x1006u);
    EXPECT_EQ(send(0x4005), -1);
    logtest::settle();
    EXPECT_NE(logtest::console().find("Remove 3 cmds at dsp change mode"), std::string::npos) << logtest::console();
    EXPECT_NE(logtest::console().find("Reject dsp command 0x4005 during switch mode"), std::string::npos);
    iav_cmd_disable();
    iav_cmd_set_seq(0);  // the reset operation goes out
    EXPECT_EQ(seq(), 1u);
    EXPECT_EQ(iav_cmd_switch_state(), IAV_SWITCH_CHANGING);
    iav_cmd_sync(0);  // the DSP reports its new mode
    iav_cmd_enable();
    EXPECT_EQ(iav_cmd_switch_state(), IAV_SWITCH_DONE);
    ASSERT_EQ(send(0x4005), 0);
    iav_cmd_disable();
    iav_cmd_set_seq(0);
    EXPECT_EQ(seq(), 1u) << "numbering restarts at 1 in the new mode";
    // The finished state lasts until the first commit in the new mode, so a second commit is
    // needed to see it end.
    EXPECT_EQ(iav_cmd_switch_state(), IAV_SWITCH_NONE);
  });
}

TEST(IavCmd, SwitchLockRingsTheOwnerBlocksOthersAndRefusesHandlers) {
  run([] {
    T_CCYC vdsp = {TA_HLNG | TA_STA, 0, reinterpret_cast<FP>(+[](VP_INT) { iav_count_vdsp(); }), 5, 0};
    const ER_ID cyc = acre_cyc(&vdsp);
    ASSERT_GT(cyc, 0);
    // Static, because the spawned lambdas capture nothing; n is set again below since a static is
    // initialised only once.
    static int order[4];
    static int n;
    n = 0;
    ASSERT_EQ(iav_cmd_switch_lock(), 0);
    EXPECT_EQ(send(0x5001), 1) << "the owner's commands wait in the ring";
    // Values 1 to 3 give the expected order, while 99 and 98 mark a wrong result. A second lock
    // attempt fails at once instead of waiting.
    logtest::spawn(9, [] { order[n++] = iav_cmd_switch_lock() == -1 ? 1 : 99; });
    logtest::spawn(9, [] {
      const int r = send(0x5002);
      order[n++] = r == 0 ? 3 : 98;
    });
    dly_tsk(20);
    EXPECT_EQ(n, 1) << "the third task waits for the unlock";
    int silent = 0, loud = 0;
    // A handler cannot wait for the unlock, so both sends are refused; only 0x5003 is reported on
    // the console.
    logtest::in_handler([&] {
      silent = send(0x7003);
      loud = send(0x5003);
    });
    EXPECT_EQ(silent, -1);
    EXPECT_EQ(loud, -1);
    // Written before the unlock, so the blocked sender can only store its 3 after this entry.
    order[n++] = 2;
    iav_cmd_switch_unlock();
    dly_tsk(5);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(order[0], 1);
    EXPECT_EQ(order[1], 2);
    EXPECT_EQ(order[2], 3);
    stp_cyc(cyc);
    logtest::settle();
    const std::string& log = logtest::console();
    EXPECT_NE(log.find("ERR: command_direct_write(), please check command timming: 0x5003"), std::string::npos);
    EXPECT_EQ(log.find("timming: 0x7003"), std::string::npos);
  });
}

void cb_a(uint32_t, uint32_t, uint32_t) {}
void cb_b(uint32_t, uint32_t, uint32_t) {}

TEST(IavCmd, ListenerTableHasFourSlots) {
  run([] {
    static uint32_t seen;
    seen = 0;
    auto rec = +[](uint32_t a, uint32_t, uint32_t) { seen = a; };
    EXPECT_EQ(iav_cmd_cb_unregister(cb_a), -1);
    ASSERT_EQ(iav_cmd_cb_register(rec), 0);
    ASSERT_EQ(iav_cmd_cb_register(cb_a), 0);
    ASSERT_EQ(iav_cmd_cb_register(cb_b), 0);
    // A listener may be registered twice and then holds two slots, which is why cb_a is
    // unregistered twice below.
    ASSERT_EQ(iav_cmd_cb_register(cb_a), 0);
    EXPECT_EQ(iav_cmd_cb_register(cb_b), -1);
    EXPECT_EQ(iav_cmd_cb_run(0xa2000014u, 0, 0), 0);
    EXPECT_EQ(seen, 0xa2000014u);
    EXPECT_EQ(iav_cmd_cb_unregister(rec), 0);
    EXPECT_EQ(iav_cmd_cb_unregister(cb_a), 0);
    EXPECT_EQ(iav_cmd_cb_unregister(cb_a), 0);
    EXPECT_EQ(iav_cmd_cb_unregister(cb_b), 0);
  });
}

}  // namespace
