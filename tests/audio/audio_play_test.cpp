// Playback on the simulated SoC: ffmpeg-made streams in the player's
// bitstream object through the decode and output tasks to the DAI's line
// out, checked bit for bit against ffmpeg's own decode; the decoder
// objects, the A/V start search and the output's window, the state traces.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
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
#include "src/audio/dec/adec_ctrl.h"
#include "src/audio/dec/adec_obj.h"
#include "src/audio/dec/adec_sync.h"
#include "src/audio/dec/adec_task.h"
#include "src/audio/enc/aenc_bits.h"
#include "src/audio/dec/aout_effect.h"
#include "src/audio/dec/aout_task.h"
#include "src/audio/audio_event.h"
#include "src/audio/audio_task.h"
#include "src/audio/audio_libinfo.h"
#include "src/audio/audio_pp.h"
#include "src/audio/beep.h"
#include "src/audio/mw_audio.h"
#include "src/mwcore/mw_registry.h"
#include "src/base/printk.h"
#include "src/base/mem_map.h"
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

// run() sets this before it calls a body. regs_written() and the mute test read it, so they belong
// inside a run() body.
sim::Wm8978* g_codec;
const std::string& log() { return audiorig::log(); }

// Boots a rig with DMA, the DAI and the HAL, starts the audio module and
// runs body in a task.
void run(const std::function<void(sim::Dai&)>& body) {
  // A fatal gtest assertion inside body returns from that lambda alone, so the test function
  // carries on after run(). The removal of temporary files therefore sits behind the call, outside
  // the body.
  audiorig::run_board([&](audiorig::Board& b) {
    g_codec = b.codec;
    body(*b.dai);
  });
}

// The process id in the name keeps test processes that run at the same time from overwriting each
// other's files.
std::string tmp(const std::string& name) {
  return ::testing::TempDir() + std::to_string(static_cast<long>(getpid())) + "_" + name;
}

bool sh(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

// A file that cannot be opened gives an empty vector and no error, so callers check the size or
// emptiness before they index into the result.
std::vector<uint8_t> read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The top byte is widened to unsigned before the shift, because a value of 0x80 or more shifted by
// 24 as an int would land in the sign bit.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// The data chunk and the block alignment of a WAV file.
std::vector<uint8_t> wav_data(const std::vector<uint8_t>& b, uint32_t& block_align, uint32_t& spb) {
  // The chunks start after the 12 bytes of RIFF tag, file size and WAVE tag.
  size_t p = 12;
  block_align = 0;
  spb = 0;
  while (p + 8 <= b.size()) {
    const uint32_t len = le32(&b[p + 4]);
    if (!std::memcmp(&b[p], "fmt ", 4)) {
      // Offsets count from the chunk header, whose tag and length take 8 bytes: the block
      // alignment is at byte 12 of the fmt body, hence 20. The samples per block follow the
      // extension size at body byte 18, hence 26, and exist only in a longer fmt chunk. A plain
      // 16-byte PCM fmt leaves spb at 0.
      block_align = b[p + 20] | b[p + 21] << 8;
      if (len >= 20) spb = b[p + 26] | b[p + 27] << 8;
    }
    // The end is clamped to the file, so a data length larger than what was written cannot run
    // past the buffer.
    if (!std::memcmp(&b[p], "data", 4))
      return std::vector<uint8_t>(b.begin() + p + 8, b.begin() + std::min(b.size(), p + 8 + len));
    // RIFF pads chunks to an even size without counting the pad byte in the length: a 5-byte chunk
    // moves p by 8 + 5 + 1 = 14.
    p += 8 + len + (len & 1);
  }
  return {};
}

// The player's side: slices of the stream into the bitstream object as it
// has room, the last one with the end marker.
struct Feeder {
  // The state lives across calls of feed(): pos is the next byte to send, no the next sequence
  // number and pts the next time stamp in 90 kHz ticks. data, slice and, where stamps matter,
  // pts_step are set before the first call.
  aenc_bits_t bits{};
  const std::vector<uint8_t>* data = nullptr;
  uint32_t slice = 0, pos = 0, no = 0, pts = 0, pts_step = 0;
  // Returns false as soon as the object has no room, and a later call goes on from pos. It returns
  // true once all data is queued. Further calls then change nothing and return true again, which
  // lets the tests use it as a check for the end as well.
  bool feed() {
    while (pos < data->size()) {
      uint32_t* d = aenc_bits_next_desc(&bits);
      if (!d) return false;
      // The last slice may be shorter than the others. Its size goes into the descriptor, so the
      // reader does not depend on the slice length.
      const uint32_t n = std::min<uint32_t>(slice, static_cast<uint32_t>(data->size()) - pos);
      std::memcpy(aenc_bits_desc_buffer(&bits), data->data() + pos, n);
      pos += n;
      d[0] = no++;
      d[1] = pts;
      pts += pts_step;
      // The byte count sits above bit 8 and the end marker in bit 0. A last slice of 1024 bytes
      // gives 1024 << 8 | 1 = 0x40001.
      d[3] = n << 8 | (pos >= data->size() ? 1u : 0u);
      // The write pointer moves last, after the payload and the descriptor words are in place.
      // Moved earlier, it would offer the decode task a slice that is not filled yet.
      aenc_bits_update_wp(&bits);
    }
    return true;
  }
};

struct PlayCase {
  // Also part of the temporary file names, so it must be unique among the cases and valid in a
  // path.
  const char* name;
  const char* codec;  // ffmpeg encoder of the stream
  // Must agree with the ffmpeg encoder above: 0x60 goes with the IMA ADPCM streams and 0x00 with
  // 16-bit PCM. The test also picks slice size and time step by it.
  uint8_t type;
  unsigned ch;
  uint8_t mode;        // 0 frame mode, 1 stream mode
  int pauses;          // pause and resume this many times while playing
  uint32_t slice = 0;  // stream-mode slice bytes (0: 3000)
};
std::string case_name(const PlayCase& c) { return c.name; }
VIREO_PARAM_PRINTER(PlayCase)

class Playback : public ::testing::TestWithParam<PlayCase> {};

// sox makes a tone, ffmpeg encodes it and decodes it again as the reference. The encoded data is
// then fed through the player path on the simulated board, and the captured line out must match
// the reference sample by sample and be silent after it.
TEST_P(Playback, LineOutEqualsFfmpegDecode) {
  const PlayCase pc = GetParam();
  const std::string src = tmp(std::string("aplay_src_") + pc.name + ".wav");
  const std::string enc = tmp(std::string("aplay_enc_") + pc.name + ".wav");
  const std::string ref = tmp(std::string("aplay_ref_") + pc.name + ".raw");
  const std::string out = tmp(std::string("aplay_out_") + pc.name + ".wav");
  VTEST_ASSERT_TOOL_RUNS(
      "sox", "sox",
      "sox -n -r 48000 -c " + std::to_string(pc.ch) + " -b 16 " + src + " synth 1.3 sine 440 sine 1000 gain -3");
  VTEST_ASSERT_TOOL_RUNS("ffmpeg", "ffmpeg",
                         std::string("ffmpeg -nostdin -v error -y -i ") + src + " -c:a " + pc.codec + " " + enc);
  ASSERT_TRUE(sh("ffmpeg -nostdin -v error -y -i " + enc + " -f s16le " + ref));
  uint32_t align = 0, spb = 0;
  // align and spb come from the header ffmpeg wrote and later set the ADPCM slice size and the
  // decoder's block length, so the test does not assume an encoder block size.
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
    const bool adpcm = pc.type == 0x60;
    // ADPCM goes in one whole block per slice. PCM in frame mode needs exactly 1024 samples per
    // slice, 2048 bytes for mono. In stream mode the default of 3000 bytes deliberately does not
    // match the 4096 bytes of 1024 stereo samples, so frames have to be put together across
    // slices.
    f.slice = adpcm ? align : (pc.mode == 0 ? 1024u * 2u * pc.ch : (pc.slice ? pc.slice : 3000u));
    ASSERT_EQ(aenc_bits_create(&f.bits, pc.slice ? 8 : 48, f.slice > 4096 ? f.slice : 4096), 0);
    f.data = &data;
    // Time stamps run at 90 kHz: 1024 samples at 48 kHz last 1920 ticks. An ADPCM block of 1017
    // samples would give 1906, the fraction of 1906.875 being dropped.
    f.pts_step = adpcm ? (spb * 90000u / 48000u) : 1920u;
    // The first fill comes before the decoder starts, so there is data for the prefill to work on.
    f.feed();
    // The number must equal iav_obj in the setup below, which is how the decoder finds this
    // object.
    adec_attach_bits(3, &f.bits);
    adec_setup_t s{};
    s.type = pc.type;
    s.iav_obj = 3;
    s.mode = pc.mode;
    s.sample_rate = 48000;
    s.stream_chmode = pc.ch == 1 ? 1 : 2;
    s.out_chmode = 2;
    s.adpcm_block_samples = spb;
    // Time allowed for the first decoded frames to collect.
    // StreamPrefillTimeOutLeavesTheDecoderReady covers what happens when it runs out.
    s.prefill_ms = 2000;
    s.sample_bits = 16;
    ASSERT_EQ(adec_setup_start(&s), 0) << log();
    ASSERT_EQ(adec_aout_wait_stopped(), 0) << log();
    // Frame mode aligns audio to the video's first time stamp. Zero equals the stamp of the first
    // slice, so the start search has no earlier frame to drop and the output can be compared from
    // sample 0.
    if (pc.mode == 0) {
      adec_set_video_start_pts(0);
      aout_video_started(0);
    }
    adec_aout_start();
    // The player keeps the object filled until the stream is in, pausing
    // and resuming on the way.
    for (int p = 0; p < pc.pauses; ++p) {
      // Thirty rounds of 5 ms let about 150 ms play before each pause, with the object topped up
      // so that the pause meets a running stream.
      for (int i = 0; i < 30; ++i) {
        f.feed();
        dly_tsk(5);
      }
      adec_aout_pause();
      // Each wait finishes before the next request is made, so every round leaves exactly PAUSING,
      // PAUSED and RUN in the state trace compared below.
      EXPECT_EQ(adec_aout_wait_paused(), 0) << "pause " << p << log();
      adec_aout_resume();
      EXPECT_EQ(adec_aout_wait_running(), 0) << "resume " << p << log();
    }
    // At most 4000 waits of 5 ms, so a decoder that stops taking data fails the assertion after
    // this loop instead of hanging the test.
    for (int i = 0; i < 4000 && !f.feed(); ++i) dly_tsk(5);
    ASSERT_TRUE(f.feed());
    uint8_t d = 0, o = 0;
    for (int i = 0; i < 600; ++i) {
      dly_tsk(10);
      adec_get_state(&d);
      aout_get_state(&o);
      // Both READY is the end condition, but the output is also READY before it runs, as the trace
      // shows. The first six polls therefore cannot end the wait.
      if (i > 5 && d == ADEC_READY && o == AOUT_READY) break;
    }
    EXPECT_EQ(d, ADEC_READY) << log();
    EXPECT_EQ(o, AOUT_READY) << log();
    EXPECT_EQ(adec_aout_stop_release(), 0);
    uint8_t tr[32];
    // Read after the release, because the closing IDLE is part of the expected trace. The longest
    // expected trace, with two pauses, has 3 + 2 * 3 + 3 = 12 entries and fits the 32.
    const uint32_t n = aout_state_trace(tr, 32);
    std::vector<uint8_t> trace{AOUT_IDLE, AOUT_READY, AOUT_RUN};
    for (int p = 0; p < pc.pauses; ++p) trace.insert(trace.end(), {AOUT_PAUSING, AOUT_PAUSED, AOUT_RUN});
    trace.insert(trace.end(), {AOUT_DRAIN, AOUT_READY, AOUT_IDLE});
    // The comparison is exact: an extra state, such as a second drain or a restart, fails just as
    // a missing one does.
    EXPECT_EQ(std::vector<uint8_t>(tr, tr + n), trace);
    ASSERT_TRUE(dai.write_line_out_wav(out));
    const std::vector<int32_t>& line = dai.line_out();
    ASSERT_GE(line.size(), want.size()) << log();
    // bad counts all differing samples, while first keeps the position of the earliest, which
    // tells a late start from a fault in the middle.
    size_t bad = 0, first = 0;
    for (size_t k = 0; k < want.size(); ++k)
      if (line[k] != want[k] && bad++ == 0) first = k;
    EXPECT_EQ(bad, 0u) << "first difference at sample " << first << " of " << want.size();
    // The line may run on after the stream because the output works in whole frames, but what
    // follows must be zeros, with no repeated old buffer.
    for (size_t k = want.size(); k < line.size(); ++k) ASSERT_EQ(line[k], 0) << "after the stream: silence " << k;
    // Deleted after stop and release, since until then the decoder still has the object attached.
    aenc_bits_delete(&f.bits);
  });
  for (const std::string& p : {src, enc, ref, out}) std::remove(p.c_str());
}

// Both modes are covered for both codecs, mono in frame mode and stereo in stream mode. The pauses
// are tried on ADPCM, and the 20000-byte slices use the small object, so the stream has to be fed
// while it plays.
INSTANTIATE_TEST_SUITE_P(Streams, Playback,
                         ::testing::Values(PlayCase{"AdpcmStereoStream", "adpcm_ima_wav", 0x60, 2, 1, 0},
                                           PlayCase{"AdpcmStereoPausedTwice", "adpcm_ima_wav", 0x60, 2, 1, 2},
                                           PlayCase{"AdpcmMonoFrames", "adpcm_ima_wav", 0x60, 1, 0, 0},
                                           PlayCase{"PcmStereoStream", "pcm_s16le", 0x00, 2, 1, 0},
                                           // Slices larger than the room left above the reserve: each
                                           // waits until it fits whole.
                                           PlayCase{"PcmStereoLargeSlices", "pcm_s16le", 0x00, 2, 1, 0, 20000},
                                           PlayCase{"PcmMonoFrames", "pcm_s16le", 0x00, 1, 0, 0}),
                         vtest::CaseName());

TEST(Playback, StreamPrefillTimeOutLeavesTheDecoderReady) {
  run([](sim::Dai&) {
    // Two slices of a longer stream and no end marker: 16 frames never come.
    std::vector<uint8_t> data(2 * 1024, 0);
    Feeder f;
    ASSERT_EQ(aenc_bits_create(&f.bits, 8, 4096), 0);
    f.data = &data;
    f.slice = 1024;
    f.feed();
    // The second slice must not carry the end marker.
    f.bits.desc[8 * 1 + 3] &= ~7u;
    adec_attach_bits(3, &f.bits);
    adec_setup_t s{};
    s.type = 0x60;
    s.iav_obj = 3;
    s.mode = 1;
    s.sample_rate = 48000;
    s.stream_chmode = 2;
    s.out_chmode = 2;
    s.adpcm_block_samples = 1017;
    s.prefill_ms = 100;
    s.sample_bits = 16;
    ASSERT_EQ(adec_setup_start(&s), 0);
    ASSERT_EQ(adec_aout_wait_stopped(), 0);
    adec_aout_start();
    // Four times the 100 ms of prefill, so the time-out has passed when the states are read.
    dly_tsk(400);
    uint8_t d = 0, o = 0;
    adec_get_state(&d);
    aout_get_state(&o);
    EXPECT_EQ(d, ADEC_READY);
    EXPECT_EQ(o, AOUT_READY);
    EXPECT_NE(log().find("Audio: Not enough decoded frames in"), std::string::npos) << log();
    EXPECT_EQ(adec_aout_stop_release(), 0);
    aenc_bits_delete(&f.bits);
  });
}

// ---- beeps and sounds ----

std::string sox_out(const std::string& cmd) {
  std::string out;
  // If the command cannot be started the result is an empty string, which fails the comparisons.
  // Output keeps its trailing newline, so expected values end in one too.
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

TEST(Sounds, TheBuildPutsTheSoundsIntoTheResourcePartition) {
  const std::vector<uint8_t> img = read_all(VIREO_ROMFS_IMAGE);
  ASSERT_GE(img.size(), 0x800u) << VIREO_ROMFS_IMAGE;
  // The image starts with the entry count, followed by a fixed word that is checked next. Entries
  // of 128 bytes start at 0x800, each with its name first, the data offset at byte 116 and the
  // size at byte 120.
  const uint32_t n = le32(&img[0]);
  ASSERT_EQ(le32(&img[4]), 0x66fc328au);
  const std::string raw = tmp("romfs_sound.raw"), wav = tmp("romfs_sound.wav");
  for (uint32_t id = 0; id < 7; ++id) {
    // The name comes from the beep code itself, so the test fails if the build and the player
    // disagree on a file name.
    const std::string name = beep_file_name(id);
    bool found = false;
    for (uint32_t i = 0; i < n && !found; ++i) {
      const uint8_t* e = &img[0x800 + 128 * i];
      if (name != reinterpret_cast<const char*>(e)) continue;
      found = true;
      const uint32_t off = le32(e + 116), size = le32(e + 120);
      EXPECT_EQ(size % 2, 0u) << name;
      // 28800 bytes are 14400 samples of 16 bits, which last 1.2 s at 12 kHz.
      if (id == 1) {
        EXPECT_EQ(size, 28800u) << "the largest sound, 1.2 s";
      }
      ASSERT_LE(off + size, img.size());
      // The stream is a temporary that closes at the end of the statement, so the data is on file
      // before sox reads it.
      std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(&img[off]), size);
      // sox takes it as 16-bit mono 12 kHz PCM of the length its size gives.
      VTEST_ASSERT_TOOL_RUNS("sox", "sox", "sox -t raw -r 12000 -c 1 -b 16 -e signed " + raw + " " + wav);
      EXPECT_EQ(sox_out("sox --i -s " + wav), std::to_string(size / 2) + "\n") << name;
      EXPECT_EQ(sox_out("sox --i -r " + wav), "12000\n") << name;
    }
    EXPECT_TRUE(found) << name;
  }
  std::remove(raw.c_str());
  std::remove(wav.c_str());
}

TEST(Sounds, BootSoundRepeatsEachSampleFourTimesAt48k) {
  const std::string pcm = tmp("boot_12k.pcm"), wav = tmp("boot_out.wav");
  // The same kind of sound the build puts into the resource partition.
  VTEST_ASSERT_TOOL_RUNS("sox", "sox",
                         "sox -n -r 12000 -c 1 -b 16 -e signed -t raw " + pcm + " synth 0.25 sine 880 gain -6");
  const std::vector<uint8_t> raw = read_all(pcm);
  // 0.25 s at 12 kHz is 3000 samples of 2 bytes.
  ASSERT_EQ(raw.size(), 6000u);
  std::vector<int16_t> snd(raw.size() / 2);
  std::memcpy(snd.data(), raw.data(), raw.size());
  run([&](sim::Dai& dai) {
    ASSERT_EQ(beep_sound_register(0, snd.data(), 12000, static_cast<uint32_t>(raw.size()), 1), 0);
    ASSERT_EQ(audio_play_sound_sync(0), 0) << log();
    EXPECT_EQ(beep_flag_wait_done(2000), 0) << "the sound ends" << log();
    EXPECT_EQ(aout_get_sound_busy(), 0);
    const std::vector<int32_t>& line = dai.line_out();
    // Every 12 kHz sample becomes four frames of two channels: 3000 samples give 24000 words on
    // the line.
    ASSERT_EQ(line.size(), snd.size() * 4u * 2u);
    // Eight consecutive words share one source sample: words 0 to 7 are snd[0] and words 8 to 15
    // are snd[1].
    for (size_t k = 0; k < line.size(); ++k) ASSERT_EQ(line[k], snd[k / 8]) << k;
    ASSERT_TRUE(dai.write_line_out_wav(wav));
  });
  EXPECT_EQ(sox_out("sox --i -r " + wav), "48000\n");
  // sox counts samples per channel here, so the factor is 4 and not 8.
  EXPECT_EQ(sox_out("sox --i -s " + wav), std::to_string(snd.size() * 4) + "\n");
  EXPECT_EQ(sox_out("sox --i -c " + wav), "2\n");
  for (const std::string& p : {pcm, wav}) std::remove(p.c_str());
}

TEST(Sounds, BeepMixedIntoPlaybackIsPlaybackPlusTheScaledBeep) {
  const std::string src = tmp("mix_src.wav");
  // The tone is kept close to full scale so that adding the beep overflows 16 bits and the mixer
  // has to saturate.
  VTEST_ASSERT_TOOL_RUNS("sox", "sox", "sox -n -r 48000 -c 2 -b 16 " + src + " synth 1.0 sine 300 sine 500 gain -0.5");
  uint32_t align = 0, spb = 0;
  // A PCM stream is its own reference, so the WAV data serves as both the input and the expected
  // playback. align and spb are not needed here.
  const std::vector<uint8_t> data = wav_data(read_all(src), align, spb);
  ASSERT_FALSE(data.empty());
  std::vector<int16_t> want(data.size() / 2);
  std::memcpy(want.data(), data.data(), data.size());
  // A loud square beep of 300 samples at 12 kHz: 1200 frames at 48 kHz.
  std::vector<int16_t> beep(300);
  // Five samples per half wave, starting with the negative half.
  for (size_t k = 0; k < beep.size(); ++k) beep[k] = static_cast<int16_t>((k / 5) % 2 ? 24000 : -24000);
  run([&](sim::Dai& dai) {
    Feeder f;
    ASSERT_EQ(aenc_bits_create(&f.bits, 48, 4096), 0);
    f.data = &data;
    f.slice = 4096;
    f.feed();
    adec_attach_bits(3, &f.bits);
    ASSERT_EQ(beep_sound_register(5, beep.data(), 12000, static_cast<uint32_t>(beep.size() * 2), 1), 0);
    adec_setup_t s{};
    s.type = 0x00;
    s.iav_obj = 3;
    s.mode = 1;
    s.sample_rate = 48000;
    s.stream_chmode = 2;
    s.out_chmode = 2;
    s.prefill_ms = 2000;
    s.sample_bits = 16;
    ASSERT_EQ(adec_setup_start(&s), 0);
    ASSERT_EQ(adec_aout_wait_stopped(), 0);
    adec_aout_start();
    ASSERT_EQ(adec_aout_wait_running(), 0);
    // About 100 ms of plain playback goes first, so the beep joins a stream already running.
    for (int i = 0; i < 20; ++i) {
      f.feed();
      dly_tsk(5);
    }
    pp_reset();
    beep_set_volume(6);
    beep_play(5);
    for (int i = 0; i < 4000 && !f.feed(); ++i) dly_tsk(5);
    EXPECT_EQ(beep_flag_wait_done(3000), 0) << "the mixed beep ends";
    EXPECT_EQ(pp_table()->route[PP_ROUTE_IN2][15], &pp_table()->cell[PP_CELL_BEEP]) << "the beep routed into the mix";
    uint8_t d = 0, o = 0;
    for (int i = 0; i < 600 && !(d == ADEC_READY && o == AOUT_READY); ++i) {
      dly_tsk(10);
      adec_get_state(&d);
      aout_get_state(&o);
    }
    EXPECT_EQ(adec_aout_stop_release(), 0);
    const std::vector<int32_t>& line = dai.line_out();
    ASSERT_GE(line.size(), want.size());
    // The start of the beep is not fixed in time, so it is found as the first word that differs
    // from plain playback. The beep's first sample is at full level, which makes the difference
    // show at once.
    size_t start = 0;
    while (start < want.size() && line[start] == want[start]) ++start;
    ASSERT_LT(start, want.size()) << "the beep is heard";
    // A frame is 1024 samples on two channels, 2048 words. A beep that began elsewhere would have
    // been mixed into a partly played buffer.
    EXPECT_EQ(start % 2048, 0u) << "it starts with a frame";
    // Volume 6 scales by 4096 * 6 * 2 / 65536 = 0.75, so the beep's 24000 arrives as 18000. The
    // product before the shift, 1179648000, still fits in 32 bits.
    const int32_t gain = 4096 * 6;
    size_t saturated = 0;
    for (size_t i = start; i < want.size(); ++i) {
      const size_t frame = (i - start) / 2;
      int32_t b = 0;
      // Each beep sample covers four frames: frames 0 to 19 use the first negative half wave, and
      // frame 20 reads beep[5], the first positive one. After 1200 frames nothing is added and the
      // line must equal the stream again.
      if (frame / 4 < beep.size()) b = (beep[frame / 4] * gain * 2) >> 16;
      int32_t v = want[i] + b;
      if (v > 32767 || v < -32768) ++saturated;
      // A stream sample of 20000 plus 18000 would be 38000 and must come out as 32767, not wrap to
      // a negative value.
      v = v > 32767 ? 32767 : (v < -32768 ? -32768 : v);
      ASSERT_EQ(line[i], v) << "sample " << i << " (beep frame " << frame << ")";
    }
    // Without this check a quieter source would let the test pass with the clamping untried.
    EXPECT_GT(saturated, 0u) << "the test reaches saturation";
    aenc_bits_delete(&f.bits);
  });
  std::remove(src.c_str());
}

// Stop and release while the tasks do not go idle keeps the decode flow
// (its buffers are still the DMA's and the tasks').
TEST(Playback, StopReleaseKeepsTheFlowOfTasksNotIdle) {
  run([](sim::Dai&) {
    adec_setup_t s{};
    s.type = 0x00;
    s.mode = 1;
    s.sample_rate = 48000;
    s.stream_chmode = 2;
    s.out_chmode = 2;
    s.sample_bits = 16;
    s.prefill_ms = 100;
    ASSERT_EQ(adec_setup_start(&s), 0);
    ASSERT_EQ(adec_aout_wait_stopped(), 0);
    // The output is held where neither close nor release is taken.
    aout_ctx()->state = AOUT_DRAIN;
    // The refused call must report failure and leave the flow allocated. The second call, with the
    // state put back, then has to free it completely, which shows that the failed try left it in a
    // usable condition.
    EXPECT_EQ(adec_aout_stop_release(), -1);
    EXPECT_EQ(adec_flow_allocated(), 1);
    aout_ctx()->state = AOUT_READY;
    EXPECT_EQ(adec_aout_stop_release(), 0);
    EXPECT_EQ(adec_flow_allocated(), 0);
  });
}

// The player's mute: the decoder halts, then the codec chip is muted.
TEST(Playback, MuteWaitsForTheDecoderThenMutesTheCodec) {
  run([](sim::Dai&) {
    adec_setup_t s{};
    s.type = 0x00;
    s.mode = 1;
    s.sample_rate = 48000;
    s.stream_chmode = 2;
    s.out_chmode = 2;
    s.sample_bits = 16;
    s.prefill_ms = 100;
    ASSERT_EQ(adec_setup_start(&s), 0);
    ASSERT_EQ(adec_aout_wait_stopped(), 0);
    // Clears the setup's own register writes, so that whatever is logged afterwards comes from the
    // mute.
    g_codec->clear_log();
    adec_aout_mute();
    EXPECT_EQ(*audio_out_muted_flag(), 1);
    EXPECT_NE(log().find("[ADEC/AOUT]Its at mute status"), std::string::npos);
    EXPECT_FALSE(g_codec->log().empty()) << "the codec chip was muted over I2C";
    aout_unmute();
    EXPECT_EQ(*audio_out_muted_flag(), 0);
    // A decoder that does not halt is reported after its bounded wait.
    adec_ctx()->state = ADEC_RUN;
    // The state was forced to RUN with nothing decoding, so it cannot change by itself and the
    // wait has to expire.
    adec_aout_mute();
    EXPECT_NE(log().find("[ADEC/AOUT]Its not at mute status"), std::string::npos);
    // Put back before the release, which refuses to free the flow while a task does not look idle.
    adec_ctx()->state = ADEC_READY;
    aout_unmute();
    EXPECT_EQ(adec_aout_stop_release(), 0);
    // Effect slots of the output table.
    audio_effect_t fx{};
    EXPECT_EQ(aout_effect_install(16, &fx), -1);
    // The table keeps a pointer to the local fx, so the former entry is saved and installed again
    // before fx goes out of scope.
    audio_effect_t* old = aout_effect_table()->fx[9];
    EXPECT_EQ(aout_effect_install(9, &fx), 0);
    EXPECT_EQ(aout_effect_table()->fx[9], &fx);
    aout_effect_install(9, old);
  });
}

// This board has no digital receiver: the status polls give up after 16
// tries at their pace.
TEST(Playback, ReceiverPollsGiveUpAtTheirPace) {
  run([](sim::Dai&) {
    struct Case {
      uint32_t code, ms;
    };
    // Sixteen tries take 160 ms for code 0, 10 ms each, and 320 ms for code 320, 20 ms each. The
    // upper bound of 20 ms more catches an extra try at the slower pace.
    for (const Case& c : {Case{0, 160}, Case{320, 320}}) {
      SYSTIM t0{}, t1{};
      get_tim(&t0);
      EXPECT_EQ(spdif_rx_check(c.code), 2);
      get_tim(&t1);
      EXPECT_GE(t1.ltime - t0.ltime, c.ms) << c.code;
      EXPECT_LE(t1.ltime - t0.ltime, c.ms + 20) << c.code;
    }
    SYSTIM t0{}, t1{};
    get_tim(&t0);
    EXPECT_EQ(aucodec_wait_ready(0), 1);
    get_tim(&t1);
    EXPECT_GE(t1.ltime - t0.ltime, 16u) << "16 polls 1 ms apart";
    EXPECT_LE(t1.ltime - t0.ltime, 40u);
    EXPECT_EQ(log().find("SPDIF RX"), std::string::npos);
  });
}

// The waits for the end of a sound are bounded.
TEST(Sounds, WaitsForAnEndThatNeverComesAreBounded) {
  run([](sim::Dai&) {
    // 600 samples last 50 ms, far below the bounds tested, so a wait that runs to its limit is not
    // just waiting for a long sound.
    std::vector<int16_t> snd(600, 1000);
    ASSERT_EQ(beep_sound_register(3, snd.data(), 12000, 1200, 1), 0);
    // An output that runs no frames: a sound mixed into its playback is
    // never rendered and never ends.
    aout_ctx()->state = AOUT_RUN;
    SYSTIM t0{}, t1{};
    get_tim(&t0);
    EXPECT_EQ(beep_play_blocked(3), -1);
    get_tim(&t1);
    EXPECT_LE(t1.ltime - t0.ltime, BEEP_BLOCKED_MAX_MS + 100u);
    EXPECT_NE(log().find("Beep playback.....blocked loop......[app Blocked]"), std::string::npos);
    // A sound that stays busy: the middleware's wait gives up in time.
    aout_set_sound_busy(1);
    get_tim(&t0);
    // The wait returns 0 even when it gives up. Only the log line checked below tells the two
    // outcomes apart.
    EXPECT_EQ(mw_wait_beep_done(), 0);
    get_tim(&t1);
    EXPECT_LE(t1.ltime - t0.ltime, MW_AUDIO_WAIT_BEEP_MS + 3000u);
    EXPECT_NE(log().find("mw_wait_beep_done(): Cannot wait beep done!!"), std::string::npos);
    // The busy flag, the output state and the beep's effect bit are undone by hand, because no
    // frame ran that could have ended the sound and cleared them.
    aout_set_sound_busy(0);
    aout_ctx()->state = AOUT_IDLE;
    aout_effect_table()->enable &= ~(1u << AOUT_FX_BEEP);
  });
}

// ---- the audio middleware component ----

// The codec registers a command wrote over I2C (a register number once).
std::vector<int> regs_written() {
  std::vector<int> r;
  for (const auto& w : g_codec->log()) {
    // The chip's two-byte write carries the 7-bit register number followed by the ninth data bit,
    // so the shift drops a data bit: a first byte of 0x15 is register 10.
    const int reg = w[0] >> 1;
    if (std::find(r.begin(), r.end(), reg) == r.end()) r.push_back(reg);
  }
  // Sorted and without duplicates, so the comparison does not depend on the order or number of
  // writes within a command.
  std::sort(r.begin(), r.end());
  return r;
}

TEST(MwAudio, CommandsReachTheCodecChip) {
  run([](sim::Dai&) {
    // With the registry emptied, the first command has no component to reach and must fail.
    // Registering also initialises the component, so the explicit init that follows reports that
    // it was done already and still returns 0.
    mw_registry_reset();
    EXPECT_EQ(mw_audio_func(0xc2001001u, 1, 0), -1);
    EXPECT_NE(log().find("No audio was registered"), std::string::npos);
    ASSERT_EQ(mw_audio_register(), 0);
    EXPECT_EQ(mw_audio_init(), 0);
    EXPECT_NE(log().find("mw_audio_init: Already initialized"), std::string::npos);
    struct Cmd {
      uint32_t code;
      mw_arg arg;
      int result;
      std::vector<int> regs;  // codec registers written over I2C
    };
    // Input selection: R10 (mute) and the input registers R44-R48; gain
    // R45/R46; outputs R2, R3 and R10; loop-back R5; high-pass R14.
    const std::vector<Cmd> cmds = {{0xc2001001u, 1, 0, {10, 44, 45, 46, 47, 48}},
                                   {0xc2001001u, 2, 0, {10, 44, 45, 46, 47, 48}},
                                   {0xc2001002u, 0x20, 0, {45, 46}},
                                   {0xc2001003u, 1, 0, {}},
                                   {0xc2001004u, 4, 0, {2, 3, 10}},
                                   {0xc2001005u, 40, 0, {}},
                                   {0xc2001006u, 1, 0, {5}},
                                   {0xc2001006u, 0, 0, {5}},
                                   {0xc2001007u, 1, 0, {14}},
                                   {0xc2001007u, 0, 0, {14}},
                                   {0xc2001008u, 2, 0, {}},
                                   {0xc200100au, 0, 0, {}},
                                   {0xc200100bu, 0, 0, {}},
                                   {0xc200100cu, 0, -1, {}}};
    std::vector<std::array<uint8_t, 2>> mic, line;
    for (const Cmd& c : cmds) {
      // Emptied before each command, so the registers found belong to that command alone. An empty
      // list in the table means the command must not touch the chip.
      g_codec->clear_log();
      EXPECT_EQ(mw_audio_func(c.code, c.arg, 0), c.result) << std::hex << c.code;
      EXPECT_EQ(regs_written(), c.regs) << std::hex << c.code << " " << c.arg;
      // Both input selections write the same set of registers, so the set cannot tell them apart.
      // The full bytes are kept to compare the values later.
      if (c.code == 0xc2001001u) (c.arg == 1 ? mic : line) = g_codec->log();
    }
    EXPECT_NE(mic, line) << "microphone and line in differ on the wire";
    dly_tsk(20);  // the output task applies its effect channel
    // The volume command above passed 40, and a step is worth 512, so the gain holds 20480.
    EXPECT_EQ(aout_gain()->volume, 40u * 512u);
    EXPECT_NE(aout_effect_table()->enable & (1u << AOUT_FX_SRC), 0u) << "0xc200100b turns the converter on";
    EXPECT_NE(log().find("TSRA_AUDIO: unknown command C200100C"), std::string::npos) << log();
  });
}

TEST(LibInfo, ReportByTypeName) {
  run([](sim::Dai&) {
    struct Row {
      std::vector<const char*> words;
      int result;
      const char* text;
    };
    // Names are accepted in all lower or all upper case, but not mixed. An unknown name, a known
    // type that is not enabled and a missing argument each fail with a message of their own.
    for (const Row& r : {Row{{"report_audio_lib_info", "ac3_enc"}, 0, "[SVNREV]     1542"},
                         Row{{"report_audio_lib_info", "AC3_ENC"}, 0, "[Audio_Type] AC3_ENC"},
                         Row{{"report_audio_lib_info", "mp3_dec"}, 0, "[SVNREV]     1540"},
                         Row{{"report_audio_lib_info", "adpcm_dec"}, 0, "[SVNREV]     1539"},
                         Row{{"report_audio_lib_info", "Ac3_Enc"}, -1, "non-support audio type.....sorry....."},
                         Row{{"report_audio_lib_info", "end"}, -1, "non-support audio type.....sorry....."},
                         Row{{"report_audio_lib_info", "g711_dec"},
                             -1,
                             "Audio type lib. not enable!! Please enable audio type lib....."},
                         Row{{"report_audio_lib_info"}, -1, "t report_audio_lib_info [audio_lib_type]"}}) {
      // Emptied for each row, since several rows expect the same text and would otherwise match an
      // earlier report.
      audiorig::clear_log();
      std::vector<char*> argv;
      for (const char* w : r.words) argv.push_back(const_cast<char*>(w));
      EXPECT_EQ(report_audio_lib_info(nullptr, static_cast<int>(argv.size()), argv.data()), r.result) << r.text;
      EXPECT_NE(log().find(r.text), std::string::npos) << log();
    }
  });
}

// ---- decoder objects ----

TEST(DecoderObjects, PcmMonoShortFrameAndAdpcmShortBlock) {
  run([](sim::Dai&) {
    std::vector<uint32_t> frame(2048, 0xdeadbeefu);
    std::vector<uint8_t> in(4096);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 7 + 3);
    adec_ctx_t c{};
    c.type = 0x00;
    c.frame_samples = 1024;
    c.stream_channels = 1;
    c.pcm_bits = 16;
    c.rd = in.data();
    // 200 bytes are 100 mono samples, fewer than the 1024 of a frame. The decoder must use just
    // these and still deliver a full frame, with the remainder zeroed.
    c.coded_bytes = 200;
    c.pcm = reinterpret_cast<uint8_t*>(frame.data());
    adec_op(&c, ADEC_OP_DECODE);
    EXPECT_EQ(c.consumed, 200u);
    EXPECT_EQ(c.frame_output, 1);
    EXPECT_EQ(c.samples_in_frame, 1024u);
    for (int i = 0; i < 100; ++i) {
      // A mono sample fills both halves of the 32-bit output word, one for each channel.
      const uint32_t v = in[2 * i] | in[2 * i + 1] << 8;
      ASSERT_EQ(frame[i], v | v << 16) << i;
    }
    for (int i = 100; i < 1024; ++i) ASSERT_EQ(frame[i], 0u) << i;
    EXPECT_EQ(frame[1024], 0xdeadbeefu) << "nothing past the frame";

    // An IMA ADPCM mono block of 1024 bytes cut to 600: the header pair,
    // 1192 pairs from 596 data bytes, zeros up to 2041.
    adpcm_dec_obj_t* o = adec_adpcm_obj();
    *o = adpcm_dec_obj_t{};
    // A mono block of 1024 bytes has a 4-byte header that holds the first sample, then 1020 bytes
    // of two samples each: 1 + 2040 = 2041.
    o->samples = 2041;
    o->channels = 1;
    // One pair more than a block needs. It keeps its fill value unless the decoder writes past the
    // end.
    std::vector<int16_t> out(2 * 2041 + 2, 0x5555);
    in[2] = 20;  // step index
    o->in = in.data();
    o->out = reinterpret_cast<uint8_t*>(out.data());
    o->avail = 1024;
    EXPECT_EQ(adpcm_dec_block(o), 1024u);
    // The full block's output is the reference: cutting the input must not change the samples
    // decoded before the cut. The buffer is refilled afterwards so that zeros in the tail are
    // known to be written by the second call.
    std::vector<int16_t> whole(out.begin(), out.begin() + 2 * 2041);
    o->avail = 600;
    std::fill(out.begin(), out.end(), 0x5555);
    EXPECT_EQ(adpcm_dec_block(o), 600u);
    for (int i = 0; i < 2 * 1193; ++i) ASSERT_EQ(out[i], whole[i]) << i;
    for (int i = 2 * 1193; i < 2 * 2041; ++i) ASSERT_EQ(out[i], 0) << i;
    EXPECT_EQ(out[2 * 2041], 0x5555);
  });
}

TEST(DecoderObjects, G711ExpandsAsFfmpeg) {
  const std::string codes = tmp("g711_codes.raw"), al = tmp("g711_a.raw"), mu = tmp("g711_u.raw");
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  {
    // The inner scope closes the file, and so flushes it, before ffmpeg opens it.
    std::ofstream f(codes, std::ios::binary);
    f.write(reinterpret_cast<const char*>(all.data()), 256);
  }
  VTEST_ASSERT_TOOL_RUNS("ffmpeg", "ffmpeg",
                         "ffmpeg -nostdin -v error -y -f alaw -ar 8000 -ac 1 -i " + codes + " -f s16le " + al);
  ASSERT_TRUE(sh("ffmpeg -nostdin -v error -y -f mulaw -ar 8000 -ac 1 -i " + codes + " -f s16le " + mu));
  const std::vector<uint8_t> a = read_all(al), u = read_all(mu);
  ASSERT_EQ(a.size(), 512u);
  ASSERT_EQ(u.size(), 512u);
  for (int i = 0; i < 256; ++i) {
    // The second argument selects the law, 0 for A-law and 1 for mu-law. All 256 codes are
    // compared, so a table or a formula is covered completely.
    EXPECT_EQ(g711_expand(static_cast<uint8_t>(i), 0), static_cast<int16_t>(a[2 * i] | a[2 * i + 1] << 8)) << i;
    EXPECT_EQ(g711_expand(static_cast<uint8_t>(i), 1), static_cast<int16_t>(u[2 * i] | u[2 * i + 1] << 8)) << i;
  }
  for (const std::string& p : {codes, al, mu}) std::remove(p.c_str());
}

// ---- A/V synchronisation ----

// A bitstream object with frames at the given times (size 0 where asked),
// the last one with the end marker when eos.
void put_frames(aenc_bits_t& b, const std::vector<uint32_t>& pts, bool eos, const std::vector<uint32_t>& sizes = {}) {
  for (size_t i = 0; i < pts.size(); ++i) {
    uint32_t* d = aenc_bits_next_desc(&b);
    ASSERT_NE(d, nullptr);
    // Entries without a size get 64 bytes, so a test lists sizes only when one of them matters.
    // Only descriptors are written, not payload, since the search looks at times and sizes.
    const uint32_t n = i < sizes.size() ? sizes[i] : 64u;
    d[0] = static_cast<uint32_t>(i);
    d[1] = pts[i];
    d[3] = n << 8 | (eos && i + 1 == pts.size() ? 1u : 0u);
    aenc_bits_update_wp(&b);
  }
}

void sync_ctx(aenc_bits_t& b, int32_t video) {
  // Puts the shared decoder context into the state before the start search. With av_started at 0
  // the next fetch searches against the video time, and a negative time means it is not known yet.
  // Requests are cleared so that none is left from an earlier step.
  adec_ctx_t* c = adec_ctx();
  c->bits = &b;
  c->first_video_pts = video;
  c->av_started = 0;
  c->skip_req = c->repeat_req = c->repeated = 0;
  c->frame_ticks = 1920;
  c->ring_count = 1;
  c->cur = adec_frame_desc_t{};
  *audio_dec_eos_word() = 0;
}

TEST(AvSync, StartSearchDropsTheFramesBeforeTheVideo) {
  run([](sim::Dai&) {
    aenc_bits_t b{};
    ASSERT_EQ(aenc_bits_create(&b, 8, 64), 0);
    put_frames(b, {1000, 2920, 4840, 6760}, false);
    // With video at 4000, the frames at 1000 and 2920 are too early and 4840 is the first that is
    // not. The offset is 4840 - 4000 = 840.
    sync_ctx(b, 4000);
    adec_frame_desc_t f{};
    ASSERT_EQ(adec_get_sync_frame(&b, &f), 0);
    EXPECT_EQ(f.pts, 4840u);
    EXPECT_EQ(aenc_bits_pending(&b), 2u) << "two frames dropped, the start frame stays";
    EXPECT_EQ(audio_av_offset(), 840u);
    EXPECT_EQ(adec_ctx()->av_started, 1);
    // Then the normal fetch takes the frame at the read pointer.
    ASSERT_EQ(adec_get_sync_frame(&b, &f), 0);
    EXPECT_EQ(f.pts, 4840u);
    aenc_bits_delete(&b);
  });
}

TEST(AvSync, FetchFailures) {
  run([](sim::Dai&) {
    aenc_bits_t b{};
    ASSERT_EQ(aenc_bits_create(&b, 8, 64), 0);
    adec_frame_desc_t f{};
    sync_ctx(b, -1);
    EXPECT_EQ(adec_get_sync_frame(&b, &f), -1);
    EXPECT_NE(log().find("[ADEC] First Valid Video PTS unknown"), std::string::npos);
    EXPECT_EQ(f.pts, 0xffffffffu);
    // A known video time but no frames: the fetch tries a bounded number of times, then fails with
    // its message instead of waiting forever.
    sync_ctx(b, 0);
    EXPECT_EQ(adec_get_sync_frame(&b, &f), -1) << "nothing in the object";
    EXPECT_NE(log().find("audio can't sync with video in 100 audio frames "), std::string::npos);
    // The stream ends during the search: back to ready, end of stream.
    put_frames(b, {100, 2020}, true);
    sync_ctx(b, 90000);
    // Set to RUN so that the READY expected below can only come from the fetch. It returns 0
    // although no frame was found, so a caller has to look at next and the end-of-stream word as
    // well.
    adec_ctx()->next = ADEC_RUN;
    EXPECT_EQ(adec_get_sync_frame(&b, &f), 0);
    EXPECT_EQ(adec_ctx()->next, ADEC_READY);
    EXPECT_EQ(*audio_dec_eos_word(), 1u);
    EXPECT_EQ(adec_ctx()->av_started, 0);
    aenc_bits_delete(&b);
  });
}

TEST(AvSync, SkipDropsOneFrameAndRepeatKeepsIt) {
  run([](sim::Dai&) {
    aenc_bits_t b{};
    ASSERT_EQ(aenc_bits_create(&b, 8, 64), 0);
    adec_frame_desc_t f{};
    put_frames(b, {0, 1920, 3840, 5760, 7680, 9600}, false, {64, 64, 64, 0, 64, 64});
    sync_ctx(b, 0);
    ASSERT_EQ(adec_get_sync_frame(&b, &f), 0);
    // Fetching leaves the read pointer on the frame. Consuming moves it on, so each decoded frame
    // needs this call before the next fetch.
    adec_frame_consume(&b);  // frame 0 decoded
    adec_ctx()->skip_req = 1;
    ASSERT_EQ(adec_get_sync_frame(&b, &f), 0);
    EXPECT_EQ(f.pts, 3840u) << "1920 dropped";
    EXPECT_EQ(adec_ctx()->skip_req, 0u);
    adec_frame_consume(&b);  // 3840 decoded
    // A zero-size descriptor met by a skip is the frame dropped: the good
    // frame behind it stays.
    adec_ctx()->skip_req = 1;
    EXPECT_EQ(adec_get_sync_frame(&b, &f), 0);
    EXPECT_NE(log().find("Error Audio Bitstream Size !!!!"), std::string::npos);
    EXPECT_EQ(f.pts, 7680u);
    adec_ctx()->repeat_req = 1;
    // The frame at 7680 was fetched but not consumed, so an unchanged count shows that the repeat
    // dropped nothing.
    const uint32_t left = aenc_bits_pending(&b);
    ASSERT_EQ(adec_get_sync_frame(&b, &f), 0);
    EXPECT_EQ(f.pts, 7680u);
    EXPECT_EQ(aenc_bits_pending(&b), left) << "a repeat leaves the read pointer";
    EXPECT_EQ(adec_ctx()->repeated, 1u);
    EXPECT_EQ(adec_ctx()->repeat_req, 0u);
    aenc_bits_delete(&b);
  });
}

// The output's window against the decision: late skips, early repeats.
struct WindowCase {
  const char* name;
  // Audio time, video stamp and start offset, in 90 kHz ticks. The result is -1 for late audio, 1
  // for early and 0 for inside the window or no stamp. In skip and repeat, 7 means that the check
  // left the request alone.
  uint32_t apts, stamp, offset;
  uint8_t early_lock;
  int result;
  uint32_t skip, repeat;
};
std::string case_name(const WindowCase& c) { return c.name; }
VIREO_PARAM_PRINTER(WindowCase)
class Window : public ::testing::TestWithParam<WindowCase> {};
TEST_P(Window, LateSkipsEarlyRepeats) {
  const WindowCase w = GetParam();
  aout_ctx_defaults();
  aout_ctx()->early_lock = w.early_lock;
  // Filled with 7, a value the check does not write, so the cases can tell an untouched request
  // from one cleared to 0 or set to 1.
  aout_dma()->skip_req = aout_dma()->repeat_req = 7;
  // T = 1920: R = 1920 + offset + 960.
  EXPECT_EQ(aout_pts_check(w.apts, w.stamp, 1920, w.offset), w.result);
  EXPECT_EQ(aout_dma()->skip_req, w.skip);
  EXPECT_EQ(aout_dma()->repeat_req, w.repeat);
  EXPECT_EQ(aout_ctx()->late, w.result < 0 ? 1u : 0u);
  // With the early lock on, the result is still 1, but neither the counter nor the repeat request
  // moves.
  EXPECT_EQ(aout_ctx()->early, w.result > 0 && !w.early_lock ? 1u : 0u);
}
// With no offset the window is 1920 + 960 = 2880 on either side, so 102880 is inside and 102881 is
// late. An offset of 840 both widens it to 3720 and shifts the stamp: 100000 - (96000 + 840) =
// 3160 is inside, while either effect alone would report early. In the last case the audio time is
// smaller than the window, so its lower edge must stop at zero and not wrap.
INSTANTIATE_TEST_SUITE_P(AvSync, Window,
                         ::testing::Values(WindowCase{"InSync", 100000, 100000, 0, 0, 0, 0, 0},
                                           WindowCase{"JustInsideLate", 100000, 102880, 0, 0, 0, 0, 0},
                                           WindowCase{"Late", 100000, 102881, 0, 0, -1, 1, 7},
                                           WindowCase{"JustInsideEarly", 100000, 97120, 0, 0, 0, 0, 0},
                                           WindowCase{"Early", 100000, 97119, 0, 0, 1, 7, 1},
                                           WindowCase{"EarlyLocked", 100000, 90000, 0, 1, 1, 7, 7},
                                           WindowCase{"OffsetCountsForTheStamp", 100000, 96000, 840, 0, 0, 0, 0},
                                           WindowCase{"NoStamp", 100000, 0xffffffffu, 0, 0, 0, 7, 7},
                                           WindowCase{"StartWindowReachesZero", 1920, 1890, 0, 0, 0, 0, 0}),
                         vtest::CaseName());

// A skip or repeat asked for reaches the window only after the frames
// already decoded and the transmit ring have played: until then the window
// asks for no other, whatever error it still sees; then it asks again.
struct HoldCase {
  const char* name;
  uint32_t stamp;  // against an audio time of 100000, T = 1920
  int result;
  bool repeat;  // the early side asks for repeats, the late side for skips
};
std::string case_name(const HoldCase& c) { return c.name; }
VIREO_PARAM_PRINTER(HoldCase)
class WindowHold : public ::testing::TestWithParam<HoldCase> {};
TEST_P(WindowHold, OneCorrectionAtATime) {
  const HoldCase h = GetParam();
  aout_ctx_defaults();
  adec_ctx()->ring_count = 4;
  // Four decoded frames, the sixteen slots and the one being filled.
  const uint32_t in_flight = 4 + AOUT_SLOTS + 1;
  auto asked = [&] { return h.repeat ? aout_dma()->repeat_req : aout_dma()->skip_req; };
  EXPECT_EQ(aout_pts_check(100000, h.stamp, 1920, 0), h.result);
  EXPECT_EQ(asked(), 1u);
  for (uint32_t k = 0; k < in_flight; ++k) {
    // Clears the request as sending it with a frame would. A 1 seen afterwards is then a new
    // request.
    aout_dma()->skip_req = aout_dma()->repeat_req = 0;  // sent with the frame
    EXPECT_EQ(aout_pts_check(100000, h.stamp, 1920, 0), h.result) << k;
    EXPECT_EQ(asked(), 0u) << "asked again " << k + 1 << " buffers after the first";
  }
  EXPECT_EQ(aout_pts_check(100000, h.stamp, 1920, 0), h.result);
  EXPECT_EQ(asked(), 1u) << "the error is still there once the correction has played";
  // The late counter rises on every late call: the first, the in_flight held ones and the last.
  // The early counter rises only when a repeat is really asked for, so it stands at 2.
  EXPECT_EQ(h.repeat ? aout_ctx()->early : aout_ctx()->late, h.repeat ? 2u : in_flight + 2);
}
INSTANTIATE_TEST_SUITE_P(AvSync, WindowHold,
                         ::testing::Values(HoldCase{"Early", 90000, 1, true}, HoldCase{"Late", 110000, -1, false}),
                         vtest::CaseName());

TEST(AudioOutput, EndRampFromTheLastWord) {
  uint32_t buf[10];
  // The cast to 16 bits keeps the sign bits of -40 out of the upper half, which holds the other
  // channel's 100.
  aout_end_ramp(buf, 10, static_cast<uint32_t>(100) << 16 | static_cast<uint16_t>(-40));
  // Each channel moves 16 towards zero per word and stops there without crossing: 4 is followed by
  // 0, not -12, and -8 by 0, not 8. The first word is already one step down from the last word
  // played.
  const int want[10][2] = {{84, -24}, {68, -8}, {52, 0}, {36, 0}, {20, 0}, {4, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
  for (int k = 0; k < 10; ++k) {
    EXPECT_EQ(static_cast<int16_t>(buf[k] >> 16), want[k][0]) << k;
    EXPECT_EQ(static_cast<int16_t>(buf[k] & 0xffffu), want[k][1]) << k;
  }
}

}  // namespace
