// The H.264 header readers against ffmpeg's trace_headers on a table of
// x264 streams (baseline CAVLC, main interlaced, high with 8x8 transforms,
// an aspect ratio and an HRD): every SPS, PPS and slice field the records
// keep equals ffmpeg's reading. Every stream at 30000/1001 has an
// emulation-prevention byte in its VUI timing (00 00 03 e9), so a reader
// that kept it would get num_units_in_tick wrong.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "src/mw/formats/h264/h264_hdr.h"
#include "tests/fio/fs_tool.h"
#include "tests/support/shell_out.h"

namespace {

// The first SPS, PPS and slice header fields of trace_headers' output.
struct Trace {
  // Keyed by ffmpeg's field names, which differ from the record's in places. A field that the
  // stream doesn't code has no key, which is how the test tells an absent field from a coded 0.
  std::map<std::string, long long> sps, pps, slice;
};

// Runs the stream through the filter without re-encoding and reads the log line by line. A heading
// line selects the map that the following field lines go to.
Trace trace(const std::string& file) {
  const auto r = vtest::run_tool("ffmpeg -hide_banner -i " + file + " -c copy -bsf:v trace_headers -f null -");
  Trace t;
  // The map of the current section; null means that field lines are dropped.
  std::map<std::string, long long>* cur = nullptr;
  // Set at the first heading of each kind. A later SPS, PPS or slice then turns cur to null, so
  // its fields can't fill gaps in the first one's map.
  bool done_sps = false, done_pps = false, done_slice = false;
  // Group 1 is the name, group 2 an optional subscript and group 3 the value. From "] 40 level_idc
  // 00001101 = 13" it takes level_idc and 13. The binary digits between them are matched but not
  // kept.
  std::regex field("\\] \\d+\\s+(\\w+)(\\[\\d+\\])?\\s+[01]+ = (-?\\d+)");
  // ffmpeg writes its log to standard error, not to standard output.
  std::istringstream in(r.err);
  for (std::string line; std::getline(in, line);) {
    if (line.find("] Sequence Parameter Set") != std::string::npos) {
      cur = done_sps ? nullptr : &t.sps;
      done_sps = true;
    } else if (line.find("] Picture Parameter Set") != std::string::npos) {
      cur = done_pps ? nullptr : &t.pps;
      done_pps = true;
    } else if (line.find("Slice Header") != std::string::npos) {
      cur = done_slice ? nullptr : &t.slice;
      done_slice = true;
    } else if (line.find("] Packet:") != std::string::npos || line.find("Access Unit Delimiter") != std::string::npos ||
               line.find("Supplemental") != std::string::npos) {
      // Without this the fields of a delimiter, an SEI message or a packet line would land in the
      // map of the header before them.
      cur = nullptr;
    } else if (cur != nullptr) {
      std::smatch m;
      // Array elements such as name[0] are skipped, and the first value of a repeated name stays.
      if (std::regex_search(line, m, field) && !m[2].matched && !cur->count(m[1])) (*cur)[m[1]] = std::stoll(m[3]);
    }
  }
  return t;
}

struct Stream {
  const char* name;
  const char* x264;  // x264 options
  uint32_t w, h;
};

// Each row turns on syntax the others may lack. The height 180 is no multiple of 16: 12 macroblock
// rows give 192 lines, so 12 lines are cropped, which is an offset of 6 in the 4:2:0 frame's units
// of two lines.
const Stream kStreams[] = {
    {"baseline", "--profile baseline", 320, 240},
    {"main_tff", "--profile main --tff", 320, 240},
    {"high_8x8", "--profile high --8x8dct --sar 4:3", 320, 240},
    {"high_crop_hrd", "--profile high --vbv-maxrate 800 --vbv-bufsize 800 --nal-hrd vbr", 320, 180},
    {"high_bpyr", "--profile high --bframes 3 --b-pyramid normal --weightp 2", 176, 144},
};

TEST(H264Trace, RecordsEqualTraceHeadersForX264Streams) {
  // A missing tool fails the test instead of skipping it.
  ASSERT_TRUE(vtest::have_tool("x264")) << "x264 is missing (Debian package x264)";
  ASSERT_TRUE(vtest::have_tool("ffmpeg")) << "ffmpeg is missing (Debian package ffmpeg)";
  for (const Stream& st : kStreams) {
    SCOPED_TRACE(st.name);
    const std::string size = std::to_string(st.w) + "x" + std::to_string(st.h);
    const std::string yuv = fstest::scratch(std::string(st.name) + ".yuv");
    const std::string es = fstest::scratch(std::string(st.name) + ".264");
    vtest::run_tool("ffmpeg -v error -y -f lavfi -i testsrc=size=" + size +
                    ":rate=30000/1001 -frames:v 4 "
                    "-pix_fmt yuv420p -f rawvideo " +
                    yuv);
    // Raw YUV has no header, so the size and the frame rate must be given again here and agree
    // with those of the generated picture.
    const auto enc = vtest::run_tool("x264 --quiet " + std::string(st.x264) + " --input-res " + size +
                                     " --fps 30000/1001 -o " + es + " " + yuv);
    ASSERT_TRUE(enc.ok()) << enc.err;
    const Trace t = trace(es);
    // An empty map means that the log wasn't understood. It must stop the test here, because the
    // lookups with a default of 0 would hide it and slice.at() would throw.
    ASSERT_FALSE(t.sps.empty());
    ASSERT_FALSE(t.slice.empty());
    const std::string bytes = fstest::read_file(es);
    // The stream up to the end of its first slice (the walk keeps the last
    // slice it meets).
    size_t end = 0;
    // Looks for the start code 00 00 01 and reads the NAL type in the byte after it. The bound i +
    // 4 keeps that byte inside the string.
    for (size_t i = 0; i + 4 < bytes.size(); ++i) {
      if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
        // The low five bits are the type: 0x65 gives 5, an IDR slice. The mask also removes the
        // sign extension of a negative char.
        const int type = bytes[i + 3] & 0x1f;
        if (type == 1 || type == 5) {
          // Starts behind the current start code so as not to find it again. If no other unit
          // follows, the result is npos, which passes the check below and is cut to the file size
          // by std::min.
          end = bytes.find(std::string("\0\0\1", 3), i + 3);
          break;
        }
      }
    }
    ASSERT_NE(end, 0u);
    const std::vector<uint8_t> buf(bytes.begin(), bytes.begin() + long(std::min(end, bytes.size())));
    // Zeroed records matter: fields the stream doesn't code are expected to be 0, the same default
    // that sv and pv give.
    h264_sps_t s{};
    h264_pps_t p{};
    h264_slice_info_t sl{};
    h264_parse_headers(buf.data(), uint32_t(buf.size()), &s, &p, &sl);
    EXPECT_EQ(s.valid, 1);
    EXPECT_EQ(p.valid, 1);
    auto sv = [&](const char* k) { return t.sps.count(k) ? t.sps.at(k) : 0; };
    auto pv = [&](const char* k) { return t.pps.count(k) ? t.pps.at(k) : 0; };
    EXPECT_EQ(s.profile_idc, sv("profile_idc"));
    EXPECT_EQ(s.level_idc, sv("level_idc"));
    EXPECT_EQ(s.constraint_set1_flag, sv("constraint_set1_flag"));
    // Coded only for the high profiles. Elsewhere it is inferred as 1, which is 4:2:0, so the
    // default of 0 from sv would be wrong here.
    EXPECT_EQ(s.chroma_format_idc, t.sps.count("chroma_format_idc") ? sv("chroma_format_idc") : 1);
    EXPECT_EQ(s.log2_max_frame_num_minus4, sv("log2_max_frame_num_minus4"));
    EXPECT_EQ(s.pic_order_cnt_type, sv("pic_order_cnt_type"));
    EXPECT_EQ(s.log2_max_pic_order_cnt_lsb_minus4, sv("log2_max_pic_order_cnt_lsb_minus4"));
    EXPECT_EQ(s.num_ref_frames, sv("max_num_ref_frames"));
    EXPECT_EQ(s.pic_width_in_mbs_minus1, sv("pic_width_in_mbs_minus1"));
    EXPECT_EQ(s.pic_height_in_map_units_minus1, sv("pic_height_in_map_units_minus1"));
    EXPECT_EQ(s.frame_mbs_only_flag, sv("frame_mbs_only_flag"));
    EXPECT_EQ(s.mb_adaptive_frame_field_flag, sv("mb_adaptive_frame_field_flag"));
    EXPECT_EQ(s.direct_8x8_inference_flag, sv("direct_8x8_inference_flag"));
    EXPECT_EQ(s.frame_cropping_flag, sv("frame_cropping_flag"));
    EXPECT_EQ(s.frame_crop_bottom_offset, sv("frame_crop_bottom_offset"));
    EXPECT_EQ(s.vui_parameters_present_flag, sv("vui_parameters_present_flag"));
    EXPECT_EQ(s.aspect_ratio_idc, sv("aspect_ratio_idc"));
    EXPECT_EQ(s.sar_width, sv("sar_width"));
    EXPECT_EQ(s.sar_height, sv("sar_height"));
    EXPECT_EQ(s.timing_info_present_flag, sv("timing_info_present_flag"));
    EXPECT_EQ(s.num_units_in_tick, sv("num_units_in_tick"));
    EXPECT_EQ(s.time_scale, sv("time_scale"));
    EXPECT_EQ(s.nal_hrd_parameters_present_flag, sv("nal_hrd_parameters_present_flag"));
    // The log has these fields only when the HRD is present, so they are compared only then.
    if (s.nal_hrd_parameters_present_flag) {
      EXPECT_EQ(s.nal_hrd.bit_rate_scale, sv("bit_rate_scale"));
      EXPECT_EQ(s.nal_hrd.cpb_size_scale, sv("cpb_size_scale"));
      EXPECT_EQ(s.nal_hrd.time_offset_length, sv("time_offset_length"));
      EXPECT_EQ(s.low_delay_hrd_flag, sv("low_delay_hrd_flag"));
    }
    EXPECT_EQ(s.pic_struct_present_flag, sv("pic_struct_present_flag"));
    EXPECT_EQ(s.bitstream_restriction_flag, sv("bitstream_restriction_flag"));
    EXPECT_EQ(s.log2_max_mv_length_horizontal, sv("log2_max_mv_length_horizontal"));
    EXPECT_EQ(s.log2_max_mv_length_vertical, sv("log2_max_mv_length_vertical"));
    EXPECT_EQ(s.num_reorder_frames, sv("max_num_reorder_frames"));
    EXPECT_EQ(s.max_dec_frame_buffering, sv("max_dec_frame_buffering"));

    EXPECT_EQ(p.entropy_coding_mode_flag, pv("entropy_coding_mode_flag"));
    // The record uses the older name of this field; ffmpeg's log uses the later one.
    EXPECT_EQ(p.pic_order_present_flag, pv("bottom_field_pic_order_in_frame_present_flag"));
    EXPECT_EQ(p.num_ref_idx_l0_active_minus1, pv("num_ref_idx_l0_default_active_minus1"));
    EXPECT_EQ(p.num_ref_idx_l1_active_minus1, pv("num_ref_idx_l1_default_active_minus1"));
    EXPECT_EQ(p.weighted_pred_flag, pv("weighted_pred_flag"));
    EXPECT_EQ(p.weighted_bipred_idc, pv("weighted_bipred_idc"));
    EXPECT_EQ(p.pic_init_qp_minus26, pv("pic_init_qp_minus26"));
    EXPECT_EQ(p.chroma_qp_index_offset, pv("chroma_qp_index_offset"));
    EXPECT_EQ(p.deblocking_filter_control_present_flag, pv("deblocking_filter_control_present_flag"));
    EXPECT_EQ(p.transform_8x8_mode_flag, pv("transform_8x8_mode_flag"));
    // When the PPS ends before this field, its value is that of the first chroma offset and not 0.
    EXPECT_EQ(p.second_chroma_qp_index_offset, t.pps.count("second_chroma_qp_index_offset")
                                                   ? pv("second_chroma_qp_index_offset")
                                                   : pv("chroma_qp_index_offset"));
    // The first slice of the stream: an IDR slice.
    EXPECT_EQ(sl.first_mb_in_slice, t.slice.at("first_mb_in_slice"));
    EXPECT_EQ(sl.slice_type, t.slice.at("slice_type") % 5);
    EXPECT_EQ(sl.frame_num, t.slice.at("frame_num"));
    EXPECT_EQ(sl.idr_pic_id, t.slice.at("idr_pic_id"));
    // Coded only if frame_mbs_only_flag is 0, so a progressive stream has no such key and the
    // expected value is 0.
    EXPECT_EQ(sl.field_pic_flag, t.slice.count("field_pic_flag") ? t.slice.at("field_pic_flag") : 0);
  }
}

// x264's baseline SPS (its timing holds 00 00 03 e9 and 00 00 03 03 ...).
const uint8_t kSps[] = {0x67, 0x42, 0xc0, 0x0d, 0xd9, 0x01, 0x41, 0xfb, 0x01, 0x10, 0x00, 0x00,
                        0x03, 0x00, 0x10, 0x00, 0x00, 0x03, 0x03, 0x20, 0xf1, 0x42, 0xa4, 0x80};

TEST(H264Trace, EmulationPreventionBytesAreRemoved) {
  h264_sps_t s{};
  // The parser takes the payload without the NAL header, so the first byte, 0x67, is skipped and
  // 23 of the 24 bytes are passed.
  ASSERT_EQ(h264_parse_sps(kSps + 1, sizeof kSps - 1, &s), 0);
  // 00 00 03 00 10 -> 00 00 00 10, and 00 00 03 03 20 -> 00 00 03 20.
  EXPECT_EQ(s.num_units_in_tick, 1u);
  // The 32-bit fields start in the middle of a byte, so the bytes show them shifted by four bits:
  // 00 00 00 10 holds 1, and 00 00 03 20 holds 0x32, which is 50.
  EXPECT_EQ(s.time_scale, 50u);
}

TEST(H264Trace, ReaderStatesAreTheCallersOwn) {
  // Two readers interleaved give what each gives alone.
  const uint8_t a[] = {0xa6, 0x42, 0x80};  // se: 0, 1, -1, 2, -2
  const uint8_t b[] = {0x5f, 0xff};        // ue: 1 (010), then 1-bits: 0, 0, ...
  h264_bitrd_t ra{}, rb{};
  h264_bitrd_init(&ra, a, sizeof a);
  h264_bitrd_init(&rb, b, sizeof b);
  // The bits of a are 1, 010, 011, 00100, 00101, which are the unsigned codes 0 to 4. Odd codes
  // map to positive values and even ones to negative: 3 gives 2, and 4 gives -2. The fourth code
  // crosses from the first byte into the second, so the bit position must survive the reads of rb
  // in between.
  EXPECT_EQ(h264_read_se(&ra), 0);
  EXPECT_EQ(h264_read_ue(&rb), 1u);
  EXPECT_EQ(h264_read_se(&ra), 1);
  EXPECT_EQ(h264_read_ue(&rb), 0u);
  EXPECT_EQ(h264_read_se(&ra), -1);
  EXPECT_EQ(h264_read_se(&ra), 2);
  EXPECT_EQ(h264_read_se(&ra), -2);
}

TEST(H264Trace, MoreRbspDataAndNalHeader) {
  // PPS payload ending right after redundant_pic_cnt_present_flag.
  const uint8_t pps[] = {0xce, 0x3c, 0x80};  // pps 0, sps 0, cavlc, ..., stop bit
  h264_pps_t p{};
  // The first two bytes hold all the fields up to redundant_pic_cnt_present_flag, and 0x80 is just
  // the stop bit and padding. A reader that took the stop bit for data would read
  // transform_8x8_mode_flag as 1.
  ASSERT_EQ(h264_parse_pps(pps, sizeof pps, &p, 1), 0);
  EXPECT_EQ(p.transform_8x8_mode_flag, 0);
  // Both offsets are 0 in this PPS, so the check shows that no stray bits were read as a second
  // offset.
  EXPECT_EQ(p.second_chroma_qp_index_offset, p.chroma_qp_index_offset);
  const uint8_t unit[] = {0, 0, 1, 0x65, 0x88, 0, 0, 0};
  h264_nal_info_t info{};
  ASSERT_EQ(h264_nal_header(unit, sizeof unit, &info), 0);
  // 0x65 is 0 11 00101 in bits: the reference value 3, then the type 5.
  EXPECT_EQ(info.nal_unit_type, 5);
  EXPECT_EQ(info.nal_ref_idc, 3);
  // Counted from the header byte on, without the start code: 0x65 and 0x88.
  EXPECT_EQ(info.nal_size, 2);  // trailing zeros excluded
  const uint8_t lead[] = {0, 0, 0, 0, 0, 1, 0x65, 0x88};
  EXPECT_EQ(h264_nal_header(lead, sizeof lead, &info), -1);  // a lead only on a walk's first unit
}

}  // namespace
