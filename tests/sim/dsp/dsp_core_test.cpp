// The DSP model's core without firmware: boot from its images, the command
// intake, the period engine, the mode change, the entries and the faults.
#include <gtest/gtest.h>

#include <string>

#include "tests/sim/dsp/dsp_rig.h"

namespace {

using dsptest::Rig;
using sim::kMs;
using sim::kSec;

// ---- boot -------------------------------------------------------------------

TEST(DspBoot, GoodImagesReportChipIdAndFirstEntryOnePeriodLater) {
  Rig r;
  // Set before boot, because boot only pokes registers and never steps the clock. The chip id
  // words and booted() are checked with no time elapsed, so the model has to finish booting inside
  // those register writes.
  r.d.config().chip_id = 7;
  r.boot(0);
  EXPECT_TRUE(r.d.booted());
  EXPECT_EQ(r.rd(dsptest::kChipId + 8), 7u);
  EXPECT_EQ(r.rd(dsptest::kChipId), r.d.config().efuse_high);
  EXPECT_EQ(r.d.counters().irq[3], 0u);
  // One period is 1001/30 ms, about 33.37 ms, so 33 ms must stay silent and the next millisecond
  // must bring exactly one interrupt.
  r.run_for(33 * kMs);
  EXPECT_EQ(r.d.counters().irq[3], 0u) << "no interrupt before one encode period (1001/30 ms)";
  r.run_for(1 * kMs);
  ASSERT_EQ(r.d.counters().irq[3], 1u);
  EXPECT_EQ(r.rd(dsptest::kResult), 0x80000000u) << "ordinary entries: 0x80000000 | mode";
  EXPECT_EQ(r.rd(dsptest::kResult + 4), 1u);
  EXPECT_EQ(r.rd(dsptest::kResult + 0x74), 0u);
  EXPECT_EQ(r.rd16(dsptest::kResult + 0x78), 0u);
  EXPECT_EQ(r.rd(dsptest::kVdspInfo + 4), 1u);
  // The DSP log: record 1 names the boot text of the main image.
  const uint32_t rec = 0xc0080000u;
  // Word 0 of a record is its number. The format pointer sits at +8 and the arguments follow from
  // +12, so the chip id, the second %d, is at +16.
  EXPECT_EQ(r.rd(rec), 1u);
  const uint32_t fmt = r.rd(rec + 8);
  // The pointer is in the log's own address space, so subtracting kLogOrigin gives an offset into
  // the main image. This must hold first, or the unsigned subtraction would wrap.
  ASSERT_GE(fmt, dsp::kLogOrigin);
  EXPECT_STREQ(reinterpret_cast<const char*>(r.p(dsptest::kMain + (fmt - dsp::kLogOrigin))),
               "boot done: mode %d, chip id %d");
  EXPECT_EQ(r.rd(rec + 16), 7u);
}

struct BadBoot {
  const char* name;
  bool bad_marker;
  // Passed to Rig::start, which masks it with 0x1fffffff before the poke: 0xc7d00100 becomes
  // 0x07d00100, while 0x1fff0000 stays as it is.
  uint32_t main_start;
};

class DspBadBoot : public ::testing::TestWithParam<BadBoot> {};

TEST_P(DspBadBoot, LeavesTheDspSilent) {
  Rig r;
  r.lay_out(0);
  // One flipped bit in the fourth image byte is enough. It has to happen between lay_out, which
  // copies the images, and start, which makes the model look at them.
  if (GetParam().bad_marker) r.p(dsptest::kMain)[3] ^= 0x20;
  r.start(GetParam().main_start);
  r.run_for(1 * kSec);
  EXPECT_FALSE(r.d.booted());
  EXPECT_EQ(r.d.counters().irq[3], 0u);
  EXPECT_EQ(r.d.counters().boot_refused, 1u);
  // This is the pattern lay_out writes into the chip id words, so finding it again shows that a
  // refused boot wrote nothing there.
  EXPECT_EQ(r.rd(dsptest::kChipId + 8), 0xdeadbeefu);
}

INSTANTIATE_TEST_SUITE_P(Cases, DspBadBoot,
                         ::testing::Values(BadBoot{"BadMarker", true, dsptest::kMain},
                                           BadBoot{"WrongStart", false, dsptest::kMain + 0x100},
                                           BadBoot{"OutsideDram", false, 0x1fff0000u}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(DspBoot, DecodeModeStartsIdleAndTheDefaultQueueRuns) {
  Rig r;
  r.lay_out(1);
  // The queue goes in after lay_out, which zeroes the default area, and before start, so the
  // blocks are in place when the cores come up.
  r.default_queue({Rig::block(0x7001, {0x00000000u | (30u << 24), 320u | 240u << 16, 0x108080u})});
  r.start();
  ASSERT_TRUE(r.run_periods(1));
  EXPECT_EQ(r.msg(0), 0x80000001u);
  EXPECT_EQ(r.msg(0x2c) & 0xff, 0u);
  EXPECT_EQ(r.msg16(0x8c), 0xffffu);
  ASSERT_EQ(r.d.command_log().size(), 1u);
  EXPECT_EQ(r.d.command_log()[0].code, 0x7001);
  EXPECT_EQ(r.d.command_log()[0].seq, 0u) << "default-queue blocks carry no sequence";
}

// ---- intake -------------------------------------------------------------------

TEST(DspIntake, ThirtyOneBlocksInOrderOnceAndSeqZeroNever) {
  Rig r;
  r.boot(0);
  ASSERT_TRUE(r.run_periods(1));
  std::vector<std::vector<uint8_t>> b;
  // Codes alternate between 0x1001 and 0x100c, and the index goes into the word at offset 4. The
  // order check below reads its low byte, block[4], which is enough for 0 to 30.
  for (uint32_t i = 0; i < 31; ++i) b.push_back(Rig::block(0x1001 + (i % 2 ? 0x0b : 0), {i}));
  r.commit(b);
  ASSERT_TRUE(r.run_periods(1));
  ASSERT_EQ(r.d.command_log().size(), 31u);
  for (uint32_t i = 0; i < 31; ++i) EXPECT_EQ(r.d.command_log()[i].block[4], i);
  EXPECT_EQ(r.msg(0x0c), 31u);
  // The last block taken has index 30, which is even, so the last code is 0x1001.
  EXPECT_EQ(r.msg(0x08), 0x1001u);
  ASSERT_TRUE(r.run_periods(2));
  EXPECT_EQ(r.d.command_log().size(), 31u) << "the same sequence is not taken twice";
  EXPECT_EQ(r.msg(0x0c), 0u);
  // Sequence 0 with blocks: never taken.
  r.wr(dsptest::kCmd, 0);
  // The 31 old blocks still lie in the buffer and the count is not zero, so only the sequence
  // number 0 can hold the intake back.
  r.wr(dsptest::kCmd + 4, 3);
  ASSERT_TRUE(r.run_periods(2));
  EXPECT_EQ(r.d.command_log().size(), 31u);
  // A count above 31 reads 31 and counts the overrun.
  r.seq = 0;
  // With seq back at 0, this commit carries 1 again, the number of the first commit; it counts as
  // new because the buffer has held 0 in between. Only the count is forced to 32: 31 blocks are
  // copied, and 8 + 31 * 128 = 3976 bytes fit the 0x1000 buffer, while 32 would not.
  r.commit(b, 32);
  ASSERT_TRUE(r.run_periods(1));
  EXPECT_EQ(r.d.command_log().size(), 62u);
  EXPECT_EQ(r.d.counters().overruns, 1u);
}

TEST(DspIntake, UnknownCodesAreCountedAndIgnored) {
  Rig r;
  r.boot(0);
  r.commit({Rig::block(0x1234), Rig::block(0x1001)});
  ASSERT_TRUE(r.run_periods(1));
  EXPECT_EQ(r.d.counters().unknown_codes, 1u);
  EXPECT_FALSE(r.d.command_log()[0].known);
  EXPECT_TRUE(r.d.command_log()[1].known);
  // The unknown block counts as taken too, so the entry reports both.
  EXPECT_EQ(r.msg(0x0c), 2u);
}

TEST(DspIntake, CommandsAreTakenWithinAMillisecondOfTheCommit) {
  Rig r;
  r.boot(0);
  ASSERT_TRUE(r.run_periods(1));
  // Five milliseconds into a period of about 33 ms, the 2 ms wait below cannot reach the period's
  // end, so the intake has to work independently of the period interrupt.
  r.run_for(5 * kMs);
  const sim::Time t = r.m.clock().now();
  r.commit({Rig::block(0x1001)});
  r.run_for(2 * kMs);
  ASSERT_EQ(r.d.command_log().size(), 1u);
  EXPECT_LE(r.d.command_log()[0].t - t, 1 * kMs);
}

// ---- period engine --------------------------------------------------------------

struct Rate {
  const char* name;
  uint32_t vin_code;  // 0x3001 VIN code (0 for no video mode)
  int timer_scaler;   // >= 0: 0x1008 with this scaler
  uint64_t num, den;  // expected period in us
  unsigned factor;
};

std::vector<uint8_t> preproc(uint32_t code) {
  std::vector<uint8_t> b = Rig::block(0x3001);
  // The code is split: the low seven bits go here and the bit above them into byte 68. For 240
  // that is 0x70 and 1.
  b[7] = uint8_t(code & 0x7f);
  b[68] = uint8_t(code >> 7);
  // Must agree with the factor column of the rate table, for example 2 for 120 and 4 for 240.
  b[69] = uint8_t(code == 100 || code == 120 ? 2 : code == 180 ? 3 : code == 200 || code == 240 ? 4 : 1);
  return b;
}

class DspPeriods : public ::testing::TestWithParam<Rate> {};

TEST_P(DspPeriods, ExactSpacingForTenSeconds) {
  const Rate& c = GetParam();
  Rig r;
  r.boot(0);
  ASSERT_TRUE(r.run_periods(1));
  if (c.timer_scaler >= 0)
    r.commit({Rig::block(0x1008, {uint32_t(c.timer_scaler)})});
  else
    r.commit({preproc(c.vin_code)});
  ASSERT_TRUE(r.run_periods(2));  // the changed period and the first regular one
  std::vector<sim::Time> times;
  const uint64_t lines2 = r.d.counters().irq[2];
  // The clock ends this loop for every listed rate: even the shortest period, 4 ms, fits fewer
  // than 2750 times into 11 s. The count of 4000 is only a backstop.
  for (unsigned i = 0; i < 4000 && r.m.clock().now() < 11 * kSec; ++i) {
    ASSERT_TRUE(r.run_periods(1));
    times.push_back(r.m.clock().now());
  }
  ASSERT_GT(times.size(), 2u);
  // Each period is the exact length rounded down or up, and they add up
  // without drift.
  const sim::Time lo = c.num / c.den, hi = (c.num + c.den - 1) / c.den;
  // For 1001000/30 a period may be 33366 or 33367 us, nothing else.
  for (size_t k = 1; k < times.size(); ++k) {
    const sim::Time d = times[k] - times[k - 1];
    ASSERT_TRUE(d == lo || d == hi) << "period " << k << ": " << d;
  }
  const uint64_t n = times.size() - 1;
  // The sum is checked as well, because rounding each period down would pass the loop above: three
  // periods of 33366 us make 100098, but 3 * 1001000 / 30 is 100100.
  EXPECT_LE(times.back() - times[0], n * c.num / c.den + 1);
  EXPECT_GE(times.back() - times[0], n * c.num / c.den);
  // Every period is longer than the firmware's commit delay + 1 ms.
  EXPECT_GT(c.num / c.den, 3 * kMs);
  // Uses times.size() and not n, since lines2 was read before the loop and each recorded time
  // stands for one whole period.
  if (c.timer_scaler < 0)
    EXPECT_EQ(r.d.counters().irq[2] - lines2, (times.size()) * c.factor);
  else
    EXPECT_EQ(r.d.counters().irq[2], lines2);
}

INSTANTIATE_TEST_SUITE_P(Rates, DspPeriods,
                         ::testing::Values(Rate{"Vin1", 1, -1, 1001000, 30, 1}, Rate{"Vin0", 0, -1, 1001000, 60, 1},
                                           Rate{"Vin2", 2, -1, 1001000, 20, 1}, Rate{"Vin24", 24, -1, 1000000, 24, 1},
                                           Rate{"Vin25", 25, -1, 1000000, 25, 1}, Rate{"Vin50", 50, -1, 1000000, 50, 1},
                                           Rate{"Vin100", 100, -1, 2000000, 100, 2},
                                           Rate{"Vin120", 120, -1, 2000000, 120, 2},
                                           Rate{"Vin180", 180, -1, 3000000, 180, 3},
                                           Rate{"Vin200", 200, -1, 4000000, 200, 4},
                                           Rate{"Vin240", 240, -1, 4000000, 240, 4}, Rate{"Timer0", 0, 0, 33000, 1, 0},
                                           Rate{"Timer1", 0, 1, 16000, 1, 0}, Rate{"Timer2", 0, 2, 8000, 1, 0},
                                           Rate{"Timer3", 0, 3, 4000, 1, 0}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(DspPeriods, TimerModeCommandEndsTheCurrentPeriodOneMsLater) {
  Rig r;
  r.boot(0);
  ASSERT_TRUE(r.run_periods(1));
  r.run_for(10 * kMs);
  r.commit({Rig::block(0x1008, {2})});
  const sim::Time t0 = r.m.clock().now();
  ASSERT_TRUE(r.run_periods(1));
  // Up to 1 ms for the intake plus 1 ms until the period ends. The old period alone would have run
  // about 23 ms longer.
  EXPECT_LE(r.m.clock().now() - t0, 2 * kMs);
  EXPECT_EQ(r.msg(0x74), 6u);
  EXPECT_EQ(r.msg16(0x78), 6u);
  const sim::Time t1 = r.m.clock().now();
  ASSERT_TRUE(r.run_periods(1));
  EXPECT_EQ(r.m.clock().now() - t1, 8 * kMs);
}

struct DecRate {
  const char* name;
  uint8_t code;
  uint64_t num, den;
};
class DspDecodePeriods : public ::testing::TestWithParam<DecRate> {};

TEST_P(DspDecodePeriods, FollowChannelZerosMixer) {
  Rig r;
  r.lay_out(1);
  std::vector<uint8_t> mix = Rig::block(0x7001, {uint32_t(GetParam().code) << 24, 320u | 240u << 16});
  std::vector<uint8_t> vid = Rig::block(0x7002, {0x00000100u});  // vout 0, en 1
  r.default_queue({mix, vid});
  r.start();
  ASSERT_TRUE(r.run_periods(2));
  const sim::Time t0 = r.m.clock().now();
  const uint64_t v0 = r.d.counters().irq[44];
  ASSERT_TRUE(r.run_periods(200));
  // The product is formed before the division, so the fraction is dropped once and not 200 times;
  // 1 us of tolerance covers it.
  EXPECT_NEAR(double(r.m.clock().now() - t0), double(200 * GetParam().num / GetParam().den), 1.0);
  EXPECT_NEAR(double(r.d.counters().irq[44] - v0), 200.0, 1.0) << "one VOUT interrupt per frame";
  EXPECT_EQ(r.d.counters().irq[1], 0u) << "channel 1 was never set up";
}

INSTANTIATE_TEST_SUITE_P(Rates, DspDecodePeriods,
                         ::testing::Values(DecRate{"Ntsc", 0, 1001000, 60}, DecRate{"Ntsc60", 1, 1001000, 60},
                                           DecRate{"Pal", 25, 1000000, 25}, DecRate{"Hz60", 60, 1000000, 60},
                                           DecRate{"Hz30", 30, 1000000, 30}),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- mode change ----------------------------------------------------------------

// Runs a mode change the way the firmware's handler watches it: entry 0
// word 0 is set to 0xffffffff once the request is taken, then polled.
unsigned change_mode(Rig& r, uint32_t target, std::vector<std::vector<uint8_t>> extra = {}) {
  // The 0x1006 block carries no argument. The target travels in the init data word that also holds
  // the boot mode, so it is written before the commit.
  r.wr(dsptest::kInit + 0x20, target);
  std::vector<std::vector<uint8_t>> b = {Rig::block(0x1006)};
  for (auto& x : extra) b.push_back(x);
  r.commit(b);
  // Lets the intake take the request inside the current period. The marker may only be written
  // after that period's ordinary entry, which could otherwise land in entry 0 and overwrite it.
  r.run_for(2 * kMs);
  EXPECT_TRUE(r.run_periods(1));  // the period that took it ends with an ordinary entry
  r.wr(dsptest::kResult, 0xffffffffu);
  unsigned n = 0;
  // Interrupts go on while no entry is written, so each turn is one silent period. The cap makes a
  // return value of 20 mean that the new mode was never reported.
  while (r.rd(dsptest::kResult) == 0xffffffffu && n < 20) {
    EXPECT_TRUE(r.run_periods(1));
    ++n;
  }
  return n;
}

TEST(DspModeChange, EncodeDecodeEncodeWithinKPlusOnePeriods) {
  Rig r;
  r.boot(0);
  ASSERT_TRUE(r.run_periods(3));
  const uint32_t tc = r.msg(4);
  EXPECT_EQ(change_mode(r, 1, {Rig::block(0x1001)}), 3u) << "K = 2 periods without entry, then entry 0";
  // Entry 0 holds the bare mode here, without the 0x80000000 of ordinary entries, which is how the
  // two are told apart.
  EXPECT_EQ(r.rd(dsptest::kResult), 1u);
  // The last ordinary entry took tc + 1, so the two periods without an entry use up no time codes.
  EXPECT_EQ(r.rd(dsptest::kResult + 4), tc + 2) << "the time code goes on across the change";
  EXPECT_EQ(r.d.counters().drops, 1u) << "the block behind 0x1006 is not run";
  // The new mode's entries follow from entry 1; sequence numbering restarts.
  r.seq = 0;
  // This goes out as sequence 1, the number the 0x1006 commit already used.
  r.commit({Rig::block(0x1001)});
  ASSERT_TRUE(r.run_periods(1));
  EXPECT_EQ(r.latest(), 1u);
  EXPECT_EQ(r.msg(0), 0x80000001u);
  EXPECT_EQ(r.msg(0x0c), 1u) << "sequence 1 is new in the new mode";
  EXPECT_EQ(change_mode(r, 0), 3u);
  EXPECT_EQ(r.rd(dsptest::kResult), 0u);
  EXPECT_EQ(r.rd16(dsptest::kResult + 0x78), 0u);
  EXPECT_EQ(r.d.counters().mode_changes, 2u);
}

TEST(DspModeChange, StallNeverReportsTheNewMode) {
  Rig r;
  r.boot(0);
  ASSERT_TRUE(r.run_periods(1));
  r.d.inject(dsp::Fault::ModeChangeStall);
  EXPECT_EQ(change_mode(r, 1), 20u);
  EXPECT_EQ(r.rd(dsptest::kResult), 0xffffffffu);
  EXPECT_EQ(r.rd(dsptest::kVdspInfo + 4), 1u) << "interrupts go on";
}

// ---- faults ----------------------------------------------------------------------

TEST(DspFaults, HangStopsInterruptsAndIntake) {
  Rig r;
  r.boot(0);
  ASSERT_TRUE(r.run_periods(2));
  // The fourth period never completes, so the total stays at 3. The test then advances by time,
  // because run_periods would wait for an interrupt that does not come.
  r.d.inject(dsp::Fault::Hang, dsp::Trigger::at_period(4));
  r.run_for(1 * kSec);
  EXPECT_EQ(r.d.counters().irq[3], 3u);
  r.commit({Rig::block(0x1001)});
  r.run_for(100 * kMs);
  EXPECT_TRUE(r.d.command_log().empty());
}

TEST(DspFaults, FrozenStatesBootWithoutIdleSpuriousAndSkippedTimeCodes) {
  Rig r;
  // Injected before boot, as it changes what the first entry reports.
  r.d.inject(dsp::Fault::BootNoIdle);
  r.boot(0);
  ASSERT_TRUE(r.run_periods(1));
  EXPECT_EQ(r.msg16(0x78), 0xffffu);
  r.d.clear_fault(dsp::Fault::BootNoIdle);
  ASSERT_TRUE(r.run_periods(1));
  EXPECT_EQ(r.msg16(0x78), 0u);
  r.d.inject(dsp::Fault::Frozen);
  r.commit({Rig::block(0x1008, {0})});
  ASSERT_TRUE(r.run_periods(2));
  EXPECT_EQ(r.msg(0x74), 0u) << "the timer mode is hidden";
  EXPECT_EQ(r.msg(0x08), 0x1008u) << "commands are still taken";
  r.d.clear_fault(dsp::Fault::Frozen);
  const uint32_t tc = r.msg(4);
  r.d.inject(dsp::Fault::TimeCodeSkip, dsp::Trigger::now(), 1);
  ASSERT_TRUE(r.run_periods(1));
  EXPECT_EQ(r.msg(4), tc + 2);
  r.d.inject(dsp::Fault::SpuriousIrq, dsp::Trigger::now(), 0, 1);
  // Two interrupts are one regular period and the extra one. That is why irq[3] ends up one ahead
  // of the period count.
  ASSERT_TRUE(r.run_periods(2));
  EXPECT_EQ(r.rd(dsptest::kVdspInfo + 4), 0u) << "the extra interrupt has word 1 = 0";
  EXPECT_EQ(r.d.counters().periods + 1, r.d.counters().irq[3]);
  // Triggers on the second 0x1001, so the first commit below must still report 0. The code 14 then
  // stays for three periods, and the four run at the end go past that.
  r.d.inject(dsp::Fault::ErrorCode, dsp::Trigger::at_command(0x1001, 2), 14, 3);
  r.commit({Rig::block(0x1001)});
  ASSERT_TRUE(r.run_periods(2));
  EXPECT_EQ(r.msg(0x80), 0u);
  r.commit({Rig::block(0x1001)});
  ASSERT_TRUE(r.run_periods(1));
  EXPECT_EQ(r.msg(0x80), 14u);
  ASSERT_TRUE(r.run_periods(4));
  EXPECT_EQ(r.msg(0x80), 0u) << "for three periods only";
}

TEST(DspRegisters, SuspendKeepsStateAndReinitRestartsEntries) {
  Rig r;
  r.boot(0);
  ASSERT_TRUE(r.run_periods(3));
  r.m.poke(0x70160000u, 4, 0xf0);
  r.m.poke(0x70150000u, 4, 0xf0);
  // Read right after the 0xf0 pokes; 200 ms would hold about six periods if the cores were still
  // running.
  const uint64_t n = r.d.counters().irq[3];
  r.run_for(200 * kMs);
  EXPECT_EQ(r.d.counters().irq[3], n);
  for (unsigned i = 0; i < 16; ++i) {
    r.m.poke(0x70104000u + 4 * i, 4, 0x108);
    r.m.poke(0x70104000u + 4 * i, 4, 0);
  }
  r.m.poke(0x70160000u, 4, 0xf);
  r.m.poke(0x70150000u, 4, 0xf);
  ASSERT_TRUE(r.run_periods(1));
  // Entries 0 to 2 were used before the suspend. Time code 4 in entry 0 instead of entry 3 shows
  // that the queue position restarts while the time code is kept.
  EXPECT_EQ(r.latest(), 0u);
  EXPECT_EQ(r.msg(4), 4u);
  // A hard reset forgets the boot.
  for (unsigned i = 0; i < 32; ++i) r.m.poke(0x70101c00u + 4 * i, 4, 0x108);
  r.m.poke(0x70160004u, 4, 1);
  EXPECT_FALSE(r.d.booted());
}

TEST(DspDeterminism, SameScenarioSameBytes) {
  // Each call builds its own Rig, so nothing carries over between the two runs. Results of
  // run_periods are ignored here because ASSERT macros cannot be used in a lambda that returns a
  // value.
  auto scenario = [] {
    Rig r;
    r.boot(0);
    r.run_periods(2);
    r.commit({preproc(30), Rig::block(0x1001)});
    r.d.inject(dsp::Fault::Jitter, dsp::Trigger::now(), 300);
    r.run_periods(20);
    // The whole queue of eight 256-byte entries, plus the low byte of the clock, so that jittered
    // timing has to repeat as well.
    std::vector<uint8_t> out(r.p(dsptest::kResult), r.p(dsptest::kResult) + 0x800);
    out.push_back(uint8_t(r.m.clock().now()));
    return out;
  };
  EXPECT_EQ(scenario(), scenario());
}

}  // namespace
