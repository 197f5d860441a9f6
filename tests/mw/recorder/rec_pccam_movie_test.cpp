// The PC-camera recorder's movie state (5) on the simulated machine: the
// pipeline set up with movie parameters (the MP4 muxer on the file stream
// of the card's DCF storage), two seconds of recording through the DSP
// model's H.264 encoder and the audio board's AAC, back to idle; ffprobe
// reads the movie copied off the card image and fsck.fat checks the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "kernel.h"
#include "src/base/cmdline.h"
#include "src/arch/arch.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/formats/iso/isomux.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/recorder/av/rec_av.h"
#include "src/mw/recorder/av/rec_movie.h"
#include "src/mw/recorder/core/rec_code.h"
#include "src/mw/recorder/core/rec_module.h"
#include "src/mw/recorder/pccam/rec_pccam.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/streams/str_fio.h"
#include "src/mw/system/mw_resmgr.h"
#include "tests/fio/fs_tool.h"
#include "tests/mw/dmf/dcf_rig.h"
#include "tests/mw/recorder/rec_movie_rig.h"

namespace {

// The muxer's index in host memory (the camcorder keeps it in a NAND
// region).
std::string g_index;
uint32_t idx_open(INDEX_CONTEXT*, mw_arg, mw_arg enable) {
  if (!enable) return 0;
  g_index.assign(4u << 20, '\0');
  return static_cast<uint32_t>(g_index.size());
}
int idx_close(INDEX_CONTEXT*) { return 0; }
int idx_read(INDEX_CONTEXT*, uint32_t off, uint32_t n, void* buf) {
  if (uint64_t(off) + n > g_index.size()) return -1;
  std::memcpy(buf, g_index.data() + off, n);
  return 0;
}
int idx_write(INDEX_CONTEXT*, uint32_t off, uint32_t n, const void* buf) {
  if (uint64_t(off) + n > g_index.size()) return -1;
  std::memcpy(g_index.data() + off, buf, n);
  return 0;
}
int idx_init() { return 0; }
const MW_INDEX_OPS kIndex = {idx_init, nullptr, nullptr, idx_open, idx_close, idx_read, idx_write, nullptr, nullptr};

// The boot loader's command line, as the kernel captures it.
constexpr uint32_t kTags = 0xc0000100u;
void put32(uint32_t a, uint32_t v) { std::memcpy(dram_ptr(a), &v, 4); }
void set_cmdline(const std::string& text) {
  if (text.empty()) {
    boot_tag_list = 0;
    cmdline_capture();
    return;
  }
  put32(kTags, 5);
  put32(kTags + 4, BOOT_TAG_CORE);
  put32(kTags + 8, 0);
  put32(kTags + 12, 0);
  put32(kTags + 16, 0);
  uint32_t p = kTags + 20;
  put32(p, uint32_t(text.size()) + 4);
  put32(p + 4, BOOT_TAG_CMDLINE);
  std::memcpy(dram_ptr(p + 8), text.c_str(), text.size() + 1);
  p += 8 + uint32_t((text.size() + 4) & ~3u);
  put32(p, 0);
  put32(p + 4, BOOT_TAG_NONE);
  boot_tag_list = kTags;
  cmdline_capture();
}

constexpr uint16_t kW = 640, kH = 480;

// The PC-camera pipeline with movie parameters: AAC at 48 kHz, the size,
// a 15-picture GOP at 4 Mbit/s, the MP4 muxer on the file stream.
void movie_up(uint32_t* pipe) {
  // The registries live as long as the process: each entry once, its
  // start-up again at every boot.
  static int fio = -1, mp4 = -1, index = -1;
  str_fio_reset();
  if (fio < 0) {
    ASSERT_EQ(mw_stream_cmd(0xb2001001, mw_arg_of(str_fio_desc()), mw_arg_of(&fio)), 0);
  } else {
    ASSERT_GE(str_fio_desc()->init(), 0);
  }
  isomux_reset();
  if (mp4 < 0) {
    ASSERT_EQ(QMV_format_cmd(0xb3001001, mw_arg_of(fmt_mp4mux_desc()), mw_arg_of(&mp4)), 0);
  } else {
    ASSERT_GE(fmt_mp4mux_desc()->init(), 0);
  }
  if (index < 0) {
    ASSERT_EQ(mw_index_cmd(0xb4001001, mw_arg_of(&kIndex), mw_arg_of(&index)), 0);
  }
  ASSERT_EQ(index, 0) << "the PC-camera movie takes index 0";
  int id = -1;
  ASSERT_EQ(mw_module_register_cell(MW_CELL_RECORDER, &rec_mw_module, &id), 0);
  uint32_t kind = 0;
  ASSERT_EQ(QMV_recorder_cmd(MW_REC_REGISTER_IMPL, mw_arg_of(&rec_pccam_impl), mw_arg_of(&kind)), 0);
  ASSERT_EQ(QMV_recorder_cmd(MW_REC_CREATE_PIPE, kind, mw_arg_of(pipe)), 0);
  const uint32_t audio[6] = {0x20, 2, 48000, 0x17, 16, 128000};
  ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_AUDIO_ENCODE, *pipe, mw_arg_of(audio)), 0);
  uint8_t size[20] = {};
  const uint32_t words[4] = {1, kW, kH, 0x403};
  std::memcpy(size, words, sizeof words);
  size[16] = 30;
  ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_OUTPUT_SIZE, *pipe, mw_arg_of(size)), 0);
  const char16_t ext[5] = u"MP4";
  const rec_file_format_req_t ff{1, static_cast<uint32_t>(mp4), 0, ext};
  ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_FILE_FORMAT, *pipe, mw_arg_of(&ff)), 0);
  const uint32_t st[4] = {1, static_cast<uint32_t>(fio), 0, 0};
  ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_STREAM, *pipe, mw_arg_of(st)), 0);
  const uint32_t gop[5] = {0, 0, 3, 15, 1};
  ASSERT_EQ(QMV_recorder_cmd(MW_REC_VIDEO_SET_GOP, *pipe, mw_arg_of(gop)), 0);
  // 4 Mbit/s, the maximum 1.5 and the minimum 0.5 of it.
  const uint32_t brate[3] = {0, 4000000, (96u << 23) | (50u << 16)};
  ASSERT_EQ(QMV_recorder_cmd(MW_REC_VIDEO_SET_BITRATE, *pipe, mw_arg_of(brate)), 0);
  // What the video input mode change of the 30 frames a second sensor
  // leaves in the pipeline: the frame-rate codes.
  rec_av_ctx_t* v = rec_pccam_ctx(0)->pipe;
  v->preview->vin_rate_code = 1;
  v->stream[0]->rate_code = v->stream[0]->in_rate_code = 1;
}

struct Case {
  const char* name;
  uint8_t select;       // the stream selection byte
  const char* cmdline;  // the kernel command line
  bool sound;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class PccamMovie : public ::testing::TestWithParam<Case> {};

// About two seconds in state 5: the card holds one movie of H.264 at the
// set size with about 30 pictures a second and, unless the recording is
// video only, AAC sound of the same length; the card's FAT is sound.
TEST_P(PccamMovie, RecordsAMovieOnTheCard) {
  const Case& k = GetParam();
  if (!movrig::have("ffprobe") || !movrig::have("mcopy") || !movrig::have("fsck.fat") || !movrig::have("sox"))
    FAIL() << "ffprobe (ffmpeg), mcopy (mtools), fsck.fat (dosfstools) and sox are needed";
  const std::string name = std::string("pccam_movie_") + k.name;
  const std::string mic = fstest::scratch(name + "_mic.wav");
  int rc = 0;
  movrig::sh("sox -n -r 48000 -c 2 -b 16 '" + mic + "' synth 30 sine 1000 vol 0.5 2>&1", &rc);
  ASSERT_EQ(rc, 0) << "sox makes the microphone signal";
  int start = -9, during = -9, stop = -9, after = -9, taken_during = -9, taken_after = -9;
  std::string card;
  movrig::run_machine(
      name, mic, kW, kH,
      [&] {
        set_cmdline(k.cmdline);
        uint32_t pipe = 0;
        movie_up(&pipe);
        if (::testing::Test::HasFatalFailure()) return;
        QMV_recorder_cmd(MW_REC_SET_VIDEO_ONLY, pipe, k.select);
        start = movrig::to_state(pipe, MW_REC_TO_STATE_5);
        during = movrig::state_of(pipe);
        dly_tsk(1000);
        // The DSP resource is the recording's unless it records pictures
        // only.
        taken_during = mw_stmgr_cmd(MWRES_CMD_REQUEST, MWRES_OP_AUDIO_REC, 0);
        if (taken_during == 0) mw_stmgr_cmd(MWRES_CMD_LIBERATE, MWRES_OP_AUDIO_REC, 0);
        dly_tsk(1000);
        stop = movrig::to_state(pipe, MW_REC_TO_STATE_0);
        after = movrig::state_of(pipe);
        taken_after = mw_stmgr_cmd(MWRES_CMD_REQUEST, MWRES_OP_AUDIO_REC, 0);
        if (taken_after == 0) mw_stmgr_cmd(MWRES_CMD_LIBERATE, MWRES_OP_AUDIO_REC, 0);
        dly_tsk(50);
        set_cmdline("");
      },
      &card);
  std::remove(mic.c_str());
  const std::string log = dcfrig::log();
  const std::string tail = log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
  ASSERT_EQ(start, 0) << tail;
  EXPECT_EQ(during, static_cast<int>(PCCAM_REC_MOVIE));
  EXPECT_EQ(stop, 0) << tail;
  EXPECT_EQ(after, 0);
  EXPECT_EQ(taken_during != 0, k.select != 1) << "the DSP resource is held while recording with sound";
  EXPECT_EQ(taken_after, 0) << "the DSP resource is given back";
  EXPECT_EQ(log.find(" --> force video only record") != std::string::npos, std::string(k.cmdline) != "");
  const std::string movie = fstest::scratch(name + ".MP4");
  std::remove(movie.c_str());
  movrig::sh("mcopy -o -i '" + card + "' ::DCIM/100MEDIA/IMAG0001.MP4 '" + movie + "' 2>&1", &rc);
  ASSERT_EQ(rc, 0) << "the movie is on the card\n" << tail;
  const std::string fsck = movrig::sh("fsck.fat -n '" + card + "' 2>&1", &rc);
  EXPECT_EQ(rc, 0) << fsck;
  std::remove(card.c_str());
  const std::string v = movrig::sh(
      "ffprobe -v error -count_frames -select_streams v -show_entries stream=codec_name,width,height,nb_read_frames "
      "-of default=nw=1 '" +
          movie + "' 2>&1",
      &rc);
  ASSERT_EQ(rc, 0) << v;
  EXPECT_NE(v.find("codec_name=h264"), std::string::npos) << v;
  EXPECT_EQ(movrig::field(v, "width"), kW) << v;
  EXPECT_EQ(movrig::field(v, "height"), kH) << v;
  // Two seconds at 30 a second; the first pictures wait for the preview
  // and the last GOP is ended by the stop.
  const double pictures = movrig::field(v, "nb_read_frames");
  EXPECT_GE(pictures, 30) << v;
  EXPECT_LE(pictures, 90) << v;
  const std::string a = movrig::sh(
      "ffprobe -v error -select_streams a -show_entries stream=codec_name,sample_rate,duration -of default=nw=1 '" +
          movie + "' 2>&1",
      &rc);
  EXPECT_EQ(rc, 0) << a;
  std::printf("%s%s", v.c_str(), a.c_str());
  if (k.sound) {
    EXPECT_NE(a.find("codec_name=aac"), std::string::npos) << a;
    EXPECT_EQ(movrig::field(a, "sample_rate"), 48000) << a;
    EXPECT_NEAR(movrig::field(a, "duration"), pictures / 30.0, 0.5) << a << v;
  } else {
    EXPECT_EQ(a.find("codec_name="), std::string::npos) << "no sound track: " << a;
  }
  std::remove(movie.c_str());
}

const Case kCases[] = {
    {"with_sound", 0, "", true},
    {"video_only", 1, "", false},
    {"mwaudio_disabled", 0, "mwaudio=disable", false},
};
INSTANTIATE_TEST_SUITE_P(Select, PccamMovie, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// From state 5 only idle can be asked for: a request for streaming is
// refused and the recording state announced again; the movie then ends
// normally.
TEST(PccamMovieStates, StreamingRefusedWhileRecording) {
  const std::string mic = fstest::scratch("pccam_movie_refuse_mic.wav");
  int rc = 0;
  movrig::sh("sox -n -r 48000 -c 2 -b 16 '" + mic + "' synth 30 sine 1000 vol 0.5 2>&1", &rc);
  ASSERT_EQ(rc, 0) << "sox makes the microphone signal";
  int start = -9, refused = -9, during = -9, stop = -9;
  int announced_before = -1, announced_after = -1;
  movrig::run_machine("pccam_movie_refuse", mic, kW, kH, [&] {
    uint32_t pipe = 0;
    movie_up(&pipe);
    if (::testing::Test::HasFatalFailure()) return;
    start = movrig::to_state(pipe, MW_REC_TO_STATE_5);
    dly_tsk(300);
    announced_before = movrig::count_of(REC_EVT_STATE + uint32_t{PCCAM_REC_MOVIE});
    refused = movrig::to_state(pipe, MW_REC_TO_STATE_6);
    dly_tsk(20);
    announced_after = movrig::count_of(REC_EVT_STATE + uint32_t{PCCAM_REC_MOVIE});
    during = movrig::state_of(pipe);
    stop = movrig::to_state(pipe, MW_REC_TO_STATE_0);
  });
  std::remove(mic.c_str());
  ASSERT_EQ(start, 0);
  EXPECT_EQ(refused, -1);
  EXPECT_EQ(during, static_cast<int>(PCCAM_REC_MOVIE));
  EXPECT_EQ(announced_after, announced_before + 1) << "the state is announced again";
  EXPECT_EQ(stop, 0);
}

// A movie paused for a second and a half through the movie pause controls
// is one file whose pictures' time stamps run on without the pause: each
// packet one frame after the one before, the sound as long as the
// pictures. Resumed, it holds about the seconds recorded between the
// pauses; stopped while paused, those before the pause.
struct PauseCase {
  const char* name;
  int pauses;
  bool resume;          // the last pause is resumed (else the stop comes while paused)
  double min_s, max_s;  // the pictures' span
};
void PrintTo(const PauseCase& c, std::ostream* os) { *os << c.name; }

class PccamMoviePause : public ::testing::TestWithParam<PauseCase> {};

TEST_P(PccamMoviePause, TimeStampsRunOnWithoutThePause) {
  const PauseCase& k = GetParam();
  if (!movrig::have("ffprobe") || !movrig::have("ffmpeg") || !movrig::have("mcopy") || !movrig::have("sox"))
    FAIL() << "ffprobe and ffmpeg (ffmpeg), mcopy (mtools) and sox are needed";
  const std::string name = std::string("pccam_movie_pause_") + k.name;
  const std::string mic = fstest::scratch(name + "_mic.wav");
  int rc = 0;
  movrig::sh("sox -n -r 48000 -c 2 -b 16 '" + mic + "' synth 30 sine 1000 vol 0.5 2>&1", &rc);
  ASSERT_EQ(rc, 0) << "sox makes the microphone signal";
  int start = -9, paused = -9, resumed = -9, stop = -9, paused_bits = 0;
  std::string card;
  movrig::run_machine(
      name, mic, kW, kH,
      [&] {
        uint32_t pipe = 0;
        movie_up(&pipe);
        if (::testing::Test::HasFatalFailure()) return;
        start = movrig::to_state(pipe, MW_REC_TO_STATE_5);
        rec_av_ctx_t* v = rec_pccam_ctx(0)->pipe;
        const rec_stop_req_t req{};
        paused = resumed = 0;
        for (int n = 1; n <= k.pauses; ++n) {
          dly_tsk(1000);
          paused |= rec_pause_movie_recorder(&req, v, rec_av_running(v));
          if (recorder_ref_flags(MMGR_FLG_PAUSED, rec_pccam_ctx(0)->mux->ctx->slot) == 0) ++paused_bits;
          dly_tsk(1500);
          if (n < k.pauses || k.resume) resumed |= rec_resume_movie_recorder(&req, v, rec_av_running(v));
        }
        if (k.resume) dly_tsk(1000);
        stop = movrig::to_state(pipe, MW_REC_TO_STATE_0);
        dly_tsk(50);
      },
      &card);
  std::remove(mic.c_str());
  const std::string log = dcfrig::log();
  const std::string tail = log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
  ASSERT_EQ(start, 0) << tail;
  EXPECT_EQ(paused, 0) << tail;
  EXPECT_EQ(paused_bits, k.pauses) << "the mux side paused" << tail;
  EXPECT_EQ(resumed, 0) << tail;
  EXPECT_EQ(stop, 0) << tail;
  const std::string movie = fstest::scratch(name + ".MP4");
  std::remove(movie.c_str());
  movrig::sh("mcopy -o -i '" + card + "' ::DCIM/100MEDIA/IMAG0001.MP4 '" + movie + "' 2>&1", &rc);
  std::remove(card.c_str());
  ASSERT_EQ(rc, 0) << "the movie is on the card\n" << tail;
  std::vector<double> pts = movrig::video_pts(movie);
  ASSERT_GT(pts.size(), 10u) << tail;
  std::sort(pts.begin(), pts.end());
  const double frame = 1001.0 / 30000.0;
  for (size_t i = 1; i < pts.size(); ++i) EXPECT_NEAR(pts[i] - pts[i - 1], frame, 0.002) << "packet " << i;
  // The first pictures wait for the preview; the GOPs are ended by the
  // pause and the stop.
  const double span = pts.back() - pts.front();
  EXPECT_GT(span, k.min_s);
  EXPECT_LT(span, k.max_s);
  const std::string a =
      movrig::sh("ffprobe -v error -select_streams a -show_entries stream=codec_name,duration -of default=nw=1 '" +
                     movie + "' 2>&1",
                 &rc);
  EXPECT_NE(a.find("codec_name=aac"), std::string::npos) << a;
  EXPECT_NEAR(movrig::field(a, "duration"), span, 0.5) << a;
  const std::string err = movrig::sh("ffmpeg -v error -xerror -i '" + movie + "' -f null - 2>&1", &rc);
  EXPECT_EQ(rc, 0) << err;
  std::printf("span %.3f s, %s", span, a.c_str());
  std::remove(movie.c_str());
}

const PauseCase kPauses[] = {
    {"resumed", 1, true, 1.3, 2.9}, {"stopped_while_paused", 1, false, 0.4, 1.5}, {"paused_twice", 2, true, 2.3, 4.4}};
INSTANTIATE_TEST_SUITE_P(Pause, PccamMoviePause, ::testing::ValuesIn(kPauses),
                         [](const ::testing::TestParamInfo<PauseCase>& i) { return std::string(i.param.name); });

}  // namespace
