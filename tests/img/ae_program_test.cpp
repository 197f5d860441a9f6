// Exposure arithmetic and exposure programs: the EV helpers' fixed points,
// the frame-rate codes, the plateau rows of the 60 Hz and 50 Hz programs of
// a 30 fps sensor and the gain split, each against a table worked out by
// hand from the OV5653's shutter and gain steps.
#include <gtest/gtest.h>

#include <vector>

#include "src/img/aaa/ae_ev.h"
#include "src/img/aaa/ae_program.h"

namespace {

TEST(AeEv, ScaleAndDifference) {
  struct Case {
    uint32_t v;
    int16_t d;
    uint32_t unit, want;
  };
  const Case kScale[] = {
      {1000, 256, 256, 2000}, {1000, -256, 256, 500}, {40000, 512, 256, 65535}, {1000, 64, 64, 2000},
      {1000, 0, 256, 1000},   {1000, 128, 256, 1414}, {1000, -32, 32, 500},     {180, 0, 256, 180},
  };
  for (const Case& c : kScale) EXPECT_EQ(ev_scale(c.v, c.d, c.unit), c.want) << c.v << " " << c.d << " " << c.unit;
  EXPECT_EQ(ev_diff(100, 200, 256), 256);
  EXPECT_EQ(ev_diff(200, 100, 256), -256);
  EXPECT_EQ(ev_diff(100, 400, 32), 64);
  EXPECT_EQ(ev_diff(0, 2, 256), 256);  // a = 0 counts as 1
  EXPECT_EQ(ev_pow_table[0], 1024);
  EXPECT_EQ(ev_pow_table[256], 512);
  EXPECT_EQ(ev_pow_table[128], 724);
}

// The OV5653 as the driver describes it, the default anti-flicker limits.
ae_setup ov5653(uint8_t flicker_mode) {
  ae_setup s{};
  s.flicker_mode = flicker_mode;
  s.program_mode = AE_PROG_AUTO;
  s.gain_steps = 16;
  s.gain_base = 96;
  s.gain_range = 96;
  s.S = 128;
  s.shutter_count = 2048;
  s.sh240 = 1396;
  s.sh120 = 1268;
  s.sh100 = 1234;
  s.sh60 = 1140;
  s.sh50 = 1106;
  s.sh30 = 1012;
  s.sh25 = 978;
  s.sh15 = 884;
  s.fps = s.fps2 = 30;
  s.program_top = 1780;
  s.max_agc_db = 36;
  s.max_dgain_db = 12;
  const uint16_t rec[AE_DB_LIMITS] = {24, 24, 30, 36, 18, 24};
  for (int i = 0; i < AE_DB_LIMITS; ++i) s.rec60[i] = s.rec50[i] = rec[i];
  return s;
}

TEST(AeProgram, FrameRateCodes) {
  const struct {
    uint16_t fps;
    uint8_t mode;
    uint16_t code;
    uint8_t mode_after;
  } kCases[] = {
      {30, 1, 30, 1},   {30, 2, 1050, 2}, {25, 2, 25, 2}, {25, 1, 30, 1},   {60, 2, 1100, 2},
      {15, 2, 1025, 2}, {8, 2, 1013, 2},  {8, 1, 8, 1},   {6, 2, 6, 2},     {120, 2, 120, 1},
      {240, 2, 240, 1}, {100, 2, 100, 2}, {77, 1, 60, 1}, {77, 2, 1100, 2},
  };
  for (const auto& c : kCases) {
    uint8_t m = c.mode;
    EXPECT_EQ(ae_map_frame_rate(c.fps, &m), c.code) << c.fps << " " << int(c.mode);
    EXPECT_EQ(m, c.mode_after) << c.fps;
  }
}

// First row of each plateau (and of the extension) of a program.
struct Start {
  uint16_t row, shutter, gain;
};
std::vector<Start> starts(const ae_program_t& p) {
  std::vector<Start> v;
  uint16_t last = 0;
  for (uint16_t r = 0; r < p.rows; ++r) {
    const ae_row row = ae_program_row(&p, r);
    // A plateau is one shutter; the extension moves the shutter each row.
    if (r == 0 || (row.shutter != last && row.shutter != last + 1)) v.push_back({r, row.shutter, row.gain});
    last = row.shutter;
  }
  return v;
}

TEST(AeProgram, PlateausOf30FpsAt60HzAnd50Hz) {
  static ae_program_t p;
  // 60 Hz: 1/7.5, 1/15, 1/30, 1/60, 1/120 s, then the extension from 1/120 s.
  ae_setup s = ov5653(1);
  ASSERT_EQ(ae_build_program(&p, &s, 30), 1793);
  const std::vector<Start> want60 = {
      {0, 756, 1280}, {256, 884, 1408}, {512, 1012, 1536}, {962, 1140, 1858}, {1089, 1268, 1857}};
  std::vector<Start> got = starts(p);
  ASSERT_EQ(got.size(), want60.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].row, want60[i].row) << i;
    EXPECT_EQ(got[i].shutter, want60[i].shutter) << i;
    EXPECT_EQ(got[i].gain, want60[i].gain) << i;
  }
  // The row before an overlap keeps the longer shutter, the overlap takes
  // the shorter one; shutter plus gain rises by one a row.
  EXPECT_EQ(ae_program_row(&p, 961).shutter, 1012);
  EXPECT_EQ(ae_program_row(&p, 962).shutter, 1140);
  for (uint16_t r = 1; r < 1281; ++r) {
    const ae_row a = ae_program_row(&p, r - 1), b = ae_program_row(&p, r);
    EXPECT_EQ(b.shutter + b.gain, a.shutter + a.gain + 1) << r;
  }
  EXPECT_EQ(ae_program_row(&p, 1280).gain, AE_GAIN_BASE);
  EXPECT_EQ(ae_program_row(&p, 1281).shutter, 1269);
  EXPECT_EQ(ae_program_row(&p, 1792).shutter, 1780);
  EXPECT_EQ(p.lim.ev_slow60, 512);
  EXPECT_EQ(p.lim.ev_slow30, 512);
  EXPECT_EQ(p.lim.ev_slow15, 256);
  EXPECT_EQ(p.lim.ev_slow_min, 0);
  EXPECT_EQ(p.lim.video_max, 1792);

  // 50 Hz: 1/6.25, 1/12.5, 1/25, 1/50, 1/100 s; video from the 1/50 s row.
  s = ov5653(2);
  uint8_t m = 2;
  const uint16_t code = ae_map_frame_rate(30, &m);
  ASSERT_EQ(code, 1050);
  ASSERT_EQ(ae_build_program(&p, &s, code), 1827);
  const std::vector<Start> want50 = {
      {0, 722, 1280}, {256, 850, 1408}, {512, 978, 1536}, {640, 1106, 1536}, {1089, 1234, 1857}};
  got = starts(p);
  ASSERT_EQ(got.size(), want50.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].row, want50[i].row) << i;
    EXPECT_EQ(got[i].shutter, want50[i].shutter) << i;
    EXPECT_EQ(got[i].gain, want50[i].gain) << i;
  }
  EXPECT_EQ(p.lim.ev_slow60, 640);
  EXPECT_EQ(p.lim.ev_slow15, 512);
  EXPECT_EQ(p.lim.ev_slow_min, 256);
}

TEST(AeProgram, EightFpsOn50HzGetsAProgramThatFitsItsFrame) {
  static ae_program_t p;
  ae_setup s = ov5653(2);
  s.fps = s.fps2 = 7;  // the shutter floor's slowest rate class
  uint8_t m = 2;
  const uint16_t code = ae_map_frame_rate(8, &m);
  ASSERT_GT(ae_build_program(&p, &s, code), 0);
  // Every video row's shutter is at most 1/12.5 s (index 850), within 1/8 s.
  for (uint32_t r = p.lim.ev_slow60; r <= p.lim.video_max; ++r) EXPECT_GE(ae_program_row(&p, r).shutter, 850) << r;
  EXPECT_EQ(ae_program_row(&p, p.lim.ev_slow60).shutter, 850);
  // A code without a builder gives an empty program.
  EXPECT_EQ(ae_build_program(&p, &s, 1008), 0);
}

TEST(AeProgram, GainSplit) {
  static ae_program_t p;
  struct Row {
    uint16_t gain;
    uint8_t agc;
    uint16_t dgain;
  };
  // 48 dB of AGC wanted: the sensor's 36 dB, then digital gain up to 24 dB.
  const std::vector<Row> k48 = {{2048, 96, 1024}, {2047, 96, 1024}, {2040, 95, 1024}, {1664, 48, 1024},
                                {1280, 0, 1024},  {1216, 0, 1448},  {1152, 0, 2048},  {1024, 0, 4096},
                                {896, 0, 8192},   {768, 0, 16384},  {512, 0, 16384}};
  // 18 dB of AGC: AGC index 48 from 1664 down, digital below it, 6 dB at most.
  const std::vector<Row> k18 = {
      {2048, 96, 1024}, {1664, 48, 1024}, {1600, 48, 1448}, {1536, 48, 2048}, {1408, 48, 2048}};
  struct Case {
    int16_t agc_db, dgain_db;
    const std::vector<Row>* rows;
  };
  const Case kCases[] = {{48, 24, &k48}, {60, 30, &k48}, {18, 6, &k18}};
  for (const Case& c : kCases) {
    ae_setup s = ov5653(1);
    s.max_agc_db = c.agc_db;
    s.max_dgain_db = c.dgain_db;
    ae_build_gain_split(&p, &s);
    for (const Row& r : *c.rows) {
      EXPECT_EQ(p.split.agc[r.gain], r.agc) << c.agc_db << " gain " << r.gain;
      EXPECT_EQ(p.split.dgain[r.gain], r.dgain) << c.agc_db << " gain " << r.gain;
    }
  }
}

TEST(AeProgram, IsoOfGainAndBack) {
  uint32_t t[AE_ISO_ENTRIES];
  ae_default_iso_table(t, 128);
  struct Case {
    uint32_t gain, iso;
  };
  const Case kCases[] = {{2048, 100}, {1920, 200}, {1792, 400}, {2176, 50}, {2112, 70}, {3000, 3}, {0, 0}};
  for (const Case& c : kCases) EXPECT_EQ(ae_table_gain_to_iso(t, c.gain), c.iso) << c.gain;
  EXPECT_EQ(ae_table_iso_to_gain(t, 100), 2048u);
  EXPECT_EQ(ae_table_iso_to_gain(t, 400), 1792u);
  EXPECT_EQ(ae_round_iso(5), 3u);
  EXPECT_EQ(ae_round_iso(130), 100u);
  EXPECT_EQ(ae_round_iso(300000), 204800u);
}

}  // namespace
