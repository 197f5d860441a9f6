// The middleware system commands that wait for the IAV driver, against the
// DSP model: waits for periods and VOUT frames, the status word, the
// interrupt handlers and the hardware reset.
#include <gtest/gtest.h>

#include "kernel.h"
#include "src/iav/dsp/dsp_cmd.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_task.h"
#include "src/iav/iav_vout.h"
#include "src/mwcore/mqueue.h"
#include "src/mwcore/mw_code.h"
#include "src/mw/system/mw_system.h"
#include "tests/iav/iav_rig.h"

namespace {

using iavrig::now_ms;

TEST(IavSysCmd, WaitsFailAtOnceBeforeTheBoot) {
  iavrig::run({}, [] {
    for (uint32_t code : {MW_SYS_IAV_WAIT_EVENT_B, MW_SYS_IAV_WAIT_EVENT_C, MW_SYS_IAV_WAIT_VDSP_N,
                          MW_SYS_IAV_WAIT_VOUT0, MW_SYS_IAV_WAIT_VOUT1}) {
      const uint64_t t0 = now_ms();
      EXPECT_EQ(QMV_system_cmd(code, 1, 1000), -1) << std::hex << code;
      EXPECT_EQ(now_ms(), t0) << "the unknown mode answers at once";
    }
    // Unknown mode, no encoder state yet (0xff), not booted.
    EXPECT_EQ(QMV_system_cmd(MW_SYS_IAV_STATUS, 0, 0), int(0x00ff0000u | UNKNOWN_MODE));
    EXPECT_FALSE(iavrig::has("unknown system command"));
  });
}

TEST(IavSysCmd, PeriodAndVoutWaitsStatusAndReset) {
  iavrig::run({}, [] {
    ASSERT_EQ(dsp_boot(ENCODE_MODE), 0);
    EXPECT_EQ(QMV_system_cmd(MW_SYS_IAV_IRQ_RELEASE, 0, 0), 0);
    // Three DSP periods of 1001/30 ms.
    uint64_t t0 = now_ms();
    EXPECT_EQ(QMV_system_cmd(MW_SYS_IAV_WAIT_EVENT_C, 3, 200), 0);
    EXPECT_GE(now_ms() - t0, 66u);
    EXPECT_LE(now_ms() - t0, 102u);
    t0 = now_ms();
    EXPECT_EQ(QMV_system_cmd(MW_SYS_IAV_WAIT_VDSP_N, 2, 200), 0);
    EXPECT_LE(now_ms() - t0, 68u);
    // No VIN frames outside video mode: the sync wait times out.
    t0 = now_ms();
    EXPECT_EQ(QMV_system_cmd(MW_SYS_IAV_WAIT_EVENT_B, 1, 50), -1);
    EXPECT_GE(now_ms() - t0, 50u);
    // VOUT channel 0 at 60 Hz once its mixer is set up; channel 1 silent.
    IAV_VOUT_SETUP s{};
    s.output_mode = 0;
    s.frame_rate = 60;
    s.act_width = 320;
    s.act_height = 240;
    s.video_width = 320;
    s.video_height = 240;
    s.channel = 0;
    ASSERT_EQ(iav_vout_setup(&s), 0);
    EXPECT_EQ(iav_wait_event_c(2, 200), 0);
    t0 = now_ms();
    EXPECT_EQ(QMV_system_cmd(MW_SYS_IAV_WAIT_VOUT0, 6, 100), 0);
    EXPECT_NEAR(double(now_ms() - t0), 100.0, 20.0);
    EXPECT_EQ(QMV_system_cmd(MW_SYS_IAV_WAIT_VOUT1, 1, 50), -1);
    EXPECT_EQ(QMV_system_cmd(MW_SYS_IAV_WAIT_VOUT1_B, 1, 50), -1);
    // Status word: encode mode, STOP_V_ENC, idle, booted.
    EXPECT_EQ(uint32_t(QMV_system_cmd(MW_SYS_IAV_STATUS, 0, 0)), 0x80000000u);
    // The hardware reset stops the cores: no more periods.
    EXPECT_EQ(QMV_system_cmd(MW_SYS_DSP_RESET, 0, 0), 0);
    EXPECT_FALSE(iavrig::model().booted());
    EXPECT_EQ(QMV_system_cmd(MW_SYS_IAV_WAIT_EVENT_C, 1, 100), -1);
    EXPECT_FALSE(iavrig::has("unknown system command"));
  });
}

}  // namespace

namespace {

// The command queue and the DSP's intake together: 31 blocks in one
// period, in order; the 32nd comes first in the next period.
TEST(IavIntake, ThirtyOneBlocksAPeriodAndTheThirtySecondNext) {
  iavrig::run({}, [] {
    ASSERT_EQ(dsp_boot(ENCODE_MODE), 0);
    ASSERT_EQ(iav_wait_event_c(2, 200), 0);
    const size_t from = iavrig::model().command_log().size();
    for (uint32_t i = 0; i < 32; ++i) {
      const uint32_t w[2] = {0x1001, i};
      ASSERT_GE(dsp_set_generic(w, 1), 0) << i;
    }
    ASSERT_EQ(iav_wait_event_c(3, 200), 0);
    const auto& log = iavrig::model().command_log();
    ASSERT_EQ(log.size() - from, 32u);
    for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(log[from + i].block[4], i) << "in order";
    EXPECT_EQ(log[from + 30].seq, log[from].seq);
    EXPECT_EQ(log[from + 31].seq, log[from].seq + 1) << "the 32nd in the next period";
    EXPECT_EQ(iavrig::model().counters().overruns, 0u);
    const uint8_t* e = iav_enc_status();
    EXPECT_EQ(e[8] | e[9] << 8, 0x1001) << "cmd_echo";
  });
}

}  // namespace

namespace {

// error_code 14 with a registered queue: one 0xa2000041 per period while
// it lasts; a sync client gets 0xa2000014 per period.
TEST(IavMessages, IllegalSignalAndSyncNotices) {
  iavrig::run({}, [] {
    ASSERT_EQ(dsp_boot(ENCODE_MODE), 0);
    const ER_ID q = acre_mqueue(128);
    ASSERT_GT(q, 0);
    iav_register_illegal_signal(q);
    const int32_t sync = register_dsp_sync_mbxid(0);
    ASSERT_GT(sync, 0);
    EXPECT_EQ(register_dsp_sync_mbxid(3), 0);
    iavrig::model().inject(dsp::Fault::ErrorCode, dsp::Trigger::now(), 14, 3);
    ASSERT_EQ(iav_wait_event_c(6, 300), 0);
    int illegal = 0, period = 0;
    uint32_t code = 0, p1 = 0, p2 = 0;
    while (prcv_mqueue(ID(q), &code, &p1, &p2) == 0) {
      EXPECT_EQ(code, 0xa2000041u);
      EXPECT_EQ(p1, uint32_t(q));
      ++illegal;
    }
    EXPECT_GE(illegal, 3);
    EXPECT_LE(illegal, 4);
    while (prcv_mqueue(ID(sync), &code, &p1, &p2) == 0) {
      EXPECT_EQ(code, 0xa2000014u);
      ++period;
    }
    EXPECT_GE(period, 6);
    EXPECT_TRUE(iavrig::has("ILLEGAL_VIDEO_SIGNAL error_code =14"));
    EXPECT_EQ(unregister_dsp_sync_mbxid(0, sync), 0);
    EXPECT_EQ(unregister_dsp_sync_mbxid(0, sync), -1);
    EXPECT_TRUE(iavrig::has("ERR: unregister_dsp_sync_mbxid() with wrong mbxid"));
  });
}

}  // namespace

namespace {

struct VideoRate {
  const char* name;
  uint32_t vin_code;
  uint32_t commit_ms;  // the encode-mode commit delay of that configuration
  double period_ms;
};

class IavVideoPeriods : public ::testing::TestWithParam<VideoRate> {};

// With the video mode's commit delay every period is longer: no "vdsp
// short" in two seconds, the period count as the rate says, and VIN frames
// reach the sync flag.
TEST_P(IavVideoPeriods, NoShortPeriods) {
  const VideoRate& c = GetParam();
  iavrig::run({}, [&] {
    ASSERT_EQ(dsp_boot(ENCODE_MODE), 0);
    dsp_video_preprocessing_rec rec{};
    rec.vin_rate_code = c.vin_code;
    rec.main_rate_code = c.vin_code;
    ASSERT_GE(dsp_video_preprocessing(&rec), 0);
    ASSERT_EQ(iav_wait_event_c(3, 200), 0);
    EXPECT_EQ(iav_get_enc_op_mode(), VIDEO_MODE);
    // The configuration's delay once the video periods run (the video
    // preprocessing call of the encode API times it with its phases).
    iav_set_commit_delay(0, c.commit_ms);
    ASSERT_EQ(iav_wait_event_c(1, 200), 0);
    iavrig::take();
    const uint32_t n0 = iav_get_vdsp_count();
    const uint64_t t0 = now_ms();
    iavrig::settle(2000);
    const double periods = double(iav_get_vdsp_count() - n0);
    EXPECT_NEAR(periods, double(now_ms() - t0) / c.period_ms, 1.5);
    EXPECT_EQ(iav_wait_event_b(2, 100), 0) << "VIN frames";
    iavrig::settle(5);
    EXPECT_EQ(iavrig::take().find("vdsp short"), std::string::npos);
  });
}

INSTANTIATE_TEST_SUITE_P(Rates, IavVideoPeriods,
                         ::testing::Values(VideoRate{"Vin1", 1, 27, 1001.0 / 30}, VideoRate{"Vin2", 2, 44, 50.05},
                                           VideoRate{"Vin0", 0, 14, 1001.0 / 60},
                                           VideoRate{"Vin120", 120, 11, 1000.0 / 60}, VideoRate{"Vin25", 25, 34, 40.0}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
