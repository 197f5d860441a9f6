// The recorder module: kind registry, pipelines, command routes, settings,
// state requests through the State Transition Manager.
#include <gtest/gtest.h>

#include "kernel.h"
#include "src/audio/mw_audio.h"
#include "src/mwcore/mqueue.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/recorder/av/rec_av.h"
#include "src/mw/recorder/core/rec_stm.h"
#include "tests/mw/mw_rig.h"
#include "tests/mw/recorder/rec_rig.h"

using namespace recrig;

namespace {

// Two kinds, pipelines 1 (kind 0) and 2 (kind 1), 3 (kind 0).
void three_pipes() {
  ASSERT_EQ(register_fake(0), 0);
  ASSERT_EQ(register_fake(1), 1);
  ASSERT_EQ(create_pipe(0), 1);
  ASSERT_EQ(create_pipe(1), 2);
  ASSERT_EQ(create_pipe(0), 3);
}

std::vector<int> pipes_called(uint32_t code) {
  std::vector<int> out;
  for (int k = 0; k < 2; ++k) {
    for (const auto& c : fake(k).calls) {
      // Pipelines 1 and 3 are handles 0 and 1 of kind 0; pipeline 2 handle 0 of kind 1.
      if (c.code == code) out.push_back(k == 1 ? 2 : (c.handle == 0 ? 1 : 3));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// Each route sends its codes to the pipelines the route names; the result
// is the addressed pipeline's, the last one's or 0 as the route says.
TEST(RecRoutes, CommandsReachThePipelinesOfTheirRoute) {
  struct Case {
    uint32_t code;
    uint32_t pipe;
    std::vector<int> reached;
    int result;
  };
  const Case cases[] = {
      // Route 1: the addressed pipeline, or every one (result 0).
      {MW_REC_SET_VIDEO_ONLY, 2, {2}, 1100},
      {MW_REC_SET_VIDEO_ONLY, 0, {1, 2, 3}, 0},
      {MW_REC_SET_PREVIEW_WORD, 3, {3}, 1001},
      // Route 2: addressed only; without an id it is refused.
      {MW_REC_GET_VIDEO_FORMAT_ID, 1, {1}, 1000},
      {MW_REC_GET_VIDEO_FORMAT_ID, 0, {}, -1},
      {MW_REC_GET_PREVIEW_CONFIG, 0, {}, -1},
      // Route 3: every pipeline whatever the id; the last one's result.
      {MW_REC_SET_OUTPUT_SIZE, 1, {1, 2, 3}, 1001},
      {MW_REC_SET_PREVIEW_BYTES, 0, {1, 2, 3}, 1001},
      // Route 4: the addressed one, or every one that is not idle.
      {MW_REC_STILL_CAPTURE, 1, {1}, 1000},
      {MW_REC_STILL_CAPTURE, 0, {2}, 1100},
      // Route 5: rejected.
      {0xba001059, 1, {}, -1},
      {0xba0010d8, 1, {}, -1},
      {0xba001e15, 1, {}, -1},
      {0xba001e24, 1, {}, -1},
      {0xba011057, 1, {}, -1},  // flag bits above the state requests
      // Unused codes below the STM range: -1, nothing reached.
      {0xba001011, 1, {}, -1},
      {0xba001005, 1, {}, -1},
  };
  for (const Case& c : cases) {
    run([&] {
      three_pipes();
      fake(1).state[0] = 5;  // pipeline 2 is away from idle
      const int r = rec_module_cmd(c.code, c.pipe, 0);
      EXPECT_EQ(r, c.result) << std::hex << c.code << " pipe " << c.pipe;
      EXPECT_EQ(pipes_called(c.code), c.reached) << std::hex << c.code << " pipe " << c.pipe;
    });
  }
}

// Pipeline ids outside the table, or naming a free slot, are refused with
// an error result; so are a full pipeline table, an eighth kind, an
// unregistered kind index and a kind that refuses to create.
TEST(RecRoutes, UnknownPipelinesFullTablesAndAnEighthKindAreRefused) {
  run([&] {
    three_pipes();
    for (uint32_t bad : {4u, 15u, 16u, 0x100u, 0xffffffffu}) {
      EXPECT_EQ(rec_module_cmd(MW_REC_SET_VIDEO_ONLY, bad, 1), -1) << bad;
      EXPECT_EQ(rec_module_cmd(MW_REC_TO_STATE_1, bad, 0), -1) << bad;
      EXPECT_EQ(rec_module_cmd(MW_REC_RELEASE_PIPE, bad, 0), -1) << bad;
    }
    EXPECT_TRUE(pipes_called(MW_REC_SET_VIDEO_ONLY).empty());
    // Twelve more pipelines fill the table; the sixteenth request fails
    // and leaves the caller's id alone.
    for (int i = 4; i <= 15; ++i) ASSERT_EQ(create_pipe(0), i);
    uint32_t id = 77;
    EXPECT_EQ(rec_module_cmd(MW_REC_CREATE_PIPE, 0, mw_arg_of(&id)), -1);
    EXPECT_EQ(id, 77u);
    EXPECT_NE(log().find("Too many instances RECORDER_CONTEXT"), std::string::npos);
    // Kinds: five more fill the seven; the eighth is refused, index untouched.
    for (int n = 2; n < 7; ++n) ASSERT_EQ(register_fake(n), n);
    uint32_t index = 55;
    EXPECT_EQ(rec_module_cmd(MW_REC_REGISTER_IMPL, mw_arg_of(fake_impl(7)), mw_arg_of(&index)), -1);
    EXPECT_EQ(index, 55u);
    EXPECT_EQ(rec_module_cmd(MW_REC_REGISTER_IMPL, 0, mw_arg_of(&index)), -1);
    // An empty or out-of-table kind index, a kind that refuses.
    EXPECT_EQ(rec_module_cmd(MW_REC_CREATE_PIPE, 7, mw_arg_of(&id)), -1);
    EXPECT_EQ(rec_module_cmd(MW_REC_CREATE_PIPE, 0x1000, mw_arg_of(&id)), -1);
    ASSERT_EQ(rec_module_cmd(MW_REC_RELEASE_PIPE, 15, 0), 0);
    fake(0).create_result = -1;
    EXPECT_EQ(rec_module_cmd(MW_REC_CREATE_PIPE, 0, mw_arg_of(&id)), -1);
    EXPECT_EQ(id, 0xffffffffu);
    settle();
    EXPECT_GE(count(REC_ERR_NO_SLOT), 1);
    EXPECT_GE(count(REC_ERR_IMPL_TABLE), 2);
    EXPECT_GE(count(REC_ERR_IMPL), 2);
    EXPECT_GE(count(REC_ERR_CREATE), 1);
  });
}

// Module-level codes are answered by the module itself.
TEST(RecRoutes, ModuleCodesAndSettings) {
  run([&] {
    three_pipes();
    EXPECT_EQ(rec_module_cmd(MW_REC_GET_VIN_MODE, 0, 0), 0xff);
    EXPECT_EQ(rec_module_cmd(MW_REC_SET_CAPTURE_WORD, 0, 1), 0);
    EXPECT_EQ(rec_module.capture_word, 1u);
    EXPECT_EQ(rec_module.capture_option, 1u);
    EXPECT_EQ(rec_module_cmd(MW_REC_SET_MODULE_FLAG, 0, 0), 0);
    EXPECT_EQ(rec_module.module_flag, 1);
    EXPECT_EQ(rec_module_cmd(MW_REC_CLEAR_MODULE_FLAG, 0, 0), 0);
    EXPECT_EQ(rec_module.module_flag, 0);
    const uint8_t cfg[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(rec_module_cmd(MW_REC_SET_VIN_CONFIG, 0, mw_arg_of(cfg)), 0);
    EXPECT_EQ(rec_module.vin_config_req[7], 8);
    EXPECT_TRUE(pipes_called(MW_REC_SET_VIN_CONFIG).empty());
    // Resync: every pipeline gets 0xba001e20 then 0xba001e1c.
    EXPECT_EQ(rec_module_cmd(MW_REC_RESYNC_PIPES, 0, 0), 0);
    EXPECT_EQ(pipes_called(MW_REC_RESTART_PIPE), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(pipes_called(MW_REC_RESYNC), (std::vector<int>{1, 2, 3}));
    // Settings: defaults, the limit of 3750 is the AV kind's; the timeouts.
    EXPECT_EQ(rec_module.setting[0x02], 1);
    EXPECT_EQ(rec_module.reserve_times[1], 0x0c);
    EXPECT_EQ(rec_module_set(0, 0xba002004, 9), 0);
    EXPECT_EQ(rec_module.setting[0x04], 9);
    EXPECT_EQ(rec_module_set(0, REC_SET_WAIT_UNLIMITED, 1), 0);
    EXPECT_EQ(rec_module.state_timeout, TMO_FEVR);
    EXPECT_EQ(rec_module_set(0, REC_SET_WAIT_UNLIMITED, 0), 0);
    EXPECT_EQ(rec_module.state_timeout, 10000);
    EXPECT_EQ(rec_module_set(0, REC_SET_STATE_TIMEOUT, 250), 0);
    EXPECT_EQ(rec_module.state_timeout, 250);
    EXPECT_EQ(rec_module_set(0, REC_SET_PIV_MODE, 5), 0);
    EXPECT_EQ(rec_module.piv_mode & 0xff, 1u);
    EXPECT_NE(log().find("The value is undefin in PIV_mode"), std::string::npos);
    EXPECT_EQ(rec_module_set(0, REC_SET_UNUSED, 1), -1);
    EXPECT_EQ(rec_module_set(0, 0xba002013, 1), -1);
    EXPECT_EQ(rec_module_get(0, 0xba002001, 0), -1);
    settle();
    EXPECT_EQ(count(REC_ERR_SETTING), 3);
    // A second start is harmless.
    EXPECT_EQ(mw_recorder_init(), 0);
    EXPECT_NE(log().find("mw_recorder_init: Already initialized"), std::string::npos);
  });
}

// A synchronous request returns when the kind signalled 0x2000, with the
// request flags in the STM message; an asynchronous one returns at once.
TEST(RecState, SyncAndAsyncRequestsCarryTheirFlagsAndWaitInVirtualTime) {
  run([&] {
    three_pipes();
    std::vector<std::pair<uint32_t, uint64_t>> seen;
    fake(0).on_transit = [&](uint32_t code, uint32_t param, int h) {
      ASSERT_EQ(code, REC_STM_TRANSIT);
      seen.emplace_back(param, mwrig::now_ms());
      dly_tsk(300);  // a state function that takes 300 ms
      fake(0).state[h] = static_cast<uint8_t>(param & 0xffff);
      if (param & REC_FLAG_SYNC) fake_impl(0)->signal_flag(h, REC_FLG_REACHED);
    };
    const uint64_t t0 = mwrig::now_ms();
    EXPECT_EQ(rec_module_cmd(0xba091042, 1, 0), 0);  // preview, wait, kind flag 0x80000
    const uint64_t t1 = mwrig::now_ms();
    EXPECT_GE(t1 - t0, 300u);
    EXPECT_LT(t1 - t0, 310u);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, 1u | 0x90000u);
    EXPECT_EQ(fake(0).state[0], 1);
    // Back to idle asynchronously: 0 at once, the transition later.
    EXPECT_EQ(rec_module_cmd(MW_REC_TO_STATE_0, 1, 0), 0);
    EXPECT_EQ(mwrig::now_ms(), t1);
    EXPECT_EQ(fake(0).state[0], 1);
    dly_tsk(400);
    EXPECT_EQ(fake(0).state[0], 0);
    // Every target of the table, synchronous.
    const std::pair<uint32_t, uint8_t> targets[] = {{0xba011043, 5}, {0xba011044, 2},  {0xba011045, 4}, {0xba011046, 6},
                                                    {0xba011047, 7}, {0xba011048, 10}, {0xba011041, 0}};
    for (auto [code, target] : targets) {
      EXPECT_EQ(rec_module_cmd(code, 1, 0), 0) << std::hex << code;
      EXPECT_EQ(fake(0).state[0], target);
    }
    // Codes of the range without a target are refused before any post.
    seen.clear();
    EXPECT_EQ(rec_module_cmd(0xba011049, 1, 0), -1);
    EXPECT_EQ(rec_module_cmd(0xba001054, 1, 0), -1);
    dly_tsk(10);
    EXPECT_TRUE(seen.empty());
  });
}

// A synchronous request whose kind never signals gives up after the state
// wait time-out (10 s of virtual time) and fails when the state differs;
// with setting 0xba00200d = 1 it waits as long as the kind takes.
TEST(RecState, SyncRequestTimeOutAndUnlimitedWait) {
  run([&] {
    three_pipes();
    fake(0).on_transit = [](uint32_t, uint32_t, int) {};  // never reaches the state
    uint64_t t0 = mwrig::now_ms();
    EXPECT_EQ(rec_module_cmd(0xba011042, 1, 0), -1);
    EXPECT_GE(mwrig::now_ms() - t0, 10000u);
    EXPECT_LE(mwrig::now_ms() - t0, 10003u);
    EXPECT_NE(log().find("state not correct"), std::string::npos);
    // Reached but not signalled: the wait times out and the state check passes.
    fake(0).on_transit = [](uint32_t, uint32_t param, int h) { fake(0).state[h] = static_cast<uint8_t>(param); };
    EXPECT_EQ(rec_module_cmd(0xba011042, 1, 0), 0);
    fake(0).state[0] = 0;
    ASSERT_EQ(rec_module_set(0, REC_SET_WAIT_UNLIMITED, 1), 0);
    fake(0).on_transit = [](uint32_t, uint32_t param, int h) {
      dly_tsk(25000);
      fake(0).state[h] = static_cast<uint8_t>(param & 0xffff);
      fake_impl(0)->signal_flag(h, REC_FLG_REACHED);
    };
    t0 = mwrig::now_ms();
    EXPECT_EQ(rec_module_cmd(0xba011042, 1, 0), 0);
    EXPECT_GE(mwrig::now_ms() - t0, 25000u);
  });
}

// Only one pipeline may be away from idle: a request for another one is
// refused with "other recorder pipe is action" and nothing is posted.
TEST(RecState, OtherPipeActiveRefusesAndChangesNothing) {
  run([&] {
    three_pipes();
    int transits = 0;
    fake(0).on_transit = [&](uint32_t, uint32_t, int) { ++transits; };
    fake(1).state[0] = 5;  // pipeline 2 records
    EXPECT_EQ(rec_module_cmd(MW_REC_TO_STATE_1, 1, 0), -1);
    EXPECT_NE(log().find("other recorder pipe is action"), std::string::npos);
    dly_tsk(10);
    EXPECT_EQ(transits, 0);
    // The active pipeline itself may change state.
    int own = 0;
    fake(1).on_transit = [&](uint32_t, uint32_t, int) { ++own; };
    EXPECT_EQ(rec_module_cmd(MW_REC_TO_STATE_0, 2, 0), 0);
    dly_tsk(10);
    EXPECT_EQ(own, 1);
  });
}

// STM commands are posted unchanged; a broadcast (pipeline 0) reaches only
// pipelines that are not idle; requests of one pipeline run one after the
// other.
TEST(RecState, StmCommandsBroadcastsAndOrder) {
  run([&] {
    three_pipes();
    std::vector<std::string> got;
    auto rec = [&](int kind) {
      return [&, kind](uint32_t code, uint32_t param, int h) {
        got.push_back(std::to_string(kind) + ":" + std::to_string(h) + ":" + std::to_string(code & 0xfff) + ":" +
                      std::to_string(param));
      };
    };
    fake(0).on_transit = rec(0);
    fake(1).on_transit = rec(1);
    EXPECT_EQ(rec_module_cmd(0xba001030, 9, 0), 0);  // broadcast, every pipeline idle
    dly_tsk(5);
    EXPECT_TRUE(got.empty());
    fake(0).state[1] = 2;  // pipeline 3 not idle
    EXPECT_EQ(rec_module_cmd(0xba001030, 9, 0), 0);
    EXPECT_EQ(rec_module_cmd(0xba001026, 4, 2), 0);  // addressed to pipeline 2
    EXPECT_EQ(rec_stm_post(0xa200000c, 1, 0), 0);
    dly_tsk(5);
    EXPECT_EQ(got, (std::vector<std::string>{"0:1:48:9", "1:0:38:4", "0:1:12:1"}));
  });
}

// The audio component posts to the state machine as the recorder's own
// callers do, through the operation the recorder's start-up handed it.
TEST(RecState, TheAudioComponentsPostsReachTheStateMachine) {
  run([&] {
    three_pipes();
    std::vector<std::string> got;
    fake(0).on_transit = [&](uint32_t code, uint32_t param, int h) {
      got.push_back(std::to_string(h) + ":" + std::to_string(code & 0xfff) + ":" + std::to_string(param));
    };
    fake(0).state[1] = 2;  // pipeline 3 not idle
    EXPECT_EQ(mw_audio_post(0xa200000c, 7, 0), 0);
    dly_tsk(5);
    EXPECT_EQ(got, (std::vector<std::string>{"1:12:7"}));
  });
}

// The manager never waits on its own queue: a state function that posts
// more messages than the queue holds gets -1 for the surplus and the
// manager goes on; every posted message is then handled.
TEST(RecState, TheManagerNeverBlocksOnItsOwnFullQueue) {
  run([&] {
    three_pipes();
    int handled = 0, refused = 0;
    bool first = true;
    fake(0).on_transit = [&](uint32_t code, uint32_t, int) {
      if (code == 0xba001031) ++handled;
      if (!first) return;
      first = false;
      for (int i = 0; i < 200; ++i) {
        if (rec_stm_post(0xba001031, 0, 1) != 0) ++refused;
      }
    };
    EXPECT_EQ(rec_module_cmd(MW_REC_TO_STATE_1, 1, 0), 0);
    dly_tsk(50);
    EXPECT_EQ(refused, 200 - static_cast<int>(REC_STM_QUEUE_SIZE));
    EXPECT_EQ(handled, static_cast<int>(REC_STM_QUEUE_SIZE));
    EXPECT_NE(log().find("REC_STM: own queue full"), std::string::npos);
    // Still serving.
    int later = 0;
    fake(0).on_transit = [&](uint32_t, uint32_t, int) { ++later; };
    EXPECT_EQ(rec_module_cmd(MW_REC_TO_STATE_0, 1, 0), 0);
    dly_tsk(5);
    EXPECT_EQ(later, 1);
  });
}

// The manager's task runs at 41 under its name.
TEST(RecState, TheManagerRunsAtItsPriority) {
  run([&] {
    dly_tsk(1);
    T_RTSK r{};
    ASSERT_EQ(ref_tsk(rec_stm.task, &r), E_OK);
    EXPECT_EQ(r.tskpri, static_cast<PRI>(REC_STM_PRI_RUN));
    EXPECT_EQ(rec_stm.ready, 1u);
    EXPECT_EQ(rec_stm_queue, rec_stm.queue);
    EXPECT_NE(log().find("State transition manager ready, mbx_id ="), std::string::npos);
  });
}

namespace {

struct waitkind_ctx {
  rec_inst_hdr_t hdr;
};

}  // namespace

// A wait that times out prints the kind's message with the kernel error and
// the mask in the order the kind's text names them (the photo kind names the
// mask first), and leaves the flag's bits as they were.
TEST(RecKind, AFailedWaitNamesErrorAndMaskInTheKindsOrder) {
  struct Case {
    const char* text;
    bool mask_first;
    const char* want;
  };
  const Case cases[] = {{"STM wait flag failed ErrorCode: %d %x", false, "STM wait flag failed ErrorCode: -50 2001"},
                        {"STM wait flag %x failed ErrorCode: %d ", true, "STM wait flag 2001 failed ErrorCode: -50 "}};
  run([&] {
    for (const Case& c : cases) {
      static rec_kind_t k;
      k = rec_kind_t{};
      k.max_inst = 1;
      k.ctx_size = sizeof(waitkind_ctx);
      k.text = {"too many", "null", c.text, "refer", c.mask_first};
      ASSERT_EQ(rec_kind_startup(&k, "wait kind mutex", "wait kind alloc"), 0);
      const int h = rec_kind_create(&k, 1);
      ASSERT_GE(h, 0);
      ASSERT_EQ(rec_kind_signal_flag(&k, h, 0x1u), 0);
      log();  // what came before
      EXPECT_EQ(rec_kind_wait_flag(&k, h, 0x2001u, 10), -1);
      const std::string said = log();
      EXPECT_NE(said.find(c.want), std::string::npos) << said;
      EXPECT_EQ(rec_kind_refer(&k, h, 0x1u), 0) << "the set bit stays";
    }
  });
}
