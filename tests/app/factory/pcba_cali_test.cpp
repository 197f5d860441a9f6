// The PCBA calibrations' scripts (the calibration module runs them as they
// stand), the lens map's check and the DPC figures of the FPN site.
#include <gtest/gtest.h>

#include <string>

#include "src/app/factory/hxc_pcba_cali.h"
#include "src/img/params/calib_af.h"
#include "src/img/params/calib_site.h"

namespace {

// The expected count leaves out the terminating NUL. The buffer must be terminated even for an
// item without a script, since both the count check and the returned string read up to the NUL.
std::string script(int item, int arg) {
  char buf[PCBA_SCRIPT_BYTES];
  const int n = hxc_pcba_cali_script(item, arg, buf, sizeof buf);
  EXPECT_EQ(n, static_cast<int>(std::string(buf).size()));
  return buf;
}

TEST(PcbaCali, TheLensScriptCalibratesOrPutsTheDefaultMapBack) {
  EXPECT_EQ(script(11, 0), "_calib_load 0\nAF 1 120 0\n_calib_save 1\n_calib_save 0\n");
  EXPECT_EQ(script(11, 1), "_calib_load 0\nAF 2 100 0\n_calib_save 1\n_calib_save 0\n");
}

TEST(PcbaCali, EachDpcAttemptRelaxesTheThresholds) {
  struct Case {
    int arg, t1, t2;
  };
  // Both thresholds grow by 5 % of their start value per attempt: t1 = 500 + 25 * arg and t2 = 700
  // + 35 * arg, so attempt 4 gives 600 and 840. The 1x and 2x lines share t1; only the 4x line
  // takes t2.
  for (const Case& c : {Case{0, 500, 700}, Case{1, 525, 735}, Case{4, 600, 840}, Case{5, 625, 875}}) {
    const std::string want =
        "_calib_load 0\n_calib_reset 7\nFPN status_reset\n"
        "FPN page_create   0  71680       0  BADPIXEL\n"
        "FPN page_create   1  40960   71680  BADPIXEL\n"
        "FPN page_create   2  10240  112640  BADPIXEL\n"
        "FPN badpixel 0 0 0 0 1 " +
        std::to_string(c.t1) + " 6 512 160 160 1 0 70000 1x\nFPN badpixel 1 1 1 0 3 " + std::to_string(c.t1) +
        " 21 756 160 160 1 0 40000 2x\nFPN badpixel 2 2 2 0 3 " + std::to_string(c.t2) +
        " 21 1012 160 160 1 1 40000 4x\n"
        "FPN badpixel_cluster_chk 0 0 0 1 5 0 4\n"
        "FPN badpixel_cluster_chk 1 1 0 1 5 0 4\n"
        "FPN badpixel_cluster_chk 2 2 0 1 5 0 4\n"
        "_calib_save 7\n_calib_save 0\nFPN status\n";
    EXPECT_EQ(script(12, c.arg), want) << c.arg;
  }
}

TEST(PcbaCali, TheShadingAndWhiteBalanceScriptsAndItemsWithout) {
  EXPECT_EQ(script(15, 0),
            "_calib_load 0\n_calib_reset 5\nVIGNETTE 0 0 0 255 40960 512 830 60 0 0 0 -680 0 1 0 0 0 0 0\n"
            "_calib_save 5\n_calib_save 0\n_print_status 5\n");
  EXPECT_EQ(script(14, 0), "_calib_load 0\nWB 1 60 600 600 600 600\n_calib_save 0\n_print_status 9\n");
  for (int item : {0, 10, 13, 16}) EXPECT_EQ(script(item, 0), "") << item;
  // A buffer too small holds what fits, with its end.
  char small[16];
  // The result is the length stored, not the length the whole script needs: 14 characters of the
  // first line with its newline, the "A" of the next, and the NUL fill the 16 bytes.
  EXPECT_EQ(hxc_pcba_cali_script(11, 0, small, sizeof small), 15);
  EXPECT_EQ(std::string(small), "_calib_load 0\nA");
}

TEST(PcbaCali, TheLensMapCheckJudgesItsOffsetAndItsJumps) {
  // A flat curve at entry 16's value with one step of `jump` between
  // entries 100 and 101.
  struct Case {
    int16_t e16, jump;
    int want;
  };
  // Each limit is tried on both sides and in both signs: 18 passes and 19 gives 1, a step of 10
  // passes and 11 gives 2. With both wrong the offset's code wins.
  const Case kCases[] = {
      {18, 0, 0},  {-18, 0, 0}, {19, 0, 1}, {-19, 0, 1},  // entry 16's offset
      {0, 10, 0},  {0, -10, 0}, {0, 11, 2}, {0, -11, 2},  // the neighbours' step
      {19, 11, 1},                                        // the offset first
  };
  for (const Case& c : kCases) {
    // The map is a global that keeps the previous case's values, so it is cleared first. That
    // leaves entry 15 at 0 beside entry 16 at e16: the case {18, 0} has a step of 18 there and
    // still expects 0, so the step into the judged range does not count.
    for (int16_t& e : calib_lens_map) e = 0;
    for (unsigned i = 16; i <= 148; ++i) calib_lens_map[i] = static_cast<int16_t>(c.e16 + (i > 100 ? c.jump : 0));
    EXPECT_EQ(HXC_PCBA_CaliLens_CheckOffset(), c.want) << c.e16 << " " << c.jump;
  }
  // Entries outside 16..148 are not judged.
  for (int16_t& e : calib_lens_map) e = 0;
  calib_lens_map[15] = 100;
  calib_lens_map[149] = -100;
  EXPECT_EQ(HXC_PCBA_CaliLens_CheckOffset(), 0);
}

TEST(PcbaCali, TheDpcFiguresAreTheFpnStatusWordsHighByteFirst) {
  CAL_STATUS* s = calib_get_status(CAL_SITE_FPN);
  ASSERT_NE(s, nullptr);
  const uint8_t b[6] = {0x02, 0x07, 0x00, 0x2a, 0xff, 0x01};
  // Three 16-bit figures lie at bytes 40 to 45. The pair 0xff, 0x01 has its top bit set and must
  // come out as 65281, which a sign-extending read would miss.
  for (unsigned i = 0; i < 6; ++i) s->bytes[40 + i] = b[i];
  uint32_t f[3] = {};
  hxc_pcba_cali_dpc_figures(f);
  EXPECT_EQ(f[0], 0x0207u);
  EXPECT_EQ(f[1], 0x002au);
  EXPECT_EQ(f[2], 0xff01u);
}

}  // namespace
