// The CAVLC encode path started from the firmware: an encode set up with
// the PJPG flag makes the DSP model leave header bytes and pjpeg words;
// the message side hands the frames to cavlc_task, which codes them into
// the recorder's video object and reports their bits to the DSP. The
// frames taken from that object equal the model's own access units (its
// libx264 pictures) byte for byte and decode with ffmpeg to the same
// pictures; the DSP found every results report consistent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "kernel.h"
#include "sim/dsp/dsp.h"
#include "sim/dsp/enc_unit.h"
#include "src/arch/arch.h"
#include "src/iav/cavlc/cavlc_task.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_enc_api.h"
#include "src/iav/iav_task.h"
#include "src/iav/iavobj.h"
#include "tests/iav/iav_rig.h"
#include "tests/support/param_name.h"

namespace {

using iavrig::at;
using iavrig::rd;

// Runs ffmpeg over the file and returns one hash per decoded picture. With -xerror a decoding
// error ends in a non-zero exit status, and the result is then a single "FAILED: ..." entry
// holding up to 200 characters of ffmpeg's output, so a failed comparison prints the reason. The
// list is empty if the pipe can't be opened.
std::vector<std::string> framemd5(const std::string& path) {
  std::vector<std::string> md5;
  FILE* p = popen(("ffmpeg -v error -xerror -i " + path + " -map 0:v -f framemd5 - 2>&1").c_str(), "r");
  if (!p) return md5;
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  if (pclose(p) != 0) return {"FAILED: " + out.substr(0, 200)};
  std::istringstream in(out);
  std::string line;
  // Lines starting with '#' are the framemd5 header. In a picture line the hash is the last
  // comma-separated field; the blank before it is kept, which does no harm as both sides are cut
  // the same way.
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') md5.push_back(line.substr(line.rfind(',') + 1));
  return md5;
}

struct Case {
  uint16_t w, h;
  // Narrowed to uint8_t when it goes into the setup, so a case must stay at 255 or below.
  uint32_t n;       // GOP length
  // A lower bound: the encoder runs on until the stop takes effect, so more pictures may come out.
  unsigned frames;  // pictures to code
};
// Gives names such as 320x240_N8; the name is also part of the reference file's path, so it must
// hold no character that the shell or a file name would mind.
std::string case_name(const Case& c) {
  return std::to_string(c.w) + "x" + std::to_string(c.h) + "_N" + std::to_string(c.n);
}
VIREO_PARAM_PRINTER(Case)

struct Taken {
  // Payload bytes of all frames taken so far, joined in the order they were removed. End-of-stream
  // marks and empty frames add nothing to it.
  std::vector<uint8_t> stream;
  unsigned frames = 0, eos = 0;
};

// Empties a bitstream object as the recorder would: peek at the oldest descriptor, copy its bytes
// out of the ring, then remove it. It appends to t, so it can be called again and again while the
// encoder runs.
void drain(uint32_t id, Taken& t) {
  const uint32_t base = get_bitbuffer_base(id), limit = get_bitbuffer_limit(id);
  while (iavobj_get_avail_desc_count(id) > 0) {
    const uint32_t d = iavobj_peek_next_frame(id, 1);
    // The frame size is the upper 24 bits of this descriptor word. The value 0xffffff marks the
    // end of the stream; a size of 0 is counted nowhere, but its descriptor is still removed.
    const uint32_t size = rd(d + 12) >> 8;
    if (size == 0xffffff) {
      ++t.eos;
    } else if (size) {
      // The descriptor's address gets its top two bits set before it is compared with base and
      // limit. The limit is the last byte of the ring, not one past it: a 10-byte frame starting
      // at limit - 3 gives 4 bytes up to limit and then 6 from base.
      for (uint32_t i = 0, p = rd(d + 8) | 0xc0000000u; i < size; ++i, p = p == limit ? base : p + 1)
        t.stream.push_back(*at(p));
      ++t.frames;
    }
    // Comes after the copy, since removal gives the frame up. A failed assertion here leaves only
    // this function, not the caller.
    ASSERT_EQ(iavobj_remove_next_frame(id), 0);
  }
}

class IavCavlc : public ::testing::TestWithParam<Case> {};

TEST_P(IavCavlc, RecordedFramesEqualTheDspPictures) {
  ASSERT_EQ(std::system("command -v ffmpeg >/dev/null"), 0) << "needs ffmpeg (Debian package ffmpeg)";
  const Case c = GetParam();
  const std::string ref = ::testing::TempDir() + "iav_cavlc_" + case_name(c) + "_" + std::to_string(getpid()) + ".264";
  // These live outside the lambda because the objects and the encoder are read inside the run,
  // while most checks are made after it.
  Taken t;
  dsp::CavlcCounters cnt;
  uint32_t reports = 0, coded = 0;
  size_t logged = 0;
  iavrig::Options o;
  o.limit = 60 * sim::kSec;
  iavrig::run(o, [&] {
    // Objects left from an earlier test would take ids and pool space. A length of uint32_t(-1) is
    // taken to mean that the id is not in use.
    for (uint32_t id = 1; id <= 9; ++id)
      if (get_bitsbuffer_length(id) != uint32_t(-1)) iavobj_delete(id);
    // A pool that still has free space is kept as it is; only one reporting none is set up.
    if (iav_buf_get_free_size() == 0) {
      ASSERT_EQ(iav_buf_pool_init(0x600000), 0);
    }
    const uint32_t video = iavobj_create(16 * 1024, 32 * 32);  // the DSP's header bytes
    const uint32_t out = iavobj_create(512 * 1024, 64 * 32);   // the recorder's CAVLC frames
    ASSERT_NE(video, 0u);
    ASSERT_NE(out, 0u);
    ASSERT_EQ(dsp_boot(ENCODE_MODE), 0);
    dsp_video_preprocessing_rec pre{};
    pre.vin_rate_code = 1;
    pre.main_rate_code = 1;
    pre.vidcap_w = pre.main_w = pre.encode_w = c.w;
    pre.vidcap_h = pre.main_h = pre.encode_h = c.h;
    pre.vdsp_int_factor = 1;
    ASSERT_GE(set_video_preproc(&pre), 0);
    ASSERT_EQ(polling_dsp_enc_op_mode(VIDEO_MODE), 0);
    IAV_H264_SETUP s{};
    s.enc.M = 1;
    s.enc.N = uint8_t(c.n);
    s.enc.idr_interval = 1;
    s.enc.numRef_P = 1;
    s.enc.vin_rate_code = 1;
    s.enc.enc_rate_code = 1;
    s.enc.obj_id = video;
    // Together with cavlc_obj this selects the CAVLC path: obj_id takes what the DSP leaves,
    // cavlc_obj the finished frames.
    s.enc.pjpg = 1;
    s.cavlc_obj = out;
    s.count = 1;
    ASSERT_GE(iav_h264_encode_setup(&s), 0) << iavrig::console();
    // The filter is the number of the stream coded by the CAVLC task: 0 here, 1 in the two-stream
    // test.
    EXPECT_EQ(iav_cavlc_get_filter(), 0);
    dsp::EncUnit& enc = iavrig::model().encoder();
    // Set before the start, so that the reference file holds the first picture too.
    enc.set_dump(ref);
    IAV_H264_START st{};
    st.count = 1;
    ASSERT_GE(iav_h264_encode_start(&st), 0) << iavrig::console();
    // Draining in each round keeps the output object from filling up while pictures are awaited.
    // The bound of 2000 rounds turns a stalled encoder into failed checks below instead of an
    // endless loop.
    for (unsigned i = 0; i < 2000 && enc.frame_log().size() < c.frames; ++i) {
      iavrig::settle(10);
      drain(out, t);
    }
    EXPECT_TRUE(enc.cavlc());
    IAV_H264_STOP stop{1, 0, 0, 1};
    ASSERT_GE(iav_h264_encode_stop(&stop), 0) << iavrig::console();
    // Frames still in flight and the end-of-stream mark arrive after the stop, so draining goes on
    // until the mark is seen.
    for (unsigned i = 0; i < 100 && t.eos == 0; ++i) {
      iavrig::settle(10);
      drain(out, t);
    }
    // The last results report reaches the DSP with the next command block.
    iavrig::settle(40);
    cnt = enc.cavlc_counters();
    logged = enc.frame_log().size();
    reports = cavlc_reports_sent();
    coded = cavlc_frames_coded();
    cavlc_enable(0);
    EXPECT_EQ(enc.drops(), 0u);
    iavobj_delete(out);
    iavobj_delete(video);
  });
  // A fatal assertion inside the lambda returns from the lambda only, so the test has to stop here
  // by itself.
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(t.eos, 1u);
  EXPECT_EQ(t.frames, logged);
  EXPECT_GE(t.frames, c.frames);
  EXPECT_EQ(coded, t.frames);
  EXPECT_EQ(cnt.refused, 0u);
  EXPECT_EQ(cnt.mismatches, 0u);
  EXPECT_EQ(cnt.over_six, 0u);
  EXPECT_EQ(cnt.unexpected, 0u);
  EXPECT_EQ(cnt.reports, reports);
  // Up to two coded frames may go without a report: 32 coded frames need at least 30 reports.
  EXPECT_GE(reports + 2, coded) << "every frame coded outside the drain is reported";
  std::ifstream f(ref, std::ios::binary);
  const std::vector<uint8_t> want((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(t.stream.size(), want.size());
  // Compared as a bool so that a mismatch doesn't print both streams byte by byte.
  EXPECT_TRUE(t.stream == want) << "the CAVLC frames differ from the DSP's pictures";
  const std::string ours = ref + ".ours.264";
  // The temporary stream is closed at the end of this statement, so the file is complete when
  // ffmpeg opens it.
  std::ofstream(ours, std::ios::binary)
      .write(reinterpret_cast<const char*>(t.stream.data()), std::streamsize(t.stream.size()));
  const std::vector<std::string> a = framemd5(ours), b = framemd5(ref);
  std::remove(ours.c_str());
  std::remove(ref.c_str());
  // Needed beside the comparison below, which two identical failure texts would also satisfy.
  EXPECT_EQ(a.size(), t.frames);
  EXPECT_EQ(a, b);
}

// The video object's bytes that a CAVLC output frame was coded from are
// released when that frame is removed (one stream running), once.
TEST(IavCavlcPending, RemovingTheOutputFrameReleasesTheVideoBytes) {
  iavrig::run({}, [] {
    for (uint32_t id = 1; id <= 9; ++id)
      if (get_bitsbuffer_length(id) != uint32_t(-1)) iavobj_delete(id);
    if (iav_buf_get_free_size() == 0) {
      ASSERT_EQ(iav_buf_pool_init(0x200000), 0);
    }
    const uint32_t video = iavobj_create(16 * 1024, 32 * 32);
    const uint32_t out = iavobj_create(64 * 1024, 8 * 32);
    ASSERT_EQ(dsp_boot(ENCODE_MODE), 0);
    dsp_video_preprocessing_rec pre{};
    pre.vin_rate_code = pre.main_rate_code = 1;
    pre.vidcap_w = pre.main_w = pre.encode_w = 320;
    pre.vidcap_h = pre.main_h = pre.encode_h = 240;
    pre.vdsp_int_factor = 1;
    ASSERT_GE(set_video_preproc(&pre), 0);
    ASSERT_EQ(polling_dsp_enc_op_mode(VIDEO_MODE), 0);
    IAV_H264_SETUP s{};
    s.enc.M = 1;
    s.enc.N = 8;
    s.enc.idr_interval = 1;
    s.enc.numRef_P = 1;
    s.enc.vin_rate_code = s.enc.enc_rate_code = 1;
    s.enc.obj_id = video;
    s.enc.pjpg = 1;
    s.cavlc_obj = out;
    s.count = 1;
    ASSERT_GE(iav_h264_encode_setup(&s), 0) << iavrig::console();
    ASSERT_EQ(iav_cavlc_get_filter(), 0);
    // No encode is started here: the stream count is set by hand and the descriptors below are
    // made up, so nothing else moves the read pointer.
    iav_set_started_streams(1);
    const uint32_t rp = get_bitsbuffer_rp(video);
    for (uint32_t stream : {0u, 1u}) {
      // Word 2 is the address without its top three bits, word 3 holds the size 16 above its low
      // byte, and word 4 carries the stream number from bit 6 up.
      const uint32_t d[8] = {0, 0, get_bitbuffer_base(out) & 0x1fffffffu, 3u | 16u << 8, stream << 6, 0, 0, 0};
      ASSERT_EQ(iavobj_put_desc(out, d), 0);
    }
    // Pending bytes add up: 60 and 40 move the read pointer by 100 when the frame of stream 0 is
    // removed.
    iav_cavlc_add_pending(60);
    iav_cavlc_add_pending(40);
    ASSERT_EQ(iavobj_remove_next_frame(out), 0);
    EXPECT_EQ(get_bitsbuffer_rp(video), rp + 100);
    iav_cavlc_add_pending(8);
    ASSERT_EQ(iavobj_remove_next_frame(out), 0);  // a frame of the other stream
    EXPECT_EQ(get_bitsbuffer_rp(video), rp + 100);
    // Removing the other stream's frame left the 8 bytes pending. Taking them also clears the
    // count, so the second call gives 0.
    EXPECT_EQ(iav_cavlc_take_pending(), 8u);
    EXPECT_EQ(iav_cavlc_take_pending(), 0u);
    iav_set_started_streams(0);
    cavlc_enable(0);
    iavobj_delete(out);
    iavobj_delete(video);
  });
}

// Thirty pictures at N = 8 run through several GOPs; the larger size waits for only 8 pictures.
INSTANTIATE_TEST_SUITE_P(Sizes, IavCavlc, ::testing::Values(Case{320, 240, 8, 30}, Case{1280, 720, 15, 8}),
                         vtest::CaseName());

// Two streams, the second coded by the ARM: stream 0 (CABAC, 320x240) is
// taken from the video object as ever, stream 1 (176x144 at 15 fps) comes
// out of cavlc_task into the recorder's CAVLC object. Each decodes with
// ffmpeg, stream 1 as Baseline with one picture per DSP picture; each has
// its own end of stream; the DSP found every results report consistent.
TEST(IavCavlcSecondStream, CabacFirstAndCavlcSecondEachDecode) {
  ASSERT_EQ(std::system("command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null"), 0)
      << "needs ffmpeg and ffprobe (Debian package ffmpeg)";
  Taken first, second;
  unsigned first_eos = 0, header_frames = 0;
  dsp::CavlcCounters cnt;
  size_t logged[2] = {0, 0};
  uint64_t drops = 0;
  iavrig::Options o;
  o.limit = 60 * sim::kSec;
  iavrig::run(o, [&] {
    for (uint32_t id = 1; id <= 9; ++id)
      if (get_bitsbuffer_length(id) != uint32_t(-1)) iavobj_delete(id);
    if (iav_buf_get_free_size() == 0) {
      ASSERT_EQ(iav_buf_pool_init(0x600000), 0);
    }
    const uint32_t video = iavobj_create(128 * 1024, 64 * 32);
    const uint32_t out = iavobj_create(256 * 1024, 64 * 32);
    ASSERT_NE(video, 0u);
    ASSERT_NE(out, 0u);
    ASSERT_EQ(dsp_boot(ENCODE_MODE), 0);
    dsp_video_preprocessing_rec pre{};
    pre.vin_rate_code = pre.main_rate_code = 1;
    pre.vidcap_w = pre.main_w = pre.encode_w = 320;
    pre.vidcap_h = pre.main_h = pre.encode_h = 240;
    pre.vdsp_int_factor = 1;
    ASSERT_GE(set_video_preproc(&pre), 0);
    ASSERT_EQ(polling_dsp_enc_op_mode(VIDEO_MODE), 0);
    dsp_enable_second_stream_rec two{};
    two.encode_width = two.output_width = 176;
    two.encode_height = two.output_height = 144;
    two.frame_rate_code = 15;
    ASSERT_GE(iav_enable_second_stream(&two), 0);
    IAV_H264_SETUP s[2] = {};
    for (unsigned i = 0; i < 2; ++i) {
      s[i].enc.M = i == 0 ? 3 : 1;
      s[i].enc.N = i == 0 ? 15 : 8;
      s[i].enc.idr_interval = 1;
      s[i].enc.numRef_P = 1;
      s[i].enc.vin_rate_code = 1;
      s[i].enc.enc_rate_code = i == 0 ? 1 : 15;
      s[i].enc.stream = uint8_t(i);
      // Both streams share the video object; only stream 1 also gets an output object of its own.
      s[i].enc.obj_id = video;
    }
    s[1].enc.pjpg = 1;
    s[1].cavlc_obj = out;
    // The count in the first element covers the whole array.
    s[0].count = 2;
    ASSERT_GE(iav_h264_encode_setup(s), 0) << iavrig::console();
    EXPECT_EQ(iav_cavlc_get_filter(), 1);
    IAV_H264_START st[2] = {};
    st[0].count = 2;
    st[1].enc.stream = 1;
    ASSERT_GE(iav_h264_encode_start(st), 0) << iavrig::console();
    dsp::EncUnit& enc = iavrig::model().encoder();
    const uint32_t base = get_bitbuffer_base(video), limit = get_bitbuffer_limit(video);
    // The video object's reader: stream 0's frames, stream 1's header-only
    // frames passed over.
    auto take = [&] {
      while (iavobj_get_avail_desc_count(video) > 0) {
        const uint32_t d = iavobj_peek_next_frame(video, 1);
        const uint32_t size = rd(d + 12) >> 8;
        // The stream number is tested before the size, so any descriptor of stream 1, whatever its
        // size, counts as a header frame. That is why the check on header_frames further down is a
        // lower bound.
        if ((rd(d + 16) >> 6 & 3u) != 0) {
          ++header_frames;
        } else if (size == 0xffffff) {
          ++first_eos;
        } else if (size) {
          for (uint32_t i = 0, p = rd(d + 8) | 0xc0000000u; i < size; ++i, p = p == limit ? base : p + 1)
            first.stream.push_back(*at(p));
          ++first.frames;
        }
        // Passed-over frames are removed as well, or the next peek would return the same one.
        ASSERT_EQ(iavobj_remove_next_frame(video), 0);
      }
      drain(out, second);
    };
    for (unsigned i = 0; i < 2000 && enc.pictures_in() < 30; ++i) {
      iavrig::settle(10);
      take();
    }
    EXPECT_EQ(enc.cavlc_stream(), 1u);
    IAV_H264_STOP stop[2] = {{1, 0, 0, 2}, {1, 0, 1, 0}};
    ASSERT_GE(iav_h264_encode_stop(stop), 0) << iavrig::console();
    // Waits for the second stream's mark only; the first stream's is checked after the run.
    for (unsigned i = 0; i < 100 && second.eos == 0; ++i) {
      iavrig::settle(10);
      take();
    }
    cnt = enc.cavlc_counters();
    for (const auto& f : enc.frame_log()) ++logged[f.stream & 1u];
    drops = enc.drops();
    cavlc_enable(0);
    iavobj_delete(out);
    iavobj_delete(video);
  });
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(drops, 0u);
  EXPECT_EQ(first_eos, 1u);
  EXPECT_EQ(second.eos, 1u);
  EXPECT_EQ(first.frames, logged[0]);
  EXPECT_EQ(second.frames, logged[1]);
  EXPECT_GE(header_frames, logged[1]) << "stream 1's frames stay in the video object for its reader";
  // Keeps the equalities above from passing on a stream that hardly ran.
  EXPECT_GT(logged[1], 5u);
  EXPECT_EQ(cnt.refused, 0u);
  EXPECT_EQ(cnt.mismatches, 0u);
  EXPECT_EQ(cnt.unexpected, 0u);
  const std::string a = ::testing::TempDir() + "iav_cavlc2_s0_" + std::to_string(getpid()) + ".264";
  const std::string b = ::testing::TempDir() + "iav_cavlc2_s1_" + std::to_string(getpid()) + ".264";
  std::ofstream(a, std::ios::binary)
      .write(reinterpret_cast<const char*>(first.stream.data()), std::streamsize(first.stream.size()));
  std::ofstream(b, std::ios::binary)
      .write(reinterpret_cast<const char*>(second.stream.data()), std::streamsize(second.stream.size()));
  const std::vector<std::string> ma = framemd5(a), mb = framemd5(b);
  int rc = 0;
  const std::string probe =
      iavrig::sh("ffprobe -v error -show_entries stream=profile,width,height -of default=nw=1 " + b, &rc);
  std::remove(a.c_str());
  std::remove(b.c_str());
  // There is no reference file here, so the check is that every logged picture decodes; a failed
  // run would give one entry.
  EXPECT_EQ(ma.size(), logged[0]);
  EXPECT_EQ(mb.size(), logged[1]);
  EXPECT_NE(probe.find("width=176"), std::string::npos) << probe;
  EXPECT_NE(probe.find("Baseline"), std::string::npos) << probe;
}

}  // namespace
