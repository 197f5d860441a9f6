// The middleware resource manager: resources, operations, status, owners,
// the operating mode through the HAL.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "kernel.h"
#include "sim/core/machine.h"
#include "sim/hal/hal_host.h"
#include "src/arch/arch.h"
#include "src/drivers/hal_call.h"
#include "src/drivers/sys_timer.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/system/mw_resmgr.h"
#include "tests/mw/mw_rig.h"
#include "tests/mw/recorder/rec_rig.h"

using namespace recrig;

namespace {

void up() {
  int id = -1;
  ASSERT_EQ(mw_module_register_cell(MW_CELL_STMGR, &mw_resmgr_module, &id), 0);
}

int request(uint32_t op, int32_t tmo = 0) { return mw_stmgr_cmd(MWRES_CMD_REQUEST, op, static_cast<mw_arg>(tmo)); }
int liberate(uint32_t op) { return mw_stmgr_cmd(MWRES_CMD_LIBERATE, op, 0); }
int owner(uint32_t id) { return mw_res_get_owner(&id); }

// The HAL's copy of the last operating-mode request.
std::array<uint32_t, 5> hal_opmode() {
  void* block = nullptr;
  EXPECT_EQ(mw_mpl_get(MW_POOL_GENERAL, &block, nullptr, 20), 0);
  hal_call(4, dram_bus(block), 0, 0, 0);
  std::array<uint32_t, 5> out{};
  std::memcpy(out.data(), block, 20);
  mw_mpl_rel(MW_POOL_GENERAL, block);
  return out;
}

}  // namespace

// The built-in table, additions at its limits.
TEST(ResMgr, TheTableAndItsLimits) {
  run_bare([&] {
    up();
    EXPECT_EQ(mw_resmgr.count, 13);
    EXPECT_EQ(mw_resmgr.hdmi_forced, 1);
    uint32_t v = 9;
    uint32_t hdmi = MWRES_HDMI_ID;
    EXPECT_EQ(mw_stmgr_cmd(MWRES_GET_STATUS, mw_arg_of(&hdmi), mw_arg_of(&v)), 0);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(mw_stmgr_cmd(MWRES_GET_ATTR, mw_arg_of(&hdmi), mw_arg_of(&v)), 0);
    EXPECT_EQ(v, 1u);
    uint32_t none = 0x1a;
    EXPECT_EQ(mw_stmgr_cmd(MWRES_GET_STATUS, mw_arg_of(&none), mw_arg_of(&v)), -1);
    EXPECT_NE(log().find("mw_resource_get_status: No such resource 1a"), std::string::npos);
    const mw_res_def_t dup{0x00a, 1, 1, 0, {0, 0}}, cat13{13u << 1, 1, 1, 0, {0, 0}};
    EXPECT_EQ(mw_resource_add(&dup), -1);
    EXPECT_NE(log().find("mw_resource_add: 10 already exist"), std::string::npos);
    EXPECT_EQ(mw_resource_add(&cat13), -1);
    EXPECT_NE(log().find("mw_resource_add: No such resource category"), std::string::npos);
    for (uint32_t i = 1; mw_resmgr.count < MWRES_MAX; ++i) {
      const mw_res_def_t d{(i << 8) | (12u << 1), 1, 1, 0, {0, 0}};
      ASSERT_EQ(mw_resource_add(&d), 0);
    }
    const mw_res_def_t more{(99u << 8) | (12u << 1), 1, 1, 0, {0, 0}};
    EXPECT_EQ(mw_resource_add(&more), -1);
    EXPECT_NE(log().find("mw_resource_add: Too many resources"), std::string::npos);
    EXPECT_EQ(mw_resmgr.count, MWRES_MAX);
    EXPECT_EQ(mw_resource_init(), 0);
    EXPECT_NE(log().find("mw_resource_init: Already initialized"), std::string::npos);
  });
}

// Operations take their sets; a video output holds two users; a third
// waits its time-out and fails; the still and movie-audio operations need
// the preview set; give-backs clear the owner.
TEST(ResMgr, OperationsShareVideoOutputsAndWaitTheirTimeOut) {
  run_bare([&] {
    up();
    EXPECT_EQ(request(MWRES_OP_STILL), -1) << "only while the preview set is held";
    EXPECT_EQ(request(MWRES_OP_PREVIEW, 100), 0);
    EXPECT_EQ(owner(0x404), static_cast<int>(MWRES_OP_PREVIEW));
    EXPECT_EQ(owner(0x002), static_cast<int>(MWRES_OP_PREVIEW));
    EXPECT_EQ(request(MWRES_OP_STILL), 0);
    EXPECT_EQ(owner(0x010), static_cast<int>(MWRES_OP_STILL));
    EXPECT_EQ(liberate(MWRES_OP_STILL), 0);
    EXPECT_EQ(owner(0x010), 0);
    // The photo player takes the outputs' second units, then waits its
    // time-out on the single unit 0x00a the preview holds.
    uint64_t t0 = mwrig::now_ms();
    EXPECT_EQ(request(MWRES_OP_PHOTO_PLAY, 200), -1);
    EXPECT_GE(mwrig::now_ms() - t0, 200u);
    EXPECT_EQ(owner(0x404), static_cast<int>(MWRES_OP_PHOTO_PLAY));
    EXPECT_EQ(owner(0x204), static_cast<int>(MWRES_OP_PHOTO_PLAY));
    EXPECT_EQ(owner(0x00a), static_cast<int>(MWRES_OP_PREVIEW));
    // A third user of an output waits 300 ms and fails there.
    t0 = mwrig::now_ms();
    EXPECT_EQ(request(MWRES_OP_THUMB_PLAY, 300), -1);
    EXPECT_GE(mwrig::now_ms() - t0, 300u);
    EXPECT_NE(log().find("mw_res_request: Request timeout"), std::string::npos);
    // Once the preview owners are overwritten the movie-audio set is refused.
    EXPECT_EQ(request(MWRES_OP_MOVIE_AUDIO), -1);
    EXPECT_EQ(request(0xb8001015), -1);
    EXPECT_NE(log().find("MWRES REQUEST: Unknown Operation"), std::string::npos);
    EXPECT_EQ(liberate(0xb800100a), -1);
    EXPECT_NE(log().find("MWRES_LIBERATE: Unknown Operation"), std::string::npos);
    // Giving back what was never taken.
    EXPECT_EQ(liberate(MWRES_OP_AUDIO_REC), -1);
    EXPECT_NE(log().find("MW_RESOURCE_LIBERATE: 3 Not occupied yet"), std::string::npos);
  });
}

// Status changes only while every unit is free.
TEST(ResMgr, StatusChangesOnlyWhenFree) {
  run_bare([&] {
    up();
    uint32_t out = 0x404;
    EXPECT_EQ(request(MWRES_OP_PREVIEW), 0);
    EXPECT_EQ(mw_stmgr_cmd(MWRES_SET_STATUS, mw_arg_of(&out), 0), -1);
    EXPECT_NE(log().find("mw_resource_set_status: 1028 is occupied. Release it first."), std::string::npos);
    EXPECT_EQ(liberate(MWRES_OP_PREVIEW), 0);
    EXPECT_EQ(mw_stmgr_cmd(MWRES_SET_STATUS, mw_arg_of(&out), 0), 0);
    EXPECT_NE(log().find("mw_resource_set_status: status DISABLED"), std::string::npos);
    EXPECT_EQ(request(MWRES_OP_PREVIEW), -1);
    EXPECT_NE(log().find("mw_resource_request: resource disabled"), std::string::npos);
    EXPECT_EQ(mw_stmgr_cmd(MWRES_SET_STATUS, mw_arg_of(&out), 2), -1);
    EXPECT_EQ(mw_stmgr_cmd(MWRES_SET_STATUS, mw_arg_of(&out), 1), 0);
    EXPECT_EQ(liberate(MWRES_OP_PREVIEW), -1) << "the refused request kept 0x002 only; the rest was free";
    EXPECT_EQ(owner(0x002), 0);
  });
}

// The operating mode through the HAL: h follows the HDMI connection once
// it is no longer forced; out-of-range levels and modes are refused; the
// preset and the fixed mode.
std::vector<std::pair<uint32_t, uint32_t>> g_clock_events;
void on_clock(void*, uint32_t event, uint32_t value) { g_clock_events.push_back({event, value}); }

TEST(ResMgr, OperatingModeRecords) {
  hal_call_reset();
  run_bare([&] {
    ASSERT_TRUE(hal_host::place_default(*sim::Machine::current()));
    hal_load();
    up();
    sys_timer_reset();
    g_clock_events.clear();
    ASSERT_EQ(clk_notify_register(on_clock, nullptr, CLK_EVENT_CORE | CLK_EVENT_DRAM | CLK_EVENT_IDSP), 0);
    // Mode 4, level 3 (mode 5 would be standby, which keeps no record).
    const uint32_t pmd[3] = {3, 4, 1};
    ASSERT_EQ(mw_stmgr_cmd(MWRES_OPMODE, mw_arg_of(pmd), 0), 0);
    EXPECT_EQ(hal_opmode(), (std::array<uint32_t, 5>{3, 4, 1, 1, 1})) << "HDMI forced";
    // The drivers hear of the new clocks: the core bus (when it changed),
    // then DDR and IDSP, with their frequencies.
    ASSERT_GE(g_clock_events.size(), 2u);
    const auto n = g_clock_events.size();
    EXPECT_EQ(g_clock_events[n - 2], std::make_pair(uint32_t(CLK_EVENT_DRAM), get_ddr_freq_hz()));
    EXPECT_EQ(g_clock_events[n - 1], std::make_pair(uint32_t(CLK_EVENT_IDSP), get_idsp_freq_hz()));
    if (n == 3) {
      EXPECT_EQ(g_clock_events[0], std::make_pair(uint32_t(CLK_EVENT_CORE), get_core_bus_freq_hz()));
    }
    EXPECT_NE(log().find("MW_RES: m: 4 p: 3 h: 1 d: 1 u: 1"), std::string::npos);
    ASSERT_EQ(mw_resmgr_set(0, MWRES_SET_HDMI_FORCED, 0), 0);
    ASSERT_EQ(mw_stmgr_cmd(MWRES_OPMODE, mw_arg_of(pmd), 0), 0);
    EXPECT_EQ(hal_opmode()[3], 0u);
    EXPECT_EQ(mw_stmgr_cmd(MWRES_HDMI_CONNECT, 0x101, 0), 0);
    ASSERT_EQ(mw_stmgr_cmd(MWRES_OPMODE, mw_arg_of(pmd), 0), 0);
    EXPECT_EQ(hal_opmode()[3], 1u);
    const uint32_t m8[3] = {3, 8, 1}, p8[3] = {8, 2, 1};
    EXPECT_EQ(mw_stmgr_cmd(MWRES_OPMODE, mw_arg_of(m8), 0), -1);
    EXPECT_EQ(mw_stmgr_cmd(MWRES_OPMODE, mw_arg_of(p8), 0), -1);
    ASSERT_EQ(mw_stmgr_cmd(MWRES_OPMODE_PRESET, 1, 0), 0);
    EXPECT_EQ(hal_opmode(), (std::array<uint32_t, 5>{0, 8, 1, 0, 0}));
    ASSERT_EQ(mw_stmgr_cmd(MWRES_OPMODE_PRESET, 0, 0), 0);
    EXPECT_EQ(hal_opmode(), (std::array<uint32_t, 5>{6, 2, 1, 1, 1}));
    ASSERT_EQ(mw_resmgr_set(0, MWRES_SET_FIXED_MODE, 1), 0);
    ASSERT_EQ(mw_stmgr_cmd(MWRES_OPMODE, mw_arg_of(pmd), 0), 0);
    EXPECT_EQ(hal_opmode(), (std::array<uint32_t, 5>{6, 9, 1, 1, 1}));
    EXPECT_EQ(mw_stmgr_cmd(0xb8001099, 0, 0), -1);
  });
}
