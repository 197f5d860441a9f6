// Playback on the simulated SoC: ffmpeg-made streams in the player's
// bitstream object through the decode and output tasks to the DAI's line
// out, checked bit for bit against ffmpeg's own decode; the decoder
// objects, the A/V start search and the output's window, the state traces.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "sim/board/wm8978.h"
#include "sim/hal/hal_host.h"
#include "sim/harness/harness.h"
#include "sim/soc/board_io.h"
#include "sim/soc/dai.h"
#include "sim/soc/idc.h"
#include "src/arch/arch.h"
#include "src/audio/adec_ctrl.h"
#include "src/audio/adec_obj.h"
#include "src/audio/adec_sync.h"
#include "src/audio/adec_task.h"
#include "src/audio/aenc_bits.h"
#include "src/audio/aout_task.h"
#include "src/audio/audio_event.h"
#include "src/audio/audio_task.h"
#include "src/comsvc/printk.h"
#include "src/init/mem_map.h"
#include "src/peripheral/dma.h"
#include "src/peripheral/gpio.h"
#include "src/peripheral/hal_call.h"
#include "src/peripheral/idc.h"
#include "src/peripheral/irq.h"
#include "src/peripheral/sys_timer.h"
#include "tests/support/param_name.h"

namespace {

std::string g_log;
void capture(const char* s, unsigned n) { g_log.append(s, n); }
const std::string& log() {
  printk_flush();
  return g_log;
}

// Boots a rig with DMA, the DAI and the HAL, starts the audio module and
// runs body in a task.
void run(const std::function<void(sim::Dai&)>& body) {
  g_log.clear();
  printk_reset();
  sys_timer_reset();
  hal_call_reset();
  harness::KernelRig r;
  sim::Machine& m = r.machine();
  const sim::BoardIo io = sim::add_board_io(m, r.vics(), 66'000'000u);
  auto& idc = m.own<sim::IdcPair>(m, r.vics(), 66'000'000u);
  auto& codec = m.own<sim::Wm8978>();
  idc.bus[0].attach(sim::Wm8978::kAddress, codec);
  bool done = false;
  const sim::RunResult res = r.run_task(
      [&] {
        printk_set_output(capture);
        irq_table_init();
        mem_map_init();
        ASSERT_TRUE(hal_host::place_default(m)) << hal_host::default_image_path();
        hal_load();
        gpio_init();
        dma_reset_state();
        ASSERT_EQ(dma_init(), 0);
        ASSERT_EQ(idc_init(), 0);
        T_RMPL rm{};
        if (ref_mpl(2, &rm) != E_OK) {
          static const T_CMPL c{TA_NULL, 256u << 10, nullptr};
          ASSERT_EQ(cre_mpl(2, &c), E_OK);
        }
        audio_event_reset();
        audio_tasks_init();
        body(*io.dai);
        printk_flush();
        done = true;
      },
      300 * sim::kSec);
  EXPECT_EQ(res, sim::RunResult::Condition) << r.report() << "\nlog:\n" << g_log;
  EXPECT_TRUE(done);
  printk_reset();
  hal_call_reset();
}

std::string tmp(const std::string& name) {
  return ::testing::TempDir() + std::to_string(static_cast<long>(getpid())) + "_" + name;
}

bool sh(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

std::vector<uint8_t> read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// The data chunk and the block alignment of a WAV file.
std::vector<uint8_t> wav_data(const std::vector<uint8_t>& b, uint32_t& block_align, uint32_t& spb) {
  size_t p = 12;
  block_align = 0;
  spb = 0;
  while (p + 8 <= b.size()) {
    const uint32_t len = le32(&b[p + 4]);
    if (!std::memcmp(&b[p], "fmt ", 4)) {
      block_align = b[p + 20] | b[p + 21] << 8;
      if (len >= 20) spb = b[p + 26] | b[p + 27] << 8;
    }
    if (!std::memcmp(&b[p], "data", 4))
      return std::vector<uint8_t>(b.begin() + p + 8, b.begin() + std::min(b.size(), p + 8 + len));
    p += 8 + len + (len & 1);
  }
  return {};
}

// The player's side: slices of the stream into the bitstream object as it
// has room, the last one with the end marker.
struct Feeder {
  aenc_bits_t bits{};
  const std::vector<uint8_t>* data = nullptr;
  uint32_t slice = 0, pos = 0, no = 0, pts = 0, pts_step = 0;
  bool feed() {
    while (pos < data->size()) {
      uint32_t* d = aenc_bits_next_desc(&bits);
      if (!d) return false;
      const uint32_t n = std::min<uint32_t>(slice, static_cast<uint32_t>(data->size()) - pos);
      std::memcpy(aenc_bits_desc_buffer(&bits), data->data() + pos, n);
      pos += n;
      d[0] = no++;
      d[1] = pts;
      pts += pts_step;
      d[3] = n << 8 | (pos >= data->size() ? 1u : 0u);
      aenc_bits_update_wp(&bits);
    }
    return true;
  }
};

struct PlayCase {
  const char* name;
  const char* codec;  // ffmpeg encoder of the stream
  uint8_t type;
  unsigned ch;
  uint8_t mode;  // 0 frame mode, 1 stream mode
};
std::string case_name(const PlayCase& c) { return c.name; }
VIREO_PARAM_PRINTER(PlayCase)

class Playback : public ::testing::TestWithParam<PlayCase> {};

TEST_P(Playback, LineOutEqualsFfmpegDecode) {
  const PlayCase pc = GetParam();
  const std::string src = tmp(std::string("aplay_src_") + pc.name + ".wav");
  const std::string enc = tmp(std::string("aplay_enc_") + pc.name + ".wav");
  const std::string ref = tmp(std::string("aplay_ref_") + pc.name + ".raw");
  const std::string out = tmp(std::string("aplay_out_") + pc.name + ".wav");
  ASSERT_TRUE(sh("sox -n -r 48000 -c " + std::to_string(pc.ch) + " -b 16 " + src +
                 " synth 1.3 sine 440 sine 1000 gain -3 2>/dev/null"))
      << "sox is needed (Debian package sox)";
  ASSERT_TRUE(sh(std::string("ffmpeg -nostdin -v error -y -i ") + src + " -c:a " + pc.codec + " " + enc))
      << "ffmpeg is needed (Debian package ffmpeg)";
  ASSERT_TRUE(sh("ffmpeg -nostdin -v error -y -i " + enc + " -f s16le " + ref));
  uint32_t align = 0, spb = 0;
  const std::vector<uint8_t> data = wav_data(read_all(enc), align, spb);
  ASSERT_FALSE(data.empty());
  const std::vector<uint8_t> rb = read_all(ref);
  std::vector<int16_t> got(rb.size() / 2), want;
  std::memcpy(got.data(), rb.data(), got.size() * 2);
  // A mono stream plays on both channels.
  for (int16_t v : got) {
    want.push_back(v);
    if (pc.ch == 1) want.push_back(v);
  }

  run([&](sim::Dai& dai) {
    Feeder f;
    ASSERT_EQ(aenc_bits_create(&f.bits, 48, 4096), 0);
    f.data = &data;
    const bool adpcm = pc.type == 0x60;
    f.slice = adpcm ? align : (pc.mode == 0 ? 1024u * 2u * pc.ch : 3000u);
    f.pts_step = adpcm ? (spb * 90000u / 48000u) : 1920u;
    f.feed();
    adec_attach_bits(3, &f.bits);
    adec_setup_t s{};
    s.type = pc.type;
    s.iav_obj = 3;
    s.mode = pc.mode;
    s.sample_rate = 48000;
    s.stream_chmode = pc.ch == 1 ? 1 : 2;
    s.out_chmode = 2;
    s.adpcm_block_samples = spb;
    s.prefill_ms = 2000;
    s.sample_bits = 16;
    ASSERT_EQ(adec_setup_start(&s), 0) << log();
    ASSERT_EQ(adec_aout_wait_stopped(), 0) << log();
    if (pc.mode == 0) {
      adec_set_video_start_pts(0);
      aout_video_started(0);
    }
    adec_aout_start();
    // The player keeps the object filled until the stream is in.
    for (int i = 0; i < 4000 && !f.feed(); ++i) dly_tsk(5);
    ASSERT_TRUE(f.feed());
    uint8_t d = 0, o = 0;
    for (int i = 0; i < 600; ++i) {
      dly_tsk(10);
      adec_get_state(&d);
      aout_get_state(&o);
      if (i > 5 && d == ADEC_READY && o == AOUT_READY) break;
    }
    EXPECT_EQ(d, ADEC_READY) << log();
    EXPECT_EQ(o, AOUT_READY) << log();
    EXPECT_EQ(adec_aout_stop_release(), 0);
    ASSERT_TRUE(dai.write_line_out_wav(out));
    const std::vector<int32_t>& line = dai.line_out();
    ASSERT_GE(line.size(), want.size()) << log();
    size_t bad = 0, first = 0;
    for (size_t k = 0; k < want.size(); ++k)
      if (line[k] != want[k] && bad++ == 0) first = k;
    EXPECT_EQ(bad, 0u) << "first difference at sample " << first << " of " << want.size();
    for (size_t k = want.size(); k < line.size(); ++k) ASSERT_EQ(line[k], 0) << "after the stream: silence " << k;
    aenc_bits_delete(&f.bits);
  });
  for (const std::string& p : {src, enc, ref, out}) std::remove(p.c_str());
}

INSTANTIATE_TEST_SUITE_P(Streams, Playback,
                         ::testing::Values(PlayCase{"AdpcmStereoStream", "adpcm_ima_wav", 0x60, 2, 1},
                                           PlayCase{"AdpcmMonoFrames", "adpcm_ima_wav", 0x60, 1, 0},
                                           PlayCase{"PcmStereoStream", "pcm_s16le", 0x00, 2, 1},
                                           PlayCase{"PcmMonoFrames", "pcm_s16le", 0x00, 1, 0}),
                         vtest::CaseName());

}  // namespace
