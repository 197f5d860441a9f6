// The tuning mode's class handling and its messages: its start stops a
// running class and starts the tuning class, its stop stops it; a message
// before the start (or after the stop) is refused; the first recorder
// notification makes the mode ready, a raw still is cleared by the next;
// putting the 3A back after a raw still starts the VDSP monitor again.
#include <gtest/gtest.h>

#include "src/app/framework/app_record.h"
#include "src/app/record/app_aaa.h"
#include "src/app/record/app_rec_select.h"
#include "src/mw/system/mw_system.h"
#include "src/mwcore/mw_registry.h"
#include "src/usb/usb_aaa.h"
#include "src/usb/usb_mw.h"
#include "tests/fio/sd_rig.h"
#include "tests/usb/usb_rig.h"

namespace {

TEST(AppAaa, StartStopsTheRunningClassAndStartsTuningStopEndsIt) {
  usbtest::Rig rig;
  rig.boot(nullptr);
  int refused = 0, video = -2, start = -2, running = -1, stop = -2, after_stop = -1, late = 0;
  int16_t task = 0;
  rig.job([&] {
    int id = -1;
    QMV_system_cmd(MW_SYS_REG_USB, mw_arg_of(usb_mw_module()), mw_arg_of(&id));
    app_record_reset();
    aaa_mode_reset();
    refused = aaa_on_message(0xba000001u);
    app_record_t* r = app_record_get(APP_AAA);
    // The recorder and the camera are set up already.
    r->gflags |= AFLAGS_INIT | AFLAGS_START;
    video = QMV_usb_cmd(0xc3001004u, 0, 0);  // the video class runs
    start = aaa_start();
    running = QMV_usb_cmd(0xc300100bu, 0, 0);
    task = usb_aaa_task_id();
    r->gflags &= ~(AFLAGS_START | AFLAGS_READY);
    stop = aaa_stop();
    after_stop = QMV_usb_cmd(0xc300100bu, 0, 0);
    late = aaa_on_message(0xf6000006u);
  });
  EXPECT_EQ(refused, -1);
  EXPECT_EQ(sdtest::log_count("AAA handles message for other application!"), 2) << sdtest::log();
  EXPECT_EQ(video, 0);
  EXPECT_EQ(start, 0) << sdtest::log();
  EXPECT_EQ(running, 2) << "the tuning class runs";
  EXPECT_EQ(task, 0) << "its task waits for the host's configuration";
  EXPECT_EQ(sdtest::log_count("Finalize USB Tessarine Video Class"), 1) << sdtest::log();
  EXPECT_EQ(stop, 0);
  EXPECT_EQ(after_stop, 0) << "no class runs";
  EXPECT_EQ(late, -1);
}

TEST(AppAaa, FirstNotificationMakesReadyAndARawStillIsClearedByTheNext) {
  usbtest::Rig rig;
  rig.boot(nullptr);
  uint32_t after_ready = 0, after_still = 0, after_next = 0, a_ready = 0, a_still = 0, a_next = 0;
  int first = -2, second = -2;
  rig.job([&] {
    app_record_reset();
    aaa_mode_reset();
    app_record_t* r = app_record_get(APP_AAA);
    r->gflags |= AFLAGS_INIT | AFLAGS_START;
    first = aaa_on_message(0xba000001u);
    after_ready = r->gflags;
    a_ready = r->aflags;
    aaa_on_message(0xf6000002u);
    after_still = r->gflags;
    a_still = r->aflags;
    second = aaa_on_message(0xba000001u);
    after_next = r->gflags;
    a_next = r->aflags;
  });
  // The first answers the special-state check (-1 found: aflags 0x1).
  EXPECT_EQ(first == -1, (a_ready & 0x1u) != 0) << sdtest::log();
  EXPECT_TRUE(after_ready & AFLAGS_READY);
  EXPECT_EQ(after_still & 0x1u, 0x1u) << "a raw still in progress";
  EXPECT_EQ(a_still & 0x2u, 0x2u) << "the raw-capture path triggered";
  EXPECT_EQ(second, 0);
  EXPECT_EQ(after_next & 0x1u, 0u);
  EXPECT_EQ(a_next & 0x2u, 0u);
  EXPECT_EQ(sdtest::log_count("app_do_blocked("), 1) << sdtest::log();
}

// A monitor that records the commands it is sent.
std::vector<std::pair<std::uint32_t, mw_arg>> g_monitor_cmds;
int monitor_cmd(std::uint32_t code, mw_arg id, mw_arg) {
  g_monitor_cmds.emplace_back(code, id);
  return 0;
}
int monitor_init() { return 0; }
const MW_MODULE kMonitor = {monitor_init, nullptr, nullptr, nullptr, nullptr, monitor_cmd, nullptr};

TEST(AppAaa, RestoringThe3AStartsTheVdspMonitorAgain) {
  usbtest::Rig rig;
  rig.boot(nullptr);
  int id = -1, before = -2, restore = -2;
  const uint32_t saved = app_rec_monitor_ids[0];
  rig.job([&] {
    QMV_system_cmd(MW_SYS_MONITOR_REGISTER, mw_arg_of(&kMonitor), mw_arg_of(&id));
    app_record_reset();
    aaa_mode_reset();
    // The instance handle the application keeps (module slot in its low byte).
    app_rec_monitor_ids[0] = 0x100u | static_cast<uint32_t>(id);
    g_monitor_cmds.clear();
    before = aaa_on_message(0xf6000008u);  // not set up: refused, nothing sent
    app_record_get(APP_AAA)->gflags |= AFLAGS_INIT | AFLAGS_START;
    restore = aaa_on_message(0xf6000008u);
    app_rec_monitor_ids[0] = saved;
  });
  ASSERT_GE(id, 0) << sdtest::log();
  EXPECT_EQ(before, -1);
  EXPECT_EQ(restore, 0);
  ASSERT_EQ(g_monitor_cmds.size(), 1u) << sdtest::log();
  EXPECT_EQ(g_monitor_cmds[0].first, 0xb1001006u);
  EXPECT_EQ(g_monitor_cmds[0].second, static_cast<mw_arg>(0x100u | static_cast<uint32_t>(id)));
}

}  // namespace
