// The record screen's other keys on the kernel, in preview: the stabiliser
// key's refusals and its menu option, the D-light toggle and the info mode
// it leaves, the macro key's idempotent press and release, the enter and
// play keys' refusals, the information display's limit and the slow-card
// warning's blinking. The recorder is a stand-in that answers 0.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kernel.h"
#include "sim/harness/harness.h"
#include "sim/soc/board_io.h"
#include "sim/soc/gpio.h"
#include "src/app/record/app_func.h"
#include "src/app/framework/app_msg.h"
#include "src/app/framework/app_pipe.h"
#include "src/app/framework/app_util.h"
#include "src/app/record/app_rec.h"
#include "src/app/record/app_video.h"
#include "src/app/framework/app_record.h"
#include "src/app/framework/app_timer.h"
#include "src/app/hxc/hxc_audio.h"
#include "src/app/hxc/hxc_flash.h"
#include "src/app/hxc/hxc_led.h"
#include "src/app/hxc/hxc_focus.h"
#include "src/app/hxc/hxc_zoom.h"
#include "src/app/image/app_sensor.h"
#include "src/app/framework/hxc_pref.h"
#include "src/base/app_log.h"
#include "src/base/printk.h"
#include "src/devices/lens.h"
#include "src/drivers/gpio.h"
#include "src/drivers/rtc.h"
#include "src/iav/af_lens.h"
#include "src/mw/recorder/core/rec_code.h"
#include "src/mwcore/mw_registry.h"

namespace {

int init() { return 0; }
// The commands the stand-ins were sent: code and second argument.
std::vector<std::pair<uint32_t, mw_arg>> g_sent;
int answer(uint32_t code, mw_arg, mw_arg p2) {
  g_sent.emplace_back(code, p2);
  return 0;
}
const MW_MODULE kStandIn = {init, nullptr, nullptr, nullptr, nullptr, answer, nullptr};

std::string g_log;
void capture(const char* s, unsigned n) { g_log.append(s, n); }
uint8_t g_pref[PREF_USER_SIZE];

// The record screen in preview (ready, nothing captured).
app_record_t* preview() {
  mw_registry_reset();
  int id = -1;
  EXPECT_EQ(mw_module_register_cell(MW_CELL_RECORDER, &kStandIn, &id), 0);
  EXPECT_EQ(mw_module_register_cell(MW_CELL_IMG_ALGO, &kStandIn, &id), 0);
  std::memset(g_pref, 0, sizeof g_pref);
  app_record_reset();
  app_sys_status_init(g_pref);
  app_func_reset();
  EXPECT_EQ(app_msg_init(), 0);
  app_init_timer_service();
  app_set_cur_index(APP_REC);
  app_record_t* r = app_record_get(APP_REC);
  r->gflags = AFLAGS_INIT | AFLAGS_START | AFLAGS_READY;
  r->aflags = 0;
  gsSysStatus.record_state = 1;
  return r;
}

void recording(app_record_t* r) {
  r->gflags |= AFLAGS_ACTIVE | AFLAGS_CAPTURING;
  r->aflags |= APP_FLAG_VIDEO;
}

// The log written by body.
std::string logged(const std::function<void()>& body) {
  printk_flush();
  const size_t from = g_log.size();
  body();
  printk_flush();
  return g_log.substr(from);
}

sim::GpioBanks* g_gpio = nullptr;

void run(const std::function<void()>& body) {
  harness::KernelRig rig;
  g_gpio = &rig.gpio();
  sim::add_board_io(rig.machine(), rig.vics(), 66'000'000u);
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

constexpr uint32_t kKeyEis = HMSG_KEY_DOWN + 0x1c;

}  // namespace

// Stabiliser on is always switched off outside recording and the
// high-frame-rate modes; switched on it is refused with time lapse and in
// the night scene.
TEST(AppRecKeys, TheStabiliserKey) {
  struct Case {
    const char* what;
    uint32_t eis, lapse, scene, mode;
    bool rec;
    uint32_t eis_after;
    const char* says;
  };
  const Case cases[] = {
      {"on, switched off", 0, 0, 0, 2, false, 1, nullptr},
      {"on with night scene, switched off", 0, 0, 2, 2, false, 1, nullptr},
      {"off, switched on", 1, 0, 0, 2, false, 0, nullptr},
      {"off with time lapse", 1, 1, 0, 2, false, 1, "time lapse don't support EIS at this situation"},
      {"off in the night scene", 1, 0, 2, 2, false, 1, "night mode don't support EIS at this situation"},
      {"high frame rate", 0, 0, 0, 17, false, 0, "high frame mode..."},
      {"recording", 0, 0, 0, 2, true, 0, "Recording..."},
  };
  run([&] {
    for (const Case& k : cases) {
      app_record_t* r = preview();
      hxc_pref_set(pref_eis, k.eis);
      hxc_pref_set(pref_time_lapse, k.lapse);
      hxc_pref_set(pref_scene, k.scene);
      hxc_pref_set(pref_video_res, k.mode);
      if (k.rec) recording(r);
      const std::string out = logged([] { App_Rec_On_Message(kKeyEis); });
      EXPECT_EQ(hxc_pref_get(pref_eis), k.eis_after) << k.what << "\n" << out;
      if (k.says != nullptr) {
        EXPECT_NE(out.find(k.says), std::string::npos) << k.what << "\n" << out;
      }
    }
  });
}

// D-light toggles (1 to 0, anything else to 1) and leaves the screen in
// info mode 1 from modes 0 and 2; while recording the OSD stays.
TEST(AppRecKeys, DLightTogglesAndShowsInfoModeOne) {
  run([] {
    struct Case {
      uint32_t dlight, info, dlight_after;
    };
    for (const Case& k : {Case{1, 0, 0}, Case{0, 2, 1}, Case{5, 1, 1}}) {
      preview();
      hxc_pref_set(pref_dlight, k.dlight);
      hxc_pref_set(pref_info, k.info);
      const std::string out = logged([] { App_Rec_On_Button_DLight(); });
      EXPECT_EQ(hxc_pref_get(pref_dlight), k.dlight_after) << k.dlight;
      EXPECT_EQ(hxc_pref_get(pref_info), 1u) << k.info;
      EXPECT_NE(out.find("HXC_IP_Set_DLight(" + std::to_string(k.dlight_after) + ")"), std::string::npos) << out;
    }
    app_record_t* r = preview();
    recording(r);
    hxc_pref_set(pref_info, 2);
    App_Rec_On_Button_DLight();
    EXPECT_EQ(hxc_pref_get(pref_dlight), 1u);
    EXPECT_EQ(hxc_pref_get(pref_info), 2u);
  });
}

// The macro key's press and its release do the same: focus mode 4 (the
// half press not held) and the flash option 2.
TEST(AppRecKeys, MacroPressAndReleaseAreTheSame) {
  run([] {
    preview();
    for (uint32_t w : {HMSG_KEY_DOWN + 0x15, HMSG_KEY_UP + 0x15}) {
      hxc_pref_set(pref_flash, 0);
      const std::string out = logged([w] { App_Rec_On_Message(w); });
      EXPECT_NE(out.find("HXC_Set_FocusMode(4)"), std::string::npos) << out;
      EXPECT_EQ(hxc_pref_get(pref_flash), 2u) << std::hex << w;
    }
    // With the half press held the focus mode stays.
    app_record_t* r = preview();
    r->aflags |= APP_FLAG_SHUTTER1;
    const std::string out = logged([] { App_Rec_On_Message(HMSG_KEY_DOWN + 0x15); });
    EXPECT_EQ(out.find("HXC_Set_FocusMode("), std::string::npos) << out;
  });
}

// Enter opens the menu from the preview; a busy muxer, a recording and a
// photo refuse it.
TEST(AppRecKeys, EnterOpensTheMenuOnlyFromAnIdlePreview) {
  run([] {
    struct Case {
      const char* what;
      uint32_t aflags;
      bool rec;
      const char* says;
    };
    const Case refused[] = {{"muxer busy", APP_FLAG_MUXER_BUSY, false, "APP_FLAG_MUXER_BUSY!!"},
                            {"recording", 0, true, "Recording..."},
                            {"photo", APP_FLAG_PHOTO, false, "APP_FLAG_PHOTO!!"}};
    for (const Case& k : refused) {
      app_record_t* r = preview();
      r->aflags |= k.aflags;
      if (k.rec) recording(r);
      const std::string out = logged([] { App_Rec_On_Button_Enter(0); });
      EXPECT_NE(out.find(k.says), std::string::npos) << k.what << "\n" << out;
      EXPECT_EQ(out.find("App_Change_Mode(13)"), std::string::npos) << k.what << "\n" << out;
    }
    preview();
    const std::string out = logged([] { App_Rec_On_Button_Enter(0); });
    EXPECT_NE(out.find("App_Change_Mode(13)"), std::string::npos) << out;
  });
}

// Play goes to the playback screen of the last recording; a busy muxer and
// a photo being taken refuse it.
TEST(AppRecKeys, PlayRefusalsAndItsTarget) {
  run([] {
    app_record_t* r = preview();
    r->aflags |= APP_FLAG_MUXER_BUSY;
    std::string out = logged([] { App_Rec_On_Button_Play(0); });
    EXPECT_NE(out.find("APP_FLAG_MUXER_BUSY!!"), std::string::npos) << out;
    EXPECT_EQ(out.find("App_Change_Mode("), std::string::npos) << out;
    r = preview();
    r->aflags |= APP_FLAG_PHOTO;
    out = logged([] { App_Rec_On_Button_Play(0); });
    EXPECT_EQ(out.find("App_Change_Mode("), std::string::npos) << out;
  });
}

// The body's record/play key and the remote's mode key ask for playback
// as the play key does (here refused for the missing card), never the
// D-light.
TEST(AppRecKeys, RecordPlayAndModeKeysAskForPlayback) {
  run([] {
    for (uint32_t key : {0x1au, 0x14u, 0x06u}) {
      preview();
      hxc_pref_set(pref_dlight, 0);
      const std::string out = logged([key] { App_Rec_On_Message(HMSG_KEY_DOWN + key); });
      EXPECT_NE(out.find("App_Rec_On_Button_Play(0)"), std::string::npos) << std::hex << key << "\n" << out;
      EXPECT_NE(out.find("card is not present or inited"), std::string::npos) << std::hex << key << "\n" << out;
      EXPECT_EQ(out.find("don't handle"), std::string::npos) << std::hex << key << "\n" << out;
      EXPECT_EQ(hxc_pref_get(pref_dlight), 0u) << std::hex << key;
    }
  });
}

TEST(AppRecKeys, TheInformationDisplayIsAtMostTwo) {
  run([] {
    preview();
    App_Func_Set_Info_Status(7);
    EXPECT_EQ(hxc_pref_get(pref_info), 2u);
    App_Func_Set_Info_Status(1);
    EXPECT_EQ(hxc_pref_get(pref_info), 1u);
  });
}

// The slow-card warning blinks its message (shown on even counts) and ends
// after 5 ticks, the self-timer icon back and, with the half press held,
// the focus frame.
TEST(AppRecKeys, TheSlowCardWarningBlinksFiveTicks) {
  run([] {
    app_record_t* r = preview();
    r->aflags |= APP_FLAG_SHUTTER1;
    std::string out = logged([] { App_Rec_Warn_LowSpeed(); });
    EXPECT_NE(out.find("HXC_GUI_FileError(1)"), std::string::npos) << out;
    std::string shown;
    for (int i = 1; i <= 5; ++i) {
      out = logged([] { App_Rec_Timer_LowSpeed(1); });
      shown += out.find("HXC_GUI_FileError(1)") != std::string::npos ? '1' : '0';
    }
    EXPECT_EQ(shown, "01010");
    EXPECT_NE(out.find("HXC_GUI_Preview_SelfTimer(1)"), std::string::npos) << out;
    EXPECT_EQ(App_Rec_State.lowspeed_blink, 0u);
  });
}

// The test capture's timer posts the whole shutter sequence once.
TEST(AppRecKeys, TheTestCaptureTimerPostsTheShutterSequence) {
  run([] {
    preview();
    ASSERT_EQ(app_timer_register(1, App_Rec_Timer_TestCaptureDelay), 0);
    App_Rec_Timer_TestCaptureDelay(1);
    std::vector<uint32_t> got;
    for (uint32_t w = 0; app_msg_receive_timeout(&w, 0) == 0;) got.push_back(w);
    EXPECT_EQ(got, (std::vector<uint32_t>{0xf0000012u, 0xf0000013u, 0xf0000813u, 0xf0000812u}));
    EXPECT_EQ(app_timer_unregister(1, App_Rec_Timer_TestCaptureDelay), -1) << "it unregistered itself";
  });
}

// The codec parameter 4 is the auto focus's near-end allowance; other ids
// change nothing. The half press sets it to 0, the preview to -10.
TEST(AppRecKeys, CodecParameterFourIsTheFocusNearEnd) {
  run([] {
    af_allowances.near_end = 7;
    HXC_Set_Codec_Param(3, -10);
    EXPECT_EQ(af_allowances.near_end, 7);
    HXC_Set_Codec_Param(4, -10);
    EXPECT_EQ(af_allowances.near_end, -10);
  });
}

// The memory-full check is for record mode 14 only; there, without a
// usable card it refuses the half press (and the shutter goes no further).
TEST(AppRecKeys, TheVgaMemoryFullCheckRefusesWithoutACard) {
  run([] {
    preview();
    hxc_pref_set(pref_video_res, 2);
    EXPECT_EQ(App_Func_MemoryFull_VGA_Hack(1), 0);
    app_record_t* r = preview();
    r->aflags |= APP_FLAG_PREVIEW_READY;
    hxc_pref_set(pref_video_res, 14);
    const std::string out = logged([] { App_Rec_On_Button_Shutter1(0); });
    EXPECT_NE(out.find("App_Func_MemoryFull_VGA_Hack(1)"), std::string::npos) << out;
    size_t checks = 0;
    for (size_t at = 0; (at = out.find("app_card_check_format(", at)) != std::string::npos; ++at) ++checks;
    EXPECT_EQ(checks, 1u) << "the shutter stops at the memory-full check\n" << out;
    EXPECT_EQ(r->aflags & APP_FLAG_SHUTTER1, 0u);
  });
}

// The smile detector's shutter: the detection and its option go off until
// the next preview, the full press is posted once; a second smile while
// suspended posts nothing. The preview puts the smile shutter back.
TEST(AppRecKeys, TheSmileShutterPressesOnceUntilThePreview) {
  run([] {
    app_record_t* r = preview();
    hxc_pref_set(pref_face_smile, 2);
    std::string out = logged([] { App_Rec_On_Message(0xf4000001u); });
    EXPECT_NE(out.find("App_Rec_On_Button_SmileShtter()"), std::string::npos) << out;
    EXPECT_EQ(out.find("don't handle this message"), std::string::npos) << out;
    EXPECT_NE(r->aflags & APP_FLAG_SMILE_SUSPENDED, 0u);
    EXPECT_EQ(hxc_pref_get(pref_face_smile), 0u) << "the option is off while suspended";
    std::vector<uint32_t> got;
    for (uint32_t w = 0; app_msg_receive_timeout(&w, 0) == 0;) got.push_back(w);
    EXPECT_EQ(got, (std::vector<uint32_t>{0xf0000013u}));
    App_Rec_On_Message(0xf4000001u);
    got.clear();
    for (uint32_t w = 0; app_msg_receive_timeout(&w, 0) == 0;) got.push_back(w);
    EXPECT_TRUE(got.empty()) << got.size();
    out = logged([] { App_Rec_On_Message(0xba000001u); });
    EXPECT_EQ(r->aflags & APP_FLAG_SMILE_SUSPENDED, 0u) << out;
    EXPECT_EQ(hxc_pref_get(pref_face_smile), 2u) << out;
  });
}

// Which keys end motion detection before the screen handles them (the
// mode's preference goes to off, 1); the record key pressed by a person
// ends it too.
TEST(AppRecKeys, TheKeysThatEndMotionDetection) {
  struct Case {
    uint32_t msg;
    bool ends;
  };
  const Case cases[] = {
      {HMSG_KEY_DOWN + 0x06, true},  {HMSG_KEY_DOWN + 0x0e, true},  {HMSG_KEY_DOWN + 0x0f, false},
      {HMSG_KEY_DOWN + 0x10, false}, {HMSG_KEY_DOWN + 0x11, true},  {HMSG_KEY_DOWN + 0x12, true},
      {HMSG_KEY_DOWN + 0x13, true},  {HMSG_KEY_DOWN + 0x14, false}, {HMSG_KEY_DOWN + 0x19, false},
      {HMSG_KEY_DOWN + 0x1a, true},  {HMSG_KEY_DOWN + 0x1d, true},  {HMSG_KEY_DOWN + 0x1e, false},
      {HMSG_KEY_UP + 0x12, false},   {0xba000001u, false},
  };
  run([&] {
    for (const Case& k : cases) {
      preview();
      hxc_pref_set(pref_motion_detect, 0);
      App_Func_Check_MDetect_Disable(k.msg);
      EXPECT_EQ(hxc_pref_get(pref_motion_detect), k.ends ? 1u : 0u) << std::hex << k.msg;
    }
    // Through the screen's dispatch: the pause key ends it.
    preview();
    hxc_pref_set(pref_motion_detect, 0);
    App_Rec_On_Message(HMSG_KEY_DOWN + 0x1d);
    EXPECT_EQ(hxc_pref_get(pref_motion_detect), 1u);
  });
}

// Half a second after a preview the D-light is applied again once, when
// it is on; off, nothing is applied. The storage busy and idle words are
// the screen's, not unknown.
TEST(AppRecKeys, DLightComesBackHalfASecondAfterThePreview) {
  run([] {
    for (uint32_t on : {1u, 0u}) {
      preview();
      hxc_pref_set(pref_dlight, on);
      App_Rec_On_Message(0xba000001u);
      const std::string out = logged([] {
        for (int i = 0; i < 4; ++i) app_timer_dispatch(2);
      });
      std::size_t n = 0;
      for (std::size_t at = out.find("HXC_IP_Set_DLight(1)"); at != std::string::npos;
           at = out.find("HXC_IP_Set_DLight(1)", at + 1))
        ++n;
      EXPECT_EQ(n, on) << out;
      if (on == 1) {
        EXPECT_NE(out.find("app_timer_unregister(2)"), std::string::npos) << "it unregistered itself\n" << out;
      }
      EXPECT_EQ(app_timer_count(2), 0) << out;
    }
    for (uint32_t w : {HMSG_STORAGE_BUSY, HMSG_STORAGE_IDLE}) {
      const std::string out = logged([w] { App_Rec_On_Message(w); });
      EXPECT_NE(out.find("App_Rec_On_Storage_Event"), std::string::npos) << out;
      EXPECT_EQ(out.find("don't handle"), std::string::npos) << out;
    }
  });
}

// The zoom presses: refused while the self-timer counts, a photo is taken
// or a recording closes; accepted, the zoom bar's flags are set and the
// zoom layer sees the next words first. The tele press with the version
// switch (27, the menu key's line) held opens the version screen.
TEST(AppRecKeys, TheZoomPressesAndTheVersionSwitch) {
  struct Case {
    const char* what;
    uint32_t msg;
    int selftimer;
    uint32_t aflags;
    const char* says;
  };
  const Case cases[] = {
      {"tele", HMSG_KEY_DOWN + 0x0f, 0, 0, "App_Rec_On_Button_Tele(0, F000000F)"},
      {"wide", HMSG_KEY_DOWN + 0x10, 0, 0, "App_Rec_On_Button_Wide(0, F0000010)"},
      {"self-timer", HMSG_KEY_DOWN + 0x0f, 3, 0, "Selftimer...(3)"},
      {"photo", HMSG_KEY_DOWN + 0x10, 0, APP_FLAG_PHOTO, "APP_FLAG_PHOTO!!"},
      {"closing", HMSG_KEY_DOWN + 0x0f, 0, APP_FLAG_POPUP_PBAR, "APP_FLAG_POPUP_PBAR!!"},
  };
  run([&] {
    gpio_init();
    g_gpio->set_input(74, true);
    for (const Case& k : cases) {
      app_record_t* r = preview();
      r->aflags |= k.aflags;
      gn_AppFunc_SelftimerCounter = k.selftimer;
      const std::string out = logged([&] { App_Rec_On_Message(k.msg); });
      EXPECT_NE(out.find(k.says), std::string::npos) << k.what << "\n" << out;
      const bool taken = k.selftimer == 0 && k.aflags == 0;
      EXPECT_EQ((r->aflags & APP_FLAG_ZOOM_OSD) != 0, taken) << k.what << "\n" << out;
      EXPECT_EQ((r->gflags & AFLAGS_POPUP) != 0, taken) << k.what << "\n" << out;
      EXPECT_EQ(app_get_cur_index(), APP_REC) << k.what;
      if (taken) {
        const std::string next = logged([] { App_Rec_On_Message(0xba000002u); });
        EXPECT_NE(next.find("HXC_OZoom_OnMessage() don't handle this message!"), std::string::npos) << next;
        EXPECT_NE(next.find("App_Rec_On_Mode_FFocus()"), std::string::npos) << next;
      }
      gn_AppFunc_SelftimerCounter = 0;
    }
    preview();
    g_gpio->set_input(74, false);
    const std::string out = logged([] { App_Rec_On_Message(HMSG_KEY_DOWN + 0x0f); });
    EXPECT_EQ(app_get_cur_index(), APP_VERSION) << out;
    g_gpio->set_input(74, true);
  });
}

// The menu button during a pre-record cancels it and leaves the menu for
// the preview that follows; with a half press held the enter key refuses
// and the capture marks stay for the photo's preview.
TEST(AppRecKeys, TheMenuButtonWaitsForThePreRecordAndKeepsAHeldPhoto) {
  run([] {
    app_record_t* r = preview();
    gsSysStatus.record_state = 2;
    App_Rec_On_Button_Menu();
    EXPECT_NE(r->aflags & APP_FLAG_MENU_PENDING, 0u);
    EXPECT_EQ(app_get_cur_index(), APP_REC);
    r = preview();
    r->gflags |= AFLAGS_ACTIVE;
    r->aflags |= APP_FLAG_PHOTO | APP_FLAG_SHUTTER1;
    const std::string out = logged([] { App_Rec_On_Button_Menu(); });
    EXPECT_NE(out.find("APP_FLAG_PHOTO!!"), std::string::npos) << out;
    EXPECT_EQ(app_get_cur_index(), APP_REC);
    EXPECT_NE(r->gflags & AFLAGS_ACTIVE, 0u) << out;
  });
}

// The first preview, once after power-on: the still-capture mode (a
// sensor-less, lens-less board: 0x10001), touch off and the 2-s
// touch-enable timer on. That timer's tick turns touch on and removes
// itself; a clock that failed opens the date and time screen then, not
// during a recording.
TEST(AppRecKeys, TheFirstPreviewAndTheTouchEnableTimer) {
  run([] {
    app_record_t* r = preview();
    std::string out = logged([] { App_Func_First_Preview(); });
    for (const char* want :
         {"App_Func_First_Preview()", "app_set_capture_mode()", "mode = 00010001", "HXC_Touch_Enable(0)"})
      EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
    EXPECT_EQ(app_timer_count(5), 1) << out;
    EXPECT_EQ(app_timer_period(5), 2000u);
    out = logged([] { App_Func_First_Preview(); });
    EXPECT_EQ(out.find("app_set_capture_mode()"), std::string::npos) << "once only\n" << out;
    EXPECT_EQ(out.find("HXC_Touch_Enable"), std::string::npos) << "once only\n" << out;
    recording(r);
    gsSysStatus.rtc_failed = 1;
    out = logged([] { App_Rec_Timer_EnableTouch(1); });
    EXPECT_NE(out.find("HXC_Touch_Enable(1)"), std::string::npos) << out;
    EXPECT_EQ(app_timer_count(5), 0) << out;
    EXPECT_NE(out.find("Recording..."), std::string::npos) << out;
    EXPECT_EQ(gsSysStatus.rtc_failed, 0u);
    EXPECT_EQ(app_get_cur_index(), APP_REC);
    preview();
    gsSysStatus.rtc_failed = 1;
    App_Rec_Timer_EnableTouch(1);
    EXPECT_EQ(app_get_cur_index(), APP_MTIME);
  });
}

// The preview's clock on the 12-hour dial: midnight and noon show 12;
// the time is shown only with date printing on. Its timer redraws six
// times, then removes itself.
TEST(AppRecKeys, ThePreviewClockAndItsTimer) {
  struct Case {
    int hour;
    uint32_t print;
    const char* says;
  };
  const Case cases[] = {
      {0, 3, "2026/12/28 12:05 AM"},  {11, 3, "2026/12/28 11:05 AM"}, {12, 3, "2026/12/28 12:05 PM"},
      {13, 0, "2026/12/28 01:05 PM"}, {23, 3, "2026/12/28 11:05 PM"},
  };
  run([&] {
    for (const Case& k : cases) {
      preview();
      TM tm{};
      tm.tm_year = 2026;
      tm.tm_mon = 11;
      tm.tm_mday = 28;
      tm.tm_hour = k.hour;
      tm.tm_min = 5;
      ASSERT_EQ(sys_set_time(&tm), 0);
      hxc_pref_set(pref_date_print, k.print);
      const std::string out = logged([] { App_Rec_OSD_Stamp(); });
      EXPECT_NE(out.find(k.says), std::string::npos) << k.says << "\n" << out;
      // The graphics calls (no graphics layer here: each is refused): the
      // date's string and object, with date printing the time's too.
      std::size_t calls = 0;
      for (std::size_t at = out.find("No Graphics was registered."); at != std::string::npos;
           at = out.find("No Graphics was registered.", at + 1))
        ++calls;
      EXPECT_EQ(calls, k.print == 3 ? 4u : 2u) << out;
    }
    ASSERT_EQ(app_timer_register(2, App_Rec_Timer_TimeStamp), 0);
    const std::string out = logged([] {
      for (int i = 0; i < 8; ++i) app_timer_dispatch(2);
    });
    std::size_t n = 0;
    for (std::size_t at = out.find("App_Rec_OSD_Stamp()"); at != std::string::npos;
         at = out.find("App_Rec_OSD_Stamp()", at + 1))
      ++n;
    EXPECT_EQ(n, 7u) << "six ticks and the redraw of the removal\n" << out;
    EXPECT_EQ(App_Rec_State.stamp_shown, 0u);
  });
}

// The record start's stamp: the movie blend only with date printing or a
// stamp overlay on; the date stamp for a movie always.
TEST(AppRecKeys, TheRecordStartStamp) {
  struct Case {
    uint32_t print;
    uint8_t text, bitmap;
    bool blend;
  };
  const Case cases[] = {{0, 0, 0, false}, {3, 0, 0, true}, {0, 1, 0, true}, {0, 0, 1, true}};
  run([&] {
    for (const Case& k : cases) {
      preview();
      hxc_pref_set(pref_date_print, k.print);
      gsSysStatus.stamp_text_on = k.text;
      gsSysStatus.stamp_bitmap_on = k.bitmap;
      const std::string out = logged([] { App_Func_Stamp(); });
      EXPECT_EQ(out.find("app_gblend_config_video()") != std::string::npos, k.blend) << out;
      EXPECT_NE(out.find("app_stamp_date_time(1)"), std::string::npos) << out;
    }
  });
}

// The self-timer switch toggles the option (above 1 counts as on) and a
// countdown ends when it goes off; the macro delay posts the macro
// release while switch 21 reads 1 (it has no line on this board); the
// warnings register the battery timer.
TEST(AppRecKeys, TheSelfTimerSwitchTheMacroDelayAndTheWarnings) {
  run([] {
    for (const auto& [before, after] : {std::pair<uint32_t, uint32_t>{0, 1}, {1, 0}, {5, 0}}) {
      preview();
      hxc_pref_set(pref_selftimer, before);
      gn_AppFunc_SelftimerCounter = 4;
      App_Func_Switch_SelfTimer();
      EXPECT_EQ(hxc_pref_get(pref_selftimer), after) << before;
      EXPECT_EQ(gn_AppFunc_SelftimerCounter, after == 1 ? 0 : 4) << before;
    }
    gn_AppFunc_SelftimerCounter = 0;
    preview();
    ASSERT_EQ(app_timer_register(2, App_Func_Timer_MacroDelay), 0);
    App_Func_Timer_MacroDelay(1);
    std::vector<uint32_t> got;
    for (uint32_t w = 0; app_msg_receive_timeout(&w, 0) == 0;) got.push_back(w);
    EXPECT_EQ(got, (std::vector<uint32_t>{HMSG_KEY_UP + 0x15}));
    EXPECT_EQ(app_timer_count(2), 0);
    for (auto warn : {App_Func_Warn_BatteryLow, App_Func_Warn_Adaptor}) {
      preview();
      const std::string out = logged([warn] { warn(); });
      EXPECT_NE(out.find("app_timer_register(2)"), std::string::npos) << out;
      EXPECT_EQ(app_timer_count(2), 1);
    }
  });
}

// The flash-charge timer: the icon blinks while the flash charges; the
// charge ends at the first tick the flash reports ready, when a movie
// records (the charger is switched off then), or after 61 ticks without
// it. Each end leaves the icon steady and the timer removed.
TEST(AppRecKeys, TheFlashChargeTimerEndsWhenReadyOrAfterSixtyOneTicks) {
  run([] {
    struct Case {
      const char* name;
      bool ready, movie;
      int ticks;  // the tick that ends the charge
    };
    for (const Case& c :
         {Case{"ready", true, false, 1}, Case{"movie", false, true, 1}, Case{"never ready", false, false, 61}}) {
      SCOPED_TRACE(c.name);
      app_record_t* r = preview();
      if (c.movie) recording(r);
      hxc_pref_set(pref_flash, 0);
      g_gpio->set_input(HXC_FLASH_GPIO_READY, c.ready);
      HXC_Flash_Set_Charge(1);
      ASSERT_EQ(app_timer_register(HXC_FLASH_TIMER_CLASS, App_Func_Timer_Flash), 0);
      std::string out;
      int tick = 0;
      while (tick < 70 && app_timer_count(HXC_FLASH_TIMER_CLASS) > 0) {
        ++tick;
        out = logged([] { App_Func_Timer_Flash(1); });
        if (app_timer_count(HXC_FLASH_TIMER_CLASS) > 0) {
          EXPECT_NE(out.find("charge(1)"), std::string::npos) << tick << "\n" << out;
        }
      }
      EXPECT_EQ(tick, c.ticks);
      EXPECT_EQ(app_timer_count(HXC_FLASH_TIMER_CLASS), 0);
      EXPECT_NE(out.find("HXC_GUI_Preview_Flash(1)"), std::string::npos) << out;
      if (c.ready || c.movie) {
        EXPECT_EQ(HXC_Flash_Charge_State(), 0u);
      }
      EXPECT_EQ(out.find("charge(1)"), std::string::npos) << out;
      if (c.movie) continue;
      // The next charge has its whole time again: 60 ticks still charge.
      g_gpio->set_input(HXC_FLASH_GPIO_READY, false);
      ASSERT_EQ(app_timer_register(HXC_FLASH_TIMER_CLASS, App_Func_Timer_Flash), 0);
      for (int i = 0; i < 60; ++i) App_Func_Timer_Flash(1);
      EXPECT_EQ(app_timer_count(HXC_FLASH_TIMER_CLASS), 1);
      app_timer_unregister(HXC_FLASH_TIMER_CLASS, App_Func_Timer_Flash);
    }
  });
}

// The battery warning's timer: the icon hidden on odd ticks and shown on
// even ones, removed at the fifth; its removal shows the icon under the
// record screen's rules there, and hides it on another screen.
TEST(AppRecKeys, TheBatteryWarningBlinksFiveTicks) {
  run([] {
    for (int screen : {APP_REC, APP_MENU, APP_MTIME}) {
      SCOPED_TRACE(screen);
      preview();
      app_set_cur_index(screen);
      ASSERT_EQ(app_timer_register(2, App_Func_Timer_BatteryLow), 0);
      std::vector<std::string> ticks;
      for (int i = 0; i < 5; ++i) ticks.push_back(logged([] { App_Func_Timer_BatteryLow(1); }));
      for (int i = 0; i < 4; ++i) {
        const char* want = i % 2 == 0 ? "HXC_GUI_Battery(0, 0, 0)" : "HXC_GUI_Battery(1, 0, 0)";
        EXPECT_NE(ticks[i].find(want), std::string::npos) << i << "\n" << ticks[i];
      }
      EXPECT_EQ(app_timer_count(2), 0) << "removed at the fifth tick";
      // The removal's call (event 2) comes last in the fifth tick's log.
      const std::string& last = ticks[4];
      const std::size_t removal = last.find("App_Func_Timer_BatteryLow(2)");
      ASSERT_NE(removal, std::string::npos) << last;
      const char* restored = screen == APP_MTIME ? "HXC_GUI_Battery(0, 0, 0)" : "HXC_GUI_Battery(1, 0, 0)";
      EXPECT_NE(last.find(restored, removal), std::string::npos) << last;
    }
  });
}

// A start refused for the card's lock, the battery or the card's state, of
// a recording and of a pre-recording, and the battery's stop of a running
// recording, end motion detection (its preference goes to off, 1): the
// detector would press record again every two seconds otherwise. A zoom
// moving at the battery's stop is stopped, so the stop's own press is not
// refused.
TEST(AppRecKeys, ARefusedStartAndTheBatteryStopEndMotionDetection) {
  struct Case {
    const char* name;
    bool prerecord, wp, battery_out, recording;
    const char* logged;
  };
  const Case cases[] = {
      {"record_card_locked", false, true, false, false, "App_Func_Warn_Card"},
      {"record_battery_out", false, false, true, false, "App_Func_Warn_BatteryLow"},
      {"prerecord_card_locked", true, true, false, false, "App_Func_Warn_Card"},
      {"prerecord_battery_out", true, false, true, false, "App_Func_Warn_BatteryLow"},
      // No usable card (the card check's other answers).
      {"record_no_card", false, false, false, false, "status = -1, free_length = "},
      {"prerecord_no_card", true, false, false, false, "status = -1, free_length = "},
      {"battery_stops_the_recording", false, false, true, true, "auto stop record at battery low"},
  };
  run([&] {
    gpio_init();
    g_gpio->set_input(74, true);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      HXC_OZoom_Stop();
      app_record_t* r = preview();
      if (c.recording) {
        // A zoom moving at the battery's stop: stopped first, so that the
        // stop's own record press is not refused for it.
        HXC_DZoom_Act(0, 0);
        EXPECT_NE(HXC_Zoom_IsOnZoom(), 0);
      }
      hxc_pref_set(pref_motion_detect, 0);
      hxc_pref_set(pref_prerecord, c.prerecord ? 1 : 0);
      gsSysStatus.card_wp = c.wp ? 1 : 0;
      gsSysStatus.battery_level = c.battery_out ? 0 : 3;
      std::string out;
      if (c.recording) {
        recording(r);
        gsSysStatus.record_state = 3;
        out = logged([] { App_Rec_Timer_Recording(1); });
      } else {
        out = logged([] { App_Rec_On_Button_Record(0); });
      }
      EXPECT_NE(out.find(c.logged), std::string::npos) << out;
      EXPECT_EQ(hxc_pref_get(pref_motion_detect), 1u) << out;
      EXPECT_EQ(out.find("Zoom..."), std::string::npos) << out;
      EXPECT_EQ(HXC_Zoom_IsOnZoom(), 0);
      gsSysStatus.card_wp = 0;
      gsSysStatus.battery_level = 3;
    }
  });
}

// The pre-record request stops a moving digital zoom before it sets the
// stream up (the window is coded at the zoom it starts with); a request
// the idle check passes over leaves the zoom alone.
TEST(AppRecKeys, ThePreRecordRequestStopsTheDigitalZoom) {
  struct Case {
    const char* name;
    uint8_t record_state;
    int result;
    bool zooming_after;
  };
  const Case cases[] = {{"in_preview", 1, 0, false}, {"not_in_preview", 3, 0, true}};
  run([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      HXC_OZoom_Stop();
      preview();
      hxc_pref_set(pref_prerecord, 1);
      gsSysStatus.record_state = c.record_state;
      HXC_DZoom_Act(0, 0);
      ASSERT_NE(HXC_Zoom_IsOnZoom(), 0);
      int r = -9;
      const std::string out = logged([&] { r = HXC_Vin_Set_PreRecord(1); });
      EXPECT_EQ(r, c.result) << out;
      EXPECT_EQ(HXC_Zoom_IsOnZoom() != 0, c.zooming_after) << out;
      if (!c.zooming_after) {
        EXPECT_NE(out.find("HXC_DZoom_Stop()"), std::string::npos) << out;
      }
    }
    HXC_OZoom_Stop();
  });
}

// The pre-record switch by the menu setting, the request and the record
// state, on the movie record pipe: without pre-record in the menu nothing
// is started or stopped (-1); a start only from the preview (any non-zero
// request), with the 3000 ms window and the start sent; a stop only of a
// running pre-record, back to preview with the window 0; a recording, or a
// preview asked to stop, is left as it is.
TEST(AppRecKeys, ThePreRecordSwitchByMenuRequestAndState) {
  struct Case {
    const char* name;
    uint32_t menu;
    int on;
    uint8_t state;
    int result;
    uint8_t state_after;
    const char* says;      // a line the switch logs
    const char* not_says;  // a line it must not log
    uint32_t sent;         // the state request sent to the recorder (0: none)
    int32_t window;        // the pre-record window sent (-1: none)
  };
  const Case cases[] = {
      {"menu_off_start", 0, 1, 1, -1, 1, "pre_record is not set in menu", "enable PreRecord", 0, -1},
      {"menu_off_stop", 0, 0, 2, -1, 2, "pre_record is not set in menu", "disable PreRecord", 0, -1},
      {"start_in_preview", 1, 1, 1, 0, 2, "set pre record time = 3000", "not set in menu", MW_REC_TO_STATE_10, 3000},
      {"start_by_any_non_zero", 1, 2, 1, 0, 2, "enable PreRecord", "disable PreRecord", MW_REC_TO_STATE_10, 3000},
      {"start_while_recording", 1, 1, 3, 0, 3, "HXC_Vin_Set_PreRecord(1)", "enable PreRecord", 0, -1},
      {"stop_of_the_pre_record", 1, 0, 2, 0, 1, "set pre record time = 0", "enable PreRecord", MW_REC_TO_STATE_1, 0},
      {"stop_in_preview", 1, 0, 1, 0, 1, "HXC_Vin_Set_PreRecord(0)", "disable PreRecord", 0, -1},
      {"stop_while_recording", 1, 0, 3, 0, 3, "HXC_Vin_Set_PreRecord(0)", "disable PreRecord", 0, -1},
  };
  run([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      app_record_t* r = preview();
      app_rec_ids.pipe = 1;
      app_pipe_create_rec_pipe(1);
      hxc_pref_set(pref_prerecord, c.menu);
      gsSysStatus.record_state = c.state;
      g_sent.clear();
      int res = -9;
      const std::string out = logged([&] { res = HXC_Vin_Set_PreRecord(c.on); });
      EXPECT_EQ(res, c.result) << out;
      EXPECT_EQ(gsSysStatus.record_state, c.state_after) << out;
      EXPECT_NE(out.find(c.says), std::string::npos) << out;
      EXPECT_EQ(out.find(c.not_says), std::string::npos) << out;
      uint32_t request = 0;
      int32_t window = -1;
      for (const auto& [code, p2] : g_sent) {
        if (code == MW_REC_TO_STATE_1 || code == MW_REC_TO_STATE_10) request = code;
        if (code == MW_REC_SET_PRERECORD_LIMIT) window = static_cast<int32_t>(p2);
      }
      EXPECT_EQ(request, c.sent) << out;
      EXPECT_EQ(window, c.window) << out;
      EXPECT_EQ((r->aflags & APP_FLAG_PRERECORD_STARTING) != 0, c.sent == MW_REC_TO_STATE_10) << out;
    }
  });
}

// The recording's second: the self-timer lamp blinks (its level flips at
// each tick) unless the record application's sound-suppress word is set,
// when it stays; with the word set a sound is neither played nor waited
// for, without it the warning tone plays and its wait passes.
TEST(AppRecKeys, TheSoundSuppressWordHoldsTheLampAndTheSounds) {
  struct Case {
    const char* name;
    uint32_t suppress;
    bool blinks, plays;
  };
  const Case cases[] = {{"sounds_allowed", 0, true, true}, {"sounds_suppressed", 1, false, false}};
  run([&] {
    gpio_init();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      app_record_t* r = preview();
      recording(r);
      gsSysStatus.record_state = 3;
      gsSysStatus.battery_level = 3;
      rec_sound_suppress = c.suppress;
      HXC_Led_SetSelf(1);
      std::vector<uint32_t> levels;
      for (int i = 0; i < 4; ++i) {
        App_Rec_Timer_Recording(1);
        levels.push_back(HXC_Led_State()->self);
      }
      const std::vector<uint32_t> blink = {0, 1, 0, 1}, still = {1, 1, 1, 1};
      EXPECT_EQ(levels, c.blinks ? blink : still);
      EXPECT_EQ(g_gpio->level(HXC_LED_GPIO_SELF), levels.back() != 0);
      HXC_Audio_Reset();
      SYSTIM t0{}, t1{};
      get_tim(&t0);
      HXC_Audio_Play_File(4, 300);
      get_tim(&t1);
      const uint32_t waited = t1.ltime - t0.ltime;
      EXPECT_EQ(HXC_Audio_Played(4), c.plays ? 1u : 0u);
      EXPECT_EQ(waited >= 300, c.plays) << "waited " << waited << " ms";
      rec_sound_suppress = 0;
    }
  });
}

// The preview's indications carry the zoom bar while the zoom is away from
// the wide end and hide the bar they drew once the zoom is back there;
// while recording they change nothing; the bar of a zoom key is left to
// its own timer. The zoom runs at
// the preview's speed (twice the lens's maximum) from the preview on.
namespace {
uint32_t g_zoom_point = 0;
int zoom_lens_info(LENS_INFO* i) {
  std::memset(i, 0, sizeof *i);
  i->zoom_wide = 0;
  i->zoom_tele = 2851;
  i->zoom_speed_max = 900;
  return 0;
}
int zoom_lens_status(lens_zoom_status* z) {
  std::memset(z, 0, sizeof *z);
  z->point = g_zoom_point;
  return 0;
}
}  // namespace

TEST(AppRecKeys, ThePreviewShowsTheZoomBarAwayFromTheWideEnd) {
  struct Case {
    const char* name;
    uint32_t point;
    bool recording, key_bar;
    const char* says;  // nullptr: no zoom bar call
  };
  const Case cases[] = {
      {"wide_end_nothing_drawn", 0, false, false, nullptr},
      {"half_way", 1415, false, false, "HXC_GUI_Preview_Zoom(1, 49, "},
      {"tele_end", 2830, false, false, "HXC_GUI_Preview_Zoom(1, 99, "},
      {"back_at_the_wide_end", 0, false, false, "HXC_GUI_Preview_Zoom(0, 0, 0)"},
      {"wide_end_again", 0, false, false, nullptr},
      {"recording", 1415, true, false, nullptr},
      {"zoom_key_bar_up", 1415, false, true, nullptr},
  };
  run([&] {
    static LENS_OPS ops;
    std::memset(&ops, 0, sizeof ops);
    ops.get_info = zoom_lens_info;
    ops.get_zoom_status = zoom_lens_status;
    ASSERT_EQ(lens_register(&ops), 0);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      app_record_t* r = preview();
      const std::string init = logged([] { HXC_Zoom_Init(); });
      EXPECT_NE(init.find("oz_max_speed = 1800"), std::string::npos) << init;
      if (c.recording) recording(r);
      if (c.key_bar) r->aflags |= APP_FLAG_ZOOM_OSD;
      g_zoom_point = c.point;
      const std::string out = logged([] { App_Rec_OSD_Preview(1); });
      if (c.says != nullptr) {
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
      } else {
        EXPECT_EQ(out.find("HXC_GUI_Preview_Zoom("), std::string::npos) << out;
      }
    }
    lens_clear();
  });
}
