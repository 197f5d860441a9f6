// Streams with temporal noise shaping: signals whose envelope makes the
// encoder send TNS filters on long blocks or on short windows are coded with
// TNS on and off; the TNS stream must carry filters, decode without error in
// ffmpeg (-err_detect explode) and faad, both decoders must give the same
// PCM, and its SNR must stay within 1 dB of the one without TNS (a filter the stream
// does not describe leaves the decoded spectrum shaped by it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "aac_core.h"
#include "aacenc_test_signal.h"
#include "tests/support/param_name.h"

namespace {

struct TnsCase {
  const char* name;
  int rate;
  int channels;
  int bit_rate;
  int signal;      // 0 bursts of decaying noise, 1 noise in a 50 Hz envelope
  int want_long;   // long blocks with a filter expected
  int want_short;  // short windows with a filter expected
};

std::string case_name(const TnsCase& c) { return c.name; }
VIREO_PARAM_PRINTER(TnsCase)

struct Core {
  std::vector<uint8_t> inst, a, b;
  aac_core* core = nullptr;
  int open(const TnsCase& c, int tns) {
    inst.assign(aac_core_instance_bytes() + 64, 0);
    a.assign(8192, 0);
    b.assign(16384, 0);
    aac_mem_cursor cur = {inst.data(), a.data(), b.data()};
    aac_core_config cfg = {};
    cfg.sample_rate = c.rate;
    cfg.bit_rate = c.bit_rate;
    cfg.in_channels = cfg.core_channels = c.channels;
    cfg.bandwidth = 15300; /* as the library sets it */
    cfg.tns = tns;
    cfg.extra_mode = 1;
    cfg.anc_rate = 0;
    return aac_core_open(&core, &cfg, &cur);
  }
};

/* The test signal, from a fixed seed. */
std::vector<int16_t> make_pcm(const TnsCase& c, int frames) {
  std::vector<int16_t> pcm((size_t)frames * 1024 * c.channels);
  uint32_t seed = 12345;
  double env = 0;
  for (size_t i = 0; i < pcm.size() / c.channels; i++) {
    double t = (double)i / c.rate;
    for (int ch = 0; ch < c.channels; ch++) {
      seed = seed * 1664525u + 1013904223u;
      double noise = ((int32_t)(seed >> 16) - 32768) / 32768.0;
      double v;
      if (c.signal == 0) {
        // A click of decaying noise every 60 ms over a quiet tone.
        if (ch == 0) env = std::fmod(t, 0.06) < 1.0 / c.rate ? 1.0 : env * std::exp(-1.0 / (0.0015 * c.rate));
        v = 0.6 * env * noise + 0.02 * std::sin(2 * M_PI * 330 * t);
      } else {
        // Noise whose level rises and falls 50 times a second.
        double e = std::fabs(std::sin(M_PI * 50 * t));
        v = 0.5 * e * e * e * noise;
      }
      pcm[i * c.channels + ch] = (int16_t)std::lround(v * 32767);
    }
  }
  return pcm;
}

/* ADTS header of an AAC-LC frame of len bytes with the header. */
void adts_header(uint8_t h[7], int sfi, int channels, uint32_t len) {
  h[0] = 0xff;
  h[1] = 0xf1;
  h[2] = (uint8_t)((1 << 6) | (sfi << 2) | (channels >> 2));
  h[3] = (uint8_t)(((channels & 3) << 6) | (len >> 11));
  h[4] = (uint8_t)(len >> 3);
  h[5] = (uint8_t)(((len & 7) << 5) | 0x1f);
  h[6] = 0xfc;
}

struct Coded {
  int long_tns = 0, short_tns = 0;
};

/* Encodes the PCM into an ADTS file; counts the blocks and windows sent
 * with a filter. */
Coded encode(const TnsCase& c, int tns, const std::vector<int16_t>& pcm, int frames, const std::string& path) {
  Coded r;
  Core k;
  EXPECT_EQ(k.open(c, tns), 0);
  if (!k.core) return r;
  FILE* f = fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  if (!f) return r;
  int sfi = c.rate == 48000 ? 3 : c.rate == 44100 ? 4 : 5;
  std::vector<int16_t> in(2048);  // the core reads two words per sample period
  for (int fr = 0; fr < frames + 2; fr++) {
    for (size_t i = 0; i < 1024; i++)
      for (int ch = 0; ch < c.channels; ch++) {
        size_t at = ((size_t)fr * 1024 + i) * c.channels + ch;
        in[2 * i + ch] = at < pcm.size() ? pcm[at] : 0;
      }
    std::vector<uint8_t> out(6144 * 2 / 8 + 64, 0);
    int32_t bytes = 0;
    EXPECT_EQ(aac_core_encode_frame(k.core, in.data(), nullptr, 0, out.data(), 0, &bytes, 56), 0);
    for (int ch = 0; ch < c.channels; ch++) {
      const aacenc_psy_out_channel* p = &k.core->psy_out[ch];
      if (p->window_sequence == AACENC_SHORT) {
        for (int w = 0; w < 8; w++) r.short_tns += p->tns_info[w].tns_active && p->tns_info[w].order > 0;
      } else {
        r.long_tns += p->tns_info[0].tns_active && p->tns_info[0].order > 0;
      }
    }
    uint8_t h[7];
    adts_header(h, sfi, c.channels, (uint32_t)bytes + 7);
    fwrite(h, 1, 7, f);
    fwrite(out.data(), 1, (size_t)bytes, f);
  }
  fclose(f);
  EXPECT_EQ(k.core->write_mismatches, 0);
  return r;
}

/* SNR of dec, delay sample periods late, against ref over the samples both
 * have, in dB. */
double snr_db(const std::vector<int16_t>& ref, const std::vector<int16_t>& dec, int delay, int channels) {
  double s = 0, n = 0;
  for (size_t i = 0; i < ref.size(); i++) {
    long j = (long)i + (long)delay * channels;
    if (j < 0 || (size_t)j >= dec.size()) continue;
    double d = (double)ref[i] - dec[(size_t)j];
    s += (double)ref[i] * ref[i];
    n += d * d;
  }
  return 10 * std::log10((s + 1e-9) / (n + 1e-9));
}

class AacTnsStream : public ::testing::TestWithParam<TnsCase> {};

TEST_P(AacTnsStream, FiltersAreSentAndUndoneByTheDecoders) {
  const TnsCase& c = GetParam();
  ASSERT_EQ(aacenc_test::missing_tools(), "") << "outside tools missing";
  aacenc_test::Dir dir;
  const int kFrames = 90;
  std::vector<int16_t> pcm = make_pcm(c, kFrames);
  std::string on = dir.path + "/on.aac", off = dir.path + "/off.aac";
  Coded with = encode(c, 1, pcm, kFrames, on);
  Coded without = encode(c, 0, pcm, kFrames, off);
  EXPECT_EQ(without.long_tns + without.short_tns, 0);
  if (c.want_long) {
    EXPECT_GT(with.long_tns, 5) << "long blocks with a filter";
  }
  if (c.want_short) {
    EXPECT_GT(with.short_tns, 5) << "short windows with a filter";
  }

  std::string ff_on = dir.path + "/on.raw", ff_off = dir.path + "/off.raw", fa_on = dir.path + "/faad.raw";
  EXPECT_EQ(
      aacenc_test::run("ffmpeg -nostdin -v error -err_detect explode -i " + on + " -f s16le -y " + ff_on + " 2>&1"),
      "");
  EXPECT_EQ(
      aacenc_test::run("ffmpeg -nostdin -v error -err_detect explode -i " + off + " -f s16le -y " + ff_off + " 2>&1"),
      "");
  std::string faad = aacenc_test::run("faad -q -f 2 -b 1 -o " + fa_on + " " + on + " 2>&1; echo rc=$?");
  EXPECT_NE(faad.find("rc=0"), std::string::npos) << faad;
  EXPECT_EQ(faad.find("rror"), std::string::npos) << faad;

  std::vector<int16_t> a = aacenc_test::read_s16(ff_on), b = aacenc_test::read_s16(ff_off),
                       d = aacenc_test::read_s16(fa_on);
  if (c.channels == 1 && d.size() > a.size() * 3 / 2) {
    // faad writes a mono stream as two equal channels: keep one.
    for (size_t i = 0; i < d.size() / 2; i++) d[i] = d[2 * i];
    d.resize(d.size() / 2);
  }
  ASSERT_GT(a.size(), pcm.size() / 2);
  ASSERT_GT(b.size(), pcm.size() / 2);
  ASSERT_GT(d.size(), pcm.size() / 2);
  // faad and ffmpeg give the same PCM (to their rounding), whatever
  // frames either leaves out at the start.
  int da = aacenc_test::find_delay(pcm, a, c.channels);
  double agree = std::max(snr_db(a, d, aacenc_test::find_delay(a, d, c.channels), c.channels),
                          snr_db(d, a, aacenc_test::find_delay(d, a, c.channels), c.channels));
  EXPECT_GT(agree, 60.0) << "ffmpeg and faad disagree";
  double s_on = snr_db(pcm, a, da, c.channels),
         s_off = snr_db(pcm, b, aacenc_test::find_delay(pcm, b, c.channels), c.channels);
  printf("%-24s long %3d short %3d windows with TNS   SNR with %6.2f dB without %6.2f dB, decoders agree %.1f dB\n",
         c.name, with.long_tns, with.short_tns, s_on, s_off, agree);
  EXPECT_GT(s_on, s_off - 1.0) << "TNS costs more than 1 dB of SNR";
}

const TnsCase kCases[] = {
    {"clicks_48k_mono_128k", 48000, 1, 128000, 0, 0, 1},
    {"clicks_44k_stereo_128k", 44100, 2, 128000, 0, 0, 1},
    {"envelope_48k_mono_96k", 48000, 1, 96000, 1, 1, 0},
    {"envelope_32k_stereo_128k", 32000, 2, 128000, 1, 1, 0},
};

INSTANTIATE_TEST_SUITE_P(Streams, AacTnsStream, ::testing::ValuesIn(kCases), vtest::CaseName());

}  // namespace
