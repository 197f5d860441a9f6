// DSP working-memory estimates of video configurations: each formula and
// the estimate, also through the system commands.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "src/mwcore/mw_code.h"
#include "src/mwcore/mw_space.h"
#include "src/mw/system/mw_system.h"

namespace {

using Cfg = std::array<uint16_t, 32>;

// One row feeds both checks: the formulas run on slices of cfg and the estimate runs on all of it,
// so a failure shows whether a formula or the way they combine has moved.
struct DspCase {
  const char* name;
  Cfg cfg;
  std::array<uint32_t, 8> parts;  // enc a, b, c, dec a, b, c, extra a, b
  // In every row this is the largest of four values: the biggest enc part plus 1 MiB, the sum of
  // the dec parts plus 1 MiB, extra a, and extra b. For hd1080_no_still the dec parts add up to
  // 74972704, and 1048576 more gives 76021280, which beats the other three.
  uint32_t estimate;
};

// Expected values worked out from the formulas in double precision.
const DspCase kCases[] = {
    {"start_config",
     {4416, 3312, 4416, 3312, 960,  720,  0,   0,   960, 240, 2,  2,   1,   1, 1920, 1080,
      1920, 1080, 432,  240,  1920, 1080, 960, 240, 160, 120, 77, 960, 720, 6, 4608, 3456},
     {86605824, 72784896, 69931392, 62789280, 6235264, 5948160, 81963578, 77701946},
     87654400},
    {"hd1080_no_still",
     {1920, 1080, 1920, 1080, 960,  540,  0,   0,   960, 240, 2, 2,   1,   1, 1920, 1080,
      1920, 1080, 432,  240,  1920, 1080, 960, 240, 160, 120, 1, 960, 720, 2, 1920, 1080},
     {14430720, 11592960, 11163456, 62789280, 6235264, 5948160, 50036282, 73477946},
     76021280},
    {"hd720_preview",
     {1280, 720, 1280, 720, 640,  360, 320, 240, 720, 480, 2, 2,   0,   1, 1280, 720,
      1280, 720, 720,  480, 1280, 720, 720, 480, 160, 120, 2, 640, 480, 3, 1280, 720},
     {7265280, 5982720, 5840640, 28413600, 10875904, 2664960, 47290682, 73036346},
     73036346},
    {"vga_decode_only",
     {640, 480, 640, 480, 0,   0,   0,   0,   0, 0, 2, 2, 1, 0, 640, 480,
      0,   0,   320, 240, 640, 480, 640, 480, 0, 0, 0, 0, 0, 0, 0,   0},
     {1827840, 1528320, 1480960, 10506400, 5655424, 913920, 44487482, 72076346},
     72076346},
    {"odd_sizes",
     {1925, 1081, 1366, 769, 853, 481, 99, 77, 33, 17, 2,  2,  0,  0,  1366, 769,
      853,  0,    101,  3,   1,   1,   5,  7,  9,  11, 13, 15, 17, 19, 21,   23},
     {9541696, 9011872, 10761472, 23193966, 4201216, 3040576, 44503866, 72091258},
     72091258},
};

class DspSize : public ::testing::TestWithParam<DspCase> {};

TEST_P(DspSize, FormulasAndEstimate) {
  const DspCase& c = GetParam();
  const uint16_t* k = c.cfg.data();
  // The last two entries are fixed at 2, not read from k[10] and k[11]; the rows all hold 2 there,
  // so a row with other values would not reach this slice.
  const uint16_t e[12] = {k[0], k[1], k[2], k[3], k[4], k[5], k[6], k[7], k[8], k[9], 2, 2};
  const uint16_t d1[8] = {k[12], k[13], k[14], k[15], k[16], k[17], k[22], k[23]};
  const uint16_t d2[2] = {k[18], k[19]};
  // The tail 0, 0, 160, 120 is fixed too: it stays the same in rows whose k[24] and k[25] differ
  // from 160 and 120.
  const uint16_t d3[8] = {k[14], k[15], k[20], k[21], 0, 0, 160, 120};
  // The pair k[30], k[31] goes in twice, as two separate size inputs.
  const uint16_t f1[10] = {k[24], k[25], k[26], k[27], k[28], k[29], k[30], k[31], k[30], k[31]};
  const uint16_t f2[6] = {k[24], k[25], k[26], k[27], k[28], k[29]};
  EXPECT_EQ(dsp_enc_size_a(e), c.parts[0]);
  EXPECT_EQ(dsp_enc_size_b(e), c.parts[1]);
  EXPECT_EQ(dsp_enc_size_c(e), c.parts[2]);
  EXPECT_EQ(dsp_dec_size_a(d1), c.parts[3]);
  EXPECT_EQ(dsp_dec_size_b(d2), c.parts[4]);
  EXPECT_EQ(dsp_dec_size_c(d3), c.parts[5]);
  EXPECT_EQ(dsp_extra_size_a(f1), c.parts[6]);
  EXPECT_EQ(dsp_extra_size_b(f2), c.parts[7]);
  EXPECT_EQ(dsp_mem_estimate(k), c.estimate);
  // The command returns a signed int; the estimates here lie far below 2^31, so the cast keeps
  // their value.
  EXPECT_EQ(QMV_system_cmd(MW_SYS_DSP_MEM_CONFIG, mw_arg_of(k), 0), static_cast<int>(c.estimate));
}

// gtest needs row names that are unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, DspSize, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DspSize, KeptConfigurationAndEdges) {
  Cfg out{};
  // Expects the first row's estimate, so it holds only while nothing run earlier in the process
  // has replaced the kept configuration.
  EXPECT_EQ(QMV_system_cmd(MW_SYS_DSP_MEM_CURRENT, mw_arg_of(out.data()), 0), 87654400);
  EXPECT_EQ(out, kCases[0].cfg);
  const uint16_t zero[2] = {0, 0};
  // A zero size still costs a constant 4 MiB; 320 by 240 in vga_decode_only adds 1461120 to that.
  EXPECT_EQ(dsp_dec_size_b(zero), 0x400000u);
  // The 32-byte rounding is 16-bit: A(65520) is 0, so only the q term stays
  // (q(65520) = 55282, rounded to 55296).
  const uint16_t wrap[8] = {65520, 1, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(dsp_dec_size_c(wrap), 55296u);
  // A null configuration is refused with -1, which no estimate in the table can be mistaken for.
  EXPECT_EQ(QMV_system_cmd(MW_SYS_DSP_MEM_CONFIG, 0, 0), -1);
}

}  // namespace
