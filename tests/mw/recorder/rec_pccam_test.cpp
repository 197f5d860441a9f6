// The PC-camera recorder: its streaming state through the whole path (the
// DSP model coding motion JPEG of the set size, the audio board giving the
// microphone's tone as 48 kHz PCM, the Recorder Mux Manager, the custom
// muxer and the PC-camera stream down to the video class's transmit, which
// the test stands in for), and the rows of its command table that matter
// at the edges. djpeg and sox read what the host would get.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kernel.h"
#include "src/base/printk.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/formats/audio/custommux.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/recorder/av/rec_av.h"
#include "src/mw/recorder/core/rec_code.h"
#include "src/mw/recorder/core/rec_module.h"
#include "src/mw/recorder/pccam/rec_pccam.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/streams/str_pccam.h"
#include "tests/fio/fs_tool.h"
#include "tests/mw/dmf/dcf_rig.h"
#include "tests/mw/recorder/rec_movie_rig.h"

namespace {

// What the video class was handed: the transfers of each pipe.
struct Host {
  std::vector<std::string> pictures;  // pipe 3
  std::string pcm;                    // pipe 5, joined
  uint32_t audio_blocks = 0, other = 0;
};
Host* g_host = nullptr;

int tx(uint8_t pipe, const uint8_t* buffer, uint32_t length, uint32_t* sent, uint32_t) {
  const std::string bytes(reinterpret_cast<const char*>(buffer), length);
  if (pipe == PCCAM_PIPE_VIDEO) {
    g_host->pictures.push_back(bytes);
  } else if (pipe == PCCAM_PIPE_AUDIO) {
    g_host->pcm += bytes;
    ++g_host->audio_blocks;
  } else {
    ++g_host->other;
  }
  if (sent != nullptr) *sent = length;
  return 0;
}
void usb_state(PCCAM_USB_STATE* s) {
  *s = PCCAM_USB_STATE{};
  s->mjpeg_rate = 30;
}
const PCCAM_LINK kLink = {tx, usb_state};

struct Pipe {
  uint32_t pipe = 0;
  int stream = -1, format = -1;
};

// The PC-camera pipeline as the PC-camera mode sets it up: PCM at 48 kHz,
// the size of its table's row, the custom muxer on the PC-camera stream.
void pccam_up(Pipe* p, uint16_t w, uint16_t h, uint32_t quality) {
  str_pccam_reset();
  ASSERT_EQ(mw_stream_cmd(0xb2001001, mw_arg_of(str_pccam_desc()), mw_arg_of(&p->stream)), 0);
  pccam_stream_set_link(&kLink);
  fmt_custommux_reset();
  ASSERT_EQ(QMV_format_cmd(0xb3001001, mw_arg_of(&fmt_custommux_desc), mw_arg_of(&p->format)), 0);
  int id = -1;
  ASSERT_EQ(mw_module_register_cell(MW_CELL_RECORDER, &rec_mw_module, &id), 0);
  uint32_t kind = 0;
  ASSERT_EQ(QMV_recorder_cmd(MW_REC_REGISTER_IMPL, mw_arg_of(&rec_pccam_impl), mw_arg_of(&kind)), 0);
  ASSERT_EQ(QMV_recorder_cmd(MW_REC_CREATE_PIPE, kind, mw_arg_of(&p->pipe)), 0);
  const uint32_t audio[6] = {0x00, 0, 48000, 2, 16, 128000};
  ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_AUDIO_ENCODE, p->pipe, mw_arg_of(audio)), 0);
  uint8_t size[20] = {};
  const uint32_t words[4] = {3, w, h, 0x403};
  std::memcpy(size, words, sizeof words);
  size[16] = 30;
  ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_OUTPUT_SIZE, p->pipe, mw_arg_of(size)), 0);
  const char16_t ext[5] = u"EXT";
  const rec_file_format_req_t ff{PCCAM_TRACK_TYPE, static_cast<uint32_t>(p->format), 0, ext};
  ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_FILE_FORMAT, p->pipe, mw_arg_of(&ff)), 0);
  const uint32_t st[4] = {PCCAM_TRACK_TYPE, static_cast<uint32_t>(p->stream), 0, 0};
  ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_STREAM, p->pipe, mw_arg_of(st)), 0);
  ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_PIV_QUALITY, p->pipe, quality), 0);
  // A small picture ring, used round many times in a run.
  const uint32_t bs[6] = {3, 0x20000, 0x10000, 0x1000, 0, 0};
  ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_BUFFER_SIZE, p->pipe, mw_arg_of(bs)), 0);
}

int to_state(uint32_t pipe, uint32_t req) { return QMV_recorder_cmd(req | REC_FLAG_SYNC, pipe, 0); }
int state_of(uint32_t pipe) { return QMV_recorder_cmd(MW_REC_GET_STATE, pipe, 0); }

std::string run(const std::string& cmd, int* rc) { return movrig::sh(cmd, rc); }

// The microphone's signal: a 1 kHz tone, 48 kHz stereo ("" when sox fails).
std::string make_mic(const std::string& name) {
  const std::string mic = fstest::scratch(name + "_mic.wav");
  int rc = 0;
  run("sox -n -r 48000 -c 2 -b 16 '" + mic + "' synth 30 sine 1000 vol 0.5 2>&1", &rc);
  return rc == 0 ? mic : std::string();
}

// The strength of one frequency in 16-bit stereo PCM (left channel) against
// the whole signal's power: near 1 for a pure tone of that frequency.
double tone_share(const std::string& pcm, double hz) {
  const size_t n = pcm.size() / 4;
  double re = 0, im = 0, power = 0;
  for (size_t i = 0; i < n; ++i) {
    const auto* s = reinterpret_cast<const int16_t*>(pcm.data() + 4 * i);
    const double x = s[0];
    const double a = 2 * M_PI * hz * static_cast<double>(i) / 48000.0;
    re += x * std::cos(a);
    im += x * std::sin(a);
    power += x * x;
  }
  if (power == 0 || n == 0) return 0;
  return 2 * (re * re + im * im) / (static_cast<double>(n) * power);
}

struct Case {
  const char* name;
  uint8_t select;  // 0 pictures and sound, 1 pictures only, 2 sound only
  bool pictures, sound;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class PccamStream : public ::testing::TestWithParam<Case> {};

// Two seconds of streaming at 320 x 240: every transfer on the video pipe
// is one whole JPEG of that size, the audio pipe carries the microphone's
// 1 kHz tone as 48 kHz stereo PCM of the streaming's length, and nothing
// else goes out; the stop leaves the stream closed and the mux side idle.
TEST_P(PccamStream, PicturesAndSoundReachTheHost) {
  const Case& k = GetParam();
  if (!movrig::have("djpeg") || !movrig::have("sox")) {
    FAIL() << "djpeg (libjpeg-turbo-progs) and sox are needed";
  }
  const std::string mic = make_mic(std::string("pccam_") + k.name);
  ASSERT_FALSE(mic.empty()) << "sox makes the microphone signal";
  int rc = 0;
  Host host;
  g_host = &host;
  int start = -9, stop = -9, during = -9, after = -9;
  uint32_t closed = 0;
  uint64_t ms = 0;
  movrig::run_machine(std::string("pccam_") + k.name, mic, 320, 240, [&] {
    Pipe p;
    pccam_up(&p, 320, 240, 50);
    QMV_recorder_cmd(MW_REC_SET_VIDEO_ONLY, p.pipe, k.select);
    const uint64_t t0 = movrig::now_ms();
    start = to_state(p.pipe, MW_REC_TO_STATE_6);
    during = state_of(p.pipe);
    dly_tsk(2000);
    stop = to_state(p.pipe, MW_REC_TO_STATE_0);
    ms = movrig::now_ms() - t0;
    after = state_of(p.pipe);
    dly_tsk(50);
    closed = pccam_stream_closed();
  });
  g_host = nullptr;
  std::remove(mic.c_str());
  const std::string log = dcfrig::log();
  ASSERT_EQ(start, 0) << log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
  EXPECT_EQ(during, static_cast<int>(PCCAM_REC_STREAM));
  EXPECT_EQ(stop, 0);
  EXPECT_EQ(after, 0);
  EXPECT_EQ(closed, 1u) << "the stream is closed after the stop";
  EXPECT_EQ(host.other, 0u);
  std::printf("pictures %zu, sound %zu bytes in %zu blocks, streamed %llu ms, tone %.3f\n", host.pictures.size(),
              host.pcm.size(), static_cast<size_t>(host.audio_blocks), static_cast<unsigned long long>(ms),
              tone_share(host.pcm, 1000.0));
  if (k.pictures) {
    // About 30 a second; the first ones wait for the preview.
    EXPECT_GE(host.pictures.size(), 45u) << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    for (size_t i = 0; i < host.pictures.size(); ++i) {
      const std::string f = fstest::scratch("pccam_frame.jpg");
      fstest::write_file(f, host.pictures[i]);
      const std::string out = run("djpeg -pnm '" + f + "' | head -c 16", &rc);
      ASSERT_EQ(rc, 0) << "picture " << i;
      ASSERT_NE(out.find("320 240"), std::string::npos) << "picture " << i << ": " << out;
      std::remove(f.c_str());
    }
  } else {
    EXPECT_TRUE(host.pictures.empty());
  }
  if (k.sound) {
    const std::string raw = fstest::scratch("pccam_pcm.raw");
    fstest::write_file(raw, host.pcm);
    const std::string samples = run("sox -t raw -r 48000 -c 2 -e signed -b 16 '" + raw + "' -n stat 2>&1", &rc);
    std::remove(raw.c_str());
    EXPECT_EQ(rc, 0) << samples;
    // The sound of the streaming's time (the audio starts a period after the
    // encoder, and the last block may stay in the encoder).
    const double seconds = static_cast<double>(host.pcm.size()) / (48000.0 * 4);
    EXPECT_GT(seconds, 1.5) << samples;
    EXPECT_LE(seconds, static_cast<double>(ms) / 1000.0 + 0.1) << samples;
    EXPECT_GT(tone_share(host.pcm, 1000.0), 0.8) << "the microphone's 1 kHz tone";
    EXPECT_LT(tone_share(host.pcm, 440.0), 0.05);
  } else {
    EXPECT_TRUE(host.pcm.empty());
  }
}

const Case kCases[] = {
    {"pictures_and_sound", 0, true, true},
    {"pictures_only", 1, true, false},
    {"sound_only", 2, false, true},
};
INSTANTIATE_TEST_SUITE_P(Select, PccamStream, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// The command table at its edges, on a pipeline that never streams.
TEST(PccamCommands, EdgesOfTheTable) {
  const std::string mic = make_mic("pccam_commands");
  ASSERT_FALSE(mic.empty()) << "sox makes the microphone signal";
  movrig::run_machine("pccam_commands", mic, 320, 240, [] {
    Pipe p;
    pccam_up(&p, 320, 240, 50);
    const uint32_t pipe = p.pipe;
    EXPECT_EQ(mw_pccam_recorder_init(), -1) << "once";
    // A buffer-size request of an unknown type.
    const uint32_t bad[6] = {4, 0x10000, 0, 0x1000, 0, 0};
    EXPECT_EQ(QMV_recorder_cmd(MW_REC_SET_BUFFER_SIZE, pipe, mw_arg_of(bad)), -1);
    // Sizes beyond the IAV buffer are refused and the old ones kept.
    const uint32_t mjpeg[6] = {3, 0x40000, 0x20000, 0x1000, 0, 0};
    EXPECT_EQ(QMV_recorder_cmd(MW_REC_SET_BUFFER_SIZE, pipe, mw_arg_of(mjpeg)), 0);
    const uint32_t huge[6] = {3, 0xfffff000u, 0x20000, 0x1000, 0, 0};
    EXPECT_EQ(QMV_recorder_cmd(MW_REC_SET_BUFFER_SIZE, pipe, mw_arg_of(huge)), -1);
    EXPECT_EQ(rec_pccam_ctx(0)->mjpeg_size, 0x40000u);
    // The frame rate: code 2 with field scan gives 120; code 0 gives 30.
    rec_pccam_ctx(0)->pipe->stream[0]->rate_code = 2;
    rec_pccam_ctx(0)->pipe->stream[0]->scan = 2;
    EXPECT_EQ(QMV_recorder_cmd(MW_REC_GET_FRAME_RATE, pipe, 0), 120);
    rec_pccam_ctx(0)->pipe->stream[0]->rate_code = 0;
    rec_pccam_ctx(0)->pipe->stream[0]->scan = 1;
    EXPECT_EQ(QMV_recorder_cmd(MW_REC_GET_FRAME_RATE, pipe, 0), 30);
    // The audio rate code by the codec byte.
    const uint32_t ac3[6] = {0x50, 0, 48000, 2, 16, 192000};
    QMV_recorder_cmd(MW_REC_SET_AUDIO_ENCODE, pipe, mw_arg_of(ac3));
    EXPECT_EQ(QMV_recorder_cmd(MW_REC_GET_AUDIO_RATE_CODE, pipe, 0), 32);
    // No MJPEG beside a movie that is not recording.
    EXPECT_EQ(QMV_recorder_cmd(MW_REC_START_MJPEG_CAPTURE, pipe, 0), -1);
    EXPECT_EQ(QMV_recorder_cmd(MW_REC_STOP_MJPEG_CAPTURE, pipe, 0), -1);
    // A code the kind does not know changes nothing and answers 0.
    const uint8_t flags[4] = {1, 0, 0, 0};
    EXPECT_EQ(QMV_recorder_cmd(MW_REC_SET_STREAM_FLAGS, pipe, mw_arg_of(flags)), 0);
  });
  std::remove(mic.c_str());
}

}  // namespace
