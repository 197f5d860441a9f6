// CAVLC picture decoder library: the block coders' JPEG codes (escape,
// end of block, trailing ones), the one-bit flush, the header padding and
// the picture's length, the parameter-set readers, the 32-bit reads of the
// bit reader, and the work-area layout whose count areas stay put whatever
// the picture size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/iav/cavlc/cavld_lib.h"
#include "tests/support/param_name.h"

namespace {

// Words of the output as a bit string.
std::string bits_of(const uint32_t* w, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i)
    for (int b = 31; b >= 0; --b) s.push_back((w[i] >> b) & 1u ? '1' : '0');
  return s;
}

struct BlockCase {
  const char* name;
  bool second;  // chrominance table
  CAVLD_BLOCK block;
  const char* bits;  // before the one-bit fill
};

std::string case_name(const BlockCase& c) { return c.name; }
VIREO_PARAM_PRINTER(BlockCase)

class CavldBlockCoder : public ::testing::TestWithParam<BlockCase> {};

TEST_P(CavldBlockCoder, WritesTheJpegCodes) {
  const BlockCase& c = GetParam();
  uint32_t out[8] = {};
  cavld_out_reset(out, out + 8);
  if (c.second)
    cavld_out_block_second(&c.block);
  else
    cavld_out_block_first(&c.block);
  cavld_out_flush();
  const std::string want = c.bits;
  const std::string got = bits_of(out, cavld_out_words());
  ASSERT_EQ(got.size() % 32, 0u);
  EXPECT_EQ(got.substr(0, want.size()), want);
  EXPECT_EQ(got.substr(want.size()), std::string(got.size() - want.size(), '1')) << "filled with one bits";
}

// Levels highest frequency first; top_zeros above the highest, runs below
// each, zeros_left below the lowest. K.5: EOB 1010, (0,1) 00, (15,1)
// 1111111111110101, escape 11111111001; K.6: EOB 00, (0,1) 01.
INSTANTIATE_TEST_SUITE_P(Codes, CavldBlockCoder,
                         ::testing::Values(BlockCase{"empty_first", false, {0, 0, {}, {}, 16, 16}, "1010"},
                                           BlockCase{"empty_second", true, {0, 0, {}, {}, 15, 15}, "00"},
                                           // 1500 at the highest position: the 31-bit escape (run 0, level),
                                           // then the end of block for the zeros below it.
                                           BlockCase{"escape_1500",
                                                     false,
                                                     {1, 0, {1500}, {15}, 0, 15},
                                                     "11111111001"
                                                     "0000"
                                                     "0000010111011100"
                                                     "1010"},
                                           BlockCase{"escape_minus_1500",
                                                     true,
                                                     {1, 0, {-1500}, {3}, 0, 3},
                                                     "1111111010"
                                                     "0000"
                                                     "1111101000100100"
                                                     "00"},
                                           // A trailing one at the lowest position: (15,1) with its sign bit
                                           // set for +1, no end of block.
                                           BlockCase{"one_at_first_position",
                                                     false,
                                                     {1, 1, {1}, {0}, 15, 0},
                                                     "1111111111110101"
                                                     "1"},
                                           // -1 at the highest position: (0,1) with the sign bit clear, then
                                           // the end of block.
                                           BlockCase{"minus_one_at_last_position",
                                                     false,
                                                     {1, 1, {-1}, {15}, 0, 15},
                                                     "00"
                                                     "0"
                                                     "1010"},
                                           BlockCase{"chroma_trailing_one",
                                                     true,
                                                     {1, 1, {1}, {2}, 0, 2},
                                                     "01"
                                                     "1"
                                                     "00"},
                                           // Levels 5 (0,3: 100 + 101) and -2 (0,2: 01 + 01) side by side.
                                           BlockCase{"two_levels",
                                                     false,
                                                     {2, 0, {5, -2}, {0, 14}, 0, 14},
                                                     "100"
                                                     "101"
                                                     "01"
                                                     "01"
                                                     "1010"}),
                         vtest::CaseName());

TEST(CavldOut, FlushFillsPendingBitsWithOnes) {
  uint32_t out[4] = {};
  cavld_out_reset(out, out + 4);
  const CAVLD_BLOCK b{1, 1, {-1}, {15}, 0, 15};  // 00 0 1010: 7 bits; then 5 more below
  cavld_out_block_first(&b);
  cavld_out_flush();
  ASSERT_EQ(cavld_out_words(), 1u);
  EXPECT_EQ(out[0], 0x15ffffffu);  // 0001010 then 25 one bits
  // Five pending bits: 00 + sign 1 + 00 of the next code... a (0,1) +1 and
  // the K.6 end of block.
  cavld_out_reset(out, out + 4);
  const CAVLD_BLOCK c{1, 1, {1}, {2}, 0, 2};
  cavld_out_block_second(&c);  // 01 1 00
  cavld_out_flush();
  EXPECT_EQ(out[0], (0x0cu << 27) | (0xffffffffu >> 5));
}

// A marker block after three header words, then a section of five words:
// the header is padded to eight words, R = 3 + 4 * 2; the section gets the
// end word and two zero words (32 bytes), S = 32; the trailer follows.
TEST(CavldOut, HeaderPaddingAndPictureLength) {
  uint32_t out[64] = {};
  cavld_out_reset(out, out + 64);
  cavld_out_put_word(1);
  cavld_out_put_word(0x67000000u);
  cavld_out_put_word(1);
  cavld_out_put_word(0x3b000000u);
  cavld_out_mark_len_a();
  cavld_out_put_word(0);
  cavld_out_mark_len_b();
  cavld_out_put_word(0);
  cavld_out_pad_header();
  ASSERT_EQ(cavld_out_words(), 8u);
  cavld_out_mark_slice();
  for (uint32_t i = 0; i < 5; ++i) cavld_out_put_word(0xc000c000u);
  cavld_out_set_trailer(1);
  cavld_out_end_picture();
  ASSERT_EQ(cavld_out_words(), 8u + 8u + 16u);
  EXPECT_EQ(out[3], 0x3b000000u);                // S = 32: 00 00 00 | 20
  EXPECT_EQ(out[4], (0x20u << 24) | 0x000000u);  // R = 11: 00 00 00 | 0b
  EXPECT_EQ(out[5], 0x0b000000u);
  EXPECT_EQ(out[6], 0u);
  EXPECT_EQ(out[13], 0x10000000u) << "the end word";
  EXPECT_EQ(out[14], 0u);
  EXPECT_EQ(out[15], 0u);
  EXPECT_EQ(out[16], 1u);
  EXPECT_EQ(out[17], 0x0a000000u) << "end of sequence in the trailer";
  EXPECT_EQ(out[30], 1u);
  EXPECT_EQ(out[31], 0u);
}

TEST(CavldBits, ReadsThirtyTwoBitsAndStopsAtThePayloadEnd) {
  const uint8_t data[] = {0xde, 0xad, 0xbe, 0xef, 0x80};
  CAVLD_BITREADER r;
  bs_init(&r, data, 5);
  EXPECT_EQ(bs_read_u(32, "x", &r), 0xdeadbeefu);
  EXPECT_EQ(bs_read_ue("x", &r), 0u);  // the 1 of 0x80
  EXPECT_FALSE(r.overrun);
  EXPECT_EQ(bs_read_u(7, "x", &r), 0u);
  EXPECT_FALSE(r.overrun) << "the last bit of the payload";
  EXPECT_EQ(bs_read_u1("x", &r), 0u);
  EXPECT_TRUE(r.overrun);
  EXPECT_EQ(r.consumed, 41);
}

// An SPS NAL unit (header byte first): Baseline unless profile is given,
// POC type 2.
std::vector<uint8_t> sps_nal(uint32_t w_mbs, uint32_t h_mbs, uint32_t profile = 66) {
  std::vector<uint8_t> b = {0x67};
  uint32_t acc = 0, n = 0;
  auto put = [&](uint32_t bits, uint32_t v) {
    for (uint32_t i = bits; i-- > 0;) {
      acc = acc << 1 | ((v >> i) & 1u);
      if (++n == 8) {
        b.push_back(uint8_t(acc));
        acc = n = 0;
      }
    }
  };
  auto ue = [&](uint32_t k) {
    uint32_t len = 0;
    while (((k + 1) >> (len + 1)) != 0) ++len;
    put(len, 0);
    put(len + 1, k + 1);
  };
  put(8, profile);
  put(8, 0);
  put(8, 30);
  ue(0);      // seq_parameter_set_id
  ue(0);      // log2_max_frame_num_minus4
  ue(2);      // pic_order_cnt_type
  ue(1);      // num_ref_frames
  put(1, 0);  // gaps
  ue(w_mbs - 1);
  ue(h_mbs - 1);
  put(1, 1);  // frame_mbs_only_flag
  put(1, 1);  // direct_8x8_inference_flag
  put(1, 0);  // frame_cropping_flag
  put(1, 0);  // vui_parameters_present_flag
  put(1, 1);  // stop bit
  while (n) put(1, 0);
  return b;
}

uint32_t read_sps(std::vector<uint8_t>& nal) {
  CAVLD_NAL r{nal.data(), uint32_t(nal.size()), 7, 3};
  return cavld_read_sps_nal(&r);
}

TEST(CavldWorkArea, CountAreasStayPutWhateverThePictureSize) {
  CAVLC_DEC_CTX ctx{};
  std::vector<uint8_t> work(CAVLD_WORK_BYTES);
  cavld_setup_work_area(&ctx, work.data(), uint32_t(work.size()));
  cavld_init(&ctx);
  uint8_t* w = work.data();
  EXPECT_EQ(static_cast<void*>(g_cavld.areas.sps), w + 64);
  EXPECT_EQ(static_cast<void*>(g_cavld.areas.pps), w + 1344);
  EXPECT_EQ(g_cavld.areas.pps->area, w + 1344 - 32) << "the SPS piece's last 32 bytes";
  EXPECT_EQ(static_cast<void*>(g_cavld.areas.nal), w + 1504);
  EXPECT_EQ(static_cast<void*>(g_cavld.areas.slice_reader), w + 1536);
  EXPECT_EQ(static_cast<void*>(g_cavld.mb), w + 1600);
  EXPECT_EQ(static_cast<void*>(g_cavld.dec), w + 1856);
  EXPECT_EQ(g_cavld.dec->slice_reader, g_cavld.areas.slice_reader);
  EXPECT_EQ(g_cavld.dec->row_map, w + 2112);
  EXPECT_EQ(g_cavld.dec->max_mbs, CAVLD_MAX_MBS);
  EXPECT_EQ(g_cavld.areas.end, w + CAVLD_WORK_BYTES - 4848) << "the tail is not assigned";
  for (auto [wm, hm] : {std::pair{11u, 9u}, std::pair{80u, 45u}, std::pair{120u, 68u}}) {
    cavld_reset(&ctx);
    std::vector<uint8_t> nal = sps_nal(wm, hm);
    ASSERT_EQ(read_sps(nal), 0u) << wm << "x" << hm;
    cavld_activate();
    const CAVLD_DEC* d = g_cavld.dec;
    EXPECT_EQ(d->nc_luma, w + 2112 + CAVLD_MAX_MBS) << wm << "x" << hm;
    EXPECT_EQ(d->nc_chroma, w + 2112 + CAVLD_MAX_MBS + 16 * CAVLD_MAX_MBS) << wm << "x" << hm;
    EXPECT_EQ(d->pic_size, wm * hm);
    EXPECT_EQ(d->width, 16 * wm);
    EXPECT_EQ(d->height, 16 * hm);
    EXPECT_EQ(d->max_frame_num, 16u);
    EXPECT_EQ(d->chroma_dc, 2u);
    EXPECT_EQ(d->row_map[wm * hm - 1], hm - 1) << "the last macroblock's row";
    EXPECT_EQ(d->row_map[wm], 1u);
  }
}

TEST(CavldWorkArea, ParameterSetsOutsideTheSyntaxOrTheAreaAreRefused) {
  CAVLC_DEC_CTX ctx{};
  std::vector<uint8_t> work(40960);
  cavld_setup_work_area(&ctx, work.data(), uint32_t(work.size()));
  cavld_init(&ctx);
  EXPECT_EQ(g_cavld.dec->max_mbs, 1360u);
  std::vector<uint8_t> main_profile = sps_nal(20, 15, 77);
  EXPECT_EQ(read_sps(main_profile), CAVLD_ERR_SYNTAX);
  EXPECT_EQ(g_cavld.areas.sps->valid, 0);
  std::vector<uint8_t> hd = sps_nal(80, 45);  // 3600 macroblocks
  EXPECT_EQ(read_sps(hd), CAVLD_ERR_LIMIT);
  EXPECT_EQ(g_cavld.areas.sps->valid, 0);
  std::vector<uint8_t> sd = sps_nal(45, 30);  // 1350 macroblocks
  EXPECT_EQ(read_sps(sd), 0u);
  EXPECT_EQ(g_cavld.areas.sps->valid, 1);
  std::vector<uint8_t> cut(sd.begin(), sd.begin() + 4);
  EXPECT_EQ(read_sps(cut), CAVLD_ERR_LIMIT) << "a truncated set";
}

}  // namespace
