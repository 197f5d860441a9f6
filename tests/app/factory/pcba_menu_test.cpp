// The factory test menu's judges and arithmetic: the entry table, the
// focus judge's thresholds, the focus value of a statistics record, the
// microphone averages and the motor-noise limit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "src/app/factory/hxc_pcba_menu.h"
#include "src/base/byteorder.h"
#include "src/img/aaa/aaa_stat_conv.h"

namespace {

TEST(PcbaMenu, TheTableHoldsEighteenEntriesAndItsEndRecord) {
  const char* names[PCBA_MENU_ITEMS] = {
      "1.Mfg",       "2.TouchCali",   "3.Show Mic",   "4.Dump Lens",    "5.Macro test", "6.Inf test",  "7.Fire Flash",
      "8.Clean LSC", "9.Lens verify", "10.Gyro test", "11.Motor Noise", "12.Mic Test",  "13..AutoCap", "14.",
      "15.",         "16.",           "17.",          "18.Lens life"};
  for (uint32_t i = 0; i < PCBA_MENU_ITEMS; ++i) {
    EXPECT_EQ(std::string(sPcbaMenuItem[i].name), names[i]) << i;
    EXPECT_EQ(sPcbaMenuItem[i].x, i < 9 ? 5 : 250) << i;
    EXPECT_EQ(sPcbaMenuItem[i].y, 30 + 20 * (i % 9)) << i;
    EXPECT_NE(sPcbaMenuItem[i].handler, nullptr) << i;
  }
  // "6.Inf test" and "9.Lens verify" are one check.
  EXPECT_EQ(sPcbaMenuItem[5].handler, sPcbaMenuItem[8].handler);
  const pcba_menu_item_t& end = sPcbaMenuItem[PCBA_MENU_ITEMS];
  EXPECT_EQ(reinterpret_cast<uintptr_t>(end.name), PCBA_MENU_END_WORD);
  EXPECT_EQ(end.x, 1);
  EXPECT_EQ(end.y, 0);
  EXPECT_EQ(end.handler, nullptr);
}

TEST(PcbaMenu, TheFocusJudgePassesOnlyAboveItsThreshold) {
  struct Case {
    int mode, position;
    uint32_t limit;
  };
  for (const Case& c : {Case{1, PCBA_MENU_WIDE, 2800}, Case{1, PCBA_MENU_TELE, 2500}, Case{0, PCBA_MENU_WIDE, 1300},
                        Case{0, PCBA_MENU_TELE, 1400}})
    EXPECT_EQ(hxc_pcba_menu_focus_limit(c.mode, c.position), c.limit) << c.mode << " " << c.position;
}

// A statistics record of cols x rows tiles whose values from byte 86 are
// given; the other arrays hold values that must not count.
std::vector<uint8_t> af_record(uint16_t cols, uint16_t rows, const std::vector<uint16_t>& values) {
  std::vector<uint8_t> rec(IMG_AF_STAT_BYTES, 0);
  store_le16(rec.data(), cols);
  store_le16(rec.data() + 2, rows);
  for (unsigned a = 0; a < 6; ++a)
    for (unsigned t = 0; t < IMG_AF_STAT_TILES; ++t) store_le16(rec.data() + IMG_AF_STAT_ARRAY(a) + 2 * t, 60000);
  for (unsigned t = 0; t < IMG_AF_STAT_TILES; ++t)
    store_le16(rec.data() + IMG_AF_STAT_ARRAY(1) + 2 * t, t < values.size() ? values[t] : 0);
  return rec;
}

TEST(PcbaMenu, TheFocusValueIsTheTilesMeanFromByte86) {
  EXPECT_EQ(IMG_AF_STAT_ARRAY(1), 86u);
  std::vector<uint16_t> v(40, 2801);
  EXPECT_EQ(hxc_pcba_menu_focus_value(af_record(8, 5, v).data()), 2801u);
  // The sum over the tiles divided by their number, truncated.
  EXPECT_EQ(hxc_pcba_menu_focus_value(af_record(2, 2, {1, 2, 3, 5}).data()), 2u);
  // A record without tiles gives 0 instead of a division by zero.
  EXPECT_EQ(hxc_pcba_menu_focus_value(af_record(0, 5, v).data()), 0u);
  EXPECT_EQ(hxc_pcba_menu_focus_value(af_record(8, 0, v).data()), 0u);
}

TEST(PcbaMenu, MicrophoneAveragesTruncateTowardsZero) {
  struct Case {
    int32_t count, left, right, avg_left, avg_right;
  };
  for (const Case& c : {Case{2, -7, 7, -3, 3}, Case{11, -100, -54, -9, -4}, Case{1, -12, -13, -12, -13}}) {
    hxc_pcba_menu_reset();
    sPcbaMenuStatus.nSampleCount = c.count;
    sPcbaMenuStatus.nLeftSum = c.left;
    sPcbaMenuStatus.nRightSum = c.right;
    hxc_pcba_menu_mic_divide();
    EXPECT_EQ(sPcbaMenuStatus.nLeftSum, c.avg_left) << c.left << "/" << c.count;
    EXPECT_EQ(sPcbaMenuStatus.nRightSum, c.avg_right) << c.right << "/" << c.count;
  }
  // No reading: the sums stay as they are.
  hxc_pcba_menu_reset();
  sPcbaMenuStatus.nLeftSum = -5;
  hxc_pcba_menu_mic_divide();
  EXPECT_EQ(sPcbaMenuStatus.nLeftSum, -5);
}

TEST(PcbaMenu, AMotorNoiseDifferenceOfEightFails) {
  const pcba_mic_avg_t base{-40, -42};
  struct Case {
    pcba_mic_avg_t in, out;
    int32_t diff;
  };
  for (const Case& c :
       {Case{{-40, -42}, {-40, -42}, 0}, Case{{-33, -42}, {-40, -42}, 7}, Case{{-40, -50}, {-40, -42}, 8},
        Case{{-40, -42}, {-48, -42}, 8}, Case{{-40, -42}, {-40, -35}, 7}, Case{{-31, -42}, {-40, -60}, 18}}) {
    const int32_t d = hxc_pcba_menu_noise_diff(c.in, c.out, base);
    EXPECT_EQ(d, c.diff);
    EXPECT_EQ(d >= PCBA_MOTOR_NOISE_LIMIT, c.diff >= 8);
  }
}

}  // namespace
