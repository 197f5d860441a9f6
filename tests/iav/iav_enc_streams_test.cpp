// Two H.264 streams from the firmware: the second stream (its size from
// the enable-second-stream command, its own GOP and frame rate) shares the
// video object's rings with the first; each stream, taken out by its
// stream bits, decodes with ffmpeg and matches the model's frame log, and
// each ends with its own end of stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "kernel.h"
#include "sim/dsp/dsp.h"
#include "sim/dsp/enc_unit.h"
#include "src/arch/arch.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_enc_api.h"
#include "src/iav/iav_task.h"
#include "src/iav/iavobj.h"
#include "tests/iav/iav_rig.h"
#include "tests/support/shell_out.h"

namespace {

using iavrig::at;
using iavrig::rd;
using iavrig::sh;

// What take() gathers for one stream. numbers and pts grow together, one entry per picture, while
// bytes holds the pictures joined in the order they were taken; end-of-stream and zero-size
// descriptors add to none of them.
struct Stream {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> numbers, pts;
  unsigned eos = 0;
};

struct StreamCase {
  uint16_t w, h;
  uint8_t m, n, idr;
  uint8_t rate_code;  // encoder frame-rate code
};

// Stream 0 640x360 (3,15,1) at 29.97; stream 1 320x240 (1,8,1) at 15 fps.
constexpr StreamCase kStreams[2] = {{640, 360, 3, 15, 1, 1}, {320, 240, 1, 8, 1, 15}};

TEST(IavEncodeTwoStreams, EachStreamDecodesAsLoggedFromTheSharedRings) {
  ASSERT_EQ(std::system("command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null"), 0)
      << "needs ffmpeg and ffprobe (Debian package ffmpeg)";
  Stream got[2];
  std::vector<dsp::FrameRecord> log;
  // Both are read just before the stop, since the stop itself lets more pictures be written and
  // would hide a firmware that lags behind.
  size_t taken_before_stop = 0, logged_before_stop = 0;
  unsigned bad_crc = 0, other_stream = 0;
  iavrig::Options o;
  o.limit = 60 * sim::kSec;
  iavrig::run(o, [&] {
    // Clears objects left under ids 1 to 9; a length of uint32_t(-1) is read as no object there.
    for (uint32_t id = 1; id <= 9; ++id)
      if (get_bitsbuffer_length(id) != uint32_t(-1)) iavobj_delete(id);
    if (iav_buf_get_free_size() == 0) {
      ASSERT_EQ(iav_buf_pool_init(0x200000), 0);
    }
    const uint32_t id = iavobj_create(128 * 1024, 64 * 32);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(dsp_boot(ENCODE_MODE), 0);
    dsp_video_preprocessing_rec pre{};
    pre.vin_rate_code = pre.main_rate_code = 1;
    pre.vidcap_w = pre.main_w = pre.encode_w = kStreams[0].w;
    pre.vidcap_h = pre.main_h = pre.encode_h = kStreams[0].h;
    pre.vdsp_int_factor = 1;
    ASSERT_GE(set_video_preproc(&pre), 0);
    ASSERT_EQ(polling_dsp_enc_op_mode(VIDEO_MODE), 0);
    dsp_enable_second_stream_rec two{};
    two.encode_width = two.output_width = kStreams[1].w;
    two.encode_height = two.output_height = kStreams[1].h;
    two.frame_rate_code = kStreams[1].rate_code;
    ASSERT_GE(iav_enable_second_stream(&two), 0);
    IAV_H264_SETUP s[2] = {};
    for (unsigned i = 0; i < 2; ++i) {
      s[i].enc.M = kStreams[i].m;
      s[i].enc.N = kStreams[i].n;
      s[i].enc.idr_interval = kStreams[i].idr;
      s[i].enc.numRef_P = 1;
      s[i].enc.vin_rate_code = 1;
      s[i].enc.enc_rate_code = kStreams[i].rate_code;
      s[i].enc.stream = uint8_t(i);
      s[i].enc.obj_id = id;
    }
    // Only the first entry carries a count. It covers the whole array, so s[1].count stays 0, and
    // st below follows the same pattern.
    s[0].count = 2;
    ASSERT_GE(iav_h264_encode_setup(s), 0);
    IAV_H264_START st[2] = {};
    st[0].count = 2;
    st[1].enc.stream = 1;
    ASSERT_GE(iav_h264_encode_start(st), 0);
    EXPECT_EQ(iav_get_started_streams(), 2);
    const uint32_t base = get_bitbuffer_base(id), limit = get_bitbuffer_limit(id);
    // Empties the shared descriptor ring and sorts each entry by stream. A frame's bytes are
    // copied before its descriptor is removed, because removal gives the space back to the
    // encoder.
    auto take = [&] {
      std::vector<uint8_t> f;
      while (iavobj_get_avail_desc_count(id) > 0) {
        const uint32_t d = iavobj_peek_next_frame(id, 1);
        const uint32_t size = rd(d + 12) >> 8, w4 = rd(d + 16);
        // Bits 6 and 7 give 0 to 3, but only 0 and 1 were set up, so 2 and 3 are counted as
        // foreign. This test comes before the size test so that an end of stream is also credited
        // to its own stream.
        const unsigned k = (w4 >> 6) & 3u;
        if (k > 1) {
          ++other_stream;
        } else if (size == 0xffffff) {
          ++got[k].eos;
        } else if (size) {
          f.clear();
          // limit is the last byte of the ring, not one past it. A 4-byte frame starting at limit
          // - 1 is read from limit - 1, limit, base and base + 1. The OR brings the descriptor's
          // address into the range that base and limit use.
          for (uint32_t i = 0, p = rd(d + 8) | 0xc0000000u; i < size; ++i, p = p == limit ? base : p + 1)
            f.push_back(*at(p));
          if (dsp::crc32_bytes(f.data(), f.size()) != rd(d + 28)) ++bad_crc;
          got[k].bytes.insert(got[k].bytes.end(), f.begin(), f.end());
          got[k].numbers.push_back(rd(d));
          got[k].pts.push_back(rd(d + 4));
        }
        // A failure here returns from take() only, which also keeps the loop from spinning on the
        // same descriptor; HasFatalFailure() after the run ends the test.
        ASSERT_EQ(iavobj_remove_next_frame(id), 0);
      }
    };
    dsp::EncUnit& enc = iavrig::model().encoder();
    // The 2000 turns of 10 ms bound the wait to 20 s of simulated time, inside the 60 s limit, if
    // pictures stop coming.
    for (unsigned i = 0; i < 2000 && enc.pictures_in() < 40; ++i) {
      iavrig::settle(10);
      take();
    }
    taken_before_stop = got[0].numbers.size() + got[1].numbers.size();
    logged_before_stop = enc.frame_log().size();
    IAV_H264_STOP stop[2] = {{1, 0, 0, 2}, {1, 0, 1, 0}};
    ASSERT_GE(iav_h264_encode_stop(stop), 0) << iavrig::console();
    // Collects what the stop flushed, including both end-of-stream entries, and must run before
    // the object is deleted.
    take();
    EXPECT_EQ(iav_get_enc_state(), ENC_IDLE_STATE);
    EXPECT_EQ(iav_get_started_streams(), 0);
    log = enc.frame_log();
    EXPECT_EQ(iavobj_delete(id), 0);
  });
  // The assertions inside the lambdas leave only those lambdas, so the test has to stop here
  // before it compares half-filled results.
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(bad_crc, 0u);
  EXPECT_EQ(other_stream, 0u);
  // The message's total counts both streams: the firmware keeps up with
  // what was written while the encode runs.
  EXPECT_GE(taken_before_stop + 4, logged_before_stop);
  for (unsigned k = 0; k < 2; ++k) {
    const StreamCase& c = kStreams[k];
    SCOPED_TRACE("stream " + std::to_string(k));
    EXPECT_EQ(got[k].eos, 1u) << "one end of stream per stream";
    std::vector<dsp::FrameRecord> mine;
    for (const auto& r : log)
      if (r.stream == k) mine.push_back(r);
    // Equal lengths make the indexing below valid. The log keeps decode order, which is also the
    // order of taking.
    ASSERT_EQ(got[k].pts.size(), mine.size());
    // 40 pictures at 29.97 fps last about 1.33 s, in which 15 fps gives about 20.
    ASSERT_GE(mine.size(), k == 0 ? 40u : 20u);
    for (size_t i = 0; i < mine.size(); ++i) {
      EXPECT_EQ(got[k].numbers[i], uint32_t(i)) << "frame numbers of a stream run on without gaps";
      EXPECT_EQ(got[k].pts[i], mine[i].pts);
    }
    // Frame rate per stream: 29.97 and 15 fps.
    std::vector<dsp::FrameRecord> disp = mine;
    // With M = 3 the B pictures are coded after the anchor they precede on display, so time stamps
    // rise evenly only when sorted by index.
    std::sort(disp.begin(), disp.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
    std::string want;
    for (const auto& r : disp) {
      // Index 1 gives 3003 ticks for stream 0 and 6000 for stream 1. Multiplying before dividing
      // avoids a rounding error that grows with the index. The difference is masked to 30 bits, so
      // a wrap of the time stamp does no harm.
      const uint64_t step = k == 0 ? uint64_t(r.index) * 90000 * 1001 / 30000 : uint64_t(r.index) * 90000 / 15;
      EXPECT_EQ((r.pts - disp[0].pts) & 0x3fffffffu, uint32_t(step)) << "display " << r.index;
      want += r.type == dsp::kPicB ? 'B' : r.type == dsp::kPicP ? 'P' : 'I';
    }
    const std::string file = std::string(::testing::TempDir()) + "/iav_enc_streams_" + std::to_string(getpid()) + "_" +
                             std::to_string(k) + ".264";
    FILE* fp = fopen(file.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    fwrite(got[k].bytes.data(), 1, got[k].bytes.size(), fp);
    fclose(fp);
    int rc = 0;
    const std::string err = sh("ffmpeg -v error -xerror -i " + file + " -f null -", &rc);
    EXPECT_EQ(rc, 0) << err;
    EXPECT_EQ(err, "");
    const std::string out = sh("ffprobe -v error -show_entries frame=pict_type,width,height -of csv=p=0 " + file, &rc);
    std::string types;
    // The other columns are digits, so picking out these letters leaves the picture types, in
    // display order like want.
    for (char ch : out)
      if (ch == 'I' || ch == 'P' || ch == 'B') types += ch;
    EXPECT_EQ(types, want);
    EXPECT_NE(out.find(std::to_string(c.w) + "," + std::to_string(c.h)), std::string::npos) << out.substr(0, 100);
    std::remove(file.c_str());
  }
}

// The system set-up calls reach the DSP only in the modes they make sense
// in: the encode rotation and the system parameters in TIMER_MODE (the
// latter also in decode mode), the command delay and the second stream in
// encode modes; elsewhere -1 with their messages and nothing sent.
TEST(IavSystemSetup, CallsReachTheDspOnlyInTheirModes) {
  iavrig::run({}, [] {
    // Counts the commands with this code that reached the model, so a refused call that still sent
    // something would show up.
    auto sent = [](uint16_t code) {
      unsigned n = 0;
      for (const auto& r : iavrig::model().command_log()) n += r.code == code;
      return n;
    };
    ASSERT_EQ(dsp_boot(ENCODE_MODE), 0);
    // The zeroed records are reused in each mode, so only the mode can change the answer.
    dsp_video_encode_rotate_rec rot{};
    dsp_system_parameter_setup_rec sys{};
    dsp_enable_second_stream_rec two{};
    EXPECT_EQ(set_vid_enc_rotate(&rot), -1) << "not in TIMER_MODE";
    EXPECT_TRUE(iavrig::has("ERR: set_vid_enc_rotate API : DSP is not correct mode"));
    EXPECT_EQ(system_param_setup(&sys), -1);
    EXPECT_TRUE(iavrig::has("ERR: system_param_setup API : DSP is not correct mode"));
    set_cmd_proc_delay(2);  // the builder's own answer
    // Has to come before the refused call in decode mode, which prints this very message.
    EXPECT_FALSE(iavrig::has("ERR: set_cmd_proc_delay API")) << "accepted in encode mode";
    EXPECT_GE(iav_enable_second_stream(&two), 0);
    EXPECT_EQ(iav_hd_echo_setup(&two), -1) << "chip version 1 only";
    EXPECT_EQ(iav_set_rate_modify(1, 2), -1) << "chip version 1 only";
    IAV_TIMER_MODE t{};
    t.force = 1;
    ASSERT_EQ(set_video_timer_mode(&t), 0) << iavrig::console();
    EXPECT_GE(set_vid_enc_rotate(&rot), 0);
    EXPECT_GE(system_param_setup(&sys), 0);
    ASSERT_EQ(change_dsp_mode(DECODE_MODE), 0);
    EXPECT_EQ(set_cmd_proc_delay(2), -1);
    EXPECT_TRUE(iavrig::has("ERR: set_cmd_proc_delay API : DSP is not in ENC_MODE"));
    EXPECT_EQ(iav_enable_second_stream(&two), -1);
    EXPECT_EQ(set_vid_enc_rotate(&rot), -1);
    EXPECT_GE(system_param_setup(&sys), 0) << "decode mode";
    // Accepted commands are queued for a later DSP period, so the log is counted only after they
    // have had time to go out.
    iavrig::settle(100);
    EXPECT_EQ(sent(0x3009), 1u);
    // system_param_setup is called three times and accepted twice, in timer and in decode mode.
    EXPECT_EQ(sent(0x100e), 2u);
    EXPECT_EQ(sent(0x2125), 1u);
  });
}

}  // namespace
