// The H.264 header readers: exp-Golomb values, the NAL unit finder, and the
// SPS, PPS and slice-header parsers on x264's parameter sets, on sets cut
// short and on a leading-zero first unit.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "src/mw/formats/h264/h264_hdr.h"

namespace {

TEST(H264Hdr, SignedExpGolomb) {
  // Code numbers 0..4: 1, 010, 011, 00100, 00101.
  const uint8_t bits[] = {0xa6, 0x42, 0x80};
  h264_bitrd_t rd{};
  h264_bitrd_init(&rd, bits, sizeof bits);
  const int32_t want[] = {0, 1, -1, 2, -2};
  for (int32_t v : want) EXPECT_EQ(h264_read_se(&rd), v);
}

// x264's baseline 320x240 SPS and its PPS.
const uint8_t kSps[] = {0x67, 0x42, 0xc0, 0x0d, 0xd9, 0x01, 0x41, 0xfb, 0x01, 0x10, 0x00, 0x00,
                        0x03, 0x00, 0x10, 0x00, 0x00, 0x03, 0x03, 0x20, 0xf1, 0x42, 0xa4, 0x80};
const uint8_t kPps[] = {0x68, 0xcb, 0x83, 0xcb, 0x20};

std::vector<uint8_t> annexb(std::initializer_list<std::pair<const uint8_t*, size_t>> units, size_t lead = 0) {
  std::vector<uint8_t> b(lead, 0);
  for (auto [p, n] : units) {
    b.insert(b.end(), {0, 0, 0, 1});
    b.insert(b.end(), p, p + n);
  }
  return b;
}

TEST(H264Hdr, SpsAndPpsOfAnAnnexBBuffer) {
  auto b = annexb({{kSps, sizeof kSps}, {kPps, sizeof kPps}});
  h264_sps_t sps{};
  h264_pps_t pps{};
  EXPECT_EQ(h264_parse_headers(b.data(), uint32_t(b.size()), &sps, &pps, nullptr), -1);
  EXPECT_EQ(sps.valid, 1);
  EXPECT_EQ(pps.valid, 1);
  EXPECT_EQ(sps.profile_idc, 66);
  EXPECT_EQ(sps.chroma_format_idc, 1);
  EXPECT_EQ(sps.frame_mbs_only_flag, 1);
  EXPECT_EQ(16 * (sps.pic_width_in_mbs_minus1 + 1), 320u);
  EXPECT_EQ(16 * (sps.pic_height_in_map_units_minus1 + 1), 240u);
  EXPECT_EQ(pps.entropy_coding_mode_flag, 0);
}

TEST(H264Hdr, UnsupportedProfileLeavesTheSpsInvalidAndTheWalkGoesOn) {
  uint8_t sps[sizeof kSps];
  std::memcpy(sps, kSps, sizeof sps);
  sps[1] = 83;
  auto b = annexb({{sps, sizeof sps}, {kPps, sizeof kPps}});
  h264_sps_t s{};
  h264_pps_t p{};
  h264_parse_headers(b.data(), uint32_t(b.size()), &s, &p, nullptr);
  EXPECT_EQ(s.valid, 0);
  EXPECT_EQ(p.valid, 1);
}

TEST(H264Hdr, NalFinderLeadTrailingZerosAndSliceType) {
  auto b = annexb({{kSps, sizeof kSps}}, 1);  // five zeros and 01: a lead of two... one here plus four
  b.push_back(0);
  b.push_back(0);
  h264_sps_t s{};
  h264_parse_headers(b.data(), uint32_t(b.size()), &s, nullptr, nullptr);
  EXPECT_EQ(s.valid, 1);  // the first unit of a walk may have a lead
  h264_nal_info_t info{};
  EXPECT_EQ(h264_nalu_parse(b.data(), uint32_t(b.size()), &info), -1);  // not outside a walk
  EXPECT_EQ(h264_nalu_parse(b.data() + 1, uint32_t(b.size() - 1), &info), int32_t(b.size() - 1));
  EXPECT_EQ(info.nal_size, int32_t(sizeof kSps));  // trailing zeros left out
  EXPECT_EQ(info.nal_unit_type, 7);

  // A non-IDR slice: first_mb 0 (1), slice_type 7 (0001000), pps 0 (1), frame_num.
  const uint8_t slice[] = {0x41, 0x88, 0x40, 0x00};
  auto c = annexb({{kSps, sizeof kSps}, {kPps, sizeof kPps}, {slice, sizeof slice}});
  h264_sps_t s2{};
  h264_pps_t p2{};
  h264_slice_info_t sl{};
  h264_parse_headers(c.data(), uint32_t(c.size()), &s2, &p2, &sl);
  EXPECT_EQ(sl.slice_type, 2);
  EXPECT_EQ(sl.idr_pic_id, 0xffff);
}

TEST(H264Hdr, CutParameterSetsStayInsideTheBuffer) {
  // Every prefix of the SPS, in a buffer of exactly that size: nothing is
  // read past it (the sanitizer build checks).
  for (size_t n = 1; n <= sizeof kSps; ++n) {
    std::vector<uint8_t> b(kSps + 1, kSps + n);
    h264_sps_t s{};
    h264_parse_sps(b.data(), uint32_t(b.size()), &s);
    h264_pps_t p{};
    h264_parse_pps(b.data(), uint32_t(b.size()), &p, 1);
  }
  // All zeros: an exp-Golomb code that never ends stops at the buffer's end.
  const std::vector<uint8_t> zeros(2, 0);
  h264_bitrd_t rd{};
  h264_bitrd_init(&rd, zeros.data(), uint32_t(zeros.size()));
  h264_read_se(&rd);
  EXPECT_EQ(h264_bitrd_at_end(&rd), 1);
}

}  // namespace
