// The card manager with a test slot driver beside the real SD slot: slot
// lists, the event log, listeners and storage events, hooks, suspend and
// resume, mounting without a medium, the FSINFO cache switch and the I/O
// statistics print.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel.h"
#include "src/fio/scardmgr.h"
#include "tests/fio/sd_rig.h"

namespace {

// The test driver of slot 5 (F:).
struct Fake {
  scardmgr_status status{};
  int suspend_rc = 0;
  uint32_t suspend_action = 0;
  int cache = 0;
};
// The driver callbacks are lambdas without captures, so a test steers and inspects them through
// this global.
Fake g_fake;
scardmgr_slot_driver g_driver;

std::vector<std::pair<int, int>> g_heard;
void listener(int slot, int event) { g_heard.push_back({slot, event}); }
std::vector<int> g_hook_calls;

void register_fake(uint32_t card_type, uint32_t partition, bool present) {
  g_fake = Fake{};
  g_fake.status.present = present ? 1 : 0;
  g_fake.status.card_type = card_type;
  g_fake.status.partition_type = partition;
  // Callbacks not assigned below stay null; the read check on slot 5 relies on that for its
  // missing callback.
  std::memset(&g_driver, 0, sizeof g_driver);
  std::strcpy(g_driver.name, "Test Media");
  g_driver.get_status = [](scardmgr_status* st) {
    *st = g_fake.status;
    return 0;
  };
  g_driver.suspend = [](uint32_t a) {
    g_fake.suspend_action = a;
    return g_fake.suspend_rc;
  };
  g_driver.resume = [](uint32_t) { return 0; };
  g_driver.fsi_cache_set = [](int on) {
    g_fake.cache = on;
    return 0;
  };
  g_driver.fsi_cache_status = [] { return g_fake.cache; };
  ASSERT_EQ(scardmgr_register_slot(5, &g_driver), 0);
}

TEST(CardManager, SlotListsAndInfo) {
  sdtest::Rig rig;
  rig.boot([&] {
    register_fake(SCM_CARD_MEMORY, 0x0b, true);
    EXPECT_EQ(scardmgr_get_slot_count(), 2);  // D: of the SD host and the test slot
    scardmgr_slot_info list[4] = {};
    EXPECT_EQ(scardmgr_get_slot_list(list, 4), 2);
    EXPECT_EQ(list[0].slot, 3);
    EXPECT_EQ(list[0].drive, 'D');
    EXPECT_STREQ(list[0].name, "SD/MMC");
    EXPECT_EQ(list[1].drive, 'F');
    // With room for one entry the result is the number filled, not the two slots that exist.
    EXPECT_EQ(scardmgr_get_slot_list(list, 1), 1);
    scardmgr_slot_info one{};
    EXPECT_EQ(scardmgr_get_slot_info(5, &one), 0);
    EXPECT_STREQ(one.name, "Test Media");
    // Slots map to drive letters from A, as 3 is D and 5 is F, so 25 would be Z and 26 is out of
    // range. Slot 7 is in range but has no driver.
    EXPECT_EQ(scardmgr_get_slot_info(26, &one), -1);
    EXPECT_EQ(scardmgr_get_slot_info(7, &one), -1);
    EXPECT_EQ(scardmgr_register_slot(26, &g_driver), -1);
    EXPECT_EQ(scardmgr_pread(7, nullptr, 0, 1), -1) << "no driver";
    EXPECT_EQ(scardmgr_pread(5, nullptr, 0, 1), -1) << "no such callback";
  });
}

TEST(CardManager, EventLogKeepsTheFiveNewestWithShortTexts) {
  sdtest::Rig rig;
  rig.boot([&] {
    register_fake(SCM_CARD_MEMORY, 0x0b, true);
    // Six events here and two more below make eight; with five kept, codes -1 to -3 drop out and
    // the newest comes first.
    for (int i = 1; i <= 6; ++i) scardmgr_log_event(5, -i, ("error " + std::to_string(i)).c_str());
    scardmgr_log_event(5, -7, "a text of forty characters, much too long");
    scardmgr_log_event(5, -8, nullptr);
    scardmgr_log_entry log[10] = {};
    EXPECT_EQ(scardmgr_get_event_log(5, log, 10), 0);
    const int want[5] = {-8, -7, -6, -5, -4};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(log[i].code, want[i]) << i;
    EXPECT_EQ(log[5].code, 0) << "at most five copied";
    EXPECT_STREQ(log[0].text, "");
    // A long text is cut to its first 31 characters, while the null text of -8 reads back as
    // empty.
    EXPECT_EQ(std::string(log[1].text), std::string("a text of forty characters, much too long").substr(0, 31));
    EXPECT_STREQ(log[2].text, "error 6");
    EXPECT_EQ(scardmgr_get_event_log(5, log, -3), -3);
    EXPECT_EQ(scardmgr_get_event_log(7, log, 5), -1);
  });
}

TEST(CardManager, ListenersHearEventsAndSuspendResume) {
  sdtest::Rig rig;
  g_heard.clear();
  rig.boot([&] {
    register_fake(SCM_CARD_MEMORY, 0x0b, true);
    scardmgr_register_listener(listener);
    scardmgr_post_event(5, SCM_EVENT_READY);
    dly_tsk(10);
    scardmgr_set_susp_act(0x55);
    EXPECT_EQ(scardmgr_suspend(5), 0);
    EXPECT_EQ(g_fake.suspend_action, 0x55u);
    EXPECT_EQ(scardmgr_resume(5), 0);
    g_fake.suspend_rc = -1;
    EXPECT_EQ(scardmgr_suspend(5), -1);  // refused: no event
    // Waiting before the listener goes makes sure an event wrongly sent by the refused suspend
    // would still be recorded.
    dly_tsk(10);
    scardmgr_unregister_listener(listener);
    scardmgr_post_event(5, SCM_EVENT_REMOVED);
    dly_tsk(10);
  });
  // Neither the refused suspend nor the event posted after unregistering may appear, and the order
  // must match the calls.
  const std::vector<std::pair<int, int>> want = {
      {5, SCM_EVENT_READY}, {5, SCM_EVENT_SUSPENDED}, {5, SCM_EVENT_RESUMED}};
  EXPECT_EQ(g_heard, want);
}

TEST(CardManager, HooksFireAtTheirThreshold) {
  sdtest::Rig rig;
  g_hook_calls.clear();
  rig.boot([&] {
    register_fake(SCM_CARD_MEMORY, 0x0b, true);
    auto hook = [](int v) { g_hook_calls.push_back(v); };
    EXPECT_EQ(scardmgr_add_hook(26, 1, 2, hook), -1);
    EXPECT_EQ(scardmgr_add_hook(5, 1, 2, hook), 0);
    // With threshold 2, the first tick stays silent and the second and third each call the hook.
    // The reset adds a third call and restarts the count, so the tick after it counts as one and
    // is silent again.
    scardmgr_hook_tick(5);
    EXPECT_TRUE(g_hook_calls.empty());
    scardmgr_hook_tick(5);
    scardmgr_hook_tick(5);
    EXPECT_EQ(g_hook_calls.size(), 2u) << "at the threshold and every tick after";
    scardmgr_hook_reset(5);
    EXPECT_EQ(g_hook_calls.size(), 3u) << "the reset calls a hook that reached its threshold";
    scardmgr_hook_tick(5);
    EXPECT_EQ(g_hook_calls.size(), 3u) << "counting starts again";
    EXPECT_EQ(scardmgr_remove_hook(5, hook), 0);
    EXPECT_EQ(scardmgr_remove_hook(5, hook), -1);
  });
}

struct CacheCase {
  const char* name;
  uint32_t card_type;
  uint32_t partition;
  bool present;
  int mode;
  int rc;
  // 7 here means the driver's switch was not called; 0 or 1 is the value it was handed.
  int cache_after;
};

void PrintTo(const CacheCase& c, std::ostream* os) { *os << c.name; }

class CardManagerFsiCache : public ::testing::TestWithParam<CacheCase> {};

TEST_P(CardManagerFsiCache, SwitchFollowsMediumAndMode) {
  const CacheCase& c = GetParam();
  sdtest::Rig rig;
  rig.boot([&] {
    register_fake(c.card_type, c.partition, c.present);
    g_fake.cache = 7;  // unknown until the switch says otherwise
    EXPECT_EQ(scardmgr_fsi_cache_set(5, c.mode), c.rc);
    EXPECT_EQ(g_fake.cache, c.cache_after);
  });
}

constexpr uint32_t kSd = SCM_CARD_MEMORY | SCM_CARD_SD;
constexpr uint32_t kHdd = SCM_CARD_MEMORY | SCM_CARD_MECHANICAL;

// Mode 1 demands a mechanical card and gives -2 otherwise; mode 2 takes the SD card as well.
// Partition types 0x0b and 0x0c are FAT32 and pass, 0x06 is FAT16 and gives -3, and an absent
// medium gives -1. Mode 0 skips these checks and switches off.
INSTANTIATE_TEST_SUITE_P(Modes, CardManagerFsiCache,
                         ::testing::Values(CacheCase{"sd_mode1_needs_mechanical", kSd, 0x0b, true, 1, -2, 7},
                                           CacheCase{"sd_mode2_on", kSd, 0x0c, true, 2, 0, 1},
                                           CacheCase{"mechanical_mode1_on", kHdd, 0x0b, true, 1, 0, 1},
                                           CacheCase{"fat16_refused", kSd, 0x06, true, 2, -3, 7},
                                           CacheCase{"no_medium", kSd, 0x0b, false, 2, -1, 7},
                                           CacheCase{"mode0_off_without_looking", kSd, 0x06, false, 0, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CardManager, MountWithoutMediumAndStatistics) {
  sdtest::Rig rig;
  rig.boot([&] {
    register_fake(SCM_CARD_MEMORY, 0x0b, false);
    EXPECT_EQ(scardmgr_mount(5), -99);
    EXPECT_EQ(scardmgr_unmount(5), -99);
    uint32_t rh[16] = {}, wh[16] = {};
    // The reads total 99 and the writes 50 + 50 = 100, which puts them on either side of the point
    // where a diagram is drawn.
    rh[0] = 99;
    wh[0] = 50;
    wh[3] = 50;
    sdtest::clear_log();
    scardmgr_print_iostat(1000000, 2000000, 1000, 2000, rh, wh);
    const std::string log = sdtest::log();
    const std::size_t read_at = log.find("Read diagram:"), write_at = log.find("Write diagram:");
    ASSERT_NE(read_at, std::string::npos) << log;
    ASSERT_NE(write_at, std::string::npos) << log;
    // Only the text between the two headings counts here, so a message from the write part can't
    // satisfy the check for reads.
    EXPECT_NE(log.substr(read_at, write_at - read_at).find("No diagram"), std::string::npos) << log;
    EXPECT_EQ(log.substr(write_at).find("No diagram"), std::string::npos) << log;
    EXPECT_NE(log.find("[--    1 secs] " + std::string(50, '*') + " [50]"), std::string::npos) << log;
    // Bucket 3 is labelled 2^3 = 8 seconds, as bucket 0 is 1. Its 50 of 100 writes give 50 stars.
    EXPECT_NE(log.find("[--    8 secs] " + std::string(50, '*') + " [50]"), std::string::npos) << log;
    EXPECT_NE(log.find("bytes read: 1000000"), std::string::npos) << log;
    // 1000000 bytes are 8000000 bits; over 1000 ms that is 8.0 megabits per second.
    EXPECT_NE(log.find("Read throughput: 8.0"), std::string::npos) << log;
  });
}

}  // namespace
