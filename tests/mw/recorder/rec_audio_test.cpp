// The recorder's audio configuration and the audio IAV object of a sound
// recording: defaults, the audio-encode request by channel code and codec,
// the external source (the object sizes and notice periods, which need the
// audio board, are with the sound recorder's tests).
#include <gtest/gtest.h>

#include <cstring>

#include "src/audio/enc/aenc_task.h"
#include "src/mw/recorder/core/rec_audio.h"
#include "src/mw/recorder/core/rec_mmgr.h"
#include "tests/mw/recorder/rec_rig.h"

namespace {

struct Cfg {
  rec_audio_ext ext{};
  rec_audio_cfg cfg{};
  Cfg() {
    cfg.ext = &ext;
    rec_audio_cfg_default(&cfg);
  }
};

struct Sizes {
  uint32_t bits = 0xdead, fill = 0xdead, desc = 0xdead;
};

rec_audio_open_req open_req(rec_audio_cfg* c, Sizes* s) {
  return rec_audio_open_req{0, 0, 0, c, &s->bits, &s->fill, &s->desc, 0};
}

}  // namespace

TEST(RecAudio, DefaultsAndANullConfiguration) {
  EXPECT_EQ(rec_audio_cfg_default(nullptr), 0);
  rec_audio_ext ext{};
  rec_audio_cfg c{};
  std::memset(&c, 0xaa, sizeof c);
  c.ext = &ext;
  ASSERT_EQ(rec_audio_cfg_default(&c), 0);
  EXPECT_EQ(c.ext_source, 0);
  EXPECT_EQ(c.codec, 0x20);
  EXPECT_EQ(c.sample_rate, 48000u);
  EXPECT_EQ(c.mid_rate, 48000u);
  EXPECT_EQ(c.enc_rate, 48000u);
  EXPECT_EQ(c.mid_chan_code, 23);
  EXPECT_EQ(c.enc_chan_code, 23);
  EXPECT_EQ(c.iav_obj, 0u);
  EXPECT_EQ(c.bits, 16u);
  EXPECT_EQ(c.bit_rate, 128000u);
  EXPECT_EQ(c.mc_mode, 7);
  EXPECT_EQ(c.mc_bit_rate, 384000u);
  EXPECT_EQ(c.afw_time_ms, 10);
  EXPECT_EQ(c.stop_delay_ms, 10);
  EXPECT_EQ(c.afw_shift, 5);
  const uint8_t opts[8] = {0, 0xaa, 0xaa, 1, 0, 0, 0, 1};  // bytes 1 and 2 are the recorder's
  EXPECT_EQ(std::memcmp(c.mc_opts, opts, 8), 0);
  // Fields without a default keep what the recorder put there.
  EXPECT_EQ(c.chan_code, 0xaa);
  EXPECT_EQ(c.afw_word, 0xaaaaaaaau);
  EXPECT_EQ(c.ext, &ext);
}

TEST(RecAudio, TheRequestByChannelCodeAndCodec) {
  struct Case {
    uint32_t codec, opt, chan;
    uint8_t codec_opt, mc_mode, lfe;
    uint32_t mc_bit_rate;
  };
  const Case cases[] = {
      {0x20, 0, 23, 0, 7, 1, 384000},  // six channels with LFE
      {0x20, 0, 2, 0, 2, 0, 192000},   // stereo
      {0x20, 0, 18, 0, 2, 1, 192000},  // three channels, LFE
      {0x20, 0, 40, 0, 2, 0, 192000},  // an unknown code: two channels
      {0x21, 5, 2, 5, 2, 0, 192000},   // the option kept for 0x21
      {0x60, 5, 2, 0, 2, 0, 192000},   // and dropped for ADPCM
  };
  for (const Case& k : cases) {
    Cfg a;
    a.cfg.ext_source = 1;
    a.cfg.each_frame = 1;
    a.cfg.iav_obj = 3;
    const rec_audio_enc_req req{k.codec, k.opt, 44100, k.chan, 24, 96000};
    ASSERT_EQ(rec_audio_cfg_set(&req, &a.cfg), 0);
    const rec_audio_cfg& c = a.cfg;
    EXPECT_EQ(c.codec, k.codec) << k.chan;
    EXPECT_EQ(c.codec_opt, k.codec_opt) << k.codec;
    EXPECT_EQ(c.mc_mode, k.mc_mode) << k.chan;
    EXPECT_EQ(c.mc_bit_rate, k.mc_bit_rate) << k.chan;
    EXPECT_EQ(c.mc_opts[3], k.lfe) << k.chan;
    EXPECT_EQ(c.chan_code, k.chan);
    EXPECT_EQ(c.mid_chan_code, k.chan);
    EXPECT_EQ(c.enc_chan_code, k.chan);
    EXPECT_EQ(c.sample_rate, 44100u);
    EXPECT_EQ(c.mid_rate, 44100u);
    EXPECT_EQ(c.enc_rate, 44100u);
    EXPECT_EQ(c.bits, 24u);
    EXPECT_EQ(c.bit_rate, 96000u);
    // Left as they were.
    EXPECT_EQ(c.ext_source, 1);
    EXPECT_EQ(c.each_frame, 1);
    EXPECT_EQ(c.iav_obj, 3u);
    EXPECT_EQ(c.ext, &a.ext);
  }
}

TEST(RecAudio, TheExternalSourceMakesAndStopsNothing) {
  recrig::run([] {
    Cfg a;
    a.cfg.iav_obj = 0;
    const rec_audio_ext_req req{32000, 0x1234, 0xcafe};
    ASSERT_EQ(rec_audio_cfg_set_ext(&req, &a.cfg), 0);
    EXPECT_EQ(a.cfg.ext_source, 1);
    EXPECT_EQ(a.cfg.codec, 0xf0);
    EXPECT_EQ(a.cfg.sample_rate, 32000u);
    EXPECT_EQ(a.ext.ext_type, 4);
    EXPECT_EQ(a.ext.codec, 0xf0);
    EXPECT_EQ(a.ext.ext_flags, 0xff);
    EXPECT_EQ(a.ext.src_byte, 0x34);
    EXPECT_EQ(a.ext.sample_rate, 32000u);
    EXPECT_EQ(a.ext.frame_bytes, 2048u);
    EXPECT_EQ(a.ext.src_word, 0xcafeu);
    // The open waits for the slot's bit and leaves it set; nothing is made
    // and the sizes stay unwritten.
    recorder_set_flags(1, 0);
    Sizes s;
    const rec_audio_open_req r = open_req(&a.cfg, &s);
    ASSERT_EQ(rec_audio_obj_open(1, &r), 0);
    EXPECT_EQ(recorder_ref_flags(1, 0), 0);
    EXPECT_EQ(s.bits, 0xdeadu);
    EXPECT_EQ(s.fill, 0xdeadu);
    EXPECT_EQ(s.desc, 0xdeadu);
    EXPECT_EQ(a.cfg.iav_obj, 0u);
    aenc_set_notice(7, 99);
    ASSERT_EQ(rec_audio_obj_start(&a.cfg, 5), 0);
    EXPECT_EQ(aenc_ctx()->notify_interval, 99u);
    ASSERT_EQ(rec_audio_obj_stop(&a.cfg), 0);
    EXPECT_EQ(a.cfg.ext_source, 0);
    EXPECT_EQ(a.cfg.codec, 0xf0) << "until the next audio-encode request";
  });
}
