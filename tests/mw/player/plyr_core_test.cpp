// The player core on its own: pipe types and instances, the routing of
// command codes and its handshakes with the FLOW CTRL Manager (bits 16, 17
// and the transition's bit 31), and decoder notices through the DeMux
// Manager — with a scripted pipe type.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kernel.h"
#include "src/mwcore/mw_flag.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mw/player/plyr.h"
#include "src/mw/player/plyr_mgr.h"
#include "tests/mw/mw_rig.h"
#include "tests/mw/mw_test_util.h"

namespace {

struct Fake {
  std::vector<std::string> seen;  // "flow:code" / "demux:code:param" / "func:code"
  int state[4] = {};              // pipe states by handle
  bool refuse = false;            // transitions leave the state
};
Fake g;

std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%x", v);
  return b;
}

int f_create(uint32_t inst) { return int(inst); }
int f_zero(int) { return 0; }
int f_set(uint32_t, mw_arg, int) { return -1; }
int f_func(uint32_t code, mw_arg, int h) {
  if (code == PLYR_FUNC_PIPE_STATE) return g.state[h];
  if (code == PLYR_FUNC_RESULT) {
    mw_flag_set(PLYR_FLG_RESULT_TAKEN);
    return 42;
  }
  g.seen.push_back("func:" + hex(code));
  return 7;
}
int f_none() { return -1; }
int f_flow(uint32_t code, uint32_t param, int h) {
  g.seen.push_back("flow:" + hex(code));
  if (code == PLYR_TO_VIDEO && !g.refuse) g.state[h] = 1;
  if (code == PLYR_TO_IDLE) g.state[h] = 0;
  (void)param;
  return 0;
}
int f_demux(uint32_t code, uint32_t param, int h) {
  g.seen.push_back("demux" + std::to_string(h) + ":" + hex(code) + ":" + hex(param));
  return 0;
}
const PLYR_PIPE_OPS kFake = {f_create, f_zero, f_zero, f_set, f_set, f_func, f_none, f_flow, f_demux};

void up() {
  g = Fake{};
  ASSERT_EQ(mw_msgmgr_init(), 0);
  mw_player_reset();
  ASSERT_EQ(mw_player_init(), 0);
  dly_tsk(5);  // the managers lower their numbers and get ready
}

int reg() {
  int32_t t = -9;
  const int r = mw_player_cmd(PLYR_CMD_REGISTER, mw_arg_of(&kFake), mw_arg_of(&t));
  return r < 0 ? r : t;
}
int create(int type) {
  int32_t i = -9;
  const int r = mw_player_cmd(PLYR_CMD_CREATE, mw_arg(type), mw_arg_of(&i));
  return r < 0 ? r : i;
}

TEST(PlyrCore, FourTypesFourInstancesAndReleaseOnlyWhenIdle) {
  mwrig::run([] {
    up();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(reg(), i);
    int32_t t = 5;
    EXPECT_EQ(mw_player_cmd(PLYR_CMD_REGISTER, mw_arg_of(&kFake), mw_arg_of(&t)), -1);
    EXPECT_EQ(t, -1) << "no type slot named";
    EXPECT_EQ(mw_player_cmd(PLYR_CMD_CREATE, 7, 0), -1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(create(0), i);
    EXPECT_EQ(create(0), -1) << "a fifth create fails";
    g.state[2] = 1;
    EXPECT_EQ(mw_player_cmd(PLYR_CMD_RELEASE, 2, 0), -1);
    EXPECT_NE(mwtest::log_take().find("mw_plyr_release(): target does not IDLE, cannot release."), std::string::npos);
    EXPECT_EQ(mw_player_cmd(PLYR_CMD_RELEASE, 1, 0), 0);
    EXPECT_EQ(create(0), -1) << "released slots stay taken";
    EXPECT_EQ(mw_player_init(), 0);
    EXPECT_NE(mwtest::log_take().find("mw_player_init: Already initialized"), std::string::npos);
  });
}

TEST(PlyrCore, WaitBitsAndTheResultHandshakeSerialiseCommands) {
  mwrig::run([] {
    up();
    ASSERT_EQ(reg(), 0);
    ASSERT_EQ(create(0), 0);
    ASSERT_EQ(create(0), 1);
    // Without bit 16 the call returns before the manager ran the command.
    mw_player_cmd(0xc0001418, 0, 0);
    EXPECT_TRUE(g.seen.empty());
    dly_tsk(5);
    EXPECT_EQ(g.seen, std::vector<std::string>{"flow:c0001418"});
    g.seen.clear();
    // Bit 16: the command has run when the call returns.
    mw_player_cmd(0xc0011419, 0, 0x100);
    EXPECT_EQ(g.seen, std::vector<std::string>{"flow:c0011419"});
    g.seen.clear();
    // Bit 17: the manager waits until the caller fetched the result; the
    // next command of any pipe runs only then.
    mw_player_cmd(0xc003141b, 0, 0);
    mw_player_cmd(0xc0001418, 1, 0);
    dly_tsk(50);
    EXPECT_EQ(g.seen, std::vector<std::string>{"flow:c003141b"});
    EXPECT_EQ(mw_player_cmd(PLYR_FUNC_RESULT, 0, 0), 42);
    dly_tsk(5);
    EXPECT_EQ(g.seen, (std::vector<std::string>{"flow:c003141b", "flow:c0001418"}));
    // Func codes run in the caller.
    g.seen.clear();
    EXPECT_EQ(mw_player_cmd(0xc000120a, 1, 0), 7);
    EXPECT_EQ(g.seen, std::vector<std::string>{"func:c000120a"});
  });
}

TEST(PlyrCore, TransitWithBit31ChecksTheStateItReached) {
  mwrig::run([] {
    up();
    ASSERT_EQ(reg(), 0);
    ASSERT_EQ(create(0), 0);
    EXPECT_EQ(mw_player_cmd(PLYR_TO_VIDEO, 0, PLYR_PARAM_WAIT), 0);
    EXPECT_EQ(g.state[0], 1);
    g.refuse = true;
    EXPECT_EQ(mw_player_cmd(PLYR_TO_IDLE, 0, PLYR_PARAM_WAIT), 0);
    EXPECT_EQ(mw_player_cmd(PLYR_TO_VIDEO, 0, PLYR_PARAM_WAIT), -1) << "the pipe refused";
    // Without bit 31 the call returns at once.
    EXPECT_EQ(mw_player_cmd(PLYR_TO_VIDEO, 0, 0), 0);
    EXPECT_EQ(mw_player_cmd(PLYR_TO_VIDEO, 3, PLYR_PARAM_WAIT), -1);
    EXPECT_NE(mwtest::log_take().find("mw_plyr_transit(): G_player.mw_plyr_pipe target is NULL"), std::string::npos);
  });
}

TEST(PlyrCore, DecoderNoticesReachTheInstancesBeforeTheFirstFree) {
  mwrig::run([] {
    up();
    ASSERT_EQ(reg(), 0);
    ASSERT_EQ(create(0), 0);
    ASSERT_EQ(create(0), 1);
    plyr_dmgr_send(PLYR_NOTE_FEED, 8, 0);
    plyr_dmgr_send(0xc0001801, 1, 16);
    plyr_dmgr_send(0xc0001801, 3, 16);
    dly_tsk(5);
    EXPECT_EQ(g.seen, (std::vector<std::string>{"demux0:a2000000:8", "demux1:a2000000:8", "demux1:c0001801:10"}));
    EXPECT_NE(mwtest::log_take().find("plyr id 3 pipe_type is -1"), std::string::npos);
  });
}

}  // namespace
