// Cards coming and going in virtual time through the card-detect switch:
// the debounce of the insert edges and the settle delays of the storage
// task, the removal reported at once, re-insertion, a bouncing contact, and
// a card pulled in the middle of a write (the write fails, the drive's open
// files are dropped, the card works again when it comes back).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel.h"
#include "src/fio/sd/debou.h"
#include "src/fio/fs/ff.h"
#include "src/fio/scardmgr.h"
#include "src/fio/sd/sd.h"
#include "tests/fio/sd_rig.h"

namespace {

using sdtest::kMiB;
using Kind = sim::SdCard::Kind;

// The events of D: (slot 3) in order.
std::vector<int> d_events() {
  std::vector<int> v;
  for (const auto& e : sdtest::events())
    if (e.slot == 3) v.push_back(e.event);
  return v;
}

uint32_t time_of(int event, int nth = 0) {
  for (const auto& e : sdtest::events())
    if (e.slot == 3 && e.event == event && nth-- == 0) return e.ms;
  return 0;
}

void schedule(sdtest::Rig& rig, uint32_t in_ms, sim::SdCard* card) {
  rig.machine().clock().schedule_in(sim::Time(in_ms) * sim::kMs, [&rig, card] { rig.insert(0, card); });
}

TEST(CardHotplug, InsertPullAndReinsertFollowTheDelays) {
  sdtest::Rig rig;
  ASSERT_TRUE(sdtest::mkfs_card(sdtest::image_path("hotplug"), 4096, "32", true));
  auto card = sdtest::card_on_image(Kind::kSdhc, 4096 * kMiB, sdtest::image_path("hotplug"));
  sdtest::BootOptions o;
  o.storage = true;
  rig.boot(
      [&] {
        dly_tsk(3000);
        EXPECT_TRUE(d_events().empty()) << "no card, no event";
        const uint32_t t_in = sdtest::now_ms();
        rig.insert(0, card.get());
        ASSERT_TRUE(sdtest::wait_event(3, SCM_EVENT_READY, 5000));
        // The insert edge goes through at once, then the 2 s settle delay.
        EXPECT_GE(time_of(SCM_EVENT_READY) - t_in, 2000u);
        EXPECT_LT(time_of(SCM_EVENT_READY) - t_in, 2300u);
        EXPECT_GT(sdmmc_get_card(0)->slots[0].fs_type, 0);
        FF_FILE* f = ff_fopen("D:\\ONE.TXT", "w");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(ff_fwrite("one", 1, 3, f), 3u);
        ASSERT_EQ(ff_fclose(f), 0);

        const uint32_t t_out = sdtest::now_ms();
        rig.insert(0, nullptr);
        ASSERT_TRUE(sdtest::wait_event(3, SCM_EVENT_REMOVED, 1000));
        EXPECT_LT(time_of(SCM_EVENT_REMOVED) - t_out, 100u) << "a removal is reported at once";
        EXPECT_EQ(ff_fopen("D:\\ONE.TXT", "r"), nullptr);
        // The eject check 1.5 s later finds the card still gone: nothing more.
        dly_tsk(2000);
        EXPECT_EQ(d_events(), (std::vector<int>{SCM_EVENT_READY, SCM_EVENT_REMOVED}));

        const uint32_t t_back = sdtest::now_ms();
        rig.insert(0, card.get());
        for (int i = 0; i < 400 && time_of(SCM_EVENT_READY, 1) == 0; ++i) dly_tsk(10);
        ASSERT_NE(time_of(SCM_EVENT_READY, 1), 0u) << sdtest::log();
        EXPECT_GE(time_of(SCM_EVENT_READY, 1) - t_back, 2000u);
        EXPECT_EQ(d_events(), (std::vector<int>{SCM_EVENT_READY, SCM_EVENT_REMOVED, SCM_EVENT_READY}));
        f = ff_fopen("D:\\ONE.TXT", "r");
        ASSERT_NE(f, nullptr);
        char buf[8] = {};
        EXPECT_EQ(ff_fread(buf, 1, sizeof buf, f), 3u);
        EXPECT_EQ(std::string(buf), "one");
        ff_fclose(f);
      },
      o);
}

// A card in the slot at power-on: its first look is held until 1.5 s after
// start; the message of that delay timer then finds the timer running and
// goes on (the settle delay's timer is the same one), so the card is up
// after 1.5 s, not after a further 2 s settle delay. (The blank NAND's
// first-boot format of A: and G: runs in the storage task before it.)
TEST(CardHotplug, CardAtPowerOnWaitsForTheFirstDelay) {
  sdtest::Rig rig;
  auto card = sdtest::make_card(Kind::kSdhc, 4096 * kMiB, "at_power_on");
  rig.insert(0, card.get());
  sdtest::BootOptions o;
  o.storage = true;
  rig.boot(
      [&] {
        ASSERT_TRUE(sdtest::wait_event(3, SCM_EVENT_READY, 10000)) << sdtest::log();
        EXPECT_GE(time_of(SCM_EVENT_READY), 1500u);
        EXPECT_LT(time_of(SCM_EVENT_READY), 3400u) << sdtest::log();
        EXPECT_EQ(sdtest::log_count("==========================delay first time===="), 1);
        EXPECT_EQ(sdtest::log_count("==========================do_sdtsk()===="), 2);
        EXPECT_EQ(d_events(), std::vector<int>{SCM_EVENT_READY});
      },
      o);
}

// A contact that bounces: in, out and in again within 200 ms. The first
// insert goes through at once, the second waits for the rest of the 1.5 s
// interval; the card comes up once.
TEST(CardHotplug, BouncingContactIsDebounced) {
  sdtest::Rig rig;
  ASSERT_TRUE(sdtest::mkfs_card(sdtest::image_path("bounce"), 4096, "32", true));
  auto card = sdtest::card_on_image(Kind::kSdhc, 4096 * kMiB, sdtest::image_path("bounce"));
  sdtest::BootOptions o;
  o.storage = true;
  rig.boot(
      [&] {
        debou_set_debug(3, 1);
        dly_tsk(3000);
        const uint32_t t0 = sdtest::now_ms();
        schedule(rig, 0, card.get());
        schedule(rig, 100, nullptr);
        schedule(rig, 200, card.get());
        dly_tsk(6000);
        EXPECT_EQ(sdtest::log_count("SD1 -- debou insert: "), 2);
        EXPECT_EQ(sdtest::log_count("SD1 -- debou eject: "), 1);
        EXPECT_EQ(sdtest::log_count("SD1 -- debou immediate sig_insert"), 1);
        EXPECT_EQ(sdtest::log_count("SD1 -- debou alarm sig_insert"), 1);
        // The alarm's insert comes 1.5 s after the first edge.
        const std::string log = sdtest::log();
        const std::size_t at = log.find("SD1 -- debou alarm sig_insert: ");
        ASSERT_NE(at, std::string::npos);
        const uint32_t alarm_ms = static_cast<uint32_t>(std::stoul(log.substr(at + 31)));
        EXPECT_GE(alarm_ms - t0, 1500u);
        EXPECT_LT(alarm_ms - t0, 1520u);
        int ready = 0;
        for (int e : d_events()) ready += e == SCM_EVENT_READY;
        EXPECT_EQ(ready, 1);
        ASSERT_FALSE(d_events().empty());
        EXPECT_EQ(d_events().back(), SCM_EVENT_READY);
        FF_FILE* f = ff_fopen("D:\\AFTER.TXT", "w");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(ff_fclose(f), 0);
      },
      o);
}

TEST(CardHotplug, PulledDuringAWriteFailsItDropsOpenFilesAndComesBack) {
  sdtest::Rig rig;
  ASSERT_TRUE(sdtest::mkfs_card(sdtest::image_path("pulled_write"), 4096, "32", true));
  auto card = sdtest::card_on_image(Kind::kSdhc, 4096 * kMiB, sdtest::image_path("pulled_write"));
  sdtest::BootOptions o;
  o.storage = true;
  rig.insert(0, card.get());
  rig.boot(
      [&] {
        ASSERT_TRUE(sdtest::wait_event(3, SCM_EVENT_READY, 10000)) << sdtest::log();
        FF_FILE* keep = ff_fopen("D:\\KEEP.TXT", "w");
        ASSERT_NE(keep, nullptr);
        ASSERT_EQ(ff_fwrite("kept", 1, 4, keep), 4u);
        FF_FILE* f = ff_fopen("D:\\MOVIE.BIN", "w");
        ASSERT_NE(f, nullptr);
        std::vector<char> chunk(64 * 1024, 'm');
        rig.machine().clock().schedule_in(300 * sim::kMs, [&] { rig.insert(0, nullptr); });
        uint32_t written = 0;
        bool failed = false;
        for (int i = 0; i < 200 && !failed; ++i) {
          const uint32_t n = ff_fwrite(chunk.data(), 1, static_cast<uint32_t>(chunk.size()), f);
          written += n;
          failed = n != chunk.size();
        }
        EXPECT_TRUE(failed) << "the write in progress fails";
        EXPECT_LT(written, 200u * 64 * 1024);
        ASSERT_TRUE(sdtest::wait_event(3, SCM_EVENT_REMOVED, 2000));
        // Both handles of D: are gone; nothing on them works any more.
        EXPECT_EQ(ff_fwrite("x", 1, 1, keep), 0u);
        EXPECT_EQ(ff_fclose(keep), -5);
        EXPECT_EQ(ff_fclose(f), -5);
        EXPECT_EQ(ff_fopen("D:\\NEW.TXT", "w"), nullptr);
        // The card goes back in and works.
        rig.insert(0, card.get());
        for (int i = 0; i < 500 && time_of(SCM_EVENT_READY, 1) == 0; ++i) dly_tsk(10);
        ASSERT_NE(time_of(SCM_EVENT_READY, 1), 0u) << sdtest::log();
        FF_FILE* g = ff_fopen("D:\\AGAIN.TXT", "w");
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(ff_fwrite("again", 1, 5, g), 5u);
        EXPECT_EQ(ff_fclose(g), 0);
        g = ff_fopen("D:\\AGAIN.TXT", "r");
        ASSERT_NE(g, nullptr);
        char buf[8] = {};
        EXPECT_EQ(ff_fread(buf, 1, sizeof buf, g), 5u);
        EXPECT_EQ(ff_fclose(g), 0);
      },
      o);
}

// The SDIO slot is there only with "sdio=enable"; its card is brought up
// at start (no card-detect switch) as L:.
TEST(CardHotplug, SdioSlotComesUpWithTheCommandLineSwitch) {
  sdtest::Rig rig;
  auto card = sdtest::make_card(Kind::kSdio, 0, "sdio_slot");
  rig.insert(1, card.get());
  sdtest::BootOptions o;
  o.storage = true;
  o.cmdline = "sdio=enable";
  rig.boot(
      [&] {
        ASSERT_TRUE(sdtest::wait_event(11, SCM_EVENT_READY, 10000)) << sdtest::log();
        const SD_SLOT& sl = sdmmc_get_card(0)->slots[1];
        EXPECT_EQ(sl.is_sdio, 1);
        EXPECT_EQ(sl.initialised, 1);
        scardmgr_slot_info info{};
        ASSERT_EQ(scardmgr_get_slot_info(11, &info), 0);
        EXPECT_STREQ(info.name, "SDIO");
        scardmgr_status st{};
        ASSERT_EQ(scardmgr_get_status(11, &st), 0);
        EXPECT_EQ(st.card_type, SCM_CARD_IO);
        EXPECT_TRUE(d_events().empty()) << "no card in the SD slot";
      },
      o);
  // Without the switch there is no L: slot.
  sdtest::Rig plain;
  plain.insert(1, card.get());
  o.cmdline = "";
  plain.boot(
      [&] {
        dly_tsk(5000);
        scardmgr_slot_info info{};
        EXPECT_EQ(scardmgr_get_slot_info(11, &info), -1);
        EXPECT_FALSE(sdtest::wait_event(11, SCM_EVENT_READY, 0));
      },
      o);
}

}  // namespace
