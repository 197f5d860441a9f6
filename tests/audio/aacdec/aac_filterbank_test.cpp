// AAC filterbank: the PCM it writes directly against the 16-bit forms of
// its time signal, and the windowing without saturation (contiguous output)
// against the general one (every other word), over a run of frames so that
// the overlap carries from one to the next; the windowing of each
// transition against the rule it follows.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "aac_filterbank.h"
#include "tests/support/param_name.h"

using namespace aacdec;

namespace {

struct fb_case_t {
  const char* name;
  int8_t sequence[4];  // window sequence of each frame
  int exp, step;       // window exponent of the first spectrum (the level), change per frame
};

std::string case_name(const fb_case_t& c) { return c.name; }
VIREO_PARAM_PRINTER(fb_case_t)

// Quiet spectra give blocks the windowing takes without saturation, loud
// ones (full-scale output and beyond) the saturating path; a level that
// rises or falls takes each after the other (a quiet block after a loud one
// carries an overlap that needs saturation).
const fb_case_t kCases[] = {
    {"long_quiet", {AAC_ONLY_LONG, AAC_ONLY_LONG, AAC_ONLY_LONG, AAC_ONLY_LONG}, -10, 0},
    {"long_loud", {AAC_ONLY_LONG, AAC_ONLY_LONG, AAC_ONLY_LONG, AAC_ONLY_LONG}, 4, 0},
    {"long_rising", {AAC_ONLY_LONG, AAC_ONLY_LONG, AAC_ONLY_LONG, AAC_ONLY_LONG}, -14, 3},
    {"long_falling", {AAC_ONLY_LONG, AAC_ONLY_LONG, AAC_ONLY_LONG, AAC_ONLY_LONG}, 0, -4},
    {"start_short_stop", {AAC_ONLY_LONG, AAC_LONG_START, AAC_EIGHT_SHORT, AAC_LONG_STOP}, -10, 0},
    {"start_short_stop_loud", {AAC_LONG_START, AAC_EIGHT_SHORT, AAC_LONG_STOP, AAC_ONLY_LONG}, 4, 0},
};

class FilterbankTest : public ::testing::TestWithParam<fb_case_t> {};

// Frame f of a case: a pseudo-random spectrum at the case's level, shapes
// alternating.
void make_frame(const fb_case_t& c, int f, aac_channel_data_t* ch) {
  *ch = aac_channel_data_t{};
  ch->ics.window_sequence = c.sequence[f];
  ch->ics.window_shape = static_cast<int8_t>(f & 1);
  uint32_t seed = 0x9e3779b9u * static_cast<uint32_t>(f + 1);
  for (auto& v : ch->spec) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<int32_t>(seed) >> 6;
  }
  for (auto& e : ch->window_exp) e = static_cast<int16_t>(c.exp + c.step * f);
}

void run(aac_filterbank_state* st, aac_channel_data_t ch, int32_t* out, int stride, uint32_t* pcm, int half) {
  std::vector<int32_t> scratch(2048);
  if (aac_ics_is_short(&ch.ics))
    aac_filterbank_short(st, &ch, out, stride, scratch.data(), pcm, half);
  else
    aac_filterbank_long(st, &ch, out, stride, scratch.data(), pcm, half);
}

TEST_P(FilterbankTest, DirectPcmIsTheTimeSignalsSixteenBitForm) {
  const fb_case_t& c = GetParam();
  for (int half : {AAC_PCM_LOW, AAC_PCM_HIGH, AAC_PCM_BOTH}) {
    aac_filterbank_state a, b;
    aac_filterbank_init(&a);
    aac_filterbank_init(&b);
    for (int f = 0; f < 4; ++f) {
      aac_channel_data_t ch;
      make_frame(c, f, &ch);
      std::vector<int32_t> time(1024), unused(1024);
      // The other channel's half already in the words.
      std::vector<uint32_t> want(1024, 0x1234u), got(1024, 0x1234u);
      run(&a, ch, time.data(), 1, nullptr, half);
      aac_pcm_put(want.data(), time.data(), 1024, half);
      run(&b, ch, unused.data(), 1, got.data(), half);
      ASSERT_EQ(got, want) << "half " << half << " frame " << f;
    }
    for (int n = 0; n < 1024; ++n) ASSERT_EQ(a.overlap[n], b.overlap[n]) << n;
  }
}

TEST_P(FilterbankTest, ContiguousOutputMatchesTheGeneralWindowing) {
  const fb_case_t& c = GetParam();
  aac_filterbank_state a, b;
  aac_filterbank_init(&a);
  aac_filterbank_init(&b);
  for (int f = 0; f < 4; ++f) {
    aac_channel_data_t ch;
    make_frame(c, f, &ch);
    std::vector<int32_t> one(1024), two(2048);
    run(&a, ch, one.data(), 1, nullptr, AAC_PCM_LOW);
    run(&b, ch, two.data(), 2, nullptr, AAC_PCM_LOW);
    for (int n = 0; n < 1024; ++n) ASSERT_EQ(one[n], two[2 * n]) << "frame " << f << " sample " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Aac, FilterbankTest, ::testing::ValuesIn(kCases), vtest::CaseName());

// The first half of a frame by the windowing rule: the previous half as
// kept in the overlap plus the current block x (the 1024 samples from the
// transform output y by symmetry) windowed as its sequence defines (long
// slope; or for LONG_STOP 448 zeros, a short slope and 448 ones), each
// product taken to the output scale 2^-sh, the sum saturated.
int32_t rule_sample(const aac_filterbank_state& st, const int32_t* y, int sequence, int sh, int n) {
  const int64_t x = n < 512 ? y[512 + n] : -static_cast<int64_t>(y[1535 - n]);
  int64_t w;
  if (sequence != AAC_LONG_STOP)
    w = st.win[st.prev_shape][n];
  else if (n < 448)
    w = 0;
  else if (n < 576)
    w = st.win[st.prev_shape + 2][n - 448];
  else
    w = int64_t{1} << 31;
  const int64_t v = st.overlap[n] + ((x * w) >> sh);
  return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v));
}

using window_fn = void (*)(const aac_filterbank_state*, const int32_t*, int32_t*, int, int);

struct transition_case_t {
  const char* name;
  window_fn fn;
  int previous, current;
  int sh;  // output scale of the block: 31 + 4 quiet, 31 - 1 loud (saturates)
};

std::string case_name(const transition_case_t& c) { return c.name; }
VIREO_PARAM_PRINTER(transition_case_t)

const transition_case_t kTransitions[] = {
    {"long_after_short", aac_window_long_after_short, AAC_EIGHT_SHORT, AAC_ONLY_LONG, 35},
    {"start_after_start", aac_window_long_after_short, AAC_LONG_START, AAC_LONG_START, 35},
    {"long_after_short_loud", aac_window_long_after_short, AAC_EIGHT_SHORT, AAC_ONLY_LONG, 30},
    {"stop_after_long", aac_window_stop_after_long, AAC_ONLY_LONG, AAC_LONG_STOP, 35},
    {"stop_after_stop_loud", aac_window_stop_after_long, AAC_LONG_STOP, AAC_LONG_STOP, 30},
    {"stop_after_start", aac_window_stop_after_start, AAC_LONG_START, AAC_LONG_STOP, 35},
    {"stop_after_short_loud", aac_window_stop_after_start, AAC_EIGHT_SHORT, AAC_LONG_STOP, 30},
};

class FilterbankTransitionTest : public ::testing::TestWithParam<transition_case_t> {};

// A state after the previous sequence: pseudo-random overlap words, zero
// beyond word 575 after LONG_START and EIGHT_SHORT (their short slope ends
// there); shapes mixed (previous KBD).
aac_filterbank_state state_after(int previous) {
  aac_filterbank_state st;
  aac_filterbank_init(&st);
  uint32_t seed = 0x2545f491u;
  for (int n = 0; n < 1024; ++n) {
    seed = seed * 1664525u + 1013904223u;
    const bool short_slope = previous == AAC_LONG_START || previous == AAC_EIGHT_SHORT;
    st.overlap[n] = short_slope && n >= 576 ? 0 : static_cast<int32_t>(seed) >> 2;
  }
  st.overlap_small = 0;
  st.prev_shape = 1;
  st.prev_sequence = static_cast<int8_t>(previous);
  return st;
}

TEST_P(FilterbankTransitionTest, FirstHalfFollowsTheWindowingRule) {
  const transition_case_t& c = GetParam();
  const aac_filterbank_state st = state_after(c.previous);
  std::vector<int32_t> y(1024);
  uint32_t seed = 0x6c078965u;
  for (auto& v : y) {
    seed = seed * 22695477u + 1u;
    v = static_cast<int32_t>(seed);
  }
  for (int stride : {1, 2}) {
    std::vector<int32_t> out(1024 * stride, 0x5a5a5a5a);
    c.fn(&st, y.data(), out.data(), stride, c.sh);
    for (int n = 0; n < 1024; ++n)
      ASSERT_EQ(out[n * stride], rule_sample(st, y.data(), c.current, c.sh, n))
          << "stride " << stride << " sample " << n;
    if (stride == 2) {
      for (int n = 0; n < 1024; ++n) ASSERT_EQ(out[2 * n + 1], 0x5a5a5a5a) << "the other channel's slot " << n;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Aac, FilterbankTransitionTest, ::testing::ValuesIn(kTransitions), vtest::CaseName());

// A short frame after a long one: samples 0..447 are the previous long half
// alone, the rest that half plus the eight windows, saturated.
TEST(FilterbankShortTest, ShortAfterLongAddsTheWindowsToTheWholeLongHalf) {
  const aac_filterbank_state st = state_after(AAC_ONLY_LONG);
  std::vector<int32_t> z(1600, 0);
  uint32_t seed = 0x12345u;
  for (int n = 448; n < 1024; ++n) {
    seed = seed * 1664525u + 1013904223u;
    z[n] = static_cast<int32_t>(seed) >> (n < 700 ? 0 : 3);  // loud first: sums saturate
  }
  for (int stride : {1, 2}) {
    std::vector<int32_t> out(1024 * stride);
    aac_window_short_after_long(&st, z.data(), out.data(), stride);
    for (int n = 0; n < 1024; ++n) {
      const int64_t v = static_cast<int64_t>(st.overlap[n]) + (n < 448 ? 0 : z[n]);
      const int32_t want = v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v));
      ASSERT_EQ(out[n * stride], want) << "stride " << stride << " sample " << n;
    }
  }
}

TEST(FilterbankShortTest, CopyStridedWritesSixtyFourSlots) {
  std::vector<int32_t> src(64), dst(3 * 64 + 1, -7);
  for (int i = 0; i < 64; ++i) src[i] = i * 1000 - 31;
  aac_copy_strided(dst.data(), 3, src.data());
  for (int i = 0; i < 3 * 64 + 1; ++i) EXPECT_EQ(dst[i], i % 3 == 0 && i < 192 ? src[i / 3] : -7) << i;
}

}  // namespace
