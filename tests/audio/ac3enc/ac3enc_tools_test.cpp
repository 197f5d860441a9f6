// The AC-3 encoder against outside decoders: every row of the mode table
// decodes with ffmpeg in its strictest mode and with liba52, both CRC
// words check with an independent CRC, and the round-trip SNR is printed
// beside that of ffmpeg's own fixed-point encoder at the same mode and rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <inttypes.h>
#include <string>

extern "C" {
#include <a52dec/a52.h>
}

#include "src/audio/ac3enc/ac3enc_state.h"
#include "tests/audio/ac3enc/ac3_test_util.h"

namespace {

using ac3test::Mode;

// Tones and low-passed noise per channel: what a camcorder records,
// mostly below the coupling range.
std::string synth_for(int channels) {
  static const char* voices[6] = {
      "sine 220 sine 1330", "sine 330 sine 2210", "sine 440 sine 990",
      "sine 550 sine 1870", "sine 660 sine 3100", "sine 55",
  };
  std::string s;
  for (int c = 0; c < channels; ++c) s += std::string(c ? " " : "") + (channels == 1 ? "sine 440" : voices[c]);
  // A second layer: pink noise, low-passed, mixed in.
  return s;
}

std::vector<int32_t> test_signal(int channels) {
  // Tones plus pink noise low-passed to 6 kHz, each at -12 dBFS.
  std::vector<int32_t> tones = ac3test::sox_signal(channels, 1.0, synth_for(channels) + " highpass 20 gain -18");
  std::string noise_synth;
  for (int c = 0; c < channels; ++c) noise_synth += " pinknoise";
  std::vector<int32_t> noise = ac3test::sox_signal(channels, 1.0, noise_synth + " highpass 20 lowpass 6000 gain -18");
  if (tones.size() != noise.size()) return {};
  for (size_t i = 0; i < tones.size(); ++i) tones[i] = tones[i] / 2 + noise[i] / 2;
  return tones;
}

class Ac3ModeTable : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    for (const char* tool : {"sox", "ffmpeg", "ffprobe"})
      ASSERT_TRUE(ac3test::have(tool)) << tool << " is missing: install the sox and ffmpeg packages";
  }
};

// Best delay of the decoded signal (0..1023) by correlation of channel 0.
int find_lag(const std::vector<int32_t>& in, int in_n, const std::vector<int32_t>& out, int out_n, int out_ch) {
  double best = -1e300;
  int lag = 0;
  for (int l = 0; l < 1024; ++l) {
    double s = 0;
    for (size_t i = 8192; i < 20000; i += 3)
      s += static_cast<double>(in[i * static_cast<size_t>(in_n)]) *
           out[(i + static_cast<size_t>(l)) * static_cast<size_t>(out_n) + static_cast<size_t>(out_ch)];
    if (s > best) {
      best = s;
      lag = l;
    }
  }
  return lag;
}

TEST_P(Ac3ModeTable, DecodesEverywhereAndMatchesTheReferenceEncoder) {
  const Mode m = GetParam();
  const int n = ac3test::mode_channels(m);
  const std::vector<int32_t> pcm = test_signal(n);
  ASSERT_FALSE(pcm.empty()) << "sox made no signal";
  const ac3test::Encoded e = ac3test::encode(m, pcm);
  ASSERT_EQ(e.status, 0);
  EXPECT_EQ(e.errors, 0u);
  const size_t frames = pcm.size() / static_cast<size_t>(n) / 1536;
  ASSERT_EQ(e.frame_bytes.size(), frames);
  const size_t size = static_cast<size_t>(m.kbps) * 4;  // bytes at 48 kHz
  for (size_t b : e.frame_bytes) ASSERT_EQ(b, size);

  // Both CRC words by an independent bitwise CRC: the first 5/8 after the
  // sync word and the whole frame after it must leave no remainder.
  const size_t words = size / 2, w58 = words / 2 + words / 8;
  for (size_t f = 0; f < frames; ++f) {
    const uint8_t* fr = e.stream.data() + f * size;
    ASSERT_EQ(fr[0], 0x0b);
    ASSERT_EQ(fr[1], 0x77);
    EXPECT_EQ(ac3test::crc16_bitwise(fr + 2, 2 * w58 - 2), 0) << "crc1, frame " << f;
    EXPECT_EQ(ac3test::crc16_bitwise(fr + 2, size - 2), 0) << "crc2, frame " << f;
  }

  // liba52: every frame with the same size, acmod, lfeon and bsid, and its
  // six blocks decode.
  a52_state_t* st = a52_init(0);
  ASSERT_NE(st, nullptr);
  for (size_t f = 0; f < frames; ++f) {
    uint8_t* fr = const_cast<uint8_t*>(e.stream.data()) + f * size;
    int flags = 0, rate = 0, bitrate = 0;
    const int len = a52_syncinfo(fr, &flags, &rate, &bitrate);
    ASSERT_EQ(static_cast<size_t>(len), size) << "frame " << f;
    EXPECT_EQ(rate, 48000);
    EXPECT_EQ(bitrate, m.kbps * 1000);
    EXPECT_EQ(flags & A52_CHANNEL_MASK, m.acmod);
    EXPECT_EQ((flags & A52_LFE) != 0, m.lfe != 0);
    EXPECT_EQ(fr[5] >> 3, 4) << "bsid";
    sample_t level = 1;
    ASSERT_EQ(a52_frame(st, fr, &flags, &level, 0), 0) << "frame " << f;
    for (int b = 0; b < 6; ++b) ASSERT_EQ(a52_block(st), 0) << "frame " << f << " block " << b;
  }
  a52_free(st);

  // ffmpeg, strict: no error, every frame.
  const std::string dir = ac3test::scratch_dir();
  const std::string ours = dir + "/" + ac3test::mode_name(m) + ".ac3";
  ac3test::write_file(ours, e.stream);
  std::vector<int32_t> dec;
  int dch = 0;
  std::string err;
  ASSERT_TRUE(ac3test::ffmpeg_decode(ours, &dec, &dch, &err)) << err;
  ASSERT_EQ(dch, n);
  ASSERT_EQ(dec.size() / static_cast<size_t>(dch), frames * 1536);

  // The same signal through ffmpeg's fixed-point encoder, same mode and rate.
  const std::string raw = dir + "/" + ac3test::mode_name(m) + ".raw";
  const std::string ref = dir + "/" + ac3test::mode_name(m) + "_ref.ac3";
  ac3test::write_pcm(raw, pcm);
  static const char* layouts[8] = {"stereo", "mono", "stereo", "", "", "", "", "5.0(side)"};
  std::string layout = m.acmod == 7 && m.lfe ? "5.1(side)" : layouts[m.acmod];
  // ffmpeg's input order for 5.0/5.1 (side) is L R C [LFE] Ls Rs.
  std::string pan;
  if (m.acmod == 7)
    pan = m.lfe ? " -af 'pan=5.1(side)|FL=c0|FR=c2|FC=c1|LFE=c5|SL=c3|SR=c4'"
                : " -af 'pan=5.0(side)|FL=c0|FR=c2|FC=c1|SL=c3|SR=c4'";
  const std::string cmd = "ffmpeg -nostdin -v error -f s32le -ar 48000 -ac " + std::to_string(n) + " -i " + raw + pan +
                          " -c:a ac3_fixed -b:a " + std::to_string(m.kbps) + "k" +
                          (m.acmod == 0 ? " -dmix_mode 0" : "") + " -y " + ref;
  ASSERT_EQ(ac3test::run(cmd, &err), 0) << err;
  std::vector<int32_t> rdec;
  int rch = 0;
  ASSERT_TRUE(ac3test::ffmpeg_decode(ref, &rdec, &rch, &err)) << err;
  ASSERT_EQ(rch, n);

  const int lag = find_lag(pcm, n, dec, dch, ac3test::ffmpeg_channel(m, 0));
  const int rlag = find_lag(pcm, n, rdec, rch, ac3test::ffmpeg_channel(m, 0));
  double ours_sum = 0, ref_sum = 0;
  const int nfull = n - m.lfe;  // the LFE (last input channel) keeps 7 bins only
  for (int c = 0; c < n; ++c) {
    const int oc = ac3test::ffmpeg_channel(m, c);
    const double s = ac3test::snr_db(pcm, c, n, dec, oc, dch, lag);
    const double r = ac3test::snr_db(pcm, c, n, rdec, oc, rch, rlag);
    std::printf("  %-14s channel %d: SNR ours %6.2f dB, ffmpeg ac3_fixed %6.2f dB\n", ac3test::mode_name(m).c_str(), c,
                s, r);
    if (c < nfull) {
      ours_sum += s;
      ref_sum += r;
    } else {
      EXPECT_GT(s, r - 4.0) << "LFE";
    }
  }
  const double ours_avg = ours_sum / nfull, ref_avg = ref_sum / nfull;
  std::printf("  %-14s mean:      SNR ours %6.2f dB, ffmpeg ac3_fixed %6.2f dB\n", ac3test::mode_name(m).c_str(),
              ours_avg, ref_avg);
  EXPECT_GT(ours_avg, 8.0);
  EXPECT_GT(ours_avg, ref_avg - 4.0) << "more than 4 dB below the reference encoder";
}

const Mode kModes[] = {
    {1, 0, 64},  {1, 0, 96},  {1, 0, 128}, {0, 0, 128}, {0, 0, 192}, {0, 0, 256}, {0, 0, 384}, {2, 0, 128}, {2, 0, 192},
    {2, 0, 256}, {2, 0, 384}, {7, 0, 384}, {7, 0, 448}, {7, 0, 640}, {7, 1, 384}, {7, 1, 448}, {7, 1, 640},
};

INSTANTIATE_TEST_SUITE_P(Modes, Ac3ModeTable, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<Mode>& i) { return ac3test::mode_name(i.param); });

}  // namespace

namespace {

// Coupling keeps each channel's power in the coupled region: five channels
// of unrelated tone clusters between 12 and 17 kHz at different levels
// (3/2 at 448 kbit/s couples from 11.3 kHz), decoded by ffmpeg, come back at
// their input power; coordinates are shared over runs of blocks.
TEST(Ac3Coupling, CoupledChannelsKeepTheirPower) {
  ASSERT_TRUE(ac3test::have("ffmpeg")) << "ffmpeg is not installed (Debian package ffmpeg)";
  const Mode m{7, 0, 448};
  const int frames = 30, n = 1536 * frames;
  const double amp[5] = {0.2, 0.12, 0.06, 0.15, 0.03};
  std::vector<int32_t> pcm(static_cast<size_t>(n) * 5);
  uint32_t rng = 12345;
  auto next = [&]() { return (rng = rng * 1664525u + 1013904223u) / 4294967296.0; };
  for (int c = 0; c < 5; ++c) {
    double f[24], ph[24];
    for (int j = 0; j < 24; ++j) f[j] = 12000 + 5000 * next(), ph[j] = 2 * M_PI * next();
    for (int i = 0; i < n; ++i) {
      double v = 0;
      for (int j = 0; j < 24; ++j) v += std::sin(2 * M_PI * f[j] * i / 48000.0 + ph[j]);
      pcm[static_cast<size_t>(i) * 5 + static_cast<size_t>(c)] = static_cast<int32_t>(amp[c] / 5 * v * 2147483647.0);
    }
  }
  ac3test::Encoded e = ac3test::encode(m, pcm);
  ASSERT_EQ(e.status, 0);
  ASSERT_EQ(e.errors, 0u);
  // In the last frame every block couples and a steady signal reuses its
  // coordinates after the first block of a run.
  int reused = 0;
  for (int b = 0; b < 6; ++b) {
    EXPECT_EQ(ac3enc::g.cplinu[b], 1) << b;
    reused += ac3enc::g.cplcoe[b][0] == 0;
  }
  EXPECT_EQ(ac3enc::g.cplcoe[0][0], 1);
  EXPECT_GT(reused, 0);
  const std::string dir = ac3test::scratch_dir();
  const std::string file = dir + "/cpl.ac3";
  ac3test::write_file(file, e.stream);
  std::vector<int32_t> dec;
  int dch = 0;
  std::string err;
  ASSERT_TRUE(ac3test::ffmpeg_decode(file, &dec, &dch, &err)) << err;
  ASSERT_EQ(dch, 5);
  for (int c = 0; c < 5; ++c) {
    const int fc = ac3test::ffmpeg_channel(m, c);
    double ein = 0, eout = 0;
    for (size_t i = 4096; i + 4096 < static_cast<size_t>(n); ++i) {
      const double x = pcm[i * 5 + static_cast<size_t>(c)], y = dec[i * 5 + static_cast<size_t>(fc)];
      ein += x * x;
      eout += y * y;
    }
    const double db = 10 * std::log10(eout / ein);
    std::printf("channel %d: power %+.2f dB\n", c, db);
    EXPECT_NEAR(db, 0.0, 1.0) << c;
  }
}

// Tones high in the band are where exponent sets decide the bit spending:
// a steady chord sends one set per frame, which must be a fine one, since
// it serves six blocks; coarse sets there cost the mantissas their
// precision. 2/0 and 1/0, each at several rates, against ffmpeg's
// fixed-point encoder on the same chord (both streams decoded by ffmpeg,
// both encoders 256 samples late). The SNR is taken after matching the
// level, and the level is checked by itself.
TEST(Ac3Quality, HighChordIsAsCleanAsTheReferenceEncoder) {
  for (const char* tool : {"sox", "ffmpeg"})
    ASSERT_TRUE(ac3test::have(tool)) << tool << " is missing: install the sox and ffmpeg packages";
  const Mode modes[] = {{2, 0, 192}, {2, 0, 256}, {2, 0, 384}, {1, 0, 96}, {1, 0, 128}};
  const std::string dir = ac3test::scratch_dir();
  for (const Mode& m : modes) {
    const int n = ac3test::mode_channels(m);
    const std::vector<int32_t> pcm =
        ac3test::sox_signal(n, 2.0,
                            n == 1 ? "sine 4000 sine 5500 sine 7000 remix - gain -18"
                                   : "sine 4000 sine 5500 sine 7000 sine 9000 remix 1,2,3 2,3,4 gain -16");
    ASSERT_FALSE(pcm.empty()) << "sox made no signal";
    const ac3test::Encoded e = ac3test::encode(m, pcm);
    ASSERT_EQ(e.status, 0);
    const std::string name = dir + "/chord_" + ac3test::mode_name(m);
    ac3test::write_file(name + ".ac3", e.stream);
    ac3test::write_pcm(name + ".raw", pcm);
    std::string err;
    ASSERT_EQ(ac3test::run("ffmpeg -nostdin -v error -f s32le -ar 48000 -ac " + std::to_string(n) + " -i " + name +
                               ".raw -c:a ac3_fixed -b:a " + std::to_string(m.kbps) + "k -y " + name + "_ref.ac3",
                           &err),
              0)
        << err;
    std::vector<int32_t> dec, rdec;
    int dch = 0, rch = 0;
    ASSERT_TRUE(ac3test::ffmpeg_decode(name + ".ac3", &dec, &dch, &err)) << err;
    ASSERT_TRUE(ac3test::ffmpeg_decode(name + "_ref.ac3", &rdec, &rch, &err)) << err;
    ASSERT_EQ(dch, n);
    ASSERT_EQ(rch, n);
    double ours = 0, ref = 0;
    for (int c = 0; c < n; ++c) {
      double level = 0;
      ours += ac3test::matched_snr_db(pcm, c, n, dec, c, n, 256, &level) / n;
      EXPECT_NEAR(level, 0.0, 0.01) << ac3test::mode_name(m) << " channel " << c;
      ref += ac3test::matched_snr_db(pcm, c, n, rdec, c, n, 256) / n;
    }
    std::printf("  %-10s high chord: SNR ours %6.2f dB, ffmpeg ac3_fixed %6.2f dB (levels matched)\n",
                ac3test::mode_name(m).c_str(), ours, ref);
    EXPECT_GT(ours, ref - 1.0) << ac3test::mode_name(m);
  }
}

}  // namespace

namespace {

// Low tones are where a high-pass on the input would show (a corner of
// 0.6 Hz turns a 100 Hz tone 0.006 rad ahead, holding the SNR near 44 dB
// whatever the rate): the encoder's input conditioning only halves, so a
// tone at 100 Hz and a chord at 262-523 Hz come back as clean as from
// ffmpeg's ac3_fixed (no filter either) against the plain input: both
// streams decoded by ffmpeg, both 256 samples late.
TEST(Ac3Quality, LowTonesAreAsCleanAsTheReferenceEncoder) {
  for (const char* tool : {"sox", "ffmpeg"})
    ASSERT_TRUE(ac3test::have(tool)) << tool << " is missing: install the sox and ffmpeg packages";
  struct Case {
    const char* name;
    const char* synth;
  };
  const Case cases[] = {{"tone 100 Hz", "sine 100 sine 100 gain -6"},
                        {"chord 262-523 Hz", "sine 261.63 sine 329.63 sine 392 sine 523.25 remix 1,3 2,4 gain -9"}};
  const Mode modes[] = {{2, 0, 192}, {2, 0, 384}};
  const std::string dir = ac3test::scratch_dir();
  for (const Case& k : cases)
    for (const Mode& m : modes) {
      SCOPED_TRACE(std::string(k.name) + " " + ac3test::mode_name(m));
      const int n = ac3test::mode_channels(m);
      const std::vector<int32_t> pcm = ac3test::sox_signal(n, 2.0, k.synth);
      ASSERT_FALSE(pcm.empty()) << "sox made no signal";
      const ac3test::Encoded e = ac3test::encode(m, pcm);
      ASSERT_EQ(e.status, 0);
      const std::string name = dir + "/low_" + ac3test::mode_name(m);
      ac3test::write_file(name + ".ac3", e.stream);
      ac3test::write_pcm(name + ".raw", pcm);
      std::string err;
      ASSERT_EQ(ac3test::run("ffmpeg -nostdin -v error -f s32le -ar 48000 -ac " + std::to_string(n) + " -i " + name +
                                 ".raw -c:a ac3_fixed -b:a " + std::to_string(m.kbps) + "k -y " + name + "_ref.ac3",
                             &err),
                0)
          << err;
      std::vector<int32_t> dec, rdec;
      int dch = 0, rch = 0;
      ASSERT_TRUE(ac3test::ffmpeg_decode(name + ".ac3", &dec, &dch, &err)) << err;
      ASSERT_TRUE(ac3test::ffmpeg_decode(name + "_ref.ac3", &rdec, &rch, &err)) << err;
      ASSERT_EQ(dch, n);
      ASSERT_EQ(rch, n);
      double ours = 0, ref = 0;
      for (int c = 0; c < n; ++c) {
        ours += ac3test::snr_db(pcm, c, n, dec, c, n, 256) / n;
        ref += ac3test::snr_db(pcm, c, n, rdec, c, n, 256) / n;
      }
      std::printf("  %-16s %-10s SNR ours %6.2f dB, ffmpeg ac3_fixed %6.2f dB\n", k.name, ac3test::mode_name(m).c_str(),
                  ours, ref);
      EXPECT_GT(ours, ref - 1.0);
    }
}

}  // namespace
