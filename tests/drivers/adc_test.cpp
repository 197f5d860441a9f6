// ADC sampling on the converter model with the board's key ladder and battery.
#include <vector>

#include "sim/board/analog.h"
#include "src/drivers/adc.h"
#include "tests/drivers/board_rig.h"
#include "tests/support/param_name.h"

using boardtest::session;

namespace {

// One callback of the watcher. Bit n of the mask stands for channel n, and v holds the levels of
// all four channels, including those that did not trigger.
struct Report {
  uint32_t mask, v[4];
  bool operator==(const Report& o) const {
    return mask == o.mask && v[0] == o.v[0] && v[1] == o.v[1] && v[2] == o.v[2] && v[3] == o.v[3];
  }
};
std::vector<Report> g_reports;
void on_change(uint32_t mask, uint32_t s0, uint32_t s1, uint32_t s2, uint32_t s3) {
  g_reports.push_back(Report{mask, {s0, s1, s2, s3}});
}

// Used by the tests that wait for watcher reports or for a collection client; the period and
// not-ready tests run without the task.
boardtest::Options with_peri() {
  boardtest::Options o;
  o.peri_task = true;
  return o;
}

void set_all(uint32_t v) {
  for (unsigned c = 0; c < 4; ++c) session().pwc().set_level(c, v);
}

}  // namespace

// A channel triggers when its level has moved by at least its threshold in either direction;
// threshold 0 switches the channel off. With threshold 10 and a start at 500, both 510 and 490
// report and 509 does not.
struct ThresholdCase {
  uint32_t threshold[4];
  uint32_t from[4], to[4];
  uint32_t want_mask;  // 0: no report
};

// Builds names such as thr_0_0_10_0_from_0_0_500_0_to_0_0_509_0, using only characters gtest
// allows in test names. The expected mask is not part of the name, so two cases differing only in
// the mask would clash.
std::string case_name(const ThresholdCase& c) {
  return [&] {
    std::string s = "thr";
    for (int i = 0; i < 4; ++i) s += "_" + std::to_string(c.threshold[i]);
    s += "_from";
    for (int i = 0; i < 4; ++i) s += "_" + std::to_string(c.from[i]);
    s += "_to";
    for (int i = 0; i < 4; ++i) s += "_" + std::to_string(c.to[i]);
    return s;
  }();
}
VIREO_PARAM_PRINTER(ThresholdCase)

class AdcThreshold : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(AdcThreshold, WatcherFiresOnTheCrossing) {
  const ThresholdCase c = GetParam();
  boardtest::run(
      [&] {
        // The list is shared by the tests in this file, so each test that uses it empties it
        // first.
        g_reports.clear();
        for (unsigned ch = 0; ch < 4; ++ch) session().pwc().set_level(ch, c.from[ch]);
        ASSERT_EQ(adc_init(), 0);
        dly_tsk(20);  // the first samples settle the last values
        ADC_WATCHER w{on_change, {c.threshold[0], c.threshold[1], c.threshold[2], c.threshold[3]}};
        ASSERT_EQ(adc_add_watcher(&w), 0);
        dly_tsk(20);
        EXPECT_TRUE(g_reports.empty());
        // The four levels change with no delay between them, because the test expects one report
        // covering them all.
        for (unsigned ch = 0; ch < 4; ++ch) session().pwc().set_level(ch, c.to[ch]);
        dly_tsk(20);
        if (c.want_mask == 0) {
          EXPECT_TRUE(g_reports.empty());
        } else {
          ASSERT_EQ(g_reports.size(), 1u);  // once: afterwards nothing moves
          EXPECT_EQ(g_reports[0], (Report{c.want_mask, {c.to[0], c.to[1], c.to[2], c.to[3]}}));
        }
      },
      with_peri());
}

// In the fourth case the channels move by 6, 0, 6 and 623 against a threshold of 5, so channels 0,
// 2 and 3 trigger: 1 + 4 + 8 = 0xd. The fifth has large moves but thresholds of 0, hence no
// report.
INSTANTIATE_TEST_SUITE_P(Adc, AdcThreshold,
                         ::testing::Values(ThresholdCase{{0, 0, 10, 0}, {0, 0, 500, 0}, {0, 0, 509, 0}, 0},
                                           ThresholdCase{{0, 0, 10, 0}, {0, 0, 500, 0}, {0, 0, 510, 0}, 4},
                                           ThresholdCase{{0, 0, 10, 0}, {0, 0, 500, 0}, {0, 0, 490, 0}, 4},
                                           ThresholdCase{
                                               {5, 5, 5, 5}, {100, 200, 300, 400}, {106, 200, 294, 1023}, 0xd},
                                           ThresholdCase{{0, 0, 0, 0}, {1, 2, 3, 4}, {1000, 1000, 1000, 1000}, 0},
                                           ThresholdCase{{1, 0, 0, 0}, {1023, 0, 0, 0}, {0, 0, 0, 0}, 1}),
                         vtest::CaseName());

// Before any sample the last values count as 1023. The moves are then 0, 23, 1023 and 3 against
// thresholds 1, 20, 1 and 5, so only channels 1 and 2 trigger and the mask is 6.
TEST(Adc, FirstSampleIsComparedWith1023) {
  boardtest::run(
      [] {
        g_reports.clear();
        session().pwc().set_level(0, 1023);
        session().pwc().set_level(1, 1000);
        session().pwc().set_level(2, 0);
        session().pwc().set_level(3, 1020);
        ASSERT_EQ(adc_init(), 0);  // the first sample comes 5 ms later
        ADC_WATCHER w{on_change, {1, 20, 1, 5}};
        ASSERT_EQ(adc_add_watcher(&w), 0);
        // Seven milliseconds reach past the first sample at 5 ms but not to the second at 10 ms,
        // so the report belongs to the first sample.
        dly_tsk(7);
        ASSERT_EQ(g_reports.size(), 1u);
        EXPECT_EQ(g_reports[0].mask, 0x6u);
      },
      with_peri());
}

TEST(Adc, KeyLadderPressAndReleaseAndBattery) {
  boardtest::run(
      [] {
        g_reports.clear();
        board::KeyLadder keys(session().pwc(), 1, 6);
        board::Battery battery(session().pwc(), 3);
        battery.set_millivolts(7400);
        ASSERT_EQ(adc_init(), 0);
        // Lets the battery and idle key levels become the last values, so that the watcher sees
        // only the key's movements.
        dly_tsk(20);
        // Only channel 1 has a threshold; the battery on channel 3 is read directly further down
        // and never triggers a report.
        ADC_WATCHER w{on_change, {0, 40, 0, 0}};
        ASSERT_EQ(adc_add_watcher(&w), 0);
        keys.press(2);
        dly_tsk(10);
        keys.release();
        dly_tsk(10);
        ASSERT_EQ(g_reports.size(), 2u);
        EXPECT_EQ(g_reports[0].v[1], keys.level_of(2));
        EXPECT_EQ(g_reports[1].v[1], 1023u);
        uint32_t v = 0;
        ASSERT_EQ(adc_read_channel(3, &v), 0);
        EXPECT_EQ(v, board::Battery::level_for(7400));
        uint32_t all[4];
        ASSERT_EQ(adc_read_all(all), 0);
        EXPECT_EQ(all[1], 1023u);
        // Channels run from 0 to 3, so 4 is the first number refused.
        EXPECT_EQ(adc_read_channel(4, &v), -1);
        adc_remove_watcher(&w);
        // After the removal a key press must add nothing to the two reports already there.
        keys.press(0);
        dly_tsk(10);
        EXPECT_EQ(g_reports.size(), 2u);
      },
      with_peri());
}

TEST(Adc, CollectionClientWakesAfterExactlyItsTarget) {
  boardtest::run(
      [] {
        set_all(300);
        ASSERT_EQ(adc_init(), 0);
        uint16_t buf[8] = {};
        ADC_COLLECT col{};
        // Only channel 2 has a buffer. It holds 8 samples and the target is 5, so the write
        // position ends at 5 without wrapping.
        col.ch[2] = ADC_COLLECT_CHAN{buf, 8, 0, 0};
        ASSERT_EQ(adc_add_client(&col), 0);
        uint32_t before[7], after[7];
        adc_get_stats(before);
        ASSERT_EQ(adc_collect_wait(&col, 5), 0);
        adc_get_stats(after);
        // Entry 2 of the statistics counts samples. The difference of exactly 5 shows that the
        // wait ends with the sample that meets the target, neither earlier nor later.
        EXPECT_EQ(after[2] - before[2], 5u);  // samples taken while waiting
        EXPECT_EQ(after[6], 1u);
        EXPECT_EQ(after[5], 1u);
        EXPECT_EQ(buf[0], 300u);
        EXPECT_EQ(col.ch[2].wr, 5u);
        adc_remove_client(&col);
        adc_get_stats(after);
        // Entry 5 follows the registered clients: 1 while the client is attached, 0 after its
        // removal.
        EXPECT_EQ(after[5], 0u);
        EXPECT_EQ(adc_collect_wait(&col, 5), -1);  // unknown client: at once
      },
      with_peri());
}

TEST(Adc, PeriodZeroStopsSamplingUntilANewPeriod) {
  boardtest::run([] {
    ASSERT_EQ(adc_init(), 0);
    uint32_t s[7];
    dly_tsk(50);
    adc_get_stats(s);
    EXPECT_EQ(s[0], 1u);
    EXPECT_EQ(s[1], 5u);
    // At a period of 5 ms, 50 ms hold about ten samples; the bound of 9 leaves room for the
    // start-up phase.
    EXPECT_GE(s[2], 9u);
    ASSERT_EQ(adc_set_period(0), 0);
    dly_tsk(1);  // a wake-up already signalled is still served
    adc_get_stats(s);
    // The reference count is taken after the short delay, so a sample already under way does not
    // look like one taken after the stop.
    const uint32_t n = s[2];
    dly_tsk(100);
    adc_get_stats(s);
    EXPECT_EQ(s[2], n);
    ASSERT_EQ(adc_set_period(10), 0);
    dly_tsk(100);
    adc_get_stats(s);
    // 100 ms at a period of 10 ms give ten samples, with one either way for the phase of the
    // timer.
    EXPECT_GE(s[2] - n, 9u);
    EXPECT_LE(s[2] - n, 11u);
    adc_stop();
    adc_get_stats(s);
    EXPECT_EQ(s[0], 0u);
    uint32_t v = 0;
    EXPECT_EQ(adc_read_channel(0, &v), -1);  // converter off
    EXPECT_EQ(session().pwc().adc_enable(), 0u);
  });
}

// adc_init must give up with one log line and leave the driver marked as not running. The second
// call shows that the failure leaves nothing behind that blocks a later start.
TEST(Adc, ConverterThatNeverGetsReadyGivesAnErrorNotAHang) {
  boardtest::run([] {
    session().pwc().set_stuck_not_ready(true);
    EXPECT_EQ(adc_init(), -1);
    EXPECT_EQ(boardtest::log_count("adc: converter not ready"), 1);
    uint32_t s[7];
    adc_get_stats(s);
    EXPECT_EQ(s[0], 0u);
    session().pwc().set_stuck_not_ready(false);
    EXPECT_EQ(adc_init(), 0);
  });
}

TEST(Adc, ChannelStuckAtARailReportsOnce) {
  boardtest::run(
      [] {
        g_reports.clear();
        set_all(0);  // every channel at the bottom rail from the start
        ASSERT_EQ(adc_init(), 0);
        ADC_WATCHER w{on_change, {3, 3, 3, 3}};
        ASSERT_EQ(adc_add_watcher(&w), 0);
        // At the 5 ms period this spans about a hundred samples. Only the first differs from the
        // last value, so one report is all that may come.
        dly_tsk(500);
        ASSERT_EQ(g_reports.size(), 1u);  // the move from 1023 at start-up, then nothing
        EXPECT_EQ(g_reports[0].mask, 0xfu);
        // 99 is not the expected level, so a read that stored nothing would be noticed.
        uint32_t v = 99;
        ASSERT_EQ(adc_read_channel(0, &v), 0);
        EXPECT_EQ(v, 0u);
      },
      with_peri());
}
