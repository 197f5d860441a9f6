// The microcode loader, the DSP boot, the mode changes and the message side
// against the DSP model: the firmware's own messages and time-outs.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kernel.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_enc_api.h"
#include "src/iav/iav_task.h"
#include "src/iav/dsp/ucld.h"
#include "tests/iav/iav_rig.h"

namespace {

using iavrig::has;
using iavrig::now_ms;

// Builds the partition twice, before and after the change, so that a test can damage an image and
// choose whether the table agrees with the damage. With fix_crc true the table is made from the
// changed images and its CRCs match them. With false the first 48 bytes come from the undamaged
// build; they hold the sizes as well, so such a change must keep each image's length.
std::vector<uint8_t> partition_with(const std::function<void(dsp::ImageSet&)>& change, bool fix_crc = true) {
  dsp::ImageSet s = dsp::build_images();
  std::vector<uint8_t> good = dsp::build_partition(s);
  change(s);
  std::vector<uint8_t> p = dsp::build_partition(s);
  if (!fix_crc) std::memcpy(p.data(), good.data(), 48);  // the table keeps the good images' CRCs
  return p;
}

TEST(DspBoot, GoodImagesBootIntoEncodeModeWithTheChipId) {
  iavrig::Options o;
  o.chip_id = 7;
  // The build's own DSP partition.
  std::ifstream f(VIREO_DSP_PARTITION, std::ios::binary);
  o.partition.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  // A file that cannot be opened gives an empty vector and no exception, so the size is checked
  // here and the path named before any boot is tried.
  ASSERT_GT(o.partition.size(), 0x50u) << VIREO_DSP_PARTITION;
  iavrig::run(o, [] {
    ASSERT_EQ(dsp_boot(ENCODE_MODE), 0);
    EXPECT_TRUE(has(" **** BOOT DONE in ENCODE_MODE, time: ")) << iavrig::console();
    EXPECT_TRUE(has("*** Chip ID: 7 ***"));
    EXPECT_TRUE(has("u_code version = 2009/6/15 3.1"));
    EXPECT_TRUE(has("Load main(code) ucode to 0xc7d00000 successful, size = 16384"));
    EXPECT_EQ(dsp_get_chip_id(), 7u);
    EXPECT_EQ(iav_get_dsp_mode(), ENCODE_MODE);
    EXPECT_EQ(iav_get_enc_state(), ENC_IDLE_STATE);
    EXPECT_EQ(dsp_boot(ENCODE_MODE), 0) << "a second boot changes nothing";
    // Read before the wait, so n + 3 is a lower bound; periods that arrive while the wait returns
    // can just raise the count.
    const uint32_t n = iav_get_vdsp_count();
    EXPECT_EQ(iav_wait_event_c(3, 200), 0);
    EXPECT_GE(iav_get_vdsp_count(), n + 3);
    EXPECT_FALSE(has("vdsp short"));
    // The DSP was given the chip set-up and started from the layout.
    EXPECT_TRUE(iavrig::model().booted());
  });
}

struct LoaderCase {
  // The lambda at the end of the instantiation makes this the suffix of the test's name, so it
  // must be unique and hold nothing but letters, digits and underscores.
  const char* name;
  // A function and not a ready vector, so the partition is built when the test runs and not while
  // the cases are registered.
  std::function<std::vector<uint8_t>()> part;
  bool usable;
  const char* cmdline;
  const char* message;
  int wait;         // wait_load_ucode_done(1)
  uint64_t min_ms;  // virtual time the wait takes at least
};

class DspLoader : public ::testing::TestWithParam<LoaderCase> {};

// Two calls must fail in turn: wait_load_ucode_done with the code and delay of the case, then
// dsp_boot with any negative value. The delay is checked before the boot call, whose own waiting
// would otherwise be counted in.
TEST_P(DspLoader, FailuresAreReportedAndTheDspStaysSilent) {
  const LoaderCase& c = GetParam();
  iavrig::Options o;
  o.partition = c.part();
  o.partition_usable = c.usable;
  o.cmdline = c.cmdline;
  iavrig::run(o, [&] {
    const uint64_t t0 = now_ms();
    EXPECT_EQ(wait_load_ucode_done(1), c.wait);
    EXPECT_GE(now_ms() - t0, c.min_ms);
    EXPECT_LT(now_ms() - t0, c.min_ms + 200);
    EXPECT_LT(dsp_boot(ENCODE_MODE), 0);
    // Gives the messages time to reach the console and a wrongly started DSP time to raise
    // interrupts; without it the negative checks below would prove little.
    iavrig::settle(50);
    EXPECT_TRUE(has(c.message)) << iavrig::console();
    EXPECT_FALSE(has("BOOT DONE"));
    EXPECT_FALSE(iavrig::model().booted());
    // The same counter passes 100 in BootWithoutIdleEndsWithTheFirmwaresError, where the DSP runs
    // but never gets idle, so zero here means that it did not start.
    EXPECT_EQ(iavrig::model().counters().irq[3], 0u);
  });
}

// Two cases share an unusable partition and differ in the command line: with an empty one the wait
// gives -1 at once, with "ucode=disable" it holds on for 5000 ms and gives -2. The other three
// spoil the contents and give -1 without delay.
INSTANTIATE_TEST_SUITE_P(
    Cases, DspLoader,
    ::testing::Values(LoaderCase{"MainOffset",
                                 [] {
                                   auto p = dsp::build_partition(dsp::build_images());
                                   // Alters the low byte of the table's first word. The images and
                                   // their CRCs stay as built, so the offset check has to be the
                                   // one that objects.
                                   p[0] = 0x58;
                                   return p;
                                 },
                                 true, "", "ERR: main offset ERR", -1, 0},
                      LoaderCase{"CrcMismatch",
                                 [] { return partition_with([](dsp::ImageSet& s) { s.main[0x300] ^= 1; }, false); },
                                 true, "", "UCLD: ERR ucode id 0 CRC mismatch", -1, 0},
                      LoaderCase{"MainTooLarge",
                                 [] {
                                   auto p = dsp::build_partition(dsp::build_images());
                                   // The size word is little-endian, so these four bytes read as
                                   // 0x00300000. The image itself does not grow; the table merely
                                   // claims it.
                                   p[4] = 0, p[5] = 0, p[6] = 0x30, p[7] = 0;  // 3 MiB into a 2 MiB region
                                   return p;
                                 },
                                 true, "", "UCLD: ERR ucode id 0 does not fit", -1, 0},
                      LoaderCase{"UnusablePartitionNoCard", [] { return dsp::build_partition(dsp::build_images()); },
                                 false, "", "UCLD: ERR dsp partition unusable", -1, 0},
                      LoaderCase{"CardModeWithoutCard", [] { return dsp::build_partition(dsp::build_images()); }, false,
                                 "ucode=disable", "ucode load from card or JTAG", -2, 5000}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(DspBoot, UnusablePartitionDoesNotFallBackToTheCard) {
  iavrig::Options o;
  o.partition_usable = false;
  iavrig::run(o, [] {
    EXPECT_EQ(wait_load_ucode_done(1), -1);
    // Lets time pass before looking for messages that must be absent, since a late one would
    // otherwise be missed.
    iavrig::settle(20);
    EXPECT_FALSE(has("ucode load from card or JTAG"));
    EXPECT_FALSE(has("ucode load from SD or JTAG"));
  });
}

TEST(DspBoot, BadMarkerLeavesTheDspSilentAndTheBootTimesOut) {
  iavrig::Options o;
  // The CRC is recomputed over the changed byte, so the loader lets the image through and the DSP
  // model is what refuses it. dsp_boot sees no more than a missing idle state and gives up after 5
  // seconds.
  o.partition = partition_with([](dsp::ImageSet& s) { s.main[1] = 'X'; });
  iavrig::run(o, [] {
    const uint64_t t0 = now_ms();
    EXPECT_EQ(dsp_boot(ENCODE_MODE), -1);
    EXPECT_GE(now_ms() - t0, 5000u);
    EXPECT_LT(now_ms() - t0, 5300u);
    EXPECT_TRUE(has("ERR: DSP boot: no idle state in ENCODE_MODE")) << iavrig::console();
    EXPECT_EQ(iavrig::model().counters().boot_refused, 1u);
    EXPECT_EQ(iavrig::model().counters().irq[3], 0u);
  });
}

TEST(DspBoot, BootWithoutIdleEndsWithTheFirmwaresError) {
  iavrig::Options o;
  o.arm = [](dsp::Dsp& d) { d.inject(dsp::Fault::BootNoIdle); };
  iavrig::run(o, [] {
    // The return value and the message equal those of the bad marker; the interrupt count is what
    // tells the two failures apart.
    EXPECT_EQ(dsp_boot(ENCODE_MODE), -1);
    EXPECT_TRUE(has("ERR: DSP boot: no idle state in ENCODE_MODE"));
    EXPECT_GT(iavrig::model().counters().irq[3], 100u) << "the DSP runs, it just never reports idle";
  });
}

// ---- mode changes -------------------------------------------------------------

TEST(DspModeChange, EncodeDecodeEncodeWithinThePeriods) {
  iavrig::run({}, [] {
    ASSERT_EQ(dsp_boot(ENCODE_MODE), 0);
    EXPECT_EQ(change_dsp_mode(2), -1);
    EXPECT_TRUE(has("ERR: change_dsp_mode() taget mode is wrong"));
    // Asking for the mode already set gives 0 but is no change: the model's count at the end is 2,
    // for the two real ones.
    EXPECT_EQ(change_dsp_mode(ENCODE_MODE), 0);
    EXPECT_TRUE(has("DSP is in ENCODE_MODE"));
    // Encode -> decode: timer mode first, then 0x1006, K periods silent,
    // entry 0 with the new mode.
    const uint64_t t0 = now_ms();
    // take() empties the console, but the text after << is evaluated only when the assertion
    // fails, so has() below still finds the messages.
    ASSERT_EQ(change_dsp_mode(DECODE_MODE), 0) << iavrig::take();
    const uint64_t t1 = now_ms();
    EXPECT_TRUE(has("DSP change mode done in DECODE_MODE"));
    EXPECT_EQ(iav_get_dsp_mode(), DECODE_MODE);
    // K is 4, as the way back allows six periods for K + 2. Of the eight here two are left for
    // entering timer mode, so the limit is 8 * 34 = 272 ms.
    EXPECT_LE(t1 - t0, 8u * 34u) << "timer mode, then K + 2 periods";
    EXPECT_EQ(iav_get_dec_state_locked(), DEC_IDLE_STATE);
    EXPECT_EQ(iav_wait_event_c(2, 100), 0);
    const uint64_t t2 = now_ms();
    ASSERT_EQ(change_dsp_mode(ENCODE_MODE), 0);
    // No timer mode step is allowed for in this direction: 6 * 17 + 20 = 122 ms.
    EXPECT_LE(now_ms() - t2, 6u * 17u + 20u) << "K + 2 decode periods and the commit";
    EXPECT_EQ(iav_get_dsp_mode(), ENCODE_MODE);
    EXPECT_EQ(iav_get_enc_state(), ENC_IDLE_STATE);
    EXPECT_EQ(iavrig::model().counters().mode_changes, 2u);
    EXPECT_FALSE(has("vdsp short"));
  });
}

TEST(DspModeChange, StallEndsInTheTimeOutAndAnError) {
  iavrig::run({}, [] {
    ASSERT_EQ(dsp_boot(ENCODE_MODE), 0);
    // Injected after the boot, so that the boot ends normally and the stall hits the mode change
    // alone.
    iavrig::model().inject(dsp::Fault::ModeChangeStall);
    const uint64_t t0 = now_ms();
    EXPECT_EQ(change_dsp_mode(DECODE_MODE), -1);
    EXPECT_GE(now_ms() - t0, 5000u);
    EXPECT_LT(now_ms() - t0, 5400u);
    EXPECT_TRUE(has("DSP change mode timeout."));
    EXPECT_FALSE(has("DSP change mode done"));
  });
}

TEST(DspModeChange, BusyEncoderIsRefused) {
  iavrig::run({}, [] {
    ASSERT_EQ(dsp_boot(ENCODE_MODE), 0);
    iavrig::model().state().enc_state = 1;
    // The state was altered in the model, and two periods give the DSP time to report it. Without
    // this wait change_dsp_mode could still go by the idle state seen at boot.
    EXPECT_EQ(iav_wait_event_c(2, 100), 0);
    EXPECT_EQ(change_dsp_mode(DECODE_MODE), -1);
    EXPECT_TRUE(has("ERR: DSP is not in ENC_IDLE_STATE"));
    EXPECT_TRUE(has("ERR: change dsp mode"));
  });
}

// ---- timer mode and the watchdog ------------------------------------------------

TEST(DspTimerMode, ConfirmedByTheFirstTimerEntryOrTimedOut) {
  iavrig::run({}, [] {
    ASSERT_EQ(dsp_boot(ENCODE_MODE), 0);
    IAV_TIMER_MODE t{};
    EXPECT_EQ(set_video_timer_mode(&t), -1) << "not from STOP_V_ENC without force";
    EXPECT_TRUE(has("ERR: set_video_timer_mode API should be in VIDEO_MODE or RJPEG_MODE"));
    t.force = 1;
    t.timer_scaler = 5;
    EXPECT_EQ(set_video_timer_mode(&t), 0) << iavrig::console();
    // The request is corrected in the caller's own structure: 5 comes back as 3, and the call
    // still succeeds.
    EXPECT_EQ(t.timer_scaler, 3);
    EXPECT_TRUE(has("timer_scaler 5 not supported, changed to 3"));
    EXPECT_TRUE(has("entering timer mode successfully"));
    EXPECT_EQ(iav_get_enc_op_mode(), TIMER_MODE);
    const uint32_t n = iav_get_vdsp_count();
    iavrig::settle(100);
    // 100 ms at 4 ms a period make 25; the tolerance of 2 covers the part periods at either end.
    EXPECT_NEAR(double(iav_get_vdsp_count() - n), 25.0, 2.0) << "4 ms periods";
  });
}

// Timer mode is asked in any of the encode modes (0, 5, 8): there the
// encoder's state is checked next; in other modes the call is refused at
// once.
TEST(DspTimerMode, EveryEncodeModeTakesTheRequest) {
  iavrig::run({}, [] {
    ASSERT_EQ(dsp_boot(ENCODE_MODE), 0);
    struct Row {
      uint32_t mode;
      bool checked;
    };
    // Each row gives -1, because force is 0, so the return value cannot tell the two refusals
    // apart; the message can.
    for (const Row r : {Row{ENCODE_MODE, true}, Row{5, true}, Row{8, true}, Row{DECODE_MODE, false}, Row{6, false}}) {
      // Empties the console, so that the message of the row before is not found again.
      iavrig::take();
      iav_set_dsp_mode(r.mode);
      IAV_TIMER_MODE t{};
      EXPECT_EQ(set_video_timer_mode(&t), -1) << r.mode;
      iavrig::settle(5);
      const std::string said = iavrig::take();
      EXPECT_EQ(said.find("ERR: set_video_timer_mode API should be in VIDEO_MODE or RJPEG_MODE") != std::string::npos,
                r.checked)
          << r.mode;
    }
    iav_set_dsp_mode(ENCODE_MODE);
  });
}

TEST(DspTimerMode, FrozenDspTimesOutInsteadOfHanging) {
  iavrig::run({}, [] {
    ASSERT_EQ(dsp_boot(ENCODE_MODE), 0);
    iavrig::model().inject(dsp::Fault::Frozen);
    IAV_TIMER_MODE t{};
    // Force takes the request past the encoder state check, so what fails is the wait for the
    // first timer entry.
    t.force = 1;
    const uint64_t t0 = now_ms();
    EXPECT_EQ(set_video_timer_mode(&t), -1);
    EXPECT_GE(now_ms() - t0, 5000u);
    EXPECT_TRUE(has("ERR: wait for entering timer mode time out"));
    // A separate wait with its own time-out; the 6 in its message is the value of TIMER_MODE.
    EXPECT_EQ(polling_dsp_enc_op_mode(TIMER_MODE), -1);
    EXPECT_TRUE(has("ERR: polling_dsp_enc_op_mode(6) time out"));
  });
}

TEST(DspHangCheck, HungDspIsReportedAndTheCheckReturns) {
  iavrig::run({}, [] {
    ASSERT_EQ(dsp_boot(ENCODE_MODE), 0);
    iavrig::model().inject(dsp::Fault::Hang);
    const uint64_t t0 = now_ms();
    // The check returns 0 for a hung DSP and for a live one alike, so the outcome has to be read
    // from the messages and from what the DSP does next.
    EXPECT_EQ(dsp_hang_check(), 0);
    EXPECT_LT(now_ms() - t0, 12000u);
    EXPECT_TRUE(has("DSP HANG vdsp_count = ")) << iavrig::console();
    EXPECT_TRUE(has("wake up dsp"));
    EXPECT_EQ(iav_wait_event_c(1, 100), -1) << "no periods from a hung DSP";
  });
}

TEST(DspHangCheck, LiveDspIsForcedIntoTimerMode) {
  iavrig::run({}, [] {
    ASSERT_EQ(dsp_boot(ENCODE_MODE), 0);
    EXPECT_EQ(dsp_hang_check(), 0);
    EXPECT_TRUE(has("DSP NO HANG"));
    EXPECT_TRUE(has("force dsp to timer mode"));
    EXPECT_EQ(iav_get_enc_op_mode(), TIMER_MODE);
  });
}

}  // namespace

// The result queue's current entry: back to the first, the next one
// wrapping after the last, and the newest one by the entries' time codes.
TEST(DspResultQueue, NextWrapsResetRestartsLatestFollowsTheTimeCodes) {
  iavrig::run({}, [] {
    ASSERT_EQ(dsp_boot(ENCODE_MODE), 0);
    loc_cpu();  // the message task stays away from the entries meanwhile
    iav_msgq_reset();
    const uint32_t first = iav_msgq_current();
    const uint32_t n = 2048 / IAV_RESULT_ENTRY;
    std::vector<uint32_t> saved(n);
    // 13 at index 3 is the highest code and also the last before the drop to 2, as in a ring whose
    // first half holds newer entries. The latest entry is therefore expected at first + 3 entries.
    const uint32_t tc[8] = {10, 11, 12, 13, 2, 3, 4, 5};
    for (uint32_t i = 0; i < n; ++i) {
      // The time code is the word at byte 4 of an entry. From here to unl_cpu results go into
      // locals and nothing is asserted, since a failing ASSERT would leave the lambda with the CPU
      // still locked.
      std::memcpy(&saved[i], iavrig::at(first + i * IAV_RESULT_ENTRY + 4), 4);
      std::memcpy(iavrig::at(first + i * IAV_RESULT_ENTRY + 4), &tc[i % 8], 4);
    }
    // n - 1 steps from the first entry reach the last one, so the single step after this loop has
    // to wrap.
    for (uint32_t i = 0; i + 1 < n; ++i) iav_msgq_next();
    const uint32_t last = iav_msgq_current();
    iav_msgq_next();
    const uint32_t wrapped = iav_msgq_current();
    iav_msgq_find_latest();
    const uint32_t latest = iav_msgq_current();
    // The real time codes go back before the CPU is unlocked and the message task can read the
    // entries again.
    for (uint32_t i = 0; i < n; ++i) std::memcpy(iavrig::at(first + i * IAV_RESULT_ENTRY + 4), &saved[i], 4);
    iav_msgq_reset();
    unl_cpu();
    EXPECT_NE(first, 0u);
    EXPECT_EQ(last, first + (n - 1) * IAV_RESULT_ENTRY);
    EXPECT_EQ(wrapped, first);
    EXPECT_EQ(latest, first + 3 * IAV_RESULT_ENTRY);
  });
}

// The image side's flags: nothing to wait on before the request and the
// enable; then each DSP period sets the VDSP line's flag, and the IAV
// side, sharing the line, still counts every period.
TEST(ImgIrq, TheVdspFlagFollowsThePeriodsOnceRequestedAndEnabled) {
  iavrig::run({}, [] {
    ASSERT_EQ(dsp_boot(ENCODE_MODE), 0);
    EXPECT_EQ(img_wait_irq(IAV_IMG_IRQ_VDSP, 1, 50), -1) << "no flag before the request";
    ASSERT_EQ(img_irq_request(), 0);
    EXPECT_EQ(img_wait_irq(IAV_IMG_IRQ_VDSP, 1, 50), -1) << "the handler is not enabled yet";
    img_irq_enable();
    const uint32_t n = iav_get_vdsp_count();
    const uint64_t t0 = iavrig::now_ms();
    EXPECT_EQ(img_wait_irq(IAV_IMG_IRQ_VDSP, 3, 200), 0);
    EXPECT_GE(iav_get_vdsp_count(), n + 3) << "the IAV side still handles every period";
    // The first of the three periods may end right after t0 is taken, so just two full ones are
    // certain: 2 * 16 = 32 ms.
    EXPECT_GE(iavrig::now_ms() - t0, 2 * 16u) << "three periods, not one";
    EXPECT_EQ(iav_wait_event_c(2, 100), 0);
    EXPECT_EQ(img_wait_irq(IAV_IMG_IRQS, 1, 50), -1) << "no such flag";
    EXPECT_FALSE(has("spurious interrupt"));
  });
}
