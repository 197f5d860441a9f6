// AAC encoder block switching at offsets: after a tone cut off sharply
// (into silence or 40 dB down) no block's window reaches far past the cut
// (short windows over it, or a start window ending soon after it); a fade by 40 dB over
// two frames, a cut of only 20 dB or the cut of a tone below the attack
// level keep long blocks (from frame 3 on, after the tone's own start). Every
// run of window sequences must join up (long halves to long halves).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "aacenc_psy.h"
#include "aacenc_transform.h"
#include "tests/support/param_name.h"

namespace {

struct OffsetCase {
  const char* name;
  int amplitude;    // of the 500 Hz tone before the change
  int at;           // input sample where the change starts
  int fade;         // samples of a linear fade to the new level (0: a cut)
  double after_db;  // level after the change (-200: digital silence)
  int onset;        // input sample where the tone starts (after silence)
  bool short_expected;
};

std::string case_name(const OffsetCase& c) { return c.name; }
VIREO_PARAM_PRINTER(OffsetCase)

const OffsetCase kCases[] = {
    {"cut_to_silence_mid_frame", 12000, 10 * 1024 + 300, 0, -200, 0, true},
    {"cut_to_silence_at_frame_end", 12000, 11 * 1024 - 32, 0, -200, 0, true},
    {"cut_to_silence_at_sub_window_edge", 12000, 10 * 1024 + 512, 0, -200, 0, true},
    {"cut_to_silence_late_in_frame", 12000, 10 * 1024 + 700, 0, -200, 0, true},
    {"cut_40_db_down", 12000, 10 * 1024 + 700, 0, -40, 0, true},
    {"cut_soon_after_an_onset", 12000, 9 * 1024 + 900, 0, -200, 8 * 1024 + 100, true},
    {"cut_20_db_down", 12000, 10 * 1024 + 300, 0, -20, 0, false},
    {"fade_40_db_down", 12000, 10 * 1024 + 300, 2048, -40, 0, false},
    {"quiet_tone_cut", 30, 10 * 1024 + 300, 0, -200, 0, false},
};

std::vector<int16_t> make_signal(const OffsetCase& c, int n) {
  std::vector<int16_t> x(n);
  double after = c.after_db <= -200 ? 0.0 : std::pow(10.0, c.after_db / 20);
  for (int i = 0; i < n; i++) {
    double g = 1.0;
    if (i < c.onset)
      g = 0;
    else if (i >= c.at + c.fade)
      g = after;
    else if (i >= c.at)
      g = 1.0 - (1.0 - after) * (i - c.at) / c.fade;
    x[i] = (int16_t)std::lround(g * c.amplitude * std::sin(2 * M_PI * 500.0 * i / 48000));
  }
  return x;
}

// Last sample + 1 of the part of frame f's window (sequence s) that holds
// input sample at, or -1: frame f transforms input samples 1024 f - 1600 ..
// 1024 f + 448; a start window ends at 1024 f, a stop window begins at
// 1024 f - 1152, short window k spans 1024 f - 1152 + 128 k .. + 256.
int reach(int f, int s, int at) {
  int end = -1;
  if (s == AACENC_SHORT) {
    for (int k = 0; k < 8; k++) {
      int lo = 1024 * f - 1152 + 128 * k;
      if (at >= lo && at < lo + 256) end = lo + 256;
    }
    return end;
  }
  int lo = s == AACENC_STOP ? 1024 * f - 1152 : 1024 * f - 1600;
  int hi = s == AACENC_START ? 1024 * f : 1024 * f + 448;
  return at >= lo && at < hi ? hi : -1;
}

bool starts_long(int s) { return s == AACENC_LONG || s == AACENC_START; }
bool ends_long(int s) { return s == AACENC_LONG || s == AACENC_STOP; }

class AacOffset : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(AacOffset, ShortWindowsOverASharpOffset) {
  const OffsetCase& c = GetParam();
  const int frames = 16;
  std::vector<int16_t> x = make_signal(c, frames * 1024);
  aacenc_block_switch_state bs;
  aacenc_block_switching_init(&bs);
  std::vector<int> seq;
  for (int f = 0; f < frames; f++) {
    aacenc_block_switching(&bs, x.data() + f * 1024, 1);
    aacenc_switch_at_offset(&bs);
    aacenc_sync_block_switching(&bs, nullptr, 1, 1);
    seq.push_back(bs.window_sequence);
    if (bs.window_sequence == AACENC_SHORT) {
      int sum = 0;
      for (int g = 0; g < bs.no_of_groups; g++) sum += bs.group_len[g];
      EXPECT_EQ(sum, 8) << "frame " << f;
    }
  }
  for (int f = 1; f < frames; f++)
    EXPECT_EQ(ends_long(seq[f - 1]), starts_long(seq[f])) << "frames " << f - 1 << " and " << f << " do not join";
  if (c.short_expected) {
    // No block's window reaches more than 384 samples past the offset
    // (a long one would reach up to 2048).
    int worst = -1;
    for (int f = 0; f < frames; f++) worst = std::max(worst, reach(f, seq[f], c.at) - c.at);
    EXPECT_LE(worst, 384) << "noise spread after the offset";
  } else {
    for (int f = 3; f < frames; f++) EXPECT_NE(seq[f], AACENC_SHORT) << "frame " << f;
  }
  // The steady tone before the change never switches (from frame 3 on,
  // once the start of the tone at sample 0 has passed).
  int first_change = c.onset > 0 ? c.onset : c.at;
  for (int f = 3; f < frames && 1024 * f + 448 < first_change - 1024; f++)
    EXPECT_NE(seq[f], AACENC_SHORT) << "frame " << f;
}

INSTANTIATE_TEST_SUITE_P(Cases, AacOffset, ::testing::ValuesIn(kCases), vtest::CaseName());

}  // namespace
