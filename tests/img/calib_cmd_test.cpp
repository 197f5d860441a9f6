// The image-algorithm side of the calibrations: the black-level measurement
// of a raw picture in DRAM (colour order by Bayer pattern, a sum that
// wraps, an unknown pattern, a picture outside DRAM), the correction it
// applies and clears, the white-balance requests and the correction of the
// presets, the frame-rate normalisation, and the flash measurement's state
// machine driven frame by frame (converge within 20 %, a new cycle outside
// it, the level bounds, sweep mode, an unknown mode, no video frames).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernel.h"
#include "sim/harness/harness.h"
#include "src/arch/arch.h"
#include "src/base/byteorder.h"
#include "src/img/aaa/aaa_ctrl.h"
#include "src/img/aaa/awb_algo.h"
#include "src/img/aaa/calib_cmd.h"
#include "src/img/aaa/calib_flash.h"
#include "src/img/filter/img_iso.h"
#include "src/img/manager/img_algo.h"
#include "src/img/manager/img_store.h"
#include "tests/support/test_tasks.h"

namespace {

constexpr uint32_t kRaw = DRAM_BASE + 0x01000000u;

// A raw picture at kRaw whose 2 x 2 positions hold tl, tr, bl, br.
void make_raw(uint32_t w, uint32_t h, uint16_t tl, uint16_t tr, uint16_t bl, uint16_t br) {
  const uint32_t pitch = (w * 2 + 31) & ~31u;
  auto* p = static_cast<uint8_t*>(dram_ptr(kRaw));
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint16_t v = (y & 1) == 0 ? ((x & 1) == 0 ? tl : tr) : ((x & 1) == 0 ? bl : br);
      store_le16(p + y * pitch + 2 * x, v);
    }
}

std::vector<uint8_t> blc_record(uint8_t mode, uint32_t w, uint32_t h, uint8_t bayer) {
  std::vector<uint8_t> rec(BLC_REC_BYTES, 0);
  rec[BLC_REC_MODE] = mode;
  store_le32(&rec[BLC_REC_RAW_ADDR], kRaw);
  store_le32(&rec[BLC_REC_RAW_W], w);
  store_le32(&rec[BLC_REC_RAW_H], h);
  rec[BLC_REC_BAYER] = bayer;
  return rec;
}

struct BayerCase {
  uint8_t bayer;
  int16_t r, gr, gb, b;  // the colour order the result comes in
};

TEST(BlcCalCmd, MeasuresTheCentreInColourOrderByPattern) {
  harness::KernelRig rig;
  const BayerCase cases[] = {
      {0, 11, 22, 33, 44},  // R Gr / Gb B: as they are
      {1, 44, 33, 22, 11},  // reversed
      {2, 22, 11, 44, 33},  // Gr first
      {3, 33, 44, 11, 22},
  };
  rig.run_task([&] {
    make_raw(64, 48, 11, 22, 33, 44);
    for (const BayerCase& c : cases) {
      std::vector<uint8_t> rec = blc_record(0, 64, 48, c.bayer);
      int16_t out[4] = {-1, -1, -1, -1};
      EXPECT_EQ(blc_cal_cmd(rec.data(), out), 0);
      EXPECT_EQ(out[0], c.r) << int(c.bayer);
      EXPECT_EQ(out[1], c.gr) << int(c.bayer);
      EXPECT_EQ(out[2], c.gb) << int(c.bayer);
      EXPECT_EQ(out[3], c.b) << int(c.bayer);
    }
    // Uniform 64: all four 64; the border outside the centre half does not
    // count.
    make_raw(40, 40, 64, 64, 64, 64);
    auto* p = static_cast<uint8_t*>(dram_ptr(kRaw));
    store_le16(p, 9999);
    std::vector<uint8_t> rec = blc_record(1, 40, 40, 0);
    int16_t out[4] = {};
    EXPECT_EQ(blc_cal_cmd(rec.data(), out), 0);
    for (int16_t v : out) EXPECT_EQ(v, 64);
  });
}

TEST(BlcCalCmd, RefusesAWrappingSumAnUnknownPatternAndAPictureOutsideDram) {
  harness::KernelRig rig;
  rig.run_task([&] {
    int16_t out[4] = {};
    // 1024 x 1040: 256 x 260 centre blocks of 65535 pass 2^32.
    make_raw(1024, 1040, 0xffff, 0xffff, 0xffff, 0xffff);
    std::vector<uint8_t> big = blc_record(0, 1024, 1040, 0);
    EXPECT_EQ(blc_cal_cmd(big.data(), out), -1);
    make_raw(64, 48, 1, 2, 3, 4);
    std::vector<uint8_t> bad = blc_record(0, 64, 48, 4);
    EXPECT_EQ(blc_cal_cmd(bad.data(), out), -1);
    std::vector<uint8_t> outside = blc_record(0, 64, 48, 0);
    store_le32(&outside[BLC_REC_RAW_ADDR], DRAM_BASE + DRAM_SIZE - 64);
    EXPECT_EQ(blc_cal_cmd(outside.data(), out), -1) << "a picture running past DRAM";
    std::vector<uint8_t> tiny = blc_record(0, 2, 2, 0);
    EXPECT_EQ(blc_cal_cmd(tiny.data(), out), -1);
  });
}

TEST(BlcCalCmd, CorrectionIsStandardMinusVideoTwelveDbAndClears) {
  calib_cmd_reset();
  std::vector<uint8_t> rec(BLC_REC_BYTES, 0);
  int16_t out[4] = {7, 7, 7, 7};
  rec[BLC_REC_MODE] = BLC_MODE_GET;
  EXPECT_EQ(blc_cal_cmd(rec.data(), out), 0);
  for (int16_t v : out) EXPECT_EQ(v, 0) << "nothing before a calibration";
  const int16_t std_lv[4] = {256, 256, 256, 256}, measured[4] = {250, 260, 256, 240};
  for (int i = 0; i < 4; ++i) {
    store_le16(&rec[BLC_REC_STD + 2 * i], static_cast<uint16_t>(std_lv[i]));
    store_le16(&rec[BLC_REC_VIDEO + 8 * BLC_GAIN_12DB + 2 * i], static_cast<uint16_t>(measured[i]));
    store_le16(&rec[BLC_REC_VIDEO + 2 * i], 1000);  // 0 dB: not used
  }
  rec[BLC_REC_MODE] = BLC_MODE_APPLY;
  EXPECT_EQ(blc_cal_cmd(rec.data(), out), 0);
  rec[BLC_REC_MODE] = BLC_MODE_GET;
  blc_cal_cmd(rec.data(), out);
  EXPECT_EQ(std::vector<int16_t>(out, out + 4), (std::vector<int16_t>{6, -4, 0, 16}));
  EXPECT_EQ(static_cast<int16_t>(img_store.aaa.black_offset[3]), 16) << "the pipeline's black offset";
  rec[BLC_REC_MODE] = BLC_MODE_CLEAR;
  blc_cal_cmd(rec.data(), out);
  rec[BLC_REC_MODE] = BLC_MODE_GET;
  blc_cal_cmd(rec.data(), out);
  for (int16_t v : out) EXPECT_EQ(v, 0);
  EXPECT_EQ(img_store.aaa.black_offset[3], 0);
}

std::vector<uint16_t> req_words(const uint8_t* req) {
  std::vector<uint16_t> v;
  for (int i = 0; i < 6; ++i) v.push_back(load_le16(req + 1 + 2 * i));
  return v;
}

TEST(AwbCalCmd, StoresReturnsAndResetsTheHalves) {
  harness::KernelRig rig;
  rig.run_task([&] {
    calib_cmd_reset();
    uint8_t req[WB_CAL_REQ_BYTES] = {WB_CAL_APPLY_HCT};
    const uint16_t v[6] = {500, 1024, 700, 520, 1024, 690};
    for (int i = 0; i < 6; ++i) store_le16(req + 1 + 2 * i, v[i]);
    EXPECT_EQ(awb_cal_cmd(req), 0);
    uint8_t get[WB_CAL_REQ_BYTES] = {WB_CAL_GET_HCT};
    awb_cal_cmd(get);
    EXPECT_EQ(req_words(get), std::vector<uint16_t>(v, v + 6));
    uint8_t lct[WB_CAL_REQ_BYTES] = {WB_CAL_GET_LCT};
    awb_cal_cmd(lct);
    EXPECT_EQ(req_words(lct), std::vector<uint16_t>(6, 1024)) << "the other half untouched";
    uint8_t reset[WB_CAL_REQ_BYTES] = {WB_CAL_RESET};
    awb_cal_cmd(reset);
    awb_cal_cmd(get);
    EXPECT_EQ(req_words(get), std::vector<uint16_t>(6, 1024));
  });
}

TEST(AwbCalCmd, MeasuringNormalisesTheReferencesToGreenAndRestoresTheMode) {
  harness::KernelRig rig;
  std::vector<uint16_t> words;
  uint8_t mode_after = 0xff;
  img_aaa_ctrl after{};
  rig.run_task([&] {
    img_store.aaa_param[AAA_OFF_AWB_MODE + 4] = 3;
    img_aaa_ctrl none{};
    img_set_aaa_ctrl(&none);
    awb_state.video = {2048, 1024, 1536};
    uint8_t req[WB_CAL_REQ_BYTES] = {WB_CAL_LCT};
    store_le16(req + 7, 2048);
    store_le16(req + 9, 2048);
    store_le16(req + 11, 1024);
    EXPECT_EQ(awb_cal_cmd(req), 0);
    words = req_words(req);
    mode_after = img_store.aaa_param[AAA_OFF_AWB_MODE + 4];
    img_get_aaa_ctrl(&after);
  });
  // References 2048, 2048, 1024 become 1024, 1024, 512; the averages are
  // the colour the AWB's gains neutralise.
  EXPECT_EQ(words, (std::vector<uint16_t>{512, 1024, 682, 1024, 1024, 512}));
  EXPECT_EQ(mode_after, 3);
  EXPECT_EQ(after.ae, 0) << "the 3A enable record put back";
  EXPECT_EQ(after.awb, 0);
}

TEST(AwbCal, PresetsFollowTheUnitsCalibration) {
  calib_cmd_reset();
  awb_check_calibration();
  awb_gain p = {1843, 1024, 1638};
  awb_remove_cal(&p);
  EXPECT_EQ(p.r, 1843);
  EXPECT_EQ(p.b, 1638) << "no calibration: the golden presets";
  // This unit sees 10 % less red and 20 % more blue than the golden unit
  // under both lights: its red gain grows by 1/0.9, its blue one falls.
  uint8_t req[WB_CAL_REQ_BYTES];
  for (uint8_t type : {uint8_t{WB_CAL_APPLY_LCT}, uint8_t{WB_CAL_APPLY_HCT}}) {
    req[0] = type;
    const uint16_t v[6] = {450, 1024, 600, 500, 1024, 500};
    for (int i = 0; i < 6; ++i) store_le16(req + 1 + 2 * i, v[i]);
    awb_cal_cmd(req);
  }
  p = {1843, 1024, 1638};
  awb_remove_cal(&p);
  EXPECT_NEAR(p.r, 1843 * 500 / 450, 3);
  EXPECT_NEAR(p.b, 1638 * 500 / 600, 3);
  // And a tile's gains of this unit go to the golden unit's for the
  // white-region look-up.
  awb_apply_cal(&p);
  EXPECT_NEAR(p.r, 1843, 3);
  EXPECT_NEAR(p.b, 1638, 3);
  // A zero in the record disables the correction with its message.
  req[0] = WB_CAL_APPLY_LCT;
  for (int i = 0; i < 6; ++i) store_le16(req + 1 + 2 * i, i == 1 ? 0 : 500);
  harness::KernelRig rig;
  rig.run_task([&req] { awb_cal_cmd(req); });
  EXPECT_EQ(awb_cal.enabled, 0);
  p = {1843, 1024, 1638};
  awb_remove_cal(&p);
  EXPECT_EQ(p.r, 1843);
  calib_cmd_reset();
  awb_check_calibration();
}

TEST(RawInfo, IsRecordedForTheTuningFileAndTheStillParameters) {
  harness::KernelRig rig;
  calib_cmd_reset();
  const img_raw_info d{2592, 1944, 2};
  rig.run_task([&] { EXPECT_EQ(img_set_raw_info(&d), 0); });
  img_raw_info back{};
  img_get_raw_frame(&back);
  EXPECT_EQ(back.width, 2592);
  EXPECT_EQ(back.height, 1944);
  EXPECT_EQ(back.bayer, 2);
  const uint8_t* hi = img_high_iso_input();
  EXPECT_EQ(load_le32(hi + 0x8e4), 2592u);
  EXPECT_EQ(load_le32(hi + 0x8e8), 1944u);
  EXPECT_EQ(load_le32(hi + 0x8ec), 2u);
}

TEST(SensorStatusNorm, FrameRateCodes) {
  const struct {
    uint16_t in, out;
  } rows[] = {{0, 30},  {2, 20},    {4, 7},     {5, 12},    {15, 15},   {24, 24},   {25, 25},   {30, 30}, {50, 50},
              {59, 60}, {100, 100}, {120, 120}, {180, 180}, {200, 200}, {240, 240}, {300, 300}, {1, 60},  {60, 60}};
  for (const auto& r : rows) EXPECT_EQ(sensor_norm_fps(r.in), r.out) << r.in;
}

// ---- the flash measurement ----

// The still capture's flash as a double: levels set and firings counted.
struct FlashDouble {
  int fires = 0, charges_on = 0;
  uint32_t last_main = 0, last_pre = 0;
  uint16_t cal_value = 0;
};
FlashDouble g_flash;
int d_timing(uint8_t* out) {
  const uint16_t t[8] = {0xffff, 208, 208, 64, 224, 64, 1, 0};
  for (int i = 0; i < 8; ++i) store_le16(out + 2 * i, t[i]);
  return 0;
}
int d_pre(uint32_t l) {
  g_flash.last_pre = l;
  return 0;
}
int d_main(uint32_t l) {
  g_flash.last_main = l;
  return 0;
}
int d_fire() {
  ++g_flash.fires;
  return 0;
}
int d_charge(uint32_t on) {
  g_flash.charges_on += on != 0 ? 1 : 0;
  return 0;
}
int d_cal(uint16_t v) {
  g_flash.cal_value = v;
  return 0;
}
const flash_cal_ops kOps = {nullptr, d_timing, d_pre, d_main, d_fire, d_charge, d_cal};

// The brightness each flash gives: the pre-flash 100, the main flash by
// its level.
using LumaOfLevel = uint16_t (*)(uint16_t level);

struct FlashRun {
  std::vector<uint8_t> req;
  uint32_t cycles = 0;
  int fires = 0;
};

// A run of the request with a video-input task that steps the machine
// every 33 ms and puts the brightness in when the sampler would.
FlashRun run(uint8_t enable, LumaOfLevel main_luma, bool with_vin = true) {
  FlashRun out;
  harness::KernelRig rig;
  testtasks::reset();
  g_flash = FlashDouble{};
  flash_cal_reset();
  flash_cal_set_ops(&kOps);
  rig.run_task(
      [&] {
        if (with_vin) {
          testtasks::spawn(5, [main_luma, &out] {
            flash_cal_params& p = G_flash_cal_params;
            while (p.enable == 0) dly_tsk(1);
            uint8_t last_state = 0;
            while (p.enable != 0) {
              flash_cal_vin_step();
              ++flash_cal_state.stat_frames;
              if (flash_cal_state.stat_frames == flash_cal_state.sample_frame) {
                if (flash_cal_state.state == 3) p.preflash_luma = 100;
                if (flash_cal_state.state == 6) p.flash_luma = main_luma(p.flash_index);
              }
              if (last_state != 1 && flash_cal_state.state == 1) ++out.cycles;
              last_state = flash_cal_state.state;
              dly_tsk(33);
            }
          });
        }
        std::vector<uint8_t> req(FLASH_CAL_REC_BYTES, 0);
        req[1] = enable;
        EXPECT_EQ(flash_cal_run(req.data()), 0);
        out.req = req;
      },
      4 * 3600 * sim::kSec);
  out.fires = g_flash.fires;
  flash_cal_set_ops(nullptr);
  return out;
}

uint16_t result_of(const FlashRun& r) { return load_le16(&r.req[6]); }
uint16_t level_of(const FlashRun& r) { return load_le16(&r.req[2]); }

TEST(FlashCal, ConvergeEndsWithinTwentyPercentOfThePreflash) {
  // The pre-flash level is 208: 120 at that level is within 20 of 100.
  const FlashRun r = run(FLASH_CAL_CONVERGE, [](uint16_t) -> uint16_t { return 120; });
  EXPECT_EQ(result_of(r), FLASH_CAL_OK);
  EXPECT_EQ(level_of(r), 208);
  EXPECT_EQ(load_le16(&r.req[4]), 208) << "the pre-flash level of the timing record";
  EXPECT_EQ(r.cycles, 1u);
  EXPECT_EQ(r.fires, 2) << "one pre-flash, one main flash";
  EXPECT_EQ(r.req[1], 0) << "enable cleared at the end";
}

TEST(FlashCal, OutsideTheToleranceTheLevelStepsAndANewCycleStarts) {
  // 121 at 208 is one too bright: the level rises by one (a higher level
  // is a shorter flash), and at 209 the main flash gives 120.
  const FlashRun r = run(FLASH_CAL_CONVERGE, [](uint16_t l) -> uint16_t { return l == 208 ? 121 : 120; });
  EXPECT_EQ(result_of(r), FLASH_CAL_OK);
  EXPECT_EQ(level_of(r), 209);
  EXPECT_EQ(r.cycles, 2u);
}

TEST(FlashCal, ALevelPastItsBoundFails) {
  // Always too bright: the level climbs past level_max (224), which it
  // keeps, and the run fails; always too dark: it ends at level_min (64).
  const FlashRun bright = run(FLASH_CAL_CONVERGE, [](uint16_t) -> uint16_t { return 500; });
  EXPECT_EQ(result_of(bright), FLASH_CAL_FAIL);
  EXPECT_EQ(level_of(bright), 224);
  const FlashRun dark = run(FLASH_CAL_CONVERGE, [](uint16_t) -> uint16_t { return 10; });
  EXPECT_EQ(result_of(dark), FLASH_CAL_FAIL);
  EXPECT_EQ(level_of(dark), 64);
}

TEST(FlashCal, SweepTriesEveryLevel) {
  const FlashRun r = run(FLASH_CAL_SWEEP, [](uint16_t l) -> uint16_t { return static_cast<uint16_t>(l + 1); });
  EXPECT_EQ(result_of(r), FLASH_CAL_OK);
  EXPECT_EQ(level_of(r), 224) << "level_max at the end";
  EXPECT_EQ(r.cycles, 256u);
}

TEST(FlashCal, ModesOutsideZeroToTwoAndAMissingVideoInputEnd) {
  const FlashRun idle = run(FLASH_CAL_IDLE, nullptr, false);
  EXPECT_EQ(result_of(idle), 0) << "enable 0 returns at once, not run";
  const FlashRun unknown = run(3, nullptr, false);
  EXPECT_EQ(result_of(unknown), FLASH_CAL_FAIL);
  const FlashRun stalled = run(FLASH_CAL_CONVERGE, nullptr, false);
  EXPECT_EQ(result_of(stalled), FLASH_CAL_FAIL) << "no video-input frame: a time-out, not a hang";
  EXPECT_EQ(stalled.req[1], 0);
}

TEST(FlashCal, NoBrightnessAfterTheFlashTimesOut) {
  const FlashRun r = run(FLASH_CAL_CONVERGE, [](uint16_t) -> uint16_t { return 0; });
  EXPECT_EQ(result_of(r), FLASH_CAL_FAIL);
}

TEST(FlashCalCmd, AnotherModeSetsTheCalibratedValue) {
  g_flash = FlashDouble{};
  flash_cal_set_ops(&kOps);
  uint8_t req[FLASH_CAL_REC_BYTES] = {1};
  store_le16(req + 2, 180);
  EXPECT_EQ(flash_cal_cmd(req), 0);
  EXPECT_EQ(g_flash.cal_value, 180);
  flash_cal_set_ops(nullptr);
}

}  // namespace
