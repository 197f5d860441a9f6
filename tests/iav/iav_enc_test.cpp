// H.264 encoding started from the firmware: the video preprocessing, the
// encode set-up, start and stop of the IAV API drive the DSP model by its
// commands; the frames the firmware takes out of a small video object
// (its rings wrap many times), concatenated, decode with ffmpeg, and
// ffprobe's picture types and count equal the model's frame log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "kernel.h"
#include "sim/dsp/dsp.h"
#include "sim/dsp/enc_unit.h"
#include "src/arch/arch.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_dbg.h"
#include "src/iav/iav_enc_api.h"
#include "src/iav/iav_fade.h"
#include "src/iav/iav_task.h"
#include "src/iav/iavobj.h"
#include "src/iav/img_rgb2yuv.h"
#include "tests/iav/iav_rig.h"
#include "tests/support/param_name.h"
#include "tests/support/shell_out.h"

namespace {

using iavrig::at;
using iavrig::rd;
using iavrig::sh;

struct Case {
  uint32_t m, n, idr;
  uint16_t w, h;
  uint8_t vin_code;  // 1: 29.97, 0: 59.94
  uint32_t bits;     // video object's bits ring
  unsigned frames;   // pictures to take
  unsigned consume_every_ms;
  bool interval = false;   // interval capture from the start
  bool vui = false;        // SAR 4:3, full range, BT.709 colour in the VUI
  uint8_t hrd = 0;         // bit 0 NAL HRD, bit 1 VCL HRD (with a bitrate)
  uint32_t cpb = 3000000;  // the coded picture buffer with HRD, bits
  uint32_t bitrate = 0;    // average_bitrate, bit/s (0: constant quality)
  uint8_t rc_mode = 0;     // vbr_setting: 3 VBR, 2 peak-limited VBR, else constant rate
  uint32_t peak_kbps = 0;
  uint16_t piv_w = 0;       // a still picture of this width taken at the start (0 none)
  uint8_t loop_filter = 0;  // the start's en_loop_filter, alpha and beta
  int8_t alpha = 0, beta = 0;
};

std::string case_name(const Case& c) {
  return "M" + std::to_string(c.m) + "N" + std::to_string(c.n) + "Idr" + std::to_string(c.idr) + "_" +
         std::to_string(c.w) + "x" + std::to_string(c.h) + (c.vin_code == 0 ? "_5994" : "_2997") +
         (c.consume_every_ms > 100 ? "_slow" : "");
}

void PrintTo(const Case& c, std::ostream* os) { *os << case_name(c); }

struct Taken {
  std::vector<uint8_t> stream;
  std::vector<uint32_t> pts, crc_ok;
  std::vector<uint32_t> sizes, types;  // per access unit: bytes, descriptor picture type
  unsigned eos = 0;
  unsigned bad_crc = 0;
};

// The consumer: every frame the object holds, copied out (wrapping) and
// removed; its bytes checked against the descriptor's CRC word.
void drain(uint32_t id, Taken& t) {
  const uint32_t base = get_bitbuffer_base(id), limit = get_bitbuffer_limit(id);
  std::vector<uint8_t> f;
  while (iavobj_get_avail_desc_count(id) > 0) {
    const uint32_t d = iavobj_peek_next_frame(id, 1);
    const uint32_t size = rd(d + 12) >> 8;
    if (size == 0xffffff) {
      ++t.eos;
    } else if (size) {
      f.clear();
      for (uint32_t i = 0, p = rd(d + 8) | 0xc0000000u; i < size; ++i, p = p == limit ? base : p + 1)
        f.push_back(*at(p));
      if (dsp::crc32_bytes(f.data(), f.size()) != rd(d + 28)) ++t.bad_crc;
      t.stream.insert(t.stream.end(), f.begin(), f.end());
      t.pts.push_back(rd(d + 4));
      t.sizes.push_back(size);
      t.types.push_back(rd(d + 12) & 7u);
    }
    ASSERT_EQ(iavobj_remove_next_frame(id), 0);
  }
}

// One encode from the firmware: preview, set-up, start, frames taken every
// consume_every_ms, stop (waiting for the end of the encode).
// before runs ahead of the encode's start, during after the last frames
// were taken (the encode still running).
void encode(const Case& c, Taken& t, std::vector<dsp::FrameRecord>& log, uint64_t& drops,
            const std::function<void()>& before = {}, const std::function<void(uint32_t)>& during = {}) {
  iavrig::Options o;
  o.limit = 60 * sim::kSec;
  iavrig::run(o, [&] {
    for (uint32_t id = 1; id <= 9; ++id)
      if (get_bitsbuffer_length(id) != uint32_t(-1)) iavobj_delete(id);
    if (iav_buf_get_free_size() == 0) {
      ASSERT_EQ(iav_buf_pool_init(0x200000), 0);
    }
    const uint32_t id = iavobj_create(c.bits, 32 * 32);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(dsp_boot(ENCODE_MODE), 0);
    dsp_video_preprocessing_rec pre{};
    pre.vin_rate_code = c.vin_code;
    pre.main_rate_code = c.vin_code;
    pre.vidcap_w = pre.main_w = pre.encode_w = c.w;
    pre.vidcap_h = pre.main_h = pre.encode_h = c.h;
    pre.vdsp_int_factor = 1;
    ASSERT_GE(set_video_preproc(&pre), 0);
    ASSERT_EQ(polling_dsp_enc_op_mode(VIDEO_MODE), 0);
    IAV_H264_SETUP s{};
    s.enc.M = uint8_t(c.m);
    s.enc.N = uint8_t(c.n);
    s.enc.idr_interval = c.idr;
    s.enc.numRef_P = 1;
    s.enc.vin_rate_code = c.vin_code;
    s.enc.enc_rate_code = c.vin_code;
    s.enc.obj_id = id;
    s.count = 1;
    if (c.bitrate) {
      s.enc.average_bitrate = c.bitrate;
      s.enc.vbr_setting = c.rc_mode;
      s.enc.vbr_cbp_rate = c.peak_kbps;
    }
    if (c.hrd) s.enc.cpb_user_size = c.cpb;
    ASSERT_GE(iav_h264_encode_setup(&s), 0);  // 1: queued for the next period
    if (before) before();
    IAV_H264_START st{};
    st.count = 1;
    st.interval = c.interval ? 1 : 0;
    if (c.vui) {
      st.enc.vui_enable = 1;
      st.enc.aspect_ratio_info_present_flag = 1;
      st.enc.aspect_ratio_idc = 255;
      st.enc.SAR_width = 4;
      st.enc.SAR_height = 3;
      st.enc.video_signal_type_present_flag = 1;
      st.enc.video_format = 2;
      st.enc.video_full_range_flag = 1;
      st.enc.colour_description_present_flag = 1;
      st.enc.colour_primaries = 1;
      st.enc.transfer_characteristics = 1;
      st.enc.matrix_coefficients = 1;
    }
    if (c.piv_w) {
      // The still-in-recording record (command bytes 4-23) in DRAM.
      void* raw = nullptr;
      void* blk = nullptr;
      ASSERT_EQ(iav_buf_alloc(&blk, &raw, 32), 0);
      uint8_t* r = static_cast<uint8_t*>(blk);
      std::memset(r, 0, 32);
      r[0] = uint8_t(c.piv_w);
      r[1] = uint8_t(c.piv_w >> 8);
      r[2] = uint8_t(c.piv_w * 3 / 4);
      r[3] = uint8_t((c.piv_w * 3 / 4) >> 8);
      st.still = dram_bus(blk);
    }
    st.enc.en_loop_filter = c.loop_filter;
    st.enc.alpha = c.alpha;
    st.enc.beta = c.beta;
    if (c.hrd) {
      st.enc.vui_enable = 1;
      st.enc.timing_info_present_flag = 1;
      st.enc.nal_hrd_parameters_present_flag = c.hrd & 1u;
      st.enc.vcl_hrd_parameters_present_flag = (c.hrd & 2u) != 0;
      st.enc.pic_struct_present_flag = 1;
    }
    ASSERT_GE(iav_h264_encode_start(&st), 0);
    EXPECT_EQ(iav_get_started_streams(), 1);
    dsp::EncUnit& enc = iavrig::model().encoder();
    for (unsigned i = 0; i < 2000 && enc.frame_log().size() + enc.drops() < c.frames; ++i) {
      iavrig::settle(c.consume_every_ms);
      drain(id, t);
    }
    if (during) during(id);
    IAV_H264_STOP stop{1, 0, 0, 1};
    ASSERT_GE(iav_h264_encode_stop(&stop), 0) << iavrig::console();
    drain(id, t);
    EXPECT_EQ(iavobj_get_avail_desc_count(id), 0);
    EXPECT_EQ(iav_get_started_streams(), 0);
    log = enc.frame_log();
    drops = enc.drops();
    EXPECT_EQ(iavobj_delete(id), 0);
  });
}

class IavEncode : public ::testing::TestWithParam<Case> {};

TEST_P(IavEncode, FramesTakenByTheFirmwareDecodeAsLogged) {
  int rc = 0;
  ASSERT_EQ(std::system("command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null"), 0)
      << "needs ffmpeg and ffprobe (Debian package ffmpeg)";
  const Case c = GetParam();
  Taken t;
  std::vector<dsp::FrameRecord> log;
  uint64_t drops = 0;
  encode(c, t, log, drops);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(t.eos, 1u);
  EXPECT_EQ(t.bad_crc, 0u) << "bytes overwritten before they were taken";
  const bool slow = c.consume_every_ms > 100;
  if (slow)
    EXPECT_GT(drops, 0u) << "a slow consumer of a tiny ring should see pictures dropped";
  else
    EXPECT_EQ(drops, 0u);
  ASSERT_GE(log.size(), slow ? 4u : c.frames);
  // Every picture written was taken, in decode order, with its pts.
  ASSERT_EQ(t.pts.size(), log.size());
  uint64_t total = 0;
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(t.pts[i], log[i].pts) << "picture " << i;
    total += log[i].size;
  }
  EXPECT_EQ(t.stream.size(), total);
  EXPECT_GT(total, 2u * c.bits) << "the ring should wrap several times";
  // pts(k) = base + k * 90000 / rate, exactly (59.94: steps of 1501/1502).
  std::vector<dsp::FrameRecord> disp = log;
  std::sort(disp.begin(), disp.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
  const uint64_t num = c.vin_code == 0 ? 60000 : 30000;
  std::string want;
  for (const auto& r : disp) {
    const uint32_t k = uint32_t(r.index);
    EXPECT_EQ((r.pts - disp[0].pts) & 0x3fffffffu, uint32_t(uint64_t(k) * 90000 * 1001 / num)) << "display " << k;
    want += r.type == dsp::kPicB ? 'B' : r.type == dsp::kPicP ? 'P' : 'I';
  }
  const std::string file =
      std::string(::testing::TempDir()) + "/iav_enc_" + case_name(c) + "_" + std::to_string(getpid()) + ".264";
  FILE* fp = fopen(file.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  fwrite(t.stream.data(), 1, t.stream.size(), fp);
  fclose(fp);
  const std::string err = sh("ffmpeg -v error -xerror -i " + file + " -f null -", &rc);
  EXPECT_EQ(rc, 0) << err;
  EXPECT_EQ(err, "");
  const std::string out = sh("ffprobe -v error -show_entries frame=pict_type,width,height -of csv=p=0 " + file, &rc);
  std::string types;
  for (char ch : out)
    if (ch == 'I' || ch == 'P' || ch == 'B') types += ch;
  EXPECT_EQ(types, want);
  EXPECT_NE(out.find(std::to_string(c.w) + "," + std::to_string(c.h)), std::string::npos) << out.substr(0, 200);
  std::remove(file.c_str());
}

// Each access unit the recorder takes is one picture as the muxers need it:
// an AUD first, SPS and PPS right after it on every IDR and I picture (and
// only there), optional SEIs, exactly one slice NAL, 4-byte start codes on
// every NAL; the descriptor's type is the slice's (IDR every N x
// idr_interval pictures, I every N, B pictures M - 1 between anchors).
TEST(IavEncodeAccessUnits, EachAccessUnitIsOnePictureWithItsParameterSets) {
  const Case c{3, 6, 2, 320, 240, 1, 64 * 1024, 40, 10};
  Taken t;
  std::vector<dsp::FrameRecord> log;
  uint64_t drops = 0;
  encode(c, t, log, drops);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_GE(t.sizes.size(), 36u);
  size_t at = 0;
  std::string kinds;
  for (size_t i = 0; i < t.sizes.size(); ++i) {
    SCOPED_TRACE("access unit " + std::to_string(i));
    const uint8_t* au = t.stream.data() + at;
    const size_t n = t.sizes[i];
    at += n;
    std::vector<int> nals;
    for (size_t k = 0; k + 4 < n; ++k) {
      if (au[k] == 0 && au[k + 1] == 0 && au[k + 2] == 1) {
        EXPECT_TRUE(k > 0 && au[k - 1] == 0) << "a 3-byte start code at " << k;
        nals.push_back(au[k + 3] & 0x1f);
        k += 2;
      }
    }
    ASSERT_FALSE(nals.empty());
    EXPECT_EQ(nals[0], 9) << "AUD first";
    const int slices =
        static_cast<int>(std::count(nals.begin(), nals.end(), 1) + std::count(nals.begin(), nals.end(), 5));
    EXPECT_EQ(slices, 1);
    const uint32_t type = t.types[i];
    const bool intra = type == 1 || type == 2;
    if (intra) {
      ASSERT_GE(nals.size(), 4u);
      EXPECT_EQ(nals[1], 7) << "SPS after the AUD";
      EXPECT_EQ(nals[2], 8) << "PPS after the SPS";
    } else {
      EXPECT_EQ(std::count(nals.begin(), nals.end(), 7), 0);
    }
    EXPECT_EQ(nals.back() == 5, type == 1) << "an IDR slice exactly on type 1";
    kinds += type == 1 ? 'D' : type == 2 ? 'I' : type == 3 ? 'P' : 'B';
  }
  // Decode order of M 3, N 6, IDR every 2 GOPs, closed GOPs (the B
  // pictures after a GOP's last anchor are coded as P): D P B B P P I ...
  EXPECT_EQ(kinds.substr(0, 24), "DPBBPPIPBBPPDPBBPPIPBBPP");
}

// The 1920 x 1080 rings with B pictures hold six of the scene's pictures:
// what the stop writes at once while nobody takes pictures (those in the
// four coder threads and the delayed B picture); the stream still wraps
// them three times.
INSTANTIATE_TEST_SUITE_P(
    Gops, IavEncode,
    ::testing::Values(
        Case{1, 8, 1, 320, 240, 1, 48 * 1024, 40, 10}, Case{3, 15, 1, 320, 240, 1, 48 * 1024, 40, 10},
        Case{3, 15, 4, 320, 240, 1, 48 * 1024, 70, 10}, Case{1, 8, 1, 320, 240, 0, 48 * 1024, 40, 10},
        Case{3, 15, 1, 320, 240, 0, 48 * 1024, 40, 10}, Case{3, 15, 4, 320, 240, 0, 48 * 1024, 70, 10},
        Case{1, 8, 1, 1920, 1080, 1, 128 * 1024, 20, 10}, Case{3, 15, 1, 1920, 1080, 1, 192 * 1024, 20, 10},
        Case{3, 15, 4, 1920, 1080, 1, 192 * 1024, 20, 10}, Case{1, 8, 1, 1920, 1080, 0, 128 * 1024, 20, 10},
        Case{3, 15, 1, 1920, 1080, 0, 192 * 1024, 20, 10}, Case{3, 15, 4, 1920, 1080, 0, 192 * 1024, 20, 10},
        Case{3, 15, 1, 320, 240, 1, 16 * 1024, 40, 400}),
    [](const auto& i) { return case_name(i.param); });

// The same encode twice: the same bytes in the ring, the same frame log.
TEST(IavEncodeDeterminism, SameScenarioSameBytes) {
  const Case c{3, 15, 1, 320, 240, 1, 48 * 1024, 30, 10};
  Taken a, b;
  std::vector<dsp::FrameRecord> la, lb;
  uint64_t da = 0, db = 0;
  encode(c, a, la, da);
  encode(c, b, lb, db);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_FALSE(a.stream.empty());
  EXPECT_EQ(a.stream, b.stream);
  ASSERT_EQ(la.size(), lb.size());
  for (size_t i = 0; i < la.size(); ++i) {
    EXPECT_EQ(la[i].crc, lb[i].crc);
    EXPECT_EQ(la[i].pts, lb[i].pts);
    EXPECT_EQ(la[i].addr, lb[i].addr);
  }
}

int iavinfo(std::vector<std::string> words) {
  words.insert(words.begin(), "iavinfo");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  return iavinfo_cmd(nullptr, int(argv.size()), argv.data());
}

// Every "<prefix><number>" line of a console text, the numbers.
std::vector<uint64_t> numbers_after(const std::string& text, const std::string& prefix) {
  std::vector<uint64_t> v;
  for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1))
    v.push_back(std::strtoull(text.c_str() + at + prefix.size(), nullptr, 10));
  return v;
}

// iavinfo on a running encode: the bit-rate monitor's window lines and
// average agree with the pictures the firmware took, and the status
// prints show the encode's state and sizes by name.
TEST(IavInfo, BitRateMonitorAndStatusDuringAnEncode) {
  const Case c{3, 15, 1, 320, 240, 1, 48 * 1024, 36, 10};
  Taken t;
  std::vector<dsp::FrameRecord> log;
  uint64_t drops = 0;
  std::string windows, shown;
  size_t taken_at_show = 0;
  uint64_t bytes_at_show = 0;
  encode(
      c, t, log, drops,
      [&] {
        iavrig::take();
        EXPECT_EQ(iavinfo({"brate", "show"}), 0);
        iavrig::settle(20);
        EXPECT_TRUE(iavrig::has("brate monitor not enabled")) << iavrig::console();
        EXPECT_EQ(iavinfo({"brate", "on"}), 0);
        EXPECT_EQ(iavinfo({"brate", "view", "10"}), 0);
        iavrig::settle(20);
        EXPECT_TRUE(iavrig::has("show bit rate every 10 frames"));
        iavrig::take();
      },
      [&](uint32_t id) {
        drain(id, t);
        taken_at_show = t.pts.size();
        bytes_at_show = t.stream.size();
        windows = iavrig::take();
        // The encode start reset the monitor (its line is not a window).
        const size_t reset = windows.find("bit rate monitor reset");
        EXPECT_NE(reset, std::string::npos);
        if (reset != std::string::npos) windows.erase(reset, 22);
        EXPECT_EQ(iavinfo({"brate", "show"}), 0);
        ASSERT_EQ(iavobj_set_mem_out_type(5, id, IAVOBJ_TYPE_BITS_BUF_SIZE, 0x8000), 0);
        for (const char* op : {"dsp_msg", "vid_proc", "vid_enc", "dsp_info"}) EXPECT_EQ(iavinfo({op}), 0) << op;
        EXPECT_EQ(iavobj_clr_mem_out_type(id), 0);
        iavrig::settle(50);
        shown = iavrig::take();
        EXPECT_EQ(iavinfo({"brate", "reset"}), 0);
        iavrig::settle(20);
        EXPECT_TRUE(iavrig::has("bit rate monitor reset"));
        EXPECT_EQ(iavinfo({"brate", "off"}), 0);
      });
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_GE(log.size(), 30u);
  // One line per ten pictures, each the bits of those ten (decode order).
  const std::vector<uint64_t> w = numbers_after(windows, "bit rate ");
  ASSERT_GE(w.size(), 3u) << windows;
  for (size_t k = 0; k < w.size(); ++k) {
    uint64_t bits = 0;
    for (size_t i = 10 * k; i < 10 * k + 10; ++i) bits += uint64_t(log[i].size) * 8;
    EXPECT_EQ(w[k], bits) << "window " << k;
  }
  // The average over every picture committed so far at 30000/1001.
  const std::vector<uint64_t> avg = numbers_after(shown, "average bit rate: ");
  ASSERT_EQ(avg.size(), 1u) << shown;
  EXPECT_EQ(avg[0], bytes_at_show * 8 * 30000 / taken_at_show / 1001) << taken_at_show << " pictures";
  for (const char* want : {"DSP encode message: ", "encode_op_mode", "= VIDEO_MODE", "= ENC_BUSY_STATE",
                           "DSP video preprocess info: ", "IAV object: ", "Purpose          = 0x1", "Sync parameters: ",
                           "mem_runout's  type         = TYPE_BITS_BUF_SIZE", "mem_runout's  param        = 0x8000",
                           "Dsp init info: ", "= ENCODE_MODE", "CHIP_ID\t\t\t\t\t= 0x7"})
    EXPECT_NE(shown.find(want), std::string::npos) << want << "\n" << shown;
  for (const char* size : {"cap_width", "main_width", "encode_width"}) {
    const size_t at = shown.find(size);
    ASSERT_NE(at, std::string::npos) << size;
    EXPECT_EQ(shown.substr(shown.find("= ", at), 5), "= 320") << size;
  }
  EXPECT_NE(shown.find("total_pic_encoded_h264_mode"), std::string::npos);
}

// The start of an encode resets the bit-rate monitor and, with a still
// parameter, sends its still-in-recording record in the same period as
// the encode command.
TEST(IavEncodeStart, ResetsTheMonitorAndSendsTheStillInRecording) {
  Case c{1, 8, 1, 320, 240, 1, 48 * 1024, 12, 10};
  c.piv_w = 320;
  Taken t;
  std::vector<dsp::FrameRecord> log;
  uint64_t drops = 0;
  std::vector<dsp::CommandRecord> cmds;
  encode(
      c, t, log, drops,
      [&] {
        EXPECT_EQ(iavinfo({"brate", "on"}), 0);
        iavrig::settle(20);
        iavrig::take();
      },
      [&](uint32_t) {
        EXPECT_TRUE(iavrig::has("bit rate monitor reset")) << iavrig::console();
        cmds = iavrig::model().command_log();
        EXPECT_EQ(iavinfo({"brate", "off"}), 0);
      });
  ASSERT_FALSE(HasFatalFailure());
  const auto enc = std::find_if(cmds.begin(), cmds.end(), [](const dsp::CommandRecord& r) { return r.code == 0x3004; });
  const auto piv = std::find_if(cmds.begin(), cmds.end(), [](const dsp::CommandRecord& r) { return r.code == 0x4012; });
  ASSERT_NE(enc, cmds.end());
  ASSERT_NE(piv, cmds.end()) << "no still-in-recording command";
  EXPECT_EQ(piv->period, enc->period);
  EXPECT_EQ(piv->block[4] | piv->block[5] << 8, 320);
  EXPECT_EQ(piv->block[6] | piv->block[7] << 8, 240);
}

// Mean luma of each decoded picture (display order; the Y plane as
// coded, not range-converted), the bottom rows of noise left out.
std::vector<double> picture_means(const std::string& file, uint32_t w, uint32_t h) {
  std::vector<double> means;
  FILE* p = popen(("ffmpeg -v error -i " + file + " -f rawvideo -pix_fmt yuv420p -").c_str(), "r");
  if (!p) return means;
  std::vector<uint8_t> pic(size_t(w) * h * 3 / 2);
  while (fread(pic.data(), 1, pic.size(), p) == pic.size()) {
    uint64_t sum = 0;
    for (size_t i = 0; i < size_t(w) * (h - 16); ++i) sum += pic[i];
    means.push_back(double(sum) / (double(w) * (h - 16)));
  }
  pclose(p);
  return means;
}

// A fade out to black during an encode: the pictures' luma falls by one
// step of the fade a picture down to black, the message's fade gain in
// between; the stop waits for the fade's end and puts the picture's own
// matrix back.
TEST(IavEncodeFade, FadeOutDarkensThePicturesStepByStep) {
  ASSERT_EQ(std::system("command -v ffmpeg >/dev/null"), 0) << "needs ffmpeg (Debian package ffmpeg)";
  const Case c{1, 8, 1, 320, 240, 1, 48 * 1024, 10, 10};
  constexpr uint16_t kOut = 12;
  Taken t;
  std::vector<dsp::FrameRecord> log;
  uint64_t drops = 0;
  std::vector<uint32_t> gains;
  encode(
      c, t, log, drops,
      [&] {
        IAV_VIDEO_FADE f{0, kOut, 0};
        ASSERT_EQ(iav_set_video_fade(&f), 0);
      },
      [&](uint32_t id) {
        EXPECT_EQ(iav_fade_active(), 1);
        ASSERT_EQ(iav_video_fade_ctrl(2), 0);
        for (unsigned i = 0; i < 10; ++i) {
          iavrig::settle(33);
          drain(id, t);
          gains.push_back(iavrig::model().state().fade_gain);
        }
      });
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(drops, 0u);
  EXPECT_EQ(iav_fade_state(), 0u);
  EXPECT_EQ(iav_fade_active(), 0);
  IMG_RGB2YUV* cur = nullptr;
  img_get_rgb2yuv(&cur);
  EXPECT_EQ(cur->matrix_values[0], 263) << "the own matrix back after the stop";
  EXPECT_EQ(cur->y_offset, 16);
  // The message's gain falls during the fade.
  ASSERT_FALSE(gains.empty());
  EXPECT_LT(gains.back(), gains.front());
  EXPECT_TRUE(std::any_of(gains.begin(), gains.end(), [](uint32_t g) { return g > 0 && g < 1024; }))
      << "a gain between black and the picture's own";
  const std::string file = std::string(::testing::TempDir()) + "/iav_fade_" + std::to_string(getpid()) + ".264";
  FILE* fp = fopen(file.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  fwrite(t.stream.data(), 1, t.stream.size(), fp);
  fclose(fp);
  const std::vector<double> m = picture_means(file, c.w, c.h);
  std::remove(file.c_str());
  std::string seen;
  for (double v : m) seen += std::to_string(int(v)) + " ";
  SCOPED_TRACE(seen);
  const double m0 = m[0];
  ASSERT_GT(m0, 50.0);
  size_t s = 0;
  while (s < m.size() && m[s] > 0.97 * m0) ++s;
  ASSERT_GE(s, 5u) << "pictures before the fade keep their luma";
  // Levels 1 - k / (n - 1), k = 1 .. n - 1, one a picture; then black.
  // The stop follows the fade's last step at once: the black picture of
  // the last step may come after the encode's end.
  ASSERT_LE(s + kOut - 2, m.size());
  for (unsigned k = 1; k < kOut && s + k - 1 < m.size(); ++k) {
    const double want = 1.0 - double(k) / (kOut - 1);
    EXPECT_NEAR(m[s + k - 1] / m0, want, 0.04) << "picture " << s + k - 1 << " step " << k << " of " << m.size();
  }
  for (size_t i = s + kOut - 1; i < m.size(); ++i) EXPECT_LT(m[i], 2.0) << "picture " << i << " after the fade";
}

// Interval capture (time lapse): entered with the encode start, the
// encoder codes on; a shot of 5 pictures, then nothing while paused
// (ENC_PAUSE_STATE); a shot of 3 more; the stop leaves it. The taken stream
// decodes, its pts run on without a gap.
TEST(IavEncodeInterval, ShotsCodeTheirPicturesAndPauseBetween) {
  ASSERT_EQ(std::system("command -v ffmpeg >/dev/null"), 0) << "needs ffmpeg (Debian package ffmpeg)";
  Case c{1, 8, 1, 320, 240, 1, 64 * 1024, 6, 10};
  c.interval = true;
  Taken t;
  std::vector<dsp::FrameRecord> log;
  uint64_t drops = 0;
  uint64_t paused_at = 0, after_second = 0, still_paused = 0;
  std::vector<uint16_t> states;
  encode(c, t, log, drops, {}, [&](uint32_t id) {
    EXPECT_TRUE(iavrig::has("dsp enter interval capture mode"));
    dsp::EncUnit& enc = iavrig::model().encoder();
    auto run_ms = [&](unsigned ms) {
      for (unsigned i = 0; i < ms / 10; ++i) {
        iavrig::settle(10);
        drain(id, t);
      }
    };
    ASSERT_GE(start_interval_capture(5), 0);
    EXPECT_EQ(start_interval_capture(5), -1) << "a shot is running";
    EXPECT_TRUE(iavrig::has("ERR: start_interval_capture API: dsp is not in capture idle mode"));
    run_ms(400);
    EXPECT_EQ(iav_get_enc_state(), ENC_PAUSE_STATE);
    EXPECT_EQ(iav_get_capture_state(), 0u);
    paused_at = enc.pictures_in();
    run_ms(300);
    still_paused = enc.pictures_in();
    ASSERT_GE(start_interval_capture(3), 0);
    EXPECT_EQ(iav_get_enc_state(), ENC_BUSY_STATE);
    run_ms(400);
    after_second = enc.pictures_in();
    EXPECT_EQ(iav_get_enc_state(), ENC_PAUSE_STATE);
  });
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(still_paused, paused_at) << "nothing coded while paused";
  EXPECT_EQ(after_second, paused_at + 3) << "the second shot codes its three pictures";
  EXPECT_EQ(t.eos, 1u);
  EXPECT_EQ(t.bad_crc, 0u);
  EXPECT_EQ(drops, 0u);
  ASSERT_EQ(t.pts.size(), log.size());
  for (size_t i = 1; i < t.pts.size(); ++i) EXPECT_EQ(t.pts[i] - t.pts[i - 1], 3003u) << "picture " << i;
  const std::string file = std::string(::testing::TempDir()) + "/iav_interval_" + std::to_string(getpid()) + ".264";
  FILE* fp = fopen(file.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  fwrite(t.stream.data(), 1, t.stream.size(), fp);
  fclose(fp);
  int rc = 0;
  const std::string err = sh("ffmpeg -v error -xerror -i " + file + " -f null -", &rc);
  std::remove(file.c_str());
  EXPECT_EQ(rc, 0) << err;
  EXPECT_EQ(err, "");
}

uint32_t g_rec_starts = 0;
uint64_t g_rec_start_ms = 0;
void rec_start() {
  ++g_rec_starts;
  g_rec_start_ms = iavrig::now_ms();
}

// The recording audio start fires once, one DSP period after arming.
TEST(IavEncodeAudio, RecordingAudioStartsOnePeriodAfterArming) {
  iavrig::run({}, [] {
    ASSERT_EQ(dsp_boot(ENCODE_MODE), 0);
    g_rec_starts = 0;
    iav_set_audio_start_hooks(rec_start, nullptr);
    ASSERT_EQ(iav_wait_event_c(1, 100), 0);
    const uint64_t armed = iavrig::now_ms();
    iav_arm_rec_audio_start();
    ASSERT_EQ(iav_wait_event_c(3, 200), 0);
    EXPECT_EQ(g_rec_starts, 1u);
    EXPECT_GT(g_rec_start_ms - armed, 33u) << "not in the period of the arming";
    EXPECT_LT(g_rec_start_ms - armed, 70u) << "the period after";
    ASSERT_EQ(iav_wait_event_c(3, 200), 0);
    EXPECT_EQ(g_rec_starts, 1u) << "once";
    iav_set_audio_start_hooks(nullptr, nullptr);
  });
}

// The encode record's video usability information reaches the stream's
// SPS: ffprobe reads the sample aspect ratio, the full range and the
// BT.709 colour description.
TEST(IavEncodeVui, TheRecordsVuiIsInTheStream) {
  ASSERT_EQ(std::system("command -v ffprobe >/dev/null"), 0) << "needs ffprobe (Debian package ffmpeg)";
  Case c{1, 8, 1, 320, 240, 1, 64 * 1024, 8, 10};
  c.vui = true;
  Taken t;
  std::vector<dsp::FrameRecord> log;
  uint64_t drops = 0;
  encode(c, t, log, drops);
  ASSERT_FALSE(HasFatalFailure());
  const std::string file = std::string(::testing::TempDir()) + "/iav_vui_" + std::to_string(getpid()) + ".264";
  FILE* fp = fopen(file.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  fwrite(t.stream.data(), 1, t.stream.size(), fp);
  fclose(fp);
  int rc = 0;
  const std::string out =
      sh("ffprobe -v error -select_streams v:0 -show_entries "
         "stream=sample_aspect_ratio,color_range,color_space,color_transfer,color_primaries -of default=nw=1 " +
             file,
         &rc);
  std::remove(file.c_str());
  EXPECT_EQ(rc, 0);
  for (const char* want : {"sample_aspect_ratio=4:3", "color_range=pc", "color_space=bt709", "color_transfer=bt709",
                           "color_primaries=bt709"})
    EXPECT_NE(out.find(want), std::string::npos) << want << " in\n" << out;
}

struct LoopFilterCase {
  const char* name;
  uint8_t en_loop_filter;
  int8_t alpha, beta;
  long idc;  // disable_deblocking_filter_idc of every slice
};
std::string case_name(const LoopFilterCase& c) { return c.name; }
VIREO_PARAM_PRINTER(LoopFilterCase)

const LoopFilterCase kLoopFilterCases[] = {
    {"Off", 0, 0, 0, 1},
    {"On", 1, 0, 0, 0},
    {"OnWithOffsets", 1, -2, 3, 0},
};

class IavEncodeLoopFilter : public ::testing::TestWithParam<LoopFilterCase> {};

// The start's loop filter reaches every slice header (ffmpeg's header
// trace): disable_deblocking_filter_idc 1 without it; with it 0 and the
// record's alpha and beta as the slice's offsets, in every slice where the
// filter can change a pixel (the slice's quantiser plus twice the lower
// offset above 15; below that the encoder may leave it off) and in most
// slices at this rate; the stream decodes with -xerror.
TEST_P(IavEncodeLoopFilter, TheStartsLoopFilterIsInEverySlice) {
  ASSERT_EQ(std::system("command -v ffmpeg >/dev/null"), 0) << "needs ffmpeg (Debian package ffmpeg)";
  const LoopFilterCase l = GetParam();
  Case c{3, 15, 1, 320, 240, 1, 64 * 1024, 16, 10};
  c.bitrate = 200000;  // quantisers well above 15
  c.loop_filter = l.en_loop_filter;
  c.alpha = l.alpha;
  c.beta = l.beta;
  Taken t;
  std::vector<dsp::FrameRecord> log;
  uint64_t drops = 0;
  encode(c, t, log, drops);
  ASSERT_FALSE(HasFatalFailure());
  const std::string file = std::string(::testing::TempDir()) + "/iav_lf_" + std::to_string(getpid()) + ".264";
  FILE* fp = fopen(file.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  fwrite(t.stream.data(), 1, t.stream.size(), fp);
  fclose(fp);
  int rc = 0;
  const std::string err = sh("ffmpeg -v error -xerror -i " + file + " -f null -", &rc);
  EXPECT_EQ(rc, 0) << err;
  const std::string trace = sh("ffmpeg -v trace -i " + file + " -c copy -bsf:v trace_headers -f null - 2>&1", &rc);
  std::remove(file.c_str());
  // Every value of the "name ... = value" lines, in order.
  auto values = [&](const std::string& name) {
    std::vector<long> v;
    for (size_t at = trace.find(" " + name + " "); at != std::string::npos; at = trace.find(" " + name + " ", at + 1)) {
      const size_t eq = trace.find("= ", at);
      if (eq != std::string::npos) v.push_back(std::strtol(trace.c_str() + eq + 2, nullptr, 10));
    }
    return v;
  };
  const std::vector<long> present = values("deblocking_filter_control_present_flag");
  ASSERT_FALSE(present.empty());
  EXPECT_EQ(present, std::vector<long>(present.size(), 1));
  const std::vector<long> init = values("pic_init_qp_minus26"), delta = values("slice_qp_delta");
  const std::vector<long> idc = values("disable_deblocking_filter_idc");
  ASSERT_EQ(idc.size(), log.size()) << "one slice per picture";
  ASSERT_EQ(delta.size(), log.size());
  ASSERT_FALSE(init.empty());
  size_t on = 0;
  for (size_t i = 0; i < idc.size(); ++i) {
    on += idc[i] == 0 ? 1 : 0;
    if (!l.en_loop_filter) {
      EXPECT_EQ(idc[i], 1) << "slice " << i;
    } else if (26 + init[0] + delta[i] + 2 * std::min(l.alpha, l.beta) > 15) {
      EXPECT_EQ(idc[i], 0) << "slice " << i;
    } else {
      EXPECT_TRUE(idc[i] == 0 || idc[i] == 1) << "slice " << i;
    }
  }
  if (l.en_loop_filter) {
    EXPECT_GT(on, log.size() / 2) << "most slices are filtered";
  }
  EXPECT_EQ(values("slice_alpha_c0_offset_div2"), std::vector<long>(on, l.alpha));
  EXPECT_EQ(values("slice_beta_offset_div2"), std::vector<long>(on, l.beta));
}

INSTANTIATE_TEST_SUITE_P(LoopFilter, IavEncodeLoopFilter, ::testing::ValuesIn(kLoopFilterCases), vtest::CaseName());

struct HrdCase {
  const char* name;
  uint8_t hrd, rc_mode;
  uint32_t average;  // average_bitrate, bit/s
  uint32_t peak_kbps;
  long rate;     // HRD bit rate, bit/s
  bool nal_cbr;  // cbr_flag of the NAL parameters (the VCL ones are always 0)
  uint32_t cpb = 3000000;
};
std::string case_name(const HrdCase& c) { return c.name; }
VIREO_PARAM_PRINTER(HrdCase)

// The constant rate of NalAndVclCbr is more than the 320 x 240 scene takes
// at the lowest quantiser (under 2 Mbit/s), so that the encoder must fill
// it; NalCbrSmallBuffer's buffer holds a quarter of a second, a few
// pictures at its rate.
const HrdCase kHrdCases[] = {
    {"NalVbr", 1, 3, 2000000, 0, 2000000, false},
    {"NalAndVclCbr", 3, 0, 4000000, 0, 4000000, true},
    {"VclPeakLimited", 2, 2, 2000000, 3000, 3000000, false},
    {"NalCbrSmallBuffer", 1, 0, 1000000, 0, 1000000, true, 100000},
};

class IavEncodeHrd : public ::testing::TestWithParam<HrdCase> {};

// The HRD flags of the start, the set-up's rate control and buffer: ffmpeg's
// header trace finds the parameter sets asked for, each with the rate and
// the coded picture buffer, every access unit a picture-timing SEI, every
// IDR picture a buffering-period SEI (with the delays of each set), filler
// data exactly in the constant-rate stream, and nothing else of the
// encoder's SEIs; the stream still decodes with -xerror.
TEST_P(IavEncodeHrd, ParameterSetsAndSeisAsAsked) {
  ASSERT_EQ(std::system("command -v ffmpeg >/dev/null"), 0) << "needs ffmpeg (Debian package ffmpeg)";
  const HrdCase h = GetParam();
  Case c{3, 15, 1, 320, 240, 1, 128 * 1024, 32, 10};
  c.hrd = h.hrd;
  c.bitrate = h.average;
  c.rc_mode = h.rc_mode;
  c.peak_kbps = h.peak_kbps;
  c.cpb = h.cpb;
  Taken t;
  std::vector<dsp::FrameRecord> log;
  uint64_t drops = 0;
  encode(c, t, log, drops);
  ASSERT_FALSE(HasFatalFailure());
  const std::string file = std::string(::testing::TempDir()) + "/iav_hrd_" + std::to_string(getpid()) + ".264";
  FILE* fp = fopen(file.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  fwrite(t.stream.data(), 1, t.stream.size(), fp);
  fclose(fp);
  int rc = 0;
  const std::string err = sh("ffmpeg -v error -xerror -i " + file + " -f null -", &rc);
  EXPECT_EQ(rc, 0) << err;
  const std::string trace = sh("ffmpeg -v trace -i " + file + " -c copy -bsf:v trace_headers -f null - 2>&1", &rc);
  std::remove(file.c_str());
  EXPECT_EQ(trace.find("Failed to read"), std::string::npos) << "a header the trace could not read";
  // The value of the first "name ... = value" line after from (npos: none).
  auto value = [&](const std::string& name, size_t from = 0) -> long {
    const size_t at = trace.find(" " + name + " ", from);
    if (at == std::string::npos) return -1;
    const size_t eq = trace.find("= ", at);
    return eq == std::string::npos ? -1 : std::strtol(trace.c_str() + eq + 2, nullptr, 10);
  };
  const bool nal = h.hrd & 1u, vcl = h.hrd & 2u;
  EXPECT_EQ(value("nal_hrd_parameters_present_flag"), nal ? 1 : 0);
  EXPECT_EQ(value("vcl_hrd_parameters_present_flag"), vcl ? 1 : 0);
  // Each parameter set's rate, buffer and cbr_flag, NAL first.
  size_t from = trace.find(" nal_hrd_parameters_present_flag ");
  for (int set = 0; set < 2; ++set) {
    if (!(set == 0 ? nal : vcl)) continue;
    from = trace.find(" cpb_cnt_minus1 ", from + 1);
    ASSERT_NE(from, std::string::npos) << "set " << set;
    const long brs = value("bit_rate_scale", from), brv = value("bit_rate_value_minus1[0]", from);
    const long cps = value("cpb_size_scale", from), cpv = value("cpb_size_value_minus1[0]", from);
    EXPECT_EQ((brv + 1) << (6 + brs), h.rate) << "bit rate, set " << set;
    EXPECT_EQ((cpv + 1) << (4 + cps), long(h.cpb)) << "coded picture buffer, set " << set;
    EXPECT_EQ(value("cbr_flag[0]", from), set == 0 && h.nal_cbr ? 1 : 0) << "set " << set;
  }
  EXPECT_EQ(value("pic_struct_present_flag"), 1);
  EXPECT_EQ(trace.find("nal_unit_type: 12(") != std::string::npos, h.nal_cbr) << "filler data";
  // Delays in a buffering period: one pair per parameter set.
  const size_t bp = trace.find(" initial_cpb_removal_delay[0] ");
  ASSERT_NE(bp, std::string::npos);
  const size_t bp2 = trace.find(" initial_cpb_removal_delay[0] ", bp + 1);
  const size_t next_au = trace.find("] Packet: ", bp);
  EXPECT_EQ(bp2 != std::string::npos && bp2 < next_au, nal && vcl) << "delays of both sets";
  // SEI payload types, access unit (packet) by access unit.
  unsigned aus = 0, timing = 0, buffering = 0, other = 0, idr_with_buffering = 0, idrs = 0;
  bool buffering_here = false;
  for (size_t at = trace.find("] Packet: "); at != std::string::npos;) {
    const size_t next = trace.find("] Packet: ", at + 1);
    const std::string au = trace.substr(at, next == std::string::npos ? std::string::npos : next - at);
    ++aus;
    buffering_here = false;
    for (size_t p = au.find(" last_payload_type_byte "); p != std::string::npos;
         p = au.find(" last_payload_type_byte ", p + 1)) {
      const long type = std::strtol(au.c_str() + au.find("= ", p) + 2, nullptr, 10);
      if (type == 0) {
        ++buffering;
        buffering_here = true;
      } else if (type == 1) {
        ++timing;
      } else {
        ++other;
      }
    }
    if (au.find("nal_unit_type: 5(IDR)") != std::string::npos) {
      ++idrs;
      if (buffering_here) ++idr_with_buffering;
    }
    at = next;
  }
  EXPECT_EQ(aus, log.size());
  EXPECT_EQ(timing, aus) << "a picture-timing SEI in every access unit";
  EXPECT_GE(buffering, 1u);
  EXPECT_GT(idrs, 0u);
  EXPECT_EQ(idr_with_buffering, idrs) << "a buffering-period SEI with every IDR picture";
  EXPECT_EQ(other, 0u) << "no other SEI";

  // The coded picture buffer the stream describes, run over its own access
  // units with the delays its SEIs give (the decoder's buffer model): no
  // picture's last bit arrives after its removal time, and the buffer never
  // holds more than its size at a removal.
  const double tick = double(value("num_units_in_tick")) / double(value("time_scale"));
  const double rate = double(h.rate), cpb = double(h.cpb), slack = rate / 90000;
  struct Au {
    double bits, removal, first, last;
  };
  std::vector<Au> aus_seen;
  double bp_removal = 0, delay_whole = 0;
  for (size_t at = trace.find("] Packet: "); at != std::string::npos;) {
    const size_t next = trace.find("] Packet: ", at + 1);
    const std::string au = trace.substr(at, next == std::string::npos ? std::string::npos : next - at);
    at = next;
    Au a{};
    a.bits = 8.0 * std::strtod(au.c_str() + std::strlen("] Packet: "), nullptr);
    const size_t bp_at = au.find(" initial_cpb_removal_delay[0] ");
    const size_t pt_at = au.find(" cpb_removal_delay ");
    ASSERT_NE(pt_at, std::string::npos) << au;
    const double removal_delay = double(std::strtol(au.c_str() + au.find("= ", pt_at) + 2, nullptr, 10)) * tick;
    double initial = 0;
    if (bp_at != std::string::npos) {
      initial = double(std::strtol(au.c_str() + au.find("= ", bp_at) + 2, nullptr, 10)) / 90000;
      const size_t off_at = au.find(" initial_cpb_removal_delay_offset[0] ");
      ASSERT_NE(off_at, std::string::npos) << au;
      delay_whole = initial + double(std::strtol(au.c_str() + au.find("= ", off_at) + 2, nullptr, 10)) / 90000;
    }
    a.removal = aus_seen.empty() ? initial : bp_removal + removal_delay;
    if (bp_at != std::string::npos) bp_removal = a.removal;
    // Arrival: right after the last access unit at a constant rate, else no
    // earlier than the buffer's delay before the removal.
    const double prev = aus_seen.empty() ? 0 : aus_seen.back().last;
    const double earliest = a.removal - (bp_at != std::string::npos ? initial : delay_whole);
    a.first = h.nal_cbr || aus_seen.empty() ? prev : std::max(prev, earliest);
    a.last = a.first + a.bits / rate;
    EXPECT_LE(a.last, a.removal + 1.0 / 90000) << "access unit " << aus_seen.size() << " arrives late";
    aus_seen.push_back(a);
  }
  ASSERT_EQ(aus_seen.size(), log.size());
  double removed = 0;
  for (const Au& a : aus_seen) {
    double in = 0;
    for (const Au& b : aus_seen)
      if (b.first < a.removal) in += std::min(b.bits, (a.removal - b.first) * rate);
    EXPECT_LE(in - removed, cpb + slack) << "the buffer overflows at " << a.removal << " s";
    removed += a.bits;
  }
}

INSTANTIATE_TEST_SUITE_P(Hrd, IavEncodeHrd, ::testing::ValuesIn(kHrdCases), vtest::CaseName());

}  // namespace
