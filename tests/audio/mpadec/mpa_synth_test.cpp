// MPEG audio synthesis filterbank: one channel per call, the slot index
// stepped by the first channel only, the mono form, silence and clipping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "src/audio/mpadec/mpa_synth.h"

using namespace mpadec;

namespace {

// Subband samples of slot t (Q24): a few bands, different per slot.
std::vector<int32_t> slot_input(int t, int scale) {
  std::vector<int32_t> s(32, 0);
  s[1] = scale * ((t % 5) - 2);
  s[4] = scale * ((t % 3) - 1);
  s[17] = scale / 2 * ((t % 7) - 3);
  return s;
}

TEST(MpaSynthTest, ChannelCallsEqualTheStereoFormAndStepTheSlotOnce) {
  mpa_synth_t a, b;
  mpa_synth_init(&a);
  mpa_synth_init(&b);
  std::vector<int16_t> pa(18 * 64), pb(18 * 64);
  uint32_t oa = 0, ob = 0;
  for (int t = 0; t < 18; ++t) {
    std::vector<int32_t> l = slot_input(t, 1 << 22), r = slot_input(t + 3, 1 << 21);
    mpadec_synth_stereo(&a, l.data(), r.data(), pa.data(), &oa);
    uint32_t left = ob;
    mpadec_synth(&b, l.data(), 0, pb.data(), &left);
    EXPECT_EQ(left, ob + 128);
    mpadec_synth(&b, r.data(), 1, pb.data(), &ob);
    EXPECT_EQ(ob, oa) << "slot " << t;
    EXPECT_EQ(a.slot, b.slot) << "slot " << t;
    EXPECT_EQ(b.slot, (16 - (t + 1) % 16) % 16) << "slot " << t;
  }
  EXPECT_EQ(pa, pb);
  bool any = false;
  for (int16_t v : pb) any = any || v != 0;
  EXPECT_TRUE(any);
}

TEST(MpaSynthTest, SameInputOnBothChannelsStaysInPhase) {
  mpa_synth_t s;
  mpa_synth_init(&s);
  std::vector<int16_t> pcm(12 * 64);
  uint32_t off = 0;
  for (int t = 0; t < 12; ++t) {
    std::vector<int32_t> x = slot_input(t, 1 << 23);
    uint32_t left = off;
    mpadec_synth(&s, x.data(), 0, pcm.data(), &left);
    mpadec_synth(&s, x.data(), 1, pcm.data(), &off);
  }
  for (size_t i = 0; i < pcm.size(); i += 2) ASSERT_EQ(pcm[i], pcm[i + 1]) << "frame " << i / 2;
}

TEST(MpaSynthTest, MonoWritesBothHalvesAndAdvancesOneSlot) {
  mpa_synth_t a, b;
  mpa_synth_init(&a);
  mpa_synth_init(&b);
  std::vector<int16_t> mono(8 * 64), ref(8 * 64);
  uint32_t om = 0, orf = 0;
  for (int t = 0; t < 8; ++t) {
    std::vector<int32_t> x = slot_input(t, 1 << 23);
    mpadec_synth_mono(&a, x.data(), mono.data(), &om);
    mpadec_synth(&b, x.data(), 0, ref.data(), &orf);
    EXPECT_EQ(om, orf);
  }
  for (size_t i = 0; i < mono.size(); i += 2) {
    ASSERT_EQ(mono[i], ref[i]) << "frame " << i / 2;
    ASSERT_EQ(mono[i + 1], mono[i]) << "frame " << i / 2;
  }
}

TEST(MpaSynthTest, SilenceGivesZeroAndFullScaleClipsWithoutWrapping) {
  mpa_synth_t s;
  mpa_synth_init(&s);
  std::vector<int16_t> pcm(64, 0x1111);
  uint32_t off = 0;
  std::vector<int32_t> zero(32, 0);
  mpadec_synth_mono(&s, zero.data(), pcm.data(), &off);
  for (int16_t v : pcm) ASSERT_EQ(v, 0);
  // Every band at +-2 (the limit of the matrixing input) with alternating
  // signs, then silence: against the same impulse at a quarter of the level
  // (no clipping there), every loud sample has the quiet one's sign and at
  // least its size up to the 16-bit limits, and some clip.
  std::vector<int32_t> loud(32), quiet(32);
  for (int k = 0; k < 32; ++k) {
    loud[k] = (k % 2 ? -1 : 1) * (2 << 24);
    quiet[k] = loud[k] / 4;
  }
  mpa_synth_t q;
  mpa_synth_init(&q);
  int clipped = 0;
  for (int t = 0; t < 16; ++t) {
    std::vector<int16_t> out(64), ref(64);
    uint32_t o = 0, r = 0;
    mpadec_synth_mono(&s, t == 0 ? loud.data() : zero.data(), out.data(), &o);
    mpadec_synth_mono(&q, t == 0 ? quiet.data() : zero.data(), ref.data(), &r);
    for (int i = 0; i < 64; i += 2) {
      clipped += out[i] == 32767 || out[i] == -32768;
      if (ref[i] > 256) {
        EXPECT_GE(out[i], std::min(ref[i] * 3, 32767)) << "slot " << t << " sample " << i / 2;
      }
      if (ref[i] < -256) {
        EXPECT_LE(out[i], std::max(ref[i] * 3, -32768)) << "slot " << t << " sample " << i / 2;
      }
    }
  }
  EXPECT_GT(clipped, 0) << "a full-scale impulse clips";
}

}  // namespace
