// The audio core on the simulated SoC: WM8978 over I2C (bytes on the wire
// and the shadow), the rate table and clocks, and the recording path: a
// sox-made WAV on the DAI receive side through the input task into PCM and
// IMA ADPCM frames of the encode task, checked bit for bit and with ffmpeg.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "sim/board/wm8978.h"
#include "sim/hal/hal_host.h"
#include "sim/harness/harness.h"
#include "sim/soc/board_io.h"
#include "sim/soc/dai.h"
#include "sim/soc/dma.h"
#include "sim/soc/idc.h"
#include "src/arch/arch.h"
#include "src/audio/dec/adec_ctrl.h"
#include "src/audio/enc/aenc_aac.h"
#include "src/audio/enc/aenc_ac3.h"
#include "src/audio/enc/aenc_adpcm.h"
#include "src/audio/enc/aenc_setup.h"
#include "src/audio/enc/aenc_task.h"
#include "src/audio/enc/ain_task.h"
#include "src/audio/audio_calib.h"
#include "src/audio/chip/audio_clk.h"
#include "src/audio/audio_event.h"
#include "src/audio/audio_src.h"
#include "src/audio/audio_task.h"
#include "src/audio/dec/aout_task.h"
#include "src/audio/beep.h"
#include "src/audio/chip/codec_chip.h"
#include "src/audio/chip/codec_wm8978.h"
#include "src/audio/chip/dai.h"
#include "src/audio/chip/dai_dma.h"
#include "src/base/printk.h"
#include "src/audio/iav_audio.h"
#include "src/iav/iav_audio_obj.h"
#include "src/iav/iavobj.h"
#include "src/init/board.h"
#include "src/base/mem_map.h"
#include "src/mwcore/mqueue.h"
#include "src/drivers/dma.h"
#include "src/drivers/gpio.h"
#include "src/drivers/hal_call.h"
#include "src/drivers/bus/idc.h"
#include "src/drivers/irq.h"
#include "src/drivers/sys_timer.h"

#include "tests/audio/audio_board_rig.h"
#include "tests/support/param_name.h"
#include "tests/support/shell_out.h"

namespace {

const std::string& log() { return audiorig::log(); }
using audiorig::Board;

// Boots a rig with DMA, I2C (the WM8978 on bus 2), the DAI and the HAL,
// starts the audio module and runs body.
void run(const std::function<void(Board&)>& body, const std::function<void(Board&)>& prepare = {}) {
  audiorig::run_board(
      [&](Board& b) {
        b.codec->clear_log();
        ASSERT_EQ(iav_buf_pool_init(2u << 20), 0);  // the audio IAV objects' rings
        body(b);
      },
      prepare, 120 * sim::kSec);
}

aucodec_t* codec() { return aucodec_slot(0); }

TEST(AudioCodec, Wm8978BytesOnTheI2cBus) {
  run([](Board& b) {
    aucodec_t* c = codec();
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->regs, nullptr) << log();
    // The start-up initialised the chip: R4 its reset value, R14 the
    // high-pass filter, R7 the 48 kHz code.
    c->ops.write_reg(c, 10, 0x140);
    ASSERT_EQ(b.codec->log().size(), 1u);
    EXPECT_EQ(b.codec->log()[0][0], 0x15);
    EXPECT_EQ(b.codec->log()[0][1], 0x40);
    b.codec->clear_log();
    EXPECT_EQ(c->ops.write_reg(c, 58, 0x1), 0);
    EXPECT_TRUE(b.codec->log().empty());
    c->ops.set_dai_format(c, 4, 3);
    EXPECT_EQ(b.codec->reg(4), 0x050);
    EXPECT_EQ(c->regs[4], 0x050);
    c->ops.set_dai_format(c, 4, 1);
    EXPECT_EQ(b.codec->reg(4), 0x010);
    EXPECT_NE(log().find("not supported resolution now"), std::string::npos);
    struct RateCode {
      uint32_t rate, code;
    };
    for (RateCode rc : {RateCode{8000, 0x0a},
                        {11025, 0x08},
                        {12000, 0x08},
                        {16000, 0x06},
                        {22050, 0x04},
                        {24000, 0x04},
                        {32000, 0x02},
                        {44100, 0},
                        {48000, 0},
                        {96000, 0}}) {
      c->ops.set_sample_rate(c, rc.rate);
      EXPECT_EQ(b.codec->reg(7) & 0x0eu, rc.code) << rc.rate;
      EXPECT_EQ(c->regs[7], b.codec->reg(7));
    }
    EXPECT_NE(log().find("not supported frequency"), std::string::npos);
    // Line in then microphone: R46 keeps bit 8 from the line-in value.
    c->ops.line_in_on(c);
    c->ops.mic_in_on(c);
    EXPECT_EQ(b.codec->reg(46) & 0x100u, 0x100u);
    EXPECT_EQ(b.codec->reg(44), 0x033);
    const uint16_t r45 = b.codec->reg(45);
    c->ops.set_input_gain(c, 0x20);
    EXPECT_EQ(b.codec->reg(45), (r45 & 0x1c0u) | 0x20u);
    EXPECT_EQ(b.codec->reg(46) & 0x100u, 0x100u);
    EXPECT_EQ(aucodec_mclk_ratio(48000), 256);
    EXPECT_EQ(aucodec_pll_hz(44100), 11289600u);
  });
}

TEST(AudioCodec, RateTableAndClocks) {
  run([](Board& b) {
    struct Case {
      uint32_t rate, dir, dai_rate, family, divider, ratio;
    };
    for (Case c : {Case{44100, 1, 44100, 1, 1, 1},
                   {11025, 0, 11025, 1, 7, 4},
                   {50000, 1, 48000, 0, 0, 1},
                   {8000, 0, 8000, 2, 8, 4},
                   {96000, 1, 96000, 0, 0, 1}}) {
      audio_set_sample_rate(c.rate, c.dir);
      EXPECT_EQ(audio_get_dai_rate(), c.dai_rate) << c.rate;
      EXPECT_EQ(dai_cfg()->clk->family, c.family) << c.rate;
      EXPECT_EQ(dai_cfg()->clk->divider, c.divider) << c.rate;
      EXPECT_EQ(aenc_flow()->rate_ratio, c.ratio) << c.rate;
      if (c.dai_rate <= 48000) {
        EXPECT_EQ(b.dai->sample_rate(), c.dai_rate) << "the link runs at the rate";
      }
    }
    audio_set_sample_rate(24000, 0);
    EXPECT_EQ(audio_frame_pts_ticks(0x20), 3840u);
    audio_set_pll_mode(7);
    EXPECT_EQ(dai_cfg()->clk->source, 0u);
    EXPECT_NE(log().find("Audio PLL: Unsupported PLL Mode, use 27MHz Crystal"), std::string::npos);
    EXPECT_EQ(aucodec_check_rate(7999, nullptr), 48000u);
    EXPECT_EQ(dai_bclk_divider(1, 64), 1u);
    EXPECT_EQ(dai_bclk_divider(1, 32), 3u);
  });
}

TEST(AudioInput, FadeStepsFromTheirDurations) {
  run([](Board&) {
    audio_set_sample_rate(48000, 0);
    ain_ctx()->enc_type = 0x20;  // AAC
    ain_set_fade_steps(200, 2000);
    EXPECT_EQ(ain_ctx()->fade_in_step, 3603u);
    EXPECT_EQ(ain_ctx()->fade_out_step, 364u);
    ain_set_fade_steps(100, 4096);
    EXPECT_EQ(ain_ctx()->fade_in_step, 0x7fffu);
    EXPECT_EQ(ain_ctx()->fade_out_step, 21u * 8u);
  });
}

// ---- recording ----

// Scratch files carry the process id: ctest runs the tests side by side.
// Every name handed out is removed when the process ends, a failed test's
// files too.
struct ScratchFiles {
  std::vector<std::string> names;
  ~ScratchFiles() {
    for (const auto& n : names) std::remove(n.c_str());
  }
};
ScratchFiles& scratch_files() {
  static ScratchFiles s;
  return s;
}
std::string tmp(const std::string& name) {
  std::string path = ::testing::TempDir() + std::to_string(static_cast<long>(getpid())) + "_" + name;
  scratch_files().names.push_back(path);
  return path;
}

// Why the last sox() failed.
std::string g_sox_why;

bool sox(const std::string& out, uint32_t rate, unsigned ch, unsigned bits, double seconds) {
  const std::string cmd = "sox -n -r " + std::to_string(rate) + " -c " + std::to_string(ch) + " -b " +
                          std::to_string(bits) + " " + out + " synth " + std::to_string(seconds) +
                          " sine 440 sine 1000 gain -3";
  g_sox_why.clear();
  int rc = 0;
  vtest::run_noting("sox", "sox", cmd, &g_sox_why, &rc);
  return rc == 0;
}

std::vector<int32_t> wav_samples(const std::string& path, unsigned& bits) {
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<int32_t> s;
  size_t p = 12;
  bits = 16;
  while (p + 8 <= b.size()) {
    const uint32_t len = b[p + 4] | b[p + 5] << 8 | b[p + 6] << 16 | static_cast<uint32_t>(b[p + 7]) << 24;
    if (!std::memcmp(&b[p], "fmt ", 4)) bits = b[p + 8 + 14];
    if (!std::memcmp(&b[p], "data", 4)) {
      const unsigned bps = bits / 8;
      for (size_t i = p + 8; i + bps <= p + 8 + len && i + bps <= b.size(); i += bps) {
        uint32_t v = 0;
        for (unsigned k = 0; k < bps; ++k) v |= static_cast<uint32_t>(b[i + k]) << (8 * k);
        if (v & (1u << (bits - 1))) v |= ~0u << bits;
        s.push_back(static_cast<int32_t>(v));
      }
      break;
    }
    p += 8 + len + (len & 1u);
  }
  return s;
}

// Waits (at most 50 x 10 ms) until the encode and input tasks are both
// back at ready, as the recorder does before it stops and releases them.
bool wait_both_ready() {
  uint8_t se = 0xff, si = 0xff;
  for (int t = 0; t < 50 && (se != AENC_READY || si != AIN_READY); ++t) {
    dly_tsk(10);
    aenc_get_state(&se);
    ain_get_state(&si);
  }
  return se == AENC_READY && si == AIN_READY;
}

// The recording's audio IAV object (purpose 2), as the recorder's mux
// reads it: the oldest descriptor, its bytes, its removal.
struct AudioObject {
  uint32_t id = 0;
  void make(uint8_t type, uint32_t descs) {
    drop();
    const uint32_t frame = audio_get_enc_frame_size(type);
    EXPECT_EQ(iavobj_set_audio_frame_size(0, frame), 0);
    id = iavobj_create(descs * frame, descs * 32u);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(iavobj_set_purpose(2, id), 0);
  }
  template <class F>
  void take(F&& got) {
    while (id && iavobj_get_avail_desc_count(id) > 0) {
      const uint8_t* d = static_cast<const uint8_t*>(dram_ptr(iavobj_peek_next_frame(id, 1)));
      auto w = [d](int i) {
        return uint32_t(d[4 * i]) | d[4 * i + 1] << 8 | d[4 * i + 2] << 16 | uint32_t(d[4 * i + 3]) << 24;
      };
      const uint32_t size = w(3) >> 8;
      const uint8_t* p = static_cast<const uint8_t*>(dram_ptr(w(2)));
      got(w(0), size == AENC_EOS_SIZE ? nullptr : p, size == AENC_EOS_SIZE ? 0 : size);
      iavobj_remove_next_frame(id);
    }
  }
  // A whole recording through the IAV calls: start, `periods` takes 20 ms
  // apart, stop, then takes until the end-of-stream frame (at most 1 s).
  // Every frame, the end's too, goes to got; *eos tells whether the end came.
  template <class F>
  void record(int periods, F&& got, bool* eos) {
    *eos = false;
    auto each = [&](uint32_t no, const uint8_t* p, uint32_t size) {
      if (no == AENC_EOS_FRAME) *eos = true;
      got(no, p, size);
    };
    ASSERT_EQ(iav_audio_enc_start(), 0);
    for (int t = 0; t < periods; ++t) {
      dly_tsk(20);
      take(each);
    }
    ASSERT_EQ(iav_audio_enc_stop(), 0);
    for (int t = 0; t < 50 && !*eos; ++t) {
      dly_tsk(20);
      take(each);
    }
  }
  void drop() {
    if (id) iavobj_delete(id);
    id = 0;
  }
};

struct Recording {
  std::vector<std::vector<uint8_t>> frames;
  bool eos = false;
  uint32_t first_frame_no = 0;
  uint32_t stop_descs = 0;  // DMA completions between the stop and the chain end
};

// Sets up one capture of type at rate, channels, bits; runs the WAV through
// and stops; collects the frames of the bitstream object.
// How a capture is run.
struct RecOpts {
  uint32_t start_offset = 0;      // samples of delay at the start
  bool muted = false;             // start capture muted (0x0307)
  uint32_t descs = 64;            // descriptors of the bitstream object
  bool mux_task = false;          // the frames are taken by a task at the mux's priority (100)
  uint32_t stop_after = 0;        // stop as soon as this many DMA buffers completed (0: after the audio)
  aenc_calib_t* calib = nullptr;  // calibration words of the encoder
  unsigned dai_channels = 2;      // channels on the link (2, 4 or 6)
};

// Samples per frame of the type: the AAC preset's for AAC.
uint32_t rec_frame_samples(uint8_t type) {
  const uint32_t idx = audio_type_index(type);
  return idx == 2 ? aenc_aac_presets[(type & 0xfu) < 3 ? type & 0xfu : 0].frame_samples : audio_rec_frame_samples(idx);
}

// Sets up one capture of type at rate, channels, bits; runs the WAV through
// and stops; collects the frames of the bitstream object.
Recording record(Board& b, uint8_t type, uint32_t rate, unsigned ch, unsigned bits, uint32_t frames_of_audio,
                 RecOpts opt = {}) {
  Recording rec;
  const uint32_t idx = audio_type_index(type);
  const uint32_t fs = rec_frame_samples(type);
  const bool w24 = bits == 24;
  // The ring holds 32-bit samples for 24-bit PCM and for AC-3.
  const bool ring32 = w24 || idx == 5;
  dai_cfg()->resolution = w24 ? 3 : 0;
  audio_set_sample_rate(rate, AUDIO_DIR_IN);
  aenc_ctx_t* e = aenc_ctx();
  ain_ctx_t* a = ain_ctx();
  a->enc_type = type;
  a->frame_samples = fs;
  a->capture_channels = static_cast<uint8_t>(ch);
  a->channels = a->out_channels = static_cast<uint8_t>(opt.dai_channels);
  // Six channels: 3/2 with the LFE channel on the link and in the ring.
  a->dai_mode = a->capture_mode = opt.dai_channels == 6 ? 0x17 : 0;
  dai_set_channels(opt.dai_channels / 2 - 1);
  a->out_16bit = ring32 ? 0 : 1;
  a->rate = rate;
  a->start_offset = opt.start_offset;
  e->type = type;
  e->rate = rate;
  e->frame_samples = fs;
  e->in_channels = e->out_channels = static_cast<uint8_t>(ch);
  e->pcm_bits = bits;
  e->calib = opt.calib;
  EXPECT_EQ(aenc_flow_mem_alloc(type, fs, ch, ring32 ? 4 : 2), 0);
  a->ring_units = aenc_flow()->pcm_ring_bytes / 16u;
  ain_effect_defaults();
  ain_set_fade_steps(0, 0);  // no ramps: the samples pass unchanged
  // The recording's audio IAV object: descs descriptors, as many frame
  // slots of the type's largest frame.
  static AudioObject obj;
  obj.make(type, opt.descs);
  e->iav_obj = obj.id;
  const audio_task_ids_t* ai = audio_task_ids(AUDIO_TASK_AIN);
  const audio_task_ids_t* ei = audio_task_ids(AUDIO_TASK_ENC);
  static Recording* g_rec;
  g_rec = &rec;
  static void (*drain)() = [] {
    obj.take([](uint32_t frame_no, const uint8_t* p, uint32_t size) {
      if (frame_no == AENC_EOS_FRAME) {
        g_rec->eos = true;
      } else {
        if (g_rec->frames.empty()) g_rec->first_frame_no = frame_no;
        g_rec->frames.emplace_back(p, p + size);
      }
    });
  };
  ID mux = 0;
  if (opt.mux_task) {
    // The recorder's mux takes the frames at its own, lower priority.
    static uint8_t stack[8192];
    const T_CTSK c{TA_HLNG,
                   0,
                   reinterpret_cast<FP>(+[](VP_INT) {
                     for (;;) {
                       drain();
                       dly_tsk(5);
                     }
                   }),
                   100,
                   sizeof(stack),
                   stack};
    mux = acre_tsk(&c);
    EXPECT_GT(mux, 0);
    act_tsk(mux);
  }
  audio_msg_send(ei->queue, ei->pool, 0x0200, 0, 0);
  audio_msg_send(ai->queue, ai->pool, 0x0300, 0, 0);
  audio_msg_send(ai->queue, ai->pool, opt.muted ? 0x0307 : 0x0302, 0, 0);
  // The link's own rate: the codec has no clocks for 64, 88.2 and 96 kHz,
  // which then run at the 48 kHz fallback.
  const uint32_t link = b.dai->sample_rate() ? b.dai->sample_rate() : rate;
  const uint32_t ms = frames_of_audio * fs * 1000u / link + 100;
  for (uint32_t t = 0; t < ms; t += opt.stop_after ? 1 : 20) {
    dly_tsk(opt.stop_after ? 1 : 20);
    if (!mux) drain();
    uint32_t done = 0;
    dai_rx_dma_get_done(&done);
    if (opt.stop_after && done >= opt.stop_after) break;
  }
  uint32_t done_before = 0;
  dai_rx_dma_get_done(&done_before);
  audio_msg_send(ai->queue, ai->pool, 0x0303, 0, 0);
  for (int t = 0; t < 100 && !rec.eos; ++t) {
    dly_tsk(20);
    if (!mux) drain();
  }
  for (int t = 0; t < 10; ++t) {
    uint8_t st = 0;
    ain_get_state(&st);
    if (st == AIN_READY) break;
    dly_tsk(20);
  }
  uint32_t done_after = 0;
  dai_rx_dma_get_done(&done_after);
  rec.stop_descs = done_after - done_before;
  if (mux) {
    ter_tsk(mux);
    del_tsk(mux);
  }
  drain();
  audio_msg_send(ai->queue, ai->pool, 0x0304, 0, 0);
  audio_msg_send(ei->queue, ei->pool, 0x0203, 0, 0);
  dly_tsk(50);
  aenc_flow_mem_free();
  obj.drop();
  a->channels = a->out_channels = 2;
  a->dai_mode = a->capture_mode = 0;
  dai_set_channels(0);
  e->iav_obj = 0;
  a->start_offset = 0;
  e->calib = nullptr;
  return rec;
}

// The samples of 16-bit PCM frames.
std::vector<int32_t> pcm16(const Recording& rec) {
  std::vector<int32_t> got;
  for (const auto& f : rec.frames)
    for (size_t i = 0; i + 2 <= f.size(); i += 2) got.push_back(static_cast<int16_t>(f[i] | f[i + 1] << 8));
  return got;
}

struct PcmCase {
  uint32_t rate;
  unsigned ch, bits;
};

class PcmCapture : public ::testing::TestWithParam<PcmCase> {};

TEST_P(PcmCapture, FramesConcatenateToTheInput) {
  const PcmCase pc = GetParam();
  const std::string wav =
      tmp("acore_in_" + std::to_string(pc.rate) + "_" + std::to_string(pc.ch) + "_" + std::to_string(pc.bits) + ".wav");
  ASSERT_TRUE(sox(wav, pc.rate, pc.ch, pc.bits, 0.25)) << g_sox_why;
  unsigned bits = 0;
  const std::vector<int32_t> in = wav_samples(wav, bits);
  ASSERT_EQ(bits, pc.bits);
  run(
      [&](Board& b) {
        const uint32_t frames = static_cast<uint32_t>(in.size() / pc.ch / 1024u) + 2u;
        const Recording rec = record(b, 0x00, pc.rate, pc.ch, pc.bits, frames);
        ASSERT_FALSE(rec.frames.empty()) << log();
        EXPECT_TRUE(rec.eos) << "the end-of-stream descriptor";
        EXPECT_EQ(rec.first_frame_no, 1u);
        EXPECT_LE(rec.stop_descs, 4u) << "the ring ends within 3 descriptors of the stop";
        std::vector<int32_t> got;
        const unsigned bps = pc.bits / 8;
        for (const auto& f : rec.frames)
          for (size_t i = 0; i + bps <= f.size(); i += bps) {
            uint32_t v = 0;
            for (unsigned k = 0; k < bps; ++k) v |= static_cast<uint32_t>(f[i + k]) << (8 * k);
            if (v & (1u << (pc.bits - 1))) v |= ~0u << pc.bits;
            got.push_back(static_cast<int32_t>(v));
          }
        ASSERT_GE(got.size(), in.size()) << "every input sample was captured";
        for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(got[i], in[i]) << "sample " << i;
        for (size_t i = in.size(); i < got.size(); ++i) ASSERT_EQ(got[i], 0) << "silence after the input";
        EXPECT_EQ(audio_msg_irq_lost(), 0u);
      },
      [&](Board& b) { ASSERT_TRUE(b.dai->load_microphone_wav(wav)); });
}

std::string pcm_name(const ::testing::TestParamInfo<PcmCase>& i) {
  return std::to_string(i.param.rate) + "Hz_" + (i.param.ch == 1 ? "mono" : "stereo") + "_" +
         std::to_string(i.param.bits) + "bit";
}

INSTANTIATE_TEST_SUITE_P(Rates, PcmCapture,
                         ::testing::Values(PcmCase{48000, 2, 16}, PcmCase{44100, 1, 16}, PcmCase{32000, 2, 24},
                                           PcmCase{8000, 1, 24}, PcmCase{16000, 2, 16}, PcmCase{22050, 2, 16},
                                           PcmCase{11025, 1, 16}, PcmCase{12000, 2, 16}, PcmCase{24000, 1, 16},
                                           PcmCase{48000, 1, 24}, PcmCase{64000, 2, 16}, PcmCase{88200, 1, 16},
                                           PcmCase{96000, 2, 24}),
                         pcm_name);

// ---- IMA ADPCM ----

void put_le(std::vector<uint8_t>& b, uint32_t v, unsigned n) {
  for (unsigned i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The frames as a WAV file of format 0x11 (2041 samples per block).
std::vector<uint8_t> adpcm_wav(const std::vector<std::vector<uint8_t>>& frames, uint32_t rate, unsigned ch) {
  std::vector<uint8_t> data;
  for (const auto& f : frames) data.insert(data.end(), f.begin(), f.end());
  const uint32_t align = 1024u * ch;
  std::vector<uint8_t> b;
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  put_le(b, static_cast<uint32_t>(4 + 8 + 20 + 8 + 4 + 8 + data.size()), 4);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put_le(b, 20, 4);
  put_le(b, 0x11, 2);
  put_le(b, ch, 2);
  put_le(b, rate, 4);
  put_le(b, rate * align / 2041u, 4);
  put_le(b, align, 2);
  put_le(b, 4, 2);
  put_le(b, 2, 2);
  put_le(b, 2041, 2);
  b.insert(b.end(), {'f', 'a', 'c', 't'});
  put_le(b, 4, 4);
  put_le(b, static_cast<uint32_t>(frames.size() * 2041u), 4);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  put_le(b, static_cast<uint32_t>(data.size()), 4);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

struct AdpcmCase {
  uint32_t rate;
  unsigned ch;
};

class AdpcmCapture : public ::testing::TestWithParam<AdpcmCase> {};

TEST_P(AdpcmCapture, FfmpegDecodesTheBlocksAsOurDecoderDoes) {
  const AdpcmCase ac = GetParam();
  const std::string wav = tmp("acore_adpcm_in_" + std::to_string(ac.rate) + "_" + std::to_string(ac.ch) + ".wav");
  ASSERT_TRUE(sox(wav, ac.rate, ac.ch, 16, 0.4)) << g_sox_why;
  unsigned bits = 0;
  const std::vector<int32_t> in = wav_samples(wav, bits);
  run(
      [&](Board& b) {
        const uint32_t frames = static_cast<uint32_t>(in.size() / ac.ch / 2041u) + 2u;
        const Recording rec = record(b, 0x60, ac.rate, ac.ch, 16, frames);
        ASSERT_GE(rec.frames.size(), frames - 1) << log();
        for (const auto& f : rec.frames) ASSERT_EQ(f.size(), 1024u * ac.ch) << "one block per frame";
        // Our decoder.
        std::vector<int16_t> ours;
        for (const auto& f : rec.frames) {
          std::vector<int16_t> blk(2048u * ac.ch);
          const uint32_t n = adpcm_decode_block(f.data(), static_cast<uint32_t>(f.size()), ac.ch, blk.data());
          ASSERT_EQ(n, 2041u);
          ours.insert(ours.end(), blk.begin(), blk.begin() + 2041 * ac.ch);
        }
        // ffmpeg's.
        const std::string aw = tmp("acore_adpcm_" + std::to_string(ac.rate) + "_" + std::to_string(ac.ch) + ".wav");
        const std::string raw = tmp("acore_adpcm_" + std::to_string(ac.rate) + "_" + std::to_string(ac.ch) + ".s16");
        const std::vector<uint8_t> w = adpcm_wav(rec.frames, ac.rate, ac.ch);
        std::ofstream(aw, std::ios::binary)
            .write(reinterpret_cast<const char*>(w.data()), static_cast<std::streamsize>(w.size()));
        const std::string cmd = "ffmpeg -nostdin -v error -y -c:a adpcm_ima_wav -i " + aw + " -f s16le " + raw;
        VTEST_ASSERT_TOOL_RUNS("ffmpeg", "ffmpeg", cmd);
        std::ifstream rf(raw, std::ios::binary);
        std::vector<char> rb((std::istreambuf_iterator<char>(rf)), std::istreambuf_iterator<char>());
        ASSERT_EQ(rb.size(), ours.size() * 2);
        EXPECT_EQ(std::memcmp(rb.data(), ours.data(), rb.size()), 0) << "ffmpeg and our decoder agree bit for bit";
        // Within the expected SNR of the input.
        double sig = 0, noise = 0;
        for (size_t i = 0; i < in.size() && i < ours.size(); ++i) {
          sig += double(in[i]) * in[i];
          noise += double(in[i] - ours[i]) * (in[i] - ours[i]);
        }
        const double snr = 10 * std::log10(sig / (noise + 1));
        EXPECT_GT(snr, 25.0) << "ADPCM SNR " << snr << " dB";
      },
      [&](Board& b) { ASSERT_TRUE(b.dai->load_microphone_wav(wav)); });
}

INSTANTIATE_TEST_SUITE_P(Rates, AdpcmCapture,
                         ::testing::Values(AdpcmCase{48000, 2}, AdpcmCase{32000, 1}, AdpcmCase{22050, 2}),
                         [](const ::testing::TestParamInfo<AdpcmCase>& i) {
                           return std::to_string(i.param.rate) + "Hz_" + (i.param.ch == 1 ? "mono" : "stereo");
                         });

TEST(AdpcmBlock, SizesAndHeaderWord) {
  adpcm_enc_obj_t o{};
  o.samples = 2041;
  o.channels = 2;
  std::vector<int16_t> in(2041 * 2, 0);
  in[0] = -2;
  std::vector<uint8_t> out(4096);
  EXPECT_EQ(adpcm_encode_block(&o, in.data(), out.data()), 2048u);
  EXPECT_EQ(out[0] | out[1] << 8, 0xfffe);
  EXPECT_EQ(out[2] | out[3] << 8, 0);
  adpcm_enc_obj_t m{};
  m.samples = 2041;
  m.channels = 1;
  EXPECT_EQ(adpcm_encode_block(&m, in.data(), out.data()), 1024u);
}

// ---- AAC and AC-3 through the encode task ----

std::vector<int16_t> read_s16(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<char> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<int16_t> s(b.size() / 2);
  if (!s.empty()) std::memcpy(s.data(), b.data(), s.size() * 2);
  return s;
}

// SNR in dB of out against in (interleaved, ch channels) at the lag of
// the decoder's output that matches best, over the input past its first
// and before its last 2048 samples (the coders' start-up and end).
double aligned_snr(const std::vector<int32_t>& in, const std::vector<int16_t>& out, unsigned ch, int* lag_out) {
  const long n = static_cast<long>(in.size() / ch), m = static_cast<long>(out.size() / ch);
  const long from = 2048, to = n - 2048;
  double best = -1e300;
  long lag = 0;
  for (long l = -2048; l <= 6144; ++l) {
    if (from + l < 0 || to + l > m) continue;
    double c = 0;
    for (long i = from; i < to; i += 4)
      for (unsigned k = 0; k < ch; ++k) c += double(in[i * ch + k]) * out[(i + l) * ch + k];
    if (c > best) best = c, lag = l;
  }
  double sig = 0, noise = 0;
  for (long i = from; i < to && i + lag < m; ++i)
    for (unsigned k = 0; k < ch; ++k) {
      const double x = in[i * ch + k], e = x - out[(i + lag) * ch + k];
      sig += x * x;
      noise += e * e;
    }
  if (lag_out) *lag_out = static_cast<int>(lag);
  return 10 * std::log10(sig / (noise + 1));
}

struct CodedCase {
  const char* name;
  uint8_t type;  // audio type code
  uint32_t rate;
  unsigned ch;
  uint32_t ac3_bitrate;  // bit/s of an AC-3 case
  double min_snr;        // dB after the decoder
};

std::string case_name(const CodedCase& c) { return c.name; }
VIREO_PARAM_PRINTER(CodedCase)

class CodedCapture : public ::testing::TestWithParam<CodedCase> {};

// A sox-made WAV through the DAI, the input task and the encode task into
// the library adapter of the type: the frames in the bitstream object are
// a stream that the outside decoders read back to the input.
TEST_P(CodedCapture, DecodersReadTheFramesBackToTheInput) {
  const CodedCase cc = GetParam();
  const bool ac3 = audio_type_index(cc.type) == 5;
  const std::string wav = tmp(std::string("acore_coded_in_") + cc.name + ".wav");
  const std::string stream = tmp(std::string("acore_coded_") + cc.name + (ac3 ? ".ac3" : ".aac"));
  const std::string raw = tmp(std::string("acore_coded_") + cc.name + ".s16");
  // AC-3 takes its two input channels from a stereo capture (mono codes
  // the left one).
  const unsigned cap_ch = ac3 ? 2 : cc.ch;
  // Sweeps: no period, so the decoder's delay is found without doubt;
  // sox's dither repeatable (-R), so every run codes the same input.
  const std::string mk = "sox -R -n -r " + std::to_string(cc.rate) + " -c " + std::to_string(cap_ch) + " -b 16 " + wav +
                         " synth 0.5 sine 200-3000 sine 3000-300 gain -4";
  const vtest::ToolRun made = vtest::run_tool(mk);
  ASSERT_TRUE(made.ok()) << vtest::tool_failure("sox", "sox", mk, made);
  unsigned bits = 0;
  const std::vector<int32_t> in = wav_samples(wav, bits);
  std::vector<std::vector<uint8_t>> frames;
  run(
      [&](Board& b) {
        aenc_ctx_t* e = aenc_ctx();
        ASSERT_NE(e->obj_aac, nullptr) << "the AAC parameter block is reached through the context";
        ASSERT_NE(e->obj_ac3, nullptr) << "the AC-3 parameter block is reached through the context";
        e->aac_transport = 1;  // ADTS
        if (ac3) {
          // What the recorder's set-up writes into the AC-3 block.
          ac3_enc_obj_t* o = e->obj_ac3;
          o->acmod = cc.ch == 1 ? 1 : 2;
          o->bitrate = cc.ac3_bitrate;
          o->in_channels = 2;
          o->coded_channels = static_cast<uint16_t>(cc.ch);
          o->drc = o->drc2 = 0;
          o->lfe = o->lfe_filter = o->host_mode = o->surround_delay = 0;
          o->swap = 1;
        }
        const uint32_t fs = rec_frame_samples(cc.type);
        const uint32_t frames_of_audio = static_cast<uint32_t>(in.size() / cap_ch / fs) + 2u;
        const Recording rec = record(b, cc.type, cc.rate, cap_ch, 16, frames_of_audio);
        ASSERT_GE(rec.frames.size(), frames_of_audio - 1)
            << log() << " AC-3 status " << aenc_ac3_last_status() << " errors " << e->obj_ac3->ac3_enc_error_bits;
        EXPECT_TRUE(rec.eos);
        EXPECT_EQ(rec.first_frame_no, 1u);
        EXPECT_EQ(*audio_task_err(AUDIO_TASK_ENC) & AENC_ERR_EMPTY_FRAME, 0u) << "every frame was coded";
        frames = rec.frames;
      },
      [&](Board& b) { ASSERT_TRUE(b.dai->load_microphone_wav(wav)); });
  ASSERT_FALSE(frames.empty());
  for (const auto& f : frames) {
    if (ac3) {
      ASSERT_GE(f.size(), 2u);
      EXPECT_EQ(f[0], 0x0b);
      EXPECT_EQ(f[1], 0x77);
      EXPECT_EQ(f.size(), cc.ac3_bitrate / 250u) << "1536 samples at the bit rate, 48 kHz";
    } else {
      ASSERT_GE(f.size(), 7u);
      EXPECT_EQ(f[0], 0xff);
      EXPECT_EQ(((f[3] & 3u) << 11) | (f[4] << 3) | (f[5] >> 5), f.size()) << "one ADTS frame per descriptor";
    }
  }
  {
    std::ofstream o(stream, std::ios::binary);
    for (const auto& f : frames)
      o.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
  }
  // For mono AC-3 the input's left channel is the reference.
  std::vector<int32_t> ref;
  for (size_t i = 0; i < in.size(); i += cap_ch) ref.push_back(in[i]);
  const std::vector<int32_t>& want = cap_ch != cc.ch ? ref : in;
  struct Decoder {
    const char* name;
    std::string cmd;
  };
  std::vector<Decoder> decoders;
  decoders.push_back({"ffmpeg", "ffmpeg -nostdin -v error -err_detect explode -y -f " +
                                    std::string(ac3 ? "ac3" : "aac") + " -i " + stream + " -f s16le " + raw});
  if (!ac3) decoders.push_back({"faad", "faad -q -f 2 -b 1 -o " + raw + " " + stream + " 2>&1"});
  for (const Decoder& d : decoders) {
    std::remove(raw.c_str());
    VTEST_ASSERT_TOOL_RUNS(d.name, d.name, d.cmd);  // each decoder's package has its name
    std::vector<int16_t> out = read_s16(raw);
    if (cc.ch == 1 && out.size() > want.size() * 3 / 2) {
      // faad writes a mono stream as two equal channels.
      for (size_t i = 0; 2 * i < out.size(); ++i) out[i] = out[2 * i];
      out.resize(out.size() / 2);
    }
    ASSERT_GE(out.size() + 4096u * cc.ch, want.size()) << d.name << " decoded the whole recording";
    int lag = 0;
    const double snr = aligned_snr(want, out, cc.ch, &lag);
    EXPECT_GT(snr, cc.min_snr) << d.name << " SNR " << snr << " dB at lag " << lag;
  }
}

INSTANTIATE_TEST_SUITE_P(Types, CodedCapture,
                         ::testing::Values(CodedCase{"aac_48k_stereo", 0x20, 48000, 2, 0, 30.0},
                                           CodedCase{"aac_32k_mono", 0x20, 32000, 1, 0, 30.0},
                                           CodedCase{"heaac_48k_stereo", 0x21, 48000, 2, 0, 20.0},
                                           CodedCase{"ac3_48k_stereo", 0x50, 48000, 2, 192000, 40.0},
                                           CodedCase{"ac3_48k_mono", 0x50, 48000, 1, 128000, 40.0}),
                         vtest::CaseName());

// Six channels on the link (channel code 2) through the input and encode
// tasks into 3/2 AC-3 with the LFE channel: ffprobe sees a 5.1 stream and
// every channel ffmpeg decodes is the input channel of the same place
// (WAV order front left, front right, centre, LFE, left and right surround,
// as ffmpeg's 5.1 order).
// The board values of a variant with a 3/2 + LFE input, for the boards
// started while it lives.
struct SixChannelBoard {
  SixChannelBoard() { audio_board_values()->in_chmode = 0x17; }
  ~SixChannelBoard() { audio_board_values()->in_chmode = 2; }
};

TEST(CodedCapture, SixChannelAc3WithLfeKeepsEveryChannelInItsPlace) {
  const std::string wav = tmp("acore_ac3_51_in.wav"), stream = tmp("acore_ac3_51.ac3"), raw = tmp("acore_ac3_51.s16");
  // One tone per channel (the LFE one well inside its 120 Hz band), a
  // sweep on the front left that fixes the decoder's delay.
  const std::string mk = "sox -n -r 48000 -c 6 -b 16 " + wav +
                         " synth 0.6 sine 150-400 sine 620 sine 910 sine 50 sine 1330 sine 1770 gain -8";
  const vtest::ToolRun made = vtest::run_tool(mk);
  ASSERT_TRUE(made.ok()) << vtest::tool_failure("sox", "sox", mk, made);
  unsigned bits = 0;
  const std::vector<int32_t> in = wav_samples(wav, bits);
  ASSERT_EQ(bits, 16u);
  std::vector<std::vector<uint8_t>> frames;
  // A board whose input is 3/2 with the LFE channel: its audio heap holds
  // a six-channel flow (this board's, made for two, does not).
  const SixChannelBoard six;
  run(
      [&](Board& b) {
        ac3_enc_obj_t* o = aenc_ctx()->obj_ac3;
        o->acmod = 7;
        o->bitrate = 448000;
        o->in_channels = 6;
        o->coded_channels = 6;
        o->drc = o->drc2 = 0;
        o->lfe = 1;
        o->lfe_filter = 0;  // the LFE tone keeps its phase
        o->host_mode = o->surround_delay = 0;
        o->swap = 1;
        const uint32_t frames_of_audio = static_cast<uint32_t>(in.size() / 6 / 1536) + 2u;
        RecOpts opt;
        opt.dai_channels = 6;
        const Recording rec = record(b, 0x50, 48000, 6, 16, frames_of_audio, opt);
        ASSERT_GE(rec.frames.size(), frames_of_audio - 1) << log() << " AC-3 status " << aenc_ac3_last_status();
        EXPECT_TRUE(rec.eos);
        frames = rec.frames;
      },
      [&](Board& b) { ASSERT_TRUE(b.dai->load_microphone_wav(wav)); });
  {
    std::ofstream f(stream, std::ios::binary);
    for (const auto& fr : frames) {
      ASSERT_EQ(fr.size(), 448000u / 250u) << "1536 samples at 448 kbit/s";
      ASSERT_EQ(fr[0], 0x0b);
      ASSERT_EQ(fr[1], 0x77);
      f.write(reinterpret_cast<const char*>(fr.data()), static_cast<std::streamsize>(fr.size()));
    }
  }
  const std::string probe = vtest::shell_out(
      "ffprobe -v error -show_entries stream=codec_name,channels,channel_layout "
      "-of default=nw=1 -f ac3 " +
      stream);
  EXPECT_NE(probe.find("codec_name=ac3"), std::string::npos) << "ffprobe (Debian package ffmpeg): " << probe;
  EXPECT_NE(probe.find("channels=6"), std::string::npos) << probe;
  EXPECT_NE(probe.find("channel_layout=5.1"), std::string::npos) << probe;
  const std::string dec = "ffmpeg -nostdin -v error -err_detect explode -y -f ac3 -i " + stream + " -f s16le " + raw;
  ASSERT_EQ(std::system(dec.c_str()), 0) << "ffmpeg (Debian package ffmpeg) must decode without an error";
  const std::vector<int16_t> out = read_s16(raw);
  ASSERT_GE(out.size() + 4096u * 6u, in.size());
  // The decoder's delay from the front left channel, then the normalised
  // correlation of every output channel with every input channel there:
  // each tone comes out in its own place and nowhere else.
  std::vector<int32_t> fl;
  std::vector<int16_t> fl_out;
  for (size_t i = 0; i < in.size(); i += 6) fl.push_back(in[i]);
  for (size_t i = 0; i < out.size(); i += 6) fl_out.push_back(out[i]);
  int lag = 0;
  aligned_snr(fl, fl_out, 1, &lag);
  const long n = static_cast<long>(in.size() / 6), m = static_cast<long>(out.size() / 6);
  for (unsigned o = 0; o < 6; ++o)
    for (unsigned k = 0; k < 6; ++k) {
      double xy = 0, xx = 0, yy = 0;
      for (long i = 2048; i < n - 2048 && i + lag < m; ++i) {
        const double x = in[i * 6 + k], y = out[(i + lag) * 6 + o];
        xy += x * y;
        xx += x * x;
        yy += y * y;
      }
      const double r = xy / std::sqrt(xx * yy + 1);
      if (o == k)
        EXPECT_GT(r, 0.95) << "output channel " << o << " carries its input (lag " << lag << ")";
      else
        EXPECT_LT(std::fabs(r), 0.2) << "output channel " << o << " carries input channel " << k;
    }
}

// The recorder's set-up on AC-3: the input's 1024-sample buffers feed
// 1536-sample frames; ffmpeg reads the object's frames back to the input.
TEST(CodedCapture, TheRecorderSetUpCodesAc3FromTheInputBuffers) {
  const std::string wav = tmp("acore_rec_ac3_in.wav"), stream = tmp("acore_rec_ac3.ac3"),
                    raw = tmp("acore_rec_ac3.s16");
  const std::string mk = "sox -n -r 48000 -c 2 -b 16 " + wav + " synth 0.5 sine 200-3000 sine 3000-300 gain -4";
  const vtest::ToolRun made = vtest::run_tool(mk);
  ASSERT_TRUE(made.ok()) << vtest::tool_failure("sox", "sox", mk, made);
  unsigned bits = 0;
  const std::vector<int32_t> in = wav_samples(wav, bits);
  std::vector<std::vector<uint8_t>> frames;
  run(
      [&](Board&) {
        aenc_setup_t rec{};
        rec.type = 0x50;
        rec.rate = 48000;
        rec.in_chmode = rec.capture_chmode = rec.enc_chmode = 2;
        rec.self_start = 1;
        rec.notify_interval = 1;
        rec.ac3_acmod = 2;
        rec.ac3_bitrate = 192000;
        rec.ac3_flags[7] = 1;  // byte swap
        AudioObject obj;
        obj.id = iavobj_create(32 * audio_get_enc_frame_size(0x50), 32 * 32);
        ASSERT_NE(obj.id, 0u);
        rec.iav_obj = obj.id;
        ASSERT_EQ(iav_audio_enc_setup(&rec), 0);
        EXPECT_EQ(ain_ctx()->frame_samples, 1024u);
        EXPECT_EQ(aenc_ctx()->frame_samples, 1536u);
        dly_tsk(50);
        bool eos = false;
        ASSERT_NO_FATAL_FAILURE(obj.record(
            40,
            [&](uint32_t no, const uint8_t* p, uint32_t size) {
              if (no != AENC_EOS_FRAME) frames.emplace_back(p, p + size);
            },
            &eos));
        EXPECT_TRUE(eos);
        wait_both_ready();
        EXPECT_EQ(aenc_ain_stop_release(), 0);
        obj.drop();
      },
      [&](Board& b) { ASSERT_TRUE(b.dai->load_microphone_wav(wav)); });
  ASSERT_GE(frames.size(), in.size() / 2 / 1536);
  {
    std::ofstream f(stream, std::ios::binary);
    for (const auto& fr : frames) {
      ASSERT_EQ(fr.size(), 192000u / 250u);
      f.write(reinterpret_cast<const char*>(fr.data()), static_cast<std::streamsize>(fr.size()));
    }
  }
  const std::string dec = "ffmpeg -nostdin -v error -err_detect explode -y -f ac3 -i " + stream + " -f s16le " + raw;
  ASSERT_EQ(std::system(dec.c_str()), 0) << "ffmpeg (Debian package ffmpeg) must decode without an error";
  int lag = 0;
  const double snr = aligned_snr(in, read_s16(raw), 2, &lag);
  EXPECT_GT(snr, 40.0) << "SNR " << snr << " dB at lag " << lag;
}

// ---- the audio heaps ----

// The board's heap: its size from the board configuration (two channels in
// and out, 16-bit samples, frames of 2041 and 2048 samples), logged with
// the fixed lines; the non-cache heap and its five DMA areas; the rings'
// descriptors in their areas. A six-channel AC-3 flow does not fit this
// board's heap: it is refused whole with its line, and a two-channel one
// still fits afterwards.
TEST(AudioHeap, SizedForTheBoardAndAFlowItCannotHoldIsRefusedWhole) {
  run([](Board&) {
    const audio_board_cfg_t* c = audio_board_cfg();
    EXPECT_EQ(c->max_channels, 2);
    EXPECT_EQ(c->max_enc_frame, 2041);
    EXPECT_EQ(c->max_dec_frame, 2048);
    EXPECT_EQ(c->sample_bits, 16);
    EXPECT_EQ(audio_cache_heap_bytes(c, 0), 678936u);
    const std::string& l = log();
    EXPECT_NE(l.find("Max audio allocate size(cache) = 678936"), std::string::npos) << l;
    EXPECT_NE(l.find("AIN_MAX_UPSMP_CNT=16 , AIN_MAX_UPSMP_LEVEL=7"), std::string::npos);
    EXPECT_NE(l.find("AIN_NUM_RX_BUFFER=16, AOUT_NUM_TX_BUFFER=16"), std::string::npos);
    EXPECT_NE(l.find("Global audio cachable heap is created successfully(" + std::to_string(audio_heap_id()) + ")"),
              std::string::npos);
    EXPECT_NE(
        l.find("Global audio non-cache heap is created successfully (" + std::to_string(audio_nc_heap_id()) + ")"),
        std::string::npos);
    EXPECT_EQ(aenc_flow()->mem_word & 0x200u, 0u) << "every start-up buffer was had";
    T_RMPL r{};
    ASSERT_EQ(ref_mpl(audio_heap_id(), &r), E_OK);
    EXPECT_GE(r.fblksz, 678936u - 64u) << "nothing taken at idle";
    for (uint32_t i = 0; i < AUDIO_DMA_AREAS; ++i) {
      ASSERT_NE(audio_dma_area(i), nullptr) << i;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(audio_dma_area(i)) % 8u, 0u);
      EXPECT_NE(dram_bus(audio_dma_area(i)), 0u) << "the DMA controller reaches it";
    }
    EXPECT_EQ(audio_dma_area_bytes(0), 1016u);
    EXPECT_EQ(audio_dma_area_bytes(1), 696u);
    // Six channels of 32-bit samples in 1536-sample frames: about 1.2 MB.
    audiorig::clear_log();
    dai_set_channels(2);
    EXPECT_EQ(aenc_flow_mem_alloc(0x50, 1536, 6, 4), -1);
    EXPECT_NE(log().find("audio encode flow mem allocation failed"), std::string::npos) << log();
    EXPECT_EQ(aenc_flow()->allocated, 0);
    EXPECT_EQ(aenc_flow()->pcm_ring, nullptr);
    EXPECT_NE(aenc_flow()->mem_word & AUDIO_MEM_ENC_RING, 0u) << "the receive ring did not fit";
    ASSERT_EQ(ref_mpl(audio_heap_id(), &r), E_OK);
    EXPECT_GE(r.fblksz, 678936u - 64u) << "what was had is given back";
    dai_set_channels(0);
    EXPECT_EQ(aenc_flow_mem_alloc(0x50, 1536, 2, 4), 0) << log();
    EXPECT_EQ(aenc_flow_mem_free(), 0);
    aenc_flow()->mem_word = 0;
  });
}

// A board with a 3/2 + LFE input sizes its heap for six channels, and the
// six-channel flow fits in it.
TEST(AudioHeap, ASixChannelBoardHoldsTheSixChannelFlow) {
  const SixChannelBoard six;
  run([](Board&) {
    EXPECT_EQ(audio_board_cfg()->max_channels, 6);
    EXPECT_EQ(audio_cache_heap_bytes(audio_board_cfg(), 0), 1532456u);
    dai_set_channels(2);
    EXPECT_EQ(aenc_flow_mem_alloc(0x50, 1536, 6, 4), 0) << log();
    EXPECT_EQ(aenc_flow_mem_free(), 0);
    dai_set_channels(0);
  });
}

// The external-codec flow on system pool 2: n slots of 8 x S bytes, each
// 8-byte aligned and one after the other inside the frame area; a second
// allocation replaces the first; a flow that cannot be had is not kept.
TEST(AudioHeap, TheExternalCodecFlowComesFromTheNonCachePool) {
  run([](Board&) {
    T_RMPL before{};
    ASSERT_EQ(ref_mpl(2, &before), E_OK);
    ASSERT_EQ(extaud_flow_mem_alloc(4, 128), 0);
    const extaud_flow_t* f = extaud_flow();
    EXPECT_EQ(f->allocated, 1);
    EXPECT_EQ(f->n, 4);
    ASSERT_NE(f->table64, nullptr);
    ASSERT_NE(f->table44, nullptr);
    for (uint32_t i = 0; i < 4; ++i) {
      const uint8_t* p = reinterpret_cast<const uint8_t*>(f->slots[i]);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8u, 0u) << i;
      EXPECT_GE(p, f->area);
      EXPECT_LE(p + 1024, f->area + 4 * (40 + 1024)) << i;
      if (i) {
        EXPECT_EQ(p - reinterpret_cast<const uint8_t*>(f->slots[i - 1]), 1024) << i;
      }
    }
    ASSERT_EQ(extaud_flow_mem_alloc(8, 64), 0) << "the first flow is released first";
    EXPECT_EQ(extaud_flow()->n, 8);
    EXPECT_EQ(extaud_flow_mem_free(), 0);
    T_RMPL after{};
    ASSERT_EQ(ref_mpl(2, &after), E_OK);
    EXPECT_EQ(after.fblksz, before.fblksz) << "everything given back";
    audiorig::clear_log();
    EXPECT_EQ(extaud_flow_mem_free(), 0);
    EXPECT_NE(log().find("external audio codec required mem had been released"), std::string::npos);
    *audio_task_err(AUDIO_TASK_EXT) = 0;
    EXPECT_EQ(extaud_flow_mem_alloc(255, 1u << 20), -1) << "2 GB";
    EXPECT_EQ(extaud_flow()->allocated, 0);
    EXPECT_EQ(extaud_flow()->table64, nullptr);
    EXPECT_NE(*audio_task_err(AUDIO_TASK_EXT) & 0x200u, 0u);
    ASSERT_EQ(ref_mpl(2, &after), E_OK);
    EXPECT_EQ(after.fblksz, before.fblksz);
    EXPECT_EQ(extaud_flow_mem_alloc(0, 64), -1);
  });
}

// ---- the up-sampler ----

std::vector<int32_t> upsample(const std::vector<int16_t>& x, uint32_t f, uint32_t frame, std::vector<int32_t>& hist) {
  audio_src_cfg_t cfg{f, 0, f == 2 ? audio_src_coef21 : audio_src_coef41, f == 2 ? 21u : 41u, hist.data()};
  audio_effect_t e{};
  e.param = &cfg;
  std::vector<int32_t> out;
  for (size_t at = 0; at + frame <= x.size(); at += frame) {
    std::vector<int32_t> in(frame), o(frame * f);
    for (uint32_t k = 0; k < frame; ++k)
      in[k] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(x[at + k])) << 16);
    e.hdr = audio_effect_hdr_t{in.data(), o.data(), 1, 1, frame, frame * f};
    audio_src_process(&e);
    out.insert(out.end(), o.begin(), o.end());
  }
  return out;
}

TEST(Upsampler, TwoFramesEqualOneLongFrame) {
  std::vector<int16_t> x(2048);
  for (size_t i = 0; i < x.size(); ++i)
    x[i] = static_cast<int16_t>(12000 * std::sin(i * 0.05) + 3000 * std::sin(i * 0.9));
  for (uint32_t f : {2u, 4u}) {
    std::vector<int32_t> h1(41, 0), h2(41, 0);
    const std::vector<int32_t> one = upsample(x, f, 1024, h1);
    const std::vector<int32_t> two = upsample(x, f, 512, h2);
    ASSERT_EQ(one.size(), two.size());
    EXPECT_EQ(one, two) << "factor " << f;
  }
}

TEST(Upsampler, CentreTapOnlyStuffsZerosAfterTheDelay) {
  int32_t coef[21] = {};
  coef[10] = 0x10000000;
  std::vector<int32_t> hist(21, 0);
  audio_src_cfg_t cfg{2, 0, coef, 21, hist.data()};
  std::vector<int32_t> in(64), out(128, 7);
  for (int k = 0; k < 64; ++k) in[k] = (k + 1) << 16;
  audio_effect_t e{};
  e.param = &cfg;
  e.hdr = audio_effect_hdr_t{in.data(), out.data(), 1, 1, 64, 128};
  audio_src_process(&e);
  for (int p = 0; p < 128; ++p) {
    const int q = p - 10;
    const int32_t want = (q >= 0 && q % 2 == 0) ? ((q / 2 + 1) << 16) : 0;
    ASSERT_EQ(out[p], want) << p;
  }
  cfg.factor = 0;
  std::vector<int32_t> keep = out;
  audio_src_process(&e);
  EXPECT_EQ(out, keep) << "factor 0 leaves the output";
}

TEST(Upsampler, SixteenToThirtyTwoKilohertzAgainstSox) {
  const std::string in = tmp("acore_src16k.wav"), ref = tmp("acore_src32k.wav");
  const std::string mk = "sox -n -r 16000 -c 1 -b 16 " + in + " synth 0.5 sine 440 sine 1500 gain -6";
  const vtest::ToolRun made = vtest::run_tool(mk);
  ASSERT_TRUE(made.ok()) << vtest::tool_failure("sox", "sox", mk, made);
  const std::string up = "sox " + in + " -r 32000 " + ref + " rate -v 2>/dev/null";
  ASSERT_EQ(std::system(up.c_str()), 0);
  unsigned bits = 0;
  const std::vector<int32_t> x32 = wav_samples(in, bits), r = wav_samples(ref, bits);
  std::vector<int16_t> x(x32.begin(), x32.end());
  std::vector<int32_t> hist(21, 0);
  const std::vector<int32_t> y = upsample(x, 2, 1000, hist);
  // Our output is delayed by 10 samples; compare the middle of the signal.
  double sig = 0, err = 0;
  for (size_t p = 2000; p + 2000 < r.size() && p + 10 < y.size(); ++p) {
    const double ours = (y[p + 10] >> 16);
    sig += double(r[p]) * r[p];
    err += (ours - r[p]) * (ours - r[p]);
  }
  const double snr = 10 * std::log10(sig / (err + 1e-9));
  EXPECT_GE(snr, 60.0) << "pass-band agreement with sox rate -v: " << snr << " dB";
}

// ---- the recording's edges and the mended faults ----

class Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    wav_ = tmp("acore_edge.wav");
    ASSERT_TRUE(sox(wav_, 48000, 2, 16, 0.2)) << g_sox_why;
    unsigned bits = 0;
    in_ = wav_samples(wav_, bits);
  }
  void go(const std::function<void(Board&)>& body) {
    run(body, [this](Board& b) { ASSERT_TRUE(b.dai->load_microphone_wav(wav_)); });
  }
  std::string wav_;
  std::vector<int32_t> in_;
};

TEST_F(Capture, DelayedStartCapturesTwoAndAHalfFramesOfSilenceFirst) {
  go([&](Board& b) {
    RecOpts o;
    o.start_offset = 2 * 1024 + 512;
    const Recording rec = record(b, 0x00, 48000, 2, 16, 14, o);
    EXPECT_EQ(ain_ctx()->start_idx, 2u);
    EXPECT_EQ(ain_ctx()->first_samples, 512u);
    const std::vector<int32_t> got = pcm16(rec);
    const size_t lead = 2u * (2 * 1024 + 512);
    ASSERT_GE(got.size(), lead + in_.size());
    for (size_t i = 0; i < lead; ++i) ASSERT_EQ(got[i], 0) << i;
    for (size_t i = 0; i < in_.size(); ++i) ASSERT_EQ(got[lead + i], in_[i]) << i;
  });
}

TEST_F(Capture, StopRightAfterTheAudioKeepsEveryFrameBeforeTheEnd) {
  go([&](Board& b) {
    // The stop comes as soon as the last buffer of the audio completed:
    // the frames still in the ring are coded before the end of stream.
    RecOpts o;
    o.stop_after = static_cast<uint32_t>(in_.size() / 2 / 1024) + 1;
    const Recording rec = record(b, 0x00, 48000, 2, 16, 14, o);
    EXPECT_TRUE(rec.eos);
    EXPECT_LE(rec.stop_descs, 4u);
    const std::vector<int32_t> got = pcm16(rec);
    ASSERT_GE(got.size(), in_.size());
    for (size_t i = 0; i < in_.size(); ++i) ASSERT_EQ(got[i], in_[i]) << i;
  });
}

TEST_F(Capture, AMuxAtALowerPriorityGetsEveryFrameThroughTwoDescriptors) {
  go([&](Board& b) {
    RecOpts o;
    o.descs = 2;
    o.mux_task = true;
    const Recording rec = record(b, 0x00, 48000, 2, 16, 14, o);
    const std::vector<int32_t> got = pcm16(rec);
    ASSERT_GE(got.size(), in_.size()) << log();
    for (size_t i = 0; i < in_.size(); ++i) ASSERT_EQ(got[i], in_[i]) << i;
  });
}

TEST_F(Capture, AMutedStartRunsTheEncoderAndCodesSilence) {
  go([&](Board& b) {
    RecOpts o;
    o.muted = true;
    const Recording rec = record(b, 0x00, 48000, 2, 16, 6, o);
    ASSERT_GE(rec.frames.size(), 4u) << "the encode clock runs in a muted recording";
    for (int32_t v : pcm16(rec)) ASSERT_EQ(v, 0);
  });
}

TEST_F(Capture, G711CommitsNoEmptyFrames) {
  go([&](Board& b) {
    const Recording rec = record(b, 0x10, 48000, 2, 16, 6);
    EXPECT_TRUE(rec.frames.empty());
    EXPECT_TRUE(rec.eos);
    EXPECT_NE(*audio_task_err(AUDIO_TASK_ENC) & AENC_ERR_EMPTY_FRAME, 0u);
  });
}

// The power meter on the running capture: a 1 kHz tone on each microphone
// channel reads back as its power's place in the level table, 1 dB a
// place below full scale (twice the square of a full-scale word); a tone
// half a place below entry k reads -k. The meter's post step keeps the
// means in the input's levels; before it the levels never moved.
TEST(PowerMeter, TheCapturedTonesLevelsAreTheirPlacesInTheTable) {
  struct Case {
    double l, r;
    int32_t want_l, want_r;
  };
  for (const Case c : {Case{30.5, 35.5, -30, -35}, Case{20.5, 24.5, -20, -24}, Case{3.5, 50.5, -3, -50}}) {
    run(
        [&](Board&) {
          audiorig::MeterCapture cap;
          ASSERT_TRUE(cap.start());
          ain_pwr_meter_start(2);
          dly_tsk(300);
          int32_t lv[2] = {1, 1};
          ain_pwr_meter_get_level(lv, 2);
          EXPECT_EQ(lv[0], c.want_l) << c.l;
          EXPECT_EQ(lv[1], c.want_r) << c.r;
          ain_pwr_meter_stop();
          cap.stop();
        },
        [&](Board& b) { b.dai->set_microphone(audiorig::meter_tones(c.l, c.r, 2.0), 2, 16); });
  }
}

// An effect installed in a free slot of the input table and turned on runs
// on every buffer: here it halves the samples, and every captured sample
// is the input's halved.
uint32_t g_halved_buffers;
void halve(audio_effect_t* e) {
  int32_t* w = static_cast<int32_t*>(e->hdr.in);
  for (uint32_t k = 0; k < e->hdr.cin * e->hdr.n; ++k) w[k] >>= 1;
  e->hdr.out = e->hdr.in;
  e->hdr.cout = e->hdr.cin;
  e->hdr.nout = e->hdr.n;
  ++g_halved_buffers;
}

TEST_F(Capture, AnInstalledInputEffectRunsOnEveryBuffer) {
  go([&](Board& b) {
    static audio_effect_t fx{};
    fx.process = halve;
    EXPECT_EQ(ain_effect_install(AUDIO_EFFECTS, &fx), -1);
    ASSERT_EQ(ain_effect_install(4, &fx), 0);
    EXPECT_EQ(ain_effect_table()->fx[4], &fx);
    ain_effect_on(4);
    g_halved_buffers = 0;
    const Recording rec = record(b, 0x00, 48000, 2, 16, 14);
    ain_effect_off(4);
    EXPECT_EQ(ain_effect_install(4, nullptr), 0);
    const std::vector<int32_t> got = pcm16(rec);
    ASSERT_GE(got.size(), in_.size());
    EXPECT_EQ(g_halved_buffers * 1024u * 2u, got.size()) << "once per buffer";
    for (size_t i = 0; i < in_.size(); ++i) ASSERT_EQ(got[i], in_[i] >> 1) << i;
  });
}

// The input chain on one buffer: effect 0 whenever installed, then the
// enabled effects 1-14 in id order on the output before, empty slots
// skipped, effect 15 left for after the ring check; in-place bits keep the
// input's pointer.
std::vector<uint32_t> g_chain_order;
int32_t g_chain_out[16][64];
void chain_probe(audio_effect_t* e) {
  const uint32_t id = e->inline_param[0];
  g_chain_order.push_back(id);
  if (e->hdr.out != e->hdr.in) e->hdr.out = g_chain_out[id];  // in place: left as it is
  e->hdr.cout = e->hdr.cin + 1;
  e->hdr.nout = e->hdr.n * 2;
}

TEST(InputEffects, TheChainRunsEffectZeroAndTheEnabledOnesInOrder) {
  struct Case {
    const char* name;
    std::vector<uint32_t> installed;
    uint32_t enable, inplace_ptr;
    std::vector<uint32_t> order;
    int out;  // effect whose output comes back, -1: the buffer
  };
  const Case cases[] = {
      {"effect zero runs without its bit", {0}, 0, 0, {0}, 0},
      {"enabled effects follow in id order", {0, 3, 5, 9}, 1u << 9 | 1u << 3, 0, {0, 3, 9}, 9},
      {"empty enabled slots are skipped", {3, 5}, 1u << 3 | 1u << 5 | 1u << 7, 0, {3, 5}, 5},
      {"nothing installed gives the buffer back", {}, 0xffff, 0, {}, -1},
      {"effect fifteen is not in the chain", {0, 15}, 1u << 15, 0, {0}, 0},
      {"an in-place effect writes over its input", {0, 2}, 1u << 2, 1u << 2, {0, 2}, 0},
  };
  audio_effect_table_t* t = ain_effect_table();
  const audio_effect_table_t saved = *t;
  const uint8_t saved_channels = ain_ctx()->channels;
  static audio_effect_t fx[16];
  int32_t buf[64] = {};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    *t = audio_effect_table_t{};
    for (uint32_t id : c.installed) {
      fx[id] = audio_effect_t{};
      fx[id].process = chain_probe;
      fx[id].inline_param[0] = id;
      t->fx[id] = &fx[id];
    }
    t->enable = c.enable;
    t->inplace_ptr = c.inplace_ptr;
    t->rx_samples = 8;
    ain_ctx()->channels = 2;
    g_chain_order.clear();
    uint32_t ch = 0, n = 0;
    void* out = ain_effect_chain(buf, &ch, &n);
    EXPECT_EQ(g_chain_order, c.order);
    EXPECT_EQ(out, c.out < 0 ? static_cast<void*>(buf) : static_cast<void*>(g_chain_out[c.out]));
    EXPECT_EQ(ch, 2u + c.order.size());
    EXPECT_EQ(n, 8u << c.order.size());
  }
  *t = saved;
  ain_ctx()->channels = saved_channels;
}

std::vector<uint32_t> g_events;
void on_event(uint32_t ev, uint32_t, uint32_t) { g_events.push_back(ev); }

TEST_F(Capture, CalibrationResultsAreReportedOnce) {
  go([&](Board& b) {
    static uint8_t curve[4096];
    g_events.clear();
    ASSERT_EQ(audio_event_register(on_event), 0);
    aenc_calib_t k{};
    k.result = 1;
    k.curve = curve;
    RecOpts o;
    o.calib = &k;
    record(b, 0x00, 48000, 2, 16, 4, o);
    EXPECT_EQ(k.result, 0u);
    EXPECT_NE(log().find("save audio calibre curve"), std::string::npos);
    EXPECT_NE(log().find("[CALIBRATION] ..........DONE!!"), std::string::npos);
    k.result = 2;
    record(b, 0x00, 48000, 2, 16, 4, o);
    EXPECT_EQ(g_events, (std::vector<uint32_t>{0xa1000001u, 0xa1000002u})) << "each result once";
    audio_event_unregister(on_event);
  });
}

// ---- the calibration curve ----

// Frames of 1024 planar 32-bit samples (16-bit values in the upper half)
// through the calibration effect with the parameter words prm; the output
// frames, one frame later than the input.
std::vector<int32_t> spectral(const std::vector<int16_t>& x, unsigned ch, uint32_t* prm) {
  audio_calib_clear_work();
  audio_effect_t e{};
  e.param = prm;
  std::vector<int32_t> buf(1024 * ch), out;
  for (size_t f = 0; f + 1024 <= x.size() / ch; f += 1024) {
    for (unsigned c = 0; c < ch; ++c)
      for (uint32_t k = 0; k < 1024; ++k) buf[c * 1024 + k] = int32_t(uint32_t(uint16_t(x[(f + k) * ch + c])) << 16);
    e.hdr = audio_effect_hdr_t{buf.data(), buf.data(), ch, ch, 1024, 1024};
    audio_eff_spectral(&e);
    for (uint32_t k = 0; k < 1024; ++k)
      for (unsigned c = 0; c < ch; ++c) out.push_back(buf[c * 1024 + k] >> 16);
  }
  return out;
}

// SNR of out against scale x in (out one frame late).
double late_snr(const std::vector<int16_t>& in, const std::vector<int32_t>& out, unsigned ch, double scale) {
  double sig = 0, err = 0;
  for (size_t i = 1024 * ch; i < out.size(); ++i) {
    const double want = scale * in[i - 1024 * ch];
    sig += want * want;
    err += (out[i] - want) * (out[i] - want);
  }
  return 10 * std::log10(sig / (err + 1e-9));
}

std::vector<int16_t> chirp(unsigned ch, size_t frames, double amp) {
  std::vector<int16_t> x(frames * 1024 * ch);
  for (size_t n = 0; n < frames * 1024; ++n)
    for (unsigned c = 0; c < ch; ++c) {
      const double t = n / 48000.0;
      x[n * ch + c] = int16_t(amp * std::sin(2 * M_PI * (200 * t + 4000 * t * t) + c));
    }
  return x;
}

// The filter bank gives the input back one frame late (the curve not
// applied); a curve of one shift everywhere halves it; every other frame
// length is left alone.
TEST(CalibrationCurve, FilterBankGivesTheInputBackAndAppliesTheCurve) {
  const std::vector<int16_t> x = chirp(2, 12, 20000);
  uint32_t prm[9] = {};
  EXPECT_GT(late_snr(x, spectral(x, 2, prm), 2, 1.0), 70.0) << "curve not ready: the input passes";
  memset(audio_calib_store(), 1, 1024);
  prm[3] = 1;  // curve ready, curve at offset 0
  EXPECT_GT(late_snr(x, spectral(x, 2, prm), 2, 0.5), 45.0) << "one shift in every bin";
  memset(audio_calib_store(), 0xff, 1024);  // -1: one shift up where there is room
  EXPECT_GT(late_snr(chirp(1, 12, 4000), spectral(chirp(1, 12, 4000), 1, prm), 1, 2.0), 45.0);
  memset(audio_calib_store(), 0, 1024);
  std::vector<int32_t> frame(512 * 2, 12345 << 16);
  audio_effect_t e{};
  e.param = prm;
  e.hdr = audio_effect_hdr_t{frame.data(), frame.data(), 2, 2, 512, 512};
  audio_eff_spectral(&e);
  EXPECT_EQ(frame, std::vector<int32_t>(512 * 2, 12345 << 16)) << "512 samples: unchanged";
}

// Calibrating averages 2^k + 1 frames, then the curve is the shortfall of
// each bin's level below its reference; a curve byte above its limit fails
// the calibration; both end the calibration mode.
TEST(CalibrationCurve, CalibrationMeasuresTheCurveOrFailsAtTheLimit) {
  run([](Board&) {
    void* lists = nullptr;
    ASSERT_EQ(get_mpl(1, 2048, &lists), E_OK);
    int8_t* ref = static_cast<int8_t*>(lists);
    int8_t* lim = ref + 1024;
    memset(ref, 20, 1024);
    memset(lim, 127, 1024);
    // A tone in the middle of bin 100 (100.5 x 48000 / 2048 Hz), and the
    // same tone 6 dB louder: its bin one bit louder, its curve byte one more.
    auto tone = [](double amp) {
      std::vector<int16_t> x(12 * 1024);
      for (size_t n = 0; n < x.size(); ++n) x[n] = int16_t(amp * std::sin(2 * M_PI * 100.5 * n / 2048.0));
      return x;
    };
    const int8_t* curve = reinterpret_cast<const int8_t*>(audio_calib_store() + 1024);
    int8_t quiet = 0;
    for (double amp : {8000.0, 16000.0}) {
      uint32_t prm[9] = {1, 0, 0, 0, dram_bus(ref), dram_bus(lim), 1024, 0, 3};
      memset(audio_calib_store(), 0x55, 2048);
      spectral(tone(amp), 1, prm);
      EXPECT_EQ(prm[2], 1u) << "done";
      EXPECT_EQ(prm[3], 1u) << "curve ready";
      EXPECT_EQ(prm[0], 0u) << "back to applying";
      EXPECT_EQ(prm[7], 0u);
      EXPECT_GT(curve[100], 3) << "a loud bin is turned down";
      if (amp > 10000) {
        EXPECT_EQ(curve[100], quiet + 1) << "6 dB louder: one shift more";
      }
      quiet = curve[100];
      EXPECT_EQ(curve[900], 0) << "a quiet bin needs nothing";
      EXPECT_EQ(static_cast<uint8_t>(audio_calib_store()[0]), 0x55u) << "curve 0 untouched";
    }
    const std::vector<int16_t> x = tone(16000);
    memset(lim, 5, 1024);
    uint32_t fail[9] = {1, 0, 0, 0, dram_bus(ref), dram_bus(lim), 1024, 0, 3};
    spectral(x, 1, fail);
    EXPECT_EQ(fail[2], 2u) << "failed at the limit";
    EXPECT_EQ(fail[3], 0u);
    EXPECT_EQ(fail[0], 0u);
    // Through the input task's configuration: the nine words into effect 1.
    uint32_t* c = ain_ctx()->cal_params;
    for (uint32_t i = 0; i < 9; ++i) c[i] = 100 + i;
    ain_set_cal_curve();
    dly_tsk(20);  // the input task applies its effect channel
    const audio_effect_t* fx = ain_effect_table()->fx[AIN_FX_CAL];
    ASSERT_NE(fx, nullptr);
    const uint32_t* w = static_cast<const uint32_t*>(fx->param);
    EXPECT_EQ(w[6], 106u);
    EXPECT_EQ(w[7], 0u) << "a fresh frame count";
    EXPECT_EQ(w[8], 108u);
    EXPECT_NE(ain_effect_table()->enable & (1u << AIN_FX_CAL), 0u);
    memset(c, 0, 9 * sizeof(uint32_t));
    rel_mpl(1, lists);
  });
}

// ---- the audio IAV objects ----

uint32_t le32(uint32_t addr) {
  const uint8_t* p = static_cast<const uint8_t*>(dram_ptr(addr));
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The writer's side of an audio encode object of four slots and eight
// descriptors: slots in order and round again, descriptors until the ring
// is full, the oldest one read and released; objects of other purposes
// are refused with their lines.
TEST(AudioObject, SlotsAndDescriptorsOfTheWriter) {
  run([](Board&) {
    constexpr uint32_t kFrame = 1536;
    ASSERT_EQ(iavobj_set_audio_frame_size(0, kFrame), 0);
    const uint32_t id = iavobj_create(4 * kFrame, 8 * 32);
    ASSERT_NE(id, 0u);
    audiorig::clear_log();
    EXPECT_EQ(iavobj_get_next_desc(id), 0xffffffffu) << "no purpose yet";
    EXPECT_NE(log().find("ERR: iavobj get desc buffer wp API, ID = " + std::to_string(id)), std::string::npos);
    EXPECT_EQ(iavobj_get_desc_bitsbuffer(id), 0xffffffffu);
    EXPECT_NE(log().find("ERR: iavobj get desc bitsbuffer API"), std::string::npos);
    ASSERT_EQ(iavobj_set_purpose(2, id), 0);
    EXPECT_EQ(iavobj_audio_slot_count(id), 4u);
    const uint32_t base = get_bitbuffer_base(id), desc = get_descbuffer_base(id);
    for (uint32_t k = 0; k < 6; ++k) EXPECT_EQ(iavobj_get_desc_bitsbuffer(id), base + (k % 4) * kFrame) << k;
    EXPECT_EQ(iavobj_get_desc_rp(id), 0xffffffffu) << "nothing written yet";
    for (uint32_t k = 0; k < 8; ++k) {
      ASSERT_EQ(iavobj_get_next_desc(id), desc + 32 * k) << k;
      ASSERT_EQ(iavobj_update_desc_wp(id), 0);
    }
    EXPECT_EQ(iavobj_get_avail_desc_count(id), 8);
    EXPECT_EQ(iavobj_get_next_desc(id), 0xffffffffu) << "every descriptor unconsumed";
    EXPECT_EQ(iavobj_update_desc_wp(id), -1) << "a ninth count would hand slots out twice";
    EXPECT_EQ(iavobj_get_desc_rp(id), desc);
    EXPECT_EQ(iavobj_update_desc_rp(id), 0);
    EXPECT_EQ(iavobj_get_desc_rp(id), desc + 32);
    EXPECT_EQ(iavobj_get_next_desc(id), desc) << "the released slot is the next one";
    EXPECT_EQ(iavobj_delete(id), 0);
  });
}

// An audio IAV object of four AC-3 slots (3840 bytes) and eight
// descriptors, the encoder's purpose, handed to the encode task; 0 when
// the object cannot be made.
uint32_t encoder_object() {
  if (iavobj_set_audio_frame_size(0, audio_get_enc_frame_size(0x50)) != 0) return 0;
  const uint32_t id = iavobj_create(4 * audio_get_enc_frame_size(0x50), 8 * 32);
  if (id == 0 || iavobj_set_purpose(2, id) != 0) return 0;
  aenc_ctx()->iav_obj = id;
  return id;
}

// The encode task's descriptors on an object of four slots and eight
// descriptors: a fifth frame waits for the recorder (it would land in a
// slot not yet taken), a descriptor taken and not committed keeps its
// slot, and the consumer's removal frees the oldest slot.
TEST(AudioObject, TheEncoderNeverWritesIntoAFrameNotTaken) {
  run([](Board&) {
    const uint32_t id = encoder_object();
    ASSERT_NE(id, 0u);
    aenc_ctx_t* e = aenc_ctx();
    e->frame_no = 7;
    const uint32_t base = get_bitbuffer_base(id);
    ASSERT_EQ(aenc_get_out_desc(), 0);
    uint8_t* first = e->out_ptr;
    ASSERT_EQ(aenc_get_out_desc(), 0);
    EXPECT_EQ(e->out_ptr, first) << "an uncommitted descriptor keeps its slot";
    for (uint32_t k = 0; k < 4; ++k) {
      ASSERT_EQ(aenc_get_out_desc(), 0) << k;
      EXPECT_EQ(dram_bus(e->out_ptr), base + k * 3840u);
      memset(e->out_ptr, int(k + 1), 100);
      e->coded_bytes = 100;
      ASSERT_EQ(aenc_commit_out_desc(), 0);
    }
    audiorig::clear_log();
    EXPECT_EQ(aenc_get_out_desc(), -1);
    EXPECT_NE(log().find("AENC PCM FULL, Get Desriptor from IAV Failed....."), std::string::npos);
    e->coded_bytes = 3841;
    EXPECT_EQ(aenc_commit_out_desc(), -1) << "larger than the slot";
    // The recorder takes the oldest frame: its slot comes round again.
    const uint32_t d = iavobj_peek_next_frame(id, 1);
    EXPECT_EQ(le32(d), 7u);
    EXPECT_EQ(le32(d + 8), base);
    EXPECT_EQ(le32(d + 12) >> 8, 100u);
    EXPECT_EQ(*static_cast<uint8_t*>(dram_ptr(base)), 1);
    ASSERT_EQ(iavobj_remove_next_frame(id), 0);
    ASSERT_EQ(aenc_get_out_desc(), 0);
    EXPECT_EQ(dram_bus(e->out_ptr), base);
    e->iav_obj = 0;
    EXPECT_EQ(iavobj_delete(id), 0);
  });
}

// A flush of the object while the encoder holds a descriptor it has not
// committed (a frame that coded nothing) starts the slots again at the
// base: the frames after it still go into slots of their own.
TEST(AudioObject, AFlushWhileTheEncoderHoldsADescriptorStartsTheSlotsAgain) {
  run([](Board&) {
    const uint32_t id = encoder_object();
    ASSERT_NE(id, 0u);
    aenc_ctx_t* e = aenc_ctx();
    const uint32_t base = get_bitbuffer_base(id);
    ASSERT_EQ(aenc_get_out_desc(), 0);
    EXPECT_EQ(dram_bus(e->out_ptr), base);
    ASSERT_EQ(iavobj_flush(id), 0);
    for (uint32_t k = 0; k < 2; ++k) {
      ASSERT_EQ(aenc_get_out_desc(), 0) << k;
      EXPECT_EQ(dram_bus(e->out_ptr), base + k * 3840u) << k;
      memset(e->out_ptr, int(k + 1), 100);
      e->frame_no = k + 1;
      e->coded_bytes = 100;
      ASSERT_EQ(aenc_commit_out_desc(), 0) << k;
    }
    for (uint32_t k = 0; k < 2; ++k) {
      const uint32_t d = iavobj_peek_next_frame(id, 1);
      EXPECT_EQ(le32(d), k + 1);
      EXPECT_EQ(le32(d + 8), base + k * 3840u);
      EXPECT_EQ(*static_cast<uint8_t*>(dram_ptr(le32(d + 8))), k + 1) << "frame " << k + 1 << " kept its bytes";
      ASSERT_EQ(iavobj_remove_next_frame(id), 0);
    }
    e->iav_obj = 0;
    EXPECT_EQ(iavobj_delete(id), 0);
  });
}

// The recorder's path: the IAV API's audio set-up on a PCM object (one of
// a ring that ends inside a slot is refused first), the start and the stop;
// the frames in the object concatenate to the microphone's samples.
TEST_F(Capture, TheIavAudioCallsRecordPcmIntoTheAudioObject) {
  go([&](Board&) {
    const uint32_t frame = audio_get_enc_frame_size(0x00);
    EXPECT_EQ(frame, 8192u) << "4096 x the board's two channels";
    const uint32_t bad = iavobj_create(16 * frame + 512, 16 * 32);
    aenc_setup_t rec{};
    rec.type = 0x00;
    rec.rate = 48000;
    rec.in_chmode = rec.capture_chmode = rec.enc_chmode = 2;
    rec.self_start = 1;
    rec.notify_interval = 1;
    rec.sample_bits = 16;
    rec.iav_obj = bad;
    // A refused object is not recorded (an earlier recording in this
    // process may have left its own object there).
    const uint32_t before = iav_audio_enc_obj();
    EXPECT_EQ(iav_audio_enc_setup(&rec), -1);
    EXPECT_EQ(iav_audio_enc_obj(), before);
    EXPECT_EQ(iavobj_delete(bad), 0);
    AudioObject obj;
    obj.id = iavobj_create(16 * frame, 16 * 32);
    ASSERT_NE(obj.id, 0u);
    rec.iav_obj = obj.id;
    ASSERT_EQ(iav_audio_enc_setup(&rec), 0);
    EXPECT_EQ(iav_audio_enc_obj(), obj.id);
    ASSERT_TRUE(wait_both_ready());
    uint8_t se = 0, si = 0;
    std::vector<int32_t> got;
    bool eos = false;
    ASSERT_NO_FATAL_FAILURE(obj.record(
        20,
        [&](uint32_t, const uint8_t* p, uint32_t size) {
          for (uint32_t i = 0; i + 2 <= size; i += 2) got.push_back(static_cast<int16_t>(p[i] | p[i + 1] << 8));
        },
        &eos));
    EXPECT_TRUE(eos);
    // Both back to ready (the recorder's wait), then stopped and released.
    wait_both_ready();
    EXPECT_EQ(aenc_ain_stop_release(), 0) << "both back to idle";
    aenc_get_state(&se);
    ain_get_state(&si);
    EXPECT_EQ(se, AENC_IDLE);
    EXPECT_EQ(si, AIN_IDLE);
    obj.drop();
    ASSERT_GE(got.size(), in_.size());
    for (size_t i = 0; i < in_.size(); ++i) ASSERT_EQ(got[i], in_[i]) << i;
  });
}

// The IAV set-up reports an encoder set-up that could not have its flow
// (the audio heap is full) and posts nothing; a new board starts with no
// audio object set up, whatever the former one had.
TEST_F(Capture, TheIavAudioSetUpReportsARefusedFlowAndANewBoardHasNoObject) {
  uint32_t first = 0;
  go([&](Board&) {
    const uint32_t frame = audio_get_enc_frame_size(0x00);
    const uint32_t id = iavobj_create(16 * frame, 16 * 32);
    ASSERT_NE(id, 0u);
    aenc_setup_t rec{};
    rec.type = 0x00;
    rec.rate = 48000;
    rec.in_chmode = rec.capture_chmode = rec.enc_chmode = 2;
    rec.self_start = 1;
    rec.sample_bits = 16;
    rec.iav_obj = id;
    std::vector<VP> taken;
    for (VP p = nullptr; pget_mpl(audio_heap_id(), 4096, &p) == E_OK; p = nullptr) taken.push_back(p);
    EXPECT_EQ(iav_audio_enc_setup(&rec), -1) << "no room for the encode flow";
    dly_tsk(50);
    uint8_t se = 0xff, si = 0xff;
    aenc_get_state(&se);
    ain_get_state(&si);
    EXPECT_EQ(se, AENC_IDLE);
    EXPECT_EQ(si, AIN_IDLE);
    for (VP p : taken) rel_mpl(audio_heap_id(), p);
    ASSERT_EQ(iav_audio_enc_setup(&rec), 0) << log();
    EXPECT_EQ(iav_audio_enc_obj(), id);
    EXPECT_TRUE(wait_both_ready());
    EXPECT_EQ(aenc_ain_stop_release(), 0);
    first = id;
  });
  ASSERT_NE(first, 0u);
  go([&](Board&) { EXPECT_EQ(iav_audio_enc_obj(), 0u) << "the former board's object " << first; });
}

// The recorder's frame threshold on the audio object sets where and how
// often the encoder reports: every `every` frames 0xa2000006 with the
// frames and their 16-bit PCM bytes, and at the stop the frames coded since
// the last report; the reports add up to the frames in the object.
TEST_F(Capture, TheAudioObjectsFrameThresholdSetsTheEncodersReports) {
  go([&](Board&) {
    const ER_ID q = acre_mqueue(64);
    ASSERT_GT(q, 0);
    const uint32_t video = iavobj_create(64 * 1024, 16 * 32);
    ASSERT_NE(video, 0u);
    ASSERT_EQ(iavobj_set_purpose(1, video), 0);
    for (const uint32_t every : {1u, 3u, 7u}) {
      SCOPED_TRACE(every);
      AudioObject obj;
      obj.id = iavobj_create(16 * audio_get_enc_frame_size(0x00), 16 * 32);
      ASSERT_NE(obj.id, 0u);
      aenc_setup_t rec{};
      rec.type = 0x00;
      rec.rate = 48000;
      rec.in_chmode = rec.capture_chmode = rec.enc_chmode = 2;
      rec.self_start = 1;
      rec.notify_interval = 2;
      rec.sample_bits = 16;
      rec.iav_obj = obj.id;
      ASSERT_EQ(iav_audio_enc_setup(&rec), 0);
      ASSERT_EQ(iavobj_set_frame_thresh(int16_t(q), obj.id, every), 0);
      // A threshold on a video object leaves the audio encoder alone.
      ASSERT_EQ(iavobj_set_frame_thresh(int16_t(q + 1), video, 50), 0);
      EXPECT_EQ(aenc_ctx()->mw_queue, uint32_t(q));
      EXPECT_EQ(aenc_ctx()->notify_interval, every);
      dly_tsk(50);
      uint32_t frames = 0;
      bool eos = false;
      ASSERT_NO_FATAL_FAILURE(obj.record(
          12,
          [&](uint32_t no, const uint8_t*, uint32_t) {
            if (no != AENC_EOS_FRAME) ++frames;
          },
          &eos));
      ASSERT_TRUE(eos);
      wait_both_ready();
      EXPECT_EQ(aenc_ain_stop_release(), 0);
      obj.drop();
      std::vector<std::pair<uint32_t, uint32_t>> got;
      uint32_t code = 0, p1 = 0, p2 = 0;
      while (prcv_mqueue(q, &code, &p1, &p2) == 0) {
        EXPECT_EQ(code, 0xa2000006u);
        got.emplace_back(p1, p2);
      }
      ASSERT_GE(frames, 8u);
      ASSERT_EQ(got.size(), frames / every + 1) << "one report per " << every << " frames and the flush";
      uint32_t sum = 0;
      for (size_t i = 0; i < got.size(); ++i) {
        const uint32_t n = i + 1 < got.size() ? every : frames % every;
        EXPECT_EQ(got[i].first, n) << "report " << i;
        EXPECT_EQ(got[i].second, n * 1024u * 2u * 2u) << "report " << i;
        sum += got[i].first;
      }
      EXPECT_EQ(sum, frames);
    }
    EXPECT_EQ(iavobj_delete(video), 0);
    del_mqueue(q);
  });
}

// The encoder set-up gives the output the input ring's sample width and
// layout (32-bit for 24-bit PCM and AC-3) and releases a caller waiting on
// the beep flag.
TEST(AudioSetup, TheEncoderSetUpGivesTheOutputTheRingsWidthAndReleasesTheBeepFlag) {
  run([&](Board&) {
    struct Case {
      uint8_t type;
      uint32_t bits;
      uint8_t width;
    };
    for (const Case c : {Case{0x00, 16, 1}, Case{0x00, 24, 0}, Case{0x50, 16, 0}, Case{0x20, 16, 1}}) {
      SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " bits " << c.bits);
      AudioObject obj;
      obj.id = iavobj_create(16 * audio_get_enc_frame_size(c.type), 16 * 32);
      ASSERT_NE(obj.id, 0u);
      aenc_setup_t rec{};
      rec.type = c.type;
      rec.rate = 48000;
      rec.in_chmode = rec.capture_chmode = rec.enc_chmode = 2;
      rec.sample_bits = c.bits;
      rec.ac3_acmod = 2;
      rec.ac3_bitrate = 192000;
      rec.aac_bitrate = 128000;
      rec.iav_obj = obj.id;
      aout_ctx()->in_width = aout_ctx()->in_layout = 7;
      beep_flag_clear_released();
      ASSERT_EQ(beep_flag_value() & 2u, 0u);
      ASSERT_EQ(iav_audio_enc_setup(&rec), 0);
      EXPECT_EQ(beep_flag_value() & 2u, 2u);
      EXPECT_EQ(ain_ctx()->out_16bit, c.width);
      EXPECT_EQ(aout_ctx()->in_width, c.width);
      EXPECT_EQ(aout_ctx()->in_layout, 1);
      wait_both_ready();
      EXPECT_EQ(aenc_ain_stop_release(), 0);
      obj.drop();
    }
  });
}

// The measurement capture prepares the input alone: PCM, stereo whatever
// the record asks, no reports to an encoder, full level at once; the
// encoder stays idle while the input captures.
TEST(AudioSetup, PcmOnlyCapturePreparesTheInputAlone) {
  run([&](Board&) {
    AudioObject obj;
    obj.id = iavobj_create(16 * audio_get_enc_frame_size(0x50), 16 * 32);
    ASSERT_NE(obj.id, 0u);
    aenc_setup_t rec{};
    rec.type = 0x50;
    rec.rate = 48000;
    rec.in_chmode = rec.capture_chmode = rec.enc_chmode = 0x17;
    rec.sample_bits = 16;
    rec.ac3_acmod = 7;
    rec.ac3_bitrate = 448000;
    rec.fade_in_ms = rec.fade_out_ms = 500;
    rec.iav_obj = obj.id;
    ASSERT_EQ(ain_start_pcm_only(&rec), 0);
    ASSERT_EQ(ain_wait_ready(), 0);
    uint8_t se = 0xff;
    aenc_get_state(&se);
    EXPECT_EQ(se, AENC_IDLE) << "nothing was posted to the encoder";
    const ain_ctx_t* a = ain_ctx();
    EXPECT_EQ(a->enc_type, 0x00);
    EXPECT_EQ(aenc_ctx()->type, 0x00);
    EXPECT_EQ(a->no_notify, 1);
    EXPECT_EQ(a->dai_mode, 2);
    EXPECT_EQ(a->channels, 2);
    EXPECT_EQ(a->capture_channels, 2);
    EXPECT_EQ(a->fade_in_step, 0x7fff);
    EXPECT_EQ(a->fade_out_step, 0x7fff);
    EXPECT_EQ(a->frame_samples, 1024u);
    EXPECT_EQ(a->out_16bit, 1);
    EXPECT_EQ(aenc_flow()->allocated, 1);
    ain_capture_go();
    ASSERT_EQ(ain_wait_running(), 0);
    dly_tsk(100);
    aenc_get_state(&se);
    EXPECT_EQ(se, AENC_IDLE);
    ain_stop_capture();
    EXPECT_EQ(ain_wait_ready(), 0);
    EXPECT_EQ(ain_stop_release(), 0);
    EXPECT_EQ(aenc_flow()->allocated, 0);
    // A stereo record through the encoder set-up keeps its type and fades.
    rec.in_chmode = rec.capture_chmode = rec.enc_chmode = 2;
    rec.ac3_acmod = 2;
    rec.ac3_bitrate = 192000;
    ASSERT_EQ(aenc_setup_start(&rec), 0);
    EXPECT_EQ(ain_ctx()->enc_type, 0x50);
    EXPECT_EQ(ain_ctx()->no_notify, 0);
    EXPECT_NE(ain_ctx()->fade_in_step, 0x7fff);
    wait_both_ready();
    EXPECT_EQ(aenc_ain_stop_release(), 0);
    obj.drop();
  });
}

// A capture set up without self-start waits for the video encoder: the
// receiver stays off until the DSP's video-start call, which enables it
// once.
TEST(AudioSetup, WithoutSelfStartTheVideoStartEnablesTheReceiver) {
  run([&](Board&) {
    AudioObject obj;
    obj.id = iavobj_create(16 * audio_get_enc_frame_size(0x00), 16 * 32);
    ASSERT_NE(obj.id, 0u);
    aenc_setup_t rec{};
    rec.type = 0x00;
    rec.rate = 48000;
    rec.in_chmode = rec.capture_chmode = rec.enc_chmode = 2;
    rec.sample_bits = 16;
    rec.iav_obj = obj.id;
    rec.self_start = 0;
    ASSERT_EQ(aenc_setup_start(&rec), 0);
    ASSERT_TRUE(wait_both_ready());
    ain_capture_go();
    ASSERT_EQ(ain_wait_running(), 0);
    EXPECT_EQ(dai_rx_enabled(), 0);
    EXPECT_EQ(ain_ctx()->rx_on, 0);
    ain_dsp_start_capture();
    EXPECT_EQ(dai_rx_enabled(), 1);
    EXPECT_EQ(ain_ctx()->rx_on, 1);
    ain_dsp_start_capture();
    EXPECT_EQ(dai_rx_enabled(), 1);
    ain_stop_capture();
    aenc_ain_stop_release();
    EXPECT_EQ(dai_rx_enabled(), 0) << "the stop turns the receiver off again";
    obj.drop();
  });
}

// Frame lengths by type and rate: the encoder's by type index (the AAC
// preset's for AAC, sub-types past the presets take preset 0; indexes of 8
// and more count as 0), the input's by rate.
TEST(AudioSetup, FrameLengthsByTypeAndRate) {
  struct Case {
    uint8_t type;
    uint32_t rate, enc, in;
  };
  const Case cases[] = {
      {0x00, 48000, 1024, 1024}, {0x10, 44100, 1536, 1024}, {0x20, 48000, 1024, 1024}, {0x21, 48000, 2048, 1024},
      {0x22, 32000, 2048, 1024}, {0x23, 48000, 1024, 1024}, {0x30, 96000, 1152, 2048}, {0x40, 48000, 2048, 1024},
      {0x50, 48001, 1536, 2048}, {0x60, 8000, 2041, 1024},  {0x70, 88200, 240, 2048},  {0x90, 48000, 1024, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " rate " << c.rate);
    aenc_ctx()->type = c.type;
    ain_ctx()->rate = c.rate;
    aenc_set_frame_length();
    EXPECT_EQ(aenc_ctx()->frame_samples, c.enc);
    EXPECT_EQ(ain_ctx()->frame_samples, c.in);
  }
}

// Encoder registration: the built-in objects go into their slots, the
// indexes without an encoder object leave the slots as they are, and the
// unsupported ones are logged.
TEST(AudioSetup, EncoderRegistrationFillsTheSlotsOfItsTypes) {
  run([&](Board&) {
    aenc_ctx_t* e = aenc_ctx();
    ac3_enc_obj_t* const ac3 = e->obj_ac3;
    aac_enc_obj_t* const aac = e->obj_aac;
    ASSERT_NE(ac3, nullptr) << "the start-up registers AC-3";
    ASSERT_NE(aac, nullptr) << "the start-up registers AAC";
    EXPECT_EQ(e->obj_adpcm, aenc_adpcm_obj());
    for (uint32_t i = 0; i <= 8; ++i) {
      SCOPED_TRACE(i);
      e->obj_ac3 = nullptr;
      e->obj_aac = nullptr;
      e->obj_adpcm = nullptr;
      const size_t before = log().size();
      aenc_register_type(i);
      EXPECT_EQ(e->obj_aac, i == 2 ? aac : nullptr);
      EXPECT_EQ(e->obj_ac3, i == 5 ? ac3 : nullptr);
      EXPECT_EQ(e->obj_adpcm, i == 6 ? aenc_adpcm_obj() : nullptr);
      const bool unsupported = i == 3 || i == 4 || i == 8;
      EXPECT_EQ(log().find("Unsupport Audio Encoder Type", before) != std::string::npos, unsupported);
    }
    for (uint32_t i : {2u, 5u, 6u}) aenc_register_type(i);
    // The context's defaults keep the registered objects.
    aenc_ctx_defaults();
    EXPECT_EQ(e->obj_ac3, ac3);
    EXPECT_EQ(e->obj_aac, aac);
  });
}

// The encode flow's PCM ring as the input task writes it and the encode
// task reads it: positions wrap, the empty flag tells a full ring from an
// empty one, and room and frame checks take a write or a frame that fills
// the ring exactly.
TEST(PcmRing, PositionsRoomAndFramesThroughWrapAndFull) {
  run([](Board&) {
    struct Step {
      char op;  // 'W' write, 'R' read
      uint32_t n;
      uint32_t wp, rp;
      uint8_t empty;
      uint32_t space_ok, space_short;  // largest write that fits, and one more
      uint32_t frame_ok, frame_short;  // largest frame held, and one more
    };
    // A 64-byte ring.
    const Step steps[] = {
        {'W', 48, 48, 0, 0, 16, 17, 48, 49}, {'R', 32, 48, 32, 0, 48, 49, 16, 17}, {'W', 40, 24, 32, 0, 8, 9, 56, 57},
        {'W', 8, 32, 32, 0, 0, 1, 64, 65},   {'R', 64, 32, 32, 1, 64, 65, 0, 1},
    };
    alignas(16) static uint8_t ring[64 + 16];
    aenc_flow_t* f = aenc_flow();
    uint8_t* const saved_ring = f->pcm_ring;
    const uint32_t saved_units = ain_ctx()->ring_units;
    f->pcm_ring = ring;
    ain_ctx()->ring_units = 4;
    aenc_ring_init();
    EXPECT_EQ(aenc_ring_wp(), ring);
    EXPECT_EQ(aenc_ring_rp(), ring);
    EXPECT_EQ(aenc_ring_empty(), 1);
    EXPECT_EQ(aenc_ring_space(64), 0);
    EXPECT_EQ(aenc_ring_has_frame(1), -1);
    for (const Step& s : steps) {
      SCOPED_TRACE(std::string(1, s.op) + std::to_string(s.n));
      if (s.op == 'W')
        aenc_ring_advance_wp(s.n);
      else
        aenc_ring_advance_rp(s.n);
      EXPECT_EQ(aenc_ring_wp() - ring, s.wp);
      EXPECT_EQ(aenc_ring_rp() - ring, s.rp);
      EXPECT_EQ(aenc_ring_empty(), s.empty);
      EXPECT_EQ(aenc_ring_space(s.space_ok), 0);
      if (s.space_short <= 64) {
        EXPECT_EQ(aenc_ring_space(s.space_short), -1);
      }
      if (s.frame_ok) {
        EXPECT_EQ(aenc_ring_has_frame(s.frame_ok), 0);
      }
      if (s.frame_short <= 64) {
        EXPECT_EQ(aenc_ring_has_frame(s.frame_short), -1);
      }
      EXPECT_EQ(aenc_ring_space(65), -2);
      EXPECT_EQ(aenc_ring_has_frame(65), -2);
    }
    f->pcm_ring = saved_ring;
    ain_ctx()->ring_units = saved_units;
    aenc_ring_init();
  });
}

TEST(DaiDma, ACompletionNotMarkedDoneDoesNotHoldTheHandler) {
  run([](Board&) {
    static uint32_t report[4];
    static dai_dma_desc_t desc[4];
    // Descriptors in DRAM are not needed: the handler only reads the
    // report word of the current one.
    dai_dma_ctx_t* c = dai_dma_ctx(DAI_DMA_RX);
    auto* area = static_cast<uint8_t*>(aenc_flow()->work ? aenc_flow()->work : nullptr);
    ASSERT_NE(area, nullptr);
    uint32_t* rep = reinterpret_cast<uint32_t*>(area);
    rep[0] = 0;
    for (int i = 0; i < 4; ++i) desc[i].report = dram_bus(rep);
    (void)report;
    c->desc = desc;
    c->count = 4;
    c->cur = 0;
    c->active = 1;
    dai_dma_handler(DAI_DMA_RX);
    EXPECT_EQ(c->done_count, 0u);
    EXPECT_EQ(c->cur, 0u);
    EXPECT_NE(log().find("[dai_dma_handler] waiting over time "), std::string::npos);
    c->active = 0;
  });
}

TEST(DaiDma, StopMarksTheThreeDescriptorsAfterTheCurrentOne) {
  static dai_dma_desc_t desc[16];
  dai_dma_ctx_t* c = dai_dma_ctx(DAI_DMA_TX);
  *c = dai_dma_ctx_t{};
  c->desc = desc;
  c->count = 16;
  c->cur = 15;
  dai_tx_dma_stop();
  for (int i = 0; i < 16; ++i) EXPECT_EQ((desc[i].attr & DAI_DMA_ATTR_STOP) != 0, i <= 2) << i;
  *c = dai_dma_ctx_t{};
}

TEST(AudioMessages, InterruptRecordsStayOwnedUntilReleased) {
  run([](Board&) {
    static ID q;
    static VP_INT buf[8];
    const T_CDTQ cd{TA_NULL, 8, buf};
    q = acre_dtq(&cd);
    ASSERT_GT(q, 0);
    // Three completions posted from a handler before the task takes any.
    static const T_CALM ca{TA_HLNG, 0, reinterpret_cast<FP>(+[](VP_INT) {
                             for (uint32_t i = 0; i < 3; ++i) audio_msg_send_irq_in(q, 0, 0x5300, i, 0);
                           })};
    const ER_ID alm = acre_alm(&ca);
    ASSERT_GT(alm, 0);
    sta_alm(alm, 1);
    dly_tsk(5);
    std::vector<audio_msg_t*> got;
    for (int i = 0; i < 3; ++i) {
      audio_msg_t* m = nullptr;
      VP_INT w = 0;
      ASSERT_EQ(audio_msg_trecv(q, &m, &w, TMO_POL), 0);
      got.push_back(m);
    }
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(got[i]->param, i) << "no record was reused while queued";
    for (audio_msg_t* m : got) audio_msg_release(0, m);
    del_alm(alm);
    del_dtq(q);
  });
}

TEST(AudioEffects, BeepMixerDecimationByThreeStaysInsideThePattern) {
  // Ten pattern samples, chunk 8, factor 3, mode 1: three samples fit.
  std::vector<int16_t> pattern(10);
  for (int i = 0; i < 10; ++i) pattern[i] = static_cast<int16_t>(1000 * (i + 1));
  std::vector<int16_t> mix(16);
  audio_beep_param_t p{0x7fff, 3, 1, 1, 0, pattern.data(), mix.data(), 0, 10, 8, 0};
  std::vector<int32_t> frame(16, 0);
  audio_effect_t e{};
  e.param = &p;
  e.hdr = audio_effect_hdr_t{frame.data(), frame.data(), 2, 2, 8, 8};
  audio_eff_beep_mix(&e);
  EXPECT_EQ(mix[0], (1000 * 0x7fff) >> 15);
  EXPECT_EQ(mix[1], (4000 * 0x7fff) >> 15);
  EXPECT_EQ(mix[2], (7000 * 0x7fff) >> 15);
  EXPECT_EQ(mix[3], 0);
  EXPECT_EQ(p.position, 9u);
}

TEST(AudioEffects, GainResampleAndFormatConversion) {
  std::vector<int32_t> x = {0x40000000, -0x40000000, INT32_MIN};
  uint32_t g = 0x40000000;
  audio_effect_t e{};
  e.param = &g;
  e.hdr = audio_effect_hdr_t{x.data(), x.data(), 1, 1, 3, 3};
  audio_eff_gain(&e);
  EXPECT_EQ(x[0], 0x20000000);
  EXPECT_EQ(x[1], -0x20000000);
  std::vector<int32_t> m = {INT32_MIN};
  g = 0x80000000u;
  e.hdr = audio_effect_hdr_t{m.data(), m.data(), 1, 1, 1, 1};
  audio_eff_gain(&e);
  EXPECT_EQ(m[0], INT32_MAX) << "-1 x -1 saturates";
  // Ten samples to eight with interval 4: merges at output 1 and 5.
  std::vector<int32_t> in(10), out(8);
  for (int i = 0; i < 10; ++i) in[i] = (i + 1) * 100;
  uint32_t prm[3] = {0, 4, 0};
  e.param = prm;
  e.hdr = audio_effect_hdr_t{in.data(), out.data(), 1, 1, 10, 8};
  audio_eff_resample(&e);
  EXPECT_EQ(out, (std::vector<int32_t>{100, 250, 400, 500, 600, 750, 900, 1000}));
  EXPECT_EQ(prm[2], 8u);
  // Planar 32 to interleaved 16: 0x12345678 gives 0x1234; order code 0xff drops.
  audio_fmtconv_param_t fp{0, 0, 1, 1, 0, {0, 0xff, 2, 3, 4, 5}, {0, 1, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}};
  std::vector<int32_t> pl = {0x12345678, 0x11110000};
  std::vector<int16_t> il(2, 7);
  e.param = &fp;
  e.hdr = audio_effect_hdr_t{pl.data(), il.data(), 2, 2, 1, 1};
  audio_eff_fmtconv(&e);
  EXPECT_EQ(il[0], 0x1234);
  EXPECT_EQ(il[1], 7) << "a dropped channel leaves its place";
}

// Every conversion of the format converter on buffers apart, for mono,
// stereo and three channels into two: each output channel holds its mapped
// input channel's samples, shifted (interleaved 32 to planar), widened (16
// to 32 bits: the sample in the upper half) or narrowed (32 to 16: the upper
// half); a channel without a place keeps the output's bytes.
TEST(AudioEffects, FormatConversionOfEveryKindMovesEachChannelToItsPlace) {
  struct Kind {
    uint32_t in_layout, in_width, out_layout, out_width;
  };
  const Kind kinds[] = {{1, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 1, 0}, {0, 0, 1, 0},
                        {0, 0, 1, 1}, {1, 1, 0, 0}, {0, 1, 0, 1}, {1, 1, 1, 1}};
  struct Layout {
    uint32_t cin, cout;
    uint8_t in_order[6], out_order[8];
  };
  const Layout layouts[] = {
      {1, 1, {0, 0xff, 0xff, 0xff, 0xff, 0xff}, {0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
      {2, 2, {0, 1, 0xff, 0xff, 0xff, 0xff}, {1, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
      {3, 2, {0, 1, 2, 0xff, 0xff, 0xff}, {2, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
  };
  const uint32_t n = 37, sh = 3;
  for (const Kind& k : kinds)
    for (const Layout& l : layouts) {
      audio_fmtconv_param_t fp{k.in_layout, k.in_width, k.out_layout, k.out_width, sh, {}, {}};
      std::memcpy(fp.in_order, l.in_order, sizeof fp.in_order);
      std::memcpy(fp.out_order, l.out_order, sizeof fp.out_order);
      std::vector<int32_t> in32(size_t(l.cin) * n), out32(size_t(l.cout) * n, 0x5a5a5a5a);
      for (size_t i = 0; i < in32.size(); ++i) in32[i] = int32_t(0x9e3779b9u * uint32_t(i + 1));
      std::vector<int16_t> in16(in32.size()), out16(out32.size(), 0x5a5a);
      for (size_t i = 0; i < in32.size(); ++i) in16[i] = int16_t(in32[i] >> 7);
      audio_effect_t e{};
      e.param = &fp;
      e.hdr = audio_effect_hdr_t{k.in_width ? static_cast<void*>(in16.data()) : in32.data(),
                                 k.out_width ? static_cast<void*>(out16.data()) : out32.data(),
                                 l.cin,
                                 l.cout,
                                 n,
                                 n};
      audio_eff_fmtconv(&e);
      for (uint32_t b = 0; b < l.cout; ++b) {
        uint32_t a = 0;
        while (a < l.cin && l.in_order[a] != l.out_order[b]) ++a;
        for (uint32_t s = 0; s < n; ++s) {
          const size_t at_in = k.in_layout ? size_t(a) + size_t(s) * l.cin : size_t(a) * n + s;
          const size_t at_out = k.out_layout ? size_t(b) + size_t(s) * l.cout : size_t(b) * n + s;
          const std::string where = "kind " + std::to_string(k.in_layout) + std::to_string(k.in_width) +
                                    std::to_string(k.out_layout) + std::to_string(k.out_width) + ", " +
                                    std::to_string(l.cin) + " to " + std::to_string(l.cout) + " channels, out " +
                                    std::to_string(b) + " sample " + std::to_string(s);
          if (a == l.cin) {
            if (k.out_width)
              ASSERT_EQ(out16[at_out], 0x5a5a) << where;
            else
              ASSERT_EQ(out32[at_out], 0x5a5a5a5a) << where;
            continue;
          }
          if (k.out_width) {
            const int16_t want = k.in_width ? in16[at_in] : int16_t(in32[at_in] >> 16);
            ASSERT_EQ(out16[at_out], want) << where;
          } else {
            const int32_t want = k.in_width                     ? int32_t(uint32_t(uint16_t(in16[at_in])) << 16)
                                 : k.in_layout && !k.out_layout ? int32_t(uint32_t(in32[at_in]) << sh)
                                                                : in32[at_in];
            ASSERT_EQ(out32[at_out], want) << where;
          }
        }
      }
    }
}

// The effect channels carry their messages on queues 7 and 8 with pools 15
// and 16, and lend the chains the work buffers of the flows only while the
// flows are held.
TEST(AudioFlows, TheEffectChannelsLendTheFlowsWorkBuffers) {
  run([](Board&) {
    const audio_effect_chan_t* in = audio_effect_chan(AUDIO_FX_CHAN_IN);
    const audio_effect_chan_t* out = audio_effect_chan(AUDIO_FX_CHAN_OUT);
    EXPECT_EQ(in->queue, audio_kobj_table[7]);
    EXPECT_EQ(in->pool, audio_kobj_table[15]);
    EXPECT_EQ(out->queue, audio_kobj_table[8]);
    EXPECT_EQ(out->pool, audio_kobj_table[16]);
    EXPECT_GT(in->queue, 0);
    EXPECT_NE(in->queue, out->queue);
    EXPECT_EQ(in->work, nullptr);
    ASSERT_EQ(aenc_flow_mem_alloc(0x00, 1024, 2, 2), 0);
    EXPECT_EQ(in->work, aenc_flow()->effect_buf);
    EXPECT_NE(in->work, nullptr);
    EXPECT_EQ(aenc_flow_mem_free(), 0);
    EXPECT_EQ(in->work, nullptr);
    EXPECT_EQ(out->work, nullptr);
    ASSERT_EQ(adec_bypass_flow_mem_alloc(), 0);
    EXPECT_NE(out->work, nullptr);
    EXPECT_EQ(adec_bypass_flow_mem_free(), 0);
    EXPECT_EQ(out->work, nullptr);
  });
}

TEST(AudioFlows, TheWorkBufferHoldsEveryEncoderLayout) {
  static_assert(AUDIO_WORK_BYTES >= AENC_AAC_SCRATCH_B + 32072u + sizeof(aac_tx_t), "SBR scratch sizes");
  static_assert(AUDIO_WORK_BYTES >= AENC_AC3_WORK_BYTES, "AC-3 areas");
  run([](Board&) {
    ASSERT_NE(aenc_flow()->work, nullptr);
    // A failed allocation keeps nothing: no half flow reaches the DMA.
    EXPECT_NE(aenc_flow_mem_alloc(0x00, 1u << 22, 2, 4), 0);
    EXPECT_EQ(aenc_flow()->allocated, 0u);
    EXPECT_EQ(aenc_flow()->pcm_ring, nullptr);
    audio_msg_t m{0x0300, 0, 0};
    ain_dispatch(&m);
    EXPECT_EQ(ain_ctx()->state, AIN_IDLE) << "the input does not prepare without a flow";
  });
}

}  // namespace

namespace {

// Milliseconds a call took on the simulated clock, and its result.
struct Timed {
  int rc;
  uint32_t ms;
};
Timed timed(int (*fn)(void)) {
  SYSTIM t0{}, t1{};
  get_tim(&t0);
  const int rc = fn();
  get_tim(&t1);
  return {rc, static_cast<uint32_t>(t1.ltime - t0.ltime)};
}

struct WaitCase {
  const char* name;
  int (*fn)(void);
  int rc;
  uint32_t ms;  // tries x period on a time-out (a delay ends on the tick after it)
};

void check_waits(std::initializer_list<WaitCase> cases) {
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Timed t = timed(c.fn);
    EXPECT_EQ(t.rc, c.rc);
    EXPECT_GE(t.ms, c.ms);
    EXPECT_LE(t.ms, c.ms * 11u / 10u + 15u);
  }
}

}  // namespace

// The recorder's waits return 0 at their states and 1 after their last
// try (10 ms x 100, the halted wait tests before its first delay); mute
// and unmute set the fade steps and run the tasks muted and unmuted.
TEST(RecordingControl, WaitsMuteAndUnmuteOnTheRunningTasks) {
  run([&](Board&) {
    check_waits({{"ready from idle", audio_encode_chksta_rdy, 1, 1000},
                 {"running from idle", aenc_ain_wait_running, 1, 1000},
                 {"input ready", ain_wait_ready, 1, 1000},
                 {"input running", ain_wait_running, 1, 1000},
                 {"input active", ain_wait_active, 1, 1000},
                 {"both idle", aenc_ain_wait_idle, 0, 10},
                 {"halted, tested first", aenc_wait_halted, 0, 0}});
    AudioObject obj;
    obj.id = iavobj_create(16 * audio_get_enc_frame_size(0x00), 16 * 32);
    ASSERT_NE(obj.id, 0u);
    aenc_setup_t rec{};
    rec.type = 0x00;
    rec.rate = 48000;
    rec.in_chmode = rec.capture_chmode = rec.enc_chmode = 2;
    rec.sample_bits = 16;
    rec.iav_obj = obj.id;
    ASSERT_EQ(aenc_setup_start(&rec), 0);
    check_waits({{"ready", audio_encode_chksta_rdy, 0, 10},
                 {"input ready", ain_wait_ready, 0, 10},
                 {"input active", ain_wait_active, 0, 10},
                 {"halted at ready", aenc_wait_halted, 0, 0},
                 {"idle from ready", aenc_ain_wait_idle, 1, 1000}});

    ain_mute(1);
    EXPECT_EQ(ain_ctx()->fade_out_step, 0x1250);
    EXPECT_EQ(*audio_in_muted_flag(), 1);
    ain_start_capture();  // 0x0307 while muted
    EXPECT_EQ(aenc_ain_wait_running(), 0);
    uint8_t se = 0, si = 0;
    aenc_get_state(&se);
    ain_get_state(&si);
    EXPECT_EQ(se, AENC_MUTE);
    EXPECT_EQ(si, AIN_MUTE);
    EXPECT_EQ(aenc_wait_halted(), 0) << "muted counts as halted";
    ain_unmute(2);
    EXPECT_EQ(*audio_in_muted_flag(), 0);
    EXPECT_EQ(ain_ctx()->fade_in_step, 0x09da);
    EXPECT_EQ(aenc_ain_wait_running(), 0);
    aenc_get_state(&se);
    ain_get_state(&si);
    EXPECT_EQ(se, AENC_RUN);
    EXPECT_EQ(si, AIN_PROC);
    check_waits({{"input running", ain_wait_running, 0, 10}, {"input active", ain_wait_active, 0, 10}});
    uint32_t captured = 0;
    ain_get_captured_time(&captured);
    EXPECT_GT(captured, 0u);

    ain_stop_capture();
    EXPECT_EQ(audio_encode_chksta_rdy(), 0);
    EXPECT_EQ(aenc_ain_stop_release(), 0);
    obj.drop();
  });
}

// The AAC adapter's setters store only while the encoder's type is AAC;
// low-rate coding switches preset 0 and input effect 10 together.
TEST(RecordingControl, AacSettersAndLowRateCoding) {
  aenc_ctx_t* e = aenc_ctx();
  const uint8_t type = e->type;
  aac_enc_obj_t* const obj = e->obj_aac;
  aac_enc_obj_t aac{};
  e->obj_aac = &aac;
  struct Case {
    uint8_t type;
    bool stored;
  };
  for (const Case c : {Case{0x00, false}, Case{0x20, true}, Case{0x22, true}, Case{0x50, false}, Case{0x10, false}}) {
    SCOPED_TRACE(testing::Message() << "type " << int(c.type));
    e->type = c.type;
    e->obj_aac->bitrate = 1;
    e->obj_aac->reconfig = 0;
    aenc_aac_set_bitrate(96000);
    aenc_aac_set_mode(1);
    EXPECT_EQ(e->obj_aac->bitrate, c.stored ? 96000u : 1u);
    EXPECT_EQ(e->obj_aac->reconfig, c.stored ? 1 : 0);
  }
  e->type = type;
  e->obj_aac = obj;

  static int resets;
  resets = 0;
  audio_effect_t fx{};
  fx.reset = [](audio_effect_t*) { ++resets; };
  audio_effect_table_t* t = ain_effect_table();
  audio_effect_t* const old = t->fx[10];
  const uint32_t enable = t->enable;
  const aenc_aac_preset_t p0 = aenc_aac_presets[0];
  t->fx[10] = &fx;
  t->enable = 1u << 11;
  aenc_aac_low_rate_on();
  EXPECT_EQ(aenc_aac_presets[0].bit_rate, 32000u);
  EXPECT_EQ(aenc_aac_presets[0].extra_mode, 2u);
  EXPECT_EQ(t->enable, 1u << 11 | 1u << 10);
  EXPECT_EQ(resets, 1);
  aenc_aac_low_rate_off();
  EXPECT_EQ(aenc_aac_presets[0].bit_rate, 128000u);
  EXPECT_EQ(aenc_aac_presets[0].extra_mode, 1u);
  EXPECT_EQ(t->enable, 1u << 11);
  EXPECT_EQ(resets, 1) << "off does not reset the effect";
  EXPECT_EQ(aenc_aac_presets[1].bit_rate, 64000u) << "only preset 0 changes";
  t->fx[10] = old;
  t->enable = enable;
  aenc_aac_presets[0] = p0;
}

// Frame samples and buffer capacity of the record frame table.
TEST(RecordingControl, FrameSamplesAndBufferCapacity) {
  struct Case {
    uint8_t type;
    uint32_t samples, bytes;
  };
  for (const Case c : {Case{0x00, 1024, 8192}, Case{0x10, 1536, 3072}, Case{0x21, 1024, 1536}, Case{0x50, 1536, 3840},
                       Case{0x60, 2041, 2048}, Case{0x70, 240, 960}, Case{0x90, 1024, 8192}}) {
    SCOPED_TRACE(testing::Message() << "type " << int(c.type));
    EXPECT_EQ(audio_get_enc_frame_samples(c.type), c.samples);
    uint32_t frames = 0, span = 0;
    audio_enc_buffer_capacity(&frames, &span, c.type, 48, 10 * c.bytes + c.bytes - 1);
    EXPECT_EQ(frames, 10u);
    EXPECT_EQ(span, 10 * c.samples / 48);
    audio_enc_buffer_capacity(&frames, &span, c.type, 0, c.bytes - 1);
    EXPECT_EQ(frames, 0u);
    EXPECT_EQ(span, 0u);
  }
}

// The level effect's switch: level words by level (7 at most), counters
// cleared, the enable bit; the other effects' bits stay.
TEST(RecordingControl, LevelEffectOnSetsItsWordsAndEnableBit) {
  audio_effect_table_t* t = ain_effect_table();
  const uint32_t enable = t->enable;
  struct Case {
    uint32_t level, word, level_word;
  };
  for (const Case c : {Case{0, 0x10, 4}, Case{3, 0x80, 7}, Case{7, 0x800, 11}, Case{200, 0x800, 11}}) {
    SCOPED_TRACE(testing::Message() << "level " << c.level);
    t->enable = 1u << 2;
    ain_ctx()->lvfx_count_a = ain_ctx()->lvfx_count_b = 5;
    EXPECT_EQ(ain_level_effect_is_on(), 0u);
    ain_level_effect_on(c.level);
    EXPECT_EQ(ain_level_effect_is_on(), 1u);
    EXPECT_EQ(t->enable, 1u << 2 | 1u << 11);
    EXPECT_EQ(ain_ctx()->lvfx_word_a, c.word);
    EXPECT_EQ(ain_ctx()->lvfx_word_b, c.word);
    EXPECT_EQ(ain_ctx()->lvfx_level, c.level_word);
    EXPECT_EQ(ain_level_get_a(), 0u);
    EXPECT_EQ(ain_level_get_b(), 0u);
  }
  t->enable = enable;
}
