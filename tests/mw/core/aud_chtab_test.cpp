// Audio channel-mode tables: counts and channel-order maps for every mode.
#include <gtest/gtest.h>

#include <vector>

#include "src/mwcore/aud_chtab.h"
#include "tests/support/param_name.h"

namespace {

using Map = std::vector<int>;  // empty: no map

// A null pointer becomes an empty vector, so a mode without a map compares equal to kNone, and n
// is not used to read anything in that case.
Map map_of(const uint8_t* p, int n) {
  if (p == nullptr) return {};
  return Map(p, p + n);
}

// Both m_b comparisons, with c.m and with c.b entries, use the same vector, so a mode that has
// maps needs equal counts in m and b.
struct ModeCase {
  uint8_t mode;
  int a, m, b;           // channel counts of rows A, M, B
  Map in_a, out_a, m_b;  // maps of row A (input, output) and of rows M and B
};

std::string case_name(const ModeCase& c) { return "mode_" + vtest::hex(c.mode); }
VIREO_PARAM_PRINTER(ModeCase)

class ChannelMode : public ::testing::TestWithParam<ModeCase> {};

// The expected counts, not the looked-up ones, set how many map entries are read, so in_a and
// out_a must hold a entries and m_b must hold m entries wherever a map exists.
TEST_P(ChannelMode, CountsAndMaps) {
  const ModeCase& c = GetParam();
  EXPECT_EQ(aud_tab_lookup_a(c.mode), c.a);
  EXPECT_EQ(aud_tab_lookup_m(c.mode), c.m);
  EXPECT_EQ(aud_tab_lookup_b(c.mode), c.b);
  EXPECT_EQ(map_of(aud_map_in_a(c.mode), c.a), c.in_a);
  EXPECT_EQ(map_of(aud_map_out_a(c.mode), c.a), c.out_a);
  EXPECT_EQ(map_of(aud_map_in_m(c.mode), c.m), c.m_b);
  EXPECT_EQ(map_of(aud_map_in_b(c.mode), c.b), c.m_b);
  EXPECT_EQ(map_of(aud_map_out_m(c.mode), c.m), c.m_b);
  EXPECT_EQ(map_of(aud_map_out_b(c.mode), c.b), c.m_b);
  // The audio framework's names for the same lookups.
  EXPECT_EQ(aud_chorder_lookup_a(c.mode), aud_map_out_a(c.mode));
  // These compare addresses, not contents: an alias has to return the very same table, or null
  // where the mode has no map. The letters do not line up, since b stands for row M and c for row
  // B.
  EXPECT_EQ(aud_chorder_lookup_b(c.mode), aud_map_out_m(c.mode));
  EXPECT_EQ(aud_chorder_lookup_c(c.mode), aud_map_out_b(c.mode));
  EXPECT_EQ(aud_in_chorder_lookup_a(c.mode), aud_map_in_a(c.mode));
  EXPECT_EQ(aud_in_chorder_lookup_b(c.mode), aud_map_in_m(c.mode));
  EXPECT_EQ(aud_in_chorder_lookup_c(c.mode), aud_map_in_b(c.mode));
}

const Map kNone;

INSTANTIATE_TEST_SUITE_P(
    AllModes, ChannelMode,
    ::testing::Values(ModeCase{0x00, 2, 2, 2, kNone, kNone, kNone},        // 1+1
                      ModeCase{0x01, 2, 1, 1, {0, 0xff}, {0, 0xff}, {0}},  // mono
                      ModeCase{0x02, 2, 2, 2, {0, 1}, {0, 1}, {0, 1}},     // stereo
                      ModeCase{0x03, 4, 3, 3, kNone, kNone, kNone}, ModeCase{0x04, 4, 3, 3, kNone, kNone, kNone},
                      ModeCase{0x05, 4, 4, 4, kNone, kNone, kNone},                             // 3/1: no maps
                      ModeCase{0x06, 4, 4, 4, {0, 0xff, 1, 0xff}, {0, 2, 1, 3}, {0, 1, 2, 3}},  // 2/2
                      ModeCase{0x07, 6, 5, 5, kNone, kNone, kNone}, ModeCase{0x10, 4, 3, 3, kNone, kNone, kNone},
                      ModeCase{0x11, 4, 2, 2, kNone, kNone, kNone},  // mono + LFE: index 9, no maps
                      ModeCase{0x12, 4, 3, 3, kNone, kNone, kNone}, ModeCase{0x13, 4, 4, 4, kNone, kNone, kNone},
                      ModeCase{0x14, 4, 4, 4, kNone, kNone, kNone}, ModeCase{0x15, 6, 5, 5, kNone, kNone, kNone},
                      ModeCase{0x16, 6, 5, 5, kNone, kNone, kNone},
                      ModeCase{0x17, 6, 6, 6, {0, 2, 4, 1, 3, 5}, {0, 2, 4, 1, 3, 5}, {0, 1, 2, 3, 4, 5}}),
    vtest::CaseName());  // 3/2 + LFE

// The low three bits give the base index and bit 0x10 adds 8, so 0x17 becomes 7 + 8 = 15.
TEST(ChannelModeIndex, LowFrequencyBitAddsEight) {
  EXPECT_EQ(aud_tab_index(0x07), 7u);
  EXPECT_EQ(aud_tab_index(0x17), 15u);
  EXPECT_EQ(aud_tab_index(0x10), 8u);
}

// The first argument picks the table, 0 for input and 1 for output. Setting input M and output B
// must leave input B and output M at 0.
TEST(ChannelModeMono, RunTimeBytesAreSeparatePerRowAndTable) {
  ASSERT_EQ(aud_map_set_mono(0, 'm', 1), 0);
  ASSERT_EQ(aud_map_set_mono(1, 'b', 1), 0);
  EXPECT_EQ(*aud_map_in_m(0x01), 1);
  EXPECT_EQ(*aud_map_in_b(0x01), 0);
  EXPECT_EQ(*aud_map_out_m(0x01), 0);
  EXPECT_EQ(*aud_map_out_b(0x01), 1);
  // Row A has no run-time mono byte, so the call is refused.
  EXPECT_EQ(aud_map_set_mono(0, 'a', 1), -1);
  // The bytes outlive this test, and the mono case above expects {0}, so they are put back.
  aud_map_set_mono(0, 'm', 0);
  aud_map_set_mono(1, 'b', 0);
}

}  // namespace
