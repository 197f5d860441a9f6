// The application framework on the kernel in virtual time: mode switches of
// the record chain with their start and stop calls, a refused switch kept
// for later; the timer classes' periods, unregistration inside a dispatch,
// class 0 kept by unregister-all and a ninth handler refused; the key
// guard of the first 2.5 s; the key layer's GPIO timing and a disabled key
// layer; the APP_BUTTON task's timing of remote, zoom and auto-repeat keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel.h"
#include "kernel_port.h"
#include "sim/harness/harness.h"
#include "sim/soc/gpio.h"
#include "src/app/input/app_button.h"
#include "src/init/app_main.h"
#include "src/app/framework/app_msg.h"
#include "src/app/framework/app_record.h"
#include "src/app/framework/app_timer.h"
#include "src/app/input/button.h"
#include "src/app/input/hxc_button.h"
#include "src/base/app_log.h"
#include "src/base/printk.h"

namespace {

uint32_t now_ms() {
  SYSTIM t{};
  get_tim(&t);
  return t.ltime;
}

// Runs body in a task on a fresh machine; the framework's state at its
// power-on values.
void run(const std::function<void(harness::KernelRig&)>& body, sim::Time limit = 120 * sim::kSec) {
  harness::KernelRig rig;
  const sim::RunResult r = rig.run_task(
      [&] {
        app_dbg_set_mask(0);
        app_record_reset();
        app_main_reset();
        HXC_Button_Reset();
        ASSERT_EQ(app_msg_init(), 0);
        app_init_timer_service();
        body(rig);
      },
      limit);
  EXPECT_EQ(r, sim::RunResult::Condition) << rig.report();
  app_msg_set_observer(nullptr);
}

// ---- record chain -----------------------------------------------------

std::vector<std::string> g_calls;
app_record_t g_rec[APP_RECORDS];

template <int I>
int start_of() {
  g_calls.push_back("start " + std::to_string(I));
  g_rec[I].gflags |= AFLAGS_START | AFLAGS_READY;
  return 0;
}
template <int I>
int stop_of() {
  g_calls.push_back("stop " + std::to_string(I));
  return 0;
}
template <int I>
int message_of(uint32_t w) {
  g_calls.push_back("msg " + std::to_string(I) + " " + std::to_string(w == HMSG_BLOCK_MODE_CHANGE));
  return 0;
}

template <int I>
void install(uint32_t tier, uint32_t gflags) {
  g_rec[I] = app_record_t{I, tier, 0, 0, 0, gflags, 0, message_of<I>, App_Change_Mode, start_of<I>, stop_of<I>};
  app_record_set(I, &g_rec[I]);
}

// The main record, the record application with the menu pushed on it.
void menu_over_record() {
  install<APP_MAIN>(0, 0x106);
  install<APP_REC>(1, 0);
  install<APP_PB_IMAGE>(1, 0);
  install<APP_PB_MAIN>(1, 0);
  install<APP_CHARGE>(1, 0);
  install<APP_MENU>(2, APP_GFLAG_COVER);
  app_set_cur_index(APP_MAIN);
  App_Change_Mode(APP_REC);
  App_Change_Mode(APP_MENU);
  g_calls.clear();
}

struct SwitchCase {
  const char* name;
  bool busy;               // the record application is busy
  std::vector<int> modes;  // App_Change_Mode calls in order
  std::vector<std::string> calls;
  int current;
  uint32_t main_child;
  int blocked;
};

class AppSwitch : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(AppSwitch, ChainAndCallsInOrder) {
  const SwitchCase& c = GetParam();
  run([&](harness::KernelRig&) {
    menu_over_record();
    if (c.busy) g_rec[APP_REC].gflags |= APP_GFLAG_BUSY;
    for (int m : c.modes) EXPECT_EQ(App_Change_Mode(m), 0);
    EXPECT_EQ(g_calls, c.calls);
    EXPECT_EQ(app_get_cur_index(), c.current);
    EXPECT_EQ(g_rec[APP_MAIN].child, c.main_child);
    EXPECT_EQ(gsSysStatus.BlockModeChanged, c.blocked);
  });
}

INSTANTIATE_TEST_SUITE_P(Records, AppSwitch,
                         ::testing::Values(
                             // The menu is popped, the record application replaced by image
                             // playback.
                             SwitchCase{"MenuToImagePlayback",
                                        false,
                                        {APP_PB_IMAGE},
                                        {"stop 13", "stop 4", "start 7"},
                                        APP_PB_IMAGE,
                                        APP_PB_IMAGE,
                                        0},
                             // Back to the started parent: only the menu stops; it covered the
                             // parent, so the parent starts again.
                             SwitchCase{
                                 "MenuBackToItsParent", false, {APP_REC}, {"stop 13", "start 4"}, APP_REC, APP_REC, 0},
                             // Refused while busy: remembered, the menu told at once; 2 (power
                             // down) is never replaced.
                             SwitchCase{"BlockedFiveThenTwoKeepsTwo",
                                        true,
                                        {APP_PB_MAIN, APP_CHARGE, APP_REC},
                                        {"msg 13 1", "msg 13 1", "stop 13", "start 4"},
                                        APP_REC,
                                        APP_REC,
                                        APP_CHARGE}),
                         [](const ::testing::TestParamInfo<SwitchCase>& i) { return std::string(i.param.name); });

TEST(AppSwitchBlocked, DoBlockedCarriesTheRefusedSwitchOutOnceIdle) {
  run([](harness::KernelRig&) {
    menu_over_record();
    App_Change_Mode(APP_REC);  // back to the record application
    g_rec[APP_REC].gflags |= APP_GFLAG_BUSY;
    App_Change_Mode(APP_PB_MAIN);
    EXPECT_EQ(gsSysStatus.BlockModeChanged, APP_PB_MAIN);
    EXPECT_EQ(app_do_blocked(), -1) << "still busy";
    g_rec[APP_REC].gflags &= ~APP_GFLAG_BUSY;
    g_calls.clear();
    EXPECT_EQ(app_do_blocked(), 1);
    EXPECT_EQ(app_get_cur_index(), APP_PB_MAIN);
    EXPECT_EQ(gsSysStatus.BlockModeChanged, 0);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"stop 4", "start 5"}));
  });
}

TEST(AppRecords, MresIndexFollowsTheInputSource) {
  run([](harness::KernelRig&) {
    gsSysStatus.input_source = 0;
    EXPECT_EQ(app_get_mres_index(0x80000003u), 28u);
    EXPECT_EQ(app_get_mres_index(0xc0000002u), 35u);
    gsSysStatus.input_source = 5;
    EXPECT_EQ(app_get_mres_index(0x80000003u), 0x80000003u);
    EXPECT_EQ(app_get_mres_index(0x40000001u), 26u);
  });
}

// ---- main loop ---------------------------------------------------------

// The loop's dispatch for everything in the queue until `until` (ms).
void pump_until(uint32_t until) {
  for (;;) {
    const int32_t left = static_cast<int32_t>(until - now_ms());
    if (left <= 0) return;
    uint32_t w = 0;
    if (app_msg_receive_timeout(&w, left) == E_OK) app_msg_dispatch(w);
  }
}

std::vector<uint32_t> g_seen;
int seen_message(uint32_t w) {
  g_seen.push_back(w);
  return 0;
}

TEST(AppMainLoop, KeysOfTheFirstTwoAndAHalfSecondsAreDroppedAndRemapped) {
  run([](harness::KernelRig&) {
    install<APP_MAIN>(0, 0x106);
    g_rec[APP_MAIN].on_message = seen_message;
    g_seen.clear();
    dly_tsk(1000);
    EXPECT_EQ(app_msg_dispatch(HMSG_KEY_DOWN + 0x11), -1) << "dropped";
    EXPECT_TRUE(g_seen.empty());
    EXPECT_EQ(app_main_key_guard(), 1u);
    dly_tsk(1600);
    // The raw zoom key is delivered remapped, the guard is cleared for good.
    app_msg_dispatch(HMSG_KEY_DOWN + 0x04);
    app_msg_dispatch(HMSG_KEY_UP + 0x05);
    app_msg_dispatch(HMSG_KEY_DOWN + 0x0e);
    app_msg_dispatch(HMSG_TIMER + 7);
    EXPECT_EQ(g_seen, (std::vector<uint32_t>{0xf000000fu, 0xf0000810u, 0xf000000eu, 0xf8000007u}));
    EXPECT_EQ(app_main_key_guard(), 0u);
  });
}

// ---- timers ------------------------------------------------------------

std::vector<uint32_t> g_ticks_a, g_ticks_b;
int g_unregistered = 0;
void tick_a(int e) {
  if (e == 1) g_ticks_a.push_back(now_ms());
  if (e == 2) ++g_unregistered;
}
void tick_b(int e) {
  if (e == 1) g_ticks_b.push_back(now_ms());
  if (e == 2) ++g_unregistered;
}
// Unregisters itself on its third tick.
int g_self_ticks = 0;
void self_off(int e) {
  if (e == 1 && ++g_self_ticks == 3) app_timer_unregister(4, self_off);
  if (e == 2) g_calls.push_back("self 2");
}

TEST(AppTimers, ClassPeriodsInVirtualTime) {
  run([](harness::KernelRig&) {
    g_ticks_a.clear();
    g_ticks_b.clear();
    const uint32_t t0 = now_ms();
    ASSERT_EQ(app_timer_register(4, tick_a), 0);
    ASSERT_EQ(app_timer_register(4, tick_a), 0) << "twice: one slot";
    ASSERT_EQ(app_timer_register(1, tick_b), 0);
    EXPECT_EQ(app_timer_count(4), 1);
    pump_until(t0 + 2050);
    ASSERT_EQ(g_ticks_a.size(), 20u);
    for (size_t i = 1; i < g_ticks_a.size(); ++i) EXPECT_EQ(g_ticks_a[i] - g_ticks_a[i - 1], 100u) << i;
    ASSERT_EQ(g_ticks_b.size(), 2u);
    EXPECT_EQ(g_ticks_b[1] - g_ticks_b[0], 1000u);
    // The last handler's removal stops the class: no tick after it.
    EXPECT_EQ(app_timer_unregister(1, tick_b), 0);
    EXPECT_EQ(app_timer_cyclic_id(1), 0);
    pump_until(now_ms() + 1500);
    EXPECT_EQ(g_ticks_b.size(), 2u);
  });
}

TEST(AppTimers, UnregisterInsideTheDispatchAndUnregisterAll) {
  run([](harness::KernelRig&) {
    g_calls.clear();
    g_self_ticks = 0;
    g_ticks_a.clear();
    g_ticks_b.clear();
    g_unregistered = 0;
    ASSERT_EQ(app_timer_register(4, self_off), 0);
    ASSERT_EQ(app_timer_register(4, tick_a), 0);
    ASSERT_EQ(app_timer_register(0, tick_b), 0);
    pump_until(now_ms() + 550);
    EXPECT_EQ(g_self_ticks, 3);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"self 2"})) << "called with 2 inside its dispatch";
    EXPECT_EQ(g_ticks_a.size(), 5u) << "the slot after it still runs";
    EXPECT_EQ(app_timer_unregister_all(), 0);
    EXPECT_EQ(g_unregistered, 0) << "handlers are not called with 2";
    EXPECT_EQ(app_timer_count(4), 0);
    EXPECT_EQ(app_timer_count(0), 1) << "class 0 kept";
    pump_until(now_ms() + 10100);
    EXPECT_EQ(g_ticks_a.size(), 5u);
    EXPECT_EQ(g_ticks_b.size(), 1u) << "class 0 still ticks, every 10 s";
  });
}

template <int N>
void nth(int) {}

TEST(AppTimers, NinthHandlerAndBadCallsAreRefused) {
  run([](harness::KernelRig&) {
    app_timer_handler_t h[9] = {nth<0>, nth<1>, nth<2>, nth<3>, nth<4>, nth<5>, nth<6>, nth<7>, nth<8>};
    for (int i = 0; i < 8; ++i) ASSERT_EQ(app_timer_register(2, h[i]), 0) << i;
    EXPECT_EQ(app_timer_register(2, h[8]), -1) << "no ninth slot";
    EXPECT_EQ(app_timer_count(2), 8);
    EXPECT_EQ(app_timer_register(8, h[0]), -1);
    EXPECT_EQ(app_timer_register(1, nullptr), -1);
    EXPECT_EQ(app_timer_unregister(3, h[0]), -1) << "a class without handlers";
    EXPECT_EQ(app_timer_unregister(2, nth<9>), 0) << "not there: logged only";
    EXPECT_EQ(app_timer_dispatch(5), -1);
    EXPECT_EQ(app_timer_register(7, h[0]), 0);
    EXPECT_EQ(app_timer_cyclic_id(7), 0) << "class 7 has no period";
  });
}

// ---- keys --------------------------------------------------------------

struct Posted {
  uint32_t word;
  uint32_t ms;
};
std::vector<Posted> g_posted;
uint32_t g_t0 = 0;
void record_post(uint32_t w) {
  if (w == HMSG_TOUCH_PEN) return;
  SYSTIM t{};
  kernel_time(&t);
  g_posted.push_back(Posted{w, t.ltime - g_t0});
}

// The key modules at start-up, with the table of the second start-up
// phase and the APP_BUTTON module enabled; every posted word recorded.
void keys_up() {
  ASSERT_EQ(button_module_start(), 0);
  ASSERT_EQ(APP_BUTTON_Create(), 0);
  APP_BUTTON_Set_Table(APP_BUTTON_SET_KEY_COUNT, APP_BUTTON_KEYS_USED);
  APP_BUTTON_Set_Table(APP_BUTTON_SET_COMB_TIME, 1500);
  APP_BUTTON_Set_Table(APP_BUTTON_SET_REPEAT, 500);
  APP_BUTTON_Set_Table(APP_BUTTON_SET_TABLE, reinterpret_cast<uintptr_t>(APP_BUTTON_Build_Table()));
  APP_BUTTON_Enable();
  g_posted.clear();
  app_msg_set_observer(record_post);
  dly_tsk(200);
  g_t0 = now_ms();
}

std::string words(const std::vector<Posted>& v) {
  std::string s;
  char b[40];
  for (const Posted& p : v) {
    std::snprintf(b, sizeof b, "%08x@%u ", static_cast<unsigned>(p.word), static_cast<unsigned>(p.ms));
    s += b;
  }
  return s;
}

struct KeyCase {
  const char* name;
  // Reports to the button module: {ms after the start, key, kind}, or an
  // IR code {ms, code, -1}.
  struct Step {
    uint32_t ms;
    uint32_t what;
    int kind;
  };
  std::vector<Step> steps;
  uint32_t type;  // 0: the build's table, else the row's type is set
  uint32_t run_ms;
  std::vector<Posted> want;  // +- 20 ms (the task's 10 ms steps)
};

class AppButtonTiming : public ::testing::TestWithParam<KeyCase> {};

TEST_P(AppButtonTiming, PostsAsItsTypeSays) {
  const KeyCase& c = GetParam();
  run([&](harness::KernelRig&) {
    keys_up();
    if (c.type) {
      for (const auto& s : c.steps)
        if (s.kind >= 0) APP_BUTTON_Set_Table(APP_BUTTON_SET_TYPE + s.what, c.type);
    }
    for (const auto& s : c.steps) {
      const int32_t wait = static_cast<int32_t>(g_t0 + s.ms - now_ms());
      if (wait > 0) dly_tsk(static_cast<RELTIM>(wait));
      if (s.kind < 0) {
        HXC_Button_IR_Callback(s.what);
      } else {
        button_report(static_cast<int>(s.what), s.kind);
      }
    }
    dly_tsk(static_cast<RELTIM>(g_t0 + c.run_ms - now_ms()));
    APP_BUTTON_Disable();
    ASSERT_EQ(g_posted.size(), c.want.size()) << words(g_posted);
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(g_posted[i].word, c.want[i].word) << i << ": " << words(g_posted);
      EXPECT_NEAR(static_cast<double>(g_posted[i].ms), static_cast<double>(c.want[i].ms), 20.0)
          << i << ": " << words(g_posted);
    }
  });
}

// Remote frames every 110 ms for about 2 s from 0.
std::vector<KeyCase::Step> zoom_held() {
  std::vector<KeyCase::Step> s = {{0, 0xa25d7689u, -1}};
  for (uint32_t t = 110; t <= 1980; t += 110) s.push_back({t, 0, -1});
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, AppButtonTiming,
    ::testing::Values(
        // The remote's UP (raw 0, type 0xf8, no repeat bit): one press per
        // frame more than 100 ms after the last accepted one, the release
        // 400 ms after the last frame; a repeat frame is ignored.
        KeyCase{"RemoteDirectionPressAndRelease",
                {{0, 0xa25d8f70u, -1}, {50, 0xa25d8f70u, -1}, {160, 0xa25d8f70u, -1}, {270, 0, -1}},
                0,
                1200,
                {{0xf0000000u, 0}, {0xf0000000u, 160}, {0xf0000800u, 560}}},
        // The remote's zoom (raw 4, type 0xf5, repeat bit set) held for 2 s:
        // one press, the release 350 ms after the last repeat frame.
        KeyCase{"RemoteZoomHeldTwoSeconds", zoom_held(), 0, 3000, {{0xf0000004u, 0}, {0xf0000804u, 1980 + 350}}},
        // An auto-repeat key held: presses again at 1000, 1010, 1500, 2000 ms.
        KeyCase{"AutoRepeatWhileHeld",
                {{0, 0x12, 0}, {2100, 0x12, 1}},
                APP_BUTTON_TYPE_REPEAT,
                2300,
                {{0xf0000012u, 0},
                 {0xf0000012u, 1010},
                 {0xf0000012u, 1020},
                 {0xf0000012u, 1510},
                 {0xf0000012u, 2010},
                 {0xf0000812u, 2100}}},
        // The remote's code shared by MODE and KEY_1B gives MODE.
        KeyCase{"SharedRemoteCodeGivesMode", {{0, 0xa25d0ff0u, -1}}, 0, 300, {{0xf0000014u, 0}}}),
    [](const ::testing::TestParamInfo<KeyCase>& i) { return std::string(i.param.name); });

// Sets a GPIO key's pin as the board wires it (down = low, the power
// switch down = high).
void gpio_key(harness::KernelRig& rig, unsigned pin, bool down) { rig.gpio().set_input(pin, pin == 30 ? down : !down); }

// Every key released, the power switch on, the cover open; the ADC keys
// not polled (this rig has no power controller).
void keys_idle(harness::KernelRig& rig) {
  HXC_Button_ADC_Set_Interval(0x100);
  for (const HXC_GPIO_KEY* k = HXC_Button_GPIO_Table(); k->key != -1; ++k) gpio_key(rig, k->gpio, false);
}

std::vector<std::pair<int, int>> g_reports;
void record_report(int key, int kind) { g_reports.push_back({key, kind}); }

// The poll called by hand, n times.
void polls(int n) {
  for (int i = 0; i < n; ++i) HXC_Button_Poll();
}

TEST(KeyLayer, TeleHeldBackWithinEightPollsShutterTwoNot) {
  run([](harness::KernelRig& rig) {
    keys_idle(rig);
    ASSERT_EQ(button_module_start(), 0);
    g_reports.clear();
    button_register_handler(record_report);
    polls(40);                // the press delay has run out
    gpio_key(rig, 43, true);  // SHUT1
    polls(4);
    ASSERT_EQ(g_reports, (std::vector<std::pair<int, int>>{{0x12, 0}}));
    // TELE within 8 GPIO polls (the GPIO poll runs on ticks with bit 1 set:
    // every other pair of polls) is held back, SHUT2 is not.
    gpio_key(rig, 31, true);
    gpio_key(rig, 42, true);
    polls(4);
    EXPECT_EQ(g_reports, (std::vector<std::pair<int, int>>{{0x12, 0}, {0x13, 0}}));
    polls(16);
    EXPECT_EQ(g_reports.back(), (std::pair<int, int>{0x0f, 0})) << "accepted once the delay has passed";
    gpio_key(rig, 31, false);
    polls(4);
    EXPECT_EQ(g_reports.back(), (std::pair<int, int>{0x0f, 1}));
    button_unregister_handler(record_report);
  });
}

// The key layer's operations: both report entries reach the handlers of
// the button module in slot order, whichever source uses them (the
// remote's callback and the shell the one, the GPIO poll the other); the
// six hooks for the board change nothing (a key pressed after them is
// reported as before) and two of them answer 0.
TEST(KeyLayer, BothReportEntriesReachTheHandlersAndTheHooksChangeNothing) {
  run([](harness::KernelRig& rig) {
    keys_idle(rig);
    ASSERT_EQ(button_module_start(), 0);
    g_reports.clear();
    button_register_handler(record_report);
    const HXC_BUTTON_OPS* ops = HXC_Button_Ops();
    ASSERT_NE(ops, nullptr);
    struct Case {
      void (*entry)(int, int);
      int key, kind;
    };
    for (const Case& c : {Case{ops->report_ir, 0x13, 0}, Case{ops->report_keys, 0x11, 1}, Case{ops->report_ir, 0x1d, 2},
                          Case{ops->report_keys, 0x0f, 0}}) {
      ASSERT_NE(c.entry, nullptr);
      g_reports.clear();
      c.entry(c.key, c.kind);
      EXPECT_EQ(g_reports, (std::vector<std::pair<int, int>>{{c.key, c.kind}})) << c.key;
    }
    g_reports.clear();
    HXC_Button_IR_Callback(0xa25df609u);  // the remote's RECORD
    polls(40);
    gpio_key(rig, 43, true);  // SHUT1
    polls(4);
    const std::vector<std::pair<int, int>> before = g_reports;
    EXPECT_EQ(before, (std::vector<std::pair<int, int>>{{0x11, 0}, {0x12, 0}}));
    for (auto* hook : ops->hook) {
      ASSERT_NE(hook, nullptr);
      hook();
    }
    for (auto* query : ops->query) {
      ASSERT_NE(query, nullptr);
      EXPECT_EQ(query(), 0);
    }
    gpio_key(rig, 43, false);
    polls(4);
    EXPECT_EQ(g_reports.back(), (std::pair<int, int>{0x12, 1})) << "the key still released as before";
    EXPECT_EQ(HXC_Button_Is_Disabled(), 0);
    button_unregister_handler(record_report);
  });
}

// The direct handler where the key poll reports (a cyclic handler): the
// kernel refuses get_tim there, which is printed; the time is read all the
// same, so a second press of the same key within the repeat interval is
// dropped and one after it is posted.
std::string g_console;
void capture_console(const char* s, unsigned n) { g_console.append(s, n); }
volatile int g_cyclic_key = -1;
void report_from_cyclic(VP_INT) {
  if (g_cyclic_key < 0) return;
  button_report(g_cyclic_key, BUTTON_KIND_PRESS);
  g_cyclic_key = -1;
}

TEST(DirectKeyHandler, PressesFromThePollAreTimedThoughGetTimRefuses) {
  run([](harness::KernelRig&) {
    g_console.clear();
    printk_set_output(capture_console);
    ASSERT_EQ(button_module_start(), 0);
    app_button_init();
    app_button_set_interval(300);
    app_button_register();
    g_posted.clear();
    app_msg_set_observer(record_post);
    const T_CCYC c{TA_HLNG | TA_STA, 0, reinterpret_cast<FP>(&report_from_cyclic), 10, 0};
    const ER_ID cyc = acre_cyc(&c);
    ASSERT_GT(cyc, 0);
    g_t0 = now_ms();
    // Presses of RECORD at 0, 100 and 450 ms.
    for (uint32_t at : {0u, 100u, 450u}) {
      const int32_t wait = static_cast<int32_t>(g_t0 + at - now_ms());
      if (wait > 0) dly_tsk(static_cast<RELTIM>(wait));
      g_cyclic_key = 0x11;
      dly_tsk(30);
    }
    stp_cyc(cyc);
    del_cyc(cyc);
    app_button_unregister();
    printk_flush();
    printk_set_output(nullptr);
    ASSERT_EQ(g_posted.size(), 2u) << words(g_posted);
    EXPECT_EQ(g_posted[0].word, 0xf0000011u);
    EXPECT_EQ(g_posted[1].word, 0xf0000011u);
    EXPECT_NEAR(static_cast<double>(g_posted[1].ms), 450.0, 20.0) << words(g_posted);
    EXPECT_NE(g_console.find("get_tim failed (" + std::to_string(E_CTX) + ")"), std::string::npos) << g_console;
  });
}

TEST(KeyLayer, DisabledLayerPostsNothing) {
  run([](harness::KernelRig& rig) {
    keys_idle(rig);
    ASSERT_EQ(button_module_start(), 0);
    g_reports.clear();
    g_posted.clear();
    button_register_handler(record_report);
    app_msg_set_observer([](uint32_t w) { g_posted.push_back(Posted{w, 0}); });
    polls(40);
    const size_t ticks = g_posted.size();
    EXPECT_GT(ticks, 0u) << "the touch tick every third poll";
    HXC_Button_Disable(1);
    gpio_key(rig, 95, true);
    polls(40);
    EXPECT_TRUE(g_reports.empty());
    EXPECT_EQ(g_posted.size(), ticks) << "no key and no touch tick";
    HXC_Button_Disable(0);
    polls(40);
    EXPECT_EQ(g_reports, (std::vector<std::pair<int, int>>{{0x11, 0}}));
    button_unregister_handler(record_report);
  });
}

}  // namespace
