// The AC-3 encoder object of the encode task: set-up checks that keep a
// refused configuration from reporting coded frames, bit-rate indexes,
// channel maps, the surround delay, and host mode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "src/audio/ac3enc/ac3enc_host.h"
#include "src/audio/ac3enc/ac3enc_kernels.h"
#include "src/audio/ac3enc/ac3enc_state.h"
#include "src/audio/enc/aenc_ac3.h"
#include "tests/drivers/misc_rig.h"

namespace {

// Resets the shared encode context and points it at this object's buffers, then fills in the
// encoder object's configuration. Nothing is checked here: aenc_ac3_setup judges the values, so a
// test may change obj or in after construction as long as it does so before the set-up. The newest
// Rig owns the context.
struct Rig {
  std::vector<uint8_t> work = std::vector<uint8_t>(AENC_AC3_WORK_BYTES);
  std::vector<int32_t> in;
  std::vector<uint8_t> out = std::vector<uint8_t>(8192);
  ac3_enc_obj_t obj{};
  Rig(uint32_t rate, uint16_t acmod, uint32_t bitrate, uint16_t channels, uint8_t lfe = 0) {
    aenc_ctx_t* c = aenc_ctx();
    *c = aenc_ctx_t{};
    c->rate = rate;
    c->frame_samples = 1536;
    c->work = work.data();
    c->obj_ac3 = &obj;
    obj.acmod = acmod;
    obj.bitrate = bitrate;
    obj.in_channels = channels;
    obj.lfe = lfe;
    obj.swap = 1;
    in.resize(1536u * channels * 3);
    // Three frames of interleaved 32-bit samples at an eighth of full scale. i / channels is the
    // sample time and i % channels shifts the phase by one radian per channel, so the channels
    // differ from each other.
    for (size_t i = 0; i < in.size(); ++i)
      in[i] = static_cast<int32_t>(
          0x10000000 * std::sin(0.05 * static_cast<double>(i / channels) + static_cast<double>(i % channels)));
    c->in_ptr = reinterpret_cast<uint8_t*>(in.data());
    c->out_ptr = out.data();
  }
};

struct Refused {
  const char* name;
  uint32_t rate;
  uint16_t acmod;
  uint32_t bitrate;
  uint32_t error;
};

TEST(AencAc3, RefusedSetUpsCommitNoFrame) {
  misctest::run([&] {
    const Refused cases[] = {
        {"44k1", 44100, 2, 192000, AC3E_FSCOD},
        {"32k", 32000, 2, 192000, AC3E_FSCOD},
        {"stereo_96k", 48000, 2, 96000, AC3E_RATE},
    };
    for (const Refused& c : cases) {
      SCOPED_TRACE(c.name);
      Rig r(c.rate, c.acmod, c.bitrate, 2);
      EXPECT_EQ(aenc_ac3_setup(), -1);
      // Init and encode are called although the set-up failed, to show that each of them refuses
      // too instead of coding with a half-made configuration.
      EXPECT_EQ(aenc_ac3_init(), -1);
      // A marker byte: if it survives the call, the refused encode did not write a frame header to
      // the output.
      r.out[0] = 0x5a;
      EXPECT_EQ(aenc_ac3_encode(), -1);
      EXPECT_EQ(aenc_ctx()->coded_bytes, 0u);
      EXPECT_EQ(r.obj.frames, 0u);
      EXPECT_EQ(r.out[0], 0x5a);
      // The error word is a set of bits, so other bits may be set beside the expected one.
      EXPECT_NE(r.obj.ac3_enc_error_bits & c.error, 0u);
    }
  });
}

TEST(AencAc3, StereoFramesAreCodedAndTheInputAdvances) {
  misctest::run([&] {
    Rig r(48000, 2, 192000, 2);
    ASSERT_EQ(aenc_ac3_setup(), 0);
    ASSERT_EQ(aenc_ac3_init(), 0);
    for (int f = 0; f < 2; ++f) {
      uint8_t* before = aenc_ctx()->in_ptr;
      ASSERT_EQ(aenc_ac3_encode(), 0);
      // A frame lasts 1536 / 48000 = 0.032 s, so 192000 bit/s gives 6144 bits, or 768 bytes.
      EXPECT_EQ(aenc_ctx()->coded_bytes, 768u);
      EXPECT_EQ(aenc_ctx()->in_ptr - before, 1536 * 2 * 4);
      EXPECT_EQ(r.out[0], 0x0b);
      EXPECT_EQ(r.out[1], 0x77);
    }
    EXPECT_EQ(r.obj.frames, 2u);
    // Holds the size of the latest frame, not a sum: two frames were coded and it is still 6144.
    EXPECT_EQ(r.obj.coded_bits, 768u * 8u);
    EXPECT_EQ(r.obj.coded_channels, 2);
  });
}

TEST(AencAc3, BitRateIndexesAndFiveChannelModes) {
  misctest::run([&] {
    struct Case {
      uint32_t bitrate;
      // 500000 lies above 448000 and still ends at index 30, so both give frames of 1792 bytes;
      // 384000 gives 1536.
      uint16_t frmsizecod;
    } cases[] = {{384000, 28}, {448000, 30}, {500000, 30}};
    for (const Case& c : cases) {
      Rig r(48000, 5, c.bitrate, 6);
      ASSERT_EQ(aenc_ac3_setup(), 0) << c.bitrate;
      ASSERT_EQ(aenc_ac3_init(), 0);
      EXPECT_EQ(r.obj.acmod, 7);  // 3/1 and the like are coded as 3/2
      EXPECT_EQ(r.obj.coded_channels, 5);
      ASSERT_EQ(aenc_ac3_encode(), 0);
      // Read after the encode call, because this is the encoder's global state and not part of the
      // Rig.
      EXPECT_EQ(ac3enc::g.frmsizecod, c.frmsizecod);
      EXPECT_EQ(aenc_ctx()->coded_bytes, c.frmsizecod == 28 ? 1536u : 1792u);
    }
  });
}

// Input channel i feeds encoder buffer map[i]; a six-channel input is
// interleaved L, Ls, C, R, Rs, LFE.
TEST(AencAc3, ChannelMapFollowsTheModeTable) {
  struct Case {
    uint32_t acmod;
    uint8_t lfe;
    uint32_t coded;
    uint32_t map[6];
  } cases[] = {
      {0, 0, 2, {0, 2, 3, 3, 4, 5}}, {2, 0, 2, {0, 2, 3, 3, 4, 5}}, {0, 1, 2, {0, 5, 2, 3, 4, 5}},
      {2, 1, 2, {0, 5, 2, 3, 4, 5}}, {1, 0, 1, {1, 5, 2, 3, 4, 5}}, {1, 1, 1, {1, 5, 2, 3, 4, 5}},
      {3, 0, 5, {0, 3, 1, 2, 4, 5}}, {5, 1, 5, {0, 3, 1, 2, 4, 5}}, {7, 0, 5, {0, 3, 1, 2, 4, 5}},
      {7, 1, 5, {0, 3, 1, 2, 4, 5}},
  };
  for (const Case& c : cases) {
    // Filled with 9, which is no buffer number, so an entry the function leaves unwritten fails
    // the comparison. The returned count excludes the LFE: acmod 7 with lfe 1 returns 5 although
    // input 5 maps to buffer 5.
    uint32_t map[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(aenc_ac3_channel_map(c.acmod, c.lfe, map), c.coded) << "acmod " << c.acmod << " lfe " << int(c.lfe);
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(map[i], c.map[i]) << "acmod " << c.acmod << " lfe " << int(c.lfe) << " input " << i;
  }
  // Through the set-up and a frame: a 3/2+LFE input with only input channel
  // i sounding fills only buffer map[i] (the encoder conditions the buffers
  // in place, so only silence stays exactly as it was).
  const uint32_t kFive[6] = {0, 3, 1, 2, 4, 5};
  misctest::run([&] {
    for (uint32_t i = 0; i < 6; ++i) {
      Rig r(48000, 7, 448000, 6, 1);
      for (size_t k = 0; k < r.in.size(); ++k)
        if (k % 6 != i) r.in[k] = 0;
      ASSERT_EQ(aenc_ac3_setup(), 0);
      ASSERT_EQ(aenc_ac3_init(), 0);
      ASSERT_EQ(aenc_ac3_encode(), 0);
      // The six buffers lie one after another in the work area, 1536 words each, so buffer b
      // starts at word b * 1536.
      const int32_t* bufs = reinterpret_cast<const int32_t*>(r.work.data() + AENC_AC3_CHANNELS);
      for (uint32_t b = 0; b < 6; ++b) {
        bool sounding = false;
        for (int k = 0; k < 1536; ++k) sounding |= bufs[b * 1536 + k] != 0;
        EXPECT_EQ(sounding, b == kFive[i]) << "input " << i << " buffer " << b;
      }
    }
  });
}

TEST(AencAc3, SurroundDelayStartsWithSilence) {
  misctest::run([&] {
    Rig r(48000, 7, 448000, 6, 1);
    r.obj.surround_delay = 1;
    ASSERT_EQ(aenc_ac3_setup(), 0);
    ASSERT_EQ(aenc_ac3_init(), 0);
    ASSERT_EQ(aenc_ac3_encode(), 0);
    // Ls is buffer 3 and Rs is buffer 4, as in the channel map; 6144 is one buffer in bytes, 1536
    // * 4.
    const int32_t* ls = reinterpret_cast<const int32_t*>(r.work.data() + AENC_AC3_CHANNELS + 3 * 6144);
    const int32_t* rs = reinterpret_cast<const int32_t*>(r.work.data() + AENC_AC3_CHANNELS + 4 * 6144);
    for (uint32_t i = 0; i < AENC_AC3_SURROUND_DELAY; ++i) {
      ASSERT_EQ(ls[i], 0) << i;
      ASSERT_EQ(rs[i], 0) << i;
    }
    // Ten samples after the delay the buffer should hold input sample 10 of Ls, where the tone is
    // sin(0.5 + 1), far from zero.
    EXPECT_NE(ls[AENC_AC3_SURROUND_DELAY + 10], 0);
    // The centre (input channel 2) is not delayed.
    const int32_t* c = reinterpret_cast<const int32_t*>(r.work.data() + AENC_AC3_CHANNELS + 1 * 6144);
    EXPECT_NE(c[10], 0);
  });
}

TEST(AencAc3, HostChannelOnlyInTheFirmwaresHostMode) {
  misctest::run([&] {
    uint16_t req[16] = {12, 0xC07F};
    uint16_t resp[AC3_HOST_MAX_WORDS] = {};
    {
      const uint32_t s = ac3_enc_swap;
      // The checksum over the first 11 words is computed with the global swap flag at 0; the old
      // value is put back so that the encoder runs with its own setting.
      ac3_enc_swap = 0;
      req[11] = ac3enc_crc16(req, 11);
      ac3_enc_swap = s;
    }
    Rig off(48000, 2, 192000, 2);
    // The buffers are attached here too, so host_mode is the only setting that differs between the
    // two halves.
    off.obj.host_request = req;
    off.obj.host_response = resp;
    ASSERT_EQ(aenc_ac3_setup(), 0);
    ASSERT_EQ(aenc_ac3_init(), 0);
    ASSERT_EQ(aenc_ac3_encode(), 0);
    EXPECT_EQ(resp[0], 0) << "requests are not read outside host mode";
    EXPECT_EQ(aenc_ctx()->coded_bytes, 768u);

    Rig on(48000, 2, 192000, 2);
    on.obj.host_mode = 1;
    on.obj.host_request = req;
    on.obj.host_response = resp;
    ASSERT_EQ(aenc_ac3_setup(), 0);
    ASSERT_EQ(aenc_ac3_init(), 0);
    EXPECT_EQ(aenc_ac3_encode(), 0);
    EXPECT_EQ(resp[4], AC3_ENC_TAG);
    EXPECT_EQ(aenc_ctx()->coded_bytes, 0u) << "a host command commits no frame";
    // The flag is global and would outlast this Rig, so it is cleared for the tests that run
    // afterwards.
    ac3_enc_host_enabled = 0;
  });
}

}  // namespace
