// Ancillary data of the AAC encoder core: the rate checks at open, the data
// stream element of every frame that has bytes waiting (the caller's count
// going down by each frame's share), and a stream with such elements that
// ffmpeg and faad decode without error.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "aac_core.h"
#include "aacenc_test_signal.h"

namespace {

// The cursor given to aac_core_open points into these three vectors, so they must stay alive and
// unresized for as long as the core is used.
struct Core {
  std::vector<uint8_t> inst, a, b;
  aac_core* core = nullptr;
  // Returns the code of aac_core_open, 0 on success. The ancillary flag is set whatever the rate,
  // so a rate of 0 tests an enabled channel that carries nothing.
  int open(int32_t bit_rate, int32_t anc_rate, int32_t option = 0, int32_t crc = 0) {
    inst.assign(aac_core_instance_bytes() + 64, 0);
    a.assign(8192, 0);
    b.assign(16384, 0);
    aac_mem_cursor cur = {inst.data(), a.data(), b.data()};
    aac_core_config cfg = {};
    cfg.sample_rate = 48000;
    cfg.bit_rate = bit_rate;
    cfg.in_channels = cfg.core_channels = 2;
    cfg.bandwidth = 15300;
    cfg.anc_flag = 1;
    cfg.anc_option = option;
    cfg.anc_rate = anc_rate;
    cfg.core_adts_crc = crc;
    return aac_core_open(&core, &cfg, &cur);
  }
};

// A rate of -1 asks for the default: 12800 at 128000 b/s is a tenth of the bit rate, while at
// 192000 a tenth would be 19200 and 19199 is expected.
TEST(AacAncillary, RatesAtOpen) {
  struct {
    const char* name;
    int32_t bit_rate, anc_rate, option, crc;
    int want;
    int32_t rate;
  } cases[] = {
      {"default_128k", 128000, -1, 0, 0, 0, 12800},
      {"default_192k", 192000, -1, 0, 0, 0, 19199},
      {"none", 128000, 0, 0, 0, 0, 0},
      {"rate_20000", 128000, 20000, 0, 0, 1, 0},
      {"19199_at_120k", 120000, 19199, 0, 0, 1, 0},
      {"19199_at_128k", 128000, 19199, 0, 0, 0, 19199},
      {"below_minus_1", 128000, -2, 0, 0, 1, 0},
      {"option_set", 128000, -1, 1, 0, 1, 0},
      {"with_core_crc", 128000, -1, 0, 1, 1, 0},
  };
  for (const auto& c : cases) {
    Core k;
    EXPECT_EQ(k.open(c.bit_rate, c.anc_rate, c.option, c.crc), c.want) << c.name;
    if (c.want == 0) {
      EXPECT_EQ(k.core->anc.rate, c.rate) << c.name;
      // The share of a frame is rounded down to whole bytes: 12800 * 1024 / 48000 gives 273 bits,
      // and clearing the low three bits leaves 272.
      EXPECT_EQ(k.core->anc.frame_bits, (int32_t)((int64_t)c.rate * 1024 / 48000) & ~7) << c.name;
      // This holds for the rate 0 case too: the data stream element is listed even when it gets no
      // bits.
      EXPECT_EQ(k.core->element_info.n_elements, 2) << c.name;
      EXPECT_EQ(k.core->element_info.element[1].type, AAC_ID_DSE) << c.name;
    }
  }
}

// Bit position of the data stream element holding payload (count byte and
// bytes) in a frame, or -1.
long find_dse(const std::vector<uint8_t>& frame, const std::vector<uint8_t>& payload) {
  auto bit = [&](size_t i) { return (frame[i / 8] >> (7 - i % 8)) & 1; };
  auto bits = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int k = 0; k < n; k++) v = (v << 1) | bit(at + k);
    return v;
  };
  size_t total = frame.size() * 8, need = 16 + 8 * payload.size();
  // Elements start at any bit, so every offset is tried. Adding need on the left keeps the
  // unsigned arithmetic from wrapping when the frame is shorter than the element.
  for (size_t at = 0; at + need <= total; at++) {
    if (bits(at, 8) != 0x80 || bits(at + 8, 8) != payload.size()) continue;  // id 4, tag 0, no alignment
    bool same = true;
    for (size_t k = 0; k < payload.size() && same; k++) same = bits(at + 16 + 8 * k, 8) == payload[k];
    if (same) return (long)at;
  }
  return -1;
}

TEST(AacAncillary, FramesCarryTheBytesAndDecode) {
  ASSERT_EQ(aacenc_test::missing_tools(), "") << "outside tools missing";
  Core k;
  ASSERT_EQ(k.open(128000, -1, 0, 0), 0);
  ASSERT_EQ(k.core->anc.frame_bits, 272);  // 12800 b/s: 34 bytes a frame
  std::vector<uint8_t> anc(100);
  // 37 is odd, so all 100 values differ and a payload taken from the wrong position cannot match.
  for (size_t i = 0; i < anc.size(); i++) anc[i] = (uint8_t)(i * 37 + 11);
  int32_t count = (int32_t)anc.size();
  // The core keeps the address of count and lowers it during later encode calls, so count has to
  // outlive the loop.
  aac_core_set_ancillary(k.core, anc.data(), &count);
  const int kFrames = 40;
  // 100 bytes leave in shares of 34, 34 and 32; the fourth frame finds nothing waiting.
  const int32_t want_count[] = {66, 32, 0, 0};
  aacenc_test::Dir dir;
  std::string path = dir.path + "/anc.aac";
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::vector<int16_t> pcm(2048);
  size_t taken = 0;
  for (int fr = 0; fr < kFrames; fr++) {
    for (int i = 0; i < 1024; i++) {
      double t = (fr * 1024 + i) / 48000.0;
      pcm[2 * i] = (int16_t)(8000 * std::sin(2 * M_PI * 440 * t));
      pcm[2 * i + 1] = (int16_t)(8000 * std::sin(2 * M_PI * 660 * t));
    }
    std::vector<uint8_t> out(2048, 0);
    int32_t bytes = 0;
    ASSERT_EQ(aac_core_encode_frame(k.core, pcm.data(), nullptr, 0, out.data(), 0, &bytes, 56), 0);
    out.resize(bytes);
    if (fr < 4) {
      EXPECT_EQ(count, want_count[fr]) << "frame " << fr;
      // Bytes this frame consumed: in the second frame 100 - 32 - 34 = 34.
      size_t n = anc.size() - count - taken;
      if (n > 0) {
        std::vector<uint8_t> payload(anc.begin() + taken, anc.begin() + taken + n);
        EXPECT_GE(find_dse(out, payload), 0) << "frame " << fr << " lacks its " << n << " bytes";
      }
      taken += n;
    }
    // ADTS header: MPEG-4 AAC LC, 48 kHz, two channels, no CRC.
    uint32_t len = bytes + 7;
    // The 13-bit length, header included, is split 2 + 8 + 3 over bytes 3 to 5. The remaining ones
    // in bytes 5 and 6 form the buffer fullness 0x7ff, which signals a variable rate.
    uint8_t h[7] = {0xff,
                    0xf1,
                    (uint8_t)((1 << 6) | (3 << 2)),
                    (uint8_t)((2 << 6) | (len >> 11)),
                    (uint8_t)(len >> 3),
                    (uint8_t)(((len & 7) << 5) | 0x1f),
                    0xfc};
    fwrite(h, 1, 7, f);
    fwrite(out.data(), 1, out.size(), f);
  }
  // Closing flushes the stream, so the decoders see the complete file.
  fclose(f);
  EXPECT_EQ(k.core->write_mismatches, 0);
  std::string err = aacenc_test::run("ffmpeg -nostdin -v error -err_detect explode -i " + path + " -f s16le -y " +
                                     dir.path + "/dec.raw 2>&1");
  EXPECT_EQ(err, "") << "ffmpeg";
  // Each frame must yield 1024 samples of two 16-bit channels, 163840 bytes in total.
  EXPECT_EQ(aacenc_test::file_size(dir.path + "/dec.raw"), (long)kFrames * 1024 * 4);
  // The exit status is echoed into the captured text, where the next check looks for it.
  std::string faad = aacenc_test::run("faad -q -o " + dir.path + "/faad.wav " + path + " 2>&1; echo rc=$?");
  EXPECT_NE(faad.find("rc=0"), std::string::npos) << faad;
  // Leaving off the first letter matches both "Error" and "error".
  EXPECT_EQ(faad.find("rror"), std::string::npos) << faad;
}

}  // namespace
