// tools/acodec from outside: every encoder and transport read back by
// ffprobe, ffmpeg and faad; streams of ffmpeg and lame decoded by acodec
// and compared with ffmpeg's own decoding; refused modes and damaged
// streams said in the codec's words with exit status 1; the help text.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/shell_out.h"

namespace {

const std::string kAcodec = ACODEC;

struct Wav {
  int rate = 0, channels = 0;
  std::vector<int16_t> s;
};

std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

uint32_t le(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// A 16-bit PCM WAV file (channels 0 when it is not one).
Wav read_wav(const std::string& path) {
  const std::vector<uint8_t> b = read_bytes(path);
  Wav w;
  if (b.size() < 12 || b[0] != 'R' || b[8] != 'W') return w;
  int bits = 0, channels = 0;
  for (size_t pos = 12; pos + 8 <= b.size();) {
    const uint32_t size = le(&b[pos + 4], 4);
    const std::string id(b.begin() + static_cast<long>(pos), b.begin() + static_cast<long>(pos) + 4);
    if (id == "fmt " && pos + 24 <= b.size()) {
      channels = static_cast<int>(le(&b[pos + 10], 2));
      w.rate = static_cast<int>(le(&b[pos + 12], 4));
      bits = static_cast<int>(le(&b[pos + 22], 2));
    } else if (id == "data" && bits == 16) {
      const size_t n = std::min<size_t>(size, b.size() - pos - 8) / 2;
      for (size_t i = 0; i < n; ++i) w.s.push_back(static_cast<int16_t>(le(&b[pos + 8 + 2 * i], 2)));
      w.channels = channels;
      return w;
    }
    pos += 8 + size + (size & 1);
  }
  return w;
}

// SNR in dB of channel tc of t against channel rc of r at the best delay
// of t behind r from 0 to max_lag samples, over 8192 samples from 0.5 s.
double snr_db(const Wav& r, int rc, const Wav& t, int tc, int max_lag) {
  const size_t start = static_cast<size_t>(r.rate) / 2, len = 8192;
  double best = -100;
  for (int lag = 0; lag <= max_lag; ++lag) {
    double sig = 0, err = 0;
    for (size_t i = start; i < start + len; ++i) {
      const size_t ri = i * static_cast<size_t>(r.channels) + static_cast<size_t>(rc);
      const size_t ti = (i + static_cast<size_t>(lag)) * static_cast<size_t>(t.channels) + static_cast<size_t>(tc);
      if (ri >= r.s.size() || ti >= t.s.size()) return best;
      const double x = r.s[ri], y = t.s[ti];
      sig += x * x;
      err += (x - y) * (x - y);
    }
    const double snr = err > 0 ? 10 * std::log10(sig / err) : 200;
    if (snr > best) best = snr;
  }
  return best;
}

// RMS level in dB of channel c from 0.5 s over 0.5 s.
double level_db(const Wav& w, int c) {
  double e = 0;
  const size_t start = static_cast<size_t>(w.rate) / 2, len = static_cast<size_t>(w.rate) / 2;
  for (size_t i = start; i < start + len; ++i) {
    const size_t k = i * static_cast<size_t>(w.channels) + static_cast<size_t>(c);
    const double x = k < w.s.size() ? w.s[k] : 0;
    e += x * x;
  }
  return 10 * std::log10(e / static_cast<double>(len) + 1e-9);
}

int exit_status(int rc) { return rc >= 0 && WIFEXITED(rc) ? WEXITSTATUS(rc) : -1; }

class AcodecTest : public ::testing::Test {
 protected:
  static std::string dir_;

  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/acodec_test_XXXXXX";
    dir_ = mkdtemp(tmpl) ? tmpl : "/tmp";
  }
  static void TearDownTestSuite() {
    const char* keep = std::getenv("VIREO_KEEP_TEST_FILES");
    if (!(keep && std::string(keep) == "1") && dir_ != "/tmp") std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  static std::string path(const std::string& name) { return dir_ + "/" + name; }

  // A WAV made by sox (once per name).
  static std::string sox_wav(const std::string& name, int rate, int channels, const std::string& synth,
                             std::string* why) {
    const std::string p = path(name);
    if (std::ifstream(p)) return p;
    const std::string cmd = "sox -R -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 " + p +
                            " synth 2 " + synth;
    vtest::run_noting("sox", "sox", cmd, why);
    return p;
  }
  // Two tones in both channels, the right 6 dB below the left (a stereo
  // image that parametric stereo describes).
  static std::string stereo(std::string* why) {
    const std::string p = path("stereo.wav");
    if (std::ifstream(p)) return p;
    vtest::run_noting("ffmpeg", "ffmpeg",
                      "ffmpeg -nostdin -v error -f lavfi -i 'aevalsrc=0.3*sin(2*PI*440*t)+0.1*sin(2*PI*3000*t)|"
                      "0.15*sin(2*PI*440*t)+0.05*sin(2*PI*3000*t):s=48000:d=2' -c:a pcm_s16le -y " +
                          p,
                      why);
    return p;
  }
};
std::string AcodecTest::dir_;

// Every encoder and transport: the stream is read by an outside tool (the
// raw form, which no outside tool reads, by acodec itself) and sounds like
// the input: the waveform within 12 dB SNR for AAC-LC, HE-AAC and AC-3;
// for HE-AAC v2, whose stereo image is parametric, each channel's level
// within 3 dB.
TEST_F(AcodecTest, EveryEncoderAndTransportReadsBack) {
  struct Case {
    const char* codec;
    const char* transport;  // "" for AC-3
    const char* profile;    // ffprobe's profile name, "" not checked
  };
  const Case cases[] = {
      {"aac-lc", "adts", "LC"},
      {"aac-lc", "loas", "LC"},
      {"aac-lc", "adif", ""},
      {"aac-lc", "raw", ""},
      {"he-aac", "adts", "HE-AAC"},
      {"he-aac", "loas", "HE-AAC"},
      {"he-aac", "adif", ""},
      {"he-aac", "raw", ""},
      {"he-aac-v2", "adts", "HE-AACv2"},
      {"he-aac-v2", "loas", "HE-AACv2"},
      {"he-aac-v2", "adif", ""},
      {"he-aac-v2", "raw", ""},
      {"ac3", "", ""},
  };
  std::string why;
  const Wav in = read_wav(stereo(&why));
  ASSERT_TRUE(why.empty()) << why;
  ASSERT_EQ(in.channels, 2);
  for (const Case& c : cases) {
    const std::string name = std::string(c.codec) + "_" + (*c.transport ? c.transport : "ac3");
    SCOPED_TRACE(name);
    const std::string out = path(name + ".bin"), dec = path(name + ".dec.wav");
    const std::string enc = kAcodec + " encode --codec " + c.codec +
                            (*c.transport ? std::string(" --transport ") + c.transport : "") + " " +
                            path("stereo.wav") + " " + out;
    vtest::ToolRun r = vtest::run_tool(enc);
    ASSERT_EQ(exit_status(r.rc), 0) << enc << ": " << r.err;
    const std::string t = c.transport;
    const bool v2 = std::string(c.codec) == "he-aac-v2";
    if (t == "adts" || t == "loas" || t.empty()) {
      const std::string fmt = t == "loas" ? "-f loas " : t.empty() ? "-f ac3 " : "-f aac ";
      const std::string probe = "ffprobe -v error " + fmt +
                                "-show_entries stream=codec_name,profile,sample_rate,channels "
                                "-of default=nw=1 " +
                                out;
      const std::string info = vtest::run_noting("ffprobe", "ffmpeg", probe, &why);
      ASSERT_TRUE(why.empty()) << why;
      EXPECT_NE(info.find(std::string("codec_name=") + (t.empty() ? "ac3" : "aac")), std::string::npos) << info;
      EXPECT_NE(info.find("sample_rate=48000"), std::string::npos) << info;
      EXPECT_NE(info.find("channels=2"), std::string::npos) << info;
      if (*c.profile) {
        EXPECT_NE(info.find(std::string("profile=") + c.profile + "\n"), std::string::npos) << info;
      }
      // ffmpeg's float AAC decoder (its fixed one loses the right channel
      // of parametric stereo; LOAS needs its LATM one), its fixed-point
      // AC-3 decoder.
      const std::string codec = t.empty() ? "ac3_fixed" : t == "loas" ? "aac_latm" : "aac";
      VTEST_ASSERT_TOOL_RUNS("ffmpeg", "ffmpeg",
                             "ffmpeg -nostdin -v error " + fmt + "-c:a " + codec + " -i " + out + " -y " + dec);
    } else if (t == "adif") {
      VTEST_ASSERT_TOOL_RUNS("faad", "faad", "faad -q -o " + dec + " " + out);
    } else {
      const char* rate = std::string(c.codec) == "aac-lc" ? "48000" : "24000";
      const std::string cmd = kAcodec + " decode --format raw --rate " + rate + " " + out + " " + dec;
      r = vtest::run_tool(cmd);
      ASSERT_EQ(exit_status(r.rc), 0) << cmd << ": " << r.err;
    }
    const Wav w = read_wav(dec);
    ASSERT_EQ(w.channels, 2) << dec;
    EXPECT_EQ(w.rate, 48000);
    for (int ch = 0; ch < 2; ++ch) {
      if (v2) {
        EXPECT_NEAR(level_db(w, ch), level_db(in, ch), 3.0) << "channel " << ch;
      } else {
        EXPECT_GE(snr_db(in, ch, w, ch, 4500), 12.0) << "channel " << ch;
      }
    }
  }
}

// Streams of outside encoders, decoded by acodec and by ffmpeg's decoder
// (fixed point where it has one): the same samples within 40 dB, and the
// WAV's rate and channels as ffprobe reads them.
TEST_F(AcodecTest, OutsideStreamsDecodeLikeFfmpeg) {
  struct Case {
    const char* name;
    const char* make;  // command making the stream from IN into OUT
    const char* peer;  // ffmpeg's decoder
    int channels, max_lag;
    const char* args;  // acodec's options
  };
  const Case cases[] = {
      {"ffmpeg.adts", "ffmpeg -nostdin -v error -i IN -c:a aac -b:a 128k -f adts -y OUT", "aac_fixed", 2, 0, ""},
      {"ffmpeg.latm", "ffmpeg -nostdin -v error -i IN -c:a aac -b:a 128k -f latm -y OUT", "aac_latm", 2, 0, ""},
      {"ffmpeg.ac3", "ffmpeg -nostdin -v error -i IN -c:a ac3 -b:a 192k -y OUT", "ac3_fixed", 2, 0, ""},
      {"ffmpeg_mono.ac3", "ffmpeg -nostdin -v error -i IN -ac 1 -c:a ac3 -b:a 96k -y OUT", "ac3_fixed", 1, 0, ""},
      {"ffmpeg51.ac3",
       "ffmpeg -nostdin -v error -f lavfi -i 'aevalsrc=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*550*t)|0.5*sin(2*PI*660*t)|"
       "0.5*sin(2*PI*60*t)|0.4*sin(2*PI*770*t)|0.4*sin(2*PI*880*t):s=48000:d=2:c=5.1' -c:a ac3 -b:a 448k -y OUT",
       "ac3_fixed", 6, 0, "--wav-order "},
      {"lame.mp3", "lame --quiet -t -b 128 IN OUT", "mp3", 2, 1200, ""},
  };
  std::string why;
  const std::string in = stereo(&why);
  ASSERT_TRUE(why.empty()) << why;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string make = c.make;
    if (make.find(" IN ") != std::string::npos) make.replace(make.find(" IN ") + 1, 2, in);
    make.replace(make.find("OUT"), 3, path(c.name));
    VTEST_ASSERT_TOOL_RUNS(std::string(c.make).substr(0, 4) == "lame" ? "lame" : "ffmpeg",
                           std::string(c.make).substr(0, 4) == "lame" ? "lame" : "ffmpeg", make);
    const std::string ours = path(std::string(c.name) + ".ours.wav"), peer = path(std::string(c.name) + ".peer.wav");
    const std::string dec = kAcodec + " decode " + c.args + path(c.name) + " " + ours;
    const vtest::ToolRun r = vtest::run_tool(dec);
    ASSERT_EQ(exit_status(r.rc), 0) << dec << ": " << r.err;
    VTEST_ASSERT_TOOL_RUNS(
        "ffmpeg", "ffmpeg",
        "ffmpeg -nostdin -v error -c:a " + std::string(c.peer) + " -i " + path(c.name) + " -c:a pcm_s16le -y " + peer);
    const std::string info = vtest::run_noting(
        "ffprobe", "ffmpeg",
        "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 " + ours, &why);
    ASSERT_TRUE(why.empty()) << why;
    EXPECT_EQ(info, "pcm_s16le,48000," + std::to_string(c.channels) + "\n");
    const Wav a = read_wav(ours), b = read_wav(peer);
    ASSERT_EQ(a.channels, c.channels);
    ASSERT_EQ(b.channels, c.channels);
    for (int ch = 0; ch < c.channels; ++ch) EXPECT_GE(snr_db(b, ch, a, ch, c.max_lag), 40.0) << "channel " << ch;
  }
}

// The lag of t behind r (centre - span .. centre + span samples) at which
// channel c matches best over 16384 samples from 0.5 s, and the SNR there.
std::pair<int, double> best_lag(const Wav& r, const Wav& t, int c, int centre, int span) {
  const size_t start = static_cast<size_t>(r.rate) / 2, len = 16384;
  std::pair<int, double> best{0, -100};
  for (int lag = centre - span; lag <= centre + span; ++lag) {
    double sig = 0, err = 0;
    for (size_t i = start; i < start + len; ++i) {
      const size_t ri = i * static_cast<size_t>(r.channels) + static_cast<size_t>(c);
      const long tj = static_cast<long>(i) + lag;
      const size_t ti = static_cast<size_t>(tj) * static_cast<size_t>(t.channels) + static_cast<size_t>(c);
      const double x = ri < r.s.size() ? r.s[ri] : 0, y = tj >= 0 && ti < t.s.size() ? t.s[ti] : 0;
      sig += x * x;
      err += (x - y) * (x - y);
    }
    const double snr = err > 0 ? 10 * std::log10(sig / err) : 200;
    if (snr > best.second) best = {lag, snr};
  }
  return best;
}

// Our decoding of HE-AAC and HE-AAC v2 lines up with faad's and ffmpeg's
// on the same stream within one sample: parametric stereo adds no delay of
// its own to the SBR output (the hybrid filters' six slots come from the
// SBR matrix's look ahead). faad leaves out the first frame's 2048 output
// samples, so ours is 2048 samples behind its file.
TEST_F(AcodecTest, ParametricStereoLinesUpWithFaad) {
  std::string why;
  const std::string in = path("chord.wav");
  vtest::run_noting("ffmpeg", "ffmpeg",
                    "ffmpeg -nostdin -v error -f lavfi -i 'aevalsrc=0.2*sin(2*PI*440*t)+0.1*sin(2*PI*1013*t)+"
                    "0.05*sin(2*PI*2711*t)|0.1*sin(2*PI*440*t)+0.1*sin(2*PI*1013*t)+0.02*sin(2*PI*2711*t):"
                    "s=48000:d=2' -c:a pcm_s16le -y " +
                        in,
                    &why);
  ASSERT_TRUE(why.empty()) << why;
  for (const char* codec : {"he-aac", "he-aac-v2"}) {
    SCOPED_TRACE(codec);
    const std::string aac = path(std::string(codec) + ".aac"), ours = aac + ".ours.wav", faad = aac + ".faad.wav",
                      ff = aac + ".ffmpeg.wav";
    ASSERT_EQ(exit_status(vtest::run_tool(kAcodec + " encode --codec " + codec + " " + in + " " + aac).rc), 0);
    const vtest::ToolRun r = vtest::run_tool(kAcodec + " decode " + aac + " " + ours);
    ASSERT_EQ(exit_status(r.rc), 0) << r.err;
    VTEST_ASSERT_TOOL_RUNS("faad", "faad", "faad -q -o " + faad + " " + aac);
    VTEST_ASSERT_TOOL_RUNS("ffmpeg", "ffmpeg", "ffmpeg -nostdin -v error -c:a aac -i " + aac + " -y " + ff);
    const Wav a = read_wav(ours);
    ASSERT_EQ(a.channels, 2);
    struct Peer {
      const char* name;
      std::string file;
      int lag;
    };
    for (const Peer& p : {Peer{"faad", faad, 2048}, Peer{"ffmpeg", ff, 0}}) {
      const Wav b = read_wav(p.file);
      ASSERT_EQ(b.channels, 2) << p.name;
      for (int ch = 0; ch < 2; ++ch) {
        const std::pair<int, double> lag = best_lag(b, a, ch, p.lag, 600);
        std::printf("%s channel %d: ours %d samples after %s, SNR %.1f dB there\n", codec, ch, lag.first, p.name,
                    lag.second);
        EXPECT_LE(std::abs(lag.first - p.lag), 1) << p.name << " channel " << ch;
        EXPECT_GT(lag.second, 30.0) << p.name << " channel " << ch;
      }
    }
  }
}

// Peak magnitude of a WAV's samples.
int peak_of(const Wav& w) {
  int p = 0;
  for (int16_t v : w.s) p = std::max(p, std::abs(static_cast<int>(v)));
  return p;
}

// HE-AAC v2 of notes that start abruptly after silence, a different tone
// in each channel (440 Hz left, 660 Hz right: both in the second QMF band,
// one in each half of its hybrid split): our decoding's peak stays within
// the input's, as ffmpeg's does, and its samples follow ffmpeg's. The
// split passed both halves of the band to both sub-bands at different
// gains, so each channel's tone came out up to 2.1 times its mono level
// (peak 0.52 for an input peak of 0.4).
TEST_F(AcodecTest, HeAacV2NoteOnsetsStayWithinTheInputPeak) {
  std::string why;
  const std::string in = path("notes.wav"), aac = path("notes.aac"), ours = path("notes.ours.wav"),
                    ff = path("notes.ffmpeg.wav");
  vtest::run_noting("ffmpeg", "ffmpeg",
                    "ffmpeg -nostdin -v error -f lavfi -i 'aevalsrc=0.4*sin(2*PI*440*t)*lt(mod(t\\,1)\\,0.5)|"
                    "0.3*sin(2*PI*660*t)*lt(mod(t\\,1)\\,0.5):s=44100:d=4' -c:a pcm_s16le -y " +
                        in,
                    &why);
  ASSERT_TRUE(why.empty()) << why;
  ASSERT_EQ(exit_status(vtest::run_tool(kAcodec + " encode --codec he-aac-v2 --bitrate 24k " + in + " " + aac).rc), 0);
  const vtest::ToolRun r = vtest::run_tool(kAcodec + " decode " + aac + " " + ours);
  ASSERT_EQ(exit_status(r.rc), 0) << r.err;
  VTEST_ASSERT_TOOL_RUNS("ffmpeg", "ffmpeg", "ffmpeg -nostdin -v error -c:a aac -i " + aac + " -y " + ff);
  const Wav x = read_wav(in), a = read_wav(ours), b = read_wav(ff);
  ASSERT_EQ(a.channels, 2);
  ASSERT_EQ(b.channels, 2);
  std::printf("peaks: input %d, ours %d, ffmpeg %d\n", peak_of(x), peak_of(a), peak_of(b));
  EXPECT_LE(peak_of(a), peak_of(x));
  for (int ch = 0; ch < 2; ++ch) {
    const std::pair<int, double> lag = best_lag(b, a, ch, 0, 2);
    EXPECT_GT(lag.second, 25.0) << "channel " << ch;
  }
}

// Energy-weighted mean position of samples lo to hi of a mono WAV.
double centroid(const Wav& w, size_t lo, size_t hi) {
  double e = 0, m = 0;
  for (size_t i = lo; i < hi && i < w.s.size(); ++i) {
    const double v = static_cast<double>(w.s[i]) * w.s[i];
    e += v;
    m += v * static_cast<double>(i);
  }
  return e > 0 ? m / e : 0;
}

// HE-AAC v2 of clicks after silence: in ours, ffmpeg's and faad's decoding
// the high band (above 9 kHz, all SBR) of every click sits where its low
// band (below 3 kHz, the core) does, within 32 samples. The SBR analysis
// ran 2265 input samples too soon against the core, so the high band came
// 750 to 1850 samples early, and at a note's onset its envelope met a
// still silent core: the decoders' gains blew up and clipped.
TEST_F(AcodecTest, HeAacV2HighBandStartsWithTheCore) {
  struct Mode {
    int rate;
    const char* bitrate;
  };
  for (const Mode& m : {Mode{44100, "24k"}, Mode{48000, "16k"}, Mode{48000, "24k"}}) {
    const std::string tag = std::to_string(m.rate) + "_" + m.bitrate;
    SCOPED_TRACE(tag);
    std::string why;
    const std::string in = path("clicks" + tag + ".wav"), aac = path("clicks" + tag + ".aac");
    const std::string click = "0.5*lt(mod(t\\,0.4567)\\,1/" + std::to_string(m.rate) + ")";
    vtest::run_noting("ffmpeg", "ffmpeg",
                      "ffmpeg -nostdin -v error -f lavfi -i 'aevalsrc=" + click + "|" + click +
                          ":s=" + std::to_string(m.rate) + ":d=4.2' -c:a pcm_s16le -y " + in,
                      &why);
    ASSERT_TRUE(why.empty()) << why;
    ASSERT_EQ(
        exit_status(
            vtest::run_tool(kAcodec + " encode --codec he-aac-v2 --bitrate " + m.bitrate + " " + in + " " + aac).rc),
        0);
    const std::string ours = aac + ".ours.wav", ff = aac + ".ffmpeg.wav", faad = aac + ".faad.wav";
    const vtest::ToolRun r = vtest::run_tool(kAcodec + " decode " + aac + " " + ours);
    ASSERT_EQ(exit_status(r.rc), 0) << r.err;
    VTEST_ASSERT_TOOL_RUNS("ffmpeg", "ffmpeg", "ffmpeg -nostdin -v error -c:a aac -i " + aac + " -y " + ff);
    VTEST_ASSERT_TOOL_RUNS("faad", "faad", "faad -q -o " + faad + " " + aac);
    const size_t period = static_cast<size_t>(0.4567 * m.rate + 0.999);
    for (const std::string& dec : {ours, ff, faad}) {
      // The left channel's two bands.
      const std::string lf = dec + ".lf.wav", hf = dec + ".hf.wav";
      VTEST_ASSERT_TOOL_RUNS("ffmpeg", "ffmpeg",
                             "ffmpeg -nostdin -v error -i " + dec +
                                 " -af 'pan=mono|c0=c0,lowpass=f=3000,lowpass=f=3000' -c:a pcm_s16le -y " + lf);
      VTEST_ASSERT_TOOL_RUNS("ffmpeg", "ffmpeg",
                             "ffmpeg -nostdin -v error -i " + dec +
                                 " -af 'pan=mono|c0=c0,highpass=f=9000,highpass=f=9000' -c:a pcm_s16le -y " + hf);
      const Wav lo = read_wav(lf), hi = read_wav(hf);
      ASSERT_EQ(lo.channels, 1) << dec;
      ASSERT_EQ(hi.channels, 1) << dec;
      for (size_t k = 1; k <= 8; ++k) {
        // The click's low band peaks within 6000 samples of its input position.
        size_t at = k * period;
        for (size_t i = k * period; i < k * period + 6000 && i < lo.s.size(); ++i)
          if (std::abs(lo.s[i]) > std::abs(lo.s[at])) at = i;
        ASSERT_GT(at, 2500u) << dec;
        const double d = centroid(hi, at - 2500, at + 2500) - centroid(lo, at - 2500, at + 2500);
        EXPECT_LT(std::abs(d), 32.0) << dec << " click " << k << ": high band " << d << " samples after the low band";
      }
    }
  }
}

// RMS level in dB of mono w over samples lo to hi.
double span_level_db(const Wav& w, size_t lo, size_t hi) {
  double e = 0;
  for (size_t i = lo; i < hi && i < w.s.size(); ++i) e += static_cast<double>(w.s[i]) * w.s[i];
  return 10 * std::log10(e / static_cast<double>(hi - lo) + 1e-9);
}

// HE-AAC v2 at 48 kHz and 16 kbit/s of square notes: the decoded notes
// keep the input's power in each band, the core's below 4 kHz and the
// high band's from 4 to 12 kHz, within 2 dB in ours, ffmpeg's and faad's
// decoding. A square note's flat top comes from its harmonics' phases,
// which the high band does not carry, so its decoded peak lies above the
// input's even with every band at its level (the peaks are printed).
TEST_F(AcodecTest, HeAacV2SquareNotesKeepTheirBandPowers) {
  std::string why;
  const std::string in = path("square48.wav"), aac = path("square48.aac");
  const std::string note = "0.4*sgn(sin(2*PI*220*t))*lt(mod(t\\,1)\\,0.5)";
  vtest::run_noting(
      "ffmpeg", "ffmpeg",
      "ffmpeg -nostdin -v error -f lavfi -i 'aevalsrc=" + note + "|" + note + ":s=48000:d=2' -c:a pcm_s16le -y " + in,
      &why);
  ASSERT_TRUE(why.empty()) << why;
  ASSERT_EQ(exit_status(vtest::run_tool(kAcodec + " encode --codec he-aac-v2 --bitrate 16k " + in + " " + aac).rc), 0);
  const std::string ours = aac + ".ours.wav", ff = aac + ".ffmpeg.wav", faad = aac + ".faad.wav";
  const vtest::ToolRun r = vtest::run_tool(kAcodec + " decode " + aac + " " + ours);
  ASSERT_EQ(exit_status(r.rc), 0) << r.err;
  VTEST_ASSERT_TOOL_RUNS("ffmpeg", "ffmpeg", "ffmpeg -nostdin -v error -c:a aac -i " + aac + " -y " + ff);
  VTEST_ASSERT_TOOL_RUNS("faad", "faad", "faad -q -o " + faad + " " + aac);
  static const char* const kBands[3] = {"lowpass=f=4000,lowpass=f=4000",
                                        "highpass=f=4000,highpass=f=4000,lowpass=f=8000,lowpass=f=8000",
                                        "highpass=f=8000,highpass=f=8000,lowpass=f=12000,lowpass=f=12000"};
  // The steady part of the second note (1.1 to 1.4 s; every decoder here
  // is less than 0.1 s late).
  const size_t lo = 52800, hi = 67200;
  for (const std::string& dec : {in, ours, ff, faad}) {
    const Wav all = read_wav(dec);
    ASSERT_EQ(all.channels, 2) << dec;
    int peak = 0;
    for (size_t i = 2 * lo; i < 2 * hi && i < all.s.size(); ++i)
      peak = std::max(peak, std::abs(static_cast<int>(all.s[i])));
    std::printf("%s: peak of the note %d (input 13107)\n", dec.c_str(), peak);
  }
  for (int b = 0; b < 3; ++b) {
    double level[4];
    int k = 0;
    for (const std::string& dec : {in, ours, ff, faad}) {
      const std::string band = dec + ".band" + std::to_string(b) + ".wav";
      VTEST_ASSERT_TOOL_RUNS(
          "ffmpeg", "ffmpeg",
          "ffmpeg -nostdin -v error -i " + dec + " -af 'pan=mono|c0=c0," + kBands[b] + "' -c:a pcm_s16le -y " + band);
      level[k++] = span_level_db(read_wav(band), lo, hi);
    }
    std::printf("band %d: input %.1f dB, ours %.1f, ffmpeg %.1f, faad %.1f\n", b, level[0], level[1], level[2],
                level[3]);
    for (int d = 1; d < 4; ++d) EXPECT_NEAR(level[d], level[0], 2.0) << "band " << kBands[b] << ", decoder " << d;
  }
}

// Lag (0 to max_lag) of channel 0 of t behind r that best matches samples
// lo to hi of r.
int lag_of(const Wav& r, const Wav& t, size_t lo, size_t hi, int max_lag) {
  int best = 0;
  double best_err = -1;
  for (int lag = 0; lag <= max_lag; ++lag) {
    double err = 0;
    for (size_t i = lo; i < hi; ++i) {
      const size_t ti = (i + static_cast<size_t>(lag)) * static_cast<size_t>(t.channels);
      const double x = r.s[i * static_cast<size_t>(r.channels)], y = ti < t.s.size() ? t.s[ti] : 0;
      err += (x - y) * (x - y);
    }
    if (best_err < 0 || err < best_err) best_err = err, best = lag;
  }
  return best;
}

// Energy of mono w over samples lo to hi (0 past its end).
double span_energy(const Wav& w, size_t lo, size_t hi) {
  double e = 0;
  for (size_t i = lo; i < hi && i < w.s.size(); ++i) e += static_cast<double>(w.s[i]) * w.s[i];
  return e;
}

// HE-AAC v2 of plucked notes after silence (sox's pluck, C4 and G4, 0.6 s
// after 0.4 s of silence; peak 0.4), at 44.1 kHz and 24 kbit/s and at
// 48 kHz and 16 and 24 kbit/s, both channels alike. At each onset, in
// ours, ffmpeg's and faad's decoding, both bands keep the input's energy
// in every 128-sample window of the note's first 1280 samples, the core's
// (below 3 kHz) within 3 dB, the high band's (7 to 11 kHz, all SBR) within
// 4.5 dB and over the first 1024 samples within 2.5 dB; and the high band
// comes no earlier than the QMF banks' time spread lets it (it starts
// about 100 samples before the note, and 128 to 256 samples before it
// stays 25 dB below the note's loudest window). So the envelope, its
// transient grid and the noise floor put the high band's energy where the
// input has it. The decoded peaks lie above the
// input's nevertheless (printed): the high band is the core's low band
// transposed, with its own phases, and its peaks add to the core's where
// the input's did not (the input's own high band alone, moved by a few
// samples against its low band, peaks up to 36 % higher).
TEST_F(AcodecTest, HeAacV2PluckOnsetsKeepTheirBandEnergies) {
  struct Mode {
    int rate;
    const char* bitrate;
  };
  for (const Mode& m : {Mode{44100, "24k"}, Mode{48000, "16k"}, Mode{48000, "24k"}}) {
    const std::string tag = std::to_string(m.rate) + "_" + m.bitrate;
    SCOPED_TRACE(tag);
    std::string why;
    const std::string in = path("pluck" + std::to_string(m.rate) + ".wav"), aac = path("pluck" + tag + ".aac");
    vtest::run_noting("sox", "sox",
                      "sox -R -n -r " + std::to_string(m.rate) + " -c 2 -b 16 " + in +
                          " synth 0.6 pluck C4 pluck G4 remix 1,2 1,2 pad 0.4 0 repeat 3 gain -n -8",
                      &why);
    ASSERT_TRUE(why.empty()) << why;
    ASSERT_EQ(
        exit_status(
            vtest::run_tool(kAcodec + " encode --codec he-aac-v2 --bitrate " + m.bitrate + " " + in + " " + aac).rc),
        0);
    const std::string ours = aac + ".ours.wav", ff = aac + ".ffmpeg.wav", faad = aac + ".faad.wav";
    const vtest::ToolRun r = vtest::run_tool(kAcodec + " decode " + aac + " " + ours);
    ASSERT_EQ(exit_status(r.rc), 0) << r.err;
    VTEST_ASSERT_TOOL_RUNS("ffmpeg", "ffmpeg", "ffmpeg -nostdin -v error -c:a aac -i " + aac + " -y " + ff);
    VTEST_ASSERT_TOOL_RUNS("faad", "faad", "faad -q -o " + faad + " " + aac);
    // The left channel's two bands (sox's linear-phase filters).
    const auto bands = [&](const std::string& f, Wav* lo, Wav* hi) {
      VTEST_ASSERT_TOOL_RUNS("sox", "sox", "sox " + f + " " + f + ".lo.wav remix 1 sinc -3000");
      VTEST_ASSERT_TOOL_RUNS("sox", "sox", "sox " + f + " " + f + ".hi.wav remix 1 sinc 7000-11000");
      *lo = read_wav(f + ".lo.wav");
      *hi = read_wav(f + ".hi.wav");
    };
    Wav xlo, xhi;
    bands(in, &xlo, &xhi);
    ASSERT_EQ(xlo.channels, 1);
    const Wav x = read_wav(in);
    const size_t rate = static_cast<size_t>(m.rate);
    for (const std::string& dec : {ours, ff, faad}) {
      SCOPED_TRACE(dec);
      Wav ylo, yhi;
      bands(dec, &ylo, &yhi);
      ASSERT_EQ(ylo.channels, 1);
      const Wav y = read_wav(dec);
      size_t lag = 0;
      for (size_t k = 0; k < 4; ++k) {
        size_t on = k * rate + rate * 39 / 100;
        while (on < x.s.size() / 2 && std::abs(x.s[2 * on]) < 300) ++on;
        // The decoder's delay, from the first onset's core.
        if (k == 0) lag = static_cast<size_t>(lag_of(xlo, ylo, on - 200, on + 4000, 6000));
        double max_in = 0;
        for (size_t w = on - 256; w < on + 1280; w += 128) max_in = std::max(max_in, span_energy(xhi, w, w + 128));
        for (size_t w = on - 256; w < on + 1280; w += 128) {
          const double ein = span_energy(xhi, w, w + 128), eout = span_energy(yhi, w + lag, w + lag + 128);
          const double lin = span_energy(xlo, w, w + 128), lout = span_energy(ylo, w + lag, w + lag + 128);
          if (w + 128 <= on) {
            // Before the onset: the QMF banks' time spread carries the high
            // band at most one window ahead of its note.
            std::printf("onset %zu window %+5d: high band %.1f dB below the note's loudest window (input %.1f)\n", k,
                        static_cast<int>(w) - static_cast<int>(on), 10 * std::log10(max_in / (eout + 1)),
                        10 * std::log10(max_in / (ein + 1)));
            if (w + 256 <= on) {
              EXPECT_LT(eout, max_in / 300) << "high band before onset " << k << " at " << w;
            }
            continue;
          }
          const double dh = 10 * std::log10((eout + 1) / (ein + 1)), dl = 10 * std::log10((lout + 1) / (lin + 1));
          std::printf("onset %zu window %+5d: high band %+5.1f dB, core %+5.1f dB\n", k,
                      static_cast<int>(w) - static_cast<int>(on), dh, dl);
          if (ein >= max_in / 100) {
            EXPECT_NEAR(dh, 0.0, 4.5) << "high band, onset " << k << " at " << w;
          }
          if (w >= on) {
            EXPECT_NEAR(dl, 0.0, 3.0) << "core, onset " << k << " at " << w;
          }
        }
        const double first =
            10 * std::log10(span_energy(yhi, on + lag, on + lag + 1024) / span_energy(xhi, on, on + 1024));
        EXPECT_NEAR(first, 0.0, 2.5) << "high band over the first 1024 samples of onset " << k;
        int px = 0, py = 0;
        for (size_t i = on; i < on + 2048; ++i) {
          px = std::max(px, std::abs(static_cast<int>(x.s[2 * i])));
          py = std::max(py, std::abs(static_cast<int>(y.s[2 * (i + lag)])));
        }
        std::printf("%s onset %zu: lag %zu, high band %+.1f dB over 1024 samples, peak %d (input %d)\n", dec.c_str(), k,
                    lag, first, py, px);
      }
    }
  }
}

// Square notes (0.4, 220 Hz) that start abruptly after half a second of
// silence, at four different places in the frame, in mono AAC-LC at
// 32 kbit/s and HE-AAC at 24 kbit/s and stereo HE-AAC v2 at 16 kbit/s, all
// at 48 kHz. An onset is coded in eight-short frames, whose PE is many
// times the average; the reservoir table allowed such a frame 160 % of the
// average bits however full the reservoir was, so onsets came out at down
// to 3 dB SNR and clipped (peaks up to 32768 for an input of 13107). Now a
// short frame draws on the reservoir (up to a quarter of it) for what it
// needs. In ours, ffmpeg's
// and faad's decoding: every onset (its first 1024 samples) is coded at no
// less than the mode's floor below (before: 2.8, 12.9 and 4.6 dB), and
// the peak around it (a frame before to two after) stays within 25 % of
// the peak of the same note's steady part, which long frames code (before:
// up to 83 % above it, clipped at 32768). The steady part itself lies
// above the input's peak by the coding noise of these rates (LC 32k codes
// it at about 18 dB SNR: peaks near 17900 for 13107) and, with SBR, by the
// high band's phases (see HeAacV2SquareNotesKeepTheirBandPowers); the
// peaks of its single frames spread by 20 % around that, and the frames
// next to an onset, coded at the same SNR, spread alike.
// The streams read in ffprobe and faad without complaint, and over the
// whole file keep to their bit rate.
TEST_F(AcodecTest, SquareNoteOnsetsGetTheBitsTheyNeed) {
  struct Mode {
    const char* codec;
    const char* bitrate;
    int channels;
    double snr_floor;
  };
  const std::string note = "0.4*sgn(sin(2*PI*220*(t-0.3)))*between(mod(t-0.3\\,1.0107)\\,0\\,0.5)*gte(t\\,0.3)";
  for (const Mode& m :
       {Mode{"aac-lc", "32k", 1, 18.0}, Mode{"he-aac", "24k", 1, 13.0}, Mode{"he-aac-v2", "16k", 2, 10.0}}) {
    const std::string tag = std::string(m.codec) + "_" + m.bitrate;
    SCOPED_TRACE(tag);
    std::string why;
    const std::string in = path("square_onsets" + std::to_string(m.channels) + ".wav"), aac = path(tag + ".aac");
    vtest::run_noting("ffmpeg", "ffmpeg",
                      "ffmpeg -nostdin -v error -f lavfi -i 'aevalsrc=" + note + (m.channels == 2 ? "|" + note : "") +
                          ":s=48000:d=30.5' -c:a pcm_s16le -y " + in,
                      &why);
    ASSERT_TRUE(why.empty()) << why;
    ASSERT_EQ(exit_status(vtest::run_tool(kAcodec + " encode --codec " + m.codec + " --bitrate " + m.bitrate + " " +
                                          in + " " + aac)
                              .rc),
              0);
    const std::string probed = vtest::run_noting(
        "ffprobe", "ffmpeg", "ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " + aac + " 2>&1", &why);
    ASSERT_TRUE(why.empty()) << why;
    EXPECT_EQ(probed, "aac\n");
    // The reservoir evens the onsets out: over the 30 notes (the file ends
    // in silence, which fills the reservoir again) the stream keeps to its
    // bit rate.
    const std::vector<uint8_t> stream = read_bytes(aac);
    size_t frames = 0;
    for (size_t at = 0; at + 7 <= stream.size(); ++frames) {
      const size_t len = static_cast<size_t>((stream[at + 3] & 3) << 11 | stream[at + 4] << 3 | stream[at + 5] >> 5);
      ASSERT_GE(len, 7u);
      at += len;
    }
    const double seconds = static_cast<double>(frames) * (m.codec == std::string("aac-lc") ? 1024 : 2048) / 48000;
    const double rate = static_cast<double>(stream.size()) * 8 / seconds, target = std::atof(m.bitrate) * 1000;
    std::printf("%s: %.0f bit/s over %zu frames (target %.0f)\n", tag.c_str(), rate, frames, target);
    EXPECT_NEAR(rate, target, target * 0.002);
    const std::string ours = aac + ".ours.wav", ff = aac + ".ffmpeg.wav", faad = aac + ".faad.wav";
    const vtest::ToolRun r = vtest::run_tool(kAcodec + " decode " + aac + " " + ours);
    ASSERT_EQ(exit_status(r.rc), 0) << r.err;
    VTEST_ASSERT_TOOL_RUNS("ffmpeg", "ffmpeg", "ffmpeg -nostdin -v error -c:a aac -i " + aac + " -y " + ff);
    const std::string said = vtest::run_noting("faad", "faad", "faad -o " + faad + " " + aac + " 2>&1", &why);
    ASSERT_TRUE(why.empty()) << why;
    EXPECT_EQ(said.find("rror"), std::string::npos) << said;
    const Wav x = read_wav(in);
    ASSERT_EQ(x.channels, m.channels);
    // The onsets: the first sound after 0.4 s of silence.
    std::vector<size_t> onsets;
    for (size_t i = 0, quiet = 19200; i < x.s.size() / static_cast<size_t>(x.channels); ++i) {
      const bool sound = x.s[i * static_cast<size_t>(x.channels)] != 0;
      if (sound && quiet >= 19200) onsets.push_back(i);
      quiet = sound ? 0 : quiet + 1;
    }
    ASSERT_EQ(onsets.size(), 30u);
    onsets.resize(4);
    const std::pair<const char*, std::string> decoders[3] = {{"ours", ours}, {"ffmpeg", ff}, {"faad", faad}};
    for (const auto& [name, dec] : decoders) {
      const Wav y = read_wav(dec);
      ASSERT_GE(y.channels, m.channels) << name;  // faad writes mono as two channels
      const size_t lag = static_cast<size_t>(lag_of(x, y, onsets[0] - 1000, onsets[0] + 6000, 4400));
      const auto at = [&](size_t i) {
        const size_t k = (i + lag) * static_cast<size_t>(y.channels);
        return k < y.s.size() ? static_cast<double>(y.s[k]) : 0.0;
      };
      for (size_t o : onsets) {
        double sig = 0, err = 0, onset_peak = 0, steady_peak = 0;
        for (size_t i = o; i < o + 1024; ++i) {
          const double v = x.s[i * static_cast<size_t>(x.channels)];
          sig += v * v;
          err += (v - at(i)) * (v - at(i));
        }
        for (size_t i = o - 1024; i < o + 2048; ++i) onset_peak = std::max(onset_peak, std::abs(at(i)));
        for (size_t i = o + 4096; i < o + 20000; ++i) steady_peak = std::max(steady_peak, std::abs(at(i)));
        const double snr = 10 * std::log10(sig / std::max(err, 1.0));
        std::printf("%s %s onset at %zu: SNR %.1f dB, peak %.0f, the note's steady peak %.0f (input 13107)\n",
                    tag.c_str(), name, o, snr, onset_peak, steady_peak);
        EXPECT_GT(snr, m.snr_floor) << name << " onset at " << o;
        EXPECT_LE(onset_peak, 1.25 * steady_peak) << name << " onset at " << o;
      }
    }
  }
}

// A refused mode or a damaged stream: exit status 1 and the codec's status
// in words; a bad command line: exit status 2.
TEST_F(AcodecTest, RefusalsAndDamageAreSaidInWords) {
  std::string why;
  const std::string st = stereo(&why);
  const std::string mono = sox_wav("mono.wav", 48000, 1, "sine 440 gain -6", &why);
  const std::string s44 = sox_wav("s44.wav", 44100, 2, "sine 440 gain -6", &why);
  ASSERT_TRUE(why.empty()) << why;
  // Streams to damage: our AAC-LC ADTS and AC-3 streams, ffmpeg's E-AC-3.
  const std::string adts = path("good.adts"), ac3 = path("good.ac3"), eac3 = path("ffmpeg.eac3");
  ASSERT_EQ(exit_status(vtest::run_tool(kAcodec + " encode " + st + " " + adts).rc), 0);
  ASSERT_EQ(exit_status(vtest::run_tool(kAcodec + " encode --codec ac3 " + st + " " + ac3).rc), 0);
  VTEST_ASSERT_TOOL_RUNS("ffmpeg", "ffmpeg", "ffmpeg -nostdin -v error -i " + st + " -c:a eac3 -b:a 192k -y " + eac3);
  std::vector<uint8_t> b = read_bytes(adts);
  write_bytes(path("cut.adts"), std::vector<uint8_t>(b.begin(), b.begin() + static_cast<long>(b.size() - 100)));
  for (size_t at = 0; at + 7 <= b.size();) {  // every frame's profile 0: AAC Main
    b[at + 2] &= 0x3f;
    const size_t len = static_cast<size_t>((b[at + 3] & 3) << 11 | b[at + 4] << 3 | b[at + 5] >> 5);
    if (len < 7) break;
    at += len;
  }
  write_bytes(path("main.adts"), b);
  b = read_bytes(ac3);
  write_bytes(path("cut.ac3"), std::vector<uint8_t>(b.begin(), b.begin() + static_cast<long>(b.size() - 100)));
  for (size_t i = 2000; i < b.size(); i += 3000) b[i] ^= 0x5a;
  write_bytes(path("flipped.ac3"), b);
  write_bytes(path("noise.bin"), std::vector<uint8_t>(4000, 0x3c));
  struct Case {
    std::string args;
    int status;
    const char* said;
  };
  const std::string o = " " + path("out");
  const Case cases[] = {
      {"encode --codec he-aac-v2 " + mono + o, 1, "status 6 (invalid mode, flag or extra mode, PS for a mono input"},
      {"encode --bitrate 1000 " + st + o, 1, "status 5 (bit rate outside the range of the mode and rate)"},
      {"encode --codec he-aac --bitrate 320k " + st + o, 1, "status 5 (bit rate outside the range"},
      {"encode --codec ac3 " + s44 + o, 1, "status 4 (sample rate not 48 kHz)"},
      {"encode --codec ac3 --acmod 6 " + st + o, 1, "status 5 (channel mode not supported)"},
      {"encode --codec ac3 --lfe 1 " + st + o, 1, "status 6 (LFE without 3/2)"},
      {"encode --codec ac3 --bitrate 32k " + st + o, 1, "status 1 (bit rate not allowed for the channel mode"},
      {"encode --codec ac3 --drc --dialnorm 20 " + st + o, 1, "status 8 (dynamic range with a dialnorm other than 31)"},
      {"decode " + eac3 + o, 1, "status 4 (bsid above 10"},
      {"decode " + path("cut.ac3") + o, 1, "bytes at the end hold no whole sync frame"},
      {"decode " + path("flipped.ac3") + o, 1, "CRC failed, blocks concealed"},
      {"decode " + path("cut.adts") + o, 1, "the stream ends inside a frame"},
      {"decode " + path("main.adts") + o, 1, "profile 0 (AAC Main)"},
      {"decode " + path("noise.bin") + o, 1, "no ADTS, ADIF, LOAS, AC-3 or MPEG audio header"},
      {"decode --format raw " + adts + o, 2, "a raw AAC stream needs --rate"},
      {"decode --bogus 1 " + adts + o, 2, "unknown option --bogus"},
      {"encode --codec opus " + st + o, 2, "--codec opus: aac-lc, he-aac, he-aac-v2 or ac3"},
      {"encode --codec ac3 --bitrate 100k " + st + o, 2, "AC-3 rates are 32k to 640k"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const vtest::ToolRun r = vtest::run_tool(kAcodec + " " + c.args);
    EXPECT_EQ(exit_status(r.rc), c.status) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
  }
  // The damaged and cut streams still give what was decoded.
  ASSERT_EQ(exit_status(vtest::run_tool(kAcodec + " decode " + path("flipped.ac3") + " " + path("f.wav")).rc), 1);
  EXPECT_EQ(read_wav(path("f.wav")).channels, 2);
}

TEST_F(AcodecTest, HelpListsEveryOption) {
  const vtest::ToolRun r = vtest::run_tool(kAcodec + " --help");
  ASSERT_EQ(exit_status(r.rc), 0);
  for (const char* opt :
       {"--codec",          "--bitrate",      "--transport",     "--tns",         "--effort",        "--sbr-tuning",
        "--adts-id",        "--acmod",        "--lfe",           "--dialnorm",    "--dialnorm2",     "--drc",
        "--drc2",           "--lfe-lowpass",  "--format",        "--rate",        "--channels",      "--sbr-complex",
        "--sbr-low-power",  "--extra-config", "--output-config", "--lfe-output",  "--channel-order", "--compression",
        "--stereo-downmix", "--dual-mono",    "--preset",        "--drc-scale-a", "--drc-scale-b",   "--pcm-scale",
        "--word-length",    "--wav-order"})
    EXPECT_NE(r.out.find(std::string("  ") + opt + " "), std::string::npos) << opt;
  EXPECT_EQ(exit_status(vtest::run_tool(kAcodec).rc), 2);
}

}  // namespace
