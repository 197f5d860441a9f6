// AC-3 decoder output stage against outside decoders: dynamic range and
// heavy compression (on our encoder's streams, which carry real dynrng and
// compr words) against ffmpeg and liba52, dialogue normalisation, the Lo/Ro
// and Lt/Rt stereo downmixes of 5.1 against liba52, the noise of dithered
// low-rate streams against ffmpeg's, and the downmix matrix cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <a52dec/a52.h>
}

#include "ac3_dec.h"
#include "ac3dec_mix.h"
#include "ac3dec_parse.h"
#include "ac3dec_raw.h"
#include "stream_util.h"
#include "tests/audio/ac3enc/ac3_test_util.h"
#include "tests/support/param_name.h"

using namespace ac3dec;
using audiotest::compare_pcm;
using audiotest::pcm_diff_t;
using audiotest::read_file;
using audiotest::read_pcm;
using audiotest::scratch_dir;

namespace {

struct settings_t {
  int out_mode = 7, channels = 2, stereo_mode = 0, compression = 0;
  int32_t cut = 0, boost = 0;
};

std::vector<int16_t> ours_decode(const std::vector<uint8_t>& in, const settings_t& st) {
  std::vector<int16_t> out, pcm(1536 * 6);
  ac3_dec_obj_t obj;
  std::memset(&obj, 0, sizeof obj);
  obj.output_channels = static_cast<uint16_t>(st.channels);
  obj.byte_order = 1;
  obj.output_configuration = static_cast<uint8_t>(st.out_mode);
  obj.stereo_downmix_mode = static_cast<uint8_t>(st.stereo_mode);
  obj.compression_mode = static_cast<uint8_t>(st.compression);
  obj.dynamic_range_scale_a = st.cut;
  obj.dynamic_range_scale_b = st.boost;
  ac3_dec_open(&obj);
  size_t pos = 0;
  while (pos < in.size()) {
    obj.input = in.data() + pos;
    obj.input_bytes = static_cast<uint16_t>(std::min<size_t>(in.size() - pos, 60000));
    obj.output = pcm.data();
    ac3_dec_decode_frame(&obj);
    if (obj.frame_produced) out.insert(out.end(), pcm.begin(), pcm.begin() + 1536 * st.channels);
    pos += obj.consumed;
    if (!obj.frame_produced && obj.consumed == 0) break;
  }
  return out;
}

// liba52 with the given output flags (no level adjustment), its dynamic
// range on or off; the first `channels` output channels interleaved.
std::vector<int16_t> liba52_decode(const std::vector<uint8_t>& in, int flags, int channels, bool drc) {
  std::vector<int16_t> out;
  a52_state_t* st = a52_init(0);
  size_t pos = 0;
  while (pos + 7 <= in.size()) {
    int fl = 0, rate = 0, bitrate = 0;
    int len = a52_syncinfo(const_cast<uint8_t*>(in.data()) + pos, &fl, &rate, &bitrate);
    if (len == 0 || pos + static_cast<size_t>(len) > in.size()) break;
    sample_t level = 1;
    int want = flags;
    if (a52_frame(st, const_cast<uint8_t*>(in.data()) + pos, &want, &level, 0) != 0) break;
    if (!drc) a52_dynrng(st, nullptr, nullptr);
    for (int blk = 0; blk < 6; ++blk) {
      if (a52_block(st) != 0) break;
      const sample_t* s = a52_samples(st);
      for (int i = 0; i < 256; ++i)
        for (int k = 0; k < channels; ++k) {
          double v = s[k * 256 + i] * 32768.0;
          v = v > 32767 ? 32767 : (v < -32768 ? -32768 : v);
          out.push_back(static_cast<int16_t>(v < 0 ? v - 0.5 : v + 0.5));
        }
    }
    pos += static_cast<size_t>(len);
  }
  a52_free(st);
  return out;
}

std::vector<int16_t> ffmpeg_decode(const std::string& dir, const std::string& opts) {
  EXPECT_EQ(
      audiotest::run("ffmpeg -y -v error -c:a ac3_fixed " + opts + " -i " + dir + "/s.ac3 -f s16le " + dir + "/ff.raw"),
      0);
  return read_pcm(dir + "/ff.raw");
}

// A stereo programme whose level moves (loud, quiet, loud bursts), so the
// encoder's compressor cuts and boosts; 32-bit samples.
std::vector<int32_t> moving_programme(int seconds) {
  std::vector<int32_t> pcm;
  const int n = 48000 * seconds;
  for (int i = 0; i < n; ++i) {
    double t = i / 48000.0;
    double env = (i / 24000) % 3 == 0 ? 0.6 : ((i / 24000) % 3 == 1 ? 0.01 : 0.2);
    pcm.push_back(static_cast<int32_t>(env * std::sin(2 * M_PI * 440 * t) * 2147483647.0));
    pcm.push_back(static_cast<int32_t>(env * std::sin(2 * M_PI * 660 * t) * 2147483647.0));
  }
  return pcm;
}

// At 384 kbit/s the encoder does not couple: the zero-bit lines of a
// coupling channel, which each decoder fills with its own dither, would
// hold the decoders' agreement near 75 dB whatever the gains.
std::string encoded_stream(const std::string& name, uint16_t config, uint16_t options) {
  ac3test::Encoded e = ac3test::encode(ac3test::Mode{2, 0, 384}, moving_programme(3), config, options);
  EXPECT_EQ(e.status, 0);
  std::string d = scratch_dir(name);
  audiotest::write_file(d + "/s.ac3", e.stream);
  return d;
}

// dynrng words of a stream other than 0 (parsed block by block).
int nonzero_dynrng_blocks(const std::vector<uint8_t>& s) {
  static ac3test::raw_decoder_t raw;
  const ac3dec_settings_t set{0, 0, 0, 0x7fffffff, 7, 0, 0, 1};
  int count = 0;
  ac3test::decode_raw_frames(&raw, s.data(), s.size(), set, 1 << 20,
                             [&count](const ac3dec_state_t& st) { count += st.dynrng != 0; });
  return count;
}

TEST(Ac3DecDynamicRange, FullDynrngMatchesFfmpegAndLiba52) {
  ASSERT_TRUE(audiotest::have("ffmpeg")) << "ffmpeg is not installed (Debian package ffmpeg)";
  std::string d = encoded_stream("ac3_drc", 1u << 11, 31);
  std::vector<uint8_t> s = read_file(d + "/s.ac3");
  ASSERT_GT(nonzero_dynrng_blocks(s), 20);
  settings_t full;
  full.cut = full.boost = 0x7fffffff;
  std::vector<int16_t> ours = ours_decode(s, full);
  std::vector<int16_t> ours_off = ours_decode(s, settings_t{});
  // The words change the output: cut and boost by several dB.
  pcm_diff_t change = compare_pcm(ours, ours_off, 2, {0}, 3000);
  EXPECT_LT(change.snr_db, 20.0);
  // Beside the same comparison without dynamic range (the dither of the
  // zero-bit lines differs between decoders).
  // ffmpeg's fixed-point decoder keeps applying these words at -drc_scale 0,
  // its floating-point one turns them off.
  EXPECT_EQ(audiotest::run("ffmpeg -y -v error -c:a ac3 -drc_scale 0 -i " + d + "/s.ac3 -f s16le " + d + "/fl.raw"), 0);
  pcm_diff_t base = compare_pcm(ours_off, read_pcm(d + "/fl.raw"), 2, {0}, 3000);
  pcm_diff_t ff = compare_pcm(ours, ffmpeg_decode(d, "-drc_scale 1"), 2, {0}, 3000);
  pcm_diff_t a52 = compare_pcm(ours, liba52_decode(s, A52_STEREO, 2, true), 2, {0}, 3000);
  std::printf("dynrng applied: ffmpeg %.1f dB, liba52 %.1f dB (without: %.1f dB; off vs on %.1f dB)\n", ff.snr_db,
              a52.snr_db, base.snr_db, change.snr_db);
  EXPECT_GT(ff.snr_db, 80.0);
  EXPECT_GT(a52.snr_db, 80.0);
  // Within 3 dB of the agreement without the words, up to the 82 dB at
  // which the two fixed-point gain stages differ by themselves (the
  // agreement without them reaches 89 dB on a stream with few zero-bit
  // lines).
  EXPECT_GT(ff.snr_db, std::min(base.snr_db - 3.0, 82.0));
  // Line mode applies the words in full whatever the scales.
  settings_t line;
  line.compression = 2;
  EXPECT_EQ(ours_decode(s, line), ours);
}

TEST(Ac3DecDynamicRange, HalfCutAndBoostLieBetween) {
  std::string d = encoded_stream("ac3_drc_half", 1u << 11, 31);
  std::vector<uint8_t> s = read_file(d + "/s.ac3");
  settings_t full, half;
  full.cut = full.boost = 0x7fffffff;
  half.cut = half.boost = 0x40000000;
  std::vector<int16_t> off = ours_decode(s, settings_t{}), on = ours_decode(s, full), mid = ours_decode(s, half);
  ASSERT_EQ(off.size(), on.size());
  ASSERT_EQ(off.size(), mid.size());
  // Per 256-sample stretch, the half-scaled level lies between the two.
  int checked = 0;
  for (size_t at = 6000; at + 512 < off.size(); at += 512) {
    double p[3] = {0, 0, 0};
    for (size_t i = at; i < at + 512; ++i) {
      p[0] += double(off[i]) * off[i];
      p[1] += double(mid[i]) * mid[i];
      p[2] += double(on[i]) * on[i];
    }
    if (p[0] < 1e6 || std::fabs(10 * std::log10(p[2] / p[0])) < 1.0) continue;
    double lo = std::min(p[0], p[2]), hi = std::max(p[0], p[2]);
    EXPECT_GT(p[1], lo * 1.05) << at;
    EXPECT_LT(p[1], hi / 1.05) << at;
    ++checked;
  }
  EXPECT_GT(checked, 20);
}

TEST(Ac3DecDynamicRange, HeavyCompressionMatchesFfmpeg) {
  ASSERT_TRUE(audiotest::have("ffmpeg")) << "ffmpeg is not installed (Debian package ffmpeg)";
  std::string d = encoded_stream("ac3_compr", 1u << 11, 31);
  std::vector<uint8_t> s = read_file(d + "/s.ac3");
  settings_t rf;
  rf.compression = 3;
  std::vector<int16_t> ours = ours_decode(s, rf);
  pcm_diff_t change = compare_pcm(ours, ours_decode(s, settings_t{}), 2, {0}, 3000);
  pcm_diff_t ff = compare_pcm(ours, ffmpeg_decode(d, "-drc_scale 1 -heavy_compr 1"), 2, {0}, 3000);
  std::printf("compr applied: ffmpeg %.1f dB (off vs on %.1f dB)\n", ff.snr_db, change.snr_db);
  EXPECT_LT(change.snr_db, 20.0);
  EXPECT_GT(ff.snr_db, 80.0);
}

TEST(Ac3DecDynamicRange, DialogueNormalisationLowersByTheStreamsDialnorm) {
  for (int dialnorm : {31, 25, 11}) {
    std::string d = encoded_stream("ac3_dialnorm" + std::to_string(dialnorm), 0, static_cast<uint16_t>(dialnorm));
    std::vector<uint8_t> s = read_file(d + "/s.ac3");
    settings_t plain, normalised;
    normalised.compression = 1;
    std::vector<int16_t> a = ours_decode(s, plain), b = ours_decode(s, normalised);
    ASSERT_EQ(a.size(), b.size());
    // 1 dB steps within each 6 dB, every 6 dB a halving.
    const int att = 31 - dialnorm;
    const double g = std::ldexp(std::pow(10.0, -(att % 6) / 20.0), -(att / 6));
    std::vector<int16_t> expect(a.size());
    for (size_t i = 0; i < a.size(); ++i) expect[i] = static_cast<int16_t>(std::lround(a[i] * g));
    pcm_diff_t diff = compare_pcm(b, expect, 2, {0}, 3000);
    EXPECT_GT(diff.snr_db, 60.0) << dialnorm;
    EXPECT_LE(diff.peak, 2) << dialnorm;
  }
}

// A quiet passage's gain-range code makes its coefficients that many bits
// larger (more of each mantissa kept), and the transform takes the shift
// off again: the same decode with every code forced to 0 has the larger
// coefficients shifted back, and the same output within a few units of
// 2^-31.
TEST(Ac3DecGainRange, QuietBlocksCoefficientsComeOutLargerAndTheOutputKeepsItsLevel) {
  std::vector<int32_t> pcm;
  for (int i = 0; i < 48000 * 3; ++i) {
    const double env = (i / 24000) % 2 ? 0.5 : 0.004;
    pcm.push_back(static_cast<int32_t>(env * std::sin(2 * M_PI * 440 * i / 48000.0) * 2147483647.0));
  }
  ac3test::Encoded e = ac3test::encode(ac3test::Mode{1, 0, 96}, pcm);
  ASSERT_EQ(e.status, 0);
  struct block_t {
    int shift;
    std::vector<int32_t> coef, out;
  };
  static ac3test::raw_decoder_t raw;
  const ac3dec_settings_t set{0, 0, 0, 0x7fffffff, 7, 0, 0, 1};  // unity gain
  // The block before each parsed one (its coefficients and output are
  // still in place); with `plain` the parsed block's code is set to 0.
  auto run = [&](bool plain) {
    std::vector<block_t> blocks;
    ac3test::decode_raw_frames(&raw, e.stream.data(), e.stream.size(), set, 1 << 20, [&](ac3dec_state_t& st) {
      blocks.push_back({st.gain_shift[0], std::vector<int32_t>(st.coef[0], st.coef[0] + 256),
                        std::vector<int32_t>(raw.area[0], raw.area[0] + 256)});
      if (plain) st.gainrng[0] = 0;
    });
    return blocks;
  };
  const std::vector<block_t> a = run(false), b = run(true);
  ASSERT_EQ(a.size(), b.size());
  int shifted = 0;
  int32_t worst = 0;
  for (size_t k = 1; k < a.size(); ++k) {
    ASSERT_EQ(b[k].shift, 0) << "block " << k;
    shifted += a[k].shift == 3;
    for (int i = 0; i < 256; ++i) {
      ASSERT_EQ(a[k].coef[i] >> a[k].shift, b[k].coef[i]) << "block " << k << " bin " << i;
      worst = std::max(worst, std::abs(a[k].out[i] - b[k].out[i]));
    }
  }
  std::printf("blocks with shift 3: %d of %zu; output difference at most %d / 2^31\n", shifted, a.size(), worst);
  EXPECT_GT(shifted, 100);
  EXPECT_LE(worst, 1 << 10);
}

// 5.1 tones (quiet enough for the unscaled sums) folded to stereo.
TEST(Ac3DecDownmix, StereoDownmixesOfSurroundMatchLiba52) {
  ASSERT_TRUE(audiotest::have("ffmpeg")) << "ffmpeg is not installed (Debian package ffmpeg)";
  std::string d = scratch_dir("ac3_downmix");
  ASSERT_EQ(audiotest::run("ffmpeg -y -v error -f lavfi -i \"aevalsrc=0.15*sin(2*PI*440*t)|0.15*sin(2*PI*550*t)|0.15*"
                           "sin(2*PI*660*t)|0.15*sin(2*PI*60*t)|0.15*sin(2*PI*770*t)|0.15*sin(2*PI*880*t):d=1:s=48000:"
                           "c=5.1\" -c:a ac3 -b:a 448k " +
                           d + "/s.ac3"),
            0);
  std::vector<uint8_t> s = read_file(d + "/s.ac3");
  struct mode_t {
    const char* name;
    int ours_mode;
    int a52_flags;
  };
  for (const mode_t& m : {mode_t{"LoRo", 2, A52_STEREO}, mode_t{"LtRt", 1, A52_DOLBY}}) {
    settings_t st;
    st.out_mode = 2;
    st.stereo_mode = m.ours_mode;
    pcm_diff_t diff = compare_pcm(ours_decode(s, st), liba52_decode(s, m.a52_flags, 2, false), 2, {0}, 3000);
    std::printf("%s against liba52: SNR %.1f dB\n", m.name, diff.snr_db);
    EXPECT_GT(diff.snr_db, 85.0) << m.name;
  }
}

// The stream with every frame's bsmod set to `bsmod`, crc1 made good again
// (crc2 covers only the last three eighths, which do not change). The CRC
// is linear in crc1's 16 bits: the value whose contribution cancels the
// rest of the first five eighths is searched over their images.
std::vector<uint8_t> reflag_bsmod(std::vector<uint8_t> s, int bsmod) {
  size_t pos = 0;
  while (pos + 6 <= s.size()) {
    uint8_t* f = s.data() + pos;
    int words = ac3dec_frame_words(f[4] >> 6, f[4] & 63);
    if (words == 0 || pos + 2 * static_cast<size_t>(words) > s.size()) break;
    f[5] = static_cast<uint8_t>((f[5] & 0xf8) | bsmod);
    const int n = 2 * ((words >> 1) + (words >> 3)) - 2;
    f[2] = f[3] = 0;
    const uint16_t rest = ac3_crc16(f + 2, n, 0);
    uint16_t image[16];
    std::vector<uint8_t> z(static_cast<size_t>(n));
    for (int b = 0; b < 16; ++b) {
      z[0] = static_cast<uint8_t>((1 << b) >> 8), z[1] = static_cast<uint8_t>(1 << b);
      image[b] = ac3_crc16(z.data(), n, 0);
    }
    for (uint32_t x = 0; x < 0x10000; ++x) {
      uint16_t acc = 0;
      for (int b = 0; b < 16; ++b)
        if (x >> b & 1) acc ^= image[b];
      if (acc == rest) {
        f[2] = static_cast<uint8_t>(x >> 8), f[3] = static_cast<uint8_t>(x);
        break;
      }
    }
    EXPECT_EQ(ac3_crc16(f + 2, n, 0), 0) << "crc1 of frame at " << pos;
    pos += 2 * static_cast<size_t>(words);
  }
  return s;
}

// A 5.1 stream re-flagged as karaoke (bsmod 7): the stereo downmix keeps the
// vocals (the surrounds) in phase whatever downmix is asked for: Lt/Rt gives
// the Lo/Ro mix of the unflagged stream, sample for sample, while the
// unflagged stream's Lt/Rt differs from it.
TEST(Ac3DecDownmix, KaraokeStreamsMixInPhase) {
  ASSERT_TRUE(audiotest::have("ffmpeg")) << "ffmpeg is not installed (Debian package ffmpeg)";
  std::string d = scratch_dir("ac3_karaoke");
  ASSERT_EQ(
      audiotest::run("ffmpeg -y -v error -f lavfi -i \"aevalsrc=0.15*sin(2*PI*440*t)|0.15*sin(2*PI*550*t)|0.15*"
                     "sin(2*PI*660*t)|0.15*sin(2*PI*60*t)|0.15*sin(2*PI*770*t)|0.15*sin(2*PI*880*t):d=0.5:s=48000:"
                     "c=5.1\" -c:a ac3 -b:a 384k " +
                     d + "/s.ac3"),
      0);
  std::vector<uint8_t> s = read_file(d + "/s.ac3");
  std::vector<uint8_t> k = reflag_bsmod(s, 7);
  ASSERT_EQ(k.size(), s.size());
  ASSERT_NE(k, s);
  settings_t loro, ltrt;
  loro.out_mode = ltrt.out_mode = 2;
  loro.stereo_mode = 2;
  ltrt.stereo_mode = 1;
  std::vector<int16_t> plain_loro = ours_decode(s, loro), plain_ltrt = ours_decode(s, ltrt);
  ASSERT_GT(plain_loro.size(), 2u * 1536u * 10u);
  EXPECT_EQ(ours_decode(k, ltrt), plain_loro);
  EXPECT_EQ(ours_decode(k, loro), plain_loro);
  EXPECT_NE(plain_ltrt, plain_loro);
  // Every channel kept: the flag changes nothing.
  settings_t all;
  all.channels = 6;
  EXPECT_EQ(ours_decode(k, all), ours_decode(s, all));
}

// Dithered zero-bit bins of a low-rate 5.1 stream: the noise left after
// taking each channel's tone out is as loud as in ffmpeg's output.
TEST(Ac3DecDither, NoiseOfALowRateStreamMatchesFfmpeg) {
  ASSERT_TRUE(audiotest::have("ffmpeg")) << "ffmpeg is not installed (Debian package ffmpeg)";
  std::string d = scratch_dir("ac3_dither");
  const double freqs[6] = {440, 660, 550, 60, 770, 880};  // ffmpeg's channel order L R C LFE Ls Rs
  ASSERT_EQ(audiotest::run("ffmpeg -y -v error -f lavfi -i \"aevalsrc=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*660*t)|0.5*"
                           "sin(2*PI*550*t)|0.5*sin(2*PI*60*t)|0.4*sin(2*PI*770*t)|0.4*sin(2*PI*880*t):d=1:s=48000:"
                           "c=5.1\" -c:a ac3 -b:a 160k " +
                           d + "/s.ac3"),
            0);
  std::vector<uint8_t> s = read_file(d + "/s.ac3");
  settings_t st;
  st.channels = 6;
  st.out_mode = 7;
  std::vector<int16_t> raw = ours_decode(s, st), ours(raw.size());
  // Six outputs, channel order 0: L Ls C R Rs LFE; ffmpeg: L R C LFE Ls Rs.
  const int to_ffmpeg[6] = {0, 3, 2, 5, 1, 4};
  for (size_t i = 0; i + 6 <= raw.size(); i += 6)
    for (int k = 0; k < 6; ++k) ours[i + k] = raw[i + to_ffmpeg[k]];
  std::vector<int16_t> ff = ffmpeg_decode(d, "-drc_scale 0");
  auto noise_db = [&](const std::vector<int16_t>& pcm, int ch) {
    // Least-squares fit of the channel's tone, then the power left over.
    const size_t n = std::min(ours.size(), ff.size()) / 6;
    double c = 0, sn = 0, cc = 0, ss = 0, cs = 0;
    for (size_t i = 4096; i + 4096 < n; ++i) {
      double w = 2 * M_PI * freqs[ch] * static_cast<double>(i) / 48000.0, x = pcm[i * 6 + static_cast<size_t>(ch)];
      c += x * std::cos(w), sn += x * std::sin(w);
      cc += std::cos(w) * std::cos(w), ss += std::sin(w) * std::sin(w), cs += std::cos(w) * std::sin(w);
    }
    double det = cc * ss - cs * cs, a = (c * ss - sn * cs) / det, b = (sn * cc - c * cs) / det, res = 0;
    size_t count = 0;
    for (size_t i = 4096; i + 4096 < n; ++i, ++count) {
      double w = 2 * M_PI * freqs[ch] * static_cast<double>(i) / 48000.0;
      double e = pcm[i * 6 + static_cast<size_t>(ch)] - a * std::cos(w) - b * std::sin(w);
      res += e * e;
    }
    return 10 * std::log10(res / static_cast<double>(count));
  };
  for (int ch : {0, 1, 2, 4, 5}) {
    double a = noise_db(ours, ch), b = noise_db(ff, ch);
    std::printf("channel %d noise: ours %.2f dB, ffmpeg %.2f dB\n", ch, a, b);
    EXPECT_NEAR(a, b, 1.0) << ch;
  }
}

// A low-rate mono stream codes most lines with the grouped symmetric
// quantisers: their levels against liba52's.
TEST(Ac3DecQuantisers, LowRateMonoMatchesLiba52) {
  ASSERT_TRUE(audiotest::have("ffmpeg")) << "ffmpeg is not installed (Debian package ffmpeg)";
  std::string d = scratch_dir("ac3_lowrate");
  ASSERT_EQ(audiotest::run("ffmpeg -y -v error -f lavfi -i \"aevalsrc=0.7*sin(2*PI*440*t)+0.05*sin(2*PI*3000*t):d=1:s="
                           "48000\" -c:a ac3 -b:a 64k " +
                           d + "/s.ac3"),
            0);
  std::vector<uint8_t> s = read_file(d + "/s.ac3");
  settings_t st;
  st.channels = 1;
  st.out_mode = 1;  // the mono output: the stream's C in the one output
  pcm_diff_t diff = compare_pcm(ours_decode(s, st), liba52_decode(s, A52_MONO, 1, false), 1, {0}, 3000);
  std::printf("mono 64k against liba52: SNR %.1f dB\n", diff.snr_db);
  EXPECT_GT(diff.snr_db, 85.0);
}

// Matrix cases: entries as Q31 fractions of (output, input) roles.
struct matrix_case_t {
  const char* name;
  int acmod, out_mode, stereo_mode, dual_mono;
  std::vector<std::vector<double>> entries;  // {output role, input role, value}
  int bsmod = 0;
};

std::string case_name(const matrix_case_t& c) { return c.name; }
VIREO_PARAM_PRINTER(matrix_case_t)

class Ac3DecMatrix : public ::testing::TestWithParam<matrix_case_t> {};

TEST_P(Ac3DecMatrix, Entries) {
  const matrix_case_t& c = GetParam();
  ac3dec_state_t s{};
  s.acmod = c.acmod;
  s.bsmod = c.bsmod;
  s.cmixlev = 1;    // 0.5946
  s.surmixlev = 1;  // 0.5
  ac3dec_settings_t set{0, 0, 0, 0x7fffffff, c.out_mode, c.stereo_mode, c.dual_mono, 0};
  int32_t mat[36];
  ac3dec_setup_matrix(&s, &set, mat);
  double want[36] = {};
  for (const auto& e : c.entries) want[static_cast<int>(e[0]) * 6 + static_cast<int>(e[1])] = e[2];
  for (int i = 0; i < 36; ++i) EXPECT_NEAR(mat[i] / 2147483648.0, want[i], 1e-4) << "out " << i / 6 << " in " << i % 6;
}

const double kM3 = 0.70711, kC1 = 0.59460;
INSTANTIATE_TEST_SUITE_P(
    Cases, Ac3DecMatrix,
    ::testing::Values(
        matrix_case_t{
            "surround_loro", 7, 2, 2, 0, {{0, 0, 1}, {2, 2, 1}, {0, 1, kC1}, {2, 1, kC1}, {0, 3, 0.5}, {2, 4, 0.5}}},
        matrix_case_t{
            "surround_ltrt",
            7,
            2,
            1,
            0,
            {{0, 0, 1}, {2, 2, 1}, {0, 1, kM3}, {2, 1, kM3}, {0, 3, -kM3}, {0, 4, -kM3}, {2, 3, kM3}, {2, 4, kM3}}},
        matrix_case_t{"one_surround_ltrt", 4, 2, 1, 0, {{0, 0, 1}, {2, 2, 1}, {0, 3, -kM3}, {2, 3, kM3}}},
        matrix_case_t{"one_surround_loro", 4, 2, 2, 0, {{0, 0, 1}, {2, 2, 1}, {0, 3, 0.5 * kM3}, {2, 3, 0.5 * kM3}}},
        matrix_case_t{"surround_to_one", 7, 5, 0, 0, {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}, {3, 3, kM3}, {3, 4, kM3}}},
        matrix_case_t{"mono_to_stereo", 1, 2, 0, 0, {{0, 1, kM3}, {2, 1, kM3}}},
        matrix_case_t{"stereo_to_mono", 2, 1, 0, 0, {{1, 0, kM3}, {1, 2, kM3}}},
        matrix_case_t{"dual_apart", 0, 2, 0, 0, {{0, 0, 1}, {2, 2, 1}}},
        matrix_case_t{"dual_first", 0, 2, 0, 1, {{0, 0, 0.5}, {2, 0, 0.5}}},
        matrix_case_t{"dual_second", 0, 2, 0, 2, {{0, 2, 0.5}, {2, 2, 0.5}}},
        matrix_case_t{"dual_mixed", 0, 2, 0, 3, {{0, 0, 0.5}, {2, 0, 0.5}, {0, 2, 0.5}, {2, 2, 0.5}}},
        matrix_case_t{"dual_mono_out_second", 0, 1, 0, 2, {{1, 2, 1}}},
        // Karaoke (bsmod 7): music L R, guide melody C, vocals Ls Rs; in
        // phase with the Lo/Ro levels even when Lt/Rt is asked for.
        matrix_case_t{"karaoke_ltrt_in_phase",
                      7,
                      2,
                      1,
                      0,
                      {{0, 0, 1}, {2, 2, 1}, {0, 1, kC1}, {2, 1, kC1}, {0, 3, 0.5}, {2, 4, 0.5}},
                      7},
        matrix_case_t{"karaoke_one_vocal_ltrt",
                      5,
                      2,
                      1,
                      0,
                      {{0, 0, 1}, {2, 2, 1}, {0, 1, kC1}, {2, 1, kC1}, {0, 3, 0.5 * kM3}, {2, 3, 0.5 * kM3}},
                      7},
        matrix_case_t{"karaoke_to_mono",
                      7,
                      1,
                      1,
                      0,
                      {{1, 0, kM3}, {1, 1, 1}, {1, 2, kM3}, {1, 3, 0.5 * kM3}, {1, 4, 0.5 * kM3}},
                      7},
        // bsmod 7 of a mono stream is a voice-over, not karaoke.
        matrix_case_t{"voice_over_mono", 1, 2, 1, 0, {{0, 1, kM3}, {2, 1, kM3}}, 7}),
    vtest::CaseName());

}  // namespace
