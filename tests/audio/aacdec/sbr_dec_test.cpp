// SBR decoding of the AAC decoder: HE-AAC streams of our encoder decoded
// by our decoder and by faad, compared per band (core band sample by
// sample, the SBR range by band energies); the payload reader's grid,
// header and concealment rules on hand-made payloads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "aac_dec.h"
#include "sbr_dec.h"
#include "sbrenc.h"
#include "stream_util.h"
#include "tests/support/param_name.h"

using namespace aacdec;
using namespace audiotest;

namespace {

struct decoded_t {
  std::vector<int16_t> pcm;  // interleaved stereo words as 2 channels
  uint32_t sample_rate = 0;
  uint32_t frames = 0;
  uint32_t errors = 0;
  uint32_t sbr_flag = 0;
  uint32_t frame_length = 0;  // of the last frame
};

decoded_t decode(const std::vector<uint8_t>& in, int format, bool downsampled = false, bool complex_stereo = false) {
  static std::vector<uint8_t> work(AAC_DEC_WORK_BYTES);
  decoded_t out;
  aac_dec_obj_t obj;
  std::memset(&obj, 0, sizeof obj);
  obj.work = work.data();
  aac_dec_open(&obj);
  obj.stream_format = static_cast<uint32_t>(format);
  obj.output_channels = 2;
  obj.sbr_downsampled = downsampled ? 1 : 0;
  obj.sbr_complex_stereo = complex_stereo ? 1 : 0;
  aac_dec_setup(&obj);
  std::vector<uint32_t> pcm(2048);
  size_t pos = 0;
  for (int guard = 0; guard < 100000 && pos < in.size(); ++guard) {
    obj.input = in.data() + pos;
    obj.input_bytes = static_cast<uint32_t>(in.size() - pos);
    obj.output = pcm.data();
    aac_dec_prepare_input(&obj);
    aac_dec_decode_frame(&obj);
    if (obj.output_produced) {
      out.sample_rate = obj.sample_rate;
      out.sbr_flag = obj.sbr_flag;
      out.frame_length = obj.frame_length;
      for (uint32_t i = 0; i < obj.frame_length; ++i) {
        out.pcm.push_back(static_cast<int16_t>(pcm[i] & 0xffff));
        out.pcm.push_back(static_cast<int16_t>(pcm[i] >> 16));
      }
      out.frames++;
    }
    if (obj.consumed == 0) break;
    pos += obj.consumed;
  }
  out.errors = obj.errors;
  return out;
}

// Mean power spectrum of one channel in 2048-point blocks (Hann window).
std::vector<double> spectrum(const std::vector<int16_t>& pcm, int channels, int ch, size_t skip) {
  const int n = 2048;
  std::vector<double> acc(n / 2, 0.0);
  std::vector<std::complex<double>> a(n);
  int blocks = 0;
  for (size_t start = skip; (start + n) * channels <= pcm.size(); start += n) {
    for (int i = 0; i < n; ++i) {
      double w = 0.5 - 0.5 * std::cos(2 * M_PI * i / n);
      a[i] = w * pcm[(start + i) * channels + ch];
    }
    for (int i = 1, j = 0; i < n; ++i) {
      int bit = n >> 1;
      for (; j & bit; bit >>= 1) j ^= bit;
      j ^= bit;
      if (i < j) std::swap(a[i], a[j]);
    }
    for (int len = 2; len <= n; len <<= 1) {
      std::complex<double> wl = std::polar(1.0, -2 * M_PI / len);
      for (int i = 0; i < n; i += len) {
        std::complex<double> w = 1;
        for (int j = 0; j < len / 2; ++j, w *= wl) {
          auto u = a[i + j], v = a[i + j + len / 2] * w;
          a[i + j] = u + v;
          a[i + j + len / 2] = u - v;
        }
      }
    }
    for (int i = 0; i < n / 2; ++i) acc[i] += std::norm(a[i]);
    ++blocks;
  }
  for (auto& v : acc) v /= blocks ? blocks : 1;
  return acc;
}

double band_db(const std::vector<double>& s, double rate, double lo, double hi) {
  double e = 1e-9;
  size_t n = s.size() * 2;
  for (size_t i = 0; i < s.size(); ++i) {
    double f = i * rate / n;
    if (f >= lo && f < hi) e += s[i];
  }
  return 10 * std::log10(e);
}

struct Stream {
  std::string dir;
  std::string aac;
  std::vector<int16_t> faad;  // stereo interleaved
  decoded_t ours;
};

std::string tool_message() {
  std::string m;
  for (const char* t : {"sox", "faad"})
    if (!have(t)) m += std::string(t) + " missing (apt-get install " + t + "); ";
  return m;
}

// Encodes `seconds` of a sox signal with the encoder tool at a preset and
// decodes it with faad and with our decoder.
bool make_stream(Stream* s, const std::string& name, const std::string& synth, int channels, int bit_rate, int mode,
                 const char* transport) {
  s->dir = scratch_dir("sbrdec_" + name);
  std::string raw = s->dir + "/in.raw";
  s->aac = s->dir + "/he." + std::string(transport);
  std::string cmd = "sox -D -R -n -r 48000 -c " + std::to_string(channels) + " -b 16 -e signed -t raw " + raw +
                    " synth 3 " + synth + " 2>/dev/null";
  if (run(cmd) != 0) return false;
  cmd = std::string(AACENC_TOOL) + " " + s->aac + " " + raw + " 48000 " + std::to_string(channels) + " " +
        std::to_string(bit_rate) + " " + transport + " " + std::to_string(mode) + " >/dev/null";
  if (run(cmd) != 0) return false;
  std::string wav = s->dir + "/faad.raw";
  if (std::string(transport) == "adts") {
    if (run("faad -q -f 2 -b 1 -d -o " + wav + " " + s->aac + " >/dev/null 2>&1") != 0) return false;
    s->faad = read_pcm(wav);
  }
  s->ours = decode(read_file(s->aac), std::string(transport) == "adts" ? AAC_FORMAT_ADTS : AAC_FORMAT_LOAS);
  return true;
}

void remove_stream(const Stream& s) { run("rm -rf " + s.dir); }

// Low-passes interleaved stereo PCM with sox (a steep filter at hz).
std::vector<int16_t> lowpass(const std::string& dir, const std::vector<int16_t>& pcm, int hz) {
  std::string in = dir + "/lp_in.raw", out = dir + "/lp_out.raw";
  std::vector<uint8_t> bytes(pcm.size() * 2);
  std::memcpy(bytes.data(), pcm.data(), bytes.size());
  write_file(in, bytes);
  run("sox -D -R -t raw -r 48000 -c 2 -b 16 -e signed " + in + " -t raw " + out + " sinc -" + std::to_string(hz) +
      " 2>/dev/null");
  return read_pcm(out);
}

struct SbrCase {
  const char* name;
  const char* synth;
  int channels;
  int bit_rate;
  int mode;
  double top;  // highest band compared
};
std::string case_name(const SbrCase& c) { return c.name; }
VIREO_PARAM_PRINTER(SbrCase)

const SbrCase kCases[] = {
    {"v1_stereo_pink", "pinknoise vol 0.5", 2, 64000, 1, 16000},
    {"v1_stereo_low_rate", "pinknoise vol 0.5", 2, 32000, 1, 16000},
    // faad leaves the top QMF bands of this stream (14.3-15.4 kHz) empty;
    // ffmpeg and we fill them with the level the encoder measured there.
    {"v1_mono_pink", "pinknoise vol 0.5", 1, 32000, 1, 14000},
    // A pair 10 dB apart at a rate whose tuning codes it coupled (level
    // and balance) when that is cheaper.
    {"v1_stereo_coupled", "pinknoise vol 0.5 remix 1v1 1v0.316", 2, 48000, 1, 16000},
    // Steady noise on the left, noise bursts three times a second on the
    // right: the right channel's transients split its frames differently,
    // so the pair changes between independent and coupled coding all
    // along the stream.
    {"v1_stereo_coupling_changes", "pinknoise pinknoise synth 3 sine amod 0 square amod 3 vol 0.5", 2, 48000, 1, 16000},
    // Parametric stereo: both channels mixed from the mono core.
    {"v2_panned_pink", "pinknoise vol 0.5 remix 1v1 1v0.5", 2, 40000, 3, 16000},
};

class SbrLowPower : public ::testing::TestWithParam<SbrCase> {};
const SbrCase kLowPowerCases[] = {kCases[0], kCases[1], kCases[3]};

class SbrVsFaad : public ::testing::TestWithParam<SbrCase> {};

// The same stream through faad and through our decoder: the core band
// sample by sample (after a low-pass below the crossover), the SBR range
// by 1 kHz band energies.
TEST_P(SbrVsFaad, CoreBandMatchesAndHighBandEnergiesWithin2dB) {
  const SbrCase& c = GetParam();
  ASSERT_EQ(tool_message(), "");
  Stream s;
  ASSERT_TRUE(make_stream(&s, c.name, c.synth, c.channels, c.bit_rate, c.mode, "adts"));
  EXPECT_EQ(s.ours.sample_rate, 48000u);
  EXPECT_EQ(s.ours.sbr_flag, 1u);
  EXPECT_EQ(s.ours.errors, 0u);
  ASSERT_GT(s.faad.size(), 48000u * 2);
  // faad gives a mono stream without parametric stereo as mono: make it
  // stereo like ours.
  if (c.channels == 1 && s.faad.size() < s.ours.pcm.size() * 3 / 4) {
    std::vector<int16_t> st;
    for (int16_t v : s.faad) {
      st.push_back(v);
      st.push_back(v);
    }
    s.faad.swap(st);
  }
  std::vector<int> offsets;
  for (int o = -3000; o <= 3000; ++o) offsets.push_back(o);
  pcm_diff_t d = compare_pcm(lowpass(s.dir, s.ours.pcm, 4000), lowpass(s.dir, s.faad, 4000), 2, offsets, 6000);
  EXPECT_GT(d.snr_db, 30.0) << "core band below 4 kHz, offset " << d.offset;
  for (int ch = 0; ch < 2; ++ch) {
    auto a = spectrum(s.ours.pcm, 2, ch, 6000), b = spectrum(s.faad, 2, ch, 6000);
    for (double lo = 1000; lo < c.top; lo += 1000) {
      double ours = band_db(a, 48000, lo, lo + 1000), ref = band_db(b, 48000, lo, lo + 1000);
      if (ref < 60) continue;  // nothing there (the chirp's bands above its end)
      EXPECT_NEAR(ours, ref, 2.0) << "channel " << ch << ", " << lo << " Hz and 1 kHz up";
    }
  }
  remove_stream(s);
}
INSTANTIATE_TEST_SUITE_P(HeAac, SbrVsFaad, ::testing::ValuesIn(kCases), vtest::CaseName());

// Stereo streams asked for the real (low-power) mode (the faad comparisons
// above run in it too): against the complex mode on the same
// stream the core band stays the same (the real banks cancel their
// aliasing where nothing was changed) and the rebuilt band keeps its
// energy per 1 kHz band.
TEST_P(SbrLowPower, CoreBandAsComplexModeAndHighBandNear) {
  const SbrCase& c = GetParam();
  ASSERT_EQ(tool_message(), "");
  Stream s;
  ASSERT_TRUE(make_stream(&s, std::string("lp_") + c.name, c.synth, c.channels, c.bit_rate, c.mode, "adts"));
  decoded_t cplx = decode(read_file(s.aac), AAC_FORMAT_ADTS, false, true);
  EXPECT_EQ(s.ours.errors, 0u);
  ASSERT_EQ(cplx.pcm.size(), s.ours.pcm.size());
  EXPECT_NE(s.ours.pcm, cplx.pcm) << "a stereo stream asked for the real mode decodes in it";
  pcm_diff_t d = compare_pcm(lowpass(s.dir, s.ours.pcm, 4000), lowpass(s.dir, cplx.pcm, 4000), 2, {0}, 6000);
  EXPECT_GT(d.snr_db, 40.0) << "core band below 4 kHz";
  for (int ch = 0; ch < 2; ++ch) {
    auto a = spectrum(s.ours.pcm, 2, ch, 6000), b = spectrum(cplx.pcm, 2, ch, 6000);
    for (double lo = 1000; lo < c.top; lo += 1000) {
      double real = band_db(a, 48000, lo, lo + 1000), ref = band_db(b, 48000, lo, lo + 1000);
      if (ref < 60) continue;
      EXPECT_NEAR(real, ref, 1.5) << "channel " << ch << ", " << lo << " Hz and 1 kHz up";
    }
  }
  remove_stream(s);
}
INSTANTIATE_TEST_SUITE_P(HeAac, SbrLowPower, ::testing::ValuesIn(kLowPowerCases), vtest::CaseName());

// The real mode's gain grouping, on gains and estimated energies (energy
// domain, set as powers of two) of bands 10..19 with hand-set degrees of
// aliasing: bands whose border with a neighbour aliases (and that have a
// gain) form groups of at most four; a fully aliasing pair ends with one
// gain, partly aliasing bands move part of the way to their group's mean;
// every group keeps its energy and the bands outside keep their gains.
TEST(SbrLowPower, GainGroupingOverAliasingBands) {
  static sbr_decoder d;
  sbr_decoder_init(&d, 24000, 0, 0);
  ASSERT_NE(d.ops.alias_reduce, nullptr);
  const int kx = 10, k2 = 20, one = 65536;
  d.alias_deg[12] = one;  // border 11/12
  const int32_t part[5] = {one / 4, 3 * one / 4, one / 2, one / 4, one / 2};
  for (int k = 15; k < 20; ++k) d.alias_deg[k] = part[k - 15];  // borders 14/15 .. 18/19
  sbr_fl est[64] = {}, g[64] = {};
  double lec[64] = {}, lg[64] = {}, before[64] = {};
  const int gains[10] = {3, -2, 5, 1, -4, 6, 0, 2, -3, 4};
  for (int k = kx; k < k2; ++k) {
    est[k] = {0x40000000, 21 + (k % 3)};  // 2^(20 + k % 3)
    g[k] = {0x40000000, gains[k - kx] + 1};
    lec[k] = 20 + (k % 3);
    before[k] = gains[k - kx];
  }
  d.ops.alias_reduce(&d, kx, k2, est, g);
  for (int k = kx; k < k2; ++k) lg[k] = std::log2(std::ldexp(static_cast<double>(g[k].m), g[k].e - 31));
  auto energy = [&](const double* lgain, int lo, int hi) {
    double e = 0;
    for (int k = lo; k < hi; ++k) e += std::pow(2.0, lec[k] + lgain[k]);
    return e;
  };
  for (int k : {10, 13}) EXPECT_DOUBLE_EQ(lg[k], before[k]) << "band " << k << " has no aliasing border";
  EXPECT_NEAR(lg[11], lg[12], 1e-4) << "a fully aliasing pair shares one gain";
  struct Group {
    int lo, hi;
  };
  for (Group gr : {Group{11, 13}, Group{14, 18}, Group{18, 20}})
    EXPECT_NEAR(energy(lg, gr.lo, gr.hi) / energy(before, gr.lo, gr.hi), 1.0, 0.002)
        << "group " << gr.lo << ".." << gr.hi - 1;
  double spread_before = 0, spread = 0;
  for (int k = 14; k < 18; ++k)
    for (int m = 14; m < 18; ++m) {
      spread_before = std::max(spread_before, before[k] - before[m]);
      spread = std::max(spread, lg[k] - lg[m]);
    }
  EXPECT_LT(spread, spread_before * 3 / 4) << "partly aliasing bands move towards their mean";
  EXPECT_GT(spread, spread_before / 8) << "but only part of the way";
}

// A steady 13 kHz tone over noise, flagged by the encoder as a missing
// harmonic: the real mode puts the sinusoid back in its QMF band (12.75-
// 13.125 kHz) as the complex mode does, at the same level, with its spill
// into the neighbouring bands held down by the leak that cancels it.
TEST(SbrLowPower, SineInTheHighBandComesBackAsATone) {
  ASSERT_EQ(tool_message(), "");
  Stream s;
  ASSERT_TRUE(make_stream(&s, "lp_tone", "pinknoise vol 0.3 synth 3 sine mix 13000", 2, 64000, 1, "adts"));
  decoded_t cplx = decode(read_file(s.aac), AAC_FORMAT_ADTS, false, true);
  EXPECT_EQ(s.ours.errors, 0u);
  for (int ch = 0; ch < 2; ++ch) {
    auto a = spectrum(s.ours.pcm, 2, ch, 6000), b = spectrum(cplx.pcm, 2, ch, 6000);
    double real = band_db(a, 48000, 12750, 13125), ref = band_db(b, 48000, 12750, 13125);
    EXPECT_NEAR(real, ref, 1.0) << "channel " << ch << ": tone band";
    // The complex mode's neighbours lie 38-43 dB below the tone; a sine
    // leaking with the wrong weight or sign leaves them ~25 dB below.
    for (double lo : {12375.0, 13125.0})
      EXPECT_GT(real - band_db(a, 48000, lo, lo + 375), 30.0) << "channel " << ch << ": QMF band from " << lo;
  }
  remove_stream(s);
}

// ---- payload rules on hand-made payloads ----

struct bit_writer {
  std::vector<uint8_t> bytes;
  int bits = 0;
  void put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (bits % 8 == 0) bytes.push_back(0);
      if ((v >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> (bits % 8));
      ++bits;
    }
  }
  void code(int table, int delta) {
    const sbr_huff* t = sbr_huff_table(table);
    put(t->code[delta - t->min], t->len[delta - t->min]);
  }
};

struct header_bits {
  int amp_res = 0, start = 5, stop = 9, xover = 0;
  int extra2 = 0, limiter_bands = 2, limiter_gains = 2;
};

void put_header(bit_writer* w, const header_bits& h) {
  w->put(h.amp_res, 1);
  w->put(h.start, 4);
  w->put(h.stop, 4);
  w->put(h.xover, 3);
  w->put(0, 2);
  w->put(0, 1);
  w->put(h.extra2, 1);
  if (h.extra2) {
    w->put(h.limiter_bands, 2);
    w->put(h.limiter_gains, 2);
    w->put(1, 1);
    w->put(1, 1);
  }
}

// A mono payload: header (optional), one FIXFIX envelope of high
// resolution whose values are all `level` (frequency coded) or the last
// ones plus `delta` (time coded), noise floor 10 coded the same way.
std::vector<uint8_t> mono_payload(const sbr_decoder& d, bool header, const header_bits& hb, bool time_coded, int level,
                                  int delta) {
  bit_writer w;
  w.put(13, 4);
  w.put(header ? 1 : 0, 1);
  if (header) put_header(&w, hb);
  w.put(0, 1);  // no data extra
  w.put(0, 2);  // FIXFIX
  w.put(0, 2);  // one envelope
  w.put(1, 1);  // high resolution
  w.put(time_coded, 1);
  w.put(time_coded, 1);
  for (int q = 0; q < d.h.t.n_noise; ++q) w.put(0, 2);
  for (int b = 0; b < d.h.t.n_high; ++b) {
    if (time_coded)
      w.code(SBR_HUFF_T_ENV_15, delta);
    else if (b == 0)
      w.put(level, 7);  // one FIXFIX envelope: 1.5 dB steps
    else
      w.code(SBR_HUFF_F_ENV_15, 0);
  }
  for (int b = 0; b < d.h.t.n_noise; ++b) {
    if (time_coded)
      w.code(SBR_HUFF_T_NOISE_30, 0);
    else if (b == 0)
      w.put(10, 5);
    else
      w.code(SBR_HUFF_F_ENV_30, 0);
  }
  w.put(0, 1);  // no sines
  w.put(0, 1);  // no extended data
  return w.bytes;
}

struct SbrPayload : ::testing::Test {
  sbr_decoder d;
  header_bits hb;
  void SetUp() override {
    sbr_decoder_init(&d, 24000);
    // Tables of the header first, so that the payload knows its band counts.
    d.h.start_freq = static_cast<uint8_t>(hb.start);
    d.h.stop_freq = static_cast<uint8_t>(hb.stop);
    d.h.xover_band = 0;
    ASSERT_EQ(sbr_tables_reset(&d.h), 0);
    d.h.state = 0;
  }
  int feed(const std::vector<uint8_t>& p) {
    int r = sbr_payload_read(&d, p.data(), static_cast<int>(p.size()), 0);
    sbr_envelope_decode(&d, &d.fd[0], &d.ch[0], nullptr, nullptr);
    return r;
  }
  int value(int band) { return d.fd[0].env[0][band]; }
};

TEST_F(SbrPayload, EnvelopeOf71ConcealsWithTheLastLevelsStepped) {
  ASSERT_EQ(feed(mono_payload(d, true, hb, false, 40, 0)), 1);
  EXPECT_EQ(d.h.state, 2);
  EXPECT_EQ(value(0), 40);
  EXPECT_EQ(d.h.error, 0);
  // 71 in 1.5 dB steps is out of range: the frame is concealed from the
  // last levels one 3 dB step (2 values) down.
  ASSERT_EQ(feed(mono_payload(d, false, hb, false, 71, 0)), 1);
  EXPECT_EQ(d.h.error, 1);
  EXPECT_EQ(value(0), 38);
  EXPECT_EQ(value(d.h.t.n_high - 1), 38);
  EXPECT_EQ(d.fd[0].grid.num_env, 1);
  // Time-coded frames stay concealed until a frequency-coded start.
  ASSERT_EQ(feed(mono_payload(d, false, hb, true, 0, 1)), 1);
  EXPECT_EQ(d.h.error, 1);
  EXPECT_EQ(value(0), 36);
  ASSERT_EQ(feed(mono_payload(d, false, hb, false, 50, 0)), 1);
  EXPECT_EQ(d.h.error, 0);
  EXPECT_EQ(value(0), 50);
  ASSERT_EQ(feed(mono_payload(d, false, hb, true, 0, -1)), 1);
  EXPECT_EQ(value(0), 49);
}

// A quiet signal keeps its precision in the high band: white noise 72 dB
// (2^-12, about -87 dBFS) below a loud run of the same noise, with envelopes 72 dB
// (48 steps of 1.5 dB) lower, gives the loud run's high band scaled by
// 2^-12 in the QMF matrix (per band, after the best-fitting factor, which
// takes up the gains' small difference from the energies' +1): the block
// exponents carry the scale. With the analysis at its fixed shift and no
// rescaling (the former fixed scaling) the worst band came out at 54 dB
// (73 dB now).
TEST_F(SbrPayload, QuietHighBandKeepsItsPrecision) {
  static sbr_decoder dd[2];
  std::vector<int32_t> core[2];
  uint32_t s = 12345;
  for (int i = 0; i < 4 * 1024; ++i) {
    s = s * 1664525u + 1013904223u;
    int32_t v = static_cast<int32_t>(s) >> 2;  // uniform, a quarter of full scale
    core[0].push_back(v);
    core[1].push_back(v >> 12);
  }
  std::vector<uint32_t> out(2048);
  for (int r = 0; r < 2; ++r) {
    sbr_decoder_init(&dd[r], 24000);
    dd[r].h = d.h;  // band tables for the payload writer
    for (int f = 0; f < 4; ++f) {
      std::vector<uint8_t> p = mono_payload(dd[r], f == 0, hb, false, r ? 16 : 64, 0);
      ASSERT_EQ(sbr_payload_read(&dd[r], p.data(), static_cast<int>(p.size()), 0), 1);
      sbr_envelope_decode(&dd[r], &dd[r].fd[0], &dd[r].ch[0], nullptr, nullptr);
      sbr_channel_frame(&dd[r], 0, core[r].data() + 1024 * f, out.data(), 0);
    }
  }
  const sbr_channel& loud = dd[0].ch[0];
  const sbr_channel& quiet = dd[1].ch[0];
  int kx = dd[0].h.t.kx, k2 = dd[0].h.t.k2;
  ASSERT_GT(k2, kx + 8);
  auto at = [](const sbr_channel& ch, int j, int k, int p) {
    return std::ldexp(static_cast<double>(ch.x[j][k][p]), ch.exp_high);
  };
  double worst = 1e9;
  for (int k = kx; k < k2; ++k) {
    double lq = 0, qq = 0, ll = 0;
    for (int j = 8; j < 32; ++j)
      for (int p = 0; p < 2; ++p) {
        double a = at(loud, j, k, p), b = at(quiet, j, k, p) * 4096;
        lq += a * b;
        qq += b * b;
        ll += a * a;
      }
    ASSERT_GT(ll, 0) << "band " << k << " is empty";
    double fit = lq / qq;  // the factor within 0.1 dB of 1
    EXPECT_NEAR(20 * std::log10(fit), 0, 0.1) << "band " << k;
    double err = 0;
    for (int j = 8; j < 32; ++j)
      for (int p = 0; p < 2; ++p) {
        double e = at(loud, j, k, p) - fit * at(quiet, j, k, p) * 4096;
        err += e * e;
      }
    worst = std::min(worst, 10 * std::log10(ll / std::max(err, 1e-30)));
  }
  EXPECT_GT(worst, 65.0) << "signal to error of the quiet high band, worst QMF band (dB)";
}

TEST_F(SbrPayload, HeaderChangesResetOnlyForTheBandFields) {
  ASSERT_EQ(feed(mono_payload(d, true, hb, false, 40, 0)), 1);
  EXPECT_EQ(d.reset, 1);
  struct Change {
    const char* what;
    header_bits h;
    int reset;
  };
  header_bits amp = hb, lim = hb, gains = hb, start = hb, stop = hb, xover = hb;
  amp.amp_res = 1;
  lim.extra2 = 1;
  lim.limiter_bands = 1;
  gains.extra2 = 1;
  gains.limiter_gains = 0;
  start.start = 6;
  stop.stop = 8;
  xover.xover = 1;
  const Change changes[] = {{"same", hb, 0},
                            {"amplitude resolution", amp, 0},
                            {"limiter bands", lim, 0},
                            {"limiter gains", gains, 0},
                            {"start band", start, 1},
                            {"stop band", stop, 1},
                            {"crossover band", xover, 1}};
  for (const Change& c : changes) {
    SetUp();
    ASSERT_EQ(feed(mono_payload(d, true, hb, false, 40, 0)), 1);
    sbr_header before = d.h;
    acodec_bits_t bs;
    bit_writer w;
    put_header(&w, c.h);
    bs_init(&bs, w.bytes.data(), static_cast<uint32_t>(w.bytes.size()));
    EXPECT_EQ(sbr_header_read(&d.h, &bs, 0), c.reset) << c.what;
    if (!c.reset) {
      EXPECT_EQ(std::memcmp(before.t.f_high, d.h.t.f_high, sizeof before.t.f_high), 0) << c.what;
      if (c.h.limiter_bands == 1) {
        EXPECT_GE(d.h.n_lim, 1) << c.what;
      }
    }
  }
}

TEST(SbrTables, RangesOutsideTheLimitsAreRefused) {
  struct Row {
    const char* what;
    uint32_t rate;
    int start, stop;
    int ok;
  };
  const Row rows[] = {
      {"48 kHz, start 5 stop 9", 48000, 5, 9, 1},
      {"48 kHz, 33 bands (start 0, stop 15: 3 k0)", 48000, 0, 15, 0},
      {"32 kHz, stop 15 with k0 32 limited to 64", 32000, 15, 15, 1},
  };
  for (const Row& r : rows) {
    sbr_header h{};
    h.rate = r.rate;
    h.start_freq = static_cast<uint8_t>(r.start);
    h.stop_freq = static_cast<uint8_t>(r.stop);
    h.freq_scale = 2;
    h.alter_scale = 1;
    h.noise_bands = 2;
    h.limiter_bands = 2;
    EXPECT_EQ(sbr_tables_reset(&h) == 0, r.ok == 1) << r.what;
    if (r.ok) {
      EXPECT_LE(h.t.k2, 64) << r.what;
    }
  }
}

TEST(SbrGrid, FixFixWithEightEnvelopesIsRefused) {
  bit_writer w;
  w.put(0, 2);
  w.put(3, 2);
  w.put(1, 1);
  acodec_bits_t bs;
  bs_init(&bs, w.bytes.data(), static_cast<uint32_t>(w.bytes.size()));
  sbr_grid g{};
  EXPECT_EQ(sbr_grid_read(&bs, &g), 0);
}

TEST(SbrGrid, VarVarBordersAndTransient) {
  bit_writer w;
  w.put(3, 2);  // VARVAR
  w.put(1, 2);  // first border 1
  w.put(2, 2);  // last border 18
  w.put(1, 2);  // one relative border from the start
  w.put(1, 2);  // one from the end
  w.put(2, 2);  // +6
  w.put(1, 2);  // -4
  w.put(2, 2);  // pointer 2 (two bits for three envelopes)
  w.put(7, 3);  // resolutions
  acodec_bits_t bs;
  bs_init(&bs, w.bytes.data(), static_cast<uint32_t>(w.bytes.size()));
  sbr_grid g{};
  ASSERT_EQ(sbr_grid_read(&bs, &g), 1);
  ASSERT_EQ(g.num_env, 3);
  EXPECT_EQ(g.t_e[0], 1);
  EXPECT_EQ(g.t_e[1], 7);
  EXPECT_EQ(g.t_e[2], 14);
  EXPECT_EQ(g.t_e[3], 18);
  EXPECT_EQ(g.transient, 2);
  EXPECT_EQ(g.num_noise, 2);
  EXPECT_EQ(g.t_q[1], 14);
  EXPECT_EQ(sbr_grid_check(&g, 16), 1);
  g.t_e[1] = 15;  // borders no longer increasing
  EXPECT_EQ(sbr_grid_check(&g, 16), 0);
}

// Corrupted payloads (every bit flipped in turn, truncations) never read
// outside the payload and leave the decoder usable.
TEST_F(SbrPayload, DamagedPayloadsAreRefusedWithoutHarm) {
  std::vector<uint8_t> good = mono_payload(d, true, hb, false, 40, 0);
  for (size_t bit = 4; bit < good.size() * 8; ++bit) {
    std::vector<uint8_t> bad = good;
    bad[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
    feed(bad);
    for (size_t n = 1; n < bad.size(); n += 3) {
      std::vector<uint8_t> cut(bad.begin(), bad.begin() + static_cast<long>(n));
      sbr_payload_read(&d, cut.data(), static_cast<int>(cut.size()), 0);
    }
  }
  SetUp();
  EXPECT_EQ(feed(good), 1);
  EXPECT_EQ(value(0), 40);
}

// One channel's values of a pair payload: a single FIXFIX envelope of
// high resolution (1.5 dB steps) whose values are all `env` and a noise
// floor of all `noise`, frequency coded, or the last ones plus 0 when
// time coded. `bal` codes them as the balance channel of a coupled pair.
struct pair_values {
  bool time_coded;
  int env, noise;
};

void put_env(bit_writer* w, const sbr_decoder& d, const pair_values& v, bool bal) {
  for (int b = 0; b < d.h.t.n_high; ++b) {
    if (v.time_coded)
      w->code(bal ? SBR_HUFF_T_BAL_15 : SBR_HUFF_T_ENV_15, 0);
    else if (b == 0)
      w->put(bal ? v.env >> 1 : v.env, bal ? 6 : 7);
    else
      w->code(bal ? SBR_HUFF_F_BAL_15 : SBR_HUFF_F_ENV_15, 0);
  }
}

void put_noise(bit_writer* w, const sbr_decoder& d, const pair_values& v, bool bal) {
  for (int b = 0; b < d.h.t.n_noise; ++b) {
    if (v.time_coded)
      w->code(bal ? SBR_HUFF_T_NOISE_BAL_30 : SBR_HUFF_T_NOISE_30, 0);
    else if (b == 0)
      w->put(bal ? v.noise >> 1 : v.noise, 5);
    else
      w->code(bal ? SBR_HUFF_F_BAL_30 : SBR_HUFF_F_ENV_30, 0);
  }
}

std::vector<uint8_t> pair_payload(const sbr_decoder& d, bool header, const header_bits& hb, bool coupled,
                                  const pair_values& l, const pair_values& r) {
  bit_writer w;
  w.put(13, 4);
  w.put(header ? 1 : 0, 1);
  if (header) put_header(&w, hb);
  w.put(0, 1);  // no data extra
  w.put(coupled, 1);
  for (int g = 0; g < (coupled ? 1 : 2); ++g) {
    w.put(0, 2);  // FIXFIX
    w.put(0, 2);  // one envelope
    w.put(1, 1);  // high resolution
  }
  for (const pair_values* v : {&l, &r}) {
    w.put(v->time_coded, 1);
    w.put(v->time_coded, 1);
  }
  for (int c = 0; c < (coupled ? 1 : 2); ++c)
    for (int q = 0; q < d.h.t.n_noise; ++q) w.put(0, 2);
  if (coupled) {
    put_env(&w, d, l, false);
    put_noise(&w, d, l, false);
    put_env(&w, d, r, true);
    put_noise(&w, d, r, true);
  } else {
    put_env(&w, d, l, false);
    put_env(&w, d, r, false);
    put_noise(&w, d, l, false);
    put_noise(&w, d, r, false);
  }
  w.put(0, 2);  // no sines in either channel
  w.put(0, 1);  // no extended data
  return w.bytes;
}

// A pair that changes between independent and coupled coding with
// time-coded values continues from the last values converted to the new
// mode: the new level from the mean of both channels, the new balance from
// the centre, and a former balance channel from the other channel.
TEST_F(SbrPayload, CouplingChangeConvertsTheLastValues) {
  struct Frame {
    const char* what;
    bool coupled;
    pair_values l, r;
    int env[2], noise[2];  // decoded values of both channels
  };
  const Frame frames[] = {
      {"independent", false, {false, 40, 10}, {false, 20, 4}, {40, 20}, {10, 4}},
      {"coupled, time coded", true, {true, 0, 0}, {true, 0, 0}, {30, 24}, {7, 12}},
      {"coupled", true, {false, 44, 6}, {false, 16, 8}, {44, 16}, {6, 8}},
      {"independent, time coded", false, {true, 0, 0}, {true, 0, 0}, {44, 44}, {6, 6}},
      {"coupled again, time coded", true, {true, 0, 0}, {true, 0, 0}, {44, 24}, {6, 12}},
  };
  bool header = true;
  for (const Frame& f : frames) {
    std::vector<uint8_t> p = pair_payload(d, header, hb, f.coupled, f.l, f.r);
    header = false;
    ASSERT_EQ(sbr_payload_read(&d, p.data(), static_cast<int>(p.size()), 1), 1) << f.what;
    sbr_envelope_decode(&d, &d.fd[0], &d.ch[0], &d.fd[1], &d.ch[1]);
    EXPECT_EQ(d.h.error, 0) << f.what;
    for (int c = 0; c < 2; ++c) {
      EXPECT_EQ(d.fd[c].coupling, f.coupled ? c + 1 : 0) << f.what;
      EXPECT_EQ(d.fd[c].env[0][0], f.env[c]) << f.what << ", channel " << c;
      EXPECT_EQ(d.fd[c].env[0][d.h.t.n_high - 1], f.env[c]) << f.what << ", channel " << c;
      EXPECT_EQ(d.fd[c].noise[0][0], f.noise[c]) << f.what << ", channel " << c;
    }
  }
}

// Payloads of our encoder with the CRC on: extension type 14, and the
// decoder's check accepts every frame and refuses one with a flipped bit.
TEST(SbrCrc, EncoderCrcPassesTheDecodersCheck) {
  sbr_config_t c;
  sbr_config_defaults(&c, 2, 1024);
  ASSERT_TRUE(sbr_config_adjust(&c, 32000, 1, 24000, 8, 24000, 0, 0, 0, 0, 1000));
  c.crc = 1;
  std::vector<uint8_t> inst(sbr_instance_bytes(1, 0) + 64), scratch(sbr_scratch_bytes());
  uint8_t* cursor = inst.data();
  sbr_encoder_t* e = nullptr;
  int32_t bw = 0;
  ASSERT_EQ(
      sbr_open(&e, &c, &bw, &cursor, inst.data() + inst.size(), scratch.data(), static_cast<uint32_t>(scratch.size())),
      0);
  static sbr_decoder d;
  std::memset(&d, 0, sizeof d);
  sbr_decoder_init(&d, 24000);
  std::vector<int16_t> pcm(2048);
  uint32_t seed = 7;
  for (int frame = 0; frame < 30; ++frame) {
    for (int16_t& v : pcm) {
      seed = seed * 1664525u + 1013904223u;
      v = static_cast<int16_t>(static_cast<int32_t>(seed) >> 19);
    }
    uint8_t payload[SBR_PAYLOAD_MAX];
    int32_t bytes = 0;
    ASSERT_EQ(sbr_encode_frame(e, pcm.data(), 1, &bytes, payload, 0), 0);
    ASSERT_GT(bytes, 2);
    EXPECT_EQ(payload[0] >> 4, 14) << "frame " << frame;
    EXPECT_EQ(sbr_payload_read(&d, payload, bytes, 0), 1) << "frame " << frame;
    sbr_envelope_decode(&d, &d.fd[0], &d.ch[0], nullptr, nullptr);
    if (frame == 29) {
      payload[bytes / 2] ^= 0x10;
      EXPECT_EQ(sbr_payload_read(&d, payload, bytes, 0), 0);
    }
  }
  sbr_close(e);
}

// ---- reader steps and set-up on their own ----

// A reader over the bits of w (with room after them) and the bits it has
// taken so far.
struct reader {
  std::vector<uint8_t> bytes;
  acodec_bits_t bs;
  int total;
  explicit reader(bit_writer w) : total(w.bits) {
    w.put(0, 32);
    bytes = w.bytes;
    bs_init(&bs, bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  int used() { return static_cast<int>(bytes.size()) * 8 - bs_bits_left(&bs); }
};

// The 7 bits of a PS payload that carries a header without parameters and
// no envelopes (usable: the frame repeats the last parameters).
void put_empty_ps(bit_writer* w) {
  w->put(1, 1);  // header
  w->put(0, 3);  // no level differences, correlations or extension
  w->put(0, 1);  // FIX borders
  w->put(0, 2);  // no envelopes
}

// Extended data: elements within a byte budget. Parametric stereo is read
// once per frame in a single channel element (which then counts as mono
// with PS), refused a second time or in a pair; other elements and PS with
// PS decoding off are skipped with the budget; data longer than the
// payload, or a PS element running over its budget, refuses the frame.
TEST(SbrExtendedData, ElementsAreReadOrSkippedWithinTheBudget) {
  struct Row {
    const char* what;
    int channel_mode;
    bool ps_on;
    void (*build)(bit_writer*);
    int ok, used, mode_after, ps_valid;
  };
  const Row rows[] = {
      {"none", 1, true, [](bit_writer* w) { w->put(0, 1); }, 1, 1, 1, 0},
      {"other element skipped", 1, true,
       [](bit_writer* w) {
         w->put(1, 1);
         w->put(2, 4);  // 2 bytes
         w->put(1, 2);
         w->put(0x3fff, 14);
       },
       1, 21, 1, 0},
      {"size escape", 2, false,
       [](bit_writer* w) {
         w->put(1, 1);
         w->put(15, 4);
         w->put(1, 8);  // 16 bytes
         w->put(3, 2);
         for (int i = 0; i < 126; ++i) w->put(1, 1);
       },
       1, 1 + 4 + 8 + 128, 2, 0},
      {"parametric stereo in a single channel", 1, true,
       [](bit_writer* w) {
         w->put(1, 1);
         w->put(2, 4);
         w->put(2, 2);
         put_empty_ps(w);
         w->put(0, 7);
       },
       1, 21, 4, 1},
      {"parametric stereo again in a later frame", 4, true,
       [](bit_writer* w) {
         w->put(1, 1);
         w->put(2, 4);
         w->put(2, 2);
         put_empty_ps(w);
         w->put(0, 7);
       },
       1, 21, 4, 1},
      {"parametric stereo with PS decoding off", 1, false,
       [](bit_writer* w) {
         w->put(1, 1);
         w->put(2, 4);
         w->put(2, 2);
         put_empty_ps(w);
         w->put(0, 7);
       },
       1, 21, 1, 0},
      {"parametric stereo in a pair", 2, false,
       [](bit_writer* w) {
         w->put(1, 1);
         w->put(2, 4);
         w->put(2, 2);
         put_empty_ps(w);
         w->put(0, 7);
       },
       0, -1, 2, 0},
      {"second parametric stereo element", 1, true,
       [](bit_writer* w) {
         w->put(1, 1);
         w->put(3, 4);
         for (int i = 0; i < 2; ++i) {
           w->put(2, 2);
           put_empty_ps(w);
         }
         w->put(0, 6);
       },
       0, -1, 4, 1},
      {"PS element over its budget", 1, true,
       [](bit_writer* w) {
         w->put(1, 1);
         w->put(1, 4);  // 8 bits for 2 + 7
         w->put(2, 2);
         put_empty_ps(w);
       },
       0, -1, 4, 0},
      {"longer than the payload", 1, true,
       [](bit_writer* w) {
         w->put(1, 1);
         w->put(15, 4);
         w->put(255, 8);
       },
       0, -1, 1, 0},
  };
  for (const Row& r : rows) {
    bit_writer w;
    r.build(&w);
    reader rd(w);
    sbr_header h{};
    h.channel_mode = static_cast<uint8_t>(r.channel_mode);
    static ps_data ps;
    ps_init(&ps);
    EXPECT_EQ(sbr_extended_data_read(&rd.bs, &h, r.ps_on ? &ps : nullptr), r.ok) << r.what;
    if (r.used >= 0) {
      EXPECT_EQ(rd.used(), r.used) << r.what;
    }
    EXPECT_EQ(h.channel_mode, r.mode_after) << r.what;
    EXPECT_EQ(ps.valid, r.ps_valid) << r.what;
  }
}

// Envelope and noise values as coded: a FIXFIX frame with one envelope is
// in 1.5 dB steps whatever the header says (7-bit start value), others
// take the header's resolution (6 bits for 3 dB); the balance channel of a
// coupled pair has a start value one bit shorter, its own tables, and
// every value doubled. Noise floors always start with 5 bits.
TEST_F(SbrPayload, EnvelopeAndNoiseValuesAsCoded) {
  struct Row {
    const char* what;
    int num_env, amp_header, coupling;
    int amp_used, start_bits, shift, f_env_table, f_noise_table, noise_start_bits;
  };
  const Row rows[] = {
      {"one FIXFIX envelope, header 3 dB", 1, 1, 0, 0, 7, 0, SBR_HUFF_F_ENV_15, SBR_HUFF_F_ENV_30, 5},
      {"two envelopes, header 3 dB", 2, 1, 0, 1, 6, 0, SBR_HUFF_F_ENV_30, SBR_HUFF_F_ENV_30, 5},
      {"two envelopes, header 1.5 dB", 2, 0, 0, 0, 7, 0, SBR_HUFF_F_ENV_15, SBR_HUFF_F_ENV_30, 5},
      {"level channel of a pair", 2, 0, 1, 0, 7, 0, SBR_HUFF_F_ENV_15, SBR_HUFF_F_ENV_30, 5},
      {"balance channel, 1.5 dB", 2, 0, 2, 0, 6, 1, SBR_HUFF_F_BAL_15, SBR_HUFF_F_BAL_30, 5},
      {"balance channel, 3 dB", 2, 1, 2, 1, 5, 1, SBR_HUFF_F_BAL_30, SBR_HUFF_F_BAL_30, 5},
  };
  const int n = d.h.t.n_high, nq = d.h.t.n_noise;
  ASSERT_GE(n, 2);
  for (const Row& r : rows) {
    sbr_frame_data f{};
    f.grid.frame_class = 0;
    f.grid.num_env = static_cast<uint8_t>(r.num_env);
    f.grid.num_noise = static_cast<uint8_t>(r.num_env > 1 ? 2 : 1);
    for (int e = 0; e < r.num_env; ++e) f.grid.freq_res[e] = 1;
    f.coupling = static_cast<uint8_t>(r.coupling);
    d.h.amp_res = static_cast<uint8_t>(r.amp_header);
    // Envelope e: start value 5 + e, then +1 per band; noise floor q:
    // start 3 + q, then -1 per band.
    bit_writer w;
    for (int e = 0; e < r.num_env; ++e) {
      w.put(static_cast<uint32_t>(5 + e), r.start_bits);
      for (int b = 1; b < n; ++b) w.code(r.f_env_table, 1);
    }
    for (int q = 0; q < f.grid.num_noise; ++q) {
      w.put(static_cast<uint32_t>(3 + q), r.noise_start_bits);
      for (int b = 1; b < nq; ++b) w.code(r.f_noise_table, -1);
    }
    int bits = w.bits;
    reader rd(w);
    ASSERT_EQ(sbr_envelope_read(&rd.bs, &d.h, &f), 1) << r.what;
    ASSERT_EQ(sbr_noise_read(&rd.bs, &d.h, &f), 1) << r.what;
    EXPECT_EQ(rd.used(), bits) << r.what;
    EXPECT_EQ(f.amp_res, r.amp_used) << r.what;
    for (int e = 0; e < r.num_env; ++e) {
      EXPECT_EQ(f.env[e][0], (5 + e) << r.shift) << r.what << ", envelope " << e;
      EXPECT_EQ(f.env[e][n - 1], 1 << r.shift) << r.what << ", envelope " << e;
    }
    for (int q = 0; q < f.grid.num_noise; ++q) {
      EXPECT_EQ(f.noise[q][0], (3 + q) << r.shift) << r.what << ", noise floor " << q;
      if (nq > 1) {
        EXPECT_EQ(f.noise[q][nq - 1], -1 * (1 << r.shift)) << r.what << ", noise floor " << q;
      }
    }
  }
}

// Sinusoid flags: without the flag every band's flag is cleared (one bit
// read), with it one bit per high-resolution band.
TEST_F(SbrPayload, SinusoidFlagsPerHighBand) {
  const int n = d.h.t.n_high;
  for (int flag = 0; flag < 2; ++flag) {
    sbr_frame_data f{};
    for (int i = 0; i < SBR_MAX_HIGH; ++i) f.add_harmonic[i] = 1;
    bit_writer w;
    w.put(static_cast<uint32_t>(flag), 1);
    if (flag)
      for (int i = 0; i < n; ++i) w.put(i % 3 == 1, 1);
    int bits = w.bits;
    reader rd(w);
    ASSERT_EQ(sbr_sinusoidal_read(&rd.bs, &d.h, &f), 1);
    EXPECT_EQ(rd.used(), bits);
    for (int i = 0; i < SBR_MAX_HIGH; ++i)
      EXPECT_EQ(f.add_harmonic[i], flag && i < n && i % 3 == 1 ? 1 : 0) << "flag " << flag << ", band " << i;
  }
}

// An element must fit the channel mode of the header in force: a single
// channel element after a pair's header, or a pair element after a mono
// one (with or without PS), drops SBR back to "header read" without
// touching the data; the fitting element reads its data.
TEST_F(SbrPayload, ElementsOutsideTheHeadersChannelModeAreRefused) {
  struct Row {
    const char* what;
    int mode, pair, ok, state_after;
  };
  const Row rows[] = {
      {"single after a mono header", 1, 0, 1, 2},       {"single with parametric stereo", 4, 0, 1, 2},
      {"single after a pair's header", 2, 0, 0, 1},     {"pair after a mono header", 1, 1, 0, 1},
      {"pair after a mono header with PS", 4, 1, 0, 1},
  };
  ASSERT_EQ(feed(mono_payload(d, true, hb, false, 40, 0)), 1);
  for (const Row& r : rows) {
    d.h.state = 2;
    d.h.channel_mode = static_cast<uint8_t>(r.mode);
    std::vector<uint8_t> p = mono_payload(d, false, hb, false, 30, 0);
    reader rd(bit_writer{p, static_cast<int>(p.size()) * 8});
    bs_skip_bits(&rd.bs, 5);  // extension type, no header
    d.fd[0].grid.num_env = 0;
    d.fd[1].grid.num_env = 0;
    int ok = r.pair ? sbr_channel_pair_element(&d.h, &d.fd[0], &d.fd[1], &rd.bs)
                    : sbr_single_channel_element(&d.h, &d.fd[0], &rd.bs, &d.ps);
    EXPECT_EQ(ok, r.ok) << r.what;
    EXPECT_EQ(d.h.state, r.state_after) << r.what;
    EXPECT_EQ(d.fd[0].grid.num_env, r.ok ? 1 : 0) << r.what;
    if (!r.ok) {
      EXPECT_EQ(rd.used(), 5) << r.what;
    }
  }
}

// Patches for the tables of every output rate: they start at kx, follow
// each other without a gap, copy from below kx (lowest source band kept),
// and reach k2, or stop short of it where a last patch of fewer than 3
// bands was dropped; a range that needs more than five patches is refused.
TEST(SbrPatches, CoverTheSbrRangeFromBelowKx) {
  struct Row {
    uint32_t rate;
    int start, stop;
    int ok, num, short_by;  // num -1: any count up to five
  };
  const Row rows[] = {
      {16000, 5, 9, 0, -1, 0},   {16000, 0, 14, 0, 1, 2}, {22050, 0, 9, 0, 5, 0},  {24000, 5, 9, 0, -1, 0},
      {32000, 15, 15, 0, -1, 0}, {44100, 2, 0, 0, 1, 2},  {48000, 5, 9, 0, -1, 0}, {24000, 0, 11, -1, 0, 0},
  };
  for (const Row& r : rows) {
    sbr_header h{};
    h.rate = r.rate;
    h.start_freq = static_cast<uint8_t>(r.start);
    h.stop_freq = static_cast<uint8_t>(r.stop);
    h.freq_scale = 2;
    h.alter_scale = 1;
    h.noise_bands = 2;
    std::string what =
        std::to_string(r.rate) + " Hz, start " + std::to_string(r.start) + " stop " + std::to_string(r.stop);
    ASSERT_EQ(sbr_tables_reset(&h), 0) << what;
    sbr_patch_set p{};
    ASSERT_EQ(sbr_patches(&p, &h.t, r.rate), r.ok) << what;
    if (r.ok) continue;
    if (r.num >= 0) {
      EXPECT_EQ(p.num, r.num) << what;
    }
    EXPECT_GE(p.num, 1) << what;
    EXPECT_LE(p.num, 5) << what;
    int k = h.t.kx, lowest = 64;
    for (int i = 0; i < p.num; ++i) {
      EXPECT_EQ(p.target[i], k) << what << ", patch " << i;
      EXPECT_GE(p.src[i], 1) << what << ", patch " << i;
      EXPECT_LE(p.src[i] + p.bands[i], h.t.kx) << what << ", patch " << i;
      lowest = std::min(lowest, static_cast<int>(p.src[i]));
      k += p.bands[i];
    }
    EXPECT_EQ(p.lowest, lowest) << what;
    EXPECT_EQ(p.end, k) << what;
    EXPECT_EQ(h.t.k2 - p.end, r.short_by) << what;
  }
}

// Set-up of a channel for a frame length: 1024 samples (16 SBR slots) set
// the HF generator up, 960 (15 slots) are refused; the header defaults
// give the output rate and slot counts.
TEST(SbrInit, ChannelSetUpNeedsSixteenSlots) {
  struct Row {
    uint32_t core;
    int frame_length;
    uint32_t rate;
    int slots, init;
  };
  const Row rows[] = {{24000, 1024, 48000, 16, 0}, {11025, 1024, 22050, 16, 0}, {24000, 960, 48000, 15, -1}};
  for (const Row& r : rows) {
    sbr_header h;
    sbr_header_defaults(&h, r.core, r.frame_length);
    EXPECT_EQ(h.rate, r.rate) << r.core << "/" << r.frame_length;
    EXPECT_EQ(h.time_slots, r.slots) << r.core << "/" << r.frame_length;
    EXPECT_EQ(h.rate_slots, 2);
    EXPECT_EQ(h.state, 0);
    static sbr_channel ch;
    EXPECT_EQ(sbr_channel_init(&ch, &h, 0), r.init) << r.core << "/" << r.frame_length;
    EXPECT_EQ(h.patch.num, 0) << "no patches before a header gives tables";
  }
}

// A header reset rebuilds channel 0's patches and the limiter bands for
// the new range and clears the prediction history (the two slots before
// the history slots) of both channels; a header that changes only the
// amplitude resolution keeps all of it.
TEST_F(SbrPayload, HeaderResetRebuildsPatchesAndClearsPredictionHistory) {
  ASSERT_EQ(feed(mono_payload(d, true, hb, false, 40, 0)), 1);
  struct Step {
    const char* what;
    header_bits h;
    int reset;
  };
  header_bits amp = hb, start = hb;
  amp.amp_res = 1;
  start.start = 7;
  const Step steps[] = {{"amplitude resolution only", amp, 0}, {"start band", start, 1}};
  for (const Step& s : steps) {
    for (int c = 0; c < 2; ++c)
      for (int j = 0; j < 3; ++j) d.ch[c].x[j][5][0] = d.ch[c].x[j][5][1] = 1000 + j;
    int kx_before = d.h.t.kx;
    // The payload's band counts are those of the new header's tables.
    static sbr_decoder next;
    next = d;
    next.h.start_freq = static_cast<uint8_t>(s.h.start);
    ASSERT_EQ(sbr_tables_reset(&next.h), 0) << s.what;
    ASSERT_EQ(feed(mono_payload(next, true, s.h, false, 40, 0)), 1) << s.what;
    EXPECT_EQ(d.reset, s.reset) << s.what;
    EXPECT_EQ(d.h.t.kx != kx_before, s.reset == 1) << s.what;
    for (int c = 0; c < 2; ++c) {
      for (int j = 0; j < 2; ++j)
        EXPECT_EQ(d.ch[c].x[j][5][0], s.reset ? 0 : 1000 + j) << s.what << ", channel " << c << " slot " << j;
      EXPECT_EQ(d.ch[c].x[2][5][0], 1002) << s.what << ": the history slots stay";
    }
    EXPECT_EQ(d.h.patch.target[0], d.h.t.kx) << s.what;
    EXPECT_EQ(d.h.f_lim[0], d.h.t.kx) << s.what;
    EXPECT_EQ(d.h.f_lim[d.h.n_lim], d.h.t.k2) << s.what;
  }
}

// Per 1 kHz band from 1 to 14 kHz: the left/right level ratio (dB) and the
// left/right correlation of interleaved stereo PCM.
struct stereo_bands {
  std::vector<double> ratio, corr;
};

stereo_bands stereo_of(const std::vector<int16_t>& pcm, size_t skip) {
  std::vector<int16_t> sum(pcm.size() / 2), diff(pcm.size() / 2);
  for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
    sum[i / 2] = static_cast<int16_t>((pcm[i] + pcm[i + 1]) / 2);
    diff[i / 2] = static_cast<int16_t>((pcm[i] - pcm[i + 1]) / 2);
  }
  auto l = spectrum(pcm, 2, 0, skip), r = spectrum(pcm, 2, 1, skip);
  auto ps = spectrum(sum, 1, 0, skip), pd = spectrum(diff, 1, 0, skip);
  stereo_bands out;
  for (double lo = 1000; lo < 14000; lo += 1000) {
    double el = band_db(l, 48000, lo, lo + 1000), er = band_db(r, 48000, lo, lo + 1000);
    double es = std::pow(10, band_db(ps, 48000, lo, lo + 1000) / 10),
           ed = std::pow(10, band_db(pd, 48000, lo, lo + 1000) / 10);
    out.ratio.push_back(el - er);
    out.corr.push_back((es - ed) / std::sqrt(std::pow(10, el / 10) * std::pow(10, er / 10)));
  }
  return out;
}

struct PsCase {
  const char* name;
  const char* synth;  // stereo sox signal
  double ratio_db;    // left/right level of the input
  double corr;        // left/right correlation of the input
};

const PsCase kPsCases[] = {
    {"PannedLeft", "pinknoise vol 0.5 remix 1v1 1v0.316", 10.0, 1.0},
    {"Centre", "pinknoise vol 0.5 remix 1v1 1v1", 0.0, 1.0},
    {"Wide", "pinknoise pinknoise vol 0.5", 0.0, 0.0},
    {"LoudPanned", "whitenoise vol 0.95 remix 1v1 1v0.5", 6.0, 1.0},
};

class PsStereo : public ::testing::TestWithParam<PsCase> {};

// HE-AAC v2 (SBR with parametric stereo) of our encoder: our decoder
// mixes the mono stream into stereo. Per band each channel's energy agrees
// with faad's decoding of the same stream, and the left/right level ratio
// and correlation follow the input and agree with faad's (a loud input
// checks the headroom of the decorrelator and the mixing).
TEST_P(PsStereo, StereoWidthFollowsTheInputAndFaad) {
  const PsCase& c = GetParam();
  ASSERT_EQ(tool_message(), "");
  Stream s;
  ASSERT_TRUE(make_stream(&s, std::string("ps_") + c.name, c.synth, 2, 40000, 3, "adts"));
  EXPECT_EQ(s.ours.sample_rate, 48000u);
  EXPECT_EQ(s.ours.errors, 0u);
  ASSERT_GT(s.faad.size(), 48000u * 2);
  stereo_bands ours = stereo_of(s.ours.pcm, 6000), faad = stereo_of(s.faad, 6000);
  for (int ch = 0; ch < 2; ++ch) {
    auto a = spectrum(s.ours.pcm, 2, ch, 6000), b = spectrum(s.faad, 2, ch, 6000);
    for (double lo = 1000; lo < 14000; lo += 1000)
      EXPECT_NEAR(band_db(a, 48000, lo, lo + 1000), band_db(b, 48000, lo, lo + 1000), 2.0)
          << "channel " << ch << ", " << lo << " Hz";
  }
  for (size_t b = 0; b < ours.ratio.size(); ++b) {
    SCOPED_TRACE(testing::Message() << (b + 1) << " kHz band");
    EXPECT_NEAR(ours.ratio[b], c.ratio_db, 3.0);
    EXPECT_NEAR(ours.ratio[b], faad.ratio[b], 1.5);
    // Uncorrelated input comes out at 0.2-0.3 from faad and ffmpeg too
    // (the stream's coherence); ours ducks the decorrelated part at
    // transients somewhat more (up to 0.06 above faad's).
    EXPECT_NEAR(ours.corr[b], c.corr, 0.35);
    EXPECT_NEAR(ours.corr[b], faad.corr[b], 0.15);
  }
  remove_stream(s);
}

std::string case_name(const PsCase& c) { return c.name; }
VIREO_PARAM_PRINTER(PsCase)
INSTANTIATE_TEST_SUITE_P(HeAacV2, PsStereo, ::testing::ValuesIn(kPsCases), vtest::CaseName());

// Two tones inside the lowest QMF band (0-375 Hz), panned to opposite
// sides: the encoder's hybrid split measures them in different stereo
// bands, so faad's decoding of the v2 stream puts each tone back on its
// side within 3 dB (a band-0-wide measure gives both the same mix, and a
// stereo-band order other than the stream's swaps them); ours within 5 dB
// (at 340 Hz, next to the QMF band edge, it comes out ~4 dB wider).
TEST(PsLowBands, TonesInsideTheLowestQmfBandKeepTheirSides) {
  ASSERT_EQ(tool_message(), "");
  Stream s;
  ASSERT_TRUE(make_stream(&s, "ps_low", "sine 190 sine 340 remix 1v0.5,2v0.158 1v0.158,2v0.5", 2, 40000, 3, "adts"));
  EXPECT_EQ(s.ours.errors, 0u);
  ASSERT_GT(s.faad.size(), 48000u * 2);
  struct Tone {
    double hz, ratio_db;
  };
  const Tone tones[] = {{190, 10.0}, {340, -10.0}};
  for (const auto* pcm : {&s.ours.pcm, &s.faad}) {
    SCOPED_TRACE(pcm == &s.faad ? "faad" : "ours");
    auto l = spectrum(*pcm, 2, 0, 12000), r = spectrum(*pcm, 2, 1, 12000);
    for (const Tone& t : tones) {
      double ratio = band_db(l, 48000, t.hz - 30, t.hz + 30) - band_db(r, 48000, t.hz - 30, t.hz + 30);
      EXPECT_NEAR(ratio, t.ratio_db, pcm == &s.faad ? 3.0 : 5.0) << t.hz << " Hz";
    }
  }
  remove_stream(s);
}

// LATM in LOAS with SBR signalled explicitly (object type 5, or 29 with
// PS): our decoder runs SBR (and PS) from the configuration alone and agrees
// per band with ffmpeg's decoding of the same stream (faad reads no LOAS);
// the v2 stream comes out in stereo with the input's level difference.
TEST(SbrDecode, LoasStreamsDecodeLikeFfmpeg) {
  ASSERT_EQ(tool_message(), "");
  ASSERT_TRUE(have("ffmpeg")) << "ffmpeg missing (apt-get install ffmpeg)";
  struct LoasCase {
    const char* name;
    int bit_rate, mode;
    double ratio_db;
  };
  const LoasCase cases[] = {{"loas_v1", 64000, 1, 10.0}, {"loas_v2", 40000, 3, 10.0}};
  for (const LoasCase& c : cases) {
    SCOPED_TRACE(c.name);
    Stream s;
    ASSERT_TRUE(make_stream(&s, c.name, "pinknoise vol 0.5 remix 1v1 1v0.316", 2, c.bit_rate, c.mode, "loas"));
    EXPECT_EQ(s.ours.sample_rate, 48000u);
    EXPECT_EQ(s.ours.sbr_flag, 1u);
    EXPECT_EQ(s.ours.errors, 0u);
    std::string raw = s.dir + "/ffmpeg.raw";
    ASSERT_EQ(run("ffmpeg -v error -i " + s.aac + " -f s16le -ac 2 -y " + raw), 0);
    std::vector<int16_t> ff = read_pcm(raw);
    ASSERT_GT(ff.size(), 48000u * 2);
    for (int ch = 0; ch < 2; ++ch) {
      auto a = spectrum(s.ours.pcm, 2, ch, 6000), b = spectrum(ff, 2, ch, 6000);
      for (double lo = 1000; lo < 14000; lo += 1000)
        EXPECT_NEAR(band_db(a, 48000, lo, lo + 1000), band_db(b, 48000, lo, lo + 1000), 2.0)
            << "channel " << ch << ", " << lo << " Hz";
    }
    stereo_bands ours = stereo_of(s.ours.pcm, 6000);
    for (size_t b = 0; b < ours.ratio.size(); ++b) EXPECT_NEAR(ours.ratio[b], c.ratio_db, 3.0) << (b + 1) << " kHz";
    remove_stream(s);
  }
}

// Resamples interleaved stereo PCM from 48 to 24 kHz with sox.
std::vector<int16_t> to_24k(const std::string& dir, const std::vector<int16_t>& pcm) {
  std::string in = dir + "/rs_in.raw", out = dir + "/rs_out.raw";
  std::vector<uint8_t> bytes(pcm.size() * 2);
  std::memcpy(bytes.data(), pcm.data(), bytes.size());
  write_file(in, bytes);
  run("sox -D -R -t raw -r 48000 -c 2 -b 16 -e signed " + in + " -t raw -r 24000 " + out + " rate -v 2>/dev/null");
  return read_pcm(out);
}

struct DownCase {
  const char* name;
  const char* synth;
  int channels, bit_rate, mode;
};
std::string case_name(const DownCase& c) { return c.name; }
VIREO_PARAM_PRINTER(DownCase)

const DownCase kDownCases[] = {
    {"v1_stereo", "pinknoise vol 0.5 remix 1v1 1v0.316", 2, 64000, 1},
    {"v1_mono", "pinknoise vol 0.5", 1, 32000, 1},
    {"v2", "pinknoise vol 0.5 remix 1v1 1v0.316", 2, 40000, 3},
};

class SbrDownsampled : public ::testing::TestWithParam<DownCase> {};

// Downsampled SBR: the same streams come out at the core rate, 1024
// samples a frame, holding the SBR band up to the core's Nyquist
// frequency: per 1 kHz band (core and SBR range) each channel's energy is
// within 2 dB of faad's full-rate decoding resampled to 24 kHz, and the
// frame count is the full-rate decoding's.
TEST_P(SbrDownsampled, OutputAtTheCoreRateMatchesFaadResampled) {
  const DownCase& c = GetParam();
  ASSERT_EQ(tool_message(), "");
  Stream s;
  ASSERT_TRUE(make_stream(&s, std::string("down_") + c.name, c.synth, c.channels, c.bit_rate, c.mode, "adts"));
  decoded_t down = decode(read_file(s.aac), AAC_FORMAT_ADTS, true);
  EXPECT_EQ(down.sample_rate, 24000u);
  EXPECT_EQ(down.sbr_flag, 1u);
  EXPECT_EQ(down.frame_length, 1024u);
  EXPECT_EQ(down.errors, 0u);
  EXPECT_EQ(down.frames, s.ours.frames);
  ASSERT_EQ(down.pcm.size() * 2, s.ours.pcm.size());
  if (s.faad.size() < s.ours.pcm.size() * 3 / 4) {  // faad's mono output
    std::vector<int16_t> st;
    for (int16_t v : s.faad) {
      st.push_back(v);
      st.push_back(v);
    }
    s.faad.swap(st);
  }
  std::vector<int16_t> ref = to_24k(s.dir, s.faad);
  ASSERT_GT(ref.size(), 24000u * 2);
  for (int ch = 0; ch < 2; ++ch) {
    auto a = spectrum(down.pcm, 2, ch, 3000), b = spectrum(ref, 2, ch, 3000);
    for (double lo = 1000; lo < 11000; lo += 1000)
      EXPECT_NEAR(band_db(a, 24000, lo, lo + 1000), band_db(b, 24000, lo, lo + 1000), 2.0)
          << "channel " << ch << ", " << lo << " Hz and 1 kHz up";
  }
  remove_stream(s);
}
INSTANTIATE_TEST_SUITE_P(HeAac, SbrDownsampled, ::testing::ValuesIn(kDownCases), vtest::CaseName());

// Seeded mutations of whole HE-AAC streams (v1 stereo and mono): no
// crash, no sanitizer report, every call ends, the output rate stays
// doubled. AAC_DEC_FUZZ_ITERATIONS sets a longer run.
TEST(SbrRobustness, MutatedHeAacStreamsDecodeSafely) {
  ASSERT_EQ(tool_message(), "");
  const char* env = std::getenv("AAC_DEC_FUZZ_ITERATIONS");
  int iterations = env ? std::atoi(env) : 30;
  for (int channels : {2, 1}) {
    std::string dir = scratch_dir("sbrdec_fuzz" + std::to_string(channels));
    std::string raw = dir + "/in.raw", aac = dir + "/he.aac";
    ASSERT_EQ(run("sox -D -R -n -r 48000 -c " + std::to_string(channels) + " -b 16 -e signed -t raw " + raw +
                  " synth 1 pinknoise vol 0.5 2>/dev/null"),
              0);
    ASSERT_EQ(run(std::string(AACENC_TOOL) + " " + aac + " " + raw + " 48000 " + std::to_string(channels) +
                  " 48000 adts 1 >/dev/null"),
              0);
    std::vector<uint8_t> s = read_file(aac);
    ASSERT_GT(s.size(), 1000u);
    uint32_t rng = 777u + static_cast<uint32_t>(channels);
    auto next = [&]() { return rng = rng * 1103515245u + 12345u, rng >> 8; };
    for (int it = 0; it < iterations; ++it) {
      std::vector<uint8_t> m = s;
      int flips = 1 + static_cast<int>(next() % 40);
      for (int f = 0; f < flips; ++f) m[next() % m.size()] ^= static_cast<uint8_t>(1u << (next() % 8));
      decoded_t d = decode(m, AAC_FORMAT_ADTS);
      // A damaged header may name another core rate (a plain AAC frame at
      // 64 kHz is one), never an SBR output rate above 48 kHz.
      EXPECT_TRUE(!d.sbr_flag || d.sample_rate <= 48000u)
          << "mutation " << it << ", " << channels << " channels: " << d.sample_rate << " Hz";
    }
    run("rm -rf " + dir);
  }
}

}  // namespace
