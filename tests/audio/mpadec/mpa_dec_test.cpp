// MPEG audio decoder against mpg123 and ffmpeg on streams made at test time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mpa_dec.h"
#include "mpa_header.h"
#include "mpa_layer3.h"
#include "stream_util.h"

using namespace mpadec;
using namespace audiotest;

namespace {

struct decoded_t {
  std::vector<int16_t> pcm;  // interleaved stereo
  uint32_t sample_rate = 0;
  int frames = 0;
};

// Feeds `chunk` bytes at a time (0: the whole stream) as the decode task
// would: the decoder takes what it is offered; a call without output gets
// more input.
decoded_t decode(const std::vector<uint8_t>& in, size_t chunk) {
  decoded_t out;
  mpa_dec_obj_t obj;
  std::memset(&obj, 0, sizeof obj);
  mpa_dec_open(&obj);
  std::vector<int16_t> pcm(1152 * 2);
  size_t pos = 0;
  for (int guard = 0; guard < 4000000; ++guard) {
    size_t n = chunk ? std::min(chunk, in.size() - pos) : in.size() - pos;
    obj.input = in.data() + pos;
    obj.input_bytes = static_cast<uint32_t>(n);
    obj.output = pcm.data();
    obj.end_flag = pos + n >= in.size();
    mpa_dec_decode_frame(&obj);
    pos += obj.consumed;
    if (obj.output_produced) {
      out.sample_rate = obj.sample_rate;
      out.frames++;
      out.pcm.insert(out.pcm.end(), pcm.begin(), pcm.begin() + obj.output_bytes / 2);
    } else if (pos >= in.size() && obj.consumed == 0) {
      break;
    }
  }
  return out;
}

// ISO/IEC 11172-4 compliance on the decoded samples (full scale 1.0):
// full accuracy RMS < 2^-15 / sqrt(12) and peak <= 2^-14; limited accuracy
// RMS < 2^-11 / sqrt(12) (peak not bounded).
struct accuracy_t {
  double rms, peak;
  bool full() const { return rms < std::ldexp(1.0, -15) / std::sqrt(12.0) && peak <= std::ldexp(1.0, -14); }
  bool limited() const { return rms < std::ldexp(1.0, -11) / std::sqrt(12.0); }
};

accuracy_t accuracy(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  size_t n = std::min(a.size(), b.size());
  double err = 0, peak = 0;
  for (size_t i = 0; i < n; ++i) {
    double d = (a[i] - b[i]) / 32768.0;
    err += d * d;
    peak = std::max(peak, std::fabs(d));
  }
  return {n ? std::sqrt(err / n) : 1.0, peak};
}

// Alignment of two stereo signals (decoder delays and skipped frames
// differ): ours[i + offset] ~ ref[i], searched over a window.
int best_offset(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, int max) {
  long start = 6000, len = 2048;
  long n_ours = static_cast<long>(ours.size() / 2), n_ref = static_cast<long>(ref.size() / 2);
  if (n_ref < start + len) return 0;
  int best = 0;
  double best_err = 1e300;
  for (int off = -max; off <= max; ++off) {
    if (start + off < 0 || start + off + len > n_ours) continue;
    double e = 0;
    for (long i = start; i < start + len && e < best_err; ++i) {
      double d = ours[2 * (i + off)] - ref[2 * i];
      e += d * d;
    }
    if (e < best_err) best_err = e, best = off;
  }
  return best;
}

struct MpaCase {
  const char* name;
  int rate;
  int channels;
  const char* encoder;  // "lame" options, or "mp2" for ffmpeg's layer II
};

std::string make(const MpaCase& c, const std::string& d) {
  std::string wav = d + "/in.wav";
  std::string src =
      "-f lavfi -i \"aevalsrc=0.3*sin(2*PI*440*t)+0.2*sin(2*PI*(200+900*t)*t)*gt(mod(t\\,0.5)\\,0.25)"
      "+0.05*random(0)|0.3*sin(2*PI*443*t+0.3)+0.15*sin(2*PI*3000*t)+0.05*random(1):s=" +
      std::to_string(c.rate) + ":d=2\" -ac " + std::to_string(c.channels);
  EXPECT_EQ(run("ffmpeg -y " + src + " " + wav), 0);
  std::string out = d + "/s.mp3";
  if (std::string(c.encoder).rfind("mp2", 0) == 0) {
    std::string opt = std::string(c.encoder).substr(3);
    EXPECT_EQ(run("ffmpeg -y -i " + wav + " -c:a mp2 " + opt + " -f mp2 " + out), 0);
  } else {
    EXPECT_EQ(run("lame --quiet " + std::string(c.encoder) + " " + wav + " " + out), 0);
  }
  return out;
}

class MpaStreamTest : public ::testing::TestWithParam<MpaCase> {};

TEST_P(MpaStreamTest, MatchesMpg123AndFfmpeg) {
  const MpaCase& c = GetParam();
  ASSERT_TRUE(have("ffmpeg")) << "ffmpeg is not installed (Debian package ffmpeg)";
  ASSERT_TRUE(have("lame")) << "lame is not installed (Debian package lame)";
  ASSERT_TRUE(have("mpg123")) << "mpg123 is not installed (Debian package mpg123)";
  std::string d = scratch_dir(std::string("mpa_") + c.name);
  std::string s = make(c, d);
  // Both references as stereo 16-bit at the stream's rate, no gapless trimming.
  std::string m = "mpg123 -q --no-gapless --stereo -s " + s + " > " + d + "/mpg123.raw";
  ASSERT_EQ(std::system(m.c_str()), 0);
  // ffmpeg decodes no free-format stream; where it decodes, its figures are
  // printed beside mpg123's (the gate).
  bool ff = run("ffmpeg -y -i " + s + " -f s16le " + d + "/ff.raw") == 0;
  std::vector<uint8_t> in = read_file(s);
  decoded_t ours = decode(in, 0);
  ASSERT_GT(ours.frames, 10);
  EXPECT_EQ(ours.sample_rate, static_cast<uint32_t>(c.rate));
  for (const char* ref : {"mpg123", "ff"}) {
    if (ref[0] == 'f' && !ff) continue;
    std::vector<int16_t> r = read_pcm(d + "/" + ref + ".raw");
    if (ref[0] == 'f' && c.channels == 1) {  // ffmpeg keeps one channel
      std::vector<int16_t> two;
      for (int16_t v : r) two.push_back(v), two.push_back(v);
      r.swap(two);
    }
    pcm_diff_t diff = compare_pcm(ours.pcm, r, 2, {best_offset(ours.pcm, r, 3000)}, 2304);
    ASSERT_GT(diff.compared, 10000u) << ref;
    std::vector<int16_t> a, b;
    long n = static_cast<long>(diff.compared / 2);
    for (long i = 2304; i < 2304 + n; ++i) {
      a.push_back(ours.pcm[2 * (i + diff.offset)]), a.push_back(ours.pcm[2 * (i + diff.offset) + 1]);
      b.push_back(r[2 * i]), b.push_back(r[2 * i + 1]);
    }
    accuracy_t acc = accuracy(a, b);
    std::printf("%s against %s: peak %d LSB, rms %.3f LSB: %s accuracy\n", c.name, ref, diff.peak, diff.rms,
                acc.full() ? "full" : (acc.limited() ? "limited" : "NO"));
    if (ref[0] == 'm') {
      EXPECT_TRUE(acc.limited()) << ref << " rms " << acc.rms << " offset " << diff.offset;
      // Every stream here reaches full accuracy against mpg123: keep it.
      EXPECT_TRUE(acc.full()) << ref << " rms " << acc.rms << " peak " << acc.peak;
    }
  }
  decoded_t bytes = decode(in, 1);
  EXPECT_EQ(bytes.pcm, ours.pcm);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, MpaStreamTest,
    ::testing::Values(MpaCase{"cbr128_js", 44100, 2, "-b 128 -m j"}, MpaCase{"vbr_stereo", 48000, 2, "-V 2 -m s"},
                      MpaCase{"free_format", 44100, 2, "--freeformat -b 200"},
                      MpaCase{"crc_mono", 32000, 1, "-p -b 64 -m m"}, MpaCase{"mpeg2_24k", 24000, 2, "-b 64 -m j"},
                      MpaCase{"mpeg25_8k", 8000, 1, "-b 16 -m m"}, MpaCase{"mpeg25_11k", 11025, 2, "-b 32"},
                      MpaCase{"layer2_48k", 48000, 2, "mp2 -b:a 192k"},
                      MpaCase{"layer2_mono", 32000, 1, "mp2 -b:a 64k"},
                      MpaCase{"layer2_22k", 22050, 2, "mp2 -b:a 64k"}),
    [](const auto& info) { return std::string(info.param.name); });

// Where the big-value regions begin, by rate, from the standard's band
// tables: short blocks take the first three short bands of the three
// windows; start and stop blocks the first eight long bands.
TEST(MpaRegionTest, RegionBoundariesFollowEachRatesBandTables) {
  struct row_t {
    int rate, short_r1, switched_r1, long_r1, long_r2;  // long: region0_count 3, region1_count 4
  };
  static const row_t kRows[] = {
      {44100, 36, 36, 16, 44}, {48000, 36, 36, 16, 42}, {32000, 36, 36, 16, 44},
      {22050, 36, 54, 24, 66}, {24000, 36, 54, 24, 66}, {16000, 36, 54, 24, 66},
      {11025, 36, 54, 24, 66}, {12000, 36, 54, 24, 66}, {8000, 72, 108, 48, 132},
  };
  for (int si = 0; si < 9; ++si) {
    const row_t& w = kRows[si];
    ASSERT_EQ(mpa_sample_rate(si), static_cast<uint32_t>(w.rate));
    mpa_granule_t g{};
    int32_t r1 = 0, r2 = 0;
    g.window_switching = 1, g.block_type = 2, g.region0_count = 8, g.region1_count = 36;
    mpa_l3_regions(si, g, &r1, &r2);
    EXPECT_EQ(r1, w.short_r1) << w.rate;
    EXPECT_EQ(r2, 576) << w.rate;
    g.mixed = 1, g.region0_count = 7;
    mpa_l3_regions(si, g, &r1, &r2);
    EXPECT_EQ(r1, w.short_r1) << w.rate << " mixed";
    for (int bt : {1, 3}) {
      g.block_type = bt, g.mixed = 0;
      mpa_l3_regions(si, g, &r1, &r2);
      EXPECT_EQ(r1, w.switched_r1) << w.rate << " block type " << bt;
      EXPECT_EQ(r2, 576) << w.rate << " block type " << bt;
    }
    g = mpa_granule_t{};
    g.region0_count = 3, g.region1_count = 4;
    mpa_l3_regions(si, g, &r1, &r2);
    EXPECT_EQ(r1, w.long_r1) << w.rate;
    EXPECT_EQ(r2, w.long_r2) << w.rate;
    g.region0_count = 15, g.region1_count = 7;  // past the last band: the end
    mpa_l3_regions(si, g, &r1, &r2);
    EXPECT_EQ(r2, 576) << w.rate;
  }
}

// Granules with short blocks in a layer III stream (walked header by header).
int short_granules(const std::vector<uint8_t>& s) {
  int n = 0;
  for (size_t pos = 0; pos + 4 <= s.size();) {
    uint32_t h = static_cast<uint32_t>(s[pos]) << 24 | s[pos + 1] << 16 | s[pos + 2] << 8 | s[pos + 3];
    static mpa_header_state_t hs;
    std::memset(&hs, 0, sizeof hs);
    if (!mpa_header_check(h, 3) || !mpa_header_parse(&hs, h) || hs.frame_bytes <= 0) {
      ++pos;
      continue;
    }
    size_t side = pos + 4 + (hs.crc_present ? 2 : 0);
    if (side + 32 > s.size()) break;
    mpa_side_info_t si{};
    mpa_l3_side_info(&hs, s.data() + side, &si);
    for (int gr = 0; gr < (hs.lsf ? 1 : 2); ++gr)
      for (int ch = 0; ch < hs.channels; ++ch) n += si.gr[gr][ch].window_switching && si.gr[gr][ch].block_type == 2;
    pos += 4 + static_cast<size_t>(hs.frame_bytes);
  }
  return n;
}

struct ShortCase {
  const char* name;
  const char* khz;  // lame's -s
  int rate;
  int kbps;
};

class MpaShortBlockTest : public ::testing::TestWithParam<ShortCase> {};

// Decaying noise bursts make lame switch to short blocks at each onset;
// our PCM is held to an SNR bound against both mpg123 and ffmpeg.
TEST_P(MpaShortBlockTest, OnsetsMatchMpg123AndFfmpeg) {
  const ShortCase& c = GetParam();
  ASSERT_TRUE(have("ffmpeg")) << "ffmpeg is not installed (Debian package ffmpeg)";
  ASSERT_TRUE(have("lame")) << "lame is not installed (Debian package lame)";
  ASSERT_TRUE(have("mpg123")) << "mpg123 is not installed (Debian package mpg123)";
  std::string d = scratch_dir(std::string("mpa_short_") + c.name);
  std::string raw = d + "/in.raw", s = d + "/s.mp3";
  ASSERT_EQ(run("ffmpeg -y -f lavfi -i \"aevalsrc=0.5*random(0)*exp(-40*mod(t\\,0.25))+0.2*sin(2*PI*300*t):s=" +
                std::to_string(c.rate) + ":d=2\" -ac 1 -f s16le " + raw),
            0);
  ASSERT_EQ(run(std::string("lame --quiet -r -s ") + c.khz + " --resample " + c.khz + " -m m -b " +
                std::to_string(c.kbps) + " " + raw + " " + s),
            0);
  std::vector<uint8_t> in = read_file(s);
  ASSERT_GT(short_granules(in), 8) << "lame made no short blocks";
  ASSERT_EQ(std::system(("mpg123 -q --no-gapless --stereo -s " + s + " > " + d + "/mpg123.raw").c_str()), 0);
  ASSERT_EQ(run("ffmpeg -y -i " + s + " -f s16le " + d + "/ff.raw"), 0);
  decoded_t ours = decode(in, 0);
  ASSERT_GT(ours.frames, 10);
  EXPECT_EQ(ours.sample_rate, static_cast<uint32_t>(c.rate));
  std::vector<int16_t> m = read_pcm(d + "/mpg123.raw"), f;
  for (int16_t v : read_pcm(d + "/ff.raw")) f.push_back(v), f.push_back(v);  // ffmpeg keeps the one channel
  pcm_diff_t vs_m = compare_pcm(ours.pcm, m, 2, {best_offset(ours.pcm, m, 3000)}, 2304);
  pcm_diff_t vs_f = compare_pcm(ours.pcm, f, 2, {best_offset(ours.pcm, f, 3000)}, 2304);
  pcm_diff_t m_f = compare_pcm(m, f, 2, {best_offset(m, f, 3000)}, 2304);
  std::printf("%s: SNR against mpg123 %.1f dB, against ffmpeg %.1f dB (mpg123 against ffmpeg %.1f dB)\n", c.name,
              vs_m.snr_db, vs_f.snr_db, m_f.snr_db);
  ASSERT_GT(vs_m.compared, 10000u);
  ASSERT_GT(vs_f.compared, 10000u);
  // mpg123 is the gate; against ffmpeg ours may be no farther than mpg123
  // itself is (the two differ at some rates' short blocks).
  EXPECT_GT(vs_m.snr_db, 50.0);
  EXPECT_GT(vs_f.snr_db, std::min(50.0, m_f.snr_db - 3.0));
}

INSTANTIATE_TEST_SUITE_P(Rates, MpaShortBlockTest,
                         ::testing::Values(ShortCase{"r44k", "44.1", 44100, 64}, ShortCase{"r48k", "48", 48000, 64},
                                           ShortCase{"r32k", "32", 32000, 48}, ShortCase{"r22k", "22.05", 22050, 32},
                                           ShortCase{"r24k", "24", 24000, 32}, ShortCase{"r16k", "16", 16000, 24},
                                           ShortCase{"r11k", "11.025", 11025, 16}, ShortCase{"r12k", "12", 12000, 16},
                                           ShortCase{"r8k", "8", 8000, 16}),
                         [](const auto& info) { return std::string(info.param.name); });

const std::vector<uint8_t>& mp3_stream() {
  static std::vector<uint8_t> s;
  if (s.empty()) {
    std::string d = scratch_dir("mpa_transport");
    s = read_file(make(MpaCase{"t", 44100, 2, "-b 128"}, d));
  }
  return s;
}

TEST(MpaTransportTest, GarbageInFrontAndLostSyncRecover) {
  std::vector<uint8_t> s = mp3_stream();
  decoded_t clean = decode(s, 0);
  std::vector<uint8_t> bad;
  for (int i = 0; i < 100; ++i) bad.push_back(static_cast<uint8_t>(i * 37 + 11));
  bad.insert(bad.end(), s.begin(), s.end());
  size_t mid = 100 + s.size() / 2;
  while (!(bad[mid] == 0xff && (bad[mid + 1] & 0xe0) == 0xe0)) ++mid;
  bad.insert(bad.begin() + static_cast<long>(mid), 300, 0x5a);
  for (size_t chunk : {size_t{0}, size_t{1}}) {
    decoded_t d = decode(bad, chunk);
    // Every frame is decoded; the frame after the garbage lost its reservoir
    // (its earlier main data now lie behind the garbage) and the tail matches.
    EXPECT_EQ(d.frames, clean.frames) << chunk;
    ASSERT_GT(d.pcm.size(), 40000u);
    EXPECT_EQ(std::vector<int16_t>(d.pcm.end() - 20000, d.pcm.end()),
              std::vector<int16_t>(clean.pcm.end() - 20000, clean.pcm.end()));
  }
}

// Seeded mutations of real streams: no crash, no sanitizer report.
// MPA_DEC_FUZZ_ITERATIONS sets a longer run.
TEST(MpaRobustnessTest, MutatedStreamsDecodeSafely) {
  std::vector<uint8_t> s = mp3_stream();
  s.resize(std::min<size_t>(s.size(), 8000));
  const char* env = std::getenv("MPA_DEC_FUZZ_ITERATIONS");
  int iterations = env ? std::atoi(env) : 60;
  uint32_t rng = 777;
  auto next = [&]() { return rng = rng * 1103515245u + 12345u, rng >> 8; };
  for (int it = 0; it < iterations; ++it) {
    std::vector<uint8_t> m = s;
    int flips = 1 + static_cast<int>(next() % 40);
    for (int f = 0; f < flips; ++f) m[next() % m.size()] ^= static_cast<uint8_t>(1u << (next() % 8));
    decoded_t d = decode(m, it % 3 == 0 ? 7 : 0);
    EXPECT_LE(d.frames, 400);
  }
}

TEST(MpaHeaderTest, CheckAndParse) {
  // MPEG-1 layer III, 128 kbit/s, 44100 Hz, no padding, joint stereo.
  uint32_t h = 0xfffb9064;
  EXPECT_EQ(mpa_header_check(h, 3), 1);
  EXPECT_EQ(mpa_header_check(h, 0), 1);
  static mpa_header_state_t st;
  std::memset(&st, 0, sizeof st);
  EXPECT_EQ(mpa_header_parse(&st, h), 1);
  EXPECT_EQ(st.sampling_index, 0);
  EXPECT_EQ(st.channels, 2);
  EXPECT_EQ(st.frame_bytes, 413);
  EXPECT_EQ(mpa_header_check(h | 0xf000, 3), 0);     // bit-rate index 15
  EXPECT_EQ(mpa_header_check(h | 0x0c00, 3), 0);     // sampling bits 11
  EXPECT_EQ(mpa_header_check((h & ~3u) | 2, 3), 0);  // emphasis 10
  EXPECT_EQ(mpa_header_parse(&st, h | 0xc0), 0);     // mono after stereo
}

TEST(MpaHeaderTest, PrependRefusesBytesTheReservoirDoesNotHold) {
  static mpa_header_state_t st;
  std::memset(&st, 0, sizeof st);
  st.saved_length = -1;
  uint8_t buf[600] = {};
  EXPECT_EQ(mpa_main_data_prepend(&st, buf + 512, 10), -1);
  uint8_t data[20];
  for (int i = 0; i < 20; ++i) data[i] = static_cast<uint8_t>(i + 1);
  mpa_main_data_save(&st, data, 20);
  EXPECT_EQ(mpa_main_data_prepend(&st, buf + 512, 21), -1);  // a crafted main_data_begin
  EXPECT_EQ(buf[511], 0);
  EXPECT_EQ(mpa_main_data_prepend(&st, buf + 512, 5), 0);
  EXPECT_EQ(buf[507], 16);
  EXPECT_EQ(buf[511], 20);
}

}  // namespace
