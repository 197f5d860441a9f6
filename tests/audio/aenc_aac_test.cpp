// The AAC encoder object of the encode task: presets and their bit-rate
// ranges, the set-up by rate and channels, transports, frames moved to the
// start of the output, every preset (HE-AAC and HE-AAC v2 too) coding
// streams that ffprobe and ffmpeg read, and the periodic reconfiguration.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "src/audio/enc/aenc_aac.h"
#include "tests/drivers/misc_rig.h"

namespace {

// Resets the one encode context that aenc_ctx() returns and points it at buffers owned by this
// object, so the newest Rig is the one the encoder works on and it has to outlive the calls. The
// tests then run aenc_aac_setup, aenc_aac_open and aenc_aac_encode in that order and read each
// coded frame from the start of out. A second Rig in the same body takes the context over from the
// first.
struct Rig {
  std::vector<uint8_t> work = std::vector<uint8_t>(AENC_AAC_WORK_BYTES);
  std::vector<int16_t> in;
  std::vector<uint8_t> out = std::vector<uint8_t>(2048);
  aac_enc_obj_t obj{};
  Rig(uint32_t rate, uint32_t channels, uint8_t transport, uint8_t subtype = 0) {
    aenc_ctx_t* c = aenc_ctx();
    *c = aenc_ctx_t{};
    c->rate = rate;
    c->frame_samples = 1024;
    c->work = work.data();
    c->obj_aac = &obj;
    c->out_channels = channels;
    c->aac_transport = transport;
    c->aac_subtype = subtype;
    // Room for 96 stereo frames of 1024 samples, more than the loops below code: 4096 * 48 / 2 /
    // 1024 = 96.
    in.resize(4096 * 48);
    uint32_t seed = 3;
    for (auto& s : in) {
      seed = seed * 1664525u + 1013904223u;
      // Repeatable noise: the top 12 bits of the seed, 0 to 4095, become -2048 to 2047.
      s = (int16_t)((int32_t)(seed >> 20) - 2048);
    }
    c->in_ptr = reinterpret_cast<uint8_t*>(in.data());
    c->out_ptr = out.data();
  }
};

TEST(AencAac, PresetBitRatesAreClamped) {
  const struct {
    uint32_t rate, preset, want;
  } cases[] = {{20000, 0, 64000}, {400000, 0, 320000}, {50000, 2, 48000}, {10000, 1, 32000}, {96000, 1, 80000}};
  for (const auto& c : cases) {
    aenc_aac_set_preset_bitrate(c.rate, c.preset);
    EXPECT_EQ(aenc_aac_presets[c.preset].bit_rate, c.want) << c.rate;
  }
  // The preset table is global, so the clamped values are replaced before other tests use it;
  // SetUpByRateAndChannels expects 128000 from preset 0.
  aenc_aac_set_preset_bitrate(128000, 0);
  aenc_aac_set_preset_bitrate(64000, 1);
  aenc_aac_set_preset_bitrate(40000, 2);
}

TEST(AencAac, SetUpByRateAndChannels) {
  misctest::run([&] {
    Rig stereo(48000, 2, 1);
    ASSERT_EQ(aenc_aac_setup(), 0);
    EXPECT_EQ(stereo.obj.mode, 0u);
    EXPECT_EQ(stereo.obj.bitrate, 128000u);
    EXPECT_EQ(stereo.obj.extra_mode, 1u);
    EXPECT_EQ(stereo.obj.transport, 't');
    EXPECT_STREQ(stereo.obj.version.revision, "1536");
    // About one second of frames, rounded up: 48000 / 1024 = 46.9 gives 47, and 44100 / 1024 =
    // 43.1 gives 44 below. At 22050 Hz the expected period is 0.
    EXPECT_EQ(aenc_aac_reconfig_period(), 47u);
    Rig mono(44100, 1, 0);
    ASSERT_EQ(aenc_aac_setup(), 0);
    EXPECT_EQ(mono.obj.bitrate, 64000u);
    EXPECT_EQ(aenc_aac_reconfig_period(), 44u);
    Rig slow(22050, 2, 0);
    ASSERT_EQ(aenc_aac_setup(), 0);
    EXPECT_EQ(aenc_aac_reconfig_period(), 0u);
    aenc_ctx()->obj_aac = nullptr;
    EXPECT_EQ(aenc_aac_setup(), -1);
  });
}

TEST(AencAac, AdtsFramesStartTheOutput) {
  misctest::run([&] {
    Rig r(48000, 2, 1);
    ASSERT_EQ(aenc_aac_setup(), 0);
    ASSERT_EQ(aenc_aac_open(), 0);
    uint8_t* first = aenc_ctx()->in_ptr;
    for (int f = 0; f < 5; f++) {
      ASSERT_EQ(aenc_aac_encode(), 0);
      uint32_t n = aenc_ctx()->coded_bytes;
      ASSERT_GT(n, 7u);
      EXPECT_EQ(r.out[0], 0xff);
      // The mask skips the MPEG version and protection bits but requires both layer bits to be 0.
      EXPECT_EQ(r.out[1] & 0xf6, 0xf0);
      // The 13-bit ADTS length counts its own header, so it must equal coded_bytes with nothing
      // added.
      uint32_t len = ((r.out[3] & 3u) << 11) | (r.out[4] << 3) | (r.out[5] >> 5);
      EXPECT_EQ(len, n);
      EXPECT_EQ((r.out[2] >> 2) & 15, 3);  // 48000 Hz
    }
    // Each call consumes 1024 samples of 2 channels at 2 bytes, so five frames move in_ptr by
    // 20480 bytes.
    EXPECT_EQ(aenc_ctx()->in_ptr, first + 5 * 1024 * 4);
  });
}

TEST(AencAac, LoasFramesAreMovedToTheStart) {
  misctest::run([&] {
    Rig r(44100, 2, 3);
    ASSERT_EQ(aenc_aac_setup(), 0);
    ASSERT_EQ(aenc_aac_open(), 0);
    for (int f = 0; f < 3; f++) {
      ASSERT_EQ(aenc_aac_encode(), 0);
      uint32_t n = aenc_ctx()->coded_bytes;
      // LOAS sync word, then the length of what follows the 3 bytes.
      EXPECT_EQ((r.out[0] << 3) | (r.out[1] >> 5), 0x2b7);
      // Bytes 0xe1 and 0x20, for example, give 0x120 = 288, so the whole frame would be 291 bytes.
      uint32_t len = ((r.out[1] & 0x1fu) << 8) | r.out[2];
      EXPECT_EQ(len + 3, n);
    }
  });
}

std::string run_cmd(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

// Every preset in ADTS at 48 kHz stereo, with the periodic
// reconfiguration on: the stream is the profile at the output rate for
// ffprobe and decodes in ffmpeg without an error.
TEST(AencAac, EveryPresetCodesAStreamThatFfmpegReads) {
  ASSERT_EQ(system("command -v ffprobe >/dev/null && command -v ffmpeg >/dev/null"), 0)
      << "ffprobe/ffmpeg missing (Debian package ffmpeg)";
  struct Want {
    const char* profile;
    uint32_t frame_samples;
  };
  const Want want[3] = {{"LC", 1024}, {"HE-AAC", 2048}, {"HE-AACv2", 2048}};
  for (uint8_t p = 0; p < 3; p++) {
    std::vector<uint8_t> stream;
    misctest::run([&] {
      Rig r(48000, 2, 1, p);
      // Replaces the 1024 from the Rig before the set-up reads the context; the two HE-AAC presets
      // take 2048 samples a frame.
      aenc_ctx()->frame_samples = want[p].frame_samples;
      ASSERT_EQ(aenc_aac_setup(), 0);
      ASSERT_EQ(aenc_aac_open(), 0) << (int)p;
      r.obj.reconfig = 1;
      // 48 LC frames or 24 HE-AAC frames, 49152 samples either way. For LC that is one frame past
      // the 47-frame period.
      for (int f = 0; f < 48 * 1024 / (int)want[p].frame_samples; f++) {
        ASSERT_EQ(aenc_aac_encode(), 0) << f;
        stream.insert(stream.end(), r.out.begin(), r.out.begin() + aenc_ctx()->coded_bytes);
      }
    });
    std::string path = "/tmp/aenc_aac_preset_" + std::to_string(getpid()) + ".aac";
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(stream.data(), 1, stream.size(), f);
    fclose(f);
    std::string info =
        run_cmd("ffprobe -v error -show_entries stream=profile,sample_rate,channels -of csv=p=0 " + path);
    // stderr is joined to the captured output, so a decode error shows up as text and an empty
    // string means ffmpeg reported none.
    std::string dec = run_cmd("ffmpeg -v error -err_detect explode -i " + path + " -f null - 2>&1");
    remove(path.c_str());
    EXPECT_EQ(info, std::string(want[p].profile) + ",48000,2\n") << (int)p;
    EXPECT_EQ(dec, "") << (int)p;
  }
}

TEST(AencAac, PeriodicReconfigurationKeepsCoding) {
  misctest::run([&] {
    Rig r(32000, 2, 2);
    ASSERT_EQ(aenc_aac_setup(), 0);
    ASSERT_EQ(aenc_aac_open(), 0);
    r.obj.reconfig = 1;
    aenc_ctx()->in_ptr = reinterpret_cast<uint8_t*>(r.in.data());
    ASSERT_EQ(aenc_aac_encode(), 0);
    EXPECT_EQ(memcmp(r.out.data(), "ADIF", 4), 0);
    for (int f = 1; f < 32; f++) {
      if (f % 10 == 0) aenc_ctx()->in_ptr = reinterpret_cast<uint8_t*>(r.in.data());
      // The rate drops at frame 20, ahead of the re-set at the 32nd frame: 32000 / 1024 = 31.25,
      // rounded up to 32.
      r.obj.bitrate = f < 20 ? 128000 : 96000;
      ASSERT_EQ(aenc_aac_encode(), 0) << f;
    }
    // The 32nd frame re-set the ADIF transport: its header comes again.
    EXPECT_EQ(memcmp(r.out.data(), "ADIF", 4), 0);
  });
}

}  // namespace
