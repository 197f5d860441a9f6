// The picture-in-video of the record screen on the kernel: the PIV check's
// zoom limit, the icon timer's steps at 200, 400 and 600 ms of its 100 ms
// class, the stabiliser switched back on once, and the next PIV taken only
// after the sequence ended at 1 s. The recorder and the image-algorithm
// manager are stand-ins that log their commands.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel.h"
#include "sim/harness/harness.h"
#include "sim/soc/board_io.h"
#include "src/app/record/app_func.h"
#include "src/app/record/app_hf.h"
#include "src/app/hxc/app_img.h"
#include "src/app/framework/app_msg.h"
#include "src/app/record/app_rec.h"
#include "src/app/framework/app_record.h"
#include "src/app/framework/app_timer.h"
#include "src/app/framework/hxc_pref.h"
#include "src/base/app_log.h"
#include "src/base/printk.h"
#include "src/mwcore/mw_registry.h"

namespace {

std::vector<uint32_t> g_rec_cmds, g_ia_cmds;
std::vector<uint32_t> g_eis;
int16_t g_zoom = 0;

int init() { return 0; }
int rec_cmd(uint32_t code, mw_arg, mw_arg) {
  g_rec_cmds.push_back(code);
  if (code == 0xba00105c) return 1;  // a PIV can be taken
  return 0;
}
int ia_cmd(uint32_t code, mw_arg p1, mw_arg p2) {
  g_ia_cmds.push_back(code);
  if (code == 0xc5001090) g_eis.push_back(static_cast<uint32_t>(p1));
  if (p2 != 0 && code == APP_IMG_DZOOM_STATUS) {
    APP_DZOOM_STATUS* s = mw_ptr<APP_DZOOM_STATUS>(p2);
    s->step = static_cast<uint32_t>(static_cast<uint16_t>(g_zoom));
    s->busy = 0;
  }
  return 0;
}
const MW_MODULE kRecorder = {init, nullptr, nullptr, nullptr, nullptr, rec_cmd, nullptr};
const MW_MODULE kImgAlgo = {init, nullptr, nullptr, nullptr, nullptr, ia_cmd, nullptr};

std::string g_log;
void capture(const char* s, unsigned n) { g_log.append(s, n); }
uint8_t g_pref[PREF_USER_SIZE];

int count_of(uint32_t code) {
  int n = 0;
  for (uint32_t c : g_rec_cmds) n += c == code;
  return n;
}

// The record screen recording a movie in record mode `mode`.
void recording(uint32_t mode, uint32_t eis) {
  mw_registry_reset();
  int id = -1;
  ASSERT_EQ(mw_module_register_cell(MW_CELL_RECORDER, &kRecorder, &id), 0);
  ASSERT_EQ(mw_module_register_cell(MW_CELL_IMG_ALGO, &kImgAlgo, &id), 0);
  std::memset(g_pref, 0, sizeof g_pref);
  app_record_reset();
  app_sys_status_init(g_pref);
  hxc_pref_set(pref_video_res, mode);
  hxc_pref_set(pref_eis, eis);
  app_func_reset();
  ASSERT_EQ(app_msg_init(), 0);
  app_init_timer_service();
  app_set_cur_index(APP_REC);
  app_record_t* r = app_record_get(APP_REC);
  r->gflags = AFLAGS_INIT | AFLAGS_START | AFLAGS_READY | AFLAGS_ACTIVE | AFLAGS_CAPTURING;
  r->aflags = APP_FLAG_VIDEO;
  g_rec_cmds.clear();
  g_ia_cmds.clear();
  g_eis.clear();
  g_zoom = 0;
}

void run(const std::function<void()>& body) {
  harness::KernelRig rig;
  sim::add_board_io(rig.machine(), rig.vics(), 66'000'000u);  // the clock of the date stamp
  g_log.clear();
  printk_set_output(capture);
  const sim::RunResult r = rig.run_task([&] {
    app_dbg_set_mask(0xffffffffu);
    body();
    printk_flush();
  });
  printk_set_output(nullptr);
  EXPECT_EQ(r, sim::RunResult::Condition) << rig.report();
}

TEST(AppPiv, TheZoomLimitIs486) {
  run([] {
    for (int16_t zoom : {486, 487}) {
      recording(2, 1);
      g_zoom = zoom;
      App_Func_Piv();
      EXPECT_EQ(count_of(0xba00105d), zoom == 486 ? 1 : 0) << zoom;
      EXPECT_EQ(gbPivRunning, zoom == 486 ? 1u : 0u) << zoom;
      app_timer_unregister(4, App_Func_Piv_Timer);
    }
    // The high frame rates take none.
    recording(20, 1);
    EXPECT_EQ(App_Func_Piv_Check(), -2);
  });
  EXPECT_NE(g_log.find("d-zoom exceed 10x...."), std::string::npos) << g_log;
  EXPECT_NE(g_log.find("App_Func_Piv_Check() = -1"), std::string::npos) << g_log;
}

// The icon's steps at 200, 400 and 600 ms of virtual time, the stabiliser
// back on once at 600 ms, a PIV refused while it runs and taken after 1 s.
TEST(AppPiv, TheIconTimerShowsThreeStepsAndEndsAfterOneSecond) {
  struct Step {
    uint32_t ms;
    std::string shown;
  };
  std::vector<Step> steps;
  uint32_t eis_on_ms = 0, ended_ms = 0;
  run([&] {
    recording(8, 0);  // 720p30 with the stabiliser on: switched off for the capture
    SYSTIM t0{};
    get_tim(&t0);
    App_Func_Piv();
    ASSERT_EQ(g_eis, (std::vector<uint32_t>{0}));
    ASSERT_EQ(gbPivRunning, 1u);
    App_Func_Piv();  // refused while the sequence runs
    EXPECT_EQ(count_of(0xba00105d), 1);
    size_t seen = 0;
    for (int i = 0; i < 150 && gbPivRunning == 1; ++i) {
      // The timer messages of class 4 reach the handlers as the main loop
      // gives them.
      uint32_t w = 0;
      if (app_msg_receive_timeout(&w, 20) == 0 && w == HMSG_TIMER + 4) app_timer_dispatch(4);
      SYSTIM t{};
      get_tim(&t);
      printk_flush();
      const uint32_t ms = static_cast<uint32_t>(t.ltime - t0.ltime);
      for (size_t at; (at = g_log.find("HXC_GUI_Preview_Piv(", seen)) != std::string::npos;) {
        const size_t e = g_log.find(')', at);
        steps.push_back({ms, g_log.substr(at, e + 1 - at)});
        seen = e;
      }
      if (eis_on_ms == 0 && g_eis.size() == 2) eis_on_ms = ms;
    }
    SYSTIM t{};
    get_tim(&t);
    ended_ms = static_cast<uint32_t>(t.ltime - t0.ltime);
    EXPECT_EQ(App_Func_Piv_Ticks(), 0u);
    EXPECT_EQ(g_eis, (std::vector<uint32_t>{0, 1})) << "switched back on exactly once";
    App_Func_Piv();
    EXPECT_EQ(count_of(0xba00105d), 2) << "a new PIV after the sequence";
    app_timer_unregister(4, App_Func_Piv_Timer);
  });
  ASSERT_EQ(steps.size(), 4u) << g_log;
  const char* want[4] = {"HXC_GUI_Preview_Piv(1, 86)", "HXC_GUI_Preview_Piv(1, 87)", "HXC_GUI_Preview_Piv(1, 88)",
                         "HXC_GUI_Preview_Piv(0, 86)"};
  const uint32_t at_ms[4] = {200, 400, 600, 1000};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(steps[i].shown, want[i]);
    EXPECT_NEAR(static_cast<double>(steps[i].ms), at_ms[i], 25.0) << steps[i].shown;
  }
  EXPECT_NEAR(static_cast<double>(eis_on_ms), 600.0, 25.0);
  EXPECT_NEAR(static_cast<double>(ended_ms), 1000.0, 25.0);
}

// Removed before its sixth tick: the stabiliser comes back and the icon
// goes at once.
TEST(AppPiv, RemovedEarlyTheTimerRestoresTheStabiliser) {
  run([] {
    recording(8, 0);
    App_Func_Piv();
    app_timer_dispatch(4);
    app_timer_unregister(4, App_Func_Piv_Timer);
    EXPECT_EQ(g_eis, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(gbPivRunning, 0u);
    // Without a switch-off nothing is switched on.
    recording(2, 0);
    App_Func_Piv();
    for (int i = 0; i < 10; ++i) app_timer_dispatch(4);
    EXPECT_TRUE(g_eis.empty());
    EXPECT_EQ(gbPivRunning, 0u);
  });
  EXPECT_NE(g_log.find("HXC_GUI_Preview_Piv(0, 86)"), std::string::npos) << g_log;
}

// The self-timer's shot: the full press is posted when the count, 1 at
// the full press, reaches 101 (10.0 s of 100 ms ticks after it), not
// before, and the self-timer is then off.
TEST(AppSelfTimer, TheShotComesAtTick101) {
  int posted_at = 0;
  uint32_t pref_after = 0;
  run([&] {
    recording(2, 1);
    hxc_pref_set(pref_selftimer, 0);
    gn_AppFunc_SelftimerCounter = 1;
    app_timer_register(4, App_Func_Timer_Selftimer);
    for (int tick = 1; tick <= 110 && posted_at == 0; ++tick) {
      App_Func_Timer_Selftimer(1);
      uint32_t w = 0;
      while (app_msg_receive_timeout(&w, 0) == 0)
        if (w == 0xf0000013u) posted_at = tick;
    }
    pref_after = hxc_pref_get(pref_selftimer);
    EXPECT_EQ(gn_AppFunc_SelftimerCounter, 0);
  });
  // The counter starts at 1: the hundredth tick makes it 101.
  EXPECT_EQ(posted_at, 100);
  EXPECT_EQ(pref_after, 1u) << "used once";
}

// The high-frame-rate handler takes the record and zoom keys in both
// camera modes (the photo mode would otherwise hand a slow-motion start to
// the normal handler: sound, pause, time lapse), and leaves other keys to
// the record screen.
TEST(AppHighFrameRate, RecordAndZoomKeysInBothCameraModes) {
  run([] {
    for (uint32_t camera_mode : {0u, 1u}) {
      recording(20, 1);
      app_record_t* r = app_record_get(APP_REC);
      r->gflags = AFLAGS_INIT | AFLAGS_START | AFLAGS_READY;
      r->aflags = 0;
      hxc_pref_set(pref_pb_mode, camera_mode);
      EXPECT_EQ(App_HF_On_Message(r, 0xf0000011u), 0) << camera_mode;
      EXPECT_EQ(App_HF_On_Message(r, 0xf0000811u), 0) << camera_mode;
      EXPECT_EQ(App_HF_On_Message(r, 0xf000000fu), 0) << camera_mode;
      EXPECT_NE(r->aflags & APP_FLAG_ZOOM_OSD, 0u);
      EXPECT_EQ(App_HF_On_Message(r, 0xf000001du), 1) << "pause goes to the record screen";
      EXPECT_EQ(App_HF_On_Message(r, 0xba000001u), 1);
      // A child screen open: the record key is refused with 1 (the record
      // screen then closes the child).
      r->child = APP_MENU;
      EXPECT_EQ(App_HF_On_Record(r, 0), 1);
      r->child = 0;
    }
  });
}

}  // namespace
