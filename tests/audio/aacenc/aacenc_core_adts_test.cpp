// The AAC core's own headers: opened with its ADTS flag (with and without
// the CRC) every frame is a whole ADTS frame whose header carries the
// frame's length, rate and channels; the frames in a row decode without
// error in ffmpeg, faad and our decoder, which also checks the CRC and
// counts every frame with a flipped bit. With the rate control's
// ADIF-written mark cleared the first frame starts with an ADIF header,
// and the frames in a row decode as an ADIF stream.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "aac_core.h"
#include "aac_dec.h"
#include "aacenc_test_signal.h"
#include "tests/support/param_name.h"

namespace {

struct AdtsCase {
  const char* name;
  int rate, channels, bit_rate, crc, dual_mono;
  int sfi, config;  // expected header fields
};

std::string case_name(const AdtsCase& c) { return c.name; }
VIREO_PARAM_PRINTER(AdtsCase)

const int kFrames = 30;

struct Core {
  std::vector<uint8_t> inst, a, b;
  aac_core* core = nullptr;
  int open(int rate, int channels, int bit_rate, int adts, int crc, int dual_mono) {
    inst.assign(aac_core_instance_bytes() + 64, 0);
    a.assign(8192, 0);
    b.assign(16384, 0);
    aac_mem_cursor cur = {inst.data(), a.data(), b.data()};
    aac_core_config cfg = {};
    cfg.sample_rate = rate;
    cfg.bit_rate = bit_rate;
    cfg.in_channels = cfg.core_channels = channels;
    cfg.dual_mono = dual_mono;
    cfg.bandwidth = 15300;
    cfg.tns = 1;
    cfg.core_adts = adts;
    cfg.core_adts_crc = crc;
    cfg.extra_mode = 1;
    return aac_core_open(&core, &cfg, &cur);
  }
  // One frame of tones and noise (two words per sample period); the
  // coded bytes.
  std::vector<uint8_t> frame(int fr, int rate) {
    std::vector<int16_t> pcm(2048);
    uint32_t seed = 99 + (uint32_t)fr;
    for (int i = 0; i < 1024; i++) {
      double t = (fr * 1024 + i) / (double)rate;
      seed = seed * 1664525u + 1013904223u;
      double noise = ((int32_t)(seed >> 16) - 32768) / 32768.0;
      pcm[2 * i] = (int16_t)std::lround(9000 * std::sin(2 * M_PI * 440 * t) + 1500 * noise);
      pcm[2 * i + 1] = (int16_t)std::lround(7000 * std::sin(2 * M_PI * 1250 * t) - 1200 * noise);
    }
    std::vector<uint8_t> out(6144 * 2 / 8 + 64, 0);
    int32_t bytes = 0;
    EXPECT_EQ(aac_core_encode_frame(core, pcm.data(), nullptr, 0, out.data(), 0, &bytes, 0), 0);
    out.resize((size_t)bytes);
    return out;
  }
};

// Our decoder over a whole stream: frames output and CRC failures.
struct Decoded {
  size_t samples = 0;  // per channel
  uint32_t errors = 0;
};

Decoded decode_ours(const std::vector<uint8_t>& in, int format) {
  static std::vector<uint8_t> work(aacdec::AAC_DEC_WORK_BYTES + 16);
  aacdec::aac_dec_obj_t obj;
  std::memset(&obj, 0, sizeof obj);
  obj.work = work.data();
  EXPECT_EQ(aacdec::aac_dec_open(&obj), 0);
  obj.stream_format = (uint32_t)format;
  obj.output_channels = 2;
  aacdec::aac_dec_setup(&obj);
  std::vector<uint32_t> pcm(2048);
  std::vector<uint8_t> buf = in;
  Decoded d;
  for (int guard = 0; guard < 10000 && !buf.empty(); guard++) {
    obj.input = buf.data();
    obj.input_bytes = (uint32_t)buf.size();
    obj.output = pcm.data();
    aacdec::aac_dec_prepare_input(&obj);
    aacdec::aac_dec_decode_frame(&obj);
    if (obj.output_produced) d.samples += obj.frame_length;
    if (obj.consumed == 0) break;
    buf.erase(buf.begin(), buf.begin() + obj.consumed);
  }
  d.errors = obj.errors;
  return d;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

class CoreAdts : public ::testing::TestWithParam<AdtsCase> {};

TEST_P(CoreAdts, FramesAreAdtsFramesThatDecode) {
  const AdtsCase& c = GetParam();
  ASSERT_EQ(aacenc_test::missing_tools(), "") << "outside tools missing";
  Core k;
  ASSERT_EQ(k.open(c.rate, c.channels, c.bit_rate, 1, c.crc, c.dual_mono), 0);
  std::vector<uint8_t> stream;
  std::vector<size_t> starts;
  for (int fr = 0; fr < kFrames; fr++) {
    std::vector<uint8_t> f = k.frame(fr, c.rate);
    ASSERT_GE(f.size(), 9u);
    uint32_t h = (uint32_t)f[0] << 24 | (uint32_t)f[1] << 16 | (uint32_t)f[2] << 8 | f[3];
    EXPECT_EQ(h >> 20, 0xfffu) << "frame " << fr;
    EXPECT_EQ((h >> 16) & 1, c.crc ? 0u : 1u) << "frame " << fr;  // protection_absent
    EXPECT_EQ((h >> 14) & 3, 1u) << "frame " << fr;               // LC
    EXPECT_EQ((h >> 10) & 15, (uint32_t)c.sfi) << "frame " << fr;
    EXPECT_EQ((h >> 6) & 7, (uint32_t)c.config) << "frame " << fr;
    uint32_t len = ((f[3] & 3u) << 11) | ((uint32_t)f[4] << 3) | (f[5] >> 5);
    EXPECT_EQ(len, f.size()) << "frame " << fr;
    starts.push_back(stream.size());
    stream.insert(stream.end(), f.begin(), f.end());
  }
  EXPECT_EQ(k.core->write_mismatches, 0);
  if (c.dual_mono) return;  // channel configuration 0 needs a program config the core does not send
  aacenc_test::Dir dir;
  std::string path = dir.path + "/core.aac";
  write_file(path, stream);
  std::string err = aacenc_test::run("ffmpeg -nostdin -v error -err_detect explode -i " + path + " -f s16le -y " +
                                     dir.path + "/dec.raw 2>&1");
  EXPECT_EQ(err, "") << "ffmpeg";
  EXPECT_EQ(aacenc_test::file_size(dir.path + "/dec.raw"), (long)kFrames * 1024 * 2 * c.channels);
  std::string faad = aacenc_test::run("faad -q -o " + dir.path + "/faad.wav " + path + " 2>&1; echo rc=$?");
  EXPECT_NE(faad.find("rc=0"), std::string::npos) << faad;
  EXPECT_EQ(faad.find("rror"), std::string::npos) << faad;
  Decoded good = decode_ours(stream, aacdec::AAC_FORMAT_ADTS);
  EXPECT_EQ(good.errors, 0u);
  EXPECT_EQ(good.samples, (size_t)kFrames * 1024);
  if (!c.crc) return;
  // A bit flipped inside each frame's first element fails the check.
  std::vector<uint8_t> bad = stream;
  for (size_t s : starts) bad[s + 12] ^= 0x08;
  EXPECT_EQ(decode_ours(bad, aacdec::AAC_FORMAT_ADTS).errors, (uint32_t)kFrames);
}

const AdtsCase kCases[] = {
    {"stereo_48k_128k", 48000, 2, 128000, 0, 0, 3, 2}, {"stereo_48k_96k_crc", 48000, 2, 96000, 1, 0, 3, 2},
    {"mono_44k_64k_crc", 44100, 1, 64000, 1, 0, 4, 1}, {"mono_32k_48k", 32000, 1, 48000, 0, 0, 5, 1},
    {"dual_mono_24k", 24000, 2, 64000, 0, 1, 6, 0},
};
INSTANTIATE_TEST_SUITE_P(Streams, CoreAdts, ::testing::ValuesIn(kCases), vtest::CaseName());

TEST(CoreAdif, HeaderWhileTheMarkIsClear) {
  ASSERT_EQ(aacenc_test::missing_tools(), "") << "outside tools missing";
  Core k;
  ASSERT_EQ(k.open(48000, 2, 128000, 0, 0, 0), 0);
  EXPECT_EQ(k.core->qc.adif_written, 1);  // the core writes none by itself
  k.core->qc.adif_written = 0;
  std::vector<uint8_t> stream;
  for (int fr = 0; fr < kFrames; fr++) {
    std::vector<uint8_t> f = k.frame(fr, 48000);
    if (fr == 0) {
      ASSERT_GE(f.size(), 4u);
      EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "ADIF");
    } else {
      EXPECT_NE(std::string(f.begin(), f.begin() + 4), "ADIF") << "frame " << fr;
    }
    stream.insert(stream.end(), f.begin(), f.end());
  }
  EXPECT_EQ(k.core->qc.adif_written, 1);
  EXPECT_EQ(k.core->write_mismatches, 0);
  aacenc_test::Dir dir;
  std::string path = dir.path + "/core.aac";
  write_file(path, stream);
  std::string faad = aacenc_test::run("faad -o " + dir.path + "/faad.wav " + path + " 2>&1; echo rc=$?");
  EXPECT_NE(faad.find("rc=0"), std::string::npos) << faad;
  EXPECT_NE(faad.find("ADIF"), std::string::npos) << faad;
  EXPECT_EQ(faad.find("rror"), std::string::npos) << faad;
  Decoded d = decode_ours(stream, aacdec::AAC_FORMAT_ADIF);
  EXPECT_EQ(d.errors, 0u);
  EXPECT_EQ(d.samples, (size_t)kFrames * 1024);
}

}  // namespace
