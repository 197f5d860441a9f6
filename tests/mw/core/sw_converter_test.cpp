// The software picture converter on bitmaps in DRAM: scale kernels by
// group ratio, crop alignment, colour key, rotations against a reference
// transform, 16-bit byte fields, writes kept inside the destination, and
// the pixel converters, directly and through the system commands.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "src/arch/arch.h"
#include "src/mwcore/mw_code.h"
#include "src/mw/system/mw_system.h"
#include "src/mwcore/sw_converter.h"
#include "tests/support/param_name.h"

namespace {

// Bus addresses of the four areas the tests share. The source starts 8 MiB below the destination,
// the palette lies 7 MiB above the destination's start, and the alpha table 4096 bytes after the
// palette, so the 1 MiB fill in setup() reaches none of the others. A test fills the areas first,
// then runs a job on them and reads the pixels back through mem().
constexpr uint32_t kSrc = 0xc1000000u, kDst = 0xc1800000u, kPal = 0xc1f00000u, kAlpha = 0xc1f01000u;
constexpr uint8_t kFill = 0xee;

uint8_t* mem(uint32_t bus) { return static_cast<uint8_t*>(dram_ptr(bus)); }

// A source of w x h pixels (bpp bytes each) whose pixel values tell their
// place; the destination area filled with kFill.
void setup(uint32_t w, uint32_t h, uint32_t bpp, uint32_t pitch_px = 0) {
  // Pitch 0 means packed rows, the layout job() describes, since it sets the pitch to the width.
  if (pitch_px == 0) pitch_px = w;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // One-byte values wrap at 256 but still differ by 7 between neighbours in a row. Two-byte
      // values keep row and column apart while x stays below 256: x 3, y 2 gives 0x1203.
      const uint32_t v = bpp == 1 ? (y * 31 + x * 7 + 1) & 0xff : (y << 8 | x) + 0x1000;
      // Copies the first bpp bytes of a 32-bit value, which are the low ones on a little-endian
      // host. src_px() and dst_px() read back the same way into a zeroed word.
      std::memcpy(mem(kSrc) + (y * pitch_px + x) * bpp, &v, bpp);
    }
  // Wipes what an earlier test drew, so a pixel that still equals kFill was not changed by the run
  // under test.
  std::memset(mem(kDst), kFill, 1 << 20);
}

uint32_t src_px(uint32_t x, uint32_t y, uint32_t bpp, uint32_t pitch_px) {
  uint32_t v = 0;
  std::memcpy(&v, mem(kSrc) + (y * pitch_px + x) * bpp, bpp);
  return v;
}
uint32_t dst_px(uint32_t x, uint32_t y, uint32_t bpp, uint32_t pitch_px) {
  uint32_t v = 0;
  std::memcpy(&v, mem(kDst) + (y * pitch_px + x) * bpp, bpp);
  return v;
}
// The fill as one pixel: 0xee for one byte, 0xee * 0x101 = 0xeeee for two.
uint32_t fill_of(uint32_t bpp) { return bpp == 1 ? kFill : kFill * 0x101u; }

// Builds a job for the whole source, given in pixels. Horizontal fields are bytes and vertical
// ones rows, so a 16 x 4 picture with a 16-bit code gets src_width 32 and src_height 4. Crop
// origin, destination start, key and output fields stay 0 until the test sets them.
SW_CONV_JOB job(uint32_t op, uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh, uint32_t place) {
  // Codes from 2000 up work on two-byte pixels, lower ones on one-byte pixels.
  const uint32_t b = op >= 2000 ? 2 : 1;
  SW_CONV_JOB j{};
  j.src_base = kSrc;
  j.src_pitch = sw * b;
  j.src_width = sw * b;
  j.src_height = sh;
  j.dst_base = kDst;
  j.dst_pitch = dw * b;
  j.dst_width = dw * b;
  j.dst_height = dh;
  j.crop_w = sw * b;
  j.crop_h = sh;
  j.op = op;
  j.place = place;
  return j;
}

TEST(SwConverter, EqualSizesCopyThePicture) {
  for (uint32_t op : {SW_CONV_8_0, SW_CONV_16_0}) {
    const uint32_t b = op == SW_CONV_8_0 ? 1 : 2;
    setup(16, 8, b);
    SW_CONV_JOB j = job(op, 16, 8, 16, 8, 1);
    ASSERT_EQ(sw_converter_run(&j), 0);
    // Both pictures are packed, so one comparison over 16 * 8 * b bytes covers every row without
    // gaps.
    EXPECT_EQ(std::memcmp(mem(kSrc), mem(kDst), 16 * 8 * b), 0) << op;
    EXPECT_EQ(j.out_len, 16 * b);
    EXPECT_EQ(j.out_rows, 8u);
    EXPECT_EQ(j.dst_x, 0u);
  }
}

// Horizontal scaling of one row: the destination pixel each kernel takes
// from which source pixel.
struct ScaleCase {
  const char* name;
  uint32_t sw, dw;
  // Needs group_dst entries, because the test indexes it with x modulo group_dst.
  std::vector<uint32_t> from;  // source x of destination x, one group
  uint32_t group_src, group_dst;
};
std::string case_name(const ScaleCase& c) { return c.name; }
VIREO_PARAM_PRINTER(ScaleCase)
class SwScale : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(SwScale, KernelPicksTheSourcePixels) {
  const ScaleCase& c = GetParam();
  // Two rows in and two rows out keep the vertical ratio at 1:1, so only the horizontal kernel
  // decides the result.
  setup(c.sw, 2, 1);
  SW_CONV_JOB j = job(SW_CONV_8_0, c.sw, 2, c.dw, 2, 1);
  ASSERT_EQ(sw_converter_run(&j), 0);
  EXPECT_EQ(j.out_len, c.dw);
  const uint32_t sg = c.group_src;
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < c.dw; ++x) {
      // Whole groups before x, then the place inside the group. For 2:3 with {0, 1, 1}, x 7 lies
      // in group 2 at place 1, so it shows source 2 * 2 + 1 = 5.
      const uint32_t sx = x / c.group_dst * sg + c.from[x % c.group_dst];
      ASSERT_EQ(dst_px(x, y, 1, c.dw), src_px(sx, y, 1, c.sw)) << "x " << x << " y " << y;
    }
}

// Each pair of widths holds a whole number of groups, for example 320 and 480 are 160 groups of 2
// and 3, so no row ends in a partial group.
INSTANTIATE_TEST_SUITE_P(Groups, SwScale,
                         ::testing::Values(ScaleCase{"up_2_3_repeats_second", 320, 480, {0, 1, 1}, 2, 3},
                                           ScaleCase{"down_3_2_drops_third", 480, 320, {0, 1}, 3, 2},
                                           ScaleCase{"double_1_2", 100, 200, {0, 0}, 1, 2},
                                           ScaleCase{"counts_2_5", 40, 100, {0, 0, 0, 1, 1}, 2, 5},
                                           ScaleCase{"down_4_3_drops_fourth", 160, 120, {0, 1, 2}, 4, 3},
                                           ScaleCase{"counts_5_2", 100, 40, {0, 2}, 5, 2}),
                         vtest::CaseName());

TEST(SwConverter, PlacementOneAlignsTheCropToWholeGroups) {
  setup(320, 4, 1);
  SW_CONV_JOB j = job(SW_CONV_8_0, 320, 4, 480, 4, 1);
  j.crop_x = 5;
  j.crop_w = 10;
  ASSERT_EQ(sw_converter_run(&j), 0);
  // With 2:3 groups the crop 5 to 15 grows to 4 to 16: the start goes down to an even column and
  // the end goes up. That is 12 source pixels, or 6 groups, giving 6 * 3 = 18 output pixels from
  // column 4 / 2 * 3 = 6. The run writes the aligned values back into the job.
  EXPECT_EQ(j.crop_x, 4u);
  EXPECT_EQ(j.dst_x, 6u);
  EXPECT_EQ(j.crop_w, 12u);
  EXPECT_EQ(j.out_len, 18u);
  EXPECT_EQ(dst_px(5, 0, 1, 480), kFill) << "nothing left of the aligned start";
  EXPECT_EQ(dst_px(6, 0, 1, 480), src_px(4, 0, 1, 320));
  EXPECT_EQ(dst_px(24, 0, 1, 480), kFill) << "nothing right of the output";
  // At the source's right edge the crop is limited by the source.
  j = job(SW_CONV_8_0, 320, 4, 480, 4, 1);
  // The start moves down from 315 to 314 while the end stays at 320, so 6 source pixels become 9.
  j.crop_x = 315;
  j.crop_w = 5;
  ASSERT_EQ(sw_converter_run(&j), 0);
  EXPECT_EQ(j.crop_x, 314u);
  EXPECT_EQ(j.crop_w, 6u);
  EXPECT_EQ(j.out_len, 9u);
}

TEST(SwConverter, KeyPixelsLeaveTheDestination) {
  setup(32, 4, 1);
  // Replaces the pattern from setup() with the key value alone, so any changed destination byte is
  // an error.
  std::memset(mem(kSrc), 0x42, 32 * 4);
  SW_CONV_JOB j = job(SW_CONV_8_0, 32, 4, 48, 8, 1);
  j.keyed = 1;
  j.key = 0x42;
  ASSERT_EQ(sw_converter_run(&j), 0);
  // The reported size is that of the scaled picture, 48 x 8, even though no pixel was drawn.
  EXPECT_EQ(j.out_len, 48u);
  EXPECT_EQ(j.out_rows, 8u);
  for (uint32_t i = 0; i < 48 * 8; ++i) ASSERT_EQ(mem(kDst)[i], kFill) << i;
  // Half of the pixels keyed: the others drawn, by counts.
  for (uint32_t x = 0; x < 32; x += 2) mem(kSrc)[x] = 7;
  ASSERT_EQ(sw_converter_run(&j), 0);
  EXPECT_EQ(dst_px(0, 0, 1, 48), 7u);
  // Without a key the 2:3 kernel repeats the second pixel, {0, 1, 1}. The keyed path repeats the
  // first, so destination 0 and 1 show source 0, and destination 2 belongs to the keyed source 1.
  EXPECT_EQ(dst_px(1, 0, 1, 48), 7u) << "2:3 counts give the first pixel two";
  EXPECT_EQ(dst_px(2, 0, 1, 48), kFill);
}

TEST(SwConverter, PlacementZeroCopiesNothingForDuplicatedRows) {
  setup(8, 2, 1);
  // Twice the height makes destination rows 0 and 2 the drawn ones and rows 1 and 3 their repeats.
  SW_CONV_JOB j = job(SW_CONV_8_0, 8, 2, 8, 4, 0);
  ASSERT_EQ(sw_converter_run(&j), 0);
  EXPECT_EQ(j.out_len, 0u);
  EXPECT_EQ(dst_px(3, 0, 1, 8), src_px(3, 0, 1, 8));
  EXPECT_EQ(dst_px(3, 1, 1, 8), kFill) << "the copy of the row has length 0";
  EXPECT_EQ(dst_px(3, 2, 1, 8), src_px(3, 1, 1, 8));
  // With placement 1 the same job fills every row.
  j = job(SW_CONV_8_0, 8, 2, 8, 4, 1);
  ASSERT_EQ(sw_converter_run(&j), 0);
  EXPECT_EQ(dst_px(3, 1, 1, 8), src_px(3, 0, 1, 8));
  EXPECT_EQ(dst_px(3, 3, 1, 8), src_px(3, 1, 1, 8));
}

TEST(SwConverter, SixteenBitFieldsComeBackEven) {
  setup(16, 4, 2);
  SW_CONV_JOB j = job(SW_CONV_16_0, 16, 4, 16, 4, 2);
  // An odd byte count cannot describe two-byte pixels: 33 halves to 16 and comes back as 32, and
  // dst_x 3 comes back as 2.
  j.src_pitch = 33;
  j.dst_x = 3;
  ASSERT_EQ(sw_converter_run(&j), 0);
  EXPECT_EQ(j.src_pitch, 32u);
  EXPECT_EQ(j.dst_x, 2u);
  j.op = 2999;
  j.src_pitch = 33;
  EXPECT_EQ(sw_converter_run(&j), -1);
  EXPECT_EQ(j.src_pitch, 32u) << "halved and doubled for unknown codes too";
  // An unknown code below 2000 is refused as well, but its fields count single bytes, so the odd
  // pitch survives.
  j.op = 1234;
  j.src_pitch = 33;
  EXPECT_EQ(sw_converter_run(&j), -1);
  EXPECT_EQ(j.src_pitch, 33u);
}

// Rotations of whole pictures and of crops against the reference
// transform: destination (x, y) shows source (sx, sy).
struct RotCase {
  const char* name;
  uint32_t op;
  // Crop in pixels. The test multiplies cx and cw by the pixel size for the job and leaves the
  // rows as they are.
  uint32_t cx, cy, cw, ch;
};
std::string case_name(const RotCase& c) { return c.name; }
VIREO_PARAM_PRINTER(RotCase)
class SwRotate : public ::testing::TestWithParam<RotCase> {};

TEST_P(SwRotate, MatchesTheReferenceTransform) {
  const RotCase& c = GetParam();
  // The code carries its angle in the last three digits. Unequal sides make a swapped width and
  // height show up.
  const uint32_t b = c.op >= 2000 ? 2 : 1, deg = c.op % 1000, W = 12, H = 7;
  const bool quarter = deg != 180;
  const uint32_t dw = quarter ? H : W, dh = quarter ? W : H;
  setup(W, H, b);
  SW_CONV_JOB j = job(c.op, W, H, dw, dh, 0);
  j.crop_x = c.cx * b;
  j.crop_y = c.cy;
  j.crop_w = c.cw * b;
  j.crop_h = c.ch;
  ASSERT_EQ(sw_converter_run(&j), 0);
  // A quarter turn swaps the crop's sides too: 5 x 4 comes out 4 wide and 5 rows high.
  const uint32_t ow = quarter ? c.ch : c.cw, oh = quarter ? c.cw : c.ch;
  EXPECT_EQ(j.out_len, ow * b);
  EXPECT_EQ(j.out_rows, oh);
  for (uint32_t y = 0; y < dh; ++y)
    for (uint32_t x = 0; x < dw; ++x) {
      // Works backwards from the destination, so pixels that must stay unwritten are checked too.
      // Destination (0, 0) shows source (0, 6) at 90 degrees, (11, 0) at 270 and (11, 6) at 180.
      uint32_t sx, sy;
      if (deg == 90)
        sx = y, sy = H - 1 - x;
      else if (deg == 270)
        sx = W - 1 - y, sy = x;
      else
        sx = W - 1 - x, sy = H - 1 - y;
      // A crop lands where it would lie in the whole turned picture. For r90_crop, source rows 1
      // to 4 fill columns 2 to 5 and source columns 2 to 6 fill rows 2 to 6; the rest keeps the
      // fill.
      const bool in = sx >= c.cx && sx < c.cx + c.cw && sy >= c.cy && sy < c.cy + c.ch;
      ASSERT_EQ(dst_px(x, y, b, dw), in ? src_px(sx, sy, b, W) : fill_of(b)) << "x " << x << " y " << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Turns, SwRotate,
                         ::testing::Values(RotCase{"r90_whole", SW_CONV_8_90, 0, 0, 12, 7},
                                           RotCase{"r180_whole", SW_CONV_8_180, 0, 0, 12, 7},
                                           RotCase{"r270_whole", SW_CONV_8_270, 0, 0, 12, 7},
                                           RotCase{"r90_crop", SW_CONV_8_90, 2, 1, 5, 4},
                                           RotCase{"r180_crop", SW_CONV_8_180, 3, 2, 6, 3},
                                           RotCase{"r270_crop", SW_CONV_8_270, 1, 3, 7, 2},
                                           RotCase{"w90_whole", SW_CONV_16_90, 0, 0, 12, 7},
                                           RotCase{"w180_crop", SW_CONV_16_180, 4, 0, 8, 5},
                                           RotCase{"w270_crop", SW_CONV_16_270, 0, 2, 9, 5}),
                         vtest::CaseName());

TEST(SwConverter, RotationScalesByCounts) {
  // 90 degrees into twice the size: every source pixel a 2 x 2 block.
  setup(6, 4, 1);
  SW_CONV_JOB j = job(SW_CONV_8_90, 6, 4, 8, 12, 0);
  ASSERT_EQ(sw_converter_run(&j), 0);
  EXPECT_EQ(j.out_len, 8u);
  EXPECT_EQ(j.out_rows, 12u);
  // The turned 4 x 6 picture is doubled to 8 x 12. Destination (5, 3) shows source column 3 / 2 =
  // 1 and row 3 - 5 / 2 = 1.
  for (uint32_t y = 0; y < 12; ++y)
    for (uint32_t x = 0; x < 8; ++x) ASSERT_EQ(dst_px(x, y, 1, 8), src_px(y / 2, 3 - x / 2, 1, 6)) << x << "," << y;
}

TEST(SwConverter, WritesStayInsideTheDestination) {
  setup(64, 16, 1);
  // A 64 x 16 destination inside a larger pitch; the caller's start puts
  // the picture past its right and bottom edges.
  SW_CONV_JOB j = job(SW_CONV_8_0, 64, 16, 64, 16, 2);
  j.dst_pitch = 80;
  j.dst_x = 40;
  j.dst_y = 10;
  j.out_len = 64;
  ASSERT_EQ(sw_converter_run(&j), 0);
  // Looks at the full pitch and at twice the height, so a write into the 16-byte gap after a row
  // or into the rows below the picture is noticed.
  for (uint32_t y = 0; y < 32; ++y)
    for (uint32_t x = 0; x < 80; ++x) {
      const bool drawn = x >= 40 && x < 64 && y >= 10 && y < 16;
      // Tests both directions at once. This works because the source's first 24 columns and 6 rows
      // hold no 0xee; the pattern reaches it at x 25, y 2.
      ASSERT_EQ(dst_px(x, y, 1, 80) == kFill, !drawn) << x << "," << y;
    }
  // Sources beyond the plan's tables and zero sizes are refused.
  j = job(SW_CONV_8_0, 1921, 2, 10, 2, 1);
  EXPECT_EQ(sw_converter_run(&j), -1);
  // In a quarter turn the source height runs along the output row, so here the height is the side
  // that is too long.
  j = job(SW_CONV_8_90, 100, 1921, 100, 100, 1);
  EXPECT_EQ(sw_converter_run(&j), -1);
  j = job(SW_CONV_8_0, 10, 2, 0, 2, 1);
  EXPECT_EQ(sw_converter_run(&j), -1);
  j = job(SW_CONV_8_0, 10, 2, 10, 2, 1);
  j.dst_base = 0x1000;
  EXPECT_EQ(sw_converter_run(&j), -1) << "destination outside DRAM";
}

struct PixCase {
  const char* name;
  uint8_t src, dst;
  uint32_t v, want;
};
std::string case_name(const PixCase& c) { return c.name; }
VIREO_PARAM_PRINTER(PixCase)
class SwPixConv : public ::testing::TestWithParam<PixCase> {};

TEST_P(SwPixConv, ConvertsOnePixel) {
  const PixCase& c = GetParam();
  // Palette entry 5: 250, 0x37, 0x80; alpha 9.
  uint8_t* p = mem(kPal);
  // 256 entries of three bytes; entry 5 therefore starts at byte 15. The alpha table has one byte
  // per entry.
  std::memset(p, 0, 768);
  p[15] = 250, p[16] = 0x37, p[17] = 0x80;
  std::memset(mem(kAlpha), 0, 256);
  mem(kAlpha)[5] = 9;
  SW_PIXCONV_FN f = nullptr;
  // The returned function takes nothing but the pixel, so the tables and the fixed value 0x5a must
  // be handed over here.
  ASSERT_EQ(mw_set_sw_converter(c.src, c.dst, kPal, kAlpha, 0x5a, &f), 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f(c.v), c.want);
}

// From 0x1234, code 6 takes the nibble 2 as 0x20 and doubles it to 0x2020, while code 7 takes 3
// and 4 as 0x30 and 0x40. From the palette, code 7 joins the second and third bytes to 0x3780.
INSTANTIATE_TEST_SUITE_P(
    Table, SwPixConv,
    ::testing::Values(PixCase{"i8_same", 0, 0, 5, 5},
                      PixCase{"i8_argb4444", 0, 1, 5, 0x9f38},  // 250 -> 15, 0x37 -> 3, 0x80 -> 8
                      PixCase{"i8_to_6", 0, 6, 5, 250 * 0x101}, PixCase{"i8_to_7", 0, 7, 5, 0x3780},
                      PixCase{"i8_to_8", 0, 8, 5, 0x3780}, PixCase{"i8_fixed2", 0, 9, 5, 0x5a5a},
                      PixCase{"i8_to_10", 0, 10, 5, 250}, PixCase{"i8_fixed", 0, 11, 5, 0x5a},
                      PixCase{"w16_same", 1, 1, 0x1234, 0x1234}, PixCase{"w16_to_6", 1, 6, 0x1234, 0x2020},
                      PixCase{"w16_to_7", 1, 7, 0x1234, 0x3040}, PixCase{"w16_to_10", 1, 10, 0x1234, 0x20},
                      PixCase{"w16_fixed", 1, 11, 0x1234, 0x5a}),
    vtest::CaseName());

TEST(SwConverter, UnsupportedPairsGiveTheIdentity) {
  const uint8_t pairs[][2] = {{0, 12}, {12, 0}, {2, 3}, {1, 0}, {0, 2}};
  for (const auto& pr : pairs) {
    // Cleared for each pair, so the check for a non-null function cannot pass on the pointer left
    // by the pair before.
    SW_PIXCONV_FN f = nullptr;
    EXPECT_EQ(mw_set_sw_converter(pr[0], pr[1], kPal, kAlpha, 0, &f), -1) << int(pr[0]) << "->" << int(pr[1]);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f(0xabcd), 0xabcdu);
  }
}

TEST(SwConverter, SystemCommandsReachTheConverter) {
  setup(16, 8, 1);
  SW_CONV_JOB j = job(SW_CONV_8_180, 16, 8, 16, 8, 0);
  ASSERT_EQ(QMV_system_cmd(MW_SYS_SW_CONVERTER_RUN, mw_arg_of(&j), 0), 0);
  EXPECT_EQ(dst_px(0, 0, 1, 16), src_px(15, 7, 1, 16));
  // An unknown code shows that the command hands the converter's failure back to its caller.
  j.op = 77;
  EXPECT_EQ(QMV_system_cmd(MW_SYS_SW_CONVERTER_RUN, mw_arg_of(&j), 0), -1);
  SW_PIXCONV_REQ req{1, 10, 0, 0, 0};
  SW_PIXCONV_FN f = nullptr;
  ASSERT_EQ(QMV_system_cmd(MW_SYS_SET_SW_CONVERTER, mw_arg_of(&req), mw_arg_of(&f)), 0);
  // The nibble 0xf of 0xf00 becomes 0xf0. This pair needs no palette or alpha, so the request
  // leaves them 0.
  EXPECT_EQ(f(0xf00), 0xf0u);
  req.src_fmt = 3;
  EXPECT_EQ(QMV_system_cmd(MW_SYS_SET_SW_CONVERTER, mw_arg_of(&req), mw_arg_of(&f)), -1);
}

}  // namespace
