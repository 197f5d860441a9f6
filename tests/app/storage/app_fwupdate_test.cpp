// The firmware-update application's message flow on the boot NAND, with a
// file API of the test's own (the card's files in memory on D:): messages
// before the start are refused; the firmware-update message switches from
// the record application to the popup; yes runs a whole update from the
// card's "vireofwh.bin" while the processing bar and the LEDs are animated
// by timer class 4, and the completion leaves for the charge application;
// no, a failed update and the card's removal return to the record preview
// with nothing programmed; card_fw 3 looks on D:.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernel.h"
#include "src/app/framework/app_async.h"
#include "src/app/storage/app_card.h"
#include "src/init/app_main.h"
#include "src/app/pback/app_pback.h"
#include "src/app/framework/app_record.h"
#include "src/app/image/app_sensor.h"
#include "src/app/framework/app_timer.h"
#include "src/app/screens/hxc_gui.h"
#include "src/app/hxc/hxc_led.h"
#include "src/app/screens/hxc_popup.h"
#include "src/app/screens/app_fwupdate.h"
#include "src/fio/nand/flash_ops.h"
#include "src/fio/nand/flprf.h"
#include "src/fio/nand/fw_part.h"
#include "src/fio/nand/nvd.h"
#include "src/mwcore/mqueue.h"
#include "src/mwcore/mw_slot.h"
#include "tests/fio/mem_fs.h"
#include "tests/fio/nand_rig.h"
#include "tests/support/param_name.h"
#include "tools/fwimg.h"

namespace {

using memfs::g_files;
using nandtest::log_count;
using nandtest::Session;

constexpr uint32_t kEnter = 0xf000000e, kRight = 0xf000000d, kLeft = 0xf000000c;

std::vector<std::uint8_t> bytes(std::uint32_t n, std::uint32_t seed) {
  std::mt19937 g(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(g());
  return v;
}

// A firmware file with a HAL and a DSP image of version 0.2.
std::vector<std::uint8_t> firmware() {
  std::string err;
  std::vector<fwimg::Image> images = {fwimg::make_image(3, bytes(40000, 1)), fwimg::make_image(10, bytes(90000, 2))};
  for (auto& i : images) i.ver_num = 0x00000002;
  return fwimg::build(images, fwimg::default_sizes(), true, &err);
}

// The queue the main loop will read: words posted while a handler runs
// are dispatched afterwards, in order.
std::vector<uint32_t> g_queue;
void queue_word(uint32_t w) { g_queue.push_back(w); }
// Lets the asynchronous operation manager finish what was posted to it
// (the test's task waits; the manager's runs).
void wait_async() {
  for (int i = 0; i < 6000 && app_async_pending() != 0; ++i) dly_tsk(10);
  ASSERT_EQ(app_async_pending(), 0u) << "the asynchronous operation did not finish";
}
int dispatch(uint32_t w) {
  const int r = app_msg_dispatch(w);
  wait_async();
  while (!g_queue.empty()) {
    const uint32_t next = g_queue.front();
    g_queue.erase(g_queue.begin());
    app_msg_dispatch(next);
    wait_async();
  }
  return r;
}

// Stand-ins of the main, record and charge applications.
int g_rec_starts = 0, g_charge_starts = 0;
int rec_start() {
  ++g_rec_starts;
  app_record_get(APP_REC)->gflags |= AFLAGS_START | AFLAGS_READY;
  return 0;
}
int charge_start() {
  ++g_charge_starts;
  app_record_get(APP_CHARGE)->gflags |= AFLAGS_START | AFLAGS_READY;
  return 0;
}
int ignore(uint32_t) { return 0; }
app_record_t g_main, g_rec, g_charge;

// Power-on state of the application, the record application current with
// the card's drive index in card_fw.
void start_apps(int card_fw) {
  // Keys of the first 2.5 s after power-on are dropped by the main loop.
  SYSTIM t{};
  get_tim(&t);
  if (t.ltime < APP_KEY_GUARD_MS) dly_tsk(APP_KEY_GUARD_MS - t.ltime);
  app_record_reset();
  app_init_timer_service();
  mqueue_table_init();
  app_async_op_reset();
  ASSERT_EQ(app_async_op_init(), 0);
  g_main = {APP_MAIN, 0, 0, 0, APP_REC, 0x106, 0, ignore, App_Change_Mode, nullptr, nullptr};
  g_rec = {APP_REC, 1, 0, 0, 0, AFLAGS_START | AFLAGS_READY, 0, ignore, App_Change_Mode, rec_start, nullptr};
  g_charge = {APP_CHARGE, 1, 0, 0, 0, 0, 0, ignore, App_Change_Mode, charge_start, nullptr};
  app_fwupdate.gflags = app_fwupdate.aflags = app_fwupdate.parent = app_fwupdate.previous = 0;
  app_record_set(APP_MAIN, &g_main);
  app_record_set(APP_REC, &g_rec);
  app_record_set(APP_CHARGE, &g_charge);
  app_record_set(APP_FWUPDATE, &app_fwupdate);
  app_set_cur_index(APP_REC);
  gsSysStatus.card_fw = static_cast<uint8_t>(card_fw);
  gsSysCardStatus.cur_slot = static_cast<int8_t>(card_fw + 1);
  g_rec_starts = g_charge_starts = 0;
  g_queue.clear();
  app_msg_set_observer(queue_word);
  HXC_GUI_ProcessingBar_Reset();
  HXC_Led_Reset();
  app_pback_reset();
}

// A preference object in the store, so that the stores are set up before
// the update looks at them.
void store_object() {
  stg_nand_init_locks();
  void* p = nullptr;
  ASSERT_EQ(get_mpl(1, 164, &p), E_OK);
  std::memset(p, 7, 100);
  ASSERT_EQ(nvd_api_save(0, 2, p, 100), 0);
  ASSERT_EQ(nvd_api_save(1, 5, p, 100), 0);
  rel_mpl(1, p);
}

// The DSP entry of the partition table (its version word).
uint32_t dsp_version() {
  std::vector<std::uint8_t> ptb(FW_PART_TABLE_SIZE);
  if (fw_get_part_table(ptb.data()) != 0) return 0xffffffffu;
  const std::uint8_t* e = &ptb[28 * 10];
  return e[4] | (e[5] << 8) | (e[6] << 16) | (static_cast<uint32_t>(e[7]) << 24);
}

TEST(FwUpdateApp, MessagesBeforeTheStartAreLeftToOthers) {
  Session s;
  int r = 0;
  s.boot([&] {
    start_apps(3);
    app_set_cur_index(APP_FWUPDATE);
    r = App_FWUpdate_On_Message(HMSG_ASYNC_OPR_FINISH);
  });
  EXPECT_EQ(r, -1);
  EXPECT_EQ(g_charge_starts, 0);
  EXPECT_EQ(log_count("App_FWUpdate is not start, msg will handled by other APP"), 1);
}

TEST(FwUpdateApp, CompletionIsIgnoredUnlessStartedSinceBoot) {
  Session s;
  s.boot([&] {
    start_apps(3);
    app_set_cur_index(APP_FWUPDATE);
    app_fwupdate.gflags = AFLAGS_START;  // started, but not by App_FWUpdate_Start
    EXPECT_EQ(dispatch(HMSG_ASYNC_OPR_FINISH), 0);
    EXPECT_EQ(app_get_cur_index(), APP_FWUPDATE);
    EXPECT_EQ(dispatch(HMSG_CARD_STATE), 1) << "a card-state change is left to others";
  });
  EXPECT_EQ(g_charge_starts, 0);
}

TEST(FwUpdateApp, YesUpdatesFromTheCardAndLeavesForTheChargeApplication) {
  memfs::reset_files();
  g_files["d:\\vireofwh.bin"] = firmware();
  Session s;
  uint32_t before = 0, after = 0;
  s.boot([&] {
    before = dsp_version();
    start_apps(3);
    dispatch(HMSG_FW_UPDATE);
    ASSERT_EQ(app_get_cur_index(), APP_FWUPDATE);
    const uint32_t g = app_fwupdate.gflags;
    EXPECT_EQ(g & (AFLAGS_INIT | AFLAGS_START | APP_GFLAG_ACTIVE | AFLAGS_READY),
              AFLAGS_INIT | AFLAGS_START | APP_GFLAG_ACTIVE | AFLAGS_READY);
    EXPECT_EQ(app_fwupdate.aflags, FWUP_AFLAG_POPUP);
    EXPECT_NE(HXC_Popup_Active(), nullptr);
    EXPECT_EQ(app_record_get(APP_REC)->gflags & AFLAGS_START, 0u) << "the record application was left";

    // Yes: the update runs from the card (here within the command).
    app_msg_set_observer([](uint32_t w) {
      g_queue.push_back(w);
      // While the update runs: busy, animated, the popup gone.
      EXPECT_EQ(app_fwupdate.gflags & APP_GFLAG_BUSY, APP_GFLAG_BUSY);
      EXPECT_EQ(app_fwupdate.aflags, FWUP_AFLAG_RUNNING);
      EXPECT_EQ(app_timer_count(FWUP_TIMER_CLASS), 1);
      EXPECT_EQ(HXC_Popup_Active(), nullptr);
      EXPECT_EQ(HXC_GUI_ProcessingBar_State()->show, 1);
      EXPECT_EQ(HXC_GUI_ProcessingBar_State()->state, 1);
      EXPECT_EQ(app_get_cur_index(), APP_FWUPDATE) << "the completion waits in the queue";
    });
    EXPECT_EQ(app_msg_dispatch(kLeft), 0) << "the popup takes the keys";
    ASSERT_TRUE(g_queue.empty());
    EXPECT_EQ(app_msg_dispatch(kEnter), 0);
    wait_async();
    ASSERT_EQ(g_queue, std::vector<uint32_t>{HMSG_ASYNC_OPR_FINISH});
    g_queue.clear();
    app_msg_set_observer(queue_word);

    // Two ticks of timer class 4 toggle the three LEDs and advance the bar.
    dispatch(HMSG_TIMER_BASE + FWUP_TIMER_CLASS);
    const HXC_LED_STATE* led = HXC_Led_State();
    EXPECT_EQ(led->led93 + led->led92 + led->self, 0u);
    EXPECT_EQ(HXC_GUI_ProcessingBar_State()->state, 0);
    dispatch(HMSG_TIMER_BASE + FWUP_TIMER_CLASS);
    EXPECT_EQ(led->led93 + led->led92 + led->self, 3u);

    dispatch(HMSG_ASYNC_OPR_FINISH);
    EXPECT_EQ(app_get_cur_index(), APP_CHARGE);
    after = dsp_version();
    EXPECT_EQ(app_timer_count(FWUP_TIMER_CLASS), 0);
    EXPECT_EQ(HXC_GUI_ProcessingBar_State()->show, 0) << "the bar is hidden when the timer is removed";
    EXPECT_EQ(app_fwupdate.gflags & (APP_GFLAG_BUSY | AFLAGS_START | APP_GFLAG_ACTIVE | AFLAGS_READY), 0u);
    EXPECT_EQ(app_fwupdate.aflags, 0u);
    EXPECT_EQ(gsSysStatus.FWUpdate, 0);
    app_msg_set_observer(nullptr);
  });
  EXPECT_EQ(g_charge_starts, 1);
  EXPECT_EQ(log_count("gsSysStatus.card_fw=3"), 1);
  EXPECT_EQ(log_count("Program to dsp success"), 1) << nandtest::log();
  EXPECT_NE(before, 2u);
  EXPECT_EQ(after, 2u) << "the table holds the card's DSP version";
}

// Ways back to the record preview, each leaving the NAND as it was.
struct BackCase {
  const char* name;
  int card_fw;
  bool yes;       // yes pressed (else no)
  uint32_t then;  // a message after the choice (0 none)
  bool spoil;     // the card's file is damaged
};
std::string case_name(const BackCase& c) { return c.name; }
VIREO_PARAM_PRINTER(BackCase)

const BackCase kBack[] = {
    {"No", 3, false, 0, false},
    {"FailedUpdateOfADamagedFile", 3, true, 0, true},
    {"FileLookedUpOnAnotherDrive", 0, true, 0, false},  // card_fw 0: A:, where there is no file
    {"CardRemovedDuringThePopup", 3, false, HMSG_CARD_REMOVED_CUR, false},
    {"NoCardLeft", 3, false, HMSG_CARD_NONE, false},
};

class FwUpdateBack : public ::testing::TestWithParam<BackCase> {};

TEST_P(FwUpdateBack, ReturnsToThePreviewWithNothingProgrammed) {
  const BackCase& c = GetParam();
  memfs::reset_files();
  g_files["d:\\vireofwh.bin"] = firmware();
  if (c.spoil) g_files["d:\\vireofwh.bin"][5000] ^= 0x10;
  Session s;
  uint32_t before = 0, after = 0;
  std::uint64_t programs = 1, erases = 1;
  s.boot([&] {
    before = dsp_version();
    store_object();
    start_apps(c.card_fw);
    dispatch(HMSG_FW_UPDATE);
    ASSERT_EQ(app_get_cur_index(), APP_FWUPDATE);
    const std::uint64_t p0 = s.chip().programs(), e0 = s.chip().erases();
    if (c.then != 0) {
      dispatch(c.then);
    } else {
      dispatch(c.yes ? kLeft : kRight);  // the focus on yes or on no
      dispatch(kEnter);
    }
    programs = s.chip().programs() - p0;
    erases = s.chip().erases() - e0;
    after = dsp_version();
    EXPECT_EQ(app_get_cur_index(), APP_REC);
    EXPECT_EQ(app_timer_count(FWUP_TIMER_CLASS), 0);
    EXPECT_EQ(app_fwupdate.gflags & APP_GFLAG_BUSY, 0u);
    EXPECT_EQ(app_fwupdate.aflags, 0u);
    EXPECT_EQ(HXC_Popup_Active(), nullptr);
    EXPECT_EQ(gsSysStatus.FWUpdate, 0);
    if (c.then != 0) {
      EXPECT_EQ(app_pback_seen()->cmd, FWUP_PLAYBACK_ABANDON);
      EXPECT_EQ(log_count("app_card_insert(1)"), 1);
      EXPECT_EQ(gsSysCardStatus.cur_slot, 0);
    } else {
      EXPECT_EQ(log_count("app_card_insert("), 0);
    }
    app_msg_set_observer(nullptr);
  });
  EXPECT_EQ(g_rec_starts, 1);
  EXPECT_EQ(g_charge_starts, 0);
  EXPECT_EQ(after, before);
  EXPECT_EQ(programs + erases, 0u) << "nothing was erased or programmed\n" << nandtest::log();
  if (c.yes) {
    EXPECT_EQ(log_count(std::string("gsSysStatus.card_fw=") + std::to_string(c.card_fw)), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, FwUpdateBack, ::testing::ValuesIn(kBack), vtest::CaseName());

// The card pulled while the update runs: back to the preview at once, the
// animation stopped; the update's late completion goes to the record
// application, which is current again.
TEST(FwUpdateApp, CardRemovedWhileUpdatingLeavesAndStopsTheAnimation) {
  memfs::reset_files();
  g_files["d:\\vireofwh.bin"] = firmware();
  Session s;
  s.boot([&] {
    store_object();
    start_apps(3);
    dispatch(HMSG_FW_UPDATE);
    app_msg_dispatch(kLeft);
    app_msg_dispatch(kEnter);  // the completion stays in the queue
    wait_async();
    ASSERT_EQ(g_queue, std::vector<uint32_t>{HMSG_ASYNC_OPR_FINISH});
    g_queue.clear();
    ASSERT_EQ(app_timer_count(FWUP_TIMER_CLASS), 1);
    dispatch(HMSG_CARD_REMOVED_CUR);
    EXPECT_EQ(app_get_cur_index(), APP_REC);
    EXPECT_EQ(app_timer_count(FWUP_TIMER_CLASS), 0) << "no LED blinking after the update was left";
    EXPECT_EQ(app_fwupdate.aflags, 0u);
    EXPECT_EQ(HXC_GUI_ProcessingBar_State()->show, 0);
    const uint32_t changes = HXC_Led_State()->changes;
    dispatch(HMSG_TIMER_BASE + FWUP_TIMER_CLASS);
    EXPECT_EQ(HXC_Led_State()->changes, changes);
    dispatch(HMSG_ASYNC_OPR_FINISH);
    EXPECT_EQ(app_get_cur_index(), APP_REC);
    EXPECT_EQ(log_count("app_card_insert(1)"), 1);
    app_msg_set_observer(nullptr);
  });
  EXPECT_EQ(g_charge_starts, 0);
}

TEST(FwUpdateApp, RequestWhileRecordingWaitsInTheStatus) {
  Session s;
  s.boot([&] {
    start_apps(3);
    g_rec.gflags |= APP_GFLAG_BUSY;  // recording
    dispatch(HMSG_FW_UPDATE);
    EXPECT_EQ(app_get_cur_index(), APP_REC);
    EXPECT_EQ(gsSysStatus.FWUpdate, 1);
    app_msg_set_observer(nullptr);
  });
}

}  // namespace
