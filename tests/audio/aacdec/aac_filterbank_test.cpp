// AAC filterbank: the PCM it writes directly against the 16-bit forms of
// its time signal, and the windowing without saturation (contiguous output)
// against the general one (every other word), over a run of frames so that
// the overlap carries from one to the next.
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

}  // namespace
