// Playback of coded streams on the simulated SoC: ffmpeg-made AAC (ADTS),
// AC-3 and MP3 streams in the player's bitstream object through the decode
// task's decoder objects and the output task to the DAI's line out. The
// line out must equal the decoder library's own output on the same file,
// bit for bit, and come close to ffmpeg's decode.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sim/board/wm8978.h"
#include "sim/hal/hal_host.h"
#include "sim/harness/harness.h"
#include "sim/soc/board_io.h"
#include "sim/soc/dai.h"
#include "sim/soc/idc.h"
#include "src/audio/dec/adec_ctrl.h"
#include "src/audio/dec/adec_obj.h"
#include "src/audio/dec/adec_sync.h"
#include "src/audio/dec/adec_task.h"
#include "src/audio/enc/aenc_bits.h"
#include "src/audio/dec/aout_task.h"
#include "src/audio/audio_event.h"
#include "src/audio/audio_task.h"
#include "src/base/printk.h"
#include "src/base/mem_map.h"
#include "src/drivers/dma.h"
#include "src/drivers/gpio.h"
#include "src/drivers/hal_call.h"
#include "src/drivers/bus/idc.h"
#include "src/drivers/irq.h"
#include "src/drivers/sys_timer.h"
#include "stream_util.h"
#include "tests/audio/audio_board_rig.h"
#include "tests/support/param_name.h"
#include "tests/support/shell_out.h"

namespace {

const std::string& log() { return audiorig::log(); }

// Boots a rig with DMA, the DAI, the codec chip and the HAL, starts the
// audio module and runs body in a task.
void run(const std::function<void(sim::Dai&)>& body) {
  audiorig::run_board([&](audiorig::Board& b) { body(*b.dai); });
}

// The player's side: slices of the stream into the bitstream object as it
// has room, the last one with the end marker.
struct Feeder {
  aenc_bits_t bits{};
  const std::vector<uint8_t>* data = nullptr;
  uint32_t slice = 3000, pos = 0, no = 0, pts = 0;
  const std::vector<uint32_t>* frames = nullptr;  // frame mode: one coded frame per descriptor
  bool feed() {
    while (pos < data->size()) {
      uint32_t* d = aenc_bits_next_desc(&bits);
      if (!d) return false;
      const uint32_t n = frames ? (*frames)[no] : std::min<uint32_t>(slice, static_cast<uint32_t>(data->size()) - pos);
      std::memcpy(aenc_bits_desc_buffer(&bits), data->data() + pos, n);
      pos += n;
      d[0] = no++;
      d[1] = pts;
      pts += 1920;  // 1024 samples at 48 kHz
      d[3] = n << 8 | (pos >= data->size() ? 1u : 0u);
      aenc_bits_update_wp(&bits);
    }
    return true;
  }
};

// The libraries called directly on the whole file, fed as their callers
// feed them: what a call used leaves the buffer. Stereo 16-bit PCM.
std::vector<int16_t> aac_direct(const std::vector<uint8_t>& in) {
  static std::vector<uint8_t> work(aacdec::AAC_DEC_WORK_BYTES);
  aacdec::aac_dec_obj_t o{};
  o.work = work.data();
  EXPECT_EQ(aacdec::aac_dec_open(&o), 0);
  o.stream_format = aacdec::AAC_FORMAT_ADTS;
  o.configured_sample_rate = 48000;
  o.output_channels = 2;
  aacdec::aac_dec_setup(&o);
  std::vector<int16_t> pcm;
  std::vector<uint32_t> out(2048);
  size_t pos = 0;
  for (int guard = 0; guard < 100000 && pos < in.size(); ++guard) {
    o.input = in.data() + pos;
    o.input_bytes = static_cast<uint32_t>(in.size() - pos);
    o.output = out.data();
    aacdec::aac_dec_prepare_input(&o);
    aacdec::aac_dec_decode_frame(&o);
    if (o.output_produced)
      for (uint32_t i = 0; i < o.frame_length; ++i) {
        pcm.push_back(static_cast<int16_t>(out[i] & 0xffff));
        pcm.push_back(static_cast<int16_t>(out[i] >> 16));
      }
    if (o.consumed == 0 && !o.output_produced) break;
    pos += o.consumed;
  }
  return pcm;
}

std::vector<int16_t> ac3_direct(const std::vector<uint8_t>& in) {
  ac3dec::ac3_dec_obj_t o{};
  o.output_configuration = 2;
  o.output_channels = 2;
  o.word_length = 0;
  o.byte_order = 1;
  ac3dec::ac3_dec_open(&o);
  std::vector<int16_t> pcm, out(1536 * 2);
  size_t pos = 0;
  for (int guard = 0; guard < 100000 && pos < in.size(); ++guard) {
    o.input = in.data() + pos;
    o.input_bytes = static_cast<uint16_t>(std::min<size_t>(in.size() - pos, 0xffff));
    o.output = out.data();
    ac3dec::ac3_dec_decode_frame(&o);
    if (o.frame_produced) pcm.insert(pcm.end(), out.begin(), out.end());
    if (o.consumed == 0 && !o.frame_produced) break;
    pos += o.consumed;
  }
  return pcm;
}

std::vector<int16_t> mpa_direct(const std::vector<uint8_t>& in) {
  mpadec::mpa_dec_obj_t o{};
  mpadec::mpa_dec_open(&o);
  std::vector<int16_t> pcm, out(1152 * 2);
  size_t pos = 0;
  for (int guard = 0; guard < 100000; ++guard) {
    o.input = in.data() + pos;
    o.input_bytes = static_cast<uint32_t>(in.size() - pos);
    o.output = out.data();
    o.end_flag = 1;
    o.consumed = 0;
    mpadec::mpa_dec_decode_frame(&o);
    pos += o.consumed;
    if (o.output_bytes)
      pcm.insert(pcm.end(), out.begin(), out.begin() + o.output_bytes / 2);
    else if (o.consumed == 0)
      break;
  }
  return pcm;
}

// The ADTS frame lengths of a stream.
std::vector<uint32_t> adts_frames(const std::vector<uint8_t>& b) {
  std::vector<uint32_t> v;
  for (size_t p = 0; p + 7 <= b.size();) {
    EXPECT_TRUE(b[p] == 0xff && (b[p + 1] & 0xf0) == 0xf0) << "ADTS sync at " << p;
    const uint32_t len = (b[p + 3] & 3u) << 11 | b[p + 4] << 3 | b[p + 5] >> 5;
    if (len < 7) break;
    v.push_back(len);
    p += len;
  }
  return v;
}

struct CodecCase {
  const char* name;
  const char* encode;  // ffmpeg output options
  const char* ext;
  uint8_t type;
  std::vector<int16_t> (*direct)(const std::vector<uint8_t>&);
  double min_snr_db;  // against ffmpeg's decode
  uint8_t mode = 1;   // 0 frame mode (one ADTS frame per descriptor), 1 stream mode
};
std::string case_name(const CodecCase& c) { return c.name; }
VIREO_PARAM_PRINTER(CodecCase)

class CodecPlayback : public ::testing::TestWithParam<CodecCase> {};

TEST_P(CodecPlayback, LineOutEqualsLibraryAndComesCloseToFfmpeg) {
  const CodecCase cc = GetParam();
  const std::string dir = audiotest::scratch_dir(std::string("adec_codec_") + cc.name);
  const std::string src = dir + "/src.wav", enc = dir + "/enc." + cc.ext, ref = dir + "/ref.raw";
  VTEST_ASSERT_TOOL_RUNS("sox", "sox", "sox -n -r 48000 -c 2 -b 16 " + src + " synth 1.0 sine 440 sine 1000 gain -3");
  VTEST_ASSERT_TOOL_RUNS("ffmpeg", "ffmpeg", "ffmpeg -nostdin -v error -y -i " + src + " " + cc.encode + " " + enc);
  ASSERT_EQ(audiotest::run("ffmpeg -nostdin -v error -y -i " + enc + " -ac 2 -f s16le " + ref), 0);
  const std::vector<uint8_t> data = audiotest::read_file(enc);
  ASSERT_FALSE(data.empty());
  const std::vector<int16_t> lib = cc.direct(data);
  ASSERT_GT(lib.size(), 48000u * 2u * 9u / 10u);
  const std::vector<int16_t> ff = audiotest::read_pcm(ref);

  const std::vector<uint32_t> frames = cc.mode == 0 ? adts_frames(data) : std::vector<uint32_t>{};
  std::vector<int32_t> line;
  run([&](sim::Dai& dai) {
    Feeder f;
    f.data = &data;
    if (cc.mode == 0) f.frames = &frames;
    ASSERT_EQ(aenc_bits_create(&f.bits, 48, 4096), 0);
    f.feed();
    adec_attach_bits(3, &f.bits);
    adec_setup_t s{};
    s.type = cc.type;
    s.iav_obj = 3;
    s.mode = cc.mode;
    s.aac_format = 2;  // ADTS
    s.sample_rate = 48000;
    s.stream_chmode = 2;
    s.out_chmode = 2;
    s.prefill_ms = 2000;
    s.sample_bits = 16;
    ASSERT_EQ(adec_setup_start(&s), 0) << log();
    ASSERT_EQ(adec_aout_wait_stopped(), 0) << log();
    if (cc.mode == 0) {
      adec_set_video_start_pts(0);
      aout_video_started(0);
    }
    adec_aout_start();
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
    EXPECT_EQ(adec_ctx()->sample_rate, 48000u);
    EXPECT_EQ(adec_ctx()->dec_error, 0) << log();
    // The stream information of the last AC-3 frame (ffmpeg writes bsid 8,
    // dialogue normalisation 31, no LFE, no copyright, original stream);
    // other types leave the words alone.
    uint32_t info[13];
    std::fill(std::begin(info), std::end(info), 0xdeadbeefu);
    adec_get_ac3_info(info);
    if (cc.type == 0x50) {
      EXPECT_EQ(info[0], 8u) << "bsid";
      EXPECT_EQ(info[5], 31u) << "dialnorm";
      EXPECT_EQ(info[7], 0u) << "lfeon";
      EXPECT_EQ(info[11], 0u) << "copyright";
      EXPECT_EQ(info[12], 1u) << "origbs";
    } else {
      for (uint32_t w : info) EXPECT_EQ(w, 0xdeadbeefu);
    }
    EXPECT_EQ(adec_aout_stop_release(), 0);
    line = dai.line_out();

    aenc_bits_delete(&f.bits);
  });
  EXPECT_EQ(log().find("Error"), std::string::npos) << log();
  EXPECT_EQ(log().find("err"), std::string::npos) << log();

  // Bit for bit the library's output, then silence.
  ASSERT_GE(line.size(), lib.size()) << log();
  size_t bad = 0, first = 0;
  for (size_t k = 0; k < lib.size(); ++k)
    if (line[k] != lib[k] && bad++ == 0) first = k;
  EXPECT_EQ(bad, 0u) << "first difference at sample " << first << " of " << lib.size();
  for (size_t k = lib.size(); k < line.size(); ++k) ASSERT_EQ(line[k], 0) << "after the stream: silence " << k;

  // Close to ffmpeg's decode, sample for sample from the first one.
  const std::vector<int16_t> played(line.begin(), line.begin() + static_cast<long>(lib.size()));
  const audiotest::pcm_diff_t dv = audiotest::compare_pcm(played, ff, 2, {0}, 2048);
  EXPECT_GE(dv.snr_db, cc.min_snr_db) << "peak difference " << dv.peak;
  RecordProperty("snr_db", std::to_string(dv.snr_db));
}

INSTANTIATE_TEST_SUITE_P(
    Streams, CodecPlayback,
    ::testing::Values(CodecCase{"AacAdts", "-c:a aac -b:a 128k -f adts", "aac", 0x20, aac_direct, 90.0},
                      // Two core frames fill one PCM frame over two decode steps.
                      CodecCase{"AacAdtsFrames", "-c:a aac -b:a 128k -f adts", "aac", 0x20, aac_direct, 90.0, 0},
                      CodecCase{"Ac3", "-c:a ac3 -b:a 192k", "ac3", 0x50, ac3_direct, 65.0},
                      CodecCase{"Mp3", "-c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 0", "mp3", 0x30,
                                mpa_direct, 80.0}),
    vtest::CaseName());

}  // namespace

namespace {

// An AAC call that reports an error logs it by name and leaves the code as
// the decode error, which the following good calls do not clear.
TEST(CodecObjects, AacErrorIsLoggedByNameAndStays) {
  const std::string dir = audiotest::scratch_dir("adec_codec_err");
  const std::string src = dir + "/src.wav", enc = dir + "/enc.aac";
  VTEST_ASSERT_TOOL_RUNS("sox", "sox", "sox -n -r 48000 -c 2 -b 16 " + src + " synth 0.2 sine 440");
  VTEST_ASSERT_TOOL_RUNS("ffmpeg", "ffmpeg", "ffmpeg -nostdin -v error -y -i " + src + " -c:a aac -f adts " + enc);
  std::vector<uint8_t> data = audiotest::read_file(enc);
  ASSERT_GT(data.size(), 100u);
  run([&](sim::Dai&) {
    adec_ctx_t* c = adec_ctx();
    c->type = 0x20;
    c->aac_format = 7;  // no such transport
    c->sample_rate = 48000;
    c->out_channels = 2;
    c->frame_samples = 2048;
    c->samples_in_frame = 0;
    c->dec_error = 0;
    c->mode = 0;
    ASSERT_EQ(adec_flow_mem_alloc(), 0);
    c->pcm = adec_ring_slot(0);
    ASSERT_NE(c->pcm, nullptr);
    adec_op(c, ADEC_OP_OPEN);
    adec_op(c, ADEC_OP_RESET);
    c->rd = data.data();
    c->coded_bytes = static_cast<uint32_t>(data.size());
    adec_op(c, ADEC_OP_DECODE);
    EXPECT_EQ(c->dec_error, 0x1005);
    EXPECT_NE(log().find("AAC DEC Error [0:AAC_DEC_UNSUPPORTED_FORMAT]"), std::string::npos) << log();
    c->aac_format = 2;
    adec_op(c, ADEC_OP_OPEN);
    adec_op(c, ADEC_OP_RESET);
    c->samples_in_frame = 0;
    adec_op(c, ADEC_OP_DECODE);
    EXPECT_EQ(c->frame_output, 1);
    EXPECT_EQ(c->samples_in_frame, 1024u);
    EXPECT_GT(c->consumed, 0u);
    EXPECT_EQ(c->dec_error, 0x1005);
    adec_flow_mem_free();
  });
}

}  // namespace
