// The AC-3 encoder's entry and frame logic: the status and error table,
// commands, state across frames, block switching, the SNR offset search's
// probe sequences and the developer command channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "src/audio/ac3enc/ac3enc.h"
#include "src/audio/ac3enc/ac3enc_host.h"
#include "src/audio/ac3enc/ac3enc_kernels.h"
#include "src/audio/ac3enc/ac3enc_state.h"
#include "src/audio/ac3enc/ac3enc_tables.h"

namespace {

constexpr uint16_t kRate[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};

struct Rig {
  uint8_t w1[AC3_ENC_WORK1_BYTES] = {};
  uint8_t w2[AC3_ENC_WORK2_BYTES] = {};
  int32_t bufs[6][1536] = {};
  int32_t* ptrs[6];
  uint16_t strides[6];
  uint16_t out[4096] = {};
  uint32_t errors = 0;
  ac3_enc_param_t p{};
  ac3_enc_reply_t rep{};

  Rig() {
    ac3_enc_work[0] = w1;
    ac3_enc_work[1] = w2;
    ac3_enc_error_word = &errors;
    ac3_enc_swap = 1;
    ac3_enc_host_enabled = 0;
    for (int i = 0; i < 6; ++i) {
      ptrs[i] = bufs[i];
      strides[i] = 1;
    }
    p.field_count = 11;
    p.inputs = ptrs;
    p.strides = strides;
    p.output = out;
    command(AC3_ENC_CMD_RESET);
  }
  ~Rig() { ac3_enc_error_word = nullptr; }
  void command(uint16_t c, uint16_t option = 0) {
    ac3_enc_command(&rep, ac3_enc_cmd_t{c, option, c == AC3_ENC_CMD_RESET ? nullptr : &p, 0});
  }
  void set(int acmod, int lfe, int kbps, int fscod = 0) {
    int idx = 0;
    for (int i = 0; i < 19; ++i)
      if (kRate[i] == kbps) idx = i;
    p.config = static_cast<uint16_t>(acmod | (lfe << 3) | (fscod << 12));
    p.rate = static_cast<uint16_t>((2 * idx) << 8);
  }
  void tone(int slot, double amp, double hz) {
    for (int i = 0; i < 1536; ++i)
      bufs[slot][i] = static_cast<int32_t>(amp * 2147483647.0 * std::sin(2 * M_PI * hz * i / 48000.0));
  }
  void encode() { command(AC3_ENC_CMD_ENCODE); }
};

struct StatusCase {
  const char* name;
  int acmod, lfe, kbps, fscod;
  uint16_t config_extra, options;
  uint16_t status;
  uint32_t error;
};

class Ac3Status : public ::testing::TestWithParam<StatusCase> {};

TEST_P(Ac3Status, ChecksStopAtTheFirstFailure) {
  const StatusCase& c = GetParam();
  Rig r;
  r.set(c.acmod, c.lfe, c.kbps, c.fscod);
  r.p.config = static_cast<uint16_t>(r.p.config | c.config_extra);
  r.p.options = c.options;
  r.out[0] = 0x1234;
  r.encode();
  EXPECT_EQ(r.rep.tag, AC3_ENC_TAG);
  EXPECT_EQ(r.rep.status, c.status);
  ASSERT_NE(r.rep.result, nullptr);
  EXPECT_EQ(r.errors, c.error);
  if (c.status == 0) {
    EXPECT_EQ(r.rep.result->frame_words, 2 * c.kbps);
    EXPECT_EQ(r.rep.result->end, r.out + 2 * c.kbps);
  } else {
    EXPECT_EQ(r.rep.result->frame_words, 0);
    EXPECT_EQ(r.rep.result->end, r.out);
    EXPECT_EQ(r.out[0], 0x1234) << "nothing written";
  }
}

const StatusCase kStatus[] = {
    {"fscod1_first", 4, 1, 96, 1, 0, 0, AC3_ENC_ERR_FSCOD, AC3E_FSCOD},
    {"acmod3", 3, 0, 384, 0, 0, 0, AC3_ENC_ERR_ACMOD, AC3E_ACMOD},
    {"stereo_96k", 2, 0, 96, 0, 0, 0, AC3_ENC_ERR_RATE, AC3E_RATE},
    {"mono_128k", 1, 0, 128, 0, 0, 0, 0, 0},
    {"five_448k_no_lfe", 7, 0, 448, 0, 0, 0, 0, 0},
    {"stereo_lfe", 2, 1, 192, 0, 0, 0, AC3_ENC_ERR_LFE, AC3E_LFE},
    {"drc2_without_dual_mono", 2, 0, 192, 0, 1u << 10, 0, AC3_ENC_ERR_DRC2, AC3E_DRC2},
    {"drc_dialnorm27", 2, 0, 192, 0, 1u << 11, 27, AC3_ENC_ERR_DIALNORM, AC3E_DIALNORM},
    {"drc_dialnorm0_is_31", 2, 0, 192, 0, 1u << 11, 0, 0, 0},
    {"five_192k", 7, 1, 192, 0, 0, 0, AC3_ENC_ERR_RATE, AC3E_RATE},
};

INSTANTIATE_TEST_SUITE_P(Table, Ac3Status, ::testing::ValuesIn(kStatus),
                         [](const ::testing::TestParamInfo<StatusCase>& i) { return std::string(i.param.name); });

TEST(Ac3Command, UnknownCommandRepliesAllOnesAndChangesNothing) {
  Rig r;
  r.set(2, 0, 192);
  r.encode();
  ASSERT_EQ(r.rep.status, 0);
  const int16_t acmod = ac3enc::g.acmod;
  r.command(0x12);
  EXPECT_EQ(r.rep.tag, 0xffff);
  EXPECT_EQ(r.rep.status, 0xffff);
  EXPECT_EQ(r.rep.result, nullptr);
  EXPECT_EQ(ac3enc::g.initialised, 1);
  EXPECT_EQ(ac3enc::g.acmod, acmod);
  r.command(AC3_ENC_CMD_RESET);
  EXPECT_EQ(r.rep.tag, AC3_ENC_TAG);
  EXPECT_EQ(r.rep.status, 0);
  EXPECT_EQ(r.rep.result, nullptr);
  EXPECT_EQ(ac3enc::g.initialised, 0);
}

TEST(Ac3Command, NonZeroOptionSuppressesTheFrameAndIsTheStatus) {
  Rig r;
  r.set(2, 0, 192);
  r.out[0] = 0x4321;
  r.command(AC3_ENC_CMD_ENCODE, 9);
  EXPECT_EQ(r.rep.status, 9);
  EXPECT_EQ(r.rep.result->frame_words, 0);
  EXPECT_EQ(r.out[0], 0x4321);
}

TEST(Ac3Frame, ResultRecordOfAStereoFrame) {
  Rig r;
  r.set(2, 0, 128);
  r.tone(0, 0.5, 1000);
  r.encode();
  ASSERT_EQ(r.rep.status, 0);
  const ac3_enc_result_t* res = r.rep.result;
  EXPECT_EQ(res->count, 8);
  EXPECT_EQ(res->band_code, 5);
  EXPECT_EQ(ac3enc::g.chbwcod, 20);
  EXPECT_EQ(ac3enc::g.endmant[0][0], 133);
  // The left slot's peak: about half scale after the 6 dB of headroom, doubled.
  EXPECT_NEAR(res->levels[0], 0x3fff, 0x200);
  EXPECT_EQ(res->levels[2], 0);
  EXPECT_EQ(res->levels[1], 0);
  EXPECT_EQ(res->level_byte, 0xff);   // control off: level word 0x7fff
  EXPECT_EQ(res->dynrng_byte, 0x80);  // dynrng 0
  EXPECT_LT(res->compr_byte, 0x7f);   // a half-scale tone is cut in compr
}

TEST(Ac3Drc, QuietSignalLeavesEveryWordNeutral) {
  Rig r;
  r.set(2, 0, 192);
  r.tone(0, 0.01, 1000);
  r.tone(2, 0.01, 700);
  for (int f = 0; f < 3; ++f) r.encode();
  ASSERT_EQ(r.rep.status, 0);
  for (int b = 0; b < 6; ++b) EXPECT_EQ(ac3enc::g.dynrng[b], 0) << b;
  EXPECT_EQ(ac3enc::g.compr, static_cast<int16_t>(0xff00));
  EXPECT_EQ(r.rep.result->level_byte, 0xff);
}

TEST(Ac3Drc, FullScalePeaksGetANegativeDynrngWithTheControlOff) {
  Rig r;
  r.set(2, 0, 192);
  for (int i = 0; i < 1536; ++i) r.bufs[0][i] = r.bufs[2][i] = (i / 8) & 1 ? 0x7fffffff : -0x7fffffff;
  r.encode();
  ASSERT_EQ(r.rep.status, 0);
  bool negative = false;
  for (int b = 0; b < 6; ++b) negative |= ac3enc::g.dynrng[b] < 0;
  EXPECT_TRUE(negative);
  EXPECT_LT(r.rep.result->dynrng_byte, 0x80);
}

TEST(Ac3Drc, FiveChannelLevelFollowsTheDownmixPeaks) {
  auto any_negative = [](int channels) {
    Rig r;
    r.set(7, 0, 448);
    for (int s = 0; s < channels; ++s) r.tone(s, 0.5, 500);
    r.encode();
    EXPECT_EQ(r.rep.status, 0);
    bool neg = false;
    for (int b = 0; b < 6; ++b) neg |= ac3enc::g.dynrng[b] < 0;
    return neg;
  };
  EXPECT_FALSE(any_negative(1));  // one channel alone stays below the limit
  EXPECT_TRUE(any_negative(5));   // five in phase add up in the downmixes
}

TEST(Ac3Drc, LevelFunction) {
  // About -log2(v) / 48: full scale 0, half scale 1/48, 2^-24 one half.
  EXPECT_NEAR(ac3enc::drc_level(0x7fffffff), 0, 64);
  EXPECT_NEAR(ac3enc::drc_level(0x40000000), 0x7fffffff / 48, 1024);
  EXPECT_NEAR(ac3enc::drc_level(0x80), 0x40000000, 1024);
  EXPECT_EQ(ac3enc::drc_level(0), 0x7fffffff);
}

TEST(Ac3Drc, CompressorWithTheControlOnLowersTheLevelWord) {
  Rig r;
  r.set(2, 0, 192);
  r.p.config = static_cast<uint16_t>(r.p.config | (1u << 11));
  r.tone(0, 0.5, 1000);
  r.tone(2, 0.5, 700);
  r.encode();
  ASSERT_EQ(r.rep.status, 0);
  EXPECT_LT(ac3enc::g.level_word, 0x7fff);
  EXPECT_LT(r.rep.result->level_byte, 0xff);
}

// Rematrixing by band levels in halvings (tones at 1.5 kHz in band 0 and
// 3 kHz in band 1): a tone identical in both channels has an empty
// difference channel, so its band is rematrixed from block 0 on and
// rematstr is sent once; unrelated tones in the two channels are not
// rematrixed; a tone in one channel only leaves L/R and S/D levels equal, so
// the two-step hysteresis keeps it off.
TEST(Ac3Remat, FlagsFollowTheSumAndDifferenceLevels) {
  struct remat_case_t {
    const char* name;
    double left_hz, right_hz, right_amp;
    int flag0, flag1;  // expected rematflg of bands 0 and 1 in every block
  };
  const remat_case_t cases[] = {{"identical", 1500, 1500, 0.5, 1, -1},
                                {"unrelated", 1500, 3000, 0.5, 0, 0},
                                {"left_only", 1500, 1500, 0.0, 0, -1}};
  for (const remat_case_t& c : cases) {
    Rig r;
    r.set(2, 0, 192);
    r.tone(0, 0.5, c.left_hz);
    r.tone(2, c.right_amp, c.right_hz);
    r.encode();
    r.encode();
    ASSERT_EQ(r.rep.status, 0) << c.name;
    for (int b = 0; b < 6; ++b) {
      EXPECT_EQ(ac3enc::g.rematflg[b][0], c.flag0) << c.name << " block " << b;
      if (c.flag1 >= 0) {
        EXPECT_EQ(ac3enc::g.rematflg[b][1], c.flag1) << c.name << " block " << b;
      }
    }
    if (c.flag0 == 1) {
      for (int b = 0; b < 6; ++b) EXPECT_EQ(ac3enc::g.rematstr[b], b == 0 ? 1 : 0) << c.name << " block " << b;
    }
  }
}

TEST(Ac3Frame, SilenceHasNoShortBlocksAndNoLevels) {
  Rig r;
  r.set(2, 0, 192);
  r.encode();
  ASSERT_EQ(r.rep.status, 0);
  for (int b = 0; b < 6; ++b)
    for (int ch = 0; ch < 2; ++ch) EXPECT_EQ(ac3enc::g.blksw[b][ch], 0);
  for (int s = 0; s < 6; ++s) EXPECT_EQ(r.rep.result->levels[s], 0);
}

TEST(Ac3Frame, ClickInBlockThreeSwitchesThatBlockOnly) {
  for (int acmod : {2, 7}) {
    Rig r;
    r.set(acmod, 0, acmod == 2 ? 192 : 448);
    for (int s = 0; s < 5; ++s) r.tone(s, 0.01, 300 + 50 * s);
    r.encode();  // a first frame of the steady tone
    for (int s = 0; s < 5; ++s) r.tone(s, 0.01, 300 + 50 * s);
    for (int i = 0; i < 40; ++i) r.bufs[0][3 * 256 + 100 + i] = (i & 1) ? 0x40000000 : -0x40000000;
    r.encode();
    ASSERT_EQ(r.rep.status, 0);
    for (int b = 0; b < 6; ++b) EXPECT_EQ(ac3enc::g.blksw[b][0], b == 3 ? 1 : 0) << "acmod " << acmod << " block " << b;
    EXPECT_EQ(ac3enc::g.dithflag[3][0], 0);
    EXPECT_EQ(ac3enc::g.dithflag[4][0], 0);
    EXPECT_EQ(ac3enc::g.dithflag[5][0], 1);
    if (acmod == 7) {
      // The short channel leaves coupling in that block; the rest stay.
      EXPECT_EQ(ac3enc::g.cplinu[3], 1);
      EXPECT_EQ(ac3enc::g.chincpl[3][0], 0);
      EXPECT_EQ(ac3enc::g.chincpl[3][1], 1);
      EXPECT_NE(ac3enc::g.expstr[3][0], 0);
      EXPECT_NE(ac3enc::g.expstr[4][0], 0);
    }
    // The short block has a set of its own (the next block sends new
    // exponents): D45 by its run, D25 since it is short.
    EXPECT_EQ(ac3enc::g.expstr[3][0], 2) << "acmod " << acmod;
  }
}

// Exponent sets follow the signal and the rate: a steady tone sends one
// set per channel in block 0 and reuses it; a tone that jumps every block
// sends several sets, and fewer exponent groups (coarser strategies or
// reuse) at 128 kbit/s than at 384, where the bits fine exponents save
// in mantissas are worth more.
TEST(Ac3Frame, ExponentSetsFollowTheSignalAndTheRate) {
  auto jumping = [](Rig* r, int move_every) {
    for (int frame = 0; frame < 3; ++frame) {
      for (int s : {0, 2})
        for (int i = 0; i < 1536; ++i) {
          const int n = 1536 * frame + i;
          const int step = move_every ? n / (256 * move_every) : 0;
          const double hz = (step % 2 ? 9000.0 : 700.0) + (s ? 300.0 : 0.0) + 400.0 * (step % 3);
          r->bufs[s][i] = static_cast<int32_t>(0.1 * 2147483647.0 * std::sin(2 * M_PI * hz * n / 48000.0));
        }
      r->encode();
      ASSERT_EQ(r->rep.status, 0);
      ASSERT_EQ(r->errors, 0u);
    }
  };
  int groups[2] = {}, sets[2] = {};  // exponent groups and sets sent for the jumping tones
  for (int kbps : {128, 384}) {
    for (int move_every : {0, 1}) {
      Rig r;
      r.set(2, 0, kbps);
      jumping(&r, move_every);
      for (int ch = 0; ch < 2; ++ch)
        for (int b = 0; b < 6; ++b) {
          ASSERT_EQ(ac3enc::g.blksw[b][ch], 0);
          EXPECT_EQ(ac3enc::g.newexp[b][ch] != 0, ac3enc::g.expstr[b][ch] != 0);
          if (move_every == 0) {
            EXPECT_EQ(ac3enc::g.newexp[b][ch], b == 0 ? 1 : 0) << kbps << " steady, block " << b;
          } else {
            sets[kbps == 384] += ac3enc::g.newexp[b][ch];
            if (ac3enc::g.newexp[b][ch]) groups[kbps == 384] += ac3enc::g.ngrps[b][ch];
          }
        }
    }
  }
  EXPECT_GE(sets[1], 6) << "sets of both channels at 384 kbit/s";
  EXPECT_LT(groups[0], groups[1]) << "exponent groups at 128 and 384 kbit/s";
  std::printf("jumping tones: %d sets, %d groups at 128 kbit/s; %d sets, %d groups at 384\n", sets[0], groups[0],
              sets[1], groups[1]);
}

TEST(Ac3Frame, ModeSwitchClearsTheSlotsTheNewModeLeavesUnused) {
  Rig r;
  r.set(7, 1, 448);
  for (int s = 0; s < 6; ++s) r.tone(s, 0.2, 200 + 100 * s);
  r.encode();
  ASSERT_EQ(r.rep.status, 0);
  EXPECT_NE(ac3enc::g.history[1][100], 0);
  r.set(2, 0, 192);
  r.encode();
  ASSERT_EQ(r.rep.status, 0);
  for (int s : {1, 3, 4, 5}) {
    EXPECT_EQ(ac3enc::g.history[s][100], 0) << s;
    EXPECT_EQ(ac3enc::g.prev_peak[s], 0) << s;
  }
  EXPECT_NE(ac3enc::g.history[0][100], 0);
}

// The encoder conditions the caller's samples in place: each is halved
// (y = x >> 1, 6 dB of headroom for the transform, which doubles back),
// nothing more, at full scale both ways and for a tone with an offset,
// alike for separate buffers and for interleaved ones (stride 2).
TEST(Ac3Frame, ConditioningHalvesTheInputInPlaceAtEveryLevelAndStride) {
  auto input = [](int f, int ch, int i) -> int32_t {
    if (f < 2) return ch == 0 ? INT32_MAX : INT32_MIN;
    if (f < 3) return ch == 0 ? INT32_MIN : INT32_MAX;
    return static_cast<int32_t>(0x20000000 + 0x30000000 * std::sin(0.01 * (i + 1536 * f) * (ch + 1)));
  };
  static int32_t inter[2 * 1536];
  for (int stride : {1, 2}) {
    Rig r;
    r.set(2, 0, 192);
    if (stride == 2) {
      r.ptrs[0] = inter;
      r.ptrs[2] = inter + 1;
      r.strides[0] = r.strides[2] = 2;
    }
    for (int f = 0; f < 5; ++f) {
      for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 1536; ++i) r.ptrs[2 * ch][i * stride] = input(f, ch, i);
      r.encode();
      ASSERT_EQ(r.rep.status, 0);
      for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 1536; ++i)
          ASSERT_EQ(r.ptrs[2 * ch][i * stride], input(f, ch, i) >> 1)
              << "stride " << stride << " frame " << f << " channel " << ch << " sample " << i;
    }
  }
}

int32_t always_fits(int) { return 0; }

// The search bisects the whole offset range -240 .. 783 in ten probes,
// ending on the largest offset that fits (-240, no mantissas, when none
// does).
struct SearchCase {
  const char* name;
  int32_t (*probe)(int);
  int found;
  int16_t probes[10];
};

int32_t never_fits(int) { return -1; }
int32_t fits_below_100(int a) { return a < 100 ? 1 : -1; }

TEST(Ac3Search, BisectsTheWholeRangeAndKeepsTheLargestThatFits) {
  const SearchCase cases[] = {
      {"every probe fits", always_fits, 1, {272, 528, 656, 720, 752, 768, 776, 780, 782, 783}},
      {"no probe fits", never_fits, 0, {272, 16, -112, -176, -208, -224, -232, -236, -238, -239}},
      {"fits below 100", fits_below_100, 1, {272, 16, 144, 80, 112, 96, 104, 100, 98, 99}},
  };
  for (const SearchCase& c : cases) {
    EXPECT_EQ(ac3_enc_offset_search(c.probe), c.found) << c.name;
    ASSERT_EQ(ac3enc::g.nprobes, 10) << c.name;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(ac3enc::g.probes[i], c.probes[i]) << c.name << ", probe " << i;
  }
}

// A real frame keeps the offset of its last fitting probe, and one fine
// step more does not fit: the frame's bits all go to mantissas.
TEST(Ac3Search, AFrameKeepsTheFinestOffsetThatFits) {
  Rig r;
  r.set(2, 0, 192);
  for (int s : {0, 2})
    for (int i = 0; i < 1536; ++i) {
      double v = 0;
      for (int k = 1; k < 40; ++k) v += std::sin(2 * M_PI * (110.0 + 7 * s) * k * i / 48000.0 + k) / k;
      r.bufs[s][i] = static_cast<int32_t>(0.05 * 2147483647.0 * v);
    }
  r.encode();
  ASSERT_EQ(r.rep.status, 0);
  EXPECT_EQ(r.errors, 0u);
  const int kept = 16 * (ac3enc::g.csnroffst[0] - 15) + ac3enc::g.fsnroffst[0][0];
  ASSERT_LT(kept, 783);
  bool tried = false;
  for (int i = 0; i < ac3enc::g.nprobes; ++i) tried |= ac3enc::g.probes[i] == kept;
  EXPECT_TRUE(tried) << kept;
  int32_t used = 0;
  for (int b = 0; b < 6; ++b) used += ac3enc::g.used[b];
  EXPECT_LE(used, ac3enc::g.avail);
  EXPECT_LT(ac3_enc_probe_offset(kept + 1), 0) << "one step finer still fits at " << kept;
}

TEST(Ac3Frame, SkipFieldsSpreadTheSpareBits) {
  Rig r;
  r.set(2, 0, 384);
  r.encode();  // silence: far more bits than needed
  ASSERT_EQ(r.rep.status, 0);
  int skips = 0;
  for (int b = 0; b < 6; ++b) skips += ac3enc::g.skiple[b];
  EXPECT_GT(skips, 0);
  EXPECT_EQ(r.errors, 0u);
  // Skip fields begin with a 0x00 byte and go on with 0xaa.
}

// gainrng = max(min(redundant sign bits of the block level, 4) - 1, 0).
TEST(Ac3Alloc, GainRangeFromTheBlockLevel) {
  struct Case {
    int32_t level;
    int16_t gainrng;
  } cases[] = {
      {0, 3},          {0x7fffffff, 0}, {0x40000000, 0}, {0x20000000, 0},  {0x1fffffff, 1},  {0x10000000, 1},
      {0x08000000, 2}, {0x04000000, 3}, {0x00000100, 3}, {-0x10000000, 2}, {-0x10000001, 1}, {INT32_MIN, 0},
  };
  for (const Case& c : cases) {
    ac3enc::g.block_level[4][1] = c.level;
    ac3enc::g.gainrng[4][1] = -1;
    ac3_enc_gain_range(4, 1);
    EXPECT_EQ(ac3enc::g.gainrng[4][1], c.gainrng) << std::hex << c.level;
  }
}

// Skip fields against each block's share of the frame (T / 6 rounded to
// nearest): a shortfall of 8 bits gets none, 9 bits skiple with skipl 0,
// larger ones whole bytes; the spare bits bound every field.
TEST(Ac3Alloc, SkipFieldsFillEachBlocksShare) {
  struct Case {
    const char* name;
    int32_t T, H, spare;
    int32_t run[6];    // side + used of each block
    int16_t skipl[6];  // -1: no skip field
    int32_t padding;
  } cases[] = {
      // T / 6 = 1000; shortfalls 8, 9, 33 (3 bytes), 32 (2 bytes, 1 bit left).
      {"shortfalls", 6000, 0, 200, {992, 999, 967, 968, 1000, 1000}, {-1, 0, 3, 2, -1, -1}, 200 - 9 - 33 - 25},
      // The spare bits run out: block 1 wants 100 but only 60 are left.
      {"spare_bound", 6000, 0, 60, {1000, 900, 1000, 1000, 1000, 1000}, {-1, 6, -1, -1, -1, -1}, 60 - 57},
      // T / 6 = 1000.5 rounds up to 1001 (remainder 3); the header counts.
      {"rounding_and_header", 6003, 40, 100, {961, 992, 1001, 1001, 1001, 1001}, {-1, 0, -1, -1, -1, -1}, 91},
  };
  for (const Case& c : cases) {
    ac3enc::g.T = c.T;
    ac3enc::g.H = c.H;
    int32_t sum = 0;
    for (int b = 0; b < 6; ++b) {
      ac3enc::g.side[b] = 100;
      ac3enc::g.used[b] = c.run[b] - 100;
      sum += c.run[b];
    }
    ac3enc::g.avail = c.spare + (sum - 600);
    ac3enc::g.T58 = 1 << 20;
    ac3enc::g.T38 = 1 << 20;
    EXPECT_EQ(ac3_enc_skip_fields(), c.spare) << c.name;
    for (int b = 0; b < 6; ++b) {
      EXPECT_EQ(ac3enc::g.skiple[b], c.skipl[b] >= 0 ? 1 : 0) << c.name << " block " << b;
      EXPECT_EQ(ac3enc::g.skipl[b], c.skipl[b] >= 0 ? c.skipl[b] : 0) << c.name << " block " << b;
      EXPECT_EQ(ac3enc::g.skipbits[b], c.skipl[b] >= 0 ? 9 + 8 * c.skipl[b] : 0) << c.name << " block " << b;
    }
    EXPECT_EQ(ac3enc::g.padding, c.padding) << c.name;
  }
  // Over budget: no skip fields and the shortfall returned.
  ac3enc::g.avail = 0;
  EXPECT_LT(ac3_enc_skip_fields(), 0);
  for (int b = 0; b < 6; ++b) EXPECT_EQ(ac3enc::g.skiple[b], 0) << b;
  EXPECT_EQ(ac3enc::g.padding, 0);
}

// Every channel's exponent groups of a coded frame decode (A/52: three
// differences + 2 per 7-bit group from the absolute exponent) back to the
// exponents at the strategy's group positions: full-band channels, the
// coupling channel from its start bin, the LFE.
TEST(Ac3Alloc, ExponentGroupsDecodeToTheExponents) {
  for (int acmod : {2, 7}) {
    Rig r;
    r.set(acmod, acmod == 7, acmod == 2 ? 192 : 448);
    for (int s = 0; s < 6; ++s) r.tone(s, 0.05 + 0.04 * s, 700.0 + 2300.0 * s);
    r.encode();
    ASSERT_EQ(r.rep.status, 0);
    int checked = 0;
    for (int b = 0; b < 6; ++b) {
      for (int c = 0; c < 7; ++c) {
        const int strategy = ac3enc::g.expstr[b][c];
        const bool present = c < ac3enc::g.nfchans || (c == 5 && ac3enc::g.cplinu[b]) || (c == 6 && ac3enc::g.lfeon);
        if (!present || strategy == 0) continue;
        const int size = strategy == 1 ? 1 : (strategy == 2 ? 2 : 4);
        const int first = c == 5 ? ac3enc::g.cplstrtmant : 1;
        const int count = (ac3enc::g.endmant[b][c] - first) / size;
        ASSERT_EQ(ac3enc::g.ngrps[b][c], count / 3) << "block " << b << " channel " << c;
        int e = ac3enc::g.absexp[b][c];
        if (c != 5) {
          EXPECT_EQ(e, ac3enc::g.exps[b][c][0]);
        }
        for (int i = 0; i < 3 * ac3enc::g.ngrps[b][c]; ++i) {
          const int code = ac3enc::g.grp[b][c][i / 3];
          const int m = i % 3 == 0 ? code / 25 : (i % 3 == 1 ? code / 5 % 5 : code % 5);
          e += m - 2;
          if (i < count) {
            ASSERT_EQ(e, ac3enc::g.exps[b][c][first + i * size])
                << "acmod " << acmod << " block " << b << " channel " << c << " group place " << i;
            ++checked;
          }
        }
      }
    }
    EXPECT_GT(checked, 300) << acmod;
    EXPECT_EQ(r.errors, 0u);
  }
}

// Developer command channel.
uint16_t crc_of(const uint16_t* w, int n) {
  const uint32_t s = ac3_enc_swap;
  ac3_enc_swap = 0;
  const uint16_t c = ac3enc_crc16(w, n);
  ac3_enc_swap = s;
  return c;
}

struct Host {
  Rig r;
  uint16_t req[32] = {};
  uint16_t resp[AC3_HOST_MAX_WORDS] = {};
  void send(std::initializer_list<uint16_t> words) {
    int n = 0;
    for (uint16_t w : words) req[n++] = w;
    req[0] = static_cast<uint16_t>(n + 1);
    req[n] = crc_of(req, n);
    r.p.request = req;
    r.p.response = resp;
    r.encode();
    r.p.request = nullptr;
  }
};

TEST(Ac3Host, OffUnlessTheFirmwareTurnsItOn) {
  Host h;
  h.r.set(2, 0, 192);
  h.send({0, 0xC07F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(h.resp[0], 0) << "no response while host mode is off";
  EXPECT_EQ(h.r.out[0], 0) << "and no frame";
  ac3_enc_host_enabled = 1;
  h.send({0, 0xC07F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(h.resp[4], AC3_ENC_TAG);
  EXPECT_EQ(h.resp[h.resp[0] - 1], crc_of(h.resp, h.resp[0] - 1));
  ac3_enc_host_enabled = 0;
}

TEST(Ac3Host, BadCrcAndOutOfRangeIndicesAreRefused) {
  Host h;
  ac3_enc_host_enabled = 1;
  h.r.set(2, 0, 192);
  h.send({0, 0xC000 | AC3V_BLKSW, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0});
  EXPECT_EQ(h.resp[2], 0);
  h.req[3] ^= 1;  // corrupt after the CRC was made
  h.r.p.request = h.req;
  h.r.p.response = h.resp;
  h.r.encode();
  h.r.p.request = nullptr;
  EXPECT_EQ(h.resp[0], 5);
  EXPECT_EQ(h.resp[2], 1);
  struct Bad {
    uint16_t cmd, i0, i1, i2, count;
  } bad[] = {
      {0xC000 | AC3V_BLKSW, 6, 0, 0, 1},    // block index past 5
      {0xC000 | AC3V_BLKSW, 0, 5, 0, 1},    // channel index past 4
      {0xC000 | AC3V_EXPS, 5, 6, 255, 2},   // count runs past the end
      {0xC000 | AC3V_EXPS, 0, 0, 0, 4000},  // response would not fit
      {0xC000 | 99, 0, 0, 0, 1},            // no such variable
      {0x8000 | AC3V_EXPS, 0, 0, 0, 1},     // not writable
      {0x4000, 0, 0, 0, 1},                 // class 1
      {0x0000 | (40 << 7), 0, 0, 0, 1},     // stage number above 34
  };
  for (const Bad& b : bad) {
    h.send({0, b.cmd, b.i0, b.i1, b.i2, b.count, 16, 0, 0, 0, 0, 0});
    EXPECT_EQ(h.resp[0], 5) << std::hex << b.cmd;
    EXPECT_EQ(h.resp[2], 2) << std::hex << b.cmd;
  }
  // A length word of 256 or more.
  h.req[0] = 300;
  h.r.p.request = h.req;
  h.r.encode();
  h.r.p.request = nullptr;
  EXPECT_EQ(h.resp[2], 3);
  ac3_enc_host_enabled = 0;
}

TEST(Ac3Host, StagesOneByOneMakeTheSameFrame) {
  uint16_t whole[4096];
  {
    Rig a;
    a.set(2, 0, 192);
    a.tone(0, 0.3, 1000);
    a.tone(2, 0.2, 300);
    a.encode();
    ASSERT_EQ(a.rep.status, 0);
    std::memcpy(whole, a.out, sizeof whole);
  }
  Host h;
  ac3_enc_host_enabled = 1;
  h.r.set(2, 0, 192);
  h.r.tone(0, 0.3, 1000);
  h.r.tone(2, 0.2, 300);
  h.send({0, static_cast<uint16_t>(7 << 7), 0});  // analysis before any set-up
  EXPECT_EQ(h.resp[2], 2);
  for (uint16_t stage : {0, 7, 8, 10, 20, 21, 30}) {
    h.send({0, static_cast<uint16_t>(stage << 7), 0});
    ASSERT_EQ(h.resp[2], 0) << stage;
  }
  EXPECT_EQ(h.r.rep.result->frame_words, 0) << "a developer command reports no frame";
  EXPECT_EQ(std::memcmp(whole, h.r.out, 2 * 384), 0);
  // Re-initialisation from the parameter record, then a refused set-up.
  h.send({0, 0x807F, 0});
  EXPECT_EQ(h.resp[2], 0);
  h.r.set(2, 0, 96);
  h.send({0, 0x807F, 0});
  EXPECT_EQ(h.resp[2], 2);
  h.send({0, static_cast<uint16_t>(7 << 7), 0});
  EXPECT_EQ(h.resp[2], 2) << "no frame stage after a failed set-up";
  ac3_enc_host_enabled = 0;
}

// The coding decisions one step at a time (stages 11-17, the coupling
// coordinates also in three steps) make the same frame as the whole frame,
// in 2/0 (rematrixing) and 3/2 with coupling.
TEST(Ac3Host, DecisionStepsOneByOneMakeTheSameFrame) {
  for (int acmod : {2, 7}) {
    const int kbps = acmod == 2 ? 192 : 448;
    auto fill = [acmod](Rig& r) {
      r.tone(0, 0.3, 1000);
      r.tone(2, 0.3, 1000);
      if (acmod == 7) {
        r.tone(1, 0.2, 14000);
        r.tone(3, 0.1, 13000);
        r.tone(4, 0.1, 15000);
      }
    };
    static uint16_t whole[4096];
    {
      Rig a;
      a.set(acmod, 0, kbps);
      fill(a);
      a.encode();
      ASSERT_EQ(a.rep.status, 0);
      std::memcpy(whole, a.out, sizeof whole);
    }
    // The coupling coordinates as one step (14) or three (18, 19, 9).
    for (bool split : {false, true}) {
      Host h;
      ac3_enc_host_enabled = 1;
      h.r.set(acmod, 0, kbps);
      fill(h.r);
      std::vector<uint16_t> stages = {0, 7, 8, 11, 12, 13};
      for (uint16_t n : split ? std::vector<uint16_t>{18, 19, 9} : std::vector<uint16_t>{14}) stages.push_back(n);
      for (uint16_t n : {15, 16, 17, 20, 21, 30}) stages.push_back(n);
      for (uint16_t stage : stages) {
        h.send({0, static_cast<uint16_t>(stage << 7), 0});
        ASSERT_EQ(h.resp[2], 0) << stage;
      }
      EXPECT_EQ(std::memcmp(whole, h.r.out, 4u * static_cast<unsigned>(kbps)), 0) << acmod << " split " << split;
      if (acmod == 7) {
        int sent = 0;
        for (auto& row : ac3enc::g.cplcoe)
          for (uint8_t v : row) sent += v;
        EXPECT_GT(sent, 0) << "coordinates were sent";
      }
      ac3_enc_host_enabled = 0;
    }
  }
}

// The bit allocation and the packing one step at a time, the per-block
// steps on the selected block, make the same frame as the whole frame: in
// 2/0 and in 3/2+LFE with coupling. A selected block past 5 is refused.
TEST(Ac3Host, AllocationAndPackingStepsOneByOneMakeTheSameFrame) {
  for (int acmod : {2, 7}) {
    const int kbps = acmod == 2 ? 192 : 448;
    auto fill = [](Rig& r) {
      for (int s = 0; s < 6; ++s) r.tone(s, 0.3 - 0.04 * s, 900.0 + 2100.0 * s);
    };
    static uint16_t whole[4096];
    {
      Rig a;
      a.set(acmod, acmod == 7, kbps);
      fill(a);
      a.encode();
      ASSERT_EQ(a.rep.status, 0);
      std::memcpy(whole, a.out, sizeof whole);
    }
    Host h;
    ac3_enc_host_enabled = 1;
    h.r.set(acmod, acmod == 7, kbps);
    fill(h.r);
    auto stage = [&h](int n) {
      h.send({0, static_cast<uint16_t>(n << 7), 0});
      return h.resp[2];
    };
    auto select = [&h](uint16_t b) {
      h.send({0, 0x8000 | AC3V_SEL_BLOCK, 0, 0, 0, 1, 16, 0, b});
      return h.resp[2];
    };
    for (int n : {0, 7, 8, 10}) ASSERT_EQ(stage(n), 0) << n;
    for (uint16_t b = 0; b < 6; ++b) {
      ASSERT_EQ(select(b), 0);
      ASSERT_EQ(stage(22), 0) << "normalise block " << b;
    }
    for (int n : {23, 24, 26, 21}) ASSERT_EQ(stage(n), 0) << n;
    for (uint16_t b = 0; b < 6; ++b) {
      ASSERT_EQ(select(b), 0);
      for (int n : {27, 28, 29, 31}) ASSERT_EQ(stage(n), 0) << n << " block " << b;
    }
    ASSERT_EQ(stage(32), 0);
    EXPECT_EQ(std::memcmp(whole, h.r.out, 4u * static_cast<unsigned>(kbps)), 0) << acmod;
    EXPECT_EQ(h.r.errors, 0u) << acmod;
    ASSERT_EQ(select(6), 0);
    EXPECT_EQ(stage(27), 2) << "block 6 does not exist";
    ac3_enc_host_enabled = 0;
  }
}

// The analysis one block and channel at a time (stages 1-6, the LFE's 34),
// then the rest of the frame, makes the same frames as the whole frame:
// 2/0 and 3/2+LFE (with the LFE low-pass on), contiguous and interleaved
// input, a click for a short block, the second frame of a recording (so the
// histories carried from the first count).
TEST(Ac3Host, AnalysisStepsChannelByChannelMakeTheSameFrame) {
  struct Case {
    int acmod, lfe, kbps, stride;
  } cases[] = {{2, 0, 192, 1}, {2, 0, 192, 2}, {7, 1, 448, 1}, {7, 1, 448, 6}};
  static int32_t interleaved[6 * 1536];
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "acmod " << c.acmod << " stride " << c.stride);
    // Frame f's input: quiet tones, in the second frame a burst in block 3
    // of the left channel and in block 4 of the right (short blocks).
    // Interleaved: the mode's coded slots take the positions of a frame of
    // c.stride words (2/0: left, right; 3/2+LFE: all six).
    auto position = [&c](int s) { return c.stride == 2 ? (s == 0 ? 0 : s == 2 ? 1 : -1) : s; };
    auto fill = [&](Rig& r, int f) {
      for (int s = 0; s < 6; ++s) r.tone(s, 0.02 - 0.002 * s, 700.0 + 1900.0 * s + 50.0 * f);
      if (f == 1) {
        for (int i = 0; i < 64; ++i) {
          r.bufs[0][3 * 256 + 100 + i] = (i & 8) ? 0x50000000 : -0x50000000;
          r.bufs[2][4 * 256 + 30 + i] = (i & 4) ? 0x40000000 : -0x40000000;
        }
      }
      if (c.stride == 1) return;
      for (int s = 0; s < 6; ++s)
        if (position(s) >= 0)
          for (int i = 0; i < 1536; ++i) interleaved[i * c.stride + position(s)] = r.bufs[s][i];
    };
    auto layout = [&](Rig& r, int s) {
      if (c.stride == 1 || position(s) < 0) return;
      r.ptrs[s] = interleaved + position(s);
      r.strides[s] = static_cast<uint16_t>(c.stride);
    };
    static uint16_t whole[4096];
    static uint8_t whole_blksw[6][5];
    {
      Rig a;
      a.set(c.acmod, c.lfe, c.kbps);
      a.p.options = static_cast<uint16_t>(c.lfe << 10);
      for (int f = 0; f < 2; ++f) {
        fill(a, f);
        a.encode();
        ASSERT_EQ(a.rep.status, 0);
      }
      std::memcpy(whole, a.out, sizeof whole);
      std::memcpy(whole_blksw, ac3enc::g.blksw, sizeof whole_blksw);
    }
    if (c.stride == 1) {
      int short_blocks = 0;
      for (auto& row : whole_blksw)
        for (uint8_t v : row) short_blocks += v;
      EXPECT_GT(short_blocks, 0) << "the click makes a short block";
    }
    Host h;
    ac3_enc_host_enabled = 1;
    h.r.set(c.acmod, c.lfe, c.kbps);
    h.r.p.options = static_cast<uint16_t>(c.lfe << 10);
    for (int s = 0; s < 6; ++s) layout(h.r, s);
    fill(h.r, 0);
    h.r.encode();
    ASSERT_EQ(h.r.rep.status, 0);
    fill(h.r, 1);
    auto stage = [&h](int n) {
      h.send({0, static_cast<uint16_t>(n << 7), 0});
      return h.resp[2];
    };
    auto select = [&h](uint16_t b, uint16_t ch) {
      h.send({0, 0x8000 | AC3V_SEL_BLOCK, 0, 0, 0, 1, 16, 0, b});
      h.send({0, 0x8000 | AC3V_SEL_CHANNEL, 0, 0, 0, 1, 16, 0, ch});
      return h.resp[2];
    };
    const int nfb = c.acmod == 7 ? 5 : 2;
    ASSERT_EQ(stage(0), 0);
    for (uint16_t b = 0; b < 6; ++b) {
      for (uint16_t ch = 0; ch < nfb; ++ch) {
        ASSERT_EQ(select(b, ch), 0);
        for (int n : {1, 3, 4}) ASSERT_EQ(stage(n), 0) << n << " block " << b << " channel " << ch;
      }
      ASSERT_EQ(stage(2), 0) << "level of block " << b;
      EXPECT_EQ(stage(34), c.lfe ? 0 : 2) << "LFE of block " << b;
    }
    for (uint16_t b = 0; b < 6; ++b) {
      for (uint16_t ch = 0; ch < nfb; ++ch) {
        ASSERT_EQ(select(b, ch), 0);
        for (int n : {5, 6}) ASSERT_EQ(stage(n), 0) << n << " block " << b << " channel " << ch;
      }
    }
    for (int n : {8, 10, 20, 21, 30}) ASSERT_EQ(stage(n), 0) << n;
    EXPECT_EQ(std::memcmp(whole, h.r.out, 4u * static_cast<unsigned>(c.kbps)), 0);
    EXPECT_EQ(std::memcmp(whole_blksw, ac3enc::g.blksw, sizeof whole_blksw), 0);
    EXPECT_EQ(h.r.errors, 0u);
    ac3_enc_host_enabled = 0;
  }
}

// The per-channel stages take a coded full-band channel of the mode (the
// LFE has its own stage, refused without LFE); a selected block past 5 is
// refused too; the block's level step needs no channel.
TEST(Ac3Host, ChannelSelectorBoundedToTheCodedChannels) {
  struct Case {
    int acmod, lfe, kbps;
    uint16_t channel;
    int stage;
    uint16_t result;
  } cases[] = {
      {2, 0, 192, 1, 1, 0},  {2, 0, 192, 2, 1, 2},  {2, 0, 192, 2, 6, 2},  {2, 0, 192, 0xffff, 3, 2},
      {1, 0, 96, 1, 4, 2},   {7, 1, 448, 4, 1, 0},  {7, 1, 448, 5, 1, 2},  {7, 1, 448, 5, 2, 0},
      {2, 0, 192, 0, 34, 2}, {7, 0, 448, 0, 34, 2}, {7, 1, 448, 0, 34, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "acmod " << c.acmod << " lfe " << c.lfe << " channel " << c.channel
                                      << " stage " << c.stage);
    Host h;
    ac3_enc_host_enabled = 1;
    h.r.set(c.acmod, c.lfe, c.kbps);
    h.send({0, 0, 0});
    ASSERT_EQ(h.resp[2], 0);
    h.send({0, 0x8000 | AC3V_SEL_CHANNEL, 0, 0, 0, 1, 16, 0, c.channel});
    ASSERT_EQ(h.resp[2], 0);
    h.send({0, static_cast<uint16_t>(c.stage << 7), 0});
    EXPECT_EQ(h.resp[2], c.result);
    h.send({0, 0x8000 | AC3V_SEL_BLOCK, 0, 0, 0, 1, 16, 0, 6});
    h.send({0, static_cast<uint16_t>(c.stage << 7), 0});
    EXPECT_EQ(h.resp[2], 2) << "block 6";
    ac3_enc_host_enabled = 0;
  }
}

// Stage 25 writes the sync information alone where the output stands:
// after the header, the same 40 bits as the frame's first ones.
TEST(Ac3Host, SyncInfoStageWritesAtTheCurrentPosition) {
  Host h;
  ac3_enc_host_enabled = 1;
  ac3_enc_swap = 0;
  h.r.set(1, 0, 96);
  for (int n : {0, 7, 8, 10, 24, 25}) {
    h.send({0, static_cast<uint16_t>(n << 7), 0});
    ASSERT_EQ(h.resp[2], 0) << n;
  }
  const int H = ac3enc::g.H;
  ASSERT_GT(H, 40);
  ac3enc_put(0, 16);  // flush the last partial word
  auto bits = [&h](int at, int n) {
    uint32_t v = 0;
    for (int i = at; i < at + n; ++i) v = (v << 1) | ((h.r.out[i / 16] >> (15 - i % 16)) & 1u);
    return v;
  };
  EXPECT_EQ(bits(0, 16), 0x0b77u);
  EXPECT_EQ(bits(H, 16), 0x0b77u);
  EXPECT_EQ(bits(H + 16, 16), 0u);
  EXPECT_EQ(bits(H + 32, 8), bits(32, 8));
  EXPECT_EQ(bits(H + 32, 8), 0u << 6 | 12u);  // fscod 0, frmsizecod 12 (96 kbit/s)
  ac3_enc_host_enabled = 0;
}

// Normalisation of a block shifts each coefficient left by its exponent
// without overflow: full-band channels up to their end bin, the coupling
// channel over its range with the coupling exponents, the LFE's 7 bins.
TEST(Ac3Alloc, NormalisedCoefficientsAreTheCoefficientsTimesTheirExponents) {
  Host h;
  ac3_enc_host_enabled = 1;
  h.r.set(7, 1, 448);
  for (int s = 0; s < 6; ++s) h.r.tone(s, 0.5, 200.0 + 2900.0 * s);
  for (int n : {0, 7, 8, 10}) {
    h.send({0, static_cast<uint16_t>(n << 7), 0});
    ASSERT_EQ(h.resp[2], 0) << n;
  }
  static int32_t before[6][6][256], cpl_before[6][256];
  std::memcpy(before, ac3enc::g.coef, sizeof before);
  std::memcpy(cpl_before, ac3enc::g.cplcoef, sizeof cpl_before);
  int coupled = 0;
  for (int b = 0; b < 6; ++b) {
    ac3_enc_normalise_block(b);
    auto check = [b](const int32_t* was, const int32_t* now, const int16_t* exps, int start, int end, int c) {
      for (int k = start; k < end; ++k) {
        const int64_t want = static_cast<int64_t>(was[k]) * (int64_t{1} << exps[k]);
        ASSERT_EQ(now[k], want) << "block " << b << " channel " << c << " bin " << k;
      }
    };
    for (int ch = 0; ch < 5; ++ch)
      check(before[b][ch], ac3enc::g.coef[b][ch], ac3enc::g.exps[b][ch], 0, ac3enc::g.endmant[b][ch], ch);
    if (ac3enc::g.cplinu[b]) {
      ++coupled;
      check(cpl_before[b], ac3enc::g.cplcoef[b], ac3enc::g.exps[b][5], ac3enc::g.cplstrtmant, ac3enc::g.cplendmant, 5);
    }
    check(before[b][5], ac3enc::g.coef[b][5], ac3enc::g.exps[b][6], 0, 7, 6);
    EXPECT_EQ(ac3enc::g.coef[b][5][7], before[b][5][7]) << "LFE bins past 6 stay";
  }
  EXPECT_GT(coupled, 0);
  ac3_enc_host_enabled = 0;
}

TEST(Ac3Host, ReadsAndWritesInBounds) {
  Host h;
  ac3_enc_host_enabled = 1;
  h.r.set(2, 0, 192);
  h.r.encode();
  ASSERT_EQ(h.r.rep.status, 0);
  // Write blksw[5][1] = 1, read it back with its neighbour.
  h.send({0, 0x8000 | AC3V_BLKSW, 5, 1, 0, 1, 1, 0, 1});
  EXPECT_EQ(h.resp[2], 0);
  h.send({0, 0xC000 | AC3V_BLKSW, 5, 0, 0, 2, 1, 0, 0, 0, 0, 0});
  EXPECT_EQ(h.resp[2], 0);
  EXPECT_EQ(h.resp[0], 15);
  EXPECT_EQ(h.resp[12], 1);
  EXPECT_EQ(h.resp[13], 0x4000);  // bits 0, 1
  ac3_enc_host_enabled = 0;
}

}  // namespace
