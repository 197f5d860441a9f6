// The mass-storage application's class handling through the USB
// component: a restart request stops the running class (mass storage or
// another one, such as the video class) and starts mass storage once; a
// message after the application stopped is refused.
#include <gtest/gtest.h>

#include "src/app/usb/app_msc.h"
#include "src/app/framework/app_record.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/system/mw_system.h"
#include "src/usb/usb_mw.h"
#include "tests/fio/sd_rig.h"
#include "tests/usb/usb_rig.h"

namespace {

TEST(AppMscClass, RestartStopsTheRunningClassAndStartsMassStorageOnce) {
  usbtest::Rig rig;
  rig.boot(nullptr);
  int video = -2, first = -2, after_first = -1, second = -2, after_second = -1, refused = 0;
  rig.job([&] {
    int id = -1;
    QMV_system_cmd(MW_SYS_REG_USB, mw_arg_of(usb_mw_module()), mw_arg_of(&id));
    app_record_reset();
    app_record_t* r = app_record_get(APP_MSC);
    r->gflags |= AFLAGS_START;
    video = QMV_usb_cmd(0xc3001004u, 0, 0);  // another class runs
    first = App_Msc_On_Message(0xe1000002u);
    after_first = QMV_usb_cmd(0xc300100bu, 0, 0);
    second = App_Msc_On_Message(0xe1000002u);
    after_second = QMV_usb_cmd(0xc300100bu, 0, 0);
    r->gflags &= ~AFLAGS_START;
    refused = App_Msc_On_Message(0xe1000002u);
    QMV_usb_cmd(0xc3001007u, 0, 0);
  });
  EXPECT_EQ(video, 0) << sdtest::log();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(after_first, 1) << "mass storage runs";
  EXPECT_EQ(second, 0);
  EXPECT_EQ(after_second, 1);
  EXPECT_EQ(refused, -1);
  EXPECT_EQ(sdtest::log_count("MSC handles message for other application!"), 1);
  EXPECT_EQ(sdtest::log_count("Finalize USB Tessarine Video Class"), 1) << sdtest::log();
  EXPECT_EQ(sdtest::log_count("Initialize USB Mass Storage Class"), 2) << "once per restart";
  EXPECT_EQ(sdtest::log_count("Finalize USB Mass Storage Class"), 2) << "the restart's stop and the last stop";
}

}  // namespace
